// Camera option choice and crops, encoder threads, send bit rates, and how the encode size and
// rate follow bandwidth suggestions and CPU actions.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cmath>
#include <cstdlib>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Os/testing/KemTestCommands.h"
#include "Video/testing/KemYuv420Samples.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppCapturerEncoder.h"
#include "appframework/KemAppCapturerVideo.h"
#include "appframework/call/KemLocalSource.h"
#include "appframework/call/KemResourceMonitor.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
KemVideoCapturerFormat Option(const char* fourcc, int32_t w, int32_t h, uint32_t fps)
{
    KemVideoCapturerFormat f{};
    KemMediaFormatConstructFromString(&f.format, fourcc);
    f.width = (uint32_t)w;
    f.height = (uint32_t)h;
    f.frameInterval = fps ? 1000000000 / fps : 0;
    return f;
}
} // namespace

TEST(KemAppCapturerVideo, CameraOptionChoice)
{
    (void)KemAppFrameworkGetLogCategory();
    struct Case
    {
        const char* what;
        std::vector<KemVideoCapturerFormat> options;
        uint32_t budget;
        bool strict;
        int chosen; // index, -1: none
        uint32_t cropW, cropH, capture, encode;
    };
    const uint32_t kMax = 124416000;
    const Case cases[] = {
        {"4:3 cropped to 16:9", {Option("YUY2", 640, 480, 30)}, kMax, false, 0, 640, 360, 30, 30},
        {"16:9 uncropped", {Option("NV12", 1920, 1080, 30)}, kMax, false, 0, 1920, 1080, 30, 30},
        {"wider than 16:9", {Option("I420", 2560, 1080, 30)}, kMax, false, 0, 1920, 1080, 30, 30},
        {"budget lowers 30 to 15", {Option("YUY2", 1280, 720, 30)}, 20000000, false, 0, 1280, 720, 15, 15},
        {"strict skips it", {Option("YUY2", 1280, 720, 30)}, 20000000, true, -1, 0, 0, 0, 0},
        {"larger wins", {Option("YUY2", 640, 480, 30), Option("YUY2", 1280, 720, 30)}, kMax, false, 1, 1280, 720, 30,
         30},
        {"ties to the first", {Option("NV12", 1280, 720, 30), Option("YUY2", 1280, 720, 30)}, kMax, false, 0, 1280,
         720, 30, 30},
        {"I420 preferred", {Option("NV12", 1280, 720, 30), Option("I420", 1280, 720, 30)}, kMax, false, 1, 1280, 720,
         30, 30},
        {"negative height is bottom-up", {Option("RGBA", 640, -480, 30)}, kMax, false, 0, 640, 360, 30, 30},
        {"bad options refused",
         {Option("MJPG", 640, 480, 30), Option("YUY2", 0, 480, 30), Option("YUY2", 640, 0, 30),
          Option("YUY2", 640, 480, 0), Option("YUY2", 20000, 12000, 30)},
         kMax, false, -1, 0, 0, 0, 0},
        {"no budget", {Option("YUY2", 640, 480, 30)}, 0, false, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        KemAppCameraChoice out{};
        const bool ok = KemAppCapturerChooseCameraOption("cam", c.options.data(), (uint32_t)c.options.size(),
                                                         c.budget, 0, 30, c.strict, &out);
        ASSERT_EQ(ok, c.chosen >= 0);
        if (!ok)
            continue;
        EXPECT_EQ(out.option.format.value, c.options[c.chosen].format.value);
        EXPECT_EQ(out.width, (uint32_t)std::abs((int32_t)c.options[c.chosen].width));
        EXPECT_EQ(out.cropWidth, c.cropW);
        EXPECT_EQ(out.cropHeight, c.cropH);
        EXPECT_EQ(out.captureRate, c.capture);
        EXPECT_EQ(out.encodeRate, c.encode);
        EXPECT_EQ(out.encodePeriod, 1u);
    }
    // The 15-frame reduction is logged with the budget's maximum of 21; strict skips silently.
    kem_test::KemLogCapture log("info@KemAppFramework");
    KemVideoCapturerFormat hd = Option("YUY2", 1280, 720, 30);
    KemAppCameraChoice out{};
    ASSERT_TRUE(KemAppCapturerChooseCameraOption("cam", &hd, 1, 20000000, 0, 30, false, &out));
    EXPECT_EQ(log.Count("Reduce to 15 FPS (due to CPU with max encode of 21 FPS)."), 1u);
    log.Clear();
    EXPECT_FALSE(KemAppCapturerChooseCameraOption("cam", &hd, 1, 20000000, 0, 30, true, &out));
    EXPECT_EQ(log.Count("Camera option:"), 0u);
    // Another aspect crops to its own shape.
    const struct
    {
        int32_t w, h;
        uint32_t aw, ah, cropWidth, cropHeight;
    } shapes[] = {{640, 480, 4, 3, 640, 480}, {1280, 720, 4, 3, 960, 720}, {640, 480, 16, 9, 640, 360}};
    for (const auto& k : shapes)
    {
        const KemVideoCapturerFormat o = Option("YUY2", k.w, k.h, 30);
        ASSERT_TRUE(KemAppCapturerChooseCameraOptionForAspect("cam", &o, 1, 124416000, 0, 30, false, k.aw, k.ah, &out));
        EXPECT_EQ(out.cropWidth, k.cropWidth);
        EXPECT_EQ(out.cropHeight, k.cropHeight);
    }
}

TEST(KemAppCapturerVideo, ThreadsAndBitRates)
{
    const struct
    {
        uint32_t kind, w, h, limit, threads;
    } threads[] = {{0, 352, 288, 5, 1}, {0, 640, 480, 5, 2}, {0, 1280, 720, 5, 3}, {0, 1280, 720, 2, 2},
                   {2, 320, 180, 5, 2}, {2, 1920, 1080, 1, 1}, {0, 640, 360, 0, 1}};
    for (auto& t : threads)
        EXPECT_EQ(KemAppCapturerEncodeThreads(t.kind, t.w * t.h, t.limit), t.threads) << t.w << "x" << t.h;

    const struct
    {
        uint32_t w, h, max, rate;
    } rates[] = {{1280, 720, UINT32_MAX, 1507200}, {640, 360, UINT32_MAX, 710800}, {320, 180, UINT32_MAX, 329600},
                 {1920, 1080, UINT32_MAX, 3036800}, {1280, 720, 1000000, 1000000}};
    for (auto& r : rates)
        EXPECT_EQ(KemAppCapturerCameraSendBitRate(r.w, r.h, r.max), r.rate) << r.w << "x" << r.h;
    EXPECT_EQ(KemAppCapturerShareBitRate(1920, 1080), 800000u);
    EXPECT_EQ(KemAppCapturerShareBitRate(1280, 720), 560800u);
    EXPECT_EQ(KemAppCapturerShareBitRate(65535, 65535), 800000u); // no overflow

    EXPECT_EQ(GetCroppedDimention(4, 3, 360), 270u);
    EXPECT_EQ(GetCroppedDimention(2, 1, 360), 180u);
    EXPECT_EQ(GetCroppedDimention(0, 1, 361), 361u);
}

namespace
{
struct Encoder
{
    std::vector<std::string> inputs;
    int events = 0;
    static void SetInput(void* ctx, uint32_t w, uint32_t h, uint32_t r)
    {
        static_cast<Encoder*>(ctx)->inputs.push_back(std::to_string(w) + "x" + std::to_string(h) + "@" +
                                                     std::to_string(r));
    }
    static void Report(void* ctx, int32_t) { ++static_cast<Encoder*>(ctx)->events; }
};

// A running 1280x720 camera at 30 frames per second with an encoder.
struct Running720p
{
    explicit Running720p(Encoder* e)
    {
        KemAppCameraChoice c{};
        c.cropWidth = 1280;
        c.cropHeight = 720;
        c.captureRate = c.encodeRate = 30;
        c.cpuRateLimit = 135;
        c.encodePeriod = c.previewPeriod = 1;
        KemAppVideoAdaptationInit(&a, &c);
        a.running = a.hasEncoder = 1;
        a.setMaxInput = e ? &Encoder::SetInput : nullptr;
        a.report = &Encoder::Report;
        a.context = e;
    }
    ~Running720p() { KemAppVideoAdaptationDestruct(&a); }
    KemAppVideoAdaptation a;
};
} // namespace

TEST(KemAppCapturerVideo, CpuActions)
{
    Encoder e;
    Running720p run(&e);
    KemAppVideoAdaptation& a = run.a;
    // action, expected result, encoder input afterwards ("" none pushed)
    const struct
    {
        int32_t action;
        bool result;
        const char* input;
    } steps[] = {
        {1, true, "1280x720@15"},  {4, true, "1280x720@30"},  {4, false, "1280x720@30"}, {2, true, "960x540@30"},
        {3, true, "640x360@30"},   {6, true, "960x540@30"},   {5, true, "1280x720@30"},  {5, false, "1280x720@30"},
        {7, false, ""},
    };
    for (auto& s : steps)
    {
        SCOPED_TRACE(s.action);
        e.inputs.clear();
        EXPECT_EQ(KemAppVideoAdaptationCpuAction(&a, s.action), s.result);
        EXPECT_EQ(e.inputs.empty() ? std::string() : e.inputs.back(), s.input);
    }
    // Refusals: half rate while already at half for bandwidth, smaller sizes while bandwidth
    // already reduced; a camera that does not run changes nothing.
    a.bandwidthHalfRate = 1;
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(&a, 1));
    a.bandwidthHalfRate = 0;
    a.bwNum = 1;
    a.bwDen = 2;
    e.inputs.clear();
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(&a, 2));
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(&a, 3));
    EXPECT_TRUE(e.inputs.empty());
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(&a, 5)); // the CPU ratio was already 1/1
    a.running = 0;
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(&a, 1));
    EXPECT_FALSE(KemAppVideoAdaptationCpuAction(nullptr, 1));
}

TEST(KemAppCapturerVideo, BandwidthSuggestions)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("info@KemAppFramework");
    Encoder e;
    Running720p run(&e);
    KemAppVideoAdaptation& a = run.a;
    uint32_t w, h, r;
    KemAppVideoAdaptationOnSuggestedHeight(&a, 540, 720, 0, 0);
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "960x540");
    EXPECT_EQ(a.flags, (uint32_t)KemAppPaceFlagUplink);
    EXPECT_EQ(log.Count("Downsampling due to uplink bandwidth"), 1u);
    KemAppVideoAdaptationOnSuggestedHeight(&a, 360, 540, 100000, 200000);
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "640x360");
    EXPECT_NE(a.flags & KemAppPaceFlagVezoMinimum, 0u);
    // The CPU ratio still decides when it is smaller.
    KemAppVideoAdaptationOnSuggestedHeight(&a, 720, 360, 0, 0);
    EXPECT_EQ(a.flags & (KemAppPaceFlagUplink | KemAppPaceFlagVezoMinimum), 0u);
    EXPECT_EQ(a.appliedNum, a.appliedDen);
    // Without downsampling the suggestion is ignored.
    a.downsamplingAllowed = 0;
    KemAppVideoAdaptationOnSuggestedHeight(&a, 360, 720, 0, 0);
    EXPECT_EQ(a.appliedNum, a.appliedDen);
    EXPECT_EQ(log.Count("So ignoring downsampling request."), 1u);
    a.downsamplingAllowed = 1;

    // Rate: half and back.
    const int before = e.events;
    KemAppVideoAdaptationOnSuggestedRate(&a, 15);
    EXPECT_TRUE(a.bandwidthHalfRate);
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(r, 15u);
    KemAppVideoAdaptationOnSuggestedRate(&a, 30);
    EXPECT_FALSE(a.bandwidthHalfRate);
    EXPECT_EQ(a.flags & KemAppPaceFlagHalfRate, 0u);
    EXPECT_EQ(e.events - before, 2);
}

TEST(KemAppCapturerVideo, FrameIntakeRefusesWhatItCannotRead)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("info@KemAppFramework");
    std::vector<uint8_t> buf(640 * 480 * 4, 0x80);
    struct Case
    {
        const char* format;
        int32_t pitch, w, h;
        size_t length;
        uint32_t num, den, result;
    };
    const Case cases[] = {
        {"YUY2", 640, 640, 480, 640 * 480 * 2, 1, 1, KemAppFrameIntakeOk},
        {"YUY2", 640, 640, 480, 640 * 480 * 2 - 1, 1, 1, KemAppFrameIntakeShort},
        {"NV12", 640, 640, 480, 640 * 480 * 3 / 2 - 1, 1, 1, KemAppFrameIntakeShort},
        {"I420", 641, 641, 481, 641 * 481 + 2 * 321 * 241, 1, 1, KemAppFrameIntakeOk},
        {"I420", 641, 641, 481, 641 * 481 + 2 * 321 * 241 - 1, 1, 1, KemAppFrameIntakeShort},
        {"RGBA", 640, 640, -480, 640 * 480 * 4, 3, 4, KemAppFrameIntakeOk},
        {"RGBA", 640, 640, 480, 640 * 480 * 4, 2, 3, KemAppFrameIntakeBadRatio},
        {"YUY2", 639, 639, 480, 640 * 480 * 2, 1, 1, KemAppFrameIntakeBadSize}, // odd pairs
        {"YUY2", 600, 640, 480, 640 * 480 * 2, 1, 1, KemAppFrameIntakeBadSize}, // pitch below width
        {"BGRA", 0, 0, 480, 640 * 480 * 4, 1, 1, KemAppFrameIntakeBadSize},
        {"BGRA", 640, 640, 0, 640 * 480 * 4, 1, 1, KemAppFrameIntakeBadSize},
        {"BGRA", 2, 1, 1, 8, 1, 1, KemAppFrameIntakeBadSize}, // crops to nothing
        {"MJPG", 640, 640, 480, 640 * 480 * 2, 1, 1, KemAppFrameIntakeUnknownFormat},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        KemMediaFormat f;
        KemMediaFormatConstructFromString(&f, c.format);
        // The bytes sit at the end of the buffer, so that any read past them is caught.
        ASSERT_LE(c.length, buf.size());
        KemYuv420Image image;
        const uint32_t r = KemAppCapturerFrameIntake(&f, buf.data() + buf.size() - c.length, c.length, c.pitch, c.w,
                                                     c.h, 640, 360, c.num, c.den, &image, KemAllocatorGetDefault());
        EXPECT_EQ(r, c.result);
        if (r == KemAppFrameIntakeOk)
        {
            EXPECT_EQ(KemYuv420ImageGetWidth(&image), GetCroppedDimention(c.den, c.num, std::min(640, c.w) & ~1));
            KemYuv420ImageDestruct(&image);
        }
    }
    EXPECT_EQ(log.Count("Unknown Video frame format"), 1u);
    EXPECT_GE(log.Count("dropped"), 7u);
}

namespace
{
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += double(a[i] - b[i]) * double(a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * (double)a.size() / se);
}
} // namespace

// Against swscale's own crop, scale and conversion (its default bicubic filter). The short
// form covers a packed YUV and a packed RGB layout; KEM_LONG_TESTS=1 takes all five.
TEST(KemAppCapturerVideo, FrameIntakeMatchesSwscale)
{
    KemTestTempDir scratch("intake");
    ASSERT_TRUE(scratch.Ok());
    const std::string dir = scratch.path;
    const bool all = getenv("KEM_LONG_TESTS") && std::string(getenv("KEM_LONG_TESTS")) == "1";
    struct Format
    {
        const char* fourcc;
        const char* ffmpeg;
    };
    std::vector<Format> formats = {{"YUY2", "yuyv422"}, {"BGRA", "bgra"}};
    if (all)
        formats.insert(formats.end(), {{"UYVY", "uyvy422"}, {"NV12", "nv12"}, {"RGBA", "rgba"}});
    // Every source in one run.
    std::string make = "ffmpeg -y -f lavfi -i testsrc2=size=640x480";
    for (const Format& f : formats)
        make += " -frames:v 1 -pix_fmt " + std::string(f.ffmpeg) + " -f rawvideo " + dir + "/src." + f.ffmpeg;
    ASSERT_TRUE(RunQuiet(make));
    const std::pair<uint32_t, uint32_t> ratios[] = {{1, 1}, {3, 4}, {1, 2}};
    for (const Format& f : formats)
    {
        const std::string src = dir + "/src." + f.ffmpeg;
        // The three references of the source in one run.
        std::string refs = "ffmpeg -y -f rawvideo -pix_fmt " + std::string(f.ffmpeg) + " -s 640x480 -i " + src +
                           " -filter_complex 'crop=640:360:0:60,split=3[a][b][c];[b]scale=480:270[b2];[c]scale=320:180[c2]'";
        for (const char* out : {"[a]", "[b2]", "[c2]"})
            refs += " -map '" + std::string(out) + "' -pix_fmt yuv420p -f rawvideo " + dir + "/ref" + (out + 1);
        ASSERT_TRUE(RunQuiet(refs));
        const std::vector<uint8_t> bytes = ReadFileBytes(src);
        KemMediaFormat format;
        KemMediaFormatConstructFromString(&format, f.fourcc);
        const char* names[] = {"a]", "b2]", "c2]"};
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t w = 640 * ratios[i].first / ratios[i].second;
            SCOPED_TRACE(std::string(f.fourcc) + " width " + std::to_string(w));
            KemYuv420Image image;
            ASSERT_EQ(KemAppCapturerFrameIntake(&format, bytes.data(), bytes.size(), 640, 640, 480, 640, 360,
                                                ratios[i].first, ratios[i].second, &image, KemAllocatorGetDefault()),
                      0u);
            const double psnr = Psnr(KemYuv420ImageVisibleSamples(&image), ReadFileBytes(dir + "/ref" + names[i]));
            KemYuv420ImageDestruct(&image);
            EXPECT_GE(psnr, 40.0);
            printf("frame intake %s at %u wide: %.2f dB against swscale\n", f.fourcc, w, psnr);
        }
    }
}

namespace
{
// A scalable encoder plug-in of the camera (or a share) on a virtual clock, without a sender.
class EncoderPlugIn
{
public:
    explicit EncoderPlugIn(KemMediaType type = KemMediaTypeVideo)
    {
        KemRateShaperInitialize();
        KemH264EncoderInitialize();
        KemMediaSourceConstruct(&source, type, 77, KemAllocatorGetDefault());
        KemMediaConstruct(&codec, 96, "H264-SVC", KemAllocatorGetDefault());
        codec.clockRate = 90000;
        base = KemH264SvcEncoderPlugInConstruct(&source, &codec, nullptr, nullptr, KemAllocatorGetDefault());
        p = reinterpret_cast<KemH264SvcEncoderPlugIn*>(base);
        if (p)
            KemH264SvcEncoderPlugInSetClock(p, clock.clock());
    }
    ~EncoderPlugIn()
    {
        if (base)
            KemH264SvcEncoderPlugInDestruct(base);
        KemMediaDestruct(&codec);
        KemMediaSourceDestruct(&source);
        KemH264EncoderUninitialize();
        KemRateShaperUninitialize();
    }
    KemH264EncCfg Cfg()
    {
        KemH264EncCfg cfg;
        KemH264EncoderGetEncCfg(&p->encoder, &cfg);
        return cfg;
    }
    // One picture of w x h through the encoder thread's step, taken as soon as it is pushed,
    // a frame's time after the one before (VEZO's update runs after it, as on the encoder thread).
    void Encode(uint32_t w, uint32_t h)
    {
        KemH264SvcEncoderQueueEntry e{};
        KemYuv420ImageConstruct(&e.image, w, h, nullptr, KemAllocatorGetDefault());
        e.aspectWidth = e.aspectHeight = 1;
        clock.Advance(KEM_TIME_NS_PER_S / 30);
        e.sampleTime = e.pushTime = clock.Now();
        KemH264SvcEncoderPlugInEncodeQueued(p, &e, clock.Now());
        KemYuv420ImageDestruct(&e.image);
    }
    uint32_t BaseLayerMaxKbps()
    {
        KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
        KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1];
        for (uint32_t i = 0; i < KEM_H264_ENC_MAX_SPATIAL_LAYERS; ++i)
            list[i] = &slyr[i];
        list[KEM_H264_ENC_MAX_SPATIAL_LAYERS] = nullptr;
        return KemH264EncoderGetSLyrCfgs(&p->encoder, list) ? KemH264EncSLyrCfgGetMaxBitrate(&slyr[0]) : 0;
    }
    KemVirtualClock clock;
    KemMediaSource source;
    KemMedia codec;
    KemEncoderPlugInBase* base = nullptr;
    KemH264SvcEncoderPlugIn* p = nullptr;
};

struct Configured
{
    int calls = 0;
    bool share = false;
    static void Note(void* c, KemH264SvcEncoderPlugIn*, bool share)
    {
        ++static_cast<Configured*>(c)->calls;
        static_cast<Configured*>(c)->share = share;
    }
};
} // namespace

// The camera's encoder: threads by crop, compute profile 2, VEZO on with the capturer's
// callback and the crop as its maximum input, frame-rate preference; a share's: 2 threads,
// standby cleared, no VEZO callback; downsampling off: one resolution and one rate point.
TEST(KemAppCapturerVideo, EncoderConfiguration)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("info@KemAppFramework");
    Configured configured;
    KemAppVideoEncoderSettings s;
    KemAppVideoEncoderSettingsInit(&s, 5);
    s.encoderConfigured = &Configured::Note;
    s.userData = &configured;
    {
        EncoderPlugIn camera;
        ASSERT_NE(camera.p, nullptr);
        Running720p run(nullptr);
        ConfigureVideoEncoder(&s, &run.a, camera.p, 0, 1280 * 720);
        EXPECT_EQ(camera.Cfg().maxNumThreads, 3u);
        EXPECT_EQ(camera.Cfg().computeMode, 2u);
        EXPECT_EQ(camera.Cfg().gdFrameRatePreference, 1u);
        EXPECT_EQ(camera.Cfg().operatingMode.complexity, 2u);
        EXPECT_EQ(camera.p->pace.enabled, 1);
        EXPECT_EQ(camera.p->pace.callback, &KemAppVideoOnPaceInfo);
        EXPECT_EQ(camera.p->pace.userData, &run.a);
        EXPECT_EQ(camera.p->pace.maxWidth, 1280u);
        EXPECT_EQ(camera.p->pace.maxHeight, 720u);
        EXPECT_EQ(camera.p->pace.maxFrameRate, 30u);
        EXPECT_EQ(camera.p->pace.singleResolution, 0);
        EXPECT_EQ(run.a.configuredEncodeRate, 30u);
        EXPECT_EQ(configured.calls, 1);
        EXPECT_FALSE(configured.share);
        EXPECT_EQ(log.Count("Using 3 encode threads for video source. VEZO is enabled, VEZO operating mode = High, "
                            "Medium, Medium, Min Pixel Rate Threshold is low, GD frame rate preference is high, "
                            "Downsampling is enabled, Low Rate HD = 0"),
                  1u);
        EXPECT_EQ(log.Count("Setting encoder for 1280x720 and encode rate 30"), 1u);
    }
    {
        // A small crop at 15 frames per second with downsampling off and VEZO disabled: one
        // thread, one point each, and no VEZO callback below 50000 pixels.
        EncoderPlugIn camera;
        Running720p run(nullptr);
        run.a.cropWidth = 256;
        run.a.cropHeight = 144;
        run.a.encodeRate = 15;
        run.a.downsamplingAllowed = 0;
        s.vezoDisabled = 1;
        ConfigureVideoEncoder(&s, &run.a, camera.p, 0, 256 * 144);
        s.vezoDisabled = 0;
        EXPECT_EQ(camera.Cfg().maxNumThreads, 1u);
        EXPECT_EQ(camera.p->pace.enabled, 0);
        EXPECT_EQ(camera.p->pace.singleResolution, 1);
        EXPECT_EQ(camera.p->pace.numFpsPoints, 1u);
        EXPECT_EQ(camera.p->pace.callback, nullptr);
    }
    {
        EncoderPlugIn share(KemMediaTypeApplication);
        KemH264SvcEncoderPlugInSetStandby(share.p, 1);
        ConfigureVideoEncoder(&s, nullptr, share.p, 2, 0);
        EXPECT_EQ(share.Cfg().maxNumThreads, 2u);
        EXPECT_EQ(share.p->paused, 0);
        EXPECT_EQ(share.p->pace.callback, nullptr);
        EXPECT_TRUE(configured.share);
    }
}

// VEZO, run in virtual time on the camera's encoder: its first evaluation changes the
// operating mode; graceful degradation then asks twice for a smaller picture and VEZO
// suggests 3/4 and then 1/2 of the height, which the capturer takes as its bandwidth ratio
// (flag "uplink"); a suggestion made while the capturer's lock is busy waits for the camera's
// thread; a server minimum bandwidth sets the base layer's limit.
TEST(KemAppCapturerVideo, VezoSuggestionsInVirtualTime)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("info@KemAppFramework");
    EncoderPlugIn camera;
    ASSERT_NE(camera.p, nullptr);
    Encoder events;
    Running720p run(&events);
    KemAppVideoAdaptation& a = run.a;
    a.setMaxInput = nullptr;
    KemMutex stateLock;
    KemMutexConstruct(&stateLock);
    a.lock = &stateLock;
    a.encoder = camera.p;
    KemAppVideoEncoderSettings s;
    KemAppVideoEncoderSettingsInit(&s, 3);
    ConfigureVideoEncoder(&s, &a, camera.p, 0, 1280 * 720);
    KemPace* pace = &camera.p->pace;
    const KemPaceOperatingMode med = {1, 1, 1};
    KemPaceSetEncoderParams(pace, 1280, 720, 30, 3, &med, false);
    KemPaceSetServerParams(pace, 320, 180, 1280, 720, 15, 30, 27648000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const KemTime s6 = 6 * KEM_TIME_NS_PER_S;
    // VEZO's update as the encoder thread runs it after a picture: under the plug-in's lock.
    auto update = [&] {
        camera.clock.Advance(s6);
        KemMutexGuard g(&camera.p->lock);
        camera.p->inVezoUpdate = 1;
        camera.p->vezoUpdateThread = KemThreadGetCurrentId();
        KemPaceUpdate(pace, nullptr, 0);
        camera.p->inVezoUpdate = 0;
    };
    update();
    // The operating mode went to the encoder with complexity High (applied after the update);
    // event 1 told.
    EXPECT_EQ(camera.p->modePending, 1);
    EXPECT_EQ(camera.p->pendingMode.complexity, 2u);
    EXPECT_EQ(camera.p->pendingMode.rate, pace->info.mode.rate);
    EXPECT_EQ(camera.p->pendingMode.scalability, pace->info.mode.scalability);
    EXPECT_GE(events.events, 1);
    uint32_t w, h, r;
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(w, 1280u);

    KemPaceSetGdParams(pace, 1, nullptr, nullptr);
    update();
    ASSERT_EQ(pace->info.height, 540u);
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "960x540");
    EXPECT_EQ(a.bwNum * 4, a.bwDen * 3);
    EXPECT_EQ(a.flags, (uint32_t)KemAppPaceFlagUplink);
    EXPECT_EQ(log.Count("Desired downsampling for BW = 9/16"), 1u);
    EXPECT_EQ(log.Count("Downsampling due to uplink bandwidth"), 1u);

    // The next suggestion comes while another thread holds the capturer's lock.
    KemPaceSetEncoderParams(pace, 960, 540, 30, 3, &med, false);
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    std::thread holder([&] {
        KemMutexLock(&stateLock);
        std::unique_lock<std::mutex> g(m);
        stage = 1;
        cv.notify_all();
        cv.wait(g, [&] { return stage == 2; });
        KemMutexUnlock(&stateLock);
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return stage == 1; });
    }
    KemPaceSetGdParams(pace, 1, nullptr, nullptr);
    update();
    ASSERT_EQ(pace->info.height, 360u);
    EXPECT_EQ(a.pacePending, 1);
    EXPECT_EQ(a.bwNum * 4, a.bwDen * 3) << "changed without the lock";
    {
        std::lock_guard<std::mutex> g(m);
        stage = 2;
        cv.notify_all();
    }
    holder.join();
    KemAppVideoRateShape(&a, camera.clock.Now(), 30);
    EXPECT_EQ(a.pacePending, 0);
    KemAppVideoAdaptationEncodeSize(&a, &w, &h, &r);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "640x360");
    EXPECT_EQ(a.bwNum * 2, a.bwDen);

    // The server's minimum bandwidth of 400 kbit/s: VEZO's minimum bit rate is 500 kbit/s
    // (above the capturer's 93 kbit/s), and the base layer is limited to it.
    EXPECT_EQ(camera.BaseLayerMaxKbps(), 0u);
    KemPaceSetServerParams(pace, 320, 180, 1280, 720, 15, 30, 27648000, 0xFFFFFFFFu, 400000, 0xFFFFFFFFu);
    update();
    EXPECT_EQ(camera.BaseLayerMaxKbps(), 0u) << "written under the encoder's locks";
    EXPECT_TRUE(KemAppVideoApplyPendingPace(&a));
    EXPECT_EQ(camera.BaseLayerMaxKbps(), 500u);
    KemMutexDestruct(&stateLock);
}

// Rate shaping: the one-second average of the video send bandwidth while a call is attached,
// and the encode period from the measured capture rate every two seconds of frames.
TEST(KemAppCapturerVideo, RateShaping)
{
    struct Bandwidth
    {
        uint32_t available = 1250000, audio = 50000;
        bool attached = true;
        static bool Read(void* c, uint32_t* available, uint32_t* audio)
        {
            const Bandwidth* b = static_cast<const Bandwidth*>(c);
            *available = b->available;
            *audio = b->audio;
            return b->attached;
        }
    } bw;
    Running720p run(nullptr);
    KemAppVideoAdaptation& a = run.a;
    a.context = &bw;
    a.report = nullptr;
    a.sendBandwidth = &Bandwidth::Read;
    const KemTime frame = KEM_TIME_NS_PER_S / 30;
    KemTime now = 10 * KEM_TIME_NS_PER_S;
    // 2 s of frames: two samples, (9 x 250000 + 1200000) / 10 then again.
    for (int i = 0; i < 60; ++i, now += frame)
        KemAppVideoRateShape(&a, now, 30);
    EXPECT_EQ(a.averageSendBandwidth, (9u * ((9u * 250000 + 1200000) / 10) + 1200000) / 10);
    EXPECT_EQ(a.encodePeriod, 1u);
    // Audio above what is available counts as nothing; no call, no sample.
    bw.audio = 2000000;
    const uint32_t before = a.averageSendBandwidth;
    for (int i = 0; i < 31; ++i, now += frame)
        KemAppVideoRateShape(&a, now, 30);
    EXPECT_EQ(a.averageSendBandwidth, 9 * before / 10);
    bw.attached = false;
    const uint32_t held = a.averageSendBandwidth;
    for (int i = 0; i < 40; ++i, now += frame)
        KemAppVideoRateShape(&a, now, 30);
    EXPECT_EQ(a.averageSendBandwidth, held);

    // The user lowered the encode rate to 15 of the configured 30: every second frame of a
    // 30-frame camera is encoded, the preview follows; a camera that slows to 15 encodes every
    // frame; a half rate for the CPU keeps at least every second one.
    auto twoSeconds = [&](uint32_t measured) {
        a.frameCounter = 0;
        for (int i = 0; i < 60; ++i)
            KemAppVideoRateShape(&a, now, measured);
    };
    a.encodeRate = 15;
    twoSeconds(30);
    EXPECT_EQ(a.encodePeriod, 2u);
    EXPECT_EQ(a.previewPeriod, 2u);
    EXPECT_TRUE(KemAppVideoIsEncodeFrame(&a));
    a.frameCounter = 1;
    EXPECT_FALSE(KemAppVideoIsEncodeFrame(&a));
    twoSeconds(15);
    EXPECT_EQ(a.encodePeriod, 1u);
    a.encodeRate = 30;
    a.cpuHalfRate = 1;
    twoSeconds(30);
    EXPECT_EQ(a.encodePeriod, 2u);
}

// The media session's encoders of the capturer's sources: the camera's is configured, joined
// to the camera's adaptation and reports after every picture; a share encoder no share waits
// for is parked (one thread, standby); released encoders are forgotten.
TEST(KemAppCapturerVideo, EncoderCallbacks)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("debug@KemAppFramework");
    KemAppCapturer c;
    ASSERT_TRUE(KemAppCapturerConstruct(&c, KemAllocatorGetDefault()));
    KemAppCameraContext ctx{};
    ctx.capturer = &c;
    KemAppCameraChoice choice{};
    choice.cropWidth = 1280;
    choice.cropHeight = 720;
    choice.captureRate = choice.encodeRate = 30;
    choice.encodePeriod = choice.previewPeriod = 1;
    KemAppVideoAdaptationInit(&ctx.adaptation, &choice);
    Encoder events;
    ctx.adaptation.running = 1;
    ctx.adaptation.report = &Encoder::Report;
    ctx.adaptation.context = &events;
    c.cameraContext = &ctx;

    EncoderPlugIn camera;
    KemLocalSource* video = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&video, KemMediaTypeVideo, "cam", &ctx, nullptr, KemAllocatorGetDefault()),
              nullptr);
    const int before = events.events;
    KemAppCapturerOnEncoderCreated(&c, video, camera.p);
    EXPECT_EQ(ctx.adaptation.encoder, camera.p);
    EXPECT_EQ(ctx.adaptation.hasEncoder, 1);
    EXPECT_EQ(camera.p->pace.callback, &KemAppVideoOnPaceInfo);
    EXPECT_EQ(camera.p->pace.userData, &ctx.adaptation);
    EXPECT_EQ(events.events, before + 1);
    EXPECT_EQ(log.Count("Video Encoder configuration is completed"), 1u);
    // One picture: the report lands in the capturer.
    camera.Encode(320, 180);
    EXPECT_GE(KemAppCapturerGetEncoderLayers(&c), 1u);
    EXPECT_LE(KemAppCapturerGetEncoderState(&c), 3u);
    KemAppCapturerOnEncoderReleased(&c, video, camera.p);
    EXPECT_EQ(ctx.adaptation.encoder, nullptr);
    EXPECT_EQ(camera.p->frameReport, nullptr);

    EncoderPlugIn share(KemMediaTypeApplication);
    KemLocalSource* app = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&app, KemMediaTypeApplication, "share", nullptr, nullptr,
                                      KemAllocatorGetDefault()),
              nullptr);
    KemAppCapturerOnEncoderCreated(&c, app, share.p);
    EXPECT_EQ(share.p->paused, 1);
    EXPECT_EQ(share.Cfg().maxNumThreads, 1u);
    EXPECT_EQ(share.Cfg().computeMode, 2u);
    EXPECT_EQ(share.p->frameReport, nullptr) << "a parked encoder reports nothing";

    // Encoders' reports as the layer modes: the camera's and a running share's, each reduced to
    // 0..3; the share's mode goes with its encoder.
    KemAppCapturerOnEncoderCreated(&c, video, camera.p);
    KemAppShare running{&c, app, nullptr, 0, 0};
    c.windowShare = &running;
    c.shareEncoderExpected = 1;
    EncoderPlugIn shared(KemMediaTypeApplication);
    KemAppCapturerOnEncoderCreated(&c, app, shared.p);
    EXPECT_EQ(running.encoder, shared.p);
    ASSERT_NE(shared.p->frameReport, nullptr);
    const uint32_t modes[][3] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 3, 4}, {4, 3, 3}, {5, 0, 0}, {99, 0, 4}};
    for (const auto& m : modes)
    {
        KemH264SvcEncoderFrameReport r{};
        r.degradation = m[0];
        camera.p->frameReport(camera.p->frameReportContext, &r);
        r.degradation = m[2];
        shared.p->frameReport(shared.p->frameReportContext, &r);
        uint32_t cameraMode = 9, shareMode = 9;
        KemAppCapturerGetEncoderLayerModes(&c, &cameraMode, &shareMode);
        EXPECT_EQ(cameraMode, m[1]) << m[0];
        EXPECT_EQ(shareMode, m[2] == 4 ? 3u : m[2]) << m[2];
    }
    KemAppCapturerOnEncoderReleased(&c, app, shared.p);
    EXPECT_EQ(running.encoder, nullptr);
    EXPECT_EQ(shared.p->frameReport, nullptr);
    uint32_t cameraMode = 9, shareMode = 9;
    KemAppCapturerGetEncoderLayerModes(&c, &cameraMode, &shareMode);
    EXPECT_EQ(shareMode, 0u);
    KemAppCapturerOnEncoderReleased(&c, video, camera.p);
    c.windowShare = nullptr;
    c.shareEncoderExpected = 0;

    KemLocalSourceImplRemoveReference(app);
    KemLocalSourceImplRemoveReference(video);
    c.cameraContext = nullptr;
    KemAppVideoAdaptationDestruct(&ctx.adaptation);
    KemAppCapturerDestruct(&c);
}

namespace
{
// A processor as the resource monitor rates it: cores at 2500 MHz, rating 81/50, share 55.
KemResourceMonitor Monitor(uint32_t cores)
{
    KemResourceMonitor m{};
    m.usableCores = cores;
    m.ratingNumerator = 81;
    m.ratingDenominator = 50.0f;
    m.encodeShare = 55;
    m.decodeShare = 50;
    m.probe.frequencyMhz = [](void*) -> uint32_t { return 2500; };
    return m;
}

// A capturer built as the application builds it, with a running camera of a crop and no
// device: the camera slot holds a stand-in, cleared before the capturer goes.
struct CapturerCamera
{
    CapturerCamera(uint32_t w, uint32_t h, KemResourceMonitor* monitor = nullptr, const uint32_t* vezoMode = nullptr)
    {
        built = KemAppCapturerConstruct(&c, 16, 9, 124416000, vezoMode, vezoMode != nullptr, monitor, nullptr, nullptr,
                                        nullptr, KemAllocatorGetDefault());
        ctx.capturer = &c;
        KemAppCameraChoice choice{};
        choice.cropWidth = w;
        choice.cropHeight = h;
        choice.captureRate = choice.encodeRate = 30;
        choice.cpuRateLimit = 135;
        choice.encodePeriod = choice.previewPeriod = 1;
        KemAppVideoAdaptationInit(&ctx.adaptation, &choice);
        ctx.adaptation.lock = &c.stateLock;
        ctx.adaptation.running = 1;
        c.cameraContext = &ctx;
        c.camera = reinterpret_cast<KemVideoCapturer*>(&standIn);
        c.cameraState = 2;
        KemLocalSourceConstruct(&video, KemMediaTypeVideo, "cam", &ctx, nullptr, KemAllocatorGetDefault());
    }
    ~CapturerCamera()
    {
        if (video)
            KemLocalSourceImplRemoveReference(video);
        c.cameraState = 0;
        c.camera = nullptr;
        c.cameraContext = nullptr;
        KemAppVideoAdaptationDestruct(&ctx.adaptation);
        if (built)
            KemAppCapturerDestruct(&c);
    }
    KemAppCapturer c;
    KemAppCameraContext ctx{};
    KemLocalSource* video = nullptr;
    int standIn = 0;
    bool built = false;
};
} // namespace

// The resource monitor sets the CPU encode pixel rate and the encode threads; the threads a
// camera encoder gets follow its crop under that limit; VEZO's mode and switch reach the encoder.
TEST(KemAppCapturerVideo, ConstructionFromTheResourceMonitor)
{
    (void)KemAppFrameworkGetLogCategory();
    KemAppCapturer bad;
    EXPECT_FALSE(KemAppCapturerConstruct(&bad, 16, 0, 124416000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                         KemAllocatorGetDefault()));

    KemResourceMonitor four = Monitor(4), eight = Monitor(8);
    const struct
    {
        KemResourceMonitor* monitor;
        uint32_t cropWidth, cropHeight;
        uint32_t cpuRate, threads;
    } cases[] = {
        {nullptr, 1280, 720, UINT32_MAX, 1}, {&four, 1280, 720, 57172500, 3}, {&four, 640, 480, 57172500, 2},
        {&four, 352, 288, 57172500, 1},      {&eight, 1920, 1080, 0, 3},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.cropWidth) + "x" + std::to_string(k.cropHeight));
        kem_test::KemLogCapture log("info@KemAppFramework");
        CapturerCamera cc(k.cropWidth, k.cropHeight, k.monitor);
        ASSERT_TRUE(cc.built);
        if (k.cpuRate)
        {
            EXPECT_EQ(cc.c.cpuEncodePixelRate, k.cpuRate);
        }
        EXPECT_EQ(cc.c.videoEncoder.encodeThreads, k.monitor ? std::min(5u, k.monitor->usableCores) : 1u);
        if (k.monitor == &four)
        {
            EXPECT_EQ(log.Count("CPU based maximum video encoding is limited to 8.27 360p@30 = 3.67 540p@30 = 2.06 "
                                "720p@30 = 0.91 1080p@30 (57172500 pix/sec)"),
                      1u);
        }
        EncoderPlugIn camera;
        ASSERT_NE(camera.p, nullptr);
        KemAppCapturerOnEncoderCreated(&cc.c, cc.video, camera.p);
        EXPECT_EQ(camera.Cfg().maxNumThreads, k.threads);
        KemAppCapturerOnEncoderReleased(&cc.c, cc.video, camera.p);
    }

    // VEZO's operating mode and its off switch come with the mode.
    const uint32_t mode[3] = {2, 0, 2};
    CapturerCamera cc(1280, 720, nullptr, mode);
    kem_test::KemLogCapture log("info@KemAppFramework");
    EncoderPlugIn camera;
    KemAppCapturerOnEncoderCreated(&cc.c, cc.video, camera.p);
    EXPECT_EQ(log.Count("VEZO is disabled, VEZO operating mode = High, Low, High"), 1u);
    KemAppCapturerOnEncoderReleased(&cc.c, cc.video, camera.p);
}

// CPU actions at the capturer: refusals without a capturer, camera or camera record; taken
// actions reach the camera's encoder as its maximum input; the flags and encode parameters
// follow bandwidth and CPU.
TEST(KemAppCapturerVideo, CpuRecommendationsAtTheCapturer)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("info@KemAppFramework");
    EXPECT_FALSE(KemAppCapturerSetCpuChangeEncodeRecommendation(nullptr, 1));
    EXPECT_EQ(log.Count("Invalid parameter while applying CPU change action 1 on encoder"), 1u);

    CapturerCamera cc(1280, 720);
    ASSERT_TRUE(cc.built);
    KemAppCapturer& c = cc.c;
    c.cameraContext = nullptr;
    EXPECT_FALSE(KemAppCapturerSetCpuChangeEncodeRecommendation(&c, 2));
    EXPECT_EQ(log.Count("Applying CPU change action 2 on encoder is not valid when no valid capturer"), 1u);
    EXPECT_FALSE(KemAppCapturerUpdateEncoderParamaters(&c));
    EXPECT_EQ(log.Count("Failed to update encoder parameters when no valid video capturer information"), 1u);
    c.camera = nullptr;
    EXPECT_FALSE(KemAppCapturerSetCpuChangeEncodeRecommendation(&c, 2));
    EXPECT_EQ(log.Count("CPU change action 2"), 1u); // no camera: refused without a word
    c.camera = reinterpret_cast<KemVideoCapturer*>(&cc.standIn);
    c.cameraContext = &cc.ctx;

    EncoderPlugIn camera;
    ASSERT_NE(camera.p, nullptr);
    KemAppCapturerOnEncoderCreated(&c, cc.video, camera.p);
    const KemPace* pace = &camera.p->pace;
    auto input = [&] {
        return std::to_string(pace->maxWidth) + "x" + std::to_string(pace->maxHeight) + "@" +
               std::to_string(pace->maxFrameRate);
    };
    EXPECT_EQ(input(), "1280x720@30");
    // action, result, the encoder's input afterwards, encode parameters (w, h, rate, up², down²)
    const struct
    {
        int32_t action;
        bool result;
        const char* input;
        uint32_t w, h, rate, up, down;
    } steps[] = {
        {3, true, "640x360@30", 640, 360, 30, 1, 4},  {1, true, "640x360@15", 640, 360, 15, 1, 4},
        {6, true, "960x540@15", 960, 540, 15, 9, 16}, {4, true, "960x540@30", 960, 540, 30, 9, 16},
        {5, true, "1280x720@30", 1280, 720, 30, 1, 1}, {5, false, "1280x720@30", 1280, 720, 30, 1, 1},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.action);
        EXPECT_EQ(KemAppCapturerSetCpuChangeEncodeRecommendation(&c, s.action), s.result);
        EXPECT_EQ(input(), s.input);
        KemAppEncodeParameters p;
        ASSERT_TRUE(KemAppCapturerGetEncodeParameters(&c, &p));
        EXPECT_EQ(p.width, s.w);
        EXPECT_EQ(p.height, s.h);
        EXPECT_EQ(p.rate, s.rate);
        EXPECT_EQ(p.upSquared, s.up);
        EXPECT_EQ(p.downSquared, s.down);
    }
    // VEZO moved the bandwidth ratio to 3/4 for the uplink: the flag shows, CPU reductions are
    // refused, and the explicit update pushes the bandwidth's size.
    EXPECT_EQ(KemAppCapturerGetPaceFlags(&c), 0u);
    {
        KemMutexGuard g(&c.stateLock);
        KemAppVideoAdaptationOnSuggestedHeight(&cc.ctx.adaptation, 540, 720, 0, 0);
    }
    EXPECT_EQ(KemAppCapturerGetPaceFlags(&c), (uint32_t)KemAppPaceFlagUplink);
    EXPECT_FALSE(KemAppCapturerSetCpuChangeEncodeRecommendation(&c, 2));
    EXPECT_TRUE(KemAppCapturerUpdateEncoderParamaters(&c));
    EXPECT_EQ(input(), "960x540@30");
    KemAppCapturerOnEncoderReleased(&c, cc.video, camera.p);
    EXPECT_FALSE(KemAppCapturerUpdateEncoderParamaters(&c));
}

// The user's limits: a lower encode rate encodes every n-th frame and reaches the encoder; the
// send bit rate of a crop is capped by the user's maximum.
TEST(KemAppCapturerVideo, UserLimits)
{
    (void)KemAppFrameworkGetLogCategory();
    CapturerCamera cc(1280, 720);
    ASSERT_TRUE(cc.built);
    KemAppCapturer& c = cc.c;
    EncoderPlugIn camera;
    ASSERT_NE(camera.p, nullptr);
    KemAppCapturerOnEncoderCreated(&c, cc.video, camera.p);
    KemAppCapturerSetMaxEncodeRate_(&c, 15);
    EXPECT_EQ(cc.ctx.adaptation.encodeRate, 15u);
    EXPECT_EQ(cc.ctx.adaptation.encodePeriod, 2u);
    EXPECT_EQ(camera.p->pace.maxFrameRate, 15u);
    KemAppCapturerSetMaxEncodeRate_(&c, 300);
    EXPECT_EQ(cc.ctx.adaptation.encodeRate, 30u);
    EXPECT_EQ(cc.ctx.adaptation.encodePeriod, 1u);
    EXPECT_EQ(camera.p->pace.maxFrameRate, 30u);
    KemAppCapturerOnEncoderReleased(&c, cc.video, camera.p);

    EXPECT_EQ(KemAppCapturerApplySendBitRate(720, 1280, &c, nullptr), 1507200u);
    KemAppCapturerSetMaxVideoSendBitRate_(&c, 1000000);
    EXPECT_EQ(KemAppCapturerApplySendBitRate(720, 1280, &c, nullptr), 1000000u);
    EXPECT_EQ(KemAppCapturerApplySendBitRate(360, 640, &c, nullptr), 710800u);
}
