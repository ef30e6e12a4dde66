// What the device selection's files share: the module state and small helpers.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"

#define DS_LOG(level, ...) KEM_LOG(level, AppLogCategory(), __VA_ARGS__)
#define DS_DEBUG(...) DS_LOG(KemLogLevelDebug, __VA_ARGS__)
#define DS_INFO(...) DS_LOG(KemLogLevelInfo, __VA_ARGS__)
#define DS_WARNING(...) DS_LOG(KemLogLevelWarning, __VA_ARGS__)
#define DS_ERROR(...) DS_LOG(KemLogLevelError, __VA_ARGS__)

struct DeviceSelectionState
{
    std::atomic<AppConfiguration*> configuration{nullptr};
    // Guards creation and destruction of the lists and databases (not their contents).
    KemMutex pointerLock;
    std::atomic<CurrentDeviceList*> lists[4]{}; // by kind
    std::atomic<bool> ready{false};
    std::atomic<int> preferenceFirst{0}, preferenceAfter{0};
    std::atomic<bool> preferenceSet{false}, firstSelectionMade{false};
    std::atomic<DeviceSelectionList*> databases[3]{}; // by type
};
DeviceSelectionState& DeviceSelectionGetState();

inline bool DeviceSelectionValidKind(uint32_t kind) { return kind >= 1 && kind <= 3; }
inline CurrentDeviceList* DeviceSelectionList_(uint32_t kind)
{
    return DeviceSelectionValidKind(kind) ? DeviceSelectionGetState().lists[kind].load() : nullptr;
}
inline AppConfiguration* DeviceSelectionConfig() { return DeviceSelectionGetState().configuration.load(); }
inline const char* DsStr(const KemString* s) { return KemStringGetCStr(s); }

// A text field of an SdkDeviceList, never read past its end (a record is outside input).
template <size_t N> inline std::string DsRecordText(const char (&field)[N]) { return std::string(field, strnlen(field, N)); }
// Whether a listed device is the same device as name and id (the rule for the managers' own lists).
bool isDeviceInList(const CurrentDeviceList* list, const char* name, const char* id);

// ASCII-only case folding, as names and ids are compared.
bool DsEqualNoCase(const char* a, const char* b);
bool DsContains(const char* haystack, const char* needle);

// What the identity rules need of a device, worked out once for comparisons of whole sets.
struct DsIdentity
{
    const DeviceDetail* detail;
    uint32_t kindBits;
    bool generic, decorated;
    char undecorated[DEVICE_SELECTION_NAME_MAX + 1];
};
void DsIdentityOf(const DeviceDetail* d, DsIdentity* key);
// The same-device rule for two records (as DeviceSelectionDBIsSameDevice).
bool DsIsSameDevice(const DsIdentity& a, const DsIdentity& b);

// Configuration access by kind (false / empty without a configuration).
std::string DsConfigSelected(uint32_t kind);
bool DsConfigSetSelected(uint32_t kind, const char* text);
std::string DsConfigKiosk(uint32_t kind);
bool DsConfigSetKiosk(uint32_t kind, const char* text);
std::string DsConfigOsDefault(uint32_t kind);
bool DsConfigSetOsDefault(uint32_t kind, const char* text);
uint32_t DsConfigListCount(uint32_t kind);
std::string DsConfigListAt(uint32_t kind, uint32_t index);
bool DsConfigClearList(uint32_t kind);
bool DsConfigAddToList(uint32_t kind, const char* text);
uint32_t DsMode();
bool DsConfigAec();
bool DsConfigAgc();
void DsConfigSetAec(bool on);
// The word the stored selection field names ("Camera", "Microphone", "Speaker").
const char* DsSelectedWord(uint32_t kind);

// The selection text of an entry into a std::string ("" on failure).
std::string DsSelectionText(const DeviceDetail* d);
// Locks the microphone list, then the speaker list (either may be null).
void DsLockAudio(CurrentDeviceList* microphones, CurrentDeviceList* speakers);
void DsUnlockAudio(CurrentDeviceList* microphones, CurrentDeviceList* speakers);
// The dump of a list (only with the dump switch, which nothing turns on).
void DeviceSelectionCurrentDeviceListDump(CurrentDeviceList* list);

// Automatic-selection parts the manager calls.
bool KioskModeSetSelectedDevice(CurrentDeviceList* list, uint32_t index, uint32_t kind);
uint32_t OsDefaultModeSetSelectedDevice(CurrentDeviceList* list, uint32_t kind, uint32_t index);
bool SelectAecAndAgcForAudioDevice(uint32_t cause);
bool DeviceSelectionCreateCurrentAudioDeviceList(KemVector_DeviceDetail* unionSet, uint32_t* microphoneIndex,
                                                 uint32_t* speakerIndex);
// Which preferred-model table a row belongs to.
enum DeviceSelectionModelTable : uint8_t
{
    DeviceSelectionModelAudio,
    DeviceSelectionModelCamera,
    DeviceSelectionModelAecException,
};
struct DeviceSelectionModelRow
{
    DeviceSelectionModelTable table;
    const char* text;
};
extern const DeviceSelectionModelRow g_DeviceSelectionModels[];
extern const uint32_t g_DeviceSelectionModelCount;
