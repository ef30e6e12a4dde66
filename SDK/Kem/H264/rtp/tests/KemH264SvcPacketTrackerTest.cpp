// SVC packet tracker: what a first packet requests, duplicates and the window's edges, late
// arrivals, losses proved unneeded by the layer structure, inconsistencies with and without
// loss, the SSEI rules, purges when the ring turns, and construction failures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264/rtp/KemH264SvcPacketTracker.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize()); }
    void TearDown() override { KemH264SvcDecoderPlugInUninitialize(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// One packet's PACSI fields.
struct Pkt
{
    uint16_t seq;
    uint8_t t, d, q;
    bool i, s, e;
    uint8_t tl0;
    uint16_t idr;
    bool withSsei;
};

// A tracker with recording callbacks, an SSEI of one spatial layer per dependency id at
// temporal level 0 (DQ 0x00, 0x10, ... ) and a debug-level log of its category.
struct Fixture
{
    explicit Fixture(uint32_t capacity = 1024, uint32_t dependencyLayers = 1)
    {
        EXPECT_TRUE(KemH264SvcPacketTrackerConstruct(&tracker, capacity, &Needed, &NotNeeded, this,
                                                     KemAllocatorGetDefault()));
        // Layer i of a constructed table has temporal id bits 0-2 and dependency id bits 3-5.
        EXPECT_TRUE(KemH264ScalabilityInfoConstruct(&ssei, 8 * (dependencyLayers - 1) + 1, KemAllocatorGetDefault()));
    }
    ~Fixture()
    {
        if (!destructed)
            KemH264SvcPacketTrackerDestruct(&tracker);
        KemH264ScalabilityInfoDestruct(&ssei);
    }
    bool Add(const Pkt& p, bool* duplicate = nullptr)
    {
        KemH264SvcPacsi pacsi;
        KemH264SvcPacsiConstruct(&pacsi, KemAllocatorGetDefault());
        pacsi.y = 1;
        pacsi.header.temporalId = p.t;
        pacsi.header.dependencyId = p.d;
        pacsi.header.qualityId = p.q;
        pacsi.header.idrFlag = p.i;
        pacsi.s = p.s;
        pacsi.e = p.e;
        pacsi.tl0PicIdx = p.tl0;
        pacsi.idrPicId = p.idr;
        bool dup = true;
        bool ok = KemH264SvcPacketTrackerAddPacket(&tracker, p.seq, &pacsi, p.withSsei ? &ssei : nullptr, nullptr, &dup);
        KemH264SvcPacsiDestruct(&pacsi);
        if (duplicate)
            *duplicate = dup;
        return ok;
    }
    // An intra layer start of the base layer carrying the SSEI.
    bool AddIntraStart(uint16_t seq, bool end = true, uint8_t tl0 = 0)
    {
        return Add({seq, 0, 0, 0, true, true, end, tl0, 0, true});
    }
    static bool Needed(KemH264SvcPacketTracker* t, uint16_t seq)
    {
        static_cast<Fixture*>(t->owner)->needed.push_back(seq);
        return true;
    }
    static void NotNeeded(KemH264SvcPacketTracker* t, uint16_t seq, uint32_t reason)
    {
        static_cast<Fixture*>(t->owner)->notNeeded.emplace_back(seq, reason);
    }
    // At any level.
    bool Logged(const std::string& text)
    {
        for (const auto& line : log.Lines())
            if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
                line[line.size() - text.size() - 1] == ':')
                return true;
        return false;
    }
    KemH264SvcPacketTracker tracker;
    KemH264ScalabilityInfo ssei;
    KemLogRecorder log{KemH264SvcPacketTrackerGetLogCategory()};
    std::vector<uint16_t> needed;
    std::vector<std::pair<uint16_t, uint32_t>> notNeeded;
    bool destructed = false;
};
} // namespace

TEST(KemH264SvcPacketTracker, FirstPacketRequestsAllBeforeItUnlessIntraStart)
{
    // Not an intra layer start: every other entry of the ring is asked for at once, across the
    // sequence-number wrap, and withdrawn with reason 7 when the tracker goes.
    {
        Fixture f;
        EXPECT_TRUE(f.Add({5, 1, 0, 0, false, true, true, 0, 0, false}));
        ASSERT_EQ(1023u, f.needed.size());
        std::set<uint16_t> asked(f.needed.begin(), f.needed.end());
        EXPECT_EQ(1023u, asked.size());
        EXPECT_EQ(1u, asked.count(4));
        EXPECT_EQ(1u, asked.count((uint16_t)(5 - 1023)));
        EXPECT_EQ(0u, asked.count(5));
        EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_TENTATIVE_MISSING, KemH264SvcPacketTrackerGetStatus(&f.tracker, 0));
        EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_PURGED,
                  KemH264SvcPacketTrackerGetStatus(&f.tracker, (uint16_t)(5 - 1024)));
        EXPECT_EQ(0u, KemH264SvcPacketTrackerGetStatus(&f.tracker, 6));
        KemH264SvcPacketTrackerDestruct(&f.tracker);
        f.destructed = true;
        ASSERT_EQ(1023u, f.notNeeded.size());
        for (const auto& n : f.notNeeded)
            EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_TRACKER_DESTRUCTED, n.second);
    }
    // An intra layer start with the SSEI: nothing before it matters.
    {
        Fixture f;
        EXPECT_TRUE(f.AddIntraStart(5));
        EXPECT_TRUE(f.needed.empty());
        EXPECT_TRUE(f.notNeeded.empty());
        EXPECT_TRUE(f.tracker.hasLastCompleted);
    }
    // The intra start arriving after a non-intra first packet withdraws what lies before it
    // (reason 4) and keeps asking for what lies between.
    {
        Fixture f;
        EXPECT_TRUE(f.Add({105, 0, 0, 0, false, false, true, 0, 0, false}));
        f.needed.clear();
        EXPECT_TRUE(f.Add({102, 0, 0, 0, true, true, false, 0, 0, true}));
        // 102 itself was asked for and came: reason 3; the 1020 before it reason 4.
        ASSERT_EQ(1021u, f.notNeeded.size());
        EXPECT_EQ(std::make_pair((uint16_t)102, 3u), f.notNeeded[0]);
        for (size_t k = 1; k < f.notNeeded.size(); ++k)
        {
            EXPECT_EQ(4u, f.notNeeded[k].second);
            EXPECT_TRUE((int16_t)(f.notNeeded[k].first - 102) < 0) << f.notNeeded[k].first;
        }
        EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_MISSING, KemH264SvcPacketTrackerGetStatus(&f.tracker, 103));
        EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_NOT_NEEDED, KemH264SvcPacketTrackerGetStatus(&f.tracker, 101));
    }
}

TEST(KemH264SvcPacketTracker, DuplicatesWindowEdgesAndLateArrivals)
{
    Fixture f;
    bool dup = false;
    ASSERT_TRUE(f.AddIntraStart(1000, false));
    // 1001 lost: requested once the next packet shows the gap.
    ASSERT_TRUE(f.Add({1002, 0, 0, 0, false, false, true, 0, 0, false}));
    EXPECT_EQ(std::vector<uint16_t>{1001}, f.needed);

    const struct
    {
        uint16_t seq;
        bool duplicate;
    } cases[] = {
        {1002, true},                     // the same packet again
        {1000, true},                     // an older one again
        {(uint16_t)(1002 - 1024), true},  // just outside the window
        {(uint16_t)(1002 - 30000), true}, // far behind
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(f.Add({c.seq, 0, 0, 0, false, false, false, 0, 0, false}, &dup)) << c.seq;
        EXPECT_EQ(c.duplicate, dup) << c.seq;
    }
    EXPECT_TRUE(f.notNeeded.empty());

    // The late arrival withdraws its request with reason 3.
    EXPECT_TRUE(f.Add({1001, 0, 0, 0, false, false, false, 0, 0, false}, &dup));
    EXPECT_FALSE(dup);
    ASSERT_EQ(1u, f.notNeeded.size());
    EXPECT_EQ(std::make_pair((uint16_t)1001, 3u), f.notNeeded[0]);
    EXPECT_EQ(1u, f.needed.size());

    // 1023 behind is still in the window and not a duplicate.
    EXPECT_TRUE(f.Add({(uint16_t)(1002 - 1023), 1, 0, 0, false, false, false, 0, 0, false}, &dup));
    EXPECT_FALSE(dup);
}

TEST(KemH264SvcPacketTracker, JumpAheadAndRingTurnPurgeOutstandingRequests)
{
    // 1024 ahead: outstanding requests purged (reason 5), then a new start.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(1000, false));
        ASSERT_TRUE(f.Add({1002, 0, 0, 0, false, false, true, 0, 0, false}));
        f.needed.clear();
        EXPECT_TRUE(f.Add({1002 + 1024, 1, 0, 0, false, false, false, 0, 0, false}));
        ASSERT_EQ(1u, f.notNeeded.size());
        EXPECT_EQ(std::make_pair((uint16_t)1001, 5u), f.notNeeded[0]);
        EXPECT_EQ(1023u, f.needed.size()); // a non-intra first packet again
    }
    // 1023 ahead is an ordinary advance.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(1000));
        EXPECT_TRUE(f.Add({1000 + 1023, 0, 0, 0, false, false, false, 0, 0, false}));
        EXPECT_TRUE(f.notNeeded.empty());
        EXPECT_EQ(1022u, f.needed.size());
    }
    // A small ring turning over an entry still requested from its previous turn.
    {
        Fixture f(8);
        ASSERT_TRUE(f.AddIntraStart(0, false));
        ASSERT_TRUE(f.Add({2, 0, 0, 0, false, false, true, 0, 0, false}));
        ASSERT_EQ(std::vector<uint16_t>{1}, f.needed);
        f.Add({9, 0, 0, 0, false, false, false, 0, 0, false});
        ASSERT_FALSE(f.notNeeded.empty());
        EXPECT_EQ(std::make_pair((uint16_t)1, 5u), f.notNeeded[0]);
        EXPECT_FALSE(f.tracker.hasLastCompleted);
    }
}

// Losses between the last packet of a TL0 picture and a packet of a higher temporal layer of
// the same TL0 index can only hold higher temporal layers: never requested.
TEST(KemH264SvcPacketTracker, LossesOnlyOfHigherTemporalLayersAreNotRequested)
{
    const struct
    {
        const char* name;
        Pkt next;
        size_t requested;
    } cases[] = {
        {"T1 of the same TL0 picture", {103, 1, 0, 0, false, true, true, 0, 0, false}, 0},
        {"T2 of the same TL0 picture", {103, 2, 0, 0, false, true, false, 0, 0, false}, 0},
        {"T1 of the next TL0 index", {103, 1, 0, 0, false, true, true, 1, 0, false}, 2},
        {"the next TL0 picture", {103, 0, 0, 0, false, true, true, 1, 0, false}, 0},
        {"T0 that is no layer start", {103, 0, 0, 0, false, false, true, 1, 0, false}, 2},
        {"another IDR picture id", {103, 1, 0, 0, false, true, true, 0, 7, false}, 2},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(100));
        f.Add(c.next);
        EXPECT_EQ(c.requested, f.needed.size()) << c.name;
        EXPECT_TRUE(f.notNeeded.empty()) << c.name;
        if (!c.requested)
        {
            EXPECT_EQ((uint32_t)KEM_H264_SVC_PACKET_NOT_NEEDED, KemH264SvcPacketTrackerGetStatus(&f.tracker, 101))
                << c.name;
        }
    }
    // A request already made is withdrawn with reason 4 when the proof comes later.
    Fixture f;
    ASSERT_TRUE(f.AddIntraStart(100));
    ASSERT_TRUE(f.Add({103, 1, 0, 0, false, true, true, 1, 0, false})); // next TL0 index: proves nothing
    ASSERT_EQ(std::vector<uint16_t>({101, 102}), f.needed);
    // 102 starts TL0 picture 1 right after picture 0 ended: 101 held nothing needed.
    ASSERT_TRUE(f.Add({102, 0, 0, 0, false, true, true, 1, 0, false}));
    const std::vector<std::pair<uint16_t, uint32_t>> withdrawn = {{102, 3u}, {101, 4u}};
    EXPECT_EQ(withdrawn, f.notNeeded);
}

TEST(KemH264SvcPacketTracker, Tl0IndexJumpIsInconsistentOnlyWithoutLoss)
{
    // 100 starts TL0 picture 0, 101 ends it, 102 has TL0 index 2. 101 arriving last sets the
    // bounds that walk onto 102.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(100, false));
        ASSERT_TRUE(f.Add({102, 0, 0, 0, false, true, true, 2, 0, false}));
        EXPECT_FALSE(f.Add({101, 0, 0, 0, false, false, true, 0, 0, false}));
        EXPECT_TRUE(f.Logged("Packet 102 has tl0 2 when previous tl0 was 0 with no missing packets."));
    }
    // With 102 lost the jump is explained.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(100, false));
        ASSERT_TRUE(f.Add({103, 0, 0, 0, false, true, true, 2, 0, false}));
        EXPECT_TRUE(f.Add({101, 0, 0, 0, false, false, true, 0, 0, false}));
        EXPECT_EQ(std::vector<uint16_t>({101, 102}), f.needed);
    }
    // In order, the jumping packet has no bounds and cannot complete.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(100));
        EXPECT_FALSE(f.Add({101, 0, 0, 0, false, true, true, 2, 0, false}));
        EXPECT_TRUE(
            f.Logged("Received packet 101 with no earlier missing packets does not have bounding DQ info"));
    }
    // Other inconsistencies the forward walk finds.
    const struct
    {
        Pkt later;
        const char* message;
    } cases[] = {
        {{102, 1, 0, 0, false, true, true, 1, 0, false},
         "Packet 102 has tl0 1 incremented from previous tl0 0, but is t layer 1 with no missing packets."},
        {{102, 0, 0, 0, false, true, true, 0, 9, false},
         "Non-Intra packet 102 has idr pic id 9 when previous idr pic id was 0 with no missing packets."},
        {{102, 0, 0, 0, false, false, true, 1, 0, false},
         "Packet 102 is first with tl0 1 / idr 0, but is not start with no missing packets"},
        {{102, 0, 1, 0, false, true, true, 1, 0, false},
         "Packet 102 is first with tl0 1 / idr 0, but its d/q layers 1/0 do not match startDq 0x00 with no missing "
         "packets"},
    };
    for (const auto& c : cases)
    {
        Fixture f(1024, 2);
        ASSERT_TRUE(f.AddIntraStart(100, false));
        f.Add(c.later);
        EXPECT_FALSE(f.Add({101, 0, 1, 0, false, false, true, 0, 0, false})) << c.message;
        EXPECT_TRUE(f.Logged(c.message)) << c.message;
    }
}

TEST(KemH264SvcPacketTracker, SseiRules)
{
    // An SSEI in a packet without the I bit fails.
    {
        Fixture f;
        EXPECT_FALSE(f.Add({5, 0, 0, 0, false, true, true, 0, 0, true}));
        EXPECT_TRUE(f.Logged("Received packet 5 has SSEI but is not Intra"));
    }
    // Three spatial layers: the TL0 picture runs from DQ 0x00 to 0x20; an intra start of D1 is
    // no layer start, and the picture's last layer is the layer end.
    {
        Fixture f(1024, 3);
        EXPECT_TRUE(f.Add({50, 0, 1, 0, true, true, true, 0, 0, true}));
        EXPECT_EQ(1023u, f.needed.size());
        EXPECT_EQ(0x00, f.tracker.entries[f.tracker.head].startDq);
        EXPECT_EQ(0x20, f.tracker.entries[f.tracker.head].endDq);
    }
    // An older packet's SSEI does not replace a newer one still in the window.
    {
        Fixture f;
        ASSERT_TRUE(f.AddIntraStart(100));
        KemH264ScalabilityInfo* stored = &f.tracker.ssei;
        ASSERT_EQ(100, f.tracker.sseiSeq);
        f.Add({99, 0, 0, 0, true, true, true, 0, 0, true});
        EXPECT_EQ(100, f.tracker.sseiSeq);
        EXPECT_EQ(stored, &f.tracker.ssei);
    }
}

TEST(KemH264SvcPacketTracker, ConstructionFailures)
{
    KemH264SvcPacketTracker t;
    EXPECT_EQ(nullptr, KemH264SvcPacketTrackerConstruct(&t, 0, nullptr, nullptr, nullptr, KemAllocatorGetDefault()));
    EXPECT_EQ(nullptr,
              KemH264SvcPacketTrackerConstruct(&t, 0x8000, nullptr, nullptr, nullptr, KemAllocatorGetDefault()));
    KemTestAllocator alloc;
    alloc.FailAt(1);
    EXPECT_EQ(nullptr, KemH264SvcPacketTrackerConstruct(&t, 1024, nullptr, nullptr, nullptr, alloc.get()));
    ASSERT_EQ(&t, KemH264SvcPacketTrackerConstruct(&t, 0x7FFF, nullptr, nullptr, nullptr, alloc.get()));
    KemH264SvcPacketTrackerDestruct(&t);
    EXPECT_EQ(0u, alloc.LiveBlocks());
}
