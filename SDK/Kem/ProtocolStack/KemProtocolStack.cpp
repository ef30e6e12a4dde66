/*
 * Keeps the remote entities by URI and routes each received packet to the one its source URI
 * names, creating it through a listener or a tunnel when needed. Inbound connections start as new,
 * are bound to a remote by a packet, and are destroyed outside the lock once marked closed. The
 * stack's lock guards the map, the connection states and the reference counts. A remote whose last
 * reference goes leaves the map and passes through a queue to a deletion thread. Counters of work
 * in flight make Destruct wait. Transports come before their listeners, and both before Start.
 */
#include "ProtocolStack/KemProtocolStack.h"

#include <cstring>

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemPoolAllocator.h"
#include "Os/KemTimer.h"
#include "Os/KemUtils.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "ProtocolStack/KemProtocolStackInternal.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "ProtocolStack/KemStackConnection.h"
#include "ProtocolStack/KemTransaction.h"
#include "ProtocolStack/KemTransactionManager.h"
#include "Transport/KemTransport.h"

namespace
{
// Pairs a transport with its own copy of the parameters. Remotes created through a listener of
// this transport are constructed with these parameters.
struct TransportRecord
{
    KemTransport* transport;
    KemProtocolStackParams params;
};

struct ListenerRecord
{
    KemString name;
    // Borrowed from the stack's transports, not owned. Destruct reads it to destroy the socket, so
    // the listener records have to go before the transport records.
    TransportRecord* record;
    KemTransportSocket* socket;
};

// Describes how to build a remote that has no transport, socket or address: its name, its
// parameters and the function that makes the tunnel object.
struct TunnelRecord
{
    KemString name;
    KemProtocolStackParams params;
    KemProtocolStackCreateTunnelFunc create;
};

// Blocks per page of the three pools lent to the transaction layer.
constexpr uint32_t kTransactionsPerPage = 42;
constexpr uint32_t kNodesPerPage = 256;
constexpr uint32_t kTimersPerPage = 146;
constexpr uint32_t kDeletionQueueCapacity = 16;

// Calling the three getters once at start makes a category that cannot be obtained (a negative
// value) fail the initialization instead of a later log call.
bool CategoriesInitialize()
{
    return KemProtocolStackGetLogCategory() >= 0 && KemProtocolStackGetStatsLogCategory() >= 0 &&
           KemProtocolStackGetRttLogCategory() >= 0;
}

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemStackConnectionInitialize, KemStackConnectionUninitialize},
    {CategoriesInitialize, nullptr},
};
// Passed to both counted table calls, so Initialize and Uninitialize work on the same count and
// must be called in pairs.
int g_counter = 0;

int Category()
{
    return KemProtocolStackGetLogCategory();
}

template <class T>
T* Allocate(KemAllocator* a)
{
    // This is raw memory: no constructor runs. The caller has to test for null and then construct
    // or fill the fields before using them.
    return static_cast<T*>(KemAllocatorAllocate(a, (uint32_t)sizeof(T)));
}

template <class T>
void Free(KemAllocator* a, T* p)
{
    // The size comes from the pointer's type, so the pointer must have the type it was allocated
    // with. No destructor runs; members that own something are destructed by the caller first.
    KemAllocatorDeallocate(a, p, (uint32_t)sizeof(T));
}

KemProtocolStack* StackOf(KemTransportReceiver* receiver)
{
    // Start hands the sockets the address of the receiver's base member. The cast back to the
    // enclosing object holds only while base is its first member.
    return reinterpret_cast<KemProtocolStackReceiver*>(receiver)->stack;
}

// Under the stack's lock, for a connection taken out of its hands (closed): counts the
// destruction that follows outside the lock. Destruct waits for every counted one before
// the listening sockets, through which the connections are destroyed, go.
void CountFree(KemProtocolStack* stack)
{
    stack->connectionFrees.fetch_add(1, std::memory_order_acq_rel);
}

// Destroys a connection counted by CountFree. The caller touches no stack field afterwards.
void FreeConnection(KemProtocolStack* stack, KemStackConnection* connection)
{
    KemStackConnectionDestruct(connection);
    Free(stack->allocator, connection);
    // Has to be the last access to the stack. Once this count reaches zero, Destruct may go on to
    // destroy the listening sockets and the rest of the stack, which is why the allocator is used
    // above.
    stack->connectionFrees.fetch_sub(1, std::memory_order_acq_rel);
}

// Stops a remote whose last reference went (once) and destroys it, unless a tunnel still
// has to report a packet of it or somebody took a reference while it stopped: then it
// waits, out of the map, until the last of those ends (EndTunnelReport, RemoveReference).
void DestroyRemote(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    KemMutexLock(&stack->lock);
    // A remote whose deletion was put off comes through here a second time. It then finds the flag
    // set and goes straight to the check for remaining references and reports.
    const bool stop = !remote->stoppedForDeletion;
    remote->stoppedForDeletion = true;
    KemMutexUnlock(&stack->lock);
    // Nothing is sent once the stop has returned: the count of reports can only go down.
    if (stop)
        KemRemoteEntityStop_(remote);
    // The lock was released for the stop, so both counts are read afresh. Reading them and setting
    // the deferred flag in one locked section means that a reference or report ending now either
    // is already seen as gone or finds the flag and takes over the deletion.
    KemMutexLock(&stack->lock);
    const bool wait = remote->tunnelReports.load(std::memory_order_acquire) != 0 || remote->refs > 0;
    if (wait)
    {
        remote->deletionDeferred = true;
        ++stack->deferredRemotes;
    }
    KemMutexUnlock(&stack->lock);
    if (wait)
        return;
    // The remote is out of the map with no reference and no report left, so no other path can
    // reach it and the lock is not needed.
    KemRemoteEntityDestruct(remote);
    Free(stack->allocator, remote);
}

// Under the stack's lock: true when a remote whose deletion waited may go now; it is then
// counted as a hand-off to the deletion queue (see QueueForDeletion).
bool TakeDeferred(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    // All three conditions are needed: with one report ended but a reference still held, the
    // answer is false, and the later release of that reference asks again.
    if (!remote->deletionDeferred || remote->refs > 0 || remote->tunnelReports.load(std::memory_order_acquire) != 0)
        return false;
    // Clearing the flag under the lock lets just one caller win; a second one arriving later gets
    // false and does not queue the remote twice.
    remote->deletionDeferred = false;
    --stack->deferredRemotes;
    stack->deletionPushes.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// After the lock: hands a remote counted in deletionPushes to the "DeleteRemotes" thread.
void QueueForDeletion(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    if (!KemQueuePush(&stack->deletionQueue, remote))
        DestroyRemote(stack, remote); // the stack is being destroyed: nobody else will
    // Comes after the push or the direct destruction, because Destruct keeps the queue and the
    // allocator alive only until this count is zero.
    stack->deletionPushes.fetch_sub(1, std::memory_order_acq_rel);
}

KemUnorderedNode_KemString__KemVoidPtr* FindNode(KemProtocolStack* stack, const char* uri)
{
    KemString key;
    KemStringConstructDefault(&key, stack->allocator);
    // The key is only compared: a view on the caller's text is enough.
    key.data = const_cast<char*>(uri);
    // The text must not be null here: strlen reads it at once. The callers that take a URI from
    // outside test it first.
    key.length = (uint32_t)strlen(uri);
    KemUnorderedNode_KemString__KemVoidPtr* node = KemUnordered_KemString__KemVoidPtrFind(&stack->remotes, &key);
    // Takes the borrowed text out of the key again, so that the string object never appears to own
    // memory that belongs to the caller.
    key.data = nullptr;
    key.length = 0;
    return node;
}

bool IsEnd(KemProtocolStack* stack, KemUnorderedNode_KemString__KemVoidPtr* node)
{
    // A failed lookup is reported by the map's end node and not by null, so results of FindNode
    // have to be tested with this before they are read.
    return node == KemUnordered_KemString__KemVoidPtrEnd(&stack->remotes);
}

// Under the stack's lock: marks the remote's bound connections detached; their remote
// entity destroys them when it stops.
void DetachConnections(KemRemoteEntity* remote)
{
    // The remote's lock is taken while the stack's lock is held. Code that takes the two in the
    // opposite order could deadlock with this.
    KemMutexLock(&remote->lock);
    // A detached connection is ignored by OnConnectionClosed and OnConnectComplete, which act on
    // the bound state. This keeps a late callback from destroying what the remote will destroy
    // itself.
    if (remote->outbound && remote->outbound->state == KemStackConnectionStateBound)
        remote->outbound->state = KemStackConnectionStateDetached;
    if (remote->inbound && remote->inbound->state == KemStackConnectionStateBound)
        remote->inbound->state = KemStackConnectionStateDetached;
    KemMutexUnlock(&remote->lock);
}

// Under the stack's lock, for a remote entity that is going away: its inbound connection
// belongs to the peer, who may have the next packet on its way already; while the stack
// runs the connection goes back to the new connections (bound again by its next packet,
// closed by the expiry when it stays silent) instead of being closed with the entity.
void KeepInboundConnection(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    KemStackConnection* c = remote->inbound;
    // While the stack is stopping nothing may go back on the list, since Stop empties it just once
    // and would leave the connection behind.
    if (stack->state != KemProtocolStackStateRunning || !c || c->state != KemStackConnectionStateBound)
        return;
    void* item = c;
    // The list entry is made before anything else changes. If it fails, the connection is still
    // bound to the remote and goes down with it.
    if (!KemList_KemVoidPtrPushBack(&stack->newConnections, &item))
        return; // closed with the entity
    KemRemoteEntityForgetConnection(remote, c);
    // The entry just added is the one before the end. Its address is kept so that Unlist can erase
    // it without a search.
    c->newConnectionLink = KemList_KemVoidPtrPrev(KemList_KemVoidPtrEnd(&stack->newConnections));
    c->state = KemStackConnectionStateNew;
    c->remote = nullptr;
    // The waiting period starts again from now. It also keeps the list ordered by age, on which
    // the expiry relies when it stops at the first entry that is young enough.
    c->createdAt = KemProtocolStackGetCurrentTime(stack);
}

// Puts remote under its URI into the map; false (entity destroyed and freed) when the key
// is there already or memory runs out. Caller holds the stack's lock.
bool InsertRemote(KemProtocolStack* stack, KemRemoteEntity* remote, const char* uri)
{
    KemString key;
    if (!KemStringConstructCStr(&key, uri, stack->allocator))
    {
        // The entity handed in is fully constructed, so it needs a destruct before its memory
        // goes; this function owns it on every failure path.
        KemRemoteEntityDestruct(remote);
        Free(stack->allocator, remote);
        return false;
    }
    bool inserted = false;
    void* value = remote;
    KemUnorderedNode_KemString__KemVoidPtr* node =
        KemUnordered_KemString__KemVoidPtrInsert(&stack->remotes, &key, &value, &inserted);
    KemStringDestruct(&key);
    // An entry that was there already must stay as it is: the map keeps the older remote and the
    // new one is discarded, so a URI never names two remotes in the map.
    if (!inserted || IsEnd(stack, node))
    {
        KemRemoteEntityDestruct(remote);
        Free(stack->allocator, remote);
        return false;
    }
    return true;
}

ListenerRecord* ListenerOfSocket(KemProtocolStack* stack, KemTransportSocket* socket)
{
    // Matches by socket pointer. This leads from the socket a connection came in on to the
    // listener whose name and parameters the new remote receives.
    for (KemVoidPtr* p = stack->listeners.begin; p != stack->listeners.end; ++p)
        if (static_cast<ListenerRecord*>(*p)->socket == socket)
            return static_cast<ListenerRecord*>(*p);
    return nullptr;
}

// Caller holds the stack's lock.
KemRemoteEntity* CreateRemoteWithListener(KemProtocolStack* stack, ListenerRecord* listener, const char* uri,
                                          const KemTransportAddress* address)
{
    KemRemoteEntity* remote = Allocate<KemRemoteEntity>(stack->allocator);
    if (!remote)
        return nullptr;
    if (!KemRemoteEntityConstruct(remote, uri, KemStringGetCStr(&listener->name), &listener->record->params,
                                  listener->record->transport, listener->socket, address, stack))
    {
        // The constructor failed, so only the memory is returned here; a destruct would work on an
        // object that was never completed.
        Free(stack->allocator, remote);
        return nullptr;
    }
    // A new remote comes back with a reference that the caller must release later. The callers
    // therefore add a reference only to a remote they found, not to one they created.
    return InsertRemote(stack, remote, uri) ? remote : nullptr;
}

// Caller holds the stack's lock.
KemRemoteEntity* CreateRemote(KemProtocolStack* stack, KemTransport* transport, const char* uri,
                              const KemTransportAddress* address)
{
    // The first listener that uses this transport and suits the address wins. When two listeners
    // both fit, the one added earlier is taken, so the order of AddListener calls is a preference.
    for (KemVoidPtr* p = stack->listeners.begin; p != stack->listeners.end; ++p)
    {
        ListenerRecord* l = static_cast<ListenerRecord*>(*p);
        if (l->record->transport == transport && KemTransportSocketAddressIsCompatible(l->socket, address))
            return CreateRemoteWithListener(stack, l, uri, address);
    }
    KEM_LOG_ERROR(Category(), "Cannot create remote: No listener found for %s", KemTransportGetName(transport));
    return nullptr;
}

// Caller holds the stack's lock.
KemRemoteEntity* CreateRemoteByTunnel(KemProtocolStack* stack, const char* uri, void* tunnelArgument)
{
    if (stack->tunnels.begin == stack->tunnels.end)
    {
        KEM_LOG_ERROR(Category(), "Cannot create remote: Tunnel mode not configured");
        return nullptr;
    }
    // Only the first tunnel record is consulted; further ones are stored but do not take part in
    // creating a remote.
    TunnelRecord* t = static_cast<TunnelRecord*>(*stack->tunnels.begin);
    KemRemoteEntity* remote = Allocate<KemRemoteEntity>(stack->allocator);
    if (!remote)
        return nullptr;
    // Transport, socket and address are null for a tunnelled remote; everything it sends goes
    // through the tunnel set below.
    if (!KemRemoteEntityConstruct(remote, uri, KemStringGetCStr(&t->name), &t->params, nullptr, nullptr, nullptr,
                                  stack))
    {
        Free(stack->allocator, remote);
        return nullptr;
    }
    // The create function gets the constructed remote, so it has to run after the constructor. A
    // missing function is treated like one that returned null: the remote is taken down again.
    KemRemoteEntityTunnel* tunnel = t->create ? t->create(remote, tunnelArgument, stack->allocator) : nullptr;
    if (!tunnel)
    {
        KemRemoteEntityDestruct(remote);
        Free(stack->allocator, remote);
        return nullptr;
    }
    // The tunnel is attached before the remote enters the map, so whoever finds it there finds it
    // ready to send.
    KemRemoteEntitySetTunnel(remote, tunnel);
    return InsertRemote(stack, remote, uri) ? remote : nullptr;
}

// Caller holds the stack's lock: true when a received packet may create one more remote.
bool MayCreateForPacket(KemProtocolStack* stack, const char* uri)
{
    // The limit holds for remotes caused by received packets, not for those requested through
    // GetRemote. With a maximum of 100 and 100 entries in the map, a packet from a new URI is
    // dropped, while packets from the 100 known ones are still handled because the callers look
    // them up first. Remotes waiting for deletion are out of the map and do not count.
    const uint32_t count = (uint32_t)KemUnordered_KemString__KemVoidPtrSize(&stack->remotes);
    if (count < stack->maxRemotes)
        return true;
    KEM_LOG_WARNING(Category(), "Cannot create remote for %s: %u remotes exist already. Packet dropped.", uri,
                    count);
    return false;
}

// The IP address (port 0) the remote is known at: its recorded address, else the peer of
// its inbound or outbound connection. False when nothing is known yet.
bool KnownAddress(KemRemoteEntity* remote, KemSocketAddress* out)
{
    bool known = false;
    // The address and both connection pointers are read under the remote's own lock, so that a
    // connection cannot be replaced or forgotten halfway through.
    KemMutexLock(&remote->lock);
    if (remote->hasAddress && (remote->remoteAddress.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
    {
        // The port is set to 0 so that a later comparison depends on the IP address alone.
        KemSocketAddressCopyWithPort(out, &remote->remoteAddress.socketAddress, 0);
        known = true;
    }
    else
    {
        // The inbound connection is preferred; the outbound one is asked only when there is no
        // inbound one.
        KemStackConnection* c = remote->inbound ? remote->inbound : remote->outbound;
        KemTransportAddress peer;
        if (c && c->connection && KemTransportConnectionGetRemoteAddress(c->connection, &peer))
        {
            if (peer.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
            {
                KemSocketAddressCopyWithPort(out, &peer.socketAddress, 0);
                known = true;
            }
            // A successful query fills the address object, which has to be destructed even when it
            // carries no socket address.
            KemTransportAddressDestruct(&peer);
        }
    }
    KemMutexUnlock(&remote->lock);
    return known;
}

// True when a packet from source may be processed by remote: the remote's known IP
// address, when it has one, is the source's.
bool SourceMatches(KemRemoteEntity* remote, const KemSocketAddress* source, const char* uri)
{
    KemSocketAddress known;
    // Without a source address or a known one there is nothing to compare, and the packet is let
    // through.
    if (!source || !KnownAddress(remote, &known))
        return true;
    KemSocketAddress from;
    // Both sides are compared with port 0: a peer known at port 5000 that now sends from port 6000
    // of the same IP address still matches.
    KemSocketAddressCopyWithPort(&from, source, 0);
    if (KemSocketAddressEqual(&known, &from))
        return true;
    // The addresses are turned into text only when a listener wants the warning.
    if (KemLogMayWant(KemLogLevelWarning, Category()))
    {
        char a[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
        char b[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
        KemSocketAddressToString(&from, a, sizeof a);
        KemSocketAddressToString(&known, b, sizeof b);
        KEM_LOG_WARNING(Category(), "Packet from %s names %s, which is known at %s. Dropped.", a, uri, b);
    }
    return false;
}

void ReleaseList(KemProtocolStack* stack)
{
    KemList_KemVoidPtrDestruct(&stack->newConnections);
}

int32_t DeleteRemotesBody(KemThread*, void* userData)
{
    // This thread does the stopping and destruction of queued remotes, so the thread that dropped
    // the last reference does not have to wait for a remote to stop.
    KemProtocolStack* stack = static_cast<KemProtocolStack*>(userData);
    for (;;)
    {
        void* item = nullptr;
        // A stopped queue is drained before the loop ends, because the exit status asks for both
        // stopped and empty. A pop that brings no item simply goes round again.
        const KemQueueStatus status = KemQueuePop(&stack->deletionQueue, &item);
        if (status == KemQueueStatusStoppedAndEmpty)
            break;
        if (item)
            DestroyRemote(stack, static_cast<KemRemoteEntity*>(item));
    }
    return 0;
}

// ---- Receiver callbacks ----

void* OnNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket, KemTransportConnection* connection,
                      KemTransport* transport)
{
    KemProtocolStack* stack = StackOf(receiver);
    KemStackConnection* c = Allocate<KemStackConnection>(stack->allocator);
    if (!c)
        return nullptr;
    if (!KemStackConnectionConstructInbound(c, stack, transport, socket, connection))
    {
        Free(stack->allocator, c);
        return nullptr;
    }
    // Each arrival also clears out silent connections, so the list is swept without a timer of its
    // own. The call takes the stack's lock itself and therefore comes before the lock below.
    KemProtocolStackExpireNewConnections(stack);
    KemMutexLock(&stack->lock);
    void* item = c;
    // From this point on the connection counts as new: a packet binds it, or the expiry or Stop
    // closes it. If it cannot be listed, none of these would find it, so it is refused.
    const bool listed = KemList_KemVoidPtrPushBack(&stack->newConnections, &item);
    if (listed)
        c->newConnectionLink = KemList_KemVoidPtrPrev(KemList_KemVoidPtrEnd(&stack->newConnections));
    KemMutexUnlock(&stack->lock);
    if (!listed)
    {
        // Refused: the transport drops the connection; nothing of it is destroyed here.
        c->connection = nullptr;
        // With the transport's pointer cleared above, this destruct releases only the stack's own
        // part of the object.
        KemStackConnectionDestruct(c);
        Free(stack->allocator, c);
        return nullptr;
    }
    return c;
}

// Under the stack's lock: takes a new connection off the list.
void Unlist(KemProtocolStack* stack, KemStackConnection* c)
{
    // A null link means the connection is not on the list, which makes a second call harmless. The
    // link is cleared afterwards because the erased node may not be touched again.
    if (c->newConnectionLink)
        KemList_KemVoidPtrErase(&stack->newConnections,
                                static_cast<KemListNode_KemVoidPtr*>(c->newConnectionLink));
    c->newConnectionLink = nullptr;
}

void OnConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection*, void* userData)
{
    KemProtocolStack* stack = StackOf(receiver);
    KemStackConnection* c = static_cast<KemStackConnection*>(userData);
    if (!c)
        return;
    // The decision is made under the lock and carried out after it. A connection found detached or
    // closed is left alone, since another path has taken over its destruction; this is what
    // prevents a double free.
    bool destroy = false;
    KemMutexLock(&stack->lock);
    if (c->state == KemStackConnectionStateNew)
    {
        Unlist(stack, c);
        c->state = KemStackConnectionStateClosed;
        destroy = true;
    }
    else if (c->state == KemStackConnectionStateBound)
    {
        // The remote has to drop its pointer before the connection is freed, otherwise its next
        // send would use freed memory.
        KemRemoteEntityForgetConnection(c->remote, c);
        c->state = KemStackConnectionStateClosed;
        destroy = true;
    }
    if (destroy)
        CountFree(stack);
    // The count was raised before this unlock, so Destruct cannot miss a destruction that has been
    // decided but not yet begun.
    KemMutexUnlock(&stack->lock);
    if (destroy)
        FreeConnection(stack, c);
}

void OnConnectComplete(KemTransportReceiver* receiver, KemTransportConnection*, void* userData, bool success)
{
    KemProtocolStack* stack = StackOf(receiver);
    KemStackConnection* c = static_cast<KemStackConnection*>(userData);
    if (!c)
        return;
    // Stays null unless the connection is still bound. In any other state the result of the
    // attempt is of no interest and the function returns without touching the connection.
    KemRemoteEntity* remote = nullptr;
    bool destroy = false;
    KemMutexLock(&stack->lock);
    if (c->state == KemStackConnectionStateBound)
    {
        remote = c->remote;
        // The reference keeps the remote alive through the calls below, which run without the
        // lock.
        KemRemoteEntityAddReference_(remote);
        // Counted under the lock like a timer's hold: destruct waits until this callback has
        // let the remote go.
        stack->timerHolds.fetch_add(1, std::memory_order_acq_rel);
        if (!success)
        {
            // Forgotten before the waiting transactions hear of it, so that a send they
            // trigger opens a new connection instead of finding this one.
            KemRemoteEntityForgetConnection(remote, c);
            c->state = KemStackConnectionStateClosed;
            destroy = true;
            CountFree(stack);
        }
    }
    KemMutexUnlock(&stack->lock);
    if (!remote)
        return;
    // Waiting transactions hear the outcome first and the remote entity second. Both are called
    // without the stack's lock, because what they trigger may need it.
    if (success)
        KemTransactionManagerConnectionAttempt(&remote->transactions);
    else
        KemTransactionManagerConnectionFailed(&remote->transactions);
    KemRemoteEntityOnConnectComplete(remote, success);
    if (destroy)
        FreeConnection(stack, c);
    // Has to come last: it gives up the reference and then the hold, after which Destruct may take
    // the stack away.
    KemProtocolStackReleaseRemote(stack, remote);
}

void OnProcessData(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData,
                   const uint8_t* data, uint32_t length, uintptr_t, uintptr_t word2)
{
    KemStackConnection* c = static_cast<KemStackConnection*>(userData);
    if (!c)
        return;
    // A false result ends the connection in the same way as a close by the peer, so the connection
    // may already be freed when this returns.
    if (!KemStackConnectionProcessData(c, data, length, false, word2))
        OnConnectionClosed(receiver, connection, userData);
}

void OnProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                     uint32_t length, KemTransport* transport, const KemTransportAddress* source,
                     const KemSocketListenerPacketInfo*)
{
    KemProtocolStackProcessPacket(StackOf(receiver), socket, data, length, transport, source);
}
} // namespace

// ---- Module ----

bool KemProtocolStackInitialize()
{
    // The table's length is computed from the array, so an entry added above is picked up by both
    // calls without further change.
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemProtocolStackUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KEM_LOG_CATEGORY(KemProtocolStackGetLogCategory, "KemProtocolStack", "Protocol stack")
KEM_LOG_CATEGORY(KemProtocolStackGetStatsLogCategory, "KemProtocolStackStats", "Protocol stack transaction statistics")
KEM_LOG_CATEGORY(KemProtocolStackGetRttLogCategory, "KemProtocolStackRtt", "Protocol stack round-trip time statistics")

// ---- Life cycle ----

KemProtocolStack* KemProtocolStackConstruct(KemProtocolStack* stack, KemTimerManager* timerManager,
                                            void* requestHandlerData, KemAllocator* allocator)
{
    // Clearing everything first means that the fields not set below, such as the count of deferred
    // remotes and the request handler, begin at zero or null.
    memset(static_cast<void*>(stack), 0, sizeof(*stack)); // plain fields; the counter is zero too
    stack->allocator = allocator;
    stack->timerManager = timerManager;
    stack->requestHandlerData = requestHandlerData;
    stack->state = KemProtocolStackStateStopped;
    stack->maxRemotes = KEM_PROTOCOL_STACK_DEFAULT_MAX_REMOTES;
    // Nothing else has been built at this point, so a failure can return at once; later failures
    // have to go through the labels at the end.
    if (!KemMutexConstruct(&stack->lock))
        return nullptr;
    KemVector_KemVoidPtrConstructDefault(&stack->transports, allocator);
    KemVector_KemVoidPtrConstructDefault(&stack->listeners, allocator);
    KemVector_KemVoidPtrConstructDefault(&stack->tunnels, allocator);
    KemList_KemVoidPtrConstructDefault(&stack->newConnections, allocator);
    if (!KemUnordered_KemString__KemVoidPtrConstruct(&stack->remotes, &KemStringHash, 0, allocator, allocator))
        goto noMap;
    KemTransportReceiverPlugInConstruct(&stack->receiverTable, &OnNewConnection, &OnConnectComplete,
                                        &OnConnectionClosed, &OnProcessData, &OnProcessPacket);
    // The receiver has to be complete before Start, which passes its base to the sockets; their
    // callbacks find the stack through it.
    stack->receiver.base.plugIn = &stack->receiverTable;
    stack->receiver.stack = stack;
    if (!KemQueueConstruct(&stack->deletionQueue, kDeletionQueueCapacity, allocator))
        goto noQueue;
    // Each pool hands out blocks of the one size given here, so it suits only the type named:
    // transactions, map nodes or timers.
    if (!KemPoolAllocatorConstruct(&stack->transactionPool, allocator, allocator, (uint32_t)sizeof(KemTransaction),
                                   kTransactionsPerPage))
        goto noTransactionPool;
    if (!KemPoolAllocatorConstruct(&stack->nodePool, allocator, allocator,
                                   (uint32_t)sizeof(KemUnorderedNode_KemTransactionId__KemTransactionPtr),
                                   kNodesPerPage))
        goto noNodePool;
    if (!KemPoolAllocatorConstruct(&stack->timerPool, allocator, allocator, (uint32_t)sizeof(KemTimer),
                                   kTimersPerPage))
        goto noTimerPool;
    // The thread is made last because its body uses the queue and the allocator as soon as it
    // runs. Its priority is the middle of the range: limits of 1 and 99 give 50.
    if (!KemThreadConstruct(&stack->deletionThread, "DeleteRemotes",
                            (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2, 0, &DeleteRemotesBody,
                            stack))
        goto noThread;
    if (!KemThreadStart(&stack->deletionThread))
    {
        // A thread that was constructed but did not start has no label of its own, so it is
        // destructed here before the rest is undone.
        KemThreadDestruct(&stack->deletionThread);
        goto noThread;
    }
    return stack;

// The labels undo the construction in reverse order, each falling through to the next. A failure
// of the timer pool, for example, jumps to noTimerPool and releases the node pool, the transaction
// pool, the queue, the map and then the rest.
noThread:
    KemPoolAllocatorDestruct(&stack->timerPool);
noTimerPool:
    KemPoolAllocatorDestruct(&stack->nodePool);
noNodePool:
    KemPoolAllocatorDestruct(&stack->transactionPool);
noTransactionPool:
    KemQueueDestruct(&stack->deletionQueue);
noQueue:
    KemUnordered_KemString__KemVoidPtrDestruct(&stack->remotes);
noMap:
    ReleaseList(stack);
    KemVector_KemVoidPtrDestruct(&stack->tunnels);
    KemVector_KemVoidPtrDestruct(&stack->listeners);
    KemVector_KemVoidPtrDestruct(&stack->transports);
    KemMutexDestruct(&stack->lock);
    return nullptr;
}

void KemProtocolStackDestruct(KemProtocolStack* stack)
{
    // Stopping first closes the connections and drops the references taken for it. It does nothing
    // when the stack is stopped already.
    KemProtocolStackStop(stack);
    // From here on a push is refused, so a remote released late is destroyed by the releasing
    // thread instead of being queued.
    KemQueueStop(&stack->deletionQueue);
    // A timer callback of a loop thread may still be handing a remote over (the stopped
    // queue refuses it at once), and a loop thread may still be destroying a connection its
    // peer closed through its listening socket, which goes below: short waits.
    KemMutexLock(&stack->lock);
    // The empty locked section lets any section already running finish. The counters are raised
    // under this lock, so the loop below sees the work those sections began.
    KemMutexUnlock(&stack->lock);
    while (stack->deletionPushes.load(std::memory_order_acquire) != 0 ||
           stack->timerHolds.load(std::memory_order_acquire) != 0 ||
           stack->connectionFrees.load(std::memory_order_acquire) != 0)
        KemThreadSleep(0);
    // The thread ends once the queue is stopped and empty; joining it must come before the queue
    // and the allocator's other users are taken down.
    KemThreadJoin(&stack->deletionThread);
    KemThreadDestruct(&stack->deletionThread);
    // What was queued after the thread ended.
    void* item = nullptr;
    // For this call the stopped status still comes with an item; any other status ends the loop.
    while (KemQueueTryPop(&stack->deletionQueue, &item) == KemQueueStatusStopped)
        DestroyRemote(stack, static_cast<KemRemoteEntity*>(item));
    // Under the lock: a connection that completes on the loop at this moment still removes its
    // remote from the table.
    KemMutexLock(&stack->lock);
    // Remotes still in the map and those whose deletion is waiting are held by somebody. They are
    // counted and reported, not destroyed, so callers should release their references before this.
    const uint32_t left = (uint32_t)KemUnordered_KemString__KemVoidPtrSize(&stack->remotes) + stack->deferredRemotes;
    KemMutexUnlock(&stack->lock);
    if (left)
        KEM_LOG_WARNING(Category(), "Remotes not deleted: %u", left);
    for (KemVoidPtr* p = stack->tunnels.begin; p != stack->tunnels.end; ++p)
    {
        TunnelRecord* t = static_cast<TunnelRecord*>(*p);
        KemStringDestruct(&t->name);
        Free(stack->allocator, t);
    }
    for (KemVoidPtr* p = stack->listeners.begin; p != stack->listeners.end; ++p)
    {
        ListenerRecord* l = static_cast<ListenerRecord*>(*p);
        // The socket goes through the transport named in the transport record, which is why those
        // records are freed only in the loop after this one.
        KemTransportDestroySocket(l->record->transport, l->socket);
        KemStringDestruct(&l->name);
        Free(stack->allocator, l);
    }
    // Only the records are freed. The transports themselves were passed in by the caller and are
    // not destroyed here.
    for (KemVoidPtr* p = stack->transports.begin; p != stack->transports.end; ++p)
        Free(stack->allocator, static_cast<TransportRecord*>(*p));
    // The pools go after the remotes, whose transactions, nodes and timers are blocks inside them.
    KemPoolAllocatorDestruct(&stack->timerPool);
    KemPoolAllocatorDestruct(&stack->nodePool);
    KemPoolAllocatorDestruct(&stack->transactionPool);
    KemQueueDestruct(&stack->deletionQueue);
    ReleaseList(stack);
    KemUnordered_KemString__KemVoidPtrDestruct(&stack->remotes);
    KemVector_KemVoidPtrDestruct(&stack->tunnels);
    KemVector_KemVoidPtrDestruct(&stack->listeners);
    KemVector_KemVoidPtrDestruct(&stack->transports);
    KemMutexDestruct(&stack->lock);
}

void KemProtocolStackSetRequestHandler(KemProtocolStack* stack, KemProtocolStackRequestHandler handler)
{
    // GetRequestHandler reads the pointer under the same lock, so the handler can be exchanged
    // while packets are being processed.
    KemMutexLock(&stack->lock);
    stack->requestHandler = handler;
    KemMutexUnlock(&stack->lock);
}

void KemProtocolStackSetMaxRemotes(KemProtocolStack* stack, uint32_t maxRemotes)
{
    KemMutexLock(&stack->lock);
    // Lowering the limit removes no existing remote; it only stops further ones from being created
    // for packets until the count has fallen below it.
    stack->maxRemotes = maxRemotes;
    KemMutexUnlock(&stack->lock);
}

// ---- Configuration ----

bool KemProtocolStackAddTransport(KemProtocolStack* stack, KemTransport* transport,
                                  const KemProtocolStackParams* params)
{
    KemMutexLock(&stack->lock);
    bool ok = false;
    // Accepted only while the stack is stopped, because Start, Stop and the remote creation walk
    // these records.
    if (stack->state == KemProtocolStackStateStopped && transport && params)
    {
        TransportRecord* r = Allocate<TransportRecord>(stack->allocator);
        if (r)
        {
            r->transport = transport;
            // The parameters are copied, so the caller's structure may go away after the call. The
            // transport is kept as a pointer and has to outlive the stack.
            r->params = *params;
            void* item = r;
            ok = KemVector_KemVoidPtrPushBack(&stack->transports, &item);
            if (!ok)
                Free(stack->allocator, r);
        }
    }
    KemMutexUnlock(&stack->lock);
    return ok;
}

KemTransportSocket* KemProtocolStackAddListener(KemProtocolStack* stack, const char* name, KemTransport* transport,
                                                const KemTransportAddress* localAddress)
{
    KemMutexLock(&stack->lock);
    // The transport must have been added before. A null record afterwards means either an unknown
    // transport or a stack that is not stopped.
    TransportRecord* record = nullptr;
    if (stack->state == KemProtocolStackStateStopped)
        for (KemVoidPtr* p = stack->transports.begin; p != stack->transports.end && !record; ++p)
            if (static_cast<TransportRecord*>(*p)->transport == transport)
                record = static_cast<TransportRecord*>(*p);
    KemMutexUnlock(&stack->lock);
    if (!record || !name)
        return nullptr;
    // The socket is created without the lock. The record found above remains valid meanwhile,
    // since transport records are freed only in Destruct.
    KemTransportSocket* socket = KemTransportCreateSocket(transport, localAddress);
    if (!socket)
        return nullptr;
    ListenerRecord* l = Allocate<ListenerRecord>(stack->allocator);
    // Both failures share one branch: the record may be null, or its name could not be built. In
    // neither case is there a name to destruct.
    if (!l || !KemStringConstructCStr(&l->name, name, stack->allocator))
    {
        if (l)
            Free(stack->allocator, l);
        KemTransportDestroySocket(transport, socket);
        return nullptr;
    }
    l->record = record;
    l->socket = socket;
    void* item = l;
    KemMutexLock(&stack->lock);
    const bool ok = KemVector_KemVoidPtrPushBack(&stack->listeners, &item);
    KemMutexUnlock(&stack->lock);
    if (!ok)
    {
        KemStringDestruct(&l->name);
        Free(stack->allocator, l);
        KemTransportDestroySocket(transport, socket);
        return nullptr;
    }
    // The caller can use this pointer to name the listener in RenameListener, but the stack keeps
    // ownership and destroys the socket in Destruct.
    return socket;
}

bool KemProtocolStackRenameListener(KemProtocolStack* stack, KemTransportSocket* socket, const char* name)
{
    if (!name)
        return false;
    KemMutexLock(&stack->lock);
    // Restricted to the stopped state, as listener names are read when remotes are created.
    // Remotes created later receive the new name.
    ListenerRecord* l = stack->state == KemProtocolStackStateStopped ? ListenerOfSocket(stack, socket) : nullptr;
    const bool ok = l && KemStringAssignCStr(&l->name, name);
    KemMutexUnlock(&stack->lock);
    return ok;
}

bool KemProtocolStackAddTunnel(KemProtocolStack* stack, const char* name, const KemProtocolStackParams* params,
                               KemProtocolStackCreateTunnelFunc create)
{
    if (!name || !params)
        return false;
    TunnelRecord* t = Allocate<TunnelRecord>(stack->allocator);
    if (!t)
        return false;
    if (!KemStringConstructCStr(&t->name, name, stack->allocator))
    {
        Free(stack->allocator, t);
        return false;
    }
    t->params = *params;
    // A null function is stored as it is; creating a tunnelled remote then fails. Unlike
    // transports and listeners, a tunnel is accepted in any state.
    t->create = create;
    void* item = t;
    KemMutexLock(&stack->lock);
    const bool ok = KemVector_KemVoidPtrPushBack(&stack->tunnels, &item);
    KemMutexUnlock(&stack->lock);
    if (!ok)
    {
        KemStringDestruct(&t->name);
        Free(stack->allocator, t);
    }
    return ok;
}

bool KemProtocolStackStart(KemProtocolStack* stack)
{
    KemMutexLock(&stack->lock);
    if (stack->state != KemProtocolStackStateStopped)
    {
        KemMutexUnlock(&stack->lock);
        return false;
    }
    KemMutexUnlock(&stack->lock);
    // The sockets are started without the lock, because the callbacks they may trigger take it.
    // The listener list stays fixed during this as long as the configuration calls are not made at
    // the same time as Start.
    for (KemVoidPtr* p = stack->listeners.begin; p != stack->listeners.end; ++p)
    {
        if (!KemTransportSocketStart(static_cast<ListenerRecord*>(*p)->socket, &stack->receiver.base))
        {
            // Stops the sockets started so far: when the third of three fails, the first and
            // second are stopped. The state was never changed, so Start can be tried again.
            for (KemVoidPtr* q = stack->listeners.begin; q != p; ++q)
                KemTransportSocketStop(static_cast<ListenerRecord*>(*q)->socket);
            return false;
        }
    }
    KemMutexLock(&stack->lock);
    // Set only when every listener is up, so a failed start is never seen as running.
    stack->state = KemProtocolStackStateRunning;
    KemMutexUnlock(&stack->lock);
    return true;
}

void KemProtocolStackStop(KemProtocolStack* stack)
{
    KemMutexLock(&stack->lock);
    if (stack->state == KemProtocolStackStateStopped)
    {
        KemMutexUnlock(&stack->lock);
        return;
    }
    // Changed before anything is closed: from now on KeepInboundConnection puts nothing back on
    // the list of new connections that is emptied below.
    stack->state = KemProtocolStackStateStopped;
    KemMutexUnlock(&stack->lock);

    // The listeners are stopped before the connections are closed, so that the list is not
    // refilled while it is being emptied.
    for (KemVoidPtr* p = stack->listeners.begin; p != stack->listeners.end; ++p)
        KemTransportSocketStop(static_cast<ListenerRecord*>(*p)->socket);

    // New connections are closed, oldest first.
    for (;;)
    {
        // The lock is taken anew for each connection, because the destruction itself has to run
        // without it. Marking the connection closed before the unlock keeps a close callback from
        // destroying it too.
        KemMutexLock(&stack->lock);
        if (KemList_KemVoidPtrEmpty(&stack->newConnections))
        {
            KemMutexUnlock(&stack->lock);
            break;
        }
        KemStackConnection* c =
            static_cast<KemStackConnection*>(KemList_KemVoidPtrBegin(&stack->newConnections)->value);
        Unlist(stack, c);
        c->state = KemStackConnectionStateClosed;
        CountFree(stack);
        KemMutexUnlock(&stack->lock);
        FreeConnection(stack, c);
    }

    // Every remote is stopped with a reference held; its connections are its own to close.
    KemVector_KemVoidPtr held;
    KemVector_KemVoidPtrConstructDefault(&held, stack->allocator);
    KemMutexLock(&stack->lock);
    const uint32_t count = (uint32_t)KemUnordered_KemString__KemVoidPtrSize(&stack->remotes);
    // Room for all remotes is reserved before any reference is taken, so the pushes below cannot
    // run out of space and lose a remote that already carries one. If the reserve fails, the loop
    // is skipped and no reference is left over.
    bool reserved = KemVector_KemVoidPtrReserve(&held, count);
    for (KemUnorderedNode_KemString__KemVoidPtr* n = KemUnordered_KemString__KemVoidPtrBegin(&stack->remotes);
         reserved && !IsEnd(stack, n); n = KemUnordered_KemString__KemVoidPtrNext(n))
    {
        KemRemoteEntity* remote = static_cast<KemRemoteEntity*>(n->value.second);
        KemRemoteEntityAddReference_(remote);
        // Done under the same lock as the reference, so that a connection closing at this moment
        // is either handled completely before or left to the remote.
        DetachConnections(remote);
        void* item = remote;
        KemVector_KemVoidPtrPushBack(&held, &item);
    }
    KemMutexUnlock(&stack->lock);
    if (!reserved)
        KEM_LOG_ERROR(Category(), "Out of memory stopping %u remotes", count);
    for (KemVoidPtr* p = held.begin; p != held.end; ++p)
    {
        KemRemoteEntity* remote = static_cast<KemRemoteEntity*>(*p);
        // Stopping runs without the stack's lock; the reference taken above keeps the remote alive
        // until the next call gives it back, which may hand it to the deletion thread.
        KemRemoteEntityStop_(remote);
        KemProtocolStackRemoveRemoteReference(stack, remote);
    }
    KemVector_KemVoidPtrDestruct(&held);
}

// ---- Remote entities ----

KemRemoteEntity* KemProtocolStackGetRemote(KemProtocolStack* stack, const char* uri, bool create,
                                           KemTransport* transport, const KemTransportAddress* remoteAddress,
                                           void* tunnelArgument)
{
    if (!uri)
        return nullptr;
    KemMutexLock(&stack->lock);
    // Lookup and creation share one locked section, so two threads asking for the same URI at once
    // get the same remote.
    KemUnorderedNode_KemString__KemVoidPtr* node = FindNode(stack, uri);
    KemRemoteEntity* remote = nullptr;
    bool found = false;
    if (!IsEnd(stack, node))
    {
        remote = static_cast<KemRemoteEntity*>(node->value.second);
        // The reference is taken before the unlock; otherwise the last holder could send the
        // remote to deletion before the caller has it.
        KemRemoteEntityAddReference_(remote);
        found = true;
    }
    else if (create)
        remote = transport ? CreateRemote(stack, transport, uri, remoteAddress)
                           : CreateRemoteByTunnel(stack, uri, tunnelArgument);
    KemMutexUnlock(&stack->lock);
    // Only a remote that was found needs the new address, since a created one got it in its
    // constructor. A call without a transport leaves a recorded address alone.
    if (found && transport && remoteAddress)
        KemRemoteEntitySetAddress(remote, remoteAddress);
    return remote;
}

KemRemoteEntity* KemProtocolStackGetOrCreateRemote(KemProtocolStack* stack, const char* uri,
                                                   KemTransport* transport, const KemTransportAddress* remoteAddress)
{
    return KemProtocolStackGetRemote(stack, uri, true, transport, remoteAddress, nullptr);
}

KemRemoteEntity* KemProtocolStackGetOrCreateRemoteByTunnel(KemProtocolStack* stack, const char* uri,
                                                           void* tunnelArgument)
{
    return KemProtocolStackGetRemote(stack, uri, true, nullptr, nullptr, tunnelArgument);
}

KemRemoteEntity* KemProtocolStackFindRemote(KemProtocolStack* stack, const char* uri)
{
    // With creation off, null means that the URI is unknown. A remote that is returned carries a
    // reference, to be given back with RemoveRemoteReference.
    return KemProtocolStackGetRemote(stack, uri, false, nullptr, nullptr, nullptr);
}

void KemProtocolStackAddRemoteReference(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    KemMutexLock(&stack->lock);
    // The caller must already hold a reference. A thread that has only a pointer uses HoldRemote,
    // which refuses a remote whose references are gone.
    KemRemoteEntityAddReference_(remote);
    KemMutexUnlock(&stack->lock);
}

void KemProtocolStackRemoveRemoteReference(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    bool queue = false;
    KemMutexLock(&stack->lock);
    if (KemRemoteEntityRemoveReference_(remote))
    {
        KemUnorderedNode_KemString__KemVoidPtr* node = FindNode(stack, KemStringGetCStr(&remote->remoteUri));
        // The node's value is compared too, because after this remote left the map a new one may
        // have been created under the same URI; erasing by URI alone would remove the wrong one.
        if (!IsEnd(stack, node) && node->value.second == remote)
        {
            // Erased under the same lock that saw the last reference go, so no lookup can return
            // the remote any more and the next packet for this URI creates a fresh one.
            KemUnordered_KemString__KemVoidPtrErase(&stack->remotes, node);
            // Must precede the detaching: it takes over only a connection that is still bound, and
            // whatever it leaves is then marked for the remote to destroy.
            KeepInboundConnection(stack, remote);
            DetachConnections(remote);
            queue = true;
            // Counted under the lock, so that destruct, which takes it, sees every hand-off
            // that has begun and waits for it before the queue goes away.
            stack->deletionPushes.fetch_add(1, std::memory_order_acq_rel);
        }
        else
        {
            // Out of the map already: its deletion waited for this reference.
            queue = TakeDeferred(stack, remote);
        }
    }
    KemMutexUnlock(&stack->lock);
    // Called after the unlock, because a refused push destroys the remote in this thread, and
    // DestroyRemote takes the lock itself.
    if (queue)
        QueueForDeletion(stack, remote);
}

void KemProtocolStackEndTunnelReport(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    // Counted down under the lock, so that the deletion, which looks under it, either
    // sees this report still running and waits, or sees it ended and goes ahead.
    KemMutexLock(&stack->lock);
    remote->tunnelReports.fetch_sub(1, std::memory_order_acq_rel);
    const bool queue = TakeDeferred(stack, remote);
    KemMutexUnlock(&stack->lock);
    if (queue)
        QueueForDeletion(stack, remote);
}

uint32_t KemProtocolStackGetDeferredRemoteCount(KemProtocolStack* stack)
{
    KemMutexGuard g(&stack->lock);
    return stack->deferredRemotes;
}

bool KemProtocolStackHoldRemote(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    KemMutexGuard g(&stack->lock);
    // A count of 0 means that the remote is on its way to deletion. The caller gets false and must
    // not use the remote or call ReleaseRemote.
    if (remote->refs <= 0)
        return false;
    KemRemoteEntityAddReference_(remote);
    // Counted under the lock, so that destruct, which takes it, sees every hold begun.
    stack->timerHolds.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void KemProtocolStackReleaseRemote(KemProtocolStack* stack, KemRemoteEntity* remote)
{
    // The reference goes first and the hold second. While the hold is counted, Destruct waits, so
    // the stack is still there for everything the removal does.
    KemProtocolStackRemoveRemoteReference(stack, remote);
    stack->timerHolds.fetch_sub(1, std::memory_order_acq_rel);
}

uint32_t KemProtocolStackGetRemoteCount(KemProtocolStack* stack)
{
    KemMutexLock(&stack->lock);
    // Counts the map only; remotes already taken out and waiting for deletion appear in the
    // deferred count.
    const uint32_t n = (uint32_t)KemUnordered_KemString__KemVoidPtrSize(&stack->remotes);
    KemMutexUnlock(&stack->lock);
    return n;
}

void KemProtocolStackLogStatistics(KemProtocolStack* stack)
{
    KemMutexLock(&stack->lock);
    // The lock is held for the whole walk, so no remote can leave the map or be destroyed while
    // its figures are logged.
    for (KemUnorderedNode_KemString__KemVoidPtr* n = KemUnordered_KemString__KemVoidPtrBegin(&stack->remotes);
         !IsEnd(stack, n); n = KemUnordered_KemString__KemVoidPtrNext(n))
        KemRemoteEntityLogStatistics(static_cast<KemRemoteEntity*>(n->value.second));
    KemMutexUnlock(&stack->lock);
}

// ---- Receive paths ----

KemRemoteEntity* KemProtocolStackGetRemoteForConnection(KemProtocolStack* stack, const char* uri,
                                                        KemStackConnection* connection)
{
    if (!uri)
        return nullptr;
    // The connection's peer, to hold against a peer the URI already names.
    KemSocketAddress from;
    bool haveFrom = false;
    {
        KemTransportAddress peer;
        // The peer is asked for before the lock is taken and copied into a local address, because
        // the queried object is destructed before the comparison.
        if (connection->connection && KemTransportConnectionGetRemoteAddress(connection->connection, &peer))
        {
            if (peer.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
            {
                KemSocketAddressAssign(&from, &peer.socketAddress);
                haveFrom = true;
            }
            KemTransportAddressDestruct(&peer);
        }
    }
    KemRemoteEntity* remote = nullptr;
    KemStackConnection* previous = nullptr;
    KemMutexLock(&stack->lock);
    switch (connection->state)
    {
    // A bound connection keeps its remote whatever URI the packet names: when it is bound to one
    // remote and a later packet names another, the first one is still returned.
    case KemStackConnectionStateBound:
        remote = connection->remote;
        KemRemoteEntityAddReference_(remote);
        KemMutexUnlock(&stack->lock);
        return remote;
    case KemStackConnectionStateNew:
        break;
    // A detached or closed connection is about to be destroyed by someone else and must not be
    // bound again.
    default:
        KemMutexUnlock(&stack->lock);
        return nullptr;
    }
    KemUnorderedNode_KemString__KemVoidPtr* node = FindNode(stack, uri);
    if (!IsEnd(stack, node))
    {
        remote = static_cast<KemRemoteEntity*>(node->value.second);
        // On a mismatch the connection stays on the list as new, so it is not tied to the remote
        // and remains subject to the expiry.
        if (!SourceMatches(remote, haveFrom ? &from : nullptr, uri))
        {
            KemMutexUnlock(&stack->lock);
            return nullptr;
        }
        KemRemoteEntityAddReference_(remote);
    }
    else
    {
        ListenerRecord* listener = ListenerOfSocket(stack, connection->socket);
        // No address is passed, so the remote starts without a recorded one; its peer is then
        // known through the inbound connection bound below.
        if (listener && MayCreateForPacket(stack, uri))
            remote = CreateRemoteWithListener(stack, listener, uri, nullptr);
        if (!remote)
        {
            KemMutexUnlock(&stack->lock);
            return nullptr;
        }
    }
    // Taken off the list in the same locked section that binds it, so the expiry can never close a
    // connection that a remote has begun to use.
    Unlist(stack, connection);
    connection->state = KemStackConnectionStateBound;
    connection->remote = remote;
    // A remote has one inbound connection. When the peer opens a second one, the new one takes its
    // place and the earlier one comes back here to be closed.
    previous = KemRemoteEntitySetInboundConnection(remote, connection);
    if (previous)
    {
        previous->state = KemStackConnectionStateClosed;
        CountFree(stack);
    }
    KemMutexUnlock(&stack->lock);
    if (previous)
        FreeConnection(stack, previous);
    // Tells the transactions of the remote that there is a connection to use. It runs after the
    // unlock, protected by the reference the caller is about to receive.
    KemTransactionManagerConnectionAttempt(&remote->transactions);
    return remote;
}

void KemProtocolStackProcessPacketFromTunnel(KemProtocolStack* stack, const char* text, void* tunnelArgument)
{
    if (!text)
        return;
    KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, Category(), text, -1);
    KemPacket* packet = KemPacketParse(text, stack->allocator);
    if (!packet)
    {
        KEM_LOG_ERROR(Category(), "Syntax Error");
        return;
    }
    // The text is used for the lookup and a possible creation, so the packet is freed only at the
    // very end.
    const char* uri = KemPacketGetSrcUriCStr(packet);
    KemMutexLock(&stack->lock);
    KemRemoteEntity* remote = nullptr;
    KemUnorderedNode_KemString__KemVoidPtr* node = FindNode(stack, uri);
    // No source address is compared here, as a tunnel delivers the text without one; the URI alone
    // selects the remote.
    if (!IsEnd(stack, node))
    {
        remote = static_cast<KemRemoteEntity*>(node->value.second);
        KemRemoteEntityAddReference_(remote);
    }
    else if (MayCreateForPacket(stack, uri))
        remote = CreateRemoteByTunnel(stack, uri, tunnelArgument);
    KemMutexUnlock(&stack->lock);
    if (remote)
    {
        // Runs without the stack's lock, so processing may call back into the stack. The reference
        // taken or received above covers it.
        KemRemoteEntityProcessPacket(remote, packet);
        KemProtocolStackRemoveRemoteReference(stack, remote);
    }
    KemPacketFree(packet);
}

void KemProtocolStackProcessPacket(KemProtocolStack* stack, KemTransportSocket*, const uint8_t* data,
                                   uint32_t length, KemTransport* transport, const KemTransportAddress* source)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The length is passed on because the received bytes need not end with a NUL.
    KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, Category(), text, length);
    KemPacket* packet = KemPacketParseBuffer(text, length, stack->allocator);
    if (!packet)
    {
        KEM_LOG_ERROR(Category(), "Syntax Error");
        return;
    }
    const char* uri = KemPacketGetSrcUriCStr(packet);
    // Stays null when the transport gives no socket address, in which case SourceMatches accepts
    // the packet.
    const KemSocketAddress* from =
        (source && (source->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)) ? &source->socketAddress : nullptr;
    KemRemoteEntity* remote = nullptr;
    bool created = false;
    KemMutexLock(&stack->lock);
    KemUnorderedNode_KemString__KemVoidPtr* node = FindNode(stack, uri);
    if (!IsEnd(stack, node))
    {
        remote = static_cast<KemRemoteEntity*>(node->value.second);
        // The check comes before the reference, so a refused packet leaves the count as it was and
        // only the packet has to be freed.
        if (SourceMatches(remote, from, uri))
            KemRemoteEntityAddReference_(remote);
        else
            remote = nullptr;
    }
    else if (MayCreateForPacket(stack, uri))
    {
        remote = CreateRemote(stack, transport, uri, source);
        created = true;
    }
    KemMutexUnlock(&stack->lock);
    if (remote)
    {
        // An existing remote takes over the sender's full address. The IP address has just been
        // compared where both were known, but the port may have changed since the last packet.
        if (!created && source)
            KemRemoteEntitySetAddress(remote, source);
        KemRemoteEntityProcessPacket(remote, packet);
        // If this was the last reference, as for a new remote nobody else took up, the remote
        // leaves the map and goes to deletion.
        KemProtocolStackRemoveRemoteReference(stack, remote);
    }
    KemPacketFree(packet);
}

void KemProtocolStackExpireNewConnections(KemProtocolStack* stack)
{
    // Connections created before this moment are too old. If the time were 100 and the expiry 30,
    // the limit would be 70: one created at 69 is closed, one created at 70 stays.
    const KemTime limit = KemProtocolStackGetCurrentTime(stack) - KEM_PROTOCOL_STACK_NEW_CONNECTION_EXPIRY;
    for (;;)
    {
        KemMutexLock(&stack->lock);
        if (KemList_KemVoidPtrEmpty(&stack->newConnections))
        {
            KemMutexUnlock(&stack->lock);
            return;
        }
        KemStackConnection* c =
            static_cast<KemStackConnection*>(KemList_KemVoidPtrBegin(&stack->newConnections)->value);
        // Entries are added at the back with the current time, so the first is the oldest; once it
        // is young enough, all behind it are too and the sweep can end.
        if (c->createdAt >= limit)
        {
            KemMutexUnlock(&stack->lock);
            return;
        }
        if (KemLogMayWant(KemLogLevelWarning, Category()))
        {
            // Starts as an empty string, so the warning prints nothing for the address if the call
            // below does not fill it.
            char text[80] = "";
            KemTransportConnectionGetRemoteAddressAsStr(c->connection, text, sizeof text);
            KEM_LOG_WARNING(Category(), "No data received on connection from %s. Closing.", text);
        }
        // State, list and count change before the unlock, so that neither a packet nor a close
        // callback can claim the connection while it is being destroyed.
        c->state = KemStackConnectionStateClosed;
        Unlist(stack, c);
        CountFree(stack);
        KemMutexUnlock(&stack->lock);
        FreeConnection(stack, c);
    }
}

uint32_t KemProtocolStackGetNewConnectionCount(KemProtocolStack* stack)
{
    KemMutexLock(&stack->lock);
    const uint32_t n = (uint32_t)KemList_KemVoidPtrSize(&stack->newConnections);
    KemMutexUnlock(&stack->lock);
    return n;
}

// ---- Accessors ----

KemAllocator* KemProtocolStackGetAllocator(KemProtocolStack* stack)
{
    return stack->allocator;
}

KemTimerManager* KemProtocolStackGetTimerManager(KemProtocolStack* stack)
{
    return stack->timerManager;
}

KemTime KemProtocolStackGetCurrentTime(KemProtocolStack* stack)
{
    // With a timer manager, ages are measured on the same clock as the timers; without one the
    // monotonic system clock is used. Values of the two must not be mixed.
    return stack->timerManager ? KemTimerManagerGetCurrentTime(stack->timerManager)
                               : KemTimeGetCurrentMonotonicTime();
}

KemAllocator* KemProtocolStackGetTransactionAllocator(KemProtocolStack* stack)
{
    // The pool belongs to the stack and ends with it, so everything allocated from it has to be
    // returned before Destruct releases the pools.
    return &stack->transactionPool;
}

KemAllocator* KemProtocolStackGetNodeAllocator(KemProtocolStack* stack)
{
    return &stack->nodePool;
}

KemAllocator* KemProtocolStackGetTimerAllocator(KemProtocolStack* stack)
{
    return &stack->timerPool;
}

KemProtocolStackRequestHandler KemProtocolStackGetRequestHandler(KemProtocolStack* stack, void** userData)
{
    KemMutexLock(&stack->lock);
    KemProtocolStackRequestHandler h = stack->requestHandler;
    // The handler and its data are read in one locked section. A caller that needs only the
    // handler may pass null for the data.
    if (userData)
        *userData = stack->requestHandlerData;
    KemMutexUnlock(&stack->lock);
    return h;
}
