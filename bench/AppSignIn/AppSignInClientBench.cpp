// LOGIN to OUT 2303 through the client's C API: the portal log-in over TLS against the test
// portal, the registration with the manager peer behind stunnel (TLS), the manager's BindUser
// and the bound user. Beside it, in the same run and against the same portal, the portal
// layer's bare sign-in chain (the requests of a log-in for a logic whose manager registration
// is already active, as bench/Portal's BM_SignInChain). Both are timed one sign-in at a time;
// "x_bare" is the median of the client's sign-ins over the median of the bare chain's: what
// the application logic, the manager registration and the bind add to the portal's part.
// The sign-out after each client sign-in is outside the clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZivraClient.h"
#include "ZivraClientEvents.h"
#include "app/Config/AppLogicServices.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "Os/testing/KemTestPorts.h"
#include "bench/Portal/AppPortalBenchPeer.h"

namespace
{

const char kAccessKey[] = "Pak-bench-1";

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Until something listens at port (at most 10 s).
bool Listening(uint16_t port)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (KemTestTcpListening(port))
            return true;
        usleep(10000);
    }
    return false;
}

// The peers, made once: the portal on TLS and the manager behind stunnel (TLS), both with
// certificates of one test authority, which the client's trusted bundle and the bare chain's
// HTTP stack trust.
struct Peers
{
    std::string dir;
    KemPeerProcess portal, manager, tunnel;
    uint16_t tlsPort = 0;
    std::string baseFolder, logFolder;
    bool ok = false;

    Peers()
    {
        char templ[] = "/tmp/kemsigninbenchXXXXXX";
        if (!mkdtemp(templ))
            return;
        dir = templ;
        const std::string& d = dir;
        auto leaf = [](const std::string& name) {
            return "openssl req -newkey rsa:2048 -sha256 -nodes -subj '/CN=" + name + "' -keyout " + name +
                   ".key -out " + name + ".csr && openssl x509 -req -in " + name +
                   ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -sha256 -extfile san.ext -out " + name +
                   ".pem";
        };
        const std::string make =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 1 -subj '/CN=Bench CA' -keyout ca.key -out ca.pem && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && " +
            leaf("manager") + " && " + leaf("portal") + " && mkdir -p base log && cp ca.pem base/ca-certificates-base.crt";
        if (system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0)
            return;
        baseFolder = d + "/base/";
        logFolder = d + "/log/";
        if (!portal.Start(KEM_PORTAL_PEER, {"--tls", d + "/portal.pem", d + "/portal.key"}) ||
            !manager.Start(KEM_EMCP_PEER))
            return;
        tlsPort = KemTestFreeTcpPort();
        FILE* conf = fopen((d + "/stunnel.conf").c_str(), "w");
        if (!conf)
            return;
        fprintf(conf, "foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%u\nconnect = 127.0.0.1:%u\ncert = %s\nkey = %s\n",
                (unsigned)tlsPort, (unsigned)manager.port(), (d + "/manager.pem").c_str(), (d + "/manager.key").c_str());
        fclose(conf);
        if (!tunnel.Start("/usr/bin/stunnel4", {d + "/stunnel.conf"}, false) || !Listening(tlsPort))
            return;
        const std::vector<std::string> answers = {
            "{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"zm-1@127.0.0.1:" + std::to_string(tlsPort) +
                ";transport=tls\", \"pak\": \"" + kAccessKey + "\"}}",
            "{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", \"EntityType\": "
            "\"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", \"description\": \"d\"}}}",
            "{\"element\": \"GetUserNameRequest\", \"values\": {\"realUserName\": \"ann\"}}"};
        for (size_t i = 0; i < answers.size(); ++i)
            if (!portal.Command(answers[i]) || !portal.WaitForLineCount("ok", i + 1))
                return;
        // The modules the bare chain's requests need and the system's HTTP stack trusting the
        // authority (the client builds its own at its start).
        static const bool started = KemOsInitialize() && KemCsWebProxyInitialize() && AppZcsoapClientInitialize();
        ok = started && AppPortalBenchStack::Get().Install(d + "/ca.pem");
    }
    ~Peers()
    {
        tunnel.Terminate();
        portal.Stop();
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(portal.port()) + "/"; }
};

Peers& ThePeers()
{
    static Peers peers;
    return peers;
}

// The bare chain's logic: a user whose manager registration is already active.
struct BareLogic
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZivraClientSoapRequest> ended;
    int finished = 0;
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
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size) {
            if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && size == sizeof(ZivraClientSoapRequest))
            {
                std::lock_guard<std::mutex> hold(Self(c)->lock);
                Self(c)->ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
                Self(c)->changed.notify_all();
            }
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void*, uint32_t) {
            if (event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN && event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->lock);
            ++Self(c)->finished;
            Self(c)->changed.notify_all();
        };
        return t;
    }
    void SignIn(int n, const std::string& address)
    {
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapLogIn;
        ZivraClientSoapInterfaceMakeSoapRequest(this, &in, address.c_str(), "ann", "pw", nullptr);
        std::vector<ZivraClientSoapRequest> batch;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return finished >= n && !ended.empty(); });
            batch.swap(ended);
        }
        for (auto& r : batch)
            ZivraClientSoapRequestEnded(&r);
    }
    static BareLogic* Self(void* c) { return static_cast<BareLogic*>(c); }
};

// The client's OUT events: the numbers and first words seen, and a wait for one.
struct Out
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, uint32_t>> seen;

    static void Callback(uint32_t event, void* param, uint32_t size, void* data)
    {
        Out* o = static_cast<Out*>(data);
        uint32_t word = 0;
        if (param && size >= 4)
            memcpy(&word, param, 4);
        std::lock_guard<std::mutex> hold(o->lock);
        o->seen.push_back({event, word});
        o->changed.notify_all();
    }
    bool Wait(uint32_t event, int64_t word = -1)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] {
            for (auto& e : seen)
                if (e.first == event && (word < 0 || e.second == (uint32_t)word))
                    return true;
            return false;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        seen.clear();
    }
};

void BM_LoginToSignedIn(benchmark::State& state)
{
    Peers& peers = ThePeers();
    if (!peers.ok)
    {
        state.SkipWithError("the peers did not start (openssl, stunnel4, python3-spyne)");
        return;
    }
    const int rounds = (int)state.max_iterations;

    // The bare chain first, with its own services table, before the client starts.
    std::vector<double> bare;
    {
        BareLogic logic;
        const AppLogicServices table = logic.Table();
        AppLogicServicesSet(&table);
        ZivraClientSoapInitializeListOfThreads(&logic);
        for (int i = 0; i < rounds; ++i)
        {
            const auto from = std::chrono::steady_clock::now();
            logic.SignIn(i + 1, peers.Address());
            bare.push_back(Seconds(from));
        }
        ZivraClientSoapUninitializeListOfThreads(&logic);
        AppLogicServicesSet(nullptr);
    }

    Out out;
    ZivraClientLogSettings log{};
    log.dataDirectory = peers.logFolder.c_str();
    log.levelsAndCategories = "fatal error warning";
    ZivraClientStartParams params{};
    params.baseCertificateDirectory = peers.baseFolder.c_str();
    ZivraClientRect rect{0, 0, 800, 400};
    if (!ZivraClientStart(&Out::Callback, &out, &log, 0, &rect, nullptr, &params, false))
    {
        state.SkipWithError("the client did not start");
        return;
    }
    // The client's portal requests trust the system's store only: the test authority is
    // given to its HTTP stack here.
    KemWinHttpStackSetAuthorityFile(AppZcsoapClientGetHttpStack(), (peers.dir + "/ca.pem").c_str());
    std::vector<double> client;
    int failures = 0;
    for (auto _ : state)
    {
        const auto from = std::chrono::steady_clock::now();
        ZivraClientInEventLogIn login{};
        snprintf(login.portalAddress, sizeof(login.portalAddress), "%s", peers.Address().c_str());
        snprintf(login.userName, sizeof(login.userName), "ann");
        snprintf(login.password, sizeof(login.password), "pw-bench");
        login.clientKind = 2;
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &login, sizeof(login));
        // Registered (OUT 400 with 1), then the manager binds the user.
        const size_t mark = peers.manager.SeenCount();
        std::string line;
        bool signedIn = out.Wait(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, 1) &&
                        peers.manager.Command("zcap BindUser Username=ann Challenge=c1") &&
                        peers.manager.WaitForLineAfter(mark, "zcap-sent ", "", &line) &&
                        out.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN);
        client.push_back(Seconds(from));
        failures += !signedIn;
        state.PauseTiming();
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
        out.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT);
        out.Clear();
        state.ResumeTiming();
    }
    ZivraClientStop();
    ZivraClientUninitialize();
    state.counters["bare_ms"] = Median(bare) * 1e3;
    state.counters["client_ms"] = Median(client) * 1e3;
    state.counters["x_bare"] = Median(bare) > 0 ? Median(client) / Median(bare) : 0;
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(BM_LoginToSignedIn)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
