// KemCsEpClient: registers the endpoint with the conference manager and keeps it registered.
// It checks the connection (ConnCheck), joins, waits for the manager's StartUpdates, sends a
// heartbeat every 10 s, detects silence, backs off its retries with a random spread, and hands
// the manager's commands to its application through 12 callbacks, the last of which reports
// every status change. It embeds the EMCP transport client and owns one timer thread
// ("EpClient Timer Manager") for the heartbeat timer.
//
// Lock order: the client's lock, then the EMCP client's. The status callback runs with the
// lock held; the command callbacks run without it.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Transport/KemTimerLoop.h"
#include "Cs/emcp/KemCsEmcpClient.h"

struct KemCsEpClient;

enum KemCsEpClientState : uint32_t
{
    KemCsEpClientInitial = 0,
    KemCsEpClientWaitConnect = 1,
    KemCsEpClientJoining = 2,
    KemCsEpClientJoined = 3,
    KemCsEpClientUpdating = 4,
    KemCsEpClientExiting = 5,
    KemCsEpClientIdle = 6,
    KemCsEpClientRestarting = 7,
    KemCsEpClientStopped = 8,
};

enum KemCsEpClientStatus : uint32_t
{
    KemCsEpClientStatusOK = 0,
    KemCsEpClientStatusContactLost,
    KemCsEpClientStatusZmSysErr,
    KemCsEpClientStatusNoComms,
    KemCsEpClientStatusLongAuthWait,
    KemCsEpClientStatusBadConnect,
    KemCsEpClientStatusBadVersion,
    KemCsEpClientStatusBadSessionId,
    KemCsEpClientStatusExitAcked,
    KemCsEpClientStatusExitFailed,
    KemCsEpClientStatusBadComms,
    KemCsEpClientStatusRebootRequested,
    KemCsEpClientStatusShutdownRequested,
    KemCsEpClientStatusRestartRequested,
    KemCsEpClientStatusClearRequested,
    KemCsEpClientStatusInternalError,
    // Before the first report: never reported itself, so the first JoinAck reports OK.
    KemCsEpClientStatusNone = 0xFFFFFFFFu,
};

const char* KemCsEpClientStatusName(uint32_t status);

// All 12 required. A transaction must be answered through the matching response operation.
struct KemCsEpClientCallbacks
{
    void (*startUpdates)(KemCsEpClient* client, void* userData);
    void (*joinConf)(KemCsEpClient* client, void* userData, KemCsEmcpTransaction transaction,
                     const KemString* conferenceId, const KemString* displayName, bool resume,
                     const KemString* routerId, const KemString* routerAddress, const KemString* routerInfo,
                     const KemDataBuffer* appInfo);
    void (*leaveConf)(KemCsEpClient* client, void* userData);
    void (*startRing)(KemCsEpClient* client, void* userData, KemCsEmcpTransaction transaction,
                      const KemString* source, uint32_t duration, const KemDataBuffer* ringInfo);
    void (*stopRing)(KemCsEpClient* client, void* userData);
    void (*startAlert)(KemCsEpClient* client, void* userData, KemCsEmcpTransaction transaction,
                       const KemString* target, const KemDataBuffer* alertInfo);
    void (*stopAlert)(KemCsEpClient* client, void* userData, uint32_t reasonCode);
    // Fills the out-parameters (strings empty, numbers 0 on entry).
    void (*endpointStatus)(KemCsEpClient* client, void* userData, KemString* conferenceId, KemString* routerId,
                           bool* ringing, int32_t* lastRing, bool* alerting, int32_t* lastAlert);
    void (*appMsg)(KemCsEpClient* client, void* userData, KemCsEmcpTransaction transaction,
                   const KemDataBuffer* appMsg);
    void (*endpointChangedAck)(KemCsEpClient* client, void* userData, void* requestData, bool received);
    void (*appEventAck)(KemCsEpClient* client, void* userData, void* requestData, bool received, bool accepted);
    void (*statusChanged)(KemCsEpClient* client, void* userData, uint32_t status, uint32_t state);
};

struct KemCsEpClient
{
    void* userData;
    KemTimerLoop timerLoop;
    bool ownsTimerLoop;
    KemTimerManager* timerManager;
    KemTimer heartbeatTimer;
    KemCsEpClientCallbacks callbacks;
    KemString endpointName, locationTag, externalAddress, localAddress;
    bool hasEndpointName, hasLocationTag, hasExternalAddress, hasLocalAddress;
    uint32_t heartbeatTimeout;        // as given, seconds
    KemTime effectiveHeartbeatTimeout; // 40 s for 0, else at least 20 s
    KemMutex lock;                    // over every field below
    KemCsEmcpClient emcp;
    KemString sessionId;
    bool hasSessionId;
    KemString serverVersion;
    KemString participantId;
    bool hasParticipantId;
    KemString expectedEndpointId;
    uint32_t state;
    uint32_t status;
    bool connectOut;
    bool authorised;
    KemTime joinAckTime, lastHeartbeatAckTime, joinStartTime;
    bool heartbeatOutstanding, joinOutstanding;
    uint32_t pendingFailureStatus;
    uint32_t backoffCount;
};

// Counted start of the module and the ones it needs; registers "KemCsEpClient".
bool KemCsEpClientInitialize();
void KemCsEpClientUninitialize();
int KemCsEpClientGetLogCategory();

// Null, nothing logged, for an empty epId or a missing callback. sysVersion null: the
// release name. The optional texts are left out when null or empty.
KemCsEpClient* KemCsEpClientConstruct(KemCsEpClient* client, const KemString* sysVersion, const KemString* epId,
                                      const KemString* endpointName, const KemString* locationTag,
                                      const KemString* externalAddress, const KemString* localAddress,
                                      uint32_t heartbeatTimeout, const KemCsProxyInfo* proxyInfo, int32_t precedence,
                                      bool enableTls, const KemCsEpClientCallbacks* callbacks, void* userData);
// The same on a timer manager the caller runs (a test's virtual clock) instead of the
// client's own timer thread.
KemCsEpClient* KemCsEpClientConstructOnTimerManager(KemCsEpClient* client, KemTimerManager* timerManager,
                                                    const KemString* sysVersion, const KemString* epId,
                                                    const KemString* endpointName, const KemString* locationTag,
                                                    const KemString* externalAddress, const KemString* localAddress,
                                                    uint32_t heartbeatTimeout, const KemCsProxyInfo* proxyInfo,
                                                    int32_t precedence, bool enableTls,
                                                    const KemCsEpClientCallbacks* callbacks, void* userData);
void KemCsEpClientDestruct(KemCsEpClient* client);

bool KemCsEpClientChangeZmAddress(KemCsEpClient* client, const KemString* zmId, const KemString* zmAddress);
bool KemCsEpClientChangeZmAddressSecure(KemCsEpClient* client, const KemString* zmId, const KemString* zmAddress,
                                        const KemString* caList, const KemString* cert, const KemString* privateKey,
                                        const KemString* keyPassword, bool requirePeerCertificate);
bool KemCsEpClientStart(KemCsEpClient* client);
bool KemCsEpClientExit(KemCsEpClient* client);
void KemCsEpClientStop(KemCsEpClient* client);

bool KemCsEpClientSendEndpointChanged(KemCsEpClient* client, void* requestData, const KemString* conferenceId,
                                      const KemString* routerId, bool ringing, int32_t lastRing, bool alerting,
                                      int32_t lastAlert);
bool KemCsEpClientSendAppEvent(KemCsEpClient* client, void* requestData, const KemDataBuffer* data);

// Answers; each consumes the transaction and rejects (ResultCode 1) when not accepted or
// when the client left the states that allow the command.
bool KemCsEpClientJoinConfResponse(KemCsEpClient* client, KemCsEmcpTransaction* transaction, bool accepted);
bool KemCsEpClientStartRingResponse(KemCsEpClient* client, KemCsEmcpTransaction* transaction, bool accepted);
bool KemCsEpClientStartAlertResponse(KemCsEpClient* client, KemCsEmcpTransaction* transaction, bool accepted);
bool KemCsEpClientAppMsgResponse(KemCsEpClient* client, KemCsEmcpTransaction* transaction, bool accepted,
                                 const KemDataBuffer* resultData);

// A copy of the ParticipantId into out (constructed here), or null when none is known.
KemString* KemCsEpClientGetParticipantId(KemCsEpClient* client, KemString* out);
uint32_t KemCsEpClientGetState(KemCsEpClient* client);
uint32_t KemCsEpClientGetStatus(KemCsEpClient* client);

// The back-off decision for one timer tick while the status is a communication failure
// (ContactLost, ZmSysErr, NoComms): advances *counter and says whether this tick may retry.
// random gives 4 bytes (false: no random offset). Any other status resets the counter.
bool KemCsEpClientBackoffGrant(uint32_t* counter, uint32_t status, bool (*random)(void* buffer, size_t length));
