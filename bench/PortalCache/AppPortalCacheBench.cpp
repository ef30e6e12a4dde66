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
#include "bench/common/KemBenchFilledCache.h"

namespace
{

const uint32_t kContacts = 1000;

void FillEntity(ZivraClientEntity& e, uint32_t i)
{
    std::snprintf(e.entityId, sizeof(e.entityId), "%u", i);
    std::snprintf(e.displayName, sizeof(e.displayName), "Contact number %u", i);
    e.entityType = 1;
    e.canCallDirect = 1;
}

void PageRead(benchmark::State& state)
{
    static KemBenchFilledCache cache(kContacts, &FillEntity);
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
