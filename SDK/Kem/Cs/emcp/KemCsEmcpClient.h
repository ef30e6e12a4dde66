// KemCsEmcpClient: the endpoint's end of the EMCP connection to the conference manager. It
// keeps the manager's identity and address (plain, or over TLS with certificate checks), one
// contact to the manager through the contact manager, sends the endpoint's notifications as
// requests acknowledged within 8 s, answers commands and hands every received command and
// acknowledgement to its owner through 17 callbacks. It interprets no command but Connect.
//
// Threads: the contact manager's socket and timer threads call the contact callbacks; the
// owner's threads call the senders and address changes. The lock guards the address, TLS
// settings, verification state, MessageId counter and current contact; callbacks run
// without it. Contact references are taken under the lock, deleted and released outside it.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Cs/transport/KemCsContactMgr.h"
#include "Cs/transport/KemCsProxyInfo.h"

struct KemCsEmcpClient;

// A received command: the connection it came on (one reference, held until the command is
// answered through a response sender or released) and its MessageId.
struct KemCsEmcpTransaction
{
    KemCsConnMgrConn* connection;
    uint32_t messageId;
};

// Drops the transaction's connection reference without answering.
void KemCsEmcpTransactionRelease(KemCsEmcpTransaction* transaction);

// Request kinds kept with each pending notification.
enum : int32_t
{
    KemCsEmcpRequestJoin = 1,
    KemCsEmcpRequestExit,
    KemCsEmcpRequestHeartbeat,
    KemCsEmcpRequestEndpointChanged,
    KemCsEmcpRequestAppEvent,
    KemCsEmcpRequestConnCheck,
};

const char* KemCsEmcpRequestTypeName(int32_t kind);
const char* KemCsEmcpCommandTypeName(uint32_t kind);

// Every callback gets the client and the user data first. Command callbacks own the
// transaction they are given and must answer it or release it. Acknowledgement callbacks get
// the request data of the notification and whether an answer was received (false: time-out,
// error or mismatch, with the fixed values of a missing answer). Texts and buffers are valid
// during the call only. All entries but connCheckAck are required.
struct KemCsEmcpClientCallbacks
{
    void (*startUpdates)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction);
    void (*joinConf)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction,
                     const KemString* conferenceId, const KemString* displayName, bool resume,
                     const KemString* routerId, const KemString* routerAddress, const KemString* routerInfo,
                     const KemDataBuffer* appInfo);
    void (*leaveConf)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction);
    void (*startRing)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction,
                      const KemString* source, uint32_t duration, const KemDataBuffer* ringInfo);
    void (*stopRing)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction);
    void (*startAlert)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction,
                       const KemString* target, const KemDataBuffer* alertInfo);
    void (*stopAlert)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction,
                      uint32_t reasonCode);
    void (*endpointStatus)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction);
    void (*appMsg)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction,
                   const KemDataBuffer* appMsg);
    void (*reset)(KemCsEmcpClient* client, void* userData, KemCsEmcpTransaction transaction, uint32_t resetType);
    void (*joinAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received, uint32_t rejectCode,
                    const KemString* version, const KemString* sessionId, const KemString* participantId);
    void (*exitAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received);
    void (*heartbeatAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received,
                         uint32_t heartbeatStatus);
    void (*endpointChangedAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received,
                               uint32_t resultCode);
    void (*appEventAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received,
                        uint32_t resultCode);
    void (*connCheckAck)(KemCsEmcpClient* client, void* userData, void* requestData, bool received,
                         const KemString* senderId, const KemString* localAddress);
    void (*connect)(KemCsEmcpClient* client, void* userData, const KemString* endpointId, const KemString* senderId,
                    const KemString* localAddress, bool connectOk);
};

struct KemCsEmcpClient
{
    KemString sysVersion;
    KemString epId;
    void* userData;
    KemCsEmcpClientCallbacks callbacks;
    KemCsContactMgr contactMgr;
    KemMutex lock; // over every field below
    uint32_t nextMessageId;
    KemString zmId;
    KemString zmAddress;
    bool hasZmAddress;
    KemString hostName; // the part of a secure address the manager's certificate must match
    bool isSecure;
    bool requirePeerCertificate;
    KemString caList, cert, privateKey, keyPassword;
    bool hasCaList, hasCert, hasPrivateKey, hasKeyPassword;
    bool verifyManager;
    bool verifyManagerHostName; // with verifyManager: the certificate must also name the host
    bool verified;
    const KemCsConnMgrConn* verifiedConnection; // identity of the connection verified last
    uint64_t verifiedConnectionId;
    KemCsContactMgrContact* contact; // the current contact, one reference
};

// Null, nothing logged, when epId is empty, the timer manager is missing, socketEngines is 0
// or a required callback is missing. sysVersion null: the module's version text.
KemCsEmcpClient* KemCsEmcpClientConstruct(KemCsEmcpClient* client, const KemString* sysVersion,
                                          const KemString* epId, KemTimerManager* timerManager,
                                          uint32_t socketEngines, int32_t threadPriority,
                                          const KemCsProxyInfo* proxyInfo, int32_t precedence, bool enableTls,
                                          const KemCsEmcpClientCallbacks* callbacks, void* userData);
void KemCsEmcpClientDestruct(KemCsEmcpClient* client);
// Starts the contact manager (accepts and connects from then on).
void KemCsEmcpClientStart(KemCsEmcpClient* client);
// Drops the contact, then stops the contact manager.
void KemCsEmcpClientStop(KemCsEmcpClient* client);
// Drops the current contact (a later request makes a new one).
void KemCsEmcpClientDisconnectVm(KemCsEmcpClient* client);
// Sets (or clears, with an empty or null address) the manager's identity and address; a
// non-empty address needs an identity unless compatibility mode 204 is on ("ZivraManager"
// stands in). Neither change disconnects.
bool KemCsEmcpClientChangeZmAddress(KemCsEmcpClient* client, const KemString* zmId, const KemString* zmAddress);
bool KemCsEmcpClientChangeZmAddressSecure(KemCsEmcpClient* client, const KemString* zmId,
                                          const KemString* zmAddress, const KemString* caList,
                                          const KemString* cert, const KemString* privateKey,
                                          const KemString* keyPassword, bool requirePeerCertificate);
// Whether the manager's certificate is checked against its host name (on by default).
void KemCsEmcpClientSetVerifyManager(KemCsEmcpClient* client, bool verify);
// With the manager verified: whether its certificate must also name the host (on by default).
// Off, the chain is still checked against the authority list; only the name is not.
void KemCsEmcpClientSetVerifyManagerHostName(KemCsEmcpClient* client, bool verifyHostName);
// The current contact with a new reference, connecting one when an address is set; or null.
KemCsContactMgrContact* KemCsEmcpClientGetSendContact(KemCsEmcpClient* client);

// Notifications: false when there is no contact or the message cannot be built or sent.
bool KemCsEmcpClientSendJoin(KemCsEmcpClient* client, void* requestData, const KemString* localAddress,
                             const KemString* sessionId, const KemString* endpointName, const KemString* locationTag,
                             const KemString* externalAddress, uint32_t heartbeatTimeout);
bool KemCsEmcpClientSendExit(KemCsEmcpClient* client, void* requestData);
bool KemCsEmcpClientSendHeartbeat(KemCsEmcpClient* client, void* requestData);
bool KemCsEmcpClientSendEndpointChanged(KemCsEmcpClient* client, void* requestData, const KemString* conferenceId,
                                        const KemString* routerId, bool ringing, int32_t lastRing, bool alerting,
                                        int32_t lastAlert);
bool KemCsEmcpClientSendAppEvent(KemCsEmcpClient* client, void* requestData, const KemDataBuffer* eventData);
bool KemCsEmcpClientSendConnCheck(KemCsEmcpClient* client, void* requestData);

// Responses go straight onto the command's connection; each consumes the transaction.
bool KemCsEmcpClientSendConnectResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction, bool connectOk);
bool KemCsEmcpClientSendStartUpdatesResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                             int32_t resultCode);
bool KemCsEmcpClientSendJoinConfResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                         int32_t resultCode);
bool KemCsEmcpClientSendLeaveConfResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                          int32_t resultCode);
bool KemCsEmcpClientSendStartRingResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                          int32_t resultCode);
bool KemCsEmcpClientSendStopRingResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                         int32_t resultCode);
bool KemCsEmcpClientSendStartAlertResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                           int32_t resultCode);
bool KemCsEmcpClientSendStopAlertResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                          int32_t resultCode);
bool KemCsEmcpClientSendResetResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                      int32_t resultCode);
bool KemCsEmcpClientSendEndpointStatusResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                               const KemString* conferenceId, const KemString* routerId,
                                               bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert);
bool KemCsEmcpClientSendAppMsgResponse(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction,
                                       int32_t resultCode, const KemDataBuffer* resultData);
// A MessageError for a received message on its connection.
bool KemCsEmcpClientSendError(KemCsEmcpClient* client, int32_t errVal, uint32_t messageId,
                              KemCsConnMgrConn* connection);

// Entry of received messages (the contact manager's callbacks call it; tests may too): the
// text as it arrived on connection, with the contact it belongs to or none.
void KemCsEmcpClientProcessMsg(KemCsEmcpClient* client, const char* text, uint32_t length,
                               KemCsContactMgrContact* contact, KemCsConnMgrConn* connection);
