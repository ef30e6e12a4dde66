#include "Cmcp/KemCmcpRoster.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
        if (KemUriEqual(UriAt(roster, n->value.second - roster->head, staged, pending), uri))
            return n->value.second - roster->head;
    return UINT32_MAX;
}

// The index node of entry at, whose URI hashes to hash.
IndexNode* NodeOf(KemCmcpRoster* roster, uint32_t hash, uint32_t at)
{
    IndexNode* n;
    IndexNode* last;
    const uint32_t place = roster->head + at;
    KemUnordered_KemUint__KemUintEqualRange(&roster->index, &hash, &n, &last);
    for (; n != last; n = KemUnordered_KemUint__KemUintNext(n))
        if (n->value.second == place)
            return n;
    return nullptr;
}

// Every index node's place moved by delta (the entries moved in their storage).
void ShiftPlaces(KemCmcpRoster* roster, uint32_t delta)
{
    for (IndexNode* n = KemUnordered_KemUint__KemUintBegin(&roster->index);
         n != KemUnordered_KemUint__KemUintEnd(&roster->index); n = KemUnordered_KemUint__KemUintNext(n))
        n->value.second += delta;
}

// The entries' vector as an ordinary one again, its storage starting at begin, once its
// records are gone (moved or destroyed), so that it can be destroyed or exchanged.
void ForgetHead(KemCmcpRoster* roster)
{
    roster->participants.begin -= roster->head;
    roster->participants.end = roster->participants.begin;
    roster->head = 0;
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
    KemCmcpParticipant* p = roster->participants.begin;
    // Capacity counts from begin: the room behind the entries.
    if (KemVector_KemCmcpParticipantCapacity(&roster->participants) >= want)
        return EnsureIndex(roster, want);
    // Short behind, but at least half as many left from the front as remain: the entries
    // move down to the start of their storage (what that costs, the leaves before it saved).
    if (roster->head >= size / 2 && KemVector_KemCmcpParticipantCapacity(&roster->participants) + roster->head >= want)
    {
        if (!EnsureIndex(roster, want))
            return false;
        memmove((void*)(p - roster->head), (const void*)p, (size_t)size * sizeof *p);
        roster->participants.begin = p - roster->head;
        roster->participants.end = roster->participants.begin + size;
        ShiftPlaces(roster, 0u - roster->head);
        roster->head = 0;
        return true;
    }
    if (want < 2 * size)
        want = 2 * size;
    // The vector's own growth copies every record into the new storage and destroys the
    // old ones: a deep copy of the whole roster. Records are relocatable, so they move.
    KemVector_KemCmcpParticipant bigger;
    KemVector_KemCmcpParticipantConstructDefault(&bigger, roster->allocator);
    if (!KemVector_KemCmcpParticipantReserve(&bigger, want) || !EnsureIndex(roster, want))
    {
        KemVector_KemCmcpParticipantDestruct(&bigger);
        return false;
    }
    if (size)
        memcpy((void*)bigger.begin, (const void*)p, (size_t)size * sizeof *p);
    bigger.end = bigger.begin + size;
    if (roster->head)
        ShiftPlaces(roster, 0u - roster->head);
    ForgetHead(roster);                      // moved: nothing left to destroy
    std::swap(bigger, roster->participants); // one allocator; even when both hold no entries
    KemVector_KemCmcpParticipantDestruct(&bigger);
    return true;
}

bool StageCopies(KemVector_KemCmcpParticipant* staged, const KemVector_KemCmcpParticipant* list)
{
    for (const KemCmcpParticipant* p = list ? list->begin : nullptr; p && p != list->end; ++p)
        if (!KemVector_KemCmcpParticipantPushBack(staged, p))
            return false;
    return true;
}

// Takes the entries at the sorted, distinct indexes removed out of the roster (their index
// nodes are gone already), keeping the order of the others and pointing their index nodes at
// their new places. The entries on the shorter side of the gaps move: those behind the first
// gap move to the front, or those before the last gap move to the back, the storage's
// unused head growing by the removed ones. Allocates nothing.
void RemoveEntries(KemCmcpRoster* roster, const KemVector_KemUint* removed)
{
    const uint32_t count = KemVector_KemUintSize(removed);
    if (count == 0)
        return;
    KemCmcpParticipant* p = roster->participants.begin;
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    const uint32_t head = roster->head;
    const uint32_t* r = removed->begin;
    const uint32_t first = r[0], last = r[count - 1];
    const uint32_t behind = size - first - count, before = last + 1 - count;
    // Few entries move: look up each one's node. Many (someone in the middle of a large
    // roster left): one pass over all nodes costs less than a look-up per entry.
    const bool fewMove = std::min(behind, before) <= size / 8;
    if (before < behind)
    {
        // Entry i before the last gap moves back by the number of gaps behind it.
        if (fewMove)
        {
            uint32_t next = count - 1; // the gaps before i, the last one behind it
            for (uint32_t i = last; i-- > 0;)
            {
                if (next > 0 && r[next - 1] == i)
                {
                    --next;
                    continue;
                }
                NodeOf(roster, KemUriHash(&p[i].uri), i)->value.second += count - next;
            }
        }
        else
        {
            for (IndexNode* n = KemUnordered_KemUint__KemUintBegin(&roster->index);
                 n != KemUnordered_KemUint__KemUintEnd(&roster->index); n = KemUnordered_KemUint__KemUintNext(n))
                if (n->value.second - head < last)
                    n->value.second += count - (uint32_t)(std::upper_bound(r, r + count, n->value.second - head) - r);
        }
        // Records are relocatable: the runs between the gaps move down in one piece each,
        // the one nearest the last gap first.
        uint32_t top = last + 1;
        for (uint32_t j = count; j-- > 0;)
        {
            KemCmcpParticipantDestruct(p + r[j]);
            const uint32_t from = j > 0 ? r[j - 1] + 1 : 0;
            const uint32_t length = r[j] - from;
            memmove((void*)(p + top - length), (const void*)(p + from), (size_t)length * sizeof *p);
            top -= length;
        }
        roster->participants.begin = p + count;
        roster->head = head + count;
        return;
    }
    if (fewMove)
    {
        uint32_t next = 0;
        for (uint32_t i = first; i < size; ++i)
        {
            if (next < count && r[next] == i)
            {
                ++next;
                continue;
            }
            NodeOf(roster, KemUriHash(&p[i].uri), i)->value.second -= next;
        }
    }
    else
    {
        for (IndexNode* n = KemUnordered_KemUint__KemUintBegin(&roster->index);
             n != KemUnordered_KemUint__KemUintEnd(&roster->index); n = KemUnordered_KemUint__KemUintNext(n))
            if (n->value.second - head > first)
                n->value.second -= (uint32_t)(std::upper_bound(r, r + count, n->value.second - head) - r);
    }
    // Records are relocatable: the runs between the gaps move up in one piece each.
    uint32_t kept = first;
    for (uint32_t j = 0; j < count; ++j)
    {
        KemCmcpParticipantDestruct(p + r[j]);
        const uint32_t from = r[j] + 1;
        const uint32_t to = j + 1 < count ? r[j + 1] : size;
        memmove((void*)(p + kept), (const void*)(p + from), (size_t)(to - from) * sizeof *p);
        kept += to - from;
    }
    roster->participants.end = p + kept;
}
} // namespace

KemCmcpRoster* KemCmcpRosterConstruct(KemCmcpRoster* roster, KemAllocator* allocator)
{
    KemVector_KemCmcpParticipantConstructDefault(&roster->participants, allocator);
    roster->head = 0;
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
    for (KemCmcpParticipant* p = roster->participants.begin; p != roster->participants.end; ++p)
        KemCmcpParticipantDestruct(p);
    ForgetHead(roster);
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

// A full roster mostly repeats the one before it. Entries that come back unchanged are kept
// as they are, never copied again: only new and changed entries cost allocations, so that
// applying a large roster again costs look-ups and comparisons rather than a deep copy of
// every entry and the release of the old ones. All allocations come first; the commit only
// moves, exchanges and destroys records.
bool KemCmcpRosterApplyFull(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined)
{
    // The roster's own index must exist for the exchange below.
    if (!EnsureIndex(roster, 0))
        return false;
    const uint32_t n = Size(joined);
    const uint32_t size = KemVector_KemCmcpParticipantSize(&roster->participants);
    KemCmcpParticipant* current = roster->participants.begin;

    // The same URIs in the same order (so none twice): the index stays, changed entries are
    // exchanged in place for their copies.
    bool sameOrder = n == size;
    for (uint32_t i = 0; sameOrder && i < n; ++i)
        sameOrder = KemUriEqual(&joined->begin[i].uri, &current[i].uri);
    if (sameOrder)
    {
        KemVector_KemCmcpParticipant copies;
        KemVector_KemUint changed;
        KemVector_KemCmcpParticipantConstructDefault(&copies, roster->allocator);
        KemVector_KemUintConstructDefault(&changed, roster->allocator);
        bool ok = true;
        for (uint32_t i = 0; ok && i < n; ++i)
            if (!KemCmcpParticipantSame(&joined->begin[i], &current[i]))
                ok = KemVector_KemUintPushBack(&changed, &i);
        const uint32_t count = KemVector_KemUintSize(&changed);
        ok = ok && KemVector_KemCmcpParticipantReserve(&copies, count);
        for (uint32_t j = 0; ok && j < count; ++j)
            ok = KemVector_KemCmcpParticipantPushBack(&copies, joined->begin + changed.begin[j]);
        for (uint32_t j = 0; ok && j < count; ++j)
            KemCmcpParticipantSwap(current + changed.begin[j], copies.begin + j);
        KemVector_KemUintDestruct(&changed);
        KemVector_KemCmcpParticipantDestruct(&copies); // the copies, or the replaced entries
        return ok;
    }

    // Otherwise the entries are laid out aside with an index of their own. sources[k] is
    // the last entry of joined with the URI of place k (a URI listed twice keeps its last
    // entry at the place of its first); kept[k] the roster entry that is the same as it, or
    // UINT32_MAX when place k gets a copy; moved[e] tells that roster entry e went over.
    KemCmcpRoster next;
    KemCmcpRosterConstruct(&next, roster->allocator);
    KemVector_KemUint sources, kept, moved;
    KemVector_KemUintConstructDefault(&sources, roster->allocator);
    KemVector_KemUintConstructDefault(&kept, roster->allocator);
    const uint32_t zero = 0;
    bool ok = KemVector_KemUintConstructN(&moved, size, &zero, roster->allocator) != nullptr;
    if (!ok)
        KemVector_KemUintConstructDefault(&moved, roster->allocator);
    ok = ok && KemVector_KemCmcpParticipantReserve(&next.participants, n) && EnsureIndex(&next, n) &&
         KemVector_KemUintReserve(&sources, n) && KemVector_KemUintReserve(&kept, n);
    for (uint32_t i = 0; ok && i < n; ++i)
    {
        const KemUri* uri = &joined->begin[i].uri;
        const uint32_t hash = KemUriHash(uri);
        // next holds no records yet: its places name their URIs through sources.
        const uint32_t at = IndexOf(&next, uri, hash, joined->begin, &sources);
        if (at != UINT32_MAX)
        {
            sources.begin[at] = i;
            continue;
        }
        const uint32_t end = KemVector_KemUintSize(&sources);
        ok = KemUnordered_KemUint__KemUintInsertMulti(&next.index, &hash, &end) != nullptr;
        if (ok)
            KemVector_KemUintPushBack(&sources, &i); // within capacity: cannot fail
    }
    const uint32_t count = ok ? KemVector_KemUintSize(&sources) : 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        const KemCmcpParticipant* p = joined->begin + sources.begin[k];
        uint32_t e = IndexOf(roster, &p->uri, KemUriHash(&p->uri));
        if (e != UINT32_MAX && !KemCmcpParticipantSame(current + e, p))
            e = UINT32_MAX;
        KemVector_KemUintPushBack(&kept, &e); // within capacity: cannot fail
    }
    // Copies straight into their places; on failure the ones made so far go again.
    uint32_t copied = 0;
    for (; ok && copied < count; ++copied)
        if (kept.begin[copied] == UINT32_MAX)
            ok = KemCmcpParticipantConstructCopy(next.participants.begin + copied,
                                                 joined->begin + sources.begin[copied]) != nullptr;
    if (ok)
    {
        // Records are relocatable: the kept entries move over, the others are destroyed.
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint32_t e = kept.begin[k];
            if (e == UINT32_MAX)
                continue;
            memcpy((void*)(next.participants.begin + k), (const void*)(current + e), sizeof *current);
            moved.begin[e] = 1;
        }
        for (uint32_t e = 0; e < size; ++e)
            if (!moved.begin[e])
                KemCmcpParticipantDestruct(current + e);
        ForgetHead(roster);
        next.participants.end = next.participants.begin + count;
        KemVector_KemCmcpParticipantSwap(&next.participants, &roster->participants);
        KemUnordered_KemUint__KemUintSwap(&next.index, &roster->index);
    }
    else
    {
        for (uint32_t k = 0; k + 1 < copied; ++k)
            if (kept.begin[k] == UINT32_MAX)
                KemCmcpParticipantDestruct(next.participants.begin + k);
    }
    KemVector_KemUintDestruct(&moved);
    KemVector_KemUintDestruct(&kept);
    KemVector_KemUintDestruct(&sources);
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
            const uint32_t place = roster->head + at;
            ok = KemUnordered_KemUint__KemUintInsertMulti(&roster->index, &hash, &place) != nullptr;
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
