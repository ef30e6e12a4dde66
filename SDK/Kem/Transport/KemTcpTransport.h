// KemTcpTransport: the stream transport "TCP" (reliable, not connectionless, not
// message-oriented) over non-blocking TCP sockets served by one or more socket engines.
// TLS, the web proxy and the proxy tunnels run on top of it.
//
// - Every new socket and connection goes to the engine that received the least traffic
//   recently (counts halve every 5 seconds).
// - Writes never block: each connection writes through a KemAsyncSender.
// - A destroyed connection lingers until its buffered bytes are written and the peer has
//   closed too; one that lingers for more than 10 seconds is force-closed at the next
//   accept or connect.
// - Threads, locks and destruction as KemTransportPlugIn.h states; callbacks run on the
//   engine thread of the connection.
//
// Lock order: a connection's lock before the transport's lock. Log category KemTransport.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Transport/KemAsyncSender.h"
#include "Transport/KemSocket.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemTransportPlugIn.h"
#include "Transport/KemTransportPlugInEngineLoad.h"

// Connections lingering longer than this are force-closed.
#define KEM_TCP_LINGER_LIMIT (10 * KEM_TIME_NS_PER_S)
// Bytes read per readable event: at least the step, and whatever more is already there up
// to the most (one system call either way), so a fast stream costs one pass per 64 KiB
// rather than one per KiB.
#define KEM_TCP_READ_SIZE 1024u
#define KEM_TCP_READ_MAX 65536u

struct KemTcpTransport;
struct KemTcpConnection;

struct KemTcpEngineSlot
{
    KemSocketEngine* engine;
    std::atomic<int32_t> listenerCount;   // sockets created on it
    std::atomic<int32_t> connectionCount;
    KemTransportEngineLoad load;          // received packets and bytes, decaying
};

struct KemTcpSocket
{
    KemTransportSocket base;       // socket table
    KemSocketAddress localAddress; // bind address of outgoing connections (port 0)
    KemSocket listening;
    KemSocketListener listener;    // of the listening socket
    KemTransportReceiver* receiver;
    KemTcpEngineSlot* slot;
    KemTcpTransport* transport;
    int32_t precedence;            // -1 when not set
    bool notListening;
    bool bindOutgoing;
};

// Progress bits of a closing connection; it is freed when all four are set.
enum
{
    KemTcpProgressSendDone = 1,    // the send side was shut down
    KemTcpProgressReceiveDone = 2, // the receive side ended (or never started)
    KemTcpProgressDestroyed = 4,   // the user destroyed it
    KemTcpProgressConnectDone = 8, // the connect phase is over
    KemTcpProgressAll = 15
};

// Close states.
enum
{
    KemTcpCloseOpen = 0,
    KemTcpCloseDestroying = 1,
    KemTcpCloseLingering = 2,
    KemTcpCloseInsideCallback = 3,
    KemTcpCloseExpired = 4
};

struct KemTcpConnection
{
    KemSocketAddress remoteAddress;
    KemSocket socket;
    KemTransportConnection base; // connection table; users hold the address of this field
    KemMutex lock;
    KemSocketListener listener;
    KemAsyncSender sender;
    KemSemaphore gate;           // count 1 when free; held while receiver callbacks run
    int32_t callbacksInProgress;
    uint32_t callbackThread; // KemThreadGetCurrentId()
    bool callbackThreadRecorded;
    uint32_t status;             // KemTransportConnectionStatus
    uint32_t closeState;
    uint32_t closeProgress;
    KemTime closingTime;
    KemTcpConnection* closingPrev; // closing list (transport lock)
    KemTcpConnection* closingNext;
    bool expired;
    bool listenerAdded;
    std::atomic<bool> freeing; // read by the engine thread's sender callback while the connection is freed
    bool destroyCounted;         // counted in the transport's destroyed count
    void* userData;
    KemTransportReceiver* receiver;
    KemTcpEngineSlot* slot;
    KemTcpTransport* transport;
};

struct KemTcpTransport
{
    KemTransport base;        // points to table
    KemTransportPlugIn table; // this transport's own table (name "TCP")
    KemTcpEngineSlot* slots;
    uint32_t engineCount;
    KemMutex lock;            // guards the closing list
    KemTcpConnection* closingHead; // oldest first
    KemTcpConnection* closingTail;
    bool listenerOption;
    KemAllocator* allocator;
    // Connections destroyed by their users and not yet freed: their last steps may run on
    // an engine thread, and the transport's end waits for them.
    uint32_t destroyedCount;
    bool destructWaiting;
    KemSemaphore destructDone;
};

// Builds the transport over engineCount engines (the engines stay the caller's). Null for
// 0 engines or when memory runs out.
KemTcpTransport* KemTcpTransportConstructMulti(KemTcpTransport* transport, KemSocketEngine** engines,
                                               uint32_t engineCount, KemAllocator* allocator);
// The same over one engine.
KemTcpTransport* KemTcpTransportConstruct(KemTcpTransport* transport, KemSocketEngine* engine,
                                          KemAllocator* allocator);
// Force-closes every lingering connection, waits until connections whose destruction is
// finishing on an engine thread are freed, and frees the transport's storage. Sockets and
// connections must have been destroyed by their users first.
void KemTcpTransportDestruct(KemTcpTransport* transport);
// The transport object users hand to the plug-in wrappers and the manager.
inline KemTransport* KemTcpTransportGetTransport(KemTcpTransport* transport) { return &transport->base; }
// Stores the listener option (listening sockets are made the same way whatever its value).
void KemTcpTransportSetListenerOption(KemTcpTransport* transport, bool value);
// Frees lingering connections older than 10 seconds (all of them with force); runs at
// every accept and CreateConnection.
void KemTcpTransportExpireConnections(KemTcpTransport* transport, bool force);
// Whether the transport object is a TCP transport of this kind.
bool KemTcpTransportIsTcp(const KemTransport* transport);
// Number of connections destroyed by their users and still lingering.
uint32_t KemTcpTransportGetLingeringCount(KemTcpTransport* transport);
// Bytes the connection took to send and has not yet handed to the system (what its peer
// did not take in yet). False for a connection of another transport.
bool KemTcpTransportConnectionGetUnsentCount(KemTransportConnection* connection, uint32_t* countOut);
