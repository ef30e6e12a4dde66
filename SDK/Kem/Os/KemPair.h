// KemPair: two values kept together (a map's key and value, a name and a value). A pair type
// is named after its two element names joined by a double underscore:
//   KEM_PAIR_DEFINE(KemString, KemString, KemStringOps, KemString, KemString, KemStringOps)
// gives KemPair_KemString__KemString with
//   Construct(pair, first, second) -> pair or null   copies both; when the second copy fails the
//                                                    first is destroyed again
//   ConstructCopy(pair, source) -> pair or null; Destruct(pair)
//   Assign(pair, source) -> bool                     false leaves the pair as it was
//   Equal(pair, other)                               both members equal
// and the element operations KemPair_KemString__KemStringOps, so that vectors and lists of
// the pair can be declared in turn.
#pragma once

#include "Os/KemContainer.h"

template <class A, class B>
struct KemPairT
{
    A first;
    B second;
};

// Element operations of a pair whose members have the operations OA and OB.
template <class A, class OA, class B, class OB>
struct KemPairOps
{
    typedef KemPairT<A, B> P;
    static constexpr bool kPlain = OA::kPlain && OB::kPlain;
    static constexpr bool kHasEqual = OA::kHasEqual && OB::kHasEqual;
    static constexpr bool kHasLess = OA::kHasLess && OB::kHasLess;

    static bool Construct(P* p, const A* a, const B* b)
    {
        if (!OA::Copy(&p->first, a))
            return false;
        if (!OB::Copy(&p->second, b))
        {
            OA::Destroy(&p->first);
            return false;
        }
        return true;
    }
    static bool Copy(P* dst, const P* src) { return Construct(dst, &src->first, &src->second); }
    static void Destroy(P* p)
    {
        OA::Destroy(&p->first);
        OB::Destroy(&p->second);
    }
    static bool Assign(P* dst, const P* src)
    {
        if (dst == src)
            return true;
        alignas(P) unsigned char tmp[sizeof(P)];
        if (!Copy(reinterpret_cast<P*>(tmp), src))
            return false;
        Destroy(dst);
        memcpy((void*)dst, tmp, sizeof(P));
        return true;
    }
    static bool Equal(const P* a, const P* b) { return OA::Equal(&a->first, &b->first) && OB::Equal(&a->second, &b->second); }
    static bool Less(const P* a, const P* b)
    {
        if (OA::Less(&a->first, &b->first))
            return true;
        if (OA::Less(&b->first, &a->first))
            return false;
        return OB::Less(&a->second, &b->second);
    }
};

#define KEM_PAIR_DEFINE(EA, A, OA, EB, B, OB)                                                                         \
    typedef KemPairT<A, B> KemPair_##EA##__##EB;                                                                      \
    typedef KemPairOps<A, OA, B, OB> KemPair_##EA##__##EB##Ops;                                                       \
    inline KemPair_##EA##__##EB* KemPair_##EA##__##EB##Construct(KemPair_##EA##__##EB* p, const A* a, const B* b)    \
    {                                                                                                                 \
        return KemPair_##EA##__##EB##Ops::Construct(p, a, b) ? p : nullptr;                                           \
    }                                                                                                                 \
    inline KemPair_##EA##__##EB* KemPair_##EA##__##EB##ConstructCopy(KemPair_##EA##__##EB* p,                         \
                                                                     const KemPair_##EA##__##EB* source)              \
    {                                                                                                                 \
        return KemPair_##EA##__##EB##Ops::Copy(p, source) ? p : nullptr;                                              \
    }                                                                                                                 \
    inline void KemPair_##EA##__##EB##Destruct(KemPair_##EA##__##EB* p) { KemPair_##EA##__##EB##Ops::Destroy(p); }    \
    inline bool KemPair_##EA##__##EB##Assign(KemPair_##EA##__##EB* p, const KemPair_##EA##__##EB* source)             \
    {                                                                                                                 \
        return KemPair_##EA##__##EB##Ops::Assign(p, source);                                                          \
    }                                                                                                                 \
    inline bool KemPair_##EA##__##EB##Equal(const KemPair_##EA##__##EB* p, const KemPair_##EA##__##EB* other)         \
    {                                                                                                                 \
        return KemPair_##EA##__##EB##Ops::Equal(p, other);                                                            \
    }                                                                                                                 \
    static_assert(sizeof(KemPair_##EA##__##EB) == sizeof(KemPairT<A, B>), "pair record")
