#include "SonyCameraControl300H.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "CustomPluginOwner.h"
#include "serial/PlatformSerial.h"

const uint8_t kViscaInterfaceClear[5] = {0x81, 0x01, 0x00, 0x01, 0xFF};
const uint8_t kViscaPanTiltStop[9] = {0x81, 0x01, 0x06, 0x01, 0x02, 0x02, 0x03, 0x03, 0xFF};
const uint8_t kViscaZoomStop[6] = {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF};

namespace
{
constexpr uint64_t kMs = 1000000u;
constexpr uint64_t kClearPauseNs = 200 * kMs;
constexpr uint64_t kPanTiltPeriodNs = 50 * kMs;
constexpr uint64_t kMovementEndNs = 300 * kMs;
const char* const kCommandNames[6] = {"PANRIGHT", "PANLEFT", "TILTUP", "TILTDOWN", "ZOOMIN", "ZOOMOUT"};

#define WORKER_LOG(level, ...) TilpanoLog(host, level, __FILE__, __LINE__, "SonyCameraControl300H", __VA_ARGS__)
} // namespace

std::vector<uint8_t> SonyCameraControlMovement(int command, bool fast)
{
    // Pan and tilt speeds are 06; the fast variant raises the moving axis to 0C.
    const uint8_t standard = 0x06, quick = fast ? 0x0C : 0x06;
    switch (command)
    {
    case TilpanoPanRight: return {0x81, 0x01, 0x06, 0x01, quick, standard, 0x02, 0x03, 0xFF};
    case TilpanoPanLeft: return {0x81, 0x01, 0x06, 0x01, quick, standard, 0x01, 0x03, 0xFF};
    case TilpanoTiltUp: return {0x81, 0x01, 0x06, 0x01, standard, quick, 0x03, 0x01, 0xFF};
    case TilpanoTiltDown: return {0x81, 0x01, 0x06, 0x01, standard, quick, 0x03, 0x02, 0xFF};
    case TilpanoZoomIn: return {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
    case TilpanoZoomOut: return {0x81, 0x01, 0x04, 0x07, 0x03, 0xFF};
    }
    return {};
}

int SonyCameraControlZoomPeriodMs(const std::string& speedText)
{
    int speed = std::atoi(speedText.c_str());
    if (speed > 65)
        return 5;
    if (speed > 30)
        return 50;
    return 300;
}

std::string SonyCameraControlPort(const std::string& iniFolder)
{
    std::string configured;
    try
    {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(iniFolder + "ZivraClient.ini", tree);
        configured = tree.get<std::string>(boost::property_tree::ptree::path_type("Plugins.SerialPort", '.'), "");
    }
    catch (const std::exception&)
    {
        configured.clear();
    }
    // Only a device may be named: the setting never turns the worker's writes onto a file.
    if (configured.compare(0, 5, "/dev/") == 0 && configured.find("/../") == std::string::npos)
        return configured;
    return PlatformSerialFirstUsbAdapter();
}

SerialPort::~SerialPort()
{
    Close();
}

void SerialPort::Close()
{
    PlatformSerialClose(fd_);
    fd_ = -1;
}

bool SerialPort::Configure()
{
    // 9600 8N1, raw, no flow control; reads wait up to 100 ms.
    if (fd_ < 0 || !PlatformSerialConfigure(fd_, 9600, 1))
    {
        Close();
        return false;
    }
    return true;
}

bool SerialPort::SetReadTimeouts()
{
    // A read returns what has arrived at once: the worker only writes.
    if (fd_ < 0 || !PlatformSerialSetReadTimeout(fd_, 0))
    {
        Close();
        return false;
    }
    return true;
}

bool SerialPort::Write(const uint8_t* bytes, size_t size)
{
    return fd_ >= 0 && PlatformSerialWrite(fd_, bytes, size);
}

std::atomic<void (*)()> g_sonyCameraControlAfterStop{nullptr};

namespace
{
// Under the lock: whether a movement's poll ends it (300 ms since the last event, another
// command, the plug-in's stop). A movement that ends marks its worker as ending in the same step,
// so every later event is kept for the worker instead of being taken as a repeat.
bool MovementEnds(SonyCameraControlShared* shared, const SonyCameraControlOrder& order)
{
    std::lock_guard<std::mutex> hold(shared->lock);
    const uint64_t last = shared->lastEventNs.load();
    const uint64_t now = PlatformSerialMonotonicNs();
    if ((now > last && now - last >= kMovementEndNs) || shared->currentCommand.load() != order.command ||
        shared->stopping.load())
    {
        if (shared->movement == order.movement)
            shared->ending = true;
        return true;
    }
    return false;
}

// One order on a port of its own: the interface clear, then the pass-through bytes or the
// movement until it ends and its stop; the port is closed on return.
void RunOrder(ZivraClientPluginHost* host, SonyCameraControlShared* shared, const SonyCameraControlOrder& order,
              const std::string& iniFolder)
{
    const bool movement = !order.passThrough && order.command >= 0 && order.command <= 5;
    const bool zoom = order.command == TilpanoZoomIn || order.command == TilpanoZoomOut;
    const uint64_t period = zoom ? static_cast<uint64_t>(SonyCameraControlZoomPeriodMs(order.speedText)) * kMs
                                 : kPanTiltPeriodNs;

    const std::string path = SonyCameraControlPort(iniFolder);
    if (path.empty())
    {
        WORKER_LOG(TilpanoLogError,
                   "SonyCameraControl300H Can't access the registry: [HARDWARE\\DEVICEMAP\\SERIALCOMM]");
        return;
    }
    SerialPort port(PlatformSerialOpen(path.c_str()));
    if (!port.IsOpen())
    {
        WORKER_LOG(TilpanoLogError, "SonyCameraControl300H Can't open serial port.");
        return;
    }
    if (!port.Configure() || !port.SetReadTimeouts())
    {
        WORKER_LOG(TilpanoLogError, "SonyCameraControl300H Can't configure serial port.");
        return;
    }

    // A movement worker holds busy from its start (set by the event side when it starts it):
    // the events it follows start no other worker. A pass-through worker may run beside one and
    // leaves busy alone.
    port.Write(kViscaInterfaceClear, sizeof(kViscaInterfaceClear));
    if (!PlatformSerialSleepUntil(PlatformSerialMonotonicNs() + kClearPauseNs))
        return;

    if (order.passThrough)
    {
        port.Write(order.visca.data(), order.visca.size());
        WORKER_LOG(TilpanoLogInfo, "SonyCameraControl300H Processing VISCA: [%s]", order.viscaText.c_str());
        return;
    }
    if (!movement)
        return;

    WORKER_LOG(TilpanoLogInfo, "SonyCameraControl300H Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_%s]",
               kCommandNames[order.command]);
    const std::vector<uint8_t> command = SonyCameraControlMovement(order.command, order.fast);
    port.Write(command.data(), command.size());
    uint64_t deadline = PlatformSerialMonotonicNs();
    for (;;)
    {
        deadline += period;
        if (!PlatformSerialSleepUntil(deadline))
            return; // no stop command: the wait itself failed
        if (MovementEnds(shared, order))
            break;
    }
    if (zoom)
        port.Write(kViscaZoomStop, sizeof(kViscaZoomStop));
    else
        port.Write(kViscaPanTiltStop, sizeof(kViscaPanTiltStop));
}
} // namespace

int SonyCameraControl300H(ZivraClientPluginHost* host, SonyCameraControlShared* shared,
                          const SonyCameraControlOrder& order, const std::string& iniFolder)
{
    const long threadId = static_cast<long>(syscall(SYS_gettid));
    WORKER_LOG(TilpanoLogInfo, "SonyCameraControl300H Thread: [%ld] entered", threadId);
    const uint64_t start = PlatformSerialMonotonicNs();
    // A movement worker (numbered by the event side, which set busy for it) carries out the
    // events that came once it had decided to end, then clears busy; a pass-through worker runs
    // its one order.
    SonyCameraControlOrder current = order;
    for (;;)
    {
        RunOrder(host, shared, current, iniFolder);
        if (order.movement == 0)
            break;
        if (void (*hook)() = g_sonyCameraControlAfterStop.load())
            hook();
        std::lock_guard<std::mutex> hold(shared->lock);
        if (shared->movement != order.movement)
            break;
        if (shared->pending && !shared->stopping.load())
        {
            current = shared->pendingOrder;
            current.movement = order.movement;
            shared->pending = false;
            shared->ending = false;
            continue;
        }
        shared->busy = false;
        shared->ending = false;
        shared->pending = false;
        break;
    }
    WORKER_LOG(TilpanoLogInfo, "SonyCameraControl300H Thread: [%ld] leave, duration: [%d]", threadId,
               static_cast<int>((PlatformSerialMonotonicNs() - start) / kMs));
    return 1;
}
