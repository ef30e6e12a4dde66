// Sharing: the watched-share steps of GET/SET_WINDOW_SHARES and the private form over lists of
// URIs, the checks of external frames, the white list and the other sharing requests through
// the request dispatcher, and the shared-memory export read back by ffmpeg.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "tests/peers/KemPeerProcess.h"
#include "AudioDevice/KemCoreAudio.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "audio/PlatformAudio.h"
#include "netif/PlatformNetif.h"
#include "Capture/ZivraClientWindowList.h"
#include "Capture/KemCaptureWindowStyle.h"
#include "ZivraClientEventTable.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/Config/AppConfiguration.h"
#include "tests/peers/KemTestPath.h"

using namespace app_devices_test;

namespace
{

// ---- the watched share ----

struct WatchCase
{
    const char* label;
    std::vector<const char*> shares; // owners' URIs in the renderer's order
    bool set;
    uint32_t operation;
    bool privateForm;
    // the record before: URIs in slots 1.., watched and to-select slots, the event URI
    std::vector<const char*> before;
    uint32_t watched, toSelect;
    const char* eventUri;
    // after
    uint32_t count, watchedAfter, toSelectAfter;
    const char* eventUriAfter;
    std::vector<int> views; // per share: -1 unchanged, 0 off, 1 watched
};

TEST(AppLogicShareWatch, SlotsFollowTheOperations)
{
    const WatchCase cases[] = {
        {"get follows the watched share to its new slot", {"b", "c"}, false, 0, false, {"a", "b"}, 2, 0, "", 2, 1, 1,
         "", {-1, -1}},
        {"get of a share that went keeps both slots", {"c"}, false, 0, false, {"a", "b"}, 2, 0, "", 1, 2, 0, "", {-1}},
        {"select", {"a", "b", "c"}, true, 1, false, {"a", "b", "c"}, 1, 3, "", 3, 3, 0, "", {0, 0, 1}},
        {"select of a share that went", {"a", "b"}, true, 1, false, {"a", "b", "c"}, 1, 3, "", 2, 0, 0, "", {0, 0}},
        {"next", {"a", "b", "c"}, true, 2, false, {"a", "b", "c"}, 1, 0, "", 3, 2, 0, "", {0, 1, 0}},
        {"next after the last watches nothing", {"a", "b", "c"}, true, 2, false, {"a", "b", "c"}, 3, 0, "", 3, 0, 0,
         "", {0, 0, 0}},
        {"next without a previous share takes the first", {"a", "b"}, true, 2, false, {}, 0, 0, "", 2, 1, 0, "",
         {1, 0}},
        {"removed watched share: the one now in its slot", {"a", "c"}, true, 3, false, {"a", "b", "c"}, 2, 0, "b", 2,
         2, 0, "", {0, 1}},
        {"removed watched last share: the first", {"a", "b"}, true, 3, false, {"a", "b", "c"}, 3, 0, "c", 2, 1, 0, "",
         {1, 0}},
        {"removed other share", {"a", "b"}, true, 3, false, {"a", "b", "c"}, 1, 0, "c", 2, 0, 0, "c", {-1, -1}},
        {"removed with no share left", {}, true, 3, false, {"a"}, 1, 0, "a", 0, 0, 0, "a", {}},
        {"keep", {"c", "a"}, true, 0, false, {"a", "b"}, 1, 0, "", 2, 2, 0, "", {-1, -1}},
        {"keep of a share that went", {"c"}, true, 4, false, {"a", "b"}, 1, 0, "", 1, 0, 0, "", {-1}},
        {"unknown operation changes no slot", {"a"}, true, 7, false, {"a", "b"}, 2, 1, "", 1, 2, 1, "", {-1}},
        {"private keep of a share that went keeps the slots", {"c"}, true, 0, true, {"a", "b"}, 2, 1, "", 1, 2, 1, "",
         {-1}},
        {"private removed watched share: the next one", {"a", "b", "c"}, true, 3, true, {"a", "b", "c"}, 2, 0, "b", 3,
         3, 0, "b", {0, 0, 1}},
        {"private removed watched last share: the first", {"a", "b", "c"}, true, 3, true, {"a", "b", "c"}, 3, 0, "c",
         3, 1, 0, "c", {1, 0, 0}},
        {"private removed other share changes nothing", {"a", "b"}, true, 3, true, {"a", "b"}, 2, 1, "x", 2, 2, 1, "x",
         {-1, -1}},
    };
    for (const WatchCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<AppLogicShareEntry> entries;
        for (const char* uri : c.shares)
            entries.push_back({uri, "name"});
        char uris[APP_LOGIC_SHARE_SLOTS][APP_LOGIC_SHARE_URI_SIZE] = {};
        char names[APP_LOGIC_SHARE_SLOTS][APP_LOGIC_SHARE_URI_SIZE] = {};
        for (size_t i = 0; i < c.before.size(); ++i)
            strcpy(uris[i + 1], c.before[i]);
        char eventUri[APP_LOGIC_SHARE_URI_SIZE] = {};
        strcpy(eventUri, c.eventUri);
        uint32_t count = 99, watched = c.watched, toSelect = c.toSelect;
        std::vector<int32_t> views(entries.size() + 1, 42);
        AppLogicShareWatchStep(entries.data(), (uint32_t)entries.size(), c.set, c.operation, c.privateForm, uris,
                               names, &count, &watched, eventUri, &toSelect, views.data());
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(watched, c.watchedAfter);
        EXPECT_EQ(toSelect, c.toSelectAfter);
        EXPECT_STREQ(eventUri, c.eventUriAfter);
        for (size_t i = 0; i < c.shares.size(); ++i)
        {
            EXPECT_EQ(views[i], c.views[i]) << "share " << i;
            EXPECT_STREQ(uris[i + 1], c.shares[i]);
        }
        EXPECT_STREQ(uris[c.shares.size() + 1], "") << "slots past the list are emptied";
    }
}

TEST(AppLogicShareWatch, LongListsAndLongUris)
{
    // At most 39 shares; a 257-character URI fills its slot to 256 characters.
    std::vector<std::string> owners;
    for (int i = 0; i < 45; ++i)
        owners.push_back("sip:user" + std::to_string(i) + "@example.org");
    owners[0] = std::string(300, 'u');
    std::vector<AppLogicShareEntry> entries;
    for (const std::string& o : owners)
        entries.push_back({o.c_str(), o.c_str()});
    static char uris[APP_LOGIC_SHARE_SLOTS][APP_LOGIC_SHARE_URI_SIZE], names[APP_LOGIC_SHARE_SLOTS][APP_LOGIC_SHARE_URI_SIZE];
    char eventUri[APP_LOGIC_SHARE_URI_SIZE] = {};
    uint32_t count = 0, watched = 0, toSelect = 0;
    std::vector<int32_t> views(entries.size());
    AppLogicShareWatchStep(entries.data(), (uint32_t)entries.size(), true, 2, false, uris, names, &count, &watched,
                           eventUri, &toSelect, views.data());
    EXPECT_EQ(count, 39u);
    EXPECT_EQ(strlen(uris[1]), 256u);
    EXPECT_EQ(views[39], -1) << "a share past slot 39 is never switched";

    // The private form keeps 79 characters of the previous share's URI: a longer one never
    // matches, a shorter one does.
    const std::string longUri(80, 'x'), shortUri(79, 'y');
    for (const std::string& previous : {longUri, shortUri})
    {
        AppLogicShareEntry list[] = {{"sip:a", "A"}, {previous.c_str(), "P"}};
        memset(uris, 0, sizeof(uris));
        strcpy(uris[1], previous.c_str());
        watched = 1;
        toSelect = 0;
        int32_t v[2];
        AppLogicShareWatchStep(list, 2, true, 0, true, uris, names, &count, &watched, eventUri, &toSelect, v);
        EXPECT_EQ(watched, previous == shortUri ? 2u : 1u) << previous.size();
    }
}

// ---- external frames ----

std::vector<uint8_t> Frame(const char* format, uint32_t width, uint32_t height, int64_t extra)
{
    const uint64_t pixels = ZivraClientPictureBytes(ZivraClientFourCc(format), width, height);
    std::vector<uint8_t> record(sizeof(ZivraClientInEventSendFrame) + (size_t)((int64_t)pixels + extra), 0x55);
    ZivraClientInEventSendFrame head{width, height, ZivraClientFourCc(format), 0};
    memcpy(record.data(), &head, sizeof(head));
    return record;
}

TEST(AppLogicShareFrameCheck, RefusesWhatTheFormatCannotHold)
{
    const struct
    {
        const char* format;
        uint32_t width, height;
        int64_t extra; // bytes beyond the picture (negative: short)
        bool taken;
    } cases[] = {
        {"BGRA", 640, 360, 0, true},    {"BGRA", 3, 3, 0, true},       {"I420", 640, 360, 0, true},
        {"I420", 4096, 2560, 0, true},  {"YUY2", 64, 3, 0, true},      {"BGRA", 640, 360, -1, false},
        {"I420", 640, 360, -1, false},  {"I420", 641, 360, 0, false},  {"I420", 640, 361, 0, false},
        {"YUY2", 63, 4, 0, false},      {"BGRA", 0, 360, 0, false},    {"BGRA", 640, 0, 0, false},
        {"BGRA", 4097, 16, 0, false},   {"I420", 4096, 2562, 0, false}, {"XXXX", 16, 16, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(c.extra));
        std::vector<uint8_t> record = Frame(c.format, c.width, c.height, c.format[0] == 'X' ? 1024 : c.extra);
        const char* why = nullptr;
        EXPECT_EQ(AppLogicShareCheckFrame(record.data(), (uint32_t)record.size(), &why), c.taken) << (why ? why : "");
    }
    EXPECT_FALSE(AppLogicShareCheckFrame(nullptr, 64, nullptr));
    std::vector<uint8_t> head = Frame("BGRA", 2, 2, 0);
    EXPECT_FALSE(AppLogicShareCheckFrame(head.data(), 15, nullptr));
}

// ---- requests through the dispatcher ----

class AppLogicShareRequests : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        logicBuilt_ = true;
        logic_.account.configuration = &config_;
        AppLogicSetClientState(3);
    }
    void TearDown() override
    {
        if (logicBuilt_)
        {
            AppLogicSetClientState(0);
            AppLogicDestruct(&logic_);
        }
        if (configBuilt_)
            AppConfigurationDestruct(&config_);
        ConfigurationTest::TearDown();
    }
    uint32_t Request(uint32_t number, void* record, uint32_t size)
    {
        return AppLogicOnGuiRequest(number, record, size, &logic_);
    }
    uint32_t Private(uint32_t number, void* record, uint32_t size, uint32_t index)
    {
        ZivraClientRequestPrivate envelope{(int32_t)number, 0, record, size, index};
        return Request(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof(envelope));
    }

    AppConfiguration config_{};
    AppLogic logic_{};
    OutRecorder out_;
    bool configBuilt_ = false, logicBuilt_ = false;
};

TEST_F(AppLogicShareRequests, WhiteListIsBoundedAndAdmitsBySubstring)
{
    auto list = std::make_unique<ZivraClientRequestWindowWhiteList>();
    memset(list.get(), 0, sizeof(*list));
    list->count = 70; // more than 64: the first 64 are taken
    strcpy(list->entries[0], "Calc");
    // entry 1 empty: skipped
    memset(list->entries[2], 'w', sizeof(list->entries[2])); // unterminated: 256 characters kept
    for (int i = 3; i < 64; ++i)
        snprintf(list->entries[i], sizeof(list->entries[i]), "Entry %d", i);
    const uint32_t defaults = AppConfigurationGetSharableWindowWhiteListCount(&config_);
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof(*list) - 1), 2u);
    EXPECT_EQ(AppConfigurationGetSharableWindowWhiteListCount(&config_), defaults) << "a wrong size changes nothing";
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof(*list)), 0u);

    auto back = std::make_unique<ZivraClientRequestWindowWhiteList>();
    memset(back.get(), 0xA5, sizeof(*back));
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, back.get(), sizeof(*back)), 0u);
    ASSERT_EQ(back->count, 63u) << "64 taken, the empty one skipped";
    EXPECT_STREQ(back->entries[0], "Calc");
    EXPECT_EQ(std::string(back->entries[1]), std::string(256, 'w'));
    EXPECT_STREQ(back->entries[62], "Entry 63");
    EXPECT_EQ(back->entries[63][0], 0) << "the rest of the record is cleared";

    const struct
    {
        const char* title;
        bool admitted;
    } titles[] = {{"Calculator", true}, {"calculator", false}, {"My Entry 12 window", true}, {"", false}};
    for (const auto& t : titles)
        EXPECT_EQ(LogicIsSharableWindowWhiteListed(&logic_, t.title), t.admitted) << t.title;

    // A window the rules skip (owned by another window) is listed when the white list admits it.
    ZivraClientWindowRecord owned{};
    owned.window = 0x400007;
    owned.parent = 0x400001;
    strcpy(owned.title, "Secret Calc dialog");
    strcpy(owned.className, "dialog");
    owned.classRead = true;
    owned.style = KEM_WINDOW_STYLE_VISIBLE;
    owned.width = owned.height = 200;
    const ZivraClientWindowListLogic table{&logic_, nullptr, &LogicIsSharableWindowWhiteListed};
    auto answer = std::make_unique<ZivraClientSharableWindows>();
    memset(answer.get(), 0, sizeof(*answer));
    GetWindowTitles(&owned, answer.get(), &table);
    ASSERT_EQ(answer->windowCount, 1u);
    EXPECT_EQ(answer->windowHandles[0], 0x400007u);
    strcpy(owned.title, "Secret dialog");
    GetWindowTitles(&owned, answer.get(), &table);
    EXPECT_EQ(answer->windowCount, 1u) << "not admitted: skipped";

    // An empty list admits nothing.
    memset(list.get(), 0, sizeof(*list));
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof(*list)), 0u);
    EXPECT_FALSE(LogicIsSharableWindowWhiteListed(&logic_, "Calculator"));
}

TEST_F(AppLogicShareRequests, OutsideAConference)
{
    // The watched share needs a conference: count and slots 0, answer 1.
    auto shares = std::make_unique<ZivraClientRequestWindowShares>();
    memset(shares.get(), 0, sizeof(*shares));
    shares->count = shares->watched = shares->toSelect = 7;
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES, shares.get(), sizeof(*shares)), 1u);
    EXPECT_EQ(shares->count + shares->watched + shares->toSelect, 0u);
    auto own = std::make_unique<ZivraClientPrivateRequestWindowShares>();
    memset(own.get(), 0, sizeof(*own));
    own->watched = 3;
    EXPECT_EQ(Private(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, own.get(), sizeof(*own), 2), 1u);
    EXPECT_EQ(own->watched, 0u);
    EXPECT_EQ(Private(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, own.get(),
                      sizeof(ZivraClientRequestWindowShares), 2),
              2u)
        << "the private record is its own, larger one";

    uint8_t enable = 0;
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE, &enable, 1), 0u);
    EXPECT_FALSE(logic_.share.appShareEnabled.load());

    // The export size is kept while the export is off; the layout rectangle is not touched.
    logic_.videoRect = {10, 20, 110, 220};
    ZivraClientPrivateRequestVirtualCameraBuffer size{1280, 720};
    EXPECT_EQ(Private(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_VIRTUAL_CAMERA_BUFFER, &size, sizeof(size), 0), 0u);
    EXPECT_EQ(logic_.share.exportWidth.load(), 1280u);
    EXPECT_EQ(logic_.videoRect.right, 110);
}

// ---- the shared-memory export ----

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The export's object has one name per user: the cases that make and remove it take turns
// across the test processes run side by side (a lock file of the user's own, held while the
// case runs).
struct ExportObjectTurn
{
    int fd = -1;
    ExportObjectTurn()
    {
        const std::string path = "/tmp/kem-share-export-" + std::to_string(geteuid()) + ".lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~ExportObjectTurn()
    {
        if (fd >= 0)
            close(fd);
    }
};

class AppLogicShareExportTest : public AppLogicShareRequests
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/ffmpeg", X_OK) != 0)
            GTEST_SKIP() << "ffmpeg is not installed";
        AppLogicShareRequests::SetUp();
        char name[64];
        AppLogicShareExportName(name, sizeof(name));
        name_ = name;
        path_ = "/dev/shm" + name_;
        shm_unlink(name_.c_str());
    }
    void TearDown() override
    {
        if (logicBuilt_)
            AppLogicControlVideoSharedMemory(&logic_, false);
        if (!name_.empty())
            shm_unlink(name_.c_str());
        if (configBuilt_)
            AppLogicShareRequests::TearDown();
    }
    // The object as the other program sees it.
    const uint8_t* Map()
    {
        if (!map_)
        {
            int fd = shm_open(name_.c_str(), O_RDONLY, 0);
            if (fd < 0)
                return nullptr;
            void* m = mmap(nullptr, APP_LOGIC_EXPORT_SIZE, PROT_READ, MAP_SHARED, fd, 0);
            close(fd);
            map_ = m == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(m);
        }
        return map_;
    }
    uint32_t Word(size_t offset)
    {
        uint32_t w;
        memcpy(&w, Map() + offset, 4);
        return w;
    }
    const uint8_t* Slot(uint32_t i) { return Map() + 4 + (size_t)i * APP_LOGIC_EXPORT_SLOT_SIZE; }
    // The slot's frame when complete (length non-zero, the marker after it).
    bool Complete(uint32_t i, uint32_t* length)
    {
        memcpy(length, Slot(i), 4);
        return *length && memcmp(Slot(i) + 4 + *length, APP_LOGIC_EXPORT_MARKER, 9) == 0;
    }
    void Unmap()
    {
        if (map_)
            munmap(const_cast<uint8_t*>(map_), APP_LOGIC_EXPORT_SIZE);
        map_ = nullptr;
    }

    ExportObjectTurn turn_; // from before SetUp to after TearDown
    std::string name_, path_;
    const uint8_t* map_ = nullptr;
};

TEST_F(AppLogicShareExportTest, FramesReachAReaderUprightAndPacked)
{
    // An object planted earlier under the name with a wider mode is narrowed to 0600.
    int planted = shm_open(name_.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(planted, 0);
    fchmod(planted, 0644);
    close(planted);

    ASSERT_TRUE(AppLogicControlVideoSharedMemory(&logic_, true));
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ((uint64_t)st.st_size, (uint64_t)APP_LOGIC_EXPORT_SIZE);
    ASSERT_NE(Map(), nullptr);
    uint32_t length = 0;
    ASSERT_TRUE(Complete(0, &length)) << "switching on writes one blank frame";
    EXPECT_EQ(length, APP_LOGIC_EXPORT_FRAME_MAX);
    EXPECT_EQ(Slot(0)[4], 0x01);
    EXPECT_EQ(Slot(0)[4 + APP_LOGIC_EXPORT_FRAME_MAX - 1], 0x01);
    EXPECT_EQ(Word(0), 1u);

    // The composed picture as the renderer reads it back: A,R,G,B rows bottom first.
    const std::string dir = folder_;
    const int w = 320, h = 240;
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt argb -f rawvideo " + dir +
        "/upright.argb");
    Shell("ffmpeg -v error -y -f rawvideo -pix_fmt argb -s 320x240 -i " + dir +
        "/upright.argb -vf vflip -pix_fmt argb -f rawvideo " + dir + "/readback.argb");
    std::vector<uint8_t> readback = ReadFile(dir + "/readback.argb");
    ASSERT_EQ(readback.size(), (size_t)w * h * 4);

    // Outside a conference nothing is exported.
    LogicOnGlReadExtractedFrame(readback.data(), w, h, &logic_);
    EXPECT_EQ(Word(0), 1u);
    logic_.callState = APP_STATE_JOINED;
    for (uint32_t i = 0; i < APP_LOGIC_EXPORT_BLANK_FRAMES; ++i)
    {
        LogicOnGlReadExtractedFrame(readback.data(), w, h, &logic_);
        ASSERT_TRUE(Complete(i % 2 == 0 ? 1 : 0, &length));
        EXPECT_EQ(length, APP_LOGIC_EXPORT_FRAME_MAX) << "frame " << i << " of the conference is blank";
    }
    EXPECT_EQ(Word(0), 2u) << "frames available stays at 2";
    LogicOnGlReadExtractedFrame(readback.data(), w, h, &logic_);
    ASSERT_TRUE(Complete(1, &length));
    ASSERT_EQ(length, (uint32_t)(w * h * 2));
    {
        std::ofstream slot(dir + "/slot.yuyv", std::ios::binary);
        slot.write(reinterpret_cast<const char*>(Slot(1) + 4), length);
    }
    const std::string psnr = Shell("ffmpeg -v info -f rawvideo -pix_fmt yuyv422 -s 320x240 -i " + dir +
                                 "/slot.yuyv -f rawvideo -pix_fmt argb -s 320x240 -i " + dir +
                                 "/upright.argb -lavfi \"[1:v]format=yuyv422[ref];[0:v][ref]psnr\" -f null -");
    const size_t at = psnr.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr;
    const double average = atof(psnr.c_str() + at + 8);
    printf("export PSNR against libswscale's conversion: %.2f dB\n", average);
    EXPECT_GE(average, 40.0) << psnr;

    // A frame larger than a slot is skipped; the slots keep what they hold.
    LogicOnGlReadExtractedFrame(readback.data(), 4096, 4096, &logic_);
    ASSERT_TRUE(Complete(1, &length));
    EXPECT_EQ(length, (uint32_t)(w * h * 2));
    ASSERT_TRUE(Complete(0, &length));
    EXPECT_EQ(length, APP_LOGIC_EXPORT_FRAME_MAX);

    // A blank frame as long as the last one.
    ClearSharedMemBuffer(&logic_, false);
    ASSERT_TRUE(Complete(0, &length));
    EXPECT_EQ(length, (uint32_t)(w * h * 2));
    EXPECT_EQ(Slot(0)[4 + 1000], 0x01);

    // A new conference starts with blank frames again.
    AppLogicShareResetBlankFrames(&logic_);
    LogicOnGlReadExtractedFrame(readback.data(), w, h, &logic_);
    ASSERT_TRUE(Complete(1, &length));
    EXPECT_EQ(length, APP_LOGIC_EXPORT_FRAME_MAX);

    // The layout rectangle follows the export size while it is on.
    logic_.videoRect = {10, 20, 110, 220};
    ZivraClientPrivateRequestVirtualCameraBuffer size{1280, 720};
    EXPECT_EQ(Private(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_VIRTUAL_CAMERA_BUFFER, &size, sizeof(size), 0), 0u);
    EXPECT_EQ(logic_.videoRect.right, 1290);
    EXPECT_EQ(logic_.videoRect.bottom, 740);

    Unmap();
    logic_.callState = APP_STATE_IDLE;
    ASSERT_TRUE(AppLogicControlVideoSharedMemory(&logic_, false));
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << "off again, the object is gone";
}

} // namespace

// ---- shares and lists under a private X server ----
//
// The logic's own framework object and participant (joined to nothing) under Xvfb with openbox
// (started once for the suite): the lists name the test's X clients and the XRandR monitors,
// a screen and a window share start and end (an xrandr monitor removed, xdotool killing the
// window, UNSHARE), and the external source takes frames.

class AppLogicShareX : public app_media_test::LogicWindowsTest
{
protected:
    static void SetUpTestSuite()
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xlogo", "/usr/bin/xdotool",
                                 "/usr/bin/xrandr", "/usr/bin/xprop"})
            if (access(tool, X_OK) != 0)
            {
                missing_ = tool;
                return;
            }
        app_renderer_testing::StartWindows(&suiteServer_, 1024, 768, true, {});
    }
    static void TearDownTestSuite()
    {
        if (suiteServer_)
            app_renderer_testing::StopWindows(&suiteServer_);
    }
    void SetUp() override
    {
        if (!missing_.empty())
            GTEST_SKIP() << missing_ << " is not installed";
        ASSERT_NE(suiteServer_, nullptr);
        StartWindows(0, 0); // on the suite's X server
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        alsaConf_ = folder_ + "/alsa.conf";
        app_media_test::UseNullSound(alsaConf_, "pcm.!default { type null }\n");
        StartLogic(&OutRecorder::Callback, &out_, true);
        ASSERT_TRUE(AppLogicDevicesStart(&logic_, &config_));
        ASSERT_TRUE(AppLogicShareStart(&logic_, true, false));
        ASSERT_TRUE(logic_.share.screenSupport);
        ASSERT_NO_FATAL_FAILURE(app_media_test::BuildFramework(&logic_, &f_));
        logic_.callState = APP_STATE_JOINED;
    }
    // A far participant of the given URI (the caller releases it).
    KemRemoteParticipant* participant(const char* text)
    {
        KemUri uri;
        EXPECT_NE(KemUriConstructCStr(&uri, text, alloc_.get()), nullptr);
        KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, "Someone", nullptr, nullptr, alloc_.get());
        KemUriDestruct(&uri);
        return p;
    }
    void StopBesideLogic() override
    {
        AppLogicShareStop(&logic_);
        AppLogicDevicesStop(&logic_);
    }
    void TearDown() override
    {
        StopLogic();
        PlatformV4l2MemoryReset();
        app_media_test::ForgetNullSound();
        StopWindows();
    }
    // Bounded wait for a condition outside the test's control (X server, capture threads).
    template <class F>
    static bool Eventually(F f)
    {
        for (int i = 0; i < 3000; ++i)
        {
            if (f())
                return true;
            usleep(10000);
        }
        return false;
    }
    std::unique_ptr<ZivraClientRequestGetWindowsAndDesktops> Lists()
    {
        auto r = std::make_unique<ZivraClientRequestGetWindowsAndDesktops>();
        memset(r.get(), 0, sizeof(*r));
        EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, r.get(), sizeof(*r), &logic_),
                  0u);
        return r;
    }
    bool Listed(const char* screen)
    {
        auto r = Lists();
        for (uint32_t i = 0; i < r->screenCount; ++i)
            if (strcmp(r->screenNames[i], screen) == 0)
                return true;
        return false;
    }
    // Starts an xlogo titled title; its window id (0 when it did not come up).
    uint32_t StartClient(const char* title)
    {
        suiteServer_->Run(std::string("xlogo -title ") + title + " -geometry 160x120 >/dev/null 2>&1 &");
        uint32_t id = 0;
        Eventually([&] {
            std::string out;
            if (suiteServer_->Read(std::string("xdotool search --name '^") + title + "$'", &out) == 0)
                id = (uint32_t)strtoul(out.c_str(), nullptr, 10);
            return id != 0;
        });
        return id;
    }
    bool Post(uint32_t event, const void* payload, uint32_t size)
    {
        return AppLogicOnGuiEvent(event, payload, size, &logic_);
    }
    bool Share(uint32_t kind, uint32_t window, const char* screen)
    {
        ZivraClientInEventShare in{};
        in.kind = kind;
        in.window = window;
        snprintf(in.screenName, sizeof(in.screenName), "%s", screen ? screen : "");
        return Post(ZIVRA_CLIENT_IN_EVENT_SHARE, &in, sizeof(in));
    }
    int32_t ScreenState() { return KemAppCapturerGetScreenShareState(&f_->capturer); }
    int32_t WindowState() { return KemAppCapturerGetWindowShareState(&f_->capturer); }

    static KemX11TestServer* suiteServer_;
    static std::string missing_;
    OutRecorder out_;
    AppLogicFramework* f_ = nullptr;
    std::string alsaConf_;
};
KemX11TestServer* AppLogicShareX::suiteServer_ = nullptr;
std::string AppLogicShareX::missing_;

TEST_F(AppLogicShareX, ListsScreensAndShares)
{
    kem_test::KemLogCapture log("all");
    // The windows: the test's X clients with their titles as the server holds them.
    const uint32_t one = StartClient("ShareOne"), two = StartClient("ShareTwo");
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    std::string title;
    suiteServer_->Read("xprop -id " + std::to_string(one) + " _NET_WM_NAME WM_NAME", &title);
    ASSERT_NE(title.find("\"ShareOne\""), std::string::npos) << title;
    {
        // The list is the window manager's client list: the name is set before the manager has
        // taken the window in, which can take a while on a loaded machine.
        std::unique_ptr<ZivraClientRequestGetWindowsAndDesktops> r;
        const bool found = Eventually([&] {
            r = Lists();
            for (uint32_t i = 0; i < r->windowCount; ++i)
                if (r->windowHandles[i] == one && strcmp(r->windowTitles[i], "ShareOne") == 0)
                    return true;
            return false;
        });
        EXPECT_TRUE(found) << "the list names the client by its title";
        ASSERT_GE(r->screenCount, 1u);
        EXPECT_EQ(r->windowSharingOff, 0u);
    }

    // A monitor added comes into the screen list; shared, its removal ends the share (OUT 2851).
    ASSERT_EQ(suiteServer_->Run("xrandr --setmonitor ShareMon 320/80x240/60+0+0 none"), 0);
    ASSERT_TRUE(Eventually([&] { return Listed("ShareMon"); }));
    ASSERT_TRUE(Share(2, 1, "ShareMon"));
    ASSERT_TRUE(Eventually([&] { return ScreenState() == 2; }));
    EXPECT_TRUE(logic_.share.localShareActive.load());
    ASSERT_EQ(suiteServer_->Run("xrandr --delmonitor ShareMon"), 0);
    ASSERT_TRUE(Eventually([&] { return !out_.Of(ZIVRA_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED).empty(); }));
    EXPECT_TRUE(Eventually([&] { return ScreenState() == 0 && !Listed("ShareMon"); }));
    EXPECT_FALSE(logic_.share.localShareActive.load());

    // A window share while a screen is shared replaces it.
    auto lists = Lists();
    ASSERT_TRUE(Share(2, 1, lists->screenNames[0]));
    ASSERT_TRUE(Eventually([&] { return ScreenState() == 2; }));
    ASSERT_TRUE(Share(1, one, nullptr));
    ASSERT_TRUE(Eventually([&] { return WindowState() == 2; }));
    EXPECT_EQ(ScreenState(), 0);
    // The window killed: the capturer ends the share.
    suiteServer_->Run("xdotool windowkill " + std::to_string(one));
    EXPECT_TRUE(Eventually([&] { return WindowState() == 0 && !logic_.share.localShareActive.load(); }));
    EXPECT_FALSE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_RENDERER_STATUS).empty());

    // Lecture mode showing only the presenter ends a local share.
    ASSERT_TRUE(Share(1, two, nullptr));
    ASSERT_TRUE(Eventually([&] { return WindowState() == 2; }));
    const uint32_t presenterOnly = 1;
    ASSERT_TRUE(AppLogicPostInternalEvent(APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &presenterOnly,
                                          sizeof(presenterOnly), &logic_));
    EXPECT_TRUE(Eventually([&] { return WindowState() == 0 && !logic_.share.localShareActive.load(); }));

    // UNSHARE ends a window share (END_PROCESSING 601); a share that cannot start says so (33).
    ASSERT_TRUE(Share(1, two, nullptr));
    ASSERT_TRUE(Eventually([&] { return WindowState() == 2; }));
    ASSERT_TRUE(Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    ASSERT_TRUE(Eventually([&] {
        for (const OutEvent& e : out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING))
            if (e.bytes.size() >= 4 && e.bytes[0] == 0x59 && e.bytes[1] == 0x02)
                return true;
        return false;
    }));
    EXPECT_EQ(WindowState(), 0);
    ASSERT_TRUE(Share(2, 1, "NoSuchMonitor"));
    EXPECT_TRUE(Eventually([&] {
        for (const OutEvent& e : out_.Of(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE))
            if (e.bytes.size() >= 4 && e.bytes[0] == 33)
                return true;
        return false;
    }));

    // The external source: built once, fed good and bad frames, ended by UNSHARE.
    ASSERT_TRUE(Share(1, 0, nullptr));
    ASSERT_TRUE(Share(1, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return logic_.share.externalBuilt.load(); }));
    for (const auto& frame : {Frame("BGRA", 64, 48, 0), Frame("I420", 64, 48, 0), Frame("I420", 64, 48, -1),
                              Frame("I420", 63, 48, 0), Frame("BGRA", 4098, 2, 0)})
        ASSERT_TRUE(Post(ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, frame.data(), (uint32_t)frame.size()));
    ASSERT_TRUE(Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    EXPECT_TRUE(Eventually([&] { return !logic_.share.externalBuilt.load(); }));
    EXPECT_EQ(log.Count("Local share for external source started"), 1u);
    EXPECT_EQ(log.Count("External share frame refused"), 3u);
    EXPECT_EQ(log.Count("KemYuv420ImageConstructUsingMediaFormat failed"), 0u);
    EXPECT_EQ(log.Count("KemVideoFrameConstruct failed"), 0u);
    EXPECT_EQ(log.Count("Connected external share stopped"), 1u);
    EXPECT_EQ(log.Count("Screen being shared is disconnected - stop sharing"), 1u);
}

// The renderer's share callbacks report others' shares (OUT 200200 then 1600, 200201 then 1601);
// with share events disabled the endpoint's own share is not reported and nothing is docked.
// Then shares start and stop from the test's thread (the GUI) while a thread plays the
// renderer's share callbacks and another adds and removes an XRandR monitor (screen events
// from the screen manager's thread); run under ThreadSanitizer too.
TEST_F(AppLogicShareX, ShareEventsAndSharesRaceWithScreenEvents)
{
    {
        std::lock_guard<std::mutex> hold(logic_.requests.lock);
        strcpy(logic_.requests.participantId, "ep-1234");
    }
    struct Release
    {
        void operator()(KemRemoteParticipant* p) const { KemRemoteParticipantRelease(p); }
    };
    std::unique_ptr<KemRemoteParticipant, Release> otherHeld(participant("sip:other@example.org")),
        ownHeld(participant("sip:ep-1234-share@example.org"));
    KemRemoteParticipant* other = otherHeld.get();
    KemRemoteParticipant* own = ownHeld.get();
    ASSERT_TRUE(other && own);
    KemRemoteSource otherShare{}, ownShare{};
    otherShare.participant = other;
    ownShare.participant = own;
    KemAppRenderer* r = &f_->renderer;
    ASSERT_NE(r->shareAddedCallback, nullptr);
    ASSERT_NE(r->shareRemovedCallback, nullptr);
    auto uris = [&](uint32_t event) {
        std::vector<std::string> texts;
        for (const OutEvent& e : out_.Of(event))
            texts.push_back(std::string(reinterpret_cast<const char*>(e.bytes.data()),
                                        strnlen(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size())));
        return texts;
    };

    EXPECT_EQ(r->shareAddedCallback(r, &otherShare, r->userData), (uint32_t)KemAppViewDynamic);
    r->shareRemovedCallback(r, &otherShare, r->userData);
    EXPECT_EQ(uris(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE), std::vector<std::string>{"sip:other@example.org"});
    ASSERT_EQ(out_.Of(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE).size(), 1u);
    EXPECT_EQ(out_.Of(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE)[0].bytes.size(), 257u);
    EXPECT_EQ(out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE)[0].bytes.size(), strlen("sip:other@example.org") + 1);
    EXPECT_EQ(uris(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE), std::vector<std::string>{"sip:other@example.org"});
    ASSERT_TRUE(Post(ZIVRA_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, nullptr, 0));
    ASSERT_TRUE(Eventually([&] { return !logic_.shareEventsEnabled.load(); }));
    EXPECT_EQ(r->shareAddedCallback(r, &ownShare, r->userData), (uint32_t)KemAppViewOff);
    EXPECT_EQ(r->shareAddedCallback(r, &otherShare, r->userData), (uint32_t)KemAppViewOff);
    EXPECT_EQ(uris(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE),
              (std::vector<std::string>{"sip:other@example.org", "sip:other@example.org"}))
        << "the endpoint's own share is not reported";

    // The race: GUI, renderer and screen manager threads at once.
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop.load())
        {
            r->shareAddedCallback(r, &otherShare, r->userData);
            r->shareRemovedCallback(r, &ownShare, r->userData);
        }
    });
    std::thread screens([&] {
        for (int i = 0; i < 4 && !stop.load(); ++i)
        {
            suiteServer_->Run("xrandr --setmonitor RaceMon 320/80x240/60+0+0 none");
            suiteServer_->Run("xrandr --delmonitor RaceMon");
        }
    });
    auto lists = Lists();
    ASSERT_GE(lists->screenCount, 1u);
    const std::string screen = lists->screenNames[0];
    for (int i = 0; i < 20; ++i)
    {
        Share(2, 1, i % 2 ? "RaceMon" : screen.c_str());
        Post(i % 3 ? ZIVRA_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS : ZIVRA_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, nullptr,
             0);
        Lists();
        Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
    }
    screens.join();
    stop.store(true);
    renderer.join();
    // The burst may have filled the event queue (posts then fail and are reported): the last
    // UNSHARE is posted once there is room.
    ASSERT_TRUE(Eventually([&] { return Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0); }));
    EXPECT_TRUE(Eventually([&] { return ScreenState() == 0 && !logic_.share.localShareActive.load(); }));
    EXPECT_TRUE(Eventually([&] { return !Listed("RaceMon"); }));
}

// Remote shares: the logic's participant joins the conference peer, whose roster gives two
// participants an application source each: OUT 1600 per share, GET/SET_WINDOW_SHARES list them
// and choose the watched one in the renderer; a share that goes gives OUT 1601 and the removal
// operation moves the watch.
// The endpoint's own share comes back from the conference under a URI the conference made for
// the endpoint, which holds the participant identifier of the manager's registration (no
// embedding application set one): it is the user's own (GET_PID's answer), reported, and never
// docked, for this endpoint has no picture of it; another's share still is.
TEST_F(AppLogicShareX, TheOwnShareByTheRegisteredIdentifierIsNotDocked)
{
    char pid[129] = "x";
    AppLogicOwnParticipantId(&logic_, pid, sizeof pid);
    EXPECT_STREQ(pid, "");
    strcpy(logic_.account.participantId, "p-1");
    AppLogicOwnParticipantId(&logic_, pid, sizeof pid);
    EXPECT_STREQ(pid, "p-1");
    KemRemoteParticipant* own = participant("scip:ann@p-1;transport=TLS");
    KemRemoteParticipant* other = participant("scip:bo@p-2;transport=TLS");
    ASSERT_TRUE(own && other);
    ASSERT_FALSE(own->isLocal);
    KemRemoteSource ownShare{}, otherShare{};
    ownShare.participant = own;
    otherShare.participant = other;
    KemAppRenderer* r = &f_->renderer;
    EXPECT_EQ(r->shareAddedCallback(r, &ownShare, r->userData), (uint32_t)KemAppViewOff);
    EXPECT_EQ(r->shareAddedCallback(r, &otherShare, r->userData), (uint32_t)KemAppViewDynamic);
    EXPECT_EQ(out_.Of(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE).size(), 2u) << "both are reported";
    // The one the embedding application set wins over the registration's.
    {
        std::lock_guard<std::mutex> hold(logic_.requests.lock);
        strcpy(logic_.requests.participantId, "p-2");
    }
    EXPECT_EQ(r->shareAddedCallback(r, &otherShare, r->userData), (uint32_t)KemAppViewOff);
    KemRemoteParticipantRelease(own);
    KemRemoteParticipantRelease(other);
}

TEST_F(AppLogicShareX, RemoteSharesAreReportedAndWatched)
{
    KemPeerProcess conf;
    ASSERT_TRUE(conf.Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}));
    ASSERT_TRUE(conf.CommandOk("change +scip:ann@x.test=Ann;video/1/cam;application/2/deck "
                               "+scip:bob@x.test=Bob;application/3/screen"));
    KemAppRendererOnCallEstablished(&f_->renderer, true);
    KemAppRendererStartMedia(&f_->renderer);
    const std::string target = "scip:conf@127.0.0.1:" + std::to_string(conf.port()) + ";transport=TCP";
    KemUri uri;
    ASSERT_NE(KemUriConstructCStr(&uri, target.c_str(), KemAllocatorGetDefault()), nullptr);
    const bool started = KemAppParticipantJoin(AppLogicMediaGetParticipant(&logic_), &uri);
    KemUriDestruct(&uri);
    ASSERT_TRUE(started);
    ASSERT_TRUE(conf.WaitForLineWith("join 1 ", ""));
    auto owners = [&](uint32_t event) {
        std::multiset<std::string> all;
        for (const OutEvent& e : out_.Of(event))
            all.insert(std::string(reinterpret_cast<const char*>(e.bytes.data()),
                                   strnlen(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size())));
        return all;
    };
    const std::multiset<std::string> both{"scip:ann@x.test", "scip:bob@x.test"};
    ASSERT_TRUE(KemTestWaitUntil([&] { return owners(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE) == both; }));
    EXPECT_EQ(owners(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE), both);

    auto shares = std::make_unique<ZivraClientRequestWindowShares>();
    memset(shares.get(), 0, sizeof(*shares));
    auto slotOf = [&](const char* owner) {
        for (uint32_t slot = 1; slot <= shares->count; ++slot)
            if (strcmp(shares->uris[slot], owner) == 0)
                return slot;
        return 0u;
    };
    auto request = [&](uint32_t number) {
        return AppLogicOnGuiRequest(number, shares.get(), sizeof(*shares), &logic_);
    };
    ASSERT_EQ(request(ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES), 0u);
    ASSERT_EQ(shares->count, 2u);
    const uint32_t bob = slotOf("scip:bob@x.test");
    ASSERT_NE(bob, 0u);
    EXPECT_STREQ(shares->displayNames[bob], "Bob");
    // Select Bob's share: the renderer watches it, Ann's is off.
    shares->operation = 1;
    shares->toSelect = bob;
    ASSERT_EQ(request(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES), 0u);
    EXPECT_EQ(shares->watched, bob);
    EXPECT_EQ(shares->toSelect, 0u);
    std::vector<KemRemoteSource*> sources;
    KemAppRendererGetShareSources(&f_->renderer, &sources);
    ASSERT_EQ(sources.size(), 2u);
    for (KemRemoteSource* s : sources)
    {
        KemString owner;
        ASSERT_TRUE(KemStringConstructDefault(&owner, KemAllocatorGetDefault()));
        ASSERT_TRUE(KemRemoteParticipantGetUriString(s->participant, &owner));
        const bool isBob = strcmp(KemStringGetCStr(&owner), "scip:bob@x.test") == 0;
        KemStringDestruct(&owner);
        KemAppVideoSourceData* data = KemAppRendererGetVideoSourceData(s);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->viewType, isBob ? (uint32_t)KemAppViewDynamic : (uint32_t)KemAppViewOff);
    }
    KemAppSourceListDestruct(&sources);

    // Bob leaves: OUT 1601; the removal operation watches the share now in the old slot.
    ASSERT_TRUE(conf.CommandOk("change -scip:bob@x.test"));
    ASSERT_TRUE(KemTestWaitUntil(
        [&] { return owners(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE) == std::multiset<std::string>{"scip:bob@x.test"}; }));
    strcpy(shares->eventUri, "scip:bob@x.test");
    shares->operation = 3;
    ASSERT_EQ(request(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES), 0u);
    EXPECT_EQ(shares->count, 1u);
    EXPECT_STREQ(shares->uris[1], "scip:ann@x.test");
    EXPECT_EQ(shares->watched, 1u);
    EXPECT_STREQ(shares->eventUri, "");

    // The roster emptied before the leave: the renderer's reset at a leave is not made to race
    // with a removal still arriving on the signalling thread.
    ASSERT_TRUE(conf.CommandOk("change -scip:ann@x.test"));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        // the participant's removal (OUT 1202 with 0) comes after its sources' have been handled
        auto changed = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED);
        return owners(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE).size() == 2 && !changed.empty() &&
               changed.back().bytes.size() == 4 && changed.back().bytes[0] == 0;
    }));
    EXPECT_TRUE(KemAppParticipantLeave(AppLogicMediaGetParticipant(&logic_)));
    EXPECT_TRUE(conf.WaitForLineWith("terminated 1 ", ""));
    conf.Command("quit");
    conf.Stop();
}

// A share in a call: the logic's participant calls kem-participant-peer --app (on the suite's
// X server), which asks for every share it is offered and decodes it. A window share and a
// screen share reach it, UNSHARE and xdotool killing the shared window end them (the peer's
// share source goes away); the external source's frames (SEND_FRAME) reach it, bad ones are
// refused; a share of the peer's own appears as OUT 1600, is watched through
// SET_WINDOW_SHARES and goes with OUT 1601. With KEM_LONG_TESTS=1 the peer's decoded pictures
// are compared with xwd's image of the source (PSNR at least 30 dB).
class AppLogicShareCall : public AppLogicShareX
{
protected:
    void SetUp() override
    {
        AppLogicShareX::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access(KEM_PARTICIPANT_PEER, X_OK) != 0 || access("/usr/bin/ffmpeg", X_OK) != 0 ||
            access("/usr/bin/xwd", X_OK) != 0)
            GTEST_SKIP() << "the participant peer, ffmpeg or xwd is missing";
        ASSERT_TRUE(peer_.p.Start(KEM_PARTICIPANT_PEER,
                                  {"--app", "--user", "peer", "--srtp", "0", "--display", suiteServer_->Display()}));
        peerStarted_ = true;
    }
    void TearDown() override
    {
        if (peerStarted_)
        {
            peer_.Run("unshare");
            app_media_test::StopPeer(peer_);
        }
        AppLogicShareX::TearDown();
    }
    uint32_t PeerCount(const std::string& command) { return (uint32_t)atoi(peer_.Run(command).c_str()); }
    // Until the peer decoded `more` share frames beyond those it had (within limit).
    bool PeerDecodes(uint32_t more, std::chrono::milliseconds limit = kKemTestWaitLimit)
    {
        const uint32_t from = PeerCount("received application");
        return KemTestWaitUntil([&] { return PeerCount("received application") >= from + more; }, limit,
                                std::chrono::milliseconds(100));
    }
    bool PeerShares(uint32_t count)
    {
        return KemTestWaitUntil([&] { return PeerCount("shares") == count; }, kKemTestWaitLimit,
                                std::chrono::milliseconds(100));
    }
    static bool LongForm()
    {
        const char* v = getenv("KEM_LONG_TESTS");
        return v && atoi(v) != 0;
    }
    // The peer's last decoded share picture against xwd's image of the source (window id, or 0:
    // the root window), scaled by libswscale to the decoded size when they differ.
    double PeerPsnr(uint32_t window, const std::string& name)
    {
        const std::string dir = folder_, dump = dir + "/" + name + ".i420", image = dir + "/" + name + ".xwd";
        const std::string size = peer_.Run("dump " + dump);
        int w = 0, h = 0;
        if (sscanf(size.c_str(), "%dx%d", &w, &h) != 2)
            return 0;
        if (suiteServer_->Run(std::string("xwd -silent ") + (window ? "-id " + std::to_string(window) : "-root") +
                         " -out " + image) != 0)
            return 0;
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
        const std::string out = Shell("ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s " + s + " -i " + dump + " -i " +
                                      image + " -lavfi \"[1:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                      ",format=yuv420p[ref];[0:v][ref]psnr\" -f null -");
        const size_t at = out.find("average:");
        printf("%s: decoded %s, %s\n", name.c_str(), s.c_str(),
               at == std::string::npos ? out.c_str() : out.substr(at, 16).c_str());
        return at == std::string::npos ? 0 : atof(out.c_str() + at + 8);
    }

    KemPeerCommandRunner peer_;
    bool peerStarted_ = false;
};

TEST_F(AppLogicShareCall, SharesReachThePeerAndEnd)
{
    KemAppRendererOnCallEstablished(&f_->renderer, true);
    KemAppRendererStartMedia(&f_->renderer);
    ASSERT_NO_FATAL_FAILURE(app_media_test::JoinPeer(&logic_, peer_));

    // A window share reaches the peer, which decodes it.
    const uint32_t window = StartClient("CallShare");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Share(1, window, nullptr));
    ASSERT_TRUE(PeerShares(1)) << "the peer sees the share";
    ASSERT_TRUE(PeerDecodes(1)) << "the peer decodes the window share";
    if (LongForm())
    {
        ASSERT_TRUE(PeerDecodes(6));
        EXPECT_GE(PeerPsnr(window, "window"), 30.0);
    }

    // A screen share replaces it; UNSHARE ends it at the peer too.
    auto lists = Lists();
    ASSERT_GE(lists->screenCount, 1u);
    ASSERT_TRUE(Share(2, 1, lists->screenNames[0]));
    ASSERT_TRUE(Eventually([&] { return ScreenState() == 2 && WindowState() == 0; }));
    // The screen comes 2 pictures a second, and its encoder sheds pictures while their smoothed
    // queueing age is above 40 ms: on a loaded machine the first (intra) picture of the whole
    // screen took 2 s under the sanitizers, and the pictures queued meanwhile kept the next 20
    // (10 s) from being coded. The wait allows for that more than once.
    ASSERT_TRUE(PeerDecodes(2, 3 * kKemTestWaitLimit)) << "the peer decodes the screen share";
    EXPECT_EQ(PeerCount("shares"), 1u);
    if (LongForm())
    {
        ASSERT_TRUE(PeerDecodes(6));
        EXPECT_GE(PeerPsnr(0, "screen"), 30.0);
    }
    ASSERT_TRUE(Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    EXPECT_TRUE(Eventually([&] { return ScreenState() == 0 && !logic_.share.localShareActive.load(); }));
    EXPECT_TRUE(PeerShares(0)) << "UNSHARE ends the share at the peer";

    // The external source: ffmpeg's frames as BGRA and I420 reach the peer; short, odd and
    // oversized ones are refused and the call goes on.
    ASSERT_TRUE(Share(1, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return logic_.share.externalBuilt.load(); }));
    ASSERT_TRUE(PeerShares(1));
    {
        kem_test::KemLogCapture log("all");
        const std::string dir = folder_;
        auto frames = [&](const char* pixFmt, const char* fourCc) {
            const std::string path = dir + "/external." + pixFmt;
            Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 10 -pix_fmt " +
                  std::string(pixFmt) + " -f rawvideo " + path);
            const std::vector<uint8_t> raw = ReadFile(path);
            const size_t bytes = ZivraClientPictureBytes(ZivraClientFourCc(fourCc), 320, 240);
            std::vector<std::vector<uint8_t>> out;
            for (size_t at = 0; bytes && at + bytes <= raw.size(); at += bytes)
            {
                std::vector<uint8_t> record = Frame(fourCc, 320, 240, 0);
                memcpy(record.data() + sizeof(ZivraClientInEventSendFrame), raw.data() + at, bytes);
                out.push_back(std::move(record));
            }
            return out;
        };
        // Each posted once there is room in the event queue.
        auto send = [&](const std::vector<uint8_t>& record) {
            return Eventually(
                [&] { return Post(ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, record.data(), (uint32_t)record.size()); });
        };
        for (const char* format : {"BGRA", "I420"})
        {
            SCOPED_TRACE(format);
            const auto pictures = frames(format[0] == 'B' ? "bgra" : "yuv420p", format);
            ASSERT_EQ(pictures.size(), 10u);
            const uint32_t from = PeerCount("received application");
            ASSERT_TRUE(KemTestWaitUntil(
                [&] {
                    for (const auto& p : pictures)
                        if (!send(p))
                            return false;
                    return PeerCount("received application") > from;
                },
                kKemTestWaitLimit, std::chrono::milliseconds(100)))
                << "the peer decodes the external frames";
        }
        for (const auto& bad : {Frame("I420", 320, 240, -1), Frame("I420", 321, 240, 0), Frame("BGRA", 4098, 2, 0)})
            ASSERT_TRUE(send(bad));
        // The frames may still fill the event queue: UNSHARE too is posted once there is room.
        ASSERT_TRUE(Eventually([&] { return Post(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0); }));
        EXPECT_TRUE(Eventually([&] { return !logic_.share.externalBuilt.load(); }));
        EXPECT_EQ(log.Count("External share frame refused"), 3u);
        EXPECT_EQ(peer_.Run("connected"), "1") << "the call goes on";
    }
    EXPECT_TRUE(PeerShares(0));

    // The peer's own share: OUT 1600 with its URI, watched through SET_WINDOW_SHARES, OUT 1601
    // when it ends.
    const uint32_t peerWindow = StartClient("PeerShare");
    ASSERT_NE(peerWindow, 0u);
    ASSERT_EQ(peer_.Run("share " + std::to_string(peerWindow)), "1");
    auto owners = [&](uint32_t event) {
        std::vector<std::string> all;
        for (const OutEvent& e : out_.Of(event))
            all.push_back(std::string(reinterpret_cast<const char*>(e.bytes.data()),
                                      strnlen(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size())));
        return all;
    };
    ASSERT_TRUE(KemTestWaitUntil([&] { return owners(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE).size() == 1; }));
    const std::string owner = owners(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE)[0];
    EXPECT_EQ(owner.rfind("scip:peer@", 0), 0u) << owner;
    auto shares = std::make_unique<ZivraClientRequestWindowShares>();
    memset(shares.get(), 0, sizeof(*shares));
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES, shares.get(), sizeof(*shares), &logic_), 0u);
    ASSERT_EQ(shares->count, 1u);
    EXPECT_EQ(owner, shares->uris[1]);
    shares->operation = 1;
    shares->toSelect = 1;
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES, shares.get(), sizeof(*shares), &logic_), 0u);
    EXPECT_EQ(shares->watched, 1u);
    {
        std::vector<KemRemoteSource*> sources;
        KemAppRendererGetShareSources(&f_->renderer, &sources);
        ASSERT_EQ(sources.size(), 1u);
        KemAppVideoSourceData* data = KemAppRendererGetVideoSourceData(sources[0]);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->viewType, (uint32_t)KemAppViewDynamic) << "the chosen share is watched";
        KemAppSourceListDestruct(&sources);
    }
    ASSERT_EQ(peer_.Run("unshare"), "1");
    ASSERT_TRUE(KemTestWaitUntil([&] { return owners(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE).size() == 1; }));
    EXPECT_EQ(owners(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE)[0], owner);

    // The shared window killed: the capturer ends the share (OUT 2850), the peer loses it.
    ASSERT_TRUE(Share(1, window, nullptr));
    ASSERT_TRUE(PeerShares(1));
    ASSERT_TRUE(PeerDecodes(1));
    const size_t status = out_.Of(ZIVRA_CLIENT_OUT_EVENT_RENDERER_STATUS).size();
    suiteServer_->Run("xdotool windowkill " + std::to_string(window));
    EXPECT_TRUE(Eventually([&] { return WindowState() == 0 && !logic_.share.localShareActive.load(); }));
    EXPECT_GT(out_.Of(ZIVRA_CLIENT_OUT_EVENT_RENDERER_STATUS).size(), status);
    EXPECT_TRUE(PeerShares(0)) << "the killed window's share ended at the peer";
    suiteServer_->Run("xdotool windowkill " + std::to_string(peerWindow));

    // The leave completes (the call's end told) before the fixture takes the framework down.
    EXPECT_TRUE(KemAppParticipantLeave(AppLogicMediaGetParticipant(&logic_)));
    EXPECT_TRUE(KemTestWaitUntil([&] {
        return KemLocalParticipantGetState(AppLogicMediaGetLocalParticipant(&logic_)) == KemLocalParticipantIdle;
    }));
}

// The export fed by the renderer's read-back. With the export switched on before the framework
// object is built, its renderer's main window is read back (only in a conference: nothing is
// read while the call is idle) and after the 20 blank frames the slots hold frames of the
// window's size. The read-back of a window with a picture (an xlogo client) through the same
// callback lands in a slot that ffmpeg reads as yuyv422 with PSNR at least 40 dB against
// libswscale's conversion of xwd's image of the window.
TEST_F(AppLogicShareX, ExportIsFedByTheRenderersReadBack)
{
    if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg or xwd is not installed";
    ExportObjectTurn turn;
    char name[64];
    AppLogicShareExportName(name, sizeof(name));
    shm_unlink(name);
    struct Off
    {
        AppLogic* logic;
        std::string name;
        ~Off()
        {
            AppLogicControlVideoSharedMemory(logic, false);
            shm_unlink(name.c_str());
        }
    } off{&logic_, name};
    logic_.callState = APP_STATE_IDLE;
    DestroyKemAppObj(&logic_);
    ASSERT_TRUE(AppLogicControlVideoSharedMemory(&logic_, true));
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    f_ = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f_, nullptr);
    ASSERT_TRUE(KemAppRendererReadBackRunning(&f_->readBack)) << "the export asks for the renderer's pictures";
    const uint32_t main = f_->renderer.mainWindow.hwnd;
    ASSERT_NE(main, 0u);

    int fd = shm_open(name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, APP_LOGIC_EXPORT_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    struct Unmap
    {
        void* m;
        ~Unmap() { munmap(m, APP_LOGIC_EXPORT_SIZE); }
    } unmap{mapped};
    const uint8_t* map = static_cast<const uint8_t*>(mapped);
    auto slot = [&](uint32_t i) { return map + 4 + (size_t)i * APP_LOGIC_EXPORT_SLOT_SIZE; };
    // The length of the slot's complete frame, 0 while it is written.
    auto complete = [&](uint32_t i) {
        uint32_t length;
        memcpy(&length, slot(i), 4);
        return length && memcmp(slot(i) + 4 + length, APP_LOGIC_EXPORT_MARKER, 9) == 0 ? length : 0u;
    };
    auto sizeOf = [&](uint32_t window, int* w, int* h) {
        std::string out;
        suiteServer_->Read("xwininfo -id " + std::to_string(window), &out);
        const size_t wAt = out.find("Width:"), hAt = out.find("Height:");
        *w = wAt == std::string::npos ? 0 : atoi(out.c_str() + wAt + 6);
        *h = hAt == std::string::npos ? 0 : atoi(out.c_str() + hAt + 7);
        return *w > 0 && *h > 0;
    };

    // Idle: no picture is wanted (none is read back); in a conference one is.
    ASSERT_NE(f_->readBack.wanted, nullptr);
    EXPECT_FALSE(f_->readBack.wanted(f_->readBack.userData));
    logic_.callState = APP_STATE_JOINED;
    EXPECT_TRUE(f_->readBack.wanted(f_->readBack.userData));
    // In a conference: 20 blank frames, then the main window's pictures.
    int mw = 0, mh = 0;
    ASSERT_TRUE(sizeOf(main, &mw, &mh));
    AppLogicShareResetBlankFrames(&logic_);
    EXPECT_TRUE(Eventually([&] {
        return sizeOf(main, &mw, &mh) &&
               (complete(0) == (uint32_t)(mw * mh * 2) || complete(1) == (uint32_t)(mw * mh * 2));
    })) << "a frame of the main window's " << mw << "x" << mh;
    EXPECT_GE(f_->readBack.pictures.load(), (uint64_t)APP_LOGIC_EXPORT_BLANK_FRAMES);
    logic_.callState = APP_STATE_IDLE;
    AppLogicShareStopReadBack(f_);

    // A picture read back by the same chain, upright and packed.
    const uint32_t window = StartClient("ExportLogo");
    ASSERT_NE(window, 0u);
    int w = 0, h = 0;
    ASSERT_TRUE(sizeOf(window, &w, &h));
    KemAppRendererReadBack readBack;
    logic_.callState = APP_STATE_JOINED;
    ASSERT_TRUE(KemAppRendererReadBackStart(
        &readBack, window, 30, 2ull * APP_LOGIC_EXPORT_FRAME_MAX,
        [](const uint8_t* pixels, uint32_t width, uint32_t height, void* logic) {
            LogicOnGlReadExtractedFrame(pixels, width, height, static_cast<AppLogic*>(logic));
        },
        nullptr, &logic_));
    // The window is found by its name before it is mapped and drawn (on a loaded machine
    // seconds before): the read-back goes on until a slot holds the logo at the window's size.
    uint32_t length = 0, last = 0;
    auto logo = [&] {
        if (!sizeOf(window, &w, &h))
            return false;
        for (uint32_t i : {0u, 1u})
        {
            const uint32_t n = complete(i);
            if (n != (uint32_t)(w * h * 2))
                continue;
            uint8_t darkest = 255, brightest = 0;
            for (uint32_t k = 0; k < n; k += 2)
            {
                darkest = std::min(darkest, slot(i)[4 + k]);
                brightest = std::max(brightest, slot(i)[4 + k]);
            }
            if (darkest < 40 && brightest > 200) // the logo's black on white
            {
                last = i, length = n;
                return true;
            }
        }
        return false;
    };
    const uint64_t from = readBack.pictures.load();
    EXPECT_TRUE(Eventually([&] { return readBack.pictures.load() >= from + 3 && logo(); }))
        << "the logo read back at " << w << "x" << h;
    KemAppRendererReadBackStop(&readBack);
    logic_.callState = APP_STATE_IDLE;
    ASSERT_TRUE(logo()) << "the logo is in a slot once the read-back stopped";
    ASSERT_EQ(length, (uint32_t)(w * h * 2));
    const std::string dir = folder_;
    {
        std::ofstream out(dir + "/slot.yuyv", std::ios::binary);
        out.write(reinterpret_cast<const char*>(slot(last) + 4), length);
    }
    ASSERT_EQ(suiteServer_->Run("xwd -silent -id " + std::to_string(window) + " -out " + dir + "/logo.xwd"), 0);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string psnr = Shell("ffmpeg -v info -f rawvideo -pix_fmt yuyv422 -s " + size + " -i " + dir +
                                   "/slot.yuyv -i " + dir + "/logo.xwd -lavfi \"[1:v]format=yuyv422[ref];[0:v][ref]psnr\" -f null -");
    const size_t at = psnr.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr;
    printf("read-back export PSNR against libswscale's conversion of xwd's image: %s\n",
           psnr.substr(at, 16).c_str());
    EXPECT_GE(atof(psnr.c_str() + at + 8), 40.0) << psnr;
    suiteServer_->Run("xdotool windowkill " + std::to_string(window));
}
