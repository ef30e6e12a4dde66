// The decoder's first steps of an access unit: slice contexts taken and made on demand up to
// MaxThreads, NAL units read into a context with their statuses, and the layer index.
#include <gtest/gtest.h>

#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/decoder/KemH264DecoderNalUnits.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

// Owns one decoder for the length of a test, with its allocations going through a counting
// allocator. The destructor tears the decoder down first and then expects no live blocks, so every
// test that uses this struct is a leak check as well, including tests that end with contexts still
// taken.
struct Decoder
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    explicit Decoder(uint32_t threads, uint64_t failAt = 0)
    {
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = threads;
        cfg.MaxSLyrs = 2;
        cfg.InterpolationType = 0;
        cfg.AnnexB = 1;
        EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, allocator.get()));
        // The failure is armed only after construction, so the allocations made there succeed and
        // the failing one belongs to a later call. Zero leaves the allocator working normally.
        if (failAt)
            allocator.FailAt(failAt);
    }
    ~Decoder()
    {
        // Destruct gives back what the decoder took from the allocator. The decoder record itself
        // came from plain new, so it is deleted separately and is not part of the block count.
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
};

TEST(KemH264DecoderNalUnits, SliceContextsUpToMaxThreads)
{
    for (uint32_t threads : {1u, 2u, 32u})
    {
        Decoder dec(threads);
        std::vector<uint32_t> taken;
        for (uint32_t i = 0; i < threads; ++i)
        {
            // 99 lies above every valid index, the highest being 31, so an index that the call
            // never wrote cannot pass the comparison below.
            uint32_t index = 99;
            ASSERT_EQ(KemH264DecoderTakeSliceContext(dec.d, &index), 0u) << threads;
            // On a new decoder the contexts come out in ascending order, 0 to threads - 1.
            EXPECT_EQ(index, i);
            ASSERT_NE(dec.d->sliceContexts[index], nullptr);
        }
        uint32_t index = 99;
        EXPECT_EQ(KemH264DecoderTakeSliceContext(dec.d, &index), uint32_t(KEM_H264_STATUS_NO_FREE_THREAD)) << threads;
        // A context given back is the next one taken.
        KemH264DecoderReleaseSliceContext(dec.d, threads - 1);
        // All other contexts are still taken, so the released one is the only possible answer:
        // with 32 threads the call must return 31.
        ASSERT_EQ(KemH264DecoderTakeSliceContext(dec.d, &index), 0u);
        EXPECT_EQ(index, threads - 1);
    }
}

TEST(KemH264DecoderNalUnits, ContextThatCannotBeMadeIsNoFreeThread)
{
    // The context's record, then its buffer, fails: nothing is kept, nothing leaks.
    for (uint64_t failAt : {1u, 2u})
    {
        // Four threads keep the second take well below the limit, so the refusal can only come
        // from the failed allocation.
        Decoder dec(4, failAt);
        uint32_t index = 0;
        ASSERT_EQ(KemH264DecoderTakeSliceContext(dec.d, &index), 0u); // made at construction
        EXPECT_EQ(KemH264DecoderTakeSliceContext(dec.d, &index), uint32_t(KEM_H264_STATUS_NO_FREE_THREAD)) << failAt;
        // The slot must stay null, otherwise a half-made context could be handed out later. When
        // the second allocation fails, the first has already succeeded and must be freed again,
        // which the fixture's destructor verifies.
        EXPECT_EQ(dec.d->sliceContexts[1], nullptr) << failAt;
    }
}

struct Read
{
    uint32_t status;
    KemH264DecoderNalUnit unit;
};

// Reads units until one fails or none follows. The failing read is stored too, so the result is
// never empty and its last entry tells how the input ended. Callers should compare statuses,
// headers and sizes but not payload bytes, because the context has been given back by then.
std::vector<Read> ReadAll(KemH264Decoder* d, std::vector<uint8_t> input)
{
    uint32_t index = 0;
    EXPECT_EQ(KemH264DecoderTakeSliceContext(d, &index), 0u);
    KemH264SliceContext* context = d->sliceContexts[index];
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, input.data(), uint32_t(input.size()));
    std::vector<Read> out;
    for (;;)
    {
        Read r{};
        // The size passed is that of the whole input on every call, not what remains after the
        // units already read.
        r.status = KemH264DecoderReadNalUnit(d, context, &bs, uint32_t(input.size()), &r.unit);
        if (r.status == 0)
        {
            // The parsers may look past the RBSP: 500 bytes of 0x01 follow it.
            for (uint32_t i = 0; i < KemH264DecoderRbspSlack; ++i)
                EXPECT_EQ(r.unit.rbsp.data[r.unit.rbsp.size + i], 0x01);
        }
        out.push_back(r);
        if (r.status != 0 || !r.unit.more)
            break;
        // The RBSP lives in the context's buffer: keep what the test compares.
        out.back().unit.rbsp.data = nullptr;
    }
    KemH264DecoderReleaseSliceContext(d, index);
    return out;
}

TEST(KemH264DecoderNalUnits, StatusesOfTheInput)
{
    // One start code and a type 7 header, followed by zeros. Together with the 500 bytes of slack,
    // 99600 bytes come to 100100.
    std::vector<uint8_t> large(99600, 0);
    large[2] = 1;
    large[3] = 0x67;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> input;
        uint32_t status;
    };
    // The header bytes select the path: 0xE7 is 0x67 with the top bit set, 0x74 has type 20 in its
    // low five bits and 0x6E has type 14. Those two types need three extension bytes after the
    // header; the inputs supply two and none.
    const Case cases[] = {
        {"input that leaves no room for the slack", large, KEM_H264_STATUS_BUFFER_TOO_SMALL},
        {"00 00 02 inside the payload", {0, 0, 1, 0x67, 0x42, 0, 0, 2, 0x11}, KEM_H264_STATUS_INVALID_NAL_BYTE},
        {"forbidden_zero_bit", {0, 0, 1, 0xE7, 0x42}, KEM_H264_STATUS_INVALID_NAL_BYTE},
        {"no start code", {0, 1, 1, 0x67, 0x42}, KEM_H264_STATUS_INVALID_NAL_BYTE},
        {"start code alone", {0, 0, 1}, KEM_H264_STATUS_INCOMPLETE_NAL},
        {"type 20 shorter than its extension", {0, 0, 1, 0x74, 0x80, 0x11}, KEM_H264_STATUS_INVALID_BITSTREAM},
        {"type 14 shorter than its extension", {0, 0, 1, 0x6E}, KEM_H264_STATUS_INVALID_BITSTREAM},
    };
    for (const Case& c : cases)
    {
        Decoder dec(1);
        const std::vector<Read> reads = ReadAll(dec.d, c.input);
        EXPECT_EQ(reads.back().status, c.status) << c.name;
    }
}

TEST(KemH264DecoderNalUnits, UnitsOfABufferWithTheirHeaders)
{
    Decoder dec(1);
    // An SPS-like unit with an emulation-prevention byte, then a type-20 slice of
    // dependency_id 1, quality_id 2, temporal_id 3, IDR, output_flag 1, then an access unit delimiter.
    const std::vector<uint8_t> input = {0, 0, 0,    1,    0x67, 0x42, 0,    0, 3, 1, 0x55, 0,   0,
                                        0, 1, 0x74, 0xC0, 0x12, 0x64, 0x9A, 0, 0, 1, 0x09, 0xF0};
    const std::vector<Read> reads = ReadAll(dec.d, input);
    ASSERT_EQ(reads.size(), 3u);
    for (const Read& r : reads)
        EXPECT_EQ(r.status, 0u);
    // 0x67 is 0 11 00111 in binary: forbidden bit 0, nal_ref_idc 3, type 7.
    EXPECT_EQ(reads[0].unit.header.nal_ref_idc, 3);
    EXPECT_EQ(reads[0].unit.header.nal_unit_type, 7);
    EXPECT_EQ(reads[0].unit.rbsp.size, 5u); // 42 00 00 01 55: the 03 removed, trailing zeros dropped
    EXPECT_TRUE(reads[0].unit.more);

    // The extension bytes are C0 12 64. In C0 the second bit is idr_flag; 12 is 0 001 0010, giving
    // dependency 1 and quality 2; 64 is 011 0 0 1 00, giving temporal 3 and output_flag 1.
    const KemH264NalHeader& h = reads[1].unit.header;
    EXPECT_EQ(h.nal_unit_type, 20);
    EXPECT_EQ(h.idr_flag, 1);
    EXPECT_EQ(h.dependency_id, 1);
    EXPECT_EQ(h.quality_id, 2);
    EXPECT_EQ(h.temporal_id, 3);
    EXPECT_EQ(h.output_flag, 1);
    EXPECT_EQ(reads[1].unit.rbsp.bytePosition, 3u); // the reader is past the extension

    EXPECT_EQ(reads[2].unit.header.nal_unit_type, 9);
    EXPECT_EQ(reads[2].unit.rbsp.size, 1u);
    EXPECT_FALSE(reads[2].unit.more);
}

TEST(KemH264DecoderNalUnits, LayerIndex)
{
    Decoder dec(1);
    KemH264Decoder* d = dec.d;
    // The two counters differ so that the result shows which one drMode selected.
    d->layersCompleted = 1;
    d->layersCompletedDr = 0;
    struct Case
    {
        const char* name;
        bool fromSei;
        uint8_t dependencyId, qualityId, temporalId;
        bool drMode;
        uint32_t index;
    };
    const Case cases[] = {
        {"base without a DQ table", false, 0, 0, 5, false, 0},
        {"enhancement after one complete layer", false, 1, 0, 0, false, 1},
        {"enhancement counts the DR mode's layers", false, 1, 0, 0, true, 0},
        {"base in the table", true, 0, 0, 1, false, 0},
        {"second entry of its level", true, 1, 0, 1, false, 1},
        {"DQId absent from its level", true, 1, 1, 1, false, 255},
        {"temporal level beyond the table", true, 0, 0, 4, false, 255},
    };
    for (const Case& c : cases)
    {
        d->dqTableFromSei = c.fromSei;
        // All cases share one decoder, so the table is reset to keep entries of an earlier case
        // from leaking into the next.
        KemH264DqIdTableInit(&d->dqTable);
        if (c.fromSei)
        {
            d->dqTable.numLevels = 2;
            for (uint32_t t = 0; t < 2; ++t)
            {
                d->dqTable.levels[t].listLength = 2;
                d->dqTable.levels[t].dqIds[0] = 0;
                // A DQId is dependency_id * 16 + quality_id, so 16 is dependency 1, quality 0.
                // Dependency 1 with quality 1 gives 17, which is not listed and yields 255.
                d->dqTable.levels[t].dqIds[1] = 16;
            }
        }
        KemH264NalHeader h{};
        h.dependency_id = c.dependencyId;
        h.quality_id = c.qualityId;
        h.temporal_id = c.temporalId;
        EXPECT_EQ(KemH264DecoderLayerIndex(d, &h, c.drMode), c.index) << c.name;
    }
}

} // namespace

// The decoder's RBSP extraction gives the shared one's result on random payloads dense in
// zero bytes (pairs, emulation prevention bytes, start codes, 00 00 02, zeros at the end), from
// any start, into buffers from far too small to ample: status, the RBSP, the reader's position
// and whether a start code follows.
TEST(KemH264DecoderNalUnits, RbspExtractionMatchesTheSharedOne)
{
    // The fixed seed makes a failing round reproducible. It must not be zero, since this
    // shift-and-xor generator would then return zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 4000; ++round)
    {
        const uint32_t size = uint32_t(next() % 200);
        std::vector<uint8_t> input(size);
        const uint32_t zeroShare = uint32_t(next() % 8); // in eighths
        for (uint8_t& b : input)
        {
            const uint64_t r = next();
            // A quarter of the bytes not forced to zero become 1, 2 or 3, the values that matter
            // after two zeros; the rest are arbitrary.
            b = (r % 8) < zeroShare ? 0 : ((r >> 8) % 4 == 0 ? uint8_t(1 + (r >> 16) % 3) : uint8_t(r >> 24));
        }
        // The start may equal size, which covers a reader with nothing left.
        const uint32_t start = size ? uint32_t(next() % (size + 1)) : 0;
        // For size 100, one round in four gets a capacity of 0 to 100 and the others get 108.
        const uint32_t capacity = uint32_t(next() % 4 == 0 ? next() % (size + 1) : size + 8);
        // Both buffers start with the same fill, so comparing them whole also covers bytes after
        // the RBSP and the one byte beyond capacity.
        std::vector<uint8_t> outShared(capacity + 1, 0xAA), outOurs(capacity + 1, 0xAA);
        KemH264Bitstream inShared{}, inOurs{}, rbspShared{}, rbspOurs{};
        KemH264BitstreamInit(&inShared, input.data(), size);
        inShared.bytePosition = start;
        // The byte and bit positions describe the same place and must be set together: byte 10 is
        // bit 80.
        inShared.bitPosition = start * 8;
        inOurs = inShared;
        KemH264BitstreamInit(&rbspShared, outShared.data(), capacity);
        KemH264BitstreamInit(&rbspOurs, outOurs.data(), capacity);
        // Opposite starting values expose a flag left unwritten by both functions.
        bool moreShared = true, moreOurs = false;
        const uint32_t shared = KemH264ExtractRbsp(&inShared, &rbspShared, &moreShared);
        const uint32_t ours = KemH264DecoderExtractRbsp(&inOurs, &rbspOurs, &moreOurs);
        ASSERT_EQ(ours, shared) << "round " << round;
        ASSERT_EQ(inOurs.bytePosition, inShared.bytePosition) << "round " << round;
        ASSERT_EQ(inOurs.bitPosition, inShared.bitPosition) << "round " << round;
        ASSERT_EQ(moreOurs, moreShared) << "round " << round;
        ASSERT_EQ(rbspOurs.size, rbspShared.size) << "round " << round;
        // After a failure only status, positions, flag and size must agree; the partly written
        // output may differ.
        if (shared == KEM_H264_STATUS_OK)
        {
            ASSERT_EQ(outOurs, outShared) << "round " << round;
        }
    }
}
