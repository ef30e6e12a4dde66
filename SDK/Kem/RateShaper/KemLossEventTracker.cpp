// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "RateShaper/KemLossEventTracker.h"

#include <cstring>

#include "Os/KemLog.h"

namespace
{
KEM_LOG_CATEGORY(Category, "KemTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation")

const uint32_t kMask = 0xFFFFFF;
const uint32_t kLargeGap = 65535;
const uint32_t kRing = KEM_LOSS_EVENT_TRACKER_RECENT;
const uint32_t kIntervals = KEM_LOSS_EVENT_TRACKER_INTERVALS;
// RFC 5348's weights 1, 1, 1, 1, 0.8, 0.6, 0.4, 0.2 scaled by 10, most recent first.
const uint32_t kWeights[8] = {10, 10, 10, 10, 8, 6, 4, 2};

// Distance from b forward to a, in 24 bits.
uint32_t Dist(uint32_t b, uint32_t a)
{
    // The mask carries the distance across the wrap: from 0xFFFFFE to 1 it is 3.
    return (a - b) & kMask;
}
bool After(uint32_t a, uint32_t b)
{
    // a counts as later when it lies less than half the number circle ahead of b, so 1 is after
    // 0xFFFFFE.
    return a != b && ((a - b) & 0x800000) == 0;
}

KemTime Clamp(__int128 v)
{
    if (v > (__int128)INT64_MAX)
        return INT64_MAX;
    if (v < (__int128)INT64_MIN)
        return INT64_MIN;
    return (KemTime)v;
}

// Time of the loss of number i between b and a, interpolated by sequence distance. Arrival
// times come from the caller; 128-bit arithmetic keeps odd ones from overflowing.
KemTime LossTime(const KemLossEventTrackerPacket& b, uint32_t i, const KemLossEventTrackerPacket& a)
{
    // With number 10 at 100 ms and number 14 at 180 ms, a loss of 12 is dated 100 + 2 * 80 / 4 =
    // 140 ms. Equal numbers would divide by zero, hence the early return.
    uint32_t whole = Dist(b.seq, a.seq);
    if (whole == 0)
        return b.time;
    __int128 t = (__int128)b.time + (__int128)Dist(b.seq, i) * ((__int128)a.time - (__int128)b.time) / whole;
    return Clamp(t);
}

KemLossEventTrackerInterval& Current(KemLossEventTracker* x)
{
    return x->intervals[x->currentInterval];
}

void OpenInterval(KemLossEventTracker* x, uint32_t start, uint32_t end, KemTime t, uint32_t rtt, bool* newEvent)
{
    // The intervals form a ring: once it is full, the new one overwrites the oldest and the count
    // stays.
    x->currentInterval = (x->currentInterval + 1) % kIntervals;
    if (x->intervalCount < kIntervals)
        ++x->intervalCount;
    Current(x) = {start, end, t};
    x->eventRtt = rtt;
    *newEvent = true;
}

void RegisterLoss(KemLossEventTracker* x, uint32_t i, const KemLossEventTrackerPacket& b,
                  const KemLossEventTrackerPacket& a, bool* newEvent)
{
    KemTime t = LossTime(b, i, a);
    // Losses within one round trip of the event's start belong to that event; eventRtt is in µs,
    // hence the factor 1000. With 50,000 µs, a loss 40 ms after the start extends the interval and
    // one at 60 ms opens a new one. The very first interval comes from a packet, not a loss, so
    // the first loss always opens another.
    if (x->intervalCount > 1 && (__int128)t <= (__int128)Current(x).startTime + (__int128)x->eventRtt * 1000)
    {
        Current(x).end = i;
        return;
    }
    OpenInterval(x, i, i, t, a.rtt, newEvent);
}

// A record leaving the ring, while packet p is processed.
void Leave(KemLossEventTracker* x, const KemLossEventTrackerPacket& q, const KemLossEventTrackerPacket& p,
           bool* newEvent)
{
    // A hole that leaves is finally counted as lost. Records have to leave oldest first, because
    // beforeRecent is the earlier point from which the loss time is interpolated.
    if (q.received)
    {
        x->beforeRecent = q;
        Current(x).end = q.seq;
    }
    else
        RegisterLoss(x, q.seq, x->beforeRecent, p, newEvent);
}

uint32_t SlotOf(const KemLossEventTracker* x, uint32_t seq)
{
    // Counts back from the latest slot, so seq must not be newer than the latest packet, and
    // latestIndex must already hold that packet.
    uint32_t latest = x->recent[x->latestIndex].seq;
    return (x->latestIndex + kRing - Dist(seq, latest) % kRing) % kRing;
}

KemLossEventTrackerPacket Hole(uint32_t seq)
{
    return {seq, 0, 0, false};
}

// A forward jump of more than 65,535 numbers past the latest packet l: the records still in
// the ring leave in order as usual, then every number from the one after l up to three
// before p becomes one new loss interval, in constant time; the last two stay holes.
void LargeGap(KemLossEventTracker* x, const KemLossEventTrackerPacket& p, bool* newEvent)
{
    uint32_t first;
    if (x->recentCount)
    {
        first = (x->recent[x->latestIndex].seq + 1) & kMask;
        // k falls from the oldest record to the latest, which was received, so beforeRecent ends
        // up directly before first.
        for (uint32_t k = x->recentCount; k-- > 0;)
            Leave(x, x->recent[(x->latestIndex + kRing - k) % kRing], p, newEvent);
        x->recentCount = 0;
    }
    else
        first = (x->beforeRecent.seq + 1) & kMask;
    // With latest packet 100 and p = 100,000, the interval covers 101 to 99,997, and 99,998 and
    // 99,999 stay open for late arrival.
    uint32_t last = (p.seq - 3) & kMask;
    OpenInterval(x, first, last, LossTime(x->beforeRecent, first, p), p.rtt, newEvent);
    x->recent[x->latestIndex] = p;
    x->recent[(x->latestIndex + 2) % kRing] = Hole((p.seq - 1) & kMask);
    x->recent[(x->latestIndex + 1) % kRing] = Hole((p.seq - 2) & kMask);
    x->recentCount = 3;
}

void Process(KemLossEventTracker* x, const KemLossEventTrackerPacket& p, bool* newEvent)
{
    const uint32_t s = p.seq;
    // The received flag of beforeRecent doubles as the sign that tracking has begun. The first
    // packet opens an interval of its own without reporting a loss event.
    if (!x->beforeRecent.received)
    {
        x->intervalCount = 1;
        x->beforeRecent = p;
        Current(x) = {s, s, p.time};
        x->eventRtt = p.rtt;
        return;
    }
    const KemLossEventTrackerPacket& l = x->recentCount ? x->recent[x->latestIndex] : x->beforeRecent;
    uint32_t forward = Dist(l.seq, s);
    uint32_t backward = Dist(s, l.seq);
    // The shorter way round is the real gap: from 100 to 98 it is 2 backward, not 16,777,214
    // forward.
    uint32_t gap = forward < backward ? forward : backward;
    if (gap > kLargeGap)
        KEM_LOG_WARNING(Category(),
                        "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest packet %lu "
                        "received at time %lld.%09ld, previous packet %lu received at time %lld.%09ld.",
                        (unsigned long)gap, (void*)x, (unsigned long)s, (long long)(p.time / KEM_TIME_NS_PER_S),
                        (long)(p.time % KEM_TIME_NS_PER_S), (unsigned long)l.seq,
                        (long long)(l.time / KEM_TIME_NS_PER_S), (long)(l.time % KEM_TIME_NS_PER_S));

    const uint32_t latest = x->recentCount ? x->recent[x->latestIndex].seq : 0;
    // Numbers at or before beforeRecent are settled, as are those three or more behind the latest;
    // a late packet does not undo a counted loss.
    if (!After(s, x->beforeRecent.seq) || (x->recentCount && !After(s, latest) && Dist(s, latest) >= 3))
    {
        KEM_LOG_INFO(Category(),
                     "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, t->beforeRecent.seq=%lu, "
                     "t->latestRecent.seq=%lu",
                     (void*)x, (unsigned long)s, (unsigned long)x->recentCount, (unsigned long)x->beforeRecent.seq,
                     (unsigned long)latest);
        return;
    }
    if (gap > kLargeGap && After(s, l.seq))
    {
        LargeGap(x, p, newEvent);
        return;
    }

    if (x->recentCount == 0)
    {
        uint32_t d = Dist(x->beforeRecent.seq, s);
        // The usual case of a stream in order: the ring stays empty and the current interval just
        // grows.
        if (d == 1)
        {
            x->beforeRecent = p;
            Current(x).end = s;
            return;
        }
        // SlotOf counts back from this record, so it has to be in place before the holes are
        // written.
        x->recent[x->latestIndex] = p;
        x->recentCount = d < kRing ? d : kRing;
        const KemLossEventTrackerPacket before = x->beforeRecent;
        for (uint32_t i = (before.seq + 1) & kMask; i != s; i = (i + 1) & kMask)
        {
            // Numbers close to s may still arrive late and become holes; those further back are
            // registered as lost at once.
            if (Dist(i, s) < kRing)
                x->recent[SlotOf(x, i)] = Hole(i);
            else
                RegisterLoss(x, i, before, p, newEvent);
        }
        return;
    }

    if (After(s, latest))
    {
        for (uint32_t i = (latest + 1) & kMask;; i = (i + 1) & kMask)
        {
            x->latestIndex = (x->latestIndex + 1) % kRing;
            // In a full ring the slot after the latest holds the oldest record, which must leave
            // before it is overwritten. Larger jumps were handled above, so this loop makes at
            // most 65,535 steps.
            if (x->recentCount == kRing)
                Leave(x, x->recent[x->latestIndex], p, newEvent);
            else
                ++x->recentCount;
            x->recent[x->latestIndex] = i == s ? p : Hole(i);
            if (i == s)
                break;
        }
    }
    else
    {
        // A late packet fills its hole; a duplicate finds the slot received and changes nothing.
        KemLossEventTrackerPacket& slot = x->recent[SlotOf(x, s)];
        if (!slot.received)
            slot = p;
    }

    // Received records leave from the oldest end until a hole is the oldest.
    while (x->recentCount > 0)
    {
        // Afterwards the ring is either empty or starts with a hole, so a stream whose holes were
        // filled returns to the short path above.
        KemLossEventTrackerPacket& oldest = x->recent[(x->latestIndex + kRing - (x->recentCount - 1)) % kRing];
        if (!oldest.received)
            break;
        Leave(x, oldest, p, newEvent);
        --x->recentCount;
    }
}
} // namespace

bool KemLossEventTrackerCategoriesInitialize()
{
    return Category() >= 0;
}

int KemLossEventTrackerGetLogCategory()
{
    return Category();
}

KemLossEventTracker* KemLossEventTrackerConstruct(KemLossEventTracker* x)
{
    KemLossEventTrackerReset(x);
    return x;
}

void KemLossEventTrackerReset(KemLossEventTracker* x)
{
    // All zero means no packet received and no interval, so the next packet starts a new
    // measurement.
    std::memset((void*)x, 0, sizeof(*x));
}

void KemLossEventTrackerDestruct(KemLossEventTracker*) {}

void KemLossEventTrackerUpdate(KemLossEventTracker* x, uint32_t seq, uint32_t rtt, KemTime arrival,
                               bool* newLossEvent)
{
    bool flag = false;
    // Process compares numbers for equality, so the upper bits must be gone before it runs.
    seq &= kMask;
    KEM_LOG_DEBUG(Category(),
                  "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, t->beforeRecent.seq=%lu, "
                  "t->latestRecent.seq=%lu",
                  (void*)x, (unsigned long)seq, rtt, (unsigned long)x->recentCount, (unsigned long)x->intervalCount,
                  (unsigned long)(x->beforeRecent.received ? x->beforeRecent.seq : 0),
                  (unsigned long)(x->recentCount ? x->recent[x->latestIndex].seq : 0));
    Process(x, {seq, arrival, rtt, true}, &flag);
    if (newLossEvent)
        *newLossEvent = flag;
}

uint32_t KemLossEventTrackerGetLossEventRate(const KemLossEventTracker* x)
{
    // Only the initial interval exists, so no loss event has occurred yet.
    if (x->intervalCount <= 1)
        return 0;
    // i0 weighs the newest k intervals, including the one still growing; i1 weighs the k before
    // it. Taking the larger sum lets the open interval count only once it is long enough to lower
    // the rate. Lengths 100, 50 and 30, newest first, give w = 20, i0 = 1500 and i1 = 800, so the
    // rate is 20/1500.
    uint32_t k = x->intervalCount - 1;
    uint32_t w = 0, i0 = 0, i1 = 0;
    for (uint32_t i = 0; i < k; ++i)
    {
        const KemLossEventTrackerInterval& a = x->intervals[(x->currentInterval + kIntervals - i) % kIntervals];
        // Adding the ring size twice keeps the unsigned index from falling below zero.
        const KemLossEventTrackerInterval& b = x->intervals[(x->currentInterval + 2 * kIntervals - i - 1) % kIntervals];
        w += kWeights[i];
        i0 += kWeights[i] * (Dist(a.start, a.end) + 1);
        i1 += kWeights[i] * (Dist(b.start, b.end) + 1);
    }
    uint32_t big = i0 >= i1 ? i0 : i1;
    // All intervals have length 1, a rate of 1, which would be 2^32 in this scale and not fit.
    if (big == w)
        return 0xFFFFFFFF;
    // The rate is a fraction of 2^32: 20/1500 comes out as 57,266,230. The 64-bit shift keeps the
    // upper bits of w.
    return (uint32_t)(((uint64_t)w << 32) / big);
}
