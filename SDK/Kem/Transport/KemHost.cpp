/*
 * Turns host names into socket address lists, on the calling thread or as requests a service runs
 * on a thread pool, and finds NAT64 prefixes in such lists. A request is created, then initiated,
 * which lists it with its service and queues Lookup; Lookup resolves, calls back and unlists it
 * unless a cancel came first. The creator, the list and the queued look-up hold a reference
 * apiece, and the last release destroys the request. Where both locks are needed, the service's is
 * taken before the request's. Stopping cancels what is listed and waits for the list to empty.
 */
#include "Transport/KemHost.h"

#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Transport/KemTransport.h"
#include "Transport/KemTransportAddress.h"
#include "netif/PlatformNetif.h"

KEM_VECTOR_IMPLEMENT_IN(KemIpPrefix, KemIpPrefix, "KemHost");

namespace
{

int Category() { return KemTransportGetLogCategory(); }

// The default service and the lock around it.
std::mutex g_moduleLock;
KemHostService* g_defaultService = nullptr;

// A status without a case of its own becomes OtherFailure. BadResult does not come from here: it
// marks an answer that was found but could not be stored.
KemHostResult MapStatus(PlatformNetifResolveStatus status)
{
    switch (status)
    {
    case PlatformNetifResolveOk: return KemHostResultOk;
    case PlatformNetifResolveTryAgain: return KemHostResultServerTempFail;
    case PlatformNetifResolveNoRecovery: return KemHostResultServerFail;
    case PlatformNetifResolveFamilyNotSupported: return KemHostResultBadFamily;
    case PlatformNetifResolveHostNotFound: return KemHostResultUnknownHost;
    default: return KemHostResultOtherFailure;
    }
}

const char* FamilyName(int32_t family)
{
    return family == KEM_AF_INET ? "IPv4" : family == KEM_AF_INET6 ? "IPv6" : "unknown";
}

// A host holding the one address of a numeric name, or null when the name is not numeric
// (ok stays true) or memory runs out (ok becomes false).
KemHost* NumericHost(KemHost* host, const char* name, uint16_t port, KemAllocator* allocator, bool* ok)
{
    *ok = true;
    KemIpAddress ip;
    if (!KemIpAddressConstructFromString(&ip, name))
        return nullptr;
    KemSocketAddress address;
    KemSocketAddressConstructFromIpAddress(&address, &ip, port);
    // The list is constructed only once the name has proved numeric, and is destructed again when
    // the push fails, so after either null return the caller has nothing in host to destruct.
    KemVector_KemSocketAddressConstructDefault(host, allocator);
    if (!KemVector_KemSocketAddressPushBack(host, &address))
    {
        KemVector_KemSocketAddressDestruct(host);
        *ok = false;
        return nullptr;
    }
    return host;
}

// ---- Service list ------------------------------------------------------------------------------

void RequestAddRef(KemHostRequest* request)
{
    KemRefCountedInitAddReference(&request->ref);
}

// Runs at the last release. The name is logged before it is destructed, and the allocator pointer
// is copied out because the request is already destructed when its block goes back.
void RequestDestroy(KemHostRequest* request)
{
    KEM_LOG_DEBUG(Category(), "Host request %p (%s) being destroyed", (void*)request,
                  KemStringGetCStr(&request->name));
    KemSemaphoreDestruct(&request->completion);
    KemStringDestruct(&request->name);
    KemVector_KemSocketAddressDestruct(&request->resultHost);
    KemMutexDestruct(&request->lock);
    KemAllocator* allocator = request->allocator;
    request->~KemHostRequest();
    KemAllocatorDeallocate(allocator, request, sizeof(KemHostRequest));
}

// The count is a member of the request, so taking the member's offset from its address gives the
// request. If ref were at offset 40, a count at address 1040 would belong to the request at 1000.
void RequestDestroyAtLastReference(KemRefCountedInit* ref)
{
    RequestDestroy(reinterpret_cast<KemHostRequest*>(reinterpret_cast<char*>(ref) - offsetof(KemHostRequest, ref)));
}

// Puts the request on the service's list, with a reference of the list's own. That reference is
// taken before the request can be found there, and dropped again when the service is not running,
// the request is already listed or the node cannot be made; the result is then false.
bool ServiceAddRequest(KemHostService* service, KemHostRequest* request)
{
    RequestAddRef(request);
    bool added = false;
    {
        KemMutexGuard g(&service->lock);
        bool listed;
        {
            KemMutexGuard r(&request->lock);
            listed = request->node != nullptr;
        }
        if (!service->started || service->stopping)
            KEM_LOG_WARNING(Category(), "HostServiceNewRequest - host service not started or stopped, no new requests allowed");
        else if (!listed)
        {
            void* value = request;
            KemListNode_KemVoidPtr* node =
                KemList_KemVoidPtrInsert(&service->requests, KemList_KemVoidPtrEnd(&service->requests), &value);
            if (!node)
                KEM_LOG_ERROR(Category(), "HostServiceNewRequest failed - could not add request to request list");
            else
            {
                // The node serves both as the mark that the request is listed and as the handle
                // that lets it be erased without a search.
                KemMutexGuard r(&request->lock);
                request->node = node;
                added = true;
            }
        }
    }
    if (!added)
        KemHostRequestRelease(request);
    return added;
}

// Lookup, a cancel and a failed initiate may come here for the same request. Taking the node and
// setting it to null under both locks lets just one of them erase it and drop the list's
// reference; a later caller finds null and does nothing.
void ServiceRemoveRequest(KemHostService* service, KemHostRequest* request)
{
    bool listed = false;
    {
        KemMutexGuard g(&service->lock);
        KemListNode_KemVoidPtr* node;
        {
            KemMutexGuard r(&request->lock);
            node = request->node;
            request->node = nullptr;
        }
        if (node)
        {
            KemList_KemVoidPtrErase(&service->requests, node);
            listed = true;
            // A stopping service takes no new requests, so its list becomes empty once and the
            // waiting stop gets one post.
            if (service->stopping && KemList_KemVoidPtrEmpty(&service->requests))
                KemSemaphorePost(&service->drained);
        }
    }
    if (listed)
        KemHostRequestRelease(request);
}

// ---- Look-up on a pool thread ---------------------------------------------------------------------

void Lookup(void* argument)
{
    // The queued look-up owns the reference taken in KemHostRequestInitiate and drops it at the
    // end, whether it resolved anything or not.
    KemHostRequest* request = static_cast<KemHostRequest*>(argument);
    bool run;
    {
        KemMutexGuard g(&request->lock);
        // Decided under the lock that KemHostRequestCancel also takes. If the cancel came first,
        // nothing is resolved and nothing is posted, as that cancel does not wait. If the look-up
        // came first, the cancel sees lookupStarted and waits for the post below.
        run = !request->lookupAbandoned;
        if (run)
            request->lookupStarted = true;
    }
    if (run)
    {
        KemHost found;
        KemHostResult result = KemHostResultOtherFailure;
        // Resolved without the lock, since this can block for as long as the platform's resolver
        // takes and a cancel must be able to get in meanwhile.
        bool ok = KemHostConstruct(&found, KemStringGetCStr(&request->name), request->port, request->family,
                                   request->allocator, &result) != nullptr;
        bool callBack = false;
        {
            KemMutexGuard g(&request->lock);
            request->result = result;
            if (ok && !KemVector_KemSocketAddressAssign(&request->resultHost, &found))
            {
                KEM_LOG_ERROR(Category(), "HostRequest for %s failed - could not copy KemHostConstruct results",
                              KemStringGetCStr(&request->name));
                request->result = KemHostResultBadResult;
            }
            // A cancel made during the look-up suppresses the callback and leaves the state at
            // Running; the waiting cancel then completes and unlists the request itself.
            if (!request->cancelled)
            {
                request->state = KemHostRequestStateCompleted;
                request->inCallback = true;
                // Remembered so that a cancel made inside the callback does not wait for a
                // semaphore this same thread posts only after the callback has returned.
                request->callbackThread = KemThreadGetCurrentId();
                callBack = true;
            }
        }
        if (ok)
            KemVector_KemSocketAddressDestruct(&found);
        if (callBack)
        {
            KEM_LOG_INFO(Category(), "Host request %p (%s) callback triggered: status=%d", (void*)request,
                         KemStringGetCStr(&request->name), request->result);
            // Runs with no lock held, so the callback may query or cancel the request, which takes
            // the request lock. The host passed is the request's own list, valid while a reference
            // to the request is held; a failed look-up passes null.
            request->callback(request, request->userData, request->result,
                              request->result == KemHostResultOk ? &request->resultHost : nullptr, nullptr);
            {
                KemMutexGuard g(&request->lock);
                request->inCallback = false;
            }
            ServiceRemoveRequest(request->service, request);
        }
        // Posted after the callback has returned and the request has been unlisted, so a cancel
        // woken by it finds both done.
        KemSemaphorePost(&request->completion);
    }
    KemHostRequestRelease(request);
}

// Tells whether the well-known NAT64 discovery address, with the given last byte, is embedded in a
// at the place for this prefix length. Length 40 starts at byte 5 and compares bytes 5, 6, 7 and,
// past the skipped one, 9; length 64 starts at byte 8 and compares 9 to 12; length 96 compares 12
// to 15.
bool Matches(const uint8_t* a, int length, uint8_t last)
{
    // The four bytes after the first length/8, skipping byte 8, which must be zero.
    static const uint8_t kWellKnown[3] = {192, 0, 0};
    if (a[8] != 0)
        return false;
    int i = length / 8;
    int matched = 0;
    for (; matched < 4; ++i)
    {
        if (i == 8)
            continue;
        uint8_t expected = matched < 3 ? kWellKnown[matched] : last;
        if (a[i] != expected)
            return false;
        ++matched;
    }
    return true;
}

// Tries both last bytes the discovery address can have. A given length cannot match both, as one
// byte would need two values, so which names a single form; it is written only on a match.
bool MatchesEither(const uint8_t* a, int length, uint8_t* which)
{
    for (uint8_t last : {(uint8_t)170, (uint8_t)171})
    {
        if (Matches(a, length, last))
        {
            if (which)
                *which = last;
            return true;
        }
    }
    return false;
}

// Zeroes the embedded IPv4 bytes (and byte 8) of an address matched at length.
void ToPrefix(uint8_t* bytes, int length)
{
    // Bytes behind the embedded four stay as they are: length 40 clears 5 to 9 and keeps 10 to 15.
    // KemHostGetNat64Prefixes relies on that to tell whether two answers differ anywhere else.
    bytes[8] = 0;
    int i = length / 8;
    for (int zeroed = 0; zeroed < 4; ++i)
    {
        if (i == 8)
            continue;
        bytes[i] = 0;
        ++zeroed;
    }
}

// Adds a prefix at most once; one already present counts as success. Answers ending in 170 and 171
// under the same prefix have become the same bytes in ToPrefix, so such a pair gives one entry.
// False means the push failed.
bool AddPrefix(KemVector_KemIpPrefix* prefixes, const uint8_t* bytes, int length)
{
    KemIpPrefix prefix;
    memset(&prefix, 0, sizeof(prefix));
    prefix.family = KEM_AF_INET6;
    memcpy(prefix.address, bytes, 16);
    prefix.length = length;
    if (KemVector_KemIpPrefixContains(prefixes, &prefix))
        return true;
    return KemVector_KemIpPrefixPushBack(prefixes, &prefix);
}

} // namespace

// ---- Prefixes -------------------------------------------------------------------------------------

KemIpPrefix* KemIpPrefixConstruct(KemIpPrefix* prefix, const KemIpAddress* ip, int32_t length)
{
    if (!prefix || !ip || length < 0)
        return nullptr;
    int32_t bits;
    if (ip->family == KEM_AF_INET)
        bits = 32;
    else if (ip->family == KEM_AF_INET6)
        bits = 128;
    else
        return nullptr;
    // Both ends are allowed: 0 to 32 for IPv4, 0 to 128 for IPv6.
    if (length > bits)
        return nullptr;
    memset(prefix, 0, sizeof(*prefix));
    prefix->family = ip->family;
    // Copies 4 or 16 bytes; for IPv4 the others stay zero from the memset. Bits beyond length are
    // kept, not masked: a prefix of length 24 made from an IPv4 address whose last byte is 7 still
    // holds the 7.
    memcpy(prefix->address, ip->address, (size_t)bits / 8);
    prefix->length = length;
    return prefix;
}

// Checks the IPv6 answers for an embedded discovery address at six prefix lengths, shortest first,
// and collects the prefixes around it. Earlier contents of prefixes are dropped, and false means
// that it ended up empty.
bool KemHostGetNat64Prefixes(const KemHost* host, KemVector_KemIpPrefix* prefixes)
{
    static const int kLengths[] = {32, 40, 48, 56, 64, 96};
    const int kCount = (int)(sizeof(kLengths) / sizeof(kLengths[0]));
    KemVector_KemIpPrefixClear(prefixes);
    for (const KemSocketAddress* a = host->begin; a != host->end; ++a)
    {
        if (a->family != KEM_AF_INET6)
            continue;
        for (int li = 0; li < kCount; ++li)
        {
            int length = kLengths[li];
            uint8_t which;
            if (!MatchesEither(a->address, length, &which))
                continue;
            // A match is ambiguous when a longer length matches too. With 192, 0, 0, 170 in bytes
            // 4 to 7, zero in byte 8 and 192, 0, 0, 171 in bytes 12 to 15, both 32 and 96 match:
            // 32 then needs a second answer to confirm it, while 96, with no longer length left,
            // is added at once.
            bool ambiguous = false;
            for (int lj = li + 1; lj < kCount && !ambiguous; ++lj)
                ambiguous = MatchesEither(a->address, kLengths[lj], nullptr);
            uint8_t prefix[16];
            memcpy(prefix, a->address, 16);
            ToPrefix(prefix, length);
            if (!ambiguous)
            {
                AddPrefix(prefixes, prefix, length);
                break;
            }
            // Confirmed only by a later answer that embeds the other well-known address at
            // the same place with the same bytes around it.
            uint8_t other = which == 170 ? 171 : 170;
            // Looking at later answers is enough: of two answers that confirm each other, the
            // earlier one finds the later.
            for (const KemSocketAddress* b = a + 1; b != host->end; ++b)
            {
                if (b->family != KEM_AF_INET6 || !Matches(b->address, length, other))
                    continue;
                uint8_t bPrefix[16];
                memcpy(bPrefix, b->address, 16);
                ToPrefix(bPrefix, length);
                if (memcmp(bPrefix, prefix, 16) == 0)
                {
                    AddPrefix(prefixes, prefix, length);
                    // Ends only the search for a confirming answer; the longer lengths are still
                    // tried for this address.
                    break;
                }
            }
        }
    }
    return !KemVector_KemIpPrefixEmpty(prefixes);
}

// ---- Synchronous resolution ---------------------------------------------------------------------

KemHost* KemHostConstruct(KemHost* host, const char* name, uint16_t port, int32_t family, KemAllocator* allocator,
                          KemHostResult* result)
{
    // Blocks the calling thread while the platform resolves. After a null return host holds no
    // constructed list and must not be destructed. After success the list can still be empty, when
    // no answer was IPv4 or IPv6, so a caller that needs an address has to check the size.
    PlatformNetifAddressList answers;
    const char* message = "";
    PlatformNetifResolveStatus status =
        PlatformNetifResolve(name, family, family == KEM_HOST_FAMILY_ANY, &answers, &message);
    KemHostResult mapped = MapStatus(status);
    if (result)
        *result = mapped;
    if (status != PlatformNetifResolveOk)
    {
        KEM_LOG_DEBUG(Category(), "KemHostConstruct failed. (%s) name: %s family: %s (%d)", message,
                      name ? name : "", FamilyName(family), family);
        return nullptr;
    }
    KemVector_KemSocketAddressConstructDefault(host, allocator);
    bool ok = true;
    for (uint32_t i = 0; i < answers.count && ok; ++i)
    {
        const PlatformNetifAddress& in = answers.addresses[i];
        if (in.family != KEM_AF_INET && in.family != KEM_AF_INET6)
            continue;
        KemSocketAddress address;
        // Cleared first, because an IPv4 answer fills just 4 of the address bytes.
        memset(&address, 0, sizeof(address));
        address.family = in.family;
        memcpy(address.address, in.bytes, in.family == KEM_AF_INET ? 4 : 16);
        address.port = port;
        address.scopeId = in.scopeId;
        if (KemLogIsEnabled(KemLogLevelInfo, Category()))
        {
            char text[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
            KemSocketAddressToStringWithPort(&address, text, sizeof(text));
            KEM_LOG_INFO(Category(), "KemHostConstruct: %s -> %s", name, text);
        }
        // A failed push ends the loop. The partial list is dropped below and the result changes
        // from OK to BadResult, so the caller gets the whole list or none.
        ok = KemVector_KemSocketAddressPushBack(host, &address);
    }
    PlatformNetifFreeAddressList(&answers);
    if (!ok)
    {
        KemVector_KemSocketAddressDestruct(host);
        if (result)
            *result = KemHostResultBadResult;
        return nullptr;
    }
    return host;
}

void KemHostDestruct(KemHost* host)
{
    KemVector_KemSocketAddressDestruct(host);
}

// Splits text into a name and a port, which is 0 when none is given. "host:5060" gives host and
// 5060, "[::1]:5060" gives ::1 and 5060, and "::1" is a name with port 0. The name string is
// constructed before the first check, so the caller destructs it after a false return too; port is
// not written then.
bool KemHostGetNameAndPort(const char* text, uint16_t* port, KemString* name, KemAllocator* allocator)
{
    KemStringConstructDefault(name, allocator);
    if (!text || !port)
        return false;
    const char* nameBegin = text;
    const char* nameEnd;
    const char* rest;
    if (*text == '[')
    {
        nameBegin = text + 1;
        nameEnd = strchr(nameBegin, ']');
        if (!nameEnd)
            return false;
        rest = nameEnd + 1;
        // Behind the closing bracket only a port or the end may follow; "[::1]x" is refused.
        if (*rest != ':' && *rest != 0)
            return false;
    }
    else
    {
        const char* colon = strchr(text, ':');
        if (colon && strchr(colon + 1, ':'))
            colon = nullptr; // several colons: an IPv6 address without brackets, hence without port
        nameEnd = colon ? colon : text + strlen(text);
        rest = nameEnd;
    }
    uint32_t value = 0;
    if (*rest == ':')
    {
        const char* digits = rest + 1;
        // strtoul alone would accept leading blanks and a sign, so a digit is demanded first:
        // "host:" and "host:+80" fail here.
        if (*digits < '0' || *digits > '9')
            return false;
        char* end = nullptr;
        errno = 0;
        unsigned long parsed = strtoul(digits, &end, 10);
        // Refuses trailing characters, a number too large for unsigned long (reported through
        // errno) and values above 65535: 65535 passes, 65536 does not.
        if (*end != 0 || errno != 0 || parsed > 65535)
            return false;
        value = (uint32_t)parsed;
    }
    if (!KemStringAssignRange(name, nameBegin, nameEnd))
    {
        KEM_LOG_ERROR(Category(), "HostGetNameAndPort failed - construct host name string failed.");
        return false;
    }
    *port = (uint16_t)value;
    return true;
}

KemHost* KemHostResolve(KemHost* host, const char* text, KemAllocator* allocator, KemHostResult* result)
{
    KemString name;
    uint16_t port = 0;
    if (!KemHostGetNameAndPort(text, &port, &name, allocator))
    {
        KemStringDestruct(&name);
        if (result)
            *result = KemHostResultOtherFailure;
        return nullptr;
    }
    bool ok;
    KemHost* done = NumericHost(host, KemStringGetCStr(&name), port, allocator, &ok);
    // NumericHost returns null for two reasons that ok tells apart. With ok true the name is not
    // numeric and the look-up below follows; with ok false memory ran out, and a look-up would not
    // help, so the call ends with BadResult.
    if (done || !ok)
    {
        if (result)
            *result = ok ? KemHostResultOk : KemHostResultBadResult;
        KemStringDestruct(&name);
        return done;
    }
    done = KemHostConstruct(host, KemStringGetCStr(&name), port, KEM_HOST_FAMILY_ANY, allocator, result);
    KemStringDestruct(&name);
    return done;
}

// The names are indexed by the result's numeric value, so their order must follow the enum. Values
// outside the table give "Undefined".
const char* KemHostResultGetName(KemHostResult result)
{
    static const char* const kNames[] = {"OK",       "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
                                         "BadFamily", "NoAddresses", "UnknownHost",    "OtherFailure"};
    if (result < 0 || result >= (KemHostResult)(sizeof(kNames) / sizeof(kNames[0])))
        return "Undefined";
    return kNames[result];
}

// ---- Service ----------------------------------------------------------------------------------------

KemHostService* KemHostServiceConstruct(KemHostService* service, uint32_t simultaneousRequests, KemAllocator* allocator)
{
    // Builds a service that does not accept requests until it is started. A failing step undoes
    // the ones before it, so after a null return nothing is left to destruct.
    if (!service || !allocator)
        return nullptr;
    if (simultaneousRequests == 0)
        simultaneousRequests = 10;
    if (!KemMutexConstruct(&service->lock))
        return nullptr;
    KemList_KemVoidPtrConstructDefault(&service->requests, allocator);
    if (!KemSemaphoreConstruct(&service->drained, 0))
    {
        KEM_LOG_ERROR(Category(), "HostServiceConstruct failed - could not construct semaphore");
        KemList_KemVoidPtrDestruct(&service->requests);
        KemMutexDestruct(&service->lock);
        return nullptr;
    }
    service->started = false;
    service->stopping = false;
    service->allocator = allocator;
    service->simultaneousRequests = simultaneousRequests;
    // Ten requests of capacity per simultaneous one: the default of 10 gives 100. Multiplied in 64
    // bits so that an excessive count is seen instead of wrapping: 500000000 gives 5000000000,
    // which does not fit in 32 bits and is refused.
    uint64_t capacity = (uint64_t)simultaneousRequests * 10;
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (capacity > 0xFFFFFFFFull ||
        !KemThreadPoolConstruct(&service->pool, "HostServiceThreadPool", priority, 0, 0, (uint32_t)capacity, allocator))
    {
        KEM_LOG_ERROR(Category(), "HostServiceConstruct failed - platform speicific construct failed");
        KemSemaphoreDestruct(&service->drained);
        KemList_KemVoidPtrDestruct(&service->requests);
        KemMutexDestruct(&service->lock);
        return nullptr;
    }
    KEM_LOG_DEBUG(Category(), "HostServiceConstruct complete for %p with simultaneousRequests = %lu", (void*)service,
                  (unsigned long)simultaneousRequests);
    return service;
}

// Works once per service: a stop leaves started and stopping set, so a stopped service cannot be
// started again. If the threads cannot be made, started stays false and another attempt is
// allowed.
bool KemHostServiceStart(KemHostService* service)
{
    if (!service)
        return false;
    KemMutexGuard g(&service->lock);
    if (service->started || service->stopping)
        return false;
    KEM_LOG_DEBUG(Category(), "Starting HostService %p", (void*)service);
    if (!KemThreadPoolSetNumThreads(&service->pool, service->simultaneousRequests))
    {
        KEM_LOG_ERROR(Category(), "HostServiceStart failed - platform speicific start failed");
        return false;
    }
    service->started = true;
    return true;
}

// Returns true for a service that was never started and false for a second stop. It must be called
// from outside a result callback: the request being called back leaves the list only after its
// callback returns, and this call waits for the list to empty.
bool KemHostServiceStop(KemHostService* service)
{
    if (!service)
        return false;
    KemVector_KemVoidPtr snapshot;
    KemVector_KemVoidPtrConstructDefault(&snapshot, service->allocator);
    bool wait = false;
    {
        KemMutexGuard g(&service->lock);
        if (!service->started)
            return true;
        if (service->stopping)
        {
            KEM_LOG_WARNING(Category(), "HostServiceStop - host service already stopped");
            return false;
        }
        // Set under the same lock as the test for an empty list. A request is therefore either
        // seen here or refused by ServiceAddRequest, and if any is seen, the removal of the last
        // one posts drained.
        service->stopping = true;
        KEM_LOG_DEBUG(Category(), "Stopping HostService %p", (void*)service);
        if (!KemList_KemVoidPtrEmpty(&service->requests))
        {
            wait = true;
            uint32_t count = KemList_KemVoidPtrSize(&service->requests);
            // Without room for the snapshot the requests are cancelled in place below.
            if (KemVector_KemVoidPtrReserve(&snapshot, count))
            {
                for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&service->requests);
                     n != KemList_KemVoidPtrEnd(&service->requests); n = KemList_KemVoidPtrNext(n))
                {
                    // The reference keeps the request alive once the lock is released. Cancelling
                    // has to happen without the lock, since a cancel may wait for a look-up that
                    // needs this lock to unlist its request.
                    RequestAddRef(static_cast<KemHostRequest*>(n->value));
                    KemVector_KemVoidPtrPushBack(&snapshot, &n->value);
                }
            }
        }
    }
    if (wait)
    {
        if (!KemVector_KemVoidPtrEmpty(&snapshot))
        {
            for (void** p = snapshot.begin; p != snapshot.end; ++p)
            {
                KemHostRequest* request = static_cast<KemHostRequest*>(*p);
                KemHostRequestCancel(request, nullptr);
                KemHostRequestRelease(request);
            }
        }
        else
        {
            // Cancel one listed request at a time, holding it while the lock is released.
            for (;;)
            {
                // Each round scans from the start, because the list may have changed while the
                // lock was free. The cancel marks the request it is given, so the scan passes over
                // it next time and the loop ends when no unmarked request is left.
                KemHostRequest* request = nullptr;
                {
                    KemMutexGuard g(&service->lock);
                    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&service->requests);
                         n != KemList_KemVoidPtrEnd(&service->requests); n = KemList_KemVoidPtrNext(n))
                    {
                        KemHostRequest* r = static_cast<KemHostRequest*>(n->value);
                        KemMutexGuard rg(&r->lock);
                        if (!r->cancelled)
                        {
                            request = r;
                            RequestAddRef(request);
                            break;
                        }
                    }
                }
                if (!request)
                    break;
                KemHostRequestCancel(request, nullptr);
                KemHostRequestRelease(request);
            }
        }
        // A cancel returns at once for a request that another thread is already cancelling, so the
        // loops above do not prove the list empty; this wait does.
        KemSemaphoreWait(&service->drained);
    }
    KemVector_KemVoidPtrDestruct(&snapshot);
    // An empty list does not mean idle threads: after unlisting its request, Lookup still posts
    // completion and drops its reference.
    KemThreadPoolSetNumThreads(&service->pool, 0);
    return true;
}

void KemHostServiceDestruct(KemHostService* service)
{
    if (!service)
        return;
    bool stop;
    {
        KemMutexGuard g(&service->lock);
        // A service that was never started, or was stopped before, goes straight to the teardown.
        stop = service->started && !service->stopping;
    }
    if (stop)
        KemHostServiceStop(service);
    KEM_LOG_DEBUG(Category(), "Destructing HostService %p", (void*)service);
    // The pool goes before the semaphore, the list and the lock, because look-ups running in it
    // use all three to unlist their requests.
    KemThreadPoolDestruct(&service->pool);
    KemSemaphoreDestruct(&service->drained);
    KemList_KemVoidPtrDestruct(&service->requests);
    KemMutexDestruct(&service->lock);
}

// Made at first use and then kept. The lock is held through construction and start, so two threads
// asking first at the same time get the same service. A failure is not remembered; the next call
// tries again.
KemHostService* KemHostServiceGetDefault()
{
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (g_defaultService)
        return g_defaultService;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemHostService* service = allocator ? static_cast<KemHostService*>(
                                              KemAllocatorAllocate(allocator, sizeof(KemHostService)))
                                        : nullptr;
    if (!service || !KemHostServiceConstruct(service, 10, allocator))
    {
        KEM_LOG_ERROR(Category(), "KemHostServiceConstruct failed creating default service");
        if (service)
            KemAllocatorDeallocate(allocator, service, sizeof(KemHostService));
        return nullptr;
    }
    if (!KemHostServiceStart(service))
    {
        KEM_LOG_ERROR(Category(), "KemHostServiceStart failed for default service");
        KemHostServiceDestruct(service);
        KemAllocatorDeallocate(allocator, service, sizeof(KemHostService));
        return nullptr;
    }
    g_defaultService = service;
    return service;
}

// Forgets the default service without destroying it, so it belongs before the first
// KemHostServiceGetDefault or after KemHostUninitialize.
bool KemHostInitialize()
{
    std::lock_guard<std::mutex> g(g_moduleLock);
    g_defaultService = nullptr;
    Category();
    return true;
}

void KemHostUninitialize()
{
    KemHostService* service;
    {
        std::lock_guard<std::mutex> g(g_moduleLock);
        service = g_defaultService;
        g_defaultService = nullptr;
    }
    // Destroyed outside the module lock, because the stop waits for running callbacks, and one
    // that asks for the default service would need that lock.
    if (service)
    {
        KemAllocator* allocator = service->allocator;
        KemHostServiceDestruct(service);
        KemAllocatorDeallocate(allocator, service, sizeof(KemHostService));
    }
}

// ---- Requests ---------------------------------------------------------------------------------------

KemHostRequest* KemHostServiceCreateRequest(KemHostService* service, const char* name, uint16_t port, int32_t family,
                                            KemHostResultCallback callback, void* userData, KemHost** host)
{
    // Gives a request in state Created, to be initiated by the caller, with *host null. A numeric
    // name gives one that is already Completed, with its address in *host; its callback does not
    // run and KemHostRequestInitiate refuses it. Either way the caller owns a reference and must
    // release it.
    if (!service || !name || !callback || !host)
        return nullptr;
    *host = nullptr;
    void* block = KemAllocatorAllocate(service->allocator, sizeof(KemHostRequest));
    if (!block)
    {
        KEM_LOG_ERROR(Category(), "HostRequestCreate failed - could not allocate request");
        return nullptr;
    }
    KemHostRequest* request = new (block) KemHostRequest();
    bool built = false;
    // Record how far construction got, so that the cleanup destructs just what was made. lockMade
    // covers resultHost too, which is constructed right after the lock; the semaphore comes last
    // and needs no flag.
    bool lockMade = false, nameMade = false;
    do
    {
        if (!KemMutexConstruct(&request->lock))
        {
            KEM_LOG_ERROR(Category(), "HostRequestConstruct failed - could not construct mutex");
            break;
        }
        lockMade = true;
        KemVector_KemSocketAddressConstructDefault(&request->resultHost, service->allocator);
        if (!KemStringConstructCStr(&request->name, name, service->allocator))
        {
            KEM_LOG_ERROR(Category(), "HostRequestConstruct failed - could not construct address string");
            break;
        }
        nameMade = true;
        request->port = port;
        request->family = family;
        request->userData = userData;
        request->service = service;
        request->callback = callback;
        request->allocator = service->allocator;
        request->state = KemHostRequestStateCreated;
        request->cancelled = false;
        KemRefCountedInitConstruct(&request->ref, &RequestDestroyAtLastReference);
        request->result = KemHostResultOk;
        request->node = nullptr;
        request->lookupStarted = false;
        request->lookupAbandoned = false;
        request->inCallback = false;
        if (!KemSemaphoreConstruct(&request->completion, 0))
        {
            KEM_LOG_ERROR(Category(), "HostRequestSpecificConstruct failed - could not construct semaphore");
            KEM_LOG_ERROR(Category(), "HostRequestConstruct failed - platform specific construct failed");
            break;
        }
        built = true;
    } while (false);
    if (!built)
    {
        KEM_LOG_ERROR(Category(), "HostServiceCreateRequest failed - HostRequestConstruct failed");
        if (nameMade)
            KemStringDestruct(&request->name);
        if (lockMade)
        {
            KemVector_KemSocketAddressDestruct(&request->resultHost);
            KemMutexDestruct(&request->lock);
        }
        request->~KemHostRequest();
        KemAllocatorDeallocate(service->allocator, block, sizeof(KemHostRequest));
        return nullptr;
    }
    KEM_LOG_INFO(Category(), "Host request %p created for %s:%u", (void*)request, name, (unsigned)port);

    bool ok;
    KemHost numeric;
    // The requested family is not consulted for a numeric name. The pointer handed out refers to
    // the list inside the request, so it is valid only while a reference is held.
    if (NumericHost(&numeric, name, port, service->allocator, &ok))
    {
        KemVector_KemSocketAddressSwap(&request->resultHost, &numeric);
        KemVector_KemSocketAddressDestruct(&numeric);
        request->state = KemHostRequestStateCompleted;
        request->result = KemHostResultOk;
        *host = &request->resultHost;
        if (KemLogIsEnabled(KemLogLevelInfo, Category()))
        {
            char text[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
            KemSocketAddressToStringWithPort(request->resultHost.begin, text, sizeof(text));
            KEM_LOG_INFO(Category(), "Host request completed immediately for %s", text);
        }
    }
    else if (!ok)
    {
        // A numeric name whose one address cannot be stored: nothing to look up either.
        KemHostRequestRelease(request);
        return nullptr;
    }
    return request;
}

// Splits the port off and creates the request for any family. When the split fails *host is not
// written, so callers must go by the null return.
KemHostRequest* KemHostServiceCreateRequestCStr(KemHostService* service, const char* text,
                                                KemHostResultCallback callback, void* userData, KemHost** host)
{
    if (!service)
        return nullptr;
    KemString name;
    uint16_t port = 0;
    if (!KemHostGetNameAndPort(text, &port, &name, service->allocator))
    {
        KEM_LOG_ERROR(Category(),
                      "HostServiceCreateRequestCStr failed - could not construct address and port from addressStr");
        KemStringDestruct(&name);
        return nullptr;
    }
    KemHostRequest* request =
        KemHostServiceCreateRequest(service, KemStringGetCStr(&name), port, KEM_HOST_FAMILY_ANY, callback, userData, host);
    KemStringDestruct(&name);
    return request;
}

bool KemHostRequestInitiate(KemHostRequest* request)
{
    if (!request)
        return false;
    {
        // A request still listed from its finished look-up must not be listed twice.
        KemMutexGuard g(&request->lock);
        if (request->state != KemHostRequestStateCreated || request->node)
        {
            KEM_LOG_ERROR(Category(), "HostRequestInitiate failed - initiate already done or not required for this request");
            return false;
        }
    }
    // Called with the request lock released: it takes the service lock and then the request lock,
    // and holding the latter on entry would reverse that order.
    if (!ServiceAddRequest(request->service, request))
    {
        KEM_LOG_ERROR(Category(), "HostRequestInitiate failed - could not add request to request list");
        return false;
    }
    {
        KemMutexGuard g(&request->lock);
        // Tested again, because a cancel between the two locked sections turns Created into
        // Completed. The listing is then undone at the end.
        if (request->state != KemHostRequestStateCreated)
            KEM_LOG_ERROR(Category(), "HostRequestInitiate failed - initiate already done or not required for this request");
        else
        {
            request->state = KemHostRequestStateRunning;
            KEM_LOG_INFO(Category(), "Host request %p (%s) being initiated", (void*)request,
                         KemStringGetCStr(&request->name));
            // This reference belongs to the queued look-up. The lock is held until the pool has
            // answered, so a look-up that starts at once waits for it, and after a refusal the
            // state is back at Created, ready for another attempt, before another thread can see
            // it.
            RequestAddRef(request);
            if (KemThreadPoolExecute(&request->service->pool, &Lookup, request))
                return true;
            KEM_LOG_ERROR(Category(), "HostRequestSpecificInitiate failed - KemThreadPoolExecute failed");
            KemRefCountedInitRelease(&request->ref); // the creator still holds one
            KEM_LOG_ERROR(Category(), "HostRequestInitiate failed - platform specific initiate failed");
            request->state = KemHostRequestStateCreated;
        }
    }
    ServiceRemoveRequest(request->service, request);
    return false;
}

// Keeps a callback that has not begun from running, and waits for one that is running on another
// thread. The first cancel returns true; a repeated one, or a null request, returns false. The
// caller must hold a reference throughout, as the request is used again after the wait.
bool KemHostRequestCancel(KemHostRequest* request, bool* callbackRan)
{
    if (callbackRan)
        *callbackRan = false;
    if (!request)
        return false;
    bool wait = false;
    {
        KemMutexGuard g(&request->lock);
        if (request->cancelled)
            return false;
        request->cancelled = true;
        KEM_LOG_INFO(Category(), "Host request %p (%s) being canceled", (void*)request,
                     KemStringGetCStr(&request->name));
        // No look-up has been queued, so there is nothing to wait for; the Completed state makes a
        // later initiate fail.
        if (request->state == KemHostRequestStateCreated)
        {
            request->state = KemHostRequestStateCompleted;
            return true;
        }
        // Inside the request's own callback waiting would never end, since this thread posts
        // completion only after the callback returns.
        bool onCallbackThread = request->inCallback && request->callbackThread == KemThreadGetCurrentId();
        if (request->state == KemHostRequestStateRunning)
        {
            // A look-up still waiting in the pool reads this when it starts and returns without
            // resolving, so no wait is needed. One that has started no longer looks at it and is
            // waited for.
            request->lookupAbandoned = true;
            wait = request->lookupStarted;
        }
        else
            wait = request->lookupStarted && !onCallbackThread;
    }
    if (wait)
        KemSemaphoreWait(&request->completion);
    bool remove = false;
    {
        KemMutexGuard g(&request->lock);
        if (request->state == KemHostRequestStateCompleted)
        {
            if (callbackRan)
                *callbackRan = true;
        }
        else
        {
            // Still Running means that no callback was made, so Lookup has not unlisted the
            // request and this call does it.
            request->state = KemHostRequestStateCompleted;
            remove = true;
        }
    }
    if (remove)
        ServiceRemoveRequest(request->service, request);
    return true;
}

void KemHostRequestAddRef(KemHostRequest* request)
{
    if (request)
        RequestAddRef(request);
}

void KemHostRequestRelease(KemHostRequest* request)
{
    if (request)
        KemRefCountedInitRelease(&request->ref);
}

bool KemHostRequestSetUserData(KemHostRequest* request, void* userData)
{
    if (!request)
        return false;
    KemMutexGuard g(&request->lock);
    // Lookup reads userData without the lock when it calls back, so it must not change once the
    // request has left Created.
    if (request->state != KemHostRequestStateCreated)
        return false;
    request->userData = userData;
    return true;
}

int32_t KemHostRequestGetState(KemHostRequest* request)
{
    if (!request)
        return KemHostRequestStateCompleted;
    KemMutexGuard g(&request->lock);
    return request->state;
}

// The stored result starts as OK, so a request still running returns OK with a null *host; check
// the host or the state first. After completion *host points into the request and may be an empty
// list, as it is when the look-up failed.
KemHostResult KemHostRequestGetResult(KemHostRequest* request, KemHost** host)
{
    if (!request || !host)
        return KemHostResultOtherFailure;
    KemMutexGuard g(&request->lock);
    *host = request->state == KemHostRequestStateCompleted ? &request->resultHost : nullptr;
    return request->result;
}

bool KemHostRequestIsNew(KemHostRequest* request)
{
    if (!request)
        return false;
    KemMutexGuard g(&request->lock);
    return request->state == KemHostRequestStateCreated;
}

// Resolves on the calling thread and takes the first address found. The text needs no terminator,
// as length bounds it. Failures to resolve are logged under the caller's category, and address is
// not touched when the result is false.
bool KemHostResolveTransportAddress(KemTransportAddress* address, const char* text, uint32_t length, int category)
{
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemString copy;
    if (!KemStringConstructCStrLen(&copy, text, length, allocator))
        return false;
    KemHost host;
    KemHostResult result = KemHostResultOtherFailure;
    bool ok = KemHostResolve(&host, KemStringGetCStr(&copy), allocator, &result) != nullptr;
    // A look-up can succeed with an empty list, which has no element 0 to take.
    if (ok && KemVector_KemSocketAddressSize(&host) == 0)
    {
        KemHostDestruct(&host);
        ok = false;
    }
    if (!ok)
    {
        KemLog(KemLogLevelError, category, __FILE__, __LINE__, __func__, "Error resolving address %s: %s",
               KemStringGetCStr(&copy), KemHostResultGetName(result));
        KemStringDestruct(&copy);
        return false;
    }
    KemTransportAddressSetSocketAddress(address, KemVector_KemSocketAddressAt(&host, 0));
    KemTransportAddressSetFullPortRange(address);
    KemHostDestruct(&host);
    KemStringDestruct(&copy);
    return true;
}
