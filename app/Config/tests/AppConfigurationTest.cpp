/*
 * Runs the whole life of an AppConfiguration against a private registry and checks both sides of
 * it: what the getters return and which bytes lie in the store. A typical test plants values,
 * constructs the record, compares, and destructs it before the fixture's TearDown counts live
 * blocks. Tests that care about restarts construct again on the same store, once even in a second
 * process that finds its files through environment variables. The allocation tests fail one
 * allocation after another, and the last test shares one record between writer and reader threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "app/Config/AppConfigurationStorage.h"
#include "AppConfigurationTestSupport.h"

using kem_test::KemLogCapture;
using namespace app_config_test;

namespace
{

std::string Text(uint32_t (*get)(AppConfiguration*, char*, uint32_t), AppConfiguration* c)
{
    // 512 bytes bound what can be compared through this helper, since the getters cut a text to
    // the buffer they are given.
    char buffer[512];
    get(c, buffer, sizeof(buffer));
    return buffer;
}

// Puts the four stored bytes together with the lowest first, so 33 33 00 00 gives 0x3333 = 13107.
// A missing value or one of another size gives 0xDEADBEEF, so that it can't pass for a stored 0.
uint32_t Dword(const char* path, const char* name)
{
    const std::vector<uint8_t> b = Raw(path, name);
    return b.size() == 4 ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24
                         : 0xDEADBEEF;
}

// Carries the path of the machine identity file to the second process. Its presence is also the
// sign that the process was started by the first-start test.
const char* const kChildMachineId = "APP_CONFIG_TEST_CHILD_MACHINE_ID";

using AppConfigurationLoadTest = ConfigurationTest;

TEST_F(AppConfigurationLoadTest, FirstStartStoresEveryDefaultAndASecondStartChangesNothing)
{
    const std::string file = UseFile();
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
    {
        const AppConfigurationStringRow& row = g_AppConfigurationStrings[i];
        SCOPED_TRACE(row.name);
        // The flag decides both ways: a row with writeDefault must be in the store after the first
        // start, and a row without it must be absent.
        EXPECT_EQ(Exists(kCurrent, row.name), row.writeDefault);
        if (row.writeDefault)
        {
            // An empty text is stored as its two-byte terminator alone, not as a value of size
            // zero.
            EXPECT_EQ(Raw(kCurrent, row.name), std::vector<uint8_t>({0, 0}));
        }
    }
    for (uint32_t i = 0; i < g_AppConfigurationUIntCount; ++i)
    {
        const AppConfigurationUIntRow& row = g_AppConfigurationUInts[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exists(kCurrent, row.name), row.writeDefault);
        const std::string name = row.name;
        // Two numbers are stored with something other than the table's default after a first
        // start, so they are named here instead of being taken from row.defaultValue.
        const uint32_t expected = name == "Speaker Volume V01" ? 13107 : name == "Speaker Volume Boost" ? 400
                                                                                                         : row.defaultValue;
        if (row.writeDefault)
        {
            EXPECT_EQ(Dword(kCurrent, row.name), expected);
        }
    }
    for (uint32_t i = 0; i < g_AppConfigurationBoolCount; ++i)
    {
        const AppConfigurationBoolRow& row = g_AppConfigurationBools[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exists(kCurrent, row.name), row.writeDefault);
        if (row.writeDefault)
        {
            EXPECT_EQ(Dword(kCurrent, row.name), row.defaultValue);
        }
    }
    // List rows have no writeDefault flag to consult; each list must be stored by the first start.
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
        EXPECT_TRUE(Exists(kCurrent, g_AppConfigurationLists[i].name)) << g_AppConfigurationLists[i].name;
    EXPECT_EQ(Raw(kCurrent, "Portal History"), std::vector<uint8_t>({0, 0}));
    EXPECT_EQ(AppConfigurationGetSharableWindowWhiteListCount(&c), 4u);
    // The list is stored as two-byte characters, each entry with its terminator and one more
    // terminator at the end. "Hyperspace" takes 10 + 1 = 11 units; the four entries and the end
    // make 55 units, or 110 bytes.
    EXPECT_EQ(Raw(kCurrent, "Sharable Window White List").size(), 2u * (16 + 16 + 11 + 11 + 1));
    char buffer[64];
    AppConfigurationGetSharableWindowWhiteListAt(&c, 2, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Hyperspace");
    uint32_t type = 0;
    // Raw gives an empty vector both for a missing value and for one of size zero, so the Exists
    // check that follows is needed to tell them apart.
    EXPECT_TRUE(Raw(kCurrent, "Protected Zone", &type).empty());
    EXPECT_TRUE(Exists(kCurrent, "Protected Zone"));
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeBinary);
    EXPECT_EQ(Dword(kCurrent, "Microphone Master Volume"), 19661u);
    EXPECT_EQ(Dword(kCurrent, "Proxy Settings"), 24u);
    EXPECT_EQ(Dword(kCurrent, "UpgradeToXmlCompleted"), 0u);
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&c), 13107u);
    AppConfigurationDestruct(&c);

    // The file is read after the destructor, so the comparison also covers anything the end of the
    // first run could have written.
    const std::string first = ReadWholeFile(file);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&c), 13107u); // halved once only
    AppConfigurationDestruct(&c);
    // Compared with == inside EXPECT_TRUE, so a mismatch doesn't print two whole settings files.
    EXPECT_TRUE(ReadWholeFile(file) == first);

    // A separate program start on the same file (this binary again, running only the start).
    setenv(kChildMachineId, machineId_.c_str(), 1);
    // The child inherits XDG_CONFIG_HOME from the fixture and so opens the same settings file. The
    // machine identity variable must be set by now: without it the child skips its test, and a
    // skipped test also exits with 0.
    const int status = RunThisTestAlone("AppConfigurationSecondProcess.StartsOnTheSettingsFileOfItsEnvironment");
    // Removed before the status is asserted, because a failing ASSERT leaves the test at once and
    // the variable would stay set for the tests after it.
    unsetenv(kChildMachineId);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(ReadWholeFile(file) == first);
}

// The second process of the test above; skipped when not started by it.
TEST(AppConfigurationSecondProcess, StartsOnTheSettingsFileOfItsEnvironment)
{
    const char* machineId = getenv(kChildMachineId);
    if (!machineId)
        GTEST_SKIP() << "runs only as the second process of a first-start test";
    // This is a plain TEST without the fixture, so it does the needed part of SetUp itself. It
    // must not create a folder or identity of its own, as the point is to reuse those of the
    // parent.
    KemOsInitialize();
    AppLogCategory();
    AppConfigurationSetMachineIdPath(machineId);
    AppLogicServicesSet(nullptr);
    ASSERT_TRUE(PlatformRegistryUseFile(kProduct));
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&c), 13107u);
    AppConfigurationDestruct(&c);
    // Undoes the set-up in turn: the registry leaves the file and the identity path is dropped
    // before the OS layer is shut down.
    PlatformRegistryUseMemory();
    AppConfigurationSetMachineIdPath(nullptr);
    KemOsUninitialize();
}

TEST_F(AppConfigurationLoadTest, OlderLayoutIsMigratedOnce)
{
    // The older layout keeps its values directly under the product key, while the record reads and
    // writes the 2.0 key below it. User ID is planted there too, as an example of a name that must
    // not be carried over.
    PlantDword(kProduct, "Current Language", 3);
    PlantDword(kProduct, "Media Low Port", 40000);
    PlantText(kProduct, "Web Proxy Address", "proxy.example");
    PlantText(kProduct, "User ID", "not-migrated");
    KemLogCapture log("all@App");
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(log.Count("Migrating configuration data..."), 1u);
    EXPECT_EQ(log.Count("Migrating configuration data complete."), 1u);
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&c), 3u);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&c), 40000u);
    EXPECT_EQ(Text(AppConfigurationGetWebProxyAddress, &c), "proxy.example");
    EXPECT_EQ(Text(AppConfigurationGetUserID, &c), "");
    AppConfigurationDestruct(&c);

    // Changes the old value after the migration. If a second start migrated again, the port would
    // become 1; it has to stay 40000.
    PlantDword(kProduct, "Media Low Port", 1);
    log.Clear();
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    // The shorter text is the common beginning of the start and the completion message, so neither
    // may appear in the second start.
    EXPECT_EQ(log.Count("Migrating configuration data"), 0u);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&c), 40000u);
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationLoadTest, InstallerLanguageAndProxyBitsAreSettledAtConstruction)
{
    struct Case
    {
        const char* installer;
        uint32_t proxyStored;
        uint32_t language;
        // The value expected in the store after construction. In these cases 0x10 is added unless
        // 0x20 is already stored: 0x8 becomes 0x18 and 0x2009 becomes 0x2019, but 0x28 stays. Bits
        // outside that choice, such as 0x1C0 and 0x2000, survive.
        uint32_t proxy;
    } cases[] = {
        {"1031", 0x0, 1, 0x18},           {"1031 ", 0x8, 0, 0x18},   {"2077", 0x28, 16, 0x28},
        {"", 0x1C0 | 0x18, 0, 0x1D8},      {"9999", 0x2009, 0, 0x2019},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.installer);
        // Chosen anew for every case, so that what the case before stored doesn't decide the
        // outcome of this one.
        PlatformRegistryUseMemory();
        PlantText(kProduct, "Installer Language", k.installer);
        PlantDword(kCurrent, "Proxy Settings", k.proxyStored);
        AppConfiguration c;
        ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
        // Only an exact match of the installer's text counts: "1031" gives 1, while "1031 " with a
        // trailing space falls back to 0, as do the empty text and "9999".
        EXPECT_EQ(AppConfigurationGetCurrentLanguage(&c), k.language);
        EXPECT_EQ(Dword(kCurrent, "Proxy Settings"), k.proxy);
        // This getter returns the masked bit in its place, not 0 or 1: for 0x2019 it gives 0x2000.
        // The next one reduces bit 0 to a bool, which is true for the last case alone.
        EXPECT_EQ(AppConfigurationGetProxySettingsBit13(&c), k.proxy & 0x2000);
        EXPECT_EQ(AppConfigurationGetAlwaysUseZivraProxy(&c), (k.proxy & 1) != 0);
        AppConfigurationDestruct(&c);
    }
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    KemLogCapture log("all@App");
    // An index out of range isn't refused. The setter returns true, logs the replacement and
    // stores 0; 16 is the highest index that the cases above reach.
    EXPECT_TRUE(AppConfigurationSetCurrentLanguage(&c, 17));
    EXPECT_EQ(log.Count("Invalid Language code 17. Setting to default (English)."), 1u);
    EXPECT_EQ(Dword(kCurrent, "Current Language"), 0u);
    // The last case planted "9999" here, and the value now reads "1033" with its terminator. The
    // installer's value under the product key therefore follows the language, not just the one
    // under the 2.0 key.
    EXPECT_EQ(Raw(kProduct, "Installer Language"), std::vector<uint8_t>({'1', 0, '0', 0, '3', 0, '3', 0, 0, 0}));
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationLoadTest, UnreadableValuesGiveAnErrorAndTheirDefaults)
{
    // Two ways to be unreadable: a text where a number belongs, with "12" taking (2 + 1) * 2 = 6
    // bytes, and below it a value of the right type with only 2 of its 4 bytes.
    PlantText(kCurrent, "Media Low Port", "12");
    const uint8_t two[2] = {1, 1};
    ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, "Enable Entry Tone", PlatformRegistryTypeDword, two, 2), 0u);
    KemLogCapture log("all@App");
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(log.Count("Value Media Low Port has registry type 1 and 6 bytes, not a number!"), 1u);
    EXPECT_EQ(log.Count("Value Enable Entry Tone has registry type 4 and 2 bytes, not a number!"), 1u);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&c), 50000u);
    // The default also replaces the unreadable value in the store, so the next start finds a
    // number.
    EXPECT_EQ(Dword(kCurrent, "Media Low Port"), 50000u);
    EXPECT_TRUE(AppConfigurationGetEntryTone(&c));
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationLoadTest, AccessorsStoreAtOnceAndCopyTexts)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_TRUE(AppConfigurationSetUserID(&c, "user@example"));
    // Twelve characters and the terminator, at two bytes each, are 26 bytes in the store as soon
    // as the setter returns.
    EXPECT_EQ(Raw(kCurrent, "User ID").size(), 2u * 13);
    char small[5];
    // The return value is the full length of the text, 12, even though only four characters and
    // the terminator fit. A caller can compare it with its buffer size to notice the cut.
    EXPECT_EQ(AppConfigurationGetUserID(&c, small, sizeof(small)), 12u);
    EXPECT_STREQ(small, "user");
    EXPECT_TRUE(AppConfigurationAddPortalHistory(&c, "a"));
    EXPECT_TRUE(AppConfigurationAddPortalHistory(&c, "b"));
    EXPECT_TRUE(AppConfigurationAddPortalHistory(&c, "c"));
    EXPECT_EQ(AppConfigurationGetPortalHistoryCount(&c), 3u);
    // Filled beforehand so that the check can tell an emptied buffer from an untouched one: index
    // 3 is one past the last of three entries and must give an empty text.
    char buffer[16] = "x";
    AppConfigurationGetPortalHistoryAt(&c, 3, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    // Three entries of one character take 2 units each, plus the final terminator: 7 units, 14
    // bytes. The cleared list below keeps just that terminator.
    EXPECT_EQ(Raw(kCurrent, "Portal History").size(), 14u);
    EXPECT_TRUE(AppConfigurationClearPortalHistory(&c));
    EXPECT_EQ(Raw(kCurrent, "Portal History").size(), 2u);
    EXPECT_TRUE(AppConfigurationDisableEntryTone(&c));
    EXPECT_EQ(Dword(kCurrent, "Enable Entry Tone"), 0u);
    EXPECT_TRUE(AppConfigurationDisallowLetterBoxScaling(&c));
    EXPECT_FALSE(AppConfigurationGetLetterBoxScaling(&c));
    EXPECT_TRUE(AppConfigurationSetAudioOnly(&c, true)); // memory only
    EXPECT_FALSE(Exists(kCurrent, "EnableAudioOnly"));
    EXPECT_TRUE(AppConfigurationEnableLogWindow(&c));
    EXPECT_TRUE(AppConfigurationGetLogWindow(&c));
    EXPECT_FALSE(Exists(kCurrent, "EnableLogWindow"));
    EXPECT_TRUE(AppConfigurationSetPortalIsCac2(&c, true));
    EXPECT_EQ(Dword(kCurrent, "PortalIsCac2"), 1u);
    uint32_t volume = 0;
    // The key is spelled "Software" here and "SOFTWARE" in kCurrent, so finding the value also
    // shows that key names are matched without regard to case.
    EXPECT_TRUE(AppConfigurationQueryValueWithPath(1, "Software\\Zivra\\Zivra Desktop\\2.0", "Microphone Master Volume",
                                                   AppConfigurationKindUnsignedInt, &volume, alloc_.get()));
    EXPECT_EQ(volume, 19661u);
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationLoadTest, EveryFailedAllocationOfConstructionFailsCleanly)
{
    bool built = false;
    uint32_t failures = 0;
    // Moves the failing allocation one further each time and stops at the first n with which
    // construction succeeds. The upper bound keeps a construction that never succeeds from looping
    // forever.
    for (uint64_t n = 1; !built && n < 20000; ++n)
    {
        PlatformRegistryUseMemory();
        alloc_.FailAt(n);
        AppConfiguration c;
        built = AppConfigurationConstruct(&c, "", alloc_.get()) != nullptr;
        // Failing is switched off before the destructor and the next round's set-up run, so that
        // only construction is put to the test.
        alloc_.FailAt(0);
        if (built)
            AppConfigurationDestruct(&c);
        else
            ++failures;
        // Holds in both outcomes: a failed construction has to free what it had already taken,
        // because no destructor is called for it.
        ASSERT_EQ(alloc_.LiveBlocks(), 0u) << n;
    }
    EXPECT_TRUE(built);
    // Guards against a walk that proves nothing, which would be the case if the very first round
    // had succeeded.
    EXPECT_GT(failures, 0u);
}

// A settings file that cannot be read says so in an ERROR line; the start goes on with the
// defaults and stores them in place of the damaged file.
TEST_F(AppConfigurationLoadTest, DamagedSettingsFileGivesAnErrorLineAndTheDefaults)
{
    const std::string file = UseFile();
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    // A port other than the default 50000, so that reading 50000 later shows that nothing came
    // from the damaged file.
    ASSERT_TRUE(AppConfigurationSetMediaLowPort(&c, 40000));
    AppConfigurationDestruct(&c);
    const std::string good = ReadWholeFile(file);
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 1), " is damaged; its values are ignored"},
        {"garbage", std::string(300, 'x'), " is damaged; its values are ignored"},
        {"oversized", "", " is larger than 16777216 bytes; its values are ignored"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        {
            // The inner scope closes the stream, so the bytes are on file before the size is
            // changed or the next start reads them.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << k.bytes;
        }
        if (k.bytes.empty())
        {
            // Empty bytes mark the oversized case. Extending the file to 16777216 + 1 bytes passes
            // the limit by one without writing that much data.
            ASSERT_EQ(truncate(file.c_str(), (off_t)PLATFORM_REGISTRY_MAX_FILE_SIZE + 1), 0);
        }
        KemLogCapture log("error@App");
        ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
        EXPECT_GE(log.Count("settings file " + file + k.line), 1u);
        EXPECT_EQ(AppConfigurationGetMediaLowPort(&c), 50000u);
        EXPECT_EQ(AppConfigurationGetSpeakerVolume(&c), 13107u);
        AppConfigurationDestruct(&c);
        EXPECT_EQ(Dword(kCurrent, "Media Low Port"), 50000u); // stored anew
    }
}

// Every stored value of the record's tables, as bytes.
std::vector<std::vector<uint8_t>> StoredValues()
{
    // Values are gathered in table order and a missing one leaves an empty element, so two
    // snapshots can be compared position by position.
    std::vector<std::vector<uint8_t>> values;
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
        values.push_back(Raw(kCurrent, g_AppConfigurationStrings[i].name));
    for (uint32_t i = 0; i < g_AppConfigurationUIntCount; ++i)
        values.push_back(Raw(kCurrent, g_AppConfigurationUInts[i].name));
    for (uint32_t i = 0; i < g_AppConfigurationBoolCount; ++i)
        values.push_back(Raw(kCurrent, g_AppConfigurationBools[i].name));
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
        values.push_back(Raw(kCurrent, g_AppConfigurationLists[i].name));
    return values;
}

// A start that runs out of memory on filled settings stores nothing in place of what is
// there: every allocation of a start fails in turn and every value stays byte for byte.
TEST_F(AppConfigurationLoadTest, FailedAllocationsOfAStartChangeNothingStored)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    ASSERT_TRUE(AppConfigurationSetUserID(&c, "user@example"));
    AppConfigurationDestruct(&c);
    const std::vector<std::vector<uint8_t>> stored = StoredValues();
    // Counts the allocations of a start on settings that are already filled, which is the kind of
    // start repeated below. The first start had defaults to store and may differ in number.
    const uint64_t before = alloc_.Allocations();
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    const uint64_t allocations = alloc_.Allocations() - before;
    AppConfigurationDestruct(&c);
    // Runs through the counted number instead of stopping at the first success, because a start
    // may get over a failed allocation and still be built. Such a start must leave the store alone
    // too.
    for (uint64_t n = 1; n <= allocations; ++n)
    {
        alloc_.FailAt(n);
        const bool built = AppConfigurationConstruct(&c, "", alloc_.get()) != nullptr;
        alloc_.FailAt(0);
        if (built)
            AppConfigurationDestruct(&c);
        ASSERT_EQ(alloc_.LiveBlocks(), 0u) << n;
        ASSERT_TRUE(StoredValues() == stored) << "start failing at allocation " << n << (built ? " (built)" : "");
    }
}

using AppConfigurationThreads = ConfigurationTest;

// Setters and getters from several threads at once: every text read is one that was written.
TEST_F(AppConfigurationThreads, ReadersGetWholeTextsWhileOthersWrite)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    // Texts of different letters and lengths, so that a mixture of two writes equals neither. Both
    // fit the readers' 256-byte buffer uncut.
    const std::string a(40, 'a'), b(200, 'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
            {
                // The writers are out of step: at i = 0 thread 0 writes b while thread 1 writes a,
                // so the text keeps changing between the two.
                AppConfigurationSetUserID(&c, (i + t) % 2 ? a.c_str() : b.c_str());
                AppConfigurationSetMediaLowPort(&c, (uint32_t)i);
                AppConfigurationAddPortalHistory(&c, "p");
                AppConfigurationSetPassword(&c, (i + t) % 2 ? a.c_str() : b.c_str());
            }
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            char buffer[256];
            for (int i = 0; i < 300; ++i)
            {
                AppConfigurationGetUserID(&c, buffer, sizeof(buffer));
                // Empty is allowed because a reader may come before the first write.
                EXPECT_TRUE(buffer[0] == 0 || buffer == a || buffer == b);
                AppConfigurationGetPassword(&c, buffer, sizeof(buffer));
                EXPECT_TRUE(buffer[0] == 0 || buffer == a || buffer == b);
                AppConfigurationGetMediaLowPort(&c);
                // Count and read are two separate calls. Entries are only added here, so an index
                // once valid stays valid; with none yet, 0 - 1 is out of range and falls under the
                // empty-text rule.
                AppConfigurationGetPortalHistoryAt(&c, AppConfigurationGetPortalHistoryCount(&c) - 1, buffer, 8);
            }
        });
    // The lambdas hold c, a and b by reference, so every thread must have ended before the record
    // is destructed.
    for (std::thread& t : threads)
        t.join();
    // Two writers with 100 additions each; equal texts are not merged and no addition may be lost.
    EXPECT_EQ(AppConfigurationGetPortalHistoryCount(&c), 200u);
    AppConfigurationDestruct(&c);
}

} // namespace
