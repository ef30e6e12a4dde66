/*
 * Turns ZCAP document text into message records and back, and assembles the messages the
 * application sends. Decoding checks the size, parses, then checks the lists, and frees the parsed
 * message when that last check fails. The builders work from the inside out: the innermost record
 * is constructed first and passed to the constructor of the next, until a message kind goes into
 * the caller's message. Every intermediate record sits in a scope guard, so an early return
 * destructs exactly what was constructed. Requests and indications are built with identifier 0,
 * and the two identifier setters fill it in afterwards.
 */
#include "app/Zcap/ZCAPEncoder.h"

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "app/Zcap/AppZcapLog.h"

namespace
{

// A list the schema requires at least once must hold an item (the reader checks occurrences
// only between siblings), and no list may grow past what any sender needs.
bool ListSizeValid(const char* name, uint32_t size, uint32_t minimum)
{
    // With a minimum of 0 this can't be true, as size is unsigned, so an empty list then passes.
    if (size < minimum)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "Occurrences of %s < %u", name, minimum);
        return false;
    }
    // The limit itself is allowed: 256 items pass, 257 are refused.
    if (size > ZCAP_MAX_LIST_ITEMS)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "ZCAP list %s of %u items refused", name, size);
        return false;
    }
    return true;
}

// Follows the request body to the one list its kind can carry. The getters are chained without
// null checks, so this relies on them passing null through when the message is not a request or
// the body is of another kind. Whatever matches no branch has no list checked here and passes.
bool ListsWithinBounds(const ZCAP20Message* message)
{
    const ZCAP20RequestBody* body = ZCAP20RequestMessageGetBody(ZCAP20MessageKindGetRequest(&message->Kind));
    if (const ZCAP20BindUserRequest* bind = ZCAP20RequestBodyGetBindUser(body))
    {
        // The limit set is optional but must not be empty when present: no set passes, while a set
        // of 0 items logs "Occurrences of BitrateLimit < 1" and the whole document is refused.
        const ZCAP20BirrateLimitSet* limits = ZCAP20UserProfileTypeGetBitrateLimits(ZCAP20BindUserRequestGetUserProfile(bind));
        return !limits || ListSizeValid("BitrateLimit", KemVector_ZCAP20BitrateLimitTypeSize(&limits->BitrateLimit), 1);
    }
    if (const ZCAP20MediaControlRequest* control = ZCAP20RequestBodyGetMediaControl(body))
        return ListSizeValid("MediaChannel", KemVector_ZCAP20MediaChannelTypeSize(&control->MediaChannel), 1);
    if (const ZCAP20EventNotifyRequest* notify = ZCAP20RequestBodyGetEventNotify(body))
    {
        // Unlike the other lists, this one may be present and empty, hence the minimum of 0; only
        // the upper limit applies.
        const ZCAP20FeccEndpointListType* list = ZCAP20EventNotifyEventGetFeccEndpointUpdate(&notify->Event);
        return !list || ListSizeValid("FeccEndpointUri", KemVector_KemStringSize(&list->FeccEndpointUri), 0);
    }
    if (const ZCAP20PublishRequest* publish = ZCAP20RequestBodyGetPublishCapabilities(body))
    {
        const ZCAP20ControllableCameraCapabilityType* cameras =
            ZCAP20PublishCapabilityGetControllableCameraCapability(&publish->Capability);
        return !cameras ||
               ListSizeValid("ControllableCamera", KemVector_ZCAP20ControllableCameraTypeSize(&cameras->ControllableCamera), 1);
    }
    return true;
}

} // namespace

ZCAP20Message* ZCAP20MessageDecodeBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    if (!text || !allocator)
        return nullptr;
    // Checked before the parser sees a byte. 65536 bytes are still accepted, 65537 are not.
    if (length > ZCAP_MAX_DOCUMENT_BYTES)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "ZCAP document of %u bytes refused", length);
        return nullptr;
    }
    // A null result is a failed parse and is returned as it is; the list check must not run on it.
    ZCAP20Message* message = ZCAP20MessageParse(text, length, allocator);
    if (message && !ListsWithinBounds(message))
    {
        // The caller gets only null and could never free the message, so it has to be released
        // here.
        ZCAP20MessageDelete(message);
        return nullptr;
    }
    return message;
}

ZCAP20Message* ZCAP20MessageDecode(const char* text, KemAllocator* allocator)
{
    if (!text)
        return nullptr;
    // Never scan past the limit for the terminator of a text that is refused anyway.
    const size_t length = strnlen(text, size_t(ZCAP_MAX_DOCUMENT_BYTES) + 1);
    // For a text of 70000 characters the scan stops at 65537, one over the limit, so the call
    // refuses it and logs 65537 rather than the real length. The bounded scan also means the cast
    // to 32 bits can't cut the value.
    return ZCAP20MessageDecodeBuffer(text, uint32_t(length), allocator);
}

// Writes the message as it stands, challenges and tokens included; text meant for a log goes
// through ZCAP20MessageEncodeForLog.
bool ZCAP20MessageEncode(const ZCAP20Message* message, bool withNamespace, bool compact, KemString* output)
{
    if (!message || !output)
        return false;
    return ZCAP20MessageWriteDocument(message, withNamespace, compact, output);
}

// Counterpart of the decode and create functions. It frees the record itself as well as its
// content, so it must not be given a message in automatic storage; such a record needs
// ZCAP20MessageDestruct.
void ZCAP20MessageDestroy(ZCAP20Message* message)
{
    ZCAP20MessageDelete(message);
}

ZCAP20Message* ZCAP20MessageCreate(const ZCAP20MessageKind* kind, KemAllocator* allocator)
{
    if (!kind || !allocator)
        return nullptr;
    ZCAP20Message* message = KemXsdAllocate<ZCAP20Message>(allocator);
    if (!message)
        return nullptr;
    if (!ZCAP20MessageConstruct(message, kind, allocator))
    {
        // Construction failed, so only the raw memory is given back; running the destructor here
        // would work on a record that was never completed.
        KemXsdFree(message, allocator);
        return nullptr;
    }
    return message;
}

namespace
{

// Destructs a generated record at scope end when it was constructed.
template <class T, void (*Destruct)(T*)> struct Built
{
    // Storage for the constructor to fill; it may be used only after Made has returned true.
    T value;
    bool made = false;
    // Guards unwind in reverse order, so an outer record is destructed before the inner one it was
    // built from. Both are destructed, which is why a record must not share memory with the one
    // passed to its constructor.
    ~Built()
    {
        if (made)
            Destruct(&value);
    }
    // Takes the constructor's return value. The argument is evaluated first, so value is already
    // filled when made is set; a null result leaves made false and the destructor does nothing.
    bool Made(T* result)
    {
        made = result != nullptr;
        return made;
    }
};

// The fixed false lets bool functions return the call directly, while pointer builders write
// "return Fail(...), nullptr" to log and return null in one statement.
bool Fail(const char* text)
{
    KEM_LOG_ERROR(AppZcapGetLogCategory(), "%s", text);
    return false;
}

// Builds message from its kind; logs failText on failure.
ZCAP20Message* Finish(ZCAP20Message* message, const ZCAP20MessageKind* kind, KemAllocator* allocator,
                      const char* failText)
{
    // On failure the caller's record is left unconstructed and its memory stays with the caller.
    // On success the message must not depend on kind, which the calling builder's guard destructs
    // on return.
    if (!ZCAP20MessageConstruct(message, kind, allocator))
    {
        Fail(failText);
        return nullptr;
    }
    return message;
}

} // namespace

ZCAP20Message* ZCAPEncoderResponseConstruct(ZCAP20Message* message, KemAllocator* allocator, uint32_t requestId,
                                            uint32_t result, const char* reasonText)
{
    if (!message || !allocator)
        return nullptr;
    const char* reasonCode = "";
    // These numbers are the values of AppZcapResult written out, so a change to that enum has to
    // be made here too.
    switch (result)
    {
    case 1: reasonCode = ""; break;
    case 2: reasonCode = "None"; break;
    case 3: reasonCode = "Unauthorized"; break;
    case 4: reasonCode = "Invalid state"; break;
    default: break;
    }
    Built<ZCAP20ResponseMessage, ZCAP20ResponseMessageDestruct> response;
    // The order of the conditions matters: the setters run only on a constructed response, and if
    // one fails the guard already knows to destruct it. A null reasonText is skipped, but an empty
    // one is still set.
    if (!response.Made(ZCAP20ResponseMessageConstruct(&response.value, requestId,
                                                      result == 1 ? ZCAP20RESPONSECODETYPE_OK : ZCAP20RESPONSECODETYPE_Error,
                                                      allocator)) ||
        !ZCAP20ResponseMessageSetReasonCodeCStr(&response.value, reasonCode) ||
        (reasonText && !ZCAP20ResponseMessageSetReasonTextCStr(&response.value, reasonText)))
        return Fail("Response message construct failed"), nullptr;
    Built<ZCAP20MessageKind, ZCAP20MessageKindDestruct> kind;
    if (!kind.Made(ZCAP20MessageKindConstructResponse(&kind.value, &response.value, allocator)))
        return Fail("MessageSelection construct failed for response"), nullptr;
    return Finish(message, &kind.value, allocator, "Message construct failed for response");
}

bool ZCAPEncoderSetBindUserChallengeResponse(ZCAP20Message* message, const char* challengeResponse)
{
    // The message must already be a constructed Response, so this comes after
    // ZCAPEncoderResponseConstruct.
    if (!message || message->Kind.kind != ZCAP20MESSAGEKIND_Response)
        return false;
    KemAllocator* allocator = message->allocator;
    Built<ZCAP20BindUserResponse, ZCAP20BindUserResponseDestruct> bind;
    if (!bind.Made(ZCAP20BindUserResponseConstruct(&bind.value, allocator)))
        return Fail("Failed to construct BindUser");
    // Null becomes empty text, so the setter runs either way.
    if (!ZCAP20BindUserResponseSetChallengeResponseCStr(&bind.value, challengeResponse ? challengeResponse : ""))
        return Fail("Could not set challenge response");
    Built<ZCAP20ResponseBody, ZCAP20ResponseBodyDestruct> body;
    if (!body.Made(ZCAP20ResponseBodyConstructBindUser(&body.value, &bind.value, allocator)))
        return Fail("Failed to construct BindUser selection");
    if (!ZCAP20ResponseMessageSetBody(&message->Kind.value.Response, &body.value))
        return Fail("Failed to set BindUser selection");
    return true;
}

namespace
{

ZCAP20Message* RequestConstruct(ZCAP20Message* message, KemAllocator* allocator, const ZCAP20RequestBody* body,
                                const char* name, const char* recordName)
{
    // Ample for the current callers: the longest text, the MessageSelection one for
    // PublishCapabilitiesRequest, has 64 characters. snprintf would cut a longer one rather than
    // overrun.
    char text[128];
    Built<ZCAP20RequestMessage, ZCAP20RequestMessageDestruct> request;
    if (!request.Made(ZCAP20RequestMessageConstruct(&request.value, 0, body, allocator)))
    {
        snprintf(text, sizeof text, "Request message construct failed for %s", name);
        return Fail(text), nullptr;
    }
    Built<ZCAP20MessageKind, ZCAP20MessageKindDestruct> kind;
    if (!kind.Made(ZCAP20MessageKindConstructRequest(&kind.value, &request.value, allocator)))
    {
        snprintf(text, sizeof text, "MessageSelection construct failed for %s", recordName);
        return Fail(text), nullptr;
    }
    // Prepared before the last step because Finish logs it itself, and only when construction
    // fails.
    snprintf(text, sizeof text, "Message construct failed for %s", recordName);
    return Finish(message, &kind.value, allocator, text);
}

} // namespace

ZCAP20Message* ZCAPEncoderPublishCapabilitiesRequestConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                              const char* cameraIdentifier)
{
    if (!message || !allocator)
        return nullptr;
    Built<ZCAP20ControllableCameraType, ZCAP20ControllableCameraTypeDestruct> camera;
    if (!camera.Made(ZCAP20ControllableCameraTypeConstructCStr(&camera.value, cameraIdentifier ? cameraIdentifier : "",
                                                               allocator)))
        return Fail("ControllableCameraType construct failed"), nullptr;
    Built<ZCAP20ControllableCameraCapabilityType, ZCAP20ControllableCameraCapabilityTypeDestruct> capability;
    // The count of 1 goes with the address of the single camera. It also meets the minimum of one
    // ControllableCamera that decoding demands.
    if (!capability.Made(ZCAP20ControllableCameraCapabilityTypeConstruct(&capability.value, &camera.value, 1, allocator)))
        return Fail("ControllableCameraCapabilityType construct failed"), nullptr;
    Built<ZCAP20PublishCapability, ZCAP20PublishCapabilityDestruct> selection;
    if (!selection.Made(ZCAP20PublishCapabilityConstructControllableCameraCapability(&selection.value, &capability.value,
                                                                                     allocator)))
        return Fail("PublishCapabilitySelectionConstructControllableCameraCapability construct failed"), nullptr;
    Built<ZCAP20PublishRequest, ZCAP20PublishRequestDestruct> publish;
    if (!publish.Made(ZCAP20PublishRequestConstruct(&publish.value, &selection.value, allocator)))
        return Fail("PublishCapabilitiesRequest construct failed"), nullptr;
    Built<ZCAP20RequestBody, ZCAP20RequestBodyDestruct> body;
    if (!body.Made(ZCAP20RequestBodyConstructPublishCapabilities(&body.value, &publish.value, allocator)))
        return Fail("Request selection construct failed for PublishCapabilities"), nullptr;
    return RequestConstruct(message, allocator, &body.value, "PublishCapabilities", "PublishCapabilitiesRequest");
}

ZCAP20Message* ZCAPEncoderEventSubscribeRequestConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                         uint32_t kind, bool subscribe)
{
    if (!message || !allocator)
        return nullptr;
    // Must come before the choice below, which treats every nonzero kind as ConferenceInfoUpdate;
    // without it, kind 2 would subscribe to conference updates.
    if (kind > 1)
        return Fail("Unknown event requested to subscribe"), nullptr;
    Built<ZCAP20EventSubscribeRequest, ZCAP20EventSubscribeRequestDestruct> request;
    if (!request.Made(ZCAP20EventSubscribeRequestConstruct(
            &request.value, kind == 0 ? ZCAP20EVENTNOTIFYTYPE_FeccEndpointUpdate : ZCAP20EVENTNOTIFYTYPE_ConferenceInfoUpdate,
            subscribe ? 1 : 0, allocator)))
        return Fail("EventSubscribeRequest construct failed"), nullptr;
    Built<ZCAP20RequestBody, ZCAP20RequestBodyDestruct> body;
    if (!body.Made(ZCAP20RequestBodyConstructEventSubscribe(&body.value, &request.value, allocator)))
        return Fail("Request selection construct failed for EventSubscribe"), nullptr;
    return RequestConstruct(message, allocator, &body.value, "EventSubscribe", "EventSubscribeRequest");
}

ZCAP20Message* ZCAPEncoderRemoteControlIndicationConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                           const char* sourceUri, const char* destinationUri,
                                                           uint32_t control, const char* commandId,
                                                           const char* commandData)
{
    if (!message || !allocator)
        return nullptr;
    Built<ZCAP20CameraCommandType, ZCAP20CameraCommandTypeDestruct> command;
    // control is cast, not mapped, so the application's command numbers 1 to 7 have to be
    // translated to wire values before the call.
    if (!command.Made(ZCAP20CameraCommandTypeConstruct(&command.value, ZCAP20CameraControlType(control), allocator)))
        return Fail("CameraCommand construct failed for RemoteControl"), nullptr;
    // Null leaves the element out, whereas an empty string still reaches the setter. commandData
    // is treated the same way.
    if (commandId && !ZCAP20CameraCommandTypeSetCameraCommandIdCStr(&command.value, commandId))
        return Fail("CameraCommandId construct failed for RemoteControl"), nullptr;
    if (commandData && !ZCAP20CameraCommandTypeSetCameraCommandDataCStr(&command.value, commandData))
        return Fail("CameraCommandData construct failed for RemoteControl"), nullptr;
    Built<ZCAP20RemoteControlIndication, ZCAP20RemoteControlIndicationDestruct> remote;
    if (!remote.Made(ZCAP20RemoteControlIndicationConstruct(&remote.value, &command.value, allocator)))
        return Fail("Indication construct failed for RemoteControl"), nullptr;
    Built<ZCAP20IndicationBody, ZCAP20IndicationBodyDestruct> body;
    if (!body.Made(ZCAP20IndicationBodyConstructRemoteControl(&body.value, &remote.value, allocator)))
        return Fail("Indication selection construct failed for RemoteControl"), nullptr;
    Built<ZCAP20IndicationMessage, ZCAP20IndicationMessageDestruct> indication;
    // The two URIs are not optional like the command texts: null is passed on as empty text.
    if (!indication.Made(ZCAP20IndicationMessageConstructCStr(&indication.value, sourceUri ? sourceUri : "",
                                                              destinationUri ? destinationUri : "", 0, &body.value,
                                                              allocator)))
        return Fail("Indication message construct failed for RemoteControl"), nullptr;
    Built<ZCAP20MessageKind, ZCAP20MessageKindDestruct> kind;
    if (!kind.Made(ZCAP20MessageKindConstructIndication(&kind.value, &indication.value, allocator)))
        return Fail("MessageSelection construct failed for RemoteControlIndication"), nullptr;
    return Finish(message, &kind.value, allocator, "Message construct failed for RemoteControlIndication");
}

bool ZCAPEncoderSetRequestId(ZCAP20Message* message, uint32_t identifier)
{
    // The tag says which member of value is in use, so it has to be tested before Request is
    // touched.
    if (!message || message->Kind.kind != ZCAP20MESSAGEKIND_Request)
        return false;
    ZCAP20RequestMessageSetRequestID(&message->Kind.value.Request, identifier);
    return true;
}

bool ZCAPEncoderSetIndicationId(ZCAP20Message* message, uint32_t identifier)
{
    // A request passed here by mistake returns false and keeps its identifier.
    if (!message || message->Kind.kind != ZCAP20MESSAGEKIND_Indication)
        return false;
    ZCAP20IndicationMessageSetIndicationID(&message->Kind.value.Indication, identifier);
    return true;
}

bool ZCAP20MessageEncodeForLog(const ZCAP20Message* message, KemString* output)
{
    if (!message || !output)
        return false;
    // One fixed mask for all fields, so the log doesn't reveal the length of the hidden text.
    static const char kMask[] = "********";
    Built<ZCAP20Message, ZCAP20MessageDestruct> copy;
    // Masking happens on a copy because the original may still have to be sent with its real
    // values.
    if (!copy.Made(ZCAP20MessageConstructCopy(&copy.value, message)))
        return false;
    ZCAP20MessageKind& kind = copy.value.Kind;
    if (kind.kind == ZCAP20MESSAGEKIND_Request)
    {
        ZCAP20RequestBody& body = kind.value.Request.Body;
        // The mask is set only when a Challenge exists, so the log still shows whether the element
        // was there. If masking fails, the function returns before anything is written. A new
        // secret field needs its own branch here, since other content is logged unchanged.
        if (body.kind == ZCAP20REQUESTBODY_BindUser && ZCAP20BindUserRequestHasChallenge(&body.value.BindUser) &&
            !ZCAP20BindUserRequestSetChallengeCStr(&body.value.BindUser, kMask))
            return false;
        if (body.kind == ZCAP20REQUESTBODY_JoinToLegacy &&
            !ZCAP20JoinToLegacySequenceSetTokenCStr(&body.value.JoinToLegacy.Sequence, kMask))
            return false;
    }
    else if (kind.kind == ZCAP20MESSAGEKIND_Response)
    {
        ZCAP20ResponseMessage& response = kind.value.Response;
        // The body is optional, so its presence is tested before its kind is read. An answer
        // without a challenge response is logged without one.
        if (ZCAP20ResponseMessageHasBody(&response) && response.Body.kind == ZCAP20RESPONSEBODY_BindUser &&
            ZCAP20BindUserResponseHasChallengeResponse(&response.Body.value.BindUser) &&
            !ZCAP20BindUserResponseSetChallengeResponseCStr(&response.Body.value.BindUser, kMask))
            return false;
    }
    // The only step that touches output, reached once all the masking has succeeded.
    return ZCAP20MessageWriteDocument(&copy.value, true, true, output);
}
