/*
 * Checks how configuration values are turned into registry bytes and back: texts as UTF-16LE,
 * lists as multi-strings, numbers and flags as four-byte values, and binary blocks unchanged.
 * Values are written through the storage functions and inspected raw, or planted raw and read
 * through them, so an error made equally in both directions cannot hide. All of it runs on the
 * in-memory registry, and the fixture checks after each test that the allocator has nothing left
 * over. Failures are recognised by the false result, the untouched target and the log line.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "app/Config/AppConfigurationStorage.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "registry/PlatformRegistry.h"
#include "AppConfigurationTestSupport.h"

using kem_test::KemLogCapture;
using app_config_test::CommandOutput;
using app_config_test::kCurrent;
using app_config_test::Raw;

namespace
{

// What iconv, a converter outside the project, makes of UTF-16LE bytes.
std::string Iconv(const std::vector<uint8_t>& utf16)
{
    // mkstemp writes the unique name into this array, so it cannot be a string literal; the same
    // array then serves for the command and for unlink.
    char path[] = "/tmp/app-config-iconv-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, utf16.data(), utf16.size()), (ssize_t)utf16.size());
    close(fd);
    const std::string out = CommandOutput(std::string("iconv -f UTF-16LE -t UTF-8 ") + path);
    unlink(path);
    return out;
}

// Owns a vector of strings for the length of a scope and converts it from and to standard strings.
// It must be gone before the fixture's leak check, which holds for a local of a test body.
struct List
{
    KemVector_KemString v;
    explicit List(KemAllocator* a, std::vector<std::string> texts = {})
    {
        KemVector_KemStringConstructDefault(&v, a);
        for (const std::string& t : texts)
        {
            KemString s;
            // The temporary is destructed right after the push, so the list lives on the vector's
            // own entry.
            KemStringConstructCStrLen(&s, t.data(), (uint32_t)t.size(), a);
            KemVector_KemStringPushBack(&v, &s);
            KemStringDestruct(&s);
        }
    }
    ~List() { KemVector_KemStringDestruct(&v); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        // Built with an explicit length, so an empty entry stays an entry and a zero inside a text
        // would not end it.
        for (const KemString* s = v.begin; s != v.end; ++s)
            out.emplace_back(KemStringGetCStr(s), KemStringGetLength(s));
        return out;
    }
};

// Gives each test an empty in-memory registry and no logic services, so the keys start from the
// default path.
class AppConfigurationStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformRegistryUseMemory();
        AppLogicServicesSet(nullptr);
    }
    void TearDown() override
    {
        // The services go first: a test may have installed a structure from its own stack, which
        // no longer exists at this point.
        AppLogicServicesSet(nullptr);
        PlatformRegistryUseMemory();
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
    }
    KemTestAllocator alloc_;
};

TEST_F(AppConfigurationStorageTest, ValuesHaveTheByteImagesAnOutsideConverterReads)
{
    KemAllocator* a = alloc_.get();
    {
        KemString s;
        KemStringConstructCStr(&s, "abc", a);
        ASSERT_TRUE(AppConfigurationSetValue_("Three", AppConfigurationKindString, &s, a));
        KemStringAssignCStr(&s, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"); // é, €, an emoji (surrogate pair)
        ASSERT_TRUE(AppConfigurationSetValue_("Wide", AppConfigurationKindString, &s, a));
        KemStringDestruct(&s);
    }
    uint32_t type = 0;
    // Three characters and the terminator, two bytes each: 8.
    EXPECT_EQ(Raw(kCurrent, "Three", &type).size(), 8u);
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeString);
    const std::vector<uint8_t> wide = Raw(kCurrent, "Wide");
    // Eight characters of one unit each, two for the surrogate pair and the terminator make 11
    // units.
    EXPECT_EQ(wide.size(), 2u * 11);
    // In UTF-8 the same text takes 15 bytes and the terminator. The explicit length 16 keeps that
    // last zero in the comparison.
    EXPECT_EQ(Iconv(wide), std::string("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\0", 16));

    {
        List three(a, {"a", "", "b\xC3\xA9"});
        ASSERT_TRUE(AppConfigurationSetValue_("List", AppConfigurationKindListOfString, &three.v, a));
        List empty(a);
        ASSERT_TRUE(AppConfigurationSetValue_("Empty", AppConfigurationKindListOfString, &empty.v, a));
    }
    // Each entry ends with a zero and one more closes the list: a, 0, 0, b, é, 0, 0. The second
    // zero is the empty middle entry, which must not be taken for the end.
    EXPECT_EQ(Iconv(Raw(kCurrent, "List", &type)), std::string("a\0\0b\xC3\xA9\0\0", 8));
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeMultiString);
    // An empty list is stored as the closing zero alone, so it stays distinct from a missing
    // value.
    EXPECT_EQ(Raw(kCurrent, "Empty"), std::vector<uint8_t>({0, 0}));

    uint32_t number = 0x01020304;
    uint8_t flag = 5; // any non-zero byte is true
    ASSERT_TRUE(AppConfigurationSetValue_("Number", AppConfigurationKindUnsignedInt, &number, a));
    ASSERT_TRUE(AppConfigurationSetValue_("Flag", AppConfigurationKindBool, &flag, a));
    // Lowest byte first, whatever the number.
    EXPECT_EQ(Raw(kCurrent, "Number", &type), std::vector<uint8_t>({4, 3, 2, 1}));
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeDword);
    // The flag is normalised to 1 and widened to four bytes, so 5 does not reach the registry.
    EXPECT_EQ(Raw(kCurrent, "Flag"), std::vector<uint8_t>({1, 0, 0, 0}));
}

TEST_F(AppConfigurationStorageTest, ReadsConvertStoredValuesBackAndAcrossKinds)
{
    KemAllocator* a = alloc_.get();
    // Writes bytes straight to the registry, past the storage functions, to get forms that these
    // would not produce themselves.
    auto plant = [](const char* name, uint32_t type, std::vector<uint8_t> bytes) {
        ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, name, type, bytes.data(), (uint32_t)bytes.size()), 0u);
    };
    plant("Multi", 7, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0});
    plant("Sz", 1, {'o', 0, 'n', 0, 'e', 0, 0, 0});
    plant("NoNul", 1, {'a', 0, 'b', 0});
    plant("Empty", 7, {0, 0});
    plant("Seven", 4, {7, 0, 0, 0});
    plant("Lone", 1, {0x00, 0xD8, 'x', 0, 0, 0}); // a lone surrogate

    // Starts with an entry so that the first read shows that the old contents are replaced, not
    // appended to.
    List list(a, {"old"});
    ASSERT_TRUE(AppConfigurationQueryValue_("Multi", AppConfigurationKindListOfString, &list.v, a));
    EXPECT_EQ(list.Texts(), std::vector<std::string>({"a", "", "b"}));
    ASSERT_TRUE(AppConfigurationQueryValue_("Sz", AppConfigurationKindListOfString, &list.v, a));
    // A plain text read as a list becomes a list of one entry.
    EXPECT_EQ(list.Texts(), std::vector<std::string>({"one"}));
    ASSERT_TRUE(AppConfigurationQueryValue_("Empty", AppConfigurationKindListOfString, &list.v, a));
    EXPECT_TRUE(list.Texts().empty());

    KemString s;
    KemStringConstructDefault(&s, a);
    ASSERT_TRUE(AppConfigurationQueryValue_("Sz", AppConfigurationKindString, &s, a));
    EXPECT_STREQ(KemStringGetCStr(&s), "one");
    ASSERT_TRUE(AppConfigurationQueryValue_("NoNul", AppConfigurationKindString, &s, a));
    EXPECT_STREQ(KemStringGetCStr(&s), "ab"); // no character lost to a missing terminator
    ASSERT_TRUE(AppConfigurationQueryValue_("Lone", AppConfigurationKindString, &s, a));
    // Half a surrogate pair has no UTF-8 form. It becomes U+FFFD, the bytes EF BF BD, and the text
    // after it is kept.
    EXPECT_STREQ(KemStringGetCStr(&s), "\xEF\xBF\xBDx");
    KemStringDestruct(&s);

    uint8_t flag = 0;
    uint32_t number = 0;
    ASSERT_TRUE(AppConfigurationQueryValue_("Seven", AppConfigurationKindBool, &flag, a));
    // The stored 7 gives 1 as a flag, while the number read below returns it unchanged.
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(AppConfigurationQueryValue_("Seven", AppConfigurationKindUnsignedInt, &number, a));
    EXPECT_EQ(number, 7u);
}

TEST_F(AppConfigurationStorageTest, UnreadableValuesFailWithAnErrorAndLeaveTheField)
{
    KemAllocator* a = alloc_.get();
    const uint8_t two[2] = {1, 0};
    const uint8_t text[4] = {'x', 0, 0, 0};
    ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, "Short", 4, two, 2), 0u);
    ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, "Text", 1, text, 4), 0u);
    ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, "Bin", 3, text, 4), 0u);
    AppLogCategory();
    KemLogCapture log("all@App");
    // Each row names a planted value, the kind it is asked as and the log line expected; kind 4 is
    // not known to this function, whatever the value holds.
    struct Case
    {
        const char* name;
        uint32_t kind;
        const char* line;
    } cases[] = {
        {"Short", AppConfigurationKindUnsignedInt, "has registry type 4 and 2 bytes, not a number!"},
        {"Text", AppConfigurationKindBool, "has registry type 1 and 4 bytes, not a number!"},
        {"Bin", AppConfigurationKindString, "has registry type 3, not a text!"},
        {"Text", 4, "unknown configuration type 4!"},
        {"Absent", AppConfigurationKindUnsignedInt, "RegQueryValueExW() for value Absent returned 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        // Both possible targets start with a recognisable content, since a caller's default must
        // survive a failed read.
        uint32_t field = 77;
        KemString s;
        KemStringConstructCStr(&s, "keep", a);
        // The kind decides which target the call gets. The other one is compared as well and stays
        // as it was.
        void* target = c.kind == AppConfigurationKindString ? (void*)&s : (void*)&field;
        EXPECT_FALSE(AppConfigurationQueryValue_(c.name, c.kind, target, a));
        EXPECT_EQ(field, 77u);
        EXPECT_STREQ(KemStringGetCStr(&s), "keep");
        EXPECT_EQ(log.Count(c.line), 1u);
        KemStringDestruct(&s);
    }
    // A missing key is a warning; a name over 255 characters cannot be a value name.
    log.Clear();
    uint32_t field = 0;
    EXPECT_FALSE(AppConfigurationQueryValueWithPath_(1, "SOFTWARE\\None", "X", 2, &field, a));
    EXPECT_EQ(log.Count("RegOpenKeyEx() returned 2"), 1u);
    const std::string longName(256, 'n');
    EXPECT_FALSE(AppConfigurationSetValue_(longName.c_str(), AppConfigurationKindUnsignedInt, &field, a));
    EXPECT_EQ(log.Count("RegSetValueEx() returned 87!"), 1u);
    EXPECT_FALSE(AppConfigurationSetValue_("X", 4, &field, a));
    EXPECT_EQ(log.Count("unknown configuration type 4!"), 1u);
    // A list too long for the registry is refused whole.
    List big(a, {std::string(PLATFORM_REGISTRY_MAX_VALUE_SIZE / 2, 'q')});
    EXPECT_FALSE(AppConfigurationSetValue_("Big", AppConfigurationKindListOfString, &big.v, a));
    // The second line of this kind: the overlong name gave the first, and the log has not been
    // cleared since.
    EXPECT_EQ(log.Count("RegSetValueEx() returned 87!"), 2u);
    EXPECT_TRUE(Raw(kCurrent, "Big").empty());
}

TEST_F(AppConfigurationStorageTest, BinaryValuesAreReadOnlyIntoABufferThatHoldsThem)
{
    KemAllocator* a = alloc_.get();
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(AppConfigurationSetValueWithLength_("Blob", 4, five, 5, a));
    uint8_t buffer[8] = {0};
    // The length is the buffer's capacity going in and the value's size coming out. With 4 for a
    // 5-byte value the call fails, reports 5 and leaves the buffer untouched, so a caller can
    // retry with enough room.
    uint32_t length = 4;
    EXPECT_FALSE(AppConfigurationQueryValueWithLength_("Blob", 4, buffer, &length, a));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], 0);
    length = sizeof(buffer);
    ASSERT_TRUE(AppConfigurationQueryValueWithLength_("Blob", 4, buffer, &length, a));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(memcmp(buffer, five, 5), 0);
    length = sizeof(buffer);
    EXPECT_FALSE(AppConfigurationQueryValueWithLength_("Absent", 4, buffer, &length, a));
    // A missing value sets the length to 0, just as an empty one does; the result tells them
    // apart.
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(AppConfigurationSetValueWithLength_("Blob", 4, nullptr, 0, a));
    // The length is still 0 from the failed read, and a capacity of zero is enough for an empty
    // value.
    EXPECT_TRUE(AppConfigurationQueryValueWithLength_("Blob", 4, buffer, &length, a));
    EXPECT_EQ(length, 0u);
    AppLogCategory();
    KemLogCapture log("all@App");
    // These two functions take kind 4 and refuse the kinds of numbers and texts, even for a value
    // that exists.
    EXPECT_FALSE(AppConfigurationSetValueWithLength_("Blob", 3, five, 5, a));
    EXPECT_FALSE(AppConfigurationQueryValueWithLength_("Blob", 2, buffer, &length, a));
    EXPECT_EQ(log.Count("Unexpected type = 3"), 1u);
    EXPECT_EQ(log.Count("Unexpected type = 2"), 1u);
}

TEST_F(AppConfigurationStorageTest, KeysFollowTheRegistryPathOfTheStartParameters)
{
    KemAllocator* a = alloc_.get();
    // Static because the lambda below must convert to a plain function pointer and therefore
    // cannot capture a local.
    static std::string path;
    AppLogicServices services{};
    services.getRegistryPath = [](void*) { return path.c_str(); };
    AppLogicServicesSet(&services);
    uint32_t v = 3;
    path = "SOFTWARE\\Other\\";
    ASSERT_TRUE(AppConfigurationSetValue_("N", AppConfigurationKindUnsignedInt, &v, a));
    ASSERT_TRUE(AppConfigurationSetValueWithSubKey_("", "Installer Language", AppConfigurationKindUnsignedInt, &v, a));
    // "2.0" is appended to the configured path for ordinary values, while the call with an empty
    // sub key writes directly under that path.
    EXPECT_EQ(Raw("SOFTWARE\\Other\\2.0", "N").size(), 4u);
    EXPECT_EQ(Raw("SOFTWARE\\Other", "Installer Language").size(), 4u);
    path = ""; // empty: the default
    ASSERT_TRUE(AppConfigurationSetValue_("N", AppConfigurationKindUnsignedInt, &v, a));
    EXPECT_EQ(Raw(kCurrent, "N").size(), 4u);
    // A path is cut at 255 characters, the "2.0" included.
    path = "SOFTWARE\\" + std::string(250, 'p');
    ASSERT_TRUE(AppConfigurationSetValue_("N", AppConfigurationKindUnsignedInt, &v, a));
    // "SOFTWARE\" has 9 characters, so 246 of the 250 letters fit into 255 and nothing is left for
    // "2.0".
    EXPECT_EQ(Raw(("SOFTWARE\\" + std::string(246, 'p')).c_str(), "N").size(), 4u);
    uint32_t back = 0;
    // Root number 7 reads back the value that the setter stored without being given a root.
    ASSERT_TRUE(AppConfigurationQueryValueWithPath_(7, kCurrent, "N", AppConfigurationKindUnsignedInt, &back, a));
    EXPECT_EQ(back, 3u);
}

TEST_F(AppConfigurationStorageTest, FailedAllocationsFailCleanly)
{
    KemAllocator* a = alloc_.get();
    List list(a, {"one", "two"});
    KemString s;
    KemStringConstructCStr(&s, "text", a);
    ASSERT_TRUE(AppConfigurationSetValue_("L", AppConfigurationKindListOfString, &list.v, a));
    ASSERT_TRUE(AppConfigurationSetValue_("S", AppConfigurationKindString, &s, a));
    for (uint32_t kind : {AppConfigurationKindListOfString, AppConfigurationKindString})
    {
        void* field = kind == AppConfigurationKindString ? (void*)&s : (void*)&list.v;
        const char* name = kind == AppConfigurationKindString ? "S" : "L";
        // The read comes first, then the write, both on the same field; the contents are compared
        // after the loops, so a failed read that had damaged the field would show.
        for (int write = 0; write < 2; ++write)
        {
            bool done = false;
            // The failing allocation moves one further on each round until the operation no longer
            // reaches it and succeeds. Memory lost in a failed round is found by the fixture's
            // check at the end.
            for (uint64_t n = 1; !done && n < 50; ++n)
            {
                alloc_.FailAt(n);
                done = write ? AppConfigurationSetValue_(name, kind, field, a)
                             : AppConfigurationQueryValue_(name, kind, field, a);
            }
            alloc_.FailAt(0);
            EXPECT_TRUE(done);
        }
    }
    EXPECT_EQ(list.Texts(), std::vector<std::string>({"one", "two"}));
    EXPECT_STREQ(KemStringGetCStr(&s), "text");
    KemStringDestruct(&s);
}

// Needs no registry or allocator, hence no fixture. An error number unknown to the library still
// gives a readable text with the number in it.
TEST(GetSystemErrorText, GivesTheCLibraryText)
{
    EXPECT_STREQ(GetSystemErrorText(ENOENT), "No such file or directory");
    EXPECT_STREQ(GetSystemErrorText(99999), "Unknown error 99999");
}

} // namespace
