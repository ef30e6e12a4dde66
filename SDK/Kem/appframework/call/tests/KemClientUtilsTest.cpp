#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

#include "Os/KemHmacSha1.h"
#include "Os/KemLog.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemLogTesting.h"
#include "Os/testing/KemTestAllocator.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
// The hex digest `openssl dgst -sha1 -hmac key` prints for text, "" when it cannot run.
std::string OpensslHmac(const std::string& key, const std::string& text)
{
    // mkstemp overwrites the X's in place, so the path has to be a writable array.
    char path[] = "/tmp/kem-clientutils-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    // The text goes through a file, so spaces and non-ASCII characters in it need no shell
    // quoting. Only the key appears on the command line, between single quotes.
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    std::string out;
    if (written)
    {
        std::string cmd = "openssl dgst -sha1 -hmac '" + key + "' -r " + path + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char line[256] = {};
        // With -r the digest comes first, followed by a space and the file name, so cutting at the
        // first space leaves only the hex digits. If openssl prints nothing, out stays empty.
        if (p && fgets(line, sizeof line, p))
            out.assign(line, strcspn(line, " \n"));
        if (p)
            pclose(p);
    }
    unlink(path);
    return out;
}

struct ObfuscationOn
{
    explicit ObfuscationOn(const std::string& key)
    {
        ok = KemLogTestingSetObfuscationKey((const uint8_t*)key.data(), key.size());
        KemLogSetObfuscationMode(1);
    }
    ~ObfuscationOn() { KemLogSetObfuscationMode(0); }
    bool ok;
};

std::string Key(const KemMapNode_KemString_KemString* n)
{
    return std::string(KemStringGetCStr(&n->key), KemStringGetLength(&n->key));
}

// Checks order, parent links, stored heights and the AVL balance of every node.
int32_t CheckSubtree(const KemMapNode_KemString_KemString* n, const KemMapNode_KemString_KemString* parent)
{
    if (!n)
        return 0;
    EXPECT_EQ(n->parent, parent);
    // link must lead to a pointer that holds this very node; a rotation or erase that moves a node
    // without updating link shows up here.
    EXPECT_EQ(*n->link, n);
    if (n->left)
    {
        EXPECT_LT(KemStringCompare(&n->left->key, &n->key), 0);
    }
    if (n->right)
    {
        EXPECT_GT(KemStringCompare(&n->right->key, &n->key), 0);
    }
    int32_t l = CheckSubtree(n->left, n), r = CheckSubtree(n->right, n);
    EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << Key(n);
    // The height is recomputed from the children instead of trusting the stored one: an empty
    // subtree counts 0 and a leaf 1.
    int32_t h = 1 + std::max(l, r);
    EXPECT_EQ(n->height, h);
    return h;
}

// The allocator passed in decides whether the string's memory counts towards a test allocator's
// failures and live blocks.
struct Str
{
    KemString s;
    Str(const std::string& t, KemAllocator* a) { KemStringConstructCStrLen(&s, t.data(), (uint32_t)t.size(), a); }
    ~Str() { KemStringDestruct(&s); }
};
} // namespace

TEST(KemClientUtils, LogSafeFormMatchesOpensslHmacAndPlainWhenOff)
{
    KemAllocator* a = KemAllocatorGetDefault();
    char buf[64];
    // Off: the text itself.
    ASSERT_TRUE(KemClientUtilsGetUnreadableCharInCharOut("alice@example.com", buf, sizeof buf, a));
    EXPECT_STREQ(buf, "alice@example.com");

    const std::string key = "k3y-for-logs";
    ObfuscationOn on(key);
    ASSERT_TRUE(on.ok);
    for (const char* text : {"alice@example.com", "Zoë Ünïcode", "x", "proxy user with spaces"})
    {
        std::string expected = OpensslHmac(key, text);
        if (expected.empty())
            GTEST_SKIP() << "openssl dgst could not run";
        ASSERT_TRUE(KemClientUtilsGetUnreadableCharInCharOut(text, buf, sizeof buf, a)) << text;
        EXPECT_EQ(std::string(buf), expected) << text;
        Str s(text, a);
        char viaString[64];
        ASSERT_TRUE(KemClientUtilsGetUnreadableStringInCharOut(&s.s, viaString, sizeof viaString, a));
        EXPECT_STREQ(viaString, buf);
    }
    // The obfuscation key itself is an HMAC-SHA-1 context: the core's RFC 2202 cases hold.
    EXPECT_TRUE(KemHmacSha1SelfTest());
}

TEST(KemClientUtils, LogSafeFormCutsAndRefusesBadInput)
{
    KemAllocator* a = KemAllocatorGetDefault();
    ObfuscationOn on("cut");
    ASSERT_TRUE(on.ok);
    // SHA-1 gives 20 bytes, hence 40 hex digits and a terminator in full. The 12 bytes of cut
    // leave room for 11 digits.
    char full[41], cut[12];
    // Z is no hex digit, so a missing terminator or an unwritten place cannot pass for part of the
    // digest.
    memset(cut, 'Z', sizeof cut);
    ASSERT_TRUE(KemClientUtilsGetUnreadableCharInCharOut("bob", full, sizeof full, a));
    EXPECT_EQ(strlen(full), 40u);
    ASSERT_TRUE(KemClientUtilsGetUnreadableCharInCharOut("bob", cut, sizeof cut, a));
    EXPECT_EQ(std::string(cut), std::string(full, 11));

    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("warning@KemAppFramework");
    // Filled beforehand, so an empty string afterwards proves that the refusal itself cleared the
    // buffer.
    char out[8] = "junk";
    EXPECT_FALSE(KemClientUtilsGetUnreadableCharInCharOut("", out, sizeof out, a));
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_FALSE(KemClientUtilsGetUnreadableCharInCharOut(nullptr, out, sizeof out, a));
    EXPECT_STREQ(out, "");
    KemString empty;
    KemStringConstructDefault(&empty, a);
    strcpy(out, "junk");
    EXPECT_FALSE(KemClientUtilsGetUnreadableStringInCharOut(&empty, out, sizeof out, a));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(log.Containing("No valid string to convert to unreadable").size(), 3u);

    // Memory running out on the way: "" and false, nothing leaked.
    for (uint64_t n = 1; n <= 3; ++n)
    {
        KemTestAllocator t;
        t.FailAt(n);
        strcpy(out, "junk");
        // Success is accepted too, since the call may need fewer than n allocations; the 8-byte
        // buffer then holds 7 digits.
        bool ok = KemClientUtilsGetUnreadableCharInCharOut("carol", out, sizeof out, t.get());
        if (!ok)
            EXPECT_STREQ(out, "");
        else
            EXPECT_EQ(strlen(out), 7u);
    }
}

TEST(KemClientUtils, UnorderedStringMapKeepsPrimeBucketCounts)
{
    // Declared first and so destroyed last, after the strings that take their memory from it.
    KemTestAllocator t;
    KemUnordered_KemString__KemString m;
    ASSERT_TRUE(KemUnordered_KemString__KemStringConstruct(&m, KemStringHashOp, 0, t.get(), t.get()));
    EXPECT_EQ(KemUnordered_KemString__KemStringBucketCount(&m), 2u);
    // The table grows when the entries would outnumber the buckets: the third insert moves 2 to 3,
    // the fourth moves 3 to 7, and 7 lasts until the eighth makes it 17.
    const uint32_t expected[] = {2, 2, 3, 7, 7, 7, 7, 17};
    for (uint32_t i = 0; i < 8; ++i)
    {
        Str k("k" + std::to_string(i), t.get()), v("v", t.get());
        bool inserted = false;
        KemUnordered_KemString__KemStringInsert(&m, &k.s, &v.s, &inserted);
        EXPECT_TRUE(inserted);
        EXPECT_EQ(KemUnordered_KemString__KemStringBucketCount(&m), expected[i]) << "after " << i + 1;
    }
    Str k("k3", t.get()), v("other", t.get());
    // Starts as true so that the map has to write false for the repeated key.
    bool inserted = true;
    auto* n = KemUnordered_KemString__KemStringInsert(&m, &k.s, &v.s, &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_STREQ(KemStringGetCStr(&n->value.second), "v");
    KemUnordered_KemString__KemStringDestruct(&m);
}

TEST(KemClientUtils, OrderedStringMapStaysBalancedAndOrdered)
{
    KemTestAllocator t;
    KemMap_KemString_KemString m;
    KemMap_KemString_KemStringConstruct(&m, t.get());
    std::map<std::string, std::string> model;
    // Ascending keys: the worst case of an unbalanced tree.
    for (int i = 0; i < 1024; ++i)
    {
        char key[16];
        // Zero padding makes text order equal numeric order; unpadded, "10" would sort before "9".
        snprintf(key, sizeof key, "%06d", i);
        Str k(key, t.get()), v(std::to_string(i), t.get());
        bool inserted = false;
        ASSERT_NE(KemMap_KemString_KemStringInsert(&m, &k.s, &v.s, &inserted), nullptr);
        EXPECT_TRUE(inserted);
        model[key] = std::to_string(i);
    }
    // Ten full levels hold 1023 keys, so 1024 need at least 11; without balancing, ascending keys
    // would form a chain 1024 deep.
    EXPECT_LE(KemMap_KemString_KemStringHeight(&m), 11);
    CheckSubtree(m.root, nullptr);

    {
        // A repeated key keeps the first value.
        Str k("000005", t.get()), v("new", t.get());
        bool inserted = true;
        auto* n = KemMap_KemString_KemStringInsert(&m, &k.s, &v.s, &inserted);
        EXPECT_FALSE(inserted);
        EXPECT_STREQ(KemStringGetCStr(&n->value), "5");
    }

    // Erasing the root gives its in-order successor.
    std::string rootKey = Key(m.root);
    auto* next = KemMap_KemString_KemStringErase(&m, m.root);
    model.erase(rootKey);
    ASSERT_NE(next, nullptr);
    // upper_bound needs no exact match, so it finds the successor although the key has already
    // left the model: 000512 for a root of 000511.
    EXPECT_EQ(Key(next), model.upper_bound(rootKey)->first);
    CheckSubtree(m.root, nullptr);

    // Random erases and inserts against std::map.
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; ++step)
    {
        // These keys have at most four digits and never equal the six-digit ones above, so the
        // random erases leave the earlier keys in place as neighbours.
        std::string key = std::to_string(rng() % 1500);
        if (rng() % 2)
        {
            Str ks(key, t.get()), vs(key, t.get());
            KemMap_KemString_KemStringInsert(&m, &ks.s, &vs.s, nullptr);
            // emplace keeps an existing value, just as the map's insert does.
            model.emplace(key, key);
        }
        else if (auto* f = KemMap_KemString_KemStringFindCStr(&m, key.c_str()))
        {
            auto it = model.find(key);
            ASSERT_NE(it, model.end());
            // The successor is taken while the entry still exists; the assertion before it keeps
            // end() from being advanced.
            auto after = std::next(it);
            auto* got = KemMap_KemString_KemStringErase(&m, f);
            if (after == model.end())
                EXPECT_EQ(got, nullptr);
            else
                EXPECT_EQ(Key(got), after->first);
            model.erase(it);
        }
        else
            EXPECT_EQ(model.count(key), 0u);
    }
    CheckSubtree(m.root, nullptr);
    // Equal sizes are required first because the walk below advances both containers in step.
    ASSERT_EQ(KemMap_KemString_KemStringSize(&m), model.size());
    auto it = model.begin();
    for (auto* x = KemMap_KemString_KemStringFirst(&m); x; x = KemMap_KemString_KemStringNext(x), ++it)
        EXPECT_EQ(Key(x), it->first);
    EXPECT_EQ(Key(KemMap_KemString_KemStringLast(&m)), model.rbegin()->first);
    KemMap_KemString_KemStringDestruct(&m);
    // The strings built from t ended with their own scopes, so a block still live here would have
    // been left by the map.
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

TEST(KemClientUtils, OrderedStringMapInsertFailureLeavesMapUnchanged)
{
    // Each round must fail, which holds because inserting one entry takes at least three
    // allocations.
    for (uint64_t fail = 1; fail <= 3; ++fail)
    {
        KemTestAllocator t;
        KemMap_KemString_KemString m;
        KemMap_KemString_KemStringConstruct(&m, t.get());
        // Taken from the default allocator, so the failure count below meets only the map's own
        // allocations.
        Str a("a", KemAllocatorGetDefault()), b("b", KemAllocatorGetDefault());
        ASSERT_NE(KemMap_KemString_KemStringInsert(&m, &a.s, &a.s, nullptr), nullptr);
        t.FailAt(fail);
        bool inserted = true;
        auto* n = KemMap_KemString_KemStringInsert(&m, &b.s, &b.s, &inserted);
        EXPECT_EQ(n, nullptr);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(KemMap_KemString_KemStringSize(&m), 1u);
        // A failed insert must not leave a partly built node reachable, and the live-block check
        // below shows that its memory was given back.
        EXPECT_EQ(KemMap_KemString_KemStringFindCStr(&m, "b"), nullptr);
        KemMap_KemString_KemStringDestruct(&m);
        EXPECT_EQ(t.LiveBlocks(), 0u);
    }
}
