// Call, conference and contact messages without contact lists: incoming calls and their answer,
// the own conference, leave and cancel, the start status (mute states), conference information,
// moderator control, favorites and the e-mail invitation.
#pragma once

#include <QString>

#include "source/bridge/ZDRequestResponse.h"

class ZDRequestResponseIncomingCall : public ZDRequestResponse
{
public:
    ZDRequestResponseIncomingCall() : ZDRequestResponse(ZD_REQUEST_TYPE_INCOMING_CALL) {}
    int callState = 0;
    int endReason = 0;
    QString callerName;
    bool directCall = true;
};

class ZDRequestResponseAcceptOrDeclineCall : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseAcceptOrDeclineCall(int answerValue = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL), answer(answerValue)
    {
    }
    int answer;  // 0 accept, 1 decline
};

class ZDRequestResponseStartMyConference : public ZDRequestResponse
{
public:
    ZDRequestResponseStartMyConference() : ZDRequestResponse(ZD_REQUEST_TYPE_START_MY_CONFERENCE) {}
};

class ZDRequestResponseCancelConference : public ZDRequestResponse
{
public:
    ZDRequestResponseCancelConference() : ZDRequestResponse(ZD_REQUEST_TYPE_CANCEL_CONFERENCE) {}
};

class ZDRequestResponseLeaveConference : public ZDRequestResponse
{
public:
    ZDRequestResponseLeaveConference() : ZDRequestResponse(ZD_REQUEST_TYPE_LEAVE_CONFERENCE) {}
};

class ZDRequestResponseConferenceStartStatus : public ZDRequestResponse
{
public:
    ZDRequestResponseConferenceStartStatus() : ZDRequestResponse(ZD_REQUEST_TYPE_CONFERENCE_START_STATUS) {}
    // Mute kinds of the volume-or-mute message: 3 speaker, 4 microphone, 5 camera, 6 microphone
    // muted by the server, 7 camera muted by the server; other kinds change nothing.
    void SetMuteState(int kind, bool value);

    bool micMuted = false;
    bool speakerMuted = false;
    bool videoMuted = false;
    bool serverAudioMuted = false;
    bool serverVideoMuted = false;
};

class ZDRequestResponseUpdateConferenceInfo : public ZDRequestResponse
{
public:
    // A kind no receiver acts on until the creator sets one.
    static constexpr int kNoKind = -1;
    ZDRequestResponseUpdateConferenceInfo() : ZDRequestResponse(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO) {}
    int kind = kNoKind;  // 0 recording, 1 webcasting, 2 participants changed, 4 room ownership
    bool flag = false;
    int value = 0;
    QString text;
    bool extra = false;
};

class ZDRequestResponseControlMeeting : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseControlMeeting(int op = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_CONTROL_MEETING), operation(op) {}
    int operation;  // 0/1 mute/unmute microphone, 2/3 camera, 4 disconnect
    QString text;
    QString participantId;
};

class ZDRequestResponseAddRemoveFromFavorites : public ZDRequestResponse
{
public:
    ZDRequestResponseAddRemoveFromFavorites() : ZDRequestResponse(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES) {}
    int mode = 0;  // 1 add, 2 remove
    QString entityId;
};

class ZDRequestResponseInviteContent : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseInviteContent(int callerValue = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_INVITE_CONTENT), caller(callerValue)
    {
    }
    // Keeps the request for routing its answer: every field but subject and scheduledMeeting.
    ZDRequestResponseInviteContent(const ZDRequestResponseInviteContent& other);

    QString roomId;
    QString body;
    QString subject;
    int mode = 0;
    int settingCleared = 0;
    int caller;
    QString text;
    bool scheduledMeeting = false;
};

// "mailto:?subject=…&body=…" with both values fully percent-encoded (UTF-8; every octet but
// the unreserved characters), opened with the desktop's mail handler; true when it was opened.
bool OpenMailInvite(const QString& subject, const QString& body);
// The link OpenMailInvite opens.
QByteArray ZDMailInviteLink(const QString& subject, const QString& body);
