// KemList: a circular doubly linked list whose record is also its sentinel node. Record:
// previous (the last node, or the record itself when empty), next (the first node, or the
// record itself), allocator. Nodes are {previous, next, element}, allocated one at a time
// from the list's allocator with the node's exact size. The record must not be moved while
// it holds nodes (they point at it).
//
// A family is declared per element type with one line:
//   KEM_LIST_DEFINE(KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>)
// giving the types KemList_KemVoidPtr and KemListNode_KemVoidPtr and these functions
// (list l, node n; End(l) is the sentinel, returned as a node pointer that must not be read;
// KEM_LIST_DECLARE in a header and KEM_LIST_IMPLEMENT_IN in one source file give the same
// functions compiled once, as KEM_VECTOR_DECLARE does for vectors):
//   ConstructDefault(l, allocator) -> l            empty
//   ConstructCopy(l, source) -> l or null          the source's allocator and a copy of each
//                                                  element in order; on failure l is empty
//   Destruct(l), Clear(l)                          destroy every element and give each node back
//   Begin(l), End(l), Next(n), Prev(n)             iteration
//   Size(l) -> count (walks the list); Empty(l)
//   Insert(l, pos, value) -> new node or null      before pos; null when the node cannot be made
//   PushBack(l, value), PushFront(l, value) -> bool
//   InsertRange(l, pos, first, last) -> bool       copies of the nodes [first, last) of any list
//                                                  of the family; on failure the nodes inserted
//                                                  so far stay
//   Erase(l, n) -> next node                       destroys the element, gives the node back
//   PopFront(l), PopBack(l)                        the list must not be empty
//   Splice(l, pos, source, first, last)            moves the nodes [first, last) of source before
//                                                  pos without copying; both lists must use the
//                                                  same allocator ("l_->allocator == src_->allocator")
// KemListSwap serves every family.
#pragma once

#include "Os/KemContainer.h"

struct KemListLink
{
    KemListLink* prev;
    KemListLink* next;
};

// The untyped list record; every family's record is this.
struct KemList
{
    KemListLink link;
    KemAllocator* allocator;
};

template <class T>
struct KemListT : KemList
{
};

template <class T>
struct KemListNodeT
{
    KemListLink link;
    T value;
};

// Exchanges the node chains and the allocators of two lists of the same family; empty lists
// are handled without touching nodes.
void KemListSwap(KemList* list, KemList* other);

namespace kem_container
{

inline void LinkBefore(KemListLink* pos, KemListLink* first, KemListLink* last)
{
    // Links the chain first..last (inclusive) before pos.
    KemListLink* prev = pos->prev;
    prev->next = first;
    first->prev = prev;
    last->next = pos;
    pos->prev = last;
}

inline void Unlink(KemListLink* first, KemListLink* last)
{
    first->prev->next = last->next;
    last->next->prev = first->prev;
}

template <class T, class Ops>
struct List
{
    typedef KemListT<T> L;
    typedef KemListNodeT<T> N;

    static N* AsNode(KemListLink* link) { return reinterpret_cast<N*>(link); }
    static N* End(const L* l) { return AsNode(const_cast<KemListLink*>(&l->link)); }
    static N* Begin(const L* l) { return AsNode(l->link.next); }

    static void Reset(L* l) { l->link.prev = l->link.next = &l->link; }

    static L* ConstructDefault(L* l, KemAllocator* allocator)
    {
        Reset(l);
        l->allocator = allocator;
        return l;
    }

    static N* MakeNode(KemAllocator* allocator, const T* value)
    {
        if (StorageBytes(allocator, 1, sizeof(N)) == 0)
            return nullptr;
        N* n = static_cast<N*>(KemAllocatorAllocate(allocator, sizeof(N)));
        if (!n)
            return nullptr;
        if (!Ops::Copy(&n->value, value))
        {
            KemAllocatorDeallocate(allocator, n, sizeof(N));
            return nullptr;
        }
        return n;
    }

    static void FreeNode(KemAllocator* allocator, N* n)
    {
        Ops::Destroy(&n->value);
        KemAllocatorDeallocate(allocator, n, sizeof(N));
    }

    static void Clear(L* l)
    {
        KemListLink* link = l->link.next;
        while (link != &l->link)
        {
            KemListLink* next = link->next;
            FreeNode(l->allocator, AsNode(link));
            link = next;
        }
        Reset(l);
    }

    static void Destruct(L* l) { Clear(l); }

    static N* Insert(L* l, N* pos, const T* value)
    {
        N* n = MakeNode(l->allocator, value);
        if (!n)
            return nullptr;
        LinkBefore(&pos->link, &n->link, &n->link);
        return n;
    }

    static bool InsertRange(L* l, N* pos, N* first, N* last)
    {
        for (KemListLink* link = &first->link; link != &last->link; link = link->next)
            if (!Insert(l, pos, &AsNode(link)->value))
                return false;
        return true;
    }

    static L* ConstructCopy(L* l, const L* source)
    {
        ConstructDefault(l, source->allocator);
        for (KemListLink* link = source->link.next; link != &source->link; link = link->next)
        {
            if (!Insert(l, End(l), &AsNode(link)->value))
            {
                Clear(l);
                return nullptr;
            }
        }
        return l;
    }

    static N* Erase(L* l, N* n)
    {
        N* next = AsNode(n->link.next);
        Unlink(&n->link, &n->link);
        FreeNode(l->allocator, n);
        return next;
    }

    static uint32_t Size(const L* l)
    {
        uint32_t count = 0;
        for (KemListLink* link = l->link.next; link != &l->link; link = link->next)
            ++count;
        return count;
    }

    static void Splice(L* l, N* pos, L* source, N* first, N* last, const SourcePos& at)
    {
        Check(l->allocator == source->allocator, "l_->allocator == src_->allocator", at);
        if (first == last || pos == last)
            return;
        KemListLink* f = &first->link;
        KemListLink* e = last->link.prev;
        Unlink(f, e);
        LinkBefore(&pos->link, f, e);
    }
};

} // namespace kem_container

#define KEM_LIST_AT_(E, OP, SRC) (kem_container::SourcePos{"KemList_" #E #OP, SRC, __LINE__})

// The types of the list family of element name E, element type T and element operations OPS, with
// the operations that only read the list.
#define KEM_LIST_TYPES_(E, T, OPS)                                                                                    \
    typedef KemListT<T> KemList_##E;                                                                                  \
    typedef KemListNodeT<T> KemListNode_##E;                                                                          \
    typedef kem_container::List<T, OPS> KemListImpl_##E;                                                              \
    inline KemListNode_##E* KemList_##E##Begin(const KemList_##E* l) { return KemListImpl_##E::Begin(l); }            \
    inline KemListNode_##E* KemList_##E##End(const KemList_##E* l) { return KemListImpl_##E::End(l); }                \
    inline KemListNode_##E* KemList_##E##Next(const KemListNode_##E* n)                                               \
    {                                                                                                                 \
        return KemListImpl_##E::AsNode(n->link.next);                                                                 \
    }                                                                                                                 \
    inline KemListNode_##E* KemList_##E##Prev(const KemListNode_##E* n)                                               \
    {                                                                                                                 \
        return KemListImpl_##E::AsNode(n->link.prev);                                                                 \
    }                                                                                                                 \
    inline uint32_t KemList_##E##Size(const KemList_##E* l) { return KemListImpl_##E::Size(l); }                      \
    inline bool KemList_##E##Empty(const KemList_##E* l) { return l->link.next == &l->link; }                         \
    static_assert(sizeof(KemList_##E) == 3 * sizeof(void*), "list record is three words")

// The family's other operations, each declared with SPEC before it and with or without its body as
// for KEM_VECTOR_OPERATIONS_ (BODY: KEM_CONTAINER_KEEP_BODY_ or KEM_CONTAINER_DROP_BODY_).
#define KEM_LIST_OPERATIONS_(E, T, SRC, SPEC, BODY)                                                                   \
    SPEC KemList_##E* KemList_##E##ConstructDefault(KemList_##E* l, KemAllocator* a)                                  \
        BODY({ return KemListImpl_##E::ConstructDefault(l, a); })                                                     \
    SPEC KemList_##E* KemList_##E##ConstructCopy(KemList_##E* l, const KemList_##E* source)                           \
        BODY({ return KemListImpl_##E::ConstructCopy(l, source); })                                                   \
    SPEC void KemList_##E##Destruct(KemList_##E* l) BODY({ KemListImpl_##E::Destruct(l); })                           \
    SPEC void KemList_##E##Clear(KemList_##E* l) BODY({ KemListImpl_##E::Clear(l); })                                 \
    SPEC KemListNode_##E* KemList_##E##Insert(KemList_##E* l, KemListNode_##E* pos, const T* value)                   \
        BODY({ return KemListImpl_##E::Insert(l, pos, value); })                                                      \
    SPEC bool KemList_##E##PushBack(KemList_##E* l, const T* value)                                                   \
        BODY({ return KemListImpl_##E::Insert(l, KemListImpl_##E::End(l), value) != nullptr; })                       \
    SPEC bool KemList_##E##PushFront(KemList_##E* l, const T* value)                                                  \
        BODY({ return KemListImpl_##E::Insert(l, KemListImpl_##E::Begin(l), value) != nullptr; })                     \
    SPEC bool KemList_##E##InsertRange(KemList_##E* l, KemListNode_##E* pos, KemListNode_##E* first,                  \
                                       KemListNode_##E* last)                                                         \
        BODY({ return KemListImpl_##E::InsertRange(l, pos, first, last); })                                           \
    SPEC KemListNode_##E* KemList_##E##Erase(KemList_##E* l, KemListNode_##E* n)                                      \
        BODY({ return KemListImpl_##E::Erase(l, n); })                                                                \
    SPEC void KemList_##E##PopFront(KemList_##E* l) BODY({                                                            \
        kem_container::Check(l->link.next != &l->link, "l_->next != l_", KEM_LIST_AT_(E, PopFront, SRC));             \
        KemListImpl_##E::Erase(l, KemListImpl_##E::Begin(l));                                                         \
    })                                                                                                                \
    SPEC void KemList_##E##PopBack(KemList_##E* l) BODY({                                                             \
        kem_container::Check(l->link.next != &l->link, "l_->next != l_", KEM_LIST_AT_(E, PopBack, SRC));              \
        KemListImpl_##E::Erase(l, KemListImpl_##E::AsNode(l->link.prev));                                             \
    })                                                                                                                \
    SPEC void KemList_##E##Splice(KemList_##E* l, KemListNode_##E* pos, KemList_##E* source,                          \
                                  KemListNode_##E* first, KemListNode_##E* last)                                      \
        BODY({ KemListImpl_##E::Splice(l, pos, source, first, last, KEM_LIST_AT_(E, Splice, SRC)); })

// Declares the list family of element name E, element type T and element operations OPS with
// every operation inline.
#define KEM_LIST_DEFINE_IN(E, T, OPS, SRC)                                                                            \
    KEM_LIST_TYPES_(E, T, OPS);                                                                                       \
    KEM_LIST_OPERATIONS_(E, T, SRC, inline, KEM_CONTAINER_KEEP_BODY_)                                                 \
    static_assert(true, "")

// The same family for a header that many units include: the operations that change the list are
// declared here and defined once, in the owning source file, by KEM_LIST_IMPLEMENT_IN(E, T, SRC).
#define KEM_LIST_DECLARE(E, T, OPS)                                                                                   \
    KEM_LIST_TYPES_(E, T, OPS);                                                                                       \
    KEM_LIST_OPERATIONS_(E, T, "", , KEM_CONTAINER_DROP_BODY_)                                                        \
    static_assert(true, "")
#define KEM_LIST_IMPLEMENT_IN(E, T, SRC)                                                                              \
    KEM_LIST_OPERATIONS_(E, T, SRC, , KEM_CONTAINER_KEEP_BODY_)                                                       \
    static_assert(true, "")

#define KEM_LIST_DEFINE(E, T, OPS) KEM_LIST_DEFINE_IN(E, T, OPS, __FILE__)

// Families the core runtime uses (their operations are compiled in KemContainer.cpp).
KEM_LIST_DECLARE(KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>);

// A pair of 32-bit values (the exit-handler list of threads and similar records).
struct KemUintPair
{
    uint32_t first;
    uint32_t second;
};
KEM_LIST_DECLARE(KemUintPair, KemUintPair, KemPlainOps<KemUintPair>);
