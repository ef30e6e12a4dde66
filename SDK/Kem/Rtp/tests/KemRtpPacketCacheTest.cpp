/*
 * Drives the RTP packet cache through tables of adds and resizes, then checks which sequence
 * numbers it still finds, which window it reports and what it logs. The fixture keeps one header
 * and one payload map that every add reuses, with the timestamp derived from the sequence number
 * so that a found entry can be matched to its packet. Further tests cover the bookkeeping in an
 * entry, what is shared with the sender and what is copied, and failure of each allocation in
 * turn. Caches must be destructed inside the test, since TearDown expects no live blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpPacketCache.h"
#include "Rtp/testing/KemRtpTestSupport.h"

namespace
{

// One step of a case: add a run of sequence numbers (each expected to succeed or be
// refused), or resize.
struct Step
{
    enum Kind
    {
        Add,       // payload, no stream start
        AddStart,  // payload, stream start
        AddNoBody, // header only
        Resize
    } kind;
    uint32_t from; // first sequence number, or the new size
    uint32_t to;   // last sequence number (inclusive, wrapping), unused for Resize
    // Holds for each number of a run, or for the result of the resize.
    bool expect;
};

struct Case
{
    const char* name;
    uint32_t size;
    std::vector<Step> steps;
    uint32_t expectSize;
    // Compared only if found is not empty; for a cache that refused every packet the values are
    // placeholders.
    uint16_t start, end; // window afterwards
    std::vector<uint16_t> found, missing;
    const char* log; // a text the log must hold, or null
};

class RtpPacketCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemMediaInitialize());
        KemRtpHeaderConstruct(&header_, alloc_.get());
        header_.payloadType = 96;
        header_.ssrc = 0x11223344;
        ASSERT_TRUE(KemMediaPayloadConstruct(&map_, alloc_.get()));
        KemKeyedDataBuffer item;
        ASSERT_TRUE(KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, "payload", 7, alloc_.get()));
        ASSERT_TRUE(KemMediaPayloadInsert(&map_, &item));
        // The map keeps its own hold on the item after the insert, so the local one is released
        // here or its block would count as a leak.
        KemKeyedDataBufferDestruct(&item);
    }
    void TearDown() override
    {
        KemMediaPayloadDestruct(&map_);
        KemRtpHeaderDestruct(&header_);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemMediaUninitialize();
    }
    // Changes the fixture's header in place, so fields a test set earlier, such as marker or
    // CSRCs, go into later adds too. Sequence number 150 gets timestamp 1500; the largest, 655350,
    // still fits in 32 bits.
    bool Add(KemRtpPacketCache* c, uint16_t seq, bool payload = true, bool start = false)
    {
        header_.sequenceNumber = seq;
        header_.timestamp = seq * 10u;
        return KemRtpPacketCacheAddEntry(c, &header_, &map_, payload, start);
    }

    KemTestAllocator alloc_;
    KemRtpHeader header_;
    KemMediaPayload map_;
};

TEST_F(RtpPacketCacheTest, WindowCases)
{
    // The window ends at the newest number and starts size - 1 before it, even if those packets
    // were never added: 100 slots ending at 150 start at 51, and ending at 12 they start at -87,
    // which wraps to 65449. A number counts as newer if it is less than 32768 ahead: from 10,
    // 30000 is a jump forward but 40000 is old. Shrinking to 50 leaves the reported start at 51,
    // though 101 is the oldest entry still found. Growing to 300 keeps 51 as well, since older
    // packets are already gone.
    const std::vector<Case> cases = {
        {"too big a size is cut to 32767",
         40000,
         {{Step::Add, 5, 5, true}},
         32767,
         (uint16_t)(5 - 32766),
         5,
         {5},
         {4},
         "Requested packet cache size 40000 too big, setting to 32767"},
        {"size 0 refuses every add", 0, {{Step::Add, 1, 3, false}}, 0, 0, 0, {}, {1, 2, 3}, "cacheSize == 0"},
        {"the window follows the newest",
         100,
         {{Step::Add, 1, 150, true}},
         100,
         51,
         150,
         {51, 100, 150},
         {50, 1},
         nullptr},
        // Slots are numbers modulo the ring, and 65536 is no multiple of 100: 0 takes the slot of 65500.
        {"the window crosses the wrap",
         100,
         {{Step::Add, 65500, 65535, true}, {Step::Add, 0, 0, true}},
         100,
         65437,
         0,
         {65535, 0, 65501},
         {65436, 1, 65500},
         nullptr},
        {"a packet before the window is refused",
         100,
         {{Step::Add, 1, 150, true}, {Step::Add, 20, 20, false}},
         100,
         51,
         150,
         {51, 150},
         {20},
         "not in range from seq=51 to seq=150"},
        {"a stream start before the window resets",
         100,
         {{Step::Add, 1, 150, true}, {Step::AddStart, 20, 20, true}},
         100,
         20,
         20,
         {20},
         {19, 21, 51, 150},
         "Resetting cache: start entry"},
        {"a stream start moves the window start",
         99,
         {{Step::Add, 101, 199, true}, {Step::AddStart, 200, 200, true}},
         99,
         200,
         200,
         {200},
         {150, 199},
         nullptr},
        {"skipped numbers are not found",
         100,
         {{Step::Add, 10, 10, true}, {Step::Add, 12, 12, true}},
         100,
         (uint16_t)-87,
         12,
         {10, 12},
         {11},
         nullptr},
        {"a jump clears nothing it passes yet finds nothing old",
         100,
         {{Step::Add, 1, 10, true}, {Step::Add, 30000, 30000, true}},
         100,
         29901,
         30000,
         {30000},
         {1, 10},
         nullptr},
        {"a number half the ring away counts as old",
         100,
         {{Step::Add, 1, 10, true}, {Step::Add, 40000, 40000, false}},
         100,
         (uint16_t)-89,
         10,
         {1, 10},
         {40000},
         nullptr},
        {"a header without payload is tracked",
         10,
         {{Step::AddNoBody, 7, 7, true}},
         10,
         (uint16_t)-2,
         7,
         {7},
         {},
         nullptr},
        {"shrinking keeps the newest that fit",
         100,
         {{Step::Add, 1, 150, true}, {Step::Resize, 50, 0, true}},
         50,
         51,
         150,
         {101, 120, 150},
         {100, 99, 51},
         nullptr},
        {"growing keeps everything",
         100,
         {{Step::Add, 1, 150, true}, {Step::Resize, 300, 0, true}},
         300,
         51,
         150,
         {51, 100, 150},
         {50},
         nullptr},
        {"growing keeps the window start",
         100,
         {{Step::Add, 1, 150, true}, {Step::Resize, 300, 0, true}, {Step::Add, 151, 151, true}},
         300,
         51,
         151,
         {51, 151},
         {50},
         nullptr},
        {"resizing to 0 and back forgets everything",
         100,
         {{Step::Add, 1, 150, true},
          {Step::Resize, 0, 0, true},
          {Step::Add, 151, 151, false},
          {Step::Resize, 20, 0, true},
          {Step::Add, 160, 160, true}},
         20,
         141,
         160,
         {160},
         {150, 151},
         nullptr},
        {"resizing before any add",
         5,
         {{Step::Resize, 8, 0, true}, {Step::Add, 1, 8, true}},
         8,
         1,
         8,
         {1, 8},
         {},
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case has its own capture, so the expected text cannot come from an earlier case.
        kem_rtp_test::LogCapture log;
        KemRtpPacketCache cache;
        ASSERT_TRUE(KemRtpPacketCacheConstruct(&cache, c.size, alloc_.get()));
        for (const Step& s : c.steps)
        {
            if (s.kind == Step::Resize)
            {
                EXPECT_EQ(KemRtpPacketCacheSetSize(&cache, s.from), s.expect);
                continue;
            }
            // The loop leaves after handling the last number instead of testing a bound up front.
            // That keeps the end inclusive and lets a run pass from 65535 to 0; with seq <= 65535
            // as the condition, a 16-bit counter would never stop.
            for (uint16_t seq = (uint16_t)s.from;; ++seq)
            {
                EXPECT_EQ(Add(&cache, seq, s.kind != Step::AddNoBody, s.kind == Step::AddStart), s.expect) << seq;
                if (seq == (uint16_t)s.to)
                    break;
            }
        }
        EXPECT_EQ(KemRtpPacketCacheGetSize(&cache), c.expectSize);
        if (!c.found.empty())
        {
            EXPECT_EQ(KemRtpPacketCacheGetStartSequence(&cache), c.start);
            EXPECT_EQ(KemRtpPacketCacheGetEndSequence(&cache), c.end);
        }
        for (uint16_t seq : c.found)
        {
            // A slot can hold a different number with the same remainder, so finding an entry is
            // not enough; its own sequence number and timestamp must match too.
            const KemRtpPacketCacheEntry* e = KemRtpPacketCacheGetEntry(&cache, seq);
            ASSERT_NE(e, nullptr) << seq;
            EXPECT_EQ(e->header.sequenceNumber, seq);
            EXPECT_EQ(e->header.timestamp, seq * 10u);
            // No step sets a time on the header, and INT64_MAX is how an unset time reads.
            EXPECT_EQ(e->header.time, INT64_MAX);
        }
        for (uint16_t seq : c.missing)
            EXPECT_EQ(KemRtpPacketCacheGetEntry(&cache, seq), nullptr) << seq;
        if (c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
        KemRtpPacketCacheDestruct(&cache);
    }
}

TEST_F(RtpPacketCacheTest, EntriesHoldTheirPacketAndBookkeeping)
{
    KemRtpPacketCache cache;
    ASSERT_TRUE(KemRtpPacketCacheConstruct(&cache, 16, alloc_.get()));
    ASSERT_TRUE(Add(&cache, 3, true, true));
    KemRtpPacketCacheEntry* e = KemRtpPacketCacheGetEntry(&cache, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, (uint32_t)KemRtpPacketCacheHeaderAndPayload);
    EXPECT_TRUE(e->streamStart);
    // Adding the packet stamps the first send time, while the retransmission time stays unset
    // until the sender records one.
    EXPECT_NE(e->firstSendTime, INT64_MAX);
    EXPECT_EQ(e->lastRetransmissionTime, INT64_MAX);
    ASSERT_NE(e->payload, nullptr);
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(e->payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    ASSERT_NE(item, nullptr);
    // The payload bytes are shared with the sender's map, not copied.
    EXPECT_EQ(item->data.data, KemMediaPayloadFind(&map_, KEM_MEDIA_PAYLOAD_CODE_PACKET)->data.data);

    // The sender's bookkeeping; a repeated add starts the entry afresh.
    e->inShaperQueue = e->nackCounted = true;
    // Values the second add must wipe out; 5 differs from the unset value INT64_MAX, so a missed
    // reset would show.
    e->lastRetransmissionTime = 5;
    {
        kem_rtp_test::LogCapture log;
        header_.marker = true;
        // The repeat carries no payload and, by default, no stream start, so state, flag and
        // payload all have to fall back from what the first add stored.
        ASSERT_TRUE(Add(&cache, 3, false));
        EXPECT_TRUE(log.Contains("Updating repeated entry"));
    }
    e = KemRtpPacketCacheGetEntry(&cache, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, (uint32_t)KemRtpPacketCacheHeaderOnly);
    EXPECT_TRUE(e->header.marker);
    EXPECT_FALSE(e->inShaperQueue || e->nackCounted || e->streamStart);
    EXPECT_EQ(e->lastRetransmissionTime, INT64_MAX);
    // Both a missing map and an empty one are accepted for an entry that holds only a header.
    EXPECT_TRUE(e->payload == nullptr || e->payload->size == 0);
    KemRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, HeaderCsrcsAndExtensionAreKept)
{
    KemRtpPacketCache cache;
    ASSERT_TRUE(KemRtpPacketCacheConstruct(&cache, 4, alloc_.get()));
    ASSERT_TRUE(KemRtpHeaderAddCsrc(&header_, 0xAABBCCDD));
    KemDataBuffer ext;
    KemDataBufferConstruct(&ext, 4, alloc_.get());
    // The length is given explicitly because the bytes contain zeros, at which a string function
    // would stop.
    memcpy(ext.data, "\x10\x2A\0\0", 4);
    ext.length = 4;
    ASSERT_TRUE(KemRtpHeaderSetExtension(&header_, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, &ext));
    ASSERT_TRUE(Add(&cache, 9));
    // The sender's record changes afterwards; the cached copy does not.
    header_.csrcs[0] = 1;
    const KemRtpPacketCacheEntry* e = KemRtpPacketCacheGetEntry(&cache, 9);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->header.csrcCount, 1u);
    // CSRC values sit in the header itself and are copied with it, so the change made above stays
    // in the sender's header.
    EXPECT_EQ(e->header.csrcs[0], 0xAABBCCDDu);
    EXPECT_TRUE(e->header.extension);
    // Four bytes are one whole word, so neither setting the extension nor caching it needed a
    // copy: the entry points at the very bytes of ext. That block must outlive the release of ext
    // below while the cache still refers to it.
    EXPECT_EQ(e->header.extensionData.data, ext.data);
    KemDataBufferDestruct(&ext);
    KemRtpPacketCacheDestruct(&cache);
}

// Every allocation of an add, a resize and a construct fails in turn: each failure is
// reported, leaves the cache usable and leaks nothing.
TEST_F(RtpPacketCacheTest, AllocationFailuresLeaveTheCacheSound)
{
    ASSERT_TRUE(KemRtpHeaderAddCsrc(&header_, 7));
    // The header and the payload map own blocks already, so a leak shows as a difference from this
    // count rather than from zero.
    const size_t fixtureBlocks = alloc_.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        KemRtpPacketCache cache;
        alloc_.FailAt(n);
        // A failed construct is not followed by a destruct, so it must release what it had taken
        // by itself. Anything left would show up in a later round's comparison with fixtureBlocks.
        if (!KemRtpPacketCacheConstruct(&cache, 8, alloc_.get()))
            continue;
        bool ok = true;
        for (uint16_t seq = 1; seq <= 10; ++seq)
            ok = Add(&cache, seq) && ok;
        ok = KemRtpPacketCacheSetSize(&cache, 4) && ok;
        ok = Add(&cache, 11) && ok;
        // Switches the planned failure off first, so that the recovery add below is not the one it
        // hits.
        alloc_.FailAt(0);
        if (!ok)
        {
            // Whatever failed, the cache still takes packets.
            EXPECT_TRUE(Add(&cache, 12));
            EXPECT_NE(KemRtpPacketCacheGetEntry(&cache, 12), nullptr);
        }
        KemRtpPacketCacheDestruct(&cache);
        EXPECT_EQ(alloc_.LiveBlocks(), fixtureBlocks) << n;
        if (ok)
        {
            // A round without any failure ends the search. Requiring n above 20 proves that at
            // least 20 separate failures were tried, and catches a failure that was swallowed,
            // because that would end the loop early.
            EXPECT_GT(n, 20u);
            break;
        }
    }
}

} // namespace
