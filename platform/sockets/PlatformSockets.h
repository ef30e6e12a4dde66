// The thin layer between the library's sockets and the kernel's. Everything above it
// speaks the system's own socket vocabulary: address families 2 (IPv4) and 23 (IPv6),
// address records of 16 and 28 bytes (family as a 16-bit word, port and IPv4 address in
// network order, the IPv6 form with flow information and scope id), and the system's
// socket error numbers. The kernel's families and errno values are translated here, at the
// call, and nowhere else. Calls are non-blocking unless the socket was left blocking;
// none raises a signal (a send to a closed peer fails with an error instead).
//
// Failing calls return -1 (or PLATFORM_SOCKET_INVALID) and leave the error number for
// PlatformSocketGetLastError, per thread, as the system's socket layer does.
#pragma once

#include <cstdint>

typedef int PlatformSocketHandle;
#define PLATFORM_SOCKET_INVALID (-1)

// The system's address families.
#define PLATFORM_AF_UNSPEC 0
#define PLATFORM_AF_INET 2
#define PLATFORM_AF_INET6 23

// Socket types and protocols (the same numbers in the system and in the kernel).
#define PLATFORM_SOCK_STREAM 1
#define PLATFORM_SOCK_DGRAM 2
#define PLATFORM_IPPROTO_TCP 6
#define PLATFORM_IPPROTO_UDP 17

// Sizes of the system's address records.
#define PLATFORM_SOCKADDR_IN_SIZE 16
#define PLATFORM_SOCKADDR_IN6_SIZE 28
#define PLATFORM_SOCKADDR_MAX_SIZE 128

// The system's socket error numbers.
enum PlatformSocketError
{
    PLATFORM_SOCKET_OK = 0,
    PLATFORM_SOCKET_ENOMEM = 8,
    PLATFORM_SOCKET_EINTR = 10004,
    PLATFORM_SOCKET_EBADF = 10009,
    PLATFORM_SOCKET_EACCES = 10013,
    PLATFORM_SOCKET_EFAULT = 10014,
    PLATFORM_SOCKET_EINVAL = 10022,
    PLATFORM_SOCKET_EMFILE = 10024,
    PLATFORM_SOCKET_EWOULDBLOCK = 10035,
    PLATFORM_SOCKET_EINPROGRESS = 10036,
    PLATFORM_SOCKET_EALREADY = 10037,
    PLATFORM_SOCKET_ENOTSOCK = 10038,
    PLATFORM_SOCKET_EDESTADDRREQ = 10039,
    PLATFORM_SOCKET_EMSGSIZE = 10040,
    PLATFORM_SOCKET_EPROTOTYPE = 10041,
    PLATFORM_SOCKET_ENOPROTOOPT = 10042,
    PLATFORM_SOCKET_EPROTONOSUPPORT = 10043,
    PLATFORM_SOCKET_ESOCKTNOSUPPORT = 10044,
    PLATFORM_SOCKET_EOPNOTSUPP = 10045,
    PLATFORM_SOCKET_EPFNOSUPPORT = 10046,
    PLATFORM_SOCKET_EAFNOSUPPORT = 10047,
    PLATFORM_SOCKET_EADDRINUSE = 10048,
    PLATFORM_SOCKET_EADDRNOTAVAIL = 10049,
    PLATFORM_SOCKET_ENETDOWN = 10050,
    PLATFORM_SOCKET_ENETUNREACH = 10051,
    PLATFORM_SOCKET_ENETRESET = 10052,
    PLATFORM_SOCKET_ECONNABORTED = 10053,
    PLATFORM_SOCKET_ECONNRESET = 10054,
    PLATFORM_SOCKET_ENOBUFS = 10055,
    PLATFORM_SOCKET_EISCONN = 10056,
    PLATFORM_SOCKET_ENOTCONN = 10057,
    PLATFORM_SOCKET_ESHUTDOWN = 10058,
    PLATFORM_SOCKET_ETIMEDOUT = 10060,
    PLATFORM_SOCKET_ECONNREFUSED = 10061,
    PLATFORM_SOCKET_EHOSTDOWN = 10064,
    PLATFORM_SOCKET_EHOSTUNREACH = 10065,
    PLATFORM_SOCKET_NOTINITIALISED = 10093,
    // A kernel error without a system counterpart is passed on as this base plus errno.
    PLATFORM_SOCKET_UNMAPPED_BASE = 200000
};

// Options that PlatformSocketSetOption / PlatformSocketGetOption know.
enum PlatformSocketOption
{
    PlatformSocketOptionSendBuffer = 0,    // bytes
    PlatformSocketOptionReceiveBuffer = 1, // bytes
    PlatformSocketOptionType = 2,          // read only: PLATFORM_SOCK_*
    PlatformSocketOptionError = 3,         // read only, clears: a system error number
    PlatformSocketOptionNoDelay = 4,       // TCP, 0 or 1
    PlatformSocketOptionTos = 5,           // IPv4 type-of-service byte
    PlatformSocketOptionTrafficClass = 6,  // IPv6 traffic-class byte
    PlatformSocketOptionV6Only = 7,        // IPv6, 0 or 1
    PlatformSocketOptionReuseAddress = 8   // 0 or 1
};

// One piece of a gathered datagram.
struct PlatformSocketBuffer
{
    const void* data;
    uint32_t length;
};

// One entry of a poll: the handle, the events wanted and the events found. The record and
// the event bits have the kernel's layout and values, so a poll copies nothing.
struct PlatformPollEntry
{
    PlatformSocketHandle handle;
    int16_t events;
    int16_t revents;
};
#define PLATFORM_POLL_READ 0x001   // data, a connection to accept, or end of stream
#define PLATFORM_POLL_PRIORITY 0x002
#define PLATFORM_POLL_WRITE 0x004
#define PLATFORM_POLL_ERROR 0x008  // reported only: a pending error (a failed connect)
#define PLATFORM_POLL_HANGUP 0x010 // reported only: both directions closed
#define PLATFORM_POLL_INVALID 0x020 // reported only: the handle is not open

// Start-up and clean-up of the socket layer; nothing is needed on this system. Always true.
bool PlatformSocketsStartup();
void PlatformSocketsCleanup();

// The calling thread's last socket error number; set it (0 clears).
int32_t PlatformSocketGetLastError();
void PlatformSocketSetLastError(int32_t error);
// The system's number for a kernel errno value.
int32_t PlatformSocketErrorFromErrno(int error);

// Families: the kernel's number for a system family and back; -1 for any other family.
int PlatformSocketFamilyToKernel(int32_t family);
int32_t PlatformSocketFamilyFromKernel(int family);

// Creates a socket (close-on-exec); PLATFORM_SOCKET_INVALID on failure.
PlatformSocketHandle PlatformSocketOpen(int32_t family, int32_t type, int32_t protocol);
// Closes the handle; 0 or -1.
int PlatformSocketClose(PlatformSocketHandle handle);

// Address arguments are system address records of the given length (16 or 28 bytes, or
// a 128-byte all-zero record for a connect that dissolves a datagram association).
int PlatformSocketBind(PlatformSocketHandle handle, const void* address, uint32_t length);
// A non-blocking connect that has not finished fails with PLATFORM_SOCKET_EWOULDBLOCK.
int PlatformSocketConnect(PlatformSocketHandle handle, const void* address, uint32_t length);
int PlatformSocketListen(PlatformSocketHandle handle, int backlog);
// The new socket, with the peer's address record in address (length in: the room, out:
// the size written); PLATFORM_SOCKET_INVALID on failure.
PlatformSocketHandle PlatformSocketAccept(PlatformSocketHandle handle, void* address, uint32_t* length);
// how: 0 receive, 1 send, 2 both.
int PlatformSocketShutdown(PlatformSocketHandle handle, int how);

// Bytes sent or received, or -1. A receive of 0 bytes from a stream means the peer closed.
int64_t PlatformSocketSend(PlatformSocketHandle handle, const void* data, uint32_t length);
int64_t PlatformSocketReceive(PlatformSocketHandle handle, void* buffer, uint32_t size);
int64_t PlatformSocketSendTo(PlatformSocketHandle handle, const void* data, uint32_t length, const void* address,
                             uint32_t addressLength);
// address receives the source's record (length in/out as for accept); a source of a
// family other than IPv4 or IPv6 leaves a record of family PLATFORM_AF_UNSPEC.
int64_t PlatformSocketReceiveFrom(PlatformSocketHandle handle, void* buffer, uint32_t size, void* address,
                                  uint32_t* addressLength);
// One datagram taken by PlatformSocketReceiveMany: the caller sets buffer and size; length
// and the source's record (as for PlatformSocketReceiveFrom) are filled in.
struct PlatformDatagram
{
    void* buffer;
    uint32_t size;
    uint32_t length;
    uint32_t addressLength;
    uint8_t address[PLATFORM_SOCKADDR_MAX_SIZE];
};
#define PLATFORM_RECEIVE_MANY_MAX 64
// Takes up to count (at most PLATFORM_RECEIVE_MANY_MAX) datagrams that are already queued,
// in arrival order, in one system call and without waiting. Returns the number taken, or
// -1 (PLATFORM_SOCKET_EWOULDBLOCK when none was queued).
int PlatformSocketReceiveMany(PlatformSocketHandle handle, PlatformDatagram* datagrams, uint32_t count);
// One datagram gathered from count pieces (count at most 1024).
int64_t PlatformSocketSendMsgTo(PlatformSocketHandle handle, const PlatformSocketBuffer* buffers, uint32_t count,
                                const void* address, uint32_t addressLength);

// The socket's local or peer address record (length in/out as for accept).
int PlatformSocketGetLocalAddress(PlatformSocketHandle handle, void* address, uint32_t* length);
int PlatformSocketGetPeerAddress(PlatformSocketHandle handle, void* address, uint32_t* length);

// Integer options; 0 or -1 (PLATFORM_SOCKET_ENOPROTOOPT for an option the socket has not).
int PlatformSocketSetOption(PlatformSocketHandle handle, PlatformSocketOption option, int32_t value);
int PlatformSocketGetOption(PlatformSocketHandle handle, PlatformSocketOption option, int32_t* value);
// Switches the socket to non-blocking (true) or blocking mode; 0 or -1.
int PlatformSocketSetNonBlocking(PlatformSocketHandle handle, bool nonBlocking);

// Waits until an entry has one of its events, or the time-out (nanoseconds, rounded up to
// whole microseconds; negative waits without limit, 0 polls) passes. Any number of
// handles. Returns the number of entries with events, 0 on time-out, -1 on failure
// (PLATFORM_SOCKET_EINTR when a signal interrupted the wait).
int PlatformSocketPoll(PlatformPollEntry* entries, uint32_t count, int64_t timeoutNs);

// Raises the process's soft limit of open handles to at least wanted when the hard limit
// allows it. Returns true when the soft limit is now at least wanted; *hardLimit (may be
// null) receives the hard limit.
bool PlatformSocketsRaiseHandleLimit(uint32_t wanted, uint64_t* hardLimit);

// ---- Quality-of-service marking service --------------------------------------------------
// The system's per-flow marking service is loaded at run time where it exists; this system
// has none, so PlatformQwaveLoad finds nothing and callers mark through the type-of-service
// options instead. The stand-in table below behaves like the service without touching the
// traffic: it records, per flow, what it would mark, for tests of the callers' flow logic.

typedef int32_t (*PlatformQwaveCreateHandleFunc)(uint16_t majorVersion, uint16_t minorVersion, void** qosHandle);
typedef int32_t (*PlatformQwaveCloseHandleFunc)(void* qosHandle);
typedef int32_t (*PlatformQwaveAddSocketToFlowFunc)(void* qosHandle, PlatformSocketHandle socket,
                                                     const void* destination, int32_t trafficType, uint32_t flags,
                                                     uint32_t* flowId);
typedef int32_t (*PlatformQwaveSetFlowFunc)(void* qosHandle, uint32_t flowId, int32_t operation, uint32_t size,
                                            const void* value);
typedef int32_t (*PlatformQwaveRemoveSocketFromFlowFunc)(void* qosHandle, PlatformSocketHandle socket,
                                                          uint32_t flowId, uint32_t flags);

// The service's entry points; an entry that was not found is null. Results: 1 success, 0
// failure with PlatformQwaveGetLastError telling why.
struct PlatformQwaveTable
{
    PlatformQwaveCreateHandleFunc createHandle;
    PlatformQwaveCloseHandleFunc closeHandle;
    PlatformQwaveAddSocketToFlowFunc addSocketToFlow;
    PlatformQwaveSetFlowFunc setFlow;
    PlatformQwaveRemoveSocketFromFlowFunc removeSocketFromFlow;
};

// Loads the service into the table; false (table all null) when the system has none,
// which is always the case here.
bool PlatformQwaveLoad(PlatformQwaveTable* table);
// Forgets the entries.
void PlatformQwaveUnload(PlatformQwaveTable* table);
// The last failure of a service call on this thread.
uint32_t PlatformQwaveGetLastError();
// Whether the system is version 6.0 (which marks by traffic type rather than by code point).
bool PlatformSystemIsVersion60();

// The stand-in service: fills the table with entries that record instead of marking.
void PlatformQwaveStandInFill(PlatformQwaveTable* table);
// What the stand-in holds for one flow. operation 0 sets the traffic type, 2 the code point.
struct PlatformQwaveStandInFlow
{
    uint32_t flowId;
    PlatformSocketHandle socket;
    uint8_t destination[PLATFORM_SOCKADDR_IN6_SIZE]; // all zero when the flow has no destination
    int32_t trafficType;                             // as added, then as set by operation 0
    int32_t codePoint;                               // -1 until operation 2 sets it
    uint32_t setFlowCalls;
    bool removed;
};
// Looks a flow up by id; false when the stand-in never made it.
bool PlatformQwaveStandInGetFlow(uint32_t flowId, PlatformQwaveStandInFlow* out);
// Open stand-in handles, and a forced failure of the next create / add calls (tests).
uint32_t PlatformQwaveStandInOpenHandles();
void PlatformQwaveStandInFailNext(bool createHandle, bool addSocketToFlow);
// Makes PlatformSystemIsVersion60 answer the given value (tests); the default is false.
void PlatformSystemSetVersion60ForTesting(bool isVersion60);
