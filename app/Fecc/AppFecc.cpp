/*
 * Relays far-end camera control, conference texts and participant information between the
 * conference services, a ZCAP client and the GUI. One process-wide State, guarded by its lock,
 * holds the camera list, the pin, the recording flags and the participant tables. Incoming data
 * updates that state and queues event records, which Flush sends after it has released the lock.
 * Requests from the GUI go out through a held copy of the services. Camera commands follow the
 * source of the last camera list: the ZCAP client after a ZCAP notify, the direct camera services
 * after a plain list. AppFeccConfClientInit must run first; AppFeccConfClientUninit ends the use
 * of client and services before it destroys the conference.
 */
#include "app/Fecc/AppFecc.h"

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Cs/confdata/KemCsConfDataMessage.h"
#include "appframework/call/KemClientUtils.h"
#include "app/Config/AppLog.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapTransaction.h"

namespace
{

int Cat()
{
    return AppLogCategory();
}

// ZCAP camera number (application numbering of the transactions) : client-API code.
constexpr struct
{
    // Codes 0 to 5 are pan right, pan left, tilt up, tilt down, zoom in and zoom out, in the order
    // of kDirections; ZCAP number 4 is therefore pan right. Code 6 has no row.
    uint32_t zcap;
    uint32_t code;
} kCameraMap[] = {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {5, 4}, {6, 5}, {7, 7}};

// Returns false and leaves *code untouched for a number without a row: 3 gives code 1, while 8
// gives false.
bool ZcapToCode(uint32_t zcap, uint32_t* code)
{
    for (const auto& row : kCameraMap)
        if (row.zcap == zcap)
            return *code = row.code, true;
    return false;
}

// Searches the same table the other way, so the two directions cannot disagree. Code 5 gives 6;
// code 6 returns false and leaves *zcap untouched.
bool CodeToZcap(uint32_t code, uint32_t* zcap)
{
    for (const auto& row : kCameraMap)
        if (row.code == code)
            return *zcap = row.zcap, true;
    return false;
}

// Owns a byte copy of its record, because the record queued is usually a local variable that is
// gone by the time Flush sends it.
struct OutEvent
{
    uint32_t event;
    std::vector<uint8_t> record;
};

// One camera that may be steered. A privacy of 0 makes it count as controllable; another value
// keeps it in the list but out of the count that goes to the GUI.
struct Entry
{
    char uri[APP_FECC_URI_SIZE];
    uint8_t privacy;
};

// The state shared by the API functions, the ZCAP callbacks and the teardown. Fields from valid
// down to participantUris, and pending, belong to lock; users belongs to usersLock.
struct State
{
    std::mutex lock;
    // Held while the ZCAP client is used from outside its worker and while it is made or
    // destroyed, so that nobody uses a client being destroyed. Taken before lock, never
    // under it; the worker never takes it.
    std::mutex zcapLock;
    // Set between a successful init and the start of teardown. Code that drops the lock to read
    // from the services has to test it again before it changes the list, since teardown may have
    // begun meanwhile.
    bool valid = false;
    bool started = false;
    // Chooses the route of outgoing camera commands. A ZCAP notify with a camera list sets it,
    // AppFeccOnCameraList clears it, so the last list to arrive decides.
    bool feccOverZcap = false;
    AppFeccServices services{};
    AppZcapClient* zcap = nullptr;
    // The first count elements are in use, ordered by the participants' selected position as far
    // as that is known.
    Entry entries[APP_FECC_MAX_ENTRIES];
    uint32_t count = 0;
    // When set, pinnedUri names the pinned participant. QueueStatus needs the URI for its event,
    // so the two are cleared there after the record is filled.
    bool pinned = false;
    char pinnedUri[APP_FECC_URI_SIZE] = {};
    bool recording = false;
    bool webcasting = false;
    // The participant map: the conference's participant table, user id -> (user id, URI) and
    // URI -> index in the table.
    std::vector<AppFeccConferenceParticipant> participants;
    std::map<std::string, std::pair<std::string, std::string>> userIds;
    std::map<std::string, uint32_t> participantUris;
    // Copies of the services in use outside the lock (HeldServices): teardown waits until
    // none is left, so that what their data points to outlives every call through them.
    std::mutex usersLock;
    std::condition_variable usersGone;
    uint32_t users = 0;
    // Work of one call, done after the lock is released.
    std::vector<OutEvent> pending;
    // The participants' count (OUT 200600 and 1202) comes from two threads, the renderer's
    // callback and the conference's participant list. Each reporter takes a ticket before it
    // reads the count; a count is kept only when no later ticket's count is kept already, so
    // the kept count was read after the last change reported. One reporter at a time sends
    // (countSending), again until the kept count is out: the last event carries it.
    uint64_t countTickets = 0;
    uint64_t countKeptTicket = 0;
    uint64_t countSentTicket = 0;
    uint32_t countKept = 0;
    bool countSending = false;
};

// The state is reached through this function rather than through the data pointer of the
// callbacks. The static is built on first use, which C++ makes thread-safe.
State& S()
{
    static State* state = new State; // lives for the process: callbacks may outlive teardown
    return *state;
}

thread_local uint32_t t_held; // this thread's HeldServices

// A copy of the module's services for calls made without the module's lock. Taken under the
// lock; until it is dropped, teardown waits (unless teardown runs on this very thread, from
// inside one of the calls).
struct HeldServices : AppFeccServices
{
    // Starts with no callback set, so a holder on which Take was not called offers no service and
    // its destructor leaves the counters alone.
    HeldServices() : AppFeccServices{} {}
    // A copy would drop the same hold twice and bring users down too early, so copying is ruled
    // out.
    HeldServices(const HeldServices&) = delete;
    HeldServices& operator=(const HeldServices&) = delete;
    ~HeldServices()
    {
        if (!held)
            return;
        State& s = S();
        --t_held;
        // A lock of its own, because holders are dropped both with and without the module's lock.
        // In AppFeccSendCameraControl, for one, the early returns destroy the holder while the
        // module's lock is still held; taking that one here would deadlock.
        std::lock_guard<std::mutex> g(s.usersLock);
        if (--s.users == 0)
            s.usersGone.notify_all();
    }
    // Call with the module's lock held.
    void Take(State& s)
    {
        // A second call keeps the first copy. Counting twice would leave one user behind, as the
        // destructor takes off just one.
        if (held)
            return;
        static_cast<AppFeccServices&>(*this) = s.services;
        held = true;
        ++t_held;
        // Nested inside the module's lock. Code that holds usersLock must therefore not go for the
        // module's lock, or the two orders could block each other.
        std::lock_guard<std::mutex> g(s.usersLock);
        ++s.users;
    }
    bool held = false;
};

// Waits until no other thread uses a copy of the services.
void WaitForUsers(State& s)
{
    std::unique_lock<std::mutex> g(s.usersLock);
    s.usersGone.wait(g, [&] { return s.users <= t_held; });
}

// Appends the raw bytes of the record to pending, for Flush to send; call with the lock held. The
// record must be plain data of fixed layout: a uint32_t count becomes 4 bytes, a structure its
// full size including padding.
template <class R> void Queue(State& s, uint32_t event, const R& record)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    s.pending.push_back({event, std::vector<uint8_t>(bytes, bytes + sizeof record)});
}

// Sends what was queued under the lock; call without it.
void Flush(std::unique_lock<std::mutex>& held)
{
    State& s = S();
    std::vector<OutEvent> out;
    // The swap leaves pending empty for other threads, so an event taken here cannot be sent a
    // second time by their Flush.
    out.swap(s.pending);
    HeldServices services;
    // Has to happen before the unlock: from then on teardown may replace s.services, and this hold
    // is what keeps the receiver's data alive during the sends.
    services.Take(s);
    held.unlock();
    for (const OutEvent& e : out)
        if (services.sendOutEvent)
            services.sendOutEvent(services.data, e.event, e.record.data(), uint32_t(e.record.size()));
}

// Copies a URI into a 257-byte field; a longer one is refused, never cut into another.
bool CopyUri(char (&out)[APP_FECC_URI_SIZE], const char* uri)
{
    // The search stops at the field size, so 256 characters plus terminator still fit and 257 are
    // refused. A null URI is refused too. On refusal the target keeps its old contents.
    if (!uri || strnlen(uri, APP_FECC_URI_SIZE) >= APP_FECC_URI_SIZE)
        return false;
    strcpy(out, uri);
    return true;
}

// Copies text into a field of size bytes, cut at a whole UTF-8 character.
void CopyText(char* out, size_t size, const char* text)
{
    size_t n = text ? strnlen(text, size) : 0;
    if (n >= size)
    {
        // Example with size 4 and the bytes 61 62 E2 82 AC: n starts at 3, byte 82 continues a
        // character, so n drops to 2, where E2 starts one. The result is 61 62 and the terminator,
        // without half a character.
        n = size - 1;
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
            --n; // text[n] continues a character: cut before the character it belongs to
    }
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

// Looks for the local endpoint id inside the URI. The id must not be empty, because strstr finds
// an empty string in every text and each participant would then count as local.
bool IsLocal(const AppFeccServices& sv, const char* uri)
{
    const char* id = sv.localEndpointId ? sv.localEndpointId(sv.data) : nullptr;
    return id && *id && uri && strstr(uri, id);
}

// A missing callState service reads as no active call.
bool CallActive(const AppFeccServices& sv)
{
    const uint32_t st = sv.callState ? sv.callState(sv.data) : AppFeccCallOther;
    return st == AppFeccCallJoining || st == AppFeccCallJoined;
}

// Stricter than CallActive: joining is not enough, and the conference objects must exist. Camera
// commands and the GUI's list request depend on it.
bool Joined(const AppFeccServices& sv)
{
    return sv.hasConferenceObjects && sv.hasConferenceObjects(sv.data) && sv.callState &&
           sv.callState(sv.data) == AppFeccCallJoined;
}

// Calls the service, so it is used without the module's lock. The result is a snapshot of at most
// 64 participants; a missing service gives an empty list.
std::vector<AppFeccParticipant> Participants(const AppFeccServices& sv)
{
    std::vector<AppFeccParticipant> list(64);
    const uint32_t n = sv.getParticipants ? sv.getParticipants(sv.data, list.data(), uint32_t(list.size())) : 0;
    // The service's count may exceed the room it was given, so it is limited to the buffer: 70
    // reported leaves 64 entries, 3 leaves 3.
    list.resize(n < list.size() ? n : list.size());
    return list;
}

// The pointer leads into the caller's vector and is good for as long as that vector lives
// unchanged. Null means that no participant has this URI.
const AppFeccParticipant* Find(const std::vector<AppFeccParticipant>& list, const char* uri)
{
    for (const AppFeccParticipant& p : list)
        if (strncmp(p.uri, uri, APP_FECC_URI_SIZE) == 0)
            return &p;
    return nullptr;
}

// Walks the used part of the list, so entries 0, 1, 0 in privacy give 2.
uint32_t Controllable(const State& s)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < s.count; ++i)
        n += s.entries[i].privacy ? 0 : 1;
    return n;
}

// The event carries the number of controllable cameras, not the length of the list. Nothing is
// queued outside a call that is joining or joined.
void QueueListUpdated(State& s)
{
    if (CallActive(s.services))
    {
        const uint32_t n = Controllable(s);
        Queue(s, ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, n);
    }
}

// Ends a pin and tells the GUI why. Reason 0 comes from a rebuilt list that lacks the pinned
// camera, reason 1 from a privacy update of it.
void QueueStatus(State& s, uint32_t reason)
{
    ZivraClientFeccStatusRecord r{};
    r.reason = reason;
    // Must come before the pin is cleared, else the event would go out with an empty URI.
    CopyUri(r.participantUri, s.pinnedUri);
    Queue(s, ZIVRA_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, r);
    s.pinned = false;
    s.pinnedUri[0] = 0;
}

// Rebuilds the list from uris (under the lock; participants read before it was taken).
void ProcessFeccList(State& s, const std::vector<std::string>& uris, const std::vector<AppFeccParticipant>& people)
{
    memset(s.entries, 0, sizeof s.entries);
    s.count = 0;
    for (const std::string& uri : uris)
    {
        if (s.count == APP_FECC_MAX_ENTRIES)
            break;
        if (IsLocal(s.services, uri.c_str()))
            continue;
        // The slot is claimed by the increment at the end of the loop. A refused URI leaves count
        // as it was, and the next one reuses the slot.
        Entry& e = s.entries[s.count];
        if (!CopyUri(e.uri, uri.c_str()))
        {
            KEM_LOG_ERROR(Cat(), "FECC participant URI of %u characters refused", unsigned(uri.size()));
            continue;
        }
        const AppFeccParticipant* p = Find(people, e.uri);
        if (!p)
            KEM_LOG_DEBUG(Cat(), "Failed to get details of remote participant of FECC Participant with URI = %s", e.uri);
        // A camera whose participant is not known yet gets 0 and so counts as controllable;
        // AppFeccOnGuiGetFeccListRequest corrects the value later from the participant's own
        // state.
        e.privacy = p && !p->hasVideo ? 1 : 0;
        ++s.count;
    }
    // By selection position, ascending; entries whose participant is unknown stay where they are.
    for (uint32_t i = 0; i < s.count; ++i)
    {
        const AppFeccParticipant* pi = Find(people, s.entries[i].uri);
        if (!pi)
            continue;
        uint32_t position = pi->selectedPosition;
        for (uint32_t j = i + 1; j < s.count; ++j)
        {
            const AppFeccParticipant* pj = Find(people, s.entries[j].uri);
            if (pj && pj->selectedPosition < position)
            {
                std::swap(s.entries[i], s.entries[j]);
                // The entry now at i is the one just moved there, so the following comparisons
                // must use its position. With the old value, a later entry of a higher position
                // could push it out again.
                position = pj->selectedPosition;
            }
        }
    }
    // Checked after the rebuild and before the list event is queued, so the GUI hears that the pin
    // is gone before it is told to fetch the new list.
    if (s.pinned)
    {
        bool present = false;
        for (uint32_t i = 0; i < s.count; ++i)
            present = present || strcmp(s.entries[i].uri, s.pinnedUri) == 0;
        if (!present)
            QueueStatus(s, 0);
    }
    QueueListUpdated(s);
}

// Copies the strings out, so the result no longer depends on the transaction that owns the list. A
// null list gives an empty vector.
std::vector<std::string> ToStrings(const KemVector_KemString* list)
{
    std::vector<std::string> out;
    const uint32_t n = list ? KemVector_KemStringSize(list) : 0;
    for (uint32_t i = 0; i < n; ++i)
        out.emplace_back(KemStringGetCStr(KemVector_KemStringAt(list, i)));
    return out;
}

// Hands a camera command to the GUI as an event. Runs under the lock and just queues; the caller
// has to flush.
void SendCameraRecord(State& s, const char* uri, uint32_t code, const char* id, const char* data)
{
    ZivraClientCameraControlRecord r{};
    // A command without a usable sender is dropped rather than passed on with a shortened URI,
    // which could name somebody else. A null URI ends here as well.
    if (!CopyUri(r.participantUri, uri))
    {
        KEM_LOG_ERROR(Cat(), "Camera command from a URI of more than 256 characters dropped");
        return;
    }
    r.command = code;
    CopyText(r.commandId, sizeof r.commandId, id);
    CopyText(r.commandData, sizeof r.commandData, data);
    Queue(s, ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA, r);
}

// Others may steer the local camera only when the user allowed it.
bool EndpointAllowed(const State& s, const char* what)
{
    const AppFeccServices& sv = s.services;
    // Without the service the answer is no, so control from the far end needs an explicit yes.
    if (sv.feccEndpointOption && sv.feccEndpointOption(sv.data))
        return true;
    KEM_LOG_WARNING(Cat(), "%s dropped: the local camera is not offered for far-end control", what);
    return false;
}

// Passes a remote camera command to the GUI once source, permission, destination and command
// number have been checked in that order. The strings belong to the transaction, which ZcapEvent
// closes after this returns; SendCameraRecord has copied them by then.
void OnRemoteControl(AppZcapTransaction* t)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    const KemString* source = AppZcapRemoteControlTransactionGetSourceUri(t);
    const KemString* destination = AppZcapRemoteControlTransactionGetDestinationUri(t);
    uint32_t code = 0;
    if (!source || !KemStringGetLength(source))
        KEM_LOG_ERROR(Cat(), "Remote Control Indication is missing a parameter");
    else if (!s.valid || !EndpointAllowed(s, "Remote control"))
        ;
    else if (!destination || !IsLocal(s.services, KemStringGetCStr(destination)))
        KEM_LOG_WARNING(Cat(), "Remote control for another endpoint dropped");
    else if (ZcapToCode(AppZcapRemoteControlTransactionGetCommand(t), &code))
    {
        const KemString* id = AppZcapRemoteControlTransactionGetCommandId(t);
        const KemString* data = AppZcapRemoteControlTransactionGetCommandData(t);
        SendCameraRecord(s, KemStringGetCStr(source), code, id ? KemStringGetCStr(id) : "",
                         data ? KemStringGetCStr(data) : "");
    }
    Flush(held);
}

// Kind 1 stands for recording and kind 0 for webcasting, with state 1 for on and 0 for off;
// AppFeccOnRecorderList uses the same pairs.
void QueueInfo(State& s, uint32_t kind, uint32_t state)
{
    Queue(s, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, ZivraClientConferenceInfoRecord{kind, state});
}

// A null pointer from the getters means that the notify does not carry that value, so the stored
// flag stays as it is. Values are compared with the stored flags to report changes rather than
// repeats.
void ProcessConferenceInfoUpdate(AppZcapTransaction* t)
{
    KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate event received");
    const uint8_t* webcasting = AppZcapEventNotifyTransactionGetWebcasting(t);
    const uint8_t* recording = AppZcapEventNotifyTransactionGetRecording(t);
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    // A running webcast implies recording, so the notify's own recording value is not looked at in
    // this branch. From both off, webcasting 1 queues (1, 1) and (0, 1); a second identical notify
    // queues nothing.
    if (webcasting && *webcasting)
    {
        if (!s.webcasting)
        {
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Webcast is ON. Hence recording is also ON");
            s.webcasting = true;
            QueueInfo(s, 1, 1);
            s.recording = true;
            QueueInfo(s, 0, 1);
        }
        else
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Webcast was ON before and no status change identified");
        Flush(held);
        return;
    }
    // Webcasting is present and off here. The end of a webcast does not end the recording: with
    // both flags on, webcasting 0 and recording 1 queue just (0, 0), and recording stays on.
    if (webcasting)
    {
        if (s.webcasting)
        {
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Webcast is OFF");
            s.webcasting = false;
            QueueInfo(s, 0, 0);
        }
        else
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Webcast was OFF before and no status change identified");
    }
    if (recording)
    {
        if (*recording && !s.recording)
        {
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Recording is ON");
            s.recording = true;
            QueueInfo(s, 1, 1);
        }
        else if (*recording)
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Recording is ON before and no status change identified");
        else if (s.recording)
        {
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Recording is OFF");
            s.recording = false;
            QueueInfo(s, 1, 0);
        }
        else
            KEM_LOG_DEBUG(Cat(), "ConferenceInfoUpdate - Recording is OFF before and no status change identified");
    }
    Flush(held);
}

// Entered from the ZCAP client for incoming requests, responses and timeouts. It must not take
// zcapLock, since teardown holds that while it waits for the client to be destroyed. The
// transaction is the callee's to close, whatever the event.
bool ZcapEvent(uint32_t event, AppZcapTransaction* t, void*)
{
    KEM_LOG_DEBUG(Cat(), "ZCAP Event: %i", int(event));
    switch (event)
    {
    case APPZCAP_EVENT_TRANSACTION_TIMEOUT:
        KEM_LOG_WARNING(Cat(), "Transaction %d timed out", int(t->identifier));
        AppZcapClientTransactionClose(t);
        break;
    case APPZCAP_EVENT_REQUEST_EVENTNOTIFY:
    {
        State& s = S();
        const bool fecc = AppZcapEventNotifyTransactionHasFeccEndpointUpdate(t);
        if (fecc)
        {
            // Held over the participant read that follows without the lock, so that teardown
            // cannot free what the services point to in the middle of it.
            HeldServices sv;
            {
                std::lock_guard<std::mutex> g(s.lock);
                sv.Take(s);
            }
            const std::vector<AppFeccParticipant> people = Participants(sv);
            const std::vector<std::string> uris = ToStrings(AppZcapEventNotifyTransactionGetFeccEndpointList(t));
            if (uris.empty())
                KEM_LOG_INFO(Cat(), "Event APPZCAP_EVENT_REQUEST_EVENTNOTIFY received with no controllable camera");
            // Locked again after the reads. Teardown may have started in between, which is why
            // valid is tested before the list is touched.
            std::unique_lock<std::mutex> held(s.lock);
            s.feccOverZcap = true;
            if (s.valid)
                ProcessFeccList(s, uris, people);
            Flush(held);
        }
        else if (AppZcapEventNotifyTransactionHasConferenceInfoUpdate(t))
            ProcessConferenceInfoUpdate(t);
        // The answer leaves on the carrier the request came on (the transaction keeps it).
        if (!AppZcapEventNotifyTransactionRespond(t, AppZcapResultOk, nullptr))
            AppZcapClientTransactionClose(t);
        break;
    }
    case APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE:
        KEM_LOG_DEBUG(Cat(), "Received APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE event");
        AppZcapClientTransactionClose(t);
        break;
    case APPZCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES:
        KEM_LOG_DEBUG(Cat(), "Received APPZCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES event");
        AppZcapClientTransactionClose(t);
        break;
    case APPZCAP_EVENT_INDICATION_REMOTECONTROL:
        OnRemoteControl(t);
        AppZcapClientTransactionClose(t);
        break;
    default:
        KEM_LOG_INFO(Cat(), "Received unexpected event %d", int(event));
        // Every transaction handed out is the owner's to close.
        AppZcapClientTransactionClose(t);
        break;
    }
    return true;
}

// The client's way out: maps the transaction's carrier to a conference service. False makes the
// sending call fail, after which its caller frees the transaction.
bool ZcapSend(const char* text, uint32_t length, void*, AppZcapTransaction* t)
{
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_ERROR(Cat(), "AppFecc zcapSend request is ignored: LogicPlus is not valid");
            return false;
        }
        sv.Take(s);
    }
    // A carrier of 0 means that none was set, as for requests started here, and falls back to the
    // camera channel. Answers keep the carrier their request came on.
    const uint32_t carrier = AppZcapTransactionGetCarrier(t) ? AppZcapTransactionGetCarrier(t) : APP_FECC_CARRIER_CAMERA;
    // Stays -1 when neither branch can send, so a missing service or an unknown carrier ends as a
    // failure below.
    int32_t result = -1;
    if (carrier == APP_FECC_CARRIER_CAMERA && sv.sendGenericData)
        result = sv.sendGenericData(sv.data, "Camera", text, length);
    else if (carrier == APP_FECC_CARRIER_RECORDING && sv.sendConferenceData)
        result = sv.sendConferenceData(sv.data, "Recording", text, length);
    else
        KEM_LOG_ERROR(Cat(), "ZcapSend: dataId %d is unknown", int(carrier));
    if (result != 0)
    {
        KEM_LOG_INFO(Cat(), "FeccEndPointUpdate subscribe ZCAP message send required for 2.1.4 backward compatibility "
                            "failed(%d) - server might be of newer version", int(result));
        return false;
    }
    return true;
}

} // namespace

// Prepares the module for a conference. A null services pointer leaves it without callbacks. A
// client that already exists is kept, so a repeated init replaces the services and resets the list
// state around it.
void AppFeccConfClientInit(const AppFeccServices* services, KemTimerManager* timerManager, KemAllocator* allocator)
{
    State& s = S();
    std::lock_guard<std::mutex> zcapHeld(s.zcapLock);
    // Second after zcapLock, the order used throughout. Holding it to the end makes callbacks of
    // the newly started client wait until the state is complete.
    std::unique_lock<std::mutex> held(s.lock);
    s.services = services ? *services : AppFeccServices{};
    s.valid = true;
    s.started = true;
    s.feccOverZcap = false;
    s.count = 0;
    s.pinned = false;
    s.pinnedUri[0] = 0;
    s.recording = false;
    s.webcasting = false;
    if (!s.zcap)
    {
        s.zcap = AppZcapClientCreate("ConfInfoUpdate", ZcapEvent, ZcapSend, &s, timerManager, allocator);
        if (!s.zcap)
        {
            KEM_LOG_ERROR(Cat(), "Failed to create ZcapClient");
            // Without a client the module must look uninitialised again, and must not hold on to
            // services whose owner may go away.
            s.valid = false;
            s.services = AppFeccServices{};
            return;
        }
        if (!AppZcapClientStart(s.zcap))
            KEM_LOG_ERROR(Cat(), "Failed to start ZcapClient");
    }
}

// Announces the local camera if the user offers it, and subscribes to camera list notifies if the
// user may control others. The two options differ when their service is missing: no announcement
// is made, but the subscription is.
void AppFeccSubscribeNotifyFeccEvent()
{
    State& s = S();
    std::lock_guard<std::mutex> zcapHeld(s.zcapLock);
    HeldServices sv;
    AppZcapClient* zcap;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
            return;
        // The module's lock is dropped after this block because ZcapSend takes it; a send made on
        // this thread under the lock would deadlock. zcapLock stays held and keeps the client
        // alive.
        sv.Take(s);
        zcap = s.zcap;
    }
    if (sv.feccEndpointOption && sv.feccEndpointOption(sv.data))
    {
        if (!sv.publishCamera || !sv.publishCamera(sv.data))
            KEM_LOG_ERROR(Cat(), "Failed to publish camera");
        AppZcapTransaction* t = AppZcapPublishCapabilitiesTransactionCreate(zcap, "ZivraRoom Camera");
        // A request that was not sent remains the caller's and is freed here. One that was sent
        // comes back through ZcapEvent, as response or timeout, and is closed there.
        if (t && !AppZcapTransactionSendRequest(t))
            AppZcapTransactionFree(t);
    }
    if (!sv.feccControllerOption || sv.feccControllerOption(sv.data))
    {
        AppZcapTransaction* t = AppZcapEventSubscribeTransactionCreate(zcap, 0, true);
        if (!t)
            KEM_LOG_ERROR(Cat(), "Failed to subscribe FECC ZCAP event notifications - create transaction failed");
        else if (!AppZcapTransactionSendRequest(t))
        {
            KEM_LOG_ERROR(Cat(), "Failed to subscribe FECC ZCAP event notifications - send failed");
            AppZcapTransactionFree(t);
        }
    }
}

// Runs in a fixed order: mark invalid, destroy the client, empty the services, wait for the calls
// under way, destroy the conference. Moving the last step forward would take the conference away
// under calls that still use it.
void AppFeccConfClientUninit()
{
    State& s = S();
    std::unique_lock<std::mutex> zcapHeld(s.zcapLock);
    AppZcapClient* zcap;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // First of all, so that callbacks which arrive during the destruction find the module
        // closed and start no new work.
        s.valid = false;
        s.started = false;
        zcap = s.zcap;
        s.zcap = nullptr;
    }
    // Without the lock: the worker's callbacks take it.
    AppZcapClientDestroy(zcap);
    // A plain copy rather than HeldServices: it is not counted as a user, so the wait below does
    // not wait for it. It keeps destructConference reachable after the shared services are
    // emptied.
    AppFeccServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        sv = s.services;
        // From here a new Take copies empty services, so the calls that the wait is there for can
        // no longer grow in number.
        s.services = AppFeccServices{};
        s.count = 0;
        s.pinned = false;
        s.recording = false;
        s.webcasting = false;
        s.participants.clear();
        s.userIds.clear();
        s.participantUris.clear();
    }
    // Without either lock: the calls still under way take them.
    zcapHeld.unlock();
    WaitForUsers(s);
    if (sv.destructConference)
        sv.destructConference(sv.data);
}

// Drops the pin without an event, unlike QueueStatus: the caller asked for it and needs no notice.
void AppFeccClearPinnedParticipant()
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.pinned = false;
    s.pinnedUri[0] = 0;
}

// Applies to the first entry with this URI. A null or unlisted URI changes nothing and queues
// nothing.
void AppFeccUpdateFeccPrivacy(const char* uri, uint8_t privacy)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    for (uint32_t i = 0; uri && i < s.count; ++i)
    {
        if (strcmp(s.entries[i].uri, uri) != 0)
            continue;
        s.entries[i].privacy = privacy;
        // The pin goes before the list event, in the same order as in ProcessFeccList.
        if (s.pinned && strcmp(s.pinnedUri, uri) == 0)
            QueueStatus(s, 1);
        QueueListUpdated(s);
        break;
    }
    Flush(held);
}

// Routes a command from the GUI in one of three ways: back to the GUI when it names the local
// endpoint, through the ZCAP client, or through the direct camera services. True says that the
// command was accepted for a route; a send that fails after that is logged or dropped, not
// returned.
bool AppFeccSendCameraControl(const ZivraClientCameraControlRecord* r)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.valid || !r)
    {
        KEM_LOG_WARNING(Cat(), "send cmd will invalid");
        return false;
    }
    HeldServices sv;
    sv.Take(s);
    if (!Joined(sv))
    {
        KEM_LOG_ERROR(Cat(), "AppFeccSendCameraControl is not allowed in current state of ZivraClient!");
        return false;
    }
    char uri[APP_FECC_URI_SIZE];
    CopyText(uri, sizeof uri, r->participantUri); // the record's field may lack its terminator
    if (IsLocal(sv, uri))
    {
        // The record's fields may be full to the last byte, so they are copied into terminated
        // buffers before they are used as strings.
        char id[128], data[128];
        CopyText(id, sizeof id, r->commandId);
        CopyText(data, sizeof data, r->commandData);
        SendCameraRecord(s, uri, r->command, id, data);
        Flush(held);
        return true;
    }
    if (s.feccOverZcap)
    {
        uint32_t zcapNumber = 0;
        if (!CodeToZcap(r->command, &zcapNumber))
        {
            KEM_LOG_ERROR(Cat(), "Bad command: %i to participantID %s", int(r->command), uri);
            return false;
        }
        char id[128], data[128];
        CopyText(id, sizeof id, r->commandId);
        CopyText(data, sizeof data, r->commandData);
        // Number 7 is the one that carries data; for pan, tilt and zoom both texts are passed as
        // null, as is an empty text.
        const bool visca = zcapNumber == 7;
        // Released first because zcapLock must not be taken under this lock. The service copy in
        // sv remains usable meanwhile.
        held.unlock();
        std::lock_guard<std::mutex> zcapHeld(s.zcapLock);
        // Read after zcapLock is taken, because teardown may have run since the unlock. That lock
        // alone suffices: init and teardown hold it while they change the pointer.
        AppZcapClient* zcap = s.zcap;
        const char* local = sv.localEndpointId ? sv.localEndpointId(sv.data) : "";
        AppZcapTransaction* t = AppZcapRemoteControlTransactionCreate(zcap, local, uri, zcapNumber,
                                                                      visca && *id ? id : nullptr,
                                                                      visca && *data ? data : nullptr);
        if (t && !AppZcapTransactionSendIndication(t))
            AppZcapTransactionFree(t);
        return true;
    }
    const char* target = *uri ? uri : (s.pinned ? s.pinnedUri : "");
    // Copied while the lock is held: target may point into pinnedUri, which another thread can
    // clear after the unlock. An empty URI in the record selects the pinned participant.
    std::string destination = target;
    held.unlock();
    if (r->command <= ZIVRA_CLIENT_CAMERA_CONTROL_ZOOMOUT)
    {
        static const char* const kDirections[][2] = {{"Pan", "Right"},  {"Pan", "Left"}, {"Tilt", "Up"},
                                                     {"Tilt", "Down"},  {"Zoom", "In"},  {"Zoom", "Out"}};
        // The command is the index, and the test above keeps it inside the six rows: 3 gives Tilt
        // and Down.
        const char* const* d = kDirections[r->command];
        if (!sv.cameraStart || !sv.cameraStart(sv.data, destination.c_str(), d[0], d[1], 330))
            KEM_LOG_ERROR(Cat(), "failed to send start command");
        return true;
    }
    if (r->command != ZIVRA_CLIENT_CAMERA_CONTROL_VISCACOMMAND && r->command != ZIVRA_CLIENT_CAMERA_CONTROL_VISCARESPONSE)
    {
        KEM_LOG_WARNING(Cat(), "invalid cmd: %i", int(r->command));
        return false;
    }
    // The fixed block that AppFeccOnVisca expects: id text in bytes 0 to 127, data text from byte
    // 128. Each is cut to 127 bytes, so both halves end in a zero.
    uint8_t bytes[256] = {};
    CopyText(reinterpret_cast<char*>(bytes), 128, r->commandId);
    CopyText(reinterpret_cast<char*>(bytes) + 128, 128, r->commandData);
    const bool response = r->command == ZIVRA_CLIENT_CAMERA_CONTROL_VISCARESPONSE;
    if (!sv.visca || !sv.visca(sv.data, uri, bytes, sizeof bytes, response))
        KEM_LOG_ERROR(Cat(), response ? "failed to send visca passthrough response" : "failed to send visca passthrough command");
    return true;
}

// Applies a video mode or pin to a remote participant and reports the outcome in an event, which
// goes out on failure too. Just a null record ends without one.
bool AppFeccSetParticipantVideoMode(const ZivraClientVideoModeRecord* r)
{
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        sv.Take(s);
    }
    if (!r)
        return false;
    char uri[APP_FECC_URI_SIZE];
    CopyText(uri, sizeof uri, r->participantUri);
    const std::vector<AppFeccParticipant> people = Participants(sv);
    // The local endpoint is treated as not found. As its URI is not empty, the test below then
    // fails and the request is reported as unsuccessful.
    const AppFeccParticipant* p = IsLocal(sv, uri) ? nullptr : Find(people, uri);
    bool success = false;
    if (r->mode <= 4 && (p || !*uri))
    {
        if (p && !p->hasVideo)
            ; // no video source to apply the mode to
        else if (!p && r->action != 100)
            KEM_LOG_WARNING(Cat(), "Action type unsupported for NULL rp: %d", int(r->action));
        else if (!p)
            ; // a pin needs a video source, and no participant is named
        else if (r->action == 0)
            success = sv.setVideoMode && (sv.setVideoMode(sv.data, uri, r->mode), true);
        else if (r->action == 100)
            success = sv.pinVideo && sv.pinVideo(sv.data, uri, r->mode);
        else
            KEM_LOG_WARNING(Cat(), "Unknown action type %d", int(r->action));
    }
    if (!success)
        KEM_LOG_DEBUG(Cat(), "Failed to set video mode of %s to %i", uri, int(r->mode));
    std::unique_lock<std::mutex> held(s.lock);
    // Action 100 leaves the stored pin alone. For the others, mode 2 that succeeded pins the URI,
    // mode 2 that failed keeps the pin as it was, and another mode removes it even when it could
    // not be applied.
    if (r->action != 100)
    {
        if (r->mode == 2 && success)
            s.pinned = CopyUri(s.pinnedUri, uri);
        else if (r->mode != 2)
        {
            s.pinned = false;
            s.pinnedUri[0] = 0;
        }
    }
    ZivraClientVideoModeDoneRecord done{};
    CopyUri(done.participantUri, uri);
    done.mode = r->mode;
    done.success = success ? 1 : 0;
    Queue(s, ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, done);
    Flush(held);
    return success;
}

// Fills the caller's record with the cameras to show. Returns 0 when done, 1 when no conference is
// joined and 2 for a bad buffer; the record is written in the first case alone.
uint32_t AppFeccOnGuiGetFeccListRequest(void* record, uint32_t size)
{
    if (size != sizeof(ZivraClientFeccListRecord) || !record)
    {
        KEM_LOG_ERROR(Cat(), "AppFeccOnGuiGetFeccListRequest:Parameter size is invalid!");
        return 2;
    }
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        sv.Take(s);
    }
    if (!Joined(sv))
    {
        KEM_LOG_ERROR(Cat(), "AppFeccOnGuiGetFeccListRequest is not allowed in current state of ZivraClient!");
        return 1;
    }
    const std::vector<AppFeccParticipant> people = Participants(sv);
    const bool lecture = sv.lectureMode && sv.lectureMode(sv.data);
    ZivraClientFeccListRecord* out = static_cast<ZivraClientFeccListRecord*>(record);
    std::lock_guard<std::mutex> g(s.lock);
    // One past the last possible index, meaning that no listed camera is pinned.
    out->pinnedIndex = APP_FECC_MAX_ENTRIES;
    uint32_t n = 0;
    // In lecture mode the loop does not run, so the GUI receives an empty list although the
    // entries are kept.
    for (uint32_t i = 0; !lecture && i < s.count; ++i)
    {
        Entry& e = s.entries[i];
        const AppFeccParticipant* p = IsLocal(sv, e.uri) ? nullptr : Find(people, e.uri);
        if (!p)
            continue;
        // n runs behind i when entries are skipped. With A, B and C listed, B unknown and C
        // pinned, the record holds A and C, and pinnedIndex is 1, not 2.
        CopyUri(out->uri[n], e.uri);
        CopyText(out->displayName[n], APP_FECC_NAME_SIZE, p->displayName);
        const uint8_t actual = p->hasVideo ? 0 : 1;
        if (actual != e.privacy)
        {
            KEM_LOG_INFO(Cat(), "Invalid privacy mode for fecc participant %u. Local = %u and actual = %u", unsigned(i),
                         unsigned(e.privacy), unsigned(actual));
            // The stored value is brought in line with the participant's video, so later counts
            // from Controllable use the corrected one.
            e.privacy = actual;
        }
        out->privacy[n] = actual;
        if (s.pinned && strcmp(e.uri, s.pinnedUri) == 0)
            out->pinnedIndex = n;
        ++n;
    }
    out->count = n;
    return 0;
}

// Feeds received bytes to the client. zcapLock is held throughout to keep the client from being
// destroyed, while the module's lock is released before, since the client's callbacks take it.
void AppFeccOnFeccInfo(const char* bytes, uint32_t length)
{
    std::lock_guard<std::mutex> zcapHeld(S().zcapLock);
    AppZcapClient* zcap;
    {
        std::lock_guard<std::mutex> g(S().lock);
        zcap = S().valid ? S().zcap : nullptr;
    }
    KEM_LOG_DEBUG(Cat(), "FECC Info Rcvd: %u bytes", unsigned(length));
    if (zcap)
        AppZcapClientReceiveDataOn(zcap, bytes, length, APP_FECC_CARRIER_CAMERA);
}

// Same path as AppFeccOnFeccInfo with another carrier; the carrier decides which channel an answer
// takes in ZcapSend.
void AppFeccOnRecordingData(const char* bytes, uint32_t length)
{
    std::lock_guard<std::mutex> zcapHeld(S().zcapLock);
    AppZcapClient* zcap;
    {
        std::lock_guard<std::mutex> g(S().lock);
        zcap = S().valid ? S().zcap : nullptr;
    }
    if (zcap)
        AppZcapClientReceiveDataOn(zcap, bytes, length, APP_FECC_CARRIER_RECORDING);
}

// A camera list that arrives outside ZCAP. It replaces the current list and moves outgoing
// commands to the direct services. A null array counts as empty, and null elements are passed
// over.
void AppFeccOnCameraList(const char* const* uris, uint32_t count)
{
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_ERROR(Cat(), "camera list change while logicPlus is invalid");
            return;
        }
        sv.Take(s);
    }
    std::vector<std::string> list;
    for (uint32_t i = 0; uris && i < count; ++i)
        if (uris[i])
            list.emplace_back(uris[i]);
    const std::vector<AppFeccParticipant> people = Participants(sv);
    std::unique_lock<std::mutex> held(s.lock);
    s.feccOverZcap = false;
    if (s.valid)
        ProcessFeccList(s, list, people);
    Flush(held);
}

// Turns a direct camera start into a GUI command. Names are compared with exact case, and one that
// is not recognised leaves the code found so far. Without a code nothing is queued.
void AppFeccOnCameraStart(const char* senderUri, const char* pan, const char* tilt, const char* zoom)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.valid || !EndpointAllowed(s, "Camera start"))
        return;
    int code = -1;
    if (pan)
        code = !strcmp(pan, "Right") ? 0 : !strcmp(pan, "Left") ? 1 : code;
    if (tilt)
        code = !strcmp(tilt, "Down") ? 3 : !strcmp(tilt, "Up") ? 2 : code;
    // Tested last and therefore wins: pan Left with zoom In first gives 1, then 4, and 4 is sent.
    if (zoom)
        code = !strcmp(zoom, "Out") ? 5 : !strcmp(zoom, "In") ? 4 : code;
    if (code >= 0)
        SendCameraRecord(s, senderUri, uint32_t(code), "", "");
    Flush(held);
}

void AppFeccOnVisca(const char* senderUri, const uint8_t* bytes, uint32_t length, bool response)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.valid || !EndpointAllowed(s, "VISCA"))
        return;
    // The exact length is required because the halves are read at fixed offsets: a shorter block
    // would be read past its end.
    if (!bytes || length != 256)
    {
        KEM_LOG_ERROR(Cat(), response ? "invalid visca response len: %lu" : "invalid visca command len: %lu",
                      static_cast<unsigned long>(length));
        return;
    }
    char id[128], data[128];
    // Each half is read for at most its 128 bytes, so a text without a terminator is cut at 127
    // and does not run on into the other half.
    CopyText(id, sizeof id, reinterpret_cast<const char*>(bytes));
    CopyText(data, sizeof data, reinterpret_cast<const char*>(bytes) + 128);
    SendCameraRecord(s, senderUri, response ? ZIVRA_CLIENT_CAMERA_CONTROL_VISCARESPONSE : ZIVRA_CLIENT_CAMERA_CONTROL_VISCACOMMAND,
                     id, data);
    Flush(held);
}

// Copies the used entries and returns their number; elements from that index on are left as the
// caller had them.
uint32_t AppFeccCopyList(char uris[APP_FECC_MAX_ENTRIES][APP_FECC_URI_SIZE], uint8_t privacy[APP_FECC_MAX_ENTRIES])
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    for (uint32_t i = 0; i < s.count; ++i)
    {
        memcpy(uris[i], s.entries[i].uri, APP_FECC_URI_SIZE);
        privacy[i] = s.entries[i].privacy;
    }
    return s.count;
}

// Null before init and after teardown. The lock covers just the read, so the caller must not use
// the pointer beyond AppFeccConfClientUninit, which destroys the client.
AppZcapClient* AppFeccGetZcapClient()
{
    std::lock_guard<std::mutex> g(S().zcapLock);
    return S().zcap;
}

// ---- Conference texts and conference information ----------------------------------------

namespace
{

// Length of the tag without its terminating zero.
constexpr size_t kTagLength = sizeof(APP_FECC_API_COMMAND_TAG) - 1;

// Texts: the contents never reach the log, only their length.
bool SendText(const char* destination, const char* text, bool command)
{
    const char* scope = destination ? "private" : "broadcast";
    const char* kind = command ? "command" : "text message";
    State& s = S();
    HeldServices sv;
    bool valid;
    {
        std::lock_guard<std::mutex> g(s.lock);
        valid = s.valid;
        sv.Take(s);
    }
    bool sent = false;
    if (!valid)
        KEM_LOG_ERROR(Cat(), "Ignoring %s %s - logicPlus is invalid", scope, kind);
    else if (AppFeccIsApiCommand(text) != command)
        KEM_LOG_ERROR(Cat(), "Ignoring invalid %s %s", scope, kind);
    else if (!sv.sendText || !sv.sendText(sv.data, destination, text))
        KEM_LOG_ERROR(Cat(), "Failed to send %s %s", scope, kind);
    else
        sent = true;
    KEM_LOG_DEBUG(Cat(), "Destination:[%s], Type:[%s], Data:[%u bytes]", destination ? destination : "broadcast", kind,
                  unsigned(strlen(text)));
    return sent;
}

bool PrivateText(const ZivraClientPrivateTextRecord* r, bool command)
{
    if (!r || !r->text || !*r->text)
    {
        KEM_LOG_ERROR(Cat(), command ? "Ignoring null private command" : "Ignoring null private chat message");
        return false;
    }
    char destination[APP_FECC_URI_SIZE];
    // Copied because the record's field may lack its terminator, while the service expects a
    // string.
    CopyText(destination, sizeof destination, r->destinationUri);
    return SendText(destination, r->text, command);
}

bool BroadcastText(const char* text, bool command)
{
    if (!text || !*text)
    {
        KEM_LOG_ERROR(Cat(), command ? "Ignoring null broadcast command" : "Ignoring null broadcast chat message");
        return false;
    }
    return SendText(nullptr, text, command);
}

// Works for the chat and the command record, which share the field names. Overlong text is cut at
// a whole character rather than refused.
template <class R> void QueueText(State& s, uint32_t event, const char* sender, const char* name, const char* text)
{
    R r{};
    CopyText(r.senderUri, sizeof r.senderUri, sender);
    CopyText(r.senderName, sizeof r.senderName, name);
    CopyText(r.text, sizeof r.text, text);
    Queue(s, event, r);
}

} // namespace

bool AppFeccIsApiCommand(const char* text)
{
    // At least one character must follow the tag, so the bare tag is ordinary text. The length is
    // measured no further than one past the tag, however long the text is.
    return text && strnlen(text, kTagLength + 1) > kTagLength && strncmp(text, APP_FECC_API_COMMAND_TAG, kTagLength) == 0;
}

bool AppFeccSendBroadcastTextMessage(const char* text)
{
    return BroadcastText(text, false);
}

bool AppFeccSendPrivateTextMessage(const ZivraClientPrivateTextRecord* record)
{
    return PrivateText(record, false);
}

bool AppFeccSendBroadcastCommand(const char* text)
{
    return BroadcastText(text, true);
}

bool AppFeccSendPrivateCommand(const ZivraClientPrivateTextRecord* record)
{
    return PrivateText(record, true);
}

// Delivers a received text to the GUI as chat or command, private or group. An unknown sender does
// not stop it; the event then has an empty name.
void AppFeccOnTextMessage(const char* senderUri, const char* text, bool broadcast)
{
    if (!senderUri || !*senderUri || !text || !*text)
    {
        KEM_LOG_INFO(Cat(), "Ignoring invalid text message");
        return;
    }
    const bool command = AppFeccIsApiCommand(text);
    const char* scope = broadcast ? "broadcast" : "private";
    const char* kind = command ? "command" : "text message";
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_INFO(Cat(), "Ignoring %s %s received before client is ready", scope, kind);
            return;
        }
        sv.Take(s);
    }
    // A text that returns to its own sender must not show up as if someone else had written it.
    if (IsLocal(sv, senderUri))
    {
        KEM_LOG_INFO(Cat(), "Ignoring the %s %s received backed to itself", scope, kind);
        return;
    }
    const std::vector<AppFeccParticipant> people = Participants(sv);
    const AppFeccParticipant* p = Find(people, senderUri);
    // Points into people, which therefore has to live until QueueText has copied the name.
    const char* name = p ? p->displayName : "";
    if (!p)
        KEM_LOG_INFO(Cat(), "Failed to find remote participant for %s.", "the sender");
    // Neither the sender nor the text in clear: the sender's log-safe form and the length.
    char safe[APP_FECC_URI_SIZE];
    KemClientUtilsGetUnreadableCharInCharOut(senderUri, safe, sizeof safe, KemAllocatorGetDefault());
    KEM_LOG_INFO(Cat(), "Received %s %s from %s", scope, kind, safe);
    KEM_LOG_DEBUG(Cat(), "Type:[%s], Sender: [%s], Data:[%u bytes]", kind, safe, unsigned(strlen(text)));
    std::unique_lock<std::mutex> held(s.lock);
    if (command)
        QueueText<ZivraClientCommandRecord>(s, broadcast ? ZIVRA_CLIENT_OUT_EVENT_GROUP_COMMAND
                                                         : ZIVRA_CLIENT_OUT_EVENT_PRIVATE_COMMAND,
                                            senderUri, name, text);
    else
        QueueText<ZivraClientChatRecord>(s, broadcast ? ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT : ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT,
                                         senderUri, name, text);
    Flush(held);
}

// Takes over the recorder state from the participant list. The flags are stored even when the
// module is not valid, but events need a valid module and a change: recording from 0 to 1 with
// webcasting unchanged queues just (1, 1).
void AppFeccOnRecorderList(bool recording, bool webcasting)
{
    State& s = S();
    std::unique_lock<std::mutex> held(s.lock);
    const bool wasRecording = s.recording, wasWebcasting = s.webcasting;
    s.recording = recording;
    s.webcasting = webcasting;
    KEM_LOG_DEBUG(Cat(), "recording: %u, webcast: %u", unsigned(recording), unsigned(webcasting));
    if (s.valid)
    {
        if (recording != wasRecording)
            QueueInfo(s, 1, recording ? 1 : 0);
        if (webcasting != wasWebcasting)
            QueueInfo(s, 0, webcasting ? 1 : 0);
    }
    Flush(held);
}

uint32_t AppFeccOnGuiGetGeneralConferenceInfoRequest(void* record, uint32_t size)
{
    if (size != 2 || !record)
    {
        KEM_LOG_ERROR(Cat(), "AppFeccOnGuiGetGeneralConferenceDataRequest:Parameter size is invalid!");
        return 2;
    }
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // Byte 0 is recording and byte 1 webcasting, the reverse of the kind numbers in the conference
    // info events.
    static_cast<uint8_t*>(record)[0] = s.recording ? 1 : 0;
    static_cast<uint8_t*>(record)[1] = s.webcasting ? 1 : 0;
    return 0;
}

void AppFeccOnGeneralConferenceData(const char* sourceId, const char* dataId, const char* bytes, uint32_t length)
{
    KEM_LOG_DEBUG(Cat(), "GeneralConferenceDataCb sourceParticipantId: %s, dataId: %s", sourceId ? sourceId : "NULL",
                  dataId ? dataId : "NULL");
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_ERROR(Cat(), "logicPlus is invalid, data: %u bytes", unsigned(length));
            return;
        }
        sv.Take(s);
    }
    // Recording data feeds the ZCAP client and is not forwarded; the name is matched without
    // regard to case. A null dataId goes to the general service.
    if (dataId && strcasecmp(dataId, "Recording") == 0)
        AppFeccOnRecordingData(bytes, length);
    else if (sv.conferenceGenericData)
        sv.conferenceGenericData(sv.data, sourceId, dataId, bytes, length);
}

// Refreshes the participant map and reports the participants' count. Returns false when the module
// is not valid or no call is active, true when the count was sent or left to the thread that is
// sending.
bool AppFeccUpdateParticipantsList(bool fromRenderer)
{
    const char* from = fromRenderer ? "KemAppRendererRegisterParticipantCb" : "ParticipantListChangedCb";
    State& s = S();
    HeldServices sv;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_ERROR(Cat(), "logicPlus is invalid, %s", from);
            return false;
        }
        sv.Take(s);
        ticket = ++s.countTickets; // before the count is read
    }
    if (!CallActive(sv))
        return false;
    KEM_LOG_DEBUG(Cat(), "%s sending ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED", from);
    AppFeccUpdateParticipantMap();
    // Read without the module's lock: it calls into the renderer and the logic, whose threads
    // call this module. The tickets put the counts in order instead.
    const uint32_t count = uint32_t(Participants(sv).size());
    std::unique_lock<std::mutex> held(s.lock);
    // Example: A holds ticket 1, B ticket 2. B stores its count first; A then finds 1 below 2 and
    // discards its own, which may be older.
    if (ticket > s.countKeptTicket)
    {
        s.countKeptTicket = ticket;
        s.countKept = count;
    }
    // else a reporter that came later read the count after this one and keeps its own.
    if (s.countSending)
        return true; // the reporter sending now sends the kept count after its own
    s.countSending = true;
    // Flush gives up the lock, so a later reporter can store a count meanwhile and leave because
    // countSending is set. The loop then sees a higher kept ticket and sends once more. It stops
    // early when teardown clears valid.
    while (s.valid && s.countSentTicket < s.countKeptTicket)
    {
        s.countSentTicket = s.countKeptTicket;
        Queue(s, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, s.countKept);
        Queue(s, ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, s.countKept);
        Flush(held);
        // Flush returned with the lock released, but the loop condition and countSending need it.
        held.lock();
    }
    s.countSending = false;
    return true;
}

// ---- The participant map and participant details ------------------------------------------

namespace
{

bool DetailsEnabled(const AppFeccServices& sv)
{
    return sv.portalFeature && sv.portalFeature(sv.data, APP_FECC_PARTICIPANT_DETAILS_FEATURE);
}

// The flag matters for two types: a recorder gives 2 with flag 1 and a legacy participant 3, both
// give 1 otherwise. Types without a case give 0.
uint32_t KindOf(uint32_t type, uint32_t flag)
{
    switch (type)
    {
    case KemCsConfDataParticipantTypeGuest:
    case KemCsConfDataParticipantTypeControl:
        return 1;
    case KemCsConfDataParticipantTypeRecorder:
        return flag == 1 ? 2 : 1;
    case KemCsConfDataParticipantTypeLegacy:
        return flag == 1 ? 3 : 1;
    default:
        return 0;
    }
}

// Levels without a case, ordinary participants included, give 0.
uint32_t ClearanceOf(uint32_t clearance)
{
    switch (clearance)
    {
    case KemCsConfDataParticipantClearanceOwner:
        return 1;
    case KemCsConfDataParticipantClearanceAdmin:
        return 2;
    case KemCsConfDataParticipantClearanceModerator:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// Rereads the conference table and rebuilds both lookups from it. Does nothing when the details
// feature is off. Call without the lock, which it takes twice, around the read.
void AppFeccUpdateParticipantMap()
{
    State& s = S();
    HeldServices sv;
    {
        std::lock_guard<std::mutex> g(s.lock);
        sv.Take(s);
        if (!DetailsEnabled(sv))
            return;
        if (!s.valid)
        {
            KEM_LOG_WARNING(Cat(), "UpdateParticipantMap can not be done now");
            return;
        }
    }
    // Read without the lock: the conference client takes its own.
    std::vector<AppFeccConferenceParticipant> table(APP_FECC_MAX_CONFERENCE_PARTICIPANTS);
    const uint32_t n = sv.getConferenceParticipants
                           ? sv.getConferenceParticipants(sv.data, table.data(), uint32_t(table.size()))
                           : 0;
    table.resize(n < table.size() ? n : table.size());
    std::lock_guard<std::mutex> g(s.lock);
    s.userIds.clear();
    s.participantUris.clear();
    // Table and maps change under one hold of the lock, since participantUris stores indexes into
    // the table. An empty result clears them as well, so no old participant is found later.
    s.participants.swap(table);
    if (s.participants.empty())
    {
        KEM_LOG_WARNING(Cat(), "UpdateParticipantMap - KemCsConfClientParticipantGetList error");
        return;
    }
    KEM_LOG_INFO(Cat(), "UpdateParticipantMap participant number =  %lu", static_cast<unsigned long>(s.participants.size()));
    if (s.participants.size() == APP_FECC_MAX_CONFERENCE_PARTICIPANTS)
        KEM_LOG_WARNING(Cat(), "UpdateParticipantMap keeps the first %u participants", APP_FECC_MAX_CONFERENCE_PARTICIPANTS);
    for (uint32_t i = 0; i < s.participants.size(); ++i)
    {
        const AppFeccConferenceParticipant& p = s.participants[i];
        // A user id or URI that appears twice keeps the last row.
        s.userIds[p.userId] = std::make_pair(std::string(p.userId), std::string(p.uri));
        // The URI map is keyed by the URI: one without a URI cannot be looked up.
        if (*p.uri)
            s.participantUris[p.uri] = i;
    }
}

// False leaves uri untouched. True may come with an empty URI, when the table has the user without
// one.
bool AppFeccGetUriOfUserId(const char* userId, char uri[APP_FECC_URI_SIZE])
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // The null test comes first because find would build a std::string from the pointer.
    const auto it = userId ? s.userIds.find(userId) : s.userIds.end();
    if (it == s.userIds.end())
        return false;
    CopyText(uri, APP_FECC_URI_SIZE, it->second.second.c_str());
    return true;
}

// Example: SID:abc:def gives abc and def; an id without SID: goes whole into part1 and leaves
// part2 empty. Fields after the third are dropped.
void AppFeccSplitUserId(const char* userId, char part1[APP_FECC_USER_ID_SIZE], char part2[APP_FECC_USER_ID_SIZE])
{
    char id[APP_FECC_USER_ID_SIZE];
    CopyText(id, sizeof id, userId);
    part1[0] = part2[0] = 0;
    if (!strstr(id, "SID:"))
    {
        CopyText(part1, APP_FECC_USER_ID_SIZE, id);
        return;
    }
    std::vector<std::string> tokens;
    char* keep = nullptr;
    // strtok_r writes into its input, hence the local copy. It also skips empty fields, so SID::x
    // gives x as part1.
    for (char* t = strtok_r(id, ":", &keep); t; t = strtok_r(nullptr, ":", &keep))
        tokens.emplace_back(t);
    if (tokens.size() > 1)
        CopyText(part1, APP_FECC_USER_ID_SIZE, tokens[1].c_str());
    if (tokens.size() > 2)
        CopyText(part2, APP_FECC_USER_ID_SIZE, tokens[2].c_str());
}

// Completes details for the participant with this URI. It reads uri and displayName from the same
// structure, so the caller must have filled those. When the URI is not in the map, details stays
// unchanged.
void AppFeccFillParticipantsDetailsFromUri(const char* uri, ZivraClientParticipantDetails* details, uint32_t flag)
{
    State& s = S();
    HeldServices sv;
    bool empty;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.valid)
        {
            KEM_LOG_WARNING(Cat(), "AppFeccFillParticipantsDetailsFromUri can not be done now");
            return;
        }
        sv.Take(s);
        empty = s.participantUris.empty();
    }
    if (!DetailsEnabled(sv) || !uri || !details)
        return;
    // The map is built on first need. The call has to be outside the lock, and the result is
    // checked again below because the read may bring nothing.
    if (empty)
        AppFeccUpdateParticipantMap();
    AppFeccConferenceParticipant p;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.participantUris.empty())
        {
            KEM_LOG_WARNING(Cat(), "AppFeccFillParticipantsDetailsFromUri returns as no map ready");
            return;
        }
        const auto it = s.participantUris.find(uri);
        if (it == s.participantUris.end())
            return;
        if (it->second >= s.participants.size())
        {
            KEM_LOG_WARNING(Cat(), "FillParticipantsDetailsFromUri - KemCsConfClientParticipantListGetInfo error");
            return;
        }
        // Copied out, as the table may be replaced by another thread once the lock is released.
        p = s.participants[it->second];
    }
    AppFeccSplitUserId(p.userId, details->userIdPart1, details->userIdPart2);
    details->kind = KindOf(p.type, flag);
    details->clearance = ClearanceOf(p.clearance);
    details->videoBlocked = p.videoBlocked;
    details->shareBlocked = p.shareBlocked;
    details->audioBlocked = p.audioBlocked;
    const char* tag = sv.guestTag ? sv.guestTag(sv.data) : nullptr;
    char name[APP_FECC_NAME_SIZE];
    CopyText(name, sizeof name, details->displayName);
    if (tag && *tag && details->kind == 1 && strncmp(name, tag, strlen(tag)) != 0)
    {
        ZivraClientSetDisplayNameRecord r{};
        CopyText(r.participantUri, sizeof r.participantUri, details->uri);
        // Cut at a whole character: the name goes on to the GUI and the far ends as UTF-8.
        CopyText(r.displayName, sizeof r.displayName, (std::string(name) + " " + tag).c_str());
        if (sv.postInEvent)
            sv.postInEvent(sv.data, ZIVRA_CLIENT_IN_EVENT_SET_DISPLAY_NAME, &r, sizeof r);
    }
}
