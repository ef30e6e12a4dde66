// KemRemoteEntityInternal: what the protocol stack, its stack connections and its
// transaction managers call on a remote entity (life cycle, timer holds, the receive and
// send paths, connection bookkeeping, statistics). Other modules use KemRemoteEntity.h.
#pragma once

#include "ProtocolStack/KemRemoteEntity.h"

// Builds the entity for remoteUri through the listener (or tunnel) named listenerUri with
// the listener's params (kept by pointer), its transport and socket (null for a tunnel) and
// the peer's address (copied; null when unknown). One reference (the stack's map). Null,
// nothing kept, when memory runs out.
KemRemoteEntity* KemRemoteEntityConstruct(KemRemoteEntity* entity, const char* remoteUri, const char* listenerUri,
                                          const KemProtocolStackParams* params, KemTransport* transport,
                                          KemTransportSocket* socket, const KemTransportAddress* remoteAddress,
                                          KemProtocolStack* stack);
// Logs the statistics and releases the tunnel, the address, the transaction manager and
// everything else construct built. Call KemRemoteEntityStop_ first.
void KemRemoteEntityDestruct(KemRemoteEntity* entity);
// Sends the pending packet, closes both connections, fails what waits and ends every
// transaction (waiting until all are gone). Every later send fails. Idempotent.
void KemRemoteEntityStop_(KemRemoteEntity* entity);
// For a timer callback of one of the entity's transactions, before it gives up its timer:
// keeps the entity (and its transaction manager) alive until the release. False when the
// entity is already on its way to destruction; then nothing is held.
bool KemRemoteEntityHoldForTimer(KemRemoteEntity* entity);
void KemRemoteEntityReleaseFromTimer(KemRemoteEntity* entity);
// The count itself, for the protocol stack, which calls these with its lock held. The
// second returns true when the count reached 0.
void KemRemoteEntityAddReference_(KemRemoteEntity* entity);
bool KemRemoteEntityRemoveReference_(KemRemoteEntity* entity);
// Processes a received packet: version check, URI adoption, then every item in order.
void KemRemoteEntityProcessPacket(KemRemoteEntity* entity, const KemPacket* packet);
// Queues or sends a transaction's rendered text; takes over one reference on it. False
// when the text was not accepted (the transaction has been told). Also the transaction
// manager's resend operation (userData is the entity).
bool KemRemoteEntitySendTransaction(KemTransaction* transaction, void* entity);
// The outbound connection finished connecting: the waiting transactions are told.
void KemRemoteEntityOnConnectComplete(KemRemoteEntity* entity, bool success);
// The same under the name the protocol stack uses.
void KemRemoteEntityConnectComplete(KemRemoteEntity* entity, bool success);
// Installs the tunnel (owned from now on); a second tunnel is a fatal error
// ("remote->tunnel == NULL").
void KemRemoteEntitySetTunnel(KemRemoteEntity* entity, KemRemoteEntityTunnel* tunnel);
// Records the peer's address when none is known yet; a known address is never changed.
// False when a copy was needed and failed.
bool KemRemoteEntitySetAddress(KemRemoteEntity* entity, const KemTransportAddress* address);
// True when the entity knows the peer's address and source is the same IP address
// (family and address bytes; the port is not compared), or when it knows none.
bool KemRemoteEntityIsAddressCompatible(KemRemoteEntity* entity, const KemSocketAddress* source);
// Replaces the inbound connection; returns the previous one (the stack destroys it).
KemStackConnection* KemRemoteEntitySetInboundConnection(KemRemoteEntity* entity, KemStackConnection* connection);
// Clears the outbound or inbound connection when it is that one (it closed or failed).
void KemRemoteEntityForgetConnection(KemRemoteEntity* entity, KemStackConnection* connection);
void KemRemoteEntityDetachConnection(KemRemoteEntity* entity, KemStackConnection* connection);
// Logs the statistics text in the category "KemProtocolStackStats".
void KemRemoteEntityLogStatistics(KemRemoteEntity* entity);
// Formats the statistics text (at most 700 characters) into output; false when it cannot grow.
bool KemRemoteEntityFormatStatistics(KemRemoteEntity* entity, KemString* output);
