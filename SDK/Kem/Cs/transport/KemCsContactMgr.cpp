// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsContactMgr.h"

#include <cstddef>
#include <atomic>
#include <new>

#include "Cs/transport/KemCsUtils.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Transport/KemTransport.h"

namespace
{


int Category() { return KemCsContactMgrGetLogCategory(); }

// A negative category makes the module's initialization fail here, before the first message would
// be logged with it.
bool CategoryInitialize() { return KemCsContactMgrGetLogCategory() >= 0; }

// The lower modules stand before the log category, and the category entry has no uninitialize step
// because it only checks a value. A module newly used by this code needs its own pair here, before
// the entries that depend on it.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
    {KemCsConnMgrInitialize, KemCsConnMgrUninitialize},
    {CategoryInitialize, nullptr},
};

int g_counter = 0;

typedef KemCsContactMgrContact Contact;
typedef KemCsContactMgrTransaction Transaction;

// The request number is its own hash, so consecutive requests such as 7, 8 and 9 get different
// hashes.
uint32_t NumberHash(const KemUint* number) { return *number; }

KemTime Now(Contact* c) { return KemTimerManagerGetCurrentTime(c->timerManager); }

// ---- Stored strings ------------------------------------------------------------------------------

// Replaces an optional stored string; false when the copy fails (the old value is gone).
bool StoreString(KemString* slot, uint8_t* has, const KemString* value)
{
    // The old value is destructed before the copy is made, so value must not point to the slot
    // itself.
    if (*has)
        KemStringDestructWiped(slot); // one of the slots holds the private key's password
    *has = false;
    // Null clears the slot and counts as success; KemCsContactMgrContactDestroy uses this to wipe
    // and free the stored strings.
    if (!value)
        return true;
    if (!KemStringConstructCopy(slot, value))
        return false;
    *has = true;
    return true;
}

// Turns the has flag into a null pointer, so that a string never given stays distinct from one
// given empty.
const KemString* Stored(const KemString* slot, uint8_t has) { return has ? slot : nullptr; }

// ---- Pending queue -------------------------------------------------------------------------------

void QueueDrop(Contact* c)
{
    // The list holds bare pointers, so each buffer is destructed and freed before the list is
    // cleared. Callers hold the contact's lock, except the destroy path, where no other user is
    // left. The transactions of dropped messages are not ended here: they stay in the table until
    // their timeout, a completion or the contact's deletion.
    for (auto* n = KemList_KemVoidPtrBegin(&c->pending); n != KemList_KemVoidPtrEnd(&c->pending);
         n = KemList_KemVoidPtrNext(n))
    {
        auto* buffer = static_cast<KemDataBuffer*>(n->value);
        KemDataBufferDestruct(buffer);
        KemAllocatorDeallocate(c->allocator, buffer, sizeof(KemDataBuffer));
    }
    KemList_KemVoidPtrClear(&c->pending);
}

// Copies the bytes, so the caller's buffer may go as soon as this returns. It either queues the
// whole message or frees what it made and returns false. Called under the contact's lock.
bool QueueAppend(Contact* c, const void* bytes, uint32_t length)
{
    void* memory = KemAllocatorAllocate(c->allocator, sizeof(KemDataBuffer));
    if (!memory)
        return false;
    auto* buffer = static_cast<KemDataBuffer*>(memory);
    if (!KemDataBufferConstruct(buffer, length, c->allocator))
    {
        KemAllocatorDeallocate(c->allocator, memory, sizeof(KemDataBuffer));
        return false;
    }
    void* element = buffer;
    if (!KemDataBufferWriteBytes(buffer, bytes, length) || !KemList_KemVoidPtrPushBack(&c->pending, &element))
    {
        KemDataBufferDestruct(buffer);
        KemAllocatorDeallocate(c->allocator, memory, sizeof(KemDataBuffer));
        return false;
    }
    return true;
}

// Under the lock: sends every queued message on the current connection, in order.
void QueueFlush(Contact* c)
{
    // The connection may still be connecting at this point, which is enough, as its send accepts
    // messages in that state too. A message that cannot be sent is only logged and then dropped
    // with the rest; its transaction ends by its timeout.
    for (auto* n = KemList_KemVoidPtrBegin(&c->pending); n != KemList_KemVoidPtrEnd(&c->pending);
         n = KemList_KemVoidPtrNext(n))
    {
        auto* buffer = static_cast<KemDataBuffer*>(n->value);
        if (!KemCsConnMgrConnSendMsg(c->connection, buffer->data, buffer->length))
            KEM_LOG_ERROR(Category(), "ContactSendRequest %p failed, Send or QueueMsg failed.", (void*)c);
    }
    QueueDrop(c);
}

// ---- Reconnect timer -----------------------------------------------------------------------------

void ReconExpired(KemTimer* timer, void* data);

// Called under the contact's lock. A running timer holds one contact reference, given back by
// ReconExpired or by ReconCancel, whichever ends the timer.
bool ReconStart(Contact* c, KemTime delay)
{
    // A delay of 0 or less starts nothing and still returns true, so true does not prove that
    // reconTimer is set.
    if (delay <= 0)
        return true;
    if (c->reconTimer)
    {
        KEM_LOG_ERROR(Category(), "ReconTimerStart %p failed, timer already running.", (void*)c);
        return false;
    }
    KemTimer* timer = KemTimerCreate(&ReconExpired, c, c->timerManager, c->allocator);
    if (!timer || !KemTimerStart(timer, delay))
    {
        KemTimerDestroy(timer);
        KEM_LOG_ERROR(Category(), "ReconTimerStart %p failed, Timer create failed.", (void*)c);
        return false;
    }
    KemCsContactMgrContactRef(c);
    c->reconTimer = timer;
    return true;
}

// Under the lock: detaches the timer and hands it to the caller, who passes it to ReconCancel once
// the lock is released. Clearing reconTimer is what tells a ReconExpired already waiting for the
// lock that the timer is no longer its own.
KemTimer* ReconStop(Contact* c)
{
    KEM_LOG_INFO(Category(), "ReconTimerStop %p.", (void*)c);
    KemTimer* timer = c->reconTimer;
    // A timer whose callback runs on this very thread is left in place, because ReconExpired
    // destroys its own timer and drops its reference at the end.
    if (!timer || KemTimerIsRunningOnCurrentThread(timer))
        return nullptr;
    c->reconTimer = nullptr;
    return timer;
}

// Runs without the contact's lock, since ReconExpired takes that lock and could otherwise be
// stopped while waiting for it. The release gives back the reference taken in ReconStart and may
// be the last one, so the caller needs a reference of its own to go on using the contact.
void ReconCancel(Contact* c, KemTimer* timer)
{
    if (!timer)
        return;
    KEM_LOG_INFO(Category(), "CancelTimer %p on %p.", (void*)timer, (void*)c);
    KemTimerStop(timer);
    KemTimerDestroy(timer);
    KemCsContactMgrContactRelease(c);
}

// ---- Connection attempts -------------------------------------------------------------------------

struct TlsData
{
    // The strings are borrowed, either from the contact's slots or from the caller's arguments,
    // and null means not given. The record is therefore used up within the same hold of the
    // contact's lock and not kept.
    const KemString* caList;
    const KemString* certificate;
    const KemString* privateKey;
    const KemString* privateKeyPassword;
    bool useTls12Only;
    bool verifyServer;
};

// Under the lock, because the result points into the contact's slots, which a later
// KemCsContactMgrContactConnectTo may replace.
TlsData StoredTls(Contact* c)
{
    // A plain contact gets an empty record; Attempt does not read it on the plain path.
    if (!c->secure)
        return TlsData{nullptr, nullptr, nullptr, nullptr, false, true};
    return TlsData{Stored(&c->caList, c->hasCaList), Stored(&c->certificate, c->hasCertificate),
                   Stored(&c->privateKey, c->hasPrivateKey),
                   Stored(&c->privateKeyPassword, c->hasPrivateKeyPassword), c->useTls12Only != 0,
                   c->verifyServer != 0};
}

// Under the contact's lock: a new current connection established to address.
bool Attempt(Contact* c, KemCsConnMgr* connMgr, const KemString* address, KemTime abortTime, const TlsData& tls)
{
    // The new connection comes with a reference for this contact, and the contact itself becomes
    // its user data. Attempt is called only when there is no current connection, as it overwrites
    // the pointer without dropping an old one.
    KemCsConnMgrConn* conn = KemCsConnMgrNewConn(connMgr, c->secure, c);
    if (!conn)
    {
        KEM_LOG_ERROR(Category(), "ContactConnEstablish %p failed, ConnMgrNewConn failed.", (void*)c);
        return false;
    }
    // Set before the connection is established: an event arriving on another thread waits for the
    // contact's lock and then finds its connection to be the current one instead of being ignored
    // as stale.
    c->connection = conn;
    KemCsContactMgrContactRef(c); // held by the connection, whose user data is the contact
    // Manager and abort time are kept even when the attempt fails, since later reconnections by
    // timer, close event or request reuse them.
    c->connMgr = connMgr;
    c->abortTime = abortTime;
    // The start of the attempt, not its outcome, is the base from which
    // KemCsContactMgrContactConnClosed measures the reconnect delay.
    c->lastAttemptTime = Now(c);
    bool established = false;
    bool ok = c->secure ? KemCsConnMgrEstablishConnSecure(connMgr, conn, address, abortTime, 0, tls.caList,
                                                          tls.certificate, tls.privateKey, tls.privateKeyPassword,
                                                          nullptr, nullptr, nullptr, tls.useTls12Only, tls.verifyServer,
                                                          &established)
                        : KemCsConnMgrEstablishConn(connMgr, conn, address, abortTime, 0, &established);
    if (!ok)
    {
        KEM_LOG_ERROR(Category(), "ContactConnEstablish %p failed, %s failed.", (void*)c,
                      c->secure ? "EstablishConnSecure" : "EstablishConn");
        // Gives back everything taken above: the connection, the reference from
        // KemCsConnMgrNewConn and the contact reference held for the connection. The contact is
        // again without a connection, and the caller decides about a retry. The caller must hold
        // another contact reference, because the contact is still locked here.
        KemCsConnMgrDeleteConn(connMgr, conn);
        KemCsConnMgrConnRelease(conn);
        c->connection = nullptr;
        KemCsContactMgrContactRelease(c);
        return false;
    }
    // A connection that opened at once has no established event to report it.
    if (established)
        c->connectedSinceAttempt = true;
    return true;
}

// After the contact's lock: deletes a connection the contact gave up, with both references.
void DropConnection(Contact* c, KemCsConnMgrConn* conn)
{
    // Needs the lock released, because deleting a connection waits for its callbacks on other
    // threads and those callbacks take the contact's lock. The last release can end the contact,
    // so a caller without a reference of its own must not touch it afterwards. A null connection
    // is allowed and does nothing.
    if (!conn)
        return;
    KEM_LOG_INFO(Category(), "ContactConnCancel %p on %p.", (void*)c, (void*)conn);
    KemCsConnMgrDeleteConn(conn->owner, conn);
    KemCsConnMgrConnRelease(conn);
    KemCsContactMgrContactRelease(c);
}

// Makes the delayed connection attempt. On success the messages queued meanwhile go out in order;
// on failure they are dropped and, if retries remain, a new timer is started. The expired timer
// and its contact reference are given up last, after the lock is released.
void ReconExpired(KemTimer* timer, void* data)
{
    auto* c = static_cast<Contact*>(data);
    KEM_LOG_INFO(Category(), "ContactReconExpired %p.", (void*)c);
    {
        KemMutexGuard g(&c->lock);
        if (c->reconTimer != timer)
        {
            KEM_LOG_INFO(Category(), "ContactReconExpired %p timeout ignored.", (void*)c);
            return; // detached by another thread, which destroys it
        }
        // Cleared first, because ReconStart refuses to run while a timer is still recorded and may
        // be needed below. The expired timer itself remains reachable through the parameter.
        c->reconTimer = nullptr;
        if (!c->deleted && c->hasAddress &&
            Attempt(c, c->connMgr, &c->address, c->abortTime, StoredTls(c)))
        {
            QueueFlush(c);
        }
        else
        {
            QueueDrop(c);
            // Without a limit the retries go on as long as attempts fail. With maxRetries 3 and
            // retryCount 2, the count becomes 3 and one more timer runs; if that attempt fails
            // too, 3 < 3 is false and the contact stays unconnected until a request or a new
            // connect call starts over.
            if (!c->deleted && (!c->limitedRetries || c->retryCount < c->maxRetries))
            {
                ++c->retryCount;
                KEM_LOG_INFO(Category(), "ReconTimerExpired %p ContactConnEstablish failed, will try again.",
                             (void*)c);
                if (!ReconStart(c, c->reconnectDelay))
                    KEM_LOG_ERROR(Category(),
                                  "ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.",
                                  (void*)c);
            }
        }
    }
    KemTimerDestroy(timer);
    KemCsContactMgrContactRelease(c);
}

// ---- Transactions --------------------------------------------------------------------------------

void TransactionTimedOut(KemTimer* timer, void* data);

// Under the lock. The made record (also on failure, marked completed) goes to *out.
bool TransactionStart(Contact* c, uint32_t number, int32_t type, void* requestData, KemTime timeout,
                      Transaction** out)
{
    *out = nullptr;
    // Builds the record, starts its timer and enters it in the table under its request number. The
    // timer may fire before the entry is made, but TransactionTimedOut then waits for the
    // contact's lock, which the caller holds, so it sees a finished record.
    void* memory = KemAllocatorAllocate(c->allocator, sizeof(Transaction));
    if (!memory)
    {
        KEM_LOG_INFO(Category(), "ContactTransactionStart %p failed, TransactionCreate failed.", (void*)c);
        return false;
    }
    auto* t = new (memory) Transaction{};
    t->requestNum = number;
    t->requestType = type;
    t->requestData = requestData;
    t->owner = c;
    t->allocator = c->allocator;
    t->timeout = &TransactionTimedOut;
    if (!KemTimerConstruct(&t->timer, &TransactionTimedOut, t, c->timerManager) || !KemTimerStart(&t->timer, timeout))
    {
        KemTimerDestruct(&t->timer);
        t->~Transaction();
        KemAllocatorDeallocate(c->allocator, memory, sizeof(Transaction));
        KEM_LOG_INFO(Category(), "ContactTransactionStart %p failed, TransactionCreate failed.", (void*)c);
        return false;
    }
    // This reference belongs to the transaction and is dropped in TransactionCancel, so a contact
    // cannot be destroyed while a transaction exists.
    KemCsContactMgrContactRef(c);
    *out = t;
    KemUint key = number;
    void* value = t;
    bool inserted = false;
    auto* node = KemUnordered_KemUint__KemVoidPtrInsert(&c->transactions, &key, &value, &inserted);
    // The table did not take the entry, but the timer is already running and cannot be ended under
    // the lock. The record is marked completed, so that an expiry ignores it, and goes back
    // through out for the caller to cancel after unlocking.
    if (!inserted)
    {
        KEM_LOG_INFO(Category(), "ContactTransactionStart %p failed, TransactionTableAdd failed.", (void*)c);
        t->completed = true;
        return false;
    }
    t->node = node;
    return true;
}

// Under the lock: true when this ended the transaction.
bool TransactionComplete(Contact* c, Transaction* t)
{
    // Decides who ends a transaction: an answer, the timeout, a failed send and the contact's
    // deletion compete for it, and only the first gets true. That one must then call
    // TransactionCancel without the lock. Leaving the table here keeps completed transactions from
    // being found again.
    if (t->completed)
        return false;
    KEM_LOG_INFO(Category(), "ContactTransactionComplete %p (requestNum=%u).", (void*)c, t->requestNum);
    t->completed = true;
    if (t->node)
    {
        KemUnordered_KemUint__KemVoidPtrErase(&c->transactions, t->node);
        t->node = nullptr;
    }
    return true;
}

// Outside the lock.
void TransactionCancel(Transaction* t)
{
    // Stops the timer and frees the record, so number, type and request data must be copied out
    // before if still needed. It runs without the contact's lock because the timer's callback
    // takes that lock. The transaction's contact reference goes last, as the contact may end with
    // it.
    Contact* c = t->owner;
    KEM_LOG_INFO(Category(), "ContactTransactionCancel %u on %p.", t->requestNum, (void*)c);
    KemTimerStop(&t->timer);
    KemTimerDestruct(&t->timer);
    KemAllocator* a = t->allocator;
    t->~Transaction();
    KemAllocatorDeallocate(a, t, sizeof(Transaction));
    KemCsContactMgrContactRelease(c);
}

// Ends a request whose answer did not come in time and reports it through transactionEnded. The
// transaction is taken out of the table under the lock, but the user's callback runs without it,
// so the callback may call back into the contact.
void TransactionTimedOut(KemTimer*, void* data)
{
    auto* t = static_cast<Transaction*>(data);
    Contact* c = t->owner;
    KEM_LOG_DEBUG(Category(), "Contact %p transaction %u expired.", (void*)c, t->requestNum);
    KemMutexLock(&c->lock);
    // The record is not freed here: it is still in the table or already taken from it by another
    // thread, and KemCsContactMgrContactDelete ends and reports the ones it finds there.
    if (c->deleted)
    {
        KEM_LOG_INFO(Category(), "Contact %p being deleted, transaction %u expiration ignored.", (void*)c,
                     t->requestNum);
        KemMutexUnlock(&c->lock);
        return;
    }
    // Another thread has already ended this transaction and will free the record in
    // TransactionCancel, so it must not be touched after this return.
    if (t->completed)
    {
        KEM_LOG_INFO(Category(), "Contact %p transaction %u expiration ignored.", (void*)c, t->requestNum);
        KemMutexUnlock(&c->lock);
        return;
    }
    TransactionComplete(c, t);
    // Entered while the lock is still held, so the contact's deletion, which closes the gate only
    // later, finds this callback inside and waits for it. If the gate is already closed, the
    // transaction ends without a callback.
    if (!KemSessionEntryGateEnter(&c->gate))
    {
        KEM_LOG_ERROR(Category(), "Contact %p transaction %u expired guard failed, skipping callback.", (void*)c,
                      t->requestNum);
        KemMutexUnlock(&c->lock);
        TransactionCancel(t);
        return;
    }
    // Keeps the contact alive past TransactionCancel, which drops the transaction's own reference.
    KemCsContactMgrContactRef(c);
    KemMutexUnlock(&c->lock);
    c->callbacks.transactionEnded(c, c->userData, t->requestNum, t->requestType, t->requestData);
    KemSessionEntryGateLeave(&c->gate);
    TransactionCancel(t);
    KemCsContactMgrContactRelease(c);
}

// ---- Connection-manager callbacks ------------------------------------------------------------------

KemCsContactMgr* ManagerOf(KemCsConnMgrConn* conn) { return static_cast<KemCsContactMgr*>(conn->owner->userData); }

void ConnEstablished(KemCsConnMgrConn* conn, void* userData)
{
    auto* c = static_cast<Contact*>(userData);
    KEM_LOG_INFO(Category(), "Contact %p ConnEstablished %p.", (void*)c, (void*)conn);
    if (c)
        KemCsContactMgrContactConnConnected(c, conn);
}

void ConnClosed(KemCsConnMgrConn* conn, void* userData)
{
    auto* c = static_cast<Contact*>(userData);
    KEM_LOG_INFO(Category(), "Contact %p ConnClosed %p.", (void*)c, (void*)conn);
    // A connection without a contact has nobody else to delete it after its end, so that is done
    // here. With a contact, the contact decides about reconnecting and drops the connection
    // itself.
    if (c)
        KemCsContactMgrContactConnClosed(c, conn);
    else
        KemCsConnMgrDeleteConn(conn->owner, conn);
}

void MsgReceived(KemCsConnMgrConn* conn, void* userData, const uint8_t* bytes, uint32_t length)
{
    auto* c = static_cast<Contact*>(userData);
    KEM_LOG_INFO(Category(), "Contact %p MsgReceived %p (msgBufLen=%lu).", (void*)c, (void*)conn,
                 (unsigned long)length);
    if (c)
    {
        KemCsContactMgrContactRecvMsg(c, conn, bytes, length);
        return;
    }
    // Connections made by Attempt carry their contact from the start, so null means an accepted
    // connection not yet bound. The receiver of this callback gets the connection and can bind it
    // with KemCsContactMgrContactUseConn, after which messages take the path above.
    KemCsContactMgr* m = ManagerOf(conn);
    m->contactlessMessage(m, m->userData, conn, bytes, length);
}

void NewConn(KemCsConnMgr*, void* userData, KemCsConnMgrConn* conn)
{
    // Nothing is kept for an accepted connection: it runs without a contact, under its auto-close
    // time, until it is bound to one or closes.
    KEM_LOG_INFO(Category(), "ContactMgr %p NewConn %p detected.", userData, (void*)conn);
}

void DestroyAtLastReference(KemRefCountedInit* ref)
{
    // Steps back from the embedded counter to the contact around it, which requires ref to stay a
    // direct member of the contact and not a pointer.
    KemCsContactMgrContactDestroy(reinterpret_cast<Contact*>(reinterpret_cast<char*>(ref) - offsetof(Contact, ref)));
}

} // namespace

// ---- Module -------------------------------------------------------------------------------------------

bool KemCsContactMgrInitialize()
{
    // The shared counter lets several users initialize the module; each successful call needs its
    // own KemCsContactMgrUninitialize.
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemCsContactMgrUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KEM_LOG_CATEGORY(KemCsContactMgrGetLogCategory, "KemCsContactMgr", "Conference Server Contact Manager")

void KemCsContactMgrCommandOriginSet(KemCsContactMgrCommandOrigin* origin, KemCsConnMgrConn* connection,
                                     uint32_t requestNum)
{
    if (!origin)
        return;
    // No reference is taken, so whoever keeps the origin longer than the current callback must
    // hold one on the connection.
    origin->connection = connection;
    origin->requestNum = requestNum;
}

// ---- Manager ------------------------------------------------------------------------------------------

KemCsContactMgr* KemCsContactMgrConstruct(KemCsContactMgr* m, KemTimerManager* timerManager,
                                          uint32_t numSocketEngines, int32_t socketEnginePriority,
                                          const KemCsProxyInfo* proxyInfo, int32_t precedence, bool enableTls,
                                          const KemCsContactMgrCallbacks* callbacks,
                                          KemCsContactMgrContactlessMsgFunc contactlessMessage, void* userData)
{
    // The manager is built in memory owned by the caller, who also frees it after
    // KemCsContactMgrDestruct. Both contact callbacks and the contactless one are required,
    // because they are called later without a null check.
    if (!m || !timerManager || numSocketEngines == 0 || !callbacks || !callbacks->message ||
        !callbacks->transactionEnded || !contactlessMessage)
        return nullptr;
    new (m) KemCsContactMgr{};
    if (!KemMutexConstruct(&m->lock))
        return nullptr;
    if (!KemUnordered_KemString__KemVoidPtrConstruct(&m->table, &KemStringHashOp, 10, KemAllocatorGetDefault(),
                                                     KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(Category(), "ContactMgrConstruct failed, could not create contact table.");
        KemMutexDestruct(&m->lock);
        return nullptr;
    }
    const KemCsConnMgrConnCallbacks connCallbacks{&ConnEstablished, &ConnClosed, &MsgReceived};
    // The manager itself is the user data here, which is how ManagerOf finds it again from a bare
    // connection. The steps before are undone in reverse order when this fails.
    if (!KemCsConnMgrConstruct(&m->connMgr, timerManager, numSocketEngines, socketEnginePriority, proxyInfo,
                               precedence, enableTls, true, KEM_CS_CONTACT_MGR_ACCEPTED_AUTO_CLOSE, &connCallbacks,
                               &NewConn, m))
    {
        KEM_LOG_ERROR(Category(), "ContactMgrConstruct failed, ConnMgrConstruct failed.");
        KemUnordered_KemString__KemVoidPtrDestruct(&m->table);
        KemMutexDestruct(&m->lock);
        return nullptr;
    }
    m->timerManager = timerManager;
    m->userData = userData;
    m->stopped = false;
    m->contactlessMessage = contactlessMessage;
    m->callbacks = *callbacks;
    KEM_LOG_INFO(Category(), "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
                 (unsigned long)numSocketEngines, (int)enableTls, proxyInfo ? "Yes" : "No", precedence);
    return m;
}

void KemCsContactMgrDestruct(KemCsContactMgr* m)
{
    if (!m)
        return;
    KEM_LOG_INFO(Category(), "ContactMgr Destruct.");
    // Stopping first deletes the contacts while the connection manager they use still exists. It
    // does nothing if the manager was stopped before.
    KemCsContactMgrStop(m);
    KemCsConnMgrDestruct(&m->connMgr);
    KemUnordered_KemString__KemVoidPtrDestruct(&m->table);
    KemMutexDestruct(&m->lock);
}

void KemCsContactMgrStart(KemCsContactMgr* m)
{
    KEM_LOG_INFO(Category(), "ContactMgr start.");
    KemCsConnMgrStart(&m->connMgr);
}

void KemCsContactMgrStop(KemCsContactMgr* m)
{
    KEM_LOG_INFO(Category(), "ContactMgr stop.");
    KemMutexLock(&m->lock);
    // Only the first call does the work; a second one returns at once, possibly while the first is
    // still deleting contacts.
    if (m->stopped)
    {
        KemMutexUnlock(&m->lock);
        return;
    }
    m->stopped = true;
    while (!KemUnordered_KemString__KemVoidPtrEmpty(&m->table))
    {
        auto* node = KemUnordered_KemString__KemVoidPtrBegin(&m->table);
        auto* c = static_cast<Contact*>(node->value.second);
        // Whoever clears node under the manager's lock also owns the table's reference. A
        // KemCsContactMgrDeleteContact running at the same time then finds null and neither erases
        // nor releases a second time.
        c->node = nullptr;
        KemUnordered_KemString__KemVoidPtrErase(&m->table, node);
        // Deleting a contact runs user callbacks and waits for others, so the manager's lock is
        // given up for it. The table may change meanwhile, which is why each round starts again
        // from its first entry.
        KemMutexUnlock(&m->lock);
        KemCsContactMgrContactDelete(c);
        KemCsContactMgrContactRelease(c); // the table's
        KemMutexLock(&m->lock);
    }
    KemMutexUnlock(&m->lock);
    // Comes last, because the deletions above still hand their connections to the connection
    // manager.
    KemCsConnMgrStop(&m->connMgr);
}

KemCsContactMgrContact* KemCsContactMgrNewContact(KemCsContactMgr* m, const KemString* id, bool secure,
                                                  void* userData)
{
    if (!m || !id)
        return nullptr;
    Contact* c = KemCsContactMgrContactCreate(id, secure, m->timerManager, &m->callbacks, m, userData,
                                              KemAllocatorGetDefault());
    if (!c)
    {
        KEM_LOG_ERROR(Category(), "ContactMgrNewContact failed, ContactCreate failed.");
        return nullptr;
    }
    // The contact now has two references: one for the table and one for the caller, who returns it
    // with KemCsContactMgrContactRelease.
    KemCsContactMgrContactRef(c);
    bool inserted = false;
    {
        KemMutexGuard g(&m->lock);
        void* value = c;
        auto* node = KemUnordered_KemString__KemVoidPtrInsert(&m->table, id, &value, &inserted);
        if (inserted)
            c->node = node;
    }
    if (!inserted)
    {
        KEM_LOG_ERROR(Category(), "ContactMgrNewContact failed, ContactTableAdd failed.");
        // Deleted before both references go, since destroying a contact that was not deleted is
        // logged as an error.
        KemCsContactMgrContactDelete(c);
        KemCsContactMgrContactRelease(c);
        KemCsContactMgrContactRelease(c);
        return nullptr;
    }
    KEM_LOG_INFO(Category(), "ContactMgrNewContact %p (id=%s, isSecure=%d).", (void*)c, KemStringGetCStr(id),
                 (int)secure);
    return c;
}

bool KemCsContactMgrDeleteContact(KemCsContactMgr* m, KemCsContactMgrContact* c)
{
    if (!m || !c)
        return false;
    KEM_LOG_INFO(Category(), "ContactMgr %p DeleteContact %p.", (void*)m, (void*)c);
    // Done before the table entry is removed and without the manager's lock, as it runs user
    // callbacks. Until the removal KemCsContactMgrGetContactById can still return the contact, but
    // connecting and sending then fail because it is marked deleted.
    if (!KemCsContactMgrContactDelete(c))
    {
        KEM_LOG_INFO(Category(), "ContactMgr %p DeleteContact %p - already deleted.", (void*)m, (void*)c);
        return false;
    }
    bool listed = false;
    {
        KemMutexGuard g(&m->lock);
        // The entry may already have been taken out by KemCsContactMgrStop, which then releases
        // the table's reference itself. The caller's own reference is not touched in either case.
        if (c->node)
        {
            KemUnordered_KemString__KemVoidPtrErase(&m->table, c->node);
            c->node = nullptr;
            listed = true;
        }
    }
    if (listed)
        KemCsContactMgrContactRelease(c);
    return true;
}

KemCsContactMgrContact* KemCsContactMgrGetContactById(KemCsContactMgr* m, const KemString* id)
{
    if (!m || !id)
        return nullptr;
    KEM_LOG_INFO(Category(), "ContactMgr %p GetContactById %s.", (void*)m, KemStringGetCStr(id));
    KemMutexGuard g(&m->lock);
    auto* node = KemUnordered_KemString__KemVoidPtrFind(&m->table, id);
    if (node == KemUnordered_KemString__KemVoidPtrEnd(&m->table))
        return nullptr;
    // The reference is taken under the manager's lock, so the table cannot give up its own in
    // between. The caller must release it.
    return KemCsContactMgrContactRef(static_cast<Contact*>(node->value.second));
}

bool KemCsContactMgrConnectToContact(KemCsContactMgr* m, KemCsContactMgrContact* c, const KemString* address,
                                     KemTime reconnectDelay, bool limitedRetries, uint32_t maxRetries,
                                     bool tlsDataGiven, const KemString* caList, const KemString* certificate,
                                     const KemString* privateKey, const KemString* privateKeyPassword,
                                     bool useTls12Only, bool verifyServer)
{
    if (!m)
        return false;
    return KemCsContactMgrContactConnectTo(c, &m->connMgr, address, KEM_CS_CONTACT_MGR_ABORT_TIME, reconnectDelay,
                                           limitedRetries, maxRetries, tlsDataGiven, caList, certificate, privateKey,
                                           privateKeyPassword, useTls12Only, verifyServer);
}

// ---- Contact ------------------------------------------------------------------------------------------

KemCsContactMgrContact* KemCsContactMgrContactCreate(const KemString* id, bool secure, KemTimerManager* timerManager,
                                                     const KemCsContactMgrCallbacks* callbacks,
                                                     KemCsContactMgr* owner, void* userData, KemAllocator* allocator)
{
    if (!id || !timerManager || !callbacks || !callbacks->message || !callbacks->transactionEnded || !allocator)
        return nullptr;
    void* memory = KemAllocatorAllocate(allocator, sizeof(Contact));
    if (!memory)
    {
        KEM_LOG_ERROR(Category(), "ContactMgrContactCreate failed: could not allocate contact.");
        return nullptr;
    }
    auto* c = new (memory) Contact{};
    // Verification is on until a connect call with TLS data says otherwise, so a secure contact
    // connecting without such data has the server verified.
    c->verifyServer = 1;
    // The stage tells how much was built: 1 nothing, 2 the id, 3 also the lock, 4 also the gate.
    // With stage 3, for example, the lock and the id are destructed but not the gate. A new member
    // that can fail needs its place in this order.
    auto fail = [&](int stage, const char* text) -> Contact* {
        KEM_LOG_ERROR(Category(), "%s", text);
        if (stage >= 4)
            KemSessionEntryGateDestruct(&c->gate);
        if (stage >= 3)
            KemMutexDestruct(&c->lock);
        if (stage >= 2)
            KemStringDestruct(&c->id);
        c->~Contact();
        KemAllocatorDeallocate(allocator, memory, sizeof(Contact));
        return nullptr;
    };
    if (!KemStringConstructCopy(&c->id, id))
        return fail(1, "ContactMgrContactCreate failed: could not copy id string.");
    if (!KemMutexConstruct(&c->lock))
        return fail(2, "ContactMgrContactCreate failed: could not allocate contact.");
    if (!KemSessionEntryGateConstruct(&c->gate, false, allocator))
        return fail(3, "ContactMgrContactCreate failed: could not construct callback guard.");
    KemList_KemVoidPtrConstructDefault(&c->pending, allocator);
    if (!KemUnordered_KemUint__KemVoidPtrConstruct(&c->transactions, &NumberHash, 10, allocator, allocator))
    {
        // The pending list has no stage of its own, so it is undone here before the common
        // cleanup.
        KemList_KemVoidPtrDestruct(&c->pending);
        return fail(4, "ContactMgrContactCreate failed: could not construct transaction table.");
    }
    c->owner = owner;
    c->timerManager = timerManager;
    c->allocator = allocator;
    c->callbacks = *callbacks;
    c->userData = userData;
    c->secure = secure;
    // The creator holds the first reference; the last release leads to
    // KemCsContactMgrContactDestroy.
    KemRefCountedInitConstruct(&c->ref, &DestroyAtLastReference);
    KEM_LOG_INFO(Category(), "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", (void*)c,
                 KemStringGetCStr(id), (int)secure, (void*)timerManager, (void*)owner);
    return c;
}

void KemCsContactMgrContactDestroy(KemCsContactMgrContact* c)
{
    if (!c)
        return;
    KEM_LOG_INFO(Category(), "Contact %p destroyed", (void*)c);
    if (!c->deleted)
        KEM_LOG_ERROR(Category(), "ContactMgr Contact that has not been deleted is being destroyed.");
    // The table is empty by now, because each transaction holds a contact reference until it is
    // cancelled.
    KemUnordered_KemUint__KemVoidPtrDestruct(&c->transactions);
    QueueDrop(c);
    KemList_KemVoidPtrDestruct(&c->pending);
    KemSessionEntryGateDestruct(&c->gate);
    KemMutexDestruct(&c->lock);
    StoreString(&c->address, &c->hasAddress, nullptr);
    StoreString(&c->caList, &c->hasCaList, nullptr);
    StoreString(&c->certificate, &c->hasCertificate, nullptr);
    StoreString(&c->privateKey, &c->hasPrivateKey, nullptr);
    StoreString(&c->privateKeyPassword, &c->hasPrivateKeyPassword, nullptr);
    KemStringDestruct(&c->id);
    // The allocator is read out first, as the record that holds it is gone before the memory is
    // returned.
    KemAllocator* a = c->allocator;
    c->~Contact();
    KemAllocatorDeallocate(a, c, sizeof(Contact));
}

KemCsContactMgrContact* KemCsContactMgrContactRef(KemCsContactMgrContact* c)
{
    KemRefCountedInitAddReference(&c->ref);
    return c;
}

bool KemCsContactMgrContactRelease(KemCsContactMgrContact* c)
{
    return KemRefCountedInitRelease(&c->ref);
}

bool KemCsContactMgrContactConnectTo(KemCsContactMgrContact* c, KemCsConnMgr* connMgr, const KemString* address,
                                     KemTime abortTime, KemTime reconnectDelay, bool limitedRetries,
                                     uint32_t maxRetries, bool tlsDataGiven, const KemString* caList,
                                     const KemString* certificate, const KemString* privateKey,
                                     const KemString* privateKeyPassword, bool useTls12Only, bool verifyServer)
{
    if (!c || !connMgr)
        return false;
    KEM_LOG_INFO(Category(), "ContactConnectTo %p (address=%s).", (void*)c,
                 address ? KemStringGetCStr(address) : "NULL");
    KemMutexGuard g(&c->lock);
    // A contact has one connection at a time, and a waiting reconnect timer counts as one in the
    // making. After a failed call neither is left, so this may be called again.
    if (c->deleted || c->connection || c->reconTimer)
    {
        KEM_LOG_INFO(Category(), "ContactConnectTo %p not currently allowed.", (void*)c);
        return false;
    }
    c->limitedRetries = limitedRetries;
    c->reconnectDelay = reconnectDelay;
    c->maxRetries = maxRetries;
    // Stays set even if the attempt below fails. From then on the contact makes its own
    // connections: KemCsContactMgrContactUseConn is refused, and a closed connection may be
    // followed by a reconnection.
    c->connectRequested = true;
    // Reset before the attempt, because Attempt sets it at once when the transport connects
    // without waiting.
    c->connectedSinceAttempt = false;
    c->retryCount = 0;
    // Without a new address the one from an earlier successful call is used again.
    const KemString* target = address ? address : Stored(&c->address, c->hasAddress);
    if (!target)
    {
        KEM_LOG_ERROR(Category(), "ContactConnectTo %p failed, no address.", (void*)c);
        return false;
    }
    // TLS data given with this call is used directly from the arguments; otherwise the data of an
    // earlier call applies.
    TlsData tls = !c->secure ? StoredTls(c)
                  : tlsDataGiven ? TlsData{caList, certificate, privateKey, privateKeyPassword, useTls12Only, verifyServer}
                                 : StoredTls(c);
    if (!Attempt(c, connMgr, target, abortTime, tls))
    {
        KEM_LOG_ERROR(Category(), "ContactConnectTo %p failed, ContactConnEstablish failed.", (void*)c);
        return false;
    }
    // Address and TLS data are stored only after the attempt was started, so a failed call leaves
    // the earlier ones in place for reconnections.
    bool stored = true;
    if (address)
        stored = StoreString(&c->address, &c->hasAddress, address);
    if (c->secure && tlsDataGiven)
    {
        c->useTls12Only = useTls12Only;
        c->verifyServer = verifyServer;
        // StoreString stands before && on purpose: each string is stored even when an earlier one
        // failed, and a single failure still leaves stored false.
        stored = StoreString(&c->caList, &c->hasCaList, caList) && stored;
        stored = StoreString(&c->certificate, &c->hasCertificate, certificate) && stored;
        stored = StoreString(&c->privateKey, &c->hasPrivateKey, privateKey) && stored;
        stored = StoreString(&c->privateKeyPassword, &c->hasPrivateKeyPassword, privateKeyPassword) && stored;
    }
    if (!stored)
        // The connection stands, but a later reconnection would lack its data.
        KEM_LOG_ERROR(Category(), "ContactConnectTo %p: could not store the connection data.", (void*)c);
    return true;
}

bool KemCsContactMgrContactUseConn(KemCsContactMgrContact* c, KemCsConnMgr* connMgr, KemCsConnMgrConn* conn)
{
    if (!c || !connMgr || !conn)
        return false;
    KEM_LOG_INFO(Category(), "ContactUseConn %p (connection=%p).", (void*)c, (void*)conn);
    KemCsConnMgrConn* old;
    {
        KemMutexGuard g(&c->lock);
        // Refused for a contact that makes its own connections. A secure contact takes only a
        // secure connection, while a plain one takes either kind.
        if (c->deleted || c->connectRequested || (c->secure && !conn->secure))
        {
            KEM_LOG_ERROR(Category(), "ContactUseConn %p failed, not allowed.", (void*)c);
            return false;
        }
        old = c->connection;
        c->connection = KemCsConnMgrConnRef(conn);
        c->connMgr = connMgr;
        // From here on the connection's events go to this contact instead of the contactless
        // callback. The contact reference taken next belongs to the connection and is given back
        // by DropConnection.
        KemCsConnMgrConnSetUserData(conn, c);
        KemCsContactMgrContactRef(c);
        c->connectedSinceAttempt = true;
    }
    // An accepted connection would otherwise close by itself after the auto-close time although a
    // contact now uses it.
    KemCsConnMgrConnStopAutoClose(conn);
    DropConnection(c, old);
    return true;
}

bool KemCsContactMgrContactSendRequest(KemCsContactMgrContact* c, uint32_t requestNum, int32_t requestType,
                                       void* requestData, KemTime timeout, const void* bytes, uint32_t length)
{
    // A timeout of 0 or less is refused, because the timer is what ends a request that gets no
    // answer.
    if (!c || !bytes || length == 0 || timeout <= 0)
        return false;
    KEM_LOG_INFO(Category(),
                 "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, msgBufLen=%lu).",
                 (void*)c, requestNum, requestType, requestData, (long long)timeout, (unsigned long)length);
    Transaction* t = nullptr;
    {
        KemMutexGuard g(&c->lock);
        if (c->deleted)
        {
            KEM_LOG_INFO(Category(), "ContactSendRequest %p failed, contacted deleted.", (void*)c);
            return false;
        }
        // With a connection or a running reconnect timer the request can be sent or queued. With
        // neither, only a contact that has been asked to connect before may try again here.
        if (!c->connection && !c->reconTimer)
        {
            if (!c->connectRequested)
            {
                KEM_LOG_INFO(Category(), "ContactSendRequest %p failed, no connection.", (void*)c);
                return false;
            }
            // With unlimited retries a connection or a timer is expected to be there, so having
            // neither counts as an error and no attempt is made from here. A new connect call can
            // start over.
            if (!c->limitedRetries)
            {
                KEM_LOG_ERROR(Category(), "ContactSendRequest %p failed, retry mechanism failed.", (void*)c);
                return false;
            }
            KEM_LOG_INFO(Category(), "ContactSendRequest %p reconnecting.", (void*)c);
            // With limited retries a new request opens a fresh round: the count restarts at 0, and
            // retries after a close again depend on this round having connected once.
            c->connectedSinceAttempt = false;
            c->retryCount = 0;
            if (!c->hasAddress || !Attempt(c, c->connMgr, &c->address, c->abortTime, StoredTls(c)))
            {
                KEM_LOG_INFO(Category(), "ContactSendRequest %p failed, connection attempt failed.", (void*)c);
                return false;
            }
        }
        // Entered before sending, so that nothing goes out for a request that could not be
        // registered and the answer finds its transaction.
        bool started = TransactionStart(c, requestNum, requestType, requestData, timeout, &t);
        if (started)
        {
            // Exactly one of reconnect timer and connection is set here. With the timer the
            // message waits for ReconExpired; otherwise it is sent at once, also on a connection
            // still being established.
            bool sent = c->reconTimer ? QueueAppend(c, bytes, length)
                                      : KemCsConnMgrConnSendMsg(c->connection, bytes, length);
            if (sent)
                return true;
            KEM_LOG_ERROR(Category(), "ContactSendRequest %p failed, Send or QueueMsg failed.", (void*)c);
            TransactionComplete(c, t);
        }
        else
        {
            KEM_LOG_INFO(Category(), "ContactSendRequest %p failed, ContactTransactionStart failed.", (void*)c);
        }
    }
    // The record is freed after the lock, also when the table refused it. The user gets no
    // transactionEnded for it: the false result is the only report.
    if (t)
        TransactionCancel(t);
    return false;
}

bool KemCsContactMgrContactRequestComplete(KemCsContactMgrContact* c, uint32_t requestNum, int32_t* requestTypeOut,
                                           void** requestDataOut)
{
    if (!c)
        return false;
    KEM_LOG_INFO(Category(), "ContactRequestComplete %p (requestNum=%u).", (void*)c, requestNum);
    Transaction* t;
    {
        KemMutexGuard g(&c->lock);
        if (c->deleted)
        {
            KEM_LOG_INFO(Category(), "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.", (void*)c,
                         requestNum);
            return false;
        }
        // Matches an answer to its request. False means that the number is unknown or its
        // transaction has already ended, for example by timeout, so the same request is not
        // reported twice.
        KemUint key = requestNum;
        auto* node = KemUnordered_KemUint__KemVoidPtrFind(&c->transactions, &key);
        if (node == KemUnordered_KemUint__KemVoidPtrEnd(&c->transactions))
            return false;
        t = static_cast<Transaction*>(node->value.second);
        if (!TransactionComplete(c, t))
            return false;
        // Copied out under the lock, because the record is freed by TransactionCancel below.
        if (requestTypeOut)
            *requestTypeOut = t->requestType;
        if (requestDataOut)
            *requestDataOut = t->requestData;
    }
    TransactionCancel(t);
    return true;
}

bool KemCsContactMgrContactDelete(KemCsContactMgrContact* c)
{
    if (!c)
        return false;
    KEM_LOG_INFO(Category(), "ContactDelete %p.", (void*)c);
    KemTimer* timer;
    KemCsConnMgrConn* conn;
    {
        KemMutexGuard g(&c->lock);
        if (c->deleted)
            return false;
        // Set first and under the lock: from here on no request, connection or timer can be added,
        // so what is collected below is all there is. A second call returns false.
        c->deleted = true;
        timer = ReconStop(c);
        conn = c->connection;
        c->connection = nullptr;
        QueueDrop(c);
    }
    KemCsContactMgrContactRef(c); // the releases below must not end the contact before its gate closes
    ReconCancel(c, timer);
    DropConnection(c, conn);
    // Ends the open transactions one at a time, since cancelling and the user's callback need the
    // lock released. No new ones can start, so the loop comes to an end. Each one found here is
    // reported through transactionEnded.
    for (;;)
    {
        Transaction* t;
        {
            KemMutexGuard g(&c->lock);
            if (KemUnordered_KemUint__KemVoidPtrEmpty(&c->transactions))
                break;
            t = static_cast<Transaction*>(KemUnordered_KemUint__KemVoidPtrBegin(&c->transactions)->value.second);
            TransactionComplete(c, t);
        }
        // Read before TransactionCancel frees the record; the callback runs only after its timer
        // is gone.
        const uint32_t number = t->requestNum;
        const int32_t type = t->requestType;
        void* data = t->requestData;
        TransactionCancel(t);
        if (KemSessionEntryGateEnter(&c->gate))
        {
            c->callbacks.transactionEnded(c, c->userData, number, type, data);
            KemSessionEntryGateLeave(&c->gate);
        }
    }
    // Closed after the loop, whose own callbacks still had to pass the gate. No callback can start
    // afterwards, so the user data is no longer needed by callbacks once this function has
    // returned.
    KemSessionEntryGateClose(&c->gate);
    KemCsContactMgrContactRelease(c);
    return true;
}

bool KemCsContactMgrContactConnConnected(KemCsContactMgrContact* c, KemCsConnMgrConn* conn)
{
    KEM_LOG_INFO(Category(), "ContactConnConnected %p (connection=%p).", (void*)c, (void*)conn);
    KemMutexGuard g(&c->lock);
    // An event from a connection that was replaced or given up may still arrive; only the current
    // connection counts.
    if (c->deleted || c->connection != conn)
    {
        KEM_LOG_INFO(Category(), "ContactConnConnected %p (connection=%p) connected event ignored.", (void*)c,
                     (void*)conn);
        return false;
    }
    // With limited retries this flag is what permits reconnecting after a close; the retry count
    // is not reset by a success.
    c->connectedSinceAttempt = true;
    return true;
}

bool KemCsContactMgrContactRecvMsg(KemCsContactMgrContact* c, KemCsConnMgrConn* conn, const uint8_t* bytes,
                                   uint32_t length)
{
    KEM_LOG_INFO(Category(), "ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", (void*)c, (void*)conn,
                 (unsigned long)length);
    KemMutexLock(&c->lock);
    if (c->deleted || c->connection != conn)
    {
        KEM_LOG_INFO(Category(), "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", (void*)c, (void*)conn);
        KemMutexUnlock(&c->lock);
        return false;
    }
    // Taken before unlocking, because another thread may then drop the connection and with it the
    // reference it holds on the contact.
    KemCsContactMgrContactRef(c);
    KemMutexUnlock(&c->lock);
    // While inside the gate, a deletion on another thread waits for this callback. If the gate is
    // closed, the message is dropped and the result is false.
    bool entered = KemSessionEntryGateEnter(&c->gate);
    if (entered)
    {
        c->callbacks.message(c, c->userData, conn, bytes, length);
        KemSessionEntryGateLeave(&c->gate);
    }
    KemCsContactMgrContactRelease(c);
    return entered;
}

bool KemCsContactMgrContactConnClosed(KemCsContactMgrContact* c, KemCsConnMgrConn* conn)
{
    KEM_LOG_INFO(Category(), "ContactConnClosed %p (connection=%p).", (void*)c, (void*)conn);
    {
        KemMutexGuard g(&c->lock);
        if (c->deleted || c->connection != conn)
        {
            KEM_LOG_INFO(Category(), "ContactConnClosed %p (connection=%p) close event ignored.", (void*)c,
                         (void*)conn);
            return false;
        }
        // Cleared before a new attempt, which stores its own connection here. The closed one stays
        // known through the parameter and is dropped at the end. Open transactions are left alone
        // and end by an answer, their timeout or the contact's deletion.
        c->connection = nullptr;
        // A limited contact reconnects only if it has connected at least once in this round. With
        // maxRetries 2 the first two closes lead to counts 1 and 2 and a new attempt each; at the
        // third, 2 < 2 is false and the contact waits for a request or a connect call.
        bool reconnect = c->connectRequested &&
                         (!c->limitedRetries || (c->connectedSinceAttempt && c->retryCount < c->maxRetries));
        if (reconnect)
        {
            ++c->retryCount;
            const KemTime elapsed = Now(c) - c->lastAttemptTime;
            bool timerOk = true;
            // Keeps attempts made from here at least the reconnect delay apart, measured from
            // their starts. With a delay of 5, an attempt at 100 and a close at 103, 3 have passed
            // and the timer runs for the other 2; a close at 107 leads to an attempt at once.
            if (elapsed >= c->reconnectDelay)
            {
                KEM_LOG_INFO(Category(), "ContactConnClosed %p reconnecting.", (void*)c);
                if (!c->hasAddress || !Attempt(c, c->connMgr, &c->address, c->abortTime, StoredTls(c)))
                {
                    KEM_LOG_ERROR(Category(), "ContactConnClosed %p reconnect failed, will try again.", (void*)c);
                    // The failed attempt has only just begun, so the full delay applies again.
                    timerOk = ReconStart(c, c->reconnectDelay);
                }
            }
            else
            {
                KEM_LOG_INFO(Category(), "ContactConnClosed %p reconnect delayed.", (void*)c);
                timerOk = ReconStart(c, c->reconnectDelay - elapsed);
            }
            if (!timerOk)
                KEM_LOG_ERROR(Category(),
                              "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                              (void*)c);
        }
    }
    // Also gives back the contact reference held for the closed connection, which may be the last
    // one, so nothing below uses the contact.
    DropConnection(c, conn);
    return true;
}

bool KemCsContactMgrContactHasConnection(KemCsContactMgrContact* c)
{
    KemMutexGuard g(&c->lock);
    // Also true while the connection is still being established.
    return c->connection != nullptr;
}

bool KemCsContactMgrContactReconnectPending(KemCsContactMgrContact* c)
{
    KemMutexGuard g(&c->lock);
    return c->reconTimer != nullptr;
}

uint32_t KemCsContactMgrContactGetRetryCount(KemCsContactMgrContact* c)
{
    KemMutexGuard g(&c->lock);
    // Counts reconnections since the last connect call, or since a request last opened a new
    // round.
    return c->retryCount;
}

uint32_t KemCsContactMgrContactGetPendingCount(KemCsContactMgrContact* c)
{
    KemMutexGuard g(&c->lock);
    // Messages wait here only while the reconnect timer runs; its expiry sends or drops them all.
    return KemList_KemVoidPtrSize(&c->pending);
}
