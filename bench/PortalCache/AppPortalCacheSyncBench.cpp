// A full sync of 1,000 my-contacts (32 searches of 32) through the cache and the request layer
// over loopback TLS against the test portal, beside curl --no-keepalive posting the very same
// 32 requests one after the other to the same portal, in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/Config/AppLogicServices.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "bench/Portal/AppPortalBenchPeer.h"

namespace
{

// A function-local static builds the portal on the first call, and both benchmarks then use that
// one object, so the curl rows post to the portal that served the syncs.
AppPortalBenchPortal& Portal()
{
    static AppPortalBenchPortal portal(
        {R"({"element": "SearchMyContactsRequest", "page": {"prefix": "c", "count": 1000}})"});
    return portal;
}

// The application logic: joins request threads as they end, counts completed syncs.
struct Logic
{
    AppPortalBenchEndedRequests requests; // its lock also guards the sync counts
    int completed = 0;
    uint32_t lastResult = 0;

    // The callbacks are plain function pointers and cannot capture, so each one gets this object
    // back through context. A Logic must therefore outlive the time its table is installed.
    AppLogicServices Table()
    {
        AppLogicServices t{};
        t.context = this;
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            Self(c)->requests.Record(event, payload, size);
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            // Shorter payloads are dropped before the copy, which reads 16 bytes. Word 0 selects
            // the event type and word 3 is kept as the sync's result.
            uint32_t words[4];
            if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE || size < sizeof(words))
                return;
            std::memcpy(words, payload, sizeof(words));
            if (words[0] != ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->requests.lock);
            ++Self(c)->completed;
            Self(c)->lastResult = words[3];
            Self(c)->requests.changed.notify_all();
        };
        t.getPortalAddress = [](void*, char* b, uint32_t n) { snprintf(b, n, "%s", Portal().Address().c_str()); };
        t.getUserName = [](void*, char* b, uint32_t n) { snprintf(b, n, "ann"); };
        return t;
    }
    // Joins ended requests until `syncs` syncs have completed.
    void WaitSyncs(int syncs)
    {
        // The predicate reads completed without taking the lock itself, so it must be evaluated
        // with requests.lock held. Comparing a running total with >= means that a sync which
        // finished before the wait began still counts.
        requests.Join([&] { return completed >= syncs; });
    }
    static Logic* Self(void* c) { return static_cast<Logic*>(c); }
};

// n is the total number of syncs expected since logic was created, not the number for this call:
// the third call passes 3 and returns once completed reaches 3.
void Sync(Logic& logic, int n)
{
    ZivraClientPortalCacheIdRequest clear{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1};
    PortalDataCacheProcessEvent(&logic, &clear, sizeof(clear));
    ZivraClientPortalCacheStartRequest start{};
    start.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
    start.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
    PortalDataCacheProcessEvent(&logic, &start, sizeof(start));
    logic.WaitSyncs(n);
}

void BM_FullSyncOfMyContacts(benchmark::State& state)
{
    if (!Portal().StartModules())
    {
        state.SkipWithError("the test portal did not start");
        return;
    }
    // The state is known only after a toggle. If dumps were off, the first call turns them on and
    // the second turns them off again; if they were on, the first call is enough.
    if (PortalDataCacheToggleDebug() != 0) // dumps off
        PortalDataCacheToggleDebug();
    Logic logic;
    const AppLogicServices table = logic.Table();
    AppLogicServicesSet(&table);
    ZivraClientSoapInitializeListOfThreads(&logic);
    ZivraClientSoapSetSavedPassword("pw");
    int syncs = 0;
    // The request counter belongs to the shared stack and keeps its value when the library calls
    // this function again, so only the difference counts.
    const int before = AppPortalBenchStack::Get().requests.load();
    for (auto _ : state)
        Sync(logic, ++syncs);
    // With 1,000 contacts in pages of 32, 31 searches bring 992 and the 32nd brings the last 8, so
    // 32 per sync is expected.
    state.counters["requests_per_sync"] = double(AppPortalBenchStack::Get().requests.load() - before) / syncs;
    state.counters["result"] = logic.lastResult;
    ZivraClientPortalCacheSummary summary{};
    summary.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
    // The count has to be read before the caches are destroyed below.
    PortalDataCacheRetrieveCacheSummay(&logic, &summary);
    state.counters["cached"] = summary.cachedCount;
    PortalDataCacheDestroyAll(&logic);
    ZivraClientSoapUninitializeListOfThreads(&logic);
    // The installed table points at logic, so it is withdrawn before logic goes out of scope.
    AppLogicServicesSet(nullptr);
}

void BM_Curl32Requests(benchmark::State& state)
{
    if (!Portal().StartModules())
    {
        state.SkipWithError("the test portal did not start");
        return;
    }
    std::vector<AppPortalBenchPosted> searches;
    {
        // The searches are copied under the lock, which is released before any curl process runs.
        // The cap keeps the first 32 matches in stored order, however many syncs were recorded.
        std::lock_guard<std::mutex> hold(AppPortalBenchStack::Get().lock);
        for (const auto& p : AppPortalBenchStack::Get().posted)
            if (p.body.find("SearchMyContactsRequest") != std::string::npos && searches.size() < 32)
                searches.push_back(p);
    }
    if (searches.size() != 32)
    {
        state.SkipWithError("run BM_FullSyncOfMyContacts first: it records the 32 requests");
        return;
    }
    // Failures add up over all iterations without stopping the timing: one failing request in each
    // of 3 iterations reports 3.
    int failures = 0;
    for (auto _ : state)
        for (const auto& p : searches)
            failures += AppPortalBenchRun(AppPortalBenchCurl(p, Portal().Certificate(), "/dev/null")) != 0;
    state.counters["failures"] = failures;
}

// Registration order matters, because the curl benchmark replays what this one records. Real time
// is used since much of the work happens on other threads or in child processes.
BENCHMARK(BM_FullSyncOfMyContacts)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Curl32Requests)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
