// Device selection: the current camera, microphone and speaker lists with the device
// selected in each, the per-device-set selection databases and the automatic choice made
// when a list changes. One process-wide module of plain functions with module state; the
// application logic hands it new lists on its event thread, the GUI selects and queries on
// its own thread. Each list has its own lock (microphone before speaker when both are
// held); the two databases have their own locks, always taken after the list locks.
// Queries hand out copies, never text owned by a list.
#pragma once

#include <cstdint>

#include "AudioDevice/KemDeviceManager.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"

struct AppConfiguration;

// Device kinds.
#define DEVICE_SELECTION_SPEAKER 1u
#define DEVICE_SELECTION_MICROPHONE 2u
#define DEVICE_SELECTION_CAMERA 3u
// A list holds at most 30 devices; index 30 (and anything above) means no device.
#define DEVICE_SELECTION_MAX_DEVICES 30u
#define DEVICE_SELECTION_NONE 30u
// Properties word of a device.
#define DEVICE_PROPERTY_RECOMMENDED 0x01u
#define DEVICE_PROPERTY_SPEAKER 0x02u
#define DEVICE_PROPERTY_MICROPHONE 0x04u
#define DEVICE_PROPERTY_KIND_MASK 0x06u
#define DEVICE_PROPERTY_AEC 0x08u
#define DEVICE_PROPERTY_AGC 0x10u
// Selection methods ("Device Selection Method V02").
#define DEVICE_SELECTION_MODE_AUTOMATIC 0u
#define DEVICE_SELECTION_MODE_KIOSK 1u
#define DEVICE_SELECTION_MODE_OS_DEFAULT 2u
#define DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE 3u
// Database types.
#define DEVICE_SELECTION_DB_VIDEO 1u
#define DEVICE_SELECTION_DB_AUDIO 2u
// Limits of the stored texts.
#define DEVICE_SELECTION_NAME_MAX 127u
#define DEVICE_SELECTION_ID_MAX 256u
#define DEVICE_SELECTION_TEXT_MAX 1024u
#define DEVICE_SELECTION_DB_ENTRY_MAX 8096u
#define DEVICE_SELECTION_DB_MAX_LOADED 64u
#define DEVICE_SELECTION_DB_KEPT 50u

// One device: the device manager's identifier, the display name, the properties word.
struct DeviceDetail
{
    KemString id;
    KemString name;
    uint32_t properties;
};
// Two empty strings on the allocator; false without allocator.
bool DeviceDetailConstructDefault(DeviceDetail* d, KemAllocator* allocator);
bool DeviceDetailConstructCopy(DeviceDetail* d, const DeviceDetail* source);
void DeviceDetailDestruct(DeviceDetail* d);
// Name, id and properties; false (d unchanged or partly changed) when a copy fails.
bool DeviceDetailAssign(DeviceDetail* d, const DeviceDetail* source);
typedef KemElementOps<DeviceDetail, &DeviceDetailConstructCopy, &DeviceDetailDestruct, &DeviceDetailAssign, nullptr,
                      nullptr>
    DeviceDetailOps;
KEM_VECTOR_DEFINE_IN(DeviceDetail, DeviceDetail, DeviceDetailOps, "ZivraClientDeviceSelection");

// The record in which device lists cross to and from the application logic.
struct SdkDeviceEntry
{
    char name[128];
    char id[257];
    uint32_t properties;
};
struct SdkDeviceList
{
    SdkDeviceEntry devices[DEVICE_SELECTION_MAX_DEVICES];
    uint32_t count;
    int32_t selectedIndex; // 30 or above for none; -1 when written for an empty list
    uint32_t kind;
};

// The current list of one kind.
struct CurrentDeviceList
{
    KemMutex lock;
    KemAllocator* allocator;
    uint32_t kind;
    uint32_t selectedIndex;
    KemVector_DeviceDetail devices;
    KemDeviceManagerHandle* manager; // may be null
};
CurrentDeviceList* CurrentDeviceListConstruct(KemAllocator* allocator, uint32_t kind, KemDeviceManagerHandle* manager);
void CurrentDeviceListDestruct(CurrentDeviceList* list);

// One remembered device set with the selection made in it.
struct DeviceSetMapList
{
    uint32_t camera;
    uint32_t speaker;
    uint32_t microphone;
    KemVector_DeviceDetail devices;
};
bool DeviceSetMapListConstructDefault(DeviceSetMapList* m, KemAllocator* allocator);
bool DeviceSetMapListConstructCopy(DeviceSetMapList* m, const DeviceSetMapList* source);
void DeviceSetMapListDestruct(DeviceSetMapList* m);
bool DeviceSetMapListAssign(DeviceSetMapList* m, const DeviceSetMapList* source);
typedef KemElementOps<DeviceSetMapList, &DeviceSetMapListConstructCopy, &DeviceSetMapListDestruct,
                      &DeviceSetMapListAssign, nullptr, nullptr>
    DeviceSetMapListOps;
KEM_VECTOR_DEFINE_IN(DeviceSetMapList, DeviceSetMapList, DeviceSetMapListOps, "ZivraClientDeviceSelectionDB");

// One database: maps, index 0 the most recently confirmed.
struct DeviceSelectionList
{
    KemMutex lock;
    KemAllocator* allocator;
    uint32_t type;
    KemVector_DeviceSetMapList maps;
};
DeviceSelectionList* DeviceSelectionListConstruct(KemAllocator* allocator, uint32_t type);
void DeviceSelectionListDestruct(DeviceSelectionList* list);

// ---- module binding ----
// The configuration record the module reads and writes (the process's one record; null
// unbinds). Set before initialising.
void DeviceSelectionManagerSetConfiguration(AppConfiguration* configuration);

// ---- names ----
const char* DeviceSelectionGetDeviceTypeName(uint32_t kind);
const char* DeviceSelectionGetVirtualDeviceName();
const char* DeviceSelectionGetDbName(uint32_t type);

// ---- texts (outside input: bounded, never read past the text) ----
// A list text "name:DevId=id:DevType=V|S|M" into detail (which must be constructed);
// false, with the detail's contents unspecified, when it does not parse.
bool DeviceSelectionGetDeviceDetailFromText(const char* text, DeviceDetail* detail);
bool DeviceSelectionManagerGetDeviceDetailFromText(const char* text, DeviceDetail* detail);
// A selection text "name:DevId=id" of a kind.
bool GetUserSelectedDeviceDetailFromText(const char* text, DeviceDetail* detail, uint32_t kind);
// The list text of a detail; false when name or id is empty.
bool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail* detail, KemString* text);
// The selection text, cut to 1024 bytes.
bool DeviceSelectionGetSelectionTextFromDeviceDetail(const DeviceDetail* detail, KemString* text);
// One database entry into map (constructed, empty). Returns false when the entry is dropped;
// *oldFormat tells an audio entry without "Dev Properties=". Logs the load messages.
bool DeviceSelectionParseDeviceSetMapText(uint32_t type, const char* text, uint32_t position, DeviceSetMapList* map,
                                          bool* oldFormat, bool* dropMessage);
// The stored text of a map; false when it cannot be written.
bool DeviceSelectionGetTextFromDeviceSetMap(uint32_t type, const DeviceSetMapList* map, KemString* text);

// ---- device identity ----
bool DeviceSelectionIsGenericDeviceName(const char* name);
// The model text of an "N- " decorated name into out (at most 127 bytes); false without one.
bool DeviceSelectionGetUndecoratedName(const char* name, char* out, uint32_t size);
bool DeviceSelectionHasMultipleDevicesOfThisName(uint32_t kind, const char* text);
bool DeviceSelectionDBIsSameDeviceName(uint32_t kind, const char* a, const char* b);
bool DeviceSelectionIsSameDeviceName(uint32_t kind, const char* a, const char* b);
bool DeviceSelectionIsSameDevice(uint32_t kind, const char* nameA, const char* idA, const char* nameB,
                                 const char* idB);
bool DeviceSelectionDBIsSameDevice(const DeviceDetail* a, const DeviceDetail* b);
// Index of the first entry that is the same device, else 30.
uint32_t DeviceSelectionIsDeviceInList(const KemVector_DeviceDetail* devices, const DeviceDetail* detail);
// The kind of a properties word: speaker, microphone or camera.
uint32_t DeviceSelectionKindOfProperties(uint32_t properties);

// ---- lifecycle ----
bool DeviceSelectionManagerInitialize(KemAllocator* allocator, bool full);
bool DeviceSelectionManagerInitializeDeviceLists(KemAllocator* allocator);
bool DeviceSelectionManagerUninitialize(KemAllocator* allocator);
bool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(KemAllocator* allocator, uint32_t kind,
                                                     KemDeviceManagerHandle* manager);

// ---- lists and selections ----
bool DeviceSelectionManagerSetNewDeviceList(KemAllocator* allocator, const SdkDeviceList* record, bool useSelection,
                                            bool initialising, bool retainPrevious, bool keepInOsDefaultMode,
                                            bool force, KemDeviceManagerHandle* manager);
bool DeviceSelectionManagerSetSelectedDevice(uint32_t kind, uint32_t index, bool inConference);
bool DeviceSelectionManagerSetAudioSetting(bool aec, bool agc, bool writeToDatabase);
bool DeviceSelectionWriteAudioDeviceSelection();
bool DeviceSelectionManagerInConference();
bool DeviceSelectionStoreDeviceList(uint32_t kind, CurrentDeviceList* list);

// ---- queries (copies) ----
uint32_t DeviceSelectionManagerGetNumDevices(uint32_t kind);
// The entry's name copied into name; false when the index is out of range.
bool DeviceSelectionManagerGetDeviceNameAtIndex(uint32_t kind, uint32_t index, KemString* name);
int32_t DeviceSelectionManagerGetSelectedDeviceIndex(uint32_t kind);
bool DeviceSelectionManagerGetSelectedDeviceDetails(uint32_t kind, DeviceDetail* detail, uint32_t* index);
bool DeviceSelectionManagerGetSelectedDeviceName(uint32_t kind, KemString* name);
bool DeviceSelectionManagerGetAllDeviceDetails(uint32_t kind, SdkDeviceList* record);
uint32_t DeviceSelectionManagerGetDeviceIndexByName(uint32_t kind, const char* name);
bool DeviceSelectionManagerEchoCancellationEnabled();
bool DeviceSelectionManagerAgcEnabled();
bool DeviceSelectionManagerIsSameDeviceList(const SdkDeviceList* record);
bool DeviceSelectionManagerExactSameToSdkDeviceList(const SdkDeviceList* record);
bool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(uint32_t index, DeviceDetail* detail, uint32_t kind);
bool GetPhysicalDeviceDetailsOfVirtualDevice(uint32_t kind, DeviceDetail* detail);

// ---- configuration-side queries ----
int32_t ZivraClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(KemAllocator* allocator,
                                                                                 uint32_t kind);
bool ZivraClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(KemAllocator* allocator, uint32_t kind,
                                                                             KemString* name);
bool DeviceSelectionManagerGetKioskDeviceDetail(uint32_t kind, DeviceDetail* detail);
bool DeviceSelectionManagerGetOsDefaultDeviceDetail(uint32_t kind, DeviceDetail* detail);

// ---- databases ----
bool DeviceSelectionDBInitialize(KemAllocator* allocator);
bool DeviceSelectionDBUninitialize(KemAllocator* allocator);
bool InitializeDeviceSetMapList(uint32_t type, KemAllocator* allocator, bool clean);
bool DeviceSelectionStoreSelectionMapSet(DeviceSelectionList* list);
// Set comparison: 1 equal, 2 newSet a proper subset, 3 a proper superset, 4 different, 0 error.
uint32_t DeviceSelectionCompareSets(const KemVector_DeviceDetail* mapSet, const KemVector_DeviceDetail* newSet);
bool HaveDuplicatedSet(uint32_t type, const KemVector_DeviceDetail* set);
bool CreateVectorUnionSet(const KemVector_DeviceDetail* a, const KemVector_DeviceDetail* b,
                          KemVector_DeviceDetail* unionSet);
bool DeviceSelectionDBUpdateDeviceSetMap(KemAllocator* allocator, uint32_t type, const KemVector_DeviceDetail* set,
                                         uint32_t cameraIndex, uint32_t speakerIndex, uint32_t microphoneIndex,
                                         bool* written, KemVector_DeviceDetail* subset, bool* repeat,
                                         uint32_t* subsetCamera, uint32_t* subsetSpeaker, uint32_t* subsetMicrophone);
bool DeviceSelectionManagerUpdateDeviceSetMap(uint32_t microphoneIndex, uint32_t speakerIndex, uint32_t cameraIndex,
                                              KemAllocator* allocator, uint32_t type,
                                              const KemVector_DeviceDetail* devices);
uint32_t DeviceSelectionDBSelectVideoDevice(const KemVector_DeviceDetail* cameras, DeviceDetail* camera);
bool DeviceSelectionDBSelectAudioDevices(const KemVector_DeviceDetail* unionSet, uint32_t* microphoneIndex,
                                         uint32_t* speakerIndex, DeviceDetail* microphone, DeviceDetail* speaker);
bool CleanExtraDeviceSetMap(uint32_t type, DeviceSelectionList* list);
// A copy of the maps of a database (empty when it does not exist); for the GUI's and the
// tests' view. False when the copy fails.
bool DeviceSelectionDBGetMaps(uint32_t type, KemVector_DeviceSetMapList* maps);

// ---- automatic selection ----
bool DeviceSelectionSetRecommendedDevicePolicy(const int values[2]);
bool DeviceSelectionIsRecommendedDevice(uint32_t kind, const char* name);
bool DeviceSelectionFindPreferredDevice(uint32_t kind, const char* name, uint32_t* rank);
uint32_t DeviceSelectionGetHighPreferredDevice(const KemVector_DeviceDetail* devices, uint32_t kind);
bool DeviceSelectionIsAecExceptionHeadset(const char* name);
bool DeviceSelectionManagerIsEchoCancellationNotRecommended(uint32_t microphoneIndex, uint32_t speakerIndex);
bool DeviceSelectionDeviceListModified(const SdkDeviceList* record, uint32_t kind, CurrentDeviceList* list,
                                       bool useSelection, bool retainPrevious, bool initialising,
                                       bool keepInOsDefaultMode, bool force);
bool DeviceSelectionSelectAudioDevicesInOsDefaultMode(bool initialising);
bool DeviceSelectionManagerSelectDefaultAudioDevices(bool initialising);

// ---- the system's devices ----
bool ZivraClientGetOSDefaultDevice(uint32_t kind, KemDeviceManagerHandle* manager, KemString* name, KemString* id,
                                   bool initialising);
bool ZivraClientGetPhysicalDeviceOfVirtualDevice(uint32_t kind, KemDeviceManagerHandle* manager, KemString* name,
                                                 KemString* id);
