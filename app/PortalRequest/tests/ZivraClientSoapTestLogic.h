// Test support of the request layer: an HTTP stack that answers each exchange through the
// test's function (and records URL, body and options), and a scripted application logic
// that fills AppLogicServices and records every event. Request threads end through the
// fake's internal event 10, which the test thread collects as the event thread would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Cs/transport/KemCsWebProxy.h"
#include "Os/KemOs.h"
#include "Os/KemThread.h"
#include "Os/testing/KemTestWait.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/Portal/AppZcsoapOperations.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/Wpad/AppWpad.h"

struct ZivraTestExchange
{
    std::string url, body;
    std::map<std::string, std::string> options;
};
struct ZivraTestAnswer
{
    ZivraTestAnswer(uint32_t s, int32_t r, std::string b, std::string l = "")
        : status(s), result(r), body(std::move(b)), location(std::move(l))
    {
    }
    uint32_t status;
    int32_t result; // the stack's own result (0 when an exchange took place)
    std::string body;
    std::string location;
};

struct ZivraTestStack
{
    KemHttpStack stack;
    std::function<ZivraTestAnswer(const ZivraTestExchange&)> answer;
    std::mutex lock;
    std::vector<ZivraTestExchange> exchanges;

    static ZivraTestStack*& Instance()
    {
        static ZivraTestStack* instance = nullptr;
        return instance;
    }
    std::vector<ZivraTestExchange> Exchanges()
    {
        std::lock_guard<std::mutex> hold(lock);
        return exchanges;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        exchanges.clear();
    }
    static bool Send(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                     KemHttpResponse* response)
    {
        ZivraTestStack* s = Instance();
        ZivraTestExchange e;
        e.url = KemStringGetCStr(&session->url);
        e.body = KemStringGetCStr(body);
        for (const char* name : {"UserName", "Password", "SoapAction", "WebProxyAddress", "WebProxyPort", "VerifyPeer"})
        {
            const KemString* v = KemHttpRequestOptionsGet(options, name);
            if (v)
                e.options[name] = KemStringGetCStr(v);
        }
        std::function<ZivraTestAnswer(const ZivraTestExchange&)> answer;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            s->exchanges.push_back(e);
            answer = s->answer;
        }
        const ZivraTestAnswer a = answer ? answer(e) : ZivraTestAnswer(0, 7, "");
        response->httpStatus = a.status;
        response->result = a.result;
        KemStringAssignCStr(&response->body, a.body.c_str());
        if (a.status == 302 || a.status == 301)
            KemStringAssignCStr(&response->redirectUrl, a.location.c_str());
        return a.status == 200 && a.result == 0;
    }
    static KemHttpSession* Create(KemHttpStack*, const KemString* url, KemAllocator* allocator)
    {
        static const KemHttpSessionPlugIn plugIn = {nullptr, nullptr, &Send};
        // KemHttpSessionDestroy returns a block of the stack's own session size.
        auto* session = static_cast<KemHttpSession*>(KemAllocatorAllocate(allocator, sizeof(KemWinHttpSession)));
        if (!session)
            return nullptr;
        session->plugIn = &plugIn;
        session->allocator = allocator;
        KemStringConstructCopy(&session->url, url);
        return session;
    }
};

struct ZivraTestEvent
{
    uint32_t event;
    std::vector<uint8_t> payload;
};

// The application logic as the request layer sees it.
struct ZivraClientSoapTestLogic
{
    KemTestCondition changed;
    std::vector<ZivraTestEvent> out, internal, in;
    std::vector<ZivraClientSoapRequest> ended; // copies not yet collected
    std::vector<uint32_t> sequences;           // of every collected request, in order
    std::atomic<bool> guestSignedIn{false};
    std::atomic<int32_t> callState{0};
    std::atomic<int32_t> loginState{1};
    std::atomic<uint32_t> loginAttempt{0}; // the logic's current sign-in attempt
    std::atomic<int32_t> waitWord{0};
    std::atomic<int32_t> registrationState{0};
    std::atomic<int32_t> clientType{2};
    std::atomic<int32_t> loginType{1};
    std::atomic<int> proxyQuestions{0};
    // The destinations the requests asked the web-proxy question for, in order.
    std::mutex proxyLock;
    std::vector<std::string> proxyDestinations;
    std::atomic<uint32_t> userFeatures{0};
    std::atomic<bool> requestLevel2{false}; // the portal feature that asks for request level 2
    std::string proxyAddress; // a configured proxy for every destination when not empty
    std::string proxyPort = "3128";
    // Called on every change of the login state, on the request thread.
    std::function<void(int32_t state)> onLoginState;
    std::string endpointId = "EID-1";
    std::string sessionAccessKey = "sak";
    std::string selfEntityId; // the signed-in user's own entity
    void* configuration = nullptr; // an AppConfiguration the test built, or none
    // What the request types read and store (guarded: request threads write them).
    std::mutex stateLock;
    std::string conferenceId, portalPrefix, guestUserName = "guest-ann";
    std::atomic<int32_t> guestId{7};
    std::atomic<int32_t> storedLoginType{0};
    std::atomic<int> prefixRefreshes{0};
    std::atomic<bool> downloadCancel{false};
    std::vector<std::pair<int32_t, std::string>> contactsCache;
    std::string ConferenceId()
    {
        std::lock_guard<std::mutex> hold(stateLock);
        return conferenceId;
    }
    // Called while the request thread waits for the link (the test moves the registration).
    std::function<bool(uint32_t timeoutMs)> onLinkWait;

    AppLogicServices Table()
    {
        AppLogicServices t{};
        t.context = this;
        t.getLoginState = [](void* c) { return Self(c)->loginState.load(); };
        t.setLoginState = [](void* c, int32_t v)
        {
            Self(c)->loginState = v;
            if (Self(c)->onLoginState)
                Self(c)->onLoginState(v);
        };
        t.getLoginAttempt = [](void* c) { return Self(c)->loginAttempt.load(); };
        t.getLinkWaitWord = [](void* c) { return Self(c)->waitWord.load(); };
        t.setLinkWaitWord = [](void* c, int32_t v) { Self(c)->waitWord = v; };
        t.waitLinkSemaphore = [](void* c, uint32_t ms)
        { return Self(c)->onLinkWait ? Self(c)->onLinkWait(ms) : false; };
        t.getRegistrationState = [](void* c) { return Self(c)->registrationState.load(); };
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            auto* self = Self(c);
            self->changed.Update(
                [&]
                {
                    if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && size == sizeof(ZivraClientSoapRequest))
                        self->ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
                    else
                        self->internal.push_back({event, Bytes(payload, size)});
                });
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        { Self(c)->changed.Update([&] { Self(c)->out.push_back({event, Bytes(payload, size)}); }); };
        t.sendEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        { Self(c)->changed.Update([&] { Self(c)->in.push_back({event, Bytes(payload, size)}); }); };
        t.collectWebProxyConfiguration = [](void* c, const char* destination, void* wpad, void* info)
        {
            auto* self = Self(c);
            ++self->proxyQuestions;
            {
                std::lock_guard<std::mutex> hold(self->proxyLock);
                self->proxyDestinations.push_back(destination ? destination : "");
            }
            if (self->proxyAddress.empty())
                return false;
            AppWpadClientSetConfiguration(static_cast<AppWpadClient*>(wpad), destination, "",
                                          APP_WPAD_FLAG_CONFIGURED);
            auto* proxy = static_cast<AppWpadWebProxyInfo*>(info);
            snprintf(proxy->proxyAddress, sizeof(proxy->proxyAddress), "%s", self->proxyAddress.c_str());
            snprintf(proxy->proxyPort, sizeof(proxy->proxyPort), "%s", self->proxyPort.c_str());
            return true;
        };
        t.getEndpointId = [](void* c, char* b, uint32_t n) { snprintf(b, n, "%s", Self(c)->endpointId.c_str()); };
        t.getSessionAccessKey = [](void* c, char* b, uint32_t n)
        { snprintf(b, n, "%s", Self(c)->sessionAccessKey.c_str()); };
        t.getPassword = [](void*, char* b, uint32_t n) { snprintf(b, n, "pw"); };
        t.getCacCertificate = [](void*, char* b, uint32_t n) { snprintf(b, n, "%s", ""); };
        t.isClientStarted = [](void*) { return true; };
        t.isGuestSignedIn = [](void* c) { return Self(c)->guestSignedIn.load(); };
        t.getLoginType = [](void* c) { return Self(c)->loginType.load(); };
        t.getCallState = [](void* c) { return Self(c)->callState.load(); };
        t.getClientType = [](void* c) { return Self(c)->clientType.load(); };
        t.setClientType = [](void* c, int32_t v) { Self(c)->clientType = v; };
        t.setPortalIsCac2 = [](void*, bool) {};
        t.isPortalFeatureEnabled = [](void* c, bool, uint32_t feature)
        { return feature == 11 && Self(c)->requestLevel2.load(); };
        t.setPortalFeatures = [](void* c, bool guest, uint32_t count, const uint32_t*, const uint8_t*)
        {
            if (!guest)
                Self(c)->userFeatures = count;
        };
        t.getProductName = [](void*, char* b, uint32_t n) { snprintf(b, n, "ZivraDesktop"); };
        t.getVersionTag = [](void*, char* b, uint32_t n) { snprintf(b, n, "TAG_1"); };
        t.getSystemModel = [](void*, char*, uint32_t) { return false; };
        t.getOsVersion = [](void*) { return 13; };
        t.getConfiguration = [](void* c) -> void* { return Self(c)->configuration; };
        t.getSelfEntityId = [](void* c, char* b, uint32_t n) { snprintf(b, n, "%s", Self(c)->selfEntityId.c_str()); };
        t.getConferenceId = [](void* c, char* b, uint32_t n) { snprintf(b, n, "%s", Self(c)->ConferenceId().c_str()); };
        t.setConferenceId = [](void* c, const char* id)
        {
            std::lock_guard<std::mutex> hold(Self(c)->stateLock);
            Self(c)->conferenceId = id;
        };
        t.getPortalPrefix = [](void* c, char* b, uint32_t n)
        {
            std::lock_guard<std::mutex> hold(Self(c)->stateLock);
            snprintf(b, n, "%s", Self(c)->portalPrefix.c_str());
        };
        t.refreshPortalPrefix = [](void* c) { ++Self(c)->prefixRefreshes; };
        t.getGuestId = [](void* c) { return Self(c)->guestId.load(); };
        t.getGuestUserName = [](void* c, char* b, uint32_t n)
        {
            std::lock_guard<std::mutex> hold(Self(c)->stateLock);
            snprintf(b, n, "%s", Self(c)->guestUserName.c_str());
        };
        t.setLoginType = [](void* c, int32_t v) { Self(c)->storedLoginType = v; };
        t.getDownloadCancel = [](void* c) { return Self(c)->downloadCancel.load(); };
        t.setDownloadCancel = [](void* c, bool v) { Self(c)->downloadCancel = v; };
        t.manageContactsCache = [](void* c, int32_t action, const char* id)
        {
            std::lock_guard<std::mutex> hold(Self(c)->stateLock);
            Self(c)->contactsCache.emplace_back(action, id);
        };
        return t;
    }

    // Collects ended requests (joins their threads) until n have ended in all.
    bool WaitEnded(size_t n)
    {
        for (;;)
        {
            std::vector<ZivraClientSoapRequest> batch;
            const bool ok = changed.Wait([&] { return !ended.empty() || sequences.size() >= n; });
            changed.Update([&] { batch.swap(ended); });
            for (auto& r : batch)
            {
                const uint32_t sequence = static_cast<const AppZcsoapRecordHead*>(r.operationRecord)->sequenceNumber;
                ZivraClientSoapRequestEnded(&r);
                changed.Update([&] { sequences.push_back(sequence); });
            }
            if (!ok || changed.Read([&] { return sequences.size(); }) >= n)
                return ok && changed.Read([&] { return sequences.size(); }) >= n;
        }
    }
    std::vector<uint32_t> EndedSequences() { return changed.Read([&] { return sequences; }); }
    std::vector<ZivraTestEvent> OutEvents() { return changed.Read([&] { return out; }); }
    std::vector<ZivraTestEvent> InEvents() { return changed.Read([&] { return in; }); }
    std::vector<int32_t> SignedOutReasons()
    {
        return changed.Read(
            [&]
            {
                std::vector<int32_t> reasons;
                for (auto& e : internal)
                    if (e.event == APP_INTERNALEVENT_USER_SIGNED_OUT && e.payload.size() == 4)
                        reasons.push_back(*reinterpret_cast<const int32_t*>(e.payload.data()));
                return reasons;
            });
    }
    std::vector<ZivraTestEvent> InternalEvents() { return changed.Read([&] { return internal; }); }
    void ClearEvents()
    {
        changed.Update(
            [&]
            {
                out.clear();
                internal.clear();
                in.clear();
            });
    }

private:
    static ZivraClientSoapTestLogic* Self(void* c) { return static_cast<ZivraClientSoapTestLogic*>(c); }
    static std::vector<uint8_t> Bytes(const void* p, uint32_t n)
    {
        return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
};

class ZivraClientSoapLogicFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemCsWebProxyInitialize());
        ASSERT_TRUE(AppZcsoapClientInitialize());
    }
    static void TearDownTestSuite()
    {
        AppZcsoapClientUninitialize();
        KemOsUninitialize();
    }
    void SetUp() override
    {
        // The "App" category exists before a test's log capture selects it by name.
        ASSERT_GE(AppLogCategory(), 0);
        stack.stack.plugIn = &kPlugIn;
        stack.stack.allocator = nullptr;
        ZivraTestStack::Instance() = &stack;
        if (scripted)
            AppZcsoapClientUseHttpStack(&stack.stack);
        else
        {
            AppZcsoapClientUninitialize();
            ASSERT_TRUE(AppZcsoapClientInitialize()); // the real HTTP stack
        }
        const AppLogicServices table = logic.Table();
        AppLogicServicesSet(&table);
        ZivraClientSoapInitializeListOfThreads(&logic);
        ZivraClientSoapResetWebProxyUse();
        ZivraClientSoapClearSavedPassword();
    }
    void TearDown() override
    {
        EXPECT_TRUE(KemTestWaitUntil([] { return ZivraClientSoapActiveThreads() == 0; }));
        logic.WaitEnded(logic.EndedSequences().size());
        AppLogicServicesSet(nullptr);
        AppZcsoapClientUseHttpStack(nullptr);
        ZivraTestStack::Instance() = nullptr;
        ZivraClientSoapResetWebProxyUse();
        ZivraClientSoapClearSavedPassword();
    }

    static constexpr KemHttpStackPlugIn kPlugIn = {&ZivraTestStack::Create};
    bool scripted = true; // false: requests go through the real HTTP stack
    ZivraTestStack stack;
    ZivraClientSoapTestLogic logic;
};
