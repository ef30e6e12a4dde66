/*
 * Builds outgoing EMCP messages as text and reads incoming ones. A builder fills a body, then
 * wraps it step by step in a choice, a group, a content and a message, and writes that message
 * into the caller's string; error messages skip the first three layers. Each layer is destroyed as
 * soon as the next one exists. For reading, KemCsEmcpMessageConstruct decodes the text once, and
 * the getters hand out pointers into that decoded tree, which last until KemCsEmcpMessageDestruct.
 * KemCsEmcpInitialize must come first, because the builders use the shared version string it sets
 * up. The compatibility mode changes that version and some of the notifications.
 */
#include "Cs/emcp/KemCsEmcp.h"

#include "Cs/transport/KemCsConnMgr.h"
#include "Cs/transport/KemCsContactMgr.h"
#include "Os/KemAllocator.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Transport/KemTransport.h"
#include "Xml/KemXmlParser.h"
#include "Xml/KemXsd.h"

KEM_LOG_CATEGORY(KemCsEmcpGetLogCategory, "KemCsEmcp", "Conference Server EMCP")

namespace
{

// Each entry pairs a start function with its stop function; the XML parser entry has no stop
// function, hence the null. KemCsEmcpInitialize and KemCsEmcpUninitialize must pass this same
// table, so a module added here is handled in both directions.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},         {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize}, {KemXmlParserCategoriesInitialize, nullptr},
    {KemCsConnMgrInitialize, KemCsConnMgrUninitialize}, {KemCsContactMgrInitialize, KemCsContactMgrUninitialize},
};
const size_t kTableSize = sizeof kTable / sizeof kTable[0];

// Number of KemCsEmcpInitialize calls not yet matched by KemCsEmcpUninitialize. It becomes 1 only
// after every step of the first start has succeeded.
int g_counter = 0;
// Version text put into every outgoing message. It is a constructed string only while g_counter is
// above zero.
KemString g_version;
// g_major and g_minor are parsed from g_version by SetVersionText and are what incoming versions
// are compared with; change them only through that function, or the text and the numbers drift
// apart.
uint32_t g_major = 0;
uint32_t g_minor = 0;
// Mode that g_version currently reflects; it is updated only after the new version text has been
// assigned and parsed.
uint32_t g_mode = KemCsEmcpCompatibilityNone;

// Fetched at each use and not cached in a global, whose initialiser would run before the start
// table has been processed.
KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// For log arguments only: a null pointer becomes the word NULL, so the %s formats get a valid
// string even when the builder is about to refuse that argument.
const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "NULL";
}

// Treats a null string and an empty string alike as not given. The builders use it so that an
// optional field with no text is left unset and not set to an empty value.
bool Given(const KemString* s)
{
    return s && KemStringGetLength(s) > 0;
}

// Error lines follow one rule: the function's name without its leading "KemCs", " failed - ",
// then the failed step or the reason.
void FailStep(const char* function, const char* step)
{
    // For example, "EmcpErrorConstruct" with the step "StringConstructDefault" logs
    // "EmcpErrorConstruct failed - StringConstructDefault failed."
    KEM_LOG_ERROR(KemCsEmcpGetLogCategory(), "%s failed - %s failed.", function, step);
}
// Unlike FailStep, this adds nothing after the reason, so the caller's text must bring its own
// full stop.
void FailReason(const char* function, const char* reason)
{
    KEM_LOG_ERROR(KemCsEmcpGetLogCategory(), "%s failed - %s", function, reason);
}
// Logged for null arguments in the builders, and also by the getters when a decoded code lies
// outside its accepted range.
void Missing(const char* function)
{
    FailReason(function, "required parameters missing.");
}

// Picks the version text for a mode and derives the two numbers from that same text, so a reported
// version and a compared version agree. The parse comes after the assignment, so a false result
// can leave g_version already changed; the caller has to put it back or destroy it. g_version must
// be constructed before the call.
bool SetVersionText(uint32_t mode)
{
    const char* text = mode == KemCsEmcpCompatibility204   ? "1.05"
                       : mode == KemCsEmcpCompatibility214 ? "1.06"
                                                           : KEM_CS_EMCP_VERSION;
    if (!KemStringAssignCStr(&g_version, text))
        return false;
    return KemVersionStringParse(KemStringGetCStr(&g_version), KemStringGetLength(&g_version), &g_major, &g_minor,
                                 nullptr, nullptr);
}

// Step names of the common tail: the response tail keeps the full names, the notification
// and error tails drop the leading "KemCs".
struct TailNames
{
    // Opens each error line of the tail; the other four fields fill the place of the failed step.
    const char* function;
    // Null for error messages, which have no group layer and therefore never report this step.
    const char* group;
    const char* content;
    const char* message;
    const char* encode;
};
// These names are log text and need not equal the function called: the
// "MessageConstructWithString_" name is logged when KemCsEmcpParserMessageConstruct fails, and the
// "EncodeRoot" name when KemCsEmcpParserMessageWriteDocument fails.
const TailNames kResponseTail = {"EmcpResponseConstruct", "KemCsEmcpParserResponsesConstruct",
                                 "KemCsEmcpParserContentConstructResponse",
                                 "KemCsEmcpParserMessageConstructWithString_", "KemCsEmcpParserMessageEncodeRoot"};
const TailNames kNotificationTail = {"EmcpNotificationConstruct", "EmcpParserNotificationsConstruct",
                                     "EmcpParserContentConstructNotification", "EmcpParserMessageConstructWithString_",
                                     "EmcpParserMessageEncodeRoot"};
const TailNames kErrorTail = {"EmcpErrorConstruct", nullptr, "EmcpParserContentConstructMessageError",
                              "EmcpParserMessageConstructWithString_", "EmcpParserMessageEncodeRoot"};

// Envelope around a built content, then the text; the content is destroyed here.
KemString* FinishMessage(KemString* output, uint32_t idNum, const KemString* sender, KemCsEmcpParserContent* content,
                         const TailNames& names)
{
    // The caller gives up the content with this call, whatever the outcome, and must not destroy
    // it again. The output must be raw storage and not a constructed string, because it is
    // constructed below. On success the caller owns it; on null there is nothing in it to destroy.
    KemCsEmcpParserMessage message;
    const bool built = KemCsEmcpParserMessageConstruct(&message, &g_version, sender, idNum, content, Alloc());
    // Destroyed before the result is tested, so the failure and success paths share one clean-up.
    // This relies on the finished message not pointing back into the content.
    KemCsEmcpParserContentDestruct(content);
    if (!built)
    {
        FailStep(names.function, names.message);
        return nullptr;
    }
    // The output is constructed only once the message exists, so the earlier failures need not
    // undo it.
    if (!KemStringConstructDefault(output, Alloc()))
    {
        KemCsEmcpParserMessageDestruct(&message);
        FailStep(names.function, "StringConstructDefault");
        return nullptr;
    }
    const bool written = KemCsEmcpParserMessageWriteDocument(&message, true, false, output);
    // The message is released on both outcomes here; after that only the output string is left to
    // undo if writing failed.
    KemCsEmcpParserMessageDestruct(&message);
    if (!written)
    {
        // Takes the output back to raw storage, keeping the rule that a null result leaves the
        // caller nothing to destroy.
        KemStringDestruct(output);
        FailStep(names.function, names.encode);
        return nullptr;
    }
    return output;
}

// Puts a finished body into its message choice (the body is destroyed here), then builds the
// message text from the choice through the response or notification tail.
template <typename Body, typename Choice, Choice* (*Choose)(Choice*, const Body*, KemAllocator*),
          void (*BodyDestruct)(Body*), void (*ChoiceDestruct)(Choice*),
          KemString* (*Tail)(KemString*, uint32_t, const KemString*, const Choice*)>
KemString* ChooseAndFinish(Body* body, const char* function, const char* chooseStep, KemString* output, uint32_t idNum,
                           const KemString* sender)
{
    // The body belongs to this function from here on and is destroyed even if the choice cannot be
    // made, so builders return the result directly and do not clean up afterwards. The conversion
    // functions are template arguments, which makes the compiler check that body, choice and
    // destructors belong together.
    Choice choice;
    const bool chosen = Choose(&choice, body, Alloc()) != nullptr;
    BodyDestruct(body);
    if (!chosen)
    {
        FailStep(function, chooseStep);
        return nullptr;
    }
    // A failure inside the tail has already been logged there under the tail's own name, so the
    // result is passed on without a second line. The choice must outlive this call, since the tail
    // reads it to build the group.
    KemString* result = Tail(output, idNum, sender, &choice);
    ChoiceDestruct(&choice);
    return result;
}

// Fixes the choice type, its destructor and the tail for responses, so a builder names only what
// depends on its body type. Like ChooseAndFinish, it consumes the body.
template <typename Body, KemCsEmcpParserResponse* (*Choose)(KemCsEmcpParserResponse*, const Body*, KemAllocator*),
          void (*BodyDestruct)(Body*)>
KemString* Respond(Body* body, const char* function, const char* chooseStep, KemString* output, uint32_t idNum,
                   const KemString* sender)
{
    return ChooseAndFinish<Body, KemCsEmcpParserResponse, Choose, BodyDestruct, &KemCsEmcpParserResponseDestruct,
                           &KemCsEmcpResponseConstruct>(body, function, chooseStep, output, idNum, sender);
}

// The notification counterpart of Respond: the same handling of the body, but with the
// notification choice and KemCsEmcpNotificationConstruct as the tail.
template <typename Body,
          KemCsEmcpParserNotification* (*Choose)(KemCsEmcpParserNotification*, const Body*, KemAllocator*),
          void (*BodyDestruct)(Body*)>
KemString* Notify(Body* body, const char* function, const char* chooseStep, KemString* output, uint32_t idNum,
                  const KemString* sender)
{
    return ChooseAndFinish<Body, KemCsEmcpParserNotification, Choose, BodyDestruct,
                           &KemCsEmcpParserNotificationDestruct, &KemCsEmcpNotificationConstruct>(
        body, function, chooseStep, output, idNum, sender);
}

// The response builders whose body holds only a result code.
template <typename Body, Body* (*Construct)(Body*, KemAllocator*), void (*SetResult)(Body*, uint32_t),
          void (*Destruct)(Body*),
          KemCsEmcpParserResponse* (*Choose)(KemCsEmcpParserResponse*, const Body*, KemAllocator*)>
KemString* ResultResponse(const char* function, const char* kind, const char* chooseStep, KemString* output,
                          uint32_t idNum, const KemString* sender, int32_t resultCode)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Constructing %s Response (idNum:%u, senderId:%s, resultCode:%d).", kind,
                  idNum, Text(sender), resultCode);
    // Checked before the body is constructed, so this return has nothing to release. The debug
    // line above comes first on purpose of order: refused calls show up in the log too, with NULL
    // for an absent sender.
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    Body body;
    Construct(&body, Alloc());
    // Zero is left unset and not stored as a value. A non-zero code keeps its bits when cast: 5
    // stays 5, while -1 becomes 4294967295.
    if (resultCode != 0)
        SetResult(&body, uint32_t(resultCode));
    return Respond<Body, Choose, Destruct>(&body, function, chooseStep, output, idNum, sender);
}

// Fills the status record shared by the EndpointStatus response and the EndpointChanged
// notification. On true the caller must destroy the status; on false it has already been destroyed
// here and the error logged, so the caller just returns. The function argument is the caller's log
// name, which makes the error line point at the public builder.
bool BuildStatus(KemCsEmcpParserEndpointStatusType* status, const KemString* conferenceId, const KemString* routerId,
                 bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert, const char* function)
{
    KemCsEmcpParserEndpointStatusTypeConstruct(status, ringing, alerting, Alloc());
    // The setter runs only for a non-empty id, so a null or empty id skips the field and is not a
    // failure.
    if (Given(conferenceId) && !KemCsEmcpParserEndpointStatusTypeSetConferenceId(status, conferenceId))
    {
        FailStep(function, "KemCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_");
        KemCsEmcpParserEndpointStatusTypeDestruct(status);
        return false;
    }
    if (Given(routerId) && !KemCsEmcpParserEndpointStatusTypeSetRouterId(status, routerId))
    {
        FailStep(function, "KemCsEmcpParserEndpointStatusTypeSetRouterIdWithString_");
        KemCsEmcpParserEndpointStatusTypeDestruct(status);
        return false;
    }
    // Zero stands for no value, and the field stays unset. With lastRing 30 and lastAlert 0, only
    // the ring field is set.
    if (lastRing != 0)
        KemCsEmcpParserEndpointStatusTypeSetLastRing(status, uint32_t(lastRing));
    if (lastAlert != 0)
        KemCsEmcpParserEndpointStatusTypeSetLastAlert(status, uint32_t(lastAlert));
    return true;
}

// Notification builders without a body of their own.
template <typename Body, Body* (*Construct)(Body*, KemAllocator*), void (*Destruct)(Body*),
          KemCsEmcpParserNotification* (*Choose)(KemCsEmcpParserNotification*, const Body*, KemAllocator*)>
KemString* EmptyNotification(const char* function, const char* kind, const char* chooseStep, KemString* output,
                             uint32_t idNum, const KemString* sender)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Constructing %s Notification (idNum:%u, senderId:%s).", kind, idNum,
                  Text(sender));
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    // The body carries no data of its own; the message is told apart by the notification choice
    // that Notify puts it in.
    Body body;
    Construct(&body, Alloc());
    return Notify<Body, Choose, Destruct>(&body, function, chooseStep, output, idNum, sender);
}

// ---- reading helpers -----------------------------------------------------------------------

const KemCsEmcpParserCommand* CommandOf(const KemCsEmcpMessage* m, uint32_t kind)
{
    // Gives null for a null, empty or destructed message and for any other kind, without logging;
    // TakeBody turns that null into the error line. The kind is compared with what the parser
    // reported at decoding, so the KemCsEmcpCommand constants must keep the same numbers as the
    // parser's command kinds.
    if (!m || !m->decoded || m->contentKind != KemCsEmcpContentCommand || m->messageKind != kind)
        return nullptr;
    // The cast holds because KemCsEmcpMessageConstruct stores a KemCsEmcpParserCommand in the
    // untyped body exactly when the content kind is a command.
    return static_cast<const KemCsEmcpParserCommand*>(m->body);
}

// Works like CommandOf for acknowledgements. The getters pass KemCsEmcpNotification constants as
// the kind, since an acknowledgement is identified by the notification it answers; the two
// numberings therefore have to match.
const KemCsEmcpParserAcknowledgement* AckOf(const KemCsEmcpMessage* m, uint32_t kind)
{
    if (!m || !m->decoded || m->contentKind != KemCsEmcpContentAcknowledgement || m->messageKind != kind)
        return nullptr;
    return static_cast<const KemCsEmcpParserAcknowledgement*>(m->body);
}

// Takes the body of a message of the getter's kind, logging the reason when it cannot.
template <typename Body, typename Choice>
const Body* TakeBody(const Choice* choice, bool outputsGiven, const Body* (*get)(const Choice*), const char* function,
                     const char* getStep)
{
    // Null output pointers are reported with the same text as a message of another kind. Because
    // this check precedes any writing, a getter that fails here leaves the caller's variables
    // untouched.
    if (!choice || !outputsGiven)
    {
        FailReason(function, "wrong message type.");
        return nullptr;
    }
    // The result points into the decoded message and is not owned by the getter or its caller.
    const Body* body = get(choice);
    if (!body)
        FailStep(function, getStep);
    return body;
}

// Accepts 0 up to count - 1: with a count of 4, the value 3 passes and 4 does not. The codes are
// unsigned, so no lower bound is needed.
bool Recognised(uint32_t value, uint32_t count)
{
    return value < count;
}

} // namespace

// ---- module ----------------------------------------------------------------------------

bool KemCsEmcpInitialize()
{
    // Later calls only raise the count. They do not reset the compatibility mode, so a mode set by
    // one user of the module stays in force for the others.
    if (g_counter > 0)
    {
        ++g_counter;
        return true;
    }
    if (!KemInitTableInitialize(kTable, kTableSize))
        return false;
    // The category is tested first, so when this branch is entered the version string has not been
    // constructed, and only the table has to be undone.
    if (KemCsEmcpGetLogCategory() < 0 || !KemStringConstructDefault(&g_version, Alloc()))
    {
        KemInitTableUninitialize(kTable, kTableSize);
        return false;
    }
    // From here on the version string exists, so a failure must destroy it before the table is
    // unwound, the reverse of the order in which they were set up.
    if (!SetVersionText(KemCsEmcpCompatibilityNone))
    {
        KemStringDestruct(&g_version);
        KemInitTableUninitialize(kTable, kTableSize);
        return false;
    }
    // Set explicitly because a mode chosen before an earlier shutdown would otherwise survive into
    // this start.
    g_mode = KemCsEmcpCompatibilityNone;
    g_counter = 1;
    return true;
}

// Ends one use of the module. After two successful initialise calls, the first call here only
// lowers the count from 2 to 1, and the second releases everything.
void KemCsEmcpUninitialize()
{
    // An extra call is ignored, which keeps the count from going negative and the version string
    // from being destroyed twice.
    if (g_counter <= 0)
        return;
    if (--g_counter > 0)
        return;
    KemStringDestruct(&g_version);
    KemInitTableUninitialize(kTable, kTableSize);
}

// Returns the shared string itself: callers must not change or destroy it, its text changes when
// the compatibility mode changes, and it ends with the last KemCsEmcpUninitialize.
const KemString* KemCsEmcpGetVersion()
{
    return &g_version;
}

// Compares the parsed major and minor numbers and not the text, and requires both to be equal; a
// newer minor version is not accepted. The comparison follows the compatibility mode, so in mode
// 204 it is made against "1.05". Null or text that does not parse counts as incompatible.
bool KemCsEmcpVersionIsCompatible(const KemString* version)
{
    uint32_t major = 0, minor = 0;
    if (!version || !KemVersionStringParse(KemStringGetCStr(version), KemStringGetLength(version), &major, &minor,
                                           nullptr, nullptr))
        return false;
    return major == g_major && minor == g_minor;
}

// Changes the version text used for later messages and for KemCsEmcpVersionIsCompatible; the Join
// and ConnCheck builders also read the mode. Call it after KemCsEmcpInitialize, which constructs
// the string assigned here and sets the mode back to none.
bool KemCsEmcpSetCompatibilityMode(uint32_t mode)
{
    if (mode == g_mode)
        return true;
    // An unknown mode is refused before any state changes. SetVersionText would not catch it,
    // since it gives every other value the current version.
    if (mode != KemCsEmcpCompatibilityNone && mode != KemCsEmcpCompatibility204 && mode != KemCsEmcpCompatibility214)
        return false;
    if (!SetVersionText(mode))
    {
        SetVersionText(g_mode); // the old text back; its numbers always parse
        return false;
    }
    // Stored last, so that a failed change leaves g_mode naming the mode whose text was put back.
    g_mode = mode;
    KEM_LOG_WARNING(KemCsEmcpGetLogCategory(), "EMCP compatibility mode set to %u.", mode);
    return true;
}

uint32_t KemCsEmcpGetCompatibilityMode()
{
    return g_mode;
}

// ---- common tails ------------------------------------------------------------------------

namespace
{
// The common tail of responses and notifications: the choice goes into its group record, the
// group into the content, the content into the message text.
template <typename Group, typename Choice, Group* (*GroupConstruct)(Group*, const Choice*, KemAllocator*),
          void (*GroupDestruct)(Group*),
          KemCsEmcpParserContent* (*ContentConstruct)(KemCsEmcpParserContent*, const Group*, KemAllocator*)>
KemString* GroupTail(KemString* output, uint32_t idNum, const KemString* sender, const Choice* choice,
                     const TailNames& names)
{
    // The id number is not checked, so 0 is allowed. The choice is tested too because the two
    // public tails can be called directly with a caller's choice.
    if (!output || !sender || !choice)
    {
        Missing(names.function);
        return nullptr;
    }
    Group group;
    if (!GroupConstruct(&group, choice, Alloc()))
    {
        FailStep(names.function, names.group);
        return nullptr;
    }
    KemCsEmcpParserContent content;
    const bool built = ContentConstruct(&content, &group, Alloc()) != nullptr;
    // The group is released whether or not the content was built, so both paths below have only
    // the content to think about.
    GroupDestruct(&group);
    if (!built)
    {
        FailStep(names.function, names.content);
        return nullptr;
    }
    // Hands the content over: FinishMessage destroys it, so it must not be destroyed here.
    return FinishMessage(output, idNum, sender, &content, names);
}
} // namespace

// Turns a ready response choice into message text. The choice stays the caller's; ChooseAndFinish,
// for instance, destroys it after this returns. The output follows the rule in FinishMessage: raw
// storage in, a constructed string out only on success.
KemString* KemCsEmcpResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                      const KemCsEmcpParserResponse* response)
{
    return GroupTail<KemCsEmcpParserResponses, KemCsEmcpParserResponse, &KemCsEmcpParserResponsesConstruct,
                     &KemCsEmcpParserResponsesDestruct, &KemCsEmcpParserContentConstructResponse>(
        output, idNum, sender, response, kResponseTail);
}

// Differs from the response tail only in its record types and log names, with the same ownership
// of the choice and the output.
KemString* KemCsEmcpNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                          const KemCsEmcpParserNotification* notification)
{
    return GroupTail<KemCsEmcpParserNotifications, KemCsEmcpParserNotification, &KemCsEmcpParserNotificationsConstruct,
                     &KemCsEmcpParserNotificationsDestruct, &KemCsEmcpParserContentConstructNotification>(
        output, idNum, sender, notification, kNotificationTail);
}

KemString* KemCsEmcpErrorConstruct(KemString* output, uint32_t idNum, const KemString* sender, int32_t errVal)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum,
                  Text(sender), errVal);
    // An error has no body, choice or group: its value goes straight into the content, so only the
    // last steps of the common tail are shared.
    const TailNames& names = kErrorTail;
    if (!output || !sender)
    {
        Missing(names.function);
        return nullptr;
    }
    KemCsEmcpParserContent content;
    // The signed value keeps its bits in the unsigned type, so -1 is stored as 4294967295. Zero is
    // passed on like any other value, unlike the result codes of the responses, which are left out
    // when zero.
    const KemCsEmcpParserMessageErrorType value = uint32_t(errVal);
    if (!KemCsEmcpParserContentConstructMessageError(&content, &value, Alloc()))
    {
        FailStep(names.function, names.content);
        return nullptr;
    }
    return FinishMessage(output, idNum, sender, &content, names);
}

// ---- responses -------------------------------------------------------------------------

KemString* KemCsEmcpConnectResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender, bool connectOk)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%s).",
                  idNum, Text(sender), connectOk ? "TRUE" : "FALSE");
    const char* function = "EmcpConnectResponseConstruct";
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    KemCsEmcpParserConnectResp body;
    // The flag is passed to the body's constructor and so is present for both outcomes, while the
    // result-code responses leave out a zero code.
    KemCsEmcpParserConnectRespConstruct(&body, connectOk, Alloc());
    return Respond<KemCsEmcpParserConnectResp, &KemCsEmcpParserResponseConstructConnect,
                   &KemCsEmcpParserConnectRespDestruct>(&body, function, "KemCsEmcpParserResponseConstructConnect",
                                                        output, idNum, sender);
}

// Defines one public builder per kind by pasting the name into the parser's functions. JoinConf,
// for example, gives KemCsEmcpJoinConfResponseConstruct, logged as
// "EmcpJoinConfResponseConstruct". A new kind needs a parser Resp type with Construct,
// SetResultCode and Destruct functions, plus a matching KemCsEmcpParserResponseConstruct function.
#define KEM_CS_EMCP_RESULT_RESPONSE(Kind)                                                                              \
    KemString* KemCsEmcp##Kind##ResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,          \
                                                  int32_t resultCode)                                                  \
    {                                                                                                                  \
        return ResultResponse<KemCsEmcpParser##Kind##Resp, &KemCsEmcpParser##Kind##RespConstruct,                      \
                              &KemCsEmcpParser##Kind##RespSetResultCode, &KemCsEmcpParser##Kind##RespDestruct,         \
                              &KemCsEmcpParserResponseConstruct##Kind>("Emcp" #Kind "ResponseConstruct", #Kind,        \
                                                                       "KemCsEmcpParserResponseConstruct" #Kind,       \
                                                                       output, idNum, sender, resultCode);             \
    }

// These kinds carry nothing but a result code. Connect, EndpointStatus and AppMsg have other data
// and are written out by hand.
KEM_CS_EMCP_RESULT_RESPONSE(StartUpdates)
KEM_CS_EMCP_RESULT_RESPONSE(JoinConf)
KEM_CS_EMCP_RESULT_RESPONSE(LeaveConf)
KEM_CS_EMCP_RESULT_RESPONSE(StartRing)
KEM_CS_EMCP_RESULT_RESPONSE(StopRing)
KEM_CS_EMCP_RESULT_RESPONSE(StartAlert)
KEM_CS_EMCP_RESULT_RESPONSE(StopAlert)
KEM_CS_EMCP_RESULT_RESPONSE(Reset)

KemString* KemCsEmcpEndpointStatusResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                    const KemString* conferenceId, const KemString* routerId,
                                                    bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(),
                  "Constructing EndpointStatus Response (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, "
                  "ringing:%d, lastRing:%d, alerting:%d, lastAlert:%d).",
                  idNum, Text(sender), Text(conferenceId), Text(routerId), ringing, lastRing, alerting, lastAlert);
    const char* function = "EmcpEndpointStatusResponseConstruct";
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    KemCsEmcpParserEndpointStatusType status;
    // BuildStatus has already logged and cleaned up when it returns false, so nothing is left to
    // do here.
    if (!BuildStatus(&status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert, function))
        return nullptr;
    KemCsEmcpParserEndpointStatusResp body;
    const bool made = KemCsEmcpParserEndpointStatusRespConstruct(&body, &status, Alloc()) != nullptr;
    // The status is needed only to make the body, and is destroyed before the test so that both
    // outcomes release it.
    KemCsEmcpParserEndpointStatusTypeDestruct(&status);
    if (!made)
    {
        FailStep(function, "KemCsEmcpParserEndpointStatusRespConstruct");
        return nullptr;
    }
    return Respond<KemCsEmcpParserEndpointStatusResp, &KemCsEmcpParserResponseConstructEndpointStatus,
                   &KemCsEmcpParserEndpointStatusRespDestruct>(
        &body, function, "KemCsEmcpParserResponseConstructEndpointStatus", output, idNum, sender);
}

KemString* KemCsEmcpAppMsgResponseConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                            int32_t resultCode, const KemDataBuffer* resultData)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(),
                  "Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, msg:%s).", idNum, Text(sender),
                  resultCode, resultData ? "Yes" : "No");
    const char* function = "EmcpAppMsgResponseConstruct";
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    KemCsEmcpParserAppMsgResp body;
    KemCsEmcpParserAppMsgRespConstruct(&body, Alloc());
    // As in ResultResponse, a zero code is left unset.
    if (resultCode != 0)
        KemCsEmcpParserAppMsgRespSetResultCode(&body, uint32_t(resultCode));
    // Null data and data of length zero both skip the field and still give a valid response. The
    // log line above says "Yes" for any non-null buffer, even an empty one.
    if (resultData && resultData->length != 0 && !KemCsEmcpParserAppMsgRespSetResultData(&body, resultData))
    {
        // Respond has not taken over the body yet, so this path must destroy it itself.
        KemCsEmcpParserAppMsgRespDestruct(&body);
        FailStep(function, "KemCsEmcpParserAppMsgRespSetResultData");
        return nullptr;
    }
    return Respond<KemCsEmcpParserAppMsgResp, &KemCsEmcpParserResponseConstructAppMsg,
                   &KemCsEmcpParserAppMsgRespDestruct>(&body, function, "KemCsEmcpParserResponseConstructAppMsg",
                                                       output, idNum, sender);
}

// ---- notifications -----------------------------------------------------------------------

KemString* KemCsEmcpJoinNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                              const KemString* sysVersion, const KemString* localAddress,
                                              const KemString* sessionId, const KemString* endpointName,
                                              const KemString* locationTag, const KemString* externalAddress,
                                              uint32_t heartbeatTimeout)
{
    // An older manager knows neither the external address nor the time-out, and expects its
    // own version in place of the system's.
    if (g_mode != KemCsEmcpCompatibilityNone)
    {
        // Done before logging and checking, so the log shows the values after the replacement, and
        // a null sysVersion is accepted in a compatibility mode.
        sysVersion = &g_version;
        externalAddress = nullptr;
        heartbeatTimeout = 0;
    }
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(),
                  "Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, "
                  "sessionId:%s, endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
                  idNum, Text(sender), Text(sysVersion), Text(localAddress), Text(sessionId), Text(endpointName),
                  Text(locationTag), Text(externalAddress), heartbeatTimeout);
    const char* function = "EmcpJoinNotificationConstruct";
    // Only these are required; the remaining strings may be null or empty and are then left out.
    if (!output || !sender || !sysVersion)
    {
        Missing(function);
        return nullptr;
    }
    // Raises a short time-out to the minimum of 20 but keeps 0, which means that none is sent: 5
    // becomes 20, 45 stays 45, 0 stays 0. The debug line above shows the value as it was before
    // this step.
    if (heartbeatTimeout > 0 && heartbeatTimeout < 20)
        heartbeatTimeout = 20;

    KemCsEmcpParserJoinNot body;
    if (!KemCsEmcpParserJoinNotConstruct(&body, sysVersion, Alloc()))
    {
        FailStep(function, "KemCsEmcpParserJoinNotConstructWithString_");
        return nullptr;
    }
    // One optional text field: its value, the setter to call and the name logged if the setter
    // fails. A table keeps the clean-up after a failed setter in one place, so a further optional
    // string needs only another row.
    struct Optional
    {
        const KemString* value;
        // Reports failure by returning null.
        const KemString* (*set)(KemCsEmcpParserJoinNot*, const KemString*);
        const char* step;
    };
    const Optional optionals[] = {
        {localAddress, KemCsEmcpParserJoinNotSetLocalAddress, "KemCsEmcpParserJoinNotSetLocalAddressWithString_"},
        {sessionId, KemCsEmcpParserJoinNotSetSessionId, "KemCsEmcpParserJoinNotSetSessionIdWithString_"},
        {endpointName, KemCsEmcpParserJoinNotSetEndpointName, "KemCsEmcpParserJoinNotSetEndpointNameWithString_"},
        {locationTag, KemCsEmcpParserJoinNotSetLocationTag, "KemCsEmcpParserJoinNotSetLocationTagWithString_"},
        {externalAddress, KemCsEmcpParserJoinNotSetExternalAddress,
         "KemCsEmcpParserJoinNotSetExternalAddressWithString_"},
    };
    // Stops at the first setter that fails. The body is still owned here at that point, so it is
    // destroyed along with all fields already set.
    for (const Optional& o : optionals)
    {
        if (Given(o.value) && !o.set(&body, o.value))
        {
            KemCsEmcpParserJoinNotDestruct(&body);
            FailStep(function, o.step);
            return nullptr;
        }
    }
    // Runs after the raising above, so a value set here is at least 20. In a compatibility mode
    // the time-out was forced to 0 and the field stays unset.
    if (heartbeatTimeout != 0)
        KemCsEmcpParserJoinNotSetHeartbeatTimeout(&body, heartbeatTimeout);
    return Notify<KemCsEmcpParserJoinNot, &KemCsEmcpParserNotificationConstructJoin, &KemCsEmcpParserJoinNotDestruct>(
        &body, function, "KemCsEmcpParserNotificationConstructJoin", output, idNum, sender);
}

// Needs only an id and a sender; the work and its logging are in EmptyNotification.
KemString* KemCsEmcpExitNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender)
{
    return EmptyNotification<KemCsEmcpParserExitNot, &KemCsEmcpParserExitNotConstruct, &KemCsEmcpParserExitNotDestruct,
                             &KemCsEmcpParserNotificationConstructExit>(
        "EmcpExitNotificationConstruct", "Exit", "KemCsEmcpParserNotificationConstructExit", output, idNum, sender);
}

// Carries no status of its own; a status comes back in the acknowledgement read by
// KemCsEmcpMessageGetAcknowledgementHeartbeat.
KemString* KemCsEmcpHeartbeatNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender)
{
    return EmptyNotification<KemCsEmcpParserHeartbeatNot, &KemCsEmcpParserHeartbeatNotConstruct,
                             &KemCsEmcpParserHeartbeatNotDestruct, &KemCsEmcpParserNotificationConstructHeartbeat>(
        "EmcpHeartbeatNotificationConstruct", "Heartbeat", "KemCsEmcpParserNotificationConstructHeartbeat", output,
        idNum, sender);
}

KemString* KemCsEmcpConnCheckNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender)
{
    // Mode 204 has no such notification, so null is returned without an error line and with the
    // output untouched. Callers should not take null here as proof of a failure. Mode 214 still
    // builds the message.
    if (g_mode == KemCsEmcpCompatibility204)
        return nullptr;
    return EmptyNotification<KemCsEmcpParserConnCheckNot, &KemCsEmcpParserConnCheckNotConstruct,
                             &KemCsEmcpParserConnCheckNotDestruct, &KemCsEmcpParserNotificationConstructConnCheck>(
        "EmcpConnCheckNotificationConstruct", "ConnCheck", "KemCsEmcpParserNotificationConstructConnCheck", output,
        idNum, sender);
}

KemString* KemCsEmcpEndpointChangedNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                         const KemString* conferenceId, const KemString* routerId,
                                                         bool ringing, int32_t lastRing, bool alerting,
                                                         int32_t lastAlert)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(),
                  "Constructing EndpointChanged Notification (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, "
                  "ringing:%d, lastRing:%d, alerting:%d, lastAlert:%d).",
                  idNum, Text(sender), Text(conferenceId), Text(routerId), ringing, lastRing, alerting, lastAlert);
    const char* function = "EmcpEndpointChangedNotificationConstruct";
    if (!output || !sender)
    {
        Missing(function);
        return nullptr;
    }
    KemCsEmcpParserEndpointStatusType status;
    // Uses the same rules for empty ids and zero times as the EndpointStatus response, so both
    // messages describe a state in the same way.
    if (!BuildStatus(&status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert, function))
        return nullptr;
    KemCsEmcpParserEndpointChangedNot body;
    const bool made = KemCsEmcpParserEndpointChangedNotConstruct(&body, &status, Alloc()) != nullptr;
    // Released on both outcomes, since only the body is needed from here on.
    KemCsEmcpParserEndpointStatusTypeDestruct(&status);
    if (!made)
    {
        FailStep(function, "KemCsEmcpParserEndpointChangedNotConstruct");
        return nullptr;
    }
    return Notify<KemCsEmcpParserEndpointChangedNot, &KemCsEmcpParserNotificationConstructEndpointChanged,
                  &KemCsEmcpParserEndpointChangedNotDestruct>(
        &body, function, "KemCsEmcpParserNotificationConstructEndpointChanged", output, idNum, sender);
}

KemString* KemCsEmcpAppEventNotificationConstruct(KemString* output, uint32_t idNum, const KemString* sender,
                                                  const KemDataBuffer* eventData)
{
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Constructing AppEvent Notification (idNum:%u, senderId:%s).", idNum,
                  Text(sender));
    const char* function = "EmcpAppEventNotificationConstruct";
    // The event data is required, whereas the AppMsg response treats its data as optional. Only a
    // null pointer is refused here; an empty buffer goes on to the body's constructor.
    if (!output || !sender || !eventData)
    {
        Missing(function);
        return nullptr;
    }
    KemCsEmcpParserAppEventNot body;
    if (!KemCsEmcpParserAppEventNotConstruct(&body, eventData, Alloc()))
    {
        FailStep(function, "KemCsEmcpParserAppEventNotConstruct");
        return nullptr;
    }
    return Notify<KemCsEmcpParserAppEventNot, &KemCsEmcpParserNotificationConstructAppEvent,
                  &KemCsEmcpParserAppEventNotDestruct>(&body, function, "KemCsEmcpParserNotificationConstructAppEvent",
                                                       output, idNum, sender);
}

// ---- reading ---------------------------------------------------------------------------

KemCsEmcpMessage* KemCsEmcpMessageConstruct(KemCsEmcpMessage* message, const char* text, uint32_t length)
{
    // The target is overwritten without being looked at, so a message that still holds a decoded
    // tree must be destructed first. After a failure past the argument check it is in its empty
    // state, and destructing it then does nothing.
    const char* function = "EmcpMessageConstruct";
    if (!message || !text)
    {
        Missing(function);
        return nullptr;
    }
    *message = KemCsEmcpMessage{};
    KemCsEmcpParserMessage* decoded = KemCsEmcpParserMessageParse(text, length, Alloc());
    if (!decoded)
    {
        FailStep(function, "KemCsEmcpParserMessageCreateFromXml");
        return nullptr;
    }
    // A view into the decoded tree, not a separate object; deleting the tree also ends the content
    // and the body taken from it.
    const KemCsEmcpParserContent* content = KemCsEmcpParserMessageGetContent(decoded);
    const uint32_t contentKind = KemCsEmcpParserContentGetKind(content);
    // Kind 0 means that no content was recognised at all. The tree is not yet stored in the
    // message, so it has to be deleted here.
    if (contentKind == 0)
    {
        KemCsEmcpParserMessageDelete(decoded);
        FailReason(function, "base information missing from message.");
        return nullptr;
    }
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(),
                  "Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
                  static_cast<void*>(message), KemStringGetCStr(&decoded->Version),
                  KemStringGetCStr(&decoded->SenderId), static_cast<unsigned long>(decoded->MessageId),
                  static_cast<int>(contentKind));
    // Both stay at zero unless a case below fills them, which is how the check after the switch
    // notices a content it cannot use.
    uint32_t messageKind = 0;
    const void* body = nullptr;
    // The type behind the untyped body depends on the content kind: a command, response,
    // notification or acknowledgement choice, or the content itself for an error. Code that casts
    // the body must test the content kind first, as CommandOf and AckOf do.
    switch (contentKind)
    {
    case KemCsEmcpContentCommand:
        body = KemCsEmcpParserCommandsGetMessage(KemCsEmcpParserContentGetCommand(content));
        messageKind = KemCsEmcpParserCommandGetKind(static_cast<const KemCsEmcpParserCommand*>(body));
        break;
    case KemCsEmcpContentResponse:
        body = KemCsEmcpParserResponsesGetMessage(KemCsEmcpParserContentGetResponse(content));
        messageKind = KemCsEmcpParserResponseGetKind(static_cast<const KemCsEmcpParserResponse*>(body));
        break;
    case KemCsEmcpContentNotification:
        body = KemCsEmcpParserNotificationsGetMessage(KemCsEmcpParserContentGetNotification(content));
        messageKind = KemCsEmcpParserNotificationGetKind(static_cast<const KemCsEmcpParserNotification*>(body));
        break;
    case KemCsEmcpContentAcknowledgement:
        body = KemCsEmcpParserAcknowledgementsGetMessage(KemCsEmcpParserContentGetAcknowledgement(content));
        messageKind = KemCsEmcpParserAcknowledgementGetKind(static_cast<const KemCsEmcpParserAcknowledgement*>(body));
        break;
    case KemCsEmcpContentMessageError:
        // An error has no choice inside, so its value takes the place of the message kind, and the
        // content serves as a non-null body.
        messageKind = *KemCsEmcpParserContentGetMessageError(content);
        body = content;
        break;
    default: // an element the schema does not name took the content's place
        break;
    }
    // For the four choice kinds a message kind of 0 means that the choice holds nothing usable.
    // Errors are exempt because there the number is the error value, for which 0 must not be read
    // as absence.
    if (!body || (contentKind != KemCsEmcpContentMessageError && messageKind == 0))
    {
        KemCsEmcpParserMessageDelete(decoded);
        FailReason(function, "could not get message contents.");
        return nullptr;
    }
    // Filled in only after every check has passed. From here the message owns the tree, and the
    // content, version, sender and body are pointers into it.
    message->decoded = decoded;
    message->content = content;
    message->version = &decoded->Version;
    message->senderId = &decoded->SenderId;
    message->messageId = decoded->MessageId;
    message->contentKind = contentKind;
    message->messageKind = messageKind;
    message->body = body;
    return message;
}

void KemCsEmcpMessageDestruct(KemCsEmcpMessage* message)
{
    // A message that failed to construct or was already destructed has no tree, so repeated calls
    // are harmless.
    if (!message || !message->decoded)
        return;
    KEM_LOG_DEBUG(KemCsEmcpGetLogCategory(), "Destructing Message %p.", static_cast<void*>(message));
    // Ends every pointer the getters have handed out for this message. The reset that follows
    // clears the tree pointer, which is what makes a second call return early.
    KemCsEmcpParserMessageDelete(message->decoded);
    *message = KemCsEmcpMessage{};
}

// Works for every content kind and is the way to find out which getters apply. All four outputs
// are required; on false none of them is written and nothing is logged. The two strings belong to
// the message and must not be destroyed by the caller.
bool KemCsEmcpMessageGetInfo(const KemCsEmcpMessage* message, const KemString** version, const KemString** senderId,
                             uint32_t* messageId, uint32_t* contentKind)
{
    if (!message || !message->decoded || !version || !senderId || !messageId || !contentKind)
        return false;
    *version = message->version;
    *senderId = message->senderId;
    *messageId = message->messageId;
    *contentKind = message->contentKind;
    return true;
}

// ---- command getters -----------------------------------------------------------------------

bool KemCsEmcpMessageGetCommandConnect(const KemCsEmcpMessage* message, const KemString** endpointId)
{
    const KemCsEmcpParserConnectCom* body =
        TakeBody(CommandOf(message, KemCsEmcpCommandConnect), endpointId != nullptr, KemCsEmcpParserCommandGetConnect,
                 "EmcpMessageGetCommandConnect", "KemCsEmcpParserCommandGetConnect");
    // TakeBody has already logged the reason, so the getters simply return false.
    if (!body)
        return false;
    *endpointId = &body->EndpointId;
    return true;
}

// For commands without data a getter only confirms the kind, so there are no outputs and the check
// for them is passed as true. A mismatch is logged as an error, so these are better called after
// the content kind is known than used to probe for it.
#define KEM_CS_EMCP_EMPTY_COMMAND(Kind)                                                                                \
    bool KemCsEmcpMessageGetCommand##Kind(const KemCsEmcpMessage* message)                                             \
    {                                                                                                                  \
        return TakeBody(CommandOf(message, KemCsEmcpCommand##Kind), true, KemCsEmcpParserCommandGet##Kind,             \
                        "EmcpMessageGetCommand" #Kind, "KemCsEmcpParserCommandGet" #Kind) != nullptr;                  \
    }

// EndpointStatus belongs here because only the request is empty; the state itself travels in
// KemCsEmcpEndpointStatusResponseConstruct.
KEM_CS_EMCP_EMPTY_COMMAND(StartUpdates)
KEM_CS_EMCP_EMPTY_COMMAND(LeaveConf)
KEM_CS_EMCP_EMPTY_COMMAND(StopRing)
KEM_CS_EMCP_EMPTY_COMMAND(EndpointStatus)

bool KemCsEmcpMessageGetCommandJoinConf(const KemCsEmcpMessage* message, const KemString** conferenceId,
                                        const KemString** displayName, bool* resume, const KemString** routerId,
                                        const KemString** routerAddress, const KemString** routerInfo,
                                        const KemDataBuffer** appInfo)
{
    // All outputs must be supplied, even those the caller does not care about, because they are
    // written without further checks. The router address, router info and app info are handed on
    // just as the parser's getters return them.
    const bool given = conferenceId && displayName && resume && routerId && routerAddress && routerInfo && appInfo;
    const KemCsEmcpParserJoinConfCom* body =
        TakeBody(CommandOf(message, KemCsEmcpCommandJoinConf), given, KemCsEmcpParserCommandGetJoinConf,
                 "EmcpMessageGetCommandJoinConf", "KemCsEmcpParserCommandGetJoinConf");
    if (!body)
        return false;
    *conferenceId = &body->ConferenceId;
    *displayName = &body->DisplayName;
    *resume = body->Resume != 0;
    *routerId = &body->RouterId;
    *routerAddress = KemCsEmcpParserJoinConfComGetRouterAddress(body);
    *routerInfo = KemCsEmcpParserJoinConfComGetRouterInfo(body);
    *appInfo = KemCsEmcpParserJoinConfComGetAppInfo(body);
    return true;
}

bool KemCsEmcpMessageGetCommandStartRing(const KemCsEmcpMessage* message, const KemString** source, uint32_t* duration,
                                         const KemDataBuffer** ringInfo)
{
    const KemCsEmcpParserStartRingCom* body = TakeBody(
        CommandOf(message, KemCsEmcpCommandStartRing), source && duration && ringInfo,
        KemCsEmcpParserCommandGetStartRing, "EmcpMessageGetCommandStartRing", "KemCsEmcpParserCommandGetStartRing");
    if (!body)
        return false;
    *source = &body->Source;
    // The duration is optional and comes as a pointer. Absence is reported as 0, so the caller
    // cannot tell it from a duration of 0 that was sent.
    const uint32_t* d = KemCsEmcpParserStartRingComGetDuration(body);
    *duration = d ? *d : 0;
    *ringInfo = KemCsEmcpParserStartRingComGetRingInfo(body);
    return true;
}

bool KemCsEmcpMessageGetCommandStartAlert(const KemCsEmcpMessage* message, const KemString** target,
                                          const KemDataBuffer** alertInfo)
{
    // The target is a plain member and its address is never null, while the alert info is passed
    // on as the parser's getter returns it.
    const KemCsEmcpParserStartAlertCom* body = TakeBody(
        CommandOf(message, KemCsEmcpCommandStartAlert), target && alertInfo, KemCsEmcpParserCommandGetStartAlert,
        "EmcpMessageGetCommandStartAlert", "KemCsEmcpParserCommandGetStartAlert");
    if (!body)
        return false;
    *target = &body->Target;
    *alertInfo = KemCsEmcpParserStartAlertComGetAlertInfo(body);
    return true;
}

bool KemCsEmcpMessageGetCommandStopAlert(const KemCsEmcpMessage* message, uint32_t* reasonCode)
{
    const KemCsEmcpParserStopAlertCom* body = TakeBody(
        CommandOf(message, KemCsEmcpCommandStopAlert), reasonCode != nullptr, KemCsEmcpParserCommandGetStopAlert,
        "EmcpMessageGetCommandStopAlert", "KemCsEmcpParserCommandGetStopAlert");
    if (!body)
        return false;
    // Accepts reason codes 0 to 3. Any other number is refused before the output is written, so
    // callers can switch on the result without meeting an unknown code.
    if (!Recognised(body->ReasonCode, 4))
    {
        Missing("EmcpMessageGetCommandStopAlert");
        return false;
    }
    *reasonCode = body->ReasonCode;
    return true;
}

bool KemCsEmcpMessageGetCommandAppMsg(const KemCsEmcpMessage* message, const KemDataBuffer** appMsg)
{
    // The returned buffer lies inside the decoded message, so data needed after
    // KemCsEmcpMessageDestruct has to be copied by the caller.
    const KemCsEmcpParserAppMsgCom* body =
        TakeBody(CommandOf(message, KemCsEmcpCommandAppMsg), appMsg != nullptr, KemCsEmcpParserCommandGetAppMsg,
                 "EmcpMessageGetCommandAppMsg", "KemCsEmcpParserCommandGetAppMsg");
    if (!body)
        return false;
    *appMsg = &body->AppMsg;
    return true;
}

bool KemCsEmcpMessageGetCommandReset(const KemCsEmcpMessage* message, uint32_t* resetType)
{
    const KemCsEmcpParserResetCom* body =
        TakeBody(CommandOf(message, KemCsEmcpCommandReset), resetType != nullptr, KemCsEmcpParserCommandGetReset,
                 "EmcpMessageGetCommandReset", "KemCsEmcpParserCommandGetReset");
    if (!body)
        return false;
    // Accepts reset types 0 to 3; with a 4 the call fails and the caller's variable keeps its old
    // content.
    if (!Recognised(body->ResetType, 4))
    {
        Missing("EmcpMessageGetCommandReset");
        return false;
    }
    *resetType = body->ResetType;
    return true;
}

// ---- acknowledgement getters ---------------------------------------------------------------

bool KemCsEmcpMessageGetAcknowledgementJoin(const KemCsEmcpMessage* message, uint32_t* rejectCode,
                                            const KemString** version, const KemString** sessionId,
                                            const KemString** participantId)
{
    const KemCsEmcpParserJoinAck* body =
        TakeBody(AckOf(message, KemCsEmcpNotificationJoin), rejectCode && version && sessionId && participantId,
                 KemCsEmcpParserAcknowledgementGetJoin, "EmcpMessageGetAcknowledgementJoin",
                 "KemCsEmcpParserAcknowledgementGetJoin");
    if (!body)
        return false;
    // An absent reject code is reported as the OK value, so accepted joins need not carry one. A
    // code that is present must lie between 0 and 5.
    const uint32_t* code = KemCsEmcpParserJoinAckGetRejectCode(body);
    // Tested before any of the four outputs is written, so a refused acknowledgement does not
    // leave them half filled.
    if (code && !Recognised(*code, 6))
    {
        Missing("EmcpMessageGetAcknowledgementJoin");
        return false;
    }
    *rejectCode = code ? *code : KEMCSEMCPPARSERREJECTCODETYPE_OK;
    *version = &body->Version;
    *sessionId = &body->SessionId;
    *participantId = KemCsEmcpParserJoinAckGetParticipantId(body);
    return true;
}

// There is no data to read; true means that the message is an acknowledgement of the Exit
// notification.
bool KemCsEmcpMessageGetAcknowledgementExit(const KemCsEmcpMessage* message)
{
    return TakeBody(AckOf(message, KemCsEmcpNotificationExit), true, KemCsEmcpParserAcknowledgementGetExit,
                    "EmcpMessageGetAcknowledgementExit", "KemCsEmcpParserAcknowledgementGetExit") != nullptr;
}

// True only for an acknowledgement of a ConnCheck notification; any other message gives false and
// an error line.
bool KemCsEmcpMessageGetAcknowledgementConnCheck(const KemCsEmcpMessage* message)
{
    return TakeBody(AckOf(message, KemCsEmcpNotificationConnCheck), true, KemCsEmcpParserAcknowledgementGetConnCheck,
                    "EmcpMessageGetAcknowledgementConnCheck", "KemCsEmcpParserAcknowledgementGetConnCheck") != nullptr;
}

bool KemCsEmcpMessageGetAcknowledgementHeartbeat(const KemCsEmcpMessage* message, uint32_t* heartbeatStatus)
{
    const KemCsEmcpParserHeartbeatAck* body =
        TakeBody(AckOf(message, KemCsEmcpNotificationHeartbeat), heartbeatStatus != nullptr,
                 KemCsEmcpParserAcknowledgementGetHeartbeat, "EmcpMessageGetAcknowledgementHeartbeat",
                 "KemCsEmcpParserAcknowledgementGetHeartbeat");
    if (!body)
        return false;
    // An absent status counts as OK, while one that is present must be 0, 1 or 2. A status of 3
    // makes the call fail and is not mapped to a default.
    const uint32_t* status = KemCsEmcpParserHeartbeatAckGetHeartbeatStatus(body);
    if (status && !Recognised(*status, 3))
    {
        Missing("EmcpMessageGetAcknowledgementHeartbeat");
        return false;
    }
    *heartbeatStatus = status ? *status : KEMCSEMCPPARSERHEARTBEATSTATUSTYPE_OK;
    return true;
}

// Defines the getter for an acknowledgement with an optional result code. An absent code gives the
// OK value, 0 and 1 are passed on, and 2 or more fails without touching the output. This mirrors
// the response builders, which leave a zero code out.
#define KEM_CS_EMCP_RESULT_ACK(Kind)                                                                                   \
    bool KemCsEmcpMessageGetAcknowledgement##Kind(const KemCsEmcpMessage* message, uint32_t* resultCode)               \
    {                                                                                                                  \
        const KemCsEmcpParser##Kind##Ack* body =                                                                       \
            TakeBody(AckOf(message, KemCsEmcpNotification##Kind), resultCode != nullptr,                               \
                     KemCsEmcpParserAcknowledgementGet##Kind, "EmcpMessageGetAcknowledgement" #Kind,                   \
                     "KemCsEmcpParserAcknowledgementGet" #Kind);                                                       \
        if (!body)                                                                                                     \
            return false;                                                                                              \
        const uint32_t* code = KemCsEmcpParser##Kind##AckGetResultCode(body);                                          \
        if (code && !Recognised(*code, 2))                                                                             \
        {                                                                                                              \
            Missing("EmcpMessageGetAcknowledgement" #Kind);                                                            \
            return false;                                                                                              \
        }                                                                                                              \
        *resultCode = code ? *code : KEMCSEMCPPARSERRESULTCODETYPE_OK;                                                 \
        return true;                                                                                                   \
    }

// A further kind needs the KemCsEmcpNotification constant, the parser's Ack type with its
// GetResultCode function, and the matching KemCsEmcpParserAcknowledgementGet function.
KEM_CS_EMCP_RESULT_ACK(EndpointChanged)
KEM_CS_EMCP_RESULT_ACK(AppEvent)
