// KemProtocolStackInternal: the services the protocol stack gives its own remote entities,
// stack connections and transactions (reference holds on remote entities, the receive
// paths, the allocators and clock they share). Not for other modules: they reach remote
// entities through KemProtocolStack.h and KemRemoteEntity.h.
#pragma once

#include "ProtocolStack/KemProtocolStack.h"

// ---- Remote entities --------------------------------------------------------------------

// Reference counting of remote entities, under the stack's lock. The last release takes
// the entity out of the map, detaches its connections and queues it for the
// "DeleteRemotes" thread, which stops, destroys and frees it.
void KemProtocolStackAddRemoteReference(KemProtocolStack* stack, KemRemoteEntity* remote);
void KemProtocolStackRemoveRemoteReference(KemProtocolStack* stack, KemRemoteEntity* remote);
// For a callback of the remote that may see its last reference go (a timer of it or of one
// of its transactions about to give up the timer): takes a reference unless the count
// already reached 0 (the remote is on its way to destruction, whose stop waits for a timer
// callback). False: nothing was taken and a timer callback must leave its timer alone.
// Destruct waits until every hold is released.
bool KemProtocolStackHoldRemote(KemProtocolStack* stack, KemRemoteEntity* remote);
// Releases a hold: the last reference may destroy the remote. The caller touches neither
// the remote nor the stack afterwards.
void KemProtocolStackReleaseRemote(KemProtocolStack* stack, KemRemoteEntity* remote);
// Called at the end of a tunnel's delivery report, which the remote counted when the tunnel
// accepted the packet: a remote whose deletion waited for its last report is queued for
// the "DeleteRemotes" thread. The caller touches neither the remote nor the stack afterwards.
void KemProtocolStackEndTunnelReport(KemProtocolStack* stack, KemRemoteEntity* remote);
// Number of remote entities in the map.
uint32_t KemProtocolStackGetRemoteCount(KemProtocolStack* stack);
// Number of remote entities out of the map whose deletion waits for tunnel reports.
uint32_t KemProtocolStackGetDeferredRemoteCount(KemProtocolStack* stack);
// Asks every remote entity to log its statistics.
void KemProtocolStackLogStatistics(KemProtocolStack* stack);

// ---- Receive paths ----------------------------------------------------------------------


// For a stream connection's reader, per complete packet: the entity of a bound connection;
// for a new connection, the entity of uri (made from the listener when unknown), to which
// the connection is then bound as its inbound connection (replacing the previous one, which
// is destroyed). Null for a detached or closed connection, and for a packet naming a known
// peer from another IP address (logged, dropped). With a reference.
KemRemoteEntity* KemProtocolStackGetRemoteForConnection(KemProtocolStack* stack, const char* uri,
                                                        KemStackConnection* connection);
// The datagram path (the receiver's ProcessPacket), also for tests: text is length bytes.
void KemProtocolStackProcessPacket(KemProtocolStack* stack, KemTransportSocket* socket, const uint8_t* data,
                                   uint32_t length, KemTransport* transport, const KemTransportAddress* source);
// Closes new connections older than the expiry (WARNING "No data received on connection
// from %s. Closing."); run whenever a new inbound connection arrives.
void KemProtocolStackExpireNewConnections(KemProtocolStack* stack);
// Number of inbound connections not yet bound.
uint32_t KemProtocolStackGetNewConnectionCount(KemProtocolStack* stack);


// ---- What remote entities and transactions use ------------------------------------------

KemAllocator* KemProtocolStackGetAllocator(KemProtocolStack* stack);
KemTimerManager* KemProtocolStackGetTimerManager(KemProtocolStack* stack);
// The current time on the timer manager's clock.
KemTime KemProtocolStackGetCurrentTime(KemProtocolStack* stack);
KemAllocator* KemProtocolStackGetTransactionAllocator(KemProtocolStack* stack);
KemAllocator* KemProtocolStackGetNodeAllocator(KemProtocolStack* stack);
KemAllocator* KemProtocolStackGetTimerAllocator(KemProtocolStack* stack);
// The installed request handler and its user data.
KemProtocolStackRequestHandler KemProtocolStackGetRequestHandler(KemProtocolStack* stack, void** userData);
