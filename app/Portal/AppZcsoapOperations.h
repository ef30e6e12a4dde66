// AppZcsoapOperations: the portal operations of sign-in and endpoint linking, and of the
// portal's version, login type, features and account. Each operation writes its request
// (AppZcsoapClient's frame, every value escaped), posts it, and copies what it needs from
// the answer into its operation record. Records are packed (their layout is shared with the
// request layer's payloads); texts are NUL-terminated and cut to their field.
//
// Every operation returns its outcome: 0 on success, 2000 when the request was not formed
// or not sent, 2001 when a 200 answer was unreadable, otherwise the HTTP status (or the
// stack's own result when no status arrived). Result words: 1000 success, 1001 failure, or
// the code a fault maps to (AppZcsoapClient.h).
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "app/Portal/AppZcsoapClient.h"

#pragma pack(push, 1)

// The head every operation record starts with.
struct AppZcsoapRecordHead
{
    uint32_t requestType;
    uint32_t sequenceNumber;
    uint32_t pluginResult; // the stack's result, or 65535 after a status other than 200
    uint32_t httpStatus;
    uint32_t requestTag;
};

// ---- Sign-in and endpoint linking ------------------------------------------------------------

// Proxy kinds of a sign-in answer.
enum : int32_t
{
    AppZcsoapProxyKindProxy = 1,
    AppZcsoapProxyKindReverseProxy = 2
};

// Service kind that sends sign-in and linking to the CAC (smart-card) service.
#define APP_ZCSOAP_SERVICE_KIND_CAC 4

struct AppZcsoapLogInRecord
{
    AppZcsoapRecordHead head;
    int32_t clientType; // 0 to 10
    int32_t serviceKind;
    char redirectUrl[257];
    char pak[257];
    char managerAddress[257];
    char proxyAddress[257];
    char locationTag[40];
    int32_t proxyKind; // unchanged when the answer names no proxy
    char reverseProxyAddress[257];
    char clientExternalIp[48];
    char pak2[257];
};

// The request layer's flat copy of one directory entry.
struct AppZcsoapEntity
{
    char entityId[129];
    char participantId[129];
    int32_t entityType;
    char ownerId[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    int32_t memberStatus;
    int32_t memberMode;
    uint8_t canCallDirect;
    uint8_t canJoinMeeting;
    int32_t roomStatus;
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

struct AppZcsoapLinkEndpointRecord
{
    AppZcsoapRecordHead head;
    int32_t clientType;
    char eid[257];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[128]; // sent cut to 73 characters
    uint8_t pak2Flag;
    int32_t serviceKind;
    uint32_t result;
    AppZcsoapEntity entity;
};

struct AppZcsoapLogInGuestRecord
{
    AppZcsoapRecordHead head;
    char roomKey[257];
    char guestName[257];
    uint32_t guestId;
    uint8_t locked;
    uint8_t hasPin;
    char managerAddress[259];
    char proxyAddress[257];
    char locationTag[40];
    char userName[40];
    char pak[257];
    int32_t proxyKind;
    char reverseProxyAddress[257];
    char clientExternalIp[48];
    char pak2[257];
    uint32_t result;
    uint32_t faultKind;
};

struct AppZcsoapLinkEndpointGuestRecord
{
    AppZcsoapRecordHead head;
    uint32_t guestId;
    int32_t clientType;
    char eid[257];
    char zrIp[257];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[128];
    uint8_t pak2Flag;
    uint8_t ok;
    uint32_t result;
    uint32_t faultKind;
};

struct AppZcsoapLogoutRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
};

// ---- Portal version, login type, features and account --------------------------------------

// Login types.
enum : int32_t
{
    AppZcsoapLoginTypePortal = 1,
    AppZcsoapLoginTypeFacebook = 2,
    AppZcsoapLoginTypeSaml = 3,
    AppZcsoapLoginTypeCac = 4
};

#define APP_ZCSOAP_MAX_FEATURES 18
#define APP_ZCSOAP_FEATURE_UNKNOWN 18

struct AppZcsoapPortalVersionRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char redirectUrl[257];
    char portalVersion[256];
};

struct AppZcsoapLoginTypeRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char redirectUrl[257];
    int32_t loginType;
    char loginAddress[257];
};

// One feature as the operation record holds it: 5 bytes.
struct AppZcsoapFeatureEntry
{
    uint32_t feature; // client feature number 1 to 17
    uint8_t enabled;
};

struct AppZcsoapPortalFeaturesRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    uint32_t featureCount;
    AppZcsoapFeatureEntry features[APP_ZCSOAP_MAX_FEATURES];
};

struct AppZcsoapLoginAttempt
{
    char result[64];
    char sourceAddress[64];
    char attemptTime[64];
};

struct AppZcsoapBannerRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char loginBanner[2048];
    char welcomeBanner[2048];
    char passwordExpiryDate[64];
    uint32_t loginAttemptCount;
    AppZcsoapLoginAttempt loginAttempts[5];
};

struct AppZcsoapAuthTokenRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    int32_t loginType;
    int32_t validityTime;
    char eid[129];
    uint32_t faultKind;
    char authToken[257];
};

struct AppZcsoapUserNameRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    int32_t loginType;
    char realUserName[128];
};

struct AppZcsoapEndpointDetailsRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char eid[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    uint32_t guestId;
    uint32_t faultKind;
};

struct AppZcsoapPortalPrefixRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    uint32_t faultKind;
    char portalPrefix[17];
};

struct AppZcsoapUpdatePasswordRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    char newPassword[257];
};

struct AppZcsoapLogoutAllOtherSessionsRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
};

#pragma pack(pop)

// Not packed: it holds a string record, which needs its natural alignment.
struct AppZcsoapChangePasswordUrlRecord
{
    AppZcsoapRecordHead head;
    uint32_t result;
    uint8_t hasAddress; // address is constructed (on the client's allocator) and the record's to destruct
    KemString address;
};

static_assert(sizeof(AppZcsoapFeatureEntry) == 5, "the operation record packs features in 5 bytes");

// One feature as the request layer's payloads carry it: 8 bytes.
struct AppZcsoapFeaturePayloadEntry
{
    uint32_t feature;
    uint8_t enabled;
};
static_assert(sizeof(AppZcsoapFeaturePayloadEntry) == 8, "payloads hold features in 8 bytes");

// Copies count (at most 18) packed entries into payload entries; returns how many.
uint32_t AppZcsoapFeaturesToPayload(const AppZcsoapFeatureEntry* features, uint32_t count,
                                    AppZcsoapFeaturePayloadEntry* out);
// The name the application logs a client feature number under ("16_TILES" ...), or null.
const char* AppZcsoapFeatureLogName(uint32_t feature);

// The process-wide lecture-mode flag the endpoint-details request reports (starts true).
void AppZcsoapSetLectureMode(bool on);

// Sign-in: with withClientType the request carries the client-type letter.
uint32_t AppZcsoapLogIn(AppZcsoapClient* client, AppZcsoapLogInRecord* record, bool withClientType);
uint32_t AppZcsoapLinkEndpoint(AppZcsoapClient* client, AppZcsoapLinkEndpointRecord* record);
// Sends nothing; always 2000 (logs the status passed when it is not 200).
uint32_t AppZcsoapBrowserBasedLinkEndpoint(AppZcsoapClient* client, AppZcsoapLinkEndpointRecord* record,
                                           uint32_t httpStatus);
uint32_t AppZcsoapLogInGuest(AppZcsoapClient* client, AppZcsoapLogInGuestRecord* record);
uint32_t AppZcsoapLinkEndpointGuest(AppZcsoapClient* client, AppZcsoapLinkEndpointGuestRecord* record);
uint32_t AppZcsoapLogoutRequest(AppZcsoapClient* client, AppZcsoapLogoutRecord* record);

// Entity copies; a null source copies nothing. The list copy takes at most 32 entities.
void AppZcsoapCopyEntity(AppZcsoapEntity* destination, const ZcsoapEntityParam* source);
uint32_t AppZcsoapCopyEntityList(const KemVector_ZcsoapEntityParam* source, AppZcsoapEntity* destination);
int32_t AppZcsoapParseMemberStatus(const char* text);
int32_t AppZcsoapParseMemberMode(const char* text);
int32_t AppZcsoapParseEntityType(const char* text);
int32_t AppZcsoapParseRoomStatus(const char* text);

uint32_t AppZcsoapGetPortalVersionRequest(AppZcsoapClient* client, AppZcsoapPortalVersionRecord* record,
                                          const char* serviceName);
uint32_t AppZcsoapLoginTypeRequest(AppZcsoapClient* client, AppZcsoapLoginTypeRecord* record);
uint32_t AppZcsoapGetPortalFeaturesRequest(AppZcsoapClient* client, AppZcsoapPortalFeaturesRecord* record);
uint32_t AppZcsoapLoginWelcomeBannerRequest(AppZcsoapClient* client, AppZcsoapBannerRecord* record);
uint32_t AppZcsoapGenerateAuthTokenRequest(AppZcsoapClient* client, AppZcsoapAuthTokenRecord* record);
uint32_t AppZcsoapGetUserNameRequest(AppZcsoapClient* client, AppZcsoapUserNameRecord* record);
uint32_t AppZcsoapSetEndpointDetails(AppZcsoapClient* client, AppZcsoapEndpointDetailsRecord* record);
uint32_t AppZcsoapGetPortalPrefixRequest(AppZcsoapClient* client, AppZcsoapPortalPrefixRecord* record);
uint32_t AppZcsoapUpdatePasswordRequest(AppZcsoapClient* client, AppZcsoapUpdatePasswordRecord* record);
uint32_t AppZcsoapLogoutAllOtherSessionsRequest(AppZcsoapClient* client, AppZcsoapLogoutAllOtherSessionsRecord* record);
uint32_t AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppZcsoapClient* client,
                                                           AppZcsoapChangePasswordUrlRecord* record);
