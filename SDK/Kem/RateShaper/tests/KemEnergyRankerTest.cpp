// Energy ranker: the level table, the ranking cases, removal, rank 1 and silence decay in
// virtual time, and failing allocations.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "RateShaper/KemEnergyRanker.h"

namespace
{
using namespace rate_shaper_test;

// Checks a loudness ranking against expected energies, ranks, change flags and log lines, on a
// virtual clock so that silence can be timed exactly. The table-driven cases replay updates
// through Room, which creates a candidate at its first update and destructs the candidates before
// their ranker. The other tests cover removal, a move between rankers, a ranker destroyed before
// its candidates, and failing allocations. Rank 1 is the top and -1 means unranked.
const KemTime kMs = 1000000;

TEST(KemEnergyRanker, LevelTableAndFirstUpdates)
{
    // The values from -96 to -1 follow 10^((level + 96) / 10): -66 gives 10^3 and -20 gives
    // 10^7.6, about 39,810,717. The rows for 0 and 31 repeat the value of -1, while 32, 127 and
    // the rows below -96 give 1.
    struct
    {
        int level;
        uint32_t energy;
    } const table[] = {{-96, 1}, {-127, 1}, {-128, 1}, {-66, 1000}, {-6, 1000000000}, {-1, 3162277660u},
                       {0, 3162277660u}, {31, 3162277660u}, {32, 1}, {127, 1}, {-20, 39810717}};
    for (const auto& c : table)
        EXPECT_EQ(c.energy, KemEnergyRankerLevelToEnergy((int8_t)c.level)) << c.level;

    VirtualNow now;
    KemEnergyRanker r;
    ASSERT_TRUE(KemEnergyRankerConstruct(&r, nullptr));
    KemEnergyRankerCandidate c;
    ASSERT_TRUE(KemEnergyRankerCandidateConstruct(&c, &r, nullptr));
    // Starts at neither 0 nor 1, so the check shows that the update really writes the flag.
    uint8_t changed = 9;
    EXPECT_TRUE(KemEnergyRankerCandidateUpdate(&c, -96, &changed));
    EXPECT_EQ(0u, changed);
    EXPECT_EQ(0u, KemEnergyRankerCandidateGetEnergy(&c)); // 1 / 10
    EXPECT_EQ(-1, KemEnergyRankerCandidateGetRank(&c));
    // From 0 the energy rises by a tenth of the target: 39,810,717 / 10 = 3,981,071. That is
    // enough to enter at rank 1, which sets the flag.
    KemEnergyRankerCandidateUpdate(&c, -20, &changed);
    EXPECT_EQ(3981071u, KemEnergyRankerCandidateGetEnergy(&c));
    EXPECT_EQ(1u, changed);
    EXPECT_EQ(1, KemEnergyRankerCandidateGetRank(&c));
    // Repeated updates at one level must settle just under its energy: less than 100 below and not
    // above.
    for (int i = 0; i < 300; ++i)
        KemEnergyRankerCandidateUpdate(&c, -20, &changed);
    EXPECT_LE(KemEnergyRankerCandidateGetEnergy(&c), 39810717u);
    EXPECT_GT(KemEnergyRankerCandidateGetEnergy(&c), 39810717u - 100u);
    KemEnergyRankerCandidateDestruct(&c);
    KemEnergyRankerDestruct(&r);
}

// A ranker with named candidates fed one level each, in the order given.
struct Room
{
    KemEnergyRanker ranker;
    std::map<std::string, std::unique_ptr<KemEnergyRankerCandidate>> c;

    Room() { KemEnergyRankerConstruct(&ranker, nullptr); }
    ~Room()
    {
        for (auto& kv : c)
            KemEnergyRankerCandidateDestruct(kv.second.get());
        KemEnergyRankerDestruct(&ranker);
    }
    uint8_t Feed(const std::string& name, int level)
    {
        auto& p = c[name];
        if (!p)
        {
            p.reset(new KemEnergyRankerCandidate);
            KemEnergyRankerCandidateConstruct(p.get(), &ranker, nullptr);
            KemEnergyRankerCandidateSetName(p.get(), name.c_str());
        }
        uint8_t changed = 0;
        KemEnergyRankerCandidateUpdate(p.get(), (int8_t)level, &changed);
        return changed;
    }
    // Ask only for names already fed: an unknown one would insert an empty pointer and pass null
    // on.
    int Rank(const std::string& name) { return KemEnergyRankerCandidateGetRank(c[name].get()); }
};

struct Feed
{
    const char* name;
    int level;
    KemTime advance; // virtual time before the update
};

struct RankCase
{
    const char* name;
    std::vector<Feed> feeds;
    std::map<std::string, int> ranks;
    size_t degradeLogs;
};

TEST(KemEnergyRanker, RankingCases)
{
    // A (-5 dBFS) 125,892,541, B (-15) 12,589,254, C (-25) 1,258,925 after one update each.
    const std::vector<Feed> abc = {{"A", -5, 0}, {"B", -15, 0}, {"C", -25, 0}};
    auto with = [&](std::vector<Feed> more) {
        std::vector<Feed> all = abc;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // One update takes D to a tenth of its level's energy: -20 gives 3,981,071, above 1.5 x C =
    // 1,888,387 but below B; -26 gives 1,000,000, under that mark. C fed again at -5 reaches about
    // 127,000,000, which is past B but short of 1.5 x A = 188,838,811, so it takes rank 2.
    const std::vector<RankCase> cases = {
        {"three ranked by loudness", abc, {{"A", 1}, {"B", 2}, {"C", 3}}, 0},
        {"D louder than 1.5 x C but not than B takes rank 3, C drops out",
         with({{"D", -20, 0}}),
         {{"A", 1}, {"B", 2}, {"C", -1}, {"D", 3}},
         0},
        {"D louder than everyone takes rank 1", with({{"D", 0, 0}}), {{"A", 2}, {"B", 3}, {"C", -1}, {"D", 1}}, 0},
        {"D not louder than 1.5 x C stays out", with({{"D", -26, 0}}), {{"A", 1}, {"B", 2}, {"C", 3}, {"D", -1}}, 0},
        {"rank 1 never re-ranks itself however quiet",
         with({{"A", -96, 0}, {"A", -96, 0}, {"A", -96, 0}, {"A", -96, 0}, {"A", -96, 0}}),
         {{"A", 1}, {"B", 2}, {"C", 3}},
         0},
        {"a quiet candidate keeps its rank", with({{"C", -96, 0}, {"C", -96, 0}}), {{"A", 1}, {"B", 2}, {"C", 3}}, 0},
        {"after 1.9 s of silence the top one holds", {{"A", -5, 0}, {"B", -15, 1900 * kMs}}, {{"A", 1}, {"B", 2}}, 0},
        {"after 2.1 s of silence the top one decays and is overtaken",
         {{"A", -5, 0}, {"B", -15, 2100 * kMs}},
         {{"A", 2}, {"B", 1}},
         1},
        {"a ranked candidate climbs past a quieter one, not past one less than 1.5 x quieter",
         with({{"C", -5, 0}}),
         {{"A", 1}, {"B", 3}, {"C", 2}},
         0},
    };
    LogRecorder log("KemEnergyRanker");
    for (const RankCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The recorder outlives the loop, so each case must drop the lines of the one before.
        log.Clear();
        VirtualNow now;
        Room room;
        for (const Feed& f : c.feeds)
        {
            // Time moves before the update: in the silence cases A has been quiet for the whole
            // gap when B's update arrives.
            now.Advance(f.advance);
            room.Feed(f.name, f.level);
        }
        for (auto& kv : c.ranks)
            EXPECT_EQ(kv.second, room.Rank(kv.first)) << kv.first;
        EXPECT_EQ(c.degradeLogs, log.Count("INFO:Degrading Energy due to timeout for candidate A"));
    }
}

TEST(KemEnergyRanker, RemovalRaisesRanksAndReportsOnce)
{
    VirtualNow now;
    LogRecorder log("KemEnergyRanker");
    Room room;
    room.Feed("A", -5);
    room.Feed("B", -15);
    room.Feed("C", -25);
    KemEnergyRankerCandidateDestruct(room.c["A"].get());
    // Erased as well, or Room's destructor would destruct A a second time.
    room.c.erase("A");
    log.Clear();
    EXPECT_EQ(1, room.Rank("B"));
    EXPECT_EQ(2, room.Rank("C"));
    // The removal only marks B. Its next update reports the change, once, so the second feed of B
    // below gives 0.
    EXPECT_EQ(1u, room.c["B"]->rankRaised.load());
    EXPECT_EQ(1u, room.Feed("B", -15)); // rank unchanged: the raise is reported now
    EXPECT_EQ(1u, room.Feed("C", -25));
    EXPECT_EQ(0u, room.Feed("B", -15));
    EXPECT_EQ(1u, log.Count("INFO:Updating candidate B in ranker "));
    bool text = false;
    // Only the start and end of C's line are compared; the part between is left open.
    for (auto& l : log.Lines())
        text |= l.find("INFO:Updating candidate C in ranker ") == 0 &&
                l.find(" and rank 2 due to removal of a higher ranked candidate ") != std::string::npos;
    EXPECT_TRUE(text);

    // Moving a candidate to another ranker takes it out of this one.
    KemEnergyRanker other;
    KemEnergyRankerConstruct(&other, nullptr);
    KemEnergyRankerCandidateSetRanker(room.c["B"].get(), &other);
    // The move needs no update to take effect: B is unranked at once and C goes from 2 to 1.
    EXPECT_EQ(-1, room.Rank("B"));
    EXPECT_EQ(1, room.Rank("C"));
    room.Feed("B", -15);
    EXPECT_EQ(1, room.Rank("B"));
    KemEnergyRankerCandidateClearRanker(room.c["B"].get());
    EXPECT_EQ(nullptr, room.c["B"]->ranker);
    KemEnergyRankerDestruct(&other);
}

TEST(KemEnergyRanker, DestructDetachesEveryCandidate)
{
    VirtualNow now;
    KemEnergyRanker r;
    KemEnergyRankerConstruct(&r, nullptr);
    // With a single rank, loud holds it and quiet stays out, so the destruct below meets both a
    // ranked and an unranked candidate.
    KemEnergyRankerSetMaxRank(&r, 1);
    EXPECT_EQ(1u, KemEnergyRankerGetMaxRank(&r));
    KemEnergyRankerCandidate loud, quiet;
    KemEnergyRankerCandidateConstruct(&loud, &r, nullptr);
    KemEnergyRankerCandidateConstruct(&quiet, &r, nullptr);
    KemEnergyRankerCandidateUpdate(&loud, -5, nullptr);
    KemEnergyRankerCandidateUpdate(&quiet, -96, nullptr);
    EXPECT_EQ(1, KemEnergyRankerCandidateGetRank(&loud));
    KemEnergyRankerDestruct(&r);
    // Ranked or not, no candidate points at the destroyed ranker.
    EXPECT_EQ(nullptr, loud.ranker);
    EXPECT_EQ(nullptr, quiet.ranker);
    EXPECT_EQ(-1, KemEnergyRankerCandidateGetRank(&loud));
    // An update and both destructs must still work after the ranker is gone.
    KemEnergyRankerCandidateUpdate(&loud, -5, nullptr);
    KemEnergyRankerCandidateDestruct(&loud);
    KemEnergyRankerCandidateDestruct(&quiet);
}

TEST(KemEnergyRanker, FailingAllocatorWalk)
{
    VirtualNow now;
    KemTestAllocator a;
    KemEnergyRanker r;
    ASSERT_TRUE(KemEnergyRankerConstruct(&r, a.get()));
    KemEnergyRankerCandidate c;
    ASSERT_TRUE(KemEnergyRankerCandidateConstruct(&c, &r, a.get()));
    // Setting a name allocates; a failed copy keeps the old name.
    a.FailAt(1);
    EXPECT_FALSE(KemEnergyRankerCandidateSetName(&c, "a name long enough to need a buffer"));
    EXPECT_STREQ("", KemStringGetCStr(&c.name));
    // Entering the ranking allocates its node; without it the candidate stays unranked.
    a.FailAt(1);
    // The failed entry must leave rank -1 and a null node, so that the later update can enter the
    // ranking normally.
    KemEnergyRankerCandidateUpdate(&c, -5, nullptr);
    EXPECT_EQ(-1, KemEnergyRankerCandidateGetRank(&c));
    EXPECT_EQ(nullptr, c.node);
    a.FailAt(0);
    KemEnergyRankerCandidateUpdate(&c, -5, nullptr);
    EXPECT_EQ(1, KemEnergyRankerCandidateGetRank(&c));
    KemEnergyRankerCandidateDestruct(&c);
    KemEnergyRankerDestruct(&r);
    // Checked after both destructs, so a node or name still held would show as a live block.
    EXPECT_EQ(0u, a.LiveBlocks());
    EXPECT_EQ(0u, a.BadFrees());
}
} // namespace
