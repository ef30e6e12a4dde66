// KemUnordered: a hash map (and multimap) with chained nodes. Record: element count, the
// hash function given at construction, the node list (a KemList whose nodes hold the key and
// the value; the list record is the end sentinel) and the bucket vector (a KemVector of
// {first node, node count}, an empty bucket being {the sentinel, 0}). The nodes of one
// bucket are adjacent in the list, and so are nodes with equal keys. Bucket counts come from
// the prime table (KemUnorderedNextPrime); before an insertion the map grows to the first
// prime not smaller than size + 1, so the load factor stays at most 1. Nodes come from the
// node allocator, the bucket vector from the bucket allocator. The record must not be moved
// while it holds nodes.
//
// A family is declared per key and value type with one line:
//   KEM_UNORDERED_DEFINE(KemUint, KemUint, KemPlainOps<KemUint>, KemVoidPtr, KemVoidPtr,
//                        KemPlainOps<KemVoidPtr>)
// giving KemUnordered_KemUint__KemVoidPtr, its node type KemUnorderedNode_KemUint__KemVoidPtr
// (node->value.first is the key, node->value.second the value), its node list family
// KemList_KemPair_KemUint__KemVoidPtr and these functions (map m, node n, key k, value v; keys
// are compared with the key operations' Equal and copied into their node; KEM_UNORDERED_DECLARE
// in a header and KEM_UNORDERED_IMPLEMENT_IN in one source file give the same functions compiled
// once, as KEM_VECTOR_DECLARE does for vectors):
//   Construct(m, hash, requested buckets, node allocator, bucket allocator) -> m or null
//   ConstructCopy(m, source) -> m or null          same hash, allocators and bucket count
//   Assign(m, source) -> bool                      m keeps its allocators; false leaves m as it was
//   Destruct(m), Clear(m)                          Clear keeps the buckets
//   Swap(m, other)                                 exchanges everything, allocators included
//   Find(m, k) -> node or End(m); Count(m, k)
//   EqualRange(m, k, &first, &last)                the first node with k and the node after the
//                                                  last one (both End(m) when absent)
//   Insert(m, k, v, &inserted) -> node             an existing key's node is returned with
//                                                  inserted false and its value kept; End(m) when
//                                                  memory runs out (inserted false)
//   InsertMulti(m, k, v) -> node or null           next to the equal keys; null when memory runs out
//   FindOrInsert(m, k, default value) -> node      End(m) when memory runs out
//   Erase(m, n) -> next node; EraseKey(m, k) -> number removed
//   EraseRange(m, first, last) -> last
//   Rehash(m, buckets) -> bool                     grows only; false leaves m as it was
//   Size, Empty, BucketCount, MaxSize(m); Begin(m), End(m), Next(n) for iteration
#pragma once

#include "Os/KemList.h"
#include "Os/KemPair.h"
#include "Os/KemVector.h"

// The bucket count for a request: the first table prime not smaller than it (2 for a
// request of 2 or less; the largest table entry for anything above it).
uint32_t KemUnorderedNextPrime(uint32_t request);

// The prime table: 2, 3, 7, 17, 31, 61, 127, 257, 509, 1021, ... 4294967291.
extern const uint32_t KemUnorderedPrimes[];
extern const uint32_t KemUnorderedPrimeCount;

struct KemUnorderedBucket
{
    KemListLink* first;
    uint32_t count;
};

// One bucket-vector family serves every map.
// Its operations are compiled in KemUnorderedPrimes.cpp.
KEM_VECTOR_DECLARE(KemUnorderedBucket, KemUnorderedBucket, KemPlainOps<KemUnorderedBucket>);

template <class K, class V>
struct KemUnorderedT
{
    typedef uint32_t (*Hash)(const K* key);
    uint32_t size;
    Hash hash;
    KemListT<KemPairT<K, V>> nodes;
    KemVector_KemUnorderedBucket buckets;
};

namespace kem_container
{

template <class K, class KOps, class V, class VOps>
struct Unordered
{
    typedef KemUnorderedT<K, V> M;
    typedef KemPairT<K, V> P;
    typedef KemPairOps<K, KOps, V, VOps> POps;
    typedef List<P, POps> L;
    typedef KemListNodeT<P> N;
    typedef Vector<KemUnorderedBucket, KemPlainOps<KemUnorderedBucket>> B;

    static N* End(const M* m) { return L::End(&m->nodes); }
    static N* Begin(const M* m) { return L::Begin(&m->nodes); }
    static N* Next(const N* n) { return L::AsNode(n->link.next); }
    static uint32_t BucketCount(const M* m) { return B::Size(&m->buckets); }

    static KemUnorderedBucket* BucketOf(const M* m, const K* key)
    {
        return m->buckets.begin + m->hash(key) % BucketCount(m);
    }

    static M* Construct(M* m, typename M::Hash hash, uint32_t requested, KemAllocator* nodeAllocator,
                        KemAllocator* bucketAllocator)
    {
        m->size = 0;
        m->hash = hash;
        L::ConstructDefault(&m->nodes, nodeAllocator);
        KemUnorderedBucket empty = {&m->nodes.link, 0};
        if (!B::ConstructN(&m->buckets, KemUnorderedNextPrime(requested), &empty, bucketAllocator))
            return nullptr;
        return m;
    }

    static void Destruct(M* m)
    {
        L::Clear(&m->nodes);
        B::Destruct(&m->buckets);
        m->size = 0;
    }

    static void ResetBuckets(M* m)
    {
        for (KemUnorderedBucket* b = m->buckets.begin; b != m->buckets.end; ++b)
        {
            b->first = &m->nodes.link;
            b->count = 0;
        }
    }

    static void Clear(M* m)
    {
        L::Clear(&m->nodes);
        ResetBuckets(m);
        m->size = 0;
    }

    static N* FindIn(const KemUnorderedBucket* b, const K* key)
    {
        KemListLink* link = b->first;
        for (uint32_t i = 0; i < b->count; ++i, link = link->next)
            if (KOps::Equal(&L::AsNode(link)->value.first, key))
                return L::AsNode(link);
        return nullptr;
    }

    static N* Find(const M* m, const K* key)
    {
        N* n = FindIn(BucketOf(m, key), key);
        return n ? n : End(m);
    }

    // The node after the run of keys equal to first's key, inside bucket b.
    static N* RunEnd(const M* m, const KemUnorderedBucket* b, N* first, uint32_t* length)
    {
        KemListLink* bucketEnd = b->first;
        for (uint32_t i = 0; i < b->count; ++i)
            bucketEnd = bucketEnd->next;
        KemListLink* link = first->link.next;
        uint32_t count = 1;
        while (link != bucketEnd && KOps::Equal(&L::AsNode(link)->value.first, &first->value.first))
        {
            link = link->next;
            ++count;
        }
        (void)m;
        if (length)
            *length = count;
        return L::AsNode(link);
    }

    static void EqualRange(const M* m, const K* key, N** first, N** last)
    {
        const KemUnorderedBucket* b = BucketOf(m, key);
        N* n = FindIn(b, key);
        if (!n)
        {
            *first = *last = End(m);
            return;
        }
        *first = n;
        *last = RunEnd(m, b, n, nullptr);
    }

    static uint32_t Count(const M* m, const K* key)
    {
        const KemUnorderedBucket* b = BucketOf(m, key);
        N* n = FindIn(b, key);
        uint32_t length = 0;
        if (n)
            RunEnd(m, b, n, &length);
        return length;
    }

    // Moves every run of equal keys into its bucket of a new vector of count buckets.
    static bool Rehash(M* m, uint32_t requested)
    {
        uint32_t count = KemUnorderedNextPrime(requested);
        if (count <= BucketCount(m))
            return true;
        KemVector_KemUnorderedBucket fresh;
        KemUnorderedBucket empty = {&m->nodes.link, 0};
        if (!B::ConstructN(&fresh, count, &empty, m->buckets.allocator))
            return false;
        SourcePos at = {"KemUnorderedRehash", "KemUnordered", __LINE__};
        KemListT<P> pending;
        L::ConstructDefault(&pending, m->nodes.allocator);
        L::Splice(&pending, L::End(&pending), &m->nodes, Begin(m), End(m), at);
        while (pending.link.next != &pending.link)
        {
            N* first = L::AsNode(pending.link.next);
            N* last = first;
            uint32_t length = 1;
            while (last->link.next != &pending.link &&
                   KOps::Equal(&L::AsNode(last->link.next)->value.first, &first->value.first))
            {
                last = L::AsNode(last->link.next);
                ++length;
            }
            KemUnorderedBucket* b = fresh.begin + m->hash(&first->value.first) % count;
            L::Splice(&m->nodes, L::AsNode(b->first), &pending, first, L::AsNode(last->link.next), at);
            b->first = &first->link;
            b->count += length;
        }
        B::Destruct(&m->buckets);
        m->buckets = fresh;
        return true;
    }

    static void Link(M* m, KemUnorderedBucket* b, N* n, N* before)
    {
        LinkBefore(&before->link, &n->link, &n->link);
        if (b->count == 0 || b->first == &before->link)
            b->first = &n->link;
        ++b->count;
        ++m->size;
    }

    static N* NewNode(M* m, const K* key, const V* value)
    {
        if (StorageBytes(m->nodes.allocator, 1, sizeof(N)) == 0)
            return nullptr;
        N* n = static_cast<N*>(KemAllocatorAllocate(m->nodes.allocator, sizeof(N)));
        if (!n)
            return nullptr;
        if (!POps::Construct(&n->value, key, value))
        {
            KemAllocatorDeallocate(m->nodes.allocator, n, sizeof(N));
            return nullptr;
        }
        return n;
    }

    // Makes the node of a new entry and room for it; null (map unchanged) when either fails.
    static N* Grow(M* m, const K* key, const V* value)
    {
        if (m->size == 0xFFFFFFFFu)
            return nullptr;
        N* n = NewNode(m, key, value);
        if (n && !Rehash(m, m->size + 1))
        {
            L::FreeNode(m->nodes.allocator, n);
            return nullptr;
        }
        return n;
    }

    static N* Insert(M* m, const K* key, const V* value, bool* inserted)
    {
        if (inserted)
            *inserted = false;
        N* existing = FindIn(BucketOf(m, key), key);
        if (existing)
            return existing;
        N* n = Grow(m, key, value);
        if (!n)
            return End(m);
        KemUnorderedBucket* b = BucketOf(m, key);
        Link(m, b, n, L::AsNode(b->first));
        if (inserted)
            *inserted = true;
        return n;
    }

    static N* InsertMulti(M* m, const K* key, const V* value)
    {
        N* n = Grow(m, key, value);
        if (!n)
            return nullptr;
        KemUnorderedBucket* b = BucketOf(m, key);
        N* equal = FindIn(b, key);
        Link(m, b, n, equal ? equal : L::AsNode(b->first));
        return n;
    }

    static N* FindOrInsert(M* m, const K* key, const V* value) { return Insert(m, key, value, nullptr); }

    static N* Erase(M* m, N* n)
    {
        KemUnorderedBucket* b = BucketOf(m, &n->value.first);
        N* next = Next(n);
        --b->count;
        if (b->first == &n->link)
            b->first = b->count ? &next->link : &m->nodes.link;
        --m->size;
        L::Erase(&m->nodes, n);
        return next;
    }

    static N* EraseRange(M* m, N* first, N* last)
    {
        while (first != last)
            first = Erase(m, first);
        return last;
    }

    static uint32_t EraseKey(M* m, const K* key)
    {
        N* first;
        N* last;
        EqualRange(m, key, &first, &last);
        uint32_t removed = 0;
        while (first != last)
        {
            first = Erase(m, first);
            ++removed;
        }
        return removed;
    }

    // Copies source's nodes in order into m, which is empty and has source's bucket count.
    static bool CopyNodes(M* m, const M* source)
    {
        for (N* s = Begin(source); s != End(source); s = Next(s))
        {
            N* n = NewNode(m, &s->value.first, &s->value.second);
            if (!n)
                return false;
            LinkBefore(&m->nodes.link, &n->link, &n->link);
            KemUnorderedBucket* b = BucketOf(m, &n->value.first);
            if (b->count++ == 0)
                b->first = &n->link;
            ++m->size;
        }
        return true;
    }

    static M* ConstructCopy(M* m, const M* source)
    {
        if (!Construct(m, source->hash, BucketCount(source), source->nodes.allocator, source->buckets.allocator))
            return nullptr;
        if (!CopyNodes(m, source))
        {
            Destruct(m);
            return nullptr;
        }
        return m;
    }

    static void Swap(M* m, M* other)
    {
        if (m == other)
            return;
        std::swap(m->size, other->size);
        std::swap(m->hash, other->hash);
        KemListSwap(&m->nodes, &other->nodes);
        std::swap(m->buckets, other->buckets);
        // Empty buckets name their own map's sentinel.
        for (M* x : {m, other})
            for (KemUnorderedBucket* b = x->buckets.begin; b != x->buckets.end; ++b)
                if (b->count == 0)
                    b->first = &x->nodes.link;
    }

    static bool Assign(M* m, const M* source)
    {
        if (m == source)
            return true;
        M copy;
        if (!Construct(&copy, source->hash, BucketCount(source), m->nodes.allocator, m->buckets.allocator))
            return false;
        if (!CopyNodes(&copy, source))
        {
            Destruct(&copy);
            return false;
        }
        Swap(m, &copy);
        Destruct(&copy);
        return true;
    }

    static uint32_t MaxSize(const M* m)
    {
        return m->buckets.allocator ? m->buckets.allocator->maxSize / (uint32_t)sizeof(KemUnorderedBucket) : 0;
    }
};

} // namespace kem_container

// The types of the map family from keys K (name KE, operations KOPS) to values V (name VE,
// operations VOPS), with the node list's types and readers and the operations that only read the map.
#define KEM_UNORDERED_PAIR_(KE, K, KOPS, VE, V, VOPS)                                                                 \
    typedef KemPairT<K, V> KemPair_##KE##__##VE;                                                                      \
    typedef KemPairOps<K, KOPS, V, VOPS> KemPair_##KE##__##VE##Ops
#define KEM_UNORDERED_TYPES_(KE, K, KOPS, VE, V, VOPS)                                                                \
    typedef KemUnorderedBucket KemUnorderedBucket_##KE##__##VE;                                                       \
    typedef KemVector_KemUnorderedBucket KemVector_KemUnorderedBucket_##KE##__##VE;                                   \
    typedef KemUnorderedT<K, V> KemUnordered_##KE##__##VE;                                                            \
    typedef KemListNode_KemPair_##KE##__##VE KemUnorderedNode_##KE##__##VE;                                           \
    typedef kem_container::Unordered<K, KOPS, V, VOPS> KemUnorderedImpl_##KE##__##VE;                                 \
    inline uint32_t KemUnordered_##KE##__##VE##Size(const KemUnordered_##KE##__##VE* m) { return m->size; }           \
    inline bool KemUnordered_##KE##__##VE##Empty(const KemUnordered_##KE##__##VE* m) { return m->size == 0; }         \
    inline uint32_t KemUnordered_##KE##__##VE##BucketCount(const KemUnordered_##KE##__##VE* m)                        \
    {                                                                                                                 \
        return KemUnorderedImpl_##KE##__##VE::BucketCount(m);                                                         \
    }                                                                                                                 \
    inline uint32_t KemUnordered_##KE##__##VE##MaxSize(const KemUnordered_##KE##__##VE* m)                            \
    {                                                                                                                 \
        return KemUnorderedImpl_##KE##__##VE::MaxSize(m);                                                             \
    }                                                                                                                 \
    inline KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##Begin(const KemUnordered_##KE##__##VE* m)        \
    {                                                                                                                 \
        return KemUnorderedImpl_##KE##__##VE::Begin(m);                                                               \
    }                                                                                                                 \
    inline KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##End(const KemUnordered_##KE##__##VE* m)          \
    {                                                                                                                 \
        return KemUnorderedImpl_##KE##__##VE::End(m);                                                                 \
    }                                                                                                                 \
    inline KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##Next(const KemUnorderedNode_##KE##__##VE* node)  \
    {                                                                                                                 \
        return KemUnorderedImpl_##KE##__##VE::Next(node);                                                             \
    }                                                                                                                 \
    static_assert(sizeof(KemUnordered_##KE##__##VE) > 0, "map record")

// The map's other operations, each declared with SPEC before it and with or without its body
// (BODY: KEM_CONTAINER_KEEP_BODY_ or KEM_CONTAINER_DROP_BODY_).
#define KEM_UNORDERED_OPERATIONS_(KE, K, VE, V, SPEC, BODY)                                                           \
    SPEC KemUnordered_##KE##__##VE* KemUnordered_##KE##__##VE##Construct(                                             \
        KemUnordered_##KE##__##VE* m, uint32_t (*hash)(const K*), uint32_t buckets, KemAllocator* nodeAllocator,      \
        KemAllocator* bucketAllocator)                                                                                \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Construct(m, hash, buckets, nodeAllocator, bucketAllocator); })  \
    SPEC KemUnordered_##KE##__##VE* KemUnordered_##KE##__##VE##ConstructCopy(KemUnordered_##KE##__##VE* m,            \
                                                                             const KemUnordered_##KE##__##VE* source) \
        BODY({ return KemUnorderedImpl_##KE##__##VE::ConstructCopy(m, source); })                                     \
    SPEC bool KemUnordered_##KE##__##VE##Assign(KemUnordered_##KE##__##VE* m,                                         \
                                                const KemUnordered_##KE##__##VE* source)                              \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Assign(m, source); })                                            \
    SPEC void KemUnordered_##KE##__##VE##Destruct(KemUnordered_##KE##__##VE* m)                                       \
        BODY({ KemUnorderedImpl_##KE##__##VE::Destruct(m); })                                                         \
    SPEC void KemUnordered_##KE##__##VE##Clear(KemUnordered_##KE##__##VE* m)                                          \
        BODY({ KemUnorderedImpl_##KE##__##VE::Clear(m); })                                                            \
    SPEC void KemUnordered_##KE##__##VE##Swap(KemUnordered_##KE##__##VE* m, KemUnordered_##KE##__##VE* other)         \
        BODY({ KemUnorderedImpl_##KE##__##VE::Swap(m, other); })                                                      \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##Find(const KemUnordered_##KE##__##VE* m,           \
                                                                        const K* key)                                 \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Find(m, key); })                                                 \
    SPEC uint32_t KemUnordered_##KE##__##VE##Count(const KemUnordered_##KE##__##VE* m, const K* key)                  \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Count(m, key); })                                                \
    SPEC void KemUnordered_##KE##__##VE##EqualRange(const KemUnordered_##KE##__##VE* m, const K* key,                 \
                                                    KemUnorderedNode_##KE##__##VE** first,                            \
                                                    KemUnorderedNode_##KE##__##VE** last)                             \
        BODY({ KemUnorderedImpl_##KE##__##VE::EqualRange(m, key, first, last); })                                     \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##Insert(KemUnordered_##KE##__##VE* m, const K* key, \
                                                                          const V* value, bool* inserted)             \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Insert(m, key, value, inserted); })                              \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##InsertMulti(KemUnordered_##KE##__##VE* m,          \
                                                                               const K* key, const V* value)          \
        BODY({ return KemUnorderedImpl_##KE##__##VE::InsertMulti(m, key, value); })                                   \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##FindOrInsert(KemUnordered_##KE##__##VE* m,         \
                                                                                const K* key, const V* value)         \
        BODY({ return KemUnorderedImpl_##KE##__##VE::FindOrInsert(m, key, value); })                                  \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##Erase(KemUnordered_##KE##__##VE* m,                \
                                                                         KemUnorderedNode_##KE##__##VE* node)         \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Erase(m, node); })                                               \
    SPEC uint32_t KemUnordered_##KE##__##VE##EraseKey(KemUnordered_##KE##__##VE* m, const K* key)                     \
        BODY({ return KemUnorderedImpl_##KE##__##VE::EraseKey(m, key); })                                             \
    SPEC KemUnorderedNode_##KE##__##VE* KemUnordered_##KE##__##VE##EraseRange(                                        \
        KemUnordered_##KE##__##VE* m, KemUnorderedNode_##KE##__##VE* first, KemUnorderedNode_##KE##__##VE* last)      \
        BODY({ return KemUnorderedImpl_##KE##__##VE::EraseRange(m, first, last); })                                   \
    SPEC bool KemUnordered_##KE##__##VE##Rehash(KemUnordered_##KE##__##VE* m, uint32_t buckets)                       \
        BODY({ return KemUnorderedImpl_##KE##__##VE::Rehash(m, buckets); })

// Declares the map family from keys K to values V with every operation inline; SRC is the source
// unit named by broken-precondition reports.
#define KEM_UNORDERED_DEFINE_IN(KE, K, KOPS, VE, V, VOPS, SRC)                                                        \
    KEM_UNORDERED_PAIR_(KE, K, KOPS, VE, V, VOPS);                                                                    \
    KEM_LIST_DEFINE_IN(KemPair_##KE##__##VE, KemPair_##KE##__##VE, KemPair_##KE##__##VE##Ops, SRC);                   \
    KEM_UNORDERED_TYPES_(KE, K, KOPS, VE, V, VOPS);                                                                   \
    KEM_UNORDERED_OPERATIONS_(KE, K, VE, V, inline, KEM_CONTAINER_KEEP_BODY_)                                         \
    static_assert(true, "")

// The same family for a header that many units include: the operations that change or search the
// map are declared here and defined once, in the owning source file, by
// KEM_UNORDERED_IMPLEMENT_IN(KE, K, VE, V, SRC).
#define KEM_UNORDERED_DECLARE(KE, K, KOPS, VE, V, VOPS)                                                               \
    KEM_UNORDERED_PAIR_(KE, K, KOPS, VE, V, VOPS);                                                                    \
    KEM_LIST_DECLARE(KemPair_##KE##__##VE, KemPair_##KE##__##VE, KemPair_##KE##__##VE##Ops);                          \
    KEM_UNORDERED_TYPES_(KE, K, KOPS, VE, V, VOPS);                                                                   \
    KEM_UNORDERED_OPERATIONS_(KE, K, VE, V, , KEM_CONTAINER_DROP_BODY_)                                               \
    static_assert(true, "")
#define KEM_UNORDERED_IMPLEMENT_IN(KE, K, VE, V, SRC)                                                                 \
    KEM_LIST_IMPLEMENT_IN(KemPair_##KE##__##VE, KemPair_##KE##__##VE, SRC);                                           \
    KEM_UNORDERED_OPERATIONS_(KE, K, VE, V, , KEM_CONTAINER_KEEP_BODY_)                                               \
    static_assert(true, "")

#define KEM_UNORDERED_DEFINE(KE, K, KOPS, VE, V, VOPS) KEM_UNORDERED_DEFINE_IN(KE, K, KOPS, VE, V, VOPS, __FILE__)

// Maps the core runtime uses: 32-bit keys (hashed by the caller's function, usually
// KemUintHash) to pointers and to 32-bit counts.
// Their operations are compiled in KemUnorderedPrimes.cpp.
KEM_UNORDERED_DECLARE(KemUint, KemUint, KemPlainOps<KemUint>, KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>);
KEM_UNORDERED_DECLARE(KemUint, KemUint, KemPlainOps<KemUint>, KemUint, KemUint, KemPlainOps<KemUint>);
