// A join by display name whose search returns 32 entities and no match, end to end over
// loopback TLS against the test portal (request made, its thread, the search written, posted
// and read, the 37,280-byte payload built and reported, the thread joined), beside curl
// posting the very same search request to the same portal with xmllint then parsing its
// answer, in the same run. Both wait on the same single-threaded portal.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/Config/AppLogicServices.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "bench/Portal/AppPortalBenchPeer.h"

namespace
{

// The application logic: collects each request's end and its report.
struct Logic
{
    AppPortalBenchEndedRequests requests; // its lock also guards the last report
    uint32_t lastSize = 0, lastResult = 0, lastPlugin = 0, lastStatus = 0;

    AppLogicServices Table()
    {
        AppLogicServices t{};
        t.context = this;
        t.isClientStarted = [](void*) { return true; };
        t.getLoginType = [](void*) { return 1; };
        t.getEndpointId = [](void*, char* b, uint32_t n) { snprintf(b, n, "EID-BENCH"); };
        t.getSessionAccessKey = [](void*, char* b, uint32_t n) { snprintf(b, n, "sak"); };
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            Self(c)->requests.Record(event, payload, size);
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP || size < 20)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->requests.lock);
            Self(c)->lastSize = size;
            memcpy(&Self(c)->lastResult, static_cast<const uint8_t*>(payload) + 16, 4);
            memcpy(&Self(c)->lastPlugin, static_cast<const uint8_t*>(payload) + 4, 4);
            memcpy(&Self(c)->lastStatus, static_cast<const uint8_t*>(payload) + 8, 4);
        };
        return t;
    }
    void WaitEnded()
    {
        requests.Join([] { return false; }, true);
    }
    static Logic* Self(void* c) { return static_cast<Logic*>(c); }
};

std::string SearchScript()
{
    std::string entities;
    for (int i = 0; i < 32; ++i)
    {
        const std::string n = std::to_string(i);
        entities += std::string(i ? ", " : "") + "{\"entityID\": \"" + n + "\", \"EntityType\": \"" +
                    (i % 4 ? "Member" : "Room") + "\", \"displayName\": \"Member Number " + n +
                    " & Partner\", \"extension\": \"10" + n + "\", \"description\": \"A long description of "
                    "directory entry " + n + " as the portal keeps it\", \"MemberStatus\": \"Online\", "
                    "\"MemberMode\": \"Available\", \"canCallDirect\": true, \"RoomMode\": {\"roomURL\": "
                    "\"https://portal.zivra.example/flex.html?roomdirect.html&key=AbCdEfGhIj" + n +
                    "\", \"isLocked\": false, \"hasPIN\": false}}";
    }
    return "{\"element\": \"SearchRequest\", \"values\": {\"total\": 32, \"Entity\": [" + entities + "]}}";
}

AppPortalBenchPortal& ThePortal()
{
    static AppPortalBenchPortal portal({SearchScript()});
    return portal;
}

bool StartModules()
{
    if (!ThePortal().StartModules())
        return false;
    ZivraClientSoapSetSavedPassword("pw");
    return true;
}

// One join by a name no entity has: the search alone, reported as a join (1011).
void SearchByName(Logic& logic, const std::string& address)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = 6;
    snprintf(in.joinByName.displayName, sizeof(in.joinByName.displayName), "Nobody By That Name");
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "pw", nullptr);
    logic.WaitEnded();
}

void BM_SearchByDisplayName(benchmark::State& state)
{
    AppPortalBenchPortal& portal = ThePortal();
    if (!StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    Logic logic;
    const AppLogicServices table = logic.Table();
    AppLogicServicesSet(&table);
    ZivraClientSoapInitializeListOfThreads(&logic);
    for (auto _ : state)
        SearchByName(logic, portal.Address());
    state.counters["payload"] = logic.lastSize;
    state.counters["result"] = logic.lastResult; // 1011: searched, no match
    state.counters["status"] = logic.lastStatus;
    state.counters["plugin"] = logic.lastPlugin;
    ZivraClientSoapUninitializeListOfThreads(&logic);
    AppLogicServicesSet(nullptr);
}

void BM_CurlThenXmllint(benchmark::State& state)
{
    AppPortalBenchPortal& portal = ThePortal();
    if (!StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    {
        Logic logic;
        const AppLogicServices table = logic.Table();
        AppLogicServicesSet(&table);
        SearchByName(logic, portal.Address());
        AppLogicServicesSet(nullptr);
    }
    AppPortalBenchPosted search;
    {
        std::lock_guard<std::mutex> hold(AppPortalBenchStack::Get().lock);
        if (!AppPortalBenchStack::Get().posted.empty())
            search = AppPortalBenchStack::Get().posted.back();
    }
    if (search.body.empty())
    {
        state.SkipWithError("the search was not sent");
        return;
    }
    const std::string answer = portal.dir + "/answer.xml";
    const std::vector<std::string> curl = AppPortalBenchCurl(search, portal.Certificate(), answer);
    const std::vector<std::string> xmllint = {"xmllint", "--noout", answer};
    int64_t failures = 0;
    for (auto _ : state)
    {
        failures += AppPortalBenchRun(curl) != 0;
        failures += AppPortalBenchRun(xmllint) != 0;
    }
    struct stat st;
    state.counters["answer bytes"] = stat(answer.c_str(), &st) == 0 ? (double)st.st_size : 0;
    state.counters["failures"] = (double)failures;
}

} // namespace

BENCHMARK(BM_SearchByDisplayName)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CurlThenXmllint)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
