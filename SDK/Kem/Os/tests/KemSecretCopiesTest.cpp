// Secrets leave no copies behind: a string that grows gives back only wiped buffers, and a
// forked child obfuscates its log with a key of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemString.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

// An allocator on the heap that keeps a copy of every block given back to it.
struct RecordingAllocator
{
    // The allocator carries this object's address as its context, so a recorder must stay where it
    // was built while a string still uses it.
    RecordingAllocator() { KemAllocatorConstruct(&base, &Allocate, &Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(KemAllocator*, uint32_t size) { return malloc(size); }
    static void Deallocate(KemAllocator* a, void* block, uint32_t size)
    {
        // The copy is taken before free, because the block can't be read afterwards. Building it
        // with an explicit size keeps bytes past a terminating zero, where a remnant of the text
        // could sit.
        static_cast<RecordingAllocator*>(a->context)->freed.emplace_back(static_cast<char*>(block), size);
        free(block);
    }
    // True when a given-back block still holds text.
    bool FreedHolds(const std::string& text) const
    {
        for (const std::string& block : freed)
            if (block.find(text) != std::string::npos)
                return true;
        return false;
    }
    KemAllocator base;
    std::vector<std::string> freed;
};

TEST(KemStringSecretGrowth, NoGrownOutBufferKeepsTheSecret)
{
    const char* const secret = "pa55w0rd-of-the-user";
    struct Case
    {
        const char* name;
        // Returns false when the operation itself fails, so a case can't pass without having done
        // its work.
        std::function<bool(KemString*)> grow;
    } cases[] = {
        {"append", [](KemString* s) { return KemStringAppendCStr(s, std::string(100, 'x').c_str()) != nullptr; }},
        {"append a char at a time",
         [](KemString* s)
         {
             for (int i = 0; i < 200; ++i)
                 if (!KemStringAppendChar(s, 'y'))
                     return false;
             return true;
         }},
        {"append formatted", [](KemString* s) { return KemStringAppendFormatted(s, "%0100d", 7) != nullptr; }},
        {"insert in front", [](KemString* s) { return KemStringReplace(s, 0, 0, std::string(90, 'z').c_str(), 90) != nullptr; }},
        {"assign a longer text",
         [](KemString* s) { return KemStringAssignCStr(s, std::string(300, 'w').c_str()) != nullptr; }},
        {"reserve", [](KemString* s) { return KemStringReserve(s, 4096); }},
        {"clear and shrink",
         [](KemString* s)
         {
             // The text is emptied first and the buffer given back by the reserve, so this covers
             // a buffer whose length no longer tells that it held the secret.
             KemStringClear(s);
             return KemStringReserve(s, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case keeps blocks of earlier cases out of the check; declared
        // before the string, it also outlives it.
        RecordingAllocator allocator;
        KemString s;
        ASSERT_NE(KemStringConstructCStr(&s, secret, &allocator.base), nullptr);
        ASSERT_TRUE(c.grow(&s));
        // With nothing given back, the search below would find nothing and prove nothing.
        EXPECT_FALSE(allocator.freed.empty()); // the text did move
        EXPECT_FALSE(allocator.FreedHolds(secret));
        // Destruction gives back the buffer still in use, so the second search covers the last
        // block too.
        KemStringDestructWiped(&s);
        EXPECT_FALSE(allocator.FreedHolds(secret));
    }
}

std::string Obfuscated(const char* text)
{
    KemString in, out;
    KemStringConstructCStr(&in, text, KemAllocatorGetDefault());
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    std::string digits = KemLogObfuscate(&in, &out) ? KemStringGetCStr(&out) : "";
    KemStringDestruct(&in);
    KemStringDestruct(&out);
    return digits;
}

TEST(KemLogObfuscationFork, AForkedChildDrawsAKeyOfItsOwn)
{
    ASSERT_TRUE(KemOsInitialize());
    KemLogSetObfuscationMode(1);
    const std::string parent = Obfuscated("alice@example.com");
    ASSERT_EQ(parent.size(), 40u);
    std::string fromChild;
    const int status = KemPeerRunForked(
        [](std::string* out) {
            // Twice: the child's own key stays the same for the rest of its life.
            const std::string first = Obfuscated("alice@example.com");
            *out = first + (Obfuscated("alice@example.com") == first ? "=" : "!");
            return 0;
        },
        &fromChild);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 40 digits plus the one mark that tells whether the child's two results matched.
    ASSERT_EQ(fromChild.size(), 41u);
    EXPECT_EQ(fromChild.back(), '=');
    EXPECT_NE(fromChild.substr(0, 40), parent);
    // The parent keeps its key.
    EXPECT_EQ(Obfuscated("alice@example.com"), parent);
    // The mode is set through a global call, so it is put back for tests that run later in this
    // process.
    KemLogSetObfuscationMode(0);
    KemOsUninitialize();
}

} // namespace
