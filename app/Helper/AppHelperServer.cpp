#include "app/Helper/AppHelperServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Transport/KemHost.h"
#include "Transport/KemSocket.h"
#include "Transport/KemSocketAddress.h"
#include "Transport/KemTransportManager.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"

struct AppHelperServerConnection
{
    KemTransportConnection* connection;
    int32_t index;
    KemTime deadline; // on the server's clock: dropped when its request is not whole by then
    AppHelperRequestBuffer request;
};

namespace
{

const KemTime kQuitWatchdog = 30 * KEM_TIME_NS_PER_S;
const char* const kSocketNames[APP_HELPER_SOCKETS] = {"UDP IPv4", "UDP IPv6", "TCP IPv4", "TCP IPv6"};

std::mutex g_sessionLock;
char g_sessionId[39];
std::string g_companyFolder = "/Zivra";
std::string g_productFolder = "/Zivra/Zivra Desktop/";

void DefaultExit(int status)
{
    _exit(status);
}
std::atomic<void (*)(int)> g_exit{&DefaultExit};

// The watchdog's wait is woken when the server is destructed.
std::mutex g_watchdogLock;
std::condition_variable g_watchdogWake;

int Cat()
{
    return AppLogCategory();
}

// ---- UDP ----

void SendDatagram(AppHelperServer* s, KemTransportSocket* socket, const KemTransportAddress* source, const char* text)
{
    uint32_t status = 0;
    KemTransportConnection* c = KemTransportSocketCreateConnection(socket, source, nullptr, &status);
    if (!c)
    {
        KEM_LOG(KemLogLevelError, Cat(),
                "Trying to ACK ping to helper. KemTransportSocketCreateConnection() returned error!");
        return;
    }
    if (status != KemTransportConnectionConnected)
        KEM_LOG(KemLogLevelError, Cat(), "Unexpected connection status");
    if (!KemTransportConnectionSend(c, text, (uint32_t)strlen(text)))
        KEM_LOG(KemLogLevelError, Cat(), "Trying to ACK ping to helper. KemTransportConnectionSend() returned error!");
    KemTransportSocketDestroyConnection(socket, c);
    (void)s;
}

std::string IdentityReply(AppHelperServer* s)
{
    char host[128] = {0};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    std::string ip;
    KemHost resolved;
    if (host[0] && KemHostConstruct(&resolved, host, 0, 2, s->allocator, nullptr))
    {
        if (KemVector_KemSocketAddressSize(&resolved) > 0)
        {
            char text[64];
            KemSocketAddressToString(KemVector_KemSocketAddressAt(&resolved, 0), text, sizeof text);
            ip = text;
        }
        KemHostDestruct(&resolved);
    }
    char reply[512];
    snprintf(reply, sizeof reply, "guid=%s&macAddress=%s&ipAddress=%s&hostName=%s", s->endpointId, s->macAddress,
             ip.c_str(), host);
    reply[255] = 0;
    return reply;
}

int32_t QuitThreadEntry(KemThread*, void* data)
{
    AppHelperServer* s = static_cast<AppHelperServer*>(data);
    const KemTime deadline = s->quitDeadline;
    const bool monotonic = s->clock == KemClockGetMonotonic();
    std::unique_lock<std::mutex> hold(g_watchdogLock);
    for (;;)
    {
        if (s->watchdogCancel.load())
            return 0;
        KemTime now = KemClockNow(s->clock);
        if (now >= deadline)
            break;
        // A virtual clock moves without telling: look at it often.
        KemTime slice = monotonic ? std::min<KemTime>(deadline - now, 100 * KEM_TIME_NS_PER_MS) : KEM_TIME_NS_PER_MS;
        g_watchdogWake.wait_for(hold, std::chrono::nanoseconds(slice));
    }
    KEM_LOG(KemLogLevelFatal, Cat(), "quit event dispatch failed, exiting process!");
    g_exit.load()(1);
    return 0;
}

void ProcessPacketUdp(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                      uint32_t length, KemTransport*, const KemTransportAddress* source,
                      const KemSocketListenerPacketInfo*)
{
    AppHelperServer* s = reinterpret_cast<AppHelperServerSlot*>(receiver)->server;
    if (s->quit.load())
        return;
    std::string text(reinterpret_cast<const char*>(data), length);
    KEM_LOG(KemLogLevelReceived, Cat(), "data received:\n%s\n", text.c_str());
    if (text == "ping")
    {
        SendDatagram(s, socket, source, "ACK");
        return;
    }
    int32_t command = APP_HELPEREVENT_NONE;
    if (!AppHelperParseCommand(text.data(), length, &command))
    {
        SendDatagram(s, socket, source, "NAK");
        return;
    }
    SendDatagram(s, socket, source, IdentityReply(s).c_str());
    if (!s->sink)
        return;
    if (command == APP_HELPEREVENT_QUIT)
    {
        // The 30 s count from the quit itself, not from when the thread gets to run.
        s->quitDeadline = KemClockNow(s->clock) + kQuitWatchdog;
        s->quit.store(true);
    }
    s->sink(command, nullptr, 0, s->sinkData);
    if (command != APP_HELPEREVENT_QUIT || s->watchdogStarted)
        return;
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&s->watchdog, "AppHelperServerQuitThread", priority, 0, &QuitThreadEntry, s))
    {
        KEM_LOG(KemLogLevelError, Cat(), "KemThreadConstruct() returned error!");
        return;
    }
    if (!KemThreadStart(&s->watchdog))
    {
        KEM_LOG(KemLogLevelError, Cat(), "KemThreadStart() returned error!");
        KemThreadDestruct(&s->watchdog);
        return;
    }
    s->watchdogStarted = true;
}

void* NewConnectionUdp(KemTransportReceiver*, KemTransportSocket*, KemTransportConnection*, KemTransport*)
{
    KEM_LOG(KemLogLevelInfo, Cat(), "unexpected callback to NewConnectionUdp()");
    return nullptr;
}
void ConnectCompleteUdp(KemTransportReceiver*, KemTransportConnection*, void*, bool)
{
    KEM_LOG(KemLogLevelInfo, Cat(), "unexpected callback to ConnectCompleteUdp()");
}
void ConnectionClosedUdp(KemTransportReceiver*, KemTransportConnection*, void*)
{
    KEM_LOG(KemLogLevelInfo, Cat(), "unexpected callback to ConnectionClosedUdp()");
}
void ProcessDataUdp(KemTransportReceiver*, KemTransportConnection*, void*, const uint8_t*, uint32_t, uintptr_t,
                    uintptr_t)
{
    KEM_LOG(KemLogLevelInfo, Cat(), "unexpected callback to ProcessDataUdp()");
}

// ---- TCP ----

void* NewConnectionTcp(KemTransportReceiver* receiver, KemTransportSocket*, KemTransportConnection* connection,
                       KemTransport*)
{
    AppHelperServerSlot* slot = reinterpret_cast<AppHelperServerSlot*>(receiver);
    AppHelperServer* s = slot->server;
    // Connections the server closed and whose peers keep their end open wait on the loop for
    // a while; past a bound they are ended at once, so none can fill the loop.
    if (KemTcpTransportGetLingeringCount(&s->tcp) >= APP_HELPER_MAX_LINGERING)
        KemTcpTransportExpireConnections(&s->tcp, true);
    AppHelperServerConnection* evicted = nullptr;
    {
        std::lock_guard<std::mutex> hold(s->connectionLock);
        if (s->stopping)
            return nullptr;
        if (s->connections->size() >= APP_HELPER_MAX_CONNECTIONS)
        {
            // Every listed connection is still without a whole request (an answered one is
            // forgotten at once). The oldest gives way, so that connections that only sit
            // there cannot keep a page's request out: the newest always has a slot.
            if (!s->full)
                KEM_LOG(KemLogLevelWarning, Cat(), "Helper connections full: %u are open; closing the oldest",
                        (unsigned)s->connections->size());
            s->full = true;
            evicted = s->connections->front();
            s->connections->erase(s->connections->begin());
        }
        else
            s->full = false;
    }
    if (evicted)
    {
        // On the loop's thread, outside any callback of that connection.
        KemTransportSocketDestroyConnection(s->sockets[evicted->index].socket, evicted->connection);
        delete evicted;
    }
    std::lock_guard<std::mutex> hold(s->connectionLock);
    if (s->stopping)
        return nullptr;
    AppHelperServerConnection* c = new (std::nothrow) AppHelperServerConnection;
    if (!c)
        return nullptr;
    c->connection = connection;
    c->index = slot->index;
    c->deadline = KemClockNow(s->clock) + APP_HELPER_IDLE_LIMIT;
    AppHelperRequestBufferClear(&c->request);
    s->connections->push_back(c);
    // Deadlines come in the order of the list: a pending timer is due no later than this one.
    if (!KemTimerPending(&s->idleTimer) && !KemTimerStartAbsolute(&s->idleTimer, c->deadline))
        KEM_LOG(KemLogLevelError, Cat(), "KemTimerStartAbsolute() returned error!");
    return c;
}

// Drops the connections whose deadline has come and waits for the next one.
void OnIdleTimer(KemTimer*, void* data)
{
    AppHelperServer* s = static_cast<AppHelperServer*>(data);
    const KemTime now = KemClockNow(s->clock);
    std::vector<AppHelperServerConnection*> expired;
    KemTime next = INT64_MAX;
    {
        std::lock_guard<std::mutex> hold(s->connectionLock);
        if (s->stopping)
            return;
        std::vector<AppHelperServerConnection*>& list = *s->connections;
        size_t kept = 0;
        for (AppHelperServerConnection* c : list)
        {
            if (c->deadline <= now)
                expired.push_back(c);
            else
            {
                list[kept++] = c;
                next = std::min(next, c->deadline);
            }
        }
        list.resize(kept);
        if (next != INT64_MAX && !KemTimerStartAbsolute(&s->idleTimer, next))
            KEM_LOG(KemLogLevelError, Cat(), "KemTimerStartAbsolute() returned error!");
    }
    if (!expired.empty())
        KEM_LOG(KemLogLevelInfo, Cat(), "Closing %u helper connection(s) without a request",
                (unsigned)expired.size());
    for (AppHelperServerConnection* c : expired)
    {
        KemTransportSocketDestroyConnection(s->sockets[c->index].socket, c->connection);
        delete c;
    }
}

void ConnectCompleteTcp(KemTransportReceiver*, KemTransportConnection*, void*, bool)
{
}

// Forgets the connection record; true when it was still listed (the caller destroys it).
bool Forget(AppHelperServer* s, AppHelperServerConnection* c)
{
    std::lock_guard<std::mutex> hold(s->connectionLock);
    for (size_t i = 0; i < s->connections->size(); ++i)
        if ((*s->connections)[i] == c)
        {
            s->connections->erase(s->connections->begin() + (long)i);
            return true;
        }
    return false;
}

void ConnectionClosedTcp(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData)
{
    AppHelperServerSlot* slot = reinterpret_cast<AppHelperServerSlot*>(receiver);
    AppHelperServer* s = slot->server;
    AppHelperServerConnection* c = static_cast<AppHelperServerConnection*>(userData);
    if (slot->index != APP_HELPER_TCP4 && slot->index != APP_HELPER_TCP6)
    {
        KEM_LOG(KemLogLevelError, Cat(), "Connection closed on unknown socket");
        return;
    }
    if (c && Forget(s, c))
    {
        delete c;
        KemTransportSocketDestroyConnection(s->sockets[slot->index].socket, connection);
    }
}

void FillState(AppHelperServer* s, AppHelperState* state, std::string* texts, std::vector<std::string>* domains,
               std::vector<const char*>* domainPointers, char* sessionId, char* version)
{
    AppHelperServerGetSessionId(sessionId, 39);
    AppLogicServicesGetClientVersion(version, 64);
    if (s->configuration)
    {
        char buffer[1024];
        AppConfigurationGetUserID(s->configuration, buffer, sizeof buffer);
        texts[0] = buffer;
        AppConfigurationGetPortalAddress(s->configuration, buffer, sizeof buffer);
        texts[1] = buffer;
        for (uint32_t i = 0; i < APP_PROTECTED_DOMAIN_COUNT; ++i)
        {
            if (!AppConfigurationGetApprovedDomainNamesListAt(s->configuration, i, buffer, sizeof buffer) || !buffer[0])
                continue;
            domains->push_back(buffer);
        }
    }
    for (const std::string& d : *domains)
        domainPointers->push_back(d.c_str());
    state->endpointId = s->endpointId;
    state->port = s->port;
    state->sessionId = sessionId;
    state->userId = texts[0].c_str();
    state->portalAddress = texts[1].c_str();
    state->clientVersion = version;
    state->clientLinkEnabled = AppLogicServicesGetClientLinkEnabled();
    state->managerStatus = AppLogicServicesGetManagerStatus();
    state->callInProgress = AppLogicServicesIsCallInProgress();
    state->approvedDomains = domainPointers->data();
    state->approvedDomainCount = (uint32_t)domainPointers->size();
}

void ProcessDataTcp(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData,
                    const uint8_t* data, uint32_t length, uintptr_t, uintptr_t)
{
    AppHelperServerSlot* slot = reinterpret_cast<AppHelperServerSlot*>(receiver);
    AppHelperServer* s = slot->server;
    AppHelperServerConnection* c = static_cast<AppHelperServerConnection*>(userData);
    if (!length || !c || s->quit.load())
        return;
    AppHelperJoinState joined = AppHelperRequestBufferAppend(&c->request, data, length);
    if (joined == AppHelperJoinMore)
        return;
    if (joined == AppHelperJoinTooLong)
    {
        KEM_LOG(KemLogLevelError, Cat(), "Rejected an over-long helper request");
        AppHelperReply reply;
        AppHelperBadRequestReply(&reply);
        KemTransportConnectionSend(connection, reply.data, reply.length);
        // Closed after the answer; the transport reads and drops the rest until the peer closes.
        if (Forget(s, c))
        {
            delete c;
            KemTransportSocketDestroyConnection(s->sockets[slot->index].socket, connection);
        }
        return;
    }
    AppHelperState state;
    std::string texts[2];
    std::vector<std::string> domains;
    std::vector<const char*> pointers;
    char sessionId[39], version[64];
    FillState(s, &state, texts, &domains, &pointers, sessionId, version);
    AppHelperOutcome* out = new (std::nothrow) AppHelperOutcome;
    if (!out)
        return;
    AppHelperHandleRequest(&state, c->request.data, c->request.length, out);
    AppHelperRequestBufferClear(&c->request);
    for (uint32_t i = 0; i < out->replyCount; ++i)
        KemTransportConnectionSend(connection, out->replies[i].data, out->replies[i].length);
    // Every answer says "Connection: close", and so it is: the replies are written out first.
    if (Forget(s, c))
    {
        delete c;
        KemTransportSocketDestroyConnection(s->sockets[slot->index].socket, connection);
    }
    if (s->sink && out->event == APP_HELPEREVENT_SIGNIN)
        s->sink(out->event, &out->signIn, sizeof out->signIn, s->sinkData);
    else if (s->sink && out->event == APP_HELPEREVENT_CLIENT_LINK)
        s->sink(out->event, &out->clientLink, sizeof out->clientLink, s->sinkData);
    // The received copy held the sign-in's secrets.
    memset(out, 0, sizeof *out);
    delete out;
}

void ProcessPacketTcp(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                      const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
    KEM_LOG(KemLogLevelInfo, Cat(), "unexpected callback to ProcessPacketTcp()");
}

KemTransportReceiverPlugIn g_udpReceiver = {&NewConnectionUdp, &ConnectCompleteUdp, &ConnectionClosedUdp,
                                            &ProcessDataUdp, &ProcessPacketUdp};
KemTransportReceiverPlugIn g_tcpReceiver = {&NewConnectionTcp, &ConnectCompleteTcp, &ConnectionClosedTcp,
                                            &ProcessDataTcp, &ProcessPacketTcp};

void StopSockets(AppHelperServer* s)
{
    {
        std::lock_guard<std::mutex> hold(s->connectionLock);
        s->stopping = true;
    }
    // No connection is added or timed out from here on (both look at stopping under the lock);
    // a drop running on the loop ends before this returns.
    if (s->loopBuilt)
        KemTimerStop(&s->idleTimer);
    for (int i = APP_HELPER_SOCKETS - 1; i >= 0; --i)
    {
        if (!s->bound[i])
            continue;
        KemTransportSocketStop(s->sockets[i].socket);
        // Connections still open are ended here: their close will not come any more.
        for (;;)
        {
            AppHelperServerConnection* c = nullptr;
            {
                std::lock_guard<std::mutex> hold(s->connectionLock);
                for (size_t k = 0; k < s->connections->size() && !c; ++k)
                    if ((*s->connections)[k]->index == i)
                    {
                        c = (*s->connections)[k];
                        s->connections->erase(s->connections->begin() + (long)k);
                    }
            }
            if (!c)
                break;
            KemTransportSocketDestroyConnection(s->sockets[i].socket, c->connection);
            delete c;
        }
        KemTransportSocketStopAndDestroy(&s->sockets[i]);
        s->bound[i] = false;
    }
    if (s->loopBuilt)
    {
        // The transport ends with the loop still running: connections it is still closing
        // finish on the loop's thread.
        KemTimerDestruct(&s->idleTimer);
        KemTcpTransportDestruct(&s->tcp);
        KemSocketTimerLoopDestruct(&s->loop);
        s->loopBuilt = false;
    }
}

// Whether another process listens on the loopback address of this TCP slot at port (the
// helper's own bind failed there): a connection to it is taken, or waits in a full queue.
// Nothing listening refuses at once, also where connections of an earlier run are still
// closing (they kept the bind from succeeding) or the machine lacks the address family.
bool HeldByAnotherListener(int index, uint16_t port)
{
    char text[32];
    snprintf(text, sizeof text, (index & 1) ? "[::1]:%u" : "127.0.0.1:%u", (unsigned)port);
    KemSocketAddress address;
    if (!KemSocketAddressConstructFromString(&address, text))
        return false;
    KemSocket probe;
    if (!KemSocketConstructTcpWithoutQos(&probe, address.family))
        return false;
    bool held = false;
    if (KemSocketSetNonBlocking(&probe) == KemSocketStatusOk)
    {
        const KemSocketStatus status = KemSocketConnect(&probe, &address);
        if (status == KemSocketStatusOk)
            held = true;
        else if (status == KemSocketStatusInProgress || status == KemSocketStatusWouldBlock)
        {
            PlatformPollEntry entry{probe.handle, PLATFORM_POLL_WRITE, 0};
            const int ready = PlatformSocketPoll(&entry, 1, KEM_TIME_NS_PER_S);
            held = ready == 0 || (ready == 1 && KemSocketGetError(&probe) == KemSocketStatusOk);
        }
    }
    KemSocketDestruct(&probe);
    if (held)
        KEM_LOG(KemLogLevelWarning, Cat(),
                "Another process holds the helper port %u on %s: the portal's pages cannot reach this client there",
                (unsigned)port, (index & 1) ? "[::1]" : "127.0.0.1");
    return held;
}

// The TCP side's loop (timers on the server's clock), its transport and the idle timer.
bool BuildLoop(AppHelperServer* s)
{
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemSocketTimerLoopConstruct(&s->loop, "Helper Socket/Timer loop", priority, s->allocator))
    {
        KEM_LOG(KemLogLevelError, Cat(), "KemSocketTimerLoopConstruct() returned error!");
        return false;
    }
    KemTimerManager* timers = KemSocketTimerLoopGetTimerService(&s->loop);
    KemTimerManagerSetClock(timers, s->clock);
    if (!KemSocketTimerLoopStart(&s->loop))
    {
        KEM_LOG(KemLogLevelError, Cat(), "KemSocketTimerLoopStart() returned error!");
        KemSocketTimerLoopDestruct(&s->loop);
        return false;
    }
    if (!KemTcpTransportConstruct(&s->tcp, KemSocketTimerLoopGetSocketEngine(&s->loop), s->allocator))
    {
        KEM_LOG(KemLogLevelError, Cat(), "KemTcpTransportConstruct() returned error!");
        KemSocketTimerLoopDestruct(&s->loop);
        return false;
    }
    KemTimerConstruct(&s->idleTimer, &OnIdleTimer, s, timers);
    s->loopBuilt = true;
    return true;
}

bool WriteSessionFile(const std::string& folder, const char* id)
{
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/')
            if (mkdir(folder.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST)
                return false;
    std::string path = folder + "/session.guid";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // An older file may have been made with wider rights.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, id, 38) == 38;
    close(fd);
    return ok;
}

std::string Folder(const char* given, const char* fallback)
{
    std::string f = given && given[0] ? given : fallback;
    for (char& ch : f)
        if (ch == '\\')
            ch = '/';
    return f;
}

} // namespace

AppHelperServer* AppHelperServerConstruct(AppHelperServer* s, const AppHelperServerStartRecord* start,
                                          AppHelperServerSink sink, void* sinkData, KemAllocator* allocator)
{
    s->allocator = allocator ? allocator : KemAllocatorGetDefault();
    s->sink = sink;
    s->sinkData = sinkData;
    for (int i = 0; i < APP_HELPER_SOCKETS; ++i)
    {
        s->sockets[i] = {nullptr, nullptr};
        s->slots[i].base.plugIn = i < APP_HELPER_TCP4 ? &g_udpReceiver : &g_tcpReceiver;
        s->slots[i].server = s;
        s->slots[i].index = i;
        s->bound[i] = false;
        s->heldElsewhere[i] = false;
    }
    snprintf(s->endpointId, sizeof s->endpointId, "%s", start ? start->endpointId : "");
    snprintf(s->macAddress, sizeof s->macAddress, "%s", start ? start->macAddress : "");
    s->port = start ? start->port : 0;
    s->configuration = start ? start->configuration : nullptr;
    s->quit.store(false);
    s->clock = KemClockGetMonotonic();
    s->watchdogStarted = false;
    s->watchdogCancel.store(false);
    s->connections = new std::vector<AppHelperServerConnection*>();
    s->stopping = false;
    s->full = false;
    s->loopBuilt = false;
    memset(&s->idleTimer, 0, sizeof s->idleTimer);
    return s;
}

void AppHelperServerSetClock(AppHelperServer* s, const KemClock* clock)
{
    s->clock = clock ? clock : KemClockGetMonotonic();
}

bool AppHelperServerStart(AppHelperServer* s, int32_t* failureCode)
{
    *failureCode = 1;
    if (s->loopBuilt)
        StopSockets(s); // a second start begins from nothing
    for (bool& held : s->heldElsewhere)
        held = false;
    KemTransportManager* manager = KemTransportManagerGetDefault();
    KemTransport* udp = manager ? KemTransportManagerGetTransport(manager, "UDP") : nullptr;
    if (!udp)
        KEM_LOG(KemLogLevelWarning, Cat(), "KemTransportManagerGetTransport() returned error for UDP!");
    if (!BuildLoop(s))
    {
        KEM_LOG(KemLogLevelError, Cat(), "GetTransports() returned error!");
        return false;
    }
    KemTransport* tcp = KemTcpTransportGetTransport(&s->tcp);
    KemTransportAddress addresses[APP_HELPER_SOCKETS];
    bool made[APP_HELPER_SOCKETS] = {};
    for (int i = 0; i < APP_HELPER_SOCKETS; ++i)
    {
        KemTransport* t = i < APP_HELPER_TCP4 ? udp : tcp;
        if (!t)
            continue;
        char text[32];
        snprintf(text, sizeof text, (i & 1) ? "[::1]:%u" : "127.0.0.1:%u", (unsigned)s->port);
        KemSocketAddress socketAddress;
        if (!KemSocketAddressConstructFromString(&socketAddress, text) ||
            !KemTransportAddressConstructFromSocketAddress(&addresses[i], t, &socketAddress))
            continue;
        made[i] = true;
        if (i >= APP_HELPER_TCP4)
        {
            addresses[i].connectionMode = KemTransportAddressConnectionModePassive;
            addresses[i].presence |= 0x002;
        }
    }
    if (udp && !made[APP_HELPER_UDP4] && !made[APP_HELPER_UDP6])
        KEM_LOG(KemLogLevelWarning, Cat(),
                "KemTransportAddressConstructFromSocketAddress() returned error for UDP IpV4/IpV6!");
    bool ok = true;
    if (!made[APP_HELPER_TCP4] && !made[APP_HELPER_TCP6])
    {
        KEM_LOG(KemLogLevelError, Cat(),
                "KemTransportAddressConstructFromSocketAddress() returned error for TCP IpV4/IpV6!");
        KEM_LOG(KemLogLevelError, Cat(), "ConstructAddresses() returned error!");
        ok = false;
    }
    s->quit.store(false);
    {
        std::lock_guard<std::mutex> hold(s->connectionLock);
        s->stopping = false;
    }
    for (int i = 0; ok && i < APP_HELPER_SOCKETS; ++i)
    {
        if (!made[i])
            continue;
        KemTransport* t = i < APP_HELPER_TCP4 ? udp : tcp;
        KemTransportSocket* socket = KemTransportCreateSocket(t, &addresses[i]);
        if (socket && !KemTransportSocketStart(socket, &s->slots[i].base))
        {
            KemTransportDestroySocket(t, socket);
            socket = nullptr;
        }
        if (!socket)
        {
            KEM_LOG(KemLogLevelWarning, Cat(), "Binding to %s localhost failed", kSocketNames[i]);
            continue;
        }
        s->sockets[i] = {socket, t};
        s->bound[i] = true;
    }
    for (int i = APP_HELPER_TCP4; ok && i <= APP_HELPER_TCP6; ++i)
        s->heldElsewhere[i] = made[i] && !s->bound[i] && HeldByAnotherListener(i, s->port);
    if (ok && !s->bound[APP_HELPER_TCP4] && !s->bound[APP_HELPER_TCP6])
    {
        KEM_LOG(KemLogLevelError, Cat(), "CreateSocketAndReceiver() returned error for TCP IpV4/IpV6!");
        KEM_LOG(KemLogLevelError, Cat(), "CreateSocketsAndReceivers() returned error!");
        *failureCode = 2;
        StopSockets(s);
        ok = false;
    }
    else if (ok)
        *failureCode = 0;
    for (int i = 0; i < APP_HELPER_SOCKETS; ++i)
        if (made[i])
            KemTransportAddressDestruct(&addresses[i]);
    if (!ok && s->loopBuilt)
        StopSockets(s);
    return ok;
}

bool AppHelperServerPortHeldElsewhere(const AppHelperServer* s)
{
    return s->heldElsewhere[APP_HELPER_TCP4] || s->heldElsewhere[APP_HELPER_TCP6];
}

void AppHelperServerStop(AppHelperServer* s)
{
    StopSockets(s);
}

void AppHelperServerDestruct(AppHelperServer* s)
{
    StopSockets(s);
    if (s->watchdogStarted)
    {
        {
            std::lock_guard<std::mutex> hold(g_watchdogLock);
            s->watchdogCancel.store(true);
        }
        g_watchdogWake.notify_all();
        KemThreadJoin(&s->watchdog);
        KemThreadDestruct(&s->watchdog);
        s->watchdogStarted = false;
    }
    delete s->connections;
    s->connections = nullptr;
    s->allocator = nullptr;
    s->sink = nullptr;
    s->sinkData = nullptr;
}

void AppHelperServerSetExitHook(void (*hook)(int status))
{
    g_exit.store(hook ? hook : &DefaultExit);
}

void AppHelperServerSetFolders(const char* companyFolder, const char* productFolder)
{
    std::lock_guard<std::mutex> hold(g_sessionLock);
    g_companyFolder = Folder(companyFolder, "/Zivra");
    g_productFolder = Folder(productFolder, "/Zivra/Zivra Desktop/");
}

bool GenerateSessionId()
{
    std::string base;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.config";
    else
        return false;
    uint8_t b[16];
    if (!KemRandomGetBytes(b, sizeof b))
        return false;
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40); // version 4
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char id[39];
    snprintf(id, sizeof id, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2],
             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    std::lock_guard<std::mutex> hold(g_sessionLock);
    memcpy(g_sessionId, id, sizeof id);
    if (!WriteSessionFile(base + g_companyFolder + "/Data", id))
        KEM_LOG(KemLogLevelWarning, Cat(), "session.guid could not be written under the company folder");
    if (!WriteSessionFile(base + g_productFolder, id))
        KEM_LOG(KemLogLevelWarning, Cat(), "session.guid could not be written under the product folder");
    return true;
}

bool CheckSessionId(const char* text)
{
    std::lock_guard<std::mutex> hold(g_sessionLock);
    return text && g_sessionId[0] && strcmp(text, g_sessionId) == 0;
}

void AppHelperServerGetSessionId(char* buffer, uint32_t size)
{
    if (!size)
        return;
    std::lock_guard<std::mutex> hold(g_sessionLock);
    snprintf(buffer, size, "%s", g_sessionId);
}
