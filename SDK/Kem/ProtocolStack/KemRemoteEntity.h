// KemRemoteEntity: the protocol stack's view of one signalling peer, identified by the
// peer's URI. It owns the connections to the peer (the one it opened and the one the peer
// opened), the transactions exchanged with it (its transaction manager) and the packet
// being assembled for it. The SCIP and CMCP stacks send requests and responses through it;
// packets received from the peer are processed by it, which turns their items into
// request, response and acknowledgement events of the transactions. It batches items into
// one packet (at most maxPerPacket transactions, for at most sendDelay), keeps packets
// within maxPacketSize, suppresses duplicate requests, adopts the URI by which the peer
// addresses this stack, and keeps the peer's transaction statistics.
//
// KemProtocolStackParams: the timing and size parameters of a listener's or tunnel's
// transaction layer. Each listener keeps a copy; its remote entities point to that copy.
//
// Threads: users send from their own threads; packets arrive on the transport loop;
// transaction and batching timers run on the stack's timer manager; stop and destruction
// run on the stack's "DeleteRemotes" thread (or the thread that stops the stack). The
// entity lock guards everything but the reference count (the stack's lock) and the
// transaction manager (its own locks); transactions are told of events only outside it.
// Lock order: a transaction manager's half lock, the protocol stack's lock, the entity
// lock, a transaction's lock, the statistics lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemTransaction.h"
#include "ProtocolStack/KemTransactionManager.h"
#include "Transport/KemTransportAddress.h"

struct KemProtocolStack;
struct KemStackConnection;
struct KemTransportSocket;
struct KemTimer;
struct KemTransaction;
struct KemPacket;
struct KemRequest;
struct KemResponse;
struct KemRemoteEntityTunnel;

struct KemProtocolStackParams
{
    KemTime retransWindow;       // no retransmission is scheduled later than this after the first send
    KemTime requestTimeout;      // a request ends this long after it was created; longest wait for a connection
    KemTime slowResponse;        // a response that took longer is logged as a warning
    KemTime initialRtt;          // first round-trip estimate
    KemTime minRetransTimeout;   // bounds of the retransmission timeout
    KemTime maxRetransTimeout;
    uint32_t maxRetransmissions; // retransmissions of a request; when not 0, responses are acknowledged
    KemTime appResponseTimeout;  // how long the application may take to answer a request
    KemTime responseHoldTime;    // from a received request's creation: wait for the ack, remember the number
    bool compact;                // compact flag of the item writers
    KemTime sendDelay;           // batching delay of the pending packet; 0 sends every item at once
    uint32_t maxPacketSize;      // largest packet text in bytes
    uint32_t maxPerPacket;       // a packet goes out at once when it would hold this many transactions
};

// The set for stream transports (TCP and what is layered on it): no retransmission, no
// acknowledgement, 30 s request time-out, 20 ms batching, no size limit. Returns params.
KemProtocolStackParams* KemProtocolStackReliableParamsConstructDefault(KemProtocolStackParams* params);
// The set for datagram transports (UDP): 2 s first round-trip estimate, timeouts between
// 20 ms and 5 s, 3 retransmissions within 20 s, 30 s hold for acknowledgements, packets of
// at most 65,507 bytes (one UDP datagram). Returns params.
KemProtocolStackParams* KemProtocolStackUnreliableParamsConstructDefault(KemProtocolStackParams* params);

// An alternative carrier of a remote entity's packets (the CMCP stack carries its packets
// inside SCIP messages). send gets the packet text and a vector of transaction references
// allocated on the entity's allocator; when it accepts (true) the vector belongs to the
// tunnel, which reports delivery later with KemRemoteEntityOnTunnelSendComplete. Until that
// report has returned the entity is not destroyed (its deletion is put off when its last
// reference goes first), so a tunnel needs no reference of its own to make the report;
// every accepted packet must be reported once. destroy frees the tunnel.
struct KemRemoteEntityTunnelOps
{
    bool (*send)(KemRemoteEntityTunnel* tunnel, const char* text, uint32_t length,
                 KemVector_KemVoidPtr* transactions);
    void (*destroy)(KemRemoteEntityTunnel* tunnel);
};
struct KemRemoteEntityTunnel
{
    const KemRemoteEntityTunnelOps* ops;
};

struct KemRemoteEntity
{
    KemMutex lock;
    KemString remoteUri;                 // the peer's URI: map key, dstUri of packets sent
    KemString localUri;                  // this stack's URI toward the peer: srcUri of packets sent
    KemVector_KemVoidPtr waiting;        // transactions waiting for a connection
    KemVector_KemVoidPtr batched;        // transactions whose text is in the pending packet
    KemVector_KemVoidPtr sent;           // transactions whose packet went out, not yet told
    KemVector_KemVoidPtr failed;         // transactions whose packet failed, not yet told
    KemVector_KemVoidPtr tunnelPending;  // with a tunnel: the transactions in the pending packet
    KemVector_KemVoidPtr tunnelReleased; // with a tunnel: references left from a refused send
    KemString packet;                    // the pending packet: start tag, then item texts
    KemString suffix;                    // the packet's end tag
    uint32_t prefixLength;               // length of the start tag within packet
    KemString ackText;                   // scratch text of one ack item
    const KemProtocolStackParams* params;
    KemTransactionManager transactions;
    bool hasAddress;                     // the peer's address is known: this entity may open connections
    KemTransportAddress remoteAddress;   // valid when hasAddress
    int32_t refs;                        // changed under the protocol stack's lock; 1 at construction
    std::atomic<uint32_t> tunnelReports; // packets a tunnel accepted whose report has not returned
    bool stoppedForDeletion;             // under the stack's lock: the deletion stopped it
    bool deletionDeferred;               // under the stack's lock: deleted once the reports are in
    bool stopped;
    KemTimer* sendTimer;                 // batching timer of the pending packet
    uint32_t nextTransactionId;          // starts at a random non-zero number
    KemTransport* transport;             // for outbound connections
    KemTransportSocket* socket;
    KemStackConnection* outbound;        // the connection this entity opened
    KemStackConnection* inbound;         // the connection the peer opened
    KemRemoteEntityTunnel* tunnel;
    char* localName;                     // the listener's (or tunnel's) name, owned copy
    KemProtocolStack* stack;
    KemAllocator* allocator;             // the stack's allocator, for texts, lists and connections
};

// References counted through the protocol stack (KemProtocolStackAddRemoteReference /
// KemProtocolStackRemoveRemoteReference): the last release removes the entity from the
// stack and has it destroyed on the stack's deletion thread.
void KemRemoteEntityAddReference(KemRemoteEntity* entity);
void KemRemoteEntityRemoveReference(KemRemoteEntity* entity);

// Sends request as a new client transaction: takes the next number, writes it into the
// request and renders it. callback gets (transaction, response or null, userData) exactly
// once, unless this call returns null (stopped, out of memory, send failed at once). The
// transaction returned is a handle, not a reference.
KemTransaction* KemRemoteEntitySendRequest(KemRemoteEntity* entity, KemRequest* request,
                                           KemTransactionCallback callback, void* userData);
// Answers a received request: response gets the transaction's number and is sent.
// Without response the application declines and the transaction ends. Takes over the
// caller's reference on transaction in both cases. False when the response could not be
// rendered or queued (the transaction has then ended).
bool KemRemoteEntitySendResponse(KemRemoteEntity* entity, KemResponse* response, KemTransaction* transaction);

// A tunnel reports the delivery of a packet; transactions is the vector it was given. The
// entity may be deleted once this returns.
void KemRemoteEntityOnTunnelSendComplete(KemRemoteEntity* entity, bool success, KemVector_KemVoidPtr* transactions);
// Appends text to the local URI; later packets carry the longer URI as srcUri. False when
// memory runs out (nothing changed).
bool KemRemoteEntityAppendToLocalUri(KemRemoteEntity* entity, const char* text);
// The peer's URI text and the listener name (live as long as the entity).
const char* KemRemoteEntityGetUri(const KemRemoteEntity* entity);
const char* KemRemoteEntityGetLocalName(const KemRemoteEntity* entity);
