// The client's lifecycle through its entry points: initialise, start, send, stop, uninitialise,
// and every failure of the start sequence leaving the library uninitialised with nothing kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"
#include "crash/PlatformCrash.h"
#include "registry/PlatformRegistry.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;
using zivra_client_test::Word;

class ZivraClientLifecycle : public ::testing::Test
{
protected:
    // Settings and data of this process go to its own folders from the first line on.
    void SetUp() override { zivra_client_test::TestHome(); }
    void TearDown() override
    {
        ZivraClientStop();
        ZivraClientUninitialize();
        EXPECT_EQ(ZivraClientGetState(), 0);
    }
    bool Start(const ZivraClientStartParams* params)
    {
        ZivraClientLogSettings log = TestLogSettings();
        ZivraClientRect rect{0, 0, 800, 400};
        return ZivraClientStart(&OutRecorder::Callback, &out_, &log, 0, &rect, nullptr, params, false);
    }
    bool LogWindowFlag()
    {
        AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
        return c && AppConfigurationGetLogWindow(c);
    }
    OutRecorder out_;
};

uint16_t FreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(ZivraClientLifecycle, InitializeTwiceChangesNothing)
{
    ZivraClientLogSettings log = TestLogSettings();
    EXPECT_TRUE(ZivraClientInitialize(nullptr, nullptr, &log));
    EXPECT_EQ(ZivraClientGetState(), 1);
    EXPECT_FALSE(ZivraClientInitialize(&OutRecorder::Callback, &out_, &log));
    EXPECT_EQ(ZivraClientGetState(), 1);
    EXPECT_FALSE(ZivraClientIsStarted());
    EXPECT_TRUE(ZivraClientSetLogObfuscation(1));
    EXPECT_TRUE(ZivraClientGetLogObfuscation());
    EXPECT_TRUE(ZivraClientSetLogObfuscation(7));
    EXPECT_FALSE(ZivraClientGetLogObfuscation());
    ZivraClientUninitialize();
    EXPECT_EQ(ZivraClientGetState(), 0);
    EXPECT_FALSE(ZivraClientSetLogObfuscation(1)) << "uninitialised";
}

// The GUI asks before it formats a line: the levels its log takes are those of the listeners'
// filter ("fatal error warning"); levels out of range are never on.
TEST_F(ZivraClientLifecycle, TheGuisLogIsOnForTheLevelsTheFilterTakes)
{
    ZivraClientLogSettings log = TestLogSettings();
    ASSERT_TRUE(ZivraClientInitialize(nullptr, nullptr, &log));
    const struct
    {
        int level;
        bool on;
    } cases[] = {{KemLogLevelFatal, true}, {KemLogLevelError, true}, {KemLogLevelWarning, true},
                 {KemLogLevelInfo, false}, {KemLogLevelDebug, false}, {-1, false}, {1000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ZivraClientIsLogGuiOn(c.level), c.on) << c.level;
}

TEST_F(ZivraClientLifecycle, SendBeforeStartIsRefusedAndAfterStartReachesTheEventThread)
{
    uint32_t request[4] = {};
    EXPECT_FALSE(ZivraClientSendEvent(200, nullptr, 0));
    EXPECT_EQ(ZivraClientSendRequest(100000, request, sizeof(request)), 1u);

    ASSERT_TRUE(Start(nullptr));
    ASSERT_EQ(out_.Of(200).size(), 1u);
    EXPECT_EQ(out_.Of(200)[0].thread, std::this_thread::get_id()) << "OUT 200 on the starting thread";
    EXPECT_FALSE(out_.Of(200)[0].hadParam);

    AppLogCategory();
    kem_test::KemLogCapture log("all");
    EXPECT_TRUE(ZivraClientSendEvent(100000, nullptr, 0));
    for (uint32_t in : {200u, 301u, 601u})
        EXPECT_TRUE(ZivraClientSendEvent(in, nullptr, 0));
    EXPECT_TRUE(out_.Wait(1100, 3));
    std::vector<uint32_t> ended;
    for (const auto& e : out_.Of(1100))
    {
        ended.push_back(Word(e, 0));
        EXPECT_EQ(e.bytes.size(), 4u);
        EXPECT_EQ(e.threadName, "AppLogicEventThread");
    }
    EXPECT_EQ(ended, (std::vector<uint32_t>{200, 301, 601}));
    EXPECT_NE(ZivraClientSendRequest(100000, request, sizeof(request)), 1u) << "a started client answers";

    // Records shorter than their event's are refused before anything reads them.
    const uint32_t bandwidth[2] = {3, 1};
    EXPECT_FALSE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, bandwidth, 4));
    EXPECT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, bandwidth, 8));
    std::vector<uint8_t> frame(8 + 4 * 4 * 3);
    const uint32_t head[2] = {4, 4};
    memcpy(frame.data(), head, sizeof(head));
    EXPECT_FALSE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, frame.data(), (uint32_t)frame.size() - 1));
    EXPECT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, frame.data(), (uint32_t)frame.size()));
    EXPECT_EQ(log.Count("IN event 1502 refused: record of 4 bytes, 8 needed"), 1u);
    EXPECT_EQ(log.Count("IN event 1503 refused: record of 55 bytes, 56 needed"), 1u);
    ZivraClientStop();
    EXPECT_EQ(log.Count("Received ZIVRA_CLIENT_IN_EVENT_CANCEL"), 1u);
    EXPECT_EQ(log.Count("Received unknown event from GUI!"), 1u);
    EXPECT_EQ(ZivraClientGetState(), 1);
    EXPECT_FALSE(ZivraClientSendEvent(200, nullptr, 0));
}

TEST_F(ZivraClientLifecycle, StartWithoutInitializeThenStartTwice)
{
    ASSERT_EQ(ZivraClientGetState(), 0);
    ASSERT_TRUE(Start(nullptr));
    EXPECT_EQ(ZivraClientGetState(), 3);
    EXPECT_TRUE(ZivraClientIsStarted());
    EXPECT_TRUE(Start(nullptr)) << "already running";
    EXPECT_EQ(out_.Of(200).size(), 1u);
    char tag[32];
    ZivraClientGetVersionTag(tag);
    EXPECT_STREQ(tag, "TAG_ZC_3_5_13_0001");
    // The trusted-certificate bundle goes to the company's folder below the user's data folder.
    struct stat st;
    EXPECT_EQ(stat((zivra_client_test::TestHome() + "/data/Zivra/Data/ca-certificates.crt").c_str(), &st), 0);
    EXPECT_TRUE(ZivraClientStop());
    EXPECT_TRUE(ZivraClientStop()) << "stopping a stopped client";
    EXPECT_EQ(ZivraClientGetState(), 1);
}

struct StartCase
{
    const char* name;
    bool record;
    bool helper;                    // a free port instead of 0
    std::vector<const char*> argv;  // the command line (null-terminated when given)
    bool expectHelper;
    bool expectLogWindow;
};

TEST_F(ZivraClientLifecycle, StartRecordDecidesHelperServerAndCommandLine)
{
    const StartCase cases[] = {
        {"null start record", false, true, {"ZivraDesktop", "--LogWindow"}, false, false},
        {"helper port 0 still reads the command line", true, false, {"/usr/bin/ZivraDesktop", "--NOVIDEO"}, false, true},
        {"helper port given", true, true, {"/usr/bin/ZivraDesktop"}, true, false},
        {"program path alone sets nothing", true, false, {"/usr/bin/LogWindow"}, false, false},
        {"AudioOnly in capitals with two dashes", true, false, {"prog", "--AUDIOONLY", "-logwindow"}, false, true},
    };
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        ZivraClientStartParams params{};
        params.helperPort = c.helper ? FreeTcpPort() : 0;
        params.argv = argv.data();
        ASSERT_TRUE(Start(c.record ? &params : nullptr));
        EXPECT_EQ(ZivraClientHasHelperServer(), c.expectHelper);
        EXPECT_EQ(LogWindowFlag(), c.expectLogWindow);
        EXPECT_TRUE(ZivraClientStop());
    }
}

TEST_F(ZivraClientLifecycle, BuildTagOverrideIsCutTo27Characters)
{
    ZivraClientStartParams params{};
    params.buildTag = "BUILD_TAG_OF_MORE_THAN_27_CHARACTERS";
    params.productName = "A product name longer than 24";
    ASSERT_TRUE(Start(&params));
    char tag[32], name[24];
    ZivraClientGetVersionTag(tag);
    ZivraClientGetProductName(name);
    EXPECT_STREQ(tag, "BUILD_TAG_OF_MORE_THAN_27_C");
    EXPECT_STREQ(name, "A product name longer t");
    char clientTag[8];
    ZivraClientGetClientTag(clientTag, sizeof(clientTag));
    EXPECT_EQ(std::string(clientTag, 8), "$Name: T");
}

// Without automatic log-in the manager's address does not outlive the run; with it, it stays.
TEST_F(ZivraClientLifecycle, ServerAddressIsKeptOnlyWithAutoLogIn)
{
    for (bool autoLogIn : {false, true})
    {
        SCOPED_TRACE(autoLogIn);
        ASSERT_TRUE(Start(nullptr));
        AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
        ASSERT_NE(c, nullptr);
        if (autoLogIn)
            AppConfigurationEnableAutoLogIn(c);
        else
            AppConfigurationDisableAutoLogIn(c);
        AppConfigurationSetServerAddress(c, "manager.example.com");
        ASSERT_TRUE(ZivraClientStop());
        ASSERT_TRUE(Start(nullptr));
        c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
        char address[64];
        AppConfigurationGetServerAddress(c, address, sizeof(address));
        EXPECT_STREQ(address, autoLogIn ? "manager.example.com" : "");
        AppConfigurationSetServerAddress(c, "");
        AppConfigurationEnableAutoLogIn(c);
        ASSERT_TRUE(ZivraClientStop());
    }
}

std::string CoreFilter()
{
    std::ifstream in("/proc/self/coredump_filter");
    std::string value;
    in >> value;
    return value;
}

// The crash handler is in place while the client runs; "MiniDumpType" 2 asks for all memory in
// the core.
TEST_F(ZivraClientLifecycle, CrashHandlerFollowsTheClientAndItsDumpType)
{
    const std::string before = CoreFilter();
    ASSERT_TRUE(PlatformRegistryUseFile(APP_DEFAULT_REGISTRY_PATH));
    const uint32_t all = 2;
    ASSERT_EQ(PlatformRegistrySetValue(1, "SOFTWARE\\Zivra\\Zivra Desktop\\2.0", "MiniDumpType",
                                       PlatformRegistryTypeDword, &all, 4),
              0u);
    ASSERT_TRUE(Start(nullptr));
    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(AppConfigurationGetMiniDumpType(c), 2u);
    EXPECT_TRUE(PlatformCrashIsInstalled());
    EXPECT_EQ(CoreFilter(), "0000007f");
    EXPECT_TRUE(ZivraClientStop());
    EXPECT_FALSE(PlatformCrashIsInstalled());
    const uint32_t none = 0;
    PlatformRegistrySetValue(1, "SOFTWARE\\Zivra\\Zivra Desktop\\2.0", "MiniDumpType", PlatformRegistryTypeDword,
                             &none, 4);
    std::ofstream("/proc/self/coredump_filter") << "0x" << before;
}

// The registry's log selection may name a category of the media modules, which register theirs
// only when the devices start: once the client runs the selection holds for them too.
TEST_F(ZivraClientLifecycle, RegistryLogSelectionReachesTheMediaModulesCategories)
{
    ASSERT_TRUE(PlatformRegistryUseFile(APP_DEFAULT_REGISTRY_PATH));
    auto store = [](const char* text) {
        std::vector<uint8_t> wide;
        for (const char* c = text;; ++c)
        {
            wide.push_back((uint8_t)*c);
            wide.push_back(0);
            if (!*c)
                break;
        }
        return PlatformRegistrySetValue(1, "SOFTWARE\\Zivra\\Zivra Desktop\\2.0", "LogLevelsAndCategories",
                                        PlatformRegistryTypeString, wide.data(), (uint32_t)wide.size());
    };
    ASSERT_EQ(store("FATAL ERROR WARNING INFO@App DEBUG@KemAudioDelay"), 0u);
    ASSERT_TRUE(Start(nullptr));
    const int category = KemLogGetCategoryByName("KemAudioDelay");
    ASSERT_GE(category, 0) << "the media modules started";
    EXPECT_TRUE(KemLogMayWant(KemLogLevelDebug, category));
    EXPECT_TRUE(ZivraClientStop());
    PlatformRegistryDeleteValue(1, "SOFTWARE\\Zivra\\Zivra Desktop\\2.0", "LogLevelsAndCategories");
}

// The recommended-device policy flags are stored as 0 or 1 whatever the caller passes; both
// names of the log-file count are there.
TEST(ZivraClientSettings, DeviceSelectionFlagsAreZeroOrOne)
{
    const int cases[][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {-3, 7, 1, 1}, {0, 2, 0, 1}};
    for (const auto& c : cases)
    {
        ZivraClientDeviceSelectionSetFlags(c[0], c[1]);
        EXPECT_EQ(DeviceSelectionGetState().preferenceFirst.load(), c[2]) << c[0];
        EXPECT_EQ(DeviceSelectionGetState().preferenceAfter.load(), c[3]) << c[1];
    }
    ZivraClientSetMaxLogFiles(10);
    ZivraClientSetLogFileCount(10);
}

void NoSleep(KemTime) {}

// The credential report holds back until the client leaves its started state and then ends
// without a word: run once the stop has begun it would empty the stored password, and so change
// what every later start reads (and allocates).
void ReportAfterTheStop(KemTime)
{
    while (AppLogicGetClientState() == 3)
        KemThreadSleep(KEM_TIME_NS_PER_MS);
}

// The test allocator and the hooks, given to the client for one case; however the case ends, the
// client is stopped and lets go of them before the allocator is gone. Only the allocations of the
// thread that starts and stops are counted and failed: the threads the start leaves running
// allocate beside it at whatever pace the machine gives them.
struct CountedClient
{
    CountedClient()
    {
        allocator.CountOnlyThisThread();
        ZivraClientSetAllocatorForTesting(allocator.get());
        AppLogicSetSleepFunction(&NoSleep);
        AppLogicSetCredentialReportSleep(&ReportAfterTheStop);
    }
    ~CountedClient()
    {
        ZivraClientStop();
        ZivraClientUninitialize();
        ZivraClientSetAllocatorForTesting(nullptr);
        AppLogicSetSleepFunction(nullptr);
        AppLogicSetCredentialReportSleep(nullptr);
    }
    KemTestAllocator allocator;
};

// Allocations of the start fail once, in turn: each failed start returns false, reports through
// OUT 100, leaves the library uninitialised and keeps no block. The settings record takes most
// of the start's allocations, one per field, all through the same reader: those are walked at
// a stride, every other one (the string tables, the logic, its queues and thread) one by one.
// Then the stop's allocations fail once, in turn: the stop still takes everything down.
TEST_F(ZivraClientLifecycle, EveryFailedStartStepEndsUninitialisedWithNothingKept)
{
    CountedClient client;
    KemTestAllocator& allocator = client.allocator;
    // The first start of a process writes the settings' defaults; the second counts what every
    // later start and stop allocate.
    uint64_t total = 0, stopTotal = 0;
    for (int run = 0; run < 2; ++run)
    {
        uint64_t before = allocator.Allocations();
        ASSERT_TRUE(Start(nullptr));
        total = allocator.Allocations() - before;
        before = allocator.Allocations();
        ASSERT_TRUE(ZivraClientStop());
        stopTotal = allocator.Allocations() - before;
        ZivraClientUninitialize();
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    ASSERT_GT(total, 1u);

    std::vector<uint32_t> types;
    for (uint64_t failAt = 1; failAt <= total; failAt += (failAt < 8 || failAt + 40 > total) ? 1 : 17)
    {
        SCOPED_TRACE(failAt);
        out_.Clear();
        allocator.FailAt(failAt);
        ASSERT_FALSE(Start(nullptr));
        EXPECT_EQ(ZivraClientGetState(), 0);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        ASSERT_EQ(out_.Of(100).size(), 1u);
        types.push_back(Word(out_.Of(100)[0], 0));
        EXPECT_TRUE(out_.Of(200).empty());
    }
    // The settings (9), the logic's construction (10) and its start (11) each failed.
    for (uint32_t type : {9u, 10u, 11u})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    allocator.FailAt(0);
    ASSERT_TRUE(Start(nullptr)) << "and the start succeeds again";
    EXPECT_TRUE(ZivraClientStop());
    ZivraClientUninitialize();
    EXPECT_EQ(allocator.LiveBlocks(), 0u);

    for (uint64_t failAt = 1; failAt <= stopTotal; ++failAt)
    {
        SCOPED_TRACE("stop " + std::to_string(failAt));
        ASSERT_TRUE(Start(nullptr));
        allocator.FailAt(failAt);
        EXPECT_TRUE(ZivraClientStop());
        allocator.FailAt(0);
        ZivraClientUninitialize();
        EXPECT_EQ(ZivraClientGetState(), 0);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

} // namespace
