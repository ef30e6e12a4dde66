#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>

#include "Capture/KemVideoCapturerDirectShow.h"
#include "KemCameraTesting.h"
#include "Os/KemLog.h"
#include "Os/testing/KemLogCapture.h"

using namespace kem_camera_test;

namespace
{
constexpr uint32_t Code(const char (&t)[5]) { return KemMediaFormatCode(t); }

struct Expected
{
    const char* format;
    uint32_t width, height;
    KemTime interval;
};

// A camera built on the first in-memory node (the id is its bus).
struct Camera
{
    KemVideoCapturer device;
    bool made = false;
    explicit Camera(const char* id = "usb-1")
    {
        made = KemVideoCapturerConstruct(&device, "Cam", id, "vivid", KemAllocatorGetDefault()) != nullptr;
    }
    ~Camera()
    {
        if (made)
            KemVideoCapturerDestruct(&device);
    }
};

PlatformV4l2MemoryDescription Node(const char* card = "Cam", const char* bus = "usb-1")
{
    PlatformV4l2MemoryDescription d;
    d.card = card;
    d.busInfo = bus;
    return d;
}

PlatformV4l2MemoryFormat Format(uint32_t pixelformat, std::vector<PlatformV4l2MemorySize> sizes)
{
    PlatformV4l2MemoryFormat f;
    f.pixelformat = pixelformat;
    f.sizes = std::move(sizes);
    return f;
}

// An integer control of the in-memory node.
PlatformV4l2MemoryControl Control(uint32_t id, const char* name, int32_t minimum, int32_t maximum,
                                  int32_t defaultValue)
{
    PlatformV4l2MemoryControl c;
    c.id = id;
    c.name = name;
    c.minimum = minimum;
    c.maximum = maximum;
    c.defaultValue = defaultValue;
    return c;
}

KemMediaFormat Yuy2()
{
    KemMediaFormat f;
    KemMediaFormatConstruct(&f, Code("YUY2"));
    return f;
}

class KemVideoCapturerTest : public CameraTest
{
};
} // namespace

// The driver's ranges become the standard intervals strictly inside them; MJPG is also BGRA;
// GRBG is BYR1; the list is sorted by height, width, interval (longest first), format, and
// a capability reported twice appears once.
TEST_F(KemVideoCapturerTest, CapabilitiesFromTheDriverFormTheSortedList)
{
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_MJPEG, {Range(1280, 720, 333333, 2000000)}));
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Range(640, 480, 333333, 0), Discrete(320, 240)}));
    d.formats.push_back(Format(V4L2_PIX_FMT_SGRBG8, {Discrete(320, 240, 1, 15)}));
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)})); // the same again
    PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    const Expected expected[] = {
        {"BYR1", 320, 240, 66666666},
        {"YUY2", 320, 240, 33333333},
        {"YUY2", 640, 480, INT64_MAX},
        {"YUY2", 640, 480, 200000000},
        {"YUY2", 640, 480, 100000000},
        {"YUY2", 640, 480, 66666666},
        {"YUY2", 640, 480, 50000000},
        {"YUY2", 640, 480, 40000000},
        {"YUY2", 640, 480, 33333300},
        {"BGRA", 1280, 720, 200000000},
        {"MJPG", 1280, 720, 200000000},
        {"BGRA", 1280, 720, 100000000},
        {"MJPG", 1280, 720, 100000000},
        {"BGRA", 1280, 720, 66666666},
        {"MJPG", 1280, 720, 66666666},
        {"BGRA", 1280, 720, 50000000},
        {"MJPG", 1280, 720, 50000000},
        {"BGRA", 1280, 720, 40000000},
        {"MJPG", 1280, 720, 40000000},
        {"BGRA", 1280, 720, 33333300},
        {"MJPG", 1280, 720, 33333300},
    };
    ASSERT_EQ(KemVideoCapturerGetNumFormats(&cam.device), sizeof expected / sizeof expected[0]);
    for (uint32_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
    {
        const KemVideoCapturerFormat* f = KemVideoCapturerGetFormat(&cam.device, i);
        char code[5];
        EXPECT_STREQ(KemMediaFormatToString(&f->format, code), expected[i].format) << i;
        EXPECT_EQ(f->width, expected[i].width) << i;
        EXPECT_EQ(f->height, expected[i].height) << i;
        EXPECT_EQ(f->frameInterval, expected[i].interval) << i;
    }
    EXPECT_EQ(KemVideoCapturerGetFormat(&cam.device, 21), nullptr);
    // The smallest picture at the lowest rate is the initial format.
    EXPECT_EQ(KemMediaFormatGetValue(&KemVideoCapturerGetCurrentFormat(&cam.device)->format), Code("BYR1"));
}

// An inverted range is warned about and taken at its maximum; 16-bit GRBG is BYR2.
TEST_F(KemVideoCapturerTest, InvertedRangeIsTakenAtItsMaximum)
{
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_SGRBG16, {Range(320, 240, 2000000, 333333)}));
    PlatformV4l2MemoryAdd(d);
    kem_test::KemLogCapture log("all");
    Camera cam;
    ASSERT_TRUE(cam.made);
    ASSERT_EQ(KemVideoCapturerGetNumFormats(&cam.device), 1u);
    const KemVideoCapturerFormat* f = KemVideoCapturerGetFormat(&cam.device, 0);
    EXPECT_EQ(KemMediaFormatGetValue(&f->format), Code("BYR2"));
    EXPECT_EQ(f->frameInterval, 33333300);
    EXPECT_EQ(1u, log.Count("has a capability with an invalid frame interval range [200000000 - 33333300].  Using "
                             "[33333300 - 33333300] instead."));
}

// Without formats the camera reports "NULL" 1 x 1 at the longest interval and refuses a start
// that names no format; an interval below 100 ns is refused before anything is set up.
TEST_F(KemVideoCapturerTest, StartRefusals)
{
    PlatformV4l2MemoryAdd(Node());
    {
        Camera cam;
        ASSERT_TRUE(cam.made);
        const KemVideoCapturerFormat* f = KemVideoCapturerGetCurrentFormat(&cam.device);
        EXPECT_EQ(KemMediaFormatGetValue(&f->format), Code("NULL"));
        EXPECT_EQ(f->width, 1u);
        EXPECT_EQ(f->frameInterval, INT64_MAX);
        EXPECT_FALSE(KemVideoCapturerStart(&cam.device, 320, 240, nullptr, 0, &Sink::OnFrame, nullptr));
    }
    PlatformV4l2MemoryReset();
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}));
    PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    KemMediaFormat yuy2 = Yuy2();
    for (KemTime bad : {(KemTime)1, (KemTime)99, (KemTime)-5})
    {
        EXPECT_FALSE(KemVideoCapturerStart(&cam.device, 320, 240, &yuy2, bad, &Sink::OnFrame, nullptr)) << bad;
        EXPECT_EQ(KemVideoCapturerGetState(&cam.device), KemVideoCapturerStateStopped);
        EXPECT_FALSE(KemVideoCapturerIsCapturing(&cam.device));
    }
    // A camera whose node is gone cannot be built.
    KemVideoCapturer gone;
    EXPECT_EQ(KemVideoCapturerConstruct(&gone, "X", "no-such-bus", "", KemAllocatorGetDefault()), nullptr);
}

// YUYV frames from ffmpeg arrive as YUY2 with their bytes; a start with interval 0 runs at 30
// frames per second; a second start keeps the first; a short buffer is dropped with a warning.
TEST_F(KemVideoCapturerTest, YuyvFramesArriveInTheNegotiatedFormat)
{
    TempDir dir;
    std::vector<uint8_t> yuyv = Testsrc2(dir, 320, 240, 2, "yuyv422");
    ASSERT_EQ(yuyv.size(), 2u * 320 * 240 * 2);
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240), Discrete(640, 480)}));
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    Sink sink, other;
    KemMediaFormat yuy2 = Yuy2();
    kem_test::KemLogCapture log("all");
    ASSERT_TRUE(KemVideoCapturerStart(&cam.device, 320, 240, &yuy2, 0, &Sink::OnFrame, &sink));
    EXPECT_EQ(1u, log.Count("Video capturer Cam (usb-1) started with configuration: {format=YUY2, fps=30, "
                             "interval=33333333, width=320, height=240}"));
    EXPECT_TRUE(KemVideoCapturerStart(&cam.device, 640, 480, &yuy2, 0, &Sink::OnFrame, &other));
    EXPECT_EQ(KemVideoCapturerGetCurrentFormat(&cam.device)->width, 320u);
    EXPECT_TRUE(PlatformV4l2MemoryIsStreaming(node));
    v4l2_fract interval = PlatformV4l2MemoryGetInterval(node);
    EXPECT_EQ((uint64_t)interval.numerator * 10000000 / interval.denominator, 333333u);
    const size_t frame = 320 * 240 * 2;
    PlatformV4l2MemoryPushFrame(node, yuyv.data(), frame, 5 * KEM_TIME_NS_PER_S);
    PlatformV4l2MemoryPushFrame(node, yuyv.data() + frame, frame / 2); // short: dropped
    PlatformV4l2MemoryPushFrame(node, yuyv.data() + frame, frame);
    ASSERT_TRUE(sink.WaitFor(2));
    KemVideoCapturerStop(&cam.device);
    EXPECT_FALSE(PlatformV4l2MemoryIsStreaming(node));
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(other.Count(), 0u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(sink.frames[i].format, Code("YUY2"));
        EXPECT_EQ(sink.frames[i].width, 320);
        EXPECT_EQ(sink.frames[i].height, 240);
        EXPECT_TRUE(sink.frames[i].bytes == std::vector<uint8_t>(yuyv.begin() + i * frame,
                                                                 yuyv.begin() + (i + 1) * frame))
            << i;
    }
    EXPECT_EQ(sink.frames[0].time, 5 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(1u, log.Count("dropped a frame of 76800 bytes: 320x240 needs 153600"));
    EXPECT_EQ(KemVideoCapturerGetState(&cam.device), KemVideoCapturerStateStopped);
    // After the stop a frame the back end still hands over reaches nobody; a second stop
    // changes nothing.
    KemVideoFrame late;
    ASSERT_NE(KemVideoFrameConstructFromImage(&late, yuyv.data(), (uint32_t)frame, &yuy2, 320, 240, 1, 1, 0, 0,
                                              KemAllocatorGetDefault()),
              nullptr);
    EXPECT_TRUE(KemVideoCapturerDeliverFrame(&cam.device, &late));
    KemVideoFrameDestruct(&late);
    KemVideoCapturerStop(&cam.device);
    EXPECT_EQ(sink.Count(), 2u);
    EXPECT_EQ(KemVideoCapturerGetState(&cam.device), KemVideoCapturerStateStopped);
}

// A size the driver does not have is adjusted by S_FMT; the frames carry what it set, not
// what was asked (reading them as the asked size would run past the buffer).
TEST_F(KemVideoCapturerTest, AdjustedSizeIsWhatFramesCarry)
{
    TempDir dir;
    std::vector<uint8_t> yuyv = Testsrc2(dir, 320, 240, 1, "yuyv422");
    ASSERT_FALSE(yuyv.empty());
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}));
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    Sink sink;
    KemMediaFormat yuy2 = Yuy2();
    ASSERT_TRUE(KemVideoCapturerStart(&cam.device, 352, 288, &yuy2, 66666666, &Sink::OnFrame, &sink));
    EXPECT_EQ(PlatformV4l2MemoryGetFormat(node).width, 320u);
    PlatformV4l2MemoryPushFrame(node, yuyv.data(), yuyv.size());
    ASSERT_TRUE(sink.WaitFor(1));
    KemVideoCapturerStop(&cam.device);
    EXPECT_EQ(sink.frames[0].width, 320);
    EXPECT_EQ(sink.frames[0].height, 240);
    EXPECT_EQ(sink.frames[0].bytes.size(), yuyv.size());
    // A format the camera does not offer at all is refused.
    KemMediaFormat nv12;
    KemMediaFormatConstruct(&nv12, Code("NV12"));
    EXPECT_FALSE(KemVideoCapturerStart(&cam.device, 320, 240, &nv12, 0, &Sink::OnFrame, &sink));
}

// A BGRA start on an MJPG camera decodes each picture; the result is within 40 dB of
// ffmpeg's own decoding. An MJPG start passes the pictures through; a damaged one is dropped.
TEST_F(KemVideoCapturerTest, MjpgDecodesToBgraLikeFfmpeg)
{
    TempDir dir;
    std::vector<uint8_t> jpeg, reference;
    ASSERT_TRUE(Testsrc2Jpeg(dir, 1280, 720, &jpeg, &reference));
    ASSERT_EQ(reference.size(), 1280u * 720 * 4);
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_MJPEG, {Discrete(1280, 720)}));
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    for (const char* wanted : {"BGRA", "MJPG"})
    {
        Sink sink;
        KemMediaFormat f;
        KemMediaFormatConstructFromString(&f, wanted);
        ASSERT_TRUE(KemVideoCapturerStart(&cam.device, 1280, 720, &f, 0, &Sink::OnFrame, &sink)) << wanted;
        PlatformV4l2MemoryPushFrame(node, jpeg.data(), jpeg.size() / 2); // cut: no whole picture
        PlatformV4l2MemoryPushFrame(node, jpeg.data(), jpeg.size());
        // The cut picture does not decode to BGRA; as MJPG it is passed on as it came.
        const size_t expected = strcmp(wanted, "BGRA") == 0 ? 1u : 2u;
        ASSERT_TRUE(sink.WaitFor(expected)) << wanted;
        KemVideoCapturerStop(&cam.device);
        ASSERT_EQ(sink.frames.size(), expected) << wanted;
        const Delivered& got = sink.frames.back();
        EXPECT_EQ(got.format, KemMediaFormatGetValue(&f));
        EXPECT_EQ(got.width, 1280);
        EXPECT_EQ(got.height, 720); // rows run top-down
        if (strcmp(wanted, "BGRA") == 0)
        {
            ASSERT_EQ(got.bytes.size(), reference.size());
            double psnr = PsnrBgra(got.bytes.data(), reference.data(), 1280 * 720);
            RecordProperty("psnr_vs_ffmpeg", std::to_string(psnr));
            EXPECT_GE(psnr, 40.0);
        }
        else
            EXPECT_TRUE(got.bytes == jpeg);
    }
}

// Where the machine has a camera, 30 frames come from it in its first format.
TEST_F(KemVideoCapturerTest, RealNodeDeliversThirtyFrames)
{
    PlatformV4l2Use(nullptr);
    struct First
    {
        KemVideoCapturerNode node;
        bool found = false;
    } first;
    KemVideoCapturerEnumerateNodes(
        [](void* c, const KemVideoCapturerNode* n) {
            auto* f = static_cast<First*>(c);
            if (!f->found)
            {
                f->node = *n;
                f->found = true;
            }
        },
        &first);
    if (!first.found)
        GTEST_SKIP() << "no V4L2 capture node on this machine (/dev/video*)";
    KemVideoCapturer cam;
    ASSERT_NE(KemVideoCapturerConstruct(&cam, first.node.name, first.node.id, first.node.description,
                                        KemAllocatorGetDefault()),
              nullptr);
    if (KemVideoCapturerGetNumFormats(&cam) == 0)
    {
        KemVideoCapturerDestruct(&cam);
        GTEST_SKIP() << first.node.path << " offers no format";
    }
    const KemVideoCapturerFormat f = *KemVideoCapturerGetFormat(&cam, KemVideoCapturerGetNumFormats(&cam) - 1);
    Sink sink;
    ASSERT_TRUE(KemVideoCapturerStart(&cam, f.width, f.height, &f.format, 0, &Sink::OnFrame, &sink));
    EXPECT_TRUE(sink.WaitFor(30));
    KemVideoCapturerStop(&cam);
    KemVideoCapturerDestruct(&cam);
}

// A copy has the source's identity, formats and current format, compares equal to it, and
// is a stopped camera of its own even while the source captures; assignment does the same.
TEST_F(KemVideoCapturerTest, CopiesAreStoppedCamerasOfTheirOwn)
{
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240), Discrete(640, 480)}));
    PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    Sink sink;
    KemMediaFormat yuy2 = Yuy2();
    ASSERT_TRUE(KemVideoCapturerStart(&cam.device, 640, 480, &yuy2, 0, &Sink::OnFrame, &sink));
    KemVideoCapturer copy;
    ASSERT_NE(KemVideoCapturerConstructCopy(&copy, &cam.device), nullptr);
    EXPECT_TRUE(KemVideoCapturerEqual(&copy, &cam.device));
    EXPECT_EQ(KemVideoCapturerGetNumFormats(&copy), 2u);
    EXPECT_EQ(KemVideoCapturerGetCurrentFormat(&copy)->width, 640u);
    EXPECT_FALSE(KemVideoCapturerIsCapturing(&copy));
    EXPECT_TRUE(KemVideoCapturerIsCapturing(&cam.device));
    KemVideoCapturerStop(&copy); // nothing of the source's stops
    EXPECT_TRUE(KemVideoCapturerIsCapturing(&cam.device));
    KemVideoCapturerStop(&cam.device);
    PlatformV4l2MemoryAdd(Node("Other", "usb-2"));
    Camera other("usb-2");
    ASSERT_TRUE(other.made);
    ASSERT_TRUE(KemVideoCapturerAssign(&copy, &other.device));
    EXPECT_STREQ(KemStringGetCStr(KemVideoCapturerGetId(&copy)), "usb-2");
    EXPECT_EQ(KemVideoCapturerGetNumFormats(&copy), 0u);
    KemVideoCapturerDestruct(&copy);
}

namespace
{
// The settings a camera offers, as its driver enumerates them: ranges and switches that can be
// read and written, in id order; a write-only (relative) control and another kind are left out;
// a set is clamped and stepped by the driver and the kept value comes back; a refusal, an unknown
// control and a camera that is gone fail.
TEST_F(KemVideoCapturerTest, SettingsAreTheDriversReadableControls)
{
    PlatformV4l2MemoryDescription d = Node();
    PlatformV4l2MemoryControl contrast = Control(V4L2_CID_CONTRAST, "Contrast", 0, 95, 30);
    contrast.step = 5;
    PlatformV4l2MemoryControl brightness = Control(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 0);
    PlatformV4l2MemoryControl balance = Control(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1);
    balance.type = V4L2_CTRL_TYPE_BOOLEAN;
    PlatformV4l2MemoryControl pan = Control(V4L2_CID_PAN_RELATIVE, "", -1, 1, 0);
    pan.writeOnly = true;
    PlatformV4l2MemoryControl gain = Control(V4L2_CID_GAIN, "Gain", 0, 10, 0);
    gain.failSet = true;
    d.controls = {contrast, pan, brightness, gain, balance};
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);

    KemVideoCapturerControl controls[KEM_VIDEO_CAPTURER_CONTROLS_MAX];
    ASSERT_EQ(KemVideoCapturerGetControls("usb-1", controls, KEM_VIDEO_CAPTURER_CONTROLS_MAX), 4u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 4; ++i)
        names.push_back(controls[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"Brightness", "Contrast", "White Balance, Automatic", "Gain"}));
    EXPECT_EQ(controls[1].step, 5);
    EXPECT_EQ(controls[1].value, 30);
    EXPECT_TRUE(controls[2].onOff);
    EXPECT_EQ(controls[2].value, 1);
    EXPECT_EQ(KemVideoCapturerGetControls("usb-1", controls, 2), 2u) << "cut at the room given";

    int32_t kept = 0;
    EXPECT_TRUE(KemVideoCapturerSetControl("usb-1", V4L2_CID_CONTRAST, 42, &kept));
    EXPECT_EQ(kept, 40);
    EXPECT_EQ(PlatformV4l2MemoryControlValue(node, V4L2_CID_CONTRAST), 40);
    EXPECT_TRUE(KemVideoCapturerSetControl("usb-1", V4L2_CID_BRIGHTNESS, 500, &kept));
    EXPECT_EQ(kept, 64);
    EXPECT_FALSE(KemVideoCapturerSetControl("usb-1", V4L2_CID_GAIN, 3, &kept));
    EXPECT_FALSE(KemVideoCapturerSetControl("usb-1", V4L2_CID_HUE, 3, nullptr));
    PlatformV4l2MemoryRemove(node);
    EXPECT_EQ(KemVideoCapturerGetControls("usb-1", controls, KEM_VIDEO_CAPTURER_CONTROLS_MAX), 0u);
    EXPECT_FALSE(KemVideoCapturerSetControl("usb-1", V4L2_CID_CONTRAST, 10, &kept));
    EXPECT_EQ(KemVideoCapturerGetControls(nullptr, controls, KEM_VIDEO_CAPTURER_CONTROLS_MAX), 0u);
}

// A camera's settings read and changed while it captures: the second descriptor comes and goes
// and the stream goes on (frames pushed after it still arrive).
TEST_F(KemVideoCapturerTest, SettingsChangeWhileTheCameraCaptures)
{
    PlatformV4l2MemoryDescription d = Node();
    d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}));
    d.controls = {Control(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 128)};
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);
    Camera cam;
    ASSERT_TRUE(cam.made);
    Sink sink;
    KemMediaFormat yuy2 = Yuy2();
    ASSERT_TRUE(KemVideoCapturerStart(&cam.device, 320, 240, &yuy2, 0, &Sink::OnFrame, &sink));
    const std::vector<uint8_t> frame(320 * 240 * 2, 0x80);
    PlatformV4l2MemoryPushFrame(node, frame.data(), frame.size());
    ASSERT_TRUE(sink.WaitFor(1));
    KemVideoCapturerControl controls[4];
    ASSERT_EQ(KemVideoCapturerGetControls("usb-1", controls, 4), 1u);
    int32_t kept = 0;
    ASSERT_TRUE(KemVideoCapturerSetControl("usb-1", V4L2_CID_BRIGHTNESS, 200, &kept));
    EXPECT_TRUE(PlatformV4l2MemoryIsStreaming(node));
    PlatformV4l2MemoryPushFrame(node, frame.data(), frame.size());
    EXPECT_TRUE(sink.WaitFor(2)) << "the stream ended with the settings' descriptor";
    KemVideoCapturerStop(&cam.device);
    EXPECT_EQ(PlatformV4l2MemoryControlValue(node, V4L2_CID_BRIGHTNESS), 200);
}
} // namespace
