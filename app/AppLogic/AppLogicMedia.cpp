// The media framework object and the local participant; see AppLogicMedia.h.
#include "app/AppLogic/AppLogicMedia.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "ProtocolStack/KemUri.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemLabelFont.h"
#include "Render/KemWindow.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCameraEncoder.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicFecc.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLog.h"

// Builds and tears down the media framework object (capturer, renderer, resource monitor) and the
// local participant that joins a conference, and starts and stops the call's media.
// CreateKemAppObj completes an object privately and then hangs it on the logic;
// CreateKemAppParticipant adds stacks, addresses and participant to it; StartMedia and StopMedia
// run the devices. The call code reaches these steps through the table of
// AppLogicMediaCallFramework, the device layer through slots that look the object up anew. The
// build lock serialises building and destroying and is taken before the framework lock, which
// protects users of the object against its removal.
#define APP_CAT AppLogCategory()

namespace
{

// Declared ahead because DestroyKemAppObj needs it before its definition, which stands with the
// participant code.
void DestroyParticipantOf(AppLogic* logic, AppLogicFramework* f);

// ICE connectivity checks on the media connections: a far end that offers no ICE is reached on
// its default candidates instead.
const uint8_t kUseIce = 1;

// The process-wide local signalling port: 0 (any).
uint16_t g_localSignalingPort = 0;

AppConfiguration* Cfg(AppLogic* logic)
{
    return applogic_account::Config(logic);
}

// Without a configuration the preference is 0. CreateKemAppObj records the value and StartMedia
// compares against it to see whether the camera has to be chosen again.
uint32_t VideoPreference(AppLogic* logic)
{
    AppConfiguration* c = Cfg(logic);
    return c ? AppConfigurationGetVideoPreferences(c) : 0;
}

// Read when a framework object is built and again after a participant is destroyed; the result is
// kept in signalingOverTls, so a change of account takes effect with the next participant and not
// in the middle of one.
bool SignalingOverTls(AppLogic* logic)
{
    // A guest's sign-in (a room link's) carries the secured flag of its own manager connection;
    // the configuration's is the signed-in user's, never set for a guest.
    {
        KemMutexGuard hold(&logic->account.lock);
        if (logic->account.signInRecord.guest)
            return logic->account.signInRecord.secured != 0;
    }
    AppConfiguration* c = Cfg(logic);
    return c && AppConfigurationGetEmcpSecured(c) != 0;
}

// ---- the selected microphone's processing, as the audio settings ask it ----
// The landed device back ends offer no processing of the operating system (capability 0);
// the client's own gain control is the capturer's, the echo suppressor the participant's.

template <typename F> auto WithFramework(void* context, F f) -> decltype(f(nullptr))
{
    // Looks the object up and runs f inside one hold of the framework lock, so the object cannot
    // be taken off the logic in between. f is also called when there is no object and must accept
    // null. It must not wait for a lock whose holder may be waiting for this one.
    AppLogic* logic = static_cast<AppLogic*>(context);
    KemMutexGuard hold(&logic->media.frameworkLock);
    return f(AppLogicMediaFramework(logic));
}

// These three answer for processing the operating system would do: no capability, state off and
// not readable, change refused. They need no framework object and ignore their context.
uint32_t NoCapability(void*)
{
    return 0;
}
bool NoState(void*, bool* on)
{
    *on = false;
    return false;
}
bool NoChange(void*, bool)
{
    return false;
}
// A microphone counts as started in the capturer's state 2; without a framework object the answer
// is false.
bool MicrophoneStarted(void* context)
{
    return WithFramework(context, [](AppLogicFramework* f) {
        return f && KemAppCapturerGetMicrophoneState(&f->capturer) == 2;
    });
}
bool OwnAgcOn(void* context)
{
    return WithFramework(context, [](AppLogicFramework* f) {
        if (!f)
            return false;
        // The capturer's processing chain has a lock of its own, taken inside the framework lock.
        // The functions here that need both use this order, and a new one has to follow it.
        KemMutexGuard chain(&f->capturer.chainLock);
        return f->capturer.agc && KemAudioOldAgcIsEnabled(f->capturer.agc);
    });
}
void SetOwnAgc(void* context, bool on)
{
    WithFramework(context, [on](AppLogicFramework* f) {
        if (!f)
            return 0;
        KemMutexGuard chain(&f->capturer.chainLock);
        // A capturer without a gain control is left alone, and the request ends without a report.
        if (f->capturer.agc)
        {
            if (on)
                KemAudioOldAgcEnable(f->capturer.agc);
            else
                KemAudioOldAgcDisable(f->capturer.agc);
        }
        return 0;
    });
}
// The echo suppressor belongs to the participant, so outside a call the answer is false even while
// a framework object exists.
bool SuppressorOn(void* context)
{
    return WithFramework(context, [](AppLogicFramework* f) {
        // The local participant is cleared under the lock before the participant goes.
        return f && f->localParticipant.load() && KemAppParticipantIsEchoSuppressorOn(&f->participant);
    });
}
void SetSuppressor(void* context, bool on)
{
    WithFramework(context, [on](AppLogicFramework* f) {
        // Without a local participant the wish is dropped and not remembered here; it has to be
        // set again once a participant exists.
        if (f && f->localParticipant.load())
        {
            if (on)
                KemAppParticipantEchoSuppressorOn(&f->participant);
            else
            {
                KemAppParticipantEchoSuppressorOff(&f->participant);
                // What the frequency-domain processor learnt with the suppressor goes with it.
                KemMutexGuard chain(&f->capturer.chainLock);
                if (f->capturer.spectral && KemAudioSpectralProcessorIsEnabled(f->capturer.spectral))
                    KemAudioSpectralProcessorReset(f->capturer.spectral);
            }
        }
        return 0;
    });
}

// ---- the device slots the device layer hands its selection to ----
// Their context is the logic: the object is looked up under its lock, so a slot called while
// the object goes finds none.

void SlotSetCamera(void* context, KemVideoCapturer* camera, const KemVector_KemVideoCapturerFormat* formats,
                   bool restart)
{
    AppLogic* logic = static_cast<AppLogic*>(context);
    WithFramework(context, [&](AppLogicFramework* f) {
        if (!f)
            return 0;
        // The capturer takes an array and a count. The vector's first element serves as the
        // array's start; a null or empty vector gives a null pointer and 0, as taking element 0 of
        // it would not be allowed.
        const KemVideoCapturerFormat* options = nullptr;
        uint32_t count = 0;
        if (formats && KemVector_KemVideoCapturerFormatSize(formats) > 0)
        {
            options = KemVector_KemVideoCapturerFormatAt(const_cast<KemVector_KemVideoCapturerFormat*>(formats), 0);
            count = (uint32_t)KemVector_KemVideoCapturerFormatSize(formats);
        }
        // Also reached with a null camera, and then nothing is restarted below. The device is
        // exchanged under the framework lock, together with the test for a participant.
        KemAppCapturerSetCamera(&f->capturer, camera, options, count, false);
        // A camera reconfigured during a call captures again at once, unless it is private.
        const bool muted =
            logic->devices && (logic->devices->cameraMuted.load() || logic->devices->videoMutedByServer.load());
        if (restart && camera && f->localParticipant.load() && !muted && !KemAppCapturerStartCamera(&f->capturer))
            KEM_LOG_ERROR(APP_CAT, "KemAppCapturerStartVideo() returned error!");
        return 0;
    });
}

void SlotSetMicrophone(void* context, KemAudioCapturer* microphone, bool keepDevice)
{
    WithFramework(context, [&](AppLogicFramework* f) {
        if (f)
        {
            KemAppCapturerSetMicrophone(&f->capturer, microphone, keepDevice);
            // The debug window is given what the capturer now reports as its microphone, not the
            // argument, so the two agree whatever the capturer made of the request.
            if (f->audioDebugBuilt)
                KemAudioDebugDialogSetCaptureDevice(&f->audioDebug, KemAppCapturerGetMicrophone(&f->capturer));
        }
        return 0;
    });
}

// Returns what the renderer said, or false without a framework object, so the device layer can
// tell that the speaker was not taken over.
bool SlotSetSpeaker(void* context, KemAudioPlaybackDevice* speaker, bool gone)
{
    return WithFramework(context, [&](AppLogicFramework* f) {
        if (!f)
            return false;
        const bool set = KemAppRendererSetSpeakers(&f->renderer, speaker, gone, 0);
        // The debug window never reads a speaker the renderer has let go.
        if (f->audioDebugBuilt)
            KemAudioDebugDialogSetPlaybackDevice(&f->audioDebug, KemAppRendererGetSpeaker(&f->renderer));
        return set;
    });
}

void SlotSetSpeakerVolume(void* context, uint32_t percent)
{
    WithFramework(context, [&](AppLogicFramework* f) {
        if (f)
            KemAppRendererSetSpeakerVolume(&f->renderer, percent);
        return 0;
    });
}

// Full volume is the answer while no renderer can be asked.
uint32_t SlotSpeakerVolume(void* context)
{
    return WithFramework(context, [](AppLogicFramework* f) -> uint32_t {
        return f ? KemAppRendererGetSpeakerVolume(&f->renderer) : 100u;
    });
}

// Tells the device layer which device is in use. The pointer is typeless, so the caller must read
// it as the kind it asked for; an unknown kind gives null, just as a missing object does.
void* SlotCurrent(void* context, uint32_t kind)
{
    return WithFramework(context, [&](AppLogicFramework* f) -> void* {
        if (!f)
            return nullptr;
        switch (kind)
        {
        case APP_DEVICE_CAMERA:
            return KemAppCapturerGetCamera(&f->capturer);
        case APP_DEVICE_MICROPHONE:
            return KemAppCapturerGetMicrophone(&f->capturer);
        case APP_DEVICE_SPEAKER:
            return KemAppRendererGetSpeaker(&f->renderer);
        default:
            return nullptr;
        }
    });
}

void SlotCaptureSettings(void* context, uint32_t minimumFrameRate, bool cpuLimit, bool bandwidthDownsampling)
{
    WithFramework(context, [&](AppLogicFramework* f) {
        if (f)
        {
            // All three settings are made under one hold of the lock, so they reach the same
            // capturer together.
            KemAppCapturerSetMinEncodeRate(&f->capturer, minimumFrameRate);
            KemAppCapturerSetUseCpuLimit(&f->capturer, cpuLimit);
            KemAppCapturerSetDownsamplingAllowed(&f->capturer, bandwidthDownsampling);
        }
        return 0;
    });
}

// Called once the framework object hangs on the logic, because the slots find it there.
// DestroyKemAppObj withdraws both tables with null before it takes the object apart.
void InstallDeviceSlots(AppLogic* logic)
{
    if (!logic->devices)
        return;
    // The initialiser goes by position: the three refusing functions twice, then microphone, gain
    // control and suppressor. A field added to or moved in the structure must be followed here.
    AppLogicAudioProcessing processing{logic,         &NoCapability, &NoState,      &NoChange,
                                       &NoCapability, &NoState,      &NoChange,     &MicrophoneStarted,
                                       &OwnAgcOn,     &SetOwnAgc,    &SuppressorOn, &SetSuppressor};
    AppLogicDevicesSetAudioProcessing(logic, &processing);
    AppLogicMediaDevices slots{};
    // The slots get the logic as their context and not the framework object, which may be replaced
    // while the table is installed.
    slots.context = logic;
    slots.setCamera = &SlotSetCamera;
    slots.setMicrophone = &SlotSetMicrophone;
    slots.setSpeaker = &SlotSetSpeaker;
    slots.current = &SlotCurrent;
    slots.setCaptureSettings = &SlotCaptureSettings;
    slots.setSpeakerVolume = &SlotSetSpeakerVolume;
    slots.speakerVolume = &SlotSpeakerVolume;
    AppLogicDevicesSetMedia(logic, &slots);
}

// The video windows' modules (window message loop, renderer devices, the label font) live
// while a framework object does.
bool HoldWindowModules()
{
    // The font is loaded once per process, and a failure is neither repeated nor fatal: the
    // renderer works on, without drawn names.
    static std::once_flag font;
    std::call_once(font, [] {
        if (!KemLabelFontInitialize())
            KEM_LOG_WARNING(APP_CAT, "No label font: participant names are not drawn");
    });
    if (!KemDirectXRendererInitialize())
        return false;
    if (!KemWindowInitialize())
    {
        // A failed second step gives back the first, so false means that nothing is held and
        // ReleaseWindowModules must not be called.
        KemDirectXRendererUninitialize();
        return false;
    }
    return true;
}

void ReleaseWindowModules()
{
    // The reverse of the order in which HoldWindowModules took them.
    KemWindowUninitialize();
    KemDirectXRendererUninitialize();
}

// Frees a complete or partly built object; the built flags tell which pieces exist. The one part
// without a flag is the resource monitor, so it must have been constructed before this is called.
// A participant has to be gone already, because this function does not look for one.
void FreeFramework(AppLogicFramework* f)
{
    if (f->audioDebugBuilt)
        KemAudioDebugDialogDestruct(&f->audioDebug); // closes an open window first
    f->audioDebugBuilt = false;
    AppLogicShareStopReadBack(f);
    // A self-view still shown draws into the renderer: it stops before the renderer goes.
    if (f->capturerBuilt && f->rendererBuilt)
        KemAppCapturerStopPreview(&f->capturer);
    // The renderer and capturer go before the window modules and the resource monitor: both were
    // constructed with a pointer to the monitor, and the renderer draws in those windows.
    if (f->rendererBuilt)
        KemAppRendererDestruct(&f->renderer);
    if (f->capturerBuilt)
        KemAppCapturerDestruct(&f->capturer);
    if (f->windowModulesHeld)
        ReleaseWindowModules();
    KemResourceMonitorDestruct(&f->resourceMonitor);
    // The object was made by placement new in the allocator's memory, so the destructor is called
    // by hand and the memory returned separately, with the size it was allocated with.
    f->~AppLogicFramework();
    KemAllocatorDeallocate(KemAllocatorGetDefault(), f, sizeof(*f));
}

} // namespace

// The acquire pairs with the release in CreateKemAppObj: whoever sees the pointer also sees the
// finished object. No lock is taken, so the pointer itself does not keep the object alive; a
// caller whose thread may run against a teardown holds the build or framework lock while using it.
AppLogicFramework* AppLogicMediaFramework(AppLogic* logic)
{
    return logic ? logic->media.framework.load(std::memory_order_acquire) : nullptr;
}

// ---- lifecycle of the block ----

namespace
{
// The table's functions take the logic first, while the functions behind them differ in argument
// order or result; these small steps adapt them.
bool StepCreateParticipant(AppLogic* logic, const char* proxyAddress, const char* proxyPort, const char* displayName,
                           const char* userName)
{
    return CreateKemAppParticipant(proxyAddress, proxyPort, displayName, logic, userName);
}
// StartMedia has no result, so the presence of the object is tested here. True means that the
// start was attempted, not that each device opened.
bool StepStartMedia(AppLogic* logic)
{
    if (!AppLogicMediaFramework(logic))
        return false;
    StartMedia(logic);
    return true;
}
// Fails without a participant, which is the case before CreateKemAppParticipant and once its
// teardown has begun. True means the request was accepted; the far end's answer comes through the
// join callbacks.
bool StepJoin(AppLogic* logic, const KemUri* conference)
{
    KemAppParticipantHandle* p = AppLogicMediaGetParticipant(logic);
    return p && KemAppParticipantJoin(p, conference);
}
bool StepLeave(AppLogic* logic)
{
    KemAppParticipantHandle* p = AppLogicMediaGetParticipant(logic);
    return p && KemAppParticipantLeave(p);
}
bool StepHasFramework(AppLogic* logic)
{
    return AppLogicMediaFramework(logic) != nullptr;
}
bool StepHasParticipant(AppLogic* logic)
{
    return AppLogicMediaGetLocalParticipant(logic) != nullptr;
}
// Stops the renderer's side alone. Camera, microphone and preview run on until StopMedia.
void StepStopReceivedMedia(AppLogic* logic)
{
    if (AppLogicFramework* f = AppLogicMediaFramework(logic))
        KemAppRendererStopMedia(&f->renderer);
}
} // namespace

const AppLogicCallFramework* AppLogicMediaCallFramework()
{
    // Filled by position, so the order has to follow the structure's fields. The table is static
    // and holds no state, which is why one pointer can be handed out for the whole process.
    static const AppLogicCallFramework table{&CreateKemAppObj, &StepCreateParticipant, &StepStartMedia, &StepJoin,
                                             &StepLeave,       &StopMedia,             &DestroyKemAppParticipant,
                                             &DestroyKemAppObj, &StepHasFramework,     &StepHasParticipant,
                                             &StepStopReceivedMedia};
    return &table;
}

// Constructs the three locks in turn; a failure takes back those already made, so false leaves no
// lock behind. Nothing else of the block may be used before this has succeeded.
bool AppLogicMediaConstruct(AppLogic* logic)
{
    if (!KemMutexConstruct(&logic->media.addressLock))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to contruct valid address mutex");
        return false;
    }
    logic->media.addressLockBuilt = true;
    if (!KemMutexConstruct(&logic->media.frameworkLock))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to contruct framework mutex");
        KemMutexDestruct(&logic->media.addressLock);
        logic->media.addressLockBuilt = false;
        return false;
    }
    logic->media.frameworkLockBuilt = true;
    if (!KemMutexConstruct(&logic->media.buildLock))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to contruct framework mutex");
        KemMutexDestruct(&logic->media.frameworkLock);
        KemMutexDestruct(&logic->media.addressLock);
        logic->media.frameworkLockBuilt = logic->media.addressLockBuilt = false;
        return false;
    }
    // CreateKemAppObj and DestroyKemAppObj test this flag and refuse or return without it. Being
    // the last lock built, it stands for the other two as well.
    logic->media.buildLockBuilt = true;
    AppLogicCallSetFramework(logic, AppLogicMediaCallFramework());
    // The first reading fills the list; it is not a change to report.
    AppLogicMediaRefreshAddresses(logic, false);
    logic->media.networkInterfacesChanged.store(false);
    return true;
}

void AppLogicMediaStop(AppLogic* logic)
{
    StopStatistics(logic); // it reads the framework object
    AppLogicLayoutStop(logic); // so does the background thread

    // The start thread is joined before the object is destroyed. In the other order it could
    // finish a new object after the destroy and leave it hanging on the logic.
    if (logic->media.startFwRunning.load())
    {
        KemThreadDestruct(&logic->media.startFwThread); // joins
        logic->media.startFwRunning.store(false);
    }
    DestroyKemAppObj(logic);
}

void AppLogicMediaDestruct(AppLogic* logic)
{
    // Stopping comes first because destroying the framework object takes two of the locks released
    // below. The flags keep a lock that was never built, or is already gone, from being
    // destructed.
    AppLogicMediaStop(logic);
    if (logic->media.addressLockBuilt)
        KemMutexDestruct(&logic->media.addressLock);
    logic->media.addressLockBuilt = false;
    if (logic->media.frameworkLockBuilt)
        KemMutexDestruct(&logic->media.frameworkLock);
    logic->media.frameworkLockBuilt = false;
    if (logic->media.buildLockBuilt)
        KemMutexDestruct(&logic->media.buildLock);
    logic->media.buildLockBuilt = false;
}

// ---- framework object ----

bool CreateKemAppObj(AppLogic* logic)
{
    // Replaces any existing object with a new one and returns true once it is in use. A failure
    // frees what was built so far and tells the user: message 42 when the windows or the renderer
    // failed, 33 otherwise. Without the build lock it returns false without a message.
    if (!logic->media.buildLockBuilt)
        return false;
    KemMutexGuard build(&logic->media.buildLock);
    // Takes the build lock again on this thread, so the mutex has to be one its holder can lock
    // twice. The old object goes first, so two never exist side by side.
    DestroyKemAppObj(logic);
    KEM_LOG_INFO(APP_CAT, "CreateKemAppObj() enter");
    // 2-D layout: 16:9 tiles, 30 % deviation either way, three options.
    static const uint32_t kLayout[5] = {16, 9, 30, 30, 7};

    void* memory = KemAllocatorAllocate(KemAllocatorGetDefault(), sizeof(AppLogicFramework));
    if (!memory)
    {
        KEM_LOG_ERROR(APP_CAT, "could not allocate KemApp object!");
        AppLogicSendUserMessage(logic, 33, 0);
        return false;
    }
    // FreeFramework decides by the built flags what to destruct, so they have to start as false
    // for a failure halfway through.
    memset(memory, 0, sizeof(AppLogicFramework));
    AppLogicFramework* f = new (memory) AppLogicFramework();
    // The start value -1 is also what the participant's teardown puts back, so each participant
    // begins with the same state.
    f->cachedValues[0] = f->cachedValues[1] = -1;
    // A port below 1024 or equal to 65535 is replaced by 0, which lets the system choose: 1023
    // becomes 0, 1024 stays.
    if (g_localSignalingPort < 1024 || g_localSignalingPort == 65535)
        g_localSignalingPort = 0;

    if (!KemResourceMonitorConstruct(&f->resourceMonitor, KemResourceMonitorDefaultProbe()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemResourceMonitorConstruct() returned error!");
        // Taken apart by hand and not through FreeFramework, which would destruct the resource
        // monitor that has just failed to construct.
        f->~AppLogicFramework();
        KemAllocatorDeallocate(KemAllocatorGetDefault(), f, sizeof(*f));
        AppLogicSendUserMessage(logic, 33, 0);
        return false;
    }
    f->signalingOverTls = SignalingOverTls(logic);
    // Remembered for StartMedia: if the preference is still the same then, the camera chosen below
    // is kept; otherwise it is selected again.
    logic->media.videoPreferenceAtCreate = (int32_t)VideoPreference(logic);
    KemResourceMonitorSetEncodeShare(&f->resourceMonitor, 55);

    static const uint32_t kVezo[3] = {2, 1, 1};
    // The product 1920 x 1080 x 60 is 124416000 and fits in 32 bits. The capturer is given the
    // address of the resource monitor, which therefore has to outlive it.
    if (!KemAppCapturerConstruct(&f->capturer, 16, 9, 1920u * 1080u * 60u, kVezo, false, &f->resourceMonitor,
                                 &AppLogicCapturerCallback, nullptr, logic, KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemAppCapturerConstruct() returned error!");
        FreeFramework(f);
        AppLogicSendUserMessage(logic, 33, 0);
        return false;
    }
    f->capturerBuilt = true;
    KemAppCapturerSetEncoderConfiguredCallback(&f->capturer, &EncoderCallback, logic);

    // Needed before either kind of renderer is constructed, since both open windows.
    if (!HoldWindowModules())
    {
        KEM_LOG_ERROR(APP_CAT, "KemAppRendererConstruct() returned error!");
        FreeFramework(f);
        AppLogicSendUserMessage(logic, 42, 0);
        return false;
    }
    // Set right after success, so that each later failure path releases the modules exactly once
    // through FreeFramework.
    f->windowModulesHeld = true;
    uint32_t maxParticipants = logic->media.participantLimit.load();
    // The stored limit may exceed what this system may show; the renderer gets the smaller value,
    // while the stored one is left unchanged.
    if (maxParticipants > AppLogicMaxParticipantCount(logic))
        maxParticipants = AppLogicMaxParticipantCount(logic);
    AppLogicRect rect;
    {
        // Copied under the lock and used afterwards without it, so the GUI's requests do not wait
        // for the renderer's construction.
        std::lock_guard<std::mutex> hold(logic->layout.rectLock); // the GUI's requests change it
        rect = logic->videoRect;
    }
    KemAppRenderer* built = nullptr;
    // With a GUI window the renderer becomes its child at the layout rectangle; with handle 0 it
    // opens a window of its own and takes just the size from the rectangle.
    if (logic->guiWindow)
    {
        KEM_LOG_INFO(APP_CAT, "layoutRect: l = %d t = %d r = %u b = %u", rect.left, rect.top, (unsigned)rect.right,
                     (unsigned)rect.bottom);
        const KemRect r = {rect.left, rect.top, rect.right, rect.bottom};
        built = KemAppRendererConstructChild(&f->renderer, &logic->guiWindow, &r, kLayout, maxParticipants, 0,
                                             &f->resourceMonitor, &AppLogicRendererDecodeLimitCallback, nullptr,
                                             nullptr, nullptr, logic, KemAllocatorGetDefault());
        if (!built)
            KEM_LOG_ERROR(APP_CAT, "KemAppRendererConstructChild() returned error!");
    }
    else
    {
        KEM_LOG_INFO(APP_CAT, "about to call KemAppRendererConstruct()");
        const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
        // Each side falls back separately: the rectangle (10, 20, 650, 380) gives 640 x 360, an
        // unset one gives 640 x 360 through the defaults, and (0, 0, 800, 0) gives 800 x 360.
        built = KemAppRendererConstruct(&f->renderer, width > 0 ? (uint32_t)width : 640u,
                                        height > 0 ? (uint32_t)height : 360u, kLayout, maxParticipants, 0,
                                        &f->resourceMonitor, &AppLogicRendererDecodeLimitCallback, nullptr, nullptr,
                                        nullptr, logic, KemAllocatorGetDefault());
        if (!built)
            KEM_LOG_ERROR(APP_CAT, "KemAppRendererConstruct() returned error!");
    }
    if (!built)
    {
        FreeFramework(f);
        AppLogicSendUserMessage(logic, 42, 0);
        return false;
    }
    f->rendererBuilt = true;
    if (f->resourceMonitor.hyperThreadingEnabled && f->resourceMonitor.usableCores > 3)
        KEM_LOG_INFO(APP_CAT, "Found high end system");

    // Callbacks, label and settings are put in place while the object is still private to this
    // function, so other threads do not meet a half-configured renderer.
    AppLogicRegisterRendererCallbacks(logic, f);
    AppLogicLayoutApplyLabel(logic, &f->renderer);
    if (AppConfiguration* c = Cfg(logic))
    {
        // A new object starts with the preferred layout switched off in the configuration too.
        // Whoever reads the setting afterwards gets off until a layout event turns it on again.
        AppConfigurationDisablePreferredLayout(c);
        KemAppRendererSetShowLabels(&f->renderer, AppConfigurationGetShowConfParticipantName(c));
    }
    KemAppRendererSetMinDecodeStreams(&f->renderer, logic->media.minParticipantsLimit.load());
    // The debug window is optional: without it the object is still used, and code that feeds or
    // shows the window tests audioDebugBuilt first.
    f->audioDebugBuilt =
        KemAudioDebugDialogConstruct(&f->audioDebug, nullptr, nullptr, KemAllocatorGetDefault()) != nullptr;
    if (!f->audioDebugBuilt)
        KEM_LOG_ERROR(APP_CAT, "KemAudioDebugDialogConstruct() failed to construct debug dialog!");

    // The object is complete: hang it on the logic, then hand it the selected devices.
    logic->media.framework.store(f, std::memory_order_release);
    // Set after the pointer is stored, so a thread that sees this flag finds the object behind it.
    // DestroyKemAppObj works the other way round, pointer first.
    logic->media.frameworkCreated.store(true);
    AppLogicShareResetBlankFrames(logic);
    AppLogicShareStartReadBack(logic, f);
    logic->mediaFrameworkPresent.store(true, std::memory_order_relaxed);
    InstallDeviceSlots(logic);
    // Has to follow InstallDeviceSlots, because a selected camera reaches the capturer through the
    // slots. If none can be selected, the GUI is asked to offer a choice and the creation still
    // succeeds.
    if (logic->devices && SelectCamera(logic) == APP_LOGIC_NO_DEVICE)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    return true;
}

// Takes the object off the logic and then frees it, participant included. Calling it without an
// object is harmless, which lets CreateKemAppObj and AppLogicMediaStop call it without asking
// first.
void DestroyKemAppObj(AppLogic* logic)
{
    if (!logic->media.buildLockBuilt)
        return;
    KemMutexGuard build(&logic->media.buildLock);
    // Off the logic first; a reader that took the object before holds the lock until it is done.
    KemMutexLock(&logic->media.frameworkLock);
    // The exchange hands the object to this thread alone. Users under the framework lock have
    // either finished or will find null, so the long teardown can run with that lock released.
    AppLogicFramework* f = logic->media.framework.exchange(nullptr, std::memory_order_acq_rel);
    KemMutexUnlock(&logic->media.frameworkLock);
    if (!f)
        return;
    KEM_LOG_INFO(APP_CAT, "Destroying AppFramework object");
    logic->media.frameworkCreated.store(false);
    logic->mediaFrameworkPresent.store(false, std::memory_order_relaxed);
    // The slots are withdrawn without the framework lock. A slot takes that lock while a device
    // manager's lock is held, so holding it over these calls could block both sides.
    if (logic->devices)
    {
        AppLogicDevicesSetMedia(logic, nullptr);
        AppLogicDevicesSetAudioProcessing(logic, nullptr);
    }
    // The participant goes first, since it has to be detached from the capturer and renderer that
    // FreeFramework destructs.
    DestroyParticipantOf(logic, f);
    FreeFramework(f);
}

namespace
{
int32_t StartFwThreadBody(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    // A failed creation has already told the user, so it is just logged here. The end event is
    // posted in both cases, because its handler is what joins this thread and allows another
    // start.
    if (!CreateKemAppObj(logic))
        KEM_LOG_ERROR(APP_CAT, "CreateKemAppObj() returned error!");
    else if (logic->roomSystem)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, nullptr, 0);
    if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_STARTFWTHREADEND, nullptr, 0, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "OnEvent() returned error!");
        if (AppLogicGetClientState() == 3)
            AppLogicSendUserMessage(logic, 86, 0);
    }
    return 0;
}
} // namespace

// Builds the framework object on a thread of its own, so the caller does not wait for windows and
// devices. The result shows in the logic's state, not here.
void StartFw(AppLogic* logic)
{
    bool idle = false;
    // The exchange lets one caller through. The flag stays up until the thread has been joined, so
    // a start requested meanwhile is dropped without a message.
    if (!logic->media.startFwRunning.compare_exchange_strong(idle, true))
        return;
    if (!KemThreadConstruct(&logic->media.startFwThread, "AppLogicStartFwThread", 0, 0, &StartFwThreadBody, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        logic->media.startFwRunning.store(false);
        return;
    }
    if (!KemThreadStart(&logic->media.startFwThread))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
        // No thread ran and no end event will follow, so the thread object and the flag are given
        // back here; otherwise no later start would get through.
        KemThreadDestruct(&logic->media.startFwThread);
        logic->media.startFwRunning.store(false);
    }
}

void AppLogicMediaOnStartFwThreadEnd(AppLogic* logic)
{
    // AppLogicMediaStop may have joined the thread while its end event was still waiting. The flag
    // is then down, and the thread object is not destructed a second time.
    if (!logic->media.startFwRunning.load())
        return;
    KemThreadDestruct(&logic->media.startFwThread);
    logic->media.startFwRunning.store(false);
}

// ---- local participant ----

bool LogicCreateSignalingTransportAddress(AppLogic* logic, KemTransport* transport, bool secure, std::string* uri,
                                          KemTransportAddress* local)
{
    // The host part is the account's participant ID, or the endpoint ID if that is empty, or
    // "localhost" if both are. The first character decides, so the IDs must be terminated strings.
    const char* host = logic->account.participantId[0] ? logic->account.participantId : logic->endpointId;
    KemUri scip;
    if (!KemUriConstructScip(&scip, nullptr, host[0] ? host : "localhost", g_localSignalingPort,
                             secure ? "TLS" : "TCP", KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemUriConstructScip() returned error!");
        return false;
    }
    KemString text;
    KemStringConstructDefault(&text, KemAllocatorGetDefault());
    const bool ok = KemUriToString(&scip, &text);
    // Copied to the caller's string before the KemString that owns the text is destructed.
    if (ok)
        *uri = KemStringGetCStr(&text);
    KemStringDestruct(&text);
    KemUriDestruct(&scip);
    if (!ok)
    {
        KEM_LOG_ERROR(APP_CAT, "KemStringConstructDefault() returned error!");
        return false;
    }
    const std::string bind = "0.0.0.0:" + std::to_string(g_localSignalingPort);
    if (!KemTransportAddressConstructFromString(local, transport, bind.c_str(), (uint32_t)bind.size()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemTransportAddressConstructDefault() returned error!");
        return false;
    }
    // An optional field takes effect together with its presence bit, so the two are set as a pair.
    local->connectionMode = KemTransportAddressConnectionModeActive;
    local->presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    if (secure && !LogicSetSecureSignalingAddress(logic, local))
    {
        // The address belongs to the caller on true alone. On false it has been destructed or was
        // never constructed, so the caller must not touch it.
        KemTransportAddressDestruct(local);
        return false;
    }
    return true;
}

bool LogicCreateMediaTransportAddress(AppLogic* logic, AppLogicFramework* f, KemVector_KemTransportAddress* out,
                                      uint16_t low, uint16_t high)
{
    // The vector is constructed here. On true the caller destructs it, on false that has already
    // happened. Each address in it carries the port range low to high.
    KemVector_KemTransportAddressConstructDefault(out, KemAllocatorGetDefault());
    auto add = [&](const KemSocketAddress& socketAddress) {
        KemTransportAddress a;
        if (!KemTransportAddressConstructFromSocketAddress(&a, f->media.current, &socketAddress))
        {
            KEM_LOG_ERROR(APP_CAT, "KemTransportAddressConstructFromSocketAddress() returned error!");
            return false;
        }
        a.portRangeLow = low;
        a.portRangeHigh = high;
        a.presence |= KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH;
        const bool ok = KemVector_KemTransportAddressPushBack(out, &a);
        // The local address is destructed whether the push succeeded or not; what stays in the
        // vector is the vector's own.
        KemTransportAddressDestruct(&a);
        if (!ok)
            KEM_LOG_ERROR(APP_CAT, "KemVectorPushBack() returned error!");
        return ok;
    };
    // Through the conference proxy a single wildcard address is enough, and the list of interfaces
    // is not consulted. This flag has to be set before the function is called.
    if (f->viaZivraProxy)
    {
        KEM_LOG_INFO(APP_CAT, "Call thru ZivraProxy. Using 0.0.0.0:0 as media transport address");
        KemSocketAddress any{};
        any.family = 2;
        if (!add(any))
        {
            KemVector_KemTransportAddressDestruct(out);
            return false;
        }
        return true;
    }
    AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES];
    // Works on a copy, so a refresh of the interface list cannot change it during the loop.
    const uint32_t count = AppLogicMediaCopyValidAddresses(logic, list);
    if (count == 0)
    {
        KEM_LOG_ERROR(APP_CAT, "The machine has not valid network interface to establish connection");
        KemVector_KemTransportAddressDestruct(out);
        return false;
    }
    KEM_LOG_INFO(APP_CAT, "Valid network interface addresses of machine to be used for transport address are: %s",
                 AppLogicValidAddressesText(list, count).c_str());
    // One media address per valid interface. The first one that fails drops the whole vector, so a
    // participant is never built on a partial list.
    for (uint32_t i = 0; i < count; ++i)
    {
        KemSocketAddress s{};
        s.family = (int32_t)list[i].family;
        memcpy(s.address, list[i].address, sizeof(s.address));
        s.scopeId = list[i].scopeId;
        if (s.scopeId)
            KEM_LOG_INFO(APP_CAT, "Using scope_id %d for interface %d", (int)s.scopeId, (int)i);
        if (!add(s))
        {
            KemVector_KemTransportAddressDestruct(out);
            return false;
        }
    }
    return true;
}

namespace
{

// One of the four variants: the stacks (with or without proxies), the signalling listener
// (plain or secure), the media addresses and the participant itself.
bool CreateParticipantVariant(AppLogic* logic, AppLogicFramework* f, const char* displayName,
                              const AppLogicStackProxies* proxies, bool secure, uint16_t low, uint16_t high)
{
    // Null proxies mean a direct connection. The order is fixed: SRTP factory, media stack,
    // signalling stack, proxy flags, addresses, participant, as each step uses what came before.
    // On false all of it has been undone, and f can be used for another attempt.
    const bool proxied = proxies != nullptr;
    if (secure)
    {
        // The SRTP module (libsrtp) lives as long as the factory.
        if (!SrtpPlugInInitialize())
        {
            KEM_LOG_ERROR(APP_CAT, "SrtpFactoryConstruct() returned NULL!");
            return false;
        }
        if (!SrtpFactoryConstruct(&f->srtp, KemAllocatorGetDefault()))
        {
            // The module was initialised just above and the factory's flag is not set yet, so undo
            // would not release it; it is given back here.
            SrtpPlugInUninitialize();
            KEM_LOG_ERROR(APP_CAT, "SrtpFactoryConstruct() returned NULL!");
            return false;
        }
        f->srtpBuilt = true;
        KEM_LOG_INFO(APP_CAT, "Using secured RTP for media transport");
    }
    // Used by the later failure exits, also when a stack was created in part or not at all, so
    // both destroy functions have to accept that. The SRTP factory goes after the stacks.
    auto undo = [&]() {
        DestroyCsMediaTransport(&f->media);
        DestroyCsSignalingTransport(&f->signaling, secure);
        if (f->srtpBuilt)
        {
            SrtpFactoryDestruct(&f->srtp);
            SrtpPlugInUninitialize();
        }
        f->srtpBuilt = false;
        // Request threads read the two proxy flags under this lock, so they are written under it,
        // although the rest of the object is changed here without it.
        KemMutexGuard hold(&logic->media.frameworkLock);
        f->viaZivraProxy = f->viaWebProxy = false;
    };
    if (!CreateCsMediaTransport(logic, &f->media, proxies))
    {
        undo();
        return false;
    }
    if (!CreateCsSignalingTransport(logic, &f->signaling, proxies, secure))
    {
        undo();
        return false;
    }
    if (proxied)
    {
        // Set before the media addresses are made, because LogicCreateMediaTransportAddress
        // chooses between wildcard and interface list by viaZivraProxy. An empty address string
        // counts as no proxy.
        KemMutexGuard hold(&logic->media.frameworkLock);
        f->viaZivraProxy = proxies->zivraProxyAddress && *proxies->zivraProxyAddress;
        f->viaWebProxy = proxies->webProxyAddress && *proxies->webProxyAddress;
    }
    std::string uri;
    KemTransportAddress local;
    if (!LogicCreateSignalingTransportAddress(logic, f->signaling.current, secure, &uri, &local))
    {
        KEM_LOG_ERROR(APP_CAT, "LogicCreateSignalingTransportAddress() returned error!");
        undo();
        return false;
    }
    // Bounded by the field: a longer URI is cut in this copy, while the listener below uses the
    // full string.
    snprintf(f->localUri, sizeof(f->localUri), "%s", uri.c_str());
    KemVector_KemTransportAddress media;
    if (!LogicCreateMediaTransportAddress(logic, f, &media, low, high))
    {
        // The failed call has already destructed the media vector, so the signalling address is
        // the one thing left to release besides undo.
        KemTransportAddressDestruct(&local);
        undo();
        return false;
    }
    KemAppDscpValues dscp{};
    bool precedence = false;
    if (AppConfiguration* c = Cfg(logic))
    {
        dscp.audio = (int32_t)AppConfigurationGetAudioIpPrecedence(c);
        dscp.video = (int32_t)AppConfigurationGetVideoIpPrecedence(c);
        dscp.application = (int32_t)AppConfigurationGetApplicationIpPrecedence(c);
        dscp.message = (int32_t)AppConfigurationGetMessageIpPrecedence(c);
        dscp.text = (int32_t)AppConfigurationGetTextIpPrecedence(c);
        dscp.unused = (int32_t)AppConfigurationGetOamIpPrecedence(c);
        dscp.signaling = (int32_t)AppConfigurationGetSignalingIpPrecedence(c);
        // One non-zero value is enough to turn marking on, and then all seven are handed over:
        // audio 46 with six zeros still gives true. Without a configuration it stays off.
        precedence = dscp.audio || dscp.video || dscp.application || dscp.message || dscp.text || dscp.unused ||
                     dscp.signaling;
    }
    // Applies when the connection is both proxied and secure; a plain proxied connection keeps its
    // values.
    if (proxied && secure && precedence)
    {
        KEM_LOG_INFO(APP_CAT, "We don't set IP precedence for Proxied connections!");
        precedence = false;
    }
    // Holds pointers to the local string and address, so both have to live until the participant
    // has been constructed.
    KemAppListenAddress listen{uri.c_str(), nullptr, &local};
    const uint32_t code = KemAppParticipantConstructEx(
        &f->participant, displayName ? displayName : "", f->signaling.current, &listen, 1, &media, kUseIce, nullptr,
        VideoPreference(logic) == 3 ? 1 : 0, precedence ? 1 : 0, &dscp, f->srtpBuilt ? SrtpFactoryGetBase(&f->srtp) : nullptr,
        logic->account.opusStatus ? 1 : 0, logic);
    // Released on success and failure alike, directly after the call, so the error path below has
    // just undo left to do.
    KemVector_KemTransportAddressDestruct(&media);
    KemTransportAddressDestruct(&local);
    if (code != 0)
    {
        KEM_LOG_ERROR(APP_CAT, "KemAppParticipantConstructEx() returned error = %d", (int)code);
        // 45 is the general reason; a refused local address gives 101, no interface 102, and a
        // crypto or connection failure 103. It is stored for whoever reports the end of the call.
        uint32_t reason = 45;
        if (code == KemAppParticipantLocalRefused)
            reason = 101;
        else if (code == KemAppParticipantNoInterface)
            reason = 102;
        else if (code == KemAppParticipantCryptoFailed || code == KemAppParticipantConnectionFailed)
            reason = 103;
        logic->media.participantEndReason.store(reason);
        undo();
        return false;
    }
    return true;
}

void RegisterCodecs(AppLogic* logic, AppLogicFramework* f)
{
    // RED, SPEEX, then OPUS only while the portal's Opus feature is on.
    struct Codec
    {
        const char* name;
        const KemEncoderPlugIn* encoder;
        const KemDecoderPlugIn* decoder;
    };
    // OPUS stands last so that a count of 2 leaves it out. A new codec that does not depend on the
    // feature belongs before it.
    const Codec codecs[] = {{"RED", KemRedEncoderPlugInGetOps(), KemRedDecoderPlugInGetOps()},
                            {"SPEEX", KemSpeexEncoderPlugInGetOps(), KemSpeexDecoderPlugInGetOps()},
                            {"OPUS", KemOpusEncoderPlugInGetOps(), KemOpusDecoderPlugInGetOps()}};
    const size_t count = logic->account.opusStatus ? 3 : 2;
    // A codec that cannot be registered is logged and the next one tried, so the call goes on with
    // the rest. If the encoder fails, the decoder of the same codec is not attempted.
    for (size_t i = 0; i < count; ++i)
        if (!KemAppParticipantRegisterEncoder(&f->participant, codecs[i].name, codecs[i].encoder, nullptr) ||
            !KemAppParticipantRegisterDecoder(&f->participant, codecs[i].name, codecs[i].decoder, nullptr))
            KEM_LOG_ERROR(APP_CAT, "Failed to register codec %s", codecs[i].name);
}

} // namespace

bool CreateKemAppParticipant(const char* proxyAddress, const char* proxyPort, const char* displayName,
                             AppLogic* logic, const char* userName)
{
    // Needs an existing framework object and returns false without one, with no message. It is not
    // created here, so CreateKemAppObj has to come first.
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return false;
    // A participant left from an earlier call goes first, which also refreshes signalingOverTls
    // for the account now in use. The end reason is cleared afterwards, so that it speaks of this
    // attempt.
    DestroyKemAppParticipant(logic);
    logic->media.participantEndReason.store(0);
    KEM_LOG_INFO(APP_CAT, "Joining using ID %s with userID of %s and display name %s", logic->account.participantId,
                 applogic_account::LogName(userName).text, applogic_account::LogName(displayName).text);

    AppConfiguration* c = Cfg(logic);
    const uint32_t lowPort = c ? AppConfigurationGetMediaLowPort(c) : APP_LOGIC_MEDIA_LOW_PORT;
    const uint32_t highPort = c ? AppConfigurationGetMediaHighPort(c) : APP_LOGIC_MEDIA_HIGH_PORT;
    // Checked before the cast to 16 bits, which would otherwise turn 70000 into 4464. A low port
    // above 65535 becomes the default; a high port above 65535 or below the low one becomes the
    // default high port.
    const uint16_t low = (uint16_t)(lowPort <= 65535 ? lowPort : APP_LOGIC_MEDIA_LOW_PORT);
    const uint16_t high = (uint16_t)(highPort <= 65535 && highPort >= low ? highPort : APP_LOGIC_MEDIA_HIGH_PORT);

    const bool proxied = proxyAddress && *proxyAddress;
    AppLogicStackProxies proxies{};
    // The proxies structure points into this object, so it is declared outside the block and lives
    // until the variant has been created.
    AppLogicParticipantWebProxy web;
    if (proxied)
    {
        proxies.zivraProxyAddress = proxyAddress;
        proxies.zivraProxyPort = proxyPort;
        proxies.zivraProxyTls = IsZivraProxyTlsEnabled(logic);
        // The web proxy the settings lead to for the conference proxy (configured, PAC script or
        // auto-detection), or none.
        if (AppLogicMediaFindWebProxy(logic, proxyAddress, &web))
        {
            proxies.webProxyAddress = web.address;
            proxies.webProxyPort = web.port;
            proxies.webProxyUser = web.user;
            proxies.webProxyPassword = web.password;
        }
    }
    // Taken from the framework object and not asked anew, so stacks, listener and SRTP of one
    // participant agree.
    const bool secure = f->signalingOverTls;
    bool ok;
    if (secure && !proxied)
    {
        ok = CreateParticipantVariant(logic, f, displayName, nullptr, true, low, high);
        if (!ok)
            KEM_LOG_ERROR(APP_CAT, "CreateSecureLocalParticipant() returned error!");
    }
    else if (secure)
    {
        ok = CreateParticipantVariant(logic, f, displayName, &proxies, true, low, high);
        if (!ok)
            KEM_LOG_ERROR(APP_CAT, "CreateSecureProxiedLocalParticipant() returned error!");
    }
    else if (proxied)
    {
        ok = CreateParticipantVariant(logic, f, displayName, &proxies, false, low, high);
        if (!ok)
            KEM_LOG_ERROR(APP_CAT, "CreateLocalParticipantProxied() returned error!");
    }
    else
    {
        ok = CreateParticipantVariant(logic, f, displayName, nullptr, false, low, high);
        if (!ok)
            KEM_LOG_ERROR(APP_CAT, "CreateLocalParticipant() returned error!");
    }
    if (!ok)
    {
        // Reported once for all four variants: message 84 through the proxy, 33 for a direct
        // connection. The participant has been undone by then, but the framework object remains
        // for another try.
        AppLogicSendUserMessage(logic, proxied ? 84 : 33, 0);
        return false;
    }
    KEM_LOG_INFO(APP_CAT, "viaZivraProxy = %s   viaWebProxy = %s", f->viaZivraProxy ? "KEM_TRUE" : "KEM_FALSE",
                 f->viaWebProxy ? "KEM_TRUE" : "KEM_FALSE");
    // From this store on, other threads find the participant through AppLogicMediaGetParticipant.
    // The release pairs with their acquire, so they see it fully constructed.
    f->localParticipant.store(KemAppParticipantGetLocalParticipant(&f->participant), std::memory_order_release);

    if (c)
    {
        KemAppCapturerSetEncoderBaseBaseLayerBwLimit(&f->capturer, AppConfigurationGetBaseBaseLayerEncodeBwLimit(c));
        KemAppRendererSetMinimumRemoteSourceBw(&f->renderer, AppConfigurationGetMinimumShowBw(c));
    }
    // Both sides are tied to the participant here and untied in DestroyParticipantOf before it is
    // destructed.
    KemAppCapturerAttachParticipant(&f->capturer, &f->participant);
    KemAppRendererAttachAppParticipant(&f->renderer, &f->participant);
    KemAppRendererSetFirstFrameCallback(&f->renderer, &AppLogicRendererFirstFrame);

    // Set before the join, which is a later step of the call table, so that an early answer
    // already finds its callback.
    KemAppParticipantSetJoinAckCallback(&f->participant, &OnJoinAck);
    KemAppParticipantSetJoinNackCallback(&f->participant, &OnJoinNAck);
    KemAppParticipantSetRemoteDisconnectCallback(&f->participant, &OnRemoteDisconnect);
    KemAppParticipantSetLeaveAckCallback(&f->participant, &OnLeaveAck);
    KemAppParticipantSetConnectivityFailureCallback(&f->participant, &OnRtpSessionConnectivityCheckFailed);
    RegisterCodecs(logic, f);

    if (c)
    {
        const uint32_t preference = VideoPreference(logic);
        // Outside room systems the preferences 1, 10, 12 and 20 force the high rate; other
        // preferences, and room systems in general, follow the configuration. This high is a flag
        // and hides the port number of the same name above.
        const bool high = !logic->roomSystem && (preference == 1 || preference == 10 || preference == 12 ||
                                                 preference == 20)
                              ? true
                              : AppConfigurationGetHighReceiveFrameRate(c);
        KemAppRendererAllowHighDecodeRate(&f->renderer, high);
        // Handed over as a bare array, so the order carries the meaning: dual-core and quad-core
        // thresholds, minimum score, window size, proving window size.
        const uint32_t thresholds[5] = {AppConfigurationGetDualCoreHighCpuThreshold(c),
                                        AppConfigurationGetQuadCoreHighCpuThreshold(c),
                                        AppConfigurationGetMinQuadCoreCpuScore(c),
                                        AppConfigurationGetResourceMonitoringWindowSize(c),
                                        AppConfigurationGetResourceMonitoringProvingWindowSize(c)};
        KemAppRendererSetCpuResourceManagerConfiguration(&f->renderer, thresholds);
    }
    // Far-end camera control and the conference client for this participant; the call goes on
    // without what of it failed (logged there).
    AppLogicFeccStart(logic, f);
    if (c)
    {
        // The configuration's yes becomes -1 here and its no 0, whereas SetPreferredLayout passes
        // 1 or 0 for a change during the call.
        KemAppRendererSetNumPreferredParticipants(&f->renderer, AppConfigurationGetPreferredLayout(c) ? -1 : 0);
        KemAppRendererAllowLetterBoxScaling_(&f->renderer, AppConfigurationGetLetterBoxScaling(c));
    }
    if (logic->account.lectureModeOn && logic->account.lectureViewRequested != 3)
        KEM_LOG_INFO(APP_CAT, "Pending lecture mode command found :  (%d)", (int)logic->account.lectureViewRequested);
    else
        KEM_LOG_INFO(APP_CAT, "No pending lecture mode command");
    // Keeps the limit the call began with, apart from participantLimit, which layout events may
    // change later on.
    logic->media.participantLimitAtStart.store(logic->media.participantLimit.load());
    return true;
}

namespace
{
// Undoes CreateKemAppParticipant but leaves capturer and renderer in place for the next call. It
// also works without a participant: the stacks and flags are then released or reset all the same.
void DestroyParticipantOf(AppLogic* logic, AppLogicFramework* f)
{
    KEM_LOG_INFO(APP_CAT, "Detaching AppParticipant");
    if (f->participant)
    {
        // Far-end camera control's conference client lives on the local participant: it goes
        // first, and nothing of the participant reaches the module afterwards.
        AppLogicFeccStop();
        AppLogicShareOnParticipantGone(logic, f->localParticipant.load(std::memory_order_acquire));
        // Readers of the call's data (request threads) use the local participant only under the
        // lock: once it is cleared under the lock, none uses it any more, and the slow teardown
        // runs without the lock (the device slots take it while they hold a manager's lock).
        {
            KemMutexGuard hold(&logic->media.frameworkLock);
            f->localParticipant.store(nullptr, std::memory_order_release);
        }
        // Capturer and renderer let go of the participant before it is destructed, or they would
        // keep pointers to something that is gone.
        KemAppCapturerDetachParticipant(&f->capturer);
        KemAppRendererDetachParticipant(&f->renderer);
        KemAppParticipantDestruct(&f->participant);
    }
    // Has to be read before the signalling transport is destroyed, because the TLS stack's
    // presence is what tells the two kinds apart.
    const bool secure = f->signaling.tls != nullptr;
    // The stacks go after the participant that sends through them, and the SRTP factory after
    // both, since the participant was constructed with it.
    DestroyCsMediaTransport(&f->media);
    DestroyCsSignalingTransport(&f->signaling, secure);
    if (f->srtpBuilt)
    {
        SrtpFactoryDestruct(&f->srtp);
        SrtpPlugInUninitialize();
    }
    f->srtpBuilt = false;
    f->cachedValues[0] = f->cachedValues[1] = -1;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        f->viaZivraProxy = f->viaWebProxy = false;
    }
    // Asked again for the next participant: a guest may follow a signed-in user, and their secured
    // flags come from different places.
    f->signalingOverTls = SignalingOverTls(logic);
}
} // namespace

// Does nothing without a framework object, so it can be called at the end of any call and before a
// new participant is built.
void DestroyKemAppParticipant(AppLogic* logic)
{
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (f)
        DestroyParticipantOf(logic, f);
}

// The call road's threads and callbacks (the latter run on framework threads under the
// framework's own locks, so these two take no lock of the logic's).
KemAppParticipantHandle* AppLogicMediaGetParticipant(AppLogic* logic)
{
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // The participant is a member of the framework object and has an address even when not
    // constructed; localParticipant tells whether it may be used.
    return f && f->localParticipant.load(std::memory_order_acquire) ? &f->participant : nullptr;
}

KemLocalParticipant* AppLogicMediaGetLocalParticipant(AppLogic* logic)
{
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    return f ? f->localParticipant.load(std::memory_order_acquire) : nullptr;
}

bool AppLogicMediaViaZivraProxy(AppLogic* logic)
{
    // The flag is written under the same lock while a participant is created or destroyed. Without
    // an object the answer is false.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    return f && f->viaZivraProxy;
}

bool AppLogicMediaViaWebProxy(AppLogic* logic)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    return f && f->viaWebProxy;
}

void AppLogicMediaShowAudioDebugWindow(AppLogic* logic)
{
    WithFramework(logic, [](AppLogicFramework* f) {
        // The window is built with the framework object and can be shown outside a call too,
        // unlike the statistics, which need a participant.
        if (f && f->audioDebugBuilt)
            KemAudioDebugDialogShow(&f->audioDebug);
        return 0;
    });
}

void AppLogicMediaShowStatisticsWindow(AppLogic* logic)
{
    WithFramework(logic, [](AppLogicFramework* f) {
        if (f && f->localParticipant.load())
            KemAppParticipantShowStatistics(&f->participant);
        return 0;
    });
}

// ---- local media ----

bool StartVideoCapt(AppLogic* logic)
{
    // Starts the camera and then limits its rate. False covers no framework object, a muted camera
    // and a camera that does not start; the first two are not reported.
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || (logic->devices && logic->devices->cameraMuted.load()))
        return false;
    KEM_LOG_INFO(APP_CAT, "Starting video capture");
    if (!KemAppCapturerStartCamera(&f->capturer))
    {
        // The user hears of the failure in a joined call alone; before that, the log is silent too
        // and false is the sole sign.
        if (logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED)
        {
            KEM_LOG_ERROR(APP_CAT, "KemAppCapturerStartVideo() returned error!");
            AppLogicSendUserMessage(logic, 34, 0);
        }
        return false;
    }
    const uint32_t preference = VideoPreference(logic);
    if (preference == 12)
        KEM_LOG_INFO(APP_CAT, "Setting maximum encode rate to 30");
    else if (preference == 3)
        KEM_LOG_INFO(APP_CAT, "Setting maximum encode rate to 15");
    // Preference 12 gives 30, preference 3 gives 15, any other 300. It is set after the start on
    // each call, so a limit from an earlier preference does not remain.
    KemAppCapturerSetMaxEncodeRate_(&f->capturer, preference == 12 ? 30 : preference == 3 ? 15 : 300);
    return true;
}

void StartMedia(AppLogic* logic)
{
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    KEM_LOG_INFO(APP_CAT, "StartMedia Entry");
    // Devices count as absent until selected, so without a device layer all three stay that way
    // and the event below is sent.
    uint32_t mic = APP_LOGIC_NO_DEVICE, camera = APP_LOGIC_NO_DEVICE, speaker = APP_LOGIC_NO_DEVICE;
    if (logic->devices)
    {
        mic = SelectMic(logic);
        // With an unchanged preference the camera chosen at creation stays, and 0 merely says that
        // there is one. Otherwise the old camera is taken out first, so that SelectCamera decides
        // afresh for the new preference.
        if ((int32_t)VideoPreference(logic) == logic->media.videoPreferenceAtCreate)
            camera = KemAppCapturerGetCamera(&f->capturer) ? 0 : APP_LOGIC_NO_DEVICE;
        else
        {
            KemAppCapturerSetCamera(&f->capturer, nullptr, nullptr, 0, false);
            camera = SelectCamera(logic);
        }
        speaker = SelectSpeaker(logic);
    }
    // One event for any number of absent devices. The start goes on regardless, so a call without
    // a camera or microphone still has the rest.
    if (mic == APP_LOGIC_NO_DEVICE || camera == APP_LOGIC_NO_DEVICE || speaker == APP_LOGIC_NO_DEVICE)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (f->audioDebugBuilt)
    {
        // The debug window gets the devices now in use, since the selection above may have changed
        // them; StopMedia takes the speaker away from it again.
        KemAudioDebugDialogSetPlaybackDevice(&f->audioDebug, KemAppRendererGetSpeaker(&f->renderer));
        KemAudioDebugDialogSetCaptureDevice(&f->audioDebug, KemAppCapturerGetMicrophone(&f->capturer));
    }
    // Private or muted at join (the call's options and the user's global settings) or by the server.
    const bool videoMuted =
        logic->call.cameraPrivateAtJoin.load() ||
        (logic->devices && (logic->devices->cameraMuted.load() || logic->devices->videoMutedByServer.load()));
    const bool micMuted = logic->call.microphoneMutedAtJoin.load() ||
                          (logic->devices && (logic->devices->microphoneMutedByUser.load() ||
                                              logic->devices->microphoneMutedByServer.load()));
    if (!videoMuted && KemAppCapturerGetCamera(&f->capturer))
        StartVideoCapt(logic);
    // Through StartAudioCapt: a microphone that cannot be opened (no sound server, a device in
    // use) is reported to the user, and a started one gets its processing and volume.
    if (!micMuted)
        StartAudioCapt(logic);
    // The volume is applied before the renderer starts, so the first sound already has it. The
    // warning is for a speaker that was selected but did not reach the renderer.
    if (KemAppRendererGetSpeaker(&f->renderer))
        ApplySpeakerVolumeToDevice(logic);
    else if (speaker != APP_LOGIC_NO_DEVICE)
        KEM_LOG_WARNING(APP_CAT, "No audio playback object in framework!");
    KemAppRendererStartMedia(&f->renderer);
    KEM_LOG_INFO(APP_CAT, "   The renderer is started");
    KEM_LOG_INFO(APP_CAT, "StartMedia Exit");
}

// Ends the call's media while the framework object and participant stay; without an object it does
// nothing. The renderer stops first, then the capturing devices, and the speaker is taken from the
// renderer last.
void StopMedia(AppLogic* logic)
{
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    KEM_LOG_INFO(APP_CAT, "StopMedia Entry");
    KemAppRendererStopMedia(&f->renderer);
    if (f->previewStarted)
    {
        KemAppCapturerStopPreview(&f->capturer);
        f->previewStarted = false;
    }
    AppLogicClearCameraEncoder(logic);
    if (logic->roomSystem)
    {
        // Two zero words tell a room system's GUI that no server mute is left from this call.
        const uint32_t none[2] = {0, 0};
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, none, sizeof(none));
    }
    KEM_LOG_INFO(APP_CAT, "Stopping camera");
    KemAppCapturerStopCamera(&f->capturer);
    KEM_LOG_INFO(APP_CAT, "Stopping microphone");
    KemAppCapturerStopMicrophone(&f->capturer, false);
    KEM_LOG_INFO(APP_CAT, "Restoring  mic master volume");
    // Done after the microphone has stopped, so the restored level does not affect what is still
    // being sent.
    if (logic->devices)
        LogicRestoreMicMasterVolume(logic);
    KEM_LOG_INFO(APP_CAT, "Stopping preview");
    // Called whatever previewStarted says, so a preview the flag does not know of ends here as
    // well.
    KemAppCapturerStopPreview(&f->capturer);
    KEM_LOG_INFO(APP_CAT, "Stopping share");
    AppLogicShareStopScreenCapture(logic, &f->capturer);
    KemAppCapturerStopWindowShare(&f->capturer);
    KEM_LOG_INFO(APP_CAT, "Capturers stopped");
    KemAppRendererSetSpeakers(&f->renderer, nullptr, false, 0);
    // The window is told right after the renderer gives up the speaker, so it does not go on
    // reading a device no longer in use.
    if (f->audioDebugBuilt)
        KemAudioDebugDialogSetPlaybackDevice(&f->audioDebug, nullptr);
    KEM_LOG_INFO(APP_CAT, "Speaker stopped");
    KEM_LOG_INFO(APP_CAT, "StopMedia Exit");
}
