// Camera candidates: in-memory V4L2 cameras through the camera manager, each preference and
// the configured limits; the expected lists are written out by hand from the preference
// tables (width x height @ rate, format).
#include <gtest/gtest.h>

#include "AppLogicDevicesTesting.h"
#include "Video/KemVideoCommon.h"
#include "app/AppLogic/AppLogicCamera.h"

using namespace app_devices_test;

namespace
{

// Checks which capture formats and settings BuildCameraCapabilitiesWith picks for a camera, a
// preference number, size limits and a desktop or room flag. Cameras describes six in-memory
// devices, which the suite registers before it starts one shared camera manager; the tests then
// look them up by name through that manager. Each row of kCases is built, turned to text by
// Describe and compared as a whole list, so order and repeated entries count. A second table
// checks the settings record the same call fills in, and the last test needs no camera.
typedef std::vector<std::string> Formats;

const char* const kWebcam = "Webcam A";
const char* const kMjpg = "HD MJPG Camera";
const char* const kLogitech = "Logitech QuickCam Pro 9000";
const char* const kStepwise = "Stepwise Camera";
const char* const kTwins = "I420 and YUY2 Camera";
const char* const kDecklink = "Decklink Video Capture";

struct Size
{
    uint32_t width, height;
    std::vector<uint32_t> rates;
};

PlatformV4l2MemoryFormat Sizes(uint32_t pixelformat, const std::vector<Size>& sizes)
{
    PlatformV4l2MemoryFormat f;
    f.pixelformat = pixelformat;
    for (const Size& size : sizes)
    {
        PlatformV4l2MemorySize s;
        s.width = size.width;
        s.height = size.height;
        // V4L2 states a rate as the time between frames, so 30 frames per second is stored as
        // 1/30.
        for (uint32_t r : size.rates)
            s.intervals.push_back({1, r});
        f.sizes.push_back(s);
    }
    return f;
}

std::vector<PlatformV4l2MemoryDescription> Cameras()
{
    PlatformV4l2MemoryFormat stepwise;
    stepwise.pixelformat = V4L2_PIX_FMT_NV12;
    PlatformV4l2MemorySize s;
    // One entry covers a whole range: 160x120 to 1280x720 in 70 steps of 16 across and 75 steps of
    // 8 down, so the upper end lies on the grid.
    s.stepwise = true;
    s.width = 160;
    s.height = 120;
    s.maxWidth = 1280;
    s.maxHeight = 720;
    s.stepWidth = 16;
    s.stepHeight = 8;
    s.intervals = {{1, 30}};
    stepwise.sizes.push_back(s);
    // The webcam gives 640x480 at 60 before 30, yet the expected lists have 30 first: the order
    // tested does not come from here. The twin camera likewise gives YUY2 before the I420 mode
    // that stays.
    return {
        Camera(kWebcam, "usb-1",
               {Sizes(V4L2_PIX_FMT_YUYV,
                      {{320, 240, {30}}, {640, 480, {60, 30}}, {800, 600, {30}}, {1280, 720, {30, 15}}, {1920, 1080, {30}}})}),
        Camera(kMjpg, "usb-2", {Format(V4L2_PIX_FMT_MJPEG, {{640, 480}, {1280, 720}}, {30})}),
        Camera(kLogitech, "usb-3", {Format(V4L2_PIX_FMT_NV12, {{640, 480}, {800, 600}}, {30})}),
        Camera(kStepwise, "usb-4", {stepwise}),
        Camera(kTwins, "usb-5",
               {Format(V4L2_PIX_FMT_YUYV, {{640, 480}}, {30}), Format(V4L2_PIX_FMT_YUV420, {{640, 480}}, {30})}),
        Camera(kDecklink, "pci-1", {Sizes(V4L2_PIX_FMT_UYVY, {{1280, 720, {60, 50}}, {1920, 1080, {30}}})}),
    };
}

struct Case
{
    const char* camera;
    uint32_t preference;
    uint32_t maxWidth, maxHeight;
    bool room;
    Formats expected;
};

// Lowering a rate does not merge entries. Under preference 11 the webcam's 1280x720@15 and
// 1280x720@30 both end as 1280x720@15 and both stay, while 320x240 keeps 30 and 1920x1080 is
// dropped. Preference 4 in the same way turns 640x480@60 into a second 640x480@30. The room rows
// hold one size each: 53 gives the webcam only 1280x720. Where a camera lacks that size the room
// fallback keeps its rate, as the NV12 camera's 640x480@30 shows, while the desktop fallback of
// preference 3 lowers 30 to 15.
const Case kCases[] = {
    // Candidates of the webcam, in order: 320x240@30 640x480@30 640x480@60 800x600@30
    // 1280x720@15 1280x720@30 1920x1080@30 (all YUY2).
    {kWebcam, 0, 0, 0, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2"}},
    {kWebcam, 1, 0, 0, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2"}},
    {kWebcam, 2, 0, 0, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2"}},
    {kWebcam, 3, 0, 0, false, {"320x240@30 YUY2"}},
    {kWebcam, 4, 0, 0, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@30 YUY2"}},
    {kWebcam, 10, 0, 0, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2"}},
    {kWebcam,
     11,
     0,
     0,
     false,
     {"320x240@30 YUY2", "640x480@15 YUY2", "640x480@15 YUY2", "800x600@15 YUY2", "1280x720@15 YUY2",
      "1280x720@15 YUY2"}},
    {kWebcam,
     12,
     0,
     0,
     false,
     {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2", "1280x720@15 YUY2",
      "1280x720@30 YUY2"}},
    {kWebcam,
     20,
     0,
     0,
     false,
     {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2", "1280x720@15 YUY2",
      "1280x720@30 YUY2", "1920x1080@30 YUY2"}},
    {kWebcam, 22, 0, 0, false, {"320x240@30 YUY2", "640x480@15 YUY2", "640x480@15 YUY2"}},
    // Limits replace the preference; one limit alone is ignored.
    {kWebcam, 3, 800, 600, false, {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2"}},
    {kWebcam,
     3,
     1280,
     720,
     false,
     {"320x240@30 YUY2", "640x480@30 YUY2", "640x480@60 YUY2", "800x600@30 YUY2", "1280x720@15 YUY2",
      "1280x720@30 YUY2"}},
    {kWebcam, 3, 1280, 0, false, {"320x240@30 YUY2"}},
    // An MJPG-only camera captures through its decoded BGRA modes.
    {kMjpg, 12, 0, 0, false, {"640x480@30 BGRA", "1280x720@30 BGRA"}},
    {kMjpg, 0, 0, 0, false, {"640x480@30 BGRA"}},
    // Nothing fits: the smallest width, at most 15 frames per second from 640 up.
    {kMjpg, 3, 0, 0, false, {"640x480@15 BGRA"}},
    {kLogitech, 0, 0, 0, false, {"640x480@30 NV12"}},
    {kLogitech, 10, 0, 0, false, {"640x480@30 NV12", "800x600@30 NV12"}},
    // A size range offers its two ends.
    {kStepwise, 1, 0, 0, false, {"160x120@30 NV12"}},
    {kStepwise, 12, 0, 0, false, {"160x120@30 NV12", "1280x720@30 NV12"}},
    // Equal size and rate: the I420 mode stays.
    {kTwins, 0, 0, 0, false, {"640x480@30 I420"}},
    // Capture cards on the desktop: 60 frames per second and more are omitted from 12 and 20.
    {kDecklink, 12, 0, 0, false, {"1280x720@50 UYVY"}},
    // Room systems.
    {kDecklink, 53, 0, 0, true, {"1280x720@60 UYVY"}},
    {kDecklink, 54, 0, 0, true, {"1920x1080@30 UYVY"}},
    {kWebcam, 54, 0, 0, true, {"1920x1080@15 YUY2"}},
    {kWebcam, 53, 0, 0, true, {"1280x720@15 YUY2", "1280x720@30 YUY2"}},
    {kWebcam, 51, 0, 0, true, {"640x480@30 YUY2", "640x480@30 YUY2"}},
    {kWebcam, 50, 0, 0, true, {"800x600@30 YUY2"}},
    {kLogitech, 53, 0, 0, true, {"640x480@30 NV12"}},
};

std::string Describe(const KemVideoCapturerFormat& f)
{
    // Room for a four-character name such as YUY2 and its end; the text is copied into the
    // returned string before the buffer goes.
    char text[8];
    return std::to_string(f.width) + "x" + std::to_string(f.height) + "@" +
           std::to_string(KemVideoCapturerFormatGetFrameRate(&f)) + " " + KemMediaFormatToString(&f.format, text);
}

// gtest makes a new fixture object for each test, so the manager is static and set up once for the
// suite. No test adds or removes a camera, so they do not depend on their order.
class AppLogicCamera : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        KemOsInitialize();
        PlatformV4l2MemoryReset();
        // The in-memory devices must be in place before the manager starts below, as nothing here
        // asks it for a refresh later.
        PlatformV4l2Use(PlatformV4l2Memory());
        for (const auto& c : Cameras())
            PlatformV4l2MemoryAdd(c);
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_TRUE(KemVideoCapturerManagerInitialize());
        KemVideoCapturerManagerConstruct(&manager_, nullptr);
        ASSERT_TRUE(KemVideoCapturerManagerStart(&manager_, nullptr, nullptr));
    }
    static void TearDownTestSuite()
    {
        KemVideoCapturerManagerStop(&manager_);
        KemVideoCapturerManagerDestruct(&manager_);
        KemVideoCapturerManagerUninitialize();
        KemVideoCommonUninitialize();
        PlatformV4l2MemoryReset();
    }
    // A linear search for the exact, case-sensitive name among the manager's current devices; the
    // first match wins. Null means the manager did not list the camera, so callers assert on it
    // before building.
    static KemVideoCapturer* Find(const std::string& name)
    {
        for (uint32_t i = 0; i < KemVideoCapturerManagerGetNumDevices(&manager_); ++i)
        {
            KemVideoCapturer* c = KemVideoCapturerManagerGetDevice(&manager_, i);
            if (name == KemStringGetCStr(KemVideoCapturerGetName(c)))
                return c;
        }
        return nullptr;
    }
    static KemVideoCapturerManager manager_;
};
KemVideoCapturerManager AppLogicCamera::manager_;

TEST_F(AppLogicCamera, CandidatesFollowThePreferenceTheLimitsAndTheCameraKind)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::string(c.camera) + " preference " + std::to_string(c.preference) + " limits " +
                     std::to_string(c.maxWidth) + "x" + std::to_string(c.maxHeight) + (c.room ? " room" : ""));
        KemVideoCapturer* camera = Find(c.camera);
        ASSERT_NE(camera, nullptr);
        AppLogicCameraInputs in{c.preference, c.room, c.maxWidth, c.maxHeight};
        AppLogicCaptureSettings settings{0, true, true, false};
        KemVector_KemVideoCapturerFormat out;
        KemVector_KemVideoCapturerFormatConstructDefault(&out, KemAllocatorGetDefault());
        BuildCameraCapabilitiesWith(camera, &in, &out, &settings);
        Formats got;
        for (uint32_t i = 0; i < KemVector_KemVideoCapturerFormatSize(&out); ++i)
            got.push_back(Describe(*KemVector_KemVideoCapturerFormatAt(&out, i)));
        // Describe has copied each format into got, so the vector can be freed before the check.
        KemVector_KemVideoCapturerFormatDestruct(&out);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(AppLogicCamera, SettingsFollowThePreference)
{
    const struct
    {
        uint32_t preference;
        bool room;
        AppLogicCaptureSettings expected;
    } cases[] = {
        {0, false, {0, true, true, true}},   {1, false, {30, true, true, true}},  {3, false, {0, true, true, true}},
        {4, false, {0, false, true, true}},  {10, false, {0, false, false, true}}, {20, false, {0, false, false, true}},
        {53, true, {0, false, true, false}}, // the room builder turns the CPU limit off only
    };
    KemVideoCapturer* camera = Find(kWebcam);
    ASSERT_NE(camera, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preference);
        AppLogicCameraInputs in{c.preference, c.room, 0, 0};
        // These starting values show what was written. Preference 0 ends with only set changed to
        // true, 1 also raises the minimum rate to 30, and the room row leaves set false and clears
        // cpuLimit alone.
        AppLogicCaptureSettings s{0, true, true, false};
        KemVector_KemVideoCapturerFormat out;
        KemVector_KemVideoCapturerFormatConstructDefault(&out, KemAllocatorGetDefault());
        BuildCameraCapabilitiesWith(camera, &in, &out, &s);
        KemVector_KemVideoCapturerFormatDestruct(&out);
        EXPECT_EQ(s.minimumFrameRate, c.expected.minimumFrameRate);
        EXPECT_EQ(s.cpuLimit, c.expected.cpuLimit);
        EXPECT_EQ(s.bandwidthDownsampling, c.expected.bandwidthDownsampling);
        EXPECT_EQ(s.set, c.expected.set);
    }
}

TEST(AppLogicCameraFormats, ClassesAndNames)
{
    // The numbers agree with the twin camera in kCases: at equal size and rate I420, class 3,
    // stays and YUY2, class 2, goes.
    EXPECT_EQ(AppLogicCameraFormatClass(KemMediaFormatCode("I420")), 3u);
    EXPECT_EQ(AppLogicCameraFormatClass(KemMediaFormatCode("YUY2")), 2u);
    EXPECT_EQ(AppLogicCameraFormatClass(KemMediaFormatCode("raw ")), 1u);
    EXPECT_EQ(AppLogicCameraFormatClass(KemMediaFormatCode("BGRA")), 1u);
    EXPECT_EQ(AppLogicCameraFormatClass(KemMediaFormatCode("MJPG")), 0u);
    EXPECT_STREQ(AppLogicVideoPreferenceName(22), "360p15");
    EXPECT_STREQ(AppLogicVideoPreferenceName(54), "HD1080");
    // A number without a name gives this text, not null, so the result can be printed as it is.
    EXPECT_STREQ(AppLogicVideoPreferenceName(5), "Unknown");
}

} // namespace
