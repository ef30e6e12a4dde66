// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsConnMgrConn.h"

#include <cstddef>
#include <new>

#include "Os/KemLog.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Cs/transport/KemCsTlsTransport.h"

namespace
{

int Category() { return KemCsConnMgrGetLogCategory(); }

int32_t ClampPrecedence(int32_t precedence) { return precedence < 0 || precedence > 255 ? -1 : precedence; }

// ---- Timers ------------------------------------------------------------------------------------

void AbortExpired(KemTimer* timer, void* data);
void AutoCloseExpired(KemTimer* timer, void* data);

// Under the lock. Starts *slot for time (nothing for 0 or less); the timer holds a reference.
bool TimerStart(KemCsConnMgrConn* c, KemTimer** slot, KemTime time, KemTimerCallback callback, const char* name)
{
    if (time <= 0)
        return true;
    if (*slot)
    {
        KEM_LOG_ERROR(Category(), "%s %p failed, timer already running.", name, (void*)c);
        return false;
    }
    KemTimer* timer = KemTimerCreate(callback, c, c->timerManager, c->allocator);
    if (!timer)
    {
        KEM_LOG_ERROR(Category(), "%s %p failed, Timer create failed.", name, (void*)c);
        return false;
    }
    if (!KemTimerStart(timer, time))
    {
        KemTimerDestroy(timer);
        KEM_LOG_ERROR(Category(), "%s %p failed, Timer create failed.", name, (void*)c);
        return false;
    }
    KemCsConnMgrConnRef(c);
    *slot = timer;
    return true;
}

// Under the lock: hands the timer to the caller unless its own callback runs on this
// thread (then the callback finishes it).
KemTimer* TimerDetach(KemCsConnMgrConn* c, KemTimer** slot, const char* name)
{
    KEM_LOG_INFO(Category(), "%s %p.", name, (void*)c);
    KemTimer* timer = *slot;
    if (!timer || KemTimerIsRunningOnCurrentThread(timer))
        return nullptr;
    *slot = nullptr;
    return timer;
}

// Outside the lock.
void CancelTimer(KemCsConnMgrConn* c, KemTimer* timer)
{
    if (!timer)
        return;
    KEM_LOG_INFO(Category(), "CancelTimer %p on %p.", (void*)timer, (void*)c);
    KemTimerStop(timer);
    KemTimerDestroy(timer);
    KemCsConnMgrConnRelease(c);
}

// ---- Closing -----------------------------------------------------------------------------------

struct Handover
{
    KemTimer* abortTimer;
    KemTimer* autoCloseTimer;
    KemTransportConnection* transConn;
    KemTransportSocket* socket;
    KemTransport* transport;
};

// Under the lock: closes and hands the transport objects and timers over; false when
// already closed or deleted.
bool Close(KemCsConnMgrConn* c, Handover* h)
{
    *h = Handover{};
    KEM_LOG_INFO(Category(), "ConnClose %p.", (void*)c);
    if (c->state == KemCsConnMgrConnClosedState || c->state == KemCsConnMgrConnDeleted)
        return false;
    h->abortTimer = TimerDetach(c, &c->abortTimer, "AbortTimerStop");
    h->autoCloseTimer = TimerDetach(c, &c->autoCloseTimer, "AutoCloseStop");
    h->transConn = c->transConn;
    h->socket = c->socket;
    h->transport = c->transport;
    c->transConn = nullptr;
    c->socket = nullptr;
    c->transport = nullptr;
    c->state = KemCsConnMgrConnClosedState;
    return true;
}

// Outside the lock: undoes what Close handed over.
void Stop(KemCsConnMgrConn* c, Handover* h)
{
    KEM_LOG_INFO(Category(), "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, transport=%p).",
                 (void*)c, (void*)h->abortTimer, (void*)h->autoCloseTimer, (void*)h->transConn, (void*)h->socket,
                 (void*)h->transport);
    CancelTimer(c, h->abortTimer);
    CancelTimer(c, h->autoCloseTimer);
    if (h->transConn)
    {
        KemTransportSocketDestroyConnection(h->socket, h->transConn);
        KemCsConnMgrConnRelease(c);
    }
    if (h->transport && h->socket)
    {
        KemTransportSocketStop(h->socket);
        KemTransportDestroySocket(h->transport, h->socket);
    }
}

void CallClosed(KemCsConnMgrConn* c)
{
    if (KemSessionEntryGateEnter(&c->gate))
    {
        c->callbacks.closed(c, c->userData);
        KemSessionEntryGateLeave(&c->gate);
    }
}

// Common expiry of both timers: closes when the state is the one the timer guards.
void Expired(KemTimer* timer, KemCsConnMgrConn* c, KemTimer* KemCsConnMgrConn::*slot, uint32_t guardedState,
             const char* name)
{
    KEM_LOG_INFO(Category(), "%s %p.", name, (void*)c);
    Handover h;
    bool closed = false;
    {
        KemMutexGuard g(&c->lock);
        if (c->*slot != timer)
        {
            // Detached by another thread, which stops, destroys and releases it.
            KEM_LOG_INFO(Category(), "%s %p timeout ignored.", name, (void*)c);
            return;
        }
        c->*slot = nullptr;
        if (c->state == guardedState)
            closed = Close(c, &h);
    }
    if (closed)
    {
        Stop(c, &h);
        CallClosed(c);
    }
    KemTimerDestroy(timer);
    KemCsConnMgrConnRelease(c);
}

void AbortExpired(KemTimer* timer, void* data)
{
    Expired(timer, static_cast<KemCsConnMgrConn*>(data), &KemCsConnMgrConn::abortTimer, KemCsConnMgrConnConnecting,
            "ConnAbortExpired");
}

void AutoCloseExpired(KemTimer* timer, void* data)
{
    Expired(timer, static_cast<KemCsConnMgrConn*>(data), &KemCsConnMgrConn::autoCloseTimer, KemCsConnMgrConnOpen,
            "AutoCloseExpired");
}

// ---- Framing -----------------------------------------------------------------------------------

bool FramerSend(void*, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    return KemTransportConnectionSendMsg(static_cast<KemTransportConnection*>(sendContext), buffers, count);
}

// Called by the framer with the connection's lock held.
void FramerRecv(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void* context)
{
    auto* c = static_cast<KemCsConnMgrConn*>(context);
    if (!complete || length == 0)
    {
        KEM_LOG_WARNING(Category(), "FramerRecv %p provided incomplete or zero length message.", (void*)c);
        return;
    }
    if (c->state == KemCsConnMgrConnClosedState || c->state == KemCsConnMgrConnDeleted)
        return;
    KEM_LOG_INFO(Category(), "FramerRecv %p complete message received (len=%lu).", (void*)c, (unsigned long)length);
    KemMutexUnlock(&c->lock);
    if (KemSessionEntryGateEnter(&c->gate))
    {
        c->callbacks.message(c, c->userData, data, length);
        KemSessionEntryGateLeave(&c->gate);
    }
    KemMutexLock(&c->lock);
}

void DestroyAtLastReference(KemRefCountedInit* ref)
{
    KemCsConnMgrConnDestroy(
        reinterpret_cast<KemCsConnMgrConn*>(reinterpret_cast<char*>(ref) - offsetof(KemCsConnMgrConn, ref)));
}

} // namespace

// ---- Connection ------------------------------------------------------------------------------------

KemCsConnMgrConn* KemCsConnMgrConnCreate(uint64_t id, KemTimerManager* timerManager, bool secure, bool useFramer,
                                         KemCsConnMgr* owner, void* userData,
                                         const KemCsConnMgrConnCallbacks* callbacks, KemAllocator* allocator)
{
    if (!timerManager || !allocator || !callbacks || !callbacks->established || !callbacks->closed ||
        !callbacks->message)
        return nullptr;
    void* memory = KemAllocatorAllocate(allocator, sizeof(KemCsConnMgrConn));
    if (!memory)
    {
        KEM_LOG_ERROR(Category(), "ConnMgrConnCreate failed: could not allocate connection.");
        return nullptr;
    }
    auto* c = new (memory) KemCsConnMgrConn{};
    c->id = id;
    c->timerManager = timerManager;
    c->owner = owner;
    c->allocator = allocator;
    c->secure = secure;
    c->useFramer = useFramer;
    c->callbacks = *callbacks;
    c->userData = userData;
    if (!KemMutexConstruct(&c->lock))
    {
        KEM_LOG_ERROR(Category(), "ConnMgrConnCreate failed: could not allocate connection.");
        c->~KemCsConnMgrConn();
        KemAllocatorDeallocate(allocator, memory, sizeof(KemCsConnMgrConn));
        return nullptr;
    }
    if (!KemSessionEntryGateConstruct(&c->gate, false, allocator))
    {
        KEM_LOG_ERROR(Category(), "ConnMgrConnCreate failed: could not construct callback guard.");
        KemMutexDestruct(&c->lock);
        c->~KemCsConnMgrConn();
        KemAllocatorDeallocate(allocator, memory, sizeof(KemCsConnMgrConn));
        return nullptr;
    }
    if (useFramer && !KemPacketStreamFramerConstruct(&c->framer, true, allocator))
    {
        KEM_LOG_ERROR(Category(), "ConnMgrConnCreate failed: could not construct framer.");
        KemSessionEntryGateDestruct(&c->gate);
        KemMutexDestruct(&c->lock);
        c->~KemCsConnMgrConn();
        KemAllocatorDeallocate(allocator, memory, sizeof(KemCsConnMgrConn));
        return nullptr;
    }
    c->state = KemCsConnMgrConnIdle;
    KemRefCountedInitConstruct(&c->ref, &DestroyAtLastReference);
    KEM_LOG_INFO(Category(), "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", (void*)c,
                 (unsigned long long)id, (void*)timerManager, (int)secure, (void*)owner);
    return c;
}

void KemCsConnMgrConnDestroy(KemCsConnMgrConn* c)
{
    if (!c)
        return;
    KEM_LOG_INFO(Category(), "Connection %p (id=%llu) destroyed", (void*)c, (unsigned long long)c->id);
    if (c->state != KemCsConnMgrConnDeleted)
        KEM_LOG_ERROR(Category(), "ConnMgr Connection that has not been deleted is being destroyed.");
    if (c->useFramer)
        KemPacketStreamFramerDestruct(&c->framer);
    KemSessionEntryGateDestruct(&c->gate);
    KemMutexDestruct(&c->lock);
    KemAllocator* allocator = c->allocator;
    c->~KemCsConnMgrConn();
    KemAllocatorDeallocate(allocator, c, sizeof(KemCsConnMgrConn));
}

KemCsConnMgrConn* KemCsConnMgrConnRef(KemCsConnMgrConn* c)
{
    KemRefCountedInitAddReference(&c->ref);
    return c;
}

bool KemCsConnMgrConnRelease(KemCsConnMgrConn* c)
{
    return KemRefCountedInitRelease(&c->ref);
}

bool KemCsConnMgrConnEstablish(KemCsConnMgrConn* c, KemTransport* transport, KemTransportReceiver* receiver,
                               const KemString* address, KemTime abortTime, KemTime autoCloseTime,
                               const KemString* caList, const KemString* certificate, const KemString* privateKey,
                               const KemString* privateKeyPassword, bool useTls12Only, bool verifyServer,
                               const KemString* pskKey, const KemString* pskIdentity,
                               const KemString* pskIdentityHint, int32_t precedence, bool* establishedOut)
{
    if (!c || !transport || !receiver || !address || !establishedOut)
        return false;
    *establishedOut = false;
    precedence = ClampPrecedence(precedence);
    KEM_LOG_INFO(Category(), "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)", (void*)c,
                 KemStringGetCStr(address), (long long)abortTime, (long long)autoCloseTime);
    KemMutexLock(&c->lock);
    if (c->state != KemCsConnMgrConnIdle)
    {
        KEM_LOG_ERROR(Category(), "Connection %p already active, can not establish a connection.", (void*)c);
        KemMutexUnlock(&c->lock);
        return false;
    }
    KemTransportAddress remote;
    if (!KemTransportAddressConstructFromString(&remote, transport, KemStringGetCStr(address),
                                                KemStringGetLength(address)))
    {
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not create transport address.", (void*)c);
        KemMutexUnlock(&c->lock);
        return false;
    }
    KemTransportAddress local;
    if (!KemTransportAddressConstructDefault(&local, transport))
    {
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not construct default transport address.",
                      (void*)c);
        KemTransportAddressDestruct(&remote);
        KemMutexUnlock(&c->lock);
        return false;
    }
    if (c->secure)
    {
        // Unless the caller opted out, the server's certificate is verified: against the
        // authority list, or the system's trust store without one; and it must name the host
        // dialled, or any certificate a trusted authority issued for another host would pass.
        if (!KemCsTlsTransportAddressSetTlsInfo(&local, certificate, privateKey, privateKeyPassword, caList, false,
                                                verifyServer) ||
            !(verifyServer ? KemCsTlsTransportAddressEnableHostNameVerification(&local)
                           : KemCsTlsTransportAddressAcceptUnverifiedServer(&local)))
        {
            KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not add security information.", (void*)c);
            KemTransportAddressDestruct(&local);
            KemTransportAddressDestruct(&remote);
            KemMutexUnlock(&c->lock);
            return false;
        }
        KemCsTlsTransportAddressSetUseTls12Only(&local, useTls12Only);
        if (pskKey && !KemCsTlsTransportAddressSetTlsPreSharedKey(&local, pskKey, pskIdentity, pskIdentityHint))
        {
            KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not add pre-shared key information.", (void*)c);
            KemTransportAddressDestruct(&local);
            KemTransportAddressDestruct(&remote);
            KemMutexUnlock(&c->lock);
            return false;
        }
    }
    KemTransportSocket* socket = KemTransportCreateSocket(transport, &local);
    KemTransportAddressDestruct(&local);
    if (!socket)
    {
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not create transport socket.", (void*)c);
        KemTransportAddressDestruct(&remote);
        KemMutexUnlock(&c->lock);
        return false;
    }
    if (precedence != -1 && !KemTransportSocketSetPrecedence(socket, precedence))
        KEM_LOG_WARNING(Category(), "ConnEstablish %p: could not set precedence", (void*)c);
    if (!KemTransportSocketStart(socket, receiver))
    {
        // Not named by the steps of a successful establishment, but a socket that cannot
        // start can carry nothing.
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not create transport socket.", (void*)c);
        KemTransportDestroySocket(transport, socket);
        KemTransportAddressDestruct(&remote);
        KemMutexUnlock(&c->lock);
        return false;
    }
    c->socket = socket;
    c->transport = transport;
    if (!TimerStart(c, &c->abortTimer, abortTime, &AbortExpired, "AbortTimerStart"))
    {
        KemTransportSocketStop(socket);
        KemTransportDestroySocket(transport, socket);
        c->socket = nullptr;
        c->transport = nullptr;
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not start abort timer.", (void*)c);
        KemTransportAddressDestruct(&remote);
        KemMutexUnlock(&c->lock);
        return false;
    }
    uint32_t status = KemTransportConnectionClosed;
    KemTransportConnection* transConn = KemTransportSocketCreateConnection(socket, &remote, c, &status);
    KemTransportAddressDestruct(&remote);
    Handover h;
    if (!transConn || status == KemTransportConnectionClosed)
    {
        if (transConn)
        {
            c->transConn = transConn;
            KemCsConnMgrConnRef(c);
        }
        Close(c, &h);
        KemMutexUnlock(&c->lock);
        Stop(c, &h);
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not create transport connection.", (void*)c);
        return false;
    }
    c->transConn = transConn;
    KemCsConnMgrConnRef(c);
    if (status == KemTransportConnectionConnecting)
    {
        c->autoCloseTime = autoCloseTime;
        c->state = KemCsConnMgrConnConnecting;
        KemMutexUnlock(&c->lock);
        KEM_LOG_INFO(Category(), "ConnEstablish %p in progress.", (void*)c);
        return true;
    }
    KemTransportConnectionSetFlagOption(transConn, true);
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, &AutoCloseExpired, "AutoCloseStart"))
    {
        Close(c, &h);
        KemMutexUnlock(&c->lock);
        Stop(c, &h);
        KEM_LOG_ERROR(Category(), "ConnEstablish %p failed, could not start autoclose timer.", (void*)c);
        return false;
    }
    KemTimer* abortTimer = TimerDetach(c, &c->abortTimer, "AbortTimerStop");
    c->state = KemCsConnMgrConnOpen;
    *establishedOut = true;
    KemMutexUnlock(&c->lock);
    CancelTimer(c, abortTimer);
    KEM_LOG_INFO(Category(), "ConnEstablish %p established complete connection.", (void*)c);
    return true;
}

bool KemCsConnMgrConnAccepted(KemCsConnMgrConn* c, KemTransportConnection* transConn, KemTransportSocket* socket,
                              KemTime autoCloseTime)
{
    if (!c || !transConn || !socket)
        return false;
    KEM_LOG_INFO(Category(), "ConnAccepted %p (socket=%p, autoCloseTime=%lld).", (void*)c, (void*)socket,
                 (long long)autoCloseTime);
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsConnMgrConnIdle)
    {
        KEM_LOG_ERROR(Category(), "ConnAccepted %p already active, can not accept a connection.", (void*)c);
        return false;
    }
    KemCsConnMgrConnRef(c);
    c->socket = socket;
    c->transConn = transConn;
    c->state = KemCsConnMgrConnOpen;
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, &AutoCloseExpired, "AutoCloseStart"))
        KEM_LOG_ERROR(Category(), "ConnAccepted %p could not start autoclose timer.", (void*)c);
    return true;
}

bool KemCsConnMgrConnEstablished(KemCsConnMgrConn* c)
{
    if (!c)
        return false;
    KEM_LOG_INFO(Category(), "ConnEstablished %p.", (void*)c);
    KemTimer* abortTimer;
    {
        KemMutexGuard g(&c->lock);
        if (c->state == KemCsConnMgrConnClosedState || c->state == KemCsConnMgrConnDeleted)
        {
            KEM_LOG_INFO(Category(), "ConnEstablished %p not accepted - connection already closed.", (void*)c);
            return false;
        }
        if (c->state != KemCsConnMgrConnConnecting)
        {
            KEM_LOG_ERROR(Category(), "ConnEstablished %p failed, unexpected state.", (void*)c);
            return false;
        }
        KemTransportConnectionSetFlagOption(c->transConn, true);
        if (!TimerStart(c, &c->autoCloseTimer, c->autoCloseTime, &AutoCloseExpired, "AutoCloseStart"))
            KEM_LOG_ERROR(Category(), "ConnEstablished %p could not start autoclose timer.", (void*)c);
        abortTimer = TimerDetach(c, &c->abortTimer, "AbortTimerStop");
        KemCsConnMgrConnRef(c);
        c->state = KemCsConnMgrConnOpen;
    }
    CancelTimer(c, abortTimer);
    if (KemSessionEntryGateEnter(&c->gate))
    {
        c->callbacks.established(c, c->userData);
        KemSessionEntryGateLeave(&c->gate);
    }
    KemCsConnMgrConnRelease(c);
    return true;
}

bool KemCsConnMgrConnClosed(KemCsConnMgrConn* c)
{
    if (!c)
        return false;
    KEM_LOG_INFO(Category(), "ConnClosed %p.", (void*)c);
    Handover h;
    {
        KemMutexGuard g(&c->lock);
        if (!Close(c, &h))
            return false;
        KemCsConnMgrConnRef(c);
    }
    Stop(c, &h);
    CallClosed(c);
    KemCsConnMgrConnRelease(c);
    return true;
}

bool KemCsConnMgrConnDelete(KemCsConnMgrConn* c)
{
    if (!c)
        return false;
    KEM_LOG_INFO(Category(), "ConnDelete %p.", (void*)c);
    Handover h;
    bool closedNow;
    {
        KemMutexGuard g(&c->lock);
        if (c->state == KemCsConnMgrConnDeleted)
            return false;
        closedNow = Close(c, &h);
        c->state = KemCsConnMgrConnDeleted;
    }
    if (closedNow)
        Stop(c, &h);
    KemSessionEntryGateClose(&c->gate);
    return true;
}

bool KemCsConnMgrConnSendMsg(KemCsConnMgrConn* c, const void* bytes, uint32_t length)
{
    if (!c || !bytes || length == 0)
        return false;
    KEM_LOG_INFO(Category(), "ConnSendMsg %p (msgBufLen=%lu).", (void*)c, (unsigned long)length);
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsConnMgrConnConnecting && c->state != KemCsConnMgrConnOpen)
        return false;
    if (c->useFramer)
        return KemStreamFramerSendBuffer(KemPacketStreamFramerGetBase(&c->framer), bytes, length, true, &FramerSend,
                                         c->transConn);
    return KemTransportConnectionSend(c->transConn, bytes, length);
}

bool KemCsConnMgrConnRecvMsg(KemCsConnMgrConn* c, const uint8_t* bytes, uint32_t length)
{
    if (!c || !bytes || length == 0)
        return false;
    KEM_LOG_INFO(Category(), "ConnRecvMsg %p (msgBufLen=%lu).", (void*)c, (unsigned long)length);
    KemMutexLock(&c->lock);
    if (c->state != KemCsConnMgrConnConnecting && c->state != KemCsConnMgrConnOpen)
    {
        KEM_LOG_ERROR(Category(), "ConnRecvMsg %p not open or connecting, can not receive messages.", (void*)c);
        KemMutexUnlock(&c->lock);
        return false;
    }
    if (c->framerBusy)
    {
        KEM_LOG_ERROR(Category(), "ConnRecvMsg %p failed, framer already in use.", (void*)c);
        KemMutexUnlock(&c->lock);
        return false;
    }
    KemCsConnMgrConnRef(c);
    if (c->useFramer)
    {
        c->framerBusy = true;
        bool ok =
            KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&c->framer), bytes, length, 0, &FramerRecv, c);
        if (!ok)
            KEM_LOG_ERROR(Category(), "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.",
                          (void*)c);
        c->framerBusy = false;
        KemMutexUnlock(&c->lock);
        // A stream that cannot be parsed never recovers: close it so the user learns of it
        // instead of waiting on a connection that delivers nothing any more.
        if (!ok)
            KemCsConnMgrConnClosed(c);
        KemCsConnMgrConnRelease(c);
        return ok;
    }
    KEM_LOG_INFO(Category(), "ConnRecvMsg %p message received (len=%lu).", (void*)c, (unsigned long)length);
    KemMutexUnlock(&c->lock);
    if (KemSessionEntryGateEnter(&c->gate))
    {
        c->callbacks.message(c, c->userData, bytes, length);
        KemSessionEntryGateLeave(&c->gate);
    }
    KemCsConnMgrConnRelease(c);
    return true;
}

void KemCsConnMgrConnStopAutoClose(KemCsConnMgrConn* c)
{
    if (!c)
        return;
    KEM_LOG_INFO(Category(), "StopAutoClose %p.", (void*)c);
    KemTimer* timer;
    {
        KemMutexGuard g(&c->lock);
        timer = TimerDetach(c, &c->autoCloseTimer, "AutoCloseStop");
    }
    CancelTimer(c, timer);
}

void KemCsConnMgrConnSetUserData(KemCsConnMgrConn* c, void* userData)
{
    KemMutexGuard g(&c->lock);
    c->userData = userData;
}

uint32_t KemCsConnMgrConnGetState(KemCsConnMgrConn* c)
{
    KemMutexGuard g(&c->lock);
    return c->state;
}

bool KemCsConnMgrConnGetLocalAddressStr(KemCsConnMgrConn* c, KemString* out)
{
    if (!c || !out)
        return false;
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsConnMgrConnOpen || !c->transConn)
        return false;
    KemTransportAddress local;
    if (!KemTransportConnectionGetLocalAddress(c->transConn, &local))
        return false;
    bool ok = false;
    if (!KemStringConstructDefault(out, c->allocator))
    {
        KEM_LOG_ERROR(Category(), "ConnGetLocalAddressStr failed - StringConstructDefault failed.");
    }
    else if (!KemStringReserve(out, 128))
    {
        KEM_LOG_ERROR(Category(), "ConnGetLocalAddressStr failed - StringReserve failed allocating minimum string buffer.");
        KemStringDestruct(out);
    }
    else
    {
        char* text = const_cast<char*>(KemStringGetCStr(out));
        uint32_t length = KemTransportAddressGetAddressAsStr(&local, text, 129);
        ok = true;
        if (length >= 128)
        {
            // The text did not fit: make room for all of it and write it again.
            uint32_t first = length;
            KemStringClear(out);
            if (!KemStringReserve(out, first))
            {
                KEM_LOG_ERROR(Category(),
                              "ConnGetLocalAddressStr failed - StringReserve failed reallocating string buffer.");
                ok = false;
            }
            else
            {
                text = const_cast<char*>(KemStringGetCStr(out));
                length = KemTransportAddressGetAddressAsStr(&local, text, first + 1);
                if (length > first)
                {
                    KEM_LOG_ERROR(Category(), "ConnGetLocalAddressStr failed - TransportAddressGetAddressAsStr "
                                              "returned unexpected longer address string.");
                    ok = false;
                }
            }
            if (!ok)
                KemStringDestruct(out);
        }
        if (ok)
            KemStringGrowLength(out, length);
    }
    KemTransportAddressDestruct(&local);
    return ok;
}

X509* KemCsConnMgrConnGetPeerCertificate(KemCsConnMgrConn* c, long* verifyResult)
{
    if (!c)
        return nullptr;
    KemMutexGuard g(&c->lock);
    if (!c->secure || c->state != KemCsConnMgrConnOpen || !c->transConn)
        return nullptr;
    return KemCsTlsTransportConnectionGetPeerCertificate(c->transConn, verifyResult);
}
