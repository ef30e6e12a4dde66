// Host-name resolution. KemHostConstruct resolves a name synchronously with the system
// resolver into a KemHost (a vector of socket addresses, all with the port asked for);
// the transports use it through KemHostResolve when an address is given as text.
//
// KemHostService resolves asynchronously: a request is created on a started service,
// initiated, and its result callback runs on a worker of the service's thread pool
// "HostServiceThreadPool" (at most "simultaneous requests" look-ups at a time). A request
// can be cancelled at any time; after a successful cancel its callback is never called.
// The service can be stopped with requests outstanding: they are cancelled and the stop
// returns when none is left. Requests are reference counted: the creator holds one
// reference and gives it back with KemHostRequestRelease.
//
// KemHostGetNat64Prefixes derives the NAT64 prefixes of a network (RFC 6052, RFC 7050)
// from the IPv6 answers for the well-known name "ipv4only.arpa".
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemSemaphore.h"
#include "Os/KemString.h"
#include "Os/KemThreadPool.h"
#include "Os/KemVector.h"
#include "Transport/KemSocketAddress.h"

// A resolved host: its addresses in the resolver's order.
typedef KemVector_KemSocketAddress KemHost;

typedef int32_t KemHostResult;
enum
{
    KemHostResultOk = 0,
    KemHostResultBadResult = 1,      // the results could not be copied into the request
    KemHostResultNoAddrInFamily = 2, // not produced here
    KemHostResultServerTempFail = 3, // the name server failed for now (try again)
    KemHostResultServerFail = 4,     // the name server failed for good
    KemHostResultBadFamily = 5,      // the family is not supported
    KemHostResultNoAddresses = 6,    // not produced here
    KemHostResultUnknownHost = 7,    // the name does not exist
    KemHostResultOtherFailure = 8
};

// Address families of requests: any, IPv4, IPv6.
#define KEM_HOST_FAMILY_ANY 0

// ---- Prefixes ------------------------------------------------------------------------------

// Prefixes compare by family, all 16 address bytes and length.
inline bool KemIpPrefixEqual(const KemIpPrefix* a, const KemIpPrefix* b)
{
    return a->family == b->family && a->length == b->length && memcmp(a->address, b->address, 16) == 0;
}
typedef KemElementOps<KemIpPrefix, nullptr, nullptr, nullptr, &KemIpPrefixEqual, nullptr> KemIpPrefixOps;
KEM_VECTOR_DECLARE(KemIpPrefix, KemIpPrefix, KemIpPrefixOps);

// The prefix of length bits of an IP address (bytes beyond the address's size are zero).
// Null when the address is not IPv4 or IPv6 or the length is negative or longer than the
// address (32 or 128 bits).
KemIpPrefix* KemIpPrefixConstruct(KemIpPrefix* prefix, const KemIpAddress* ip, int32_t length);

// ---- Synchronous resolution ------------------------------------------------------------------

// Resolves name for family (0 any, 2 IPv4, 23 IPv6; with 0 only families the host has
// addresses of) and fills host, made empty with allocator first, with every IPv4 and IPv6
// answer carrying port. result (may be null) receives the KemHostResult. Returns host,
// or null (host left destructed) when the resolver fails or memory runs out.
KemHost* KemHostConstruct(KemHost* host, const char* name, uint16_t port, int32_t family, KemAllocator* allocator,
                          KemHostResult* result);
// Releases the addresses of a host built by KemHostConstruct or KemHostResolve.
void KemHostDestruct(KemHost* host);

// Splits "name", "name:port", "[v6]", "[v6]:port" (or a bare IPv6 address, which has no
// port) into a name, constructed into name with allocator (the caller destructs it), and a
// port (0 when absent). False, with name left empty, for an opening bracket without
// closing one, anything but ":" or the end after "]", or a port that is not 1 to 5
// decimal digits up to 65535 ending the text.
bool KemHostGetNameAndPort(const char* text, uint16_t* port, KemString* name, KemAllocator* allocator);
// Resolves an address text as KemHostGetNameAndPort splits it: a numeric IPv4 or IPv6
// name gives a host with that one address at once; any other name is looked up with
// KemHostConstruct for any family. Returns host or null; result receives the
// KemHostResult (may be null).
KemHost* KemHostResolve(KemHost* host, const char* text, KemAllocator* allocator, KemHostResult* result);

// The name of a result: "OK", "BadResult", ... "OtherFailure", or "Undefined".
const char* KemHostResultGetName(KemHostResult result);

struct KemTransportAddress;
// Fills the socket address of a transport address from an address text ("host",
// "host:port", "[v6]:port"), resolved synchronously with KemHostResolve: the first
// resolved address, with the port range 0 to 65535. On failure logs "Error resolving
// address %s: %s" (text, result name) at ERROR in category and returns false.
bool KemHostResolveTransportAddress(KemTransportAddress* address, const char* text, uint32_t length,
                                    int category);

// Fills prefixes (emptied first) with the NAT64 prefixes that the IPv6 addresses of host
// embed 192.0.0.170 or 192.0.0.171 in, at the prefix lengths 32, 40, 48, 56, 64 and 96;
// an address that matches at several lengths counts only where the other well-known
// address confirms it. True when at least one prefix was found.
bool KemHostGetNat64Prefixes(const KemHost* host, KemVector_KemIpPrefix* prefixes);

// ---- Asynchronous resolution -------------------------------------------------------------------

struct KemHostService;
struct KemHostRequest;

// Called once on a pool thread when a look-up has finished (never after a successful
// cancel): host is the result host for KemHostResultOk and null otherwise; reserved is
// null. The request's lock is not held; the callback may cancel or release its request
// but must not stop or destruct the service.
typedef void (*KemHostResultCallback)(KemHostRequest* request, void* userData, KemHostResult result, KemHost* host,
                                      void* reserved);

enum
{
    KemHostRequestStateCreated = 0,
    KemHostRequestStateRunning = 1,
    KemHostRequestStateCompleted = 2
};

struct KemHostService
{
    KemMutex lock;
    KemList_KemVoidPtr requests; // outstanding requests; each holds a reference
    bool started;
    bool stopping;
    KemSemaphore drained; // released when the list empties during a stop
    KemAllocator* allocator;
    uint32_t simultaneousRequests;
    KemThreadPool pool;
};

struct KemHostRequest
{
    KemString name;
    uint16_t port;
    int32_t family;
    KemHostService* service;
    KemHostResultCallback callback;
    KemAllocator* allocator;
    KemMutex lock;
    int32_t state;
    bool cancelled;
    KemRefCountedInit ref;
    void* userData;
    KemHostResult result;
    KemHost resultHost;
    KemListNode_KemVoidPtr* node; // in the service's list, or null
    bool lookupStarted;
    bool lookupAbandoned;
    KemSemaphore completion; // released once when the look-up has finished
    bool inCallback;         // the callback is running on callbackThread
    uint32_t callbackThread; // KemThreadGetCurrentId()
};

// Builds a stopped service that will run simultaneousRequests look-ups at a time (10 for
// 0), with a pool queue of ten times that. Null for a null service or allocator or when
// a part cannot be built (everything released).
KemHostService* KemHostServiceConstruct(KemHostService* service, uint32_t simultaneousRequests,
                                        KemAllocator* allocator);
// Starts the pool's workers. False when already started, stopping, or the workers cannot
// be started.
bool KemHostServiceStart(KemHostService* service);
// Refuses new requests, cancels every outstanding one (waiting for look-ups that have
// begun), waits until none is left and ends the workers. True when stopped (also for a
// service never started); false when a stop was already done. Never call it from a
// result callback.
bool KemHostServiceStop(KemHostService* service);
// Stops the service when needed and releases it. Requests still referenced by their
// creators stay valid (they only complete no more).
void KemHostServiceDestruct(KemHostService* service);
// The process-wide service of 10 simultaneous requests, created and started on first use
// (between KemHostInitialize and KemHostUninitialize). Null when it cannot be built.
KemHostService* KemHostServiceGetDefault();

// Creates a request for name and port in family (0, 2, 23) with its callback and user
// data; *host becomes null. A numeric IPv4 or IPv6 name completes at once: the request is
// in state 2 with result 0 and *host points to its result host; it needs no initiate.
// Null for a null service, name, callback or host pointer, or when it cannot be built.
KemHostRequest* KemHostServiceCreateRequest(KemHostService* service, const char* name, uint16_t port, int32_t family,
                                            KemHostResultCallback callback, void* userData, KemHost** host);
// The same from a text "name[:port]" or "[v6][:port]" (family 0); null when the text
// cannot be split.
KemHostRequest* KemHostServiceCreateRequestCStr(KemHostService* service, const char* text,
                                                KemHostResultCallback callback, void* userData, KemHost** host);
// Queues the look-up of a new request. False when the service is not started or is
// stopping, the request was initiated (or completed) already, or the pool refuses it.
bool KemHostRequestInitiate(KemHostRequest* request);
// Cancels a request: afterwards its callback is not called. Waits only for a look-up that
// has already begun (never when called from the request's own callback). *callbackRan
// (may be null) tells whether the callback had already run or the request had completed
// at creation. False when the request was cancelled before (or is null).
bool KemHostRequestCancel(KemHostRequest* request, bool* callbackRan);
// Adds a reference / drops one; the last one destroys the request.
void KemHostRequestAddRef(KemHostRequest* request);
void KemHostRequestRelease(KemHostRequest* request);
// Sets the user data; false once the request has been initiated.
bool KemHostRequestSetUserData(KemHostRequest* request, void* userData);
// The state (KemHostRequestState*); 2 for a null request.
int32_t KemHostRequestGetState(KemHostRequest* request);
// The result; *host is the result host in state 2 and null before. 8 for null arguments.
KemHostResult KemHostRequestGetResult(KemHostRequest* request, KemHost** host);
// True while the request has not been initiated.
bool KemHostRequestIsNew(KemHostRequest* request);

// Module start and stop (the last pair of the transport module's table): forgets / stops
// and destroys the default service.
bool KemHostInitialize();
void KemHostUninitialize();
