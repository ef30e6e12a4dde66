// The DR frame table: entries by timestamp, free sets, recycling of the newest entry, dropping
// of older units, timestamps across the 32-bit wrap, and a configuration without DR sets.
#include <gtest/gtest.h>

#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/decoder/KemH264DrFrameTable.h"
#include "H264/common/KemH264Status.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

// A two-layer, single-threaded decoder in which only the number of DR frames varies. Its
// destructor also checks that every set the table created has been given back.
struct Decoder
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    explicit Decoder(uint32_t drFrames)
    {
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = 1;
        cfg.MaxSLyrs = 2;
        cfg.MaxDRFrames = drFrames;
        cfg.InterpolationType = 0;
        EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, allocator.get()));
    }
    ~Decoder()
    {
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
};

// The order is the sign of the 32-bit difference, not of the values. 0x10 - 0xFFFFFFF0 is 0x20
// modulo 2^32, so 0x10 is the later one; equal timestamps are not before each other.
TEST(KemH264DrFrameTable, TimestampOrderFollowsTheSignOfTheDifference)
{
    struct Case
    {
        uint32_t a, b;
        bool before;
    } const cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFF0u, 0x10, true}, // 0x10 comes after the wrap
        {0x10, 0xFFFFFFF0u, false},
        {0x7FFFFFFFu, 0x80000000u, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemH264TimestampBefore(c.a, c.b), c.before) << c.a << " before " << c.b;
}

TEST(KemH264DrFrameTable, EntriesSetsRecyclingAndDrops)
{
    // Each step: a timestamp for Select (or a restart/release), then what the table must show.
    enum Op
    {
        Restart,
        Select,
        Release
    };
    // The expected state after one operation. Restart and Release report no outcome, so their rows
    // carry KemH264DrUseEntry, and Release ignores its timestamp.
    struct Step
    {
        Op op;
        uint32_t timestamp;
        KemH264DrOutcome outcome;
        uint32_t current;
        uint32_t count;
        // Index of the entry with the latest timestamp, or -1 for an empty table. It can differ
        // from current: selecting 900 again makes entry 0 current while entry 1, at 3900, stays
        // the newest.
        int32_t newest;
    };
    struct Sequence
    {
        const char* name;
        uint32_t drFrames;
        std::vector<Step> steps;
    };
    // 0x100 below the wrap. The newest entry is then 0xFFFFFFC0; 0x40 lies 0x80 after it and
    // recycles it, while nearWrap + 0x80 lies 0x40 before it and is dropped.
    const uint32_t nearWrap = 0xFFFFFF00u;
    // In the first sequence, releasing entry 2 makes 3900 the newest again, and 9900 takes the
    // freed set. In the second, 7000 replaces 4000 in entry 1; 2000 is then dropped although it is
    // later than entry 0's 1000, because the newest entry decides. In the last, a second release
    // on the empty table leaves the count at 0.
    const Sequence sequences[] = {
        {"free sets, then the same timestamp again",
         3,
         {{Restart, 900, KemH264DrUseEntry, 0, 1, 0},
          {Select, 3900, KemH264DrUseEntry, 1, 2, 1},
          {Select, 900, KemH264DrUseEntry, 0, 2, 1},
          {Select, 6900, KemH264DrUseEntry, 2, 3, 2},
          {Release, 0, KemH264DrUseEntry, 2, 2, 1},
          {Select, 9900, KemH264DrUseEntry, 2, 3, 2}}},
        {"all sets busy: newer units recycle the newest entry, older ones are dropped",
         2,
         {{Restart, 1000, KemH264DrUseEntry, 0, 1, 0},
          {Select, 4000, KemH264DrUseEntry, 1, 2, 1},
          {Select, 7000, KemH264DrRecycled, 1, 2, 1},
          {Select, 2000, KemH264DrDropUnit, 1, 2, 1}}},
        // An entry just before the wrap and a unit just after it: the unit is the newer one.
        {"across the timestamp wrap",
         2,
         {{Restart, nearWrap, KemH264DrUseEntry, 0, 1, 0},
          {Select, nearWrap + 0xC0, KemH264DrUseEntry, 1, 2, 1},
          {Select, 0x40, KemH264DrRecycled, 1, 2, 1},
          {Select, nearWrap + 0x80, KemH264DrDropUnit, 1, 2, 1}}},
        // A configuration without DR sets still has set 0 for IDR access units.
        {"MaxDRFrames 0 keeps one set",
         0,
         {{Restart, 500, KemH264DrUseEntry, 0, 1, 0},
          {Select, 500, KemH264DrUseEntry, 0, 1, 0},
          {Select, 800, KemH264DrRecycled, 0, 1, 0},
          {Release, 0, KemH264DrUseEntry, 0, 0, -1},
          {Release, 0, KemH264DrUseEntry, 0, 0, -1},
          {Select, 1100, KemH264DrUseEntry, 0, 1, 0}}},
    };
    for (const Sequence& seq : sequences)
    {
        // A new decoder for each sequence, so every table starts empty.
        Decoder dec(seq.drFrames);
        KemH264Decoder* d = dec.d;
        EXPECT_EQ(KemH264DrTableNewest(d), -1) << seq.name;
        size_t i = 0;
        for (const Step& step : seq.steps)
        {
            // Preset to the value that the Restart and Release rows expect, since only Select
            // writes it.
            KemH264DrOutcome outcome = KemH264DrUseEntry;
            if (step.op == Restart)
                KemH264DrTableRestart(d, step.timestamp);
            else if (step.op == Select)
                ASSERT_EQ(KemH264DrTableSelect(d, step.timestamp, &outcome), 0u) << seq.name << " step " << i;
            else
                KemH264DrTableReleaseCurrent(d);
            EXPECT_EQ(outcome, step.outcome) << seq.name << " step " << i;
            EXPECT_EQ(d->drCurrent, step.current) << seq.name << " step " << i;
            EXPECT_EQ(d->drCount, step.count) << seq.name << " step " << i;
            EXPECT_EQ(KemH264DrTableNewest(d), step.newest) << seq.name << " step " << i;
            // A release leaves no current entry to look at. A dropped unit leaves drCurrent on
            // another unit's entry: after 2000 is dropped, entry 1 still holds 7000.
            if (step.op != Release && outcome != KemH264DrDropUnit)
            {
                EXPECT_EQ(d->drTimestamp[d->drCurrent], step.timestamp) << seq.name << " step " << i;
                // Fatal, because the next line reads through this pointer.
                ASSERT_NE(d->drSet[d->drCurrent], nullptr) << seq.name << " step " << i;
                EXPECT_NE(d->drSet[d->drCurrent][0], nullptr) << seq.name << " step " << i;
            }
            ++i;
        }
    }
}

TEST(KemH264DrFrameTable, NoSetAtAllCannotConceal)
{
    Decoder dec(1);
    KemH264Decoder* d = dec.d;
    // Changed behind the constructor's back, since a configured 0 would still keep one set. With
    // no free set and no entry to recycle, Select can only report an error. All blocks must still
    // come back when dec is destroyed, although maxDrFrames no longer matches what was built.
    d->maxDrFrames = 0; // a table left without sets (not reachable through construction)
    KemH264DrOutcome outcome;
    EXPECT_EQ(KemH264DrTableSelect(d, 100, &outcome), uint32_t(KEM_H264_STATUS_CANNOT_CONCEAL_ANYMORE));
}

} // namespace
