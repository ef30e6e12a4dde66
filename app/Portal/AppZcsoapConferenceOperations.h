// AppZcsoapConferenceOperations: the portal operations of conferences and calls, the
// directory and contacts, rooms, in-conference moderation, room links and webcasts,
// recording, the client version, the browser access key and file downloads. They follow the
// common shape of AppZcsoapOperations.h: each writes its request (every value escaped),
// posts it and copies what it needs from the answer into its operation record, and returns
// its outcome (0, 2000, 2001, an HTTP status or the stack's own result).
//
// Records are packed and their texts NUL-terminated and cut to their field. Every record
// with a result word expects the request layer to preset it to 1001; operations write 1000,
// 1001 or the code a fault maps to (AppZcsoapClient.h). Records holding a KemString or a
// FILE* are not packed, and their sizes are this platform's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Os/KemString.h"
#include "app/Portal/AppZcsoapOperations.h"

#define APP_ZCSOAP_MAX_ENTITIES 32

#pragma pack(push, 1)

// The head of the four per-participant moderation records (mute and unmute audio, start and
// stop video): the request tag comes before the plug-in result there.
struct AppZcsoapModerationHead
{
    uint32_t requestType;
    uint32_t sequenceNumber;
    uint32_t requestTag;
    uint32_t pluginResult; // preset 0
    uint32_t httpStatus;   // preset 200
};

// ---- Conference entry and calls ------------------------------------------------------------

struct AppZcsoapJoinConferenceRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129]; // sent when not empty
    char extension[64];     // else this when not empty; both empty: an empty conferenceID
    char roomPin[17];
    char displayName[128]; // the request layer's: the name a join by display name searches for
    char referenceNumber[64];
    uint32_t result;
    uint32_t faultKind;
};

struct AppZcsoapJoinIpcConferenceRecord
{
    AppZcsoapRecordHead head;
    char localPart[260];
    char domain[260];
    char roomPin[17];
    char referenceNumber[64];
    uint32_t result;
    uint32_t faultKind;
};

struct AppZcsoapStartMyConferenceRecord
{
    AppZcsoapRecordHead head;
    char referenceNumber[64];
    uint32_t result; // 1000 from the start; changed only after a status other than 200
    char status[9];
};

struct AppZcsoapJoinConferenceGuestRecord
{
    AppZcsoapRecordHead head;
    uint32_t guestId;
    char roomPin[17];
    char referenceNumber[64];
    uint8_t ok;         // 1 when the answer's OK text is "OK"
    uint32_t result;    // written only after a status other than 200
    uint32_t faultKind; // likewise
};

// Entity types of calls and invitations.
enum : int32_t
{
    AppZcsoapEntityMember = 1,
    AppZcsoapEntityRoom = 2,
    AppZcsoapEntityLegacy = 3
};

struct AppZcsoapDirectCallRecord
{
    AppZcsoapRecordHead head;
    int32_t entityType;
    char entityId[129];
    char inviteText[129];  // the address called when a legacy callee has no entity ID
    char displayName[128]; // the request layer's: the name a call by display name searches for
    uint32_t result;
};

struct AppZcsoapInviteToConferenceRecord
{
    AppZcsoapRecordHead head;
    int32_t entityType;
    char conferenceId[129];
    char entityId[129];
    char inviteText[129]; // sent in place of the entity ID for a legacy device
    uint32_t result;
};

struct AppZcsoapDropParticipantRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    char participantId[129];
    uint32_t result;
};

struct AppZcsoapGetParticipantsRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    int32_t start;
    int32_t limit;
    int32_t descending; // non-zero: dir "DESC"
    uint8_t details;    // the request layer's (participants with details); the request is the same
    uint32_t result;
    uint32_t total;
    uint32_t count;
    uint32_t recorderId; // 0 when the answer names none
    AppZcsoapEntity participants[APP_ZCSOAP_MAX_ENTITIES];
};

// ---- Directory and contacts ----------------------------------------------------------------

// Search and search my contacts.
struct AppZcsoapSearchRecord
{
    AppZcsoapRecordHead head;
    int32_t start;
    int32_t limit;
    int32_t sortByExtension; // non-zero: sortBy "extension", else "name"
    int32_t descending;
    char query[128];
    uint32_t result;
    uint32_t total;
    uint32_t count;
    AppZcsoapEntity entities[APP_ZCSOAP_MAX_ENTITIES];
};

struct AppZcsoapSearchByEntityIdRecord
{
    AppZcsoapRecordHead head;
    char entityId[129];
    uint8_t withFilter; // 1: sortBy, dir and query are sent too
    int32_t start;
    int32_t limit;
    int32_t sortByExtension;
    int32_t descending;
    char query[128];
    uint32_t result;
    uint32_t total;
    uint32_t count;
    AppZcsoapEntity entities[APP_ZCSOAP_MAX_ENTITIES];
};

struct AppZcsoapGetEntityByEntityIdRecord
{
    AppZcsoapRecordHead head;
    char entityId[129];
    uint32_t result;
    uint32_t total;
    uint32_t count;
    AppZcsoapEntity entities[APP_ZCSOAP_MAX_ENTITIES];
};

struct AppZcsoapGetEntityByRoomKeyRecord
{
    AppZcsoapRecordHead head;
    char roomKey[128];
    AppZcsoapEntity entity;
    uint32_t result; // left as preset after a failure other than a status other than 200
    uint32_t faultKind;
};

struct AppZcsoapMyAccountRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    AppZcsoapEntity entity;
};

// Add to and remove from my contacts.
struct AppZcsoapContactRecord
{
    AppZcsoapRecordHead head;
    char entityId[129];
    uint32_t result;
};

// ---- Rooms ---------------------------------------------------------------------------------

struct AppZcsoapCreateRoomRecord
{
    AppZcsoapRecordHead head;
    char name[128];
    char extension[64];
    uint32_t result;
    AppZcsoapEntity room;
};

// Delete a room, remove its PIN, and the room-link operations that take only a room.
struct AppZcsoapRoomRecord
{
    AppZcsoapRecordHead head;
    char roomId[129];
    uint32_t result;
};

// Create a room PIN, a webcast PIN or a moderator PIN.
struct AppZcsoapRoomPinRecord
{
    AppZcsoapRecordHead head;
    char roomId[129];
    char pin[17];
    uint32_t result;
};

// Lock and unlock a room.
struct AppZcsoapLockRoomRecord
{
    AppZcsoapRecordHead head;
    char roomId[129];
    char moderatorPin[17]; // empty: not sent
    uint32_t result;
};

// ---- Client version and browser access key -------------------------------------------------

struct AppZcsoapClientVersionRecord
{
    AppZcsoapRecordHead head;
    int32_t clientType;      // 0 to 10; another value fails before anything is sent
    uint8_t flag;            // the request layer's
    char portalAddress[257]; // the request layer's: where the version is asked
    char currentTag[257];    // out
    char installerUri[936];  // out
};

struct AppZcsoapBrowserAccessKeyRecord
{
    AppZcsoapRecordHead head;
    char browserAccessKey[257]; // out; an empty key fails the read
};

// ---- In-conference moderation --------------------------------------------------------------

// Mute and unmute audio, start and stop video: the moderation head.
struct AppZcsoapParticipantControlRecord
{
    AppZcsoapModerationHead head;
    char conferenceId[129];
    char participantId[129]; // sent as stored
    uint32_t result;
};

struct AppZcsoapGetConferenceIdRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char conferenceId[129]; // out; kept when the answer names none
};

// Drop all, client-side mute of all audio.
struct AppZcsoapConferenceAllRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    char moderatorPin[17]; // empty: not sent
    uint32_t result;
};

// Server-side audio and video mute of all (the flag: 1 mutes), client-side video mute of all
// (the flag is not read).
struct AppZcsoapConferenceAllControlRecord
{
    AppZcsoapRecordHead head;
    uint8_t mute;
    char conferenceId[129];
    char moderatorPin[17];
    uint32_t result;
};

// Silence the speaker of one participant or of all; the answer is copied back.
struct AppZcsoapSilenceSpeakerRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    int32_t participantId;
    uint8_t silenceState;
    char moderatorPin[17];
    uint32_t result;
};

// Raise and lower the hand; the guest form (chosen by the client's service) sends the guest
// identifier and user name.
struct AppZcsoapLectureHandRecord
{
    AppZcsoapRecordHead head;
    uint8_t raise; // the request layer's: 1 raises, any other value lowers
    uint32_t guestId;
    char userName[128];
    uint32_t result;
};

// ---- Room links, PINs, webcast and invitations ---------------------------------------------

struct AppZcsoapGetModeratorUrlRecord
{
    AppZcsoapRecordHead head;
    char roomId[129];
    uint32_t result;
    char moderatorUrl[257];
    uint8_t hasModeratorPin;
};

struct AppZcsoapCreateScheduledRoomRecord
{
    AppZcsoapRecordHead head;
    uint8_t setPin; // 1 asks for a PIN
    uint32_t result;
    char extension[17];
    char pin[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomUrl[257];
};

struct AppZcsoapGetInviteContentRecord
{
    AppZcsoapRecordHead head;
    char roomId[129]; // empty: not sent
    uint32_t result;
    char content[1500];
    char subject[1500];
};

// Room access option numbers.
enum : int32_t
{
    AppZcsoapAccessRoomUrl = 1,
    AppZcsoapAccessExtension = 2,
    AppZcsoapAccessPin = 3,
    AppZcsoapAccessDialInNumber = 4,
    AppZcsoapAccessOther = 5
};

struct AppZcsoapRoomAccessOption
{
    int32_t option;
    char value[128];
};

struct AppZcsoapGetRoomAccessOptionsRecord
{
    AppZcsoapRecordHead head;
    char roomId[129]; // empty: not sent
    uint32_t result;
    uint32_t optionCount;
    AppZcsoapRoomAccessOption options[4];
};

// ---- Recording -----------------------------------------------------------------------------

struct AppZcsoapStartRecordingRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    char recorderPrefix[64];
    uint8_t webcast;       // 1 also webcasts
    char moderatorPin[17]; // never sent by the start request
    uint32_t result;
};

// Stop, pause and resume.
struct AppZcsoapRecordingControlRecord
{
    AppZcsoapRecordHead head;
    char conferenceId[129];
    int32_t recorderId;
    char moderatorPin[17];
    uint32_t result;
};

struct AppZcsoapRecordingProfile
{
    char recorderPrefix[64];
    char description[64];
};

struct AppZcsoapRecordingProfilesRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    uint32_t profileCount;
    AppZcsoapRecordingProfile profiles[16];
};

#pragma pack(pop)

// Not packed: they hold a string, a file or a function.

struct AppZcsoapGetWebcastUrlRecord
{
    AppZcsoapRecordHead head;
    char roomId[129];
    uint32_t result;
    uint8_t hasWebcastPin;
    uint8_t hasAddress; // address is constructed (on the client's allocator) and the record's to destruct
    KemString address;
};

// Progress of a download: (user data, total bytes, bytes so far); a non-zero answer asks to
// stop (the stack may not heed it).
typedef int (*AppZcsoapDownloadProgress)(void* userData, double total, double received);

struct AppZcsoapFileDownloadRecord
{
    AppZcsoapRecordHead head;
    char url[936];
    AppZcsoapDownloadProgress progress; // may be null
    void* progressUserData;
    FILE* outputFile;    // opened by the request layer; closed (and set null) by a failed download
    char filePath[4096]; // UTF-8; removed when the download fails
};

// ---- Operations ----------------------------------------------------------------------------

uint32_t AppZcsoapJoinConference(AppZcsoapClient* client, AppZcsoapJoinConferenceRecord* record);
uint32_t AppZcsoapJoinIpcConference(AppZcsoapClient* client, AppZcsoapJoinIpcConferenceRecord* record);
uint32_t AppZcsoapStartMyConference(AppZcsoapClient* client, AppZcsoapStartMyConferenceRecord* record);
uint32_t AppZcsoapJoinConferenceGuest(AppZcsoapClient* client, AppZcsoapJoinConferenceGuestRecord* record);
uint32_t AppZcsoapDirectCallRequest(AppZcsoapClient* client, AppZcsoapDirectCallRecord* record);
uint32_t AppZcsoapInviteToConferenceRequest(AppZcsoapClient* client, AppZcsoapInviteToConferenceRecord* record);
uint32_t AppZcsoapDropParticipantRequest(AppZcsoapClient* client, AppZcsoapDropParticipantRecord* record);
uint32_t AppZcsoapGetParticipantsRequest(AppZcsoapClient* client, AppZcsoapGetParticipantsRecord* record);

uint32_t AppZcsoapSearchRequest(AppZcsoapClient* client, AppZcsoapSearchRecord* record);
uint32_t AppZcsoapSearchMyContactsRequest(AppZcsoapClient* client, AppZcsoapSearchRecord* record);
uint32_t AppZcsoapSearchByEntityIdRequest(AppZcsoapClient* client, AppZcsoapSearchByEntityIdRecord* record);
uint32_t AppZcsoapGetEntityByEntityIdRequest(AppZcsoapClient* client, AppZcsoapGetEntityByEntityIdRecord* record);
uint32_t AppZcsoapGetEntityByRoomKey(AppZcsoapClient* client, AppZcsoapGetEntityByRoomKeyRecord* record);
uint32_t AppZcsoapMyAccountRequest(AppZcsoapClient* client, AppZcsoapMyAccountRecord* record);
uint32_t AppZcsoapAddToMyContactsRequest(AppZcsoapClient* client, AppZcsoapContactRecord* record);
uint32_t AppZcsoapRemoveFromMyContactsRequest(AppZcsoapClient* client, AppZcsoapContactRecord* record);

uint32_t AppZcsoapCreateRoomRequest(AppZcsoapClient* client, AppZcsoapCreateRoomRecord* record);
uint32_t AppZcsoapDeleteRoomRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapCreateRoomPinRequest(AppZcsoapClient* client, AppZcsoapRoomPinRecord* record);
uint32_t AppZcsoapRemoveRoomPinRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapLockRoomRequest(AppZcsoapClient* client, AppZcsoapLockRoomRecord* record);
uint32_t AppZcsoapUnlockRoomRequest(AppZcsoapClient* client, AppZcsoapLockRoomRecord* record);

// These three read no fault; *httpStatus receives the status (may be null).
uint32_t AppZcsoapGetClientVersion(AppZcsoapClient* client, AppZcsoapClientVersionRecord* record, uint32_t* httpStatus);
uint32_t AppZcsoapGetClientVersionAsGuest(AppZcsoapClient* client, AppZcsoapClientVersionRecord* record,
                                          uint32_t* httpStatus);
uint32_t AppZcsoapGetBrowserAccessKey(AppZcsoapClient* client, AppZcsoapBrowserAccessKeyRecord* record,
                                      uint32_t* httpStatus);
// Downloads record->url into record->outputFile. A download that ends early (a short or cut
// body, a write error, another status) fails: the file is closed, removed and set null.
uint32_t AppZcsoapGetFileDownload(AppZcsoapClient* client, AppZcsoapFileDownloadRecord* record, uint32_t* httpStatus);

uint32_t AppZcsoapMuteAudioRequest(AppZcsoapClient* client, AppZcsoapParticipantControlRecord* record);
uint32_t AppZcsoapUnmuteAudioRequest(AppZcsoapClient* client, AppZcsoapParticipantControlRecord* record);
uint32_t AppZcsoapStartVideoRequest(AppZcsoapClient* client, AppZcsoapParticipantControlRecord* record);
uint32_t AppZcsoapStopVideoRequest(AppZcsoapClient* client, AppZcsoapParticipantControlRecord* record);
uint32_t AppZcsoapGetConferenceIdRequest(AppZcsoapClient* client, AppZcsoapGetConferenceIdRecord* record);
// The conference-wide commands: a fault keeps the code it maps to (outcome 2001).
uint32_t AppZcsoapDropAllRequest(AppZcsoapClient* client, AppZcsoapConferenceAllRecord* record);
uint32_t AppZcsoapControlAudioServerAllRequest(AppZcsoapClient* client, AppZcsoapConferenceAllControlRecord* record);
uint32_t AppZcsoapMuteAudioClientAllRequest(AppZcsoapClient* client, AppZcsoapConferenceAllRecord* record);
uint32_t AppZcsoapControlPrivacyServerAllRequest(AppZcsoapClient* client, AppZcsoapConferenceAllControlRecord* record);
uint32_t AppZcsoapPrivacyOnClientAllRequest(AppZcsoapClient* client, AppZcsoapConferenceAllControlRecord* record);
uint32_t AppZcsoapSilenceSpeakerServerRequest(AppZcsoapClient* client, AppZcsoapSilenceSpeakerRecord* record);
uint32_t AppZcsoapSilenceSpeakerServerAllRequest(AppZcsoapClient* client, AppZcsoapSilenceSpeakerRecord* record);
uint32_t AppZcsoapLectureRaiseHand(AppZcsoapClient* client, AppZcsoapLectureHandRecord* record);
uint32_t AppZcsoapLectureUnraiseHand(AppZcsoapClient* client, AppZcsoapLectureHandRecord* record);

uint32_t AppZcsoapCreateRoomUrlRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapRemoveRoomUrlRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapCreateWebcastUrlRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapRemoveWebcastUrlRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapGetWebcastUrlRequest(AppZcsoapClient* client, AppZcsoapGetWebcastUrlRecord* record);
uint32_t AppZcsoapCreateWebcastPinRequest(AppZcsoapClient* client, AppZcsoapRoomPinRecord* record);
uint32_t AppZcsoapRemoveWebcastPinRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapCreateModeratorPinRequest(AppZcsoapClient* client, AppZcsoapRoomPinRecord* record);
uint32_t AppZcsoapRemoveModeratorPinRequest(AppZcsoapClient* client, AppZcsoapRoomRecord* record);
uint32_t AppZcsoapGetModeratorURLRequest(AppZcsoapClient* client, AppZcsoapGetModeratorUrlRecord* record);
uint32_t AppZcsoapCreateScheduledRoomRequest(AppZcsoapClient* client, AppZcsoapCreateScheduledRoomRecord* record);
uint32_t AppZcsoapGetInviteContentRequest(AppZcsoapClient* client, AppZcsoapGetInviteContentRecord* record);
uint32_t AppZcsoapGetRoomAccessOptionsRequest(AppZcsoapClient* client, AppZcsoapGetRoomAccessOptionsRecord* record);

// Unchecked: the answer decides; a failed exchange keeps its real status in the record.
uint32_t AppZcsoapStartRecordingRequest(AppZcsoapClient* client, AppZcsoapStartRecordingRecord* record);
uint32_t AppZcsoapStopRecordingRequest(AppZcsoapClient* client, AppZcsoapRecordingControlRecord* record);
uint32_t AppZcsoapPauseRecordingRequest(AppZcsoapClient* client, AppZcsoapRecordingControlRecord* record);
uint32_t AppZcsoapResumeRecordingRequest(AppZcsoapClient* client, AppZcsoapRecordingControlRecord* record);
uint32_t AppZcsoapGetRecordingProfilesRequest(AppZcsoapClient* client, AppZcsoapRecordingProfilesRecord* record);
