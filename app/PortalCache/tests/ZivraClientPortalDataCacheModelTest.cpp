// Seeded command sequences against a small model of the windows the caches must hold, with the
// portal's lists changing between commands (a scripted portal, and the test portal through
// the real request layer); and page and summary reads from two threads while
// the cache thread shifts, refreshes and swaps.
#include "app/PortalCache/tests/ZivraClientPortalCacheTestSupport.h"
#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"

#include <atomic>
#include <random>
#include <thread>

using namespace zivra_cache_test;

namespace
{

struct Model
{
    // The directory window: the entity IDs of indexes first .. first + size - 1.
    uint32_t first = 0;
    std::vector<std::string> window;
    uint32_t portal = 0;
    std::vector<std::string> contacts; // my contacts as cached
};

std::vector<std::string> Slice(const std::vector<ZivraClientEntity>& list, uint32_t from, uint32_t to)
{
    std::vector<std::string> ids;
    for (uint32_t i = from; i < to && i < list.size(); ++i)
        ids.emplace_back(list[i].entityId);
    return ids;
}

// The harness gives the portal's lists (directory, contacts, changed by the test between
// commands), Start, Send and Settle (everything sent so far, answers included, handled).
template <class Harness> void RunSeed(Harness& logic, uint32_t seed, int steps)
{
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    uint32_t serial = 0;
    auto fresh = [&] { return Entity("n" + std::to_string(seed) + "_" + std::to_string(serial++)); };
    logic.directory = MakeList("d", pick(64, 160));
    logic.contacts = MakeList("c", pick(1, 90));
    Model m;
    logic.Start(0);
    logic.Start(1);
    logic.Settle();
    m.window = Slice(logic.directory, 0, 32);
    m.portal = static_cast<uint32_t>(logic.directory.size());
    m.contacts = Slice(logic.contacts, 0, UINT32_MAX);

    for (int step = 0; step < steps; ++step)
    {
        const uint32_t last = m.first + static_cast<uint32_t>(m.window.size()) - 1;
        const uint32_t n = static_cast<uint32_t>(logic.directory.size());
        std::string what;
        switch (pick(0, 8))
        {
        case 0: // the portal renames an entry
            logic.directory[pick(0, n - 1)] = fresh();
            what = "rename";
            break;
        case 1: // the portal gains entries at the end
            for (uint32_t i = pick(1, 20); i > 0; --i)
                logic.directory.push_back(fresh());
            what = "append";
            break;
        case 2: // the portal loses entries beyond the window
            if (n > last + 2 && n > 40)
                logic.directory.resize(std::max(last + 2, n - pick(1, 10)));
            what = "truncate";
            break;
        case 3:
        {
            const uint32_t k = pick(1, 45);
            ZivraClientPortalCacheShiftRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 1, 0, 1, k};
            logic.Send(&r, sizeof(r));
            logic.Settle();
            if (m.window.size() == 32 && m.portal > 32)
            {
                const uint32_t available = m.first == 0 ? m.portal - 32 : (m.portal > last ? m.portal - last - 1 : 0);
                const uint32_t want = std::min(k, available);
                const auto got = Slice(logic.directory, last + 1, last + 1 + want);
                if (!got.empty())
                {
                    m.window.insert(m.window.end(), got.begin(), got.end());
                    m.window.erase(m.window.begin(), m.window.begin() + got.size());
                    m.first += static_cast<uint32_t>(got.size());
                    m.portal = n;
                }
            }
            what = "forwards " + std::to_string(k);
            break;
        }
        case 4:
        {
            const uint32_t k = pick(1, 45);
            ZivraClientPortalCacheShiftRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 1, 0, 2, k};
            logic.Send(&r, sizeof(r));
            logic.Settle();
            if (m.window.size() == 32 && m.portal > 32)
            {
                const uint32_t want = std::min(k, m.first);
                const auto got = Slice(logic.directory, m.first - want, m.first);
                m.window.insert(m.window.begin(), got.begin(), got.end());
                m.window.resize(32);
                m.first -= want;
                if (want)
                    m.portal = n;
            }
            what = "backwards " + std::to_string(k);
            break;
        }
        case 5:
        {
            ZivraClientPortalCacheRefreshRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 2, 0};
            logic.Send(&r, sizeof(r));
            logic.Settle();
            m.first = 0;
            m.window = Slice(logic.directory, 0, 32);
            m.portal = n;
            what = "refresh";
            break;
        }
        case 6:
        {
            const uint32_t start = pick(m.first, last);
            const uint32_t count = pick(1, 70);
            ZivraClientPortalCacheRangeRefreshRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 3, 0,
                                                        start, count};
            logic.Send(&r, sizeof(r));
            logic.Settle();
            const uint32_t end = std::min({start + count, last + 1, n});
            for (uint32_t i = start; i < end; ++i)
                m.window[i - m.first] = logic.directory[i].entityId;
            what = "range " + std::to_string(start) + "+" + std::to_string(count);
            break;
        }
        case 7: // my contacts change on the portal; a refresh sizes its new list afresh
        {
            if (pick(0, 3) == 0)
                logic.contacts.push_back(fresh());
            else
                logic.contacts[pick(0, static_cast<uint32_t>(logic.contacts.size()) - 1)] = fresh();
            ZivraClientPortalCacheRefreshRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 4, 1};
            logic.Send(&r, sizeof(r));
            logic.Settle();
            m.contacts = Slice(logic.contacts, 0, UINT32_MAX);
            what = "contacts";
            break;
        }
        default:
        {
            // Reading the window from any index gives the same list.
            const uint32_t from = pick(m.first, last);
            const uint32_t count = pick(1, 60);
            auto* page = ReadPage(0, from, count);
            const uint32_t expect = std::min(count, last - from + 1);
            ASSERT_EQ(Ids(page), std::vector<std::string>(m.window.begin() + (from - m.first),
                                                          m.window.begin() + (from - m.first) + expect));
            what = "read";
            break;
        }
        }
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
        ASSERT_EQ(Ids(ReadPage(0, 0, 50)), m.window);
        ZivraClientPortalCacheSummary summary{};
        PortalDataCacheRetrieveCacheSummay(nullptr, &summary);
        ASSERT_EQ(summary.firstIndex, m.first);
        ASSERT_EQ(summary.portalCount, m.portal);
        std::vector<std::string> contacts;
        for (uint32_t from = 0; from < m.contacts.size(); from += 50)
        {
            const auto ids = Ids(ReadPage(1, from, 50));
            contacts.insert(contacts.end(), ids.begin(), ids.end());
        }
        ASSERT_EQ(contacts, m.contacts);
    }
}

TEST(ZivraClientPortalDataCacheModel, SeededCommandsMatchTheModelAfterEveryStep)
{
    const bool longRun = std::getenv("KEM_LONG_TESTS") && std::string(std::getenv("KEM_LONG_TESTS")) == "1";
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u})
    {
        FakeCacheLogic logic;
        RunSeed(logic, seed, longRun ? 2000 : 300);
    }
}

// The same commands against the test portal through the real request layer. The lists go
// to the portal before each command; the sender counts searches and their answers so that
// Settle knows when each answer has reached the cache thread's queue.
class ZivraClientPortalDataCacheModelOnPortal : public ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>
{
public:
    std::vector<ZivraClientEntity> directory, contacts;

    void Start(uint32_t id)
    {
        ZivraClientPortalCacheStartRequest r{};
        r.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        r.requestId = 1;
        r.cacheId = id;
        Send(&r, sizeof(r));
    }
    void Send(const void* request, uint32_t size)
    {
        Publish("SearchRequest", directory, published_[0]);
        Publish("SearchMyContactsRequest", contacts, published_[1]);
        PortalDataCacheProcessEvent(&logic, request, size);
    }
    void Settle()
    {
        for (;;)
        {
            // The count of searches is taken in the same look that finds them all answered: a
            // search the cache thread sends after that look (an answer it was handling, or the
            // command itself) raises the count before the marker below is handled, so the
            // round repeats. Read again after the wait, it could already include that search
            // while its answer is still on the way, and the round would end early.
            uint32_t sent = 0;
            ASSERT_TRUE(KemTestWaitUntil([&] {
                sent = s_sent.load();
                return s_answered.load() == sent;
            }));
            // A retrieve of no cache is answered in queue order, after the answers queued.
            const uint32_t marker = ++s_marker;
            ZivraClientPortalCacheRetrieveRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 9, marker, 0, 0, 0,
                                                    0, 0, 0};
            PortalDataCacheProcessEvent(&logic, &r, sizeof(r));
            ASSERT_TRUE(KemTestWaitUntil([&] { return s_lastMarker.load() == marker; }));
            if (s_sent.load() == sent)
                break;
        }
        logic.WaitEnded(logic.EndedSequences().size());
    }

protected:
    void SetUp() override
    {
        ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>::SetUp();
        s_self = this;
        AppLogicServices t = logic.Table();
        t.getPortalAddress = [](void*, char* b, uint32_t n) { snprintf(b, n, "%s", s_self->address_.c_str()); };
        t.getUserName = [](void*, char* b, uint32_t n) { snprintf(b, n, "ann"); };
        // Reports other than the markers' are not needed: the model reads the caches.
        t.outEvent = [](void*, uint32_t, const void* payload, uint32_t size)
        {
            ZivraClientPortalCacheRetrieveReport r;
            if (size != sizeof(r))
                return;
            std::memcpy(&r, payload, sizeof(r));
            if (r.type == ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE && r.page.cacheId == 9)
                s_lastMarker = r.requestId;
        };
        AppLogicServicesSet(&t);
        ZivraClientSoapSetSavedPassword("secret");
        PortalDataCacheSetSearchSender(&CountingSender);
        StartPortal({}, {});
        address_ = Address();
    }
    void TearDown() override
    {
        PortalDataCacheDestroyAll(&logic);
        PortalDataCacheSetSearchSender(nullptr);
        ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>::TearDown();
        s_self = nullptr;
    }
    // Between seeds: every cache and the cache thread go; the portal stays.
    void Reset()
    {
        PortalDataCacheDestroyAll(&logic);
        directory.clear();
        contacts.clear();
    }

private:
    void Publish(const char* element, const std::vector<ZivraClientEntity>& list, std::vector<std::string>& last)
    {
        std::vector<std::string> ids;
        for (const auto& e : list)
            ids.emplace_back(e.entityId);
        if (ids == last && !last.empty())
            return;
        std::string json = std::string(R"({"element": ")") + element + R"(", "page": [)";
        for (size_t i = 0; i < ids.size(); ++i)
            json += std::string(i ? ", " : "") + R"({"entityID": ")" + ids[i] + R"(", "EntityType": "Member", )" +
                    R"("displayName": "Name )" + ids[i] + R"(", "extension": ")" + std::to_string(i) +
                    R"(", "description": "d"})";
        Script(json + "]}");
        last = ids;
    }
    static bool CountingSender(void* context, const ZivraClientPrivateSoapInEvent* input, ZivraClientSoapCallback)
    {
        const bool sent = ZivraClientSoapInterfaceMakeSoapRequest(context, input, s_self->address_.c_str(), "ann",
                                                                  "secret", &CountingCallback);
        s_sent += sent;
        return sent;
    }
    static void CountingCallback(void* context, uint32_t event, const void* payload, uint32_t size)
    {
        PortalDataCacheEventCallBack(context, event, payload, size);
        ++s_answered;
    }

    static inline ZivraClientPortalDataCacheModelOnPortal* s_self = nullptr;
    static inline std::atomic<uint32_t> s_sent{0}, s_answered{0}, s_marker{0}, s_lastMarker{0};
    std::string address_;
    std::vector<std::string> published_[2];
};

TEST_F(ZivraClientPortalDataCacheModelOnPortal, SeededCommandsMatchTheModelAfterEveryStep)
{
    const bool longRun = std::getenv("KEM_LONG_TESTS") && std::string(std::getenv("KEM_LONG_TESTS")) == "1";
    for (uint32_t seed : {11u, 12u, 13u})
    {
        RunSeed(*this, seed, longRun ? 600 : 100);
        Reset();
    }
}

// Two threads read pages and summaries while the cache thread shifts, refreshes and swaps
// caches under them: every page they see is a consistent window.
TEST(ZivraClientPortalDataCacheThreads, PageAndSummaryReadsDuringShiftsAndRefreshes)
{
    FakeCacheLogic logic;
    logic.directory = MakeList("d", 300);
    logic.contacts = MakeList("c", 70);
    logic.Start(0);
    logic.Start(1);
    logic.Settle();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    auto reader = [&](uint32_t id) {
        while (!done.load())
        {
            auto* page = ReadPage(id, 0, 50);
            for (uint32_t i = 0; i < page->numEntries; ++i)
            {
                const std::string expect = (id == 0 ? "d" : "c") + std::to_string(page->records[i].index);
                if (expect != page->records[i].entity.entityId ||
                    (i > 0 && page->records[i].index != page->records[i - 1].index + 1))
                    ++torn;
            }
            ZivraClientPortalCacheSummary summary{};
            summary.cacheId = id;
            PortalDataCacheRetrieveCacheSummay(nullptr, &summary);
            if (summary.cachedCount && summary.lastIndex < summary.firstIndex)
                ++torn;
            std::this_thread::yield();
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    for (int round = 0; round < 20; ++round)
    {
        ZivraClientPortalCacheShiftRequest shift{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 1, 0,
                                                 round % 3 == 2 ? 2u : 1u, 13};
        logic.Send(&shift, sizeof(shift));
        ZivraClientPortalCacheRefreshRequest refresh{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 2, 1};
        logic.Send(&refresh, sizeof(refresh));
        ZivraClientPortalCacheRangeRefreshRequest range{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 3, 1, 5, 40};
        logic.Send(&range, sizeof(range));
        logic.Settle();
        if (round == 10)
        {
            ZivraClientPortalCacheRefreshRequest all{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 2, 0};
            logic.Send(&all, sizeof(all));
            logic.Settle();
        }
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
