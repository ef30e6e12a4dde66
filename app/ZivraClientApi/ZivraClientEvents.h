/* ZivraClientEvents.h: the numbers and records of the client library's events.
 *
 * IN events are commands a program (the GUI bridge, a test driver, a plug-in) gives the
 * library with ZivraClientSendEvent: a 32-bit number and an optional record that the library
 * copies and handles later on its event thread. OUT events are what the library tells its user
 * through the callback given to ZivraClientStart: a number and a record valid only during the
 * call. Public numbers lie in 99..99999, private ones (this program's own GUI) in
 * 200100..299999.
 *
 * Every record is a plain C struct of fixed-width fields, little-endian, each number aligned on
 * its own size; padding and unused bytes are part of the record and of the size passed. The
 * records are also the binary interface of the device plug-ins, so their sizes and offsets are
 * checked at compile time below (ZivraClientEventsLayout.h) and by tests/abi. On x86-64 a field
 * that holds a pointer is 8 bytes at an 8-aligned offset; window handles stay 32-bit X11 XIDs.
 */
#ifndef ZIVRA_CLIENT_EVENTS_H
#define ZIVRA_CLIENT_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Meta types under which events travel. */
typedef void* ZivraVoidPtr;
typedef unsigned int ZivraUint;
typedef uint32_t ZivraClientInEvent;
typedef uint32_t ZivraClientPrivateInEvent;
typedef uint32_t ZivraClientOutEvent;
typedef uint32_t ZivraClientPrivateOutEvent;

#define ZIVRA_CLIENT_PUBLIC_EVENT_FIRST 99u
#define ZIVRA_CLIENT_PUBLIC_EVENT_LAST 99999u
#define ZIVRA_CLIENT_PRIVATE_EVENT_FIRST 200100u
#define ZIVRA_CLIENT_PRIVATE_EVENT_LAST 299999u

/* ---------------------------------------------------------------------------------------- */
/* Public IN events. */
enum ZivraClientInEvent_
{
    ZIVRA_CLIENT_IN_EVENT_SIGN_IN = 100,
    ZIVRA_CLIENT_IN_EVENT_CANCEL = 200,
    ZIVRA_CLIENT_IN_EVENT_LEAVE = 201,
    ZIVRA_CLIENT_IN_EVENT_ANSWER = 300,
    ZIVRA_CLIENT_IN_EVENT_DECLINE = 301,
    ZIVRA_CLIENT_IN_EVENT_PREVIEW = 400,
    ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN = 500,
    ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT = 501,
    ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO = 502,
    ZIVRA_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING = 503,
    ZIVRA_CLIENT_IN_EVENT_SHOW_SELFVIEW_WHILE_JOINING = 510,
    ZIVRA_CLIENT_IN_EVENT_SHARE = 600,
    ZIVRA_CLIENT_IN_EVENT_UNSHARE = 601,
    ZIVRA_CLIENT_IN_EVENT_SEND_FRAME = 602,
    ZIVRA_CLIENT_IN_EVENT_SETUP_CAMERA = 700,
    ZIVRA_CLIENT_IN_EVENT_RESIZE = 800,
    ZIVRA_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT = 900,
    ZIVRA_CLIENT_IN_EVENT_LAYOUT = 901,
    ZIVRA_CLIENT_IN_EVENT_SET_BACKGROUND_COLOR = 902,
    ZIVRA_CLIENT_IN_EVENT_SET_MIN_PARTICIPANTS_LIMIT = 903,
    ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND = 1000,
    ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE = 1001,
    ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE = 1002,
    ZIVRA_CLIENT_IN_EVENT_SET_ECHO_DETECT = 1100,
    ZIVRA_CLIENT_IN_EVENT_SET_ECHO_CANCEL = 1101,
    ZIVRA_CLIENT_IN_EVENT_SET_AUDIO_AGC = 1200,
    ZIVRA_CLIENT_IN_EVENT_PLAY_DIAL_TONE = 1300,
    ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE = 1301,
    ZIVRA_CLIENT_IN_EVENT_STOP_PLAYING_CONTINUOUS_DIAL_TONE = 1302,
    ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA = 1400,
    ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE = 1401,
    ZIVRA_CLIENT_IN_EVENT_START_FRAMEWORK = 1500,
    ZIVRA_CLIENT_IN_EVENT_SET_MONITORS = 1501,
    ZIVRA_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH = 1502,
    ZIVRA_CLIENT_IN_EVENT_RAW_FRAME = 1503,
    ZIVRA_CLIENT_IN_EVENT_SET_NETWORK_INTERFACE = 1504,
    ZIVRA_CLIENT_IN_EVENT_LOGIN = 1600,
    ZIVRA_CLIENT_IN_EVENT_LOGIN_CANCEL = 1601,
    ZIVRA_CLIENT_IN_EVENT_SIGNOFF = 1603,
    ZIVRA_CLIENT_IN_EVENT_ROOM_LINK = 1604,
    ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER = 1605,
    ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_EX = 1606,
    ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE = 1700,
    ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE = 1701,
    ZIVRA_CLIENT_IN_EVENT_SET_ORIENTATION = 1702,
    ZIVRA_CLIENT_IN_EVENT_TELEPHONE_CALL = 1704,
    ZIVRA_CLIENT_IN_EVENT_SET_FONT_FILE = 1705,
    ZIVRA_CLIENT_IN_EVENT_ENABLE_STATUS_BAR = 1800,
    ZIVRA_CLIENT_IN_EVENT_ENABLE_BUTTON_BAR = 1801,
    ZIVRA_CLIENT_IN_EVENT_TOGGLE_VIDEO_DOCK = 1802,
    ZIVRA_CLIENT_IN_EVENT_TOGGLE_APPLICATION_DOCK = 1803,
    /* 1804 and 1805 have no names; they are ignored without a log line. */
    ZIVRA_CLIENT_IN_EVENT_RENDERER_SHOW_ICON = 1901,
    ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT = 2000,
    ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT = 2001,
    ZIVRA_CLIENT_IN_EVENT_SET_DISPLAY_NAME = 3000,
    ZIVRA_CLIENT_IN_EVENT_RESET_DISPLAY_NAME = 3100,
    ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND = 3200,
    ZIVRA_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE = 3210,
    ZIVRA_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE = 3211,
    ZIVRA_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE = 3212,
    ZIVRA_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW = 3213,
    ZIVRA_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW = 3214,
    ZIVRA_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE = 3215,
    ZIVRA_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE = 3216,
    ZIVRA_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO = 3220,
    ZIVRA_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO = 3221,
    ZIVRA_CLIENT_IN_EVENT_START_VIDEO_SEND = 3225,
    ZIVRA_CLIENT_IN_EVENT_STOP_VIDEO_SEND = 3226,
    ZIVRA_CLIENT_IN_EVENT_SEND_VIDEO_FRAME = 3227,
    ZIVRA_CLIENT_IN_EVENT_START_AUDIO_SEND = 3230,
    ZIVRA_CLIENT_IN_EVENT_STOP_AUDIO_SEND = 3231,
    ZIVRA_CLIENT_IN_EVENT_SEND_AUDIO_FRAME = 3232,
    ZIVRA_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS = 3240,
    ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA = 3245,
    ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE = 3246,
    ZIVRA_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER = 3247,
    ZIVRA_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER = 3248,
    ZIVRA_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS = 3260,
    ZIVRA_CLIENT_IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT = 3270,
    ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE = 4000,
    ZIVRA_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS = 4010,
    ZIVRA_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS = 4011,
    ZIVRA_CLIENT_IN_EVENT_SELECT_SPEAKER = 4020,
    ZIVRA_CLIENT_IN_EVENT_GROUP_COMMAND = 5000,
    ZIVRA_CLIENT_IN_EVENT_PRIVATE_COMMAND = 5010,
    ZIVRA_CLIENT_IN_EVENT_IS_PORTAL_AVAILABLE = 5020
};

/* Private IN events (this program's GUI only). */
enum ZivraClientPrivateInEvent_
{
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT = 200100,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING = 200200,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS = 200300,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS = 200400,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS = 200500,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND = 200600,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION = 200700,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION = 200701,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS = 200800,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP = 201000,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE = 201100,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP = 201111,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER = 201112,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP = 201113,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT = 201114,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY = 201300,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER = 201502,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT = 201600,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_PREVIEW = 250000,
    ZIVRA_CLIENT_PRIVATE_IN_EVENT_VGA2USB = 250001
};

/* ---------------------------------------------------------------------------------------- */
/* Public OUT events. */
enum ZivraClientOutEvent_
{
    ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE = 100,
    ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED = 200,
    ZIVRA_CLIENT_OUT_EVENT_SIGN_IN = 300,
    ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING = 400,
    ZIVRA_CLIENT_OUT_EVENT_APP_EXIT = 500,
    ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT = 600,
    ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED = 601,
    ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED = 602,
    ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED = 603,
    ZIVRA_CLIENT_OUT_EVENT_CALLING = 800,
    ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS = 801,
    ZIVRA_CLIENT_OUT_EVENT_END_CALLING = 802,
    ZIVRA_CLIENT_OUT_EVENT_JOINING = 900,
    ZIVRA_CLIENT_OUT_EVENT_JOIN_PROGRESS = 901,
    ZIVRA_CLIENT_OUT_EVENT_JOINING_RETRY = 1000,
    ZIVRA_CLIENT_OUT_EVENT_JOIN_RETRY_PROGRESS = 1001,
    ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING = 1100,
    ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED = 1105,
    ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE = 1200,
    ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED = 1201,
    ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED = 1202,
    ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED = 1203,
    ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY = 1204,
    ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED = 1210,
    ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED = 1211,
    ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL = 1300,
    ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL = 1301,
    ZIVRA_CLIENT_OUT_EVENT_PREVIEW = 1400,
    ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN = 1500,
    ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT = 1501,
    ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO = 1502,
    ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN = 1503,
    ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO = 1504,
    ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE = 1600,
    ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE = 1601,
    ZIVRA_CLIENT_OUT_EVENT_RESIZE = 1700,
    ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT = 1800,
    ZIVRA_CLIENT_OUT_EVENT_KEYDOWN = 2000,
    ZIVRA_CLIENT_OUT_EVENT_KEYUP = 2001,
    ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN = 2002,
    ZIVRA_CLIENT_OUT_EVENT_MOUSE_UP = 2003,
    ZIVRA_CLIENT_OUT_EVENT_VIDEO_WIDGET_MOUSE = 2004,
    ZIVRA_CLIENT_OUT_EVENT_RENDERER_EVENT = 2006,
    ZIVRA_CLIENT_OUT_EVENT_FLOATING_WINDOW = 2007,
    ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED = 2100,
    ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA = 2101,
    ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE = 2102,
    ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE = 2103,
    ZIVRA_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE = 2104,
    ZIVRA_CLIENT_OUT_EVENT_MEDIA_CONTROL = 2200,
    ZIVRA_CLIENT_OUT_EVENT_LOGIN = 2300,
    ZIVRA_CLIENT_OUT_EVENT_LINKED = 2302,
    ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN = 2303,
    ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT = 2304,
    ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK = 2305,
    ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER = 2306,
    ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE = 2307,
    ZIVRA_CLIENT_OUT_EVENT_CALL_STATE = 2500,
    ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT = 2600,
    ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT = 2601,
    ZIVRA_CLIENT_OUT_EVENT_CHAT_SEND_FAILED = 2610,
    ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED = 2700,
    ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED = 2701,
    ZIVRA_CLIENT_OUT_EVENT_ALARM_CLEARED = 2702,
    ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX = 2710,
    ZIVRA_CLIENT_OUT_EVENT_PORTAL_FEATURES_RESET = 2715,
    ZIVRA_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT = 2720,
    ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE = 2800,
    ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED = 2802,
    ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED = 2803,
    ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT = 2820,
    ZIVRA_CLIENT_OUT_EVENT_PRECALL_TEST_RESULT = 2830,
    ZIVRA_CLIENT_OUT_EVENT_RENDERER_STATUS = 2850,
    ZIVRA_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED = 2851,
    ZIVRA_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT = 2855,
    ZIVRA_CLIENT_OUT_EVENT_CONTROL_PARTICIPANT_RESULT = 2856,
    ZIVRA_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED = 2860,
    ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE = 3000,
    ZIVRA_CLIENT_OUT_EVENT_GROUP_COMMAND = 4000,
    ZIVRA_CLIENT_OUT_EVENT_PRIVATE_COMMAND = 4001,
    ZIVRA_CLIENT_OUT_EVENT_COMMAND_SEND_FAILED = 4010,
    ZIVRA_CLIENT_OUT_EVENT_IS_PORTAL_AVAILABLE = 4020,
    ZIVRA_CLIENT_OUT_EVENT_FIRST_MEDIA_RECEIVED = 4030
};

/* Private OUT events. 201900 bears the public prefix by its historical name. */
enum ZivraClientPrivateOutEvent_
{
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE = 200200,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE = 200201,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED = 200300,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED = 200301,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED = 200302,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SERVER_PARTICIPANTS_LIMIT = 200400,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED = 200600,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION = 200800,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP = 200900,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE = 201000,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED = 201100,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_ENDED = 201300,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESTART_FAILED = 201400,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT = 201700,
    ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS = 201900,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STATUS = 202000,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED = 202001,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL = 202002,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED = 202100,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOW_MASTER_VOLUME = 202110,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_MONITORS_SET = 250003,
    ZIVRA_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED = 250006
};

/* The public call state carried by OUT 2500 CALL_STATE (a 4-byte record). */
typedef uint32_t ZivraClientCallState;
enum ZivraClientCallState_
{
    ZIVRA_CLIENT_CALL_STATE_IDLE = 0,
    ZIVRA_CLIENT_CALL_STATE_RINGING = 1,
    ZIVRA_CLIENT_CALL_STATE_CALLING = 2,
    ZIVRA_CLIENT_CALL_STATE_JOINING = 3,
    ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE = 4,
    ZIVRA_CLIENT_CALL_STATE_DISCONNECTING = 5
};

/* Stages of OUT 2800 LECTURE_MODE_STAGE as the GUI reads them (3, lecture started, reads as
 * listening too; 10 ends lecture mode). */
enum ZivraClientLectureMode_
{
    ZIVRA_CLIENT_LECTURE_MODE_LISTEN = 0,
    ZIVRA_CLIENT_LECTURE_MODE_PRESENT = 1,
    ZIVRA_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK = 2
};

/* Services of IN 4000 PORTAL_SERVICE and OUT 3000. */
enum ZivraClientPortalServiceType_
{
    ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL = 0,
    ZIVRA_CLIENT_SERVICE_SEARCH = 1,
    ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE = 2,
    ZIVRA_CLIENT_SERVICE_DROP_PARTICIPANT = 3,
    ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE = 4,
    ZIVRA_CLIENT_SERVICE_GET_CONFERENCE_ID = 5
};

/* Portal request types of private IN 201000 ZCSOAP that have names, and the portal's success
 * code in the answers (private OUT 200900 and the portal-service answers). */
enum ZivraClientPrivateSoap_
{
    ZIVRA_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN = 53,
    ZIVRA_CLIENT_PRIVATE_SOAP_GUEST_LINK = 57,
    ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY = 58,
    ZIVRA_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY = 59,
    ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS = 1000
};

/* The manager connection's status as OUT 400 and GET_ENDPOINT_STATUS give it: 0 inactive,
 * 1 registered (no user bound), 2 active (a user is bound). */
enum ZivraClientEndpointStatus_
{
    ZIVRA_CLIENT_ENDPOINT_STATUS_INACTIVE = 0
};

/* USER_MESSAGE types that have names; the others are plain numbers (OUT 100). */
enum ZivraClientUserMessageType_
{
    ZIVRA_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER = 101,
    ZIVRA_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES = 102,
    ZIVRA_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION = 103,
    /* Another process holds the helper port on a loopback address (detail: the port): the
       portal's pages may reach that process instead of the client. */
    ZIVRA_CLIENT_USER_MESSAGE_TYPE_HELPER_PORT_HELD = 104
};

/* ---------------------------------------------------------------------------------------- */
/* Records shared by several events. */

/* A WAVE image to play (IN 1000, 1001, 1002, 3247) and the sound that ended or was refused
 * (OUT 1105, private OUT 201100). The image stays the sender's and must stay valid while it
 * plays; byteLength bounds what the library reads of it. */
typedef struct ZivraClientSoundData_
{
    const void* data;
    uint32_t byteLength;
    uint32_t reserved;
} ZivraClientSoundData;

/* ---------------------------------------------------------------------------------------- */
/* Records of public IN events. */

/* IN 100 SIGN_IN: a sign-in to apply (also what a browser sign-in and the portal log-in hand
 * over). Texts are NUL-terminated and zero-padded. */
#define ZIVRA_CLIENT_SIGN_IN_PROXY_MAX 8
typedef struct ZivraClientInEventSignIn_
{
    char managerAddress[192];
    char managerPort[8];
    char userName[190];
    char password[257]; /* or what the portal's log-in answer gives in its place */
    char portalAddress[128];
    char portalVersion[256];
    char managerIdentity[64];
    char locationTag[40];
    char externalAddress[49];
    uint32_t proxyKind; /* 0 none, 1 proxy list, 2 reverse-proxy list */
    char proxyAddresses[ZIVRA_CLIENT_SIGN_IN_PROXY_MAX][128];
    char proxyPorts[ZIVRA_CLIENT_SIGN_IN_PROXY_MAX][8];
    char reverseProxyAddresses[ZIVRA_CLIENT_SIGN_IN_PROXY_MAX][128];
    char reverseProxyPorts[ZIVRA_CLIENT_SIGN_IN_PROXY_MAX][8];
    char passphrase[1024];
    char accessToken[1024];
    uint32_t proxyCount; /* entries in use, at most 8 */
    uint32_t secured;    /* manager connection over TLS: 0 or 1 */
    uint8_t guest;
    uint8_t showDialPad;
    uint8_t showStartMeeting;
    uint8_t zero[5];
    uint32_t browserLinkKind;
    char browserCookie[512];
} ZivraClientInEventSignIn;

/* IN 400 PREVIEW: the self-view mode (0 off, 1 picture in picture, 2 docked, 3 a window), then
 * a byte room systems use. */
typedef struct ZivraClientInEventPreview_
{
    uint32_t mode;
    uint8_t roomSystemFlag;
    uint8_t reserved[3];
} ZivraClientInEventPreview;

/* IN 602 SEND_FRAME: one picture for the external share source; the pixels follow the head,
 * laid out as the four-character format says, the row pitch equal to the width. */
typedef struct ZivraClientInEventSendFrame_
{
    uint32_t width;
    uint32_t height;
    uint32_t format; /* four-character code, first character in the lowest byte */
    uint32_t reserved;
    /* uint8_t pixels[]; */
} ZivraClientInEventSendFrame;

/* IN 800 RESIZE (and the layout rectangle requests): the video area in the GUI window. */
typedef struct ZivraClientRect_
{
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
} ZivraClientRect;

/* IN 900 PARTICIPANTS_LIMIT. */
typedef struct ZivraClientInEventParticipantsLimit_
{
    uint32_t limit;
} ZivraClientInEventParticipantsLimit;

/* IN 902 SET_BACKGROUND_COLOR. */
typedef struct ZivraClientInEventSetBackgroundColor_
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} ZivraClientInEventSetBackgroundColor;

/* IN 1300 PLAY_DIAL_TONE: a DTMF tone played locally and sent to the conference. */
typedef struct ZivraClientInEventPlayDialTone_
{
    uint8_t tone;
    uint8_t reserved[3];
    uint32_t durationMs;
} ZivraClientInEventPlayDialTone;

/* IN 1301 START_PLAYING_CONTINUOUS_DIAL_TONE. */
typedef struct ZivraClientInEventStartPlayingContinuousDialTone_
{
    uint8_t tone;
} ZivraClientInEventStartPlayingContinuousDialTone;

/* IN 1501 SET_MONITORS: room-system monitors; count 2 uses the two indexes. */
typedef struct ZivraClientInEventSetMonitors_
{
    uint32_t monitorCount;
    uint32_t firstMonitor;
    uint32_t secondMonitor;
} ZivraClientInEventSetMonitors;

/* IN 1502 SET_SEND_BANDWIDTH: level 1..7, kind 1..3; anything else is ignored. */
typedef struct ZivraClientInEventSetSendBandwidth_
{
    int32_t level;
    uint32_t kind;
} ZivraClientInEventSetSendBandwidth;

/* IN 1503 RAW_FRAME: a room system's external camera picture; height rows of width pixels of
 * 3 bytes follow the head. */
typedef struct ZivraClientInEventRawFrame_
{
    uint32_t width;
    uint32_t height;
    /* uint8_t pixels[]; */
} ZivraClientInEventRawFrame;

/* IN 1504 SET_NETWORK_INTERFACE: the address of the interface to use. */
typedef struct ZivraClientInEventSetNetworkInterface_
{
    char address[257];
} ZivraClientInEventSetNetworkInterface;

/* IN 1600 LOGIN: a log-in to the portal with user name and password. */
typedef struct ZivraClientInEventLogIn_
{
    char portalAddress[257];
    char userName[128];
    char password[257];
    uint8_t reserved[2];
    uint32_t clientKind; /* handed to the portal unchanged; the desktop GUI sends 2 */
} ZivraClientInEventLogIn;

/* IN 1606 ROOM_LINK_EX (IN 1604 ROOM_LINK carries the first 604 bytes). */
typedef struct ZivraClientInEventRoomLink_
{
    char portalAddress[257];
    char roomKey[128];
    char guestName[128];
    char roomPin[17];
    uint8_t reserved[2];
    uint32_t requestParameter;
    char requestText[64];
    uint8_t cameraPrivacy;
    uint8_t microphoneMuted;
    uint8_t speakerMuted;
    char guestText[40];
    uint8_t reserved2;
} ZivraClientInEventRoomLink;
#define ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_SIZE 604u

/* IN 1605 CLIENT_VERSION_ON_SERVER: asks a portal, as a guest, for the client version it
 * offers; answered by OUT 2306. */
typedef struct ZivraClientInEventClientVersionOnServer_
{
    char portalAddress[257];
    uint8_t reserved[3];
    uint32_t version; /* client kind; the GUI sends 2 */
    uint8_t flag;
    uint8_t reserved2[3];
} ZivraClientInEventClientVersionOnServer;

/* IN 1701 SET_FREEZE_IMAGE. */
typedef struct ZivraClientInEventSetFreezeImage_
{
    uint8_t freeze;
} ZivraClientInEventSetFreezeImage;

/* IN 3200 LECTURE_CLEAR_RAISE_HAND. */
typedef struct ZivraClientInEventLectureClearRaiseHand_
{
    uint8_t selector;
} ZivraClientInEventLectureClearRaiseHand;

/* IN 3240 CONTROL_CONFERENCE_ROOM_SETTINGS: changes a setting of the own room (1) or of the
 * current conference's room (2); answered by OUT 2820. */
typedef struct ZivraClientInEventControlConferenceRoomSettings_
{
    uint32_t requestId;
    uint32_t room;
    uint32_t setting;
    char value[17];
    uint8_t reserved[3];
} ZivraClientInEventControlConferenceRoomSettings;

/* IN 600 SHARE: what to share. */
typedef struct ZivraClientInEventShare_
{
    uint32_t kind;   /* 2 a screen, any other value an application window */
    uint32_t window; /* X11 window id; for a screen any non-zero value; 0 the external source */
    char screenName[144];
} ZivraClientInEventShare;

/* IN 903 SET_MIN_PARTICIPANTS_LIMIT (and private IN 201114 SET_PARTICIPANT_LIMIT, a limit). */
typedef struct ZivraClientInEventSetMinParticipantsLimit_
{
    uint32_t minimum;
} ZivraClientInEventSetMinParticipantsLimit;

/* IN 2000 GROUP_CHAT (and 5000 GROUP_COMMAND): a NUL-terminated UTF-8 text of at most 1024
 * bytes; IN 2001 PRIVATE_CHAT (and 5010 PRIVATE_COMMAND): the destination first. */
#define ZIVRA_CLIENT_CHAT_TEXT_SIZE 1025u
typedef struct ZivraClientInEventPrivateChat_
{
    char destinationUri[257];
    char text[ZIVRA_CLIENT_CHAT_TEXT_SIZE];
} ZivraClientInEventPrivateChat;

/* IN 1400 CONTROL_CAMERA and OUT 2101 CONTROL_CAMERA: a camera-control command or answer. */
typedef struct ZivraClientCameraControlRecord_
{
    char participantUri[257];
    uint32_t command; /* ZIVRA_CLIENT_CAMERA_CONTROL_* of the camera-control module */
    char commandId[128];
    char commandData[128];
} ZivraClientCameraControlRecord;

/* IN 1401 SET_PARTICIPANT_VIDEO_MODE: action 0 sets the video mode (1 normal, 2 pinned), 100
 * pins; answered by OUT 2102. */
typedef struct ZivraClientVideoModeRecord_
{
    uint32_t action;
    char participantUri[257];
    uint32_t mode;
} ZivraClientVideoModeRecord;

/* IN 3000 SET_DISPLAY_NAME: the name the renderer shows for a participant. */
typedef struct ZivraClientInEventSetDisplayName_
{
    char participantUri[257];
    char displayName[128];
} ZivraClientInEventSetDisplayName;

/* IN 3100 RESET_DISPLAY_NAME: the participant whose own name comes back. */
typedef struct ZivraClientInEventResetDisplayName_
{
    char participantUri[257];
} ZivraClientInEventResetDisplayName;

/* IN 3245 PRECALL_TEST_CAMERA and 3246 PRECALL_TEST_MICROPHONE: 1 start, 2 stop. */
typedef struct ZivraClientInEventPrecallTest_
{
    uint32_t action;
} ZivraClientInEventPrecallTest;

/* IN 3260 CONFERENCE_CONTROL_ALL_PARTICIPANTS; answered by OUT 2855. */
typedef struct ZivraClientInEventConferenceControlAllParticipants_
{
    uint32_t requestId;
    uint32_t command; /* 1 drop, 2 server mute audio, 3 server unmute audio, 4 silence audio, ... */
    char moderatorPin[17];
    char conferenceId[129];
} ZivraClientInEventConferenceControlAllParticipants;

/* IN 3270 CONFERENCE_CONTROL_PARTICIPANT; answered by OUT 2856. */
typedef struct ZivraClientInEventConferenceControlParticipant_
{
    uint32_t requestId;
    uint32_t command;
    char moderatorPin[17];
    char conferenceId[129];
    char participantId[129];
} ZivraClientInEventConferenceControlParticipant;

/* IN 4000 PORTAL_SERVICE: a portal service; the parameters after the head depend on the
 * service (a join carries 288 bytes in all, or 400 with its reference number; every other
 * service 400). Answered by OUT 3000. */
#define ZIVRA_CLIENT_PORTAL_SERVICE_SIZE 400u
#define ZIVRA_CLIENT_PORTAL_SERVICE_JOIN_SIZE 288u
typedef struct ZivraClientInEventPortalService_
{
    int32_t service;
    int32_t requestId;
    uint8_t parameters[ZIVRA_CLIENT_PORTAL_SERVICE_SIZE - 8];
} ZivraClientInEventPortalService;

/* IN 5020 IS_PORTAL_AVAILABLE; answered by OUT 4020. */
typedef struct ZivraClientInEventIsPortalAvailable_
{
    uint32_t requestId;
    char portalAddress[257];
} ZivraClientInEventIsPortalAvailable;

/* ---------------------------------------------------------------------------------------- */
/* Records of private IN events. */

/* Private IN 200100 LAYOUT (the GUI sends 20 bytes; the library reads the first 16). */
typedef struct ZivraClientPrivateInEventLayout_
{
    uint32_t preferredLayout;
    uint32_t participants; /* 32 selects the default nine-tile layout */
    uint32_t third;
    uint32_t maxTiles;
    uint32_t unused;
} ZivraClientPrivateInEventLayout;
#define ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT_READ_SIZE 16u

/* Private IN 200400 CHANGE_BANDWIDTHS. */
typedef struct ZivraClientPrivateInEventChangeBandwidths_
{
    uint32_t level;
} ZivraClientPrivateInEventChangeBandwidths;

/* Private IN 200500 SET_MONITORS: monitor count (1 or 2), the two monitor indexes, and whether
 * private OUT 250003 reports that the setting was applied. The other words are 0. */
typedef struct ZivraClientPrivateInEventSetMonitors_
{
    uint32_t reserved0;
    uint32_t monitorCount;
    uint32_t reserved1[3];
    uint32_t firstMonitor;
    uint32_t secondMonitor;
    uint32_t reserved2;
    uint8_t report;
    uint8_t reserved3[3];
} ZivraClientPrivateInEventSetMonitors;

/* Private IN 200600 SET_BACKGROUND: the conference background picture; width × height pixels of
 * 3 bytes ("24BG") or 4 bytes (any other format) follow the head. The library copies them. */
typedef struct ZivraClientPrivateInEventSetBackground_
{
    uint32_t format;
    int32_t width;  /* absolute value used */
    int32_t height; /* absolute value used */
    uint32_t reserved;
    /* uint8_t pixels[]; */
} ZivraClientPrivateInEventSetBackground;

/* Private IN 200700 GET_CONFIGURATION and 200701 SET_CONFIGURATION, and private OUT 200800
 * CONFIGURATION: a word of the sender's, then the configuration record. */
typedef struct ZivraClientPrivateInEventConfiguration_
{
    uint32_t word;
    uint8_t configuration[26660]; /* a ZivraClientRequestConfiguration */
} ZivraClientPrivateInEventConfiguration;

/* Private IN 200800 JOIN_SVCS: join a conference on a given router. */
typedef struct ZivraClientPrivateInEventJoinSvcs_
{
    char routerHost[257];
    char routerPort[6]; /* decimal text */
    char conferenceId[257];
    uint8_t tls; /* non-zero: signalling over TLS */
} ZivraClientPrivateInEventJoinSvcs;

/* Private IN 201000 ZCSOAP: a portal request; its body after the head depends on the type.
 * Answered by private OUT 200900 with the same type and request id. */
typedef struct ZivraClientPrivateInEventZcsoap_
{
    int32_t type;
    int32_t requestId;
} ZivraClientPrivateInEventZcsoap;

/* Private IN 201100 PORTAL_DATA_CACHE: one command to the portal data cache, words whose
 * layout depends on the command (word 0): start 140 bytes, retrieve 24, refresh 12, clear 8. */
typedef struct ZivraClientPrivateInEventPortalDataCache_
{
    uint32_t command;
} ZivraClientPrivateInEventPortalDataCache;

/* ---------------------------------------------------------------------------------------- */
/* Records of public OUT events. */

/* OUT 100 USER_MESSAGE: a failure or the end of a call. */
typedef struct ZivraClientOutEventUserMessage_
{
    uint32_t messageType;
    uint32_t detail; /* start-up reports; otherwise 0 */
    uint8_t reserved[8];
    char partyName[257]; /* end-of-call types 46, 47, 83 and 90 */
    uint8_t reserved2[3];
} ZivraClientOutEventUserMessage;

/* OUT 1100 END_PROCESSING: the IN event whose handling ended (200, 301, 601). */
typedef struct ZivraClientOutEventEndProcessing_
{
    uint32_t inEvent;
} ZivraClientOutEventEndProcessing;

/* OUT 2820 ROOM_SETTINGS_RESULT: {request id, setting, 1025} for a refused request, else
 * {result, 1 own room or 2 current room, flags}. */
typedef struct ZivraClientOutEventRoomSettingsResult_
{
    uint32_t result;
    uint32_t room;
    uint32_t flags;
} ZivraClientOutEventRoomSettingsResult;

/* OUT 300 SIGN_IN: a sign-in was applied. */
typedef struct ZivraClientOutEventSignIn_
{
    uint32_t one; /* always 1 */
    uint8_t guest;
    uint8_t showDialPad;
    uint8_t showStartMeeting;
    uint8_t reserved;
    uint32_t signInType; /* 2 browser sign-in, 3 own sign-in */
    uint32_t secured;
} ZivraClientOutEventSignIn;

/* OUT 2300 LOGIN: result of the portal log-in (0: it goes on). */
typedef struct ZivraClientOutEventLogIn_
{
    int32_t result;
    char address[257]; /* the portal's */
    char userName[128];
} ZivraClientOutEventLogIn;

/* OUT 2302 LINKED: result code of the endpoint link. */
typedef struct ZivraClientOutEventLinked_
{
    uint32_t result;
} ZivraClientOutEventLinked;

/* OUT 2304 SIGNED_OUT: cause (0 log-in failed, 1 sign-off, 2 unbound, 3 not bound in time,
 * 4 stored credentials rejected, 5 manager retries exhausted), result code, flag. */
typedef struct ZivraClientOutEventSignedOut_
{
    uint32_t cause;
    int32_t result;
    uint8_t flag; /* 1: the guest log-in of a room link */
} ZivraClientOutEventSignedOut;

/* OUT 2305 ROOM_LINK: result of a join by room link. */
typedef struct ZivraClientOutEventRoomLink_
{
    int32_t result;
    int32_t stage; /* 0 */
    char portalAddress[257];
} ZivraClientOutEventRoomLink;

/* OUT 400 SUBSCRIBING: the manager connection status (0, 1 or 2). */
typedef struct ZivraClientOutEventSubscribing_
{
    uint32_t status;
} ZivraClientOutEventSubscribing;

/* OUT 601 DEVICES_CHANGED and 603 SELECTED_DEVICE_ON_OS_CHANGED: the device kind concerned. */
typedef struct ZivraClientOutEventDevicesChanged_
{
    uint32_t kind;
} ZivraClientOutEventDevicesChanged;
typedef ZivraClientOutEventDevicesChanged ZivraClientOutEventSelectedDeviceOnOsChanged;

/* OUT 602 DEVICE_SELECTION_CHANGED: a device in use was lost. */
typedef struct ZivraClientOutEventDeviceSelectionChanged_
{
    uint32_t kind;
    uint32_t replaced; /* 1 another device was selected in its place */
    char lostDevice[128];
    char selectedDevice[128]; /* empty when none */
} ZivraClientOutEventDeviceSelectionChanged;

/* OUT 800 CALLING, 900 JOINING and 1000 JOINING_RETRY: progress steps and the name. */
typedef struct ZivraClientOutEventJoining_
{
    uint32_t steps;
    char name[382];
    uint8_t reserved[2];
} ZivraClientOutEventJoining;

/* OUT 1202 PARTICIPANTS_CHANGED and private OUT 200600: the participant count; also OUT 2860
 * NETWORK_ADDRESSES_CHANGED (the address count) and private OUT 200400 (participants shown). */
typedef struct ZivraClientOutEventCount_
{
    uint32_t count;
} ZivraClientOutEventCount;

/* OUT 1210 REMOTE_SOURCE_ADDED and 1211 REMOTE_SOURCE_REMOVED. */
typedef struct ZivraClientOutEventRemoteSource_
{
    uint32_t sourceType; /* 0 video */
    char participantUri[257];
    char participantName[128];
    char sourceName[128];
    uint8_t reserved[3];
} ZivraClientOutEventRemoteSource;

/* OUT 1300 INCOMING_CALL. */
typedef struct ZivraClientOutEventIncomingCall_
{
    char callerName[382];
    uint8_t pointToPoint; /* non-zero: a direct call from a person */
} ZivraClientOutEventIncomingCall;

/* OUT 1400 PREVIEW: the renderer's preview mode. */
typedef struct ZivraClientOutEventPreview_
{
    uint32_t mode;
} ZivraClientOutEventPreview;

/* OUT 1500..1504 MUTED_*: the mute flag, then 1 when it could not be applied (1501). */
typedef struct ZivraClientOutEventMuted_
{
    uint32_t muted;
    uint32_t failed;
} ZivraClientOutEventMuted;

/* OUT 1600 ADD_SHARE and 1601 REMOVE_SHARE: the share's owner. (Private OUT 200200 and 200201
 * carry the same URI as a text of its own length.) */
typedef struct ZivraClientOutEventShare_
{
    char ownerUri[257];
} ZivraClientOutEventShare;

/* OUT 1700 RESIZE: the video window's snapped size. */
typedef struct ZivraClientOutEventResize_
{
    uint32_t width;
    uint32_t height;
} ZivraClientOutEventResize;

/* OUT 1800 PARTICIPANTS_LIMIT. */
typedef struct ZivraClientOutEventParticipantsLimit_
{
    uint32_t bandwidthLimit; /* participants the receive bandwidth allows */
    uint32_t startLimit;     /* the limit at the start of the call */
    uint32_t currentLimit;
} ZivraClientOutEventParticipantsLimit;

/* OUT 2000 KEYDOWN and 2001 KEYUP. */
typedef struct ZivraClientOutEventKey_
{
    uint32_t key;
    uint32_t detail;
} ZivraClientOutEventKey;

/* OUT 2002 MOUSE_DOWN, 2003 MOUSE_UP and 2004 VIDEO_WIDGET_MOUSE: words 2 to 5, bytes 21 to 24
 * and words 7 to 9 of the renderer's mouse event. */
typedef struct ZivraClientOutEventMouse_
{
    uint32_t words[4];
    uint8_t bytes[4];
    uint32_t words2[3];
} ZivraClientOutEventMouse;

/* OUT 2006 RENDERER_EVENT. */
typedef struct ZivraClientOutEventRendererEvent_
{
    uint32_t values[3];
    uint32_t kind; /* 0, 1, 2, or 3 for any other */
} ZivraClientOutEventRendererEvent;

/* OUT 2007 FLOATING_WINDOW: the floating window's X11 id, 0 when none. */
typedef struct ZivraClientOutEventFloatingWindow_
{
    uint32_t window;
} ZivraClientOutEventFloatingWindow;

/* OUT 2102 SET_PARTICIPANT_VIDEO_MODE_DONE. */
typedef struct ZivraClientVideoModeDoneRecord_
{
    char participantUri[257];
    uint32_t mode;
    uint8_t success;
} ZivraClientVideoModeDoneRecord;

/* OUT 2103 CONFERENCE_INFO_UPDATE: kind 0 webcasting, 1 recording; state 1 on, 0 off. */
typedef struct ZivraClientConferenceInfoRecord_
{
    uint32_t kind;
    uint32_t state;
} ZivraClientConferenceInfoRecord;

/* OUT 2104 FECC_STATUS_UPDATE: reason 0 the pinned participant left the list, 1 its video
 * source changed. */
typedef struct ZivraClientFeccStatusRecord_
{
    uint32_t reason;
    char participantUri[257];
} ZivraClientFeccStatusRecord;

/* OUT 2200 MEDIA_CONTROL: the server muted or unmuted media. */
typedef struct ZivraClientOutEventMediaControl_
{
    uint32_t command;   /* 0 mute, 1 unmute, 2 silence */
    uint32_t mediaType; /* 0 video, 1 application, 2 audio, 3 speaker, 4 other */
    uint32_t source;    /* 0 local, 1 remote, 2 other */
} ZivraClientOutEventMediaControl;

/* OUT 2306 CLIENT_VERSION_ON_SERVER: result (0 success), the version and the download
 * address. */
typedef struct ZivraClientOutEventClientVersionOnServer_
{
    int32_t result;
    char currentTag[32];
    char installerUri[257];
} ZivraClientOutEventClientVersionOnServer;

/* OUT 2500 CALL_STATE: a ZivraClientCallState. */
typedef struct ZivraClientOutEventCallState_
{
    uint32_t state;
} ZivraClientOutEventCallState;

/* OUT 2600 GROUP_CHAT and 2601 PRIVATE_CHAT: a chat line that arrived. */
typedef struct ZivraClientChatRecord_
{
    char senderUri[257];
    char senderName[128];
    char text[1025];
} ZivraClientChatRecord;

/* OUT 4000 GROUP_COMMAND and 4001 PRIVATE_COMMAND: an application command that arrived; the
 * sender's URI comes with it, and the command is untrusted input. */
typedef struct ZivraClientCommandRecord_
{
    char senderUri[257];
    char senderName[128];
    char text[4096];
} ZivraClientCommandRecord;

/* OUT 2710 PORTAL_PREFIX. */
typedef struct ZivraClientOutEventPortalPrefix_
{
    uint32_t result;
    char prefix[17];
} ZivraClientOutEventPortalPrefix;

/* OUT 2720 CPU_USAGE_IMPACT: an action the media framework took against high CPU usage. */
typedef struct ZivraClientOutEventCpuUsageImpact_
{
    uint32_t level; /* 2 or 1 */
    uint32_t decodeFrameRate[3];
    uint32_t decodeResolution[2];
    uint32_t decodeSourcesRemoved;
    uint32_t encodeFrameRate;
    uint32_t further[2];
} ZivraClientOutEventCpuUsageImpact;

/* OUT 2800 LECTURE_MODE_STAGE: 3 started (listening), 0 muted by the lecture, 2 allowed to
 * speak, 1 presenting, 10 ended. */
typedef struct ZivraClientOutEventLectureModeStage_
{
    uint32_t stage;
} ZivraClientOutEventLectureModeStage;

/* OUT 2802 LECTURE_MODE_PRESENTER_CHANGED: the presenter's participant identifier. */
typedef struct ZivraClientOutEventLectureModePresenter_
{
    char presenter[257];
} ZivraClientOutEventLectureModePresenter;

/* OUT 2830 PRECALL_TEST_RESULT. */
typedef struct ZivraClientOutEventPrecallTestResult_
{
    uint32_t kind;   /* 1 speaker, 2 microphone, 3 camera */
    uint32_t action; /* 1 start, 2 stop, or the unknown action received */
    uint32_t result; /* 1 done, 2 refused or failed */
} ZivraClientOutEventPrecallTestResult;

/* OUT 2855 CONTROL_ALL_PARTICIPANTS_RESULT and 2856 CONTROL_PARTICIPANT_RESULT. */
typedef struct ZivraClientOutEventControlResult_
{
    uint32_t requestId;
    uint32_t command;
    uint32_t result; /* the portal's result; 1001 an unknown or unimplemented command */
} ZivraClientOutEventControlResult;

/* OUT 3000 PORTAL_SERVICE: the answer of IN 4000. A search answer fills the whole record
 * first (its entities counted at 24, the entity records from 32) and the head over it. */
#define ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE_SIZE 37280u
typedef struct ZivraClientOutEventPortalService_
{
    int32_t service;
    int32_t result; /* direct call: the result; search: the answer's word at 28; else the error */
    int32_t httpStatus;
    int32_t requestId;
    int32_t serviceResult; /* invite, drop, join, conference id */
    int32_t joinWord;
    char conferenceId[129];
    uint8_t answer[ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE_SIZE - 153];
} ZivraClientOutEventPortalService;

/* OUT 4020 IS_PORTAL_AVAILABLE: the answer of IN 5020. */
typedef struct ZivraClientOutEventIsPortalAvailable_
{
    uint32_t requestId;
    char portalAddress[257]; /* the address the request finally used */
    uint8_t available;
} ZivraClientOutEventIsPortalAvailable;

/* ---------------------------------------------------------------------------------------- */
/* Records of private OUT events. */

/* Private OUT 202001 LOGIN_STARTED. */
typedef struct ZivraClientPrivateOutEventLoginStarted_
{
    uint32_t kind; /* 0 external, 1 automatic */
    char portalAddress[257];
    char userName[128];
    uint8_t guest;
    uint8_t reserved[2];
} ZivraClientPrivateOutEventLoginStarted;

/* Private OUT 202002 NO_LOGIN_CREDENTIAL: 0 none stored, 1 portal too old, 2 switched off. */
typedef struct ZivraClientPrivateOutEventNoLoginCredential_
{
    uint32_t cause;
} ZivraClientPrivateOutEventNoLoginCredential;

/* Private OUT 201700 GUEST_CONFERENCE_BEGIN_PROMPT: a web page offers a room as a guest. */
typedef struct ZivraClientPrivateOutEventGuestConferenceBeginPrompt_
{
    uint8_t flag; /* 0 */
    char portalAddress[257];
    char roomKey[128];
} ZivraClientPrivateOutEventGuestConferenceBeginPrompt;

/* Private OUT 201900 (ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS): the last event of a
 * sign-in. */
typedef struct ZivraClientPrivateOutEventPortalCommunicationStatus_
{
    uint8_t status; /* 1 up, 0 down */
    uint8_t token;  /* 1 when the portal gives tokens */
} ZivraClientPrivateOutEventPortalCommunicationStatus;

/* Private OUT 202000 LOGIN_STATUS: the status (0 or 1) of a log-in step. */
typedef struct ZivraClientPrivateOutEventLoginStatus_
{
    uint32_t status;
} ZivraClientPrivateOutEventLoginStatus;

/* Private OUT 202100 KIOSK_DEVICE_STATE_CHANGED. */
typedef struct ZivraClientPrivateOutEventKioskDeviceStateChanged_
{
    uint32_t kind;
    uint32_t change; /* 0 present, 1 lost */
    char name[128];
} ZivraClientPrivateOutEventKioskDeviceStateChanged;

/* Private OUT 202110 LOW_MASTER_VOLUME. */
typedef struct ZivraClientPrivateOutEventLowMasterVolume_
{
    uint32_t kind; /* 2 */
    uint32_t volumePercent;
    char microphone[128];
} ZivraClientPrivateOutEventLowMasterVolume;

/* Private OUT 250003 MONITORS_SET: always 1. */
typedef struct ZivraClientPrivateOutEventMonitorsSet_
{
    uint32_t applied;
} ZivraClientPrivateOutEventMonitorsSet;

#ifdef __cplusplus
}
#endif

#include "ZivraClientEventsLayout.h"

#endif
