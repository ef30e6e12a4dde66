#include "Transport/KemSocket.h"

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Transport/KemTransport.h"

#define LOG_CAT KemTransportGetLogCategory()

namespace
{

// The marking service's entry points; written only by module start-up and stop (and by
// tests installing the stand-in), read everywhere.
PlatformQwaveTable g_qwave = {};

const char* const kStatusNames[] = {
    "OK",
    "Not initialized",
    "Family not supported",
    "Socket type not supported",
    "Protocol not supported",
    "Address in use",
    "Address not available",
    "Would block",
    "In progress",
    "Network down",
    "Network unreachable",
    "Host down",
    "Host unreachable",
    "Connection timed out",
    "Connection refused",
    "Not connected",
    "Invalid socket",
    "Socket shut down",
    "Message too big",
    "Connection reset",
    "Connection aborted",
    "Not enough memory",
    "Interrupted",
    "No buffer space",
    "Permission denied",
    "Too many open sockets",
    "No such socket exists",
    "Protocol option not supported",
    "Miscellaneous error",
};
static_assert(sizeof kStatusNames / sizeof kStatusNames[0] == 29, "29 status names");

KemSocketStatus LastStatus() { return KemSocketErrorCodeToStatus(PlatformSocketGetLastError()); }

// The system record of an address; null (status 2) for another family.
const void* ToSys(const KemSocketAddress* address, uint8_t* record, uint32_t* length)
{
    *length = PLATFORM_SOCKADDR_IN6_SIZE;
    return KemSocketAddressToSockaddr(address, record, length);
}

void AddressText(const KemSocketAddress* address, char* text, uint32_t size)
{
    if (address)
        KemSocketAddressToStringWithPort(address, text, size);
    else
        snprintf(text, size, "null");
}

void ResetQos(KemSocket* socket)
{
    socket->qosHandle = nullptr;
    socket->qosFlowId = 0;
    socket->flowUpdatePending = false;
    KemSocketAddressConstructAny(&socket->flowDestination, KEM_AF_INET, 0);
    socket->precedence = -1;
}

void ConstructQos(KemSocket* socket)
{
    KemSocketAddressConstructAny(&socket->flowDestination, KEM_AF_INET, 0);
    socket->qosHandle = nullptr;
    if (g_qwave.createHandle)
    {
        void* handle = nullptr;
        if (g_qwave.createHandle(1, 0, &handle) && handle)
        {
            socket->qosHandle = handle;
            KEM_LOG_DEBUG(LOG_CAT, "Socket %p: QosCreateHandle succeeded, handle %p", (void*)socket, handle);
        }
        else
            KEM_LOG_WARNING(LOG_CAT, "Socket %p: QosCreateHandle failed: error %u", (void*)socket,
                            PlatformQwaveGetLastError());
    }
    socket->qosFlowId = 0;
    socket->flowUpdatePending = true;
    socket->precedence = -1;
}

KemSocket* ConstructTcpEx(KemSocket* socket, int32_t family, bool withQos)
{
    return withQos ? KemSocketConstruct(socket, family, KEM_SOCKET_STREAM, KEM_SOCKET_PROTO_TCP)
                   : KemSocketConstructWithoutQos(socket, family, KEM_SOCKET_STREAM, KEM_SOCKET_PROTO_TCP);
}

KemSocket* BindOrDestroy(KemSocket* socket, const KemSocketAddress* address)
{
    if (KemSocketBind(socket, address) != KemSocketStatusOk)
    {
        KemSocketDestruct(socket);
        return nullptr;
    }
    return socket;
}

KemSocketStatus Result(int rc) { return rc == 0 ? KemSocketStatusOk : LastStatus(); }

} // namespace

// ---- Status ----------------------------------------------------------------------------------

KemSocketStatus KemSocketErrorCodeToStatus(int32_t errorCode)
{
    switch (errorCode)
    {
    case 0: return KemSocketStatusOk;
    case 8: return KemSocketStatusNoMemory;
    case 10004: return KemSocketStatusInterrupted;
    case 10013: return KemSocketStatusPermissionDenied;
    case 10024: return KemSocketStatusTooManySockets;
    case 10035: return KemSocketStatusWouldBlock;
    case 10036: return KemSocketStatusInProgress;
    case 10038: return KemSocketStatusInvalidSocket;
    case 10040: return KemSocketStatusMessageTooBig;
    case 10042: return KemSocketStatusOptionNotSupported;
    case 10043: return KemSocketStatusProtocolNotSupported;
    case 10044: return KemSocketStatusSocketTypeNotSupported;
    case 10046:
    case 10047: return KemSocketStatusFamilyNotSupported;
    case 10048: return KemSocketStatusAddressInUse;
    case 10049: return KemSocketStatusAddressNotAvailable;
    case 10050: return KemSocketStatusNetworkDown;
    case 10051: return KemSocketStatusNetworkUnreachable;
    case 10053: return KemSocketStatusConnectionAborted;
    case 10054: return KemSocketStatusConnectionReset;
    case 10055: return KemSocketStatusNoBufferSpace;
    case 10057: return KemSocketStatusNotConnected;
    case 10058: return KemSocketStatusShutDown;
    case 10060: return KemSocketStatusTimedOut;
    case 10061: return KemSocketStatusConnectionRefused;
    case 10064: return KemSocketStatusHostDown;
    case 10065: return KemSocketStatusHostUnreachable;
    case 10093: return KemSocketStatusNotInitialized;
    default:
        KEM_LOG_DEBUG(LOG_CAT, "Unmapped socket error code %d", errorCode);
        return KemSocketStatusMiscellaneous;
    }
}

KemSocketStatus KemSocketGetLastStatus() { return LastStatus(); }

const char* KemSocketStatusGetName(KemSocketStatus status)
{
    if (status < 0 || status > KemSocketStatusMiscellaneous)
        return kStatusNames[KemSocketStatusMiscellaneous];
    return kStatusNames[status];
}

// ---- Construction --------------------------------------------------------------------------------

KemSocket* KemSocketConstructInternal(KemSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    socket->handle = PlatformSocketOpen(family, type, protocol);
    socket->family = family;
    KEM_LOG_DEBUG(LOG_CAT, "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d", (void*)socket,
                  (unsigned)family, (unsigned)type, (unsigned)protocol, socket->handle);
    if (family == KEM_AF_INET6 && PlatformSocketSetOption(socket->handle, PlatformSocketOptionV6Only, 1) != 0)
    {
        KemSocketStatus status = LastStatus();
        if (status != KemSocketStatusOptionNotSupported)
        {
            KEM_LOG_ERROR(LOG_CAT,
                          "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
                          (void*)socket, (unsigned)family, (unsigned)type, (unsigned)protocol, socket->handle,
                          KemSocketStatusGetName(status));
            if (socket->handle != KEM_SOCKET_INVALID_HANDLE)
                PlatformSocketClose(socket->handle);
            socket->handle = KEM_SOCKET_INVALID_HANDLE;
            return nullptr;
        }
    }
    return socket;
}

KemSocket* KemSocketConstruct(KemSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    if (!KemSocketConstructInternal(socket, family, type, protocol))
        return nullptr;
    ConstructQos(socket);
    return socket;
}

KemSocket* KemSocketConstructWithoutQos(KemSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    if (!KemSocketConstructInternal(socket, family, type, protocol))
        return nullptr;
    ResetQos(socket);
    return socket;
}

int KemSocketDestruct(KemSocket* socket)
{
    if (socket->qosFlowId != 0 && g_qwave.removeSocketFromFlow)
        g_qwave.removeSocketFromFlow(socket->qosHandle, socket->handle, socket->qosFlowId, 0);
    socket->qosFlowId = 0;
    if (socket->qosHandle)
    {
        if (g_qwave.closeHandle)
            g_qwave.closeHandle(socket->qosHandle);
        socket->qosHandle = nullptr;
    }
    int rc = PlatformSocketClose(socket->handle);
    socket->handle = KEM_SOCKET_INVALID_HANDLE;
    return rc;
}

KemSocket* KemSocketConstructTcp(KemSocket* socket, int32_t family) { return ConstructTcpEx(socket, family, true); }

KemSocket* KemSocketConstructTcpWithoutQos(KemSocket* socket, int32_t family)
{
    return ConstructTcpEx(socket, family, false);
}

KemSocket* KemSocketConstructTcpBoundEx(KemSocket* socket, const KemSocketAddress* address, bool withQos)
{
    if (!ConstructTcpEx(socket, address->family, withQos))
        return nullptr;
    return BindOrDestroy(socket, address);
}

KemSocket* KemSocketConstructTcpBound(KemSocket* socket, const KemSocketAddress* address)
{
    return KemSocketConstructTcpBoundEx(socket, address, true);
}

KemSocket* KemSocketConstructTcpBoundWithoutQos(KemSocket* socket, const KemSocketAddress* address)
{
    return KemSocketConstructTcpBoundEx(socket, address, false);
}

KemSocket* KemSocketConstructTcpListener(KemSocket* socket, const KemSocketAddress* address)
{
    if (!KemSocketConstructTcpBoundEx(socket, address, false))
        return nullptr;
    if (KemSocketListen(socket, KEM_SOCKET_LISTEN_BACKLOG) != KemSocketStatusOk)
    {
        KemSocketDestruct(socket);
        return nullptr;
    }
    return socket;
}

KemSocket* KemSocketConstructUdpBound(KemSocket* socket, const KemSocketAddress* address)
{
    if (!KemSocketConstruct(socket, address->family, KEM_SOCKET_DGRAM, KEM_SOCKET_PROTO_UDP))
        return nullptr;
    return BindOrDestroy(socket, address);
}

KemSocket* KemSocketConstructUdpAny(KemSocket* socket, int32_t family)
{
    KemSocketAddress any;
    if (!KemSocketAddressConstructAny(&any, family, 0))
    {
        // No socket of another family can be bound; report it as the system would.
        PlatformSocketSetLastError(PLATFORM_SOCKET_EAFNOSUPPORT);
        return nullptr;
    }
    return KemSocketConstructUdpBound(socket, &any);
}

KemSocket* KemSocketConstructAcceptInternal_(KemSocketStatus* status, KemSocket* newSocket, KemSocket* listener,
                                             KemSocketAddress* peer, bool withQos)
{
    uint8_t record[PLATFORM_SOCKADDR_MAX_SIZE];
    uint32_t length = sizeof record;
    memset(record, 0, sizeof record);
    newSocket->handle = PlatformSocketAccept(listener->handle, record, &length);
    newSocket->family = listener->family;
    if (withQos)
        ConstructQos(newSocket);
    else
        ResetQos(newSocket);
    if (newSocket->handle == KEM_SOCKET_INVALID_HANDLE || !KemSocketAddressConstructFromSockaddr(peer, record))
    {
        if (status)
            *status = KemSocketStatusFamilyNotSupported;
        if (newSocket->handle != KEM_SOCKET_INVALID_HANDLE || newSocket->qosHandle)
            KemSocketDestruct(newSocket);
        return nullptr;
    }
    if (withQos)
        KemSocketSetQosUsingQwave_(newSocket, nullptr, nullptr, newSocket->family);
    if (status)
        *status = KemSocketStatusOk;
    if (KemLogIsEnabled(KemLogLevelInfo, LOG_CAT))
    {
        char text[80];
        KemSocketAddressToStringWithPort(peer, text, sizeof text);
        KEM_LOG_INFO(LOG_CAT, "Socket %p received connection from %s. New socket:%p", (void*)listener, text,
                     (void*)newSocket);
    }
    return newSocket;
}

KemSocket* KemSocketConstructAccept(KemSocket* newSocket, KemSocket* listener, KemSocketAddress* peer,
                                    KemSocketStatus* status)
{
    return KemSocketConstructAcceptInternal_(status, newSocket, listener, peer, true);
}

KemSocket* KemSocketConstructAcceptWithoutQos(KemSocket* newSocket, KemSocket* listener, KemSocketAddress* peer,
                                              KemSocketStatus* status)
{
    return KemSocketConstructAcceptInternal_(status, newSocket, listener, peer, false);
}

KemSocketStatus KemSocketConstructPair(KemSocketPair* pair)
{
    KemIpAddress loopback;
    if (!KemIpAddressConstructFromString(&loopback, "127.0.0.1"))
    {
        KEM_LOG_ERROR(LOG_CAT, "Couldn't construct loopback address for socketpair accept socket.");
        return KemSocketStatusMiscellaneous;
    }
    KemSocketAddress bindAddress;
    KemSocketAddressConstructFromIpAddress(&bindAddress, &loopback, 0);
    KemSocket listener;
    if (!KemSocketConstructTcpListener(&listener, &bindAddress))
    {
        KemSocketStatus status = LastStatus();
        KEM_LOG_ERROR(LOG_CAT, "Couldn't construct local TCP server for socketpair accept socket: %s",
                      KemSocketStatusGetName(status));
        return status;
    }
    KemSocketAddress serverAddress;
    KemSocketStatus status = KemSocketGetLocalAddress(&listener, &serverAddress);
    if (status != KemSocketStatusOk)
    {
        KEM_LOG_ERROR(LOG_CAT, "Couldn't get local address of TCP server for socketpair accept socket: %s",
                      KemSocketStatusGetName(status));
        KemSocketDestruct(&listener);
        return status;
    }
    if (KemSocketAddressIsUnspecified(&serverAddress))
    {
        char text[80];
        KemSocketAddressToStringWithPort(&serverAddress, text, sizeof text);
        KEM_LOG_WARNING(LOG_CAT,
                        "getsockname for TCP socket bound on loopback address 127.0.0.1:0 returned unspecified "
                        "local address %s.  Forcing connection to loopback",
                        text);
        KemSocketAddressConstructFromIpAddress(&serverAddress, &loopback, serverAddress.port);
    }
    if (!KemSocketConstructTcpWithoutQos(&pair->client, KEM_AF_INET))
    {
        status = LastStatus();
        KEM_LOG_ERROR(LOG_CAT, "Couldn't construct TCP client for socketpair client socket: %s",
                      KemSocketStatusGetName(status));
        KemSocketDestruct(&listener);
        return status;
    }
    status = KemSocketConnect(&pair->client, &serverAddress);
    if (status != KemSocketStatusOk)
    {
        char text[80];
        KemSocketAddressToStringWithPort(&serverAddress, text, sizeof text);
        KEM_LOG_ERROR(LOG_CAT, "Couldn't connect TCP client to server address %s for socketpair client socket: %s",
                      text, KemSocketStatusGetName(status));
        KemSocketDestruct(&pair->client);
        KemSocketDestruct(&listener);
        return status;
    }
    KemSocketAddress peer;
    if (!KemSocketConstructAcceptWithoutQos(&pair->server, &listener, &peer, &status))
    {
        KEM_LOG_ERROR(LOG_CAT, "Couldn't accept TCP client for socketpair: %s", KemSocketStatusGetName(status));
        KemSocketDestruct(&pair->client);
        KemSocketDestruct(&listener);
        return status;
    }
    if (!KemSocketAddressIsLoopback(&peer))
    {
        char text[80];
        KemSocketAddressToStringWithPort(&peer, text, sizeof text);
        KEM_LOG_ERROR(LOG_CAT, "Server remote address %s is not loopback address on connection for socketpair.",
                      text);
        KemSocketDestruct(&pair->server);
        KemSocketDestruct(&pair->client);
        KemSocketDestruct(&listener);
        return KemSocketStatusMiscellaneous;
    }
    KemSocketDestruct(&listener);
    return KemSocketStatusOk;
}

// ---- Operations ---------------------------------------------------------------------------------

KemSocketStatus KemSocketBind(KemSocket* socket, const KemSocketAddress* address)
{
    uint8_t record[PLATFORM_SOCKADDR_IN6_SIZE];
    uint32_t length;
    KemSocketStatus status;
    if (!ToSys(address, record, &length))
        status = KemSocketStatusFamilyNotSupported;
    else
        status = Result(PlatformSocketBind(socket->handle, record, length));
    if (status != KemSocketStatusOk)
    {
        char text[80];
        KemSocketAddressToStringWithPort(address, text, sizeof text);
        KEM_LOG_ERROR(LOG_CAT, "Bind error on socket %p for addr %s: %s", (void*)socket, text,
                      KemSocketStatusGetName(status));
        return status;
    }
    KEM_LOG_DEBUG(LOG_CAT, "Socket %p (handle %d) bind complete", (void*)socket, socket->handle);
    if (KemLogIsEnabled(KemLogLevelInfo, LOG_CAT))
    {
        KemSocketAddress local;
        if (KemSocketGetLocalAddress(socket, &local) == KemSocketStatusOk)
        {
            char text[80];
            KemSocketAddressToStringWithPort(&local, text, sizeof text);
            KEM_LOG_INFO(LOG_CAT, "Socket %p (handle %d) bound to %s", (void*)socket, socket->handle, text);
        }
    }
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketConnect(KemSocket* socket, const KemSocketAddress* address)
{
    uint8_t record[PLATFORM_SOCKADDR_IN6_SIZE];
    uint32_t length;
    if (!ToSys(address, record, &length))
        return KemSocketStatusFamilyNotSupported;
    KemSocketSetQosUsingQwave_(socket, address, record, address->family);
    KemSocketStatus status = Result(PlatformSocketConnect(socket->handle, record, length));
    if (KemLogIsEnabled(KemLogLevelInfo, LOG_CAT))
    {
        char text[80];
        KemSocketAddressToStringWithPort(address, text, sizeof text);
        KEM_LOG_INFO(LOG_CAT, "Socket %p connecting to %s. (%s)", (void*)socket, text,
                     KemSocketStatusGetName(status));
    }
    return status;
}

KemSocketStatus KemSocketListen(KemSocket* socket, int backlog)
{
    return Result(PlatformSocketListen(socket->handle, backlog));
}

KemSocketStatus KemSocketShutdown(KemSocket* socket, int how)
{
    return Result(PlatformSocketShutdown(socket->handle, how));
}

KemSocketStatus KemSocketDisconnect(KemSocket* socket)
{
    uint8_t zero[PLATFORM_SOCKADDR_MAX_SIZE];
    memset(zero, 0, sizeof zero);
    return Result(PlatformSocketConnect(socket->handle, zero, sizeof zero));
}

KemSocketStatus KemSocketReceive(KemSocket* socket, void* buffer, uint32_t size, uint32_t, uint32_t* received)
{
    int64_t n = PlatformSocketReceive(socket->handle, buffer, size);
    if (n < 0)
    {
        *received = 0;
        return LastStatus();
    }
    *received = (uint32_t)n;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketSend(KemSocket* socket, const void* data, uint32_t length, uint32_t, uint32_t* sent)
{
    KemSocketSetQosUsingQwave_(socket, nullptr, nullptr, socket->family);
    int64_t n = PlatformSocketSend(socket->handle, data, length);
    if (n < 0)
    {
        *sent = 0;
        return LastStatus();
    }
    *sent = (uint32_t)n;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketReceiveFrom(KemSocket* socket, void* buffer, uint32_t size, uint32_t, uint32_t* received,
                                     KemSocketAddress* source)
{
    uint8_t record[PLATFORM_SOCKADDR_MAX_SIZE];
    uint32_t length = sizeof record;
    memset(record, 0, PLATFORM_SOCKADDR_IN6_SIZE);
    int64_t n = PlatformSocketReceiveFrom(socket->handle, buffer, size, record, &length);
    if (n < 0)
    {
        *received = 0;
        return LastStatus();
    }
    *received = (uint32_t)n;
    if (!KemSocketAddressConstructFromSockaddr(source, record))
        return KemSocketStatusFamilyNotSupported;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketReceiveFromMany(KemSocket* socket, KemSocketDatagram* datagrams, uint32_t count,
                                         uint32_t* taken)
{
    static_assert(KEM_SOCKET_RECEIVE_MANY_MAX == PLATFORM_RECEIVE_MANY_MAX, "batch sizes");
    *taken = 0;
    if (count > KEM_SOCKET_RECEIVE_MANY_MAX)
        count = KEM_SOCKET_RECEIVE_MANY_MAX;
    PlatformDatagram batch[KEM_SOCKET_RECEIVE_MANY_MAX];
    for (uint32_t i = 0; i < count; ++i)
    {
        batch[i].buffer = datagrams[i].buffer;
        batch[i].size = datagrams[i].size;
        memset(batch[i].address, 0, PLATFORM_SOCKADDR_IN6_SIZE);
    }
    int n = PlatformSocketReceiveMany(socket->handle, batch, count);
    if (n < 0)
        return LastStatus();
    for (int i = 0; i < n; ++i)
    {
        datagrams[i].received = batch[i].length;
        datagrams[i].status = KemSocketAddressConstructFromSockaddr(&datagrams[i].source, batch[i].address)
                                  ? KemSocketStatusOk
                                  : KemSocketStatusFamilyNotSupported;
    }
    *taken = (uint32_t)n;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketSendTo(KemSocket* socket, const void* data, uint32_t length, uint32_t, uint32_t* sent,
                                const KemSocketAddress* destination)
{
    *sent = 0;
    uint8_t record[PLATFORM_SOCKADDR_IN6_SIZE];
    uint32_t recordLength;
    if (!ToSys(destination, record, &recordLength))
        return KemSocketStatusFamilyNotSupported;
    KemSocketSetQosUsingQwave_(socket, destination, record, destination->family);
    int64_t n = PlatformSocketSendTo(socket->handle, data, length, record, recordLength);
    if (n < 0)
        return LastStatus();
    *sent = (uint32_t)n;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketSendMsgTo(KemSocket* socket, const KemSocketBuffer* buffers, uint32_t count, uint32_t,
                                   uint32_t* sent, const KemSocketAddress* destination)
{
    *sent = 0;
    uint8_t record[PLATFORM_SOCKADDR_IN6_SIZE];
    uint32_t recordLength;
    if (!ToSys(destination, record, &recordLength))
        return KemSocketStatusFamilyNotSupported;
    KemSocketSetQosUsingQwave_(socket, destination, record, destination->family);
    if (count > KEM_SOCKET_MAX_MSG_BUFFERS)
        return KemSocketStatusMessageTooBig;
    PlatformSocketBuffer pieces[KEM_SOCKET_MAX_MSG_BUFFERS];
    for (uint32_t i = 0; i < count; ++i)
    {
        pieces[i].data = buffers[i].data;
        pieces[i].length = buffers[i].length;
    }
    int64_t n = PlatformSocketSendMsgTo(socket->handle, pieces, count, record, recordLength);
    if (n < 0)
        return LastStatus();
    *sent = (uint32_t)n;
    return KemSocketStatusOk;
}

static KemSocketStatus ReadAddress(int rc, const uint8_t* record, KemSocketAddress* address)
{
    if (rc != 0)
        return LastStatus();
    return KemSocketAddressConstructFromSockaddr(address, record) ? KemSocketStatusOk
                                                                  : KemSocketStatusFamilyNotSupported;
}

KemSocketStatus KemSocketGetLocalAddress(KemSocket* socket, KemSocketAddress* address)
{
    uint8_t record[PLATFORM_SOCKADDR_MAX_SIZE];
    uint32_t length = sizeof record;
    memset(record, 0, sizeof record);
    return ReadAddress(PlatformSocketGetLocalAddress(socket->handle, record, &length), record, address);
}

KemSocketStatus KemSocketGetRemoteAddress(KemSocket* socket, KemSocketAddress* address)
{
    uint8_t record[PLATFORM_SOCKADDR_MAX_SIZE];
    uint32_t length = sizeof record;
    memset(record, 0, sizeof record);
    return ReadAddress(PlatformSocketGetPeerAddress(socket->handle, record, &length), record, address);
}

static KemSocketStatus FillHost(KemSocketStatus status, const KemSocketAddress* address,
                                KemVector_KemSocketAddress* host)
{
    KemVector_KemSocketAddressClear(host);
    if (status != KemSocketStatusOk)
        return status;
    return KemVector_KemSocketAddressPushBack(host, address) ? KemSocketStatusOk : KemSocketStatusNoMemory;
}

KemSocketStatus KemSocketGetLocalHost(KemSocket* socket, KemVector_KemSocketAddress* host)
{
    KemSocketAddress address;
    return FillHost(KemSocketGetLocalAddress(socket, &address), &address, host);
}

KemSocketStatus KemSocketGetRemoteHost(KemSocket* socket, KemVector_KemSocketAddress* host)
{
    KemSocketAddress address;
    return FillHost(KemSocketGetRemoteAddress(socket, &address), &address, host);
}

static KemSocketStatus SetInt(KemSocket* socket, PlatformSocketOption option, int32_t value)
{
    return Result(PlatformSocketSetOption(socket->handle, option, value));
}

static KemSocketStatus GetInt(KemSocket* socket, PlatformSocketOption option, int32_t* value)
{
    return Result(PlatformSocketGetOption(socket->handle, option, value));
}

KemSocketStatus KemSocketSetSendBufferSize(KemSocket* socket, uint32_t size)
{
    return SetInt(socket, PlatformSocketOptionSendBuffer, (int32_t)size);
}

KemSocketStatus KemSocketSetReceiveBufferSize(KemSocket* socket, uint32_t size)
{
    return SetInt(socket, PlatformSocketOptionReceiveBuffer, (int32_t)size);
}

KemSocketStatus KemSocketGetSendBufferSize(KemSocket* socket, uint32_t* size)
{
    int32_t v = 0;
    KemSocketStatus status = GetInt(socket, PlatformSocketOptionSendBuffer, &v);
    *size = (uint32_t)v;
    return status;
}

KemSocketStatus KemSocketGetReceiveBufferSize(KemSocket* socket, uint32_t* size)
{
    int32_t v = 0;
    KemSocketStatus status = GetInt(socket, PlatformSocketOptionReceiveBuffer, &v);
    *size = (uint32_t)v;
    return status;
}

KemSocketStatus KemSocketGetType(KemSocket* socket, int32_t* type)
{
    return GetInt(socket, PlatformSocketOptionType, type);
}

KemSocketStatus KemSocketGetError(KemSocket* socket)
{
    int32_t error = 0;
    KemSocketStatus status = GetInt(socket, PlatformSocketOptionError, &error);
    if (status != KemSocketStatusOk)
        return status;
    return KemSocketErrorCodeToStatus(error);
}

KemSocketStatus KemSocketSetBlocking(KemSocket* socket)
{
    return Result(PlatformSocketSetNonBlocking(socket->handle, false));
}

KemSocketStatus KemSocketSetNonBlocking(KemSocket* socket)
{
    return Result(PlatformSocketSetNonBlocking(socket->handle, true));
}

KemSocketStatus KemSocketSetNoDelay(KemSocket* socket, bool noDelay)
{
    return SetInt(socket, PlatformSocketOptionNoDelay, noDelay ? 1 : 0);
}

KemSocketStatus KemSocketGetNoDelay(KemSocket* socket, bool* noDelay)
{
    int32_t v = 0;
    KemSocketStatus status = GetInt(socket, PlatformSocketOptionNoDelay, &v);
    *noDelay = v != 0;
    return status;
}

int32_t KemSocketPrecedenceToTos(int32_t precedence) { return (precedence & 63) << 2; }

int32_t KemSocketPrecedenceToQosTrafficType(int32_t precedence)
{
    switch (precedence)
    {
    case 8: return 1;  // background
    case 40: return 2; // excellent effort
    case 56: return 4; // voice
    default: return 0; // best effort
    }
}

KemSocketStatus KemSocketSetPrecedence(KemSocket* socket, int32_t precedence)
{
    if (g_qwave.addSocketToFlow)
    {
        if (socket->precedence != -1 && socket->precedence != precedence)
            socket->flowUpdatePending = true;
        socket->precedence = precedence;
        return KemSocketStatusOk;
    }
    if (socket->precedence == precedence)
        return KemSocketStatusOk;
    // Without the marking service both families carry the code point in their
    // type-of-service byte. A value the system refused is not remembered, so that asking
    // again tries again instead of reporting a marking that never happened.
    PlatformSocketOption option =
        socket->family == KEM_AF_INET6 ? PlatformSocketOptionTrafficClass : PlatformSocketOptionTos;
    KemSocketStatus status = SetInt(socket, option, KemSocketPrecedenceToTos(precedence));
    if (status == KemSocketStatusOk)
        socket->precedence = precedence;
    return status;
}

KemSocketStatus KemSocketGetPrecedence(KemSocket* socket, int32_t* value)
{
    PlatformSocketOption option =
        socket->family == KEM_AF_INET6 ? PlatformSocketOptionTrafficClass : PlatformSocketOptionTos;
    return GetInt(socket, option, value);
}

KemSocketStatus KemSocketGetFlagOption(KemSocket*, bool* value)
{
    *value = true;
    return KemSocketStatusOk;
}

KemSocketStatus KemSocketSetFlagOption(KemSocket*, bool) { return KemSocketStatusOk; }

// ---- Marking service ------------------------------------------------------------------------------

void KemSocketQwaveLoad()
{
    if (!PlatformQwaveLoad(&g_qwave))
        memset(&g_qwave, 0, sizeof g_qwave);
}

void KemSocketQwaveUnload() { PlatformQwaveUnload(&g_qwave); }

void KemSocketQwaveUseStandIn(bool use)
{
    if (use)
        PlatformQwaveStandInFill(&g_qwave);
    else
        PlatformQwaveUnload(&g_qwave);
}

bool KemSocketQwaveIsAvailable() { return g_qwave.addSocketToFlow != nullptr; }

void KemSocketSetQosUsingQwave_(KemSocket* socket, const KemSocketAddress* destination, const void* sysDestination,
                                int32_t family)
{
    if (!g_qwave.addSocketToFlow || !socket->qosHandle || socket->precedence == -1)
        return;
    int32_t trafficType = KemSocketPrecedenceToQosTrafficType(socket->precedence);
    if (socket->qosFlowId != 0 && destination && !KemSocketAddressEqual(destination, &socket->flowDestination))
    {
        if (g_qwave.removeSocketFromFlow)
            g_qwave.removeSocketFromFlow(socket->qosHandle, socket->handle, socket->qosFlowId, 0);
        socket->qosFlowId = 0;
        socket->flowUpdatePending = true;
    }
    if (socket->qosFlowId == 0)
    {
        uint32_t flowId = 0;
        if (g_qwave.addSocketToFlow(socket->qosHandle, socket->handle, sysDestination, trafficType, 2, &flowId) ==
            1)
        {
            socket->qosFlowId = flowId;
            KEM_LOG_DEBUG(LOG_CAT, "Add Socket to flow succeeded (flow: %x, qoshandle: %x, socket: %x, family: %d)\n",
                          flowId, (unsigned)(uintptr_t)socket->qosHandle, (unsigned)socket->handle, family);
        }
        else
        {
            char text[80];
            AddressText(destination, text, sizeof text);
            KEM_LOG_ERROR(LOG_CAT,
                          "Add socket to flow failed with error %d (flow: %x, qoshandle: %x, socket: %x, family: %d, "
                          "toAddr: %s) \n",
                          (int)PlatformQwaveGetLastError(), socket->qosFlowId, (unsigned)(uintptr_t)socket->qosHandle,
                          (unsigned)socket->handle, family, text);
        }
        if (destination)
            KemSocketAddressAssign(&socket->flowDestination, destination);
    }
    if (socket->flowUpdatePending && socket->qosFlowId != 0)
    {
        if (g_qwave.setFlow)
        {
            if (PlatformSystemIsVersion60())
            {
                uint32_t value = (uint32_t)trafficType;
                g_qwave.setFlow(socket->qosHandle, socket->qosFlowId, 0, sizeof value, &value);
            }
            else
            {
                uint32_t value = (uint32_t)(socket->precedence & 63);
                g_qwave.setFlow(socket->qosHandle, socket->qosFlowId, 2, sizeof value, &value);
            }
        }
        socket->flowUpdatePending = false;
    }
}
