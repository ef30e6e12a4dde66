// ZivraClientEventTable.h: how long the record of each IN event and request must be.
//
// The library copies an IN event's record and its handler later reads the whole record, and a
// request's handler reads and writes its buffer in place; so ZivraClientSendEvent,
// ZivraClientSendRequest and the plug-in host refuse a record shorter than its event's or
// request's record before anything reads it. A fixed record needs its size; an optional one
// (the handler accepts none) needs its size or nothing at all; the picture events need their
// head and then width × height pixels of the size their format gives. Numbers the table does
// not list need nothing (events without a record, unknown numbers the logic logs and drops).
// C++ only (constexpr); the records themselves are in ZivraClientEvents.h and
// ZivraClientRequests.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"

// Decides from a number, a pointer and a size whether a record may be read. Each public check
// function searches its own rule array with ZivraClientFindRule and hands the entry to
// CheckRecord, which compares the size with what the rule's kind asks for. Fixed kinds end there;
// the portal kinds first read a leading word to choose their length, and the picture kinds read
// their head and add the pixel bytes that ZivraClientPictureBytes computes. No state is kept and
// the record is never changed; the results are the returned code and *required. Inside CheckRecord
// the order of the tests matters, since a field is read only after the size has shown that it is
// there.
enum class ZivraClientRecordKind : uint8_t
{
    Fixed,      // at least size bytes
    Optional,   // nothing (null or size 0), or at least size bytes
    SendFrame,  // ZivraClientInEventSendFrame head, then pixels in the head's format
    RawFrame,   // ZivraClientInEventRawFrame head, then width × height × 3 bytes
    Background, // ZivraClientPrivateInEventSetBackground head, then |width| × |height| × 3 or 4
    Text,       // size bytes (a destination, or nothing), then a text terminated within the record
    PortalService,   // ZivraClientInEventPortalService: 288 bytes for a join, 400 for the others
    PortalDataCache  // a cache command: start 140 bytes, retrieve 24, refresh 12, clear 8
};

// One line of a rule array. The macros and the entries written out with braces fill it by
// position, so a change in the order of the members has to be made in all of them too.
struct ZivraClientRecordRule
{
    // Should occur once within an array, since the search stops at the first match. The arrays are
    // searched separately, so the same number may stand in two of them with different rules.
    uint32_t number;
    // The meaning depends on the kind. For Text it is the offset at which the text starts, 0 when
    // the record is nothing but text. For PortalService it is the shorter of the two lengths, and
    // for PortalDataCache just the 4 bytes of the command word; CheckRecord replaces both once it
    // has read that word.
    uint32_t size; // the record's size, or its head's for the picture kinds
    ZivraClientRecordKind kind;
};

// Success is 0, so a result used as a condition is true when the record is refused.
enum ZivraClientRecordCheck
{
    ZIVRA_CLIENT_RECORD_OK = 0,
    ZIVRA_CLIENT_RECORD_SHORT = 1,     // fewer bytes than *required
    // Tested before the rule is looked at, so it also applies to numbers without a rule. A null
    // pointer with size 0 is not this case: a Fixed record then counts as SHORT, and an Optional
    // one is accepted.
    ZIVRA_CLIENT_RECORD_NO_DATA = 2,   // a size without a pointer
    // Comes only from the SendFrame kind. RawFrame has a fixed pixel size, and Background treats
    // each code but one as 32-bit.
    ZIVRA_CLIENT_RECORD_BAD_FORMAT = 3,  // a picture in a pixel format the library does not know
    // *required then holds the offset of the text plus 1, which the record already has, so the
    // number does not explain this refusal.
    ZIVRA_CLIENT_RECORD_UNTERMINATED = 4 // a text that does not end inside the record
};

// Takes the size from the struct itself, so the rule follows when the record's definition changes.
// The SIZE form below is for records given as a plain byte count, such as a single flag or number,
// and there the count has to be kept in step by hand.
#define ZIVRA_CLIENT_RULE(number, T) {number, uint32_t(sizeof(T)), ZivraClientRecordKind::Fixed}
#define ZIVRA_CLIENT_RULE_SIZE(number, size) {number, size, ZivraClientRecordKind::Fixed}
#define ZIVRA_CLIENT_RULE_OPTIONAL(number, T) {number, uint32_t(sizeof(T)), ZivraClientRecordKind::Optional}
// The second argument is where the text begins, not how long it may be. A private chat passes the
// offset of its text member, so the destination in front of it must be present in full before the
// search for the terminator begins.
#define ZIVRA_CLIENT_RULE_TEXT(number, offset) {number, uint32_t(offset), ZivraClientRecordKind::Text}

// IN events, public and private, that carry a record.
inline constexpr ZivraClientRecordRule kZivraClientInEventRules[] = {
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SIGN_IN, ZivraClientInEventSignIn),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PREVIEW, ZivraClientInEventPreview),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, 1),
    ZIVRA_CLIENT_RULE_OPTIONAL(ZIVRA_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING, uint8_t),
    {ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, uint32_t(sizeof(ZivraClientInEventSendFrame)), ZivraClientRecordKind::SendFrame},
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_RESIZE, ZivraClientRect),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, ZivraClientInEventParticipantsLimit),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_LAYOUT, 4),
    ZIVRA_CLIENT_RULE_OPTIONAL(ZIVRA_CLIENT_IN_EVENT_SET_BACKGROUND_COLOR, ZivraClientInEventSetBackgroundColor),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, ZivraClientSoundData),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, ZivraClientSoundData),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE, ZivraClientSoundData),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_SET_AUDIO_AGC, 1),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PLAY_DIAL_TONE, ZivraClientInEventPlayDialTone),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE,
                      ZivraClientInEventStartPlayingContinuousDialTone),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_MONITORS, ZivraClientInEventSetMonitors),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, ZivraClientInEventSetSendBandwidth),
    {ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, uint32_t(sizeof(ZivraClientInEventRawFrame)), ZivraClientRecordKind::RawFrame},
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_NETWORK_INTERFACE, ZivraClientInEventSetNetworkInterface),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_LOGIN, ZivraClientInEventLogIn),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_ROOM_LINK, ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_SIZE),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, ZivraClientInEventClientVersionOnServer),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_EX, ZivraClientInEventRoomLink),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE, 1),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, ZivraClientInEventSetFreezeImage),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, ZivraClientInEventLectureClearRaiseHand),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS,
                      ZivraClientInEventControlConferenceRoomSettings),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, ZivraClientSoundData),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SHARE, ZivraClientInEventShare),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_MIN_PARTICIPANTS_LIMIT, ZivraClientInEventSetMinParticipantsLimit),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA, ZivraClientCameraControlRecord),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, ZivraClientVideoModeRecord),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, 0),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT, offsetof(ZivraClientInEventPrivateChat, text)),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_IN_EVENT_GROUP_COMMAND, 0),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_IN_EVENT_PRIVATE_COMMAND, offsetof(ZivraClientInEventPrivateChat, text)),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_SET_DISPLAY_NAME, ZivraClientInEventSetDisplayName),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, 0),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, ZivraClientInEventPrecallTest),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, ZivraClientInEventPrecallTest),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS,
                      ZivraClientInEventConferenceControlAllParticipants),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT,
                      ZivraClientInEventConferenceControlParticipant),
    {ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, ZIVRA_CLIENT_PORTAL_SERVICE_JOIN_SIZE, ZivraClientRecordKind::PortalService},
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_IN_EVENT_IS_PORTAL_AVAILABLE, ZivraClientInEventIsPortalAvailable),

    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT, ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT_READ_SIZE),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, ZivraClientPrivateInEventChangeBandwidths),
    ZIVRA_CLIENT_RULE_OPTIONAL(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, ZivraClientPrivateInEventSetMonitors),
    {ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, uint32_t(sizeof(ZivraClientPrivateInEventSetBackground)),
     ZivraClientRecordKind::Background},
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, ZivraClientPrivateInEventConfiguration),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, ZivraClientPrivateInEventConfiguration),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, ZivraClientPrivateInEventJoinSvcs),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP, ZivraClientPrivateInEventZcsoap),
    {ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, 4, ZivraClientRecordKind::PortalDataCache},
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, 4),
};

// Public requests whose record the handler reads or writes; a text parameter must end inside
// its record. Requests that take nothing are not listed.
inline constexpr ZivraClientRecordRule kZivraClientRequestRules[] = {
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, ZivraClientRequestConfiguration),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, ZivraClientRequestConfiguration),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_EID, 129),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_PID, 129),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, ZivraClientRequestConnectivityInfo),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_SEND_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_SEND_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_RECV_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES, ZivraClientRequestWindowShares),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES, ZivraClientRequestWindowShares),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE, 1),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_LABEL, ZivraClientRequestSetLabel),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PORTAL_HISTORY, ZivraClientRequestPortalHistory),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_PORTAL_HISTORY, ZivraClientRequestPortalHistory),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, ZivraClientRequestSnapResize),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PREVIEW_MODE, ZivraClientRequestPreviewMode),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_MUTED_VIDEO, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_LANGUAGE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_SECURE_CONNECTION, ZivraClientRequestSecureConnection),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, ZivraClientRequestEchoRecommendation),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_CHECK_RECOMMENDED, ZivraClientRequestCheckRecommended),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, 1),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, ZivraClientRequestWebProxyCredentials),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, ZivraClientRequestCurrentUser),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, ZivraClientRequestSessionDisplayInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, ZivraClientRequestParticipantsLimit),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS, ZivraClientRequestParticipants),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_INVITING_USER, 64),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_ZIVRA_ROUTER, 128),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_FECC_LIST, ZivraClientFeccListRecord),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_CONFERENCE_INFO, 2),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_VISIBLE_STREAMS, ZivraClientRequestParticipants),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_BANDWIDTH_INFO, ZivraClientRequestBandwidthInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, ZivraClientRectangle),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO, ZivraClientRequestVideoFrameRateInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_MEDIA_INFO, ZivraClientRequestMediaInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, ZivraClientRequestRateShaperInfo),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_INFO, ZivraClientRequestParticipantInfo),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, ZivraClientRequestParticipantNameAt),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, ZivraClientRequestParticipantStatisticsAt),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, ZivraClientRequestParticipantNameList),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST,
                      ZivraClientRequestParticipantStatisticsList),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, ZivraClientRequestParticipantDetailsAt),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, ZivraClientRequestAudioActiveUsers),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, ZivraClientRequestAudioEnergyInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_STRING, ZivraClientRequestGetString),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_ENDPOINT_STATUS, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, ZivraClientRect),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, ZivraClientRequestGetWindowsAndDesktops),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, ZivraClientRequestWindowWhiteList),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, ZivraClientRequestWindowWhiteList),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_RENDERING_MODE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_ALARMS, ZivraClientRequestAlarms),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_PORTAL_FEATURES, ZivraClientRequestPortalFeatures),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_LAYOUT, ZivraClientRequestLayout),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, ZivraClientRequestCommunicationStatus),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, 0),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_REQUEST_SET_PORTAL_ADDRESS, 0),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_REQUEST_GET_CPU_USAGE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_REQUEST_PRIVATE, ZivraClientRequestPrivate),
};

// Private requests: the rule applies to the record the ZivraClientRequestPrivate envelope
// points to, with the size it declares. Text answers of any width and requests without a
// record are not listed (SET_CURRENT_LANGUAGE carries a value, not a record).
inline constexpr ZivraClientRecordRule kZivraClientPrivateRequestRules[] = {
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, ZivraClientRect),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, ZivraClientPrivateRequestSnapWindowResize),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, 64),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION, ZivraClientRectangle),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, ZivraClientRectangle),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, ZivraClientRequestVideoFrameRateInfo),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, ZivraClientRequestRateShaperInfo),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, ZivraClientPrivateRequestLayout),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT, ZivraClientRectangle),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT, ZivraClientParticipantStatistics),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, ZivraClientPrivateRequestEncoderLayers),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, ZivraClientParticipantDetails),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, ZivraClientPrivateRequestSetGuestTag),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, ZivraClientRequestWindowShares),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, 4),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, 128),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, ZivraClientPrivateRequestSignedInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, ZivraClientRequestAudioEnergyInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, ZivraClientPrivateRequestEntityInfo),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, ZivraClientPrivateRequestSelfAccountData),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, 1),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, ZivraClientPrivateRequestGetPlugins),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ZIVRA_CLIENT_VERSION, 32),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_PID, 129),
    ZIVRA_CLIENT_RULE_OPTIONAL(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, uint8_t),
    ZIVRA_CLIENT_RULE_OPTIONAL(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, uint8_t),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, ZivraClientPrivateRequestLectureModeStatus),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING,
                      ZivraClientPrivateRequestResourceMonitoring),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, ZivraClientPrivateRequestAecAgcInformation),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, 1),
    ZIVRA_CLIENT_RULE_SIZE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, 4),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE,
                      ZivraClientPrivateRequestAuthenticationCertificate),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_DEVICES, ZivraClientDevicesWithState),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_DEVICES, ZivraClientDevicesWithState),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, ZivraClientPrivateRequestIsApprovedDomain),
    ZIVRA_CLIENT_RULE_TEXT(ZIVRA_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, 0),
    ZIVRA_CLIENT_RULE(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_VIRTUAL_CAMERA_BUFFER,
                      ZivraClientPrivateRequestVirtualCameraBuffer),
};

#undef ZIVRA_CLIENT_RULE
#undef ZIVRA_CLIENT_RULE_SIZE
#undef ZIVRA_CLIENT_RULE_OPTIONAL
#undef ZIVRA_CLIENT_RULE_TEXT

// Takes the array by reference so that N is deduced and no length has to be passed along. The
// returned pointer leads into one of the constant arrays, so it stays valid for the whole run and
// nobody frees it.
template <size_t N>
constexpr const ZivraClientRecordRule* ZivraClientFindRule(const ZivraClientRecordRule (&rules)[N], uint32_t number)
{
    // Plain linear search: the arrays need no sorting, and a new rule may be put at any place in
    // its group.
    for (size_t i = 0; i < N; ++i)
        if (rules[i].number == number)
            return &rules[i];
    // A normal answer, not an error: it says that the number has no rule, and CheckRecord then
    // asks for no particular length.
    return nullptr;
}

// The value of a four-character code ("I420"): the first character in the lowest byte.
constexpr uint32_t ZivraClientFourCc(const char* text)
{
    // The step through uint8_t matters where char is signed: a character above 127 would otherwise
    // be widened with its sign and set all the higher bits. The text must have at least four
    // characters. "I420" has the bytes 0x49, 0x34, 0x32, 0x30 and gives 0x30323449, the same value
    // ReadWord returns when those four characters stand in a record in that order.
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// Selects the formula in ZivraClientPictureBytes. Only the number of bytes matters here, so
// formats that order their colour components differently share one value.
enum class ZivraClientPictureLayout : uint8_t
{
    Unknown,
    // Formats that interleave the two chroma planes, such as NV12, belong here too, because the
    // total is the same.
    Planar420, // full-size luma, two chroma planes of half width and half height (rounded up)
    // An odd last pixel still takes a whole pair, so a row of 5 pixels needs 12 bytes, not 10.
    Packed422, // two bytes a pixel, pixels in pairs
    Packed     // bytesPerPixel bytes a pixel
};

struct ZivraClientPictureFormat
{
    ZivraClientPictureLayout layout;
    // Used in the size calculation only for Packed. It is 0 for Planar420, where a pixel takes one
    // and a half bytes on average and no whole number would fit; Packed422 has 2 here, but its
    // size is worked out by pairs.
    uint32_t bytesPerPixel;
};

// How the pixels of a four-character format are laid out.
constexpr ZivraClientPictureFormat ZivraClientPictureFormatOf(uint32_t format)
{
    // Codes are compared as whole 32-bit values, so upper and lower case are different codes.
    // Iterating over a braced list needs the <initializer_list> header.
    for (const char* f : {"*420", "I420", "YU12", "M420", "420f", "420v", "NV12", "NV21"})
        if (format == ZivraClientFourCc(f))
            return {ZivraClientPictureLayout::Planar420, 0};
    for (const char* f : {"YUYV", "YUY2", "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu"})
        if (format == ZivraClientFourCc(f))
            return {ZivraClientPictureLayout::Packed422, 2};
    if (format == ZivraClientFourCc("BYR1"))
        return {ZivraClientPictureLayout::Packed, 1};
    if (format == ZivraClientFourCc("BYR2"))
        return {ZivraClientPictureLayout::Packed, 2};
    // The blank in "raw " is the fourth character of the code and must stay; ZivraClientFourCc
    // reads four characters in any case.
    if (format == ZivraClientFourCc("24BG") || format == ZivraClientFourCc("raw "))
        return {ZivraClientPictureLayout::Packed, 3};
    if (format == ZivraClientFourCc("BGRA") || format == ZivraClientFourCc("RGBA") ||
        format == ZivraClientFourCc("ARGB"))
        return {ZivraClientPictureLayout::Packed, 4};
    // Reached by every code not named above, 0 included. Callers should test the layout rather
    // than the byte count, which is also 0 for a known format with an empty picture.
    return {ZivraClientPictureLayout::Unknown, 0};
}

// Bytes of one picture of width × height pixels in the format, rows as wide as the picture;
// 0 for a format the library does not know. A picture of more than 4 Gi pixels (larger than
// any record can be) gives UINT64_MAX instead of a wrapped product.
constexpr uint64_t ZivraClientPictureBytes(uint32_t format, uint64_t width, uint64_t height)
{
    const ZivraClientPictureFormat f = ZivraClientPictureFormatOf(format);
    // Comes before the size limits, so an unknown format gives 0 even with huge dimensions.
    if (f.layout == ZivraClientPictureLayout::Unknown)
        return 0;
    // The two single limits must be tested first: with both sides below 2^32 their 64-bit product
    // cannot wrap, so the third test sees the true pixel count. 65535 × 65537 is 4294967295 and
    // just passes; 65536 × 65536 is 4294967296 and gives UINT64_MAX. Behind this line the formulas
    // below stay far inside 64 bits.
    if (width > UINT32_MAX || height > UINT32_MAX || width * height > UINT32_MAX)
        return UINT64_MAX;
    // Rounded up, so that an odd last column or row still has its chroma sample: a 5 × 3 picture
    // has halves of 3 and 2.
    const uint64_t halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    switch (f.layout)
    {
    case ZivraClientPictureLayout::Planar420:
        // One luma byte a pixel plus two chroma planes. 640 × 480 gives 307200 + 2 × 320 × 240 =
        // 460800 bytes; 5 × 3 gives 15 + 2 × 3 × 2 = 27.
        return width * height + 2 * halfWidth * halfHeight;
    case ZivraClientPictureLayout::Packed422:
        // Four bytes for each pair of pixels, and the height is not halved. 5 × 3 gives 4 × 3 × 3
        // = 36 bytes.
        return 4 * halfWidth * height;
    default:
        // Only Packed gets here, as Unknown has already returned. The multiplication runs in 64
        // bits because width and height do: 640 × 480 at 4 bytes gives 1228800.
        return f.bytesPerPixel * width * height;
    }
}

namespace zivra_client_detail
{
// Puts a little-endian word together byte by byte, so the record needs no alignment and the result
// does not depend on the processor's byte order. The bytes 80 02 00 00 (hex) give 640. There is no
// bounds test here: the caller must have made sure that offset + 4 bytes are present.
inline uint32_t ReadWord(const void* record, uint32_t offset)
{
    const uint8_t* b = static_cast<const uint8_t*>(record) + offset;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t Magnitude(uint32_t word)
{
    // Widened to 64 bits before the sign is changed, because the positive counterpart of the
    // smallest 32-bit value does not fit in 32 bits: 0x80000000 becomes 2147483648. In the same
    // way 0xFFFFFE20 is -480 and gives 480.
    const int64_t value = int32_t(word);
    return uint64_t(value < 0 ? -value : value);
}

// Common to all three public checks. rule may be null, but required must not be, since it is
// written before anything else. A record longer than needed is accepted, as size is only a lower
// limit. *required stays 0 when there is no rule, when a size comes without a pointer, or when an
// optional record is left out.
inline ZivraClientRecordCheck CheckRecord(const ZivraClientRecordRule* rule, const void* record, uint32_t size,
                                          uint64_t* required)
{
    *required = 0;
    // From here on a null record always means size 0, which the later tests rely on.
    if (!record && size != 0)
        return ZIVRA_CLIENT_RECORD_NO_DATA;
    if (!rule)
        return ZIVRA_CLIENT_RECORD_OK;
    // Size 0 counts as absent even with a pointer. Any other size has to reach the full length, so
    // an optional record cannot be given in part.
    if (rule->kind == ZivraClientRecordKind::Optional && (!record || size == 0))
        return ZIVRA_CLIENT_RECORD_OK;
    *required = rule->size;
    // Handled apart from the other kinds, because a length alone cannot accept a text: its content
    // has to be searched as well.
    if (rule->kind == ZivraClientRecordKind::Text)
    {
        // The text must end inside the record: at least its terminator after the destination.
        *required = uint64_t(rule->size) + 1;
        // Equal sizes are refused too, since no byte would be left for the terminator. With offset
        // 0 an empty record is therefore SHORT and needs 1 byte; an empty text is sent as a single
        // zero byte.
        if (!record || size <= rule->size)
            return ZIVRA_CLIENT_RECORD_SHORT;
        const uint8_t* text = static_cast<const uint8_t*>(record) + rule->size;
        // The subtraction cannot wrap, because size is larger than rule->size here. The search is
        // bounded by the record and not by the text, so nothing behind the record is read. The
        // three bytes "hi" and zero are accepted at i = 2; the same text sent with size 2 is
        // unterminated. Bytes after the first zero are not looked at.
        for (uint32_t i = 0; i < size - rule->size; ++i)
            if (text[i] == 0)
                return ZIVRA_CLIENT_RECORD_OK;
        return ZIVRA_CLIENT_RECORD_UNTERMINATED;
    }
    // The first word names the service and so decides between the two lengths. It is read only
    // when 4 bytes are there; a shorter record keeps the join length from the rule and fails the
    // size test below. A record of 288 bytes is enough for a join but SHORT for any other service.
    if (rule->kind == ZivraClientRecordKind::PortalService && record && size >= 4)
        *required = int32_t(ReadWord(record, 0)) == ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE
                        ? ZIVRA_CLIENT_PORTAL_SERVICE_JOIN_SIZE
                        : ZIVRA_CLIENT_PORTAL_SERVICE_SIZE;
    if (rule->kind == ZivraClientRecordKind::PortalDataCache && record && size >= 4)
    {
        // The command word replaces the 4 bytes of the rule with the command's full length.
        // Command 3 sent with 20 bytes sets *required to 24 and is refused below.
        switch (ReadWord(record, 0))
        {
        case 1: *required = 140; break; // start
        case 3: *required = 24; break;  // retrieve
        case 4: *required = 12; break;  // refresh
        case 6: *required = 8; break;   // clear
        // Other commands keep the rule's 4 bytes, so the command word alone is enough for them.
        default: break;
        }
    }
    // Gate for everything below: once it is passed, the pointer is not null and the head is
    // complete. The picture cases read words at offsets 0, 4 and up to 8, so the heads of
    // SendFrame and Background must be at least 12 bytes long and that of RawFrame at least 8.
    if (!record || size < *required)
        return ZIVRA_CLIENT_RECORD_SHORT;
    uint64_t pixels = 0;
    // Names every kind and has no default, so that a compiler that warns about unhandled enum
    // values points here when a kind is added.
    switch (rule->kind)
    {
    case ZivraClientRecordKind::Fixed:
    case ZivraClientRecordKind::Optional:
    // Text has already returned above; it is listed only to keep the switch complete.
    case ZivraClientRecordKind::Text:
    case ZivraClientRecordKind::PortalService:
    case ZivraClientRecordKind::PortalDataCache:
        return ZIVRA_CLIENT_RECORD_OK;
    // The head starts with width, height and format, at offsets 0, 4 and 8.
    case ZivraClientRecordKind::SendFrame:
    {
        const uint32_t format = ReadWord(record, 8);
        // Has to come before the size calculation: an unknown format yields 0 bytes there, and the
        // head alone would then pass as a complete picture. *required holds just the head's size
        // in this case.
        if (ZivraClientPictureFormatOf(format).layout == ZivraClientPictureLayout::Unknown)
            return ZIVRA_CLIENT_RECORD_BAD_FORMAT;
        pixels = ZivraClientPictureBytes(format, ReadWord(record, 0), ReadWord(record, 4));
        break;
    }
    // No format is read from this head; "24BG" is passed only to select 3 bytes a pixel. A 640 ×
    // 480 frame needs 921600 bytes after its head.
    case ZivraClientRecordKind::RawFrame:
        pixels = ZivraClientPictureBytes(ZivraClientFourCc("24BG"), ReadWord(record, 0), ReadWord(record, 4));
        break;
    // Here the format comes first, so width and height are at offsets 4 and 8 and not at 0 and 4
    // as in the other two heads.
    case ZivraClientRecordKind::Background:
    {
        // "24BG" is packed 24-bit, any other format 32-bit.
        const uint32_t format = ReadWord(record, 0) == ZivraClientFourCc("24BG") ? ZivraClientFourCc("24BG")
                                                                                 : ZivraClientFourCc("BGRA");
        // Both sides are signed in this record and only their size counts: a height of -480 needs
        // as many bytes as 480. Read as unsigned, it would be over four thousand million rows and
        // the picture would be refused.
        pixels = ZivraClientPictureBytes(format, Magnitude(ReadWord(record, 4)), Magnitude(ReadWord(record, 8)));
        break;
    }
    }
    *required = pixels == UINT64_MAX ? UINT64_MAX : rule->size + pixels;
    // UINT64_MAX is passed on without adding the head, because the sum would wrap to a small
    // number and let the record through. A 32-bit size can never reach it, so such a picture is
    // always SHORT. In the normal case an I420 frame of 640 × 480 needs its head plus 460800
    // bytes, and one byte less is refused.
    return size < *required ? ZIVRA_CLIENT_RECORD_SHORT : ZIVRA_CLIENT_RECORD_OK;
}
} // namespace zivra_client_detail

// Whether an IN event's record (record, size bytes) is long enough for its event; on
// ZIVRA_CLIENT_RECORD_SHORT *required holds the bytes it needs.
inline ZivraClientRecordCheck ZivraClientCheckInEventRecord(uint32_t event, const void* record, uint32_t size,
                                                            uint64_t* required)
{
    // An event without a rule passes with any size, as long as a size other than 0 comes with a
    // pointer.
    return zivra_client_detail::CheckRecord(ZivraClientFindRule(kZivraClientInEventRules, event), record, size,
                                            required);
}

// The same for a public request's record. The envelope of ZIVRA_CLIENT_REQUEST_PRIVATE is
// checked here; the record it points to with ZivraClientCheckPrivateRequestRecord.
inline ZivraClientRecordCheck ZivraClientCheckRequestRecord(uint32_t request, const void* record, uint32_t size,
                                                            uint64_t* required)
{
    // For a private request this covers only the envelope itself. It has to succeed before
    // ZivraClientCheckPrivateRequestRecord is called, because that function reads the envelope's
    // fields without testing their presence.
    return zivra_client_detail::CheckRecord(ZivraClientFindRule(kZivraClientRequestRules, request), record, size,
                                            required);
}

// The same for the record a private request's envelope points to.
inline ZivraClientRecordCheck ZivraClientCheckPrivateRequestRecord(const ZivraClientRequestPrivate* envelope,
                                                                   uint64_t* required)
{
    // The number comes from inside the envelope and is looked up in the private array, whose
    // numbers are independent of the public ones. envelope must not be null.
    const ZivraClientRecordRule* rule = ZivraClientFindRule(kZivraClientPrivateRequestRules, uint32_t(envelope->request));
    // Returns here instead of leaving the null rule to CheckRecord, whose pointer test comes
    // first: a request that carries a plain value of 0 in the pointer field beside a size other
    // than 0 would be refused there as NO_DATA.
    if (!rule)
    {
        *required = 0;
        return ZIVRA_CLIENT_RECORD_OK; // no record, a value in the pointer field, or an unknown number
    }
    // Pointer and size are taken as the envelope declares them, so the sender must declare no more
    // bytes than the record really has.
    return zivra_client_detail::CheckRecord(rule, envelope->record, envelope->size, required);
}
