// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/Fecc/AppFeccConference.h"

#include <cstring>
#include <string>
#include <vector>

#include "ClientConference/KemClientConference.h"
#include "CsConfClient/KemCsConfClient.h"
#include "Os/KemLog.h"
#include "Os/KemSessionEntryGate.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/call/KemLocalParticipant.h"

namespace
{

int Cat()
{
    return AppLogCategory();
}

// What one call's set-up built. The gate keeps the conference client alive while a callback
// of the local participant is inside it: teardown closes the gate before destructing it.
struct Binding
{
    // A copy made at set-up, so the caller's AppFeccLogic may go away, while whatever its data
    // pointer leads to has to outlive the binding.
    AppFeccLogic logic;
    // Borrowed, like the renderer below: DestructConference releases neither, so both must stay
    // valid until teardown. The renderer may be null, in which case pin and video-mode requests
    // return false.
    KemLocalParticipant* lp;
    KemAppRenderer* renderer;
    KemCsConfClient client;
    // Set only when gateBuilt is also set, because construction of the client is skipped without a
    // gate. DestructConference relies on this when it checks the client inside its gate branch.
    bool clientBuilt;
    KemSessionEntryGate gate;
    bool gateBuilt;
};

// Used only to notice a set-up left over from an earlier call. The service functions find their
// binding through the data pointer, not through this variable.
Binding* g_binding; // one call at a time, as the module

Binding* B(void* data)
{
    return static_cast<Binding*>(data);
}

// Runs f with the conference client while the set-up's gate is open.
template <class F> bool WithClient(Binding* b, F f)
{
    // A missing binding, a gate that was never built and a closed gate all end here with false, so
    // a late call during teardown becomes a failed send instead of touching a destructed client.
    if (!b || !b->gateBuilt || !KemSessionEntryGateEnter(&b->gate))
        return false;
    // The gate is also entered when the client failed to construct; f is then skipped and the
    // result is false. A false result therefore means either that f did not run or that f itself
    // reported failure.
    const bool ok = b->clientBuilt && f(&b->client);
    KemSessionEntryGateLeave(&b->gate);
    return ok;
}

// Null when the application gave no configuration getter or the getter has nothing to return. Each
// option below chooses its own default for that case.
AppConfiguration* Config(Binding* b)
{
    return b->logic.configuration ? b->logic.configuration(b->logic.data) : nullptr;
}

// Without a configuration the answer is no: the local camera is not offered for steering unless
// the option is set.
bool EndpointOption(void* data)
{
    AppConfiguration* c = Config(B(data));
    return c && AppConfigurationGetFeccEndpoint(c) != 0;
}

// Without a configuration the answer is yes, the opposite of EndpointOption. Set-up also asks this
// to decide whether camera-table changes are listened to.
bool ControllerOption(void* data)
{
    AppConfiguration* c = Config(B(data));
    return !c || AppConfigurationGetFeccController(c) != 0;
}

// Null becomes an empty string, and longer text is cut to size - 1 characters plus the terminator,
// so a 257-byte URI field holds at most 256 characters.
void CopyField(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

// Calls f(participant, URI text, first video source or null) for each remote participant of
// the call, the lock its sources and selection are written under held, until f gives true.
template <class F> void ForEachParticipant(Binding* b, F f)
{
    KemVector_KemVoidPtr all;
    if (!KemVector_KemVoidPtrConstructDefault(&all, KemAllocatorGetDefault()))
        return;
    // Fills the vector with participants that each have to be released, which is why the loop
    // below runs to the end even after f has finished.
    KemLocalParticipantGetRemoteParticipants(b->lp, &all);
    KemString uri;
    KemStringConstructDefault(&uri, KemAllocatorGetDefault());
    bool done = false;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
    {
        KemRemoteParticipant* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, i));
        // After f has returned true, the remaining participants skip this block and are only
        // released. One whose URI cannot be read is passed over without calling f.
        if (!done && KemRemoteParticipantGetUriString(p, &uri))
        {
            // A conference member's sources change under the conference's lock, the
            // point-to-point peer's under the local participant's.
            KemMutex* lock = p->conference ? &p->conference->lock : &b->lp->lock;
            KemMutexLock(lock);
            KemRemoteSource* video = nullptr;
            // Stops at the first source of type video; video stays null when the participant has
            // none, and f is still called.
            for (void** it = p->sources.begin; !video && it != p->sources.end; ++it)
                if (static_cast<KemRemoteSource*>(*it)->source.type == KemMediaTypeVideo)
                    video = static_cast<KemRemoteSource*>(*it);
            // f runs with the lock held, and the URI text and source pointer are guaranteed only
            // for the duration of the call. Anything needed later must be copied or referenced
            // inside f.
            done = f(p, KemStringGetCStr(&uri), video);
            KemMutexUnlock(lock);
        }
        KemRemoteParticipantRelease(p);
    }
    KemStringDestruct(&uri);
    KemVector_KemVoidPtrDestruct(&all);
}

// The remote participants of the call with their URIs, names, video and selection positions.
uint32_t GetParticipants(void* data, AppFeccParticipant* out, uint32_t max)
{
    uint32_t n = 0;
    // The callback writes an entry before it compares n with max, so a zero max has to be turned
    // away here or out[0] would be written.
    if (max == 0)
        return 0;
    ForEachParticipant(B(data), [&](KemRemoteParticipant* p, const char* uri, KemRemoteSource* video) {
        AppFeccParticipant& e = out[n++];
        memset(&e, 0, sizeof e);
        CopyField(e.uri, sizeof e.uri, uri);
        CopyField(e.displayName, sizeof e.displayName, KemRemoteParticipantGetDisplayName(p));
        e.hasVideo = video != nullptr;
        // The selection position is read from the generation field. Negative values and values
        // above KEM_CLIENT_CONFERENCE_NOT_SELECTED are all reported as not selected, so -1 gives
        // that constant while 3 stays 3.
        const int32_t position = p->generation;
        e.selectedPosition = position < 0 || position > int32_t(KEM_CLIENT_CONFERENCE_NOT_SELECTED)
                                 ? KEM_CLIENT_CONFERENCE_NOT_SELECTED
                                 : uint32_t(position);
        // Ends the walk once the array is full; with max 24, the 24th entry is the last one
        // written.
        return n == max;
    });
    return n;
}

// The first video source of the participant with this URI (one reference), or null.
KemRemoteSource* FirstVideoSource(Binding* b, const char* uri)
{
    KemRemoteSource* found = nullptr;
    ForEachParticipant(b, [&](KemRemoteParticipant*, const char* text, KemRemoteSource* video) {
        // The URI comparison is exact and case-sensitive.
        if (strcmp(text, uri) != 0)
            return false;
        // The reference is taken while the lock is still held, so the source outlives the unlock;
        // the caller must release it. A matching participant without video still ends the search,
        // with null as the result.
        if ((found = video))
            KemRemoteSourceAddReference(found);
        return true;
    });
    return found;
}

// The renderer's pin (or video mode) on the participant's first video source.
bool ApplyMode(void* data, const char* uri, uint32_t mode, bool pin)
{
    Binding* b = B(data);
    KemRemoteSource* source = b->renderer ? FirstVideoSource(b, uri) : nullptr;
    if (!source)
        return false;
    // Pinning reports the renderer's own result. The video-mode call contributes none, so true
    // there means only that a source was found and the request was handed over.
    const bool ok = pin ? KemAppRendererPinVideo(b->renderer, source, mode)
                        : (KemAppRendererSetVideoMode(b->renderer, source, mode), true);
    // Gives back the reference taken by FirstVideoSource, whatever the renderer answered.
    KemRemoteSourceRelease(source);
    return ok;
}

bool SetVideoMode(void* data, const char* uri, uint32_t mode)
{
    return ApplyMode(data, uri, mode, false);
}

bool PinVideo(void* data, const char* uri, uint32_t mode)
{
    return ApplyMode(data, uri, mode, true);
}

int32_t SendGenericData(void* data, const char* type, const char* text, uint32_t length)
{
    return int32_t(KemLocalParticipantSendGenericData(B(data)->lp, type, text, length));
}

int32_t SendConferenceData(void* data, const char* dataId, const char* text, uint32_t length)
{
    // Conference data travels as a terminated text.
    const std::string body(text, length);
    return int32_t(KemLocalParticipantSendConferenceGenericData(B(data)->lp, nullptr, dataId, body.c_str()));
}

// Announces the local camera under the id "camera", the same id that CameraStart and Visca address
// on the remote side, with both plain camera control and VISCA offered.
bool PublishCamera(void* data)
{
    return WithClient(B(data), [](KemCsConfClient* c) {
        return KemCsConfClientCameraPublish(c, true, "camera", "ZivraRoom Camera", "unknown",
                                            KEM_CS_CONF_CLIENT_CONTROL_CAMERA | KEM_CS_CONF_CLIENT_CONTROL_VISCA, "",
                                            KemCsConfDataCameraStatusReady);
    });
}

bool CameraStart(void* data, const char* uri, const char* axis, const char* direction, uint32_t timeout)
{
    uint32_t value = 0;
    // A null pointer means the axis is not moved. Pointers are needed because 0 is itself a
    // direction: Right, Down and Out are 0. Exactly one of the three is set per call.
    const uint32_t *pan = nullptr, *tilt = nullptr, *zoom = nullptr;
    // "Pan" with "Left" stores the Left value and points pan at it, leaving tilt and zoom null.
    // The pointers refer to the local value, which stays alive through the synchronous WithClient
    // call below.
    if (!strcmp(axis, "Pan"))
        value = !strcmp(direction, "Left") ? KEMCSCONFMSGPARSERCAMERAPANTYPE_Left : KEMCSCONFMSGPARSERCAMERAPANTYPE_Right,
        pan = &value;
    else if (!strcmp(axis, "Tilt"))
        value = !strcmp(direction, "Up") ? KEMCSCONFMSGPARSERCAMERATILTTYPE_Up : KEMCSCONFMSGPARSERCAMERATILTTYPE_Down,
        tilt = &value;
    else if (!strcmp(axis, "Zoom"))
        value = !strcmp(direction, "In") ? KEMCSCONFMSGPARSERCAMERAZOOMTYPE_In : KEMCSCONFMSGPARSERCAMERAZOOMTYPE_Out,
        zoom = &value;
    else
        return false;
    return WithClient(B(data), [&](KemCsConfClient* c) {
        return KemCsConfClientCameraDefaultControlStart(c, uri, "camera", pan, tilt, zoom, nullptr, timeout);
    });
}

// The bytes are copied into a buffer object for the client. That buffer is destructed on the
// common path after the send, so it is also freed when the gate refuses entry.
bool Visca(void* data, const char* uri, const uint8_t* bytes, uint32_t length, bool response)
{
    KemDataBuffer buffer;
    if (!KemDataBufferConstruct(&buffer, length, KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(Cat(), "failed to create DataBuffer");
        return false;
    }
    memcpy(buffer.data, bytes, length);
    buffer.length = length;
    const bool ok = WithClient(B(data), [&](KemCsConfClient* c) {
        return response ? KemCsConfClientCameraViscaControlResponse(c, uri, "camera", &buffer)
                        : KemCsConfClientCameraViscaControlCommand(c, uri, "camera", &buffer);
    });
    KemDataBufferDestruct(&buffer);
    return ok;
}

bool SendText(void* data, const char* destination, const char* text)
{
    return WithClient(B(data),
                      [&](KemCsConfClient* c) { return KemCsConfClientTextMessageSend(c, destination, text); });
}

void ConferenceGenericData(void* data, const char* sourceId, const char* dataId, const char* bytes, uint32_t length)
{
    Binding* b = B(data);
    // Makes a terminated copy, since the client is handed a plain C string. Null bytes become an
    // empty text whatever length says.
    const std::string text(bytes ? bytes : "", bytes ? length : 0);
    // The way back for data that OnConferenceData gave to the module and the module did not keep
    // as ZCAP. The client parses it and reports changes through the callbacks registered at
    // set-up.
    WithClient(b, [&](KemCsConfClient* c) {
        KemCsConfClientGenericDataReceived(c, b->lp, sourceId, dataId, text.c_str(), nullptr);
        return true;
    });
}

uint32_t GetConferenceParticipants(void* data, AppFeccConferenceParticipant* out, uint32_t max)
{
    // Counts only rows that were read. If the gate is closed or the list cannot be constructed it
    // stays 0, which the caller cannot tell from an empty table.
    uint32_t n = 0;
    WithClient(B(data), [&](KemCsConfClient* c) {
        KemCsConfDataParserParticipantListType list;
        if (!KemCsConfDataParserParticipantListTypeConstructDefault(&list, KemAllocatorGetDefault()))
            return false;
        const uint32_t count = KemCsConfClientParticipantGetList(c, &list);
        for (uint32_t i = 0; i < count && n < max; ++i)
        {
            KemCsConfDataParticipantInfo info;
            if (!KemCsConfClientParticipantListGetInfo(&list, i, &info))
            {
                KEM_LOG_WARNING(Cat(), "UpdateParticipantMap - KemCsConfClientParticipantListGetInfo error");
                // A row that cannot be read uses no slot in out: with three rows and the second
                // unreadable, entries 0 and 1 hold rows one and three.
                continue;
            }
            AppFeccConferenceParticipant& p = out[n++];
            memset(&p, 0, sizeof p);
            // The info fields are pointers that may be null when the table lacks a value; text
            // then becomes empty and numbers become 0. Everything is copied before the list is
            // destructed.
            CopyField(p.uri, sizeof p.uri, info.participantUri ? KemStringGetCStr(info.participantUri) : "");
            CopyField(p.userId, sizeof p.userId, info.userId ? KemStringGetCStr(info.userId) : "");
            p.type = info.clientType ? *info.clientType : 0;
            p.clearance = info.clearance ? *info.clearance : 0;
            p.videoBlocked = info.videoBlocked ? *info.videoBlocked : 0;
            p.shareBlocked = info.shareBlocked ? *info.shareBlocked : 0;
            p.audioBlocked = info.audioBlocked ? *info.audioBlocked : 0;
        }
        KemCsConfDataParserParticipantListTypeDestruct(&list);
        return true;
    });
    return n;
}

// Frees the binding that serves as data for all the services, so nothing may call a service with
// it afterwards. It runs either from the module's teardown or from a set-up the module refused.
void DestructConference(void* data)
{
    Binding* b = B(data);
    if (b->gateBuilt)
    {
        // Nothing of the local participant reaches the client once the gate is closed.
        KemSessionEntryGateClose(&b->gate);
        if (b->clientBuilt)
            KemCsConfClientDestruct(&b->client);
        KemSessionEntryGateDestruct(&b->gate);
    }
    if (g_binding == b)
        g_binding = nullptr;
    delete b;
}

// ---- from the local participant and the conference client to the module ----

bool OnCameraData(const char*, const char* body, uint32_t length, void*, KemLocalParticipant*)
{
    AppFeccOnFeccInfo(body, length);
    return true;
}

void OnConferenceData(KemLocalParticipant*, const char* source, const char* dataId, const char* text, void*)
{
    AppFeccOnGeneralConferenceData(source, dataId, text, text ? uint32_t(strlen(text)) : 0);
}

void OnCameraList(KemCsConfClient* client, void*, bool, const KemCsConfDataParserCameraListType*)
{
    // The whole table, not the change: the list is rebuilt from every camera.
    KemCsConfDataParserCameraListType list;
    // On failure the module is not called at all, so its present list stays as it was instead of
    // being emptied.
    if (!KemCsConfDataParserCameraListTypeConstructDefault(&list, KemAllocatorGetDefault()))
        return;
    const uint32_t count = KemCsConfClientCameraGetList(client, &list);
    std::vector<std::string> uris;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemCsConfClientCameraInfo info;
        if (KemCsConfClientCameraListGetInfo(&list, i, &info) && info.participantUri)
            uris.emplace_back(KemStringGetCStr(info.participantUri));
    }
    KemCsConfDataParserCameraListTypeDestruct(&list);
    // Filled only after uris is complete, because growing that vector may move its strings and
    // leave earlier c_str pointers dangling. The pointers are good only during the call below.
    std::vector<const char*> texts;
    for (const std::string& u : uris)
        texts.push_back(u.c_str());
    AppFeccOnCameraList(texts.data(), uint32_t(texts.size()));
}

// Translates an optional 0 or 1 into a word: for pan, 0 gives "Right" and 1 gives "Left". An
// absent axis and any other value both give null, which the module takes as no movement on that
// axis.
const char* Direction(const uint32_t* value, const char* zero, const char* one)
{
    return !value ? nullptr : *value == 0 ? zero : *value == 1 ? one : nullptr;
}

void OnCameraStart(KemCsConfClient*, void*, const char* source, const KemString*, const uint32_t* pan,
                   const uint32_t* tilt, const uint32_t* zoom, const uint32_t*, uint32_t)
{
    // Direction depends on these constants being 0; a change in the parser's enumeration stops the
    // build here instead of reversing cameras.
    static_assert(KEMCSCONFMSGPARSERCAMERAPANTYPE_Right == 0 && KEMCSCONFMSGPARSERCAMERATILTTYPE_Down == 0 &&
                      KEMCSCONFMSGPARSERCAMERAZOOMTYPE_Out == 0,
                  "direction values");
    AppFeccOnCameraStart(source, Direction(pan, "Right", "Left"), Direction(tilt, "Down", "Up"),
                         Direction(zoom, "Out", "In"));
}

void OnVisca(const char* source, const KemDataBuffer* data, bool response)
{
    AppFeccOnVisca(source, data ? data->data : nullptr, data ? data->length : 0, response);
}

void OnRecorderList(KemCsConfClient* client, void*, bool, const KemCsConfDataParserRecorderListType*)
{
    bool recording = false, webcasting = false;
    // The state is asked from the client as a whole, so the change passed to the callback is not
    // needed.
    KemCsConfClientGetRecordingState(client, &recording, &webcasting);
    AppFeccOnRecorderList(recording, webcasting);
}

void OnText(KemCsConfClient*, void*, const char* source, const KemString* text, bool broadcast)
{
    AppFeccOnTextMessage(source, text ? KemStringGetCStr(text) : nullptr, broadcast);
}

void OnParticipantList(KemCsConfClient*, void*, bool, const KemCsConfDataParserParticipantListType*)
{
    // False tells the module that the conference, not the renderer, reported the change.
    AppFeccUpdateParticipantsList(false);
}

} // namespace

bool AppFeccConfClientInit(const AppFeccLogic* logic, KemLocalParticipant* lp, KemAppRenderer* renderer,
                           KemTimerManager* timerManager, KemAllocator* allocator)
{
    if (!logic || !lp)
        return false;
    // The module's teardown calls back into DestructConference, which deletes the old binding and
    // clears g_binding before the new one is made.
    if (g_binding)
        AppFeccConfClientUninit(); // a set-up left over from an earlier call
    Binding* b = new Binding{};
    b->logic = *logic;
    b->lp = lp;
    b->renderer = renderer;
    g_binding = b;
    b->gateBuilt = KemSessionEntryGateConstruct(&b->gate, true, KemAllocatorGetDefault()) != nullptr;

    // The conference client first: it sends nothing and calls nothing until data is routed to it.
    KemCsConfClientCallbacks cb{};
    // The options are read through the binding, so its logic must be filled in by now. With the
    // controller option off, camera-table changes are not delivered; the choice is made once per
    // set-up.
    if (ControllerOption(b))
        cb.cameraListChanged = OnCameraList;
    cb.cameraStart = OnCameraStart;
    cb.viscaCommand = [](KemCsConfClient*, void*, const char* source, const KemString*, const KemDataBuffer* d) {
        OnVisca(source, d, false);
    };
    cb.viscaResponse = [](KemCsConfClient*, void*, const char* source, const KemString*, const KemDataBuffer* d) {
        OnVisca(source, d, true);
    };
    cb.recorderListChanged = OnRecorderList;
    cb.text = OnText;
    cb.participantListChanged = OnParticipantList;
    b->clientBuilt = b->gateBuilt && KemCsConfClientConstruct(&b->client, lp, &cb, b) != nullptr;
    if (!b->clientBuilt)
        KEM_LOG_ERROR(Cat(), "Failed to construct ConfClient");

    AppFeccServices s{};
    s.data = b;
    // Passed on as null when the application gave none, unlike the other getters, which are
    // wrapped with a default answer.
    s.callState = logic->callState ? [](void* d) { return B(d)->logic.callState(B(d)->logic.data); }
                                   : static_cast<uint32_t (*)(void*)>(nullptr);
    s.hasConferenceObjects = [](void* d) {
        // A missing function counts as yes here, while a missing lectureMode or portalFeature
        // counts as no.
        return !B(d)->logic.hasConferenceObjects || B(d)->logic.hasConferenceObjects(B(d)->logic.data);
    };
    s.lectureMode = [](void* d) { return B(d)->logic.lectureMode && B(d)->logic.lectureMode(B(d)->logic.data); };
    s.localEndpointId = [](void* d) {
        return B(d)->logic.localEndpointId ? B(d)->logic.localEndpointId(B(d)->logic.data) : nullptr;
    };
    s.feccEndpointOption = EndpointOption;
    s.feccControllerOption = ControllerOption;
    s.sendOutEvent = [](void* d, uint32_t event, const void* record, uint32_t size) {
        if (B(d)->logic.sendOutEvent)
            B(d)->logic.sendOutEvent(B(d)->logic.data, event, record, size);
    };
    s.getParticipants = GetParticipants;
    s.setVideoMode = SetVideoMode;
    s.pinVideo = PinVideo;
    s.sendGenericData = SendGenericData;
    s.sendConferenceData = SendConferenceData;
    s.publishCamera = PublishCamera;
    s.cameraStart = CameraStart;
    s.visca = Visca;
    s.sendText = SendText;
    s.conferenceGenericData = ConferenceGenericData;
    s.getConferenceParticipants = GetConferenceParticipants;
    s.portalFeature = [](void* d, uint32_t feature) {
        return B(d)->logic.portalFeature && B(d)->logic.portalFeature(B(d)->logic.data, feature);
    };
    s.guestTag = [](void* d) { return B(d)->logic.guestTag ? B(d)->logic.guestTag(B(d)->logic.data) : nullptr; };
    s.postInEvent = [](void* d, uint32_t event, const void* record, uint32_t size) {
        if (B(d)->logic.postInEvent)
            B(d)->logic.postInEvent(B(d)->logic.data, event, record, size);
    };
    s.destructConference = DestructConference;
    // This is the overload that takes the services table. It copies the table, so the local s may
    // go out of scope.
    AppFeccConfClientInit(&s, timerManager, allocator);
    if (!AppFeccGetZcapClient())
    {
        // The module refused the set-up (logged there) and will not tear it down.
        DestructConference(b);
        return false;
    }
    if (b->clientBuilt)
    {
        KemLocalParticipantCallbacks routed;
        {
            KemMutexGuard g(&lp->lock);
            // Starts from the callbacks already in place so that only conferenceGenericData is
            // replaced and the rest keep working. The lock covers just the copy and is dropped
            // before the new set is installed.
            routed = lp->callbacks;
        }
        routed.conferenceGenericData = OnConferenceData;
        KemLocalParticipantSetCallbacks(lp, &routed);
    }
    KEM_LOG_DEBUG(Cat(), "Registering for FECC Data - KemLocalParticipantRegisterGenericDataCallback");
    // A failed registration is logged but does not change the return value; "Camera" generic data
    // then does not reach OnCameraData.
    if (!KemLocalParticipantRegisterGenericDataCallback(lp, "Camera", OnCameraData, nullptr))
        KEM_LOG_ERROR(Cat(), "Registration for FECC ZCAP events failed");
    // False here does not mean that nothing was set up: the module and its ZCAP client remain, and
    // services that need the conference client fail through WithClient. Teardown is still
    // required, unlike after the refusal above.
    return b->clientBuilt;
}
