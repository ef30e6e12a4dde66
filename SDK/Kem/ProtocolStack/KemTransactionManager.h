// KemTransactionManager: the transactions of one remote entity. It finds and creates
// transactions by number, separately for the requests this stack sends (client half) and
// the requests it receives (server half); remembers for responseHoldTime the numbers of
// received requests whose responses were acknowledged, so that repetitions are ignored, and
// forgets them on a purge timer once they expire; keeps its remote entity referenced while
// either half has entries; ends every transaction at shutdown and waits until all are gone;
// and holds the peer's transaction statistics.
//
// Lock order: a half's lock, then (taking the entity's reference) the protocol stack's
// lock, then a transaction's lock, then the statistics lock. Transactions found are
// referenced before the half's lock is released.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemUnordered.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemTransactionStatistics.h"

struct KemTransaction;
struct KemTimer;
struct KemTimerManager;
struct KemRemoteEntity;
struct KemProtocolStackParams;

typedef uint32_t KemTransactionId;
typedef KemTransaction* KemTransactionPtr;
KEM_UNORDERED_DEFINE_IN(KemTransactionId, KemTransactionId, KemPlainOps<KemTransactionId>, KemTransactionPtr,
                        KemTransactionPtr, KemPlainOps<KemTransactionPtr>, "KemTransactionManager");

// A remembered number of an acknowledged response and when it is forgotten.
struct KemAckedResponse
{
    uint32_t transactionId;
    KemTime expiry;
};
KEM_VECTOR_DECLARE(KemAckedResponse, KemAckedResponse, KemPlainOps<KemAckedResponse>);

// Sends a transaction's text again; owns one reference on the transaction, which it gives
// back (the remote entity's KemRemoteEntitySendTransaction).
typedef bool (*KemTransactionManagerResendFunc)(KemTransaction* transaction, void* userData);

struct KemTransactionManagerHalf
{
    KemMutex lock;
    KemSemaphore idle; // count 1 while the half is empty, taken while it has entries
    KemUnordered_KemTransactionId__KemTransactionPtr map; // server half: null = acknowledged number
    uint32_t count;    // entries of the map
    bool shuttingDown; // no more lookups
};

struct KemTransactionManager
{
    KemTransactionManagerHalf clientHalf;
    KemTransactionManagerHalf serverHalf;
    KemVector_KemAckedResponse ackedResponses; // min-heap by expiry; guarded by the server half's lock
    KemMutex statisticsLock;
    KemTransactionStatistics statistics;
    const KemProtocolStackParams* params;
    KemTimerManager* timerManager;
    KemAllocator* allocator;
    KemAllocator* transactionAllocator;
    KemAllocator* timerAllocator;
    KemTransactionManagerResendFunc resend;
    KemRemoteEntity* entity;   // resend's user data; referenced while a half has entries (may be null)
    KemTimer* purgeTimer;      // expiry of the earliest remembered number; guarded by the server half's lock
    KemTime purgeAt;           // when purgeTimer is set to fire, 0 when it is not pending
};

// Builds both halves (61 buckets each), the empty heap, the statistics (all 0) and their
// lock. The map nodes come from nodeAllocator; containers and texts from allocator. Null
// (nothing kept) when a lock, a semaphore or a map cannot be made.
KemTransactionManager* KemTransactionManagerConstruct(KemTransactionManager* manager,
                                                      const KemProtocolStackParams* params,
                                                      KemTimerManager* timerManager, KemAllocator* allocator,
                                                      KemAllocator* transactionAllocator,
                                                      KemAllocator* nodeAllocator, KemAllocator* timerAllocator,
                                                      KemTransactionManagerResendFunc resend,
                                                      KemRemoteEntity* entity);
// Releases what construct built. The manager must have been shut down (or never used).
void KemTransactionManagerDestruct(KemTransactionManager* manager);
// The transaction of that number and side, with a reference for the caller. With create,
// a new one is made when the number is unknown. Null after shutdown, when memory runs out,
// when the number is unknown (without create), or for a number remembered as acknowledged.
KemTransaction* KemTransactionManagerGetTransaction(KemTransactionManager* manager, uint32_t id, bool isClient,
                                                    bool create);
// Erases the transaction's number from its half and releases the map's reference.
void KemTransactionManagerRemoveTransaction(KemTransactionManager* manager, KemTransaction* transaction);
// Remembers the server transaction's number as acknowledged until expiry and releases the
// map's reference.
void KemTransactionManagerClearResponse(KemTransactionManager* manager, KemTransaction* transaction,
                                        KemTime expiry);
// Forgets the acknowledged numbers whose expiry has passed.
void KemTransactionManagerRemoveExpiredResponses(KemTransactionManager* manager);
// Ends every transaction (each client transaction's callback runs, once), forgets the
// acknowledged numbers and waits until both halves are empty. Later lookups give null.
void KemTransactionManagerShutdown(KemTransactionManager* manager);
// Connection counters, for the protocol stack.
void KemTransactionManagerConnectionAttempt(KemTransactionManager* manager);
void KemTransactionManagerConnectionFailed(KemTransactionManager* manager);
// Copies the statistics under the statistics lock.
void KemTransactionManagerGetStatistics(KemTransactionManager* manager, KemTransactionStatistics* output);
// Number of entries of a half (acknowledged numbers included), and of remembered numbers.
uint32_t KemTransactionManagerGetCount(KemTransactionManager* manager, bool isClient);
uint32_t KemTransactionManagerGetAckedCount(KemTransactionManager* manager);

// Counters the transactions' events update, each under the statistics lock. sendNumber
// is the send's ordinal: 1 counts a first send, 2 and above a resend (2 also counts a
// transaction sent more than once).
void KemTransactionManagerRequestSent(KemTransactionManager* manager, uint32_t sendNumber);
void KemTransactionManagerResponseSent(KemTransactionManager* manager, uint32_t sendNumber);
void KemTransactionManagerRequestSendFailed(KemTransactionManager* manager);
void KemTransactionManagerRequestTimedOut(KemTransactionManager* manager);
void KemTransactionManagerResponseReceived(KemTransactionManager* manager, bool valid, KemTime rtt);
void KemTransactionManagerRequestReceived(KemTransactionManager* manager);
void KemTransactionManagerResponseSendFailed(KemTransactionManager* manager);
void KemTransactionManagerResponseAcked(KemTransactionManager* manager);
void KemTransactionManagerResponseNotAcked(KemTransactionManager* manager);
void KemTransactionManagerRequestIgnored(KemTransactionManager* manager);
void KemTransactionManagerNoAppResponse(KemTransactionManager* manager);
// The next retransmission timeout (KemTransactionStatisticsGetRetransTimeout under the lock).
KemTime KemTransactionManagerGetRetransTimeout(KemTransactionManager* manager, bool firstSend);
// The current time on the manager's timer clock.
KemTime KemTransactionManagerNow(KemTransactionManager* manager);
