// Call, conference and contact messages: direct calls, joins and invitations, incoming calls and
// their answer, the own conference, leave and cancel, the start status (mute states), conference
// information, moderator control, a room's owner, contact lists and searches, favorites and the
// e-mail invitation. Contacts travel as ZDContact values.
#pragma once

#include <QHash>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponse.h"

class QTimer;
class ZDContactsModel;

class ZDRequestResponseCallJoinInvite : public ZDRequestResponse
{
public:
    ZDRequestResponseCallJoinInvite();
    void AddContact(const ZDContact& contact) { contacts.append(contact); }
    // The contact at index, or null outside the list.
    const ZDContact* GetContact(int index) const;

    QVector<ZDContact> contacts;  // the callee or the room first, then the invitees
    int action = 0;               // 1 call, 2 abort the call, 3 join the room, 6 invite; others nothing
    int outcome = 0;              // 1 declined, 2 not answered or failed, 3 accepted, 4 aborted
    bool endCallProcessed = false;
    bool conferenceActive = false;
    QString roomPin;
    int joinResult = 0;  // 0 no failure, 1–4 the kinds of join failure
    QString inviteRoomId;
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
};

class ZDRequestResponseGetContactOwner : public ZDRequestResponse
{
public:
    ZDRequestResponseGetContactOwner() : ZDRequestResponse(ZD_REQUEST_TYPE_GET_CONTACT_OWNER) {}
    ZDContact contact;  // the contact asked about; its owner ID goes to the portal
    ZDContact owner;    // filled by the bridge
};

// A contact list: the first contacts after a sign-in (1002) or a favorites refresh (1004); the
// base of the search (1003) and of a contact's rooms (1058).
class ZDRequestResponseBuddyList : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseBuddyList(int type) : ZDRequestResponse(type) {}
    void AddContact(const ZDContact& contact) { contacts.append(contact); }
    int GetContactCount() const { return contacts.size(); }
    // The contact at index, or null outside the list.
    const ZDContact* GetContact(int index) const;

    QVector<ZDContact> contacts;
    int contactCount = 0;      // taken so far from the own-contacts cache
    int roomCount = 0;         // taken so far from the own-rooms cache
    int totalContacts = -1;    // the user's contacts at the portal
    int totalRooms = -1;       // the user's rooms at the portal
    int nextContactIndex = 0;  // first own-contacts index not yet asked for
    int nextRoomIndex = 0;
    int cacheCapacity = 0;
    bool abandonEarlierRequest = false;  // drop a still pending first-contacts request
    QSharedPointer<QTimer> requestTimer;  // under listLock
    QReadWriteLock listLock;
    int nextBatchStart = -1;  // start of the page whose arrival asks for the next one
    QMutex mutex;             // guards contacts and the status while they change
    QHash<QString, int> lastIndexOfEntity;  // the bridge's: the last listed contact of an entity ID
};

class ZDRequestResponseRoomList : public ZDRequestResponseBuddyList
{
public:
    ZDRequestResponseRoomList() : ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_SEARCH_ROOMS) {}
    QString roomId;  // the contact whose rooms are asked for
};

class ZDRequestResponseContactSearch : public ZDRequestResponseBuddyList
{
public:
    ZDRequestResponseContactSearch() : ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_SEARCH_CONTACT) {}
    // An answer made from the pending search: its id, text, model, paging and counts, no contacts.
    ZDRequestResponseContactSearch(const ZDRequestResponseContactSearch& other);

    bool firstBatch = true;
    bool lastBatch = true;
    int maxResults = 0;     // the smaller of the matches at the portal and the search limit
    int totalAtPortal = 0;  // the matches at the portal
    int resultCount = 0;    // contacts added so far to this search's answers
    int nextStart = 0;      // next search index to ask for
    int cacheLimit = 0;
    bool skipFavoriteCheck = false;  // found contacts are not marked as favorites
    QString searchText;
    QString text;
    ZDContactsModel* favoritesModel = nullptr;  // the favorites window's, not owned
    // The call window's invitee search: the controller routes its answers to the call window.
    bool callWindow = false;
    // The favorites' entity IDs as the sender saw them: found contacts among them are marked
    // (the bridge thread never reads the window's model).
    QSet<QString> favoriteEntityIds;
    QMutex answerLock;                          // held while a contact is added to an answer
};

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
