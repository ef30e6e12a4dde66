// KemProtocolStack: the transport-independent signalling layer under the SCIP stack and
// the CMCP stack embedded in it. It owns the listening sockets of its transports, receives
// every signalling packet (datagrams directly, stream data through stack connections),
// finds or creates the remote entity that stands for the sender and hands the packet to
// it. It keeps the remote entities in a map keyed by their URI text, closes inbound
// connections that stay silent, and deletes remote entities on its own "DeleteRemotes"
// thread once their last reference is gone. Besides transports it knows tunnels: a remote
// entity made for a tunnel sends through a tunnel object, and its packets come in through
// KemProtocolStackProcessPacketFromTunnel.
//
// The stack is the receiver of all its sockets and connections. It does not let a packet
// take over a known peer from another IP address (the packet is logged and dropped), and
// it bounds the number of remote entities that packets from unknown senders can create
// (KemProtocolStackSetMaxRemotes).
//
// Threads: receiver callbacks arrive on the signalling loop's engine thread; GetRemote,
// reference changes and statistics may be called from any thread. Lock order: a
// transaction manager's half lock, the stack's lock, a remote entity's lock. The stack's
// lock is never held while a remote processes a packet, while a connection is destroyed or
// while an entity is queued for deletion. Log categories "KemProtocolStack",
// "KemProtocolStackStats" and "KemProtocolStackRtt".
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemQueue.h"
#include "Os/KemThread.h"
#include "Os/KemVector.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportPlugIn.h"

struct KemProtocolStack;
struct KemProtocolStackParams;
struct KemRemoteEntity;
struct KemRemoteEntityTunnel;
struct KemStackConnection;
struct KemTransaction;
struct KemTimerManager;
struct KemRequest;

// Stack states.
enum KemProtocolStackState : int32_t
{
    KemProtocolStackStateRunning = 0,
    KemProtocolStackStateStopped = 2
};

// Called by a remote entity for every new request it receives: (stack, remote, server
// transaction, request, user data). The transaction reference belongs to the handler,
// which gives it back through KemRemoteEntitySendResponse.
typedef void (*KemProtocolStackRequestHandler)(KemProtocolStack* stack, KemRemoteEntity* remote,
                                               KemTransaction* transaction, const KemRequest* request,
                                               void* userData);
// Makes the tunnel object of a new remote entity: (remote, tunnel argument, allocator).
typedef KemRemoteEntityTunnel* (*KemProtocolStackCreateTunnelFunc)(KemRemoteEntity* remote, void* tunnelArgument,
                                                                  KemAllocator* allocator);

// Default bound on the remote entities that packets from unknown senders may create.
#define KEM_PROTOCOL_STACK_DEFAULT_MAX_REMOTES 1024u
// An inbound connection that sent nothing for this long is closed when another arrives.
#define KEM_PROTOCOL_STACK_NEW_CONNECTION_EXPIRY (10 * KEM_TIME_NS_PER_S)

// The receiver object the stack gives its sockets.
struct KemProtocolStackReceiver
{
    KemTransportReceiver base; // points to the stack's receiver table
    KemProtocolStack* stack;
};

struct KemProtocolStack
{
    KemMutex lock;                           // guards everything below but the deletion queue and thread
    int32_t state;                           // KemProtocolStackState
    KemVector_KemVoidPtr transports;         // transport records
    KemVector_KemVoidPtr listeners;          // listener records
    KemVector_KemVoidPtr tunnels;            // tunnel records
    KemUnordered_KemString__KemVoidPtr remotes; // URI text -> remote entity
    KemList_KemVoidPtr newConnections;       // inbound stack connections not yet bound, oldest first
    KemTransportReceiverPlugIn receiverTable;
    KemProtocolStackReceiver receiver;       // what the sockets are given
    KemQueue deletionQueue;                  // remote entities to stop and destroy
    std::atomic<uint32_t> deletionPushes;    // hand-offs to the queue still in progress
    std::atomic<uint32_t> timerHolds;        // callbacks holding a remote (HoldRemote, connect completions)
    std::atomic<uint32_t> connectionFrees;   // closed stack connections still being destroyed
    uint32_t deferredRemotes;                // stopped remotes waiting for tunnel reports before deletion
    KemThread deletionThread;                // "DeleteRemotes"
    KemTimerManager* timerManager;           // where remote entities and transactions run their timers
    KemAllocator transactionPool;            // transactions
    KemAllocator nodePool;                   // transaction map nodes
    KemAllocator timerPool;                  // transaction and batching timers
    KemAllocator* allocator;
    KemProtocolStackRequestHandler requestHandler; // null: requests are only logged
    void* requestHandlerData;
    uint32_t maxRemotes;                     // bound for remotes created by received packets
};

// ---- Module -----------------------------------------------------------------------------

// Counted start and stop of the module: utilities, operating-system layer, transports, the
// stack connection, then the categories "KemProtocolStack", "KemProtocolStackStats" and
// "KemProtocolStackRtt". False (nothing left started) when a step fails.
bool KemProtocolStackInitialize();
void KemProtocolStackUninitialize();
// Category indexes (registered on first use when the module has not done so).
int KemProtocolStackGetLogCategory();
int KemProtocolStackGetStatsLogCategory();
int KemProtocolStackGetRttLogCategory();

// ---- Life cycle -------------------------------------------------------------------------

// Builds a stopped stack whose remote entities and transactions run their timers on
// timerManager; requestHandlerData is passed to the request handler installed later. The
// "DeleteRemotes" thread is started. Null, after releasing everything, when any part
// cannot be made.
KemProtocolStack* KemProtocolStackConstruct(KemProtocolStack* stack, KemTimerManager* timerManager,
                                            void* requestHandlerData, KemAllocator* allocator);
// Stops a running stack, ends the deletion thread (after it destroyed what was queued),
// logs WARNING "Remotes not deleted: %u" for entities still referenced or still waiting
// for tunnel reports (left alone), and
// releases listeners (their sockets destroyed), tunnels, transports and the rest.
void KemProtocolStackDestruct(KemProtocolStack* stack);
// Installs the request handler (null: requests are only logged).
void KemProtocolStackSetRequestHandler(KemProtocolStack* stack, KemProtocolStackRequestHandler handler);
// Sets the bound on remote entities that received packets may create (0: none).
void KemProtocolStackSetMaxRemotes(KemProtocolStack* stack, uint32_t maxRemotes);

// ---- Configuration (only while stopped) -------------------------------------------------

// Adds a transport with a copy of its parameters. False while running or out of memory.
bool KemProtocolStackAddTransport(KemProtocolStack* stack, KemTransport* transport,
                                  const KemProtocolStackParams* params);
// Creates a listening socket of transport on localAddress under name (the listener's URI
// text). Null while running, without a transport record for transport, or when the socket
// cannot be made.
KemTransportSocket* KemProtocolStackAddListener(KemProtocolStack* stack, const char* name, KemTransport* transport,
                                                const KemTransportAddress* localAddress);
// Gives the listener of socket a new name (the URI text once the system chose its port).
// False while running, for an unknown socket, or when memory runs out (name unchanged).
bool KemProtocolStackRenameListener(KemProtocolStack* stack, KemTransportSocket* socket, const char* name);
// Adds a tunnel under name (in any state). False when memory runs out (nothing changed).
bool KemProtocolStackAddTunnel(KemProtocolStack* stack, const char* name, const KemProtocolStackParams* params,
                               KemProtocolStackCreateTunnelFunc create);
// Starts every listener with the stack as receiver. False unless stopped or when a
// listener does not start (those started are stopped again).
bool KemProtocolStackStart(KemProtocolStack* stack);
// Stops the listeners, closes new connections, stops every remote entity (failing its
// pending transactions) and releases what the stack held. Nothing when stopped.
void KemProtocolStackStop(KemProtocolStack* stack);

// ---- Remote entities --------------------------------------------------------------------

// The remote entity of uri with a reference for the caller, or null. With create set, an
// unknown uri gets a new entity: over transport to remoteAddress when transport is given
// (the listener of that transport whose socket accepts the address; ERROR "Cannot create
// remote: No listener found for %s" when none), else through the first tunnel (ERROR
// "Cannot create remote: Tunnel mode not configured" when none). A known entity given a
// transport and an address records the address when it has none.
KemRemoteEntity* KemProtocolStackGetRemote(KemProtocolStack* stack, const char* uri, bool create,
                                           KemTransport* transport, const KemTransportAddress* remoteAddress,
                                           void* tunnelArgument);
KemRemoteEntity* KemProtocolStackGetOrCreateRemote(KemProtocolStack* stack, const char* uri,
                                                   KemTransport* transport, const KemTransportAddress* remoteAddress);
KemRemoteEntity* KemProtocolStackGetOrCreateRemoteByTunnel(KemProtocolStack* stack, const char* uri,
                                                           void* tunnelArgument);
KemRemoteEntity* KemProtocolStackFindRemote(KemProtocolStack* stack, const char* uri);

// ---- Receive paths ----------------------------------------------------------------------

// A packet text that came through a tunnel: logged (masked) at RECEIVED, parsed ("Syntax
// Error" when it does not parse), handed to the entity of its srcUri (made by tunnel when
// unknown).
void KemProtocolStackProcessPacketFromTunnel(KemProtocolStack* stack, const char* text, void* tunnelArgument);
