// In-call messages: participant reports (hide, connection, pin, camera control), far-end camera
// control lists, DTMF, chat, lecture mode, visible streams, active speakers, the room lock and
// the room settings.
#pragma once

#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <cstdint>

#include "source/messages/ZDAttendee.h"
#include "source/messages/ZDRequestResponse.h"

// Base of the messages about one participant. Its constructors are protected, so an object is made
// through a subclass that fixes the request type. The copying constructor takes the new type
// separately from its source, which lets a message of one type be turned into another type for the
// same participant.
class ZDRequestResponseAttendeeData : public ZDRequestResponse
{
public:
    QString attendeeUri;
    // The meaning depends on the subclass; with ZD_REQUEST_TYPE_ATTENDEE_DATA it is what separates
    // a hide message (1) from a connection message (0).
    int flag = 0;

protected:
    explicit ZDRequestResponseAttendeeData(int type, int flagValue = 0) : ZDRequestResponse(type), flag(flagValue) {}
    // Copies flag, attendeeUri and status of the source.
    ZDRequestResponseAttendeeData(int type, const ZDRequestResponseAttendeeData& other);
};

class ZDRequestResponseAttendeeFecc : public ZDRequestResponseAttendeeData
{
public:
    explicit ZDRequestResponseAttendeeFecc(int flagValue = 0) : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_ATTENDEE_FECC, flagValue) {}
};

class ZDRequestResponsePin : public ZDRequestResponseAttendeeData
{
public:
    explicit ZDRequestResponsePin(int flagValue = 0) : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_PIN, flagValue) {}
    // Goes through the base's copying constructor: the copy is built as a new pin request and then
    // takes over URI, flag and status.
    ZDRequestResponsePin(const ZDRequestResponsePin& other) : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_PIN, other) {}
};

class ZDRequestResponseAttendeeHide : public ZDRequestResponseAttendeeData
{
public:
    // Shares its request type with ZDRequestResponseAttendeeConnection, so a receiver that sees
    // only the type must look at flag before it treats the message as a hide.
    ZDRequestResponseAttendeeHide() : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_ATTENDEE_DATA, 1) {}
};

class ZDRequestResponseAttendeeConnection : public ZDRequestResponseAttendeeData
{
public:
    ZDRequestResponseAttendeeConnection() : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_ATTENDEE_DATA, 0) {}
};

class ZDRequestResponseAttendeeFeccControl : public ZDRequestResponseAttendeeData
{
public:
    explicit ZDRequestResponseAttendeeFeccControl(int flagValue = 0)
        : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, flagValue)
    {
    }
    // Accepts any participant message, not only one of its own type. A
    // ZDRequestResponseAttendeeFecc with flag 2, for example, gives a control message with flag 2
    // for the same URI.
    explicit ZDRequestResponseAttendeeFeccControl(const ZDRequestResponseAttendeeData& other)
        : ZDRequestResponseAttendeeData(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, other)
    {
    }
};

struct ZDFeccEntry
{
    // The entry's URI from the record, decoded as UTF-8.
    QString name;
    // Comes from the record's privacy array; a byte of 0 or 2 gives false, as only 1 counts.
    bool flag = false;
};

class ZDRequestResponseFecc : public ZDRequestResponse
{
public:
    ZDRequestResponseFecc() : ZDRequestResponse(ZD_REQUEST_TYPE_FECC) {}
    // From the library's camera-control list record: one entry per name, flag = its byte is 1.
    // A record shorter than the list record, or a count beyond its entries, is cut to what it holds.
    void SetFromRecord(const void* record, uint32_t size);

    // Holds shared pointers, so a copy of the vector refers to the same entries and a change made
    // through one is seen through the other.
    QVector<QSharedPointer<ZDFeccEntry>> cameras;
    // SetFromRecord leaves this as it is; a creator that wants another operation sets it.
    int operation = 2;
    // Equals cameras.size() after SetFromRecord. Code that appends to cameras directly has to keep
    // it in step.
    int count = 0;
};

class ZDRequestResponseDtmf : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseDtmf(char key = '0') : ZDRequestResponse(ZD_REQUEST_TYPE_DTMF), tone(key) {}
    // The key as a character: the default is the digit '0', not the value 0.
    char tone;
};

// Common part of group and private chat. Both subclasses carry the same fields, so the request
// type alone tells a receiver which kind of chat a message belongs to.
class ZDRequestResponseChatMessage : public ZDRequestResponse
{
public:
    QString uri;
    QString displayName;
    QString message;
    bool flag = false;

protected:
    explicit ZDRequestResponseChatMessage(int type) : ZDRequestResponse(type) {}
    ZDRequestResponseChatMessage(int type, const QString& u, const QString& name, const QString& text, bool f)
        : ZDRequestResponse(type), uri(u), displayName(name), message(text), flag(f)
    {
    }
};

class ZDRequestResponseGroupChatMessage : public ZDRequestResponseChatMessage
{
public:
    ZDRequestResponseGroupChatMessage() : ZDRequestResponseChatMessage(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE) {}
    ZDRequestResponseGroupChatMessage(const QString& u, const QString& name, const QString& text, bool f)
        : ZDRequestResponseChatMessage(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE, u, name, text, f)
    {
    }
};

class ZDRequestResponsePrivateChatMessage : public ZDRequestResponseChatMessage
{
public:
    ZDRequestResponsePrivateChatMessage() : ZDRequestResponseChatMessage(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE) {}
    ZDRequestResponsePrivateChatMessage(const QString& u, const QString& name, const QString& text, bool f)
        : ZDRequestResponseChatMessage(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, u, name, text, f)
    {
    }
};

namespace ZDRequestResponseLectureDefs {
enum Notification_
{
    LISTEN = 0,
    LECTURE_STOPPED = 1,
    PRESENT = 2,
    PRESENTER_CHANGED = 3,
    HAND_RAISED = 4,
    HAND_CLEARED = 5,
    ALLOWED_TO_SPEAK = 6,
    NONE = 7
};
}

// Serves both directions, and the argument's type picks the constructor. The plain number 0 makes
// a request to raise the hand, while LISTEN, also 0, makes a notification because the enumerator
// matches the other constructor exactly. Casting a notification to int would therefore turn it
// into a request.
class ZDRequestResponseLecture : public ZDRequestResponse
{
public:
    // A request: 0 raise the hand, 1 clear it.
    explicit ZDRequestResponseLecture(int commandValue)
        : ZDRequestResponse(ZD_REQUEST_TYPE_LECTURE), direction(0), command(commandValue),
          notification(ZDRequestResponseLectureDefs::NONE)
    {
    }
    // A notification of the bridge.
    explicit ZDRequestResponseLecture(ZDRequestResponseLectureDefs::Notification_ n, const QString& t = QString())
        : ZDRequestResponse(ZD_REQUEST_TYPE_LECTURE), direction(1), command(2), notification(n), text(t)
    {
    }
    // 0 for a request, 1 for a notification; check it before reading command or notification.
    int direction;
    // Notifications hold 2 here, outside the request values 0 and 1, so they cannot be mistaken
    // for raising or clearing the hand.
    int command;
    // Requests hold NONE, since 0 would already mean LISTEN.
    ZDRequestResponseLectureDefs::Notification_ notification;
    QString text;
};

class ZDRequestResponseVisibleStreams : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseVisibleStreams(int n) : ZDRequestResponse(ZD_REQUEST_TYPE_VISIBLE_STREAMS), count(n) {}
    int count;
};

class ZDRequestResponseGetAttendeesList : public ZDRequestResponse
{
public:
    ZDRequestResponseGetAttendeesList() : ZDRequestResponse(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST) {}
    QVector<ZDAttendee> attendees;  // appended by the bridge
    QString roomId;                 // the room whose participants are listed
    int source = 0;                 // 0 the current call's participants; otherwise the portal's
    int count = 0;                  // participants to list
    // The closing semicolon keeps a prefix comparison from matching a longer identity: "scip:ann;"
    // is no prefix of "scip:anna;".
    QString ownScipPrefix;          // "scip:" + the user's own identity + ";"
    int extra = 0;
    int offset = 0;  // paging offset of the portal listing
};

class ZDRequestResponseActiveUserAudio : public ZDRequestResponse
{
public:
    ZDRequestResponseActiveUserAudio() : ZDRequestResponse(ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO) {}
    // Appends (participant, milliseconds) unless the value is 0.
    void AddUser(const QString& participant, int value);
    // The pair at index, or null outside the list.
    const QPair<QString, int>* GetUser(int index) const;

    // GetUser returns a pointer into this vector, so it must not be kept across a later AddUser,
    // which may move the elements.
    QVector<QPair<QString, int>> activeUsers;
};

class ZDRequestResponseRoomLock : public ZDRequestResponse
{
public:
    ZDRequestResponseRoomLock() : ZDRequestResponse(ZD_REQUEST_TYPE_ROOM_LOCK) {}
    int operation = 0;  // 0 read, 1 lock or unlock
    // Operation 1 stands for both locking and unlocking, so the operation alone does not tell
    // which one is meant.
    bool locked = false;
    QString roomId;
};

class ZDRequestResponseRoomSetting : public ZDRequestResponse
{
public:
    QString roomId;
    QString text;
    // The default is create, so a creator that wants to read or remove must set this before
    // sending.
    int operation = 0;  // 0 create, 1 remove, 2 read
    QString value;

protected:
    explicit ZDRequestResponseRoomSetting(int type) : ZDRequestResponse(type) {}
};

// Defines a setting class that differs from its base only in the request type. The closing
// semicolon is part of the macro, so the uses below have none.
#define ZD_ROOM_SETTING(Class, Type)                                  \
    class Class : public ZDRequestResponseRoomSetting                 \
    {                                                                 \
    public:                                                           \
        Class() : ZDRequestResponseRoomSetting(Type) {}               \
    };
ZD_ROOM_SETTING(ZDRequestResponseRoomUrlSetting, ZD_REQUEST_TYPE_ROOM_URL_SETTING)
ZD_ROOM_SETTING(ZDRequestResponseRoomWebcastUrlSetting, ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING)
ZD_ROOM_SETTING(ZDRequestResponseRoomPinSetting, ZD_REQUEST_TYPE_ROOM_PIN)
ZD_ROOM_SETTING(ZDRequestResponseRoomWebcastPinSetting, ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN)
ZD_ROOM_SETTING(ZDRequestResponseRoomModeratorPinSetting, ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN)
#undef ZD_ROOM_SETTING

class ZDRequestResponseModeratorMode : public ZDRequestResponse
{
public:
    // Carries no room ID or operation, as it derives from ZDRequestResponse directly and not from
    // the room-setting base.
    ZDRequestResponseModeratorMode() : ZDRequestResponse(ZD_REQUEST_TYPE_ROOM_MODERATOR_MODE) {}
};
