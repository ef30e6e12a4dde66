// KemUdpTransport: the datagram transport "UDP" (not reliable, connectionless,
// message-oriented) over UDP sockets served by one or more socket engines.
//
// A UDP connection is only a destination: creating one costs no system call and sending
// is one send-to. Sockets can be opened as RTP/RTCP pairs: an even port for RTP and the next
// odd port for RTCP, chosen at random within the address's port range (or by the system for
// the full range) and searched onwards when taken. Every datagram reaches the receiver's
// ProcessPacket on the engine thread with the engine's timing record, one call per datagram
// in arrival order; what is already queued on a readable socket is taken in batches of up
// to KEM_UDP_RECEIVE_BATCH with one system call each before the engine polls again. The
// bytes sit in the engine's receive area (one 64 KiB slice per datagram of a batch),
// followed by a zero byte, and are valid only during the call. A socket stopped or destroyed
// by its receiver during a delivery gets nothing more of the batch being delivered: the rest
// of it (at most KEM_UDP_RECEIVE_BATCH - 1 datagrams, logged at debug level) is dropped as
// the network may drop any datagram, and what the system still holds for a stopped socket
// arrives after its next Start.
// Threads, locks and destruction otherwise as KemTransportPlugIn.h states; a connection has
// no callbacks of its own (ProcessPacket is the socket's). Log category KemTransport.
#pragma once

#include "Os/KemAllocator.h"
#include "Transport/KemSocket.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemTransportPlugIn.h"
#include "Transport/KemTransportPlugInEngineLoad.h"

// Largest datagram received; each slice of the engine's receive area holds one more byte
// for the terminator.
#define KEM_UDP_MAX_DATAGRAM 65535u
// Datagrams taken from a socket with one system call, and at most per readable callback
// (so that one busy socket does not hold up the others of its engine).
#define KEM_UDP_RECEIVE_BATCH 16u
#define KEM_UDP_RECEIVE_PER_CALLBACK 64u

struct KemUdpTransport;
struct KemUdpSocket;

struct KemUdpEngineSlot
{
    KemSocketEngine* engine;
    std::atomic<int32_t> socketCount;
    KemTransportEngineLoad load;
    // KEM_UDP_RECEIVE_BATCH slices of KEM_UDP_MAX_DATAGRAM + 1 bytes, used only by the
    // engine's thread; pages are touched only as far as datagrams reach.
    uint8_t* buffer;
    // The socket whose batch is being delivered; cleared when its receiver destroys it.
    std::atomic<KemUdpSocket*> delivering;
};

struct KemUdpSocket
{
    KemTransportSocket base; // socket table
    KemSocket socket;
    KemSocketListener listener;
    KemTransportReceiver* receiver;
    KemUdpEngineSlot* slot;
    KemUdpTransport* transport;
};

struct KemUdpConnection
{
    KemTransportConnection base; // connection table
    KemSocketAddress remote;
    KemUdpSocket* socket;        // sends from this socket
};

struct KemUdpTransport
{
    KemTransport base;        // points to table
    KemTransportPlugIn table; // name "UDP"
    KemUdpEngineSlot* slots;
    uint32_t engineCount;
    KemAllocator* allocator;
};

// Builds the transport over engineCount engines (the engines stay the caller's). Null for 0
// engines or when memory runs out.
KemUdpTransport* KemUdpTransportConstructMulti(KemUdpTransport* transport, KemSocketEngine** engines,
                                               uint32_t engineCount, KemAllocator* allocator);
// The same over one engine.
KemUdpTransport* KemUdpTransportConstruct(KemUdpTransport* transport, KemSocketEngine* engine,
                                          KemAllocator* allocator);
// Frees the engine slots; every socket must have been destroyed.
void KemUdpTransportDestruct(KemUdpTransport* transport);
// The transport object users hand to the plug-in wrappers and the manager.
inline KemTransport* KemUdpTransportGetTransport(KemUdpTransport* transport) { return &transport->base; }
// The remote socket address of a UDP connection, read in place (the per-packet paths use
// it); false for a connection of another transport.
bool KemUdpConnectionGetRemoteSocketAddress(const KemTransportConnection* connection, KemSocketAddress* out);
// The same without a copy: the connection's remote address, or null for another transport.
const KemSocketAddress* KemUdpConnectionPeekRemote(const KemTransportConnection* connection);
// Whether a transport object is a UDP transport of this kind.
bool KemUdpTransportIsUdp(const KemTransport* transport);
