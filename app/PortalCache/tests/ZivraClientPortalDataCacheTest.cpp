// The portal data cache against a scripted portal: syncs, bad answers, stale tags, shifts,
// refreshes, pause and resume, retrieval with exclusions, queue overflow and teardown.
#include "app/PortalCache/tests/ZivraClientPortalCacheTestSupport.h"

#include "Os/testing/KemLogCapture.h"
#include "app/Config/AppLog.h"

using namespace zivra_cache_test;

namespace
{

enum : uint32_t
{
    kStart = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START,
    kDone = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE
};

// The result word of a report (start reports order it before the cache id).
uint32_t Result(const FakeCacheLogic::Report& r)
{
    return r.type == kStart ? r.words[2] : r.words[3];
}

class ZivraClientPortalDataCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GE(AppLogCategory(), 0); }
    void Shift(uint32_t direction, uint32_t n, uint32_t requestId = 7)
    {
        ZivraClientPortalCacheShiftRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, requestId, 0, direction, n};
        logic.Send(&r, sizeof(r));
    }
    void Refresh(uint32_t id)
    {
        ZivraClientPortalCacheRefreshRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 5, id};
        logic.Send(&r, sizeof(r));
    }
    void RangeRefresh(uint32_t id, uint32_t start, uint32_t n)
    {
        ZivraClientPortalCacheRangeRefreshRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 6, id, start, n};
        logic.Send(&r, sizeof(r));
    }
    void Pause(uint32_t type, uint32_t id)
    {
        ZivraClientPortalCachePauseRequest r{type, id, 8};
        logic.Send(&r, sizeof(r));
    }
    FakeCacheLogic logic;
};

TEST_F(ZivraClientPortalDataCacheTest, MyContactsSyncPageByPageReportsEveryPageAndCompletes)
{
    logic.contacts = MakeList("c", 100);
    logic.Start(1, "", 3);
    logic.Settle();
    const auto searches = logic.Searches();
    ASSERT_EQ(searches.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(searches[i].type, 16);
        EXPECT_EQ(searches[i].start, 32 * i);
        EXPECT_EQ(searches[i].limit, 32u);
    }
    const auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 4u); // a start report per page that does not complete, then the completion
    const auto& done = reports.back();
    EXPECT_EQ(done.type, kDone);
    EXPECT_EQ(done.words[1], 3u);
    EXPECT_EQ(Result(done), 1u);
    EXPECT_EQ(std::vector<uint32_t>(done.words.begin() + 4, done.words.end()),
              (std::vector<uint32_t>{100, 100, 100, 0, 99}));
    auto* page = ReadPage(1, 40, 80);
    EXPECT_EQ(page->result, 1u);
    EXPECT_EQ(page->syncStatus, 3u);
    EXPECT_EQ(Ids(page), Range(logic.contacts, 40, 50)); // at most 50
    page = ReadPage(1, 90, 50);
    EXPECT_EQ(Ids(page), Range(logic.contacts, 90, 10)); // cut at the last
    EXPECT_EQ(page->records[0].index, 90u);

    ZivraClientPortalCacheSummary summary{};
    summary.cacheId = 1;
    PortalDataCacheRetrieveCacheSummay(nullptr, &summary);
    EXPECT_EQ(summary.result, 1u);
    EXPECT_EQ(summary.syncStatus, 3u);
    EXPECT_EQ(summary.cachedCount, 100u);
    EXPECT_EQ(summary.lastIndex, 99u);

    // The same start again answers from the cache, without a search.
    logic.Start(1, "", 4);
    logic.Settle();
    EXPECT_EQ(logic.Searches().size(), 4u);
    const auto again = logic.TakeReports();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].type, kStart);
    EXPECT_EQ(again[1].type, kDone);
    EXPECT_EQ(again[1].words[1], 4u);
}

// Answers the cache must refuse: it logs an ERROR, fails the sync with result 2 and keeps
// what it had.
TEST_F(ZivraClientPortalDataCacheTest, BadTotalsAndChangingTotalsAreRefusedAndNothingIsLost)
{
    struct Case
    {
        const char* name;
        uint32_t badPage; // the page whose answer is edited
        std::function<void(ZivraClientSoapSearchPayload&)> edit;
        const char* error;
        uint32_t kept;
    };
    const Case cases[] = {
        {"total -1", 0, [](ZivraClientSoapSearchPayload& a) { a.total = 0xFFFFFFFFu; }, "out of range", 0},
        {"total 10^9", 0, [](ZivraClientSoapSearchPayload& a) { a.total = 1000000000u; }, "out of range", 0},
        {"total 0 with entries", 0, [](ZivraClientSoapSearchPayload& a) { a.total = 0; },
         "Portal data cache index error can crash client. Ignoring message", 0},
        {"total grows between pages", 32, [](ZivraClientSoapSearchPayload& a) { a.total = 101; },
         "Cache size does not equal to total records on portal", 32},
        {"page starts elsewhere", 32, [](ZivraClientSoapSearchPayload& a) { a.start = 40; }, "starts at 40 instead of 32",
         32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kem_test::KemLogCapture log("all");
        logic.contacts = MakeList("c", 100);
        logic.edit = [&](ZivraClientSoapSearchPayload& a) {
            if (a.start == c.badPage || (c.badPage == 32 && a.start == 32))
                c.edit(a);
        };
        logic.Start(1, "", 2);
        logic.Settle();
        EXPECT_GE(log.Count(c.error), 1u);
        const auto reports = logic.TakeReports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().type, kDone);
        EXPECT_EQ(Result(reports.back()), 2u);
        auto* page = ReadPage(1, 0, 50);
        EXPECT_EQ(page->syncStatus, 4u);
        EXPECT_EQ(page->cachedCount, c.kept);
        EXPECT_EQ(Ids(page), Range(logic.contacts, 0, c.kept));
        logic.edit = nullptr;
        // Stopping the only cache ends the thread; the next case starts a new one.
        ZivraClientPortalCacheIdRequest stop{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, 1};
        logic.Send(&stop, sizeof(stop));
        ASSERT_TRUE(logic.WaitThreadEnds(1));
        PortalDataCacheDestroyAll(&logic);
        logic.ResetThreadEnds();
        logic.TakeReports();
    }
}

TEST_F(ZivraClientPortalDataCacheTest, ShortAndLongPagesAndAnEmptyList)
{
    // Total 100 but the second page holds 20: complete with 52 and a portal count of 52.
    logic.contacts = MakeList("c", 100);
    logic.edit = [](ZivraClientSoapSearchPayload& a) {
        if (a.start == 32)
            a.count = 20;
    };
    logic.Start(1);
    logic.Settle();
    auto reports = logic.TakeReports();
    ASSERT_EQ(reports.back().type, kDone);
    EXPECT_EQ(reports.back().words[5], 52u); // portal count
    EXPECT_EQ(reports.back().words[6], 52u); // cached count
    EXPECT_EQ(logic.Searches().size(), 2u);

    // A page announcing more entries than asked keeps what was asked, never reads beyond.
    logic.edit = [](ZivraClientSoapSearchPayload& a) { a.count = 1000; };
    logic.rooms = MakeList("r", 40);
    logic.Start(2);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.back().type, kDone);
    EXPECT_EQ(Result(reports.back()), 1u);
    EXPECT_EQ(reports.back().words[6], 40u);

    // An empty list completes at once with nothing cached.
    logic.edit = nullptr;
    logic.directory.clear();
    logic.Start(0, "nobody");
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.back().type, kDone);
    EXPECT_EQ(Result(reports.back()), 1u);
    EXPECT_EQ(reports.back().words[6], 0u);
    EXPECT_EQ(ReadPage(0, 0, 10)->numEntries, 0u);
}

TEST_F(ZivraClientPortalDataCacheTest, StaleAnswersAreDroppedByTheirTag)
{
    kem_test::KemLogCapture log("all");
    logic.directory = MakeList("d", 50);
    logic.automatic = false;
    logic.Start(0, "a", 1);
    logic.Settle();
    logic.Start(0, "b", 2); // another text: reset, a new search
    logic.Settle();
    ASSERT_EQ(logic.HeldCount(), 2u);
    const auto held = logic.Held();
    EXPECT_LT(held[0].tag, held[1].tag);
    logic.AnswerHeld(); // the answer to "a" arrives late
    logic.Settle();
    EXPECT_EQ(log.Count("request id missmatch"), 1u);
    EXPECT_EQ(ReadPage(0, 0, 50)->numEntries, 0u);
    logic.automatic = true;
    logic.AnswerHeld();
    logic.Settle();
    auto* page = ReadPage(0, 0, 50);
    EXPECT_EQ(Ids(page), Range(logic.directory, 0, 32));
    ZivraClientPortalCacheSummary summary{};
    PortalDataCacheRetrieveCacheSummay(nullptr, &summary);
    EXPECT_STREQ(summary.searchText, "b");

    // A clear while a page is on its way: the page arriving afterwards finds an emptied cache
    // that asked for nothing and is dropped, with no report.
    logic.contacts = MakeList("c", 40);
    logic.automatic = false;
    logic.Start(1, "", 3);
    logic.Settle();
    ZivraClientPortalCacheIdRequest clear{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1};
    logic.Send(&clear, sizeof(clear));
    logic.Settle();
    logic.TakeReports();
    ASSERT_EQ(logic.HeldCount(), 1u);
    logic.AnswerHeld();
    logic.Settle();
    EXPECT_TRUE(logic.TakeReports().empty());
    EXPECT_EQ(log.Count("request id missmatch"), 2u);
    EXPECT_EQ(ReadPage(1, 0, 50)->numEntries, 0u);
    ZivraClientPortalCacheSummary contacts{};
    contacts.cacheId = 1;
    PortalDataCacheRetrieveCacheSummay(nullptr, &contacts);
    EXPECT_EQ(contacts.cachedCount, 0u);
    EXPECT_EQ(contacts.syncStatus, 1u);
}

TEST_F(ZivraClientPortalDataCacheTest, ShiftsMoveTheWindowThroughTheRing)
{
    logic.directory = MakeList("d", 100);
    logic.Start(0, "", 1);
    logic.Settle();
    logic.TakeReports();
    Shift(1, 10);
    logic.Settle();
    auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT);
    EXPECT_EQ(Result(reports[0]), 1u);
    EXPECT_EQ(reports[0].words[7], 10u);
    EXPECT_EQ(reports[0].words[8], 41u);
    EXPECT_EQ(logic.Searches().back().start, 32u);
    EXPECT_EQ(logic.Searches().back().limit, 10u);
    EXPECT_EQ(Ids(ReadPage(0, 0, 50)), Range(logic.directory, 10, 32));
    // Backwards by 11: one more than the first slot's number, so the block wraps the ring.
    Shift(2, 11);
    logic.Settle();
    EXPECT_EQ(Ids(ReadPage(0, 0, 50)), Range(logic.directory, 0, 32));
    EXPECT_EQ(Ids(ReadPage(0, 5, 3)), Range(logic.directory, 5, 3));
    // Nothing before index 0: not possible; 40 forwards is taken in two searches.
    Shift(2, 5);
    Shift(1, 40);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(Result(reports[1]), 3u);
    EXPECT_EQ(Result(reports[2]), 1u);
    EXPECT_EQ(Ids(ReadPage(0, 0, 50)), Range(logic.directory, 40, 32));
    // Forward to the end, then no more.
    Shift(1, 100);
    logic.Settle();
    Shift(1, 1);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Result(reports[1]), 2u);
    EXPECT_EQ(Ids(ReadPage(0, 0, 50)), Range(logic.directory, 68, 32));
}

TEST_F(ZivraClientPortalDataCacheTest, ASecondShiftTheSameWayIsIgnoredTheOtherWayTakesOver)
{
    logic.directory = MakeList("d", 100);
    logic.Start(0);
    logic.Settle();
    Shift(1, 10);
    logic.Settle();
    logic.TakeReports();
    logic.automatic = false;
    Shift(1, 5, 20);
    Shift(1, 5, 21); // ignored: no report
    Shift(2, 4, 22); // takes the shadow over
    logic.Settle();
    ASSERT_EQ(logic.HeldCount(), 2u);
    logic.AnswerHeld(); // the forward answer: stale now
    logic.AnswerHeld();
    logic.Settle();
    const auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].words[1], 22u);
    EXPECT_EQ(Ids(ReadPage(0, 0, 50)), Range(logic.directory, 6, 32));
}

TEST_F(ZivraClientPortalDataCacheTest, RefreshAndRangeRefreshSwapInTheServersNewList)
{
    logic.contacts = MakeList("c", 100);
    logic.Start(1);
    logic.Settle();
    logic.TakeReports();
    for (uint32_t i = 10; i < 50; ++i)
        logic.contacts[i] = Entity("new" + std::to_string(i));
    const size_t before = logic.Searches().size();
    RangeRefresh(1, 10, 40);
    logic.Settle();
    auto searches = logic.Searches();
    ASSERT_EQ(searches.size(), before + 2);
    EXPECT_EQ(searches[before].start, 10u);
    EXPECT_EQ(searches[before].limit, 32u);
    EXPECT_EQ(searches[before + 1].start, 42u);
    EXPECT_EQ(searches[before + 1].limit, 8u);
    auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH);
    EXPECT_EQ(Result(reports[0]), 1u);
    EXPECT_EQ(Ids(ReadPage(1, 0, 50)), Range(logic.contacts, 0, 50));
    EXPECT_EQ(Ids(ReadPage(1, 50, 50)), Range(logic.contacts, 50, 50));

    // A refresh builds the list anew and swaps it in.
    logic.contacts[99] = Entity("last");
    Refresh(1);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH);
    EXPECT_EQ(Result(reports[0]), 1u);
    EXPECT_EQ(Ids(ReadPage(1, 99, 1)), (std::vector<std::string>{"last"}));

    // A failing refresh leaves the cache as it was.
    logic.edit = [](ZivraClientSoapSearchPayload& a) {
        if (a.start == 32)
            a.result = 2;
    };
    logic.contacts[0] = Entity("changed");
    Refresh(1);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Result(reports[0]), 2u);
    EXPECT_EQ(ReadPage(1, 0, 1)->records[0].entity.entityId, std::string("c0"));
    EXPECT_EQ(ReadPage(1, 0, 1)->syncStatus, 3u);
}

TEST_F(ZivraClientPortalDataCacheTest, PauseStopsAfterThePageInFlightAndResumeGoesOn)
{
    logic.contacts = MakeList("c", 100);
    logic.automatic = false;
    logic.Start(1);
    logic.Settle();
    Pause(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE, 1);
    logic.Settle();
    logic.AnswerHeld();
    logic.Settle();
    EXPECT_EQ(logic.HeldCount(), 0u);
    EXPECT_EQ(ReadPage(1, 0, 50)->syncStatus, 5u);
    auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE);
    EXPECT_EQ(reports[0].words[2], 1u);
    logic.automatic = true;
    Pause(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME, 1);
    logic.Settle();
    EXPECT_EQ(ReadPage(1, 0, 50)->syncStatus, 3u);
    EXPECT_EQ(ReadPage(1, 0, 50)->cachedCount, 100u);
    // Resuming what is not paused, pausing what is complete.
    Pause(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME, 1);
    Pause(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE, 2);
    logic.Settle();
    reports = logic.TakeReports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].words[2], 2u);
    EXPECT_EQ(reports.back().words[2], 2u);
}

TEST_F(ZivraClientPortalDataCacheTest, RetrievalWithExclusions)
{
    logic.contactIds = {Entity("d1"), Entity("d2")};
    logic.directory = MakeList("d", 10);
    logic.directory[3].canCallDirect = 0;
    logic.directory[4] = Entity("d4", 2, "me");
    logic.SetSelf("me");
    PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    logic.Settle();
    logic.Start(0);
    logic.Settle();
    EXPECT_EQ(Ids(ReadPage(0, 0, 50, 1, 1, 1)), (std::vector<std::string>{"d0", "d5", "d6", "d7", "d8", "d9"}));
    EXPECT_EQ(Ids(ReadPage(0, 0, 3, 0, 1, 0)), (std::vector<std::string>{"d0", "d3", "d4"}));
    // Without an own entity ID the room exclusion is not applied.
    kem_test::KemLogCapture log("all");
    logic.SetSelf("");
    EXPECT_EQ(ReadPage(0, 0, 50, 0, 0, 1)->numEntries, 10u);
    EXPECT_EQ(log.Count("Invalid entityID - excluding my rooms"), 1u);
    // A contact added later is marked from the next page stored; every directory entry a
    // contact: none comes back.
    for (int i : {0, 3, 4, 5, 6, 7, 8, 9})
    {
        PortalDataCacheManageCacheRequest(&logic, 1, 3, ("d" + std::to_string(i)).c_str());
        logic.Settle();
    }
    logic.Start(0, "x");
    logic.Settle();
    EXPECT_EQ(ReadPage(0, 0, 50, 0, 1, 0)->numEntries, 0u);

    // The asynchronous retrieve: id 3 and a cache never started answer result 2.
    ZivraClientPortalCacheRetrieveRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 3, 44, 0, 0, 0, 0, 0, 80};
    logic.Send(&r, sizeof(r));
    r.cacheId = 2;
    logic.Send(&r, sizeof(r));
    r.cacheId = 0;
    logic.Send(&r, sizeof(r));
    logic.Settle();
    const auto retrieves = logic.TakeRetrieves();
    ASSERT_EQ(retrieves.size(), 3u);
    EXPECT_EQ(retrieves[0].page.result, 2u);
    EXPECT_EQ(retrieves[1].page.result, 2u);
    EXPECT_EQ(retrieves[2].page.result, 1u);
    EXPECT_EQ(retrieves[2].page.numEntries, 10u);
    EXPECT_EQ(PortalDataCacheToggleDebug(), 0);
    EXPECT_EQ(PortalDataCacheToggleDebug(), 1);
}

TEST_F(ZivraClientPortalDataCacheTest, AFullQueueRefusesWithAFailureReport)
{
    logic.contacts = MakeList("c", 100);
    logic.Block();
    logic.Start(1, "", 1);
    ASSERT_TRUE(logic.WaitBlocked()); // the cache thread waits inside its first search
    // Requests fill the queue up to the room kept for answers (six of ten).
    for (uint32_t i = 0; i < 6; ++i)
        Pause(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME, 1);
    Refresh(1); // the seventh: refused after three tries
    EXPECT_EQ(logic.SleptMs(), 20u);
    auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH);
    EXPECT_EQ(Result(reports[0]), 2u);
    logic.Release();
    logic.Settle();
    EXPECT_EQ(logic.TakeReports().size(), 10u); // 6 resumes, 3 start reports, the completion
}

TEST_F(ZivraClientPortalDataCacheTest, StoppingEveryCacheEndsTheThreadAndTeardownFreesInFlight)
{
    logic.contacts = MakeList("c", 100);
    logic.automatic = false;
    for (uint32_t id = 0; id < 3; ++id)
        logic.Start(id);
    PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    logic.Settle();
    ASSERT_EQ(logic.HeldCount(), 4u);
    for (uint32_t id = 0; id < 4; ++id)
    {
        EXPECT_EQ(logic.ThreadEnds(), 0);
        PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, id);
    }
    ASSERT_TRUE(logic.WaitThreadEnds(1));
    // Answers still in flight after the stop are ignored without touching the freed caches.
    logic.AnswerHeld();
    PortalDataCacheDestroyAll(&logic);
    EXPECT_FALSE(PortalDataCacheThreadExists());
    kem_test::KemLogCapture log("all");
    logic.AnswerHeld();
    EXPECT_EQ(log.Count("Portal Data cache thread terminated - msg ignored"), 1u);
    // Requests without a thread are answered at once.
    Refresh(1);
    const auto reports = logic.TakeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(Result(reports.back()), 2u);
    // Teardown with requests in flight and a thread that is running.
    logic.Start(1);
    logic.Settle();
    PortalDataCacheDestroyAll(&logic);
    logic.AnswerHeld();
}

TEST_F(ZivraClientPortalDataCacheTest, ARefusedSearchFailsTheSyncInsteadOfHanging)
{
    logic.contacts = MakeList("c", 10);
    logic.refuse = true;
    logic.Start(1, "", 9);
    logic.Settle();
    const auto reports = logic.TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, kStart);
    EXPECT_EQ(Result(reports[0]), 2u);
    EXPECT_EQ(reports[1].type, kDone);
    EXPECT_EQ(Result(reports[1]), 2u);
}

} // namespace
