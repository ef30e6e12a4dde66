// KemCsConnMgrConn: one message pipe of the conference-server connection manager
// (KemCsConnMgr) over that manager's transport stack. It is established to an address
// text, aborted when it does not connect within its abort time, can close itself after an
// auto-close time, carries whole messages through the packet chunk framer (when the
// manager frames), and reports established, closed and message events to its user through
// three callbacks.
//
// Connections are reference counted: the creator holds the first reference, the caller of
// KemCsConnMgrNewConn a second, each running timer one, the transport connection one from
// its creation until it is destroyed, and every callback delivery one while it runs.
// They may be deleted from any thread, also from inside their own callbacks; deletion waits
// for callbacks running on other threads (entry gate) and no callback follows it.
// User callbacks run on socket-engine or timer threads with no lock held.
//
// Times are nanoseconds; 0 (or less) means that no such timer runs. Log category
// "KemCsConnMgr".
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemSessionEntryGate.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemTransportPlugIn.h"

struct KemCsConnMgr;
struct KemCsConnMgrConn;
typedef struct x509_st X509;

// The user's three callbacks, all required. Bytes are valid only during the call.
struct KemCsConnMgrConnCallbacks
{
    void (*established)(KemCsConnMgrConn* connection, void* userData);
    void (*closed)(KemCsConnMgrConn* connection, void* userData);
    void (*message)(KemCsConnMgrConn* connection, void* userData, const uint8_t* bytes, uint32_t length);
};

// Connection states.
enum
{
    KemCsConnMgrConnIdle = 0,
    KemCsConnMgrConnConnecting = 1,
    KemCsConnMgrConnOpen = 2,
    KemCsConnMgrConnClosedState = 3,
    KemCsConnMgrConnDeleted = 4
};

struct KemCsConnMgrConn
{
    uint64_t id;
    KemTimerManager* timerManager;
    KemCsConnMgr* owner;
    KemAllocator* allocator;
    uint8_t secure;    // runs over the TLS transport
    uint8_t useFramer;
    KemCsConnMgrConnCallbacks callbacks;
    KemMutex lock;     // over every field below
    KemSessionEntryGate gate;
    uint32_t state;
    KemRefCountedInit ref;
    KemTimer* abortTimer;
    KemTimer* autoCloseTimer;
    KemTime autoCloseTime; // kept while connecting
    KemTransportSocket* socket;
    KemTransport* transport; // only for connections established here
    KemTransportConnection* transConn;
    KemPacketStreamFramer framer; // complete-only; constructed when useFramer
    uint8_t framerBusy;
    KemListNode_KemVoidPtr* listNode; // in the owner's connection list, null once removed
    void* userData;
};

// Builds an idle connection with one reference. Null (logged) when the callbacks, the timer
// manager or the allocator is missing, or memory runs out.
KemCsConnMgrConn* KemCsConnMgrConnCreate(uint64_t id, KemTimerManager* timerManager, bool secure, bool useFramer,
                                         KemCsConnMgr* owner, void* userData,
                                         const KemCsConnMgrConnCallbacks* callbacks, KemAllocator* allocator);
// Frees the record; called by the last release (logs an error when it was not deleted).
void KemCsConnMgrConnDestroy(KemCsConnMgrConn* connection);
// Takes a reference and returns the connection.
KemCsConnMgrConn* KemCsConnMgrConnRef(KemCsConnMgrConn* connection);
// Drops a reference; true when it was the last one (the connection is then destroyed).
bool KemCsConnMgrConnRelease(KemCsConnMgrConn* connection);

// Opens a transport socket on transport (started with receiver) and a connection to the
// address text. Secure connections carry the TLS data (strings may be null). With
// verifyServer the server's certificate is verified, against caList or the system's store,
// and must name the host dialled; without it the link is encrypted but the server is taken
// on trust (only for a caller configured so). *establishedOut
// is true when the transport connected at once (no established callback follows);
// otherwise the outcome arrives as the established or the closed callback. False (logged)
// for a connection that is not idle or any failure; the socket is undone.
bool KemCsConnMgrConnEstablish(KemCsConnMgrConn* connection, KemTransport* transport, KemTransportReceiver* receiver,
                               const KemString* address, KemTime abortTime, KemTime autoCloseTime,
                               const KemString* caList, const KemString* certificate, const KemString* privateKey,
                               const KemString* privateKeyPassword, bool useTls12Only, bool verifyServer,
                               const KemString* pskKey, const KemString* pskIdentity,
                               const KemString* pskIdentityHint, int32_t precedence, bool* establishedOut);
// Makes an idle connection the user of a transport connection accepted on socket; open.
bool KemCsConnMgrConnAccepted(KemCsConnMgrConn* connection, KemTransportConnection* transConn,
                              KemTransportSocket* socket, KemTime autoCloseTime);
// Transport events routed by the manager: connect success, end (or failed connect), and
// received bytes. False when the event does not apply to the connection's state.
bool KemCsConnMgrConnEstablished(KemCsConnMgrConn* connection);
bool KemCsConnMgrConnClosed(KemCsConnMgrConn* connection);
bool KemCsConnMgrConnRecvMsg(KemCsConnMgrConn* connection, const uint8_t* bytes, uint32_t length);
// Closes the connection for good without a closed callback and waits for callbacks
// running on other threads. False when it was already deleted.
bool KemCsConnMgrConnDelete(KemCsConnMgrConn* connection);
// Sends one message (one frame when framed) while connecting or open; the transport
// queues what it cannot send yet. False in other states or when the transport refuses.
bool KemCsConnMgrConnSendMsg(KemCsConnMgrConn* connection, const void* bytes, uint32_t length);
// Stops the auto-close timer, if any.
void KemCsConnMgrConnStopAutoClose(KemCsConnMgrConn* connection);
// Replaces the user data passed to the callbacks.
void KemCsConnMgrConnSetUserData(KemCsConnMgrConn* connection, void* userData);
// The connection's state (KemCsConnMgrConn* values), read under its lock.
uint32_t KemCsConnMgrConnGetState(KemCsConnMgrConn* connection);
// The local address as text into an unconstructed string (constructed on success only).
// False when the connection is not open or the transport cannot tell.
bool KemCsConnMgrConnGetLocalAddressStr(KemCsConnMgrConn* connection, KemString* out);
// The peer's certificate (release with X509_free) of an open secure connection, else null;
// verifyResult (may be null) receives the chain verification result.
X509* KemCsConnMgrConnGetPeerCertificate(KemCsConnMgrConn* connection, long* verifyResult);

