/*
 * Queues packets in priority rings and lets a timer send them at the pace of the available
 * bandwidth. A feed may refuse its packet or thin the ring, pushes under the ring's lock and arms
 * the timer. The timer callback releases or drops the head of the highest non-empty ring and
 * derives the next turn from the bytes sent. Both share a drop level, which falls while the top
 * category keeps being shed and rises while delay stays low. Send and drop callbacks run without a
 * ring lock; a flag on the timer callback's stack tells it when one destroyed the shaper.
 */
#include "RateShaper/KemRateShaper.h"

#include <cstdio>
#include <cstring>

#include "Os/KemAssert.h"
#include "Os/KemRandom.h"
#include "Os/KemString.h"
#include "RateShaper/KemRateShaperInternal.h"

using namespace kem_rate_shaper;

namespace
{
const KemTime kMs = KEM_TIME_NS_PER_MS;
// Step between wake-ups while sending has to wait for bandwidth, while a long sleep is being
// watched, and after a wake-up that ran too long.
const KemTime kPoll = 10 * kMs;
// A condition must last longer than this before the drop level moves by one, so a short peak in
// delay changes nothing.
const KemTime kLevelHold = 250 * kMs;
// Longest time one wake-up may go on releasing packets before it gives the timer thread back.
const KemTime kMaxWork = 250 * kMs;
// A next turn further away than this is not slept through but polled, so that a rise in bandwidth
// shortens the wait.
const KemTime kWatchLimit = 100 * kMs;
const KemTime kEarly = 50 * 1000;

KemRateShaperPacketBuffer& Norm(KemRateShaper* x)
{
    return x->queues[KemRateShaperPriorityNorm];
}

// Reads the counters without a lock, so the answer is a snapshot. It is binding only in GoIdle,
// which holds every queue lock; the acquire loads pair with the release stores of push and pop.
bool AllEmpty(KemRateShaper* x)
{
    for (auto& q : x->queues)
        if (q.packets.load(std::memory_order_acquire))
            return false;
    return true;
}

uint32_t Sec(KemTime t)
{
    return (uint32_t)(t / KEM_TIME_NS_PER_S);
}
long Nsec(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}
// Zero stands for "not set" in the time fields, so a time of 0 or less on either side gives 0
// instead of a huge difference. An empty queue, whose oldest feed time is 0, thus has no delay.
KemTime NonNegative(KemTime a, KemTime b)
{
    if (a <= 0 || b <= 0 || a < b)
        return 0;
    return a - b;
}

// --- watched thresholds ---

// Under the NORM queue's lock: records the new state of every watched entry. Returns true
// when a delivery is due.
bool EvaluateThresholds(KemRateShaper* x, bool emptied)
{
    // Only records state: the callbacks must not run here, since the caller holds the queue lock.
    // Lock order is queue lock first, then notifyLock. A true result obliges the caller to run
    // DeliverThresholds after unlocking.
    if (!x->watched.load(std::memory_order_acquire))
        return false;
    KemRateShaperPacketBuffer& q = Norm(x);
    bool due = false;
    KemSemaphoreMutexLock(&x->notifyLock);
    for (auto& t : x->thresholds)
    {
        if (!t.callback)
            continue;
        // An emptied queue is reported to each registered callback even if its threshold was not
        // crossed before; force gets past the comparison with the last delivered state.
        if (emptied)
        {
            KEM_RS_LOG(x, KemLogLevelDebug, CatThresh, -1, 1,
                       "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", x->logPrefix, t.type,
                       t.value, t.crossed, 0u, 0u);
            t.crossed = 0;
            t.force = 1;
            due = true;
            continue;
        }
        // Type 0 measures bytes, type 1 frames, type 2 the fill in percent. Reaching the value
        // counts as crossed: with capacity 200 and a type 2 value of 50, 100 packets cross and 99
        // do not.
        uint32_t measure = t.type == 0 ? q.len.load(std::memory_order_relaxed)
                         : t.type == 1 ? q.frames.load(std::memory_order_relaxed)
                                       : FillPercent(&q);
        uint8_t crossed = measure >= t.value;
        if (crossed != t.crossed)
        {
            KEM_RS_LOG(x, KemLogLevelDebug, CatThresh, -1, 1,
                       "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", x->logPrefix, t.type,
                       t.value, t.crossed, crossed, 1u);
            t.crossed = crossed;
            due = true;
        }
    }
    if (due)
        x->notifyPending = true;
    KemSemaphoreMutexUnlock(&x->notifyLock);
    return due;
}

// With no queue lock held: hands the latest state of each entry to its callback, one
// delivery at a time; a thread that finds a delivery running leaves its news to it.
void DeliverThresholds(KemRateShaper* x)
{
    KemSemaphoreMutexLock(&x->notifyLock);
    // The running delivery looks at notifyPending again before it ends, so news recorded by this
    // thread is not lost. It also means that callbacks do not overlap.
    if (x->notifyDelivering)
    {
        KemSemaphoreMutexUnlock(&x->notifyLock);
        return;
    }
    x->notifyDelivering = true;
    // Lets a callback call KemRateShaperResetThreshold: the wait there is skipped on this thread,
    // which would otherwise wait for itself.
    x->notifyThread = std::this_thread::get_id();
    while (x->notifyPending)
    {
        // Cleared before the scan, so a change recorded while a callback runs sets it again and
        // causes another round.
        x->notifyPending = false;
        for (auto& t : x->thresholds)
        {
            // Compares with what was last delivered, not with each change: an entry that crossed
            // and fell back before its turn causes no call unless forced.
            if (!t.callback || (!t.force && t.crossed == t.delivered))
                continue;
            // State, callback and data are copied and the entry is marked delivered before
            // unlocking, because another thread may change the entry while the callback runs.
            bool crossed = t.crossed;
            t.force = 0;
            t.delivered = t.crossed;
            KemRateShaperThresholdCallback cb = t.callback;
            void* data = t.data;
            uint32_t type = t.type;
            KemSemaphoreMutexUnlock(&x->notifyLock);
            cb(data, type, crossed);
            KemSemaphoreMutexLock(&x->notifyLock);
        }
    }
    x->notifyDelivering = false;
    x->notifyThread = std::thread::id();
    // Wakes threads in ResetThreshold and Destruct that wait for this delivery to end.
    KemConditionNotifyAllQuiet(&x->notifyDone);
    KemSemaphoreMutexUnlock(&x->notifyLock);
}

// --- one queue ---

bool QueueConstruct(KemRateShaperPacketBuffer* q, uint32_t index, uint32_t capacity, bool statistics,
                    KemAllocator* allocator)
{
    std::memset((void*)q, 0, sizeof(*q));
    q->index = index;
    q->capacity = capacity;
    q->allocator = allocator;
    // One slot more than the capacity stays free, so that read equal to write can only mean empty.
    // The size is worked out in 64 bits and refused when it does not fit the allocator's 32-bit
    // argument.
    uint64_t bytes = (uint64_t)(capacity + 1ull) * sizeof(KemRateShaperPacket);
    if (bytes > 0xFFFFFFFFull)
        return false;
    q->begin = static_cast<KemRateShaperPacket*>(KemAllocatorAllocate(allocator, (uint32_t)bytes));
    if (!q->begin)
        return false;
    q->end = q->begin + capacity + 1;
    q->read = q->write = q->begin;
    if (!KemMutexConstruct(&q->lock))
    {
        // A null begin marks a queue that was not built; QueueDestruct then does nothing.
        KemAllocatorDeallocate(allocator, q->begin, (uint32_t)bytes);
        q->begin = nullptr;
        return false;
    }
    if (statistics)
    {
        KemRateTrackerConstruct(&q->pDelayTracker, KEM_TIME_NS_PER_S, allocator);
        KemRateTrackerConstruct(&q->aDelayTracker, KEM_TIME_NS_PER_S, allocator);
        KemRateTrackerConstruct(&q->framesTracker, KEM_TIME_NS_PER_S, allocator);
        KemRateTrackerConstruct(&q->packetsTracker, KEM_TIME_NS_PER_S, allocator);
        q->hasTrackers = true;
    }
    return true;
}

void QueueDestruct(KemRateShaperPacketBuffer* q)
{
    if (!q->begin)
        return;
    if (q->hasTrackers)
    {
        KemRateTrackerDestruct(&q->pDelayTracker);
        KemRateTrackerDestruct(&q->aDelayTracker);
        KemRateTrackerDestruct(&q->framesTracker);
        KemRateTrackerDestruct(&q->packetsTracker);
        q->hasTrackers = false;
    }
    KemMutexDestruct(&q->lock);
    // The same size as in QueueConstruct, with the extra slot. Clearing the pointers makes a
    // second call harmless.
    KemAllocatorDeallocate(q->allocator, q->begin, (uint32_t)((q->capacity + 1ull) * sizeof(KemRateShaperPacket)));
    q->begin = q->end = q->read = q->write = nullptr;
}

KemRateShaperPacket* Step(const KemRateShaperPacketBuffer* q, KemRateShaperPacket* p)
{
    return p + 1 == q->end ? q->begin : p + 1;
}

// Under the NORM queue's lock: the recorded feeds to rxRate, in order.
void ApplyRx(KemRateShaper* x)
{
    if (x->rxCount == 0)
        return;
    // Feeds are collected and handed over as one series, so most packets cost only two array
    // writes. RxRate calls this first, or the rate would miss the feeds still waiting.
    KemRateTrackerUpdateSeries(&x->rxRate, x->rxBits, x->rxTimes, x->rxCount);
    x->rxCount = 0;
}

// Under the NORM queue's lock: one feed of bits at time.
void AppendRx(KemRateShaper* x, uint32_t bits, KemTime time)
{
    // The batch is emptied before the write, so the arrays are not overrun and the feeds keep
    // their order.
    if (x->rxCount == KEM_RATE_SHAPER_STAT_BATCH)
        ApplyRx(x);
    x->rxTimes[x->rxCount] = time;
    x->rxBits[x->rxCount] = bits;
    ++x->rxCount;
}

// Under no lock; pushes under the queue's. False when full. With rxPending set, a NORM push
// records the feed for rxRate and clears it. *timerRunning: the timer's running flag as the
// push left the lock (a running timer's callback sees the packet). With recordStats, a push that
// leaves no threshold delivery due also records the queue's statistics sample at the packet's
// feed time under the same lock, and sets *statsRecorded: nothing can change the queue
// between the push and that sample for the feeding thread.
bool KemRateShaperPacketBufferPush(KemRateShaper* x, KemRateShaperPacketBuffer* q, const KemRateShaperPacket* p,
                                   bool* deliver, bool recordStats, bool* statsRecorded, bool* rxPending,
                                   bool* timerRunning)
{
    KemMutexGuard g(&q->lock);
    // A NORM push holds the lock that guards the feeds on their way to rxRate: the feed's own
    // goes in here, full queue or not.
    if (rxPending && *rxPending && q->index == KemRateShaperPriorityNorm)
    {
        AppendRx(x, p->nBytes * 8, p->feedTime);
        *rxPending = false;
    }
    // Full when the slot after write is the read slot. Records marked erased still hold their
    // slots, so they count here until they are released.
    if (Step(q, q->write) == q->read)
        return false;
    bool wasEmpty = q->read == q->write;
    // A frame is counted whenever the stamp differs from the packet queued just before: stamps 7,
    // 7, 8 make two frames, and 7, 8, 7 make three.
    uint32_t lastStamp = q->last ? q->last->frameStamp : 0;
    // Field by field: the record was just built in pieces on the caller's stack.
    KemRateShaperPacket* slot = q->write;
    slot->owner = p->owner;
    slot->feedTime = p->feedTime;
    slot->nBytes = p->nBytes;
    slot->frameStamp = p->frameStamp;
    slot->srcId = p->srcId;
    slot->seqNum = p->seqNum;
    slot->dropCategory = p->dropCategory;
    slot->erased = p->erased;
    q->last = q->write;
    q->write = Step(q, q->write);
    // A plain load and store is enough for these counters, because all their writers hold the
    // queue lock; the atomics serve readers without it.
    q->len.store(q->len.load(std::memory_order_relaxed) + p->nBytes, std::memory_order_relaxed);
    // The release store comes after the slot is filled, so a thread that sees the new count also
    // sees the record.
    q->packets.store(q->packets.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (p->frameStamp != lastStamp)
        q->frames.store(q->frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (wasEmpty)
    {
        q->head = q->read;
        // Age is measured from the head, so the time is set only when this packet becomes the
        // head; otherwise pop moves it on.
        q->oldestFeedTime.store(p->feedTime, std::memory_order_relaxed);
    }
    if (q->index == KemRateShaperPriorityNorm)
    {
        // Only sources with a slot in the array are checked. The cast keeps the expected number in
        // 16 bits, so 0 after 65535 is in order. A gap is only logged; the packet is queued all
        // the same.
        if (p->srcId < KEM_RATE_SHAPER_TRACKED_SOURCES)
        {
            uint16_t prev = x->lastFedSeq[p->srcId];
            if (p->seqNum != (uint16_t)(prev + 1))
                KEM_RS_LOG(x, KemLogLevelDebug, CatSeqNum, p->srcId, q->index,
                           "%s Sequence number misordered for src %u: prev %u, this %u", x->logPrefix, p->srcId,
                           (unsigned)prev, (unsigned)p->seqNum);
            x->lastFedSeq[p->srcId] = p->seqNum;
        }
        // Watched entries are rare: the test is made here, not behind a call.
        if (x->watched.load(std::memory_order_acquire))
            *deliver = EvaluateThresholds(x, false);
    }
    // With a delivery due, the sample is left to the feed, which takes it after the threshold
    // callbacks have run.
    if (recordStats && !*deliver)
    {
        AppendQueueStats(x, q, p->feedTime);
        *statsRecorded = true;
    }
    if (timerRunning)
        *timerRunning = x->timerRunning.load(std::memory_order_acquire);
    return true;
}

// Under no lock; pops under the queue's. False when empty.
bool KemRateShaperPacketBufferPop(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemRateShaperPacket* out,
                                  bool* deliver)
{
    KemMutexGuard g(&q->lock);
    // Stores the sample that KemRateShaperReleaseHead left behind, which spares that release a
    // second locking of the queue.
    if (q->hasTrackers)
        TakeDeferredStats(q); // the lock is here anyway: the previous release's sample joins the batch
    if (q->read == q->write)
        return false;
    *out = *q->read;
    // The record was copied out before the read pointer moves on, since a push may reuse the slot
    // as soon as the lock is free.
    q->read = Step(q, q->read);
    uint32_t len = q->len.load(std::memory_order_relaxed);
    // Holds for erased records too: their bytes left len when they were marked, and their own size
    // was set to 0.
    KEM_ASSERT(len >= out->nBytes && "buffer->len >= packet->nBytes");
    q->len.store(len - out->nBytes, std::memory_order_relaxed);
    q->packets.store(q->packets.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    if (q->read != q->write)
    {
        q->head = q->read;
        q->oldestFeedTime.store(q->read->feedTime, std::memory_order_relaxed);
        // The frame has left the queue once the new head carries another stamp. With stamps 7, 7,
        // 8 the first pop leaves the count alone and the second lowers it from 2 to 1.
        uint32_t f = q->frames.load(std::memory_order_relaxed);
        if (q->read->frameStamp != out->frameStamp && f > 0)
            q->frames.store(f - 1, std::memory_order_relaxed);
        if (q->index == KemRateShaperPriorityNorm && x->watched.load(std::memory_order_acquire))
            *deliver = EvaluateThresholds(x, false);
    }
    else
    {
        // last must go too: push takes the previous stamp from it, and the record it points to is
        // no longer queued. The frame count restarts at 0, which removes any drift.
        q->head = q->last = nullptr;
        q->oldestFeedTime.store(0, std::memory_order_relaxed);
        q->frames.store(0, std::memory_order_relaxed);
        if (q->index == KemRateShaperPriorityNorm && x->watched.load(std::memory_order_acquire))
            *deliver = EvaluateThresholds(x, true);
    }
    return true;
}

// Selects the field QueueEraseAttribute compares. The values index its table of reasons, so both
// must keep the same order.
enum
{
    AttrSeqNum = 0,
    AttrSrcId = 1,
    AttrDropCategory = 2
};

// Under no lock. Marks matching live records erased; their bytes leave len.
uint32_t QueueEraseAttribute(KemRateShaper* x, KemRateShaperPacketBuffer* q, int attribute, uint32_t value,
                             uint32_t* erasedBytes)
{
    static const char* const reasons[] = {"seqNum", "srcId", "dropCategory"};
    uint32_t count = 0;
    // Records are marked in place, not taken out: the ring stays contiguous, and each owner still
    // reaches the drop callback when its record comes to the head. Until then the record counts in
    // packets.
    KemMutexGuard g(&q->lock);
    for (KemRateShaperPacket* p = q->read; p != q->write; p = Step(q, p))
    {
        if (p->erased)
            continue;
        // Sequence number and source must be equal, while the drop category matches from the value
        // upwards: 2 hits categories 2 to 7 and spares 0 and 1.
        bool match = attribute == AttrSeqNum ? p->seqNum == value
                   : attribute == AttrSrcId  ? p->srcId == value
                                             : p->dropCategory >= value;
        if (!match)
            continue;
        KEM_RS_LOG(x, KemLogLevelDebug, CatClean, p->srcId, q->index,
                   "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u", x->logPrefix, q->index,
                   reasons[attribute], p->srcId, (unsigned)p->seqNum, (unsigned)p->dropCategory);
        // The bytes leave at once, so the predicted delay falls with the marking. Setting the
        // record's size to 0 below keeps pop from taking them off a second time.
        q->len.store(q->len.load(std::memory_order_relaxed) - p->nBytes, std::memory_order_relaxed);
        // Adds to the caller's sum without clearing it first.
        if (erasedBytes)
            *erasedBytes += p->nBytes;
        p->nBytes = 0;
        p->erased = 1;
        ++count;
    }
    return count;
}

uint32_t QueueEraseSource(KemRateShaper* x, KemRateShaperPacketBuffer* q, uint32_t srcId, uint32_t protectedStamp,
                          uint16_t seqLimit, uint32_t dropCategory)
{
    uint32_t count = 0;
    KemMutexGuard g(&q->lock);
    for (KemRateShaperPacket* p = q->read; p != q->write; p = Step(q, p))
    {
        // The given category itself is spared: with 1, only categories 2 and above go.
        if (p->erased || p->srcId != srcId || p->dropCategory <= dropCategory)
            continue;
        // With a non-zero stamp, that frame and all numbers from seqLimit on are kept. The signed
        // 16-bit difference handles the wrap: for limit 65534, number 2 is 4 ahead and stays,
        // 65530 is 4 behind and goes. With stamp 0 seqLimit has no effect.
        if (protectedStamp != 0 && (p->frameStamp == protectedStamp || (int16_t)(p->seqNum - seqLimit) >= 0))
            continue;
        KEM_RS_LOG(x, KemLogLevelDebug, CatClean, p->srcId, q->index,
                   "%s Packet erased from queue %u. Reason SOURCE, srcId %u, seq# %u, category %u", x->logPrefix,
                   q->index, p->srcId, (unsigned)p->seqNum, (unsigned)p->dropCategory);
        q->len.store(q->len.load(std::memory_order_relaxed) - p->nBytes, std::memory_order_relaxed);
        p->nBytes = 0;
        p->erased = 1;
        ++count;
    }
    return count;
}

// --- sends on their way to the send-rate trackers ---

// Under sentLock: every complete entry, in order, to both trackers.
void ApplySends(KemRateShaper* x)
{
    // The counters run on freely and only the remainder picks the slot, so w - r is the number of
    // waiting entries. The acquire load makes their contents visible.
    uint32_t r = x->sentRead.load(std::memory_order_relaxed);
    const uint32_t w = x->sentWrite.load(std::memory_order_acquire);
    while (r != w)
    {
        const uint32_t i = r % KEM_RATE_SHAPER_SENT_BATCH;
        // Takes the run up to the end of the array at most. If there were 8 slots, r = 6 and w =
        // 11 would give two entries from slot 6 and then three from slot 0.
        const uint32_t n = w - r < KEM_RATE_SHAPER_SENT_BATCH - i ? w - r : KEM_RATE_SHAPER_SENT_BATCH - i;
        KemRateTrackerUpdateSeries(&x->txRate, &x->sentBits[i], &x->sentTimes[i], n);
        KemRateTrackerUpdateSeries(&x->txInstRate, &x->sentBits[i], &x->sentTimes[i], n);
        r += n;
    }
    // Gives the slots back to the timer thread, which may overwrite them from now on; both
    // trackers must have read them before.
    x->sentRead.store(r, std::memory_order_release);
}

// On the timer thread: one send of bits at time.
void RecordSend(KemRateShaper* x, uint32_t bits, KemTime time)
{
    const uint32_t w = x->sentWrite.load(std::memory_order_relaxed);
    // Only a full ring makes the timer thread take the lock; otherwise a send is recorded without
    // one.
    if (w - x->sentRead.load(std::memory_order_acquire) == KEM_RATE_SHAPER_SENT_BATCH)
    {
        KemMutexGuard g(&x->sentLock);
        ApplySends(x);
    }
    const uint32_t i = w % KEM_RATE_SHAPER_SENT_BATCH;
    x->sentTimes[i] = time;
    x->sentBits[i] = bits;
    // Published last: a reader that sees the new counter finds time and bits already written.
    x->sentWrite.store(w + 1, std::memory_order_release);
}

// Takes the owner of a record that left a queue without being offered to the send callback. A send
// that was refused does not come here.
void HandToDrop(KemRateShaper* x, void* owner)
{
    if (x->dropCallback)
        x->dropCallback(x->context, owner);
    else
        KEM_RS_LOG(x, KemLogLevelError, CatMain, -1, 3, "Drop callback not defined");
}

// Hands every record of the queue to the drop callback. The flush lock covers each pop and
// the test of the destruction flag, not the callback, so a drop callback may destroy the
// shaper: the flush then stops at once (flag set) and returns false.
bool KemRateShaperFlushQueue(KemRateShaper* x, uint32_t index, std::atomic<bool>* flag)
{
    KemRateShaperPacketBuffer* q = &x->queues[index];
    // Capacity 0 means that the queue was not built, so there is neither a ring nor a lock to use.
    if (q->capacity == 0)
        return true;
    uint32_t removed = 0;
    for (;;)
    {
        KemRateShaperPacket p;
        bool deliver = false, popped;
        {
            KemMutexGuard g(&x->flushLock);
            if (flag && flag->load(std::memory_order_acquire))
                return false;
            popped = KemRateShaperPacketBufferPop(x, q, &p, &deliver);
        }
        // Delivered after the flush lock is released, since the callback is foreign code that may
        // call back into the shaper.
        if (deliver)
            DeliverThresholds(x);
        if (!popped)
            break;
        ++removed;
        x->droppedPackets.fetch_add(1, std::memory_order_relaxed);
        HandToDrop(x, p.owner);
        // The callback may have destroyed the shaper, so only the flag, which lies on the timer
        // callback's stack, may be read before x is touched again.
        if (flag && flag->load(std::memory_order_acquire))
            return false;
    }
    if (removed)
        KEM_RS_LOG(x, KemLogLevelDebug, CatMain, -1, index, "%s Queue %u has been flushed, %u packets removed",
                   x->logPrefix, index, removed);
    return true;
}

bool FlushAll(KemRateShaper* x, std::atomic<bool>* flag)
{
    for (uint32_t i = 0; i < KEM_RATE_SHAPER_QUEUES; ++i)
        if (!KemRateShaperFlushQueue(x, i, flag))
            return false;
    return true;
}

// --- timer ---

bool KemRateShaperScheduleTimer(KemRateShaper* x, KemTime expiry, KemTime now)
{
    // Used for the log lines only; the timer gets the absolute time.
    KemTime delta = NonNegative(expiry, now);
    KemTime jitter = 0;
    uint32_t jmin, jmax;
    TimerJitter(&jmin, &jmax);
    // Scales 32 random bits to the range from jmin to jmax: with 2 and 6 ms and r at half its
    // range, 4 × r / 0xFFFFFFFF gives 1, hence 3 ms. A maximum of 0 turns the jitter off.
    if (jmax != 0)
    {
        uint32_t r = 0;
        KemRandomGetBytes(&r, sizeof(r));
        jitter = (KemTime)(((uint64_t)(jmax - jmin) * r) / 0xFFFFFFFFu + jmin) * kMs;
    }
    if (delta > kWatchLimit)
        KEM_RS_LOG(x, KemLogLevelWarning, CatTimer, -1, 3, "%s Timer scheduled beyond maximum: %lld.%09ld (%u.%03u ms)",
                   x->logPrefix, (long long)Sec(expiry), Nsec(expiry), (unsigned)(delta / kMs),
                   (unsigned)(delta % kMs / 1000));
    x->lastArming = now;
    // Kept without the jitter, so the skew worked out at the next wake-up includes it.
    x->requestedExpiry = expiry;
    KEM_RS_LOG(x, KemLogLevelDebug, CatTimer, -1, 3, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)", x->logPrefix,
               (long long)Sec(expiry), Nsec(expiry), (unsigned)(delta / kMs), (unsigned)(delta % kMs / 1000));
    return KemTimerStartAbsolute(&x->timer, expiry + jitter);
}

// From a feed: arms the timer unless it runs. The flag is set under the running lock and the
// callback tests the queues and clears the flag under the same lock, so a packet pushed
// before this call is either seen by the callback or arms the timer here. The arming itself
// happens outside the lock: a start waits for a callback running on the timer thread, and
// that callback may be about to take the running lock.
void KemRateShaperStartTimer(KemRateShaper* x, KemTime now)
{
    {
        KemMutexGuard g(&x->runningLock);
        if (x->timerRunning.load(std::memory_order_relaxed))
            return;
        x->timerRunning.store(true, std::memory_order_release);
        // The pacing base starts at this feed, so time spent idle earns no credit for a larger
        // burst.
        x->scheduledTime = now;
    }
    KEM_RS_LOG(x, KemLogLevelDebug, CatTimer, -1, 3, "%s Timer started", x->logPrefix);
    if (KemRateShaperScheduleTimer(x, now, now))
        return;
    {
        // Without this reset later feeds would believe a timer is running and the queues would not
        // be served again.
        KemMutexGuard g(&x->runningLock);
        x->timerRunning.store(false, std::memory_order_release);
    }
    // A start fails while a flush or destruction stops the timer; they have set stopped, and
    // what this feed queued after their flush goes to the drop callback here.
    if (x->stopped.load(std::memory_order_acquire))
        FlushAll(x, nullptr);
}

// The callback's way to idle: false (and the timer stays running) when packets arrived
// between the emptiness test of the wake-up and now.
bool GoIdle(KemRateShaper* x)
{
    // Lock order is running lock, then the queues from low to high. Pushes hold just one queue
    // lock and KemRateShaperStartTimer takes the running lock without any, so no cycle arises.
    KemMutexGuard g(&x->runningLock);
    // With every queue lock held no push is half done: one that comes later reads the flag
    // clear and arms the timer.
    KemMutexGuard low(&x->queues[KemRateShaperPriorityLow].lock);
    KemMutexGuard norm(&x->queues[KemRateShaperPriorityNorm].lock);
    KemMutexGuard high(&x->queues[KemRateShaperPriorityHigh].lock);
    // Tested again under the locks, as a feed may have pushed since the callback's own test. That
    // feed saw the timer running and did not arm it, so the callback has to carry on.
    if (!AllEmpty(x))
        return false;
    x->scheduledTime = 0;
    x->timerRunning.store(false, std::memory_order_release);
    return true;
}

// Runs on each feed but reacts only to NORM packets of category 2 and above. When the actual delay
// stays low long enough, the level rises by one and the lowest category shed so far is let through
// again.
void Raise(KemRateShaper* x, uint32_t category, uint32_t priority, uint32_t aDelay, KemTime now)
{
    // At level 8 there is nothing to raise: no lock for the common case.
    if (category <= 1 || priority != KemRateShaperPriorityNorm || x->dropLevel.load(std::memory_order_relaxed) >= 8)
        return;
    KemMutexGuard g(&x->levelLock);
    // Read again under the lock: the timer thread may have lowered the level since the quick test.
    int32_t level = x->dropLevel.load(std::memory_order_relaxed);
    if (level >= 8)
        return;
    // The threshold at index level belongs to the category that would be readmitted. At level 5
    // the delay must stay below threshold 5 for more than 250 ms; the level then becomes 6 and
    // category 5 passes.
    if (aDelay < x->thresholdScale[level].load(std::memory_order_relaxed))
    {
        if (x->raisingStart == 0)
        {
            x->raisingStart = now;
            // The level cannot be on its way up and down at once, so starting one wait cancels the
            // other.
            x->loweringStart = 0;
        }
        else if (now - x->raisingStart > kLevelHold)
        {
            x->dropLevel.store(level + 1, std::memory_order_relaxed);
            // Clears the start time, so each further step needs a full wait of its own. One feed
            // with too much delay also starts the wait again.
            x->raisingStart = x->loweringStart = 0;
            KEM_RS_LOG(x, KemLogLevelDebug, CatDrop, -1, 1, "%s Drop level set to %u", x->logPrefix,
                       (unsigned)(level + 1));
        }
    }
    else
        x->raisingStart = 0;
}

// Notes which categories are in use, for TopCategory. Stale marks are cleared only on feeds of
// category 0 or 1; a category not fed for more than a second then becomes inactive.
void TouchCategory(KemRateShaper* x, uint32_t category, KemTime now)
{
    x->activity[category].lastFeed.store(now, std::memory_order_relaxed);
    x->activity[category].active.store(1, std::memory_order_relaxed);
    if (category <= 1)
        for (auto& a : x->activity)
            if (a.active.load(std::memory_order_relaxed) &&
                now - a.lastFeed.load(std::memory_order_relaxed) > KEM_TIME_NS_PER_S)
                a.active.store(0, std::memory_order_relaxed);
}

// Highest active category below the drop level, searched down to 2; 1 at drop level 2.
uint32_t TopCategory(KemRateShaper* x, int32_t level)
{
    // At level 8 with categories 2 and 5 active, the search passes 7 and 6 and returns 5. Category
    // 2 is the fallback and is returned whether active or not.
    if (level <= 2)
        return 1;
    for (int32_t c = level - 1; c > 2; --c)
        if (x->activity[c].active.load(std::memory_order_relaxed))
            return (uint32_t)c;
    return 2;
}

// Releases the head of one queue: bytes sent, 0 for a drop or a refused send. *after is the
// time read once the callback returned (the wake-up's clock from then on). Returns at once
// (flag set) when a callback destroyed the shaper.
uint32_t KemRateShaperReleaseHead(KemRateShaper* x, uint32_t index, KemTime now, std::atomic<bool>* flag,
                                  KemTime* afterOut)
{
    KemRateShaperPacketBuffer* q = &x->queues[index];
    KemRateShaperPacket p;
    bool deliver = false;
    // An empty queue is possible although the caller saw packets, as another thread may have
    // flushed it in between. The clock is still read, because the caller goes on from that time.
    if (!KemRateShaperPacketBufferPop(x, q, &p, &deliver))
    {
        KEM_RS_LOG(x, KemLogLevelError, CatMain, -1, index, "%s Falied to pop from %u queue", x->logPrefix, index);
        *afterOut = Now(x);
        return 0;
    }
    if (deliver)
        DeliverThresholds(x);
    const bool norm = index == KemRateShaperPriorityNorm;
    // Marked by one of the erase functions while it waited. Its bytes are already out of len, so
    // only the owner is still to be handed over.
    if (p.erased)
    {
        if (norm)
            x->droppedPackets.fetch_add(1, std::memory_order_relaxed);
        HandToDrop(x, p.owner);
        *afterOut = Now(x);
        return 0;
    }
    const int32_t level = x->dropLevel.load(std::memory_order_relaxed);
    // Measured after the pop, so it is the age of the oldest NORM packet still waiting, whichever
    // queue is being released.
    const uint32_t aDelay = ActualDelay(&Norm(x), now);
    // Two reasons to shed: the category is at or above the drop level, or, from category 2 up and
    // with at least minFrames frames queued, the NORM delay exceeds the category's own threshold.
    bool shed = p.dropCategory >= level;
    if (!shed && p.dropCategory > 1 && q->frames.load(std::memory_order_relaxed) >= x->config.minFrames)
        shed = aDelay > x->thresholdScale[p.dropCategory].load(std::memory_order_relaxed);
    const uint32_t top = TopCategory(x, level);
    uint32_t sent = 0;
    // In the NORM queue only the highest active category is shed. With 2 and 5 active at level 8,
    // a category 5 packet above its threshold is dropped, while one of category 2 is sent even if
    // late; its turn comes only when the level has fallen.
    if (shed && !(norm && p.dropCategory < top))
    {
        if (norm)
            x->droppedPackets.fetch_add(1, std::memory_order_relaxed);
        HandToDrop(x, p.owner);
        // The drop callback may have destroyed the shaper; from here to the return nothing of x
        // may be touched.
        if (flag->load(std::memory_order_acquire))
            return 0;
        *afterOut = Now(x);
        if (Wanted(KemLogLevelDebug, CatDrop))
        {
            uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
            Log(x, KemLogLevelDebug, CatDrop, p.srcId, index,
                "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                "a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                x->logPrefix, p.nBytes, (unsigned)p.seqNum, p.srcId, (unsigned)p.dropCategory, index, (unsigned)level,
                PredictedDelay(x, index, bw), aDelay, Kbps(bw), Kbps(RxRate(x, now)),
                Kbps(SentRate(x, &x->txRate, now)),
                Kbps(SentRate(x, &x->txInstRate, now)));
        }
    }
    else
    {
        // A late packet below the top category goes out after all, so it must not look like a drop
        // to the code below.
        shed = false;
        bool ok = x->sendCallback(x->context, p.owner, index, p.frameStamp);
        // Read before the result is used: after a destruction x is gone, and afterOut stays unset,
        // which the caller allows for by testing the flag first.
        if (flag->load(std::memory_order_acquire))
            return 0;
        const KemTime after = Now(x);
        *afterOut = after;
        if (ok)
        {
            if (DelayStatsOn())
            {
                CountQueueDelay((uint32_t)(NonNegative(after, p.feedTime) / kMs));
                PrintDelayStats_(after);
            }
            // Only accepted sends enter the rates and the pacing; a refused one returns 0 bytes
            // and leaves lastSendTime alone.
            RecordSend(x, p.nBytes * 8, after);
            x->lastSendTime = after;
            if (p.srcId < KEM_RATE_SHAPER_TRACKED_SOURCES)
            {
                if (index == KemRateShaperPriorityLow)
                {
                    uint16_t normSeq = x->lastSentSeq[p.srcId];
                    // The signed 16-bit difference tells how far the LOW packet lies behind the
                    // last number sent from the other queues: 3000 against 1900 is 1100 and is
                    // logged. Nothing is held back.
                    if (p.seqNum < 0xFBFF && (int16_t)(normSeq - p.seqNum) > 1024)
                        KEM_RS_LOG(x, KemLogLevelDebug, CatSeqNum, p.srcId, index,
                                   "%s The low-priority packet's sequence number is more than %u behind (ssrc %u, "
                                   "low-prio sn %u, norm-prio sn %u)",
                                   x->logPrefix, 1024u, p.srcId, (unsigned)p.seqNum, (unsigned)normSeq);
                }
                else
                    x->lastSentSeq[p.srcId] = p.seqNum;
            }
            if (Wanted(KemLogLevelDebug, CatSend))
            {
                uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
                Log(x, KemLogLevelDebug, CatSend, p.srcId, index,
                    "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, a-delay %u  "
                    "BR: av %4u, rx %4u, tx %4u, txInst %4u",
                    x->logPrefix, p.nBytes, (unsigned)p.seqNum, p.srcId, (unsigned)p.dropCategory, index, Packets(q),
                    PredictedDelay(x, index, bw), ActualDelay(q, after), Kbps(bw),
                    Kbps(RxRate(x, after)),
                    Kbps(SentRate(x, &x->txRate, after)),
                    Kbps(SentRate(x, &x->txInstRate, after)));
            }
            sent = p.nBytes;
        }
    }
    // Only NORM packets of the top category move the level down, since they are the next to be
    // given up.
    if (norm && p.dropCategory == top)
    {
        bool lowered = false;
        int32_t newLevel = 0;
        {
            KemMutexGuard g(&x->levelLock);
            // One top-category packet that gets through ends the wait, so only unbroken shedding
            // lowers the level.
            if (!shed)
                x->loweringStart = 0;
            else if (x->loweringStart == 0)
            {
                x->loweringStart = now;
                x->raisingStart = 0;
            }
            else if (now - x->loweringStart > kLevelHold && x->dropLevel.load(std::memory_order_relaxed) > 2)
            {
                newLevel = x->dropLevel.load(std::memory_order_relaxed) - 1;
                x->dropLevel.store(newLevel, std::memory_order_relaxed);
                x->loweringStart = x->raisingStart = 0;
                lowered = true;
            }
        }
        if (lowered)
        {
            // Packets queued before the change are marked too, so they do not hold up the others.
            // Done after levelLock is released, so that lock and the queue's are not nested.
            uint32_t erased = QueueEraseAttribute(x, &Norm(x), AttrDropCategory, (uint32_t)newLevel, nullptr);
            KEM_RS_LOG(x, KemLogLevelDebug, CatDrop, -1, 1, "%s Drop level set to %u, %u packets erased from queue %u",
                       x->logPrefix, (unsigned)newLevel, erased, 1u);
        }
    }
    // Only noted here; the next pop stores the sample under the lock it takes anyway.
    DeferQueueStats(x, q, now);
    return sent;
}

// Strict priority: a lower queue is served only while all those above it are empty.
int HighestNonEmpty(KemRateShaper* x)
{
    for (int i = KEM_RATE_SHAPER_QUEUES - 1; i >= 0; --i)
        if (x->queues[i].packets.load(std::memory_order_acquire))
            return i;
    return -1;
}

// One wake-up: flushes what was asked for, returns early if a watched turn has not come, sends
// what is due, then arms the timer for the next turn or goes idle. Each path that leaves a live
// shaper withdraws the flag through leave().
void KemRateShaperTimerCallback(KemTimer*, void* data)
{
    KemRateShaper* x = static_cast<KemRateShaper*>(data);
    KemTime now = Now(x);
    const KemTime wakeup = now;
    // Read once, so the whole wake-up is paced with one value; a change counts from the next
    // wake-up.
    const uint32_t bandwidth = x->availableBandwidth.load(std::memory_order_relaxed);
    std::atomic<bool> flag{false};
    {
        KemMutexGuard g(&x->flushLock);
        KEM_ASSERT(x->destructed.load() == nullptr && "x->destructed == NULL");
        // Publishes the address of a stack variable. KemRateShaperDestruct sets it under the same
        // lock, so a callback that destroys the shaper leaves a trace that outlives the shaper.
        x->destructed.store(&flag, std::memory_order_release);
    }
    // The pointer must be withdrawn before the stack frame ends. Paths that found the flag set
    // must not call this, because the shaper and its flush lock are gone.
    auto leave = [&] {
        KemMutexGuard g(&x->flushLock);
        x->destructed.store(nullptr, std::memory_order_release);
    };
    auto idle = [&]() -> bool {
        if (!GoIdle(x))
            return false;
        KEM_RS_LOG(x, KemLogLevelDebug, CatTimer, -1, 3, "%s Timer not reset: no more packets to send", x->logPrefix);
        leave();
        return true;
    };
    KemTime next = 0;
    KemTime lateness = 0;
    bool skipToArm = false;

    if (AllEmpty(x))
    {
        // If a packet came in after the test, going idle fails; the timer is then armed again at
        // once without releasing anything in this round.
        if (idle())
            return;
        skipToArm = true;
    }
    else if (x->stopped.load(std::memory_order_acquire))
    {
        if (!FlushAll(x, &flag))
            return;
        if (idle())
            return;
        skipToArm = true;
    }
    if (!skipToArm)
    {
        for (uint32_t i = 0; i < KEM_RATE_SHAPER_QUEUES; ++i)
            if (x->queues[i].flushRequested.exchange(0))
                if (!KemRateShaperFlushQueue(x, i, &flag))
                    return;
        if (AllEmpty(x))
        {
            if (idle())
                return;
            skipToArm = true;
        }
    }
    if (!skipToArm)
    {
        LogStatus(x, now);
        if (x->watching)
        {
            // The turn is worked out afresh from the last send and the present bandwidth. A burst
            // of 12,500 bytes takes 1 s at 100,000 bit/s, but 100 ms once the bandwidth has risen
            // to 1,000,000. Without bandwidth the turn moves on by one poll each time.
            KemTime rev = bandwidth == 0 ? now + kPoll
                                         : x->lastSendTime + (KemTime)((uint64_t)x->burstBytes * 8 *
                                                                       (uint64_t)KEM_TIME_NS_PER_S / bandwidth);
            // Strictly later: a wake-up exactly at the turn sends now. Arming the timer for
            // the very instant it runs in would wake it again at once, for ever on a clock
            // that does not move by itself.
            if (rev > now)
            {
                KemTime sched = rev < now + kPoll ? rev : now + kPoll;
                x->scheduledTime = sched;
                bool armed = KemRateShaperScheduleTimer(x, sched, now);
                KEM_RS_LOG(x, KemLogLevelDebug, CatWatch, -1, 3, "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u",
                           x->logPrefix, (long long)Sec(rev), Nsec(rev), (long long)Sec(sched), Nsec(sched), bandwidth);
                if (!armed)
                {
                    // The timer did not start, so both marks are cleared for the next feed to arm
                    // it.
                    KemMutexGuard g(&x->runningLock);
                    x->watching = false;
                    x->timerRunning.store(false, std::memory_order_release);
                }
                leave();
                return;
            }
            x->watching = false;
            lateness = now - rev;
            KEM_RS_LOG(x, KemLogLevelDebug, CatWatch, -1, 3, "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u",
                       x->logPrefix, (long long)Sec(rev), Nsec(rev), (long long)Sec(x->scheduledTime),
                       Nsec(x->scheduledTime), bandwidth);
        }
        else
            lateness = NonNegative(now, x->scheduledTime);
        // Lateness is measured from the ideal turn and skew from the time asked of the timer. The
        // two differ because the timer is set early or held to a minimum interval.
        KemTime skew = NonNegative(now, x->requestedExpiry);
        if (DelayStatsOn())
            CountTimerSkew((uint32_t)(skew / kMs));
        KEM_RS_LOG(x, KemLogLevelDebug, CatTimer, -1, 3, "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                   x->logPrefix, (long long)Sec(x->scheduledTime), Nsec(x->scheduledTime), (long long)Sec(now), Nsec(now),
                   (int)(lateness / kMs), (int)(lateness % kMs / 1000));
        if (skew > 50 * kMs)
        {
            int level = skew > (KemTime)TimerDelayWarningMs() * kMs ? KemLogLevelWarning : KemLogLevelDebug;
            KEM_RS_LOG(x, level, CatTimer, -1, 3, "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                       x->logPrefix, (long long)Sec(x->requestedExpiry), Nsec(x->requestedExpiry), (long long)Sec(now),
                       Nsec(now), (int)(skew / kMs), (int)(skew % kMs / 1000));
        }

        // Reset only now: the watch above still needed the size of the previous burst.
        x->burstBytes = 0;
        // Each release reads the clock once, after its callback; that reading also starts the
        // next release (nothing in between takes time of its own).
        KemTime t0 = Now(x);
        bool nextStale = false;
        for (;;)
        {
            // Chosen again for each packet, so a HIGH packet fed during the burst goes out next.
            int index = HighestNonEmpty(x);
            if (index < 0)
            {
                if (nextStale)
                    next = x->scheduledTime +
                           (KemTime)((uint64_t)x->burstBytes * 8 * (uint64_t)KEM_TIME_NS_PER_S / bandwidth);
                break;
            }
            if (x->stopped.load(std::memory_order_acquire))
            {
                if (!FlushAll(x, &flag))
                    return;
                // Makes the test after the loop choose the way to idle.
                next = 0;
                break;
            }
            // Packets are kept, not dropped, while there is no bandwidth; the timer looks again
            // every 10 ms.
            if (bandwidth == 0)
            {
                next = now + kPoll;
                break;
            }
            KemTime after = 0;
            uint32_t sent = KemRateShaperReleaseHead(x, (uint32_t)index, t0, &flag, &after);
            // Tested before anything else, because after a destruction neither x nor the time in
            // after is valid.
            if (flag.load(std::memory_order_acquire))
                return;
            now = after;
            KemTime duration = NonNegative(now, t0);
            KemTime elapsed = NonNegative(now, wakeup);
            if (duration > 20 * kMs)
                KEM_RS_LOG(x, KemLogLevelWarning, CatTimer, -1, 3, "%s Sending a packet took %u msec", x->logPrefix,
                           (unsigned)(duration / kMs));
            if (DelayStatsOn() && sent > 0)
                CountSendCallback((uint32_t)(duration / kMs));
            // Pacing uses the whole burst since scheduledTime, not packet by packet, so rounding
            // errors do not add up and a late wake-up may send several packets to catch up.
            x->burstBytes += sent;
            const uint64_t paced = (uint64_t)x->burstBytes * 8 * (uint64_t)KEM_TIME_NS_PER_S;
            // Without this limit slow callbacks could keep the timer thread in the loop for as
            // long as packets are due.
            if (elapsed > kMaxWork)
            {
                KEM_RS_LOG(x, KemLogLevelWarning, CatTimer, -1, 3, "%s Callback has been executing for %u msec, breaking out",
                           x->logPrefix, (unsigned)(elapsed / kMs));
                next = now + kPoll;
                break;
            }
            // Every packet whose turn has come leaves in this wake-up. The next turn is
            // scheduled time + paced / bandwidth; while it has come (paced / bandwidth ≤ now −
            // scheduled time, tested as a product), the loop goes on without dividing.
            const KemTime since = now - x->scheduledTime;
            // The + 1 gives the same answer as the rounded-down division. At 10,000,000 bit/s,
            // 1,250 bytes take 1 ms, so the loop goes on once now is 1 ms or more past the base.
            // The right-hand product can exceed 64 bits, hence the wider type.
            if (paced < ((uint64_t)1 << 62) && since >= 0 &&
                (unsigned __int128)paced < ((unsigned __int128)(uint64_t)since + 1) * bandwidth)
            {
                nextStale = true; // worked out only if the queues run dry
                t0 = now;
                continue;
            }
            next = x->scheduledTime + (KemTime)(paced / bandwidth);
            if (next > now)
                break;
            t0 = now;
        }
        if (x->burstBytes > x->burstMax)
            x->burstMax = x->burstBytes;
        // The queues ran dry and the turn has passed, or a flush emptied them. If the turn still
        // lies ahead, the timer is armed even with empty queues, so that a packet fed meanwhile
        // waits its turn instead of adding to the burst.
        if (next <= now)
        {
            if (idle())
                return;
            next = now;
        }
    }
    else
        next = now;

    // A turn 400 ms away, say, becomes a wake-up in 10 ms with watching set; the branch above then
    // works out the turn again with the bandwidth of that moment.
    if (next > now + kWatchLimit)
    {
        KemTime sleep = next - now;
        KEM_RS_LOG(x, KemLogLevelDebug, CatWatch, -1, 3, "%s WATCH ON  : sleep %u.%02u, avBw %u", x->logPrefix,
                   (unsigned)(sleep / kMs), (unsigned)(sleep % kMs / 10000), bandwidth);
        next = now + kPoll;
        x->watching = true;
    }
    // The pacing base stays at the ideal time of the next turn; only the timer is set 50 µs
    // early. Moving the base early too would pace 50 µs per wake-up faster than the bandwidth.
    KemTime previous = x->scheduledTime;
    x->scheduledTime = next;
    KemTime early = next > kEarly ? next - kEarly : next;
    // Keeps wake-ups at least the configured interval apart. What this delays is made up for in
    // the next burst, because the base in scheduledTime does not move.
    KemTime minimum = now + (KemTime)MinTimerIntervalMs() * kMs;
    KemTime expiry = early > minimum ? early : minimum;
    if (Wanted(KemLogLevelDebug, CatTimer))
    {
        KemTime fromPrev = NonNegative(next, previous), fromNow = NonNegative(next, now);
        Log(x, KemLogLevelDebug, CatTimer, -1, 3,
            "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry %lld.%09ld",
            x->logPrefix, x->burstBytes, (long long)Sec(next), Nsec(next), (unsigned)(fromPrev / kMs),
            (unsigned)(fromPrev % kMs / 10000), (unsigned)(fromNow / kMs), (unsigned)(fromNow % kMs / 10000),
            (long long)Sec(expiry), Nsec(expiry));
    }
    if (!KemRateShaperScheduleTimer(x, expiry, now))
    {
        // Only a flush or destruction stopping the timer refuses a start from its callback
        // (or memory running out): leave the flag clear so that the next feed arms again.
        KemMutexGuard g(&x->runningLock);
        x->timerRunning.store(false, std::memory_order_release);
    }
    leave();
}

// Leaves an object on which the public functions do nothing: they test constructed first.
// Everything is overwritten, so whatever the shaper owned must have been released before.
void Disable(KemRateShaper* x)
{
    std::memset((void*)x, 0, sizeof(*x));
    x->constructed = 0;
    x->stopped.store(1);
    x->mediaType = 5;
}

// While the shaper runs, the caller holds notifyLock and sets the watched flag again afterwards;
// during construction no other thread knows the object.
void ResetThresholdEntry(KemRateShaper* x, uint32_t type)
{
    KemRateShaperThreshold& t = x->thresholds[type];
    KEM_RS_LOG(x, KemLogLevelDebug, CatThresh, -1, 3, "%s Threshold reset: type %u, value %u, crossed %u", x->logPrefix,
               type, t.value, (unsigned)t.crossed);
    t.type = type;
    t.value = 0;
    t.crossed = t.delivered = t.force = 0;
    t.callback = nullptr;
    t.data = nullptr;
}
} // namespace

namespace kem_rate_shaper
{
// The timer manager's clock, so feed times, pacing and timer expiries can be compared with each
// other.
KemTime Now(const KemRateShaper* x)
{
    return KemTimerManagerGetCurrentTime(x->manager);
}

uint32_t RxRate(KemRateShaper* x, KemTime now)
{
    {
        // Takes the NORM lock to bring in waiting feeds, so it must be called without that lock.
        // The log lines inside push and pop therefore print no rates.
        KemMutexGuard g(&x->queues[KemRateShaperPriorityNorm].lock);
        ApplyRx(x);
    }
    return KemRateTrackerGetRateAtTime(&x->rxRate, now);
}

uint32_t SentRate(KemRateShaper* x, KemRateTracker* tracker, KemTime now)
{
    // The lock is taken only when sends are waiting. Without this step the rate would miss the
    // most recent ones.
    if (x->sentWrite.load(std::memory_order_acquire) != x->sentRead.load(std::memory_order_acquire))
    {
        KemMutexGuard g(&x->sentLock);
        ApplySends(x);
    }
    return KemRateTrackerGetRateAtTime(tracker, now);
}

uint32_t Packets(const KemRateShaperPacketBuffer* q)
{
    return q->packets.load(std::memory_order_relaxed);
}

uint32_t FillPercent(const KemRateShaperPacketBuffer* q)
{
    // Rounded down, so 199 of 200 packets give 99. Erased records still waiting in the ring are
    // included.
    return q->capacity ? (uint32_t)((uint64_t)Packets(q) * 100 / q->capacity) : 0;
}

uint32_t DelayMs(uint64_t bytes, uint32_t bandwidth)
{
    // Nothing queued means no delay even without bandwidth, so this test comes first. Bytes
    // without bandwidth give the largest value, which exceeds any ordinary limit.
    if (bytes == 0)
        return 0;
    if (bandwidth == 0)
        return 0xFFFFFFFFu;
    // The factor 1000 makes the quotient milliseconds: 125,000 bytes at 1,000,000 bit/s give
    // 1,000,000,000 / 1,000,000 = 1000 ms.
    const uint64_t bits = bytes * 8 * 1000;
    uint64_t ms;
    // Below 2^52 the product is exact as a double, so the estimate is close enough for the two
    // loops to correct in a few steps.
    if (bits < ((uint64_t)1 << 52))
    {
        // The bandwidth changes seldom: its reciprocal is kept per thread, and the estimate it
        // gives (within a few units) is corrected with products to the exact quotient.
        thread_local uint32_t lastBandwidth = 0;
        thread_local double reciprocal = 0;
        if (bandwidth != lastBandwidth)
        {
            reciprocal = 1.0 / bandwidth;
            lastBandwidth = bandwidth;
        }
        ms = (uint64_t)((double)bits * reciprocal);
        while (ms > 0 && ms * bandwidth > bits)
            --ms;
        while ((ms + 1) * bandwidth <= bits)
            ++ms;
    }
    else
        ms = bits / bandwidth;
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)ms;
}

uint32_t PredictedDelay(const KemRateShaper* x, uint32_t queue, uint32_t bandwidth)
{
    uint64_t bytes = 0;
    // Queues above this one are served first, so their bytes delay its packets as well; those of
    // lower queues do not.
    for (uint32_t i = queue; i < KEM_RATE_SHAPER_QUEUES; ++i)
        bytes += x->queues[i].len.load(std::memory_order_relaxed);
    return DelayMs(bytes, bandwidth);
}

uint32_t ActualDelay(const KemRateShaperPacketBuffer* q, KemTime now)
{
    // An empty queue stores 0 here, which NonNegative turns into a delay of 0.
    KemTime oldest = q->oldestFeedTime.load(std::memory_order_relaxed);
    KemTime d = NonNegative(now, oldest) / kMs;
    return d > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)d;
}
} // namespace kem_rate_shaper

// --- life cycle ---

KemRateShaper* KemRateShaperConstruct(KemRateShaper* x, const KemRateShaperConfig* config, KemTimerManager* manager,
                                      void* context, KemRateShaperSendCallback send, KemRateShaperDropCallback drop,
                                      KemAllocator* allocator)
{
    // A missing configuration or capacity 0 is no error: the caller gets a disabled shaper that
    // refuses feeds, whereas null below means failure.
    if (!config || config->capacity == 0)
    {
        Disable(x);
        return x;
    }
    std::memset((void*)x, 0, sizeof(*x));
    if (!allocator)
        allocator = KemAllocatorGetDefault();
    x->allocator = allocator;
    x->manager = manager;
    x->sendCallback = send;
    x->dropCallback = drop;
    x->context = context;
    x->constructed = 1;
    x->dropLevel.store(8);
    x->availableBandwidth.store(100000000);
    KemCStrLCopy(x->label, "invalid", sizeof(x->label));
    KemCStrLCopy(x->logPrefix, x->label, sizeof(x->logPrefix));
    x->mediaType = 5;
    x->config = *config;
    // Threshold 7 is the divisor of the proportions, so it must not be 0.
    bool ok = manager && send && config->thresholds[7] != 0;
    for (uint32_t k = 0; k < KEM_RATE_SHAPER_CATEGORIES; ++k)
    {
        x->thresholdScale[k].store(config->thresholds[k]);
        if (k >= 2 && ok)
        {
            uint64_t t7 = config->thresholds[7];
            // Each threshold as a percentage of threshold 7, rounded to the nearest: 150 of 400 is
            // (15,000 + 200) / 400 = 38. KemRateShaperScaleThresholds applies these later.
            x->proportions[k] = (uint32_t)(((uint64_t)config->thresholds[k] * 100 + t7 / 2) / t7);
        }
    }
    uint32_t built = 0;
    while (ok && built < KEM_RATE_SHAPER_QUEUES)
    {
        if (!QueueConstruct(&x->queues[built], built, config->capacity, config->statistics != 0, allocator))
            ok = false;
        else
            ++built;
    }
    bool trackers = false, timer = false;
    int lockCount = 0;
    if (ok)
    {
        // The windows set how fast a rate reacts: 2 s for feeds, 1 s for sends, and 60 ms for the
        // near-instant send rate.
        KemRateTrackerConstruct(&x->rxRate, 2 * KEM_TIME_NS_PER_S, allocator);
        KemRateTrackerConstruct(&x->txRate, KEM_TIME_NS_PER_S, allocator);
        KemRateTrackerConstruct(&x->txInstRate, 60 * kMs, allocator);
        trackers = true;
        timer = KemTimerConstruct(&x->timer, &KemRateShaperTimerCallback, x, manager) != nullptr;
        ok = timer;
    }
    if (ok)
    {
        // lockCount grows after each success and is never 0 at that point, so it does not break
        // the chain. It tells the failure path below how many locks exist.
        ok = KemMutexConstruct(&x->flushLock) && ++lockCount && KemMutexConstruct(&x->runningLock) && ++lockCount &&
             KemMutexConstruct(&x->levelLock) && ++lockCount && KemSemaphoreMutexConstruct(&x->notifyLock) &&
             ++lockCount && KemConditionConstruct(&x->notifyDone, &x->notifyLock) && ++lockCount &&
             KemMutexConstruct(&x->sentLock) && ++lockCount;
    }
    if (!ok)
    {
        KEM_RS_LOG(x, KemLogLevelError, CatMain, -1, 3, "%s Rate Shaper construction failed", x->logPrefix);
        // The tests follow the construction order above, and the condition goes before the mutex
        // it uses. sentLock is the last step, so on failure it does not exist.
        if (lockCount > 0)
            KemMutexDestruct(&x->flushLock);
        if (lockCount > 1)
            KemMutexDestruct(&x->runningLock);
        if (lockCount > 2)
            KemMutexDestruct(&x->levelLock);
        if (lockCount > 4)
            KemConditionDestruct(&x->notifyDone);
        if (lockCount > 3)
            KemSemaphoreMutexDestruct(&x->notifyLock);
        if (timer)
            KemTimerDestruct(&x->timer);
        if (trackers)
        {
            KemRateTrackerDestruct(&x->rxRate);
            KemRateTrackerDestruct(&x->txRate);
            KemRateTrackerDestruct(&x->txInstRate);
        }
        for (uint32_t i = 0; i < built; ++i)
            QueueDestruct(&x->queues[i]);
        Disable(x);
        return nullptr;
    }
    // A constructed shaper accepts feeds at once; KemRateShaperStart is needed only after a stop
    // or flush.
    x->stopped.store(0);
    x->timerRunning.store(false, std::memory_order_release);
    for (uint32_t t = 0; t < 3; ++t)
        ResetThresholdEntry(x, t);
    return x;
}

void KemRateShaperConstructDisabled(KemRateShaper* x)
{
    Disable(x);
}

void KemRateShaperDestruct(KemRateShaper* x)
{
    if (!x->constructed)
        return;
    {
        // The flush lock keeps the callback from withdrawing its flag while it is being set here.
        // Called from a send or drop callback, this is what makes the timer callback return
        // without touching x again.
        KemMutexGuard g(&x->flushLock);
        std::atomic<bool>* flag = x->destructed.load(std::memory_order_acquire);
        if (flag)
            flag->store(true, std::memory_order_release);
    }
    // Set before the timer goes, so that feeds are refused while the rest is taken down.
    x->stopped.store(1, std::memory_order_release);
    // Waits for a callback running on another thread; from inside the callback it acts at once.
    KemTimerDestruct(&x->timer);
    // Packets still queued go to the drop callback, so their owners are not lost. The timer is
    // gone by now, so nothing else releases packets.
    FlushAll(x, nullptr);
    // A threshold delivery of another thread must end before the entries go.
    KemSemaphoreMutexLock(&x->notifyLock);
    // A delivery on this very thread is not waited for, as it could not end before this returns.
    while (x->notifyDelivering && x->notifyThread != std::this_thread::get_id())
        KemConditionWait(&x->notifyDone);
    for (auto& t : x->thresholds)
        t.callback = nullptr;
    KemSemaphoreMutexUnlock(&x->notifyLock);
    for (auto& q : x->queues)
        QueueDestruct(&q);
    KemRateTrackerDestruct(&x->rxRate);
    KemRateTrackerDestruct(&x->txRate);
    KemRateTrackerDestruct(&x->txInstRate);
    KemMutexDestruct(&x->sentLock);
    x->constructed = 0;
    // The condition is tied to notifyLock and therefore goes first.
    KemConditionDestruct(&x->notifyDone);
    KemSemaphoreMutexDestruct(&x->notifyLock);
    KemMutexDestruct(&x->levelLock);
    KemMutexDestruct(&x->runningLock);
    KemMutexDestruct(&x->flushLock);
}

void KemRateShaperStart(KemRateShaper* x)
{
    if (!x->constructed)
        return;
    // Returns the counters, drop level, category activity and recorded maxima to their starting
    // values, while bandwidth and thresholds stay. stopped is cleared last, so feeds are accepted
    // only once the rest is ready.
    x->droppedPackets.store(0);
    {
        KemMutexGuard g(&x->levelLock);
        x->loweringStart = x->raisingStart = 0;
        x->dropLevel.store(8);
        for (auto& a : x->activity)
        {
            a.lastFeed.store(0);
            a.active.store(0);
        }
    }
    for (auto& q : x->queues)
    {
        q.maxADelay.store(0);
        q.maxPDelay.store(0);
        q.maxPackets.store(0);
    }
    x->stopped.store(0, std::memory_order_release);
}

void KemRateShaperStop(KemRateShaper* x)
{
    if (!x->constructed || x->stopped.load())
        return;
    // Only refuses new feeds. Packets already queued are handed to the drop callback by the timer
    // at its next wake-up.
    x->stopped.store(1, std::memory_order_release);
    x->droppedPackets.store(0);
    x->congested.store(0);
}

void KemRateShaperFlush(KemRateShaper* x)
{
    if (!x->constructed)
        return;
    // The shaper stays stopped after a flush; feeds are refused until KemRateShaperStart.
    x->stopped.store(1, std::memory_order_release);
    KemTimerStop(&x->timer);
    // Inside the timer callback the flag is left alone, because the callback clears it on its own
    // way out.
    if (!KemTimerIsRunningOnCurrentThread(&x->timer))
    {
        // The timer is stopped for good until the next feed of a started shaper arms it again.
        KemMutexGuard g(&x->runningLock);
        x->timerRunning.store(false, std::memory_order_release);
    }
    FlushAll(x, nullptr);
}

void KemRateShaperSetName(KemRateShaper* x, const char* name, int32_t mediaType)
{
    if (!x->constructed)
        return;
    // Media type 0 with the name "cam" gives the prefix "[Video] cam : ". Without a name the
    // prefix is just the label, and an earlier named mark stays.
    const char* label = mediaType == 0 ? "[Video]" : mediaType == 2 ? "[Data ]" : "[Unsupported]";
    KemCStrLCopy(x->label, label, sizeof(x->label));
    KemCStrLCopy(x->logPrefix, label, sizeof(x->logPrefix));
    x->mediaType = mediaType;
    if (name && *name)
    {
        KemCStrLCopy(x->name, name, sizeof(x->name));
        KemCStrLCat(x->logPrefix, " ", sizeof(x->logPrefix));
        KemCStrLCat(x->logPrefix, x->name, sizeof(x->logPrefix));
        KemCStrLCat(x->logPrefix, " : ", sizeof(x->logPrefix));
        x->named = 1;
    }
}

const char* KemRateShaperGetLogPrefix(const KemRateShaper* x)
{
    return x->logPrefix;
}

bool KemRateShaperIsNamed(const KemRateShaper* x)
{
    return x->named != 0;
}

// --- packets ---

bool KemRateShaperFeedPacket(KemRateShaper* x, void* owner, uint32_t nBytes, uint32_t frameStamp, uint16_t seqNum,
                             uint32_t priority, uint32_t dropCategory, uint32_t srcId)
{
    // A false result means that the packet was not queued and the drop callback was not called for
    // it, so the owner stays with the caller.
    if (!x->constructed)
        return false;
    // An unknown priority is treated as the highest, not refused.
    if (priority >= KEM_RATE_SHAPER_QUEUES)
        priority = KemRateShaperPriorityHigh;
    const KemTime now = Now(x);
    KemRateShaperPacketBuffer* q = &x->queues[priority];
    const uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
    const uint32_t packets = Packets(q);
    // The queue's predicted delay as it stood at the start (this thread changes no queue before
    // it is used), worked out only when a rule or a log line needs it.
    uint64_t queuedBytes = 0;
    for (uint32_t i = priority; i < KEM_RATE_SHAPER_QUEUES; ++i)
        queuedBytes += x->queues[i].len.load(std::memory_order_relaxed);
    auto pDelayOf = [&]() -> uint32_t { return DelayMs(queuedBytes, bw); };
    // The NORM queue's delay is the measure of congestion for all three priorities.
    const uint32_t aDelay = ActualDelay(&Norm(x), now);
    // Fill above 80 %: packets × 100 / capacity ≥ 81, without dividing.
    const bool overFilled = q->capacity && (uint64_t)packets * 100 >= 81ull * q->capacity;
    // Tested before the feed is counted, so packets offered to a stopped shaper do not enter the
    // receive rate.
    if (x->stopped.load(std::memory_order_acquire))
    {
        KEM_RS_LOG(x, KemLogLevelInfo, CatFeed, srcId, priority,
                   "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)", x->logPrefix,
                   (unsigned)seqNum, srcId);
        return false;
    }
    // The feed counts in rxRate from here on: a NORM push records it under its own lock, any
    // other path before the rate is read or the feed returns.
    bool rxPending = true;
    auto recordRx = [&] {
        if (!rxPending)
            return;
        KemMutexGuard g(&Norm(x).lock);
        AppendRx(x, nBytes * 8, now);
        rxPending = false;
    };
    // The rates are read only for the log lines.
    auto rx = [&] {
        recordRx();
        return RxRate(x, now);
    };
    bool queued = false;
    bool statsRecorded = false;
    bool timerSeen = false; // the push found the timer running
    if (dropCategory >= KEM_RATE_SHAPER_CATEGORIES)
    {
        // The bytes count as received although the packet is refused. The check precedes the array
        // accesses below, which use the category as an index.
        recordRx();
        KEM_RS_LOG(x, KemLogLevelError, CatFeed, srcId, priority, "%s Invalid drop category %u", x->logPrefix,
                   dropCategory);
        return false;
    }
    // The level is read only after Raise, so a step made by this feed already applies to its own
    // packet.
    TouchCategory(x, dropCategory, now);
    Raise(x, dropCategory, priority, aDelay, now);
    const int32_t level = x->dropLevel.load(std::memory_order_relaxed);
    const uint32_t threshold = x->thresholdScale[dropCategory].load(std::memory_order_relaxed);
    auto tx = [&] { return SentRate(x, &x->txRate, now); };

    KemRateShaperPacket p{owner, now, nBytes, frameStamp, srcId, seqNum, (uint8_t)dropCategory, 0};
    bool shed = false;
    if (x->config.dropAtFeed)
    {
        // A NORM packet is refused here by drop level only. LOW ones also go when the NORM delay
        // is above their threshold, or when over 500 ms are predicted while sending already uses
        // more than 95 % of the bandwidth. HIGH ones are not refused at this point.
        if (priority == KemRateShaperPriorityNorm)
            shed = (int32_t)dropCategory >= level;
        else if (priority == KemRateShaperPriorityLow)
            shed = (int32_t)dropCategory >= level || aDelay > threshold ||
                   (pDelayOf() > 500 && (uint64_t)tx() * 100 > (uint64_t)bw * 95);
    }
    if (shed)
        KEM_RS_LOG(x, KemLogLevelDebug, CatDrop, srcId, priority,
                   "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                   "a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                   x->logPrefix, nBytes, (unsigned)seqNum, srcId, dropCategory, priority, (unsigned)level, pDelayOf(),
                   aDelay, threshold, Kbps(bw), Kbps(rx()), Kbps(tx()));
    else if (priority == KemRateShaperPriorityLow && packets >= q->capacity)
        KEM_RS_LOG(x, KemLogLevelDebug, CatDrop, srcId, priority,
                   "%s Drop due (BufferIsFull): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
                   "p-delay %4u, a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                   x->logPrefix, nBytes, (unsigned)seqNum, srcId, dropCategory, 0u, (unsigned)level, pDelayOf(), aDelay,
                   threshold, Kbps(bw), Kbps(rx()), Kbps(tx()));
    else
    {
        // Thins the target queue before the push when both delays are too long, or when it is over
        // 80 % full. Everything from category 2 up is marked; the slots come free only as the
        // records are released.
        if (priority != KemRateShaperPriorityLow &&
            ((aDelay > x->thresholdScale[2].load(std::memory_order_relaxed) && pDelayOf() > x->config.pDelayLimit) ||
             overFilled))
        {
            uint32_t erased = QueueEraseAttribute(x, q, AttrDropCategory, 2, nullptr);
            if (erased)
                KEM_RS_LOG(x, KemLogLevelDebug, CatClean, -1, priority,
                           "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, "
                           "rx %4u, tx %4u, txInst %4u",
                           x->logPrefix, priority, erased, pDelayOf(), PredictedDelay(x, priority, bw), aDelay,
                           ActualDelay(&Norm(x), now), Kbps(bw), Kbps(rx()), Kbps(tx()),
                           Kbps(SentRate(x, &x->txInstRate, now)));
        }
        bool deliver = false;
        queued = KemRateShaperPacketBufferPush(x, q, &p, &deliver, true, &statsRecorded, &rxPending, &timerSeen);
        // Runs after the push has released the queue lock, as the callback may call back into the
        // shaper.
        if (deliver)
            DeliverThresholds(x);
        if (!queued)
            KEM_RS_LOG(x, KemLogLevelDebug, CatDrop, srcId, priority,
                       "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) avBw %4u, "
                       "rxBr %4u, txBr %4u",
                       x->logPrefix, nBytes, (unsigned)seqNum, srcId, priority, pDelayOf(), aDelay, Kbps(bw), Kbps(rx()),
                       Kbps(tx()));
        else
            KEM_RS_LOG(x, KemLogLevelDebug, CatFeed, srcId, priority,
                       "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay %4u, "
                       "a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       x->logPrefix, nBytes, (unsigned)seqNum, srcId, dropCategory, priority, Packets(q),
                       PredictedDelay(x, priority, bw), ActualDelay(&Norm(x), now), Kbps(bw), Kbps(rx()), Kbps(tx()),
                       Kbps(SentRate(x, &x->txInstRate, now)));
    }
    // Covers the ways on which no NORM push took place, such as a shed packet or another priority.
    recordRx();
    if (!statsRecorded)
        UpdateQueueStats(x, q, now);
    // Skipped when the push saw the flag set under the queue lock: GoIdle needs that lock before
    // it clears the flag, so the callback is bound to see this packet.
    if (!(queued && timerSeen))
        KemRateShaperStartTimer(x, now);
    return queued;
}

uint32_t KemRateShaperRemoveSource(KemRateShaper* x, uint32_t queue, uint32_t srcId, uint32_t protectedStamp,
                                   uint16_t seqLimit, uint32_t dropCategory)
{
    if (!x->constructed || x->stopped.load())
        return 0;
    uint32_t total = 0;
    const uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < KEM_RATE_SHAPER_QUEUES; ++i)
    {
        // Queue 3 stands for all queues. Empty ones are skipped without taking their lock.
        if ((queue != 3 && queue != i) || Packets(&x->queues[i]) == 0)
            continue;
        // Read for the log line only; with other threads feeding or sending the figures are
        // approximate.
        uint32_t sizeBefore = x->queues[i].len.load(), pBefore = PredictedDelay(x, i, bw);
        uint32_t n = QueueEraseSource(x, &x->queues[i], srcId, protectedStamp, seqLimit, dropCategory);
        if (n)
            KEM_RS_LOG(x, KemLogLevelDebug, CatClean, srcId, i,
                       "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. Size: "
                       "%u -> %u, p-delay: %u -> %u",
                       x->logPrefix, n, srcId, i, protectedStamp, dropCategory, (unsigned)seqLimit, sizeBefore,
                       x->queues[i].len.load(), pBefore, PredictedDelay(x, i, bw));
        total += n;
    }
    // Counts records marked, not yet released: each owner gets its drop callback when the record
    // reaches the head or the queue is flushed.
    return total;
}

uint32_t KemRateShaperRemoveDuplicates(KemRateShaper* x, uint32_t queue, uint16_t seqNum)
{
    if (!x->constructed || queue >= KEM_RATE_SHAPER_QUEUES)
        return 0;
    KemRateShaperPacketBuffer* q = &x->queues[queue];
    const uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
    uint32_t sizeBefore = q->len.load(), pBefore = PredictedDelay(x, queue, bw), bytes = 0;
    // Marks every live record with this number, whatever its source, and adds up the removed bytes
    // for the log line.
    uint32_t n = QueueEraseAttribute(x, q, AttrSeqNum, seqNum, &bytes);
    if (n)
        KEM_RS_LOG(x, KemLogLevelDebug, CatClean, -1, queue,
                   "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u --> %u, p-delay: %u "
                   "--> %u",
                   x->logPrefix, n, (unsigned)seqNum, queue, bytes, sizeBefore, q->len.load(), pBefore,
                   PredictedDelay(x, queue, bw));
    return n;
}

// Only leaves a note; the timer callback does the flush at its next wake-up, together with
// whatever was fed until then.
void KemRateShaperRequestQueueFlush(KemRateShaper* x, uint32_t queue)
{
    if (x->constructed && queue < KEM_RATE_SHAPER_QUEUES)
        x->queues[queue].flushRequested.store(1);
}

// --- bandwidth and thresholds ---

void KemRateShaperSetAvailableBandwidth(KemRateShaper* x, uint32_t bps)
{
    // Takes effect at the next wake-up. A value of 0 holds the packets back without dropping them.
    if (x->constructed)
        x->availableBandwidth.store(bps, std::memory_order_relaxed);
}

uint32_t KemRateShaperGetAvailableBandwidth(const KemRateShaper* x)
{
    return x->constructed ? x->availableBandwidth.load(std::memory_order_relaxed) : 0;
}

void KemRateShaperScaleThresholds(KemRateShaper* x, uint32_t value)
{
    if (!x->constructed)
        return;
    // Categories 0 and 1 keep their configured thresholds. With value 300 and a proportion of 38
    // the new threshold is 114; it is rounded down.
    for (uint32_t k = 2; k < KEM_RATE_SHAPER_CATEGORIES; ++k)
        x->thresholdScale[k].store((uint32_t)((uint64_t)value * x->proportions[k] / 100), std::memory_order_relaxed);
}

uint32_t KemRateShaperGetThreshold(const KemRateShaper* x, uint32_t category)
{
    if (!x->constructed || category >= KEM_RATE_SHAPER_CATEGORIES)
        return 0;
    return x->thresholdScale[category].load(std::memory_order_relaxed);
}

void KemRateShaperRegisterThreshold(KemRateShaper* x, uint32_t type, uint32_t value,
                                    KemRateShaperThresholdCallback callback, void* data)
{
    if (!x->constructed || type >= 3)
        return;
    KemSemaphoreMutexLock(&x->notifyLock);
    KemRateShaperThreshold& t = x->thresholds[type];
    t.type = type;
    t.value = value;
    // Starts as not crossed and replaces any earlier entry of this type. Nothing is measured here:
    // a threshold already exceeded is reported after the next push or pop of the NORM queue.
    t.crossed = t.delivered = t.force = 0;
    t.callback = callback;
    t.data = data;
    x->watched.store(true, std::memory_order_release);
    KemSemaphoreMutexUnlock(&x->notifyLock);
    KEM_RS_LOG(x, KemLogLevelDebug, CatThresh, -1, 3, "%s Threshold registered: type %u, value %u", x->logPrefix, type,
               value);
}

void KemRateShaperResetThreshold(KemRateShaper* x, uint32_t type)
{
    if (!x->constructed || type > 3)
        return;
    KemSemaphoreMutexLock(&x->notifyLock);
    // After the wait no other thread is still inside a callback, so the caller may release its
    // data once this returns. A callback resetting its own entry does not wait.
    while (x->notifyDelivering && x->notifyThread != std::this_thread::get_id())
        KemConditionWait(&x->notifyDone);
    bool any = false;
    for (uint32_t t = 0; t < 3; ++t)
    {
        if (type == 3 || type == t)
            ResetThresholdEntry(x, t);
        // Works out whether any entry still has a callback; if none has, push and pop skip the
        // evaluation altogether.
        any = any || x->thresholds[t].callback;
    }
    x->watched.store(any, std::memory_order_release);
    KemSemaphoreMutexUnlock(&x->notifyLock);
}

bool KemRateShaperIsThresholdReached(KemRateShaper* x, uint32_t type, uint32_t value)
{
    if (!x->constructed)
        return false;
    // Measures the NORM queue directly and so needs no registered entry. It uses the types and the
    // "at least" rule of EvaluateThresholds; an unknown type gives false.
    KemRateShaperPacketBuffer& q = Norm(x);
    uint32_t measure = type == 0 ? q.len.load() : type == 1 ? q.frames.load() : type == 2 ? FillPercent(&q) : 0;
    return type < 3 && measure >= value;
}

uint32_t KemRateShaperGetDroppedPackets(const KemRateShaper* x)
{
    return x->constructed ? x->droppedPackets.load() : 0;
}

int32_t KemRateShaperGetDropLevel(const KemRateShaper* x)
{
    return x->constructed ? x->dropLevel.load() : 0;
}

uint32_t KemRateShaperGetRate(KemRateShaper* x, uint32_t which)
{
    if (!x->constructed)
        return 0;
    KemTime now = Now(x);
    // 0 selects the send rate over one second, 1 the one over 60 ms, and any other value the
    // receive rate.
    if (which <= 1)
        return SentRate(x, which == 0 ? &x->txRate : &x->txInstRate, now);
    return RxRate(x, now);
}

