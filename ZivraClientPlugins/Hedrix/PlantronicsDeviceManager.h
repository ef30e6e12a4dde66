// The headset logic: the table of plugged-in headsets (at most 15), the headset that serves as
// the client's selected microphone attached when a call rings (ring mode) or a conference starts
// (call mode), detached when it ends, the mute state kept in step both ways (a change the logic
// made itself is not taken back as a press), and the talk button answering the ringing call or
// leaving the conference. Client events come on the client's thread; headset events on the
// headset back end's thread (platform/headset).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "IBackendHelper.h"
#include "headset/PlatformHeadset.h"

class PlantronicsDeviceManager;

// Receives the attached headset's events and hands them to the manager.
class PlantronicsDeviceEventSink
{
public:
    PlantronicsDeviceEventSink(PlantronicsDeviceManager* manager, const PlatformHeadsetBackend* backend,
                               PlatformHeadsetSession* session);
    // Connects to the session's events; false when the back end refuses.
    bool Connect();
    // Returns once no event of the session runs any more.
    void Disconnect();
    PlatformHeadsetSession* Session() const { return session_; }

private:
    static void Talk(void* context);
    static void MuteChanged(void* context, int type);
    PlantronicsDeviceManager* manager_;
    const PlatformHeadsetBackend* backend_;
    PlatformHeadsetSession* session_;
    PlatformHeadsetListener listener_;
};

class PlantronicsDeviceManager
{
public:
    static constexpr int kMaxDevices = 15;
    static constexpr size_t kMaxName = 80;
    enum Mode
    {
        ModeNone = 0,
        ModeCall = 1,
        ModeRing = 2,
    };

    // Opens the back end (null: the one platform/headset uses) and lists the headsets when it
    // answers; without it every event is only logged.
    PlantronicsDeviceManager(IBackendHelper* helper, const PlatformHeadsetBackend* backend = nullptr);
    // Detaches an attached headset, so no headset event reaches a manager that is gone.
    ~PlantronicsDeviceManager();
    // Detaches an attached headset and ignores every later event: no call of the helper follows.
    void Shutdown();

    void Enumerate();
    // The first headset whose product name the microphone name contains, or -1.
    int Lookup(const std::string& microphone);

    void IncomingCall(const std::string& microphone);
    void ConferenceStarted(const std::string& microphone);
    void IncomingCallEnded();
    void ConferenceEnded();
    void MicrophoneChanged(const std::string& microphone);
    // The client's microphone was muted (true) or unmuted.
    void ClientMute(bool muted);

    // Mode 1 (call) or 2 (ring); false on a failed step (logged).
    bool Attach(int index, int mode);
    void Detach(int index);

    // Headset events (from PlantronicsDeviceEventSink).
    void OnTalk();
    void OnMuteChanged(int type, PlatformHeadsetSession* session);

    bool RuntimeReady() const { return runtimeReady_.load(); }
    bool Attached() const { return attached_.load(); }
    int CurrentMode() const { return mode_.load(); }
    int CurrentIndex() const { return currentIndex_.load(); }
    int DeviceCount();

private:
    template <typename... Args>
    void Log(int level, int line, const char* function, const char* format, const Args&... args);
    void ReleaseSession();

    IBackendHelper* helper_;
    const PlatformHeadsetBackend* backend_;
    std::recursive_mutex lock_; // attach, detach, mute and enumeration
    std::atomic<bool> muteEcho_{false};
    std::atomic<bool> runtimeReady_{false};
    std::atomic<bool> attached_{false};
    std::atomic<int> currentIndex_{-1};
    std::atomic<int> mode_{ModeNone};
    PlatformHeadsetSession* session_ = nullptr;
    PlantronicsDeviceEventSink* eventSink_ = nullptr;
    struct Device
    {
        std::string id;
        std::string productName;
    };
    std::vector<Device> devices_;
};
