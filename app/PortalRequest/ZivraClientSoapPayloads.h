// ZivraClientSoapPayloads: what a finished portal request reports to the application logic,
// by its completion callback or as the private OUT event 200900 (and, for a few types, a
// public OUT event of their own). Every payload starts with ZivraClientSoapPayloadHead; the
// rest depends on the request type (ZivraClientPrivateMakeSoapResponse picks it).
//
// The records use the natural layout, and those that hold only numbers and texts keep the
// byte sizes the application logic and the GUI read them with (asserted below). The download
// payload holds a FILE* and a UTF-8 path, so its size is this platform's: 1,064 bytes on
// x86-64 (state at 16, progress at 24, file at 32, path at 40).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ZivraClientEvents.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"

#define ZIVRA_CLIENT_SOAP_MAX_ENTITIES 32
#define ZIVRA_CLIENT_SOAP_MAX_FEATURES 18
#define ZIVRA_CLIENT_SOAP_PATH_SIZE 1024
// Public OUT events some types report through instead of 200900.
// Internal event: a direct call failed (no payload).
#define APP_INTERNALEVENT_DIRECT_CALL_FAILED 31

struct ZivraClientSoapPayloadHead
{
    int32_t requestType;
    int32_t pluginResult;
    int32_t httpStatus;
    uint32_t requestTag;
};

// One directory entry.
struct ZivraClientEntity
{
    char entityId[129];
    char participantId[129];
    int32_t entityType; // 1 member, 2 room, 3 legacy and every other value
    char ownerId[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    int32_t memberStatus; // 1 and 3 to 10 kept, every other value 2
    int32_t memberMode;   // 1, 2, every other value 3
    uint8_t canCallDirect;
    uint8_t canJoinMeeting;
    int32_t roomStatus; // 1, 2, every other value 3
    char roomUrl[257];
    uint8_t roomLocked;
    uint8_t roomHasPin;
    char roomPin[17];
    uint8_t roomHasModeratorPin;
    char moderatorPin[17];
    uint8_t canControl;
    uint8_t flag;
    uint8_t audio;
    uint8_t video;
    uint8_t applicationShare;
};

// A participant list's entry.
struct ZivraClientParticipant
{
    ZivraClientEntity entity;
    char reserved[257]; // always empty
    uint8_t guest;      // 1 when the entity's type names a guest
};

// Types 9, 11, 18, 19, 21 to 23, 26 to 33, 35 to 38, 40 to 44, 46 to 49, 72, 73, 76, 78, 80, 82 to 85.
struct ZivraClientSoapResultPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
};

// Types 5, 6 (reported as 5) and 56.
struct ZivraClientSoapJoinPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    uint32_t faultKind;
};

// Type 1.
struct ZivraClientSoapClientVersionPayload
{
    ZivraClientSoapPayloadHead head;
    uint8_t flag;
    char currentTag[32];
    char installerUri[936];
};

// Type 2; states 2 progress, 3 done, 4 cancelled, 5 failed.
struct ZivraClientSoapDownloadPayload
{
    ZivraClientSoapPayloadHead head;
    int32_t state;
    double progress; // percent
    FILE* file;      // the caller's file (closed once the download has ended)
    char filePath[ZIVRA_CLIENT_SOAP_PATH_SIZE];
};

// Type 4.
struct ZivraClientSoapAccessKeyPayload
{
    ZivraClientSoapPayloadHead head;
    char accessKey[257];
};

// Types 12 to 17.
struct ZivraClientSoapSearchPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t total;
    uint32_t start;
    uint32_t count;
    uint32_t result;
    ZivraClientEntity entities[ZIVRA_CLIENT_SOAP_MAX_ENTITIES];
};

// Types 10, 20, 25 and 59.
struct ZivraClientSoapEntityPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    ZivraClientEntity entity;
};

// Types 24 and 74.
struct ZivraClientSoapParticipantsPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t total;
    uint32_t start;
    uint32_t result;
    uint32_t count;
    ZivraClientParticipant participants[ZIVRA_CLIENT_SOAP_MAX_ENTITIES];
};

// Types 45 (webcast address) and 62 (moderator address).
struct ZivraClientSoapAddressPinPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char address[257];
    uint8_t hasPin;
};

// Type 50.
struct ZivraClientSoapScheduledRoomPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char extension[17];
    char pin[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomUrl[257];
};

// Type 51.
struct ZivraClientSoapInviteContentPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char content[1500];
    char subject[1500];
};

// Type 52.
struct ZivraClientSoapConferenceIdPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char conferenceId[129];
};

// Types 53 (token) and 75 (change-password page).
struct ZivraClientSoapTextPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char text[257];
};

struct ZivraClientSoapFeature
{
    uint32_t feature; // client feature number 1 to 17, 18 for one the client does not know
    uint8_t enabled;
};

// Types 54 and 55.
struct ZivraClientPrivateSoapOutEventGetPortalFeatures_
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    uint32_t featureCount;
    ZivraClientSoapFeature features[ZIVRA_CLIENT_SOAP_MAX_FEATURES];
};
typedef ZivraClientPrivateSoapOutEventGetPortalFeatures_ ZivraClientPrivateSoapOutEventGetPortalFeaturesAnonymous_;

typedef AppZcsoapLoginAttempt ZivraClientSoapLoginAttempt;

// Type 61.
struct ZivraClientPrivateSoapOutEventLoginWelcomeBanner_
{
    ZivraClientSoapPayloadHead head;
    char loginBanner[2048];
    char welcomeBanner[2048];
    char passwordExpiryDate[64];
    uint32_t loginAttemptCount;
    uint32_t result;
    ZivraClientSoapLoginAttempt loginAttempts[5];
};

// Type 63.
struct ZivraClientSoapRoomAccessPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char roomUrl[257];
    char extension[17];
    char pin[5];
    char dialInNumber[15];
    char reserved[6];
};

// Type 68: the conference asked about and its recorder (0: none).
struct ZivraClientSoapRecorderIdPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char conferenceId[129];
    uint32_t recorderId;
};

// The portal's profile record: texts only, the same bytes in the payload.
typedef AppZcsoapRecordingProfile ZivraClientSoapRecordingProfile;

// Type 69.
struct ZivraClientSoapRecordingProfilesPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    uint32_t profileCount;
    ZivraClientSoapRecordingProfile profiles[16];
};

// Type 70 to a completion callback.
struct ZivraClientSoapPortalPrefixPayload
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char prefix[17];
};

// Type 70 without a callback: OUT event 2710 (the API's ZivraClientOutEventPortalPrefix).

// Type 81.
struct ZivraClientPrivateSoapOutEventGetLoginType_
{
    ZivraClientSoapPayloadHead head;
    uint32_t result;
    char loginAddress[257];
    int32_t loginType;
};

// Types 77 and 79.
struct ZivraClientSoapSwitchPayload
{
    ZivraClientSoapPayloadHead head;
    uint8_t on;
    uint32_t result;
};

// Type 60: OUT event 2306 (the API's ZivraClientOutEventClientVersionOnServer).

static_assert(sizeof(ZivraClientSoapPayloadHead) == 16, "payload head");
static_assert(sizeof(ZivraClientSoapRecordingProfile) == 128 && sizeof(ZivraClientSoapLoginAttempt) == 192,
              "texts only");
static_assert(sizeof(ZivraClientEntity) == 1164, "entity");
static_assert(sizeof(ZivraClientParticipant) == 1424, "participant entry");
static_assert(sizeof(ZivraClientSoapResultPayload) == 20, "result payload");
static_assert(sizeof(ZivraClientSoapJoinPayload) == 24, "join payload");
static_assert(sizeof(ZivraClientSoapClientVersionPayload) == 988, "client version payload");
static_assert(sizeof(void*) != 8 || sizeof(ZivraClientSoapDownloadPayload) == 1064, "download payload (x86-64)");
static_assert(sizeof(void*) != 8 || offsetof(ZivraClientSoapDownloadPayload, filePath) == 40, "download payload layout");
static_assert(sizeof(ZivraClientSoapAccessKeyPayload) == 276, "access key payload");
static_assert(sizeof(ZivraClientSoapSearchPayload) == 37280, "search payload");
static_assert(sizeof(ZivraClientSoapEntityPayload) == 1184, "entity payload");
static_assert(sizeof(ZivraClientSoapParticipantsPayload) == 45600, "participants payload");
static_assert(sizeof(ZivraClientSoapAddressPinPayload) == 280, "address payload");
static_assert(sizeof(ZivraClientSoapScheduledRoomPayload) == 3300, "scheduled room payload");
static_assert(sizeof(ZivraClientSoapInviteContentPayload) == 3020, "invitation payload");
static_assert(sizeof(ZivraClientSoapConferenceIdPayload) == 152, "conference identifier payload");
static_assert(sizeof(ZivraClientSoapTextPayload) == 280, "text payload");
static_assert(sizeof(ZivraClientPrivateSoapOutEventGetPortalFeatures_) == 168, "features payload");
static_assert(sizeof(ZivraClientPrivateSoapOutEventLoginWelcomeBanner_) == 5144, "banner payload");
static_assert(sizeof(ZivraClientSoapRoomAccessPayload) == 320, "room access payload");
static_assert(sizeof(ZivraClientSoapRecorderIdPayload) == 156, "recorder payload");
static_assert(sizeof(ZivraClientSoapRecordingProfilesPayload) == 2072, "recording profiles payload");
static_assert(sizeof(ZivraClientSoapPortalPrefixPayload) == 40, "prefix payload");
static_assert(sizeof(ZivraClientPrivateSoapOutEventGetLoginType_) == 284, "login type payload");
static_assert(sizeof(ZivraClientSoapSwitchPayload) == 24, "switch payload");
