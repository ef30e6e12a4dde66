// The camera-control plug-in through its plug-in object and a recording host: the configured
// cameras, camera switching, far-end camera control starting and ending, V4L2 pan, tilt and zoom
// against in-memory cameras, and VISCA against a pseudo-terminal that stands for the serial
// adapter (its far end checks the bytes).
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ZivraClientPlugins/Tilpano/CustomPluginOwner.h"
#include "ZivraPluginTestHost.h"
#include "serial/PlatformSerial.h"
#include "v4l2/PlatformV4l2Memory.h"

extern "C" ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);

namespace
{

void SetCameras(ZivraClientRequestConfiguration& c, const std::vector<std::string>& names, int selected)
{
    for (size_t i = 0; i < names.size(); ++i)
        std::snprintf(c.cameraNames[i], sizeof(c.cameraNames[i]), "%s", names[i].c_str());
    c.cameraCount = static_cast<int32_t>(names.size());
    c.selectedCamera = selected;
}

std::vector<uint8_t> ControlRecord(int command, const std::string& id = "", const std::string& data = "")
{
    ZivraClientCameraControlRecord r;
    std::memset(&r, 0, sizeof(r));
    std::snprintf(r.participantUri, sizeof(r.participantUri), "%s", "scip:far@example.org");
    r.command = static_cast<uint32_t>(command);
    std::snprintf(r.commandId, sizeof(r.commandId), "%s", id.c_str());
    std::snprintf(r.commandData, sizeof(r.commandData), "%s", data.c_str());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof(r));
}

// The plug-in as the host sees it: the export's object called through the C table.
struct Plugin
{
    ZivraClientPlugin* object;
    explicit Plugin(ZivraPluginTestHost& host) : object(PtcServerCreateIrpClassInstance(host.Host())) {}
    ~Plugin()
    {
        object->table->Stop(object);
        object->table->destroy(object);
    }
    void Post(uint32_t event, std::vector<uint8_t> data = {})
    {
        EXPECT_FALSE(object->table->PostEvent(object, event, data.empty() ? nullptr : data.data(),
                                              static_cast<uint32_t>(data.size()), nullptr));
    }
    void Key(int32_t code)
    {
        std::vector<uint8_t> data(4);
        std::memcpy(data.data(), &code, 4);
        Post(2000, data);
    }
};

class Tilpano : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        g_tilpanoLastZoom.store(0);
    }
    void TearDown() override
    {
        PlatformV4l2Use(nullptr);
        PlatformV4l2MemoryReset();
        TilpanoSetIniFolder("");
    }
    PlatformV4l2MemoryDevice* Camera(const std::string& card, int32_t zoomMin = 100, int32_t zoomMax = 500)
    {
        PlatformV4l2MemoryDescription d;
        d.card = card;
        d.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        d.controls = PlatformV4l2MemoryPtzControls(zoomMin, zoomMax, zoomMin);
        return PlatformV4l2MemoryAdd(d);
    }
    ZivraPluginTestHost host;
};

TEST_F(Tilpano, VersionAndTheSupportedCamerasAreLoggedAtCreation)
{
    Plugin plugin(host);
    EXPECT_STREQ(plugin.object->table->GetVersion(plugin.object), "1.0.1.0001");
    EXPECT_EQ(host.Count("FECC camera supported["), 8u);
    EXPECT_EQ(host.Count("FECC camera supported[7] : [PTZ Pro Camera]"), 1u);
    for (const auto& line : host.Lines())
        EXPECT_EQ(line.function.rfind("CustomPluginOwner_imp::", 0), 0u) << line.function;
}

// "Fecc Endpoint" is written only when a configured camera holds a supported name.
TEST_F(Tilpano, FeccEndpointFollowsTheConfiguredCameras)
{
    struct Case
    {
        std::vector<std::string> cameras;
        uint32_t before;
        bool written;
        uint32_t after;
    } cases[] = {
        {{"Integrated Webcam", "Logitech PTZ Pro Camera (046d:0853)"}, 0, true, 1},
        {{"Integrated Webcam"}, 1, false, 1}, // nothing written: the stored value stays
        {{}, 0, false, 0},
        {{"Sony SRG-120DU Series"}, 0, true, 1},
        {{"PTZ Pro"}, 0, false, 0},            // part of a name is not the name
        {{"ptz pro camera"}, 0, false, 0},     // case counts
    };
    for (const Case& c : cases)
    {
        ZivraPluginTestHost h;
        SetCameras(h.configuration, c.cameras, 0);
        h.configuration.feccEndpoint = c.before;
        std::snprintf(h.configuration.userId, sizeof(h.configuration.userId), "%s", "kept");
        {
            Plugin plugin(h);
            auto requests = h.Requests();
            EXPECT_EQ(std::count(requests.begin(), requests.end(), 100101u), c.written ? 1 : 0);
            EXPECT_EQ(h.configuration.feccEndpoint, c.after);
            EXPECT_STREQ(h.configuration.userId, "kept");
            // Once found, a sign-in does not ask again; otherwise it does.
            h.Clear();
            plugin.Post(2303);
            EXPECT_EQ(h.Requests().size(), c.written ? 0u : 1u);
        }
    }
    ZivraPluginTestHost failing;
    failing.getResult = 5;
    Plugin plugin(failing);
    EXPECT_EQ(failing.Count("CheckFECCEnabledCameras() sendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION) failed."), 1u);
}

TEST_F(Tilpano, KeyCAndSwitchCameraSelectTheNextCamera)
{
    SetCameras(host.configuration, {"A", "B", "C"}, 2);
    Plugin plugin(host);
    plugin.Key(99);
    EXPECT_EQ(host.configuration.selectedCamera, 0); // wraps around
    plugin.Key(67);
    EXPECT_EQ(host.configuration.selectedCamera, 1);
    plugin.Key(100); // other keys do nothing
    EXPECT_EQ(host.configuration.selectedCamera, 1);
    plugin.Post(2101, ControlRecord(7, "SwitchCamera", ""));
    EXPECT_EQ(host.configuration.selectedCamera, 2);
    EXPECT_EQ(host.Count("CONTROL_CAMERA -> Camera changed by remote. CurrentCamera: [C]"), 1u);
    host.configuration.selectedCamera = -1;
    plugin.Key(99);
    EXPECT_EQ(host.configuration.selectedCamera, 0);

    ZivraPluginTestHost one;
    SetCameras(one.configuration, {"A"}, 0);
    Plugin single(one);
    one.Clear();
    single.Key(99);
    single.Post(2101, ControlRecord(7, "SwitchCamera", ""));
    auto requests = one.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 100101u), 0);
}

TEST_F(Tilpano, FirstVideoModeDoneHomesTheCameraAndTurnsThePreviewOff)
{
    Plugin plugin(host);
    std::vector<uint8_t> size(8);
    int32_t wh[2] = {1280, 720};
    std::memcpy(size.data(), wh, 8);
    plugin.Post(1700, size);
    host.Clear();
    plugin.Post(2102);
    auto events = host.Events();
    ASSERT_EQ(events.size(), 3u);
    const char* home[2] = {"81 01 06 04 ff", "81 01 04 07 03 ff"};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(events[i].number, 1400u);
        ASSERT_EQ(events[i].data.size(), 524u);
        ZivraClientCameraControlRecord r;
        std::memcpy(&r, events[i].data.data(), sizeof(r));
        EXPECT_EQ(r.participantUri[0], 0);
        EXPECT_EQ(r.command, 7u);
        EXPECT_STREQ(r.commandId, "Custom");
        EXPECT_STREQ(r.commandData, home[i]);
        EXPECT_EQ(std::vector<uint8_t>(events[i].data.begin() + 520, events[i].data.end()), std::vector<uint8_t>(4, 0));
    }
    EXPECT_EQ(events[2].number, 400u);
    EXPECT_EQ(events[2].data, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(host.Count("FECC State is ENABLED, Current Width = 1280, Height=720"), 1u);
    host.Clear();
    plugin.Post(2102);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(host.Count("FECC State is DISABLED"), 1u);
    plugin.Post(2102); // and on again
    EXPECT_EQ(host.Events().size(), 3u);
    plugin.Post(200); // logic started: back to disabled
    host.Clear();
    plugin.Post(2102);
    EXPECT_EQ(host.Events().size(), 3u);
}

struct Step
{
    uint32_t control;
    int32_t value;
};

std::vector<Step> Steps(PlatformV4l2MemoryDevice* camera, uint32_t control)
{
    std::vector<Step> steps;
    for (const auto& set : PlatformV4l2MemoryControlSets(camera))
        if (set.id == control)
            steps.push_back({set.id, set.value});
    return steps;
}

TEST_F(Tilpano, PanAndTiltStepsFollowTheModel)
{
    struct Case
    {
        std::string card;
        int command;
        uint32_t control;
        int steps, value;
    } cases[] = {
        {"Logitech PTZ Pro Camera", 0, V4L2_CID_PAN_RELATIVE, 6, 1},
        {"Logitech PTZ Pro Camera", 1, V4L2_CID_PAN_RELATIVE, 6, -1},
        {"Logitech PTZ Pro Camera", 2, V4L2_CID_TILT_RELATIVE, 3, 1},
        {"Logitech PTZ Pro Camera", 3, V4L2_CID_TILT_RELATIVE, 3, -1},
        {"BCC950 ConferenceCam", 0, V4L2_CID_PAN_RELATIVE, 2, 1},
        {"BCC950 ConferenceCam", 2, V4L2_CID_TILT_RELATIVE, 1, 1},
        {"ConferenceCam CC3000e", 1, V4L2_CID_PAN_RELATIVE, 6, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.card + " command " + std::to_string(c.command));
        PlatformV4l2MemoryReset();
        PlatformV4l2MemoryDescription metadata;
        metadata.card = c.card; // the camera's metadata node: same card, no capture
        metadata.capabilities = V4L2_CAP_META_CAPTURE;
        PlatformV4l2MemoryAdd(metadata);
        PlatformV4l2MemoryDevice* camera = Camera(c.card);
        ZivraPluginTestHost h;
        SetCameras(h.configuration, {"Other", c.card}, 1);
        Plugin plugin(h);
        plugin.Post(2101, ControlRecord(c.command));
        auto steps = Steps(camera, c.control);
        ASSERT_EQ(steps.size(), static_cast<size_t>(2 * c.steps));
        for (int i = 0; i < c.steps; ++i)
        {
            EXPECT_EQ(steps[2 * i].value, c.value);
            EXPECT_EQ(steps[2 * i + 1].value, 0);
        }
        auto sets = PlatformV4l2MemoryControlSets(camera);
        for (size_t i = 0; i + 1 < sets.size(); i += 2)
            EXPECT_GE(sets[i + 1].monotonicNs - sets[i].monotonicNs, 10000000u) << "stop 10 ms after the step";
        EXPECT_EQ(h.Count("CONTROL_CAMERA -> Sending FECC command to camera: [" + c.card + "]"), 1u);
        EXPECT_EQ(h.CountLevel(1), 0u);
    }
}

TEST_F(Tilpano, ZoomStepsWithinTheRangeAndSkipsAnUnchangedPosition)
{
    PlatformV4l2MemoryDevice* camera = Camera("BCC950 ConferenceCam", 100, 102);
    SetCameras(host.configuration, {"BCC950 ConferenceCam"}, 0);
    Plugin plugin(host);
    plugin.Post(2101, ControlRecord(4));
    // Up to the range's end, then each further step would set the last position again.
    EXPECT_EQ(PlatformV4l2MemoryControlValue(camera, V4L2_CID_ZOOM_ABSOLUTE), 102);
    EXPECT_GE(host.Count("CameraControl_Zoom No change in zoom position: znow:102, lastPos:102"), 1u);
    for (const auto& set : PlatformV4l2MemoryControlSets(camera))
        EXPECT_LE(set.value, 102);
    plugin.Post(2101, ControlRecord(5));
    EXPECT_LT(PlatformV4l2MemoryControlValue(camera, V4L2_CID_ZOOM_ABSOLUTE), 102);
    EXPECT_GE(host.Count("CameraControl_Zoom GetRange: zmin:100, zmax:102, zdelta:1, zdef:100"), 1u);
    EXPECT_EQ(host.Count("ControlLogitechCamera Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_ZOOMOUT], BCC950: [1], CC3000e: [0]"), 1u);
}

// The zoom follows its command whatever the machine's time zone (UTC included).
TEST_F(Tilpano, ZoomRunsInEveryTimeZone)
{
    const char* saved = getenv("TZ");
    const std::string before = saved ? saved : "";
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Chatham"})
    {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        PlatformV4l2MemoryReset();
        g_tilpanoLastZoom.store(0);
        PlatformV4l2MemoryDevice* camera = Camera("Logitech PTZ Pro Camera", 100, 500);
        ZivraPluginTestHost h;
        SetCameras(h.configuration, {"Logitech PTZ Pro Camera"}, 0);
        Plugin plugin(h);
        plugin.Post(2101, ControlRecord(4));
        EXPECT_GT(PlatformV4l2MemoryControlValue(camera, V4L2_CID_ZOOM_ABSOLUTE), 100);
    }
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Tilpano, CommandsForACameraThatIsNotConnectedOrNotSupportedDoNothing)
{
    PlatformV4l2MemoryDevice* other = Camera("Logitech PTZ Pro Camera");
    SetCameras(host.configuration, {"BCC950 ConferenceCam", "Logitech PTZ Pro Camera"}, 0);
    Plugin plugin(host);
    host.Clear();
    plugin.Post(2101, ControlRecord(0));
    EXPECT_TRUE(PlatformV4l2MemoryControlSets(other).empty());
    EXPECT_EQ(host.CountLevel(1), 0u);
    // None selected.
    host.configuration.selectedCamera = -1;
    plugin.Post(2101, ControlRecord(0));
    EXPECT_TRUE(PlatformV4l2MemoryControlSets(other).empty());
    // A short record is refused with an error line; unknown commands only log.
    plugin.Post(2101, std::vector<uint8_t>(519, 0x41));
    plugin.Post(2101);
    EXPECT_EQ(host.Count("camera-control record of 519 bytes refused"), 1u);
    EXPECT_EQ(host.Count("camera-control record of 0 bytes refused"), 1u);
    host.configuration.selectedCamera = 1;
    plugin.Post(2101, ControlRecord(6));
    EXPECT_EQ(host.Count("ControlLogitechCamera Unknown command: [6]"), 1u);
    // A supported camera without the controls: error lines, no crash.
    PlatformV4l2MemoryReset();
    PlatformV4l2MemoryDescription bare;
    bare.card = "Logitech PTZ Pro Camera";
    PlatformV4l2MemoryAdd(bare);
    plugin.Post(2101, ControlRecord(0));
    plugin.Post(2101, ControlRecord(4));
    EXPECT_EQ(host.Count("SetPanTilt():: Can not find PAN/TILT property."), 1u);
    EXPECT_GE(host.Count("ERROR: Unable to retrieve CameraControl_Zoom GetRange property information."), 1u);
}

TEST_F(Tilpano, BadInputThroughTheTableIsHarmless)
{
    SetCameras(host.configuration, {"UVC Camera"}, 0);
    host.configuration.cameraCount = 1000; // a count out of range counts as none
    Plugin plugin(host);
    std::vector<uint8_t> garbage(520, 0xFF); // no terminator in any text field
    plugin.Post(2101, garbage);
    plugin.Post(1700, {1, 2, 3});
    plugin.Post(2000, {99});
    for (uint32_t event : {0u, 601u, 99999u})
        plugin.Post(event, garbage);
    EXPECT_GE(host.Count("ZIVRA_CLIENT_OUT_EVENT_[601]"), 1u);
    // Without an implementation object the table still answers.
    ZivraClientPlugin* bare = PtcServerCreateIrpClassInstance(nullptr);
    EXPECT_FALSE(bare->table->PostEvent(bare, 2102, nullptr, 0, nullptr));
    bare->table->Stop(bare);
    bare->table->destroy(bare);
}

// ---- VISCA over a pseudo-terminal ----

struct Received
{
    uint64_t ns;
    std::vector<uint8_t> bytes; // one VISCA message, up to its FF
};

// The far end of the serial line: collects the messages the plug-in writes.
class ViscaPeer
{
public:
    ViscaPeer()
    {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        path_ = name;
        reader_ = std::thread([this] { Read(); });
    }
    ~ViscaPeer()
    {
        stop_.store(true);
        if (reader_.joinable())
            reader_.join();
        close(master_);
        close(slave_);
    }
    const std::string& Path() const { return path_; }
    // Waits (generously) for n messages.
    std::vector<Received> WaitFor(size_t n, int seconds = 30)
    {
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait_for(hold, std::chrono::seconds(seconds), [&] { return messages_.size() >= n; });
        return messages_;
    }
    std::vector<Received> Messages()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }

private:
    void Read()
    {
        std::vector<uint8_t> partial;
        while (!stop_.load())
        {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buffer[256];
            ssize_t n = read(master_, buffer, sizeof(buffer));
            uint64_t now = PlatformSerialMonotonicNs();
            for (ssize_t i = 0; i < n; ++i)
            {
                partial.push_back(buffer[i]);
                if (buffer[i] == 0xFF)
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    messages_.push_back({now, partial});
                    partial.clear();
                    cv_.notify_all();
                }
            }
        }
    }
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> messages_;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

class TilpanoVisca : public Tilpano
{
protected:
    void SetUp() override
    {
        Tilpano::SetUp();
        ASSERT_FALSE(peer.Path().empty());
        folder = ::testing::TempDir() + "tilpano-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "/ZivraClient.ini") << "[Plugins]\nPluginList=Tilpano.so\nSerialPort=" << peer.Path()
                                                   << "\n";
        TilpanoSetIniFolder(folder);
    }
    void TearDown() override
    {
        Tilpano::TearDown();
        std::filesystem::remove_all(folder);
    }
    ViscaPeer peer;
    std::string folder;
};

const std::vector<uint8_t> kClear = Bytes({0x81, 0x01, 0x00, 0x01, 0xFF});
const std::vector<uint8_t> kPanTiltStop = Bytes({0x81, 0x01, 0x06, 0x01, 0x02, 0x02, 0x03, 0x03, 0xFF});
const std::vector<uint8_t> kZoomStop = Bytes({0x81, 0x01, 0x04, 0x07, 0x00, 0xFF});

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// The movement commands of the VISCA table, standard and fast.
TEST(TilpanoViscaCommands, MovementTable)
{
    struct Case
    {
        int command;
        bool fast;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, false, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x02, 0x03, 0xFF})},
        {1, false, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x01, 0x03, 0xFF})},
        {2, false, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x03, 0x01, 0xFF})},
        {3, false, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x03, 0x02, 0xFF})},
        {0, true, Bytes({0x81, 0x01, 0x06, 0x01, 0x0C, 0x06, 0x02, 0x03, 0xFF})},
        {1, true, Bytes({0x81, 0x01, 0x06, 0x01, 0x0C, 0x06, 0x01, 0x03, 0xFF})},
        {2, true, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x0C, 0x03, 0x01, 0xFF})},
        {3, true, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x0C, 0x03, 0x02, 0xFF})},
        {4, true, Bytes({0x81, 0x01, 0x04, 0x07, 0x02, 0xFF})},
        {5, false, Bytes({0x81, 0x01, 0x04, 0x07, 0x03, 0xFF})},
        {7, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SonyCameraControlMovement(c.command, c.fast), c.bytes) << c.command << " fast " << c.fast;
    for (const auto& bytes : {SonyCameraControlMovement(0, true), SonyCameraControlMovement(3, false),
                              std::vector<uint8_t>(kViscaPanTiltStop, kViscaPanTiltStop + 9),
                              std::vector<uint8_t>(kViscaZoomStop, kViscaZoomStop + 6)})
        EXPECT_TRUE(TilpanoViscaPassThroughAllowed(bytes)) << "the plug-in's own forms pass";
}

TEST_F(TilpanoVisca, PanRightOnTheSrgCameraAtFastSpeedThenStandardOnAnother)
{
    Camera("SRG-120DU Series");
    Camera("UVC Camera");
    SetCameras(host.configuration, {"SRG-120DU Series", "UVC Camera"}, 0);
    Plugin plugin(host);
    const uint64_t event = PlatformSerialMonotonicNs();
    plugin.Post(2101, ControlRecord(0));
    auto m = peer.WaitFor(3);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].bytes, kClear);
    EXPECT_EQ(m[1].bytes, Bytes({0x81, 0x01, 0x06, 0x01, 0x0C, 0x06, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(m[2].bytes, kPanTiltStop);
    std::printf("VISCA pan: clear +%.1f ms, drive +%.1f ms, stop +%.1f ms after the event\n", Ms(m[0].ns - event),
                Ms(m[1].ns - event), Ms(m[2].ns - event));
    // The reader stamps a message when it reads it: a starved reader stamps the clear late and
    // shortens the gap it sees. The drive cannot be read before it is written, 190 ms after a
    // clear written after the event; the gap itself is held when the clear was read in time.
    EXPECT_GE(m[1].ns - event, 190000000u);
    if (m[0].ns - event < 50000000u)
        EXPECT_GE(m[1].ns - m[0].ns, 190000000u);
    else
        std::printf("the clear was read %.1f ms after the event: its gap to the drive is not judged\n",
                    Ms(m[0].ns - event));
    EXPECT_GE(m[2].ns - event, 300000000u);
    ASSERT_TRUE(host.WaitFor("SonyCameraControl300H Thread: ["));
    ASSERT_TRUE(host.WaitFor("] leave, duration: ["));

    // The fast speed belonged to that command only.
    host.configuration.selectedCamera = 1;
    plugin.Post(2101, ControlRecord(2));
    m = peer.WaitFor(6);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[3].bytes, kClear);
    EXPECT_EQ(m[4].bytes, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x03, 0x01, 0xFF}));
    EXPECT_EQ(m[5].bytes, kPanTiltStop);
    EXPECT_EQ(host.Count("SonyCameraControl300H Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_TILTUP]"), 1u);

    // The line as the plug-in left it.
    std::string command = "stty -a -F " + peer.Path();
    FILE* stty = popen(command.c_str(), "r");
    ASSERT_NE(stty, nullptr);
    char out[4096] = {0};
    size_t n = fread(out, 1, sizeof(out) - 1, stty);
    pclose(stty);
    std::string settings(out, n);
    EXPECT_NE(settings.find("speed 9600 baud"), std::string::npos) << settings;
    std::vector<std::string> words;
    for (char* w = std::strtok(out, " ;\n"); w; w = std::strtok(nullptr, " ;\n"))
        words.push_back(w);
    for (const char* word : {"cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff"})
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word << " in " << settings;
}

TEST_F(TilpanoVisca, RepeatedEventsExtendTheMovementAndAnotherDirectionEndsIt)
{
    Camera("UVC Camera");
    SetCameras(host.configuration, {"UVC Camera"}, 0);
    Plugin plugin(host);
    plugin.Post(2101, ControlRecord(1));
    auto m = peer.WaitFor(2);
    ASSERT_EQ(m.size(), 2u);
    // Keep it going for a while: each repeat renews the time and starts no worker. On a starved
    // machine a gap may outlast 300 ms; the movement then ended there, which is checked instead.
    uint64_t last = 0;
    bool starved = false;
    for (int i = 0; i < 5 && !starved; ++i)
    {
        const uint64_t before = PlatformSerialMonotonicNs();
        plugin.Post(2101, ControlRecord(1));
        starved = last && before - last >= 250000000u;
        last = before;
        PlatformSerialSleepUntil(last + 100000000u);
    }
    m = peer.WaitFor(3);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].bytes, kPanTiltStop);
    if (starved)
        std::printf("starved: a repeat came late, the movement may have ended early\n");
    else
    {
        EXPECT_GE(m[2].ns - last, 300000000u);
        EXPECT_EQ(host.Count("] entered"), 1u);
    }
    // Another direction ends a running movement at its next poll, before the 300 ms a movement
    // lasts. A starved machine can hold the poll past them: the round is taken again (a worker
    // that ignored the new direction would be late every time).
    uint64_t took = 0;
    // The rounds start once the first movement's worker has left, so each round has a worker of
    // its own (an event between a worker's stop and its leave is carried out by that worker:
    // AnEventBetweenAWorkersStopAndItsLeaveIsCarriedOut).
    for (int wait = 0; wait < 1000 && host.Count("] leave") < host.Count("] entered"); ++wait)
        PlatformSerialSleepUntil(PlatformSerialMonotonicNs() + 10000000u);
    for (size_t round = 0, seen = m.size(); round < 3; ++round, seen += 3)
    {
        plugin.Post(2101, ControlRecord(0));
        m = peer.WaitFor(seen + 2);
        ASSERT_GE(m.size(), seen + 2);
        plugin.Post(2101, ControlRecord(2));
        m = peer.WaitFor(seen + 3);
        ASSERT_GE(m.size(), seen + 3);
        EXPECT_EQ(m[seen + 2].bytes, kPanTiltStop);
        took = m[seen + 2].ns - m[seen + 1].ns;
        if (took < 290000000u)
            break;
        // The next round starts once this worker has left.
        for (int wait = 0; wait < 1000 && host.Count("] leave") < host.Count("] entered"); ++wait)
            PlatformSerialSleepUntil(PlatformSerialMonotonicNs() + 10000000u);
    }
    EXPECT_LT(took, 290000000u) << "stopped by the new direction, before the 300 ms";
}

TEST_F(TilpanoVisca, ZoomPollsAtTheSpeedTextsPeriod)
{
    Camera("INOGENI DVIUSB");
    SetCameras(host.configuration, {"INOGENI DVIUSB"}, 0);
    Plugin plugin(host);
    struct Case
    {
        int command;
        const char* speed;
        int period;
        std::vector<uint8_t> drive;
    } cases[] = {
        {4, "80", 5, Bytes({0x81, 0x01, 0x04, 0x07, 0x02, 0xFF})},
        {5, "50", 50, Bytes({0x81, 0x01, 0x04, 0x07, 0x03, 0xFF})},
        {4, "", 300, Bytes({0x81, 0x01, 0x04, 0x07, 0x02, 0xFF})},
    };
    size_t seen = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(SonyCameraControlZoomPeriodMs(c.speed), c.period);
        // The reader stamps what it reads: a reader held up on a loaded machine reads the drive
        // and the stop at once. Such a round is tried again (up to three times); a plug-in that
        // sends them back to back shows no gap in any.
        uint64_t gap = 0;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const uint64_t event = PlatformSerialMonotonicNs();
            plugin.Post(2101, ControlRecord(c.command, "", c.speed));
            auto m = peer.WaitFor(seen + 3);
            ASSERT_EQ(m.size(), seen + 3);
            EXPECT_EQ(m[seen].bytes, kClear);
            EXPECT_EQ(m[seen + 1].bytes, c.drive);
            EXPECT_EQ(m[seen + 2].bytes, kZoomStop);
            EXPECT_GE(m[seen + 2].ns - event, 300000000u);
            gap = std::max<uint64_t>(gap, m[seen + 2].ns - m[seen + 1].ns);
            std::printf("VISCA zoom, speed \"%s\" (period %d ms): stop +%.1f ms after the event, %.1f ms after the drive\n",
                        c.speed, c.period, Ms(m[seen + 2].ns - event), Ms(m[seen + 2].ns - m[seen + 1].ns));
            seen += 3;
            ASSERT_TRUE(host.WaitFor("] leave, duration: [", seen / 3));
            if (gap >= static_cast<uint64_t>(c.period) * 800000u)
                break;
        }
        // At least one period (less what the reader's own wake-up may shift the two stamps).
        EXPECT_GE(gap, static_cast<uint64_t>(c.period) * 800000u) << "one period at least";
    }
}

TEST_F(TilpanoVisca, PassThroughSendsOnlyTheFormsThePluginItselfSends)
{
    Camera("Zivra Capture Source");
    SetCameras(host.configuration, {"Zivra Capture Source"}, 0);
    Plugin plugin(host);
    struct Case
    {
        const char* text;
        bool sent;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"81 01 06 04 ff", true, Bytes({0x81, 0x01, 0x06, 0x04, 0xFF})},
        {"81 01 04 07 03 ff", true, Bytes({0x81, 0x01, 0x04, 0x07, 0x03, 0xFF})},
        {"8101040700FF", true, kZoomStop},
        {"8101040700FF0", true, kZoomStop}, // odd length: the last character is dropped
        {"81 01 06 01 18 17 01 02 FF", true, Bytes({0x81, 0x01, 0x06, 0x01, 0x18, 0x17, 0x01, 0x02, 0xFF})},
        {"81 01 0G 04 FF", false, {}},           // not hexadecimal
        {"81 01 04 00 03 FF", false, {}},        // power off
        {"88 01 00 01 FF", false, {}},           // broadcast
        {"81 01 06 04 FF 81 01 04 00 03 FF", false, {}},
        {"81 01 06 01 19 06 02 03 FF", false, {}}, // pan speed out of range
        {"", false, {}},
    };
    size_t seen = 0;
    int workers = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        plugin.Post(2101, ControlRecord(7, "Custom", c.text));
        if (c.sent)
        {
            ++workers;
            auto m = peer.WaitFor(seen + 2);
            ASSERT_EQ(m.size(), seen + 2);
            EXPECT_EQ(m[seen].bytes, kClear);
            EXPECT_EQ(m[seen + 1].bytes, c.bytes);
            seen += 2;
            ASSERT_TRUE(host.WaitFor("] leave, duration: [", workers));
        }
    }
    plugin.object->table->Stop(plugin.object);
    EXPECT_EQ(peer.Messages().size(), seen);
    EXPECT_EQ(host.Count("is not a byte"), 1u);
    EXPECT_EQ(host.Count("CONTROL_CAMERA -> VISCA command refused"), 5u);
    EXPECT_EQ(host.Count("SonyCameraControl300H Processing VISCA: [81 01 06 04 ff]"), 1u);
    // Without "Custom" nothing is sent.
    plugin.Post(2101, ControlRecord(7, "Other", "81 01 06 04 ff"));
    plugin.object->table->Stop(plugin.object);
    EXPECT_EQ(peer.Messages().size(), seen);
}

TEST_F(TilpanoVisca, NoSerialLineGivesTheErrorLineAndWritesNothing)
{
    std::ofstream(folder + "/ZivraClient.ini") << "[Plugins]\nSerialPort=/etc/passwd\n";
    struct stat st;
    if (stat("/dev/serial/by-id", &st) == 0)
        GTEST_SKIP() << "this machine has a USB serial adapter";
    Camera("UVC Camera");
    SetCameras(host.configuration, {"UVC Camera"}, 0);
    Plugin plugin(host);
    plugin.Post(2101, ControlRecord(0));
    ASSERT_TRUE(host.WaitFor("SonyCameraControl300H Can't access the registry: [HARDWARE\\DEVICEMAP\\SERIALCOMM]"));
    ASSERT_TRUE(host.WaitFor("] leave, duration: ["));
    EXPECT_TRUE(peer.Messages().empty());
    // The next command starts a worker again: busy was cleared.
    plugin.Post(2101, ControlRecord(0));
    ASSERT_TRUE(host.WaitFor("] leave, duration: [", 2));
}

// Holds each movement worker between its stop and its leave until the test opens the gate.
struct AfterStopGate
{
    std::mutex lock;
    std::condition_variable cv;
    int arrived = 0;
    bool open = false;
};
AfterStopGate g_afterStop;

void HoldAfterStop()
{
    std::unique_lock<std::mutex> hold(g_afterStop.lock);
    ++g_afterStop.arrived;
    g_afterStop.cv.notify_all();
    g_afterStop.cv.wait(hold, [] { return g_afterStop.open; });
}

void OpenAfterStopGate()
{
    std::lock_guard<std::mutex> hold(g_afterStop.lock);
    g_afterStop.open = true;
    g_afterStop.cv.notify_all();
}

// Installs the gate; on leaving opens it and takes it away (before the plug-in's stop joins the
// workers: declared after the plug-in).
struct AfterStopHook
{
    AfterStopHook()
    {
        std::lock_guard<std::mutex> hold(g_afterStop.lock);
        g_afterStop.arrived = 0;
        g_afterStop.open = false;
        g_sonyCameraControlAfterStop.store(HoldAfterStop);
    }
    ~AfterStopHook()
    {
        OpenAfterStopGate();
        g_sonyCameraControlAfterStop.store(nullptr);
    }
    bool WaitArrived(int n)
    {
        std::unique_lock<std::mutex> hold(g_afterStop.lock);
        return g_afterStop.cv.wait_for(hold, std::chrono::seconds(30), [&] { return g_afterStop.arrived >= n; });
    }
};

TEST_F(TilpanoVisca, AnEventBetweenAWorkersStopAndItsLeaveIsCarriedOut)
{
    Camera("UVC Camera");
    SetCameras(host.configuration, {"UVC Camera"}, 0);
    Plugin plugin(host);
    AfterStopHook gate;
    // A single pan right: its worker writes the stop 300 ms later and is held before its leave.
    plugin.Post(2101, ControlRecord(0));
    ASSERT_TRUE(gate.WaitArrived(1));
    auto m = peer.WaitFor(3);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].bytes, kPanTiltStop);
    EXPECT_EQ(host.Count("] leave, duration: ["), 0u);
    // The user's next direction comes right then: the camera tilts up and stops again.
    plugin.Post(2101, ControlRecord(2));
    OpenAfterStopGate();
    m = peer.WaitFor(6);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[3].bytes, kClear);
    EXPECT_EQ(m[4].bytes, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x03, 0x01, 0xFF}));
    EXPECT_EQ(m[5].bytes, kPanTiltStop);
    EXPECT_EQ(host.Count("SonyCameraControl300H Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_TILTUP]"), 1u);
    // Busy ends with that worker: the next event starts a worker again.
    ASSERT_TRUE(host.WaitFor("] leave, duration: ["));
    plugin.Post(2101, ControlRecord(3));
    m = peer.WaitFor(9);
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[7].bytes, Bytes({0x81, 0x01, 0x06, 0x01, 0x06, 0x06, 0x03, 0x02, 0xFF}));
    EXPECT_EQ(m[8].bytes, kPanTiltStop);
    ASSERT_TRUE(host.WaitFor("] leave, duration: [", 2));
}

TEST_F(TilpanoVisca, StopEndsARunningMovementAtItsNextPoll)
{
    Camera("UVC Camera");
    SetCameras(host.configuration, {"UVC Camera"}, 0);
    auto plugin = std::make_unique<Plugin>(host);
    // A starved test may read the movement only after its 300 ms, with its own stop: nothing
    // left for the plug-in's stop to end. Such a round is taken again (at most three).
    size_t seen = 0, leaves = 0;
    for (int round = 0;; ++round)
    {
        seen = peer.Messages().size();
        leaves = host.Count("] leave, duration: [");
        plugin->Post(2101, ControlRecord(3));
        const auto m = peer.WaitFor(seen + 2);
        ASSERT_GE(m.size(), seen + 2);
        if (m.size() == seen + 2)
            break;
        ASSERT_LT(round, 2) << "the movement had always ended by itself when read";
        std::printf("round %d: the movement had ended by itself when read, taken again\n", round);
        ASSERT_TRUE(host.WaitFor("] leave, duration: [", leaves + 1));
    }
    plugin.reset(); // stop, then destroy: the worker has ended and sent its stop
    auto m = peer.WaitFor(seen + 3);
    ASSERT_EQ(m.size(), seen + 3);
    EXPECT_EQ(m[seen + 2].bytes, kPanTiltStop);
    EXPECT_EQ(host.Count("] leave, duration: ["), leaves + 1);
}

} // namespace
