#include "Cmcp/KemCmcpRoster.h"

#include <cstring>

namespace
{
uint32_t Size(const KemVector_KemCmcpParticipant* v)
{
    return v ? KemVector_KemCmcpParticipantSize(v) : 0;
}

// Index of the participant with uri (its hash given), or UINT32_MAX.
uint32_t IndexOf(const KemVector_KemCmcpParticipant* participants, const KemVector_KemUint* hashes,
                 const KemUri* uri, uint32_t hash)
{
    const uint32_t n = KemVector_KemUintSize(hashes);
    for (uint32_t i = 0; i < n; ++i)
        if (hashes->begin[i] == hash && KemUriEqual(&participants->begin[i].uri, uri))
            return i;
    return UINT32_MAX;
}

// Room for n more entries without any allocation while a change is committed.
bool MakeRoom(KemCmcpRoster* roster, uint32_t n)
{
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    if (n > UINT32_MAX / 2 - size)
        return false;
    uint32_t want = size + n;
    if (KemVector_KemCmcpParticipantCapacity(&roster->participants) >= want &&
        KemVector_KemUintCapacity(&roster->hashes) >= want)
        return true;
    if (want < 2 * size)
        want = 2 * size;
    return KemVector_KemCmcpParticipantReserve(&roster->participants, want) &&
           KemVector_KemUintReserve(&roster->hashes, want);
}

bool StageCopies(KemVector_KemCmcpParticipant* staged, const KemVector_KemCmcpParticipant* list)
{
    for (const KemCmcpParticipant* p = list ? list->begin : nullptr; p && p != list->end; ++p)
        if (!KemVector_KemCmcpParticipantPushBack(staged, p))
            return false;
    return true;
}
} // namespace

KemCmcpRoster* KemCmcpRosterConstruct(KemCmcpRoster* roster, KemAllocator* allocator)
{
    KemVector_KemCmcpParticipantConstructDefault(&roster->participants, allocator);
    KemVector_KemUintConstructDefault(&roster->hashes, allocator);
    roster->allocator = allocator;
    return roster;
}

void KemCmcpRosterDestruct(KemCmcpRoster* roster)
{
    if (!roster)
        return;
    KemVector_KemUintDestruct(&roster->hashes);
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
    const uint32_t i = IndexOf(&roster->participants, &roster->hashes, uri, KemUriHash(uri));
    return i == UINT32_MAX ? nullptr : roster->participants.begin + i;
}

bool KemCmcpRosterApplyFull(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined)
{
    // Built aside and exchanged, so a failure leaves the roster as it was.
    KemCmcpRoster next;
    KemCmcpRosterConstruct(&next, roster->allocator);
    const uint32_t n = Size(joined);
    bool ok = KemVector_KemCmcpParticipantReserve(&next.participants, n) &&
              KemVector_KemUintReserve(&next.hashes, n);
    for (uint32_t i = 0; ok && i < n; ++i)
    {
        const KemCmcpParticipant* p = joined->begin + i;
        const uint32_t hash = KemUriHash(&p->uri);
        const uint32_t at = IndexOf(&next.participants, &next.hashes, &p->uri, hash);
        if (at != UINT32_MAX)
            ok = KemCmcpParticipantAssign(next.participants.begin + at, p) != nullptr;
        else
            ok = KemVector_KemCmcpParticipantPushBack(&next.participants, p) &&
                 KemVector_KemUintPushBack(&next.hashes, &hash);
    }
    if (ok)
    {
        KemVector_KemCmcpParticipantSwap(&next.participants, &roster->participants);
        KemVector_KemUintSwap(&next.hashes, &roster->hashes);
    }
    KemCmcpRosterDestruct(&next);
    return ok;
}

bool KemCmcpRosterApplyChange(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined,
                              const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
{
    // Every allocation happens before the roster is touched: copies of the incoming entries
    // and room for all of them. The commit then only exchanges and moves records.
    KemVector_KemCmcpParticipant staged;
    KemVector_KemCmcpParticipantConstructDefault(&staged, roster->allocator);
    if (!KemVector_KemCmcpParticipantReserve(&staged, Size(joined) + Size(updated)) ||
        !StageCopies(&staged, joined) || !StageCopies(&staged, updated) ||
        !MakeRoom(roster, KemVector_KemCmcpParticipantSize(&staged)))
    {
        KemVector_KemCmcpParticipantDestruct(&staged);
        return false;
    }
    for (KemCmcpParticipant* p = staged.begin; p != staged.end; ++p)
    {
        const uint32_t hash = KemUriHash(&p->uri);
        const uint32_t at = IndexOf(&roster->participants, &roster->hashes, &p->uri, hash);
        if (at != UINT32_MAX)
        {
            KemCmcpParticipantSwap(roster->participants.begin + at, p);
            KemCmcpParticipantDestruct(p); // the replaced entry
        }
        else
        {
            // Records are relocatable: move it into the reserved room.
            memcpy((void*)roster->participants.end, (const void*)p, sizeof *p);
            ++roster->participants.end;
            KemVector_KemUintPushBack(&roster->hashes, &hash); // within capacity: cannot fail
        }
    }
    // Every staged record is now moved or destroyed; give back the storage only.
    staged.end = staged.begin;
    KemVector_KemCmcpParticipantDestruct(&staged);

    for (const KemUri* u = left ? left->begin : nullptr; u && u != left->end; ++u)
    {
        const uint32_t at = IndexOf(&roster->participants, &roster->hashes, u, KemUriHash(u));
        if (at == UINT32_MAX)
            continue;
        KemVector_KemCmcpParticipantErase(&roster->participants, roster->participants.begin + at);
        KemVector_KemUintErase(&roster->hashes, roster->hashes.begin + at);
    }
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
