// KemTransaction: one request with its response, seen from one side. A client
// transaction carries a request this stack sends: it is sent, retransmitted on unreliable
// transports with a timeout taken from the peer's round-trip estimate, and ends when the
// response arrives, its deadline passes, sending fails or the stack stops; its owner learns
// the end through exactly one callback. A server transaction carries a received request:
// it waits for the application's answer, sends the response, resends it when the peer
// repeats the request and, on unreliable transports, waits for the peer's acknowledgement.
//
// Transactions live in the transaction manager of their remote entity, which creates them
// and counts references to them; the remote entity drives them with the events below.
// Each event takes the transaction lock, changes state, arranges the one timer and counts
// in the manager's statistics; the callback, a resend and the removal from the manager run
// after the lock is released, so a callback may call back into the stack. Events must not
// be called with the remote entity's lock held.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"

struct KemTimer;
struct KemTransaction;
struct KemTransactionManager;
struct KemResponse;

enum KemTransactionState : uint32_t
{
    KemTransactionStateNewRequest = 0,        // client
    KemTransactionStateWaitConnect = 1,       // client: waiting for the connection
    KemTransactionStateQueued = 2,            // client: in a pending packet
    KemTransactionStateSent = 3,              // client: waiting for the response
    KemTransactionStateResend = 4,            // client: to be sent again
    KemTransactionStateNewReceived = 5,       // server
    KemTransactionStateWaitApp = 6,           // server: waiting for the application's response
    KemTransactionStateResponseWaitConnect = 7,
    KemTransactionStateResponseQueued = 8,
    KemTransactionStateResponseSent = 9,      // server: waiting for the acknowledgement
    KemTransactionStateResponseResend = 10,
    KemTransactionStateResponseAcked = 11,
    KemTransactionStateDone = 12
};

// The end of a client transaction: response is the received response, or null when the
// request failed (connection, send, deadline, stop). Called once, without any lock held,
// before the transaction leaves its manager: it may send, but must not stop the stack
// (stopping waits until every transaction, its own included, has left).
typedef void (*KemTransactionCallback)(KemTransaction* transaction, const KemResponse* response, void* userData);

struct KemTransaction
{
    KemMutex lock;
    KemString text;      // the rendered request or response item
    uint32_t id;         // transaction number
    bool isClient;
    uint32_t state;      // KemTransactionState
    int32_t refs;        // 1 at creation: the manager's map
    KemTimer* timer;     // the one running timer, or null
    KemTransactionManager* manager;
    KemTime createdAt;   // on the manager's timer clock; deadlines count from it
    uint32_t sendCount;
    KemTransactionCallback callback;
    void* userData;
    KemTime firstSentAt;
};

// Builds a transaction in state 0 (client) or 5 (server) with one reference, created now
// on the manager's clock. Null (nothing kept) when the lock or the text cannot be made.
KemTransaction* KemTransactionConstruct(KemTransaction* transaction, uint32_t id, bool isClient,
                                        KemTransactionManager* manager);
// Counted references. The last release destroys the transaction and frees it through the
// manager's transaction allocator.
void KemTransactionAddReference(KemTransaction* transaction);
void KemTransactionRemoveReference(KemTransaction* transaction);
// The transaction number.
uint32_t KemTransactionGetId(const KemTransaction* transaction);
// The current state (KemTransactionState), read under the lock.
uint32_t KemTransactionGetState(KemTransaction* transaction);
// Installs the end callback of a client transaction.
void KemTransactionSetCallback(KemTransaction* transaction, KemTransactionCallback callback, void* userData);

// Events of the remote entity: the text waits for a connection / is in a pending packet /
// went out / could not be sent.
void KemTransactionWaitConnected(KemTransaction* transaction);
void KemTransactionQueued(KemTransaction* transaction);
void KemTransactionSent(KemTransaction* transaction);
void KemTransactionSendFailed(KemTransaction* transaction);
// A tunnel reports whether the packet holding the text was delivered.
void KemTransactionSendAcked(KemTransaction* transaction, bool delivered);
// The connection the transaction waited for is up (success) or failed.
void KemTransactionOnConnectComplete(KemTransaction* transaction, bool success);
// A response arrived for this request; it is handed to the callback. True when the
// response is to be acknowledged (the parameters retransmit requests).
bool KemTransactionOnRcvdResponse(KemTransaction* transaction, const KemResponse* response);
// The peer acknowledged the response.
void KemTransactionOnRcvdResponseAck(KemTransaction* transaction);
// The request arrived (again). True when it is new and goes to the application; a
// repetition resends the response when one was sent.
bool KemTransactionOnRcvdRequest(KemTransaction* transaction);
// The application will not answer the request.
void KemTransactionDecline(KemTransaction* transaction);
// The stack stops: the transaction ends (a client one with its callback, once).
void KemTransactionOnManagerShutdown(KemTransaction* transaction);
// Timer callback of every transaction timer (data is the transaction).
void KemTransactionProcessTimer(KemTimer* timer, void* transaction);
