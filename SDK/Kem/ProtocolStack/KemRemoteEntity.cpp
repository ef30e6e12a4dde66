// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "ProtocolStack/KemRemoteEntity.h"

#include <cstring>
#include <new>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Os/KemTimer.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemProtocolStackInternal.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "ProtocolStack/KemStackConnection.h"
#include "ProtocolStack/KemTransaction.h"
#include "Transport/KemSocketAddress.h"

namespace
{
// Results of AddTransaction.
enum AddResult
{
    // The transaction sits on neither batched nor waiting, so the reference stays with the caller,
    // who reports the failure and drops it.
    kNotAccepted = 0,
    // The transaction went out in the packet just sent without ever being on batched. The caller
    // therefore reports it as sent, and DeliverSendLists covers the others of that packet.
    kSent = 1,
    // Whatever reference the caller passed in for the transaction now belongs to the batched list,
    // so the caller must not release it.
    kQueued = 2,
    kQueuedAfterSend = 3, // an earlier pending packet went out to make room
    // The reference has moved to the waiting list, and the text is not in any packet yet.
    kWaitingForConnection = 4
};

int Category()
{
    return KemProtocolStackGetLogCategory();
}

const char* Uri(const KemRemoteEntity* e)
{
    return KemStringGetCStr(&e->remoteUri);
}

// Gives storage with C++ initialisation only. The type's own Construct function must still run,
// and when that fails the record goes back through FreeRecord. Null when memory runs out.
template <class T>
T* AllocateRecord(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(T));
    return block ? new (block) T() : nullptr;
}

// Runs no destructor, so the record's Destruct function has to come first. T must be the allocated
// type, because the allocator is told the size again.
template <class T>
void FreeRecord(KemAllocator* allocator, T* record)
{
    KemAllocatorDeallocate(allocator, record, (uint32_t)sizeof(T));
}

// A timer that may have fired is freed with the entity's lock released: its callback takes that
// lock, and waiting for the callback while holding it would deadlock.
void FreeTimer(KemRemoteEntity* e, KemTimer* timer)
{
    KemTimerDestruct(timer); // waits for its callback running on another thread
    FreeRecord(KemProtocolStackGetTimerAllocator(e->stack), timer);
}

void FreeConnection(KemRemoteEntity* e, KemStackConnection* c)
{
    KemStackConnectionDestruct(c);
    FreeRecord(e->allocator, c);
}

// Gives the six transaction lists an index so that construction and destruction can loop over
// them. A new list needs an entry here and a higher bound in both loops.
KemVector_KemVoidPtr* Lists(KemRemoteEntity* e, int index)
{
    KemVector_KemVoidPtr* lists[] = {&e->waiting, &e->batched, &e->sent, &e->failed, &e->tunnelPending,
                                     &e->tunnelReleased};
    return lists[index];
}

// Renders the packet frame for localUri: the start tag (with the URIs escaped by the
// packet writer) and the end tag.
bool RenderFrame(KemRemoteEntity* e, const char* localUri, KemString* prefix, KemString* suffix)
{
    // The frame packet has no contents, so its text is just the start tag followed by the end tag.
    KemPacket frame;
    if (!KemPacketConstructCStr(&frame, localUri, Uri(e), KemPacketGetCurrentVersion(), e->allocator))
        return false;
    KemString text;
    KemStringConstructDefault(&text, e->allocator);
    bool ok = KemPacketWrite(&frame, false, true, &text);
    KemPacketDestruct(&frame);
    // The last '<' begins the end tag. For "<p></p>" it is at position 3, which makes the prefix
    // "<p>" and the suffix "</p>". A position of 0 would mean a single tag with nothing to split,
    // and counts as failure.
    int32_t split = ok ? KemStringFindLastChar(&text, KEM_STRING_END, '<') : -1;
    // If the second assignment fails, the suffix has already changed, so callers must discard both
    // strings on false.
    ok = split > 0 && KemStringAssignSubstring(suffix, &text, (uint32_t)split, text.length - (uint32_t)split) &&
         KemStringAssignSubstring(prefix, &text, 0, (uint32_t)split);
    KemStringDestruct(&text);
    return ok;
}

// Under the lock: makes localUri the new local URI and writes the pending packet's frame
// again from it, keeping the items. Nothing changes when memory runs out.
bool ChangeLocalUri(KemRemoteEntity* e, const char* localUri)
{
    // Everything that can fail works on these temporaries. The entity's fields are touched only
    // once all of them are complete.
    KemString prefix, suffix, uri;
    KemStringConstructDefault(&prefix, e->allocator);
    KemStringConstructDefault(&suffix, e->allocator);
    bool ok = KemStringConstructCStr(&uri, localUri, e->allocator) != nullptr;
    // Leaves a valid empty string behind a failed construction, so that the common cleanup below
    // can destruct all three.
    if (!ok)
        KemStringConstructDefault(&uri, e->allocator);
    // The length is noted before the items are appended, since afterwards prefix holds the whole
    // packet and no longer shows where its start tag ends.
    const uint32_t prefixLength = ok && RenderFrame(e, localUri, &prefix, &suffix) ? prefix.length : 0;
    // Copies just the items, which begin after the old start tag. With an old tag of 40 bytes, a
    // packet of 100 and a new tag of 50, 60 bytes are carried over and the packet becomes 110
    // bytes long.
    ok = ok && prefixLength > 0 &&
         KemStringAppendSubstring(&prefix, &e->packet, e->prefixLength, e->packet.length - e->prefixLength);
    if (ok)
    {
        // Swapping needs no memory, so packet, suffix, URI and prefix length change together. If
        // they disagreed, SendPacket would cut the packet back at the wrong place.
        KemStringSwap(&e->packet, &prefix);
        KemStringSwap(&e->suffix, &suffix);
        KemStringSwap(&e->localUri, &uri);
        e->prefixLength = prefixLength;
    }
    KemStringDestruct(&prefix);
    KemStringDestruct(&suffix);
    KemStringDestruct(&uri);
    return ok;
}

// Appends every element of from to to and empties from. Room in to was reserved when the
// elements were added (see ReserveMoves), so this never allocates.
void MoveAll(KemVector_KemVoidPtr* from, KemVector_KemVoidPtr* to)
{
    if (KemVector_KemVoidPtrEmpty(from))
        return;
    if (KemVector_KemVoidPtrEmpty(to))
    {
        KemVector_KemVoidPtrSwap(from, to); // one allocator: storage is exchanged
    }
    else
    {
        // The target still holds transactions that DeliverSendLists has not taken yet, so the new
        // ones are added behind them.
        bool ok = KemVector_KemVoidPtrInsertRange(to, to->end, from->begin, from->end);
        KEM_ASSERT(ok);
    }
    KemVector_KemVoidPtrClear(from);
}

// Makes room for extra more elements, at least doubling so that repeated single additions rarely
// allocate. Capacity 16 with 16 elements and one extra grows to 32; an empty vector starts at 16;
// a need of 40 with capacity 16 gives exactly 40.
bool ReserveFor(KemVector_KemVoidPtr* v, uint32_t extra)
{
    uint32_t need = KemVector_KemVoidPtrSize(v) + extra;
    uint32_t capacity = KemVector_KemVoidPtrCapacity(v);
    if (capacity >= need)
        return true;
    uint32_t target = need < 2 * capacity ? 2 * capacity : need;
    return KemVector_KemVoidPtrReserve(v, target < 16 ? 16 : target);
}

// Room for one more batched transaction and for moving every batched one to sent or
// failed, so that a packet's outcome never needs memory.
bool ReserveMoves(KemRemoteEntity* e)
{
    // Counts the transaction about to be added, because it moves together with the others when the
    // packet goes out.
    const uint32_t n = KemVector_KemVoidPtrSize(&e->batched) + 1;
    return ReserveFor(&e->batched, 1) && ReserveFor(&e->sent, n) && ReserveFor(&e->failed, n) &&
           (!e->tunnel || ReserveFor(&e->tunnelPending, 1));
}

// Under the lock: sends the pending packet and cuts it back to its start tag; the batched
// transactions move to sent or failed.
bool SendPacket(KemRemoteEntity* e)
{
    // The end tag is added only now, so that items can be appended to the pending packet until the
    // last moment. If this fails nothing is sent and the batched transactions count as failed.
    bool ok = KemStringAppend(&e->packet, &e->suffix) != nullptr;
    if (ok && e->tunnel)
    {
        // The tunnel gets a list of its own because it needs the transactions until its delivery
        // report, long after the entity has begun collecting for the next packet.
        // KemRemoteEntityOnTunnelSendComplete frees it.
        KemVector_KemVoidPtr* handed = AllocateRecord<KemVector_KemVoidPtr>(e->allocator);
        ok = handed && KemVector_KemVoidPtrConstructCopy(handed, &e->tunnelPending);
        if (!ok)
        {
            if (handed)
                FreeRecord(e->allocator, handed);
            // The references stay on tunnelPending and go with the next packet.
        }
        else
        {
            // The copy took over the references along with the pointers, so the old list is
            // emptied without releasing them.
            KemVector_KemVoidPtrClear(&e->tunnelPending);
            // Counted before the tunnel sees it, so that a report can never find it uncounted.
            e->tunnelReports.fetch_add(1, std::memory_order_acq_rel);
            // On success the list belongs to the tunnel until its report. On refusal it is still
            // ours and is taken apart below.
            ok = e->tunnel->ops->send(e->tunnel, e->packet.data, e->packet.length, handed);
            if (!ok)
            {
                // No report will come for a refused packet. Leaving it counted would hold back the
                // entity's deletion.
                e->tunnelReports.fetch_sub(1, std::memory_order_acq_rel);
                for (void** p = handed->begin; p != handed->end; ++p)
                {
                    // The release is put off to DeliverSendLists, which runs outside the lock. It
                    // happens here only when the list has no room for the pointer.
                    if (!KemVector_KemVoidPtrPushBack(&e->tunnelReleased, p))
                        KemTransactionRemoveReference(static_cast<KemTransaction*>(*p));
                }
                KemVector_KemVoidPtrDestruct(handed);
                FreeRecord(e->allocator, handed);
            }
        }
    }
    else if (ok)
    {
        // A peer with a known address is reached over the connection opened to it, any other one
        // over the connection it opened itself. AddTransaction picks the carrier by the same test,
        // and the two must agree.
        KemStackConnection* c = e->hasAddress ? e->outbound : e->inbound;
        ok = c && KemStackConnectionSend(c, e->packet.data, e->packet.length);
    }
    if (ok)
    {
        KEM_LOG_SENT(Category(), "%s->%s:", e->localName, Uri(e));
        KEM_PROTOCOL_LOG_TEXT(KemLogLevelSent, Category(), e->packet.data, e->packet.length);
        // Under the lock the transactions are only sorted by outcome. They learn of it when the
        // caller has unlocked and runs DeliverSendLists.
        MoveAll(&e->batched, &e->sent);
    }
    else
    {
        KEM_LOG_ERROR(Category(), "Send to %s failed", Uri(e));
        MoveAll(&e->batched, &e->failed);
    }
    // Removes the items and the end tag whatever the outcome, so the next packet starts from the
    // bare start tag. The items of a failed packet are not kept here; sending again is up to their
    // transactions.
    KemStringErase(&e->packet, e->prefixLength, e->packet.length - e->prefixLength);
    return ok;
}

void BatchTimerFired(KemTimer* timer, void* data);

// Under the lock: adds one item (a transaction's text, or an ack without transaction) to
// the pending packet. A batching timer taken from the entity is handed back in *timer.
int AddTransaction(KemRemoteEntity* e, KemTransaction* t, const KemString* item, KemTimer** timer)
{
    *timer = nullptr;
    // The stop has already taken the connections away. Going on would open a new outbound
    // connection that the stop no longer frees.
    if (e->stopped)
        return kNotAccepted;
    // An ended transaction never puts its text on the wire (an answer after the
    // application's time ran out, a response after the stack stopped).
    if (t && KemTransactionGetState(t) == KemTransactionStateDone)
        return kNotAccepted;
    const KemProtocolStackParams* p = e->params;

    // The carrier.
    if (!e->tunnel)
    {
        // With a tunnel this whole block is skipped: the tunnel's own send decides whether the
        // packet can go.
        KemStackConnection* c = e->hasAddress ? e->outbound : e->inbound;
        uint32_t status = KemTransportConnectionClosed;
        if (c)
        {
            // A stack connection that has no transport connection counts as closed.
            status = c->connection ? KemTransportConnectionGetStatus(c->connection)
                                   : (uint32_t)KemTransportConnectionClosed;
        }
        else
        {
            // Without an address there is nothing to connect to. Such a peer can be answered only
            // while its own connection exists.
            if (!e->hasAddress)
                return kNotAccepted;
            // The first item for a peer with an address opens the connection. Construction fills
            // in status, so the checks below treat a new connection just like an existing one.
            c = AllocateRecord<KemStackConnection>(e->allocator);
            if (!c)
                return kNotAccepted;
            e->outbound = c;
            if (!KemStackConnectionConstructOutbound(c, e->stack, e->transport, e->socket, e, &e->remoteAddress,
                                                     &status))
            {
                FreeRecord(e->allocator, c);
                e->outbound = nullptr;
                return kNotAccepted;
            }
        }
        if (status == KemTransportConnectionConnecting)
        {
            if (!t)
                return kNotAccepted; // an ack waits for no connection
            // This local hides the parameter of the same name: what is queued is the transaction
            // pointer, not its text. KemRemoteEntityOnConnectComplete empties the list once the
            // attempt has ended.
            void* item = t;
            return KemVector_KemVoidPtrPushBack(&e->waiting, &item) ? kWaitingForConnection : kNotAccepted;
        }
        // A closed or failed connection is not replaced here. A new one can be opened only after
        // KemRemoteEntityForgetConnection has cleared the pointer.
        if (status != KemTransportConnectionConnected)
            return kNotAccepted;
    }

    // The size of a packet holding this item alone. If even that is over the limit, sending the
    // pending packet first would not help. The sum has 64 bits because the reliable limit is the
    // largest 32-bit value and a 32-bit sum could wrap.
    const uint64_t frame = (uint64_t)e->suffix.length + e->prefixLength;
    if (frame + item->length > p->maxPacketSize)
    {
        KEM_LOG_ERROR(Category(), "Message exceeds maximum packet size");
        return kNotAccepted;
    }
    // The pending packet already contains the start tag, so only the end tag and the item are
    // added. With a limit of 1000, a packet of 700, an end tag of 20 and an item of 300 the sum is
    // 1020, and the pending packet has to leave first.
    const bool tooBig = (uint64_t)e->suffix.length + item->length + e->packet.length > p->maxPacketSize;
    // With a maximum of 16 and 15 batched, this transaction is the sixteenth and the packet goes
    // at once with it inside. This does not apply when the pending packet leaves early, since the
    // batch then starts again from empty.
    const bool flushNow = !tooBig && t && KemVector_KemVoidPtrSize(&e->batched) + 1 >= p->maxPerPacket;
    // Comes before any change, so a refusal for lack of memory leaves the packet, the batch and
    // its timer as they were.
    if (t && !ReserveMoves(e))
        return kNotAccepted;

    // The timer is only detached here, because its callback may be waiting for the lock held now.
    // The caller destroys it after unlocking, and a callback that still gets in finds that
    // sendTimer is no longer its own.
    if (tooBig || flushNow)
    {
        *timer = e->sendTimer;
        e->sendTimer = nullptr;
        // In the other case the packet waits for this item and is sent further down.
        if (tooBig)
            SendPacket(e);
    }
    if (!KemStringAppend(&e->packet, item))
    {
        if (!KemVector_KemVoidPtrEmpty(&e->batched) && !e->sendTimer)
            SendPacket(e); // its timer was handed back: what is batched must not be left behind
        return kNotAccepted;
    }
    // An ack starts no timer and does not count towards maxPerPacket. It stays in the pending
    // packet until something else causes that packet to be sent.
    if (!t)
        return tooBig ? kQueuedAfterSend : kQueued;
    // The tunnel needs a reference beside the one for the batch: the batch's ends when the packet
    // is sent, the tunnel's lasts until delivery is reported. It is listed before any send below,
    // because SendPacket hands over the list as it stands.
    if (e->tunnel)
    {
        KemTransactionAddReference(t);
        void* ref = t;
        KemVector_KemVoidPtrPushBack(&e->tunnelPending, &ref); // reserved
    }
    // The transaction is not put on batched here, since the return value already tells the caller
    // its outcome. Listing it as well would report it twice and release its reference twice.
    if (p->sendDelay == 0 || flushNow)
        return SendPacket(e) ? kSent : kNotAccepted;

    void* ref = t;
    KemVector_KemVoidPtrPushBack(&e->batched, &ref); // reserved
    // Only the first transaction of a batch starts the timer and later ones ride along, so the
    // delay runs from the first. With 20 ms, one added after 15 ms waits about 5 ms more.
    if (KemVector_KemVoidPtrSize(&e->batched) == 1)
    {
        KEM_ASSERT(e->sendTimer == nullptr);
        KemTimer* batch = AllocateRecord<KemTimer>(KemProtocolStackGetTimerAllocator(e->stack));
        bool started = batch && KemTimerConstruct(batch, &BatchTimerFired, e, KemProtocolStackGetTimerManager(e->stack)) &&
                       KemTimerStart(batch, p->sendDelay);
        if (!started)
        {
            if (batch)
                FreeTimer(e, batch);
            // No timer to wait for: the packet goes now.
            KemVector_KemVoidPtrPopBack(&e->batched);
            return SendPacket(e) ? kSent : kNotAccepted;
        }
        // The callback may already be running by now, but it waits for the lock and so finds this
        // pointer set when it compares.
        e->sendTimer = batch;
    }
    return tooBig ? kQueuedAfterSend : kQueued;
}

// Tells the transactions of sent and failed packets, outside the lock, and releases their
// references; then the references a refused tunnel send left over.
void DeliverSendLists(KemRemoteEntity* e)
{
    // Takes one transaction at a time and unlocks before telling it, so the code it runs can use
    // the entity again. Several threads may be in this loop together; each pop gives a transaction
    // to exactly one of them. Transactions come off the back, so they are not told in sending
    // order.
    for (;;)
    {
        KemTransaction* t = nullptr;
        bool sent = false;
        KemMutexLock(&e->lock);
        if (!KemVector_KemVoidPtrEmpty(&e->sent))
        {
            t = static_cast<KemTransaction*>(*KemVector_KemVoidPtrBack(&e->sent));
            KemVector_KemVoidPtrPopBack(&e->sent);
            sent = true;
        }
        else if (!KemVector_KemVoidPtrEmpty(&e->failed))
        {
            t = static_cast<KemTransaction*>(*KemVector_KemVoidPtrBack(&e->failed));
            KemVector_KemVoidPtrPopBack(&e->failed);
        }
        KemMutexUnlock(&e->lock);
        if (!t)
            break;
        if (sent)
            KemTransactionSent(t);
        else
            KemTransactionSendFailed(t);
        // Drops the reference that came with the batched list. A tunnel's own reference is
        // separate and remains.
        KemTransactionRemoveReference(t);
    }
    if (!e->tunnel)
        return;
    // The whole list is exchanged under the lock and released outside it, since a release may be a
    // transaction's last.
    KemVector_KemVoidPtr released;
    KemVector_KemVoidPtrConstructDefault(&released, e->allocator);
    KemMutexLock(&e->lock);
    KemVector_KemVoidPtrSwap(&released, &e->tunnelReleased);
    KemMutexUnlock(&e->lock);
    for (void** p = released.begin; p != released.end; ++p)
        KemTransactionRemoveReference(static_cast<KemTransaction*>(*p));
    KemVector_KemVoidPtrDestruct(&released);
}

void BatchTimerFired(KemTimer* timer, void* data)
{
    KemRemoteEntity* e = static_cast<KemRemoteEntity*>(data);
    KemProtocolStack* stack = e->stack;
    // Until this callback gives up its timer, whoever takes the timer (a sender, or the stop
    // before destruction) waits for it, so the entity is alive here. Once sendTimer is
    // cleared nobody waits any more and the last reference may go on another thread (the
    // answers delivered below end their transactions): the callback holds one of its own.
    if (!KemProtocolStackHoldRemote(stack, e))
        return; // being destroyed: its stop sends the packet and destroys the timer
    bool mine = false;
    KemMutexLock(&e->lock);
    // A sender may have taken this timer, and a later batch may even have started another. The
    // comparison catches both, and the addresses cannot coincide because the taken timer is freed
    // only after this callback has ended.
    if (timer == e->sendTimer)
    {
        SendPacket(e);
        e->sendTimer = nullptr;
        mine = true;
    }
    KemMutexUnlock(&e->lock);
    if (mine)
    {
        FreeTimer(e, timer); // from inside its own callback: no wait
        // Comes after unlocking, as DeliverSendLists takes the same lock itself.
        DeliverSendLists(e);
    }
    // Else taken by a sender, who destroys it.
    KemProtocolStackReleaseRemote(stack, e);
}

// Puts an acknowledgement of response number id into the next packet to the peer.
void Acknowledge(KemRemoteEntity* e, uint32_t id)
{
    KemTimer* timer = nullptr;
    int result = kNotAccepted;
    KemMutexLock(&e->lock);
    // ackText is one buffer reused for every ack, so it is filled and used within a single hold of
    // the lock. Number 7 becomes "<ack>7</ack>", which AddTransaction copies into the packet.
    KemStringClear(&e->ackText);
    if (KemStringAppendFormatted(&e->ackText, "<ack>%u</ack>", id))
        result = AddTransaction(e, nullptr, &e->ackText, &timer);
    KemStringClear(&e->ackText);
    KemMutexUnlock(&e->lock);
    // An ack never yields kSent, but making room for it can send an earlier packet whose
    // transactions must now be told. An ack that is refused is simply dropped.
    if (result == kQueuedAfterSend)
        DeliverSendLists(e);
    if (timer)
        FreeTimer(e, timer);
}

// The output must not be constructed beforehand. The entity's list stays a valid empty vector that
// can be filled again, while the caller owns what was taken and has to dispose of it.
void TakeList(KemRemoteEntity* e, KemVector_KemVoidPtr* list, KemVector_KemVoidPtr* out)
{
    KemVector_KemVoidPtrConstructDefault(out, e->allocator);
    KemVector_KemVoidPtrSwap(out, list);
}

// Destructs the vector as well as releasing its references, so the vector cannot be used
// afterwards. If the vector itself was allocated, its memory is still the caller's to free.
void ReleaseAll(KemVector_KemVoidPtr* list)
{
    for (void** p = list->begin; p != list->end; ++p)
        KemTransactionRemoveReference(static_cast<KemTransaction*>(*p));
    KemVector_KemVoidPtrDestruct(list);
}

void ProcessRequest(KemRemoteEntity* e, const KemRequest* request)
{
    const uint32_t* number = KemRequestGetTransactionId(request);
    // A missing number is read as 0, which KemRemoteEntitySendRequest never gives out.
    const uint32_t n = number ? *number : 0;
    KEM_LOG_RECEIVED(Category(), "Request %u. (%s)", n, Uri(e));
    void* handlerData = nullptr;
    KemProtocolStackRequestHandler handler = KemProtocolStackGetRequestHandler(e->stack, &handlerData);
    // Checked before the transaction is created, so a request that nobody handles leaves nothing
    // behind and gets no answer.
    if (!handler)
        return;
    // The flags choose the answering side and allow creation. Both sides use their own numbers, so
    // request 5 from the peer and our own request 5 are different transactions.
    KemTransaction* t = KemTransactionManagerGetTransaction(&e->transactions, n, false, true);
    if (!t)
    {
        KEM_LOG_INFO(Category(), "Ignoring duplicate request %u from %s. Response already acked.", n, Uri(e));
        return;
    }
    // The handler takes over the reference and gives it back through KemRemoteEntitySendResponse.
    // On false the application does not see the request, so the reference ends here.
    if (KemTransactionOnRcvdRequest(t))
        handler(e->stack, e, t, request, handlerData); // the reference goes with it
    else
        KemTransactionRemoveReference(t);
}

void ProcessResponse(KemRemoteEntity* e, const KemResponse* response)
{
    const uint32_t* number = KemResponseGetTransactionId(response);
    const uint32_t n = number ? *number : 0;
    KEM_LOG_RECEIVED(Category(), "Response %u. (%s)", n, Uri(e));
    // Looks on the asking side without creating anything: a response makes sense only for a
    // request that is still open here.
    KemTransaction* t = KemTransactionManagerGetTransaction(&e->transactions, n, true, false);
    if (!t)
    {
        KEM_LOG_INFO(Category(), "Received response to unknown request %u from %s", n, Uri(e));
        return;
    }
    // The transaction decides whether an acknowledgement is due. Acknowledge takes the entity's
    // lock, so this path must not be entered with that lock held.
    if (KemTransactionOnRcvdResponse(t, response))
        Acknowledge(e, n);
    KemTransactionRemoveReference(t);
}

void ProcessAck(KemRemoteEntity* e, uint32_t n)
{
    KEM_LOG_RECEIVED(Category(), "Response ack %u. (%s)", n, Uri(e));
    // Looks on the answering side, since what the peer acknowledges is a response sent from here.
    KemTransaction* t = KemTransactionManagerGetTransaction(&e->transactions, n, false, false);
    if (!t)
    {
        KEM_LOG_INFO(Category(), "Received response ack for unknown response %u from %s", n, Uri(e));
        return;
    }
    KemTransactionOnRcvdResponseAck(t);
    KemTransactionRemoveReference(t);
}
} // namespace

KemProtocolStackParams* KemProtocolStackReliableParamsConstructDefault(KemProtocolStackParams* p)
{
    // Times are in nanoseconds. The zeros in this set switch off resending, which the unreliable
    // set below configures with real values.
    p->retransWindow = 0;
    p->requestTimeout = 30 * KEM_TIME_NS_PER_S;
    p->slowResponse = 5 * KEM_TIME_NS_PER_S;
    p->initialRtt = 0;
    p->minRetransTimeout = 0;
    p->maxRetransTimeout = 0;
    p->maxRetransmissions = 0;
    // One second below requestTimeout, so the time for answering ends before a request's full
    // waiting time. Keep this order when changing either value; the unreliable set has the same
    // pair.
    p->appResponseTimeout = 29 * KEM_TIME_NS_PER_S;
    p->responseHoldTime = 0;
    p->compact = true;
    // Multiplied before dividing, which gives 20 ms exactly. This is the longest a first
    // transaction waits for others to share its packet.
    p->sendDelay = 20 * KEM_TIME_NS_PER_S / 1000;
    // In effect no limit: a stream carries a packet of any size, and batches are bounded by
    // maxPerPacket.
    p->maxPacketSize = 0xFFFFFFFFu;
    p->maxPerPacket = 16;
    return p;
}

KemProtocolStackParams* KemProtocolStackUnreliableParamsConstructDefault(KemProtocolStackParams* p)
{
    p->retransWindow = 20 * KEM_TIME_NS_PER_S;
    p->requestTimeout = 30 * KEM_TIME_NS_PER_S;
    p->slowResponse = 5 * KEM_TIME_NS_PER_S;
    // Lies between the minimum of 20 ms and the maximum of 5 s set below. A changed value should
    // stay within those bounds.
    p->initialRtt = 2 * KEM_TIME_NS_PER_S;
    p->minRetransTimeout = 20 * KEM_TIME_NS_PER_S / 1000;
    p->maxRetransTimeout = 5 * KEM_TIME_NS_PER_S;
    p->maxRetransmissions = 3;
    p->appResponseTimeout = 29 * KEM_TIME_NS_PER_S;
    // As long as requestTimeout, whereas the reliable set holds a response for no time at all.
    p->responseHoldTime = 30 * KEM_TIME_NS_PER_S;
    p->compact = true;
    p->sendDelay = 20 * KEM_TIME_NS_PER_S / 1000;
    // The largest UDP payload (65,535 - 8 - 20): batching never builds a packet that no
    // datagram can carry, which would fail every transaction in it.
    p->maxPacketSize = KEM_STACK_CONNECTION_MAX_DATAGRAM;
    p->maxPerPacket = 16;
    return p;
}

// Gives the entity one reference, owned by the caller. The params, transport, socket and stack are
// kept as plain pointers and must outlive it, while the URIs and the address are copied. On null
// the parts built so far have been taken down, and the record remains the caller's to free.
KemRemoteEntity* KemRemoteEntityConstruct(KemRemoteEntity* e, const char* remoteUri, const char* listenerUri,
                                          const KemProtocolStackParams* params, KemTransport* transport,
                                          KemTransportSocket* socket, const KemTransportAddress* remoteAddress,
                                          KemProtocolStack* stack)
{
    KEM_LOG_DEBUG(Category(), "Constructing remote = %p", (void*)e);
    if (!remoteUri || !listenerUri || !params || !stack)
        return nullptr;
    KemAllocator* allocator = KemProtocolStackGetAllocator(stack);
    e->allocator = allocator;
    e->stack = stack;
    e->params = params;
    e->transport = transport;
    e->socket = socket;
    e->refs = 1;
    e->tunnelReports.store(0, std::memory_order_relaxed);
    e->stoppedForDeletion = false;
    e->deletionDeferred = false;
    e->stopped = false;
    e->sendTimer = nullptr;
    // A fresh entity for a peer that still holds answers to an earlier one's numbers must not
    // reuse them, or the peer would replay those answers: start at a random number.
    e->nextTransactionId = 0;
    // Both a failed random source and a drawn 0 lead to 1, because 0 is not a valid number.
    if (!KemRandomGetBytes(&e->nextTransactionId, sizeof e->nextTransactionId) || e->nextTransactionId == 0)
        e->nextTransactionId = 1;
    e->outbound = nullptr;
    e->inbound = nullptr;
    e->tunnel = nullptr;
    e->hasAddress = false;
    e->prefixLength = 0;
    e->localName = nullptr;
    if (!KemMutexConstruct(&e->lock))
        return nullptr;
    for (int i = 0; i < 6; ++i)
        KemVector_KemVoidPtrConstructDefault(Lists(e, i), allocator);
    KemStringConstructDefault(&e->remoteUri, allocator);
    KemStringConstructDefault(&e->localUri, allocator);
    KemStringConstructDefault(&e->packet, allocator);
    KemStringConstructDefault(&e->suffix, allocator);
    KemStringConstructDefault(&e->ackText, allocator);
    const uint32_t nameLength = (uint32_t)strlen(listenerUri);
    bool ok = KemStringAssignCStr(&e->remoteUri, remoteUri) && KemStringAssignCStr(&e->localUri, listenerUri);
    if (ok)
    {
        // A second copy of the listener URI, because localUri changes when the peer knows us by
        // another name. This one stays fixed, so the log can use it without the lock.
        e->localName = static_cast<char*>(KemAllocatorAllocate(allocator, nameLength + 1));
        ok = e->localName != nullptr;
        if (ok)
            memcpy(e->localName, listenerUri, nameLength + 1);
    }
    ok = ok && RenderFrame(e, listenerUri, &e->packet, &e->suffix);
    // The packet now holds just the start tag, and this length marks an empty pending packet.
    // SendPacket always cuts back to it.
    if (ok)
        e->prefixLength = e->packet.length;
    bool managerBuilt = false;
    if (ok)
    {
        // The manager gets KemRemoteEntitySendTransaction as its way to send, so what it sends
        // takes the same path through batching and connections as a first send.
        managerBuilt = KemTransactionManagerConstruct(
                           &e->transactions, params, KemProtocolStackGetTimerManager(stack), allocator,
                           KemProtocolStackGetTransactionAllocator(stack), KemProtocolStackGetNodeAllocator(stack),
                           KemProtocolStackGetTimerAllocator(stack), &KemRemoteEntitySendTransaction, e) != nullptr;
        ok = managerBuilt;
    }
    if (ok && remoteAddress)
    {
        // Copying the address is the last step that can fail, so the cleanup below has no address
        // to destruct. The flag is set only for a complete copy, because it decides which
        // connection is used.
        ok = KemTransportAddressConstructCopy(&e->remoteAddress, remoteAddress) != nullptr;
        e->hasAddress = ok;
    }
    if (ok)
        return e;
    if (managerBuilt)
        KemTransactionManagerDestruct(&e->transactions);
    if (e->localName)
        KemAllocatorDeallocate(allocator, e->localName, nameLength + 1);
    KemStringDestruct(&e->ackText);
    KemStringDestruct(&e->suffix);
    KemStringDestruct(&e->packet);
    KemStringDestruct(&e->localUri);
    KemStringDestruct(&e->remoteUri);
    KemMutexDestruct(&e->lock);
    return nullptr;
}

// Expects that KemRemoteEntityStop_ has run, so no timer or connection refers to the entity any
// more. It does not free the record itself.
void KemRemoteEntityDestruct(KemRemoteEntity* e)
{
    // Comes first, as the report reads the transaction manager and the URI, which are both taken
    // down below.
    KemRemoteEntityLogStatistics(e);
    if (e->tunnel && e->tunnel->ops && e->tunnel->ops->destroy)
        e->tunnel->ops->destroy(e->tunnel);
    e->tunnel = nullptr;
    if (e->hasAddress)
        KemTransportAddressDestruct(&e->remoteAddress);
    e->hasAddress = false;
    KemTransactionManagerDestruct(&e->transactions);
    // Stop has emptied the lists; references still on them would otherwise leak.
    for (int i = 0; i < 6; ++i)
    {
        KemVector_KemVoidPtr taken;
        TakeList(e, Lists(e, i), &taken);
        ReleaseAll(&taken);
        KemVector_KemVoidPtrDestruct(Lists(e, i));
    }
    // The allocator wants the size back. The name is never changed after construction, so its
    // length still gives the allocated size.
    if (e->localName)
        KemAllocatorDeallocate(e->allocator, e->localName, (uint32_t)strlen(e->localName) + 1);
    e->localName = nullptr;
    KemStringDestruct(&e->ackText);
    KemStringDestruct(&e->suffix);
    KemStringDestruct(&e->packet);
    KemStringDestruct(&e->localUri);
    KemStringDestruct(&e->remoteUri);
    KemMutexDestruct(&e->lock);
}

// Ends all activity while the entity is still whole: sends what is batched, cuts off the
// connections, then ends the transactions. The fields are taken under the lock and disposed of
// outside it, because timer callbacks and connections come back for the same lock.
void KemRemoteEntityStop_(KemRemoteEntity* e)
{
    KEM_LOG_DEBUG(Category(), "Stopping remote = %p", (void*)e);
    KemVector_KemVoidPtr batched, waiting;
    KemMutexLock(&e->lock);
    KemTimer* timer = e->sendTimer;
    e->sendTimer = nullptr;
    // A running timer means that transactions are batched. They leave now, while the connections
    // are still in place.
    if (timer)
        SendPacket(e);
    KemStackConnection* outbound = e->outbound;
    KemStackConnection* inbound = e->inbound;
    e->outbound = nullptr;
    e->inbound = nullptr;
    // Set in the same locked section that takes the connections, so no sender can slip in between
    // and open a new one.
    e->stopped = true;
    TakeList(e, &e->batched, &batched);
    TakeList(e, &e->waiting, &waiting);
    KemMutexUnlock(&e->lock);
    if (timer)
        FreeTimer(e, timer);
    // The transactions of the last packet learn their outcome before the connections go and the
    // manager shuts down.
    DeliverSendLists(e);
    if (outbound)
        FreeConnection(e, outbound);
    if (inbound)
        FreeConnection(e, inbound);
    ReleaseAll(&batched);
    ReleaseAll(&waiting);
    // Comes after the lists are released, when AddTransaction refuses everything and no
    // transaction can be listed again.
    KemTransactionManagerShutdown(&e->transactions);
}

void KemRemoteEntityAddReference(KemRemoteEntity* e)
{
    KemProtocolStackAddRemoteReference(e->stack, e);
}

void KemRemoteEntityRemoveReference(KemRemoteEntity* e)
{
    KemProtocolStackRemoveRemoteReference(e->stack, e);
}

bool KemRemoteEntityHoldForTimer(KemRemoteEntity* e)
{
    return KemProtocolStackHoldRemote(e->stack, e);
}

void KemRemoteEntityReleaseFromTimer(KemRemoteEntity* e)
{
    KemProtocolStackReleaseRemote(e->stack, e);
}

// Does the counting for the stack, which calls it under its own lock. Other code takes references
// with KemRemoteEntityAddReference.
void KemRemoteEntityAddReference_(KemRemoteEntity* e)
{
    int32_t refs = ++e->refs;
    KEM_LOG_DEBUG(Category(), "Remote <%s>: refs = %d. (+)", Uri(e), refs);
}

// Reports that the count reached 0 but destroys nothing. Taking the entity out of the map and
// queuing its deletion is left to the stack.
bool KemRemoteEntityRemoveReference_(KemRemoteEntity* e)
{
    int32_t refs = --e->refs;
    KEM_LOG_DEBUG(Category(), "Remote <%s>: refs = %d. (-)", Uri(e), refs);
    return refs == 0;
}

// The reference obtained for the transaction is passed on to the sending step, and none is added
// for the caller. The request itself is altered: it receives the new number.
KemTransaction* KemRemoteEntitySendRequest(KemRemoteEntity* e, KemRequest* request, KemTransactionCallback callback,
                                           void* userData)
{
    if (!e || !request)
        return nullptr;
    KemMutexLock(&e->lock);
    uint32_t id = e->nextTransactionId++;
    // After 0xFFFFFFFF the counter wraps. The next call draws 0, discards it and uses 1, leaving
    // the counter at 2.
    if (id == 0) // numbers wrapped around: 0 is never used
        id = e->nextTransactionId++;
    KemMutexUnlock(&e->lock);
    KemTransaction* t = KemTransactionManagerGetTransaction(&e->transactions, id, true, true);
    if (!t)
        return nullptr;
    // Set before anything is sent, since the answer may arrive on another thread before this
    // function returns.
    KemTransactionSetCallback(t, callback, userData);
    KemRequestSetTransactionId(request, id);
    KemMutexLock(&t->lock);
    KemStringClear(&t->text);
    // The rendered text stays in the transaction, and each later send appends the same text
    // without needing the request object.
    bool rendered = KemRequestWriteXml(request, "request", nullptr, nullptr, e->params->compact, &t->text);
    KemMutexUnlock(&t->lock);
    if (!rendered)
    {
        KEM_LOG_ERROR(Category(), "Could not write request %u to %s", id, Uri(e));
        KemTransactionSendFailed(t); // state 0: ends without callback
        KemTransactionRemoveReference(t);
        return nullptr;
    }
    return KemRemoteEntitySendTransaction(t, e) ? t : nullptr;
}

// Uses up the handler's reference on the transaction on every path where one is given, so the
// caller must not touch it afterwards. A null response declines the request, which counts as
// success.
bool KemRemoteEntitySendResponse(KemRemoteEntity* e, KemResponse* response, KemTransaction* t)
{
    if (!t)
        return false;
    if (!response)
    {
        KemTransactionDecline(t);
        KemTransactionRemoveReference(t);
        return true;
    }
    KemMutexLock(&t->lock);
    // Only a transaction that still waits for the application may be answered. This also turns
    // away a second answer to the same request.
    bool answerable = t->state == KemTransactionStateWaitApp;
    bool rendered = false;
    if (answerable)
    {
        KemResponseSetTransactionId(response, t->id);
        KemStringClear(&t->text);
        rendered = KemResponseWriteXml(response, "response", nullptr, nullptr, e->params->compact, &t->text);
    }
    // The transaction can still end between this unlock and the hand-over. AddTransaction checks
    // its state again and refuses one that is done.
    KemMutexUnlock(&t->lock);
    if (!answerable)
    {
        // Its time ran out or the stack stopped: the peer gets no late answer.
        KEM_LOG_INFO(Category(), "Response %u to %s not sent: transaction ended", t->id, Uri(e));
        KemTransactionRemoveReference(t);
        return false;
    }
    if (!rendered)
    {
        KEM_LOG_ERROR(Category(), "Could not write response %u to %s", t->id, Uri(e));
        KemTransactionSendFailed(t);
        KemTransactionRemoveReference(t);
        return false;
    }
    return KemRemoteEntitySendTransaction(t, e);
}

namespace
{
bool SendTransactionHeld(KemTransaction* t, void* entity);
}

bool KemRemoteEntitySendTransaction(KemTransaction* t, void* entity)
{
    // Held across the hand-over: once the transaction is listed, a loop thread may end it
    // (connection complete or failed) before this thread has marked it waiting or queued.
    KemTransactionAddReference(t);
    const bool ok = SendTransactionHeld(t, entity);
    KemTransactionRemoveReference(t);
    return ok;
}

namespace
{
// Uses up one reference, either released here or moved to a list. True means accepted, not
// delivered: a batched transaction can still fail later and then hears of it through
// DeliverSendLists.
bool SendTransactionHeld(KemTransaction* t, void* entity)
{
    KemRemoteEntity* e = static_cast<KemRemoteEntity*>(entity);
    KemTimer* timer = nullptr;
    KemMutexLock(&e->lock);
    int result = AddTransaction(e, t, &t->text, &timer);
    KemMutexUnlock(&e->lock);
    // Done first and with the lock released, because this may wait for a callback that needs the
    // lock.
    if (timer)
        FreeTimer(e, timer);
    const char* side = t->isClient ? "request" : "response";
    switch (result)
    {
    case kNotAccepted:
        KemTransactionSendFailed(t);
        KemTransactionRemoveReference(t);
        // Needed even though this transaction was refused: the attempt may have sent an earlier
        // packet, or a tunnel's refusal may have left references to release.
        DeliverSendLists(e);
        return false;
    case kSent:
        KemTransactionSent(t);
        KemTransactionRemoveReference(t);
        DeliverSendLists(e);
        break;
    case kQueuedAfterSend:
        DeliverSendLists(e);
        // fall through
    case kQueued:
        KEM_LOG_DEBUG(Category(), "Queued %s %u", side, t->id);
        // The reference is not released here, as the batched list has it now.
        KemTransactionQueued(t);
        break;
    case kWaitingForConnection:
        KEM_LOG_INFO(Category(), "%s %u waiting for connection", t->isClient ? "Request" : "Response", t->id);
        KemTransactionWaitConnected(t);
        break;
    }
    return true;
}
} // namespace

void KemRemoteEntityProcessPacket(KemRemoteEntity* e, const KemPacket* packet)
{
    if (!e || !packet)
        return;
    KEM_LOG_RECEIVED(Category(), "%s<-%s", e->localName, Uri(e));
    // A packet of an unsupported version is dropped whole, before its contents or its idea of our
    // URI have any effect.
    if (!KemPacketIsVersionSupported(packet))
    {
        const int32_t* version = KemPacketGetVersion(packet);
        KEM_LOG_ERROR(Category(), "Received packet with incompatible version %d from %s", version ? *version : 0,
                      Uri(e));
        return;
    }
    // The destination is the name under which the peer knows us. Adopting it makes our next
    // packets carry that name as their source; a missing or empty one changes nothing.
    const KemString* dst = KemPacketGetDstUri(packet);
    if (dst && dst->length > 0)
    {
        KemMutexLock(&e->lock);
        if (!KemStringEqual(dst, &e->localUri))
        {
            // The frame is written again from the new URI, so that it is escaped as the
            // writer escapes it, whatever characters it holds.
            if (ChangeLocalUri(e, KemStringGetCStr(dst)))
                KEM_LOG_INFO(Category(), "%s thinks my uri is %s", Uri(e), KemStringGetCStr(dst));
            else
                KEM_LOG_ERROR(Category(), "Could not adopt uri %s for %s", KemStringGetCStr(dst), Uri(e));
        }
        KemMutexUnlock(&e->lock);
    }
    const KemVector_KemContent* contents = KemPacketGetContents(packet);
    if (!contents)
        return;
    // Items are handled in packet order and without the entity's lock, since handling them sends
    // acks and calls the application.
    for (const KemContent* item = contents->begin; item != contents->end; ++item)
    {
        switch (KemContentGetType(item))
        {
        case KemContentTypeRequest:
            ProcessRequest(e, KemContentGetRequest(item));
            break;
        case KemContentTypeResponse:
            ProcessResponse(e, KemContentGetResponse(item));
            break;
        case KemContentTypeAck:
            ProcessAck(e, *KemContentGetAck(item));
            break;
        default:
            break;
        }
    }
}

void KemRemoteEntityOnConnectComplete(KemRemoteEntity* e, bool success)
{
    KemVector_KemVoidPtr waiting;
    KemMutexLock(&e->lock);
    // The whole list is taken at once. A transaction that has to wait again goes on the fresh list
    // and is not visited twice by this loop.
    TakeList(e, &e->waiting, &waiting);
    KemMutexUnlock(&e->lock);
    for (void** p = waiting.begin; p != waiting.end; ++p)
        KemTransactionOnConnectComplete(static_cast<KemTransaction*>(*p), success);
    ReleaseAll(&waiting);
}

void KemRemoteEntityConnectComplete(KemRemoteEntity* e, bool success)
{
    KemRemoteEntityOnConnectComplete(e, success);
}

void KemRemoteEntityOnTunnelSendComplete(KemRemoteEntity* e, bool success, KemVector_KemVoidPtr* transactions)
{
    if (!transactions)
        return;
    // The report was counted when the tunnel took the packet: the entity (and the manager
    // the transactions free into) is not destroyed before the count goes down at the end,
    // even when an acked response ends its transaction and with it the last reference, or
    // the last reference went before the report came.
    for (void** p = transactions->begin; p != transactions->end; ++p)
        KemTransactionSendAcked(static_cast<KemTransaction*>(*p), success);
    // Has to come before the report is ended: releasing a transaction needs the manager, and after
    // that call the entity may be gone.
    ReleaseAll(transactions);
    FreeRecord(e->allocator, transactions);
    KemProtocolStackEndTunnelReport(e->stack, e);
}

// A tunnel can be set once and then belongs to the entity, which destroys it at the end. From then
// on packets go through it and the connections are no longer consulted.
void KemRemoteEntitySetTunnel(KemRemoteEntity* e, KemRemoteEntityTunnel* tunnel)
{
    KemMutexGuard g(&e->lock);
    if (e->tunnel != nullptr)
        KemAssertFail("remote->tunnel == NULL", __func__, __FILE__, __LINE__);
    e->tunnel = tunnel;
}

// True also when a different address was already known, so it does not tell whether this one was
// taken. Setting the first address changes the carrier: sends then use the outbound connection
// instead of the inbound one.
bool KemRemoteEntitySetAddress(KemRemoteEntity* e, const KemTransportAddress* address)
{
    if (!address)
        return false;
    KemMutexGuard g(&e->lock);
    if (e->hasAddress)
        return true; // a known address is never replaced by what a packet claims
    e->hasAddress = KemTransportAddressConstructCopy(&e->remoteAddress, address) != nullptr;
    return e->hasAddress;
}

// Compares the IP address without the port, as a peer's connection may come from another port than
// the one it listens on. True also when there is nothing to compare.
bool KemRemoteEntityIsAddressCompatible(KemRemoteEntity* e, const KemSocketAddress* source)
{
    KemMutexGuard g(&e->lock);
    if (!e->hasAddress || !(e->remoteAddress.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) || !source)
        return true;
    const KemSocketAddress* known = &e->remoteAddress.socketAddress;
    if (known->family != source->family)
        return false;
    // An IPv4 address fills only the first 4 bytes. Comparing 16 would bring in the unused rest.
    const size_t bytes = known->family == KEM_AF_INET ? 4 : 16;
    return memcmp(known->address, source->address, bytes) == 0;
}

// Returns the replaced connection, or null, instead of destroying it under the lock: a connection
// being destroyed may call back to be forgotten.
KemStackConnection* KemRemoteEntitySetInboundConnection(KemRemoteEntity* e, KemStackConnection* connection)
{
    KemMutexGuard g(&e->lock);
    KemStackConnection* previous = e->inbound;
    e->inbound = connection;
    return previous;
}

// Clears a pointer only when it still names this connection, so a late call for a replaced
// connection leaves its successor in place.
void KemRemoteEntityForgetConnection(KemRemoteEntity* e, KemStackConnection* connection)
{
    KemMutexGuard g(&e->lock);
    if (e->outbound == connection)
        e->outbound = nullptr;
    if (e->inbound == connection)
        e->inbound = nullptr;
}

void KemRemoteEntityDetachConnection(KemRemoteEntity* e, KemStackConnection* connection)
{
    KemRemoteEntityForgetConnection(e, connection);
}

bool KemRemoteEntityAppendToLocalUri(KemRemoteEntity* e, const char* text)
{
    if (!text)
        return false;
    KemMutexGuard g(&e->lock);
    // The longer URI is built in a copy, so localUri stays unchanged if memory runs out or the
    // frame cannot be rendered.
    KemString uri;
    if (!KemStringConstructCopy(&uri, &e->localUri))
        return false;
    bool ok = KemStringAppendCStr(&uri, text) && ChangeLocalUri(e, KemStringGetCStr(&uri));
    KemStringDestruct(&uri);
    return ok;
}

bool KemRemoteEntityFormatStatistics(KemRemoteEntity* e, KemString* output)
{
    KemTransactionStatistics s;
    // Reads the figures in one call into a local copy, which is then formatted without further
    // access to the manager.
    KemTransactionManagerGetStatistics(&e->transactions, &s);
    char text[701];
    // The buffer size is passed as the limit, and the URI shares that space with the table. Times
    // are converted from nanoseconds to whole milliseconds: 2,500,000 ns prints as 2.
    KemSnprintf(text, sizeof text,
                "\nEntity: %s\n"
                "Connections/Failures        %10u %10u\n"
                "Requests Sent               %10u\n"
                "    Resent/Total Resends    %10u %10u\n"
                "    Send Failures           %10u\n"
                "    Got Response/Timed Out  %10u %10u\n"
                "    Response Time Avg/Dev   %10d %10d ms\n"
                "Requests Received           %10u\n"
                "    Ignored/No App Response %10u %10u\n"
                "Responses Sent              %10u\n"
                "    Resent/Total Resends    %10u %10u\n"
                "    Send Failures           %10u\n"
                "    Acked/Timed Out         %10u %10u\n",
                Uri(e), s.connectionAttempts, s.connectionFailures, s.requestsSent, s.requestsResent,
                s.requestResends, s.requestSendFailures, s.responsesReceived, s.requestsTimedOut,
                (int)(s.rttAverage / 1000000), (int)(s.rttDeviation / 1000000), s.requestsReceived,
                s.requestsIgnored, s.noAppResponse, s.responsesSent, s.responsesResent, s.responseResends,
                s.responseSendFailures, s.responsesAcked, s.responsesNotAcked);
    return KemStringAssignCStr(output, text) != nullptr;
}

void KemRemoteEntityLogStatistics(KemRemoteEntity* e)
{
    const int category = KemProtocolStackGetStatsLogCategory();
    // Checked first so that nothing is gathered or formatted when the log would drop it.
    if (!KemLogIsEnabled(KemLogLevelInfo, category))
        return;
    KemString text;
    KemStringConstructDefault(&text, e->allocator);
    if (KemRemoteEntityFormatStatistics(e, &text))
        KemLogString(KemLogLevelInfo, category, __FILE__, __LINE__, __func__, KemStringGetCStr(&text));
    KemStringDestruct(&text);
}

// Needs no lock: the remote URI is set during construction and not changed afterwards, so the
// pointer holds for the entity's lifetime.
const char* KemRemoteEntityGetUri(const KemRemoteEntity* e)
{
    return Uri(e);
}

const char* KemRemoteEntityGetLocalName(const KemRemoteEntity* e)
{
    return e->localName ? e->localName : "";
}
