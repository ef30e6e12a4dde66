// A join by display name whose search returns 32 entities and no match, end to end over
// loopback TLS against the test portal (request made, its thread, the search written, posted
// and read, the 37,280-byte payload built and reported, the thread joined), beside curl
// posting the very same search request to the same portal with xmllint then parsing its
// answer, in the same run. Both wait on the same single-threaded portal.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Cs/KemCsWebProxy.h"
#include "Os/KemOs.h"
#include "app/Config/AppLogicServices.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "tests/peers/KemPeerProcess.h"

extern char** environ;

namespace
{

// The system's HTTP stack, keeping the last request so that curl can post the same one.
struct RecordingStack
{
    KemHttpStack base;
    KemHttpStack* real = nullptr;
    std::mutex lock;
    std::string url, body, action;
    const KemHttpSessionPlugIn* systemSession = nullptr; // the system stack's own session table
};
RecordingStack g_stack;

bool RecordingSend(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                   KemHttpResponse* response)
{
    {
        std::lock_guard<std::mutex> hold(g_stack.lock);
        const KemString* action = KemHttpRequestOptionsGet(options, "SoapAction");
        g_stack.url = KemStringGetCStr(&session->url);
        g_stack.body = KemStringGetCStr(body);
        g_stack.action = action ? KemStringGetCStr(action) : "";
    }
    // The system's stack sends only for a session that carries its own table.
    const KemHttpSessionPlugIn* recording = session->plugIn;
    session->plugIn = g_stack.systemSession;
    const bool ok = KemWinHttpSessionSendRequest(session, body, options, response);
    session->plugIn = recording;
    return ok;
}

KemHttpSession* RecordingCreate(KemHttpStack*, const KemString* url, KemAllocator* allocator)
{
    static const KemHttpSessionPlugIn plugIn = {nullptr, nullptr, &RecordingSend};
    KemHttpSession* session = KemWinHttpStackCreateSession(g_stack.real, url, allocator);
    if (session)
    {
        g_stack.systemSession = session->plugIn;
        session->plugIn = &plugIn;
    }
    return session;
}
const KemHttpStackPlugIn kRecordingPlugIn = {&RecordingCreate};

// The application logic: collects each request's end and its report.
struct Logic
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZivraClientSoapRequest> ended;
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
            if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && size == sizeof(ZivraClientSoapRequest))
            {
                std::lock_guard<std::mutex> hold(Self(c)->lock);
                Self(c)->ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
                Self(c)->changed.notify_all();
            }
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP || size < 20)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->lock);
            Self(c)->lastSize = size;
            memcpy(&Self(c)->lastResult, static_cast<const uint8_t*>(payload) + 16, 4);
            memcpy(&Self(c)->lastPlugin, static_cast<const uint8_t*>(payload) + 4, 4);
            memcpy(&Self(c)->lastStatus, static_cast<const uint8_t*>(payload) + 8, 4);
        };
        return t;
    }
    void WaitEnded()
    {
        std::vector<ZivraClientSoapRequest> batch;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return !ended.empty(); });
            batch.swap(ended);
        }
        for (auto& r : batch)
            ZivraClientSoapRequestEnded(&r);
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

struct Portal
{
    std::string dir;
    KemPeerProcess peer;
    bool ok = false;

    Portal()
    {
        char templ[] = "/tmp/kemsearchbenchXXXXXX";
        if (!mkdtemp(templ))
            return;
        dir = templ;
        // A CA and a server certificate it signed for 127.0.0.1.
        const std::string d = dir + "/";
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=KemBenchCA -days 1 -keyout " + d + "ca.key -out " + d +
            "ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
            "key.pem -out " + d + "req.csr 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " +
            d + "ext.cnf && openssl x509 -req -in " + d + "req.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -days 1 -extfile " + d + "ext.cnf -out " + d + "cert.pem 2>/dev/null";
        ok = system(make.c_str()) == 0 &&
             peer.Start(KEM_PORTAL_PEER, {"--tls", dir + "/cert.pem", dir + "/key.pem"}) &&
             peer.Command(SearchScript()) && peer.WaitForLine("ok");
    }
    ~Portal()
    {
        peer.Stop();
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(peer.port()); }
};

Portal& ThePortal()
{
    static Portal portal;
    return portal;
}

bool StartModules()
{
    static bool started = KemOsInitialize() && KemCsWebProxyInitialize() && AppZcsoapClientInitialize();
    if (!started)
        return false;
    if (!g_stack.real)
    {
        g_stack.real = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        if (!g_stack.real || !KemWinHttpStackSetAuthorityFile(g_stack.real, (ThePortal().dir + "/ca.pem").c_str()))
            return false;
        g_stack.base.plugIn = &kRecordingPlugIn;
        AppZcsoapClientUseHttpStack(&g_stack.base);
        ZivraClientSoapSetSavedPassword("pw");
    }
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
    Portal& portal = ThePortal();
    if (!portal.ok || !StartModules())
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

int Run(std::vector<std::string> command)
{
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    return status;
}

void BM_CurlThenXmllint(benchmark::State& state)
{
    Portal& portal = ThePortal();
    if (!portal.ok || !StartModules())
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
    const std::string answer = portal.dir + "/answer.xml";
    const std::vector<std::string> curl = {"curl", "--no-keepalive", "-s", "-o", answer, "--cacert",
                                           portal.dir + "/ca.pem", "-H", "Content-Type: text/xml;charset=UTF-8",
                                           "-H", "SOAPAction: " + g_stack.action, "--data-binary", g_stack.body,
                                           g_stack.url};
    const std::vector<std::string> xmllint = {"xmllint", "--noout", answer};
    int64_t failures = 0;
    for (auto _ : state)
    {
        failures += Run(curl) != 0;
        failures += Run(xmllint) != 0;
    }
    struct stat st;
    state.counters["answer bytes"] = stat(answer.c_str(), &st) == 0 ? (double)st.st_size : 0;
    state.counters["failures"] = (double)failures;
}

} // namespace

BENCHMARK(BM_SearchByDisplayName)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CurlThenXmllint)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
