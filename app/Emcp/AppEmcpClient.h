// AppEmcpClient: the application's EMCP client. A thread of its own ("EMCP") works through a
// queue of at most 10 events so that the application never blocks on the manager connection.
// It chooses the path to the manager for each start (direct, web proxy, conference proxy or
// both), runs the endpoint client, turns its status into application events and client
// states, turns the manager's commands into records for the application, keeps the
// endpoint's conference state and reports it with EndpointChanged, and carries application
// messages both ways (AppMsg in, AppEvent out).
//
// Threads: the "EMCP" thread runs the queue; the endpoint client's threads run the callbacks,
// which raise application events directly and post further work to the queue.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemQueue.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemTimer.h"
#include "Cs/emcp/KemCsEpClient.h"
#include "Cs/transport/KemCsProxyInfo.h"

struct AppEmcpClient;
struct AppEmcpEndpoint;

enum AppEmcpClientState : uint32_t
{
    AppEmcpClientIdle = 0,
    AppEmcpClientConnecting = 1,
    AppEmcpClientRegistered = 2,
    AppEmcpClientUpdating = 3,
    AppEmcpClientExiting = 4,
};

enum AppEmcpConnectionPath : uint32_t
{
    AppEmcpPathNone = 0,
    AppEmcpPathDirect = 1,
    AppEmcpPathProxy = 2,
    AppEmcpPathWebProxy = 3,
    AppEmcpPathWebProxyAndProxy = 4,
};

// The manager link as the client set it up (for the user-binding decisions above it).
enum AppEmcpLinkSecurity : uint32_t
{
    AppEmcpLinkNone = 0,        // no link set up
    AppEmcpLinkPlain = 1,       // plain TCP
    AppEmcpLinkTlsUnverified = 2,
    AppEmcpLinkTlsVerified = 3,
};

// Application events (status callback); "record" events carry a pointer to the record,
// which the application owns until it calls the matching close operation.
enum AppEmcpEvent : uint32_t
{
    AppEmcpEventError = 1,
    AppEmcpEventRegistered = 2,
    AppEmcpEventUnregistered = 3,
    AppEmcpEventConnectionLost = 4,
    AppEmcpEventConnectFailed = 5,
    AppEmcpEventNoConnectivity = 6,
    AppEmcpEventProblem = 9,
    AppEmcpEventInvite = 10,
    AppEmcpEventCalling = 11,
    AppEmcpEventReject = 12,
    AppEmcpEventCancel = 13,
    AppEmcpEventJoin = 14,
    AppEmcpEventLeave = 15,
};

struct AppEmcpEndpointInviteRequest
{
    KemString source;
    uint32_t duration;
};
struct AppEmcpEndpointCallingRequest
{
    KemString target;
};
struct AppEmcpEndpointRejectRequest
{
    int32_t rejectCode; // 2 not answered, 3 rejected, 1 system, 4 busy, 0 other
};
struct AppEmcpEndpointCancelRequest
{
    uint8_t unused;
};
struct AppEmcpEndpointJoinRequest
{
    KemString conferenceId;
    KemString routerAddress; // empty when the command had none
    KemString routerId;
    KemString displayName;
};
struct AppEmcpEndpointLeaveRequest
{
    uint8_t unused;
};

// The endpoint's conference state as the manager is told it.
struct EcmpEndpointStateInfo
{
    KemString conferenceId;
    KemString routerId;
    bool ringing;
    bool alerting;
    int32_t lastRingCode;  // the application's answer code
    int32_t lastAlertFlag; // 1: canceled
};

struct AppEmcpEndpoint
{
    KemMutex lock; // over the state
    AppEmcpClient* client;
    EcmpEndpointStateInfo state;
    uint8_t updateInFlight;
    uint8_t updatePending;
    KemTimer retryTimer;
};

typedef void (*AppEmcpStatusCallback)(uint32_t event, const void* data, uint32_t size, void* userData);
typedef bool (*AppEmcpAppMsgCallback)(const uint8_t* bytes, uint32_t length, void* userData);

// Web-proxy discovery for one destination (given by the application until the discovery client
// exists): fills host (up to 256 characters and a terminator) and port of the proxy to use;
// port 0 for none. False when the look-up failed.
typedef bool (*AppEmcpFindWebProxyFunc)(void* context, const char* destination, const char* scriptUrl,
                                        uint32_t accessFlags, char* host, uint16_t* port);

// Discovery configuration of one destination: access-method flags, PAC script URL, destination.
struct AppEmcpDiscovery
{
    uint32_t accessFlags;
    const char* scriptUrl;
    const char* destinationUrl;
};

// What the application gives for one start; texts are null or NUL-terminated, absent when
// null or empty.
struct AppEmcpClientStartInfo
{
    const char* managerAddress; // required: host and port
    const char* zmId;
    const char* locationTag;
    const char* zivraProxyAddress;
    const char* zivraProxyPort;
    const char* managerHost;
    const char* reverseProxyAddress;
    const char* reverseProxyPort;
    const char* webProxyAddress;
    const char* webProxyPort;
    const char* webProxyUser;
    const char* webProxyPassword;
    const char* sysVersion;
    const char* externalAddress;
    const char* caList; // PEM; present: the manager link uses TLS
    const char* portalVersion;
    const AppEmcpDiscovery* managerDiscovery;
    const AppEmcpDiscovery* proxyDiscovery;
    uint32_t proxyKind;     // 1 ZivraProxy, 2 reverse proxy, other none
    uint32_t preferredPath; // 1, 2 or 3
    bool verify;
    bool verifyChainOnly; // with verify: the chain is checked against caList, the host name is not
    uint32_t heartbeatTimeout;
    bool forceProxy;
    bool zivraProxyTls, reverseProxyTls, webProxyTls;
    int32_t precedence;
    AppEmcpFindWebProxyFunc findWebProxy; // null: no discovery
    void* findWebProxyContext;
};

struct AppEmcpClient
{
    KemAllocator* allocator;
    KemTimerManager* timerService;
    KemThread thread;
    KemQueue queue;
    KemMutex lock;
    KemCsEpClient* epClient; // between a successful start and the next stop
    uint32_t state;
    KemString epId;
    uint32_t path;
    uint32_t linkSecurity;
    AppEmcpEndpoint* endpoint;
    AppEmcpStatusCallback statusCallback;
    AppEmcpAppMsgCallback appMsgCallback;
    void* userData;
    KemTime startWallTime;
    // The timer manager of the endpoint clients started from now on; null: each runs its own
    // timer thread. Tests set it to drive the protocol timers in virtual time.
    KemTimerManager* endpointTimerManager;
    // The participant identifier of the last registration, taken on the endpoint client's
    // report (under its lock, then this one's) so that readers need only this lock.
    char participantId[257];
    // Set (under the lock) while a stop that began during a pending Join ends the registration
    // that Join makes: that registration and its end are not reported, they belong to a
    // connection already given up.
    bool quietStop;
};

bool AppEmcpClientInitialize();
void AppEmcpClientUninitialize();

AppEmcpClient* AppEmcpClientCreate(const char* epId, AppEmcpStatusCallback statusCallback,
                                   AppEmcpAppMsgCallback appMsgCallback, void* userData, KemTimerManager* timerService,
                                   KemAllocator* allocator);
void AppEmcpClientDestroy(AppEmcpClient* client);
bool AppEmcpClientStart(AppEmcpClient* client, const AppEmcpClientStartInfo* info);
bool AppEmcpClientStop(AppEmcpClient* client);
AppEmcpEndpoint* AppEmcpClientGetEndpoint(AppEmcpClient* client);
bool AppEmcpClientIsRegistered(AppEmcpClient* client);
bool AppEmcpClientIsConnecting(AppEmcpClient* client);
bool AppEmcpClientIsIdle(AppEmcpClient* client);
uint32_t AppEmcpClientGetConnectionPath(AppEmcpClient* client);
uint32_t AppEmcpClientGetLinkSecurity(AppEmcpClient* client);
KemString* AppEmcpClientGetParticipantId(AppEmcpClient* client, KemString* out);

bool AppEmcpEndpointInviteClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointInviteRequest* record);
bool AppEmcpEndpointCallingClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCallingRequest* record);
bool AppEmcpEndpointRejectClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointRejectRequest* record);
bool AppEmcpEndpointCancelClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCancelRequest* record);
bool AppEmcpEndpointJoinClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointJoinRequest* record);
bool AppEmcpEndpointLeaveClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointLeaveRequest* record);
const KemString* AppEmcpEndpointJoinGetRouterAddress(const AppEmcpEndpointJoinRequest* record);
const KemString* AppEmcpEndpointJoinGetRouterId(const AppEmcpEndpointJoinRequest* record);

bool AppEmcpEndpointReportJoin(AppEmcpEndpoint* endpoint, const KemString* conferenceId, const KemString* routerId);
bool AppEmcpEndpointReportAnswer(AppEmcpEndpoint* endpoint, int32_t answerCode);
bool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint* endpoint);
bool AppEmcpEndpointReportLeave(AppEmcpEndpoint* endpoint);
bool AppEmcpEndpointSendMessage(AppEmcpEndpoint* endpoint, const uint8_t* bytes, uint32_t length);

// The EMCP LastRing value of an answer code: 1 Busy, 2 Accepted, 3 Rejected, 4 NotAnswered,
// anything else None.
int32_t AppEmcpMapLastRing(int32_t answerCode);

// ---- connection set-up, exposed for tests --------------------------------------------------

// The EMCP compatibility mode a portal version text asks for: absent 214, "2.0." 204, "2.1."
// or "2.2." 214, otherwise 0.
uint32_t AppEmcpCompatibilityModeForPortal(const char* portalVersion);
// A reverse-proxy text without a leading "http://" or "https://" (any letter case); anything
// else unchanged. False when out cannot be built.
bool AppEmcpStripScheme(const char* text, KemString* out);

// What one attempt uses: the conference proxy, the web proxy (host and port found), and the
// preferred path after fall-backs; valid false for a path other than 1, 2 or 3.
struct AppEmcpPathChoice
{
    bool valid;
    bool useProxy;
    bool useWebProxy;
    uint32_t preferredPath;
    char webProxyHost[257];
    uint16_t webProxyPort;
};
// Chooses the path as the start does: configured web proxy host and port, the proxy kind in use
// and its address, the discovery configurations and the look-up function.
AppEmcpPathChoice AppEmcpChoosePath(const AppEmcpClientStartInfo* info, const char* webProxyHost,
                                    uint16_t webProxyPort);
