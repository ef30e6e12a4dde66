// The SVC receive path's settings: their defaults, and setters that change only the keys that
// have a limit.
#include <gtest/gtest.h>

#include "H264PlugIn/KemSvcDecoderSettings.h"

namespace
{
TEST(KemSvcDecoderSettings, DefaultsSettersAndKeysWithoutALimit)
{
    struct AgeCase
    {
        // KEM_SVC_DECODER_NO_LIMIT in a column does double duty: it is the expected default, and
        // it marks that a set on that key must have no effect.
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
        // Reading back all five keys catches a write that lands on a neighbour. With c.key 0, the
        // packet age stays at no limit, the frame age becomes 456, and key 2 still reads 50000000
        // and 1000000000.
        for (const AgeCase& other : cases)
        {
            bool packetKey = other.key == c.key && other.packetAge != KEM_SVC_DECODER_NO_LIMIT;
            bool frameKey = other.key == c.key && other.frameAge != KEM_SVC_DECODER_NO_LIMIT;
            EXPECT_EQ(KemSvcDecoderGetMaxPacketAge(other.key), packetKey ? 123 : other.packetAge) << other.key;
            EXPECT_EQ(KemSvcDecoderGetMaxFrameAge(other.key), frameKey ? 456 : other.frameAge) << other.key;
        }
        // Later rounds compare the other keys with their defaults, so this key's values must be
        // put back first.
        KemSvcDecoderSetMaxPacketAge(c.key, c.packetAge);
        KemSvcDecoderSetMaxFrameAge(c.key, c.frameAge);
    }

    EXPECT_TRUE(KemSvcDecoderGetClockRateCheck());
    EXPECT_EQ(KemSvcDecoderGetMaxClockRate(), 180000u);
    EXPECT_EQ(KemSvcDecoderGetClockRateCutoff(), 3u);
    EXPECT_FALSE(KemSvcDecoderGetMultipleConcealment());
    EXPECT_FALSE(KemSvcDecoderGetIgnorePackets());
    // Every new value differs from its default, so a setter that did nothing would fail the checks
    // below.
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
    // The settings outlive this test, so the defaults return for whatever runs next in the
    // process. EXPECT rather than ASSERT above lets a failed check still reach these lines.
    KemSvcDecoderSetClockRateCheck(true);
    KemSvcDecoderSetMaxClockRate(180000);
    KemSvcDecoderSetClockRateCutoff(3);
    KemSvcDecoderSetMultipleConcealment(false);
    KemSvcDecoderSetIgnorePackets(false);
}
} // namespace
