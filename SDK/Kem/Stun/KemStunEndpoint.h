// KemStunEndpoint: STUN client and server on one transport socket (UDP, TCP or a layered
// transport). It sends requests as transactions with retransmission (first time-out 100 ms;
// 7 sends with doubling waits and a last wait of 1.6 s on datagram transports, 1 send on
// streams; both end 7.9 s after the first send), matches responses by transaction ID and
// checks their MESSAGE-INTEGRITY, reports every transaction that gets no usable response,
// hands received requests and indications to its user and sends the responses and
// indications the user builds. Responses are never cached. Every packet that arrives on
// the socket is decoded; what is not STUN goes to a separate callback, so one socket can
// carry STUN and media. A malformed request is answered by the endpoint itself.
//
// Each received datagram gets a temporary connection to its source, so replies sent from
// the callbacks go back where the datagram came from. Stream connections are framed by the
// user's framer (mode 3) or the connection's own STUN stream framer (mode 4).
//
// Threads: socket engine threads call the receiver functions, the timer manager's threads
// run retransmissions, users call everything else. User callbacks run without the endpoint
// lock; the lock is released before any timer is stopped (stopping waits for a running
// callback). The endpoint's callback guard lets destruction wait for running callbacks.
// Every transaction ends exactly once: by a delivered response or one requestEnded call.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemCallbackGuard.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Os/KemUnordered.h"
#include "Stun/KemStunMessage.h"
#include "Stun/KemStunStreamFramer.h"
#include "Transport/KemTransportPlugIn.h"

struct KemStunEndpoint;
struct KemStunConnection;

// Request statuses (requestEnded and the out status of KemStunEndpointSendRequest).
enum
{
    KemStunRequestTimedOut = 0,
    KemStunRequestTransmissionFailed = 1,
    KemStunRequestStopped = 2,
    KemStunRequestEndpointDestroyed = 3,
    KemStunRequestNotSent = 4
};

// Framing modes of a connection.
enum
{
    KemStunConnectionModeUnframed = 0, // stream connection without a framer yet
    KemStunConnectionModeDatagram = 1, // connectionless transport: packets pass unframed
    KemStunConnectionModeMessage = 2,  // message-oriented transport: packets pass unframed
    KemStunConnectionModeUserFramer = 3,
    KemStunConnectionModeStunFramer = 4,
    KemStunConnectionModeClosed = 5 // nothing is sent or delivered
};

// Initial retransmission time-out, last wait on datagrams, and the time-out on streams.
#define KEM_STUN_RTO_NS 100000000LL
#define KEM_STUN_LAST_WAIT_DATAGRAM_NS 1600000000LL
#define KEM_STUN_LAST_WAIT_STREAM_NS 7900000000LL
#define KEM_STUN_MAX_TRANSMISSIONS_DATAGRAM 7u
#define KEM_STUN_MAX_TRANSMISSIONS_STREAM 1u

// A decoded request or indication (requestUserData 0), or a response that matched an
// outstanding request (its user data). The message, the packet and, for datagrams, the
// connection are valid only during the call; the user may send on the connection and build
// a response from the message. receiveInfo is what the transport gave with the data (the
// socket engine's packet record for datagrams), 0 for packets cut by the STUN framer.
typedef void (*KemStunEndpointMessageReceivedFunc)(KemStunEndpoint* endpoint, KemStunMessage* message,
                                                   KemDataBuffer* packet, KemStunConnection* connection,
                                                   void* connectionUserData, void* requestUserData,
                                                   uintptr_t receiveInfo);
// A packet that is not STUN, with its bytes as received.
typedef void (*KemStunEndpointNonStunReceivedFunc)(KemStunEndpoint* endpoint, const uint8_t* data, uint32_t length,
                                                   KemStunConnection* connection, void* connectionUserData,
                                                   uintptr_t receiveInfo);
// An outstanding request ended without a delivered response.
typedef void (*KemStunEndpointRequestEndedFunc)(KemStunEndpoint* endpoint, int status, void* requestUserData);
// An accepted stream connection: returns its user data, null refuses it.
typedef void* (*KemStunEndpointNewConnectionFunc)(KemStunEndpoint* endpoint, KemStunConnection* connection);
typedef void (*KemStunEndpointConnectCompleteFunc)(KemStunEndpoint* endpoint, KemStunConnection* connection,
                                                   void* userData, bool success);
// The connection's traffic ended (closed by the transport, or its data could not be
// unframed); called at most once per cause, never for a close by the user.
typedef void (*KemStunEndpointConnectionClosedFunc)(KemStunEndpoint* endpoint, KemStunConnection* connection,
                                                    void* userData);

struct KemStunConnection
{
    KemTransportConnection* connection;
    void* userData;            // owner's value; 0 for the temporary connections of datagrams
    KemDataBuffer pendingData; // pieces of a packet that arrives in parts
    std::atomic<int32_t> mode; // read without the lock by the media send path
    KemCallbackGuard guard;    // entered by this connection's stream callbacks
    bool hasGuard;             // temporary datagram connections have none
    bool closeReported;        // connectionClosed called for a close by the transport
    bool unframeReported;      // connectionClosed called for data that could not be unframed
    KemStreamFramer* framer;   // mode 3: the caller's framer
    KemStunStreamFramer ownFramer; // mode 4
    KemStunEndpoint* endpoint;
};

struct KemStunClientState;

// The XOR of the four 32-bit big-endian words of a 16-byte transaction ID (assertion).
uint32_t HashTransactionId(const KemDataBuffer* transactionId);
typedef KemElementOps<KemDataBuffer, &KemDataBufferConstructCopy, &KemDataBufferDestruct, &KemDataBufferAssign,
                      &KemDataBufferEqual, nullptr>
    KemStunTransactionIdOps;
KEM_UNORDERED_DEFINE_IN(KemStunTransactionId, KemDataBuffer, KemStunTransactionIdOps, KemVoidPtr, KemVoidPtr,
                        KemPlainOps<KemVoidPtr>, "KemStunEndpoint");

// The receiver object the socket calls; leads back to its endpoint.
struct KemStunEndpointReceiver
{
    KemTransportReceiver base;
    KemStunEndpoint* endpoint;
};

struct KemStunEndpoint
{
    KemMutex lock; // recursive
    KemTransport* transport;
    KemTransportSocket* transportSocket;
    KemTransportReceiverPlugIn receiverTable;
    KemStunEndpointReceiver receiver;
    bool checkMagicCookie;
    KemCallbackGuard guard;
    // Keyed with the endpoint's password (when it has one): signs the error responses the
    // endpoint sends by itself. Only the keyed state is kept, not the password.
    KemHmacSha1 key;
    bool hasPassword;
    KemStunEndpointMessageReceivedFunc messageReceived;
    KemStunEndpointNonStunReceivedFunc nonStunReceived;
    KemStunEndpointRequestEndedFunc requestEnded;
    KemStunEndpointNewConnectionFunc newConnection;
    KemStunEndpointConnectCompleteFunc connectComplete;
    KemStunEndpointConnectionClosedFunc connectionClosed;
    // Transaction ID -> KemStunClientState*; states live on blocks of their own so that
    // their timers never move.
    KemUnordered_KemStunTransactionId__KemVoidPtr transactions;
    KemTimerManager* timerManager;
    void* userData;
    KemAllocator* allocator;
};

// Builds the endpoint on a transport socket and starts the socket with the endpoint's
// receiver. newConnection, connectComplete, connectionClosed and nonStunReceived may be
// null (accept every connection / ignore / drop). The password may be null or empty.
// Null, with nothing left behind, when a part cannot be built or the socket does not start.
KemStunEndpoint* KemStunEndpointConstruct(KemStunEndpoint* endpoint, KemTransport* transport,
                                          KemTransportSocket* transportSocket, bool checkMagicCookie,
                                          const char* password, uint32_t passwordLength,
                                          KemStunEndpointMessageReceivedFunc messageReceived,
                                          KemStunEndpointNonStunReceivedFunc nonStunReceived,
                                          KemStunEndpointRequestEndedFunc requestEnded,
                                          KemStunEndpointNewConnectionFunc newConnection,
                                          KemStunEndpointConnectCompleteFunc connectComplete,
                                          KemStunEndpointConnectionClosedFunc connectionClosed,
                                          KemTimerManager* timerManager, void* userData, KemAllocator* allocator);
// Waits for running callbacks, stops the socket, ends every outstanding request with
// status 3 and releases everything. The owners close their connections first.
void KemStunEndpointDestruct(KemStunEndpoint* endpoint);

// A connection to remoteAddress (of the endpoint's transport, or one of the same name),
// framed by framer (streams; null: the STUN framer). status receives the transport
// connection status (0 closed, 1 connected, 2 connecting). Null on failure.
KemStunConnection* KemStunEndpointOpenConnection(KemStunEndpoint* endpoint, const KemTransportAddress* remoteAddress,
                                                 KemStreamFramer* framer, void* userData, uint32_t* status);
// Waits for this connection's stream callbacks on other threads and frees it. Requests on
// it are not ended: their owner stops them first. connectionClosed is not called.
void KemStunEndpointCloseConnection(KemStunEndpoint* endpoint, KemStunConnection* connection);

// Sends a request (with MESSAGE-INTEGRITY already added when wanted). A non-empty password
// makes responses count only when their integrity verifies under it. True when it went out
// once and is outstanding; otherwise *status is 1 (send failed) or 4 (not a request, no
// memory, or the ID is outstanding).
bool KemStunEndpointSendRequest(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                KemStunConnection* connection, const char* password, uint32_t passwordLength,
                                void* userData, int* status);
// One transmission outside the schedule; the deadline stays. False when the ID is not
// outstanding, stopping or at its last transmission, or the send fails.
bool KemStunEndpointRetransmitRequest(KemStunEndpoint* endpoint, const KemDataBuffer* transactionId);
// Ends an outstanding request with status 2; false when there is none or it is ending.
bool KemStunEndpointStopRequest(KemStunEndpoint* endpoint, const KemDataBuffer* transactionId);
// Ends every outstanding request with status 2 (true also when there is none).
bool KemStunEndpointStopAllRequests(KemStunEndpoint* endpoint);
// Sends a success or error response; rememberResponse must be false (responses are not cached).
bool KemStunEndpointSendResponse(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                 KemStunConnection* connection, bool rememberResponse);
bool KemStunEndpointSendIndication(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                   KemStunConnection* connection);
// Sends data that is not STUN (media) without the endpoint lock; false on a connection in
// mode 0, 4 or 5.
bool KemStunEndpointSendPacket(KemStunEndpoint* endpoint, const void* data, uint32_t length,
                               KemStunConnection* connection);
bool KemStunEndpointSendPacketMsg(KemStunEndpoint* endpoint, const KemTransportBuffer* buffers, uint32_t count,
                                  KemStunConnection* connection);
// Gives a stream connection the framer (null: the own STUN framer), first delivering every
// complete packet the old framer still holds. True when the connection now has it.
bool KemStunEndpointSetConnectionFramer(KemStunEndpoint* endpoint, KemStunConnection* connection,
                                        KemStreamFramer* framer);

// Number of outstanding transactions (diagnostics and tests).
uint32_t KemStunEndpointGetOutstandingCount(KemStunEndpoint* endpoint);
inline void* KemStunEndpointGetUserData(KemStunEndpoint* endpoint) { return endpoint->userData; }
inline int32_t KemStunConnectionGetMode(KemStunConnection* connection) { return connection->mode.load(); }
