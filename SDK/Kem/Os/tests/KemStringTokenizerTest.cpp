#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemStringTokenizer.h"

namespace
{
// All tokens of text, the cursor's end state checked on the way.
std::vector<std::string> Tokens(std::string text, const char* delimiters, bool skipLeading, bool unescape)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    char* cursor = buffer.data();
    std::vector<std::string> out;
    while (char* token = KemStrTokenize(&cursor, delimiters, skipLeading, unescape))
    {
        out.emplace_back(token);
        if (out.size() > 100)
            break;
    }
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(KemStrTokenize(&cursor, delimiters, skipLeading, unescape), nullptr);
    return out;
}

using V = std::vector<std::string>;
} // namespace

TEST(KemStrTokenize, SplitsAsConfigured)
{
    struct Case
    {
        const char* text;
        const char* delimiters;
        bool skipLeading;
        bool unescape;
        V expected;
    };
    const Case cases[] = {
        {"a, b", " ,", true, false, {"a", "b"}},
        {"a, b", " ,", false, false, {"a", "", "b"}},
        {",,  ,", " ,", true, false, {}},
        {",,,", ",", false, false, {"", "", "", ""}},
        {"", ",", false, false, {""}},
        {"", ",", true, false, {}},
        {"a\\,b,c", ",", false, true, {"a,b", "c"}},
        {"a\\,b,c", ",", false, false, {"a\\", "b", "c"}},
        {"ab\\", ",", false, true, {"ab"}},
        {"x,ab\\", ",", true, true, {"x", "ab"}},
        {"a\\\\,b", ",", false, true, {"a\\", "b"}},
        {"  lead trail  ", " ", true, false, {"lead", "trail"}},
        {"level@cat", "@", false, false, {"level", "cat"}},
        {"no-delims", nullptr, true, false, {"no-delims"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text, c.delimiters, c.skipLeading, c.unescape), c.expected)
            << "'" << c.text << "' skip " << c.skipLeading << " unescape " << c.unescape;
}

TEST(KemStrTokenize, WorksInPlace)
{
    char text[] = "a\\,b,c";
    char* cursor = text;
    char* first = KemStrTokenize(&cursor, ",", false, true);
    EXPECT_EQ(first, text);
    EXPECT_STREQ(text, "a,b"); // the backslash is gone and the separator became NUL
    EXPECT_EQ(cursor, text + 4);
    EXPECT_STREQ(KemStrTokenize(&cursor, ",", false, true), "c");
    EXPECT_EQ(KemStrTokenize(nullptr, ",", false, false), nullptr);
}
