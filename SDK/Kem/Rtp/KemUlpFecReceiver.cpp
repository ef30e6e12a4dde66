// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Rtp/KemUlpFecReceiver.h"

#include <algorithm>
#include <cstring>

#include "Os/KemLog.h"

// Recovers lost media packets from ULP FEC packets within a sliding window of sequence numbers.
// The window is an array of slots indexed by sequence number modulo its size; a slot keeps a
// received packet or references to the FEC packets waiting for that number. An arriving media
// packet is stored and subtracted from the waiting FEC packets, while an arriving FEC packet first
// has the held media subtracted from it. Whichever FEC packet is then one short goes through
// RecoverOne, whose result is stored like a received packet and can set off more recoveries, run
// from a work list by Drain. No lock is taken, so calls on one receiver have to be serialized.
KEM_VECTOR_IMPLEMENT_IN(KemUlpFecPacketRef, KemSharedPtr, "KemUlpFecReceiver");
KEM_VECTOR_IMPLEMENT_IN(KemUlpFecReceiverSlot, KemUlpFecReceiverSlot, "KemUlpFecReceiver");

namespace
{

typedef KemVector_KemUlpFecPacketRef WorkList;

// Compares across the 16-bit wrap by the sign of the difference: 65535 is before 0 because 65535 -
// 0 read as signed is -1. This holds for numbers less than 32768 apart.
inline bool SeqBefore(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

uint32_t WindowSize(const KemUlpFecReceiver* r)
{
    return KemVector_KemUlpFecReceiverSlotSize(&r->slots);
}

// Divides by the window size, so callers must have ruled out an empty window. The slot may hold
// another number with the same remainder; Holds tells.
KemUlpFecReceiverSlot* SlotOf(KemUlpFecReceiver* r, uint16_t seq)
{
    return r->slots.begin + seq % WindowSize(r);
}

// The oldest number still inside the window. With latestSeq 3 and 8 slots it is 3 - 8 + 1, which
// wraps to 65532.
uint16_t Earliest(const KemUlpFecReceiver* r)
{
    return (uint16_t)(r->latestSeq - WindowSize(r) + 1);
}

// The number is compared as well as the flag, since different numbers share a slot.
bool Holds(const KemUlpFecReceiverSlot* s, uint16_t seq)
{
    return s->received && s->header.sequenceNumber == seq;
}

// An empty header record without a clock read.
void HeaderConstructEmpty(KemRtpHeader* h, KemAllocator* allocator)
{
    memset((void*)h, 0, sizeof *h);
    KemDataBufferConstruct(&h->extensionData, 0, allocator);
    h->allocator = allocator;
    h->time = INT64_MAX;
}

// Forgets the packet and drops the references to waiting FEC packets. Such a packet lives on while
// another slot refers to it, but can no longer be completed through this number.
void SlotClear(KemUlpFecReceiverSlot* s)
{
    if (!s->received && KemVector_KemUlpFecPacketRefEmpty(&s->waiting))
        return;
    // Saved first, because the header is destructed before it is rebuilt with the same allocator.
    KemAllocator* a = s->header.allocator;
    KemRtpHeaderDestruct(&s->header);
    HeaderConstructEmpty(&s->header, a);
    KemDataBufferDestruct(&s->payload);
    KemVector_KemUlpFecPacketRefClear(&s->waiting);
    s->received = false;
}

// The slot of seq, moving the window: a newer number clears the slots it passes (each at
// most once, however far it jumps); one N or more behind restarts the window, which forgets
// everything held for the old numbers.
KemUlpFecReceiverSlot* Advance(KemUlpFecReceiver* r, uint16_t seq)
{
    const uint32_t n = WindowSize(r);
    if (n == 0)
        return nullptr;
    // Nothing is cleared for the very first number: no slot is filled before sawSomething is set.
    if (!r->sawSomething)
        r->latestSeq = seq;
    else if (SeqBefore(r->latestSeq, seq))
    {
        // With 8 slots and latestSeq 100, number 103 clears the slots of 103, 102 and 101, which
        // held 95, 94 and 93. A jump to 200 would pass 100 numbers but clears just the 8 slots.
        const uint32_t clears = std::min<uint32_t>((uint16_t)(seq - r->latestSeq), n);
        for (uint32_t i = 0; i < clears; ++i)
            SlotClear(SlotOf(r, (uint16_t)(seq - i)));
        r->latestSeq = seq;
    }
    else if ((uint16_t)(r->latestSeq - seq) >= n)
    {
        // With 8 slots and latestSeq 100, number 93 is merely late and changes nothing, while 92
        // is 8 behind and lands here.
        for (KemUlpFecReceiverSlot* s = r->slots.begin; s != r->slots.end; ++s)
            SlotClear(s);
        r->latestSeq = seq;
    }
    r->sawSomething = true;
    return SlotOf(r, seq);
}

// Adds a further reference to the FEC packet; the caller keeps its own. Also used to fill a slot's
// waiting list, which has the same type.
bool PushWork(KemUlpFecReceiver* r, WorkList* work, const KemSharedPtr* fec)
{
    if (KemVector_KemUlpFecPacketRefPushBack(work, fec))
        return true;
    KEM_LOG_ERROR(KemFecLogCategory(), "Out of memory queuing a recovery in ULP FEC receiver %p (media ssrc %lu)",
                  (void*)r, (unsigned long)r->mediaSsrc);
    return false;
}

// Stores a media packet and subtracts it from the FEC packets waiting for it; those left
// short of one packet go onto the work list.
bool Store(KemUlpFecReceiver* r, const KemRtpHeader* header, const KemDataBuffer* payload, WorkList* work)
{
    const int category = KemFecLogCategory();
    const uint16_t seq = header->sequenceNumber;
    KemUlpFecReceiverSlot* slot = Advance(r, seq);
    // An empty window keeps nothing, which counts as success for media packets.
    if (!slot)
        return true;
    // A foreign SSRC is only logged; the packet is stored all the same.
    if (header->ssrc != r->mediaSsrc)
        KEM_LOG_WARNING(category, "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu",
                        (void*)r, (unsigned long)r->mediaSsrc, (unsigned)seq, (unsigned long)header->ssrc);
    // Must come before the subtraction below, which may happen only once per media packet and FEC
    // packet.
    if (Holds(slot, seq))
    {
        KEM_LOG_INFO(category, "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u", (void*)r,
                     (unsigned long)r->mediaSsrc, (unsigned)seq);
        return true;
    }
    if (!KemRtpHeaderAssign(&slot->header, header))
        return false;
    KemDataBufferAssign(&slot->payload, payload);
    // Set only after the header was copied, so a failed copy does not mark the slot as filled.
    slot->received = true;
    if (KemVector_KemUlpFecPacketRefEmpty(&slot->waiting))
        return true;
    // These FEC packets no longer wait for this number, whatever the subtraction gives.
    WorkList waiting;
    // Taking the list out of the slot empties it at once, and the local references keep the FEC
    // packets alive through the loop.
    KemVector_KemUlpFecPacketRefConstructDefault(&waiting, r->allocator);
    KemVector_KemUlpFecPacketRefSwap(&waiting, &slot->waiting);
    bool ok = true;
    for (KemSharedPtr* ref = waiting.begin; ref != waiting.end; ++ref)
    {
        KemUlpFecPacket* fec = static_cast<KemUlpFecPacket*>(ref->object);
        if (KemUlpFecPacketSubtractMediaPacket(fec, header, payload))
        {
            KEM_LOG_DEBUG(category, "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
                          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)seq);
            // Queued instead of recovered here, so a chain of recoveries does not recurse. A
            // failed push is remembered, but the remaining FEC packets are still served.
            if (KemUlpFecPacketHasOneLeft(fec) && !PushWork(r, work, ref))
                ok = false;
        }
        else
            KEM_LOG_ERROR(category,
                          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)seq);
    }
    KemVector_KemUlpFecPacketRefDestruct(&waiting);
    return ok;
}

// Drops one reference by object identity. Finding none is normal: an FEC packet that was one short
// on arrival never waited in a slot.
void RemoveWaiting(KemUlpFecReceiverSlot* slot, const KemUlpFecPacket* fec)
{
    for (KemSharedPtr* ref = slot->waiting.begin; ref != slot->waiting.end; ++ref)
        if (ref->object == fec)
        {
            // The erase disturbs the list being walked, hence the immediate return.
            KemVector_KemUlpFecPacketRefErase(&slot->waiting, ref);
            return;
        }
}

// Recovers the one packet fec is short of, reports it and stores it like a received one.
bool RecoverOne(KemUlpFecReceiver* r, KemUlpFecPacket* fec, WorkList* work)
{
    const int category = KemFecLogCategory();
    KemRtpHeader header;
    KemRtpHeaderConstruct(&header, r->allocator);
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, 0, nullptr);
    bool ok = true;
    // A recovery that fails is logged and leaves the result true; false is reported only when
    // storing the packet fails.
    if (!KemUlpFecPacketRecover(fec, r->mediaSsrc, &header, &payload))
        KEM_LOG_WARNING(category, "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)",
                        (unsigned)KemUlpFecPacketFirstSeq(fec), (void*)r, (unsigned long)r->mediaSsrc);
    else
    {
        const uint16_t seq = header.sequenceNumber;
        KEM_LOG_INFO(category, "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).",
                     (unsigned)seq, (void*)r, (unsigned long)r->mediaSsrc);
        // Spent: it can neither recover nor be subtracted from again.
        fec->protectionMask = 0;
        // Done before Store, which walks this slot's waiting list and would otherwise try to
        // subtract the packet from the FEC packet that produced it.
        RemoveWaiting(SlotOf(r, seq), fec);
        ++r->recoveredCount;
        // The callback sees the packet before it is in the window. The header and payload are
        // locals destructed below, so the pointers are valid only during the call.
        if (r->callback)
            r->callback(r, r->userData, &header, &payload);
        ok = Store(r, &header, &payload, work);
    }
    KemDataBufferDestruct(&payload);
    KemRtpHeaderDestruct(&header);
    return ok;
}

// Runs the cascade: every FEC packet on the list that is still short of exactly one packet
// of the window recovers it, which may put further FEC packets on the list. Each recovery
// fills an empty slot, so the list runs dry within the window.
bool Drain(KemUlpFecReceiver* r, WorkList* work)
{
    bool ok = true;
    while (!KemVector_KemUlpFecPacketRefEmpty(work))
    {
        // Takes its own reference before the pop, so the FEC packet survives both that and
        // RemoveWaiting.
        KemSharedPtr ref = {};
        KemSharedPtrAssign(&ref, KemVector_KemUlpFecPacketRefBack(work));
        KemVector_KemUlpFecPacketRefPopBack(work);
        KemUlpFecPacket* fec = static_cast<KemUlpFecPacket*>(ref.object);
        // Checked again because an entry can go stale. If two FEC packets both lack just 11, the
        // one popped first recovers it, and storing 11 leaves the other with nothing missing.
        if (KemUlpFecPacketHasOneLeft(fec) && WindowSize(r))
        {
            const uint16_t missing = KemUlpFecPacketFirstSeq(fec);
            // The missing number may have left the window since the packet was queued, or may have
            // been filled; both cases are dropped quietly.
            if (!SeqBefore(missing, Earliest(r)) && !Holds(SlotOf(r, missing), missing) && !RecoverOne(r, fec, work))
                ok = false;
        }
        KemSharedPtrDestruct(&ref);
    }
    return ok;
}

// For a packet that no shared pointer owns yet. Once KemUlpFecPacketMakeShared has succeeded, the
// references decide its lifetime.
void DeletePacket(KemUlpFecReceiver* r, KemUlpFecPacket* fec)
{
    KemUlpFecPacketDestruct(fec);
    KemAllocatorDeallocate(r->allocator, fec, sizeof *fec);
}

} // namespace

// Copying shares the FEC packet, so a subtraction made through one slot is seen by the other slots
// that wait on it.
bool KemUlpFecPacketRefCopy(KemSharedPtr* destination, const KemSharedPtr* source)
{
    // The destination is raw storage, and the assignment must not take its old bytes for a
    // reference to release.
    memset((void*)destination, 0, sizeof *destination);
    KemSharedPtrAssign(destination, source);
    return true;
}

void KemUlpFecPacketRefDestruct(KemSharedPtr* reference)
{
    KemSharedPtrDestruct(reference);
}

// Two references are equal when they name the same FEC packet, whatever its contents.
bool KemUlpFecPacketRefEqual(const KemSharedPtr* a, const KemSharedPtr* b)
{
    return a->object == b->object;
}

KemUlpFecReceiverSlot* KemUlpFecReceiverSlotConstruct(KemUlpFecReceiverSlot* slot, KemAllocator* allocator)
{
    slot->received = false;
    HeaderConstructEmpty(&slot->header, allocator);
    KemDataBufferConstruct(&slot->payload, 0, allocator);
    KemVector_KemUlpFecPacketRefConstructDefault(&slot->waiting, allocator);
    return slot;
}

// Copies the header and payload but shares the waiting FEC packets. The steps that can fail come
// first, so only the header ever needs undoing; null means nothing was left constructed.
KemUlpFecReceiverSlot* KemUlpFecReceiverSlotConstructCopy(KemUlpFecReceiverSlot* slot,
                                                          const KemUlpFecReceiverSlot* other)
{
    if (!KemRtpHeaderConstructCopy(&slot->header, &other->header))
        return nullptr;
    if (!KemVector_KemUlpFecPacketRefConstructCopy(&slot->waiting, &other->waiting))
    {
        KemRtpHeaderDestruct(&slot->header);
        return nullptr;
    }
    KemDataBufferConstructCopy(&slot->payload, &other->payload);
    slot->received = other->received;
    return slot;
}

void KemUlpFecReceiverSlotDestruct(KemUlpFecReceiverSlot* slot)
{
    KemVector_KemUlpFecPacketRefDestruct(&slot->waiting);
    KemDataBufferDestruct(&slot->payload);
    KemRtpHeaderDestruct(&slot->header);
}

// Builds the slots as copies of one empty slot. On failure it returns null before the other fields
// are set. A windowSize of 0 is accepted and gives a receiver that keeps nothing.
KemUlpFecReceiver* KemUlpFecReceiverConstruct(KemUlpFecReceiver* receiver, uint32_t mediaSsrc, uint32_t windowSize,
                                              KemUlpFecRecoveredFunc callback, void* userData, KemAllocator* allocator)
{
    KemUlpFecReceiverSlot empty;
    KemUlpFecReceiverSlotConstruct(&empty, allocator);
    const bool ok = KemVector_KemUlpFecReceiverSlotConstructN(&receiver->slots, windowSize, &empty, allocator);
    // The slots have their own copies by now, so the pattern is released whether or not the
    // construction worked.
    KemUlpFecReceiverSlotDestruct(&empty);
    if (!ok)
        return nullptr;
    receiver->sawSomething = false;
    receiver->latestSeq = 0;
    receiver->mediaSsrc = mediaSsrc;
    receiver->callback = callback;
    receiver->userData = userData;
    receiver->recoveredCount = 0;
    receiver->allocator = allocator;
    return receiver;
}

void KemUlpFecReceiverDestruct(KemUlpFecReceiver* receiver)
{
    KemVector_KemUlpFecReceiverSlotDestruct(&receiver->slots);
}

bool KemUlpFecReceiverMediaPacketReceived(KemUlpFecReceiver* receiver, const KemRtpHeader* header,
                                          const KemDataBuffer* payload)
{
    WorkList work;
    KemVector_KemUlpFecPacketRefConstructDefault(&work, receiver->allocator);
    bool ok = Store(receiver, header, payload, &work);
    // Drain stands first in the expression so that it runs even after Store has failed.
    ok = Drain(receiver, &work) && ok;
    KemVector_KemUlpFecPacketRefDestruct(&work);
    return ok;
}

// Returns true also for a packet ignored as too old or not needed. False means an empty window, an
// unusable packet or a failure while working on it.
bool KemUlpFecReceiverFecPacketReceived(KemUlpFecReceiver* receiver, const KemDataBuffer* payload)
{
    const int category = KemFecLogCategory();
    KemUlpFecReceiver* r = receiver;
    if (WindowSize(r) == 0)
        return false;
    KemUlpFecPacket* fec = static_cast<KemUlpFecPacket*>(KemAllocatorAllocate(r->allocator, sizeof(KemUlpFecPacket)));
    // When the constructor fails, only the memory is given back; there is no object to destruct.
    if (!fec || !KemUlpFecPacketConstructFromPayload(fec, payload, r->allocator))
    {
        KEM_LOG_ERROR(category, "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)", (void*)r,
                      (unsigned long)r->mediaSsrc);
        if (fec)
            KemAllocatorDeallocate(r->allocator, fec, sizeof *fec);
        return false;
    }
    if (!fec->protectionMask)
    {
        KEM_LOG_ERROR(category, "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                      (void*)r, (unsigned long)r->mediaSsrc);
        DeletePacket(r, fec);
        return false;
    }
    const uint16_t first = KemUlpFecPacketFirstSeq(fec);
    const uint16_t last = KemUlpFecPacketLastSeq(fec);
    // Tested before Advance, which would take a number this far behind as a restart and forget the
    // whole window.
    bool tooOld = r->sawSomething && SeqBefore(last, Earliest(r));
    if (!tooOld)
    {
        // Moves the window up to the last protected number even if that packet never arrived. With
        // 8 slots and latestSeq 100, a packet for 98 to 103 makes 96 the earliest and is kept,
        // while one for 94 to 103 is now too old.
        Advance(r, last);
        tooOld = SeqBefore(first, Earliest(r));
    }
    if (tooOld)
    {
        KEM_LOG_INFO(
            category,
            "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest "
            "seq %u.",
            (unsigned)first, (unsigned)last, (void*)r, (unsigned long)r->mediaSsrc, (unsigned)Earliest(r));
        DeletePacket(r, fec);
        return true;
    }

    // Subtract what the window holds; what is left is missing.
    const uint64_t mask = fec->protectionMask;
    uint32_t missing = 0;
    // The top mask bit stands for snBase, the next for snBase + 1, and so on. If 10 to 13 are
    // protected and 10 and 12 are held, missing becomes 2.
    for (uint32_t i = 0; i < KEM_ULP_FEC_MASK_BITS; ++i)
        if (mask & (1ull << (KEM_ULP_FEC_MASK_BITS - 1 - i)))
            missing += Holds(SlotOf(r, (uint16_t)(fec->snBase + i)), (uint16_t)(fec->snBase + i)) ? 0 : 1;
    // Counted before any subtraction, so a packet with nothing to offer is dropped without that
    // work.
    if (missing == 0)
    {
        KEM_LOG_DEBUG(category,
                      "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in ULP FEC "
                      "receiver %p (media ssrc %lu).",
                      (unsigned)first, (unsigned)last, (void*)r, (unsigned long)r->mediaSsrc);
        DeletePacket(r, fec);
        return true;
    }
    for (uint32_t i = 0; i < KEM_ULP_FEC_MASK_BITS; ++i)
    {
        const uint16_t seq = (uint16_t)(fec->snBase + i);
        const KemUlpFecReceiverSlot* slot = SlotOf(r, seq);
        if (!(mask & (1ull << (KEM_ULP_FEC_MASK_BITS - 1 - i))) || !Holds(slot, seq))
            continue;
        // No slot refers to the packet yet, so after a failure it can simply be deleted.
        if (!KemUlpFecPacketSubtractMediaPacket(fec, &slot->header, &slot->payload))
        {
            KEM_LOG_ERROR(category,
                          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)seq);
            DeletePacket(r, fec);
            return false;
        }
    }

    WorkList work;
    KemVector_KemUlpFecPacketRefConstructDefault(&work, r->allocator);
    bool ok = true;
    // One short means it can recover at once. It is never shared or put in a slot, so it is
    // deleted right after use, while any FEC packets this completes are on the work list.
    if (missing == 1)
    {
        ok = RecoverOne(r, fec, &work);
        DeletePacket(r, fec);
    }
    else
    {
        KEM_LOG_DEBUG(category,
                      "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any "
                      "media packets (multiple source packets lost)",
                      (void*)r, (unsigned long)r->mediaSsrc, (int)first, (int)last);
        KemSharedPtr ref = {};
        if (!KemUlpFecPacketMakeShared(&ref, fec, r->allocator))
        {
            KEM_LOG_ERROR(
                category,
                "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                (void*)r, (unsigned long)r->mediaSsrc);
            DeletePacket(r, fec);
            ok = false;
        }
        else
        {
            // Read again because the subtractions have changed the packet; the copy in mask still
            // includes the numbers already held. In the example above, 11 and 13 remain and both
            // slots get a reference, so the arrival of either one leaves the packet one short.
            const uint64_t left = fec->protectionMask;
            for (uint32_t i = 0; ok && i < KEM_ULP_FEC_MASK_BITS; ++i)
                if (left & (1ull << (KEM_ULP_FEC_MASK_BITS - 1 - i)))
                    ok = PushWork(r, &SlotOf(r, (uint16_t)(fec->snBase + i))->waiting, &ref);
            // From here on the slots' references alone keep the packet alive; it goes when the
            // last of them is dropped.
            KemSharedPtrDestruct(&ref);
        }
    }
    // Has work to do only after a direct recovery; otherwise the list is empty.
    ok = Drain(r, &work) && ok;
    KemVector_KemUlpFecPacketRefDestruct(&work);
    return ok;
}

// Changes the window size while keeping the newest packets that fit. A slot index depends on the
// size, so the contents have to be placed anew rather than just extended or cut.
bool KemUlpFecReceiverSetFecWindow(KemUlpFecReceiver* receiver, uint32_t windowSize)
{
    KemUlpFecReceiver* r = receiver;
    const uint32_t n = WindowSize(r);
    if (windowSize == n)
        return true;
    KEM_LOG_DEBUG(KemFecLogCategory(),
                  "Resizing ULP FEC Receiver %p, old size = %lu, new size = %lu, sawSomething = %s, latestSeqSeen = %d",
                  (void*)r, (unsigned long)n, (unsigned long)windowSize, r->sawSomething ? "true" : "false",
                  (int)r->latestSeq);
    KemUlpFecReceiverSlot empty;
    KemUlpFecReceiverSlotConstruct(&empty, r->allocator);
    bool ok;
    if (windowSize > 0 && r->sawSomething && n > 0)
    {
        KemVector_KemUlpFecReceiverSlot slots;
        // The new slots are filled beside the old ones, so a failure on the way leaves the
        // receiver with its old window.
        ok = KemVector_KemUlpFecReceiverSlotConstructN(&slots, windowSize, &empty, r->allocator) != nullptr;
        const uint32_t keep = std::min(n, windowSize);
        for (uint32_t i = 0; ok && i < keep; ++i)
        {
            // Walks the newest keep numbers from oldest to latest. Growing from 4 to 6 slots with
            // latestSeq 10 moves 7, 8, 9 and 10 from slots 3, 0, 1 and 2 to slots 1, 2, 3 and 4.
            const uint16_t seq = (uint16_t)(r->latestSeq - keep + 1 + i);
            ok = KemUlpFecReceiverSlotOps::Assign(slots.begin + seq % windowSize, SlotOf(r, seq));
        }
        if (ok)
            KemVector_KemUlpFecReceiverSlotSwap(&r->slots, &slots);
        // After the swap this releases the old slots, including packets that no longer fit; after
        // a failure it releases the unfinished new ones.
        KemVector_KemUlpFecReceiverSlotDestruct(&slots);
    }
    else
    {
        // Nothing needs to be placed here: the new window is empty, or no packet has been seen, so
        // a plain resize will do.
        ok = KemVector_KemUlpFecReceiverSlotResize(&r->slots, windowSize, &empty);
        // With no slots left the position is meaningless, so a later enlargement starts from the
        // next packet as a new receiver would.
        if (ok && windowSize == 0)
            r->sawSomething = false;
    }
    KemUlpFecReceiverSlotDestruct(&empty);
    return ok;
}
