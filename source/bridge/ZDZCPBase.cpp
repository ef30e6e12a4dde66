/*
 * Routes each GUI request to its handler through one table, and sends responses back by signal,
 * holding them while nobody is connected. OnIncomingRequest looks up the row by request type and
 * calls the handler with the request cast to its class. SendResponse stamps a response and passes
 * it to EmitResponse, which emits it or appends it to the held list. That list is shared under
 * heldLock and is flushed at each incoming request and each new response, so responses keep their
 * order.
 */
#include "source/bridge/ZDZCPBase.h"

#include <QMetaMethod>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDThreadSanitizer.h"

namespace {

using Call = void (*)(ZDZCPBase*, ZDRequestResponse*);

// Gives each handler the same plain function signature, so that the table can hold them all
// although their request classes differ. The cast is unchecked: a row that pairs a type with the
// wrong class compiles and then misreads the object.
template <class Class, void (ZDZCPBase::*Handler)(Class*)>
void CallHandler(ZDZCPBase* bridge, ZDRequestResponse* request)
{
    // The class of an object always matches its type.
    (bridge->*Handler)(static_cast<Class*>(request));
}

struct Dispatch
{
    // A row with one type leaves the second entry 0, which RouteOf takes as unused.
    int types[2];
    Call call;
    const char* handler;
};

// The one dispatch table: row order is the handlers' order.
#define ZD_ROW(name, Class, ...) {{__VA_ARGS__}, &CallHandler<Class, &ZDZCPBase::name>, #name}
// The macro takes the handler, its request class and one or two types, and keeps the handler's
// name as text for HandlerName. Types 1002 and 1004 share a row, so InitialBuddyRequest has to
// tell them apart itself if it treats them differently.
const Dispatch kDispatch[] = {
    ZD_ROW(LoginRequest, ZDRequestResponseLogin, 1000),
    ZD_ROW(InitialBuddyRequest, ZDRequestResponseBuddyList, 1002, 1004),
    ZD_ROW(ContactSearchRequest, ZDRequestResponseContactSearch, 1003),
    ZD_ROW(RoomsForContactRequest, ZDRequestResponseRoomList, 1058),
    ZD_ROW(StartMyConferenceRequest, ZDRequestResponseStartMyConference, 1005),
    ZD_ROW(EvaluateResizeSnap, ZDRequestResponseEvaluateResizeSnap, 1006),
    ZD_ROW(LogoutRequest, ZDRequestResponse, 1001),
    ZD_ROW(ResizeVideo, ZDRequestResponseResizeVideo, 1008),
    ZD_ROW(LeaveConference, ZDRequestResponseLeaveConference, 1009),
    ZD_ROW(SetPreviewMode, ZDRequestResponsePreviewMode, 1010),
    ZD_ROW(SetVolumeOrMute, ZDRequestResponseSetVolumeOrMute, 1011),
    ZD_ROW(QueryMicVolumeGain, ZDRequestResponseQueryMicVolumeGain, 1012),
    ZD_ROW(CallJoinOrInvite, ZDRequestResponseCallJoinInvite, 1013),
    ZD_ROW(AcceptOrDeclineIncomingCall, ZDRequestResponseAcceptOrDeclineCall, 1015),
    ZD_ROW(AddOrRemoveFromFavorites, ZDRequestResponseAddRemoveFromFavorites, 1016),
    ZD_ROW(ProcessConfigurationGetOrUpdate, ZDRequestResponseGetOrUpdateConfiguration, 1017),
    ZD_ROW(HandleConferenceLayout, ZDRequestResponseConferenceLayout, 1018),
    ZD_ROW(HandleScreenSharingAction, ZDRequestResponseScreenSharingAction, 1019),
    ZD_ROW(HandleGetCallStatistics, ZDRequestResponseGetCallStatistics, 1021),
    ZD_ROW(HandleLogControl, ZDRequestResponseLogControl, 1024),
    ZD_ROW(HandleUpdate, ZDRequestResponseSoftwareUpdate, 1027),
    ZD_ROW(HandleWebProxy, ZDRequestResponse, 1028),
    ZD_ROW(HandleGetAttendeesListRequest, ZDRequestResponseGetAttendeesList, 1029),
    ZD_ROW(HandleAttendeeFecc, ZDRequestResponse, 1031),
    ZD_ROW(HandleAttendeePin, ZDRequestResponsePin, 1033),
    ZD_ROW(HandleAttendeeFeccControl, ZDRequestResponseAttendeeFeccControl, 1036),
    ZD_ROW(HandleDtmf, ZDRequestResponse, 1037),
    ZD_ROW(HandleEchoCancellation, ZDRequestResponse, 1038),
    ZD_ROW(HandlePortalUrlNav, ZDRequestResponsePortalURLNav, 1039),
    ZD_ROW(HandleGroupChatMessage, ZDRequestResponseGroupChatMessage, 1040),
    ZD_ROW(HandlePrivateChatMessage, ZDRequestResponsePrivateChatMessage, 1041),
    ZD_ROW(HandleAudioDebug, ZDRequestResponseAudioDebug, 1042),
    ZD_ROW(HandleRoomLock, ZDRequestResponseRoomLock, 1043),
    ZD_ROW(HandleRoomUrlSetting, ZDRequestResponseRoomUrlSetting, 1044),
    ZD_ROW(HandleRoomWebcastUrl, ZDRequestResponseRoomWebcastUrlSetting, 1045),
    ZD_ROW(HandleRoomPin, ZDRequestResponseRoomPinSetting, 1046),
    ZD_ROW(HandleRoomInviteContents, ZDRequestResponseInviteContent, 1055),
    ZD_ROW(HandleRoomWebcastPin, ZDRequestResponseRoomWebcastPinSetting, 1047),
    ZD_ROW(HandleRoomModeratorPin, ZDRequestResponseRoomModeratorPinSetting, 1048),
    ZD_ROW(HandleRoomModeratorMode, ZDRequestResponseModeratorMode, 1049),
    ZD_ROW(HandleJoinLinkAsUser, ZDRequestResponseJoinLinkAsUser, 1052),
    ZD_ROW(HandleJoinLinkAsGuest, ZDRequestResponseJoinLinkAsGuest, 1051),
    ZD_ROW(HandleRoomLinkNotification, ZDRequestResponsePromptForRoomLink, 1053),
    ZD_ROW(HandlePluginMessage, ZDRequestResponsePluginMessage, 1054),
    ZD_ROW(HandleDeviceSetup, ZDRequestResponseDeviceSetup, 1056),
    ZD_ROW(HandlePlaySound, ZDRequestResponsePlaySound, 1059),
    ZD_ROW(HandlePortalHistory, ZDRequestResponsePortalHistory, 1061),
    ZD_ROW(HandleQuitMessage, ZDRequestResponseQuit, 1063),
    ZD_ROW(HandleGetEchoGainInfo, ZDRequestResponseGetEchoAndGainInfo, 1064),
    ZD_ROW(HandleConferenceStartStatusRequest, ZDRequestResponseConferenceStartStatus, 1062),
    ZD_ROW(HandleLectureMode, ZDRequestResponseLecture, 1069),
    ZD_ROW(HandleCancelConference, ZDRequestResponseCancelConference, 1068),
    ZD_ROW(HandleGetContactOwner, ZDRequestResponseGetContactOwner, 1071),
    ZD_ROW(HandleControlMeetingRequest, ZDRequestResponseControlMeeting, 1072),
    ZD_ROW(HandleGetChangePasswordHtmlUrl, ZDRequestResponseGetChangePasswordHtmlUrl, 1074),
    ZD_ROW(HandlePortalLoginType, ZDRequestResponsePortalType, 1076),
    ZD_ROW(HandleGetActiveUserAudio, ZDRequestResponseActiveUserAudio, 1077),
};
#undef ZD_ROW

// The same 57 bounds HandlerName and RouteOf. A new row stops the build here; change all three
// together, or the lookup would never reach the last row.
static_assert(sizeof kDispatch / sizeof kDispatch[0] == 57, "one row per handler");

}  // namespace

// Takes the row index that RouteOf returns; its -1 for an unknown type gives null here.
const char* ZDZCPBase::HandlerName(int route)
{
    return route >= 0 && route < 57 ? kDispatch[route].handler : nullptr;
}

ZDZCPBase::ZDZCPBase() : QThread(nullptr) {}

// Returns the index of the first row that lists the type, or -1: 1004 gives 1, through that row's
// second entry. Without the test for 0, type 0 would match the unused second entry of the first
// row and be handled as a login.
int ZDZCPBase::RouteOf(int type)
{
    for (int i = 0; i < 57; ++i)
        if (kDispatch[i].types[0] == type || (kDispatch[i].types[1] != 0 && kDispatch[i].types[1] == type))
            return i;
    return -1;
}

void ZDZCPBase::OnIncomingRequest(ZDRequestResponse* request)
{
    // Comes before the null test, so even a null request delivers what is waiting, and held
    // responses go out before the handler can add new ones.
    FlushHeldResponses();
    if (!request)
        return;
    ZD_TSAN_ACQUIRE(request); // made on the GUI thread
    const int type = request->GetType();
    const int route = RouteOf(type);
    if (route < 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("controller -> ZCP (unhandled %1)").arg(type));
        // Nobody else holds it: the receiver owns what it is sent.
        delete request;
        return;
    }
    ZD_LOG(type == ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO ? ZD_LOG_DEBUG : ZD_LOG_INFO,
           QStringLiteral("controller -> ZCP (%1)").arg(QLatin1String(ZDRequestTypeName(type))));
    // The last use of the request here: from this call on, its lifetime is the handler's business.
    kDispatch[route].call(this, request);
}

void ZDZCPBase::SendResponse(ZDRequestResponse* response)
{
    if (!response) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("null response encoutered - response not sent"));
        return;
    }
    // Stamped before it may be held, so the time is that of the answer and not of a later
    // delivery.
    response->StampResponseTime();
    EmitResponse(response);
}

ZDZCPBase::~ZDZCPBase()
{
    // Responses still held were never emitted, so no receiver owns them. They are deleted here,
    // except those their sender keeps.
    std::lock_guard<std::mutex> guard(heldLock);
    for (ZDRequestResponse* response : held)
        if (!response->IsKeptBySender())
            delete response;
    held.clear();
}

// Delivers older responses first, then this one, or holds it. The lock is released before the
// signal is emitted, because a directly connected slot may send another response and would block
// on the same mutex.
void ZDZCPBase::EmitResponse(ZDRequestResponse* response)
{
    FlushHeldResponses();
    {
        std::lock_guard<std::mutex> guard(heldLock);
        // The list can be filled again by another thread between the flush and this lock. Joining
        // it then keeps the order, where emitting at once would overtake the waiting ones; the
        // next flush delivers both.
        if (!held.empty() || !isSignalConnected(QMetaMethod::fromSignal(&ZDZCPBase::SendPlugInResponse))) {
            held.push_back(response);
            return;
        }
    }
    emit SendPlugInResponse(response);
}

void ZDZCPBase::FlushHeldResponses()
{
    std::vector<ZDRequestResponse*> waiting;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        if (held.empty() || !isSignalConnected(QMetaMethod::fromSignal(&ZDZCPBase::SendPlugInResponse)))
            return;
        // Taking the whole list under the lock means that two threads flushing at once cannot emit
        // the same response twice, and that the emits below run unlocked. Responses added
        // meanwhile go to the emptied list.
        waiting.swap(held);
    }
    for (ZDRequestResponse* response : waiting)
        emit SendPlugInResponse(response);
}
