/*
 * Follows one SVC stream over a ring of sequence numbers and decides which lost packets are worth
 * requesting. AddPacket opens missing entries for skipped numbers, works out the DQ range of the
 * temporal-level-0 picture, and uses it to rule gaps out or to detect a contradiction in the layer
 * structure. The completed mark, lastCompleted, trails the head and moves up to the next firm gap.
 * Requests for new gaps wait until those checks are over, so a packet just ruled out is not asked
 * for. The first packet, and one that jumps past the window, go through FirstPacket instead.
 */
#include "H264/rtp/KemH264SvcPacketTracker.h"

#include <cstring>

#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "Os/KemLog.h"

namespace
{
typedef KemH264SvcPacketTracker Tracker;
typedef KemH264SvcPacketTrackerEntry Entry;

int Category()
{
    return KemH264SvcPacketTrackerGetLogCategory();
}

// Ring positions are handled as ages: 0 is the head (newest), capacity - 1 the oldest entry.
uint32_t Age(const Tracker* t, uint32_t index)
{
    // Adding the capacity first keeps the unsigned value from wrapping below zero. With capacity 8
    // and head 2, index 7 gives (2 + 8 - 7) % 8 = age 3, and AtAge turns age 3 back into index 7.
    return (t->head + t->capacity - index) % t->capacity;
}
uint32_t AtAge(const Tracker* t, uint32_t age)
{
    return (t->head + t->capacity - age) % t->capacity;
}
uint32_t Next(const Tracker* t, uint32_t index)
{
    return (index + 1) % t->capacity;
}
// Compares across the 16-bit wrap by the sign of the difference: Newer(2, 65534) sees 4 and is
// true.
bool Newer(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) > 0;
}
// Measures from the head's number, so the head must be filled and seq must lie within the window;
// a number further away would land on another packet's entry.
uint32_t IndexOf(const Tracker* t, uint16_t seq)
{
    int32_t diff = (int16_t)(uint16_t)(seq - t->entries[t->head].seq);
    int32_t cap = (int32_t)t->capacity;
    // The remainder keeps the sign of a negative dividend, hence the second addition: head 1,
    // distance -3 and capacity 8 give -2, then 6.
    return (uint32_t)((((int32_t)t->head + diff) % cap + cap) % cap);
}
// Packs both layer ids into one comparable number: d 1 and q 2 become 18 (0x12).
uint8_t Dq(const Entry* e)
{
    return (uint8_t)(e->d * 16 + e->q);
}
// The s flag marks the start of one layer's picture; the packet opens the whole temporal-level-0
// picture if its DQ id is also the first of the range. Unknown bounds give false, so such a packet
// proves nothing.
bool LayerStart(const Entry* e)
{
    return e->s && e->dqKnown && Dq(e) == e->startDq;
}
bool LayerEnd(const Entry* e)
{
    return e->e && e->dqKnown && Dq(e) == e->endDq;
}
bool IsMissing(const Entry* e)
{
    return e->status == KEM_H264_SVC_PACKET_MISSING || e->status == KEM_H264_SVC_PACKET_TENTATIVE_MISSING;
}

void NotifyNeeded(Tracker* t, Entry* e)
{
    e->notifiedNeeded = 1;
    if (t->packetNeeded)
        t->packetNeeded(t, e->seq);
}
void NotifyNotNeeded(Tracker* t, Entry* e, uint32_t reason)
{
    // Entries never announced, or already withdrawn, stay silent, so a request is withdrawn at
    // most once.
    if (!e->notifiedNeeded)
        return;
    e->notifiedNeeded = 0;
    if (t->packetNotNeeded)
        t->packetNotNeeded(t, e->seq, reason);
}
void MarkNotNeeded(Tracker* t, Entry* e)
{
    e->status = KEM_H264_SVC_PACKET_NOT_NEEDED;
    // A gap found and ruled out within the same AddPacket call has not been announced yet;
    // clearing the due flag stops NotifyPending from requesting it.
    e->needsNotification = 0;
    NotifyNotNeeded(t, e, KEM_H264_SVC_PACKET_NOT_NEEDED);
}

void NotifyPending(Tracker* t)
{
    // Runs from the completed mark towards the head, so requests leave in sequence order. Age 0 is
    // left out because the head is itself a received packet.
    for (uint32_t age = Age(t, t->lastCompleted); age >= 1; --age)
    {
        Entry* e = &t->entries[AtAge(t, age)];
        if (e->needsNotification)
        {
            e->needsNotification = 0;
            NotifyNeeded(t, e);
        }
    }
}

void DropSsei(Tracker* t)
{
    if (t->sseiConstructed)
        KemH264ScalabilityInfoDestruct(&t->ssei);
    t->sseiConstructed = 0;
    t->hasSsei = 0;
    t->sseiSeqInWindow = 0;
}

// Returns the tracker to its empty state. Zeroed entries have the status unmentioned, and an
// unmentioned head tells AddPacket that the next packet is the first.
void Reset(Tracker* t, bool notify, bool destructing)
{
    DropSsei(t);
    for (uint32_t k = 0; k < t->capacity; ++k)
    {
        Entry* e = &t->entries[k];
        // Withdrawals must precede the memset, which wipes both the status that selects the reason
        // and the record of what was announced.
        if (notify && IsMissing(e))
            NotifyNotNeeded(t, e,
                            destructing ? KEM_H264_SVC_PACKET_TRACKER_DESTRUCTED
                            : e->status == KEM_H264_SVC_PACKET_MISSING ? KEM_H264_SVC_PACKET_PURGED
                                                                       : KEM_H264_SVC_PACKET_TENTATIVE_PURGED);
    }
    memset(t->entries, 0, sizeof(Entry) * t->capacity);
    t->hasLastCompleted = 0;
    t->lastCompleted = 0;
    t->head = 0;
}

// Fills an entry from a packet and clears its request flags and bounds, so an open request must be
// withdrawn before this call. When the layers-not-present record is refused, the old status and
// number stay.
bool AddEntry(Tracker* t, uint32_t index, const KemH264SeiLayersNotPresent* lnp, const KemH264SvcPacsi* pacsi,
              uint32_t status, uint16_t seq)
{
    Entry* e = &t->entries[index];
    e->hasLnp = 0;
    if (lnp)
    {
        // The record's own bound; a count past it cannot be held.
        if (lnp->numLayers > KEM_H264_SEI_MAX_LAYERS)
        {
            KEM_LOG_ERROR(Category(), "Error constructing copy of LNP sei");
            return false;
        }
        KemH264SeiLayersNotPresentCopy(&e->lnp, lnp);
        e->hasLnp = 1;
    }
    e->status = status;
    e->seq = seq;
    e->needsNotification = 0;
    e->notifiedNeeded = 0;
    e->dqKnown = 0;
    e->tl0PicIdx = pacsi->tl0PicIdx;
    e->idrPicId = pacsi->idrPicId;
    e->s = pacsi->s;
    e->e = pacsi->e;
    e->t = pacsi->header.temporalId;
    e->d = pacsi->header.dependencyId;
    e->q = pacsi->header.qualityId;
    e->i = pacsi->header.idrFlag;
    return true;
}

// Takes the first and last DQ id of list 0 as the bounds, using the stored scalability information
// and the entry's own layers-not-present SEI if it has one. Without a table, with an empty list or
// with an id of 255 the bounds stay unknown.
bool CalcDqBounds(Tracker* t, uint32_t index)
{
    if (!t->hasSsei)
        return false;
    Entry* e = &t->entries[index];
    KemH264DqIdTable table;
    KemH264DqIdTableBuild(&table, &t->ssei, e->hasLnp ? &e->lnp : nullptr);
    uint32_t n = KemH264DqIdTableGetListLength(&table, 0);
    if (n == 0)
    {
        KEM_LOG_ERROR(Category(), "Zero TL0 layers");
        return false;
    }
    uint32_t start = KemH264DqIdTableGetDqId(&table, 0, 0);
    uint32_t end = KemH264DqIdTableGetDqId(&table, 0, n - 1);
    if (start == 255 || end == 255)
    {
        KEM_LOG_ERROR(Category(), "Error getting start/end TL0 dq (start = %d, end = %d)", (int)start, (int)end);
        return false;
    }
    e->startDq = (uint8_t)start;
    e->endDq = (uint8_t)end;
    e->dqKnown = 1;
    return true;
}

bool InsertSsei(Tracker* t, uint32_t index, const KemH264ScalabilityInfo* ssei)
{
    Entry* e = &t->entries[index];
    if (!e->i)
    {
        KEM_LOG_DEBUG(Category(), "Received packet %d has SSEI but is not Intra", (int)e->seq);
        return false;
    }
    // A late packet must not replace newer information. The comparison applies while the packet
    // that brought the current table is in the window; once it has left, its old number no longer
    // blocks a replacement.
    if (t->hasSsei && t->sseiSeqInWindow && !Newer(e->seq, (uint16_t)t->sseiSeq))
        return true;
    if (!t->sseiConstructed)
    {
        // Built with the tracker's own allocator, then filled, so the copy outlives the sender's.
        if (!KemH264ScalabilityInfoConstruct(&t->ssei, 1, t->allocator))
        {
            KEM_LOG_ERROR(Category(), "Error constructing copy of ssei");
            return false;
        }
        t->sseiConstructed = 1;
        if (!KemH264ScalabilityInfoAssign(&t->ssei, ssei))
        {
            DropSsei(t);
            KEM_LOG_ERROR(Category(), "Error constructing copy of ssei");
            return false;
        }
    }
    else if (!KemH264ScalabilityInfoAssign(&t->ssei, ssei))
    {
        // A half-assigned table is no description of the stream.
        DropSsei(t);
        KEM_LOG_ERROR(Category(), "Error assigning copy of ssei");
        return false;
    }
    t->hasSsei = 1;
    t->sseiSeqInWindow = 1;
    t->sseiSeq = (int16_t)e->seq;
    return CalcDqBounds(t, index);
}

// The nearest received entry older than index, no further back than limitAge; -1 for none.
int32_t FindReceivedBefore(const Tracker* t, uint32_t index, uint32_t limitAge)
{
    for (uint32_t age = Age(t, index) + 1; age <= limitAge && age < t->capacity; ++age)
    {
        uint32_t k = AtAge(t, age);
        if (t->entries[k].status == KEM_H264_SVC_PACKET_RECEIVED)
            return (int32_t)k;
    }
    return -1;
}
int32_t FindReceivedAfter(const Tracker* t, uint32_t index)
{
    // The decrement sits in the test, so the walk covers age - 1 down to 0 and does nothing when
    // index is the head.
    for (uint32_t age = Age(t, index); age-- > 0;)
    {
        uint32_t k = AtAge(t, age);
        if (t->entries[k].status == KEM_H264_SVC_PACKET_RECEIVED)
            return (int32_t)k;
    }
    return -1;
}

// Lets a packet without layer information of its own take over the DQ range of the nearest
// received packet before it. Nothing is inherited from beyond the completed mark or across a
// change of idrPicId.
void BoundsFromPrevious(Tracker* t, uint32_t index)
{
    int32_t p = FindReceivedBefore(t, index, Age(t, t->lastCompleted));
    if (p < 0)
        return;
    const Entry* prev = &t->entries[p];
    Entry* e = &t->entries[index];
    if (!prev->dqKnown || prev->idrPicId != e->idrPicId)
        return;
    bool same = e->tl0PicIdx == prev->tl0PicIdx;
    // The next temporal-level-0 picture can inherit as well, but just through its opening packet.
    // The cast follows the 8-bit wrap, where 0 comes after 255.
    bool nextTl0 = e->tl0PicIdx == (uint8_t)(prev->tl0PicIdx + 1) && e->t == 0 && e->s && Dq(e) == prev->startDq;
    if (same || nextTl0)
    {
        e->startDq = prev->startDq;
        e->endDq = prev->endDq;
        e->dqKnown = 1;
    }
}

// Decides whether the packets lost between two neighbouring received ones belonged to higher
// temporal levels, and if so marks them not needed. A gap that cannot be proved so is left
// unchanged.
void GapCheck(Tracker* t, uint32_t prevIndex, uint32_t nextIndex)
{
    const Entry* prev = &t->entries[prevIndex];
    const Entry* next = &t->entries[nextIndex];
    if (Next(t, prevIndex) == nextIndex || prev->idrPicId != next->idrPicId)
        return;
    // If a temporal-level-0 neighbour does not close or open its picture, the gap may hold the
    // rest of that picture.
    if ((prev->t == 0 && !LayerEnd(prev)) || (next->t == 0 && !LayerStart(next)))
        return;
    // The index shows whether a temporal-level-0 picture vanished. After 7, a level-0 start with 8
    // proves none did, while 9 means picture 8 is in the gap; a higher-level packet must still
    // carry 7.
    if (next->t > 0 ? next->tl0PicIdx != prev->tl0PicIdx : next->tl0PicIdx != (uint8_t)(prev->tl0PicIdx + 1))
        return;
    for (uint32_t k = Next(t, prevIndex); k != nextIndex; k = Next(t, k))
        if (t->entries[k].status != KEM_H264_SVC_PACKET_RECEIVED)
            MarkNotNeeded(t, &t->entries[k]);
}

void GapCheckBefore(Tracker* t, uint32_t index)
{
    uint32_t limit = t->hasLastCompleted ? Age(t, t->lastCompleted) : t->capacity - 1;
    int32_t p = FindReceivedBefore(t, index, limit);
    if (p >= 0)
        GapCheck(t, (uint32_t)p, index);
}
void GapCheckAfter(Tracker* t, uint32_t index)
{
    int32_t n = FindReceivedAfter(t, index);
    if (n >= 0)
        GapCheck(t, index, (uint32_t)n);
}

// Ways in which a received packet can contradict the one before it; SetDqBoundsForward picks its
// log text by them.
enum Inconsistency
{
    kNone,
    kTl0Jump,
    kTl0IncrementHigherT,
    kIdrChange,
    kNotStart,
    kStartDqMismatch,
};

// Carries the DQ range of the entry at index, which must be known, to the received packets after
// it and checks the layer structure on the way. False means a contradiction with no loss before it
// in the walk, or bounds that could not be computed.
bool SetDqBoundsForward(Tracker* t, uint32_t index)
{
    const Entry* first = &t->entries[index];
    uint8_t startDq = first->startDq, endDq = first->endDq, tl0 = first->tl0PicIdx;
    uint16_t idr = first->idrPicId;
    bool missingSeen = false;
    for (uint32_t age = Age(t, index); age-- > 0;)
    {
        uint32_t k = AtAge(t, age);
        Entry* e = &t->entries[k];
        if (IsMissing(e))
        {
            missingSeen = true;
            continue;
        }
        // Entries ruled out earlier are passed over without counting as a loss.
        if (e->status != KEM_H264_SVC_PACKET_RECEIVED)
            continue;
        Inconsistency why = kNone;
        bool newTl0 = false;
        if (e->idrPicId == idr)
        {
            if (e->tl0PicIdx == tl0)
                ;
            else if (e->tl0PicIdx == (uint8_t)(tl0 + 1))
            {
                if (e->t > 0)
                    why = kTl0IncrementHigherT;
                else
                    newTl0 = true;
            }
            else
                why = kTl0Jump;
        }
        else if (!e->i)
            why = kIdrChange;
        else
            newTl0 = true;

        // A packet that begins a new temporal-level-0 picture must be its start to inherit the
        // range; one with known bounds or its own layers-not-present SEI does not depend on
        // inheritance.
        if (why == kNone && !e->dqKnown && !e->hasLnp && newTl0)
        {
            if (!e->s)
                why = kNotStart;
            else if (Dq(e) != startDq)
                why = kStartDqMismatch;
        }
        if (why != kNone)
        {
            // A loss seen earlier in the walk may explain the contradiction, so the walk ends here
            // without reporting one.
            if (missingSeen)
                return true;
            switch (why)
            {
            case kTl0Jump:
                KEM_LOG_DEBUG(Category(), "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                              (int)e->seq, (int)e->tl0PicIdx, (int)tl0);
                break;
            case kTl0IncrementHigherT:
                KEM_LOG_DEBUG(Category(),
                              "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no "
                              "missing packets.",
                              (int)e->seq, (int)e->tl0PicIdx, (int)tl0, (int)e->t);
                break;
            case kIdrChange:
                KEM_LOG_DEBUG(Category(),
                              "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no missing "
                              "packets.",
                              (int)e->seq, (int)e->idrPicId, (int)idr);
                break;
            case kNotStart:
                KEM_LOG_DEBUG(Category(),
                              "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets",
                              (int)e->seq, (int)e->tl0PicIdx, (int)e->idrPicId);
                break;
            default:
                KEM_LOG_DEBUG(Category(),
                              "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not match "
                              "startDq 0x%02x with no missing packets",
                              (int)e->seq, (int)e->tl0PicIdx, (int)e->idrPicId, (int)e->d, (int)e->q,
                              (unsigned)startDq);
                break;
            }
            return false;
        }
        tl0 = e->tl0PicIdx;
        idr = e->idrPicId;
        if (e->dqKnown)
            return true;
        if (e->hasLnp)
        {
            if (!CalcDqBounds(t, k))
                return false;
            startDq = e->startDq;
            endDq = e->endDq;
        }
        else
        {
            e->startDq = startDq;
            e->endDq = endDq;
            e->dqKnown = 1;
        }
        // The new bounds can make this packet a proven start or end, so the gap beside it, which
        // GapCheck had to leave open before, is tried again.
        if (e->t == 0)
        {
            if (LayerStart(e))
                GapCheckBefore(t, k);
            if (LayerEnd(e))
                GapCheckAfter(t, k);
        }
    }
    return true;
}

// Moves the completed mark as far as the received packets allow. False means that no gap is left
// in which an intra start could still turn up, or that a packet with no firm gap before it has no
// DQ range.
bool UpdateLastCompleted(Tracker* t, uint32_t index)
{
    if (!t->hasLastCompleted)
    {
        // While no intra start is known, the mark merely remembers the earliest received packet.
        if (Newer(t->entries[t->lastCompleted].seq, t->entries[index].seq))
            t->lastCompleted = index;
        for (uint32_t age = Age(t, t->lastCompleted); age < t->capacity; ++age)
            if (IsMissing(&t->entries[AtAge(t, age)]))
                return true;
        KEM_LOG_DEBUG(Category(),
                      "No space for missing or tentative-missing packet found before earliest received packet %d "
                      "when no completed packets",
                      (int)t->entries[t->lastCompleted].seq);
        return false;
    }
    for (uint32_t age = Age(t, t->lastCompleted); age-- > 0;)
    {
        uint32_t k = AtAge(t, age);
        const Entry* e = &t->entries[k];
        // A firm gap stops the mark; tentative and not-needed entries are stepped over. With 10
        // completed, 11 received, 12 not needed, 13 received and 14 missing, it ends on 13.
        if (e->status == KEM_H264_SVC_PACKET_MISSING)
            break;
        if (e->status != KEM_H264_SVC_PACKET_RECEIVED)
            continue;
        t->lastCompleted = k;
        if (!e->dqKnown)
        {
            KEM_LOG_DEBUG(Category(),
                          "Received packet %d with no earlier missing packets does not have bounding DQ info",
                          (int)e->seq);
            return false;
        }
    }
    return true;
}

// Makes index the head and turns the skipped numbers into missing entries. With capacity 8, head 5
// holding 100 and seq 103, index is 0 and the walk visits 0, 7 and 6: 7 becomes 102 and 6 becomes
// 101.
void AdvanceHead(Tracker* t, uint32_t index, uint16_t seq)
{
    uint32_t steps = (index + t->capacity - t->head) % t->capacity;
    // Looked up before the head moves, because IndexOf measures from the head's present number.
    int32_t sseiIndex = t->sseiSeqInWindow ? (int32_t)IndexOf(t, (uint16_t)t->sseiSeq) : -1;
    for (uint32_t back = 0; back < steps; ++back)
    {
        uint32_t k = (index + t->capacity - back) % t->capacity;
        Entry* e = &t->entries[k];
        if (k == t->lastCompleted)
        {
            // The mark leaves the window: it restarts at the oldest entry, which the walk
            // turns into a missing one.
            t->hasLastCompleted = 0;
            t->lastCompleted = Next(t, index);
        }
        if (e->status == KEM_H264_SVC_PACKET_MISSING)
            NotifyNotNeeded(t, e, KEM_H264_SVC_PACKET_PURGED);
        else if (e->status == KEM_H264_SVC_PACKET_TENTATIVE_MISSING)
            NotifyNotNeeded(t, e, KEM_H264_SVC_PACKET_TENTATIVE_PURGED);
        if ((int32_t)k == sseiIndex)
            t->sseiSeqInWindow = 0;
        // The new head's entry is just vacated here and AddPacket fills it afterwards. The others
        // wait for NotifyPending, since the new packet may yet rule them out.
        if (back)
        {
            e->status = KEM_H264_SVC_PACKET_MISSING;
            e->seq = (uint16_t)(seq - back);
            e->needsNotification = 1;
            e->notifiedNeeded = 0;
            e->dqKnown = 0;
            e->hasLnp = 0;
        }
    }
    t->head = index;
}

// Marks missing and tentative-missing entries older than index, down to limitAge, not needed.
void ClearOlderMissing(Tracker* t, uint32_t index, uint32_t limitAge)
{
    for (uint32_t age = Age(t, index) + 1; age <= limitAge && age < t->capacity; ++age)
    {
        Entry* e = &t->entries[AtAge(t, age)];
        if (IsMissing(e))
            MarkNotNeeded(t, e);
    }
}

// Starts a window on an empty ring. An intra start becomes the completed mark at once; recognising
// one takes known bounds, so a packet without scalability information goes on to the requests
// below.
bool FirstPacket(Tracker* t, uint16_t seq, const KemH264SvcPacsi* pacsi, const KemH264ScalabilityInfo* ssei,
                 const KemH264SeiLayersNotPresent* lnp)
{
    if (!AddEntry(t, t->head, lnp, pacsi, KEM_H264_SVC_PACKET_RECEIVED, seq))
        return false;
    bool ok = ssei ? InsertSsei(t, t->head, ssei) : true;
    const Entry* e = &t->entries[t->head];
    if (e->i && LayerStart(e))
    {
        ClearOlderMissing(t, t->head, t->capacity - 1);
        t->hasLastCompleted = 1;
        t->lastCompleted = t->head;
        return ok;
    }
    // The intra start may lie anywhere before: ask for everything until one shows up.
    for (uint32_t age = 1; age < t->capacity; ++age)
    {
        uint32_t k = AtAge(t, age);
        if (k == t->lastCompleted)
            break;
        Entry* m = &t->entries[k];
        // Up to capacity - 1 requests leave in this one call; with seq 2, age 5 asks for 65533.
        m->status = KEM_H264_SVC_PACKET_TENTATIVE_MISSING;
        m->seq = (uint16_t)(seq - age);
        m->needsNotification = 0;
        NotifyNeeded(t, m);
    }
    return ok;
}
} // namespace

const char* KemH264SvcPacketStatusGetText(uint32_t status)
{
    static const char* const kTexts[] = {"unmentioned", "missing",  "tentative missing", "received",
                                         "not needed",  "purged",   "tentative purged",  "tracker destructed"};
    return status < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[status] : "unknown reason";
}

KemH264SvcPacketTracker* KemH264SvcPacketTrackerConstruct(KemH264SvcPacketTracker* tracker, uint32_t capacity,
                                                          KemH264SvcPacketNeededFunc packetNeeded,
                                                          KemH264SvcPacketNotNeededFunc packetNotNeeded, void* owner,
                                                          KemAllocator* allocator)
{
    // The upper limit keeps distances inside the window within the signed 16-bit range that the
    // comparisons rely on.
    if (!tracker || capacity == 0 || capacity > KEM_H264_SVC_PACKET_TRACKER_MAX_CAPACITY)
        return nullptr;
    memset(tracker, 0, sizeof(*tracker));
    tracker->entries = (Entry*)KemAllocatorAllocate(allocator, (uint32_t)(sizeof(Entry) * capacity));
    if (!tracker->entries)
        return nullptr;
    tracker->capacity = capacity;
    tracker->packetNeeded = packetNeeded;
    tracker->packetNotNeeded = packetNotNeeded;
    tracker->owner = owner;
    tracker->allocator = allocator;
    // No withdrawals here: the entries have not been written yet, so their statuses mean nothing
    // until Reset zeroes them.
    Reset(tracker, false, false);
    return tracker;
}

void KemH264SvcPacketTrackerDestruct(KemH264SvcPacketTracker* tracker)
{
    if (!tracker || !tracker->entries)
        return;
    Reset(tracker, true, true);
    KemAllocatorDeallocate(tracker->allocator, tracker->entries, (uint32_t)(sizeof(Entry) * tracker->capacity));
    tracker->entries = nullptr;
}

// Sorts the packet by its distance from the head. Bounds come before the gap checks, which need
// them; the completed mark and the requests come last, once the gaps are decided.
bool KemH264SvcPacketTrackerAddPacket(KemH264SvcPacketTracker* t, uint16_t seq, const KemH264SvcPacsi* pacsi,
                                      const KemH264ScalabilityInfo* ssei, const KemH264SeiLayersNotPresent* lnp,
                                      bool* duplicate)
{
    *duplicate = false;
    if (t->entries[t->head].status == KEM_H264_SVC_PACKET_UNMENTIONED)
        return FirstPacket(t, seq, pacsi, ssei, lnp);
    int32_t diff = (int16_t)(uint16_t)(seq - t->entries[t->head].seq);
    int32_t span = (int32_t)t->capacity - 1;
    // With capacity 1024, a packet 1023 behind the head still has an entry; one 1024 behind has
    // none and is reported as a duplicate.
    if (diff < -span)
    {
        *duplicate = true;
        return true;
    }
    // Nothing of the old window would survive such a jump, so open requests are withdrawn as
    // purged and tracking starts over, without the old scalability information.
    if (diff > span)
    {
        Reset(t, true, false);
        return FirstPacket(t, seq, pacsi, ssei, lnp);
    }
    uint32_t index = IndexOf(t, seq);
    Entry* e = &t->entries[index];
    if (diff < 0 && e->status == KEM_H264_SVC_PACKET_NOT_NEEDED)
    {
        if (!AddEntry(t, index, lnp, pacsi, KEM_H264_SVC_PACKET_RECEIVED, seq))
            return false;
        BoundsFromPrevious(t, index);
        return true;
    }
    if (e->status == KEM_H264_SVC_PACKET_RECEIVED && e->seq == seq)
    {
        *duplicate = true;
        return true;
    }
    // A late arrival fills its gap; the request is withdrawn before AddEntry clears the flag that
    // remembers it.
    if (diff < 0)
        NotifyNotNeeded(t, e, KEM_H264_SVC_PACKET_RECEIVED);
    else if (diff > 0)
        AdvanceHead(t, index, seq);
    if (!AddEntry(t, index, lnp, pacsi, KEM_H264_SVC_PACKET_RECEIVED, seq))
        return false;

    bool ok = true;
    // Bounds come from the packet's own scalability information, else from its layers-not-present
    // SEI applied to the stored table, else from the packets before it.
    if (ssei)
        ok = InsertSsei(t, index, ssei);
    else if (lnp && t->hasSsei)
        ok = CalcDqBounds(t, index);
    else
        BoundsFromPrevious(t, index);
    if (!ok)
        return false;
    if (e->t == 0 && e->dqKnown && !SetDqBoundsForward(t, index))
        return false;

    // An intra start newer than the mark makes the losses before it irrelevant, back to the old
    // mark or through the whole ring.
    if (e->i && LayerStart(e) && (!t->hasLastCompleted || Newer(seq, t->entries[t->lastCompleted].seq)))
    {
        bool had = t->hasLastCompleted;
        ClearOlderMissing(t, index, had ? Age(t, t->lastCompleted) : t->capacity - 1);
        // The first intra start settles where decoding begins, so tentative gaps after it become
        // firm and can hold up the mark.
        if (!had)
            for (uint32_t age = Age(t, index); age-- > 0;)
            {
                Entry* m = &t->entries[AtAge(t, age)];
                if (m->status == KEM_H264_SVC_PACKET_TENTATIVE_MISSING)
                    m->status = KEM_H264_SVC_PACKET_MISSING;
            }
        t->hasLastCompleted = 1;
        t->lastCompleted = index;
    }
    GapCheckBefore(t, index);
    GapCheckAfter(t, index);
    bool result = UpdateLastCompleted(t, index);
    NotifyPending(t);
    return result;
}

uint32_t KemH264SvcPacketTrackerGetStatus(const KemH264SvcPacketTracker* t, uint16_t seq)
{
    const Entry* head = &t->entries[t->head];
    if (head->status == KEM_H264_SVC_PACKET_UNMENTIONED)
        return KEM_H264_SVC_PACKET_UNMENTIONED;
    int32_t diff = (int16_t)(uint16_t)(seq - head->seq);
    if (diff > 0)
        return KEM_H264_SVC_PACKET_UNMENTIONED;
    // Tested before IndexOf, which would map an older number onto a live entry.
    if (-diff > (int32_t)t->capacity - 1)
        return KEM_H264_SVC_PACKET_PURGED;
    return t->entries[IndexOf(t, seq)].status;
}
