// The scalable encoder object: layer sizes and refusals, slice-thread bands, value against
// structural reconfiguration, the parameter sets as ffmpeg and the decoder's readers see them,
// construction under failing allocations, and the slice threads of the "Codec thread" pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264Nal.h"
#include "KemH264EncoderLog.h"
#include "H264/common/tests/KemH264TraceHeaders.h"
#include "Os/KemThread.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// A configuration of the given size, threads and spatial layers (all dyadic, one quality
// layer, temporal mode 4), with the records the encoder is given.
struct EncSetup
{
    KemH264EncCfg cfg;
    KemH264EncSLyrCfg layers[3];
    // These pointers refer to this object's own layers. A plain copy of an EncSetup therefore
    // still points at the layers of the source, and Resize must be called on the copy before its
    // layers are changed.
    const KemH264EncSLyrCfg* list[4] = {};

    EncSetup(uint32_t width, uint32_t height, uint32_t numLayers, uint32_t threads = 1)
    {
        KemH264EncCfgConstructDefault(&cfg);
        cfg.width = width;
        cfg.height = height;
        cfg.maxNumThreads = threads;
        for (auto& l : layers)
            KemH264EncSLyrCfgConstructDefault(&l);
        Resize(numLayers);
    }
    // Fills the list from the front and sets the rest to null, which is how the encoder learns the
    // layer count, as no count is passed to it. With numLayers at most 3 the fourth entry stays
    // null; 4 would point past the layers array.
    void Resize(uint32_t numLayers)
    {
        for (uint32_t i = 0; i < 4; ++i)
            list[i] = i < numLayers ? &layers[i] : nullptr;
    }
};

class KemH264EncoderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemH264EncoderInitialize()); }
    void TearDown() override { KemH264EncoderUninitialize(); }
    // Each test gets a new fixture object and with it a new allocator, so the counts of live
    // blocks and bad frees start afresh.
    KemTestAllocator alloc;
};

std::string TempDir()
{
    // The process id keeps test processes running at the same time out of each other's trace
    // files.
    std::string dir = ::testing::TempDir() + "kem-h264-encoder-" + std::to_string(getpid());
    kemtrace::Run("mkdir -p " + dir);
    return dir;
}

std::vector<uint8_t> Bytes(const KemDataBuffer& b)
{
    // Copies the written length, not the capacity, so unused buffer space never enters a
    // comparison or the stream.
    return std::vector<uint8_t>(b.data, b.data + b.length);
}

// Returns the first element with this name. The default of -1 makes an absent element fail the
// comparisons here, while callers pass 0 for syntax elements that may be left out of the stream
// and then count as 0.
int64_t Element(const kemtrace::Structure& s, const std::string& name, int64_t missing = -1)
{
    for (const auto& e : s.elements)
        if (e.first == name)
            return e.second;
    return missing;
}
} // namespace

TEST_F(KemH264EncoderTest, LayersOfThreeDyadicLayers)
{
    EncSetup s(1280, 720, 3);
    KemH264Encoder enc;
    // Success is reported by returning the address of the caller's object and failure by null, so
    // the comparison checks both at once.
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
    EXPECT_EQ(enc.widthMbs, 80);
    // The height is 48 macroblock rows, not the 45 that 720 / 16 gives. The base layer of 180
    // lines rounds up to 12 rows, and each layer above doubles the one below: 12, 24, 48.
    EXPECT_EQ(enc.heightMbs, 48);
    ASSERT_EQ(enc.numLayers, 3u);
    const uint32_t w[3] = {320, 640, 1280}, h[3] = {180, 360, 720}, wMbs[3] = {20, 40, 80}, hMbs[3] = {12, 24, 48};
    // The base layer is plain Baseline (66), which an ordinary H.264 decoder can read, and the
    // layers above are Scalable Baseline (83).
    const uint8_t profile[3] = {66, 83, 83};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(enc.sLyrCfg[i].layerWidth, w[i]);
        EXPECT_EQ(enc.sLyrCfg[i].layerHeight, h[i]);
        EXPECT_EQ(enc.layers[i]->data.widthMbs, wMbs[i]);
        EXPECT_EQ(enc.layers[i]->data.heightMbs, hMbs[i]);
        EXPECT_EQ(enc.layers[i]->profileIdc, profile[i]);
        EXPECT_EQ(enc.layers[i]->numRefFrames, 4);
        EXPECT_EQ(enc.layers[i]->interLayerRelation, i == 0 ? 0 : 2);
        EXPECT_EQ(KemH264EncoderGetLayerSpatialId(&enc, i), i);
        EXPECT_NE(enc.layers[i]->rc, nullptr);
    }
    // An index beyond the layers gives 0 instead of an error, so the result cannot be told apart
    // from that of the base layer.
    EXPECT_EQ(KemH264EncoderGetLayerSpatialId(&enc, 6), 0u);
    // A new encoder has an IDR pending, so its first picture can be decoded without any earlier
    // one.
    EXPECT_TRUE(enc.picturesReady && enc.layersReady && enc.threadsReady && enc.forceIdr);
    EXPECT_EQ(enc.numThreads, 1u);
    EXPECT_EQ(enc.threadPool, nullptr);
    // This is the last entry of the table: the setter refuses row 6 and column 4. Checking it
    // shows that the default reaches the far corner.
    EXPECT_EQ(enc.packetOverheadBits[5][3], 416u);
    EXPECT_EQ(enc.layerBitrate[2][1], 200u);
    EXPECT_EQ(enc.targetBitrate, 600u);
    // Zero ratios become 100 for the first layer and 200 above.
    EXPECT_EQ(enc.sLyrCfg[0].qLyrCfg[0].rc.bitrateRatio, 100u);
    EXPECT_EQ(enc.sLyrCfg[2].qLyrCfg[0].rc.bitrateRatio, 200u);
    KemH264EncoderDestruct(&enc);
    // Everything the encoder took from the test allocator must be back after destruction. The next
    // check covers frees the allocator does not accept.
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

TEST_F(KemH264EncoderTest, RefusedLayerConfigurationsAndCodecVersion)
{
    EncSetup base(352, 288, 2);
    KemH264Encoder enc;
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &base.cfg, base.list, alloc.get()), &enc);
    struct Case
    {
        const char* what;
        // The changes are lambdas without captures, so they convert to plain function pointers and
        // the table needs no further storage.
        void (*change)(EncSetup&);
        uint32_t status;
        bool keepsLayers; // refused before anything changed
    };
    // The first three cases fail before anything is touched, while the others fail during the
    // rebuild and cost the encoder its layers. For a height of 3, half is 1 and rounding down to
    // even leaves 0 visible lines. The last size has 1000 * 401 = 401000 macroblocks, just over
    // the limit.
    const Case cases[] = {
        {"three quality layers", [](EncSetup& s) { s.layers[0].numQLyr = 3; }, 7, true},
        {"empty list", [](EncSetup& s) { s.Resize(0); }, 6, true},
        {"codec version 4", [](EncSetup& s) { s.cfg.codecVersion = 4; }, 58, true},
        {"two quality layers", [](EncSetup& s) { s.layers[0].numQLyr = 2; }, 13, false},
        {"layer ratio 0", [](EncSetup& s) { s.layers[1].spatialRatio = 0; }, 13, false},
        {"layer ratio 2", [](EncSetup& s) { s.layers[1].spatialRatio = 2; }, 13, false},
        {"temporal modes differ", [](EncSetup& s) { s.layers[1].temporalMode = 2; }, 14, false},
        {"zero width", [](EncSetup& s) { s.cfg.width = 0; }, 13, false},
        // Halved to even, 2 samples leave the base layer none to show.
        {"base layer of no visible width", [](EncSetup& s) { s.cfg.width = 2; }, 13, false},
        {"base layer of no visible height", [](EncSetup& s) { s.cfg.height = 3; }, 13, false},
        {"over 400000 macroblocks", [](EncSetup& s) { s.cfg.width = 16 * 1000; s.cfg.height = 16 * 401; }, 13, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Start each case from a working encoder.
        uint8_t restarted = 9;
        // The previous case may have left the encoder without layers, so the base configuration is
        // applied again. Whether that restarts the encoder depends on the previous case, so the
        // flag is not checked here.
        ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &base.cfg, base.list, &restarted), 0u);
        EncSetup s(352, 288, 2);
        c.change(s);
        // The value 9 is neither result, so reading 0 afterwards proves that the call writes the
        // flag even when it refuses.
        restarted = 9;
        EXPECT_EQ(KemH264EncoderSetEncCfgs(&enc, &s.cfg, s.list, &restarted), c.status);
        EXPECT_EQ(restarted, 0);
        // This separates the two kinds of failure: an early refusal keeps the encoder usable, a
        // failed rebuild clears layersReady.
        EXPECT_EQ(enc.layersReady != 0, c.keepsLayers);
        if (c.keepsLayers)
        {
            // None of the refused values may have been stored, for example the empty list's layer
            // count or codec version 4.
            EXPECT_EQ(enc.numLayers, 2u);
            EXPECT_EQ(enc.numSLyr, 2u);
            EXPECT_EQ(enc.cfg.codecVersion, 2u);
        }
        // The lock is free at once for another thread.
        std::atomic<bool> locked{false};
        // The attempt is made on a second thread because a lock still held by this one would make
        // it fail there. That catches an error return that skips the unlock.
        std::thread other([&] {
            // The thread that takes the lock also releases it, so the next case finds it free.
            locked = KemMutexTryLock(&enc.lock);
            if (locked)
                KemMutexUnlock(&enc.lock);
        });
        other.join();
        EXPECT_TRUE(locked);
    }
    // A failed rebuild leaves no layers until a reconfiguration succeeds.
    uint8_t restarted = 0;
    // The last case ended in a failed rebuild, so the base configuration cannot count as unchanged
    // here and must report a restart.
    ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &base.cfg, base.list, &restarted), 0u);
    EXPECT_EQ(restarted, 1);
    EXPECT_TRUE(enc.layersReady && enc.threadsReady && enc.picturesReady);
    EXPECT_EQ(KemH264EncoderSetEncCfgs(nullptr, &base.cfg, base.list, &restarted), 5u);
    KemH264EncoderDestruct(&enc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);

    // Construction refuses the same layers.
    EncSetup q(352, 288, 1);
    // The object was destructed above, and its storage is used again for constructions that are
    // expected to fail.
    q.layers[0].numQLyr = 2;
    EXPECT_EQ(KemH264EncoderConstruct(&enc, &q.cfg, q.list, alloc.get()), nullptr);
    q.layers[0].numQLyr = 3;
    EXPECT_EQ(KemH264EncoderConstruct(&enc, &q.cfg, q.list, alloc.get()), nullptr);
    q.Resize(0);
    EXPECT_EQ(KemH264EncoderConstruct(&enc, &q.cfg, q.list, alloc.get()), nullptr);
    // No destructor runs after a failed construction, so zero live blocks means that the
    // constructor itself released what it had taken.
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, SliceThreadBands)
{
    struct Case
    {
        uint32_t width, height, layers, threads, expectedThreads;
    };
    // The thread limit comes from the base layer, not from the picture. For 640x360 with three
    // layers the base is 160x90, or 6 rows, so 4 threads fit, with bands of 1, 1, 1 and 3 rows.
    // For 64x48 there are 3 rows, one for each thread.
    const Case cases[] = {
        {352, 288, 1, 8, 8},   // 18 rows: seven bands of two rows, the last of four
        {352, 288, 1, 32, 18}, // no more threads than base rows
        {640, 360, 3, 4, 4},
        {64, 48, 1, 3, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " threads " << c.threads);
        EncSetup s(c.width, c.height, c.layers, c.threads);
        KemH264Encoder enc;
        ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
        ASSERT_EQ(enc.numThreads, c.expectedThreads);
        // A single slice thread runs without a pool, so threadPool is null unless there are at
        // least two.
        EXPECT_EQ(enc.threadPool != nullptr, c.expectedThreads >= 2);
        for (uint32_t i = 0; i < enc.numLayers; ++i)
        {
            const uint32_t width = enc.layers[i]->data.widthMbs, mbs = enc.layers[i]->data.numMbs;
            // The division rounds down, and the last band takes the remainder: 18 rows over 8
            // threads give 2 rows each and 2 + 2 = 4 for the last.
            const uint32_t rowsPer = enc.layers[i]->data.heightMbs / enc.numThreads;
            // Both counters hold the first macroblock not yet covered. Matching each band's start
            // against them shows that there is no gap and no overlap.
            uint32_t next = 0, nextPre = 0;
            for (uint32_t t = 0; t < enc.numThreads; ++t)
            {
                const KemH264EncSliceThread& r = enc.threads[t];
                EXPECT_EQ(r.bandFirstMb[i], next);
                EXPECT_EQ(r.bandFirstMb[i] % width, 0u) << "bands are whole rows";
                if (t + 1 < enc.numThreads)
                {
                    // The last macroblock belongs to the band, hence the + 1. The final band is
                    // left out because it also holds the remainder rows.
                    EXPECT_EQ(r.bandLastMb[i] + 1 - r.bandFirstMb[i], rowsPer * width);
                }
                // The second set of ranges must also be contiguous, but unlike the bands it is not
                // checked for whole rows or equal size.
                EXPECT_EQ(r.preFirstMb[i], nextPre);
                next = r.bandLastMb[i] + 1;
                nextPre = r.preLastMb[i] + 1;
                // This has to stop the test, since the next line reads through the pointer.
                ASSERT_NE(r.slice[i], nullptr);
                EXPECT_EQ(r.slice[i]->inverseTransform4x4, KemH264EncoderKernels.inverseTransform4x4);
                EXPECT_EQ(r.firstBand, t == 0);
                EXPECT_EQ(r.lastBand, t + 1 == enc.numThreads);
            }
            EXPECT_EQ(next, mbs);
            EXPECT_EQ(nextPre, mbs);
        }
        if (c.threads == 8)
        {
            // With 22 macroblocks per row, thread 6 starts at row 12 (264) and thread 7 at row 14
            // (308). Thread 7 then runs to the end of row 17, macroblock 395.
            EXPECT_EQ(enc.threads[6].bandFirstMb[0], 6u * 2 * 22);
            EXPECT_EQ(enc.threads[7].bandFirstMb[0], 14u * 22);
            EXPECT_EQ(enc.threads[7].bandLastMb[0], 18u * 22 - 1);
        }
        KemH264EncoderDestruct(&enc);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, ValueChangeKeepsLayersStructuralChangeRebuilds)
{
    EncSetup s(176, 144, 2, 2);
    KemH264Encoder enc;
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
    // The address is kept to tell a layer updated in place from one that was built again.
    KemH264EncLayer* before = enc.layers[1];
    // Cleared by hand, since no picture is coded here. With the flag still set from construction,
    // the checks below could not show whether a call raises it.
    enc.forceIdr = 0; // as after the first coded picture

    // Only a narrower QP range: the layers stay, with the warning.
    EncSetup v = s;
    // Points the copied list at v's own layers. Without this the changes below would go to v while
    // the encoder was still given the layers of s.
    v.Resize(2);
    // The range from 30 to 40 is a valid one, so the call succeeds, but it spans only 10 and so
    // falls below the 15 that the warning asks for.
    ASSERT_EQ(KemH264EncRcCfgSetQp(&v.layers[1].qLyrCfg[0].rc, 40, 30, 40), 0u);
    v.layers[1].tLyrCfg[3].intraSkipMode = 4;
    KemH264EncoderLog log;
    uint8_t restarted = 9;
    ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &v.cfg, v.list, &restarted), 0u);
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(enc.forceIdr, 0);
    // The same address and no restart mean that the new values were written into the existing
    // configuration.
    EXPECT_EQ(enc.layers[1], before);
    EXPECT_EQ(enc.sLyrCfg[1].qLyrCfg[0].rc.minQp, 30u);
    EXPECT_EQ(enc.sLyrCfg[1].tLyrCfg[3].intraSkipMode, 4u);
    EXPECT_TRUE(log.Has("sLyr = 1 QLyr = 0, maxQP - minQP = 10 < 15; Graceful Degradation might not work properly."));

    // The runtime QP setter warns the same way, and refuses what the triple rule refuses.
    log.messages.clear();
    EXPECT_EQ(KemH264EncoderSetQp(&enc, 0, 0, 20, 30), 0u);
    EXPECT_TRUE(log.Has("maxQP - minQP = 10 < 15; Graceful Degradation might not work properly."));
    // H.264 QP values for 8-bit video end at 51, so a maximum of 52 is refused as a value (1). The
    // next two calls fail on the spatial index (6) and the quality index (7) instead.
    EXPECT_EQ(KemH264EncoderSetQp(&enc, 0, 0, 20, 52), 1u);
    EXPECT_EQ(KemH264EncoderSetQp(&enc, 3, 0, 20, 40), 6u);
    EXPECT_EQ(KemH264EncoderSetQp(&enc, 0, 1, 20, 40), 7u);

    struct Case
    {
        const char* what;
        void (*change)(EncSetup&);
    };
    // Each entry changes a single property, so a failure names the one that did not lead to a
    // rebuild.
    const Case structural[] = {
        {"window sharing", [](EncSetup& x) { x.cfg.windowSharingMode = 1; }},
        {"size", [](EncSetup& x) { x.cfg.width = 160; }},
        {"constrained intra", [](EncSetup& x) { x.cfg.constrainedIntraPredMode = 1; }},
        {"entropy mode", [](EncSetup& x) { x.layers[1].qLyrCfg[0].entropyCodingMode = 1; }},
        {"sample aspect ratio", [](EncSetup& x) { x.cfg.sarWidth = 4; x.cfg.sarHeight = 3; }},
        {"layer count", [](EncSetup& x) { x.Resize(1); }},
    };
    for (const Case& c : structural)
    {
        SCOPED_TRACE(c.what);
        // Going back to s undoes the previous case, so x differs from the running configuration
        // only by its own change.
        ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &s.cfg, s.list, &restarted), 0u);
        // Returning to s may itself have rebuilt the layers and raised the flag, so it is cleared
        // before the change under test.
        enc.forceIdr = 0;
        EncSetup x = s;
        x.Resize(2);
        c.change(x);
        restarted = 0;
        ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &x.cfg, x.list, &restarted), 0u);
        EXPECT_EQ(restarted, 1);
        EXPECT_EQ(enc.forceIdr, 1);
        EXPECT_TRUE(enc.layersReady && enc.threadsReady && enc.picturesReady);
        // A value change right after must not lose the pending IDR.
        ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &x.cfg, x.list, &restarted), 0u);
        // The same configuration again is no structural change, so nothing is rebuilt. The IDR
        // that the previous rebuild asked for is still owed, because no picture has been coded in
        // between.
        EXPECT_EQ(restarted, 0);
        EXPECT_EQ(enc.forceIdr, 1);
    }
    KemH264EncoderDestruct(&enc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, OperatingModeAndCpuProfileOfARunningEncoder)
{
    EncSetup s(176, 144, 1);
    KemH264Encoder enc;
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
    KemH264EncoderLog log;
    KemH264EncOperatingMode mode{1, 1, 1};
    // The encoder was built with one layer, and this mode makes it two. The switch goes through
    // without a new configuration from the caller and announces its intra frame in the log.
    ASSERT_TRUE(KemH264EncoderSetOperatingMode(&enc, &mode));
    EXPECT_EQ(enc.numSLyr, 2u);
    EXPECT_TRUE(log.Has("Intra frame generated due to new operating mode. OP = 1 1 1"));
    EXPECT_EQ(enc.cfg.constrainedIntraPredMode, 1u);
    // Constrained intra mode 1 gives a layer two PPSs, the same number the parameter set test
    // expects for that mode.
    EXPECT_EQ(enc.layers[0]->numPps, 2u);
    KemH264EncOperatingMode bad{3, 1, 1};
    EXPECT_FALSE(KemH264EncoderSetOperatingMode(&enc, &bad));
    // The refused mode must leave the two layers of the accepted one in place.
    EXPECT_EQ(enc.numSLyr, 2u);

    KemH264EncoderSetCpuProfile(&enc, 0, 2, nullptr);
    EXPECT_EQ(enc.cfg.computeMode, 2u);
    EXPECT_EQ(enc.sLyrCfg[1].qLyrCfg[0].entropyCodingMode, 1u) << "the entropy change reaches the layers";
    EXPECT_EQ(enc.layers[1]->entropyCodingMode, 1u);
    // Profile 4 is not accepted, and as the call returns nothing, the unchanged compute mode is
    // the only sign of it.
    KemH264EncoderSetCpuProfile(&enc, 0, 4, nullptr);
    EXPECT_EQ(enc.cfg.computeMode, 2u);

    // The dynamic adaptation runs only while enabled.
    KemH264EncoderSetComputeMode_(&enc, 20000000);
    EXPECT_EQ(enc.cfg.dynamicComputeCounter, 4u);
    KemH264EncoderSetDynamicComputeEnable(&enc, 1);
    // Four calls, as many as the counter's starting value, move the level from 0 to 1. The new
    // level then shows in the intra skip mode of temporal layer 2.
    for (int i = 0; i < 4; ++i)
        KemH264EncoderSetComputeMode_(&enc, 20000000);
    EXPECT_EQ(enc.cfg.dynamicComputeLevel, 1u);
    EXPECT_EQ(enc.sLyrCfg[0].tLyrCfg[2].intraSkipMode, 2u);
    KemH264EncoderDestruct(&enc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, RuntimeSettersAndGetters)
{
    EncSetup s(352, 288, 2, 2);
    KemH264Encoder enc;
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
    EXPECT_EQ(KemH264EncoderSetTargetBitrate(&enc, 0), 1u);
    EXPECT_EQ(KemH264EncoderSetFrameRate(&enc, 0), 1u);
    // A rate of 123 returns success and yet the encoder reads 30 afterwards, while 122 is stored.
    // The status alone does not tell whether the value was taken.
    EXPECT_EQ(KemH264EncoderSetFrameRate(&enc, 123), 0u);
    EXPECT_EQ(enc.frameRate, 30u);
    EXPECT_EQ(KemH264EncoderSetFrameRate(&enc, 122), 0u);
    EXPECT_EQ(enc.frameRate, 122u);
    // The status says which argument was refused: 6 for the spatial layer, 7 for the quality
    // layer, 8 for the temporal layer and 1 for the value itself.
    EXPECT_EQ(KemH264EncoderSetLayerBitrate(&enc, 3, 0, 100), 6u);
    EXPECT_EQ(KemH264EncoderSetLayerBitrate(&enc, 0, 2, 100), 7u);
    EXPECT_EQ(KemH264EncoderSetLayerBitrate(&enc, 0, 0, 0), 1u);
    EXPECT_EQ(KemH264EncoderSetPacketOverhead(&enc, 6, 0, 1), 6u);
    EXPECT_EQ(KemH264EncoderSetPacketOverhead(&enc, 0, 4, 1), 8u);
    EXPECT_EQ(KemH264EncoderSetTlBitShare3(&enc, 6, 10), 9u);
    // The pair 81 and 80 pins the upper limit of the share, which still includes 80.
    EXPECT_EQ(KemH264EncoderSetTlBitShare3(&enc, 0, 81), 1u);
    EXPECT_EQ(KemH264EncoderSetTlBitShare3(&enc, 0, 80), 0u);
    EXPECT_EQ(KemH264EncoderSetTLyrField(&enc, 3, 0, KemH264EncTLyrMe4x4, 1), 6u);
    EXPECT_EQ(KemH264EncoderSetTLyrField(&enc, 0, 4, KemH264EncTLyrMe4x4, 1), 8u);
    EXPECT_EQ(KemH264EncoderSetTLyrField(&enc, 1, 2, KemH264EncTLyrSearchRange, 24), 0u);
    // One search range value sets both axes, so the vertical one is checked to show that it
    // follows.
    EXPECT_EQ(enc.sLyrCfg[1].tLyrCfg[2].me.searchRangeY, 24u);

    KemH264EncoderLog log;
    EXPECT_EQ(KemH264EncoderSetGdLowestTemporalLevel(&enc, 4), 1u);
    EXPECT_TRUE(log.Has("KemH264EncoderSetGdLowestTemporalLevel : temporal level not valid l = 4"));
    // A null encoder is answered with a status, so this setter may be called without one.
    EXPECT_EQ(KemH264EncoderSetGdLowestTemporalLevel(nullptr, 1), 1u);
    EXPECT_EQ(KemH264EncoderSetGdHighestSpatialLevel_(&enc, 2, 0), 1u) << "layer beyond numLayers";
    // The layer exists here, but level 3 does not: the level is checked apart from the layer
    // index.
    EXPECT_EQ(KemH264EncoderSetGdHighestSpatialLevel_(&enc, 1, 3), 1u);
    // This value of 2, and the highest level of 1 set below, differ from the defaults on purpose
    // of the later rebuild checks, which expect 1 and 0 again.
    EXPECT_EQ(KemH264EncoderSetGdLowestSpatialLevel_(&enc, 1, 2), 0u);
    EXPECT_EQ(enc.gd->lowestSpatialLevel[1], 2);
    EXPECT_EQ(KemH264EncoderSetGdForceSpatial(&enc, 1), 0u);
    EXPECT_EQ(enc.gd->highestSpatialLevel[1], 1);
    KemH264EncoderSetGdThresholdA(&enc, 4, 1); // ignored
    // Row 3 is the last one that is stored. The setter returns nothing, so row 4 above is dropped
    // without a sign.
    KemH264EncoderSetGdThresholdA(&enc, 3, 41);
    EXPECT_EQ(enc.cfg.gdQpThresholdA[3], 41u);

    // A rebuild hands the threshold rows to graceful degradation, which clamps them, and resets
    // the spatial bounds: with two layers the top one may be dropped.
    EncSetup r = s;
    r.Resize(2);
    // Window sharing is a structural property, so changing it forces the rebuild that passes the
    // threshold rows on.
    r.cfg.windowSharingMode = 1;
    r.cfg.gdQpThresholdA[0] = 0;
    r.cfg.gdQpThresholdB[1] = 60;
    r.cfg.gdQpThresholdC[2] = 50;
    r.cfg.gdLowestTemporalLevel = 1;
    uint8_t restarted = 0;
    ASSERT_EQ(KemH264EncoderSetEncCfgs(&enc, &r.cfg, r.list, &restarted), 0u);
    ASSERT_EQ(restarted, 1);
    // Row A feeds the first decrease threshold, B the second and C the increase threshold. The
    // out-of-range inputs are moved to the nearest limit: 0 becomes 1, 60 becomes 50 and 50
    // becomes 49.
    EXPECT_EQ(enc.gd->decreaseThreshold1[0], 1u);
    EXPECT_EQ(enc.gd->decreaseThreshold2[1], 50u);
    EXPECT_EQ(enc.gd->increaseThreshold[2], 49u);
    EXPECT_EQ(enc.gd->lowestTemporalLevel, 1);
    EXPECT_EQ(enc.gd->lowestSpatialLevel[0], 0);
    EXPECT_EQ(enc.gd->lowestSpatialLevel[1], 1);
    EXPECT_EQ(enc.gd->highestSpatialLevel[1], 0);
    EXPECT_EQ(enc.threadPool->priority, KemThreadGetMinPriority()) << "sharing runs the slice threads low";

    // Intra refresh: off after construction, on with the cycle of period 50.
    EXPECT_EQ(KemH264EncoderGetIntraRefreshCycle(&enc), 0u);
    EXPECT_FALSE(KemH264EncoderIsIntraRefreshActive(&enc));
    KemH264EncoderSetIntraRefresh(&enc, 1);
    // The cycle is counted on the base layer: 352x288 halved is 176x144, which is 11 by 9 or 99
    // macroblocks.
    EXPECT_EQ(KemH264EncoderGetIntraRefreshCycle(&enc), KemH264IntraRefreshStep(11 * 9, 50));
    EXPECT_TRUE(KemH264EncoderIsIntraRefreshActive(&enc));
    KemH264EncoderSetIntraRefresh(&enc, 0);
    EXPECT_FALSE(KemH264EncoderIsIntraRefreshActive(&enc));

    EXPECT_EQ(KemH264EncoderGetCodecVersion(&enc), 2u);
    EXPECT_EQ(KemH264EncoderGetMaxSpatialLayers(), 3u);
    EXPECT_EQ(KemH264EncoderGetBaseTemporalMode(&enc), 4u);
    // There are two slice threads, so index 2 is one past the end and is answered with 0.
    EXPECT_EQ(KemH264EncoderGetThreadLayer(&enc, 2), 0u);
    EXPECT_EQ(KemH264EncoderGetLayerQp(&enc, 1), 40);
    EXPECT_LT(KemH264EncoderGetLayerIdrPicId(&enc, 0), 8192);
    KemH264EncoderDestruct(&enc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, ParameterSetsAsFfmpegReadsThem)
{
    const std::string dir = TempDir();
    struct Case
    {
        const char* name;
        uint32_t width, height, layers;
        uint32_t entropy, highProfile, constrainedIntra;
        uint16_t sarW, sarH;
        uint8_t profile, level;
        uint32_t wMbs, hMbs, cropRight, cropBottom;
    };
    // The crop columns count units of two luma samples, as 4:2:0 video requires. For 344x200 in
    // two layers the base is 172x100 inside 11 by 7 macroblocks, or 176x112, so 4 / 2 = 2 units
    // are cut at the right and 12 / 2 = 6 at the bottom.
    const Case cases[] = {
        {"cavlc-one", 352, 288, 1, 0, 0, 0, 1, 1, 66, 13, 22, 18, 0, 0},
        {"cabac-one", 352, 288, 1, 1, 0, 2, 1, 1, 77, 22, 22, 18, 0, 0},
        {"high-sar", 352, 288, 1, 1, 1, 1, 4, 3, 100, 22, 22, 18, 0, 0},
        {"two-layers", 344, 200, 2, 0, 0, 1, 1, 1, 66, 12, 11, 7, 2, 6},
        {"three-layers", 640, 360, 3, 0, 0, 0, 16, 11, 66, 12, 10, 6, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EncSetup s(c.width, c.height, c.layers);
        // The stream is handed on as a plain byte stream, where start codes are what separates one
        // NAL unit from the next.
        s.cfg.annexBStartCodes = 1;
        s.cfg.constrainedIntraPredMode = c.constrainedIntra;
        s.cfg.sarWidth = c.sarW;
        s.cfg.sarHeight = c.sarH;
        s.layers[0].qLyrCfg[0].entropyCodingMode = c.entropy;
        s.layers[0].highProfile = c.highProfile;
        KemH264Encoder enc;
        ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);

        KemDataBuffer sps, pps[6];
        KemDataBuffer* ppsList[6];
        // The output buffers use the default allocator, so the leak check at the end counts only
        // what the encoder itself took.
        KemDataBufferConstruct(&sps, 64, KemAllocatorGetDefault());
        for (int i = 0; i < 6; ++i)
        {
            KemDataBufferConstruct(&pps[i], 64, KemAllocatorGetDefault());
            ppsList[i] = &pps[i];
        }
        ASSERT_EQ(KemH264EncoderWriteSps(&enc, 0, &sps), 0u);
        uint32_t count = 0;
        ASSERT_EQ(KemH264EncoderWritePpss(&enc, 0, ppsList, 6, &count), 0u);
        // Only mode 1 needs two PPSs, one with and one without constrained intra prediction; the
        // other modes use one setting throughout.
        const uint32_t expectedPps = c.constrainedIntra == 1 ? 2 : 1;
        ASSERT_EQ(count, expectedPps);
        uint32_t refusedCount = 9;
        // One buffer too few is refused as a whole, and the count drops from 9 to 0 so that a
        // caller cannot take old buffers for new output.
        EXPECT_EQ(KemH264EncoderWritePpss(&enc, 0, ppsList, expectedPps - 1, &refusedCount), 12u);
        EXPECT_EQ(refusedCount, 0u);
        EXPECT_EQ(KemH264EncoderWriteSps(&enc, c.layers, &sps), 9u);
        KemDataBuffer tiny;
        // Four bytes are used up by the start code alone, so neither an SPS nor a prefix NAL unit
        // fits.
        KemDataBufferConstruct(&tiny, 4, KemAllocatorGetDefault());
        EXPECT_EQ(KemH264EncoderWriteSps(&enc, 0, &tiny), 11u);
        EXPECT_EQ(KemH264EncoderWritePrefixNal(&enc, &tiny), 11u);
        KemDataBuffer prefix;
        KemDataBufferConstruct(&prefix, 64, KemAllocatorGetDefault());
        EXPECT_EQ(KemH264EncoderWritePrefixNal(&enc, &prefix), 0u);
        // The NAL header follows the four start code bytes, and its low five bits hold the type,
        // 14 for a prefix NAL unit. The length test keeps a short result from being read past its
        // end.
        EXPECT_EQ(prefix.length >= 5 ? prefix.data[4] & 0x1F : 0, 14);
        KemDataBufferDestruct(&prefix);
        KemDataBufferDestruct(&tiny);

        // The order of SPS, PPSs and slice matters twice: a slice can only be parsed after its
        // parameter sets, and the checks below find the SPS at trace[0] and the PPSs from
        // trace[1].
        std::vector<uint8_t> stream = Bytes(sps);
        ASSERT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        for (uint32_t i = 0; i < count; ++i)
        {
            auto b = Bytes(pps[i]);
            stream.insert(stream.end(), b.begin(), b.end());
        }
        // An IDR slice header of the base layer so that ffmpeg takes the file as a stream.
        {
            // Works on a copy, so turning the header into an IDR one does not change the encoder's
            // own state.
            KemH264LayerHeaderState header = enc.layers[0]->data.header;
            header.nal.nal_ref_idc = 3;
            header.nal.nal_unit_type = 5;
            KemH264SliceHeader h;
            KemH264SliceHeaderInitDefaults(&header, 0, &h);
            h.slice_type = 7;
            std::vector<uint8_t> bytes(256);
            KemH264Bitstream bs;
            KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
            KemH264WriteSliceHeaderAvc(&bs, &header, &h, 30, true);
            if (c.entropy)
                while (bs.bitPosition & 7)
                    KemH264BitstreamPutBits(&bs, 1, 1);
            for (int i = 0; i < 3; ++i)
                KemH264BitstreamPutBits(&bs, 0xA5, 8);
            KemH264WriteSliceDataTrailing(&bs, c.entropy != 0);
            // Runs after the last bit is written, because it inserts bytes and so moves everything
            // behind them. The length is taken only afterwards and rounded up to whole bytes.
            KemH264BitstreamInsertEmulationPrevention(&bs);
            stream.insert(stream.end(), bytes.begin(), bytes.begin() + (bs.bitPosition + 7) / 8);
        }
        std::vector<kemtrace::Structure> trace;
        std::string error;
        ASSERT_TRUE(kemtrace::Trace(dir, c.name, stream, &trace, &error)) << error;
        // The trace must hold the SPS, each PPS and the slice, so the indexing below stays in
        // range.
        ASSERT_GE(trace.size(), 2u + count);
        const kemtrace::Structure& t = trace[0];
        EXPECT_EQ(Element(t, "profile_idc"), c.profile);
        EXPECT_EQ(Element(t, "level_idc"), c.level);
        EXPECT_EQ(Element(t, "pic_width_in_mbs_minus1"), (int64_t)c.wMbs - 1);
        EXPECT_EQ(Element(t, "pic_height_in_map_units_minus1"), (int64_t)c.hMbs - 1);
        EXPECT_EQ(Element(t, "max_num_ref_frames"), 4);
        // The crop offsets are only in the stream when cropping is used, so a missing one counts
        // as 0.
        EXPECT_EQ(Element(t, "frame_crop_right_offset", 0), c.cropRight);
        EXPECT_EQ(Element(t, "frame_crop_bottom_offset", 0), c.cropBottom);
        if (c.sarW != c.sarH)
        {
            // Index 255 announces an explicit width and height. Even 16:11, which has an index of
            // its own in the standard, is expected in this form. A square ratio needs no VUI at
            // all.
            EXPECT_EQ(Element(t, "aspect_ratio_idc"), 255);
            EXPECT_EQ(Element(t, "sar_width"), c.sarW);
            EXPECT_EQ(Element(t, "sar_height"), c.sarH);
        }
        else
            EXPECT_EQ(Element(t, "vui_parameters_present_flag"), 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(i);
            const kemtrace::Structure& p = trace[1 + i];
            EXPECT_EQ(Element(p, "pic_parameter_set_id"), (int64_t)i);
            EXPECT_EQ(Element(p, "entropy_coding_mode_flag"), c.entropy);
            // The PPS holds the initial QP relative to 26, so the default of 40 is written as 14.
            EXPECT_EQ(Element(p, "pic_init_qp_minus26"), 40 - 26);
            EXPECT_EQ(Element(p, "deblocking_filter_control_present_flag"), 1);
            // Mode 0: constrained everywhere; mode 1: the odd PPS of a lower layer; mode 2: never.
            const bool top = c.layers == 1;
            // In mode 1 the single-layer case expects 0 in both PPSs, while the two-layer case
            // expects 1 in the second, because its base layer has a layer above it.
            const int64_t constrained = c.constrainedIntra == 0 ? 1 : c.constrainedIntra == 1 ? (i == 1 && !top) : 0;
            EXPECT_EQ(Element(p, "constrained_intra_pred_flag"), constrained);
        }

        // The enhancement layers' subset SPSs and PPSs through the decoder's readers.
        for (uint32_t l = 1; l < c.layers; ++l)
        {
            SCOPED_TRACE(l);
            ASSERT_EQ(KemH264EncoderWriteSps(&enc, l, &sps), 0u);
            std::vector<uint8_t> raw(1024);
            KemH264Bitstream in, rbsp;
            KemH264BitstreamInit(&in, sps.data, sps.length);
            KemH264BitstreamInit(&rbsp, raw.data(), (uint32_t)raw.size());
            uint8_t refIdc = 0, type = 0;
            bool next = false;
            // Strips the start code and the emulation prevention bytes into rbsp, which is what
            // the parameter set parsers work on. Type 15 is a subset SPS, the form used for the
            // layers above the base.
            ASSERT_EQ(KemH264ReadNalUnit(&in, &rbsp, &refIdc, &type, &next, true), 0u);
            EXPECT_EQ(type, 15);
            std::vector<KemH264Sps> table(KemH264SpsTableSize);
            for (auto& e : table)
                KemH264SpsConstruct(&e, KemAllocatorGetDefault());
            // The parser files the SPS under its own id and reports the entry. Starting from 99
            // shows that the value was written, and it must equal the layer index.
            uint32_t entry = 99;
            EXPECT_GT(KemGetSpsRbspToTheList(&rbsp, table.data(), &entry, true), 0);
            ASSERT_EQ(entry, l);
            const KemH264Sps& got = table[entry];
            const KemH264Sps& want = enc.layers[l]->sps;
            EXPECT_EQ(got.profile_idc, 83);
            EXPECT_EQ(got.level_idc, want.level_idc);
            EXPECT_EQ(got.pic_width_in_mbs_minus1, want.pic_width_in_mbs_minus1);
            EXPECT_EQ(got.pic_height_in_map_units_minus1, want.pic_height_in_map_units_minus1);
            EXPECT_EQ(got.frame_crop_right_offset, want.frame_crop_right_offset);
            EXPECT_EQ(got.frame_crop_bottom_offset, want.frame_crop_bottom_offset);
            EXPECT_EQ(got.max_num_ref_frames, 4);
            // Each layer has twice the macroblocks of the one below: the plain dyadic relation.
            EXPECT_EQ(got.extended_spatial_scalability_idc, 0);
            EXPECT_EQ(enc.layers[l]->data.widthMbs, 2 * enc.layers[l - 1]->data.widthMbs);
            EXPECT_EQ(enc.layers[l]->data.heightMbs, 2 * enc.layers[l - 1]->data.heightMbs);
            EXPECT_EQ(got.vui.aspect_ratio_idc, c.sarW != c.sarH ? 255 : 0);
            EXPECT_EQ(got.vui.sar_width, c.sarW != c.sarH ? c.sarW : 0);
            for (auto& e : table)
                KemH264SpsDestruct(&e);

            // Overwrites the buffers and the count of the base layer, whose contents have already
            // been copied into the stream.
            ASSERT_EQ(KemH264EncoderWritePpss(&enc, l, ppsList, 6, &count), 0u);
            for (uint32_t i = 0; i < count; ++i)
            {
                KemH264BitstreamInit(&in, pps[i].data, pps[i].length);
                KemH264BitstreamInit(&rbsp, raw.data(), (uint32_t)raw.size());
                ASSERT_EQ(KemH264ReadNalUnit(&in, &rbsp, &refIdc, &type, &next, true), 0u);
                EXPECT_EQ(type, 8);
                std::vector<KemH264DecPps> ppsTable(KemH264PpsTableSize);
                uint32_t ppsEntry = 0;
                EXPECT_GT(KemGetPpsRbsp(&rbsp, ppsTable.data(), &ppsEntry), 0u);
                const KemH264Pps& wantPps = enc.layers[l]->pps[i];
                ASSERT_EQ(ppsEntry, wantPps.pic_parameter_set_id);
                // Each PPS must name its own layer's SPS, otherwise a decoder would read the
                // slices with the size of another layer.
                EXPECT_EQ(ppsTable[ppsEntry].seq_parameter_set_id, l);
                EXPECT_EQ(ppsTable[ppsEntry].constrained_intra_pred_flag, wantPps.constrained_intra_pred_flag);
                EXPECT_EQ(ppsTable[ppsEntry].pic_init_qp_minus26, 14);
            }
        }
        KemDataBufferDestruct(&sps);
        for (auto& b : pps)
            KemDataBufferDestruct(&b);
        KemH264EncoderDestruct(&enc);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemH264EncoderTest, ConstructionUnderEveryFailingAllocation)
{
    // Two layers with HME and two slice threads walk every allocation of the build; one
    // reference picture keeps each attempt short.
    EncSetup s(64, 64, 2, 2);
    // This applies to both layers, because layers with different temporal modes are refused.
    for (auto& l : s.layers)
        l.temporalMode = 1;
    bool built = false;
    // Fails the first allocation, then the second and so on. Once n is larger than the number the
    // build needs, construction succeeds and the loop ends. The bound of 5000 only stops a build
    // that never does.
    for (uint64_t n = 1; n < 5000 && !built; ++n)
    {
        // A new allocator for every attempt restarts the count, so n refers to the same point of
        // the build each time.
        KemTestAllocator a;
        a.FailAt(n);
        KemH264Encoder enc;
        KemH264Encoder* e = KemH264EncoderConstruct(&enc, &s.cfg, s.list, a.get());
        if (e)
        {
            built = true;
            // A rebuild under a failing allocation leaves no layers and a later one recovers.
            KemH264EncCfg bigger = s.cfg;
            // The width is structural, so this forces a rebuild with allocations of its own.
            bigger.width = 96;
            a.FailAt(5);
            uint8_t restarted = 0;
            // Status 3 reports the failed allocation. The same call then succeeds, which shows
            // that the failed attempt left a state from which the encoder can be built again.
            EXPECT_EQ(KemH264EncoderSetEncCfgs(e, &bigger, s.list, &restarted), 3u);
            EXPECT_FALSE(e->layersReady);
            EXPECT_EQ(KemH264EncoderSetEncCfgs(e, &bigger, s.list, &restarted), 0u);
            EXPECT_EQ(restarted, 1);
            KemH264EncoderDestruct(e);
        }
        // A failed construction is not followed by a destructor call, so here the constructor's
        // own clean-up is what is measured.
        EXPECT_EQ(a.LiveBlocks(), 0u) << "failing allocation " << n;
        EXPECT_EQ(a.BadFrees(), 0u) << "failing allocation " << n;
        // Stops at the first bad allocation number, so the report names it instead of repeating
        // the failure for every later one.
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_TRUE(built);
}

namespace
{
struct BandMarks
{
    // The slice threads write these counters at the same time, so they are atomic. Atomics cannot
    // be moved, so the vector gets its full size on construction and must not grow.
    std::vector<std::atomic<uint32_t>> marks;
    std::atomic<uint32_t> jobs{0};
    explicit BandMarks(uint32_t n) : marks(n) {}
};

// Runs once for each slice thread and counts every macroblock of its band in the top layer. The
// test reads the counts afterwards: 0 would be a gap and 2 an overlap.
void MarkBand(KemH264Encoder* e, KemH264EncSliceThread* t, void* argument)
{
    BandMarks* m = static_cast<BandMarks*>(argument);
    const uint32_t top = e->numLayers - 1;
    // The band's last macroblock is included, hence the <= in the loop.
    for (uint32_t mb = t->bandFirstMb[top]; mb <= t->bandLastMb[top]; ++mb)
        m->marks[mb].fetch_add(1);
    t->endOfBand = 1;
    m->jobs.fetch_add(1);
}
} // namespace

class KemH264EncoderThreads : public KemH264EncoderTest
{
};

TEST_F(KemH264EncoderThreads, RunEveryBandOnceAndRebuildUnderTheLock)
{
    // The base layer is 176x144 with 9 rows, so four threads are within the limit.
    EncSetup s(352, 288, 2, 4);
    KemH264Encoder enc;
    ASSERT_EQ(KemH264EncoderConstruct(&enc, &s.cfg, s.list, alloc.get()), &enc);
    ASSERT_EQ(enc.numThreads, 4u);
    ASSERT_NE(enc.threadPool, nullptr);
    for (int round = 0; round < 20; ++round)
    {
        BandMarks m(enc.layers[1]->data.numMbs);
        // The caller holds the encoder's lock for the whole run, which keeps a reconfiguration
        // from replacing the threads and layers meanwhile.
        KemMutexLock(&enc.lock);
        KemH264EncoderRunSliceJobs(&enc, MarkBand, &m);
        KemMutexUnlock(&enc.lock);
        // Reading 4 right after the call shows that it returns only when every job is done. That
        // is also why the marks can live on this function's stack.
        EXPECT_EQ(m.jobs.load(), 4u);
        for (auto& x : m.marks)
            ASSERT_EQ(x.load(), 1u);
        for (uint32_t t = 0; t < 4; ++t)
            EXPECT_EQ(KemH264EncoderGetThreadEndOfBand(&enc, t), 1);
    }
    // A reconfiguration from another thread waits for the lock, then rebuilds the pool.
    std::thread other([&] {
        EncSetup x(352, 288, 2, 3);
        uint8_t restarted = 0;
        // The call takes the lock itself, so this thread must not hold it already.
        EXPECT_EQ(KemH264EncoderSetEncCfgs(&enc, &x.cfg, x.list, &restarted), 0u);
        EXPECT_EQ(restarted, 1);
    });
    {
        // The layers are read under the lock: the other thread may be rebuilding them.
        KemMutexLock(&enc.lock);
        // The other thread may have rebuilt the encoder already or may still be waiting. Both
        // orders pass, since the picture size stays the same and either three or four bands cover
        // the top layer.
        BandMarks m(enc.layers[1]->data.numMbs);
        KemH264EncoderRunSliceJobs(&enc, MarkBand, &m);
        for (auto& x : m.marks)
            EXPECT_EQ(x.load(), 1u);
        KemMutexUnlock(&enc.lock);
    }
    // After the join nobody else uses the encoder, so the thread count can be read without the
    // lock and the encoder destructed at the end.
    other.join();
    EXPECT_EQ(enc.numThreads, 3u);
    BandMarks after(enc.layers[1]->data.numMbs);
    KemMutexLock(&enc.lock);
    KemH264EncoderRunSliceJobs(&enc, MarkBand, &after);
    KemMutexUnlock(&enc.lock);
    // Three jobs show that the new pool runs and that no thread of the old one still takes part.
    EXPECT_EQ(after.jobs.load(), 3u);
    KemH264EncoderDestruct(&enc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}
