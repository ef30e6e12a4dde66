// Far-end camera control and the conference texts as the application logic drives them; see
// AppLogicFecc.h.
#include "app/AppLogic/AppLogicFecc.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Os/KemLog.h"
#include "ZivraClientEvents.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicRequests.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "app/Fecc/AppFeccConference.h"

#define APP_CAT AppLogCategory()

namespace
{

// Portal features of the chat texts.
const uint32_t kPrivateChatFeature = 9;
const uint32_t kGroupChatFeature = 10;

AppLogic* L(void* data)
{
    return static_cast<AppLogic*>(data);
}

uint32_t FeccCallState(void* data)
{
    switch (L(data)->callState.load(std::memory_order_relaxed))
    {
    case APP_STATE_JOINING:
        return AppFeccCallJoining;
    case APP_STATE_JOINED:
        return AppFeccCallJoined;
    default:
        return AppFeccCallOther;
    }
}

// Asked under the module's lock: reads atomics only.
bool HasConferenceObjects(void* data)
{
    return AppLogicMediaGetLocalParticipant(L(data)) != nullptr;
}

bool LectureMode(void* data)
{
    return L(data)->account.lectureModeOn != 0;
}

// The host of the local signalling URI (CreateKemAppParticipant): a URI holding it is this
// endpoint's.
const char* LocalEndpointId(void* data)
{
    AppLogic* logic = L(data);
    return logic->account.participantId[0] ? logic->account.participantId : logic->endpointId;
}

AppConfiguration* Configuration(void* data)
{
    return applogic_account::Config(L(data));
}

void SendOut(void* data, uint32_t event, const void* record, uint32_t size)
{
    AppLogicSendOutEvent(L(data), event, record, size);
}

bool PortalFeature(void* data, uint32_t feature)
{
    return GetPortalFeatureValue(L(data), feature, 0) != 0;
}

// The guest tag of SET_GUEST_TAG (a copy per thread: the GUI may change it meanwhile).
const char* GuestTag(void* data)
{
    thread_local char tag[20];
    AppLogicRequestGetGuestTag(L(data), tag);
    return tag;
}

void PostInEvent(void* data, uint32_t event, const void* record, uint32_t size)
{
    if (!AppLogicOnGuiEvent(event, record, size, L(data)))
        KEM_LOG_WARNING(APP_CAT, "IN event %u from far-end camera control could not be posted", event);
}

bool Joined(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}

bool CallActive(AppLogic* logic)
{
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

// IN 2001 and 5010: the destination (257 bytes, possibly unterminated), then the text, which the
// event's size check found terminated.
ZivraClientPrivateTextRecord PrivateText(const void* payload)
{
    const auto* in = static_cast<const ZivraClientInEventPrivateChat*>(payload);
    ZivraClientPrivateTextRecord r{};
    memcpy(r.destinationUri, in->destinationUri, sizeof(r.destinationUri) - 1);
    r.destinationUri[sizeof(r.destinationUri) - 1] = '\0';
    r.text = in->text;
    return r;
}

} // namespace

bool AppLogicFeccStart(AppLogic* logic, AppLogicFramework* f)
{
    KemLocalParticipant* lp = f ? f->localParticipant.load(std::memory_order_acquire) : nullptr;
    if (!lp)
        return false;
    AppFeccLogic services{};
    services.data = logic;
    services.callState = &FeccCallState;
    services.hasConferenceObjects = &HasConferenceObjects;
    services.lectureMode = &LectureMode;
    services.localEndpointId = &LocalEndpointId;
    services.configuration = &Configuration;
    services.sendOutEvent = &SendOut;
    services.portalFeature = &PortalFeature;
    services.guestTag = &GuestTag;
    services.postInEvent = &PostInEvent;
    KemAllocator* allocator = logic->allocator ? logic->allocator : KemAllocatorGetDefault();
    const bool ok = AppFeccConfClientInit(&services, lp, &f->renderer, logic->call.timerManager, allocator);
    if (!ok)
        KEM_LOG_ERROR(APP_CAT, "AppFeccConfClientInit() returned error!");
    return ok;
}

void AppLogicFeccStop()
{
    AppFeccConfClientUninit();
}

bool AppLogicFeccOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    (void)size; // the event's size check ran before it was queued
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA:
        AppFeccSendCameraControl(static_cast<const ZivraClientCameraControlRecord*>(payload));
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE:
        AppFeccSetParticipantVideoMode(static_cast<const ZivraClientVideoModeRecord*>(payload));
        return true;
    case ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT:
    case ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT:
    {
        const bool group = event == ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT;
        bool sent = false;
        if (!PortalFeature(logic, group ? kGroupChatFeature : kPrivateChatFeature))
            KEM_LOG_WARNING(APP_CAT, "Can't send %s chat: not enabled by the portal", group ? "group" : "private");
        else if (!payload)
            KEM_LOG_ERROR(APP_CAT, "Can't send %s chat without a text", group ? "group" : "private");
        else if (group)
            sent = AppFeccSendBroadcastTextMessage(static_cast<const char*>(payload));
        else
        {
            const ZivraClientPrivateTextRecord r = PrivateText(payload);
            sent = AppFeccSendPrivateTextMessage(&r);
        }
        if (!sent)
            AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_CHAT_SEND_FAILED, nullptr, 0);
        return true;
    }
    case ZIVRA_CLIENT_IN_EVENT_GROUP_COMMAND:
    case ZIVRA_CLIENT_IN_EVENT_PRIVATE_COMMAND:
    {
        bool sent = false;
        if (!payload)
            KEM_LOG_ERROR(APP_CAT, "Can't send a command without a text");
        else if (event == ZIVRA_CLIENT_IN_EVENT_GROUP_COMMAND)
            sent = AppFeccSendBroadcastCommand(static_cast<const char*>(payload));
        else
        {
            const ZivraClientPrivateTextRecord r = PrivateText(payload);
            sent = AppFeccSendPrivateCommand(&r);
        }
        if (!sent)
            AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_COMMAND_SEND_FAILED, nullptr, 0);
        return true;
    }
    default:
        return false;
    }
}

namespace
{
std::atomic<uint64_t> g_countTickets{0};
std::mutex g_countSendLock;
uint64_t g_countSentTicket = 0; // under g_countSendLock
} // namespace

uint64_t AppLogicFeccCountTicket()
{
    return ++g_countTickets;
}

void AppLogicFeccParticipantsChanged(AppLogic* logic, uint32_t rendererCount, uint64_t ticket)
{
    if (AppFeccUpdateParticipantsList(true) || !CallActive(logic))
        return;
    // Far-end camera control does not run for this call: the participants are still reported,
    // in the order the renderer's callbacks read their counts (two threads report changes: a
    // count read earlier must not be the last one sent).
    std::lock_guard<std::mutex> g(g_countSendLock);
    if (ticket < g_countSentTicket)
        return;
    g_countSentTicket = ticket;
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, &rendererCount,
                         sizeof(rendererCount));
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, &rendererCount, sizeof(rendererCount));
}

uint32_t AppLogicRequestGetFeccList(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    // Nothing is written outside a conference.
    if (!Joined(logic))
        return 1;
    return AppFeccOnGuiGetFeccListRequest(record, size);
}

uint32_t AppLogicRequestGetConferenceInfo(AppLogic*, void* record, uint32_t size, uint32_t)
{
    return AppFeccOnGuiGetGeneralConferenceInfoRequest(record, size);
}
