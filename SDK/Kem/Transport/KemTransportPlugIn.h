// KemTransportPlugIn: the four operation tables through which all network I/O above the
// socket layer runs. A transport object (TCP, UDP, TLS, web proxy, tunnels) creates socket
// objects, a socket creates connection objects, and events go up to a receiver object.
// Every transport, socket, connection and receiver object begins with a pointer to its
// table (the transport table and KemTransport are declared with the transport addresses,
// whose entries 3 to 8 they are). Users never know
// which transport they hold: they call the wrappers below, which supply the documented
// default where an entry may be null, and look at the three flags.
//
// Addresses passed through the tables are KemTransportAddress values of the transport that
// is called. An "address out" argument is constructed by the callee and destructed by the
// caller when the call succeeds.
//
// The contract every transport keeps (a transport's header says only where it differs):
// - Threads: receiver callbacks (accept, connect complete, data, packets, close) run on a
//   thread of the transport: the socket engine thread that serves the socket, or, for a
//   transport stacked on a lower one, the lower transport's thread that delivered the
//   event. Callbacks of one connection never run at the same time.
// - Locks: no lock of the transport (transport, socket or connection) is held while a
//   callback runs, so a callback may call back into the same transport.
// - From a callback every entry may be called, including sending on, shutting down and
//   destroying the connection or socket whose callback it is.
// - Destroying a connection (or socket) from another thread returns only after a callback
//   of it that is running has returned. Destroying it from inside its own callback takes
//   effect when the callback returns; the transport no longer touches it after that.
// - After DestroyConnection (DestroySocket) returned, no callback of that connection
//   (socket) is called any more, from any thread.
// - Send, SendMsg, ShutDown and the getters may be called from any thread.
// The socket engine (KemSocketEngine.h) and the timer manager (KemTimer.h) keep the same
// rules for their listeners and timers.
#pragma once

#include <cstdint>

#include "Os/KemStreamFramer.h"
#include "Transport/KemTransportAddress.h"

struct KemTransportSocketPlugIn;
struct KemTransportConnectionPlugIn;
struct KemTransportReceiverPlugIn;
struct KemSocketListenerPacketInfo;

// Socket, connection and receiver objects: the first word points to the table.
struct KemTransportSocket
{
    const KemTransportSocketPlugIn* plugIn;
};
struct KemTransportConnection
{
    const KemTransportConnectionPlugIn* plugIn;
};
struct KemTransportReceiver
{
    const KemTransportReceiverPlugIn* plugIn;
};

// One piece of a gathered send: a data pointer and a length (the framer's buffer type, so a
// framer's send function can pass its list straight to SendMsg).
typedef KemStreamFramerBuffer KemTransportBuffer;

// Connection status values (GetStatus, and the status out of CreateConnection).
enum KemTransportConnectionStatus
{
    KemTransportConnectionClosed = 0,
    KemTransportConnectionConnected = 1,
    KemTransportConnectionConnecting = 2
};

// ---- Socket table --------------------------------------------------------------------------

typedef bool (*KemTransportSocketStartFunc)(KemTransportSocket* socket, KemTransportReceiver* receiver);
typedef void (*KemTransportSocketStopFunc)(KemTransportSocket* socket);
typedef KemTransportConnection* (*KemTransportSocketCreateConnectionFunc)(KemTransportSocket* socket,
                                                                          const KemTransportAddress* remote,
                                                                          void* userData, uint32_t* statusOut);
typedef void (*KemTransportSocketDestroyConnectionFunc)(KemTransportSocket* socket,
                                                        KemTransportConnection* connection);
typedef bool (*KemTransportSocketGetLocalAddressFunc)(KemTransportSocket* socket, KemTransportAddress* addressOut);
typedef bool (*KemTransportSocketGetSizeFunc)(KemTransportSocket* socket, uint32_t* sizeOut);
typedef bool (*KemTransportSocketSetSizeFunc)(KemTransportSocket* socket, uint32_t size);
typedef bool (*KemTransportSocketGetPrecedenceFunc)(KemTransportSocket* socket, int32_t* valueOut);
typedef bool (*KemTransportSocketSetPrecedenceFunc)(KemTransportSocket* socket, int32_t value);
typedef bool (*KemTransportSocketAddressIsCompatibleFunc)(KemTransportSocket* socket,
                                                          const KemTransportAddress* address);

struct KemTransportSocketPlugIn
{
    KemTransportSocketStartFunc start; // a listening socket starts accepting
    KemTransportSocketStopFunc stop;
    KemTransportSocketCreateConnectionFunc createConnection;
    KemTransportSocketDestroyConnectionFunc destroyConnection;
    KemTransportSocketGetLocalAddressFunc getLocalAddress;
    KemTransportSocketGetSizeFunc getSendBufferSize;
    KemTransportSocketSetSizeFunc setSendBufferSize;
    KemTransportSocketGetSizeFunc getReceiveBufferSize;
    KemTransportSocketSetSizeFunc setReceiveBufferSize;
    KemTransportSocketGetPrecedenceFunc getPrecedence;
    KemTransportSocketSetPrecedenceFunc setPrecedence;
    KemTransportSocketAddressIsCompatibleFunc addressIsCompatible; // null: always compatible
};

// ---- Connection table ----------------------------------------------------------------------

typedef uint32_t (*KemTransportConnectionGetStatusFunc)(KemTransportConnection* connection);
typedef void (*KemTransportConnectionShutDownFunc)(KemTransportConnection* connection);
typedef bool (*KemTransportConnectionSendFunc)(KemTransportConnection* connection, const void* data,
                                               uint32_t length);
typedef bool (*KemTransportConnectionSendMsgFunc)(KemTransportConnection* connection,
                                                  const KemTransportBuffer* buffers, uint32_t count);
typedef bool (*KemTransportConnectionGetAddressFunc)(KemTransportConnection* connection,
                                                     KemTransportAddress* addressOut);
typedef uint32_t (*KemTransportConnectionGetRemoteAddressAsStrFunc)(KemTransportConnection* connection,
                                                                    char* buffer, uint32_t size);
typedef bool (*KemTransportConnectionGetSizeFunc)(KemTransportConnection* connection, uint32_t* sizeOut);
typedef bool (*KemTransportConnectionSetSizeFunc)(KemTransportConnection* connection, uint32_t size);
typedef bool (*KemTransportConnectionGetPrecedenceFunc)(KemTransportConnection* connection, int32_t* valueOut);
typedef bool (*KemTransportConnectionSetPrecedenceFunc)(KemTransportConnection* connection, int32_t value);
typedef bool (*KemTransportConnectionGetFlagOptionFunc)(KemTransportConnection* connection, bool* valueOut);
typedef bool (*KemTransportConnectionSetFlagOptionFunc)(KemTransportConnection* connection, bool value);

struct KemTransportConnectionPlugIn
{
    KemTransportConnectionGetStatusFunc getStatus; // null: connected
    KemTransportConnectionShutDownFunc shutDown;
    KemTransportConnectionSendFunc send;
    KemTransportConnectionSendMsgFunc sendMsg; // the buffers form one message
    KemTransportConnectionGetAddressFunc getLocalAddress;
    KemTransportConnectionGetAddressFunc getRemoteAddress;
    KemTransportConnectionGetRemoteAddressAsStrFunc getRemoteAddressAsStr;
    KemTransportConnectionGetSizeFunc getSendBufferSize;
    KemTransportConnectionSetSizeFunc setSendBufferSize;
    KemTransportConnectionGetSizeFunc getReceiveBufferSize;
    KemTransportConnectionSetSizeFunc setReceiveBufferSize;
    KemTransportConnectionGetPrecedenceFunc getPrecedence;
    KemTransportConnectionSetPrecedenceFunc setPrecedence;
    KemTransportConnectionGetFlagOptionFunc getFlagOption;
    KemTransportConnectionSetFlagOptionFunc setFlagOption;
};

// ---- Receiver table (implemented by the user of a transport) --------------------------------

// Returns the user data of an accepted connection; null refuses it (the transport then
// destroys it without further callbacks).
typedef void* (*KemTransportReceiverNewConnectionFunc)(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                                       KemTransportConnection* connection, KemTransport* transport);
typedef void (*KemTransportReceiverConnectCompleteFunc)(KemTransportReceiver* receiver,
                                                        KemTransportConnection* connection, void* userData,
                                                        bool success);
typedef void (*KemTransportReceiverConnectionClosedFunc)(KemTransportReceiver* receiver,
                                                         KemTransportConnection* connection, void* userData);
// Bytes of a stream connection; TCP passes 0 for both words, layered transports 0 and the
// last word their lower transport gave them.
typedef void (*KemTransportReceiverProcessDataFunc)(KemTransportReceiver* receiver,
                                                    KemTransportConnection* connection, void* userData,
                                                    const uint8_t* data, uint32_t length, uintptr_t word1,
                                                    uintptr_t word2);
// One datagram with its source and the socket engine's timing record.
typedef void (*KemTransportReceiverProcessPacketFunc)(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                                      const uint8_t* data, uint32_t length, KemTransport* transport,
                                                      const KemTransportAddress* source,
                                                      const KemSocketListenerPacketInfo* packetInfo);

struct KemTransportReceiverPlugIn
{
    KemTransportReceiverNewConnectionFunc newConnection;
    KemTransportReceiverConnectCompleteFunc connectComplete;
    KemTransportReceiverConnectionClosedFunc connectionClosed;
    KemTransportReceiverProcessDataFunc processData;
    KemTransportReceiverProcessPacketFunc processPacket;
};

// ---- Table constructors (store the arguments in slot order; cannot fail) ---------------------

KemTransportPlugIn* KemTransportPlugInConstruct(
    KemTransportPlugIn* table, KemTransportCreateSocketFunc createSocket,
    KemTransportCreateSocketPairFunc createSocketPair, KemTransportDestroySocketFunc destroySocket,
    KemTransportConstructDefaultAddressFunc constructDefaultAddress,
    KemTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    KemTransportConstructAddressFromStringFunc constructAddressFromString,
    KemTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    KemTransportDestructAddressPlugInDataFunc destructAddressPlugInData,
    KemTransportGetAddressAsStrFunc getAddressAsStr, const char* name, bool reliable, bool connectionless,
    bool messageOriented);

KemTransportSocketPlugIn* KemTransportSocketPlugInConstruct(
    KemTransportSocketPlugIn* table, KemTransportSocketStartFunc start, KemTransportSocketStopFunc stop,
    KemTransportSocketCreateConnectionFunc createConnection,
    KemTransportSocketDestroyConnectionFunc destroyConnection, KemTransportSocketGetLocalAddressFunc getLocalAddress,
    KemTransportSocketGetSizeFunc getSendBufferSize, KemTransportSocketSetSizeFunc setSendBufferSize,
    KemTransportSocketGetSizeFunc getReceiveBufferSize, KemTransportSocketSetSizeFunc setReceiveBufferSize,
    KemTransportSocketGetPrecedenceFunc getPrecedence, KemTransportSocketSetPrecedenceFunc setPrecedence,
    KemTransportSocketAddressIsCompatibleFunc addressIsCompatible);

KemTransportConnectionPlugIn* KemTransportConnectionPlugInConstruct(
    KemTransportConnectionPlugIn* table, KemTransportConnectionGetStatusFunc getStatus,
    KemTransportConnectionShutDownFunc shutDown, KemTransportConnectionSendFunc send,
    KemTransportConnectionSendMsgFunc sendMsg, KemTransportConnectionGetAddressFunc getLocalAddress,
    KemTransportConnectionGetAddressFunc getRemoteAddress,
    KemTransportConnectionGetRemoteAddressAsStrFunc getRemoteAddressAsStr,
    KemTransportConnectionGetSizeFunc getSendBufferSize, KemTransportConnectionSetSizeFunc setSendBufferSize,
    KemTransportConnectionGetSizeFunc getReceiveBufferSize, KemTransportConnectionSetSizeFunc setReceiveBufferSize,
    KemTransportConnectionGetPrecedenceFunc getPrecedence, KemTransportConnectionSetPrecedenceFunc setPrecedence,
    KemTransportConnectionGetFlagOptionFunc getFlagOption, KemTransportConnectionSetFlagOptionFunc setFlagOption);

KemTransportReceiverPlugIn* KemTransportReceiverPlugInConstruct(
    KemTransportReceiverPlugIn* table, KemTransportReceiverNewConnectionFunc newConnection,
    KemTransportReceiverConnectCompleteFunc connectComplete, KemTransportReceiverConnectionClosedFunc connectionClosed,
    KemTransportReceiverProcessDataFunc processData, KemTransportReceiverProcessPacketFunc processPacket);

// ---- Call-through wrappers -----------------------------------------------------------------
// Each calls the entry of the object's table. Where the entry may be null the default is
// given in brackets; an entry without default must be present.

// Transport entries. CreateSocketPair: [false]. The address entries (3 to 8) are called by
// the transport-address functions, which supply their generic forms.
KemTransportSocket* KemTransportCreateSocket(KemTransport* transport, const KemTransportAddress* local);
bool KemTransportCreateSocketPair(KemTransport* transport, const KemTransportAddress* first,
                                  const KemTransportAddress* second, KemTransportSocket** firstOut,
                                  KemTransportSocket** secondOut);
void KemTransportDestroySocket(KemTransport* transport, KemTransportSocket* socket);
// The registered name and the three flags.
const char* KemTransportGetName(const KemTransport* transport);
bool KemTransportIsReliable(const KemTransport* transport);
bool KemTransportIsConnectionless(const KemTransport* transport);
bool KemTransportIsMessageOriented(const KemTransport* transport);

// Socket entries. The size and precedence entries: [false]; AddressIsCompatible: [true].
bool KemTransportSocketStart(KemTransportSocket* socket, KemTransportReceiver* receiver);
void KemTransportSocketStop(KemTransportSocket* socket);
// statusOut (may be null) receives a KemTransportConnectionStatus; null result: status 0.
KemTransportConnection* KemTransportSocketCreateConnection(KemTransportSocket* socket,
                                                           const KemTransportAddress* remote, void* userData,
                                                           uint32_t* statusOut);
void KemTransportSocketDestroyConnection(KemTransportSocket* socket, KemTransportConnection* connection);
bool KemTransportSocketGetLocalAddress(KemTransportSocket* socket, KemTransportAddress* addressOut);
bool KemTransportSocketGetSendBufferSize(KemTransportSocket* socket, uint32_t* sizeOut);
bool KemTransportSocketSetSendBufferSize(KemTransportSocket* socket, uint32_t size);
bool KemTransportSocketGetReceiveBufferSize(KemTransportSocket* socket, uint32_t* sizeOut);
bool KemTransportSocketSetReceiveBufferSize(KemTransportSocket* socket, uint32_t size);
bool KemTransportSocketGetPrecedence(KemTransportSocket* socket, int32_t* valueOut);
bool KemTransportSocketSetPrecedence(KemTransportSocket* socket, int32_t value);
bool KemTransportSocketAddressIsCompatible(KemTransportSocket* socket, const KemTransportAddress* address);

// Connection entries. GetStatus: [1, connected]; ShutDown: [nothing]; Send, SendMsg, the
// address, size and precedence entries: [false]; GetRemoteAddressAsStr: [0, empty text];
// GetFlagOption: [false]; SetFlagOption: [true].
uint32_t KemTransportConnectionGetStatus(KemTransportConnection* connection);
void KemTransportConnectionShutDown(KemTransportConnection* connection);
bool KemTransportConnectionSend(KemTransportConnection* connection, const void* data, uint32_t length);
bool KemTransportConnectionSendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers,
                                   uint32_t count);
bool KemTransportConnectionGetLocalAddress(KemTransportConnection* connection, KemTransportAddress* addressOut);
bool KemTransportConnectionGetRemoteAddress(KemTransportConnection* connection, KemTransportAddress* addressOut);
uint32_t KemTransportConnectionGetRemoteAddressAsStr(KemTransportConnection* connection, char* buffer,
                                                     uint32_t size);
bool KemTransportConnectionGetSendBufferSize(KemTransportConnection* connection, uint32_t* sizeOut);
bool KemTransportConnectionSetSendBufferSize(KemTransportConnection* connection, uint32_t size);
bool KemTransportConnectionGetReceiveBufferSize(KemTransportConnection* connection, uint32_t* sizeOut);
bool KemTransportConnectionSetReceiveBufferSize(KemTransportConnection* connection, uint32_t size);
bool KemTransportConnectionGetPrecedence(KemTransportConnection* connection, int32_t* valueOut);
bool KemTransportConnectionSetPrecedence(KemTransportConnection* connection, int32_t value);
bool KemTransportConnectionGetFlagOption(KemTransportConnection* connection, bool* valueOut);
bool KemTransportConnectionSetFlagOption(KemTransportConnection* connection, bool value);

// Receiver entries (always present).
void* KemTransportReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                        KemTransportConnection* connection, KemTransport* transport);
void KemTransportReceiverConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                         void* userData, bool success);
void KemTransportReceiverConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                          void* userData);
void KemTransportReceiverProcessData(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                     void* userData, const uint8_t* data, uint32_t length, uintptr_t word1,
                                     uintptr_t word2);
void KemTransportReceiverProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                       const uint8_t* data, uint32_t length, KemTransport* transport,
                                       const KemTransportAddress* source,
                                       const KemSocketListenerPacketInfo* packetInfo);

// A socket together with the transport that made it (listening sockets of long-lived users).
struct KemTransportSocketHolder
{
    KemTransportSocket* socket;
    KemTransport* transport;
};

// When a socket is held: stops it, destroys it through its transport and forgets it.
void KemTransportSocketStopAndDestroy(KemTransportSocketHolder* holder);
