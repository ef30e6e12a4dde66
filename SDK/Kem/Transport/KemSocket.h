// KemSocket: the library's thin wrapper of one operating-system socket. Every transport,
// the socket engine's wake-up pair and the local helper servers create their sockets
// through it. It adds one portable status code for every failure (KemSocketStatus and
// its names), optional DiffServ marking of outgoing traffic (the per-flow marking service
// where the system has one, else the IPv4 type-of-service or IPv6 traffic-class byte),
// ready-made TCP and UDP set-ups and a connected loopback pair.
//
// A socket has no lock: its owner serialises the calls. Calls are non-blocking once the
// socket is non-blocking; nothing here throws or logs above ERROR (category KemTransport).
#pragma once

#include <cstdint>

#include "Transport/KemSocketAddress.h"
#include "sockets/PlatformSockets.h"

// Status of every socket operation; KemSocketStatusGetName gives the name.
typedef int32_t KemSocketStatus;
enum
{
    KemSocketStatusOk = 0,
    KemSocketStatusNotInitialized = 1,
    KemSocketStatusFamilyNotSupported = 2,
    KemSocketStatusSocketTypeNotSupported = 3,
    KemSocketStatusProtocolNotSupported = 4,
    KemSocketStatusAddressInUse = 5,
    KemSocketStatusAddressNotAvailable = 6,
    KemSocketStatusWouldBlock = 7,
    KemSocketStatusInProgress = 8,
    KemSocketStatusNetworkDown = 9,
    KemSocketStatusNetworkUnreachable = 10,
    KemSocketStatusHostDown = 11,
    KemSocketStatusHostUnreachable = 12,
    KemSocketStatusTimedOut = 13,
    KemSocketStatusConnectionRefused = 14,
    KemSocketStatusNotConnected = 15,
    KemSocketStatusInvalidSocket = 16,
    KemSocketStatusShutDown = 17,
    KemSocketStatusMessageTooBig = 18,
    KemSocketStatusConnectionReset = 19,
    KemSocketStatusConnectionAborted = 20,
    KemSocketStatusNoMemory = 21,
    KemSocketStatusInterrupted = 22,
    KemSocketStatusNoBufferSpace = 23,
    KemSocketStatusPermissionDenied = 24,
    KemSocketStatusTooManySockets = 25,
    KemSocketStatusNoSuchSocket = 26, // never produced by the mapping; for callers
    KemSocketStatusOptionNotSupported = 27,
    KemSocketStatusMiscellaneous = 28
};

// Socket types and protocols.
#define KEM_SOCKET_STREAM PLATFORM_SOCK_STREAM
#define KEM_SOCKET_DGRAM PLATFORM_SOCK_DGRAM
#define KEM_SOCKET_PROTO_TCP PLATFORM_IPPROTO_TCP
#define KEM_SOCKET_PROTO_UDP PLATFORM_IPPROTO_UDP

#define KEM_SOCKET_INVALID_HANDLE PLATFORM_SOCKET_INVALID
// Backlog of KemSocketConstructTcpListener.
#define KEM_SOCKET_LISTEN_BACKLOG 64
// Largest buffer count of KemSocketSendMsgTo.
#define KEM_SOCKET_MAX_MSG_BUFFERS 10

typedef PlatformSocketHandle KemSocketHandle;

struct KemSocket
{
    KemSocketHandle handle;
    int32_t family;                   // 2 or 23
    void* qosHandle;                  // marking-service session; null without one
    uint32_t qosFlowId;               // 0 when the socket is in no flow
    bool flowUpdatePending;           // the flow's class must be (re)applied before the next send
    KemSocketAddress flowDestination; // destination of the current flow; 0.0.0.0:0 initially
    int32_t precedence;               // DiffServ code point asked for; -1 never set
};

// Client side (the connected socket) and server side (the accepted one).
struct KemSocketPair
{
    KemSocket client;
    KemSocket server;
};

// One piece of a gathered datagram.
struct KemSocketBuffer
{
    const void* data;
    uint32_t length;
};

// ---- Status ----------------------------------------------------------------------------

// The status of a system socket error number; an unmapped number logs DEBUG and gives 28.
KemSocketStatus KemSocketErrorCodeToStatus(int32_t errorCode);
// The status of the calling thread's last socket error.
KemSocketStatus KemSocketGetLastStatus();
// Constant name of a status; "Miscellaneous error" for 28 and any unknown value.
const char* KemSocketStatusGetName(KemSocketStatus status);

// ---- Construction ------------------------------------------------------------------------
// Every construct returns the socket, or null on failure (nothing left open).

// Creates the socket and records the family; never tests the system's answer (a refused
// socket keeps the invalid handle and its first operation fails with 16). An IPv6 socket
// is made IPv6-only; when that is refused other than with 27 the socket is closed and null returned.
KemSocket* KemSocketConstructInternal(KemSocket* socket, int32_t family, int32_t type, int32_t protocol);
// Internal construction with a marking-service session (when the service exists).
KemSocket* KemSocketConstruct(KemSocket* socket, int32_t family, int32_t type, int32_t protocol);
// Internal construction without marking-service session.
KemSocket* KemSocketConstructWithoutQos(KemSocket* socket, int32_t family, int32_t type, int32_t protocol);
// Leaves the flow, closes the session and the socket; the close result (0 or -1).
int KemSocketDestruct(KemSocket* socket);

// TCP and UDP set-ups; a failed bind or listen destroys the socket and gives null.
KemSocket* KemSocketConstructTcp(KemSocket* socket, int32_t family);
KemSocket* KemSocketConstructTcpWithoutQos(KemSocket* socket, int32_t family);
KemSocket* KemSocketConstructTcpBound(KemSocket* socket, const KemSocketAddress* address);
KemSocket* KemSocketConstructTcpBoundWithoutQos(KemSocket* socket, const KemSocketAddress* address);
KemSocket* KemSocketConstructTcpBoundEx(KemSocket* socket, const KemSocketAddress* address, bool withQos);
// Bound, then listening with a backlog of 64; no marking session.
KemSocket* KemSocketConstructTcpListener(KemSocket* socket, const KemSocketAddress* address);
KemSocket* KemSocketConstructUdpBound(KemSocket* socket, const KemSocketAddress* address);
// Bound to 0.0.0.0:0 or [::]:0.
KemSocket* KemSocketConstructUdpAny(KemSocket* socket, int32_t family);

// Accepts one connection into newSocket (the listener's family); peer receives its
// address. status (may be null) receives 0, or 2 when the accept or the peer's address
// fails. The result is newSocket or null.
KemSocket* KemSocketConstructAcceptInternal_(KemSocketStatus* status, KemSocket* newSocket, KemSocket* listener,
                                             KemSocketAddress* peer, bool withQos);
KemSocket* KemSocketConstructAccept(KemSocket* newSocket, KemSocket* listener, KemSocketAddress* peer,
                                    KemSocketStatus* status);
KemSocket* KemSocketConstructAcceptWithoutQos(KemSocket* newSocket, KemSocket* listener, KemSocketAddress* peer,
                                              KemSocketStatus* status);

// Two connected TCP sockets on the loopback interface; the status (0 on success).
KemSocketStatus KemSocketConstructPair(KemSocketPair* pair);

// ---- Operations (each returns a status unless stated) --------------------------------------

KemSocketStatus KemSocketBind(KemSocket* socket, const KemSocketAddress* address);
// A non-blocking socket typically answers 7 ("Would block"): the engine's connected
// condition then reports the end of the connect.
KemSocketStatus KemSocketConnect(KemSocket* socket, const KemSocketAddress* address);
KemSocketStatus KemSocketListen(KemSocket* socket, int backlog);
// how: 0 receive, 1 send, 2 both.
KemSocketStatus KemSocketShutdown(KemSocket* socket, int how);
// Dissolves the association of a datagram socket.
KemSocketStatus KemSocketDisconnect(KemSocket* socket);
// One receive; *received is 0 on failure. Status 0 with 0 bytes means the peer closed.
KemSocketStatus KemSocketReceive(KemSocket* socket, void* buffer, uint32_t size, uint32_t flags, uint32_t* received);
// One send of up to length bytes; *sent receives the count (0 on failure).
KemSocketStatus KemSocketSend(KemSocket* socket, const void* data, uint32_t length, uint32_t flags, uint32_t* sent);
// One datagram with its source; status 2 when the source has another family.
KemSocketStatus KemSocketReceiveFrom(KemSocket* socket, void* buffer, uint32_t size, uint32_t flags,
                                     uint32_t* received, KemSocketAddress* source);
// One datagram of KemSocketReceiveFromMany: the caller sets buffer and size; received, the
// source and its status (0, or 2 when the source has another family) are filled in.
struct KemSocketDatagram
{
    void* buffer;
    uint32_t size;
    uint32_t received;
    KemSocketStatus status;
    KemSocketAddress source;
};
#define KEM_SOCKET_RECEIVE_MANY_MAX 64
// Takes up to count (at most KEM_SOCKET_RECEIVE_MANY_MAX) datagrams already queued on the
// socket, in arrival order, with one system call and without waiting; *taken receives the
// number. Status 7 ("Would block") when none was queued.
KemSocketStatus KemSocketReceiveFromMany(KemSocket* socket, KemSocketDatagram* datagrams, uint32_t count,
                                         uint32_t* taken);
KemSocketStatus KemSocketSendTo(KemSocket* socket, const void* data, uint32_t length, uint32_t flags, uint32_t* sent,
                                const KemSocketAddress* destination);
// One datagram gathered from at most 10 buffers; 18 without sending for more.
KemSocketStatus KemSocketSendMsgTo(KemSocket* socket, const KemSocketBuffer* buffers, uint32_t count, uint32_t flags,
                                   uint32_t* sent, const KemSocketAddress* destination);

KemSocketStatus KemSocketGetLocalAddress(KemSocket* socket, KemSocketAddress* address);
KemSocketStatus KemSocketGetRemoteAddress(KemSocket* socket, KemSocketAddress* address);
// Empty the vector (a resolved host) and append the one local or peer address.
KemSocketStatus KemSocketGetLocalHost(KemSocket* socket, KemVector_KemSocketAddress* host);
KemSocketStatus KemSocketGetRemoteHost(KemSocket* socket, KemVector_KemSocketAddress* host);

KemSocketStatus KemSocketSetSendBufferSize(KemSocket* socket, uint32_t size);
KemSocketStatus KemSocketSetReceiveBufferSize(KemSocket* socket, uint32_t size);
KemSocketStatus KemSocketGetSendBufferSize(KemSocket* socket, uint32_t* size);
KemSocketStatus KemSocketGetReceiveBufferSize(KemSocket* socket, uint32_t* size);
KemSocketStatus KemSocketGetType(KemSocket* socket, int32_t* type);
// The pending error of the socket as a status (the outcome of a non-blocking connect).
KemSocketStatus KemSocketGetError(KemSocket* socket);
KemSocketStatus KemSocketSetBlocking(KemSocket* socket);
KemSocketStatus KemSocketSetNonBlocking(KemSocket* socket);
KemSocketStatus KemSocketSetNoDelay(KemSocket* socket, bool noDelay);
KemSocketStatus KemSocketGetNoDelay(KemSocket* socket, bool* noDelay);

// DiffServ code point of outgoing traffic (0..63). With the marking service it is
// applied at the next send; otherwise the IPv4 type-of-service or IPv6 traffic-class byte
// is set to (precedence & 63) << 2 at once. The value already stored answers 0 at once.
KemSocketStatus KemSocketSetPrecedence(KemSocket* socket, int32_t precedence);
// The type-of-service (IPv4) or traffic-class (IPv6) byte as the system holds it.
KemSocketStatus KemSocketGetPrecedence(KemSocket* socket, int32_t* value);
// The on/off option of TCP connections: always reads true; any value is accepted.
KemSocketStatus KemSocketGetFlagOption(KemSocket* socket, bool* value);
KemSocketStatus KemSocketSetFlagOption(KemSocket* socket, bool value);
// (precedence & 63) << 2.
int32_t KemSocketPrecedenceToTos(int32_t precedence);
// Marking-service traffic type: 8 -> 1, 40 -> 2, 56 -> 4, else 0.
int32_t KemSocketPrecedenceToQosTrafficType(int32_t precedence);

// ---- Marking service ---------------------------------------------------------------------

// Looks the per-flow marking service up (module start-up); this system has none, so the
// entries stay empty and marking goes through the type-of-service options.
void KemSocketQwaveLoad();
void KemSocketQwaveUnload();
// Installs the recording stand-in of the service (true) or removes it (false), for tests
// of the flow logic: the stand-in reports what it would mark and marks nothing. Only
// while no socket of the process uses the service.
void KemSocketQwaveUseStandIn(bool use);
// Whether the service's add-to-flow entry is present.
bool KemSocketQwaveIsAvailable();
// The marking step that runs before every connect and send and after every accept with
// marking; destination (and its system record) may be null.
void KemSocketSetQosUsingQwave_(KemSocket* socket, const KemSocketAddress* destination, const void* sysDestination,
                                int32_t family);
