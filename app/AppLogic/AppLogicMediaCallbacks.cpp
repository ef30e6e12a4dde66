// kem: own-translation-unit (its file-local names meet those of another file of the module)
// What the media framework reports: the capturer's records and capture alarms, the renderer's
// window events, participant counts and remote sources, the participant-list changes; the
// network-interface callback event; the IN events that act on remote participants (display
// names, moderation through the portal, participant limits); and the alarm table.
#include <algorithm>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientReceiver.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicFecc.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"

// Expands to a call, so the category is looked up each time a line is logged and not held in a
// static of this unit.
#define APP_CAT AppLogCategory()

namespace
{

// The position is the alarm's number: it is also the bit in raisedAlarms and the slot in
// alarmValues. The code below raises and clears alarms by plain numbers (0 to 6), so moving or
// inserting a row would attach those calls to the wrong text.
const char* const kAlarmNames[APP_LOGIC_ALARM_COUNT] = {
    "High CPU usage",
    "Encode resolution downsampling due to insuffient TX bandwidth",
    "Encode FPS reduced due to insuffient TX bandwidth",
    "Encode resolution downsampling due to high CPU usage",
    "Encode FPS reduced due to high CPU usage",
    "Decode sources reduced due to insuffient RX bandwidth",
    "Decode sources reduced due to insuffient CPU capability",
    "Decode FPS reduced due to high CPU usage",
    "Decode resolution reduced due to high CPU usage",
    "Decode sources reduced due to high CPU usage",
    "GUI safe mode",
    "DC Powered",
    "Power saver plan",
    "Using proxy",
};

// Turns a pair of sizes into an alarm value of 0, 1 or 2 by taking the second as a percentage of
// the first. With 1000 and 1500 the ratio is 150, giving 1; with 1000 and 2000 it is 200, giving
// 2; a ratio of 100 or less gives 0.
uint32_t Severity(uint32_t first, uint32_t second)
{
    // The product is formed in 64 bits because a pixel count times 100 can exceed 32 bits. A first
    // value of 0 skips the division and ends as severity 0. The division truncates, so 1009
    // against 1000 still counts as 100.
    const uint64_t ratio = first ? (uint64_t)second * 100u / first : 0;
    return ratio <= 100 ? 0 : ratio < 200 ? 1 : 2;
}

// The current limit, at most the maximum participant count.
uint32_t CurrentLimit(AppLogic* logic)
{
    // The stored limit was clamped when it was set, but the maximum depends on the sign-in state
    // and the portal features and may have dropped since. Clamping again on each read keeps a
    // stale limit of 16 from being reported when the maximum is now 9.
    const uint32_t limit = logic->media.participantLimit.load();
    const uint32_t max = AppLogicMaxParticipantCount(logic);
    return limit < max ? limit : max;
}

// Short local name for the account module's copy. The size passed is that of the whole
// destination, terminator included.
void CopyText(char* out, size_t size, const char* text)
{
    applogic_account::Copy(out, size, text);
}

} // namespace

// ---- statically watched remote sources ----

bool AppLogicMediaAddStaticWatch(AppLogic* logic, const AppLogicStaticWatch* watch)
{
    // Refuses a null watch, an empty participant, and a participant field with no terminator
    // within its size. The last check matters because the table is searched with strcmp, which
    // would run past an unterminated entry.
    if (!watch || !watch->participant[0] ||
        strnlen(watch->participant, sizeof(watch->participant)) == sizeof(watch->participant))
        return false;
    AppLogicMedia& m = logic->media;
    // watchLock covers both the search and the append, so two threads adding the same participant
    // cannot both miss it and create two entries.
    std::lock_guard<std::mutex> hold(m.watchLock);
    // A participant has at most one entry. A second watch for the same URI replaces the first in
    // place, and since this search comes before the capacity check, an update still succeeds when
    // the table is full.
    for (uint32_t i = 0; i < m.staticWatchCount; ++i)
        if (strcmp(m.staticWatches[i].participant, watch->participant) == 0)
        {
            m.staticWatches[i] = *watch;
            return true;
        }
    // A new participant is refused once the slots are used up; nothing is evicted, and the caller
    // learns of it from the false result.
    if (m.staticWatchCount == APP_LOGIC_MAX_STATIC_WATCHES)
        return false;
    m.staticWatches[m.staticWatchCount++] = *watch;
    return true;
}

// Looks a participant up by exact, case-sensitive URI and hands back a copy made under the lock.
// The caller can go on using the copy after the table has been changed or cleared.
bool AppLogicMediaFindStaticWatch(AppLogic* logic, const char* uri, AppLogicStaticWatch* out)
{
    if (!uri || !*uri)
        return false;
    AppLogicMedia& m = logic->media;
    std::lock_guard<std::mutex> hold(m.watchLock);
    // Scans just the filled slots. Entries lie without gaps from 0 to staticWatchCount - 1,
    // because adding appends and clearing empties the table as a whole.
    for (uint32_t i = 0; i < m.staticWatchCount; ++i)
        if (strcmp(m.staticWatches[i].participant, uri) == 0)
        {
            *out = m.staticWatches[i];
            return true;
        }
    return false;
}

// Empties the whole table under the lock. Single entries are not removed anywhere here, which is
// what keeps the filled slots contiguous.
void AppLogicMediaClearStaticWatches(AppLogic* logic)
{
    AppLogicMedia& m = logic->media;
    std::lock_guard<std::mutex> hold(m.watchLock);
    memset(m.staticWatches, 0, sizeof(m.staticWatches));
    m.staticWatchCount = 0;
}

// ---- alarms ----

// The OUT events go after the lock is released: the GUI's callback may read the table.
void RaiseAlarm(AppLogic* logic, uint32_t index, uint32_t value)
{
    // Checked before the shift below: an index of 32 or more would make the shift undefined, and
    // one past the table would reach outside alarmValues and kAlarmNames.
    if (index >= APP_LOGIC_ALARM_COUNT)
        return;
    const uint32_t bit = 1u << index;
    {
        std::lock_guard<std::mutex> hold(logic->media.alarmLock);
        // An alarm that is already up is left alone: no second event goes out and the value given
        // first stays until the alarm is cleared. Raised with 1 and then again with 2, it keeps 1.
        // This lets the callbacks raise the same alarm on each report without flooding the GUI.
        if (logic->media.raisedAlarms.load() & bit)
            return;
        // The value is stored before the bit is set, so a reader that sees the bit finds the value
        // that belongs to it. Readers of the whole table also take alarmLock.
        logic->media.alarmValues[index].store(value);
        logic->media.raisedAlarms.fetch_or(bit);
    }
    KEM_LOG_WARNING(APP_CAT, "%s alarm raised", kAlarmNames[index]);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED, nullptr, 0);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, nullptr, 0);
}

// Counterpart of RaiseAlarm: clearing an alarm that is not up returns without a log line or event,
// so callers may clear freely without asking first. Here too the events are sent after the lock is
// released.
void ClearAlarm(AppLogic* logic, uint32_t index)
{
    if (index >= APP_LOGIC_ALARM_COUNT)
        return;
    const uint32_t bit = 1u << index;
    uint32_t before;
    {
        std::lock_guard<std::mutex> hold(logic->media.alarmLock);
        // The mask as it was before this clear is kept for use after the lock is gone. It decides
        // which of the two event pairs goes out, whatever other threads do to the table in the
        // meantime.
        before = logic->media.raisedAlarms.load();
        if (!(before & bit))
            return;
        logic->media.raisedAlarms.fetch_and(~bit);
        logic->media.alarmValues[index].store(0);
    }
    KEM_LOG_WARNING(APP_CAT, "%s alarm cleared", kAlarmNames[index]);
    // Tells one cleared alarm from the last one cleared. With alarms 1 and 5 up the mask is 0x22:
    // clearing 1 leaves 0x20 and sends ALARM_CLEARED, then clearing 5 leaves 0 and sends
    // ALARMS_CLEARED.
    if (before & ~bit)
    {
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
    }
    else
    {
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
    }
}

// Reads one bit without taking alarmLock, since a single atomic load is enough for a yes or no.
bool AppLogicAlarmRaised(AppLogic* logic, uint32_t index)
{
    // The range test comes first and short-circuits, so the shift is not evaluated for an index
    // outside the table.
    return index < APP_LOGIC_ALARM_COUNT && (logic->media.raisedAlarms.load() & (1u << index));
}

// Fills two parallel arrays that the caller must have sized to APP_LOGIC_ALARM_COUNT. Slots whose
// alarm is down read 0 in both, because ClearAlarm resets the value along with the bit.
void AppLogicAlarmTable(AppLogic* logic, uint8_t raised[APP_LOGIC_ALARM_COUNT], uint32_t values[APP_LOGIC_ALARM_COUNT])
{
    // Holding alarmLock across the loop keeps bits and values from one moment; without it a raise
    // or clear could fall between reading the mask and reading a value.
    std::lock_guard<std::mutex> hold(logic->media.alarmLock);
    const uint32_t bits = logic->media.raisedAlarms.load();
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        raised[i] = (bits >> i) & 1u;
        values[i] = logic->media.alarmValues[i].load();
    }
}

// An unknown index gives an empty string, not null, so the result can be copied or printed without
// a check.
const char* AppLogicAlarmName(uint32_t index)
{
    return index < APP_LOGIC_ALARM_COUNT ? kAlarmNames[index] : "";
}

// ---- capturer ----

void AppLogicCapturerCallback(KemAppCapturer* capturer, int32_t kind, const void* record, void* data)
{
    // The capturer hands back the data pointer it was registered with, and this code relies on it
    // being the AppLogic.
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // Each handled event but the closing of the shared window reads its record, so a null record
    // is accepted for that one kind alone. Without a framework object there is nowhere to store
    // the records, and the event is dropped.
    if (!f || (!record && kind != KemAppCapturerEventSharedWindowClosed))
        return;
    switch (kind)
    {
    case KemAppCapturerEventCaptureConfigured:
    {
        std::lock_guard<std::mutex> hold(f->recordsLock);
        // Copies the smaller of the two sizes, so neither the source nor the destination is
        // overrun if the configuration structure and the stored record differ in length.
        memcpy(f->captureRecord, record,
               sizeof(f->captureRecord) < sizeof(KemAppCaptureConfiguration) ? sizeof(f->captureRecord)
                                                                             : sizeof(KemAppCaptureConfiguration));
        break;
    }
    case KemAppCapturerEventEncodeParameters:
    {
        // The parameters are first stored for later readers under recordsLock, in a scope of their
        // own so that the lock is free again before alarms are raised and the GUI's callback runs.
        const KemAppEncodeParameters* p = static_cast<const KemAppEncodeParameters*>(record);
        {
            std::lock_guard<std::mutex> hold(f->recordsLock);
            f->encodeRecord = *p;
        }
        // Differing squares mean the picture is scaled down, and the pace flags then pick the
        // alarms. With equal squares the resolution is full and just a halved frame rate can still
        // be a limit.
        if (p->upSquared != p->downSquared)
        {
            // Resolution reduced: by bandwidth and/or by CPU, as the capturer's pace flags tell.
            const uint32_t mode = KemAppCapturerGetPaceFlags(capturer);
            if (mode & 0x4)
            {
                // The value comes from the ratio of the two squares: up 100 and down 225 give 225
                // percent, hence 2. It is recorded when the alarm goes up and is not refreshed by
                // later reports while the alarm stays up.
                RaiseAlarm(logic, 1, Severity(p->upSquared, p->downSquared));
                ClearAlarm(logic, 2);
            }
            else
                ClearAlarm(logic, 1);
            if (mode & 0x2)
            {
                RaiseAlarm(logic, 3, Severity(p->upSquared, p->downSquared));
                ClearAlarm(logic, 0);
            }
            else
                ClearAlarm(logic, 3);
        }
        else if (p->bandwidthHalfRate)
            RaiseAlarm(logic, 2, 1);
        else if (p->cpuHalfRate)
            RaiseAlarm(logic, 4, 2);
        else
        {
            // Full resolution and full rate: the four encoder alarms, 1 to 4, all come down. The
            // calls are cheap when nothing was raised, as ClearAlarm returns early for an alarm
            // that is not up.
            ClearAlarm(logic, 2);
            ClearAlarm(logic, 4);
            ClearAlarm(logic, 1);
            ClearAlarm(logic, 3);
        }
        break;
    }
    case KemAppCapturerEventSharedWindowClosed:
        // The flag has to be dropped here because the end of the share did not come through a
        // request of the application, and it is dropped before the event so that a GUI asking back
        // from its callback sees the share as over.
        logic->share.localShareActive.store(false); // the capturer ended the share itself
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_RENDERER_STATUS, nullptr, 0);
        break;
    default:
        break;
    }
}

// ---- renderer ----

void AppLogicRendererDecodeLimitCallback(KemAppRenderer*, uint32_t kind, const KemAppRendererDecodeLimit* limit,
                                         void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    // Just kind 1 with a record is treated; other kinds leave the alarms and the stored counts as
    // they were.
    if (kind != 1 || !limit)
        return;
    // A negative limit is taken as 0. Cast straight to unsigned, -1 would become a huge count and
    // look like no limit at all.
    const uint32_t count = limit->limit < 0 ? 0 : (uint32_t)limit->limit;
    const uint32_t current = CurrentLimit(logic);
    if (limit->reason == 2 || limit->reason == 1)
    {
        // The stored count is the one for reason 2 only; a limit for reason 1 drives its alarm but
        // leaves the figure that the participant-limit request and the OUT event report.
        if (limit->reason == 2)
            logic->media.participantsByBandwidth.store(count);
        KemAppParticipantList list;
        // Stays 0 if there is no framework object, the list cannot be built or the renderer gives
        // none. The comparison below then fails and the alarm is cleared, not raised on a guess.
        uint32_t remote = 0;
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f && KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()))
        {
            if (KemAppRendererGetRemoteParticipants(&f->renderer, &list))
                remote = (uint32_t)KemAppParticipantListGetSize(&list);
            KemAppParticipantListDestruct(&list);
        }
        // One is taken off the number of remote participants, with a guard so that 0 does not wrap
        // around to the largest unsigned value.
        const uint32_t others = remote > 0 ? remote - 1 : 0;
        const uint32_t alarm = limit->reason == 2 ? 5 : 6;
        // Raised when the limit really costs something: it lies below the limit in force and more
        // participants are there than it allows. With a current limit of 9, a count of 4 and 7
        // remote, others is 6 and the alarm goes up; with 5 remote, others is 4 and it is cleared.
        if (current > count && others > count)
            RaiseAlarm(logic, alarm, 1);
        else
            ClearAlarm(logic, alarm);
    }
    // The private event carries the smaller of the renderer's count and the limit in force: a
    // count of 12 with a current limit of 9 is sent as 9. Both events below go out for any reason
    // value, also when no alarm was touched.
    const uint32_t shown = count < current ? count : current;
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SERVER_PARTICIPANTS_LIMIT, &shown, sizeof(shown));
    ZivraClientOutEventParticipantsLimit out{logic->media.participantsByBandwidth.load(),
                                             logic->media.participantLimitAtStart.load(), current};
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, &out, sizeof(out));
}

namespace
{

// Shared body of the added and removed callbacks. It resolves the participant's URI, updates
// camera control, restarts a static watch if one is waiting, and then tells the GUI. Sources other
// than camera and share are ignored.
void SourceEvent(KemAppRenderer*, uint32_t type, KemRemoteSource* source, void* data, bool added)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (!source || !source->participant || (type != KemAppSourceCamera && type != KemAppSourceShare))
        return;
    KemString uri;
    if (!KemStringConstructDefault(&uri, KemAllocatorGetDefault()) ||
        !KemRemoteParticipantGetUriString(source->participant, &uri))
    {
        KEM_LOG_ERROR(APP_CAT, "KemStringConstruct() returned error!");
        KemStringDestruct(&uri);
        return;
    }
    if (type == KemAppSourceCamera)
    {
        // Far-end camera control learns whether the participant has a camera to steer.
        AppFeccUpdateFeccPrivacy(KemStringGetCStr(&uri), added ? 0 : 1);
        AppLogicStaticWatch watch;
        // A watch set on a participant survives the disappearance of the camera: the entry stays
        // in the table, and when a camera source comes back the URI finds it here. The search is
        // skipped on removal.
        if (added && AppLogicMediaFindStaticWatch(logic, KemStringGetCStr(&uri), &watch))
        {
            KEM_LOG_INFO(APP_CAT, "Remote Video source of %s being statically watched is added",
                         applogic_account::LogName(watch.participant).text);
            // The restart is posted as an internal event instead of being carried out inside the
            // renderer's callback, and just in client state 3. In other states the watch stays in
            // the table without a restart.
            if (AppLogicGetClientState() == 3)
                AppLogicPostInternalEvent(APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE, &watch, sizeof(watch), logic);
        }
    }
    ZivraClientOutEventRemoteSource out;
    // Zeroed as a whole because the structure is sent as raw bytes with its size; unfilled tails
    // of the text fields and any padding would otherwise carry stack contents to the GUI.
    memset(&out, 0, sizeof(out));
    // Two source types get past the check at the top, so anything that is not a camera is a share
    // here: 0 for a camera, 2 for a share.
    out.sourceType = type == KemAppSourceCamera ? 0 : 2;
    CopyText(out.participantUri, sizeof(out.participantUri), KemStringGetCStr(&uri));
    CopyText(out.participantName, sizeof(out.participantName), KemRemoteParticipantGetDisplayName(source->participant));
    CopyText(out.sourceName, sizeof(out.sourceName), KemStringGetCStr(&source->source.name));
    // The URI string is owned by this function and may go now that its text has been copied into
    // the event; the early exit above frees it separately.
    KemStringDestruct(&uri);
    AppLogicSendOutEvent(logic,
                         added ? ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED : ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED,
                         &out, sizeof(out));
}

// Adapter with the signature the renderer expects; it adds nothing but the direction.
void SourceAdded(KemAppRenderer* r, uint32_t type, KemRemoteSource* source, void* data)
{
    SourceEvent(r, type, source, data, true);
}

void SourceRemoved(KemAppRenderer* r, uint32_t type, KemRemoteSource* source, void* data)
{
    SourceEvent(r, type, source, data, false);
}

// The remote participants changed: far-end camera control refreshes its participants and sends
// OUT 200600 and 1202 with their count.
void ParticipantsChanged(KemAppRenderer* r, KemRemoteParticipant*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    const uint64_t ticket = AppLogicFeccCountTicket(); // before the count is read
    KemAppParticipantList list;
    // The count is read afresh from the renderer, not stepped up or down per event, so a missed or
    // doubled callback cannot make it drift. If the list cannot be had, 0 is reported.
    uint32_t count = 0;
    if (KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()))
    {
        if (KemAppRendererGetRemoteParticipants(r, &list))
            count = (uint32_t)KemAppParticipantListGetSize(&list);
        KemAppParticipantListDestruct(&list);
    }
    AppLogicFeccParticipantsChanged(logic, count, ticket);
}

// A participant left: as any change, and in lecture mode with a presenter the presenter's
// leaving ends the presenter's view.
void ParticipantRemoved(KemAppRenderer* r, KemRemoteParticipant* participant, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    // The count goes out first and in every case; the early returns below concern the lecture
    // handling alone, so a failure there does not keep the GUI from learning of the change.
    ParticipantsChanged(r, participant, data);
    if (!participant || !AppLogicLectureModeWithPresenter(logic))
        return;
    KemString uri;
    if (!KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
        return;
    // The dropped participant is identified by URI. The callee gets a pointer into the local
    // string, which is valid until the destruct below.
    if (KemRemoteParticipantGetUriString(participant, &uri))
        ParticipantDroppedInLectureModeWithPresenter(KemStringGetCStr(&uri), logic);
    KemStringDestruct(&uri);
}

void WindowEvent(KemAppRenderer* r, uint32_t type, void* record, const KemAppRendererEventSource* source, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    // Without a callback nobody receives the events, and the function ends before the double-click
    // handling too, so the view mode is not switched either.
    if (!logic->outEventCallback)
        return;
    switch (type)
    {
    case KemWindowEventKeyDown:
    case KemWindowEventKeyUp:
    {
        if (!record)
            return;
        const KemWindowKeyEvent* key = static_cast<const KemWindowKeyEvent*>(record);
        // The payload is two words, the key and its repeat count. A key release has the same
        // layout with the repeat forced to 0, so the receiver can read both events alike.
        const uint32_t out[2] = {key->key, type == KemWindowEventKeyDown ? key->repeat : 0u};
        AppLogicSendOutEvent(logic, type == KemWindowEventKeyDown ? (uint32_t)ZIVRA_CLIENT_OUT_EVENT_KEYDOWN : 2001u, out,
                             sizeof(out));
        return;
    }
    case KemWindowEventMouseDown:
    case KemWindowEventMouseUp:
    case KemWindowEventMouseMove:
    {
        if (!record)
            return;
        const KemWindowMouseEvent* mouse = static_cast<const KemWindowMouseEvent*>(record);
        // The test runs from the cheap to the nested: the source record, its kind, the pointer to
        // the source and the source itself must all be there before it is dereferenced. A double
        // click elsewhere is passed on as a plain mouse press.
        if (type == KemWindowEventMouseDown && mouse->clicks == 2 && source && source->kind == 2 && source->source &&
            *source->source)
        {
            // A double click switches the source between its window and a floating one.
            KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(*source->source);
            // If the renderer has no data for the source it counts as not floating, so the first
            // double click makes it float and the next one puts it back to the dynamic view.
            const bool floating = vd && vd->viewType == KemAppViewFloating;
            KemAppRendererSetVideoMode(r, *source->source, floating ? KemAppViewDynamic : KemAppViewFloating);
            const uint32_t handle = 0;
            AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_FLOATING_WINDOW, &handle, sizeof(handle));
        }
        uint8_t out[32];
        // Takes 32 bytes starting 4 bytes into the record, so the event's payload is tied to the
        // field layout of KemWindowMouseEvent: adding or moving a field there changes what the GUI
        // receives. A double click reaches this point as well, after its floating-window event.
        memcpy(out, reinterpret_cast<const uint8_t*>(mouse) + 4, sizeof(out));
        const uint32_t event = type == KemWindowEventMouseDown ? (uint32_t)ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN
                               : type == KemWindowEventMouseUp ? 2003u
                                                               : 2004u;
        AppLogicSendOutEvent(logic, event, out, sizeof(out));
        return;
    }
    default:
        return;
    }
}

} // namespace

// Carries no payload; the arrival of the event is the whole message.
void AppLogicRendererFirstFrame(KemAppRenderer*, void* data)
{
    AppLogicSendOutEvent(static_cast<AppLogic*>(data), ZIVRA_CLIENT_OUT_EVENT_FIRST_MEDIA_RECEIVED, nullptr, 0);
}

// Connects the renderer to the handlers of this module. No data pointer is passed along here, so
// the renderer must already hold the AppLogic as its callback data: the handlers cast what they
// receive to it unchecked.
void AppLogicRegisterRendererCallbacks(AppLogic* logic, AppLogicFramework* f)
{
    KemAppRenderer* r = &f->renderer;
    KemAppRendererSetResourceCallback(r, &AppLogicCpuUsageImpactCallback);
    KemAppRendererSetWindowSizeCallback(r, &AppLogicLayoutSnapCallback);
    // An added participant needs no more than the recount, so ParticipantsChanged is registered
    // directly; the removal has its own handler, which calls it and then deals with lecture mode.
    KemAppRendererSetParticipantAddedCallback(r, &ParticipantsChanged);
    KemAppRendererSetParticipantRemovedCallback(r, &ParticipantRemoved);
    KemAppRendererSetWindowEventCallback(r, &WindowEvent);
    KemAppRendererSetSourceAddedCallback(r, &SourceAdded);
    KemAppRendererSetSourceRemovedCallback(r, &SourceRemoved);
    AppLogicShareRegisterRendererCallbacks(logic, r);
}

// ---- callback event 6 ----

void ZivraClientHandleNetworkInterfaceChangeEvent(AppLogic* logic)
{
    // Goes on only when the refresh of the stored address returns true, so that interface notices
    // which it does not report as relevant leave the connection alone.
    if (!RefreshStoredValidIpAddress(logic))
        return;
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    // During a call the function returns before the pending flag is cleared, so a change noted in
    // networkInterfacesChanged is still there once the call has ended.
    if (state != APP_STATE_IDLE)
    {
        // The manager connection is reset when the call ends.
        KEM_LOG_INFO(APP_CAT, "Network interface changed when call fsm is in state = %d.", state);
        return;
    }
    // Cleared before the reset, since this very pass is dealing with the change; a new change that
    // comes in while the reset runs can set it again.
    logic->media.networkInterfacesChanged.store(false);
    const int32_t status = logic->account.managerStatus.load();
    // The connection is reset for manager status 1 and 2 alone; for other values the flag is
    // cleared and nothing more happens.
    if (status == 1 || status == 2)
    {
        KEM_LOG_INFO(APP_CAT,
                     "Network interface changed when call fsm is idle and endpoint status = %d. Reset EMCP connection "
                     "& refresh Portal communication",
                     status);
        LogicResetEmcp(logic);
    }
}

// ---- participant limits ----

void AppSetMaxParticipants(AppLogic* logic, uint32_t value)
{
    // Held from the lookup of the framework object to the renderer call, as for the other users of
    // the object here, so that it stays the same object in between.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // Lecture mode shows the presenter or nobody. A value above 1 is replaced, not refused: 4
    // becomes 1 with a presenter and 0 without. The values 0 and 1 pass unchanged.
    if (logic->account.lectureModeOn && value > 1)
    {
        KEM_LOG_WARNING(APP_CAT, "Invalid set max participant in lecture mode  = %d", (int)value);
        value = logic->account.lecturePresenter[0] ? 1 : 0;
    }
    KEM_LOG_INFO(APP_CAT, "updated set max participant = %d", (int)value);
    if (f)
        KemAppRendererSetMaxParticipants(&f->renderer, value);
}

// Applies a limit asked for by the GUI. It keeps the raw wish, stores the clamped value, saves it
// as the tile count, hands it to the renderer and, in lecture mode, remembers it for afterwards.
// With 20 asked and a maximum of 9, requestedParticipantsLimit is 20 and everything after it works
// with 9.
void LogicSetParticipantsLimit(AppLogic* logic, uint32_t limit)
{
    logic->requestedParticipantsLimit.store(limit, std::memory_order_relaxed); // as asked
    const uint32_t max = AppLogicMaxParticipantCount(logic);
    if (limit > max)
        limit = max;
    logic->media.participantLimit.store(limit);
    AppConfiguration* c = applogic_account::Config(logic);
    // In lecture mode the saved tile count is left alone, so the configuration keeps the user's
    // normal layout and not a choice made while the lecture layout is in force.
    if (!logic->account.lectureModeOn && c)
        AppConfigurationSetNumberOfTiles(c, limit);
    // AppSetMaxParticipants may cut the value down to 1 or 0 in lecture mode. It does so on its
    // own copy, so the limit saved below is still the clamped one and not the lecture's.
    if (AppLogicMediaFramework(logic))
        AppSetMaxParticipants(logic, limit);
    if (logic->account.lectureModeOn)
    {
        KEM_LOG_INFO(APP_CAT, "Updating layout to save when we come out of lecture mode");
        logic->account.lectureRestoreCount = limit;
    }
}

void OnGuiSetMinParticipantsLimit(AppLogic* logic, uint32_t minimum)
{
    // A refused value changes nothing, neither the stored minimum nor the renderer; 15 is the
    // largest accepted.
    if (minimum > 15)
    {
        KEM_LOG_WARNING(APP_CAT,
                        "Fail to set minimum number of participants to %u,                                invalid "
                        "number of participants!",
                        minimum);
        return;
    }
    // Stored in any call state, while the renderer is told just when the call is joined. A minimum
    // set before the call therefore has to be applied from this field later.
    logic->media.minParticipantsLimit.store(minimum);
    KEM_LOG_INFO(APP_CAT, "Set minimum number of participants to %u", minimum);
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (f && logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED)
        KemAppRendererSetMinDecodeStreams(&f->renderer, minimum);
}

// ---- display names ----

namespace
{

// Checks a URI by building one and throwing it away; whatever KemUri can parse counts as valid.
// The object is destroyed only after a successful construction.
bool ValidUri(const char* text)
{
    KemUri uri;
    if (!KemUriConstructCStr(&uri, text, KemAllocatorGetDefault()))
        return false;
    KemUriDestruct(&uri);
    return true;
}

void SetParticipantDisplayName(AppLogic* logic, const void* payload, uint32_t size)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    const auto* r = static_cast<const ZivraClientInEventSetDisplayName*>(payload);
    // The size is compared before the fields are read, so a short payload is not read past its
    // end. Both texts are required: an empty display name is an error here, and removing a name
    // has its own event.
    if (!r || size < sizeof(*r) || !r->participantUri[0] || !r->displayName[0])
    {
        KEM_LOG_ERROR(APP_CAT, "SetParticipantDisplayName() Invalid parameters!");
        return;
    }
    // Each buffer is one byte longer than the field it takes, which leaves room for the terminator
    // even if the sender filled the field to its last byte.
    char uri[sizeof(r->participantUri) + 1], name[sizeof(r->displayName) + 1];
    CopyText(uri, sizeof(uri), r->participantUri);
    CopyText(name, sizeof(name), r->displayName);
    if (!ValidUri(uri))
    {
        KEM_LOG_ERROR(APP_CAT, "SetParticipantDisplayName() Invalid uri!");
        return;
    }
    KemAppRendererSetParticipantDisplayName(&f->renderer, uri, name);
}

void ResetParticipantDisplayName(AppLogic* logic, const void* payload, uint32_t size)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    const auto* r = static_cast<const ZivraClientInEventResetDisplayName*>(payload);
    // Unlike setting a name, this accepts a payload shorter than the structure: one byte is
    // enough, so the URI may be sent without the padding of its full field.
    if (!r || size < 1 || !r->participantUri[0])
    {
        KEM_LOG_ERROR(APP_CAT, "ResetParticipantDisplayName() Invalid parameters!");
        return;
    }
    char uri[sizeof(r->participantUri) + 1];
    // The copy is bounded by what was sent. A payload of 5 bytes gives a size of 6, five
    // characters and the terminator, so bytes after the payload are not read as part of the URI; a
    // full-length payload is bounded by the buffer.
    CopyText(uri, size < sizeof(uri) ? size + 1 : sizeof(uri), r->participantUri);
    if (!ValidUri(uri))
    {
        KEM_LOG_ERROR(APP_CAT, "ResetParticipantDisplayName() Invalid uri!");
        return;
    }
    KemAppRendererResetParticipantDisplayName(&f->renderer, uri);
}

// ---- moderation through the portal ----

void SendControlResult(AppLogic* logic, bool all, uint32_t request, uint32_t command, uint32_t result)
{
    ZivraClientOutEventControlResult out{request, command, result};
    AppLogicSendOutEvent(logic,
                         all ? ZIVRA_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT
                             : ZIVRA_CLIENT_OUT_EVENT_CONTROL_PARTICIPANT_RESULT,
                         &out, sizeof(out));
}

// The portal's answer to a moderation request (its thread): OUT 2855 or 2856.
void OnControlAnswer(void* data, uint32_t, const void* payload, uint32_t size)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (!payload || size < sizeof(ZivraClientSoapPayloadHead))
        return;
    ZivraClientSoapPayloadHead head;
    // Copied out instead of cast, because the payload is a plain byte pointer with no promise of
    // alignment. The head is enough to know the request type and with it the layout of the rest.
    memcpy(&head, payload, sizeof(head));
    // The head's plugin result is the fallback, replaced below when the payload is long enough to
    // hold a more specific result.
    uint32_t result = (uint32_t)head.pluginResult;
    uint8_t on = 0;
    // Types 77 and 79 serve both directions of a switch, so their answer carries the on flag that
    // tells mute from unmute or privacy on from privacy off.
    if ((head.requestType == 77 || head.requestType == 79) && size >= sizeof(ZivraClientSoapSwitchPayload))
    {
        ZivraClientSoapSwitchPayload p;
        memcpy(&p, payload, sizeof(p));
        on = p.on;
        result = p.result;
    }
    else if (size >= sizeof(ZivraClientSoapResultPayload))
    {
        ZivraClientSoapResultPayload p;
        memcpy(&p, payload, sizeof(p));
        result = p.result;
    }
    uint32_t command = 0;
    bool all = true;
    // Reverses the mapping made when the request was sent, from portal request type back to the
    // GUI's command number. Command 2 goes out as type 77 with on set, and an answer of type 77
    // with on set is reported as command 2 again. This table and kRows must change together.
    switch (head.requestType)
    {
    case 76: command = 1; break;
    case 77: command = on ? 2 : 3; break;
    case 78: command = 4; break;
    case 79: command = on ? 5 : 6; break;
    case 80: command = 7; break;
    case 83: command = 8; break;
    case 85: command = 9; break;
    // 82 and 84 are the single-participant forms of 83 and 85: same command numbers, but reported
    // with the other result event.
    case 82: command = 8; all = false; break;
    case 84: command = 9; all = false; break;
    // An answer to a type that is not a moderation request is dropped without an event.
    default: return;
    }
    SendControlResult(logic, all, head.requestTag, command, result);
}

// The portal and the moderator's credentials: the configuration's.
struct PortalCredentials
{
    // The fields are read from the configuration when the object is built, so each request uses
    // the account data in force at that moment.
    applogic_account::Field<385> portal;
    applogic_account::Field<128> user;
    char password[257];
    explicit PortalCredentials(AppLogic* logic)
        : portal(applogic_account::Config(logic), AppConfigurationGetPortalAddress),
          user(applogic_account::Config(logic), AppConfigurationGetUserID)
    {
        // Set to empty before the password is fetched, so the buffer is a valid string even if
        // nothing gets written into it.
        password[0] = '\0';
        AppLogicGetPassword(logic, password, sizeof(password));
    }
    // The password is wiped when the object goes out of scope, so it does not linger on the stack
    // after the request has been made.
    ~PortalCredentials() { KemMemoryWipe(password, sizeof(password)); }
};

void SendControl(AppLogic* logic, int32_t type, uint32_t request, int on, const char* pin, const char* conference,
                 const char* participant)
{
    ZivraClientPrivateSoapInEvent in;
    // Zeroing leaves the participant field empty for requests that concern the whole conference
    // and fills the fields not set here with a defined value.
    memset(&in, 0, sizeof(in));
    in.requestType = type;
    // The GUI's request number travels as the tag and comes back in the head of the answer, which
    // is how OnControlAnswer knows which request it belongs to.
    in.requestTag = request;
    // Folds the three values of the table into a flag: 1 stays 1, while 0 and the -1 of requests
    // without a flag both become 0.
    in.conference.on = (uint8_t)(on > 0 ? 1 : 0);
    CopyText(in.conference.moderatorPin, sizeof(in.conference.moderatorPin), pin);
    CopyText(in.conference.conferenceId, sizeof(in.conference.conferenceId), conference);
    if (participant)
        CopyText(in.conference.participantId, sizeof(in.conference.participantId), participant);
    // Must live until the call below returns, since the call receives pointers into it.
    PortalCredentials credentials(logic);
    ZivraClientSoapInterfaceMakeSoapRequest(logic, &in, credentials.portal.text, credentials.user.text,
                                            credentials.password, &OnControlAnswer);
    // The request holds the moderator's PIN, so it is wiped before returning. As the answer
    // arrives later on another thread, the callee must not keep a pointer to this structure or to
    // the credentials.
    KemMemoryWipe(&in, sizeof(in));
}

void OnGuiConferenceControlAllParticipants(AppLogic* logic, const void* payload, uint32_t size)
{
    const auto* r = static_cast<const ZivraClientInEventConferenceControlAllParticipants*>(payload);
    if (!r || size < sizeof(*r))
    {
        KEM_LOG_ERROR(APP_CAT, "Control all participants request received with NULL pointers, logic:[%p], request[%p]",
                      (void*)logic, payload);
        return;
    }
    char pin[18], conference[130];
    CopyText(pin, sizeof(pin), r->moderatorPin);
    CopyText(conference, sizeof(conference), r->conferenceId);
    struct Row
    {
        const char* line;
        int32_t type;
        int on; // -1: no flag
    };
    // Indexed directly by the GUI's command, 1 to 9; row 0 is a filler that makes the index match.
    // One portal type may stand behind two commands that differ in the flag, such as 77 for 2 and
    // 3.
    static const Row kRows[10] = {
        {nullptr, 0, -1},
        {"Request received from application to drop all participants from conference", 76, -1},
        {"Request received from application to server mute all participants of conference", 77, 1},
        {"Request received from application to server unmute all participants of conference", 77, 0},
        {"Request received from application to client mute (silence) all participants of conference", 78, -1},
        {"Request received from application to trun on server privacy for all participants of conference", 79, 1},
        {"Request received from application to trun off server privacy for all participants of conference", 79, 0},
        {"Request received from application to turn on user controllable privacy for all participants of conference",
         80, -1},
        {"Request received from application to server %s speaker for all participants of conference", 83, 0},
        {"Request received from application to server %s speaker for all participants of conference", 85, 1},
    };
    // Has to come before the table access, as the command is taken straight from the payload. The
    // refusal is answered at once with the caller's own command number, so each well-formed
    // request gets a result event from here or is passed to the portal.
    if (r->command < 1 || r->command > 9)
    {
        KEM_LOG_WARNING(APP_CAT, "Ignoring unknown control command (%d) is in control meeting request.",
                        (int)r->command);
        SendControlResult(logic, true, r->requestId, r->command, 1001);
        return;
    }
    const Row& row = kRows[r->command];
    // The lines of rows 8 and 9 contain a %s and serve as the format themselves; the others are
    // printed as plain text. A new row with a placeholder has to be added to this condition.
    if (r->command >= 8)
        KEM_LOG_INFO(APP_CAT, row.line, r->command == 8 ? "mute" : "unmute");
    else
        KEM_LOG_INFO(APP_CAT, "%s", row.line);
    // No participant is passed, which leaves that field of the request empty; the type alone
    // addresses the whole conference.
    SendControl(logic, row.type, r->requestId, row.on, pin, conference, nullptr);
}

void OnGuiConferenceControlParticipant(AppLogic* logic, const void* payload, uint32_t size)
{
    const auto* r = static_cast<const ZivraClientInEventConferenceControlParticipant*>(payload);
    if (!r || size < sizeof(*r))
    {
        KEM_LOG_ERROR(APP_CAT, "Control all participants request received with NULL pointers, logic:[%p], request[%p]",
                      (void*)logic, payload);
        return;
    }
    static const char* const kNames[8] = {nullptr,
                                          "ZIVRA_CLIENT_DROP",
                                          "ZIVRA_CLIENT_AUDIO_MUTE_SERVER",
                                          "ZIVRA_CLIENT_AUDIO_UNMUTE_SERVER",
                                          "ZIVRA_CLIENT_AUDIO_MUTE_CLIENT",
                                          "ZIVRA_CLIENT_PRIVACY_ON_SERVER",
                                          "ZIVRA_CLIENT_PRIVACY_OFF_SERVER",
                                          "ZIVRA_CLIENT_PRIVACY_ON_CLIENT"};
    // These commands are known by name but are not sent to the portal. The GUI gets an immediate
    // result so that it does not wait for an answer, and the range check keeps the index inside
    // kNames.
    if (r->command >= 1 && r->command <= 7)
    {
        KEM_LOG_WARNING(APP_CAT, "Participant control command %s not implemented yet.", kNames[r->command]);
        SendControlResult(logic, false, r->requestId, r->command, 1001);
        return;
    }
    if (r->command != 8 && r->command != 9)
    {
        KEM_LOG_WARNING(APP_CAT, "Ignoring unknown control command (%d) is in control meeting request.",
                        (int)r->command);
        SendControlResult(logic, false, r->requestId, r->command, 1001);
        return;
    }
    char pin[18], conference[130], participant[130];
    CopyText(pin, sizeof(pin), r->moderatorPin);
    CopyText(conference, sizeof(conference), r->conferenceId);
    CopyText(participant, sizeof(participant), r->participantId);
    KEM_LOG_INFO(APP_CAT, "Request received from application to server %s speaker for participant of conference",
                 r->command == 8 ? "mute" : "unmute");
    // Command 8 becomes type 82 with the flag at 0, command 9 type 84 with the flag at 1; at this
    // point no other command is left.
    SendControl(logic, r->command == 8 ? 82 : 84, r->requestId, r->command == 8 ? 0 : 1, pin, conference, participant);
}

// Reads the first 4 bytes of a payload by copying, so alignment does not matter. A missing or
// short payload gives 0, which a caller cannot tell from a real 0.
uint32_t Word(const void* payload, uint32_t size)
{
    uint32_t value = 0;
    if (payload && size >= 4)
        memcpy(&value, payload, 4);
    return value;
}

} // namespace

// Dispatches the IN events of this module by number. The result says whether the number belongs
// here, not whether the action succeeded: a known event with a bad payload is still true, so the
// caller need not offer it elsewhere.
bool AppLogicMediaOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case 900:
    case 201114:
        // Checked here although Word copes with short payloads: its fallback of 0 would be taken
        // as a wish for a limit of 0 participants.
        if (payload && size >= 4)
            LogicSetParticipantsLimit(logic, Word(payload, size));
        return true;
    case 903:
        if (payload && size >= 4)
            OnGuiSetMinParticipantsLimit(logic, Word(payload, size));
        return true;
    case 1500:
        StartFw(logic);
        return true;
    case 3000:
        SetParticipantDisplayName(logic, payload, size);
        return true;
    case 3100:
        ResetParticipantDisplayName(logic, payload, size);
        return true;
    case 3260:
        OnGuiConferenceControlAllParticipants(logic, payload, size);
        return true;
    case 3270:
        OnGuiConferenceControlParticipant(logic, payload, size);
        return true;
    default:
        return false;
    }
}

// Logs the callback event and treats number 6, the network change. For 0 to 5 the result is false,
// which leaves the event to the caller; unknown numbers are logged and reported as dealt with.
bool AppLogicMediaOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    static const char* const kNames[7] = {"Received APP_CALLBACKEVENT_REMOTEDISCONNECT",
                                          "Received APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER",
                                          "Received APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER",
                                          "Received APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER",
                                          "Received APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED",
                                          "Received APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE",
                                          "Received APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER"};
    // Guards the index into kNames, whose last slot is 6.
    if (event > 6)
    {
        KEM_LOG_WARNING(APP_CAT, "Got an unhandled AppCallbackEvent!");
        return true;
    }
    KEM_LOG_INFO(APP_CAT, "%s", kNames[event]);
    (void)payload;
    (void)size;
    if (event == 6)
    {
        ZivraClientHandleNetworkInterfaceChangeEvent(logic);
        return true;
    }
    return false;
}

// ---- participants of the call ----

namespace
{
// Calls f with the renderer's remote participants; false without a framework object or local
// participant.
template <typename F> bool WithParticipants(AppLogic* logic, F f)
{
    // Held while f runs, so the framework object and its local participant stay put during the
    // visit. Functions passed in should be short and must not keep the list or pointers into it,
    // because the list is destroyed right after.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f0 = AppLogicMediaFramework(logic);
    if (!f0 || !f0->localParticipant)
        return false;
    KemAppParticipantList list;
    if (!KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()))
        return false;
    // f is called only if the renderer filled the list. The list is destroyed on both paths, and
    // the caller sees the renderer's result.
    const bool ok = KemAppRendererGetRemoteParticipants(&f0->renderer, &list);
    if (ok)
        f(list);
    KemAppParticipantListDestruct(&list);
    return ok;
}
} // namespace

bool AppLogicMediaGetParticipants(AppLogic* logic, ZivraClientRequestParticipants* out)
{
    return WithParticipants(logic, [&](const KemAppParticipantList& list) {
        const size_t n = KemAppParticipantListGetSize(&list);
        // This is the full number of participants and can exceed ZIVRA_CLIENT_PARTICIPANTS_MAX,
        // while the arrays hold at most that many. A reader has to bound its loop by the smaller
        // of the two.
        out->count = (uint32_t)n;
        for (size_t i = 0; i < n && i < ZIVRA_CLIENT_PARTICIPANTS_MAX; ++i)
        {
            KemRemoteParticipant* p = KemAppParticipantListAt(&list, i);
            CopyText(out->displayNames[i], sizeof(out->displayNames[i]), KemRemoteParticipantGetDisplayName(p));
            KemString uri;
            // If the URI cannot be had, the slot keeps what the caller had in it; the name is
            // filled in regardless.
            if (KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
            {
                if (KemRemoteParticipantGetUriString(p, &uri))
                    CopyText(out->uris[i], sizeof(out->uris[i]), KemStringGetCStr(&uri));
                KemStringDestruct(&uri);
            }
        }
    });
}

uint32_t AppLogicMediaParticipantCount(AppLogic* logic)
{
    // The result of the visit is not needed: when it does not take place the count simply stays 0,
    // the same as for an empty call.
    uint32_t count = 0;
    WithParticipants(logic, [&](const KemAppParticipantList& list) { count = (uint32_t)KemAppParticipantListGetSize(&list); });
    return count;
}

bool AppLogicMediaParticipantNameAt(AppLogic* logic, uint32_t index, char* name, uint32_t size)
{
    bool found = false;
    WithParticipants(logic, [&](const KemAppParticipantList& list) {
        // An index past the end is no error, just not found; the name buffer is then left
        // untouched, so callers must go by the result.
        if (index < KemAppParticipantListGetSize(&list))
        {
            CopyText(name, size, KemRemoteParticipantGetDisplayName(KemAppParticipantListAt(&list, index)));
            found = true;
        }
    });
    return found;
}

// Reads the three figures one by one from atomics without a common lock, so a change in between
// can show up in one and not yet in another.
void AppLogicMediaGetParticipantsLimit(AppLogic* logic, ZivraClientRequestParticipantsLimit* out)
{
    out->rendererLimit = logic->media.participantsByBandwidth.load();
    out->rendererLimit2 = logic->media.participantLimitAtStart.load();
    // The clamped value, so the GUI is not shown more tiles than the account currently allows.
    out->tiles = CurrentLimit(logic);
}

// Gives 16 when feature 13 is enabled in the portal feature list that applies, otherwise 9. The
// result can change with sign-in, which is why callers ask again instead of storing it.
uint32_t AppLogicMaxParticipantCount(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (!a.built)
        return 9;
    bool sixteen = false;
    // Asked before the account lock is taken, so that call does not run under it.
    const bool guestSignedIn = AppLogicIsGuestSignedIn(logic);
    {
        KemMutexGuard hold(&a.lock);
        // The guest list counts just when a guest is signed in and the list is valid; otherwise
        // the user's list is consulted, if that one is valid. With neither the loop is skipped and
        // the answer is 9.
        const bool guest = a.guestPortalFeaturesValid && guestSignedIn;
        const PortalFeatureList& list = guest ? a.guestPortalFeatures : a.userPortalFeatures;
        if (guest || a.userPortalFeaturesValid)
            for (uint32_t i = 0; i < list.count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
                if (list.entries[i].feature == 13 && list.entries[i].enabled)
                    sixteen = true;
    }
    return sixteen ? 16 : 9;
}

bool AppLogicMediaGetParticipantStatistics(AppLogic* logic, uint32_t index, bool rates,
                                           ZivraClientParticipantStatistics* out)
{
    // One participant asked for, one taken: a poll of every participant's statistics stays
    // linear in their number (no copy of the whole list per request).
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->localParticipant)
        return false;
    // The participant comes with a reference that this function has to give back, so no path
    // between the null check and the release at the end may return early.
    KemRemoteParticipant* p = KemAppRendererGetRemoteParticipantAt(&f->renderer, index);
    if (!p)
        return false;
    CopyText(out->displayName, sizeof(out->displayName), KemRemoteParticipantGetDisplayName(p));
    KemString uri;
    out->uri[0] = '\0';
    if (KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
    {
        if (KemRemoteParticipantGetUriString(p, &uri))
            CopyText(out->uri, sizeof(out->uri), KemStringGetCStr(&uri));
        KemStringDestruct(&uri);
    }
    memset(out->reserved, 0, sizeof(out->reserved));
    // Zeroed up front because the loop writes only what it finds: a participant without a camera
    // or audio source, or without statistics, reports 0.
    out->videoKbpsReceived = out->audioKbpsReceived = 0;
    out->firsSent = out->nacksSent = 0;
    out->videoFrameRateReceived = out->videoFrameRateDecoded = out->videoFrameRateDisplayed = 0;
    // Makes the rectangle empty without touching left and top, which stay as the caller passed
    // them. With left at 10 and a width of 640, right ends up at 650.
    out->videoResolution.right = out->videoResolution.left;
    out->videoResolution.bottom = out->videoResolution.top;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources); ++i)
    {
        const KemRemoteSource* s = static_cast<const KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, i));
        KemClientReceiverStatistics st;
        // A source without statistics is skipped; it does not end the loop, so the others still
        // count.
        if (!KemLocalParticipantGetRemoteSourceStatistics(f->localParticipant.load(), s, &st))
            continue;
        if (s->source.type == KemAppSourceAudio)
        {
            // The rates are filled only on request, otherwise they stay 0. The bit rate is divided
            // down to kilobits, so 999 bits per second shows as 0.
            if (rates)
                out->audioKbpsReceived = st.bitRate / 1000;
            continue;
        }
        if (s->source.type != KemAppSourceCamera)
            continue;
        // With several cameras the last one counts.
        out->videoResolution.right = out->videoResolution.left + (int32_t)st.width;
        out->videoResolution.bottom = out->videoResolution.top + (int32_t)st.height;
        out->firsSent = st.firsSent;
        out->nacksSent = st.nacksSent;
        out->videoFrameRateReceived = st.frameRate;
        out->videoFrameRateDecoded = st.deliveredFrameRate;
        out->videoFrameRateDisplayed = st.deliveredFullFrameRate;
        if (rates)
            out->videoKbpsReceived = st.bitRate / 1000;
    }
    KemRemoteParticipantRelease(p);
    return true;
}

bool AppLogicMediaGetParticipantNameList(AppLogic* logic, uint32_t start, char (*names)[128], uint32_t max,
                                         uint32_t* count)
{
    *count = 0;
    return WithParticipants(logic, [&](const KemAppParticipantList& list) {
        const size_t n = KemAppParticipantListGetSize(&list);
        // Pages through the names: start skips that many participants and max bounds the output.
        // With 10 participants, a start of 8 and a max of 5, two names are written and count is 2.
        // A start past the end gives count 0 and still true.
        for (size_t i = start; i < n && *count < max; ++i)
            CopyText(names[(*count)++], 128, KemRemoteParticipantGetDisplayName(KemAppParticipantListAt(&list, i)));
    });
}

bool AppLogicMediaGetBandwidthInfo(AppLogic* logic, ZivraClientRequestBandwidthInfo* out)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // localParticipant is loaded once and that value is used from here on, so the check and the
    // use concern the same pointer. Each step yields null if the one before did, and one test
    // covers them all.
    KemLocalParticipant* lp = f ? f->localParticipant.load() : nullptr;
    KemClientMediaSession* session = lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
    if (!session)
        return false;
    // An estimate not made yet reads 0, not a meaningless all-ones figure.
    auto kbps = [](uint32_t bps) { return bps == 0xFFFFFFFFu ? 0u : bps / 1000; };
    const uint32_t send = kbps(KemClientMediaSessionGetAvailableSendBandwidth(session));
    const uint32_t receive = kbps(KemClientMediaSessionGetAvailableReceiveBandwidth(session));
    // The session gives one estimate per direction, so all four slots are filled with the same
    // figure.
    for (int i = 0; i < 4; ++i)
    {
        out->availableSend[i] = send;
        out->availableReceive[i] = receive;
    }
    out->sendVideo = kbps(KemClientMediaSessionGetSendBitRate(session, KemAppSourceCamera));
    out->sendAudio = kbps(KemClientMediaSessionGetSendBitRate(session, KemAppSourceAudio));
    out->sendApplication = kbps(KemClientMediaSessionGetSendBitRate(session, KemAppSourceShare));
    out->sendTotal = kbps(KemClientMediaSessionGetSendBitRate(session, 5));
    out->receiveVideo = kbps(KemClientMediaSessionGetReceiveBitRate(session, KemAppSourceCamera));
    out->receiveAudio = kbps(KemClientMediaSessionGetReceiveBitRate(session, KemAppSourceAudio));
    out->receiveApplication = kbps(KemClientMediaSessionGetReceiveBitRate(session, KemAppSourceShare));
    out->receiveTotal = kbps(KemClientMediaSessionGetReceiveBitRate(session, 5));
    return true;
}

bool AppLogicMediaGetParticipantInfo(AppLogic* logic, ZivraClientRequestParticipantInfo* out)
{
    return WithParticipants(logic, [&](const KemAppParticipantList& list) {
        AppLogicFramework* f = AppLogicMediaFramework(logic); // held by WithParticipants
        const size_t n = KemAppParticipantListGetSize(&list);
        // Rises together with i and stops at the maximum, so unlike in
        // AppLogicMediaGetParticipants the count reported at the end equals the number of slots
        // filled.
        uint32_t count = 0;
        for (size_t i = 0; i < n && count < ZIVRA_CLIENT_PARTICIPANTS_MAX; ++i, ++count)
        {
            KemRemoteParticipant* p = KemAppParticipantListAt(&list, i);
            CopyText(out->displayNames[count], sizeof(out->displayNames[count]), KemRemoteParticipantGetDisplayName(p));
            KemString uri;
            if (KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
            {
                if (KemRemoteParticipantGetUriString(p, &uri))
                    CopyText(out->uris[count], sizeof(out->uris[count]), KemStringGetCStr(&uri));
                KemStringDestruct(&uri);
            }
            for (uint32_t k = 0; k < KemVector_KemVoidPtrSize(&p->sources); ++k)
            {
                const KemRemoteSource* s = static_cast<const KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, k));
                KemClientReceiverStatistics st;
                const bool have = KemLocalParticipantGetRemoteSourceStatistics(f->localParticipant.load(), s, &st);
                if (s->source.type == KemAppSourceCamera)
                {
                    // Written as soon as a camera source exists, even if it has no statistics yet.
                    // Nothing here resets the marker for a participant without one, so the
                    // caller's preset value remains; the same goes for the audio marker and the
                    // figures.
                    out->videoSourceMarker[count] = 0;
                    if (!have)
                        continue;
                    out->videoFrameRateReceived[count] = st.frameRate;
                    out->videoFrameRateDecoded[count] = st.deliveredFrameRate;
                    out->videoFrameRateDisplayed[count] = st.deliveredFullFrameRate;
                    out->videoWidth[count] = st.width;
                    out->videoHeight[count] = st.height;
                    out->videoReceiveCounter[count] = st.bytesReceived;
                }
                else if (s->source.type == KemAppSourceAudio)
                {
                    out->audioSourceMarker[count] = 0;
                    if (have)
                        out->audioReceiveCounter[count] = st.bytesReceived;
                }
            }
        }
        // Set last, after the slots have been filled; when the visit does not take place the count
        // stays as the caller had it.
        out->count = count;
    });
}

bool AppLogicMediaGetVisibleParticipants(AppLogic* logic, ZivraClientRequestParticipants* out)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->localParticipant.load())
        return false;
    // The displayed windows' participants, each once, with a reference while they are read.
    std::vector<KemRemoteParticipant*> shown;
    {
        // Taken inside frameworkLock and held just while the pointers are collected. The
        // references taken under it keep the participants alive afterwards, so their names can be
        // read without blocking the renderer's lists.
        KemMutexGuard lists(&f->renderer.listsLock);
        const KemAppRendererLists& l = f->renderer.lists;
        // Looks at the first remoteWindows entries of the display list, but no further than the
        // list actually reaches.
        const size_t end = std::min<size_t>(l.remoteWindows, l.display.size());
        for (size_t i = 0; i < end; ++i)
        {
            KemRemoteParticipant* p = l.display[i] ? l.display[i]->participant : nullptr;
            // A participant may fill several windows, for example with camera and share. The
            // search keeps it to one entry and one reference, which matches the single release
            // below.
            if (p && std::find(shown.begin(), shown.end(), p) == shown.end())
            {
                KemRemoteParticipantAddReference(p);
                shown.push_back(p);
            }
        }
    }
    out->count = (uint32_t)shown.size();
    for (size_t i = 0; i < shown.size(); ++i)
    {
        // The limit is tested inside the loop, not in its condition, because participants beyond
        // the arrays also hold a reference that must be released. The count above includes them.
        if (i < ZIVRA_CLIENT_PARTICIPANTS_MAX)
        {
            CopyText(out->displayNames[i], sizeof(out->displayNames[i]), KemRemoteParticipantGetDisplayName(shown[i]));
            KemString uri;
            if (KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
            {
                if (KemRemoteParticipantGetUriString(shown[i], &uri))
                    CopyText(out->uris[i], sizeof(out->uris[i]), KemStringGetCStr(&uri));
                KemStringDestruct(&uri);
            }
        }
        KemRemoteParticipantRelease(shown[i]);
    }
    return true;
}

bool AppLogicMediaGetVideoEncodeResolution(AppLogic* logic, ZivraClientRectangle* out)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // Value-initialised, so no field is indeterminate; on failure the function returns before
    // anything is written to the caller's rectangle.
    KemAppEncodeParameters p{};
    if (!f || !KemAppCapturerGetEncodeParameters(&f->capturer, &p))
        return false;
    *out = ZivraClientRectangle{0, 0, (int32_t)p.width, (int32_t)p.height};
    return true;
}

bool AppLogicMediaGetVideoFrameRateInfo(AppLogic* logic, uint32_t values[3])
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    KemAppCameraStatistics st{};
    if (!f || !KemAppCapturerGetCameraStatistics(&f->capturer, &st))
        return false;
    // The order is part of the interface: capture rate, configured rate, encoded rate. On failure
    // the array is left as it was.
    values[0] = st.captureRate;
    values[1] = st.configuredFrameRate;
    values[2] = st.encodedFrameRate;
    return true;
}
