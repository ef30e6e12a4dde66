// AppZcapTransaction: one ZCAP exchange of an AppZcapClient, and what the application does
// with it: create the requests and indications it sends, answer the requests it receives,
// and read received messages in the application's own numbering. The transaction owns its
// message and its response; the client frees both when it closes the transaction.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/ZCAPEncoder.h"

enum AppZcapTransactionKind : uint32_t
{
    AppZcapKindOtherRequest = 0, // LectureMode, JoinToLegacy
    AppZcapKindExtension = 1,
    AppZcapKindBindUser = 2,
    AppZcapKindUnbindUser = 3,
    AppZcapKindMediaControl = 4,
    AppZcapKindKeypress = 5,
    AppZcapKindEventNotify = 6,
    AppZcapKindEventSubscribe = 7,
    AppZcapKindPublishCapabilities = 8,
    AppZcapKindRemoteControl = 9,
};

struct AppZcapTransaction
{
    AppZcapClient* client;
    uint32_t identifier; // RequestID or IndicationID; 0 for an extension
    ZCAP20Message* message;
    uint32_t kind;       // AppZcapTransactionKind
    ZCAP20Message* response;
    KemTimer* timer;     // only while a sent request waits
    uint32_t carrier;    // where the message came from (owner's numbering; 0 by default)
    bool linkVerified;   // BindUser: the channel's link is TLS with a verified peer
};

// The kind's name in log lines ("" for kinds 0 and 1).
const char* AppZcapTransactionKindName(uint32_t kind);
// A transaction of the client holding message (taken over) or null; frees nothing on failure.
AppZcapTransaction* AppZcapTransactionAllocate(AppZcapClient* client, ZCAP20Message* message, uint32_t kind,
                                               uint32_t identifier);
// Frees message, response, timer (waiting for a running callback) and the record.
void AppZcapTransactionFree(AppZcapTransaction* transaction);
// Where the transaction's message came from (AppZcapClientReceiveDataOn).
uint32_t AppZcapTransactionGetCarrier(const AppZcapTransaction* transaction);
// Queues the transaction's close on its client's worker.
bool AppZcapTransactionClose(AppZcapTransaction* transaction);

// Answer results: 1 OK; 2, 3, 4 Error with "None", "Unauthorized", "Invalid state".
enum AppZcapResult : uint32_t
{
    AppZcapResultOk = 1,
    AppZcapResultErrorNone = 2,
    AppZcapResultUnauthorized = 3,
    AppZcapResultInvalidState = 4,
};

// Outgoing requests and indications (null after logging the failed step). Send them with
// AppZcapTransactionSendRequest / SendIndication.
AppZcapTransaction* AppZcapPublishCapabilitiesTransactionCreate(AppZcapClient* client, const char* cameraIdentifier);
// kind: 0 camera-control endpoint updates, 1 conference information updates.
AppZcapTransaction* AppZcapEventSubscribeTransactionCreate(AppZcapClient* client, uint32_t kind, bool subscribe);
// command in application numbering (1 TiltDown ... 7 ViscaCommand); identifier and data only
// for 7, each optional.
AppZcapTransaction* AppZcapRemoteControlTransactionCreate(AppZcapClient* client, const char* sourceUri,
                                                          const char* destinationUri, uint32_t command,
                                                          const char* commandId, const char* commandData);
bool AppZcapTransactionSendRequest(AppZcapTransaction* transaction);
bool AppZcapTransactionSendIndication(AppZcapTransaction* transaction);

// Answers of received requests: the response is built and queued, and the client closes the
// transaction after sending it. False ("Response build failed") leaves it with the caller.
bool AppZcapBindUserTransactionRespond(AppZcapTransaction* transaction, uint32_t result, const char* reasonText,
                                       const char* challengeResponse);
bool AppZcapUnbindUserTransactionRespond(AppZcapTransaction* transaction, uint32_t result, const char* reasonText);
bool AppZcapMediaControlTransactionRespond(AppZcapTransaction* transaction, uint32_t result, const char* reasonText);
bool AppZcapEventNotifyTransactionRespond(AppZcapTransaction* transaction, uint32_t result, const char* reasonText);
bool AppZcapLectureModeTransactionRespond(AppZcapTransaction* transaction, uint32_t result, const char* reasonText);

// Accessors: the value, or the stated default when the message is not of the kind or the
// element is absent. Texts point into the message until the transaction is closed.
bool AppZcapEventNotifyTransactionHasFeccEndpointUpdate(const AppZcapTransaction* transaction);
bool AppZcapEventNotifyTransactionHasConferenceInfoUpdate(const AppZcapTransaction* transaction);
// The FeccEndpointUri texts; null when absent or empty.
const KemVector_KemString* AppZcapEventNotifyTransactionGetFeccEndpointList(const AppZcapTransaction* transaction);
const uint8_t* AppZcapEventNotifyTransactionGetRecording(const AppZcapTransaction* transaction);
const uint8_t* AppZcapEventNotifyTransactionGetWebcasting(const AppZcapTransaction* transaction);
const KemString* AppZcapRemoteControlTransactionGetSourceUri(const AppZcapTransaction* transaction);
const KemString* AppZcapRemoteControlTransactionGetDestinationUri(const AppZcapTransaction* transaction);
uint32_t AppZcapRemoteControlTransactionGetCommand(const AppZcapTransaction* transaction); // 0 when absent
const KemString* AppZcapRemoteControlTransactionGetCommandId(const AppZcapTransaction* transaction);
const KemString* AppZcapRemoteControlTransactionGetCommandData(const AppZcapTransaction* transaction);
uint32_t AppZcapMediaControlTransactionGetChannelCount(const AppZcapTransaction* transaction);
uint32_t AppZcapMediaControlTransactionGetCommand(const AppZcapTransaction* transaction);           // 6 otherwise
uint32_t AppZcapMediaControlTransactionGetMediaType(const AppZcapTransaction* transaction, uint32_t index);   // 6
uint32_t AppZcapMediaControlTransactionGetMediaSource(const AppZcapTransaction* transaction, uint32_t index); // 3
// 0 lecture on, 1 off, 2 absent or another update.
uint32_t AppZcapLectureModeTransactionGetStage(const AppZcapTransaction* transaction);
// Empty text when absent; null for another update.
const KemString* AppZcapLectureModeTransactionGetPresenter(const AppZcapTransaction* transaction);
// 0 muteAudio "true", 1 "false", 2 absent or another update.
uint32_t AppZcapLectureModeTransactionGetMuteAudio(const AppZcapTransaction* transaction);
// 0 when a HandDismissedNotification is carried, 1 otherwise.
uint32_t AppZcapLectureModeTransactionGetHandDismissed(const AppZcapTransaction* transaction);

// BindUser request: null (or false) as soon as a step of the path is missing.
const KemString* AppZcapBindUserGetUsername(const AppZcapTransaction* transaction);
const KemString* AppZcapBindUserGetChallenge(const AppZcapTransaction* transaction);
const KemString* AppZcapBindUserGetDisplayName(const AppZcapTransaction* transaction);
const KemString* AppZcapBindUserGetLanguage(const AppZcapTransaction* transaction);
// The Bitrate of the first limit whose mapped source and type are the ones given.
const uint32_t* AppZcapBindUserGetBitrateLimit(const AppZcapTransaction* transaction, uint32_t source, uint32_t type);
bool AppZcapBindUserGetDscpValues(const AppZcapTransaction* transaction, uint32_t values[5]);
// Whether the BindUser came over a TLS link with a verified peer; refuse to answer otherwise.
bool AppZcapBindUserIsLinkVerified(const AppZcapTransaction* transaction);

// Wire values to the application's numbering.
uint32_t AppZcapMapMediaSource(uint32_t value);    // 0, 1, 2 as is; else 3
uint32_t AppZcapMapMediaType(uint32_t value);      // Video 1, Audio 3, None 0, Recording 4, Application 2, Speaker 5; else 6
uint32_t AppZcapMapIndicationValue(uint32_t value); // camera control to camera command; else 0
uint32_t AppZcapMapMediaCommand(uint32_t value);   // None 0, Mute 1, Unmute 2, Silence 3, Pause 4, Unpause 5; else 6
