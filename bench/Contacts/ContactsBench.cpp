// The user's own list of 5,000 entries, as it reaches the GUI: each 50-entity page of the portal
// data cache's retrieve report turned into contacts (ZDAddOwnContactsPage: the entity record
// read, the status text and icons, the default room, the user counted and not listed), and each
// contact looked up among 500 favorites. Beside it, interleaved in the same run:
//  - x_plain: the reference that does the same reading work in plain Qt: every text field of
//    each record of the same 100 reports into a QString, the records into a list indexed by
//    entity id, the same favorites look-up (no status texts, icons or default room: those are
//    ours alone, so the ratio counts them against us);
//  - x_cache_read: the cache's own synchronous read of the same 100 pages from a filled cache
//    (what the library does to give the bridge those pages): far less work, raw records
//    copied, no text made; printed to show the library's share, not as a like-for-like ratio.
// Printed: the whole list and one page in milliseconds, and both ratios (ours over the other).
// Aim: the whole list well under 100 ms, a page under 2 ms.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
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

// The reference's contact: the record's texts and flags in Qt types.
struct PlainContact
{
    QString entityId, participantId, ownerId, displayName, extension, email, tenant, language, roomUrl;
    int type = 0, status = 0, mode = 0, roomStatus = 0;
    bool canCallDirect = false, canJoinMeeting = false, roomLocked = false, favorite = false;
};

PlainContact ReadPlain(const ZivraClientEntity& e)
{
    PlainContact c;
    c.entityId = QString::fromUtf8(e.entityId);
    c.participantId = QString::fromUtf8(e.participantId);
    c.ownerId = QString::fromUtf8(e.ownerId);
    c.displayName = QString::fromUtf8(e.displayName);
    c.extension = QString::fromUtf8(e.extension);
    c.email = QString::fromUtf8(e.emailAddress);
    c.tenant = QString::fromUtf8(e.tenant);
    c.language = QString::fromUtf8(e.language);
    c.roomUrl = QString::fromUtf8(e.roomUrl);
    c.type = e.entityType;
    c.status = e.memberStatus;
    c.mode = e.memberMode;
    c.roomStatus = e.roomStatus;
    c.canCallDirect = e.canCallDirect;
    c.canJoinMeeting = e.canJoinMeeting;
    c.roomLocked = e.roomLocked;
    return c;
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
    auto plain = [&]
    {
        return KemBenchSeconds(
            [&]
            {
                QList<PlainContact> list;
                QHash<QString, qsizetype> byId;
                for (const std::vector<uint8_t>& r : reports)
                {
                    const auto* report = reinterpret_cast<const ZivraClientPortalCacheRetrieveReport*>(r.data());
                    for (uint32_t i = 0; i < report->page.numEntries; ++i)
                    {
                        PlainContact c = ReadPlain(report->page.records[i].entity);
                        if (c.entityId == QStringLiteral("e-7"))
                            continue; // the user, as ours leaves it out
                        byId.insert(c.entityId, list.size());
                        list.append(std::move(c));
                    }
                }
                for (PlainContact& c : list)
                    marked += (c.favorite = favorites.contains(c.entityId)) ? 1 : 0;
                benchmark::DoNotOptimize(list.size());
            });
    };
    double mine = 1e9, theirs = 1e9, plainBest = 1e9;
    const auto best = [](double& kept, double s)
    {
        kept = std::min(kept, s);
        return s;
    };
    for (auto _ : state)
    {
        const KemBenchRatio vsPlain = KemBenchInterleavedRatio(
            5, [&] { return best(plainBest, plain()); }, [&] { return best(mine, ours()); });
        KemBenchReportRatio(state, "x_plain", vsPlain);
        const KemBenchRatio vsCache = KemBenchInterleavedRatio(
            5, [&] { return best(theirs, cacheRead()); }, [&] { return best(mine, ours()); });
        KemBenchReportRatio(state, "x_cache_read", vsCache);
    }
    state.counters["list_ms"] = mine * 1000;
    state.counters["page_ms"] = mine * 1000 / kPages;
    state.counters["plain_ms"] = plainBest * 1000;
    state.counters["cache_read_ms"] = theirs * 1000;
    std::printf("own list of %u: %.2f ms (%.3f ms a page); the plain Qt read of the same records %.2f ms (ratio "
                "%.2f); the cache's read of the same pages %.2f ms (ratio %.1f, far less work)\n",
                kEntries, mine * 1000, mine * 1000 / kPages, plainBest * 1000, plainBest > 0 ? mine / plainBest : 0.0,
                theirs * 1000, theirs > 0 ? mine / theirs : 0.0);
    benchmark::DoNotOptimize(marked);
}
BENCHMARK(BM_OwnList)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
