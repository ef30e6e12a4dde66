// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Os/KemLog.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsTlsTransportInternal.h"

namespace
{

int Cat() { return KemCsTlsTransportGetLogCategory(); }

typedef KemCsTlsTransportConnection Conn;

// The TLS connection begins with its plug-in table pointer, so one address serves both as the
// KemTransportConnection given to the application and as the object used here.
Conn* ConnOf(KemTransportConnection* connection) { return (Conn*)connection; }

// Null once the socket has been stopped, so every caller tests the result before calling the
// application.
KemTransportReceiver* AppReceiver(Conn* c) { return c->socket->receiverRecord.receiver.load(); }

// ---- Byte blocks of the wire -----------------------------------------------------------------

// Room for length more bytes after end (moving the bytes to the front first); false when
// the block cannot grow.
bool BytesReserve(KemAllocator* allocator, KemCsTlsBytes* b, uint32_t length)
{
    // The move happens only when the tail is too short. If the block must still grow afterwards,
    // start is 0, so end is both the number of live bytes and the count to copy into the new
    // block.
    if (b->start > 0 && b->capacity - b->end < length)
    {
        memmove(b->data, b->data + b->start, b->end - b->start);
        b->end -= b->start;
        b->start = 0;
    }
    if (b->capacity - b->end >= length)
        return true;
    // A power of two less 64 bytes: two power-of-two blocks of a 16-byte-header heap placed
    // one after the other put the second 16 bytes past a 4 KiB multiple of the first, and
    // copying from one to the other (the lower transport's copy of what is sent) then hits
    // memcpy's slow case on some processors, twenty times slower, where the destination
    // lies 1 to 31 bytes ahead of the source modulo 4 KiB.
    const uint64_t needed = (uint64_t)b->end + length;
    // With an empty block, a request for 4032 bytes gets 4096 - 64 = 4032, and one byte more gets
    // 8192 - 64 = 8128. The 64-bit arithmetic keeps end + length and the doubling from wrapping
    // around.
    uint64_t capacity = 4096u;
    while (capacity - 64u < needed)
        capacity *= 2;
    capacity -= 64u;
    if (capacity > allocator->maxSize)
        capacity = needed; // the allocator serves no more
    if (capacity > allocator->maxSize)
        return false;
    // The old block is still intact here, so a failed allocation loses no bytes that were already
    // collected.
    uint8_t* data = (uint8_t*)KemAllocatorAllocate(allocator, (uint32_t)capacity);
    if (!data)
        return false;
    if (b->end)
        memcpy(data, b->data, b->end);
    // The block goes back with its full capacity, not the bytes in use, because that is the size
    // it was allocated with.
    if (b->data)
        KemAllocatorDeallocate(allocator, b->data, b->capacity);
    b->data = data;
    b->capacity = (uint32_t)capacity;
    return true;
}

bool BytesAppend(KemAllocator* allocator, KemCsTlsBytes* b, const void* data, uint32_t length)
{
    if (!BytesReserve(allocator, b, length))
        return false;
    memcpy(b->data + b->end, data, length);
    b->end += length;
    return true;
}

void BytesFree(KemAllocator* allocator, KemCsTlsBytes* b)
{
    if (b->data)
        KemAllocatorDeallocate(allocator, b->data, b->capacity);
    *b = KemCsTlsBytes{nullptr, 0, 0, 0};
}

// A write of a megabyte leaves no megabyte behind for the connection's life.
#define KEM_CS_TLS_OUTPUT_KEPT (256u * 1024u)

// ---- The session's I/O object ------------------------------------------------------------------
// Called by the library only, under the connection's lock.

int WireWrite(BIO* bio, const char* data, int length)
{
    // Takes everything the library writes or fails outright; it never reports a partial write.
    // Nothing reaches the lower connection here: FlushOutputBuf sends the collected bytes once the
    // library call has returned.
    Conn* c = (Conn*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    // No retry flag is set on this path, so the library reports a real error and PumpSsl ends the
    // operation instead of waiting.
    if (!BytesAppend(c->allocator, &c->output, data, (uint32_t)length))
        return -1;
    return length;
}

int WireRead(BIO* bio, char* out, int size)
{
    Conn* c = (Conn*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    if (size <= 0)
        return 0;
    uint32_t wanted = (uint32_t)size;
    uint32_t taken = 0;
    KemCsTlsBytes* held = &c->held;
    // Held bytes arrived earlier than the current arrival, so they must be read first or the
    // record stream would be out of order. With 4 held bytes, 20 arriving and 10 wanted, the call
    // returns 4 + 6 and leaves 14 in the arrival.
    if (held->end > held->start)
    {
        taken = std::min(wanted, held->end - held->start);
        memcpy(out, held->data + held->start, taken);
        held->start += taken;
        // Resetting both offsets lets the next append use the whole block again without moving
        // bytes.
        if (held->start == held->end)
            held->start = held->end = 0;
    }
    if (taken < wanted && c->arrivalLength)
    {
        uint32_t more = std::min(wanted - taken, c->arrivalLength);
        memcpy(out + taken, c->arrival, more);
        c->arrival += more;
        c->arrivalLength -= more;
        taken += more;
    }
    if (taken)
        return (int)taken;
    // With the retry flag the library reports SSL_ERROR_WANT_READ, which PumpSsl treats as a
    // normal pause. After lost input the flag stays clear, so the read becomes a failure: the
    // missing bytes would otherwise leave the session waiting on a broken stream.
    if (!c->inputLost)
        BIO_set_retry_read(bio); // the peer's next bytes have not arrived yet
    return -1;
}

long WireControl(BIO* bio, int command, long, void*)
{
    // The library flushes during a handshake and takes a result of 0 or less as a flush that did
    // not succeed, so the flush command must answer 1 although nothing is sent here.
    Conn* c = (Conn*)BIO_get_data(bio);
    switch (command)
    {
    case BIO_CTRL_FLUSH:
        return 1; // the transport sends after every library call
    case BIO_CTRL_PENDING:
        // Both places that can hold unread input count. KemCsTlsReceiverProcessData relies on this
        // sum through BIO_ctrl_pending to decide whether another round of reading is worthwhile.
        return (long)(c->held.end - c->held.start) + (long)c->arrivalLength;
    case BIO_CTRL_WPENDING:
        return (long)(c->output.end - c->output.start);
    default:
        return 0;
    }
}

int WireCreate(BIO* bio)
{
    // The library refuses to read or write through an I/O object that is not marked as
    // initialised. The connection pointer is attached later, by
    // KemCsTlsTransportConnectionNewWire.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* WireMethod()
{
    static std::once_flag once;
    static BIO_METHOD* method = nullptr;
    // One method table serves all connections and stays for the life of the process. If building
    // it fails, the pointer stays null and the attempt is not repeated, so every later request for
    // a wire fails too.
    std::call_once(once, [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "KemCsTls wire");
        if (m && BIO_meth_set_write(m, &WireWrite) == 1 && BIO_meth_set_read(m, &WireRead) == 1 &&
            BIO_meth_set_ctrl(m, &WireControl) == 1 && BIO_meth_set_create(m, &WireCreate) == 1)
            method = m;
        else
            BIO_meth_free(m);
    });
    return method;
}

// What is left of the arrival is copied to the held bytes: its storage belongs to the
// lower transport's delivery, which ends once the lock is released.
void KeepArrival(Conn* c)
{
    // Once input has been lost, later bytes are dropped as well: appending them after a gap would
    // give the library a corrupt stream. FeedReadBuffer then refuses the next delivery, which
    // closes the connection.
    if (!c->inputLost && !BytesAppend(c->allocator, &c->held, c->arrival, c->arrivalLength))
    {
        c->inputLost = 1;
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) - no memory to keep %lu received bytes", (void*)c,
                      (void*)c->lowerConnection, (unsigned long)c->arrivalLength);
    }
    c->arrival = nullptr;
    c->arrivalLength = 0;
}

// Every release of the lock in this file: the arrival is never read without it.
void Unlock(Conn* c)
{
    // Methods that take the lock through KemMutexGuard do not pass through here. They need not,
    // since an arrival is set only by FeedReadBuffer within a delivery and each release in that
    // delivery goes through this function.
    if (c->arrivalLength)
        KeepArrival(c);
    c->arrival = nullptr;
    KemMutexUnlock(&c->lock);
}

// ---- Library pumps (all under the connection's lock) -----------------------------------------

bool FlushOutputBuf(Conn* c, uint32_t* sent)
{
    *sent = 0;
    // With the flag set, nothing more is sent and every pump fails at its first flush, so the
    // handshake, read or write in progress ends and its caller closes the connection.
    if (c->renegotiationAttempted)
    {
        KEM_LOG_WARNING(Cat(), "TLS Connection %p (base %p) FlushOutputBuf - forcing fail due to renegotiation attempt",
                        (void*)c, (void*)c->lowerConnection);
        return false;
    }
    KemCsTlsBytes* output = &c->output;
    uint32_t length = output->end - output->start;
    if (length == 0)
        return true;
    // A lower connection that is already gone counts as a failed send. The block is emptied
    // straight after this call whatever its result, so the lower Send must be finished with the
    // bytes when it returns.
    bool ok = c->lowerConnection && KemTransportConnectionSend(c->lowerConnection, output->data + output->start, length);
    output->start = output->end = 0;
    // The limit is 262144 bytes. A block of 262080 (256 KiB - 64) is kept for the next write,
    // while the next size up, 524224, is freed as soon as its content has been sent.
    if (output->capacity > KEM_CS_TLS_OUTPUT_KEPT)
        BytesFree(c->allocator, output);
    if (!ok)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed", (void*)c,
                      (void*)c->lowerConnection);
        return false;
    }
    *sent = length;
    return true;
}

bool FeedReadBuffer(Conn* c, const uint8_t* data, uint32_t length)
{
    // Only notes where the delivered bytes lie; the library fetches them through WireRead during
    // the next pump. The caller must hold the lock and keep the bytes valid until Unlock, which
    // copies whatever is left.
    if (c->renegotiationAttempted)
    {
        KEM_LOG_WARNING(Cat(),
                        "TLS Connection %p (base %p) OpenSslProcessData - forcing fail due to renegotiation attempt",
                        (void*)c, (void*)c->lowerConnection);
        return false;
    }
    if (length == 0)
        return true;
    if (c->inputLost)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed", (void*)c,
                      (void*)c->lowerConnection);
        return false;
    }
    c->arrival = data;
    c->arrivalLength = length;
    return true;
}

// Runs one library operation until it completes or the library waits for the peer, handing
// what the library wrote for the peer to the lower connection after every call. call() gives
// the library's result; settled(result, error) ends the operation as a success (it completed,
// or an outcome the caller accepts); flushFailed() and failed(result, error) log the
// operation's own failures. `what` names the attempt in the shared log line.
template <class Call, class Settled, class FlushFailed, class Failed>
bool PumpSsl(Conn* c, const char* what, Call call, Settled settled, FlushFailed flushFailed, Failed failed)
{
    for (;;)
    {
        // SSL_get_error also looks at the thread's error queue. An entry left there by another
        // connection's call would make a harmless wait look like a failure, so the queue is
        // emptied before each call.
        ERR_clear_error();
        const int result = call();
        // The error is taken before the flush, because the lower transport may itself be a TLS
        // transport whose library calls on this thread change the same error queue.
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(c->session, result);
        uint32_t sent = 0;
        // The flush comes before the result is judged, so that an alert the library wrote while
        // failing still goes to the peer.
        if (!FlushOutputBuf(c, &sent))
        {
            flushFailed();
            return false;
        }
        if (settled(result, error))
            return true;
        // Waiting for the peer is reported as success. Callers tell it from completion by their
        // output values, which keep their initial state: done false, written 0 or count 0.
        if (error == SSL_ERROR_WANT_READ)
            return true;
        if (error == SSL_ERROR_WANT_WRITE)
        {
            // Calling again helps only if the flush made room. If nothing was sent, the next call
            // would meet the same condition and the loop would spin for ever with the lock held.
            if (sent == 0)
            {
                KEM_LOG_INFO(Cat(),
                             "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting %s "
                             "attempt",
                             (void*)c, (void*)c->lowerConnection, what);
                return false;
            }
            continue;
        }
        failed(result, error);
        return false;
    }
}

// One client or server handshake step pumped until the library waits for the peer.
bool OpenSslHandshake(Conn* c, bool client, bool* done)
{
    const char* what = client ? "connection" : "accept";
    *done = false;
    // A result of 1 is the only one that finishes the handshake. A wait returns true with done
    // still false, and the caller repeats the step when more bytes arrive.
    return PumpSsl(
        c, what, [&] { return client ? SSL_connect(c->session) : SSL_accept(c->session); },
        [&](int result, int) { return *done = result == 1; },
        [&] {
            KEM_LOG_INFO(Cat(), "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting %s attempt",
                         (void*)c, (void*)c->lowerConnection, what);
        },
        [&](int result, int error) {
            char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
            KEM_LOG_INFO(Cat(), client ? "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)"
                                       : "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)",
                         (void*)c, (void*)c->lowerConnection, result, error, KemCsTlsErrorText(err));
        });
}

// True with written 0 for a non-empty message means the library must read before it can write. The
// caller then has to keep the message and offer it again later.
bool OpenSslSendData(Conn* c, const void* data, uint32_t length, uint32_t* written)
{
    *written = 0;
    // The library does not define a write of zero bytes, so it is never asked for one. Callers
    // compare written with length, and 0 against 0 counts as sent.
    if (length == 0)
        return true;
    return PumpSsl(
        c, "write", [&] { return SSL_write(c->session, data, (int)length); },
        [&](int result, int) {
            if (result <= 0)
                return false;
            *written = (uint32_t)result;
            return true;
        },
        [&] {
            KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed", (void*)c,
                          (void*)c->lowerConnection);
        },
        [&](int result, int error) {
            char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
            KEM_LOG_INFO(Cat(), "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
                         (void*)c, (void*)c->lowerConnection, result, error, KemCsTlsErrorText(err));
        });
}

// True has three meanings: count above 0 is decrypted data, closed is the peer's orderly end, and
// neither means that the bytes at hand hold no further complete record. False is a failure of the
// session or of the lower connection.
bool OpenSslReadData(Conn* c, uint8_t* buffer, uint32_t size, uint32_t* count, bool* closed)
{
    *count = 0;
    *closed = false;
    return PumpSsl(
        c, "read", [&] { return SSL_read(c->session, buffer, (int)size); },
        [&](int result, int error) {
            if (result > 0)
            {
                *count = (uint32_t)result;
                return true;
            }
            // The peer's close_notify: the stream ended cleanly.
            if (error == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->session) & SSL_RECEIVED_SHUTDOWN))
            {
                *closed = true;
                return true;
            }
            return false;
        },
        [&] {
            KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed", (void*)c,
                          (void*)c->lowerConnection);
        },
        [&](int result, int error) {
            char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
            KEM_LOG_INFO(Cat(), "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
                         (void*)c, (void*)c->lowerConnection, result, error, KemCsTlsErrorText(err));
        });
}

// ---- Send queue ----------------------------------------------------------------------------------

bool QueueAdd(Conn* c, const void* data, uint32_t length, bool atHead)
{
    // The message is copied, so the caller's buffer is free again on return. The entry is linked
    // only after both allocations have succeeded, so a failure leaves the queue as it was.
    void* block = KemAllocatorAllocate(c->allocator, sizeof(KemCsTlsSendQueueEntry));
    if (!block)
        return false;
    KemCsTlsSendQueueEntry* entry = new (block) KemCsTlsSendQueueEntry;
    entry->next = nullptr;
    if (!KemDataBufferConstruct(&entry->message, length, c->allocator))
    {
        entry->~KemCsTlsSendQueueEntry();
        KemAllocatorDeallocate(c->allocator, entry, sizeof *entry);
        return false;
    }
    if (length)
        KemDataBufferWriteBytes(&entry->message, data, length);
    if (atHead)
    {
        entry->next = c->queueHead;
        c->queueHead = entry;
        if (!c->queueTail)
            c->queueTail = entry;
    }
    else
    {
        if (c->queueTail)
            c->queueTail->next = entry;
        else
            c->queueHead = entry;
        c->queueTail = entry;
    }
    return true;
}

// The queue must not be empty. Clearing the tail together with the last entry matters, because
// QueueAdd would otherwise append to a freed entry.
void QueuePopFree(Conn* c)
{
    KemCsTlsSendQueueEntry* entry = c->queueHead;
    c->queueHead = entry->next;
    if (!c->queueHead)
        c->queueTail = nullptr;
    KemDataBufferDestruct(&entry->message);
    entry->~KemCsTlsSendQueueEntry();
    KemAllocatorDeallocate(c->allocator, entry, sizeof *entry);
}

void QueueClear(Conn* c)
{
    while (c->queueHead)
        QueuePopFree(c);
}

// Hands queued messages to the library in order. When the library must read first (a
// renegotiation in progress) the rest stays queued and goes out when data arrives.
bool SendQueuedData(Conn* c)
{
    // Called with the lock held and the state already Established. A return of true does not
    // promise an empty queue, so senders test queueHead before they write directly.
    while (c->queueHead)
    {
        KemDataBuffer* message = &c->queueHead->message;
        uint32_t written = 0;
        // A failed write leaves the session unusable, so the state becomes Closed here. Later
        // sends are then refused instead of piling up in the queue; the remaining entries are
        // freed when the connection is destroyed.
        if (!OpenSslSendData(c, message->data, message->length, &written))
        {
            QueuePopFree(c);
            c->state = KemCsTlsConnectionClosed;
            KEM_LOG_WARNING(Cat(), "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        // After a partial write the entry shrinks to what is left: 40 of 100 bytes written leaves
        // 60, which are offered at once. With 0 written the entry stays at the head unchanged, so
        // order is kept. An empty message does not enter this branch and is simply removed.
        if (written < message->length)
        {
            if (written == 0)
                return true;
            message->data += written;
            message->length -= written;
            continue;
        }
        QueuePopFree(c);
    }
    return true;
}

// ---- Callback marker ----------------------------------------------------------------------------

bool EnterCallback(Conn* c, std::atomic<bool>* destroyedFlag)
{
    // The marker points to a flag on the calling thread's stack, and the connection has room for
    // just one. Overwriting it would leave the first caller unaware of a destruction, so a second
    // callback is refused. The lock must be held here.
    if (c->callbackMarker)
    {
        KEM_LOG_FATAL(Cat(), "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS "
                             "connections will not function properly.");
        return false;
    }
    destroyedFlag->store(false);
    c->callbackMarker = destroyedFlag;
    return true;
}

// After the application returned: false when the connection was destroyed meanwhile (it
// must not be touched), else true with the lock held and the marker cleared.
bool LeaveCallback(Conn* c, std::atomic<bool>* destroyedFlag)
{
    // The flag belongs to the caller's stack, so it can be read even when the connection's memory
    // is already freed. It has to be tested before the lock, which is part of that memory.
    if (destroyedFlag->load())
        return false;
    KemMutexLock(&c->lock);
    if (destroyedFlag->load())
    {
        Unlock(c);
        return false;
    }
    c->callbackMarker = nullptr;
    return true;
}

// ---- Handshakes ------------------------------------------------------------------------------------

void NotifyConnectComplete(Conn* c, bool success)
{
    // Call this with the lock released: the application may send on the connection or destroy it
    // from inside the callback, and both take the lock.
    KemTransportReceiver* receiver = AppReceiver(c);
    if (receiver)
        KemTransportReceiverConnectComplete(receiver, (KemTransportConnection*)c, c->userData, success);
}

// Entered with the lock held, returns with it released. done tells whether the handshake
// has finished; false means the connection failed (and, with notify, the application has
// heard ConnectComplete(false)) or was destroyed during the application's callback.
bool TlsConnect(Conn* c, bool notify, bool* done)
{
    *done = false;
    bool finished = false;
    if (!OpenSslHandshake(c, true, &finished))
    {
        c->state = KemCsTlsConnectionClosed;
        KEM_LOG_ERROR(Cat(), "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed", (void*)c,
                      (void*)c->lowerConnection);
        Unlock(c);
        if (notify)
            NotifyConnectComplete(c, false);
        return false;
    }
    // The peer's answer is still to come. KemCsTlsReceiverProcessData calls this function again
    // with the next bytes, and the state stays ClientHandshake until then.
    if (!finished)
    {
        Unlock(c);
        return true;
    }
    // The names are checked before the state changes and before SendQueuedData runs, so messages
    // queued during the handshake do not go to a host whose certificate names another one.
    if (c->verifyHostName)
    {
        // This call returns a reference of its own, which is why the certificate is freed right
        // after the check on both outcomes.
        X509* certificate = SSL_get1_peer_certificate(c->session);
        if (certificate)
        {
            bool verified = KemCsTlsCertVerifyHostName(certificate, KemStringGetCStr(&c->hostName));
            KemCsTlsCertFree(certificate);
            if (!verified)
            {
                c->state = KemCsTlsConnectionClosed;
                KEM_LOG_WARNING(Cat(),
                                "TLS connection %p (base %p) failed because destination host name (%s) did not "
                                "verify against server's certificate.",
                                (void*)c, (void*)c->lowerConnection, KemStringGetCStr(&c->hostName));
                Unlock(c);
                if (notify)
                    NotifyConnectComplete(c, false);
                return false;
            }
        }
    }
    // The state must be Established before the queue is sent. Messages queued during the handshake
    // go out here, ahead of anything the application sends once it hears that the connection is
    // complete.
    c->state = KemCsTlsConnectionEstablished;
    if (!SendQueuedData(c))
    {
        c->state = KemCsTlsConnectionClosed;
        KEM_LOG_ERROR(Cat(), "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
                      (void*)c, (void*)c->lowerConnection);
        Unlock(c);
        if (notify)
            NotifyConnectComplete(c, false);
        return false;
    }
    // Without notify the caller is ConnectionConnect, still inside the application's create call,
    // and the outcome is returned through the status instead of a callback.
    if (notify)
    {
        std::atomic<bool> destroyedFlag{false};
        if (!EnterCallback(c, &destroyedFlag))
        {
            Unlock(c);
            return false;
        }
        KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) completed", (void*)c, (void*)c->lowerConnection);
        Unlock(c);
        NotifyConnectComplete(c, true);
        if (!LeaveCallback(c, &destroyedFlag))
            return false;
    }
    Unlock(c);
    *done = true;
    return true;
}

// Entered with the lock held, returns with it released. False when the connection failed
// and was destroyed (for a connection being announced, its lower connection is left to
// the lower transport) or the application refused it.
bool TlsAccept(Conn* c, bool newConnection, bool* done)
{
    *done = false;
    bool finished = false;
    KemCsTlsTransport* transport = c->transport;
    // A connection that is still being announced gives up its lower connection first, because
    // returning null makes the lower transport drop that one itself; destroying it here too would
    // release it twice. The lock is released before the accept list is touched, since the
    // transport's lock comes before a connection's in the lock order.
    auto failAndDestroy = [&](const char* text) {
        c->state = KemCsTlsConnectionClosed;
        if (newConnection)
            c->lowerConnection = nullptr;
        if (text)
            KEM_LOG_ERROR(Cat(), text, (void*)c, (void*)c->lowerConnection);
        Unlock(c);
        KemCsTlsTransportAcceptListRemove(transport, c);
        KemCsTlsTransportConnectionDestroy(c);
        return false;
    };
    if (!OpenSslHandshake(c, false, &finished))
        return failAndDestroy("TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed");
    // The connection stays in the accept list while it waits, so the periodic check can still
    // expire a peer that never finishes its handshake.
    if (!finished)
    {
        Unlock(c);
        return true;
    }
    c->state = KemCsTlsConnectionEstablished;
    if (!SendQueuedData(c))
        return failAndDestroy("TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed");
    std::atomic<bool> destroyedFlag{false};
    if (!EnterCallback(c, &destroyedFlag))
        return failAndDestroy(nullptr);
    KEM_LOG_INFO(Cat(), "TLS connection %p accepted, notifying app", (void*)c);
    // While the application decides, a destruction leaves the lower connection being
    // announced to the lower transport, which drops it when we refuse it.
    c->announcing = newConnection ? 1 : 0;
    Unlock(c);
    // From here on the application decides about the connection, so it leaves the accept list
    // before the callback; otherwise the timer could expire it while the application is taking it
    // over.
    KemCsTlsTransportAcceptListRemove(transport, c);
    KemTransportReceiver* receiver = AppReceiver(c);
    void* userData = receiver ? KemTransportReceiverNewConnection(receiver, (KemTransportSocket*)c->socket,
                                                                  (KemTransportConnection*)c,
                                                                  KemCsTlsTransportGetTransport(transport))
                              : nullptr;
    if (!LeaveCallback(c, &destroyedFlag))
        return false;
    c->announcing = 0;
    // The application accepts by returning its user data. Null, which is also the result when no
    // receiver is set, means refusal, and the connection is then destroyed here because nobody
    // else owns it.
    if (userData)
    {
        c->userData = userData;
        Unlock(c);
        *done = true;
        return true;
    }
    c->state = KemCsTlsConnectionClosed;
    if (newConnection)
        c->lowerConnection = nullptr;
    KEM_LOG_WARNING(Cat(), "TransportReceiverNewConnection rejected new TLS connection %p.", (void*)c);
    Unlock(c);
    KemCsTlsTransportConnectionDestroy(c);
    return false;
}

bool IsIpLiteral(const char* text)
{
    unsigned char buffer[16];
    // The bracket test catches the bracketed form of an IPv6 address, which inet_pton does not
    // accept. The 16-byte buffer is large enough for either address family.
    return inet_pton(AF_INET, text, buffer) == 1 || inet_pton(AF_INET6, text, buffer) == 1 || text[0] == '[';
}

// Every path returns with the lock released. On false the caller must destroy the connection,
// which also releases a lower connection stored here.
bool ConnectionConnect(Conn* c, const KemTransportAddress* destination, uint32_t* status)
{
    *status = KemTransportConnectionClosed;
    const KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(destination);
    KemMutexLock(&c->lock);
    if (!data)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        Unlock(c);
        return false;
    }
    const char* hostName = KemStringGetCStr(&data->hostName);
    // Server names are host names; IP literals are not sent (RFC 6066).
    if (*hostName && !IsIpLiteral(hostName))
        SSL_set_tlsext_host_name(c->session, hostName);
    // The address can only switch the check on. A flag that the connection already carries stays
    // set even when the address does not ask for it.
    if (data->verifyHostName)
        c->verifyHostName = 1;
    if (c->verifyHostName && !KemStringAssign(&c->hostName, &data->hostName))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionConnect: KemStringAssign of host name failed.");
        Unlock(c);
        return false;
    }
    uint32_t lowerStatus = KemTransportConnectionClosed;
    // The lower transport gets this connection as its user data, which is how the receiver entries
    // find it again. The lock is held across the call, so a completion arriving on another thread
    // waits in KemCsTlsReceiverConnectComplete until lowerConnection and the status are settled.
    KemTransportConnection* lower =
        KemTransportSocketCreateConnection(c->socket->lowerSocket, &data->lowerAddress, c, &lowerStatus);
    if (!lower || lowerStatus == KemTransportConnectionClosed)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        if (lower)
            c->lowerConnection = lower; // destroyed with the connection
        Unlock(c);
        return false;
    }
    c->lowerConnection = lower;
    if (lowerStatus == KemTransportConnectionConnecting)
    {
        KEM_LOG_INFO(Cat(), "TLS connection %p in progress", (void*)c);
        *status = KemTransportConnectionConnecting;
        Unlock(c);
        return true;
    }
    *status = KemTransportConnectionConnecting;
    // The lower connection was ready at once, so the handshake starts here rather than in
    // KemCsTlsReceiverConnectComplete. The state must change first, because deliveries in the
    // Opening state are thrown away.
    c->state = KemCsTlsConnectionClientHandshake;
    KEM_LOG_INFO(Cat(), "TCP connection for TLS connection %p completed immediately, starting TLS connect", (void*)c);
    bool done = false;
    // TlsConnect has released the lock in either case. If the handshake is only waiting, the
    // status stays Connecting and the application hears the result later through ConnectComplete.
    if (!TlsConnect(c, false, &done))
    {
        *status = KemTransportConnectionClosed;
        return false;
    }
    if (done)
    {
        *status = KemTransportConnectionConnected;
        KEM_LOG_INFO(Cat(), "TLS connection %p completed immediately", (void*)c);
    }
    return true;
}

KemCsTlsTransportReceiverRecord* RecordOf(KemTransportReceiver* receiver)
{
    return (KemCsTlsTransportReceiverRecord*)receiver;
}

} // namespace

BIO* KemCsTlsTransportConnectionNewWire(KemCsTlsTransportConnection* connection)
{
    const BIO_METHOD* method = WireMethod();
    BIO* wire = method ? BIO_new(method) : nullptr;
    // The wire callbacks read this pointer without testing it, so it has to be set before the
    // library makes its first call through the object.
    if (wire)
        BIO_set_data(wire, connection);
    return wire;
}

// ---- Socket entries --------------------------------------------------------------------------

KemTransportConnection* KemCsTlsTransportSocketCreateConnection(KemTransportSocket* s,
                                                                const KemTransportAddress* remote, void* userData,
                                                                uint32_t* statusOut)
{
    KemCsTlsTransportSocket* socket = (KemCsTlsTransportSocket*)s;
    uint32_t status = KemTransportConnectionClosed;
    // The caller's status is set to Closed before anything can fail, so both early returns leave a
    // defined value.
    if (statusOut)
        *statusOut = status;
    Conn* c = KemCsTlsTransportConnectionCreate(socket->transport, socket, nullptr, userData);
    if (!c)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed.");
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "TLS socket %p (base %p) creating outgoing connection %p", (void*)socket,
                 (void*)socket->lowerSocket, (void*)c);
    if (!ConnectionConnect(c, remote, &status))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed.");
        KemCsTlsTransportConnectionDestroy(c);
        return nullptr;
    }
    if (statusOut)
        *statusOut = status;
    return (KemTransportConnection*)c;
}

void KemCsTlsTransportSocketDestroyConnection(KemTransportSocket* s, KemTransportConnection* connection)
{
    KemCsTlsTransportSocket* socket = (KemCsTlsTransportSocket*)s;
    if (!connection)
        return;
    KEM_LOG_INFO(Cat(), "TLS socket %p (base %p) destroying connection %p", (void*)socket, (void*)socket->lowerSocket,
                 (void*)connection);
    KemCsTlsTransportConnectionDestroy(ConnOf(connection));
}

// Works in two stages: under the lock the connection is marked as closed and cut off from its
// lower connection, then the rest is released without the lock. The session, the byte blocks and
// the queue are freed only after the lower connection is gone, because its callbacks use them.
void KemCsTlsTransportConnectionDestroy(KemCsTlsTransportConnection* c)
{
    KEM_LOG_INFO(Cat(), "Destroying TLS connection %p (base %p)", (void*)c, (void*)c->lowerConnection);
    KemTransportConnection* lower = nullptr;
    {
        // The guard ends before the lower connection is destroyed. That destruction waits for a
        // running callback, and the callback may itself be waiting for this lock, so holding it
        // would block both threads.
        KemMutexGuard guard(&c->lock);
        if (c->destroyed)
            return;
        c->destroyed = 1;
        c->state = KemCsTlsConnectionClosed;
        // This tells the thread that is inside an application callback that the connection is
        // going away. LeaveCallback sees the flag and returns without using the connection again.
        if (c->callbackMarker)
            c->callbackMarker->store(true);
        lower = c->announcing ? nullptr : c->lowerConnection;
        c->lowerConnection = nullptr;
    }
    // Waits for a callback of the lower connection that is running on another thread.
    if (lower)
        KemTransportSocketDestroyConnection(c->socket->lowerSocket, lower);
    KemCsTlsTransportAcceptListRemove(c->transport, c);
    SSL_free(c->session);
    BytesFree(c->allocator, &c->held);
    BytesFree(c->allocator, &c->output);
    QueueClear(c);
    KemStringDestruct(&c->hostName);
    KemMutexDestruct(&c->lock);
    // The allocator pointer lives in the object that is about to be destroyed, so it is copied out
    // before the destructor runs.
    KemAllocator* allocator = c->allocator;
    c->~KemCsTlsTransportConnection();
    KemAllocatorDeallocate(allocator, c, sizeof *c);
}

// ---- Connection entries ---------------------------------------------------------------------

uint32_t KemCsTlsTransportConnectionGetStatus(KemTransportConnection* connection)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    // Opening and both handshake states all report Connecting, so the application does not see
    // Connected before the TLS handshake is done, even though the lower connection already is.
    switch (c->state)
    {
    case KemCsTlsConnectionClosed:
        return KemTransportConnectionClosed;
    case KemCsTlsConnectionEstablished:
        return c->lowerConnection ? KemTransportConnectionGetStatus(c->lowerConnection) : (uint32_t)KemTransportConnectionClosed;
    default:
        return KemTransportConnectionConnecting;
    }
}

void KemCsTlsTransportConnectionShutDown(KemTransportConnection* connection)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state != KemCsTlsConnectionEstablished || !c->lowerConnection)
        return;
    KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) shutting down", (void*)c, (void*)c->lowerConnection);
    KemTransportConnectionShutDown(c->lowerConnection);
}

bool KemCsTlsTransportConnectionSend(KemTransportConnection* connection, const void* data, uint32_t length)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state == KemCsTlsConnectionClosed)
        return false;
    // An empty queue is required as well as the Established state: writing directly while older
    // messages wait would let this one overtake them.
    if (c->state == KemCsTlsConnectionEstablished && !c->queueHead)
    {
        KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) sending message", (void*)c, (void*)c->lowerConnection);
        uint32_t written = 0;
        if (!OpenSslSendData(c, data, length, &written))
            return false;
        if (written >= length)
            return true;
        KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) queuing partial message", (void*)c,
                      (void*)c->lowerConnection);
        // Only the unwritten tail is queued. If the library had to read first, written is 0 and
        // the whole message goes into the queue; it is sent when KemCsTlsReceiverProcessData next
        // handles a delivery.
        return QueueAdd(c, (const uint8_t*)data + written, length - written, false);
    }
    KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) queuing message", (void*)c, (void*)c->lowerConnection);
    // Before the handshake completes, messages are accepted and copied. True therefore means taken
    // over, not sent; TlsConnect or TlsAccept sends them on completion.
    return QueueAdd(c, data, length, false);
}

bool KemCsTlsTransportConnectionSendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers,
                                        uint32_t count)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state == KemCsTlsConnectionClosed)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* data = (const uint8_t*)buffers[i].data;
        uint32_t length = buffers[i].length;
        // This is tested for every buffer, since an earlier one may have been queued in part. If
        // the second of three buffers is only partly written, its rest and the whole third buffer
        // go to the queue in that order.
        if (c->state != KemCsTlsConnectionEstablished || c->queueHead)
        {
            KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) queuing message %lu from list", (void*)c,
                          (void*)c->lowerConnection, (unsigned long)i);
            if (!QueueAdd(c, data, length, false))
                return false;
            continue;
        }
        KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) sending message %lu from list", (void*)c,
                      (void*)c->lowerConnection, (unsigned long)i);
        uint32_t written = 0;
        // A failure stops the list where it stands. Buffers before this one have already been sent
        // or queued and are not taken back.
        if (!OpenSslSendData(c, data, length, &written))
            return false;
        if (written < length)
        {
            KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) queuing partial message %lu from list", (void*)c,
                          (void*)c->lowerConnection, (unsigned long)i);
            if (!QueueAdd(c, data + written, length - written, false))
                return false;
        }
    }
    return true;
}

bool KemCsTlsTransportConnectionGetLocalAddress(KemTransportConnection* connection, KemTransportAddress* addressOut)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state != KemCsTlsConnectionEstablished || !c->lowerConnection)
        return false;
    KemTransportAddress lower;
    if (!KemTransportConnectionGetLocalAddress(c->lowerConnection, &lower))
        return false;
    // The application expects addresses of the TLS transport, so the lower address is wrapped in
    // one. The local copy is destructed afterwards whether or not the wrapping succeeded.
    bool ok = KemCsTlsTransportAddressWrap(c->transport, &lower, addressOut);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool KemCsTlsTransportConnectionGetRemoteAddress(KemTransportConnection* connection, KemTransportAddress* addressOut)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state != KemCsTlsConnectionEstablished || !c->lowerConnection)
        return false;
    KemTransportAddress lower;
    if (!KemTransportConnectionGetRemoteAddress(c->lowerConnection, &lower))
        return false;
    bool ok = KemCsTlsTransportAddressWrap(c->transport, &lower, addressOut);
    KemTransportAddressDestruct(&lower);
    return ok;
}

uint32_t KemCsTlsTransportConnectionGetRemoteAddressAsStr(KemTransportConnection* connection, char* buffer,
                                                          uint32_t size)
{
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state != KemCsTlsConnectionEstablished || !c->lowerConnection)
    {
        if (buffer && size)
            buffer[0] = 0;
        return 0;
    }
    return KemTransportConnectionGetRemoteAddressAsStr(c->lowerConnection, buffer, size);
}

namespace
{
// Runs op on the lower connection unless the connection is closed.
template <typename Op> bool Forward(KemTransportConnection* connection, Op op)
{
    Conn* c = ConnOf(connection);
    // The lock stays held while op runs, so a destruction on another thread cannot take the lower
    // connection away in the middle. Options can already be read and set during the handshake, as
    // soon as a lower connection exists.
    KemMutexGuard guard(&c->lock);
    if (c->state == KemCsTlsConnectionClosed || !c->lowerConnection)
        return false;
    return op(c->lowerConnection);
}
} // namespace

bool KemCsTlsTransportConnectionGetSendBufferSize(KemTransportConnection* connection, uint32_t* sizeOut)
{
    return Forward(connection, [&](KemTransportConnection* l) { return KemTransportConnectionGetSendBufferSize(l, sizeOut); });
}

bool KemCsTlsTransportConnectionSetSendBufferSize(KemTransportConnection* connection, uint32_t size)
{
    return Forward(connection, [&](KemTransportConnection* l) { return KemTransportConnectionSetSendBufferSize(l, size); });
}

bool KemCsTlsTransportConnectionGetReceiveBufferSize(KemTransportConnection* connection, uint32_t* sizeOut)
{
    return Forward(connection,
                   [&](KemTransportConnection* l) { return KemTransportConnectionGetReceiveBufferSize(l, sizeOut); });
}

bool KemCsTlsTransportConnectionSetReceiveBufferSize(KemTransportConnection* connection, uint32_t size)
{
    return Forward(connection,
                   [&](KemTransportConnection* l) { return KemTransportConnectionSetReceiveBufferSize(l, size); });
}

bool KemCsTlsTransportConnectionGetPrecedence(KemTransportConnection* connection, int32_t* valueOut)
{
    return Forward(connection, [&](KemTransportConnection* l) { return KemTransportConnectionGetPrecedence(l, valueOut); });
}

bool KemCsTlsTransportConnectionSetPrecedence(KemTransportConnection* connection, int32_t value)
{
    return Forward(connection, [&](KemTransportConnection* l) { return KemTransportConnectionSetPrecedence(l, value); });
}

bool KemCsTlsTransportConnectionGetFlagOption(KemTransportConnection* connection, bool* valueOut)
{
    return Forward(connection, [&](KemTransportConnection* l) {
        // This entry is optional in a lower transport's table. Without it the getter answers true
        // and the setter below accepts any value without storing it.
        if (!l->plugIn->getFlagOption)
        {
            *valueOut = true;
            return true;
        }
        return l->plugIn->getFlagOption(l, valueOut);
    });
}

bool KemCsTlsTransportConnectionSetFlagOption(KemTransportConnection* connection, bool value)
{
    return Forward(connection, [&](KemTransportConnection* l) {
        return l->plugIn->setFlagOption ? l->plugIn->setFlagOption(l, value) : true;
    });
}

// ---- Receiver entries (called by the lower transport) ----------------------------------------

void* KemCsTlsReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket*,
                                    KemTransportConnection* lowerConnection, KemTransport*)
{
    KemCsTlsTransportReceiverRecord* record = RecordOf(receiver);
    Conn* c = KemCsTlsTransportConnectionCreate(record->transport, record->socket, lowerConnection, nullptr);
    if (!c)
    {
        KEM_LOG_ERROR(Cat(), "TlsReceiverNewConnection: TlsTransportConnectionCreate failed.");
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
                 (void*)c, (void*)lowerConnection, (void*)record->socket);
    // TlsAccept expects the lock to be held and releases it. No bytes have been delivered yet, so
    // the handshake normally just starts to wait here, and KemCsTlsReceiverProcessData carries it
    // on.
    KemMutexLock(&c->lock);
    bool done = false;
    // The returned pointer becomes the lower connection's user data and comes back in every later
    // receiver call. After a false result the connection is already destroyed and only null may be
    // returned.
    return TlsAccept(c, true, &done) ? c : nullptr;
}

void KemCsTlsReceiverConnectComplete(KemTransportReceiver*, KemTransportConnection*, void* userData, bool success)
{
    Conn* c = (Conn*)userData;
    if (!c)
        return;
    KemMutexLock(&c->lock);
    if (c->state != KemCsTlsConnectionOpening)
    {
        c->state = KemCsTlsConnectionClosed;
        KEM_LOG_INFO(Cat(),
                     "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, "
                     "aborting connection",
                     (void*)c, (void*)c->lowerConnection, success ? 1 : 0);
        Unlock(c);
        return;
    }
    if (success)
    {
        c->state = KemCsTlsConnectionClientHandshake;
        KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) completed TCP connect", (void*)c, (void*)c->lowerConnection);
        bool done = false;
        // The result can be ignored: TlsConnect has released the lock and told the application
        // about success or failure itself, and the connection may no longer exist.
        TlsConnect(c, true, &done);
        return;
    }
    // Read while the lock is held, because a destruction on another thread clears the field.
    void* base = (void*)c->lowerConnection;
    Unlock(c);
    KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) failed, TCP connect unsuccessful", (void*)c, base);
    NotifyConnectComplete(c, false);
}

void KemCsTlsReceiverConnectionClosed(KemTransportReceiver*, KemTransportConnection*, void* userData)
{
    Conn* c = (Conn*)userData;
    if (!c)
        return;
    uint32_t old;
    void* base;
    {
        // The owner may be destroying the connection on its own thread, clearing its lower one.
        KemMutexGuard guard(&c->lock);
        base = (void*)c->lowerConnection;
        // The old state decides who hears of the close, and storing Closed in the same locked
        // section makes this happen once. A second close, for example from the lower transport
        // after a failed read was handled here, finds Closed and does nothing more.
        old = c->state;
        c->state = KemCsTlsConnectionClosed;
    }
    KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) closed", (void*)c, base);
    switch (old)
    {
    case KemCsTlsConnectionOpening:
        KEM_LOG_ERROR(Cat(), "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
        NotifyConnectComplete(c, false);
        break;
    case KemCsTlsConnectionClientHandshake:
        NotifyConnectComplete(c, false);
        break;
    case KemCsTlsConnectionServerHandshake:
        // The application has not been told of this connection yet, so nobody else would free it.
        // In the other states the application owns the connection, is only notified, and still has
        // to destroy it.
        KemCsTlsTransportAcceptListRemove(c->transport, c);
        KemCsTlsTransportConnectionDestroy(c);
        break;
    case KemCsTlsConnectionEstablished:
    {
        KemTransportReceiver* receiver = AppReceiver(c);
        if (receiver)
            KemTransportReceiverConnectionClosed(receiver, (KemTransportConnection*)c, c->userData);
        break;
    }
    default:
        break;
    }
}

void KemCsTlsReceiverProcessData(KemTransportReceiver* receiver, KemTransportConnection* lowerConnection,
                                 void* userData, const uint8_t* data, uint32_t length, uintptr_t, uintptr_t word2)
{
    Conn* c = (Conn*)userData;
    if (!c)
        return;
    KEM_LOG_DEBUG(Cat(), "TLS connection %p (base %p) received data", (void*)c, (void*)lowerConnection);
    KemMutexLock(&c->lock);
    // Bytes that arrive before the lower connection has completed, or after the TLS connection has
    // closed, have no session ready to take them and are dropped.
    if (c->state == KemCsTlsConnectionOpening || c->state == KemCsTlsConnectionClosed)
    {
        Unlock(c);
        return;
    }
    if (!FeedReadBuffer(c, data, length))
    {
        KEM_LOG_ERROR(Cat(), "TlsReceiverProcessData: OpenSslProcessData failed, closing connection.");
        // The lock must be released first, as KemCsTlsReceiverConnectionClosed takes it again.
        Unlock(c);
        KemCsTlsReceiverConnectionClosed(receiver, lowerConnection, c);
        return;
    }
    if (c->state == KemCsTlsConnectionClientHandshake || c->state == KemCsTlsConnectionServerHandshake)
    {
        bool done = false;
        // Both functions release the lock, and after a false result the connection may already be
        // freed, so it must not be touched. Application data that came in the same delivery as the
        // last handshake message is not lost: Unlock moves it to the held bytes, and the loop
        // below reads it from there.
        bool ok = c->state == KemCsTlsConnectionClientHandshake ? TlsConnect(c, true, &done) : TlsAccept(c, false, &done);
        if (!ok || !done)
            return;
        KemMutexLock(&c->lock);
    }
    // The state is tested again on each round, because the lock is free during the application's
    // callback and another thread may close the connection meanwhile.
    while (c->state == KemCsTlsConnectionEstablished)
    {
        // Everything the bytes at hand decrypt to, record after record, goes up in one call.
        uint8_t buffer[KEM_CS_TLS_RECEIVE_SIZE];
        uint32_t filled = 0;
        bool readFailed = false;
        bool closed = false;
        while (filled < KEM_CS_TLS_RECEIVE_SIZE)
        {
            uint32_t count = 0;
            if (!OpenSslReadData(c, buffer + filled, KEM_CS_TLS_RECEIVE_SIZE - filled, &count, &closed))
                readFailed = true;
            // A count of 0 without failure or close means the library needs more bytes from the
            // peer. Three records of 16384 bytes are thus gathered into one delivery of 49152
            // bytes before the loop stops here.
            if (readFailed || closed || count == 0)
                break;
            filled += count;
        }
        // Data that waited for the library to read goes out now.
        bool sendFailed = !readFailed && !closed && c->queueHead && !SendQueuedData(c);
        bool ending = readFailed || closed || sendFailed;
        // Another round is needed only when the buffer was filled completely; otherwise the
        // library has already said that it lacks input. For 100000 decrypted bytes the first round
        // delivers 65536 and the second 34464. What remains may be decrypted inside the session or
        // still encrypted on the wire, so both are asked.
        bool more = !ending && filled == KEM_CS_TLS_RECEIVE_SIZE &&
                    (SSL_pending(c->session) > 0 || BIO_ctrl_pending(c->wire) > 0);
        if (filled > 0)
        {
            // What arrived before a close or a failure is still the peer's data.
            std::atomic<bool> destroyedFlag{false};
            if (!EnterCallback(c, &destroyedFlag))
                break;
            // Read before the lock is released. The data passed up lies in this function's stack
            // buffer, so the application must copy whatever it wants to keep beyond the call.
            void* appData = c->userData;
            Unlock(c);
            KemTransportReceiver* app = AppReceiver(c);
            if (app)
                KemTransportReceiverProcessData(app, (KemTransportConnection*)c, appData, buffer, filled, 0, word2);
            if (!LeaveCallback(c, &destroyedFlag))
                return;
        }
        // A close or failure is handled only after the data read before it has been delivered, so
        // the application receives the last bytes before it hears of the close.
        if (ending)
        {
            Unlock(c);
            if (sendFailed)
                KEM_LOG_ERROR(Cat(),
                              "TlsReceiverProcessData: OpenSslReadData causing connection %p to close because sending failed.",
                              (void*)c);
            else
                KEM_LOG_ERROR(Cat(), "TlsReceiverProcessData: OpenSslReadData causing connection %p to close (normal close=%d).",
                              (void*)c, closed ? 1 : 0);
            KemCsTlsReceiverConnectionClosed(receiver, lowerConnection, c);
            return;
        }
        if (!more)
            break;
    }
    Unlock(c);
}

void KemCsTlsReceiverProcessPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t,
                                   KemTransport*, const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
}

// ---- Queries ------------------------------------------------------------------------------------

X509* KemCsTlsTransportConnectionGetPeerCertificate(KemTransportConnection* connection, long* verifyResult)
{
    if (verifyResult)
        *verifyResult = X509_V_OK;
    // The address of the send entry identifies a TLS connection whatever name its transport was
    // registered under. Without this test the cast below would read foreign memory as TLS fields.
    if (!connection || !connection->plugIn || connection->plugIn->send != &KemCsTlsTransportConnectionSend)
        return nullptr;
    Conn* c = ConnOf(connection);
    KemMutexGuard guard(&c->lock);
    if (c->state == KemCsTlsConnectionOpening || !c->session)
        return nullptr;
    // The session is read under the lock, since a delivery on another thread may be driving the
    // handshake at the same moment. The certificate carries its own reference and stays valid
    // after the connection is destroyed.
    X509* certificate = SSL_get1_peer_certificate(c->session);
    // A chain that failed verification leaves no certificate but its error.
    if (verifyResult)
        *verifyResult = SSL_get_verify_result(c->session);
    return certificate;
}

uint32_t KemCsTlsTransportConnectionGetState(KemTransportConnection* connection)
{
    if (!connection || !connection->plugIn || connection->plugIn->send != &KemCsTlsTransportConnectionSend)
        return KemCsTlsConnectionClosed;
    Conn* c = ConnOf(connection);
    // The value is a snapshot: the state can change as soon as the lock is released.
    KemMutexGuard guard(&c->lock);
    return c->state;
}
