// The SVC receive path's settings, the plug-in's start-up with its two log categories, and its
// constant operations.
#include <gtest/gtest.h>

#include <cstring>

#include "H264/KemH264Rtp.h"
#include "H264/KemH264SvcDecoderPlugInCommon.h"
#include "H264/KemSvcDecoderSettings.h"
#include "Os/KemLog.h"

namespace
{
// Pins the default receive settings, the plug-in's counted start-up and the values its constant
// operations return. The settings are reached through free functions and outlive a test, so the
// first test puts back each value it changes. The plug-in test pairs each start with one stop, and
// reads the log category indices only after the first start.
TEST(KemSvcDecoderSettings, DefaultsSettersAndKeysWithoutALimit)
{
    struct AgeCase
    {
        uint32_t key;
        KemTime packetAge, frameAge;
    };
    const AgeCase cases[] = {
        {0, KEM_SVC_DECODER_NO_LIMIT, 350000000},
        {1, 70000000, KEM_SVC_DECODER_NO_LIMIT},
        {2, 50000000, 1000000000},
        {3, 30000000, KEM_SVC_DECODER_NO_LIMIT},
        {4, KEM_SVC_DECODER_NO_LIMIT, KEM_SVC_DECODER_NO_LIMIT},
    };
    for (const AgeCase& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(KemSvcDecoderGetMaxPacketAge(c.key), c.packetAge);
        EXPECT_EQ(KemSvcDecoderGetMaxFrameAge(c.key), c.frameAge);
        // A set changes exactly the keys that have a limit, and only their own.
        KemSvcDecoderSetMaxPacketAge(c.key, 123);
        KemSvcDecoderSetMaxFrameAge(c.key, 456);
        for (const AgeCase& other : cases)
        {
            // Key 0 has no packet limit but a frame limit, so after both sets its packet age must
            // still be KEM_SVC_DECODER_NO_LIMIT and its frame age 456. Key 4 has neither and must
            // ignore both.
            bool packetKey = other.key == c.key && other.packetAge != KEM_SVC_DECODER_NO_LIMIT;
            bool frameKey = other.key == c.key && other.frameAge != KEM_SVC_DECODER_NO_LIMIT;
            EXPECT_EQ(KemSvcDecoderGetMaxPacketAge(other.key), packetKey ? 123 : other.packetAge) << other.key;
            EXPECT_EQ(KemSvcDecoderGetMaxFrameAge(other.key), frameKey ? 456 : other.frameAge) << other.key;
        }
        // Needed before the next key: its pass expects the other keys at their defaults, and a
        // frame age of 456 left on key 0 would fail the pass for key 1. For keys without a limit
        // these calls change nothing.
        KemSvcDecoderSetMaxPacketAge(c.key, c.packetAge);
        KemSvcDecoderSetMaxFrameAge(c.key, c.frameAge);
    }

    EXPECT_TRUE(KemSvcDecoderGetClockRateCheck());
    EXPECT_EQ(KemSvcDecoderGetMaxClockRate(), 180000u);
    EXPECT_EQ(KemSvcDecoderGetClockRateCutoff(), 3u);
    EXPECT_FALSE(KemSvcDecoderGetMultipleConcealment());
    EXPECT_FALSE(KemSvcDecoderGetIgnorePackets());
    // Each new value differs from its default, so a setter that did nothing would be caught by the
    // reads that follow.
    KemSvcDecoderSetClockRateCheck(false);
    KemSvcDecoderSetMaxClockRate(90000);
    KemSvcDecoderSetClockRateCutoff(5);
    KemSvcDecoderSetMultipleConcealment(true);
    KemSvcDecoderSetIgnorePackets(true);
    EXPECT_FALSE(KemSvcDecoderGetClockRateCheck());
    EXPECT_EQ(KemSvcDecoderGetMaxClockRate(), 90000u);
    EXPECT_EQ(KemSvcDecoderGetClockRateCutoff(), 5u);
    EXPECT_TRUE(KemSvcDecoderGetMultipleConcealment());
    EXPECT_TRUE(KemSvcDecoderGetIgnorePackets());
    KemSvcDecoderSetClockRateCheck(true);
    KemSvcDecoderSetMaxClockRate(180000);
    KemSvcDecoderSetClockRateCutoff(3);
    KemSvcDecoderSetMultipleConcealment(false);
    KemSvcDecoderSetIgnorePackets(false);
}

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
    // Filled while the plug-in is running. The stored indices are also the reference for the check
    // after the restart.
    const Category categories[] = {
        {KemH264PayloadGetLogCategory(), "KemH264Payload", "H.264 Payload Formatting"},
        {KemH264SvcPacketTrackerGetLogCategory(), "KemH264SvcPacketTracker",
         "State of received and non-received packets in an H.264 SVC RTP stream"},
    };
    for (const Category& c : categories)
    {
        // Fatal, because the lookups by index below make no sense with a negative one.
        ASSERT_GE(c.index, 0) << c.name;
        EXPECT_EQ(KemLogGetCategoryByName(c.name), c.index);
        EXPECT_STREQ(KemLogGetCategoryName(c.index), c.name);
        EXPECT_STREQ(KemLogGetCategoryDescription(c.index), c.description);
    }
    // Two stops for the two starts above, so the next start begins from a count of zero.
    KemH264SvcDecoderPlugInUninitialize();
    KemH264SvcDecoderPlugInUninitialize();
    // Started again, the categories keep their indices.
    ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize());
    // Compares with the index stored before the stops; entry 1 is the packet tracker's.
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
    const WindowCase windows[] = {{"H264", 0}, {"H264-SVC", 1024}};
    for (const WindowCase& w : windows)
        EXPECT_EQ(KemH264SvcDecoderPlugInGetPacketWindow(w.encodingName), w.window) << w.encodingName;
    // The position is the index passed in: 0 gives 66, 5 gives 83 and 10 gives 50. The loop bound
    // of 12 must match the array's length.
    const uint32_t capabilities[] = {66, 1, 1, 1, 0, 83, 1, 0, 0, 0, 50, 0};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(KemH264DecoderCapability(i), capabilities[i]) << i;
}
} // namespace
