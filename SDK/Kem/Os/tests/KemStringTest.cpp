/*
 * Covers the KemString type and the free-standing text helpers: bounded copies, formatted
 * printing, memory search and UTF-8/UTF-16 conversion. The KemString tests share a fixture whose
 * allocator can refuse a request, cap the block size and look for watched text in freed blocks.
 * They rest on a few rules: capacity leaves out the terminator, a failed operation leaves the
 * string unchanged, and an empty string may own no buffer. Several also check the data pointer, to
 * tell work done in place from a move to a new buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Goes by the stored length, so text after an embedded NUL is compared too.
std::string Text(const KemString& s)
{
    return std::string(KemStringGetCStr(&s), s.length);
}

// Every test's strings come from a checking allocator: nothing may leak and every
// block must come back with the size it was allocated with.
class KemStringTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // A string holding text with exactly the given capacity.
    void Make(KemString* s, const std::string& text, uint32_t capacity)
    {
        KemStringConstructDefault(s, alloc.get());
        // Reserve runs while the string is still empty, because for a nonempty string it may raise
        // the request to twice the length. The block is capacity + 1 bytes, for the terminator.
        ASSERT_TRUE(KemStringReserve(s, capacity));
        ASSERT_TRUE(KemStringAssignCStrLen(s, text.data(), (uint32_t)text.size()));
        ASSERT_EQ(s->capacity, capacity);
    }

    KemTestAllocator alloc;
};
} // namespace

// A string that held a secret gives back a buffer without any of it, the spare capacity
// included, where a shorter later value leaves the tail of the earlier one.
TEST_F(KemStringTest, DestructWipedLeavesNoSecretInTheFreedBuffer)
{
    const std::string longer = "correct horse battery staple", shorter = "hunter2";
    // "hunter2" and its terminator overwrite the first 8 bytes, so "horse battery staple" from
    // index 8 on is what stays behind in the buffer. That tail is watched along with the shorter
    // text.
    alloc.WatchFreedBlocksFor({longer.substr(shorter.size() + 1), shorter});
    KemString s;
    // 40 is more than the 28 characters need, so the second assignment reuses this buffer instead
    // of moving to another.
    Make(&s, longer, 40);
    ASSERT_TRUE(KemStringAssignCStrLen(&s, shorter.data(), (uint32_t)shorter.size()));
    KemStringDestructWiped(&s);
    EXPECT_EQ(alloc.SecretsFreed(), 0u);
    EXPECT_EQ(s.data, nullptr);
    KemStringDestructWiped(&s); // destructed, and the shared empty text, are left alone
    KemString empty;
    KemStringConstructDefault(&empty, alloc.get());
    KemStringDestructWiped(&empty);
    // The plain destruct keeps the secret in the freed block: what the check above detects.
    Make(&s, longer, 40);
    KemStringDestruct(&s);
    EXPECT_EQ(alloc.SecretsFreed(), 1u);

    uint8_t key[16];
    memset(key, 0xA5, sizeof key);
    // Covers bytes 4 to 11. The bytes on both sides must keep 0xA5, so a wipe that runs over or
    // stops short is seen.
    KemMemoryWipe(key + 4, 8);
    for (size_t i = 0; i < sizeof key; ++i)
        EXPECT_EQ(key[i], i >= 4 && i < 12 ? 0 : 0xA5) << i;
    KemMemoryWipe(nullptr, 8); // nothing to wipe
    KemMemoryWipe(key, 0);
    EXPECT_EQ(key[0], 0xA5);
}

TEST_F(KemStringTest, DefaultStringReadsEmptyAndOwnsNothing)
{
    KemString s;
    ASSERT_EQ(KemStringConstructDefault(&s, alloc.get()), &s);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_STREQ(KemStringGetCStr(&s), "");
    // A string without a buffer reads from one shared empty text, so callers get a valid pointer
    // although data is null.
    EXPECT_EQ(KemStringGetCStr(&s), KemStringGetEmptyText());
    EXPECT_EQ(KemStringGetEnd(&s), KemStringGetEmptyText());
    EXPECT_EQ(KemStringHash(&s), 0u);
    KemStringDestruct(&s);
    // Default construction followed by destruction must not reach the allocator at all.
    EXPECT_EQ(alloc.Allocations(), 0u);
    EXPECT_EQ(s.allocator, nullptr);
}

TEST_F(KemStringTest, ConstructorsCopyExactly)
{
    KemString a, b, c, d, e, f;
    ASSERT_TRUE(KemStringConstructCStr(&a, "hello world", alloc.get()));
    EXPECT_EQ(Text(a), "hello world");
    EXPECT_EQ(a.capacity, 11u);
    // The length is given, so the NUL in the middle is ordinary content.
    ASSERT_TRUE(KemStringConstructCStrLen(&b, "x\0y", 3, alloc.get()));
    EXPECT_EQ(Text(b), std::string("x\0y", 3));
    // From index 6 only 5 characters are left, so the count of 100 is clipped to them.
    ASSERT_TRUE(KemStringConstructSubstring(&c, &a, 6, 100, alloc.get()));
    EXPECT_EQ(Text(c), "world");
    const char* r = "range!";
    ASSERT_TRUE(KemStringConstructRange(&d, r, r + 5, alloc.get()));
    EXPECT_EQ(Text(d), "range");
    ASSERT_TRUE(KemStringConstructCopy(&e, &a));
    EXPECT_EQ(e.allocator, a.allocator);
    EXPECT_NE(e.data, a.data);
    EXPECT_EQ(e.capacity, a.length); // exactly length + 1 bytes
    // A null text is fine with length 0 and creates no buffer; the same null with length 3 is
    // refused below.
    ASSERT_TRUE(KemStringConstructCStrLen(&f, nullptr, 0, alloc.get()));
    EXPECT_EQ(f.data, nullptr);

    KemString bad;
    // The source has 11 characters, so 11 would be the last allowed start and 12 lies past the
    // end.
    EXPECT_EQ(KemStringConstructSubstring(&bad, &a, 12, 1, alloc.get()), nullptr);
    EXPECT_EQ(KemStringConstructCStr(&bad, nullptr, alloc.get()), nullptr);
    EXPECT_EQ(KemStringConstructCStrLen(&bad, nullptr, 3, alloc.get()), nullptr);
    EXPECT_EQ(KemStringConstructRange(&bad, r + 5, r, alloc.get()), nullptr);
    EXPECT_EQ(bad.allocator, nullptr);
    // A failed constructor leaves a null allocator and a string that may still be destructed, so
    // callers can clean up without tracking which constructors succeeded.
    KemStringDestruct(&bad);

    for (KemString* s : {&a, &b, &c, &d, &e, &f})
        KemStringDestruct(s);
}

TEST_F(KemStringTest, ConstructFailsCleanlyOnAllocationFailureAndMaximum)
{
    KemString s;
    alloc.FailAt(1);
    EXPECT_EQ(KemStringConstructCStr(&s, "abc", alloc.get()), nullptr);
    EXPECT_EQ(s.allocator, nullptr);
    EXPECT_EQ(s.data, nullptr);
    KemStringDestruct(&s);

    // The buffer holds the terminator too, so length + 1 must fit the maximum.
    alloc.SetMaxSize(4);
    // Four characters need 5 bytes and exceed the limit of 4, while three need exactly 4.
    EXPECT_EQ(KemStringConstructCStr(&s, "abcd", alloc.get()), nullptr);
    ASSERT_TRUE(KemStringConstructCStr(&s, "abc", alloc.get()));
    KemStringDestruct(&s);

    // Lifts the size limit, so that the refused allocation alone makes the formatted constructor
    // fail.
    alloc.SetMaxSize(0xFFFFFFFFu);
    alloc.FailAt(1);
    EXPECT_EQ(KemStringConstructFormatted(&s, alloc.get(), "%d", 12345), nullptr);
    EXPECT_EQ(s.allocator, nullptr);
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, GrowthRule)
{
    KemString s;
    Make(&s, "0123456789", 10);
    // 11 characters are needed, but doubling the capacity gives 20 and the larger figure wins.
    ASSERT_TRUE(KemStringAppendChar(&s, 'x'));
    EXPECT_EQ(s.capacity, 20u);
    KemStringDestruct(&s);

    Make(&s, "0123456789", 10);
    // Here 110 are needed and doubling gives only 20, so the capacity becomes exactly what is
    // needed.
    ASSERT_TRUE(KemStringAppendChars(&s, 100, 'y'));
    EXPECT_EQ(s.capacity, 110u);
    EXPECT_EQ(s.length, 110u);
    KemStringDestruct(&s);

    KemStringConstructDefault(&s, alloc.get());
    // Doubling a capacity of 0 adds nothing, so a first assignment gets a buffer of exactly its
    // length.
    ASSERT_TRUE(KemStringAssignCStr(&s, "abcde"));
    EXPECT_EQ(s.capacity, 5u);
    const char* buffer = s.data;
    // A shorter text keeps the buffer; assignment alone does not shrink it.
    ASSERT_TRUE(KemStringAssignCStr(&s, "xyz"));
    EXPECT_EQ(s.capacity, 5u);
    EXPECT_EQ(s.data, buffer);
    EXPECT_EQ(Text(s), "xyz");
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, DoublingStopsAtAllocatorMaximum)
{
    KemString s;
    Make(&s, "abcdef", 6);
    alloc.SetMaxSize(10);
    ASSERT_TRUE(KemStringAppendChar(&s, 'g'));
    EXPECT_EQ(s.capacity, 9u); // not 12: the buffer may be at most 10 bytes
    // 7 + 3 characters and the terminator make 11 bytes, one more than allowed. The text from
    // before the call has to survive.
    EXPECT_EQ(KemStringAppendCStr(&s, "hij"), nullptr);
    EXPECT_EQ(Text(s), "abcdefg");
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, AppendingToItselfDoublesTheText)
{
    KemString s;
    ASSERT_TRUE(KemStringConstructCStr(&s, "abc", alloc.get()));
    // The capacity is exactly 3, so this append has to change buffers while its source still lies
    // in the old one.
    ASSERT_TRUE(KemStringAppend(&s, &s));
    EXPECT_EQ(Text(s), "abcabc");
    ASSERT_TRUE(KemStringReserve(&s, 100));
    ASSERT_TRUE(KemStringAppend(&s, &s)); // in place this time
    EXPECT_EQ(Text(s), "abcabcabcabc");
    // Only 3 characters follow index 9 of the 12, so the count of 5 is clipped and another "abc"
    // is added.
    ASSERT_TRUE(KemStringAppendSubstring(&s, &s, 9, 5));
    EXPECT_EQ(Text(s), "abcabcabcabcabc");
    ASSERT_TRUE(KemStringAssign(&s, &s));
    EXPECT_EQ(Text(s), "abcabcabcabcabc");
    // Source and target overlap in one buffer: the bytes at 3 to 6, "abca", have to move to the
    // front undamaged.
    ASSERT_TRUE(KemStringAssignSubstring(&s, &s, 3, 4));
    EXPECT_EQ(Text(s), "abca");
    KemStringDestruct(&s);
}

// Replacing with bytes taken from the string's own text, wherever they lie relative to
// the replaced part and the moved tail, must equal replacing with a prior copy; with a
// tight capacity (new buffer) and a roomy one (in place).
TEST_F(KemStringTest, ReplaceWithOwnTextMatchesReplaceWithCopy)
{
    const std::string base = "0123456789";
    const uint32_t n = (uint32_t)base.size();
    // No result is longer than 20 characters, so a capacity of 30 works in place throughout, while
    // 10 forces a new buffer whenever the text grows. The loops make 66 choices of replaced part
    // times 65 of source, for each capacity.
    for (uint32_t capacity : {n, 3 * n})
        for (uint32_t pos = 0; pos <= n; ++pos)
            for (uint32_t count = 0; count <= n - pos; ++count)
                for (uint32_t from = 0; from < n; ++from)
                    for (uint32_t len = 0; len <= n - from; ++len)
                    {
                        KemString s;
                        Make(&s, base, capacity);
                        std::string expected = base;
                        expected.replace(pos, count, base.substr(from, len));
                        // The source points into the buffer being edited. With pos 2, count 1,
                        // from 0 and len 3, the result must be "01" + "012" + "3456789", even
                        // though the tail has to move over by two.
                        ASSERT_TRUE(KemStringReplace(&s, pos, count, s.data + from, len));
                        ASSERT_EQ(Text(s), expected) << "cap " << capacity << " pos " << pos << " count "
                                                     << count << " from " << from << " len " << len;
                        ASSERT_EQ(s.data[s.length], 0);
                        KemStringDestruct(&s);
                    }
}

TEST_F(KemStringTest, PositionPastTheEndFailsAndChangesNothing)
{
    KemString s, src;
    ASSERT_TRUE(KemStringConstructCStr(&s, "abc", alloc.get()));
    ASSERT_TRUE(KemStringConstructCStr(&src, "xy", alloc.get()));
    // With length 3, position 4 is the first one refused. For src, which has length 2, it is
    // position 3.
    EXPECT_EQ(KemStringErase(&s, 4, 1), nullptr);
    EXPECT_EQ(KemStringInsertCStr(&s, 4, "z"), nullptr);
    EXPECT_EQ(KemStringReplaceWithCStr(&s, 4, 0, "z"), nullptr);
    EXPECT_EQ(KemStringReplaceFormatted(&s, 4, 0, "%d", 1), nullptr);
    EXPECT_EQ(KemStringAssignSubstring(&s, &src, 3, 1), nullptr);
    EXPECT_EQ(KemStringAppendSubstring(&s, &src, 3, 1), nullptr);
    EXPECT_EQ(KemStringInsertSubstring(&s, 0, &src, 3, 1), nullptr);
    EXPECT_EQ(Text(s), "abc");
    // At the end is allowed, and counts are clipped.
    EXPECT_TRUE(KemStringInsertCStr(&s, 3, "!"));
    // The string is now "abc!". Erasing from 1 with a count of 100 removes the 3 characters that
    // are there.
    EXPECT_TRUE(KemStringErase(&s, 1, 100));
    EXPECT_EQ(Text(s), "a");
    KemStringDestruct(&s);
    KemStringDestruct(&src);
}

TEST_F(KemStringTest, EditingOperations)
{
    KemString s, src;
    ASSERT_TRUE(KemStringConstructCStr(&s, "hello", alloc.get()));
    ASSERT_TRUE(KemStringConstructCStr(&src, "ABCDEF", alloc.get()));
    struct Step
    {
        std::function<bool()> op;
        const char* expected;
    };
    // Both ends of a range must come from the same array, so the literals are named here instead
    // of being written twice in a call.
    const char* range = "range";
    const char* abc = "abc";
    // The steps run in order on one string, and each starts from the text the previous one left,
    // so moving or removing one changes what the later ones should give. Some counts are too large
    // on purpose: inserting 9 characters from index 4 of "ABCDEF" adds only "EF". The Resize steps
    // show that the fill character is used only for added length, and Clear must keep the buffer.
    const std::vector<Step> steps = {
        {[&] { return KemStringInsert(&s, 0, &src) != nullptr; }, "ABCDEFhello"},
        {[&] { return KemStringErase(&s, 0, 6) != nullptr; }, "hello"},
        {[&] { return KemStringInsertSubstring(&s, 5, &src, 4, 9) != nullptr; }, "helloEF"},
        {[&] { return KemStringInsertCStrLen(&s, 2, "--", 2) != nullptr; }, "he--lloEF"},
        {[&] { return KemStringReplaceWithString(&s, 2, 2, &src) != nullptr; }, "heABCDEFlloEF"},
        {[&] { return KemStringReplaceWithSubstring(&s, 2, 6, &src, 1, 1) != nullptr; }, "heBlloEF"},
        {[&] { return KemStringReplaceWithCStrLen(&s, 0, 100, "xyz", 2) != nullptr; }, "xy"},
        {[&] { return KemStringAssignChar(&s, 'q') != nullptr; }, "q"},
        {[&] { return KemStringAssignRange(&s, range, range + 3) != nullptr; }, "ran"},
        {[&] { return KemStringAppendRange(&s, abc, abc + 2) != nullptr; }, "ranab"},
        {[&] { return KemStringResize(&s, 3, '.'); }, "ran"},
        {[&] { return KemStringResize(&s, 6, '.'); }, "ran..."},
        {[&] { return KemStringResize(&s, 6, '!'); }, "ran..."},
        {[&] { return KemStringClear(&s) == s.data && s.capacity > 0; }, ""},
        {[&] { return KemStringAppendCStr(&s, "end") != nullptr; }, "end"},
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        ASSERT_TRUE(steps[i].op()) << "step " << i;
        ASSERT_EQ(Text(s), steps[i].expected) << "step " << i;
        // Text goes by length and would not notice a lost terminator, so it is checked separately.
        ASSERT_EQ(s.data[s.length], 0);
    }
    KemStringDestruct(&s);
    KemStringDestruct(&src);
}

TEST_F(KemStringTest, PointerOperationsFollowAMovedBuffer)
{
    KemString s;
    ASSERT_TRUE(KemStringConstructCStr(&s, "ace", alloc.get()));
    // The capacity is 3 and a fourth character forces a move. The pointer passed in then refers to
    // the old buffer, and only the returned one may be used, which is why it is compared with the
    // new s.data.
    char* p = KemStringInsertCharAt(&s, s.data + 1, 'b'); // buffer must grow
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, s.data + 1);
    EXPECT_EQ(*p, 'b');
    // The end is a valid place to insert, although there is no character to erase there.
    p = KemStringInsertCharAt(&s, KemStringGetEnd(&s), 'f');
    EXPECT_EQ(p, s.data + 4);
    EXPECT_EQ(Text(s), "abcef");
    const char* d = "d";
    EXPECT_TRUE(KemStringInsertRangeAt(&s, s.data + 3, d, d + 1));
    EXPECT_EQ(Text(s), "abcdef");

    // Erasing returns the position of the character that moved into the gap, here 'd' after 'c' is
    // gone.
    p = KemStringEraseAt(&s, s.data + 2);
    EXPECT_EQ(p, s.data + 2);
    EXPECT_EQ(*p, 'd');
    // The end of the range is exclusive: 'b' and 'd' go, and "aef" remains.
    p = KemStringEraseRange(&s, s.data + 1, s.data + 3);
    EXPECT_EQ(p, s.data + 1);
    EXPECT_EQ(Text(s), "aef");
    const char* xy = "XY";
    EXPECT_TRUE(KemStringReplaceRange(&s, s.data + 1, s.data + 2, xy, xy + 2));
    EXPECT_EQ(Text(s), "aXYf");

    // Pointers outside the text are refused.
    char other[4] = "zzz";
    // other belongs to a different array, so the call must see that the pointer lies outside this
    // string's text.
    EXPECT_EQ(KemStringInsertCharAt(&s, other, 'q'), nullptr);
    EXPECT_EQ(KemStringEraseAt(&s, KemStringGetEnd(&s)), nullptr);
    EXPECT_EQ(KemStringEraseRange(&s, s.data + 2, s.data + 1), nullptr);
    // The text has 4 characters, so data + 4 would be the end and data + 5 lies beyond it.
    EXPECT_FALSE(KemStringInsertRangeAt(&s, s.data + 5, xy, xy + 1));
    EXPECT_EQ(Text(s), "aXYf");
    KemStringDestruct(&s);
}

// Every growing operation, with its allocation refused or its size above the
// allocator's maximum, fails and leaves text, buffer and capacity as they were.
TEST_F(KemStringTest, GrowingOperationsLeaveTheStringUnchangedOnFailure)
{
    KemString src;
    ASSERT_TRUE(KemStringConstructCStr(&src, "0123456789ABCDEF", alloc.get()));
    // Each operation, run on "hello" with no spare capacity, needs a larger buffer. They take the
    // string as a parameter because they run once on a string that must not change and then again
    // with memory available.
    const std::vector<std::pair<const char*, std::function<bool(KemString*)>>> ops = {
        {"Assign", [&](KemString* s) { return KemStringAssign(s, &src) != nullptr; }},
        {"AssignFormatted",
         [&](KemString* s) { return KemStringAssignFormatted(s, "%s!", "0123456789") != nullptr; }},
        {"Append", [&](KemString* s) { return KemStringAppend(s, &src) != nullptr; }},
        {"AppendSelf", [&](KemString* s) { return KemStringAppend(s, s) != nullptr; }},
        {"AppendChar", [&](KemString* s) { return KemStringAppendChar(s, 'x') != nullptr; }},
        {"AppendChars", [&](KemString* s) { return KemStringAppendChars(s, 9, 'x') != nullptr; }},
        {"AppendFormatted", [&](KemString* s) { return KemStringAppendFormatted(s, "%08d", 7) != nullptr; }},
        {"Insert", [&](KemString* s) { return KemStringInsertCStr(s, 1, "0123456789") != nullptr; }},
        {"InsertFormatted",
         [&](KemString* s) { return KemStringInsertFormatted(s, 1, "%d", 1234567) != nullptr; }},
        {"Replace", [&](KemString* s) { return KemStringReplaceWithString(s, 1, 1, &src) != nullptr; }},
        {"ReplaceFormatted",
         [&](KemString* s) { return KemStringReplaceFormatted(s, 1, 1, "%s", "0123456789") != nullptr; }},
        {"InsertCharAt", [&](KemString* s) { return KemStringInsertCharAt(s, s->data, 'x') != nullptr; }},
        {"Reserve", [&](KemString* s) { return KemStringReserve(s, 40); }},
        {"Resize", [&](KemString* s) { return KemStringResize(s, 40, '-'); }},
    };
    for (const auto& op : ops)
        for (int mode = 0; mode < 2; ++mode)
        {
            KemString s;
            Make(&s, "hello", 5);
            const char* data = s.data;
            // Mode 0 refuses the allocation itself. Mode 1 allows blocks of at most 6 bytes, just
            // the size of the present buffer, so the growth is ruled out by the limit.
            if (mode == 0)
                alloc.FailAt(1);
            else
                alloc.SetMaxSize(6);
            EXPECT_FALSE(op.second(&s)) << op.first << " mode " << mode;
            // Both settings are put back, whichever was used, so that the second run of the
            // operation can succeed and the next round starts fresh.
            alloc.FailAt(0);
            alloc.SetMaxSize(0xFFFFFFFFu);
            EXPECT_EQ(Text(s), "hello") << op.first;
            // The same pointer shows that the old buffer was not swapped for a copy with equal
            // text.
            EXPECT_EQ(s.data, data) << op.first;
            EXPECT_EQ(s.capacity, 5u) << op.first;
            EXPECT_EQ(s.data[5], 0) << op.first;
            // And it works once memory is there.
            EXPECT_TRUE(op.second(&s)) << op.first;
            KemStringDestruct(&s);
        }
    KemStringDestruct(&src);
}

TEST_F(KemStringTest, NullAllocatorStringCanOnlyStayEmpty)
{
    KemString s;
    KemStringConstructDefault(&s, nullptr);
    EXPECT_EQ(KemStringAppendCStr(&s, "x"), nullptr);
    // Appending nothing needs no memory, so it succeeds even without an allocator.
    EXPECT_TRUE(KemStringAppendCStr(&s, ""));
    EXPECT_FALSE(KemStringReserve(&s, 1));
    EXPECT_EQ(KemStringConstructFormatted(&s, nullptr, "%d", 5), nullptr);
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, ReserveResizeAndGrowLength)
{
    KemString s;
    KemStringConstructDefault(&s, alloc.get());
    ASSERT_TRUE(KemStringReserve(&s, 8));
    EXPECT_EQ(s.capacity, 8u);
    EXPECT_STREQ(s.data, "");
    ASSERT_TRUE(KemStringReserve(&s, 0)); // length 0: the buffer is given back
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);

    ASSERT_TRUE(KemStringAssignCStr(&s, "abcdef"));
    ASSERT_TRUE(KemStringReserve(&s, 7)); // raised to twice the length
    EXPECT_EQ(s.capacity, 12u);
    // A request below the length cannot cut the text, so the capacity comes down to 6, the length
    // itself.
    ASSERT_TRUE(KemStringReserve(&s, 2)); // shrinks to fit
    EXPECT_EQ(s.capacity, 6u);
    EXPECT_EQ(Text(s), "abcdef");

    ASSERT_TRUE(KemStringReserve(&s, 20));
    // Writes straight into the reserved room and over the old terminator. The new bytes belong to
    // the text only once GrowLength has counted them.
    memcpy(s.data + s.length, "ghi", 3);
    EXPECT_TRUE(KemStringGrowLength(&s, 3));
    EXPECT_EQ(Text(s), "abcdefghi");
    // 9 + 12 is 21, one more than the capacity of 20. The refusal leaves the length at 9.
    EXPECT_FALSE(KemStringGrowLength(&s, 12)); // beyond the reserved room
    EXPECT_EQ(s.length, 9u);
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, AdoptTakesOverABuffer)
{
    char* block = static_cast<char*>(KemAllocatorAllocate(alloc.get(), 16));
    memcpy(block, "abcXXXX", 7);
    KemString s;
    // Of the 16 bytes one is kept for the terminator, which gives a capacity of 15. The given
    // length of 3 cuts off the X bytes.
    ASSERT_TRUE(KemStringConstructAdopt(&s, block, 3, 16, alloc.get()));
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.capacity, 15u);
    // 3 + 12 characters fill the capacity of 15 exactly.
    ASSERT_TRUE(KemStringAppendCStr(&s, "defghijklmno")); // fits: no new buffer
    EXPECT_EQ(s.data, block);
    KemStringDestruct(&s); // gives back 16 bytes

    KemString bad;
    char local[4];
    // Four characters and a terminator do not fit in 4 bytes. The array is on the stack, so a
    // refused adopt must not pass it to the allocator.
    EXPECT_EQ(KemStringConstructAdopt(&bad, local, 4, 4, alloc.get()), nullptr);
    EXPECT_EQ(KemStringConstructAdopt(&bad, local, 0, 0, alloc.get()), nullptr);
    EXPECT_EQ(KemStringConstructAdopt(&bad, nullptr, 0, 4, alloc.get()), nullptr);
}

TEST_F(KemStringTest, FormattedOperations)
{
    KemString s;
    ASSERT_TRUE(KemStringConstructFormatted(&s, alloc.get(), "%s-%d", "id", 42));
    EXPECT_EQ(Text(s), "id-42");
    EXPECT_EQ(s.capacity, 5u); // exactly the length
    KemString empty;
    // An empty result is a success without a buffer, not a failure.
    ASSERT_TRUE(KemStringConstructFormatted(&empty, alloc.get(), "%s", ""));
    EXPECT_EQ(empty.data, nullptr);
    KemStringDestruct(&empty);

    // Appending with room formats in place without allocating.
    ASSERT_TRUE(KemStringReserve(&s, 64));
    // Together with the data pointer, the allocation count shows that formatting wrote into the
    // spare room without a temporary block.
    const uint64_t before = alloc.Allocations();
    const char* data = s.data;
    ASSERT_TRUE(KemStringAppendFormatted(&s, "/%03u", 7u));
    EXPECT_EQ(Text(s), "id-42/007");
    EXPECT_EQ(s.data, data);
    EXPECT_EQ(alloc.Allocations(), before);

    // Output that does not fit the spare room: grows and keeps the text intact.
    std::string longText(100, 'x');
    // 9 characters plus 102 exceed the capacity of 64, so the output has to be written again into
    // a larger buffer behind the kept text.
    ASSERT_TRUE(KemStringAppendFormatted(&s, "<%s>", longText.c_str()));
    EXPECT_EQ(Text(s), "id-42/007<" + longText + ">");
    EXPECT_EQ(s.data[s.length], 0);

    ASSERT_TRUE(KemStringAssignFormatted(&s, "%c%c", 'a', 'z'));
    EXPECT_EQ(Text(s), "az");
    ASSERT_TRUE(KemStringInsertFormatted(&s, 1, "[%d]", -5));
    EXPECT_EQ(Text(s), "a[-5]z");
    ASSERT_TRUE(KemStringReplaceFormatted(&s, 1, 4, "%s", "mid"));
    EXPECT_EQ(Text(s), "amidz");
    ASSERT_TRUE(KemStringReplaceFormatted(&s, 1, 3, "%s", "")); // empty result removes
    EXPECT_EQ(Text(s), "az");

    // Mid-string replacement that needs a new buffer.
    KemString t;
    ASSERT_TRUE(KemStringConstructCStr(&t, "head|tail", alloc.get()));
    // The 9 characters of " and 123 " replace one, so the text grows from 9 to 17 and leaves its
    // exact-fit buffer.
    ASSERT_TRUE(KemStringReplaceFormatted(&t, 4, 1, " %s %d ", "and", 123));
    EXPECT_EQ(Text(t), "head and 123 tail");
    // Same in place: the tail's first byte must survive the formatter's terminator.
    ASSERT_TRUE(KemStringReserve(&t, 64));
    ASSERT_TRUE(KemStringReplaceFormatted(&t, 4, 9, "%s", "++"));
    EXPECT_EQ(Text(t), "head++tail");
    // The same hazard at the front: after "0" the formatter's terminator falls on index 1, where
    // the 'h' of the moved text belongs.
    ASSERT_TRUE(KemStringInsertFormatted(&t, 0, "%d", 0));
    EXPECT_EQ(Text(t), "0head++tail");
    KemStringDestruct(&t);
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, ComparisonAndHash)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    // The first differing byte decides before length does, so "b" ranks above "abc"; length counts
    // only when one text is a prefix of the other.
    const Case cases[] = {{"", "", 0},       {"ab", "ab", 0}, {"ab", "abcd", -1}, {"abcd", "ab", 1},
                          {"abd", "abc", 1}, {"", "a", -1},   {"b", "abc", 1}};
    for (const Case& c : cases)
    {
        KemString a, b;
        ASSERT_TRUE(KemStringConstructCStr(&a, c.a, alloc.get()));
        ASSERT_TRUE(KemStringConstructCStr(&b, c.b, alloc.get()));
        const int r = KemStringCompare(&a, &b);
        // Reduces the result to -1, 0 or 1, since the comparison promises a sign here and not a
        // fixed value.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int rc = KemStringCompareCStr(&a, c.b);
        EXPECT_EQ((rc > 0) - (rc < 0), c.sign);
        EXPECT_EQ(KemStringCompareCStrLen(&a, c.b, (uint32_t)strlen(c.b)), rc);
        EXPECT_EQ(KemStringEqual(&a, &b), c.sign == 0);
        EXPECT_EQ(KemStringEqualCStr(&a, c.b), c.sign == 0);
        EXPECT_EQ(KemStringEqualCStrLen(&a, c.b, (uint32_t)strlen(c.b)), c.sign == 0);
        KemStringDestruct(&a);
        KemStringDestruct(&b);
    }
    KemString s;
    ASSERT_TRUE(KemStringConstructCStr(&s, "ab", alloc.get()));
    EXPECT_EQ(KemStringCompareCStr(&s, "abcd"), -2); // difference of the lengths
    // The hash starts at 0 and takes hash * 33 + byte: 'a' gives 97, then 97 * 33 + 98 is 3299.
    // Starting at 0 also fits the empty string's hash of 0.
    EXPECT_EQ(KemStringHash(&s), 97u * 33u + 98u);
    ASSERT_TRUE(KemStringAssignCStrLen(&s, "\xFF", 1));
    EXPECT_EQ(KemStringHash(&s), 0xFFFFFFFFu); // the byte counts as -1
    // The lengths are 3 and 1, so equality must not stop at the embedded NUL.
    ASSERT_TRUE(KemStringAssignCStrLen(&s, "a\0b", 3));
    EXPECT_FALSE(KemStringEqualCStr(&s, "a"));
    KemStringDestruct(&s);
}

TEST_F(KemStringTest, Search)
{
    KemString s, set, empty;
    ASSERT_TRUE(KemStringConstructCStr(&s, "a,b;;c,", alloc.get()));
    ASSERT_TRUE(KemStringConstructCStr(&set, ",;", alloc.get()));
    KemStringConstructDefault(&empty, alloc.get());
    // The indices of the text are a 0, comma 1, b 2, semicolons 3 and 4, c 5, comma 6. Results are
    // indices into the whole string, not offsets from the start position, and -1 means not found.
    EXPECT_EQ(KemStringFindChar(&s, 0, ','), 1);
    EXPECT_EQ(KemStringFindChar(&s, 2, ','), 6);
    // A start at the length, 7, or beyond it, as with 9 below, finds nothing and is not an error.
    EXPECT_EQ(KemStringFindChar(&s, 7, ','), -1);
    EXPECT_EQ(KemStringFindChar(&s, 0, 'z'), -1);
    EXPECT_EQ(KemStringFindFirstOf(&s, 2, ";,", 2), 3);
    EXPECT_EQ(KemStringFindFirstOfString(&s, 0, &set), 1);
    EXPECT_EQ(KemStringFindFirstOf(&s, 0, "xyz", 3), -1);
    EXPECT_EQ(KemStringFindFirstNotOf(&s, 3, ",;", 2), 5);
    EXPECT_EQ(KemStringFindFirstNotOfString(&s, 6, &set), -1);
    EXPECT_EQ(KemStringFindFirstNotChar(&s, 3, ';'), 5);
    EXPECT_EQ(KemStringFindFirstNotChar(&s, 9, ';'), -1);
    // Backward searches begin at the given position and go towards 0. KEM_STRING_END, or a
    // position past the end such as 100, starts from the last character.
    EXPECT_EQ(KemStringFindLastOf(&s, KEM_STRING_END, ";", 1), 4);
    EXPECT_EQ(KemStringFindLastOf(&s, 2, ",;", 2), 1);
    EXPECT_EQ(KemStringFindLastOf(&s, 0, ",;", 2), -1);
    EXPECT_EQ(KemStringFindLastChar(&s, KEM_STRING_END, ','), 6);
    EXPECT_EQ(KemStringFindLastChar(&s, 5, ','), 1);
    EXPECT_EQ(KemStringFindLastChar(&s, 100, 'a'), 0);
    EXPECT_EQ(KemStringFindLastChar(&empty, KEM_STRING_END, 'a'), -1);
    EXPECT_EQ(KemStringFindLastOf(&empty, KEM_STRING_END, "a", 1), -1);
    EXPECT_EQ(KemStringFindChar(&empty, 0, 'a'), -1);
    // The empty string was never given a buffer, so it can go out of scope without a destruct.
    KemStringDestruct(&s);
    KemStringDestruct(&set);
}

TEST_F(KemStringTest, SwapExchangesEverything)
{
    KemTestAllocator other;
    KemString a, b;
    ASSERT_TRUE(KemStringConstructCStr(&a, "first", alloc.get()));
    ASSERT_TRUE(KemStringConstructCStr(&b, "second!", other.get()));
    // The allocators have to move with the buffers; otherwise each block would be returned to the
    // wrong allocator.
    EXPECT_TRUE(KemStringSwap(&a, &b));
    EXPECT_EQ(Text(a), "second!");
    EXPECT_EQ(a.allocator, other.get());
    EXPECT_EQ(Text(b), "first");
    KemStringDestruct(&a);
    KemStringDestruct(&b);
    // The fixture looks only at its own allocator, so this one is checked here.
    EXPECT_EQ(other.LiveBlocks(), 0u);
    EXPECT_EQ(other.BadFrees(), 0u);
}

// ---- NUL-terminated texts ----

TEST(KemCStr, CompareNoCaseFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(KemCStrCompareNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(KemCStrCompareNoCase("abc", "ABD"), 0);
    // The result is the difference of the first bytes that differ, here 'c' against the
    // terminator.
    EXPECT_EQ(KemCStrCompareNoCase("abc", "ab"), 'c');
    // These two are 32 apart, just like a capital and its small letter, so folding by that bit
    // alone would wrongly make them equal.
    EXPECT_EQ(KemCStrCompareNoCase("[", "{"), '[' - '{');         // punctuation is not folded
    EXPECT_EQ(KemCStrCompareNoCase("\xC4", "\xE4"), 0xC4 - 0xE4); // nor are bytes above 127
    EXPECT_EQ(KemCStrCompareNoCase("\xE4", "a"), 0xE4 - 'a');     // compared as unsigned
    EXPECT_EQ(KemCharToLower('Q'), 'q');
    EXPECT_EQ(KemCharToLower('@'), '@');
    EXPECT_EQ(KemCharToLower(0xC4), 0xC4);
}

TEST(KemCStr, BoundedCopyAndAppend)
{
    char b[8];
    // Returns the full source length, so a result of 8 or more tells the caller that the text was
    // cut to 7 characters.
    EXPECT_EQ(KemCStrLCopy(b, "abcdefghij", sizeof b), 10u);
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_EQ(KemCStrLCopy(b, "ab", sizeof b), 2u);
    EXPECT_STREQ(b, "ab");
    b[0] = 'X';
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(KemCStrLCopy(b, "zz", 0), 2u);
    EXPECT_EQ(b[0], 'X');

    KemCStrLCopy(b, "ab", sizeof b);
    EXPECT_EQ(KemCStrLCat(b, "cd", sizeof b), 4u);
    EXPECT_STREQ(b, "abcd");
    // Returns the length the joined text would have had: 4 + 6 is 10, of which 7 characters fit.
    EXPECT_EQ(KemCStrLCat(b, "efghij", sizeof b), 10u);
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_EQ(KemCStrLCat(b, "x", sizeof b), 8u);
    EXPECT_STREQ(b, "abcdefg");

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // No terminator lies within the given size, so the whole array counts as the existing length,
    // 4, and nothing is added.
    EXPECT_EQ(KemCStrLCat(unterminated, "xyz", sizeof unterminated), 4u + 3u);
    EXPECT_EQ(memcmp(unterminated, "abcd", 4), 0);
}

TEST(KemCStr, SnprintfReturnsTheFullLength)
{
    char b[4];
    EXPECT_EQ(KemSnprintf(b, sizeof b, "%s", "0123456789"), 10);
    EXPECT_STREQ(b, "012");
    EXPECT_EQ(KemSnprintf(b, sizeof b, "%s", "abcd"), 4); // exactly size: still terminated
    EXPECT_STREQ(b, "abc");
    // A null buffer of size 0 just measures the output.
    EXPECT_EQ(KemSnprintf(nullptr, 0, "%d", 12345), 5);
    char big[32];
    // 4000000000 is beyond a signed 32-bit value, so a %zu read with the wrong type would print
    // something else. The length is 10 + 1 + 2.
    EXPECT_EQ(KemSnprintf(big, sizeof big, "%zu|%zd", (size_t)4000000000u, (ptrdiff_t)-3), 13);
    EXPECT_STREQ(big, "4000000000|-3");
}

TEST(KemCStr, MemFind)
{
    const char hay[] = "abcabd\0xyz";
    // Leaves out the literal's closing NUL but keeps the one in the middle, which must not end the
    // search.
    const size_t n = sizeof hay - 1;
    // "ab" matches at index 0 and fails on the third byte; the search has to resume and find index
    // 3.
    EXPECT_EQ(KemMemFind(hay, n, "abd", 3), hay + 3);
    EXPECT_EQ(KemMemFind(hay, n, "\0x", 2), hay + 6);
    EXPECT_EQ(KemMemFind(hay, n, "xyz", 3), hay + 7);
    // "yz" matches the last two bytes, and the third would lie past the end, so it must not be
    // read.
    EXPECT_EQ(KemMemFind(hay, n, "yzz", 3), nullptr);
    EXPECT_EQ(KemMemFind(hay, 2, "abc", 3), nullptr);
    EXPECT_EQ(KemMemFind(hay, n, "", 0), hay);
}

TEST(KemCStr, WideToAsciiCopy)
{
    const uint16_t wide[] = {'H', 'i', 0xE9, '!', 0};
    char b[8];
    // Counts the characters copied, without the terminator. A unit outside ASCII, here 0xE9,
    // becomes a question mark.
    EXPECT_EQ(KemWideToAsciiCopy(b, wide, sizeof b), 4u);
    EXPECT_STREQ(b, "Hi?!");
    // Room for 3 gives 2 characters and a terminator. The result is what was written, not the full
    // length that KemCStrLCopy would report.
    EXPECT_EQ(KemWideToAsciiCopy(b, wide, 3), 2u);
    EXPECT_STREQ(b, "Hi");
    b[0] = 'X';
    EXPECT_EQ(KemWideToAsciiCopy(b, wide, 0), 0u);
    EXPECT_EQ(b[0], 'X');
}

// ---- UTF-8 / UTF-16 ----

TEST(KemUtf, UnitByUnitConversions)
{
    const uint16_t wide[] = {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    // A 16-bit unit takes at most 3 bytes when converted on its own, plus 1 for the terminator.
    char utf8[3 * 5 + 1];
    EXPECT_EQ(KemUtf16ToUtf8(wide, utf8), 1u + 2 + 3 + 3 + 3);
    EXPECT_STREQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80"); // surrogates one by one

    uint16_t back[16];
    uint32_t count = 0;
    ASSERT_TRUE(KemUtf8ToUtf16(utf8, back, &count));
    EXPECT_EQ(count, 5u);
    // The size includes the closing 0, so the terminator is compared as well. The two surrogates
    // come back as the same pair of units.
    EXPECT_EQ(memcmp(back, wide, sizeof wide), 0);
    // The count output is optional and may be null.
    ASSERT_TRUE(KemUtf8ToUtf16("", back, nullptr));
    EXPECT_EQ(back[0], 0);

    EXPECT_FALSE(KemUtf8ToUtf16("a\xF0\x9F\x98\x80", back, &count)); // 4-byte lead
    EXPECT_FALSE(KemUtf8ToUtf16("\xC3\xC0", back, &count));          // bad continuation
    EXPECT_FALSE(KemUtf8ToUtf16("\x80", back, &count));              // stray continuation
    EXPECT_FALSE(KemUtf8ToUtf16("\xE2\x82", back, &count));          // cut at the end

    const char* cursor = "\xE2\x82\xAC!";
    uint16_t unit = 0;
    // Decodes one character and moves the cursor past its 3 bytes. On failure, as below, the
    // cursor stays put.
    ASSERT_TRUE(KemUtf8DecodeChar(&cursor, &unit));
    EXPECT_EQ(unit, 0x20AC);
    EXPECT_STREQ(cursor, "!");
    const char* bad = "\xF0";
    EXPECT_FALSE(KemUtf8DecodeChar(&bad, &unit));
    EXPECT_STREQ(bad, "\xF0");
}

TEST(KemUtf, StandardConversions)
{
    const uint16_t wide[] = {'A', 0xE9, 0xD83D, 0xDE00, 0};
    const char* utf8 = "A\xC3\xA9\xF0\x9F\x98\x80";
    char out[16];
    // The pair 0xD83D 0xDE00 becomes one 4-byte sequence here, unlike in the unit-by-unit
    // conversion. 1 + 2 + 4 bytes and the terminator make 8, so the result counts the terminator
    // and 0 is left to mean failure.
    EXPECT_EQ(KemUtf16ToUtf8Win32(wide, out, sizeof out), 8u);
    EXPECT_STREQ(out, utf8);
    EXPECT_EQ(KemUtf16ToUtf8Win32(wide, out, 7), 0u); // no room for the terminator

    const uint16_t lone[] = {0xDC00, 'x', 0};
    // A surrogate without its partner turns into the replacement character, 3 bytes long, followed
    // by 'x' and the terminator.
    EXPECT_EQ(KemUtf16ToUtf8Win32(lone, out, sizeof out), 5u);
    EXPECT_STREQ(out, "\xEF\xBF\xBDx");

    uint16_t back[8];
    // The size is given in bytes, while the result counts 16-bit units including the terminator.
    EXPECT_EQ(KemUtf8ToUtf16Win32(utf8, back, sizeof back), 5u);
    EXPECT_EQ(memcmp(back, wide, sizeof wide), 0);
    EXPECT_EQ(KemUtf8ToUtf16Win32(utf8, back, 9), 0u); // 4 units of room, 5 needed
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
    // one. Bad input does not fail here: the stray byte and the cut sequence each give one 0xFFFD,
    // so with 'a', 'b' and the terminator there are 5 units.
    EXPECT_EQ(KemUtf8ToUtf16Win32("a\xFF"
                                  "b\xE2\x82",
                                  back, sizeof back),
              5u);
    EXPECT_EQ(back[1], 0xFFFD);
    EXPECT_EQ(back[2], 'b');
    EXPECT_EQ(back[3], 0xFFFD);
}
