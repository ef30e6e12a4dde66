// KemCsWebProxyTransport: a stream transport plug-in that reaches a destination through
// an HTTP proxy with the CONNECT method. Every outgoing connection opens a connection of
// the lower transport to the proxy, sends "CONNECT host:port HTTP/1.0", reads the proxy's
// answer, authenticates when the proxy answers 407 (Basic with the configured
// credentials, NTLM with them, or Negotiate with the logged-on user's credentials when no
// credentials are configured) and from the answer 200 on is a transparent byte stream to
// the destination. What the user sends before that is queued and sent first.
//
// Stacking: the lower transport is any stream transport of the plug-in tables (TCP, or a
// TLS transport for a TLS hop to the proxy) and must outlive this one. Addresses of this
// transport name the destination ("host:port" text, not resolved here); the proxy's
// address is built once from its text on the lower transport. Layered above, a TLS
// transport to the destination sees an ordinary stream transport.
//
// Answers are judged by their three-digit status code; header names are matched without
// regard to case; at most 64 KiB of answer bytes are examined. Credentials never reach
// the log. Threads, locks and destruction as KemTransportPlugIn.h states.
//
// Log category "KemCsWebProxy" (start the module with KemCsWebProxyInitialize).
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxyAnswer.h"
#include "Cs/transport/KemCsWebProxyNegotiate.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

// Connection states.
enum
{
    KemCsWebProxyConnectionConnecting = 0,  // lower connection to the proxy pending
    KemCsWebProxyConnectionRequestSent = 1, // CONNECT sent, answer awaited
    KemCsWebProxyConnectionTunnel = 2,      // tunnel up (or incoming connection)
    KemCsWebProxyConnectionClosed = 3
};

// Reconnects with another scheme one connection may make.
#define KEM_CS_WEB_PROXY_MAX_SCHEME_CHANGES 4u

struct KemCsWebProxyTransport;
struct KemCsWebProxyTransportSocket;

// Plug-in data of every address of this transport (owned by the address).
struct KemCsWebProxyTransportAddressData
{
    KemTransportAddress proxyAddress; // where the lower connection goes
    KemTransportAddress lowerForm;    // this address on the lower transport (when valid)
    KemString destination;            // "host:port" of the CONNECT line
    KemAllocator* allocator;
    uint8_t lowerFormValid;
};

// The receiver a socket hands to its lower socket.
struct KemCsWebProxyTransportReceiverRecord
{
    const KemTransportReceiverPlugIn* plugIn;
    KemCsWebProxyTransport* transport;
    std::atomic<KemTransportReceiver*> receiver; // the user's, set by Start, cleared by Stop
    KemCsWebProxyTransportSocket* socket;
};

struct KemCsWebProxyTransportSocket
{
    const KemTransportSocketPlugIn* plugIn;
    KemTransportSocket* lowerSocket;
    KemCsWebProxyTransportReceiverRecord receiverRecord;
    KemCsWebProxyTransport* transport;
};

// A message the user sent before the tunnel was up.
struct KemCsWebProxyQueuedMessage
{
    KemCsWebProxyQueuedMessage* next;
    uint32_t length;
    uint8_t* bytes;
};

struct KemCsWebProxyTransportConnection
{
    const KemTransportConnectionPlugIn* plugIn;
    KemCsWebProxyTransport* transport;
    KemCsWebProxyTransportSocket* socket;
    KemTransportAddress destination;      // copy of the CreateConnection address
    KemTransportAddress* destinationPtr;  // null for incoming connections
    void* userData;
    KemAllocator* allocator;
    KemMutex lock;
    uint32_t state;
    uint32_t scheme;                      // current scheme
    KemTransportConnection* lowerConnection;
    KemCsWebProxyNegotiateSession negotiate;
    uint8_t negotiatePresent;
    KemCsWebProxyAnswerReader answerReader; // the proxy's answer being received
    uint32_t skip;                        // body bytes of a 407 answer still to skip
    uint32_t schemeChanges;
    KemCsWebProxyQueuedMessage* queueHead;
    KemCsWebProxyQueuedMessage* queueTail;
    std::atomic<bool>* callbackMarker;    // set while a call to the user runs
    uint32_t refusal;                     // status of the proxy answer that kept the tunnel shut, 0 for none
};

struct KemCsWebProxyTransport
{
    const KemTransportPlugIn* plugIn; // points to transportTable
    KemTransportPlugIn transportTable;
    KemTransportSocketPlugIn socketTable;
    KemTransportConnectionPlugIn connectionTable;
    KemTransportReceiverPlugIn receiverTable;
    KemString registeredName;
    KemTransport* lowerTransport;      // effective: the owned TLS transport or the given one
    KemTransport* givenLowerTransport;
    KemCsTlsTransport* tls;            // owned TLS transport of a TLS hop, else null
    uint8_t useTls;
    uint8_t hasAuthorityList;
    uint8_t useTls12Only;
    KemString authorityList;
    KemString cipherList;
    KemString proxyAddressText;
    KemTransportAddress proxyAddress;  // on the effective lower transport
    uint8_t basicAllowed;
    uint8_t ntlmAllowed;
    uint8_t negotiateAllowed;
    std::atomic<uint32_t> rememberedScheme; // scheme of the last tunnel, 0 before the first
    KemString authInfo;
    KemString* authInfoPtr;            // null without credentials
    KemString user;
    KemString password;
    KemString domain;
    KemAllocator* allocator;
};

// Builds the transport. registeredName null means "WebProxy". lowerTransport is borrowed.
// With useTls the hop to the proxy runs over a TLS transport of its own, verified against
// authorityList or, without one, the system's trust store. proxyAddress is "host:port" as
// the lower transport understands it. authInfo "[domain\]user:password" enables Basic and
// NTLM; without it only Negotiate (with the user's own credentials) is offered. Null
// (everything released) when storage, lower transport, proxy address or allocator is
// null (no log line), or when a step fails (logged; authInfo without ":" included).
KemCsWebProxyTransport* KemCsWebProxyTransportConstruct(KemCsWebProxyTransport* transport,
                                                        const KemString* registeredName, KemTransport* lowerTransport,
                                                        bool useTls, bool useTls12Only, const KemString* authorityList,
                                                        const KemString* proxyAddress, const KemString* authInfo,
                                                        KemAllocator* allocator);
// Releases the transport. Sockets must have been destroyed first.
void KemCsWebProxyTransportDestruct(KemCsWebProxyTransport* transport);
// The transport object for the plug-in wrappers and the transport manager.
inline KemTransport* KemCsWebProxyTransportGetTransport(KemCsWebProxyTransport* transport)
{
    return reinterpret_cast<KemTransport*>(transport);
}
// True when the transport object is a web-proxy transport (whatever its name).
bool KemCsWebProxyTransportIsWebProxy(const KemTransport* transport);
// The scheme of the connection's last request (KemCsWebProxyScheme*), 0 for a connection
// of another transport.
uint32_t KemCsWebProxyTransportConnectionGetScheme(KemTransportConnection* connection);
// The status code of the proxy's answer that kept the connection's tunnel shut: 407 when
// the proxy would not take the credentials (or offered no scheme allowed here), or the
// refusing status (403, 502, ...). 0 while the tunnel is pending or up, when it failed
// without such an answer (refused, closed, unreadable answer, a local failure), and for a
// connection of another transport.
uint32_t KemCsWebProxyTransportConnectionGetRefusal(KemTransportConnection* connection);
