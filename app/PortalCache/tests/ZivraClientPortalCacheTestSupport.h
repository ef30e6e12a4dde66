// Test support of the portal data cache: a scripted application logic (reports, thread-end
// events, own entity ID) and a scripted portal behind the search sender. The portal holds
// the three lists; a search is either answered at once from them (automatic mode, on the
// cache thread through the completion callback, as the request layer would from its own
// thread) or held until the test answers it, changes it or drops it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemThread.h"
#include "Os/testing/KemTestWait.h"
#include "app/Config/AppLogicServices.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"

namespace zivra_cache_test
{

struct Search
{
    int32_t type;
    uint32_t tag, start, limit;
    std::string query;
};

inline ZivraClientEntity Entity(const std::string& id, int32_t type = 1, const std::string& owner = "")
{
    ZivraClientEntity e;
    std::memset(&e, 0, sizeof(e));
    std::snprintf(e.entityId, sizeof(e.entityId), "%s", id.c_str());
    std::snprintf(e.displayName, sizeof(e.displayName), "Name %s", id.c_str());
    std::snprintf(e.ownerId, sizeof(e.ownerId), "%s", owner.c_str());
    e.entityType = type;
    e.canCallDirect = 1;
    return e;
}

class FakeCacheLogic
{
public:
    FakeCacheLogic()
    {
        self_ = this;
        AppLogicServices s{};
        s.context = this;
        s.outEvent = [](void* c, uint32_t event, const void* payload, uint32_t size) {
            static_cast<FakeCacheLogic*>(c)->OnReport(event, payload, size);
        };
        s.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size) {
            auto* f = static_cast<FakeCacheLogic*>(c);
            std::lock_guard<std::mutex> g(f->lock_);
            if (event == APP_INTERNALEVENT_PORTALDATACACHE_THREADEND)
                ++f->threadEnds_;
            // A portal request's thread hands itself back, as to the logic's event thread: it is
            // joined and released later, never on its own thread.
            if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && payload && size == sizeof(ZivraClientSoapRequest))
                f->endedRequests_.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
            f->changed_.notify_all();
            return true;
        };
        s.getSelfEntityId = [](void* c, char* buffer, uint32_t size) {
            auto* f = static_cast<FakeCacheLogic*>(c);
            std::lock_guard<std::mutex> g(f->lock_);
            std::snprintf(buffer, size, "%s", f->selfId_.c_str());
        };
        AppLogicServicesSet(&s);
        PortalDataCacheSetSearchSender(&Sender);
        PortalDataCacheSetSleep([](uint32_t ms) { self_->sleptMs_ += ms; });
    }
    ~FakeCacheLogic()
    {
        Release();
        PortalDataCacheDestroyAll(this);
        for (const ZivraClientSoapRequest& request : endedRequests_)
            ZivraClientSoapRequestEnded(&request);
        PortalDataCacheSetSearchSender(nullptr);
        PortalDataCacheSetSleep(nullptr);
        AppLogicServicesSet(nullptr);
        self_ = nullptr;
    }

    // ---- the portal ----
    std::vector<ZivraClientEntity> directory, contacts, rooms, contactIds;
    bool automatic = true;
    bool refuse = false;
    // Changes an answer before it goes out (automatic and held answers alike).
    std::function<void(ZivraClientSoapSearchPayload&)> edit;

    // Blocks every search on the cache thread until Release().
    void Block()
    {
        std::lock_guard<std::mutex> g(lock_);
        blocked_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(lock_);
        blocked_ = false;
        changed_.notify_all();
    }
    bool WaitBlocked()
    {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, kKemTestWaitLimit, [&] { return blockedWaiting_; });
    }

    ZivraClientSoapSearchPayload Answer(const Search& s)
    {
        ZivraClientSoapSearchPayload a;
        std::memset(&a, 0, sizeof(a));
        a.head.requestType = s.type == 14 ? 13 : s.type;
        a.head.requestTag = s.tag;
        a.result = 1000;
        const std::vector<ZivraClientEntity>& list =
            s.type == 12 ? directory : s.type == 16 ? contacts : s.type == 14 ? rooms : contactIds;
        a.total = static_cast<uint32_t>(list.size());
        a.start = s.start;
        for (uint32_t i = s.start; i < list.size() && a.count < s.limit; ++i)
            a.entities[a.count++] = list[i];
        if (edit)
            edit(a);
        return a;
    }
    void Deliver(const ZivraClientSoapSearchPayload& a)
    {
        PortalDataCacheEventCallBack(this, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &a, sizeof(a));
    }
    // Answers the oldest held search.
    void AnswerHeld()
    {
        Search s;
        {
            std::lock_guard<std::mutex> g(lock_);
            ASSERT_FALSE(held_.empty());
            s = held_.front();
            held_.pop_front();
        }
        Deliver(Answer(s));
    }
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> g(lock_);
        return held_.size();
    }
    std::vector<Search> Searches()
    {
        std::lock_guard<std::mutex> g(lock_);
        return searches_;
    }
    std::deque<Search> Held()
    {
        std::lock_guard<std::mutex> g(lock_);
        return held_;
    }

    // ---- requests and reports ----
    void Send(const void* request, uint32_t size) { PortalDataCacheProcessEvent(this, request, size); }
    void Start(uint32_t id, const char* text = "", uint32_t requestId = 1)
    {
        ZivraClientPortalCacheStartRequest r{};
        r.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        r.requestId = requestId;
        r.cacheId = id;
        std::snprintf(r.searchText, sizeof(r.searchText), "%s", text);
        Send(&r, sizeof(r));
    }
    // Everything queued before has been handled once this returns, answers it caused
    // included: marker retrieves (answered in queue order) until a round in which nothing
    // else happened.
    void Settle()
    {
        for (int round = 0; round < 100000; ++round)
        {
            uint32_t before;
            {
                std::lock_guard<std::mutex> g(lock_);
                before = activity_;
            }
            const uint32_t marker = 0x70000000u + ++markers_;
            ZivraClientPortalCacheRetrieveRequest r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 9, marker, 0, 0, 0,
                                                    0, 0, 0};
            Send(&r, sizeof(r));
            if (!PortalDataCacheThreadExists())
                return;
            std::unique_lock<std::mutex> l(lock_);
            ASSERT_TRUE(changed_.wait_for(l, kKemTestWaitLimit, [&] { return lastMarker_ == marker; }));
            if (!markerQueued_)
            {
                // The queue had no room for it: let the cache thread work, then try again.
                l.unlock();
                std::this_thread::yield();
                continue;
            }
            if (activity_ == before)
                return;
        }
        FAIL() << "the cache never settled";
    }
    struct Report
    {
        uint32_t type;
        std::vector<uint32_t> words;
    };
    // Reports other than the markers, in order; cleared by the call.
    std::vector<Report> TakeReports()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Report> r;
        r.swap(reports_);
        return r;
    }
    std::vector<ZivraClientPortalCacheRetrieveReport> TakeRetrieves()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<ZivraClientPortalCacheRetrieveReport> r;
        r.swap(retrieves_);
        return r;
    }
    int ThreadEnds()
    {
        std::lock_guard<std::mutex> g(lock_);
        return threadEnds_;
    }
    bool WaitThreadEnds(int n)
    {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, kKemTestWaitLimit, [&] { return threadEnds_ >= n; });
    }
    void ResetThreadEnds()
    {
        std::lock_guard<std::mutex> g(lock_);
        threadEnds_ = 0;
    }
    uint32_t SleptMs() { return sleptMs_.load(); }
    void SetSelf(const std::string& id)
    {
        std::lock_guard<std::mutex> g(lock_);
        selfId_ = id;
    }

private:
    std::vector<ZivraClientSoapRequest> endedRequests_;  // portal requests whose threads ended
    static bool Sender(void*, const ZivraClientPrivateSoapInEvent* in, ZivraClientSoapCallback)
    {
        FakeCacheLogic* f = self_;
        Search s{in->requestType, in->requestTag, static_cast<uint32_t>(in->search.start),
                 static_cast<uint32_t>(in->search.limit), std::string(in->search.query)};
        bool automatic;
        {
            std::unique_lock<std::mutex> l(f->lock_);
            f->blockedWaiting_ = f->blocked_;
            f->changed_.notify_all();
            f->changed_.wait(l, [&] { return !f->blocked_; });
            f->blockedWaiting_ = false;
            if (f->refuse)
                return false;
            f->searches_.push_back(s);
            automatic = f->automatic;
            if (!automatic)
            {
                f->held_.push_back(s);
                ++f->activity_;
            }
        }
        if (automatic)
        {
            // Counted once queued: a settling marker sent after the count comes after it.
            f->Deliver(f->Answer(s));
            std::lock_guard<std::mutex> g(f->lock_);
            ++f->activity_;
        }
        return true;
    }
    void OnReport(uint32_t event, const void* payload, uint32_t size)
    {
        ASSERT_EQ(event, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE);
        std::lock_guard<std::mutex> g(lock_);
        uint32_t type;
        std::memcpy(&type, payload, 4);
        if (type == ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE)
        {
            EXPECT_EQ(size, sizeof(ZivraClientPortalCacheRetrieveReport));
            ZivraClientPortalCacheRetrieveReport r;
            std::memcpy(&r, payload, sizeof(r));
            if (r.page.cacheId == 9 && r.requestId > 0x70000000u)
            {
                lastMarker_ = r.requestId;
                // Answered by the cache thread, or at once because it could not be queued.
                markerQueued_ = std::string(KemThreadGetCurrentName()) == "ZivraClientPortalCacheThread";
            }
            else
                retrieves_.push_back(r);
        }
        else
        {
            ++activity_;
            Report r{type, {}};
            r.words.resize(size / 4);
            std::memcpy(r.words.data(), payload, r.words.size() * 4);
            reports_.push_back(r);
        }
        changed_.notify_all();
    }

    static inline FakeCacheLogic* self_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Search> searches_;
    std::deque<Search> held_;
    std::vector<Report> reports_;
    std::vector<ZivraClientPortalCacheRetrieveReport> retrieves_;
    uint32_t markers_ = 0, lastMarker_ = 0, activity_ = 0;
    std::atomic<uint32_t> sleptMs_{0}; // virtual: the cache's own waits between queue tries
    int threadEnds_ = 0;
    bool blocked_ = false, blockedWaiting_ = false, markerQueued_ = false;
    std::string selfId_;
};

// A synchronous page read.
inline ZivraClientPrivateOutEventPortalDataCacheRetrieve_* ReadPage(uint32_t id, uint32_t start, uint32_t n,
                                                                    uint8_t excl = 0, uint8_t inContacts = 0,
                                                                    uint8_t rooms = 0)
{
    static thread_local ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
    std::memset(&page, 0, sizeof(page));
    page.cacheId = id;
    page.startIndex = start;
    page.numEntries = n;
    page.excludeDisabled = excl;
    page.excludeInMyContacts = inContacts;
    page.excludeMyRooms = rooms;
    PortalDataCacheRetrieveUserData(nullptr, &page);
    return &page;
}

inline std::vector<std::string> Ids(const ZivraClientPrivateOutEventPortalDataCacheRetrieve_* p)
{
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < p->numEntries; ++i)
        ids.emplace_back(p->records[i].entity.entityId);
    return ids;
}

inline std::vector<std::string> Range(const std::vector<ZivraClientEntity>& list, uint32_t first, uint32_t n)
{
    std::vector<std::string> ids;
    for (uint32_t i = first; i < first + n && i < list.size(); ++i)
        ids.emplace_back(list[i].entityId);
    return ids;
}

inline std::vector<ZivraClientEntity> MakeList(const char* prefix, uint32_t n)
{
    std::vector<ZivraClientEntity> list;
    for (uint32_t i = 0; i < n; ++i)
        list.push_back(Entity(std::string(prefix) + std::to_string(i)));
    return list;
}

} // namespace zivra_cache_test
