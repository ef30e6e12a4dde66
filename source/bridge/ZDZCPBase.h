// ZDZCPBase: the bridge between the desktop's windows and the client library, a thread that owns
// itself. Requests enter by the one slot OnIncomingRequest (queued, so on the bridge thread), one
// handler runs per request, chosen from one dispatch table by the request's type, and answers
// leave by SendResponse. Signals leave queued, except OnPreDirectCallingJoiningOrInvitingComplete
// and ConferenceForming, which the controller connects blocking: the bridge waits for the GUI,
// never the GUI for the bridge.
#pragma once

#include <QRect>
#include <QString>
#include <QThread>
#include <mutex>
#include <vector>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/messages/ZDRequestResponseSignIn.h"

class QWidget;

// The 57 handlers: X(handler, parameter class).
#define ZD_BRIDGE_HANDLERS(X)                                               \
    X(LoginRequest, ZDRequestResponseLogin)                                 \
    X(InitialBuddyRequest, ZDRequestResponseBuddyList)                               \
    X(ContactSearchRequest, ZDRequestResponseContactSearch)                              \
    X(RoomsForContactRequest, ZDRequestResponseRoomList)                            \
    X(StartMyConferenceRequest, ZDRequestResponseStartMyConference)         \
    X(EvaluateResizeSnap, ZDRequestResponseEvaluateResizeSnap)              \
    X(LogoutRequest, ZDRequestResponse)                                     \
    X(ResizeVideo, ZDRequestResponseResizeVideo)                            \
    X(LeaveConference, ZDRequestResponseLeaveConference)                    \
    X(SetPreviewMode, ZDRequestResponsePreviewMode)                         \
    X(SetVolumeOrMute, ZDRequestResponseSetVolumeOrMute)                    \
    X(QueryMicVolumeGain, ZDRequestResponseQueryMicVolumeGain)              \
    X(CallJoinOrInvite, ZDRequestResponseCallJoinInvite)                                  \
    X(AcceptOrDeclineIncomingCall, ZDRequestResponseAcceptOrDeclineCall)    \
    X(AddOrRemoveFromFavorites, ZDRequestResponseAddRemoveFromFavorites)    \
    X(ProcessConfigurationGetOrUpdate, ZDRequestResponseGetOrUpdateConfiguration) \
    X(HandleConferenceLayout, ZDRequestResponseConferenceLayout)            \
    X(HandleScreenSharingAction, ZDRequestResponseScreenSharingAction)      \
    X(HandleGetCallStatistics, ZDRequestResponseGetCallStatistics)          \
    X(HandleLogControl, ZDRequestResponseLogControl)                        \
    X(HandleUpdate, ZDRequestResponseSoftwareUpdate)                        \
    X(HandleWebProxy, ZDRequestResponse)                                    \
    X(HandleGetAttendeesListRequest, ZDRequestResponseGetAttendeesList)                     \
    X(HandleAttendeeFecc, ZDRequestResponse)                                \
    X(HandleAttendeePin, ZDRequestResponsePin)                              \
    X(HandleAttendeeFeccControl, ZDRequestResponseAttendeeFeccControl)      \
    X(HandleDtmf, ZDRequestResponse)                                        \
    X(HandleEchoCancellation, ZDRequestResponse)                            \
    X(HandlePortalUrlNav, ZDRequestResponsePortalURLNav)                    \
    X(HandleGroupChatMessage, ZDRequestResponseGroupChatMessage)            \
    X(HandlePrivateChatMessage, ZDRequestResponsePrivateChatMessage)        \
    X(HandleAudioDebug, ZDRequestResponseAudioDebug)                        \
    X(HandleRoomLock, ZDRequestResponseRoomLock)                            \
    X(HandleRoomUrlSetting, ZDRequestResponseRoomUrlSetting)                \
    X(HandleRoomWebcastUrl, ZDRequestResponseRoomWebcastUrlSetting)         \
    X(HandleRoomPin, ZDRequestResponseRoomPinSetting)                       \
    X(HandleRoomInviteContents, ZDRequestResponseInviteContent)             \
    X(HandleRoomWebcastPin, ZDRequestResponseRoomWebcastPinSetting)         \
    X(HandleRoomModeratorPin, ZDRequestResponseRoomModeratorPinSetting)     \
    X(HandleRoomModeratorMode, ZDRequestResponseModeratorMode)              \
    X(HandleJoinLinkAsUser, ZDRequestResponseJoinLinkAsUser)                \
    X(HandleJoinLinkAsGuest, ZDRequestResponseJoinLinkAsGuest)              \
    X(HandleRoomLinkNotification, ZDRequestResponsePromptForRoomLink)       \
    X(HandlePluginMessage, ZDRequestResponsePluginMessage)                  \
    X(HandleDeviceSetup, ZDRequestResponseDeviceSetup)                      \
    X(HandlePlaySound, ZDRequestResponsePlaySound)                          \
    X(HandlePortalHistory, ZDRequestResponsePortalHistory)                  \
    X(HandleQuitMessage, ZDRequestResponseQuit)                             \
    X(HandleGetEchoGainInfo, ZDRequestResponseGetEchoAndGainInfo)           \
    X(HandleConferenceStartStatusRequest, ZDRequestResponseConferenceStartStatus) \
    X(HandleLectureMode, ZDRequestResponseLecture)                          \
    X(HandleCancelConference, ZDRequestResponseCancelConference)            \
    X(HandleGetContactOwner, ZDRequestResponseGetContactOwner)                             \
    X(HandleControlMeetingRequest, ZDRequestResponseControlMeeting)         \
    X(HandleGetChangePasswordHtmlUrl, ZDRequestResponseGetChangePasswordHtmlUrl) \
    X(HandlePortalLoginType, ZDRequestResponsePortalType)                   \
    X(HandleGetActiveUserAudio, ZDRequestResponseActiveUserAudio)

class ZDZCPBase : public QThread
{
    Q_OBJECT

public:
    ZDZCPBase();
    // Frees the answers that never found a receiver.
    ~ZDZCPBase() override;

    virtual bool RegisterCallWindow(QWidget* window, QRect rect) = 0;
    virtual void SynchronousQuit(ZDRequestResponseQuit* request) = 0;

#define ZD_DECLARE_HANDLER(name, Class) virtual void name(Class* request) = 0;
    ZD_BRIDGE_HANDLERS(ZD_DECLARE_HANDLER)
#undef ZD_DECLARE_HANDLER

    // Stamps the response time and emits SendPlugInResponse; null only logs a warning.
    void SendResponse(ZDRequestResponse* response);
    // Emits SendPlugInResponse. The library reports from the moment it starts, which is before
    // the controller has connected to this object: an answer with no receiver yet is held and
    // sent, in order, before the next answer or request once a receiver is connected (nothing
    // else would ever free it).
    void EmitResponse(ZDRequestResponse* response);

    // The dispatch-table row serving a type, or -1 (the type is not accepted), and the name of
    // a row's handler.
    static int RouteOf(int type);
    static const char* HandlerName(int route);

public slots:
    // Takes ownership of the request; runs its handler on the bridge thread. A type outside the
    // table is logged and deleted.
    void OnIncomingRequest(ZDRequestResponse* request);

private:
    // Sends the held answers when a receiver is connected (bridge thread).
    void FlushHeldResponses();
    std::mutex heldLock;
    std::vector<ZDRequestResponse*> held;

signals:
    void SendPlugInResponse(ZDRequestResponse* response);
    void SendPlugInRequest(ZDRequestResponse* request);
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void ConferenceForming(int numSteps);
    void ConferenceProgressing();
    void ConferenceActive(QString conferenceIndicator, bool canControlMeeting);
    void ConferenceActiveAfterRetry(QString conferenceIndicator);
    void ConferenceEnded(bool deliberateHangUpByOtherParty);
    void SignedOut();
    void ServerSignOut();
    void RetainLoggedEntityID(QString entityID);
};
