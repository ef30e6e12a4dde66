// A synchronous page read of 50 records (58,400 bytes) from a filled my-contacts cache, beside
// a memcpy of the same bytes from one buffer to another, in the same run. The cache is filled
// once by a sender that answers every search at once from a list of 1,000 contacts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/Config/AppLogicServices.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"

namespace
{

const uint32_t kContacts = 1000;

bool AnswerAtOnce(void* logic, const ZivraClientPrivateSoapInEvent* in, ZivraClientSoapCallback callback)
{
    static ZivraClientSoapSearchPayload a;
    std::memset(&a, 0, sizeof(a));
    a.head.requestType = in->requestType == 14 ? 13 : in->requestType;
    a.head.requestTag = in->requestTag;
    a.result = 1000;
    a.total = kContacts;
    a.start = static_cast<uint32_t>(in->search.start);
    for (uint32_t i = a.start; i < kContacts && a.count < static_cast<uint32_t>(in->search.limit); ++i)
    {
        ZivraClientEntity& e = a.entities[a.count++];
        std::snprintf(e.entityId, sizeof(e.entityId), "%u", i);
        std::snprintf(e.displayName, sizeof(e.displayName), "Contact number %u", i);
        e.entityType = 1;
        e.canCallDirect = 1;
    }
    callback(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &a, sizeof(a));
    return true;
}

struct FilledCache
{
    FilledCache()
    {
        AppLogicServices s{};
        s.context = this;
        AppLogicServicesSet(&s);
        PortalDataCacheSetSearchSender(&AnswerAtOnce);
        if (PortalDataCacheToggleDebug() != 0) // dumps off
            PortalDataCacheToggleDebug();
        ZivraClientPortalCacheStartRequest r{};
        r.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        r.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
        PortalDataCacheProcessEvent(this, &r, sizeof(r));
        for (;;)
        {
            ZivraClientPortalCacheSummary summary{};
            summary.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
            PortalDataCacheRetrieveCacheSummay(this, &summary);
            if (summary.syncStatus == 3 && summary.cachedCount == kContacts)
                break;
            std::this_thread::yield();
        }
    }
    ~FilledCache() { PortalDataCacheDestroyAll(this); }
};

void PageRead(benchmark::State& state)
{
    static FilledCache cache;
    static ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
    uint32_t start = 0;
    for (auto _ : state)
    {
        page.cacheId = ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
        page.startIndex = start;
        page.numEntries = 50;
        PortalDataCacheRetrieveUserData(&cache, &page);
        benchmark::DoNotOptimize(page.records[49].index);
        start = (start + 50) % (kContacts - 50);
    }
    state.SetBytesProcessed(state.iterations() * sizeof(page.records));
}
BENCHMARK(PageRead);

void MemcpyOfTheSameBytes(benchmark::State& state)
{
    std::vector<PortalDataCacheRecord> from(kContacts), to(50);
    uint32_t start = 0;
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data() + start, 50 * sizeof(PortalDataCacheRecord));
        benchmark::DoNotOptimize(to[49].index);
        benchmark::ClobberMemory();
        start = (start + 50) % (kContacts - 50);
    }
    state.SetBytesProcessed(state.iterations() * 50 * sizeof(PortalDataCacheRecord));
}
BENCHMARK(MemcpyOfTheSameBytes);

} // namespace
