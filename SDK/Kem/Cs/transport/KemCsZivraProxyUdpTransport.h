// KemCsZivraProxyUdpTransport: a datagram transport whose sockets live on the conference
// proxy. For every socket the transport opens a control connection to the proxy (TCP, or
// TLS when built with TLS) and asks the proxy to create a UDP socket there; datagrams to
// send travel to the proxy as Udp Data messages on that connection, and datagrams that
// reach the proxy-side socket come back the same way, each message one packet of the packet
// stream framer. Users see a datagram transport: sockets, RTP/RTCP socket pairs on
// consecutive proxy-side ports, per-destination connections, and ProcessPacket with the
// sender's address. A socket's local address is its proxy-side address, which is what the
// users advertise to their peers.
//
// CreateSocket blocks its caller until the proxy confirmed the socket, at most 15 seconds
// on the timer manager's clock.
//
// The control connection is watched with a ping every second. No control connection, an
// unanswered ping at the next tick or a late answer (500 ms or more, or 100 ms above the
// last in-time answer) opens a replacement control connection - with the same TLS settings
// as the first one - and moves the proxy-side socket onto it with Replace Udp; the old
// connection is dropped when the proxy confirms. A replacement that has not connected
// within 15 seconds is dropped and a new one started.
//
// Threads: as KemTransportPlugIn.h states. Where it differs: the timer manager's threads
// run the ping tick and the wait timer; CreateSocket blocks (above); a socket destroyed from
// inside its own ProcessPacket is destroyed when the framer pass ends. Each socket has one
// lock over its fields. Datagrams received are not copied: ProcessPacket
// gets a pointer into the framer's buffer, valid during the call. Log category
// "KemCsZivraProxy".
#pragma once


#include <cstdint>

#include "Cs/transport/KemCsZivraProxyHop.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

#define KEM_CS_ZIVRA_PROXY_PING_PERIOD ((KemTime)1000000000LL)
#define KEM_CS_ZIVRA_PROXY_PING_LATE ((KemTime)500000000LL)
#define KEM_CS_ZIVRA_PROXY_PING_MARGIN ((KemTime)100000000LL)
#define KEM_CS_ZIVRA_PROXY_CREATE_WAIT ((KemTime)15000000000LL)
#define KEM_CS_ZIVRA_PROXY_REPLACEMENT_LIMIT ((KemTime)15000000000LL)
// Largest message accepted on a control connection: header, an address text of up to
// 1024 bytes and the largest datagram.
#define KEM_CS_ZIVRA_PROXY_UDP_MAX_MESSAGE (16u + 1024u + 65535u)

// Socket states.
enum
{
    KemCsZivraProxyUdpNew = 0,
    KemCsZivraProxyUdpCreating = 1, // control connection up, Create Udp sent
    KemCsZivraProxyUdpCreated = 2,
    KemCsZivraProxyUdpClosed = 3
};

// Ping states of the current control connection.
enum
{
    KemCsZivraProxyPingNone = 0,
    KemCsZivraProxyPingWaiting = 1,
    KemCsZivraProxyPingInTime = 2,
    KemCsZivraProxyPingReplace = 3
};

struct KemCsZivraProxyUdpTransport;

// Plug-in data of every address of this transport: the address is its text.
struct KemCsZivraProxyUdpAddressData
{
    KemString addressText; // "0.0.0.0:0" by default
    KemAllocator* allocator;
};

// A lower socket with its connection to the proxy.
struct KemCsZivraProxyUdpPair
{
    KemTransportSocket* socket;
    KemTransportConnection* connection;
};

struct KemCsZivraProxyUdpSocket
{
    const KemTransportSocketPlugIn* plugIn;
    KemCsZivraProxyUdpTransport* transport;
    KemTransportAddress localAddress;
    KemTransport* proxyReachingTransport;
    const KemTransportReceiverPlugIn* receiverRecord; // handed to the lower sockets
    KemTimerManager* timerManager;
    KemAllocator* allocator;
    KemMutex lock;
    KemSemaphore wait; // released when CreateSocket may stop waiting
    uint32_t state;
    uint32_t pingState;
    KemTransportReceiver* upper;
    KemCsZivraProxyUdpPair current;
    KemCsZivraProxyUdpPair replacement;
    KemTime replacementStart;
    KemCsZivraProxyUdpPair old; // kept until the proxy confirms Replace Udp
    uint32_t pingSequence;
    KemTime pingSendTime;
    KemTime lastRoundTrip;
    KemTimer* pingTimer;
    KemString proxySideAddress;
    bool proxySideAddressSet;
    KemPacketStreamFramer framer; // complete-only
    bool framerExists;
    bool inFramer;
    bool switchPending;
    uint32_t framerThread; // KemThreadGetCurrentId()
    bool destroyPending;
};

struct KemCsZivraProxyUdpConnection
{
    const KemTransportConnectionPlugIn* plugIn;
    KemCsZivraProxyUdpTransport* transport;
    KemCsZivraProxyUdpSocket* socket;
    KemTransportAddress remoteAddress;
    void* userData;
    KemAllocator* allocator;
};

struct KemCsZivraProxyUdpTransport
{
    KemCsZivraProxyHop hop; // first: its plugIn makes the record the transport object
    KemTimerManager* timerManager;
};

// Builds the transport over lowerTransport (borrowed). registerName null means
// "ZivraProxyUDP"; useTls, useTls12Only, caList and proxyAddress as for the TCP tunnel. The
// ping and wait timers run on timerManager (its clock is the transport's clock). Null
// (everything released, logged) when a required argument is missing or a step fails.
KemCsZivraProxyUdpTransport* KemCsZivraProxyUdpTransportConstruct(KemCsZivraProxyUdpTransport* transport,
                                                                  const char* registerName,
                                                                  KemTransport* lowerTransport, bool useTls,
                                                                  bool useTls12Only, const KemString* caList,
                                                                  const KemString* proxyAddress,
                                                                  KemTimerManager* timerManager,
                                                                  KemAllocator* allocator);
// Frees what the constructor built. Sockets must be gone.
void KemCsZivraProxyUdpTransportDestruct(KemCsZivraProxyUdpTransport* transport);
inline KemTransport* KemCsZivraProxyUdpTransportGetTransport(KemCsZivraProxyUdpTransport* transport)
{
    return reinterpret_cast<KemTransport*>(transport);
}
// True when the transport object is a UDP tunnel transport (whatever its name).
bool KemCsZivraProxyUdpTransportIsUdpTunnel(const KemTransport* transport);

// The steps of a socket's life, also run by CreateSocket and the ping timer:
// Builds a socket record (state new, no control connection); null when a part fails.
KemCsZivraProxyUdpSocket* KemCsZivraProxyUdpTransportSocketCreate(KemCsZivraProxyUdpTransport* transport,
                                                                  const KemTransportAddress* localAddress);
// Opens the control connection, asks for the proxy-side socket and waits for the answer
// (at most 15 s); true when the socket is created.
bool KemCsZivraProxyUdpTransportSocketInitiateAndWait(KemCsZivraProxyUdpSocket* socket);
// The ping timer's callback.
void KemCsZivraProxyUdpTransportPingTimer(KemTimer* timer, void* socket);
