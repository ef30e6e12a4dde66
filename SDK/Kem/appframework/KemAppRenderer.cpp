// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The renderer object: construction, the attachment to a local participant, the update cycle,
// the participant records and the application's callbacks.
#include "appframework/KemAppRenderer.h"

#include <cstring>
#include <new>

#include "Audio/KemAudioAES.h"
#include "Audio/KemMediaFrame.h"
#include "Os/KemClock.h"
#include "Os/KemLog.h"
#include "Render/KemDirectXRenderer.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/KemAppRendererInternal.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalParticipant.h"

using namespace kem_app_renderer;

namespace
{
int Cat() { return KemAppFrameworkGetLogCategory(); }

// Gives the renderer's locks an index, so that construction, the undoing of a failed construction
// and destruction can walk them in a loop. A lock added to the renderer has to be added here and
// counted in kLockCount.
KemMutex* LockOf(KemAppRenderer* r, int i)
{
    KemMutex* locks[] = {&r->groupLock,    &r->listsLock,  &r->selectionLock, &r->participantDataLock,
                         &r->resourceLock, &r->layoutLock, &r->audioLock,     &r->speakerLock,
                         &r->previewLock,  &r->mediaLock,  &r->namesLock,     &r->update.lock};
    return locks[i];
}
// Must equal the number of entries in LockOf's array: a larger value would index past its end, a
// smaller one would leave the last locks unconstructed.
constexpr int kLockCount = 12;

// The renderer callbacks this thread is inside of (a detach from within one waits for the others).
thread_local uint32_t t_rendererCallbacks = 0;

// A renderer callback's hold on the participant's renderer: counted on the participant, which
// outlives the renderer's attachment, before the pointer is read, so that a detach that has
// cleared the pointer and then finds no callback counted knows that none still uses it.
class InRenderer
{
  public:
    explicit InRenderer(KemLocalParticipant* lp) : lp_(lp)
    {
        if (!lp_)
            return;
        lp_->rendererCallbacks.fetch_add(1);
        // Lets a detach made from inside a callback leave out its own thread. If this thread is in
        // one callback and a decoder thread in another, the participant's count is 2 against 1
        // here, so the detach waits; once the decoder thread is out it is 1 against 1 and the
        // detach goes on instead of waiting for itself.
        ++t_rendererCallbacks;
        r_ = (KemAppRenderer*)lp_->renderer.load();
    }
    ~InRenderer()
    {
        if (!lp_)
            return;
        --t_rendererCallbacks;
        // This is the last touch of the participant: as soon as the count falls, a waiting detach
        // may go on to drop the records the callback was using.
        lp_->rendererCallbacks.fetch_sub(1);
    }
    // A copy would count down a second time for a single count up, and a detach could then stop
    // waiting too early.
    InRenderer(const InRenderer&) = delete;
    InRenderer& operator=(const InRenderer&) = delete;
    // Null when there was no participant or the renderer has already been detached; the callbacks
    // below then do nothing.
    KemAppRenderer* get() const { return r_; }

  private:
    KemLocalParticipant* lp_;
    KemAppRenderer* r_ = nullptr;
};

void CbParticipantJoined(KemLocalParticipant* lp, KemRemoteParticipant* p, void*)
{
    // The guard lives to the end of the function, so the whole handler runs while the callback is
    // counted. The other callbacks follow the same pattern.
    InRenderer in(lp);
    if (KemAppRenderer* r = in.get())
        KemAppRendererOnRemoteParticipantAdded(r, p);
}
void CbParticipantLeft(KemLocalParticipant* lp, KemRemoteParticipant* p, void*)
{
    InRenderer in(lp);
    if (KemAppRenderer* r = in.get())
        KemAppRendererOnRemoteParticipantRemoved(r, p);
}
void CbSourceAdded(KemLocalParticipant* lp, KemRemoteParticipant* p, KemRemoteSource* s, void*)
{
    InRenderer in(lp);
    if (KemAppRenderer* r = in.get())
        OnRemoteSourceAdded(r, p, s);
}
void CbSourceRemoved(KemLocalParticipant* lp, KemRemoteParticipant* p, KemRemoteSource* s, void*)
{
    InRenderer in(lp);
    if (KemAppRenderer* r = in.get())
        OnRemoteSourceRemoved(r, p, s);
}
void CbSelection(KemLocalParticipant* lp, KemRemoteParticipant* const* ps, const uint32_t* o, const uint32_t* n,
                 uint32_t count, uint32_t total, void*)
{
    InRenderer in(lp);
    if (KemAppRenderer* r = in.get())
        OnSelectionChange(r, ps, o, n, count, total);
}
// Pictures to the windows, audio to the players; other kinds are not ours.
void CbMediaReceived(KemLocalParticipant* lp, KemRemoteSource* s, const KemMediaFrame* frame, void*)
{
    InRenderer in(lp);
    KemAppRenderer* r = in.get();
    if (!r || !s || !frame)
        return;
    // The frame's kind is tested before the source's type, so a video frame goes to the windows
    // whatever source it came from. The cast to KemVideoFrame holds only for this kind.
    if (frame->base.kind == KemMediaFrameKindVideo)
        OnReceivedMedia(r, s, reinterpret_cast<const KemVideoFrame*>(frame));
    else if (s->source.type == KemAppSourceAudio)
        OnReceivedAudio(r, s, frame);
}
// Decoder-created and frame notifications: nothing to do here.
void CbDecoderCreated(KemLocalParticipant*, void*, void*, void*) {}
void CbFrameProcessed(KemLocalParticipant*, uint32_t, uint32_t, void*) {}

// Runs before any window exists, because the window constructors are handed this renderer and its
// allocator, and ConstructRest already uses the background colour for the child windows.
// ConstructRest later replaces maxParticipants and participantLimit with the caller's figures.
void ConstructDefaults(KemAppRenderer* r, KemAllocator* allocator)
{
    r->allocator = allocator;
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
        r->ranks[i] = 0;
    r->backgroundColor[0] = r->backgroundColor[1] = r->backgroundColor[2] = 0x20;
    r->maxParticipants = 16;
    r->minDecodeStreams = 1;
    r->userBandwidth = r->averageBandwidth = 100000000;
    r->userPixelRate = r->bandwidthPixelRate = 1000000000;
    r->cpuPixelRatePerStream = 3456000;
    r->decodeLimit = r->viewableStreams = r->participantLimit = -1;
    r->minBandwidthPerWindow = 50000;
    r->forceSend = 1;
    r->letterboxAllowed = 1;
    r->selectionInUse = 0;
    r->previewMode = 2;
    snprintf(r->selfViewText, sizeof r->selfViewText, "Self View");
    r->labelTextColor[0] = r->labelTextColor[1] = r->labelTextColor[2] = 250;
    r->labelBackColor[0] = r->labelBackColor[1] = r->labelBackColor[2] = 50;
    r->mediaState = 2;
    r->speakerVolume = 100;
    KemAudioPlaybackLimiterInitialize(&r->limiter);
    for (uint32_t i = 0; i < KEM_APP_RENDERER_SHOW_REQUESTS; ++i)
    {
        r->showRequests[i] = KemAppRendererShowRequest{};
        r->showRequests[i].presence = 0x1;
        // Preference falls with the index: the first request gets KEM_APP_RENDERER_SHOW_REQUESTS -
        // 1 and the last gets 0, so no two requests start out equal.
        r->showRequests[i].preference = KEM_APP_RENDERER_SHOW_REQUESTS - 1 - i;
    }
}

void FreeGroup(KemAppRendererWindowGroup* g)
{
    // Without ownership only the pointer array goes and the windows stay. The renderer's own group
    // lists the main window, which KemAppRendererDestruct destroys itself, after this group.
    if (g->ownsScreens)
    {
        for (uint32_t i = 0; i < g->screenCount; ++i)
        {
            KemWindowDestruct(g->screens[i]);
            delete g->screens[i];
        }
    }
    delete[] g->screens;
    delete g;
}
} // namespace

// ---- update cycle -------------------------------------------------------------------------

bool KemAppRendererUpdateBegin(KemAppRendererUpdateState* u, uint32_t flags)
{
    KemMutexGuard g(&u->lock);
    // Only one caller at a time runs the update steps. The flags of another caller, or of a step
    // that asks for an update itself, are merged into pending for the running caller to pick up,
    // so a false return means the work will be done later, possibly on another thread.
    if (u->running)
    {
        u->pending |= flags;
        KEM_LOG_DEBUG(Cat(), "Deferring update");
        return false;
    }
    u->pending = 0;
    u->running = 1;
    return true;
}

// Taking the pending flags and ending the run happen under one lock. If they were separate, flags
// added in between would stay behind with nobody running. For example, a layout request that
// arrives during a pass is returned here and causes a second pass; the next call finds 0, clears
// running, and the caller stops.
uint32_t KemAppRendererUpdateNext(KemAppRendererUpdateState* u)
{
    KemMutexGuard g(&u->lock);
    uint32_t flags = u->pending;
    u->pending = 0;
    if (!flags)
        u->running = 0;
    return flags;
}

void KemAppRendererUpdate(KemAppRenderer* r, uint32_t flags)
{
    // Once destruction has begun no new update starts. Otherwise a false from
    // KemAppRendererUpdateBegin means the flags were handed to the caller already running.
    if (r->destroying || !KemAppRendererUpdateBegin(&r->update, flags))
        return;
    do
    {
        r->update.passes++;
        // The steps keep a fixed order, from display list over window size and layout to window
        // assignment and video requests, so a later step works on what an earlier one produced in
        // the same pass. A flag runs its own step only: a caller that changes the list and wants
        // the windows reassigned must pass both flags.
        if (flags & KemAppRendererUpdateDisplayList)
            KemAppRendererBuildDisplayList(r);
        if (flags & KemAppRendererUpdateFitWindow)
            KemAppRendererFitMainWindow(r);
        if (flags & KemAppRendererUpdateLayout)
            KemAppRendererRecalcLayout(r);
        if (flags & KemAppRendererUpdateWindows)
            KemAppRendererAssignWindows(r);
        if (flags & KemAppRendererUpdateRequests)
            KemAppRendererRequestVideo(r);
    } while ((flags = KemAppRendererUpdateNext(&r->update)) != 0);
}

// ---- shared helpers -----------------------------------------------------------------------

namespace kem_app_renderer
{
// Drops one reference per entry and empties the list, so a second call does nothing. It takes no
// lock: for the renderer's shared lists the caller holds listsLock, as the destructor and the
// reset do.
void ReleaseAll(std::vector<KemRemoteSource*>* list)
{
    for (KemRemoteSource* s : *list)
        KemRemoteSourceRelease(s);
    list->clear();
}

bool SelfViewTakesTile(KemAppRenderer* r)
{
    // Both preview settings are read under one lock, so the answer never mixes an old mode with a
    // new enabled state.
    KemMutexGuard g(&r->previewLock);
    return r->previewEnabled && r->previewMode == 2;
}

// The new record's one reference belongs to the source's ownerData; the returned pointer is
// borrowed, and a caller that keeps it needs AcquireVideoSourceData. Null means that memory or the
// record's lock could not be had, and the source then stays without a record.
KemAppVideoSourceData* CreateVideoSourceData(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType)
{
    KemAppVideoSourceData* vd = new (std::nothrow) KemAppVideoSourceData{};
    if (!vd || !KemMutexConstruct(&vd->lock))
    {
        delete vd;
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error!");
        return nullptr;
    }
    vd->viewType = viewType;
    vd->staticIndex = vd->dynamicIndex = KEM_APP_RENDERER_NO_WINDOW;
    vd->refCount = 1;
    // The record is complete before this lock is taken, so whoever finds it through ownerData
    // under listsLock sees all its fields set.
    KemMutexGuard g(&r->listsLock);
    if (source->ownerData)
    {
        // Added twice: keep the first record.
        KemMutexDestruct(&vd->lock);
        delete vd;
        return (KemAppVideoSourceData*)source->ownerData;
    }
    source->ownerData = vd;
    return vd;
}

// Looking the record up and counting it happen under one lock, so it cannot be taken off the
// source and freed in between. A result that is not null must go back through
// ReleaseVideoSourceData.
KemAppVideoSourceData* AcquireVideoSourceData(KemAppRenderer* r, KemRemoteSource* source)
{
    KemMutexGuard g(&r->listsLock);
    KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(source);
    if (vd)
        vd->refCount++;
    return vd;
}

// The count drops under listsLock and just one caller sees it reach zero; that caller destroys the
// record outside the lock. The caller must not hold the record's own lock, which may be destroyed
// here. Whoever gives up the ownerData reference clears ownerData first, as ForgetCallRecords
// does, or later lookups would find freed memory.
void ReleaseVideoSourceData(KemAppRenderer* r, KemAppVideoSourceData* vd)
{
    bool last;
    {
        KemMutexGuard g(&r->listsLock);
        last = --vd->refCount == 0;
    }
    if (last)
    {
        KemMutexDestruct(&vd->lock);
        delete vd;
    }
}

// Tells whether one of the participant's cameras has a static window, looking only at the display
// list outside its dynamic part.
bool ShownStatically(KemAppRenderer* r, KemRemoteParticipant* p)
{
    KemMutexGuard g(&r->listsLock);
    const KemAppRendererLists& l = r->lists;
    for (uint32_t i = 0; i < l.display.size() && i < l.otherEnd; ++i)
    {
        // The dynamic part is half open. With dynamicFirst 2, dynamicEnd 5 and otherEnd 7, the
        // entries 0, 1, 5 and 6 are looked at, provided the list is that long.
        if (i >= l.dynamicFirst && i < l.dynamicEnd)
            continue;
        KemRemoteSource* s = l.display[i];
        if (s->source.type != KemAppSourceCamera || !s->participant)
            continue;
        KemAppVideoSourceData* vd = (KemAppVideoSourceData*)s->ownerData;
        if (!vd)
            continue;
        // The record's lock is taken inside listsLock; code that needs both has to keep this
        // order, or two threads could block each other.
        KemMutexGuard vg(&vd->lock);
        // An equal URI counts as the same participant, so a match does not depend on both sides
        // holding the same object.
        if (vd->staticIndex != KEM_APP_RENDERER_NO_WINDOW &&
            (s->participant == p || KemUriEqual(&s->participant->uri, &p->uri)))
            return true;
    }
    return false;
}
} // namespace kem_app_renderer

KemAppParticipantData* KemAppRendererGetParticipantData(KemRemoteParticipant* participant)
{
    // The pointer is borrowed and read without a lock; it stays good only while the participant
    // keeps its record.
    return participant ? (KemAppParticipantData*)participant->ownerData : nullptr;
}

// Only camera and share sources carry this kind of record, so for other types ownerData is not
// read as one. The function does not lock: AcquireVideoSourceData and ForgetCallRecords call it
// with listsLock held.
KemAppVideoSourceData* KemAppRendererGetVideoSourceData(KemRemoteSource* source)
{
    if (!source || (source->source.type != KemAppSourceCamera && source->source.type != KemAppSourceShare))
        return nullptr;
    return (KemAppVideoSourceData*)source->ownerData;
}

uint8_t KemAppRendererEventSourceGetFlag(const KemAppRendererEventSource* source)
{
    return source ? source->fromRenderer : 0;
}

// ---- participants -------------------------------------------------------------------------

// Takes the participant's record off it and drops the renderer's reference; the last one frees
// it with its camera reference.
static void DestroyKemAppParticipantData(KemAppRenderer* r, KemRemoteParticipant* participant, bool warnIfAbsent)
{
    KemAppParticipantData* pd;
    {
        KemMutexGuard g(&r->participantDataLock);
        pd = (KemAppParticipantData*)participant->ownerData;
        // The record comes off the participant even while others still hold it, so no new user can
        // find it; the last holder frees it.
        participant->ownerData = nullptr;
        if (!pd && warnIfAbsent)
            KEM_LOG_WARNING(Cat(), "KemAppParticipantData is already NULL");
        else if (pd && --pd->refCount != 0)
            pd = nullptr;
    }
    // pd is still set only when the last reference went. The camera is released and the record
    // deleted outside participantDataLock, so the lock is not held during the release.
    if (pd)
    {
        if (pd->videoSource)
            KemRemoteSourceRelease(pd->videoSource);
        delete pd;
    }
}

void KemAppRendererOnRemoteParticipantAdded(KemAppRenderer* r, KemRemoteParticipant* participant)
{
    {
        KemMutexGuard g(&r->participantDataLock);
        // A participant announced twice keeps its first record with its position and reference
        // count. If memory runs out, the participant stays without a record, and the callback
        // below is raised all the same.
        if (!participant->ownerData)
        {
            KemAppParticipantData* pd = new (std::nothrow) KemAppParticipantData{};
            if (!pd)
                KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error!");
            else
            {
                pd->position = KEM_APP_RENDERER_NOT_SELECTED;
                pd->lastSyncTime = KemTimeGetCurrentMonotonicTime();
                pd->refCount = 1;
                participant->ownerData = pd;
            }
        }
    }
    // Called after participantDataLock is released, so the application may call back into the
    // renderer from here.
    if (r->participantAddedCallback)
        r->participantAddedCallback(r, participant, r->userData);
    KemAppRendererReportDecodeLimit(r);
}

void KemAppRendererOnRemoteParticipantRemoved(KemAppRenderer* r, KemRemoteParticipant* participant)
{
    // The application is told first, while the participant's record still exists; the decode limit
    // is reported last, when the record is gone.
    if (r->participantRemovedCallback)
        r->participantRemovedCallback(r, participant, r->userData);
    DestroyKemAppParticipantData(r, participant, true);
    KemAppRendererReportDecodeLimit(r);
}

// ---- construction -------------------------------------------------------------------------

// Everything after the main window; on failure the main window is destroyed too.
static KemAppRenderer* ConstructRest(KemAppRenderer* r, bool topLevel, const uint32_t* layoutConfig,
                                     uint32_t maxParticipants,
                                     int32_t numPreferred, KemResourceMonitor* monitor,
                                     KemAppRendererDecodeLimitCallback decodeLimitCallback,
                                     KemLocalParticipant* lp, KemAudioAES* aes, const uint32_t* appValues,
                                     void* userData)
{
    r->mainWindowTopLevel = topLevel;
    // Each stage runs only when the one before it is complete, and locks, windows, layoutBuilt and
    // own record how far it got. If the third window fails, windows is 2, the later stages are
    // skipped, and the undoing below destroys windows 1 and 0, then all twelve locks, then the
    // main window.
    int locks = 0;
    for (; locks < kLockCount; ++locks)
        if (!KemMutexConstruct(LockOf(r, locks)))
            break;
    int windows = 0;
    bool layoutBuilt = false;
    if (locks == kLockCount)
    {
        for (; windows < (int)KEM_APP_RENDERER_WINDOWS; ++windows)
        {
            KemWindowChildParams p{};
            p.window = &r->windows[windows];
            p.parent = &r->mainWindow;
            p.rect = KemRect{0, 0, 16, 16};
            p.callback = KemAppRendererOnVideoWindowEvent;
            p.userData = r;
            p.allocator = r->allocator;
            if (!KemWindowConstructChild(&p))
                break;
            KemWindowSetBackgroundColor(&r->windows[windows], r->backgroundColor);
        }
    }
    if (windows == (int)KEM_APP_RENDERER_WINDOWS)
    {
        static const uint32_t defaults[5] = {16, 9, 100, 100, 0};
        // A caller's layoutConfig must hold at least five values, as the fifth is read as three
        // separate bits, 1, 2 and 4. The default of 0 turns all three off.
        const uint32_t* c = layoutConfig ? layoutConfig : defaults;
        memcpy(r->layoutConfig, c, sizeof r->layoutConfig);
        layoutBuilt = KemLayoutContextConstruct(&r->layout, (int32_t)c[0], (int32_t)c[1], (int32_t)c[2],
                                                (int32_t)c[3], c[4] & 1, c[4] & 2, c[4] & 4, r->allocator) != nullptr;
    }
    KemAppRendererWindowGroup* own = nullptr;
    if (layoutBuilt)
    {
        own = new (std::nothrow) KemAppRendererWindowGroup{};
        KemWindow** screens = own ? new (std::nothrow) KemWindow*[1] : nullptr;
        // Covers a failed group as well as a failed array, since screens is null in both cases;
        // deleting a null group does nothing.
        if (!screens)
        {
            delete own;
            own = nullptr;
        }
        else
        {
            screens[0] = &r->mainWindow;
            own->renderer = r;
            own->screenCount = 1;
            own->screens = screens;
            own->refCount = 3; // never freed by releases
        }
    }
    KemAppRendererLegacy* legacy = own ? KemAppRendererCreateImpl_(r->allocator) : nullptr;
    // The one failure exit for all stages: legacy is also null when an earlier stage failed,
    // because the device is only built once the own group exists.
    if (!legacy)
    {
        if (own)
        {
            delete[] own->screens;
            delete own;
        }
        KEM_LOG_ERROR(Cat(), "The renderer could not be built");
        if (layoutBuilt)
            KemLayoutContextDestruct(&r->layout);
        while (windows > 0)
            KemWindowDestruct(&r->windows[--windows]);
        while (locks > 0)
            KemMutexDestruct(LockOf(r, --locks));
        // The main window goes last, as it is the parent of the child windows. It was built by the
        // calling constructor, which therefore has nothing left to undo when this function returns
        // null.
        KemWindowDestruct(&r->mainWindow);
        return nullptr;
    }
    r->legacy = legacy;
    r->ownGroup = r->requestedGroup = r->currentGroup = own;
    // At most 16 participants are taken: 20 becomes 16, while 9 stays 9. participantLimit starts
    // at the same figure.
    r->maxParticipants = maxParticipants > 16 ? 16 : maxParticipants;
    r->participantLimit = (int32_t)r->maxParticipants;
    // A negative numPreferred asks for the automatic choice and is stored as a count of 0: -1
    // gives auto 1 and count 0, while 4 gives auto 0 and count 4.
    r->numPreferredAuto = numPreferred < 0;
    r->numPreferred = numPreferred < 0 ? 0 : (uint32_t)numPreferred;
    r->resourceMonitor = monitor;
    r->decodeLimitCallback = decodeLimitCallback;
    r->userData = userData;
    if (appValues)
        memcpy(r->appValues, appValues, sizeof r->appValues);
    KemRect client;
    KemWindowGetRects(&r->mainWindow, &client, nullptr);
    r->preferredWidth = (uint32_t)(client.right - client.left);
    r->preferredHeight = (uint32_t)(client.bottom - client.top);
    KemAppRendererInitResources(r);
    KemWindowShow(&r->mainWindow);
    // Attaching comes last because the participant's callbacks may arrive on other threads from
    // that moment, and they need the locks, windows, layout and groups built above.
    if (lp)
        KemAppRendererAttachParticipant(r, lp, aes);
    return r;
}

KemAppRenderer* KemAppRendererConstruct(KemAppRenderer* r, uint32_t width, uint32_t height,
                                        const uint32_t* layoutConfig, uint32_t maxParticipants, int32_t numPreferred,
                                        KemResourceMonitor* resourceMonitor,
                                        KemAppRendererDecodeLimitCallback decodeLimitCallback,
                                        KemLocalParticipant* localParticipant, KemAudioAES* echoSuppressor,
                                        const uint32_t* appValues, void* userData, KemAllocator* allocator)
{
    ConstructDefaults(r, allocator);
    // The main window is the first thing built, so a failure here leaves nothing to undo; from
    // here on ConstructRest cleans up after itself.
    if (!KemWindowConstruct(&r->mainWindow, "Conference", width, height, OnMainWindowEvent, r, allocator))
        return nullptr;
    return ConstructRest(r, true, layoutConfig, maxParticipants, numPreferred, resourceMonitor, decodeLimitCallback,
                         localParticipant, echoSuppressor, appValues, userData);
}

KemAppRenderer* KemAppRendererConstructChild(KemAppRenderer* r, const uint32_t* parentHandle, const KemRect* rect,
                                             const uint32_t* layoutConfig, uint32_t maxParticipants,
                                             int32_t numPreferred, KemResourceMonitor* resourceMonitor,
                                             KemAppRendererDecodeLimitCallback decodeLimitCallback,
                                             KemLocalParticipant* localParticipant, KemAudioAES* echoSuppressor,
                                             const uint32_t* appValues, void* userData, KemAllocator* allocator)
{
    ConstructDefaults(r, allocator);
    // A missing parent handle or rectangle is refused before anything is built, with the same null
    // result as a failed window.
    if (!parentHandle || !rect ||
        !KemWindowConstructChildOfHandle(&r->mainWindow, parentHandle, rect, false, OnMainWindowEvent, r, allocator))
        return nullptr;
    return ConstructRest(r, false, layoutConfig, maxParticipants, numPreferred, resourceMonitor, decodeLimitCallback,
                         localParticipant, echoSuppressor, appValues, userData);
}

// A renderer destroyed during a call: the records it keeps on the call's participants and video
// sources go with it (their removal callbacks will not come any more).
static void ForgetCallRecords(KemAppRenderer* r, KemLocalParticipant* lp)
{
    if (!lp)
        return;
    KemVector_KemVoidPtr all;
    KemVector_KemVoidPtrConstructDefault(&all, r->allocator);
    // Participants and sources both arrive with a reference for each pointer, and each is dropped
    // further down, whether or not a record was found.
    KemLocalParticipantGetRemoteParticipants(lp, &all);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
    {
        KemRemoteParticipant* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, i));
        KemVector_KemVoidPtr sources;
        KemVector_KemVoidPtrConstructDefault(&sources, r->allocator);
        KemLocalParticipantGetRemoteSources(lp, p, &sources);
        for (uint32_t k = 0; k < KemVector_KemVoidPtrSize(&sources); ++k)
        {
            KemRemoteSource* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&sources, k));
            KemAppVideoSourceData* vd = nullptr;
            {
                // The record is taken off the source under listsLock, so no other thread can find
                // it any more. Its reference passes to this function, which gives it up in
                // ReleaseVideoSourceData.
                KemMutexGuard g(&r->listsLock);
                vd = KemAppRendererGetVideoSourceData(s);
                if (vd)
                    s->ownerData = nullptr;
            }
            if (!vd)
                continue;
            KemFloatingWindow* fw;
            {
                // The floating window is taken out under the record's lock but released after that
                // lock is left, because KemFloatingWindowRelease is handed the same lock. It must
                // also come before the record's release, which may destroy the lock.
                KemMutexGuard vg(&vd->lock);
                fw = vd->floating;
                vd->floating = nullptr;
            }
            if (fw)
                KemFloatingWindowRelease(fw, &vd->lock);
            ReleaseVideoSourceData(r, vd);
        }
        // A separate loop, so that sources without a record, which the loop above skips with
        // continue, are released as well.
        for (uint32_t k = 0; k < KemVector_KemVoidPtrSize(&sources); ++k)
            KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&sources, k)));
        KemVector_KemVoidPtrDestruct(&sources);
        // No warning for a missing record: KemAppRendererDetachParticipant, which the destructor
        // calls first, has usually removed it already.
        DestroyKemAppParticipantData(r, p, false);
        KemRemoteParticipantRelease(p);
    }
    KemVector_KemVoidPtrDestruct(&all);
}

void KemAppRendererDestruct(KemAppRenderer* r)
{
    // Window events still queued on the message loop must not reach a renderer being taken
    // apart: after the flag, one request through the loop waits out a handler already running.
    r->destroying = 1;
    KemWindowHide(&r->mainWindow);
    // Kept in a local variable because the detach clears r->localParticipant, while the audio
    // release and ForgetCallRecords still need the call.
    KemLocalParticipant* lp = r->localParticipant;
    // Comes before anything is released: when it returns, no callback of the participant on
    // another thread is still using this renderer. With no participant attached it does nothing.
    KemAppRendererDetachParticipant(r);
    KemAppRendererSetPreviewMode(r, 2); // drops a preview window
    // The players still hold their sources: they go with the speaker, found through the call.
    KemAppRendererReleaseAudio(r, lp);
    ForgetCallRecords(r, lp);
    {
        KemMutexGuard g(&r->listsLock);
        ReleaseAll(&r->lists.display);
        ReleaseAll(&r->lists.pinned);
        ReleaseAll(&r->lists.selected);
        ReleaseAll(&r->lists.always);
    }
    for (uint32_t i = 0; i < KEM_APP_RENDERER_SELECTION_SLOTS; ++i)
        if (r->slots[i])
        {
            // Each used slot holds a reference to its participant, which goes here; clearing the
            // slot keeps it from being released again.
            KemRemoteParticipantRelease(r->slots[i]);
            r->slots[i] = nullptr;
        }
    // The requested and the current group each hold a reference; the own group is never freed
    // by releases.
    if (r->requestedGroup != r->ownGroup)
        KemAppRendererWindowGroupRelease(r, r->requestedGroup);
    // Tested separately from the requested group, because both may be the same group, which then
    // has two references to give back.
    if (r->currentGroup != r->ownGroup)
        KemAppRendererWindowGroupRelease(r, r->currentGroup);
    FreeGroup(r->ownGroup);
    if (r->hasBackground)
        KemYuv420ImageDestruct(&r->background);
    KemAppRendererLegacyDestroy(r->legacy);
    r->legacy = nullptr;
    KemLayoutContextDestruct(&r->layout);
    // The child windows go before their parent, the reverse of the order they were built in.
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
        KemWindowDestruct(&r->windows[i]);
    KemWindowDestruct(&r->mainWindow);
    memset(r->appValues, 0, sizeof r->appValues);
    // The locks go last because several of the steps above still take them. The renderer's own
    // memory is not freed here; it stays with the caller.
    for (int i = 0; i < kLockCount; ++i)
        KemMutexDestruct(LockOf(r, i));
}

// The participant's renderer and the eight slots through which it reaches the renderer: all
// this renderer's with r, all empty without. The caller holds the participant's lock.
static void SetParticipantCallbacks(KemLocalParticipant* lp, KemAppRenderer* r)
{
    // With r null, a callback that was taken from its slot just before reads a null renderer in
    // InRenderer and returns without doing anything.
    lp->renderer = r;
    lp->callbacks.participantJoined = r ? CbParticipantJoined : nullptr;
    lp->callbacks.participantLeft = r ? CbParticipantLeft : nullptr;
    lp->callbacks.remoteSourceAdded = r ? CbSourceAdded : nullptr;
    lp->callbacks.remoteSourceRemoved = r ? CbSourceRemoved : nullptr;
    lp->callbacks.selectionChanged = r ? CbSelection : nullptr;
    lp->callbacks.decoderCreated = r ? CbDecoderCreated : nullptr;
    lp->callbacks.frameProcessed = r ? CbFrameProcessed : nullptr;
    lp->callbacks.mediaReceived = r ? CbMediaReceived : nullptr;
}

bool KemAppRendererAttachParticipant(KemAppRenderer* r, KemLocalParticipant* lp, KemAudioAES* echoSuppressor)
{
    // A renderer serves one participant at a time: a second attach is refused without changing the
    // first, and the old one has to be detached before.
    if (!lp || r->localParticipant)
        return false;
    // The renderer's own fields are set before the callback slots, since a callback may arrive as
    // soon as these are filled and will look for the participant here.
    r->localParticipant = lp;
    r->echoSuppressor = echoSuppressor;
    if (echoSuppressor)
        KemAudioAESReset(echoSuppressor);
    {
        KemMutexGuard g(&lp->lock);
        SetParticipantCallbacks(lp, r);
    }
    // Called after the guard has gone out of scope, so the participant's lock is not held during
    // the call.
    KemLocalParticipantSetSelectionMode(lp, 2);
    return true;
}

bool KemAppRendererDetachParticipant(KemAppRenderer* r)
{
    KemLocalParticipant* lp = r->localParticipant;
    if (!lp)
        return false;
    {
        // Under the participant's report lock: a call ending meanwhile either tells of its peer's
        // leaving before the callbacks go, or finds them gone and leaves the peer's record to the
        // sweep below.
        std::lock_guard<std::recursive_mutex> report(lp->peerReportLock);
        // Collects the participants whose records must be removed by hand, each with a reference
        // so that it lives through the sweep.
        KemVector_KemVoidPtr still;
        KemVector_KemVoidPtrConstructDefault(&still, KemAllocatorGetDefault());
        {
            // Clearing the slots and reading the peer happen under one lock, so the peer noted is
            // the one present when the callbacks went.
            KemMutexGuard g(&lp->lock);
            SetParticipantCallbacks(lp, nullptr);
            // The peer of a direct call, also while the call is ending.
            void* v = lp->peer;
            if (v && KemVector_KemVoidPtrPushBack(&still, &v))
                KemRemoteParticipantAddReference(lp->peer);
        }
        // A callback that took its slot before they went may still be using this renderer (a
        // decoder thread delivering a picture): its records go only once it is out.
        while (lp->rendererCallbacks.load() > t_rendererCallbacks)
            KemThreadSleep(KEM_TIME_NS_PER_MS);
        // The participants of a conference under way: no leaving of theirs reaches this renderer
        // any more.
        if (KemVector_KemVoidPtrSize(&still) == 0)
            KemLocalParticipantGetRemoteParticipants(lp, &still);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&still); ++i)
        {
            KemRemoteParticipant* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&still, i));
            // The record may be absent, for example when the participant left just before, so this
            // is not worth a warning.
            DestroyKemAppParticipantData(r, p, false);
            KemRemoteParticipantRelease(p);
        }
        KemVector_KemVoidPtrDestruct(&still);
    }
    // Cleared only after the wait above, because a callback still running may read this field.
    r->localParticipant = nullptr;
    r->echoSuppressor = nullptr;
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
    {
        // Labels and pictures of the call are wiped, so the windows do not go on showing a
        // participant who is no longer attached.
        KemWindowClearLabels(&r->windows[i]);
        KemWindowClear(&r->windows[i]);
    }
    return true;
}

bool KemAppRendererAttachAppParticipant(KemAppRenderer* r, KemAppParticipantHandle* participant)
{
    if (!participant || !*participant)
        return false;
    KemAppParticipant* p = *participant;
    // The hooks below are set only after a successful attach. A renderer that is refused here
    // therefore leaves the participant's hooks as they were.
    if (!KemAppRendererAttachParticipant(r, &p->localParticipant, p->echoSuppressor))
        return false;
    // The lambdas capture nothing, which lets them convert to plain function pointers; the
    // renderer reaches them as the void argument. The hooks are copied by the call below, so a
    // local variable is enough.
    KemAppRendererHooks hooks = {
        [](void* x) { KemAppRendererReset(static_cast<KemAppRenderer*>(x)); },
        [](void* x, uint8_t isConference) {
            KemAppRendererOnCallEstablished(static_cast<KemAppRenderer*>(x), isConference != 0);
        },
        [](void* x) { KemAppRendererOnConferenceInfo(static_cast<KemAppRenderer*>(x)); }};
    KemAppParticipantSetRendererHooks(participant, &hooks);
    return true;
}

void KemAppRendererOnConferenceInfo(KemAppRenderer* r)
{
    KemLocalParticipant* lp = r->localParticipant;
    if (!lp)
        return;
    char name[256] = {};
    // The title changes only when a conference name is available; otherwise the window keeps the
    // one it has. The other two steps run in either case.
    if (KemLocalParticipantGetConferenceName(lp, name, sizeof name))
        KemWindowSetTitle(&r->mainWindow, name);
    SetSelectedParticipantListSize(r);
    KemLocalParticipantSetConferenceMode(lp, 3);
}

void KemAppRendererSetWindowOption(KemAppRenderer* r, int32_t value)
{
    r->windowOption = value;
    // The number is stored as given, but for the child windows only zero or not matters: 0 turns
    // vsync off, while 1 and 5 both turn it on.
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
        KemWindowSetVsync(&r->windows[i], value != 0);
}

// ---- participant and share lists ----------------------------------------------------------

bool KemAppParticipantListConstruct(KemAppParticipantList* list, KemAllocator* allocator)
{
    list->allocator = allocator;
    try
    {
        // Reserving a few entries brings a lack of memory to light here, where it can be turned
        // into a false result.
        list->items.reserve(4);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

static void ClearParticipants(KemAppParticipantList* list)
{
    // The list owns one reference per participant, so emptying it is also how the participants are
    // given back.
    for (KemRemoteParticipant* p : list->items)
        KemRemoteParticipantRelease(p);
    list->items.clear();
}

void KemAppParticipantListDestruct(KemAppParticipantList* list) { ClearParticipants(list); }

size_t KemAppParticipantListGetSize(const KemAppParticipantList* list) { return list->items.size(); }

KemRemoteParticipant* KemAppParticipantListAt(const KemAppParticipantList* list, size_t index)
{
    // An index past the end gives null. No reference is added: the pointer is good only while the
    // list keeps the participant.
    return index < list->items.size() ? list->items[index] : nullptr;
}

// The local participant's remote participants, one reference each, into out (cleared first).
static bool RemoteParticipants(KemAppRenderer* r, std::vector<KemRemoteParticipant*>* out)
{
    // Only drops the pointers. A list that still owns references has to be released before, as
    // KemAppRendererGetRemoteParticipants does with ClearParticipants.
    out->clear();
    if (!r->localParticipant)
        return false;
    KemVector_KemVoidPtr all;
    KemVector_KemVoidPtrConstructDefault(&all, r->allocator);
    KemLocalParticipantGetRemoteParticipants(r->localParticipant, &all);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
        out->push_back(static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, i)));
    KemVector_KemVoidPtrDestruct(&all);
    return true;
}

bool KemAppRendererGetRemoteParticipants(KemAppRenderer* r, KemAppParticipantList* list)
{
    // Releases the earlier result first, so one list can be used again and again. Without an
    // attached participant the function returns false and the list is empty.
    ClearParticipants(list);
    return RemoteParticipants(r, &list->items);
}

KemRemoteParticipant* KemAppRendererGetRemoteParticipantAt(KemAppRenderer* r, size_t index)
{
    KemLocalParticipant* lp = r->localParticipant;
    // The index is checked before it is narrowed: where size_t has 64 bits, 4294967296 would
    // otherwise become 0 and return the first participant.
    if (!lp || index > UINT32_MAX)
        return nullptr;
    return KemLocalParticipantGetRemoteParticipantAt(lp, (uint32_t)index);
}

void KemAppRendererGetSelectedParticipants(KemAppRenderer* r, KemAppParticipantList* list)
{
    ClearParticipants(list);
    KemMutexGuard g(&r->selectionLock);
    // Empty slots are left out, so positions in the list can differ from slot numbers: A, empty, B
    // gives a list of A and B. The loop is bounded by slotCount and by the size of the array.
    for (uint32_t i = 0; i < r->slotCount && i < KEM_APP_RENDERER_SELECTION_SLOTS; ++i)
        if (KemRemoteParticipant* p = r->slots[i])
        {
            // The reference is added while selectionLock is held and belongs to the list, which
            // stays usable after the selection changes.
            KemRemoteParticipantAddReference(p);
            list->items.push_back(p);
        }
}

bool KemRemoteSourceIsShare(const KemRemoteSource* source)
{
    return source && source->source.type == KemAppSourceShare;
}

void KemAppRendererGetShareSources(KemAppRenderer* r, std::vector<KemRemoteSource*>* sources)
{
    // Releases what the vector held before and empties it. The caller ends by passing the vector
    // to KemAppSourceListDestruct, since each share source in it carries a reference.
    KemAppSourceListDestruct(sources);
    std::vector<KemRemoteParticipant*> participants;
    // With no participant attached this leaves the vector empty, so the loop below never runs and
    // never uses the null localParticipant.
    RemoteParticipants(r, &participants);
    for (KemRemoteParticipant* p : participants)
    {
        KemVector_KemVoidPtr all;
        KemVector_KemVoidPtrConstructDefault(&all, r->allocator);
        KemLocalParticipantGetRemoteSources(r->localParticipant, p, &all);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
        {
            KemRemoteSource* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&all, i));
            if (KemRemoteSourceIsShare(s))
                sources->push_back(s); // keeps the copy's reference
            else
                KemRemoteSourceRelease(s);
        }
        KemVector_KemVoidPtrDestruct(&all);
        KemRemoteParticipantRelease(p);
    }
}

void KemAppSourceListDestruct(std::vector<KemRemoteSource*>* sources)
{
    // The vector itself survives and is just emptied, which is why KemAppRendererGetShareSources
    // can use this to start afresh. A null pointer is ignored.
    if (sources)
        ReleaseAll(sources);
}

// ---- the older renderer device ------------------------------------------------------------

// A device over an empty window view: nothing is drawn with it.
struct KemAppRendererLegacy
{
    KemDirectXRenderer device;
    KemDirectXWindowView view;
};

KemAppRendererLegacy* KemAppRendererCreateImpl_(KemAllocator* allocator)
{
    KemAppRendererLegacy* legacy = new (std::nothrow) KemAppRendererLegacy{};
    // The device is given the address of the view beside it, so both live in one allocation and
    // the struct must not be moved or copied afterwards. A null result makes the construction of
    // the whole renderer fail.
    if (legacy && !KemDirectXRendererConstruct(&legacy->device, &legacy->view, allocator))
    {
        KEM_LOG_ERROR(Cat(), "The legacy renderer could not be built");
        delete legacy;
        return nullptr;
    }
    return legacy;
}

void KemAppRendererLegacyDestroy(KemAppRendererLegacy* legacy)
{
    if (!legacy)
        return;
    KemDirectXRendererDestruct(&legacy->device);
    delete legacy;
}

void KemAppRendererStartMedia(KemAppRenderer* r)
{
    KemMutexGuard g(&r->mediaLock);
    // 0 is the started state; 2, set by KemAppRendererStopMedia, is also the value of a new
    // renderer, so media counts as stopped until this is called.
    r->mediaState = 0;
}

void KemAppRendererStopMedia(KemAppRenderer* r)
{
    KemMutexGuard g(&r->mediaLock);
    r->mediaState = 2;
}

void KemAppRendererOnCallEstablished(KemAppRenderer* r, bool selectionInUse)
{
    // For an attached application participant the flag is the established hook's isConference, so
    // selection is in use in a conference and not in a direct call.
    r->selectionInUse = selectionInUse ? 1 : 0;
    KemMutexGuard g(&r->resourceLock);
    // The period is measured on the clock the resource check reads.
    r->cpuPeriodStart = KemClockNow(r->clock ? r->clock : KemClockGetMonotonic());
}

void KemAppRendererReset(KemAppRenderer* r)
{
    // Puts back the title the top-level constructor uses, in place of a conference name set by
    // KemAppRendererOnConferenceInfo. The attached participant and the application's callbacks are
    // not touched by the steps shown here, so the renderer can serve the next call.
    KemWindowSetTitle(&r->mainWindow, "Conference");
    KemAppRendererResetCallState(r);
    {
        KemMutexGuard g(&r->listsLock);
        ReleaseAll(&r->lists.display);
        // The counts and range ends go to zero under the same lock as the list they describe,
        // because ShownStatically uses them as positions in that list.
        r->lists.remoteWindows = r->lists.tiles = 0;
        r->lists.dynamicFirst = r->lists.dynamicEnd = r->lists.otherEnd = 0;
    }
    r->pinnedCount = 0;
    r->pinnedSeen = 0;
    r->floatingPresent = 0;
    // This flag and the next return to the values ConstructDefaults gave them, so a new call
    // starts as with a new renderer.
    r->forceSend = 1;
    r->letterboxAllowed = 1;
    r->shareFrameWidth = r->shareFrameHeight = 0;
}

bool KemAppRendererHasDockedShare(KemAppRenderer* r)
{
    KemMutexGuard g(&r->listsLock);
    return r->lists.dockedShares != 0;
}

bool KemAppRendererHasFloatingWindow(KemAppRenderer* r) { return r->floatingPresent != 0; }

void KemAppRendererSetWindowSizeCallback(KemAppRenderer* r, KemAppRendererWindowSizeCallback cb)
{
    r->windowSizeCallback = cb;
}
void KemAppRendererSetParticipantAddedCallback(KemAppRenderer* r, KemAppRendererParticipantCallback cb)
{
    // Null switches the notification off, as the pointer is tested before each call. The callback
    // runs on the thread that reports the participant, after the participant's record has been
    // made.
    r->participantAddedCallback = cb;
}
void KemAppRendererSetParticipantRemovedCallback(KemAppRenderer* r, KemAppRendererParticipantCallback cb)
{
    // The callback runs before the participant's record is removed, so the record can still be
    // read from inside it.
    r->participantRemovedCallback = cb;
}
void KemAppRendererSetShareAddedCallback(KemAppRenderer* r, KemAppRendererShareAddedCallback cb)
{
    r->shareAddedCallback = cb;
}
void KemAppRendererSetShareRemovedCallback(KemAppRenderer* r, KemAppRendererShareRemovedCallback cb)
{
    r->shareRemovedCallback = cb;
}
void KemAppRendererSetWindowEventCallback(KemAppRenderer* r, KemAppRendererWindowEventCallback cb)
{
    r->windowEventCallback = cb;
}
void KemAppRendererSetSourceAddedCallback(KemAppRenderer* r, KemAppRendererSourceCallback cb)
{
    r->sourceAddedCallback = cb;
}
void KemAppRendererSetSourceRemovedCallback(KemAppRenderer* r, KemAppRendererSourceCallback cb)
{
    r->sourceRemovedCallback = cb;
}
void KemAppRendererSetResourceCallback(KemAppRenderer* r, KemAppRendererResourceCallback cb)
{
    r->resourceCallback = cb;
}
void KemAppRendererSetFirstFrameCallback(KemAppRenderer* r, KemAppRendererFirstFrameCallback cb)
{
    r->firstFrameCallback = cb;
}
