// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/Zcap/AppZcapTransaction.h"

#include <new>

#include "Os/KemLog.h"
#include "app/Zcap/AppZcapLog.h"

namespace
{

int Cat()
{
    return AppZcapGetLogCategory();
}

// Root of the request accessors below. The result of each getter goes straight into the next one,
// null included, so a transaction without a message, or with a message of another kind, has to
// come out as null at the end of the chain rather than be caught here.
const ZCAP20RequestBody* RequestBody(const AppZcapTransaction* t)
{
    if (!t || !t->message)
        return nullptr;
    return ZCAP20RequestMessageGetBody(ZCAP20MessageKindGetRequest(ZCAP20MessageGetKind(t->message)));
}

const ZCAP20IndicationMessage* Indication(const AppZcapTransaction* t)
{
    return t && t->message ? ZCAP20MessageKindGetIndication(ZCAP20MessageGetKind(t->message)) : nullptr;
}

// The result points into the transaction's message, so it may be used only as long as the
// transaction lives.
const ZCAP20CameraCommandType* CameraCommand(const AppZcapTransaction* t)
{
    const ZCAP20RemoteControlIndication* remote =
        ZCAP20IndicationBodyGetRemoteControl(ZCAP20IndicationMessageGetBody(Indication(t)));
    return remote ? &remote->CameraCommand : nullptr;
}

const ZCAP20EventNotifyRequest* EventNotify(const AppZcapTransaction* t)
{
    return ZCAP20RequestBodyGetEventNotify(RequestBody(t));
}

const ZCAP20MediaControlRequest* MediaControl(const AppZcapTransaction* t)
{
    return ZCAP20RequestBodyGetMediaControl(RequestBody(t));
}

// Bounds check for the per-channel accessors: with two channels, indexes 0 and 1 give an element
// and index 2 gives null, which the callers turn into their "unknown" value.
const ZCAP20MediaChannelType* Channel(const AppZcapTransaction* t, uint32_t index)
{
    const ZCAP20MediaControlRequest* control = MediaControl(t);
    if (!control || index >= KemVector_ZCAP20MediaChannelTypeSize(&control->MediaChannel))
        return nullptr;
    return KemVector_ZCAP20MediaChannelTypeAt(&control->MediaChannel, index);
}

const ZCAP20LectureModeRequest* LectureMode(const AppZcapTransaction* t)
{
    return ZCAP20RequestBodyGetLectureMode(RequestBody(t));
}

// A lecture mode request carries its update as a variant; null here also covers a request that
// holds a user status update instead.
const ZCAP20LectureStatusUpdateType* LectureStatus(const AppZcapTransaction* t)
{
    const ZCAP20LectureModeRequest* lecture = LectureMode(t);
    return lecture ? ZCAP20LectureModeUpdateGetLectureStatusUpdate(&lecture->Update) : nullptr;
}

const ZCAP20BindUserRequest* BindUser(const AppZcapTransaction* t)
{
    return ZCAP20RequestBodyGetBindUser(RequestBody(t));
}

const ZCAP20UserProfileType* Profile(const AppZcapTransaction* t)
{
    return ZCAP20BindUserRequestGetUserProfile(BindUser(t));
}

ZCAP20Message* AllocateMessage(KemAllocator* allocator)
{
    return static_cast<ZCAP20Message*>(KemAllocatorAllocate(allocator, sizeof(ZCAP20Message)));
}

// Returns only the record's memory and releases nothing the message holds. It is meant for a
// record whose construct call failed; a message that was built goes through ZCAP20MessageDestroy
// instead. The size must match the one in AllocateMessage.
void FreeMessageRecord(ZCAP20Message* message, KemAllocator* allocator)
{
    KemAllocatorDeallocate(allocator, message, sizeof(ZCAP20Message));
}

// Allocates the message record, builds it with build, wraps it in a transaction of kind.
template <class Build>
AppZcapTransaction* CreateOutgoing(AppZcapClient* client, uint32_t kind, const char* buildFailed,
                                   const char* transactionFailed, Build build)
{
    // The client's allocator serves the message record, the message content and the transaction
    // alike, because AppZcapTransactionFree later gives the memory back through that same client.
    KemAllocator* allocator = AppZcapClientGetAllocator(client);
    if (!allocator)
        return nullptr;
    ZCAP20Message* message = AllocateMessage(allocator);
    if (!message)
    {
        KEM_LOG_ERROR(Cat(), "Allocation failed for request message");
        return nullptr;
    }
    if (!build(message, allocator))
    {
        // The text is passed as an argument, not as the format, so a percent sign in it would be
        // printed as it is.
        KEM_LOG_ERROR(Cat(), "%s", buildFailed);
        FreeMessageRecord(message, allocator);
        return nullptr;
    }
    // Identifier 0 is a placeholder: the client numbers requests and indications when it sends
    // them. From here on the transaction owns the message.
    AppZcapTransaction* t = AppZcapTransactionAllocate(client, message, kind, 0);
    if (!t)
    {
        KEM_LOG_ERROR(Cat(), "%s", transactionFailed);
        // The transaction was not made, so nobody took over the message, and by now it is fully
        // built and needs the full destroy.
        ZCAP20MessageDestroy(message);
    }
    return t;
}

// Application camera command (1 TiltDown ... 7 ViscaCommand) to its wire value.
uint32_t CameraCommandToWire(uint32_t command)
{
    static constexpr uint32_t kWire[] = {
        ZCAP20CAMERACONTROLTYPE_None,    ZCAP20CAMERACONTROLTYPE_TiltDown, ZCAP20CAMERACONTROLTYPE_TiltUp,
        ZCAP20CAMERACONTROLTYPE_PanLeft, ZCAP20CAMERACONTROLTYPE_PanRight, ZCAP20CAMERACONTROLTYPE_ZoomIn,
        ZCAP20CAMERACONTROLTYPE_ZoomOut, ZCAP20CAMERACONTROLTYPE_ViscaCommand};
    // Command 0 and anything past the table become None: 7 gives ViscaCommand, while 8 gives None
    // instead of reading beyond the array.
    return command < sizeof kWire / sizeof kWire[0] ? kWire[command] : uint32_t(ZCAP20CAMERACONTROLTYPE_None);
}

// Common path of all responders: builds the response with the identifier of the request, so that
// the peer can match it, attaches it to the transaction and queues that for the worker. On true
// the transaction has passed to the client and must not be touched again; on false it is still the
// caller's, who can try again or close it.
bool Respond(AppZcapTransaction* t, uint32_t result, const char* reasonText, const char* challengeResponse,
             bool bindUser)
{
    // A response that is already attached means an answer is under way, so a second one is refused
    // rather than replacing a message the worker may be reading.
    if (!t || !t->client || t->response)
        return false;
    KemAllocator* allocator = AppZcapClientGetAllocator(t->client);
    ZCAP20Message* response = AllocateMessage(allocator);
    if (!response || !ZCAPEncoderResponseConstruct(response, allocator, t->identifier, result, reasonText))
    {
        // Reached both when the allocation failed and when the construct call did; only in the
        // second case is there a record to free.
        if (response)
            FreeMessageRecord(response, allocator);
        KEM_LOG_ERROR(Cat(), "Response build failed");
        return false;
    }
    // The challenge response is added to the finished message, so a failure here has to destroy
    // the whole message and not just its record.
    if (bindUser && !ZCAPEncoderSetBindUserChallengeResponse(response, challengeResponse))
    {
        ZCAP20MessageDestroy(response);
        KEM_LOG_ERROR(Cat(), "Failed setting challenge response");
        return false;
    }
    // Must be set before queueing, since the worker may pick up the transaction before
    // AppZcapClientSendResponse has even returned.
    t->response = response;
    if (!AppZcapClientSendResponse(t))
    {
        // The transaction stays with the caller as it was handed out.
        t->response = nullptr;
        // The pointer is cleared first, so the transaction neither refuses a later answer nor
        // destroys this message a second time when it is freed.
        ZCAP20MessageDestroy(response);
        return false;
    }
    return true;
}

} // namespace

// The table is indexed by the transaction kind, so its order must follow the kind values: 2 gives
// "BindUser" and 9 gives "RemoteControl". Kinds 0 and 1 and everything from 10 up give an empty
// text, never null, so the result can be logged directly.
const char* AppZcapTransactionKindName(uint32_t kind)
{
    static const char* const kNames[] = {"",         "",            "BindUser",       "UnbindUser",          "MediaCntrol",
                                         "Keypress", "EventNotify", "EventSubscribe", "PublishCapabilities", "RemoteControl"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "";
}

// On success the transaction owns message and destroys it when freed. On null the message is still
// the caller's to destroy.
AppZcapTransaction* AppZcapTransactionAllocate(AppZcapClient* client, ZCAP20Message* message, uint32_t kind,
                                               uint32_t identifier)
{
    KemAllocator* allocator = AppZcapClientGetAllocator(client);
    void* memory = allocator ? KemAllocatorAllocate(allocator, sizeof(AppZcapTransaction)) : nullptr;
    if (!memory)
        return nullptr;
    // The values are positional and have to stay in step with the member order of
    // AppZcapTransaction. There is no timer and no response yet.
    return new (memory) AppZcapTransaction{client, identifier, message, kind, nullptr, nullptr, 0, false};
}

// Frees the transaction with everything it owns. The allocator is fetched through the client, so
// the client must still exist. No destructor is run for the transaction, so a new member that owns
// something has to be released here by hand.
void AppZcapTransactionFree(AppZcapTransaction* t)
{
    if (!t)
        return;
    KemAllocator* allocator = AppZcapClientGetAllocator(t->client);
    if (t->timer)
    {
        // The timer is destructed before its memory is returned, as the timer manager may still
        // know it until then.
        KemTimerDestruct(t->timer);
        KemAllocatorDeallocate(allocator, t->timer, sizeof(KemTimer));
    }
    ZCAP20MessageDestroy(t->message);
    // Null for every transaction that was not answered, so this relies on the destroy call
    // accepting null.
    ZCAP20MessageDestroy(t->response);
    KemAllocatorDeallocate(allocator, t, sizeof(AppZcapTransaction));
}

// A null transaction reads as 0 and cannot be told from one whose carrier is 0.
uint32_t AppZcapTransactionGetCarrier(const AppZcapTransaction* t)
{
    return t ? t->carrier : 0;
}

// Goes through the client's queue instead of freeing at once, because the worker is the one that
// handles transactions. When it returns false the transaction has not been given up.
bool AppZcapTransactionClose(AppZcapTransaction* t)
{
    return AppZcapClientTransactionClose(t);
}

// The lambda captures by reference, which is fine because CreateOutgoing calls it before returning
// and keeps no copy.
AppZcapTransaction* AppZcapPublishCapabilitiesTransactionCreate(AppZcapClient* client, const char* cameraIdentifier)
{
    return CreateOutgoing(client, AppZcapKindPublishCapabilities, "Error building publish capabilties request",
                          "Allocation failed for publish capabilties transaction",
                          [&](ZCAP20Message* m, KemAllocator* a) {
                              return ZCAPEncoderPublishCapabilitiesRequestConstruct(m, a, cameraIdentifier) != nullptr;
                          });
}

AppZcapTransaction* AppZcapEventSubscribeTransactionCreate(AppZcapClient* client, uint32_t kind, bool subscribe)
{
    // Here kind is the event to subscribe to, not the transaction kind, and only 0 and 1 are
    // accepted. Checking first means nothing has been allocated when it is refused.
    if (kind > 1)
    {
        KEM_LOG_ERROR(Cat(), "Unknown event requested to subscribe");
        return nullptr;
    }
    return CreateOutgoing(client, AppZcapKindEventSubscribe, "Error building event subscribe request",
                          "Allocation failed for event subscribe transaction", [&](ZCAP20Message* m, KemAllocator* a) {
                              return ZCAPEncoderEventSubscribeRequestConstruct(m, a, kind, subscribe) != nullptr;
                          });
}

// Takes the application's command number and translates it before the message is built. An unknown
// number is not an error: command 8 is sent as None.
AppZcapTransaction* AppZcapRemoteControlTransactionCreate(AppZcapClient* client, const char* sourceUri,
                                                          const char* destinationUri, uint32_t command,
                                                          const char* commandId, const char* commandData)
{
    const uint32_t wire = CameraCommandToWire(command);
    const bool visca = wire == ZCAP20CAMERACONTROLTYPE_ViscaCommand;
    return CreateOutgoing(client, AppZcapKindRemoteControl, "Error building remote control request",
                          "Allocation failed for remote control transaction", [&](ZCAP20Message* m, KemAllocator* a) {
                              // The command id and data accompany only a ViscaCommand. For a pan,
                              // tilt or zoom they are dropped even if the caller supplies them.
                              return ZCAPEncoderRemoteControlIndicationConstruct(m, a, sourceUri, destinationUri, wire,
                                                                                 visca ? commandId : nullptr,
                                                                                 visca ? commandData : nullptr) != nullptr;
                          });
}

bool AppZcapTransactionSendRequest(AppZcapTransaction* t)
{
    return AppZcapClientSendRequest(t);
}

bool AppZcapTransactionSendIndication(AppZcapTransaction* t)
{
    return AppZcapClientSendIndication(t);
}

// The one responder that sets a challenge response. The transaction's kind is not checked, so the
// caller must pick the responder that fits the event it received.
bool AppZcapBindUserTransactionRespond(AppZcapTransaction* t, uint32_t result, const char* reasonText,
                                       const char* challengeResponse)
{
    return Respond(t, result, reasonText, challengeResponse, true);
}

// This and the three responders after it do the same work and differ only in name; none of them
// carries a challenge response.
bool AppZcapUnbindUserTransactionRespond(AppZcapTransaction* t, uint32_t result, const char* reasonText)
{
    return Respond(t, result, reasonText, nullptr, false);
}

bool AppZcapMediaControlTransactionRespond(AppZcapTransaction* t, uint32_t result, const char* reasonText)
{
    return Respond(t, result, reasonText, nullptr, false);
}

bool AppZcapEventNotifyTransactionRespond(AppZcapTransaction* t, uint32_t result, const char* reasonText)
{
    return Respond(t, result, reasonText, nullptr, false);
}

bool AppZcapLectureModeTransactionRespond(AppZcapTransaction* t, uint32_t result, const char* reasonText)
{
    return Respond(t, result, reasonText, nullptr, false);
}

bool AppZcapEventNotifyTransactionHasFeccEndpointUpdate(const AppZcapTransaction* t)
{
    const ZCAP20EventNotifyRequest* notify = EventNotify(t);
    return notify && ZCAP20EventNotifyEventGetFeccEndpointUpdate(&notify->Event);
}

bool AppZcapEventNotifyTransactionHasConferenceInfoUpdate(const AppZcapTransaction* t)
{
    const ZCAP20EventNotifyRequest* notify = EventNotify(t);
    return notify && ZCAP20EventNotifyEventGetConferenceInfoUpdate(&notify->Event);
}

// An update without any URI gives null, just like no update at all.
// AppZcapEventNotifyTransactionHasFeccEndpointUpdate tells the two apart, as it is true for the
// empty update.
const KemVector_KemString* AppZcapEventNotifyTransactionGetFeccEndpointList(const AppZcapTransaction* t)
{
    const ZCAP20EventNotifyRequest* notify = EventNotify(t);
    const ZCAP20FeccEndpointListType* list = notify ? ZCAP20EventNotifyEventGetFeccEndpointUpdate(&notify->Event) : nullptr;
    const KemVector_KemString* uris = ZCAP20FeccEndpointListTypeGetFeccEndpointUri(list);
    return uris && KemVector_KemStringSize(uris) ? uris : nullptr;
}

namespace
{

const ZCAP20ConferenceInfoUpdateType* ConferenceInfo(const AppZcapTransaction* t)
{
    const ZCAP20EventNotifyRequest* notify = EventNotify(t);
    return notify ? ZCAP20EventNotifyEventGetConferenceInfoUpdate(&notify->Event) : nullptr;
}

} // namespace

// Gives a pointer so that a flag absent from the update (null) differs from one that is present
// and zero. Check for null before reading it.
const uint8_t* AppZcapEventNotifyTransactionGetRecording(const AppZcapTransaction* t)
{
    return ZCAP20ConferenceInfoUpdateTypeGetRecording(ConferenceInfo(t));
}

const uint8_t* AppZcapEventNotifyTransactionGetWebcasting(const AppZcapTransaction* t)
{
    return ZCAP20ConferenceInfoUpdateTypeGetWebcasting(ConferenceInfo(t));
}

const KemString* AppZcapRemoteControlTransactionGetSourceUri(const AppZcapTransaction* t)
{
    return ZCAP20IndicationMessageGetSourceUri(Indication(t));
}

const KemString* AppZcapRemoteControlTransactionGetDestinationUri(const AppZcapTransaction* t)
{
    return ZCAP20IndicationMessageGetDestinationUri(Indication(t));
}

// Gives the application's number, not the wire value; 0 stands for no camera command as well as
// for a wire value the map does not know.
uint32_t AppZcapRemoteControlTransactionGetCommand(const AppZcapTransaction* t)
{
    const ZCAP20CameraCommandType* command = CameraCommand(t);
    return command ? AppZcapMapIndicationValue(command->CameraContol) : 0;
}

const KemString* AppZcapRemoteControlTransactionGetCommandId(const AppZcapTransaction* t)
{
    return ZCAP20CameraCommandTypeGetCameraCommandId(CameraCommand(t));
}

const KemString* AppZcapRemoteControlTransactionGetCommandData(const AppZcapTransaction* t)
{
    return ZCAP20CameraCommandTypeGetCameraCommandData(CameraCommand(t));
}

uint32_t AppZcapMediaControlTransactionGetChannelCount(const AppZcapTransaction* t)
{
    const ZCAP20MediaControlRequest* control = MediaControl(t);
    return control ? KemVector_ZCAP20MediaChannelTypeSize(&control->MediaChannel) : 0;
}

// Without a media control request the result is 6, the same as for an unknown command, because 0
// is already a valid command.
uint32_t AppZcapMediaControlTransactionGetCommand(const AppZcapTransaction* t)
{
    const ZCAP20MediaControlRequest* control = MediaControl(t);
    return control ? AppZcapMapMediaCommand(control->Command) : 6;
}

// An index out of range gives 6, as an unknown wire type does, since 0 is a valid media type.
uint32_t AppZcapMediaControlTransactionGetMediaType(const AppZcapTransaction* t, uint32_t index)
{
    const ZCAP20MediaChannelType* channel = Channel(t, index);
    return channel ? AppZcapMapMediaType(channel->MediaType) : 6;
}

// Uses 3 for a missing channel, matching what AppZcapMapMediaSource gives for values above 2.
uint32_t AppZcapMediaControlTransactionGetMediaSource(const AppZcapTransaction* t, uint32_t index)
{
    const ZCAP20MediaChannelType* channel = Channel(t, index);
    return channel ? AppZcapMapMediaSource(channel->MediaSource) : 3;
}

// Three states, with the set flag as the lowest: 0 when the lecture flag is set, 1 when it is
// present but zero, 2 when the request has no such flag. Do not read the result as a boolean.
uint32_t AppZcapLectureModeTransactionGetStage(const AppZcapTransaction* t)
{
    const uint8_t* lecture = ZCAP20LectureStatusUpdateTypeGetLecture(LectureStatus(t));
    return lecture ? (*lecture ? 0 : 1) : 2;
}

const KemString* AppZcapLectureModeTransactionGetPresenter(const AppZcapTransaction* t)
{
    const ZCAP20LectureStatusUpdateType* status = LectureStatus(t);
    if (!status)
        return nullptr;
    // An absent presenter reads as the member's empty text (constructed empty, never written).
    const KemString* presenter = ZCAP20LectureStatusUpdateTypeGetPresenterParticipantId(status);
    // Null is thus kept for a request without a lecture status update, and callers can tell that
    // from an update that names no presenter.
    return presenter ? presenter : &status->PresenterParticipantId;
}

// Same coding as the stage: 0 for mute, 1 for unmute, 2 when the update does not mention audio.
// The presence check comes first because muteAudio alone cannot show that it was absent.
uint32_t AppZcapLectureModeTransactionGetMuteAudio(const AppZcapTransaction* t)
{
    const ZCAP20LectureStatusUpdateType* status = LectureStatus(t);
    if (!status || !ZCAP20LectureStatusUpdateTypeHasMuteAudio(status))
        return 2;
    return status->muteAudio ? 0 : 1;
}

// Only two results, unlike the accessors above: 0 when a notification is found and 1 otherwise,
// which includes requests without a user status update.
uint32_t AppZcapLectureModeTransactionGetHandDismissed(const AppZcapTransaction* t)
{
    const ZCAP20LectureModeRequest* lecture = LectureMode(t);
    const ZCAP20UserStatusUpdateType* user = lecture ? ZCAP20LectureModeUpdateGetUserStatusUpdate(&lecture->Update) : nullptr;
    return ZCAP20UserStatusUpdateTypeGetHandDismissedNotification(user) ? 0 : 1;
}

const KemString* AppZcapBindUserGetUsername(const AppZcapTransaction* t)
{
    return ZCAP20BindUserRequestGetUsername(BindUser(t));
}

const KemString* AppZcapBindUserGetChallenge(const AppZcapTransaction* t)
{
    return ZCAP20BindUserRequestGetChallenge(BindUser(t));
}

const KemString* AppZcapBindUserGetDisplayName(const AppZcapTransaction* t)
{
    return ZCAP20UserProfileTypeGetDisplayName(Profile(t));
}

const KemString* AppZcapBindUserGetLanguage(const AppZcapTransaction* t)
{
    return ZCAP20UserProfileTypeGetLanguage(Profile(t));
}

// Source and type are application values, so each entry's wire values are mapped before comparing:
// an entry with wire type 2 is found by asking for type 0. The first matching entry decides and
// later duplicates are not looked at. Null when the profile has no limits or none match.
const uint32_t* AppZcapBindUserGetBitrateLimit(const AppZcapTransaction* t, uint32_t source, uint32_t type)
{
    const ZCAP20BirrateLimitSet* limits = ZCAP20UserProfileTypeGetBitrateLimits(Profile(t));
    if (!limits)
        return nullptr;
    const uint32_t count = KemVector_ZCAP20BitrateLimitTypeSize(&limits->BitrateLimit);
    for (uint32_t i = 0; i < count; ++i)
    {
        const ZCAP20BitrateLimitType* limit = KemVector_ZCAP20BitrateLimitTypeAt(&limits->BitrateLimit, i);
        if (AppZcapMapMediaSource(limit->MediaChannel.MediaSource) == source &&
            AppZcapMapMediaType(limit->MediaChannel.MediaType) == type)
            return ZCAP20BitrateLimitTypeGetBitrate(limit);
    }
    return nullptr;
}

// All or nothing: on false the array is left as it was. The caller must provide room for five
// values, as the size in the parameter is not enforced by the language.
bool AppZcapBindUserGetDscpValues(const AppZcapTransaction* t, uint32_t values[5])
{
    const ZCAP20DSCPValueSet* dscp = ZCAP20UserProfileTypeGetDSCPValues(Profile(t));
    if (!dscp || !values)
        return false;
    // The positions are the contract with the caller, who sees only indexes: signaling, video,
    // audio, data, OAM.
    values[0] = dscp->Signaling;
    values[1] = dscp->MediaVideo;
    values[2] = dscp->MediaAudio;
    values[3] = dscp->MediaData;
    values[4] = dscp->OAM;
    return true;
}

// False for any other kind, so a flag can count only on a BindUser transaction, for which the
// client records the getter's answer.
bool AppZcapBindUserIsLinkVerified(const AppZcapTransaction* t)
{
    return t && t->kind == AppZcapKindBindUser && t->linkVerified;
}

// Values 0 to 2 are the same on both sides; everything above collapses to 3, for example 7 gives
// 3.
uint32_t AppZcapMapMediaSource(uint32_t value)
{
    return value <= 2 ? value : 3;
}

// Indexed by the wire value, with the application's value as the element: 0 gives 1, 2 gives 0,
// and 6 or more gives 6, which no known type maps to.
uint32_t AppZcapMapMediaType(uint32_t value)
{
    static constexpr uint32_t kMap[] = {1, 3, 0, 4, 2, 5};
    return value < sizeof kMap / sizeof kMap[0] ? kMap[value] : 6;
}

// Wire value to application command: 2 gives 5 and 3 gives 7. Unlike the media maps, an unknown
// value falls back to 0, which is also what wire value 0 gives.
uint32_t AppZcapMapIndicationValue(uint32_t value)
{
    static constexpr uint32_t kMap[] = {0, 1, 5, 7, 6, 2, 3, 4};
    return value < sizeof kMap / sizeof kMap[0] ? kMap[value] : 0;
}

// The first two values stay as they are and the rest are reordered: 2 gives 4 and 5 gives 2.
// Unknown values give 6, one past the highest mapped command.
uint32_t AppZcapMapMediaCommand(uint32_t value)
{
    static constexpr uint32_t kMap[] = {0, 1, 4, 5, 3, 2};
    return value < sizeof kMap / sizeof kMap[0] ? kMap[value] : 6;
}
