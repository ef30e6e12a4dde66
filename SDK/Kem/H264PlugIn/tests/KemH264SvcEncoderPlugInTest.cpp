// The encoder plug-in in virtual time: its table's answers, RTP timestamp increments from the
// sample times, the first frame's resize, size and aspect-ratio changes in mid-stream,
// age-based dropping, FIR answers, the frame rate from the input tracker, a paused shared
// source, and a VEZO callback that applies an operating mode from inside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KemH264SvcEncoderPlugInTestSupport.h"
#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"

using namespace svc_encoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

constexpr KemTime kMs = 1000000;
constexpr KemTime kFrame30 = KEM_TIME_NS_PER_S / 30;

KemH264EncCfg EncoderCfg(KemH264SvcEncoderPlugIn* p)
{
    KemH264EncCfg cfg;
    KemH264EncoderGetEncCfg(&p->encoder, &cfg);
    return cfg;
}

// Payloads of the pictures coded since the last call, split at the marker bits.
std::vector<std::vector<Sent>> PicturesOf(std::vector<Sent> sent)
{
    std::vector<std::vector<Sent>> pictures(1);
    for (Sent& s : sent)
    {
        pictures.back().push_back(s);
        if (s.info.marker)
            pictures.emplace_back();
    }
    pictures.pop_back();
    return pictures;
}
} // namespace

TEST(KemH264SvcEncoderPlugIn, TableAnswers)
{
    const KemEncoderPlugIn* ops = KemH264SvcEncoderPlugInGetOperations();
    // "H264" in any case is plain AVC; every other name is scalable.
    struct Name
    {
        const char* name;
        bool svc;
        uint32_t cacheSize;
    } names[] = {{"H264", false, 0}, {"h264", false, 0}, {"H264-SVC", true, 1024}, {"X-H264UC", true, 1024}};
    for (const Name& n : names)
    {
        SCOPED_TRACE(n.name);
        PlugIn plugIn(n.name);
        ASSERT_NE(plugIn.base, nullptr);
        EXPECT_EQ(ops->wantsRtx(&plugIn.codec), n.svc);
        EXPECT_EQ(plugIn.p->streamKind, n.svc ? KemH264StreamSvc : KemH264StreamAvc);
        EXPECT_EQ(ops->getPacketCacheSize(plugIn.base), n.cacheSize);
        EXPECT_EQ(plugIn.p->encoder.numSLyr, n.svc ? 2u : 1u);
    }
    PlugIn plugIn;
    EXPECT_EQ(ops->getConstant(plugIn.base), 3u);
    uint32_t lo = 0, hi = 0;
    ops->getBitRateRange(plugIn.base, &lo, &hi);
    EXPECT_EQ(lo, 50000u);
    EXPECT_EQ(hi, 100000000u);
    KemMediaFormat preferred;
    ASSERT_TRUE(ops->getPreferredFormat(ops, &preferred));
    EXPECT_EQ(preferred.value, KemMediaFormatCode("*420"));
    KemVector_KemMediaFormat formats;
    KemVector_KemMediaFormatConstructDefault(&formats, KemAllocatorGetDefault());
    ASSERT_TRUE(ops->getInputFormats(ops, &formats));
    ASSERT_EQ(KemVector_KemMediaFormatSize(&formats), size_t(KemVideoFormatCount + 1));
    EXPECT_EQ(KemVector_KemMediaFormatAt(&formats, KemVideoFormatCount)->value, KemMediaFormatCode("*420"));
    KemVector_KemMediaFormatDestruct(&formats);
    // Nothing coded yet: no input rate, quality of QP 0.
    EXPECT_EQ(ops->getEncoderValue(plugIn.base), 0u);
    EXPECT_EQ(ops->getQualityLevel(plugIn.base), KemH264QualityFromQp(0));
    // A thread count outside 1..32 leaves the configuration's count, which is applied again.
    const uint32_t threads = EncoderCfg(plugIn.p).maxNumThreads;
    for (uint32_t count : {0u, 33u})
    {
        EXPECT_TRUE(KemH264SvcEncoderPlugInSetNumThreads(plugIn.p, count));
        EXPECT_EQ(EncoderCfg(plugIn.p).maxNumThreads, threads);
    }
    EXPECT_TRUE(KemH264SvcEncoderPlugInSetNumThreads(plugIn.p, 3));
    EXPECT_EQ(EncoderCfg(plugIn.p).maxNumThreads, 3u);
    // Payloads never get start codes, whatever the configuration asks for.
    KemH264EncCfg startCodes = EncoderCfg(plugIn.p);
    startCodes.annexBStartCodes = 1;
    KemH264EncSLyrCfg slyr[2];
    KemH264EncSLyrCfg* slyrList[3] = {&slyr[0], &slyr[1], nullptr};
    slyrList[KemH264EncoderGetSLyrCfgs(&plugIn.p->encoder, slyrList)] = nullptr;
    EXPECT_TRUE(KemH264SvcEncoderPlugInSetParams(plugIn.p, &startCodes, slyrList));
    EXPECT_EQ(EncoderCfg(plugIn.p).annexBStartCodes, 0);
    // A frame of another kind is refused.
    KemMediaFrameBase notVideo{};
    notVideo.kind = KemMediaFrameKindMedia;
    EXPECT_FALSE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&notVideo)));
}

// Every allocation of the construction may fail: the construction then returns null and leaves
// nothing behind; once it succeeds the plug-in codes a frame and gives everything back. The
// short form fails each of the first 64 allocations (the plug-in's own members and the start of
// the encoder's) and every 23rd after them, the long form every one (some 830).
TEST(KemH264SvcEncoderPlugIn, ConstructionUnderEveryFailingAllocation)
{
    KemMediaSource source;
    KemMediaSourceConstruct(&source, KemMediaTypeVideo, 7, KemAllocatorGetDefault());
    KemMedia codec;
    KemMediaConstruct(&codec, 96, "H264-SVC", KemAllocatorGetDefault());
    const KemEncoderPlugIn* ops = KemH264SvcEncoderPlugInGetOperations();
    bool built = false;
    for (uint64_t n = 1; n < 5000 && !built; n += LongTests() || n < 64 ? 1 : 23)
    {
        KemTestAllocator a;
        a.FailAt(n);
        KemEncoderPlugInBase* base = ops->construct(&source, &codec, nullptr, nullptr, a.get());
        if (base)
        {
            built = true;
            a.FailAt(0);
            Picture picture(64, 48);
            Frame frame(picture, KEM_TIME_NS_PER_S);
            EXPECT_TRUE(ops->processFrame(base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
            KemH264SvcEncoderPlugInWaitUntilIdle(reinterpret_cast<KemH264SvcEncoderPlugIn*>(base));
            KemEncoderPlugInRelease(base);
        }
        EXPECT_EQ(a.LiveBlocks(), 0u) << "failing allocation " << n;
        EXPECT_EQ(a.BadFrees(), 0u) << "failing allocation " << n;
    }
    EXPECT_TRUE(built);
    KemMediaDestruct(&codec);
    KemMediaSourceDestruct(&source);
}

// The first frame resizes the encoder from 32 x 32 with an IDR and the resolution-changed byte;
// increments follow the sample times at 90 kHz, 1 with a warning when a time does not advance.
TEST(KemH264SvcEncoderPlugIn, TimestampIncrementsFollowSampleTimes)
{
    PlugIn plugIn;
    KemLogRecorder log(KemH264SvcEncoderPlugInGetLogCategory());
    EXPECT_EQ(EncoderCfg(plugIn.p).width, 32u);
    const KemTime t0 = 5 * KEM_TIME_NS_PER_S;
    struct Step
    {
        KemTime sample;
        uint32_t increment;
    } steps[] = {{t0, 1}, {t0 + kFrame30, 3000}, {t0 + kFrame30, 1}, {t0 + 2 * kFrame30 + kFrame30 / 2, 4500}};
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        SCOPED_TRACE(i);
        Picture picture(176, 144, uint32_t(i));
        Frame frame(picture, steps[i].sample);
        plugIn.clock.Advance(kFrame30);
        plugIn.Encode(frame);
        const std::vector<std::vector<Sent>> pictures = PicturesOf(plugIn.Take());
        ASSERT_EQ(pictures.size(), 1u);
        const std::vector<Sent>& payloads = pictures[0];
        EXPECT_EQ(payloads[0].info.timestampIncrement, steps[i].increment);
        for (size_t k = 1; k < payloads.size(); ++k)
            EXPECT_EQ(payloads[k].info.timestampIncrement, 0u);
        EXPECT_EQ(payloads[0].resolutionChanged, i == 0 ? 1 : 0);
        EXPECT_EQ(payloads[0].info.isIntra, i == 0 ? 1 : 0);
        EXPECT_EQ(payloads[0].info.intraStart, i == 0 ? 1 : 0);
    }
    EXPECT_EQ(EncoderCfg(plugIn.p).width, 176u);
    EXPECT_EQ(EncoderCfg(plugIn.p).height, 144u);
    EXPECT_TRUE(log.Has("Automagically changed resolution from 32 x 32 to 176 x 144"));
    EXPECT_EQ(log.Count("WARNING:Current sample time 5.033333333 sec relative <= previous sample time 5.033333333 "
                        "sec relative"),
              1u);
}

// A size or aspect-ratio change in mid-stream: the encoder follows; a new size starts with an IDR
// and the resolution-changed byte.
TEST(KemH264SvcEncoderPlugIn, SizeAndAspectRatioFollowTheInput)
{
    PlugIn plugIn;
    KemLogRecorder log(KemH264SvcEncoderPlugInGetLogCategory());
    struct Step
    {
        uint32_t w, h;
        int32_t aspectW, aspectH;
        bool idr, resolutionChanged; // a new aspect ratio is a new SPS, hence an IDR
    } steps[] = {{176, 144, 1, 1, true, true},   {176, 144, 1, 1, false, false}, {352, 288, 1, 1, true, true},
                 {352, 288, 4, 3, true, false},  {352, 288, 4, 3, false, false}, {176, 144, 4, 3, true, true}};
    KemTime t = KEM_TIME_NS_PER_S;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        Picture picture(s.w, s.h, uint32_t(i));
        Frame frame(picture, t += kFrame30, s.aspectW, s.aspectH);
        plugIn.clock.Advance(kFrame30);
        plugIn.Encode(frame);
        const std::vector<std::vector<Sent>> pictures = PicturesOf(plugIn.Take());
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0][0].info.isIntra, s.idr ? 1 : 0);
        EXPECT_EQ(pictures[0][0].resolutionChanged, s.resolutionChanged ? 1 : 0);
        const KemH264EncCfg cfg = EncoderCfg(plugIn.p);
        EXPECT_EQ(cfg.width, s.w);
        EXPECT_EQ(cfg.height, s.h);
        EXPECT_EQ(cfg.sarWidth, uint32_t(s.aspectW));
        EXPECT_EQ(cfg.sarHeight, uint32_t(s.aspectH));
    }
    EXPECT_TRUE(log.Has("Automagically changed resolution from 176 x 144 to 352 x 288"));
    EXPECT_TRUE(log.Has("Automagically changed pixel aspect ratio from 1:1 to 4:3"));
    EXPECT_TRUE(log.Has("Automagically changed resolution from 352 x 288 to 176 x 144"));
}

// The smoothed age, (age + 9 x smoothed) / 10 in ms, drops frames above 40 ms; a configuration
// that adapts its compute only (dynamicComputeEnable 2) never drops.
TEST(KemH264SvcEncoderPlugIn, AgeBasedDroppingAboveFortyMilliseconds)
{
    struct Frame_
    {
        KemTime ageMs;
        bool coded;      // by default
        uint32_t smoothed;
    } frames[] = {{0, true, 0},    {100, true, 10},  {300, true, 39}, {300, false, 65},
                  {0, false, 58},  {0, false, 52},   {0, false, 46},  {0, false, 41},
                  {0, true, 36},   {40, true, 36}};
    for (uint32_t dynamicCompute : {1u, 2u})
    {
        SCOPED_TRACE(dynamicCompute);
        PlugIn plugIn;
        KemLogRecorder drops(KemH264SvcEncoderPlugInFrameDropGetLogCategory());
        ASSERT_EQ(KemH264EncoderSetDynamicComputeEnable(&plugIn.p->encoder, dynamicCompute), 0u);
        KemTime t = plugIn.clock.Now();
        size_t dropped = 0;
        for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i)
        {
            SCOPED_TRACE(i);
            Picture picture(176, 144, uint32_t(i));
            Frame frame(picture, t);
            const KemTime push = t;
            t += kFrame30;
            plugIn.EncodeAt(frame, push, push + frames[i].ageMs * kMs);
            const bool coded = dynamicCompute == 2 || frames[i].coded;
            EXPECT_EQ(Pictures(plugIn.Take()), coded ? 1u : 0u);
            dropped += !coded;
            if (dynamicCompute != 2)
            {
                EXPECT_EQ(plugIn.p->smoothedAgeMs, frames[i].smoothed);
            }
        }
        EXPECT_EQ(drops.Count("INFO:source 0. Sample not encoded due to Age-based Encoding."), dropped);
    }
}

// A FIR less than a second after an intra picture is ignored with a warning; later, or while an
// intra picture is requested, it is taken, and NACKs are not worth answering until that picture.
TEST(KemH264SvcEncoderPlugIn, FirAnswers)
{
    PlugIn plugIn;
    const KemEncoderPlugIn* ops = plugIn.ops();
    KemLogRecorder log(KemH264SvcEncoderPlugInGetLogCategory());
    KemTime t = KEM_TIME_NS_PER_S;
    const auto encode = [&](KemTime advance) {
        plugIn.clock.Advance(advance);
        Picture picture(176, 144, uint32_t(t / kFrame30));
        Frame frame(picture, t += advance);
        plugIn.Encode(frame);
        const std::vector<std::vector<Sent>> pictures = PicturesOf(plugIn.Take());
        return pictures.size() == 1 && pictures[0][0].info.isIntra;
    };
    // Slot 13 is false while the first picture's intra request stands.
    EXPECT_FALSE(ops->isRetransmissionWanted(plugIn.base, 7));
    EXPECT_TRUE(encode(kFrame30));
    EXPECT_TRUE(ops->isRetransmissionWanted(plugIn.base, 7));

    plugIn.clock.Advance(500 * kMs);
    ops->processFir(plugIn.base);
    EXPECT_EQ(log.Count("WARNING:Ignoring FIR: current I frame rate 1 is >= max rate 1"), 1u);
    EXPECT_TRUE(ops->isRetransmissionWanted(plugIn.base, 7));
    EXPECT_FALSE(encode(kFrame30));

    // A second after the intra picture its rate is 0: the FIR is taken.
    plugIn.clock.Advance(500 * kMs);
    ops->processFir(plugIn.base);
    EXPECT_FALSE(ops->isRetransmissionWanted(plugIn.base, 7));
    // Another FIR while the request stands is taken too.
    ops->processFir(plugIn.base);
    EXPECT_EQ(log.Count("WARNING:Ignoring FIR"), 1u);
    EXPECT_TRUE(encode(kFrame30));
    EXPECT_TRUE(ops->isRetransmissionWanted(plugIn.base, 7));

    // A reset asks for an intra picture as well.
    ops->reset(plugIn.base);
    EXPECT_FALSE(ops->isRetransmissionWanted(plugIn.base, 7));
    EXPECT_TRUE(encode(kFrame30));
}

// The first frame sets the configured rate; once the tracker's one-second window has passed
// since then, the input rate the tracker measured is given to the encoder (frames at 15 per
// second: the tracker's buckets of 20 ms may still hold the first frame at the window's edge).
TEST(KemH264SvcEncoderPlugIn, FrameRateFromTheTrackerAfterItsWindow)
{
    PlugIn plugIn;
    KemLogRecorder log(KemH264SvcEncoderPlugInGetLogCategory());
    const KemTime period = KEM_TIME_NS_PER_S / 15 + 1;
    const auto encoderRate = [&] {
        KemMutexGuard g(&plugIn.p->encoder.lock);
        return plugIn.p->encoder.frameRate;
    };
    const uint32_t configured = encoderRate();
    uint32_t measured = 0;
    for (uint32_t i = 0; i < 17; ++i)
    {
        SCOPED_TRACE(i);
        Picture picture(176, 144, i);
        Frame frame(picture, KEM_TIME_NS_PER_S + i * period);
        plugIn.Encode(frame);
        if (i < 15)
            EXPECT_EQ(encoderRate(), configured);
        else if (i == 15)
        {
            measured = encoderRate();
            EXPECT_TRUE(measured == 15 || measured == 16) << measured;
        }
        else
            EXPECT_EQ(encoderRate(), measured);
        plugIn.clock.Advance(period);
    }
    EXPECT_EQ(log.Count("DEBUG:Frame rate: " + std::to_string(configured) + " fps"), 1u);
    EXPECT_EQ(log.Count("DEBUG:Frame rate: " + std::to_string(measured) + " fps"), 1u);
    EXPECT_EQ(plugIn.ops()->getEncoderValue(plugIn.base), measured);
    // A second without frames: no input rate.
    plugIn.clock.Advance(2 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(plugIn.ops()->getEncoderValue(plugIn.base), 0u);
    plugIn.Take();
}

// A still shared screen with adaptive frame rate at 15 of 30 pictures per second: the frames it
// drops are not counted as coded (the output rate is the pictures sent) nor as another intra
// picture after the first, and are not reported as dropped by graceful degradation.
TEST(KemH264SvcEncoderPlugIn, AdaptiveFrameRateDropsAreNotCountedAsCoded)
{
    PlugIn plugIn;
    KemLogRecorder drops(KemH264SvcEncoderPlugInFrameDropGetLogCategory());
    KemH264EncCfg cfg = EncoderCfg(plugIn.p);
    cfg.windowSharingMode = 1;
    cfg.afrEnable = 1;
    cfg.afrMaxFrameRate = 15;
    KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    KemH264EncSLyrCfg* slyrList[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {&slyr[0], &slyr[1], &slyr[2], nullptr};
    slyrList[KemH264EncoderGetSLyrCfgs(&plugIn.p->encoder, slyrList)] = nullptr;
    ASSERT_TRUE(KemH264SvcEncoderPlugInSetParams(plugIn.p, &cfg, slyrList));
    Picture picture(176, 144);
    KemTime t = KEM_TIME_NS_PER_S;
    for (int i = 0; i < 8; ++i)
    {
        plugIn.clock.Advance(kFrame30);
        Frame frame(picture, t += kFrame30);
        plugIn.Encode(frame);
    }
    const size_t sent = Pictures(plugIn.Take());
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, 8u);
    EXPECT_EQ(KemH264SvcEncoderPlugInGetOutputFrameRate(plugIn.p), sent);
    {
        KemMutexGuard g(&plugIn.p->lock);
        EXPECT_EQ(plugIn.p->intraCount, 1u);
    }
    EXPECT_EQ(drops.Count("frame dropped in the encoder due to GD"), 0u);
}

// A shared application's frames are accepted and dropped while it is paused; a reset resumes.
TEST(KemH264SvcEncoderPlugIn, PausedShareDropsFrames)
{
    PlugIn plugIn("H264-SVC", KemMediaTypeApplication);
    const KemEncoderPlugIn* ops = plugIn.ops();
    Picture picture(176, 144);
    ops->congestion(plugIn.base, true);
    for (int i = 0; i < 3; ++i)
    {
        Frame frame(picture, KEM_TIME_NS_PER_S + i * kFrame30);
        EXPECT_TRUE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
    }
    KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
    EXPECT_EQ(Pictures(plugIn.Take()), 0u);
    ops->reset(plugIn.base);
    Frame frame(picture, KEM_TIME_NS_PER_S);
    EXPECT_TRUE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
    KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
    EXPECT_EQ(Pictures(plugIn.Take()), 1u);
    // After a stop frames are refused.
    ops->stop(plugIn.base);
    EXPECT_FALSE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
}

namespace
{
struct ModeFromCallback
{
    KemH264SvcEncoderPlugIn* p;
    int calls = 0;
    bool accepted = false;
    KemPaceInfo seen{};
};

void ApplyModeInside(void* userData, const KemPaceInfo* info)
{
    ModeFromCallback* r = static_cast<ModeFromCallback*>(userData);
    ++r->calls;
    r->seen = *info;
    KemH264EncOperatingMode mode;
    KemH264EncOperatingModeConstruct(&mode, info->mode.complexity, info->mode.rate, info->mode.scalability);
    r->accepted = KemH264SvcEncoderPlugInSetOperatingMode(r->p, &mode);
    // Reading the plug-in from inside is fine too.
    r->accepted = r->accepted && KemH264SvcEncoderPlugInGetOutputFrameRate(r->p) > 0;
}
} // namespace

// VEZO's recommendation reaches the application on the encoder thread, which applies the
// recommended operating mode through the plug-in from inside the callback; frames are coded on.
TEST(KemH264SvcEncoderPlugIn, VezoCallbackAppliesAnOperatingModeFromInside)
{
    PlugIn plugIn;
    ModeFromCallback rec{plugIn.p};
    KemH264SvcEncoderPlugInSetVezoCallback(plugIn.p, &ApplyModeInside);
    KemH264SvcEncoderPlugInSetVezoCallbackData(plugIn.p, &rec);
    KemH264SvcEncoderPlugInEnableVezo(plugIn.p, true);
    KemH264SvcEncoderPlugInSetVezoMaxInput(plugIn.p, 352, 288, 30);
    // The full input's pixel rate, nothing else limited.
    const uint32_t server[8] = {176u << 16 | 144u, 352u << 16 | 288u, 15, 30, 352 * 288 * 30,
                                0xFFFFFFFFu,       0xFFFFFFFFu,       0xFFFFFFFFu};
    plugIn.ops()->setPaceParameters(plugIn.base, server);
    Picture picture(352, 288);
    for (uint32_t i = 0; i < 3; ++i)
    {
        Frame frame(picture, KEM_TIME_NS_PER_S + i * kFrame30);
        plugIn.clock.Advance(kFrame30);
        plugIn.Encode(frame);
    }
    ASSERT_EQ(rec.calls, 1);
    EXPECT_TRUE(rec.accepted);
    EXPECT_EQ(rec.seen.operatingModeChange, 1);
    const KemH264EncCfg cfg = EncoderCfg(plugIn.p);
    EXPECT_EQ(cfg.operatingMode.complexity, rec.seen.mode.complexity);
    EXPECT_EQ(cfg.operatingMode.rate, rec.seen.mode.rate);
    EXPECT_EQ(cfg.operatingMode.scalability, rec.seen.mode.scalability);
    EXPECT_EQ(Pictures(plugIn.Take()), 3u);

    // Graceful degradation's downsample event moves VEZO's lowest point down while the
    // application listens; without its callback the event is ignored.
    EXPECT_EQ(plugIn.p->encoder.gdResolution.hook, &KemH264SvcEncoderPlugInGdEvent);
    EXPECT_EQ(plugIn.p->encoder.gdResolution.userData, plugIn.p);
    const KemGdResolutionEvent down = {1, 352, 288};
    const uint32_t before = plugIn.p->pace.minOpIdx;
    KemH264SvcEncoderPlugInSetVezoCallback(plugIn.p, nullptr);
    KemH264SvcEncoderPlugInGdEvent(plugIn.p, &down);
    EXPECT_EQ(plugIn.p->pace.minOpIdx, before);
    KemH264SvcEncoderPlugInSetVezoCallback(plugIn.p, &ApplyModeInside);
    KemH264SvcEncoderPlugInGdEvent(plugIn.p, &down);
    EXPECT_EQ(plugIn.p->pace.minOpIdx, plugIn.p->pace.currentPoint + 1);

    // A mode out of range is refused at once, inside or outside the callback.
    KemH264EncOperatingMode bad;
    KemH264EncOperatingModeConstruct(&bad, 3, 1, 1);
    EXPECT_FALSE(KemH264SvcEncoderPlugInSetOperatingMode(plugIn.p, &bad));
}

// The capturer's switches land where VEZO and the encoder read them: a compute level other
// than 4 is written, 4 leaves it; a threshold above 2 is ignored; standby drops a share's frames.
TEST(KemH264SvcEncoderPlugIn, CapturerSwitchesReachVezoAndTheEncoder)
{
    PlugIn plugIn("H264-SVC", KemMediaTypeApplication);
    KemH264SvcEncoderPlugIn* p = plugIn.p;
    KemH264SvcEncoderPlugInSetLayerPreset(p, 2);
    EXPECT_EQ(EncoderCfg(p).computeMode, 2u);
    KemH264SvcEncoderPlugInSetLayerPreset(p, 4);
    EXPECT_EQ(EncoderCfg(p).computeMode, 2u);
    KemH264SvcEncoderPlugInSetLayerPreset(p, 0);
    EXPECT_EQ(EncoderCfg(p).computeMode, 0u);

    KemH264SvcEncoderPlugInEnablePace(p);
    EXPECT_EQ(p->pace.enabled, 1);
    KemH264SvcEncoderPlugInDisablePace(p);
    EXPECT_EQ(p->pace.enabled, 0);
    KemH264SvcEncoderPlugInSetSingleResolution(p, true);
    EXPECT_EQ(p->pace.singleResolution, 1);
    KemH264SvcEncoderPlugInSetMaxFrameRatePoints(p, 1);
    EXPECT_EQ(p->pace.numFpsPoints, 1u);
    KemH264SvcEncoderPlugInSetMaxInputParams(p, 640, 360, 30);
    EXPECT_EQ(p->pace.maxWidth, 640u);
    EXPECT_EQ(p->pace.maxHeight, 360u);
    EXPECT_EQ(p->pace.maxFrameRate, 30u);
    KemH264SvcEncoderPlugInSetMinPixelRateThreshold(p, 1);
    EXPECT_EQ(p->pace.requestedThreshLevel, 1u);
    KemH264SvcEncoderPlugInSetMinPixelRateThreshold(p, 3);
    EXPECT_EQ(p->pace.requestedThreshLevel, 1u);
    KemH264SvcEncoderPlugInSetLowRateHd(p, true);
    EXPECT_EQ(p->pace.layerCountOverride, 1);
    int context = 0;
    KemH264SvcEncoderPlugInSetPaceCallback(p, &ApplyModeInside);
    KemH264SvcEncoderPlugInSetPaceContext(p, &context);
    EXPECT_EQ(p->pace.callback, &ApplyModeInside);
    EXPECT_EQ(p->pace.userData, &context);
    KemH264SvcEncoderPlugInSetPaceCallback(p, nullptr);

    Picture picture(176, 144);
    KemH264SvcEncoderPlugInSetStandby(p, 1);
    Frame paused(picture, KEM_TIME_NS_PER_S);
    EXPECT_TRUE(plugIn.ops()->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&paused.frame)));
    KemH264SvcEncoderPlugInWaitUntilIdle(p);
    EXPECT_EQ(Pictures(plugIn.Take()), 0u);
    KemH264SvcEncoderPlugInSetStandby(p, 0);
    EXPECT_TRUE(plugIn.ops()->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&paused.frame)));
    KemH264SvcEncoderPlugInWaitUntilIdle(p);
    EXPECT_EQ(Pictures(plugIn.Take()), 1u);
}

// After every picture the report tells the capturer what was coded: intra first, then not,
// with the layers configured; without a report function nothing is called.
TEST(KemH264SvcEncoderPlugIn, FrameReportAfterEveryPicture)
{
    PlugIn plugIn;
    std::vector<KemH264SvcEncoderFrameReport> reports;
    KemH264SvcEncoderPlugInSetFrameReport(
        plugIn.p,
        [](void* c, const KemH264SvcEncoderFrameReport* r) {
            static_cast<std::vector<KemH264SvcEncoderFrameReport>*>(c)->push_back(*r);
        },
        &reports);
    Picture picture(352, 288);
    for (uint32_t i = 0; i < 3; ++i)
    {
        Frame frame(picture, KEM_TIME_NS_PER_S + i * kFrame30);
        plugIn.clock.Advance(kFrame30);
        plugIn.Encode(frame);
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].intra, 1u);
    EXPECT_EQ(reports[1].intra, 0u);
    for (const KemH264SvcEncoderFrameReport& r : reports)
    {
        EXPECT_EQ(r.dropped, 0u);
        EXPECT_EQ(r.layers, plugIn.p->encoder.numSLyr);
        EXPECT_LE(r.degradation, 4u);
    }
    EXPECT_GE(reports[2].codedPictures, 1u);
    KemH264SvcEncoderPlugInSetFrameReport(plugIn.p, nullptr, nullptr);
    Frame frame(picture, KEM_TIME_NS_PER_S + 3 * kFrame30);
    plugIn.clock.Advance(kFrame30);
    plugIn.Encode(frame);
    EXPECT_EQ(reports.size(), 3u);
}
