/*
 * Finds the headset whose product name occurs in the selected microphone's name and keeps it in
 * step with the client's calls. Client events attach it in ring or call mode and detach it again;
 * while it is attached, an event sink brings its talk button and mute changes back, and these
 * become requests to the helper. The recursive lock_ guards the device list, the session and the
 * sink, while the atomic flags let the sink's callbacks read the state without it. After Shutdown
 * the manager attaches no headset again.
 */
#include "PlantronicsDeviceManager.h"

#include <boost/format.hpp>
#include <initializer_list>

namespace
{
constexpr int kError = 1, kInfo = 3;
constexpr int kRegisterValue = 5, kEnterCallMode = 1, kLeaveCallMode = 2;
} // namespace

#define DM_LOG(level, ...) Log(level, __LINE__, __func__, __VA_ARGS__)

// Feeds the arguments to the format one by one, in order. boost::format throws when their number
// does not fit the placeholders; the unformatted text is then logged, so a bad message cannot
// break the headset logic.
template <typename... Args>
void PlantronicsDeviceManager::Log(int level, int line, const char* function, const char* format, const Args&... args)
{
    if (!helper_)
        return;
    std::string text;
    try
    {
        boost::format f(format);
        (void)std::initializer_list<int>{((void)(f % args), 0)...};
        text = f.str();
    }
    catch (const std::exception&)
    {
        text = format;
    }
    helper_->Log(level, "PlantronicsDeviceManager.cpp", line, function, text.c_str());
}

// ---- the event sink ----

PlantronicsDeviceEventSink::PlantronicsDeviceEventSink(PlantronicsDeviceManager* manager,
                                                       const PlatformHeadsetBackend* backend,
                                                       PlatformHeadsetSession* session)
    : manager_(manager), backend_(backend), session_(session), listener_{&Talk, &MuteChanged}
{
}

// The back end keeps this object as the callbacks' context, so it must stay in place until
// Disconnect has returned.
bool PlantronicsDeviceEventSink::Connect()
{
    return backend_->connect(session_, &listener_, this) == 0;
}

void PlantronicsDeviceEventSink::Disconnect()
{
    backend_->disconnect(session_);
}

void PlantronicsDeviceEventSink::Talk(void* context)
{
    static_cast<PlantronicsDeviceEventSink*>(context)->manager_->OnTalk();
}

void PlantronicsDeviceEventSink::MuteChanged(void* context, int type)
{
    PlantronicsDeviceEventSink* sink = static_cast<PlantronicsDeviceEventSink*>(context);
    // The sink hands over its own session rather than letting the manager read session_, which is
    // guarded by a lock the callback does not take.
    sink->manager_->OnMuteChanged(type, sink->session_);
}

// ---- the manager ----

PlantronicsDeviceManager::PlantronicsDeviceManager(IBackendHelper* helper, const PlatformHeadsetBackend* backend)
    : helper_(helper), backend_(backend ? backend : PlatformHeadsetGet())
{
    // This first listing only tells whether headsets can be listed at all; Enumerate lists again
    // to fill devices_. On failure runtimeReady_ stays false and ring and call requests are turned
    // away.
    std::vector<PlatformHeadsetInfo> probe;
    if (backend_ && backend_->list(&probe))
    {
        runtimeReady_.store(true);
        Enumerate();
    }
    else
        DM_LOG(kError, "Plantronics: unable to list headsets, headset support is off");
}

PlantronicsDeviceManager::~PlantronicsDeviceManager()
{
    Shutdown();
}

void PlantronicsDeviceManager::Shutdown()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (attached_.load())
        Detach(currentIndex_.load());
    // Detach returns early when the headset refuses to leave call mode, so whatever it left open
    // is released here. A second Shutdown finds nothing attached and no session, and does no harm.
    ReleaseSession();
    attached_.store(false);
    mode_.store(ModeNone);
    runtimeReady_.store(false);
}

int PlantronicsDeviceManager::DeviceCount()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(devices_.size());
}

// Rebuilds the list from nothing, so an index found earlier may now mean another headset or none.
// If listing fails the list ends up empty.
void PlantronicsDeviceManager::Enumerate()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: DM - Enumerating devices");
    devices_.clear();
    std::vector<PlatformHeadsetInfo> found;
    if (!backend_->list(&found))
        DM_LOG(kError, "Plantronics: unable to list headsets");
    for (const PlatformHeadsetInfo& info : found)
    {
        if (devices_.size() >= static_cast<size_t>(kMaxDevices))
            break;
        devices_.push_back({info.id, info.productName.substr(0, kMaxName)});
        DM_LOG(kInfo, "Plantronics: Found device: %1%", devices_.back().productName);
    }
    DM_LOG(kInfo, "Plantronics: Total %1% device(s) found", devices_.size());
}

// Returns the first device whose product name is part of the microphone's name, case included:
// "Headset A" fits "Headset A Mono". A name cut to kMaxName by Enumerate can still fit, being the
// start of the full one.
int PlantronicsDeviceManager::Lookup(const std::string& microphone)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        // An empty product name would be contained in every microphone name.
        if (!devices_[i].productName.empty() && microphone.find(devices_[i].productName) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

void PlantronicsDeviceManager::IncomingCall(const std::string& microphone)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: incoming call, go into 'ring mode");
    if (!runtimeReady_.load())
        return;
    const int index = Lookup(microphone);
    if (index >= 0)
        Attach(index, ModeRing);
}

void PlantronicsDeviceManager::ConferenceStarted(const std::string& microphone)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: conference started signal intercepted");
    if (!runtimeReady_.load())
        return;
    const int index = Lookup(microphone);
    if (index >= 0)
        Attach(index, ModeCall);
}

void PlantronicsDeviceManager::IncomingCallEnded()
{
    if (!runtimeReady_.load())
        return;
    DM_LOG(kInfo, "Plantronics: device leaving ring mode");
    if (!attached_.load())
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        Detach(currentIndex_.load());
    }
    // The list is read again here and in ConferenceEnded, not in Attach, so a headset plugged in
    // meanwhile is found at the next look-up.
    Enumerate();
}

void PlantronicsDeviceManager::ConferenceEnded()
{
    if (!runtimeReady_.load())
        return;
    DM_LOG(kInfo, "Plantronics: conference ended signal intercepted");
    if (!attached_.load())
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        Detach(currentIndex_.load());
    }
    Enumerate();
}

// lock_ is held over the nested calls, which take it again; this is why it has to be recursive.
void PlantronicsDeviceManager::MicrophoneChanged(const std::string& microphone)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: Microphone changed signal intercepted");
    const int index = Lookup(microphone);
    if (index >= 0 && attached_.load())
    {
        DM_LOG(kInfo, "Plantronics: changing between plantronics devices");
        DM_LOG(kInfo, "Plantronics: new microphone: %1%", microphone);
        ConferenceEnded();
        // The name is passed on, not the index found above: ConferenceEnded has just rebuilt the
        // list, and the headset may have moved in it.
        ConferenceStarted(microphone);
    }
    else if (index >= 0)
    {
        DM_LOG(kInfo, "Plantronics: entering call mode with new microphone selection");
        DM_LOG(kInfo, "Plantronics: new microphone: %1%", microphone);
        ConferenceStarted(microphone);
    }
    else
    {
        DM_LOG(kInfo, "Plantronics: no match for new microphone (%1%)", microphone);
        if (attached_.load())
            ConferenceEnded();
    }
}

// Goes from the user to the used: callbacks are stopped before the sink they run on is deleted,
// and the session is given back once no listener needs it. The caller holds lock_.
void PlantronicsDeviceManager::ReleaseSession()
{
    if (eventSink_)
    {
        eventSink_->Disconnect();
        delete eventSink_;
        eventSink_ = nullptr;
    }
    if (session_)
    {
        backend_->detach(session_);
        session_ = nullptr;
    }
}

bool PlantronicsDeviceManager::Attach(int index, int mode)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: attach to device index %1% requested", index);
    if (index < 0 || index >= static_cast<int>(devices_.size()))
    {
        DM_LOG(kError, "Plantronics: device index out of scope");
        return false;
    }
    // One headset, one listener: the talk button must not fire twice.
    if (attached_.load())
        Detach(currentIndex_.load());
    DM_LOG(kInfo, "Plantronics: DM - Enumerating devices");
    const Device device = devices_[static_cast<size_t>(index)];
    PlatformHeadsetSession* session = nullptr;
    int err = backend_->attach(device.id.c_str(), &session);
    if (err != 0)
    {
        DM_LOG(kError, "Plantronics: failed to attach to Plantronics device (err %1%)", err);
        return false;
    }
    // A failed step gives the headset back: nothing stays open for a headset not attached.
    auto fail = [&](const char* text, int code) {
        DM_LOG(kError, text, code);
        backend_->detach(session);
        return false;
    };
    if ((err = backend_->registerHost(session, kRegisterValue)) != 0)
        return fail("Plantronics: failed to register device device (err %1%)", err);
    if (mode == ModeCall)
    {
        if ((err = backend_->setCallMode(session, kEnterCallMode)) != 0)
            return fail("Plantronics: failed to enter call mode on device (err %1%)", err);
        // The headset may still be ringing from the incoming call, so call mode turns the ringing
        // off; ring mode turns it on without entering call mode.
        err = backend_->setRinging(session, false);
    }
    else
        err = backend_->setRinging(session, true);
    if (err != 0)
        return fail("Plantronics:: failed to set ring=false on device (err %1%)", err);

    // Set only after every device step has succeeded, so a failed attach leaves no half-open
    // session behind. It must also come before ClientMute, which does nothing while attached_ is
    // false or session_ is null.
    session_ = session;
    attached_.store(true);
    currentIndex_.store(index);
    if (mode == ModeCall)
    {
        DM_LOG(kInfo, "Plantronics: checking if GUI is muted.");
        ClientMute(helper_->IsMicrophoneMuted());
    }
    // ClientMute has armed the echo flag, but no listener is connected yet to receive that echo.
    // Left set, the flag would swallow the user's first press of the mute button.
    muteEcho_.store(false);

    eventSink_ = new PlantronicsDeviceEventSink(this, backend_, session_);
    if (eventSink_->Connect())
    {
        DM_LOG(kInfo, "Plantronics:: device %1% ready", device.productName);
        // The mode takes effect only with a working listener. Without one the headset still counts
        // as attached and the result is still true, so the client's mute changes go on reaching
        // it.
        mode_.store(mode);
    }
    else
    {
        delete eventSink_;
        eventSink_ = nullptr;
        DM_LOG(kInfo, "Plantronics:: failed to attach to device events");
    }
    return true;
}

// The index is only checked against the list; the work is done on session_.
void PlantronicsDeviceManager::Detach(int index)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, "Plantronics: detach from device index %1% requested", index);
    if (index < 0 || index >= static_cast<int>(devices_.size()) || !session_)
    {
        DM_LOG(kError, "Plantronics: device index %1% is out of scope", index);
        return;
    }
    const int err = backend_->setCallMode(session_, kLeaveCallMode);
    // Ringing is stopped even when leaving call mode failed, which is why err is checked only
    // afterwards. This also ends ring mode, where call mode was not entered.
    backend_->setRinging(session_, false);
    if (err != 0)
    {
        DM_LOG(kError, "Plantronics: failed to take device out of call mode (err %1%)", err);
        // The listener, the session and attached_ stay as they are.
        return;
    }
    // The listener goes before the session it was connected to. Disconnecting waits for a running
    // callback while lock_ is held here.
    if (eventSink_)
    {
        eventSink_->Disconnect();
        delete eventSink_;
        eventSink_ = nullptr;
    }
    else
        DM_LOG(kError, "Plantronics:: NULL device event sink detected. Should not happen!");
    const int detached = backend_->detach(session_);
    if (detached == 0)
    {
        // The state is cleared only once the back end has let the session go; after a failure
        // attached_ stays true and session_ is kept, though the sink is already gone.
        session_ = nullptr;
        attached_.store(false);
        currentIndex_.store(-1);
        mode_.store(ModeNone);
        DM_LOG(kInfo, "Plantronics: detach from device successfully");
    }
    else
        DM_LOG(kError, "Plantronics: failed to detach to device (err %1%)", detached);
}

void PlantronicsDeviceManager::ClientMute(bool muted)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DM_LOG(kInfo, muted ? "Plantronics: mute clicked on GUI" : "Plantronics: un-mute clicked on GUI");
    if (!runtimeReady_.load() || !attached_.load() || !session_)
        return;
    // Armed before the change is made, because the headset's event can arrive before setMute
    // returns and would then look like a press on the device.
    muteEcho_.store(true);
    const int err = backend_->setMute(session_, muted);
    if (err != 0)
    {
        muteEcho_.store(false); // nothing comes back from a change that did not happen
        DM_LOG(kError, "Plantronics: unable to change mute status on device (err %1%)", err);
    }
}

// Runs inside the back end's callback and takes no lock_: a thread disconnecting the sink holds
// lock_ while it waits for this call, so waiting for lock_ here would block both. The same holds
// for OnMuteChanged.
void PlantronicsDeviceManager::OnTalk()
{
    DM_LOG(kInfo, "Plantronics: clicked talk on device");
    if (!runtimeReady_.load())
        return;
    // One button has two meanings, chosen by the mode: it leaves in a call and answers while
    // ringing. mode_ is not changed here; that is left to the attach and detach calls.
    switch (mode_.load())
    {
    case ModeCall:
        DM_LOG(kInfo, "Plantronics: ending  GUI conference");
        helper_->LeaveConference();
        break;
    case ModeRing:
        DM_LOG(kInfo, "Plantronics: answering GUI incoming call");
        helper_->AnswerOrDecline(true);
        break;
    default:
        break;
    }
}

void PlantronicsDeviceManager::OnMuteChanged(int type, PlatformHeadsetSession* session)
{
    // Takes the flag and clears it in one step, so one change made by ClientMute hides one event,
    // whatever its type, and the next event counts as the user's.
    if (muteEcho_.exchange(false))
        return;
    if (type != kPlatformHeadsetMuteChanged || !runtimeReady_.load() || !attached_.load())
        return;
    // The event comes with its session: the session lives until its listener is disconnected,
    // which waits for this call.
    bool muted = false;
    // The event tells only that something changed, so the new state is asked of the headset; if it
    // cannot be read, the client is left alone.
    if (!session || backend_->getMute(session, &muted) != 0)
        return;
    DM_LOG(kInfo, "Plantronics: checking if device is muted. Result=%1%", muted ? 1 : 0);
    DM_LOG(kInfo, muted ? "Plantronics: clicked mute on device" : "Plantronics: clicked un-mute on device");
    DM_LOG(kInfo, "Plantronics: checking if GUI is muted.");
    const bool clientMuted = helper_->IsMicrophoneMuted();
    // The client is told only when the two differ: headset muted and client not gives true, the
    // reverse gives false. Equal states send nothing, so a change does not go back and forth.
    if (muted && !clientMuted)
        helper_->SetMicrophoneMute(true);
    else if (!muted && clientMuted)
        helper_->SetMicrophoneMute(false);
}
