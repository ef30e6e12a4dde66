/*
 * Dispatches the client's events to camera actions. PostEvent picks a handler by event number; a
 * camera-control event reads the client's configuration, finds the capture node whose card name
 * equals the selected camera, and either steps the V4L2 controls on the calling thread or hands an
 * order to a worker thread that writes to a serial port. The event side and the workers meet in
 * shared_, whose lock covers the busy, ending and pending handover, while workersLock_ covers the
 * list of threads. Workers hold a pointer to shared_, so they must be joined before the object
 * goes away.
 */
#include "CustomPluginOwner.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "serial/PlatformSerial.h"

// The positions carry meaning: ControlCamera sends 0, 1, 6 and 7 down the V4L2 path and 2 to 5
// down the serial one, index 0 selects the BCC950 step counts, and ControlSerial turns on the fast
// speed for entry 5. Reordering the table means changing those tests too.
const char* const kTilpanoCameras[kTilpanoCameraCount] = {
    "BCC950 ConferenceCam", "ConferenceCam CC3000e", "Zivra Capture Source", "UVC Camera",
    "INOGENI DVIUSB",       "SRG-120DU Series",      "Logi Group Camera",    "PTZ Pro Camera",
};

namespace
{
constexpr uint32_t kLogicStarted = 200, kResize = 1700, kKeyDown = 2000, kControlCamera = 2101,
                   kVideoModeDone = 2102, kSignedIn = 2303;
// These numbers go the other way, from the plug-in to the client through sendEvent.
constexpr uint32_t kInPreview = 400, kInControlCamera = 1400;
constexpr uint32_t kGetConfiguration = 100100, kSetConfiguration = 100101;

// A string can't be read while another thread assigns it, so both accessors of g_iniFolder take
// this lock and the getter returns a copy.
std::mutex g_iniLock;
std::string g_iniFolder;

std::string ProgramFolder()
{
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "./";
    self[n] = '\0';
    std::string folder(self);
    // Keeps the last slash, so a file name can be appended directly: "/opt/app/client" gives
    // "/opt/app/".
    return folder.substr(0, folder.rfind('/') + 1);
}
} // namespace

int TilpanoSupportedCamera(const std::string& name)
{
    // The match is case-sensitive and may sit anywhere in the name: "PTZ Pro Camera 2" gives 7,
    // "ptz pro camera" gives -1. A name that contains two entries gets the lower index, and that
    // decides its path in ControlCamera.
    for (int i = 0; i < kTilpanoCameraCount; ++i)
        if (name.find(kTilpanoCameras[i]) != std::string::npos)
            return i;
    return -1;
}

void TilpanoLog(ZivraClientPluginHost* host, int level, const char* file, int line, const char* function,
                const char* format, ...)
{
    if (!host)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Callers pass __FILE__, which may hold a whole path; only the part after the last slash is
    // logged.
    const char* slash = std::strrchr(file, '/');
    host->table->log(host, level, slash ? slash + 1 : file, line, function, text);
}

void TilpanoSetIniFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(g_iniLock);
    g_iniFolder = folder;
    // SonyCameraControlPort appends the file name straight to the folder, so "/etc/app" is stored
    // as "/etc/app/". An empty text gets no slash, which keeps it recognisable as unset.
    if (!g_iniFolder.empty() && g_iniFolder.back() != '/')
        g_iniFolder += '/';
}

std::string TilpanoIniFolder()
{
    {
        // The inner block releases the lock before ProgramFolder runs, which touches no shared
        // state.
        std::lock_guard<std::mutex> hold(g_iniLock);
        if (!g_iniFolder.empty())
            return g_iniFolder;
    }
    return ProgramFolder();
}

// A macro, so that __LINE__ is the line of the log call and not one inside Log.
#define IMP_LOG(level, operation, ...) Log(level, __LINE__, operation, __VA_ARGS__)

// Without a host this does nothing, so callers may log before they test host_. The operation is a
// label chosen by the caller: ControlCamera and ControlSerial log under "PostEvent", for example.
void CustomPluginOwner_imp::Log(int level, int line, const char* operation, const char* format, ...)
{
    if (!host_)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    char function[96];
    std::snprintf(function, sizeof(function), "CustomPluginOwner_imp::%s", operation);
    host_->table->log(host_, level, "CustomPluginOwner.cpp", line, function, text);
}

CustomPluginOwner_imp::CustomPluginOwner_imp(ZivraClientPluginHost* host) : host_(host)
{
    if (host_)
        for (int i = 0; i < kTilpanoCameraCount; ++i)
            IMP_LOG(TilpanoLogInfo, "CustomPluginOwner_imp", "FECC camera supported[%d] : [%s]", i,
                    kTilpanoCameras[i]);
    // If this first check fails, cameraFound_ stays false and the logic-started and signed-in
    // events try again.
    CheckFECCEnabledCameras();
}

CustomPluginOwner_imp::~CustomPluginOwner_imp()
{
    // Has to happen before the members go: the threads use shared_ by pointer, and destroying a
    // std::thread that is still joinable terminates the process.
    StopWorkers();
}

// The flag is raised before the joins, so a movement sees it at its next poll, sends its stop
// command and drops a pending order. It is lowered only after the joins, because a worker polling
// later would miss it. A pass-through worker does not look at the flag and simply runs to its end.
void CustomPluginOwner_imp::StopWorkers()
{
    shared_.stopping.store(true);
    ReapWorkers(true);
    shared_.stopping.store(false);
}

// With all false, only threads that have set their done flag are taken, so the joins hardly wait.
// With all true, the call blocks until each worker has returned.
void CustomPluginOwner_imp::ReapWorkers(bool all)
{
    std::vector<Worker> finished;
    {
        std::lock_guard<std::mutex> hold(workersLock_);
        for (auto it = workers_.begin(); it != workers_.end();)
        {
            if (all || it->done->load())
            {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            }
            else
                ++it;
        }
    }
    // Joined outside workersLock_, so the lock is not held while a thread finishes.
    for (Worker& worker : finished)
        worker.thread.join();
}

// Zeroes the record first, because callers allocate it uninitialised. A result of 0 from
// sendRequest means success. Only cameraCount is bounded here; selectedCamera arrives as the host
// gave it, so SwitchCamera and ControlCamera check it themselves. host_ must not be null.
bool CustomPluginOwner_imp::GetConfiguration(ZivraClientRequestConfiguration* configuration)
{
    std::memset(configuration, 0, sizeof(*configuration));
    if (host_->table->sendRequest(host_, kGetConfiguration, configuration, sizeof(*configuration)) != 0)
        return false;
    // The counts index fixed tables: a count or index out of range counts as none.
    if (configuration->cameraCount < 0 || configuration->cameraCount > ZIVRA_CLIENT_DEVICES_MAX)
        configuration->cameraCount = 0;
    return true;
}

// The whole record goes back to the client, so callers change one field of a record that
// GetConfiguration has just filled.
bool CustomPluginOwner_imp::SetConfiguration(ZivraClientRequestConfiguration* configuration)
{
    return host_->table->sendRequest(host_, kSetConfiguration, configuration, sizeof(*configuration)) == 0;
}

void CustomPluginOwner_imp::CheckFECCEnabledCameras()
{
    if (!host_)
        return;
    // The record is 26660 bytes, so it lives on the heap, and nothrow turns a failed allocation
    // into a null pointer that is handled like a failed request.
    std::unique_ptr<ZivraClientRequestConfiguration> configuration(new (std::nothrow)
                                                                       ZivraClientRequestConfiguration);
    if (!configuration || !GetConfiguration(configuration.get()))
    {
        IMP_LOG(TilpanoLogError, "CheckFECCEnabledCameras",
                "CheckFECCEnabledCameras() sendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION) failed.");
        return;
    }
    // Cleared so that a 1 already in the client's record can't pass for a match below. If no
    // camera matches, nothing is written back and the client keeps its own value.
    configuration->feccEndpoint = 0;
    for (int i = 0; i < configuration->cameraCount; ++i)
    {
        const std::string name = TilpanoReadText(configuration->cameraNames[i], 128);
        IMP_LOG(TilpanoLogInfo, "CheckFECCEnabledCameras", "Checking camera: [%s]", name.c_str());
        if (TilpanoSupportedCamera(name) >= 0)
        {
            // The loop goes on after a match, so each configured camera still gets its log line.
            configuration->feccEndpoint = 1;
            IMP_LOG(TilpanoLogInfo, "CheckFECCEnabledCameras", "FECC enabled camera found: [%s]", name.c_str());
        }
    }
    if (configuration->feccEndpoint != 1)
        return;
    // Found only once the client took it: a refused write is tried again at the next sign-in.
    if (SetConfiguration(configuration.get()))
        cameraFound_ = true;
    else
        IMP_LOG(TilpanoLogError, "CheckFECCEnabledCameras",
                "CheckFECCEnabledCameras() sendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION) failed.");
}

void CustomPluginOwner_imp::SwitchCamera(ZivraClientRequestConfiguration* configuration, bool byRemote)
{
    const int count = configuration->cameraCount;
    if (count < 2)
        return;
    const int selected = configuration->selectedCamera;
    // Steps to the next camera and wraps: with three cameras 0 becomes 1, 1 becomes 2 and 2
    // becomes 0. An index outside the list also becomes 0, so the name lookup below stays within
    // the list.
    configuration->selectedCamera = selected < 0 || selected >= count - 1 ? 0 : selected + 1;
    if (!SetConfiguration(configuration))
    {
        IMP_LOG(TilpanoLogError, "PostEvent", "Camera change refused: sendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION) failed.");
        return;
    }
    if (byRemote)
        IMP_LOG(TilpanoLogInfo, "PostEvent", "CONTROL_CAMERA -> Camera changed by remote. CurrentCamera: [%s]",
                TilpanoReadText(configuration->cameraNames[configuration->selectedCamera], 128).c_str());
}

void CustomPluginOwner_imp::PostEvent(uint32_t event, const void* data, uint32_t size)
{
    // Joins threads that have already finished; without this they would pile up in workers_ until
    // the plug-in stops.
    ReapWorkers(false);
    switch (event)
    {
    case kLogicStarted:
        IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED");
        // Back to off, so the next video-mode event turns far-end control on.
        feccState_ = 0;
        videoModeSeconds_ = 0;
        // Once a check has succeeded, cameraFound_ stays true and later events skip the request.
        if (!cameraFound_)
            CheckFECCEnabledCameras();
        return;
    case kSignedIn:
        IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN");
        if (!cameraFound_)
            CheckFECCEnabledCameras();
        return;
    case kResize:
        IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_RESIZE");
        if (data && size >= 8)
        {
            // Copied with memcpy because the payload pointer carries no alignment promise. The
            // first four bytes are the width, the next four the height; a shorter payload leaves
            // the old size in place.
            std::memcpy(&width_, data, 4);
            std::memcpy(&height_, static_cast<const uint8_t*>(data) + 4, 4);
        }
        return;
    case kKeyDown: {
        int32_t key = 0;
        if (!data || size < 4)
            return;
        std::memcpy(&key, data, 4);
        // Any other key ends here, before the configuration is requested.
        if (key != 67 && key != 99)
            return;
        IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_KEYDOWN [67 || 99]");
        std::unique_ptr<ZivraClientRequestConfiguration> configuration(new (std::nothrow)
                                                                           ZivraClientRequestConfiguration);
        if (host_ && configuration && GetConfiguration(configuration.get()))
            SwitchCamera(configuration.get(), false);
        return;
    }
    case kControlCamera:
        ControlCamera(data, size);
        return;
    case kVideoModeDone:
        IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE");
        videoModeSeconds_ = static_cast<int64_t>(std::time(nullptr));
        // The payload is not read: each such event flips the state, from 0 to 1 and then from 1 to
        // 0. The state has to be 1 before SendFeccHome is called, which sends nothing at 0.
        if (feccState_ == 0)
        {
            feccState_ = 1;
            IMP_LOG(TilpanoLogInfo, "PostEvent", "FECC State is ENABLED, Current Width = %d, Height=%d, seconds=%ld",
                    width_, height_, static_cast<long>(videoModeSeconds_));
            SendFeccHome();
            DisablePreview();
        }
        else
        {
            feccState_ = 0;
            IMP_LOG(TilpanoLogInfo, "PostEvent", "FECC State is DISABLED, Current Width = %d, Height=%d, seconds=%ld",
                    width_, height_, static_cast<long>(videoModeSeconds_));
        }
        return;
    default:
        IMP_LOG(TilpanoLogReceived, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_[%d]", static_cast<int>(event));
    }
}

void CustomPluginOwner_imp::SendFeccHome()
{
    if (!host_ || (feccState_ != 1 && feccState_ != 2))
        return;
    static const char* const kHome[2] = {"81 01 06 04 ff", "81 01 04 07 03 ff"};
    for (const char* command : kHome)
    {
        // outgoing_ is a member reused for both commands, so its fields are filled again before
        // each send.
        outgoing_.record.command = TilpanoViscaCommand;
        // "Custom" is also the id that ControlSerial requires before it passes command bytes on.
        std::snprintf(outgoing_.record.commandId, sizeof(outgoing_.record.commandId), "%s", "Custom");
        std::snprintf(outgoing_.record.commandData, sizeof(outgoing_.record.commandData), "%s", command);
        host_->table->sendEvent(host_, kInControlCamera, &outgoing_, sizeof(outgoing_));
        IMP_LOG(TilpanoLogDebug, "SendFeccHome", "SendFeccHome: [%s]", command);
    }
    feccState_ = 1;
}

void CustomPluginOwner_imp::DisablePreview()
{
    if (!host_)
        return;
    uint8_t off[8] = {0};
    host_->table->sendEvent(host_, kInPreview, off, sizeof(off));
    IMP_LOG(TilpanoLogInfo, "DisablePreview", "Disabling Preview for FECC");
}

void CustomPluginOwner_imp::ControlCamera(const void* data, uint32_t size)
{
    IMP_LOG(TilpanoLogDebug, "PostEvent", "ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA");
    TilpanoCameraControl control;
    if (!TilpanoReadCameraControl(data, size, &control))
    {
        IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> camera-control record of %u bytes refused.", size);
        return;
    }
    if (!host_)
        return;
    // Taken before the configuration request and the device scan, so the time those need counts
    // towards the zoom guard and the worker's 300 ms movement end.
    const uint64_t eventNs = PlatformSerialMonotonicNs();
    std::unique_ptr<ZivraClientRequestConfiguration> configuration(new (std::nothrow)
                                                                       ZivraClientRequestConfiguration);
    if (!configuration || !GetConfiguration(configuration.get()))
    {
        IMP_LOG(TilpanoLogError, "PostEvent",
                "CONTROL_CAMERA -> sendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION) failed.");
        return;
    }
    // Handled before the selected camera is looked up, so a switch request also works while none
    // is selected.
    if (control.command == TilpanoViscaCommand && control.commandId.find("SwitchCamera") != std::string::npos)
    {
        SwitchCamera(configuration.get(), true);
        return;
    }
    const int selected = configuration->selectedCamera;
    if (selected < 0 || selected >= configuration->cameraCount)
        return; // no camera matches while none is selected
    const std::string name = TilpanoReadText(configuration->cameraNames[selected], 128);

    const PlatformV4l2Backend* v4l2 = PlatformV4l2Get();
    std::vector<std::string> nodes;
    // The callback is a plain function pointer and can't capture, so the vector travels through
    // the context argument. Each path is copied into a string.
    if (!v4l2->listNodes(
            [](void* context, const char* path) { static_cast<std::vector<std::string>*>(context)->push_back(path); },
            &nodes))
    {
        IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> Can not create CLSID_VideoInputDeviceCategory.");
        return;
    }
    for (const std::string& node : nodes)
    {
        int fd = v4l2->open(node.c_str());
        v4l2_capability capability{};
        // The node may be open with only the query having failed, so it is closed if needed. One
        // unusable node does not end the search.
        if (fd < 0 || v4l2->ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0)
        {
            if (fd >= 0)
                v4l2->close(fd);
            IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> Can not bind IID_IPropertyBag.");
            continue;
        }
        // A camera's metadata node carries its card name too: only capture nodes are cameras.
        const uint32_t caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps
                                                                              : capability.capabilities;
        const std::string card = TilpanoReadText(reinterpret_cast<const char*>(capability.card), sizeof(capability.card));
        // The card must equal the configured name in full, unlike the substring test for supported
        // models. The loop does not stop at a match, so each capture node with that card name gets
        // the command.
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || card != name)
        {
            v4l2->close(fd);
            continue;
        }
        IMP_LOG(TilpanoLogInfo, "PostEvent", "CONTROL_CAMERA -> Sending FECC command to camera: [%s]", name.c_str());
        const int model = TilpanoSupportedCamera(name);
        if (model == 0 || model == 1 || model == 6 || model == 7)
        {
            // Set before the call, because ControlLogitechCamera loads both flags and takes its
            // step counts from the first.
            g_tilpanoBcc950.store(model == 0);
            g_tilpanoMultiStep.store(model != 0);
            ControlLogitechCamera(fd, control.command, eventNs);
        }
        else
        {
            // The serial path does not use the video node. Setting fd to -1 keeps the close at the
            // end of the loop from closing the same number twice, when another thread might
            // already have reused it.
            v4l2->close(fd);
            fd = -1;
            if (model >= 2 && model <= 5)
                ControlSerial(name, control, eventNs);
            else
                IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> Not supported FECC Camera: [%s]", name.c_str());
        }
        if (fd >= 0)
            v4l2->close(fd);
    }
}

void CustomPluginOwner_imp::ControlSerial(const std::string& name, const TilpanoCameraControl& control,
                                          uint64_t eventNs)
{
    SonyCameraControlOrder order;
    order.command = control.command;
    // The worker derives the zoom period from this text: a number above 65 gives 5 ms, above 30
    // gives 50 ms, anything else 300 ms.
    order.speedText = control.commandData.substr(0, 63);
    order.fast = name.find(kTilpanoCameras[5]) != std::string::npos;
    if (control.command == TilpanoViscaCommand)
    {
        // Storing another command makes a running movement end at its next poll, since
        // MovementEnds compares it with its own order. This happens even if the bytes are refused
        // below.
        shared_.lastEventNs.store(eventNs);
        shared_.currentCommand.store(control.command);
        IMP_LOG(TilpanoLogDebug, "PostEvent",
                "CONTROL_CAMERA -> Processing ZIVRA_CLIENT_CAMERA_CONTROL_VISCACOMMAND, commandId: [%s], commandData: [%s]",
                control.commandId.c_str(), control.commandData.c_str());
        if (control.commandId.find("Custom") == std::string::npos)
            return;
        std::string bad;
        if (!TilpanoParseViscaText(control.commandData, &order.visca, &bad))
        {
            IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> VISCA command not sent, [%s] is not a byte: [%s]",
                    bad.c_str(), control.commandData.c_str());
            return;
        }
        // The check sees the parsed bytes, the same ones the worker writes; the text is kept only
        // for the log.
        if (!TilpanoViscaPassThroughAllowed(order.visca))
        {
            IMP_LOG(TilpanoLogError, "PostEvent", "CONTROL_CAMERA -> VISCA command refused: [%s]",
                    TilpanoViscaHex(order.visca).c_str());
            return;
        }
        // Holds the calling thread for 500 ms. That is longer than the longest poll period of 300
        // ms, which gives a running movement time to notice the new command and stop.
        if (control.commandId.find("Zoom") != std::string::npos)
            PlatformSerialSleepUntil(PlatformSerialMonotonicNs() + 500000000u);
        order.passThrough = true;
        order.viscaText = control.commandData;
        StartWorker(order, "CONTROL_CAMERA -> CreateThread Failed VISCA Command: [%s]");
        return;
    }
    {
        // The command and time are renewed in the same step as the running worker's course is
        // read: a worker that has not decided to end yet follows them at its next poll, one that
        // has carries this event out before it leaves.
        std::lock_guard<std::mutex> hold(shared_.lock);
        shared_.lastEventNs.store(eventNs);
        shared_.currentCommand.store(control.command);
        // While a worker is moving the camera, a repeat of its command only renews the time. With
        // repeats every 100 ms the 300 ms limit is not reached, and the movement stops at the
        // first poll at least 300 ms after the last one.
        if (shared_.busy)
        {
            if (shared_.ending)
            {
                // There is one slot: a later event during the same ending replaces the earlier
                // order. The worker picks it up under the same lock.
                shared_.pending = true;
                shared_.pendingOrder = order;
            }
            return;
        }
        // Busy before the thread runs, so the next event does not start a second movement.
        if (control.command >= 0 && control.command <= 5)
        {
            // The number ties busy to one worker, so that a worker or a failed start clears it
            // only for its own movement. A command outside 0 to 5 skips this block, and its worker
            // sends the interface clear and returns without moving anything.
            order.movement = ++shared_.movement;
            shared_.busy = true;
            shared_.ending = false;
            shared_.pending = false;
        }
    }
    // Called after the lock is released: the failure path of StartWorker takes shared_.lock
    // itself, and a std::mutex can't be locked twice by one thread.
    StartWorker(order, "CONTROL_CAMERA -> CreateThread Failed");
}

void CustomPluginOwner_imp::StartWorker(const SonyCameraControlOrder& order, const char* failure)
{
    // Shared by the thread and its Worker entry, so the flag stays valid while the entry is moved
    // about in the vector.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ZivraClientPluginHost* host = host_;
    SonyCameraControlShared* shared = &shared_;
    const std::string iniFolder = TilpanoIniFolder();
    try
    {
        // The order and the folder are captured by value because they outlive this call; shared_
        // is captured by pointer and must outlive the thread.
        std::thread thread([host, shared, order, iniFolder, done]() {
            SonyCameraControl300H(host, shared, order, iniFolder);
            done->store(true);
        });
        std::lock_guard<std::mutex> hold(workersLock_);
        workers_.push_back(Worker{std::move(thread), done});
    }
    catch (const std::exception&)
    {
        // No thread will clear busy now, and if it stayed set, later movement events would be
        // taken as repeats and start nothing. The number is compared so that a newer movement
        // keeps its flag.
        if (order.movement != 0)
        {
            std::lock_guard<std::mutex> hold(shared_.lock);
            if (shared_.movement == order.movement)
                shared_.busy = false;
        }
        // One of the two failure texts has no %s; printf formatting then ignores the extra
        // argument.
        IMP_LOG(TilpanoLogError, "PostEvent", failure, order.viscaText.c_str());
    }
}

// ---- the plug-in object ----

CustomPluginOwner::CustomPluginOwner(ZivraClientPluginHost* host)
{
    // A failed allocation leaves imp_ null, which is why the other methods test it before use.
    imp_ = new (std::nothrow) CustomPluginOwner_imp(host);
}

CustomPluginOwner::~CustomPluginOwner()
{
    delete imp_;
}

void CustomPluginOwner::Destroy()
{
    // The destructor is private, so the object has to be created with new and is released here. It
    // must not be used after this call.
    delete this;
}

bool CustomPluginOwner::PostEvent(uint32_t event, void* data, uint32_t size, void*)
{
    if (imp_)
        imp_->PostEvent(event, data, size);
    return false;
}

// Blocks until the workers are joined, but keeps imp_ alive; Destroy is what frees it.
void CustomPluginOwner::Stop()
{
    // No host call may follow the stop: running serial workers end here.
    if (imp_)
        imp_->StopWorkers();
}

const char* CustomPluginOwner::GetVersion()
{
    return imp_ ? kTilpanoVersion : "";
}
