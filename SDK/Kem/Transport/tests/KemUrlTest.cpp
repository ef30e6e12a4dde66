#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Transport/KemUrl.h"

namespace
{

TEST(KemUrl, SplitsSchemeHostPortAndRest)
{
    struct Case
    {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool userInfo;
        const char* rest;
    } cases[] = {
        {"https://portal.example.com/services/", true, "portal.example.com", -1, false, "/services/"},
        {"http://portal:8080/services/x", true, "portal", 8080, false, "/services/x"},
        {"portal:443/services/", true, "portal", 443, false, "/services/"},
        {"portal.example.com", true, "portal.example.com", -1, false, ""},
        {"https://[::1]:8443/services/", true, "::1", 8443, false, "/services/"},
        {"https://[2001:db8::1]/a", true, "2001:db8::1", -1, false, "/a"},
        {"http://portal?x=1", true, "portal", -1, false, "?x=1"},
        {"http://portal#frag", true, "portal", -1, false, "#frag"},
        {"http://portal/a:80@b", true, "portal", -1, false, "/a:80@b"}, // "@" and ":" past the authority
        {"http://portal.example.com?@evil.example/", true, "portal.example.com", -1, false, "?@evil.example/"},
        // User-info: reported, with the host after the last "@".
        {"https://evil.example:443@portal.example.com/", true, "portal.example.com", -1, true, "/"},
        {"http://127.0.0.1:47711@portal.example.com/services/x", true, "portal.example.com", -1, true, "/services/x"},
        {"http://a@b@c:81/", true, "c", 81, true, "/"},
        {"http://@portal/", true, "portal", -1, true, "/"},
        // Refused.
        {"", false, "", -1, false, ""},
        {"https://", false, "", -1, false, ""},
        {"https:///path", false, "", -1, false, ""},
        {"http://portal:/a", false, "", -1, false, ""},
        {"http://portal:0/a", false, "", -1, false, ""},
        {"http://portal:65536/a", false, "", -1, false, ""},
        {"http://portal:99999999999/a", false, "", -1, false, ""},
        {"http://portal:8x/a", false, "", -1, false, ""},
        {"http://portal.example.com\\@evil.example/", true, "evil.example", -1, true, "/"},
        {"http://por tal/", false, "", -1, false, ""},
        {"http://[::1/", false, "", -1, false, ""},
        {"http://[]/", false, "", -1, false, ""},
        {"http://[::1]x/", false, "", -1, false, ""},
        {"http://[evil.example]/", false, "", -1, false, ""},
        {"http://evil%2eexample/", false, "", -1, false, ""},
        {"http://evil.example@/", false, "", -1, false, ""},
    };
    for (const Case& c : cases)
    {
        KemUrlParts p;
        const bool ok = KemUrlSplit(c.url, (uint32_t)strlen(c.url), &p);
        ASSERT_EQ(ok, c.ok) << c.url;
        if (!ok)
        {
            EXPECT_EQ(p.hostLength, 0u) << c.url;
            continue;
        }
        EXPECT_EQ(std::string(c.url + p.hostStart, p.hostLength), c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_EQ(p.userInfo, c.userInfo) << c.url;
        EXPECT_EQ(std::string(c.url + p.authorityEnd), c.rest) << c.url;
    }
}

TEST(KemUrl, ReadsNoFurtherThanTheGivenLength)
{
    // The bytes after the length would make a port; the split stops before them.
    const char text[] = "http://portal:99";
    KemUrlParts p;
    ASSERT_TRUE(KemUrlSplit(text, 13, &p));
    EXPECT_EQ(p.port, -1);
    EXPECT_EQ(p.hostLength, 6u);
    ASSERT_TRUE(KemUrlSplit(text, 15, &p));
    EXPECT_EQ(p.port, 9);
    // A NUL inside the text is a byte like another, and no host character.
    const char withNul[] = "http://por\0tal/";
    EXPECT_FALSE(KemUrlSplit(withNul, sizeof withNul - 1, &p));
    EXPECT_FALSE(KemUrlSplit(nullptr, 0, &p));
}

} // namespace
