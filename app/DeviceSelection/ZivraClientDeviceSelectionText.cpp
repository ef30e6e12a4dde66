// Device records, the stored device texts, device identity and the configuration fields
// the selection reads and writes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

// The state is built on the first call: C++ runs the initializer of a local static once, even when
// several threads arrive together, so pointerLock is constructed before any caller gets the
// reference. The object lives on the heap and is not deleted here, so code that still runs during
// process exit can keep using it.
DeviceSelectionState& DeviceSelectionGetState()
{
    static DeviceSelectionState* state = [] {
        auto* s = new DeviceSelectionState;
        KemMutexConstruct(&s->pointerLock);
        return s;
    }();
    return *state;
}

// ---- records ----

bool DeviceDetailConstructDefault(DeviceDetail* d, KemAllocator* allocator)
{
    // Both strings need an allocator from the start, so without one the record is left
    // unconstructed and must not be passed to DeviceDetailDestruct.
    if (!d || !allocator)
    {
        DS_DEBUG("Invalid function parameters");
        return false;
    }
    KemStringConstructDefault(&d->id, allocator);
    KemStringConstructDefault(&d->name, allocator);
    // Zero kind bits read as a camera in DeviceSelectionKindOfProperties, so a fresh record counts
    // as one until its properties are set.
    d->properties = 0;
    return true;
}

// Builds both strings or neither. After false nothing in the target is constructed, so the caller
// must not destruct it.
bool DeviceDetailConstructCopy(DeviceDetail* d, const DeviceDetail* source)
{
    if (!KemStringConstructCopy(&d->id, &source->id))
        return false;
    if (!KemStringConstructCopy(&d->name, &source->name))
    {
        KemStringDestruct(&d->id);
        return false;
    }
    d->properties = source->properties;
    return true;
}

void DeviceDetailDestruct(DeviceDetail* d)
{
    KemStringDestruct(&d->id);
    KemStringDestruct(&d->name);
}

// Both records must already be constructed, since the old strings are replaced rather than
// created. On false the name may already be the new one while the id and properties are still the
// old ones.
bool DeviceDetailAssign(DeviceDetail* d, const DeviceDetail* source)
{
    if (d == source)
        return true;
    if (!KemStringAssign(&d->name, &source->name) || !KemStringAssign(&d->id, &source->id))
        return false;
    d->properties = source->properties;
    return true;
}

const char* DeviceSelectionGetDeviceTypeName(uint32_t kind)
{
    switch (kind)
    {
    case DEVICE_SELECTION_SPEAKER: return "speaker";
    case DEVICE_SELECTION_MICROPHONE: return "microphone";
    case DEVICE_SELECTION_CAMERA: return "camera";
    default: return "<unknown>";
    }
}

const char* DeviceSelectionGetVirtualDeviceName() { return "Same as system"; }

// Kinds other than camera and microphone fall through to "Speaker", whereas
// DeviceSelectionGetDeviceTypeName answers "<unknown>" for a kind it does not know.
const char* DsSelectedWord(uint32_t kind)
{
    return kind == DEVICE_SELECTION_CAMERA ? "Camera" : kind == DEVICE_SELECTION_MICROPHONE ? "Microphone" : "Speaker";
}

// A camera has no bit of its own: it is what remains when neither the speaker nor the microphone
// value is found. Masking first keeps the other flags out of the comparison.
uint32_t DeviceSelectionKindOfProperties(uint32_t properties)
{
    switch (properties & DEVICE_PROPERTY_KIND_MASK)
    {
    case DEVICE_PROPERTY_SPEAKER: return DEVICE_SELECTION_SPEAKER;
    case DEVICE_PROPERTY_MICROPHONE: return DEVICE_SELECTION_MICROPHONE;
    default: return DEVICE_SELECTION_CAMERA;
    }
}

// ---- comparisons ----

static char Fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Folds ASCII letters only; other bytes, such as those of UTF-8 characters, must match exactly. A
// null text equals nothing, not even another null.
bool DsEqualNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b))
            return false;
    // The loop stops at the end of the shorter text, so the texts are equal only if both ended.
    // "Chat" against "Chat 50" stops at the terminator and a space, which gives false.
    return *a == *b;
}

// Case matters here, unlike in DsEqualNoCase. An empty needle is found in every non-null text.
bool DsContains(const char* haystack, const char* needle)
{
    return haystack && needle && strstr(haystack, needle) != nullptr;
}

// ---- texts ----

static const char kDevId[] = ":DevId=";
static const char kDevType[] = ":DevType=";

// The first `limit` bytes of a text, as an outside text is never read further.
static std::string Bounded(const char* text, size_t limit) { return std::string(text, strnlen(text, limit)); }

// The name and the id of a device text "name:DevId=id...": the id ends at ":DevType=" when
// typed, else at the end of the text (*afterId: where it ended). False, logged at `level`,
// when a part is missing or too long; the detail is filled only when both fit.
static bool ReadNameAndId(const std::string& t, int level, bool typed, DeviceDetail* detail, size_t* afterId)
{
    // The first marker splits the text. In "Chat 50:DevId=ab:DevType=S" it is at 7, which is also
    // the length of the name, as the name starts at 0.
    const size_t idAt = t.find(kDevId);
    if (idAt == std::string::npos)
    {
        DS_LOG(level, "Device name is not in the device details text");
        return false;
    }
    if (idAt > DEVICE_SELECTION_NAME_MAX)
    {
        DS_LOG(level, "Device name length is too large = %u", (unsigned)idAt);
        return false;
    }
    // sizeof counts the terminating zero, hence the minus one: the marker is 7 characters long, so
    // in the example above the id starts at 7 + 7 = 14.
    const size_t idStart = idAt + sizeof(kDevId) - 1;
    size_t idEnd = t.size();
    // The search begins at the id, so a ":DevType=" inside the name is not taken for the end. In
    // the example the id runs from 14 to 16.
    if (typed && (idEnd = t.find(kDevType, idStart)) == std::string::npos)
    {
        DS_LOG(level, "Device ID is not in the device details text");
        return false;
    }
    if (idEnd - idStart > DEVICE_SELECTION_ID_MAX)
    {
        DS_LOG(level, "Device ID length is too large = %u", (unsigned)(idEnd - idStart));
        return false;
    }
    *afterId = idEnd;
    // The lengths are passed explicitly because both parts lie inside t and have no terminator of
    // their own.
    return KemStringAssignCStrLen(&detail->name, t.data(), (uint32_t)idAt) &&
           KemStringAssignCStrLen(&detail->id, t.data() + idStart, (uint32_t)(idEnd - idStart));
}

// Reads the typed form that DeviceSelectionGetTextFromDeviceDetail writes. On false the properties
// are 0, but name and id may already hold new text, so the caller must go by the result and not by
// the strings.
bool DeviceSelectionGetDeviceDetailFromText(const char* text, DeviceDetail* detail)
{
    if (!text || !detail)
        return false;
    detail->properties = 0;
    // A text longer than the limit loses its end and with it the type letter, so it is rejected
    // below instead of being accepted with a shortened id.
    const std::string t = Bounded(text, DEVICE_SELECTION_TEXT_MAX);
    size_t typeAt = 0;
    if (!ReadNameAndId(t, KemLogLevelDebug, true, detail, &typeAt))
        return false;
    // Everything after the marker must be exactly one known letter; "S" passes, while "Sx" or an
    // empty rest fails.
    const std::string letter = t.substr(typeAt + sizeof(kDevType) - 1);
    uint32_t properties;
    if (letter == "V")
        properties = 0;
    else if (letter == "S")
        properties = DEVICE_PROPERTY_SPEAKER;
    else if (letter == "M")
        properties = DEVICE_PROPERTY_MICROPHONE;
    else
    {
        DS_DEBUG("Device type is not in the device details text");
        return false;
    }
    // An entry without name or id could never be matched again: not a device.
    if (KemStringGetLength(&detail->name) == 0 || KemStringGetLength(&detail->id) == 0)
    {
        DS_DEBUG("Device name or ID is invalid");
        return false;
    }
    // The recommended flag is not part of the text. It is worked out again on each read, so stored
    // entries follow the current preferences.
    if (DeviceSelectionIsRecommendedDevice(DeviceSelectionKindOfProperties(properties), DsStr(&detail->name)))
        properties |= DEVICE_PROPERTY_RECOMMENDED;
    detail->properties = properties;
    return true;
}

bool DeviceSelectionManagerGetDeviceDetailFromText(const char* text, DeviceDetail* detail)
{
    return DeviceSelectionGetDeviceDetailFromText(text, detail);
}

// Reads the untyped "name:DevId=id" form, so the kind has to come from the caller. The id runs to
// the end of the text; a ":DevType=" suffix would become part of it and the id would no longer
// match. Failures are logged as errors here, not as debug lines.
bool GetUserSelectedDeviceDetailFromText(const char* text, DeviceDetail* detail, uint32_t kind)
{
    if (!text || !detail)
        return false;
    detail->properties = 0;
    const std::string t = Bounded(text, DEVICE_SELECTION_TEXT_MAX);
    size_t end = 0;
    if (!ReadNameAndId(t, KemLogLevelError, false, detail, &end))
        return false;
    uint32_t properties = 0;
    if (DeviceSelectionIsRecommendedDevice(kind, DsStr(&detail->name)))
        properties |= DEVICE_PROPERTY_RECOMMENDED;
    // A camera adds no bit, in line with DeviceSelectionKindOfProperties.
    if (kind == DEVICE_SELECTION_SPEAKER)
        properties |= DEVICE_PROPERTY_SPEAKER;
    else if (kind == DEVICE_SELECTION_MICROPHONE)
        properties |= DEVICE_PROPERTY_MICROPHONE;
    detail->properties = properties;
    return true;
}

// Writes the typed form, for example "Chat 50:DevId=ab:DevType=S". Records with an empty name or
// id are refused because the matching reader would reject them.
bool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail* detail, KemString* text)
{
    if (!detail || !text || KemStringGetLength(&detail->name) == 0 || KemStringGetLength(&detail->id) == 0)
    {
        DS_DEBUG("Device name or ID is invalid");
        return false;
    }
    const uint32_t kindBits = detail->properties & DEVICE_PROPERTY_KIND_MASK;
    // "V" covers every record without speaker or microphone bits. The letters must stay in step
    // with those DeviceSelectionGetDeviceDetailFromText accepts.
    const char* letter = kindBits == DEVICE_PROPERTY_SPEAKER ? "S" : kindBits == DEVICE_PROPERTY_MICROPHONE ? "M" : "V";
    return KemStringAssignFormatted(text, "%s:DevId=%s:DevType=%s", DsStr(&detail->name), DsStr(&detail->id),
                                    letter) != nullptr;
}

// Writes the form without a type, which GetUserSelectedDeviceDetailFromText reads back. Unlike the
// typed writer it does not refuse an empty name or id.
bool DeviceSelectionGetSelectionTextFromDeviceDetail(const DeviceDetail* detail, KemString* text)
{
    if (!detail || !text)
        return false;
    if (!KemStringAssignFormatted(text, "%s:DevId=%s", DsStr(&detail->name), DsStr(&detail->id)))
        return false;
    // The cut uses the same limit as DsSelectionText, so both produce the same text for a long
    // name or id and their results can be compared.
    if (KemStringGetLength(text) > DEVICE_SELECTION_TEXT_MAX)
        return KemStringAssignCStrLen(text, DsStr(text), DEVICE_SELECTION_TEXT_MAX) != nullptr;
    return true;
}

// Gives the same text as DeviceSelectionGetSelectionTextFromDeviceDetail, as a std::string. A
// change to the format or the limit must be made in both.
std::string DsSelectionText(const DeviceDetail* d)
{
    std::string s = std::string(DsStr(&d->name)) + kDevId + DsStr(&d->id);
    if (s.size() > DEVICE_SELECTION_TEXT_MAX)
        s.resize(DEVICE_SELECTION_TEXT_MAX);
    return s;
}

// ---- identity ----

bool DeviceSelectionIsGenericDeviceName(const char* name)
{
    // Many unrelated devices on the standard USB class drivers share these names, so callers
    // compare ids when one of them appears.
    return DsContains(name, "USB Audio Device") || DsContains(name, "USB Video Device");
}

// Strips the number Windows puts before a device name: "Microphone (2- Logitech USB Headset)"
// gives "Logitech USB Headset". False means that no such number was found, and out is then left
// untouched.
bool DeviceSelectionGetUndecoratedName(const char* name, char* out, uint32_t size)
{
    if (!name || !out || size == 0)
        return false;
    // The decoration tried first ("1- ", then "2- " ... "9- ") wins, at its first place: one
    // pass keeps the first place of the lowest digit seen.
    const char* best = nullptr;
    // The three checks run left to right and stop at the terminator, so p[2] is not read past the
    // end. In "3- A 1- B" the match at 3 is replaced by the one at 1, while a second "1- " would
    // not replace the first.
    for (const char* p = name; p[0] && p[1] && p[2]; ++p)
        if (p[0] >= '1' && p[0] <= '9' && p[1] == '-' && p[2] == ' ' && (!best || p[0] < best[0]))
            best = p;
    if (!best)
        return false;
    const char* start = best + 3;
    const char* end = strchr(start, ')');
    size_t length = end ? (size_t)(end - start) : strlen(start);
    // The result is cut to the smaller of the name limit and the buffer size less one, which
    // leaves room for the terminator.
    length = std::min<size_t>(length, std::min<size_t>(DEVICE_SELECTION_NAME_MAX, size - 1));
    memcpy(out, start, length);
    out[length] = 0;
    return true;
}

// Tells whether more than one device in the current list has this text in its name. The name
// comparisons use it as a veto: with two equal headsets attached, a name without its number cannot
// tell which one is meant. The function takes the list lock itself.
bool DeviceSelectionHasMultipleDevicesOfThisName(uint32_t kind, const char* text)
{
    CurrentDeviceList* list = DeviceSelectionList_(kind);
    if (!list || !text)
    {
        DS_DEBUG("There are no %s", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    KemMutexLock(&list->lock);
    uint32_t found = 0;
    for (const DeviceDetail* d = list->devices.begin; d != list->devices.end; ++d)
        if (DsContains(DsStr(&d->name), text))
            ++found;
    // Read while the list is locked; the log line is written after the unlock so that the lock is
    // not held during logging.
    const bool empty = list->devices.begin == list->devices.end;
    KemMutexUnlock(&list->lock);
    if (empty)
        DS_DEBUG("There are no %s", DeviceSelectionGetDeviceTypeName(kind));
    return found > 1;
}

// Fully equal names match at once, without a look at the device list. Otherwise the names are
// compared without their Windows numbers, because the number can change when a device is plugged
// in again. The answer then depends on what is attached at the moment of the call.
bool DeviceSelectionDBIsSameDeviceName(uint32_t kind, const char* a, const char* b)
{
    if (!a || !b)
        return false;
    if (DsEqualNoCase(a, b))
        return true;
    char ua[DEVICE_SELECTION_NAME_MAX + 1], ub[DEVICE_SELECTION_NAME_MAX + 1];
    const bool hasA = DeviceSelectionGetUndecoratedName(a, ua, sizeof(ua));
    const bool hasB = DeviceSelectionGetUndecoratedName(b, ub, sizeof(ub));
    if (!hasA && !hasB)
        return false;
    // Both are numbered: "1- Chat 50" and "2- Chat 50" match as long as no more than one attached
    // device of this kind has "Chat 50" in its name.
    if (hasA && hasB)
        return DsEqualNoCase(ua, ub) && !DeviceSelectionHasMultipleDevicesOfThisName(kind, ua);
    // Only b has a number, so its bare name must occur inside a: "Microphone (Chat 50)" matches
    // "Microphone (2- Chat 50)". This test is case-sensitive, unlike the one for two numbered
    // names.
    if (hasB)
        return DsContains(a, ub) && !DeviceSelectionHasMultipleDevicesOfThisName(kind, ub);
    return DsContains(b, ua) && !DeviceSelectionHasMultipleDevicesOfThisName(kind, ua);
}

bool DeviceSelectionIsSameDeviceName(uint32_t kind, const char* a, const char* b)
{
    return DeviceSelectionDBIsSameDeviceName(kind, a, b);
}

// The strict comparison: an equal id is required for every name, and an empty or null part matches
// nothing. DsIsSameDevice differs in that it lets a non-generic name decide without the id.
bool DeviceSelectionIsSameDevice(uint32_t kind, const char* nameA, const char* idA, const char* nameB,
                                 const char* idB)
{
    if (!nameA || !idA || !nameB || !idB || !*nameA || !*idA || !*nameB || !*idB)
        return false;
    // Generic names or not, the ids must be equal; the names decide only for other names.
    if (!DsEqualNoCase(idA, idB))
        return false;
    return DeviceSelectionIsGenericDeviceName(nameA) || DeviceSelectionIsGenericDeviceName(nameB) ||
           DeviceSelectionDBIsSameDeviceName(kind, nameA, nameB);
}

// Works out once what each comparison of this device needs, so one device can be compared with
// many without parsing its name again. The key keeps a pointer to the record, which must outlive
// the key and stay unchanged meanwhile.
void DsIdentityOf(const DeviceDetail* d, DsIdentity* key)
{
    key->detail = d;
    key->kindBits = d->properties & DEVICE_PROPERTY_KIND_MASK;
    key->generic = DeviceSelectionIsGenericDeviceName(DsStr(&d->name));
    key->decorated = DeviceSelectionGetUndecoratedName(DsStr(&d->name), key->undecorated, sizeof(key->undecorated));
}

// Compares ids only when one of the names is generic. For other names the id is ignored, so a
// headset still matches after its id has changed. The name rules repeat those of
// DeviceSelectionDBIsSameDeviceName on prepared keys; change both together.
bool DsIsSameDevice(const DsIdentity& a, const DsIdentity& b)
{
    // A headset can appear as speaker and as microphone under the same name, so without this test
    // its two halves would count as one device.
    if (a.kindBits != b.kindBits)
        return false;
    if (a.generic || b.generic)
        return KemStringEqual(&a.detail->id, &b.detail->id);
    const char* nameA = DsStr(&a.detail->name);
    const char* nameB = DsStr(&b.detail->name);
    if (DsEqualNoCase(nameA, nameB))
        return true;
    // The kind bits are equal at this point, so taking the kind from a serves for b as well.
    const uint32_t kind = DeviceSelectionKindOfProperties(a.detail->properties);
    if (a.decorated && b.decorated)
        return DsEqualNoCase(a.undecorated, b.undecorated) &&
               !DeviceSelectionHasMultipleDevicesOfThisName(kind, a.undecorated);
    if (b.decorated)
        return DsContains(nameA, b.undecorated) && !DeviceSelectionHasMultipleDevicesOfThisName(kind, b.undecorated);
    if (a.decorated)
        return DsContains(nameB, a.undecorated) && !DeviceSelectionHasMultipleDevicesOfThisName(kind, a.undecorated);
    return false;
}

// The form for a single pair; it prepares both keys on each call. Code that compares many records
// can keep the keys and call DsIsSameDevice directly.
bool DeviceSelectionDBIsSameDevice(const DeviceDetail* a, const DeviceDetail* b)
{
    if (!a || !b)
        return false;
    if ((a->properties & DEVICE_PROPERTY_KIND_MASK) != (b->properties & DEVICE_PROPERTY_KIND_MASK))
        return false;
    DsIdentity ka, kb;
    DsIdentityOf(a, &ka);
    DsIdentityOf(b, &kb);
    return DsIsSameDevice(ka, kb);
}

// Returns the index of the first match. DEVICE_SELECTION_NONE stands for "not found" and also
// bounds the search, so a real index cannot be mistaken for it.
uint32_t DeviceSelectionIsDeviceInList(const KemVector_DeviceDetail* devices, const DeviceDetail* detail)
{
    if (!devices || !detail)
    {
        DS_DEBUG("Invalid function paramters");
        return DEVICE_SELECTION_NONE;
    }
    uint32_t i = 0;
    for (const DeviceDetail* d = devices->begin; d != devices->end && i < DEVICE_SELECTION_NONE; ++d, ++i)
        if (DeviceSelectionDBIsSameDevice(d, detail))
            return i;
    return DEVICE_SELECTION_NONE;
}

// ---- configuration fields by kind ----

template <class Get> static std::string ReadText(Get get)
{
    std::vector<char> buffer(2048);
    uint32_t length = get(buffer.data(), (uint32_t)buffer.size());
    // The getter's result is taken as the full length of the text, so a length equal to the buffer
    // size is too long as well, the terminator having no room. A length of 3000 leads to a second
    // read with 3001 bytes.
    if (length >= buffer.size())
    {
        buffer.resize(length + 1);
        length = get(buffer.data(), (uint32_t)buffer.size());
    }
    // The stored text may have grown between the two reads, so the length is limited to what the
    // buffer can hold.
    return std::string(buffer.data(), std::min<size_t>(length, buffer.size() - 1));
}

// One text field per kind (index: the kind; null where a kind has none), with the word its
// failure line names.
struct DsTextField
{
    // Slot 0 belongs to no kind. The order speaker, microphone, camera in slots 1 to 3 must match
    // the kind values, since the kind is used directly as the index.
    uint32_t (*get[4])(AppConfiguration*, char*, uint32_t);
    bool (*set[4])(AppConfiguration*, const char*);
    const char* word[4];
    const char* failure;
};

// The failure text is a format string with exactly one %s, which SetField fills with the word for
// the kind.
static const DsTextField kSelected = {
    {nullptr, AppConfigurationGetSelectedSpeaker, AppConfigurationGetSelectedMicrophone,
     AppConfigurationGetSelectedCamera},
    {nullptr, AppConfigurationSetSelectedSpeaker, AppConfigurationSetSelectedMicrophone,
     AppConfigurationSetSelectedCamera},
    {"", "Speaker", "Microphone", "Camera"},
    "AppConfigurationSetSelected%s() returned error!"};
static const DsTextField kKiosk = {
    {nullptr, AppConfigurationGetSelectedSpkKioskMode, AppConfigurationGetSelectedMicKioskMode,
     AppConfigurationGetSelectedCameraKioskMode},
    {nullptr, AppConfigurationSetSelectedSpkKioskMode, AppConfigurationSetSelectedMicKioskMode,
     AppConfigurationSetSelectedCameraKioskMode},
    {"", "Spk", "Mic", "Camera"},
    "AppConfigurationSetSelected%sKioskMode() returned error!"};
// Cameras have no field for this mode: reading one gives an empty text, and writing one fails and
// is logged.
static const DsTextField kOsDefault = {
    {nullptr, AppConfigurationGetSelectedSpkOsDefaultMode, AppConfigurationGetSelectedMicOsDefaultMode, nullptr},
    {nullptr, AppConfigurationSetSelectedSpkOsDefaultMode, AppConfigurationSetSelectedMicOsDefaultMode, nullptr},
    {"", "Spk", "Mic", ""},
    "AppConfigurationSetSelected%sOsDefaultMode() returned error!"};

// An empty result can mean an empty field, no configuration, an invalid kind or a kind without
// this field; callers cannot tell these apart.
static std::string GetField(const DsTextField& f, uint32_t kind)
{
    AppConfiguration* c = DeviceSelectionConfig();
    if (!c || !DeviceSelectionValidKind(kind) || !f.get[kind])
        return "";
    return ReadText([&](char* b, uint32_t s) { return f.get[kind](c, b, s); });
}

static bool SetField(const DsTextField& f, uint32_t kind, const char* text)
{
    AppConfiguration* c = DeviceSelectionConfig();
    // The order of the tests matters: the kind is checked before it is used as an index, and the
    // slot is checked for null before the call.
    const bool ok = c && DeviceSelectionValidKind(kind) && f.set[kind] && f.set[kind](c, text);
    if (!ok)
        DS_ERROR(f.failure, DeviceSelectionValidKind(kind) ? f.word[kind] : "");
    return ok;
}

std::string DsConfigSelected(uint32_t kind) { return GetField(kSelected, kind); }
bool DsConfigSetSelected(uint32_t kind, const char* text) { return SetField(kSelected, kind, text); }
std::string DsConfigKiosk(uint32_t kind) { return GetField(kKiosk, kind); }
bool DsConfigSetKiosk(uint32_t kind, const char* text) { return SetField(kKiosk, kind, text); }
std::string DsConfigOsDefault(uint32_t kind) { return GetField(kOsDefault, kind); }
bool DsConfigSetOsDefault(uint32_t kind, const char* text) { return SetField(kOsDefault, kind, text); }

// The device lists ("CamerasV01", "MicrophonesV01", "SpeakersV01") by kind.
static const struct
{
    // Slot 0 is null and the functions below call their slot without a null test, so they rely on
    // DeviceSelectionValidKind to turn kind 0 away.
    uint32_t (*count)(AppConfiguration*);
    uint32_t (*at)(AppConfiguration*, uint32_t, char*, uint32_t);
    bool (*clear)(AppConfiguration*);
    bool (*add)(AppConfiguration*, const char*);
} kLists[4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {AppConfigurationGetSpeakerCount, AppConfigurationGetSpeakerAt, AppConfigurationClearSpeakers,
     AppConfigurationAddSpeaker},
    {AppConfigurationGetMicrophoneCount, AppConfigurationGetMicrophoneAt, AppConfigurationClearMicrophones,
     AppConfigurationAddMicrophone},
    {AppConfigurationGetCameraCount, AppConfigurationGetCameraAt, AppConfigurationClearCameras,
     AppConfigurationAddCamera},
};

uint32_t DsConfigListCount(uint32_t kind)
{
    AppConfiguration* c = DeviceSelectionConfig();
    return c && DeviceSelectionValidKind(kind) ? kLists[kind].count(c) : 0;
}

// Goes through ReadText like the single fields, so long entries are read in full. Without a
// configuration or a valid kind the result is an empty text.
std::string DsConfigListAt(uint32_t kind, uint32_t index)
{
    AppConfiguration* c = DeviceSelectionConfig();
    if (!c || !DeviceSelectionValidKind(kind))
        return "";
    return ReadText([&](char* b, uint32_t s) { return kLists[kind].at(c, index, b, s); });
}

bool DsConfigClearList(uint32_t kind)
{
    AppConfiguration* c = DeviceSelectionConfig();
    return c && DeviceSelectionValidKind(kind) && kLists[kind].clear(c);
}

bool DsConfigAddToList(uint32_t kind, const char* text)
{
    AppConfiguration* c = DeviceSelectionConfig();
    return c && DeviceSelectionValidKind(kind) && kLists[kind].add(c, text);
}

uint32_t DsMode()
{
    AppConfiguration* c = DeviceSelectionConfig();
    const uint32_t mode = c ? AppConfigurationGetDeviceSelectionMethod(c) : 0;
    // A stored number above the last known mode falls back to automatic. Without a configuration
    // the mode is 0, which passes this test and is returned as it is.
    return mode <= DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE ? mode : DEVICE_SELECTION_MODE_AUTOMATIC;
}

// A missing configuration reads as switched off; DsConfigAgc follows the same rule.
bool DsConfigAec()
{
    AppConfiguration* c = DeviceSelectionConfig();
    return c && AppConfigurationGetEchoCancellation(c);
}

bool DsConfigAgc()
{
    AppConfiguration* c = DeviceSelectionConfig();
    return c && AppConfigurationGetAudioAGC(c);
}

// Without a configuration the request is dropped and the caller is not told.
void DsConfigSetAec(bool on)
{
    AppConfiguration* c = DeviceSelectionConfig();
    if (c)
        on ? AppConfigurationEnableEchoCancellation(c) : AppConfigurationDisableEchoCancellation(c);
}

// Takes the microphone lock before the speaker lock. Code that needs both must keep this order, or
// two threads could each hold one lock and wait for the other. A null list is skipped.
void DsLockAudio(CurrentDeviceList* microphones, CurrentDeviceList* speakers)
{
    if (microphones)
        KemMutexLock(&microphones->lock);
    if (speakers)
        KemMutexLock(&speakers->lock);
}

// Releases in the reverse order. It must get the same pointers as DsLockAudio, since a list that
// was null there was not locked.
void DsUnlockAudio(CurrentDeviceList* microphones, CurrentDeviceList* speakers)
{
    if (speakers)
        KemMutexUnlock(&speakers->lock);
    if (microphones)
        KemMutexUnlock(&microphones->lock);
}

void DeviceSelectionCurrentDeviceListDump(CurrentDeviceList*) {}
