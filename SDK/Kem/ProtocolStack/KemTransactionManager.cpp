/*
 * Keeps two hash maps of transactions keyed by number, one per direction, each with its own lock,
 * entry count and idle semaphore. A creating lookup puts a transaction in its map and removal
 * takes it out; an acknowledged response instead leaves a null entry behind, which an expiry heap
 * and the purge timer erase later. A half going from empty to non-empty takes its semaphore and a
 * reference on the entity, and going back to empty returns both. Shutdown relies on this: it stops
 * lookups, ends what is left and then waits on both semaphores.
 */
#include "ProtocolStack/KemTransactionManager.h"

#include <algorithm>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemTimer.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "ProtocolStack/KemTransaction.h"

KEM_VECTOR_IMPLEMENT_IN(KemAckedResponse, KemAckedResponse, "KemTransactionManager");

namespace
{
typedef KemUnorderedNode_KemTransactionId__KemTransactionPtr Node;

uint32_t IdentityHash(const KemTransactionId* id)
{
    return *id;
}

// Min-heap order on the expiry.
bool LaterExpiry(const KemAckedResponse& a, const KemAckedResponse& b)
{
    // The std heap functions put the greatest element first, so comparing with > puts the smallest
    // there: of the expiries 30, 10 and 20, the entry with 10 ends up at begin[0].
    return a.expiry > b.expiry;
}

KemTransactionManagerHalf* HalfOf(KemTransactionManager* m, bool isClient)
{
    return isClient ? &m->clientHalf : &m->serverHalf;
}

const char* SideName(bool isClient)
{
    return isClient ? "request" : "response";
}

// Each failure undoes the steps before it in reverse order, so after false there is nothing for
// HalfDestruct to release.
bool HalfConstruct(KemTransactionManagerHalf* h, KemAllocator* allocator, KemAllocator* nodeAllocator)
{
    if (!KemMutexConstruct(&h->lock))
        return false;
    // Starts at 1 because a new half is empty; a shutdown of a manager that was never used
    // therefore does not block.
    if (!KemSemaphoreConstruct(&h->idle, 1))
    {
        KemMutexDestruct(&h->lock);
        return false;
    }
    if (!KemUnordered_KemTransactionId__KemTransactionPtrConstruct(&h->map, &IdentityHash, 50, nodeAllocator,
                                                                    allocator))
    {
        KemSemaphoreDestruct(&h->idle);
        KemMutexDestruct(&h->lock);
        return false;
    }
    h->count = 0;
    h->shuttingDown = false;
    return true;
}

void HalfDestruct(KemTransactionManagerHalf* h)
{
    KemUnordered_KemTransactionId__KemTransactionPtrDestruct(&h->map);
    KemSemaphoreDestruct(&h->idle);
    KemMutexDestruct(&h->lock);
}

// The half became empty: it no longer keeps the entity alive.
void HalfIdle(KemTransactionManager* m, KemTransactionManagerHalf* h)
{
    // Callers have released the half's lock by now. A lookup adding a first entry at the same
    // moment may be waiting for this post with that lock held, so the post must not need it. The
    // entity's reference goes last, since giving it back may start the entity's destruction.
    KemSemaphorePost(&h->idle);
    if (m->entity)
        KemRemoteEntityRemoveReference(m->entity);
}

// Detaches the timer under the lock but destructs it after unlocking: a running purge takes the
// same lock, so waiting for it with the lock held would deadlock. A second call finds null and
// does nothing, which lets both shutdown and destruct call this.
void DestroyPurgeTimer(KemTransactionManager* m)
{
    KemTimer* timer;
    {
        KemMutexGuard g(&m->serverHalf.lock);
        timer = m->purgeTimer;
        m->purgeTimer = nullptr;
        m->purgeAt = 0;
    }
    if (timer)
    {
        KemTimerDestruct(timer); // waits for a purge that is running
        KemAllocatorDeallocate(m->timerAllocator, timer, (uint32_t)sizeof(KemTimer));
    }
}

void PurgeTimerFired(KemTimer* timer, void* data);

// Under the server half's lock: has the purge timer fire at the earliest remembered expiry.
void SchedulePurge(KemTransactionManager* m)
{
    // A timer that is already set is not stopped here; if it fires with an empty heap, it finds
    // nothing to forget.
    if (KemVector_KemAckedResponseEmpty(&m->ackedResponses) || m->serverHalf.shuttingDown)
    {
        m->purgeAt = 0;
        return;
    }
    KemTime at = m->ackedResponses.begin[0].expiry;
    // A pending firing at or before the earliest expiry is enough, because the callback schedules
    // again. With purgeAt 100, an earliest expiry of 150 changes nothing, while one of 80 restarts
    // the timer for 80.
    if (m->purgeAt != 0 && m->purgeAt <= at)
        return;
    // The timer is made when the first acknowledged number needs it and is then reused until
    // DestroyPurgeTimer.
    if (!m->purgeTimer)
    {
        void* block = KemAllocatorAllocate(m->timerAllocator, (uint32_t)sizeof(KemTimer));
        if (!block)
        {
            KEM_LOG_ERROR(KemProtocolStackGetLogCategory(), "Could not start the purge timer of acked responses");
            return; // the numbers are still forgotten at the next server-side lookup
        }
        m->purgeTimer = new (block) KemTimer();
        if (!KemTimerConstruct(m->purgeTimer, &PurgeTimerFired, m, m->timerManager))
        {
            KemAllocatorDeallocate(m->timerAllocator, block, (uint32_t)sizeof(KemTimer));
            m->purgeTimer = nullptr;
            return;
        }
    }
    // An expiry already past is due at once; 0 is no valid time for the timers.
    if (KemTimerStartAbsolute(m->purgeTimer, at > 0 ? at : 1))
        m->purgeAt = at;
    else
        KEM_LOG_ERROR(KemProtocolStackGetLogCategory(), "Could not start the purge timer of acked responses");
}

void PurgeTimerFired(KemTimer* timer, void* data)
{
    KemTransactionManager* m = static_cast<KemTransactionManager*>(data);
    // The manager's destruct waits for this callback, but forgetting the last numbers may
    // release the entity's last reference, and its destruction may then run here: the
    // entity is held until the callback is done with the manager.
    KemRemoteEntity* entity = m->entity;
    if (entity && !KemRemoteEntityHoldForTimer(entity))
        return; // being destroyed
    bool mine;
    {
        KemMutexGuard g(&m->serverHalf.lock);
        // Once DestroyPurgeTimer has detached the timer, this no longer matches and the callback
        // leaves the numbers alone. If it matches, purgeAt goes back to 0 because this firing is
        // used up; otherwise SchedulePurge could take it for one still pending and not start the
        // timer again.
        mine = timer == m->purgeTimer;
        if (mine)
            m->purgeAt = 0;
    }
    if (mine)
    {
        // Takes the server half's lock itself, once per number, so it has to run between the two
        // guarded sections and not inside one.
        KemTransactionManagerRemoveExpiredResponses(m);
        KemMutexGuard g(&m->serverHalf.lock);
        // Sets the timer for the next number still remembered. If shutdown has begun meanwhile,
        // the flag keeps this from making a new timer.
        SchedulePurge(m);
    }
    if (entity)
        KemRemoteEntityReleaseFromTimer(entity);
}

// The member pointer selects the counter, so the simple event functions below share this one
// locked increment.
void CountStatistic(KemTransactionManager* m, uint32_t KemTransactionStatistics::*field)
{
    KemMutexGuard g(&m->statisticsLock);
    ++(m->statistics.*field);
}
} // namespace

KemTransactionManager* KemTransactionManagerConstruct(KemTransactionManager* m, const KemProtocolStackParams* params,
                                                      KemTimerManager* timerManager, KemAllocator* allocator,
                                                      KemAllocator* transactionAllocator,
                                                      KemAllocator* nodeAllocator, KemAllocator* timerAllocator,
                                                      KemTransactionManagerResendFunc resend, KemRemoteEntity* entity)
{
    // Whatever was built before a failing step is destructed again before null is returned, so the
    // caller must not call destruct after null.
    if (!HalfConstruct(&m->clientHalf, allocator, nodeAllocator))
        return nullptr;
    if (!HalfConstruct(&m->serverHalf, allocator, nodeAllocator))
    {
        HalfDestruct(&m->clientHalf);
        return nullptr;
    }
    if (!KemMutexConstruct(&m->statisticsLock))
    {
        HalfDestruct(&m->serverHalf);
        HalfDestruct(&m->clientHalf);
        return nullptr;
    }
    KemVector_KemAckedResponseConstructDefault(&m->ackedResponses, allocator);
    m->statistics = KemTransactionStatistics();
    m->params = params;
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->transactionAllocator = transactionAllocator;
    m->timerAllocator = timerAllocator;
    m->resend = resend;
    // Only stored here. The reference on the entity is taken when a half gets its first entry, so
    // an idle manager does not keep its own entity alive.
    m->entity = entity;
    m->purgeTimer = nullptr;
    m->purgeAt = 0;
    return m;
}

void KemTransactionManagerDestruct(KemTransactionManager* m)
{
    // Must come first: a purge still running uses the heap and the server half's lock, both
    // destructed below.
    DestroyPurgeTimer(m);
    KemVector_KemAckedResponseDestruct(&m->ackedResponses);
    KemMutexDestruct(&m->statisticsLock);
    HalfDestruct(&m->serverHalf);
    HalfDestruct(&m->clientHalf);
}

KemTransaction* KemTransactionManagerGetTransaction(KemTransactionManager* m, uint32_t id, bool isClient, bool create)
{
    // Done before the lookup so that a number past its expiry counts as unknown even if the purge
    // timer has not fired yet. It takes the server half's lock itself, hence the call before the
    // guard below.
    if (!isClient)
        KemTransactionManagerRemoveExpiredResponses(m);
    KemTransactionManagerHalf* h = HalfOf(m, isClient);
    KemMutexGuard g(&h->lock);
    if (h->shuttingDown)
        return nullptr;
    KemTransaction* t = nullptr;
    if (create)
    {
        bool inserted = false;
        KemTransactionPtr none = nullptr;
        // The number goes in with a null value as a placeholder. The lock is held until the value
        // is set or the node erased, so no other thread can mistake it for an acknowledged number.
        // If the number is already there, inserted stays false and the existing node is returned.
        Node* node = KemUnordered_KemTransactionId__KemTransactionPtrInsert(&h->map, &id, &none, &inserted);
        if (node == KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map))
            return nullptr;
        if (inserted)
        {
            void* block = KemAllocatorAllocate(m->transactionAllocator, (uint32_t)sizeof(KemTransaction));
            KemTransaction* fresh = block ? new (block) KemTransaction() : nullptr;
            if (!fresh || !KemTransactionConstruct(fresh, id, isClient, m))
            {
                if (block)
                    KemAllocatorDeallocate(m->transactionAllocator, block, (uint32_t)sizeof(KemTransaction));
                // A null entry left in the server half would read as acknowledged and have the
                // number ignored. The count has not been raised yet, so erasing the node is all
                // there is to undo.
                KemUnordered_KemTransactionId__KemTransactionPtrErase(&h->map, node);
                return nullptr;
            }
            node->value.second = fresh;
            // Only the step from 0 to 1 takes the semaphore and the entity's reference; HalfIdle
            // returns both on the way back to 0.
            if (++h->count == 1)
            {
                // Blocks only if another thread has just emptied the half and not yet posted in
                // HalfIdle.
                KemSemaphoreWait(&h->idle);
                if (m->entity)
                    KemRemoteEntityAddReference(m->entity);
            }
            KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Trans mgr added %s %u. (count = %u)", SideName(isClient),
                          id, KemUnordered_KemTransactionId__KemTransactionPtrSize(&h->map));
        }
        // Null for an acknowledged number, so the caller gets null even with create and no second
        // transaction is made for a repeated request.
        t = node->value.second;
    }
    else
    {
        Node* node = KemUnordered_KemTransactionId__KemTransactionPtrFind(&h->map, &id);
        if (node != KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map))
            t = node->value.second;
    }
    // Taken while the lock is held; otherwise another thread could remove the transaction and
    // release the map's reference before the caller has its own.
    if (t)
        KemTransactionAddReference(t);
    return t;
}

void KemTransactionManagerRemoveTransaction(KemTransactionManager* m, KemTransaction* t)
{
    KemTransactionManagerHalf* h = HalfOf(m, t->isClient);
    bool idle = false;
    {
        KemMutexGuard g(&h->lock);
        uint32_t id = t->id;
        Node* node = KemUnordered_KemTransactionId__KemTransactionPtrFind(&h->map, &id);
        // Comparing the pointer as well as the number protects an entry that now belongs to
        // another transaction or is null for an acknowledged response. It also makes a second
        // removal do nothing, so the map's reference is released once.
        if (node == KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map) || node->value.second != t)
            return; // removed already
        KemUnordered_KemTransactionId__KemTransactionPtrErase(&h->map, node);
        // The decision is made under the lock, so just one remover sees the count reach 0;
        // HalfIdle itself runs after unlocking.
        idle = --h->count == 0;
        KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Trans mgr removed %s %u. (count = %u)", SideName(t->isClient),
                      id, KemUnordered_KemTransactionId__KemTransactionPtrSize(&h->map));
        KemTransactionRemoveReference(t);
    }
    if (idle)
        HalfIdle(m, h);
}

void KemTransactionManagerClearResponse(KemTransactionManager* m, KemTransaction* t, KemTime expiry)
{
    KemTransactionManagerHalf* h = &m->serverHalf;
    bool idle = false;
    {
        KemMutexGuard g(&h->lock);
        uint32_t id = t->id;
        Node* node = KemUnordered_KemTransactionId__KemTransactionPtrFind(&h->map, &id);
        if (node == KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map) || node->value.second != t)
            return;
        KemAckedResponse entry = {id, expiry};
        // Shutdown sets the flag and empties the heap under this same lock. A number remembered
        // after that would have no purge left to erase it, and the half would never become idle.
        if (!h->shuttingDown && KemVector_KemAckedResponsePushBack(&m->ackedResponses, &entry))
        {
            // push_heap expects the new element at the end, where the push has just put it, and
            // moves it to its place by expiry.
            std::push_heap(m->ackedResponses.begin, m->ackedResponses.end, &LaterExpiry);
            // The entry stays in the map and in the count, so the half stays busy and the entity
            // referenced until the number expires.
            node->value.second = nullptr;
            KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Trans mgr cleared response %u. (count = %u, acked = %u)",
                          id, KemUnordered_KemTransactionId__KemTransactionPtrSize(&h->map),
                          KemVector_KemAckedResponseSize(&m->ackedResponses));
            SchedulePurge(m);
        }
        else
        {
            // Not remembered (stopping, or no memory): forgotten at once, never kept for good.
            KemUnordered_KemTransactionId__KemTransactionPtrErase(&h->map, node);
            idle = --h->count == 0;
            KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Trans mgr removed %s %u. (count = %u)", SideName(false),
                          id, KemUnordered_KemTransactionId__KemTransactionPtrSize(&h->map));
        }
        KemTransactionRemoveReference(t);
    }
    if (idle)
        HalfIdle(m, h);
}

void KemTransactionManagerRemoveExpiredResponses(KemTransactionManager* m)
{
    KemTransactionManagerHalf* h = &m->serverHalf;
    // The time is read once, so numbers that expire during the loop wait for the next call.
    const KemTime now = KemTransactionManagerNow(m);
    // Each round handles one number under its own lock hold, so that HalfIdle can run unlocked in
    // between.
    for (;;)
    {
        bool idle = false;
        {
            KemMutexGuard g(&h->lock);
            // The front has the earliest expiry, so if it is not due, none is. At now = 100,
            // expiries of 90 and 100 are forgotten and the loop stops at 120.
            if (KemVector_KemAckedResponseEmpty(&m->ackedResponses) || m->ackedResponses.begin[0].expiry > now)
                return;
            uint32_t id = m->ackedResponses.begin[0].transactionId;
            // pop_heap moves the front element to the end, where PopBack drops it; the number
            // therefore has to be read beforehand.
            std::pop_heap(m->ackedResponses.begin, m->ackedResponses.end, &LaterExpiry);
            KemVector_KemAckedResponsePopBack(&m->ackedResponses);
            Node* node = KemUnordered_KemTransactionId__KemTransactionPtrFind(&h->map, &id);
            // Only a null entry is erased, so a live transaction under the same number would be
            // kept.
            if (node != KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map) && node->value.second == nullptr)
            {
                KemUnordered_KemTransactionId__KemTransactionPtrErase(&h->map, node);
                idle = --h->count == 0;
                KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(),
                              "Trans mgr removed dead response %u. (count = %u, acked = %u)", id,
                              KemUnordered_KemTransactionId__KemTransactionPtrSize(&h->map),
                              KemVector_KemAckedResponseSize(&m->ackedResponses));
            }
        }
        if (idle)
            HalfIdle(m, h);
    }
}

void KemTransactionManagerShutdown(KemTransactionManager* m)
{
    for (KemTransactionManagerHalf* h : {&m->clientHalf, &m->serverHalf})
    {
        // Transactions are ended in batches taken under the lock, without allocating: each
        // one ended leaves the map, so a batch that comes back short was the last.
        constexpr uint32_t kBatch = 64;
        uint32_t taken;
        do
        {
            KemTransaction* batch[kBatch];
            taken = 0;
            bool idle = false;
            {
                KemMutexGuard g(&h->lock);
                // Set in the first round, before anything is ended, so no new transaction can
                // enter the map while it is drained.
                h->shuttingDown = true;
                uint32_t forgotten = 0;
                Node* end = KemUnordered_KemTransactionId__KemTransactionPtrEnd(&h->map);
                for (Node* n = KemUnordered_KemTransactionId__KemTransactionPtrBegin(&h->map); n != end;)
                {
                    if (n->value.second == nullptr)
                    {
                        // Erase returns the following node, which keeps the walk valid.
                        n = KemUnordered_KemTransactionId__KemTransactionPtrErase(&h->map, n);
                        ++forgotten;
                        continue;
                    }
                    // A full batch does not end the walk: it goes on so that the first round
                    // erases every acknowledged number. With 150 transactions the rounds take 64,
                    // 64 and 22; with exactly 64, a second round takes none and ends the loop.
                    if (taken < kBatch)
                    {
                        // Keeps the transaction alive after unlocking, even if another thread
                        // removes it before its turn comes.
                        KemTransactionAddReference(n->value.second);
                        batch[taken++] = n->value.second;
                    }
                    n = KemUnordered_KemTransactionId__KemTransactionPtrNext(n);
                }
                if (h == &m->serverHalf)
                    KemVector_KemAckedResponseClear(&m->ackedResponses);
                if (forgotten)
                {
                    // Covers just the null entries erased here. Live transactions lower the count
                    // when they are removed, and the removal that reaches 0 then calls HalfIdle.
                    h->count -= forgotten;
                    idle = h->count == 0;
                }
            }
            for (uint32_t i = 0; i < taken; ++i)
            {
                // Called without the half's lock, because removing a transaction from the map
                // takes that lock.
                KemTransactionOnManagerShutdown(batch[i]);
                KemTransactionRemoveReference(batch[i]);
            }
            if (idle)
                HalfIdle(m, h);
        } while (taken == kBatch);
    }
    // Both halves are flagged by now, so SchedulePurge cannot make another timer after this one is
    // gone.
    DestroyPurgeTimer(m);
    for (KemTransactionManagerHalf* h : {&m->clientHalf, &m->serverHalf})
    {
        // Passes once the half is empty, including transactions that other threads are still
        // removing. The post restores the count of 1, so a repeated shutdown does not block.
        KemSemaphoreWait(&h->idle);
        KemSemaphorePost(&h->idle);
    }
}

void KemTransactionManagerConnectionAttempt(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::connectionAttempts);
}

void KemTransactionManagerConnectionFailed(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::connectionFailures);
}

void KemTransactionManagerGetStatistics(KemTransactionManager* m, KemTransactionStatistics* output)
{
    KemMutexGuard g(&m->statisticsLock);
    *output = m->statistics;
}

uint32_t KemTransactionManagerGetCount(KemTransactionManager* m, bool isClient)
{
    KemTransactionManagerHalf* h = HalfOf(m, isClient);
    KemMutexGuard g(&h->lock);
    return h->count;
}

uint32_t KemTransactionManagerGetAckedCount(KemTransactionManager* m)
{
    KemMutexGuard g(&m->serverHalf.lock);
    return KemVector_KemAckedResponseSize(&m->ackedResponses);
}

void KemTransactionManagerRequestSent(KemTransactionManager* m, uint32_t sendNumber)
{
    KemMutexGuard g(&m->statisticsLock);
    // Three sends of one request give requestsSent 1, then requestResends 1 with requestsResent 1,
    // then requestResends 2.
    if (sendNumber <= 1)
    {
        ++m->statistics.requestsSent;
        return;
    }
    ++m->statistics.requestResends;
    if (sendNumber == 2)
        ++m->statistics.requestsResent;
}

// Counts as KemTransactionManagerRequestSent does, on the response counters.
void KemTransactionManagerResponseSent(KemTransactionManager* m, uint32_t sendNumber)
{
    KemMutexGuard g(&m->statisticsLock);
    if (sendNumber <= 1)
    {
        ++m->statistics.responsesSent;
        return;
    }
    ++m->statistics.responseResends;
    if (sendNumber == 2)
        ++m->statistics.responsesResent;
}

void KemTransactionManagerRequestSendFailed(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::requestSendFailures);
}

void KemTransactionManagerRequestTimedOut(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::requestsTimedOut);
}

void KemTransactionManagerResponseReceived(KemTransactionManager* m, bool valid, KemTime rtt)
{
    // The statistics function takes no lock itself, and the average and deviation have to change
    // together.
    KemMutexGuard g(&m->statisticsLock);
    KemTransactionStatisticsResponseReceived(&m->statistics, valid, rtt);
}

void KemTransactionManagerRequestReceived(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::requestsReceived);
}

void KemTransactionManagerResponseSendFailed(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::responseSendFailures);
}

void KemTransactionManagerResponseAcked(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::responsesAcked);
}

void KemTransactionManagerResponseNotAcked(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::responsesNotAcked);
}

void KemTransactionManagerRequestIgnored(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::requestsIgnored);
}

void KemTransactionManagerNoAppResponse(KemTransactionManager* m)
{
    CountStatistic(m, &KemTransactionStatistics::noAppResponse);
}

// More than a read: it may initialize the average and, for a resend, doubles it. Call it once per
// send, or the estimate grows too fast.
KemTime KemTransactionManagerGetRetransTimeout(KemTransactionManager* m, bool firstSend)
{
    KemMutexGuard g(&m->statisticsLock);
    return KemTransactionStatisticsGetRetransTimeout(&m->statistics, m->params, firstSend);
}

KemTime KemTransactionManagerNow(KemTransactionManager* m)
{
    // Expiries given to KemTransactionManagerClearResponse must be on this clock, since they are
    // compared with it and passed to the purge timer as absolute times.
    return KemTimerManagerGetCurrentTime(m->timerManager);
}
