// kem: own-translation-unit (its file-local names meet those of another file of the module)
// AppLogic devices: lists from the managers, the local cache, resolving and applying the
// selection, the user's choices and the camera list requests.
#include "app/AppLogic/AppLogicDevices.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Os/KemLog.h"
#include "Video/KemVideoCommon.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCamera.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "ZivraClientRequests.h"

// Tracks the speakers, microphones and cameras that the device managers report and turns the
// user's or the configuration's choice into a device handed to the media callbacks. Start brings
// up the managers and matches their lists with the process-wide device selection; a later choice
// is stored there first, then resolved back to a manager index by name and id, and applied. Two
// numberings are in play: positions in the selection's list and positions in the manager. The
// selection's locks come before a manager's deviceLock, so the selection is resolved first and the
// list held afterwards. Start must precede the rest, and Stop undoes it in reverse.
#define APP_CAT AppLogCategory()

namespace
{

// Cameras with these names are left out of the lists GetDevicesFromManager builds, yet they keep
// their place in the manager and in the local cache. That is one reason a list position and a
// manager index can differ.
const char* const kSkippedCameras[] = {"ZivraCamera", "WebPluginVirtualCamera"};

// Text longer than the field is cut to size - 1 characters and still terminated, and a null text
// becomes an empty string, so callers can pass a device's name or id unchecked.
void Copy(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

// Ties a DeviceDetail to a scope so that the early returns in the resolving code release it. The
// pointers from Name() and Id() point into the detail and end with the holder.
struct DetailHolder
{
    DeviceDetail d;
    explicit DetailHolder(KemAllocator* a) { DeviceDetailConstructDefault(&d, a); }
    ~DetailHolder() { DeviceDetailDestruct(&d); }
    const char* Name() const { return KemStringGetCStr(&d.name); }
    const char* Id() const { return KemStringGetCStr(&d.id); }
};

} // namespace

const char* AppLogicDeviceKindName(uint32_t kind)
{
    switch (kind)
    {
    case APP_DEVICE_SPEAKER:
        return "speaker";
    case APP_DEVICE_MICROPHONE:
        return "microphone";
    case APP_DEVICE_CAMERA:
        return "camera";
    default:
        return "unknown";
    }
}

// Gives null for an unknown kind and also for a manager that did not start, so callers treat both
// like a kind without devices. The pointer refers into d and must not be kept past
// AppLogicDevicesStop.
KemDeviceManagerHandle* AppLogicDevicesManager(AppLogicDevices* d, uint32_t kind)
{
    if (!d)
        return nullptr;
    switch (kind)
    {
    case APP_DEVICE_SPEAKER:
        return d->attached[kind] ? &d->speakers : nullptr;
    case APP_DEVICE_MICROPHONE:
        return d->attached[kind] ? &d->microphones : nullptr;
    case APP_DEVICE_CAMERA:
        return d->attached[kind] ? &d->cameras : nullptr;
    default:
        return nullptr;
    }
}

// ---- lifecycle ----

bool AppLogicDevicesStart(AppLogic* logic, AppConfiguration* configuration)
{
    // A repeated start reports success and leaves the running state as it is; only a null logic
    // gives false here.
    if (!logic || logic->devices)
        return logic != nullptr;
    AppLogicDevices* d = new (std::nothrow) AppLogicDevices();
    if (!d)
    {
        KEM_LOG_ERROR(APP_CAT, "AppLogicDevices allocation failed");
        return false;
    }
    d->logic = logic;
    // The managers and the device selection are process-wide: their allocations do not come
    // from the client's allocator (nor fail its start).
    d->allocator = KemAllocatorGetDefault();
    d->configuration = configuration;
    KemMutexConstruct(&d->cacheLock);
    KemMutexConstruct(&d->mediaLock);
    KemMutexConstruct(&d->removedLock);
    // The same value ConfigureCameraHeld falls back to when there is no configuration or the
    // configured preference is not accepted.
    d->videoPreference = 1;
    // Published before the managers start: their callbacks are handed only logic, and
    // UpdateDeviceSelectionManager below reads logic->devices without a check.
    logic->devices = d;

    DeviceSelectionManagerSetConfiguration(configuration);
    // A failure here, or of a manager below, is logged and does not fail the start. A manager that
    // did not start leaves its attached flag false, and its kind then simply has no devices.
    if (!DeviceSelectionManagerInitialize(d->allocator, true))
        KEM_LOG_ERROR(APP_CAT, "Failed when try initialize device selection manager.");
    KemVideoCommonInitialize();
    KemAudioPlaybackManagerInitialize();
    KemAudioCapturerManagerInitialize();
    KemVideoCapturerManagerInitialize();
    KemAudioPlaybackManagerConstruct(&d->speakers, d->allocator);
    KemAudioCapturerManagerConstruct(&d->microphones, d->allocator);
    KemVideoCapturerManagerConstruct(&d->cameras, d->allocator);
    // The managers report every known device added at once; before the flag below is set
    // those reports are only logged (the list is taken as a whole afterwards).
    d->attached[APP_DEVICE_SPEAKER] = KemAudioPlaybackManagerStart(&d->speakers, &OnAudioPlaybackManagerEvent, logic);
    if (!d->attached[APP_DEVICE_SPEAKER])
        KEM_LOG_ERROR(APP_CAT, "KemAudioPlaybackManagerStart() returned error!");
    d->attached[APP_DEVICE_MICROPHONE] =
        KemAudioCapturerManagerStart(&d->microphones, &OnAudioCapturerManagerEvent, logic);
    if (!d->attached[APP_DEVICE_MICROPHONE])
        KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerManagerStart() returned error!");
    d->attached[APP_DEVICE_CAMERA] = KemVideoCapturerManagerStart(&d->cameras, &OnVideoCapturerManagerEvent, logic);
    if (!d->attached[APP_DEVICE_CAMERA])
        KEM_LOG_ERROR(APP_CAT, "KemVideoCapturerManagerStart() returned error!");
    // Has to follow the three starts, because AppLogicDevicesManager hands out a manager only once
    // its attached flag is set; earlier, the lists would be taken as empty.
    UpdateDeviceSelectionManager(logic);
    d->initialised = true;
    AppLogicMemoryPressureStart(logic);
    return true;
}

void AppLogicDevicesStopReports(AppLogic* logic);

void AppLogicDevicesStop(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    // Started last, so stopped first, while the devices it may work with still exist.
    AppLogicMemoryPressureStop(logic);
    // The managers' stops report every device removed: only logged from here on.
    d->initialised = false;
    AppLogicDevicesStopReports(logic);
    if (d->attached[APP_DEVICE_CAMERA])
        KemVideoCapturerManagerStop(&d->cameras);
    if (d->attached[APP_DEVICE_MICROPHONE])
        KemAudioCapturerManagerStop(&d->microphones);
    if (d->attached[APP_DEVICE_SPEAKER])
        KemAudioPlaybackManagerStop(&d->speakers);
    // Cleared before the handles are destructed, so that AppLogicDevicesManager no longer returns
    // a handle that is about to go.
    for (uint32_t k = 1; k <= 3; ++k)
        d->attached[k] = false;
    KemVideoCapturerManagerDestruct(&d->cameras);
    KemAudioCapturerManagerDestruct(&d->microphones);
    KemAudioPlaybackManagerDestruct(&d->speakers);
    KemVideoCapturerManagerUninitialize();
    KemAudioCapturerManagerUninitialize();
    KemAudioPlaybackManagerUninitialize();
    KemVideoCommonUninitialize();
    // Still needs the allocator stored in d, which is one reason d is deleted only at the very
    // end.
    DeviceSelectionManagerUninitialize(d->allocator);
    DeviceSelectionManagerSetConfiguration(nullptr);
    KemMutexDestruct(&d->removedLock);
    KemMutexDestruct(&d->mediaLock);
    KemMutexDestruct(&d->cacheLock);
    logic->devices = nullptr;
    delete d;
}

// Installs a copy of the callback table, or clears it when media is null. Clearing stores a zeroed
// table as well as the flag, so code that only tests a single callback, as ConfigureCameraHeld
// does, also sees that nothing is installed.
void AppLogicDevicesSetMedia(AppLogic* logic, const AppLogicMediaDevices* media)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    KemMutexLock(&d->mediaLock);
    d->mediaPresent = media != nullptr;
    d->media = media ? *media : AppLogicMediaDevices{};
    KemMutexUnlock(&d->mediaLock);
}

// Works like AppLogicDevicesSetMedia and shares its lock: the flag and the copied table change
// together, and null resets both.
void AppLogicDevicesSetAudioProcessing(AppLogic* logic, const AppLogicAudioProcessing* processing)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    KemMutexLock(&d->mediaLock);
    d->processingPresent = processing != nullptr;
    d->processing = processing ? *processing : AppLogicAudioProcessing{};
    KemMutexUnlock(&d->mediaLock);
}

// The range check protects the index into selected. The flag tells that a device was chosen and
// handed over, not that it runs: SelectSpeakerHeld sets it even if the speaker failed to start
// twice.
bool AppLogicDevicesKindSelected(AppLogic* logic, uint32_t kind)
{
    return logic && logic->devices && kind >= 1 && kind <= 3 && logic->devices->selected[kind].load();
}

// ---- lists ----

uint32_t GetDevicesFromManager(AppLogic* logic, SdkDeviceList* list, uint32_t size)
{
    // Only a null list or a size that does not match the structure is an error. An unknown kind or
    // a manager that is not running also returns 0, with a count of 0, so callers have to look at
    // count.
    if (!list || size != sizeof(SdkDeviceList))
        return 2;
    // The kind is both input and output, so it is saved across the clearing of the structure.
    const uint32_t kind = list->kind;
    memset(list, 0, sizeof(*list));
    list->kind = kind;
    // This is the index the device selection holds, not one worked out from the entries gathered
    // below. LogicAuditDeviceList replaces it when the two lists turn out to be ordered
    // differently.
    list->selectedIndex = DeviceSelectionManagerGetSelectedDeviceIndex(kind);
    if (kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
    {
        KEM_LOG_ERROR(APP_CAT, "unknown device type %u!", kind);
        list->selectedIndex = APP_DEVICE_NONE;
        return 0;
    }
    KemDeviceManagerHandle* h = AppLogicDevicesManager(logic ? logic->devices : nullptr, kind);
    if (!h || !h->manager)
        return 0;
    KemDeviceManagerInternal* m = h->manager;
    // Held while names and ids are read, since those pointers belong to devices that a detector
    // thread could otherwise remove in the middle of the copy.
    KemMutexLock(&m->deviceLock);
    uint32_t n = KemDeviceManagerHandleGetNumDevices(h);
    if (n > APP_DEVICE_MAX)
        n = APP_DEVICE_MAX;
    for (uint32_t i = 0; i < n; ++i)
    {
        void* device = KemDeviceManagerHandleGetDevice(h, i);
        if (!device)
            continue;
        const char* name = m->kind->name(device);
        const char* id = m->kind->id(device);
        if (kind == APP_DEVICE_CAMERA)
        {
            bool skip = false;
            // The whole name has to match, including case: a camera called "ZivraCamera 2" stays
            // in the list. A null name is compared as an empty one and is kept.
            for (const char* s : kSkippedCameras)
                skip = skip || strncmp(name ? name : "", s, APP_DEVICE_NAME_SIZE) == 0;
            if (skip)
                continue;
        }
        // Entries are packed by count, not by i. With the skipped camera at manager index 0 and a
        // real one at index 1, the real one becomes entry 0, so an entry's position must not be
        // used as a manager index without resolving it again.
        SdkDeviceEntry& e = list->devices[list->count];
        Copy(e.name, sizeof(e.name), name);
        Copy(e.id, sizeof(e.id), id);
        ++list->count;
    }
    KemMutexUnlock(&m->deviceLock);
    // The device selection takes its list locks before the manager's: asked only now.
    for (uint32_t i = 0; i < list->count; ++i)
    {
        SdkDeviceEntry& e = list->devices[i];
        // The kind bits are added for speakers and microphones only; a camera carries at most the
        // recommended bit.
        e.properties = DeviceSelectionIsRecommendedDevice(kind, e.name) ? DEVICE_PROPERTY_RECOMMENDED : 0;
        if (kind == APP_DEVICE_SPEAKER)
            e.properties |= DEVICE_PROPERTY_SPEAKER;
        else if (kind == APP_DEVICE_MICROPHONE)
            e.properties |= DEVICE_PROPERTY_MICROPHONE;
    }
    return 0;
}

// Builds the new cache aside and swaps it in whole, so AppLogicDevicesCopyCache never sees a
// half-filled list. When the manager is not running, the cache is replaced by an empty one instead
// of keeping old devices.
void LogicRefreshLocalDeviceList(AppLogic* logic, uint32_t kind)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    if (kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
    {
        KEM_LOG_ERROR(APP_CAT, "unknown device type %u!", kind);
        return;
    }
    AppLogicDeviceCache fresh{};
    KemDeviceManagerHandle* h = AppLogicDevicesManager(d, kind);
    if (h && h->manager)
    {
        KemDeviceManagerInternal* m = h->manager;
        KemMutexLock(&m->deviceLock);
        uint32_t n = KemDeviceManagerHandleGetNumDevices(h);
        fresh.count = n < APP_DEVICE_MAX ? n : APP_DEVICE_MAX;
        for (uint32_t i = 0; i < fresh.count; ++i)
        {
            void* device = KemDeviceManagerHandleGetDevice(h, i);
            // The slot stays in the count with empty strings, so that a cache position remains
            // equal to the manager index, unlike in GetDevicesFromManager, which closes such gaps.
            if (!device)
                continue;
            Copy(fresh.names[i], APP_DEVICE_NAME_SIZE, m->kind->name(device));
            Copy(fresh.ids[i], APP_DEVICE_NAME_SIZE, m->kind->id(device));
            if (kind != APP_DEVICE_CAMERA)
            {
                // The virtual device stands for the system's current default.
                const char* physical = m->kind->name(device);
                // The entry's physical name becomes that of the real device whose id equals the
                // virtual one's physicalId. For example, a virtual "Default" with physical id "B"
                // gets "Headset" if the device with id "B" has that name. Without a match the
                // virtual device's own name is kept.
                if (m->kind->isVirtual(device))
                {
                    const char* pid = m->kind->physicalId(device);
                    // The search covers the full manager list and not just the cached part, so a
                    // default device beyond APP_DEVICE_MAX is still found.
                    uint32_t all = KemDeviceManagerHandleGetNumDevices(h);
                    for (uint32_t j = 0; j < all && pid; ++j)
                    {
                        void* other = KemDeviceManagerHandleGetDevice(h, j);
                        if (other && !m->kind->isVirtual(other) && strcmp(m->kind->id(other), pid) == 0)
                            physical = m->kind->name(other);
                    }
                }
                Copy(fresh.physical[i], APP_DEVICE_NAME_SIZE, physical);
            }
        }
        KemMutexUnlock(&m->deviceLock);
    }
    // Taken only after the manager's deviceLock has been released, so this method never holds both
    // locks and adds no order between them.
    KemMutexLock(&d->cacheLock);
    d->cache[kind] = fresh;
    KemMutexUnlock(&d->cacheLock);
}

void AppLogicDevicesCopyCache(AppLogic* logic, uint32_t kind, AppLogicDeviceCache* out)
{
    // Cleared before any check, so an unknown kind or a logic without devices leaves the caller
    // with an empty list and not with old contents. out itself must not be null.
    memset(out, 0, sizeof(*out));
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
        return;
    KemMutexLock(&d->cacheLock);
    *out = d->cache[kind];
    KemMutexUnlock(&d->cacheLock);
}

// ---- resolving the selection ----

uint32_t GetSDKDeviceIndexByDeviceNameAndId(AppLogic* logic, uint32_t kind, const char* name, const char* id)
{
    // Returns a manager index, not a position in an SdkDeviceList. DeviceSelectionIsSameDevice
    // decides what counts as the same device, the first match wins, and devices from
    // APP_DEVICE_MAX onwards are not considered. A null id is compared as an empty one.
    if (kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
    {
        KEM_LOG_ERROR(APP_CAT, "Invalid device type %d for device %s", (int)kind, name ? name : "");
        return APP_DEVICE_NONE;
    }
    KemDeviceManagerHandle* h = AppLogicDevicesManager(logic ? logic->devices : nullptr, kind);
    if (!h || !h->manager || !name)
        return APP_DEVICE_NONE;
    KemDeviceManagerInternal* m = h->manager;
    uint32_t found = APP_DEVICE_NONE;
    KemMutexLock(&m->deviceLock);
    uint32_t n = KemDeviceManagerHandleGetNumDevices(h);
    for (uint32_t i = 0; i < n && i < APP_DEVICE_MAX && found == APP_DEVICE_NONE; ++i)
    {
        void* device = KemDeviceManagerHandleGetDevice(h, i);
        if (device && DeviceSelectionIsSameDevice(kind, name, id ? id : "", m->kind->name(device), m->kind->id(device)))
            found = i;
    }
    KemMutexUnlock(&m->deviceLock);
    return found;
}

// index is a manager index. On failure out is empty if it has room for a terminator, and the false
// result past the last device is what ends the scan in LogicSelectDeviceInSDKDeviceManager.
bool GetSDKDeviceNameAtIndex(AppLogic* logic, uint32_t kind, uint32_t index, char* out, uint32_t size)
{
    if (size)
        out[0] = '\0';
    if (kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
    {
        KEM_LOG_ERROR(APP_CAT, "Invalid device type %d", (int)kind);
        return false;
    }
    KemDeviceManagerHandle* h = AppLogicDevicesManager(logic ? logic->devices : nullptr, kind);
    if (!h || !h->manager)
        return false;
    KemDeviceManagerInternal* m = h->manager;
    bool ok = false;
    KemMutexLock(&m->deviceLock);
    uint32_t n = KemDeviceManagerHandleGetNumDevices(h);
    if (index < n && index < APP_DEVICE_MAX)
    {
        void* device = KemDeviceManagerHandleGetDevice(h, index);
        if (device)
        {
            Copy(out, size, m->kind->name(device));
            ok = true;
        }
    }
    KemMutexUnlock(&m->deviceLock);
    return ok;
}

// The position in list of the service's selected device (same name and id ignoring case).
static uint32_t LogicFindSelectedDeviceInList(AppLogic* logic, uint32_t kind, const SdkDeviceList* list)
{
    // Name and id must both match, so two devices of the same model with one name are told apart
    // by their ids. Without a stored selection or a match the answer is APP_DEVICE_NONE.
    DetailHolder sel(logic->devices->allocator);
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(kind, &sel.d, nullptr))
        return APP_DEVICE_NONE;
    for (uint32_t i = 0; i < list->count; ++i)
        if (KemCStrCompareNoCase(list->devices[i].name, sel.Name()) == 0 &&
            KemCStrCompareNoCase(list->devices[i].id, sel.Id()) == 0)
            return i;
    return APP_DEVICE_NONE;
}

// Fills list from the manager and tells whether the device selection accepts it as the list it
// already has. On true the selection has also been given the new order if that had changed; on
// false nothing was stored, and the caller decides how to replace the list.
bool LogicAuditDeviceList(AppLogic* logic, uint32_t kind, SdkDeviceList* list)
{
    list->kind = kind;
    GetDevicesFromManager(logic, list, sizeof(*list));
    if (!DeviceSelectionManagerIsSameDeviceList(list))
        return false;
    if (DeviceSelectionManagerExactSameToSdkDeviceList(list))
        return true;
    KEM_LOG_INFO(APP_CAT, "SDK device list index is different w.r.t device selection manager for %s",
                 AppLogicDeviceKindName(kind));
    // The old index belongs to the old order, so the selected device is looked up again before the
    // list is stored. If the headset was at position 2 and is now at 0, the list goes in with 0.
    list->selectedIndex = (int32_t)LogicFindSelectedDeviceInList(logic, kind, list);
    if (!DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, list, true, false, false, false, true,
                                                AppLogicDevicesManager(logic->devices, kind)))
        KEM_LOG_ERROR(APP_CAT, "Failed to update %s list to device selection manager", AppLogicDeviceKindName(kind));
    return true;
}

// Brings the device selection up to date with the manager and returns the manager index of the
// selected device, or APP_DEVICE_NONE. Nothing is applied to the media here; SelectCamera,
// SelectMic and SelectSpeaker do that. logic->devices must exist, as those callers check.
uint32_t LogicSelectDevice(AppLogic* logic, uint32_t kind)
{
    SdkDeviceList list{};
    if (!LogicAuditDeviceList(logic, kind, &list))
    {
        KEM_LOG_WARNING(APP_CAT, "SDK device list is different w.r.t device selection manager for %s",
                        AppLogicDeviceKindName(kind));
        // Only the copy loses its selected index. Storing a changed list may move the selection to
        // another device, which is why the selected details are read afterwards and not taken from
        // list.
        SdkDeviceList fresh = list;
        fresh.selectedIndex = APP_DEVICE_NONE;
        if (!DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &fresh, false, false, false, false, false,
                                                    AppLogicDevicesManager(logic->devices, kind)))
            KEM_LOG_ERROR(APP_CAT, "Failed to update %s list to device selection manager",
                          AppLogicDeviceKindName(kind));
    }
    DetailHolder sel(logic->devices->allocator);
    uint32_t index = APP_DEVICE_NONE;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(kind, &sel.d, &index))
    {
        KEM_LOG_INFO(APP_CAT, "Failed to get selected device for %s.", AppLogicDeviceKindName(kind));
        return APP_DEVICE_NONE;
    }
    // The selection points past the entries just read, for example index 5 with three devices. A
    // name still allows a search in the manager, while an empty name means there is nothing to
    // search for.
    if (index >= list.count)
    {
        if (!sel.Name()[0])
        {
            KEM_LOG_INFO(APP_CAT, "Selected device for %s at index %u is not currect device selection",
                         AppLogicDeviceKindName(kind), index);
            return APP_DEVICE_NONE;
        }
        const uint32_t c = GetSDKDeviceIndexByDeviceNameAndId(logic, kind, sel.Name(), sel.Id());
        KEM_LOG_INFO(APP_CAT, "Device %s at index %d (%s) is selected", sel.Name(), (int)c,
                     AppLogicDeviceKindName(kind));
        return c;
    }
    const uint32_t c = GetSDKDeviceIndexByDeviceNameAndId(logic, kind, sel.Name(), sel.Id());
    if (c == index)
    {
        KEM_LOG_INFO(APP_CAT, "Device %s at index %d (%s) is selected", sel.Name(), (int)c,
                     AppLogicDeviceKindName(kind));
        return c;
    }
    char atIndex[APP_DEVICE_NAME_SIZE];
    // The search and the stored index disagree. If the device at the stored index has the same
    // name, the stored index wins: with twins at 1 and 3 and 3 stored, a search that stops at 1
    // does not move the user's choice. Otherwise the search result c is returned, which may be
    // APP_DEVICE_NONE.
    if (GetSDKDeviceNameAtIndex(logic, kind, index, atIndex, sizeof(atIndex)) && atIndex[0] &&
        DeviceSelectionDBIsSameDeviceName(kind, atIndex, sel.Name()))
    {
        KEM_LOG_INFO(APP_CAT, "Device %s at index %d and %d are same (%s). So seelcting device at index %d",
                     sel.Name(), (int)index, (int)c, AppLogicDeviceKindName(kind), (int)index);
        return index;
    }
    return c;
}

// The manager's device at index (valid until the manager reports it removed).
static void* DeviceAt(AppLogicDevices* d, uint32_t kind, uint32_t index)
{
    // The lock is released before returning, so a caller that goes on to use the device has to
    // hold a ManagerListHold around both this call and the use.
    KemDeviceManagerHandle* h = AppLogicDevicesManager(d, kind);
    if (!h || !h->manager || index >= APP_DEVICE_MAX)
        return nullptr;
    KemMutexLock(&h->manager->deviceLock);
    void* device = index < KemDeviceManagerHandleGetNumDevices(h) ? KemDeviceManagerHandleGetDevice(h, index) : nullptr;
    KemMutexUnlock(&h->manager->deviceLock);
    return device;
}

// Compares addresses only and never reads through device, so it can be asked about a device that
// the manager has already dropped.
static bool InManagerList(AppLogicDevices* d, uint32_t kind, void* device)
{
    KemDeviceManagerHandle* h = AppLogicDevicesManager(d, kind);
    if (!h || !h->manager || !device)
        return false;
    bool found = false;
    KemMutexLock(&h->manager->deviceLock);
    uint32_t n = KemDeviceManagerHandleGetNumDevices(h);
    for (uint32_t i = 0; i < n && !found; ++i)
        found = KemDeviceManagerHandleGetDevice(h, i) == device;
    KemMutexUnlock(&h->manager->deviceLock);
    return found;
}

// Holds the kind's manager list while a device taken from it is used, so that a detector
// thread cannot destroy it meanwhile (the manager's lock is recursive; the device selection
// is never asked while it is held).
class ManagerListHold
{
public:
    // Without a running manager there is no lock to take, and the hold does nothing. Code inside
    // the hold, such as DeviceAt and InManagerList, locks the same mutex again and so depends on
    // it being recursive.
    ManagerListHold(AppLogicDevices* d, uint32_t kind)
    {
        KemDeviceManagerHandle* h = AppLogicDevicesManager(d, kind);
        lock_ = h && h->manager ? &h->manager->deviceLock : nullptr;
        if (lock_)
            KemMutexLock(lock_);
    }
    ~ManagerListHold()
    {
        if (lock_)
            KemMutexUnlock(lock_);
    }

private:
    KemMutex* lock_;
};

// Copies the callback table so that the callbacks run without mediaLock. Clearing the table
// therefore does not wait for a call already under way, and the context has to outlive it. A true
// result says only that a table is installed; a single callback in it may still be null.
static bool MediaSnapshot(AppLogicDevices* d, AppLogicMediaDevices* media)
{
    KemMutexLock(&d->mediaLock);
    const bool present = d->mediaPresent;
    *media = d->media;
    KemMutexUnlock(&d->mediaLock);
    return present;
}

// Unlike the users of MediaSnapshot, this runs the callback with mediaLock held, so another thread
// cannot clear the table during the call. The result may have left the manager's list already;
// InManagerList settles that.
void* AppLogicDevicesCurrent(AppLogic* logic, uint32_t kind)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return nullptr;
    KemMutexLock(&d->mediaLock);
    void* current = d->mediaPresent && d->media.current ? d->media.current(d->media.context, kind) : nullptr;
    KemMutexUnlock(&d->mediaLock);
    return current;
}

bool AppLogicDevicesSetSpeakerVolume(AppLogic* logic, uint32_t percent)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    AppLogicMediaDevices media;
    // The order of the tests matters: MediaSnapshot needs d and is what fills media, so the
    // callback can be tested only after it. With no media installed the request is reported as not
    // done.
    if (!d || !MediaSnapshot(d, &media) || !media.setSpeakerVolume)
        return false;
    media.setSpeakerVolume(media.context, percent);
    return true;
}

bool AppLogicDevicesGetSpeakerVolume(AppLogic* logic, uint32_t* percent)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    AppLogicMediaDevices media;
    // On false the caller's value is left untouched, because percent is written only after a
    // callback has been found.
    if (!d || !percent || !MediaSnapshot(d, &media) || !media.speakerVolume)
        return false;
    *percent = media.speakerVolume(media.context);
    return true;
}

static uint32_t LogicSelectDeviceInSDKDeviceManager(AppLogic* logic, uint32_t kind)
{
    // Resolves by name alone and again from scratch, since the stored index counts the selection's
    // list. Example: the manager has "ZivraCamera" at 0 and the real camera at 1, while the list
    // has only the real one, at 0. The name at manager index 0 does not match, and the scan
    // returns 1.
    DetailHolder sel(logic->devices->allocator);
    uint32_t index = APP_DEVICE_NONE;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(kind, &sel.d, &index))
    {
        KEM_LOG_INFO(APP_CAT, "Failed to get selected device for %s.", AppLogicDeviceKindName(kind));
        return APP_DEVICE_NONE;
    }
    char name[APP_DEVICE_NAME_SIZE];
    if (GetSDKDeviceNameAtIndex(logic, kind, index, name, sizeof(name)) &&
        DeviceSelectionDBIsSameDeviceName(kind, name, sel.Name()))
        return index;
    for (uint32_t i = 0; i < APP_DEVICE_MAX; ++i)
    {
        // The first index that yields no name ends the scan, which is how the end of the manager's
        // list is noticed.
        if (!GetSDKDeviceNameAtIndex(logic, kind, i, name, sizeof(name)))
            break;
        if (DeviceSelectionDBIsSameDeviceName(kind, name, sel.Name()))
            return i;
    }
    return APP_DEVICE_NONE;
}

// Lists the configuration values that are used as they are; ConfigureCameraHeld replaces others
// with 1. For example, 4 and 22 pass, while 5 and 21 do not.
static bool AcceptedPreference(uint32_t p)
{
    return p <= 4 || (p >= 10 && p <= 12) || p == 20 || p == 22 || (p >= 50 && p <= 54);
}

// Picks the camera, works out its formats and hands both to the media, all on one thread and with
// the camera list held until it returns. The result is the manager index, or APP_DEVICE_NONE after
// the media has been told to drop its camera.
static uint32_t ConfigureCameraHeld(AppLogic* logic, bool restart)
{
    AppLogicDevices* d = logic->devices;
    AppLogicMediaDevices media;
    MediaSnapshot(d, &media);
    const uint32_t index = LogicSelectDeviceInSDKDeviceManager(logic, APP_DEVICE_CAMERA);
    // Taken only after the index has been resolved, since resolving asks the device selection,
    // whose locks must come before this one. From here to the return the camera cannot be
    // destroyed.
    ManagerListHold hold(d, APP_DEVICE_CAMERA);
    KemVideoCapturer* camera = index == APP_DEVICE_NONE ? nullptr
                                                        : (KemVideoCapturer*)DeviceAt(d, APP_DEVICE_CAMERA, index);
    if (!camera)
    {
        if (media.setCamera)
            media.setCamera(media.context, nullptr, nullptr, false);
        KEM_LOG_INFO(APP_CAT, "No camera selected as a valid device is not found in SDK device manager");
        d->selected[APP_DEVICE_CAMERA] = false;
        return APP_DEVICE_NONE;
    }
    uint32_t preference = d->configuration ? AppConfigurationGetVideoPreferences(d->configuration) : 1;
    if (!AcceptedPreference(preference))
    {
        KEM_LOG_INFO(APP_CAT, "Changing unknown user video preferece (%d) to %s", (int)preference,
                     AppLogicVideoPreferenceName(1));
        preference = 1;
    }
    d->videoPreference = preference;
    // The vector belongs to this method and is destructed right after the callback, so setCamera
    // has to copy the formats it wants to keep.
    KemVector_KemVideoCapturerFormat formats;
    KemVector_KemVideoCapturerFormatConstructDefault(&formats, logic->devices->allocator);
    BuildCameraCapabilities(camera, logic, &formats);
    if (media.setCamera)
        media.setCamera(media.context, camera, &formats, restart);
    KEM_LOG_INFO(APP_CAT, "Selected camera: %s", KemStringGetCStr(KemVideoCapturerGetName(camera)));
    KemVector_KemVideoCapturerFormatDestruct(&formats);
    d->selected[APP_DEVICE_CAMERA] = true;
    return index;
}

uint32_t SelectAndConfigureCameraWithOptimumCapabilities(AppLogic* logic, bool restart)
{
    // The work is split so that the hold inside ConfigureCameraHeld has ended when this returns;
    // moving the call below into that method would run it under the camera list's lock.
    const uint32_t index = ConfigureCameraHeld(logic, restart);
    // The capture and the self-view start once the camera list is no longer held.
    if (index != APP_DEVICE_NONE)
        AppLogicMediaCameraSelected(logic, restart);
    return index;
}

uint32_t SelectCamera(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return APP_DEVICE_NONE;
    // Beyond this point the index only tells whether there is a camera at all; the configuring
    // step resolves the device anew. When no media is installed the index is returned without
    // applying anything, and the selected flag keeps its value.
    const uint32_t index = LogicSelectDevice(logic, APP_DEVICE_CAMERA);
    AppLogicMediaDevices media;
    if (!MediaSnapshot(d, &media))
        return index;
    if (index == APP_DEVICE_NONE)
    {
        if (media.setCamera)
            media.setCamera(media.context, nullptr, nullptr, false);
        KEM_LOG_INFO(APP_CAT, "No camera selected.");
        d->selected[APP_DEVICE_CAMERA] = false;
        return index;
    }
    return SelectAndConfigureCameraWithOptimumCapabilities(logic, false);
}

void LogicReconfigureAndRestartCamera(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    // Outside a call there is no running camera to restart, so states other than joining and
    // joined are ignored.
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    if (state != APP_STATE_JOINING && state != APP_STATE_JOINED)
        return;
    bool expected = false;
    // Lets one restart run at a time: a second caller returns at once and does not queue. The flag
    // is cleared only at the end, so an early return added after this point has to clear it too,
    // or later restarts would all be dropped.
    if (!d->cameraRestartRunning.compare_exchange_strong(expected, true))
        return;
    AppLogicMediaDevices media;
    // The camera is taken away first, so that the following selection sets it up again from
    // nothing even when it is the same device.
    if (MediaSnapshot(d, &media) && media.setCamera)
        media.setCamera(media.context, nullptr, nullptr, false);
    SelectAndConfigureCameraWithOptimumCapabilities(logic, true);
    d->cameraRestartRunning = false;
}

static uint32_t SelectMicHeld(AppLogic* logic, uint32_t index, const AppLogicMediaDevices& media, bool* retained);

uint32_t SelectMic(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return APP_DEVICE_NONE;
    const uint32_t index = LogicSelectDevice(logic, APP_DEVICE_MICROPHONE);
    AppLogicMediaDevices media;
    if (!MediaSnapshot(d, &media))
        return index;
    // Set by SelectMicHeld when the chosen microphone is the one already in use. The steps that
    // depend on it come after that method has returned and so run without the microphone list
    // held.
    bool retained = false;
    const uint32_t chosen = SelectMicHeld(logic, index, media, &retained);
    const bool joined = logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
    // A retained microphone only gets the audio processing applied again. A new one is started,
    // provided the call is joined and neither the user nor the server has muted it; when muted, it
    // is selected but capture stays off.
    if (retained && joined)
        LogicApplyAudioProcessing(logic);
    else if (chosen != APP_DEVICE_NONE && joined && !d->microphoneMutedByUser.load() &&
             !d->microphoneMutedByServer.load())
        StartAudioCapt(logic);
    return chosen;
}

static uint32_t SelectMicHeld(AppLogic* logic, uint32_t index, const AppLogicMediaDevices& media, bool* retained)
{
    AppLogicDevices* d = logic->devices;
    // Covers the lookup, the comparison with the current device and the switch, so the chosen
    // microphone cannot disappear between these steps. The index was resolved by the caller,
    // before this lock.
    ManagerListHold hold(d, APP_DEVICE_MICROPHONE);
    KemAudioCapturer* device =
        index == APP_DEVICE_NONE ? nullptr : (KemAudioCapturer*)DeviceAt(d, APP_DEVICE_MICROPHONE, index);
    if (!device)
    {
        if (media.setMicrophone)
            media.setMicrophone(media.context, nullptr, false);
        KEM_LOG_INFO(APP_CAT, "No microphone device selected");
        d->selected[APP_DEVICE_MICROPHONE] = false;
        return APP_DEVICE_NONE;
    }
    KemAudioCapturer* current = (KemAudioCapturer*)AppLogicDevicesCurrent(logic, APP_DEVICE_MICROPHONE);
    const char* newName = KemStringGetCStr(KemAudioCapturerGetName(device));
    if (device == current)
    {
        KEM_LOG_INFO(APP_CAT, "Selected microphone remain: %s", newName);
        *retained = true;
        d->selected[APP_DEVICE_MICROPHONE] = true;
        return index;
    }
    // Tells a current microphone that was unplugged from one merely being replaced. A gone device
    // is not asked for its name and gets no volume restored, and the media callbacks are told
    // through the flag.
    const bool gone = current && !InManagerList(d, APP_DEVICE_MICROPHONE, current);
    if (current)
        AppLogicMediaStopMutedMicrophone(logic, gone);
    // Restoring comes before setMicrophone switches the device and saving comes after it. Both
    // calls take only logic and not a device, so moving either across the switch could pair a
    // volume with the wrong microphone.
    if (current && !gone)
        LogicRestoreMicMasterVolume(logic);
    if (current && !gone)
        KEM_LOG_INFO(APP_CAT, "Changed microphone from: %s to: %s",
                     KemStringGetCStr(KemAudioCapturerGetName(current)), newName);
    else
        KEM_LOG_INFO(APP_CAT, "Selected microphone is: %s", newName);
    if (media.setMicrophone)
        media.setMicrophone(media.context, device, gone);
    LogicSaveMicMasterVolume(logic);
    d->selected[APP_DEVICE_MICROPHONE] = true;
    return index;
}

static uint32_t SelectSpeakerHeld(AppLogic* logic, uint32_t index, const AppLogicMediaDevices& media);

uint32_t SelectSpeaker(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return APP_DEVICE_NONE;
    const uint32_t index = LogicSelectDevice(logic, APP_DEVICE_SPEAKER);
    AppLogicMediaDevices media;
    if (!MediaSnapshot(d, &media))
        return index;
    const uint32_t chosen = SelectSpeakerHeld(logic, index, media);
    // Applied for a retained speaker as well as a new one, but only in a joined call and after the
    // speaker list has been released.
    if (chosen != APP_DEVICE_NONE && logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED)
        LogicApplyAudioProcessing(logic);
    return chosen;
}

static uint32_t SelectSpeakerHeld(AppLogic* logic, uint32_t index, const AppLogicMediaDevices& media)
{
    AppLogicDevices* d = logic->devices;
    ManagerListHold hold(d, APP_DEVICE_SPEAKER);
    KemAudioPlaybackDevice* device =
        index == APP_DEVICE_NONE ? nullptr : (KemAudioPlaybackDevice*)DeviceAt(d, APP_DEVICE_SPEAKER, index);
    if (!device)
    {
        if (media.setSpeaker)
            media.setSpeaker(media.context, nullptr, false);
        KEM_LOG_INFO(APP_CAT, "No speaker device selected");
        d->selected[APP_DEVICE_SPEAKER] = false;
        return APP_DEVICE_NONE;
    }
    KemAudioPlaybackDevice* current = (KemAudioPlaybackDevice*)AppLogicDevicesCurrent(logic, APP_DEVICE_SPEAKER);
    const char* name = KemStringGetCStr(KemAudioPlaybackDeviceGetName(device));
    // The same device is left running: it is not handed over again, and its mute and volume are
    // not touched.
    if (device == current)
    {
        KEM_LOG_INFO(APP_CAT, "Selected speaker is retained: %s", name);
        d->selected[APP_DEVICE_SPEAKER] = true;
        return index;
    }
    bool gone = false;
    if (current && !InManagerList(d, APP_DEVICE_SPEAKER, current))
    {
        KEM_LOG_WARNING(APP_CAT, "Speaker %s is missing in SDK list",
                        KemStringGetCStr(KemAudioPlaybackDeviceGetName(current)));
        gone = true;
    }
    if (media.setSpeaker)
    {
        // Held over both attempts, so other code that takes speakerControlLock cannot come between
        // a failed start and its repetition.
        KemMutexLock(&logic->speakerControlLock);
        if (media.setSpeaker(media.context, device, gone))
            KEM_LOG_INFO(APP_CAT, "Selected speaker and is started: %s", name);
        else
        {
            KEM_LOG_INFO(APP_CAT, "Failed to start selected speaker: %s", name);
            // One more try with the same device. It passes false whatever gone was, the first call
            // having already been told about the old device. If this fails too, the speaker still
            // counts as selected and its index is returned.
            if (media.setSpeaker(media.context, device, false))
                KEM_LOG_INFO(APP_CAT, "Selected speaker and is started on 2nd attempt: %s", name);
            else
                KEM_LOG_ERROR(APP_CAT, "Failed to start selected speaker again: %s", name);
        }
        KemMutexUnlock(&logic->speakerControlLock);
    }
    // The mute and the volume stay the user's across a change of speaker.
    d->speakerMuted.load() ? KemAudioPlaybackDeviceMute(device) : KemAudioPlaybackDeviceUnmute(device);
    // Comes after setSpeaker, since it is given only logic and no device.
    ApplySpeakerVolumeToDevice(logic);
    d->selected[APP_DEVICE_SPEAKER] = true;
    return index;
}

// ---- the user's selection ----

static bool InCall(AppLogic* logic)
{
    // Counts each state but idle, so a call that is still joining is included. This is wider than
    // the joined test that SelectMic and SelectSpeaker use before touching the audio.
    return logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
}

uint32_t SetVideoCaptureDevice(AppLogic* logic, int32_t index)
{
    // A negative index stands for no camera. A refusal by the device selection is only logged, and
    // SelectCamera still runs, applying whatever is selected at that moment; callers check the
    // selection afterwards to see whether the change took.
    if (!DeviceSelectionManagerSetSelectedDevice(APP_DEVICE_CAMERA, index < 0 ? APP_DEVICE_NONE : (uint32_t)index,
                                                 InCall(logic)))
        KEM_LOG_INFO(APP_CAT, "Failed to update current device selection for camera.");
    return SelectCamera(logic);
}

// Stores the choice and then applies it, like the camera and speaker versions. With notInDatabase
// the last argument is false even during a call, whereas otherwise it follows the call state.
uint32_t SetAudioCaptureDevice(AppLogic* logic, int32_t index, bool notInDatabase)
{
    if (!DeviceSelectionManagerSetSelectedDevice(APP_DEVICE_MICROPHONE,
                                                 index < 0 ? APP_DEVICE_NONE : (uint32_t)index,
                                                 !notInDatabase && InCall(logic)))
        KEM_LOG_INFO(APP_CAT, "Failed to update current device selection for microphone.");
    return SelectMic(logic);
}

// The result is the manager index that SelectSpeaker settled on, which need not equal the index
// passed in.
uint32_t SetAudioPlaybackDevice(AppLogic* logic, int32_t index)
{
    if (!DeviceSelectionManagerSetSelectedDevice(APP_DEVICE_SPEAKER, index < 0 ? APP_DEVICE_NONE : (uint32_t)index,
                                                 InCall(logic)))
        KEM_LOG_INFO(APP_CAT, "Failed to update current device selection for speaker.");
    return SelectSpeaker(logic);
}

// Checks a choice by list position, applies it and reads it back. Returns 0 on success, refusedBit
// when nothing was tried and failedBit when the selection did not end up as asked, so a caller can
// combine the results of several kinds.
uint32_t AppLogicDevicesSelectByIndex(AppLogic* logic, uint32_t kind, int32_t index, uint32_t refusedBit,
                                      uint32_t failedBit)
{
    if (!logic || !logic->devices || kind < APP_DEVICE_SPEAKER || kind > APP_DEVICE_CAMERA)
        return refusedBit;
    // Both -1 and APP_DEVICE_NONE mean that no device is wanted and pass without a range check.
    // Other values must lie in the selection's list: with three devices 0 to 2 are accepted, while
    // 3 and -5 are refused.
    const bool none = index == -1 || index == (int32_t)APP_DEVICE_NONE;
    if (!none && (index < 0 || (uint32_t)index >= DeviceSelectionManagerGetNumDevices(kind)))
    {
        KEM_LOG_WARNING(APP_CAT, "Refused %s index %d: the list holds %u", AppLogicDeviceKindName(kind), (int)index,
                        DeviceSelectionManagerGetNumDevices(kind));
        return refusedBit;
    }
    const int32_t asked = none ? -1 : index;
    if (kind == APP_DEVICE_CAMERA)
        SetVideoCaptureDevice(logic, asked);
    else if (kind == APP_DEVICE_MICROPHONE)
        SetAudioCaptureDevice(logic, asked, false);
    else
        SetAudioPlaybackDevice(logic, asked);
    // Asks the device selection instead of using the setters' results, because those are manager
    // indexes while index is a position in the selection's list.
    const int32_t now = DeviceSelectionManagerGetSelectedDeviceIndex(kind);
    const bool took = none ? (now < 0 || now >= (int32_t)APP_DEVICE_NONE) : now == index;
    return took ? 0 : failedBit;
}

// ---- start-up ----

static bool LogicIsCurrentSelectedDeviceInDeviceList(AppLogic* logic, SdkDeviceList* list, uint32_t kind)
{
    // Looks for the configured device name in list and, on a match, sets selectedIndex to its
    // position. Without a match the field is not written, so callers set it to APP_DEVICE_NONE
    // beforehand.
    KemString name;
    if (!KemStringConstructDefault(&name, logic->devices->allocator))
        return false;
    bool found = false;
    // An empty configured name counts as no selection, so it cannot match an entry whose own name
    // is empty.
    if (ZivraClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(logic->devices->allocator, kind, &name) &&
        KemStringGetCStr(&name)[0])
        for (uint32_t i = 0; i < list->count && !found; ++i)
            if (DeviceSelectionDBIsSameDeviceName(kind, list->devices[i].name, KemStringGetCStr(&name)))
            {
                list->selectedIndex = (int32_t)i;
                found = true;
            }
    KemStringDestruct(&name);
    return found;
}

static std::string SelectedName(uint32_t kind)
{
    KemString name;
    if (!KemStringConstructDefault(&name, KemAllocatorGetDefault()))
        return std::string();
    // The text is copied into a std::string before the KemString is destructed. An empty result
    // stands both for no selection and for a failure.
    std::string out = DeviceSelectionManagerGetSelectedDeviceName(kind, &name) ? KemStringGetCStr(&name) : "";
    KemStringDestruct(&name);
    return out;
}

// Matches the device selection with the managers for the three kinds, then updates the echo
// cancellation setting if an audio device changed, and finally refreshes the local caches.
// logic->devices must be set.
void UpdateDeviceSelectionManager(AppLogic* logic)
{
    AppLogicDevices* d = logic->devices;
    bool echoUpdate = false;
    const uint32_t kinds[] = {APP_DEVICE_CAMERA, APP_DEVICE_MICROPHONE, APP_DEVICE_SPEAKER};
    for (uint32_t kind : kinds)
    {
        SdkDeviceList list{};
        list.kind = kind;
        list.selectedIndex = APP_DEVICE_NONE;
        KemDeviceManagerHandle* manager = AppLogicDevicesManager(d, kind);
        // Passed before the audit, and null for a manager that did not start, so the selection
        // does not go on with a pointer from an earlier run.
        DeviceSelectionManagerUpdateSDKDeviceManagerPtr(logic->devices->allocator, kind, manager);
        if (!LogicAuditDeviceList(logic, kind, &list))
        {
            list.selectedIndex = APP_DEVICE_NONE;
            // The stored list differs from the real one, so old positions mean nothing. The
            // configured device is searched by name in the new list, and found tells the device
            // selection whether list.selectedIndex holds a real match.
            const bool found = LogicIsCurrentSelectedDeviceInDeviceList(logic, &list, kind);
            if (!DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &list, false, false, found, false, false,
                                                        manager))
                KEM_LOG_ERROR(APP_CAT, "Failed to update %s device list to device selection manager",
                              AppLogicDeviceKindName(kind));
        }
        // Cameras have no part in echo cancellation. For the audio kinds, a selected name that
        // differs from the configured one means that the setting has to be looked at again.
        if (kind != APP_DEVICE_CAMERA)
        {
            KemString configured;
            if (KemStringConstructDefault(&configured, logic->devices->allocator))
            {
                if (ZivraClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(logic->devices->allocator, kind,
                                                                                            &configured) &&
                    SelectedName(kind) != KemStringGetCStr(&configured))
                    echoUpdate = true;
                KemStringDestruct(&configured);
            }
            else
                KEM_LOG_ERROR(APP_CAT, kind == APP_DEVICE_MICROPHONE
                                           ? "KemStringConstructDefault() returned error for oldMic!"
                                           : "KemStringConstructDefault() returned error for oldSpk!");
        }
    }
    if (d->configuration && AppConfigurationGetDeviceSelectionMethod(d->configuration) == DEVICE_SELECTION_MODE_OS_DEFAULT)
    {
        // The names are taken before and after the switch to the system's defaults. If the
        // microphone goes from "A" to "B", the comparison below asks for an echo update, while an
        // unchanged pair adds none.
        const std::string mic = SelectedName(APP_DEVICE_MICROPHONE), spk = SelectedName(APP_DEVICE_SPEAKER);
        if (!DeviceSelectionManagerSelectDefaultAudioDevices(true))
            KEM_LOG_INFO(APP_CAT, "Failed find OS default audio devices during initialization");
        echoUpdate = echoUpdate || mic != SelectedName(APP_DEVICE_MICROPHONE) || spk != SelectedName(APP_DEVICE_SPEAKER);
    }
    // Done once after all kinds, so a change of both microphone and speaker leads to a single
    // update made with the final pair.
    if (echoUpdate)
        LogicUpdateEchoCancellationSetting(logic, false);
    for (uint32_t kind : kinds)
        LogicRefreshLocalDeviceList(logic, kind);
}

// ---- the camera list requests ----

static void ReadCameraState(ZivraClientDevicesWithState* r)
{
    // Writes the count and selection for no cameras first, so a failed query leaves a valid empty
    // answer. Entries beyond the count are not written, so the caller must not read them.
    SdkDeviceList all{};
    all.kind = APP_DEVICE_CAMERA;
    r->count = 0;
    r->selected = -1;
    if (!DeviceSelectionManagerGetAllDeviceDetails(APP_DEVICE_CAMERA, &all))
        return;
    uint32_t n = all.count;
    if (n > APP_DEVICE_MAX)
    {
        KEM_LOG_WARNING(APP_CAT, "Found %d cameras. Will return only %d", (int)n, (int)APP_DEVICE_MAX);
        n = APP_DEVICE_MAX;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        Copy(r->devices[i].name, sizeof(r->devices[i].name), all.devices[i].name);
        r->devices[i].enabled = 1;
    }
    r->count = n;
    const int32_t selected = DeviceSelectionManagerGetSelectedDeviceIndex(APP_DEVICE_CAMERA);
    // Requests use -1 for no camera, so a negative index and values from APP_DEVICE_NONE up are
    // both turned into it. AppLogicRequestSetDevices compares against this form.
    r->selected = selected < 0 || selected >= (int32_t)APP_DEVICE_NONE ? -1 : selected;
}

int AppLogicRequestGetDevices(AppLogic* logic, void* data, uint32_t size)
{
    // A larger buffer is accepted and only its front part is used. The caller has to fill in kind,
    // and anything but the camera kind is turned away.
    if (!data || size < sizeof(ZivraClientDevicesWithState))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    auto* r = static_cast<ZivraClientDevicesWithState*>(data);
    if (!logic || r->kind != APP_DEVICE_CAMERA)
        return 0x400000;
    ReadCameraState(r);
    return 0;
}

int AppLogicRequestSetDevices(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(ZivraClientDevicesWithState))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    auto* request = static_cast<ZivraClientDevicesWithState*>(data);
    if (!logic || !logic->devices || request->kind != APP_DEVICE_CAMERA)
        return 0x400000;
    // The present state is read into a local structure, because the request still holds the
    // caller's list, which is needed below to find the name.
    ZivraClientDevicesWithState current{};
    current.kind = APP_DEVICE_CAMERA;
    ReadCameraState(&current);
    const int32_t asked = request->selected;
    if (asked == current.selected)
    {
        KEM_LOG_INFO(APP_CAT, "Camera selection change request via GUI is invalid");
        return 4;
    }
    if (asked == -1)
    {
        SetVideoCaptureDevice(logic, -1);
        // Success is judged by the selection as it stands afterwards: 0 if no camera is selected
        // any more, 256 if one still is.
        const int32_t now = DeviceSelectionManagerGetSelectedDeviceIndex(APP_DEVICE_CAMERA);
        if (now < 0 || now >= (int32_t)APP_DEVICE_NONE)
        {
            KEM_LOG_INFO(APP_CAT, "Camera selection is removed via GUI");
            return 0;
        }
        KEM_LOG_INFO(APP_CAT, "Camera selection is removed via GUI failed");
        return 256;
    }
    // The entry must be one of the request and of the list as it stands.
    if (asked < 0 || (uint32_t)asked >= request->count || request->count > APP_DEVICE_MAX)
        return 128;
    // The GUI's text may fill its field without a terminator.
    char name[sizeof(request->devices[0].name)];
    memcpy(name, request->devices[asked].name, sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    // The name decides, not the position, since the caller's list may be older than the present
    // one. If entry 2 of the request is "Cam B" and that camera is now at position 0, position 0
    // is selected. A camera that has gone gives 128.
    const uint32_t index = DeviceSelectionManagerGetDeviceIndexByName(APP_DEVICE_CAMERA, name);
    if (index >= APP_DEVICE_NONE)
        return 128;
    // Reached when positions differ but the name leads to the camera in use, for example entry 1
    // of an older list that is now the selected entry 0. It counts as success and the camera is
    // not set up again.
    if ((int32_t)index == current.selected)
    {
        KEM_LOG_INFO(APP_CAT, "Camera %s remain selected after change from GUI", name);
        return 0;
    }
    SetVideoCaptureDevice(logic, (int32_t)index);
    if (DeviceSelectionManagerGetSelectedDeviceIndex(APP_DEVICE_CAMERA) == (int32_t)index)
    {
        KEM_LOG_INFO(APP_CAT, "Camera selection changed via GUI to %s", name);
        return 0;
    }
    KEM_LOG_INFO(APP_CAT, "Camera selection change via GUI failed");
    return 256;
}

// ---- lists stored in the older format ----

// Whether the kind's stored list is in the older format; false (and *old false) for an
// empty list.
static bool IsCurrentDeviceListInOldFormat(AppLogic* logic, uint32_t kind, bool* old)
{
    *old = false;
    AppConfiguration* c = logic->devices->configuration;
    if (!c)
        return false;
    // The getters for the kind are picked once here, so the reading below is the same for cameras,
    // microphones and speakers.
    uint32_t (*count)(AppConfiguration*) = kind == APP_DEVICE_CAMERA       ? &AppConfigurationGetCameraCount
                                           : kind == APP_DEVICE_MICROPHONE ? &AppConfigurationGetMicrophoneCount
                                                                           : &AppConfigurationGetSpeakerCount;
    uint32_t (*at)(AppConfiguration*, uint32_t, char*, uint32_t) =
        kind == APP_DEVICE_CAMERA       ? &AppConfigurationGetCameraAt
        : kind == APP_DEVICE_MICROPHONE ? &AppConfigurationGetMicrophoneAt
                                        : &AppConfigurationGetSpeakerAt;
    // With nothing stored there is no format to judge, so the kind is reported as not old and is
    // left alone.
    if (count(c) == 0)
        return false;
    std::string text(DEVICE_SELECTION_DB_ENTRY_MAX + 1, '\0');
    // Only the first entry is read and stands for the whole list. The getter's result is taken as
    // the text's length, which cuts off the unused rest of the buffer.
    text.resize(at(c, 0, &text[0], (uint32_t)text.size()));
    DetailHolder detail(logic->devices->allocator);
    // The format is recognised by trying: an entry that parses as device details is new, and one
    // that does not is old.
    const bool parsed = DeviceSelectionGetDeviceDetailFromText(text.c_str(), &detail.d);
    KEM_LOG_INFO(APP_CAT, parsed ? "Stored device details for %s is in new format."
                                 : "Stored device details for %s is in old format.",
                 AppLogicDeviceKindName(kind));
    *old = !parsed;
    return true;
}

static bool LogicCorrectDeviceListFromOldFormat(AppLogic* logic, uint32_t kind)
{
    SdkDeviceList list{};
    const bool audited = LogicAuditDeviceList(logic, kind, &list);
    // The audit may have filled in an index, so it is reset before the configured name is
    // searched. Unlike UpdateDeviceSelectionManager, which stores a list only when the audit
    // fails, this stores it in either case.
    list.selectedIndex = APP_DEVICE_NONE;
    const bool found = LogicIsCurrentSelectedDeviceInDeviceList(logic, &list, kind);
    return DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &list, !audited, false, found, false, false,
                                                  AppLogicDevicesManager(logic->devices, kind));
}

// Rewrites the kinds whose stored list is still in the older format and leaves the others alone.
// The caches are refreshed for all three kinds even when nothing was rewritten. Without devices
// the call does nothing.
void AppLogicValidateDeviceList(AppLogic* logic)
{
    if (!logic || !logic->devices)
        return;
    bool switched = false, echo = false;
    const uint32_t kinds[] = {APP_DEVICE_CAMERA, APP_DEVICE_MICROPHONE, APP_DEVICE_SPEAKER};
    for (uint32_t kind : kinds)
    {
        bool old = false;
        if (!IsCurrentDeviceListInOldFormat(logic, kind, &old) || !old)
            continue;
        // The device selection is initialised again with false, where the start passes true, and
        // only once, before the first list that needs correcting. If no list is old, this never
        // happens.
        if (!switched)
        {
            if (!DeviceSelectionManagerInitialize(logic->devices->allocator, false) && kind == APP_DEVICE_SPEAKER)
                KEM_LOG_ERROR(APP_CAT, "Failed when try initialize device selection manager.");
            switched = true;
        }
        if (!LogicCorrectDeviceListFromOldFormat(logic, kind))
            KEM_LOG_ERROR(APP_CAT, "Failed to correct %s device list from old format.", AppLogicDeviceKindName(kind));
        else if (kind != APP_DEVICE_CAMERA)
            echo = true;
    }
    // Set only by a corrected microphone or speaker list, and acted on once after the loop, when
    // both are in their final state.
    if (echo)
        LogicUpdateEchoCancellationSetting(logic, false);
    for (uint32_t kind : kinds)
        LogicRefreshLocalDeviceList(logic, kind);
}
