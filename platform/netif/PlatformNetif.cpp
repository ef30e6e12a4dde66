/*
 * Resolves host names, lists network interfaces with their addresses, and lets a thread wait for
 * network changes. An atomic switch sends resolution and enumeration either to the system
 * (getaddrinfo, getifaddrs, sysfs, procfs) or to an in-memory state filled through the control
 * functions. Both ways gather results in vectors and copy them into arrays that the caller owns
 * and gives back through the matching free function. A watch polls an eventfd, joined by a routing
 * netlink socket when opened under the system back end. One mutex guards the in-memory state,
 * which also lists the open watches.
 */
#include "netif/PlatformNetif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{

// Read afresh by each resolution, enumeration and watch opening; a watch already open keeps the
// descriptors it was opened with.
std::atomic<int> g_backend{PlatformNetifBackendSystem};

// ---- Lists -----------------------------------------------------------------------------------

bool CopyAddresses(PlatformNetifAddressList* out, const std::vector<PlatformNetifAddress>& addresses)
{
    // The list is emptied first and its count set last, so a failed allocation leaves a list that
    // can still be freed. No addresses is a success with a null array.
    out->count = 0;
    out->addresses = nullptr;
    if (addresses.empty())
        return true;
    out->addresses = new (std::nothrow) PlatformNetifAddress[addresses.size()];
    if (!out->addresses)
        return false;
    std::copy(addresses.begin(), addresses.end(), out->addresses);
    out->count = (uint32_t)addresses.size();
    return true;
}

// An adapter under construction: its addresses grow in a vector until CopyAdapters turns them into
// the public struct's array.
struct AdapterBuild
{
    PlatformNetifAdapter adapter; // addresses unused here
    std::vector<PlatformNetifAddress> addresses;
};

// Gives all or nothing: the list ends up either complete or empty.
bool CopyAdapters(PlatformNetifAdapterList* list, const std::vector<AdapterBuild>& built)
{
    list->count = 0;
    list->adapters = nullptr;
    if (built.empty())
        return true;
    list->adapters = new (std::nothrow) PlatformNetifAdapter[built.size()];
    if (!list->adapters)
        return false;
    for (size_t i = 0; i < built.size(); ++i)
    {
        list->adapters[i] = built[i].adapter;
        // The struct copy brings along whatever address pointer the build holds, which in the
        // memory back end is that of the setter's caller. It is cleared here so that it can be
        // neither handed out nor freed.
        list->adapters[i].addresses.count = 0;
        list->adapters[i].addresses.addresses = nullptr;
    }
    // Set before the addresses are copied because PlatformNetifFreeAdapters walks this many
    // entries. If the second of three adapters fails, the first one's array is freed and the other
    // two hold null, which delete[] ignores.
    list->count = (uint32_t)built.size();
    for (size_t i = 0; i < built.size(); ++i)
    {
        if (!CopyAddresses(&list->adapters[i].addresses, built[i].addresses))
        {
            PlatformNetifFreeAdapters(list);
            return false;
        }
    }
    return true;
}

// ---- Memory back end -----------------------------------------------------------------------

struct MemoryHost
{
    std::string name;
    std::vector<PlatformNetifAddress> addresses;
    PlatformNetifResolveStatus status = PlatformNetifResolveOk;
};

struct MemoryState
{
    // Taken under the system back end too, since its watches are listed here as well.
    std::mutex lock;
    std::condition_variable gateChanged; // gate opened, or one more resolution held
    std::vector<MemoryHost> hosts;
    bool hold = false;
    // Resolutions now waiting at the gate; each waiting thread raises and lowers it itself, so a
    // reset leaves it alone.
    uint32_t held = 0;
    uint64_t resolves = 0;

    std::vector<AdapterBuild> adapters;
    bool failEnumeration = false;
    uint64_t enumerations = 0;

    // Not owned: PlatformNetifWatchClose takes a watch out before deleting it.
    std::vector<PlatformNetifWatch*> watches;
};

MemoryState& Memory()
{
    static MemoryState* state = new MemoryState(); // lives for the process: watches may outlive static teardown
    return *state;
}

// The texts are literals, so a message pointer handed to a caller needs no release and does not
// expire.
const char* StatusText(PlatformNetifResolveStatus status)
{
    switch (status)
    {
    case PlatformNetifResolveOk: return "Success";
    case PlatformNetifResolveTryAgain: return "Temporary failure in name resolution";
    case PlatformNetifResolveNoRecovery: return "Non-recoverable failure in name resolution";
    case PlatformNetifResolveFamilyNotSupported: return "ai_family not supported";
    case PlatformNetifResolveHostNotFound: return "Name or service not known";
    default: return "Unknown error";
    }
}

// Answers from the scripted hosts. The call is counted before anything else, so held and refused
// resolutions count too.
PlatformNetifResolveStatus MemoryResolve(const char* name, int32_t family, PlatformNetifAddressList* out)
{
    MemoryState& m = Memory();
    std::unique_lock<std::mutex> g(m.lock);
    ++m.resolves;
    if (m.hold)
    {
        ++m.held;
        // Wakes PlatformNetifMemoryWaitResolversHeld, which waits on the same condition variable
        // as held resolutions do; with two kinds of waiter, notify_one could wake the wrong one.
        // The wait below gives up the lock, so hosts can still change while a resolution is held,
        // and the lookup sees the change.
        m.gateChanged.notify_all();
        m.gateChanged.wait(g, [&] { return !m.hold; });
        --m.held;
    }
    if (family != PLATFORM_NETIF_FAMILY_UNSPEC && family != PLATFORM_NETIF_FAMILY_INET &&
        family != PLATFORM_NETIF_FAMILY_INET6)
        return PlatformNetifResolveFamilyNotSupported;
    for (const MemoryHost& h : m.hosts)
    {
        // Names match byte for byte, case included.
        if (h.name != name)
            continue;
        // A scripted failure wins over any addresses the host has.
        if (h.status != PlatformNetifResolveOk)
            return h.status;
        std::vector<PlatformNetifAddress> picked;
        try
        {
            for (const PlatformNetifAddress& a : h.addresses)
                if (family == PLATFORM_NETIF_FAMILY_UNSPEC || a.family == family)
                    picked.push_back(a);
        }
        catch (const std::bad_alloc&)
        {
            return PlatformNetifResolveOther;
        }
        // A host without an address of the asked family reads as not found: one with only IPv4
        // addresses, asked for IPv6, gives HostNotFound. So does a host that was given an Ok
        // status but no address.
        if (picked.empty())
            return PlatformNetifResolveHostNotFound;
        return CopyAddresses(out, picked) ? PlatformNetifResolveOk : PlatformNetifResolveOther;
    }
    return PlatformNetifResolveHostNotFound;
}

// ---- System back end: resolution -------------------------------------------------------------

PlatformNetifResolveStatus MapResolverError(int error)
{
    switch (error)
    {
    case EAI_AGAIN: return PlatformNetifResolveTryAgain;
    case EAI_FAIL: return PlatformNetifResolveNoRecovery;
    case EAI_FAMILY: return PlatformNetifResolveFamilyNotSupported;
    case EAI_NONAME: return PlatformNetifResolveHostNotFound;
    // EAI_MEMORY and EAI_SYSTEM are among those that end here; the message text still tells them
    // apart.
    default: return PlatformNetifResolveOther;
    }
}

// Clears all of out first, so the fields not set here, the preferred flag among them, read as
// zero. False for families other than IPv4 and IPv6, such as the AF_PACKET entries of getifaddrs.
bool FromSockaddr(const struct sockaddr* sa, PlatformNetifAddress* out)
{
    memset(out, 0, sizeof(*out));
    if (!sa)
        return false;
    if (sa->sa_family == AF_INET)
    {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(sa);
        out->family = PLATFORM_NETIF_FAMILY_INET;
        memcpy(out->bytes, &in->sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6)
    {
        const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        out->family = PLATFORM_NETIF_FAMILY_INET6;
        memcpy(out->bytes, &in6->sin6_addr, 16);
        out->scopeId = in6->sin6_scope_id;
        return true;
    }
    return false;
}

PlatformNetifResolveStatus SystemResolve(const char* name, int32_t family, bool addrConfig,
                                         PlatformNetifAddressList* out, const char** message)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    if (family == PLATFORM_NETIF_FAMILY_UNSPEC)
        hints.ai_family = AF_UNSPEC;
    else if (family == PLATFORM_NETIF_FAMILY_INET)
        hints.ai_family = AF_INET;
    else if (family == PLATFORM_NETIF_FAMILY_INET6)
        hints.ai_family = AF_INET6;
    else
    {
        if (message)
            *message = gai_strerror(EAI_FAMILY);
        return PlatformNetifResolveFamilyNotSupported;
    }
    // Without a socket type, getaddrinfo would repeat each address for stream, datagram and raw
    // sockets.
    hints.ai_socktype = SOCK_RAW; // one answer per address
    // Only this back end honours addrConfig; MemoryResolve is not given it.
    if (addrConfig)
        hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* answers = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &answers);
    if (rc != 0)
    {
        // For EAI_SYSTEM the cause is in errno, read here before another call can change it. The
        // text from strerror may be overwritten by a later call, so the caller should not keep the
        // pointer for long.
        if (message)
            *message = rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
        return MapResolverError(rc);
    }
    std::vector<PlatformNetifAddress> addresses;
    bool ok = true;
    try
    {
        for (struct addrinfo* a = answers; a; a = a->ai_next)
        {
            PlatformNetifAddress address;
            if (FromSockaddr(a->ai_addr, &address))
                addresses.push_back(address);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Caught here rather than further out, so that the answers are freed below on this path
        // too.
        ok = false;
    }
    freeaddrinfo(answers);
    // Answers with no IPv4 or IPv6 entry still end as Ok, with an empty list.
    if (!ok || !CopyAddresses(out, addresses))
    {
        if (message)
            *message = gai_strerror(EAI_MEMORY);
        return PlatformNetifResolveOther;
    }
    if (message)
        *message = StatusText(PlatformNetifResolveOk);
    return PlatformNetifResolveOk;
}

// ---- System back end: adapters ---------------------------------------------------------------

bool PathExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ReadSysfsLine(const std::string& path, char* buffer, size_t size)
{
    FILE* f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    bool ok = fgets(buffer, (int)size, f) != nullptr;
    fclose(f);
    // Without a newline strcspn gives the string's length, and the store merely rewrites the
    // terminator.
    if (ok)
        buffer[strcspn(buffer, "\n")] = 0;
    return ok;
}

// The IANA type of an interface from its hardware type and what sysfs tells of it.
uint32_t IfTypeOf(const char* name, unsigned hardwareType)
{
    std::string base = std::string("/sys/class/net/") + name;
    switch (hardwareType)
    {
    case ARPHRD_LOOPBACK: return PLATFORM_NETIF_IFTYPE_LOOPBACK;
    case ARPHRD_ETHER:
    {
        // Wi-Fi and mobile broadband devices can report the Ethernet hardware type as well, so
        // sysfs has to tell them apart. When none of its marks is found, or uevent cannot be
        // opened, the answer stays Ethernet.
        if (PathExists(base + "/wireless") || PathExists(base + "/phy80211"))
            return PLATFORM_NETIF_IFTYPE_WIRELESS;
        char line[128];
        FILE* f = fopen((base + "/uevent").c_str(), "re");
        if (f)
        {
            bool wwan = false;
            while (fgets(line, sizeof(line), f))
                if (strncmp(line, "DEVTYPE=wwan", 12) == 0)
                    wwan = true;
            fclose(f);
            if (wwan)
                return PLATFORM_NETIF_IFTYPE_WWANPP;
        }
        return PLATFORM_NETIF_IFTYPE_ETHERNET;
    }
    case ARPHRD_PPP: return PLATFORM_NETIF_IFTYPE_PPP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823: // ip6gre
    // Devices without a link-layer header, such as tun interfaces, report ARPHRD_NONE.
    case ARPHRD_NONE: return PLATFORM_NETIF_IFTYPE_TUNNEL;
    default: return PLATFORM_NETIF_IFTYPE_OTHER;
    }
}

// A type that cannot be read becomes ARPHRD_VOID, which IfTypeOf maps to its default, OTHER.
unsigned HardwareTypeOf(const char* name)
{
    char line[32];
    if (!ReadSysfsLine(std::string("/sys/class/net/") + name + "/type", line, sizeof(line)))
        return ARPHRD_VOID;
    return (unsigned)strtoul(line, nullptr, 10);
}

// IPv6 addresses that are still tentative, failed duplicate-address detection or are
// deprecated (from /proc/net/if_inet6, which getifaddrs does not report).
struct Inet6State
{
    uint8_t bytes[16];
    unsigned index;
    unsigned flags;
};

std::vector<Inet6State> ReadInet6States()
{
    std::vector<Inet6State> states;
    FILE* f = fopen("/proc/net/if_inet6", "re");
    if (!f)
        return states;
    char hex[33];
    unsigned index, prefix, scope, flags;
    char name[IF_NAMESIZE + 1];
    // The numeric fields are hexadecimal: an index of 0a is interface 10. Prefix and scope are
    // read only to reach the flags, and the loop ends at the first line that does not yield all
    // six fields.
    while (fscanf(f, "%32s %x %x %x %x %16s", hex, &index, &prefix, &scope, &flags, name) == 6)
    {
        Inet6State s;
        bool ok = strlen(hex) == 32;
        // The address is written as 32 digits without colons, two for each byte: a text starting
        // "fe80" gives bytes[0] = 0xfe and bytes[1] = 0x80.
        for (int i = 0; ok && i < 16; ++i)
        {
            unsigned v;
            ok = sscanf(hex + 2 * i, "%2x", &v) == 1;
            s.bytes[i] = (uint8_t)v;
        }
        if (!ok)
            continue;
        s.index = index;
        s.flags = flags;
        states.push_back(s);
    }
    fclose(f);
    return states;
}

// The index is compared too, because the same link-local address can exist on several interfaces.
// An address not in the table counts as preferred, as when the table could not be read.
bool Inet6Preferred(const std::vector<Inet6State>& states, unsigned index, const uint8_t* bytes)
{
    // The mask is 0x68: flags of 0x80 give 0 and so a preferred address, while 0xa0 leaves 0x20
    // and so a deprecated one.
    const unsigned notPreferred = 0x40 /* tentative */ | 0x08 /* dad failed */ | 0x20 /* deprecated */;
    for (const Inet6State& s : states)
        if (s.index == index && memcmp(s.bytes, bytes, 16) == 0)
            return (s.flags & notPreferred) == 0;
    return true;
}

bool SystemGetAdapters(std::vector<AdapterBuild>& built)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    std::vector<Inet6State> inet6 = ReadInet6States();

    // The pointer leads into built and holds only until the next push_back; the second loop, which
    // uses it, adds no adapters.
    auto findByName = [&](const char* name) -> AdapterBuild* {
        for (AdapterBuild& b : built)
            if (strcmp(b.adapter.name, name) == 0)
                return &b;
        return nullptr;
    };
    // Every interface has one link-layer entry; it makes the adapter.
    for (struct ifaddrs* i = list; i; i = i->ifa_next)
    {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || findByName(i->ifa_name))
            continue;
        AdapterBuild b;
        // Also zeroes the bytes of physical that the copy below may leave unused.
        memset(&b.adapter, 0, sizeof(b.adapter));
        snprintf(b.adapter.name, sizeof(b.adapter.name), "%s", i->ifa_name);
        const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        b.adapter.index = (uint32_t)ll->sll_ifindex;
        // Up is the administrative setting and running the working link, so an enabled port
        // without a cable is not operational.
        b.adapter.operational = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        b.adapter.ifType = IfTypeOf(i->ifa_name, HardwareTypeOf(i->ifa_name));
        if (b.adapter.ifType != PLATFORM_NETIF_IFTYPE_LOOPBACK)
        {
            // sll_addr is declared with 8 bytes, so a length of 20 is cut to 8 while the usual 6
            // stays. A loopback adapter keeps length 0.
            b.adapter.physicalLength = std::min<uint32_t>(ll->sll_halen, 8);
            memcpy(b.adapter.physical, ll->sll_addr, b.adapter.physicalLength);
        }
        built.push_back(b);
    }
    // A separate pass, so that an address finds its adapter whatever the order of the entries.
    for (struct ifaddrs* i = list; i; i = i->ifa_next)
    {
        PlatformNetifAddress address;
        // FromSockaddr refuses the link-layer entries, which the first pass has dealt with.
        if (!i->ifa_addr || !FromSockaddr(i->ifa_addr, &address))
            continue;
        AdapterBuild* b = findByName(i->ifa_name);
        if (!b)
        {
            // IPv4 addresses carry their label ("eth0:1"); the adapter is the part before the colon.
            std::string base(i->ifa_name);
            base = base.substr(0, base.find(':'));
            b = findByName(base.c_str());
        }
        if (!b)
            continue;
        // The states read from procfs exist for IPv6 alone, so an IPv4 address is marked
        // preferred.
        address.preferred = address.family == PLATFORM_NETIF_FAMILY_INET6
                                ? Inet6Preferred(inet6, b->adapter.index, address.bytes)
                                : 1;
        b->addresses.push_back(address);
    }
    freeifaddrs(list);
    // Gives an order by interface index; the memory back end instead keeps the order it was given.
    std::stable_sort(built.begin(), built.end(),
                     [](const AdapterBuild& a, const AdapterBuild& b) { return a.adapter.index < b.adapter.index; });
    return true;
}

} // namespace

// ---- Watch -----------------------------------------------------------------------------------

struct PlatformNetifWatch
{
    int wakeFd;     // eventfd: wake-ups and injected changes
    int netlinkFd;  // -1 without system messages
    // The eventfd only ends the poll; this flag and the next say why, since its counter cannot
    // tell a wake-up from an injected change.
    std::atomic<bool> woken;
    std::atomic<bool> injected;
};

namespace
{

// The caller must set its flag before this write. In the other order a waiter could consume the
// signal, find no flag and return, and the flag set afterwards would not end the next wait.
void SignalWatch(PlatformNetifWatch* watch)
{
    uint64_t one = 1;
    ssize_t n = write(watch->wakeFd, &one, sizeof(one));
    (void)n; // a full counter already signals
}

// Reads every pending netlink message; true when one of them is a link or address change.
bool DrainNetlink(int fd)
{
    bool changed = false;
    // Headers are read in place through a cast, so the buffer needs their alignment.
    alignas(struct nlmsghdr) char buffer[8192];
    // Goes on after a change is found, until recv reports an empty socket, so that one burst of
    // messages does not end the next wait again.
    for (;;)
    {
        ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS)
                changed = true; // messages were lost: assume a change
            break;
        }
        if (n == 0)
            break;
        // NLMSG_NEXT lowers this as it steps, and NLMSG_OK checks it to stay within what was
        // received.
        int len = (int)n;
        for (struct nlmsghdr* h = reinterpret_cast<struct nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
        {
            switch (h->nlmsg_type)
            {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR: changed = true; break;
            default: break;
            }
        }
    }
    return changed;
}

} // namespace

PlatformNetifWatch* PlatformNetifWatchOpen()
{
    PlatformNetifWatch* watch = new (std::nothrow) PlatformNetifWatch();
    if (!watch)
        return nullptr;
    watch->woken = false;
    watch->injected = false;
    watch->netlinkFd = -1;
    watch->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->wakeFd < 0)
    {
        delete watch;
        return nullptr;
    }
    // Failing to get the socket does not fail the opening: netlinkFd stays -1, and
    // PlatformNetifWatchHasSystemEvents tells the caller that only wake-ups and injected changes
    // will arrive.
    if (PlatformNetifGetBackend() == PlatformNetifBackendSystem)
    {
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd >= 0)
        {
            struct sockaddr_nl local;
            memset(&local, 0, sizeof(local));
            local.nl_family = AF_NETLINK;
            local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0)
                watch->netlinkFd = fd;
            else
                close(fd);
        }
    }
    // Listed under either back end, so PlatformNetifMemoryInjectChange reaches system watches as
    // well.
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    try
    {
        m.watches.push_back(watch);
    }
    catch (const std::bad_alloc&)
    {
        // Dismantled by hand because PlatformNetifWatchClose would take the lock that is already
        // held here.
        if (watch->netlinkFd >= 0)
            close(watch->netlinkFd);
        close(watch->wakeFd);
        delete watch;
        return nullptr;
    }
    return watch;
}

bool PlatformNetifWatchHasSystemEvents(const PlatformNetifWatch* watch)
{
    return watch && watch->netlinkFd >= 0;
}

// The timeout is in nanoseconds: INT64_MAX waits without end, zero or less only looks. The result
// is a set of bits, so one wait can report both WOKEN and CHANGED.
int PlatformNetifWatchWait(PlatformNetifWatch* watch, int64_t timeout)
{
    int timeoutMs;
    if (timeout == INT64_MAX)
        timeoutMs = -1;
    else if (timeout <= 0)
        timeoutMs = 0;
    else
    {
        // Rounded up so that a short wait does not turn into a busy loop: 1 ns gives 1 ms, and
        // 1500000 ns gives 2 ms. Beyond INT32_MAX ms, about 24.8 days, the wait has no end.
        int64_t ms = (timeout + 999999) / 1000000;
        timeoutMs = ms > INT32_MAX ? -1 : (int)ms;
    }
    struct pollfd fds[2];
    fds[0].fd = watch->wakeFd;
    fds[0].events = POLLIN;
    fds[1].fd = watch->netlinkFd;
    fds[1].events = POLLIN;
    nfds_t count = watch->netlinkFd >= 0 ? 2 : 1;
    int result = PLATFORM_NETIF_WATCH_TIMEOUT;
    for (;;)
    {
        fds[0].revents = fds[1].revents = 0;
        int rc = poll(fds, count, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue; // the time-out restarts; a wait is an upper bound anyway
        if (rc <= 0)
            break;
        if (fds[0].revents)
        {
            uint64_t value;
            // Reading resets the counter to zero, so several signals sent before this point end
            // only one wait.
            ssize_t n = read(watch->wakeFd, &value, sizeof(value));
            (void)n;
        }
        // Other kinds of netlink message end the wait early without setting a bit, so a TIMEOUT
        // result does not prove that the whole time has passed.
        if (count == 2 && fds[1].revents && DrainNetlink(watch->netlinkFd))
            result |= PLATFORM_NETIF_WATCH_CHANGED;
        break;
    }
    // Tested after a time-out as well. The exchange reads and clears in one step, so a wake-up
    // arriving now is either reported here or kept for the next wait.
    if (watch->woken.exchange(false))
        result |= PLATFORM_NETIF_WATCH_WOKEN;
    if (watch->injected.exchange(false))
        result |= PLATFORM_NETIF_WATCH_CHANGED;
    return result;
}

// A wake-up sent while nobody waits is kept and ends the next wait at once.
void PlatformNetifWatchWake(PlatformNetifWatch* watch)
{
    watch->woken = true;
    SignalWatch(watch);
}

void PlatformNetifWatchClose(PlatformNetifWatch* watch)
{
    if (!watch)
        return;
    {
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> g(m.lock);
        // Taken off the list under the lock before anything is closed, so an injection cannot be
        // signalling the watch while it goes. The caller must see to it that no thread is still
        // waiting on it or waking it.
        m.watches.erase(std::remove(m.watches.begin(), m.watches.end(), watch), m.watches.end());
    }
    if (watch->netlinkFd >= 0)
        close(watch->netlinkFd);
    close(watch->wakeFd);
    delete watch;
}

// ---- Back end choice and dispatch -------------------------------------------------------------

void PlatformNetifSetBackend(PlatformNetifBackend backend)
{
    g_backend = backend;
}

PlatformNetifBackend PlatformNetifGetBackend()
{
    return (PlatformNetifBackend)g_backend.load();
}

PlatformNetifResolveStatus PlatformNetifResolve(const char* name, int32_t family, bool addrConfig,
                                                PlatformNetifAddressList* out, const char** message)
{
    // Emptied before any check, so the caller can free the list whatever the status.
    out->count = 0;
    out->addresses = nullptr;
    if (!name)
    {
        if (message)
            *message = StatusText(PlatformNetifResolveHostNotFound);
        return PlatformNetifResolveHostNotFound;
    }
    if (PlatformNetifGetBackend() == PlatformNetifBackendSystem)
        return SystemResolve(name, family, addrConfig, out, message);
    PlatformNetifResolveStatus status = MemoryResolve(name, family, out);
    if (message)
        *message = StatusText(status);
    return status;
}

// The array must come from new[], as CopyAddresses makes it. The list is left empty, so a repeated
// call does nothing.
void PlatformNetifFreeAddressList(PlatformNetifAddressList* list)
{
    delete[] list->addresses;
    list->addresses = nullptr;
    list->count = 0;
}

bool PlatformNetifGetAdapters(PlatformNetifAdapterList* list)
{
    list->count = 0;
    list->adapters = nullptr;
    std::vector<AdapterBuild> built;
    try
    {
        if (PlatformNetifGetBackend() == PlatformNetifBackendSystem)
        {
            if (!SystemGetAdapters(built))
                return false;
            return CopyAdapters(list, built);
        }
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> g(m.lock);
        // Counted before the failure switch is looked at, so refused enumerations count; those of
        // the system back end do not.
        ++m.enumerations;
        if (m.failEnumeration)
            return false;
        return CopyAdapters(list, m.adapters);
    }
    catch (const std::bad_alloc&)
    {
        PlatformNetifFreeAdapters(list);
        return false;
    }
}

void PlatformNetifFreeAdapters(PlatformNetifAdapterList* list)
{
    // The address arrays go first, because their pointers are lost with the adapter array.
    for (uint32_t i = 0; i < list->count; ++i)
        PlatformNetifFreeAddressList(&list->adapters[i].addresses);
    delete[] list->adapters;
    list->adapters = nullptr;
    list->count = 0;
}

// ---- Memory back end controls ------------------------------------------------------------------

bool PlatformNetifMemorySetAdapters(const PlatformNetifAdapter* adapters, uint32_t count)
{
    try
    {
        // Built before the lock is taken and then swapped in, so a failed allocation leaves the
        // old adapters in place and an enumeration sees one whole set or the other. The old set is
        // destroyed after the lock is released, since built was declared before it.
        std::vector<AdapterBuild> built(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            built[i].adapter = adapters[i];
            // The given name may fill its array without a terminator.
            built[i].adapter.name[PLATFORM_NETIF_NAME_SIZE - 1] = 0;
            built[i].adapter.physicalLength = std::min<uint32_t>(adapters[i].physicalLength, 8);
            const PlatformNetifAddressList& a = adapters[i].addresses;
            // Copies the addresses themselves, so the caller may free its arrays afterwards.
            built[i].addresses.assign(a.addresses, a.addresses + a.count);
        }
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> g(m.lock);
        m.adapters.swap(built);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void PlatformNetifMemorySetEnumerationFailure(bool fail)
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    m.failEnumeration = fail;
}

uint64_t PlatformNetifMemoryGetEnumerationCount()
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    return m.enumerations;
}

void PlatformNetifMemoryInjectChange()
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    // Marks the watches open now; one opened later does not see this change.
    for (PlatformNetifWatch* w : m.watches)
    {
        w->injected = true;
        SignalWatch(w);
    }
}

// A name already known gains a further address. Duplicates are kept, resolution returns addresses
// in the order added, and a scripted failure status stays in force.
bool PlatformNetifMemoryAddHost(const char* name, const PlatformNetifAddress* address)
{
    if (!name || !address)
        return false;
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    try
    {
        for (MemoryHost& h : m.hosts)
        {
            if (h.name == name)
            {
                h.addresses.push_back(*address);
                return true;
            }
        }
        MemoryHost h;
        h.name = name;
        h.addresses.push_back(*address);
        m.hosts.push_back(std::move(h));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// An unknown name is added without addresses. Setting Ok on a failing host brings back the
// addresses it already had.
bool PlatformNetifMemorySetHostStatus(const char* name, PlatformNetifResolveStatus status)
{
    if (!name)
        return false;
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    try
    {
        for (MemoryHost& h : m.hosts)
        {
            if (h.name == name)
            {
                h.status = status;
                return true;
            }
        }
        MemoryHost h;
        h.name = name;
        h.status = status;
        m.hosts.push_back(std::move(h));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Leaves the open watches, the held count and the chosen back end as they are. Opening the gate
// lets held resolutions run on against the emptied host list, so they find no host unless one is
// added first.
void PlatformNetifMemoryReset()
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    m.hosts.clear();
    m.hold = false;
    m.resolves = 0;
    m.adapters.clear();
    m.failEnumeration = false;
    m.enumerations = 0;
    m.gateChanged.notify_all();
}

// Closing the gate holds resolutions that arrive afterwards; opening it lets all the held ones go
// on.
void PlatformNetifMemorySetResolverHold(bool hold)
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    m.hold = hold;
    m.gateChanged.notify_all();
}

// Waits without a time limit until this many resolutions are held at once; 0 returns immediately.
// A higher count needs the gate closed and enough threads resolving through the memory back end.
void PlatformNetifMemoryWaitResolversHeld(uint32_t count)
{
    MemoryState& m = Memory();
    std::unique_lock<std::mutex> g(m.lock);
    m.gateChanged.wait(g, [&] { return m.held >= count; });
}

// Counts since the last reset. PlatformNetifResolve turns a null name away before it gets here, so
// such calls are left out, as are those of the system back end.
uint64_t PlatformNetifMemoryGetResolveCount()
{
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> g(m.lock);
    return m.resolves;
}
