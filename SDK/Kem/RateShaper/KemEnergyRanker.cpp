// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "RateShaper/KemEnergyRanker.h"

#include <cmath>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "RateShaper/KemRateShaperModule.h"

namespace
{
const KemTime kSilence = 2000000000;
const uint64_t kMinEnergy = 20;

KEM_LOG_CATEGORY(Category, "KemEnergyRanker", "Energy Ranker logging")

struct EnergyTable
{
    // Entry i is 10^(i/10); the last, 10^9.5 = 3,162,277,660, still fits in 32 bits.
    uint32_t v[96];
    EnergyTable()
    {
        for (int i = 0; i < 96; ++i)
            v[i] = (uint32_t)std::llround(std::pow(10.0, i / 10.0));
    }
};

const EnergyTable& Table()
{
    // Built on the first call, which the language makes thread-safe; KemEnergyRankerInitialize
    // calls it early so that no audio update pays for the 96 powers.
    static const EnergyTable table;
    return table;
}

const char* Name(const KemEnergyRankerCandidate* c)
{
    return KemStringGetCStr(&c->name);
}

// The list is circular through the sentinel, so neither neighbour is ever null. n keeps its stale
// links and is to be freed afterwards.
void Unlink(KemEnergyRankerNode* n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

// The list runs from worst to best, so n lands one place worse than pos; passing the sentinel
// appends n at the rank 1 end.
void LinkBefore(KemEnergyRankerNode* pos, KemEnergyRankerNode* n)
{
    n->next = pos;
    n->prev = pos->prev;
    pos->prev->next = n;
    pos->prev = n;
}

KemEnergyRankerNode* NewNode(KemEnergyRanker* r, KemEnergyRankerCandidate* c)
{
    auto* n = static_cast<KemEnergyRankerNode*>(KemAllocatorAllocate(r->allocator, sizeof(KemEnergyRankerNode)));
    if (n)
        n->candidate = c;
    return n;
}

void FreeNode(KemEnergyRanker* r, KemEnergyRankerNode* n)
{
    KemAllocatorDeallocate(r->allocator, n, sizeof *n);
}

// Under the ranker lock.
void AddMember(KemEnergyRanker* r, KemEnergyRankerCandidate* c)
{
    // The links live in the candidate itself, so attaching needs no allocation and cannot fail.
    c->memberPrev = nullptr;
    c->memberNext = r->members;
    if (r->members)
        r->members->memberPrev = c;
    r->members = c;
}

// Under the ranker lock.
void RemoveMember(KemEnergyRanker* r, KemEnergyRankerCandidate* c)
{
    // A candidate that was already taken out has null links and is not the head, so a second
    // removal changes nothing. That happens when Leave runs between the two locks of
    // KemEnergyRankerDestruct.
    if (c->memberPrev)
        c->memberPrev->memberNext = c->memberNext;
    else if (r->members == c)
        r->members = c->memberNext;
    if (c->memberNext)
        c->memberNext->memberPrev = c->memberPrev;
    c->memberPrev = c->memberNext = nullptr;
}

// Under the candidate lock: leave the ranking and the member list of the current ranker.
void Leave(KemEnergyRankerCandidate* c)
{
    KemEnergyRanker* r = c->ranker;
    if (!r)
        return;
    // This call takes the ranker lock itself, so the lock is taken here only afterwards, for the
    // member list.
    KemEnergyRankerRemoveCandidate(r, c);
    {
        KemMutexGuard g(&r->lock);
        RemoveMember(r, c);
    }
    c->ranker = nullptr;
    c->node = nullptr;
    // KemEnergyRankerRemoveCandidate does not write the rank of the candidate it removes, so it is
    // reset here.
    c->rank.store(-1, std::memory_order_relaxed);
}

// Only attaches: the candidate stays unranked until one of its own updates earns it a place.
void Join(KemEnergyRankerCandidate* c, KemEnergyRanker* r)
{
    c->ranker = r;
    c->node = nullptr;
    c->rank.store(-1, std::memory_order_relaxed);
    if (r)
    {
        KemMutexGuard g(&r->lock);
        AddMember(r, c);
    }
}
} // namespace

bool KemEnergyRankerInitialize()
{
    Table();
    return Category() >= 0;
}

void KemEnergyRankerUninitialize() {}

uint32_t KemEnergyRankerLevelToEnergy(int8_t level)
{
    // Level -30 gives index 66 and energy 3,981,072. Level 0 gives 96, clamped to 95, while +32
    // gives 128, which wraps to -128 and ends at index 0.
    int8_t sum = (int8_t)(uint8_t)((int)level + 96);
    int idx = sum < 0 ? 0 : (sum > 95 ? 95 : sum);
    return Table().v[idx];
}

KemEnergyRanker* KemEnergyRankerConstruct(KemEnergyRanker* r, KemAllocator* allocator)
{
    KEM_ASSERT(r);
    // The lock is the only step that can fail and comes first, so a failure leaves nothing to
    // undo.
    if (!KemMutexConstruct(&r->lock))
        return nullptr;
    r->allocator = allocator ? allocator : KemAllocatorGetDefault();
    // A sentinel that points at itself is the empty ranking.
    r->ranked.prev = r->ranked.next = &r->ranked;
    r->ranked.candidate = nullptr;
    r->maxRank = 3;
    r->members = nullptr;
    r->destroying = false;
    return r;
}

KemEnergyRanker* KemEnergyRankerConstructCopy(KemEnergyRanker* r, const KemEnergyRanker* source)
{
    if (!KemEnergyRankerConstruct(r, source->allocator))
        return nullptr;
    r->maxRank = source->maxRank;
    return r;
}

void KemEnergyRankerDestruct(KemEnergyRanker* r)
{
    {
        KemMutexGuard g(&r->lock);
        // Set under the same lock that empties the ranking, so no later update can insert a node
        // again.
        r->destroying = true;
        // Rank and node of the ranked candidates are the ranker's to write.
        while (r->ranked.next != &r->ranked)
        {
            KemEnergyRankerNode* n = r->ranked.next;
            Unlink(n);
            n->candidate->node = nullptr;
            n->candidate->rank.store(-1, std::memory_order_relaxed);
            FreeNode(r, n);
        }
    }
    // Detach each member under its own lock with the ranker lock released, the order the
    // updates use; an update that still reaches the ranker finds it destroying and leaves.
    for (;;)
    {
        // The head is read afresh in each round because the list may change while the ranker lock
        // is released.
        KemEnergyRankerCandidate* c;
        {
            KemMutexGuard g(&r->lock);
            c = r->members;
            if (!c)
                break;
            RemoveMember(r, c);
        }
        KemMutexGuard cg(&c->lock);
        // Between the two locks the candidate may have moved to another ranker, whose pointer and
        // rank must not be wiped.
        if (c->ranker == r)
        {
            c->ranker = nullptr;
            c->node = nullptr;
            c->rank.store(-1, std::memory_order_relaxed);
        }
    }
    // By now each detached candidate's lock has been held once, so an update that was running
    // inside this ranker has finished before its lock goes away.
    KemMutexDestruct(&r->lock);
}

void KemEnergyRankerSetMaxRank(KemEnergyRanker* r, uint32_t maxRank)
{
    KemMutexGuard g(&r->lock);
    // Existing ranks are not revised. After a change from 3 to 2, the candidate at rank 3 stays
    // until someone overtakes it and its next rank, 4, exceeds the limit.
    r->maxRank = maxRank;
}

uint32_t KemEnergyRankerGetMaxRank(KemEnergyRanker* r)
{
    KemMutexGuard g(&r->lock);
    return r->maxRank;
}

KemEnergyRankerCandidate* KemEnergyRankerCandidateConstruct(KemEnergyRankerCandidate* c, KemEnergyRanker* r,
                                                            KemAllocator* allocator)
{
    KEM_ASSERT(c);
    c->allocator = allocator ? allocator : KemAllocatorGetDefault();
    if (!KemStringConstructCStr(&c->name, "", c->allocator))
        return nullptr;
    if (!KemMutexConstruct(&c->lock))
    {
        KemStringDestruct(&c->name);
        return nullptr;
    }
    // The fields are filled before Join, which puts the candidate into a list that other threads
    // can reach through the ranker.
    c->rankRaised.store(0, std::memory_order_relaxed);
    c->energy.store(0, std::memory_order_relaxed);
    c->level.store(-96, std::memory_order_relaxed);
    c->lastUpdateTime.store(KemRateShaperNow(), std::memory_order_relaxed);
    c->memberPrev = c->memberNext = nullptr;
    Join(c, r);
    return c;
}

void KemEnergyRankerCandidateDestruct(KemEnergyRankerCandidate* c)
{
    {
        // The inner scope releases the lock before the mutex behind it is destructed.
        KemMutexGuard g(&c->lock);
        Leave(c);
    }
    KemStringDestruct(&c->name);
    KemMutexDestruct(&c->lock);
}

bool KemEnergyRankerCandidateSetName(KemEnergyRankerCandidate* c, const char* text)
{
    // The candidate lock keeps the name from changing while an update of this candidate logs it.
    KemMutexGuard g(&c->lock);
    return KemStringAssignCStr(&c->name, text ? text : "") != nullptr;
}

bool KemEnergyRankerCandidateSetRanker(KemEnergyRankerCandidate* c, KemEnergyRanker* r)
{
    KemMutexGuard g(&c->lock);
    // Energy and last update time carry over, so the next update can rank the candidate in the new
    // ranker at once.
    Leave(c);
    Join(c, r);
    return true;
}

bool KemEnergyRankerCandidateClearRanker(KemEnergyRankerCandidate* c)
{
    // Leaving the ranking too: a node left behind would point at a candidate that may go away.
    KemMutexGuard g(&c->lock);
    Leave(c);
    return true;
}

bool KemEnergyRankerCandidateUpdate(KemEnergyRankerCandidate* c, int8_t level, uint8_t* changed)
{
    KemMutexGuard g(&c->lock);
    uint8_t ch = 0;
    c->level.store(level, std::memory_order_relaxed);
    // At a steady -30 dBFS the energy goes from 0 to 398,107 and then to 39,810 * 9 + 398,107 =
    // 756,397. Integer division makes levels below -86 dBFS add nothing, so silence decays fully
    // to 0.
    uint64_t e = (c->energy.load(std::memory_order_relaxed) / 10) * 9 + KemEnergyRankerLevelToEnergy(level) / 10;
    c->energy.store(e, std::memory_order_relaxed);
    // Stored before re-ranking, which uses this time as the present when it looks for silent
    // candidates.
    c->lastUpdateTime.store(KemRateShaperNow(), std::memory_order_relaxed);
    KemEnergyRanker* r = c->ranker;
    if (r)
    {
        int32_t old = c->rank.load(std::memory_order_relaxed);
        KemEnergyRankerUpdateCandidate(r, c);
        int32_t now = c->rank.load(std::memory_order_relaxed);
        if (now != old)
        {
            ch = 1;
            KEM_LOG_INFO(Category(),
                         "Updating candidate %s in ranker %p from rank %d to %d with energy %llu(liear average) "
                         "%d(dBFS) ",
                         Name(c), (void*)r, old, now, (unsigned long long)e, (int)level);
        }
        else if (c->rankRaised.exchange(0, std::memory_order_relaxed))
        {
            ch = 1;
            KEM_LOG_INFO(Category(),
                         "Updating candidate %s in ranker %p and rank %d due to removal of a higher ranked candidate ",
                         Name(c), (void*)r, now);
        }
    }
    KEM_LOG_DEBUG(Category(),
                  "Updating energy for candidate %s in ranker %p rank %d with energy %llu(liear average) %d(dBFS) ",
                  Name(c), (void*)r, c->rank.load(std::memory_order_relaxed), (unsigned long long)e, (int)level);
    if (changed)
        *changed = ch;
    return true;
}

// Walks from p's place, or from the worst rank if p has none, towards rank 1, and moves each
// overtaken candidate down one. With maxRank 3, energies 100, 300 and 1000 at ranks 3, 2 and 1,
// and a new p of 600, the 100 drops out, the 300 goes to rank 3 and p takes rank 2 below the 1000.
void KemEnergyRankerUpdateCandidate(KemEnergyRanker* r, KemEnergyRankerCandidate* p)
{
    const uint64_t pe = p->energy.load(std::memory_order_relaxed);
    // Rank 1 has nobody left to overtake, and a candidate this quiet does not compete; if it is
    // ranked, it keeps its place until another overtakes it.
    if (pe < kMinEnergy || p->rank.load(std::memory_order_relaxed) == 1)
        return;
    KemMutexGuard g(&r->lock);
    if (r->destroying)
        return;
    const KemTime pt = p->lastUpdateTime.load(std::memory_order_relaxed);
    // The node is read under the ranker lock, because another candidate's update may free it.
    KemEnergyRankerNode* n = p->node ? p->node->next : r->ranked.next;
    while (n != &r->ranked)
    {
        KemEnergyRankerCandidate* q = n->candidate;
        if (pt - q->lastUpdateTime.load(std::memory_order_relaxed) > kSilence)
        {
            KEM_LOG_INFO(Category(), "Degrading Energy due to timeout for candidate %s in ranker %p with energy %d and rank %d",
                         Name(q), (void*)r, (int)q->level.load(std::memory_order_relaxed),
                         (int)q->rank.load(std::memory_order_relaxed));
            // With energy 0 the test below lets p pass, whatever rank q holds.
            q->energy.store(0, std::memory_order_relaxed);
        }
        const int32_t qRank = q->rank.load(std::memory_order_relaxed);
        // The margin keeps two similar sources from swapping places at each update: a p of 600
        // passes q only if q is at 400 or less.
        if (!(q->energy.load(std::memory_order_relaxed) <= (pe / 3) * 2))
        {
            // An unranked p goes directly below q, provided that place exists: below rank 3 with
            // maxRank 3 there is none. A ranked p that cannot pass q keeps its node and rank.
            if (!p->node && (uint32_t)(qRank + 1) <= r->maxRank)
            {
                KemEnergyRankerNode* mine = NewNode(r, p);
                if (mine)
                {
                    LinkBefore(n, mine);
                    p->node = mine;
                    p->rank.store(qRank + 1, std::memory_order_relaxed);
                }
            }
            return;
        }
        // Giving up the place first makes room for q: if p held rank 2 and passes rank 1, q moves
        // to 2 and p ends at 1.
        if (p->node)
        {
            // Leave the old place; q is examined again against the unranked p.
            Unlink(p->node);
            FreeNode(r, p->node);
            p->node = nullptr;
            p->rank.store(-1, std::memory_order_relaxed);
            continue;
        }
        // Saved now, because n may be freed below.
        KemEnergyRankerNode* next = n->next;
        if ((uint32_t)(qRank + 1) > r->maxRank)
        {
            Unlink(n);
            FreeNode(r, n);
            q->node = nullptr;
            q->rank.store(-1, std::memory_order_relaxed);
        }
        else
            q->rank.store(qRank + 1, std::memory_order_relaxed);
        n = next;
    }
    // No candidate stopped the walk, or the ranking was empty, so p goes to the rank 1 end.
    KemEnergyRankerNode* mine = NewNode(r, p);
    if (mine)
    {
        LinkBefore(&r->ranked, mine);
        p->node = mine;
        p->rank.store(1, std::memory_order_relaxed);
    }
    else
    {
        p->node = nullptr;
        p->rank.store(-1, std::memory_order_relaxed);
    }
}

bool KemEnergyRankerRemoveCandidate(KemEnergyRanker* r, KemEnergyRankerCandidate* c)
{
    KEM_LOG_DEBUG(Category(), "Removing candidate %s in ranker %p with energy %d and rank %d", Name(c), (void*)r,
                  (int)c->level.load(std::memory_order_relaxed), (int)c->rank.load(std::memory_order_relaxed));
    KemMutexGuard g(&r->lock);
    if (!c->node)
        return true;
    // The nodes before c's are the worse ranks: when rank 1 leaves, 3 becomes 2 and 2 becomes 1.
    // Better ranks stay as they are.
    for (KemEnergyRankerNode* n = r->ranked.next; n != c->node; n = n->next)
    {
        n->candidate->rank.fetch_sub(1, std::memory_order_relaxed);
        n->candidate->rankRaised.store(1, std::memory_order_relaxed);
    }
    Unlink(c->node);
    FreeNode(r, c->node);
    c->node = nullptr;
    return true;
}

int32_t KemEnergyRankerCandidateGetRank(const KemEnergyRankerCandidate* c)
{
    return c->rank.load(std::memory_order_relaxed);
}

uint64_t KemEnergyRankerCandidateGetEnergy(const KemEnergyRankerCandidate* c)
{
    return c->energy.load(std::memory_order_relaxed);
}
