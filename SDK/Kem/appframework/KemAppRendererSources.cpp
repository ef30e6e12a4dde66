// Which remote sources are displayed where: the lists, the display list and its ranges, the
// assignment of displayed sources to the 18 windows, the router's selection, received frames
// and the events of the video windows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererInternal.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalParticipant.h"

using namespace kem_app_renderer;

KemAppRendererRanges KemAppRendererComputeRanges(uint32_t pinned, uint32_t selected, uint32_t always,
                                                 uint32_t dockedShares, bool selfViewTile)
{
    KemAppRendererRanges out{};
    uint32_t total = pinned + selected + always;
    uint32_t most = selfViewTile ? KEM_APP_RENDERER_WINDOWS - 1 : KEM_APP_RENDERER_WINDOWS;
    out.remoteWindows = std::min(total, most);
    out.tiles = out.remoteWindows + (selfViewTile ? 1 : 0);
    uint32_t d = std::min(total - out.remoteWindows, selected);
    out.kept = selected - d;
    uint32_t h = std::min(out.remoteWindows, pinned);
    out.dynamicFirst = h + std::min(dockedShares, out.kept);
    out.dynamicEnd = h + out.kept;
    // More docked shares than selected entries cannot happen through the list helpers; keep
    // the range end inside the list all the same.
    uint32_t undocked = selected > dockedShares ? selected - dockedShares : 0;
    out.otherEnd = total - std::min(d, undocked);
    return out;
}

void KemAppRendererChooseWindows(uint32_t remoteWindows, const uint32_t* current, const uint32_t* ranks,
                                 bool anyRank, uint32_t* windowOfPosition)
{
    remoteWindows = std::min(remoteWindows, KEM_APP_RENDERER_WINDOWS);
    for (uint32_t i = 0; i < remoteWindows; ++i)
        windowOfPosition[i] = i;
    for (uint32_t i = 0; i < remoteWindows; ++i)
    {
        uint32_t d = current[i];
        uint32_t mine = windowOfPosition[i];
        if (d >= remoteWindows || d == mine)
            continue;
        if (!anyRank && ranks[mine] != ranks[d])
            continue;
        for (uint32_t j = 0; j < remoteWindows; ++j)
        {
            if (windowOfPosition[j] == d)
            {
                windowOfPosition[j] = mine;
                windowOfPosition[i] = d;
                break;
            }
        }
    }
}

namespace
{
uint32_t SourceType(const KemRemoteSource* s) { return s->source.type; }

uint32_t PositionOf(const KemRemoteSource* s)
{
    KemAppParticipantData* pd = s->participant ? KemAppRendererGetParticipantData(s->participant) : nullptr;
    return pd ? pd->position : KEM_APP_RENDERER_NOT_SELECTED;
}

// The log-safe name of a source's participant.
void SafeName(KemAppRenderer* r, const KemRemoteSource* s, char* buffer, size_t size)
{
    const char* name = s && s->participant ? KemRemoteParticipantGetDisplayName(s->participant) : "";
    if (!KemClientUtilsGetUnreadableCharInCharOut(name, buffer, size, r->allocator))
        snprintf(buffer, size, "?");
}

bool IsLocalUser(const KemRemoteParticipant* p) { return p && p->isLocal; }

// The window index of the range that display position i uses.
bool UsesStatic(const KemAppRendererLists& l, uint32_t i)
{
    return i < l.otherEnd && !(i >= l.dynamicFirst && i < l.dynamicEnd);
}
} // namespace

void KemAppRendererSortSources(KemRemoteSource** first, KemRemoteSource** last)
{
    std::stable_sort(first, last, [](const KemRemoteSource* a, const KemRemoteSource* b) {
        bool shareA = SourceType(a) == KemAppSourceShare, shareB = SourceType(b) == KemAppSourceShare;
        if (shareA != shareB)
            return shareA;
        return (int32_t)PositionOf(a) < (int32_t)PositionOf(b);
    });
}

bool KemAppRendererListAppend(KemAppRenderer* r, std::vector<KemRemoteSource*>* list, KemRemoteSource* source)
{
    KemMutexGuard g(&r->listsLock);
    if (std::find(list->begin(), list->end(), source) != list->end())
        return false;
    list->push_back(source);
    KemRemoteSourceAddReference(source);
    if (list == &r->lists.selected && SourceType(source) == KemAppSourceShare)
        r->lists.dockedShares++;
    return true;
}

bool KemAppRendererListRemove(KemAppRenderer* r, std::vector<KemRemoteSource*>* list, KemRemoteSource* source)
{
    KemMutexGuard g(&r->listsLock);
    auto it = std::find(list->begin(), list->end(), source);
    if (it == list->end())
        return false;
    list->erase(it);
    if (list == &r->lists.selected && SourceType(source) == KemAppSourceShare && r->lists.dockedShares > 0)
        r->lists.dockedShares--;
    KemRemoteSourceRelease(source);
    return true;
}

namespace kem_app_renderer
{
void DropFromDisplay(KemAppRenderer* r, KemRemoteSource* source)
{
    KemMutexGuard g(&r->listsLock);
    auto it = std::find(r->lists.display.begin(), r->lists.display.end(), source);
    if (it == r->lists.display.end())
        return;
    r->lists.display.erase(it);
    KemRemoteSourceRelease(source);
    if (r->lists.remoteWindows > r->lists.display.size())
        r->lists.remoteWindows = (uint32_t)r->lists.display.size();
}
} // namespace kem_app_renderer

void KemAppRendererBuildDisplayList(KemAppRenderer* r)
{
    bool selfView = SelfViewTakesTile(r);
    KemMutexGuard g(&r->listsLock);
    KemAppRendererLists& l = r->lists;
    ReleaseAll(&l.display);
    KemAppRendererSortSources(l.pinned.data(), l.pinned.data() + l.pinned.size());
    KemAppRendererSortSources(l.selected.data(), l.selected.data() + l.selected.size());
    KemAppRendererSortSources(l.always.data(), l.always.data() + l.always.size());
    KemAppRendererRanges ranges = KemAppRendererComputeRanges((uint32_t)l.pinned.size(), (uint32_t)l.selected.size(),
                                                              (uint32_t)l.always.size(), l.dockedShares, selfView);
    auto add = [&](KemRemoteSource* s) {
        KemRemoteSourceAddReference(s);
        l.display.push_back(s);
    };
    for (KemRemoteSource* s : l.pinned)
        add(s);
    for (uint32_t i = 0; i < ranges.kept; ++i)
        add(l.selected[i]);
    for (KemRemoteSource* s : l.always)
        add(s);
    for (size_t i = ranges.kept; i < l.selected.size(); ++i)
        add(l.selected[i]);
    l.remoteWindows = ranges.remoteWindows;
    l.tiles = ranges.tiles;
    l.dynamicFirst = ranges.dynamicFirst;
    l.dynamicEnd = ranges.dynamicEnd;
    l.otherEnd = ranges.otherEnd;
}

namespace
{
// What the assignment does to one window; applied after the lists lock is let go, since
// showing a window waits for the message loop, whose event handlers take that lock.
struct WindowAction
{
    uint32_t window;
    bool share;
    KemRemoteParticipant* participant; // one reference, for the lip-sync delay; null for shares
};

// The picture a window shows (its storage shared, no pixels copied), taken before the sources
// move between windows.
struct ShownPicture
{
    KemYuv420Image image;
    KemTime time = 0;
    int32_t aspectNum = 1, aspectDen = 1;
    bool taken = false;
    ShownPicture() { KemYuv420ImageConstructDefault(&image, KemAllocatorGetDefault()); }
    ~ShownPicture() { KemYuv420ImageDestruct(&image); }
    ShownPicture(const ShownPicture&) = delete;
    ShownPicture& operator=(const ShownPicture&) = delete;
    void Take(KemWindow* w)
    {
        KemMutexGuard hold(&w->queueLock);
        KemYuv420ImageAssign(&image, &w->lastFrame.image);
        time = w->lastFrame.time;
        aspectNum = (int32_t)w->lastFrame.aspectNum;
        aspectDen = (int32_t)w->lastFrame.aspectDen;
        taken = true;
    }
};

// The window a source shows in (its static index before its dynamic one); under its lock.
uint32_t ShownIn(const KemAppVideoSourceData* vd)
{
    return vd->staticIndex < KEM_APP_RENDERER_WINDOWS ? vd->staticIndex : vd->dynamicIndex;
}

// A source that comes to window w: the window starts empty (frames queued for its former source
// are dropped) and, when the source moves from another window, shows the picture it showed
// there at once, so a paused stream or a still share does not leave the tile blank until its
// next frame. Called under the source's lock, in the same step as its window changes: a frame
// that finds the new window is queued after these. Tiles never resize to their video, so
// nothing here waits for the window loop.
void ResetWindowForSource(KemAppRenderer* r, uint32_t w, const ShownPicture* from)
{
    KemWindow* win = &r->windows[w];
    KemWindowClearLabels(win);
    KemWindowClear(win);
    if (!from || !from->taken || KemYuv420ImageGetWidth(&from->image) == 0)
        return;
    KemVideoFrame frame;
    if (!KemVideoFrameConstruct(&frame, &from->image, from->aspectNum, from->aspectDen, from->time, 0,
                                KemAllocatorGetDefault()))
        return;
    KemWindowRenderVideoFrame(win, &frame);
    KemVideoFrameDestruct(&frame);
}
} // namespace

void KemAppRendererAssignWindows(KemAppRenderer* r)
{
    int cat = KemAppFrameworkGetLogCategory();
    std::vector<WindowAction> actions;
    uint32_t tiles, remoteWindows;
    {
        KemMutexGuard g(&r->listsLock);
        KemAppRendererLists& l = r->lists;
        uint32_t n = std::min<uint32_t>(l.remoteWindows, (uint32_t)l.display.size());
        uint32_t current[KEM_APP_RENDERER_WINDOWS];
        uint32_t chosen[KEM_APP_RENDERER_WINDOWS];
        for (uint32_t i = 0; i < n; ++i)
        {
            KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(l.display[i]);
            current[i] = KEM_APP_RENDERER_NO_WINDOW;
            if (vd)
            {
                KemMutexGuard vg(&vd->lock);
                current[i] = UsesStatic(l, i) ? vd->staticIndex : vd->dynamicIndex;
            }
        }
        KemAppRendererChooseWindows(n, current, r->ranks, r->numPreferred == 0 && r->equalDistribution, chosen);
        // What the sources that change windows show now (a source pinned or unpinned changes
        // between its static and dynamic index, perhaps keeping the window).
        ShownPicture shown[KEM_APP_RENDERER_WINDOWS];
        for (uint32_t i = 0; i < n; ++i)
        {
            KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(l.display[i]);
            if (!vd)
                continue;
            uint32_t was;
            {
                KemMutexGuard vg(&vd->lock);
                was = ShownIn(vd);
            }
            if (was < KEM_APP_RENDERER_WINDOWS && was != chosen[i])
                shown[was].Take(&r->windows[was]);
        }
        for (uint32_t i = 0; i < (uint32_t)l.display.size(); ++i)
        {
            KemRemoteSource* s = l.display[i];
            KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(s);
            if (!vd)
                continue;
            char name[128];
            SafeName(r, s, name, sizeof name);
            uint32_t position = PositionOf(s);
            bool isStatic = UsesStatic(l, i);
            if (i >= n)
            {
                KemMutexGuard vg(&vd->lock);
                vd->staticIndex = vd->dynamicIndex = KEM_APP_RENDERER_NO_WINDOW;
                KEM_LOG_INFO(cat, "#%u: %s not displayed. No more windows.", position, name);
                continue;
            }
            uint32_t w = chosen[i];
            uint32_t old;
            {
                KemMutexGuard vg(&vd->lock);
                old = isStatic ? vd->staticIndex : vd->dynamicIndex;
                const uint32_t was = ShownIn(vd);
                vd->staticIndex = isStatic ? w : KEM_APP_RENDERER_NO_WINDOW;
                vd->dynamicIndex = isStatic ? KEM_APP_RENDERER_NO_WINDOW : w;
                if (was != w)
                    ResetWindowForSource(r, w, was < KEM_APP_RENDERER_WINDOWS ? &shown[was] : nullptr);
            }
            if (old == w)
                KEM_LOG_INFO(cat, "#%u: %s kept in window %u", position, name, w);
            else if (old == KEM_APP_RENDERER_NO_WINDOW)
                KEM_LOG_INFO(cat, "#%u: %s assigned to window %u", position, name, w);
            else
                KEM_LOG_INFO(cat, "#%u: %s moved from window %u to window %u", position, name, old, w);
            WindowAction a{w, SourceType(s) == KemAppSourceShare, nullptr};
            if (!a.share && s->participant)
            {
                a.participant = s->participant;
                KemRemoteParticipantAddReference(a.participant);
            }
            actions.push_back(a);
        }
        tiles = l.tiles;
        remoteWindows = l.remoteWindows;
    }
    for (const WindowAction& a : actions)
    {
        KemWindow* win = &r->windows[a.window];
        KemWindowSetScalingMode(win, a.share ? 2 : 1);
        KemWindowSetFilterMode(win, a.share ? 2 : 0);
        KemWindowShow(win);
        if (a.participant)
        {
            if (!SynchronizeAudioVideo(r, a.participant, false))
                KEM_LOG_WARNING(cat, "Failed apply video delay to avoid lip sync");
            KemRemoteParticipantRelease(a.participant);
        }
    }
    // Windows beyond the tiles show nothing.
    for (uint32_t w = std::min(tiles, KEM_APP_RENDERER_WINDOWS); w < KEM_APP_RENDERER_WINDOWS; ++w)
        KemWindowHide(&r->windows[w]);
    if (remoteWindows < tiles && remoteWindows < KEM_APP_RENDERER_WINDOWS)
    {
        KemWindow* self = &r->windows[remoteWindows];
        KemWindowSetScalingMode(self, 1);
        KemWindowSetFilterMode(self, 2);
        KemWindowSetRenderDelay(self, 0);
        KemWindowShow(self);
    }
    if (r->labelsShown)
        KemAppRendererSetLabels(r);
    KemAppRendererSetDebugInfo(r);
}

KemRemoteSource* KemAppRendererGetSourceOfWindow(KemWindow* window, KemAppRenderer* r)
{
    KemMutexGuard g(&r->listsLock);
    for (KemRemoteSource* s : r->lists.display)
    {
        KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(s);
        if (!vd)
            continue;
        KemMutexGuard vg(&vd->lock);
        if ((vd->staticIndex < KEM_APP_RENDERER_WINDOWS && &r->windows[vd->staticIndex] == window) ||
            (vd->dynamicIndex < KEM_APP_RENDERER_WINDOWS && &r->windows[vd->dynamicIndex] == window))
        {
            KemRemoteSourceAddReference(s);
            return s;
        }
    }
    return nullptr;
}

void OnRemoteSourceAdded(KemAppRenderer* r, KemRemoteParticipant* participant, KemRemoteSource* source)
{
    int cat = KemAppFrameworkGetLogCategory();
    char name[128];
    SafeName(r, source, name, sizeof name);
    KEM_LOG_INFO(cat, "Adding remote source: %s (%s)", name, KemStringGetCStr(&source->source.name));
    uint32_t type = SourceType(source);
    if (r->sourceAddedCallback)
        r->sourceAddedCallback(r, type, source, r->userData);
    if (type == KemAppSourceAudio)
    {
        if (IsLocalUser(participant))
            return;
        AddAudioPlayerToRemoteSource(r, source);
        if (!r->selectionInUse && r->localParticipant)
            KemLocalParticipantRequestRemoteSource(r->localParticipant, source, nullptr);
        return;
    }
    if (type == KemAppSourceShare)
    {
        if (!CreateVideoSourceData(r, source, KemAppViewOff))
            return;
        uint32_t view = r->shareAddedCallback ? r->shareAddedCallback(r, source, r->userData)
                                              : (IsLocalUser(participant) ? KemAppViewOff : KemAppViewDynamic);
        if (view != KemAppViewOff)
            KemAppRendererSetVideoMode(r, source, view);
        return;
    }
    if (type != KemAppSourceCamera)
        return;
    KemAppVideoSourceData* vd = CreateVideoSourceData(r, source, KemAppViewDynamic);
    if (!vd)
        return;
    bool update = false;
    {
        KemMutexGuard g(&r->participantDataLock);
        KemAppParticipantData* pd = KemAppRendererGetParticipantData(participant);
        if (!pd)
            KEM_LOG_ERROR(cat, "KemAppParticipantData is NULL");
        else
        {
            if (!pd->videoSource)
            {
                KemRemoteSourceAddReference(source);
                pd->videoSource = source;
                pd->hasVideo = 1;
            }
            if (pd->position != KEM_APP_RENDERER_NOT_SELECTED && pd->videoSource == source)
            {
                {
                    KemMutexGuard vg(&vd->lock);
                    vd->inSelectedList = 1;
                }
                KemAppRendererListAppend(r, &r->lists.selected, source);
                update = true;
            }
        }
    }
    if (update)
    {
        KemAppRendererCalcNumPreferred(r);
        KEM_LOG_INFO(cat, "Calling Renderer update");
        KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    }
    if (!r->selectionInUse)
        KemAppRendererSetVideoMode(r, source, KemAppViewAlways);
}

void OnRemoteSourceRemoved(KemAppRenderer* r, KemRemoteParticipant* participant, KemRemoteSource* source)
{
    int cat = KemAppFrameworkGetLogCategory();
    char name[128];
    SafeName(r, source, name, sizeof name);
    KEM_LOG_INFO(cat, "Removing remote source: %s (%s)", name, KemStringGetCStr(&source->source.name));
    uint32_t type = SourceType(source);
    if (r->sourceRemovedCallback)
        r->sourceRemovedCallback(r, type, source, r->userData);
    if (type == KemAppSourceAudio)
    {
        RemoveAudioPlayerFromRemoteSource(r, source);
        return;
    }
    if (type == KemAppSourceShare && r->shareRemovedCallback)
        r->shareRemovedCallback(r, source, r->userData);
    if (type == KemAppSourceCamera)
    {
        // The participant's sources, copied under their own lock before the renderer's is taken.
        KemVector_KemVoidPtr sources;
        KemVector_KemVoidPtrConstructDefault(&sources, r->allocator);
        KemLocalParticipantGetRemoteSources(r->localParticipant, participant, &sources);
        {
            KemMutexGuard g(&r->participantDataLock);
            KemAppParticipantData* pd = participant ? KemAppRendererGetParticipantData(participant) : nullptr;
            if (pd && pd->videoSource == source)
            {
                KemRemoteSource* next = nullptr;
                for (void** it = sources.begin; it != sources.end; ++it)
                {
                    KemRemoteSource* other = (KemRemoteSource*)*it;
                    if (other != source && SourceType(other) == KemAppSourceCamera)
                    {
                        next = other;
                        break;
                    }
                }
                KemRemoteSourceRelease(source);
                pd->videoSource = next;
                if (next)
                    KemRemoteSourceAddReference(next);
                pd->hasVideo = next ? 1 : 0;
            }
        }
        for (void** it = sources.begin; it != sources.end; ++it)
            KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*it));
        KemVector_KemVoidPtrDestruct(&sources);
    }
    KemAppVideoSourceData* vd = nullptr;
    {
        KemMutexGuard g(&r->listsLock);
        vd = (KemAppVideoSourceData*)source->ownerData;
        source->ownerData = nullptr;
    }
    if (!vd)
        return;
    uint32_t view;
    bool hadWindow, inSelected;
    KemFloatingWindow* floating;
    {
        KemMutexGuard vg(&vd->lock);
        view = vd->viewType;
        hadWindow = vd->staticIndex != KEM_APP_RENDERER_NO_WINDOW || vd->dynamicIndex != KEM_APP_RENDERER_NO_WINDOW;
        inSelected = vd->inSelectedList;
        vd->staticIndex = vd->dynamicIndex = KEM_APP_RENDERER_NO_WINDOW;
        vd->viewType = KemAppViewOff;
        vd->lastWidth = vd->lastHeight = 0;
        vd->inSelectedList = 0;
        floating = vd->floating;
        vd->floating = nullptr;
    }
    bool shareLeftSelected = false;
    if (view == KemAppViewDynamic && type == KemAppSourceShare)
        shareLeftSelected = KemAppRendererListRemove(r, &r->lists.selected, source);
    else if (view == KemAppViewPinned)
        KemAppRendererListRemove(r, &r->lists.pinned, source);
    else if (view == KemAppViewAlways)
        KemAppRendererListRemove(r, &r->lists.always, source);
    if (type == KemAppSourceCamera && inSelected)
        KemAppRendererListRemove(r, &r->lists.selected, source);
    kem_app_renderer::DropFromDisplay(r, source);
    if (hadWindow)
    {
        KEM_LOG_INFO(cat, "%s removed from layout", name);
        KemAppRendererCalcNumPreferred(r);
        if (type == KemAppSourceShare || view == KemAppViewPinned)
            KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    }
    if (floating)
        KemFloatingWindowRelease(floating, &vd->lock);
    ReleaseVideoSourceData(r, vd);
    if (shareLeftSelected && r->localParticipant)
        SetSelectedParticipantListSize(r);
}

void OnSelectionChange(KemAppRenderer* r, KemRemoteParticipant* const* participants, const uint32_t* oldPositions,
                       const uint32_t* newPositions, uint32_t count, uint32_t total)
{
    int cat = KemAppFrameworkGetLogCategory();
    uint32_t docked, remoteWindows;
    {
        KemMutexGuard g(&r->listsLock);
        docked = r->lists.dockedShares;
        remoteWindows = r->lists.remoteWindows;
    }
    uint32_t pinnedCount = r->pinnedCount;
    int64_t availableSigned = (int64_t)remoteWindows - (docked ? 1 : 0) - pinnedCount;
    uint32_t available = availableSigned > 0 ? (uint32_t)availableSigned : 0;
    if (count == 0 && total != available)
        KEM_LOG_INFO(cat, "Total remote participants changed to = %zu from = %u. Max allowed = %u. Docked App = %u",
                     (size_t)total, available, r->maxParticipants, docked);
    uint32_t pinnedSeen = 0;
    {
        KemMutexGuard sg(&r->selectionLock);
        for (uint32_t k = 0; k < count; ++k)
        {
            KemRemoteParticipant* p = participants[k];
            uint32_t oldPos = oldPositions[k], newPos = newPositions[k];
            if (!p)
                continue;
            KemRemoteSource* video = nullptr;
            {
                KemMutexGuard pg(&r->participantDataLock);
                KemAppParticipantData* pd = KemAppRendererGetParticipantData(p);
                if (!pd)
                {
                    KEM_LOG_ERROR(cat, "KemAppParticipantData is NULL");
                    continue;
                }
                pd->position = newPos;
                if (oldPos == 0)
                {
                    pd->lastLoudestTime = KemTimeGetCurrentMonotonicTime();
                    char name[128];
                    if (!KemClientUtilsGetUnreadableCharInCharOut(KemRemoteParticipantGetDisplayName(p), name,
                                                                  sizeof name, r->allocator))
                        snprintf(name, sizeof name, "?");
                    if (total == available)
                        KEM_LOG_INFO(cat,
                                     "Total remote participants remain at = %zu previous = %u. Max allowed = %u. "
                                     "Docked App = %u. Loudest Speaker is %s",
                                     (size_t)total, available, r->maxParticipants, docked, name);
                    else
                        KEM_LOG_INFO(cat,
                                     "Total remote participants changed to = %zu from = %u. Max allowed = %u. "
                                     "Docked App = %u. Loudest Speaker is %s",
                                     (size_t)total, available, r->maxParticipants, docked, name);
                }
                if (pd->videoSource)
                {
                    video = pd->videoSource;
                    KemRemoteSourceAddReference(video);
                }
            }
            KemAppVideoSourceData* vd = video ? KemAppRendererGetVideoSourceData(video) : nullptr;
            if (vd && oldPos != newPos)
            {
                if (ShownStatically(r, p))
                {
                    pinnedSeen++;
                    r->pinnedSeen = 1;
                    KemString uri{};
                    KemStringConstructDefault(&uri, r->allocator);
                    KemRemoteParticipantGetUriString(p, &uri);
                    KEM_LOG_INFO(cat,
                                 "Ignoring the pinned remote participant (name = %s & URI = %s) from dynamic remote "
                                 "participant list",
                                 KemRemoteParticipantGetDisplayName(p), KemStringGetCStr(&uri));
                    KemStringDestruct(&uri);
                }
                else if (oldPos == KEM_APP_RENDERER_NOT_SELECTED)
                {
                    uint32_t view;
                    {
                        KemMutexGuard vg(&vd->lock);
                        view = vd->viewType;
                        vd->inSelectedList = 1;
                    }
                    if (view != KemAppViewOff)
                        KemAppRendererListAppend(r, &r->lists.selected, video);
                }
                else if (newPos == KEM_APP_RENDERER_NOT_SELECTED)
                {
                    uint32_t view, dyn;
                    {
                        KemMutexGuard vg(&vd->lock);
                        view = vd->viewType;
                        dyn = vd->dynamicIndex;
                        vd->dynamicIndex = KEM_APP_RENDERER_NO_WINDOW;
                        vd->lastWidth = vd->lastHeight = 0;
                        vd->inSelectedList = 0;
                    }
                    if (view != KemAppViewOff)
                        KemAppRendererListRemove(r, &r->lists.selected, video);
                    if (dyn != KEM_APP_RENDERER_NO_WINDOW)
                        KEM_LOG_INFO(cat, "%s removed from window %u", KemRemoteParticipantGetDisplayName(p), dyn);
                }
            }
            if (video)
                KemRemoteSourceRelease(video);
            if (newPos < KEM_APP_RENDERER_SELECTION_SLOTS)
            {
                KemRemoteParticipantAddReference(p);
                if (r->slots[newPos])
                    KemRemoteParticipantRelease(r->slots[newPos]);
                r->slots[newPos] = p;
            }
        }
        uint32_t newCount = std::min(total, KEM_APP_RENDERER_SELECTION_SLOTS);
        for (uint32_t i = newCount; i < r->slotCount && i < KEM_APP_RENDERER_SELECTION_SLOTS; ++i)
        {
            if (r->slots[i])
                KemRemoteParticipantRelease(r->slots[i]);
            r->slots[i] = nullptr;
        }
        r->slotCount = newCount;
    }
    if (pinnedSeen && r->localParticipant)
        SetSelectedParticipantListSize(r);
    int64_t limit = (int64_t)r->participantLimit - (int64_t)r->pinnedCount;
    uint32_t flags = KemAppRendererUpdateAll;
    if ((int64_t)available == limit && (int64_t)total < limit)
        KEM_LOG_INFO(cat, "Calling Renderer update for all 1");
    else if ((int64_t)available == limit)
    {
        flags = 0x1B;
        KEM_LOG_INFO(cat, "Calling Renderer update for all except layout 1");
    }
    else if (limit < (int64_t)available)
        KEM_LOG_INFO(cat, "Calling Renderer update for all 2");
    else if (total == available)
    {
        flags = 0x1B;
        KEM_LOG_INFO(cat, "Calling Renderer update for  except layout 2");
    }
    else
        KEM_LOG_INFO(cat, "Calling Renderer update for all 3");
    KemAppRendererUpdate(r, flags);
    KEM_LOG_INFO(cat, "Calling Renderer update with %u", flags);
}

namespace
{
// Media is taken only between start and stop.
bool AcceptingMedia(KemAppRenderer* r)
{
    KemMutexGuard mg(&r->mediaLock);
    return r->mediaState == 0;
}
} // namespace

void OnReceivedMedia(KemAppRenderer* r, KemRemoteSource* source, const KemVideoFrame* frame)
{
    if (!AcceptingMedia(r) || !source || !frame)
        return;
    int cat = KemAppFrameworkGetLogCategory();
    KemAppRendererCheckResources(r);
    KemAppVideoSourceData* vd = AcquireVideoSourceData(r, source);
    if (!vd)
        return;
    bool share = SourceType(source) == KemAppSourceShare;
    uint32_t width = (uint32_t)std::abs(frame->width), height = (uint32_t)std::abs(frame->height);
    bool rendered = false;
    uint32_t staticIndex, dynamicIndex;
    {
        KemMutexGuard vg(&vd->lock);
        staticIndex = vd->staticIndex;
        dynamicIndex = vd->dynamicIndex;
        bool hasWindow = staticIndex < KEM_APP_RENDERER_WINDOWS || dynamicIndex < KEM_APP_RENDERER_WINDOWS;
        if (hasWindow)
        {
            vd->lastWidth = width;
            vd->lastHeight = height;
            if (share)
            {
                r->shareFrameWidth = width;
                r->shareFrameHeight = height;
            }
        }
        bool letterbox = r->letterboxAllowed && height >= width && width > 0;
        if (staticIndex < KEM_APP_RENDERER_WINDOWS)
        {
            KemWindow* w = &r->windows[staticIndex];
            if (letterbox && w->scalingMode != 2)
            {
                KEM_LOG_INFO(cat, "Letter Box scaling selected for %s (%s)",
                             source->participant ? KemRemoteParticipantGetDisplayName(source->participant) : "",
                             KemStringGetCStr(&source->source.name));
                KemWindowSetScalingMode(w, 2);
            }
            rendered |= KemWindowRenderVideoFrame(w, frame);
        }
        if (dynamicIndex < KEM_APP_RENDERER_WINDOWS)
        {
            KemWindow* w = &r->windows[dynamicIndex];
            if (letterbox && w->scalingMode != 2)
            {
                KEM_LOG_INFO(cat, "Letter Box scaling selected for %s (%s)",
                             source->participant ? KemRemoteParticipantGetDisplayName(source->participant) : "",
                             KemStringGetCStr(&source->source.name));
                KemWindowSetScalingMode(w, 2);
            }
            else if (!letterbox && !share && w->scalingMode != 1)
                KemWindowSetScalingMode(w, 1);
            rendered |= KemWindowRenderVideoFrame(w, frame);
        }
        if (vd->floating)
        {
            rendered |= KemWindowRenderVideoFrame(&vd->floating->window, frame);
            KemWindowSetSizingMode(&vd->floating->window, 0);
        }
    }
    if (staticIndex >= KEM_APP_RENDERER_WINDOWS && dynamicIndex >= KEM_APP_RENDERER_WINDOWS && !rendered)
    {
        if (source->participant)
            KEM_LOG_DEBUG(cat, "Tossing frame for %s staticIndex = %d dynamicIndex = %d",
                          KemRemoteParticipantGetDisplayName(source->participant), (int)staticIndex,
                          (int)dynamicIndex);
        else
            KEM_LOG_DEBUG(cat, "Tossing frame staticIndex = %d dynamicIndex = %d", (int)staticIndex,
                          (int)dynamicIndex);
    }
    ReleaseVideoSourceData(r, vd);
    if (!share)
    {
        KemAppRendererFirstFrameCallback first = r->firstFrameCallback.exchange(nullptr);
        if (first)
            first(r, r->userData);
    }
    if (source->participant && !SynchronizeAudioVideo(r, source->participant, true))
        KEM_LOG_ERROR(cat, "Failed to apply video delay to avoid lip sync");
}

void OnReceivedAudio(KemAppRenderer* r, KemRemoteSource* source, const KemMediaFrame* frame)
{
    if (!AcceptingMedia(r) || !source || !frame)
        return;
    KemAppRendererCheckResources(r);
    KemAppRendererOnReceivedAudio(r, source, const_cast<KemMediaFrame*>(frame));
    if (source->participant && !SynchronizeAudioVideo(r, source->participant, true))
        KEM_LOG_ERROR(KemAppFrameworkGetLogCategory(), "Failed to apply video delay to avoid lip sync");
}

// Video windows: keys as they come, mouse events in the main window's coordinates with the
// source shown in the window.
void KemAppRendererOnVideoWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData)
{
    KemAppRenderer* r = (KemAppRenderer*)userData;
    if (r->destroying)
        return;
    if (event == KemWindowEventRedraw)
    {
        // Exposed (resized, uncovered): the server emptied the window, so its last picture is
        // drawn again at once; a paused stream would otherwise leave it blank until its next
        // frame. While frames flow the queue limit refuses the extra one.
        KemWindowRenderVideoFrame(window, nullptr);
        return;
    }
    if (!r->windowEventCallback || event < KemWindowEventKeyDown || event > KemWindowEventMouseWheel)
        return;
    KemAppRendererEventSource es{};
    es.fromRenderer = 1;
    if (event <= KemWindowEventKeyUp)
    {
        r->windowEventCallback(r, event, record, &es, r->userData);
        return;
    }
    KemWindowMouseEvent mouse = *(const KemWindowMouseEvent*)record;
    KemRect outer;
    KemWindowGetRects(window, nullptr, &outer);
    mouse.x += outer.left;
    mouse.y += outer.top;
    KemRemoteSource* s = KemAppRendererGetSourceOfWindow(window, r);
    es.kind = s ? 2 : 1;
    es.source = s ? &s : nullptr;
    r->windowEventCallback(r, event, &mouse, &es, r->userData);
    if (s)
        KemRemoteSourceRelease(s);
}
