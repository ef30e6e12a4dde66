// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/confdata/KemCsConfMsg.h"

#include <cstring>

#include "Cs/transport/KemCsUtils.h"
#include "Os/KemAllocator.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Xml/KemXmlParser.h"

// Builds and reads conference messages on top of the generated-style parser types, adding the
// limits that those calls are not relied on for. The three builders share one path: check the
// arguments, construct the inner type, wrap it in a body, destruct the inner type, and let Finish
// put the body into the caller's message. The readers go the other way through BodyOf and hand out
// pointers into the message, so these are good only while the message lives. Decode gives a
// message that the caller releases with KemCsConfMsgDelete. The one piece of mutable state here is
// the initialization count.
KEM_LOG_CATEGORY(KemCsConfMsgGetLogCategory, "KemCsConfMsg", "Conference Message")

namespace
{

// Each row pairs a start function with the one that undoes it; the XML parser categories have
// nothing to undo. Initialize, its failure path and Uninitialize must all pass this same table
// with the same counter.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemXmlParserCategoriesInitialize, nullptr},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
};
// Shared by every Initialize and Uninitialize call of this module, so calls have to be paired.
int g_counter = 0;

// One allocator serves the inner types, the bodies, the messages and the decoded documents.
KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// Wraps the body as the message's choice and builds the message around a copy of it.
KemCsConfMsgParserMessage* Finish(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                  KemCsConfMsgParserBody* body)
{
    // The result is null when construction fails, and that null is what the builders return to
    // their callers.
    KemCsConfMsgParserMessage* built =
        KemCsConfMsgParserMessageConstructCStr(message, KEM_CS_CONF_MSG_VERSION, messageId, body, Alloc());
    // The body is destructed whether or not the message was built, so Finish takes it over in both
    // cases and a caller must not touch or destruct it afterwards.
    KemCsConfMsgParserBodyDestruct(body);
    return built;
}

// Lets the readers pass on a null message as a null body without a check of their own.
const KemCsConfMsgParserBody* BodyOf(const KemCsConfMsgParserMessage* message)
{
    return message ? KemCsConfMsgParserMessageGetBody(message) : nullptr;
}

} // namespace

bool KemCsConfMsgInitialize()
{
    // A failure here leaves nothing for this function to undo; the failure below comes after the
    // count was taken.
    if (!KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter))
        return false;
    // Asking for the category during initialization turns a failed registration, a negative value,
    // into a failed start.
    if (KemCsConfMsgGetLogCategory() < 0)
    {
        // Gives back the count taken above, so a caller that got false must not call
        // KemCsConfMsgUninitialize for it.
        KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
        return false;
    }
    return true;
}

void KemCsConfMsgUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KemCsConfMsgParserMessage* KemCsConfMsgConstructCameraStart(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                            const char* cameraId, const uint32_t* pan,
                                                            const uint32_t* tilt, const uint32_t* zoom,
                                                            const uint32_t* focus, uint32_t timeout)
{
    // The default is put in before the range check: 0 becomes 800 and passes, 1 to 800 stay as
    // given, and 801 is refused.
    if (timeout == 0)
        timeout = KEM_CS_CONF_MSG_MAX_CAMERA_TIMEOUT;
    if (!message || !cameraId || timeout > KEM_CS_CONF_MSG_MAX_CAMERA_TIMEOUT)
        return nullptr;
    // A pointer to 0 counts as a given direction; only four null pointers are refused.
    if (!pan && !tilt && !zoom && !focus)
    {
        KEM_LOG_ERROR(KemCsConfMsgGetLogCategory(), "ConfMsgConstructCameraStart failed - No parameters set.");
        return nullptr;
    }
    KemCsConfMsgParserCameraMsgType camera;
    if (!KemCsConfMsgParserCameraMsgTypeConstructCStr(&camera, cameraId, KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Start,
                                                      Alloc()))
        return nullptr;
    // Timeout is written even when the caller passed 0, because KemCsConfMsgGetCameraStart refuses
    // a Start without one.
    KemCsConfMsgParserCameraMsgTypeSetTimeout(&camera, timeout);
    if (pan)
        KemCsConfMsgParserCameraMsgTypeSetPan(&camera, *pan);
    if (tilt)
        KemCsConfMsgParserCameraMsgTypeSetTilt(&camera, *tilt);
    if (zoom)
        KemCsConfMsgParserCameraMsgTypeSetZoom(&camera, *zoom);
    if (focus)
        KemCsConfMsgParserCameraMsgTypeSetFocus(&camera, *focus);
    KemCsConfMsgParserBody body;
    // The outcome is kept in a flag so that the camera can be destructed on both paths. The body
    // is used after that, so it must not depend on the local camera. If wrapping fails, Finish is
    // skipped and the body is not destructed.
    const bool wrapped = KemCsConfMsgParserBodyConstructCamera(&body, &camera, Alloc()) != nullptr;
    KemCsConfMsgParserCameraMsgTypeDestruct(&camera);
    return wrapped ? Finish(message, messageId, &body) : nullptr;
}

bool KemCsConfMsgGetCameraStart(const KemCsConfMsgParserMessage* message, const uint32_t** pan,
                                const uint32_t** tilt, const uint32_t** zoom, const uint32_t** focus,
                                uint32_t* timeout)
{
    if (!message || !pan || !tilt || !zoom || !focus || !timeout)
        return false;
    const KemCsConfMsgParserCameraMsgType* camera = KemCsConfMsgParserBodyGetCamera(BodyOf(message));
    // Other camera commands are turned away without a log line, since they are ordinary messages
    // and not faulty Starts.
    if (!camera || camera->Command != KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Start)
        return false;
    // The timeout is optional in the parsed type, so a null pointer means that the element was
    // absent.
    const uint32_t* t = KemCsConfMsgParserCameraMsgTypeGetTimeout(camera);
    if (!t || *t == 0 || *t > KEM_CS_CONF_MSG_MAX_CAMERA_TIMEOUT)
    {
        KEM_LOG_ERROR(KemCsConfMsgGetLogCategory(),
                      "ConfMsgGetCameraStart failed - timeout parameter missing or out of range.");
        return false;
    }
    *timeout = *t;
    *pan = KemCsConfMsgParserCameraMsgTypeGetPan(camera);
    *tilt = KemCsConfMsgParserCameraMsgTypeGetTilt(camera);
    *zoom = KemCsConfMsgParserCameraMsgTypeGetZoom(camera);
    *focus = KemCsConfMsgParserCameraMsgTypeGetFocus(camera);
    // The outputs are already written at this point: after this failure the timeout is set and the
    // four directions are null. Callers should go by the return value.
    if (!*pan && !*tilt && !*zoom && !*focus)
    {
        KEM_LOG_ERROR(KemCsConfMsgGetLogCategory(),
                      "ConfMsgGetCameraStart failed - message did not contain at least one directional parameter.");
        return false;
    }
    return true;
}

bool KemCsConfMsgGetCameraId(const KemCsConfMsgParserMessage* message, const KemString** cameraId)
{
    const KemCsConfMsgParserCameraMsgType* camera = KemCsConfMsgParserBodyGetCamera(BodyOf(message));
    if (!camera || !cameraId)
        return false;
    *cameraId = &camera->CameraId;
    return true;
}

// Works for any camera command, so a caller can tell the commands apart before asking for the
// Start parameters.
bool KemCsConfMsgGetCameraCommand(const KemCsConfMsgParserMessage* message, uint32_t* command)
{
    const KemCsConfMsgParserCameraMsgType* camera = KemCsConfMsgParserBodyGetCamera(BodyOf(message));
    if (!camera || !command)
        return false;
    *command = camera->Command;
    return true;
}

KemCsConfMsgParserMessage* KemCsConfMsgConstructVisca(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                      const char* cameraId, uint32_t msgType,
                                                      const KemDataBuffer* data)
{
    if (!message || !cameraId || !data)
        return nullptr;
    // The limit is inclusive: 256 bytes pass and 257 are refused.
    if (data->length > KEM_CS_CONF_MSG_MAX_VISCA_BYTES)
    {
        KEM_LOG_ERROR(KemCsConfMsgGetLogCategory(), "ConfMsgConstructVisca failed - %u bytes of VISCA data, at most %u.",
                      data->length, KEM_CS_CONF_MSG_MAX_VISCA_BYTES);
        return nullptr;
    }
    KemCsConfMsgParserViscaMsgType visca;
    if (!KemCsConfMsgParserViscaMsgTypeConstructCStr(&visca, cameraId, msgType, data, Alloc()))
        return nullptr;
    KemCsConfMsgParserBody body;
    const bool wrapped = KemCsConfMsgParserBodyConstructVisca(&body, &visca, Alloc()) != nullptr;
    KemCsConfMsgParserViscaMsgTypeDestruct(&visca);
    return wrapped ? Finish(message, messageId, &body) : nullptr;
}

bool KemCsConfMsgGetVisca(const KemCsConfMsgParserMessage* message, const KemString** cameraId, uint32_t* msgType,
                          const KemDataBuffer** data)
{
    const KemCsConfMsgParserViscaMsgType* visca = KemCsConfMsgParserBodyGetVisca(BodyOf(message));
    if (!visca || !cameraId || !msgType || !data)
        return false;
    *cameraId = &visca->CameraId;
    *msgType = visca->MsgType;
    *data = &visca->Msg;
    return true;
}

KemCsConfMsgParserMessage* KemCsConfMsgConstructText(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                     const char* text, bool broadcast)
{
    if (!message || !text)
        return nullptr;
    KemCsConfMsgParserTextMsgType body;
    if (!KemCsConfMsgParserTextMsgTypeConstructCStr(&body, text, Alloc()))
        return nullptr;
    // Without broadcast the element stays absent, which KemCsConfMsgGetText reads back as false.
    if (broadcast)
        KemCsConfMsgParserTextMsgTypeSetBroadcast(&body, 1);
    KemCsConfMsgParserBody wrapper;
    const bool wrapped = KemCsConfMsgParserBodyConstructTextMsg(&wrapper, &body, Alloc()) != nullptr;
    KemCsConfMsgParserTextMsgTypeDestruct(&body);
    return wrapped ? Finish(message, messageId, &wrapper) : nullptr;
}

bool KemCsConfMsgGetText(const KemCsConfMsgParserMessage* message, const KemString** text, bool* broadcast)
{
    const KemCsConfMsgParserTextMsgType* body = KemCsConfMsgParserBodyGetTextMsg(BodyOf(message));
    if (!body || !text || !broadcast)
        return false;
    *text = &body->Text;
    // An absent element and one holding 0 both give false.
    const uint8_t* b = KemCsConfMsgParserTextMsgTypeGetBroadcast(body);
    *broadcast = b && *b;
    return true;
}

bool KemCsConfMsgGetMediaOff(const KemCsConfMsgParserMessage* message, uint32_t* stream, bool* off, bool* broadcast)
{
    const KemCsConfMsgParserMediaOffType* body = KemCsConfMsgParserBodyGetMediaOff(BodyOf(message));
    if (!body || !stream || !off || !broadcast)
        return false;
    *stream = body->Stream;
    *off = body->Off != 0;
    const uint8_t* b = KemCsConfMsgParserMediaOffTypeGetBroadcast(body);
    *broadcast = b && *b;
    return true;
}

uint32_t KemCsConfMsgGetMessageKind(const KemCsConfMsgParserMessage* message)
{
    const KemCsConfMsgParserBody* body = BodyOf(message);
    return body ? KemCsConfMsgParserBodyGetKind(body) : KemCsConfMsgKindNone;
}

KemString* KemCsConfMsgEncodeToXml(KemString* output, const KemCsConfMsgParserMessage* message)
{
    // The string is constructed last in this chain, so a null argument returns before there is
    // anything to destruct.
    if (!output || !message || !KemStringConstructDefault(output, Alloc()))
        return nullptr;
    if (!KemCsConfMsgParserMessageWriteDocument(message, true, false, output))
    {
        KEM_LOG_ERROR(KemCsConfMsgGetLogCategory(),
                      "ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
        // The caller gets null and has no string to release.
        KemStringDestruct(output);
        return nullptr;
    }
    return output;
}

KemCsConfMsgParserMessage* KemCsConfMsgDecode(const char* text, uint32_t length)
{
    if (!text || length == 0)
        return nullptr;
    // Checked before parsing, so an over-long text costs no parse: 65536 bytes are read and 65537
    // are not.
    if (length > KEM_CS_CONF_MSG_MAX_TEXT)
    {
        KEM_LOG_WARNING(KemCsConfMsgGetLogCategory(), "ConfMsgDecode: %u bytes, at most %u are read; ignoring.", length,
                        KEM_CS_CONF_MSG_MAX_TEXT);
        return nullptr;
    }
    KemCsConfMsgParserMessage* message = KemCsConfMsgParserMessageParse(text, length, Alloc());
    if (!message)
        return nullptr;
    // The size of the VISCA data is known only after parsing, so this limit is applied to the
    // finished message.
    const KemCsConfMsgParserViscaMsgType* visca = KemCsConfMsgParserBodyGetVisca(BodyOf(message));
    if (visca && visca->Msg.length > KEM_CS_CONF_MSG_MAX_VISCA_BYTES)
    {
        KEM_LOG_WARNING(KemCsConfMsgGetLogCategory(),
                        "ConfMsgDecode: VISCA data of %u bytes, at most %u are accepted; ignoring.", visca->Msg.length,
                        KEM_CS_CONF_MSG_MAX_VISCA_BYTES);
        // Must come after the log call, because visca points into the message being deleted.
        KemCsConfMsgParserMessageDelete(message);
        return nullptr;
    }
    return message;
}

void KemCsConfMsgDelete(KemCsConfMsgParserMessage* message)
{
    if (message)
        KemCsConfMsgParserMessageDelete(message);
}
