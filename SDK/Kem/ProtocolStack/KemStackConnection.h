// KemStackConnection: one stream or datagram connection of a protocol stack, together with
// what turns its bytes into packets: a packet chunk framer (stream transports) and a
// schema reader bound to the packet envelope. It is made outbound by a remote entity that
// has to send and has no usable connection, or inbound by the protocol stack when one of
// its listeners accepts a connection. It sends whole packet texts (one chunk per packet on
// stream transports, one datagram on message-oriented ones) and reads received bytes
// incrementally, handing each complete packet to the remote entity of its sender through
// the protocol stack.
//
// Receive calls come from the socket-and-timer loop that owns the transport; sends come
// from the remote entity under its lock. The state field belongs to the protocol stack
// once the connection is constructed and is read and written under the stack's lock.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemTransportPlugIn.h"
#include "Xml/KemXsdParser.h"

struct KemProtocolStack;
struct KemRemoteEntity;
struct KemPacket;

// Stack connection states.
enum KemStackConnectionState : int32_t
{
    KemStackConnectionStateNew = 0,      // inbound, on the stack's new-connection list, no remote yet
    KemStackConnectionStateBound = 1,    // bound to its remote entity
    KemStackConnectionStateDetached = 2, // its remote entity is going away; the entity destroys it
    KemStackConnectionStateClosed = 3    // expired or closed by the stack
};

// The largest packet that fits one UDP datagram over IPv4 (65,535 - 8 - 20 bytes).
#define KEM_STACK_CONNECTION_MAX_DATAGRAM 65507u

struct KemStackConnection
{
    KemXsdParser reader;          // packet documents; its handler is KemStackConnectionOnPacket
    KemPacketStreamFramer framer; // partial mode
    bool parseError;              // the current packet had a syntax error; the rest is skipped
    int32_t state;                // KemStackConnectionState
    void* newConnectionLink;      // the stack's list node while state is New
    KemTime createdAt;            // inbound: creation time on the stack's timer clock
    KemRemoteEntity* remote;      // the bound peer (not a counted reference)
    KemProtocolStack* stack;      // owner
    KemTransport* transport;      // message-oriented transports carry one packet per send
    KemTransportSocket* socket;   // the listening or outbound socket that made the connection
    KemTransportConnection* connection;
    KemProtocolLogMaskStream receivedLog; // masks logged chunks across pieces
};

// Builds an outbound connection bound to remote (state Bound) and asks socket for a
// transport connection to remoteAddress; *statusOut receives the transport's status (1
// connected, 2 connecting, else failed). Null after releasing everything when the reader
// cannot be built or the socket gives no connection (ERROR "Could not create connection
// to %s" with the remote's URI).
KemStackConnection* KemStackConnectionConstructOutbound(KemStackConnection* connection, KemProtocolStack* stack,
                                                        KemTransport* transport, KemTransportSocket* socket,
                                                        KemRemoteEntity* remote,
                                                        const KemTransportAddress* remoteAddress,
                                                        uint32_t* statusOut);
// Builds an inbound connection over an accepted transport connection: state New, no
// remote, createdAt now. Null (nothing kept) when the reader cannot be built.
KemStackConnection* KemStackConnectionConstructInbound(KemStackConnection* connection, KemProtocolStack* stack,
                                                       KemTransport* transport, KemTransportSocket* socket,
                                                       KemTransportConnection* transportConnection);
// Destroys the transport connection through its socket (waiting for a callback of it that
// runs on another thread), then the framer and the reader. The caller frees the record.
void KemStackConnectionDestruct(KemStackConnection* connection);

// Sends one packet text: one send on a message-oriented transport (refused, with an
// error, above KEM_STACK_CONNECTION_MAX_DATAGRAM bytes so that it never goes out cut),
// else one chunk. True when the transport accepted it.
bool KemStackConnectionSend(KemStackConnection* connection, const char* text, uint32_t length);
// Consumes received bytes (extra is the transport's last data word, passed to the framer;
// last serves message-oriented transports). False when the framer rejects the stream: the
// stack then closes the connection.
bool KemStackConnectionProcessData(KemStackConnection* connection, const uint8_t* data, uint32_t length, bool last,
                                   uintptr_t extra);
// Feeds one piece of packet text to the reader; last ends the packet (and a syntax error
// in it: the next piece starts a new packet).
void KemStackConnectionParseFramed(const uint8_t* data, KemStackConnection* connection, uint32_t length, bool last);
// The reader's document handler: hands a complete packet to the remote entity the stack
// finds for it. Always true (the reader frees the packet).
bool KemStackConnectionOnPacket(KemXsdParser* reader, void* packet, void* connection);

// Counted module start and stop: the utilities module and the operating-system layer.
bool KemStackConnectionInitialize();
void KemStackConnectionUninitialize();
