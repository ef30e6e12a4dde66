// KemCsEmcp: EMCP messages as the endpoint builds and reads them. Builders turn the
// endpoint's data into the complete text of one response, notification or message error;
// KemCsEmcpMessageConstruct decodes a received text, and one getter per command and
// acknowledgement takes its fields out. The module also owns the endpoint's EMCP version
// text ("1.6.2") and the compatibility mode that replaces it with an older manager's.
//
// The module state is process-wide and unlocked: the mode is set on the EMCP client's
// thread before that run builds or checks any message; everything else only reads it.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemString.h"
#include "Cs/emcp/KemCsEmcpParser.h"

// Content kinds of a message.
enum : uint32_t
{
    KemCsEmcpContentCommand = 1,
    KemCsEmcpContentResponse = 2,
    KemCsEmcpContentNotification = 3,
    KemCsEmcpContentAcknowledgement = 4,
    KemCsEmcpContentMessageError = 5,
};

// Message kinds inside a Command or Response (12: an element the endpoint does not know).
enum : uint32_t
{
    KemCsEmcpCommandConnect = 1,
    KemCsEmcpCommandStartUpdates,
    KemCsEmcpCommandJoinConf,
    KemCsEmcpCommandLeaveConf,
    KemCsEmcpCommandStartRing,
    KemCsEmcpCommandStopRing,
    KemCsEmcpCommandStartAlert,
    KemCsEmcpCommandStopAlert,
    KemCsEmcpCommandEndpointStatus,
    KemCsEmcpCommandAppMsg,
    KemCsEmcpCommandReset,
    KemCsEmcpCommandUnknown,
};

// Message kinds inside a Notification or Acknowledgement (7: unknown).
enum : uint32_t
{
    KemCsEmcpNotificationJoin = 1,
    KemCsEmcpNotificationExit,
    KemCsEmcpNotificationHeartbeat,
    KemCsEmcpNotificationEndpointChanged,
    KemCsEmcpNotificationAppEvent,
    KemCsEmcpNotificationConnCheck,
    KemCsEmcpNotificationUnknown,
};

// Compatibility modes: none ("1.6.2"), an older manager of version "1.05" or "1.06".
enum : uint32_t
{
    KemCsEmcpCompatibilityNone = 0,
    KemCsEmcpCompatibility204 = 204,
    KemCsEmcpCompatibility214 = 214,
};

#define KEM_CS_EMCP_VERSION "1.6.2"

// ---- module ------------------------------------------------------------------------------

// Counted start: brings up the utilities, the operating-system layer, the transports, the
// XML reader, the connection and contact managers, registers "KemCsEmcp" and sets the
// version text to "1.6.2" with compatibility mode 0. False, with nothing left started,
// when a step fails.
bool KemCsEmcpInitialize();
void KemCsEmcpUninitialize();
int KemCsEmcpGetLogCategory();
// The version text every built message carries.
const KemString* KemCsEmcpGetVersion();
// True when the first two dotted numbers of version equal those of the current version text.
bool KemCsEmcpVersionIsCompatible(const KemString* version);
// 0, 204 or 214; anything else is refused and leaves the mode as it was.
bool KemCsEmcpSetCompatibilityMode(uint32_t mode);
uint32_t KemCsEmcpGetCompatibilityMode();

// ---- builders ----------------------------------------------------------------------------
// Each takes an output string that is not constructed yet, the message id and the sender.
// On success it constructs the output on the default allocator with the whole message text
// and returns it; on failure it logs one ERROR line, leaves the output unconstructed and
// returns null. Result codes and the error value are positions in their enumerations
// (0 "OK", 1 "unknown"; 0 SysError ... 8 ConnectExpected); a value outside its list is
// never sent: the builder fails.

KemString* KemCsEmcpConnectResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                             bool connectOk);
KemString* KemCsEmcpStartUpdatesResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                  int32_t resultCode);
KemString* KemCsEmcpJoinConfResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                              int32_t resultCode);
KemString* KemCsEmcpLeaveConfResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                               int32_t resultCode);
KemString* KemCsEmcpStartRingResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                               int32_t resultCode);
KemString* KemCsEmcpStopRingResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                              int32_t resultCode);
KemString* KemCsEmcpStartAlertResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                int32_t resultCode);
KemString* KemCsEmcpStopAlertResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                               int32_t resultCode);
// conferenceId and routerId: null or empty leaves them out; lastRing and lastAlert 0 too.
KemString* KemCsEmcpEndpointStatusResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                    const KemString* conferenceId, const KemString* routerId,
                                                    bool ringing, int32_t lastRing, bool alerting,
                                                    int32_t lastAlert);
// resultData: null or empty leaves it out; the payload is shared, not copied.
KemString* KemCsEmcpAppMsgResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                            int32_t resultCode, const KemDataBuffer* resultData);
KemString* KemCsEmcpResetResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                           int32_t resultCode);

// sysVersion is required; the other texts are left out when null or empty; a heartbeat
// time-out of 1 to 19 s is written as 20, 0 leaves it out. In a compatibility mode the
// version is the compatibility text and neither external address nor time-out is written.
KemString* KemCsEmcpJoinNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                              const KemString* sysVersion, const KemString* localAddress,
                                              const KemString* sessionId, const KemString* endpointName,
                                              const KemString* locationTag, const KemString* externalAddress,
                                              uint32_t heartbeatTimeout);
KemString* KemCsEmcpExitNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender);
KemString* KemCsEmcpHeartbeatNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender);
KemString* KemCsEmcpEndpointChangedNotificationConstruct(KemString* output, uint32_t idNum,
                                                         const KemString* sender, const KemString* conferenceId,
                                                         const KemString* routerId, bool ringing,
                                                         int32_t lastRing, bool alerting, int32_t lastAlert);
// The event data is required and shared, not copied.
KemString* KemCsEmcpAppEventNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                  const KemDataBuffer* eventData);
// Null at once, without a log line, in compatibility mode 204 (those managers know no ConnCheck).
KemString* KemCsEmcpConnCheckNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender);
KemString* KemCsEmcpErrorConstruct(KemString* output, uint32_t idNum, const KemString* sender, int32_t errVal);

// The common tails of the builders: the filled choice becomes the message text.
KemString* KemCsEmcpResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                      const KemCsEmcpParserResponse* response);
KemString* KemCsEmcpNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                          const KemCsEmcpParserNotification* notification);

// ---- reading -----------------------------------------------------------------------------

// A received message. Every text, number and buffer a getter hands out points into the
// decoded message and stays valid until KemCsEmcpMessageDestruct.
struct KemCsEmcpMessage
{
    KemCsEmcpParserMessage* decoded;
    const KemCsEmcpParserContent* content;
    const KemString* version;
    const KemString* senderId;
    uint32_t messageId;
    uint32_t contentKind;
    // The kind inside the group (commands 1-12, notifications 1-7), or the error number of
    // a MessageError (KEM_XSD_ENUM_INVALID when its text is none of the list).
    uint32_t messageKind;
    const void* body; // the group's message choice (content kinds 1 to 4)
};

// Decodes text into message; null when the text is not an EMCP message or its content is
// unknown (the caller drops it).
KemCsEmcpMessage* KemCsEmcpMessageConstruct(KemCsEmcpMessage* message, const char* text, uint32_t length);
void KemCsEmcpMessageDestruct(KemCsEmcpMessage* message);
bool KemCsEmcpMessageGetInfo(const KemCsEmcpMessage* message, const KemString** version,
                             const KemString** senderId, uint32_t* messageId, uint32_t* contentKind);

// Command getters: false unless the message is a Command of the getter's kind, the output
// pointers are given and the required fields are present and recognised. Optional texts
// and payloads are null when absent.
bool KemCsEmcpMessageGetCommandConnect(const KemCsEmcpMessage* message, const KemString** endpointId);
bool KemCsEmcpMessageGetCommandStartUpdates(const KemCsEmcpMessage* message);
bool KemCsEmcpMessageGetCommandJoinConf(const KemCsEmcpMessage* message, const KemString** conferenceId,
                                        const KemString** displayName, bool* resume, const KemString** routerId,
                                        const KemString** routerAddress, const KemString** routerInfo,
                                        const KemDataBuffer** appInfo);
bool KemCsEmcpMessageGetCommandLeaveConf(const KemCsEmcpMessage* message);
// duration: 0 when absent.
bool KemCsEmcpMessageGetCommandStartRing(const KemCsEmcpMessage* message, const KemString** source,
                                         uint32_t* duration, const KemDataBuffer** ringInfo);
bool KemCsEmcpMessageGetCommandStopRing(const KemCsEmcpMessage* message);
bool KemCsEmcpMessageGetCommandStartAlert(const KemCsEmcpMessage* message, const KemString** target,
                                          const KemDataBuffer** alertInfo);
bool KemCsEmcpMessageGetCommandStopAlert(const KemCsEmcpMessage* message, uint32_t* reasonCode);
bool KemCsEmcpMessageGetCommandEndpointStatus(const KemCsEmcpMessage* message);
bool KemCsEmcpMessageGetCommandAppMsg(const KemCsEmcpMessage* message, const KemDataBuffer** appMsg);
bool KemCsEmcpMessageGetCommandReset(const KemCsEmcpMessage* message, uint32_t* resetType);

// Acknowledgement getters, the same rules; absent codes read as OK.
bool KemCsEmcpMessageGetAcknowledgementJoin(const KemCsEmcpMessage* message, uint32_t* rejectCode,
                                            const KemString** version, const KemString** sessionId,
                                            const KemString** participantId);
bool KemCsEmcpMessageGetAcknowledgementExit(const KemCsEmcpMessage* message);
bool KemCsEmcpMessageGetAcknowledgementHeartbeat(const KemCsEmcpMessage* message, uint32_t* heartbeatStatus);
bool KemCsEmcpMessageGetAcknowledgementEndpointChanged(const KemCsEmcpMessage* message, uint32_t* resultCode);
bool KemCsEmcpMessageGetAcknowledgementAppEvent(const KemCsEmcpMessage* message, uint32_t* resultCode);
bool KemCsEmcpMessageGetAcknowledgementConnCheck(const KemCsEmcpMessage* message);
