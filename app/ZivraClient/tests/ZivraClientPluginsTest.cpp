// The plug-in host: a plug-in written in C against the plug-in header is loaded from the list
// an INI file (written by Python's configparser) names, gets the OUT events, calls the library
// back, and is stopped, destroyed and unloaded; unsafe names and files are skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Os/testing/KemLogCapture.h"
#include "ZivraClientPlugin.h"
#include "ZivraClientRequests.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;
using zivra_client_test::Word;

// Forwards every OUT event to the plug-in hooks, as the GUI's bridge does.
struct Forwarder
{
    OutRecorder out;
    // The data pointer is the Forwarder that StartClient() registers with ZivraClientStart(). The
    // event is recorded before it is posted to the plug-ins, so whatever a plug-in sets off from
    // its PostEvent is recorded after the event that caused it.
    static void Callback(uint32_t event, void* param, uint32_t size, void* data)
    {
        Forwarder* self = static_cast<Forwarder*>(data);
        self->out.Add(event, param, size);
        ZivraClientPlugInHooksPostEvent(event, param, size, nullptr);
    }
};

// Takes a fresh reading of this process's mappings and looks for the path as plain text. Callers
// pass the full path with the test's own folder in it, because a bare "alpha.so" would also match
// a module of the same name from another folder.
bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(path) != std::string::npos;
}

// A copy gets its own path and inode, so the dynamic loader treats alpha.so and beta.so as two
// modules with separate static data although their bytes are equal. A failed ASSERT ends this
// helper, not the test that called it.
void Copy(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is set and before a loader opens it.
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    // The mode is set explicitly because the umask applies to a newly created file and could take
    // away the group write bit that 0775 asks for.
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// Reads the test plug-in's own records through the functions it exports. The object also holds a
// reference to the module, which keeps it mapped after the host has dropped its own, so stopped()
// and count() can still be called after ZivraClientPlugInHooksStop().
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
        // RTLD_NOLOAD gives a handle only for a module that is already in the process, so a null
        // handle means the host did not load it. The function pointers then stay null, and a test
        // has to check handle before it calls one.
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
    // The reference is given back when the test body ends, which is before TearDown() runs. From
    // then on it no longer keeps the module mapped.
    ~PluginApi()
    {
        if (handle)
            dlclose(handle);
    }
    // The tests compare data as an address and do not read through it, since the buffer need not
    // outlive the plug-in's PostEvent. What the buffer held is checked through first, which the
    // plug-in reports itself.
    struct Seen
    {
        uint32_t number;
        const void* data;
        uint32_t size;
        uint8_t first;
    };
    // Index 0 is the oldest event, and count() is asked again on every pass, so an event that
    // arrives during the loop is still picked up. Needs a non-null handle.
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

// Plays the user who is asked about a plug-in that is not safely installed. The default answer is
// a refusal. The paths of successive questions are collected, while question keeps the latest
// text.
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

// Gives every test a folder named after it, with four modules: two good ones, one that differs
// from them only by its mode, and one without the create function. A test writes its list with
// WriteIni(), starts the client with StartClient() and then loads; TearDown() takes everything
// down again, even after a test that failed half way.
class ZivraClientPlugins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The trailing slash matters, because file names are appended to folder_ without a
        // separator, as in folder_ + "alpha.so".
        folder_ = zivra_client_test::TestHome() + "/plugins-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        mkdir(folder_.c_str(), 0755);
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "alpha.so", 0755);
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "beta.so", 0755);
        // Same bytes as alpha.so, with group write permission added. When the host turns it away,
        // the mode is therefore the only possible reason.
        Copy(ZIVRA_TEST_PLUGIN, folder_ + "writable.so", 0775);
        Copy(ZIVRA_TEST_PLUGIN_NO_EXPORT, folder_ + "noexport.so", 0755);
        // The folder is a process-wide setting, so TearDown() sets it back to an empty string for
        // the next test.
        EventDistributorSetPluginFolder(folder_);
    }
    // Same order as the full shutdown in the first test: plug-ins stopped, client stopped and
    // uninitialised, hooks destroyed. A test may have made some of these calls already, so they
    // have to bear being repeated. The approver is cleared because it points at an Approvals
    // object local to the test body, which no longer exists here.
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
        // Setting optionxform to str keeps the capitals of "PluginList", which configparser would
        // otherwise write in lower case. The file then has the spaces around "=" that configparser
        // puts there. Both arguments stand in single quotes so that the shell does not take the
        // semicolons of the list as command separators; neither may contain a single quote.
        std::string command = "python3 -c 'import configparser,sys; c=configparser.ConfigParser(); "
                              "c.optionxform=str; c[\"Plugins\"]={\"PluginList\": sys.argv[2]}; "
                              "c.write(open(sys.argv[1] + \"ZivraClient.ini\", \"w\"))' '" +
                              folder_ + "' '" + list + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void StartClient()
    {
        // The hooks exist before the client starts because Forwarder::Callback posts to them from
        // the very first OUT event. Loading is left to the test, which first sets its approver and
        // its log capture.
        ASSERT_TRUE(ZivraClientPlugInHooksCreate(1));
        ZivraClientLogSettings log = TestLogSettings();
        ASSERT_TRUE(ZivraClientStart(&Forwarder::Callback, &forwarder_, &log, 0, nullptr, nullptr, nullptr, false));
    }
    std::string folder_;
    // Registered with the client by address, so it has to outlive the client. As a fixture member
    // it is still there when TearDown() stops it.
    Forwarder forwarder_;
};

// Runs the whole life of the host once: a list of eight names of which two load, the delivery of
// events, calls from the plug-ins back into the library, the stop and the repeated destroy.
TEST_F(ZivraClientPlugins, LoadedPluginsGetOutEventsCallBackAndAreUnloaded)
{
    // Expected outcome by name: alpha.so and beta.so load; ../alpha.so, sub/alpha.so and
    // .hidden.so are turned away for their names; writable.so needs an approval that is refused;
    // noexport.so lacks the create function; missing.so does not exist.
    WriteIni("alpha.so;beta.so;../alpha.so;sub/alpha.so;.hidden.so;writable.so;noexport.so;missing.so");
    Approvals approvals;
    ZivraClientPlugInHooksSetApprover(&Approvals::Ask, &approvals);
    ClientPluginsLogCategory(); // named by the capture below
    kem_test::KemLogCapture log("all@ClientPlugins");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "Load the unauthorised plug-in?");
    EXPECT_EQ(EventDistributorGetPluginCount(), 2u);
    // One question in total: the names that are not plain, the module without the export and the
    // missing file are turned away without asking anybody.
    EXPECT_EQ(approvals.paths, std::vector<std::string>{folder_ + "writable.so"});
    EXPECT_EQ(approvals.question, "Load the unauthorised plug-in?");
    EXPECT_EQ(log.Count("not a plain file name"), 3u);
    EXPECT_EQ(log.Count("writable.so skipped: not safely installed and not approved"), 1u);
    EXPECT_EQ(log.Count("noexport.so skipped: no PtcServerCreateIrpClassInstance"), 1u);
    EXPECT_EQ(log.Count("missing.so skipped"), 1u);
    // A module turned away for its missing function may not stay in the process.
    EXPECT_FALSE(Mapped(folder_ + "noexport.so"));

    // These references keep both modules mapped past the stop further down, where their counters
    // are still read.
    PluginApi alpha(folder_ + "alpha.so"), beta(folder_ + "beta.so");
    ASSERT_NE(alpha.handle, nullptr);
    ASSERT_NE(beta.handle, nullptr);
    // Starting the client raises OUT events of its own, which may have reached the plug-ins
    // already. Only what comes after this count is compared.
    int before = alpha.count();

    // 2700 and 200300 are in this list to show that they are held back; the other seven must
    // arrive in the order posted.
    const uint32_t posted[] = {100, 1100, 2700, 2701, 2702, 200300, 200301, 200302, 4030};
    uint8_t record[8] = {42, 0, 0, 0, 7, 0, 0, 0};
    for (uint32_t event : posted)
        ZivraClientPlugInHooksPostEvent(event, record, sizeof(record), nullptr);
    // A null pointer together with a size of 12: both must reach the plug-in as they are, with no
    // copy made from the null pointer.
    ZivraClientPlugInHooksPostEvent(1201, nullptr, 12, nullptr);

    // Read without waiting, so the test also requires that PostEvent has delivered the event by
    // the time it returns.
    auto seen = alpha.Events();
    auto seenBeta = beta.Events();
    // The loop compares the two lists index by index, which makes sense only if both plug-ins have
    // received the same number of events since they were loaded.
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
            // With null data there is no first byte to compare and no copy to tell from the
            // poster's buffer.
            continue;
        }
        EXPECT_NE(seen[i].data, static_cast<const void*>(record)) << "a copy, not the poster's buffer";
        EXPECT_EQ(seen[i].size, sizeof(record));
        EXPECT_EQ(seen[i].first, 42);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{100, 1100, 2701, 2702, 200301, 200302, 4030, 1201}));

    // The plug-in calls the library back from inside its PostEvent.
    forwarder_.out.Clear();
    // On this number the test plug-in calls the host's functions and keeps their results, which
    // the next lines read.
    ZivraClientPlugInHooksPostEvent(999999, nullptr, 0, nullptr);
    EXPECT_EQ(alpha.eventResult(), 1);
    EXPECT_NE(alpha.requestResult(), 1u) << "the request reached the started library";
    // Two endings are awaited, one for each plug-in. The recorder was cleared above, so an OUT
    // 1100 from the client's start cannot be counted; those the test posted itself went straight
    // to the hooks and never passed the recorder.
    EXPECT_TRUE(forwarder_.out.Wait(1100, 2)) << "IN 200 of each plug-in ended";
    // The first word of an OUT 1100 record names the IN event that ended, here 200.
    EXPECT_EQ(Word(forwarder_.out.Of(1100)[0], 0), 200u);
    EXPECT_EQ(log.Count("test plugin called the host"), 2u);

    ZivraClientPlugInHooksStop();
    EXPECT_EQ(alpha.stopped(), 1);
    EXPECT_EQ(beta.stopped(), 1);
    // Taken after the stop, so the following post is the only thing that could raise the count.
    int after = alpha.count();
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
    EXPECT_EQ(alpha.count(), after) << "nothing after stop";
    EXPECT_TRUE(ZivraClientStop());
    ZivraClientUninitialize();
    EXPECT_TRUE(ZivraClientPlugInHooksDestroy());
    EXPECT_TRUE(ZivraClientPlugInHooksDestroy()) << "twice is harmless";
    // Posting after the destroy has no result to check; the test just has to survive the call.
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
}

// No PluginApi is made here: its extra reference would keep the module mapped after the stop and
// the last check would fail.
TEST_F(ZivraClientPlugins, StopUnloadsEveryModule)
{
    WriteIni("alpha.so");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "");
    ASSERT_EQ(EventDistributorGetPluginCount(), 1u);
    // Shows that Mapped() finds the module while it is loaded; without this, the negative check
    // after the stop could pass for a wrong path.
    EXPECT_TRUE(Mapped(folder_ + "alpha.so"));
    ZivraClientPlugInHooksStop();
    EXPECT_FALSE(Mapped(folder_ + "alpha.so"));
}

// The counterpart of the first test: the same group-writable file, but the approver says yes. It
// is asked once and the module counts as loaded.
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

// A plug-in written in C11 from the interface's tables alone is loaded by the real loader: it
// gets every OUT event but 2700 and 200300 (null and 0 for none), nothing after the stop; its
// configuration request sees the camera fields at the tables' offsets, its IN 1400 of 524 bytes
// is taken, and the host takes a log line from the plug-in's own thread.
// A plug-in built for another form of the tables is refused before its create function runs
// (its module is unloaded again); one that says this client's version, or nothing (built before
// the value existed), is loaded.
TEST_F(ZivraClientPlugins, PluginOfAnotherInterfaceVersionIsRefused)
{
    Copy(ZIVRA_TEST_PLUGIN_VERSION0, folder_ + "older.so", 0755);
    Copy(ZIVRA_TEST_PLUGIN_VERSION2, folder_ + "newer.so", 0755);
    Copy(ZIVRA_ABI_PLUGIN, folder_ + "abi.so", 0755);
    // The two refused modules come first, so the count of 2 also shows that a refusal does not end
    // the walk through the list.
    WriteIni("older.so;newer.so;alpha.so;abi.so");
    ClientPluginsLogCategory();
    kem_test::KemLogCapture log("all@ClientPlugins");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "");
    EXPECT_EQ(EventDistributorGetPluginCount(), 2u);
    for (const char* name : {"older.so", "newer.so"})
    {
        const std::string path = folder_ + name;
        // The version each file was built with: 0 for older.so and 2 for newer.so, one below and
        // one above the client's 1. For older.so the expected line therefore ends in "version 0,
        // this client speaks version 1".
        const unsigned version = std::string(name) == "older.so" ? 0 : 2;
        EXPECT_EQ(log.Count("Plugin " + path + " refused: built for plug-in interface version " +
                            std::to_string(version) + ", this client speaks version 1"),
                  1u)
            << name;
        EXPECT_EQ(log.Count(std::string(name) + " loaded"), 0u) << name;
        EXPECT_FALSE(Mapped(path)) << name;
    }
    EXPECT_EQ(log.Count("alpha.so loaded, version 1.0-test"), 1u);
    EXPECT_EQ(log.Count("abi.so loaded, version abi-c11"), 1u);
}

// The plug-in keeps its own record of events, request results and camera fields. The test drives
// it with posted events and then compares that record with what the library tells the test
// directly.
TEST_F(ZivraClientPlugins, PluginWrittenInCFromTheTablesAlone)
{
    Copy(ZIVRA_ABI_PLUGIN, folder_ + "abi.so", 0755);
    WriteIni("abi.so");
    ClientPluginsLogCategory();
    kem_test::KemLogCapture log("all@ClientPlugins");
    StartClient();
    ZivraClientPlugInHooksLoad(folder_.c_str(), "");
    ASSERT_EQ(EventDistributorGetPluginCount(), 1u);
    EXPECT_EQ(log.Count("abi.so loaded, version abi-c11"), 1u);

    // A second reference to the module the host loaded, null if it had not been loaded. It is held
    // until after the stop, because afterStop() is called then, and closed on the last line.
    void* handle = dlopen((folder_ + "abi.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraAbiPluginCount"));
    auto event = reinterpret_cast<uint32_t (*)(int, uint32_t*, int*)>(dlsym(handle, "ZivraAbiPluginEvent"));
    auto afterStop = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraAbiPluginAfterStop"));
    auto requestResult = reinterpret_cast<uint32_t (*)()>(dlsym(handle, "ZivraAbiPluginRequestResult"));
    auto cameras = reinterpret_cast<void (*)(int32_t*, int32_t*, int32_t*, const char**)>(
        dlsym(handle, "ZivraAbiPluginCameras"));
    auto eventResult = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraAbiPluginEventResult"));
    auto threadLogged = reinterpret_cast<int (*)()>(dlsym(handle, "ZivraAbiPluginThreadLogged"));
    // Checked together before the first call, since a symbol that was not found would be called
    // through a null pointer.
    ASSERT_TRUE(count && event && afterStop && requestResult && cameras && eventResult && threadLogged);
    const int before = count();

    uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
    ZivraClientPlugInHooksPostEvent(1201, nullptr, 0, nullptr);
    ZivraClientPlugInHooksPostEvent(2700, record, sizeof(record), nullptr);
    ZivraClientPlugInHooksPostEvent(200300, record, sizeof(record), nullptr);
    // Three bytes of an eight-byte record: the plug-in must be told 3, the size that was posted.
    ZivraClientPlugInHooksPostEvent(4030, record, 3, nullptr);
    // "Fecc Endpoint" set to 1 first, so the plug-in's reading of its offset shows.
    ZivraClientRequestConfiguration configuration;
    std::memset(&configuration, 0, sizeof(configuration));
    // The whole record is read first and written back with one field changed, so the other
    // settings keep their values.
    ASSERT_EQ(ZivraClientSendRequest(100100, &configuration, sizeof(configuration)), 0u);
    configuration.feccEndpoint = 1;
    ASSERT_EQ(ZivraClientSendRequest(100101, &configuration, sizeof(configuration)), 0u);
    // Makes the plug-in send its configuration request, its IN event and its log line. It has to
    // follow the write above, or the plug-in would not see feccEndpoint as 1.
    ZivraClientPlugInHooksPostEvent(999998, nullptr, 0, nullptr);
    struct Seen
    {
        uint32_t number, size;
        int nullData;
        bool operator==(const Seen& o) const { return number == o.number && size == o.size && nullData == o.nullData; }
    };
    std::vector<Seen> seen;
    for (int i = before; i < count(); ++i)
    {
        Seen s{0, 0, 0};
        s.number = event(i, &s.size, &s.nullData);
        seen.push_back(s);
    }
    // 2700 and 200300 are missing, and the trigger 999998 is listed itself, with null data. The
    // extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((seen == std::vector<Seen>{{100, 8, 0}, {1201, 0, 1}, {4030, 3, 0}, {999998, 0, 1}}));

    ASSERT_EQ(requestResult(), 0u);
    // Read anew so that the camera fields reported by the plug-in are compared with the library's
    // current record, not with the one written above.
    std::memset(&configuration, 0, sizeof(configuration));
    ASSERT_EQ(ZivraClientSendRequest(100100, &configuration, sizeof(configuration)), 0u);
    int32_t cameraCount, selected, fecc;
    const char* first;
    cameras(&cameraCount, &selected, &fecc, &first);
    EXPECT_EQ(cameraCount, configuration.cameraCount);
    EXPECT_EQ(selected, configuration.selectedCamera);
    EXPECT_EQ(fecc, 1);
    EXPECT_EQ(configuration.feccEndpoint, 1u);
    EXPECT_STREQ(first, configuration.cameraNames[0]);
    EXPECT_EQ(eventResult(), 1) << "IN 1400 with its 524-byte record";
    EXPECT_EQ(threadLogged(), 1);
    EXPECT_EQ(log.Count("abi plugin: a line from its own thread"), 1u);

    ZivraClientPlugInHooksStop();
    // Posted after the stop, while the module is still mapped through handle, so a wrong delivery
    // would be counted by the plug-in instead of crashing.
    ZivraClientPlugInHooksPostEvent(100, record, sizeof(record), nullptr);
    EXPECT_EQ(afterStop(), 0);
    dlclose(handle);
}

// Covers reading the list and splitting it. A missing file, a missing section and a text that is
// no INI file all give an empty list. In " a.so ; ;b.so;" the spaces are trimmed and both the
// blank entry and the trailing separator are dropped, which leaves a.so and b.so.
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
        // Removes the file of the case before, so that the case with a null ini really runs
        // without one.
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

namespace
{

// A plug-in and a host written with the C++ wrappers are called through the C tables: the four
// virtuals are the four slots, in order, with the object first.
class CppPlugin final : public ZivraClientPluginObject
{
public:
    // Sets a flag and does not delete the object, because the test keeps it on the stack and looks
    // at it afterwards.
    void Destroy() override { destroyed = true; }
    // Stores every argument, so that a swapped or shifted parameter shows up in the test.
    bool PostEvent(uint32_t event, void* data, uint32_t size, void* extra) override
    {
        posted = event;
        postedData = data;
        postedSize = size;
        postedExtra = extra;
        return true;
    }
    void Stop() override { stopped = true; }
    const char* GetVersion() override { return "cpp-1"; }

    bool destroyed = false, stopped = false;
    uint32_t posted = 0, postedSize = 0;
    void* postedData = nullptr;
    void* postedExtra = nullptr;
};

class CppHost final : public ZivraClientPluginHostObject
{
public:
    // The sum shows that both numbers arrived: request 100 with size 8 gives 108.
    uint32_t sendRequest(uint32_t request, void*, uint32_t size) override { return request + size; }
    bool sendEvent(uint32_t event, const void*, uint32_t) override { return event == 7; }
    // Counted because its slot lies between sendEvent and log; a call that landed in a
    // neighbouring slot would leave the count at 0.
    void reserved() override { ++reservedCalls; }
    void log(int level, const char*, int line, const char*, const char* text) override
    {
        logged = std::string(text) + "/" + std::to_string(level) + "/" + std::to_string(line);
    }
    int reservedCalls = 0;
    std::string logged;
};

TEST(ZivraClientPluginAbi, CppWrappersMatchTheCTables)
{
    CppPlugin plugin;
    // The cast to the interface comes first, so that the address is that of the interface part of
    // the object. Reading it as the C struct relies on the virtual table pointer standing at the
    // start of the object, where the struct has table, and on the slots following the order of
    // declaration. Reordering or inserting a virtual would break this.
    ZivraClientPlugin* c = reinterpret_cast<ZivraClientPlugin*>(static_cast<ZivraClientPluginObject*>(&plugin));
    int data = 5, extra = 6;
    EXPECT_TRUE(c->table->PostEvent(c, 1202, &data, 4, &extra));
    EXPECT_EQ(plugin.posted, 1202u);
    EXPECT_EQ(plugin.postedData, &data);
    EXPECT_EQ(plugin.postedSize, 4u);
    EXPECT_EQ(plugin.postedExtra, &extra);
    EXPECT_STREQ(c->table->GetVersion(c), "cpp-1");
    c->table->Stop(c);
    EXPECT_TRUE(plugin.stopped);
    c->table->destroy(c);
    EXPECT_TRUE(plugin.destroyed);

    CppHost host;
    ZivraClientPluginHost* h = reinterpret_cast<ZivraClientPluginHost*>(static_cast<ZivraClientPluginHostObject*>(&host));
    EXPECT_EQ(h->table->sendRequest(h, 100, nullptr, 8), 108u);
    EXPECT_TRUE(h->table->sendEvent(h, 7, nullptr, 0));
    EXPECT_FALSE(h->table->sendEvent(h, 8, nullptr, 0));
    h->table->reserved(h);
    EXPECT_EQ(host.reservedCalls, 1);
    // The text, level and line come back as "text/3/42", which proves that the two integers were
    // not exchanged.
    h->table->log(h, 3, "file.cpp", 42, "f", "text");
    EXPECT_EQ(host.logged, "text/3/42");
}

} // namespace
