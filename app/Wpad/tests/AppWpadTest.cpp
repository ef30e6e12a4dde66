// Web-proxy choice: the order of sources, discovery through scripts a test serves, the
// 24-hour cache in virtual time with its eviction, session credentials kept out of the log,
// a script that never ends, and DNS WPAD end to end (in-memory resolver, a Python server).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Http/KemWinHttpStack.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Wpad/AppWpad.h"
#include "netif/PlatformNetif.h"
#include "Os/testing/KemVirtualClock.h"
#include "tests/peers/KemPeerProcess.h"
#include "webproxy/PlatformWebProxy.h"
#include "Xml/testing/KemLogSecretWatch.h"

namespace
{

using kem_test::KemLogCapture;

const KemTime kHour = 3600 * KEM_TIME_NS_PER_S;

// Scripts by URL; every fetch is recorded.
struct ScriptServer
{
    // Fetch may run on several threads at once, because discovery calls it on the thread of
    // whoever asks, as in ThreadsShareTheCache.
    std::mutex lock;
    std::map<std::string, std::string> scripts;
    // Holds refused URLs too, since Fetch records the URL before it looks for a script.
    std::vector<std::string> fetched;

    // Stands in for the HTTP fetcher. The body comes from malloc because discovery releases it
    // with free. An URL that has no script answers false, which the missing.example case below
    // relies on.
    static bool Fetch(void* context, const char* url, char** body, size_t* length)
    {
        ScriptServer* self = static_cast<ScriptServer*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->fetched.push_back(url);
        auto it = self->scripts.find(url);
        if (it == self->scripts.end())
            return false;
        *body = static_cast<char*>(malloc(it->second.size() + 1));
        // The spare byte in the allocation keeps malloc from being asked for zero bytes when a
        // script is empty; it is not counted in *length.
        memcpy(*body, it->second.data(), it->second.size());
        *length = it->second.size();
        return true;
    }
    // Tests compare this number before and after a question: unchanged means the cache answered,
    // one more means discovery ran.
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return fetched.size();
    }
};

// The module's cache, clock, fetcher and limits belong to the whole process, so each test starts
// by setting them and ends by taking its own objects out again.
class AppWpadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppWpadInitialize();
        // AppWpadInitialize does nothing when an earlier test has already initialised the module,
        // so entries and credentials left by that test have to be emptied here. The order matters,
        // because clearing does nothing while the module is uninitialised.
        AppWpadCacheClear();
        AppWpadSetClock(clock_.clock());
        AppWpadSetScriptFetcher(&ScriptServer::Fetch, &server_);
        // Time to spare on a loaded machine; the test of the bound sets its own.
        AppWpadSetPacLimits(60000, 0);
        // With the in-memory backend and no settings, the proxy configuration of the machine
        // running the tests has no influence on the answers.
        PlatformWebProxySetBackend(PlatformWebProxyBackendMemory);
        PlatformWebProxyMemorySetSettings(nullptr, nullptr, 0);
    }
    void TearDown() override
    {
        // The module holds pointers to server_ and clock_, which die with the fixture, so both are
        // withdrawn before that happens.
        AppWpadSetScriptFetcher(nullptr, nullptr);
        AppWpadSetClock(nullptr);
        AppWpadSetPacLimits(0, 0);
        PlatformWebProxySetBackend(PlatformWebProxyBackendSystem);
    }

    // Asks in mode 1 with the configured proxy "conf:8888" written in beforehand.
    bool Ask(const char* dest, const char* pac, uint32_t flags, AppWpadWebProxyInfo* info, int mode = 1)
    {
        // The prefilled address also works as a marker: where no proxy was chosen, "conf" and
        // "8888" must still be there afterwards. The zeroed method shows the same for a question
        // that got no answer.
        AppWpadClient client;
        AppWpadClientSetConfiguration(&client, dest, pac, flags);
        memset(info, 0, sizeof *info);
        strcpy(info->proxyAddress, "conf");
        strcpy(info->proxyPort, "8888");
        return AppWpadGetWebProxy(&client, info, mode);
    }

    KemVirtualClock clock_;
    ScriptServer server_;
};

const char kPacUrl[] = "http://pac.example/proxy.pac";

// Each row is one question with its expected result and the log record that shows which branch
// gave it. Flags are 4 for the configured proxy, 2 for the PAC script, 6 for both and 0 for none;
// mode 2 forbids discovery.
TEST_F(AppWpadTest, SourcesInOrder)
{
    // Three outcomes from one script: a destination that is not https goes direct, one host gets a
    // proxy without a port, and the rest get a list. In that list the SOCKS entry is passed over
    // and the first PROXY entry, p.example:3128, is the answer.
    server_.scripts[kPacUrl] = "function FindProxyForURL(u, h) {"
                               "  if (u.indexOf('https://') != 0) return 'DIRECT';"
                               "  return h == 'noport.example' ? 'PROXY bare.example' : 'SOCKS s:1; PROXY p.example:3128; DIRECT'; }";
    const struct
    {
        const char* dest;
        const char* pac;
        uint32_t flags;
        int mode;
        bool answered;
        int method;
        const char* address;
        const char* port;
        const char* logLine;
    } cases[] = {
        {"dest.example", "", 4, 1, true, 1, "conf", "8888", "Configured to use Web-proxy conf:8888 for dest dest.example"},
        {"dest.example", "", 0, 1, false, 0, "conf", "8888", "WebProxy discovery for dest dest.example hit an unexpected state"},
        {"dest.example", "", 2, 1, false, 0, "conf", "8888", "Incomplete automatic discovery configuration"},
        {"dest.example", "", 6, 1, true, 1, "conf", "8888", "Auto discovery did not provided WebProxy. So using configured"},
        {"dest.example", kPacUrl, 6, 2, true, 1, "conf", "8888", "Configured to use Web-proxy conf:8888"},
        // Without a scheme the script sees "https://" and the destination.
        {"dest.example", kPacUrl, 2, 1, true, 1, "p.example", "3128", "Web-proxy p.example:3128 for dest dest.example is cached"},
        {"http://plain.example/x", kPacUrl, 2, 1, true, 2, "conf", "8888", "Web-proxy cached for dest http://plain.example/x is direct access"},
        {"noport.example", kPacUrl, 6, 1, true, 1, "bare.example", "80", "WebProxy port is 0 for URL: noport.example. So set to 80"},
        {"other.example", "http://missing.example/p.pac", 2, 1, false, 0, "conf", "8888", "failed to get Proxy Info with error 12167!"},
    };
    // The rows share one cache and their order matters. The first five ask for dest.example
    // without discovering anything, so the sixth still has to run the script; after it the
    // destination is cached, and a further row for it in mode 1 could be answered from there.
    for (const auto& c : cases)
    {
        KemLogCapture log;
        AppWpadWebProxyInfo info;
        EXPECT_EQ(Ask(c.dest, c.pac, c.flags, &info, c.mode), c.answered) << c.logLine;
        if (c.answered)
        {
            EXPECT_EQ(info.accessMethod, c.method) << c.logLine;
        }
        // Checked for unanswered rows as well: neither a failure nor direct access may overwrite
        // the address the caller wrote in.
        EXPECT_STREQ(info.proxyAddress, c.address) << c.logLine;
        EXPECT_STREQ(info.proxyPort, c.port) << c.logLine;
        EXPECT_EQ(log.Containing(c.logLine).size(), 1u) << c.logLine;
    }
    // Only discovered answers entered the cache.
    AppWpadCacheEntry slots[APP_WPAD_CACHE_SLOTS];
    AppWpadGetCacheSnapshot(slots);
    std::vector<std::string> cached;
    for (const auto& s : slots)
        if (s.inUse)
            cached.push_back(s.destinationUrl);
    // Slots are filled from the first free one, so the list comes out in the order of discovery.
    // The configured answers for dest.example left no entry of their own.
    EXPECT_EQ(cached, (std::vector<std::string>{"dest.example", "http://plain.example/x", "noport.example"}));
}

// Runs the same sequence for a proxy answer and a direct one, since both kinds are cached. Fetch
// counts per destination go up by 1 for the first question, 0 after 24 hours, 1 for mode 3, and 1
// once the entry has expired.
TEST_F(AppWpadTest, CacheAnswersForADayThenDiscoversAgain)
{
    server_.scripts[kPacUrl] = "function FindProxyForURL(u, h) { return h == 'direct.example' ? 'DIRECT' : 'PROXY p:1'; }";
    for (const char* dest : {"proxied.example", "direct.example"})
    {
        AppWpadWebProxyInfo info;
        // Taken anew for each destination, because the server's record keeps growing over both
        // rounds.
        const size_t before = server_.Count();
        ASSERT_TRUE(Ask(dest, kPacUrl, 2, &info));
        clock_.Advance(24 * kHour); // exactly 24 hours still counts as fresh
        KemLogCapture log;
        ASSERT_TRUE(Ask(dest, kPacUrl, 2, &info));
        EXPECT_EQ(server_.Count(), before + 1) << dest;
        EXPECT_EQ(log.Containing("is retrieved from cache").size(), 1u) << dest;
        // Mode 3 skips the cache.
        ASSERT_TRUE(Ask(dest, kPacUrl, 2, &info, 3));
        EXPECT_EQ(server_.Count(), before + 2) << dest;
        // The clock counts nanoseconds, so 1000000 is one millisecond, the unit of
        // APP_WPAD_CACHE_LIFETIME_MS, past the last moment at which an entry is fresh.
        clock_.Advance(24 * kHour + 1000000);
        ASSERT_TRUE(Ask(dest, kPacUrl, 2, &info));
        EXPECT_EQ(server_.Count(), before + 3) << dest;
    }
}

// Entries d0 to d9 are stored at seconds 0 to 9 and fill all ten slots. The second store of d0
// happens at second 10 and reuses slot 0, which leaves d1, stored at second 1, as the oldest;
// "new" therefore lands in slot 1.
TEST_F(AppWpadTest, FullCacheReplacesTheOldest)
{
    AppWpadWebProxyInfo info{};
    info.accessMethod = 1;
    strcpy(info.proxyAddress, "p");
    strcpy(info.proxyPort, "1");
    for (int i = 0; i < APP_WPAD_CACHE_SLOTS; ++i)
    {
        AppWpadAddWebProxyToCache(("d" + std::to_string(i)).c_str(), &info);
        // Without a step between the stores all entries would have the same age and there would be
        // no oldest one to replace.
        clock_.Advance(KEM_TIME_NS_PER_S);
    }
    // d0 is refreshed, so d1 is now the oldest and gives way.
    AppWpadAddWebProxyToCache("d0", &info);
    AppWpadAddWebProxyToCache("new", &info);
    AppWpadCacheEntry slots[APP_WPAD_CACHE_SLOTS];
    AppWpadGetCacheSnapshot(slots);
    EXPECT_STREQ(slots[0].destinationUrl, "d0");
    EXPECT_STREQ(slots[1].destinationUrl, "new");
    AppWpadWebProxyInfo out{};
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d1", &out));
    EXPECT_TRUE(AppWpadFindWebProxyInCache("d9", &out));

    // Old entries of other destinations are let go during a lookup.
    clock_.Advance(25 * kHour);
    KemLogCapture log;
    EXPECT_FALSE(AppWpadFindWebProxyInCache("absent", &out));
    // The table holds d0, new and d2 to d9, all past 24 hours by now, so one lookup drops ten
    // entries with one record each, although none of them matches the name asked for.
    EXPECT_EQ(log.Containing("is invalidated from cache as it is too old").size(), (size_t)APP_WPAD_CACHE_SLOTS);
    AppWpadGetCacheSnapshot(slots);
    for (const auto& s : slots)
        EXPECT_EQ(s.inUse, 0);
}

// The log is captured from the first call on, so the final loop covers the refused, cut and
// cleared credentials as well as the accepted ones.
TEST_F(AppWpadTest, CredentialsLiveForTheSessionAndStayOutOfTheLog)
{
    KemLogCapture log;
    AppWpadWebProxyInfo info{};
    strcpy(info.userName, "untouched");
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&info));
    // A false answer must leave the caller's buffers as they were.
    EXPECT_STREQ(info.userName, "untouched");
    EXPECT_FALSE(AppWpadSetWebProxyUsernamePassword("someone", nullptr));

    ASSERT_TRUE(AppWpadSetWebProxyUsernamePassword("proxyuser77", "S3cret-pass!"));
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&info));
    EXPECT_STREQ(info.userName, "proxyuser77");
    EXPECT_STREQ(info.password, "S3cret-pass!");
    // Exactly one record at this point also shows that the refused call with a null password did
    // not report a new user name.
    EXPECT_EQ(log.Containing("WebProxy: Setting username to").size(), 1u);

    const std::string longText(100, 'u');
    ASSERT_TRUE(AppWpadSetWebProxyUsernamePassword(longText.c_str(), longText.c_str()));
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&info));
    // 100 characters go in and the first 63 come back; a text that is too long is cut, not
    // refused.
    EXPECT_EQ(std::string(info.userName), longText.substr(0, 63));

    // Clearing counts as success, so a null user gives true here even though the password is null
    // too.
    ASSERT_TRUE(AppWpadSetWebProxyUsernamePassword(nullptr, nullptr));
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&info));
    ASSERT_TRUE(AppWpadSetWebProxyUsernamePassword("proxyuser77", "S3cret-pass!"));
    // Emptying the cache drops the credentials as well, which is why they are set again just
    // before.
    AppWpadCacheClear();
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&info));

    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find("proxyuser77"), std::string::npos) << line;
        // Searching for the beginning of the password would also catch a record that holds only
        // part of it.
        EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    }
}

// The question is still answered with true: a script that has to be stopped means direct access,
// not a failed discovery.
TEST_F(AppWpadTest, ScriptThatNeverEndsGoesDirect)
{
    // 200 ms and 4 MiB replace the fixture's generous minute, so the endless loop ends soon.
    // TearDown puts the default bounds back.
    AppWpadSetPacLimits(200, 4u << 20);
    server_.scripts[kPacUrl] = "function FindProxyForURL(u, h) { for (;;) {} }";
    KemLogCapture log;
    AppWpadWebProxyInfo info;
    ASSERT_TRUE(Ask("loop.example", kPacUrl, 2, &info));
    EXPECT_EQ(info.accessMethod, APP_WPAD_ACCESS_DIRECT);
    EXPECT_EQ(log.Containing("Pac script http://pac.example/proxy.pac could not be run").size(), 1u);
}

// The question allows the configured proxy, which needs neither script nor cache, so a false
// answer can come only from the module being uninitialised. The same question succeeds after
// AppWpadInitialize.
TEST_F(AppWpadTest, UninitialisedModuleAnswersNothing)
{
    AppWpadUninitialize();
    AppWpadWebProxyInfo info;
    EXPECT_FALSE(Ask("dest.example", "", 4, &info));
    EXPECT_FALSE(AppWpadSetWebProxyUsernamePassword("u", "p"));
    AppWpadInitialize();
    EXPECT_TRUE(Ask("dest.example", "", 4, &info));
}

// ---- DNS WPAD end to end -----------------------------------------------------------------

TEST_F(AppWpadTest, DnsWpadFindsTheScriptOfAParentDomain)
{
    KemTestTempDir dir("wpad");
    ASSERT_TRUE(dir.Ok());
    std::ofstream(dir.path + "/wpad.dat")
        << "function FindProxyForURL(url, host) { return dnsDomainIs(host, '.example.test') ? 'DIRECT' : 'PROXY wpadproxy.example.test:3128'; }";
    // The server prints the request line of every script it serves, numbered.
    KemPeerProcess server;
    // Port 0 lets the system pick a free port, which the script prints first so that the test can
    // pass it on through server.port(). The counter sits on the class because the Python server
    // makes a new handler object for each request. Reading standard input keeps the process alive
    // until that input is closed.
    ASSERT_TRUE(server.Start("/usr/bin/python3",
                             {"-c",
                              "import http.server, functools, sys, threading\n"
                              "class H(http.server.SimpleHTTPRequestHandler):\n"
                              "    served = 0\n"
                              "    def log_message(self, fmt, *args):\n"
                              "        H.served += 1\n"
                              "        print('SERVED %d %s' % (H.served, self.requestline), flush=True)\n"
                              "h = functools.partial(H, directory=sys.argv[1])\n"
                              "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                              "print(s.server_address[1], flush=True)\n"
                              "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
                              "sys.stdin.read()\n",
                              dir.path}));

    // Names are resolved from a table that holds just the one host added below, so the test needs
    // no real DNS.
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress loopback{};
    loopback.family = PLATFORM_NETIF_FAMILY_INET;
    inet_pton(AF_INET, "127.0.0.1", loopback.bytes);
    ASSERT_TRUE(PlatformNetifMemoryAddHost("wpad.corp.example.test", &loopback));
    // Only the parent domain has a WPAD host; the host's own domain has none.
    PlatformWebProxyMemorySetSettings(nullptr, "lab.corp.example.test", server.port());
    // The script comes through the application's own HTTP stack, as in the client.
    KemHttpStack* stack = KemWinHttpStackConstruct(KemAllocatorGetDefault());
    ASSERT_NE(stack, nullptr);
    KemWinHttpStackSetTimeouts(stack, 10000, 10000, 10000);
    // Replaces the ScriptServer that SetUp installed; from here on a script request is a real GET
    // to the Python server.
    AppWpadUseHttpStack(stack);

    AppWpadWebProxyInfo info;
    // Flag 1 allows automatic detection alone and the PAC URL is empty, so the script's address
    // has to come from DNS. The host is outside .example.test, so the script names the proxy.
    ASSERT_TRUE(Ask("https://portal.elsewhere.example/path", "", 1, &info));
    EXPECT_EQ(info.accessMethod, APP_WPAD_ACCESS_PROXY);
    EXPECT_STREQ(info.proxyAddress, "wpadproxy.example.test");
    EXPECT_STREQ(info.proxyPort, "3128");
    // A different destination is needed here: repeating the first one would be answered from the
    // cache, and the server would not print its second line.
    ASSERT_TRUE(Ask("https://www.example.test/", "", 1, &info));
    EXPECT_EQ(info.accessMethod, APP_WPAD_ACCESS_DIRECT);
    // Each question found its script on the parent's WPAD host (the host's own domain has none).
    EXPECT_TRUE(server.WaitForLine("SERVED 2 GET /wpad.dat HTTP/1.1"));
    // The fetcher goes before the stack is destroyed, because it keeps the stack as its context.
    AppWpadUseHttpStack(nullptr);
    KemWinHttpStackDestroy(stack);

    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
    server.Stop();
}

// Four threads ask six questions each and overlap on purpose: h3, h4 and h5 are asked by all four.
// The script answers with the destination's own host as proxy, so an answer mixed up between
// threads shows as an address that differs from dest.
TEST_F(AppWpadTest, ThreadsShareTheCache)
{
    server_.scripts[kPacUrl] = "function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1'; }";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i)
            {
                // The sum t + i runs from 0 to 8, so nine names are in use and they fit into the
                // ten slots without eviction.
                const std::string dest = "h" + std::to_string((t + i) % 12) + ".example";
                AppWpadClient client;
                AppWpadClientSetConfiguration(&client, dest.c_str(), kPacUrl, 2);
                AppWpadWebProxyInfo info{};
                if (!AppWpadGetWebProxy(&client, &info, 1) || std::string(info.proxyAddress) != dest)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
