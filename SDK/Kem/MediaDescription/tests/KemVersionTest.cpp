/*
 * Checks that a release tag parses into a packed 32-bit version that prints as four dotted
 * numbers, and that bounded appends stop writing at the buffer's end while their count goes on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MediaDescription/KemVersion.h"

namespace
{

TEST(KemVersion, ReleaseTags)
{
    struct Row
    {
        const char* tag;
        uint32_t version;
        const char* text;
    } rows[] = {
        {"$Name: RELEASE_2_1_5_16 $", 0x02010510u, "2.1.5.16"},
        {"$Name: RELEASE_2_1 $", 0x02010000u, "2.1.0.0"},
        {"$Name:  $", 0u, "0.0.0.0"},
        {"RELEASE_1_x_3_4", 0x01000304u, "1.0.3.4"},
        {"R_0_256_0_0", 0x01000000u, "1.0.0.0"}, // a number above 255 spills upwards
    };
    KemString s;
    KemStringConstructDefault(&s, KemAllocatorGetDefault());
    for (const Row& r : rows)
    {
        // The non-zero start value makes the row that expects 0 fail unless the parser stores its
        // result.
        uint32_t v = 0xDEADu;
        EXPECT_EQ(KemVersionFromReleaseTag(&v, r.tag), &v);
        EXPECT_EQ(v, r.version) << r.tag;
        ASSERT_TRUE(KemVersionToString(v, &s));
        EXPECT_STREQ(KemStringGetCStr(&s), r.text);
        KemVersionRelease(&v);
    }
    KemStringDestruct(&s);
}

TEST(KemVersion, BoundedAppendCutsAndKeepsCounting)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    KemTextCursor c = {buffer, 8, 0};
    EXPECT_EQ(KemTextCursorAppendFormatted(&c, "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(c.used, 10u);
    // used is already 10 for an 8-byte buffer, so no text fits, yet the full length is counted: 10
    // + 2 = 12.
    EXPECT_EQ(KemTextCursorAppendFormatted(&c, "%d", 42), 2);
    EXPECT_EQ(c.used, 12u);
    EXPECT_STREQ(buffer, "0123456");
    KemTextCursor d = {buffer, 8, 0};
    KemTextCursorAppendFormatted(&d, "ab");
    KemTextCursorAppendFormatted(&d, ":%u", 5u);
    EXPECT_STREQ(buffer, "ab:5");
    EXPECT_EQ(d.used, 4u);
}

} // namespace
