// KemCsTlsTransport: a stream transport plug-in that runs TLS 1.2 over a lower stream
// transport (TCP, a web-proxy tunnel, a proxy tunnel, or another layered transport). Each
// TLS socket wraps one lower socket and each TLS connection one lower connection; OpenSSL
// never sees a network socket: it reads and writes through one I/O object per connection
// whose read side takes the bytes the lower connection just delivered where they lie, and
// whose write side collects what the library wrote until the transport hands it to the
// lower connection in one Send.
//
// Stacking: construct the transport over any KemTransport whose sockets and connections
// follow the plug-in tables (the lower transport is borrowed and must outlive it). A TLS
// address keeps a complete address of the lower transport first in its plug-in data, so
// building a TLS address from text or a socket address builds the lower address with the
// lower transport; the TLS socket starts its lower socket with a receiver of its own and
// is the user of every lower connection (their user data is the TLS connection). To run
// a transport over TLS, use the TLS transport as that transport's lower transport.
//
// Security: only TLS 1.2 is offered; null encryption and anonymous key exchange are never
// offered, whatever cipher list is configured. A client always verifies the server's
// certificate chain, against the configured authority list or, without one, the system's
// trust store; with host-name verification on the server's certificate must also name the
// destination host. A server asks for a client certificate only when told to.
// Client-initiated renegotiation on a server connection closes that connection. Pre-shared
// keys (TLS 1.2 PSK suites) are supported on both sides.
//
// Threads: as KemTransportPlugIn.h states, except that the accept-list timer also calls
// into connections (callbacks then run on the timer manager's thread). Destroying from
// another thread waits through the lower connection's destroy. Lock order: the transport's
// lock before a connection's lock.
//
// Log category "KemCsTls" ("TLS Transport").
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

struct KemCsTlsTransport;
struct KemCsTlsTransportSocket;
struct KemCsTlsTransportConnection;

// Connection states.
enum
{
    KemCsTlsConnectionOpening = 0,         // outgoing, lower connection not yet complete
    KemCsTlsConnectionClientHandshake = 1, // lower connection complete, handshake running
    KemCsTlsConnectionServerHandshake = 2, // incoming, in the transport's accept list
    KemCsTlsConnectionEstablished = 3,
    KemCsTlsConnectionClosed = 4
};

// An incoming connection whose handshake has not completed this long after its creation
// is closed by the accept-list check, which runs every 5 seconds (timer manager needed).
#define KEM_CS_TLS_ACCEPT_TIMEOUT ((KemTime)10000000000LL)
#define KEM_CS_TLS_ACCEPT_CHECK_INTERVAL ((KemTime)5000000000LL)
// Decrypted data is delivered in pieces of at most this many bytes (from a buffer on the
// delivering thread's stack, four full records): whatever one arrival from the lower
// connection decrypts to goes up in one call rather than one per record, since each call
// may wake a thread of the application.
#define KEM_CS_TLS_RECEIVE_SIZE 65536u

// Plug-in data of every address of a TLS transport (owned by the address).
struct KemCsTlsTransportAddressData
{
    KemTransportAddress lowerAddress; // address of the lower transport
    KemString certificate;            // PEM file of this side's certificate chain
    KemString privateKey;             // PEM file of its private key
    KemString privateKeyPassword;
    KemString authorityList;          // PEM file of trusted authorities; empty: system store
    uint8_t requirePeerCertificate;   // a server asks for and requires a client certificate
    uint8_t verifyServerCertificate;  // kept for callers; clients verify unless acceptUnverifiedServer
    uint8_t verifyHostName;           // a client checks the server certificate's names
    uint8_t acceptUnverifiedServer;   // a client goes on whatever the server's certificate: only on request
    uint8_t useTls12Only;             // kept for callers; only TLS 1.2 is offered anyway
    KemString hostName;               // destination host: server name and name to check
    KemString cipherList;             // OpenSSL cipher list; empty: the default choice
    KemDataBuffer preSharedKey;       // raw key bytes
    KemString pskIdentity;
    KemString pskHint;
    KemAllocator* allocator;
};

// The receiver a TLS socket hands to its lower socket.
struct KemCsTlsTransportReceiverRecord
{
    const KemTransportReceiverPlugIn* plugIn;
    KemCsTlsTransport* transport;
    // The application's, set by Start, cleared by Stop while the connections' callbacks
    // may read it on a loop thread.
    std::atomic<KemTransportReceiver*> receiver;
    KemCsTlsTransportSocket* socket;
};

struct KemCsTlsTransportSocket
{
    const KemTransportSocketPlugIn* plugIn;
    KemTransportSocket* lowerSocket;
    KemCsTlsTransportReceiverRecord receiverRecord;
    SSL_CTX* context;
    uint8_t requirePeerCertificate;
    uint8_t verifyServerCertificate;
    uint8_t verifyHostName;
    uint8_t acceptUnverifiedServer;
    KemString cipherList;
    KemDataBuffer preSharedKey;
    KemString pskIdentity;
    KemString pskHint;
    KemCsTlsTransport* transport;
};

// Bytes from start to end of a block of capacity bytes (from the connection's allocator,
// null while capacity is 0).
struct KemCsTlsBytes
{
    uint8_t* data;
    uint32_t start;
    uint32_t end;
    uint32_t capacity;
};

// One message not yet handed to the library.
struct KemCsTlsSendQueueEntry
{
    KemCsTlsSendQueueEntry* next;
    KemDataBuffer message;
};

// A node of the transport's accept list (circular, doubly linked, oldest first).
struct KemCsTlsAcceptListNode
{
    KemCsTlsAcceptListNode* prev;
    KemCsTlsAcceptListNode* next;
    KemCsTlsTransportConnection* connection;
};

struct KemCsTlsTransportConnection
{
    const KemTransportConnectionPlugIn* plugIn;
    KemCsTlsTransport* transport;
    KemCsTlsTransportSocket* socket;
    KemTransportConnection* lowerConnection;
    uint8_t verifyHostName;
    KemString hostName;
    KemTime creationTime; // on the transport's clock
    void* userData;
    KemAllocator* allocator;
    KemMutex lock;
    uint32_t state;
    SSL* session;
    BIO* wire; // the session's reading and writing side, both through the fields below
    // While a delivery from the lower connection is handled under the lock: its bytes the
    // library has not read yet. They are read in place; whatever is left when the lock is
    // released is copied to held first.
    const uint8_t* arrival;
    uint32_t arrivalLength;
    KemCsTlsBytes held;   // received bytes the library did not read while they arrived; read first
    KemCsTlsBytes output; // what the library wrote for the peer, sent after every library call
    uint8_t inputLost;    // received bytes could not be kept: the stream is broken
    uint8_t initialNegotiationPending;
    uint8_t renegotiationAttempted;
    uint8_t destroyed;
    uint8_t announcing; // the lower transport is announcing the lower connection to us right now
    std::atomic<bool>* callbackMarker; // "destroyed" flag of the thread calling the application
    KemCsTlsSendQueueEntry* queueHead;
    KemCsTlsSendQueueEntry* queueTail;
    KemCsTlsAcceptListNode* acceptNode;
};

struct KemCsTlsTransport
{
    const KemTransportPlugIn* plugIn; // points to transportTable
    KemTransportPlugIn transportTable;
    KemTransportSocketPlugIn socketTable;
    KemTransportConnectionPlugIn connectionTable;
    KemTransportReceiverPlugIn receiverTable;
    KemString registeredName;
    KemTransport* lowerTransport;
    EVP_PKEY* dhParameters; // 4096-bit group, generator 5, for every server session
    KemCsTlsAcceptListNode acceptList; // sentinel
    KemMutex lock;                     // accept list and closing flag
    KemTimerManager* timerManager;
    KemTimer acceptListTimer;
    uint8_t closing;
    KemAllocator* allocator;
};

// ---- Module ---------------------------------------------------------------------------

// Counted start of the TLS transport module: the utilities module, the OS layer, the
// transport module and KemCsUtils (which starts the TLS library), then the category
// "KemCsTls". False (nothing left started) when any of it fails.
bool KemCsTlsTransportInitialize();
void KemCsTlsTransportUninitialize();
// The "KemCsTls" category, registering it on first use.
int KemCsTlsTransportGetLogCategory();

// ---- Transport ------------------------------------------------------------------------

// Builds the transport over lowerTransport. registeredName null means "TLS". Without a
// timer manager incoming connections that never finish their handshake are not expired.
// Null (everything released) when storage, lower transport or allocator is null, or a
// step fails (logged).
KemCsTlsTransport* KemCsTlsTransportConstruct(KemCsTlsTransport* transport, const char* registeredName,
                                              KemTransport* lowerTransport, KemTimerManager* timerManager,
                                              KemAllocator* allocator);
// Destroys the incoming connections still in handshake (with a timer manager) and frees
// the transport. Sockets must have been destroyed first.
void KemCsTlsTransportDestruct(KemCsTlsTransport* transport);
// The transport object for the plug-in wrappers and the transport manager.
inline KemTransport* KemCsTlsTransportGetTransport(KemCsTlsTransport* transport)
{
    return reinterpret_cast<KemTransport*>(transport);
}
// True when the transport object is a TLS transport of this kind (whatever its name).
bool KemCsTlsTransportIsTls(const KemTransport* transport);

// ---- Address settings -----------------------------------------------------------------
// Each returns false, with no log line, unless the address belongs to a TLS transport and
// carries its address data. Strings are copied; fields changed before a failure keep their
// new values.

// Certificate with private key (and optional password) presented by this side, the
// authority list (null: the system's trust store), and the two verification flags. False
// when a certificate is given without a private key or a copy fails.
bool KemCsTlsTransportAddressSetTlsInfo(KemTransportAddress* address, const KemString* certificate,
                                        const KemString* privateKey, const KemString* privateKeyPassword,
                                        const KemString* authorityList, bool requirePeerCertificate,
                                        bool verifyServerCertificate);
// OpenSSL cipher list; null empties it (default choice). Null encryption and anonymous
// suites are always removed.
bool KemCsTlsTransportAddressSetTlsCipherList(KemTransportAddress* address, const KemString* cipherList);
// Pre-shared key as base64 text, its identity and an optional identity hint; a null key
// empties key, identity and hint. False when the text is not base64 or a copy fails.
bool KemCsTlsTransportAddressSetTlsPreSharedKey(KemTransportAddress* address, const KemString* base64Key,
                                                const KemString* identity, const KemString* hint);
// Stores the flag (TLS 1.2 is the only version offered in any case).
bool KemCsTlsTransportAddressSetUseTls12Only(KemTransportAddress* address, bool useTls12Only);
// Switches the check of the server certificate's names against the host name on.
bool KemCsTlsTransportAddressEnableHostNameVerification(KemTransportAddress* address);
// Lets a client connection go on when the server's certificate does not verify (the link is
// still encrypted, but the server is not authenticated). Only for a caller that was told so
// explicitly; every other client connection verifies the server.
bool KemCsTlsTransportAddressAcceptUnverifiedServer(KemTransportAddress* address);
// Sets the destination host name (length bytes of text; null or 0 empties it) and the
// verification flag. False when the copy fails.
bool KemCsTlsTransportAddressSetHostName(KemCsTlsTransportAddressData* data, const char* text, uint32_t length,
                                         bool verifyHostName);
// The TLS data of an address of a TLS transport, null otherwise.
KemCsTlsTransportAddressData* KemCsTlsTransportAddressGetData(const KemTransportAddress* address);

// ---- Queries --------------------------------------------------------------------------

// The peer's certificate as a new reference (release with KemCsTlsCertFree), or null when
// the connection is not a TLS connection, is still opening, or the peer sent none.
// verifyResult (may be null) receives the session's chain verification result (0 =
// success, else an X509_V_ERR_* value); it is non-zero also when the handshake failed on
// the chain and no certificate is returned.
X509* KemCsTlsTransportConnectionGetPeerCertificate(KemTransportConnection* connection, long* verifyResult);
// The connection's state (KemCsTlsConnection*), or KemCsTlsConnectionClosed for a
// connection that is not a TLS connection.
uint32_t KemCsTlsTransportConnectionGetState(KemTransportConnection* connection);
