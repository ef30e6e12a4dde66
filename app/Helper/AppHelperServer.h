// AppHelperServer: the loopback helper through which programs and web pages on the same
// computer find and steer the running client. It listens on 127.0.0.1 and ::1 at one port
// for TCP (HTTP GET requests, AppHelperRequest) and UDP ("ping", and the install helper's
// "kem://.../quit"). UDP goes through the transport manager's "UDP" transport; its sockets
// are bound without address reuse, so no other local process can take the helper's
// datagrams. TCP runs on a TCP transport and socket loop of the server's own, the thread
// "Helper Socket/Timer loop" (started by Start, ended by Stop), because any local process
// can open connections to it: however many it opens, the default loop that every other
// socket of the default transports shares is not touched. The server closes a connection
// once it has answered it, drops one that has not brought a whole request 10 seconds
// (on the server's clock) after it was accepted, and holds at most
// APP_HELPER_MAX_CONNECTIONS at once: when they are all taken, the oldest (none of them has
// brought a whole request yet) is closed, unanswered, to make room for the new one. Every callback runs on a socket-engine thread; accepted commands go to the
// sink as helper events (AppHelperRequest.h). A quit starts the watchdog thread
// "AppHelperServerQuitThread", which ends the process with status 1 when it still runs
// 30 seconds later on the server's clock. Log category "App".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemThread.h"
#include "Os/KemTimer.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemTransportPlugIn.h"
#include "app/Helper/AppHelperRequest.h"

struct AppConfiguration;

// The sink of helper events: (event, payload or null, payload size, sink data).
typedef void (*AppHelperServerSink)(int32_t event, const void* payload, uint32_t size, void* sinkData);

// What the client start gives the server.
struct AppHelperServerStartRecord
{
    char endpointId[52];
    char macAddress[32];
    uint16_t port;
    AppConfiguration* configuration; // "User ID", "Portal Address", approved domains; may be null
};

// Socket order: UDP IPv4, UDP IPv6, TCP IPv4, TCP IPv6.
enum
{
    APP_HELPER_UDP4 = 0,
    APP_HELPER_UDP6 = 1,
    APP_HELPER_TCP4 = 2,
    APP_HELPER_TCP6 = 3,
    APP_HELPER_SOCKETS = 4
};

// Connections held at once; the time one may take to bring its request; connections
// closed by the server whose peers have not closed yet, beyond which they are ended at once.
#define APP_HELPER_MAX_CONNECTIONS 32u
#define APP_HELPER_IDLE_LIMIT (10 * KEM_TIME_NS_PER_S)
#define APP_HELPER_MAX_LINGERING 64u

struct AppHelperServer;
struct AppHelperServerSlot
{
    KemTransportReceiver base; // receiver table
    AppHelperServer* server;
    int32_t index;
};

struct AppHelperServer
{
    KemAllocator* allocator;
    AppHelperServerSink sink;
    void* sinkData;
    KemTransportSocketHolder sockets[APP_HELPER_SOCKETS];
    AppHelperServerSlot slots[APP_HELPER_SOCKETS];
    bool bound[APP_HELPER_SOCKETS];
    bool heldElsewhere[APP_HELPER_SOCKETS]; // not bound because another process holds the address
    char endpointId[52];
    char macAddress[32];
    uint16_t port;
    AppConfiguration* configuration;
    std::atomic<bool> quit;
    const KemClock* clock;
    KemThread watchdog;
    KemTime quitDeadline; // set when the quit is accepted
    bool watchdogStarted;
    std::atomic<bool> watchdogCancel;
    // Accepted connections with their partly received requests, so that a stop can end them.
    std::mutex connectionLock;
    std::vector<struct AppHelperServerConnection*>* connections; // oldest first
    bool stopping;
    bool full; // the last connection found every slot taken (logged once per episode)
    // The TCP side's own loop and transport, and the timer that drops idle connections on
    // it (on the server's clock); built by Start, ended by Stop.
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemTimer idleTimer;
    bool loopBuilt;
};

// The record holds C++ locks: declare it as an object (or new it) before Construct.
// Stores sink and allocator and copies the start record (null: empty texts, port 0). Cannot fail.
AppHelperServer* AppHelperServerConstruct(AppHelperServer* server, const AppHelperServerStartRecord* start,
                                          AppHelperServerSink sink, void* sinkData, KemAllocator* allocator);
// Builds the TCP loop and transport, binds and starts the sockets. True when listening
// (failure code 0); false with failure code 1 when the TCP loop or transport or the addresses
// cannot be had, 2 when no TCP socket could be bound.
bool AppHelperServerStart(AppHelperServer* server, int32_t* failureCode);
// True after Start when a TCP loopback address of the helper port could not be bound
// because another process listens there (not merely an address family the machine lacks, or
// connections of an earlier run still closing): the browser may reach that process instead,
// and the portal's pages may not reach this client.
bool AppHelperServerPortHeldElsewhere(const AppHelperServer* server);
// Stops and destroys every bound socket and open connection (TCP IPv6 first, UDP IPv4 last),
// then the TCP loop and transport.
void AppHelperServerStop(AppHelperServer* server);
// Ends the watchdog wait (an orderly shutdown has come) and clears the record.
void AppHelperServerDestruct(AppHelperServer* server);
// The clock the quit watchdog and the idle limit count on (null: the monotonic clock);
// before Start. A test that moves a virtual clock wakes the TCP loop after each move
// (KemSocketTimerLoopOnTimerChange on the record's loop).
void AppHelperServerSetClock(AppHelperServer* server, const KemClock* clock);

// How the watchdog ends the process (default: immediate exit with the given status). Tests
// replace it; null restores the default.
void AppHelperServerSetExitHook(void (*hook)(int status));

// The folders under the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config) where
// the session identifier is written: company folder (default "\Zivra") + "\Data\", and the
// product folder (default "\Zivra\Zivra Desktop\"); either separator is accepted; null or
// empty keeps the default.
void AppHelperServerSetFolders(const char* companyFolder, const char* productFolder);
// Makes a new session identifier (a version-4 UUID from the core's random source, as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") and writes it, 38 characters, mode 0600, as
// "session.guid" in both folders. False when the configuration folder is unknown or the
// random source fails (the identifier then stays as it was, or generated but unwritten).
bool GenerateSessionId();
// True when text equals the session identifier; false for null or when none was generated.
bool CheckSessionId(const char* text);
// Copies the session identifier ("" before one is generated) into buffer.
void AppHelperServerGetSessionId(char* buffer, uint32_t size);
