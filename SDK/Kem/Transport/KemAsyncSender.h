// KemAsyncSender: the write side of a stream socket served by a socket engine. The owner
// appends bytes from any thread; the sender keeps what the socket did not take (up to
// 10 MiB), writes it whenever the engine reports the socket writable, logs congestion
// (a pass in which the socket was not writable while bytes waited) once per episode, and
// closes gracefully once the buffer has drained. The close callback runs exactly once,
// with status 0 for a graceful close or abort, or the failing send's status.
//
// The sender arms the writable and negative writable callbacks of the socket's listener;
// the owner keeps the listener registered with the engine while the sender lives, and
// removes it (which waits for a running callback) before destroying the sender from
// another thread. Log category KemTransport.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Transport/KemSocketEngine.h"

#define KEM_ASYNC_SENDER_MAX_BUFFER 10485760u

enum
{
    KemAsyncSenderStateOpen = 0,
    KemAsyncSenderStateClosing = 1, // close asked for while bytes were buffered
    KemAsyncSenderStateClosed = 2
};

struct KemAsyncSender;
typedef void (*KemAsyncSenderCloseCallback)(KemAsyncSender* sender, KemSocketStatus status);

struct KemAsyncSender
{
    KemMutex lock;
    KemString buffer;                       // bytes not yet written
    int32_t state;
    KemSocketListener* listener;            // may be null while a connect is pending
    KemAsyncSenderCloseCallback closeCallback;
    KemTime congestionStart;                // KemTimeMax when not congested
    void* userData;
    uint32_t congestionEpisodes;            // times the socket was found congested
};

// Builds an open sender. Null when the lock cannot be made.
KemAsyncSender* KemAsyncSenderConstruct(KemAsyncSender* sender, KemSocketListener* listener,
                                        KemAsyncSenderCloseCallback closeCallback, void* userData,
                                        KemAllocator* allocator);
// Aborts (the close callback runs when still open), frees the buffer and the lock.
void KemAsyncSenderDestruct(KemAsyncSender* sender);
// Appends the buffers as one unit. False, with the buffer unchanged, when the sender is not
// open, when the total would pass 10 MiB, or when memory is short.
bool KemAsyncSenderSendMsg(KemAsyncSender* sender, const KemSocketBuffer* buffers, uint32_t count);
// Moves the sender to another listener (for a socket whose connect just finished). False
// when the callbacks cannot be armed on it.
bool KemAsyncSenderSetSocketListener(KemAsyncSender* sender, KemSocketListener* listener);
// Graceful close: at once when nothing is buffered, else once the buffer has drained.
void KemAsyncSenderClose(KemAsyncSender* sender);
// Immediate close; buffered bytes are dropped.
void KemAsyncSenderAbort(KemAsyncSender* sender);
// Bytes buffered now.
uint32_t KemAsyncSenderGetBufferedCount(KemAsyncSender* sender);
// Whether the socket is congested now.
bool KemAsyncSenderIsCongested(KemAsyncSender* sender);
