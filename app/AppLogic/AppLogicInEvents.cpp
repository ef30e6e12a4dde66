// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The GUI's IN events on the event thread: the ranges, the receipt lines, the gates, the
// handlers of this layer and the end-of-processing answers.
#include <cstring>
#include <ctime>

#include "Os/KemLog.h"
#include "ZivraClientEventTable.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicFecc.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicOwnRoom.h"
#include "app/AppLogic/AppLogicPortalDataCache.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/Config/AppLog.h"

// Turns an event number from the GUI into a handler call by way of two constant tables, one for
// public and one for private events. OnGuiEvent picks the table by number range, Find fetches the
// row, and Run prints the receipt line, checks the joined gate and then follows the row's action:
// a warning, a handler in this layer, or a chain of topic handlers that ends at the first one to
// claim the event. OnInternalEvent is a separate path for the events the logic posts to itself and
// uses neither table nor gate. The state touched here lives in AppLogic, partly in relaxed atomics
// and partly under its own locks. An event without a row is logged and dropped, so a new event
// needs a row before any handler can see it.
#define APP_CAT AppLogCategory()
#define EVENTS_CAT AppEventsLogCategory()

namespace
{

// Selects the branch Run takes for a row. An IN_OWN row also needs a case in HandleOwnPublic, or a
// number test in Run when it is private; without one the event is logged as received and nothing
// follows.
enum InAction : uint8_t
{
    IN_TOPIC,       // the topic's handler (received, then handed on)
    IN_LOG_ONLY,    // received and logged, nothing else
    IN_UNSUPPORTED, // "Unsupported function" with the function's name
    IN_SILENT,      // ignored without a line
    IN_OWN,         // handled below
};

// A condition on the call state, tested by Run after the receipt line and before the action, so a
// refused event still shows up in the log.
enum InGate : uint8_t
{
    GATE_NONE,
    GATE_JOINED,
};

// One known event. Rows are constant and handed around by pointer, so nothing may depend on
// changing them at run time.
struct InEventRow
{
    uint32_t number;
    // Printed straight after the prefix given to Run: "SIGN_IN" comes out as "Received
    // ZIVRA_CLIENT_IN_EVENT_SIGN_IN". The IN_SILENT rows can leave it empty because Run returns
    // before printing.
    const char* name; // after the prefix
    InAction action;
    InGate gate;
    // Goes to a %s in Run, so an IN_UNSUPPORTED row must not leave it null; the other actions
    // don't read it.
    const char* function; // unsupported: the function named in the line
    bool debug;           // receipt line at DEBUG (frequent events)
};

// Rows are in rising order for the reader only, since Find scans from the top and would return the
// first of two equal numbers. Three rows log at DEBUG (602, 800 and 1503), which keeps a stream of
// frames or resizes from flooding the log at INFO.
const InEventRow kPublic[] = {
    {100, "SIGN_IN", IN_TOPIC, GATE_NONE, nullptr, false},
    {200, "CANCEL", IN_OWN, GATE_NONE, nullptr, false},
    {201, "LEAVE", IN_TOPIC, GATE_NONE, nullptr, false},
    {300, "ANSWER", IN_TOPIC, GATE_NONE, nullptr, false},
    {301, "DECLINE", IN_OWN, GATE_NONE, nullptr, false},
    {400, "PREVIEW", IN_TOPIC, GATE_NONE, nullptr, false},
    {500, "MUTE_AUDIO_IN", IN_TOPIC, GATE_NONE, nullptr, false},
    {501, "MUTE_AUDIO_OUT", IN_TOPIC, GATE_NONE, nullptr, false},
    {502, "MUTE_VIDEO", IN_TOPIC, GATE_NONE, nullptr, false},
    {503, "MUTE_DEFAULT_RENDERING", IN_TOPIC, GATE_NONE, nullptr, false},
    {510, "SHOW_SELFVIEW_WHILE_JOINING", IN_UNSUPPORTED, GATE_NONE, "SetShowSelfViewWhileJoining", false},
    {600, "SHARE", IN_TOPIC, GATE_NONE, nullptr, false},
    {601, "UNSHARE", IN_OWN, GATE_NONE, nullptr, false},
    {602, "SEND_FRAME", IN_TOPIC, GATE_NONE, nullptr, true},
    {700, "SETUP_CAMERA", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {800, "RESIZE", IN_TOPIC, GATE_NONE, nullptr, true},
    {900, "PARTICIPANTS_LIMIT", IN_OWN, GATE_NONE, nullptr, false},
    {901, "LAYOUT", IN_TOPIC, GATE_NONE, nullptr, false},
    {902, "SET_BACKGROUND_COLOR", IN_OWN, GATE_NONE, nullptr, false},
    {903, "SET_MIN_PARTICIPANTS_LIMIT", IN_TOPIC, GATE_NONE, nullptr, false},
    {1000, "PLAY_SOUND", IN_TOPIC, GATE_JOINED, nullptr, false},
    {1001, "PLAY_RINGTONE", IN_TOPIC, GATE_NONE, nullptr, false},
    {1002, "PLAY_CALLING_TONE", IN_TOPIC, GATE_NONE, nullptr, false},
    {1100, "SET_ECHO_DETECT", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1101, "SET_ECHO_CANCEL", IN_TOPIC, GATE_NONE, nullptr, false},
    {1200, "SET_AUDIO_AGC", IN_TOPIC, GATE_NONE, nullptr, false},
    {1300, "PLAY_DIAL_TONE", IN_OWN, GATE_NONE, nullptr, false},
    {1301, "START_PLAYING_CONTINUOUS_DIAL_TONE", IN_OWN, GATE_NONE, nullptr, false},
    {1302, "STOP_PLAYING_CONTINUOUS_DIAL_TONE", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1400, "CONTROL_CAMERA", IN_TOPIC, GATE_JOINED, nullptr, false},
    {1401, "SET_PARTICIPANT_VIDEO_MODE", IN_TOPIC, GATE_JOINED, nullptr, false},
    {1500, "START_FRAMEWORK", IN_TOPIC, GATE_NONE, nullptr, false},
    {1501, "SET_MONITORS", IN_OWN, GATE_NONE, nullptr, false},
    {1502, "SET_SEND_BANDWIDTH", IN_OWN, GATE_NONE, nullptr, false},
    {1503, "RAW_FRAME", IN_OWN, GATE_NONE, nullptr, true},
    {1504, "SET_NETWORK_INTERFACE", IN_OWN, GATE_NONE, nullptr, false},
    {1600, "LOGIN", IN_TOPIC, GATE_NONE, nullptr, false},
    {1601, "LOGIN_CANCEL", IN_TOPIC, GATE_NONE, nullptr, false},
    {1603, "SIGNOFF", IN_TOPIC, GATE_NONE, nullptr, false},
    {1604, "ROOM_LINK", IN_TOPIC, GATE_NONE, nullptr, false},
    {1605, "CLIENT_VERSION_ON_SERVER", IN_TOPIC, GATE_NONE, nullptr, false},
    {1606, "ROOM_LINK_EX", IN_TOPIC, GATE_NONE, nullptr, false},
    {1700, "SET_OFFLINE", IN_TOPIC, GATE_NONE, nullptr, false},
    {1701, "SET_FREEZE_IMAGE", IN_TOPIC, GATE_JOINED, nullptr, false},
    {1702, "SET_ORIENTATION", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1704, "TELEPHONE_CALL", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1705, "SET_FONT_FILE", IN_OWN, GATE_NONE, nullptr, false},
    {1800, "ENABLE_STATUS_BAR", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1801, "ENABLE_BUTTON_BAR", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1802, "TOGGLE_VIDEO_DOCK", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1803, "TOGGLE_APPLICATION_DOCK", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {1804, "", IN_SILENT, GATE_NONE, nullptr, false},
    {1805, "", IN_SILENT, GATE_NONE, nullptr, false},
    {1901, "RENDERER_SHOW_ICON", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {2000, "GROUP_CHAT", IN_TOPIC, GATE_JOINED, nullptr, false},
    {2001, "PRIVATE_CHAT", IN_TOPIC, GATE_JOINED, nullptr, false},
    {3000, "SET_DISPLAY_NAME", IN_TOPIC, GATE_JOINED, nullptr, false},
    {3100, "RESET_DISPLAY_NAME", IN_TOPIC, GATE_JOINED, nullptr, false},
    {3200, "LECTURE_CLEAR_RAISE_HAND", IN_TOPIC, GATE_NONE, nullptr, false},
    {3210, "START_WATCH_VIDEO_SOURCE", IN_UNSUPPORTED, GATE_NONE, "OnGuiStartWatch", false},
    {3211, "STOP_WATCH_VIDEO_SOURCE", IN_UNSUPPORTED, GATE_NONE, "OnGuiStopWatch", false},
    {3212, "SET_DYNAMIC_WATCH_VIDEO_SOURCE", IN_UNSUPPORTED, GATE_NONE, "OnGuiSetDynamicWatch", false},
    {3213, "START_WATCH_SELF_VIEW", IN_UNSUPPORTED, GATE_NONE, "OnGuiStartWatchSelfView", false},
    {3214, "STOP_WATCH_SELF_VIEW", IN_UNSUPPORTED, GATE_NONE, "OnGuiStopWatchSelfView", false},
    {3215, "SET_RENDERER_VISIBLE", IN_UNSUPPORTED, GATE_NONE, "OnGuiSetVisible", false},
    {3216, "RESTART_WATCH_VIDEO_SOURCE", IN_UNSUPPORTED, GATE_NONE, "OnGuiReStartWatch", false},
    {3220, "START_ACQUIRE_AUDIO", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {3221, "STOP_ACQUIRE_AUDIO", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {3225, "START_VIDEO_SEND", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendVideoStart", false},
    {3226, "STOP_VIDEO_SEND", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendVideoStop", false},
    {3227, "SEND_VIDEO_FRAME", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendVideoFrame", false},
    {3230, "START_AUDIO_SEND", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendAudioStart", false},
    {3231, "STOP_AUDIO_SEND", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendAudioStop", false},
    {3232, "SEND_AUDIO_FRAME", IN_UNSUPPORTED, GATE_NONE, "OnGuiSendAudioFrame", false},
    {3240, "CONTROL_CONFERENCE_ROOM_SETTINGS", IN_TOPIC, GATE_NONE, nullptr, false},
    {3245, "PRECALL_TEST_CAMERA", IN_TOPIC, GATE_NONE, nullptr, false},
    {3246, "PRECALL_TEST_MICROPHONE", IN_TOPIC, GATE_NONE, nullptr, false},
    {3247, "START_PRECALL_TEST_SPEAKER", IN_TOPIC, GATE_NONE, nullptr, false},
    {3248, "STOP_PRECALL_TEST_SPEAKER", IN_TOPIC, GATE_NONE, nullptr, false},
    {3260, "CONFERENCE_CONTROL_ALL_PARTICIPANTS", IN_TOPIC, GATE_NONE, nullptr, false},
    {3270, "CONFERENCE_CONTROL_PARTICIPANT", IN_TOPIC, GATE_NONE, nullptr, false},
    {4000, "PORTAL_SERVICE", IN_TOPIC, GATE_NONE, nullptr, false},
    {4010, "DISABLE_SHARE_EVENTS", IN_OWN, GATE_NONE, nullptr, false},
    {4011, "ENABLE_SHARE_EVENTS", IN_OWN, GATE_NONE, nullptr, false},
    {4020, "SELECT_SPEAKER", IN_UNSUPPORTED, GATE_NONE, "OnEventSelectSpeaker", false},
    {5000, "GROUP_COMMAND", IN_TOPIC, GATE_JOINED, nullptr, false},
    {5010, "PRIVATE_COMMAND", IN_TOPIC, GATE_JOINED, nullptr, false},
    {5020, "IS_PORTAL_AVAILABLE", IN_TOPIC, GATE_NONE, nullptr, false},
};

// Some names here also occur in the public table (LAYOUT, PREVIEW, SET_MONITORS); only the prefix
// tells them apart in the log, and only the number decides which handler runs.
const InEventRow kPrivate[] = {
    {200100, "LAYOUT", IN_TOPIC, GATE_NONE, nullptr, false},
    {200200, "START_MY_MEETING", IN_TOPIC, GATE_NONE, nullptr, false},
    {200300, "SHOW_LOG_SETTINGS", IN_TOPIC, GATE_NONE, nullptr, false},
    {200400, "CHANGE_BANDWIDTHS", IN_TOPIC, GATE_NONE, nullptr, false},
    {200500, "SET_MONITORS", IN_OWN, GATE_NONE, nullptr, false},
    {200600, "SET_BACKGROUND", IN_TOPIC, GATE_NONE, nullptr, false},
    {200700, "GET_CONFIGURATION", IN_OWN, GATE_NONE, nullptr, false},
    {200701, "SET_CONFIGURATION", IN_OWN, GATE_NONE, nullptr, false},
    {200800, "JOIN_SVCS", IN_TOPIC, GATE_NONE, nullptr, false},
    {201000, "ZCSOAP", IN_TOPIC, GATE_NONE, nullptr, false},
    {201100, "PORTAL_DATA_CACHE", IN_OWN, GATE_NONE, nullptr, false},
    {201111, "STOP_EMCP", IN_TOPIC, GATE_NONE, nullptr, false},
    {201112, "RESTART_EMCP_USER", IN_TOPIC, GATE_NONE, nullptr, false},
    {201113, "RESTART_EMCP", IN_TOPIC, GATE_NONE, nullptr, false},
    {201114, "SET_PARTICIPANT_LIMIT", IN_OWN, GATE_NONE, nullptr, false},
    {201300, "LOW_MEMORY", IN_TOPIC, GATE_NONE, nullptr, false},
    {201502, "RESTART_DEVICE_MANAGER_SPEAKER", IN_TOPIC, GATE_NONE, nullptr, false},
    {201600, "GET_WINDOWS_EXT", IN_TOPIC, GATE_NONE, nullptr, false},
    {250000, "PREVIEW", IN_LOG_ONLY, GATE_NONE, nullptr, false},
    {250001, "VGA2USB", IN_LOG_ONLY, GATE_NONE, nullptr, false},
};

// Takes the array by reference so that N is deduced from it and a table can grow without a count
// to maintain. The result points into the static table and stays valid for the whole run; a number
// without a row gives null, which both callers test before Run.
template <size_t N>
const InEventRow* Find(const InEventRow (&table)[N], uint32_t number)
{
    for (const InEventRow& row : table)
        if (row.number == number)
            return &row;
    return nullptr;
}

// Reads the 32-bit word at a word index, not a byte offset. A null payload or a record too short
// for the whole word gives 0, so callers that must tell a missing word from a real 0 check the
// size themselves. With size 8, index 1 needs 8 bytes and is read, while index 2 needs 12 and
// gives 0.
uint32_t Word(const void* payload, uint32_t size, uint32_t index)
{
    uint32_t value = 0;
    // The copy avoids reading through a cast pointer, which would require the payload to be
    // aligned for a uint32_t.
    if (payload && size >= (index + 1) * 4)
        memcpy(&value, static_cast<const uint8_t*>(payload) + index * 4, 4);
    return value;
}

// A snapshot with relaxed order: it says nothing about other fields of the logic, and the call may
// leave the joined state right after the load.
bool Joined(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}

// Room-system monitors: only with the media framework object in room-system mode.
void SetMonitors(AppLogic* logic, bool haveRecord, uint32_t count, uint32_t first, uint32_t second, bool report)
{
    // Without the framework object or outside room-system mode the stored count stays as it was
    // and no OUT event is sent, even when report is set.
    if (!logic->mediaFrameworkPresent.load(std::memory_order_relaxed) || !logic->roomSystem)
        return;
    // Without a usable record the stored count is taken again: 1 stays 1 and anything else becomes
    // 2. The count argument is ignored in that case.
    if (!haveRecord)
        count = logic->monitorCount.load(std::memory_order_relaxed) == 1 ? 1 : 2;
    // Only 1 or 2 is ever stored here: a count of 2 is kept, while 0, 1 or 3 all become 1. The two
    // monitor indexes are only written to the log line.
    logic->monitorCount.store(count == 2 ? 2 : 1, std::memory_order_relaxed);
    KEM_LOG_INFO(APP_CAT, "monitors: %u (%u, %u)", count == 2 ? 2u : 1u, first, second);
    if (report)
    {
        uint32_t one = 1;
        AppLogicSendOutEvent(logic, APP_LOGIC_PRIVATE_OUT_MONITORS_SET, &one, sizeof(one));
    }
}

// The answer carries the number of the event it closes, so the GUI can match it to its request.
// The callers send it after their handler has returned.
void EndProcessing(AppLogic* logic, uint32_t event)
{
    AppLogicSendOutEvent(logic, APP_LOGIC_OUT_END_PROCESSING, &event, sizeof(event));
}

// Reached only for public IN_OWN rows. Run has already logged the event and passed the gate, but
// the payload is unchecked here, so each case tests the pointer and size it depends on.
void HandleOwnPublic(const void* payload, uint32_t size, uint32_t event, AppLogic* logic)
{
    switch (event)
    {
    case 200:
        AppLogicCallCancel(logic, true);
        EndProcessing(logic, event);
        break;
    case 301:
        EmcpDecline(logic);
        EndProcessing(logic, event);
        break;
    case 601:
        Unshare(logic);
        EndProcessing(logic, event);
        break;
    // Goes straight to the media handler instead of through the topic chain in Run, so no other
    // handler is offered this event.
    case 900:
        AppLogicMediaOnInEvent(logic, event, payload, size);
        break;
    case 902:
        // A colour is exactly three bytes; a shorter record leaves the old colours in place and
        // bytes past the third are ignored.
        if (payload && size >= 3)
        {
            // The lock covers the whole loop, so a reader that takes the same lock sees either all
            // entries with the old colour or all with the new one.
            KemMutexLock(&logic->sharedMemLock);
            for (auto& colour : logic->sharedMemBackground)
                memcpy(colour, payload, 3);
            KemMutexUnlock(&logic->sharedMemLock);
        }
        break;
    case 1300:
    case 1301:
    {
        // Dial tones need the media framework's current microphone and speaker. 1300: the tone,
        // three bytes of padding and its duration; 1301: the tone, for 120 ms.
        if (!logic->mediaFrameworkPresent.load(std::memory_order_relaxed) || !payload || size < 1)
            return;
        const char tone = static_cast<const char*>(payload)[0];
        // The duration is the second word, bytes 4 to 7, after the tone and its padding. Word
        // gives 0 for a short 1300 record, and the size test that follows drops such a record
        // before that 0 could be played.
        const uint32_t milliseconds = event == 1300 ? Word(payload, size, 1) : 120;
        if (event == 1300 && size < 8)
            return;
        AppLogicMediaPlayDialTone(logic, tone, milliseconds);
        break;
    }
    case 1501:
    {
        // The three words are count, first and second index. A null payload reads as zeros and
        // converts to one monitor, but SetMonitors is then told there is no record and keeps the
        // stored count instead.
        uint32_t count = 1, first = 0, second = 0;
        AppLogicConvertMonitors(Word(payload, size, 0), Word(payload, size, 1), Word(payload, size, 2), &count,
                                &first, &second);
        SetMonitors(logic, payload != nullptr, count, first, second, false);
        break;
    }
    case 1502:
    {
        // The signed type makes a word such as 0xFFFFFFFF read as -1, which the range test
        // refuses. A missing or short record reads as 0, which is outside both ranges (1 to 7 and
        // 1 to 3), so no separate size test is needed.
        int32_t level = (int32_t)Word(payload, size, 0);
        uint32_t kind = Word(payload, size, 1);
        if (level < 1 || level > 7 || kind < 1 || kind > 3)
            return;
        ChangeBandwidths(logic, level);
        break;
    }
    case 1503:
    {
        // The event counts only when a room system has an external video source present; otherwise
        // it ends here without reading the clocks.
        if (!logic->roomSystem || !logic->externalVideoSourcePresent.load(std::memory_order_relaxed))
            return;
        int64_t wall = 0, monotonic = 0;
        AppLogicRawFrameTimestamps(&wall, &monotonic);
        KEM_LOG_DEBUG(APP_CAT, "raw frame %ux%u at %lld/%lld", Word(payload, size, 0), Word(payload, size, 1),
                      (long long)wall, (long long)monotonic);
        break;
    }
    case 1504:
        if (payload)
        {
            // Copy and terminator are written under one lock, so a reader holding it can't meet a
            // half-written name.
            KemMutexLock(&logic->localDeviceListLock);
            // The payload need not be terminated: at most one byte less than the buffer is copied
            // and the zero is added after it, so a longer name is cut. A non-null payload of size
            // 0 clears the name, while a null payload leaves it unchanged.
            size_t n = size < sizeof(logic->networkInterface) - 1 ? size : sizeof(logic->networkInterface) - 1;
            memcpy(logic->networkInterface, payload, n);
            logic->networkInterface[n] = '\0';
            KemMutexUnlock(&logic->localDeviceListLock);
        }
        break;
    case 1705:
        KEM_LOG_ERROR(APP_CAT, "OnGuiSetFontFile: Action not required by this client platform. Failed to set system font!");
        break;
    case 4010:
    case 4011:
        // Both events share one call: 4011 passes true and 4010 passes false.
        EnableShareEvents(logic, event == 4011);
        break;
    default:
        break;
    }
}

// Adds an error line for the four chat and command events only. Other gated events, such as 1400
// or 3000, return from the default case and leave just their receipt line.
void HandleGateRefusal(uint32_t event)
{
    const char* line = nullptr;
    switch (event)
    {
    case 2000:
        line = "Can't send ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, not in call.";
        break;
    case 2001:
        line = "Can't send ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT, not in call.";
        break;
    case 5000:
        line = "Can't send ZIVRA_CLIENT_IN_EVENT_GROUP_COMMAND, not in call.";
        break;
    case 5010:
        line = "Can't send ZIVRA_CLIENT_IN_EVENT_PRIVATE_COMMAND, not in call.";
        break;
    default:
        return;
    }
    KEM_LOG_ERROR(APP_CAT, "%s", line);
}

// The order matters: silent rows leave before anything is logged, then comes the receipt line,
// then the gate, and only then the action. isPublic says which table the row came from and so
// which set of IN_OWN handlers applies.
void Run(const InEventRow* row, const char* prefix, const void* payload, uint32_t size, AppLogic* logic, bool isPublic)
{
    if (row->action == IN_SILENT)
        return;
    KEM_LOG(row->debug ? KemLogLevelDebug : KemLogLevelInfo, EVENTS_CAT, "Received %s%s", prefix, row->name);
    if (row->gate == GATE_JOINED && !Joined(logic))
    {
        HandleGateRefusal(row->number);
        // PLAY_SOUND is the one gated event that needs more than a refusal, because its payload
        // refers to an image the GUI expects to get back.
        if (row->number == ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND)
            AppLogicTonesGiveBack(logic, payload, size); // nothing plays: the GUI gets its image back
        return;
    }
    switch (row->action)
    {
    case IN_UNSUPPORTED:
        // 4020 and 510 are logged as warnings, and 4020 has its own wording; the remaining
        // unsupported events are logged as errors.
        if (row->number == 4020)
            KEM_LOG_WARNING(APP_CAT, "OnEventSelectSpeaker not available for this platform");
        else if (row->number == 510)
            KEM_LOG_WARNING(APP_CAT, "Unsupported function %s", row->function);
        else
            KEM_LOG_ERROR(APP_CAT, "Unsupported function %s", row->function);
        break;
    case IN_OWN:
        // The numbers tested after this branch belong to the private table. For 200500 the record
        // must hold at least 36 bytes: the count is word 1, the indexes are words 5 and 6, and the
        // byte at offset 32 asks for the OUT event. A shorter record counts as absent and can't
        // ask for that report.
        if (isPublic)
            HandleOwnPublic(payload, size, row->number, logic);
        else if (row->number == 200500)
            SetMonitors(logic, payload && size >= 36, Word(payload, size, 1), Word(payload, size, 5),
                        Word(payload, size, 6), payload && size >= 36 && static_cast<const uint8_t*>(payload)[32]);
        else if (row->number == 200700 || row->number == 200701)
            // The event's own copy of the record, wiped once handled.
            AppLogicOnPrivateConfigurationEvent(logic, row->number, const_cast<void*>(payload), size);
        else if (row->number == 201114)
            AppLogicMediaOnInEvent(logic, row->number, payload, size);
        else if (row->number == 201100)
            AppLogicPortalDataCacheOnInEvent(logic, payload, size);
        break;
    // IN_LOG_ONLY rows arrive here as well as IN_TOPIC ones, so both are offered to the handlers.
    // The && chain stops at the first handler that returns true, and the devices' handler sees
    // only what all the others declined. If two handlers claimed the same number, the earlier one
    // would win, so the order is part of the behaviour.
    default:
        // The account's events, then the devices' (each ignores what is not its own).
        if (!AppLogicOwnRoomOnInEvent(logic, row->number, payload, size) &&
            !AppLogicStatOnInEvent(logic, row->number, payload, size) &&
            !AppLogicLayoutOnInEvent(logic, row->number, payload, size) &&
            !AppLogicShareOnInEvent(logic, row->number, payload, size) &&
            !AppLogicCallOnInEvent(logic, row->number, payload, size) &&
            !AppLogicTonesOnInEvent(logic, row->number, payload, size) &&
            !AppLogicMediaOnInEvent(logic, row->number, payload, size) &&
            !AppLogicFeccOnInEvent(logic, row->number, payload, size) &&
            !AppLogicAccountOnInEvent(row->number, payload, size, logic))
            AppLogicDevicesOnInEvent(logic, row->number, payload, size);
        break;
    }
}

// Indexed directly by the event number, so the strings must stand in the same order as the
// enumeration. Too many strings fail to compile, but too few leave null entries at the end that
// would reach a %s.
const char* const kInternalNames[APP_INTERNALEVENT_COUNT] = {
    "APP_INTERNALEVENT_JOINTHREADEND_GOOD",
    "APP_INTERNALEVENT_JOINTHREADEND_BAD",
    "APP_INTERNALEVENT_JOINTHREADEND_RETRY",
    "APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_LEAVETHREADEND",
    "APP_INTERNALEVENT_CLEANUPTHREADEND",
    "APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_RETRY_SIGNIN",
    "APP_INTERNALEVENT_CALLINGTHREADEND",
    "APP_INTERNALEVENT_SOUNDTHREADEND",
    "APP_INTERNALEVENT_ZCSOAPTHREADEND",
    "APP_INTERNALEVENT_STARTFWTHREADEND",
    "APP_INTERNALEVENT_PORTALDATACACHE_THREADEND",
    "APP_INTERNALEVENT_SELF_ACCOUNT_DATA",
    "APP_INTERNALEVENT_USER_SIGNED_IN",
    "APP_INTERNALEVENT_USER_SIGNED_OUT",
    "APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND",
    "APP_UPDATE_PORTAL_HISTORY",
    "APP_INTERNALEVENT_DELAYED_START_CAMERA",
    "APP_INTERNALEVENT_DELAYED_STOP_CAMERA",
    "APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS",
    "APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND",
    "APP_INTERNALEVENT_LINK_END_POINT_STATUS",
    "APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA",
    "APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND",
    "APP_INTERNALEVENT_AUDIO_RESTART_THREADEND",
    "APP_INTERNALEVENT_CPU_USAGE_IMPACT",
    "APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW",
    "APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS",
    "APP_INTERNALEVENT_VIDEO_ENCODER_CREATED",
    "APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT",
    "APP_INTERNALEVENT_DIRECT_CALL_FAILED",
    "APP_INTERNALEVENT_SETBACKGROUNDTHREADEND",
    "APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL",
    "APP_INTERNALEVENT_SCREEN_ADDED",
    "APP_INTERNALEVENT_SCREEN_REMOVED",
    "APP_INTERNALEVENT_SCREEN_CHANGED",
    "APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE",
    "APP_INTERNALEVENT_LEAVE_AND_RETRY",
};

} // namespace

// The returned string is static and must not be freed. A number at or above
// APP_INTERNALEVENT_COUNT gives "<Unknown>" instead of reading past the table.
const char* AppLogicInternalEventName(uint32_t event)
{
    return event < APP_INTERNALEVENT_COUNT ? kInternalNames[event] : "<Unknown>";
}

// Being in range does not make an event known: 99 passes the public test but has no row, so
// OnInEvent reports it. A number between the ranges, such as 150000, or one above 299999 gets the
// warning here. The two callees take their arguments in a different order from this function.
void OnGuiEvent(uint32_t event, AppLogic* logic, const void* payload, uint32_t size)
{
    if (event >= 99 && event <= 99999)
        OnInEvent(payload, size, event, logic);
    else if (event >= 200100 && event <= 299999)
        OnPrivateInEvent(payload, size, event, logic);
    else
        KEM_LOG_WARNING(EVENTS_CAT, "Received unknown event from GUI!");
}

// The row is looked up before anything else, so the payload of an unknown number is never looked
// at.
void OnInEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic)
{
    const InEventRow* row = Find(kPublic, event);
    if (!row)
    {
        KEM_LOG_WARNING(EVENTS_CAT, "Received unknown public in event!");
        return;
    }
    Run(row, "ZIVRA_CLIENT_IN_EVENT_", payload, size, logic, true);
}

// Passes false for isPublic, which keeps private IN_OWN rows out of HandleOwnPublic, where their
// numbers have no case.
void OnPrivateInEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic)
{
    const InEventRow* row = Find(kPrivate, event);
    if (!row)
    {
        KEM_LOG_WARNING(EVENTS_CAT, "Received unknown private in event!");
        return;
    }
    Run(row, "ZIVRA_CLIENT_PRIVATE_IN_EVENT_", payload, size, logic, false);
}

// Events with a single known receiver are handled first and return; the rest are offered in turn
// to the share, call and tones handlers and finally to the account's. The joined gate does not
// apply here, so a receiver that depends on the call state has to check it.
void OnInternalEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic)
{
    // This test also protects the table: the kInternalNames lookups further down use event as an
    // index without checking it again.
    if (event >= APP_INTERNALEVENT_COUNT)
    {
        KEM_LOG_WARNING(APP_CAT, "Got an unhandled AppInternalEvent!");
        return;
    }
    // Handed on without a receipt line from this function, unlike the other events it handles.
    if (event == APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND)
    {
        AppLogicDevicesOnReportThreadEnd(logic, payload, size);
        return;
    }
    if (event == APP_INTERNALEVENT_STARTFWTHREADEND)
    {
        KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
        AppLogicMediaOnStartFwThreadEnd(logic);
        return;
    }
    if (event == APP_INTERNALEVENT_CPU_USAGE_IMPACT)
    {
        KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
        LogicProcessCpuUsageImpact(logic, payload, size);
        return;
    }
    if (event == APP_INTERNALEVENT_SETBACKGROUNDTHREADEND)
    {
        KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
        AppLogicLayoutOnBackgroundThreadEnd(logic);
        return;
    }
    if (event == APP_INTERNALEVENT_VIDEO_ENCODER_CREATED)
    {
        KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
        LogicUpdateCpuPixelRatePerStream(logic);
        return;
    }
    if (event == APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA)
    {
        KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
        LogicReconfigureAndRestartCamera(logic);
        return;
    }
    // The handlers land with the parts of the logic that post these events; until then the
    // event is only received.
    KEM_LOG_DEBUG(APP_CAT, "Received %s", kInternalNames[event]);
    // As in Run, the first handler to return true ends the chain, and the account's handler sees
    // only what the three before it left.
    if (!AppLogicShareOnInternalEvent(logic, event, payload, size) &&
        !AppLogicCallOnInternalEvent(logic, event, payload, size) && !AppLogicTonesOnInternalEvent(logic, event))
        AppLogicAccountOnInternalEvent(event, payload, size, logic);
}

// Reduces a requested monitor layout to one the logic accepts: one monitor with indexes 0 and 0,
// or two with indexes 0 and 1 in either order. All three outputs are written on every path and
// must not be null.
void AppLogicConvertMonitors(uint32_t count, uint32_t first, uint32_t second, uint32_t* outCount,
                             uint32_t* outFirst, uint32_t* outSecond)
{
    // Only exactly 2 means two monitors, so 0, 1 and 3 all give one and the requested indexes are
    // dropped.
    if (count != 2)
    {
        *outCount = 1;
        *outFirst = 0;
        *outSecond = 0;
        return;
    }
    *outCount = 2;
    // The order of a valid pair is kept, so (1, 0) stays (1, 0). Anything else, such as (1, 1) or
    // (2, 1), falls back to (0, 1) as a whole and not index by index.
    bool pair = (first == 0 && second == 1) || (first == 1 && second == 0);
    *outFirst = pair ? first : 0;
    *outSecond = pair ? second : 1;
}

// Gives two stamps in different units, 100 ns steps for the wall clock and nanoseconds for the
// monotonic one, so they can't be compared or subtracted from each other.
void AppLogicRawFrameTimestamps(int64_t* wallClock, int64_t* monotonic)
{
    timespec now;
    // tv_sec counts from 1970, and 11644473600 is the number of seconds from 1601 to 1970. With
    // tv_sec 0 and tv_nsec 500 the result is 116444736000000000 + 5.
    clock_gettime(CLOCK_REALTIME, &now);
    // 100 ns units since 1601-01-01, the picture stamps' base.
    *wallClock = ((int64_t)now.tv_sec + 11644473600LL) * 10000000LL + now.tv_nsec / 100;
    // This clock is not moved when the system time is set, so it suits measuring intervals. The
    // same variable is reused, which is why the wall clock value is computed before this call. 2
    // seconds and 5 ns give 2000000005.
    clock_gettime(CLOCK_MONOTONIC, &now);
    *monotonic = (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Turns the record check's result into yes or no, with one warning for each kind of refusal. Only
// ZIVRA_CLIENT_RECORD_OK gives true.
bool AppLogicCheckInEventSize(uint32_t event, const void* data, uint32_t size)
{
    // Printed only for a record that is too short, and starts at 0 so that the log line has a
    // defined value in any case.
    uint64_t required = 0;
    switch (ZivraClientCheckInEventRecord(event, data, size, &required))
    {
    case ZIVRA_CLIENT_RECORD_OK:
        return true;
    case ZIVRA_CLIENT_RECORD_SHORT:
        KEM_LOG_WARNING(EVENTS_CAT, "IN event %u refused: record of %u bytes, %llu needed", event, size,
                        (unsigned long long)required);
        return false;
    case ZIVRA_CLIENT_RECORD_NO_DATA:
        KEM_LOG_WARNING(EVENTS_CAT, "IN event %u refused: size %u without a record", event, size);
        return false;
    // Catches every result not named above and logs it as an unknown picture format, so a result
    // code added later would be refused with this same text until it gets its own case.
    default:
        KEM_LOG_WARNING(EVENTS_CAT, "IN event %u refused: picture of %u bytes in an unknown format", event, size);
        return false;
    }
}
