#include "Cmcp/KemCmcpRoster.h"

#include <algorithm>
#include <cstring>

namespace
{
typedef KemUnorderedNode_KemUint__KemUint IndexNode;

uint32_t Size(const KemVector_KemCmcpParticipant* v)
{
    return v ? KemVector_KemCmcpParticipantSize(v) : 0;
}

// The URI of entry i: a participant, or past the end the staged record pending[i - size]
// that a change is about to append.
const KemUri* UriAt(const KemCmcpRoster* roster, uint32_t i, const KemCmcpParticipant* staged,
                    const KemVector_KemUint* pending)
{
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    return i < size ? &roster->participants.begin[i].uri : &staged[pending->begin[i - size]].uri;
}

// Index of the entry with uri (its hash given), or UINT32_MAX.
uint32_t IndexOf(const KemCmcpRoster* roster, const KemUri* uri, uint32_t hash,
                 const KemCmcpParticipant* staged = nullptr, const KemVector_KemUint* pending = nullptr)
{
    if (!roster->indexed)
        return UINT32_MAX;
    IndexNode* n;
    IndexNode* last;
    KemUnordered_KemUint__KemUintEqualRange(&roster->index, &hash, &n, &last);
    for (; n != last; n = KemUnordered_KemUint__KemUintNext(n))
        if (KemUriEqual(UriAt(roster, n->value.second, staged, pending), uri))
            return n->value.second;
    return UINT32_MAX;
}

// The index node of entry at, whose URI hashes to hash.
IndexNode* NodeOf(KemCmcpRoster* roster, uint32_t hash, uint32_t at)
{
    IndexNode* n;
    IndexNode* last;
    KemUnordered_KemUint__KemUintEqualRange(&roster->index, &hash, &n, &last);
    for (; n != last; n = KemUnordered_KemUint__KemUintNext(n))
        if (n->value.second == at)
            return n;
    return nullptr;
}

// Buckets for want entries, building the index on first use.
bool EnsureIndex(KemCmcpRoster* roster, uint32_t want)
{
    if (roster->indexed)
        return KemUnordered_KemUint__KemUintRehash(&roster->index, want);
    if (!KemUnordered_KemUint__KemUintConstruct(&roster->index, KemUintHash, want, roster->allocator,
                                                 roster->allocator))
        return false;
    roster->indexed = true;
    return true;
}

// Room for n more entries without any allocation while a change is committed.
bool MakeRoom(KemCmcpRoster* roster, uint32_t n)
{
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    if (n > UINT32_MAX / 2 - size)
        return false;
    uint32_t want = size + n;
    if (KemVector_KemCmcpParticipantCapacity(&roster->participants) >= want)
        return EnsureIndex(roster, want);
    if (want < 2 * size)
        want = 2 * size;
    return KemVector_KemCmcpParticipantReserve(&roster->participants, want) && EnsureIndex(roster, want);
}

bool StageCopies(KemVector_KemCmcpParticipant* staged, const KemVector_KemCmcpParticipant* list)
{
    for (const KemCmcpParticipant* p = list ? list->begin : nullptr; p && p != list->end; ++p)
        if (!KemVector_KemCmcpParticipantPushBack(staged, p))
            return false;
    return true;
}

// Takes the entries at the sorted indexes removed out of the roster, keeping the order of
// the others and pointing their index nodes at their new places. Allocates nothing.
void RemoveEntries(KemCmcpRoster* roster, const KemVector_KemUint* removed)
{
    const uint32_t count = KemVector_KemUintSize(removed);
    if (count == 0)
        return;
    KemCmcpParticipant* p = roster->participants.begin;
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    uint32_t kept = removed->begin[0];
    uint32_t next = 0;
    for (uint32_t i = kept; i < size; ++i)
    {
        if (next < count && removed->begin[next] == i)
        {
            KemCmcpParticipantDestruct(p + i);
            ++next;
            continue;
        }
        // Records are relocatable.
        memcpy((void*)(p + kept), (const void*)(p + i), sizeof *p);
        NodeOf(roster, KemUriHash(&p[kept].uri), i)->value.second = kept;
        ++kept;
    }
    roster->participants.end = p + kept;
}
} // namespace

KemCmcpRoster* KemCmcpRosterConstruct(KemCmcpRoster* roster, KemAllocator* allocator)
{
    KemVector_KemCmcpParticipantConstructDefault(&roster->participants, allocator);
    roster->indexed = false;
    roster->allocator = allocator;
    return roster;
}

void KemCmcpRosterDestruct(KemCmcpRoster* roster)
{
    if (!roster)
        return;
    if (roster->indexed)
        KemUnordered_KemUint__KemUintDestruct(&roster->index);
    roster->indexed = false;
    KemVector_KemCmcpParticipantDestruct(&roster->participants);
}

uint32_t KemCmcpRosterGetSize(const KemCmcpRoster* roster)
{
    return roster ? KemVector_KemCmcpParticipantSize(&roster->participants) : 0;
}

const KemCmcpParticipant* KemCmcpRosterAt(const KemCmcpRoster* roster, uint32_t index)
{
    return roster ? KemVector_KemCmcpParticipantAt(&roster->participants, index) : nullptr;
}

const KemCmcpParticipant* KemCmcpRosterFind(const KemCmcpRoster* roster, const KemUri* uri)
{
    if (!roster || !uri)
        return nullptr;
    const uint32_t i = IndexOf(roster, uri, KemUriHash(uri));
    return i == UINT32_MAX ? nullptr : roster->participants.begin + i;
}

bool KemCmcpRosterApplyFull(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined)
{
    // The roster's own index must exist for the exchange below.
    if (!EnsureIndex(roster, 0))
        return false;
    // Built aside and exchanged, so a failure leaves the roster as it was.
    KemCmcpRoster next;
    KemCmcpRosterConstruct(&next, roster->allocator);
    const uint32_t n = Size(joined);
    bool ok = KemVector_KemCmcpParticipantReserve(&next.participants, n) && EnsureIndex(&next, n);
    for (uint32_t i = 0; ok && i < n; ++i)
    {
        const KemCmcpParticipant* p = joined->begin + i;
        const uint32_t hash = KemUriHash(&p->uri);
        const uint32_t at = IndexOf(&next, &p->uri, hash);
        if (at != UINT32_MAX)
        {
            ok = KemCmcpParticipantAssign(next.participants.begin + at, p) != nullptr;
        }
        else
        {
            const uint32_t end = KemVector_KemCmcpParticipantSize(&next.participants);
            ok = KemVector_KemCmcpParticipantPushBack(&next.participants, p) &&
                 KemUnordered_KemUint__KemUintInsertMulti(&next.index, &hash, &end) != nullptr;
        }
    }
    if (ok)
    {
        KemVector_KemCmcpParticipantSwap(&next.participants, &roster->participants);
        KemUnordered_KemUint__KemUintSwap(&next.index, &roster->index);
    }
    KemCmcpRosterDestruct(&next);
    return ok;
}

bool KemCmcpRosterApplyChange(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined,
                              const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
{
    // Every allocation happens before the roster's entries are touched: copies of the
    // incoming entries, room for all of them, their index nodes and the bookkeeping of the
    // commit. The commit then only exchanges and moves records and takes nodes out.
    KemVector_KemCmcpParticipant staged;
    KemVector_KemUint targets, pending, removed;
    KemVector_KemCmcpParticipantConstructDefault(&staged, roster->allocator);
    KemVector_KemUintConstructDefault(&targets, roster->allocator);
    KemVector_KemUintConstructDefault(&pending, roster->allocator);
    KemVector_KemUintConstructDefault(&removed, roster->allocator);
    const uint32_t incoming = Size(joined) + Size(updated);
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    bool ok = KemVector_KemCmcpParticipantReserve(&staged, incoming) && StageCopies(&staged, joined) &&
              StageCopies(&staged, updated) && MakeRoom(roster, incoming) &&
              KemVector_KemUintReserve(&targets, incoming) && KemVector_KemUintReserve(&pending, incoming) &&
              KemVector_KemUintReserve(&removed, left ? KemVector_KemUriSize(left) : 0);

    // Where each staged entry goes: the entry with its URI, or a new one at the end (an
    // index node added now; pending maps those new places to their staged records).
    for (uint32_t k = 0; ok && k < incoming; ++k)
    {
        const KemUri* uri = &staged.begin[k].uri;
        const uint32_t hash = KemUriHash(uri);
        uint32_t at = IndexOf(roster, uri, hash, staged.begin, &pending);
        if (at == UINT32_MAX)
        {
            at = size + KemVector_KemUintSize(&pending);
            ok = KemUnordered_KemUint__KemUintInsertMulti(&roster->index, &hash, &at) != nullptr;
            if (ok)
                KemVector_KemUintPushBack(&pending, &k); // within capacity: cannot fail
        }
        KemVector_KemUintPushBack(&targets, &at);
    }
    if (!ok)
    {
        for (uint32_t j = 0; roster->indexed && j < KemVector_KemUintSize(&pending); ++j)
            KemUnordered_KemUint__KemUintErase(
                &roster->index, NodeOf(roster, KemUriHash(&staged.begin[pending.begin[j]].uri), size + j));
        KemVector_KemUintDestruct(&removed);
        KemVector_KemUintDestruct(&pending);
        KemVector_KemUintDestruct(&targets);
        KemVector_KemCmcpParticipantDestruct(&staged);
        return false;
    }

    for (uint32_t k = 0; k < incoming; ++k)
    {
        KemCmcpParticipant* p = staged.begin + k;
        const uint32_t at = targets.begin[k];
        if (at < KemVector_KemCmcpParticipantSize(&roster->participants))
        {
            KemCmcpParticipantSwap(roster->participants.begin + at, p);
            KemCmcpParticipantDestruct(p); // the replaced entry
        }
        else
        {
            // Records are relocatable: move it into the reserved room.
            memcpy((void*)roster->participants.end, (const void*)p, sizeof *p);
            ++roster->participants.end;
        }
    }
    // Every staged record is now moved or destroyed; give back the storage only.
    staged.end = staged.begin;
    KemVector_KemCmcpParticipantDestruct(&staged);

    for (const KemUri* u = left ? left->begin : nullptr; u && u != left->end; ++u)
    {
        const uint32_t hash = KemUriHash(u);
        const uint32_t at = IndexOf(roster, u, hash);
        if (at == UINT32_MAX)
            continue;
        KemUnordered_KemUint__KemUintErase(&roster->index, NodeOf(roster, hash, at));
        KemVector_KemUintPushBack(&removed, &at); // within capacity: cannot fail
    }
    std::sort(removed.begin, removed.end);
    RemoveEntries(roster, &removed);
    KemVector_KemUintDestruct(&removed);
    KemVector_KemUintDestruct(&pending);
    KemVector_KemUintDestruct(&targets);
    return true;
}

bool KemCmcpRosterApply(KemCmcpRoster* roster, const KemCmcpRosterEvent* event)
{
    if (!roster || !event)
        return false;
    if (event->kind == KemCmcpEventFullRoster)
        return KemCmcpRosterApplyFull(roster, &event->joined);
    return KemCmcpRosterApplyChange(roster, &event->joined, &event->updated, &event->left);
}
