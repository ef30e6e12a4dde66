/*
 * Connects an application to a conference's camera control, text and state messages. Received text
 * enters through KemCsConfClientGenericDataReceived, which picks a handler by data id: "ConfData"
 * updates the client's stored conference state and reports changes, and "ConfMsg" is decoded and
 * passed to the matching callback. In the other direction, the send functions build a numbered
 * message, encode it as XML and hand it to the local participant. The client's lock guards the
 * stored state and the two message counters, and it is not held while callbacks run or data is
 * sent. KemCsConfClientInitialize comes before other use, and a client must be constructed
 * successfully before it is used or destructed.
 */
#include "CsConfClient/KemCsConfClient.h"

#include <cstring>

#include "Cs/transport/KemCsUtils.h"
#include "Os/KemAllocator.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"

KEM_LOG_CATEGORY(KemCsConfClientGetLogCategory, "KemCsConfClient", "Conference Client")

namespace
{

// Each row pairs a module's start function with its stop function. KemCsConfClientInitialize and
// KemCsConfClientUninitialize must pass this same table together with g_counter, so that starts
// and stops are counted against each other.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},     {KemOsInitialize, KemOsUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize}, {KemCsConfMsgInitialize, KemCsConfMsgUninitialize},
    {KemCsConfDataInitialize, KemCsConfDataUninitialize},
};
int g_counter = 0;

// The log category for this client. A negative value means that it could not be obtained, which
// KemCsConfClientInitialize treats as a failed start.
int Cat()
{
    return KemCsConfClientGetLogCategory();
}

KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// A null source stands for the router. The replacement name is for log lines only; callbacks still
// receive the null source, so an app can tell the router from a participant.
const char* From(const char* source)
{
    return source ? source : "ZivraRouter";
}

// Holds the client's lock for a scope.
struct Locked
{
    // Borrowed, not owned: the client has to outlive the scope, since the destructor unlocks
    // through this pointer.
    KemCsConfClient* c;
    explicit Locked(KemCsConfClient* client) : c(client) { KemMutexLock(&c->lock); }
    ~Locked() { KemMutexUnlock(&c->lock); }
};

// Returns the value before the increment, so a new client's first message has number 0 and the
// count wraps to 0 after 4294967295. The lock keeps two sending threads from getting the same
// number. Camera publications use publishNumber instead.
uint32_t NextMessageNumber(KemCsConfClient* client)
{
    Locked hold(client);
    return client->messageNumber++;
}

// ---- received conference data -----------------------------------------------------------------

void NotifyApp(KemCsConfClient* c, const KemCsConfDataParserMessage* result)
{
    // Runs without the client's lock, so a callback can call functions such as
    // KemCsConfClientCameraGetList that take it. The lists come from result, which the caller
    // destructs as soon as this function returns, so an app must copy what it wants to keep.
    const KemCsConfClientCallbacks& cb = c->callbacks;
    bool full = false;
    // The getter for the full flag doubles as the test for whether the update has a camera table
    // at all. It is skipped if the app set no callback. The recorder, router and participant
    // blocks below work the same way, and one update can trigger several callbacks.
    if (cb.cameraListChanged && KemCsConfDataMessageGetCameraTableFull(result, &full))
    {
        const KemCsConfDataParserCameraListType* list = nullptr;
        if (!KemCsConfDataMessageGetCameraTable(result, &list))
            KEM_LOG_WARNING(Cat(), "ConfClientConfDataCameraNotifyApp: Update list missing, ignoring.");
        else
        {
            KEM_LOG_INFO(Cat(), "ConfClientConfDataCameraNotifyApp: Camera list changed, calling app.");
            cb.cameraListChanged(c, c->userData, full, list);
        }
    }
    if (cb.recorderListChanged && KemCsConfDataMessageGetRecorderTableFull(result, &full))
    {
        const KemCsConfDataParserRecorderListType* list = nullptr;
        if (!KemCsConfDataMessageGetRecorderTable(result, &list))
            KEM_LOG_WARNING(Cat(), "ConfClientConfDataRecorderNotifyApp: Update list missing, ignoring.");
        else
        {
            KEM_LOG_INFO(Cat(), "ConfClientConfDataRecorderNotifyApp: Recording list changed, calling app.");
            cb.recorderListChanged(c, c->userData, full, list);
        }
    }
    if (cb.routerListChanged && KemCsConfDataMessageGetRouterTableFull(result, &full))
    {
        const KemCsConfDataParserRouterListType* list = nullptr;
        if (!KemCsConfDataMessageGetRouterTable(result, &list))
            KEM_LOG_WARNING(Cat(), "ConfClientConfDataRouterNotifyApp: Update list missing, ignoring.");
        else
            cb.routerListChanged(c, c->userData, full, list);
    }
    if (cb.participantListChanged && KemCsConfDataMessageGetParticipantTableFull(result, &full))
    {
        const KemCsConfDataParserParticipantListType* list = nullptr;
        if (!KemCsConfDataMessageGetParticipantTable(result, &list))
            KEM_LOG_WARNING(Cat(), "ConfClientConfDataParticipantNotifyApp: Update list missing, ignoring.");
        else
        {
            KEM_LOG_INFO(Cat(), "ConfClientConfDataParticipantNotifyApp: Participant list changed, calling app.");
            cb.participantListChanged(c, c->userData, full, list);
        }
    }
}

// Decodes a notification, merges it into the client's stored state and reports the outcome to the
// app. Text that cannot be decoded, or that is not a Notify, is logged and dropped before the
// stored state is touched.
void ConfDataReceived(KemCsConfClient* c, const char* source, const char* text)
{
    // Only the router's own conference data is applied.
    if (source)
        return;
    // The decoded message is owned here, so each return after this point has to delete it first.
    KemCsConfDataParserMessage* received = KemCsConfDataMessageDecode(text, uint32_t(strlen(text)));
    if (!received)
    {
        KEM_LOG_WARNING(Cat(), "ConfClientConfDataRecvd: Invalid ConfData message received, ignoring.");
        return;
    }
    if (KemCsConfDataMessageGetMessageType(received) != KEMCSCONFDATAPARSERMESSAGETYPES_Notify)
    {
        KEM_LOG_WARNING(Cat(), "ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring.");
        KemCsConfDataMessageDelete(received);
        return;
    }
    // Starts as a Notify with number 0 and is handed to KemCsConfDataRecvdNotify, after which it
    // describes what the app should be told. It lives on the stack, so it is destructed rather
    // than deleted.
    KemCsConfDataParserMessage result;
    if (!KemCsConfDataMessageConstruct(&result, 0, KEMCSCONFDATAPARSERMESSAGETYPES_Notify))
    {
        KEM_LOG_WARNING(Cat(), "ConfClientConfDataRecvd: ConfDataMessageConstruct failed, ignoring Notify.");
        KemCsConfDataMessageDelete(received);
        return;
    }
    bool changed = false;
    {
        // The inner block ends the lock before NotifyApp runs. Holding it longer would mean
        // calling the app with the lock taken, while the app may call back into functions that
        // lock it again.
        Locked hold(c);
        KemCsConfDataRecvdNotify(&c->data, received, nullptr, &result, &changed);
    }
    // NotifyApp reads result after this, so result must not point into the received message.
    KemCsConfDataMessageDelete(received);
    KEM_LOG_INFO(Cat(), "ConfClientConfDataRecvd update notification processed.");
    if (changed)
        NotifyApp(c, &result);
    KemCsConfDataParserMessageDestruct(&result);
}

// ---- received conference messages ---------------------------------------------------------------

const char* const kCommandNames[] = {"Start",  "Stop",     "Custom",         "StorePreset",
                                     "ActivatePreset", "Continue", "SourceSwitched", "SelectSource"};

// Routes a camera command to its callback. Start, Stop and Continue are passed on if the app set
// the callback; the other known commands are only logged, and an unknown number gives a warning.
// The camera id belongs to the message, which ConfMsgReceived deletes after this returns.
void CameraCommand(KemCsConfClient* c, const char* source, const KemCsConfMsgParserMessage* m)
{
    const KemCsConfClientCallbacks& cb = c->callbacks;
    uint32_t command = 0;
    const KemString* cameraId = nullptr;
    KemCsConfMsgGetCameraCommand(m, &command);
    KemCsConfMsgGetCameraId(m, &cameraId);
    switch (command)
    {
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Start:
    {
        // Without a callback, Start returns before anything is logged or read, whereas Stop and
        // Continue log first and then test their callback.
        if (!cb.cameraStart)
            return;
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdCameraControl: Received Start command from %s.", From(source));
        // These pointers have no initial value. They may be read only after
        // KemCsConfMsgGetCameraStart has returned true.
        const uint32_t *pan, *tilt, *zoom, *focus;
        uint32_t timeout = 0;
        if (!KemCsConfMsgGetCameraStart(m, &pan, &tilt, &zoom, &focus, &timeout))
        {
            KEM_LOG_WARNING(Cat(),
                            "ConfClientConfMsgRecvdCameraControl: Camera Start message received from %s missing "
                            "required data, ignoring.",
                            From(source));
            return;
        }
        cb.cameraStart(c, c->userData, source, cameraId, pan, tilt, zoom, focus, timeout);
        return;
    }
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Stop:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdCameraControl: Received Stop command from %s.", From(source));
        if (cb.cameraStop)
            cb.cameraStop(c, c->userData, source, cameraId);
        return;
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Continue:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdCameraControl: Received Continue command from %s.", From(source));
        if (cb.cameraContinue)
            cb.cameraContinue(c, c->userData, source, cameraId);
        return;
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_Custom:
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset:
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset:
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched:
    case KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource:
        // The name table is indexed directly by the command value, so its order has to follow the
        // numbering of the command types. The case labels keep other values from reaching the
        // index; a new command handled here needs its name added at the matching position.
        KEM_LOG_INFO(Cat(),
                     "ConfClientConfMsgRecvdCameraControl: Received %s command from %s, not currently supported, "
                     "ignoring.",
                     kCommandNames[command], From(source));
        return;
    default:
        KEM_LOG_WARNING(Cat(),
                        "ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type (%d) received from %s, "
                        "ignoring.",
                        int(command), From(source));
        return;
    }
}

// Splits VISCA traffic by direction: a Response goes to the side that sent a command, and a
// Command goes to the side that controls a camera. A message whose fields cannot be read is
// dropped before the type is looked at. The data buffer passed on is valid only during the
// callback, as it is part of the message.
void Visca(KemCsConfClient* c, const char* source, const KemCsConfMsgParserMessage* m)
{
    const KemString* cameraId = nullptr;
    uint32_t type = 0;
    const KemDataBuffer* data = nullptr;
    if (!KemCsConfMsgGetVisca(m, &cameraId, &type, &data))
    {
        KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvdViscaControl: Invalid Visca control message received from %s, ignoring.",
                        From(source));
        return;
    }
    const KemCsConfClientCallbacks& cb = c->callbacks;
    switch (type)
    {
    case KEMCSCONFMSGPARSERVISCATYPE_Response:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdViscaControl: Received Response from %s.", From(source));
        if (cb.viscaResponse)
            cb.viscaResponse(c, c->userData, source, cameraId, data);
        return;
    case KEMCSCONFMSGPARSERVISCATYPE_Command:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdViscaControl: Received Command from %s.", From(source));
        if (cb.viscaCommand)
            cb.viscaCommand(c, c->userData, source, cameraId, data);
        return;
    case KEMCSCONFMSGPARSERVISCATYPE_Custom:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdViscaControl: Received Custom VISCA from %s, not currently supported, ignoring.",
                     From(source));
        return;
    default:
        KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvdViscaControl: Unknown VISCA type (%d) received from %s, ignoring.",
                        int(type), From(source));
        return;
    }
}

// Unlike ConfDataReceived, this accepts messages from participants as well as from the router, and
// passes source on so that the app can tell them apart. It changes no stored state and takes no
// lock.
void ConfMsgReceived(KemCsConfClient* c, const char* source, const char* text)
{
    KemCsConfMsgParserMessage* m = KemCsConfMsgDecode(text, uint32_t(strlen(text)));
    if (!m)
    {
        KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
        return;
    }
    const KemCsConfClientCallbacks& cb = c->callbacks;
    const uint32_t kind = KemCsConfMsgGetMessageKind(m);
    // The cases leave with break, not return, so that they all reach the delete at the end. A new
    // case has to do the same or the decoded message leaks.
    switch (kind)
    {
    case KemCsConfMsgKindNone:
        KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.", From(source));
        break;
    case KemCsConfMsgKindCamera:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.", From(source));
        CameraCommand(c, source, m);
        break;
    case KemCsConfMsgKindVisca:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", From(source));
        Visca(c, source, m);
        break;
    // The text and its broadcast flag are used only if the getter succeeds. The string stays owned
    // by the message, so the callback must copy it to keep it.
    case KemCsConfMsgKindText:
    {
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: Text ConfMsg received from %s.", From(source));
        const KemString* t = nullptr;
        bool broadcast = false;
        if (!KemCsConfMsgGetText(m, &t, &broadcast))
            KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvdText: Invalid Text message received from %s, ignoring.",
                            From(source));
        else
        {
            KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdText: Received Text message from %s.", From(source));
            if (cb.text)
                cb.text(c, c->userData, source, t, broadcast);
        }
        break;
    }
    case KemCsConfMsgKindBlockMedia:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", From(source));
        break;
    case KemCsConfMsgKindMediaOff:
    {
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.", From(source));
        uint32_t stream = 0;
        bool off = false, broadcast = false;
        if (!KemCsConfMsgGetMediaOff(m, &stream, &off, &broadcast))
            KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvdMediaOff: Invalid Media Off message received from %s, ignoring.",
                            From(source));
        else
        {
            KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=%d, off=%d) from %s.",
                         int(stream), off ? 1 : 0, From(source));
            if (cb.mediaOff)
                cb.mediaOff(c, c->userData, source, stream, off);
        }
        break;
    }
    case KemCsConfMsgKindOther:
        KEM_LOG_INFO(Cat(), "ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.", From(source));
        break;
    default:
        KEM_LOG_WARNING(Cat(), "ConfClientConfMsgRecvd: Unknown ConfMsg type (%d) received from %s, ignoring.",
                        int(kind), From(source));
        break;
    }
    // Must come after the callbacks, because the camera ids, texts and data buffers they received
    // point into this message.
    KemCsConfMsgDelete(m);
}

// Builds (with the next message number), sends and destructs one conference message.
template <class Build>
bool SendBuilt(KemCsConfClient* c, const char* destination, const char* name, const char* builder, Build build)
{
    // The number is taken before the build, so a failed build or send uses it up and the receiver
    // can see a gap. If building number 5 fails, the next message is number 6.
    const uint32_t number = NextMessageNumber(c);
    KemCsConfMsgParserMessage message;
    // On failure the message is not destructed here, so a build function that returns false must
    // leave nothing behind to release.
    if (!build(&message, number))
    {
        KEM_LOG_ERROR(Cat(), "%s: %s failed for message number %u.", name, builder, number);
        return false;
    }
    // KemCsConfClientConfMsgSend turns the message into XML before it sends, so the message is not
    // needed afterwards and is destructed whether or not the send worked.
    const bool sent = KemCsConfClientConfMsgSend(&message, destination, c);
    if (!sent)
        KEM_LOG_ERROR(Cat(), "%s: ConfClientConfMsgSend failed for message number %u.", name, number);
    KemCsConfMsgParserMessageDestruct(&message);
    return sent;
}

// Common path for VISCA commands and responses, which differ only in the type value and in the
// name used for logging. A destination is required, so VISCA data is always addressed to one
// participant, unlike text messages.
bool SendVisca(KemCsConfClient* c, const char* destination, const char* cameraId, const KemDataBuffer* data,
               uint32_t type, const char* name)
{
    if (!c || !destination || !cameraId || !data)
        return false;
    // The lambda captures by reference, which works because SendBuilt calls it before returning
    // and does not store it.
    return SendBuilt(c, destination, name, "ConfMsgConstructVisca",
                     [&](KemCsConfMsgParserMessage* m, uint32_t number) {
                         return KemCsConfMsgConstructVisca(m, number, cameraId, type, data) != nullptr;
                     });
}

} // namespace

bool KemCsConfClientInitialize()
{
    if (!KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter))
        return false;
    // The table has already been started and counted at this point, so it is undone before
    // returning. A caller that gets false here must not call KemCsConfClientUninitialize for that
    // attempt.
    if (Cat() < 0)
    {
        KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
        return false;
    }
    return true;
}

// Call once for each KemCsConfClientInitialize that returned true, since both work on the same
// counter.
void KemCsConfClientUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

// Derives a short id from a URI. On success the caller owns the constructed string; on null there
// is nothing to destruct.
KemString* KemCsRouterConstructAltIdFromUri(KemString* string, const KemUri* uri)
{
    if (!string || !uri)
        return nullptr;
    if (!KemStringConstructDefault(string, Alloc()))
    {
        KEM_LOG_FATAL(Cat(), "ConstructAltIdFromUri: StringConstructDefault failed.");
        return nullptr;
    }
    // The authority ([user "@"] host [":" port]) up to its first ':' or '@'.
    const bool hasUser = KemStringGetLength(&uri->user) > 0;
    // The user part is preferred and the host is used only if the user is empty. strcspn gives the
    // length before the first stop character, or the whole length if there is none: a user of
    // "alice:x" gives 5 and the id "alice", and with no user a host of "room1:5060" gives "room1".
    const char* text = KemStringGetCStr(hasUser ? &uri->user : &uri->host);
    const size_t length = strcspn(text, hasUser ? ":@" : ":");
    if (!KemStringAssignCStrLen(string, text, uint32_t(length)))
    {
        KemStringDestruct(string);
        return nullptr;
    }
    return string;
}

// Builds the client in storage supplied by the caller and returns null on failure with its parts
// already released, so a failed client must not be passed to KemCsConfClientDestruct.
KemCsConfClient* KemCsConfClientConstruct(KemCsConfClient* client, KemLocalParticipant* lp,
                                          const KemCsConfClientCallbacks* callbacks, void* userData)
{
    if (!client || !lp || !callbacks)
        return nullptr;
    KemUri uri;
    bool hasUri = false;
    // The participant's URI list is read under the participant's own lock, and the first URI is
    // copied so that the rest of the work can go on after unlocking. With an empty list hasUri
    // stays false and uri is never constructed, so the early return has nothing to release.
    KemMutexLock(&lp->lock);
    if (KemVector_KemUriSize(&lp->localUris) > 0)
        hasUri = KemUriConstructCopy(&uri, lp->localUris.begin) != nullptr;
    KemMutexUnlock(&lp->lock);
    if (!hasUri)
    {
        KEM_LOG_ERROR(Cat(), "ConfClientConstruct construct failed - Local Participant does not have a URI.");
        return nullptr;
    }
    KemMutexConstruct(&client->lock);
    // Each step runs only if the one before it succeeded, and dataOk and uriText record how far
    // construction got. altId comes last and releases itself on failure, so it needs no flag. A
    // member added after altId would need altId destructed in the failure branch too.
    const bool dataOk = KemCsConfDataConstruct(&client->data) != nullptr;
    if (!dataOk)
        KEM_LOG_ERROR(Cat(), "ConfClientConstruct construct failed - ConfDataConstruct failed.");
    const bool uriText = dataOk && KemStringConstructDefault(&client->participantUri, Alloc()) != nullptr;
    bool ok = uriText && KemUriToString(&uri, &client->participantUri);
    if (ok && !KemCsRouterConstructAltIdFromUri(&client->altId, &uri))
    {
        KEM_LOG_ERROR(Cat(), "ConfClientConstruct construct failed - ConstructAltIdFromUri failed.");
        ok = false;
    }
    // The copied URI is no longer needed on either path, as participantUri and altId hold their
    // own text.
    KemUriDestruct(&uri);
    if (!ok)
    {
        // Undoes just the parts that were constructed, in reverse order. Destructing
        // participantUri when uriText is false would act on a string that does not exist.
        if (uriText)
            KemStringDestruct(&client->participantUri);
        if (dataOk)
            KemCsConfDataDestruct(&client->data);
        KemMutexDestruct(&client->lock);
        return nullptr;
    }
    // The callback table is copied, so the caller's struct may go away, and entries may be null
    // because they are tested before use. The local participant is kept as a plain pointer without
    // taking a reference here, so it has to stay valid for as long as the client sends.
    client->callbacks = *callbacks;
    client->publishNumber = 0;
    client->messageNumber = 0;
    client->localParticipant = lp;
    client->userData = userData;
    return client;
}

// Releases what construction created, in reverse order with the lock last, but does not free the
// client's own storage. No other thread may still be using the client, because the lock itself is
// destroyed.
void KemCsConfClientDestruct(KemCsConfClient* client)
{
    if (!client)
        return;
    KemStringDestruct(&client->altId);
    KemStringDestruct(&client->participantUri);
    KemCsConfDataDestruct(&client->data);
    KemMutexDestruct(&client->lock);
}

// Takes the lock because the stored conference data that uses the clock can be updated by a
// received notification on another thread.
void KemCsConfClientSetClock(KemCsConfClient* client, const KemClock* clock)
{
    if (!client)
        return;
    Locked hold(client);
    KemCsConfDataSetClock(&client->data, clock);
}

void KemCsConfClientGenericDataReceived(KemCsConfClient* client, KemLocalParticipant* lp, const char* source,
                                        const char* dataId, const char* text, void* word)
{
    // Only source may be null, which marks data from the router.
    if (!client || !lp || !dataId || !text)
    {
        KEM_LOG_ERROR(Cat(), "ConfClientGenericDataReceived invalid parameter.");
        return;
    }
    // Turns an empty source into null, the one form the handlers read as the router. Without this,
    // ConfDataReceived would drop router data that arrives with an empty source.
    if (source && !*source)
        source = nullptr;
    // Ids are compared exactly, including case, so "confdata" would count as unknown. Unknown ids
    // go to the genericData callback, which gets the local participant and word instead of the
    // client and its user data that the other callbacks get.
    if (strcmp(dataId, "ConfData") == 0)
        ConfDataReceived(client, source, text);
    else if (strcmp(dataId, "ConfMsg") == 0)
        ConfMsgReceived(client, source, text);
    else if (client->callbacks.genericData)
    {
        KEM_LOG_INFO(Cat(), "ConfClientGenericDataReceived relaying to app unknown message id: %s", dataId);
        client->callbacks.genericData(lp, source, dataId, text, word);
    }
    else
        KEM_LOG_INFO(Cat(), "ConfClientGenericDataReceived unknown message id: %s", dataId);
}

// Encodes one message and sends it to a single participant, or to no particular one if destination
// is null. It takes no ownership of the message.
bool KemCsConfClientConfMsgSend(const KemCsConfMsgParserMessage* message, const char* destination,
                                KemCsConfClient* client)
{
    if (!message || !client)
        return false;
    KemString xml;
    // Once encoding has succeeded, xml has to be destructed on every way out, including the two
    // failures while resolving the destination.
    if (!KemCsConfMsgEncodeToXml(&xml, message))
    {
        KEM_LOG_ERROR(Cat(), "ConfClientConfMsgSend: ConfMsgEncodeToXm failed.");
        return false;
    }
    KemRemoteParticipant* target = nullptr;
    if (destination)
    {
        KemUri uri;
        if (!KemUriConstructCStr(&uri, destination, Alloc()))
        {
            KEM_LOG_ERROR(Cat(), "ConfClientConfMsgSend: Could not convert destination (%s) to uri.", destination);
            KemStringDestruct(&xml);
            return false;
        }
        // The lookup returns a reference that has to be released after the send. The URI is needed
        // only for the lookup, so it is destructed before the result is tested.
        target = KemLocalParticipantGetRemoteParticipantByUri(client->localParticipant, &uri);
        KemUriDestruct(&uri);
        if (!target)
        {
            KEM_LOG_ERROR(Cat(), "ConfClientConfMsgSend: Could not find destination (%s) in conference.", destination);
            KemStringDestruct(&xml);
            return false;
        }
    }
    // The send reports success as 0, which is turned into true for the caller.
    const uint32_t code =
        KemLocalParticipantSendConferenceGenericData(client->localParticipant, target, "ConfMsg", KemStringGetCStr(&xml));
    if (target)
        KemRemoteParticipantRelease(target);
    KemStringDestruct(&xml);
    return code == 0;
}

bool KemCsConfClientCameraDefaultControlStart(KemCsConfClient* client, const char* destination, const char* cameraId,
                                              const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                              const uint32_t* focus, uint32_t timeout)
{
    // Only these three are checked here. The axis pointers and the timeout go to the message
    // constructor exactly as given.
    if (!client || !destination || !cameraId)
        return false;
    return SendBuilt(client, destination, "ConfClientCameraDefaultControlStart", "ConfMsgConstructCameraStart",
                     [&](KemCsConfMsgParserMessage* m, uint32_t number) {
                         return KemCsConfMsgConstructCameraStart(m, number, cameraId, pan, tilt, zoom, focus,
                                                                 timeout) != nullptr;
                     });
}

bool KemCsConfClientCameraViscaControlCommand(KemCsConfClient* client, const char* destination, const char* cameraId,
                                              const KemDataBuffer* data)
{
    // SendVisca does the argument checks, so a null client, destination, camera id or buffer gives
    // false and uses no message number.
    return SendVisca(client, destination, cameraId, data, KEMCSCONFMSGPARSERVISCATYPE_Command,
                     "ConfClientCameraViscaControlCommand");
}

bool KemCsConfClientCameraViscaControlResponse(KemCsConfClient* client, const char* destination,
                                               const char* cameraId, const KemDataBuffer* data)
{
    // The response type makes the receiving client call viscaResponse rather than viscaCommand.
    return SendVisca(client, destination, cameraId, data, KEMCSCONFMSGPARSERVISCATYPE_Response,
                     "ConfClientCameraViscaControlResponse");
}

bool KemCsConfClientTextMessageSend(KemCsConfClient* client, const char* destination, const char* text)
{
    // A null destination is allowed here, unlike for camera messages: it marks the text as a
    // broadcast and leaves the send without a target.
    if (!client || !text)
        return false;
    return SendBuilt(client, destination, "ConfClientTextMessageSend", "ConfMsgConstructText",
                     [&](KemCsConfMsgParserMessage* m, uint32_t number) {
                         return KemCsConfMsgConstructText(m, number, text, destination == nullptr) != nullptr;
                     });
}

// Writes control bits as the words that KemCsConfClientCameraControlFromString reads. The caller
// destructs the string on success; on failure it has already been released.
KemString* KemCsConfClientCameraControlConstructString(uint32_t bits, KemString* string)
{
    if (!string || !KemStringConstructDefault(string, Alloc()))
        return nullptr;
    const char* text = "";
    if (bits != 0)
    {
        // Both known bits give "Camera Visca" and one gives its own word. Unknown bits are dropped
        // if a known one is set, and "Unknown" is written only when no known bit is present. Zero
        // bits skip this and give an empty text.
        const bool camera = bits & KEM_CS_CONF_CLIENT_CONTROL_CAMERA, visca = bits & KEM_CS_CONF_CLIENT_CONTROL_VISCA;
        text = camera && visca ? "Camera Visca" : camera ? "Camera" : visca ? "Visca" : "Unknown";
    }
    if (!KemStringAssignCStr(string, text))
    {
        KemStringDestruct(string);
        return nullptr;
    }
    return string;
}

uint32_t KemCsConfClientCameraControlFromString(const char* text)
{
    // The two arrays are parallel: names[i] stands for bits[i], and the count of 2 passed below
    // must match both. The spelling has to agree with the words written by
    // KemCsConfClientCameraControlConstructString, or published controls will not be read back.
    static const char* const names[] = {"Camera", "Visca"};
    static const uint32_t bits[] = {KEM_CS_CONF_CLIENT_CONTROL_CAMERA, KEM_CS_CONF_CLIENT_CONTROL_VISCA};
    return KemCsConfDataWordsToBits(text, names, bits, 2, 0xFFFFFFFCu);
}

// Announces one camera as an Add entry in a one-row table and sends it as a Pub message. Resources
// are built step by step, and each failure releases those that came before it.
bool KemCsConfClientCameraPublish(KemCsConfClient* client, bool full, const char* cameraId, const char* name,
                                  const char* type, uint32_t controlBits, const char* source, uint32_t status)
{
    if (!client || !cameraId || !name || !type || !source)
        return false;
    KemString control, statusText;
    if (!KemCsConfClientCameraControlConstructString(controlBits, &control))
    {
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfClientCameraControlConstructString failed.");
        return false;
    }
    if (!KemCsConfDataCameraStatusConstructString(&statusText, status, Alloc()))
    {
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfDataCameraStatusConstructString failed.");
        KemStringDestruct(&control);
        return false;
    }
    KemCsConfDataParserCameraListType list;
    KemCsConfDataParserCameraListTypeConstructDefault(&list, Alloc());
    // altId and participantUri are set at construction and tie the camera to this participant, so
    // the caller supplies only the camera's own details.
    bool ok = KemCsConfDataMessageCameraListAdd(&list, KEMCSCONFDATAPARSERITEMTYPE_Add, KemStringGetCStr(&client->altId),
                                                cameraId, name, type, KemStringGetCStr(&control), source,
                                                KemStringGetCStr(&statusText), KemStringGetCStr(&client->participantUri));
    // The word strings are released right after the add, whether it worked or not, so the list
    // entry must not refer to them.
    KemStringDestruct(&control);
    KemStringDestruct(&statusText);
    if (!ok)
    {
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfDataMessageCameraListAdd failed.");
        KemCsConfDataParserCameraListTypeDestruct(&list);
        return false;
    }
    uint32_t number;
    {
        // The number is taken only after the list is complete, so earlier failures use none, while
        // a later failure leaves a gap. The lock covers just the counter and is released before
        // encoding and sending.
        Locked hold(client);
        number = client->publishNumber++;
    }
    KEM_LOG_INFO(Cat(), "ConfClientCameraPublish: Publishing Camera %s using message number %u.", cameraId, number);
    KemCsConfDataParserMessage message;
    KemString xml;
    // These flags record which objects exist. The comma expression below sets built as soon as the
    // message is constructed and before the table is added, so a failed add still gets its message
    // destructed. encoded is true only if xml was constructed.
    bool built = false, encoded = false;
    if (!KemCsConfDataMessageConstruct(&message, number, KEMCSCONFDATAPARSERMESSAGETYPES_Pub))
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfDataMessageConstruct failed to create message number %u.",
                      number);
    else if (!(built = true, KemCsConfDataMessageAddCameraTable(&message, full, &list)))
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfDataMessageAddCameraTable failed for message number %u.",
                      number);
    else if (!(encoded = KemCsConfDataMessageEncodeToXml(&xml, &message) != nullptr))
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: ConfDataMessageEncodeToXml failed for message number %u.",
                      number);
    // Encoding is finished or has failed by now, so the list and the message can go; only xml is
    // needed for the send.
    KemCsConfDataParserCameraListTypeDestruct(&list);
    if (built)
        KemCsConfDataParserMessageDestruct(&message);
    // Returns without touching xml, which exists only after a successful encode. The cause has
    // already been logged in the chain above.
    if (!encoded)
        return false;
    // The null target means that the publication is not addressed to one participant.
    const uint32_t code = KemLocalParticipantSendConferenceGenericData(client->localParticipant, nullptr, "ConfData",
                                                                        KemStringGetCStr(&xml));
    KemStringDestruct(&xml);
    if (code != 0)
    {
        KEM_LOG_ERROR(Cat(), "ConfClientCameraPublish: LocalParticipantSendConferenceGenericData failed for message number %u.",
                      number);
        return false;
    }
    return true;
}

uint32_t KemCsConfClientCameraGetList(KemCsConfClient* client, KemCsConfDataParserCameraListType* list)
{
    if (!client || !list)
        return 0;
    // The list is filled under the lock, so a notification handled on another thread cannot change
    // the camera table halfway through.
    Locked hold(client);
    return KemCsConfDataCameraTableGetList(&client->data.cameras, list);
}

uint32_t KemCsConfClientParticipantGetList(KemCsConfClient* client, KemCsConfDataParserParticipantListType* list)
{
    if (!client || !list)
        return 0;
    // Locked for the same reason as the camera list: ConfDataReceived updates this table too.
    Locked hold(client);
    return KemCsConfDataParticipantTableGetList(&client->data.participants, list);
}

// Reads one camera entry and turns its control and status words back into numbers. On false, info
// is left untouched.
bool KemCsConfClientCameraListGetInfo(const KemCsConfDataParserCameraListType* list, uint32_t index,
                                      KemCsConfClientCameraInfo* info)
{
    KemCsConfDataDeviceInfo d;
    if (!info || !KemCsConfDataMessageCameraListGetInfo(list, index, &d))
        return false;
    info->infoType = d.infoType;
    info->altId = d.altId;
    info->cameraId = d.id;
    info->name = d.name;
    info->type = d.type;
    // controlBits is written only if the entry has a control text, and status only if it has a
    // status text. Otherwise they keep their old contents, so callers must test hasControl and
    // hasStatus before reading them.
    info->hasControl = d.control != nullptr;
    if (d.control)
        info->controlBits = KemCsConfClientCameraControlFromString(KemStringGetCStr(d.control));
    info->source = d.source;
    info->hasStatus = d.status != nullptr;
    if (d.status)
        info->status = KemCsConfDataCameraStatusFromString(KemStringGetCStr(d.status));
    info->participantUri = d.participantUri;
    return true;
}

bool KemCsConfClientParticipantListGetInfo(const KemCsConfDataParserParticipantListType* list, uint32_t index,
                                           KemCsConfDataParticipantInfo* info)
{
    return KemCsConfDataMessageParticipantListGetInfo(list, index, info);
}

// Either output pointer may be null if the caller does not need that answer. A null client reports
// false for both.
void KemCsConfClientGetRecordingState(KemCsConfClient* client, bool* recording, bool* webcasting)
{
    bool r = false, w = false;
    if (client)
    {
        // Both counts are read under one lock, so the two answers describe the same moment. A
        // state is on while its count is above zero: two recordings and no webcast give true and
        // false.
        Locked hold(client);
        r = client->data.recorders.recordingCount > 0;
        w = client->data.recorders.webcastingCount > 0;
    }
    if (recording)
        *recording = r;
    if (webcasting)
        *webcasting = w;
}
