// ZDRequestResponse: the one object that carries a request from a window to the bridge thread
// and its answer back. A window creates it (or the bridge, for a notification), fills the request
// part and emits it; the bridge's handler fills the answer part and status and sends the very
// same object back. Ownership: whoever receives the object owns it and deletes it; the sender
// keeps no pointer (at most a QPointer, or its own copy of what it sent).
//
// The request types (1000-1077) live in one table, kRequestTypes, that dispatch, logs and tests
// share.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstddef>

enum ZDRequestType
{
    ZD_REQUEST_TYPE_LOGIN = 1000,
    ZD_REQUEST_TYPE_LOGOUT = 1001,
    ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS = 1002,
    ZD_REQUEST_TYPE_SEARCH_CONTACT = 1003,
    ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS = 1004,
    ZD_REQUEST_TYPE_START_MY_CONFERENCE = 1005,
    ZD_REQUEST_TYPE_EVALUATE_RESIZE_SNAP = 1006,
    ZD_REQUEST_TYPE_FRAMEWORK_RESIZE = 1007,
    ZD_REQUEST_TYPE_RESIZE_VIDEO = 1008,
    ZD_REQUEST_TYPE_LEAVE_CONFERENCE = 1009,
    ZD_REQUEST_TYPE_SET_PREVIEW_MODE = 1010,
    ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE = 1011,
    ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN = 1012,
    ZD_REQUEST_TYPE_CALL_JOIN_INVITE = 1013,
    ZD_REQUEST_TYPE_INCOMING_CALL = 1014,
    ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL = 1015,
    ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES = 1016,
    ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION = 1017,
    ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT = 1018,
    ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION = 1019,
    ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT = 1020,
    ZD_REQUEST_TYPE_GET_CALL_STATISTICS = 1021,
    ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO = 1022,
    ZD_REQUEST_TYPE_ALARM_REPORTING = 1023,
    ZD_REQUEST_TYPE_LOG_CONTROL = 1024,
    ZD_REQUEST_TYPE_USER_MESSAGE = 1025,
    ZD_REQUEST_TYPE_SOFTWARE_UPDATE = 1027,
    ZD_REQUEST_TYPE_WEB_PROXY = 1028,
    ZD_REQUEST_TYPE_GET_ATTENDEE_LIST = 1029,
    ZD_REQUEST_TYPE_ATTENDEE_FECC = 1031,
    ZD_REQUEST_TYPE_FECC = 1032,
    ZD_REQUEST_TYPE_PIN = 1033,
    ZD_REQUEST_TYPE_ATTENDEE_DATA = 1034,
    ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL = 1036,
    ZD_REQUEST_TYPE_DTMF = 1037,
    ZD_REQUEST_TYPE_ECHO_CANCELLATION = 1038,
    ZD_REQUEST_TYPE_PORTAL_URL_NAV = 1039,
    ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE = 1040,
    ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE = 1041,
    ZD_REQUEST_TYPE_AUDIO_DEBUG = 1042,
    ZD_REQUEST_TYPE_ROOM_LOCK = 1043,
    ZD_REQUEST_TYPE_ROOM_URL_SETTING = 1044,
    ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING = 1045,
    ZD_REQUEST_TYPE_ROOM_PIN = 1046,
    ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN = 1047,
    ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN = 1048,
    ZD_REQUEST_TYPE_ROOM_MODERATOR_MODE = 1049,
    ZD_REQUEST_TYPE_PORTAL_PASSWORD = 1050,
    ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST = 1051,
    ZD_REQUEST_TYPE_JOIN_LINK_AS_USER = 1052,
    ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION = 1053,
    ZD_REQUEST_TYPE_PLUGIN_MESSAGE = 1054,
    ZD_REQUEST_TYPE_INVITE_CONTENT = 1055,
    ZD_REQUEST_TYPE_DEVICE_SETUP = 1056,
    ZD_REQUEST_TYPE_SEARCH_ROOMS = 1058,
    ZD_REQUEST_TYPE_PLAY_SOUND = 1059,
    ZD_REQUEST_TYPE_DEVICE_CHANGED = 1060,
    ZD_REQUEST_TYPE_PORTAL_HISTORY = 1061,
    ZD_REQUEST_TYPE_CONFERENCE_START_STATUS = 1062,
    ZD_REQUEST_TYPE_QUIT = 1063,
    ZD_REQUEST_TYPE_GET_ECHO_GAIN_INFO = 1064,
    ZD_REQUEST_TYPE_SHARE_FLOATING_EVENT = 1065,
    ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE = 1066,
    ZD_REQUEST_TYPE_LOGIN_WELCOME_BANNER = 1067,
    ZD_REQUEST_TYPE_CANCEL_CONFERENCE = 1068,
    ZD_REQUEST_TYPE_LECTURE = 1069,
    ZD_REQUEST_TYPE_VISIBLE_STREAMS = 1070,
    ZD_REQUEST_TYPE_GET_CONTACT_OWNER = 1071,
    ZD_REQUEST_TYPE_CONTROL_MEETING = 1072,
    ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL = 1074,
    ZD_REQUEST_TYPE_PORTAL_INFO = 1075,
    ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE = 1076,
    ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO = 1077
};

struct ZDRequestTypeInfo
{
    int type;
    const char* name;
};

// Every assigned request type in increasing order (1026, 1030, 1035, 1057 and 1073 are not
// assigned).
constexpr ZDRequestTypeInfo kRequestTypes[] = {
#define ZD_TYPE(name) {name, #name}
    ZD_TYPE(ZD_REQUEST_TYPE_LOGIN), ZD_TYPE(ZD_REQUEST_TYPE_LOGOUT),
    ZD_TYPE(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS), ZD_TYPE(ZD_REQUEST_TYPE_SEARCH_CONTACT),
    ZD_TYPE(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), ZD_TYPE(ZD_REQUEST_TYPE_START_MY_CONFERENCE),
    ZD_TYPE(ZD_REQUEST_TYPE_EVALUATE_RESIZE_SNAP), ZD_TYPE(ZD_REQUEST_TYPE_FRAMEWORK_RESIZE),
    ZD_TYPE(ZD_REQUEST_TYPE_RESIZE_VIDEO), ZD_TYPE(ZD_REQUEST_TYPE_LEAVE_CONFERENCE),
    ZD_TYPE(ZD_REQUEST_TYPE_SET_PREVIEW_MODE), ZD_TYPE(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE),
    ZD_TYPE(ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN), ZD_TYPE(ZD_REQUEST_TYPE_CALL_JOIN_INVITE),
    ZD_TYPE(ZD_REQUEST_TYPE_INCOMING_CALL), ZD_TYPE(ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL),
    ZD_TYPE(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES), ZD_TYPE(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION),
    ZD_TYPE(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT), ZD_TYPE(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION),
    ZD_TYPE(ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT), ZD_TYPE(ZD_REQUEST_TYPE_GET_CALL_STATISTICS),
    ZD_TYPE(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO), ZD_TYPE(ZD_REQUEST_TYPE_ALARM_REPORTING),
    ZD_TYPE(ZD_REQUEST_TYPE_LOG_CONTROL), ZD_TYPE(ZD_REQUEST_TYPE_USER_MESSAGE),
    ZD_TYPE(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), ZD_TYPE(ZD_REQUEST_TYPE_WEB_PROXY),
    ZD_TYPE(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST), ZD_TYPE(ZD_REQUEST_TYPE_ATTENDEE_FECC),
    ZD_TYPE(ZD_REQUEST_TYPE_FECC), ZD_TYPE(ZD_REQUEST_TYPE_PIN),
    ZD_TYPE(ZD_REQUEST_TYPE_ATTENDEE_DATA), ZD_TYPE(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL),
    ZD_TYPE(ZD_REQUEST_TYPE_DTMF), ZD_TYPE(ZD_REQUEST_TYPE_ECHO_CANCELLATION),
    ZD_TYPE(ZD_REQUEST_TYPE_PORTAL_URL_NAV), ZD_TYPE(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE),
    ZD_TYPE(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE), ZD_TYPE(ZD_REQUEST_TYPE_AUDIO_DEBUG),
    ZD_TYPE(ZD_REQUEST_TYPE_ROOM_LOCK), ZD_TYPE(ZD_REQUEST_TYPE_ROOM_URL_SETTING),
    ZD_TYPE(ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING), ZD_TYPE(ZD_REQUEST_TYPE_ROOM_PIN),
    ZD_TYPE(ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN), ZD_TYPE(ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN),
    ZD_TYPE(ZD_REQUEST_TYPE_ROOM_MODERATOR_MODE), ZD_TYPE(ZD_REQUEST_TYPE_PORTAL_PASSWORD),
    ZD_TYPE(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), ZD_TYPE(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER),
    ZD_TYPE(ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION), ZD_TYPE(ZD_REQUEST_TYPE_PLUGIN_MESSAGE),
    ZD_TYPE(ZD_REQUEST_TYPE_INVITE_CONTENT), ZD_TYPE(ZD_REQUEST_TYPE_DEVICE_SETUP),
    ZD_TYPE(ZD_REQUEST_TYPE_SEARCH_ROOMS), ZD_TYPE(ZD_REQUEST_TYPE_PLAY_SOUND),
    ZD_TYPE(ZD_REQUEST_TYPE_DEVICE_CHANGED), ZD_TYPE(ZD_REQUEST_TYPE_PORTAL_HISTORY),
    ZD_TYPE(ZD_REQUEST_TYPE_CONFERENCE_START_STATUS), ZD_TYPE(ZD_REQUEST_TYPE_QUIT),
    ZD_TYPE(ZD_REQUEST_TYPE_GET_ECHO_GAIN_INFO), ZD_TYPE(ZD_REQUEST_TYPE_SHARE_FLOATING_EVENT),
    ZD_TYPE(ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE), ZD_TYPE(ZD_REQUEST_TYPE_LOGIN_WELCOME_BANNER),
    ZD_TYPE(ZD_REQUEST_TYPE_CANCEL_CONFERENCE), ZD_TYPE(ZD_REQUEST_TYPE_LECTURE),
    ZD_TYPE(ZD_REQUEST_TYPE_VISIBLE_STREAMS), ZD_TYPE(ZD_REQUEST_TYPE_GET_CONTACT_OWNER),
    ZD_TYPE(ZD_REQUEST_TYPE_CONTROL_MEETING), ZD_TYPE(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL),
    ZD_TYPE(ZD_REQUEST_TYPE_PORTAL_INFO), ZD_TYPE(ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE),
    ZD_TYPE(ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO),
#undef ZD_TYPE
};

constexpr std::size_t kRequestTypeCount = sizeof(kRequestTypes) / sizeof(kRequestTypes[0]);

constexpr bool RequestTypesAscending()
{
    for (std::size_t i = 1; i < kRequestTypeCount; ++i)
        if (kRequestTypes[i - 1].type >= kRequestTypes[i].type)
            return false;
    return true;
}
static_assert(RequestTypesAscending(), "request types are listed once each, in order");
static_assert(kRequestTypeCount == 73 && kRequestTypes[0].type == 1000 && kRequestTypes[kRequestTypeCount - 1].type == 1077,
              "1000-1077 with five numbers unassigned");

// The table's index of a type, or -1 when the number is not a request type.
constexpr int ZDRequestTypeIndex(int type)
{
    for (std::size_t i = 0; i < kRequestTypeCount; ++i)
        if (kRequestTypes[i].type == type)
            return int(i);
    return -1;
}

// The type's name, or null.
constexpr const char* ZDRequestTypeName(int type)
{
    const int index = ZDRequestTypeIndex(type);
    return index < 0 ? nullptr : kRequestTypes[index].name;
}

class ZDRequestResponse : public QObject
{
    Q_OBJECT

public:
    explicit ZDRequestResponse(int type);

    int GetId() const { return id; }
    void SetId(int value) { id = value; }
    int GetType() const { return type; }
    int GetStatus() const { return status; }
    void SetStatus(int value) { status = value; }
    int GetErrorCode() const { return errorCode; }
    void SetErrorCode(int value) { errorCode = value; }
    int GetReason() const { return reason; }
    void SetReason(int value) { reason = value; }
    void SetFailed(int failure)
    {
        reason = failure;
        status = 2;
    }
    // Set by a sender that hands the object to several receivers and frees it itself afterwards:
    // the receivers only read it. Otherwise the receiver owns it.
    bool IsKeptBySender() const { return keptBySender; }
    void SetKeptBySender(bool value) { keptBySender = value; }
    QDateTime GetCreationTime() const { return creationTime; }
    QDateTime GetResponseTime() const { return responseTime; }
    void StampResponseTime();

    // Both times come from this clock; a test may replace it (null restores the system's).
    using Clock = QDateTime (*)();
    static void SetClock(Clock clock);
    static QDateTime Now();

private:
    int id;
    const int type;
    int status = 0;
    int errorCode = 0;
    QDateTime creationTime;
    QDateTime responseTime;
    int reason = 0;
    bool keptBySender = false;
};

// The last consumer of an object it has no use for yet: logs "The <consumer> does not use
// response type <type> yet" at DEBUG and frees the object unless its sender keeps it. Null is
// ignored.
void ZDReleaseUnusedResponse(const QString& consumer, ZDRequestResponse* response);
