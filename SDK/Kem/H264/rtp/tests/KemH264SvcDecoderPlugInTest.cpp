// The plug-in's start-up with its two log categories, its constant operations and the
// codec-version entries over an embedded decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/rtp/KemH264Rtp.h"
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "Os/KemLog.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
TEST(KemH264SvcDecoderPlugIn, StartUpRegistersThePayloadAndTrackerCategories)
{
    ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize());
    ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize()); // counted: the second start adds a count
    struct Category
    {
        int index;
        const char* name;
        const char* description;
    };
    const Category categories[] = {
        {KemH264PayloadGetLogCategory(), "KemH264Payload", "H.264 Payload Formatting"},
        {KemH264SvcPacketTrackerGetLogCategory(), "KemH264SvcPacketTracker",
         "State of received and non-received packets in an H.264 SVC RTP stream"},
    };
    for (const Category& c : categories)
    {
        ASSERT_GE(c.index, 0) << c.name;
        EXPECT_EQ(KemLogGetCategoryByName(c.name), c.index);
        EXPECT_STREQ(KemLogGetCategoryName(c.index), c.name);
        EXPECT_STREQ(KemLogGetCategoryDescription(c.index), c.description);
    }
    KemH264SvcDecoderPlugInUninitialize();
    KemH264SvcDecoderPlugInUninitialize();
    // Started again, the categories keep their indices.
    ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize());
    EXPECT_EQ(KemH264SvcPacketTrackerGetLogCategory(), categories[1].index);
    KemH264SvcDecoderPlugInUninitialize();
}

TEST(KemH264SvcDecoderPlugIn, ConstantOperations)
{
    EXPECT_EQ(KemH264SvcDecoderPlugInGetConstant(), 3u);
    EXPECT_EQ(KemH264SvcDecoderPlugInGetMaxCodecVersion(), 3u);
    KemH264SvcDecoderPlugInReserved();
    struct WindowCase
    {
        const char* encodingName;
        uint32_t window;
    };
    const WindowCase windows[] = {{"H264", 0}, {"h264", 0}, {"H264-SVC", 1024}, {"h264-svc", 1024}};
    for (const WindowCase& w : windows)
        EXPECT_EQ(KemH264SvcDecoderPlugInGetPacketWindow(w.encodingName), w.window) << w.encodingName;
    const uint32_t capabilities[] = {66, 1, 1, 1, 0, 83, 1, 0, 0, 0, 50, 0};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(KemH264DecoderCapability(i), capabilities[i]) << i;
}

// The codec-version entries reach the decoder itself: what one sets, the decoder holds (and the
// other way round); the largest version they accept is the constant slot's, and a refused
// version leaves the decoder's as it was.
TEST(KemH264SvcDecoderPlugIn, CodecVersionEntriesForwardToTheDecoder)
{
    KemTestAllocator allocator;
    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    cfg.MaxThreads = 1;
    cfg.MaxSLyrs = 1;
    KemH264Decoder* decoder = new KemH264Decoder;
    ASSERT_NE(nullptr, KemH264DecoderConstruct(decoder, &cfg, allocator.get()));
    EXPECT_EQ(KemH264SvcDecoderPlugInGetCodecVersion(decoder), 2u);

    const uint32_t largest = KemH264SvcDecoderPlugInGetConstant();
    struct SetCase
    {
        uint32_t version;
        bool accepted;
        uint32_t after;
    };
    const SetCase cases[] = {
        {largest, true, largest},
        {largest + 1, false, largest},
        {0, true, 0},
        {1, true, 1},
        {0xFFFFFFFFu, false, 1},
        {2, true, 2},
    };
    for (const SetCase& c : cases)
    {
        EXPECT_EQ(KemH264SvcDecoderPlugInSetCodecVersion(decoder, c.version), c.accepted) << c.version;
        EXPECT_EQ(KemH264SvcDecoderPlugInGetCodecVersion(decoder), c.after) << c.version;
        EXPECT_EQ(KemH264DecoderGetCodecVersion(decoder), c.after) << c.version;
    }
    // Set through the decoder, read through the plug-in.
    ASSERT_TRUE(KemH264DecoderSetCodecVersion(decoder, 3));
    EXPECT_EQ(KemH264SvcDecoderPlugInGetCodecVersion(decoder), 3u);
    KemH264DecoderDestruct(decoder);
    delete decoder;
    EXPECT_EQ(0u, allocator.LiveBlocks());
}
} // namespace
