// A whole sign-in over TLS against the test portal (version, login, features, user name and
// link: one request thread, a fresh connection per request) beside curl posting the same
// request bodies to the same portal, one `curl --no-keepalive` per request, in the same run.
// Both wait on the same single-threaded portal; the sign-in also pays its thread, the SOAP
// writing and reading, and the state it reports. Counters: requests and request threads
// started per sign-in.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/Config/AppLogicServices.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "bench/Portal/AppPortalBenchPeer.h"

namespace
{

// The application logic of a user whose manager registration is already active.
struct Logic
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZivraClientSoapRequest> ended;
    int finished = 0;
    int failed = 0;
    std::atomic<int> threads{0};
    std::atomic<int32_t> loginState{1};

    AppLogicServices Table()
    {
        AppLogicServices t{};
        t.context = this;
        t.getLoginState = [](void* c) { return Self(c)->loginState.load(); };
        t.setLoginState = [](void* c, int32_t v) { Self(c)->loginState = v; };
        t.getRegistrationState = [](void*) { return 2; };
        t.isClientStarted = [](void*) { return true; };
        t.getLoginType = [](void*) { return 1; };
        t.getClientType = [](void*) { return 2; };
        t.getOsVersion = [](void*) { return 13; };
        t.getEndpointId = [](void*, char* b, uint32_t n) { snprintf(b, n, "EID-BENCH"); };
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && size == sizeof(ZivraClientSoapRequest))
            {
                std::lock_guard<std::mutex> hold(Self(c)->lock);
                Self(c)->ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
                ++Self(c)->threads;
                Self(c)->changed.notify_all();
            }
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void*, uint32_t)
        {
            if (event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN && event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->lock);
            ++Self(c)->finished;
            Self(c)->failed += event == ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT;
            Self(c)->changed.notify_all();
        };
        return t;
    }
    // Waits for the end report and the request's thread, and joins it.
    void WaitSignIn(int n)
    {
        std::vector<ZivraClientSoapRequest> batch;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return finished >= n && !ended.empty(); });
            batch.swap(ended);
        }
        for (auto& r : batch)
            ZivraClientSoapRequestEnded(&r);
    }
    static Logic* Self(void* c) { return static_cast<Logic*>(c); }
};

const char* const kLinkAnswer = "{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": "
                               "\"e1\", \"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": "
                               "\"100\", \"description\": \"d\"}}}";

AppPortalBenchPortal& ThePortal()
{
    static AppPortalBenchPortal portal({kLinkAnswer});
    return portal;
}

void SignIn(Logic& logic, int n, const std::string& address)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapLogIn;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "pw", nullptr);
    logic.WaitSignIn(n);
}

void BM_SignInChain(benchmark::State& state)
{
    AppPortalBenchPortal& portal = ThePortal();
    if (!portal.StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    Logic logic;
    const AppLogicServices table = logic.Table();
    AppLogicServicesSet(&table);
    ZivraClientSoapInitializeListOfThreads(&logic);
    AppPortalBenchStack& stack = AppPortalBenchStack::Get();
    stack.requests = 0;
    int n = 0;
    for (auto _ : state)
        SignIn(logic, ++n, portal.Address());
    state.counters["requests/signin"] = (double)stack.requests.load() / n;
    state.counters["threads/signin"] = (double)logic.threads.load() / n;
    state.counters["failures"] = logic.failed;
    ZivraClientSoapUninitializeListOfThreads(&logic);
    AppLogicServicesSet(nullptr);
}

void BM_CurlSameRequests(benchmark::State& state)
{
    AppPortalBenchPortal& portal = ThePortal();
    if (!portal.StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    // One sign-in, recorded, gives the requests curl sends.
    AppPortalBenchStack& stack = AppPortalBenchStack::Get();
    {
        std::lock_guard<std::mutex> hold(stack.lock);
        stack.posted.clear();
    }
    {
        Logic logic;
        const AppLogicServices table = logic.Table();
        AppLogicServicesSet(&table);
        SignIn(logic, 1, portal.Address());
        AppLogicServicesSet(nullptr);
    }
    std::vector<std::vector<std::string>> commands;
    for (const auto& p : stack.posted)
        commands.push_back(AppPortalBenchCurl(p, portal.Certificate(), "/dev/null"));
    int64_t failures = 0;
    for (auto _ : state)
        for (auto& command : commands)
            failures += AppPortalBenchRun(command) != 0;
    state.counters["requests/signin"] = (double)commands.size();
    state.counters["failures"] = (double)failures;
}

} // namespace

BENCHMARK(BM_SignInChain)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CurlSameRequests)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
