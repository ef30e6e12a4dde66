// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The sharing requests: the watched remote share, the windows and screens, the white list.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Capture/ZivraClientWindowList.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "Os/KemLog.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Answers the client's requests about remote shares, local windows and screens, and the list of
// window titles that may be shared. The window-share handlers pass the fields of the caller's
// record to one routine, which reads the renderer's sources under the framework lock, lets
// AppLogicShareWatchStep work out the new slots on plain arrays, and then applies the resulting
// view modes. The screen part copies what the logic keeps under screenListLock. The white list
// lives in the configuration and is also handed to the window listing as a callback.
#define APP_CAT AppLogCategory()

// The handlers below cast the caller's bytes to these types and ignore the size argument, so a
// changed layout would silently shift the fields; the build stops instead.
static_assert(sizeof(ZivraClientRequestWindowShares) == 20836, "the shares record keeps its size");
static_assert(sizeof(ZivraClientRequestWindowWhiteList) == 16452, "the white-list record keeps its size");
static_assert(sizeof(ZivraClientRequestGetWindowsAndDesktops) == 75228, "the windows record keeps its size");

namespace
{

// Slot 0 holds no share, so 0 in watched or toSelect can stand for none and the usable slots run
// from 1 to 39.
constexpr uint32_t kUsedSlots = APP_LOGIC_SHARE_SLOTS - 1; // 39
constexpr size_t kPrivateUriKept = 79;

// Copies at most size - 1 characters and terminates the result; a null text gives an empty string
// and a size of 0 writes nothing. With size 4, "abcdef" becomes "abc". The scan stops at the width
// too, so a source without a terminator is not read past size - 1 bytes.
void CopyText(char* out, size_t size, const char* text)
{
    if (!size)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n])
            ++n;
    if (n)
        memcpy(out, text, n);
    out[n] = '\0';
}

// An empty first string matches nothing, not even another empty one. Without that rule, no
// previous share and no event URI would count as the same share in AppLogicShareWatchStep.
bool Same(const char* a, const char* b)
{
    return a[0] && strcmp(a, b) == 0;
}

// The renderer's shares of the call, each with its owner's URI and name.
struct ShareList
{
    // Released by the destructor, so the pointers may be used while the ShareList lives. The three
    // vectors run in parallel: index i is one share.
    std::vector<KemRemoteSource*> sources;
    std::vector<std::string> uris, names;
    ~ShareList() { KemAppSourceListDestruct(&sources); }
};

// A source without participant, or whose URI cannot be read, still pushes two strings (empty where
// nothing was found), because WindowShares uses the same index for sources, URIs, names and views.
void ReadShares(AppLogicFramework* f, ShareList* list)
{
    KemAppRendererGetShareSources(&f->renderer, &list->sources);
    for (KemRemoteSource* s : list->sources)
    {
        std::string uri, name;
        KemString text;
        if (s && s->participant && KemStringConstructDefault(&text, KemAllocatorGetDefault()))
        {
            if (KemRemoteParticipantGetUriString(s->participant, &text))
                uri = KemStringGetCStr(&text);
            KemStringDestruct(&text);
            const char* display = KemRemoteParticipantGetDisplayName(s->participant);
            name = display ? display : "";
        }
        list->uris.push_back(uri);
        list->names.push_back(name);
    }
}

bool InConference(AppLogic* logic)
{
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

// GET/SET_WINDOW_SHARES and the private form over the renderer's list.
uint32_t WindowShares(AppLogic* logic, bool set, uint32_t operation, bool privateForm,
                      char (*uris)[APP_LOGIC_SHARE_URI_SIZE], char (*names)[APP_LOGIC_SHARE_URI_SIZE],
                      uint32_t* count, uint32_t* watched, char* eventUri, uint32_t* toSelect)
{
    // Held until the view modes are set: the framework object and the sources read from it are
    // used down to that point.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !InConference(logic))
    {
        *count = *watched = *toSelect = 0;
        return 1;
    }
    ShareList list;
    ReadShares(f, &list);
    std::vector<AppLogicShareEntry> entries;
    for (size_t i = 0; i < list.sources.size(); ++i)
        entries.push_back({list.uris[i].c_str(), list.names[i].c_str()});
    // Starts at -1, meaning leave the view as it is; in the loop below 1 makes the share's view
    // dynamic and 0 turns it off. The spare element keeps the array non-empty when there are no
    // shares.
    std::vector<int32_t> views(entries.size() + 1, -1);
    AppLogicShareWatchStep(entries.data(), (uint32_t)entries.size(), set, operation, privateForm, uris, names, count,
                           watched, eventUri, toSelect, views.data());
    for (size_t i = 0; i < entries.size() && i < kUsedSlots; ++i)
        if (views[i] >= 0)
            KemAppRendererSetVideoMode(&f->renderer, list.sources[i],
                                       views[i] == 1 ? (uint32_t)KemAppViewDynamic : (uint32_t)KemAppViewOff);
    if (set)
    {
        KEM_LOG_DEBUG(APP_CAT, "EXIT requestType: %i, numApp: %i, newApp: %i, currApp: %i", (int)operation,
                      (int)*count, (int)*toSelect, (int)*watched);
        KEM_LOG_DEBUG(APP_CAT, "eventUri: %s", eventUri);
        for (uint32_t slot = 1; slot <= *count && slot < APP_LOGIC_SHARE_SLOTS; ++slot)
            KEM_LOG_DEBUG(APP_CAT, "%i) %s (%s)", (int)slot, uris[slot], names[slot]);
    }
    return 0;
}

AppConfiguration* Config(AppLogic* logic)
{
    return applogic_account::Config(logic);
}

bool SendOut(void* logic, uint32_t event, const void* data, uint32_t size)
{
    AppLogicSendOutEvent(static_cast<AppLogic*>(logic), event, data, size);
    return true;
}

} // namespace

// Works on the caller's arrays and calls no renderer: the slots are rewritten from shares, and
// views receives one wish a share, so it must have room for total entries. The old slots are read
// before they are overwritten, since a slot number loses its meaning once the list moves and the
// URI is what identifies a share.
void AppLogicShareWatchStep(const AppLogicShareEntry* shares, uint32_t total, bool set, uint32_t operation,
                            bool privateForm, char (*uris)[APP_LOGIC_SHARE_URI_SIZE],
                            char (*names)[APP_LOGIC_SHARE_URI_SIZE], uint32_t* shareCount, uint32_t* watched,
                            char* eventUri, uint32_t* toSelect, int32_t* views)
{
    // 1. The previous share and the one to select, by the URIs in their slots (at most 79
    // characters kept by the private form, so that a longer URI never matches).
    const size_t kept = privateForm ? kPrivateUriKept + 1 : APP_LOGIC_SHARE_URI_SIZE;
    char previous[APP_LOGIC_SHARE_URI_SIZE] = {}, select[APP_LOGIC_SHARE_URI_SIZE] = {}, event[APP_LOGIC_SHARE_URI_SIZE];
    const uint32_t oldWatched = *watched;
    // The slot numbers come from the caller's record, so one outside 1 to 39 is treated as no
    // share instead of indexing the arrays.
    if (oldWatched >= 1 && oldWatched <= kUsedSlots)
        CopyText(previous, kept, uris[oldWatched]);
    if (set && *toSelect >= 1 && *toSelect <= kUsedSlots)
        CopyText(select, kept, uris[*toSelect]);
    CopyText(event, sizeof(event), eventUri);
    const bool removedWasWatched = Same(previous, event);

    // 2. The list, at most 39 shares.
    const uint32_t n = total < kUsedSlots ? total : kUsedSlots;
    uint32_t previousSlot = 0, selectSlot = 0;
    for (uint32_t i = 0; i < total; ++i)
        views[i] = -1;
    // Runs through the 39 slots even when fewer are filled, so that shares that have gone leave no
    // text behind. If two shares carry one URI, the lower slot wins.
    for (uint32_t slot = 1; slot <= kUsedSlots; ++slot)
    {
        const bool used = slot <= n;
        CopyText(uris[slot], APP_LOGIC_SHARE_URI_SIZE, used ? shares[slot - 1].uri : "");
        CopyText(names[slot], APP_LOGIC_SHARE_URI_SIZE, used ? shares[slot - 1].name : "");
        if (!used)
            continue;
        if (!previousSlot && Same(previous, uris[slot]))
            previousSlot = slot;
        if (!selectSlot && Same(select, uris[slot]))
            selectSlot = slot;
        // 4. Every share unwatched before a selection.
        if (set && (operation == 1 || operation == 2 || (operation == 3 && removedWasWatched)))
            views[slot - 1] = 0;
    }
    *shareCount = n;

    // 3. The get request follows the previous share to its new slot.
    if (!set)
    {
        if (previousSlot)
            *watched = *toSelect = previousSlot;
        return;
    }
    auto watch = [&](uint32_t slot) {
        views[slot - 1] = 1;
        *watched = slot;
    };
    // 5.
    switch (operation)
    {
    case 1:
        if (selectSlot)
        {
            watch(selectSlot);
            *toSelect = 0;
        }
        else
            *watched = *toSelect = 0;
        break;
    case 2:
        // Steps to the following share, and past the last one to none: with four shares, 2 leads
        // to 3 and 4 leads to 0. A previous share that has gone counts as slot 0, which leads to
        // 1.
        if (n == 0)
            *watched = 0;
        else if (previousSlot + 1 <= n)
            watch(previousSlot + 1);
        else
            *watched = 0;
        break;
    case 3:
        if (!removedWasWatched)
        {
            if (!privateForm)
                *watched = 0;
        }
        else if (n == 0)
            *watched = 0;
        else if (privateForm)
            watch(previousSlot + 1 <= n ? previousSlot + 1 : 1);
        else
        {
            // The list has closed up over the removed share, so the same number now holds its
            // successor: slot 3 of four removed leaves three shares and 3 is watched again. Slot 4
            // of four removed leaves 4 > 3, which wraps to 1.
            watch(oldWatched == 0 || oldWatched > n ? 1 : oldWatched);
            // Emptied so that the same record sent again does not match as another removal.
            eventUri[0] = '\0';
        }
        break;
    case 0:
    case 4:
        // Neither form touches a view here. The private form of 0 keeps the old number when the
        // share has gone; the others set 0.
        if (privateForm && operation == 0)
        {
            if (previousSlot)
                *watched = *toSelect = previousSlot;
        }
        else
            *watched = previousSlot;
        break;
    default:
        break;
    }
}

uint32_t AppLogicShareGetWindowShares(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestWindowShares*>(record);
    return WindowShares(logic, false, 0, false, r->uris, r->displayNames, &r->count, &r->watched, r->eventUri,
                        &r->toSelect);
}

uint32_t AppLogicShareSetWindowShares(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestWindowShares*>(record);
    // The text is the caller's and CopyText may read it up to its full width, so it is terminated
    // first.
    r->eventUri[sizeof(r->eventUri) - 1] = '\0';
    return WindowShares(logic, true, r->operation, false, r->uris, r->displayNames, &r->count, &r->watched,
                        r->eventUri, &r->toSelect);
}

uint32_t AppLogicSharePrivateWindowShares(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    auto* r = static_cast<ZivraClientPrivateRequestWindowShares*>(record);
    r->eventUri[sizeof(r->eventUri) - 1] = '\0';
    return WindowShares(logic, true, index, true, r->uris, r->displayNames, &r->count, &r->watched, r->eventUri,
                        &r->toSelect);
}

uint32_t AppLogicShareEnableAppShare(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Sharing of application windows is always available here; the choice is only kept.
    const bool on = static_cast<const uint8_t*>(record)[0] != 0;
    logic->share.appShareEnabled.store(on);
    if (AppConfiguration* c = Config(logic))
        AppConfigurationSetLocalAppShare(c, on); // in memory only, never written
    return 0;
}

uint32_t AppLogicShareGetWindowsAndDesktops(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestGetWindowsAndDesktops*>(record);
    r->windowSharingOff = 0;
    std::unique_ptr<ZivraClientSharableWindows> windows(new (std::nothrow) ZivraClientSharableWindows());
    if (!windows)
        return 8;
    const ZivraClientWindowListLogic table{logic, &SendOut, &LogicIsSharableWindowWhiteListed};
    if (!GetSharableWindowList(windows.get(), &table))
        return 8;
    const uint32_t n = windows->windowCount < ZIVRA_CLIENT_SHARE_WINDOWS_MAX ? windows->windowCount
                                                                              : ZIVRA_CLIENT_SHARE_WINDOWS_MAX;
    r->windowCount = n;
    for (uint32_t i = 0; i < n; ++i)
    {
        CopyText(r->windowTitles[i], sizeof(r->windowTitles[i]), windows->windowNames[i]);
        r->windowHandles[i] = windows->windowHandles[i];
    }
    AppLogicShare& s = logic->share;
    // The flag is taken down before the refresh, so a change reported meanwhile raises it again
    // and is picked up by the next request.
    if (s.screenListStale.exchange(false))
        UpdateLocalScreenList(logic);
    KemMutexGuard hold(&logic->screenListLock);
    if (!s.screenSupport)
    {
        r->screenCount = 0;
        return 0;
    }
    const uint32_t screens = s.screenCount < ZIVRA_CLIENT_SHARE_SCREENS_MAX ? s.screenCount
                                                                              : ZIVRA_CLIENT_SHARE_SCREENS_MAX;
    r->screenCount = screens;
    // Turns left, top, right, bottom into origin and size: {1920, 0, 3840, 1080} gives 1920, 0,
    // 1920, 1080. The subtraction is done in 64 bits so that edges far apart cannot overflow, and
    // swapped edges still give a positive size.
    auto area = [](const int32_t* e) {
        const int64_t w = (int64_t)e[2] - e[0], h = (int64_t)e[3] - e[1];
        return ZivraClientScreenArea{e[0], e[1], (int32_t)(w < 0 ? -w : w), (int32_t)(h < 0 ? -h : h)};
    };
    for (uint32_t i = 0; i < screens; ++i)
    {
        const AppLogicShareScreen& e = s.screens[i];
        CopyText(r->screenNames[i], sizeof(r->screenNames[i]), e.name);
        CopyText(r->screenDeviceNames[i], sizeof(r->screenDeviceNames[i]), e.device);
        r->screenAreas[i] = area(e.rect);
        r->workAreas[i] = area(e.work);
        r->screenFacts[i].value1 = e.value1;
        r->screenFacts[i].value2 = e.value2;
        r->screenFacts[i].flag = e.flag;
    }
    return 0;
}

uint32_t AppLogicShareGetWhiteList(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestWindowWhiteList*>(record);
    memset(r, 0, sizeof(*r));
    AppConfiguration* c = Config(logic);
    if (!c)
        return 0;
    const uint32_t total = AppConfigurationGetSharableWindowWhiteListCount(c);
    const uint32_t n = total < ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX ? total : ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX;
    for (uint32_t i = 0; i < n; ++i)
        AppConfigurationGetSharableWindowWhiteListAt(c, i, r->entries[i], sizeof(r->entries[i]));
    r->count = n;
    return 0;
}

uint32_t AppLogicShareSetWhiteList(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const auto* r = static_cast<const ZivraClientRequestWindowWhiteList*>(record);
    AppConfiguration* c = Config(logic);
    if (!c)
        return 0;
    uint32_t n = r->count;
    if (n > ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX)
    {
        KEM_LOG_WARNING(APP_CAT, "Invalid number of windows in SetSharableWindowWhiteList = %d. Taking first %d entries",
                        (int)n, (int)ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX);
        n = ZIVRA_CLIENT_WINDOW_WHITE_LIST_MAX;
    }
    // Adding to a list that could not be emptied would mix old and new entries, so the request
    // ends here, still with result 0.
    if (!AppConfigurationClearSharableWindowWhiteList(c))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to clear sharable window white list. Aborting the request");
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        // Each entry is read within its field: an unterminated one ends at its last byte.
        char entry[sizeof(r->entries[i])];
        CopyText(entry, sizeof(entry), r->entries[i]);
        if (!entry[0])
            KEM_LOG_WARNING(APP_CAT, "Failed to add entry (%d) to sharable window white list as it is empty", (int)i);
        else if (!AppConfigurationAddSharableWindowWhiteList(c, entry))
            KEM_LOG_ERROR(APP_CAT, "Failed to add entry (%d - %s) to sharable window white list.", (int)i, entry);
    }
    return 0;
}

// A window passes when its title contains an entry, compared case-sensitively: "Notes" admits
// "Draft - Notes". data is the logic handed over with the window list's table. Empty entries are
// skipped because strstr finds an empty text in any title.
bool LogicIsSharableWindowWhiteListed(void* data, const char* title)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppConfiguration* c = logic ? Config(logic) : nullptr;
    if (!c || !title)
        return false;
    const uint32_t n = AppConfigurationGetSharableWindowWhiteListCount(c);
    for (uint32_t i = 0; i < n; ++i)
    {
        char entry[ZIVRA_CLIENT_WINDOW_TEXT_SIZE] = {};
        AppConfigurationGetSharableWindowWhiteListAt(c, i, entry, sizeof(entry));
        if (entry[0] && strstr(title, entry))
            return true;
    }
    return false;
}
