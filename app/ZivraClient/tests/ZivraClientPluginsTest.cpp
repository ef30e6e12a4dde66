// The plug-in host: a plug-in written in C against the plug-in header is loaded from the list
// an INI file (written by Python's configparser) names, gets the OUT events, calls the library
// back, and is stopped, destroyed and unloaded; unsafe names and files are skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Os/testing/KemLogCapture.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;
using zivra_client_test::Word;

// Forwards every OUT event to the plug-in hooks, as the GUI's bridge does.
struct Forwarder
{
    OutRecorder out;
    static void Callback(uint32_t event, void* param, uint32_t size, void* data)
    {
        Forwarder* self = static_cast<Forwarder*>(data);
        self->out.Add(event, param, size);
        ZivraClientPlugInHooksPostEvent(event, param, size, nullptr);
    }
};

bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(path) != std::string::npos;
}

void Copy(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

struct PluginApi
{
    void* handle = nullptr;
    int (*count)() = nullptr;
    uint32_t (*event)(int, const void**, uint32_t*, uint8_t*) = nullptr;
    int (*stopped)() = nullptr;
    int (*eventResult)() = nullptr;
    uint32_t (*requestResult)() = nullptr;

    // A second reference to a module the host loaded.
    explicit PluginApi(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return;
        count = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraTestPluginEventCount"));
        event = reinterpret_cast<uint32_t (*)(int, const void**, uint32_t*, uint8_t*)>(
            dlsym(handle, "ZivraTestPluginEvent"));
        stopped = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraTestPluginStopped"));
        eventResult = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraTestPluginEventResult"));
        requestResult = reinterpret_cast<uint32_t (*)()>(dlsym(handle, "ZivraTestPluginRequestResult"));
    }
    ~PluginApi()
    {
        if (handle)
            dlclose(handle);
    }
    struct Seen
    {
        uint32_t number;
        const void* data;
        uint32_t size;
        uint8_t first;
    };
    std::vector<Seen> Events()
    {
        std::vector<Seen> seen;
        for (int i = 0; i < count(); ++i)
        {
            Seen s;
            s.number = event(i, &s.data, &s.size, &s.first);
            seen.push_back(s);
        }
        return seen;
    }
};

struct Approvals
{
    std::vector<std::string> paths;
    std::string question;
    bool answer = false;
    static bool Ask(void* data, const char* question, const char* path)
    {
        Approvals* self = static_cast<Approvals*>(data);
        self->question = question;
        self->paths.push_back(path);
        return self->answer;
    }
};

class ZivraClientPlugins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = zivra_client_test::TestHome() + "/plugins-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        mkdir(folder_.c_str(), 0755);
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "alpha.so", 0755);
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "beta.so", 0755);
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "writable.so", 0775);
        Copy(ZIVRA_TEST_PLUGIN_NO_EXPORT, folder_ + "noexport.so", 0755);
        EventDistributorSetPluginFolder(folder_);
    }
    void TearDown() override
    {
        ZivraClientPlugInHooksStop();
        ZivraClientStop();
        ZivraClientUninitialize();
        ZivraClientPlugInHooksDestroy();
        ZivraClientPlugInHooksSetApprover(nullptr, nullptr);
        EventDistributorSetPluginFolder("");
    }
    // The INI file as the installer's tooling writes it.
    void WriteIni(const std::string& list)
    {
        std::string command = "python3 -c 'import configparser,sys; c=configparser.ConfigParser(); "
                              "c.optionxform=str; c[\"Plugins\"]={\"PluginList\": sys.argv[2]}; "
                              "c.write(open(sys.argv[1] + \"ZivraClient.ini\", \"w\"))' '" +
                              folder_ + "' '" + list + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void StartClient()
    {
        ASSERT_TRUE(ZivraClientPlugInHooksCreate(1));
        ZivraClientLogSettings log = TestLogSettings();
        ASSERT_TRUE(ZivraClientStart(&Forwarder::Callback, &forwarder_, &log, 0, nullptr, nullptr, nullptr, false));
    }
    std::string folder_;
    Forwarder forwarder_;
};

TEST_F(ZivraClientPlugins, LoadedPluginsGetOutEventsCallBackAndAreUnloaded)
{
    WriteIni("alpha.so;beta.so;../alpha.so;sub/alpha.so;.hidden.so;writable.so;noexport.so;missing.so");
    Approvals approvals;
    ZivraClientPlugInHooksSetApprover(&Approvals::Ask, &approvals);
    ClientPluginsLogCategory(); // named by the capture below
    kem_test::KemLogCapture log("all@ClientPlugins");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "Load the unauthorised plug-in?");
    EXPECT_EQ(EventDistributorGetPluginCount(), 2u);
    EXPECT_EQ(approvals.paths, std::vector<std::string>{folder_ + "writable.so"});
    EXPECT_EQ(approvals.question, "Load the unauthorised plug-in?");
    EXPECT_EQ(log.Count("not a plain file name"), 3u);
    EXPECT_EQ(log.Count("writable.so skipped: not safely installed and not approved"), 1u);
    EXPECT_EQ(log.Count("noexport.so skipped: no PtcServerCreateIrpClassInstance"), 1u);
    EXPECT_EQ(log.Count("missing.so skipped"), 1u);
    EXPECT_FALSE(Mapped(folder_ + "noexport.so"));

    PluginApi alpha(folder_ + "alpha.so"), beta(folder_ + "beta.so");
    ASSERT_NE(alpha.handle, nullptr);
    ASSERT_NE(beta.handle, nullptr);
    int before = alpha.count();

    const uint32_t posted[] = {100, 1100, 2700, 2701, 2702, 200300, 200301, 200302, 4030};
    uint8_t record[8] = {42, 0, 0, 0, 7, 0, 0, 0};
    for (uint32_t event : posted)
        ZivraClientPlugInHooksPostEvent(event, record, sizeof(record), nullptr);
    ZivraClientPlugInHooksPostEvent(1201, nullptr, 12, nullptr);

    auto seen = alpha.Events();
    auto seenBeta = beta.Events();
    ASSERT_EQ(seen.size(), seenBeta.size());
    std::vector<uint32_t> numbers;
    for (size_t i = before; i < seen.size(); ++i)
    {
        numbers.push_back(seen[i].number);
        EXPECT_EQ(seen[i].data, seenBeta[i].data) << "one shared copy for every plug-in";
        EXPECT_EQ(seen[i].size, seenBeta[i].size);
        if (seen[i].number == 1201)
        {
            EXPECT_EQ(seen[i].data, nullptr);
            EXPECT_EQ(seen[i].size, 12u);
            continue;
        }
        EXPECT_NE(seen[i].data, static_cast<const void*>(record)) << "a copy, not the poster's buffer";
        EXPECT_EQ(seen[i].size, sizeof(record));
        EXPECT_EQ(seen[i].first, 42);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{100, 1100, 2701, 2702, 200301, 200302, 4030, 1201}));

    // The plug-in calls the library back from inside its PostEvent.
    forwarder_.out.Clear();
    ZivraClientPlugInHooksPostEvent(999999, nullptr, 0, nullptr);
    EXPECT_EQ(alpha.eventResult(), 1);
    EXPECT_NE(alpha.requestResult(), 1u) << "the request reached the started library";
    EXPECT_TRUE(forwarder_.out.Wait(1100, 2)) << "IN 200 of each plug-in ended";
    EXPECT_EQ(Word(forwarder_.out.Of(1100)[0], 0), 200u);
    EXPECT_EQ(log.Count("test plugin called the host"), 2u);

    ZivraClientPlugInHooksStop();
    EXPECT_EQ(alpha.stopped(), 1);
    EXPECT_EQ(beta.stopped(), 1);
    int after = alpha.count();
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
    EXPECT_EQ(alpha.count(), after) << "nothing after stop";
    EXPECT_TRUE(ZivraClientStop());
    ZivraClientUninitialize();
    EXPECT_TRUE(ZivraClientPlugInHooksDestroy());
    EXPECT_TRUE(ZivraClientPlugInHooksDestroy()) << "twice is harmless";
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
}

TEST_F(ZivraClientPlugins, StopUnloadsEveryModule)
{
    WriteIni("alpha.so");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "");
    ASSERT_EQ(EventDistributorGetPluginCount(), 1u);
    EXPECT_TRUE(Mapped(folder_ + "alpha.so"));
    ZivraClientPlugInHooksStop();
    EXPECT_FALSE(Mapped(folder_ + "alpha.so"));
}

TEST_F(ZivraClientPlugins, ApprovedUnsafePluginIsLoaded)
{
    WriteIni("writable.so");
    Approvals approvals;
    approvals.answer = true;
    ZivraClientPlugInHooksSetApprover(&Approvals::Ask, &approvals);
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "question");
    EXPECT_EQ(approvals.paths.size(), 1u);
    EXPECT_EQ(EventDistributorGetPluginCount(), 1u);
}

TEST(ZivraClientPluginList, ReadAndSplit)
{
    std::string folder = zivra_client_test::TestHome() + "/ini/";
    mkdir(folder.c_str(), 0755);
    struct Case
    {
        const char* ini; // null: no file
        std::vector<std::string> names;
    } cases[] = {
        {"[Plugins]\nPluginList=one.so;two.so\n", {"one.so", "two.so"}},
        {"[Plugins]\nPluginList=\n", {}},
        {"[Plugins]\nPluginList= a.so ; ;b.so;\n", {"a.so", "b.so"}},
        {"[Other]\nPluginList=x.so\n", {}},
        {"not an ini [ file\n", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        std::string path = folder + "ZivraClient.ini";
        unlink(path.c_str());
        if (c.ini)
            std::ofstream(path) << c.ini;
        std::string list;
        getPluginList(list, folder);
        EXPECT_EQ(EventDistributorSplitList(list), c.names);
    }
    EXPECT_TRUE(EventDistributorIsBareName("plugin.so"));
    for (const char* bad : {"", "../x.so", "/abs.so", "sub/x.so", ".hidden"})
        EXPECT_FALSE(EventDistributorIsBareName(bad)) << bad;
}

} // namespace
