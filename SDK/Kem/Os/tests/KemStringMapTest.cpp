/*
 * Tests a string-to-string map kept as an AVL tree, using std::map as the model for order and
 * content. CheckSubtree walks the nodes and verifies links, heights and balance after bulk
 * inserts, after erasing the root and after a long random run. Str wraps a KemString so that
 * temporary keys and values are freed at the end of their scope. A second test makes an insert
 * fail at its first, second and third allocation and expects the map to stay as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "Os/KemStringMap.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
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
    // link holds the address of the pointer that leads to this node, either the parent's left or
    // right or the map's root. A rotation that forgets to update it fails here.
    EXPECT_EQ(*n->link, n);
    if (n->left)
    {
        EXPECT_LT(KemStringCompare(&n->left->key, &n->key), 0);
    }
    if (n->right)
    {
        EXPECT_GT(KemStringCompare(&n->right->key, &n->key), 0);
    }
    // The recursion returns real heights counted from the leaves, so a stale stored height cannot
    // hide an imbalance. An empty subtree counts 0 and a leaf 1.
    int32_t l = CheckSubtree(n->left, n), r = CheckSubtree(n->right, n);
    EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << Key(n);
    int32_t h = 1 + std::max(l, r);
    EXPECT_EQ(n->height, h);
    return h;
}

// The map copies what it is given, so these may end right after the insert.
struct Str
{
    KemString s;
    Str(const std::string& t, KemAllocator* a) { KemStringConstructCStrLen(&s, t.data(), (uint32_t)t.size(), a); }
    ~Str() { KemStringDestruct(&s); }
};
} // namespace

TEST(KemStringMap, StaysBalancedAndOrdered)
{
    KemTestAllocator t;
    KemMap_KemString_KemString m;
    KemMap_KemString_KemStringConstruct(&m, t.get());
    std::map<std::string, std::string> model;
    // Ascending keys: the worst case of an unbalanced tree.
    for (int i = 0; i < 1024; ++i)
    {
        char key[16];
        // Zero padding makes byte order equal to number order; without it "10" would sort before
        // "9" and the keys would not ascend.
        snprintf(key, sizeof key, "%06d", i);
        Str k(key, t.get()), v(std::to_string(i), t.get());
        bool inserted = false;
        ASSERT_NE(KemMap_KemString_KemStringInsert(&m, &k.s, &v.s, &inserted), nullptr);
        EXPECT_TRUE(inserted);
        model[key] = std::to_string(i);
    }
    // Ten full levels hold 1023 nodes, so 1024 keys need at least 11. The bound therefore allows
    // just the lowest possible height.
    EXPECT_LE(KemMap_KemString_KemStringHeight(&m), 11);
    CheckSubtree(m.root, nullptr);

    {
        // A repeated key keeps the first value.
        Str k("000005", t.get()), v("new", t.get());
        // Starts as true, so the false expected below has to come from the call.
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
    // The root's key has already left the model, and upper_bound then gives the smallest key above
    // it, which is the in-order successor.
    EXPECT_EQ(Key(next), model.upper_bound(rootKey)->first);
    CheckSubtree(m.root, nullptr);

    // Random erases and inserts against std::map.
    std::mt19937 rng(7);
    // std::mt19937 with a fixed seed gives the same sequence on each run, so a failure can be
    // repeated.
    for (int step = 0; step < 3000; ++step)
    {
        // These keys are not padded, so they never match the six-digit keys from above. Those stay
        // in the tree while about 1500 possible new keys come and go among them.
        std::string key = std::to_string(rng() % 1500);
        if (rng() % 2)
        {
            Str ks(key, t.get()), vs(key, t.get());
            // The inserted flag is optional and may be null. Like emplace in the model, a repeated
            // key changes nothing.
            KemMap_KemString_KemStringInsert(&m, &ks.s, &vs.s, nullptr);
            model.emplace(key, key);
        }
        else if (auto* f = KemMap_KemString_KemStringFindCStr(&m, key.c_str()))
        {
            auto it = model.find(key);
            ASSERT_NE(it, model.end());
            // Taken before the erase, because erasing it from the model would invalidate the
            // iterator. Past the last key the map has to return null.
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
    ASSERT_EQ(KemMap_KemString_KemStringSize(&m), model.size());
    auto it = model.begin();
    // The sizes were found equal above, so the model iterator does not run past its end while the
    // map is walked.
    for (auto* x = KemMap_KemString_KemStringFirst(&m); x; x = KemMap_KemString_KemStringNext(x), ++it)
        EXPECT_EQ(Key(x), it->first);
    EXPECT_EQ(Key(KemMap_KemString_KemStringLast(&m)), model.rbegin()->first);
    KemMap_KemString_KemStringDestruct(&m);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

TEST(KemStringMap, InsertFailureLeavesMapUnchanged)
{
    // Each round refuses a different allocation, so a single insert must need at least three, and
    // whatever was obtained before the refusal has to be given back.
    for (uint64_t fail = 1; fail <= 3; ++fail)
    {
        KemTestAllocator t;
        KemMap_KemString_KemString m;
        KemMap_KemString_KemStringConstruct(&m, t.get());
        // These use the default allocator, so that t sees only the map's own allocations.
        Str a("a", KemAllocatorGetDefault()), b("b", KemAllocatorGetDefault());
        ASSERT_NE(KemMap_KemString_KemStringInsert(&m, &a.s, &a.s, nullptr), nullptr);
        // Set after the first insert, because the count starts from this call: 1 means the next
        // allocation.
        t.FailAt(fail);
        bool inserted = true;
        auto* n = KemMap_KemString_KemStringInsert(&m, &b.s, &b.s, &inserted);
        EXPECT_EQ(n, nullptr);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(KemMap_KemString_KemStringSize(&m), 1u);
        EXPECT_EQ(KemMap_KemString_KemStringFindCStr(&m, "b"), nullptr);
        KemMap_KemString_KemStringDestruct(&m);
        EXPECT_EQ(t.LiveBlocks(), 0u);
    }
}
