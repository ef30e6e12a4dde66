// Shared between the two halves of the TLS transport: set-up (transport, addresses,
// sockets, sessions, accept list) and the connection's handshake, data path and closing.
#pragma once

#include "Cs/transport/KemCsTlsTransport.h"

#define KEM_CS_TLS_ERROR_TEXT_SIZE 256

// Text of the most recent error of the thread's library error queue, which is drained;
// empty when there is none. Returns buffer.
const char* KemCsTlsErrorText(char* buffer);

// The session extra-data index that leads from a session to its connection.
int KemCsTlsTransportExDataIndex();

// Creation (incoming when lowerConnection is given: state 2 and in the accept list) and
// destruction of a connection; destruction must not run under the connection's lock.
KemCsTlsTransportConnection* KemCsTlsTransportConnectionCreate(KemCsTlsTransport* transport,
                                                               KemCsTlsTransportSocket* socket,
                                                               KemTransportConnection* lowerConnection,
                                                               void* userData);
void KemCsTlsTransportConnectionDestroy(KemCsTlsTransportConnection* connection);

// Accept list, under the transport's lock; removing a connection not in it does nothing.
bool KemCsTlsTransportAcceptListAdd(KemCsTlsTransport* transport, KemCsTlsTransportConnection* connection);
void KemCsTlsTransportAcceptListRemove(KemCsTlsTransport* transport, KemCsTlsTransportConnection* connection);

// A fresh TLS address of the transport around a copy of a lower address.
bool KemCsTlsTransportAddressWrap(KemCsTlsTransport* transport, const KemTransportAddress* lower,
                                  KemTransportAddress* addressOut);

// A new I/O object of the connection for its session (reads the arrival and the held
// bytes, writes into output), or null when the library has no memory.
BIO* KemCsTlsTransportConnectionNewWire(KemCsTlsTransportConnection* connection);

// The transport's "now": its timer manager's clock, else the monotonic clock.
KemTime KemCsTlsTransportNow(KemCsTlsTransport* transport);

// Table entries of the connection half.
KemTransportConnection* KemCsTlsTransportSocketCreateConnection(KemTransportSocket* socket,
                                                                const KemTransportAddress* remote, void* userData,
                                                                uint32_t* statusOut);
void KemCsTlsTransportSocketDestroyConnection(KemTransportSocket* socket, KemTransportConnection* connection);

uint32_t KemCsTlsTransportConnectionGetStatus(KemTransportConnection* connection);
void KemCsTlsTransportConnectionShutDown(KemTransportConnection* connection);
bool KemCsTlsTransportConnectionSend(KemTransportConnection* connection, const void* data, uint32_t length);
bool KemCsTlsTransportConnectionSendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers,
                                        uint32_t count);
bool KemCsTlsTransportConnectionGetLocalAddress(KemTransportConnection* connection, KemTransportAddress* addressOut);
bool KemCsTlsTransportConnectionGetRemoteAddress(KemTransportConnection* connection,
                                                 KemTransportAddress* addressOut);
uint32_t KemCsTlsTransportConnectionGetRemoteAddressAsStr(KemTransportConnection* connection, char* buffer,
                                                          uint32_t size);
bool KemCsTlsTransportConnectionGetSendBufferSize(KemTransportConnection* connection, uint32_t* sizeOut);
bool KemCsTlsTransportConnectionSetSendBufferSize(KemTransportConnection* connection, uint32_t size);
bool KemCsTlsTransportConnectionGetReceiveBufferSize(KemTransportConnection* connection, uint32_t* sizeOut);
bool KemCsTlsTransportConnectionSetReceiveBufferSize(KemTransportConnection* connection, uint32_t size);
bool KemCsTlsTransportConnectionGetPrecedence(KemTransportConnection* connection, int32_t* valueOut);
bool KemCsTlsTransportConnectionSetPrecedence(KemTransportConnection* connection, int32_t value);
bool KemCsTlsTransportConnectionGetFlagOption(KemTransportConnection* connection, bool* valueOut);
bool KemCsTlsTransportConnectionSetFlagOption(KemTransportConnection* connection, bool value);

void* KemCsTlsReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket* lowerSocket,
                                    KemTransportConnection* lowerConnection, KemTransport* lowerTransport);
void KemCsTlsReceiverConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* lowerConnection,
                                     void* userData, bool success);
void KemCsTlsReceiverConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* lowerConnection,
                                      void* userData);
void KemCsTlsReceiverProcessData(KemTransportReceiver* receiver, KemTransportConnection* lowerConnection,
                                 void* userData, const uint8_t* data, uint32_t length, uintptr_t word1,
                                 uintptr_t word2);
void KemCsTlsReceiverProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                                   uint32_t length, KemTransport* transport, const KemTransportAddress* source,
                                   const KemSocketListenerPacketInfo* packetInfo);
