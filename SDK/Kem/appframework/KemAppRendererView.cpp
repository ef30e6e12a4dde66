// kem: own-translation-unit (its file-local names meet those of another file of the module)
// What is shown where beyond the tiles: the self-view in its four modes, floating windows,
// window groups over several monitors, the view type of a source, and the labels.
#include <algorithm>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererInternal.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalParticipant.h"

using namespace kem_app_renderer;

namespace
{
int Cat() { return KemAppFrameworkGetLogCategory(); }

// The screens' scaling for a background mode: fit, letterbox, fill (tiled pictures cover it).
uint32_t BackgroundScaling(uint32_t mode) { return mode == 0 ? 1 : mode == 1 ? 2 : 0; }

// The rectangle is moved to the origin, so right and bottom are the width and height.
// OnFloatingWindowEvent relies on that when it reads them as a size, and a minimized window gives
// 0 for them.
KemRect ClientRectOf(KemWindow* w)
{
    KemRect c;
    KemWindowGetRects(w, &c, nullptr);
    return KemRect{0, 0, c.right - c.left, c.bottom - c.top};
}

// The largest 16:9 rectangle centred in a fifth of the screen, moved to 4 pixels inside the
// bottom-right corner.
KemRect CornerRect(const KemRect& screen)
{
    // A fifth of each side bounds the box, and the tighter bound decides the width. On 1920x1080
    // both bounds give 384, so the result is 384x216 at (1532, 860) to (1916, 1076). On 1024x768
    // the width bound of 204 is below 153 * 16 / 9 = 272, so the box is 204x114.
    int32_t sw = screen.right - screen.left, sh = screen.bottom - screen.top;
    int32_t bw = sw / 5, bh = sh / 5;
    int32_t w = std::min(bw, bh * 16 / 9);
    int32_t h = w * 9 / 16;
    return KemRect{screen.right - 4 - w, screen.bottom - 4 - h, screen.right - 4, screen.bottom - 4};
}

// Mode 0 covers the screen; a 4:3 screen of 1024x768 gets a 16:9 area overhanging its sides.
KemRect FullRect(const KemRect& screen, uint32_t* scaling)
{
    if (screen.right - screen.left == 1024 && screen.bottom - screen.top == 768)
    {
        *scaling = 1;
        // This area is 1280x720: 128 pixels overhang on the left and on the right, and 24 pixels
        // stay free above and below, so it is centred on the 1024x768 screen.
        return KemRect{screen.left - 128, screen.top + 24, screen.left + 1152, screen.top + 744};
    }
    *scaling = 2;
    return screen;
}

void GroupAddRef(KemAppRenderer* r, KemAppRendererWindowGroup* g)
{
    KemMutexGuard lg(&r->groupLock);
    g->refCount++;
}

} // namespace

namespace kem_app_renderer
{
// Gives back one reference. The count drops under the group lock, but the windows are destroyed
// after it is released, because OnGroupScreenEvent takes the same lock while it handles a window
// event.
void KemAppRendererWindowGroupRelease(KemAppRenderer* r, KemAppRendererWindowGroup* g)
{
    bool last;
    {
        KemMutexGuard lg(&r->groupLock);
        last = --g->refCount == 0;
    }
    if (!last)
        return;
    // screenCount covers just the windows that were fully built, so a group abandoned halfway
    // through KemAppRendererCreateWindowGroup is taken down correctly by this same loop.
    for (uint32_t i = 0; i < g->screenCount; ++i)
    {
        KemWindowDestruct(g->screens[i]);
        delete g->screens[i];
    }
    delete[] g->screens;
    delete g;
}
} // namespace kem_app_renderer

namespace
{
// Gives back one reference to a preview window, and the last one destroys it outside the preview
// lock. Null is accepted because mode 2 has no preview window, so callers can pass on whatever was
// stored.
void PreviewRelease(KemAppRenderer* r, KemAppRendererPreviewWindow* pw)
{
    if (!pw)
        return;
    bool last;
    {
        KemMutexGuard g(&r->previewLock);
        last = --pw->refCount == 0;
    }
    if (!last)
        return;
    // BuildPreview sets this flag only after success. A failed build therefore skips the
    // destructor but still returns the group reference it took.
    if (pw->constructed)
        KemWindowDestruct(&pw->window);
    // The group goes after the child window, since dropping its last reference destroys the screen
    // that is the child's parent.
    if (pw->group)
        KemAppRendererWindowGroupRelease(r, pw->group);
    delete pw;
}

// Picks the first or the last screen: in a group of three the result is 0 with previewFirstScreen
// set and 2 otherwise. The test for an empty group keeps the unsigned 0 - 1 from wrapping.
uint32_t PreviewScreenIndex(KemAppRenderer* r, KemAppRendererWindowGroup* g)
{
    return r->previewFirstScreen || g->screenCount == 0 ? 0 : g->screenCount - 1;
}

// Forwards events of the self-view window to the application. The source description is filled in
// under the preview lock, and the callback runs after the lock is released, so the application may
// call back into functions that take it.
void OnPreviewEvent(KemWindow* window, uint32_t event, void* record, void* userData)
{
    KemAppRenderer* r = (KemAppRenderer*)userData;
    // During teardown events are dropped before any other renderer state is used.
    if (r->destroying)
        return;
    // The range test, like the mouse test below, depends on the numeric order of the event
    // constants. Inserting a new event constant between them changes what is forwarded.
    if (!r->windowEventCallback || event < KemWindowEventClosed || event > KemWindowEventMouseWheel)
        return;
    KemAppRendererEventSource es{};
    uint32_t mode;
    {
        KemMutexGuard g(&r->previewLock);
        KemAppRendererPreviewWindow* pw = r->preview;
        if (pw && pw->group)
        {
            es.fromRenderer = 1;
            es.otherGroup = pw->group != r->ownGroup;
            es.screenIndex = PreviewScreenIndex(r, pw->group);
        }
        mode = r->previewMode;
    }
    // The kind tells the application which sort of window reported: 1 is the self-view, 2 a
    // floating window, and 0 a screen of the main window or of a group.
    es.kind = 1;
    // In the corner mode the mouse position is shifted by the window's outer top-left corner: a
    // click at (10, 20) in a window whose outer corner is (1532, 860) is reported as (1542, 880).
    // The shift is made on a copy, so the record passed in stays unchanged.
    if (event >= KemWindowEventMouseDown && record && mode == 1)
    {
        KemWindowMouseEvent mouse = *(const KemWindowMouseEvent*)record;
        KemRect outer;
        KemWindowGetRects(window, nullptr, &outer);
        mouse.x += outer.left;
        mouse.y += outer.top;
        r->windowEventCallback(r, event, &mouse, &es, r->userData);
        return;
    }
    r->windowEventCallback(r, event, record, &es, r->userData);
}

// A new preview window for mode (0, 1 or 3); null when it cannot be built.
KemAppRendererPreviewWindow* BuildPreview(KemAppRenderer* r, uint32_t mode)
{
    // The window is returned hidden from the application's point of view: it is not yet stored in
    // the renderer and is not shown here. Its single reference becomes the renderer's own once
    // KemAppRendererSetPreviewMode stores it.
    KemAppRendererPreviewWindow* pw = new (std::nothrow) KemAppRendererPreviewWindow{};
    if (!pw)
        return nullptr;
    pw->renderer = r;
    pw->refCount = 1;
    bool ok;
    // Mode 3 is a window of its own with no group and no parent, which is why PlacePreview and
    // KemAppRendererChangeWindowGroup pass over it.
    if (mode == 3)
        ok = KemWindowConstruct(&pw->window, "Preview", 400, 300, OnPreviewEvent, r, r->allocator) != nullptr;
    else
    {
        KemAppRendererWindowGroup* g;
        {
            // Reading the requested group and counting the reference happen under one lock.
            // Otherwise a group change in between could free the group before it is counted.
            KemMutexGuard lg(&r->groupLock);
            g = r->requestedGroup;
            g->refCount++;
        }
        // The reference is stored before the window is built, so PreviewRelease finds it on the
        // failure path. It also keeps the parent screen alive as long as the child.
        pw->group = g;
        pw->parentScreen = g->screens[PreviewScreenIndex(r, g)];
        KemRect screen = ClientRectOf(pw->parentScreen);
        KemWindowChildParams p{};
        p.window = &pw->window;
        p.parent = pw->parentScreen;
        uint32_t scaling = 1;
        // scaling is only changed by FullRect, so it is applied below for mode 0 alone.
        p.rect = mode == 1 ? CornerRect(screen) : FullRect(screen, &scaling);
        p.border = mode == 1;
        p.callback = OnPreviewEvent;
        p.userData = r;
        p.allocator = r->allocator;
        ok = KemWindowConstructChild(&p) != nullptr;
        if (ok && mode == 0)
            KemWindowSetScalingMode(&pw->window, scaling);
    }
    if (!ok)
    {
        // This drops the only reference and so frees the object. Callers get null and have nothing
        // to clean up.
        PreviewRelease(r, pw);
        return nullptr;
    }
    pw->constructed = 1;
    KemWindowRaise(&pw->window);
    return pw;
}

// The preview window with one more reference, or null. Window requests wait for the message
// loop, whose handlers take the preview lock: they are made with the reference, not the lock.
KemAppRendererPreviewWindow* AcquirePreview(KemAppRenderer* r, uint32_t* mode)
{
    // The mode is read under the same lock as the pointer, so the two belong together. A non-null
    // result must be given back with PreviewRelease.
    KemMutexGuard g(&r->previewLock);
    KemAppRendererPreviewWindow* pw = r->preview;
    if (pw)
        pw->refCount++;
    if (mode)
        *mode = r->previewMode;
    return pw;
}

// Modes 0 and 1 in a group: onto the preview screen (reparented when parent) at its place.
void PlacePreview(KemAppRenderer* r, bool reparent = false)
{
    // Does nothing in modes 2 and 3: the first has no preview window and the second has no group.
    // The reference taken here keeps the window alive while it is moved without the lock.
    uint32_t mode;
    KemAppRendererPreviewWindow* pw = AcquirePreview(r, &mode);
    if (!pw)
        return;
    KemWindow* screenWindow = nullptr;
    {
        KemMutexGuard g(&r->previewLock);
        if (pw->group && (mode == 0 || mode == 1))
        {
            pw->parentScreen = pw->group->screens[PreviewScreenIndex(r, pw->group)];
            screenWindow = pw->parentScreen;
        }
    }
    if (screenWindow)
    {
        // The parent is changed first, because the rectangle worked out below is measured in the
        // client area of the new parent.
        if (reparent)
            KemWindowSetParent(&pw->window, screenWindow);
        KemRect screen = ClientRectOf(screenWindow);
        uint32_t scaling = 1;
        KemRect rect = mode == 1 ? CornerRect(screen) : FullRect(screen, &scaling);
        KemWindowMove(&pw->window, &rect, true);
        KemWindowRaise(&pw->window);
    }
    PreviewRelease(r, pw);
}

// The preferred counts are worked out before the update, an order that the resize and group-change
// paths keep as well. Those two pass a narrower set of update flags.
void UpdateAll(KemAppRenderer* r)
{
    KemAppRendererCalcNumPreferred(r);
    KEM_LOG_INFO(Cat(), "Calling Renderer update");
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
}

// Declared ahead of its definition because KemFloatingWindowConstruct hands it to the window as
// its callback.
void OnFloatingWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData);
} // namespace

// ---- self-view ----------------------------------------------------------------------------

void KemAppRendererEnablePreview(KemAppRenderer* r, bool on)
{
    // Where the self-view has its own window, switching it just shows or hides that window. In
    // mode 2 there is none and the picture goes into a tile, so the whole layout is worked out
    // again instead.
    KemAppRendererPreviewWindow* pw;
    {
        KemMutexGuard g(&r->previewLock);
        if (r->previewEnabled == (uint8_t)on)
            return;
        r->previewEnabled = on;
        pw = r->preview;
        // The extra reference lets the window be shown or hidden after the lock is released, even
        // if another thread changes the mode meanwhile.
        if (pw)
            pw->refCount++;
    }
    if (pw)
    {
        on ? KemWindowShow(&pw->window) : KemWindowHide(&pw->window);
        PreviewRelease(r, pw);
    }
    else
        UpdateAll(r);
    if (r->localParticipant)
        SetSelectedParticipantListSize(r);
}

// Switches the self-view between its modes in three steps: build the new window without the lock,
// swap it in under the lock, then release the old one. If the build fails, the old window and mode
// stay in use.
void KemAppRendererSetPreviewMode(KemAppRenderer* r, uint32_t mode)
{
    if (mode > 3)
    {
        KEM_LOG_WARNING(Cat(), "Invalid preview mode %u", mode);
        return;
    }
    {
        KemMutexGuard g(&r->previewLock);
        if (r->previewMode == mode)
            return;
    }
    KemAppRendererPreviewWindow* fresh = nullptr;
    // Mode 2 needs no window, so fresh stays null there and null is what gets stored.
    if (mode != 2 && !(fresh = BuildPreview(r, mode)))
    {
        KEM_LOG_ERROR(Cat(), "The preview window could not be built");
        return;
    }
    KemAppRendererPreviewWindow* old = nullptr;
    bool update = false, show = false;
    {
        KemMutexGuard g(&r->previewLock);
        // The mode is tested again because the lock was free during the build. The window just
        // built then goes into old, and the common release at the end disposes of it.
        if (r->previewMode == mode)
            old = fresh; // another call got there first
        else
        {
            // Only a change into or out of mode 2 alters whether the self-view takes up a tile.
            // Going from 0 to 1 leaves the layout alone, while going from 1 to 2 updates it.
            update = mode == 2 || r->previewMode == 2;
            old = r->preview;
            r->preview = fresh;
            r->previewMode = mode;
            show = fresh && r->previewEnabled;
        }
    }
    if (show)
        KemWindowShow(&fresh->window);
    if (update)
        UpdateAll(r);
    // The old window is released after the new one is shown and the tiles are updated. It is null
    // when the mode being left was 2.
    PreviewRelease(r, old);
    if (r->localParticipant)
        SetSelectedParticipantListSize(r);
}

void KemAppRendererSetPreviewScreen(KemAppRenderer* r, bool first)
{
    {
        KemMutexGuard g(&r->previewLock);
        if (r->previewFirstScreen == (uint8_t)first)
            return;
        r->previewFirstScreen = first;
    }
    // The window has to change its parent here, not just its position. With a single screen both
    // settings select index 0, so it ends up where it was.
    PlacePreview(r, true);
}

void KemAppRendererRenderPreviewFrame(KemAppRenderer* r, const KemVideoFrame* frame)
{
    if (!frame)
        return;
    // The preview lock is held until the frame has been handed over, so a mode change cannot free
    // the target window in between. The lists lock is taken inside it, and other code that needs
    // both must keep this order.
    KemMutexGuard g(&r->previewLock);
    if (!r->previewEnabled)
        return;
    KemWindow* target = nullptr;
    if (r->preview)
        target = &r->preview->window;
    else
    {
        KemMutexGuard lg(&r->listsLock);
        // The self-view uses the tile after the remote ones. With 3 remote windows and 4 tiles it
        // is window 3; with 3 tiles none is free and the frame is dropped. KemAppRendererSetLabels
        // makes the same test to put the self-view label on that tile.
        if (r->lists.remoteWindows < r->lists.tiles && r->lists.remoteWindows < KEM_APP_RENDERER_WINDOWS)
            target = &r->windows[r->lists.remoteWindows];
    }
    if (!target)
        return;
    // Only the magnitudes count, so a negative dimension does not affect the choice. A 1280x720
    // frame gives mode 1, while 720x1280 and square frames give mode 2.
    if (r->letterboxAllowed)
        KemWindowSetScalingMode(target, std::abs(frame->width) > std::abs(frame->height) ? 1 : 2);
    KemWindowRenderVideoFrame(target, frame);
}

// ---- floating windows ---------------------------------------------------------------------

KemFloatingWindow* KemFloatingWindowConstruct(KemFloatingWindow* fw, KemRemoteSource* source, uint32_t width,
                                              uint32_t height, KemAppRenderer* r)
{
    const char* title = source->participant ? KemRemoteParticipantGetDisplayName(source->participant) : "";
    // Nothing is acquired before this point, so on failure the caller only has to delete the
    // object. The source reference is taken once the window exists.
    if (!KemWindowConstruct(&fw->window, title, width, height, OnFloatingWindowEvent, fw, r->allocator))
        return nullptr;
    fw->source = source;
    KemRemoteSourceAddReference(source);
    fw->refCount = 1;
    fw->renderer = r;
    bool share = source->source.type == KemAppSourceShare;
    if (share)
        KemWindowSetScalingMode(&fw->window, 2);
    else
        KemWindowSetFilterMode(&fw->window, 0);
    // Both limits must be met for sizing mode 2: a 1920x1080 share frame still gets it, while
    // 1920x1200 fails on its height.
    if (r->shareFrameWidth > 1920 || r->shareFrameHeight > 1080)
        KEM_LOG_INFO(Cat(), "Actual frame of remote sharing window (%dx%d) is too big. Hence not using actual size",
                     (int)r->shareFrameWidth, (int)r->shareFrameHeight);
    else
        KemWindowSetSizingMode(&fw->window, 2);
    KemWindowShow(&fw->window);
    return fw;
}

namespace kem_app_renderer
{
// Gives back one reference under the lock passed in, which must be the one guarding this window's
// count. The caller must not already hold it around the call; KemAppRendererSetVideoMode passes
// the source data's lock after leaving its own guarded block.
void KemFloatingWindowRelease(KemFloatingWindow* fw, KemMutex* lock)
{
    bool last;
    {
        KemMutexGuard g(lock);
        last = --fw->refCount == 0;
    }
    if (!last)
        return;
    // The renderer pointer is copied out because it is still needed after the object is deleted.
    KemAppRenderer* r = fw->renderer;
    if (r->windowEventCallback)
    {
        // The application is told before the source reference is dropped, so the source it
        // receives is still valid during the callback. It gets a pointer to a field of this object
        // and must not keep that pointer.
        KemAppRendererEventSource es{};
        es.kind = 2;
        es.source = &fw->source;
        r->windowEventCallback(r, KemWindowEventClosed, nullptr, &es, r->userData);
    }
    KemWindowHide(&fw->window);
    KemRemoteSourceRelease(fw->source);
    KemWindowDestruct(&fw->window);
    delete fw;
    r->floatingPresent = 0;
}
} // namespace kem_app_renderer

namespace
{
// Ties the size of a floating window to the video requested for it: each resize asks for a
// matching picture, minimizing releases the source, and closing returns the source to the tiles.
void OnFloatingWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData)
{
    KemFloatingWindow* fw = (KemFloatingWindow*)userData;
    KemAppRenderer* r = fw->renderer;
    if (r->destroying)
        return;
    KemRemoteSource* source = fw->source;
    if (event == KemWindowEventSize)
    {
        KemRect c = ClientRectOf(window);
        uint32_t w = (uint32_t)c.right, h = (uint32_t)c.bottom;
        // A client area without width or height is taken as minimized, and the remote source is
        // released. Restoring the window brings a size event with real dimensions, which requests
        // the video again below.
        if (w == 0 || h == 0)
        {
            KEM_LOG_INFO(Cat(), "Window minimized. Shutting off source.");
            if (r->localParticipant)
                KemLocalParticipantReleaseRemoteSource(r->localParticipant, source);
            return;
        }
        if (source->source.type == KemAppSourceShare)
        {
            // A share is requested at one and a half times the window size, so a 1280x720 window
            // asks for 1920x1080.
            w = w * 3 / 2;
            h = h * 3 / 2;
        }
        else if (r->halfResolution)
        {
            // Other sources are halved when the renderer is set to half resolution: 1280x720
            // becomes 640x360.
            w /= 2;
            h /= 2;
        }
        KEM_LOG_INFO(Cat(), "Window resized. Requesting new video size %ux%u.", w, h);
        KemShowParameters p{};
        p.presence = 0x2;
        p.windowWidth = w;
        p.windowHeight = h;
        if (r->localParticipant)
            KemLocalParticipantRequestRemoteSource(r->localParticipant, source, &p);
        return;
    }
    if (event == KemWindowEventClosed)
    {
        KEM_LOG_INFO(Cat(), "Floating window closed. Docking the source.");
        // Changing the view type releases the floating window and may delete it together with its
        // source reference. This extra reference keeps the source valid for the callback, and from
        // here on only the local variables may be used, not the window object.
        KemRemoteSourceAddReference(source);
        KemAppRendererSetVideoMode(r, source, KemAppViewDynamic);
        if (r->windowEventCallback)
        {
            KemAppRendererEventSource es{};
            es.kind = 2;
            // The address of the local variable is passed because the window object's own field
            // may already be gone.
            es.source = &source;
            r->windowEventCallback(r, KemWindowEventClosed, nullptr, &es, r->userData);
        }
        KemRemoteSourceRelease(source);
        return;
    }
    if (event >= KemWindowEventKeyDown && event <= KemWindowEventMouseWheel && r->windowEventCallback)
    {
        KemAppRendererEventSource es{};
        es.kind = 2;
        es.source = &source;
        r->windowEventCallback(r, event, record, &es, r->userData);
    }
}
} // namespace

// ---- view types ---------------------------------------------------------------------------

KemFloatingWindow* KemAppRendererSetVideoMode(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType)
{
    // Returns a window only when this call created one. Null is therefore not a sign of failure:
    // it is also the result for the other view types and for a source that was already floating.
    // The range test needs KemAppViewFloating to be the highest view type.
    if (viewType > KemAppViewFloating)
        return nullptr;
    KemAppVideoSourceData* vd = AcquireVideoSourceData(r, source);
    if (!vd)
        return nullptr;
    bool share = source->source.type == KemAppSourceShare;
    KemFloatingWindow* fresh = nullptr;
    uint32_t old;
    {
        // This first look only decides whether a window must be built. The type is read again when
        // it is changed, since the lock is not held during the build.
        KemMutexGuard g(&vd->lock);
        old = vd->viewType;
    }
    if (viewType == KemAppViewFloating && old != KemAppViewFloating)
    {
        // The window is built before any list or view type changes, so a failure here leaves the
        // source as it was.
        fresh = new (std::nothrow) KemFloatingWindow{};
        if (!fresh || !KemFloatingWindowConstruct(fresh, source, 1280, 720, r))
        {
            delete fresh;
            ReleaseVideoSourceData(r, vd);
            KEM_LOG_ERROR(Cat(), "The floating window could not be built");
            return nullptr;
        }
        r->floatingPresent = 1;
    }
    KemFloatingWindow* leaving = nullptr;
    bool inSelected;
    {
        KemMutexGuard g(&vd->lock);
        old = vd->viewType;
        vd->viewType = viewType;
        if (viewType == KemAppViewFloating && !vd->floating)
            vd->floating = fresh;
        else if (viewType != KemAppViewFloating && vd->floating)
        {
            // The window is only detached under the lock. Releasing it has to wait until after the
            // block, because KemFloatingWindowRelease takes the same lock.
            leaving = vd->floating;
            vd->floating = nullptr;
        }
        inSelected = vd->inSelectedList;
        // A new view type gives up the tile held under the old one, so both indices are cleared
        // before the update.
        if (old != viewType)
            vd->staticIndex = vd->dynamicIndex = KEM_APP_RENDERER_NO_WINDOW;
    }
    if (leaving)
        KemFloatingWindowRelease(leaving, &vd->lock);
    if (old != viewType)
    {
        // A share is in the selected list because it is dynamic, so leaving that type takes it out
        // of the list and off the display.
        if (old == KemAppViewDynamic && share)
        {
            KemAppRendererListRemove(r, &r->lists.selected, source);
            DropFromDisplay(r, source);
        }
        else if (old == KemAppViewPinned)
            KemAppRendererListRemove(r, &r->lists.pinned, source);
        else if (old == KemAppViewAlways)
            KemAppRendererListRemove(r, &r->lists.always, source);
        // For sources other than shares, selection is tracked separately by inSelected. Here only
        // turning the video off takes such a source out of the selected list, and leaving Off puts
        // it back.
        if (!share && inSelected && viewType == KemAppViewOff)
            KemAppRendererListRemove(r, &r->lists.selected, source);
        if (!share && inSelected && old == KemAppViewOff)
            KemAppRendererListAppend(r, &r->lists.selected, source);
        switch (viewType)
        {
        case KemAppViewOff:
            if (r->localParticipant)
                KemLocalParticipantReleaseRemoteSource(r->localParticipant, source);
            break;
        // A share joins the selected list here. Another source is not appended, since the step
        // above already dealt with its membership, and adding it again would list it twice.
        case KemAppViewDynamic:
            if (share)
                KemAppRendererListAppend(r, &r->lists.selected, source);
            else if (r->localParticipant)
                KemLocalParticipantHideRemoteSource(r->localParticipant, source);
            break;
        case KemAppViewPinned:
            KemAppRendererListAppend(r, &r->lists.pinned, source);
            break;
        case KemAppViewAlways:
            KemAppRendererListAppend(r, &r->lists.always, source);
            break;
        // Floating needs no list: the window has been shown already, and its size events request
        // the video through OnFloatingWindowEvent.
        default:
            break;
        }
        UpdateAll(r);
        if (share && r->localParticipant)
            SetSelectedParticipantListSize(r);
    }
    ReleaseVideoSourceData(r, vd);
    return viewType == KemAppViewFloating ? fresh : nullptr;
}

// Moves a camera between the dynamic and pinned lists and keeps pinnedCount in step. False means
// that nothing was moved: a wrong kind of source, another view type, no source data, or a type
// that was already set.
bool KemAppRendererPinVideo(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType)
{
    if (source->source.type != KemAppSourceCamera ||
        (viewType != KemAppViewDynamic && viewType != KemAppViewPinned))
        return false;
    KemAppVideoSourceData* vd = AcquireVideoSourceData(r, source);
    if (!vd)
        return false;
    uint32_t old;
    {
        KemMutexGuard g(&vd->lock);
        old = vd->viewType;
        // The type is set in the same locked step that reads the old one. Of two identical calls
        // at once, the second finds it unchanged and leaves before touching the lists.
        vd->viewType = viewType;
    }
    if (old == viewType)
    {
        ReleaseVideoSourceData(r, vd);
        return false;
    }
    bool recount = false;
    if (old == KemAppViewDynamic)
        KemAppRendererListRemove(r, &r->lists.selected, source);
    else if (old == KemAppViewPinned)
    {
        bool wasPinned = KemAppRendererListRemove(r, &r->lists.pinned, source);
        // A source pinned through KemAppRendererSetVideoMode was not counted, so the count can
        // already be 0 here. The test keeps it from going below that.
        if (r->pinnedCount)
        {
            r->pinnedCount--;
            recount = true;
        }
        // pinnedSeen decides what happens to an unpinned source. When it is clear, the source is
        // released here; when it is set, the source goes back to the selected list below and the
        // flag is used up.
        if (wasPinned && !r->pinnedSeen && r->localParticipant)
            KemLocalParticipantReleaseRemoteSource(r->localParticipant, source);
    }
    if (viewType == KemAppViewDynamic)
    {
        if (r->pinnedSeen)
        {
            r->pinnedSeen = 0;
            KemAppRendererListAppend(r, &r->lists.selected, source);
        }
    }
    else
    {
        KemAppRendererListAppend(r, &r->lists.pinned, source);
        r->pinnedCount++;
        if (r->localParticipant)
            KemLocalParticipantHideRemoteSource(r->localParticipant, source);
        recount = true;
    }
    UpdateAll(r);
    if (recount && r->localParticipant)
        SetSelectedParticipantListSize(r);
    ReleaseVideoSourceData(r, vd);
    return true;
}

// ---- window groups ------------------------------------------------------------------------

namespace
{
// Handles the screens made by KemAppRendererCreateWindowGroup, which is why otherGroup is a
// constant here. Redraws are answered with the background picture and are not passed on to the
// application.
void OnGroupScreenEvent(KemWindow* window, uint32_t event, void* record, void* userData)
{
    KemAppRenderer* r = (KemAppRenderer*)userData;
    if (r->destroying)
        return;
    if (event == KemWindowEventRedraw)
    {
        KemAppRendererPaintBackground(r, window);
        return;
    }
    if (!r->windowEventCallback || event < KemWindowEventClosed || event > KemWindowEventMouseWheel)
        return;
    KemAppRendererEventSource es{};
    es.fromRenderer = 1;
    es.otherGroup = 1;
    {
        // The lock covers only the search for the screen's index and is free again before the
        // callback. A window that is not in the requested group is reported with index 0.
        KemMutexGuard g(&r->groupLock);
        KemAppRendererWindowGroup* grp = r->requestedGroup;
        for (uint32_t i = 0; i < grp->screenCount; ++i)
            if (grp->screens[i] == window)
                es.screenIndex = i;
    }
    r->windowEventCallback(r, event, record, &es, r->userData);
}
} // namespace

KemAppRendererWindowGroup* KemAppRendererCreateWindowGroup(KemAppRenderer* r, uint32_t count,
                                                           const uint32_t* identifiers)
{
    // A count of 0 asks for one window per monitor. When identifiers is given it must have an
    // entry for each window, including those counted this way; without it, monitors are numbered
    // from 0.
    if (count == 0)
        count = KemWindowGetMonitorCount();
    if (count == 0 || count > KEM_APP_RENDERER_WINDOWS)
    {
        KEM_LOG_ERROR(Cat(), "Invalid screen count %u for a window group", count);
        return nullptr;
    }
    KemAppRendererWindowGroup* g = new (std::nothrow) KemAppRendererWindowGroup{};
    KemWindow** screens = g ? new (std::nothrow) KemWindow*[count]() : nullptr;
    // One test covers both allocations, because screens is null when the group itself could not be
    // allocated. Deleting a null group is harmless.
    if (!screens)
    {
        delete g;
        return nullptr;
    }
    g->renderer = r;
    g->screens = screens;
    g->ownsScreens = 1;
    g->refCount = 1;
    uint32_t scaling = BackgroundScaling(r->backgroundMode);
    for (uint32_t i = 0; i < count; ++i)
    {
        KemWindow* w = new (std::nothrow) KemWindow{};
        // A window that failed to build is deleted directly, as it is not in the group yet. The
        // screens before it are destroyed by the group's release.
        if (!w || !KemWindowConstructOnMonitor(w, identifiers ? identifiers[i] : i, "Zivra", OnGroupScreenEvent, r,
                                               r->allocator))
        {
            delete w;
            KemAppRendererWindowGroupRelease(r, g);
            KEM_LOG_ERROR(Cat(), "Screen %u of a window group could not be built", i);
            return nullptr;
        }
        KemWindowSetScalingMode(w, scaling);
        KemWindowSetBackgroundColor(w, r->backgroundColor);
        g->screens[i] = w;
        // The count is raised only after the screen is stored, so it never includes an empty slot.
        g->screenCount = i + 1;
    }
    // The renderer takes its own reference and the creator's is dropped, so the count goes from 1
    // to 2 and back to 1. The returned pointer is thus kept alive by the renderer's use of the
    // group, not by a reference of the caller's.
    KemAppRendererChangeWindowGroup(r, g);
    return g;
}

// Makes a group the requested one and moves the self-view to it. The call uses up one reference of
// the caller's, so a caller that wants to keep the group needs another one.
void KemAppRendererChangeWindowGroup(KemAppRenderer* r, KemAppRendererWindowGroup* group)
{
    if (!group)
        return;
    KemAppRendererWindowGroup* previous;
    {
        KemMutexGuard g(&r->groupLock);
        group->refCount++;
        // The renderer's reference to the old group passes to this local variable and is given
        // back at the end, which keeps the old screens alive throughout the switch.
        previous = r->requestedGroup;
        r->requestedGroup = group;
    }
    if (previous == r->ownGroup && group != r->ownGroup)
        KemWindowHide(&r->mainWindow);
    if (group == r->ownGroup)
        KemWindowShow(&r->mainWindow);
    KemAppRendererWindowGroup* oldGroup = nullptr;
    {
        KemMutexGuard pg(&r->previewLock);
        KemAppRendererPreviewWindow* pw = r->preview;
        if (pw && pw->group && (r->previewMode == 0 || r->previewMode == 1))
        {
            // The new group is counted before it is stored. This takes the group lock inside the
            // preview lock, so other code must not take the two in the opposite order.
            GroupAddRef(r, group);
            oldGroup = pw->group;
            pw->group = group;
        }
    }
    if (oldGroup)
    {
        // The self-view is moved to its new parent before the old group is released. The other way
        // round, its parent screen could be destroyed while the self-view is still attached.
        PlacePreview(r, true);
        KemAppRendererWindowGroupRelease(r, oldGroup);
    }
    KemAppRendererCalcNumPreferred(r);
    KEM_LOG_INFO(Cat(), "Calling Renderer update");
    KemAppRendererUpdate(r, 0x1C);
    // The new screens are shown after the update has run, and the old group is released after
    // that.
    for (uint32_t i = 0; i < group->screenCount; ++i)
        KemWindowShow(group->screens[i]);
    KemAppRendererWindowGroupRelease(r, previous); // the requested group's reference
    KemAppRendererWindowGroupRelease(r, group); // the caller's
}

// ---- labels -------------------------------------------------------------------------------

void KemAppRendererSetShowLabels(KemAppRenderer* r, bool on)
{
    if (r->labelsShown == (uint8_t)on)
        return;
    r->labelsShown = on;
    KemAppRendererSetLabels(r);
}

void KemAppRendererSetLabelStyle(KemAppRenderer* r, const char* selfViewText, const uint8_t textColor[3],
                                 const uint8_t backgroundColor[3])
{
    {
        // KemAppRendererSetLabels reads these values under the same lock and takes it itself, so
        // the block ends before the call. A null argument keeps the present value, and a text
        // longer than the buffer is cut off.
        KemMutexGuard g(&r->listsLock);
        if (selfViewText)
            snprintf(r->selfViewText, sizeof r->selfViewText, "%s", selfViewText);
        if (textColor)
            memcpy(r->labelTextColor, textColor, 3);
        if (backgroundColor)
            memcpy(r->labelBackColor, backgroundColor, 3);
    }
    KemAppRendererSetLabels(r);
}

void KemAppRendererAllowLetterBoxScaling_(KemAppRenderer* r, bool allowed)
{
    if (r->letterboxAllowed == (uint8_t)allowed)
        return;
    // Only the flag changes here. It takes effect with the next self-view frame, and when
    // letterboxing is disallowed the window keeps the scaling mode it was last given.
    r->letterboxAllowed = allowed;
    KEM_LOG_INFO(Cat(), "Letter box scalling is %s", allowed ? "allowed" : "not allowed");
}

void KemAppRendererSetBackgroundColor(KemAppRenderer* r, const uint8_t rgb[3])
{
    // The colour is stored as well as applied to the tiles, because screens of window groups
    // created later read it from here.
    memcpy(r->backgroundColor, rgb, 3);
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
        KemWindowSetBackgroundColor(&r->windows[i], rgb);
}

bool KemAppRendererSetParticipantDisplayName(KemAppRenderer* r, const char* uri, const char* name)
{
    if (!uri || !name)
        return false;
    {
        KemMutexGuard g(&r->namesLock);
        // Replaces an earlier name for the same URI. The lock is released before the labels are
        // redone, since KemAppRendererSetLabels takes it too.
        r->displayNames[uri] = name;
    }
    KemAppRendererSetLabels(r);
    return true;
}

bool KemAppRendererResetParticipantDisplayName(KemAppRenderer* r, const char* uri)
{
    if (!uri)
        return false;
    {
        KemMutexGuard g(&r->namesLock);
        // When no name was set for this URI there is nothing to undo, so the labels are left alone
        // and the result is false.
        if (r->displayNames.erase(uri) == 0)
            return false;
    }
    KemAppRendererSetLabels(r);
    return true;
}

namespace
{
// Puts a single label on a window. The callers hold the lists lock, which also guards the colours
// read here. If the text segment cannot be built, the label is still set, without text.
void SetLabel(KemAppRenderer* r, KemWindow* w, const char* text)
{
    KemVideoLabel label;
    if (!KemVideoLabelConstruct(&label, 10, 90, 80, 8, r->allocator))
        return;
    label.red = r->labelBackColor[0];
    label.green = r->labelBackColor[1];
    label.blue = r->labelBackColor[2];
    label.alpha = 64;
    KemLabelTextSegment seg;
    if (KemLabelTextSegmentConstruct(&seg, text, nullptr, r->labelTextColor[0], r->labelTextColor[1], r->labelTextColor[2],
                                     r->allocator))
    {
        KemVector_KemLabelTextSegmentPushBack(&label.segments, &seg);
        KemLabelTextSegmentDestruct(&seg);
    }
    KemWindowSetLabels(w, &label, 1);
    KemVideoLabelDestruct(&label);
}
} // namespace

// Walks the displayed sources that have a participant, under the display-lists lock, with the
// window each one holds; the two warnings name entries that are skipped.
template <typename Visit> void ForEachShownParticipant(KemAppRenderer* r, Visit visit)
{
    int cat = Cat();
    const KemAppRendererLists& l = r->lists;
    if (l.remoteWindows != l.display.size())
        KEM_LOG_WARNING(cat, "Number of layout (%u) differ from remote source count(%zu)", l.remoteWindows,
                        l.display.size());
    // Both limits are needed because the two counts may differ, as warned above: with 5 displayed
    // sources and 4 remote windows, the first 4 are visited.
    for (uint32_t i = 0; i < l.display.size() && i < l.remoteWindows; ++i)
    {
        KemRemoteSource* s = l.display[i];
        KemAppVideoSourceData* vd = (KemAppVideoSourceData*)s->ownerData;
        if (!s->participant || !vd)
            continue;
        uint32_t index;
        {
            KemMutexGuard vg(&vd->lock);
            // A static tile takes precedence, and the dynamic one counts only when there is no
            // static one. The source's lock is released before the visitor runs.
            index = vd->staticIndex != KEM_APP_RENDERER_NO_WINDOW ? vd->staticIndex : vd->dynamicIndex;
        }
        if (index >= KEM_APP_RENDERER_WINDOWS)
        {
            KEM_LOG_WARNING(cat, "Invalid index %u at position %u", index, i);
            continue;
        }
        visit(&r->windows[index], s->participant);
    }
}

void KemAppRendererSetLabels(KemAppRenderer* r)
{
    // The lists lock comes first and the names lock second, and KemAppRendererSetDebugInfo uses
    // the same order. Both are held to the end of the labelling.
    KemMutexGuard g(&r->listsLock);
    const KemAppRendererLists& l = r->lists;
    if (!r->labelsShown)
    {
        for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
            KemWindowClearLabels(&r->windows[i]);
        return;
    }
    if (l.remoteWindows < l.tiles && l.remoteWindows < KEM_APP_RENDERER_WINDOWS)
        SetLabel(r, &r->windows[l.remoteWindows], r->selfViewText);
    KemMutexGuard ng(&r->namesLock);
    ForEachShownParticipant(r, [&](KemWindow* w, KemRemoteParticipant* p) {
        const char* name = KemRemoteParticipantGetDisplayName(p);
        KemString uri{};
        KemStringConstructDefault(&uri, r->allocator);
        // The URI is copied into a standard string, so the library string can be destroyed before
        // the lookup and need not be handled on later paths.
        std::string key;
        if (KemRemoteParticipantGetUriString(p, &uri))
            key = KemStringGetCStr(&uri);
        KemStringDestruct(&uri);
        auto it = r->displayNames.find(key);
        if (it != r->displayNames.end())
            name = it->second.c_str();
        if (name && *name)
            SetLabel(r, w, name);
    });
}

// Names each window after its participant's display name. Names set through
// KemAppRendererSetParticipantDisplayName are not looked up here.
void KemAppRendererSetDebugInfo(KemAppRenderer* r)
{
    KemMutexGuard g(&r->listsLock);
    KemMutexGuard ng(&r->namesLock);
    ForEachShownParticipant(r, [](KemWindow* w, KemRemoteParticipant* p) {
        KemWindowSetName(w, KemRemoteParticipantGetDisplayName(p));
    });
}

// ---- background ---------------------------------------------------------------------------

bool KemAppRendererTileImage(const KemYuv420Image* image, uint32_t width, uint32_t height, KemYuv420Image* out)
{
    const uint32_t iw = KemYuv420ImageGetWidth(image), ih = KemYuv420ImageGetHeight(image);
    // A zero width or height would cause a division by zero below. Whenever the result is false,
    // out has not been constructed and must not be destroyed by the caller.
    if (iw == 0 || ih == 0 || !KemYuv420ImageGetY(image))
        return false;
    // Rounds up to whole tiles: a 300x200 picture for a 1000x500 window gives 4 across and 3 down,
    // so the result is 1200x600. An empty window still gets one tile.
    const uint32_t across = std::max(1u, (width + iw - 1) / iw), down = std::max(1u, (height + ih - 1) / ih);
    // The products are formed in 64 bits, so a huge size cannot wrap around and slip under the
    // limit.
    if ((uint64_t)across * iw > 16384 || (uint64_t)down * ih > 16384)
        return false; // larger than any screen
    if (!KemYuv420ImageConstruct(out, across * iw, down * ih, nullptr, KemAllocatorGetDefault()))
        return false;
    struct Plane
    {
        const uint8_t* src;
        int32_t srcStride;
        uint8_t* dst;
        int32_t dstStride;
        uint32_t w, h;
    } planes[3] = {
        {KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), KemYuv420ImageGetY(out),
         KemYuv420ImageGetYStride(out), iw, ih},
        {KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image), KemYuv420ImageGetU(out),
         KemYuv420ImageGetUStride(out), (iw + 1) / 2, (ih + 1) / 2},
        {KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), KemYuv420ImageGetV(out),
         KemYuv420ImageGetVStride(out), (iw + 1) / 2, (ih + 1) / 2},
    };
    // Chroma planes have half the size, rounded up. For a picture 5 wide laid 3 times, luma is 15
    // wide and chroma 8, while one chroma tile is 3 wide.
    const uint32_t outW[3] = {across * iw, (across * iw + 1) / 2, (across * iw + 1) / 2};
    const uint32_t outH[3] = {down * ih, (down * ih + 1) / 2, (down * ih + 1) / 2};
    for (int p = 0; p < 3; ++p)
    {
        const Plane& pl = planes[p];
        for (uint32_t y = 0; y < outH[p]; ++y)
        {
            // The row number wraps within the source plane, which repeats the picture downwards.
            // The offsets are 64-bit and signed, as the strides are signed.
            const uint8_t* row = pl.src + (int64_t)(y % pl.h) * pl.srcStride;
            uint8_t* dst = pl.dst + (int64_t)y * pl.dstStride;
            for (uint32_t x = 0; x < outW[p]; x += pl.w)
                memcpy(dst + x, row, std::min(pl.w, outW[p] - x));
        }
    }
    return true;
}

void KemAppRendererPaintBackground(KemAppRenderer* r, KemWindow* window)
{
    // Works on its own copy of the picture, taken under the preview lock. The drawing happens
    // after the lock is released, so KemAppRendererSetBackground can replace the original
    // meanwhile.
    KemYuv420Image picture;
    uint32_t mode;
    {
        KemMutexGuard g(&r->previewLock);
        if (!r->hasBackground)
            return;
        mode = r->backgroundMode;
        // In mode 3 the copy is tiled to the window's present client size, so it is made anew at
        // each repaint. The other modes copy the picture as it is and leave the fitting to the
        // window's scaling mode.
        if (mode == 3)
        {
            KemRect c;
            KemWindowGetRects(window, &c, nullptr);
            if (!KemAppRendererTileImage(&r->background, (uint32_t)std::max(0, c.right - c.left),
                                         (uint32_t)std::max(0, c.bottom - c.top), &picture))
                return;
        }
        else if (!KemYuv420ImageConstructCopy(&picture, &r->background))
            return;
    }
    KemVideoFrame frame;
    if (KemVideoFrameConstruct(&frame, &picture, 1, 1, KemTimeGetCurrentMonotonicTime(), KemTimeGetCurrentWallClockTime(),
                               r->allocator))
    {
        KemWindowRenderVideoFrame(window, &frame);
        KemVideoFrameDestruct(&frame);
    }
    // The picture is destroyed whether or not the frame could be built.
    KemYuv420ImageDestruct(&picture);
}

bool KemAppRendererSetBackground(KemAppRenderer* r, const KemYuv420Image* image, uint32_t mode)
{
    if (mode > 3)
        return false;
    {
        KemMutexGuard g(&r->previewLock);
        if (r->hasBackground)
            KemYuv420ImageDestruct(&r->background);
        // A null image removes the background, and a failed copy also leaves none. The mode is
        // stored in either case.
        r->hasBackground = image && KemYuv420ImageConstructCopy(&r->background, image) != nullptr;
        r->backgroundMode = mode;
    }
    KemAppRendererWindowGroup* grp;
    {
        KemMutexGuard g(&r->groupLock);
        grp = r->requestedGroup;
        GroupAddRef(r, grp);
    }
    for (uint32_t i = 0; i < grp->screenCount; ++i)
    {
        KemWindowSetScalingMode(grp->screens[i], BackgroundScaling(mode));
        KemAppRendererPaintBackground(r, grp->screens[i]);
    }
    KemAppRendererWindowGroupRelease(r, grp);
    return true;
}

// ---- main window --------------------------------------------------------------------------

void OnMainWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData)
{
    KemAppRenderer* r = (KemAppRenderer*)userData;
    if (r->destroying)
        return;
    if (event == KemWindowEventSize)
    {
        const KemWindowSizeEvent* e = (const KemWindowSizeEvent*)record;
        // True while the user is still dragging the border. The last size event of a drag, or one
        // without a record, clears it.
        r->userSizing = e && !e->final;
        // The parent stays the same, so the self-view is only moved to fit the new client area.
        // The layout is worked out after that.
        PlacePreview(r);
        KemAppRendererCalcNumPreferred(r);
        KemAppRendererUpdate(r, 0x1C);
        return;
    }
    if (event == KemWindowEventSizing)
    {
        if (record)
            KemAppRendererSnapWindowSize(r, (KemWindowSizingEvent*)record);
        return;
    }
    if (event == KemWindowEventRedraw)
    {
        KemAppRendererPaintBackground(r, window);
        return;
    }
    if (event >= KemWindowEventClosed && event <= KemWindowEventMouseWheel && r->windowEventCallback)
    {
        // kind and otherGroup stay 0, which marks the event as coming from the main window and not
        // from the self-view, a floating window or another group's screen.
        KemAppRendererEventSource es{};
        es.fromRenderer = 1;
        r->windowEventCallback(r, event, record, &es, r->userData);
    }
}
