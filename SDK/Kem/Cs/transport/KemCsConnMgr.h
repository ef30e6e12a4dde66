// KemCsConnMgr: message connections to conference servers, whatever lies between the
// client and the server. The manager owns a private TCP transport on its own socket-engine
// threads ("Socket Engine") and stacks on it, once at construction, what the network
// requires: an HTTP web proxy, then either a reverse proxy (a second web-proxy hop) or a
// ZivraProxy tunnel, and TLS for secure connections:
//   plain:  TCP [-> web proxy] [-> reverse proxy | ZivraProxy]
//   secure: the plain stack -> TLS
// It creates, lists and deletes the connections (KemCsConnMgrConn), routes the events of
// every transport of the stack to them, and stops and destroys the whole stack.
//
// Calling order: construct, start, new connection, establish, send, delete (any thread,
// also from a callback), release; at the end stop and destruct. Callbacks run on the
// socket-engine threads (and, for timers, on the timer manager's threads) with no lock of
// the manager held. Times are nanoseconds; 0 means no such timer. Log category
// "KemCsConnMgr" ("Conference Server Connection Manager").
#pragma once

#include <cstdint>

#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Cs/transport/KemCsConnMgrConn.h"
#include "Cs/transport/KemCsProxyInfo.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxyTransport.h"
#include "Cs/transport/KemCsZivraProxyTcpTransport.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemTransportPlugIn.h"

struct KemCsConnMgr;

// Called on an engine thread for a connection accepted on a listener, before any of its
// events; the connection is borrowed (take a reference to keep it).
typedef void (*KemCsConnMgrNewConnFunc)(KemCsConnMgr* manager, void* userData, KemCsConnMgrConn* connection);

// The receiver object every transport of the stack reports to.
struct KemCsConnMgrReceiver
{
    const KemTransportReceiverPlugIn* plugIn;
    KemCsConnMgr* manager;
};

// A listening socket of the manager.
struct KemCsConnMgrListener
{
    KemTransportSocket* socket;        // null until started
    KemTransportAddress localAddress;  // its transport makes the socket
    KemTransportReceiver* receiver;
    int32_t precedence;                // -1: leave alone
    KemAllocator* allocator;
};

struct KemCsConnMgr
{
    KemMutex lock; // lists, started flag, id counter
    KemList_KemVoidPtr listeners;   // KemCsConnMgrListener*
    KemList_KemVoidPtr connections; // KemCsConnMgrConn*, one reference each
    uint64_t nextId;
    KemTimerManager* timerManager;
    KemTime autoCloseTime; // of accepted connections
    KemCsConnMgrNewConnFunc newConnCallback;
    void* userData;
    uint8_t started;
    uint8_t useFramer;
    KemCsConnMgrConnCallbacks callbacks;
    uint32_t numSocketEngines;
    KemTransport* topTransport; // uppermost of the plain stack
    KemTcpTransport tcp;
    uint8_t tcpConstructed;
    KemCsZivraProxyTcpTransport zivraProxy;
    uint8_t zivraProxyConstructed;
    KemCsWebProxyTransport webProxy;
    KemCsWebProxyTransport reverseProxy;
    uint8_t webProxyConstructed;
    uint8_t reverseProxyConstructed;
    KemCsTlsTransport tls;
    uint8_t tlsConstructed;
    KemSocketEngineThread* engines; // numSocketEngines, default allocator
    uint8_t enginesRunning;
    KemTransportReceiverPlugIn receiverTable;
    KemCsConnMgrReceiver receiver;
    int32_t precedence; // -1: leave the sockets' precedence alone
};

// ---- Module -------------------------------------------------------------------------------------

// Counted start of the module: the utilities module, the OS layer, the transport module,
// the conference-server utilities, the web-proxy, ZivraProxy and TLS modules, then the
// category "KemCsConnMgr". False (nothing left started) when an entry fails.
bool KemCsConnMgrInitialize();
void KemCsConnMgrUninitialize();
// The category index, registering it on first use.
int KemCsConnMgrGetLogCategory();

// ---- Manager ------------------------------------------------------------------------------------

// Builds the stack: numSocketEngines engine threads ("Socket Engine", priority) under a TCP
// transport, the proxies of proxyInfo (may be null), and TLS when enableTls. precedence
// outside 0-255 leaves the sockets alone. useFramer frames every message with the packet
// chunk framer. Null without a log line when the manager, the timer manager, a callback
// or the new-connection callback is missing, the engine count is 0 or the auto-close
// time is negative; null (logged, everything undone) when a layer cannot be built.
KemCsConnMgr* KemCsConnMgrConstruct(KemCsConnMgr* manager, KemTimerManager* timerManager, uint32_t numSocketEngines,
                                    int32_t socketEnginePriority, const KemCsProxyInfo* proxyInfo, int32_t precedence,
                                    bool enableTls, bool useFramer, KemTime acceptedAutoCloseTime,
                                    const KemCsConnMgrConnCallbacks* callbacks, KemCsConnMgrNewConnFunc newConnCallback,
                                    void* userData);
// Stops (when needed) and destroys the whole stack.
void KemCsConnMgrDestruct(KemCsConnMgr* manager);
// Starts the listeners; connections may be made from now on.
void KemCsConnMgrStart(KemCsConnMgr* manager);
// Deletes every connection, stops the engine threads and the listeners. A stopped manager
// refuses new connections.
void KemCsConnMgrStop(KemCsConnMgr* manager);

// A new idle connection (secure: over TLS) with a reference for the caller; null when the
// manager is not started or memory runs out.
KemCsConnMgrConn* KemCsConnMgrNewConn(KemCsConnMgr* manager, bool secure, void* userData);
// Deletes the connection and drops the list's reference (the caller keeps its own). False
// when it was already deleted.
bool KemCsConnMgrDeleteConn(KemCsConnMgr* manager, KemCsConnMgrConn* connection);
// Establishes over the plain stack to the address text ("host:port").
bool KemCsConnMgrEstablishConn(KemCsConnMgr* manager, KemCsConnMgrConn* connection, const KemString* address,
                               KemTime abortTime, KemTime autoCloseTime, bool* establishedOut);
// Establishes over TLS on the plain stack. Strings may be null; pskKey is base64 text. The
// server's certificate chain is verified against caList (null: the system's trust store)
// and the certificate must name the host of the address, unless verifyServer is false (the
// link is then encrypted but the server unauthenticated). False without a log line when TLS
// was not built or the connection is not secure.
bool KemCsConnMgrEstablishConnSecure(KemCsConnMgr* manager, KemCsConnMgrConn* connection, const KemString* address,
                                     KemTime abortTime, KemTime autoCloseTime, const KemString* caList,
                                     const KemString* certificate, const KemString* privateKey,
                                     const KemString* privateKeyPassword, const KemString* pskKey,
                                     const KemString* pskIdentity, const KemString* pskIdentityHint,
                                     bool useTls12Only, bool verifyServer, bool* establishedOut);

// The plain stack's uppermost transport and the TLS transport (null when not built), e.g.
// to build listener addresses.
KemTransport* KemCsConnMgrGetTopTransport(KemCsConnMgr* manager);
KemTransport* KemCsConnMgrGetTlsTransport(KemCsConnMgr* manager);

// ---- Listeners ----------------------------------------------------------------------------------

// Adds a listener on a copy of localAddress (an address of the top or the TLS transport),
// before start. Connections accepted on it are reported through the new-connection
// callback and close after the manager's auto-close time. False when started or out of memory.
bool KemCsConnMgrAddListener(KemCsConnMgr* manager, const KemTransportAddress* localAddress, int32_t precedence);
// Creates, configures and starts the listener's socket.
bool KemCsConnMgrListenerStart(KemCsConnMgrListener* listener);
// The bound address of the index-th started listener (constructed into addressOut).
bool KemCsConnMgrGetListenerAddress(KemCsConnMgr* manager, uint32_t index, KemTransportAddress* addressOut);
