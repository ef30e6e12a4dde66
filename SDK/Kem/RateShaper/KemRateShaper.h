// KemRateShaper: paces the outgoing packets of one media type at the available bandwidth.
// Packets are fed with a priority (three queues: 2 HIGH, 1 NORM, 0 LOW; the highest
// non-empty queue is served first) and a drop category 0-7 (higher is less important;
// 0 and 1 are never shed by delay, drop level or thinning). The shaper hands every queued
// packet back exactly once: to the send callback, or to the drop callback when it is shed,
// erased, flushed or the shaper stops. It measures the delay its queues cause, lowers a drop
// level when the NORM queue's delay stays above the threshold of its top active category for
// 250 ms and raises it after 250 ms below, thins overfull queues, and tells registered
// watchers when the NORM queue crosses thresholds.
//
// Threads: the shaper has no thread of its own. Feeds come from the senders' threads; the
// pacing runs in the callback of a KemTimer on a timer thread of the timer manager given at
// construction, and the send and drop callbacks run there (flushes run them on the thread
// that flushes). Every time is read from that manager's clock. A fed packet never stays
// queued without an armed timer: the timer callback tests the queues for emptiness and
// clears its running flag under the running lock and the three queue locks; a push reads the
// flag under its queue's lock, and a feed that found it clear arms the timer under the running
// lock.
//
// Lock order (outer first): the caller's own locks (the media session's sender lock, under
// which it feeds) → the flush lock (it covers single pops of a flush) → a queue lock → the
// notification lock, the sent-ring lock and the rate trackers' locks (the sent-ring lock
// before the trackers' locks). The level lock is taken with no other lock of the shaper
// held, the running lock likewise or before the queue locks (LOW, NORM, HIGH in turn) when
// the timer goes idle. No callback of the user runs with a lock of
// the shaper held: the watched-threshold callbacks too run after the queue lock is released
// (the latest state of each threshold is delivered in order, one delivery at a time), so a
// threshold callback may take the sender lock that a feeding thread holds.
// Stop, Flush, Destruct and ResetThreshold wait for callbacks running on other threads: call
// them holding no lock that a send, drop or threshold callback takes. A send or drop
// callback run by the timer may call Stop, Flush or Destruct on its own shaper (one that
// destroys the shaper ends the wake-up at once); a drop callback run by Flush or Destruct
// must not destroy it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Os/KemAllocator.h"
#include "Os/KemCondition.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemOsTypes.h"
#include "Os/KemTimer.h"
#include "RateShaper/KemRateShaperModule.h"
#include "RateShaper/KemRateTracker.h"

enum KemRateShaperPriority
{
    KemRateShaperPriorityLow = 0,
    KemRateShaperPriorityNorm = 1,
    KemRateShaperPriorityHigh = 2
};

enum KemRateShaperThresholdType
{
    KemRateShaperThresholdBytes = 0,  // NORM queued bytes
    KemRateShaperThresholdFrames = 1, // NORM queued frames
    KemRateShaperThresholdFill = 2,   // NORM fill percentage
    KemRateShaperThresholdAll = 3     // ResetThreshold: all three
};

#define KEM_RATE_SHAPER_QUEUES 3
#define KEM_RATE_SHAPER_CATEGORIES 8
#define KEM_RATE_SHAPER_TRACKED_SOURCES 1024
#define KEM_RATE_SHAPER_NEVER 0xFFFFFFFFu
#define KEM_RATE_SHAPER_STAT_BATCH 32 // statistics samples a queue holds before its trackers take them
#define KEM_RATE_SHAPER_SENT_BATCH 64 // sends held before the send-rate trackers take them (a power of two)

// Laid out without padding (32 bytes, two to a cache line): a queue's ring is walked record by
// record at the packet rate.
struct KemRateShaperPacket
{
    void* owner;          // handed back to the send or drop callback; never looked into
    KemTime feedTime;
    uint32_t nBytes;      // size paced (0 once erased)
    uint32_t frameStamp;  // equal stamps fed in a row form one frame
    uint32_t srcId;       // tracking tables cover values below 1024
    uint16_t seqNum;
    uint8_t dropCategory; // 0-7
    uint8_t erased;       // goes to the drop callback when it reaches the head
};
static_assert(sizeof(KemRateShaperPacket) == 32, "a packet record fills half a cache line");

struct KemRateShaperConfig
{
    uint32_t capacity;                               // packets per queue; 0: no shaper
    uint32_t thresholds[KEM_RATE_SHAPER_CATEGORIES]; // ms of NORM delay per category; 0xFFFFFFFF never
    uint8_t dropAtFeed;                              // the feed-time drop rules apply
    uint32_t minFrames;                              // delay shedding at release needs this many frames
    uint32_t pDelayLimit;                            // ms, used by thinning
    uint8_t statistics;                              // each queue keeps its four statistics trackers
};

// Returns true when the packet was sent; the owner is the callback's in every case.
typedef bool (*KemRateShaperSendCallback)(void* context, void* owner, uint32_t queue, uint32_t frameStamp);
typedef void (*KemRateShaperDropCallback)(void* context, void* owner);
typedef void (*KemRateShaperThresholdCallback)(void* data, uint32_t type, bool crossed);

struct KemRateShaperPacketBuffer
{
    KemRateShaperPacket* begin; // ring of capacity + 1 records
    KemRateShaperPacket* end;
    KemRateShaperPacket* read;  // head
    KemRateShaperPacket* write; // tail
    KemMutex lock;
    KemAllocator* allocator;
    std::atomic<uint32_t> len; // bytes held (erased records count 0)
    uint32_t capacity;
    bool hasTrackers;
    KemRateTracker pDelayTracker, aDelayTracker, framesTracker, packetsTracker;
    std::atomic<uint32_t> frames;
    uint32_t index;
    std::atomic<uint32_t> maxADelay, maxPDelay, maxPackets; // since the last start
    std::atomic<uint8_t> flushRequested;
    KemRateShaperPacket* head; // null when empty
    KemRateShaperPacket* last; // last pushed record, null when empty
    std::atomic<KemTime> oldestFeedTime; // feed time of the head, 0 when empty
    std::atomic<uint32_t> packets;       // records held, erased ones included
    // Statistics samples not yet in the four trackers, under the queue lock: p-delay, a-delay,
    // packets, frames at statTimes. Whoever reads the trackers adds these first, in order, so
    // every result is the one of adding each sample at once; a feed or a release records its
    // sample with one lock round trip instead of four.
    KemTime statTimes[KEM_RATE_SHAPER_STAT_BATCH];
    uint32_t statValues[4][KEM_RATE_SHAPER_STAT_BATCH];
    uint32_t statCount;
    // The sample of the timer thread's latest release, taken without the lock (as every
    // release's is) and moved into the batch by the next holder of the lock, before anything
    // that holder adds: the next pop usually. Written only while deferred is clear.
    KemTime deferredTime;
    uint32_t deferredValues[4];
    std::atomic<uint8_t> deferred;
};

struct KemRateShaperThreshold
{
    uint32_t type;
    uint32_t value;
    uint8_t crossed;   // state as last evaluated
    uint8_t delivered; // state as last handed to the callback
    uint8_t force;     // the queue emptied: deliver "not crossed" whatever was delivered
    KemRateShaperThresholdCallback callback;
    void* data;
};

struct KemRateShaperCategoryActivity
{
    std::atomic<KemTime> lastFeed;
    std::atomic<uint8_t> active;
};

struct KemRateShaper
{
    KemRateShaperPacketBuffer queues[KEM_RATE_SHAPER_QUEUES]; // LOW, NORM, HIGH
    KemRateShaperSendCallback sendCallback;
    KemRateShaperDropCallback dropCallback;
    void* context;
    KemTimerManager* manager;
    KemTimer timer;
    std::atomic<KemTime> lastArming; // the arming fields are written by feeds and the callback
    KemTime lastSendTime;
    KemMutex flushLock;
    KemMutex runningLock;
    // Set under runningLock; cleared under it (and, when the queues are found empty, under the
    // three queue locks too, so that a push may read it under its queue's lock alone).
    std::atomic<bool> timerRunning;
    std::atomic<uint32_t> availableBandwidth;
    std::atomic<uint32_t> droppedPackets;
    KemRateShaperConfig config;
    std::atomic<uint8_t> stopped;
    std::atomic<KemTime> scheduledTime;
    std::atomic<KemTime> requestedExpiry;
    bool watching;
    KemTime lastStatusLog;
    KemRateTracker txInstRate; // 60 ms
    KemRateTracker txRate;     // 1 s
    KemRateTracker rxRate;     // 2 s
    // Sends not yet in txRate and txInstRate: written by the timer callback alone (entries
    // before sentWrite are complete), taken in order under sentLock by whoever reads those
    // trackers next, or by the callback when the ring is full.
    // Feeds not yet in rxRate, under the NORM queue's lock (a NORM feed adds its own under the
    // lock of its push); whoever reads rxRate takes them first, in order.
    KemTime rxTimes[KEM_RATE_SHAPER_STAT_BATCH];
    uint32_t rxBits[KEM_RATE_SHAPER_STAT_BATCH];
    uint32_t rxCount;
    KemTime sentTimes[KEM_RATE_SHAPER_SENT_BATCH];
    uint32_t sentBits[KEM_RATE_SHAPER_SENT_BATCH];
    std::atomic<uint32_t> sentWrite;
    std::atomic<uint32_t> sentRead;
    KemMutex sentLock;
    uint8_t constructed;
    uint32_t burstMax;
    uint32_t burstBytes;
    // Drop level state: the level's timers under levelLock; the activity of the categories is
    // read and written without a lock.
    KemMutex levelLock;
    std::atomic<int32_t> dropLevel; // 2 to 8
    KemTime loweringStart;          // 0: not running
    KemTime raisingStart;
    KemRateShaperCategoryActivity activity[KEM_RATE_SHAPER_CATEGORIES];
    // Naming and logging.
    uint8_t named;
    char logPrefix[128];
    int32_t mediaType; // 5: none
    char label[16];
    char name[64];
    uint16_t lastFedSeq[KEM_RATE_SHAPER_TRACKED_SOURCES];  // NORM pushes, under the NORM lock
    uint16_t lastSentSeq[KEM_RATE_SHAPER_TRACKED_SOURCES]; // sends, on the timer thread
    // Watched thresholds and their delivery, under notifyLock.
    KemRateShaperThreshold thresholds[3];
    KemSemaphoreMutex notifyLock;
    KemCondition notifyDone; // wakes ResetThreshold when a delivery ends
    std::atomic<bool> watched; // some entry has a callback: pushes and pops evaluate
    bool notifyDelivering;
    bool notifyPending;
    std::thread::id notifyThread;
    std::atomic<std::atomic<bool>*> destructed; // local flag of the running timer callback
    std::atomic<uint32_t> thresholdScale[KEM_RATE_SHAPER_CATEGORIES]; // current thresholds
    uint32_t proportions[KEM_RATE_SHAPER_CATEGORIES];                // of thresholds 2-7, percent
    KemAllocator* allocator;
    std::atomic<uint8_t> congested;
};

// Histograms of delays shared by every shaper: timer lateness ("tmrSkew"), queueing delay of
// sent packets ("txQueue"), duration of the send callback ("sendCb"). Buckets start at 0, 4,
// 8, 16, ... 4096 ms.
struct KemRateShaperDelayHistogram
{
    uint64_t buckets[12];
    uint64_t total;
    uint32_t max; // ms
};

struct KemRateShaperDelayStats
{
    KemRateShaperDelayHistogram timerSkew;
    KemRateShaperDelayHistogram queueDelay;
    KemRateShaperDelayHistogram sendCallback;
};

// Registers the ten categories and clears the histograms (called by KemRateShaperInitialize).
bool KemRateShaperCategoriesInitialize();
// Category indexes: 0 KemRateShaper, 1 Send, 2 Drop, 3 Clean, 4 Feed, 5 Timer, 6 Watch,
// 7 SeqNum, 8 Thresh, 9 DelayStats.
int KemRateShaperGetLogCategory(int which);

// --- life cycle ---

// Builds the shaper (a disabled one when the capacity is 0). The timer runs on a timer thread
// of manager; every time is read from its clock. Null (after undoing and logging
// "%s Rate Shaper construction failed") when memory, a tracker, the timer or a lock cannot be
// had, or when threshold 7 is 0.
KemRateShaper* KemRateShaperConstruct(KemRateShaper* shaper, const KemRateShaperConfig* config,
                                      KemTimerManager* manager, void* context, KemRateShaperSendCallback send,
                                      KemRateShaperDropCallback drop, KemAllocator* allocator);
// Zeroes the shaper: it refuses every packet and every accessor answers 0.
void KemRateShaperConstructDisabled(KemRateShaper* shaper);
// Stops the timer (waiting for a running callback on another thread), hands every queued
// packet to the drop callback and releases everything. Allowed from inside any callback.
void KemRateShaperDestruct(KemRateShaper* shaper);
// Clears the dropped-packet count, the drop level (8), its timers, the category activity and
// the all-time maxima; a stopped shaper takes packets again. Queued packets are kept.
void KemRateShaperStart(KemRateShaper* shaper);
// New packets are refused; the next wake-up hands the queued ones to the drop callback.
void KemRateShaperStop(KemRateShaper* shaper);
// Stops the shaper and its timer (waiting for a running callback on another thread) and
// hands every queued packet to the drop callback now.
void KemRateShaperFlush(KemRateShaper* shaper);
// Label by media type (0 "[Video]", 2 "[Data ]", else "[Unsupported]") and, with a non-empty
// name, "<label> <name> : " as the log prefix; only on a constructed shaper.
void KemRateShaperSetName(KemRateShaper* shaper, const char* name, int32_t mediaType);
const char* KemRateShaperGetLogPrefix(const KemRateShaper* shaper);
bool KemRateShaperIsNamed(const KemRateShaper* shaper);

// --- packets ---

// Queues a packet; true when queued (the shaper then hands it back through a callback),
// false when refused (disabled or stopped shaper, category 8 or more, shed at feed, full
// queue): the caller keeps the packet.
bool KemRateShaperFeedPacket(KemRateShaper* shaper, void* owner, uint32_t nBytes, uint32_t frameStamp, uint16_t seqNum,
                             uint32_t priority, uint32_t dropCategory, uint32_t srcId);
// Erases the queued packets of srcId above dropCategory in one queue (or all for queue 3),
// sparing those of protectedStamp (when non-zero) and those not older than seqLimit; the
// number erased. Erased packets reach the drop callback when they come to the head.
uint32_t KemRateShaperRemoveSource(KemRateShaper* shaper, uint32_t queue, uint32_t srcId, uint32_t protectedStamp,
                                   uint16_t seqLimit, uint32_t dropCategory);
// Erases the queued packets of one queue with this sequence number; the number erased.
uint32_t KemRateShaperRemoveDuplicates(KemRateShaper* shaper, uint32_t queue, uint16_t seqNum);
// The next wake-up hands the queue's packets to the drop callback.
void KemRateShaperRequestQueueFlush(KemRateShaper* shaper, uint32_t queue);

// --- bandwidth and thresholds ---

void KemRateShaperSetAvailableBandwidth(KemRateShaper* shaper, uint32_t bitsPerSecond);
uint32_t KemRateShaperGetAvailableBandwidth(const KemRateShaper* shaper);
// Thresholds 2-7 become value × their configured proportion of threshold 7 / 100.
void KemRateShaperScaleThresholds(KemRateShaper* shaper, uint32_t value);
uint32_t KemRateShaperGetThreshold(const KemRateShaper* shaper, uint32_t category);
// Watches the NORM queue's measure of a type (0 bytes, 1 frames, 2 fill percentage):
// callback (data, type, crossed) when "measure ≥ value" changes, and with crossed false
// when the queue empties.
void KemRateShaperRegisterThreshold(KemRateShaper* shaper, uint32_t type, uint32_t value,
                                    KemRateShaperThresholdCallback callback, void* data);
// Clears one entry (type 3: all); waits for a delivery running on another thread, so the
// callback's data may be released once it returns.
void KemRateShaperResetThreshold(KemRateShaper* shaper, uint32_t type);
bool KemRateShaperIsThresholdReached(KemRateShaper* shaper, uint32_t type, uint32_t value);

// --- statistics ---

uint32_t KemRateShaperGetQueuePacketCount(KemRateShaper* shaper, uint32_t queue);
// Fill percentage; also per mille, packets and bytes. 0 (outputs untouched) when not
// constructed or stopped.
uint32_t KemRateShaperGetQueueFill(KemRateShaper* shaper, uint32_t queue, uint32_t* perMille, uint32_t* packets,
                                   uint32_t* bytes);
// Kind 0 predicted, 1 actual delay (ms); mode 0 current, 1 window average, 2 window maximum,
// 3 all-time maximum (modes 1-3 need statistics).
uint32_t KemRateShaperGetQueueDelay(KemRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t mode, KemTime now);
void KemRateShaperGetQueueStats(KemRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t mode, uint32_t* value,
                                uint32_t* packets, uint32_t* dropped, int32_t* dropLevel);
uint32_t KemRateShaperGetDroppedPackets(const KemRateShaper* shaper);
int32_t KemRateShaperGetDropLevel(const KemRateShaper* shaper);
// Bits per second: 0 sent (1 s), 1 sent (60 ms), 2 fed (2 s), at the manager's present time.
uint32_t KemRateShaperGetRate(KemRateShaper* shaper, uint32_t which);

// --- process-wide diagnostics and settings ---

void KemRateShaperEnableDelayStats(bool on);
void KemRateShaperSetDelayStatsInterval(uint32_t seconds);
void KemRateShaperClearDelayStats();
bool KemRateShaperGetDelayStats(KemRateShaperDelayStats* ds);
uint32_t KemRateShaperGetMaxTimerSkew();
uint32_t KemRateShaperGetMaxQueueDelay();
// Start of the bucket a delay of ms falls into (0, 4, 8, ... 4096).
uint32_t KemRateShaperDelayBucketStart(uint32_t ms);

// Records of a named shaper are written only when the name is empty or "*" or occurs in the
// shaper's name and the media type is 5 or the shaper's; packet and queue records also need
// srcId −1 or equal and queue 3 or equal. statusInterval (ms) changes only when non-zero.
void KemRateShaperSetLogFilter(const char* name, int32_t mediaType, int64_t srcId, uint32_t queue,
                               uint32_t statusInterval);
void KemRateShaperGetLogFilter(char* name, size_t nameSize, int32_t* mediaType, int64_t* srcId, uint32_t* queue,
                               uint32_t* statusInterval);
void KemRateShaperSetMinTimerInterval(uint32_t ms);
// False, changing nothing, when minimum > maximum.
bool KemRateShaperSetTimerJitter(uint32_t minimumMs, uint8_t maximumMs);
void KemRateShaperSetTimerDelayWarning(uint32_t ms);
uint32_t KemRateShaperGetTimerDelayWarning();

// One log record of the shaper: the level and category must be wanted and the filter must
// pass (see KemRateShaperSetLogFilter); the text is prefixed by the caller with the prefix.
void KemRateShaperLog_(const KemRateShaper* shaper, int level, int category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
