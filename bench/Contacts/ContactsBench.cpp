// The user's own list of 5,000 entries, as it reaches the GUI: each 50-entity page of the portal
// data cache's retrieve report turned into contacts (ZDAddOwnContactsPage: the entity record
// read, the status text and icons, the default room, the user counted and not listed), and each
// contact looked up among 500 favorites. Beside it, interleaved in the same run, the cache's own
// synchronous read of the same 100 pages from a filled cache (what the library does to give the
// bridge those pages). Printed: the whole list and one page in milliseconds, and the ratio ours /
// the cache's read. Aim: the whole list well under 100 ms, a page under 2 ms.
#include <benchmark/benchmark.h>

#include <QSet>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/Config/AppLogicServices.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"
#include "bench/common/KemBenchFilledCache.h"
#include "bench/common/KemBenchTiming.h"
#include "source/bridge/ZDZivraClientPlugIn.h"

namespace
{

const uint32_t kEntries = 5000, kPage = 50, kPages = kEntries / kPage;

void FillEntity(ZivraClientEntity& e, uint32_t i)
{
    std::snprintf(e.entityId, sizeof(e.entityId), "e-%u", i);
    std::snprintf(e.displayName, sizeof(e.displayName), "Contact number %u", i);
    std::snprintf(e.emailAddress, sizeof(e.emailAddress), "c%u@example.org", i);
    e.entityType = 1;
    e.memberStatus = 1 + i % 4;
    e.canCallDirect = 1;
}

// The 100 retrieve reports as the bridge receives them: kind, request id, then the page.
std::vector<std::vector<uint8_t>> Reports(KemBenchFilledCache& cache)
{
    std::vector<std::vector<uint8_t>> reports;
    ZivraClientPortalCacheRetrieveReport report{};
    for (uint32_t p = 0; p < kPages; ++p)
    {
        std::memset(&report, 0, sizeof(report));
        report.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
        report.page.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
        report.page.startIndex = p * kPage;
        report.page.numEntries = kPage;
        PortalDataCacheRetrieveUserData(&cache, &report.page);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&report);
        reports.emplace_back(bytes, bytes + sizeof(report));
    }
    return reports;
}

void BM_OwnList(benchmark::State& state)
{
    static KemBenchFilledCache cache(kEntries, &FillEntity);
    const std::vector<std::vector<uint8_t>> reports = Reports(cache);
    QSet<QString> favorites;
    for (uint32_t i = 0; i < kEntries; i += 10)
        favorites.insert(QStringLiteral("e-%1").arg(i));
    static ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
    uint32_t marked = 0;
    auto cacheRead = [&] {
        return KemBenchSeconds([&] {
            for (uint32_t p = 0; p < kPages; ++p)
            {
                page.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
                page.startIndex = p * kPage;
                page.numEntries = kPage;
                PortalDataCacheRetrieveUserData(&cache, &page);
                benchmark::DoNotOptimize(page.records[kPage - 1].index);
            }
        });
    };
    auto ours = [&] {
        return KemBenchSeconds([&] {
            ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
            for (const std::vector<uint8_t>& r : reports)
                ZDAddOwnContactsPage(&list, r.data(), uint32_t(r.size()), QStringLiteral("e-7"), true);
            for (ZDContact& c : list.contacts)
                marked += (c.isInMyContacts = favorites.contains(c.entityID)) ? 1 : 0;
            benchmark::DoNotOptimize(list.contacts.size());
        });
    };
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state)
    {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            5,
            [&] {
                const double s = cacheRead();
                theirs = std::min(theirs, s);
                return s;
            },
            [&] {
                const double s = ours();
                mine = std::min(mine, s);
                return s;
            });
        KemBenchReportRatio(state, "x_cache_read", ratio);
    }
    state.counters["list_ms"] = mine * 1000;
    state.counters["page_ms"] = mine * 1000 / kPages;
    state.counters["cache_read_ms"] = theirs * 1000;
    std::printf("own list of %u: %.2f ms (%.3f ms a page), the cache's read of the same pages %.2f ms, ratio %.1f\n",
                kEntries, mine * 1000, mine * 1000 / kPages, theirs * 1000, theirs > 0 ? mine / theirs : 0.0);
    benchmark::DoNotOptimize(marked);
}
BENCHMARK(BM_OwnList)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
