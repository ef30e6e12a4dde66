/*
 * Wraps the kernel's socket calls behind platform-neutral handles, address records, option names
 * and error codes, and keeps an in-memory marking service beside them. Addresses pass through
 * ToKernel on the way in and FromKernel on the way out, which swap the family number and leave the
 * rest of the record alone. A failing socket call stores a translated code for its own thread and
 * returns -1 or the invalid handle. The marking functions are reached through a table of pointers,
 * share one locked list of flows, and report errors through a separate per-thread value.
 */
#include "sockets/PlatformSockets.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

// PlatformSocketPoll hands the caller's entries to ppoll by a pointer cast, so size and field
// offsets must match pollfd exactly.
static_assert(sizeof(PlatformPollEntry) == sizeof(struct pollfd), "poll entry layout");
static_assert(offsetof(PlatformPollEntry, events) == offsetof(struct pollfd, events), "poll entry layout");
static_assert(offsetof(PlatformPollEntry, revents) == offsetof(struct pollfd, revents), "poll entry layout");
// Event bits are passed to and from ppoll untranslated, so the two sets of values must be equal.
static_assert(PLATFORM_POLL_READ == POLLIN && PLATFORM_POLL_PRIORITY == POLLPRI && PLATFORM_POLL_WRITE == POLLOUT &&
                  PLATFORM_POLL_ERROR == POLLERR && PLATFORM_POLL_HANGUP == POLLHUP &&
                  PLATFORM_POLL_INVALID == POLLNVAL,
              "poll bits");
// Address records are copied byte for byte, so only the family word may differ between the two
// forms.
static_assert(sizeof(struct sockaddr_in) == PLATFORM_SOCKADDR_IN_SIZE, "IPv4 record size");
static_assert(sizeof(struct sockaddr_in6) == PLATFORM_SOCKADDR_IN6_SIZE, "IPv6 record size");
// PlatformSocketOpen passes the type straight to socket, which works only while these values
// agree.
static_assert(SOCK_STREAM == PLATFORM_SOCK_STREAM && SOCK_DGRAM == PLATFORM_SOCK_DGRAM, "socket types");

namespace
{

// Each thread has its own error, so a failure elsewhere cannot replace it between a call and the
// query. Successful socket calls do not clear it; it means something only after a failure.
thread_local int32_t t_lastError = 0;
thread_local uint32_t t_qwaveLastError = 0;

// Takes an errno value, not a platform code, and returns -1 so that callers can record the error
// and return in one statement.
int Fail(int error)
{
    t_lastError = PlatformSocketErrorFromErrno(error);
    return -1;
}

// System records carry the family as a 16-bit word in host order, like the kernel's.
uint16_t ReadFamily(const void* address)
{
    // memcpy avoids any alignment demand on the caller's buffer.
    uint16_t family;
    memcpy(&family, address, sizeof family);
    return family;
}

// Copies a system record into a kernel one; false (EAFNOSUPPORT) for another family.
bool ToKernel(const void* address, uint32_t length, sockaddr_storage* out, socklen_t* outLength)
{
    // A record must at least hold the family word and must fit in sockaddr_storage. A null address
    // or a length outside that range is reported as EFAULT, before anything is read.
    if (!address || length < sizeof(uint16_t) || length > sizeof(sockaddr_storage))
    {
        t_lastError = PLATFORM_SOCKET_EFAULT;
        return false;
    }
    // Zeroing first gives the bytes past a short record a defined value.
    memset(out, 0, sizeof *out);
    memcpy(out, address, length);
    uint16_t family = ReadFamily(address);
    // An unspecified family is let through here, although PlatformSocketFamilyToKernel rejects it,
    // because PlatformSocketConnect uses it to dissolve an association.
    if (family == PLATFORM_AF_UNSPEC)
        out->ss_family = AF_UNSPEC;
    else
    {
        int kernel = PlatformSocketFamilyToKernel(family);
        if (kernel < 0)
        {
            t_lastError = PLATFORM_SOCKET_EAFNOSUPPORT;
            return false;
        }
        out->ss_family = (sa_family_t)kernel;
    }
    *outLength = (socklen_t)length;
    return true;
}

// Copies a kernel record into the caller's system record (cut to its room).
void FromKernel(const sockaddr_storage* in, socklen_t inLength, void* address, uint32_t* length)
{
    // Both pointers are needed; if either is null the address is simply not reported and the
    // socket call still succeeds.
    if (!address || !length)
        return;
    // The family is rewritten in a local copy, so the kernel's record stays const and the cut
    // below applies to the finished form.
    sockaddr_storage copy;
    memcpy(&copy, in, sizeof copy);
    int32_t family = PlatformSocketFamilyFromKernel(in->ss_family);
    // A family with no platform number is delivered as unspecified rather than as a raw kernel
    // value.
    uint16_t word = (uint16_t)(family < 0 ? PLATFORM_AF_UNSPEC : family);
    memcpy(&copy, &word, sizeof word);
    // On entry *length is the room, on return the full record size. With room for 16 bytes and a
    // 28-byte IPv6 record, 16 bytes are copied and *length becomes 28, which tells the caller that
    // the record was cut.
    uint32_t n = (uint32_t)inLength < *length ? (uint32_t)inLength : *length;
    memcpy(address, &copy, n);
    *length = (uint32_t)inLength;
}

} // namespace

bool PlatformSocketsStartup() { return true; }
void PlatformSocketsCleanup() {}

int32_t PlatformSocketGetLastError() { return t_lastError; }
void PlatformSocketSetLastError(int32_t error) { t_lastError = error; }

// Several errno values can share one platform code, so the mapping cannot be reversed. Zero maps
// to OK, which PlatformSocketGetOption relies on when a socket has no pending error.
int32_t PlatformSocketErrorFromErrno(int error)
{
    switch (error)
    {
    case 0: return PLATFORM_SOCKET_OK;
    case ENOMEM: return PLATFORM_SOCKET_ENOMEM;
    case EINTR: return PLATFORM_SOCKET_EINTR;
    case EACCES:
    case EPERM: return PLATFORM_SOCKET_EACCES;
    case EFAULT: return PLATFORM_SOCKET_EFAULT;
    case EINVAL: return PLATFORM_SOCKET_EINVAL;
    case EMFILE:
    case ENFILE: return PLATFORM_SOCKET_EMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where the two names have the same value, as on Linux, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return PLATFORM_SOCKET_EWOULDBLOCK;
    case EINPROGRESS: return PLATFORM_SOCKET_EINPROGRESS;
    case EALREADY: return PLATFORM_SOCKET_EALREADY;
    // A closed or invalid descriptor and a descriptor that is no socket give the same answer.
    case EBADF:
    case ENOTSOCK: return PLATFORM_SOCKET_ENOTSOCK;
    case EDESTADDRREQ: return PLATFORM_SOCKET_EDESTADDRREQ;
    case EMSGSIZE: return PLATFORM_SOCKET_EMSGSIZE;
    case EPROTOTYPE: return PLATFORM_SOCKET_EPROTOTYPE;
    case ENOPROTOOPT: return PLATFORM_SOCKET_ENOPROTOOPT;
    case EPROTONOSUPPORT: return PLATFORM_SOCKET_EPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return PLATFORM_SOCKET_ESOCKTNOSUPPORT;
    case EOPNOTSUPP: return PLATFORM_SOCKET_EOPNOTSUPP;
    case EPFNOSUPPORT: return PLATFORM_SOCKET_EPFNOSUPPORT;
    case EAFNOSUPPORT: return PLATFORM_SOCKET_EAFNOSUPPORT;
    case EADDRINUSE: return PLATFORM_SOCKET_EADDRINUSE;
    case EADDRNOTAVAIL: return PLATFORM_SOCKET_EADDRNOTAVAIL;
    case ENETDOWN: return PLATFORM_SOCKET_ENETDOWN;
    case ENETUNREACH: return PLATFORM_SOCKET_ENETUNREACH;
    case ENETRESET: return PLATFORM_SOCKET_ENETRESET;
    case ECONNABORTED: return PLATFORM_SOCKET_ECONNABORTED;
    // A send after the peer has gone fails with EPIPE here, with a reset on the system.
    case EPIPE:
    case ECONNRESET: return PLATFORM_SOCKET_ECONNRESET;
    case ENOBUFS: return PLATFORM_SOCKET_ENOBUFS;
    case EISCONN: return PLATFORM_SOCKET_EISCONN;
    case ENOTCONN: return PLATFORM_SOCKET_ENOTCONN;
    case ESHUTDOWN: return PLATFORM_SOCKET_ESHUTDOWN;
    case ETIMEDOUT: return PLATFORM_SOCKET_ETIMEDOUT;
    case ECONNREFUSED: return PLATFORM_SOCKET_ECONNREFUSED;
    case EHOSTDOWN: return PLATFORM_SOCKET_EHOSTDOWN;
    case EHOSTUNREACH: return PLATFORM_SOCKET_EHOSTUNREACH;
    // An errno without a case keeps its number as an offset from the base, so it can still be told
    // apart from the others.
    default: return PLATFORM_SOCKET_UNMAPPED_BASE + error;
    }
}

// The result -1 means no kernel equivalent; callers must test for it before using the value as a
// family.
int PlatformSocketFamilyToKernel(int32_t family)
{
    switch (family)
    {
    case PLATFORM_AF_INET: return AF_INET;
    case PLATFORM_AF_INET6: return AF_INET6;
    default: return -1;
    }
}

int32_t PlatformSocketFamilyFromKernel(int family)
{
    switch (family)
    {
    case AF_INET: return PLATFORM_AF_INET;
    case AF_INET6: return PLATFORM_AF_INET6;
    default: return -1;
    }
}

PlatformSocketHandle PlatformSocketOpen(int32_t family, int32_t type, int32_t protocol)
{
    int kernel = PlatformSocketFamilyToKernel(family);
    if (kernel < 0)
    {
        t_lastError = PLATFORM_SOCKET_EAFNOSUPPORT;
        return PLATFORM_SOCKET_INVALID;
    }
    // SOCK_CLOEXEC is set in the same call, so no other thread can fork and exec between creation
    // and marking and leak the socket into the child.
    int fd = socket(kernel, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
    {
        Fail(errno);
        return PLATFORM_SOCKET_INVALID;
    }
    return fd;
}

int PlatformSocketClose(PlatformSocketHandle handle)
{
    // Closing the invalid handle fails with ENOTSOCK, the code that EBADF maps to.
    if (handle < 0)
        return Fail(EBADF);
    return close(handle) == 0 ? 0 : Fail(errno);
}

int PlatformSocketBind(PlatformSocketHandle handle, const void* address, uint32_t length)
{
    sockaddr_storage ss;
    socklen_t len;
    if (!ToKernel(address, length, &ss, &len))
        return -1;
    return bind(handle, (sockaddr*)&ss, len) == 0 ? 0 : Fail(errno);
}

int PlatformSocketConnect(PlatformSocketHandle handle, const void* address, uint32_t length)
{
    sockaddr_storage ss;
    socklen_t len;
    if (!ToKernel(address, length, &ss, &len))
        return -1;
    // Connecting to an unspecified family drops a datagram socket's peer. Only the family field
    // matters then, so the length is cut to it whatever the caller passed.
    if (ss.ss_family == AF_UNSPEC)
        len = sizeof(sa_family_t);
    if (connect(handle, (sockaddr*)&ss, len) == 0)
        return 0;
    // The system reports an unfinished non-blocking connect as "would block".
    return Fail(errno == EINPROGRESS ? EWOULDBLOCK : errno);
}

int PlatformSocketListen(PlatformSocketHandle handle, int backlog)
{
    return listen(handle, backlog) == 0 ? 0 : Fail(errno);
}

// The address is optional, as FromKernel ignores null pointers. The new socket does not inherit
// non-blocking mode from the listener on Linux, so a caller who wants it must call
// PlatformSocketSetNonBlocking.
PlatformSocketHandle PlatformSocketAccept(PlatformSocketHandle handle, void* address, uint32_t* length)
{
    sockaddr_storage ss;
    // The length goes in as the room available and comes back as the size of the peer's record, so
    // it must be set before each call.
    socklen_t len = sizeof ss;
    int fd = accept4(handle, (sockaddr*)&ss, &len, SOCK_CLOEXEC);
    if (fd < 0)
    {
        Fail(errno);
        return PLATFORM_SOCKET_INVALID;
    }
    FromKernel(&ss, len, address, length);
    return fd;
}

int PlatformSocketShutdown(PlatformSocketHandle handle, int how)
{
    return shutdown(handle, how) == 0 ? 0 : Fail(errno);
}

int64_t PlatformSocketSend(PlatformSocketHandle handle, const void* data, uint32_t length)
{
    // MSG_NOSIGNAL keeps a send to a vanished peer from raising SIGPIPE, which would end the
    // process by default; the EPIPE error becomes ECONNRESET instead. The count returned may be
    // less than length on a stream socket.
    ssize_t n = send(handle, data, length, MSG_NOSIGNAL);
    return n >= 0 ? (int64_t)n : Fail(errno);
}

int64_t PlatformSocketReceive(PlatformSocketHandle handle, void* buffer, uint32_t size)
{
    // On a stream socket, 0 for a non-empty buffer means that the peer has finished sending; it is
    // not an error.
    ssize_t n = recv(handle, buffer, size, 0);
    return n >= 0 ? (int64_t)n : Fail(errno);
}

int64_t PlatformSocketSendTo(PlatformSocketHandle handle, const void* data, uint32_t length, const void* address,
                             uint32_t addressLength)
{
    sockaddr_storage ss;
    socklen_t len;
    // ToKernel has already stored the thread's error, so this returns -1 without going through
    // Fail.
    if (!ToKernel(address, addressLength, &ss, &len))
        return -1;
    ssize_t n = sendto(handle, data, length, MSG_NOSIGNAL, (sockaddr*)&ss, len);
    return n >= 0 ? (int64_t)n : Fail(errno);
}

int64_t PlatformSocketReceiveFrom(PlatformSocketHandle handle, void* buffer, uint32_t size, void* address,
                                  uint32_t* addressLength)
{
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // A datagram longer than the buffer is cut to size, and the rest of it is discarded by the
    // kernel.
    ssize_t n = recvfrom(handle, buffer, size, 0, (sockaddr*)&ss, &len);
    if (n < 0)
        return Fail(errno);
    FromKernel(&ss, len, address, addressLength);
    return (int64_t)n;
}

// Collects a batch of datagrams with one system call and returns how many entries were filled. It
// does not wait: an empty queue gives -1 with EWOULDBLOCK, even on a blocking socket.
int PlatformSocketReceiveMany(PlatformSocketHandle handle, PlatformDatagram* datagrams, uint32_t count)
{
    // The arrays below have a fixed size, so a larger request is cut to it; the caller sees only a
    // smaller result and can call again.
    if (count > PLATFORM_RECEIVE_MANY_MAX)
        count = PLATFORM_RECEIVE_MANY_MAX;
    sockaddr_storage sources[PLATFORM_RECEIVE_MANY_MAX];
    iovec iov[PLATFORM_RECEIVE_MANY_MAX];
    mmsghdr messages[PLATFORM_RECEIVE_MANY_MAX];
    for (uint32_t i = 0; i < count; ++i)
    {
        iov[i].iov_base = datagrams[i].buffer;
        iov[i].iov_len = datagrams[i].size;
        memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        // This is the room for the source address; the kernel replaces it with the real size,
        // which the second loop reads.
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
    }
    int n = recvmmsg(handle, messages, count, MSG_DONTWAIT, nullptr);
    if (n < 0)
        return Fail(errno);
    // Only the first n entries were filled; the rest of the caller's array keeps its former
    // lengths and addresses.
    for (int i = 0; i < n; ++i)
    {
        datagrams[i].length = messages[i].msg_len;
        // FromKernel reads this as the room and then overwrites it with the record's size, so it
        // must be reset for each datagram or a reused entry would carry over its last value.
        datagrams[i].addressLength = sizeof datagrams[i].address;
        FromKernel(&sources[i], messages[i].msg_hdr.msg_namelen, datagrams[i].address, &datagrams[i].addressLength);
    }
    return n;
}

// Sends the buffers, in order, as one message, so on a datagram socket they arrive joined in a
// single datagram without being copied together first.
int64_t PlatformSocketSendMsgTo(PlatformSocketHandle handle, const PlatformSocketBuffer* buffers, uint32_t count,
                                const void* address, uint32_t addressLength)
{
    // The count must fit the fixed iov array below, so 1024 buffers are accepted and 1025 fail
    // with EMSGSIZE before the address is looked at.
    if (count > 1024)
        return Fail(EMSGSIZE);
    sockaddr_storage ss;
    socklen_t len;
    if (!ToKernel(address, addressLength, &ss, &len))
        return -1;
    iovec iov[1024];
    for (uint32_t i = 0; i < count; ++i)
    {
        // iovec has no const form; sendmsg only reads from these buffers.
        iov[i].iov_base = const_cast<void*>(buffers[i].data);
        iov[i].iov_len = buffers[i].length;
    }
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &ss;
    msg.msg_namelen = len;
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n = sendmsg(handle, &msg, MSG_NOSIGNAL);
    return n >= 0 ? (int64_t)n : Fail(errno);
}

int PlatformSocketGetLocalAddress(PlatformSocketHandle handle, void* address, uint32_t* length)
{
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(handle, (sockaddr*)&ss, &len) != 0)
        return Fail(errno);
    FromKernel(&ss, len, address, length);
    return 0;
}

int PlatformSocketGetPeerAddress(PlatformSocketHandle handle, void* address, uint32_t* length)
{
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(handle, (sockaddr*)&ss, &len) != 0)
        return Fail(errno);
    FromKernel(&ss, len, address, length);
    return 0;
}

namespace
{

// Fills level and name only when it returns true, so callers must check the result before using
// either.
bool OptionLevel(PlatformSocketOption option, int* level, int* name)
{
    switch (option)
    {
    case PlatformSocketOptionSendBuffer: *level = SOL_SOCKET, *name = SO_SNDBUF; return true;
    case PlatformSocketOptionReceiveBuffer: *level = SOL_SOCKET, *name = SO_RCVBUF; return true;
    case PlatformSocketOptionType: *level = SOL_SOCKET, *name = SO_TYPE; return true;
    case PlatformSocketOptionError: *level = SOL_SOCKET, *name = SO_ERROR; return true;
    case PlatformSocketOptionNoDelay: *level = IPPROTO_TCP, *name = TCP_NODELAY; return true;
    case PlatformSocketOptionTos: *level = IPPROTO_IP, *name = IP_TOS; return true;
    case PlatformSocketOptionTrafficClass: *level = IPPROTO_IPV6, *name = IPV6_TCLASS; return true;
    case PlatformSocketOptionV6Only: *level = IPPROTO_IPV6, *name = IPV6_V6ONLY; return true;
    case PlatformSocketOptionReuseAddress: *level = SOL_SOCKET, *name = SO_REUSEADDR; return true;
    }
    return false;
}

} // namespace

int PlatformSocketSetOption(PlatformSocketHandle handle, PlatformSocketOption option, int32_t value)
{
    int level, name;
    // Type and pending error can be read but not set, so they are refused here in the same way as
    // an unknown option.
    if (!OptionLevel(option, &level, &name) || option == PlatformSocketOptionType ||
        option == PlatformSocketOptionError)
        return Fail(ENOPROTOOPT);
    int v = value;
    return setsockopt(handle, level, name, &v, sizeof v) == 0 ? 0 : Fail(errno);
}

int PlatformSocketGetOption(PlatformSocketHandle handle, PlatformSocketOption option, int32_t* value)
{
    int level, name;
    if (!OptionLevel(option, &level, &name))
        return Fail(ENOPROTOOPT);
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(handle, level, name, &v, &len) != 0)
        return Fail(errno);
    // The pending error arrives as an errno value and is translated like any other. Reading it
    // also clears it in the kernel, so a second read reports OK unless a new error has come up.
    if (option == PlatformSocketOptionError)
        v = PlatformSocketErrorFromErrno(v);
    // The kernel doubles the requested buffer sizes for its bookkeeping; report what was asked.
    else if (option == PlatformSocketOptionSendBuffer || option == PlatformSocketOptionReceiveBuffer)
        v /= 2;
    *value = v;
    return 0;
}

int PlatformSocketSetNonBlocking(PlatformSocketHandle handle, bool nonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the others survive.
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return Fail(errno);
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags) == 0 ? 0 : Fail(errno);
}

// Returns the number of entries with events, 0 on time-out, or -1. A negative time-out leaves tsp
// null, which makes ppoll wait without limit; zero makes it check once and return.
int PlatformSocketPoll(PlatformPollEntry* entries, uint32_t count, int64_t timeoutNs)
{
    timespec ts;
    timespec* tsp = nullptr;
    if (timeoutNs >= 0)
    {
        // Rounds up to whole microseconds so that a short wait does not become zero and turn a
        // polling loop into a busy one: 1 ns becomes 1 us, and 1500 ns becomes 2 us, stored as
        // tv_nsec 2000.
        int64_t us = (timeoutNs + 999) / 1000;
        ts.tv_sec = (time_t)(us / 1000000);
        ts.tv_nsec = (long)((us % 1000000) * 1000);
        tsp = &ts;
    }
    int n = ppoll(reinterpret_cast<pollfd*>(entries), (nfds_t)count, tsp, nullptr);
    return n >= 0 ? n : Fail(errno);
}

// Raises the process's soft limit on open descriptors, never the hard one. With soft 1024 and hard
// 4096, a wish for 2048 sets soft to 2048, while 8192 returns false and changes nothing. Failures
// here do not touch the thread's socket error.
bool PlatformSocketsRaiseHandleLimit(uint32_t wanted, uint64_t* hardLimit)
{
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    // Written before the decisions below, so the caller learns the ceiling even when the request
    // is then refused.
    if (hardLimit)
        *hardLimit = rl.rlim_max == RLIM_INFINITY ? UINT64_MAX : (uint64_t)rl.rlim_max;
    // A limit that is already high enough is left alone, so the call never lowers it.
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= wanted)
        return true;
    if (rl.rlim_cur == RLIM_INFINITY)
        return true;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < wanted)
        return false;
    rl.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// ---- marking service ----------------------------------------------------------------------

namespace
{

// Guards the flow list, the counters and the two failure switches below. The version flag is
// atomic instead, since it is read and written without this lock.
std::mutex g_standInLock;
std::vector<PlatformQwaveStandInFlow> g_standInFlows;
uint32_t g_standInNextFlow = 1;
uint32_t g_standInOpenHandles = 0;
bool g_standInFailCreate = false;
bool g_standInFailAdd = false;
std::atomic<bool> g_isVersion60{false};
int g_standInHandleToken = 0; // handles are addresses of this token plus an offset

// Returns 1 for success and 0 for failure, as do the other table functions. Every handle is the
// same address, so handles cannot be told apart; only the count of open ones is kept.
int32_t StandInCreateHandle(uint16_t, uint16_t, void** qosHandle)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    if (g_standInFailCreate)
    {
        // The switch is cleared as it fires, so one request fails one call and the next succeeds.
        g_standInFailCreate = false;
        t_qwaveLastError = 8; // not enough memory
        *qosHandle = nullptr;
        return 0;
    }
    ++g_standInOpenHandles;
    *qosHandle = &g_standInHandleToken;
    return 1;
}

int32_t StandInCloseHandle(void*)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    // Extra closes are accepted and the count stops at zero instead of wrapping round. Flows are
    // not tied to a handle and stay in the list.
    if (g_standInOpenHandles)
        --g_standInOpenHandles;
    return 1;
}

int32_t StandInAddSocketToFlow(void*, PlatformSocketHandle socket, const void* destination, int32_t trafficType,
                               uint32_t, uint32_t* flowId)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    if (g_standInFailAdd)
    {
        g_standInFailAdd = false;
        t_qwaveLastError = 1232; // network unreachable
        return 0;
    }
    PlatformQwaveStandInFlow flow;
    // Starts with removed false, no setFlow calls and a zero destination, which is what remains
    // when the caller passes no destination.
    memset(&flow, 0, sizeof flow);
    flow.flowId = g_standInNextFlow++;
    flow.socket = socket;
    if (destination)
    {
        // The destination carries no length, so its family decides how much is read: the IPv6 size
        // for that family, the IPv4 size for any other.
        uint16_t family = ReadFamily(destination);
        memcpy(flow.destination, destination,
               family == PLATFORM_AF_INET6 ? PLATFORM_SOCKADDR_IN6_SIZE : PLATFORM_SOCKADDR_IN_SIZE);
    }
    flow.trafficType = trafficType;
    // Stays -1 until a setFlow call with operation 2 stores a code point, so a test can tell that
    // none was set.
    flow.codePoint = -1;
    g_standInFlows.push_back(flow);
    *flowId = flow.flowId;
    return 1;
}

int32_t StandInSetFlow(void*, uint32_t flowId, int32_t operation, uint32_t size, const void* value)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    for (auto& flow : g_standInFlows)
    {
        // A removed flow counts as unknown here, so changing it fails with the same error as an id
        // that was never given out.
        if (flow.flowId != flowId || flow.removed)
            continue;
        uint32_t v = 0;
        // Copies at most four bytes; a shorter value leaves the remaining bytes of v zero.
        memcpy(&v, value, size < sizeof v ? size : sizeof v);
        if (operation == 0)
            flow.trafficType = (int32_t)v;
        else if (operation == 2)
            flow.codePoint = (int32_t)v;
        // Counts every call that found its flow, including those whose operation stores nothing.
        ++flow.setFlowCalls;
        return 1;
    }
    t_qwaveLastError = 87; // invalid parameter
    return 0;
}

int32_t StandInRemoveSocketFromFlow(void*, PlatformSocketHandle, uint32_t flowId, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    for (auto& flow : g_standInFlows)
        if (flow.flowId == flowId)
        {
            // The entry is marked, not erased, so PlatformQwaveStandInGetFlow can still show what
            // the flow held after its removal.
            flow.removed = true;
            return 1;
        }
    t_qwaveLastError = 87;
    return 0;
}

} // namespace

// Clears the table and reports that no service was loaded, so its entries are null afterwards.
// PlatformQwaveStandInFill is what gives a table working entries.
bool PlatformQwaveLoad(PlatformQwaveTable* table)
{
    PlatformQwaveUnload(table);
    return false;
}

void PlatformQwaveUnload(PlatformQwaveTable* table) { memset(table, 0, sizeof *table); }

// Separate from PlatformSocketGetLastError: the marking functions set only this value, and the
// socket calls do not change it.
uint32_t PlatformQwaveGetLastError() { return t_qwaveLastError; }

bool PlatformSystemIsVersion60() { return g_isVersion60.load(); }

void PlatformSystemSetVersion60ForTesting(bool isVersion60) { g_isVersion60.store(isVersion60); }

// Sets the five entries without touching the shared state, so tables filled at different times
// work on the same flows and counters.
void PlatformQwaveStandInFill(PlatformQwaveTable* table)
{
    table->createHandle = StandInCreateHandle;
    table->closeHandle = StandInCloseHandle;
    table->addSocketToFlow = StandInAddSocketToFlow;
    table->setFlow = StandInSetFlow;
    table->removeSocketFromFlow = StandInRemoveSocketFromFlow;
}

// Hands out a copy made under the lock, so the caller's record does not follow later changes. When
// the id is unknown, *out is left as it was.
bool PlatformQwaveStandInGetFlow(uint32_t flowId, PlatformQwaveStandInFlow* out)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    for (const auto& flow : g_standInFlows)
        if (flow.flowId == flowId)
        {
            *out = flow;
            return true;
        }
    return false;
}

uint32_t PlatformQwaveStandInOpenHandles()
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    return g_standInOpenHandles;
}

// Both switches are overwritten on each call, so passing false for both cancels a failure that has
// not fired yet. They are shared by all threads: the next matching call from any thread uses one
// up.
void PlatformQwaveStandInFailNext(bool createHandle, bool addSocketToFlow)
{
    std::lock_guard<std::mutex> lock(g_standInLock);
    g_standInFailCreate = createHandle;
    g_standInFailAdd = addSocketToFlow;
}
