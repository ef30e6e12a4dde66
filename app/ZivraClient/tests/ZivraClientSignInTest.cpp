// A user signs in and out through the client's C API against the test portal and the manager
// peer behind TLS (stunnel with a test authority): the portal log-in, the registration, the
// BindUser with the challenge response (checked by an independent Python function), the
// portal status, ZCAP media control and lecture mode, the bind-user time-out in virtual time,
// the manager connection restarted by a changed settings record, the browser sign-in from a
// page in headless chromium, and the sign-out that
// leaves no credential behind, neither in the logs nor in memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemSemaphore.h"
#include "Os/KemTimer.h"
#include "app/Emcp/AppEmcpClient.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestPorts.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "app/AppLogic/AppLogic.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLogicServices.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestCertificates.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_EMCP_PEER) && defined(KEM_PORTAL_PEER)

namespace
{

using zivra_client_test::OutEvent;
using zivra_client_test::OutRecorder;
using zivra_client_test::Word;

bool Executable(const char* path)
{
    return access(path, X_OK) == 0;
}

// A scratch folder for a web proxy program, which the unprivileged user it drops to when the
// tests run as root (empty otherwise) can write, removed with everything in it.
struct ProxyFolder
{
    KemTestTempDir dir;
    std::string user;

    explicit ProxyFolder(const char* prefix) : dir(prefix)
    {
        if (dir.Ok())
            chmod(dir.path.c_str(), 0777);
        if (getuid() == 0)
            for (const char* name : {"proxy", "nobody"})
                if (user.empty() && getpwnam(name))
                    user = name;
    }
};

// The configured web proxy at 127.0.0.1:port: a web proxy is used (0x8), the manual settings
// (0x20), the fixed proxy (0x800).
void UseWebProxy(AppConfiguration* c, const std::string& port)
{
    AppConfigurationSetProxySettings(c, 0x8 | 0x20 | 0x800);
    AppConfigurationSetWebProxyAddress(c, "127.0.0.1");
    AppConfigurationSetWebProxyPort(c, port.c_str());
}

// The settings outlive the client: the next tests connect directly again.
void ConnectDirectly(AppConfiguration* c)
{
    AppConfigurationSetProxySettings(c, 24);
    AppConfigurationSetWebProxyAddress(c, "");
    AppConfigurationSetWebProxyPort(c, "");
    AppConfigurationSetWebProxyUsername(c, "");
    AppConfigurationSetWebProxyPassword(c, "");
}

// The password the user types: put together at run time and kept XOR-masked, so that the only
// plain copies in this process are the ones the client makes.
struct Marker
{
    static constexpr uint8_t kMask = 0x5C;
    char masked[24];
    size_t length;
    Marker()
    {
        const char* parts[] = {"Pw-M4rk", "er-7Qz", "9!vT"};
        std::string joined;
        for (const char* p : parts)
            joined += p;
        length = joined.size();
        for (size_t i = 0; i < length; ++i)
            masked[i] = char(joined[i] ^ kMask);
        KemMemoryWipe(&joined[0], joined.size());
    }
    void Into(char* out) const
    {
        for (size_t i = 0; i < length; ++i)
            out[i] = char(masked[i] ^ kMask);
        out[length] = '\0';
    }
    // Occurrences of the plain text in the readable memory of this process (regions of at most
    // 4 GiB: the sanitizer's shadow holds no copies of data).
    size_t CountInMemory() const
    {
        std::ifstream maps("/proc/self/maps");
        int mem = open("/proc/self/mem", O_RDONLY);
        size_t found = 0;
        std::string line;
        std::vector<char> chunk(1 << 20);
        while (std::getline(maps, line))
        {
            unsigned long from, to;
            char perms[5];
            if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
                line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos ||
                to - from > (4ul << 30))
                continue;
            for (unsigned long at = from; at < to; at += chunk.size() - length)
            {
                const size_t want = std::min<unsigned long>(chunk.size(), to - at);
                const ssize_t got = pread(mem, chunk.data(), want, (off_t)at);
                if (got <= (ssize_t)length)
                    break;
                for (ssize_t i = 0; i + (ssize_t)length <= got; ++i)
                {
                    size_t j = 0;
                    while (j < length && chunk[i + j] == char(masked[j] ^ kMask))
                        ++j;
                    found += j == length;
                }
                if (at + want >= to)
                    break;
            }
        }
        close(mem);
        return found;
    }
};

// Virtual time for the bind-user monitor: its wait ends when released or when the test has
// moved the clock past the time-out.
KemVirtualClock* g_clock = nullptr;
std::atomic<KemTime> g_monitorTimeout{0};
bool VirtualMonitorWait(KemSemaphore* semaphore, KemTime timeout)
{
    const KemTime deadline = g_clock->Now() + timeout;
    g_monitorTimeout = timeout;
    while (g_clock->Now() < deadline)
        if (KemSemaphoreWaitTimed(semaphore, KEM_TIME_NS_PER_MS))
            return true;
    return false;
}

// The portal's access key, which the sign-in hands the client in place of the password: the key
// of the challenge response.
const char kAccessKey[] = "Pak-Zq81mW3";

class ZivraClientSignIn : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        zivra_client_test::TestHome();
        if (!Executable("/usr/bin/stunnel4") || !Executable("/usr/bin/openssl"))
            return;
        dir_ = new std::string(zivra_client_test::TestHome() + "/signin");
        std::filesystem::create_directories(*dir_ + "/base");
        const std::string script =
            "cd '" + *dir_ + "' && " + KemTestCertificateAuthorityScript("manager", "IP:127.0.0.1") +
            " && cp ca.pem base/ca-certificates-base.crt";
        if (!RunQuiet("(" + script + ")"))
            return;
        manager_ = new KemPeerProcess();
        portal_ = new KemPeerProcess();
        tunnel_ = new KemPeerProcess();
        if (!manager_->Start(KEM_EMCP_PEER) || !portal_->Start(KEM_PORTAL_PEER))
            return;
        tlsPort_ = KemTestFreeTcpPort();
        const std::string conf = "foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:" + std::to_string(tlsPort_) +
                                 "\nconnect = 127.0.0.1:" + std::to_string(manager_->port()) + "\ncert = " + *dir_ +
                                 "/server.pem\nkey = " + *dir_ + "/server.key\n";
        WriteWholeFile(*dir_ + "/stunnel.conf", conf);
        if (!tunnel_->Start("/usr/bin/stunnel4", {*dir_ + "/stunnel.conf"}, false) ||
            !KemTestWaitUntil([] { return KemTestTcpListening(tlsPort_); }))
            return;
        ready_ = true;
    }
    static void TearDownTestSuite()
    {
        if (tunnel_)
            tunnel_->Terminate();
        delete tunnel_;
        delete portal_;
        delete manager_;
        delete dir_;
        tunnel_ = portal_ = manager_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "stunnel4 or openssl is not installed, or the peers did not start";
        KemLogSetObfuscationMode(0);
        Script("{\"reset\": true}");
        Script("{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"zm-1@127.0.0.1:" + std::to_string(tlsPort_) +
               ";transport=tls\", \"pak\": \"" + std::string(kAccessKey) + "\"}}");
        Script("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
               "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
               "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}");
        Script("{\"element\": \"GetUserNameRequest\", \"values\": {\"realUserName\": \"ann\"}}");
        Script("{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": [{\"feature\": "
               "\"OpusAudio\", \"enable\": true}]}}");
        Script("{\"element\": \"GenerateAuthTokenRequest\", \"values\": {\"authToken\": \"Tok-31xQ7\"}}");
        logFolder_ = zivra_client_test::LogFolder();
        baseFolder_ = *dir_ + "/base/";
        ASSERT_TRUE(Start());
        // A start signs in by itself on what an earlier case stored unless this is off; the
        // case that tests it turns it on.
        AppConfigurationDisableAutoLogIn(Configuration());
    }
    bool Start(uint16_t helperPort = 0)
    {
        ZivraClientLogSettings log{};
        log.dataDirectory = logFolder_.c_str();
        log.levelsAndCategories = "fatal error warning info debug";
        ZivraClientStartParams params{};
        params.baseCertificateDirectory = baseFolder_.c_str();
        params.helperPort = helperPort;
        ZivraClientRect rect{0, 0, 800, 400};
        return ZivraClientStart(&OutRecorder::Callback, &out_, &log, 0, &rect, nullptr, &params, false);
    }
    static AppConfiguration* Configuration()
    {
        return static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    }
    // Lines of the client's log folder that hold text.
    size_t LogCount(const std::string& text)
    {
        return (size_t)atoi(RunOutput("cat '" + logFolder_ + "'* 2>/dev/null | grep -c -F '" + text + "'").c_str());
    }
    void TearDown() override
    {
        AppLogicSetMonitorWait(nullptr);
        ZivraClientStop();
        ZivraClientUninitialize();
    }
    static void Script(const std::string& json)
    {
        // Every command is acknowledged with the same "ok": wait for this one's.
        const size_t acks = portal_->CountLines("ok");
        ASSERT_TRUE(portal_->Command(json));
        ASSERT_TRUE(portal_->WaitForLineCount("ok", acks + 1));
    }
    // Sends the manager's ZCAP request and gives the peer's reading of the answer.
    static std::string Zcap(const std::string& request)
    {
        const size_t mark = manager_->SeenCount();
        EXPECT_TRUE(manager_->CommandOk("zcap " + request));
        std::string sent, answer;
        EXPECT_TRUE(manager_->WaitForLineAfter(mark, "zcap-sent ", "", &sent));
        const std::string id = sent.substr(strlen("zcap-sent "));
        EXPECT_TRUE(manager_->WaitForLineAfter(mark, "zcap Response " + id, "", &answer));
        return answer;
    }
    std::vector<uint32_t> Numbers(std::initializer_list<uint32_t> of)
    {
        std::vector<uint32_t> seen;
        for (const OutEvent& e : out_.Events())
            for (uint32_t n : of)
                if (e.number == n)
                    seen.push_back(e.number);
        return seen;
    }
    std::vector<uint32_t> Words(uint32_t number)
    {
        std::vector<uint32_t> words;
        for (const OutEvent& e : out_.Of(number))
            words.push_back(Word(e, 0));
        return words;
    }
    void LogIn(const Marker& marker)
    {
        ZivraClientInEventLogIn login{};
        snprintf(login.portalAddress, sizeof(login.portalAddress), "http://127.0.0.1:%u", (unsigned)portal_->port());
        snprintf(login.userName, sizeof(login.userName), "ann");
        marker.Into(login.password);
        login.clientKind = 2;
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &login, sizeof(login)));
        KemMemoryWipe(&login, sizeof(login));
    }
    // GET_CONNECTIVITY_INFO through the request entry.
    ZivraClientRequestConnectivityInfo Connectivity()
    {
        ZivraClientRequestConnectivityInfo info;
        memset(&info, 0x5A, sizeof(info));
        EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &info, sizeof(info)), 0u);
        return info;
    }

    static std::string* dir_;
    static KemPeerProcess* manager_;
    static KemPeerProcess* portal_;
    static KemPeerProcess* tunnel_;
    static uint16_t tlsPort_;
    static bool ready_;
    OutRecorder out_;
    std::string logFolder_, baseFolder_;
};

std::string* ZivraClientSignIn::dir_ = nullptr;
KemPeerProcess* ZivraClientSignIn::manager_ = nullptr;
KemPeerProcess* ZivraClientSignIn::portal_ = nullptr;
KemPeerProcess* ZivraClientSignIn::tunnel_ = nullptr;
uint16_t ZivraClientSignIn::tlsPort_ = 0;
bool ZivraClientSignIn::ready_ = false;

TEST_F(ZivraClientSignIn, SignsInBindsAndSignsOutLeavingNoCredential)
{
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_LOGIN));
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_LOGIN), std::vector<uint32_t>{0});
    ASSERT_TRUE(KemTestWaitUntil([&] {
        for (const OutEvent& e : out_.Of(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING))
            if (Word(e, 0) == 1)
                return true;
        return false;
    })) << "the manager never registered the endpoint";

    // The manager binds the user; its check of the answer is the Python one.
    const std::string challenge = "ChAl-91xq0";
    const std::string answer = Zcap("BindUser Username=ann Challenge=" + challenge +
                                    " UserProfile/DisplayName=Ann UserProfile/Language=DE");
    uint8_t first[8], second[8], multiplier;
    AppLogicServicesGetCipherConstants(first, second, &multiplier);
    const std::string expected = RunOutput("python3 " + std::string(ZIVRA_CHALLENGE_RESPONSE) + " '" + challenge +
                                           "' '" + kAccessKey + "' " + std::to_string(multiplier));
    ASSERT_FALSE(expected.empty());
    const std::string response = expected.substr(0, expected.find('\n'));
    EXPECT_NE(answer.find("ResponseCode=OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find("ChallengeResponse=" + response), std::string::npos) << answer << " vs " << response;

    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE)) << RunOutput("grep -h ' App ' '" + logFolder_ + "'* | tail -60 | cut -c1-220");
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back(), 2u);
    const std::vector<uint32_t> road = Numbers({2300, 2302, 2303, 201900, 2307});
    EXPECT_EQ(road, (std::vector<uint32_t>{2300, 2302, 2303, 201900, 2307}));
    const OutEvent status = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).back();
    ASSERT_EQ(status.bytes.size(), 2u);
    EXPECT_EQ(status.bytes[0], 1);
    EXPECT_EQ(status.bytes[1], 1); // the portal's version gives tokens
    EXPECT_TRUE(portal_->WaitForLineWith("request GenerateAuthTokenRequest", ""));
    EXPECT_STREQ(Connectivity().userId, "ann");

    // Sign-out: the portal hears of it, the manager sees Exit, nothing of the user is left.
    out_.Clear();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{1});
    EXPECT_TRUE(portal_->WaitForLineWith("request LogOutRequest", ""));
    EXPECT_TRUE(manager_->WaitForLine("Notification Exit"));
    const ZivraClientRequestConnectivityInfo info = Connectivity();
    EXPECT_STREQ(info.userId, "");
    EXPECT_STREQ(info.managerAddress, "");
    EXPECT_STREQ(info.portalAddress, "");
#if !defined(__SANITIZE_THREAD__)
    // (Under ThreadSanitizer the address space is too large to read through in a test.)
    EXPECT_EQ(marker.CountInMemory(), 0u) << "the password is still in the client's memory";
#endif

    // No log line at any level holds the password, the challenge, the response or the token.
    ZivraClientStop();
    const std::string logs = RunOutput("cat '" + logFolder_ + "'* 2>/dev/null");
    ASSERT_FALSE(logs.empty());
    char password[32];
    marker.Into(password);
    for (const std::string& secret :
         {std::string(password), challenge, response, std::string("Tok-31xQ7"), std::string(kAccessKey)})
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a log line holds a secret";
    KemMemoryWipe(password, sizeof(password));
}

// Cancel (the GUI's sign-out) during a sign-in to a portal that is slow to answer, then a
// sign-in to another portal: when the first portal answers at last, its attempt goes no
// further. It sends the first portal nothing more (no LogIn with the old password), reports
// nothing and leaves the user on the second portal.
TEST_F(ZivraClientSignIn, ACancelledSignInGoesNoFurtherWhenItsPortalAnswersLate)
{
    KemPeerProcess slow;
    ASSERT_TRUE(slow.Start(KEM_PORTAL_PEER, {"--threaded"}));
    const auto command = [&](const std::string& json)
    {
        const size_t acks = slow.CountLines("ok");
        ASSERT_TRUE(slow.Command(json));
        ASSERT_TRUE(slow.WaitForLineCount("ok", acks + 1));
    };
    command("{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"zm-9@127.0.0.1:1\", \"pak\": \"Pak-Old\"}}");
    command("{\"hold\": \"GetPortalVersionRequest\"}");
    ZivraClientInEventLogIn first{};
    snprintf(first.portalAddress, sizeof(first.portalAddress), "http://127.0.0.1:%u", (unsigned)slow.port());
    snprintf(first.userName, sizeof(first.userName), "ann");
    snprintf(first.password, sizeof(first.password), "pw-abandoned");
    first.clientKind = 2;
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &first, sizeof(first)));
    ASSERT_TRUE(slow.WaitForLine("held GetPortalVersionRequest"));

    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_LOGIN));
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_LOGIN), std::vector<uint32_t>{0});

    const size_t ended = LogCount("given up by the user has ended");
    command("{\"release\": \"GetPortalVersionRequest\"}");
    ASSERT_TRUE(slow.WaitForLineWith("request GetPortalVersionRequest", ""));
    ASSERT_TRUE(KemTestWaitUntil([&] { return LogCount("given up by the user has ended") > ended; }))
        << RunOutput("grep -h ' App ' '" + logFolder_ + "'* | tail -40 | cut -c1-220");
    EXPECT_EQ(slow.CountLines("request LogInRequest"), 0u);
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_LOGIN), std::vector<uint32_t>{0}); // the second portal's only
    const std::string second = "127.0.0.1:" + std::to_string(portal_->port());
    ASSERT_TRUE(KemTestWaitUntil([&] { return Connectivity().portalAddress[0] != 0; }));
    EXPECT_NE(std::string(Connectivity().portalAddress).find(second), std::string::npos) << Connectivity().portalAddress;
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
}

// The manager connection's reset at a call's end overlapping a sign-out: the registration that
// reset made is reported after the sign-out stopped the connection. The signed-out client
// neither reports itself registered nor stays registered, and a later sign-in completes.
TEST_F(ZivraClientSignIn, RegistrationReportedAfterTheSignOutIsDropped)
{
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    ASSERT_TRUE(manager_->WaitForLine("Notification Exit"));
    out_.Clear();
    // The reset's registration, as the manager client reports it, after the sign-out.
    ASSERT_TRUE(AppLogicOnEmcpEvent(2, nullptr, 0, ZivraClientGetLogic()));
    // Handled once a later event is (the event thread takes them in order).
    const size_t ends = out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING).size();
    ASSERT_TRUE(ZivraClientSendEvent(601, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, ends + 1));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() ||
                Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 0)
        << "the signed-out client reported itself registered";
    EXPECT_GE(LogCount("Registered with ZivraManager after sign-out; stopping the connection"), 1u);
    EXPECT_STREQ(Connectivity().managerAddress, "");

    // Signed in again: registered, bound and complete, not signed out.
    out_.Clear();
    Marker again;
    LogIn(again);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    const std::string answer = Zcap("BindUser Username=ann Challenge=ChAl-77 UserProfile/DisplayName=Ann");
    EXPECT_NE(answer.find("ResponseCode=OK"), std::string::npos)
        << answer << RunOutput("grep -h -e ' App ' -e Emcp '" + logFolder_ + "'* | tail -80 | cut -c1-200");
    EXPECT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).empty());
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
}

// A sign-in waiting for the manager to bind the user is woken by a report that leaves the
// registration as it was (a refresh, the late report of an earlier connection): it waits on,
// and the binding that then comes completes it (it ended at once with reason 2002).
TEST_F(ZivraClientSignIn, AReportThatChangesNothingDoesNotEndTheWaitForTheBinding)
{
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    // The sign-in waits for the binding (its state 10).
    ASSERT_TRUE(KemTestWaitUntil([&] { return ZivraClientGetLogic()->loginState.load() == 10; }));
    // The registration refreshed while unbound: the waiter is released, the status is still 1.
    ASSERT_TRUE(AppLogicOnEmcpEvent(8, nullptr, 0, ZivraClientGetLogic()));
    const size_t ends = out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING).size();
    ASSERT_TRUE(ZivraClientSendEvent(601, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, ends + 1));
    const std::string answer = Zcap("BindUser Username=ann Challenge=ChAl-88 UserProfile/DisplayName=Ann");
    EXPECT_NE(answer.find("ResponseCode=OK"), std::string::npos) << answer;
    EXPECT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).empty()) << "signed out with " << Words(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).size();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
}

// MediaControl and LectureMode from the manager: the OUT events each gives and the manager's
// reading of the answer.
TEST_F(ZivraClientSignIn, MediaControlAndLectureModeFromTheManager)
{
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    Zcap("BindUser Username=ann Challenge=c1");
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE));

    struct Case
    {
        std::string request;
        std::vector<std::vector<uint32_t>> out; // {event, words...} in order
        bool answered;
    } cases[] = {
        {"MediaControl Command=Mute MediaChannel+/MediaType=Audio MediaChannel/MediaSource=Local "
         "MediaChannel+/MediaType=Speaker MediaChannel/MediaSource=Remote",
         {{2200, 0, 2, 0}, {2200, 0, 3, 1}}, true},
        {"MediaControl Command=Unmute MediaChannel+/MediaType=Video MediaChannel/MediaSource=Local",
         {{2200, 1, 0, 0}}, true},
        {"MediaControl Command=Silence MediaChannel+/MediaType=Application MediaChannel/MediaSource=None",
         {{2200, 2, 1, 2}}, true},
        {"MediaControl Command=Pause MediaChannel+/MediaType=Audio MediaChannel/MediaSource=Local", {}, false},
        // Lecture on with another presenter: listening (3), the presenter announced.
        {"LectureMode LectureStatusUpdate/Lecture=true LectureStatusUpdate/PresenterParticipantId=p-9",
         {{2800, 3}, {2802}}, true},
        // Again: no second stage, the presenter still announced; the lecture mutes (0).
        {"LectureMode LectureStatusUpdate@muteAudio=true LectureStatusUpdate/Lecture=true "
         "LectureStatusUpdate/PresenterParticipantId=p-9",
         {{2802}, {2200, 0, 2, 1}, {2800, 0}}, true},
        // Allowed to speak (2).
        {"LectureMode LectureStatusUpdate@muteAudio=false LectureStatusUpdate/Lecture=true",
         {{2802}, {2200, 1, 2, 1}, {2800, 2}}, true},
        {"LectureMode UserStatusUpdate/HandDismissedNotification/Description=done", {{2803}}, true},
        // Lecture over: the presenter is announced empty; the view waits for a call.
        {"LectureMode LectureStatusUpdate/Lecture=false", {{2802}}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        out_.Clear();
        const size_t mark = manager_->SeenCount();
        ASSERT_TRUE(manager_->CommandOk("zcap " + c.request));
        std::string sent, answer;
        ASSERT_TRUE(manager_->WaitForLineAfter(mark, "zcap-sent ", "", &sent));
        const std::string id = sent.substr(strlen("zcap-sent "));
        if (c.answered)
        {
            ASSERT_TRUE(manager_->WaitForLineAfter(mark, "zcap Response " + id, "", &answer));
            EXPECT_NE(answer.find("ResponseCode=OK"), std::string::npos) << answer;
        }
        // A request not answered leaves nothing: the answer to the next one shows it was passed.
        if (!c.answered)
        {
            const std::string next = "RequestID=" + std::to_string(std::stoul(id.substr(strlen("RequestID="))) + 1);
            ASSERT_TRUE(manager_->CommandOk("zcap LectureMode UserStatusUpdate"));
            ASSERT_TRUE(manager_->WaitForLineAfter(mark, "zcap Response " + next, "", &answer));
            EXPECT_FALSE(manager_->WaitForLineAfter(mark, "zcap Response " + id + " ", "", &answer, 0));
            EXPECT_TRUE(out_.Of(2200).empty());
            continue;
        }
        ASSERT_TRUE(KemTestWaitUntil([&] {
            size_t n = 0;
            for (const OutEvent& e : out_.Events())
                n += e.number == 2200 || e.number == 2800 || e.number == 2802 || e.number == 2803;
            return n >= c.out.size();
        }));
        std::vector<std::vector<uint32_t>> seen;
        for (const OutEvent& e : out_.Events())
        {
            if (e.number != 2200 && e.number != 2800 && e.number != 2802 && e.number != 2803)
                continue;
            std::vector<uint32_t> row{e.number};
            if (e.number == 2200 || e.number == 2800)
                for (size_t w = 0; w < e.bytes.size() / 4; ++w)
                    row.push_back(Word(e, w));
            seen.push_back(row);
        }
        EXPECT_EQ(seen, c.out);
    }
}

// Registered, never bound: 90 s of virtual time later the user is signed out with cause 3.
TEST_F(ZivraClientSignIn, ManagerThatNeverBindsSignsTheUserOutAfterNinetySeconds)
{
    KemVirtualClock clock;
    g_clock = &clock;
    // The bind-user monitor reads the clock until the client stops: stopped before the clock
    // goes, also when an assertion returns early.
    KemStopFirst stopFirst([] {
        AppLogicSetMonitorWait(nullptr);
        ZivraClientStop();
        g_clock = nullptr;
    });
    g_monitorTimeout = 0;
    AppLogicSetMonitorWait(&VirtualMonitorWait);
    Marker marker;
    ZivraClientInEventSignIn record{};
    snprintf(record.managerAddress, sizeof(record.managerAddress), "127.0.0.1");
    snprintf(record.managerPort, sizeof(record.managerPort), "%u", (unsigned)tlsPort_);
    snprintf(record.managerIdentity, sizeof(record.managerIdentity), "zm-1");
    snprintf(record.userName, sizeof(record.userName), "ann");
    marker.Into(record.password);
    record.secured = 1;
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    KemMemoryWipe(&record, sizeof(record));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN));
    ASSERT_TRUE(KemTestWaitUntil([&] { return g_monitorTimeout.load() != 0; })) << "no bind-user monitor";
    EXPECT_EQ(g_monitorTimeout.load(), 90 * KEM_TIME_NS_PER_S);
    clock.Advance(89 * KEM_TIME_NS_PER_S);
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).empty());
    clock.Advance(KEM_TIME_NS_PER_S);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{3});
    EXPECT_TRUE(manager_->WaitForLine("Notification Exit"));
}

// The endpoint registers anew when its manager connection restarts (as the program's does
// when a call it joined by a link ended), and its bind-user wait starts again. A manager that
// binds the user at each registration (the manager peer's bind-on-join) keeps it signed in past
// the 90 s; one that bound it only once has it signed out then, in virtual time here (in the
// program this ended the second call of a run).
TEST_F(ZivraClientSignIn, ManagerThatBindsEachRegistrationKeepsTheUserSignedIn)
{
    KemVirtualClock clock;
    g_clock = &clock;
    // The bind-user monitor reads the clock until the client stops: stopped before the clock
    // goes, also when an assertion returns early.
    KemStopFirst stopFirst([] {
        AppLogicSetMonitorWait(nullptr);
        ZivraClientStop();
        g_clock = nullptr;
    });
    AppLogicSetMonitorWait(&VirtualMonitorWait);
    ASSERT_TRUE(manager_->CommandOk("bind-on-join BindUser Username=ann Challenge=c1"));
    struct Off
    {
        ~Off() { manager_->CommandOk("bind-on-join off"); }
    } off;
    ZivraClientInEventSignIn record{};
    snprintf(record.managerAddress, sizeof(record.managerAddress), "127.0.0.1");
    snprintf(record.managerPort, sizeof(record.managerPort), "%u", (unsigned)tlsPort_);
    snprintf(record.managerIdentity, sizeof(record.managerIdentity), "zm-1");
    snprintf(record.userName, sizeof(record.userName), "ann");
    snprintf(record.password, sizeof(record.password), "pw-unverified");
    record.secured = 1;
    size_t mark = manager_->SeenCount();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    std::string line;
    ASSERT_TRUE(manager_->WaitForLineAfter(mark, "zcap Response ", "ResponseCode=OK", &line));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN));
    // The connection restarts by a changed password: the endpoint leaves and registers anew.
    const auto reregister = [&](const char* password) {
        mark = manager_->SeenCount();
        static ZivraClientRequestConfiguration config; // 26 KiB: off the stack
        ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &config, sizeof(config)), 0u);
        snprintf(config.password, sizeof(config.password), "%s", password);
        EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &config, sizeof(config)), 0u);
        KemMemoryWipe(&config, sizeof(config));
        ASSERT_TRUE(manager_->WaitForLineAfter(mark, "Notification Exit", "", &line));
        ASSERT_TRUE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line));
    };
    g_monitorTimeout = 0;
    reregister("pw-again-1");
    ASSERT_TRUE(manager_->WaitForLineAfter(mark, "zcap Response ", "ResponseCode=OK", &line)) << "not bound again";
    clock.Advance(91 * KEM_TIME_NS_PER_S);
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).empty());

    // Bound once only: the new registration's wait runs out and signs the user out (cause 3).
    ASSERT_TRUE(manager_->CommandOk("bind-on-join off"));
    g_monitorTimeout = 0;
    reregister("pw-again-2");
    ASSERT_TRUE(KemTestWaitUntil([&] { return g_monitorTimeout.load() != 0; })) << "no bind-user monitor";
    clock.Advance(90 * KEM_TIME_NS_PER_S);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{3});
}

} // namespace

#endif

#if defined(KEM_EMCP_PEER) && defined(KEM_PORTAL_PEER)
namespace
{

ZivraClientInEventSignIn ManagerRecord(uint16_t port, uint32_t secured)
{
    ZivraClientInEventSignIn record{};
    snprintf(record.managerAddress, sizeof(record.managerAddress), "127.0.0.1");
    snprintf(record.managerPort, sizeof(record.managerPort), "%u", (unsigned)port);
    snprintf(record.managerIdentity, sizeof(record.managerIdentity), "zm-1");
    snprintf(record.userName, sizeof(record.userName), "ann");
    snprintf(record.password, sizeof(record.password), "pw-unverified");
    record.secured = secured;
    return record;
}

// Over a plain link the answer would hand the password to whoever listens: the BindUser is
// refused and the user is not bound.
TEST_F(ZivraClientSignIn, BindUserOverAPlainLinkIsRefused)
{
    const ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    const std::string answer = Zcap("BindUser Username=ann Challenge=c2");
    EXPECT_NE(answer.find("ResponseCode=Error"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("ChallengeResponse=") == std::string::npos ||
                  answer.find("ChallengeResponse=") + strlen("ChallengeResponse=") == answer.size() ||
                  answer[answer.find("ChallengeResponse=") + strlen("ChallengeResponse=")] == ' ',
              true)
        << answer;
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back(), 1u);
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN).empty());
}

// GET_CONNECTIVITY_INFO reads the stored user, its reverse proxy with its scheme, and a guest's
// record over it while the guest sign-in is current.
TEST_F(ZivraClientSignIn, ConnectivityInfoOfTheUserAndOfAGuest)
{
    ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    record.proxyKind = 2;
    record.proxyCount = 1;
    snprintf(record.reverseProxyAddresses[0], sizeof(record.reverseProxyAddresses[0]), "https://rp.invalid");
    snprintf(record.reverseProxyPorts[0], sizeof(record.reverseProxyPorts[0]), "9443");
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN));
    ZivraClientRequestConnectivityInfo info = Connectivity();
    EXPECT_STREQ(info.managerAddress, "127.0.0.1");
    EXPECT_STREQ(info.managerIdentity, "zm-1");
    EXPECT_STREQ(info.userId, "ann");
    EXPECT_EQ(info.temporarySignIn, 0);
    EXPECT_EQ(info.proxyKind, 2u);
    EXPECT_STREQ(info.reverseProxyAddress, "https://rp.invalid");
    EXPECT_STREQ(info.reverseProxyPort, "9443");
    EXPECT_STREQ(info.proxyAddress, "");

    ZivraClientInEventSignIn guest = ManagerRecord(manager_->port(), 0);
    guest.guest = 1;
    snprintf(guest.userName, sizeof(guest.userName), "guest-7");
    snprintf(guest.managerIdentity, sizeof(guest.managerIdentity), "zm-guest");
    snprintf(guest.locationTag, sizeof(guest.locationTag), "hall");
    out_.Clear();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &guest, sizeof(guest)));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN));
    info = Connectivity();
    EXPECT_STREQ(info.userId, "guest-7");
    EXPECT_STREQ(info.managerIdentity, "zm-guest");
    EXPECT_STREQ(info.locationTag, "hall");
    EXPECT_EQ(info.temporarySignIn, 1);
    EXPECT_EQ(info.proxyKind, 0u) << "the guest's record names no proxy";
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &info, sizeof(info) - 1), 2u);
}

// The user-credential report's steps wait at a gate the test opens: its 6 s pass at once then.
struct ReportGate
{
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Opened()
    {
        static std::condition_variable c;
        return c;
    }
    static bool& Open()
    {
        static bool open = true;
        return open;
    }
    static std::atomic<uint32_t>& Steps()
    {
        static std::atomic<uint32_t> steps{0};
        return steps;
    }
    static void Sleep(KemTime step)
    {
        std::unique_lock<std::mutex> hold(Lock());
        Opened().wait(hold, [] { return Open(); });
        Steps() += (uint32_t)(step / KEM_TIME_NS_PER_MS);
    }
    static void Set(bool open)
    {
        {
            std::lock_guard<std::mutex> hold(Lock());
            Open() = open;
        }
        Opened().notify_all();
    }
    ReportGate() { AppLogicSetCredentialReportSleep(&Sleep); }
    ~ReportGate()
    {
        Set(true);
        AppLogicSetCredentialReportSleep(nullptr);
    }
};

// At the start: the automatic sign-in on the stored settings (the manager sees the Join; a
// recent portal is announced with OUT 202001, none when it is switched off but OUT 202002 cause
// 2), and 6 s later the credential report (OUT 202002 cause 0 with nothing stored, 1 with a
// portal of version 2.2, nothing when all is there).
TEST_F(ZivraClientSignIn, AutoLoginAndCredentialReportAtStart)
{
    const struct
    {
        const char* name;
        bool autoLogIn;
        const char* password;
        const char* version;
        std::vector<uint32_t> atStart;  // {202001 kind} or {202002 cause}
        std::vector<uint32_t> after6s;  // 202002 causes
        bool joins;
    } cases[] = {
        {"recent portal", true, "pw-auto-1", "3.1.0", {202001, 1}, {}, true},
        {"portal 2.2", true, "pw-auto-1", "2.2.7", {}, {1}, true},
        {"switched off, nothing stored", false, "", "", {202002, 2}, {0}, false},
    };
    ReportGate gate;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        AppConfiguration* c = Configuration();
        ASSERT_NE(c, nullptr);
        const std::string portal = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/services/";
        AppConfigurationSetPortalAddress(c, k.password[0] ? portal.c_str() : "");
        AppConfigurationSetUserID(c, k.password[0] ? "ann" : "");
        AppConfigurationSetPassword(c, k.password);
        AppConfigurationSetPortalVersion(c, k.version);
        AppConfigurationSetServerAddress(c, "127.0.0.1");
        AppConfigurationSetServerPort(c, std::to_string(manager_->port()).c_str());
        AppConfigurationSetZivraManagerId(c, "zm-1");
        AppConfigurationSetEmcpSecured(c, 0);
        k.autoLogIn ? AppConfigurationEnableAutoLogIn(c) : AppConfigurationDisableAutoLogIn(c);
        ZivraClientStop();

        const size_t mark = manager_->SeenCount();
        std::string line;
        const size_t ends = LogCount("Received APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND");
        ReportGate::Set(false);
        ReportGate::Steps() = 0;
        out_.Clear();
        ASSERT_TRUE(Start());
        // What the start itself sent, before OUT 200.
        std::vector<uint32_t> atStart;
        for (const OutEvent& e : out_.Events())
        {
            if (e.number == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                break;
            if (e.number == 202001 || e.number == 202002)
                atStart = {e.number, Word(e, 0)};
        }
        EXPECT_EQ(atStart, k.atStart);
        if (k.joins)
        {
            EXPECT_TRUE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line));
            EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                                      Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
        }
        if (k.atStart.empty() || k.atStart[0] != 202002)
        {
            EXPECT_TRUE(out_.Of(202002).empty()) << "nothing before the 6 s";
        }

        ReportGate::Set(true);
        ASSERT_TRUE(KemTestWaitUntil([&] {
            return LogCount("Received APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND") > ends;
        })) << "the report never ended";
        EXPECT_EQ(ReportGate::Steps().load(), 6000u);
        std::vector<uint32_t> causes = Words(202002);
        if (!k.atStart.empty() && k.atStart[0] == 202002 && !causes.empty())
            causes.erase(causes.begin());
        EXPECT_EQ(causes, k.after6s);
        if (!k.joins)
        {
            EXPECT_FALSE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line, 0));
        }
    }
    AppConfigurationDisableAutoLogIn(Configuration());
}

// A restart on a stored token: the manager registers the endpoint and binds the user, and the
// sign-in completes once the portal gave the user's account. When the portal refuses that
// account request the sign-in has not completed, and the GUI hears so (status 0, no 2307)
// instead of waiting for ever.
TEST_F(ZivraClientSignIn, TokenRestartEndsOnTheAccountAnswer)
{
    const struct
    {
        const char* name;
        const char* account;  // the portal's scripted MyAccountRequest
        uint8_t status;
    } cases[] = {
        {"account given", "{\"element\": \"MyAccountRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
                          "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
                          "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}", 1},
        {"account refused", "{\"element\": \"MyAccountRequest\", \"fault\": \"Account unavailable\"}", 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Script(k.account);
        AppConfiguration* c = Configuration();
        ASSERT_NE(c, nullptr);
        const std::string portal = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/services/";
        AppConfigurationSetPortalAddress(c, portal.c_str());
        AppConfigurationSetUserID(c, "ann");
        AppConfigurationSetPassword(c, "pw-token-1");
        AppConfigurationSetPortalVersion(c, "3.1.0");
        AppConfigurationSetServerAddress(c, "127.0.0.1");
        AppConfigurationSetServerPort(c, std::to_string(tlsPort_).c_str()); // the binding needs TLS
        AppConfigurationSetZivraManagerId(c, "zm-1");
        AppConfigurationSetEmcpSecured(c, 1);
        AppConfigurationSetAuthToken(c, "Tok-31xQ7");
        AppConfigurationEnableAutoLogIn(c);
        ZivraClientStop();
        const size_t mark = manager_->SeenCount();
        const size_t asked = portal_->SeenCount();
        out_.Clear();
        ASSERT_TRUE(Start());
        std::string line;
        ASSERT_TRUE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line));
        ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                                  Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
        const std::string answer = Zcap("BindUser Username=ann Challenge=ChAl-5 UserProfile/DisplayName=Ann");
        EXPECT_NE(answer.find("ResponseCode=OK"), std::string::npos) << answer;
        ASSERT_TRUE(portal_->WaitForLineAfter(asked, "request MyAccountRequest", "", &line));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS))
            << RunOutput("grep -h ' App ' '" + logFolder_ + "'* | tail -40 | cut -c1-220");
        const OutEvent status = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).back();
        ASSERT_EQ(status.bytes.size(), 2u);
        EXPECT_EQ(status.bytes[0], k.status);
        EXPECT_EQ(status.bytes[1], k.status); // a token only with the sign-in complete
        if (k.status)
            EXPECT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE));
        else
        {
            EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE).empty());
            EXPECT_GE(LogCount("SOAP request to self account data is failed"), 1u);
        }
    }
    AppConfigurationDisableAutoLogIn(Configuration());
    AppConfigurationSetAuthToken(Configuration(), "");
}

// A changed connection field in the settings record of an idle client restarts the manager
// connection: the manager sees the endpoint leave and join again, once per change.
TEST_F(ZivraClientSignIn, ConfigurationWithAChangedConnectionFieldRejoinsTheManager)
{
    const ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    const struct
    {
        const char* field;
        void (*change)(ZivraClientRequestConfiguration*);
        bool restarts;
    } cases[] = {
        {"password", [](ZivraClientRequestConfiguration* c) { snprintf(c->password, sizeof(c->password), "pw-new-1"); },
         true},
        {"user", [](ZivraClientRequestConfiguration* c) { snprintf(c->userId, sizeof(c->userId), "bob"); }, true},
        {"auto answer (not a connection field)",
         [](ZivraClientRequestConfiguration* c) { c->autoAnswer = !c->autoAnswer; }, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.field);
        const size_t mark = manager_->SeenCount();
        static ZivraClientRequestConfiguration config; // 26 KiB: off the stack
        ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &config, sizeof(config)), 0u);
        k.change(&config);
        EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &config, sizeof(config)), 0u);
        KemMemoryWipe(&config, sizeof(config));
        std::string line;
        if (k.restarts)
        {
            EXPECT_TRUE(manager_->WaitForLineAfter(mark, "Notification Exit", "", &line));
            EXPECT_TRUE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line));
            ASSERT_TRUE(KemTestWaitUntil([&] { return Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
        }
        else
        {
            // A request the peer answers marks the point by which an Exit would have come.
            Zcap("LectureMode UserStatusUpdate");
            EXPECT_FALSE(manager_->WaitForLineAfter(mark, "Notification Exit", "", &line, 0));
            EXPECT_FALSE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line, 0));
        }
    }
}

// The GUI's restarts of the manager connection: 201113 leaves the manager and registers again;
// 201112 does the same as the user, the guest mark cleared first.
TEST_F(ZivraClientSignIn, GuiRestartsTheManagerConnection)
{
    const ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    AppLogic* logic = ZivraClientGetLogic();
    auto guest = [&] {
        KemMutexGuard hold(&logic->account.lock);
        return logic->account.signInRecord.guest;
    };
    for (uint32_t event : {(uint32_t)ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP,
                           (uint32_t)ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER})
    {
        SCOPED_TRACE(event);
        if (event == ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER)
        {
            KemMutexGuard hold(&logic->account.lock);
            logic->account.signInRecord.guest = 1;
        }
        const size_t mark = manager_->SeenCount();
        ASSERT_TRUE(ZivraClientSendEvent(event, nullptr, 0));
        std::string line;
        EXPECT_TRUE(manager_->WaitForLineAfter(mark, "Notification Exit", "", &line));
        EXPECT_TRUE(manager_->WaitForLineAfter(mark, "Notification Join", "", &line));
        ASSERT_TRUE(KemTestWaitUntil([&] { return Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
        EXPECT_EQ(guest(), 0);
    }
}

// A manager that cannot be reached: each failure moves to the next path (1, 2, 3, 1, 2; the
// conference proxy of path 2 sees its attempts) and the fifth signs the user out with cause 5.
TEST_F(ZivraClientSignIn, FiveConnectionFailuresSignOutWithCause5)
{
    // The endpoint client's retry and acknowledgement timers run on a virtual clock.
    KemVirtualClock clock(KemVirtualClock::RealNow());
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    // The client's threads start timers on tm until it stops: stopped before tm and the clock
    // go, also when an assertion returns early.
    KemStopFirst stopFirst([&] {
        ZivraClientStop();
        KemTimerManagerDestruct(&tm);
    });
    KemTimerManagerSetClock(&tm, clock.clock());
    ZivraClientGetLogic()->account.emcp->endpointTimerManager = &tm;
    // Held closed for the whole case: the proxy's attempts must be refused, not answered by
    // whatever took a port that was merely free.
    const KemTestClosedTcpPort closed;
    const uint16_t refused = closed.port();
    ASSERT_NE(refused, 0);
    ZivraClientInEventSignIn record = ManagerRecord(refused, 0);
#ifdef KEM_ZPROXY_PEER
    // The conference proxy of path 2 is asked for the manager each time and cannot reach it.
    KemPeerProcess zproxy;
    ASSERT_TRUE(zproxy.Start(KEM_ZPROXY_PEER));
    record.proxyKind = 1;
    record.proxyCount = 1;
    snprintf(record.proxyAddresses[0], sizeof(record.proxyAddresses[0]), "127.0.0.1");
    snprintf(record.proxyPorts[0], sizeof(record.proxyPorts[0]), "%u", (unsigned)zproxy.port());
#endif
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    EXPECT_TRUE(KemTestWaitUntil([&] {
        clock.AdvanceAndExecute(&tm, KEM_TIME_NS_PER_S);
        return !out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT).empty();
    })) << RunOutput("grep -h ' App ' '" + logFolder_ + "'* | tail -30 | cut -c1-200");
    EXPECT_EQ(Words(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT), std::vector<uint32_t>{5});
    const std::string paths =
        RunOutput("grep -h 'Out state:' '" + logFolder_ + "'* | tail -6 | sed 's/.*Out state: \\([0-9]*\\).*/\\1/' | tr -d '\\n'");
    // Attempts on paths 1, 2, 3, 1, 2; the fifth failure moves on to 3 and signs out.
    EXPECT_EQ(paths, "123123");
    EXPECT_EQ(Connectivity().managerAddress[0], '\0');
    stopFirst.Run();
#ifdef KEM_ZPROXY_PEER
    // Attempts 2 and 5 went through the proxy.
    EXPECT_TRUE(zproxy.WaitForLineCount("tcp-open 127.0.0.1:" + std::to_string(refused) + " failed", 2));
    zproxy.Stop();
#endif
}

#ifdef KEM_ZPROXY_PEER
// Through the conference proxy of the sign-in record (the test peer, the proxy forced by the
// proxy settings): the proxy opens the tunnel to the manager and the registration goes
// through it.
TEST_F(ZivraClientSignIn, ManagerThroughTheConferenceProxy)
{
    KemPeerProcess zproxy;
    ASSERT_TRUE(zproxy.Start(KEM_ZPROXY_PEER));
    AppConfiguration* c = Configuration();
    ASSERT_NE(c, nullptr);
    AppConfigurationSetProxySettings(c, 24 | 0x1); // the conference proxy forced
    ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    record.proxyKind = 1;
    record.proxyCount = 1;
    snprintf(record.proxyAddresses[0], sizeof(record.proxyAddresses[0]), "127.0.0.1");
    snprintf(record.proxyPorts[0], sizeof(record.proxyPorts[0]), "%u", (unsigned)zproxy.port());
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    EXPECT_TRUE(zproxy.WaitForLine("tcp-open 127.0.0.1:" + std::to_string(manager_->port()) + " ok"));
    EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    EXPECT_EQ(Connectivity().proxyKind, 1u);
    EXPECT_STREQ(Connectivity().proxyAddress, "127.0.0.1");
    ConnectDirectly(c);
    ZivraClientStop();
    zproxy.Stop();
}
#endif

// Path 1 through a configured web proxy (squid with Basic authentication): the registration
// goes through the proxy as the configured user, and the proxy's password reaches no log.
TEST_F(ZivraClientSignIn, ManagerThroughAConfiguredWebProxyWithBasicAuthentication)
{
    if (!Executable("/usr/sbin/squid") || !Executable("/usr/lib/squid/basic_ncsa_auth") ||
        !Executable("/usr/bin/htpasswd"))
        GTEST_SKIP() << "squid, basic_ncsa_auth or htpasswd is not installed";
    // A folder of its own that squid's unprivileged user can write.
    const ProxyFolder folder("zivra-squid");
    ASSERT_TRUE(folder.dir.Ok());
    const std::string& d = folder.dir.path;
    const std::string& user = folder.user;
    ASSERT_TRUE(RunQuiet("/usr/bin/htpasswd -bc '" + d + "/passwd' alice 'Wp-s3cret:x'"));
    chmod((d + "/passwd").c_str(), 0644);
    const uint16_t port = KemTestFreeTcpPort();
    WriteWholeFile(d + "/squid.conf",
                   "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + d + "/squid.pid\ncache_log " + d +
                       "/cache.log\naccess_log stdio:" + d + "/access.log\ncache deny all\nnetdb_filename none\n" +
                       (user.empty() ? "" : "cache_effective_user " + user + "\n") +
                       "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d +
                       "/passwd\nauth_param basic realm kem\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                       "http_access deny all\nshutdown_lifetime 0 seconds\n");
    KemPeerProcess squid;
    ASSERT_TRUE(squid.Start("/usr/sbin/squid", {"-N", "-f", d + "/squid.conf"}, false));
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemTestTcpListening(port); })) << ReadWholeFile(d + "/cache.log");

    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    ASSERT_NE(c, nullptr);
    UseWebProxy(c, std::to_string(port));
    AppConfigurationSetWebProxyUsername(c, "alice");
    AppConfigurationSetWebProxyPassword(c, "Wp-s3cret:x");
    const ZivraClientInEventSignIn record = ManagerRecord(tlsPort_, 1);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    ConnectDirectly(c);
    ZivraClientStop();
    squid.Terminate();
    const std::string access = ReadWholeFile(d + "/access.log");
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(tlsPort_);
    const size_t at = access.rfind(connect);
    ASSERT_NE(at, std::string::npos) << access;
    EXPECT_NE(access.substr(at, access.find('\n', at) - at).find(" alice "), std::string::npos);
    EXPECT_EQ(RunOutput("cat '" + logFolder_ + "'*").find("Wp-s3cret"), std::string::npos);
}

// The same through tinyproxy without authentication: the registration is tunnelled through it.
TEST_F(ZivraClientSignIn, ManagerThroughAConfiguredWebProxyWithoutAuthentication)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    const ProxyFolder folder("zivra-tinyproxy");
    ASSERT_TRUE(folder.dir.Ok());
    const std::string& d = folder.dir.path;
    const std::string& user = folder.user;
    const uint16_t port = KemTestFreeTcpPort();
    WriteWholeFile(d + "/tinyproxy.conf", "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                                              (user.empty() ? "" : "User " + user + "\n") + "LogFile \"" + d +
                                              "/tinyproxy.log\"\nLogLevel Info\nConnectPort " + std::to_string(tlsPort_) +
                                              "\n");
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start("/usr/bin/tinyproxy", {"-d", "-c", d + "/tinyproxy.conf"}, false));
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemTestTcpListening(port); }));
    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    ASSERT_NE(c, nullptr);
    UseWebProxy(c, std::to_string(port));
    const ZivraClientInEventSignIn record = ManagerRecord(tlsPort_, 1);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    ConnectDirectly(c);
    ZivraClientStop();
    proxy.Terminate();
    EXPECT_NE(ReadWholeFile(d + "/tinyproxy.log").find("CONNECT 127.0.0.1:" + std::to_string(tlsPort_)),
              std::string::npos)
        << ReadWholeFile(d + "/tinyproxy.log");
}

// The stored exception for one account turns the host-name check off for its manager
// connection (the chain is still checked), each such connection is logged with the host, and
// a sign-out clears it.
TEST_F(ZivraClientSignIn, AccountWithoutCertificateIsLoggedAndClearedBySignOut)
{
    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    ASSERT_NE(c, nullptr);
    AppConfigurationSetverifyCertPortalAcct(c, "https://portal.example/services/;ann");
    ZivraClientInEventSignIn record = ManagerRecord(tlsPort_, 1);
    snprintf(record.portalAddress, sizeof(record.portalAddress), "https://portal.example");
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    EXPECT_NE(RunOutput("grep -h 'without verifying its host name' '" + logFolder_ + "'*").find("127.0.0.1"),
              std::string::npos);
    char account[256];
    AppConfigurationGetAccountWithoutCertificate(c, account, sizeof(account));
    EXPECT_STREQ(account, "https://portal.example/services/;ann");
    out_.Clear();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    AppConfigurationGetAccountWithoutCertificate(c, account, sizeof(account));
    EXPECT_STREQ(account, "");
}

// Room links refused before any portal request: another sign-in running, no portal or room
// key, a guest without a display name.
TEST_F(ZivraClientSignIn, RoomLinksRefusedWithTheirResults)
{
    AppLogic* logic = ZivraClientGetLogic();
    struct Case
    {
        int32_t loginState;
        const char* portal;
        const char* room;
        const char* name;
        int32_t result;
    } cases[] = {{5, "https://portal.example", "r1", "Ann", 2007},
                 {1, "", "r1", "Ann", 2006},
                 {1, "https://portal.example", "", "Ann", 2006},
                 {1, "https://portal.example", "r1", "", 1008}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.result);
        out_.Clear();
        logic->loginState.store(c.loginState);
        ZivraClientInEventRoomLink link{};
        snprintf(link.portalAddress, sizeof(link.portalAddress), "%s", c.portal);
        snprintf(link.roomKey, sizeof(link.roomKey), "%s", c.room);
        snprintf(link.guestName, sizeof(link.guestName), "%s", c.name);
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof(link)));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK));
        EXPECT_EQ((int32_t)Words(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK)[0], c.result);
    }
    logic->loginState.store(1);
}

// The synchronous requests of the account: portal history, web-proxy validity and credentials.
TEST_F(ZivraClientSignIn, HistoryAndWebProxyRequests)
{
    AppLogic* logic = ZivraClientGetLogic();
    ZivraClientRequestPortalHistory history{};
    history.count = 2;
    snprintf(history.portals[0], sizeof(history.portals[0]), "portal=a&un=x");
    snprintf(history.portals[1], sizeof(history.portals[1]), "portal=b&un=y");
    EXPECT_EQ(AppLogicRequestSetPortalHistory(logic, &history, sizeof(history)), 0);
    ZivraClientRequestPortalHistory read{};
    EXPECT_EQ(AppLogicRequestGetPortalHistory(logic, &read, sizeof(read)), 0);
    EXPECT_EQ(read.count, 2u);
    EXPECT_STREQ(read.portals[1], "portal=b&un=y");
    EXPECT_EQ(AppLogicRequestGetPortalHistory(logic, &read, 10), 2);

    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    UseWebProxy(c, "3128");
    uint8_t valid = 9;
    EXPECT_EQ(AppLogicRequestGetWebProxySettingValid(logic, &valid, 1), 0);
    EXPECT_EQ(valid, 0); // no credentials yet
    ZivraClientRequestWebProxyCredentials credentials{};
    credentials.store = 1;
    snprintf(credentials.userName, sizeof(credentials.userName), "alice");
    snprintf(credentials.password, sizeof(credentials.password), "Wp-Rq91x");
    EXPECT_EQ(AppLogicRequestSetWebProxyUsernamePassword(logic, &credentials, sizeof(credentials)), 0);
    EXPECT_EQ(AppLogicRequestGetWebProxySettingValid(logic, &valid, 1), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(AppLogicRequestGetWebProxySettingValid(logic, &valid, 2), 2);
    ConnectDirectly(c);
    ZivraClientStop();
    EXPECT_EQ(RunOutput("cat '" + logFolder_ + "'*").find("Wp-Rq91x"), std::string::npos);
}

// IN 4000 portal services answered by the portal peer come back as OUT 3000 with the service's
// fields (a search with its whole answer under them); a service type without a request is
// answered at once as failed, not sent. IN 5020 is answered by OUT 4020.
TEST_F(ZivraClientSignIn, PortalServicesAndAvailabilityAnswerTheGui)
{
    AppConfiguration* c = Configuration();
    const std::string portal = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/services/";
    AppConfigurationSetPortalAddress(c, portal.c_str());
    AppConfigurationSetUserID(c, "ann");
    AppConfigurationSetAuthToken(c, "Tok-services-1"); // what a signed-in user's requests carry
    Script("{\"element\": \"SearchRequest\", \"values\": {\"total\": 2, \"Entity\": ["
           "{\"entityID\": \"s1\", \"EntityType\": \"Member\", \"displayName\": \"Sam\", \"extension\": \"7\", \"description\": \"d\"},"
           "{\"entityID\": \"s2\", \"EntityType\": \"Room\", \"displayName\": \"Hall\", \"extension\": \"8\", \"description\": \"d\"}]}}");
    const struct
    {
        int32_t service;
        const char* request; // the portal peer's line, or "" when nothing is sent
        int32_t result, serviceResult;
        bool answered;
    } cases[] = {
        {ZIVRA_CLIENT_SERVICE_SEARCH, "request SearchRequest", 1000, 2, true}, // (the answer's total at 16)
        {ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE, "request InviteToConferenceRequest", 0, 1000, true},
        // Outside a call the request layer refuses it: nothing is sent, nothing answered.
        {ZIVRA_CLIENT_SERVICE_GET_CONFERENCE_ID, "", 0, 0, false},
        {7, "", 1001, 0, true},
    };
    // (The token is the user's credential: no log line may hold it.)
    int32_t id = 40;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.service);
        out_.Clear();
        ZivraClientInEventPortalService service{};
        service.service = k.service;
        service.requestId = ++id;
        if (k.service == ZIVRA_CLIENT_SERVICE_SEARCH)
        {
            service.parameters[129] = 1; // with a filter: from 0, at most 32
            service.parameters[136] = 32;
        }
        if (k.service == ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE)
        {
            // A member (1) into conference "c-9".
            service.parameters[0] = 1;
            snprintf(reinterpret_cast<char*>(service.parameters + 4), 129, "c-9");
            snprintf(reinterpret_cast<char*>(service.parameters + 133), 129, "e-3");
        }
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, &service, sizeof(service)));
        if (!k.answered)
        {
            // An unknown service is answered at once on the event thread: by then the one
            // before it was handled.
            ZivraClientInEventPortalService mark{};
            mark.service = 9;
            mark.requestId = 999;
            ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, &mark, sizeof(mark)));
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE));
            const auto all = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE);
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(Word(all[0], 3), 999u);
            continue;
        }
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE));
        const OutEvent e = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE).back();
        ASSERT_EQ(e.bytes.size(), sizeof(ZivraClientOutEventPortalService));
        auto* answer = reinterpret_cast<const ZivraClientOutEventPortalService*>(e.bytes.data());
        EXPECT_EQ(answer->service, k.service < 6 ? k.service : 0);
        EXPECT_EQ(answer->result, k.result);
        EXPECT_EQ(answer->requestId, id);
        EXPECT_EQ(answer->serviceResult, k.serviceResult);
        if (k.request[0])
        {
            EXPECT_EQ(answer->httpStatus, 200);
            EXPECT_TRUE(portal_->WaitForLineWith(k.request, ""));
        }
        if (k.service == ZIVRA_CLIENT_SERVICE_SEARCH)
        {
            // The search answer under the head: its count at 24, the entities from 32.
            EXPECT_EQ(Word(e, 6), 2u);
            EXPECT_STREQ(reinterpret_cast<const char*>(e.bytes.data() + 32), "s1");
        }
    }

    // An invitation by a typed address (kind 3): the address at 270 of the record reaches the
    // portal as the request's invite text (the entity ID field stays empty).
    {
        out_.Clear();
        const size_t mark = portal_->SeenCount();
        ZivraClientInEventPortalService invite{};
        invite.service = ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE;
        invite.requestId = 55;
        invite.parameters[0] = 3;
        snprintf(reinterpret_cast<char*>(invite.parameters + 4), 129, "c-9");
        snprintf(reinterpret_cast<char*>(invite.parameters + 262), 128, "dee@example.com");
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, &invite, sizeof(invite)));
        std::string line;
        ASSERT_TRUE(portal_->WaitForLineAfter(mark, "request InviteToConferenceRequest", "c-9", &line));
        EXPECT_NE(line.find("\"invite\": \"dee@example.com\""), std::string::npos) << line;
        EXPECT_EQ(line.find("entityID"), std::string::npos) << line;
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE));
    }

    // A direct call: the portal receives the callee's entity, OUT 3000 answers the GUI, and the
    // client waits for the manager's calling indication until the user cancels (OUT 802 once).
    {
        out_.Clear();
        const size_t mark = portal_->SeenCount();
        ZivraClientInEventPortalService call{};
        call.service = ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL;
        call.requestId = 60;
        call.parameters[0] = 1; // a member, named by entity ID (at 12 of the record)
        snprintf(reinterpret_cast<char*>(call.parameters + 4), 129, "m-5");
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof(call)));
        std::string line;
        ASSERT_TRUE(portal_->WaitForLineAfter(mark, "request DirectCallRequest", "m-5", &line));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE));
        const OutEvent e = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE).back();
        ASSERT_EQ(e.bytes.size(), sizeof(ZivraClientOutEventPortalService));
        auto* answer = reinterpret_cast<const ZivraClientOutEventPortalService*>(e.bytes.data());
        EXPECT_EQ(answer->service, ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL);
        EXPECT_EQ(answer->requestId, 60u);
        EXPECT_EQ(answer->httpStatus, 200);
        EXPECT_EQ(out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_CALLING).size(), 0u);
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CANCEL, nullptr, 0));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_END_CALLING));
    }

    // IN 5020 asks the portal for its login type: OUT 4020 carries the GUI's identifier, the
    // address the request layer ends with (the portal's login address when it answered, else
    // the one it tried) and whether the portal answered; a port where nothing listens answers
    // "not available".
    {
        const struct
        {
            uint16_t port;
            uint8_t available;
            bool portalsAddress;
        } cases[] = {{portal_->port(), 1, true}, {KemTestFreeTcpPort(), 0, false}};
        uint32_t id = 70;
        for (const auto& k : cases)
        {
            SCOPED_TRACE(k.port);
            out_.Clear();
            ZivraClientInEventIsPortalAvailable ask{};
            ask.requestId = ++id;
            snprintf(ask.portalAddress, sizeof(ask.portalAddress), "http://127.0.0.1:%u", (unsigned)k.port);
            ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_IS_PORTAL_AVAILABLE, &ask, sizeof(ask)));
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_IS_PORTAL_AVAILABLE));
            const OutEvent e = out_.Of(ZIVRA_CLIENT_OUT_EVENT_IS_PORTAL_AVAILABLE).back();
            ASSERT_EQ(e.bytes.size(), sizeof(ZivraClientOutEventIsPortalAvailable));
            ZivraClientOutEventIsPortalAvailable answer;
            memcpy(&answer, e.bytes.data(), sizeof(answer));
            EXPECT_EQ(answer.requestId, id);
            EXPECT_EQ(answer.available, k.available);
            const std::string used = k.portalsAddress ? "https://portal.example/login" // the peer's answer
                                                      : std::string(ask.portalAddress) + "/services/";
            EXPECT_STREQ(answer.portalAddress, used.c_str());
        }
        EXPECT_TRUE(portal_->WaitForLineWith("request LogInTypeRequest", ""));
    }
    ZivraClientStop();
    EXPECT_EQ(RunOutput("cat '" + logFolder_ + "'*").find("Tok-services-1"), std::string::npos);
}

// The user's own meeting (private IN 200200) and the room settings (IN 3240) reach the portal
// with the signed-in account; the answers come back as private OUT 200900 (type 7) and
// OUT 2820, a refusal at once as {request id, setting, 1025}.
TEST_F(ZivraClientSignIn, OwnMeetingAndRoomSettingsAskThePortal)
{
    AppConfiguration* c = Configuration();
    const std::string portal = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/services/";
    AppConfigurationSetPortalAddress(c, portal.c_str());
    AppConfigurationSetUserID(c, "ann");
    AppConfigurationSetAuthToken(c, "Tok-own-room-1");
    auto soapAnswers = [&](int32_t type) {
        std::vector<OutEvent> of;
        for (const OutEvent& e : out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP))
            if (e.bytes.size() >= 20 && (int32_t)Word(e, 0) == type)
                of.push_back(e);
        return of;
    };
    // Started, then refused by the portal: the answer's result tells them apart.
    const struct
    {
        const char* script;
        bool started;
    } starts[] = {{"{\"element\": \"StartMyConferenceRequest\"}", true},
                  {"{\"element\": \"StartMyConferenceRequest\", \"fault\": \"All Lines in use\"}", false}};
    for (const auto& k : starts)
    {
        SCOPED_TRACE(k.script);
        out_.Clear();
        Script(k.script);
        const size_t mark = portal_->SeenCount();
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, nullptr, 0));
        std::string line;
        ASSERT_TRUE(portal_->WaitForLineAfter(mark, "request StartMyConferenceRequest", "", &line));
        ASSERT_TRUE(KemTestWaitUntil([&] { return !soapAnswers(7).empty(); }));
        const OutEvent answer = soapAnswers(7).back();
        EXPECT_EQ(Word(answer, 4) == ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS, k.started) << Word(answer, 4);
        // Nothing waits for a call here: the manager's join order starts it.
        EXPECT_EQ(ZivraClientGetLogic()->callState.load(), APP_STATE_IDLE);
    }

    // Room settings: refused at once without the own entity, outside a call for the current
    // room, and for a room or setting that does not exist.
    const struct
    {
        uint32_t room, setting;
    } refused[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}};
    uint32_t id = 80;
    for (const auto& k : refused)
    {
        SCOPED_TRACE(k.room * 10 + k.setting);
        out_.Clear();
        ZivraClientInEventControlConferenceRoomSettings r{};
        r.requestId = ++id;
        r.room = k.room;
        r.setting = k.setting;
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, &r, sizeof(r)));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT));
        const OutEvent e = out_.Of(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).back();
        ASSERT_EQ(e.bytes.size(), 12u);
        EXPECT_EQ(Word(e, 0), id);
        EXPECT_EQ(Word(e, 1), k.setting);
        EXPECT_EQ(Word(e, 2), 1025u);
    }
    // Once the own account is known, its room is locked (request 30) and unlocked (32) by its
    // entity ID; the portal's answers name the setting.
    uint8_t self[1164] = {};
    snprintf(reinterpret_cast<char*>(self), 129, "e-own-7");
    ASSERT_TRUE(AppLogicPostInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, self, sizeof(self), ZivraClientGetLogic()));
    const struct
    {
        uint32_t setting;
        const char* request;
    } settings[] = {{1, "request LockRoomRequest"}, {2, "request UnlockRoomRequest"}};
    for (const auto& k : settings)
    {
        SCOPED_TRACE(k.request);
        out_.Clear();
        const size_t mark = portal_->SeenCount();
        ZivraClientInEventControlConferenceRoomSettings r{};
        r.requestId = ++id;
        r.room = 1;
        r.setting = k.setting;
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, &r, sizeof(r)));
        std::string line;
        ASSERT_TRUE(portal_->WaitForLineAfter(mark, k.request, "e-own-7", &line));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT));
        const OutEvent e = out_.Of(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).back();
        EXPECT_EQ(Word(e, 0), 0u) << "a lock's result is the exchange's: 0 when the portal took it";
        EXPECT_EQ(Word(e, 1), k.setting);
    }
    ZivraClientStop();
    EXPECT_EQ(RunOutput("cat '" + logFolder_ + "'*").find("Tok-own-room-1"), std::string::npos);
}

// The helper's browser sign-in is applied only while no other sign-in runs.
TEST_F(ZivraClientSignIn, BrowserSignInOnlyWhileIdle)
{
    AppLogic* logic = ZivraClientGetLogic();
    ZivraClientInEventSignIn record = ManagerRecord(manager_->port(), 0);
    snprintf(record.portalAddress, sizeof(record.portalAddress), "https://portal.example");
    logic->loginState.store(5);
    ASSERT_TRUE(AppLogicPostHelperEvent(0, &record, sizeof(record), logic));
    ASSERT_TRUE(AppLogicPostHelperEvent(2, nullptr, 0, logic)); // quit: OUT 500, and a mark the first was handled
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_APP_EXIT));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN).empty());
    logic->loginState.store(1);
    ASSERT_TRUE(AppLogicPostHelperEvent(0, &record, sizeof(record), logic));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED));
    const OutEvent applied = out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN).back();
    EXPECT_EQ(Word(applied, 2), 2u); // the browser's sign-in type
    EXPECT_TRUE(KemTestWaitUntil([&] { return logic->loginState.load() == 1; }));
    EXPECT_STREQ(Connectivity().portalAddress, "https://portal.example/services/");
}

// The browser sign-in through the helper server, from a page of a local origin in headless
// chromium: the page asks the helper to sign in to an approved and to an unapproved portal; only
// the approved one is applied, and only while no other sign-in runs.
TEST_F(ZivraClientSignIn, BrowserSignInFromAPageInChromium)
{
    if (!Executable("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    AppLogic* logic = ZivraClientGetLogic();
    std::string approved = "approved.example";
    ASSERT_EQ(AppLogicRequestSaveApprovedDomain(logic, &approved[0], (uint32_t)approved.size() + 1), 0);
    ZivraClientStop();
    const uint16_t helper = KemTestFreeTcpPort();
    out_.Clear();
    ASSERT_TRUE(Start(helper));
    logic = ZivraClientGetLogic();
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemTestTcpListening(helper); }));

    const KemTestTempDir web("zivra-browser");
    ASSERT_TRUE(web.Ok());
    chmod(web.path.c_str(), 0755);
    // Each page asks for both portals, one after the other; the helper's 302 is not followed
    // (no name outside this machine is looked up).
    auto ask = [&](const std::string& host) {
        return "http://127.0.0.1:" + std::to_string(helper) + "/?url=https://" + host +
               "/services/&zm=zm-1@127.0.0.1:" + std::to_string(manager_->port()) + "&un=web-ann&pak=Pak-web-1";
    };
    WriteWholeFile(web.path + "/signin.html",
                   "<html><body><script>\n"
                   "async function go() {\n"
                   "  for (const u of ['" + ask("other.example") + "', '" + ask(approved) + "']) {\n"
                   "    try { await fetch(u, {redirect: 'manual'}); } catch (e) {}\n"
                   "  }\n"
                   "  document.body.textContent = 'asked';\n"
                   "}\n"
                   "go();\n"
                   "</script></body></html>\n");
    const uint16_t pagePort = KemTestFreeTcpPort();
    KemPeerProcess pages;
    ASSERT_TRUE(pages.Start("/usr/bin/python3", {"-m", "http.server", "--bind", "127.0.0.1", std::to_string(pagePort),
                                                 "--directory", web.path},
                            false));
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemTestTcpListening(pagePort); }));
    auto browse = [&] {
        const std::string dom = RunOutput(
            "timeout 60 /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync --disable-default-apps "
            "--disable-extensions --user-data-dir='" + web.path + "/profile' "
            "--host-resolver-rules='MAP * ~NOTFOUND , EXCLUDE 127.0.0.1' --virtual-time-budget=10000 "
            "--dump-dom http://127.0.0.1:" + std::to_string(pagePort) + "/signin.html 2>/dev/null");
        EXPECT_NE(dom.find("asked"), std::string::npos) << dom;
    };
    const size_t ignoredBefore = LogCount("Invalid helper message received is ignored");

    // A sign-in of another kind under way: neither is applied.
    logic->loginState.store(5);
    browse();
    ASSERT_TRUE(AppLogicPostHelperEvent(2, nullptr, 0, logic)); // quit (OUT 500): a mark behind the page's events
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_APP_EXIT));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN).empty());
    EXPECT_EQ(LogCount("Invalid helper message received is ignored"), ignoredBefore + 1) << "the unapproved portal";

    // Idle: the approved portal signs in as a browser sign-in (type 2), the other is dropped.
    logic->loginState.store(1);
    out_.Clear();
    browse();
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN));
    const auto applied = out_.Of(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(Word(applied[0], 2), 2u);
    EXPECT_EQ(LogCount("Invalid helper message received is ignored"), ignoredBefore + 2);
    EXPECT_TRUE(KemTestWaitUntil([&] { return logic->loginState.load() == 1; }));
    EXPECT_STREQ(Connectivity().portalAddress, "https://approved.example/services/");
    EXPECT_STREQ(Connectivity().userId, "web-ann");
    pages.Terminate();
}

// The approved domains: a port is cut before the look-up, case counts, a full list takes new
// domains in turn from its first slot on.
TEST_F(ZivraClientSignIn, ApprovedDomains)
{
    AppLogic* logic = ZivraClientGetLogic();
    ZivraClientPrivateRequestIsApprovedDomain ask{};
    auto approved = [&](const char* domain) {
        memset(&ask, 0, sizeof(ask));
        snprintf(ask.domain, sizeof(ask.domain), "%s", domain);
        EXPECT_EQ(AppLogicRequestIsApprovedDomain(logic, &ask, sizeof(ask)), 0);
        return ask.approved;
    };
    auto save = [&](const std::string& domain) {
        std::string text = domain;
        EXPECT_EQ(AppLogicRequestSaveApprovedDomain(logic, &text[0], (uint32_t)text.size() + 1), 0);
    };
    save("portal.example");
    EXPECT_EQ(approved("portal.example:8443"), 1);
    EXPECT_STREQ(ask.domain, "portal.example");
    EXPECT_EQ(approved("Portal.example"), 0);
    EXPECT_EQ(approved(""), 0);
    save("portal.example:443"); // already there: nothing changes
    for (int i = 1; i < 50; ++i)
        save("d" + std::to_string(i) + ".example");
    save("new1.example");
    save("new2.example");
    EXPECT_EQ(approved("new1.example"), 1);
    EXPECT_EQ(approved("new2.example"), 1);
    EXPECT_EQ(approved("portal.example"), 0); // the oldest went first
    EXPECT_EQ(approved("d1.example"), 0);
    EXPECT_EQ(approved("d2.example"), 1);
    EXPECT_EQ(AppLogicRequestIsApprovedDomain(logic, &ask, 10), 2);
}

// Log-ins, cancels, sign-offs and browser sign-ins from several threads at once: every one is
// handled on the event thread or refused, the portal requests end, and the client stops.
TEST_F(ZivraClientSignIn, SignInCancelSignOutAndHelperEventsRace)
{
    AppLogic* logic = ZivraClientGetLogic();
    ZivraClientInEventSignIn browser{};
    snprintf(browser.userName, sizeof(browser.userName), "web");
    snprintf(browser.portalAddress, sizeof(browser.portalAddress), "https://portal.example");
    ZivraClientInEventLogIn login{};
    snprintf(login.portalAddress, sizeof(login.portalAddress), "http://127.0.0.1:%u", (unsigned)KemTestFreeTcpPort());
    snprintf(login.userName, sizeof(login.userName), "ann");
    snprintf(login.password, sizeof(login.password), "pw-race");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                switch ((t + i) % 4)
                {
                case 0:
                    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &login, sizeof(login));
                    break;
                case 1:
                    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0);
                    break;
                case 2:
                    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
                    break;
                default:
                    AppLogicPostHelperEvent(0, &browser, sizeof(browser), logic);
                    break;
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(KemTestWaitUntil([&] { return logic->loginState.load() == 1; }));
    EXPECT_TRUE(ZivraClientStop());
}

// A private request through 199999 (which answers 0 whatever the row did).
void SendPrivate(int32_t number, void* record, uint32_t size)
{
    ZivraClientRequestPrivate p{};
    p.request = number;
    p.record = record;
    p.size = size;
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p)), 0u);
}

std::string PrivateText(int32_t number)
{
    char text[128];
    memset(text, 0x5A, sizeof(text));
    SendPrivate(number, text, sizeof(text));
    return std::string(text, strnlen(text, sizeof(text)));
}

std::vector<uint8_t> CommunicationStatus()
{
    ZivraClientRequestCommunicationStatus status;
    memset(&status, 0x5A, sizeof(status));
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, &status, sizeof(status)), 0u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&status);
    return std::vector<uint8_t>(b, b + sizeof(status));
}

// What the user rows answer from the sign-in: the bind's display name (the private current user,
// the entity info the call window's room check reads, the public current user with the saved
// self account's texts) and the manager's connection in the communication status; after the
// sign-out nothing of the user is left in them.
TEST_F(ZivraClientSignIn, UserRowsAnswerWhatTheSignInGave)
{
    Marker marker;
    LogIn(marker);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                              Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
    // Registered, not yet bound: the manager is up over the direct path, no name is known yet.
    EXPECT_EQ(CommunicationStatus(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PrivateText(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER), "");
    Zcap("BindUser Username=ann Challenge=c1 UserProfile/DisplayName=Ann-Smith");
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        ZivraClientPrivateRequestSelfAccountData account{};
        SendPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, &account, sizeof(account));
        return account.present != 0;
    })) << "the portal's account never arrived";

    struct Expected
    {
        const char* displayName;
        const char* userId;
        const char* entityId;
        const char* extension;
        uint8_t managerUp;
    };
    auto check = [&](const Expected& e) {
        EXPECT_EQ(PrivateText(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER), e.displayName);
        ZivraClientPrivateRequestEntityInfo entity;
        memset(&entity, 0x5A, sizeof(entity));
        SendPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &entity, sizeof(entity));
        EXPECT_STREQ(entity.entityId, e.entityId);
        EXPECT_STREQ(entity.displayName, *e.displayName ? e.displayName : e.userId);
        ZivraClientRequestCurrentUser user;
        memset(&user, 0x5A, sizeof(user));
        ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof(user)), 0u);
        EXPECT_STREQ(user.userId, e.userId);
        EXPECT_STREQ(user.displayName, e.displayName);
        EXPECT_STREQ(user.entityId, e.entityId);
        EXPECT_STREQ(user.extension, e.extension);
        EXPECT_EQ(CommunicationStatus(), (std::vector<uint8_t>{e.managerUp, 0, 0, 0, 0, 0}));
    };
    {
        SCOPED_TRACE("bound");
        check({"Ann-Smith", "ann", "e1", "100", 1});
    }
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    {
        SCOPED_TRACE("signed out");
        check({"", "", "", "", 0});
    }
}

// The manager reached through the conference proxy (path 2) or a web proxy (path 3): bytes 1
// and 2 of the communication status say which while the connection is up.
TEST_F(ZivraClientSignIn, CommunicationStatusNamesTheManagerPath)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> expected;
    };
    std::vector<Case> cases;
#ifdef KEM_ZPROXY_PEER
    cases.push_back({"conference proxy", {1, 1, 0, 0, 0, 0}});
#endif
    if (Executable("/usr/bin/tinyproxy"))
        cases.push_back({"web proxy", {1, 0, 1, 0, 0, 0}});
    if (cases.empty())
        GTEST_SKIP() << "neither the conference proxy peer nor tinyproxy is here";
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        AppConfiguration* c = Configuration(); // each case runs a client of its own
        ASSERT_NE(c, nullptr);
        KemPeerProcess peer;
        ZivraClientInEventSignIn record = ManagerRecord(tlsPort_, 1);
        const ProxyFolder folder("zivra-tinyproxy");
        if (k.expected[1])
        {
#ifdef KEM_ZPROXY_PEER
            ASSERT_TRUE(peer.Start(KEM_ZPROXY_PEER));
            AppConfigurationSetProxySettings(c, 24 | 0x1); // the conference proxy forced
            record = ManagerRecord(manager_->port(), 0);
            record.proxyKind = 1;
            record.proxyCount = 1;
            snprintf(record.proxyAddresses[0], sizeof(record.proxyAddresses[0]), "127.0.0.1");
            snprintf(record.proxyPorts[0], sizeof(record.proxyPorts[0]), "%u", (unsigned)peer.port());
#endif
        }
        else
        {
            ASSERT_TRUE(folder.dir.Ok());
            const uint16_t port = KemTestFreeTcpPort();
            WriteWholeFile(folder.dir.path + "/tinyproxy.conf",
                           "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                               (folder.user.empty() ? "" : "User " + folder.user + "\n") + "ConnectPort " +
                               std::to_string(tlsPort_) + "\n");
            ASSERT_TRUE(peer.Start("/usr/bin/tinyproxy", {"-d", "-c", folder.dir.path + "/tinyproxy.conf"}, false));
            ASSERT_TRUE(KemTestWaitUntil([&] { return KemTestTcpListening(port); }));
            UseWebProxy(c, std::to_string(port));
        }
        out_.Clear();
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
        EXPECT_TRUE(KemTestWaitUntil([&] { return !Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).empty() &&
                                                  Words(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING).back() == 1; }));
        EXPECT_EQ(CommunicationStatus(), k.expected);
        ConnectDirectly(c);
        ZivraClientStop();
        ZivraClientUninitialize();
        peer.Terminate();
        ASSERT_TRUE(Start());
        AppConfigurationDisableAutoLogIn(Configuration());
    }
}

// A smart-card sign-in presents the certificate the user picked: with two client certificates
// in the user's folder (the second one a smart-card logon certificate, which the choice by key
// usage prefers), a portal that demands a client certificate sees the first one for every
// request once the GUI chose it, and the second once that one is chosen.
TEST_F(ZivraClientSignIn, SmartCardSignInPresentsTheChosenCertificate)
{
    const std::string folder = zivra_client_test::TestHome() + "/data/Zivra/Certificates";
    std::filesystem::create_directories(folder);
    const std::string script =
        "cd '" + *dir_ + "' && "
        "for who in ann.one:clientAuth card.two:clientAuth,msSmartcardLogin; do "
        "  cn=${who%%:*}; usage=${who#*:}; "
        "  openssl req -newkey rsa:2048 -sha256 -nodes -subj \"/CN=$cn\" -keyout $cn.key -out $cn.csr && "
        "  printf 'extendedKeyUsage=%s\\n' $usage > $cn.ext && "
        "  openssl x509 -req -in $cn.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 -extfile $cn.ext "
        "    -out $cn.pem || exit 1; "
        "done && "
        "cat ann.one.pem ann.one.key > '" + folder + "/a-ann.pem' && "
        "cat card.two.pem card.two.key > '" + folder + "/b-card.pem'";
    ASSERT_TRUE(RunQuiet("(" + script + ")"));
    KemPeerProcess portal;
    ASSERT_TRUE(portal.Start(KEM_PORTAL_PEER, {"--tls", *dir_ + "/server.pem", *dir_ + "/server.key", "--client-ca",
                                               *dir_ + "/ca.pem"}));
    ASSERT_TRUE(portal.Command("{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"zm-1@127.0.0.1:" +
                               std::to_string(tlsPort_) + ";transport=tls\", \"pak\": \"" + kAccessKey + "\"}}"));
    ASSERT_TRUE(portal.WaitForLineCount("ok", 1));

    uint32_t smartCard = 4;
    SendPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &smartCard, sizeof(smartCard));
    const struct
    {
        const char* subject; // as the certificate list shows it
        uint32_t number;     // its place in that list
        const char* seen;
        const char* notSeen;
    } cases[] = {{"CN=ann.one", 0, "client-certificate commonName=ann.one", "client-certificate commonName=card.two"},
                 {"CN=card.two", 1, "client-certificate commonName=card.two", "client-certificate commonName=ann.one"}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.subject);
        ZivraClientPrivateRequestAuthenticationCertificate chosen{};
        snprintf(chosen.certificate, sizeof(chosen.certificate), "%s", k.subject);
        chosen.number = k.number;
        SendPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &chosen, sizeof(chosen));
        const size_t mark = portal.SeenCount();
        out_.Clear();
        ZivraClientInEventLogIn login{};
        snprintf(login.portalAddress, sizeof(login.portalAddress), "https://127.0.0.1:%u", (unsigned)portal.port());
        snprintf(login.userName, sizeof(login.userName), "ann");
        snprintf(login.password, sizeof(login.password), "pw-unverified");
        login.clientKind = 2;
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &login, sizeof(login)));
        std::string line;
        ASSERT_TRUE(portal.WaitForLineAfter(mark, "request LogInRequest", "", &line))
            << RunOutput("grep -h 'Http\\|Soap\\|certificate' '" + logFolder_ + "'* | tail -30 | cut -c1-220");
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_LOGIN));
        // The sign-in's last portal request: every one before it belongs to this choice.
        ASSERT_TRUE(portal.WaitForLineAfter(mark, "request LinkEndpointRequest", "", &line));
        const std::vector<std::string> seen = portal.LinesSince(mark);
        size_t chosenSeen = 0;
        for (const std::string& l : seen)
        {
            EXPECT_EQ(l.find(k.notSeen), std::string::npos) << ::testing::PrintToString(seen);
            chosenSeen += l.find(k.seen) != std::string::npos;
        }
        EXPECT_GE(chosenSeen, 3u); // the version, the log-in and what follows it
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT));
    }
    uint32_t password = 1;
    SendPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &password, sizeof(password));
    std::filesystem::remove_all(folder);
}

} // namespace
#endif

// ---- pure parts of the account logic ----
namespace
{

TEST(AppLogicAccount, ChallengeResponseLengthsAndEmptyInputs)
{
    char out[257];
    const struct
    {
        const char* challenge;
        const char* key;
        size_t length;
    } cases[] = {{"abcdefghijk", "12345", 10}, {"abc", "12345678901234567", 128}, {"", "key", 0}, {"c", "", 0},
                 {"a-much-longer-challenge-than-the-key", "0123456789abcdef", 32}};
    for (const auto& c : cases)
    {
        BuildZcapChallengeResponse(c.challenge, c.key, out, sizeof(out));
        EXPECT_EQ(strlen(out), c.length) << c.challenge << " / " << c.key;
    }
    // A buffer too small for the response gets nothing rather than a cut response.
    BuildZcapChallengeResponse("abc", "12345", out, 10);
    EXPECT_STREQ(out, "");
}

TEST(AppLogicAccount, ProxyEntriesSplitAtTheirPort)
{
    const struct
    {
        const char* entry;
        bool reverse;
        const char* address;
        const char* port;
    } cases[] = {{"proxy.example:8443", false, "proxy.example", "8443"},
                 {"proxy.example", false, "proxy.example", "443"},
                 {"https://rp.example:9443", true, "https://rp.example", "9443"},
                 {"http://rp.example", true, "http://rp.example", "443"},
                 {"HTTPS://rp.example:1", true, "HTTPS://rp.example", "1"}};
    for (const auto& c : cases)
    {
        char address[128], port[8];
        AppLogicSplitProxyEntry(c.entry, c.reverse, address, sizeof(address), port, sizeof(port));
        EXPECT_STREQ(address, c.address) << c.entry;
        EXPECT_STREQ(port, c.port) << c.entry;
    }
}

} // namespace
