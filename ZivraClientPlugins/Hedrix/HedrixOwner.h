// The headset plug-in: couples a USB telephony headset to the client's calls through the
// plug-in interface (PlantronicsDeviceManager does the headset logic).
#pragma once

#include <memory>
#include <string>

#include "IBackendHelper.h"
#include "PlantronicsDeviceManager.h"
#include "ZivraClientPlugin.h"
#include "ZivraClientRequests.h"

static_assert(sizeof(ZivraClientRequestConfiguration) == 26660, "configuration record");
static_assert(offsetof(ZivraClientRequestConfiguration, microphoneNames) == 0, "microphone names");
static_assert(offsetof(ZivraClientRequestConfiguration, microphoneCount) == 7712, "microphone count");
static_assert(offsetof(ZivraClientRequestConfiguration, selectedMicrophone) == 7716, "selected microphone");

constexpr const char* kHedrixVersion = "1.0.0.0";

class HedrixOwner_imp : public IBackendHelper
{
public:
    // The back end is the one platform/headset uses unless a test gives another.
    explicit HedrixOwner_imp(ZivraClientPluginHost* host, const PlatformHeadsetBackend* backend = nullptr);
    ~HedrixOwner_imp() override;

    void PostEvent(uint32_t event, const void* data, uint32_t size);
    // Lets the headset go: no host call follows.
    void Stop();
    // The selected microphone's name; empty when the request fails or none is selected.
    std::string SelectedMicrophone();
    PlantronicsDeviceManager* Manager() { return manager_.get(); }

    bool IsMicrophoneMuted() override;
    void SetMicrophoneMute(bool muted) override;
    void AnswerOrDecline(bool answer) override;
    void LeaveConference() override;
    void Log(int level, const char* file, int line, const char* function, const char* text) override;

private:
    ZivraClientPluginHost* host_;
    std::unique_ptr<PlantronicsDeviceManager> manager_;
};

class HedrixOwner final : public ZivraClientPluginObject
{
public:
    explicit HedrixOwner(ZivraClientPluginHost* host);
    void Destroy() override;
    bool PostEvent(uint32_t event, void* data, uint32_t size, void* extra) override;
    void Stop() override;
    const char* GetVersion() override;

private:
    ~HedrixOwner();
    HedrixOwner_imp* imp_ = nullptr;
};
