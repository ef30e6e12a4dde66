// The configuration record through the request entry: an unchanged record stores nothing, a
// changed field is stored alone and read back by a new process, a connection field restarts
// the manager connection, wrong values set their own bit, the private configuration events,
// and the passwords never reach the log. Camera labels from a fake sysfs tree, the CPU usage
// figure, and requests from three threads while the event thread applies configurations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicConfiguration.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicRequests.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLogicServices.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"
#include "registry/PlatformRegistry.h"
#include "tests/peers/KemPeerProcess.h"
#include "v4l2/PlatformV4l2.h"
#include "v4l2/PlatformV4l2Memory.h"
#include "webproxy/PlatformWebProxy.h"
// After the logic's headers: it names the logic's internal events too.
#include "app/PortalCache/ZivraClientPortalDataCache.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;
typedef ZivraClientRequestConfiguration Config;

// Environment variables through which the parent test tells its second process where to write the
// record and which configuration home to use. Without them the child test skips itself.
const char kChildOutput[] = "ZIVRA_REQUESTS_TEST_CHILD_OUTPUT";
const char kChildConfigHome[] = "ZIVRA_REQUESTS_TEST_CHILD_CONFIG";

// A file that cannot be opened gives an empty string and no error, so callers check the size or
// the content they expect.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The buffer starts out zeroed, so if no path is written into it the result is an empty string,
// which the caller asserts against.
std::string RegistryFile()
{
    char path[4096] = {};
    PlatformRegistryGetFilePath(path, sizeof path);
    return path;
}

// The record is filled with 0x5A first, so a zero or an empty string in it must have been written
// by the request. Since the fill is the same every time, bytes the request leaves alone are equal
// in two readings and do not show up in Differences().
uint32_t Get(Config* c)
{
    memset(c, 0x5A, sizeof *c);
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, c, sizeof *c);
}

// Sends the whole record, so callers start from a reading and change what they need. The answer is
// 0 on success or the OR of the APP_CONFIG_SET_ bits of the refused fields.
uint32_t Set(Config* c)
{
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, c, sizeof *c);
}

// The offsets at which two records differ.
std::vector<size_t> Differences(const Config& a, const Config& b)
{
    // Compares raw bytes, padding included. A changed four-byte field can give from one to four
    // offsets, which is why callers test for a range and not for a single offset.
    std::vector<size_t> out;
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            out.push_back(i);
    return out;
}

// Builds a list as a device manager would report it. Names and ids are cut to their fields by
// snprintf. The number of devices is not checked against the array; the tests pass two.
SdkDeviceList List(uint32_t kind, std::vector<std::pair<std::string, std::string>> devices)
{
    SdkDeviceList r{};
    r.kind = kind;
    for (const auto& d : devices)
    {
        SdkDeviceEntry& e = r.devices[r.count++];
        snprintf(e.name, sizeof e.name, "%s", d.first.c_str());
        snprintf(e.id, sizeof e.id, "%s", d.second.c_str());
        e.properties = kind == DEVICE_SELECTION_SPEAKER ? 2 : kind == DEVICE_SELECTION_MICROPHONE ? 4 : 0;
    }
    // Beyond the two entries the tests put in, so the list itself marks none of its devices as
    // selected.
    r.selectedIndex = 30;
    return r;
}

// The system's proxy settings come from the in-memory form: the desktop's settings service
// runs a thread of its own that the sanitizers cannot see into.
bool StartClient(OutRecorder* out, const char* levels = nullptr)
{
    // Has to be chosen before the client starts, because the client may read the system's proxy
    // settings from then on.
    PlatformWebProxySetBackend(PlatformWebProxyBackendMemory);
    ZivraClientLogSettings log = TestLogSettings();
    // With null levels the client keeps the filter that TestLogSettings() chose.
    if (levels)
        log.levelsAndCategories = levels;
    ZivraClientRect rect{0, 0, 800, 400};
    return ZivraClientStart(&OutRecorder::Callback, out, &log, 0, &rect, nullptr, nullptr, false);
}

// The system proxy backend comes back only after the client is gone, so a running client does not
// see it change.
void StopClient()
{
    ZivraClientStop();
    ZivraClientUninitialize();
    PlatformWebProxySetBackend(PlatformWebProxyBackendSystem);
}

// Counts the calls the logic makes through its request hooks. The counters are atomic because a
// configuration can be applied on the caller's thread or on the client's event thread.
struct Hooks
{
    std::atomic<int> restarts{0}, pathResets{0};
    static void Restart(void* c) { ++static_cast<Hooks*>(c)->restarts; }
    static void PathReset(void* c) { ++static_cast<Hooks*>(c)->pathResets; }
};

// One started client for the suite, its device selection bound to the client's settings and
// given two microphones, two speakers and two cameras.
class AppLogicConfigurationRequest : public ::testing::Test
{
protected:
    // The order matters: the client is started and has reported OUT 200 before its settings object
    // is taken from the services, the device selection is given that object before it is
    // initialised, and the device lists come last. The tests then share this client, so a setting
    // changed by one is seen by the next.
    static void SetUpTestSuite()
    {
        out_ = new OutRecorder;
        ASSERT_TRUE(StartClient(out_, "fatal error warning info debug@App"));
        ASSERT_TRUE(out_->Wait(200));
        AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
        DeviceSelectionManagerSetConfiguration(c);
        ASSERT_TRUE(DeviceSelectionManagerInitialize(KemAllocatorGetDefault(), false));
        SetDevices(0);
    }
    // The reverse of the set-up: the hooks go first because their context belonged to a test that
    // has ended, and the device selection lets go of the settings object before the client it came
    // from stops. The recorder is deleted last, since the client's callback writes to it until the
    // stop.
    static void TearDownTestSuite()
    {
        AppLogicSetRequestHooks(ZivraClientGetLogic(), nullptr);
        DeviceSelectionManagerUninitialize(KemAllocatorGetDefault());
        DeviceSelectionManagerSetConfiguration(nullptr);
        StopClient();
        delete out_;
    }
    // The variant changes one name in each list while the ids stay the same; variant 0 gives "Mic
    // A0", "Speaker B0" and "Cam Two0". The first camera's id carries vid_046d and pid_0825, from
    // which its label is made, and the second camera's path offers nothing to make one from.
    static void SetDevices(int variant)
    {
        const std::string v = std::to_string(variant);
        const SdkDeviceList lists[] = {
            List(DEVICE_SELECTION_MICROPHONE, {{"Mic A" + v, "mic-a"}, {"Mic B", "mic-b"}}),
            List(DEVICE_SELECTION_SPEAKER, {{"Speaker A", "spk-a"}, {"Speaker B" + v, "spk-b"}}),
            List(DEVICE_SELECTION_CAMERA, {{"Cam One", "/dev/v4l/by-id/usb-vid_046d&pid_0825-video-index0"},
                                           {"Cam Two" + v, "/dev/video-none"}}),
        };
        for (const SdkDeviceList& l : lists)
            DeviceSelectionManagerSetNewDeviceList(KemAllocatorGetDefault(), &l, false, false, false, false, true,
                                                   nullptr);
    }
    // Every test is a new fixture object, so the hooks must be pointed at this object's hooks_
    // again. The current hooks are read first and then altered, so those not named here stay as
    // they are.
    void SetUp() override
    {
        hooks_.restarts = 0;
        hooks_.pathResets = 0;
        AppLogicRequestHooks h = AppLogicGetRequestHooks(ZivraClientGetLogic());
        h.context = &hooks_;
        h.restartManagerConnection = &Hooks::Restart;
        h.resetManagerPathChoice = &Hooks::PathReset;
        // The lists here are the test's own, not the device managers': a choice is the device
        // selection's alone (the devices' own selection is tested below on in-memory cameras).
        h.selectDevice = nullptr;
        AppLogicSetRequestHooks(ZivraClientGetLogic(), &h);
    }
    static OutRecorder* out_;
    Hooks hooks_;
};
OutRecorder* AppLogicConfigurationRequest::out_ = nullptr;

TEST_F(AppLogicConfigurationRequest, AnUnchangedRecordStoresNothing)
{
    // Reads the record, writes the same bytes back and compares the settings file as a whole, so
    // that even a rewrite of an equal value in another form would be noticed.
    Config c;
    ASSERT_EQ(Get(&c), 0u);
    EXPECT_EQ(c.microphoneCount, 2);
    EXPECT_EQ(c.cameraCount, 2);
    EXPECT_STREQ(c.cameraLabels[0], "Cam One (046d:0825)");
    EXPECT_STREQ(c.cameraLabels[1], "") << "a camera without a USB parent has no label";
    const std::string file = RegistryFile();
    ASSERT_FALSE(file.empty());
    const std::string before = ReadFile(file);
    EXPECT_EQ(Set(&c), 0u);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(hooks_.restarts.load(), 0);
    Config again;
    ASSERT_EQ(Get(&again), 0u);
    EXPECT_TRUE(Differences(c, again).empty());
    // One byte short of the record: the request answers 2, not a field's bit, because the size is
    // checked as a whole.
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &c, sizeof c - 1), 2u);
}

// Each field is changed alone: the set answers 0, a fresh reading differs in that field only,
// and a connection field restarts the manager connection (an idle client) once.
TEST_F(AppLogicConfigurationRequest, OneFieldAtATimeIsStoredAloneAndReadBackByANewProcess)
{
    // Each row has a name for the trace, the change to make, the bytes that are allowed to differ
    // afterwards, and whether the manager connection must restart. Numbers are flipped against the
    // current value where that value could already be the new one. The rows run on the same
    // settings and build on each other.
    const struct
    {
        const char* group;
        std::function<void(Config&)> change;
        size_t offset, width;
        bool connection;
    } cases[] = {
        {"devices: microphone", [](Config& c) { c.selectedMicrophone = c.selectedMicrophone == 1 ? 0 : 1; },
         offsetof(Config, selectedMicrophone), 4, false},
        {"devices: speaker", [](Config& c) { c.selectedSpeaker = c.selectedSpeaker == 1 ? 0 : 1; },
         offsetof(Config, selectedSpeaker), 4, false},
        {"devices: camera", [](Config& c) { c.selectedCamera = c.selectedCamera == 1 ? 0 : 1; },
         offsetof(Config, selectedCamera), 4, false},
        {"fecc: endpoint", [](Config& c) { c.feccEndpoint = !c.feccEndpoint; }, offsetof(Config, feccEndpoint), 4,
         false},
        {"fecc: controller", [](Config& c) { c.feccController = !c.feccController; },
         offsetof(Config, feccController), 4, false},
        {"proxies: web proxy address", [](Config& c) { strcpy(c.webProxyAddress, "proxy.example"); },
         offsetof(Config, webProxyAddress), 257, false},
        {"proxies: web proxy port", [](Config& c) { strcpy(c.webProxyPort, "3128"); }, offsetof(Config, webProxyPort),
         6, false},
        {"proxies: pac script", [](Config& c) { strcpy(c.webProxyPacScript, "http://wpad.example/p.pac"); },
         offsetof(Config, webProxyPacScript), 257, false},
        {"credentials: user", [](Config& c) { strcpy(c.userId, "someone"); }, offsetof(Config, userId), 64, true},
        {"credentials: password", [](Config& c) { strcpy(c.password, "Pw-Secret-123"); }, offsetof(Config, password),
         64, true},
        {"credentials: manager", [](Config& c) { strcpy(c.managerAddress, "manager.example"); },
         offsetof(Config, managerAddress), 257, true},
        {"credentials: manager port", [](Config& c) { strcpy(c.managerPort, "17992"); },
         offsetof(Config, managerPort), 6, true},
        {"credentials: proxy user", [](Config& c) { strcpy(c.webProxyUserName, "proxyuser"); },
         offsetof(Config, webProxyUserName), 64, true},
        {"credentials: proxy password", [](Config& c) { strcpy(c.webProxyPassword, "Px-Secret-456"); },
         offsetof(Config, webProxyPassword), 64, true},
        {"credentials: portal", [](Config& c) { strcpy(c.portalAddress, "portal.example"); },
         offsetof(Config, portalAddress), 64, true},
        {"flags: auto answer", [](Config& c) { c.autoAnswer = !c.autoAnswer; }, offsetof(Config, autoAnswer), 4, false},
        {"flags: eula", [](Config& c) { c.eulaAgreed = !c.eulaAgreed; }, offsetof(Config, eulaAgreed), 4, false},
        {"flags: full screen", [](Config& c) { c.fullScreenVideo = !c.fullScreenVideo; },
         offsetof(Config, fullScreenVideo), 4, false},
        {"flags: letter box", [](Config& c) { c.letterBoxScaling = !c.letterBoxScaling; },
         offsetof(Config, letterBoxScaling), 4, false},
        {"flags: loopback policy", [](Config& c) { c.selfViewLoopbackPolicy = c.selfViewLoopbackPolicy == 1 ? 2 : 1; },
         offsetof(Config, selfViewLoopbackPolicy), 4, false},
        {"flags: video preference", [](Config& c) { c.videoPreference = 52; }, offsetof(Config, videoPreference), 4,
         false},
        {"flags: media low port", [](Config& c) { c.mediaLowPort = 51000; }, offsetof(Config, mediaLowPort), 4, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.group);
        Config before, changed, after;
        ASSERT_EQ(Get(&before), 0u);
        changed = before;
        k.change(changed);
        // Cleared for every row, so the check below sees the restarts of this one write.
        hooks_.restarts = 0;
        EXPECT_EQ(Set(&changed), 0u);
        ASSERT_EQ(Get(&after), 0u);
        for (size_t offset : Differences(before, after))
            EXPECT_TRUE(offset >= k.offset && offset < k.offset + k.width) << "offset " << offset << " changed too";
        // The full width of the field is compared, so for a string the bytes behind the terminator
        // must come back as they were sent as well.
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(&after) + k.offset, reinterpret_cast<uint8_t*>(&changed) + k.offset,
                         k.width),
                  0);
        // Exactly one restart for a connection field: none would leave the old connection in use,
        // and more than one would show that a single write is applied repeatedly.
        EXPECT_EQ(hooks_.restarts.load(), k.connection ? 1 : 0);
    }

    // A new process reads the settings back through its own request (the devices are this
    // process's lists, so the record is compared from the far-end camera control on).
    Config mine;
    ASSERT_EQ(Get(&mine), 0u);
    const std::string output = zivra_client_test::TestHome() + "/child-record";
    // XDG_CONFIG_HOME must be set by now, because a std::string cannot be made from the null that
    // getenv() would return otherwise.
    const std::string configHome = getenv("XDG_CONFIG_HOME");
    // Set before the child starts, because a process inherits the environment as it is at that
    // moment. The configuration home travels under a name of its own, and the child moves it to
    // XDG_CONFIG_HOME itself.
    setenv(kChildOutput, output.c_str(), 1);
    setenv(kChildConfigHome, configHome.c_str(), 1);
    KemPeerProcess child;
    // Runs this same test program again, with a filter that selects nothing but the child test.
    ASSERT_TRUE(
        child.Start("/proc/self/exe", {"--gtest_filter=AppLogicConfigurationChild.*"}, KemPeerProcessOptions{}));
    ASSERT_TRUE(child.WaitExit(std::chrono::minutes(5)));
    const int status = child.exitStatus();
    // Removed again so that AppLogicConfigurationChild skips itself when this process comes to it
    // in a normal run.
    unsetenv(kChildOutput);
    unsetenv(kChildConfigHome);
    // An exit status of 0 is not enough, since a skipped test gives it too. In that case no file
    // was written, ReadFile() returns an empty string and the size check below fails.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child.Text();
    const std::string theirs = ReadFile(output);
    std::filesystem::remove(output);
    ASSERT_EQ(theirs.size(), sizeof(Config));
    // Relies on the device fields standing before feccEndpoint in the record. A field placed after
    // it that depends on the device lists would make the two processes differ.
    const size_t from = offsetof(Config, feccEndpoint);
    EXPECT_EQ(memcmp(theirs.data() + from, reinterpret_cast<const char*>(&mine) + from, sizeof(Config) - from), 0);
}

// Only as the new process of the test above.
// SET_PORTAL_ADDRESS: a different address is stored ("Portal Address"), the same one answers 1
// without a write, an empty or over-long one answers 0 and changes nothing.
TEST_F(AppLogicConfigurationRequest, PortalAddressIsStoredWhenItDiffers)
{
    // The stored address is read straight from the settings object, so the check does not depend
    // on the request that is being tested.
    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    auto set = [](const std::string& text) {
        std::vector<char> record(text.begin(), text.end());
        record.push_back('\0');
        return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_PORTAL_ADDRESS, record.data(), (uint32_t)record.size());
    };
    auto stored = [&] {
        char address[257] = {};
        AppConfigurationGetPortalAddress(c, address, sizeof(address));
        return std::string(address);
    };
    EXPECT_EQ(set("https://portal.one.test"), 1u);
    EXPECT_EQ(stored(), "https://portal.one.test");
    EXPECT_EQ(set("https://portal.one.test"), 1u);
    EXPECT_EQ(set(""), 0u);
    // 8 + 300 + 5 = 313 characters, more than the 257 bytes that stored() reads an address into.
    EXPECT_EQ(set("https://" + std::string(300, 'p') + ".test"), 0u);
    EXPECT_EQ(stored(), "https://portal.one.test");
    // After two refused values a good one is accepted again, so a refusal leaves nothing behind
    // that blocks the next change.
    EXPECT_EQ(set("https://portal.two.test"), 1u);
    EXPECT_EQ(stored(), "https://portal.two.test");
}

// The portal data cache before any search: an empty page, the summary of an unknown cache
// refused in its record, a short record refused before anything is written.
TEST_F(AppLogicConfigurationRequest, PortalDataCacheReadBeforeAnySearch)
{
    auto page = std::make_unique<ZivraClientPrivateOutEventPortalDataCacheRetrieve_>();
    // Filled with a pattern so that the 0 entries and the result checked below must have been
    // written by the request.
    memset(page.get(), 0x5A, sizeof(*page));
    page->cacheId = 0;
    page->startIndex = 0;
    page->numEntries = 5;
    // The envelope carries the private request's number, a pointer to the record and the record's
    // size. The record belongs to the caller, and the answer is written into it.
    ZivraClientRequestPrivate pageRequest{302100, 0, page.get(), (uint32_t)sizeof(*page), 0};
    ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &pageRequest, sizeof(pageRequest)), 0u);
    EXPECT_EQ(page->numEntries, 0u);
    EXPECT_EQ(page->result, (uint32_t)ZivraClientPortalCacheSuccess);
    ZivraClientPortalCacheSummary summary{};
    summary.cacheId = 5;
    ZivraClientRequestPrivate summaryRequest{302102, 0, &summary, (uint32_t)sizeof(summary), 0};
    // Two levels of answer: the request itself returns 0 because the envelope was handled, while
    // the unknown cache 5 is reported in the record's own result.
    ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &summaryRequest, sizeof(summaryRequest)), 0u);
    EXPECT_EQ(summary.result, (uint32_t)ZivraClientPortalCacheFailure);
    // One byte less than the summary: now the request itself answers 2, as it does for a
    // configuration record of the wrong size.
    summaryRequest.size = sizeof(summary) - 1;
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &summaryRequest, sizeof(summaryRequest)), 2u);
}

TEST(AppLogicConfigurationChild, WritesItsReading)
{
    const char* output = getenv(kChildOutput);
    const char* configHome = getenv(kChildConfigHome);
    // Both variables are needed; the test does nothing in an ordinary run of the program.
    if (!output || !configHome)
        GTEST_SKIP() << "runs only as the second process of a configuration test";
    OutRecorder out;
    TestLogSettings();
    // Put in place after TestLogSettings() and before the client starts, so that the client opens
    // the parent's settings and not those of a new test home.
    setenv("XDG_CONFIG_HOME", configHome, 1);
    ASSERT_TRUE(StartClient(&out));
    Config c;
    // EXPECT and not ASSERT: the record is still written and the client still stopped when the
    // reading fails, and the exit status tells the parent.
    EXPECT_EQ(Get(&c), 0u);
    std::ofstream(output, std::ios::binary).write(reinterpret_cast<const char*>(&c), sizeof c);
    StopClient();
}

// The record's camera chosen by index goes through the devices' own selection: with in-memory
// cameras behind the client's camera manager, the chosen one is handed to the media
// framework's slot; an index beyond the list sets its bit and hands nothing over.
TEST(AppLogicConfigurationDevices, ACameraChosenByIndexReachesTheMediaSlot)
{
    // The in-memory cameras are in place before the client starts, so its camera manager finds
    // these two and not the machine's own.
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(PlatformV4l2Memory());
    for (const char* card : {"Cam Left", "Cam Right"})
    {
        PlatformV4l2MemoryDescription d;
        d.card = card;
        d.busInfo = std::string("usb-") + card;
        d.driver = "uvcvideo";
        PlatformV4l2MemoryFormat f;
        f.pixelformat = V4L2_PIX_FMT_YUYV;
        PlatformV4l2MemorySize size;
        size.width = 640;
        size.height = 480;
        // An interval is a fraction of a second, so 1 over 30 means 30 frames per second.
        size.intervals.push_back({1, 30});
        f.sizes.push_back(size);
        d.formats.push_back(f);
        PlatformV4l2MemoryAdd(d);
    }
    OutRecorder out;
    ASSERT_TRUE(StartClient(&out));
    // The media framework's camera slot, played by the test.
    static std::atomic<KemVideoCapturer*> given{nullptr};
    AppLogicMediaDevices media{};
    media.setCamera = [](void*, KemVideoCapturer* camera, const KemVector_KemVideoCapturerFormat*, bool) {
        given = camera;
    };
    // Reports the camera that was last handed over, and null for the other kinds of device, for
    // which the test plays no slot.
    media.current = [](void*, uint32_t kind) -> void* { return kind == APP_DEVICE_CAMERA ? given.load() : nullptr; };
    AppLogicDevicesSetMedia(ZivraClientGetLogic(), &media);

    static Config c;
    ASSERT_EQ(Get(&c), 0u);
    ASSERT_EQ(c.cameraCount, 2);
    // The index that is not selected now, so the write is a real change whichever camera the
    // client started with.
    const int32_t other = c.selectedCamera == 1 ? 0 : 1;
    // Copied out before c is read again, because the next reading overwrites the names in the
    // record.
    const std::string name = c.cameraNames[other];
    c.selectedCamera = other;
    EXPECT_EQ(Set(&c), 0u);
    ASSERT_NE(given.load(), nullptr);
    EXPECT_EQ(KemStringGetCStr(KemVideoCapturerGetName(given.load())), name);
    ASSERT_EQ(Get(&c), 0u);
    EXPECT_EQ(c.selectedCamera, other);

    KemVideoCapturer* before = given.load();
    // With two cameras the valid indexes are 0 and 1, so 2 is the first one beyond the list.
    c.selectedCamera = 2;
    EXPECT_EQ(Set(&c), (uint32_t)APP_CONFIG_SET_CAMERA_INDEX);
    EXPECT_EQ(given.load(), before);
    // The test's slot is taken out while the client still runs, and the in-memory cameras are
    // removed only after the client has stopped, since it may hold them until then.
    AppLogicDevicesSetMedia(ZivraClientGetLogic(), nullptr);
    StopClient();
    given = nullptr;
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(PlatformV4l2System());
}

// A wrong index or value sets its bit and leaves everything else as it was; in a call a
// connection field resets the path choice instead of restarting the connection.
TEST_F(AppLogicConfigurationRequest, WrongValuesSetTheirBitAndChangeNothing)
{
    // Each row names the bits the write must answer with. The lists hold two devices, so speaker
    // index 2 is the first invalid one; -1 is refused for the microphone as well. Loopback policy
    // 3 lies just above the values 1 and 2 that the field test stores.
    const struct
    {
        const char* what;
        std::function<void(Config&)> change;
        uint32_t bits;
    } cases[] = {
        {"microphone index", [](Config& c) { c.selectedMicrophone = 5; }, APP_CONFIG_SET_MIC_INDEX},
        {"no microphone", [](Config& c) { c.selectedMicrophone = -1; }, APP_CONFIG_SET_MIC_INDEX},
        {"speaker index", [](Config& c) { c.selectedSpeaker = 2; }, APP_CONFIG_SET_SPEAKER_INDEX},
        {"camera index", [](Config& c) { c.selectedCamera = 30; }, APP_CONFIG_SET_CAMERA_INDEX},
        {"video preference", [](Config& c) { c.videoPreference = 5; }, APP_CONFIG_SET_VIDEO_PREFERENCE},
        {"loopback policy", [](Config& c) { c.selfViewLoopbackPolicy = 3; }, APP_CONFIG_SET_LOOPBACK_POLICY},
        {"two at once",
         [](Config& c) {
             // Two wrong fields in one record: the answer must hold both bits, so the check may
             // not stop at the first error.
             c.selectedSpeaker = 7;
             c.videoPreference = 13;
         },
         APP_CONFIG_SET_SPEAKER_INDEX | APP_CONFIG_SET_VIDEO_PREFERENCE},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        Config before, changed, after;
        ASSERT_EQ(Get(&before), 0u);
        changed = before;
        k.change(changed);
        EXPECT_EQ(Set(&changed), k.bits);
        ASSERT_EQ(Get(&after), 0u);
        // Compared over the whole record, which covers the refused field and everything around it.
        EXPECT_TRUE(Differences(before, after).empty());
    }

    AppLogic* logic = ZivraClientGetLogic();
    // The state is written directly to pretend that a call is being joined; no call is made. It
    // goes back to idle below, because the suite shares this client.
    logic->callState.store(APP_STATE_JOINING);
    Config c;
    ASSERT_EQ(Get(&c), 0u);
    // Picks whichever of 443 and 444 is not stored now. With an equal value nothing would have
    // changed and neither hook would be called.
    snprintf(c.managerPort, sizeof c.managerPort, "%s", strcmp(c.managerPort, "443") ? "443" : "444");
    EXPECT_EQ(Set(&c), 0u);
    logic->callState.store(APP_STATE_IDLE);
    EXPECT_EQ(hooks_.restarts.load(), 0);
    // Both counters are at zero from SetUp(), and the refused writes above touched no connection
    // field, so this one call comes from the port.
    EXPECT_EQ(hooks_.pathResets.load(), 1);
}

// The private IN events run the same two requests on the event thread: the reading comes back
// as OUT 200800 with the whole block, the writing is stored.
TEST_F(AppLogicConfigurationRequest, PrivateEventsReadAndWriteOnTheEventThread)
{
    ZivraClientPrivateInEventConfiguration event{};
    // Drops earlier events, so that the wait and the count of exactly one answer refer to this
    // reading.
    out_->Clear();
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, &event, sizeof event));
    ASSERT_TRUE(out_->Wait(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION));
    const auto answers = out_->Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].bytes.size(), sizeof event);
    // The thread's name shows that the answer came from the event thread and not from the thread
    // that sent the event.
    EXPECT_EQ(answers[0].threadName, "AppLogicEventThread");
    Config now;
    ASSERT_EQ(Get(&now), 0u);
    // The configuration starts four bytes into the answer; what is behind that offset must equal a
    // direct reading.
    EXPECT_EQ(memcmp(answers[0].bytes.data() + 4, &now, sizeof now), 0);

    Config changed = now;
    // Flipped, so that the write changes the setting whatever it was before.
    changed.hideCameraOnJoin = !now.hideCameraOnJoin;
    memcpy(event.configuration, &changed, sizeof changed);
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, &event, sizeof event));
    // A reading queued after the writing sees it.
    out_->Clear();
    ZivraClientPrivateInEventConfiguration ask{};
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, &ask, sizeof ask));
    // The answer to the queued reading also serves as the signal that the write before it has been
    // carried out; a direct reading any earlier could still see the old value.
    ASSERT_TRUE(out_->Wait(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION));
    Config after;
    ASSERT_EQ(Get(&after), 0u);
    EXPECT_EQ(after.hideCameraOnJoin, changed.hideCameraOnJoin);
}

// New passwords set at DEBUG level appear in no log file.
TEST_F(AppLogicConfigurationRequest, PasswordsNeverReachTheLog)
{
    const char debugFilter[] = "fatal error warning info debug@App";
    // The size includes the terminating zero, because sizeof is taken of the array.
    ASSERT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, (void*)debugFilter,
                                     sizeof debugFilter),
              0u);
    Config c;
    ASSERT_EQ(Get(&c), 0u);
    // Both passwords contain "Password-Never-Logged", so one search below finds either of them.
    // The proxy user name is searched for separately.
    strcpy(c.password, "Zq7-Password-Never-Logged");
    strcpy(c.webProxyPassword, "Zq7-Proxy-Password-Never-Logged");
    strcpy(c.webProxyUserName, "Zq7-Proxy-User");
    EXPECT_EQ(Set(&c), 0u);
    Config back;
    ASSERT_EQ(Get(&back), 0u);
    // Proves that the passwords really went through the request. If they had not been set, their
    // absence from the log would mean nothing.
    EXPECT_STREQ(back.password, c.password) << "stored and read back";
    EXPECT_STREQ(back.webProxyPassword, c.webProxyPassword);
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(zivra_client_test::LogFolder()))
        logs += ReadFile(entry.path());
    // Likewise for the log: the lines of the two requests must be in the text that was collected,
    // or the searches for the secrets would be run on nothing.
    EXPECT_NE(logs.find("Received GUI request to change configuration"), std::string::npos) << "the log is written";
    EXPECT_NE(logs.find("Received ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION"), std::string::npos);
    EXPECT_EQ(logs.find("Password-Never-Logged"), std::string::npos);
    EXPECT_EQ(logs.find("Zq7-Proxy-User"), std::string::npos);
    EXPECT_EQ(ReadFile(RegistryFile()).find("Password-Never-Logged"), std::string::npos) << "stored encrypted";
}

// ---- camera labels ----

class AppLogicCameraLabels : public ::testing::Test
{
protected:
    // Builds the part of a sysfs tree that the label lookup reads. The device link of video0 leads
    // to the interface 1-2:1.0, while the ids lie one level up in 1-2, so the lookup has to climb
    // to the parent.
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.Ok());
        root_ = scratch_.path;
        // video0 below a USB interface whose device has the ids; video1 on a platform bus.
        const std::string usb = root_ + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
        std::filesystem::create_directories(usb + "/1-2:1.0/video4linux/video0");
        // Upper case and with a line end on purpose: the label must show 046d in lower case,
        // without the newline.
        std::ofstream(usb + "/idVendor") << "046D\n";
        std::ofstream(usb + "/idProduct") << "0825\n";
        // No idVendor or idProduct is written for this device, so video1 must end up without a
        // label.
        const std::string platform = root_ + "/sys/devices/platform/vivid.0";
        std::filesystem::create_directories(platform + "/video4linux/video1");
        std::filesystem::create_directories(root_ + "/sys/class/video4linux/video0");
        std::filesystem::create_directories(root_ + "/sys/class/video4linux/video1");
        std::filesystem::create_directory_symlink(usb + "/1-2:1.0", root_ + "/sys/class/video4linux/video0/device");
        std::filesystem::create_directory_symlink(platform, root_ + "/sys/class/video4linux/video1/device");
        AppLogicSetSysfsRoot(root_.c_str());
    }
    // The root is a process-wide setting and points into this test's scratch folder, so it is
    // taken back before that folder's owner goes away.
    void TearDown() override
    {
        AppLogicSetSysfsRoot(nullptr);
    }
    KemTestTempDir scratch_{"zivra-sysfs"};
    std::string root_;
};

TEST_F(AppLogicCameraLabels, FromTheUsbParentOrThePathAndNoneWithout)
{
    // video0 has its ids in the tree, video1 has a device without ids, and video9 has no entry at
    // all. The fourth path carries the ids in its own text and needs no tree. An empty name or an
    // empty path gives no label.
    const struct
    {
        const char *name, *path, *label;
    } cases[] = {
        {"Cam", "/dev/video0", "Cam (046d:0825)"},
        {"Cam", "/dev/video1", ""},
        {"Cam", "/dev/video9", ""},
        {"Cam", "\\\\?\\usb#vid_046d&pid_0825&mi_00", "Cam (046d:0825)"},
        {"", "/dev/video0", ""},
        {"Cam", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        char label[128];
        // The result is true exactly when a label was made. The buffer is not initialised here, so
        // on false the function still has to write an empty string into it.
        EXPECT_EQ(AppLogicCameraLabel(c.name, c.path, label, sizeof label), c.label[0] != '\0');
        EXPECT_STREQ(label, c.label);
    }
    // Eight bytes hold seven characters and the terminator, so "Cam (046d:0825)" becomes "Cam
    // (04". A shortened label still counts as success.
    char small[8];
    EXPECT_TRUE(AppLogicCameraLabel("Cam", "/dev/video0", small, sizeof small));
    EXPECT_STREQ(small, "Cam (04") << "cut to the buffer";
}

TEST(AppLogicCameraLabelsOnThisMachine, AUsbCameraHasFourHexDigitsEach)
{
    // With the error code a missing folder gives an empty loop instead of an exception, and the
    // test is skipped below.
    std::error_code error;
    std::string node;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/video4linux", error))
        if (entry.path().filename().string().rfind("video", 0) == 0)
            node = "/dev/" + entry.path().filename().string();
    if (node.empty())
        GTEST_SKIP() << "no camera on this machine";
    char label[128];
    if (!AppLogicCameraLabel("Cam", node.c_str(), label, sizeof label))
        GTEST_SKIP() << node << " has no USB parent";
    ASSERT_EQ(strlen(label), strlen("Cam (0000:0000)"));
    // "Cam (" takes up positions 0 to 4, the vendor id 5 to 8, the colon 9 and the product id 10
    // to 13, which makes 15 characters with the closing bracket.
    for (size_t i : {5, 6, 7, 8, 10, 11, 12, 13})
        EXPECT_TRUE(isxdigit((unsigned char)label[i]) && !isupper((unsigned char)label[i])) << label;
}

// ---- CPU usage ----

TEST(AppLogicCpuUsage, FigureBetweenTwoReadings)
{
    // The figure is the share of the elapsed ticks that were not idle. In the second row 1000
    // ticks passed, of which 250 were idle, so 750 of 1000 give 75. When the total did not grow
    // there is nothing to divide by, and the previous figure is returned.
    const struct
    {
        uint64_t previousIdle, previousTotal, idle, total;
        uint32_t previous, expected;
    } cases[] = {
        {0, 0, 750, 1000, 0, 25},     // the first reading measures since the machine started
        {750, 1000, 1000, 2000, 0, 75},
        {750, 1000, 1750, 2000, 9, 0}, // all idle
        {750, 1000, 750, 2000, 9, 100},
        {750, 1000, 800, 1000, 42, 42}, // no time elapsed: the previous figure
        {750, 1000, 800, 900, 42, 42},  // a total that went back
        {900, 1000, 800, 2000, 0, 100}, // an idle time that went back counts as busy
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLogicCpuUsageBetween(c.previousIdle, c.previousTotal, c.idle, c.total, c.previous), c.expected)
            << c.idle << "/" << c.total;
}

// user + nice + system + irq + softirq + steal against idle + iowait, in ticks.
bool ReadProcStat(uint64_t* busy, uint64_t* idle)
{
    std::ifstream in("/proc/stat");
    std::string cpu;
    // The first line of /proc/stat adds up all processors, and its first eight numbers are user,
    // nice, system, idle, iowait, irq, softirq and steal. That makes indexes 3 and 4 the idle
    // part.
    uint64_t v[8] = {};
    in >> cpu;
    for (uint64_t& x : v)
        in >> x;
    // The stream also fails when fewer than eight numbers could be read, so a shortened line is
    // reported as false and the outputs stay untouched.
    if (cpu != "cpu" || !in)
        return false;
    *busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    *idle = v[3] + v[4];
    return true;
}

// Compares the client's figure with one worked out independently from the same kernel counters,
// under a load that keeps it well away from zero.
TEST(AppLogicCpuUsage, AgreesWithProcStatUnderLoad)
{
    if (access("/usr/bin/stress-ng", X_OK) != 0)
        GTEST_SKIP() << "stress-ng is not installed (scripts/install-deps installs it)";
    OutRecorder out;
    ASSERT_TRUE(StartClient(&out));
    KemPeerProcess stress;
    // The 30 second limit lets the load end by itself if the test returns before Terminate().
    ASSERT_TRUE(
        stress.Start("/usr/bin/stress-ng", {"--cpu", "2", "--quiet", "--timeout", "30"}, KemPeerProcessOptions{}));
    uint32_t usage = 0;
    uint64_t busy0 = 0, idle0 = 0, busy1 = 0, idle1 = 0;
    // The window is a measurement, not an ordering: the two /proc/stat readings bracket one
    // second, inside the two requests.
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CPU_USAGE, &usage, 4), 0u);
    ASSERT_TRUE(ReadProcStat(&busy0, &idle0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(ReadProcStat(&busy1, &idle1));
    EXPECT_EQ(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CPU_USAGE, &usage, 4), 0u);
    stress.Terminate();
    StopClient();
    // The counters only ever grow, so the differences give the ticks of the window: 150 busy and
    // 250 idle ticks would be 37.5 percent. Five points of tolerance allow for the request's
    // window being slightly longer than the one between the two readings.
    const double expected = 100.0 * double(busy1 - busy0) / double((busy1 - busy0) + (idle1 - idle0));
    EXPECT_NEAR(double(usage), expected, 5.0);
}

// ---- threads ----

// The bridge thread and two plug-in threads put requests while the event thread applies
// configurations and the device lists change under them.
TEST(AppLogicRequestThreads, RequestsRunWhileConfigurationsAndDevicesChange)
{
    // There is little to compare here; the test is about the calls overlapping without a crash, a
    // deadlock or a data race, the last of which shows when it runs under a thread sanitizer.
    OutRecorder out;
    ASSERT_TRUE(StartClient(&out));
    AppConfiguration* c = static_cast<AppConfiguration*>(AppLogicServicesGet().getConfiguration(nullptr));
    DeviceSelectionManagerSetConfiguration(c);
    ASSERT_TRUE(DeviceSelectionManagerInitialize(KemAllocatorGetDefault(), false));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Every thread has its own buffers, so the library's state is what they share. The
            // envelope points at the same pid buffer that GET_PID fills, which is fine because one
            // thread makes these calls one after the other.
            Config record;
            ZivraClientRequestConnectivityInfo info;
            char pid[129] = "pid";
            ZivraClientRequestPrivate envelope{};
            envelope.request = ZIVRA_CLIENT_PRIVATE_REQUEST_SET_PID;
            envelope.record = pid;
            envelope.size = sizeof pid;
            uint32_t word = 0;
            while (!done.load())
            {
                uint32_t r = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &record, sizeof record);
                // One of the three threads writes its reading back, and only if the reading
                // succeeded, so it cannot store a record that was not filled in. A device list
                // that changed in between may make the write answer with bits; that pass is just
                // not counted.
                if (t == 0 && r == 0)
                    r = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &record, sizeof record);
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &info, sizeof info);
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, &word, 4);
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CPU_USAGE, &word, 4);
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope);
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PID, pid, sizeof pid);
                // Counts the passes whose configuration calls answered 0. The results of the other
                // requests are ignored, because here they only add load.
                answered += r == 0;
            }
        });
    ZivraClientPrivateInEventConfiguration event{};
    for (int round = 0; round < 20; ++round)
    {
        // The name repeats every three rounds while the path is new each time; round 4 brings "Cam
        // 1" at /dev/video4.
        const SdkDeviceList cameras =
            List(DEVICE_SELECTION_CAMERA, {{"Cam " + std::to_string(round % 3), "/dev/video" + std::to_string(round)},
                                           {"Other", "/dev/video99"}});
        DeviceSelectionManagerSetNewDeviceList(KemAllocatorGetDefault(), &cameras, false, false, false, false, true,
                                               nullptr);
        Config record;
        ASSERT_EQ(Get(&record), 0u);
        // Alternates between 0 and 1 with the round, as the camera does below, so the event thread
        // keeps having something new to apply while the other threads read.
        record.fullScreenVideo = round % 2;
        record.selectedCamera = round % 2;
        memcpy(event.configuration, &record, sizeof record);
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, &event, sizeof event));
        ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, &event, sizeof event));
        // The recorder is not cleared between rounds, so the awaited number grows with them: 1
        // answer in round 0 and 20 in round 19. Waiting here makes sure that the round's write has
        // been applied before the devices change again.
        ASSERT_TRUE(out.Wait(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, size_t(round) + 1));
    }
    // The threads are stopped and joined before the device selection and the client go down,
    // because their requests use both.
    done = true;
    for (std::thread& t : threads)
        t.join();
    // Shows that the threads did get answers during the rounds; how many depends on the machine.
    EXPECT_GT(answered.load(), 0u);
    DeviceSelectionManagerUninitialize(KemAllocatorGetDefault());
    DeviceSelectionManagerSetConfiguration(nullptr);
    StopClient();
}

} // namespace
