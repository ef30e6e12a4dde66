// The ICE media stream: construction, local candidates and gathering, remote state and
// candidates, the data path, the queries and the life cycle. Checks are in
// KemIceMediaStreamChecks.cpp, the responder in KemIceMediaStreamResponder.cpp.
#include "Ice/KemIceMediaStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Ice/KemIceMediaStreamInternal.h"
#include "Os/KemAssert.h"
#include "Os/KemClock.h"
#include "Transport/KemUdpTransport.h"

using namespace KemIceStreamInternal;

#define CATEGORY KEM_ICE_CATEGORY

namespace KemIceStreamInternal
{

// Removes the first entry equal to p and leaves any later duplicate in place. The list holds plain
// pointers, so what p points at is not freed here. False means p was not in the list;
// SlotUnregister and RetireLocalCandidate ignore that result.
bool RemovePtr(KemVector_KemVoidPtr* v, void* p)
{
    for (uint32_t i = 0; i < Count(v); ++i)
        if (*KemVector_KemVoidPtrAt(v, i) == p)
        {
            // The loop ends right after the erase, since the entries behind this one have moved
            // and the index no longer fits them.
            KemVector_KemVoidPtrErase(v, KemVector_KemVoidPtrAt(v, i));
            return true;
        }
    return false;
}

// The text lives inside the object, so a pointer to it is good for as long as the AddressText
// itself. A null address gives an empty string, which lets a log call print the text without a
// check of its own.
AddressText::AddressText(const KemTransportAddress* a)
{
    text[0] = 0;
    if (a)
        KemTransportAddressGetAddressAsStr(a, text, sizeof text);
}

// For a bare socket address, printed with its port. Unlike the constructor above there is no null
// check, so the caller must have an address to give.
AddressText::AddressText(const KemSocketAddress* a)
{
    KemSocketAddressToStringWithPort(a, text, sizeof text);
}

// The foundation string exists only while its presence bit is set, so the bit is tested before the
// string is read. The result points into the address: it goes bad when the foundation is assigned
// again or the address is destructed.
const char* FoundationOf(const KemTransportAddress* a)
{
    return (a->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION) ? KemStringGetCStr(&a->foundation) : "";
}

// An address without a transport counts as not datagram, which gives it the stream rules in
// KemIceComputePriority.
bool IsDatagram(const KemTransportAddress* a)
{
    return a->transport && KemTransportIsConnectionless(a->transport);
}

// Two different transport objects still count as the same when their names are equal. The pointer
// test comes first and spares the string comparison in the common case.
bool SameTransport(const KemTransportAddress* a, const KemTransportAddress* b)
{
    return a->transport == b->transport ||
           strcmp(KemTransportAddressGetTransportName(a), KemTransportAddressGetTransportName(b)) == 0;
}

// The socketAddress field has a meaning only while this bit is set, so FindRemote, ServerResponse
// and the static mapping match ask here before they compare addresses.
bool HasSocketAddress(const KemTransportAddress* a)
{
    return a->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS;
}

// Zero stands for "no mode given". KemIceMediaStreamStartAddressGathering relies on that: a stream
// address with mode 0 is set up twice, once active and once passive.
int32_t ModeOf(const KemTransportAddress* a)
{
    return (a->presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE) ? a->connectionMode : 0;
}

bool IsLoopback(const KemTransportAddress* a)
{
    return HasSocketAddress(a) && KemSocketAddressIsLoopback(&a->socketAddress);
}

// Reads the time from the session's timer service, so that the result can be compared with the
// times its timers work on. The timing in DestroyLocal uses the monotonic clock instead.
KemTime Now(KemIceMediaStream* s)
{
    return KemTimerManagerGetCurrentTime(s->session->timerService);
}

// The user pointer is handed back untyped, and the slot's kind says what to cast it to: a local
// candidate for server and refresh requests, a candidate pair for checks and nominations. A wrong
// kind would therefore cast to the wrong record.
void SlotInit(KemIceRequestSlot* slot, void* user)
{
    slot->kind = KemIceRequestNone;
    KemDataBufferConstruct(&slot->transactionId, 0, nullptr);
    slot->user = user;
}

// Puts the slot in the list that SlotLive searches. NewLocal calls this during gathering with the
// stream's lock already held, so the lock has to let the same thread enter again.
bool SlotRegister(KemIceMediaStream* s, KemIceRequestSlot* slot)
{
    KemMutexGuard lock(LockOf(s));
    return Push(&s->liveSlots, slot);
}

// Has to run before the memory around the slot is freed: from here on a late callback that still
// carries the pointer finds no live slot and drops its result.
void SlotUnregister(KemIceMediaStream* s, KemIceRequestSlot* slot)
{
    KemMutexGuard lock(LockOf(s));
    RemovePtr(&s->liveSlots, slot);
}

// Compares pointers and never reads through the slot, so it may be asked about a record that has
// been freed. The caller holds the stream's lock. Because freed memory can be handed out again,
// OnMessage also compares the transaction id.
bool SlotLive(KemIceMediaStream* s, const KemIceRequestSlot* slot)
{
    for (uint32_t i = 0; i < Count(&s->liveSlots); ++i)
        if (*KemVector_KemVoidPtrAt(&s->liveSlots, i) == slot)
            return true;
    return false;
}

// Leaves the slot free for the next request but still constructed: the id is torn down and built
// anew as an empty buffer. Whoever frees the slot must therefore destruct the id once more, as
// DestroyLocal does.
void SlotClear(KemIceRequestSlot* slot)
{
    slot->kind = KemIceRequestNone;
    KemDataBufferDestruct(&slot->transactionId);
    KemDataBufferConstruct(&slot->transactionId, 0, nullptr);
}

bool SlotSet(KemIceRequestSlot* slot, int32_t kind, const KemDataBuffer* transactionId)
{
    // The id is copied before the kind is written. If the copy fails the kind stays as it was, so
    // a free slot does not start to look like one with a request under way.
    if (!KemDataBufferAssign(&slot->transactionId, transactionId))
        return false;
    slot->kind = kind;
    return true;
}

namespace
{
// One connection waiting to be closed. DeferClose allocates the record and AfterUnlock frees it;
// the endpoint is only pointed at, so the host candidate that owns it has to outlive the record.
struct DeferredClose
{
    KemStunEndpoint* endpoint;
    KemStunConnection* connection;
};
} // namespace

// Called with the stream's lock held. Closing a connection can wait for callbacks that want this
// lock, so the close is queued here and carried out by AfterUnlock. A null connection is accepted
// and ignored.
void DeferClose(KemIceMediaStream* s, KemStunEndpoint* endpoint, KemStunConnection* connection)
{
    if (!connection)
        return;
    auto* d = static_cast<DeferredClose*>(KemAllocatorAllocate(s->allocator, sizeof(DeferredClose)));
    if (d)
    {
        d->endpoint = endpoint;
        d->connection = connection;
        if (Push(&s->deferredCloses, d))
            return;
        // The record did not get into the list, so nobody else would free it. Control then falls
        // through to the plain shut-down below.
        KemAllocatorDeallocate(s->allocator, d, sizeof *d);
    }
    // Without memory the connection is only shut: its record goes with the endpoint.
    KemTransportConnectionShutDown(connection->connection);
}

namespace
{
// The stream connection whose endpoint callback runs on this thread: closing it from inside
// its own callback would free it under the endpoint's feet, so its close waits for a later
// caller.
thread_local KemStunConnection* t_callbackConnection = nullptr;

// Notes for the length of one endpoint callback which connection it belongs to, and puts the
// former value back at the end. Saving the old value keeps nested callbacks on one thread right:
// when the inner one ends, the outer connection is marked again.
struct CallbackConnectionScope
{
    KemStunConnection* saved;
    explicit CallbackConnectionScope(KemStunConnection* c) : saved(t_callbackConnection) { t_callbackConnection = c; }
    ~CallbackConnectionScope() { t_callbackConnection = saved; }
};
} // namespace

// Cancels and releases the host look-ups taken out of the stream, then the list; without the
// stream's lock, since a cancel waits for a callback on its way.
void CancelLookups(KemVector_KemVoidPtr* lookups)
{
    for (uint32_t i = 0; i < Count(lookups); ++i)
    {
        auto* r = ItemAt<KemHostRequest>(lookups, i);
        // The callers have already set the candidate's nat64Lookup to null. A Nat64Done that is on
        // its way then sees that the request is no longer the candidate's and leaves the release
        // to this loop, so it happens once.
        KemHostRequestCancel(r, nullptr);
        KemHostRequestRelease(r);
    }
    KemVector_KemVoidPtrDestruct(lookups);
}

// Carries out what lock holders could only queue: connection closes, the stream timer's start and
// the reports of closed components. Call it after giving up the lock. Closing may queue more work,
// so the loop repeats until a pass finds nothing it can do.
void AfterUnlock(KemIceMediaStream* s)
{
    for (;;)
    {
        KemVector_KemVoidPtr closes, closed;
        KemVector_KemVoidPtrConstructDefault(&closes, s->allocator);
        KemVector_KemVoidPtrConstructDefault(&closed, s->allocator);
        KemMutexLock(LockOf(s));
        // Swapping with empty lists takes the whole queue in one short locked step. Entries added
        // while this pass works go into the stream's lists and are met by the next pass.
        KemVector_KemVoidPtrSwap(&closes, &s->deferredCloses);
        KemVector_KemVoidPtrSwap(&closed, &s->closedComponents);
        // The wish for a timer is dropped below even when the guard is closing. A stream that is
        // being stopped therefore does not get its timer started again from here.
        const bool startTimer = s->streamTimerWanted && !KemCallbackGuardIsClosing(&s->guard);
        const KemTime delay = s->streamTimerDelay;
        s->streamTimerWanted = false;
        KemMutexUnlock(LockOf(s));
        // Started without the lock, because a timer start waits for a running callback of that
        // timer to end, and such a callback may itself want the lock.
        if (startTimer)
            KemTimerStart(&s->streamTimer, delay);
        // Stays true when the pass did nothing but put back closes that this thread may not do
        // yet. Counting those as work would make the loop spin on the same entry for ever.
        bool none = Count(&closed) == 0;
        for (uint32_t i = 0; i < Count(&closes); ++i)
        {
            auto* d = ItemAt<DeferredClose>(&closes, i);
            // This thread is inside that connection's own callback, so the entry goes back in the
            // queue. A later AfterUnlock, called outside that callback, closes it.
            if (d->connection == t_callbackConnection)
            {
                KemMutexLock(LockOf(s));
                const bool kept = Push(&s->deferredCloses, d);
                KemMutexUnlock(LockOf(s));
                if (kept)
                    continue;
                // The entry could not be put back for want of memory. The connection is shut
                // instead of closed, and the queue record is freed here because no list holds it
                // any more.
                KemTransportConnectionShutDown(d->connection->connection);
                KemAllocatorDeallocate(s->allocator, d, sizeof *d);
                continue;
            }
            none = false;
            KemStunEndpointCloseConnection(d->endpoint, d->connection);
            KemAllocatorDeallocate(s->allocator, d, sizeof *d);
        }
        // The entries are component numbers stored in the pointer value itself, not addresses,
        // hence the cast. The owner's callback runs without the lock and may call back into the
        // stream.
        for (uint32_t i = 0; i < Count(&closed); ++i)
            if (s->componentClosedCallback)
                s->componentClosedCallback(s, (uint32_t)(uintptr_t)*KemVector_KemVoidPtrAt(&closed, i));
        KemVector_KemVoidPtrDestruct(&closes);
        KemVector_KemVoidPtrDestruct(&closed);
        if (none)
            return;
    }
}

// Rebuilds the small record that lets OnNonStun pass media without the lock. It must follow each
// change of comp->selected or of that pair's connection. With no selected pair or no remote UDP
// address the route becomes null, and packets take the locked path.
void UpdateRoute(KemIceMediaStream* s, KemIceComponent* comp)
{
    KemIceMediaRoute* fresh = nullptr;
    KemIceCandidatePair* p = comp->selected;
    KemSocketAddress remote;
    if (p && p->connection && KemUdpConnectionGetRemoteSocketAddress(p->connection->connection, &remote))
    {
        // If this allocation fails the route is null too. That costs speed and no packets, since
        // the locked path in OnNonStun decides by the same selected pair.
        fresh = static_cast<KemIceMediaRoute*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceMediaRoute)));
        if (fresh)
        {
            fresh->local = p->local;
            fresh->remote = remote;
        }
    }
    // The record is complete before the exchange publishes it. The release half pairs with the
    // acquire load in OnNonStun, so a packet that sees the new pointer also sees its local and
    // remote fields.
    KemIceMediaRoute* old = comp->route.exchange(fresh, std::memory_order_acq_rel);
    // Packets may still read the old route; it is freed once the packet gate is closed.
    if (old && !Push(&s->retiredRoutes, old))
    {
        comp->route.store(nullptr, std::memory_order_release); // keep the old one reachable
        if (fresh)
            KemAllocatorDeallocate(s->allocator, fresh, sizeof *fresh);
        comp->route.store(old, std::memory_order_release);
    }
}

// Frees the replaced routes and the current ones. Packets read routes without the lock, so holding
// it is not enough here: the sockets must have been stopped first, as in KemIceMediaStreamReset
// and KemIceMediaStreamDestruct.
void FreeRoutes(KemIceMediaStream* s)
{
    for (uint32_t i = 0; i < Count(&s->retiredRoutes); ++i)
        KemAllocatorDeallocate(s->allocator, ItemAt<KemIceMediaRoute>(&s->retiredRoutes, i), sizeof(KemIceMediaRoute));
    KemVector_KemVoidPtrClear(&s->retiredRoutes);
    for (uint32_t c = 1; c <= s->componentCount; ++c)
        if (KemIceMediaRoute* r = ComponentOf(s, c)->route.exchange(nullptr))
            KemAllocatorDeallocate(s->allocator, r, sizeof *r);
}

} // namespace KemIceStreamInternal

// ---- Priorities ------------------------------------------------------------------------------

uint32_t KemIceComputePriority(int32_t type, int32_t connectionMode, bool interfaceFirst, uint32_t addressIndex,
                               uint32_t mappingIndex, uint32_t component, bool datagram, int32_t adjustment)
{
    // The type decides first in the usual layout: host 126, peer-reflexive 110, server-reflexive
    // 100, anything else 0.
    int32_t t = type == KemTransportAddressTypeHost              ? 126
                : type == KemTransportAddressTypeServerReflexive ? 100
                : type == KemTransportAddressTypePeerReflexive   ? 110
                                                                 : 0;
    // The adjustment moves a candidate within the type scale. A static mapping passes -10 and ends
    // at 90, below the 100 of an address learned from a server. The clamp to 0..127 keeps the
    // value in seven bits, so it cannot spill into its neighbour.
    t += adjustment;
    t = t < 0 ? 0 : t > 127 ? 127 : t;
    const uint32_t T = (uint32_t)t;
    // Four bits that put datagram candidates (15) ahead of stream candidates (6) of the same type.
    const uint32_t P = datagram ? 15 : 6;
    // Three bits for the direction of a connection. Among stream candidates active (5) ranks above
    // passive (2), while simultaneous opening and an address without a mode share the top value
    // with datagrams.
    uint32_t D;
    if (datagram)
        D = 7;
    else
        switch (connectionMode)
        {
        case KemTransportAddressConnectionModeActive:
            D = 5;
            break;
        case KemTransportAddressConnectionModePassive:
            D = 2;
            break;
        case KemTransportAddressConnectionModeSimultaneous:
            D = 7;
            break;
        case 0:
            D = 7;
            break;
        default:
            D = 0;
            break;
        }
    // The first mapping gets 7, the eighth gets 0, and further ones share that 0. Without the test
    // the unsigned subtraction would wrap for an index of 8 and fill the higher fields.
    const uint32_t M = mappingIndex > 7 ? 0 : 7 - mappingIndex;
    // Only 64 interfaces fit the six bits; later ones share the lowest preference rather
    // than spilling into the neighbouring fields.
    const uint32_t I = addressIndex > 63 ? 0 : 63 - addressIndex;
    // Lower component numbers rank higher: component 1 gives 255, component 2 gives 254. From 256
    // on the field is 0.
    const uint32_t c = component > 255 ? 0 : 256 - component;
    // With this session setting the interface outranks the type. A datagram host candidate with
    // index 0, mapping 0 and component 1 gives 63<<25 | 126<<18 | 15<<14 | 7<<11 | 7<<8 | 255,
    // which is 0x7FFBFFFF. The top bit stays clear.
    if (interfaceFirst)
        return I << 25 | T << 18 | P << 14 | D << 11 | M << 8 | (c & 0xFF);
    // The same candidate in the usual layout gives 126<<24 | 15<<20 | 7<<17 | 7<<14 | 63<<8 | 255
    // = 0x7EFFFFFF. As an active stream candidate it has 6 and 5 in the second and third field and
    // comes to 0x7E6BFFFF.
    return T << 24 | P << 20 | D << 17 | M << 14 | I << 8 | (c & 0xFF);
}

// Both ends get the same number for a pair when they pass the two priorities in the same roles.
// The smaller priority fills the upper half, so a pair is ranked by its weaker side first.
uint64_t KemIceComputePairPriority(uint32_t g, uint32_t d)
{
    const uint64_t lo = g < d ? g : d, hi = g < d ? d : g;
    // For g = 3 and d = 5 this is 3·2^32 + 10, and with the two swapped 3·2^32 + 11: the last bit
    // tells the two cases apart. Priorities from KemIceComputePriority stay below 2^31, so the
    // doubled term cannot carry into the upper half.
    return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

namespace
{

// The presence bit also records whether the string has been constructed. With the bit set the
// string is assigned to, without it the string has to be constructed first.
bool SetFoundation(KemTransportAddress* a, const char* text)
{
    if (a->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION)
    {
        if (!KemStringAssignCStr(&a->foundation, text))
        {
            // After a failed assignment the string is destructed and the bit cleared together, so
            // that the two keep agreeing and nobody reads or destructs the string again.
            KemStringDestruct(&a->foundation);
            a->presence &= ~KEM_TRANSPORT_ADDRESS_FOUNDATION;
            return false;
        }
        return true;
    }
    if (!KemStringConstructCStr(&a->foundation, text, KemAllocatorGetDefault()))
        return false;
    a->presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION;
    return true;
}

void SetRelated(KemTransportAddress* a, const KemSocketAddress* related)
{
    KemSocketAddressAssign(&a->relatedAddress, related);
    a->presence |= KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
}

// The value and its presence bit are set together because readers go by the bits: TypeOf gives 0
// without the type bit, whatever the type field holds.
void SetIce(KemTransportAddress* a, uint32_t priority, int32_t type)
{
    a->priority = priority;
    a->type = type;
    a->presence |= KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
}

// Zero stands for an address without a type, so a stale type field is not taken for a real one.
int32_t TypeOf(const KemTransportAddress* a)
{
    return (a->presence & KEM_TRANSPORT_ADDRESS_TYPE) ? a->type : 0;
}

bool IsDefaultMarked(const KemTransportAddress* a)
{
    return a->presence & KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
}

// Sets or clears the default mark without touching the other presence bits. ChooseDefault moves
// the mark among local candidates, and KemIceMediaStreamSetRemoteAddresses leaves it on the one
// remote candidate it takes as default.
void Mark(KemTransportAddress* a, bool on)
{
    if (on)
        a->presence |= KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    else
        a->presence &= ~KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
}

// The session knows streams by their base member only. The cast back holds as long as base sits at
// the very start of KemIceMediaStream, so no field may be put in front of it.
KemIceMediaStream* StreamOf(KemIceSessionStream* base)
{
    return reinterpret_cast<KemIceMediaStream*>(base);
}

// ---- Candidate records -----------------------------------------------------------------------

KemIceLocalCandidate* NewLocal(KemIceMediaStream* s, uint32_t component, const KemTransportAddress* address,
                               bool onDefault)
{
    auto* c = static_cast<KemIceLocalCandidate*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceLocalCandidate)));
    if (!c)
        return nullptr;
    // Zeroing gives all flags, pointers and counters their "nothing there" value. DestroyLocal
    // decides by these flags what there is to take down, so a half-built candidate can be passed
    // to it. Constructed members must follow this line.
    memset(static_cast<void*>(c), 0, sizeof *c);
    if (!KemTransportAddressConstructCopy(&c->address, address))
    {
        KemAllocatorDeallocate(s->allocator, c, sizeof *c);
        return nullptr;
    }
    c->component = component;
    c->stream = s;
    // The candidate is its own slot's user, which is how OnMessage and OnRequestEnded find their
    // way from a server answer back to this record.
    SlotInit(&c->request, c);
    KemVector_KemIpPrefixConstructDefault(&c->nat64Prefixes, s->allocator);
    c->onDefaultInterface = onDefault;
    // An unregistered slot would have its answers ignored as late ones, so the candidate is of no
    // use without this entry and is taken apart again.
    if (!SlotRegister(s, &c->request))
    {
        KemDataBufferDestruct(&c->request.transactionId);
        KemTransportAddressDestruct(&c->address);
        KemAllocatorDeallocate(s->allocator, c, sizeof *c);
        return nullptr;
    }
    return c;
}

// Adds delta to the counter that matches the candidate's present state. Any change of state or of
// serverRequestOutstanding has to be framed by a call with -1 before and +1 after, or the counters
// drift. Invalid and duplicate candidates are in no counter.
void CountState(KemIceComponent* comp, const KemIceLocalCandidate* c, int delta)
{
    switch (c->address.state)
    {
    case KemTransportAddressStateValid:
        comp->validCount += delta;
        break;
    case KemTransportAddressStatePending:
        if (c->serverRequestOutstanding)
            comp->pendingWithRequestCount += delta;
        else
            comp->pendingCount += delta;
        break;
    default:
        break;
    }
}

// Offers c as its component's default local candidate. Nothing changes once a pair is selected or
// checking is complete, and a candidate that is not valid is never taken.
void ChooseDefault(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (s->checkingState == KemIceStateComplete || comp->selected || c->address.state != KemTransportAddressStateValid)
        return;
    KemIceLocalCandidate* d = comp->defaultLocal;
    bool take = false;
    // With no usable default any valid candidate will do. Otherwise a server-reflexive candidate
    // replaces a host one despite its lower priority (type value 100 against 126), while a host
    // does not replace a server-reflexive one.
    if (!d || d->retired || d->address.state != KemTransportAddressStateValid)
        take = true;
    else if (TypeOf(&d->address) == KemTransportAddressTypeHost &&
             TypeOf(&c->address) == KemTransportAddressTypeServerReflexive)
        take = true;
    else if (TypeOf(&d->address) == TypeOf(&c->address))
    {
        // Within one type the default interface comes first and the priority second. At equal
        // priority the earlier candidate keeps the mark, so the choice does not flip between
        // equals.
        if (c->onDefaultInterface && !d->onDefaultInterface)
            take = true;
        else if (c->onDefaultInterface == d->onDefaultInterface && c->address.priority > d->address.priority)
            take = true;
    }
    if (!take)
        return;
    // The old mark goes before the new one is set, which keeps at most one marked local candidate
    // in a component.
    if (d)
        Mark(&d->address, false);
    Mark(&c->address, true);
    comp->defaultLocal = c;
}

// The push is the one step that can fail, and it comes before the counters are touched. On false
// nothing has changed and the caller still owns the candidate.
bool AddLocalCandidate(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (!Push(&comp->localCandidates, c))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not insert ICE host candidate into candidate list");
        return false;
    }
    ++comp->localCandidateCount;
    CountState(comp, c, 1);
    ChooseDefault(s, c);
    return true;
}

void DestroyLocal(KemIceMediaStream* s, KemIceLocalCandidate* c);

// A candidate derived from base (server-reflexive, static mapping, peer-reflexive), made from
// the finished address, which this destroys; not yet in the list. Null, logged with the
// candidate's kind, when it cannot be made.
KemIceLocalCandidate* NewDerivedLocal(KemIceMediaStream* s, KemIceLocalCandidate* base, KemTransportAddress* a,
                                      const char* kind)
{
    // NewLocal works from a copy of the address, so the caller's one is destructed here whether or
    // not the candidate came about. The caller must not use or destruct it afterwards.
    KemIceLocalCandidate* c = NewLocal(s, base->component, a, base->onDefaultInterface);
    KemTransportAddressDestruct(a);
    if (!c)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not insert ICE %s candidate into candidate list", kind);
        return nullptr;
    }
    c->base = base;
    // The host's address index is inherited, so priorities worked out for the derived candidate
    // later fall in line with those of its host.
    c->addressIndex = base->addressIndex;
    return c;
}

// Enters the candidate in its component's list, or destroys it.
bool AddOrDestroyLocal(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    if (AddLocalCandidate(s, c))
        return true;
    DestroyLocal(s, c);
    return false;
}

} // namespace

namespace KemIceStreamInternal
{

// Changes of state after a candidate is in its list go through here, because the component's
// counters and its default candidate both depend on the state and have to move with it.
void SetCandidateState(KemIceMediaStream* s, KemIceLocalCandidate* c, int32_t state)
{
    KemIceComponent* comp = ComponentOf(s, c->component);
    // RetireLocalCandidate has already taken a retired candidate out of the counters. Counting it
    // again would push them below the true number.
    if (!c->retired)
        CountState(comp, c, -1);
    c->address.state = state;
    // The flag belongs to the pending state alone. It is cleared between the two counts: the first
    // must still find the candidate under its old counter, the second under its new one.
    if (state != KemTransportAddressStatePending)
        c->serverRequestOutstanding = false;
    if (!c->retired)
    {
        CountState(comp, c, 1);
        if (state == KemTransportAddressStateValid)
            ChooseDefault(s, c);
        else if (comp->defaultLocal == c)
        {
            // The mark goes back to the best valid candidate left.
            Mark(&c->address, false);
            // Cleared before the search, so the first valid candidate is taken whatever its type
            // and the later ones have to beat it by the rules of ChooseDefault.
            comp->defaultLocal = nullptr;
            for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
                ChooseDefault(s, ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i));
        }
    }
}

// Takes a candidate out of use while callbacks may still hold a pointer to it. It leaves the live
// list, the counters and the default place now, and FreeRetired destroys it later without the
// lock. A second call does nothing.
void RetireLocalCandidate(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (c->retired)
        return;
    CountState(comp, c, -1);
    --comp->localCandidateCount;
    RemovePtr(&comp->localCandidates, c);
    // Set before the request is stopped below. When the stop is reported through OnRequestEnded,
    // ServerRequestEnded finds a retired candidate, clears the slot and leaves the counters alone.
    c->retired = true;
    if (comp->defaultLocal == c)
        comp->defaultLocal = nullptr;
    if (c->serverConnection && c->base)
    {
        if (c->request.kind != KemIceRequestNone && c->base->hasEndpoint)
            KemStunEndpointStopRequest(&c->base->endpoint, &c->request.transactionId);
        DeferClose(s, &c->base->endpoint, c->serverConnection);
        c->serverConnection = nullptr;
        // The value 4 goes together with a null serverConnection, here as in
        // CloseServerConnection. RefreshExpiry sends nothing in that state.
        c->connectionState = 4;
    }
    if (!Push(&comp->retiredLocalCandidates, c))
        KEM_LOG_ERROR(CATEGORY, "Could not retire ICE local candidate %p", (void*)c);
}

// Takes mode, address index and transport kind from the host behind the candidate. For a datagram
// host with index 0, component 1 and the usual layout the result is 0x6EFFFFFF, between host
// (0x7E) and server-reflexive (0x64).
uint32_t PeerReflexivePriorityOf(KemIceMediaStream* s, const KemIceLocalCandidate* c)
{
    const KemIceLocalCandidate* host = c->base ? c->base : c;
    return KemIceComputePriority(KemTransportAddressTypePeerReflexive, ModeOf(&host->address),
                                 s->session->interfaceFirstPriority, host->addressIndex, 0, c->component,
                                 IsDatagram(&host->address), 0);
}

KemIceLocalCandidate* AddLocalPeerReflexiveCandidate(KemIceMediaStream* s, KemIceLocalCandidate* base,
                                                     const KemSocketAddress* mapped,
                                                     const KemIceRemoteCandidate* remote)
{
    // The name joins the base's address index with the remote foundation: index 0 towards a remote
    // "H1" gives "P0-H1". Addresses found from one base towards equal remote foundations thus
    // share a foundation. Longer names are cut to the buffer.
    char foundation[128];
    snprintf(foundation, sizeof foundation, "P%lu-%s", (unsigned long)base->addressIndex,
             FoundationOf(&remote->address));
    KemTransportAddress a;
    if (!KemTransportAddressConstructFromSocketAddress(&a, base->address.transport, mapped))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE address for ICE peer-reflexive candidate");
        return nullptr;
    }
    // Mode 0 means the base has none, as with datagrams, and then the new address gets no mode bit
    // either.
    if (ModeOf(&base->address))
    {
        a.connectionMode = base->address.connectionMode;
        a.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    }
    if (!SetFoundation(&a, foundation))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set foundation for ICE peer-reflexive candidate");
        KemTransportAddressDestruct(&a);
        return nullptr;
    }
    SetIce(&a, PeerReflexivePriorityOf(s, base), KemTransportAddressTypePeerReflexive);
    SetRelated(&a, &base->address.socketAddress);
    // No server request follows for this kind, so it starts out valid. AddLocalCandidate then
    // counts it as valid and may make it the default.
    a.state = KemTransportAddressStateValid;
    KemIceLocalCandidate* c = NewDerivedLocal(s, base, &a, "peer-reflexive");
    // The result is either a candidate that is in the component's list or null with everything
    // freed, so the caller has no clean-up to do.
    return c && AddOrDestroyLocal(s, c) ? c : nullptr;
}

// Transport name and socket address alone identify a remote candidate. Foundation and priority are
// left out on purpose of the match: KemIceMediaStreamSetRemoteAddresses uses it to find an entry
// whose foundation or priority differs.
KemIceRemoteCandidate* FindRemote(KemIceComponent* comp, const KemTransportAddress* address)
{
    for (uint32_t i = 0; i < Count(&comp->remoteCandidates); ++i)
    {
        auto* r = ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, i);
        if (SameTransport(&r->address, address) && HasSocketAddress(&r->address) && HasSocketAddress(address) &&
            KemSocketAddressEqual(&r->address.socketAddress, &address->socketAddress))
            return r;
    }
    return nullptr;
}

KemIceRemoteCandidate* AddRemotePeerReflexiveCandidate(KemIceMediaStream* s, uint32_t component,
                                                       const KemTransportAddress* source)
{
    // The session hands out the number, so two learned candidates of its streams get different
    // names. The leading '*' is not among the characters ICE allows in a signalled foundation,
    // which keeps these names apart from valid ones of the far end.
    char foundation[32];
    snprintf(foundation, sizeof foundation, "*P%lu",
             (unsigned long)KemIceMultimediaSessionNextPeerReflexiveNumber(s->session));
    // The record is not zeroed. A field added to KemIceRemoteCandidate has to be set here and in
    // KemIceMediaStreamSetRemoteAddresses, the other place that makes one.
    auto* r = static_cast<KemIceRemoteCandidate*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceRemoteCandidate)));
    if (!r)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE remote peer-reflexive candidate");
        return nullptr;
    }
    if (!KemTransportAddressConstructCopy(&r->address, source))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct transport address for ICE remote peer-reflexive candidate");
        KemAllocatorDeallocate(s->allocator, r, sizeof *r);
        return nullptr;
    }
    // These parts would come from the packet's source address and not from the far end's own
    // description, so they are dropped. The type and a foundation made here are filled in instead.
    r->address.presence &=
        ~(KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_ICE_DEFAULT);
    r->address.type = KemTransportAddressTypePeerReflexive;
    r->address.presence |= KEM_TRANSPORT_ADDRESS_TYPE;
    if (!SetFoundation(&r->address, foundation))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set foundation for ICE remote peer-reflexive candidate");
        KemTransportAddressDestruct(&r->address);
        KemAllocatorDeallocate(s->allocator, r, sizeof *r);
        return nullptr;
    }
    r->component = component;
    r->stream = s;
    // Marks the entry as found by a check and not signalled. When the far end later signals the
    // same address, KemIceMediaStreamSetRemoteAddresses clears the flag and takes over the
    // signalled values.
    r->learned = true;
    if (!Push(&ComponentOf(s, component)->remoteCandidates, r))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE remote peer-reflexive candidate");
        KemTransportAddressDestruct(&r->address);
        KemAllocatorDeallocate(s->allocator, r, sizeof *r);
        return nullptr;
    }
    return r;
}

} // namespace KemIceStreamInternal

namespace
{

// Pairs point at remote candidates, so they have to be gone first. ComponentDestroy keeps to that
// order.
void DestroyRemote(KemIceMediaStream* s, KemIceRemoteCandidate* r)
{
    KemTransportAddressDestruct(&r->address);
    KemAllocatorDeallocate(s->allocator, r, sizeof *r);
}

// Frees a candidate outside the lock; a host candidate's endpoint and socket go with it.
void DestroyLocal(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    // First of all, so that an answer arriving during the steps below no longer finds the slot.
    SlotUnregister(s, &c->request);
    if (c->nat64Lookup)
    {
        // Nat64Done takes the stream's lock and a cancel waits for a callback on its way, which is
        // why this function must be called without the lock.
        KemHostRequestCancel(c->nat64Lookup, nullptr);
        KemHostRequestRelease(c->nat64Lookup);
        c->nat64Lookup = nullptr;
    }
    if (c->hasGuard)
    {
        // Closed before the timer is destructed: RefreshExpiry enters this guard before it reads
        // the candidate's fields under the lock, and from now on it turns back.
        KemCallbackGuardClose(&c->guard);
    }
    if (c->hasRefreshTimer)
    {
        KemTimerDestruct(&c->refreshTimer);
        c->hasRefreshTimer = false;
    }
    // The connection belongs to the host's endpoint, so a derived candidate has to be destroyed
    // while its base still exists. With no lock held it can be closed at once and needs no
    // DeferClose.
    if (c->serverConnection && c->base && c->base->hasEndpoint)
    {
        if (c->request.kind != KemIceRequestNone)
            KemStunEndpointStopRequest(&c->base->endpoint, &c->request.transactionId);
        KemStunEndpointCloseConnection(&c->base->endpoint, c->serverConnection);
        c->serverConnection = nullptr;
    }
    // Only host candidates have a socket. A derived candidate skips this block and leaves its
    // base's socket alone.
    if (c->socket)
    {
        const KemTime start = KemClockNow(KemClockGetMonotonic());
        if (c->hasEndpoint)
            KemStunEndpointDestruct(&c->endpoint); // stops the socket
        else
            KemTransportSocketStop(c->socket);
        KemTransportDestroySocket(c->address.transport, c->socket);
        // The clock's difference is divided by 10^6 to get milliseconds. A stop that waited
        // 25,000,000 units is reported as 25 ms, above the limit of 10, and is therefore logged as
        // an error instead of a debug line.
        const double ms = (double)(KemClockNow(KemClockGetMonotonic()) - start) / 1e6;
        AddressText text(&c->address);
        KEM_LOG(ms > 10.0 ? KemLogLevelError : KemLogLevelDebug, CATEGORY,
                "Destruct of %s ICE host socket %s on %s took %f ms", KemTransportAddressGetTransportName(&c->address),
                FoundationOf(&c->address), text.text, ms);
        c->socket = nullptr;
    }
    // Destructed after the timer, whose callback uses it.
    if (c->hasGuard)
        KemCallbackGuardDestruct(&c->guard);
    SlotClear(&c->request);
    // SlotClear leaves a new empty id behind, and this call takes that one down for good.
    KemDataBufferDestruct(&c->request.transactionId);
    KemVector_KemIpPrefixDestruct(&c->nat64Prefixes);
    KemTransportAddressDestruct(&c->address);
    KemAllocatorDeallocate(s->allocator, c, sizeof *c);
}

// Destroys candidates of a list: derived ones first, hosts last (their endpoints carry the
// derived candidates' connections).
void DestroyLocalList(KemIceMediaStream* s, KemVector_KemVoidPtr* list)
{
    // The test skips candidates with a socket in pass 0 and those without one in pass 1. Destroyed
    // entries are set to null, so the second pass steps over them.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < Count(list); ++i)
        {
            auto* c = ItemAt<KemIceLocalCandidate>(list, i);
            if (!c || (pass == 0) == (c->socket != nullptr))
                continue;
            DestroyLocal(s, c);
            *KemVector_KemVoidPtrAt(list, i) = nullptr;
        }
    KemVector_KemVoidPtrClear(list);
}

// ---- STUN endpoint callbacks of host candidates ----------------------------------------------

KemIceLocalCandidate* CandidateOf(KemStunEndpoint* ep)
{
    // AddLocalHostCandidate gives the candidate to the endpoint as user data. An endpoint callback
    // therefore starts from the host candidate, never from a derived one.
    return static_cast<KemIceLocalCandidate*>(KemStunEndpointGetUserData(ep));
}

// A message with request user data answers one of the stream's own requests; one without it is an
// incoming check. State changes happen under the lock, and their consequences (closes, marks,
// reports to the owner) follow once it is released.
void OnMessage(KemStunEndpoint* ep, KemStunMessage* message, KemDataBuffer* packet, KemStunConnection* connection,
               void* connectionUserData, void* requestUserData, uintptr_t)
{
    KemIceLocalCandidate* host = CandidateOf(ep);
    KemIceMediaStream* s = host->stream;
    // Names the connection for AfterUnlock further down, which must not close it while this
    // callback is still running on it.
    CallbackConnectionScope scope(connection);
    // After the guard is closed for a stop, messages are dropped here. Entering also keeps the
    // stream from being torn down until the matching leave at the end.
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    // Used for nomination below. A check's answer replaces it with the component of the pair that
    // sent the check.
    uint32_t component = host->component;
    bool checking = false;
    KemMutexLock(LockOf(s));
    if (requestUserData)
    {
        auto* slot = static_cast<KemIceRequestSlot*>(requestUserData);
        // A slot that is gone or moved on to another transaction ignores the late answer.
        if (SlotLive(s, slot) && slot->kind != KemIceRequestNone &&
            KemDataBufferEqual(&slot->transactionId, &message->transactionId))
        {
            switch (slot->kind)
            {
            case KemIceRequestServer:
            case KemIceRequestRefresh:
                ServerResponse(s, static_cast<KemIceLocalCandidate*>(slot->user), message,
                               slot->kind == KemIceRequestRefresh);
                break;
            case KemIceRequestCheck:
            case KemIceRequestNomination:
            {
                auto* p = static_cast<KemIceCandidatePair*>(slot->user);
                component = p->component;
                CheckResponse(s, p, message, connection, slot->kind == KemIceRequestNomination);
                checking = true;
                break;
            }
            default:
                break;
            }
        }
    }
    else
    {
        // A message may still come in on a connection that its pair has closed or replaced. Such a
        // message is ignored; a connection without any pair is accepted, since the check may be
        // the first sign of a new one.
        auto* pair = static_cast<KemIceCandidatePair*>(connectionUserData);
        const bool dropped = pair && (pair->connectionKind == KemIceConnectionClosed || pair->connection != connection);
        if (!dropped && !host->retired)
        {
            ConnectivityCheckMessageReceived(s, host, message, packet, connection);
            checking = true;
        }
    }
    // Nomination is looked at only after something that concerns checks. An answer from the STUN
    // server alone does not change which pair is best.
    if (checking && s->checkingState == KemIceStateRunning)
        RegularNomination(s, component);
    KemMutexUnlock(LockOf(s));
    // The order matters: queued closes first, then the session's schedule, then the reports to the
    // owner, all without the lock. The guard is left last, so a stop that waits for it cannot free
    // the stream in the middle.
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

void OnRequestEnded(KemStunEndpoint* ep, int status, void* requestUserData)
{
    KemIceMediaStream* s = CandidateOf(ep)->stream;
    auto* slot = static_cast<KemIceRequestSlot*>(requestUserData);
    // Stops come from the stream's own operations, under its lock: no guard, no evaluation.
    const bool stop = status == KemStunRequestStopped || status == KemStunRequestEndpointDestroyed;
    if (!stop && !KemCallbackGuardEnter(&s->guard))
        return;
    KemMutexLock(LockOf(s));
    // The kind is read only if the slot is still registered; otherwise the pointer may lead to
    // freed memory. A slot that is gone gives kind None and falls through the switch.
    const int32_t kind = SlotLive(s, slot) ? slot->kind : KemIceRequestNone;
    switch (kind)
    {
    case KemIceRequestServer:
    case KemIceRequestRefresh:
        ServerRequestEnded(s, static_cast<KemIceLocalCandidate*>(slot->user), status, kind == KemIceRequestRefresh);
        break;
    case KemIceRequestCheck:
    case KemIceRequestNomination:
        CheckRequestEnded(s, static_cast<KemIceCandidatePair*>(slot->user), status, kind == KemIceRequestNomination);
        break;
    default:
        break;
    }
    KemMutexUnlock(LockOf(s));
    // The operation that stopped the request is still at work on the stream and does the follow-up
    // itself once it has given up the lock.
    if (stop)
        return;
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

void* OnNewConnection(KemStunEndpoint* ep, KemStunConnection* connection)
{
    KemIceLocalCandidate* host = CandidateOf(ep);
    KemIceMediaStream* s = host->stream;
    CallbackConnectionScope scope(connection);
    if (!KemCallbackGuardEnter(&s->guard))
        return nullptr;
    KemMutexLock(LockOf(s));
    // A retired host takes no new connections. Null is also the answer when the stream is being
    // stopped.
    void* user = host->retired ? nullptr : NewConnection(s, host, connection);
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
    return user;
}

void OnConnectComplete(KemStunEndpoint* ep, KemStunConnection* connection, void* userData, bool success)
{
    KemIceMediaStream* s = CandidateOf(ep)->stream;
    CallbackConnectionScope scope(connection);
    auto* p = static_cast<KemIceCandidatePair*>(userData);
    // Without user data no pair depends on the connection, and there is nothing to update.
    if (!p || !KemCallbackGuardEnter(&s->guard))
        return;
    // The stream's guard is entered first and the pair's second. If the pair is already being
    // taken down, the first has to be left again, or a later stop would wait for it in vain.
    if (!KemCallbackGuardEnter(&p->guard))
    {
        KemCallbackGuardLeave(&s->guard);
        return;
    }
    KemMutexLock(LockOf(s));
    // The pair may have got another connection, or closed this one, before the lock was won. Then
    // the report is about the past and must not change the pair's state.
    if (p->connection == connection && p->connectionKind != KemIceConnectionClosed)
        PairConnectComplete(s, p, success);
    KemMutexUnlock(LockOf(s));
    // The pair is not used after this point, so its guard need not be held through the longer work
    // below.
    KemCallbackGuardLeave(&p->guard);
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

// Takes the same path as OnConnectComplete: stream guard, pair guard, lock, a look whether the
// pair still uses this connection, then the follow-up without the lock.
void OnConnectionClosed(KemStunEndpoint* ep, KemStunConnection* connection, void* userData)
{
    KemIceMediaStream* s = CandidateOf(ep)->stream;
    CallbackConnectionScope scope(connection);
    auto* p = static_cast<KemIceCandidatePair*>(userData);
    if (!p || !KemCallbackGuardEnter(&s->guard))
        return;
    if (!KemCallbackGuardEnter(&p->guard))
    {
        KemCallbackGuardLeave(&s->guard);
        return;
    }
    KemMutexLock(LockOf(s));
    // A connection that the pair has already marked as closed is skipped, so the pair is not taken
    // through its closing steps a second time.
    if (p->connection == connection && p->connectionKind != KemIceConnectionClosed)
        PairConnectionClosed(s, p);
    KemMutexUnlock(LockOf(s));
    KemCallbackGuardLeave(&p->guard);
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

// Non-STUN packets: delivered before a pair is selected, filtered after.
void OnNonStun(KemStunEndpoint* ep, const uint8_t* data, uint32_t length, KemStunConnection* connection,
               void* connectionUserData, uintptr_t receiveInfo)
{
    KemIceLocalCandidate* host = CandidateOf(ep);
    KemIceMediaStream* s = host->stream;
    auto* pair = static_cast<KemIceCandidatePair*>(connectionUserData);
    // No stream guard on the media path (its lock costs as much as the rest of the path):
    // stop, reset and destruction stop the sockets, which waits for a packet on its way,
    // and free nothing this path reads before that.
    if (pair && !KemCallbackGuardEnter(&pair->guard))
        return;
    bool accept = false;
    // Media on the selected UDP pair from its remote address passes without the lock.
    if (!pair)
        if (KemIceMediaRoute* route = ComponentOf(s, host->component)->route.load(std::memory_order_acquire))
        {
            // This comparison stands in for the locked one below, so it has to cover the same
            // parts: family, port and 4 or 16 address bytes. The cheap port test comes first.
            const KemSocketAddress* source = KemUdpConnectionPeekRemote(connection->connection);
            const KemSocketAddress* r = &route->remote;
            if (route->local == host && source && source->port == r->port && source->family == r->family &&
                memcmp(source->address, r->address, r->family == KEM_AF_INET ? 4 : 16) == 0)
            {
                if (s->packetCallback)
                    s->packetCallback(s, host->component, data, length, receiveInfo);
                // No guard has to be left on this way out: the route is looked at only when pair
                // is null, and then none was entered.
                return;
            }
        }
    KemMutexLock(LockOf(s));
    KemIceComponent* comp = ComponentOf(s, host->component);
    KemIceCandidatePair* sel = comp->selected;
    // Start-up is also the state after a reset, so packets that reach a stream before gathering
    // runs are dropped. The same goes for retired hosts and for connections their pair has given
    // up.
    if (s->gatheringState == KemIceStateStartUp || host->retired ||
        (pair && (pair->connectionKind == KemIceConnectionClosed || pair->connection != connection)))
        accept = false;
    else if (!sel)
        accept = true;
    else if (sel->local != host)
    {
        // A packet on another local address than the selected one stays refused. The addresses are
        // turned into text only if the log would show them, since this can happen for packet after
        // packet.
        if (KemLogMayWant(KemLogLevelInfo, CATEGORY))
        {
            AddressText a(&host->address), b(&sel->local->address);
            KEM_LOG_INFO(CATEGORY,
                         "Ignoring non-STUN packet: arrived on local address %s %s (foundation %s), not selected "
                         "local candidate %s %s (foundation %s)",
                         KemTransportAddressGetTransportName(&host->address), a.text, FoundationOf(&host->address),
                         KemTransportAddressGetTransportName(&sel->local->address), b.text,
                         FoundationOf(&sel->local->address));
        }
    }
    else if (!sel->connection)
        KEM_LOG_DEBUG(CATEGORY, "Ignoring non-STUN packet: could not get connection dest address");
    else if (KemSocketAddress src, dst; KemUdpConnectionGetRemoteSocketAddress(connection->connection, &src) &&
                                        KemUdpConnectionGetRemoteSocketAddress(sel->connection->connection, &dst) &&
                                        KemSocketAddressEqual(&src, &dst))
        accept = true; // the common case of UDP media, without building transport addresses
    else
    {
        // The general way, for connections whose remote address the UDP call above could not give
        // or whose addresses differ. It builds full transport addresses, and each one built is
        // destructed again further down.
        KemTransportAddress source, dest;
        if (!KemTransportConnectionGetRemoteAddress(connection->connection, &source))
            KEM_LOG_DEBUG(CATEGORY, "Ignoring non-STUN packet: could not get source address");
        else
        {
            if (!KemTransportConnectionGetRemoteAddress(sel->connection->connection, &dest))
                KEM_LOG_DEBUG(CATEGORY, "Ignoring non-STUN packet: could not get connection dest address");
            else
            {
                if (!HasSocketAddress(&source))
                    KEM_LOG_DEBUG(CATEGORY, "Ignoring non-STUN packet: could not get source address");
                else if (!HasSocketAddress(&dest))
                    KEM_LOG_DEBUG(CATEGORY, "Ignoring non-STUN packet: could not get dest address");
                else if (KemSocketAddressEqual(&source.socketAddress, &dest.socketAddress))
                    accept = true;
                else if (!s->remoteUsesIce)
                {
                    AddressText a(&source), b(&dest);
                    KEM_LOG_WARNING(CATEGORY,
                                    "Non-STUN packet arrived from remote address %s %s, not default remote address "
                                    "%s %s",
                                    KemTransportAddressGetTransportName(&source), a.text,
                                    KemTransportAddressGetTransportName(&dest), b.text);
                    // Without ICE at the far end there were no checks that tie it to one address,
                    // so the packet is passed on and the difference is only logged.
                    accept = true;
                }
                else if (KemLogMayWant(KemLogLevelInfo, CATEGORY))
                {
                    AddressText a(&source), b(&dest);
                    KEM_LOG_INFO(CATEGORY,
                                 "Ignoring non-STUN packet: arrived from remote address %s %s, not selected remote "
                                 "candidate address %s %s (foundation %s)",
                                 KemTransportAddressGetTransportName(&source), a.text,
                                 KemTransportAddressGetTransportName(&dest), b.text,
                                 FoundationOf(&sel->remote->address));
                }
                KemTransportAddressDestruct(&dest);
            }
            KemTransportAddressDestruct(&source);
        }
    }
    // Read while the lock is still held, because the callback below runs without it.
    const uint32_t component = host->component;
    KemMutexUnlock(LockOf(s));
    // The owner's callback gets the packet with the lock released, so it may send or query from
    // inside it. The pair's guard is still held here and keeps the pair from being destroyed
    // meanwhile.
    if (accept && s->packetCallback)
        s->packetCallback(s, component, data, length, receiveInfo);
    if (pair)
        KemCallbackGuardLeave(&pair->guard);
}

// ---- NAT64 discovery --------------------------------------------------------------------------

void Nat64Done(KemHostRequest* request, void* userData, KemHostResult result, KemHost* host, void*)
{
    // Reading the candidate before any guard is entered works because DestroyLocal cancels the
    // look-up, and waits for this callback, before it frees the record.
    auto* c = static_cast<KemIceLocalCandidate*>(userData);
    KemIceMediaStream* s = c->stream;
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    KemMutexLock(LockOf(s));
    // When EndGatheringEarly or StopEverything has taken the look-up over, the field no longer
    // matches. They have lowered the count and will release the request, so nothing may be done
    // twice here.
    if (c->nat64Lookup == request)
    {
        if (result == KemHostResultOk && host && KemHostGetNat64Prefixes(host, &c->nat64Prefixes))
        {
            KEM_LOG_DEBUG(CATEGORY, "NAT64 prefixes computed, %zu prefixes",
                          (size_t)KemVector_KemIpPrefixSize(&c->nat64Prefixes));
            // Checking may already be running when the prefixes arrive, so pairs that need them
            // are formed now. Before checking starts the stored prefixes are enough.
            if (s->checkingState == KemIceStateRunning && !c->retired)
                FormPairsForLocalCandidate(s, c, true);
        }
        // Lowered for a failed look-up as well. EvaluateGathering waits for this count to reach
        // zero, so an answer that was not counted would keep gathering open.
        --ComponentOf(s, c->component)->pendingNat64Lookups;
        c->nat64Lookup = nullptr;
        KemHostRequestRelease(request);
    }
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateGathering(s, false);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

void StartNat64Discovery(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    // Looks up NAT64 prefixes for an IPv6 host candidate if the session wants that. Loopback and
    // link-local addresses are skipped. The mask test covers FE80 to FEBF: a second byte of 0x9A
    // gives 0x80 and is skipped, 0xC0 gives 0xC0 and goes on.
    const KemSocketAddress* a = &c->address.socketAddress;
    if (!s->session->nat64Discovery || a->family != KEM_AF_INET6 || KemSocketAddressIsLoopback(a) ||
        (a->address[0] == 0xFE && (a->address[1] & 0xC0) == 0x80))
        return;
    KemIceComponent* comp = ComponentOf(s, c->component);
    // Counted before the request exists. Each way out below that leaves no look-up running has to
    // take the count back.
    ++comp->pendingNat64Lookups;
    KemHost* immediate = nullptr;
    KemHostService* service = KemHostServiceGetDefault();
    // The name is known to have IPv4 addresses only. An IPv6 answer for it must have been made up
    // by a DNS64 server, so the prefix can be read off that answer.
    KemHostRequest* r =
        service ? KemHostServiceCreateRequest(service, "ipv4only.arpa.", 0, KEM_AF_INET6, &Nat64Done, c, &immediate)
                : nullptr;
    if (!r)
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to initiate DNS lookup for %s", "ipv4only.arpa.");
        --comp->pendingNat64Lookups;
        return;
    }
    // The answer is already at hand, so no callback is waited for: the prefixes are read, the
    // request is released and the count goes back at once.
    if (immediate)
    {
        if (KemHostGetNat64Prefixes(immediate, &c->nat64Prefixes))
            KEM_LOG_DEBUG(CATEGORY, "NAT64 prefixes computed, %zu prefixes",
                          (size_t)KemVector_KemIpPrefixSize(&c->nat64Prefixes));
        KemHostRequestRelease(r);
        --comp->pendingNat64Lookups;
        return;
    }
    // Stored before the request is started, since Nat64Done accepts an answer only for the request
    // it finds in this field.
    c->nat64Lookup = r;
    if (!KemHostRequestInitiate(r))
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to initiate DNS lookup for %s", "ipv4only.arpa.");
        c->nat64Lookup = nullptr;
        KemHostRequestRelease(r);
        --comp->pendingNat64Lookups;
    }
}

// ---- Local candidates of one socket -------------------------------------------------------------

KemIceLocalCandidate* AddLocalHostCandidate(KemIceMediaStream* s, uint32_t component, KemTransportAddress* address,
                                            KemTransportSocket* socket, bool onDefault)
{
    // Three results are possible. A candidate means all went well, null means the caller still
    // owns the socket, and the value -1 means the candidate took the socket over but could not be
    // used.
    uint32_t index = 0;
    KemIceMultimediaSessionGetAddressIndex(s->session, address, &index);
    char foundation[32];
    snprintf(foundation, sizeof foundation, "H%lu", (unsigned long)index);
    // The address index names the foundation, "H0" for index 0, so the host candidates of all
    // components on one address share it.
    if (!SetFoundation(address, foundation))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set foundation for ICE host candidate");
        return nullptr;
    }
    SetIce(address,
           KemIceComputePriority(KemTransportAddressTypeHost, ModeOf(address), s->session->interfaceFirstPriority,
                                 index, 0, component, IsDatagram(address), 0),
           KemTransportAddressTypeHost);
    // A host candidate has nothing to derive from and nothing to wait for. It goes without a
    // related address and is valid from the start.
    address->presence &= ~KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
    address->state = KemTransportAddressStateValid;
    KemIceLocalCandidate* c = NewLocal(s, component, address, onDefault);
    if (!c)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE address for ICE host candidate");
        return nullptr;
    }
    c->addressIndex = index;
    if (!AddLocalCandidate(s, c))
    {
        // The socket field is still null at this point, so destroying the candidate leaves the
        // socket alone and the caller can dispose of it.
        DestroyLocal(s, c);
        return nullptr;
    }
    c->socket = socket;
    // Sets the endpoint up on the socket with the session's local password and this file's
    // callbacks. The candidate goes along as user data, which CandidateOf returns.
    if (!KemStunEndpointConstruct(
            &c->endpoint, address->transport, socket, true, KemStringGetCStr(&s->session->localPassword),
            KemStringGetLength(&s->session->localPassword), &OnMessage, &OnNonStun, &OnRequestEnded, &OnNewConnection,
            &OnConnectComplete, &OnConnectionClosed, s->session->timerService, c, s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct STUN endpoint for ICE host candidate");
        // The candidate is in the list and holds the socket already, so it is retired and not
        // destroyed: the stream's lock is held here, and stopping a socket has to wait for
        // callbacks. FreeRetired does that later.
        RetireLocalCandidate(s, c);
        return reinterpret_cast<KemIceLocalCandidate*>(-1); // the socket is the candidate's now
    }
    // Tells DestroyLocal to destruct the endpoint, which stops the socket on its way, and tells
    // others that requests can be sent from this host.
    c->hasEndpoint = true;
    StartNat64Discovery(s, c);
    return c;
}

bool AddLocalServerReflexiveCandidate(KemIceMediaStream* s, KemIceLocalCandidate* host)
{
    char foundation[32];
    snprintf(foundation, sizeof foundation, "S%lu", (unsigned long)host->addressIndex);
    KemTransportAddress a;
    // The address has a transport but no socket address yet. ServerResponse fills that in from the
    // server's answer.
    if (!KemTransportAddressConstructDefault(&a, host->address.transport))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    if (!SetFoundation(&a, foundation))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set foundation for ICE server-reflexive candidate");
        KemTransportAddressDestruct(&a);
        return false;
    }
    SetIce(&a,
           KemIceComputePriority(KemTransportAddressTypeServerReflexive, ModeOf(&host->address),
                                 s->session->interfaceFirstPriority, host->addressIndex, 0, host->component,
                                 IsDatagram(&host->address), 0),
           KemTransportAddressTypeServerReflexive);
    SetRelated(&a, &host->address.socketAddress);
    // Pending without a request, the state GatheringStep searches for. Creating the candidate
    // sends nothing by itself.
    a.state = KemTransportAddressStatePending;
    KemIceLocalCandidate* c = NewDerivedLocal(s, host, &a, "server-reflexive");
    if (!c)
        return false;
    // The guard lets DestroyLocal shut out the refresh timer's callback. It is there before the
    // candidate enters the list, although the timer itself is built only with the first good
    // answer.
    if (!KemCallbackGuardConstruct(&c->guard, s->allocator))
    {
        DestroyLocal(s, c);
        return false;
    }
    c->hasGuard = true;
    if (!AddLocalCandidate(s, c))
    {
        DestroyLocal(s, c);
        return false;
    }
    return true;
}

bool AddLocalStaticMappingCandidate(KemIceMediaStream* s, KemIceLocalCandidate* host, const KemTransportAddress* mapped,
                                    uint32_t mappingIndex)
{
    // The first mapping of a host with index 2 is called "St2", the next ones "St2-2" and "St2-3",
    // so different public addresses do not share a foundation.
    char foundation[48];
    if (mappingIndex)
        snprintf(foundation, sizeof foundation, "St%lu-%lu", (unsigned long)host->addressIndex,
                 (unsigned long)mappingIndex + 1);
    else
        snprintf(foundation, sizeof foundation, "St%lu", (unsigned long)host->addressIndex);
    KemTransportAddress a;
    if (!KemTransportAddressConstructCopy(&a, mapped))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE address for ICE static mapping candidate");
        return false;
    }
    if (!SetFoundation(&a, foundation))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set foundation for ICE static mapping candidate");
        KemTransportAddressDestruct(&a);
        return false;
    }
    // The adjustment of -10 turns the type value 100 into 90. With index 0, mapping 0, a datagram
    // transport and component 1 the priority is 0x5AFFFFFF, below the 0x64FFFFFF of a
    // server-reflexive candidate.
    SetIce(&a,
           KemIceComputePriority(KemTransportAddressTypeServerReflexive, ModeOf(&host->address),
                                 s->session->interfaceFirstPriority, host->addressIndex, mappingIndex, host->component,
                                 IsDatagram(&host->address), -10),
           KemTransportAddressTypeServerReflexive);
    SetRelated(&a, &host->address.socketAddress);
    a.state = KemTransportAddressStateValid;
    // The copied address may carry a default mark of its own. It is dropped, since ChooseDefault
    // alone decides which local candidate has the mark.
    a.presence &= ~KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    KemIceLocalCandidate* c = NewDerivedLocal(s, host, &a, "static mapping");
    return c && AddOrDestroyLocal(s, c);
}

// Host, server-reflexive and static-mapping candidates of one bound socket. False when
// the socket could not be taken over (the caller destroys it) or a mapping failed.
bool SetUpCandidatesForBoundSocket(KemIceMediaStream* s, uint32_t component, KemTransport* transport,
                                   KemTransportSocket* socket, int32_t mode, bool onDefault, bool* tookSocket)
{
    *tookSocket = false;
    // The flag set to false above turns true as soon as a candidate holds the socket. On failure
    // the caller goes by it: destroying a socket that was taken would free it twice.
    KemIceComponent* comp = ComponentOf(s, component);
    // A precedence that was set before gathering is applied to the new socket before anything is
    // sent on it.
    if (comp->precedenceSet)
        KemTransportSocketSetPrecedence(socket, comp->precedence);
    KemTransportAddress local;
    if (!KemTransportSocketGetLocalAddress(socket, &local))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not get local address for ICE local candidate");
        return false;
    }
    if (!HasSocketAddress(&local))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not get local socket address for ICE local candidate");
        KemTransportAddressDestruct(&local);
        return false;
    }
    if (!KemTransportIsConnectionless(transport))
    {
        if (mode == KemTransportAddressConnectionModeActive)
            local.socketAddress.port = 9; // the discard port: active candidates take no connection
        local.connectionMode = mode;
        local.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    }
    KemIceLocalCandidate* host = AddLocalHostCandidate(s, component, &local, socket, onDefault);
    // NewLocal took a copy, so the local address is done with whatever the outcome was.
    KemTransportAddressDestruct(&local);
    if (!host)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not add ICE local host candidate");
        return false;
    }
    *tookSocket = true;
    // Tested after the flag is set: in this case the retired candidate owns the socket and the
    // caller must keep its hands off it.
    if (host == reinterpret_cast<KemIceLocalCandidate*>(-1))
        return false;
    // The host was just added at the end, so its place marks where this socket's candidates begin.
    // The clean-up at the end takes everything from there on.
    const uint32_t first = Count(&comp->localCandidates) - 1;
    bool ok = true;
    if (KemTransportIsConnectionless(transport))
    {
        // A server is asked only over datagram transports, and only if one of the host's own
        // address family is known.
        const int32_t family = host->address.socketAddress.family;
        if ((family == KEM_AF_INET && s->hasStunServerIpv4) || (family == KEM_AF_INET6 && s->hasStunServerIpv6))
            if (!AddLocalServerReflexiveCandidate(s, host))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add ICE local server reflexive candidate");
                RetireLocalCandidate(s, host);
                return false;
            }
    }
    uint32_t mappingIndex = 0;
    KemIceMultimediaSession* session = s->session;
    if (session->staticMappingCallback)
    {
        KemVector_KemTransportAddress mapped;
        KemVector_KemTransportAddressConstructDefault(&mapped, s->allocator);
        // The application is called with the stream's lock held, as gathering holds it all the way
        // through. The callback should answer quickly and not wait for another thread that uses
        // the stream.
        if (!session->staticMappingCallback(session->staticMappingUserData, &host->address, &mapped))
        {
            KEM_LOG_ERROR(CATEGORY, "Application callback for static mapping addresses returned failure.");
            ok = false;
        }
        for (uint32_t k = 0; ok && k < KemVector_KemTransportAddressSize(&mapped); ++k)
            if (!AddLocalStaticMappingCandidate(s, host, KemVector_KemTransportAddressAt(&mapped, k), k))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add ICE local static mapping candidate");
                ok = false;
            }
        // Mappings from the session's own table are numbered after those of the callback. After
        // two callback mappings the index is 2, and the preference field is 7 - 2 = 5.
        mappingIndex = KemVector_KemTransportAddressSize(&mapped);
        KemVector_KemTransportAddressDestruct(&mapped);
    }
    for (uint32_t i = 0; ok && i < KemVector_KemIceStaticMappingSize(&session->staticMappings); ++i)
    {
        const KemIceStaticMapping* m = KemVector_KemIceStaticMappingAt(&session->staticMappings, i);
        // Transport, family and address bytes must agree; the port is left out. A mapping entry
        // therefore serves each socket bound on that address.
        if (!SameTransport(&m->local, &host->address) || !HasSocketAddress(&m->local) ||
            !HasSocketAddress(&m->mapped) || m->local.socketAddress.family != host->address.socketAddress.family ||
            memcmp(m->local.socketAddress.address, host->address.socketAddress.address,
                   m->local.socketAddress.family == KEM_AF_INET ? 4 : 16) != 0)
            continue;
        KemTransportAddress pub;
        if (!KemTransportAddressConstructCopy(&pub, &m->mapped))
        {
            ok = false;
            break;
        }
        // The table maps addresses and not ports: a host bound to port 40000 is offered as the
        // public address with port 40000.
        pub.socketAddress.port = host->address.socketAddress.port;
        if (!AddLocalStaticMappingCandidate(s, host, &pub, mappingIndex))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not add ICE local static mapping candidate");
            ok = false;
        }
        KemTransportAddressDestruct(&pub);
    }
    if (!ok)
    {
        // Retiring an entry removes it from the list and moves the next one up, so the loop keeps
        // taking the same place. With two earlier candidates and three new ones it retires place 2
        // three times and leaves the first two.
        while (Count(&comp->localCandidates) > first)
            RetireLocalCandidate(s, ItemAt<KemIceLocalCandidate>(&comp->localCandidates, first));
    }
    return ok;
}

bool ConstructLocalCandidatesForInterface(KemIceMediaStream* s, uint32_t interfaceNumber,
                                          const KemTransportAddress* address, int32_t mode, bool onDefault)
{
    KemTransport* transport = address->transport;
    AddressText text(address);
    // Components are bound two at a time. With three components the first round binds 1 and 2
    // together and the second round binds 3 alone.
    for (uint32_t c = 1; c <= s->componentCount; c += 2)
    {
        const bool pair = c + 1 <= s->componentCount;
        KemTransportSocket* first = nullptr;
        KemTransportSocket* second = nullptr;
        // A transport that can make socket pairs is asked for both at once. Others get two single
        // sockets, where the second one's failure also gives up the first, so a pair is there in
        // full or not at all.
        if (pair && transport->plugIn->createSocketPair)
        {
            if (!KemTransportCreateSocketPair(transport, address, address, &first, &second))
                first = second = nullptr;
        }
        else
        {
            first = KemTransportCreateSocket(transport, address);
            if (first && pair)
            {
                second = KemTransportCreateSocket(transport, address);
                if (!second)
                {
                    KemTransportDestroySocket(transport, first);
                    first = nullptr;
                }
            }
        }
        if (!first)
        {
            if (pair)
                KEM_LOG_ERROR(CATEGORY,
                              "ICE media stream %p: could not bind sockets for interface %lu (%s/%s) ICE components "
                              "%lu and %lu",
                              (void*)s, (unsigned long)interfaceNumber, KemTransportGetName(transport), text.text,
                              (unsigned long)c, (unsigned long)(c + 1));
            else
                KEM_LOG_ERROR(CATEGORY,
                              "ICE media stream %p: could not bind socket for interface %lu (%s/%s) ICE component %lu",
                              (void*)s, (unsigned long)interfaceNumber, KemTransportGetName(transport), text.text,
                              (unsigned long)c);
            return false;
        }
        bool took = false;
        if (!SetUpCandidatesForBoundSocket(s, c, transport, first, mode, onDefault, &took))
        {
            // Only a socket that no candidate has taken over is destroyed here. The second one has
            // not been offered to any candidate yet, so it goes in any case.
            if (!took)
                KemTransportDestroySocket(transport, first);
            if (second)
                KemTransportDestroySocket(transport, second);
            return false;
        }
        // If the second socket fails, the first is not touched, because its candidate owns it by
        // now.
        if (second && !SetUpCandidatesForBoundSocket(s, c + 1, transport, second, mode, onDefault, &took))
        {
            if (!took)
                KemTransportDestroySocket(transport, second);
            return false;
        }
    }
    return true;
}

// ---- Server requests -------------------------------------------------------------------------

void CloseServerConnection(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    // Runs under the lock, so the close itself is only queued. The fields are reset at once, so
    // that nothing sends on the connection in the meantime.
    if (c->serverConnection)
        DeferClose(s, &c->base->endpoint, c->serverConnection);
    c->serverConnection = nullptr;
    c->connectionState = 4;
    c->requestInFlight = false;
}

// Sends the first binding request for a pending candidate. Failures on the way turn it invalid
// instead of leaving it pending, since gathering is not complete while a candidate is pending.
void StartServerReflexiveCandidate(KemIceMediaStream* s, KemIceLocalCandidate* c)
{
    KemIceLocalCandidate* host = c->base;
    const int32_t family = host->address.socketAddress.family;
    const KemSocketAddress* server = family == KEM_AF_INET && s->hasStunServerIpv4    ? &s->stunServerIpv4
                                     : family == KEM_AF_INET6 && s->hasStunServerIpv6 ? &s->stunServerIpv6
                                                                                      : nullptr;
    if (!server || !host->hasEndpoint)
    {
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
        return;
    }
    KemTransportAddress to;
    if (!KemTransportAddressConstructFromSocketAddress(&to, host->address.transport, server))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct transport address for STUN server");
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
        return;
    }
    uint32_t status = 0;
    // The connection is opened on the host's own endpoint. The request then leaves from the host's
    // socket, and the address the server reports is the mapping of that very socket.
    c->serverConnection = KemStunEndpointOpenConnection(&host->endpoint, &to, nullptr, nullptr, &status);
    KemTransportAddressDestruct(&to);
    if (!c->serverConnection)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not open connection to STUN server");
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
        return;
    }
    c->connectionState = 1;
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (comp->precedenceSet)
        KemTransportConnectionSetPrecedence(c->serverConnection->connection, comp->precedence);
    int sendStatus = KemStunRequestNotSent;
    // Moves the candidate from the plain pending counter to the one with a request: out under the
    // old flag, in under the new. It is done before the send, so a failure finds it in the right
    // counter and GatheringStep does not pick it again.
    CountState(comp, c, -1);
    c->serverRequestOutstanding = true;
    c->requestInFlight = true;
    CountState(comp, c, 1);
    if (!SendBindingRequest(s, c->serverConnection, &c->request, &host->endpoint, KemIceRequestServer, nullptr, nullptr,
                            0, false, false, false, &sendStatus))
    {
        // A network that cannot be reached is an everyday event and logged as information. Other
        // statuses are logged as errors.
        if (sendStatus == KemStunRequestTransmissionFailed)
            KEM_LOG_INFO(CATEGORY, "Could not send binding request to STUN server: network error");
        else
            KEM_LOG_ERROR(CATEGORY, "Could not send binding request to STUN server: status %d", sendStatus);
        // The state goes first, which also clears the outstanding flag, and the connection is
        // given up after it.
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
        CloseServerConnection(s, c);
    }
}

// Sends the keep-alive for an address learned from the server. The timer is not started again
// here: ServerResponse does that after a good answer, so the next interval runs from the answer
// and not from the request.
void RefreshExpiry(KemTimer*, void* data)
{
    auto* c = static_cast<KemIceLocalCandidate*>(data);
    KemIceMediaStream* s = c->stream;
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    if (!KemCallbackGuardEnter(&c->guard))
    {
        KemCallbackGuardLeave(&s->guard);
        return;
    }
    KemMutexLock(LockOf(s));
    // The candidate may have been retired, closed or turned invalid while this callback waited for
    // the lock, so all of it is looked at again.
    if (!c->retired && c->serverConnection && c->connectionState != 4 &&
        c->address.state == KemTransportAddressStateValid)
    {
        int status = KemStunRequestNotSent;
        if (!SendBindingRequest(s, c->serverConnection, &c->request, &c->base->endpoint, KemIceRequestRefresh, nullptr,
                                nullptr, 0, false, false, false, &status))
        {
            if (status == KemStunRequestTransmissionFailed)
                KEM_LOG_INFO(CATEGORY, "Could not send binding keepalive to STUN server: network error");
            else
                KEM_LOG_ERROR(CATEGORY, "Could not send binding keepalive to STUN server: status %d", status);
            SetCandidateState(s, c, KemTransportAddressStateInvalid);
            // This only queues the close. No AfterUnlock follows here, so the connection is closed
            // by the next path that calls it.
            CloseServerConnection(s, c);
        }
    }
    KemMutexUnlock(LockOf(s));
    // Nothing here may wait for the lock again: a start of this timer from another thread
    // waits for this callback to end.
    KemCallbackGuardLeave(&c->guard);
    KemCallbackGuardLeave(&s->guard);
}

// ---- Session operations ------------------------------------------------------------------------

void ForEachHost(KemIceSessionStream* base, KemIceHostCandidateVisitFunc visit, void* context)
{
    // Takes no lock, so the caller has to keep the lists from changing during the walk. The visit
    // ends for all components as soon as the visitor returns false.
    KemIceMediaStream* s = StreamOf(base);
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (TypeOf(&l->address) == KemTransportAddressTypeHost && !visit(context, &l->address, l->addressIndex))
                return;
        }
    }
}

uint32_t ComponentCountOp(KemIceSessionStream* base)
{
    return StreamOf(base)->componentCount;
}

// The local side comes from the valid pair, whose local address may differ from the one the check
// was sent from. The strings point into the candidates and are good only while these exist, so the
// caller has to use or copy them at once.
bool GetSelectedPairOp(KemIceSessionStream* base, uint32_t component, KemIceSelectedPairInfo* out)
{
    KemIceMediaStream* s = StreamOf(base);
    if (component == 0 || component > s->componentCount)
        return false;
    KemIceCandidatePair* p = ComponentOf(s, component)->selected;
    if (!p || !p->validPair)
        return false;
    out->localFoundation = FoundationOf(&p->validPair->local->address);
    out->remoteFoundation = FoundationOf(&p->remote->address);
    out->transportName = KemTransportAddressGetTransportName(&p->local->address);
    out->localAddress = p->validPair->local->address.socketAddress;
    out->remoteAddress = p->remote->address.socketAddress;
    return true;
}

// Passes gathering on to the session's tracker, which wants to hear of the end and not of
// progress: reports with complete false are dropped.
void TrackerGathering(KemIceMediaStream* s, bool complete, bool allValid, void*)
{
    if (complete && s->trackerDone)
        s->trackerDone(&s->base, allValid, s->trackerData);
}

void TrackerChecking(KemIceMediaStream* s, bool success, void*)
{
    if (s->trackerDone)
        s->trackerDone(&s->base, success, s->trackerData);
}

// The tracker's function and data are kept in the stream, and StartCheckingOp uses the same two
// fields. The two phases must follow each other, since starting one replaces the other's receiver.
bool StartGatheringOp(KemIceSessionStream* base, KemIceStreamDoneFunc done, void* data)
{
    KemIceMediaStream* s = StreamOf(base);
    s->trackerDone = done;
    s->trackerData = data;
    return KemIceMediaStreamStartAddressGathering(s, &TrackerGathering, nullptr);
}

// Stopping and ending gathering come to the same: open requests are given up and the stream
// reports what it has.
void StopGatheringOp(KemIceSessionStream* base)
{
    EndGatheringEarly(StreamOf(base));
}
void EndGatheringOp(KemIceSessionStream* base)
{
    EndGatheringEarly(StreamOf(base));
}

bool StartCheckingOp(KemIceSessionStream* base, KemIceStreamDoneFunc done, void* data)
{
    KemIceMediaStream* s = StreamOf(base);
    s->trackerDone = done;
    s->trackerData = data;
    return StartChecking(s, &TrackerChecking, nullptr);
}

// Stops the checks pair by pair under the lock. AfterUnlock then runs whatever closes and reports
// have been queued.
void StopCheckingOp(KemIceSessionStream* base)
{
    KemIceMediaStream* s = StreamOf(base);
    KemMutexLock(LockOf(s));
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
            StopCheck(s, ItemAt<KemIceCandidatePair>(&comp->pairs, i));
    }
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
}

void NominateNowOp(KemIceSessionStream* base)
{
    KemIceMediaStream* s = StreamOf(base);
    // The session may call this while the stream is being stopped. The guard turns it away then
    // and otherwise holds a stop back until the nomination is through.
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    NominateNow(s);
    KemCallbackGuardLeave(&s->guard);
}

// The entries are matched to the fields of KemIceSessionStreamOps by position alone. Several have
// the same signature, so two of them swapped would still compile and do the wrong thing.
const KemIceSessionStreamOps kOps = {
    &GatheringStep,    &CheckingStep,      &HasCheckWithFoundations, &UnfreezeFoundationPair, &ForEachHost,
    &ComponentCountOp, &GetSelectedPairOp, &StartGatheringOp,        &StopGatheringOp,        &EndGatheringOp,
    &StartCheckingOp,  &StopCheckingOp,    &NominateNowOp,
};

void ComponentInit(KemIceComponent* comp, KemAllocator* allocator)
{
    // The zeroing has to come before the vectors are constructed, or it would wipe them. It sets
    // the counters to zero and the pointers to null.
    memset(static_cast<void*>(comp), 0, sizeof *comp);
    KemVector_KemVoidPtrConstructDefault(&comp->localCandidates, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->retiredLocalCandidates, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->remoteCandidates, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->releasedRemoteCandidates, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->pairs, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->retiredPairs, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->validList, allocator);
    KemVector_KemVoidPtrConstructDefault(&comp->pendingActions, allocator);
    comp->route.store(nullptr);
}

// Frees everything a component holds (outside the lock; the stream is stopped).
void ComponentDestroy(KemIceMediaStream* s, KemIceComponent* comp)
{
    // The order follows who points at whom: queued actions, valid pairs and pairs go before the
    // remote and local candidates they refer to.
    for (uint32_t i = 0; i < Count(&comp->pendingActions); ++i)
        DestroyPendingAction(s, ItemAt<KemIcePendingRequestAction>(&comp->pendingActions, i));
    KemVector_KemVoidPtrClear(&comp->pendingActions);
    for (uint32_t i = 0; i < Count(&comp->validList); ++i)
        KemAllocatorDeallocate(s->allocator, ItemAt<KemIceValidPair>(&comp->validList, i), sizeof(KemIceValidPair));
    KemVector_KemVoidPtrClear(&comp->validList);
    for (KemVector_KemVoidPtr* list : {&comp->pairs, &comp->retiredPairs})
    {
        for (uint32_t i = 0; i < Count(list); ++i)
            DestroyPair(s, ItemAt<KemIceCandidatePair>(list, i));
        KemVector_KemVoidPtrClear(list);
    }
    for (KemVector_KemVoidPtr* list : {&comp->remoteCandidates, &comp->releasedRemoteCandidates})
    {
        for (uint32_t i = 0; i < Count(list); ++i)
            DestroyRemote(s, ItemAt<KemIceRemoteCandidate>(list, i));
        KemVector_KemVoidPtrClear(list);
    }
    // Server-reflexive and peer-reflexive candidates of both lists before their hosts.
    KemVector_KemVoidPtr all;
    KemVector_KemVoidPtrConstructDefault(&all, s->allocator);
    for (KemVector_KemVoidPtr* list : {&comp->localCandidates, &comp->retiredLocalCandidates})
        for (uint32_t i = 0; i < Count(list); ++i)
            if (!Push(&all, *KemVector_KemVoidPtrAt(list, i)))
                DestroyLocal(s, ItemAt<KemIceLocalCandidate>(list, i)); // order is best effort without memory
    KemVector_KemVoidPtrClear(&comp->localCandidates);
    KemVector_KemVoidPtrClear(&comp->retiredLocalCandidates);
    DestroyLocalList(s, &all);
    KemVector_KemVoidPtrDestruct(&all);
    // The counters are set to match the empty lists. The route is not touched here: FreeRoutes
    // frees it once no packet can read it.
    comp->localCandidateCount = comp->pendingCount = comp->pendingWithRequestCount = comp->validCount = 0;
    comp->pendingNat64Lookups = 0;
    comp->defaultLocal = nullptr;
    comp->defaultRemote = nullptr;
    comp->pairCount = comp->frozenCount = comp->waitingCount = comp->inProgressCount = 0;
    comp->succeededOrBetterCount = comp->succeededCount = comp->nominatingCount = comp->selectedCount = 0;
    comp->selected = nullptr;
    comp->precedenceSet = false;
    comp->unselectedClosed = false;
}

void ComponentDestruct(KemIceMediaStream* s, KemIceComponent* comp)
{
    // Empties the component first and then takes down the vectors, which do not free what their
    // pointers lead to.
    ComponentDestroy(s, comp);
    KemVector_KemVoidPtrDestruct(&comp->localCandidates);
    KemVector_KemVoidPtrDestruct(&comp->retiredLocalCandidates);
    KemVector_KemVoidPtrDestruct(&comp->remoteCandidates);
    KemVector_KemVoidPtrDestruct(&comp->releasedRemoteCandidates);
    KemVector_KemVoidPtrDestruct(&comp->pairs);
    KemVector_KemVoidPtrDestruct(&comp->retiredPairs);
    KemVector_KemVoidPtrDestruct(&comp->validList);
    KemVector_KemVoidPtrDestruct(&comp->pendingActions);
}

// Everything that runs on its own: timers, requests, look-ups, sockets (guard closed).
void StopEverything(KemIceMediaStream* s)
{
    // Expects the stream's guard to be closed already, so callbacks cannot start new work behind
    // it. First the session is told to plan nothing more for this stream; then timers, requests
    // and connections, and the sockets follow.
    KemTimerStop(&s->streamTimer);
    KemIceMultimediaSessionSetStreamGathering(s->session, &s->base, false);
    KemIceMultimediaSessionSetStreamChecking(s->session, &s->base, false);
    KemIceMultimediaSessionSetStreamInFoundationSet(s->session, &s->base, false);
    // Timers first, without the lock (stopping waits for a running callback).
    KemVector_KemVoidPtr timers;
    // The timers are gathered under the lock and stopped after it is released, because a timer
    // callback that is waited for may be waiting for the same lock.
    KemVector_KemVoidPtrConstructDefault(&timers, s->allocator);
    KemMutexLock(LockOf(s));
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
            Push(&timers, &ItemAt<KemIceCandidatePair>(&comp->pairs, i)->keepAliveTimer);
        for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (l->hasRefreshTimer)
                Push(&timers, &l->refreshTimer);
        }
    }
    KemMutexUnlock(LockOf(s));
    for (uint32_t i = 0; i < Count(&timers); ++i)
        KemTimerStop(ItemAt<KemTimer>(&timers, i));
    KemVector_KemVoidPtrDestruct(&timers);

    KemVector_KemVoidPtr lookups;
    KemVector_KemVoidPtrConstructDefault(&lookups, s->allocator);
    KemMutexLock(LockOf(s));
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            // The check is stopped before the connection it runs on is closed.
            StopCheck(s, p);
            ClosePairConnection(s, p);
        }
        for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (l->nat64Lookup)
            {
                // A look-up is taken from its candidate only once it is in the list. If that fails
                // it stays where it is, and DestroyLocal cancels it later.
                if (Push(&lookups, l->nat64Lookup))
                {
                    l->nat64Lookup = nullptr;
                    --comp->pendingNat64Lookups;
                }
            }
            if (l->base && l->serverConnection)
            {
                // The running request is stopped first, while the connection it was sent on is
                // still known.
                if (l->request.kind != KemIceRequestNone)
                    KemStunEndpointStopRequest(&l->base->endpoint, &l->request.transactionId);
                CloseServerConnection(s, l);
            }
        }
    }
    KemMutexUnlock(LockOf(s));
    CancelLookups(&lookups);
    AfterUnlock(s);
    // The sockets last, without the lock: a stop waits for a packet callback on its way,
    // which may wait for the lock. Afterwards no packet reaches the stream.
    KemVector_KemVoidPtr sockets;
    KemVector_KemVoidPtrConstructDefault(&sockets, s->allocator);
    KemMutexLock(LockOf(s));
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (l->socket && !Push(&sockets, l->socket))
                KemTransportSocketStop(l->socket); // without memory, under the lock as a last resort
        }
    }
    KemMutexUnlock(LockOf(s));
    for (uint32_t i = 0; i < Count(&sockets); ++i)
        KemTransportSocketStop(ItemAt<KemTransportSocket>(&sockets, i));
    KemVector_KemVoidPtrDestruct(&sockets);
}

} // namespace

// ---- Gathering --------------------------------------------------------------------------------

namespace KemIceStreamInternal
{

// Tells the session whether the stream has requests to send or pairs to check. The session is
// called without the stream's lock, so the answer may be out of date on arrival. It is worked out
// again afterwards and sent once more if it differs, for at most eight rounds.
void RefreshMarks(KemIceMediaStream* s)
{
    for (int round = 0; round < 8; ++round)
    {
        KemMutexLock(LockOf(s));
        bool g = false, c = false;
        for (uint32_t i = 1; i <= s->componentCount; ++i)
        {
            KemIceComponent* comp = ComponentOf(s, i);
            // Candidates whose request is already out do not count: the session's steps are needed
            // only for those that have not been sent yet.
            if (s->gatheringState == KemIceStateRunning && comp->pendingCount)
                g = true;
            if (s->checkingState == KemIceStateRunning && (comp->frozenCount || comp->waitingCount))
                c = true;
        }
        // For a stream that is being stopped both answers are no, whatever the counters say, so a
        // late callback cannot put it back on the schedule that StopEverything took it off.
        const bool stopped = KemCallbackGuardIsClosing(&s->guard);
        if (stopped)
            g = c = false;
        KemMutexUnlock(LockOf(s));
        KemIceMultimediaSessionSetStreamGathering(s->session, &s->base, g);
        KemIceMultimediaSessionSetStreamChecking(s->session, &s->base, c);
        KemMutexLock(LockOf(s));
        bool g2 = false, c2 = false;
        for (uint32_t i = 1; i <= s->componentCount; ++i)
        {
            KemIceComponent* comp = ComponentOf(s, i);
            if (s->gatheringState == KemIceStateRunning && comp->pendingCount)
                g2 = true;
            if (s->checkingState == KemIceStateRunning && (comp->frozenCount || comp->waitingCount))
                c2 = true;
        }
        if (KemCallbackGuardIsClosing(&s->guard))
            g2 = c2 = false;
        // The round is good only if nothing changed in between and the marks stored in the base
        // are the ones just sent. Another thread in this same function could have overwritten
        // them.
        const bool same = g == g2 && c == c2 && s->base.gatheringActive == g && s->base.checkingActive == c;
        KemMutexUnlock(LockOf(s));
        if (same)
            return;
    }
}

// Decides whether gathering is finished and tells the owner. With finalOnly a report goes out only
// for a complete result with a valid candidate in each component; otherwise progress is reported
// too. Outside the running state it does nothing.
void EvaluateGathering(KemIceMediaStream* s, bool finalOnly)
{
    KemMutexLock(LockOf(s));
    if (s->gatheringState != KemIceStateRunning)
    {
        KemMutexUnlock(LockOf(s));
        return;
    }
    bool complete = true, allValid = true;
    for (uint32_t i = 1; i <= s->componentCount; ++i)
    {
        KemIceComponent* comp = ComponentOf(s, i);
        // All three must be zero in all components: candidates waiting to be asked for, requests
        // under way and NAT64 look-ups. One component with a single open look-up holds up the
        // whole stream.
        if (comp->pendingCount || comp->pendingWithRequestCount || comp->pendingNat64Lookups)
            complete = false;
        if (!comp->validCount)
            allValid = false;
    }
    KemIceMediaStreamGatheringFunc callback = s->gatheringCallback;
    void* data = s->gatheringData;
    if (complete)
    {
        // State and callback change together under the lock. If two threads arrive at once, the
        // second finds the state no longer running, so the end is reported once.
        s->gatheringState = KemIceStateComplete;
        s->gatheringCallback = nullptr;
        s->gatheringData = nullptr;
    }
    // The callback was copied above and is called without the lock, so the owner may use the
    // stream from inside it.
    KemMutexUnlock(LockOf(s));
    RefreshMarks(s);
    if (callback && (!finalOnly || (complete && allValid)))
        callback(s, complete, allValid, data);
}

// One step of the session's schedule. It starts at most one server request, so the pace of the
// requests is the pace at which the session calls it.
void GatheringStep(KemIceSessionStream* base)
{
    KemIceMediaStream* s = StreamOf(base);
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    KemMutexLock(LockOf(s));
    if (s->gatheringState == KemIceStateRunning)
    {
        KemIceLocalCandidate* next = nullptr;
        for (uint32_t i = 1; i <= s->componentCount && !next; ++i)
        {
            KemIceComponent* comp = ComponentOf(s, i);
            if (!comp->pendingCount)
                continue;
            for (uint32_t j = 0; j < Count(&comp->localCandidates) && !next; ++j)
            {
                auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, j);
                // A candidate with a request under way is pending as well, and without the second
                // test it would be asked for again on the next step.
                if (l->address.state == KemTransportAddressStatePending && !l->serverRequestOutstanding)
                    next = l;
            }
        }
        if (next && TypeOf(&next->address) == KemTransportAddressTypeServerReflexive && next->base)
            StartServerReflexiveCandidate(s, next);
    }
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    EvaluateGathering(s, true);
    KemCallbackGuardLeave(&s->guard);
}

// Gives up what is still open: pending candidates turn invalid and look-ups are cancelled.
// Candidates that are valid stay, and the closing evaluation reports the result by the usual way.
void EndGatheringEarly(KemIceMediaStream* s)
{
    KemMutexLock(LockOf(s));
    KemVector_KemVoidPtr lookups;
    KemVector_KemVoidPtrConstructDefault(&lookups, s->allocator);
    for (uint32_t i = 1; i <= s->componentCount; ++i)
    {
        KemIceComponent* comp = ComponentOf(s, i);
        for (uint32_t j = 0; j < Count(&comp->localCandidates); ++j)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, j);
            if (l->nat64Lookup && Push(&lookups, l->nat64Lookup))
            {
                l->nat64Lookup = nullptr;
                --comp->pendingNat64Lookups;
            }
            if (l->address.state != KemTransportAddressStatePending)
                continue;
            // The stop may come back through OnRequestEnded on this same thread, which enters the
            // lock again and can already turn the candidate invalid. The steps below do no harm
            // when repeated.
            if (l->request.kind != KemIceRequestNone && l->base)
                KemStunEndpointStopRequest(&l->base->endpoint, &l->request.transactionId);
            SlotClear(&l->request);
            SetCandidateState(s, l, KemTransportAddressStateInvalid);
            CloseServerConnection(s, l);
        }
    }
    KemMutexUnlock(LockOf(s));
    // Without the lock, since the cancel waits for Nat64Done and that wants the lock.
    CancelLookups(&lookups);
    AfterUnlock(s);
    EvaluateGathering(s, false);
}

void ServerResponse(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunMessage* message, bool refresh)
{
    // Cleared first on all paths: the transaction is over, and the slot has to be free for the
    // next keep-alive.
    SlotClear(&c->request);
    c->requestInFlight = false;
    if (c->retired)
        return;
    KemSocketAddress mapped;
    const bool parsed = ParseBindingResponse(message, &mapped);
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (refresh)
    {
        bool ok = false;
        // A keep-alive is good only if the server still sees the address it reported before. A
        // changed one makes the candidate useless to the far end, which was told the old address.
        if (parsed && KemSocketAddressEqual(&mapped, &c->address.socketAddress))
        {
            KEM_LOG_DEBUG(CATEGORY, "STUN binding keepalive successful");
            // The next keep-alive is due one interval after this answer. If the timer cannot be
            // started, the candidate is treated like a failed one, as its mapping would no longer
            // be kept alive.
            ok = KemTimerStart(&c->refreshTimer, s->session->keepAliveInterval);
        }
        else if (parsed)
            KEM_LOG_DEBUG(CATEGORY, "STUN binding keepalive indicated changed address");
        if (!ok)
        {
            SetCandidateState(s, c, KemTransportAddressStateInvalid);
            CloseServerConnection(s, c);
            KEM_LOG_DEBUG(CATEGORY, "STUN keepalive for candidate %s of component %lu of stream %p failed",
                          FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
        }
        return;
    }
    // An answer that comes after gathering was ended early finds the candidate no longer pending
    // and must not bring it back.
    if (c->address.state != KemTransportAddressStatePending || !c->serverRequestOutstanding)
        return;
    bool valid = false;
    if (parsed)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN binding request successful");
        // The server sees the host's own address, so there is no translation in between and the
        // candidate says nothing new. It becomes a duplicate and drops out of the counters.
        if (KemSocketAddressEqual(&mapped, &c->base->address.socketAddress))
        {
            KemTransportAddressSetSocketAddress(&c->address, &mapped);
            SetCandidateState(s, c, KemTransportAddressStateDuplicate);
        }
        else
        {
            // Looks for another valid candidate that already stands for the mapped address, for
            // example one found from a second interface behind the same translator.
            KemIceLocalCandidate* same = nullptr;
            for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
            {
                auto* o = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
                if (o != c && o->address.state == KemTransportAddressStateValid &&
                    SameTransport(&o->address, &c->address) && HasSocketAddress(&o->address) &&
                    KemSocketAddressEqual(&o->address.socketAddress, &mapped))
                    same = o;
            }
            KemTransportAddressSetSocketAddress(&c->address, &mapped);
            // Of two candidates with one address the higher priority stays and a tie goes to the
            // older. From hosts with index 0 and 1 the priorities are 0x64FFFFFF and 0x64FFFEFF,
            // so the first interface wins in whatever order the answers come.
            if (same && same->address.priority >= c->address.priority)
                SetCandidateState(s, c, KemTransportAddressStateDuplicate);
            else
            {
                // The older one gives way. If it was the default, SetCandidateState hands the mark
                // on, and the new candidate competes for it when it turns valid below.
                if (same)
                    SetCandidateState(s, same, KemTransportAddressStateDuplicate);
                // The timer is built with the first good answer and kept for the candidate's whole
                // life. The flag tells DestroyLocal and StopEverything that there is one.
                if (!c->hasRefreshTimer)
                {
                    KemTimerConstruct(&c->refreshTimer, &RefreshExpiry, c, s->session->timerService);
                    c->hasRefreshTimer = true;
                }
                // The candidate counts as valid only once its keep-alive is set up.
                if (KemTimerStart(&c->refreshTimer, s->session->keepAliveInterval))
                {
                    SetCandidateState(s, c, KemTransportAddressStateValid);
                    valid = true;
                    KEM_LOG_DEBUG(CATEGORY,
                                  "ICE binding request for candidate %s of component %lu of stream %p successful",
                                  FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
                }
                else
                    SetCandidateState(s, c, KemTransportAddressStateInvalid);
            }
        }
    }
    else
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
    // Only a valid candidate needs its server connection any longer, for the keep-alives. In all
    // other cases it is closed here.
    if (!valid)
    {
        CloseServerConnection(s, c);
        KEM_LOG_DEBUG(CATEGORY, "ICE binding request for candidate %s of component %lu of stream %p failed",
                      FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
    }
}

// The counterpart of ServerResponse for a request that ended without an answer: it failed, ran out
// of time or was stopped. A retired candidate has its slot cleared and nothing more.
void ServerRequestEnded(KemIceMediaStream* s, KemIceLocalCandidate* c, int status, bool refresh)
{
    SlotClear(&c->request);
    c->requestInFlight = false;
    if (c->retired)
        return;
    const bool stopped = status == KemStunRequestStopped || status == KemStunRequestEndpointDestroyed;
    if (refresh)
    {
        // A keep-alive stopped by the stream itself says nothing about the address, so the
        // candidate keeps its state. One that failed means the server can no longer be reached,
        // and the candidate turns invalid.
        if (stopped)
        {
            KEM_LOG_DEBUG(CATEGORY, "ICE binding keepalive for candidate %s of component %lu of stream %p stopped",
                          FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
            return;
        }
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
        CloseServerConnection(s, c);
        KEM_LOG_DEBUG(CATEGORY, "ICE binding keepalive for candidate %s of component %lu of stream %p failed",
                      FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
        return;
    }
    // For the first request a stop and a failure come to the same: without an answer there is no
    // address to offer. The state test leaves a candidate alone that has already been settled.
    if (c->address.state == KemTransportAddressStatePending)
        SetCandidateState(s, c, KemTransportAddressStateInvalid);
    CloseServerConnection(s, c);
    KEM_LOG_DEBUG(CATEGORY, "ICE binding request for candidate %s of component %lu of stream %p %s",
                  FoundationOf(&c->address), (unsigned long)c->component, (void*)s, stopped ? "stopped" : "failed");
}

void FreeRetired(KemIceMediaStream* s)
{
    // Moves what has been retired out of the stream under the lock and destroys it without,
    // because destroying waits for callbacks. It repeats until a pass finds nothing, as callbacks
    // that run meanwhile can retire more. Must not be called with the lock held.
    for (;;)
    {
        KemVector_KemVoidPtr pairs, locals, actions;
        KemVector_KemVoidPtrConstructDefault(&pairs, s->allocator);
        KemVector_KemVoidPtrConstructDefault(&locals, s->allocator);
        KemVector_KemVoidPtrConstructDefault(&actions, s->allocator);
        KemMutexLock(LockOf(s));
        bool any = false;
        for (uint32_t c = 1; c <= s->componentCount; ++c)
        {
            KemIceComponent* comp = ComponentOf(s, c);
            // Queued actions are freed only once the component's unselected pairs have been
            // closed. Before that they may still be needed to start a check.
            any = any || Count(&comp->retiredPairs) || Count(&comp->retiredLocalCandidates) ||
                  (comp->unselectedClosed && Count(&comp->pendingActions));
            // Moving can fail only without memory; what stays is freed on a later pass or with the stream.
            for (uint32_t i = 0; i < Count(&comp->retiredPairs); ++i)
                Push(&pairs, *KemVector_KemVoidPtrAt(&comp->retiredPairs, i));
            KemVector_KemVoidPtrClear(&comp->retiredPairs);
            for (uint32_t i = 0; i < Count(&comp->retiredLocalCandidates); ++i)
                Push(&locals, *KemVector_KemVoidPtrAt(&comp->retiredLocalCandidates, i));
            KemVector_KemVoidPtrClear(&comp->retiredLocalCandidates);
            if (comp->unselectedClosed)
            {
                for (uint32_t i = 0; i < Count(&comp->pendingActions); ++i)
                    Push(&actions, *KemVector_KemVoidPtrAt(&comp->pendingActions, i));
                KemVector_KemVoidPtrClear(&comp->pendingActions);
            }
        }
        KemMutexUnlock(LockOf(s));
        // Closes queued under the lock point at the endpoints of host candidates, so they have to
        // be carried out before those hosts are destroyed below.
        AfterUnlock(s);
        // Pairs point at local candidates and go first.
        for (uint32_t i = 0; i < Count(&pairs); ++i)
            DestroyPair(s, ItemAt<KemIceCandidatePair>(&pairs, i));
        DestroyLocalList(s, &locals);
        for (uint32_t i = 0; i < Count(&actions); ++i)
            DestroyPendingAction(s, ItemAt<KemIcePendingRequestAction>(&actions, i));
        KemVector_KemVoidPtrDestruct(&pairs);
        KemVector_KemVoidPtrDestruct(&locals);
        KemVector_KemVoidPtrDestruct(&actions);
        if (!any)
            return;
    }
}

} // namespace KemIceStreamInternal

// ---- Public operations ---------------------------------------------------------------------------

KemIceMediaStream* KemIceMediaStreamConstruct(KemIceMediaStream* stream, uint32_t componentCount,
                                              KemIceMultimediaSession* session,
                                              const KemVector_KemTransportAddress* localAddresses,
                                              KemIceMediaStreamPacketFunc packetCallback,
                                              KemIceMediaStreamComponentClosedFunc componentClosedCallback,
                                              void* userData, KemAllocator* allocator)
{
    KemIceMediaStream* s = stream;
    // Builds the stream in memory the caller provides. A stream without components or local
    // addresses is refused before that memory is touched.
    if (componentCount == 0 || !localAddresses || KemVector_KemTransportAddressSize(localAddresses) == 0)
        return nullptr;
    // Zeroing gives the flags and pointers not set below their start value. All constructed
    // members have to come after it.
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->allocator = allocator;
    s->session = session;
    s->base.ops = &kOps;
    // Held to the end of the function, so the STUN servers and the offer/answer state are read as
    // one consistent set and the session does not meet a half-built stream.
    KemMutexGuard lock(&session->lock);
    if (!KemCallbackGuardConstruct(&s->guard, allocator))
        return nullptr;
    if (!KemVector_KemTransportAddressConstructCopy(&s->localAddresses, localAddresses))
    {
        KemCallbackGuardDestruct(&s->guard);
        return nullptr;
    }
    s->components = static_cast<KemIceComponent*>(
        KemAllocatorAllocate(allocator, (uint32_t)(componentCount * sizeof(KemIceComponent))));
    if (!s->components)
    {
        KemVector_KemTransportAddressDestruct(&s->localAddresses);
        KemCallbackGuardDestruct(&s->guard);
        return nullptr;
    }
    s->componentCount = componentCount;
    for (uint32_t i = 0; i < componentCount; ++i)
        ComponentInit(&s->components[i], allocator);
    KemStringConstructDefault(&s->remoteFragment, allocator);
    KemStringConstructDefault(&s->remotePassword, allocator);
    KemVector_KemVoidPtrConstructDefault(&s->deferredCloses, allocator);
    KemVector_KemVoidPtrConstructDefault(&s->closedComponents, allocator);
    KemVector_KemVoidPtrConstructDefault(&s->retiredRoutes, allocator);
    KemVector_KemVoidPtrConstructDefault(&s->liveSlots, allocator);
    KemTimerConstruct(&s->streamTimer, &StreamTimerExpiry, s, session->timerService);
    // The server addresses are copied. A change in the session after this point does not reach
    // this stream.
    if (session->stunServerSet && session->stunServerIpv4)
    {
        s->stunServerIpv4 = *session->stunServerIpv4;
        s->hasStunServerIpv4 = true;
    }
    if (session->stunServerSet && session->stunServerIpv6)
    {
        s->stunServerIpv6 = *session->stunServerIpv6;
        s->hasStunServerIpv6 = true;
    }
    s->packetCallback = packetCallback;
    s->componentClosedCallback = componentClosedCallback;
    s->userData = userData;
    s->gatheringState = s->checkingState = KemIceStateStartUp;
    s->remoteUsesIce = true;
    // A first guess at the role: until offer and answer are known the stream takes itself for the
    // controlling side. Gathering and the remote state work it out again unless a role conflict
    // has settled it.
    s->controlling = !session->offerAnswerKnown || session->localOfferer;
    s->roleSettled = false;
    // Comes last, because from here on the session can call the stream through its operations. If
    // it fails, all that was built above is taken down again and null is returned.
    if (!KemIceMultimediaSessionAddStream(session, &s->base))
    {
        KemTimerDestruct(&s->streamTimer);
        for (uint32_t i = 0; i < componentCount; ++i)
            ComponentDestruct(s, &s->components[i]);
        KemAllocatorDeallocate(allocator, s->components, (uint32_t)(componentCount * sizeof(KemIceComponent)));
        KemVector_KemVoidPtrDestruct(&s->deferredCloses);
        KemVector_KemVoidPtrDestruct(&s->closedComponents);
        KemVector_KemVoidPtrDestruct(&s->retiredRoutes);
        KemVector_KemVoidPtrDestruct(&s->liveSlots);
        KemStringDestruct(&s->remoteFragment);
        KemStringDestruct(&s->remotePassword);
        KemVector_KemTransportAddressDestruct(&s->localAddresses);
        KemCallbackGuardDestruct(&s->guard);
        return nullptr;
    }
    return s;
}

void KemIceMediaStreamStop(KemIceMediaStream* stream)
{
    KemIceMediaStream* s = stream;
    // Closed first: callbacks that enter this guard turn back from now on, so the steps below are
    // not met by new work.
    KemCallbackGuardClose(&s->guard);
    FreeRetired(s);
    // Queued requests would start checks that can no longer run.
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemVector_KemVoidPtr actions;
        KemVector_KemVoidPtrConstructDefault(&actions, s->allocator);
        KemMutexLock(LockOf(s));
        // The list is taken out under the lock and its entries are destroyed without it, the same
        // way FreeRetired does it.
        KemVector_KemVoidPtrSwap(&actions, &ComponentOf(s, c)->pendingActions);
        KemMutexUnlock(LockOf(s));
        for (uint32_t i = 0; i < Count(&actions); ++i)
            DestroyPendingAction(s, ItemAt<KemIcePendingRequestAction>(&actions, i));
        KemVector_KemVoidPtrDestruct(&actions);
    }
    StopEverything(s);
}

bool KemIceMediaStreamReset(KemIceMediaStream* stream)
{
    KemIceMediaStream* s = stream;
    // Brings the stream back to the state after construction, so that gathering can start anew.
    // Local addresses, owner callbacks and the place in the session are kept.
    KemIceMediaStreamStop(s);
    // The owner may still query or send: everything is taken out under the lock and
    // destroyed without it (closing sockets and endpoints waits for their callbacks).
    for (uint32_t i = 1; i <= s->componentCount; ++i)
    {
        KemIceComponent old;
        // The temporary component is a full one, so that ComponentDestruct can take it down like
        // any other. Swapping with its empty lists leaves the stream's component usable at each
        // moment.
        ComponentInit(&old, s->allocator);
        KemMutexLock(LockOf(s));
        KemIceComponent* comp = ComponentOf(s, i);
        // Names all vectors of a component. A vector added to KemIceComponent has to be entered
        // here as well as in ComponentInit, ComponentDestroy and ComponentDestruct, or its
        // contents would live on after a reset.
        for (auto list :
             {&KemIceComponent::localCandidates, &KemIceComponent::retiredLocalCandidates,
              &KemIceComponent::remoteCandidates, &KemIceComponent::releasedRemoteCandidates, &KemIceComponent::pairs,
              &KemIceComponent::retiredPairs, &KemIceComponent::validList, &KemIceComponent::pendingActions})
            KemVector_KemVoidPtrSwap(&(old.*list), &(comp->*list));
        // Set to zero in the same locked step that empties the lists, so a query from another
        // thread does not see counts without candidates.
        comp->localCandidateCount = comp->pendingCount = comp->pendingWithRequestCount = comp->validCount = 0;
        comp->pendingNat64Lookups = 0;
        comp->defaultLocal = nullptr;
        comp->defaultRemote = nullptr;
        comp->pairCount = comp->frozenCount = comp->waitingCount = comp->inProgressCount = 0;
        comp->succeededOrBetterCount = comp->succeededCount = comp->nominatingCount = comp->selectedCount = 0;
        comp->selected = nullptr;
        comp->precedenceSet = false;
        comp->unselectedClosed = false;
        KemMutexUnlock(LockOf(s));
        ComponentDestruct(s, &old);
    }
    KemMutexLock(LockOf(s));
    FreeRoutes(s); // the sockets are stopped: no packet reads them
    KemStringClear(&s->remoteFragment);
    // The password's memory is wiped and not merely cleared. That ends the string, so an empty one
    // is constructed in its place for the next remote state.
    KemStringDestructWiped(&s->remotePassword);
    KemStringConstructDefault(&s->remotePassword, s->allocator);
    s->gatheringState = s->checkingState = KemIceStateStartUp;
    s->gatheringCallback = nullptr;
    s->gatheringData = nullptr;
    s->checkingCallback = nullptr;
    s->checkingData = nullptr;
    s->remoteIsLite = false;
    s->remoteStateSet = false;
    s->remoteUsesIce = true;
    s->controlling = s->session->localOfferer;
    s->roleSettled = false;
    KemMutexUnlock(LockOf(s));
    // Opened last, when all state is as new. Earlier, a callback could enter and work on what is
    // being cleared.
    KemCallbackGuardOpen(&s->guard);
    return true;
}

void KemIceMediaStreamDestruct(KemIceMediaStream* stream)
{
    KemIceMediaStream* s = stream;
    // Follows the order of a stop, then leaves the session, then frees. No other thread may use
    // the stream any more, and the memory of the stream itself is left to the caller.
    KemCallbackGuardClose(&s->guard);
    FreeRetired(s);
    StopEverything(s);
    // Done before anything is freed, so that the session no longer steps or queries a stream whose
    // components are going away.
    KemIceMultimediaSessionRemoveStream(s->session, &s->base);
    KemTimerDestruct(&s->streamTimer);
    for (uint32_t i = 0; i < s->componentCount; ++i)
        ComponentDestruct(s, &s->components[i]);
    AfterUnlock(s);
    // Must come before the component array is freed, as it walks the components for their current
    // routes. The sockets have been stopped, so no packet reads a route now.
    FreeRoutes(s);
    KemAllocatorDeallocate(s->allocator, s->components, (uint32_t)(s->componentCount * sizeof(KemIceComponent)));
    KemVector_KemVoidPtrDestruct(&s->deferredCloses);
    KemVector_KemVoidPtrDestruct(&s->closedComponents);
    KemVector_KemVoidPtrDestruct(&s->retiredRoutes);
    KemVector_KemVoidPtrDestruct(&s->liveSlots);
    KemStringDestruct(&s->remoteFragment);
    KemStringDestructWiped(&s->remotePassword);
    KemVector_KemTransportAddressDestruct(&s->localAddresses);
    KemCallbackGuardDestruct(&s->guard);
}

bool KemIceMediaStreamStartAddressGathering(KemIceMediaStream* stream, KemIceMediaStreamGatheringFunc callback,
                                            void* data)
{
    KemIceMediaStream* s = stream;
    KemMutexLock(LockOf(s));
    // Gathering can be started once. After that the stream has to go through
    // KemIceMediaStreamReset to come back to the start-up state.
    if (s->gatheringState != KemIceStateStartUp)
    {
        KEM_LOG_ERROR(CATEGORY, "Start address gathering called when not in startup state");
        KemMutexUnlock(LockOf(s));
        return false;
    }
    s->gatheringCallback = callback;
    s->gatheringData = data;
    // The offer/answer state may have become known since construction, so the role is worked out
    // again. Against a lite agent this side has to control, whoever made the offer. A role settled
    // by a conflict stands.
    if (!s->roleSettled)
        s->controlling = !s->session->offerAnswerKnown || s->session->localOfferer || s->remoteIsLite;
    // One usable local address is enough for result. The fatal flag ends the loop when a stream
    // address cannot be copied or its active candidate cannot be set up.
    bool result = false, fatal = false;
    bool defaultSeen = false;
    for (uint32_t i = 0; i < KemVector_KemTransportAddressSize(&s->localAddresses) && !fatal; ++i)
    {
        const KemTransportAddress* a = KemVector_KemTransportAddressAt(&s->localAddresses, i);
        // Only the first marked address counts as the default interface, even if the list marks
        // several.
        const bool isDefault = !defaultSeen && IsDefaultMarked(a);
        defaultSeen = defaultSeen || isDefault;
        // The call stands on the left of the ||, so it is made for this address even when an
        // earlier one has already succeeded.
        if (KemTransportIsConnectionless(a->transport))
            result = ConstructLocalCandidatesForInterface(s, i, a, 0, isDefault) || result;
        else if (!ModeOf(a))
        {
            KemTransportAddress copy;
            if (!KemTransportAddressConstructCopy(&copy, a))
            {
                fatal = true;
                result = false;
                break;
            }
            // An address without a mode is set up twice, and this is the active half. It is passed
            // false for the default interface, so that the passive half, which can take
            // connections, is preferred as default.
            if (!ConstructLocalCandidatesForInterface(s, i, &copy, KemTransportAddressConnectionModeActive, false))
            {
                KemTransportAddressDestruct(&copy);
                fatal = true;
                result = false;
                break;
            }
            result = ConstructLocalCandidatesForInterface(s, i, &copy, KemTransportAddressConnectionModePassive,
                                                          isDefault) ||
                     result;
            KemTransportAddressDestruct(&copy);
        }
        else
            result = ConstructLocalCandidatesForInterface(s, i, a, a->connectionMode, isDefault) || result;
    }
    if (result)
    {
        // Set before the first request goes out, because RefreshMarks, GatheringStep and
        // EvaluateGathering do nothing for a stream that is not running.
        s->gatheringState = KemIceStateRunning;
        // The first server request is sent right away and not left to the session's next step.
        // Later ones follow through GatheringStep.
        KemIceLocalCandidate* first = nullptr;
        for (uint32_t i = 1; i <= s->componentCount && !first; ++i)
        {
            KemIceComponent* comp = ComponentOf(s, i);
            for (uint32_t j = 0; j < Count(&comp->localCandidates) && !first; ++j)
            {
                auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, j);
                if (l->address.state == KemTransportAddressStatePending && !l->serverRequestOutstanding && l->base)
                    first = l;
            }
        }
        if (first)
            StartServerReflexiveCandidate(s, first);
    }
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    // Candidates that failed during set-up were only retired, as the lock was held. They and their
    // sockets are freed here.
    FreeRetired(s);
    if (result)
        EvaluateGathering(s, true);
    return result;
}

bool KemIceMediaStreamSetRemoteIceState(KemIceMediaStream* stream, const char* fragment, const char* password,
                                        bool remoteIsLite)
{
    // Takes the far end's user fragment and password. A null for either means the far end does not
    // use ICE; an empty string is only warned about and still counts as ICE.
    KemIceMediaStream* s = stream;
    if (fragment && !*fragment)
        KEM_LOG_WARNING(CATEGORY, "Zero-length remote username fragment");
    if (password && !*password)
        KEM_LOG_WARNING(CATEGORY, "Zero-length remote password");
    const bool usesIce = fragment && password;
    KemMutexGuard lock(LockOf(s));
    // Repeating the same state is harmless and returns true, as may happen with a repeated answer.
    // Any difference is refused and leaves the stored state alone.
    if (s->remoteStateSet)
    {
        const bool same =
            s->remoteUsesIce == usesIce &&
            (!usesIce || (s->remoteIsLite == remoteIsLite && KemStringEqualCStr(&s->remoteFragment, fragment) &&
                          KemStringEqualCStr(&s->remotePassword, password)));
        if (same)
        {
            KEM_LOG_DEBUG(CATEGORY, "Remote ICE state unchanged");
            return true;
        }
        KEM_LOG_ERROR(CATEGORY, "Remote ICE state changed; not implemented");
        return false;
    }
    // The role depends on who made the offer, so the session must know that first.
    if (!s->session->offerAnswerKnown)
    {
        KEM_LOG_ERROR(CATEGORY, "Local offer/answer state not known");
        return false;
    }
    if (!usesIce)
    {
        KemStringClear(&s->remoteFragment);
        KemStringClear(&s->remotePassword);
        remoteIsLite = false;
    }
    else
    {
        if (!KemStringAssignCStr(&s->remoteFragment, fragment))
        {
            KEM_LOG_ERROR(CATEGORY, "Error assigning remote username fragment");
            return false;
        }
        if (!KemStringAssignCStr(&s->remotePassword, password))
        {
            KEM_LOG_ERROR(CATEGORY, "Error assigning remote password");
            return false;
        }
    }
    // Written only after both strings have been copied. If a copy fails, the state still counts as
    // not set and the call can be made again.
    s->remoteUsesIce = usesIce;
    s->remoteStateSet = true;
    s->remoteIsLite = remoteIsLite;
    // The far end's checks may come before its answer: a role a conflict already settled
    // stands (resetting it would answer the far end's nominations as the controlling agent).
    if (!s->roleSettled)
        s->controlling = s->session->localOfferer || remoteIsLite;
    return true;
}

bool KemIceMediaStreamGetLocalIceState(KemIceMediaStream* stream, KemString* fragment, KemString* password, bool* lite)
{
    // This side reports itself as a full agent, so lite is false. A null output is skipped. If the
    // second copy fails, the first output has already been overwritten.
    KemMutexGuard lock(LockOf(stream));
    if (lite)
        *lite = false;
    return (!fragment || KemStringAssign(fragment, &stream->session->localUserFragment)) &&
           (!password || KemStringAssign(password, &stream->session->localPassword));
}

bool KemIceMediaStreamGetRemoteIceState(KemIceMediaStream* stream, KemString* fragment, KemString* password, bool* lite)
{
    KemMutexGuard lock(LockOf(stream));
    // False means that nothing is known yet. A far end known to be without ICE gives true with
    // both strings empty, so the caller can tell the two cases apart.
    if (!stream->remoteStateSet)
        return false;
    if (lite)
        *lite = stream->remoteIsLite;
    if (!stream->remoteUsesIce)
    {
        if (fragment)
            KemStringClear(fragment);
        if (password)
            KemStringClear(password);
        return true;
    }
    return (!fragment || KemStringAssign(fragment, &stream->remoteFragment)) &&
           (!password || KemStringAssign(password, &stream->remotePassword));
}

bool KemIceMediaStreamSetRemoteAddresses(KemIceMediaStream* stream, uint32_t component,
                                         const KemVector_KemTransportAddress* candidates)
{
    KemIceMediaStream* s = stream;
    // An empty list draws a warning and is otherwise accepted: the call adds nothing and returns
    // true.
    const uint32_t n = KemVector_KemTransportAddressSize(candidates);
    if (n == 0)
        KEM_LOG_WARNING(CATEGORY, "Zero remote candidates");
    if (component == 0 || component > s->componentCount)
    {
        KEM_LOG_DEBUG(CATEGORY, "Ignoring remote candidates for component %lu: max local candidate is %lu",
                      (unsigned long)component, (unsigned long)s->componentCount);
        return false;
    }
    bool ok = true;
    KemMutexLock(LockOf(s));
    // Once checking is complete new candidates can no longer matter, and the call returns true
    // without taking them in.
    if (s->checkingState != KemIceStateComplete)
    {
        KemIceComponent* comp = ComponentOf(s, component);
        const bool first = Count(&comp->remoteCandidates) == 0;
        // A first list may come without foundation and priority if the far end does not use ICE.
        // All later lists need both.
        const bool needIceFields = !first || s->remoteUsesIce;
        for (uint32_t i = 0; i < n && ok; ++i)
        {
            const KemTransportAddress* a = KemVector_KemTransportAddressAt(candidates, i);
            if (needIceFields &&
                (!(a->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION) || !(a->presence & KEM_TRANSPORT_ADDRESS_PRIORITY)))
            {
                // Stops at the first candidate that lacks a field. Those before it stay in the
                // component's list, though the call returns false.
                ok = false;
                break;
            }
            KemIceRemoteCandidate* existing = first ? nullptr : FindRemote(comp, a);
            if (existing)
            {
                bool recompute = false;
                if (existing->learned)
                {
                    // The address was known from a check and is now signalled too. From here on it
                    // is an ordinary candidate, and its pairs are worked out again with the
                    // signalled priority.
                    existing->learned = false;
                    recompute = true;
                }
                else
                {
                    if (strcmp(FoundationOf(&existing->address), FoundationOf(a)) != 0)
                        KEM_LOG_WARNING(CATEGORY, "Updated candidate changed foundation");
                    if (existing->address.priority != a->priority)
                        KEM_LOG_WARNING(CATEGORY, "Updated candidate changed priority");
                }
                // The state belongs to this end and not to the signalled address, so a valid one
                // is carried over to the new copy.
                const int32_t state = existing->address.state;
                KemTransportAddress copy;
                if (!KemTransportAddressConstructCopy(&copy, a))
                {
                    ok = false;
                    break;
                }
                // The old address is given up only after the copy has succeeded, so a failure
                // leaves the entry whole. The plain assignment moves the copy's contents into the
                // entry, which is why the copy is not destructed.
                KemTransportAddressDestruct(&existing->address);
                existing->address = copy;
                if (state == KemTransportAddressStateValid)
                    existing->address.state = state;
                if (recompute && s->checkingState == KemIceStateRunning)
                    ok = PairNewRemoteCandidate(s, existing, true);
                continue;
            }
            auto* r =
                static_cast<KemIceRemoteCandidate*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceRemoteCandidate)));
            if (!r || !KemTransportAddressConstructCopy(&r->address, a))
            {
                if (r)
                    KemAllocatorDeallocate(s->allocator, r, sizeof *r);
                ok = false;
                break;
            }
            // The record is not zeroed, so these fields are set one by one.
            r->component = component;
            r->stream = s;
            r->learned = false;
            if (!Push(&comp->remoteCandidates, r))
            {
                DestroyRemote(s, r);
                ok = false;
                break;
            }
            // The first marked candidate becomes the component's default. Later ones lose their
            // mark, so at most one remains.
            if (IsDefaultMarked(&r->address) && !comp->defaultRemote)
                comp->defaultRemote = r;
            else
                Mark(&r->address, false);
            if (!first && s->checkingState == KemIceStateRunning)
                ok = PairNewRemoteCandidate(s, r, false);
        }
    }
    KemMutexUnlock(LockOf(s));
    // Pairing may have queued closes or added pairs to check, so the same follow-up runs as after
    // a callback. It runs on failure too, since candidates before the failing one may have been
    // taken in.
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateChecking(s);
    return ok;
}

// ---- Data path and queries -------------------------------------------------------------------------

namespace
{

KemIceCandidatePair* SelectedOf(KemIceMediaStream* s, uint32_t component)
{
    // An unknown component gives null, the same as one without a selected pair, so callers need a
    // single test. The caller holds the stream's lock, as the selected pair can change at any time
    // without it.
    if (component == 0 || component > s->componentCount)
        return nullptr;
    return ComponentOf(s, component)->selected;
}

} // namespace

bool KemIceMediaStreamSend(KemIceMediaStream* stream, uint32_t component, const void* data, uint32_t length)
{
    KemTransportBuffer b{data, length};
    KemIceMediaStream* s = stream;
    // Held during the send as well, so that the pair and its connection cannot be replaced or
    // closed between the look-up and the use.
    KemMutexGuard lock(LockOf(s));
    KemIceCandidatePair* p = SelectedOf(s, component);
    if (!p || !p->connection)
    {
        KEM_LOG_ERROR(CATEGORY, "Ice media stream %p component %lu: send invoked when no selected pair", (void*)s,
                      (unsigned long)component);
        return false;
    }
    if (!KemStunEndpointSendPacketMsg(&p->local->endpoint, &b, 1, p->connection))
        return false;
    // Set only after a send that worked, so the pair is not marked as having carried data when it
    // has not.
    p->sent = true;
    return true;
}

bool KemIceMediaStreamSendMsg(KemIceMediaStream* stream, uint32_t component, const KemTransportBuffer* buffers,
                              uint32_t count)
{
    // The same as KemIceMediaStreamSend for data in several pieces: the caller's buffers go to the
    // endpoint as they are, without being joined here.
    KemIceMediaStream* s = stream;
    KemMutexGuard lock(LockOf(s));
    KemIceCandidatePair* p = SelectedOf(s, component);
    if (!p || !p->connection)
    {
        KEM_LOG_ERROR(CATEGORY, "Ice media stream %p component %lu: sendmsg invoked when no selected pair", (void*)s,
                      (unsigned long)component);
        return false;
    }
    if (!KemStunEndpointSendPacketMsg(&p->local->endpoint, buffers, count, p->connection))
        return false;
    p->sent = true;
    return true;
}

KemTransportSocket* KemIceMediaStreamGetSocket(KemIceMediaStream* stream, uint32_t component)
{
    // The lock covers the look-up only. The pointer that is returned stays good just as long as
    // the stream keeps the candidate, so it must not be used beyond a reset or destruction.
    KemMutexGuard lock(LockOf(stream));
    KemIceCandidatePair* p = SelectedOf(stream, component);
    return p ? p->local->socket : nullptr;
}

KemTransportConnection* KemIceMediaStreamGetConnection(KemIceMediaStream* stream, uint32_t component)
{
    KemMutexGuard lock(LockOf(stream));
    KemIceCandidatePair* p = SelectedOf(stream, component);
    // Null as well when a pair is selected but has no connection at the moment.
    return p && p->connection ? p->connection->connection : nullptr;
}

KemTransport* KemIceMediaStreamGetTransport(KemIceMediaStream* stream, uint32_t component)
{
    KemMutexGuard lock(LockOf(stream));
    KemIceCandidatePair* p = SelectedOf(stream, component);
    return p ? p->local->address.transport : nullptr;
}

uint32_t KemIceMediaStreamGetNumComponents(KemIceMediaStream* stream)
{
    // Read without the lock: the number is set during construction and stays the same through a
    // reset.
    return stream->componentCount;
}

bool KemIceMediaStreamIsControlling(KemIceMediaStream* stream)
{
    // The role can change while checks run, when a conflict is resolved, so the result is a
    // snapshot.
    KemMutexGuard lock(LockOf(stream));
    return stream->controlling;
}

bool KemIceMediaStreamGetLocalCandidates(KemIceMediaStream* stream, uint32_t component,
                                         KemVector_KemTransportAddress* out, bool validOnly)
{
    if (component == 0 || component > stream->componentCount)
        return false;
    KemMutexGuard lock(LockOf(stream));
    // The old contents go first, so the result holds this component's candidates alone. If memory
    // runs out the call returns false and the list is left partly filled.
    KemVector_KemTransportAddressClear(out);
    KemIceComponent* comp = ComponentOf(stream, component);
    for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
    {
        auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
        // Pending, invalid and duplicate candidates are left out on request, since they give the
        // far end nothing it could use.
        if (validOnly && l->address.state != KemTransportAddressStateValid)
            continue;
        if (!KemVector_KemTransportAddressPushBack(out, &l->address))
            return false;
    }
    return true;
}

bool KemIceMediaStreamGetRemoteCandidates(KemIceMediaStream* stream, uint32_t component,
                                          KemVector_KemTransportAddress* out)
{
    if (component == 0 || component > stream->componentCount)
        return false;
    // Learned remote candidates are in this list as well as signalled ones, so the result can hold
    // more than the far end has sent.
    KemMutexGuard lock(LockOf(stream));
    KemVector_KemTransportAddressClear(out);
    KemIceComponent* comp = ComponentOf(stream, component);
    for (uint32_t i = 0; i < Count(&comp->remoteCandidates); ++i)
        if (!KemVector_KemTransportAddressPushBack(out,
                                                   &ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, i)->address))
            return false;
    return true;
}

bool KemIceMediaStreamGetSelectedLocalAddress(KemIceMediaStream* stream, uint32_t component, KemTransportAddress* out)
{
    KemMutexGuard lock(LockOf(stream));
    KemIceCandidatePair* p = SelectedOf(stream, component);
    // On true the caller owns the copy and has to destruct it. On false because no pair is
    // selected or it has no valid pair, the output has not been touched.
    return p && p->validPair && KemTransportAddressConstructCopy(out, &p->validPair->local->address);
}

bool KemIceMediaStreamGetSelectedRemoteAddress(KemIceMediaStream* stream, uint32_t component, KemTransportAddress* out)
{
    KemMutexGuard lock(LockOf(stream));
    KemIceCandidatePair* p = SelectedOf(stream, component);
    return p && p->validPair && KemTransportAddressConstructCopy(out, &p->validPair->remote->address);
}

bool KemIceMediaStreamSetComponentPrecedence(KemIceMediaStream* stream, uint32_t component, int32_t value)
{
    if (component == 0 || component > stream->componentCount)
        return false;
    KemMutexGuard lock(LockOf(stream));
    KemIceComponent* comp = ComponentOf(stream, component);
    // Kept for later use too: SetUpCandidatesForBoundSocket and StartServerReflexiveCandidate
    // apply it to sockets and connections that do not exist yet.
    comp->precedence = value;
    comp->precedenceSet = true;
    if (KemIceCandidatePair* p = comp->selected)
    {
        // Two separate variables, so that both calls are made even if the first succeeds. One of
        // them accepting the value is enough, as a transport may support it on the socket or on
        // the connection.
        bool a = p->local->socket && KemTransportSocketSetPrecedence(p->local->socket, value);
        bool b = p->connection && KemTransportConnectionSetPrecedence(p->connection->connection, value);
        return a || b;
    }
    // With no pair selected it is open which one will carry the data, so all sockets and
    // connections of the component are set.
    bool any = false, accepted = false;
    for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
    {
        auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
        if (l->socket)
        {
            any = true;
            accepted = KemTransportSocketSetPrecedence(l->socket, value) || accepted;
        }
    }
    for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
    {
        auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
        if (p->connection)
        {
            any = true;
            accepted = KemTransportConnectionSetPrecedence(p->connection->connection, value) || accepted;
        }
    }
    // With nothing to apply it to yet, the value is merely stored, and that counts as success.
    return !any || accepted;
}

bool KemIceMediaStreamSetPrecedence(KemIceMediaStream* stream, int32_t value)
{
    bool ok = true;
    // The call stands before the &&, so the remaining components are set even after one has
    // refused.
    for (uint32_t c = 1; c <= stream->componentCount; ++c)
        ok = KemIceMediaStreamSetComponentPrecedence(stream, c, value) && ok;
    return ok;
}

bool KemIceMediaStreamGetCounters(KemIceMediaStream* stream, uint32_t component, KemIceComponentCounters* out)
{
    if (component == 0 || component > stream->componentCount)
        return false;
    KemMutexGuard lock(LockOf(stream));
    // The values below are matched to the fields of KemIceComponentCounters by position, so the
    // order must follow the structure. The last two are the sizes of lists and not kept counters.
    KemIceComponent* c = ComponentOf(stream, component);
    *out = KemIceComponentCounters{c->localCandidateCount,
                                   c->pendingCount,
                                   c->pendingWithRequestCount,
                                   c->validCount,
                                   c->pendingNat64Lookups,
                                   c->pairCount,
                                   c->frozenCount,
                                   c->waitingCount,
                                   c->inProgressCount,
                                   c->succeededOrBetterCount,
                                   c->succeededCount,
                                   c->nominatingCount,
                                   c->selectedCount,
                                   Count(&c->validList),
                                   Count(&c->remoteCandidates)};
    return true;
}

// Counts everything again from the lists and compares it with the counters kept along the way. A
// mismatch means that some change of state was made without its two CountState calls or the like
// for pairs.
bool KemIceMediaStreamCountersConsistent(KemIceMediaStream* stream)
{
    KemMutexGuard lock(LockOf(stream));
    for (uint32_t i = 1; i <= stream->componentCount; ++i)
    {
        KemIceComponent* c = ComponentOf(stream, i);
        uint32_t pending = 0, withRequest = 0, valid = 0;
        for (uint32_t j = 0; j < Count(&c->localCandidates); ++j)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&c->localCandidates, j);
            if (l->address.state == KemTransportAddressStateValid)
                ++valid;
            else if (l->address.state == KemTransportAddressStatePending)
                ++(l->serverRequestOutstanding ? withRequest : pending);
        }
        // One place for each pair state from 0 to 8; a value outside is not counted. States 0, 3
        // and 6 have no counter to compare with.
        uint32_t st[9] = {};
        for (uint32_t j = 0; j < Count(&c->pairs); ++j)
        {
            int32_t state = ItemAt<KemIceCandidatePair>(&c->pairs, j)->state;
            if (state >= 0 && state <= 8)
                ++st[state];
        }
        // The "succeeded or better" counter covers states 5, 7 and 8 together: one pair in each
        // gives a succeeded count of 1 and a combined count of 3. The last test demands exactly
        // one selected pair when comp->selected is set and none otherwise.
        if (pending != c->pendingCount || withRequest != c->pendingWithRequestCount || valid != c->validCount ||
            c->localCandidateCount != Count(&c->localCandidates) || st[1] != c->frozenCount ||
            st[2] != c->waitingCount || st[4] != c->inProgressCount || st[5] != c->succeededCount ||
            st[7] != c->nominatingCount || st[8] != c->selectedCount ||
            st[5] + st[7] + st[8] != c->succeededOrBetterCount || (c->selected ? 1u : 0u) != st[8])
            return false;
    }
    return true;
}
