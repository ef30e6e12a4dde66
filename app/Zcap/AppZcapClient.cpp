/*
 * Runs one ZCAP channel on a worker thread of its own. Received bytes, send requests, timer
 * expiries and closes become events on a queue; the worker takes them one at a time, so the
 * transaction map and the identifier counter need no lock. A sent request stays in the map with a
 * running timer until its response, its timeout or a close ends the wait. Incoming messages and
 * timeouts go to the owner through the event callback, and the owner then holds a transaction to
 * answer or close. Create comes first, then Start; Stop joins the worker and frees what is left,
 * and Destroy includes Stop.
 */
#include "app/Zcap/AppZcapClient.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "Os/KemLog.h"
#include "Os/KemQueue.h"
#include "Os/KemThread.h"
#include "app/Zcap/AppZcapLog.h"
#include "app/Zcap/AppZcapTransaction.h"

namespace
{

// Dispatch switches on these. RECEIVED_MESSAGE carries bytes, TIMER_EXPIRED an identifier, and the
// other four a transaction.
enum ZcapEventType : uint32_t
{
    RECEIVED_MESSAGE = 0,
    SEND_RESPONSE = 1,
    SEND_REQUEST = 2,
    SEND_INDICATION = 3,
    TIMER_EXPIRED = 5,
    TRANSACTION_CLOSE = 6,
};

// Made by PushEventOnZcapQueue and freed by the worker after Dispatch, or by DiscardEvent.
// PushTransaction also builds one on the stack when it is called on the worker.
struct ZcapEvent
{
    uint32_t type;
    char* data; // copy of received bytes, or null
    uint32_t length;
    // Given by the caller of AppZcapClientReceiveDataOn and copied into the transactions of
    // incoming requests, indications and extensions.
    uint32_t carrier;
    uint32_t identifier; // TIMER_EXPIRED: the request's identifier (never the transaction itself)
    AppZcapTransaction* transaction;
};

int Cat()
{
    return AppZcapGetLogCategory();
}

} // namespace

// Lives in memory taken from its own allocator, so it is built with placement new and taken down
// by an explicit destructor call. The callbacks run on the worker thread.
struct AppZcapClient
{
    char channel[APPZCAP_CHANNEL_NAME_MAX + 1];
    AppZcapEventCallback eventCallback;
    AppZcapSendCallback sendCallback;
    void* userData;
    // True from Start until Stop or the end of the worker. While it is false, PushEventOnZcapQueue
    // turns events away.
    std::atomic<bool> started;
    // True while the thread object exists and still has to be destructed. It is separate from
    // started, because the worker can clear started on its own while the thread object is still
    // there to be joined.
    bool threadMade;
    KemQueue queue;
    KemThread thread;
    // Shared by requests and indications and raised before use: a request, an indication and
    // another request get 1, 2 and 3.
    uint32_t counter; // worker only
    // Keyed by the identifier sent in the request. Each transaction in here has a timer, and
    // ZcapTransactionClearWait removes both together; the emptying loop in AppZcapClientStop ends
    // only because of this.
    std::unordered_map<uint32_t, AppZcapTransaction*> transactions; // worker only (and Stop after it)
    KemTimerManager* timerManager;
    KemAllocator* allocator;
    AppZcapLinkVerifiedGetter linkGetter;
    void* linkGetterData;
};

namespace
{

// Frees the event and its bytes but not the transaction it points to, which belongs either to the
// handler that has run or to the caller whose push failed.
void FreeEvent(AppZcapClient* c, ZcapEvent* e)
{
    if (e->data)
        KemAllocatorDeallocate(c->allocator, e->data, e->length);
    KemAllocatorDeallocate(c->allocator, e, sizeof(ZcapEvent));
}

// Callable from any thread. The bytes are copied, so the caller may reuse its buffer on return.
// When this answers false nothing was queued, and a transaction passed in still belongs to the
// caller.
bool PushEventOnZcapQueue(AppZcapClient* c, uint32_t type, const char* data, uint32_t length,
                          AppZcapTransaction* transaction, uint32_t identifier, uint32_t carrier)
{
    if (!c || !c->allocator)
        return false;
    if (!c->started.load(std::memory_order_acquire))
    {
        KEM_LOG_ERROR(Cat(), "ZCAP is not started. Dropping event");
        return false;
    }
    ZcapEvent* e = static_cast<ZcapEvent*>(KemAllocatorAllocate(c->allocator, sizeof(ZcapEvent)));
    if (!e)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() could not allocate event!");
        return false;
    }
    *e = ZcapEvent{type, nullptr, 0, carrier, identifier, transaction};
    // Without bytes the event keeps a null data pointer and length 0, which FreeEvent and the
    // message handler both accept.
    if (data && length)
    {
        e->data = static_cast<char*>(KemAllocatorAllocate(c->allocator, length));
        if (!e->data)
        {
            KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() could not allocate data!");
            KemAllocatorDeallocate(c->allocator, e, sizeof(ZcapEvent));
            return false;
        }
        memcpy(e->data, data, length);
        e->length = length;
    }
    if (KemQueueTryPushRetrying(&c->queue, e, 3, 10 * KEM_TIME_NS_PER_MS, Cat()))
        return true;
    FreeEvent(c, e);
    return false;
}

// Runs the owner's callback directly on the worker. The owner may close the transaction inside it,
// so callers must not touch t afterwards.
void SendZcapEvent(AppZcapClient* c, uint32_t event, AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "Sending event %d from channel %s", int(event), c->channel);
    if (c->eventCallback)
        c->eventCallback(event, t, c->userData);
}

// Sends text; the log shows the log-safe form of message.
void SendData(AppZcapClient* c, const KemString* text, const ZCAP20Message* message, AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "Sending data of size %d on channel %s", int(KemStringGetLength(text)), c->channel);
    KemString safe;
    // Logging is optional here: if the log-safe text cannot be built, the record is left out and
    // the data is still sent.
    if (KemStringConstructDefault(&safe, c->allocator))
    {
        if (ZCAP20MessageEncodeForLog(message, &safe))
            KEM_LOG_SENT(Cat(), "%s", KemStringGetCStr(&safe));
        KemStringDestruct(&safe);
    }
    if (c->sendCallback)
        c->sendCallback(KemStringGetCStr(text), KemStringGetLength(text), c->userData, t);
}

// Ends the wait of a sent request: out of the map, timer gone (waiting for a running callback).
void ZcapTransactionClearWait(AppZcapClient* c, AppZcapTransaction* t)
{
    // The timer pointer tells whether a transaction is waiting. Incoming transactions and those
    // not yet sent have none, so closing them skips the map, and a second call does nothing.
    if (!t->timer)
        return;
    if (c->transactions.erase(t->identifier) == 0)
        KEM_LOG_WARNING(Cat(), "Could not remove transaction from map");
    // The timer callback reads the transaction's identifier and client, so the timer has to be
    // gone before anyone frees the transaction.
    KemTimerDestruct(t->timer);
    KemAllocatorDeallocate(c->allocator, t->timer, sizeof(KemTimer));
    t->timer = nullptr;
}

void CloseTransaction(AppZcapClient* c, AppZcapTransaction* t)
{
    if (!t)
        return;
    // Must come before the free: otherwise the map and the timer would keep pointing to released
    // memory when the owner closes a request that still waits for its response.
    ZcapTransactionClearWait(c, t);
    AppZcapTransactionFree(t);
}

AppZcapTransaction* NewTransaction(AppZcapClient* c, ZCAP20Message* m, uint32_t kind, uint32_t id, uint32_t carrier,
                                   const char* failText)
{
    AppZcapTransaction* t = AppZcapTransactionAllocate(c, m, kind, id);
    if (!t)
    {
        KEM_LOG_ERROR(Cat(), "%s", failText);
        return nullptr;
    }
    t->carrier = carrier;
    return t;
}

// Turns a request message into a transaction and reports it. True means the transaction has taken
// over m; on false the caller destroys m.
bool IncomingZcapRequest(AppZcapClient* c, ZCAP20Message* m, uint32_t carrier)
{
    const ZCAP20RequestMessage* request = ZCAP20MessageKindGetRequest(ZCAP20MessageGetKind(m));
    if (!request)
    {
        KEM_LOG_ERROR(Cat(), "Request not found in ZCAP message");
        return false;
    }
    const ZCAP20RequestBody* body = ZCAP20RequestMessageGetBody(request);
    if (!body || ZCAP20RequestBodyGetKind(body) == 0)
    {
        KEM_LOG_ERROR(Cat(), "RequestSelection not found in ZCAP request");
        return false;
    }
    // Stays in force for LectureMode and JoinToLegacy, which have an event of their own but no
    // kind of their own.
    uint32_t kind = AppZcapKindOtherRequest;
    uint32_t event = 0;
    switch (ZCAP20RequestBodyGetKind(body))
    {
    case ZCAP20REQUESTBODY_BindUser: kind = AppZcapKindBindUser, event = APPZCAP_EVENT_REQUEST_BINDUSER; break;
    case ZCAP20REQUESTBODY_UnbindUser: kind = AppZcapKindUnbindUser, event = APPZCAP_EVENT_REQUEST_UNBINDUSER; break;
    case ZCAP20REQUESTBODY_MediaControl: kind = AppZcapKindMediaControl, event = APPZCAP_EVENT_REQUEST_MEDIACONTROL; break;
    case ZCAP20REQUESTBODY_Keypress: kind = AppZcapKindKeypress, event = APPZCAP_EVENT_REQUEST_KEYPRESS; break;
    case ZCAP20REQUESTBODY_EventNotify: kind = AppZcapKindEventNotify, event = APPZCAP_EVENT_REQUEST_EVENTNOTIFY; break;
    case ZCAP20REQUESTBODY_LectureMode: event = APPZCAP_EVENT_REQUEST_LECTUREMODE; break;
    case ZCAP20REQUESTBODY_JoinToLegacy: event = APPZCAP_EVENT_REQUEST_JOINTOLEGACY; break;
    default:
        KEM_LOG_ERROR(Cat(), "Received unrecognized request");
        return false;
    }
    // Copied out now, because request points into m, and m goes with the transaction once the
    // owner closes it.
    const uint32_t id = request->RequestID;
    AppZcapTransaction* t = NewTransaction(c, m, kind, id, carrier, "Allocation failed for incoming request");
    if (!t)
        return false;
    // The link state is asked for at the time the BindUser request is handled and stored before
    // the event, so the owner finds it in its callback. Without a getter the link counts as not
    // verified.
    if (kind == AppZcapKindBindUser)
        t->linkVerified = c->linkGetter && c->linkGetter(c->linkGetterData);
    KEM_LOG_INFO(Cat(), "Received %s request on channel %s with request ID %d", AppZcapTransactionKindName(kind),
                 c->channel, int(id));
    SendZcapEvent(c, event, t);
    return true;
}

// Matches a response to the waiting request with the same identifier. On true the transaction owns
// m as its response; on false the caller destroys it.
bool IncomingZcapResponse(AppZcapClient* c, ZCAP20Message* m)
{
    const ZCAP20ResponseMessage* response = ZCAP20MessageKindGetResponse(ZCAP20MessageGetKind(m));
    if (!response)
    {
        KEM_LOG_ERROR(Cat(), "Response not found in ZCAP message");
        return false;
    }
    // A second response to the same request, or one that comes after the timeout, ends here,
    // because the first outcome has already taken the identifier out of the map.
    auto found = c->transactions.find(response->RequestID);
    if (found == c->transactions.end())
    {
        KEM_LOG_ERROR(Cat(), "Could not find transaction for received response");
        return false;
    }
    AppZcapTransaction* t = found->second;
    // The wait ends before the owner hears of the response. If an expiry for this identifier is
    // already on the queue, it will find no entry and be ignored, so the owner does not get a
    // response and then a timeout.
    ZcapTransactionClearWait(c, t);
    uint32_t event = 0;
    if (t->kind == AppZcapKindEventSubscribe)
        event = APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE;
    else if (t->kind == AppZcapKindPublishCapabilities)
        event = APPZCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES;
    else
    {
        // Out of the map and without a response: the owner cannot get it back; free it here.
        KEM_LOG_ERROR(Cat(), "Response received for unrecognized request");
        AppZcapTransactionFree(t);
        return false;
    }
    t->response = m;
    // Logged before the event because t may be gone when the callback returns.
    KEM_LOG_INFO(Cat(), "Received %s response on channel %s with request ID %d", AppZcapTransactionKindName(t->kind),
                 c->channel, int(t->identifier));
    SendZcapEvent(c, event, t);
    return true;
}

// RemoteControl is the one indication accepted; anything else is refused and leaves m to the
// caller.
bool IncomingZcapIndication(AppZcapClient* c, ZCAP20Message* m, uint32_t carrier)
{
    const ZCAP20IndicationMessage* indication = ZCAP20MessageKindGetIndication(ZCAP20MessageGetKind(m));
    if (!indication)
    {
        KEM_LOG_ERROR(Cat(), "Indication not found in ZCAP message");
        return false;
    }
    if (!ZCAP20IndicationBodyGetRemoteControl(ZCAP20IndicationMessageGetBody(indication)))
    {
        KEM_LOG_ERROR(Cat(), "IndicationSelection not found in ZCAP indication");
        return false;
    }
    const uint32_t id = indication->IndicationID;
    AppZcapTransaction* t =
        NewTransaction(c, m, AppZcapKindRemoteControl, id, carrier, "Allocation failed for indication transaction");
    if (!t)
        return false;
    KEM_LOG_INFO(Cat(), "Received %s indication on channel %s with indication ID %d", "RemoteControl", c->channel, int(id));
    SendZcapEvent(c, APPZCAP_EVENT_INDICATION_REMOTECONTROL, t);
    return true;
}

bool IncomingZcapExtension(AppZcapClient* c, ZCAP20Message* m, uint32_t carrier)
{
    if (!ZCAP20MessageKindGetExtension(ZCAP20MessageGetKind(m)))
    {
        KEM_LOG_ERROR(Cat(), "Extension not found in ZCAP message");
        return false;
    }
    // This path reads no identifier from an extension, so its transaction gets 0.
    AppZcapTransaction* t = NewTransaction(c, m, AppZcapKindExtension, 0, carrier, "Allocation failed for extension transaction");
    if (!t)
        return false;
    KEM_LOG_INFO(Cat(), "Received an extension message on channel %s", c->channel);
    SendZcapEvent(c, APPZCAP_EVENT_EXTENSION, t);
    return true;
}

// Decodes the bytes, logs them in their log-safe form and hands the message to the handler for its
// type. Bytes that do not parse are dropped with a warning, and the channel goes on.
void HandleReceivedZcapMessage(AppZcapClient* c, const ZcapEvent* e)
{
    KEM_LOG_DEBUG(Cat(), "Received RECEIVED_MESSAGE event on queue");
    KEM_LOG_DEBUG(Cat(), "ZCAP message (size %d, channel %s)", int(e->length), c->channel);
    // The reader takes a length, so the copy needs no terminator of its own.
    ZCAP20Message* m = ZCAP20MessageDecodeBuffer(e->data ? e->data : "", e->length, c->allocator);
    if (!m)
    {
        KEM_LOG_WARNING(Cat(), "ZCAP message parse failed");
        return;
    }
    KemString safe;
    if (KemStringConstructDefault(&safe, c->allocator))
    {
        if (ZCAP20MessageEncodeForLog(m, &safe))
            KEM_LOG_RECEIVED(Cat(), "%s", KemStringGetCStr(&safe));
        KemStringDestruct(&safe);
    }
    bool handled = false;
    switch (m->Kind.kind)
    {
    case ZCAP20MESSAGEKIND_Request:
        if (!(handled = IncomingZcapRequest(c, m, e->carrier)))
            KEM_LOG_WARNING(Cat(), "Failed to handle ZCAP Request");
        break;
    case ZCAP20MESSAGEKIND_Response:
        if (!(handled = IncomingZcapResponse(c, m)))
            KEM_LOG_WARNING(Cat(), "Failed to handle ZCAP Response");
        break;
    case ZCAP20MESSAGEKIND_Indication:
        if (!(handled = IncomingZcapIndication(c, m, e->carrier)))
            KEM_LOG_WARNING(Cat(), "Failed to handle ZCAP Indication");
        break;
    case ZCAP20MESSAGEKIND_Extension:
        if (!(handled = IncomingZcapExtension(c, m, e->carrier)))
            KEM_LOG_WARNING(Cat(), "Failed to handle ZCAP Extension");
        break;
    default:
        KEM_LOG_ERROR(Cat(), "Unknown ZCAP message type");
        break;
    }
    // A handler that answered true has given the message to a transaction, which the owner may
    // already have closed, so m is destroyed here only after a false.
    if (!handled)
        ZCAP20MessageDestroy(m);
}

// On true the caller has to destruct text; on false it is already destructed or was not
// constructed, and the caller must leave it alone.
bool Encode(AppZcapClient* c, const ZCAP20Message* m, KemString* text, const char* failText)
{
    if (!KemStringConstructDefault(text, c->allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemStringConstructDefault() failed");
        return false;
    }
    if (!ZCAP20MessageEncode(m, true, true, text))
    {
        KEM_LOG_ERROR(Cat(), "%s", failText);
        KemStringDestruct(text);
        return false;
    }
    return true;
}

// The send handlers close on the worker itself: queueing the close from the worker could
// find its own queue full and lose the transaction.
void HandleSendZcapResponse(AppZcapClient* c, AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "Received SEND_RESPONSE event on queue");
    KemString text;
    if (Encode(c, t->response, &text, "Response encoding failed"))
    {
        SendData(c, &text, t->response, t);
        KemStringDestruct(&text);
    }
    // A response expects no answer, so its transaction ends here whether or not the encoding
    // worked.
    CloseTransaction(c, t);
}

// Runs outside the worker's own handling, so it leaves the map alone and queues the identifier. By
// the time the worker reads that event the transaction may have been answered and freed; an
// identifier can then simply fail to be found, where a pointer would dangle.
void ZcapTransactionTimerExpired(KemTimer*, void* data)
{
    AppZcapTransaction* t = static_cast<AppZcapTransaction*>(data);
    // The timer is destroyed (waiting for this callback) before the transaction is freed.
    KEM_LOG_DEBUG(Cat(), "Timer expired for transaction with ID %d", int(t->identifier));
    if (!PushEventOnZcapQueue(t->client, TIMER_EXPIRED, nullptr, 0, nullptr, t->identifier, 0))
        KEM_LOG_ERROR(Cat(), "Send of ZCAP timer expiry failed");
}

// Gives the request its identifier, encodes it, makes it wait in the map with a timer, and sends
// it. If a step before the wait fails, the transaction is closed with a log record and no event,
// so the owner must not use it after handing it over.
void HandleSendZcapRequest(AppZcapClient* c, AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "Received SEND_REQUEST event on queue");
    const uint32_t id = ++c->counter;
    t->identifier = id;
    // Has to precede the encoding, because the identifier the response will repeat is part of the
    // text.
    if (!ZCAPEncoderSetRequestId(t->message, id))
    {
        KEM_LOG_ERROR(Cat(), "Failed setting request ID");
        CloseTransaction(c, t);
        return;
    }
    KemString text;
    if (!Encode(c, t->message, &text, "Request encoding failed"))
    {
        CloseTransaction(c, t);
        return;
    }
    KemTimer* timer = static_cast<KemTimer*>(KemAllocatorAllocate(c->allocator, sizeof(KemTimer)));
    if (!timer || !KemTimerConstruct(timer, ZcapTransactionTimerExpired, t, c->timerManager))
    {
        KEM_LOG_ERROR(Cat(), "ZCAP timer construct failed");
        // Until t->timer is set, CloseTransaction does not know about the timer, so this path and
        // the failed insertion below release it themselves.
        if (timer)
            KemAllocatorDeallocate(c->allocator, timer, sizeof(KemTimer));
        KemStringDestruct(&text);
        CloseTransaction(c, t);
        return;
    }
    bool inserted = false;
    try
    {
        // Gives false when the identifier is already waiting; running out of memory throws and
        // leaves inserted false as well, so both end in the same clean-up.
        inserted = c->transactions.emplace(id, t).second;
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!inserted)
    {
        KEM_LOG_ERROR(Cat(), "Insertion of transaction failed");
        KemTimerDestruct(timer);
        KemAllocatorDeallocate(c->allocator, timer, sizeof(KemTimer));
        KemStringDestruct(&text);
        CloseTransaction(c, t);
        return;
    }
    // Set only after the insertion, which keeps the rule that a transaction with a timer is also
    // in the map.
    t->timer = timer;
    // Armed before the text leaves, so that whoever sees the request also finds it timed.
    if (!KemTimerStart(timer, APPZCAP_REQUEST_TIMEOUT))
        KEM_LOG_ERROR(Cat(), "Could not set timer for ZCAP transaction");
    // The last use of t: it now waits for its response, and the send callback, which also receives
    // it, may close it.
    SendData(c, &text, t->message, t);
    KemStringDestruct(&text);
}

// Takes its identifier from the same counter as requests, but an indication has no response to
// wait for, so it gets no timer or map entry and is closed on each path.
void HandleSendZcapIndication(AppZcapClient* c, AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "Received SEND_INDICATION event on queue");
    const uint32_t id = ++c->counter;
    t->identifier = id;
    KemString text;
    if (!ZCAPEncoderSetIndicationId(t->message, id))
        KEM_LOG_ERROR(Cat(), "Failed setting indication ID");
    else if (Encode(c, t->message, &text, "Indication encoding failed"))
    {
        SendData(c, &text, t->message, t);
        KemStringDestruct(&text);
    }
    CloseTransaction(c, t);
}

// Runs on the worker, either from its loop or directly from PushTransaction. It does not free e,
// since that one may be on the stack.
void Dispatch(AppZcapClient* c, ZcapEvent* e)
{
    switch (e->type)
    {
    case RECEIVED_MESSAGE: HandleReceivedZcapMessage(c, e); break;
    case SEND_RESPONSE: HandleSendZcapResponse(c, e->transaction); break;
    case SEND_REQUEST: HandleSendZcapRequest(c, e->transaction); break;
    case SEND_INDICATION: HandleSendZcapIndication(c, e->transaction); break;
    case TIMER_EXPIRED:
    {
        auto found = c->transactions.find(e->identifier);
        // No entry means a response or a close came first while the expiry was queued, and the
        // event is dropped.
        if (found != c->transactions.end())
        {
            AppZcapTransaction* t = found->second;
            ZcapTransactionClearWait(c, t);
            // Already out of the map but not freed: the owner receives the transaction with the
            // timeout and has to close it.
            SendZcapEvent(c, APPZCAP_EVENT_TRANSACTION_TIMEOUT, t);
        }
        break;
    }
    case TRANSACTION_CLOSE: CloseTransaction(c, e->transaction); break;
    default: KEM_LOG_ERROR(Cat(), "Unknnown event type in ZCAP Queue"); break;
    }
}

// An event that will never be handled: a transaction it carries is the client's to free.
void DiscardEvent(AppZcapClient* c, ZcapEvent* e)
{
    if (e->transaction)
        CloseTransaction(c, e->transaction);
    FreeEvent(c, e);
}

// Handles events in queue order until the queue is stopped or started turns false.
int32_t ZcapThread(KemThread*, void* data)
{
    AppZcapClient* c = static_cast<AppZcapClient*>(data);
    while (c->started.load(std::memory_order_acquire))
    {
        void* item = nullptr;
        const KemQueueStatus status = KemQueuePop(&c->queue, &item);
        if (status == KemQueueStatusOk)
        {
            ZcapEvent* e = static_cast<ZcapEvent*>(item);
            Dispatch(c, e);
            FreeEvent(c, e);
            continue;
        }
        // The queue was stopped but still handed out an item. It is freed without being handled,
        // and AppZcapClientStop empties the rest.
        if (status == KemQueueStatusStopped)
            DiscardEvent(c, static_cast<ZcapEvent*>(item));
        else if (status != KemQueueStatusStoppedAndEmpty)
            KEM_LOG_ERROR(Cat(), "KemQueuePop() returned unknown status of %u!", unsigned(status));
        break;
    }
    // Also refuses new events when the loop ended through an unknown queue status and not through
    // Stop.
    c->started.store(false, std::memory_order_release);
    return 0;
}

} // namespace

AppZcapClient* AppZcapClientCreate(const char* channelName, AppZcapEventCallback eventCallback,
                                   AppZcapSendCallback sendCallback, void* userData, KemTimerManager* timerManager,
                                   KemAllocator* allocator)
{
    void* memory = allocator ? KemAllocatorAllocate(allocator, sizeof(AppZcapClient)) : nullptr;
    if (!memory)
    {
        KEM_LOG_ERROR(Cat(), "Error allocating ZCAP object");
        return nullptr;
    }
    AppZcapClient* c;
    try
    {
        // The empty parentheses zero the plain members first, so counter, threadMade and the link
        // getter start at 0, false and null without being set below.
        c = new (memory) AppZcapClient();
        c->transactions.reserve(2);
    }
    catch (const std::bad_alloc&)
    {
        KEM_LOG_ERROR(Cat(), "Construction of ZCAP map failed");
        KemAllocatorDeallocate(allocator, memory, sizeof(AppZcapClient));
        return nullptr;
    }
    // A longer name is cut to APPZCAP_CHANNEL_NAME_MAX bytes, and a null name becomes an empty
    // one.
    snprintf(c->channel, sizeof c->channel, "%s", channelName ? channelName : "");
    c->eventCallback = eventCallback;
    c->sendCallback = sendCallback;
    c->userData = userData;
    c->timerManager = timerManager;
    c->allocator = allocator;
    if (!KemQueueConstruct(&c->queue, APPZCAP_QUEUE_CAPACITY, allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemQueueConstruct() returned error");
        c->~AppZcapClient();
        KemAllocatorDeallocate(allocator, memory, sizeof(AppZcapClient));
        return nullptr;
    }
    return c;
}

// Answers false for a null client and for one whose thread object still exists, so a second Start
// without a Stop changes nothing.
bool AppZcapClientStart(AppZcapClient* c)
{
    if (!c || c->threadMade)
        return false;
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&c->thread, "ZCAP", priority, 0, ZcapThread, c))
    {
        KEM_LOG_ERROR(Cat(), "KemThreadConstruct() returned error!");
        return false;
    }
    c->threadMade = true;
    // Set before the thread runs, because the worker's loop tests it first and would end at once
    // if it were still false.
    c->started.store(true, std::memory_order_release);
    if (!KemThreadStart(&c->thread))
    {
        KEM_LOG_ERROR(Cat(), "KemThreadStart() returned error!");
        // Everything is put back as it was, so that Start can be tried again and Stop does not
        // join a thread that never ran.
        c->started.store(false, std::memory_order_release);
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
        return false;
    }
    return true;
}

// Can be called repeatedly and on a client that was not started; it then just finds nothing to
// join or free. Transactions the owner received and has not closed are in neither the queue nor
// the map and are not freed here.
bool AppZcapClientStop(AppZcapClient* c)
{
    if (!c)
        return true;
    c->started.store(false, std::memory_order_release);
    // Wakes a worker that is blocked in KemQueuePop on an empty queue; clearing started alone
    // would not reach it, and the join below would wait on.
    KemQueueStop(&c->queue);
    if (c->threadMade)
    {
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
    }
    // The worker has ended: what is still queued or waiting is freed without events.
    void* item = nullptr;
    while (KemQueueTryPop(&c->queue, &item) == KemQueueStatusStopped)
        DiscardEvent(c, static_cast<ZcapEvent*>(item));
    // Each close erases the entry it was given, so begin() moves on until the map is empty.
    // Touching the map from this thread is allowed only because the worker has been joined.
    while (!c->transactions.empty())
        CloseTransaction(c, c->transactions.begin()->second);
    return true;
}

void AppZcapClientDestroy(AppZcapClient* c)
{
    if (!c)
        return;
    // Comes first because leftover events and transactions are released through the queue, the map
    // and the allocator, which all have to exist still.
    AppZcapClientStop(c);
    KemQueueDestruct(&c->queue);
    // Copied out, because the member cannot be read after the destructor has run.
    KemAllocator* allocator = c->allocator;
    c->~AppZcapClient();
    KemAllocatorDeallocate(allocator, c, sizeof(AppZcapClient));
}

void AppZcapClientSetLinkVerifiedGetter(AppZcapClient* c, AppZcapLinkVerifiedGetter getter, void* data)
{
    if (!c)
        return;
    // Written without a lock while the worker reads both for each BindUser request, so the getter
    // should be set before AppZcapClientStart.
    c->linkGetter = getter;
    c->linkGetterData = data;
}

bool AppZcapClientReceiveData(AppZcapClient* c, const char* bytes, uint32_t length)
{
    return AppZcapClientReceiveDataOn(c, bytes, length, 0);
}

// True means the bytes were copied and queued, not that they form a valid message; parse failures
// appear later, in the worker's log.
bool AppZcapClientReceiveDataOn(AppZcapClient* c, const char* bytes, uint32_t length, uint32_t carrier)
{
    return PushEventOnZcapQueue(c, RECEIVED_MESSAGE, bytes, length, nullptr, 0, carrier);
}

namespace
{

// The common way in for the four calls below. After true the transaction belongs to the worker,
// except that a sent request comes back with its response or timeout event. After false it is
// still the caller's.
bool PushTransaction(AppZcapTransaction* t, uint32_t type, const char* failText)
{
    if (!t || !t->client)
        return false;
    AppZcapClient* c = t->client;
    // From an owner's callback on the worker itself: act at once. Queueing could meet the
    // worker's own full queue, which nobody else empties, and lose the transaction.
    if (KemThreadGetCurrent() == &c->thread)
    {
        // Carries no bytes, so there is nothing to free afterwards. When Dispatch returns the
        // transaction may already be freed, so true here says it was handled, not that the sending
        // worked.
        ZcapEvent e{type, nullptr, 0, 0, 0, t};
        Dispatch(c, &e);
        return true;
    }
    if (PushEventOnZcapQueue(t->client, type, nullptr, 0, t, 0, 0))
        return true;
    KEM_LOG_ERROR(Cat(), "%s", failText);
    return false;
}

} // namespace

bool AppZcapClientSendResponse(AppZcapTransaction* t)
{
    // The worker encodes t->response without a check of its own, so a transaction without one has
    // to be stopped here.
    if (!t || !t->response)
        return false;
    return PushTransaction(t, SEND_RESPONSE, "Send of ZCAP response failed");
}

bool AppZcapClientSendRequest(AppZcapTransaction* t)
{
    return PushTransaction(t, SEND_REQUEST, "Send of ZCAP request failed");
}

bool AppZcapClientSendIndication(AppZcapTransaction* t)
{
    return PushTransaction(t, SEND_INDICATION, "Send of ZCAP indication failed");
}

// May also be used on a request that is still waiting: the worker takes it out of the map and
// stops its timer before freeing it, and a response that arrives later finds no transaction.
bool AppZcapClientTransactionClose(AppZcapTransaction* t)
{
    return PushTransaction(t, TRANSACTION_CLOSE, "Send of ZCAP transaction close event failed");
}

KemAllocator* AppZcapClientGetAllocator(AppZcapClient* c)
{
    return c ? c->allocator : nullptr;
}

const char* AppZcapClientGetChannelName(const AppZcapClient* c)
{
    return c ? c->channel : "";
}
