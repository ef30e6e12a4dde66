#include "Rtp/KemNackTracker.h"

#include "Os/KemLog.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtp.h"

namespace
{

inline bool Before(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}
inline bool After(uint16_t a, uint16_t b)
{
    return Before(b, a);
}

inline uint32_t Size(const KemNackTracker* t)
{
    return KemVector_KemUintSize(&t->slots);
}
inline uint32_t& Slot(KemNackTracker* t, uint16_t s)
{
    return t->slots.begin[s % Size(t)];
}
inline uint32_t SlotOf(const KemNackTracker* t, uint16_t s)
{
    return t->slots.begin[s % Size(t)];
}
// First number of the window.
inline uint16_t WindowStart(const KemNackTracker* t)
{
    return (uint16_t)(t->latest - Size(t) + 1);
}

inline bool InWindow(const KemNackTracker* t, uint16_t s)
{
    return !After(s, t->latest) && (int16_t)(uint16_t)(Size(t) + s - t->latest - 1) >= 0;
}
inline bool OlderThanWindow(const KemNackTracker* t, uint16_t s)
{
    return !After(s, t->latest) && (int16_t)(uint16_t)(t->latest - s - Size(t)) >= 0;
}
inline bool IsRequested(uint32_t state)
{
    return state == KemNackSlotRequested || state == KemNackSlotNacked;
}

void ClearSlot(KemNackTracker* t, uint16_t s)
{
    uint32_t& slot = Slot(t, s);
    if (IsRequested(slot))
        --t->needed;
    else if (slot == KemNackSlotReceived)
        --t->received;
    slot = KemNackSlotUnknown;
}

// Moves the window start to w before latest moves forward; a w after the whole window
// empties the tracker.
void Advance(KemNackTracker* t, uint16_t w)
{
    if (!t->started)
        return;
    uint16_t start = WindowStart(t);
    if (!After(w, start))
        return;
    if (After(w, t->latest))
    {
        KemNackTrackerReset(t);
        return;
    }
    for (uint16_t s = start; s != w; ++s)
        ClearSlot(t, s);
}

// Requested numbers of the window lose their request; the others are left alone.
void ClearRequest(KemNackTracker* t, uint16_t s)
{
    uint32_t& slot = Slot(t, s);
    if (IsRequested(slot))
    {
        slot = KemNackSlotUnknown;
        --t->needed;
    }
}

bool ValidSize(uint32_t n)
{
    return n >= 1 && n <= KEM_NACK_TRACKER_MAX_SIZE;
}

} // namespace

KemNackTracker* KemNackTrackerConstruct(KemNackTracker* tracker, uint32_t n, KemAllocator* allocator)
{
    const KemUint zero = 0;
    if (!ValidSize(n) || !KemVector_KemUintConstructN(&tracker->slots, n, &zero, allocator))
        return nullptr;
    tracker->needed = tracker->received = tracker->nackCount = 0;
    tracker->earliest = tracker->latest = 0;
    tracker->started = tracker->hasEarliest = false;
    return tracker;
}

KemNackTracker* KemNackTrackerConstructCopy(KemNackTracker* tracker, const KemNackTracker* source)
{
    if (!KemVector_KemUintConstructCopy(&tracker->slots, &source->slots))
        return nullptr;
    tracker->needed = source->needed;
    tracker->received = source->received;
    tracker->nackCount = source->nackCount;
    tracker->earliest = source->earliest;
    tracker->latest = source->latest;
    tracker->started = source->started;
    tracker->hasEarliest = source->hasEarliest;
    return tracker;
}

bool KemNackTrackerAssign(KemNackTracker* tracker, const KemNackTracker* source)
{
    if (tracker == source)
        return true;
    if (!KemVector_KemUintAssign(&tracker->slots, &source->slots))
        return false;
    tracker->needed = source->needed;
    tracker->received = source->received;
    tracker->nackCount = source->nackCount;
    tracker->earliest = source->earliest;
    tracker->latest = source->latest;
    tracker->started = source->started;
    tracker->hasEarliest = source->hasEarliest;
    return true;
}

void KemNackTrackerDestruct(KemNackTracker* tracker)
{
    KemVector_KemUintDestruct(&tracker->slots);
}

void KemNackTrackerReset(KemNackTracker* tracker)
{
    for (KemUint* s = tracker->slots.begin; s != tracker->slots.end; ++s)
        *s = KemNackSlotUnknown;
    tracker->started = tracker->hasEarliest = false;
    tracker->needed = tracker->received = tracker->nackCount = 0;
}

bool KemNackTrackerPacketReceived(KemNackTracker* t, uint16_t s)
{
    if (t->started && OlderThanWindow(t, s))
    {
        KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)",
                      (void*)t, s, t->latest);
        return false;
    }
    if (!t->hasEarliest || Before(s, t->earliest))
        t->earliest = s;
    if (t->started && InWindow(t, s))
    {
        uint32_t& slot = Slot(t, s);
        if (slot == KemNackSlotUnknown)
        {
            slot = KemNackSlotReceived;
            ++t->received;
            t->hasEarliest = true;
            return true;
        }
        if (slot == KemNackSlotReceived)
            return true;
    }
    if (!t->started || After(s, t->latest))
    {
        Advance(t, (uint16_t)(s - Size(t) + 1));
        t->started = true;
        t->latest = s;
    }
    if (After(t->earliest, t->latest) || OlderThanWindow(t, t->earliest))
        t->earliest = WindowStart(t);
    uint32_t& slot = Slot(t, s);
    if (IsRequested(slot))
        --t->needed;
    slot = KemNackSlotReceived;
    ++t->received;
    t->hasEarliest = true;
    KEM_LOG_DEBUG(KemRtpNackLogCategory(),
                  "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%lu, needed=%lu",
                  (void*)t, s, t->earliest, t->latest, (unsigned long)t->received, (unsigned long)t->needed);
    return true;
}

bool KemNackTrackerSendNack(KemNackTracker* t, uint16_t s)
{
    if (t->started && OlderThanWindow(t, s))
    {
        KEM_LOG_DEBUG(KemRtpNackLogCategory(),
                      "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)", (void*)t, s,
                      t->latest);
        return false;
    }
    if (t->started && InWindow(t, s))
    {
        const uint32_t slot = SlotOf(t, s);
        if (slot == KemNackSlotReceived)
        {
            KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Packet was already received, s=%p, seq=%d", (void*)t, s);
            return true;
        }
        if (IsRequested(slot))
        {
            KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Packet was already being NACKed, s=%p, seq=%d", (void*)t, s);
            return true;
        }
    }
    if (!t->started || After(s, t->latest))
    {
        Advance(t, (uint16_t)(s - Size(t) + 1));
        t->started = true;
        t->latest = s;
    }
    Slot(t, s) = KemNackSlotRequested;
    ++t->needed;
    return true;
}

bool KemNackTrackerIsPending(const KemNackTracker* t, uint16_t s)
{
    return t->started && InWindow(t, s) && IsRequested(SlotOf(t, s));
}

bool KemNackTrackerClearNack(KemNackTracker* t, uint16_t s)
{
    if (!t->started)
        return true;
    if (!InWindow(t, s))
    {
        KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)",
                      (void*)t, s, t->latest);
        return true;
    }
    ClearRequest(t, s);
    return true;
}

bool KemNackTrackerClearRange(KemNackTracker* t, uint16_t first, uint16_t end)
{
    if (!t->started)
        return true;
    const uint16_t start = WindowStart(t);
    const uint16_t limit = (uint16_t)(t->latest + 1);
    if (Before(first, start))
        first = start;
    if (After(end, limit))
        end = limit;
    for (uint16_t s = first; Before(s, end); ++s)
        ClearRequest(t, s);
    return true;
}

bool KemNackTrackerClearBefore(KemNackTracker* t, uint16_t s)
{
    if (!t->started)
        return true;
    const uint16_t limit = (uint16_t)(t->latest + 1);
    return KemNackTrackerClearRange(t, WindowStart(t), Before(s, limit) ? s : limit);
}

bool KemNackTrackerAppendNackPackets(KemNackTracker* t, uint32_t senderSsrc, uint32_t mediaSsrc, KemRtcpPacket* output)
{
    if (!t->started || t->needed == 0)
        return true;
    KemRtcpSubpacket record;
    KemRtcpRtpfbGenericNackConstructFull(&record.nack, senderSsrc, mediaSsrc, 0, 0, output->allocator);
    uint32_t remaining = t->needed;
    bool open = false;
    uint16_t pid = 0, blp = 0;
    auto emit = [&]()
    {
        KemRtcpRtpfbGenericNackSetPid(&record.nack, pid);
        KemRtcpRtpfbGenericNackSetBlp(&record.nack, blp);
        if (!KemRtcpPacketAppendSubpacket(output, &record))
            return false;
        KEM_LOG_DEBUG(KemRtpNackLogCategory(),
                      "Inserted NACK feedback packet: sender %lu source %lu seq %d subsequent 0x%04x.",
                      (unsigned long)senderSsrc, (unsigned long)mediaSsrc, pid, blp);
        return true;
    };
    bool ok = true;
    const uint16_t end = (uint16_t)(t->latest + 1);
    for (uint16_t s = WindowStart(t); s != end && remaining != 0; ++s)
    {
        uint32_t& slot = Slot(t, s);
        if (slot == KemNackSlotRequested)
        {
            slot = KemNackSlotNacked;
            ++t->nackCount;
        }
        if (!IsRequested(slot))
            continue;
        --remaining;
        const uint16_t distance = (uint16_t)(s - pid);
        if (open && distance >= 1 && distance <= 16)
            blp = (uint16_t)(blp | 1u << (distance - 1));
        else
        {
            if (open && !(ok = emit()))
                break;
            open = true;
            pid = s;
            blp = 0;
        }
    }
    if (ok && open)
        ok = emit();
    KemRtcpSubpacketDestruct(&record);
    return ok;
}

uint32_t KemNackTrackerGetLossFraction(const KemNackTracker* t)
{
    if (!t->hasEarliest)
        return 0;
    // The count of numbers from earliest to latest; 0 stands for the whole sequence space.
    uint32_t m = (uint16_t)(t->latest - t->earliest + 1);
    if (m == 0)
        m = 65536;
    if (t->received >= m)
        return 0;
    const uint64_t fraction = ((uint64_t)(m - t->received) << 32) / m;
    return fraction > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)fraction;
}

bool KemNackTrackerSetSize(KemNackTracker* t, uint32_t m)
{
    if (!ValidSize(m))
        return false;
    const uint32_t n = Size(t);
    if (m == n)
        return true;
    const KemUint zero = 0;
    if (!t->started)
    {
        if (!KemVector_KemUintResize(&t->slots, m, &zero))
            return false;
        t->needed = t->received = 0;
        t->hasEarliest = false;
        return true;
    }
    KemVector_KemUint fresh;
    if (!KemVector_KemUintConstructN(&fresh, m, &zero, t->slots.allocator))
        return false;
    // The k most recent numbers keep their states: all of them when the window grows, the
    // new window when it shrinks.
    const uint32_t k = n < m ? n : m;
    uint32_t needed = 0, received = 0;
    bool hasEarliest = false;
    uint16_t earliest = t->earliest;
    for (uint32_t i = 0; i < k; ++i)
    {
        const uint16_t s = (uint16_t)(t->latest - k + 1 + i);
        const uint32_t state = SlotOf(t, s);
        fresh.begin[s % m] = state;
        if (IsRequested(state))
            ++needed;
        else if (state == KemNackSlotReceived)
        {
            ++received;
            if (!hasEarliest)
                earliest = s;
            hasEarliest = true;
        }
    }
    KemVector_KemUintDestruct(&t->slots);
    t->slots = fresh;
    t->needed = needed;
    t->received = received;
    t->hasEarliest = hasEarliest;
    t->earliest = earliest;
    return true;
}
