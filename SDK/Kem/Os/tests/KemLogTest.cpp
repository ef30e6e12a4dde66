/*
 * Checks the log core from category registration through listener filters to the finished line. A
 * Capture is a listener that stores the records it is handed; a test configures it with filter
 * text or masks, adds it to the log, logs, removes it and then compares what arrived. Categories
 * and listeners are shared by the whole process, so tests remove each listener they add, and those
 * that need a special registry run in a child process. Other tests cover level names, record and
 * time layouts, and the hashing of texts with a key.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"
#include "Os/KemString.h"
#include "Os/KemTime.h"
#include "Os/testing/KemLogTesting.h"
#include "Os/testing/KemTestAllocator.h"

// The category registry lives as long as the process: ctest runs every case in a process of
// its own, but the whole program may run them all in one. A case that needs the registry as a
// process starts, or that fills it for good, runs its body in a fresh process (InFreshProcess).

namespace
{
struct Seen
{
    int level;
    int category;
    std::string function;
    std::string message;
    std::string thread;
};

// Stands in for printf with a string as its target. Text beyond 4095 characters is cut, while the
// return value gives the full length.
int AppendPrint(void* context, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    static_cast<std::string*>(context)->append(buffer);
    return n;
}

// A listener that keeps every record it receives, and its one-line form.
struct Capture
{
    KemLogListener listener;
    std::vector<Seen> records;
    std::vector<std::string> lines;

    // Its own address goes into the listener as the context, so a Capture must stay where it was
    // built for as long as the listener is registered.
    explicit Capture(KemAllocator* allocator = nullptr)
    {
        KemLogListenerConstruct(&listener, &Callback, this, allocator ? allocator : KemAllocatorGetDefault());
    }
    ~Capture() { KemLogListenerDestruct(&listener); }

    static void Callback(KemLogListener* l, const KemLogRecord* r)
    {
        auto* self = static_cast<Capture*>(l->context);
        // The vectors have no lock, because the log delivers one record at a time. A record may
        // come without a function, and a std::string must not be built from null.
        self->records.push_back({r->level, r->category, r->function ? r->function : "", r->message, r->threadName});
        std::string line;
        KemLogRecordFormat(r, l->header != 0, true, AppendPrint, &line);
        self->lines.push_back(line);
    }
};

class KemLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemOsInitialize()); }
    void TearDown() override { KemOsUninitialize(); }
};

// "YYYY-MM-DD hh:mm:ss.mmm"
bool LooksLikeLocalTime(const std::string& text)
{
    // A d stands for any digit and every other character for itself.
    const char* shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() != strlen(shape))
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !isdigit((unsigned char)text[i]) : text[i] != shape[i])
            return false;
    return true;
}

// Runs body in this test program started again for the current case alone, and fails when
// any check in it failed.
template <class Body> void InFreshProcess(Body body)
{
    // The threadsafe style starts the program anew, so in a fixture test the child runs SetUp
    // again before it reaches body.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through exit, so nothing after this call runs there; its failed checks
    // reach the parent through the exit code alone.
    EXPECT_EXIT(
        {
            body();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string Config(KemLogListener* listener)
{
    char buffer[1024];
    KemLogListenerGetConfig(listener, buffer, sizeof buffer);
    return buffer;
}
} // namespace

TEST_F(KemLogTest, FilteredRecordsArriveInOneLineLayout)
{
    int memory = KemLogRegisterCategory("KemMemory", "Memory allocation and deallocation");
    int other = KemLogRegisterCategory("KemLogTestOther", "Other records");
    ASSERT_GE(memory, 0);
    ASSERT_GE(other, 0);

    Capture capture;
    // Without a category, warning covers every one: other gets fatal to warning, and memory gets
    // info and debug on top. The info record of other and the sent record of memory are dropped,
    // which leaves five of the seven logged before removal.
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "warning +debug@KemMemory", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));

    KEM_LOG_ERROR(other, "error %d", 1);
    KEM_LOG_INFO(other, "not wanted");
    KEM_LOG_DEBUG(memory, "debug %s", "memory");
    KEM_LOG_INFO(memory, "info memory");
    KEM_LOG(KemLogLevelSent, memory, "not wanted either");
    KEM_LOG_WARNING(memory, "warning memory");
    // KemLogString takes a finished message, so the percent sign must come through as it is.
    KemLogString(KemLogLevelFatal, other, "f.c", 7, "Fn", "100% ready");

    ASSERT_TRUE(KemLogRemoveListener(&capture.listener));
    KEM_LOG_ERROR(other, "after removal");

    ASSERT_EQ(capture.lines.size(), 5u);
    const char* expected[][3] = {{"ERROR", "KemLogTestOther", "error 1"},
                                 {"DEBUG", "KemMemory", "debug memory"},
                                 {"INFO", "KemMemory", "info memory"},
                                 {"WARNING", "KemMemory", "warning memory"},
                                 {"FATAL", "KemLogTestOther", "100% ready"}};
    for (size_t i = 0; i < capture.lines.size(); ++i)
    {
        char tail[256];
        // The level is padded to 8 characters, and the category and thread names are padded or cut
        // to 15, so the bars line up.
        snprintf(tail, sizeof tail, "|%-8s|%-15.15s|%-15.15s|%s\n", expected[i][0], expected[i][1],
                 "[System thread]", expected[i][2]);
        const std::string& line = capture.lines[i];
        ASSERT_GT(line.size(), 23u);
        EXPECT_TRUE(LooksLikeLocalTime(line.substr(0, 23))) << line;
        EXPECT_EQ(line.substr(23), tail) << line;
    }
}

namespace
{
void WritesConfigurationBackAsFilterText()
{
    // Only the log core: the registry then holds KemUnknown and KemMemory alone.
    ASSERT_TRUE(KemLogInitialize());
    ASSERT_GE(KemLogRegisterCategory("KemMemory", "Memory allocation and deallocation"), 0);
    ASSERT_EQ(KemLogGetCategoryCount(), 2);
    {
        // The inner block destructs the listener before KemLogUninitialize runs.
        Capture capture;
        ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "info -info@KemMemory", false));
        // KemMemory loses info and keeps fatal to warning. What all categories share is written
        // once, and the rest follows with its category.
        EXPECT_EQ(Config(&capture.listener), "warning info@KemUnknown");

        const std::string full = "warning info@KemUnknown";
        EXPECT_EQ(KemLogListenerGetConfig(&capture.listener, nullptr, 0), full.size());
        char small[8] = "xxxxxxx";
        // Eight bytes hold 7 characters and the terminator: the text is cut to its first word, but
        // the full length, 23, is still returned.
        EXPECT_EQ(KemLogListenerGetConfig(&capture.listener, small, sizeof small), full.size());
        EXPECT_STREQ(small, "warning");

        KemString text;
        KemStringConstructCStr(&text, "filter: ", KemAllocatorGetDefault());
        ASSERT_TRUE(KemLogListenerGetConfigString(&capture.listener, &text));
        EXPECT_STREQ(KemStringGetCStr(&text), "filter: warning info@KemUnknown");
        KemStringDestruct(&text);

        KemLogListenerReset(&capture.listener);
        EXPECT_EQ(KemLogListenerGetConfig(&capture.listener, small, sizeof small), 0u);
        EXPECT_STREQ(small, "");

        ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "=received enter@KemMemory", false));
        EXPECT_EQ(Config(&capture.listener), "=received enter@KemMemory");
        ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "all", false));
        EXPECT_EQ(Config(&capture.listener), "all");
    }
    KemLogUninitialize();
}
} // namespace

// A plain TEST without the fixture: SetUp would start the OS layer in the child, and its
// categories would spoil the count of 2.
TEST(KemLogConfigTest, WritesConfigurationBackAsFilterText)
{
    InFreshProcess(WritesConfigurationBackAsFilterText);
}

TEST_F(KemLogTest, FilterLanguage)
{
    int a = KemLogRegisterCategory("KemLogTestA", "A");
    int b = KemLogRegisterCategory("KemLogTestB", "B");
    // A bare level takes in the more severe ones, and an equals sign means that level alone. Sent
    // with received and enter with leave go as pairs. A first token without plus or minus replaces
    // the old setting; plus adds, and minus or an exclamation mark removes. So from =debug, 0x10,
    // the filter +error gives 0x10 | 0x03 = 0x13, while error gives 0x03.
    struct Case
    {
        const char* before; // applied first (null: fresh listener)
        const char* filter;
        bool ok;
        // Bit n stands for level n: 0x0F is fatal to info, 0x10 debug, 0x60 the sent and received
        // pair, and 0x180 enter and leave.
        uint64_t levelsA;
        uint64_t levelsB;
    } cases[] = {
        {nullptr, "info", true, 0x0F, 0x0F},
        {nullptr, "=debug", true, 0x10, 0x10},
        {nullptr, "debug", true, 0x1F, 0x1F},
        {nullptr, "received", true, 0x60, 0x60},
        {nullptr, "LEAVE@KemLogTestA", true, 0x180, 0},
        {"all", "!received", true, 0x19F, 0x19F},
        {"=debug", "+error", true, 0x13, 0x13},
        {"=debug", "error", true, 0x03, 0x03},
        {nullptr, "all -sent -enter", true, 0x1F, 0x1F},
        {nullptr, "*,-=warning@KemLogTestB\t-debug@all", true, 0x1EF, 0x1EB},
        {"info", "none", true, 0, 0},
        {"info", "debug@none", true, 0, 0},
        {"debug", "-debug@none", true, 0x0F, 0x0F},
        {"debug", "+=info@none", true, 0x17, 0x17},
        {nullptr, "info@KemLogTestA warning@NoSuchCategory debug", false, 0x0F, 0},
        {nullptr, "info@KemLogTestA verbose@KemLogTestB", false, 0x0F, 0},
        {"info", "", true, 0x0F, 0x0F},
    };
    // A filter fails at the first token it can't resolve: tokens before it stay in force and later
    // ones are not applied, so info@KemLogTestA holds while the debug after the bad token has no
    // effect. With @none the named levels are cleared in all categories, even behind a minus: 0x1F
    // becomes 0x0F with -debug@none and 0x17 with +=info@none.
    for (const Case& c : cases)
    {
        Capture capture;
        if (c.before)
        {
            ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, c.before, false));
        }
        // Spaces, commas and tabs separate tokens. The case with the star starts at 0x1FF;
        // -=warning takes 0x04 from B alone, then -debug takes 0x10 from both, which gives 0x1EF
        // and 0x1EB.
        EXPECT_EQ(KemLogListenerApplyConfig(&capture.listener, c.filter, false), c.ok) << c.filter;
        EXPECT_EQ(KemLogListenerGetCategoryLevels(&capture.listener, a), c.levelsA) << c.filter;
        EXPECT_EQ(KemLogListenerGetCategoryLevels(&capture.listener, b), c.levelsB) << c.filter;
        // The level mask is the union over the categories, so it is compared with both columns
        // joined.
        uint64_t summary = c.levelsA | c.levelsB;
        EXPECT_EQ(KemLogListenerGetLevelMask(&capture.listener), summary) << c.filter;
    }

    // keep = true: a plain first token adds instead of replacing.
    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "=debug", false));
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "error", true));
    EXPECT_EQ(KemLogListenerGetCategoryLevels(&capture.listener, a), 0x13u);
}

TEST_F(KemLogTest, ListenerWithAllReceivesLaterCategories)
{
    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "all", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));
    // The all filter also covers indexes that are not registered yet, so the new category is on
    // without another configuration.
    int later = KemLogRegisterCategory("KemLogTestLater", "Registered after the configuration");
    EXPECT_TRUE(KemLogIsEnabled(KemLogLevelLeave, later));
    KEM_LOG_DEBUG(later, "late");
    KemLogRemoveListener(&capture.listener);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].category, later);
    EXPECT_EQ(capture.records[0].message, "late");
}

TEST_F(KemLogTest, LongMessageIsCutAndFollowedByWarning)
{
    int category = KemLogRegisterCategory("KemLogTestLong", "Long messages");
    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "info", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));
    std::string text(2000, 'x');
    // Rotating letters, rather than one repeated letter, make a cut at the wrong place show up.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (char)('a' + i % 26);
    KEM_LOG_INFO(category, "%s", text.c_str());
    KEM_LOG_INFO(category, "%s", text.substr(0, 1023).c_str()); // exactly fits: no warning
    KemLogRemoveListener(&capture.listener);

    // The first message gives two records, its first 1023 characters and a warning; the second
    // fits and gives one.
    ASSERT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(capture.records[0].message, text.substr(0, 1023));
    EXPECT_EQ(capture.records[1].level, KemLogLevelWarning);
    EXPECT_EQ(capture.records[1].category, category);
    EXPECT_EQ(capture.records[1].message, "Formatted log message truncated");
    // The warning carries the category and function of the call that was cut; gtest puts the code
    // of a test in a method named TestBody.
    EXPECT_EQ(capture.records[1].function, "TestBody");
    EXPECT_EQ(capture.records[2].message, text.substr(0, 1023));
}

TEST_F(KemLogTest, UnregisteredCategoryGoesOutUnderKemUnknown)
{
    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "all", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));
    // Index 400 is in range but must not be registered for this test to hold; its record goes out
    // under KemUnknown and a warning follows. The next three calls, with a negative index, an
    // index past the end and no level, produce nothing.
    KemLogString(KemLogLevelInfo, 400, "x.c", 3, "Fn", "stray");
    KemLogString(KemLogLevelInfo, -1, "x.c", 4, "Fn", "never registered, never wanted");
    KemLogString(KemLogLevelInfo, KEM_LOG_MAX_CATEGORIES, "x.c", 5, "Fn", "out of range");
    KemLogString(KemLogLevelNone, 0, "x.c", 6, "Fn", "no level");
    KemLogRemoveListener(&capture.listener);

    int unknown = KemLogGetCategoryByName("KemUnknown");
    ASSERT_GE(unknown, 0);
    EXPECT_EQ(unknown, KemLogGetUnknownCategory());
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].category, unknown);
    EXPECT_EQ(capture.records[0].level, KemLogLevelInfo);
    EXPECT_EQ(capture.records[0].message, "stray");
    EXPECT_EQ(capture.records[1].category, unknown);
    EXPECT_EQ(capture.records[1].level, KemLogLevelWarning);
    EXPECT_EQ(capture.records[1].function, "Fn");
    EXPECT_EQ(capture.records[1].message, "Log called with unknown or uninitialized category");
}

// Fills the registry for good, so in a process of its own.
TEST_F(KemLogTest, RegistryHoldsAtMost512Categories)
{
    InFreshProcess(
        []
        {
            // Static storage with one buffer per name keeps the filler names valid and distinct
            // until the process ends.
            static char names[KEM_LOG_MAX_CATEGORIES + 1][24];
            int first = KemLogRegisterCategory("KemLogTestSame", "first");
            // A name that exists returns its old index and keeps its first description.
            EXPECT_EQ(KemLogRegisterCategory("KemLogTestSame", "second"), first);
            EXPECT_STREQ(KemLogGetCategoryDescription(first), "first");
            // Names are case-sensitive, so this one takes the next free index.
            EXPECT_EQ(KemLogRegisterCategory("kemlogtestsame", "other case"), first + 1);

            int i = 0;
            // The loop goes by the registry's count, since the OS layer has already registered
            // categories of its own and i counts fillers alone.
            while (KemLogGetCategoryCount() < KEM_LOG_MAX_CATEGORIES)
            {
                snprintf(names[i], sizeof names[i], "Filler%d", i);
                ASSERT_GE(KemLogRegisterCategory(names[i], "filler"), 0);
                ++i;
            }
            EXPECT_EQ(KemLogRegisterCategory("OneTooMany", "refused"), -1);
            EXPECT_EQ(KemLogGetCategoryByName("OneTooMany"), -1);
            EXPECT_EQ(KemLogRegisterCategory("KemLogTestSame", "still found"), first);
            EXPECT_EQ(KemLogCheckCategory(KEM_LOG_MAX_CATEGORIES - 1), KEM_LOG_MAX_CATEGORIES - 1);
            EXPECT_EQ(KemLogCheckCategory(KEM_LOG_MAX_CATEGORIES), -1);
            EXPECT_EQ(KemLogGetCategoryName(-1), nullptr);
        });
}

TEST_F(KemLogTest, LevelNames)
{
    EXPECT_EQ(KemLogLevelFromName("received"), KemLogLevelReceived);
    EXPECT_EQ(KemLogLevelFromName("WaRnInG"), KemLogLevelWarning);
    EXPECT_EQ(KemLogLevelFromName("verbose"), KemLogLevelNone);
    EXPECT_STREQ(KemLogLevelGetName(KemLogLevelLeave), "LEAVE");
    // Levels run from 0 to 8, so 9 is the first number without a name.
    EXPECT_EQ(KemLogLevelGetName(9), nullptr);
    EXPECT_EQ(KemLogLevelClamp(-1), KemLogLevelNone);
    EXPECT_EQ(KemLogLevelClamp(4), 4);
}

TEST_F(KemLogTest, SuppressedMacroEvaluatesNothing)
{
    int category = KemLogRegisterCategory("KemLogTestQuiet", "Quiet");
    int evaluated = 0;
    auto cost = [&]() { return ++evaluated; };
    // No listener wants this level, so the macro must skip its arguments as well as the record; a
    // side effect in an argument then does not happen.
    KEM_LOG_DEBUG(category, "%d", cost());
    EXPECT_EQ(evaluated, 0);
    EXPECT_FALSE(KemLogIsEnabled(KemLogLevelDebug, category));

    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "=debug@KemLogTestQuiet", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));
    KEM_LOG_DEBUG(category, "%d", cost());
    KEM_LOG_INFO(category, "%d", cost());
    KemLogRemoveListener(&capture.listener);
    // The filter =debug admits debug alone, so the info call must not run cost either.
    EXPECT_EQ(evaluated, 1);
    EXPECT_FALSE(KemLogIsEnabled(KemLogLevelDebug, category));
}

TEST_F(KemLogTest, UnionFollowsEveryListener)
{
    int a = KemLogRegisterCategory("KemLogTestA", "A");
    Capture first, second;
    ASSERT_TRUE(KemLogListenerApplyConfig(&first.listener, "error", false));
    ASSERT_TRUE(KemLogListenerApplyConfig(&second.listener, "=debug@KemLogTestA", false));
    ASSERT_TRUE(KemLogAddListener(&first.listener));
    ASSERT_TRUE(KemLogAddListener(&second.listener));
    // A level is on as soon as one listener wants it; each listener's own filter still decides
    // which records it gets.
    EXPECT_TRUE(KemLogIsEnabled(KemLogLevelDebug, a));
    KEM_LOG_ERROR(a, "both? no: only the first");
    KEM_LOG_DEBUG(a, "second only");
    ASSERT_TRUE(KemLogRemoveListener(&second.listener));
    EXPECT_FALSE(KemLogRemoveListener(&second.listener));
    EXPECT_FALSE(KemLogIsEnabled(KemLogLevelDebug, a));
    EXPECT_TRUE(KemLogIsEnabled(KemLogLevelError, a));
    // Reconfiguring a registered listener updates the union at once.
    ASSERT_TRUE(KemLogListenerApplyConfig(&first.listener, "none", false));
    EXPECT_FALSE(KemLogIsEnabled(KemLogLevelError, a));
    KemLogRemoveListener(&first.listener);
    EXPECT_EQ(first.records.size(), 1u);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(second.records[0].message, "second only");
}

TEST_F(KemLogTest, DirectMaskOperations)
{
    int a = KemLogRegisterCategory("KemLogTestA", "A");
    int b = KemLogRegisterCategory("KemLogTestB", "B");
    Capture capture;
    KemLogListener* l = &capture.listener;

    EXPECT_FALSE(KemLogListenerSetCategoryAtLevel(l, 9, a, true));
    EXPECT_FALSE(KemLogListenerSetCategoryAtLevel(l, 1, 300, true)); // not registered
    EXPECT_TRUE(KemLogListenerSetCategoryAtLevel(l, KemLogLevelInfo, a, true));
    EXPECT_TRUE(KemLogListenerTest(l, KemLogLevelInfo, a));
    EXPECT_EQ(KemLogListenerGetLevelMask(l), 1u << KemLogLevelInfo);

    EXPECT_FALSE(KemLogListenerSetCategoryLevels(l, 0x200, b));        // bit 9 alone: malformed
    EXPECT_TRUE(KemLogListenerSetCategoryLevels(l, ~(uint64_t)0, b)); // all ones: every level
    EXPECT_EQ(KemLogListenerGetCategoryLevels(l, b), 0x1FFu);
    EXPECT_TRUE(KemLogListenerRemoveCategoryLevels(l, 0x180, b));
    EXPECT_EQ(KemLogListenerGetCategoryLevels(l, b), 0x7Fu);
    // Set replaces the mask, so 0x7F becomes 0x3, while Add joins it: 0x3 and 0x4 give 0x7.
    EXPECT_TRUE(KemLogListenerSetCategoryLevels(l, 0x3, b));
    EXPECT_EQ(KemLogListenerGetCategoryLevels(l, b), 0x3u);
    EXPECT_TRUE(KemLogListenerAddCategoryLevels(l, 0x4, b));
    EXPECT_EQ(KemLogListenerGetCategoryLevels(l, b), 0x7u);
    EXPECT_FALSE(KemLogListenerAddCategoryLevels(l, 0x4, 450));

    KemBitset set;
    KemBitsetConstruct(&set, KemAllocatorGetDefault());
    KemBitsetSet(&set, (uint32_t)a);
    KemBitsetSet(&set, 500); // one unregistered index but not the others: refused
    EXPECT_FALSE(KemLogListenerAddCategoriesAtLevel(l, KemLogLevelDebug, &set));
    KemBitsetClearBit(&set, 500);
    EXPECT_TRUE(KemLogListenerAddCategoriesAtLevel(l, KemLogLevelDebug, &set));
    EXPECT_TRUE(KemLogListenerIsEnabled(l, KemLogLevelDebug, a));
    EXPECT_TRUE(KemLogListenerRemoveCategoriesAtLevel(l, KemLogLevelDebug, &set));
    EXPECT_FALSE(KemLogListenerIsEnabled(l, KemLogLevelDebug, a));
    EXPECT_FALSE(KemLogListenerIsEnabled(l, 12, a));

    ASSERT_TRUE(KemLogGetAllCategories(&set)); // every index: uniform, accepted
    EXPECT_TRUE(KemLogListenerSetLevelCategories(l, KemLogLevelSent, &set));
    EXPECT_TRUE(KemLogListenerTest(l, KemLogLevelSent, 511));

    // Gives the categories with at least one level: a has info and sent, b has 0x7 and sent, and
    // 511 has just sent.
    KemLogListenerGetCategories(l, &set);
    EXPECT_TRUE(KemBitsetTest(&set, (uint32_t)a));
    EXPECT_TRUE(KemBitsetTest(&set, 511));
    KemLogListenerGetLevelCategories(l, KemLogLevelError, &set);
    EXPECT_TRUE(KemBitsetTest(&set, (uint32_t)b));
    EXPECT_FALSE(KemBitsetTest(&set, (uint32_t)a));
    // An impossible level empties the set, which still held b from the call before.
    KemLogListenerGetLevelCategories(l, 9, &set);
    EXPECT_TRUE(KemBitsetIsEmpty(&set));

    KemLogListenerReset(l);
    EXPECT_EQ(KemLogListenerGetLevelMask(l), 0u);
    KemLogListenerGetCategories(l, &set);
    EXPECT_TRUE(KemBitsetIsEmpty(&set));
    KemBitsetDestruct(&set);
}

TEST_F(KemLogTest, FailedGrowthLeavesListenerAsItWas)
{
    int a = KemLogRegisterCategory("KemLogTestA", "A");
    KemTestAllocator allocator;
    bool done = false;
    for (uint64_t n = 1; !done && n < 200; ++n)
    {
        Capture capture(allocator.get());
        ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "=error", false)) << n;
        // Armed after the first configuration, so the failure can hit the second one alone. n
        // grows until that one needs fewer than n allocations and succeeds.
        allocator.FailAt(n);
        done = KemLogListenerApplyConfig(&capture.listener, "+debug@KemLogTestA", false);
        allocator.FailAt(0);
        // A failed change leaves just error, 0x02; a complete one joins 0x1F to it, with no state
        // between.
        uint64_t expected = done ? 0x1F : 0x02;
        EXPECT_EQ(KemLogListenerGetCategoryLevels(&capture.listener, a), expected) << n;
        EXPECT_EQ(KemLogListenerGetLevelMask(&capture.listener), expected) << n;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

namespace
{
int g_reentrantCategory = -1;
void LoggingCallback(KemLogListener* listener, const KemLogRecord*)
{
    ++*static_cast<int*>(listener->context);
    // If this record were delivered it would call back here again without end, so the log drops
    // it.
    KEM_LOG_ERROR(g_reentrantCategory, "from inside a callback");
}
} // namespace

TEST_F(KemLogTest, RecordLoggedFromCallbackIsDropped)
{
    g_reentrantCategory = KemLogRegisterCategory("KemLogTestReentrant", "Re-entrant");
    int calls = 0;
    KemLogListener listener;
    KemLogListenerConstruct(&listener, LoggingCallback, &calls, KemAllocatorGetDefault());
    ASSERT_TRUE(KemLogListenerApplyConfig(&listener, "error", false));
    ASSERT_TRUE(KemLogAddListener(&listener));
    KEM_LOG_ERROR(g_reentrantCategory, "outer");
    KemLogRemoveListener(&listener);
    KemLogListenerDestruct(&listener);
    EXPECT_EQ(calls, 1);
}

TEST(KemLogFormatTest, RecordLayouts)
{
    // The third value, 2, does not appear in the text: month 3 is followed by day 5.
    KemLocalTime t = {2024, 3, 2, 5, 7, 8, 9, 45};
    char text[64];
    EXPECT_STREQ(KemTimeFormatLocal(&t, text, sizeof text), "2024-03-05 07:08:09.045");
    // The text takes 23 characters and a terminator, so 24 bytes are needed; one byte less gives
    // null.
    char tiny[23];
    EXPECT_EQ(KemTimeFormatLocal(&t, tiny, sizeof tiny), nullptr);

    KemLogRecord r = {KemLogLevelEnter, 12345, "src/a.c", 42, "EnterFn", "msg", "Worker", 0};
    std::string out;
    KemLogRecordFormat(&r, false, true, AppendPrint, &out);
    EXPECT_EQ(out, "msg\n");

    out.clear();
    KemLogRecordFormat(&r, true, true, AppendPrint, &out);
    ASSERT_GT(out.size(), 23u);
    // ENTER and LEAVE show the function; the unknown category index has no name.
    EXPECT_EQ(out.substr(23), "|ENTER   |               |Worker         |EnterFn\n");

    out.clear();
    r.level = KemLogLevelDebug;
    // This layout parts its fields with colons and adds file, line and function. An empty category
    // name keeps its place, which gives the two colons with nothing between them.
    KemLogRecordFormat(&r, true, false, AppendPrint, &out);
    EXPECT_EQ(out.substr(23), ": DEBUG: : Worker: src/a.c:42: EnterFn: msg\n");

    out.clear();
    r.line = 0;
    r.function = nullptr;
    r.message = "";
    // A zero line, a null function and an empty message drop out together with their separators.
    KemLogRecordFormat(&r, true, false, AppendPrint, &out);
    EXPECT_EQ(out.substr(23), ": DEBUG: : Worker\n");

    out.clear();
    KemLogRecordFormat(&r, false, true, AppendPrint, &out);
    EXPECT_EQ(out, "");
}

TEST_F(KemLogTest, ObfuscationMatchesIndependentHmacSha1)
{
    const uint8_t key[20] = {0x0b, 0x1c, 0x2d, 0x3e, 0x4f, 0x50, 0x61, 0x72, 0x83, 0x94,
                             0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa, 0x0b, 0x1c, 0x2d, 0x3e};
    ASSERT_TRUE(KemLogTestingSetObfuscationKey(key, sizeof key));
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemString in, out;
    KemStringConstructCStr(&in, "alice@example.com", allocator);
    KemStringConstructDefault(&out, allocator);

    EXPECT_EQ(KemLogGetObfuscationMode(), 0);
    ASSERT_EQ(KemLogObfuscate(&in, &out), &out);
    EXPECT_STREQ(KemStringGetCStr(&out), "alice@example.com");

    KemLogSetObfuscationMode(1);
    ASSERT_EQ(KemLogObfuscate(&in, &out), &out);
    unsigned char digest[20];
    unsigned int digestLength = 0;
    // The same hash computed straight through OpenSSL checks the result; 17 is the length of the
    // text without its terminator.
    HMAC(EVP_sha1(), key, sizeof key, (const unsigned char*)"alice@example.com", 17, digest, &digestLength);
    ASSERT_EQ(digestLength, 20u);
    // Two hex digits for each of 20 bytes, plus the terminator. Each snprintf after the first
    // overwrites the terminator of the one before.
    char expected[41];
    for (int i = 0; i < 20; ++i)
        snprintf(expected + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(KemStringGetCStr(&out), expected);

    // Same text, same digits; the context is back at its keyed start each time.
    KemString again;
    KemStringConstructDefault(&again, allocator);
    ASSERT_EQ(KemLogObfuscate(&in, &again), &again);
    EXPECT_TRUE(KemStringEqual(&out, &again));
    KemLogObfuscate(&in, &in); // in place
    EXPECT_TRUE(KemStringEqual(&out, &in));

    // The mode is shared by the process, so it is put back for tests that run later in it.
    KemLogSetObfuscationMode(0);
    KemStringDestruct(&again);
    KemStringDestruct(&in);
    KemStringDestruct(&out);
}

TEST_F(KemLogTest, ObfuscationKeyDiffersFromAFixedOne)
{
    // The process key is random: obfuscating with it differs from any key the test picks.
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemString in, drawn, chosen;
    KemStringConstructCStr(&in, "bob", allocator);
    KemStringConstructDefault(&drawn, allocator);
    KemStringConstructDefault(&chosen, allocator);
    KemLogSetObfuscationMode(1);
    ASSERT_TRUE(KemLogObfuscate(&in, &drawn));
    EXPECT_EQ(KemStringGetLength(&drawn), 40u);
    const uint8_t zeros[20] = {};
    ASSERT_TRUE(KemLogTestingSetObfuscationKey(zeros, sizeof zeros));
    ASSERT_TRUE(KemLogObfuscate(&in, &chosen));
    EXPECT_FALSE(KemStringEqual(&drawn, &chosen));
    KemLogSetObfuscationMode(0);
    KemStringDestruct(&in);
    KemStringDestruct(&drawn);
    KemStringDestruct(&chosen);
}

TEST_F(KemLogTest, RecordsFromManyThreadsAreDeliveredOneAtATime)
{
    int category = KemLogRegisterCategory("KemLogTestThreads", "Threads");
    Capture capture;
    ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, "info", false));
    ASSERT_TRUE(KemLogAddListener(&capture.listener));
    const int kThreads = 4, kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=]() {
            for (int i = 0; i < kRecords; ++i)
                KEM_LOG_INFO(category, "thread %d record %d", t, i);
        });
    // Reconfiguring while records flow never loses the ones still wanted.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(KemLogListenerApplyConfig(&capture.listener, i % 2 ? "info" : "debug", false));
    for (auto& thread : threads)
        thread.join();
    KemLogRemoveListener(&capture.listener);
    // Both filters used during the run let info through, so all 4 * 500 = 2000 records must
    // arrive.
    ASSERT_EQ(capture.records.size(), (size_t)(kThreads * kRecords));
    // Threads may interleave, but each thread's own records must arrive in the order it logged
    // them; next[t] is the number expected from thread t.
    std::vector<int> next(kThreads, 0);
    for (const Seen& seen : capture.records)
    {
        int t = -1, i = -1;
        // The assertion also keeps t from being used as an index while it is still -1.
        ASSERT_EQ(sscanf(seen.message.c_str(), "thread %d record %d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}
