// The camera-control plug-in: marks this endpoint as steerable when a supported camera is
// configured, and turns the camera-control commands of a far end into camera movement, through
// the camera's V4L2 pan, tilt and zoom controls or through VISCA over a USB serial adapter
// (SonyCameraControl300H.h). It switches to the next camera on request and, when far-end camera
// control starts, homes the camera and switches the self-view preview off. It reaches the client
// only through the host object of the plug-in interface.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SonyCameraControl300H.h"
#include "TilpanoRecords.h"
#include "ZivraClientPlugin.h"
#include "ZivraClientRequests.h"
#include "v4l2/PlatformV4l2.h"

static_assert(sizeof(ZivraClientRequestConfiguration) == 26660, "configuration record");
static_assert(offsetof(ZivraClientRequestConfiguration, selectedMicrophone) == 7716, "selected microphone");
static_assert(offsetof(ZivraClientRequestConfiguration, cameraNames) == 15408, "camera names");
static_assert(offsetof(ZivraClientRequestConfiguration, cameraCount) == 23088, "camera count");
static_assert(offsetof(ZivraClientRequestConfiguration, selectedCamera) == 23092, "selected camera");
static_assert(offsetof(ZivraClientRequestConfiguration, feccEndpoint) == 23096, "Fecc Endpoint");

// Log levels of the host's log.
enum TilpanoLogLevel
{
    TilpanoLogError = 1,
    TilpanoLogInfo = 3,
    TilpanoLogDebug = 4,
    TilpanoLogReceived = 6,
};

// The supported cameras: a configured camera is supported when its name contains one.
constexpr int kTilpanoCameraCount = 8;
extern const char* const kTilpanoCameras[kTilpanoCameraCount];
// The index of the first supported name the text contains, or -1.
int TilpanoSupportedCamera(const std::string& name);

// Process-wide, for the V4L2 path: the model of the camera being steered, and the last zoom
// position set (a step that would set it again is skipped).
extern std::atomic<bool> g_tilpanoBcc950;
extern std::atomic<bool> g_tilpanoMultiStep;
extern std::atomic<int32_t> g_tilpanoLastZoom;
// A zoom command is followed for this long after its event (monotonic clock).
constexpr uint64_t kTilpanoZoomGuardNs = 200000000u;

// Formats one line (cut at 1023 bytes) and hands it to the host's log.
void TilpanoLog(ZivraClientPluginHost* host, int level, const char* file, int line, const char* function,
                const char* format, ...) __attribute__((format(printf, 6, 7)));

// The folder of ZivraClient.ini whose [Plugins] SerialPort names the VISCA serial line (the
// program's folder unless a test sets another; empty goes back to the program's).
void TilpanoSetIniFolder(const std::string& folder);
std::string TilpanoIniFolder();

class CustomPluginOwner_imp
{
public:
    // Stores the host, logs the supported cameras and checks the configured ones (the host may
    // be null: nothing is logged or asked then).
    explicit CustomPluginOwner_imp(ZivraClientPluginHost* host);
    // Waits for the serial workers.
    ~CustomPluginOwner_imp();

    // One OUT event (payload valid during the call only).
    void PostEvent(uint32_t event, const void* data, uint32_t size);
    // Ends running serial movements at their next poll and waits for every worker.
    void StopWorkers();

    void CheckFECCEnabledCameras();
    void SendFeccHome();
    void DisablePreview();
    // V4L2 path: the node's descriptor, the command and the moment the event was handled.
    void ControlLogitechCamera(int fd, int command, uint64_t eventMonotonicNs);
    bool ControlPanTilt(int fd, uint32_t control, int direction);
    bool SetPanTilt(int fd, uint32_t control, int direction);
    void ControlZoom(int fd, int direction);

    int FeccState() const { return feccState_; }

private:
    void Log(int level, int line, const char* operation, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    bool GetConfiguration(ZivraClientRequestConfiguration* configuration);
    bool SetConfiguration(ZivraClientRequestConfiguration* configuration);
    void SwitchCamera(ZivraClientRequestConfiguration* configuration, bool byRemote);
    void ControlCamera(const void* data, uint32_t size);
    void ControlSerial(const std::string& name, const TilpanoCameraControl& control, uint64_t eventMonotonicNs);
    void StartWorker(const SonyCameraControlOrder& order, const char* failure);
    void ReapWorkers(bool all);

    ZivraClientPluginHost* host_;
    TilpanoOutgoingCameraControl outgoing_{};
    int32_t width_ = 0, height_ = 0;
    int feccState_ = 0;
    int64_t videoModeSeconds_ = 0;
    bool cameraFound_ = false;

    SonyCameraControlShared shared_;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersLock_;
    std::vector<Worker> workers_;
};

// The plug-in object: the four slots of the plug-in table over the implementation.
class CustomPluginOwner final : public ZivraClientPluginObject
{
public:
    explicit CustomPluginOwner(ZivraClientPluginHost* host);
    void Destroy() override;
    bool PostEvent(uint32_t event, void* data, uint32_t size, void* extra) override;
    void Stop() override;
    const char* GetVersion() override;

private:
    ~CustomPluginOwner();
    CustomPluginOwner_imp* imp_ = nullptr;
};

// The plug-in's version text.
constexpr const char* kTilpanoVersion = "1.0.1.0001";
