// The portal data cache's my-contacts cache, filled for a benchmark: its search sender answers
// every search at once from a list of `count` entities (each written by `fill`), and the
// constructor waits until the cache holds them all. One filled cache at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <thread>

#include "app/Config/AppLogicServices.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"

struct KemBenchFilledCache
{
    using Fill = void (*)(ZivraClientEntity& entity, uint32_t index);

    KemBenchFilledCache(uint32_t count, Fill fill)
    {
        Count() = count;
        EntityFill() = fill;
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
            if (summary.syncStatus == 3 && summary.cachedCount == count)
                break;
            std::this_thread::yield();
        }
    }
    ~KemBenchFilledCache() { PortalDataCacheDestroyAll(this); }

private:
    static uint32_t& Count()
    {
        static uint32_t count = 0;
        return count;
    }
    static Fill& EntityFill()
    {
        static Fill fill = nullptr;
        return fill;
    }

    static bool AnswerAtOnce(void* logic, const ZivraClientPrivateSoapInEvent* in, ZivraClientSoapCallback callback)
    {
        static ZivraClientSoapSearchPayload a;
        std::memset(&a, 0, sizeof(a));
        a.head.requestType = in->requestType == 14 ? 13 : in->requestType;
        a.head.requestTag = in->requestTag;
        a.result = 1000;
        a.total = Count();
        a.start = static_cast<uint32_t>(in->search.start);
        for (uint32_t i = a.start; i < Count() && a.count < static_cast<uint32_t>(in->search.limit); ++i)
            EntityFill()(a.entities[a.count++], i);
        callback(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &a, sizeof(a));
        return true;
    }
};
