// VISCA camera control over a serial line: one short-lived worker per camera-control command
// opens the port of the USB serial adapter, sends the interface clear and the command, keeps a
// movement going while the far end repeats the same command, and sends the stop. The worker only
// writes; it reads no answer from the camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZivraClientPlugin.h"

// One worker's order, copied into the worker.
struct SonyCameraControlOrder
{
    int command = -1;         // 0-5 movement, others nothing
    std::string speedText;    // the command data, at most 63 characters
    bool passThrough = false; // send visca instead of a movement
    std::vector<uint8_t> visca;
    std::string viscaText;
    bool fast = false;        // pan or tilt at speed 0C (this command only)
    uint64_t movement = 0;    // this worker's number among the movement workers
};

// What the event side and the running workers share.
struct SonyCameraControlShared
{
    std::atomic<int> currentCommand{-1};
    // When the last camera-control event was handled (monotonic nanoseconds).
    std::atomic<uint64_t> lastEventNs{0};
    // Set by the plug-in's stop: movements end at their next poll.
    std::atomic<bool> stopping{false};

    // The movement worker's course, under lock. An event that comes while the worker sets up or
    // polls only renews the command and time (the worker follows them); one that comes once it
    // has decided to end is kept as pending, and the worker carries it out before it leaves, as a
    // worker of its own would, so no event is lost between a worker's stop and its leave.
    std::mutex lock;
    // True while a movement worker runs: further events then start no other worker.
    bool busy = false;
    // The running worker has decided to end (its stop is being written or was written).
    bool ending = false;
    bool pending = false;
    SonyCameraControlOrder pendingOrder;
    // The newest movement worker: only it clears busy, so an older one ending late does not
    // let a second movement start beside the newest.
    uint64_t movement = 0;
};

// Tests only: called by a movement worker after its stop command, before it looks for a pending
// event and leaves (null: nothing).
extern std::atomic<void (*)()> g_sonyCameraControlAfterStop;

// The VISCA commands (camera address 1).
extern const uint8_t kViscaInterfaceClear[5];
extern const uint8_t kViscaPanTiltStop[9];
extern const uint8_t kViscaZoomStop[6];
// The movement command of 0-5 (pan or tilt speed 0C when fast), empty for others.
std::vector<uint8_t> SonyCameraControlMovement(int command, bool fast);
// The zoom polling period for a speed text (C atoi): above 65 5 ms, 31-65 50 ms, else 300 ms.
int SonyCameraControlZoomPeriodMs(const std::string& speedText);
// The serial line to use: [Plugins] SerialPort of ZivraClient.ini in the folder when it names a
// device under /dev/, else the first USB serial adapter under /dev/serial/by-id; empty when none.
std::string SonyCameraControlPort(const std::string& iniFolder);

// The worker's thread procedure; logs through the host; returns 1.
int SonyCameraControl300H(ZivraClientPluginHost* host, SonyCameraControlShared* shared,
                          const SonyCameraControlOrder& order, const std::string& iniFolder);

// The open serial line (closed by the destructor); Configure and SetReadTimeouts close it when
// the line refuses them.
class SerialPort
{
public:
    explicit SerialPort(int fd) : fd_(fd) {}
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    bool Configure();
    bool SetReadTimeouts();
    bool Write(const uint8_t* bytes, size_t size);
    bool IsOpen() const { return fd_ >= 0; }

private:
    void Close();
    int fd_;
};
