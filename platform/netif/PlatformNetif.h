// Host networking facts the transport library needs from the operating system: name
// resolution, the list of network adapters with their addresses, and a watch that wakes
// its owner when the system reports a change of links or addresses.
//
// Two back ends stand behind the same calls. The system back end resolves with
// getaddrinfo, lists adapters with getifaddrs plus sysfs (type) and /proc/net/if_inet6
// (IPv6 address states), and watches a netlink route socket for link and address
// messages. The memory back end, which tests select explicitly, answers from an
// in-memory host table and adapter list, can hold resolutions at a gate until the test
// opens it, and reports a change only when the test injects one. The back end is a
// process-wide choice; switch it only while nothing uses these calls.
#pragma once

#include <cstdint>

// Address families, numbered as the library numbers them.
#define PLATFORM_NETIF_FAMILY_UNSPEC 0
#define PLATFORM_NETIF_FAMILY_INET 2
#define PLATFORM_NETIF_FAMILY_INET6 23

// IANA interface types the adapters report.
#define PLATFORM_NETIF_IFTYPE_OTHER 1
#define PLATFORM_NETIF_IFTYPE_ETHERNET 6
#define PLATFORM_NETIF_IFTYPE_PPP 23
#define PLATFORM_NETIF_IFTYPE_LOOPBACK 24
#define PLATFORM_NETIF_IFTYPE_WIRELESS 71
#define PLATFORM_NETIF_IFTYPE_TUNNEL 131
#define PLATFORM_NETIF_IFTYPE_WWANPP 243

#define PLATFORM_NETIF_NAME_SIZE 64

enum PlatformNetifBackend
{
    PlatformNetifBackendSystem = 0,
    PlatformNetifBackendMemory = 1
};

// Selects the back end of every call below (the system one by default).
void PlatformNetifSetBackend(PlatformNetifBackend backend);
PlatformNetifBackend PlatformNetifGetBackend();

// ---- Name resolution ---------------------------------------------------------------------

// One IP address. bytes holds 4 (IPv4, network order) or 16 bytes; preferred is set for an
// adapter address that is usable (IPv6: duplicate-address detection done, not deprecated).
struct PlatformNetifAddress
{
    int32_t family; // PLATFORM_NETIF_FAMILY_INET or _INET6
    uint8_t bytes[16];
    uint32_t scopeId;
    int32_t preferred;
};

struct PlatformNetifAddressList
{
    uint32_t count;
    PlatformNetifAddress* addresses;
};

enum PlatformNetifResolveStatus
{
    PlatformNetifResolveOk = 0,
    PlatformNetifResolveTryAgain = 1,           // temporary failure of the name server
    PlatformNetifResolveNoRecovery = 2,         // permanent failure of the name server
    PlatformNetifResolveFamilyNotSupported = 3, // the family asked for is not supported
    PlatformNetifResolveHostNotFound = 4,       // the name does not exist
    PlatformNetifResolveOther = 5               // any other failure
};

// Resolves name for the family (UNSPEC, INET or INET6), one answer per address in the
// resolver's order. addrConfig asks only for families the host has addresses of. On
// success fills out (free it with PlatformNetifFreeAddressList; it may be empty);
// otherwise out is empty. message, when given, receives the system's text for the result
// (a static text). Blocks the caller for as long as the resolver takes.
PlatformNetifResolveStatus PlatformNetifResolve(const char* name, int32_t family, bool addrConfig,
                                                PlatformNetifAddressList* out, const char** message);
void PlatformNetifFreeAddressList(PlatformNetifAddressList* list);

// ---- Adapters ----------------------------------------------------------------------------

struct PlatformNetifAdapter
{
    char name[PLATFORM_NETIF_NAME_SIZE];
    uint32_t index;       // the system's interface index
    uint32_t ifType;      // PLATFORM_NETIF_IFTYPE_*
    int32_t operational;  // up and running
    uint8_t physical[8];
    uint32_t physicalLength; // 0..8
    PlatformNetifAddressList addresses; // unicast addresses in the system's order
};

struct PlatformNetifAdapterList
{
    uint32_t count;
    PlatformNetifAdapter* adapters;
};

// Lists the adapters in interface-index order into list (free it with
// PlatformNetifFreeAdapters). False, with list empty, when the system cannot be asked or
// memory runs out.
bool PlatformNetifGetAdapters(PlatformNetifAdapterList* list);
void PlatformNetifFreeAdapters(PlatformNetifAdapterList* list);

// ---- Change watch ------------------------------------------------------------------------

struct PlatformNetifWatch;

// Result bits of a wait.
#define PLATFORM_NETIF_WATCH_TIMEOUT 0
#define PLATFORM_NETIF_WATCH_WOKEN 1   // PlatformNetifWatchWake was called
#define PLATFORM_NETIF_WATCH_CHANGED 2 // the system (or a test) reported a change

// Opens a watch on the current back end: the system one listens to link, IPv4 address
// and IPv6 address messages of the kernel (when it is allowed to; otherwise the watch
// only wakes and times out). Null when the wake-up channel cannot be created.
PlatformNetifWatch* PlatformNetifWatchOpen();
// True when the watch receives the system's change messages.
bool PlatformNetifWatchHasSystemEvents(const PlatformNetifWatch* watch);
// Waits at most timeout nanoseconds (INT64_MAX: no limit) for a wake-up or a change and
// consumes them; returns the bits of what happened (0 on time-out).
int PlatformNetifWatchWait(PlatformNetifWatch* watch, int64_t timeout);
// Makes the current or next wait return with the WOKEN bit. Any thread.
void PlatformNetifWatchWake(PlatformNetifWatch* watch);
// Closes the watch; no thread may be waiting on it.
void PlatformNetifWatchClose(PlatformNetifWatch* watch);

// ---- Memory back end (tests) -------------------------------------------------------------

// Replaces the adapter list (deep copy). False when memory runs out (list unchanged).
bool PlatformNetifMemorySetAdapters(const PlatformNetifAdapter* adapters, uint32_t count);
// Makes the next enumerations fail (true) or succeed again (false).
void PlatformNetifMemorySetEnumerationFailure(bool fail);
// Number of enumerations the memory back end has answered (or failed).
uint64_t PlatformNetifMemoryGetEnumerationCount();
// Reports a change to every open watch, as a kernel message would.
void PlatformNetifMemoryInjectChange();

// Adds an answer for name (appended after the earlier ones). False when memory runs out.
bool PlatformNetifMemoryAddHost(const char* name, const PlatformNetifAddress* address);
// Makes resolutions of name fail with status (Ok removes the failure).
bool PlatformNetifMemorySetHostStatus(const char* name, PlatformNetifResolveStatus status);
// Forgets every host, failure, adapter and counter and opens the gate.
void PlatformNetifMemoryReset();
// Closed (true): every resolution waits at the gate until it is opened again.
void PlatformNetifMemorySetResolverHold(bool hold);
// Waits until at least count resolutions are waiting at the closed gate.
void PlatformNetifMemoryWaitResolversHeld(uint32_t count);
// Resolutions that entered the memory resolver so far.
uint64_t PlatformNetifMemoryGetResolveCount();
