/* ZivraClientRequests.h: the numbers, records and result codes of the client library's
 * requests.
 *
 * A request is a synchronous question or small command put to the library with
 * ZivraClientSendRequest (request number, record, size): it runs on the caller's thread, reads
 * its parameters from the record and writes its answer into the same record, and returns a
 * 32-bit result (0 = success, else the codes below). Private requests (this program's GUI only)
 * travel inside the public request ZIVRA_CLIENT_REQUEST_PRIVATE, whose record points to the
 * private request's own record.
 *
 * Records are plain C structs of fixed-width fields, little-endian, laid out as the interface
 * fixes them (checked at compile time in ZivraClientRequestsLayout.h and by tests/abi); on
 * x86-64 a field that holds a pointer is 8 bytes at an 8-aligned offset.
 */
#ifndef ZIVRA_CLIENT_REQUESTS_H
#define ZIVRA_CLIENT_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZivraClientRequest;
typedef int32_t ZivraClientPrivateRequest;

/* Results of ZivraClientSendRequest; the configuration set request answers a sum of its own
 * bits. */
enum ZivraClientRequestResult_
{
    ZIVRA_CLIENT_REQUEST_RESULT_SUCCESS = 0,
    ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE = 1, /* not started, no conference, wrong state */
    ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE = 2,      /* the declared size is not the one needed */
    ZIVRA_CLIENT_REQUEST_RESULT_UNSUPPORTED = 4,   /* also an unknown request number */
    ZIVRA_CLIENT_REQUEST_RESULT_READ_FAILED = 8,
    ZIVRA_CLIENT_REQUEST_RESULT_EXTRA_ERROR = 16,  /* added by the window-list and media-info requests */
    ZIVRA_CLIENT_REQUEST_RESULT_VOLUME_FIXED_BY_AGC = 0x800000,
    ZIVRA_CLIENT_REQUEST_RESULT_ADJUSTMENT_PERIOD_UNSUPPORTED = 0x4000000
};

/* Public requests. */
enum ZivraClientRequest_
{
    ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION = 100100,
    ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION = 100101,
    ZIVRA_CLIENT_REQUEST_GET_EID = 100200,
    ZIVRA_CLIENT_REQUEST_GET_PID = 100202,
    ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO = 100204,
    ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN = 100300,
    ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN = 100301,
    ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT = 100302,
    ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT = 100303,
    ZIVRA_CLIENT_REQUEST_GET_SEND_MAX_KBPS = 100400,
    ZIVRA_CLIENT_REQUEST_SET_SEND_MAX_KBPS = 100401,
    ZIVRA_CLIENT_REQUEST_GET_RECV_MAX_KBPS = 100402,
    ZIVRA_CLIENT_REQUEST_SET_RECV_MAX_KBPS = 100403,
    ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES = 100500,
    ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES = 100501,
    ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE = 100502,
    ZIVRA_CLIENT_REQUEST_SET_LABEL = 100600,
    ZIVRA_CLIENT_REQUEST_SET_PARTICIPANT_BORDER = 100605,
    ZIVRA_CLIENT_REQUEST_GET_PORTAL_HISTORY = 100700,
    ZIVRA_CLIENT_REQUEST_SET_PORTAL_HISTORY = 100701,
    ZIVRA_CLIENT_REQUEST_SNAP_RESIZE = 100800,
    ZIVRA_CLIENT_REQUEST_SETUP_CAMERA = 100801,
    ZIVRA_CLIENT_REQUEST_GET_PREVIEW_MODE = 100900,
    ZIVRA_CLIENT_REQUEST_GET_MUTE_AUDIO_IN = 101000,
    ZIVRA_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT = 101001,
    ZIVRA_CLIENT_REQUEST_GET_MUTED_VIDEO = 101002,
    ZIVRA_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN = 101003,
    ZIVRA_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO = 101004,
    ZIVRA_CLIENT_REQUEST_GET_LANGUAGE = 101100,
    ZIVRA_CLIENT_REQUEST_GET_SECURE_CONNECTION = 101200,
    ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION = 101300,
    ZIVRA_CLIENT_REQUEST_CHECK_RECOMMENDED = 101301,
    ZIVRA_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID = 101400,
    ZIVRA_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED = 101401,
    ZIVRA_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD = 101402,
    ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER = 101500,
    ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO = 101501,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT = 101502,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS = 101503,
    ZIVRA_CLIENT_REQUEST_GET_INVITING_USER = 101504,
    ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_ZIVRA_ROUTER = 101505,
    ZIVRA_CLIENT_REQUEST_GET_FECC_LIST = 101506,
    ZIVRA_CLIENT_REQUEST_GET_CONFERENCE_INFO = 101507,
    ZIVRA_CLIENT_REQUEST_GET_CALL_STATE = 101508,
    ZIVRA_CLIENT_REQUEST_GET_VISIBLE_STREAMS = 101509,
    ZIVRA_CLIENT_REQUEST_STATISTICS_ENABLE = 101600,
    ZIVRA_CLIENT_REQUEST_STATISTICS_DISABLE = 101601,
    ZIVRA_CLIENT_REQUEST_GET_BANDWIDTH_INFO = 101602,
    ZIVRA_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION = 101603,
    ZIVRA_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO = 101604,
    ZIVRA_CLIENT_REQUEST_GET_MEDIA_INFO = 101605,
    ZIVRA_CLIENT_REQUEST_GET_RATE_SHAPER_INFO = 101606,
    ZIVRA_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL = 101607,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_INFO = 101608,
    ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS = 101609,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT = 101610,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT = 101611,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST = 101612,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST = 101613,
    ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT = 101614,
    ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS = 101615,
    ZIVRA_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO = 101616,
    ZIVRA_CLIENT_REQUEST_GET_STRING = 101700,
    ZIVRA_CLIENT_REQUEST_GET_ENDPOINT_STATUS = 101800,
    ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT = 101900,
    ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW = 101901,
    ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES = 102000,
    ZIVRA_CLIENT_REQUEST_GET_DOCK_COUNTS = 102100,
    ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS = 102200,
    ZIVRA_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST = 102210,
    ZIVRA_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST = 102211,
    ZIVRA_CLIENT_REQUEST_SET_BACKGROUND = 102300,
    ZIVRA_CLIENT_REQUEST_SET_RENDERING_MODE = 102400,
    ZIVRA_CLIENT_REQUEST_GET_ALARMS = 102500,
    ZIVRA_CLIENT_REQUEST_GET_PORTAL_FEATURES = 102510,
    ZIVRA_CLIENT_REQUEST_GET_LAYOUT = 102515,
    ZIVRA_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT = 102520,
    ZIVRA_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT = 102521,
    ZIVRA_CLIENT_REQUEST_GET_COMMUNICATION_STATUS = 102525,
    ZIVRA_CLIENT_REQUEST_SHOW_STATISTICS = 102526,
    ZIVRA_CLIENT_REQUEST_SET_PORTAL_ADDRESS = 102600,
    ZIVRA_CLIENT_REQUEST_SET_BANDWIDTH_ADJUSTMENT_PERIOD = 102610,
    ZIVRA_CLIENT_REQUEST_GET_CPU_USAGE = 102620,
    /* 102401 has no name: accepted with 0 and no effect. */
    ZIVRA_CLIENT_REQUEST_PRIVATE = 199999
};

/* Private requests, carried by ZIVRA_CLIENT_REQUEST_PRIVATE. */
enum ZivraClientPrivateRequest_
{
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW = 300100,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT = 300101,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE = 300102,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS = 300200,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO = 300201,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION = 300202,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE = 300203,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION = 300204,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE = 300205,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO = 300206,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES = 300207,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS = 300208,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS = 300209,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT = 300210,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO = 300211,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL = 300212,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER = 300300,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT = 300400,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS = 300500,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS = 300501,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS = 300502,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS = 300503,
    ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE = 300700,
    ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE = 300701,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION = 300702,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS = 300703,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT = 300704,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT = 300705,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT = 300706,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT = 300707,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT = 300708,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT = 300709,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT = 300710,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT = 300711,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT = 300712,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT = 300713,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT = 300714,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS = 300715,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS = 300716,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT = 300717,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG = 300718,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER = 300800,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES = 300900,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS = 301000,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP = 301100,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG = 301200,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY = 301300,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE = 301400,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE = 301401,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS = 301600,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE = 301700,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW = 301800,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO = 301900,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO = 302000,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE = 302100,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG = 302101,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY = 302102,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO = 302105,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA = 302150,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED = 302200,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PLUGINS = 302204,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ZIVRA_CLIENT_VERSION = 302205,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_PID = 302300,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK = 302400,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK = 302401,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS = 302450,
    ZIVRA_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING = 302455,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION = 302510,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_DEVICES = 302520,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_DEVICES = 302521,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN = 302524,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE = 302525,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE = 302526,
    ZIVRA_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN = 307001,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN = 307002,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_VIRTUAL_CAMERA_BUFFER = 307003,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED = 350000,
    ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS = 350001,
    ZIVRA_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS = 350002
};

/* ---------------------------------------------------------------------------------------- */
/* The envelope of the private requests. */

/* Record of ZIVRA_CLIENT_REQUEST_PRIVATE (199999): the private request, its own record and
 * that record's size; index is the participant index of the requests whose names end in AT
 * and the operation of GET_OR_SET_WINDOW_SHARES. SET_CURRENT_LANGUAGE carries its language
 * number in the record field itself. */
typedef struct ZivraClientRequestPrivate_
{
    int32_t request;
    uint32_t reserved;
    void* record;
    uint32_t size;
    uint32_t index;
} ZivraClientRequestPrivate;

/* ---------------------------------------------------------------------------------------- */
/* Records of public requests. */

/* A rectangle: left, top, right, bottom. A resolution is {0, 0, width, height}. */
typedef struct ZivraClientRectangle_
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ZivraClientRectangle;

/* GET_STRING (101700): the localised string of an identifier; the library writes the address
 * of its own copy, valid until the language changes. */
typedef struct ZivraClientRequestGetString_
{
    uint32_t identifier;
    uint32_t reserved;
    const char* text; /* out */
} ZivraClientRequestGetString;

/* The statistics of one remote participant. */
typedef struct ZivraClientParticipantStatistics_
{
    char uri[257];
    char displayName[128];
    uint8_t reserved[3];
    ZivraClientRectangle videoResolution;
    uint32_t videoKbpsReceived;
    uint32_t audioKbpsReceived;
    uint32_t firsSent;
    uint32_t nacksSent;
    uint32_t videoFrameRateReceived;
    uint32_t videoFrameRateDecoded;
    uint32_t videoFrameRateDisplayed;
} ZivraClientParticipantStatistics;

/* One participant's details as the conference reports them: the caller gives URI and display
 * name, the library fills the rest. */
typedef struct ZivraClientParticipantDetails_
{
    char uri[257];
    char displayName[128];
    char userIdPart1[129];
    char userIdPart2[129];
    uint32_t kind;      /* 0 none, 1 guest or user, 2 recorder, 3 legacy */
    uint32_t clearance; /* 1 owner, 2 admin, 3 moderator, 0 other */
    uint8_t videoBlocked;
    uint8_t shareBlocked;
    uint8_t audioBlocked;
} ZivraClientParticipantDetails;

#define ZIVRA_CLIENT_PARTICIPANTS_MAX 24
/* GET_PARTICIPANTS (101503) and GET_VISIBLE_STREAMS (101509). */
typedef struct ZivraClientRequestParticipants_
{
    char displayNames[ZIVRA_CLIENT_PARTICIPANTS_MAX][64];
    char uris[ZIVRA_CLIENT_PARTICIPANTS_MAX][257];
    uint32_t count; /* the full count, even above 24 */
    uint8_t rendererFlag;
    uint8_t rendererFlag2;
    uint8_t reserved[2];
} ZivraClientRequestParticipants;

/* GET_PARTICIPANT_INFO (101608). */
typedef struct ZivraClientRequestParticipantInfo_
{
    char displayNames[ZIVRA_CLIENT_PARTICIPANTS_MAX][64];
    char uris[ZIVRA_CLIENT_PARTICIPANTS_MAX][257];
    uint32_t zero[4][ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoFrameRateReceived[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoFrameRateDecoded[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoFrameRateDisplayed[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t zero2[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoSourceMarker[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t audioSourceMarker[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoWidth[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoHeight[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t videoReceiveCounter[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t audioReceiveCounter[ZIVRA_CLIENT_PARTICIPANTS_MAX];
    uint32_t count; /* at most 24 */
} ZivraClientRequestParticipantInfo;

/* GET_CONNECTIVITY_INFO (100204): how the client reaches the manager and the portal. */
typedef struct ZivraClientRequestConnectivityInfo_
{
    char managerAddress[192];
    char managerPort[8];
    uint8_t managerSecured;
    char managerIdentity[64];
    char userId[190];
    char portalAddress[128];
    char portalVersion[256];
    char locationTag[40];
    char proxyAddress[128];
    char proxyPort[8];
    uint8_t temporarySignIn;
    char externalAddress[48];
    uint32_t proxyKind; /* 0 none, 1 proxy, 2 reverse proxy */
    char reverseProxyAddress[128];
    char reverseProxyPort[8];
} ZivraClientRequestConnectivityInfo;

/* GET_CURRENT_USER (101500). */
typedef struct ZivraClientRequestCurrentUser_
{
    char userId[128];
    char displayName[128];
    char entityId[129];
    char extension[64];
    char emailAddress[128];
    char roomUrl[257];
    uint8_t flag;
    char flagText[17];
    uint8_t flag2;
    char flag2Text[17];
} ZivraClientRequestCurrentUser;

/* GET_PORTAL_HISTORY and SET_PORTAL_HISTORY (100700, 100701). */
#define ZIVRA_CLIENT_PORTAL_HISTORY_MAX 5
typedef struct ZivraClientRequestPortalHistory_
{
    char portals[ZIVRA_CLIENT_PORTAL_HISTORY_MAX][392];
    uint32_t count;
} ZivraClientRequestPortalHistory;

/* GET_PREVIEW_MODE (100900). */
typedef struct ZivraClientRequestPreviewMode_
{
    uint32_t mode;
    uint32_t reserved;
} ZivraClientRequestPreviewMode;

/* GET_SECURE_CONNECTION (101200). */
typedef struct ZivraClientRequestSecureConnection_
{
    uint32_t secure;
    char accountWithoutCertificate[385];
    uint8_t reserved[3];
} ZivraClientRequestSecureConnection;

/* GET_CURRENT_SESSION_DISPLAY_INFO (101501): 0 a conference joined on the manager's command,
 * 1 an outgoing call, 2 an incoming call, 3 none. */
typedef struct ZivraClientRequestSessionDisplayInfo_
{
    uint32_t kind;
    char text[382];
    uint8_t reserved[2];
} ZivraClientRequestSessionDisplayInfo;

/* GET_PARTICIPANTS_LIMIT (101502). */
typedef struct ZivraClientRequestParticipantsLimit_
{
    uint32_t rendererLimit;
    uint32_t rendererLimit2;
    uint32_t tiles;
} ZivraClientRequestParticipantsLimit;

/* GET_BANDWIDTH_INFO (101602), kilobits per second. */
typedef struct ZivraClientRequestBandwidthInfo_
{
    uint32_t availableSend[4];
    uint32_t sendVideo;
    uint32_t sendAudio;
    uint32_t sendApplication;
    uint32_t sendTotal;
    uint32_t availableReceive[4];
    uint32_t receiveVideo;
    uint32_t receiveAudio;
    uint32_t receiveApplication;
    uint32_t receiveTotal;
} ZivraClientRequestBandwidthInfo;

/* GET_VIDEO_FRAME_RATE_INFO (101604). */
typedef struct ZivraClientRequestVideoFrameRateInfo_
{
    uint32_t values[3];
} ZivraClientRequestVideoFrameRateInfo;

/* GET_MEDIA_INFO (101605). */
typedef struct ZivraClientRequestMediaInfo_
{
    uint32_t intraFrames;
    uint32_t firsReceived;
    uint32_t nacksReceived;
    uint32_t roundTripMs;
} ZivraClientRequestMediaInfo;

/* GET_RATE_SHAPER_INFO (101606) and its private twin: four groups of four 32-bit figures. */
typedef struct ZivraClientRequestRateShaperInfo_
{
    uint32_t figures[16];
} ZivraClientRequestRateShaperInfo;

/* GET_PARTICIPANT_NAME_AT (101610). */
typedef struct ZivraClientRequestParticipantNameAt_
{
    uint32_t index;
    uint32_t found;
    char name[128];
} ZivraClientRequestParticipantNameAt;

/* GET_PARTICIPANT_STATISTICS_AT (101611). */
typedef struct ZivraClientRequestParticipantStatisticsAt_
{
    uint32_t index;
    uint8_t found;
    uint8_t reserved[3];
    ZivraClientParticipantStatistics statistics;
} ZivraClientRequestParticipantStatisticsAt;

#define ZIVRA_CLIENT_PARTICIPANT_LIST_MAX 128
/* GET_PARTICIPANT_NAME_LIST (101612). */
typedef struct ZivraClientRequestParticipantNameList_
{
    uint32_t startIndex;
    uint32_t count;
    char names[ZIVRA_CLIENT_PARTICIPANT_LIST_MAX][128];
} ZivraClientRequestParticipantNameList;

/* GET_PARTICIPANT_STATISTICS_LIST (101613). */
typedef struct ZivraClientRequestParticipantStatisticsList_
{
    uint32_t startIndex;
    uint32_t count;
    ZivraClientParticipantStatistics statistics[ZIVRA_CLIENT_PARTICIPANT_LIST_MAX];
} ZivraClientRequestParticipantStatisticsList;

/* GET_PARTICIPANT_DETAILS_AT (101614). */
typedef struct ZivraClientRequestParticipantDetailsAt_
{
    uint32_t index;
    ZivraClientParticipantDetails details;
} ZivraClientRequestParticipantDetailsAt;

/* GET_AUDIO_ACTIVE_USERS (101615): up to three speakers. */
typedef struct ZivraClientAudioActiveUser_
{
    char name[257];
    uint8_t reserved[3];
    uint32_t value;
} ZivraClientAudioActiveUser;
typedef struct ZivraClientRequestAudioActiveUsers_
{
    ZivraClientAudioActiveUser users[3];
} ZivraClientRequestAudioActiveUsers;

/* GET_AUDIO_ENERGY_INFO (101616) and its private twin; -100 without a media framework. */
typedef struct ZivraClientRequestAudioEnergyInfo_
{
    int32_t speakerEnergy;
    int32_t microphoneEnergy;
} ZivraClientRequestAudioEnergyInfo;

/* GET_ALARMS (102500): 14 alarm flags, then 14 alarm values. */
#define ZIVRA_CLIENT_ALARM_COUNT 14
typedef struct ZivraClientRequestAlarms_
{
    uint8_t raised[ZIVRA_CLIENT_ALARM_COUNT];
    uint8_t reserved[2];
    uint32_t values[ZIVRA_CLIENT_ALARM_COUNT];
} ZivraClientRequestAlarms;

/* GET_PORTAL_FEATURES (102510). */
#define ZIVRA_CLIENT_PORTAL_FEATURES_MAX 18
typedef struct ZivraClientPortalFeature_
{
    uint32_t feature; /* 1..17, 18 for any other */
    uint8_t enabled;
    uint8_t reserved[3];
} ZivraClientPortalFeature;
typedef struct ZivraClientRequestPortalFeatures_
{
    uint32_t count;
    ZivraClientPortalFeature features[ZIVRA_CLIENT_PORTAL_FEATURES_MAX];
} ZivraClientRequestPortalFeatures;

/* GET_LAYOUT (102515): tiles in use (32 for nine), then the preferred-layout flag. */
typedef struct ZivraClientRequestLayout_
{
    uint32_t tiles;
    uint8_t preferredLayout;
    uint8_t reserved[3];
} ZivraClientRequestLayout;

/* GET_COMMUNICATION_STATUS (102525). */
typedef struct ZivraClientRequestCommunicationStatus_
{
    uint8_t managerUp;
    uint8_t managerThroughProxy;
    uint8_t managerThroughWebProxy;
    uint8_t inConference;
    uint8_t mediaThroughProxy;
    uint8_t mediaThroughWebProxy;
} ZivraClientRequestCommunicationStatus;

/* SET_LABEL (100600): the local participant's label. */
typedef struct ZivraClientRequestSetLabel_
{
    uint32_t identifier; /* only 0 exists */
    char label[36];      /* at most 32 characters used */
} ZivraClientRequestSetLabel;

/* SNAP_RESIZE (100800): a proposed window size, rewritten with the snapped size. */
typedef struct ZivraClientRequestSnapResize_
{
    uint32_t width;
    uint32_t height;
    uint32_t parameters[6];
    uint32_t mode;
} ZivraClientRequestSnapResize;

/* GET_FECC_LIST (101506): the participants whose cameras can be controlled. */
#define ZIVRA_CLIENT_FECC_LIST_MAX 24
typedef struct ZivraClientFeccListRecord_
{
    char uri[ZIVRA_CLIENT_FECC_LIST_MAX][257];
    char displayName[ZIVRA_CLIENT_FECC_LIST_MAX][128];
    uint8_t privacy[ZIVRA_CLIENT_FECC_LIST_MAX];
    uint32_t count;
    uint32_t pinnedIndex; /* 24: none */
} ZivraClientFeccListRecord;

#define ZIVRA_CLIENT_DEVICES_MAX 30
#define ZIVRA_CLIENT_CONFIGURATION_PROXIES_MAX 8
/* GET_CONFIGURATION and SET_CONFIGURATION (100100, 100101): the client's settings as one
 * record. Counts and indexes are signed (-1: none selected); flags are 32-bit 0 or 1. The two
 * passwords travel in clear in this record only; the store keeps them encrypted. A set
 * request applies the fields that differ from a fresh reading. */
typedef struct ZivraClientRequestConfiguration_
{
    char microphoneNames[ZIVRA_CLIENT_DEVICES_MAX][128];
    char microphoneIds[ZIVRA_CLIENT_DEVICES_MAX][128];
    uint8_t microphoneVoiceProcessing[ZIVRA_CLIENT_DEVICES_MAX];
    uint8_t unused1[2];
    int32_t microphoneCount;
    int32_t selectedMicrophone;
    char speakerNames[ZIVRA_CLIENT_DEVICES_MAX][128];
    char speakerIds[ZIVRA_CLIENT_DEVICES_MAX][128];
    int32_t speakerCount;
    int32_t selectedSpeaker;
    char cameraNames[ZIVRA_CLIENT_DEVICES_MAX][128];
    char cameraLabels[ZIVRA_CLIENT_DEVICES_MAX][128];
    int32_t cameraCount;
    int32_t selectedCamera;
    uint32_t feccEndpoint;
    uint32_t feccController;
    char proxies[ZIVRA_CLIENT_CONFIGURATION_PROXIES_MAX][137];
    int32_t proxyCount;
    int32_t proxyInUse;
    char userId[64];
    char password[64];
    char managerAddress[257];
    char managerPort[6];
    uint8_t unused2[263];
    char webProxyAddress[257];
    char webProxyPort[6];
    char webProxyUserName[64];
    char webProxyPassword[64];
    char systemWebProxyAddress[257];
    char systemWebProxyPort[6];
    char portalAddress[64];
    char ringtoneDevice[64];
    char accountWithoutCertificate[385];
    char webProxyPacScript[257];
    char systemPacScript[257];
    uint8_t unused3;
    uint32_t mediaLowPort;
    uint32_t mediaHighPort;
    uint32_t proxySettings;
    uint32_t videoPreference;
    uint32_t logging;
    uint32_t autoAnswer;
    uint32_t proxySettingsBit0;
    uint32_t logWindow;
    uint32_t entryTone;
    uint32_t zero;
    uint32_t echoCancellation;
    uint32_t fullScreenVideo;
    uint32_t fullScreenToolbar;
    uint32_t automaticGainControl;
    uint32_t autoStart;
    uint32_t autoLogIn;
    uint32_t showParticipantNames;
    uint32_t muteMicrophoneOnJoin;
    uint32_t hideCameraOnJoin;
    uint32_t muteSpeakerOnJoin;
    uint32_t eulaAgreed;
    uint32_t rendering;
    uint32_t backgrounding;
    uint32_t personalRoomForScheduling;
    uint32_t fullDisplaySharing;
    uint32_t selfViewLoopbackPolicy; /* 0, 1 or 2 */
    uint32_t lowBackgroundTimeout;
    uint32_t letterBoxScaling;
    uint32_t unused4;
} ZivraClientRequestConfiguration;

#define ZIVRA_CLIENT_WINDOW_SHARES_MAX 40
/* GET_WINDOW_SHARES and SET_WINDOW_SHARES (100500, 100501) and the private
 * GET_OR_SET_WINDOW_SHARES: the shares offered in the conference, slots 1 to 39. */
typedef struct ZivraClientRequestWindowShares_
{
    uint32_t operation; /* set only: 0 and 4 keep, 1 select, 2 next, 3 share removed */
    char uris[ZIVRA_CLIENT_WINDOW_SHARES_MAX][257];
    char displayNames[ZIVRA_CLIENT_WINDOW_SHARES_MAX][257];
    uint32_t count;
    uint32_t watched;    /* slot, 0 none */
    char eventUri[257];  /* the share named by the last share event, set by the GUI */
    uint32_t toSelect;   /* slot, 0 none */
} ZivraClientRequestWindowShares;

/* The private GET_OR_SET_WINDOW_SHARES (300900): its own record, the operation in the
 * envelope's index; 257-byte slots, slot 0 unused, slots 1 to 39 used. */
typedef struct ZivraClientPrivateRequestWindowShares_
{
    char uris[ZIVRA_CLIENT_WINDOW_SHARES_MAX][257];
    char displayNames[ZIVRA_CLIENT_WINDOW_SHARES_MAX][257];
    uint8_t unused[20560];
    uint32_t count;
    uint32_t watched;   /* slot, 0 none */
    char eventUri[257]; /* the share named by the last share event, set by the GUI */
    uint8_t reserved[3];
    uint32_t toSelect; /* slot, 0 none */
} ZivraClientPrivateRequestWindowShares;

#define ZIVRA_CLIENT_SHARE_WINDOWS_MAX 128
#define ZIVRA_CLIENT_SHARE_SCREENS_MAX 16
/* A screen's rectangle as GET_WINDOWS_AND_DESKTOPS gives it: left, top, width, height. */
typedef struct ZivraClientScreenArea_
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} ZivraClientScreenArea;
/* The two values and the byte the screen object reports for each screen. */
typedef struct ZivraClientScreenFacts_
{
    uint32_t value1;
    uint32_t value2;
    uint8_t flag;
    uint8_t reserved[3];
} ZivraClientScreenFacts;
/* GET_WINDOWS_AND_DESKTOPS (102200): the windows and screens that can be shared; the caller
 * clears it. Window handles are X11 window ids. */
typedef struct ZivraClientRequestGetWindowsAndDesktops_
{
    uint32_t windowCount; /* at most 128 */
    char notFilled[ZIVRA_CLIENT_SHARE_WINDOWS_MAX][257];
    char windowTitles[ZIVRA_CLIENT_SHARE_WINDOWS_MAX][257];
    uint32_t windowHandles[ZIVRA_CLIENT_SHARE_WINDOWS_MAX];
    uint8_t notFilled2[2048];
    uint32_t screenCount; /* at most 16 */
    char screenNames[ZIVRA_CLIENT_SHARE_SCREENS_MAX][257];
    char screenDeviceNames[ZIVRA_CLIENT_SHARE_SCREENS_MAX][128];
    ZivraClientScreenArea screenAreas[ZIVRA_CLIENT_SHARE_SCREENS_MAX];
    ZivraClientScreenArea workAreas[ZIVRA_CLIENT_SHARE_SCREENS_MAX];
    ZivraClientScreenFacts screenFacts[ZIVRA_CLIENT_SHARE_SCREENS_MAX];
    uint32_t windowSharingOff; /* 1: no windows are listed on this system */
} ZivraClientRequestGetWindowsAndDesktops;

#define ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX 64
/* GET_SHARABLE_WINDOW_WHITE_LIST and SET_SHARABLE_WINDOW_WHITE_LIST (102210, 102211). */
typedef struct ZivraClientRequestWindowWhiteList_
{
    uint32_t count;
    char entries[ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX][257];
} ZivraClientRequestWindowWhiteList;

/* SET_WEBPROXY_USERNAME_PASSWORD (101402). */
typedef struct ZivraClientRequestWebProxyCredentials_
{
    uint8_t store; /* 1 store in the configuration, else for this run only */
    char userName[64];
    char password[64];
} ZivraClientRequestWebProxyCredentials;

/* GET_ECHO_RECOMMENDATION (101300): 1 when echo cancellation is not recommended for the
 * speaker and microphone pair. */
typedef struct ZivraClientRequestEchoRecommendation_
{
    uint32_t speakerIndex;
    uint32_t microphoneIndex;
    uint8_t notRecommended;
    uint8_t reserved[3];
} ZivraClientRequestEchoRecommendation;

/* CHECK_RECOMMENDED (101301): whether a device is a recommended one. */
typedef struct ZivraClientRequestCheckRecommended_
{
    uint32_t kind;
    uint32_t index;
    uint8_t recommended;
    uint8_t reserved[3];
} ZivraClientRequestCheckRecommended;

/* ---------------------------------------------------------------------------------------- */
/* Records of private requests. */

/* SNAP_WINDOW_RESIZE (300102): the values of SNAP_RESIZE in another order. */
typedef struct ZivraClientPrivateRequestSnapWindowResize_
{
    uint32_t reserved[2];
    uint32_t width;
    uint32_t height;
    uint32_t mode;
    uint32_t parameters3To6[4];
    uint32_t parameters1To2[2];
} ZivraClientPrivateRequestSnapWindowResize;

/* GET_LAYOUT (300400), private form: preferred-layout flag, then the tiles. */
typedef struct ZivraClientPrivateRequestLayout_
{
    uint32_t preferredLayout;
    uint32_t tiles;
} ZivraClientPrivateRequestLayout;

/* GET_VIDEO_ENCODER_LAYERS (300715): camera and share encoder layer modes, 0..3. */
typedef struct ZivraClientPrivateRequestEncoderLayers_
{
    uint32_t camera;
    uint32_t share;
} ZivraClientPrivateRequestEncoderLayers;

/* SET_GUEST_TAG (300718). */
typedef struct ZivraClientPrivateRequestSetGuestTag_
{
    uint8_t flag;
    char tag[20];
} ZivraClientPrivateRequestSetGuestTag;

/* GET_SIGNED_INFO (301900). */
typedef struct ZivraClientPrivateRequestSignedInfo_
{
    uint8_t showDialPad;
    uint8_t showStartMeeting;
} ZivraClientPrivateRequestSignedInfo;

/* GET_ENTITY_INFO (302105). */
typedef struct ZivraClientPrivateRequestEntityInfo_
{
    char entityId[129];
    char displayName[128];
} ZivraClientPrivateRequestEntityInfo;

/* GET_SELF_ACCOUNT_DATA (302150): the user's own entity record when one is saved. */
typedef struct ZivraClientPrivateRequestSelfAccountData_
{
    uint8_t present;
    uint8_t reserved[3];
    uint8_t entity[1164]; /* the portal's entity record */
} ZivraClientPrivateRequestSelfAccountData;

/* GET_DEVICES and SET_DEVICES (302520, 302521): the cameras with their states. Results: 0,
 * 0x400000 a kind other than camera, 4 the selection is the current one, 128 no such entry,
 * 256 the change failed. */
typedef struct ZivraClientDeviceWithState_
{
    char name[128];
    uint8_t enabled;
} ZivraClientDeviceWithState;
typedef struct ZivraClientDevicesWithState_
{
    uint32_t kind; /* only 3 (camera) */
    uint32_t count;
    int32_t selected; /* -1 none */
    ZivraClientDeviceWithState devices[ZIVRA_CLIENT_DEVICES_MAX];
    uint8_t reserved[2];
} ZivraClientDevicesWithState;

/* IS_APPROVED_DOMAIN (307001): the answer byte is written by the request. */
typedef struct ZivraClientPrivateRequestIsApprovedDomain_
{
    char domain[257];
    uint8_t approved;
} ZivraClientPrivateRequestIsApprovedDomain;

/* GET_PLUGINS (302204): the configured plug-in list is copied into the caller's buffer. */
typedef struct ZivraClientPrivateRequestGetPlugins_
{
    char* buffer;
    uint32_t size;
    uint32_t reserved;
} ZivraClientPrivateRequestGetPlugins;

/* GET_LECTURE_MODE_STATUS (302450). */
typedef struct ZivraClientPrivateRequestLectureModeStatus_
{
    uint8_t state;
    uint8_t state2;
    uint8_t presenterKnown;
} ZivraClientPrivateRequestLectureModeStatus;

/* CONTROL_RESOURCE_MONITORING (302455). */
typedef struct ZivraClientPrivateRequestResourceMonitoring_
{
    uint8_t cpu;
    uint8_t receiveBandwidth;
} ZivraClientPrivateRequestResourceMonitoring;

/* GET_AEC_AGC_INFORMATION (302510). */
typedef struct ZivraClientPrivateRequestAecAgcInformation_
{
    uint32_t method;
    uint8_t echoCancellation;
    uint8_t gainControl;
    uint8_t platformCapability[2];
    uint8_t platformState[2];
    uint8_t inConference;
    uint8_t microphoneActive;
    uint8_t voiceProcessing;
    uint8_t automaticGain;
    uint8_t echoSuppressorOn;
    uint8_t audioProcessingState;
} ZivraClientPrivateRequestAecAgcInformation;

/* SET_AUTHENTICATION_CERTIFICATE (302526). */
typedef struct ZivraClientPrivateRequestAuthenticationCertificate_
{
    char certificate[512];
    uint32_t number;
} ZivraClientPrivateRequestAuthenticationCertificate;

/* SET_VIRTUAL_CAMERA_BUFFER (307003): the size of the exported video frames. */
typedef struct ZivraClientPrivateRequestVirtualCameraBuffer_
{
    uint32_t width;
    uint32_t height;
} ZivraClientPrivateRequestVirtualCameraBuffer;

#ifdef __cplusplus
}
#endif

#include "ZivraClientRequestsLayout.h"

#endif
