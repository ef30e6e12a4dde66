/*
 * Translates between the client's plug-in interface and the headset manager. Host events arrive at
 * the plug-in object, pass to its inner object and become manager calls, with the selected
 * microphone's name requested from the host where the manager has to find a headset. In the other
 * direction the manager calls the inner object as its helper, which turns mute, answer and leave
 * into host events. Allocations here do not throw, so a null manager or inner object makes the
 * calls do nothing.
 */
#include "HedrixOwner.h"

#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kDevicesChanged = 601, kDeviceSelectionChanged = 602, kConferenceActive = 1200,
                   kConferenceEnded = 1201, kIncomingCall = 1300, kEndIncomingCall = 1301, kMutedAudioIn = 1500;
constexpr uint32_t kInLeave = 201, kInAnswer = 300, kInDecline = 301, kInMuteAudioIn = 500;
constexpr uint32_t kGetConfiguration = 100100, kGetMuteAudioIn = 101000;
} // namespace

// The manager logs through this object while it is being constructed, so host_ has to be set
// before the manager is made.
HedrixOwner_imp::HedrixOwner_imp(ZivraClientPluginHost* host, const PlatformHeadsetBackend* backend) : host_(host)
{
    manager_.reset(new (std::nothrow) PlantronicsDeviceManager(this, backend));
}

HedrixOwner_imp::~HedrixOwner_imp()
{
    // The manager goes first because its shutdown may still log through this object.
    manager_.reset();
}

std::string HedrixOwner_imp::SelectedMicrophone()
{
    if (!host_)
        return std::string();
    std::unique_ptr<ZivraClientRequestConfiguration> c(new (std::nothrow) ZivraClientRequestConfiguration);
    if (!c)
        return std::string();
    // A record the host leaves untouched then reads as index 0 with an empty name, which gives an
    // empty result.
    std::memset(c.get(), 0, sizeof(*c));
    if (host_->table->sendRequest(host_, kGetConfiguration, c.get(), sizeof(*c)) != 0)
        return std::string();
    const int index = c->selectedMicrophone;
    if (index < 0 || index >= ZIVRA_CLIENT_DEVICES_MAX)
        return std::string();
    // A name that fills its whole slot has no terminating zero, so the length is bounded by the
    // slot.
    return std::string(c->microphoneNames[index], strnlen(c->microphoneNames[index], sizeof(c->microphoneNames[index])));
}

void HedrixOwner_imp::PostEvent(uint32_t event, const void* data, uint32_t size)
{
    if (!manager_)
        return;
    switch (event)
    {
    case kDevicesChanged:
    case kDeviceSelectionChanged:
        manager_->MicrophoneChanged(SelectedMicrophone());
        break;
    case kConferenceActive:
        manager_->ConferenceStarted(SelectedMicrophone());
        break;
    case kConferenceEnded:
        manager_->ConferenceEnded();
        break;
    case kIncomingCall:
        manager_->IncomingCall(SelectedMicrophone());
        break;
    case kEndIncomingCall:
        manager_->IncomingCallEnded();
        break;
    case kMutedAudioIn:
        // Without at least one byte of data there is no state to pass on, and the event is
        // ignored.
        if (data && size >= 1)
            manager_->ClientMute(static_cast<const uint8_t*>(data)[0] != 0);
        break;
    default:
        break;
    }
}

void HedrixOwner_imp::Stop()
{
    if (manager_)
        manager_->Shutdown();
}

bool HedrixOwner_imp::IsMicrophoneMuted()
{
    uint8_t muted = 0;
    return host_ && host_->table->sendRequest(host_, kGetMuteAudioIn, &muted, 1) == 0 && muted == 1;
}

void HedrixOwner_imp::SetMicrophoneMute(bool muted)
{
    uint8_t value = muted ? 1 : 0;
    if (host_)
        host_->table->sendEvent(host_, kInMuteAudioIn, &value, 1);
}

void HedrixOwner_imp::AnswerOrDecline(bool answer)
{
    if (host_)
        host_->table->sendEvent(host_, answer ? kInAnswer : kInDecline, nullptr, 0);
}

void HedrixOwner_imp::LeaveConference()
{
    if (host_)
        host_->table->sendEvent(host_, kInLeave, nullptr, 0);
}

void HedrixOwner_imp::Log(int level, const char* file, int line, const char* function, const char* text)
{
    if (host_)
        host_->table->log(host_, level, file, line, function, text);
}

// ---- the plug-in object ----

HedrixOwner::HedrixOwner(ZivraClientPluginHost* host)
{
    imp_ = new (std::nothrow) HedrixOwner_imp(host);
}

HedrixOwner::~HedrixOwner()
{
    delete imp_;
}

// The destructor is private, so this is how the host ends the object, which must have come from
// new.
void HedrixOwner::Destroy()
{
    delete this;
}

bool HedrixOwner::PostEvent(uint32_t event, void* data, uint32_t size, void*)
{
    if (imp_)
        imp_->PostEvent(event, data, size);
    return false;
}

void HedrixOwner::Stop()
{
    // The host takes no call after the stop: the headset's events end here.
    if (imp_)
        imp_->Stop();
}

const char* HedrixOwner::GetVersion()
{
    return imp_ ? kHedrixVersion : "";
}

ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION;

extern "C" __attribute__((visibility("default"))) ZivraClientPlugin*
PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host)
{
    HedrixOwner* owner = new (std::nothrow) HedrixOwner(host);
    // The cast to the base class comes first so that the host gets the address of the interface
    // part; a failed allocation stays null through both casts.
    return reinterpret_cast<ZivraClientPlugin*>(static_cast<ZivraClientPluginObject*>(owner));
}
