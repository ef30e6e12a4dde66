/*
 * Runs the helper server on a loopback port and checks it from outside with curl, nc, socat and
 * plain sockets. The fixture builds the configuration, session identifier and server in a scratch
 * folder but leaves starting to the tests, so a clock or exit hook can be put in first. Events
 * reach Sink, which copies them under a lock, and tests poll the count because an event can come
 * after the reply that caused it. The quit watchdog is driven by a virtual clock, and the last
 * test runs this binary again as a child to see a real process end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Helper/AppHelperServer.h"
#include "registry/PlatformRegistry.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

// A port free for TCP and UDP on both loopback addresses at the time of the call.
uint16_t FreePort()
{
    // A port that is free for IPv4 TCP may be taken for UDP or on ::1, so the whole set is tried
    // again with a new port, up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 in the address lets the kernel choose; getsockname then writes the chosen port
        // into the same structure, which the UDP bind below reuses unchanged.
        bind(t, (sockaddr*)&a, sizeof a);
        getsockname(t, (sockaddr*)&a, &len);
        const uint16_t port = ntohs(a.sin_port);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        bool ok = bind(u, (sockaddr*)&a, sizeof a) == 0;
        int t6 = socket(AF_INET6, SOCK_STREAM, 0), u6 = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(port);
        ok = ok && bind(t6, (sockaddr*)&b, sizeof b) == 0 && bind(u6, (sockaddr*)&b, sizeof b) == 0;
        close(t), close(u), close(t6), close(u6);
        if (ok)
            return port;
    }
    // Zero means that no attempt found a port; SetUp asserts against it.
    return 0;
}

// Returns standard output only. The exit status is dropped, so a command that fails shows up as
// empty or short text in the caller's comparison.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    // Reads to end of file, so the call lasts until the command and whatever shares its output
    // have closed the pipe.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// One datagram to the helper and the answer within the wait (empty when none came).
std::string Datagram(uint16_t port, const std::string& text, int waitMs = 30000)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Splits milliseconds into seconds and microseconds: 300 gives 0 s and 300000 us, 30000 gives
    // 30 s and 0 us.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sendto(s, text.data(), text.size(), 0, (sockaddr*)&a, sizeof a);
    char buffer[1024];
    // A timeout returns -1, which becomes the empty string; an answer of zero bytes would look the
    // same to the caller.
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    close(s);
    return n > 0 ? std::string(buffer, (size_t)n) : std::string();
}

// A copy of one Sink call, so tests can read the payload after the call has returned. signIn stays
// zeroed unless the event is a sign-in of exactly the expected size.
struct Event
{
    int32_t number;
    uint32_t size;
    AppSignInInfo signIn;
};

// Owns one configuration and one server per test. SetUp constructs the server without starting it;
// TearDown undoes the steps in reverse.
class AppHelperServerTest : public ::testing::Test
{
protected:
    // The order matters: the OS layer comes up before the transport manager, and that before its
    // default loop. The session identifier must exist before a test calls SessionId.
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemTransportManagerInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        AppLogCategory();
        ASSERT_TRUE(scratch_.Ok());
        folder_ = scratch_.path;
        // Puts the configuration root inside the scratch folder, so the session files are written
        // there; SessionIdentifierFiles looks for them under folder_.
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        const std::string machineId = folder_ + "/machine-id";
        // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
        // closed before its path is handed over.
        std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
        AppConfigurationSetMachineIdPath(machineId.c_str());
        PlatformRegistryUseMemory();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", KemAllocatorGetDefault()), nullptr);
        AppConfigurationSetUserID(&config_, "alice");
        AppConfigurationSetPortalAddress(&config_, "https://portal.example.com/");
        ASSERT_TRUE(GenerateSessionId());
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        AppHelperServerStartRecord start{};
        snprintf(start.endpointId, sizeof start.endpointId, "EID42");
        snprintf(start.macAddress, sizeof start.macAddress, "00-11-22-33-44-55");
        start.port = port_;
        // The server is given the address of config_, so TearDown destructs the server before the
        // configuration.
        start.configuration = &config_;
        AppHelperServerConstruct(&server_, &start, &Sink, this, nullptr);
    }
    void TearDown() override
    {
        // A test may already have stopped the server, through KemStopFirst for example, so
        // stopping must stay harmless when repeated.
        AppHelperServerStop(&server_);
        AppHelperServerDestruct(&server_);
        AppHelperServerSetExitHook(nullptr);
        AppConfigurationDestruct(&config_);
        AppConfigurationSetMachineIdPath(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        KemTransportDefaultLoopUninitialize();
        KemTransportManagerUninitialize();
        KemOsUninitialize();
    }
    // Receives the fixture through the data pointer given at construction. It can run while the
    // test thread is polling EventCount, hence the lock around the push.
    static void Sink(int32_t event, const void* payload, uint32_t size, void* data)
    {
        auto* self = static_cast<AppHelperServerTest*>(data);
        Event e{event, size, {}};
        // The size is compared before the copy, so a payload of another length can neither overrun
        // signIn nor fill it in part; size itself is still recorded.
        if (event == APP_HELPEREVENT_SIGNIN && size == sizeof(AppSignInInfo))
            memcpy(&e.signIn, payload, size);
        std::lock_guard<std::mutex> g(self->lock_);
        self->events_.push_back(e);
    }
    size_t EventCount()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_.size();
    }
    void Start()
    {
        // Starts at -1 so that the check for 0 proves the server wrote the value on success.
        int32_t failure = -1;
        ASSERT_TRUE(AppHelperServerStart(&server_, &failure));
        EXPECT_EQ(failure, 0);
    }
    std::string SessionId()
    {
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39.
        char id[39];
        AppHelperServerGetSessionId(id, sizeof id);
        return id;
    }
    std::string Curl(const std::string& host, const std::string& target, const std::string& header = "",
                     int maxTime = 30)
    {
        // -g stops curl from reading the brackets of [::1] as a pattern, and -i puts the status
        // line and headers in the output, which the 403 checks and Body need.
        std::string cmd = "curl -s -g --max-time " + std::to_string(maxTime) + " -i ";
        if (!header.empty())
            cmd += "-H '" + header + "' ";
        // The single quotes keep & and ? away from the shell, so host and target must not contain
        // a single quote themselves.
        return Shell(cmd + "'http://" + host + ":" + std::to_string(port_) + target + "'");
    }

    KemTestTempDir scratch_{"app-helper"};
    std::string folder_;
    AppConfiguration config_;
    AppHelperServer server_;
    uint16_t port_ = 0;
    // Guards events_, which the server fills while tests read it.
    std::mutex lock_;
    std::vector<Event> events_;
};

// Gives what follows the first empty line of a reply. Without one, as when curl got no answer, the
// result is empty, so comparisons with a real body fail cleanly.
std::string Body(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// The same table runs on both loopback addresses, since the server binds them separately. It fixes
// which answers need the session identifier: the endpoint identifier does not, the user and the
// portal address do.
TEST_F(AppHelperServerTest, HttpRetrieveOverIpv4AndIpv6)
{
    Start();
    const std::string good = "SecureID: " + SessionId();
    // Well formed but not the current identifier, so a refusal comes from comparing values and not
    // from the shape of the header.
    const std::string wrong = "SecureID: {00000000-0000-4000-8000-000000000000}";
    for (const char* host : {"127.0.0.1", "[::1]"})
    {
        EXPECT_EQ(Body(Curl(host, "/?retrieve=eid")), "eid=EID42") << host;
        EXPECT_EQ(Body(Curl(host, "/?retrieve=userid", good)), "userId=alice") << host;
        EXPECT_NE(Curl(host, "/?retrieve=userid").find("HTTP/1.1 403"), std::string::npos);
        EXPECT_NE(Curl(host, "/?retrieve=userid", wrong).find("HTTP/1.1 403"), std::string::npos);
        EXPECT_EQ(Body(Curl(host, "/?retrieve=portaladdr", good)), "portalAddr=https://portal.example.com/");
        EXPECT_NE(Curl(host, "/?retrieve=portaladdr", wrong).find("HTTP/1.1 403"), std::string::npos);
        // Without the identifier the status is still answered, but user and portal are left blank
        // rather than refused with 403.
        EXPECT_EQ(Body(Curl(host, "/?retrieve=epstatus")), "userId=,portalAddr=,vepState=VE_STATUS_INACTIVE");
        EXPECT_EQ(Body(Curl(host, "/?retrieve=epstatus", good)),
                  "userId=alice,portalAddr=https://portal.example.com/,vepState=VE_STATUS_INACTIVE");
        // Refused with 400 even though the identifier is right, so the header does not open up
        // other names.
        EXPECT_NE(Curl(host, "/?retrieve=sak", good).find("HTTP/1.1 400"), std::string::npos);
        EXPECT_EQ(Body(Curl(host, "/?canhandleguestlink&key=K")), "canhandleguestlink=no");
    }
    EXPECT_EQ(EventCount(), 0u);
}

TEST_F(AppHelperServerTest, BrowserSignInAndLongRequestInPieces)
{
    Start();
    // The sign-in event takes its port from the text after the colon in zm, here 17993, and its
    // access key from pak.
    const std::string query = "&zm=M@10.0.0.5:17993&un=bob&pak=KEY";
    // Both portals get the redirect; they differ only in whether an event follows.
    for (const char* portal : {"https://portal.example.com/", "https://elsewhere.example.net/"})
    {
        std::string reply = Curl("127.0.0.1", std::string("/?url=") + portal + query);
        EXPECT_NE(reply.find("HTTP/1.1 302 Found"), std::string::npos);
        EXPECT_NE(reply.find(std::string("Location: ") + portal + "?id=EID42&version=&clientType=W"), std::string::npos);
    }
    // Only the configured portal signs in; the event follows its redirect.
    ASSERT_TRUE(KemTestWaitUntil([&] { return EventCount() >= 1; }));
    {
        std::lock_guard<std::mutex> g(lock_);
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].number, APP_HELPEREVENT_SIGNIN);
        EXPECT_EQ(events_[0].size, sizeof(AppSignInInfo));
        EXPECT_STREQ(events_[0].signIn.managerPort, "17993");
        EXPECT_STREQ(events_[0].signIn.portalAccessKey, "KEY");
    }

    // A 1,500-byte request in three receives keeps its SecureID header at the end.
    const std::string request = "GET /?retrieve=userid&token=" + std::string(1000, 't') + "&loctag=" + std::string(400, 'l') +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nSecureID: " + SessionId() + "\r\n\r\n";
    // Integer division can leave a remainder, so the last piece runs to the end: 1502 bytes would
    // go out as 500, 500 and 502.
    const size_t third = request.size() / 3;
    std::string script = "{ ";
    // The pauses make the pieces arrive as separate receives; without them the kernel could join
    // them and the reassembly would go untested. printf with '%s' sends the text as it is, line
    // ends included.
    for (int i = 0; i < 3; ++i)
        script += "printf '%s' '" + request.substr(i * third, i == 2 ? std::string::npos : third) + "'; " +
                  (i < 2 ? "sleep 0.2; " : "");
    // -t 2 keeps socat waiting up to two seconds for the reply after its input has ended.
    script += "} | socat -t 2 - TCP:127.0.0.1:" + std::to_string(port_);
    std::string reply = Shell("bash -c \"" + script + "\"");
    EXPECT_EQ(Body(reply), "userId=alice");
    // Beyond 8 KiB the request is refused with 400.
    std::string huge = "{ printf 'GET /?retrieve=eid&x=" + std::string(9000, 'x') +
                       "'; } | socat -t 2 - TCP:127.0.0.1:" + std::to_string(port_);
    // The status line is exactly 24 characters long. The request never ends its headers, so the
    // refusal has to come from the size alone.
    EXPECT_EQ(Shell("bash -c \"" + huge + "\"").substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(EventCount(), 1u);
}

// Checks the exact datagram texts, then the quit sequence: identity answer, event, silence, and
// exit status 1 once 30 virtual seconds have passed.
TEST_F(AppHelperServerTest, UdpPingQuitAndTheWatchdogInVirtualTime)
{
    KemVirtualClock clock;
    // Set before Start, so the loop reads the virtual clock from its first turn.
    AppHelperServerSetClock(&server_, clock.clock());
    // The server's loop reads the clock until it stops: stopped before the clock goes, also when
    // an assertion below returns early.
    KemStopFirst stopFirst([&] { AppHelperServerStop(&server_); });
    // Static because a lambda without captures is what converts to a plain function pointer, and
    // atomic because the hook may run on the server's thread. It is reset to -1, meaning not
    // called, as a static keeps its value when the test is repeated.
    static std::atomic<int> exitStatus;
    exitStatus = -1;
    AppHelperServerSetExitHook([](int status) { exitStatus = status; });
    Start();
    const std::string p = std::to_string(port_);
    EXPECT_EQ(Shell("printf ping | nc -u -w1 127.0.0.1 " + p), "ACK");
    EXPECT_EQ(Shell("printf ping | nc -u -w1 ::1 " + p), "ACK");
    // The text must match exactly: one trailing newline turns ACK into NAK.
    EXPECT_EQ(Datagram(port_, "ping\n"), "NAK");
    EXPECT_EQ(Datagram(port_, "kem://127.0.0.1:1/stop"), "NAK");
    EXPECT_EQ(EventCount(), 0u);

    const std::string identity = Datagram(port_, "kem://127.0.0.1:1/quit");
    // gethostname may leave a cut-off name unterminated; the last byte is kept out of its reach
    // and stays zero.
    char host[128] = {0};
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(std::regex_match(identity, std::regex("guid=EID42&macAddress=00-11-22-33-44-55&ipAddress=[0-9.]*"
                                                      "&hostName=" + std::string(host))))
        << identity;
    ASSERT_TRUE(KemTestWaitUntil([&] { return EventCount() == 1; }));
    EXPECT_EQ(events_[0].number, APP_HELPEREVENT_QUIT);
    EXPECT_EQ(events_[0].size, 0u);
    // Quitting: nothing more is answered.
    EXPECT_EQ(Datagram(port_, "ping", 300), "");
    EXPECT_EQ(Curl("127.0.0.1", "/?retrieve=eid", "", 1).find("HTTP"), std::string::npos);

    // 29 seconds must not fire the watchdog and the 30th must. Time moves only through Advance, so
    // the edge can be tested without sleeping.
    clock.Advance(29 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(exitStatus.load(), -1);
    clock.Advance(KEM_TIME_NS_PER_S);
    // The hook need not have run when Advance returns, so its effect is awaited.
    ASSERT_TRUE(KemTestWaitUntil([&] { return exitStatus.load() != -1; }));
    EXPECT_EQ(exitStatus.load(), 1);
    EXPECT_EQ(EventCount(), 1u);
}

TEST_F(AppHelperServerTest, UdpPortCannotBeSharedAndTcpFailureFailsStart)
{
    Start();
    // No address reuse: another local socket cannot take the helper's datagrams.
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    // On Linux both sockets must ask for address reuse before they can share a UDP port, so this
    // bind succeeds only if the server had set the option too.
    setsockopt(u, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    EXPECT_NE(bind(u, (sockaddr*)&a, sizeof a), 0);
    close(u);

    // Both TCP addresses taken by the first server: a second one fails with code 2.
    AppHelperServerStartRecord start{};
    start.port = port_;
    AppHelperServer second;
    // A null sink is enough here, since this server never gets as far as raising an event.
    AppHelperServerConstruct(&second, &start, nullptr, nullptr, nullptr);
    int32_t failure = -1;
    EXPECT_FALSE(AppHelperServerStart(&second, &failure));
    EXPECT_EQ(failure, 2);
    AppHelperServerStop(&second);
    AppHelperServerDestruct(&second);
}

// A process that holds 127.0.0.1 at the helper port before the client starts: the helper
// still starts on [::1], and says that the other address is held, so that the user can be
// told; an address the helper could not bind for other reasons (connections of the earlier
// start still closing) is not taken for that.
TEST_F(AppHelperServerTest, AnAddressHeldByAnotherProcessIsReported)
{
    Start();
    // The port is in use, but by this server itself, which must not count as held elsewhere.
    EXPECT_FALSE(AppHelperServerPortHeldElsewhere(&server_));
    AppHelperServerStop(&server_);

    int squatter = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // Works without address reuse because the first start served no TCP connection; a request made
    // before this could leave one closing and block the bind.
    ASSERT_EQ(bind(squatter, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(squatter, 4), 0);
    int32_t failure = -1;
    // One of the two TCP addresses is enough for a successful start; the test above shows that
    // losing both is a failure.
    ASSERT_TRUE(AppHelperServerStart(&server_, &failure));
    EXPECT_EQ(failure, 0);
    EXPECT_FALSE(server_.bound[APP_HELPER_TCP4]);
    EXPECT_TRUE(server_.bound[APP_HELPER_TCP6]);
    EXPECT_TRUE(AppHelperServerPortHeldElsewhere(&server_));
    EXPECT_EQ(Body(Curl("[::1]", "/?retrieve=eid")), "eid=EID42");
    AppHelperServerStop(&server_);
    close(squatter);

    // Free again: a new start binds both and reports nothing.
    ASSERT_TRUE(AppHelperServerStart(&server_, &failure));
    EXPECT_TRUE(server_.bound[APP_HELPER_TCP4]);
    EXPECT_FALSE(AppHelperServerPortHeldElsewhere(&server_));
}

TEST_F(AppHelperServerTest, SessionIdentifierFiles)
{
    // The fixed 4 and the [89AB] are the version and variant digits of a random UUID; the letters
    // must be upper case.
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    const std::string first = SessionId();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    for (const char* path : {"/Zivra/Data/session.guid", "/Zivra/Zivra Desktop/session.guid"})
    {
        const std::string file = folder_ + path;
        std::ifstream in(file, std::ios::binary);
        // The whole file is compared, so a trailing newline or any other extra byte would fail.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, first) << path;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // Read and write for the owner alone, because knowing the identifier opens the guarded
        // answers.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(CheckSessionId(first.c_str()));
    EXPECT_FALSE(CheckSessionId(""));
    EXPECT_FALSE(CheckSessionId(nullptr));
    ASSERT_TRUE(GenerateSessionId());
    EXPECT_NE(SessionId(), first);
    // A new identifier replaces the old one at once; there is no period in which both are
    // accepted.
    EXPECT_FALSE(CheckSessionId(first.c_str()));
}

// The watchdog really ends a process: this test runs in a child started by the next one.
TEST_F(AppHelperServerTest, DISABLED_ChildQuitsThroughTheWatchdog)
{
    KemVirtualClock clock;
    AppHelperServerSetClock(&server_, clock.clock());
    // As above: the server stops before the clock goes when an assertion returns early.
    KemStopFirst stopFirst([&] { AppHelperServerStop(&server_); });
    Start();
    ASSERT_FALSE(Datagram(port_, "kem://127.0.0.1:1/quit").empty());
    // The event shows that the quit has been handled before the clock jumps the full 30 seconds.
    ASSERT_TRUE(KemTestWaitUntil([&] { return EventCount() == 1; }));
    clock.Advance(30 * KEM_TIME_NS_PER_S);
    // pause returns after a handled signal, so it is repeated.
    for (;;)
        pause(); // the watchdog ends the process
}

// Uses no fixture, so the parent starts no server of its own and only watches the child.
TEST(AppHelperServerProcess, WatchdogEndsTheProcessWithStatusOne)
{
    char self[4096];
    // readlink adds no terminator; one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    KemPeerProcessOptions options;
    options.output = "/dev/null";
    KemPeerProcess child;
    // The filter alone would not run a disabled test; the second flag allows it.
    ASSERT_TRUE(child.Start(
        self,
        {"--gtest_filter=AppHelperServerTest.DISABLED_ChildQuitsThroughTheWatchdog", "--gtest_also_run_disabled_tests"},
        options));
    // Bounds the child's endless wait should the watchdog not fire.
    ASSERT_TRUE(child.WaitExit(std::chrono::minutes(5)));
    const int status = child.exitStatus();
    // Tells a normal exit from death by a signal, for which the exit status has no meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
