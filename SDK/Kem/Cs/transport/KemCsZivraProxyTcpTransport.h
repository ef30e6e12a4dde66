// KemCsZivraProxyTcpTransport: a stream transport that carries TCP connections through the
// conference proxy. Users see an ordinary stream transport. Underneath, every outgoing
// connection is a connection to the proxy (TCP, or TLS when built with TLS) on which the
// transport first sends Open TCP naming the real target, waits for the proxy's answer and
// then exchanges TCP data messages, each one packet of the packet stream framer. Bytes sent
// before the proxy's answer are queued and go out, in order, right after it, before the
// user hears ConnectComplete(true). Connections accepted by a socket of this transport are
// not tunnelled: their bytes pass through unchanged.
//
// Addresses: the plug-in data of every address keeps the proxy server address, a complete
// address of the proxy-reaching transport (the lower address: where the lower socket is
// bound, with the TLS settings when TLS is on) and the target as text. The text is what
// Open TCP carries; it may be a host name the proxy resolves.
//
// TLS: the hop to the proxy runs over an embedded TLS transport. With a CA list the proxy's
// certificate chain is checked against it; without one against the system's trust store.
// Either way the certificate must name the proxy's host. Null encryption and anonymous
// suites are never offered.
//
// Threads: as KemTransportPlugIn.h states. Where it differs: a connection destroyed inside
// its own callback on the framer's thread is freed when the framer returns, and a socket
// destroyed meanwhile waits for the last such connection. Log category "KemCsZivraProxy".
#pragma once


#include <atomic>
#include <cstdint>

#include "Cs/transport/KemCsZivraProxy.h"
#include "Cs/transport/KemCsZivraProxyHop.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemLog.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

// Connection states.
enum
{
    KemCsZivraProxyTcpOpening = 0,   // connection to the proxy under way
    KemCsZivraProxyTcpWaiting = 1,   // Open TCP sent
    KemCsZivraProxyTcpConnected = 2,
    KemCsZivraProxyTcpClosed = 3
};

struct KemCsZivraProxyTcpTransport;
struct KemCsZivraProxyTcpSocket;

// Plug-in data of every address of this transport (owned by the address).
struct KemCsZivraProxyTcpAddressData
{
    KemTransportAddress proxyServerAddress; // copy of the transport's proxy address
    KemTransportAddress lowerAddress;       // address of the proxy-reaching transport
    KemString addressText;                  // the target as text; the address's text form
    KemAllocator* allocator;
};

// The receiver a socket hands to its lower socket.
struct KemCsZivraProxyTcpReceiverRecord
{
    const KemTransportReceiverPlugIn* plugIn;
    KemCsZivraProxyTcpTransport* transport;
    // Set by Start, cleared by Stop on the caller's thread while the loop's receive paths read it
    // under their connection's lock only.
    std::atomic<KemTransportReceiver*> upper;
    KemCsZivraProxyTcpSocket* socket;
};

struct KemCsZivraProxyTcpSocket
{
    const KemTransportSocketPlugIn* plugIn;
    KemTransportSocket* lowerSocket;
    KemCsZivraProxyTcpReceiverRecord receiver;
    KemMutex lock;                     // the two fields below
    uint32_t framerDelayedConnections; // connections whose destruction waits for a framer pass
    bool destroyPending;
};

// A built TCP data message waiting for the connection to reach state connected.
struct KemCsZivraProxyTcpPending
{
    KemCsZivraProxyTcpPending* next;
    KemDataBuffer message;
};

struct KemCsZivraProxyTcpConnection
{
    const KemTransportConnectionPlugIn* plugIn;
    KemCsZivraProxyTcpTransport* transport;
    KemCsZivraProxyTcpSocket* socket;
    KemTransportAddress remoteAddressStorage;
    KemTransportAddress* remoteAddress; // null: accepted, not tunnelled
    void* userData;
    KemAllocator* allocator;
    KemMutex lock;
    uint32_t state;
    KemTransportConnection* lowerConnection;
    KemPacketStreamFramer framer; // complete-only
    bool inFramer;
    uint32_t framerThread; // KemThreadGetCurrentId()
    bool destroyPending;
    KemCsZivraProxyTcpPending* pendingHead;
    KemCsZivraProxyTcpPending* pendingTail;
};

struct KemCsZivraProxyTcpTransport
{
    KemCsZivraProxyHop hop; // first: its plugIn makes the record the transport object
};

// Builds the transport over lowerTransport (borrowed; it must outlive this one).
// registerName null means "ZivraProxyTCP". useTls puts a TLS transport between the tunnel
// and the lower transport; caList (null or empty: none) names the PEM file of trusted
// authorities. proxyAddress is the proxy as "host:port" in a form the proxy-reaching
// transport parses. Null (everything released, logged) when a required argument is missing
// or a step fails.
KemCsZivraProxyTcpTransport* KemCsZivraProxyTcpTransportConstruct(KemCsZivraProxyTcpTransport* transport,
                                                                  const char* registerName,
                                                                  KemTransport* lowerTransport, bool useTls,
                                                                  bool useTls12Only, const KemString* caList,
                                                                  const KemString* proxyAddress,
                                                                  KemAllocator* allocator);
// Frees what the constructor built. Sockets and connections must be gone.
void KemCsZivraProxyTcpTransportDestruct(KemCsZivraProxyTcpTransport* transport);
// The transport object for the plug-in wrappers and the transport manager.
inline KemTransport* KemCsZivraProxyTcpTransportGetTransport(KemCsZivraProxyTcpTransport* transport)
{
    return reinterpret_cast<KemTransport*>(transport);
}
// True when the transport object is a TCP tunnel transport (whatever its name).
bool KemCsZivraProxyTcpTransportIsTcpTunnel(const KemTransport* transport);
