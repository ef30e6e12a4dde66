// kem: own-translation-unit (its log category macro is another file's name too)
#include "Ice/KemIceMultimediaSession.h"

#include <atomic>
#include <cstring>
#include <string.h>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Os/KemSemaphore.h"

// Runs the shared part of an ICE session: it keeps the streams, paces their work, holds the
// credentials and STUN server, and answers questions that span streams. Streams do the protocol
// work behind a table of operations, and their gathering and checking marks decide whether the one
// pacing timer runs. Each tick gives one active stream a single step, in round-robin order. The
// blocking calls start all streams, then wait on a tracker that the streams report to. The session
// lock guards the slot list, counts and marks, but is dropped for pacing steps and for stopping
// the timer.
KEM_VECTOR_IMPLEMENT_IN(KemIceStaticMapping, KemIceStaticMapping, "KemIceMultimediaSession");

namespace
{

#define CATEGORY KemIceGetLogCategory()

// Has exactly 64 characters, so a six-bit value from 0 to 63 is a valid index.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Clears the whole capacity, not just the current length, so leftovers of a longer text go too. It
// frees nothing; callers destruct or replace the string afterwards.
void WipeString(KemString* s)
{
    if (s->data && s->capacity)
        explicit_bzero(s->data, s->capacity);
}

// Null means the slot's stream was removed, so callers test for it. The index must be below
// SlotCount, and the lock is needed because adding a stream can move the vector's storage.
KemIceSessionStream* StreamAt(KemIceMultimediaSession* s, uint32_t i)
{
    return static_cast<KemIceSessionStream*>(*KemVector_KemVoidPtrAt(&s->streams, i));
}

// Includes emptied slots, so it can exceed liveStreamCount. Use it for loop bounds, not to count
// streams.
uint32_t SlotCount(KemIceMultimediaSession* s) { return KemVector_KemVoidPtrSize(&s->streams); }

// A stream with both marks is still one active stream and counts once in activeStreamCount.
bool IsActive(const KemIceSessionStream* st) { return st->gatheringActive || st->checkingActive; }

void IceSessionTimerExpiry(KemTimer*, void* data);

// Sets one pacing mark and keeps the timer running exactly while a stream is active.
void ChangeTimerA(KemIceMultimediaSession* s, KemIceSessionStream* stream, bool checking, bool flag)
{
    // The decision to stop is made under the lock but carried out after the block has released it.
    bool stop = false;
    {
        KemMutexGuard lock(&s->lock);
        const bool before = IsActive(stream);
        (checking ? stream->checkingActive : stream->gatheringActive) = flag;
        const bool after = IsActive(stream);
        // Only a change between idle and active touches the count. Gathering on takes it from 0 to
        // 1, checking on and gathering off leave it at 1, and checking off returns it to 0 and
        // stops the timer.
        if (before == after)
            return;
        if (after)
            ++s->activeStreamCount;
        else
            --s->activeStreamCount;
        // A timer that is already pending keeps its due time, so a newly active stream joins the
        // running rhythm.
        if (s->activeStreamCount && !KemTimerPending(&s->pacingTimer))
        {
            if (!KemTimerStart(&s->pacingTimer, s->pacingInterval))
                KEM_LOG_ERROR(CATEGORY, "Error resetting ICE session interval timer");
        }
        stop = s->activeStreamCount == 0;
    }
    if (!stop)
        return;
    // Stopping waits for a running tick, so never under the lock; from inside a tick the
    // stop acts at once.
    if (KemCallbackGuardIsInside(&s->guard))
        KemTimerStop(&s->pacingTimer);
    else
    {
        // While the guard is closed, a tick that has not yet entered turns back at once and cannot
        // rearm the timer behind this stop. It must be opened again or later ticks would do
        // nothing.
        KemCallbackGuardClose(&s->guard);
        KemTimerStop(&s->pacingTimer);
        KemCallbackGuardOpen(&s->guard);
    }
    // A stream may have become active while the lock was free: it needs the timer.
    KemMutexGuard lock(&s->lock);
    if (s->activeStreamCount && !KemTimerPending(&s->pacingTimer) &&
        !KemTimerStart(&s->pacingTimer, s->pacingInterval))
        KEM_LOG_ERROR(CATEGORY, "Error resetting ICE session interval timer");
}

// Chooses a stream under the lock, runs its step without the lock, then rearms the timer. The
// interval is thus shared: with two streams active throughout, each gets a step on every second
// tick.
void IceSessionTimerExpiry(KemTimer*, void* data)
{
    auto* s = static_cast<KemIceMultimediaSession*>(data);
    // A refused tick returns without rearming and without Leave; past this point Leave must be
    // reached.
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    KemIceSessionStream* found = nullptr;
    bool gathering = false;
    KemMutexLock(&s->lock);
    if (s->activeStreamCount)
    {
        const uint32_t n = SlotCount(s);
        for (uint32_t i = 0; i < n; ++i)
        {
            // Starts at the remembered slot and wraps round. With n = 3 and roundRobinIndex = 2
            // the order is 2, 0, 1; if slot 0 is the first active one, it is served and the next
            // tick starts at slot 1.
            const uint32_t slot = (s->roundRobinIndex + i) % n;
            KemIceSessionStream* st = StreamAt(s, slot);
            if (st && IsActive(st))
            {
                found = st;
                // Copied while the lock is held, since the marks may change once it is released.
                gathering = st->gatheringActive;
                s->roundRobinIndex = (slot + 1) % n;
                break;
            }
        }
    }
    // The step may change this stream's marks and so stop the timer, which must not happen under
    // the lock.
    KemMutexUnlock(&s->lock);
    if (found)
    {
        // A stream that gathers and checks gets gathering steps until gathering ends.
        if (gathering)
            found->ops->gatheringStep(found);
        else
            found->ops->checkingStep(found);
    }
    KemMutexLock(&s->lock);
    // The count is read again after the step: if the step ended the last active stream, the timer
    // stays off.
    if (s->activeStreamCount && !KemTimerStart(&s->pacingTimer, s->pacingInterval))
        KEM_LOG_ERROR(CATEGORY, "Error resetting ICE session interval timer");
    KemMutexUnlock(&s->lock);
    KemCallbackGuardLeave(&s->guard);
}

// New fragment, password and tie-breaker, all or nothing.
bool DrawCredentials(KemAllocator* allocator, KemString* fragment, KemString* password, uint64_t* tieBreaker)
{
    // Both strings must be valid before drawing, because KemIceGenerateCredential destructs the
    // old content of its target.
    KemStringConstructDefault(fragment, allocator);
    KemStringConstructDefault(password, allocator);
    uint8_t bytes[8];
    // 24 bits give a fragment of 4 characters and 128 bits a password of 22. On success the caller
    // owns both strings.
    if (KemIceGenerateCredential(24, fragment, allocator) && KemIceGenerateCredential(128, password, allocator) &&
        KemRandomGetBytes(bytes, sizeof bytes))
    {
        // The first byte ends up most significant: bytes 01 02 03 04 05 06 07 08 give
        // 0x0102030405060708.
        uint64_t t = 0;
        for (uint8_t b : bytes)
            t = t << 8 | b;
        *tieBreaker = t;
        return true;
    }
    // Both strings are valid even if only the first draw succeeded, so one path cleans up every
    // failure. The tie-breaker is left unwritten.
    WipeString(password);
    KemStringDestruct(password);
    KemStringDestruct(fragment);
    return false;
}

// ---- Blocking operations ----

struct Tracker
{
    // Guards the counts and flags below, as streams may report from different threads.
    KemSemaphoreMutex lock;
    KemSemaphore done;
    // Number of live streams at the start, each of which owes one report.
    uint32_t expected;
    uint32_t reported;
    bool result;
    // Set with the one post to the semaphore, so a surplus report cannot post again.
    bool released;
    KemIceMultimediaSession* session;
    bool checking;
};

// Counts one stream's outcome and wakes the waiter with the last one. A failure does not end the
// wait early: with three streams, the waiter wakes at the third report even if the first was
// false.
void TrackerReport(KemIceSessionStream*, bool result, void* data)
{
    auto* t = static_cast<Tracker*>(data);
    KemSemaphoreMutexLock(&t->lock);
    if (!result)
        t->result = false;
    ++t->reported;
    const bool release = !t->released && t->reported >= t->expected;
    if (release)
        t->released = true;
    // Post while the lock is held: the waiter destroys the tracker once it has both.
    if (release)
        KemSemaphorePost(&t->done);
    KemSemaphoreMutexUnlock(&t->lock);
}

// Does not wake the waiter itself. It asks each stream to finish now, and the reports that follow
// release the semaphore.
void TrackerTimeout(KemTimer*, void* data)
{
    auto* t = static_cast<Tracker*>(data);
    KemIceMultimediaSession* s = t->session;
    KemMutexLock(&s->lock);
    // The count stays valid after unlocking because removal empties a slot and never shortens the
    // list. Streams added later are not visited.
    const uint32_t n = SlotCount(s);
    KemMutexUnlock(&s->lock);
    for (uint32_t i = 0; i < n; ++i)
    {
        // The lock covers only the slot lookup; the stream's operation runs without it.
        KemMutexLock(&s->lock);
        KemIceSessionStream* st = StreamAt(s, i);
        KemMutexUnlock(&s->lock);
        if (!st)
            continue;
        if (t->checking)
            st->ops->nominateNow(st);
        else
            st->ops->endGathering(st);
    }
}

// Starts gathering or checking on every stream and blocks until all have reported. Returns true
// only if every start and every report succeeded. The tracker lives on this stack frame, so the
// timer and the reporters must be done with it before return.
bool DoBlocking(KemIceMultimediaSession* s, KemTime timeout, bool checking)
{
    Tracker t;
    if (!KemSemaphoreMutexConstruct(&t.lock))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct tracker");
        return false;
    }
    if (!KemSemaphoreConstruct(&t.done, 0))
    {
        KemSemaphoreMutexDestruct(&t.lock);
        KEM_LOG_ERROR(CATEGORY, "Could not construct tracker");
        return false;
    }
    // The tracker is complete before any stream starts, since a report may arrive while later
    // streams are still being started.
    t.reported = 0;
    t.result = true;
    t.released = false;
    t.session = s;
    t.checking = checking;
    KemTimer* timer = nullptr;
    // The timer is created before any stream starts, so a failure here has nothing to stop.
    // Without a time-out no timer exists and only the reports end the wait.
    if (timeout != KEM_ICE_NO_TIMEOUT)
    {
        timer = KemTimerCreate(&TrackerTimeout, &t, s->timerService, s->allocator);
        if (!timer)
        {
            KEM_LOG_ERROR(CATEGORY, "Could not construct timer");
            KemSemaphoreDestruct(&t.done);
            KemSemaphoreMutexDestruct(&t.lock);
            return false;
        }
    }
    bool started = true;
    KemMutexLock(&s->lock);
    // Set before the first start; otherwise an early report would be compared with an undefined
    // count. The lock keeps it in step with the slots walked below.
    t.expected = s->liveStreamCount;
    uint32_t n = SlotCount(s);
    uint32_t i = 0;
    for (; i < n; ++i)
    {
        KemIceSessionStream* st = StreamAt(s, i);
        if (st && !(checking ? st->ops->startChecking(st, &TrackerReport, &t)
                             : st->ops->startGathering(st, &TrackerReport, &t)))
        {
            started = false;
            break;
        }
    }
    if (!started)
    {
        // Stops just the streams before index i; the one at i refused to start and the later ones
        // were never asked.
        for (uint32_t j = 0; j < i; ++j)
            if (KemIceSessionStream* st = StreamAt(s, j))
            {
                if (checking)
                    st->ops->stopChecking(st);
                else
                    st->ops->stopGathering(st);
            }
    }
    KemMutexUnlock(&s->lock);
    // With no live streams nobody would ever post, so the wait is skipped and the call returns
    // true.
    if (started && t.expected > 0)
    {
        // If the timer cannot start, the time-out action runs at once, so the caller's limit does
        // not turn into an unlimited wait.
        if (timer && !KemTimerStart(timer, timeout))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not start timer");
            TrackerTimeout(timer, &t);
        }
        KemSemaphoreWait(&t.done);
        // Every stream reported; any later report would find the tracker gone, so the
        // streams' callbacks end here.
    }
    if (timer)
        KemTimerDestroy(timer); // waits for a running time-out action
    // Take and drop the lock so that a reporter that posted has left it.
    KemSemaphoreMutexLock(&t.lock);
    KemSemaphoreMutexUnlock(&t.lock);
    KemSemaphoreDestruct(&t.done);
    KemSemaphoreMutexDestruct(&t.lock);
    return started && t.result;
}

struct AddressIndexSearch
{
    const KemTransportAddress* local;
    bool found;
    uint32_t index;
    // Signed and wider than the index so that -1 can stand for "no candidate seen".
    int64_t largest;
};

// Compares transport name, family and IP bytes but not the port. If either side lacks a socket
// address the answer is false.
bool SameTransportAndIp(const KemTransportAddress* a, const KemTransportAddress* b)
{
    if (strcmp(KemTransportAddressGetTransportName(a), KemTransportAddressGetTransportName(b)) != 0)
        return false;
    const KemSocketAddress* x = &a->socketAddress;
    const KemSocketAddress* y = &b->socketAddress;
    if (!(a->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) || !(b->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return false;
    // Only the bytes the family uses are compared: 4 for IPv4, 16 otherwise.
    return x->family == y->family && memcmp(x->address, y->address, x->family == KEM_AF_INET ? 4 : 16) == 0;
}

// Records the highest index seen until a match. Returning false ends the visit, and the found flag
// also ends the caller's loop over streams.
bool VisitForIndex(void* context, const KemTransportAddress* address, uint32_t index)
{
    auto* search = static_cast<AddressIndexSearch*>(context);
    if ((int64_t)index > search->largest)
        search->largest = index;
    if (SameTransportAndIp(address, search->local))
    {
        search->found = true;
        search->index = index;
        return false;
    }
    return true;
}

} // namespace

KEM_LOG_CATEGORY(KemIceGetLogCategory, "KemIce", "Interactive Connectivity Establishment (ICE)")

KemIceStaticMapping* KemIceStaticMappingConstructCopy(KemIceStaticMapping* mapping, const KemIceStaticMapping* source)
{
    if (!KemTransportAddressConstructCopy(&mapping->local, &source->local))
        return nullptr;
    // All or nothing: if the second copy fails the first is undone, so the caller must not
    // destruct a mapping after null.
    if (!KemTransportAddressConstructCopy(&mapping->mapped, &source->mapped))
    {
        KemTransportAddressDestruct(&mapping->local);
        return nullptr;
    }
    return mapping;
}

void KemIceStaticMappingDestruct(KemIceStaticMapping* mapping)
{
    KemTransportAddressDestruct(&mapping->mapped);
    KemTransportAddressDestruct(&mapping->local);
}

// Draws random characters carrying at least the given number of bits. The target must already be a
// constructed string; it is replaced only on success and left untouched on failure. Zero bits, or
// more than 510, are refused.
bool KemIceGenerateCredential(uint32_t bits, KemString* text, KemAllocator* allocator)
{
    if (bits == 0)
        return false;
    // Rounds up to whole characters, then to the bytes that hold them. For 128 bits, k = 127 / 6 +
    // 1 = 22 characters, which need (21 * 6 + 5) / 8 + 1 = 17 bytes.
    const uint32_t k = (bits - 1) / 6 + 1;
    const uint32_t byteCount = ((k - 1) * 6 + 5) / 8 + 1;
    uint8_t stackBytes[64];
    if (byteCount > sizeof stackBytes)
        return false;
    if (!KemRandomGetBytes(stackBytes, byteCount))
        return false;
    KemString fresh;
    KemStringConstructDefault(&fresh, allocator);
    // Reserved in one go so that appending need not grow the buffer, which could leave characters
    // in old memory that WipeString cannot reach.
    bool ok = KemStringReserve(&fresh, k);
    // Six bits at a time from the most significant bit of the first byte on.
    for (uint32_t c = 0; ok && c < k; ++c)
    {
        // A character may straddle two bytes: for c = 1 the bits 6 to 11 are the low two of byte 0
        // and the high four of byte 1.
        uint32_t bit = c * 6, value = 0;
        for (uint32_t j = 0; j < 6; ++j, ++bit)
            value = value << 1 | ((stackBytes[bit / 8] >> (7 - bit % 8)) & 1u);
        ok = KemStringAppendChar(&fresh, kAlphabet[value]) != nullptr;
    }
    explicit_bzero(stackBytes, sizeof stackBytes);
    if (!ok)
    {
        WipeString(&fresh);
        KemStringDestruct(&fresh);
        return false;
    }
    WipeString(text);
    KemStringDestruct(text);
    // Moves the string by copying its structure. The buffer now belongs to text, so fresh must not
    // be destructed.
    memcpy(text, &fresh, sizeof fresh);
    return true;
}

// The steps checked for failure come first, each undoing the earlier ones, so null means nothing
// is left to destruct. The timer is only prepared here; it starts with the first active stream.
// The timer service and allocator are kept as pointers and must outlive the session.
KemIceMultimediaSession* KemIceMultimediaSessionConstruct(KemIceMultimediaSession* session,
                                                          KemTimerManager* timerService, KemAllocator* allocator)
{
    KemIceMultimediaSession* s = session;
    if (!KemMutexConstruct(&s->lock))
        return nullptr;
    if (!KemCallbackGuardConstruct(&s->guard, allocator))
    {
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    if (!DrawCredentials(allocator, &s->localUserFragment, &s->localPassword, &s->tieBreaker))
    {
        KemCallbackGuardDestruct(&s->guard);
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    KemTimerConstruct(&s->pacingTimer, &IceSessionTimerExpiry, s, timerService);
    s->pacingInterval = KEM_ICE_PACING_INTERVAL_NS;
    s->keepAliveInterval = KEM_ICE_KEEPALIVE_INTERVAL_NS;
    s->releaseDelay = KEM_ICE_RELEASE_DELAY_NS;
    KemVector_KemVoidPtrConstructDefault(&s->streams, allocator);
    KemVector_KemIceStaticMappingConstructDefault(&s->staticMappings, allocator);
    s->liveStreamCount = s->activeStreamCount = s->roundRobinIndex = s->peerReflexiveCounter = 0;
    s->staticMappingCallback = nullptr;
    s->staticMappingUserData = nullptr;
    s->interfaceFirstPriority = false;
    s->nat64Discovery = true;
    KemVector_KemSocketAddressConstructDefault(&s->stunServerHost, allocator);
    s->stunServerSet = false;
    s->stunServerIpv4 = s->stunServerIpv6 = nullptr;
    s->localOfferer = s->offerAnswerKnown = false;
    s->timerService = timerService;
    s->allocator = allocator;
    return s;
}

// Closes the guard and ends the timer first, because a tick uses the streams and the lock released
// further down. The streams themselves are not destructed; the list holds only pointers.
void KemIceMultimediaSessionDestruct(KemIceMultimediaSession* session)
{
    KemIceMultimediaSession* s = session;
    KemCallbackGuardClose(&s->guard);
    KemTimerDestruct(&s->pacingTimer);
    KemVector_KemSocketAddressDestruct(&s->stunServerHost);
    WipeString(&s->localPassword);
    KemStringDestruct(&s->localPassword);
    KemStringDestruct(&s->localUserFragment);
    KemVector_KemIceStaticMappingDestruct(&s->staticMappings);
    KemVector_KemVoidPtrDestruct(&s->streams);
    KemCallbackGuardDestruct(&s->guard);
    KemMutexDestruct(&s->lock);
}

bool KemIceMultimediaSessionRegenerateCredentials(KemIceMultimediaSession* session)
{
    KemIceMultimediaSession* s = session;
    KemString fragment, password;
    uint64_t tieBreaker;
    // Drawn before taking the lock and before touching the old values, so a failure leaves the
    // current credentials in force.
    if (!DrawCredentials(s->allocator, &fragment, &password, &tieBreaker))
        return false;
    KemMutexGuard lock(&s->lock);
    WipeString(&s->localPassword);
    KemStringDestruct(&s->localPassword);
    KemStringDestruct(&s->localUserFragment);
    // Ownership of both buffers passes to the session, so the local strings are not destructed.
    memcpy(&s->localUserFragment, &fragment, sizeof fragment);
    memcpy(&s->localPassword, &password, sizeof password);
    s->tieBreaker = tieBreaker;
    s->offerAnswerKnown = false;
    return true;
}

bool KemIceMultimediaSessionSetStunServer(KemIceMultimediaSession* session, const char* hostName, uint16_t port)
{
    KemIceMultimediaSession* s = session;
    KemMutexGuard lock(&s->lock);
    // The previous server is dropped before the new name is resolved, so a failed call leaves the
    // session with no STUN server.
    if (s->stunServerSet)
    {
        KemVector_KemSocketAddressClear(&s->stunServerHost);
        s->stunServerSet = false;
        s->stunServerIpv4 = s->stunServerIpv6 = nullptr;
    }
    const uint16_t p = port ? port : KEM_ICE_DEFAULT_STUN_PORT;
    KemHost host;
    KemHostResult result = KemHostResultOtherFailure;
    if (!KemHostConstruct(&host, hostName, p, 0, s->allocator, &result))
    {
        KEM_LOG_DEBUG(CATEGORY, "Name resolution of STUN server %s:%d failed: %s", hostName, (int)p,
                      KemHostResultGetName(result));
        return false;
    }
    // Swapped in before the search below, because the two family pointers refer to elements of the
    // session's own vector. Any change to that vector must reset them.
    KemVector_KemSocketAddressSwap(&s->stunServerHost, &host);
    KemHostDestruct(&host);
    for (uint32_t i = 0; i < KemVector_KemSocketAddressSize(&s->stunServerHost); ++i)
    {
        const KemSocketAddress* a = KemVector_KemSocketAddressAt(&s->stunServerHost, i);
        // The first address of each family wins; later ones stay in the list without being pointed
        // to.
        if (a->family == KEM_AF_INET && !s->stunServerIpv4)
            s->stunServerIpv4 = a;
        else if (a->family == KEM_AF_INET6 && !s->stunServerIpv6)
            s->stunServerIpv6 = a;
        if (s->stunServerIpv4 && s->stunServerIpv6)
            break;
    }
    if (!s->stunServerIpv4 && !s->stunServerIpv6)
    {
        KEM_LOG_DEBUG(CATEGORY, "Name resolution of STUN server %s:%d returned no addresses.", hostName, (int)p);
        KemVector_KemSocketAddressClear(&s->stunServerHost);
        return false;
    }
    s->stunServerSet = true;
    return true;
}

bool KemIceMultimediaSessionSetOptions(KemIceMultimediaSession* session, const KemIceSessionOptions* options)
{
    KemIceMultimediaSession* s = session;
    KemMutexGuard lock(&s->lock);
    // The only step that can fail comes first, so on failure the other options keep their old
    // values.
    if (!KemVector_KemIceStaticMappingAssign(&s->staticMappings, &options->staticMappings))
        return false;
    s->staticMappingCallback = options->staticMappingCallback;
    s->staticMappingUserData = options->staticMappingUserData;
    s->interfaceFirstPriority = options->interfaceFirstPriority;
    s->nat64Discovery = options->nat64Discovery;
    return true;
}

// Appends the stream in a new slot and leaves its fields alone if that fails. Emptied slots are
// not reused: after adding A and B, removing A and adding C, C gets slot 2. The session stores
// just the pointer, so the stream must stay alive until removed.
bool KemIceMultimediaSessionAddStream(KemIceMultimediaSession* session, KemIceSessionStream* stream)
{
    KemIceMultimediaSession* s = session;
    KemMutexGuard lock(&s->lock);
    const uint32_t n = SlotCount(s);
    // Capacity grows 2, 4, 8 and so on.
    if (n == KemVector_KemVoidPtrCapacity(&s->streams) && !KemVector_KemVoidPtrReserve(&s->streams, n ? 2 * n : 2))
        return false;
    void* p = stream;
    if (!KemVector_KemVoidPtrPushBack(&s->streams, &p))
        return false;
    stream->session = s;
    stream->slotNumber = n;
    stream->gatheringActive = stream->checkingActive = stream->inFoundationSet = false;
    ++s->liveStreamCount;
    return true;
}

bool KemIceMultimediaSessionRemoveStream(KemIceMultimediaSession* session, KemIceSessionStream* stream)
{
    KemIceMultimediaSession* s = session;
    {
        KemMutexGuard lock(&s->lock);
        // Refuses a stream of another session or one already removed, whose slot is null. The
        // range test must come before the slot is read.
        if (stream->session != s || stream->slotNumber >= SlotCount(s) || StreamAt(s, stream->slotNumber) != stream)
            return false;
    }
    // An active stream first gives up its pacing marks, so the timer stops with the last one.
    KemIceMultimediaSessionSetStreamGathering(s, stream, false);
    // Clearing the second mark is what makes the stream idle, so activeStreamCount drops before
    // the slot is emptied.
    KemIceMultimediaSessionSetStreamChecking(s, stream, false);
    KemMutexGuard lock(&s->lock);
    // Checked again because the lock was free in between. If another thread removed the stream
    // meanwhile, liveStreamCount would otherwise drop twice.
    if (stream->slotNumber >= SlotCount(s) || StreamAt(s, stream->slotNumber) != stream)
        return false;
    *KemVector_KemVoidPtrAt(&s->streams, stream->slotNumber) = nullptr;
    --s->liveStreamCount;
    return true;
}

bool KemIceMultimediaSessionSetStreamGathering(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                               bool flag)
{
    ChangeTimerA(session, stream, false, flag);
    return true;
}

bool KemIceMultimediaSessionSetStreamChecking(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                              bool flag)
{
    ChangeTimerA(session, stream, true, flag);
    return true;
}

bool KemIceMultimediaSessionSetStreamInFoundationSet(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                     bool flag)
{
    KemMutexGuard lock(&session->lock);
    stream->inFoundationSet = flag;
    return true;
}

// Looks only at streams in lower slots that are in the foundation set. If streams 0 and 1 are both
// in the set and both have the pair, stream 0 gets true and stream 1 gets false, so the pair is
// new in just one of them.
bool KemIceMultimediaSessionIsFoundationPairNew(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                const char* localFoundation, const char* remoteFoundation)
{
    KemIceMultimediaSession* s = session;
    // Such a remote foundation counts as new without comparing it to other streams.
    if (remoteFoundation[0] == '!')
        return true;
    KemMutexGuard lock(&s->lock);
    for (uint32_t i = 0; i < SlotCount(s); ++i)
    {
        KemIceSessionStream* st = StreamAt(s, i);
        if (st == stream)
            break;
        if (st && st->inFoundationSet && st->ops->hasCheckWithFoundations(st, localFoundation, remoteFoundation))
            return false;
    }
    return true;
}

// Unlike the search above, this reaches streams in higher and lower slots alike, leaving out the
// caller's own stream.
bool KemIceMultimediaSessionUnfreezeFoundationPair(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                   const char* localFoundation, const char* remoteFoundation)
{
    KemIceMultimediaSession* s = session;
    KemMutexGuard lock(&s->lock);
    for (uint32_t i = 0; i < SlotCount(s); ++i)
    {
        KemIceSessionStream* st = StreamAt(s, i);
        if (st && st != stream && st->inFoundationSet)
            st->ops->unfreezeFoundationPair(st, localFoundation, remoteFoundation);
    }
    return true;
}

// Gives one index to host candidates that share transport and IP. If indexes 0 and 1 are in use, a
// match on the second returns 1, a new address gets 2, and with no candidates the result is 0. The
// index is not reserved: until a candidate carries it, another new address gets the same number.
bool KemIceMultimediaSessionGetAddressIndex(KemIceMultimediaSession* session, const KemTransportAddress* local,
                                            uint32_t* index)
{
    KemIceMultimediaSession* s = session;
    AddressIndexSearch search{local, false, 0, -1};
    KemMutexGuard lock(&s->lock);
    for (uint32_t i = 0; i < SlotCount(s) && !search.found; ++i)
        if (KemIceSessionStream* st = StreamAt(s, i))
            st->ops->forEachHostCandidate(st, &VisitForIndex, &search);
    // The largest index must be seen in full when nothing matched.
    *index = search.found ? search.index : (uint32_t)(search.largest + 1);
    return true;
}

// Only logs; it changes nothing and has no result. It compares each selected pair of this stream
// with those of all components in the session, so two differing components of this stream are
// reported once from each side.
void KemIceMultimediaSessionCompareSelectedFoundations(KemIceMultimediaSession* session, KemIceSessionStream* stream)
{
    KemIceMultimediaSession* s = session;
    if (!KemLogMayWant(KemLogLevelWarning, CATEGORY))
        return;
    KemMutexGuard lock(&s->lock);
    const uint32_t mine = stream->ops->componentCount(stream);
    // Component numbers start at 1, not 0.
    for (uint32_t i = 1; i <= mine; ++i)
    {
        KemIceSelectedPairInfo a;
        // A component without a selected pair has nothing to compare and is skipped.
        if (!stream->ops->getSelectedPair(stream, i, &a))
            continue;
        for (uint32_t slot = 0; slot < SlotCount(s); ++slot)
        {
            KemIceSessionStream* other = StreamAt(s, slot);
            if (!other)
                continue;
            const uint32_t count = other->ops->componentCount(other);
            for (uint32_t j = 1; j <= count; ++j)
            {
                if (other == stream && j == i)
                    continue;
                KemIceSelectedPairInfo b;
                if (!other->ops->getSelectedPair(other, j, &b))
                    continue;
                // Both foundations must match. Pairs 1/2 and 1/3 share the local one but still go
                // on to the exceptions below and may be logged.
                if (strcmp(a.localFoundation, b.localFoundation) == 0 &&
                    strcmp(a.remoteFoundation, b.remoteFoundation) == 0)
                    continue;
                // Two exceptions count as agreement despite different text: both remote
                // foundations start with '*', or both local ones start with 'P' and contain '*'.
                if (a.remoteFoundation[0] == '*' && b.remoteFoundation[0] == '*')
                    continue;
                if (a.localFoundation[0] == 'P' && b.localFoundation[0] == 'P' && strchr(a.localFoundation, '*') &&
                    strchr(b.localFoundation, '*'))
                    continue;
                // Four separate buffers, because all four addresses appear in the same log call.
                char al[KEM_SOCKET_ADDRESS_STRING_MAX + 1], ar[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
                char bl[KEM_SOCKET_ADDRESS_STRING_MAX + 1], br[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
                KemSocketAddressToStringWithPort(&a.localAddress, al, sizeof al);
                KemSocketAddressToStringWithPort(&a.remoteAddress, ar, sizeof ar);
                KemSocketAddressToStringWithPort(&b.localAddress, bl, sizeof bl);
                KemSocketAddressToStringWithPort(&b.remoteAddress, br, sizeof br);
                KEM_LOG_WARNING(CATEGORY,
                                "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair "
                                "%s/%s (%s %s -> %s) does not match stream %lu (%p) component %lu selected "
                                "candidate pair %s/%s (%s %s -> %s).",
                                (void*)s, (unsigned long)stream->slotNumber, (void*)stream, (unsigned long)i,
                                a.localFoundation, a.remoteFoundation, a.transportName, al, ar,
                                (unsigned long)other->slotNumber, (void*)other, (unsigned long)j, b.localFoundation,
                                b.remoteFoundation, b.transportName, bl, br);
            }
        }
    }
}

// Reaching the time-out does not by itself mean failure: the streams are told to end gathering,
// and the result is still true if all of them report success.
bool KemIceMultimediaSessionDoAddressGathering(KemIceMultimediaSession* session, KemTime timeout)
{
    return DoBlocking(session, timeout, false);
}

// On time-out the streams are asked to nominate at once instead of being stopped, so this too can
// return true after the limit.
bool KemIceMultimediaSessionDoConnectivityChecking(KemIceMultimediaSession* session, KemTime timeout)
{
    return DoBlocking(session, timeout, true);
}

// Hands out 0, 1, 2 and so on across all streams of the session; new credentials do not restart
// the count.
uint32_t KemIceMultimediaSessionNextPeerReflexiveNumber(KemIceMultimediaSession* session)
{
    KemMutexGuard lock(&session->lock);
    return session->peerReflexiveCounter++;
}
