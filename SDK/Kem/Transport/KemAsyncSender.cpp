/*
 * Queues outgoing bytes in a string and writes them to the socket when its listener reports it
 * writable. A send into an empty buffer arms the listener callbacks; SendReady then writes, drops
 * what was accepted and disarms once nothing is left. SendBlocked marks the start of congestion,
 * and the next writable event ends it. The state goes from open, possibly through closing, to
 * closed under the sender's lock, and whichever path makes the last step calls DoClose, so the
 * close callback runs at most once.
 */
#include "Transport/KemAsyncSender.h"

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Transport/KemTransport.h"

#define LOG_CAT KemTransportGetLogCategory()

namespace
{

// Stored in congestionStart to mean that the socket is not congested.
constexpr KemTime kTimeMax = INT64_MAX;

void SendReady(KemSocketListener* listener, void* userData);
void SendBlocked(KemSocketListener* listener, void* userData);

// For log lines only; 0 stands for a missing listener or socket.
unsigned SocketNumber(KemSocketListener* listener)
{
    return listener && listener->socket ? (unsigned)listener->socket->handle : 0u;
}

// Arms the writable and negative writable callbacks; false (nothing armed) on failure.
bool Arm(KemAsyncSender* sender, KemSocketListener* listener, const char* setFailed, const char* negativeFailed)
{
    if (!KemSocketListenerSetCallback(listener, SendReady, KemSocketConditionWritable, sender))
    {
        KEM_LOG_ERROR(LOG_CAT, "%s", setFailed);
        return false;
    }
    if (!KemSocketListenerSetNegativeCallback(listener, SendBlocked, KemSocketConditionWritable, sender))
    {
        KEM_LOG_ERROR(LOG_CAT, "%s", negativeFailed);
        KemSocketListenerSetCallback(listener, nullptr, KemSocketConditionWritable, nullptr);
        return false;
    }
    return true;
}

// Called without the sender's lock; the close callback may destroy the sender, so nothing
// touches it afterwards.
void DoClose(KemAsyncSender* sender, KemSocketStatus status)
{
    KemSocketListener* listener = sender->listener;
    if (listener)
        KemSocketListenerSetCallback(listener, nullptr, KemSocketConditionWritable, nullptr);
    if (status != KemSocketStatusOk)
        KEM_LOG_DEBUG(LOG_CAT, "Abnormal async sender close: %s", KemSocketStatusGetName(status));
    KemMutexLock(&sender->lock);
    sender->congestionStart = kTimeMax;
    KemMutexUnlock(&sender->lock);
    // The state is already closed by now, so if the callback destructs the sender, the abort
    // inside the destructor does not report a second close.
    if (sender->closeCallback)
        sender->closeCallback(sender, status);
}

void SendReady(KemSocketListener* listener, void* userData)
{
    KemAsyncSender* sender = static_cast<KemAsyncSender*>(userData);
    KemMutexLock(&sender->lock);
    // Being called at all means the socket is writable again, so the episode ends before the send
    // is tried. A wait of 12345678 ns is logged as 12.345678 ms.
    if (sender->congestionStart != kTimeMax)
    {
        KemTime congested = KemTimeGetCurrentMonotonicTime() - sender->congestionStart;
        KEM_LOG_INFO(LOG_CAT, "Socket congestion cleared after %lld.%06ld ms on socket %u",
                     (long long)(congested / KEM_TIME_NS_PER_MS), (long)(congested % KEM_TIME_NS_PER_MS),
                     SocketNumber(listener));
        sender->congestionStart = kTimeMax;
    }
    uint32_t buffered = KemStringGetLength(&sender->buffer);
    uint32_t sent = 0;
    KemSocketStatus status =
        KemSocketSend(listener->socket, KemStringGetCStr(&sender->buffer), buffered, 0, &sent);
    if (status != KemSocketStatusOk)
    {
        KEM_LOG_DEBUG(LOG_CAT, "Send %lu bytes to socket %u failed: %s", (unsigned long)buffered,
                      SocketNumber(listener), KemSocketStatusGetName(status));
        // An abort may have closed the sender while this callback waited for the lock. That path
        // then runs DoClose, and this one must not repeat it.
        bool wasClosed = sender->state == KemAsyncSenderStateClosed;
        sender->state = KemAsyncSenderStateClosed;
        KemMutexUnlock(&sender->lock);
        if (!wasClosed)
            DoClose(sender, status);
        return;
    }
    KEM_LOG(KemLogLevelSent, LOG_CAT, "Sent %lu bytes (of %lu buffered) on async sender to socket %u",
            (unsigned long)sent, (unsigned long)buffered, SocketNumber(listener));
    // The socket may take only part of the data. With 1000 bytes buffered and 400 sent, the last
    // 600 move to the front and go out on the next writable event.
    KemStringErase(&sender->buffer, 0, sent);
    if (KemStringGetLength(&sender->buffer) > 0)
    {
        // SendBlocked removes its own callback, so it is set again here. A failure is only logged,
        // since it costs the congestion notice but the writable callback stays to send the rest.
        if (!KemSocketListenerSetNegativeCallback(listener, SendBlocked, KemSocketConditionWritable, sender))
            KEM_LOG_ERROR(LOG_CAT, "Error setting negative write callback for async sender on socket %u",
                          SocketNumber(listener));
        KemMutexUnlock(&sender->lock);
        return;
    }
    if (sender->state == KemAsyncSenderStateClosing)
    {
        // Set before unlocking, so an abort on another thread finds the sender closed and leaves
        // the callback to this path.
        sender->state = KemAsyncSenderStateClosed;
        KemMutexUnlock(&sender->lock);
        DoClose(sender, KemSocketStatusOk);
        return;
    }
    // An idle socket is nearly always writable and would keep calling with nothing to send.
    // Disarming happens under the lock because KemAsyncSenderSendMsg arms under it too; done after
    // the unlock, it could remove a callback that a new send had just set.
    KemSocketListenerSetCallback(listener, nullptr, KemSocketConditionWritable, nullptr);
    KemMutexUnlock(&sender->lock);
}

void SendBlocked(KemSocketListener* listener, void* userData)
{
    KemAsyncSender* sender = static_cast<KemAsyncSender*>(userData);
    KemMutexLock(&sender->lock);
    // Keeps the first start time if the episode is already running, so the logged duration covers
    // all of it and the episode is counted once.
    if (sender->congestionStart == kTimeMax)
    {
        sender->congestionStart = KemTimeGetCurrentMonotonicTime();
        ++sender->congestionEpisodes;
    }
    KEM_LOG_WARNING(LOG_CAT, "Socket %u congested, %lu bytes buffered", SocketNumber(listener),
                    (unsigned long)KemStringGetLength(&sender->buffer));
    // One warning per episode: the next successful write arms it again.
    KemSocketListenerSetNegativeCallback(listener, nullptr, KemSocketConditionWritable, nullptr);
    KemMutexUnlock(&sender->lock);
}

} // namespace

// The listener may be null; bytes are then only buffered until KemAsyncSenderSetSocketListener
// supplies one. Returns null if the lock cannot be made, with no other field set.
KemAsyncSender* KemAsyncSenderConstruct(KemAsyncSender* sender, KemSocketListener* listener,
                                        KemAsyncSenderCloseCallback closeCallback, void* userData,
                                        KemAllocator* allocator)
{
    if (!KemMutexConstruct(&sender->lock))
        return nullptr;
    KemStringConstructDefault(&sender->buffer, allocator);
    sender->state = KemAsyncSenderStateOpen;
    sender->listener = listener;
    sender->closeCallback = closeCallback;
    sender->congestionStart = kTimeMax;
    sender->userData = userData;
    sender->congestionEpisodes = 0;
    return sender;
}

void KemAsyncSenderDestruct(KemAsyncSender* sender)
{
    // Comes first because the close callback may run here, and it needs the buffer and lock
    // intact. Bytes not yet written are lost.
    KemAsyncSenderAbort(sender);
    KemStringDestruct(&sender->buffer);
    KemMutexDestruct(&sender->lock);
}

// True means the bytes were queued, not that they were sent. The buffers are taken all together or
// refused all together.
bool KemAsyncSenderSendMsg(KemAsyncSender* sender, const KemSocketBuffer* buffers, uint32_t count)
{
    KemMutexGuard guard(&sender->lock);
    if (sender->state != KemAsyncSenderStateOpen)
        return false;
    uint32_t old = KemStringGetLength(&sender->buffer);
    // Summed in 64 bits because the lengths may not fit in 32: two buffers of 3000000000 bytes
    // would wrap and slip under the limit.
    uint64_t added = 0;
    for (uint32_t i = 0; i < count; ++i)
        added += buffers[i].length;
    uint64_t total = old + added;
    // The limit holds whatever room the string already has (its growth may double it).
    if (total > KEM_ASYNC_SENDER_MAX_BUFFER)
    {
        KEM_LOG_ERROR(LOG_CAT,
                      "Send failed. Send buffer for async sender %p full: requested send capacity %lu (%lu old + "
                      "%lu new) > max buffer size %lu.",
                      (void*)sender, (unsigned long)total, (unsigned long)old, (unsigned long)added,
                      (unsigned long)KEM_ASYNC_SENDER_MAX_BUFFER);
        return false;
    }
    if (total > sender->buffer.capacity && !KemStringReserve(&sender->buffer, (uint32_t)total))
    {
        KEM_LOG_ERROR(LOG_CAT, "Send failed. String reserve for async sender %p buffer capacity %lu failed.",
                      (void*)sender, (unsigned long)total);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        KemStringAppendCStrLen(&sender->buffer, static_cast<const char*>(buffers[i].data), buffers[i].length);
    // Bytes left from before mean the callbacks were already dealt with when the buffer first
    // filled. Without a listener, arming waits for KemAsyncSenderSetSocketListener, and an empty
    // message gives no reason to arm.
    if (old > 0 || !sender->listener || added == 0)
        return true;
    if (!Arm(sender, sender->listener, "Send failed. Set listener callback failed.",
             "Send failed. Set negative listener callback failed."))
    {
        // The buffer was empty before this call, so clearing removes only this message. It also
        // lets the next send see an empty buffer and try to arm again.
        KemStringClear(&sender->buffer);
        return false;
    }
    return true;
}

bool KemAsyncSenderSetSocketListener(KemAsyncSender* sender, KemSocketListener* listener)
{
    KemSocketListener* old;
    {
        KemMutexGuard guard(&sender->lock);
        old = sender->listener;
        if (old == listener)
            return true;
    }
    if (old)
        KemSocketListenerSetCallback(old, nullptr, KemSocketConditionWritable, nullptr);
    KemMutexGuard guard(&sender->lock);
    sender->listener = listener;
    // The congestion belonged to the previous socket.
    sender->congestionStart = kTimeMax;
    // A closing sender is armed as well, so its remaining bytes drain through the new listener and
    // the close can finish. On failure the new listener stays stored although nothing is armed.
    if (sender->state != KemAsyncSenderStateClosed && listener && KemStringGetLength(&sender->buffer) > 0)
        return Arm(sender, listener, "Set listener callback failed.", "Set negative listener callback failed.");
    return true;
}

// Bytes already queued are still written: the sender only enters the closing state, refuses new
// sends, and SendReady completes the close after the last byte. With an empty buffer the close
// callback runs before this returns, so the sender may be gone by then. Repeated calls do nothing.
void KemAsyncSenderClose(KemAsyncSender* sender)
{
    KemMutexLock(&sender->lock);
    if (sender->state != KemAsyncSenderStateOpen)
    {
        KemMutexUnlock(&sender->lock);
        return;
    }
    if (KemStringGetLength(&sender->buffer) > 0)
    {
        sender->state = KemAsyncSenderStateClosing;
        KemMutexUnlock(&sender->lock);
        return;
    }
    sender->state = KemAsyncSenderStateClosed;
    KemMutexUnlock(&sender->lock);
    DoClose(sender, KemSocketStatusOk);
}

// Closes without waiting for the buffer to drain, also when a normal close is still in progress.
// The callback gets the same Ok status as after a drained close, so it cannot tell the two apart.
void KemAsyncSenderAbort(KemAsyncSender* sender)
{
    KemMutexLock(&sender->lock);
    int32_t was = sender->state;
    sender->state = KemAsyncSenderStateClosed;
    KemMutexUnlock(&sender->lock);
    if (was != KemAsyncSenderStateClosed)
        DoClose(sender, KemSocketStatusOk);
}

// Counts bytes the socket has not yet accepted; after an abort or a failed send, the unsent ones
// are still included.
uint32_t KemAsyncSenderGetBufferedCount(KemAsyncSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return KemStringGetLength(&sender->buffer);
}

bool KemAsyncSenderIsCongested(KemAsyncSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return sender->congestionStart != kTimeMax;
}
