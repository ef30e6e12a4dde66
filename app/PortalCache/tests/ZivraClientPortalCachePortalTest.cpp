// The portal data cache against the test portal (tests/peers/portal) through the real request
// layer: a directory of 1,000 entries, 300 contacts and 120 rooms served page by page.
#include <atomic>

#include "Os/testing/KemLogCapture.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"
#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"

#include "app/PortalCache/ZivraClientPortalDataCache.h"

namespace
{

std::string g_address;
// Searches the cache handed to the request layer in this case (each ends on its own thread).
std::atomic<size_t> g_made{0};

class ZivraClientPortalCachePortalTest : public ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>
{
protected:
    void SetUp() override
    {
        ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>::SetUp();
        logic.selfEntityId = "me";
        AppLogicServices t = logic.Table();
        t.getPortalAddress = [](void*, char* b, uint32_t n) { snprintf(b, n, "%s", g_address.c_str()); };
        t.getUserName = [](void*, char* b, uint32_t n) { snprintf(b, n, "ann"); };
        t.getPassword = [](void*, char* b, uint32_t n) { snprintf(b, n, "secret"); };
        AppLogicServicesSet(&t);
        ZivraClientSoapSetSavedPassword("secret"); // the signed-in user's credential
        g_made = 0;
        PortalDataCacheSetSearchSender([](void* logic, const ZivraClientPrivateSoapInEvent* input,
                                          ZivraClientSoapCallback callback) {
            const bool made = ZivraClientSoapInterfaceMakeSoapRequest(logic, input, g_address.c_str(), "ann", "secret",
                                                                      callback);
            g_made += made ? 1 : 0;
            return made;
        });
    }
    void TearDown() override
    {
        PortalDataCacheDestroyAll(&logic);
        // A search still on its way (one the stopped cache no longer waits for) ends before the
        // request layer is taken down.
        EXPECT_TRUE(logic.WaitEnded(g_made));
        PortalDataCacheSetSearchSender(nullptr);
        ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>::TearDown();
    }
    void Send(const void* request, uint32_t size) { PortalDataCacheProcessEvent(&logic, request, size); }
    // The cache's reports of a type so far.
    std::vector<std::vector<uint32_t>> Reports(uint32_t type)
    {
        std::vector<std::vector<uint32_t>> found;
        for (const auto& e : logic.OutEvents())
        {
            if (e.event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE || e.payload.size() < 8)
                continue;
            std::vector<uint32_t> words(e.payload.size() / 4);
            std::memcpy(words.data(), e.payload.data(), words.size() * 4);
            if (words[0] == type)
                found.push_back(words);
        }
        return found;
    }
    bool WaitReports(uint32_t type, size_t n)
    {
        return KemTestWaitUntil([&] { return Reports(type).size() >= n; });
    }
    ZivraClientPortalCacheSummary Summary(uint32_t id)
    {
        ZivraClientPortalCacheSummary s{};
        s.cacheId = id;
        PortalDataCacheRetrieveCacheSummay(&logic, &s);
        return s;
    }
    std::vector<std::string> Page(uint32_t id, uint32_t start, uint32_t n)
    {
        static ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
        std::memset(&page, 0, sizeof(page));
        page.cacheId = id;
        page.startIndex = start;
        page.numEntries = n;
        PortalDataCacheRetrieveUserData(&logic, &page);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < page.numEntries; ++i)
            ids.emplace_back(page.records[i].entity.entityId);
        return ids;
    }
    static std::vector<std::string> Expected(const char* prefix, uint32_t from, uint32_t n)
    {
        std::vector<std::string> ids;
        for (uint32_t i = from; i < from + n; ++i)
            ids.push_back(prefix + std::to_string(i));
        return ids;
    }
    void Start(uint32_t id, uint32_t requestId)
    {
        ZivraClientPortalCacheStartRequest r{};
        r.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        r.requestId = requestId;
        r.cacheId = id;
        Send(&r, sizeof(r));
    }
};

TEST_F(ZivraClientPortalCachePortalTest, ListsFollowThePortalPageByPage)
{
    StartPortal({}, {R"({"element": "SearchRequest", "page": {"prefix": "d", "count": 1000}})",
                     R"({"element": "SearchMyContactsRequest", "page": {"prefix": "c", "count": 300}})",
                     R"({"element": "SearchByEntityIDRequest", "page": {"prefix": "r", "count": 120, "type": "Room"}})"});
    g_address = Address();

    for (uint32_t id = 0; id < 3; ++id)
        Start(id, 10 + id);
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, 3));
    for (const auto& done : Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE))
        EXPECT_EQ(done[3], 1u);
    EXPECT_EQ(Summary(1).cachedCount, 300u);
    EXPECT_EQ(Summary(2).cachedCount, 120u);
    EXPECT_EQ(Summary(0).portalCount, 1000u);
    EXPECT_EQ(Page(0, 0, 50), Expected("d", 0, 32));
    for (uint32_t from = 0; from < 300; from += 50)
        EXPECT_EQ(Page(1, from, 50), Expected("c", from, 50));
    EXPECT_EQ(Page(2, 100, 50), Expected("r", 100, 20));

    // Shifts both ways.
    ZivraClientPortalCacheShiftRequest forwards{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 20, 0, 1, 40};
    Send(&forwards, sizeof(forwards));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 1));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT)[0][3], 1u);
    EXPECT_EQ(Page(0, 0, 50), Expected("d", 40, 32));
    ZivraClientPortalCacheShiftRequest backwards{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 21, 0, 2, 25};
    Send(&backwards, sizeof(backwards));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 2));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT)[1][3], 1u);
    EXPECT_EQ(Page(0, 0, 50), Expected("d", 15, 32));

    // The portal's contacts change: refresh and range refresh bring them in.
    Script(R"({"element": "SearchMyContactsRequest", "page": {"prefix": "n", "count": 300}})");
    ZivraClientPortalCacheRangeRefreshRequest range{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 30, 1, 10, 40};
    Send(&range, sizeof(range));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 1));
    EXPECT_EQ(Page(1, 0, 11), (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9",
                                                         "n10"}));
    EXPECT_EQ(Page(1, 49, 2), (std::vector<std::string>{"n49", "c50"}));
    ZivraClientPortalCacheRefreshRequest refresh{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 31, 1};
    Send(&refresh, sizeof(refresh));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 1));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH)[0][3], 1u);
    EXPECT_EQ(Page(1, 250, 50), Expected("n", 250, 50));

    // Pause while the directory syncs again for another text, then resume when it paused.
    ZivraClientPortalCacheIdRequest clear{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1};
    Send(&clear, sizeof(clear));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1));
    EXPECT_EQ(Summary(1).cachedCount, 0u);
    Start(1, 40);
    ZivraClientPortalCachePauseRequest pause{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE, 1, 41};
    Send(&pause, sizeof(pause));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE, 1));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE)[0][2], 1u);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        static ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
        page.cacheId = 1;
        PortalDataCacheRetrieveUserData(&logic, &page);
        return page.syncStatus == 5 || page.syncStatus == 3;
    }));
    ZivraClientPortalCachePauseRequest resume{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME, 1, 42};
    Send(&resume, sizeof(resume));
    ASSERT_TRUE(KemTestWaitUntil([&] { return Summary(1).syncStatus == 3; }));
    EXPECT_EQ(Page(1, 100, 50), Expected("n", 100, 50));

    // Stopping all four ends the cache thread.
    PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    for (uint32_t id = 0; id < 4; ++id)
        PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, id);
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, 4));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        for (const auto& e : logic.InternalEvents())
            if (e.event == APP_INTERNALEVENT_PORTALDATACACHE_THREADEND)
                return true;
        return false;
    }));
    PortalDataCacheDestroyAll(&logic);
    EXPECT_FALSE(PortalDataCacheThreadExists());
    logic.WaitEnded(1);
}

// The portal holds the shift's page back; a refresh, sent after it, is answered first and
// syncs the directory the portal now has. The shift's answer, arriving last, is dropped by
// its tag and the window stays the refreshed one.
TEST_F(ZivraClientPortalCachePortalTest, ALateAnswerIsDroppedByItsTag)
{
    StartPortal({"--threaded"}, {R"({"element": "SearchRequest", "page": {"prefix": "d", "count": 1000}})"});
    g_address = Address();
    kem_test::KemLogCapture log;
    Start(0, 10);
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, 1));

    Script(R"({"hold": "SearchRequest"})");
    ZivraClientPortalCacheShiftRequest shift{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 20, 0, 1, 40};
    Send(&shift, sizeof(shift));
    ASSERT_TRUE(portal.WaitForLineCount("held SearchRequest", 1));
    Script(R"({"element": "SearchRequest", "page": {"prefix": "x", "count": 1000}})");
    ZivraClientPortalCacheRefreshRequest refresh{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 21, 0};
    Send(&refresh, sizeof(refresh));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 1));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH)[0][3], 1u);
    EXPECT_EQ(Page(0, 0, 50), Expected("x", 0, 32));

    Script(R"({"release": "SearchRequest"})");
    ASSERT_TRUE(KemTestWaitUntil([&] { return log.Count("cacheId 0 - request id missmatch") == 1; }));
    EXPECT_EQ(Page(0, 0, 50), Expected("x", 0, 32));
    const ZivraClientPortalCacheSummary summary = Summary(0);
    EXPECT_EQ(summary.firstIndex, 0u);
    EXPECT_EQ(summary.lastIndex, 31u);
    EXPECT_EQ(summary.portalCount, 1000u);
}

// The request layer refuses a search on its own thread when the user has no credential (no
// token, no saved password) or a guest is signed in. The cache hears of it: a start fails, a
// refresh fails and the lists already cached stay as they were.
TEST_F(ZivraClientPortalCachePortalTest, ASearchTheRequestLayerRefusesOnItsThreadFailsTheSync)
{
    StartPortal({}, {R"({"element": "SearchMyContactsRequest", "page": {"prefix": "c", "count": 300}})",
                     R"({"element": "SearchByEntityIDRequest", "page": {"prefix": "r", "count": 120, "type": "Room"}})"});
    g_address = Address();
    Start(1, 10);
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, 1));

    ZivraClientSoapClearSavedPassword();
    kem_test::KemLogCapture log;
    Start(2, 11);
    ZivraClientPortalCacheRefreshRequest refresh{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 12, 1};
    Send(&refresh, sizeof(refresh));
    auto startOfRooms = [&] {
        std::vector<std::vector<uint32_t>> found;
        for (const auto& r : Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START))
            if (r[1] == 11)
                found.push_back(r);
        return found;
    };
    ASSERT_TRUE(KemTestWaitUntil([&] { return !startOfRooms().empty(); }));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 1));
    EXPECT_EQ(startOfRooms()[0][2], 2u);
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH)[0][3], 2u);
    EXPECT_EQ(log.Count("Invalid authentication credentials. SOAP request 13 is rejected"), 1u);
    EXPECT_EQ(log.Count("Invalid authentication credentials. SOAP request 16 is rejected"), 1u);
    EXPECT_EQ(Summary(1).cachedCount, 300u);
    for (uint32_t from = 0; from < 300; from += 50)
        EXPECT_EQ(Page(1, from, 50), Expected("c", from, 50));
    EXPECT_EQ(Summary(2).cachedCount, 0u);

    // The same for a user search while a guest is signed in.
    ZivraClientSoapSetSavedPassword("secret");
    logic.guestSignedIn = true;
    ZivraClientPortalCacheRefreshRequest again{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 13, 1};
    Send(&again, sizeof(again));
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 2));
    EXPECT_EQ(Reports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH)[1][3], 2u);
    EXPECT_EQ(log.Count("Rejecting SOAP request 16 received when Guest is loggedin"), 1u);
    EXPECT_EQ(Page(1, 250, 50), Expected("c", 250, 50));
    logic.guestSignedIn = false;
}

// Retrieval with exclusions on the directory the portal served: entries in the user's
// contacts (the entity-ID list, synced first), disabled entries and the user's own rooms are
// left out, alone or together; a retrieve through the cache thread reports the same page.
TEST_F(ZivraClientPortalCachePortalTest, ExclusionsOnThePortalsDirectory)
{
    auto disabled = [](int i) { return i % 7 == 3; };
    auto mine = [](int i) { return i % 9 == 5; };
    auto contact = [](int i) { return i == 1 || i == 2 || i == 30; };
    std::string directory = R"({"element": "SearchRequest", "page": [)";
    for (int i = 0; i < 40; ++i)
        directory += std::string(i ? ", " : "") + R"({"entityID": "d)" + std::to_string(i) + R"(", "EntityType": ")" +
                     (mine(i) ? "Room" : "Member") + R"(", "displayName": "Name", "extension": "1", "description": "d")" +
                     (disabled(i) ? R"(, "canCallDirect": false)" : "") + (mine(i) ? R"(, "ownerID": "me")" : "") + "}";
    StartPortal({}, {directory + "]}", R"({"element": "SearchMyContactsRequest", "page": [)"
                                       R"({"entityID": "d1", "EntityType": "Member", "displayName": "N", "extension": "1", "description": "d"},)"
                                       R"({"entityID": "d2", "EntityType": "Member", "displayName": "N", "extension": "2", "description": "d"},)"
                                       R"({"entityID": "d30", "EntityType": "Member", "displayName": "N", "extension": "3", "description": "d"}]})"});
    g_address = Address();
    kem_test::KemLogCapture log;
    PortalDataCacheSendRequest(&logic, ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    ASSERT_TRUE(KemTestWaitUntil([&] { return log.Count("PortalDataCacheEntityId - Cache Dump End") == 1; }));
    Start(0, 10);
    ASSERT_TRUE(WaitReports(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, 1));

    struct Case
    {
        uint8_t disabled, contacts, rooms;
    } cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    uint32_t requestId = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.disabled) << int(c.contacts) << int(c.rooms));
        std::vector<std::string> expected;
        for (int i = 0; i < 32; ++i)
            if (!(c.disabled && disabled(i)) && !(c.contacts && contact(i)) && !(c.rooms && mine(i)))
                expected.push_back("d" + std::to_string(i));
        static ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
        std::memset(&page, 0, sizeof(page));
        page.numEntries = 50;
        page.excludeDisabled = c.disabled;
        page.excludeInMyContacts = c.contacts;
        page.excludeMyRooms = c.rooms;
        PortalDataCacheRetrieveUserData(&logic, &page);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < page.numEntries; ++i)
            ids.emplace_back(page.records[i].entity.entityId);
        EXPECT_EQ(ids, expected);

        ZivraClientPortalCacheRetrieveRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 0, ++requestId,
                                                c.disabled, c.contacts, c.rooms, 0, 0, 50};
        Send(&r, sizeof(r));
        std::vector<std::string> reported;
        ASSERT_TRUE(KemTestWaitUntil([&] {
            for (const auto& e : logic.OutEvents())
            {
                ZivraClientPortalCacheRetrieveReport report;
                if (e.event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE || e.payload.size() != sizeof(report))
                    continue;
                std::memcpy(&report, e.payload.data(), sizeof(report));
                if (report.requestId != requestId)
                    continue;
                EXPECT_EQ(report.page.result, 1u);
                for (uint32_t i = 0; i < report.page.numEntries; ++i)
                    reported.emplace_back(report.page.records[i].entity.entityId);
                return true;
            }
            return false;
        }));
        EXPECT_EQ(reported, expected);
    }
}

} // namespace
