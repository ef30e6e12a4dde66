/*
 * Drives generated hash maps keyed by number and by string, then inspects their internals, where
 * one linked list holds all nodes and each bucket names its first node and a count. The
 * number-keyed cases compare results with known values or a standard multimap; the string-keyed
 * ones also make chosen allocations fail and compare the map before and after. Both fixtures own a
 * counting allocator whose totals are read in TearDown, so a test has to destruct the maps it
 * built before its body ends.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KemContainerTestTypes.h"
#include "Os/KemUnordered.h"

// A string-keyed multimap of pointers, declared as a later module would.
KEM_UNORDERED_DEFINE_IN(TestText, TestText, TestTextOps, KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>, "KemTest");

namespace
{

typedef KemUnordered_KemUint__KemVoidPtr UintMap;
typedef KemUnorderedNode_KemUint__KemVoidPtr UintNode;

// Every bucket's nodes are adjacent, hash into it and are counted; empty buckets name the
// sentinel; equal keys are adjacent; the counts add up to the size.
template <class M, class Node, class Hash, class Eq>
void CheckInvariants(const M* m, Hash hash, Eq equal)
{
    uint32_t buckets = (uint32_t)(m->buckets.end - m->buckets.begin);
    uint32_t total = 0;
    for (uint32_t b = 0; b < buckets; ++b)
    {
        const KemUnorderedBucket& bucket = m->buckets.begin[b];
        total += bucket.count;
        if (bucket.count == 0)
        {
            // The sentinel is a member of the map itself, so its address differs from map to map.
            // After a swap, an empty bucket still naming the other map's sentinel fails here.
            EXPECT_EQ(&m->nodes.link, bucket.first);
            continue;
        }
        KemListLink* link = bucket.first;
        for (uint32_t i = 0; i < bucket.count; ++i, link = link->next)
        {
            // A count larger than the list stops here, before the sentinel, which has no key, is
            // read as a node. ASSERT returns from this function only; the calling test goes on.
            ASSERT_NE(&m->nodes.link, link);
            // The cast relies on the link sitting at the very start of the node.
            EXPECT_EQ(b, hash(&reinterpret_cast<Node*>(link)->value.first) % buckets);
        }
    }
    EXPECT_EQ(m->size, total);
    EXPECT_LE(m->size, buckets);
    uint32_t walked = 0;
    // Once the run of a key ends, that key never appears again.
    std::vector<const Node*> runStarts;
    const Node* prev = nullptr;
    for (KemListLink* link = m->nodes.link.next; link != &m->nodes.link; link = link->next, ++walked)
    {
        const Node* n = reinterpret_cast<const Node*>(link);
        // For keys A A B A the last A follows B, so it counts as a new run, and the loop below
        // finds the first A among the earlier run starts and fails. Every distinct key is compared
        // with all those before it, so the cost grows with the square of their number.
        if (!prev || !equal(&prev->value.first, &n->value.first))
        {
            for (const Node* s : runStarts)
                EXPECT_FALSE(equal(&s->value.first, &n->value.first));
            runStarts.push_back(n);
        }
        prev = n;
    }
    EXPECT_EQ(m->size, walked);
}

TEST(KemUnorderedPrimes, TableAndChoice)
{
    const uint32_t head[] = {2, 3, 7, 17, 31, 61, 127, 257, 509, 1021, 2053, 4093, 8191, 16381, 32771, 65537};
    ASSERT_GE(KemUnorderedPrimeCount, 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(head[i], KemUnorderedPrimes[i]);
    EXPECT_EQ(4294967291u, KemUnorderedPrimes[KemUnorderedPrimeCount - 1]);
    for (uint32_t i = 0; i < KemUnorderedPrimeCount; ++i)
    {
        // 64 bits are needed for the trial division: at the last entry d reaches 65536, whose
        // square is 2^32. In 32 bits that square would wrap to 0 and the loop would run on.
        uint64_t p = KemUnorderedPrimes[i];
        if (i)
        {
            EXPECT_GT(p, KemUnorderedPrimes[i - 1]);
        }
        for (uint64_t d = 2; d * d <= p; ++d)
            ASSERT_NE(0u, p % d) << p;
    }
    struct
    {
        // The choice is the first table entry not below the request: 61 stays 61, while 62 moves
        // on to 127. A request above the last entry gets that last entry, so the result can be
        // smaller than what was asked for.
        uint32_t request, buckets;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 7}, {50, 61}, {61, 61}, {62, 127}, {0xFFFFFFFFu, 4294967291u}};
    for (auto c : cases)
        EXPECT_EQ(c.buckets, KemUnorderedNextPrime(c.request)) << c.request;
}

class UintMapTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown also runs after an ASSERT has left a test early and skipped its Destruct calls,
        // so blocks reported here may only follow from an earlier failure.
        EXPECT_EQ(0u, ta.LiveBlocks());
        EXPECT_EQ(0u, ta.BadFrees());
    }
    void Check(const UintMap* m) { CheckInvariants<UintMap, UintNode>(m, KemUintHash, KemUintEqual); }
    KemTestAllocator ta;
};

TEST_F(UintMapTest, GrowsBeforeInsertionToKeepLoadAtMostOne)
{
    for (uint32_t request : {0u, 2u})
    {
        UintMap m;
        ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstruct(&m, KemUintHash, request, ta.get(), ta.get()));
        EXPECT_EQ(2u, KemUnordered_KemUint__KemVoidPtrBucketCount(&m));
        // Entry k is the bucket count once k + 1 keys are in. The third key needs 3 buckets, the
        // fourth asks for 4 and gets 7, and the eighth asks for 8 and gets 17.
        uint32_t expected[] = {2, 2, 3, 7, 7, 7, 7, 17, 17};
        for (uint32_t k = 0; k < 9; ++k)
        {
            bool inserted = false;
            void* v = nullptr;
            ASSERT_NE(KemUnordered_KemUint__KemVoidPtrEnd(&m), KemUnordered_KemUint__KemVoidPtrInsert(&m, &k, &v, &inserted));
            EXPECT_TRUE(inserted);
            EXPECT_EQ(expected[k], KemUnordered_KemUint__KemVoidPtrBucketCount(&m)) << "after key " << k;
            Check(&m);
        }
        KemUnordered_KemUint__KemVoidPtrDestruct(&m);
    }
}

TEST_F(UintMapTest, ExistingKeyKeepsItsValue)
{
    UintMap m;
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstruct(&m, KemUintHash, 16, ta.get(), ta.get()));
    EXPECT_EQ(17u, KemUnordered_KemUint__KemVoidPtrBucketCount(&m));
    uint32_t k = 5;
    int a, b;
    void* va = &a;
    void* vb = &b;
    bool inserted = false;
    UintNode* first = KemUnordered_KemUint__KemVoidPtrInsert(&m, &k, &va, &inserted);
    EXPECT_TRUE(inserted);
    UintNode* again = KemUnordered_KemUint__KemVoidPtrInsert(&m, &k, &vb, &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(first, again);
    EXPECT_EQ(&a, again->value.second);
    EXPECT_EQ(first, KemUnordered_KemUint__KemVoidPtrFindOrInsert(&m, &k, &vb));
    EXPECT_EQ(1u, KemUnordered_KemUint__KemVoidPtrSize(&m));
    uint32_t missing = 6;
    EXPECT_EQ(KemUnordered_KemUint__KemVoidPtrEnd(&m), KemUnordered_KemUint__KemVoidPtrFind(&m, &missing));
    EXPECT_EQ(0u, KemUnordered_KemUint__KemVoidPtrEraseKey(&m, &missing));
    EXPECT_EQ(1u, KemUnordered_KemUint__KemVoidPtrEraseKey(&m, &k));
    EXPECT_TRUE(KemUnordered_KemUint__KemVoidPtrEmpty(&m));
    Check(&m);
    KemUnordered_KemUint__KemVoidPtrDestruct(&m);
}

TEST_F(UintMapTest, MatchesAModelUnderRandomOperations)
{
    UintMap m;
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstruct(&m, KemUintHash, 0, ta.get(), ta.get()));
    // The multimap is the reference: each step runs on both containers and the answers are
    // compared.
    std::multimap<uint32_t, uintptr_t> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 4000; ++step)
    {
        uint32_t key = rng() % 300;
        // The step number serves as the value, so nodes with equal keys still differ and a wrong
        // one is noticed.
        void* value = (void*)(uintptr_t)step;
        switch (rng() % 5)
        {
        case 0:
        case 1:
            ASSERT_NE(nullptr, KemUnordered_KemUint__KemVoidPtrInsertMulti(&m, &key, &value));
            model.emplace(key, step);
            break;
        case 2:
        {
            bool inserted;
            KemUnordered_KemUint__KemVoidPtrInsert(&m, &key, &value, &inserted);
            // The model is asked before it is updated. A key present several times through
            // InsertMulti still blocks Insert, so a node is added only when the count is 0.
            EXPECT_EQ(model.count(key) == 0, inserted);
            if (inserted)
                model.emplace(key, step);
            break;
        }
        case 3:
            EXPECT_EQ(model.count(key), KemUnordered_KemUint__KemVoidPtrEraseKey(&m, &key));
            model.erase(key);
            break;
        case 4:
        {
            UintNode *first, *last;
            KemUnordered_KemUint__KemVoidPtrEqualRange(&m, &key, &first, &last);
            // Multisets leave the order within a run out of the comparison. For an absent key the
            // wanted set is empty, so first and last have to be equal.
            std::multiset<uintptr_t> got, want;
            for (UintNode* n = first; n != last; n = KemUnordered_KemUint__KemVoidPtrNext(n))
            {
                EXPECT_EQ(key, n->value.first);
                got.insert((uintptr_t)n->value.second);
            }
            auto range = model.equal_range(key);
            for (auto it = range.first; it != range.second; ++it)
                want.insert(it->second);
            EXPECT_EQ(want, got);
            EXPECT_EQ(model.count(key), KemUnordered_KemUint__KemVoidPtrCount(&m, &key));
            break;
        }
        }
        ASSERT_EQ(model.size(), KemUnordered_KemUint__KemVoidPtrSize(&m));
        if (step % 500 == 0)
            Check(&m);
    }
    Check(&m);
    // Erase every node by iteration.
    for (UintNode* n = KemUnordered_KemUint__KemVoidPtrBegin(&m); n != KemUnordered_KemUint__KemVoidPtrEnd(&m);)
        n = KemUnordered_KemUint__KemVoidPtrErase(&m, n);
    // Erase returns the following node, so the loop above goes on without reading the one it has
    // just removed.
    EXPECT_EQ(0u, KemUnordered_KemUint__KemVoidPtrSize(&m));
    Check(&m);
    KemUnordered_KemUint__KemVoidPtrDestruct(&m);
}

TEST_F(UintMapTest, SwapCopyAssignAndClear)
{
    UintMap a, b;
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstruct(&a, KemUintHash, 0, ta.get(), ta.get()));
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstruct(&b, KemUintHash, 0, ta.get(), ta.get()));
    for (uint32_t k = 0; k < 20; ++k)
    {
        void* v = (void*)(uintptr_t)(k + 100);
        ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrInsertMulti(&a, &k, &v));
    }
    KemUnordered_KemUint__KemVoidPtrSwap(&a, &b);
    EXPECT_EQ(0u, KemUnordered_KemUint__KemVoidPtrSize(&a));
    EXPECT_EQ(20u, KemUnordered_KemUint__KemVoidPtrSize(&b));
    Check(&a);
    Check(&b);
    uint32_t k = 3;
    void* v = nullptr;
    // Key 3 now goes into the emptied map, while the other one must still give 3 + 100 = 103 for
    // it. Nodes or buckets still shared after the swap would show up here.
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrInsertMulti(&a, &k, &v));
    EXPECT_EQ((void*)(uintptr_t)103, KemUnordered_KemUint__KemVoidPtrFind(&b, &k)->value.second);
    Check(&a);

    UintMap c;
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrConstructCopy(&c, &b));
    Check(&c);
    EXPECT_EQ(20u, KemUnordered_KemUint__KemVoidPtrSize(&c));
    // Assign replaces instead of adding: the single node in a goes, and the size becomes 20, not
    // 21.
    ASSERT_TRUE(KemUnordered_KemUint__KemVoidPtrAssign(&a, &c));
    Check(&a);
    EXPECT_EQ(20u, KemUnordered_KemUint__KemVoidPtrSize(&a));
    uint32_t buckets = KemUnordered_KemUint__KemVoidPtrBucketCount(&c);
    KemUnordered_KemUint__KemVoidPtrClear(&c);
    EXPECT_EQ(buckets, KemUnordered_KemUint__KemVoidPtrBucketCount(&c));
    EXPECT_TRUE(KemUnordered_KemUint__KemVoidPtrEmpty(&c));
    Check(&c);
    for (UintMap* m : {&a, &b, &c})
        KemUnordered_KemUint__KemVoidPtrDestruct(m);
}

// String keys: the key is copied into its node and freed with it; every allocation failure
// (node, key copy, rehash) leaves the map as it was.
class TextMapTest : public ::testing::Test
{
protected:
    typedef KemUnordered_TestText__KemVoidPtr M;
    typedef KemUnorderedNode_TestText__KemVoidPtr N;

    std::multiset<std::string> Keys(const M* m)
    {
        // The copies are sorted and own their text, so a snapshot outlives the nodes and is not
        // affected when a rehash changes their order.
        std::multiset<std::string> out;
        for (N* n = KemUnordered_TestText__KemVoidPtrBegin(m); n != KemUnordered_TestText__KemVoidPtrEnd(m);
             n = KemUnordered_TestText__KemVoidPtrNext(n))
            out.insert(n->value.first.data);
        return out;
    }
    void Check(const M* m) { CheckInvariants<M, N>(m, TestTextHash, TestTextEqual); }
    void TearDown() override
    {
        EXPECT_EQ(0u, ta.LiveBlocks());
        EXPECT_EQ(0u, ta.BadFrees());
    }
    KemTestAllocator ta;
};

TEST_F(TextMapTest, MultimapKeepsEqualKeysTogether)
{
    M m;
    ASSERT_TRUE(KemUnordered_TestText__KemVoidPtrConstruct(&m, TestTextHash, 16, ta.get(), ta.get()));
    const char* keys[] = {"alice", "bob", "alice", "carol", "bob", "alice", "dave", "erin", "frank", "gina",
                          "hank",  "ivy", "jack",  "kim",   "lee", "mo",    "ned",  "olga", "pat",   "alice"};
    for (const char* k : keys)
    {
        TextHolder h(k, ta.get());
        void* v = (void*)k;
        ASSERT_NE(nullptr, KemUnordered_TestText__KemVoidPtrInsertMulti(&m, &h.t, &v));
        // The map starts with 17 buckets, so the 18th key, olga, forces a rehash with runs already
        // in place, and the last alice has to join its run afterwards.
        Check(&m);
    }
    TextHolder alice("alice", ta.get());
    N *first, *last;
    KemUnordered_TestText__KemVoidPtrEqualRange(&m, &alice.t, &first, &last);
    int count = 0;
    for (N* n = first; n != last; n = KemUnordered_TestText__KemVoidPtrNext(n), ++count)
        EXPECT_STREQ("alice", n->value.first.data);
    EXPECT_EQ(4, count);
    N* afterAlice = KemUnordered_TestText__KemVoidPtrErase(&m, first);
    EXPECT_EQ(3u, KemUnordered_TestText__KemVoidPtrCount(&m, &alice.t));
    (void)afterAlice;
    EXPECT_EQ(3u, KemUnordered_TestText__KemVoidPtrEraseKey(&m, &alice.t));
    EXPECT_EQ(16u, KemUnordered_TestText__KemVoidPtrSize(&m));
    Check(&m);
    KemUnordered_TestText__KemVoidPtrDestruct(&m);
}

TEST_F(TextMapTest, InsertFailuresChangeNothing)
{
    M m;
    ASSERT_TRUE(KemUnordered_TestText__KemVoidPtrConstruct(&m, TestTextHash, 0, ta.get(), ta.get()));
    // Going from 0 to 40 keys crosses several growth steps, so failures also hit the rehash and
    // not just the node and the key copy.
    for (int i = 0; i < 40; ++i)
    {
        std::string key = "key" + std::to_string(i);
        TextHolder h(key.c_str(), ta.get());
        void* v = nullptr;
        // Each pass lets a later allocation fail. Once n is larger than the number the insertion
        // makes, nothing fails, the key goes in and the loop ends.
        for (uint64_t n = 1;; ++n)
        {
            auto before = Keys(&m);
            uint32_t buckets = KemUnordered_TestText__KemVoidPtrBucketCount(&m);
            size_t blocks = ta.LiveBlocks();
            ta.FailAt(n);
            bool inserted = false;
            N* node = KemUnordered_TestText__KemVoidPtrInsert(&m, &h.t, &v, &inserted);
            ta.FailAt(0);
            if (inserted)
            {
                EXPECT_STREQ(key.c_str(), node->value.first.data);
                break;
            }
            EXPECT_EQ(KemUnordered_TestText__KemVoidPtrEnd(&m), node);
            EXPECT_EQ(before, Keys(&m));
            EXPECT_EQ(buckets, KemUnordered_TestText__KemVoidPtrBucketCount(&m));
            EXPECT_EQ(blocks, ta.LiveBlocks());
            ASSERT_LT(n, 10u);
        }
        Check(&m);
    }
    // Copy and assign: null / false and nothing left behind on every failure.
    for (uint64_t n = 1;; ++n)
    {
        // A failed ConstructCopy leaves nothing to destruct, so copy is simply abandoned on those
        // passes.
        M copy;
        size_t blocks = ta.LiveBlocks();
        ta.FailAt(n);
        bool ok = KemUnordered_TestText__KemVoidPtrConstructCopy(&copy, &m) != nullptr;
        ta.FailAt(0);
        if (ok)
        {
            EXPECT_EQ(Keys(&m), Keys(&copy));
            Check(&copy);
            KemUnordered_TestText__KemVoidPtrDestruct(&copy);
            break;
        }
        EXPECT_EQ(blocks, ta.LiveBlocks());
        ASSERT_LT(n, 200u);
    }
    M target;
    ASSERT_TRUE(KemUnordered_TestText__KemVoidPtrConstruct(&target, TestTextHash, 0, ta.get(), ta.get()));
    {
        TextHolder h("old", ta.get());
        void* v = nullptr;
        ASSERT_TRUE(KemUnordered_TestText__KemVoidPtrInsertMulti(&target, &h.t, &v));
    }
    for (uint64_t n = 1;; ++n)
    {
        size_t blocks = ta.LiveBlocks();
        ta.FailAt(n);
        bool ok = KemUnordered_TestText__KemVoidPtrAssign(&target, &m);
        ta.FailAt(0);
        if (ok)
            break;
        // The old contents have to survive until the whole copy exists; freeing them first would
        // lose them on a late failure.
        EXPECT_EQ((std::multiset<std::string>{"old"}), Keys(&target));
        EXPECT_EQ(blocks, ta.LiveBlocks());
        ASSERT_LT(n, 200u);
    }
    EXPECT_EQ(Keys(&m), Keys(&target));
    Check(&target);
    KemUnordered_TestText__KemVoidPtrDestruct(&target);
    KemUnordered_TestText__KemVoidPtrDestruct(&m);

    // Construction fails when the bucket vector cannot be built.
    ta.FailAt(1);
    // m was destructed above and is raw memory again. The failed construction owns nothing, so no
    // Destruct follows.
    EXPECT_EQ(nullptr, KemUnordered_TestText__KemVoidPtrConstruct(&m, TestTextHash, 0, ta.get(), ta.get()));
    ta.FailAt(0);
}

} // namespace
