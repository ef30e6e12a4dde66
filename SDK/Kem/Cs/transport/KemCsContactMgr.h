// KemCsContactMgr: one contact per server identity the endpoint-management client talks
// to. A contact owns at most one connection of the embedded connection manager
// (KemCsConnMgr, framed, accepted connections closing after 20 s) at a time, connects to
// an address and reconnects after losses with a delay and an optional limit, queues
// messages while a timed reconnection is pending, and tracks outstanding requests as
// transactions with time-outs. Messages on a contact's connection go to the contact's
// message callback; messages on a connection without contact (accepted ones) go to the
// contactless-message callback, and the client can attach that connection to a contact.
//
// Reconnection rules: a contact reconnects only after connect-to. With limited retries it
// reconnects only when one of its connections opened since the last explicit attempt, at
// most the maximum number of times since then; without, it keeps trying, at most once per
// reconnect delay (measured from the previous attempt).
//
// Contacts are reference counted (the table, callers of NewContact/GetContactById, the
// current connection, every pending transaction, a running reconnect timer, every
// callback delivery). Callbacks run on socket-engine or timer threads with no lock held,
// inside the contact's entry gate (contactless messages outside any gate); a contact may
// be deleted from inside its own callback. All timers run on the given timer manager.
// Times are nanoseconds. Log category "KemCsContactMgr" ("Conference Server Contact
// Manager").
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemSessionEntryGate.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "Os/KemTimer.h"
#include "Os/KemUnordered.h"
#include "Cs/transport/KemCsConnMgr.h"

struct KemCsContactMgr;
struct KemCsContactMgrContact;

// Abort time of every connection attempt made through the manager, and the auto-close
// time of accepted connections.
#define KEM_CS_CONTACT_MGR_ABORT_TIME ((KemTime)20000000000LL)
#define KEM_CS_CONTACT_MGR_ACCEPTED_AUTO_CLOSE ((KemTime)20000000000LL)

// Both required. Bytes are valid only during the call.
struct KemCsContactMgrCallbacks
{
    void (*message)(KemCsContactMgrContact* contact, void* userData, KemCsConnMgrConn* connection,
                    const uint8_t* bytes, uint32_t length);
    // A transaction ended without an answer: timed out, or the contact was deleted.
    void (*transactionEnded)(KemCsContactMgrContact* contact, void* userData, uint32_t requestNum,
                             int32_t requestType, void* requestData);
};

typedef void (*KemCsContactMgrContactlessMsgFunc)(KemCsContactMgr* manager, void* userData,
                                                  KemCsConnMgrConn* connection, const uint8_t* bytes,
                                                  uint32_t length);

struct KemCsContactMgrTransaction
{
    uint32_t requestNum;
    int32_t requestType;
    void* requestData;
    KemTimer timer;
    KemCsContactMgrContact* owner;
    uint8_t completed;
    KemUnorderedNode_KemUint__KemVoidPtr* node;
    KemAllocator* allocator;
    KemTimerCallback timeout;
};

struct KemCsContactMgrContact
{
    KemString id;
    KemCsContactMgr* owner;
    KemTimerManager* timerManager;
    KemAllocator* allocator;
    KemCsContactMgrCallbacks callbacks;
    KemMutex lock; // over every field below
    KemSessionEntryGate gate;
    KemUnorderedNode_KemString__KemVoidPtr* node; // in the owner's table
    KemRefCountedInit ref;
    uint8_t deleted;
    uint8_t connectRequested;
    uint8_t limitedRetries;
    uint8_t connectedSinceAttempt;
    void* userData;
    KemString address;
    uint8_t hasAddress;
    KemTime abortTime;
    KemTime lastAttemptTime; // on the timer manager's clock
    KemTime reconnectDelay;
    KemTimer* reconTimer;
    uint32_t maxRetries;
    uint32_t retryCount;
    KemList_KemVoidPtr pending; // KemDataBuffer* copies, in order
    KemCsConnMgrConn* connection;
    KemCsConnMgr* connMgr;
    uint8_t secure;
    uint8_t useTls12Only;
    uint8_t verifyServer; // stored with the TLS strings; on unless a caller opted out
    KemString caList, certificate, privateKey, privateKeyPassword;
    uint8_t hasCaList, hasCertificate, hasPrivateKey, hasPrivateKeyPassword;
    KemUnordered_KemUint__KemVoidPtr transactions;
};

struct KemCsContactMgr
{
    KemTimerManager* timerManager;
    void* userData;
    KemCsConnMgr connMgr;
    KemUnordered_KemString__KemVoidPtr table; // id -> contact, one reference each
    KemMutex lock; // table and stopped flag
    uint8_t stopped;
    KemCsContactMgrContactlessMsgFunc contactlessMessage;
    KemCsContactMgrCallbacks callbacks;
};

// Where a command arrived, so that it can be answered on the same connection.
struct KemCsContactMgrCommandOrigin
{
    KemCsConnMgrConn* connection;
    uint32_t requestNum;
};

// Fills an origin record; a null record is ignored.
void KemCsContactMgrCommandOriginSet(KemCsContactMgrCommandOrigin* origin, KemCsConnMgrConn* connection,
                                     uint32_t requestNum);

// ---- Module -------------------------------------------------------------------------------------

// Counted start: the utilities module, the OS layer, the transport module, the
// conference-server utilities and the connection manager, then "KemCsContactMgr".
bool KemCsContactMgrInitialize();
void KemCsContactMgrUninitialize();
int KemCsContactMgrGetLogCategory();

// ---- Manager ------------------------------------------------------------------------------------

// Builds the manager and its connection manager (see KemCsConnMgrConstruct). Null without a
// log line when an argument is missing or the engine count is 0; null (logged) when the
// table or the connection manager cannot be built.
KemCsContactMgr* KemCsContactMgrConstruct(KemCsContactMgr* manager, KemTimerManager* timerManager,
                                          uint32_t numSocketEngines, int32_t socketEnginePriority,
                                          const KemCsProxyInfo* proxyInfo, int32_t precedence, bool enableTls,
                                          const KemCsContactMgrCallbacks* callbacks,
                                          KemCsContactMgrContactlessMsgFunc contactlessMessage, void* userData);
// Stops (deleting every contact) and destroys the manager.
void KemCsContactMgrDestruct(KemCsContactMgr* manager);
void KemCsContactMgrStart(KemCsContactMgr* manager);
// Deletes every contact, then stops the connection manager.
void KemCsContactMgrStop(KemCsContactMgr* manager);
// A new contact with a reference for the caller; null when the id exists or memory runs out.
KemCsContactMgrContact* KemCsContactMgrNewContact(KemCsContactMgr* manager, const KemString* id, bool secure,
                                                  void* userData);
// Deletes the contact and drops the table's reference; false when already deleted.
bool KemCsContactMgrDeleteContact(KemCsContactMgr* manager, KemCsContactMgrContact* contact);
// The contact with this id with a new reference, or null.
KemCsContactMgrContact* KemCsContactMgrGetContactById(KemCsContactMgr* manager, const KemString* id);
// Connects the contact (see KemCsContactMgrContactConnectTo) through the manager's
// connection manager with an abort time of 20 s.
bool KemCsContactMgrConnectToContact(KemCsContactMgr* manager, KemCsContactMgrContact* contact,
                                     const KemString* address, KemTime reconnectDelay, bool limitedRetries,
                                     uint32_t maxRetries, bool tlsDataGiven, const KemString* caList,
                                     const KemString* certificate, const KemString* privateKey,
                                     const KemString* privateKeyPassword, bool useTls12Only, bool verifyServer);

// ---- Contact ------------------------------------------------------------------------------------

KemCsContactMgrContact* KemCsContactMgrContactCreate(const KemString* id, bool secure, KemTimerManager* timerManager,
                                                     const KemCsContactMgrCallbacks* callbacks,
                                                     KemCsContactMgr* owner, void* userData, KemAllocator* allocator);
void KemCsContactMgrContactDestroy(KemCsContactMgrContact* contact);
KemCsContactMgrContact* KemCsContactMgrContactRef(KemCsContactMgrContact* contact);
// True when this released the last reference (the contact is then destroyed).
bool KemCsContactMgrContactRelease(KemCsContactMgrContact* contact);
// Stores the reconnection settings and connects to address (null: the stored one). TLS
// data: none for a plain contact; the given strings and flags when tlsDataGiven, else the
// stored ones; stored after a successful attempt. verifyServer false takes the server on
// trust (see KemCsConnMgrEstablishConnSecure). False when deleted, already connected or
// reconnecting, without address, or when the attempt fails.
bool KemCsContactMgrContactConnectTo(KemCsContactMgrContact* contact, KemCsConnMgr* connMgr,
                                     const KemString* address, KemTime abortTime, KemTime reconnectDelay,
                                     bool limitedRetries, uint32_t maxRetries, bool tlsDataGiven,
                                     const KemString* caList, const KemString* certificate,
                                     const KemString* privateKey, const KemString* privateKeyPassword,
                                     bool useTls12Only, bool verifyServer);
// Attaches a connection without contact (an accepted one) to a contact that was never
// connected with connect-to; a secure contact needs a secure connection. Such a contact
// never reconnects by itself.
bool KemCsContactMgrContactUseConn(KemCsContactMgrContact* contact, KemCsConnMgr* connMgr,
                                   KemCsConnMgrConn* connection);
// Sends a request and starts its transaction (time-out > 0). While a timed reconnection is
// pending the message is queued and sent when it succeeds (dropped when it fails). With
// limited retries exhausted, a send makes one fresh attempt.
bool KemCsContactMgrContactSendRequest(KemCsContactMgrContact* contact, uint32_t requestNum, int32_t requestType,
                                       void* requestData, KemTime timeout, const void* bytes, uint32_t length);
// Ends a pending transaction with its answer: returns its type and data; the
// transaction-ended callback is not called. False when the number is not pending.
bool KemCsContactMgrContactRequestComplete(KemCsContactMgrContact* contact, uint32_t requestNum,
                                           int32_t* requestTypeOut, void** requestDataOut);
// Deletes the contact: its connection and timer go, queued messages are dropped, and every
// pending transaction ends through the callback. False when already deleted.
bool KemCsContactMgrContactDelete(KemCsContactMgrContact* contact);
// Events of the contact's connections (routed by the manager).
bool KemCsContactMgrContactConnConnected(KemCsContactMgrContact* contact, KemCsConnMgrConn* connection);
bool KemCsContactMgrContactRecvMsg(KemCsContactMgrContact* contact, KemCsConnMgrConn* connection,
                                   const uint8_t* bytes, uint32_t length);
bool KemCsContactMgrContactConnClosed(KemCsContactMgrContact* contact, KemCsConnMgrConn* connection);
// State read under the contact's lock, for the client and tests.
bool KemCsContactMgrContactHasConnection(KemCsContactMgrContact* contact);
bool KemCsContactMgrContactReconnectPending(KemCsContactMgrContact* contact);
uint32_t KemCsContactMgrContactGetRetryCount(KemCsContactMgrContact* contact);
uint32_t KemCsContactMgrContactGetPendingCount(KemCsContactMgrContact* contact);
