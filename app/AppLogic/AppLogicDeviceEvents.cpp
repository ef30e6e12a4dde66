// AppLogic device events: the managers' detector-thread callbacks, their handlers on the
// event thread, the removed-device table and the lost-device report threads, the kiosk
// reports and the speaker manager's restart.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "memory/PlatformMemoryPressure.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCall.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Turns what device detector threads see into small fixed-size records, queues them for the event
// thread, and there rebuilds the device list, renews the selection and tells the client. An
// addition is announced at once, while a removal goes to a thread of its own that waits for the
// device to come back before it reports the loss. Media state is touched under mediaLock, and the
// removed-device table and the list of report blocks under removedLock. Posted and handled device
// events are counted, so that a caller can ask whether the queue has caught up. A separate thread
// watches for memory stalls and feeds low memory in as an ordinary in-event.
#define APP_CAT AppLogCategory()

KemDeviceManagerHandle* AppLogicDevicesManager(AppLogicDevices* d, uint32_t kind);
void* AppLogicDevicesCurrent(AppLogic* logic, uint32_t kind);

// One lost-device report: the block the thread owns until internal event 16 frees it.
struct AppLogicReportBlock
{
    AppLogic* logic;
    // The thread object lives inside the block its own entry function reads, so KemThreadDestruct
    // has to come before the delete, as it does on each path that frees a block.
    KemThread thread;
    uint32_t kind;
    // Set when the lost device was the one media was using while the call state was not idle. It
    // decides whether the thread goes on to its second wait and the selection-changed report.
    bool usedForCall;
    bool entered; // a slot of the removed-device table waits for it
    char name[APP_DEVICE_NAME_SIZE];
    AppLogicReportBlock* next; // the devices' list of blocks not yet freed, under removedLock
};

namespace
{

// Suffix for report thread names. It moves on only after a thread has really started, so a failed
// attempt leaves its number to the next one.
std::atomic<uint32_t> g_reportThreadCounter{0};

// Cuts text that does not fit and still ends it with a zero; a null text becomes the empty string.
// The records therefore hold their own copy of a name and do not depend on the device object
// living on.
void Copy(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

// Both conditions count: the client state must be 3 and the devices must have finished
// initialising. The report threads ask again after each sleep and before sending, because a stop
// may come in between.
bool Started(AppLogicDevices* d)
{
    return AppLogicGetClientState() == 3 && d->initialised.load();
}

// Without a configuration the answer is 0. The callers here only compare the result with the kiosk
// mode.
uint32_t SelectionMethod(AppLogicDevices* d)
{
    return d->configuration ? AppConfigurationGetDeviceSelectionMethod(d->configuration) : 0;
}

// Returns a copy, so the KemString can be destructed before the return. An empty result stands
// both for a failed lookup and for a selection without a name, and callers cannot tell the two
// apart.
std::string SelectedName(uint32_t kind)
{
    KemString name;
    if (!KemStringConstructDefault(&name, KemAllocatorGetDefault()))
        return std::string();
    std::string out = DeviceSelectionManagerGetSelectedDeviceName(kind, &name) ? KemStringGetCStr(&name) : "";
    KemStringDestruct(&name);
    return out;
}

void SendKind(AppLogic* logic, uint32_t event, uint32_t kind)
{
    ZivraClientOutEventDevicesChanged r{};
    r.kind = kind;
    AppLogicSendOutEvent(logic, event, &r, sizeof(r));
}

// Posting from another thread: only inside the client's entry gate, so that a stop does not
// take the queue down under the post.
bool GatedPost(AppLogic* logic, uint32_t source, uint32_t event, const void* record, uint32_t size)
{
    // A closed gate and a queue that refuses the event give the same false. Once entered, the gate
    // is left on the single path below, whatever OnEvent returned.
    if (!AppLogicEnter())
        return false;
    const bool posted = OnEvent(source, event, record, size, logic);
    AppLogicLeave();
    return posted;
}

void Post(AppLogic* logic, uint32_t event, const void* record, uint32_t size)
{
    // Counted before the post, not after: the event thread may handle the record before OnEvent
    // even returns, and AppLogicDevicesEventsHandled must not answer true while an event is queued
    // but not yet counted. A refused post takes the count back.
    logic->devices->eventsPosted.fetch_add(1);
    if (GatedPost(logic, EVENT_SOURCE_CALLBACK, event, record, size))
        return;
    logic->devices->eventsPosted.fetch_sub(1);
    KEM_LOG_ERROR(APP_CAT, "OnEvent() returned error!");
    // A refusal outside state 3 is only logged; the user message is kept for a client that is
    // running.
    if (AppLogicGetClientState() == 3)
        AppLogicSendUserMessage(logic, 86, 0);
}

} // namespace

// ---- detector-thread callbacks ----

static void ManagerCallback(KemDeviceManagerHandle* h, uint32_t event, void* device, AppLogic* logic, uint32_t kind)
{
    // Works on the detector's thread, so it does only what cannot wait: hooking up a new camera
    // and detaching a removed device from media. Lists, selection and reports are left to the
    // event thread, which gets a record with the name copied in.
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || !h || !device)
        return;
    // A stopping handle is already detached when it hears of its devices' removal.
    KemDeviceManagerInternal* m = h->manager ? h->manager
                                  : kind == APP_DEVICE_MICROPHONE ? KemAudioCapturerManagerGetInternal()
                                  : kind == APP_DEVICE_SPEAKER    ? KemAudioPlaybackManagerGetInternal()
                                                                  : KemVideoCapturerManagerGetInternal();
    if (!m)
        return;
    const char* label = kind == APP_DEVICE_MICROPHONE ? "Microphone" : kind == APP_DEVICE_SPEAKER ? "Speaker" : "Camera";
    const char* name = m->kind->name(device);
    // Stands before the initialised check on purpose: cameras found during start-up return early
    // below, and would otherwise never have their suspend and unsuspend callbacks registered.
    if (kind == APP_DEVICE_CAMERA && event == KEM_DEVICE_MANAGER_EVENT_ADDED)
    {
        if (!KemVideoCapturerRegisterSuspendedCallback((KemVideoCapturer*)device,
                                                       &OnVideoCapturerManagerCameraSuspended, logic))
            KEM_LOG_ERROR(APP_CAT, "KemVideoCapturerRegisterSuspendedCallback() returned error!");
        if (!KemVideoCapturerRegisterUnsuspendedCallback((KemVideoCapturer*)device,
                                                         &OnVideoCapturerManagerCameraUnsuspended, logic))
            KEM_LOG_ERROR(APP_CAT, "KemVideoCapturerRegisterUnsuspendedCallback() returned error!");
    }
    // Devices found before initialisation ends are logged and not posted, so they do not enter the
    // posted count either.
    if (!d->initialised.load())
    {
        KEM_LOG_INFO(APP_CAT, "%s found: %s", label, name);
        return;
    }
    // For microphones and speakers a move means that the system default now points elsewhere. It
    // travels as its own event with the target's id instead of as an addition or removal.
    if (event == KEM_DEVICE_MANAGER_EVENT_MOVED && kind != APP_DEVICE_CAMERA)
    {
        KEM_LOG_INFO(APP_CAT, kind == APP_DEVICE_MICROPHONE ? "OS default microphone changed"
                                                            : "OS default speaker changed");
        // The virtual device now stands for the device whose id it names.
        const char* target = m->kind->physicalId(device);
        if (!ZivraClientReportOSDefaultDeviceChange(logic, target, kind))
            KEM_LOG_ERROR(APP_CAT,
                          "OnEvent() returned error for APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED!");
        return;
    }
    // Past this check the event is either added or removed, which lets the handlers treat
    // everything that is not an addition as a removal.
    if (event != KEM_DEVICE_MANAGER_EVENT_ADDED && event != KEM_DEVICE_MANAGER_EVENT_REMOVED)
    {
        KEM_LOG_ERROR(APP_CAT, kind == APP_DEVICE_SPEAKER ? "SDK speaker callback with invalid event %d"
                                                          : "SDK microphone callback with invalid event %d",
                      (int)event);
        return;
    }
    KEM_LOG_INFO(APP_CAT, "%s %s: %s", label, event == KEM_DEVICE_MANAGER_EVENT_ADDED ? "added" : "removed", name);
    AppCallbackDeviceManagerEvent record{};
    record.manager = h;
    record.event = event;
    record.device = device;
    Copy(record.name, sizeof(record.name), name);
    if (event == KEM_DEVICE_MANAGER_EVENT_REMOVED)
    {
        // A vanished device in use is detached at once, before its object goes.
        KemMutexLock(&d->mediaLock);
        // The lock is held from the comparison to the detaching, so the media side cannot go away
        // or change its device between the two. The comparison is by object address, so another
        // device with the same name is left alone.
        if (d->mediaPresent && d->media.current && d->media.current(d->media.context, kind) == device)
        {
            if (kind == APP_DEVICE_MICROPHONE && d->media.setMicrophone)
                d->media.setMicrophone(d->media.context, nullptr, true);
            else if (kind == APP_DEVICE_SPEAKER && d->media.setSpeaker)
                d->media.setSpeaker(d->media.context, nullptr, true);
            else if (kind == APP_DEVICE_CAMERA && d->media.setCamera)
                d->media.setCamera(d->media.context, nullptr, nullptr, false);
            // Stays 0 from the initialiser unless the removed device was the current one and the
            // call state was not idle. The value is captured here because, by the time the event
            // thread sees the record, the device is already detached and the call may have ended.
            record.usedForCall = logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
        }
        KemMutexUnlock(&d->mediaLock);
    }
    const uint32_t number = kind == APP_DEVICE_MICROPHONE ? APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER
                            : kind == APP_DEVICE_SPEAKER  ? APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER
                                                          : APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER;
    Post(logic, number, &record, sizeof(record));
}

void OnAudioCapturerManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data)
{
    ManagerCallback(manager, event, device, static_cast<AppLogic*>(data), APP_DEVICE_MICROPHONE);
}

void OnAudioPlaybackManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data)
{
    ManagerCallback(manager, event, device, static_cast<AppLogic*>(data), APP_DEVICE_SPEAKER);
}

void OnVideoCapturerManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data)
{
    ManagerCallback(manager, event, device, static_cast<AppLogic*>(data), APP_DEVICE_CAMERA);
}

// Shared body for both camera callbacks, with state 0 for suspended and 1 for unsuspended. A
// suspended camera in use is detached from media just as a removed one is; an unsuspended one is
// only posted, and the event thread runs the selection again.
static void CameraStateCallback(KemVideoCapturer* camera, void* data, uint32_t state)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || !camera)
        return;
    const char* name = KemStringGetCStr(KemVideoCapturerGetName(camera));
    if (!d->initialised.load())
    {
        KEM_LOG_INFO(APP_CAT, state ? "Camera unsuspended callback before initialization is completed: %s"
                                    : "Camera suspended callback before initialization is completed: %s",
                     name);
        return;
    }
    KEM_LOG_INFO(APP_CAT, state ? "Camera %s: Unsuspended" : "Camera %s: Suspended", name);
    AppCallbackCameraState record{};
    record.state = state;
    record.camera = camera;
    Copy(record.name, sizeof(record.name), name);
    if (state == 0)
    {
        KemMutexLock(&d->mediaLock);
        if (d->mediaPresent && d->media.current && d->media.current(d->media.context, APP_DEVICE_CAMERA) == camera)
        {
            if (d->media.setCamera)
                d->media.setCamera(d->media.context, nullptr, nullptr, false);
            record.usedForCall = logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
        }
        KemMutexUnlock(&d->mediaLock);
    }
    Post(logic, APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE, &record, sizeof(record));
}

void OnVideoCapturerManagerCameraSuspended(KemVideoCapturer* camera, void* data)
{
    CameraStateCallback(camera, data, 0);
}

void OnVideoCapturerManagerCameraUnsuspended(KemVideoCapturer* camera, void* data)
{
    CameraStateCallback(camera, data, 1);
}

// Counts and posts like Post, but leaves logging to the caller and sends no user message. It reads
// logic->devices without a check, so both pointers must be valid; a null name is sent as an empty
// one.
bool ZivraClientReportOSDefaultDeviceChange(AppLogic* logic, const char* name, uint32_t kind)
{
    AppCallbackOsDefaultDevice record{};
    record.kind = kind;
    Copy(record.name, sizeof(record.name), name);
    logic->devices->eventsPosted.fetch_add(1);
    if (GatedPost(logic, EVENT_SOURCE_CALLBACK, APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED, &record,
                  sizeof(record)))
        return true;
    logic->devices->eventsPosted.fetch_sub(1);
    return false;
}

void OnNetworkInterfaceChangedCb(void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (!logic)
    {
        KEM_LOG_ERROR(APP_CAT, "Invalid paramter");
        return;
    }
    // Deliberately not added to eventsPosted: OnCallbackEvent does not claim this event, so
    // eventsHandled would never follow and AppLogicDevicesEventsHandled would stay false from then
    // on.
    if (!GatedPost(logic, EVENT_SOURCE_CALLBACK, APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, nullptr, 0))
        KEM_LOG_ERROR(APP_CAT, "OnEvent() APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER returned error!");
}

// ---- handlers on the event thread ----

static bool ListHas(const SdkDeviceList& list, const std::string& name, int32_t* at)
{
    // The match is exact, including case, unlike the removed-device table, which ignores case. The
    // first match wins, and the index is written only on a hit, so a caller's starting value
    // survives a miss.
    for (uint32_t i = 0; i < list.count; ++i)
        if (name == list.devices[i].name)
        {
            if (at)
                *at = (int32_t)i;
            return true;
        }
    return false;
}

// Order matters here: the fresh list is read, the old selection noted, the new list handed to the
// selection manager, media given its devices, and only then is the client told. Reports sent
// earlier would describe a selection that could still change.
static void AudioManagerEvent(AppLogic* logic, const AppCallbackDeviceManagerEvent* r, uint32_t kind)
{
    AppLogicDevices* d = logic->devices;
    const uint32_t other = kind == APP_DEVICE_MICROPHONE ? APP_DEVICE_SPEAKER : APP_DEVICE_MICROPHONE;
    const bool added = r->event == KEM_DEVICE_MANAGER_EVENT_ADDED;
    SdkDeviceList list{};
    list.kind = kind;
    GetDevicesFromManager(logic, &list, sizeof(list));
    // Both names are taken before the new list is set, since that call may change either one. They
    // serve the keep decision below and the comparison that triggers the echo cancellation update.
    const std::string oldMic = SelectedName(APP_DEVICE_MICROPHONE), oldSpk = SelectedName(APP_DEVICE_SPEAKER);
    const std::string& oldThis = kind == APP_DEVICE_MICROPHONE ? oldMic : oldSpk;
    const std::string& oldOther = kind == APP_DEVICE_MICROPHONE ? oldSpk : oldMic;
    bool keep = false;
    if (!added)
    {
        SdkDeviceList otherList{};
        otherList.kind = other;
        GetDevicesFromManager(logic, &otherList, sizeof(otherList));
        const char* virt = DeviceSelectionGetVirtualDeviceName();
        int32_t at = 0;
        // A removal leaves the selection alone only if the chosen microphone and the chosen
        // speaker are both still listed and neither is the virtual device. With microphone A and
        // speaker B chosen, losing microphone C sets selectedIndex to A's place and keep to true;
        // losing A itself finds no match, and keep stays false.
        if (ListHas(otherList, oldOther, nullptr) && ListHas(list, oldThis, &at) && oldThis != virt &&
            oldOther != virt)
        {
            list.selectedIndex = at;
            keep = true;
        }
    }
    const char* label = kind == APP_DEVICE_MICROPHONE ? "microphone" : "speaker";
    if (DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &list, keep, false, added, true, false,
                                               AppLogicDevicesManager(d, kind)))
    {
        // Both kinds are compared, because a new list of one kind may also move the selection of
        // the other. If neither name changed, the echo cancellation setting is not touched.
        if (SelectedName(APP_DEVICE_MICROPHONE) != oldMic || SelectedName(APP_DEVICE_SPEAKER) != oldSpk)
            LogicUpdateEchoCancellationSetting(logic, false);
    }
    else
        KEM_LOG_DEBUG(APP_CAT, added ? "Failed to report %s %s addition to device selection manager."
                                     : "Failed to report %s %s removal to device selection manager.",
                      label, r->name);
    // Only the flag is read under the lock, which is released before the Select calls below.
    KemMutexLock(&d->mediaLock);
    const bool media = d->mediaPresent;
    KemMutexUnlock(&d->mediaLock);
    if (media)
    {
        const uint32_t chosen = kind == APP_DEVICE_MICROPHONE ? SelectMic(logic) : SelectSpeaker(logic);
        // Once a device of the changed kind has been chosen, the other kind is selected again as
        // well, so that media gets a matching pair.
        if (chosen != APP_DEVICE_NONE)
            kind == APP_DEVICE_MICROPHONE ? SelectSpeaker(logic) : SelectMic(logic);
    }
    bool reported = false;
    // Three ways out: a removal starts a report thread and says nothing yet; an addition that
    // answers a pending removal stays silent, as the client never heard of the loss; any other
    // addition is announced now. Only the last one sets reported, and with it allows the selection
    // prompt and the kiosk report below.
    if (!added)
        ReportDeviceChangeAndSelectionChange(logic, kind, r->name, r->usedForCall != 0);
    else if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, kind, r->name))
    {
        SendKind(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED, kind);
        reported = true;
    }
    // The client is asked to pick a device only when none of this kind is selected after the steps
    // above, and not in kiosk mode.
    if (reported && !d->selected[kind].load() && SelectionMethod(d) != DEVICE_SELECTION_MODE_KIOSK)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (r->usedForCall)
        KEM_LOG_INFO(APP_CAT, "%s used for call is lost", r->name);
    if (reported)
        ReportKioskDeviceChange(logic, r->name, kind, 0);
    LogicRefreshLocalDeviceList(logic, kind);
}

// The camera's counterpart of AudioManagerEvent. There is no partner kind, virtual device or echo
// cancellation to consider, so the selection is kept on removal as soon as the chosen camera is
// still listed. SelectCamera runs whether or not media is present, and its result decides whether
// the client is prompted to choose.
static void VideoCapturerManagerEvent(AppLogic* logic, const AppCallbackDeviceManagerEvent* r)
{
    AppLogicDevices* d = logic->devices;
    const bool added = r->event == KEM_DEVICE_MANAGER_EVENT_ADDED;
    SdkDeviceList list{};
    list.kind = APP_DEVICE_CAMERA;
    GetDevicesFromManager(logic, &list, sizeof(list));
    bool keep = false;
    int32_t at = 0;
    if (!added && ListHas(list, SelectedName(APP_DEVICE_CAMERA), &at))
    {
        list.selectedIndex = at;
        keep = true;
    }
    if (!DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &list, keep, false, added, true, false,
                                                AppLogicDevicesManager(d, APP_DEVICE_CAMERA)))
        KEM_LOG_DEBUG(APP_CAT, added ? "Failed to report camera %s addition to device selection manager."
                                     : "Failed to report camera %s removal to device selection manager.",
                      r->name);
    const uint32_t chosen = SelectCamera(logic);
    bool reported = false;
    if (!added)
        ReportDeviceChangeAndSelectionChange(logic, APP_DEVICE_CAMERA, r->name, r->usedForCall != 0);
    else if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, APP_DEVICE_CAMERA, r->name))
    {
        SendKind(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED, APP_DEVICE_CAMERA);
        reported = true;
    }
    if (reported && chosen == APP_DEVICE_NONE && SelectionMethod(d) != DEVICE_SELECTION_MODE_KIOSK)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (r->usedForCall)
        KEM_LOG_INFO(APP_CAT, "%s used for call is lost", r->name);
    if (reported)
        ReportKioskDeviceChange(logic, r->name, APP_DEVICE_CAMERA, 0);
    LogicRefreshLocalDeviceList(logic, APP_DEVICE_CAMERA);
}

static void SendKioskDeviceStateChangeEvent(AppLogic* logic, uint32_t change, const char* name, uint32_t kind)
{
    KEM_LOG_INFO(APP_CAT, "Sending kiosk device (%d) change (%d) report for %s", (int)kind, (int)change, name);
    ZivraClientPrivateOutEventKioskDeviceStateChanged r{};
    r.kind = kind;
    r.change = change;
    Copy(r.name, sizeof(r.name), name);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, &r, sizeof(r));
}

static bool IsKioskDevice(AppLogic* logic, const char* name, uint32_t kind)
{
    AppLogicDevices* d = logic->devices;
    if (SelectionMethod(d) != DEVICE_SELECTION_MODE_KIOSK)
        return false;
    DeviceDetail kiosk;
    DeviceDetailConstructDefault(&kiosk, logic->devices->allocator);
    // The name is read only after the lookup has succeeded, thanks to the short circuit, and the
    // comparison is finished before the destructor releases the string it reads.
    const bool same = DeviceSelectionManagerGetKioskDeviceDetail(kind, &kiosk) &&
                      DeviceSelectionDBIsSameDeviceName(kind, KemStringGetCStr(&kiosk.name), name);
    DeviceDetailDestruct(&kiosk);
    return same;
}

// Silent unless the selection mode is kiosk and the name matches the configured kiosk device.
// Additions pass change 0, while ReportLoss sends 1 for a device that stayed away.
void ReportKioskDeviceChange(AppLogic* logic, const char* name, uint32_t kind, uint32_t change)
{
    if (logic && logic->devices && IsKioskDevice(logic, name, kind))
        SendKioskDeviceStateChangeEvent(logic, change, name, kind);
}

// Suspension resembles a removal and resumption an addition, but the removed-device table and the
// report threads are not involved: the change is announced at once, without waiting for the camera
// to come back.
static void CameraStateChange(AppLogic* logic, const AppCallbackCameraState* r)
{
    AppLogicDevices* d = logic->devices;
    const bool resumed = r->state == 1;
    SdkDeviceList list{};
    list.kind = APP_DEVICE_CAMERA;
    GetDevicesFromManager(logic, &list, sizeof(list));
    bool keep = false;
    int32_t at = 0;
    // On suspension the chosen camera stays selected as long as the manager's list still contains
    // it; otherwise keep stays false, as it does on resumption.
    if (!resumed && ListHas(list, SelectedName(APP_DEVICE_CAMERA), &at))
    {
        list.selectedIndex = at;
        keep = true;
    }
    if (!DeviceSelectionManagerSetNewDeviceList(logic->devices->allocator, &list, keep, false, resumed, true, false,
                                                AppLogicDevicesManager(d, APP_DEVICE_CAMERA)))
        KEM_LOG_DEBUG(APP_CAT, resumed ? "Failed to report camera %s unsuspended to device selection manager."
                                       : "Failed to report camera %s suspended to device selection manager.",
                      r->name);
    const uint32_t chosen = SelectCamera(logic);
    SendKind(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED, APP_DEVICE_CAMERA);
    if (resumed && chosen == APP_DEVICE_NONE && SelectionMethod(d) != DEVICE_SELECTION_MODE_KIOSK)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (!resumed && r->usedForCall)
        KEM_LOG_INFO(APP_CAT, "%s used for call is suspended", r->name);
    if (IsKioskDevice(logic, r->name, APP_DEVICE_CAMERA))
        SendKioskDeviceStateChangeEvent(logic, 0, r->name, APP_DEVICE_CAMERA);
    LogicRefreshLocalDeviceList(logic, APP_DEVICE_CAMERA);
}

static void OsDefaultDeviceChange(AppLogic* logic, const AppCallbackOsDefaultDevice* r)
{
    const uint32_t kind = r->kind;
    if (kind != APP_DEVICE_MICROPHONE && kind != APP_DEVICE_SPEAKER)
        return;
    // Whether the virtual device is selected is settled first, because only then does a moved
    // system default put another physical device behind the current selection. The answer goes
    // straight into the echo cancellation update.
    const bool virtualSelected =
        KemCStrCompareNoCase(SelectedName(kind).c_str(), DeviceSelectionGetVirtualDeviceName()) == 0;
    LogicUpdateEchoCancellationSetting(logic, virtualSelected);
    if (kind == APP_DEVICE_MICROPHONE)
        SelectMic(logic);
    else
        SelectSpeaker(logic);
    // The name is read again, since SelectMic may just have changed the selection. With the
    // virtual microphone the volume has to be applied afresh, as the physical device behind it is
    // now a different one.
    if (kind == APP_DEVICE_MICROPHONE &&
        KemCStrCompareNoCase(SelectedName(kind).c_str(), DeviceSelectionGetVirtualDeviceName()) == 0)
        LogicApplyMicrophoneVolume(logic, false);
    // The cache names the device behind the virtual one: it moved.
    LogicRefreshLocalDeviceList(logic, kind);
    SendKind(logic, ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, kind);
    KEM_LOG_INFO(APP_CAT, "Sending OS devices changed report for %s", AppLogicDeviceKindName(kind));
}

static bool OnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

bool AppLogicDevicesOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    if (!logic || !logic->devices)
        return false;
    // The handled count rises only after the handler has returned, so equal counts mean that the
    // work is done and not merely taken off the queue.
    const bool handled = OnCallbackEvent(logic, event, payload, size);
    if (handled)
        logic->devices->eventsHandled.fetch_add(1);
    return handled;
}

bool AppLogicDevicesEventsHandled(AppLogic* logic)
{
    // A snapshot: true says that each event counted as posted so far has been handled, but a
    // detector thread may post the next one right after. Without devices there is nothing to wait
    // for, hence true.
    return !logic || !logic->devices || logic->devices->eventsHandled.load() >= logic->devices->eventsPosted.load();
}

static bool OnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER:
    case APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER:
        // The exact size is checked before the cast. A record that does not fit is skipped but
        // still answered with true, so the handled count keeps pace with the posted one.
        if (payload && size == sizeof(AppCallbackDeviceManagerEvent))
            AudioManagerEvent(logic, static_cast<const AppCallbackDeviceManagerEvent*>(payload),
                              event == APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER ? APP_DEVICE_MICROPHONE
                                                                                : APP_DEVICE_SPEAKER);
        return true;
    case APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER:
        if (payload && size == sizeof(AppCallbackDeviceManagerEvent))
            VideoCapturerManagerEvent(logic, static_cast<const AppCallbackDeviceManagerEvent*>(payload));
        return true;
    case APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED:
        if (payload && size == sizeof(AppCallbackOsDefaultDevice))
            OsDefaultDeviceChange(logic, static_cast<const AppCallbackOsDefaultDevice*>(payload));
        return true;
    case APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE:
        if (payload && size == sizeof(AppCallbackCameraState))
            CameraStateChange(logic, static_cast<const AppCallbackCameraState*>(payload));
        return true;
    default:
        return false;
    }
}

// ---- the removed-device table ----

void AddDeviceRemovedData(AppLogic* logic, uint32_t kind, const char* name, bool* entered)
{
    // Takes the first free slot. If the table is full, entered stays false, and the report thread
    // then announces the loss at once, because a return could not be matched to it.
    AppLogicDevices* d = logic->devices;
    *entered = false;
    KemMutexLock(&d->removedLock);
    for (DeviceRemovedData& slot : d->removed)
        if (!slot.inUse)
        {
            slot.inUse = true;
            slot.kind = kind;
            Copy(slot.name, sizeof(slot.name), name);
            slot.addedBack = false;
            *entered = true;
            break;
        }
    KemMutexUnlock(&d->removedLock);
}

// Marks one slot per addition, namely the first one of that kind and name not yet marked. True
// tells the caller to stay silent: a device gone at 0 ms and back at 300 ms under a 500 ms timer
// gives neither a loss nor an arrival report. The slot itself stays in use until the thread clears
// it.
bool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic* logic, uint32_t kind, const char* name)
{
    AppLogicDevices* d = logic->devices;
    bool marked = false;
    KemMutexLock(&d->removedLock);
    for (DeviceRemovedData& slot : d->removed)
        if (slot.inUse && !slot.addedBack && slot.kind == kind && KemCStrCompareNoCase(slot.name, name) == 0)
        {
            slot.addedBack = true;
            marked = true;
            break;
        }
    KemMutexUnlock(&d->removedLock);
    KEM_LOG_INFO(APP_CAT, marked ? "%s %s is added back before reporting device lost event"
                                 : "%s %s is added back after reporting device lost event",
                 AppLogicDeviceKindName(kind), name);
    return marked;
}

// Clears all slots of this kind and name, and says whether at least one was still waiting. If a
// device goes at 0 ms, returns at 200 and goes again at 300, the first thread wakes at 500, finds
// one marked and one unmarked slot, and reports; the second finds nothing at 800, so the loss is
// told once.
static bool ClearRemoved(AppLogicDevices* d, uint32_t kind, const char* name)
{
    bool lost = false;
    KemMutexLock(&d->removedLock);
    for (DeviceRemovedData& slot : d->removed)
        if (slot.inUse && slot.kind == kind && KemCStrCompareNoCase(slot.name, name) == 0)
        {
            // The mark has to be read before the next line resets the slot.
            lost = lost || !slot.addedBack;
            slot = DeviceRemovedData{};
        }
    KemMutexUnlock(&d->removedLock);
    return lost;
}

static void ReportLoss(AppLogic* logic, uint32_t kind, const char* name)
{
    AppLogicDevices* d = logic->devices;
    // The wait is over by now, but a stop may have begun since its last step, so the state is
    // checked once more before anything is sent.
    if (!Started(d))
        return;
    SendKind(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED, kind);
    KEM_LOG_INFO(APP_CAT, "Sending devices changed report for %s", AppLogicDeviceKindName(kind));
    if (IsKioskDevice(logic, name, kind))
        SendKioskDeviceStateChangeEvent(logic, 1, name, kind);
}

// True means that a slot had not been marked as added back. The report thread takes that as its
// sign to go on to the selection report.
bool SendDeviceChangedEvent(AppLogic* logic, uint32_t kind, const char* name)
{
    const bool lost = ClearRemoved(logic->devices, kind, name);
    if (lost)
        ReportLoss(logic, kind, name);
    return lost;
}

// Counts threads that have not finished their work. A thread lowers it before its end event is
// posted, so it can read 0 while blocks still wait to be freed; AppLogicDevicesReportBlocksPending
// counts those.
uint32_t AppLogicDevicesReportThreadsLive(AppLogic* logic)
{
    return logic && logic->devices ? logic->devices->reportThreadsLive.load() : 0;
}

uint32_t AppLogicDevicesReportBlocksPending(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return 0;
    uint32_t n = 0;
    KemMutexLock(&d->removedLock);
    for (AppLogicReportBlock* b = d->reportBlocks; b; b = b->next)
        ++n;
    KemMutexUnlock(&d->removedLock);
    return n;
}

// Sleeps in 25 ms steps until `until` ms have passed since the thread began (elapsed counts
// them); false when the client stopped meanwhile.
static bool WaitSteps(AppLogicDevices* d, uint32_t* elapsed, uint32_t until)
{
    // Elapsed is carried over between calls, so the second target is also measured from the
    // thread's start. With a 500 ms timer the first wait takes 20 steps, and the following wait to
    // 3000 another 100. A timer of 510 ends at 525, and a target already passed returns true at
    // once. The state is checked before each sleep, so a stop is noticed within about one step.
    while (*elapsed < until)
    {
        if (!Started(d))
        {
            KEM_LOG_INFO(APP_CAT, "Device change monitoring thread is existing as ZivraClient is stopped");
            return false;
        }
        AppLogicSleep(25 * KEM_TIME_NS_PER_MS);
        *elapsed += 25;
    }
    return true;
}

// Works in two stages. First it waits out the grace period and reports the loss if the device did
// not return. Then, if the device was in use for a call, it waits until 3000 ms from the start and
// reports what replaced it, which gives the event thread time to settle on another device.
static int32_t ReportDeviceChangeAndSelectionChangeThreadEntry(KemThread*, void* data)
{
    auto* block = static_cast<AppLogicReportBlock*>(data);
    AppLogic* logic = block->logic;
    AppLogicDevices* d = logic->devices;
    // The grace period is 500 ms when there is no configuration to ask.
    uint32_t wait = d->configuration ? AppConfigurationGetLostDeviceReportTimer(d->configuration) : 500;
    // A loss the full table could not hold is reported without a grace period.
    if (!block->entered)
        wait = 0;
    KEM_LOG_INFO(APP_CAT, "Waiting for %ld ms for device to be added back before reporting device lost event",
                 (long)wait);
    uint32_t elapsed = 0;
    bool run = WaitSteps(d, &elapsed, wait);
    bool reported = false;
    if (run)
    {
        if (block->entered)
            reported = SendDeviceChangedEvent(logic, block->kind, block->name);
        else
        {
            ReportLoss(logic, block->kind, block->name);
            reported = true;
        }
    }
    // The second wait is the last operand, so a thread whose loss was cancelled, whose device was
    // not in a call, or which runs in kiosk mode finishes without sleeping further.
    if (run && reported && block->usedForCall && SelectionMethod(d) != DEVICE_SELECTION_MODE_KIOSK &&
        WaitSteps(d, &elapsed, 3000))
    {
        ZivraClientOutEventDeviceSelectionChanged r{};
        r.kind = block->kind;
        Copy(r.lostDevice, sizeof(r.lostDevice), block->name);
        bool send = true;
        // The report has two forms: replaced stays 0 with an empty selectedDevice when nothing is
        // selected or the new name cannot be read, and becomes 1 with the new name otherwise. If
        // the lost device is itself selected again, no report is sent at all.
        if (!d->selected[block->kind].load())
            KEM_LOG_INFO(APP_CAT, "ReportDeviceChangeAndSelectionChangeThread for %s sending device lost report",
                         AppLogicDeviceKindName(block->kind));
        else
        {
            const std::string now = SelectedName(block->kind);
            if (now.empty())
                KEM_LOG_INFO(APP_CAT, "Failed to find newly selected %s in place of %s",
                             AppLogicDeviceKindName(block->kind), block->name);
            else if (KemCStrCompareNoCase(now.c_str(), block->name) == 0)
            {
                KEM_LOG_INFO(APP_CAT,
                             "Ignoring device selection change because the same device %s is selected after "
                             "monitoring period",
                             block->name);
                send = false;
            }
            else
            {
                KEM_LOG_INFO(APP_CAT, "Device selection changed from %s to %s", block->name, now.c_str());
                r.replaced = 1;
                Copy(r.selectedDevice, sizeof(r.selectedDevice), now.c_str());
            }
        }
        if (send && Started(d))
            AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &r, sizeof(r));
    }
    // The last use of the devices' counter before the thread hands over its block. The block
    // itself stays valid until the thread has been joined.
    d->reportThreadsLive.fetch_sub(1);
    // Only while the client is started (the gate): a stop joins what is left itself.
    AppLogicReportBlock* copy = block;
    // The event carries the block's address, not its contents, which is why the receiving side
    // checks for the size of a pointer.
    if (Started(d))
        AppLogicPostInternalEvent(APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND, &copy, sizeof(copy), logic);
    return 0;
}

void ReportDeviceChangeAndSelectionChange(AppLogic* logic, uint32_t kind, const char* name, bool usedForCall)
{
    AppLogicDevices* d = logic->devices;
    auto* block = new (std::nothrow) AppLogicReportBlock();
    if (!block)
        return;
    // Entered before the thread exists. As additions are handled on this same event thread, one
    // that comes later is sure to find the slot and can cancel the report.
    AddDeviceRemovedData(logic, kind, name, &block->entered);
    block->logic = logic;
    block->kind = kind;
    block->usedForCall = usedForCall;
    Copy(block->name, sizeof(block->name), name);
    char threadName[64]; // the thread record keeps its first 31 characters
    snprintf(threadName, sizeof(threadName), "%s_%i", "DeviceSelectionChangeReportThread",
             (int)g_reportThreadCounter.load());
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&block->thread, threadName, priority, 0, &ReportDeviceChangeAndSelectionChangeThreadEntry,
                            block))
    {
        // Without a thread nobody would clear the slot, and the device's next arrival would be
        // taken for a quick return and not announced. So the slot is given back here, and again if
        // the start fails.
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        if (block->entered)
            ClearRemoved(d, kind, name);
        delete block;
        return;
    }
    // Counting and linking come before the start. A thread that finishes at once lowers the count,
    // which would wrap below zero if it had not been raised yet, and its block must be in the list
    // for the end event or a stop to find it.
    d->reportThreadsLive.fetch_add(1);
    KemMutexLock(&d->removedLock);
    block->next = d->reportBlocks;
    d->reportBlocks = block;
    KemMutexUnlock(&d->removedLock);
    if (!KemThreadStart(&block->thread))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
        KemMutexLock(&d->removedLock);
        // Walks the links instead of the blocks, so that taking out the first block and taking out
        // a later one are the same assignment.
        for (AppLogicReportBlock** p = &d->reportBlocks; *p; p = &(*p)->next)
            if (*p == block)
            {
                *p = block->next;
                break;
            }
        KemMutexUnlock(&d->removedLock);
        d->reportThreadsLive.fetch_sub(1);
        KemThreadDestruct(&block->thread);
        if (block->entered)
            ClearRemoved(d, kind, name);
        delete block;
        return;
    }
    // The thread may be running by now, so only the local threadName and the caller's name are
    // read from here on, not the block.
    g_reportThreadCounter.fetch_add(1);
    KEM_LOG_INFO(APP_CAT, "%s started for %s", threadName, name);
}

void AppLogicDevicesOnReportThreadEnd(AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || !payload || size != sizeof(AppLogicReportBlock*))
        return;
    // Copied out bytewise, so the payload need not be aligned for a pointer. Until the list search
    // has found it, the value is only compared and never followed, since the block may already be
    // gone.
    AppLogicReportBlock* block = nullptr;
    memcpy(&block, payload, sizeof(block));
    bool found = false;
    KemMutexLock(&d->removedLock);
    for (AppLogicReportBlock** p = &d->reportBlocks; *p; p = &(*p)->next)
        if (*p == block)
        {
            *p = block->next;
            found = true;
            break;
        }
    KemMutexUnlock(&d->removedLock);
    // Only a block of this record's list is joined and freed (stop may have taken it).
    if (!found)
        return;
    // Joined outside removedLock, after the block has left the list, so that no one else can find
    // it while it is being freed.
    KemThreadDestruct(&block->thread);
    delete block;
}

void AppLogicDevicesStopReports(AppLogic* logic)
{
    AppLogicDevices* d = logic->devices;
    // The whole list is detached in one step, and the joins happen with the lock released. A
    // thread still on its way through ClearRemoved needs that lock, and joining it while holding
    // the lock would hang both.
    KemMutexLock(&d->removedLock);
    AppLogicReportBlock* list = d->reportBlocks;
    d->reportBlocks = nullptr;
    KemMutexUnlock(&d->removedLock);
    // The threads see the flag cleared by the stop and end at their next step.
    while (list)
    {
        // Read before the delete, as the link is part of the block. The client's started state
        // must be cleared before this function is called, otherwise each join lasts until that
        // thread's waits have run out.
        AppLogicReportBlock* next = list->next;
        KemThreadDestruct(&list->thread);
        delete list;
        list = next;
    }
}

// ---- other events ----

void OnGuiRestartDeviceManagerSpeaker(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    // The manager is stopped only if it is attached, and attached then takes the result of the new
    // start. After a failed start the next restart therefore goes straight to starting.
    if (d->attached[APP_DEVICE_SPEAKER])
        KemAudioPlaybackManagerStop(&d->speakers);
    d->attached[APP_DEVICE_SPEAKER] = KemAudioPlaybackManagerStart(&d->speakers, &OnAudioPlaybackManagerEvent, logic);
    if (d->attached[APP_DEVICE_SPEAKER])
        KEM_LOG_INFO(APP_CAT, "KemAudioPlaybackManagerStart() successful!");
    else
        KEM_LOG_ERROR(APP_CAT, "KemAudioPlaybackManagerStart() returned error!");
}

// Runs where in-events are handled; the watching thread itself only posts, so the call is not
// cancelled from there.
void HandleLowMemory(AppLogic* logic)
{
    KEM_LOG_ERROR(APP_CAT, "HandleLowMemory() called!");
    // As IN 200 does: a call being placed or joined ends, a conference is left.
    AppLogicCallCancel(logic, false);
    AppLogicSendUserMessage(logic, 52, 0);
}

// ---- memory pressure ----

namespace
{
// A report when tasks are all stalled for memory half a second within two (thrashing, not a
// passing reclaim); then a minute's rest, so that one shortage cancels and tells once.
constexpr uint32_t kPressureStallUs = 500000;
constexpr uint32_t kPressureWindowUs = 2000000;
constexpr KemTime kPressureRest = 60 * KEM_TIME_NS_PER_S;
// Bounds each wait and each sleep of the watching thread, so AppLogicMemoryPressureStop is held up
// for about 100 ms even in the middle of the minute's rest.
constexpr int kPressureStepMs = 100;

// Each round ends in one of three ways: a negative result gives up the watch for good, 0 means
// that the step passed quietly, and a positive one reports, rests and drops what piled up
// meanwhile. After giving up, the handle stays open and the thread stays marked as started, so the
// stop still joins and closes.
int32_t MemoryPressureThreadEntry(KemThread*, void* data)
{
    auto* logic = static_cast<AppLogic*>(data);
    AppLogicDevices* d = logic->devices;
    while (d->memoryWatchRunning.load())
    {
        const int r = PlatformMemoryPressureWait(d->memoryWatch, kPressureStepMs);
        if (r < 0)
        {
            KEM_LOG_WARNING(APP_CAT, "Memory pressure watch failed: low memory is no longer reported");
            break;
        }
        if (r == 0)
            continue;
        KEM_LOG_WARNING(APP_CAT, "The system stalls for memory: reporting low memory");
        d->lowMemoryReports.fetch_add(1);
        // Posted with the GUI as source, so it arrives as an in-event and reaches HandleLowMemory
        // through AppLogicDevicesOnInEvent. It is not part of eventsPosted, which covers device
        // callbacks only.
        if (!GatedPost(logic, EVENT_SOURCE_GUI, ZIVRA_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, nullptr, 0))
            KEM_LOG_ERROR(APP_CAT, "OnEvent() returned error for ZIVRA_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY!");
        // Measured on the monotonic clock, so setting the system time neither shortens nor
        // stretches the rest.
        const KemTime until = KemTimeGetCurrentMonotonicTime() + kPressureRest;
        while (d->memoryWatchRunning.load() && KemTimeGetCurrentMonotonicTime() < until)
            KemThreadSleep(kPressureStepMs * KEM_TIME_NS_PER_MS);
        // What came during the rest belongs to the shortage already reported.
        if (d->memoryWatchRunning.load())
            (void)PlatformMemoryPressureWait(d->memoryWatch, 0);
    }
    return 0;
}
} // namespace

void AppLogicMemoryPressureStart(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || d->memoryWatchStarted)
        return;
    d->memoryWatch = PlatformMemoryPressureOpen(kPressureStallUs, kPressureWindowUs);
    // A system that offers no such information is not an error: the watch stays off, and
    // memoryWatchStarted stays false, so the stop has nothing to undo.
    if (!d->memoryWatch)
    {
        KEM_LOG_INFO(APP_CAT, "No memory pressure information (%s): low memory is not reported", strerror(errno));
        return;
    }
    // Set before the thread starts, because its loop tests the flag first and would otherwise end
    // at once.
    d->memoryWatchRunning.store(true);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&d->memoryWatchThread, "AppLogicMemoryPressure", priority, 0, &MemoryPressureThreadEntry,
                            logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
    }
    else if (!KemThreadStart(&d->memoryWatchThread))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
        KemThreadDestruct(&d->memoryWatchThread);
    }
    else
    {
        d->memoryWatchStarted = true;
        return;
    }
    // Reached only when the thread could not be constructed or started. It restores the state from
    // before the call, so a later start can try again.
    d->memoryWatchRunning.store(false);
    PlatformMemoryPressureClose(d->memoryWatch);
    d->memoryWatch = nullptr;
}

void AppLogicMemoryPressureStop(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || !d->memoryWatchStarted)
        return;
    // The order is fixed: clear the flag so that the loop ends, join the thread, and only then
    // close the watch, which the thread may be waiting on until its last step.
    d->memoryWatchRunning.store(false);
    KemThreadDestruct(&d->memoryWatchThread);
    d->memoryWatchStarted = false;
    PlatformMemoryPressureClose(d->memoryWatch);
    d->memoryWatch = nullptr;
}

bool AppLogicDevicesOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    if (!logic || !logic->devices)
        return false;
    // The first payload byte is the switch; a missing or empty payload counts as off. Events that
    // carry no switch, such as low memory, ignore the value.
    const bool on = payload && size >= 1 && static_cast<const uint8_t*>(payload)[0] != 0;
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN:
        SetMicrophoneMute(logic, on);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT:
        SetSpeakerMute(logic, on);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO:
        SetVideoPrivacy(logic, on);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SET_ECHO_CANCEL:
        // Echo cancellation and gain control are set through one call, so each event passes its
        // own new value together with the other's current one, which leaves the other unchanged.
        OnGuiSetAudioSetting(logic, on, DeviceSelectionManagerAgcEnabled());
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SET_AUDIO_AGC:
        OnGuiSetAudioSetting(logic, DeviceSelectionManagerEchoCancellationEnabled(), on);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY:
        HandleLowMemory(logic);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER:
        OnGuiRestartDeviceManagerSpeaker(logic);
        return true;
    default:
        return false;
    }
}
