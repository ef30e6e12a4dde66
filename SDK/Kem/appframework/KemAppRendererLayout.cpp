// The renderer's layout over the screens of its window group, the main-window fit, the show
// requests to the router, the decode limits and the per-frame resource check.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Os/KemLog.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererInternal.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalParticipant.h"
#include "appframework/call/KemResourceMonitor.h"

namespace
{
// Turns the display lists into window rectangles and into the picture requests the router gets.
// KemAppRendererRecalcLayout publishes the tiles, AllocateRequests reads them back as sizes and
// runs the budget passes over them, and ShowModified decides whether SendShowRequests goes out. A
// periodic check refreshes the bandwidth and CPU budgets and starts the same chain again when a
// limit moved. The flat members of the renderer hold the values between calls, and the arithmetic
// records are loaded before a calculation and stored after it. The resource lock is taken before
// the lists or layout lock, not after.
#define LOG_CAT KemAppFrameworkGetLogCategory()

KemTime Now(KemAppRenderer* r)
{
    const KemClock* c = r->clock ? r->clock : KemClockGetMonotonic();
    return c->now(c->context);
}

// Adapts the limits record's callback to the application's. The context is the renderer that
// LoadLimits stored there, and without an application callback the report is dropped.
void DecodeLimitTrampoline(void* context, uint32_t kind, uint32_t count, uint32_t reason)
{
    KemAppRenderer* r = static_cast<KemAppRenderer*>(context);
    if (!r->decodeLimitCallback)
        return;
    KemAppRendererDecodeLimit limit{static_cast<int32_t>(count), reason};
    r->decodeLimitCallback(r, kind, &limit, r->userData);
}

// The flat members are what the rest of the renderer reads; the record is the arithmetic's.
KemAppRendererDecodeLimits& LoadLimits(KemAppRenderer* r)
{
    // The result refers to the renderer's own record, so whatever a calculation writes there
    // reaches the flat members only through a StoreLimits call afterwards.
    KemAppRendererDecodeLimits& l = r->limits;
    l.userPixelRate = r->userPixelRate;
    l.cpuPixelRate = r->cpuPixelRate;
    l.bandwidthPixelRate = r->bandwidthPixelRate;
    l.cpuPixelRatePerStream = r->cpuPixelRatePerStream;
    l.audioReceiveRateBps = r->audioReceiveRate;
    l.minDecodeStreams = r->minDecodeStreams;
    l.userMaxParticipants = r->maxParticipants;
    // The counts are signed in the renderer and unsigned in the record: -1, set when a call is
    // reset, becomes 4294967295 here and -1 again in StoreLimits.
    l.decodeLimit = static_cast<uint32_t>(r->decodeLimit);
    l.viewableCount = static_cast<uint32_t>(r->viewableStreams);
    l.participantLimit = static_cast<uint32_t>(r->participantLimit);
    l.decodeLimitCallback = DecodeLimitTrampoline;
    l.callbackContext = r;
    return l;
}

// Brings back the three counts. The rates are inputs, and the next LoadLimits overwrites any
// change made to them in the record.
void StoreLimits(KemAppRenderer* r)
{
    r->decodeLimit = static_cast<int32_t>(r->limits.decodeLimit);
    r->viewableStreams = static_cast<int32_t>(r->limits.viewableCount);
    r->participantLimit = static_cast<int32_t>(r->limits.participantLimit);
}

// Copies the flat send history into the record before a comparison. The entries are filled by
// position, so the order of the five members must match on both sides; the last is bitRate in one
// and bandwidth in the other.
KemAppRendererShowState& LoadShowState(KemAppRenderer* r)
{
    KemAppRendererShowState& st = r->showState;
    st.initialised = r->showRequestsInitialised;
    st.forceSend = r->forceSend;
    st.lastRequestBandwidth = r->bandwidthAtLastRequest;
    for (uint32_t k = 0; k < KEM_APP_RENDERER_WINDOWS; ++k)
        st.lastSent[k] = {r->lastSent[k].width, r->lastSent[k].height, r->lastSent[k].framesPerSecond,
                          r->lastSent[k].pixelRate, r->lastSent[k].bitRate};
    return st;
}

// Counterpart of LoadShowState, needed after each comparison because the next load overwrites the
// record from the flat members.
void StoreShowState(KemAppRenderer* r)
{
    const KemAppRendererShowState& st = r->showState;
    r->showRequestsInitialised = st.initialised;
    r->forceSend = st.forceSend;
    r->bandwidthAtLastRequest = st.lastRequestBandwidth;
    for (uint32_t k = 0; k < KEM_APP_RENDERER_WINDOWS; ++k)
        r->lastSent[k] = {st.lastSent[k].width, st.lastSent[k].height, st.lastSent[k].framesPerSecond,
                          st.lastSent[k].pixelRate, st.lastSent[k].bandwidth};
}

// The window loop writes a window's rectangles; read them under the window's own lock.
KemRect ClientOf(KemWindow* w)
{
    KemRect client{}, outer{};
    KemWindowGetRects(w, &client, &outer);
    return client;
}
KemRect OuterOf(KemWindow* w)
{
    KemRect client{}, outer{};
    KemWindowGetRects(w, &client, &outer);
    return outer;
}

// An empty or inverted rectangle has width 0. Without the test, left 100 and right 40 would give
// 4294967236 instead, and the callers' checks for zero would miss it.
uint32_t Width(const KemRect& rc)
{
    return rc.right > rc.left ? static_cast<uint32_t>(rc.right - rc.left) : 0;
}
uint32_t Height(const KemRect& rc)
{
    return rc.bottom > rc.top ? static_cast<uint32_t>(rc.bottom - rc.top) : 0;
}

// The dynamic windows in use: none while the own group's main window has no area.
// The rectangle the last layout gave window i. The window's own client area follows only when
// the message loop has seen the move, so requests made in the same pass would read the old size.
KemRect TileOf(KemAppRenderer* r, uint32_t i)
{
    // KemAppRendererRecalcLayout replaces the whole table under this lock, so a reader gets one
    // complete rectangle. An index past the table yields an empty one, which callers see as size
    // 0.
    KemMutexGuard lg(&r->layoutLock);
    return i < KEM_APP_RENDERER_WINDOWS ? r->tileRects[i] : KemRect{};
}

// Counts the display slots from dynamicFirst up to dynamicEnd, so 2 and 7 give 5. The main
// window's area matters only while the renderer draws in its own group; with another group's
// screens it is ignored.
uint32_t DynamicWindows(KemAppRenderer* r)
{
    if (r->currentGroup == r->ownGroup &&
        (Width(ClientOf(&r->mainWindow)) == 0 || Height(ClientOf(&r->mainWindow)) == 0))
        return 0;
    KemMutexGuard lg(&r->listsLock);
    // The values are unsigned, so an end before the start must be caught before subtracting or the
    // count would wrap to a huge number.
    uint32_t n = r->lists.dynamicEnd > r->lists.dynamicFirst ? r->lists.dynamicEnd - r->lists.dynamicFirst : 0;
    // The cap keeps request indices inside showRequests and inside the local array that
    // KemAppRendererCheckResources fills.
    return std::min(n, KEM_APP_RENDERER_SHOW_REQUESTS);
}

// Hands over the first n entries of showRequests, so AllocateRequests must have filled them.
// Without a local participant nothing is sent or logged.
void SendShowRequests(KemAppRenderer* r, uint32_t n, const char* text)
{
    if (!r->localParticipant)
        return;
    KemLocalParticipantSetShowParameters(r->localParticipant, nullptr, nullptr, true, r->showRequests, n, true);
    KEM_LOG_INFO(LOG_CAT, "%s", text);
}

// Steps 1-5 of the request chain, under the resource lock: sizes, pixel rates, bandwidths,
// the trade-off and the CPU cuts. Returns n.
// Pinned and always-shown sources are requested one by one at their window's size, or hidden
// when they have no window to show in.
void RequestStaticSources(KemAppRenderer* r, bool usable)
{
    // The sources are collected first and requested afterwards, so that the lists lock is not held
    // during the calls into the participant.
    std::vector<KemRemoteSource*> sources;
    {
        KemMutexGuard lg(&r->listsLock);
        uint32_t end = std::min<uint32_t>(r->lists.otherEnd, static_cast<uint32_t>(r->lists.display.size()));
        // Takes the slots on either side of the dynamic range. With dynamicFirst 1, dynamicEnd 4
        // and otherEnd 6 these are slots 0, 4 and 5; slots 1 to 3 are served by the show requests.
        for (uint32_t i = 0; i < end; ++i)
            if ((i < r->lists.dynamicFirst || i >= r->lists.dynamicEnd) && r->lists.display[i])
            {
                // This reference keeps the source alive once the lists lock is gone, even if it
                // leaves the display meanwhile. The end of the loop below releases it.
                KemRemoteSourceAddReference(r->lists.display[i]);
                sources.push_back(r->lists.display[i]);
            }
    }
    for (KemRemoteSource* s : sources)
    {
        bool share = s->source.type == KemAppSourceShare;
        // A source without a video record keeps this value, since only the record can name a
        // static window.
        uint32_t index = KEM_APP_RENDERER_NO_WINDOW;
        // A removal on the signalling thread may take the data away meanwhile: hold a reference.
        if (KemAppVideoSourceData* vd = kem_app_renderer::AcquireVideoSourceData(r, s))
        {
            {
                KemMutexGuard vg(&vd->lock);
                index = vd->staticIndex;
            }
            kem_app_renderer::ReleaseVideoSourceData(r, vd);
        }
        const char* name = s->participant ? KemRemoteParticipantGetDisplayName(s->participant) : "";
        char safe[128];
        // The log prints the converted name. If the conversion fails, a question mark replaces it,
        // so the buffer holds a terminated string either way.
        if (!KemClientUtilsGetUnreadableCharInCharOut(name, safe, sizeof safe, r->allocator))
            snprintf(safe, sizeof safe, "?");
        // When the main window has no area, usable is false and sources that do have a window are
        // hidden as well.
        if (index >= KEM_APP_RENDERER_WINDOWS || !usable)
        {
            KEM_LOG_INFO(LOG_CAT, "%s off: %s", share ? "app" : "video", safe);
            if (r->localParticipant)
                KemLocalParticipantHideRemoteSource(r->localParticipant, s);
        }
        else
        {
            // Only the window size is marked present here; unlike the dynamic requests, a static
            // one states no frame rate.
            KemShowParameters q{};
            KemRect tile = TileOf(r, index);
            q.windowWidth = Width(tile);
            q.windowHeight = Height(tile);
            // A share is asked for at one and a half times its tile, so 640 x 360 becomes 960 x
            // 540. The half-resolution setting applies to cameras only, because it sits in the
            // other branch.
            if (share)
            {
                q.windowWidth = q.windowWidth * 3 / 2;
                q.windowHeight = q.windowHeight * 3 / 2;
            }
            else if (r->halfResolution)
            {
                // Integer halving rounds down: a tile 641 wide asks for 320.
                q.windowWidth /= 2;
                q.windowHeight /= 2;
            }
            q.presence = KemShowPresenceWindowSize;
            if (r->localParticipant)
                KemLocalParticipantRequestRemoteSource(r->localParticipant, s, &q);
            KEM_LOG_INFO(LOG_CAT, "%s on: %s (%u x %u) Pixel Scale = %d", share ? "app" : "video", safe, q.windowWidth,
                         q.windowHeight, 1);
        }
        KemRemoteSourceRelease(s);
    }
}

// Requests the static sources at once, then fills showRequests for the dynamic windows and returns
// their number. Those are not sent here: the caller passes the number to ShowModified and then to
// SendShowRequests. Call it with the resource lock held, since the array, the ladder and the rates
// are shared. The passes work on the array in place, so their order matters, with the CPU cuts
// last.
uint32_t AllocateRequests(KemAppRenderer* r)
{
    bool usable = !(r->currentGroup == r->ownGroup &&
                    (Width(ClientOf(&r->mainWindow)) == 0 || Height(ClientOf(&r->mainWindow)) == 0));
    RequestStaticSources(r, usable);
    uint32_t n = DynamicWindows(r);
    KEM_LOG_INFO(LOG_CAT, "Selected participants requested = %u", n);
    // Kept for KemAppRendererProbeReceiveBandwidth, which weighs it when a new source arrives.
    r->lastDynamicWindows = n;
    uint32_t first;
    {
        KemMutexGuard lg(&r->listsLock);
        // Request k belongs to display slot and window first + k; both the tile sizes and the
        // ranks below are looked up that way.
        first = r->lists.dynamicFirst;
    }
    for (uint32_t k = 0; k < n; ++k)
    {
        KemAppRendererShowRequest& q = r->showRequests[k];
        uint32_t w = 0, h = 0;
        if (first + k < KEM_APP_RENDERER_WINDOWS)
        {
            KemRect tile = TileOf(r, first + k);
            w = Width(tile);
            h = Height(tile);
        }
        // Each side is replaced on its own: 320 x 0 becomes 320 x 135, and 0 x 0 becomes 240 x
        // 135. A window without a layout yet thus still asks for a small picture instead of none.
        if (w == 0 || h == 0)
        {
            KEM_LOG_WARNING(LOG_CAT, "Invalid window size at index = %u, H = %u, W = %u", k, h, w);
            w = w ? w : 240;
            h = h ? h : 135;
        }
        else
            KEM_LOG_DEBUG(LOG_CAT, "The window size at index = %u,  %u X %u Pixel Scale = %d", k, w, h, 1);
        // Applies to the substituted size too, so 240 x 135 becomes 120 x 67.
        if (r->halfResolution)
        {
            w /= 2;
            h /= 2;
        }
        // The array lives on between passes, so the flags are added to those already there. The
        // trade-off flag is settled separately below.
        q.presence |= KemShowPresenceWindowSize | KemShowPresenceFramesPerSecond;
        q.windowWidth = w;
        q.windowHeight = h;
        // A starting value, written anew in every pass because the later passes modify the same
        // entries; without it an earlier cut would carry over.
        q.framesPerSecond = 30;
    }
    bool unequal = false;
    // Ranks 0, 0, 1 mark the windows as unequal, while 1, 1, 1 do not, since only the difference
    // from the first counts. With a single request the loop does not run and the flag stays false.
    for (uint32_t k = 1; k < n; ++k)
        if (first + k < KEM_APP_RENDERER_WINDOWS && r->ranks[first + k] != r->ranks[first])
            unequal = true;
    r->unequalPixelRate = unequal;
    KemAppRendererCalcPixelRate(r->showRequests, n, r->cpuPixelRate, unequal, r->unlimitedPixelRate, r->highDecodeRate);
    KemAppRendererCalcBandwidthForEachWindow(r->showRequests, n, r->userPixelRate, r->averageBandwidth,
                                             r->audioReceiveRate, r->minBandwidthPerWindow);
    // The flag is explicitly cleared as well as set. Otherwise a request marked while the temporal
    // preference was on would keep the mark after it is turned off.
    for (uint32_t k = 0; k < n; ++k)
    {
        if (r->temporalPreference)
        {
            r->showRequests[k].presence |= KemShowPresenceTradeoff;
            r->showRequests[k].temporalSpatialTradeoff = 0;
        }
        else
            r->showRequests[k].presence &= ~KemShowPresenceTradeoff;
    }
    KemAppRendererLadderApplyCuts(&r->ladder, r->showRequests, n, r->highDecodeRate);
    return n;
}

// Compares the new requests with the last ones between a load and a store of the show state. The
// store happens even when the answer is no. Call it with the resource lock held, after
// AllocateRequests.
bool ShowModified(KemAppRenderer* r, uint32_t n, bool force)
{
    LoadShowState(r);
    bool yes = KemAppRendererIsShowParamModified(&r->showState, r->showRequests, n, force, r->averageBandwidth);
    StoreShowState(r);
    return yes;
}

// Recomputes the decode limits and passes on a new result. With apply set, it acts only if the
// viewable count moved: 4 before and 4 after returns false. With apply clear, any completed
// calculation is passed on. Callers hold the resource lock, and SetSelectedParticipantListSize
// enters it again on the same thread, so the lock has to allow that.
bool ApplyLimits(KemAppRenderer* r, bool force, bool apply)
{
    // Read before the calculation, because StoreLimits overwrites it.
    int32_t old = r->viewableStreams;
    bool computed = KemAppRendererCalcDecodeLimits(&LoadLimits(r), force);
    StoreLimits(r);
    if (computed && (!apply || old != r->viewableStreams))
    {
        if (r->localParticipant)
            SetSelectedParticipantListSize(r);
        KEM_LOG_INFO(LOG_CAT, "Calling Renderer update");
        KemAppRendererUpdate(r, KemAppRendererUpdateRequests);
        KEM_LOG_INFO(LOG_CAT, "New limits are applied. Max Participants old = %d, new = %d, Apply Flag = %u", old,
                     r->viewableStreams.load(), apply ? 1u : 0u);
        return true;
    }
    KEM_LOG_DEBUG(LOG_CAT, "New limits need not be applied. Max Participants old = %d, new = %d, Apply Flag = %u", old,
                  r->viewableStreams.load(), apply ? 1u : 0u);
    return false;
}

// Turns the average bandwidth into a pixel rate and recomputes the limits if it moved. The force
// argument only skips the equality test, for a change in another input such as the audio rate; it
// is not passed on to the calculation.
bool OnReceiveBandwidthChange(KemAppRenderer* r, bool force)
{
    // Ten pixels per second for each bit per second: 2,000,000 gives 20,000,000. The product is
    // formed in 64 bits and capped, as anything above 429,496,729 bit/s would overflow 32 bits.
    uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(10ull * r->averageBandwidth, UINT32_MAX));
    if (now == r->bandwidthPixelRate && !force)
        return false;
    KEM_LOG_INFO(LOG_CAT, "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS.", now,
                 r->bandwidthPixelRate.load(), r->audioReceiveRate);
    r->bandwidthPixelRate = now;
    return ApplyLimits(r, false, true);
}

// Fills the ladder's form of a sent request by position, with bitRate as the fifth value.
KemAppRendererShowSent SentOf(const KemAppRendererLastSent& s)
{
    return {s.width, s.height, s.framesPerSecond, s.pixelRate, s.bitRate};
}

// Without an application callback the answer is 0. An accepted action is answered with its own
// number, and those start at 1, so 0 reads as a refusal.
uint32_t LadderCallback(void* context, const KemAppRendererCpuRecord* record)
{
    KemAppRenderer* r = static_cast<KemAppRenderer*>(context);
    return r->resourceCallback ? r->resourceCallback(r, record, r->userData) : 0;
}
} // namespace

void KemAppRendererInitResources(KemAppRenderer* r)
{
    // No monitor, or a budget of 0, means no CPU limit. Left at 0, the rate would look like the
    // tightest budget in every comparison with the user and bandwidth rates.
    r->cpuPixelRate = r->resourceMonitor ? KemResourceMonitorGetDecodePixelBudget(r->resourceMonitor) : 0;
    if (r->cpuPixelRate == 0)
        r->cpuPixelRate = UINT32_MAX;
    // Assigning a new ladder also restores its default configuration, so the cores and the score
    // must be filled in afterwards, and the thresholds derived only after that.
    r->ladder = KemAppRendererLadder();
    if (r->resourceMonitor)
    {
        r->ladder.cores = r->resourceMonitor->usableCores;
        r->ladder.cpuScore = KemResourceMonitorGetAdjustedCpuScore(r->resourceMonitor);
    }
    r->ladder.resourceCallback = r->resourceCallback ? LadderCallback : nullptr;
    r->ladder.callbackContext = r;
    KemAppRendererLadderSetThresholds(&r->ladder, true);
    r->cpuThresholdHigh = r->ladder.high;
    r->cpuThresholdLow = r->ladder.low;
    r->speakerLevel = -100;
    r->outputLevel = static_cast<uint32_t>(-96);
    KemAppRendererResetCallState(r);
}

// Returns what was learned during a call to its starting values: the ladder, the smoothed
// bandwidth, the send history flag and the decode counts. Settings such as the maximum
// participants and the user's bandwidth are left alone.
void KemAppRendererResetCallState(KemAppRenderer* r)
{
    KemMutexGuard g(&r->resourceLock);
    KemAppRendererLadderReset(&r->ladder);
    r->cpuState = r->ladder.state;
    r->ladderStep = r->ladder.step;
    r->receiveBandwidth = KemAppRendererBandwidthAverage();
    r->averageBandwidth = r->receiveBandwidth.averageBps;
    r->firstEstimate = 0;
    // The flat flag has to be cleared along with the record, since LoadShowState copies it over
    // the record's value.
    r->showRequestsInitialised = 0;
    r->showState = KemAppRendererShowState();
    // A negative count means no limit has been worked out yet; KemAppRendererReportDecodeLimit
    // reports nothing in that state.
    r->decodeLimit = r->viewableStreams = -1;
    // Both timers restart, so the first bandwidth sample is taken after more than a second and the
    // first CPU evaluation after more than a full period.
    r->lastBandwidthTime = r->cpuPeriodStart = Now(r);
}

// In automatic mode, counts the slots ahead of the dynamic range plus the dynamic participants
// that are at position 0 or were loudest within the last 15 seconds. With dynamicFirst 1 and three
// dynamic participants, one at position 0, one loudest 4 seconds ago and one 20 seconds ago, the
// result is 3. A fixed number set by the application is left untouched.
void KemAppRendererCalcNumPreferred(KemAppRenderer* r)
{
    if (!r->numPreferredAuto)
        return;
    uint32_t count = r->lists.dynamicFirst;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    for (uint32_t i = r->lists.dynamicFirst; i < r->lists.dynamicEnd && i < r->lists.display.size(); ++i)
    {
        KemRemoteParticipant* p = r->lists.display[i] ? r->lists.display[i]->participant : nullptr;
        // Empty slots, sources without a participant and participants without data are skipped,
        // not counted.
        KemAppParticipantData* d = p ? KemAppRendererGetParticipantData(p) : nullptr;
        if (d && (d->position == 0 || KemTimeElapsedMilliseconds(now, d->lastLoudestTime) < 15000))
            ++count;
    }
    if (count != r->numPreferred)
    {
        r->numPreferred = count;
        KEM_LOG_INFO(LOG_CAT, "Auto num preferred = %u", count);
    }
}

// Resizes the main window to a size that suits the current tiles. A top-level window is resized
// directly; an embedded one belongs to the application, which is asked through its callback.
// Nothing happens without tiles or while another group's screens are in use.
void KemAppRendererFitMainWindow(KemAppRenderer* r)
{
    uint32_t tiles = r->lists.tiles;
    if (tiles == 0 || r->currentGroup != r->ownGroup)
        return;
    // Starts from the preferred size, not the current one, and does not store the result as
    // preferred. Repeated fits therefore begin at the same size instead of drifting as tiles come
    // and go.
    int32_t w = static_cast<int32_t>(r->preferredWidth), h = static_cast<int32_t>(r->preferredHeight);
    {
        KemMutexGuard lg(&r->layoutLock);
        if (!KemLayoutSnapSize(&r->layout, tiles, r->numPreferred, &w, &h, w, h, 125, 0, 10000, 10000, false, false))
            return;
    }
    if (r->mainWindowTopLevel)
        KemWindowSetClientSize(&r->mainWindow, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    else if (r->windowSizeCallback)
        r->windowSizeCallback(r, static_cast<uint32_t>(w), static_cast<uint32_t>(h), r->userData);
}

// Adjusts the rectangle of a resize in progress so that the client area suits the layout, and
// remembers the outcome as the preferred size for later fits. Without a rectangle or tiles, or
// when no snap is found, the event stays as it was.
void KemAppRendererSnapWindowSize(KemAppRenderer* r, KemWindowSizingEvent* sizing)
{
    if (!sizing || !sizing->rect || r->lists.tiles == 0)
        return;
    KemRect* rc = sizing->rect;
    // The event carries outer sizes but the layout works on client sizes. With an outer window of
    // 816 x 639 around a client area of 800 x 600 the frame is 16 x 39, so a drag to 1016 x 739 is
    // snapped as 1000 x 700. The minimum and maximum lose the frame in the same way.
    int32_t frameW = Width(OuterOf(&r->mainWindow)) - Width(ClientOf(&r->mainWindow));
    int32_t frameH = Height(OuterOf(&r->mainWindow)) - Height(ClientOf(&r->mainWindow));
    int32_t w = rc->right - rc->left - frameW, h = rc->bottom - rc->top - frameH;
    bool snapped;
    {
        KemMutexGuard lg(&r->layoutLock);
        snapped = KemLayoutSnapSize(&r->layout, r->lists.tiles, r->numPreferred, &w, &h,
                                    Width(ClientOf(&r->mainWindow)), Height(ClientOf(&r->mainWindow)),
                                    sizing->minWidth - frameW, sizing->minHeight - frameH, sizing->maxWidth - frameW,
                                    sizing->maxHeight - frameH, sizing->edge == 0, sizing->edge == 1);
    }
    if (!snapped)
        return;
    // The top left corner stays put and the frame is added back: a snapped 1000 x 640 with that
    // frame gives an outer 1016 x 679.
    rc->right = rc->left + w + frameW;
    rc->bottom = rc->top + h + frameH;
    r->preferredWidth = static_cast<uint32_t>(w);
    r->preferredHeight = static_cast<uint32_t>(h);
}

// The same snap for a window the application sizes itself, without frame arithmetic. The six
// parameters go to the layout in the order KemAppRendererSnapWindowSize uses: current width and
// height, minimum width and height, maximum width and height.
bool KemAppRendererSnapSize(KemAppRenderer* r, int32_t* width, int32_t* height, const int32_t parameters[6],
                            uint32_t mode)
{
    const uint32_t tiles = r->lists.tiles;
    if (tiles == 0)
        return false;
    // Works on copies, so the caller's values are unchanged when the function returns false.
    int32_t w = *width, h = *height;
    {
        KemMutexGuard lg(&r->layoutLock);
        if (!KemLayoutSnapSize(&r->layout, tiles, r->numPreferred, &w, &h, parameters[0], parameters[1], parameters[2],
                               parameters[3], parameters[4], parameters[5], mode == 0, mode == 1))
            return false;
    }
    *width = w;
    *height = h;
    r->preferredWidth = static_cast<uint32_t>(w);
    r->preferredHeight = static_cast<uint32_t>(h);
    return true;
}

void KemAppRendererSetVideoWindowPosition(KemAppRenderer* r, const KemRect* rect)
{
    if (!rect)
        return;
    // The move comes first and the preferred count is refreshed before the update is requested, so
    // that the update finds both current.
    KemWindowMove(&r->mainWindow, rect, true);
    KemAppRendererCalcNumPreferred(r);
    KemAppRendererUpdate(r, 0x1C);
}

void KemAppRendererRecalcLayout(KemAppRenderer* r)
{
    // Every tile has a border unless it turns out to fill its screen alone.
    bool border[KEM_APP_RENDERER_WINDOWS];
    std::fill(border, border + KEM_APP_RENDERER_WINDOWS, true);
    KemAppRendererWindowGroup* group;
    KemAppRendererWindowGroup* old = nullptr;
    {
        KemMutexGuard g(&r->groupLock);
        // The switch to a requested group happens here, at the start of a layout. The new group
        // gains a reference under the lock, while the one held on the old group is kept in a local
        // until its windows have moved.
        if (r->requestedGroup && r->requestedGroup != r->currentGroup)
        {
            old = r->currentGroup;
            r->requestedGroup->refCount++;
            r->currentGroup = r->requestedGroup;
        }
        group = r->currentGroup;
    }
    // Window requests wait for the message loop, whose handlers take the group lock.
    if (old)
    {
        // All windows leave the old screens before the reference is dropped, because the last
        // release destroys those screens. The first new screen is only a temporary home when there
        // are several; the distribution below assigns the final one.
        for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
            KemWindowSetParent(&r->windows[i], group->screens[0]);
        kem_app_renderer::KemAppRendererWindowGroupRelease(r, old);
    }
    uint32_t tiles = std::min(r->lists.tiles, KEM_APP_RENDERER_WINDOWS);
    KemRect rects[KEM_APP_RENDERER_WINDOWS] = {};
    // Without a group there are no screens, so no layout is chosen and the rectangles stay empty.
    uint32_t screens = group ? std::min(group->screenCount, KEM_APP_RENDERER_WINDOWS) : 0;
    if (tiles != 0 && screens == 1)
    {
        KemRect area = ClientOf(group->screens[0]);
        uint32_t w = Width(area), h = Height(area);
        if (tiles == 1 && w == 1024 && h == 768)
        {
            // A 1280 x 720 tile centred on a 1024 x 768 area: 128 pixels hang over on the left and
            // right, and 24 remain free at the top and bottom. The picture keeps its 16:9 shape
            // and appears larger than a fully visible 1024 x 576 would.
            rects[0] = {-128, 24, 1152, 744};
            border[0] = false;
            r->ranks[0] = 0;
        }
        else
        {
            KemMutexGuard lg(&r->layoutLock);
            KemLayoutChoose(&r->layout, tiles, r->numPreferred, static_cast<int32_t>(w), static_cast<int32_t>(h), rects,
                            r->ranks);
            if (tiles == 1 && Width(rects[0]) == w && Height(rects[0]) == h)
                border[0] = false;
        }
    }
    else if (tiles != 0 && screens > 1)
    {
        KEM_LOG_INFO(LOG_CAT, "Assigning %u window%s to %u screen%s:", tiles, tiles == 1 ? "" : "s", screens,
                     screens == 1 ? "" : "s");
        uint32_t perScreen[KEM_APP_RENDERER_WINDOWS], preferred[KEM_APP_RENDERER_WINDOWS];
        KemAppRendererDistributeTiles(tiles, screens, r->numPreferred, r->equalDistribution, perScreen, preferred);
        // Index of the first window on the current screen. If five tiles are split into 3 and 2,
        // the first screen takes windows 0 to 2 and the second starts at 3.
        uint32_t at = 0;
        for (uint32_t s = 0; s < screens && at < tiles; ++s)
        {
            // Limits a screen's share to the tiles still left, which keeps the writes at rects +
            // at inside the tiles in use.
            uint32_t count = std::min(perScreen[s], tiles - at);
            if (count == 0)
                continue;
            KemRect area = ClientOf(group->screens[s]);
            // The layout ranks each screen on its own, so the ranks go into a local array first
            // and are shifted into the common sequence afterwards.
            uint32_t ranks[KEM_APP_RENDERER_WINDOWS] = {};
            {
                KemMutexGuard lg(&r->layoutLock);
                KemLayoutChoose(&r->layout, count, preferred[s], static_cast<int32_t>(Width(area)),
                                static_cast<int32_t>(Height(area)), rects + at, ranks);
            }
            // Ranks continue across screens; a first tile of the previous size keeps its rank.
            uint32_t offset = 0;
            if (at > 0)
            {
                // If the last window so far has rank 1, a next screen ranked 0, 1 becomes 1, 2
                // when its first tile has the same size as that window, and 2, 3 when it differs.
                // AllocateRequests compares ranks across all dynamic windows, so equal sizes on
                // two screens must not look different.
                offset = r->ranks[at - 1];
                bool sameSize = Width(rects[at]) == Width(rects[at - 1]) && Height(rects[at]) == Height(rects[at - 1]);
                if (!sameSize)
                    offset += 1;
            }
            for (uint32_t k = 0; k < count; ++k)
            {
                r->ranks[at + k] = ranks[k] + offset;
                KemWindowSetParent(&r->windows[at + k], group->screens[s]);
                KEM_LOG_INFO(LOG_CAT, "Window %u -> Screen %u. Size=%ux%u. Rank=%u", at + k, s, Width(rects[at + k]),
                             Height(rects[at + k]), r->ranks[at + k]);
            }
            if (count == 1 && Width(rects[at]) == Width(area) && Height(rects[at]) == Height(area))
                border[at] = false;
            at += count;
        }
    }
    {
        KemMutexGuard lg(&r->layoutLock);
        // Published before the windows are moved, for TileOf. The whole table is copied, so slots
        // beyond the tiles in use become empty and do not keep an old size.
        std::copy(rects, rects + KEM_APP_RENDERER_WINDOWS, r->tileRects);
    }
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
    {
        // Windows in use are moved and given their border before they are shown; the rest are
        // hidden.
        if (i < tiles)
        {
            KemWindowMove(&r->windows[i], &rects[i], true);
            KemWindowSetBorder(&r->windows[i], border[i]);
            KemWindowShow(&r->windows[i]);
        }
        else
            KemWindowHide(&r->windows[i]);
    }
}

// Runs the whole chain under one hold of the resource lock, so the requests that are compared are
// the ones that are sent. Nothing goes out when they match the last ones closely enough.
void KemAppRendererRequestVideo(KemAppRenderer* r)
{
    KemMutexGuard g(&r->resourceLock);
    uint32_t n = AllocateRequests(r);
    if (ShowModified(r, n, false))
        SendShowRequests(r, n, "Request Video: Show paramaters send to router");
}

// Works out how many participants the router should select from the limits, the CPU cut, the
// pinned sources and the tiles taken by the self-view or a docked share. ApplyLimits calls this
// with the resource lock held, other callers without it. Here the two locks are taken one after
// the other, each for its own values.
void SetSelectedParticipantListSize(KemAppRenderer* r)
{
    KemAppRendererSelectionInput in;
    {
        KemMutexGuard g(&r->resourceLock);
        in.cpuCut = KemAppRendererLadderSelectionCut(&r->ladder, r->maxParticipants);
    }
    // A limit not yet computed is negative; it is passed as 0 because a plain cast would make it a
    // huge number.
    in.participantLimit = r->participantLimit < 0 ? 0 : static_cast<uint32_t>(r->participantLimit);
    in.pinnedCount = r->pinnedCount;
    {
        // A leave resets the lists from its own thread while the router's answers come in.
        KemMutexGuard g(&r->listsLock);
        // Tiles beyond the remote windows mean that the self-view occupies one.
        in.selfViewTile = r->lists.tiles > r->lists.remoteWindows;
        in.dockedShare = r->lists.dockedShares != 0;
    }
    in.userMaxParticipants = r->maxParticipants;
    uint32_t n = KemAppRendererCalcSelectedParticipantCount(in);
    if (r->localParticipant)
        KemLocalParticipantSetSelectedParticipantCount(r->localParticipant, n);
}

// Tells the application when fewer streams can be shown than the user's maximum, and which budget
// is to blame. No report is made while the count is unknown or reaches that maximum.
void KemAppRendererReportDecodeLimit(KemAppRenderer* r)
{
    // Read once, so that the test, the report and the log line use the same value even if another
    // thread updates it.
    const int32_t viewable = r->viewableStreams;
    if (viewable < 0 || static_cast<uint32_t>(viewable) >= r->maxParticipants)
        return;
    const uint32_t cpu = r->cpuPixelRate, user = r->userPixelRate, bandwidth = r->bandwidthPixelRate;
    // The reason is 2 when bandwidth is below both other rates, 1 when the CPU is below the user's
    // rate, and 0 otherwise. With CPU 20, user 30 and bandwidth 10 it is 2; with bandwidth 25 it
    // is 1, since the CPU is tighter. Equal rates do not count as below.
    uint32_t reason = cpu < user ? 1 : 0;
    if (bandwidth < std::min(cpu, user))
        reason = 2;
    KemAppRendererDecodeLimit limit{viewable, reason};
    if (r->decodeLimitCallback)
        r->decodeLimitCallback(r, 1, &limit, r->userData);
    KEM_LOG_INFO(LOG_CAT, "Sending update to application - User Limit = %u Actual Limit = %d and reason = %u",
                 r->maxParticipants, viewable, reason);
}

// The periodic check works at two speeds. The bandwidth average takes a sample when more than a
// second has passed; the limits and the ladder are evaluated only once the ladder's period is
// over. Calls in between return early, so it may be called as often as each frame.
void KemAppRendererCheckResources(KemAppRenderer* r)
{
    // Used as it is when there is no media session, so a missing estimate counts as unlimited. The
    // session is asked before the resource lock is taken.
    uint32_t estimate = KemAppRendererUnlimitedBandwidth;
    KemClientMediaSession* session = r->localParticipant ? KemLocalParticipantGetMediaSession(r->localParticipant) : nullptr;
    if (session)
        estimate = KemClientMediaSessionGetAvailableReceiveBandwidth(session);
    KemMutexGuard g(&r->resourceLock);
    KemTime now = Now(r);
    if (KemTimeElapsedMilliseconds(now, r->lastBandwidthTime) > 1000)
    {
        // The flat members may have been changed elsewhere, for example by a bandwidth probe, so
        // they are loaded into the record before the sample is folded in and stored back
        // afterwards.
        r->receiveBandwidth.averageBps = r->averageBandwidth;
        r->receiveBandwidth.lastRequestBps = r->bandwidthAtLastRequest;
        r->receiveBandwidth.firstEstimateTaken = r->firstEstimate;
        KemAppRendererBandwidthAverageUpdate(&r->receiveBandwidth, estimate);
        r->averageBandwidth = r->receiveBandwidth.averageBps;
        r->bandwidthAtLastRequest = r->receiveBandwidth.lastRequestBps;
        r->firstEstimate = r->receiveBandwidth.firstEstimateTaken;
        r->lastBandwidthTime = now;
    }
    if (KemTimeElapsedMilliseconds(now, r->cpuPeriodStart) <= r->ladder.periodSeconds * 1000)
        return;
    r->cpuPeriodStart = now;
    uint32_t oldAudio = r->audioReceiveRate;
    if (session)
        r->audioReceiveRate = KemClientMediaSessionGetReceiveBitRate(session, KemAppSourceAudio);
    // Two zero rates count as no change. The 64-bit sum cannot wrap to 0 when both are large.
    uint64_t sum = static_cast<uint64_t>(oldAudio) + r->audioReceiveRate;
    bool audioChanged = sum != 0 && KemAppRendererShowValueChanged(oldAudio, r->audioReceiveRate);
    KEM_LOG_DEBUG(LOG_CAT, "Actual BW for audio = %u BPS", r->audioReceiveRate);
    KEM_LOG_DEBUG(LOG_CAT, "AVG BW = %u BPS is used for resource allocation", r->averageBandwidth);
    bool changed = false;
    if (r->bandwidthMonitoringDisabled)
        KEM_LOG_DEBUG(LOG_CAT, "RX BW resource monitoring and control is disabled");
    else
        changed = OnReceiveBandwidthChange(r, audioChanged);
    if (r->cpuMonitoringDisabled)
        KEM_LOG_DEBUG(LOG_CAT, "CPU resource monitoring and control is disabled");
    else
    {
        uint32_t n = DynamicWindows(r);
        KemAppRendererShowSent sent[KEM_APP_RENDERER_SHOW_REQUESTS];
        // The ladder gets the requests last sent, not the ones being prepared, as the basis for
        // its next step.
        for (uint32_t k = 0; k < n; ++k)
            sent[k] = SentOf(r->lastSent[k]);
        r->ladder.averageCpu = r->cpuAverage;
        // Refreshed at each evaluation, so a callback that the application sets or removes after
        // initialisation is respected.
        r->ladder.resourceCallback = r->resourceCallback ? LadderCallback : nullptr;
        // The compound assignment evaluates the ladder even if the bandwidth has already changed
        // something; a short-circuiting "or" would skip its step in that case.
        changed |= KemAppRendererLadderApply(&r->ladder, n, sent, r->maxParticipants);
        r->cpuState = r->ladder.state;
        r->ladderStep = r->ladder.step;
    }
    // One allocation covers both causes. It picks up the new limits and the ladder's current cuts
    // together.
    if (changed)
    {
        uint32_t n = AllocateRequests(r);
        if (ShowModified(r, n, false))
            SendShowRequests(r, n, "Resource check: Show paramaters are send to the router");
    }
}

void KemAppRendererUpdateCpuUsage(KemAppRenderer* r, uint32_t percent)
{
    KemMutexGuard g(&r->resourceLock);
    // The flat average is the lasting value, so it is loaded before the sample is folded in and
    // stored afterwards. The ladder takes its step later, in KemAppRendererCheckResources.
    r->ladder.averageCpu = r->cpuAverage;
    KemAppRendererLadderUpdateCpuUsage(&r->ladder, percent);
    r->cpuAverage = r->ladder.averageCpu;
}

bool KemAppRendererUpdateDecodeLimitsAndApply(KemAppRenderer* r, bool force, bool apply)
{
    KemMutexGuard g(&r->resourceLock);
    return ApplyLimits(r, force, apply);
}

// A negative count selects automatic mode; 0 or more fixes the number. An update is requested only
// if the number or the mode really changed, so repeating a setting costs no new layout.
void KemAppRendererSetNumPreferredParticipants(KemAppRenderer* r, int32_t count)
{
    uint32_t before = r->numPreferred;
    bool autoBefore = r->numPreferredAuto;
    // Must be set before the automatic count below, which returns at once while the mode is off.
    r->numPreferredAuto = count < 0;
    if (count >= 0)
        r->numPreferred = static_cast<uint32_t>(count);
    else
        KemAppRendererCalcNumPreferred(r);
    if (before != r->numPreferred || autoBefore != static_cast<bool>(r->numPreferredAuto))
    {
        KEM_LOG_INFO(LOG_CAT, "Calling Renderer update");
        KemAppRendererUpdate(r, 0x1E);
    }
}

void KemAppRendererSetMaxParticipants(KemAppRenderer* r, uint32_t count)
{
    count = std::min(count, KemAppRendererMaxShowRequests);
    {
        KemMutexGuard g(&r->resourceLock);
        if (count == r->maxParticipants)
            return;
        // The participant limit depends on the maximum, so it is recomputed and stored under the
        // same hold of the lock. The router's list size follows after the lock is released.
        r->maxParticipants = count;
        KemAppRendererUpdateParticipantLimit(&LoadLimits(r));
        StoreLimits(r);
    }
    if (r->localParticipant)
        SetSelectedParticipantListSize(r);
}

void KemAppRendererSetMinDecodeStreams(KemAppRenderer* r, uint32_t count)
{
    KemMutexGuard g(&r->resourceLock);
    // Only stored; it takes effect when LoadLimits next hands it to a calculation.
    r->minDecodeStreams = count;
}

void KemAppRendererSetMinimumRemoteSourceBw(KemAppRenderer* r, uint32_t bitsPerSecond)
{
    KemMutexGuard g(&r->resourceLock);
    // Read by the next AllocateRequests, which passes it to the bandwidth split.
    r->minBandwidthPerWindow = bitsPerSecond;
    KEM_LOG_INFO(LOG_CAT, "Minimum Show BW set to %d bps", static_cast<int>(bitsPerSecond));
}

void KemAppRendererSetTemporalSpatialPreference(KemAppRenderer* r, bool temporal)
{
    KemMutexGuard g(&r->resourceLock);
    // The send history holds sizes, rates and bandwidth but not the trade-off, so a comparison
    // alone would not notice this change. The flag makes the next one send.
    if (static_cast<bool>(r->temporalPreference) != temporal)
        r->forceSend = 1;
    r->temporalPreference = temporal;
    KEM_LOG_INFO(LOG_CAT, temporal ? "Configured for temporal preferred scalling" : "Configured for spatial preferred scalling");
}

void KemAppRendererSetUnlimitedPixelRate(KemAppRenderer* r, bool on)
{
    KemMutexGuard g(&r->resourceLock);
    r->unlimitedPixelRate = on;
}

void KemAppRendererRecalculateCpuPixelRatePerStream(KemAppRenderer* r, uint32_t encodePixelRate, bool limitedBandwidth,
                                                    bool screenShare, bool applicationShare)
{
    KemMutexGuard g(&r->resourceLock);
    uint32_t perStream = KemAppRendererCpuPixelRatePerStream(encodePixelRate, limitedBandwidth, screenShare, applicationShare);
    // An unchanged cost ends here, before the forced recalculation of the limits.
    if (perStream == r->cpuPixelRatePerStream)
        return;
    KEM_LOG_INFO(LOG_CAT,
                 "Cpu pixel rate per stream is changed to %u from %u. Encode = %u, Screen Share = %u, appShare = %u, limited Bw = %u",
                 perStream, r->cpuPixelRatePerStream, encodePixelRate, screenShare ? 1u : 0u, applicationShare ? 1u : 0u,
                 limitedBandwidth ? 1u : 0u);
    r->cpuPixelRatePerStream = perStream;
    ApplyLimits(r, true, true);
}

void KemAppRendererResetReceiveBandwidth(KemAppRenderer* r, uint32_t userBandwidthBps)
{
    // The participant is told on every call, even when the value turns out to be unchanged below.
    if (r->localParticipant)
        KemLocalParticipantSetMaxReceiveBandwidth(r->localParticipant, userBandwidthBps);
    KemMutexGuard g(&r->resourceLock);
    if (userBandwidthBps == r->userBandwidth)
        return;
    KEM_LOG_INFO(LOG_CAT, "User pixel rate is changed in user bandwidth callback to %u from %u", userBandwidthBps,
                 r->userBandwidth);
    r->userBandwidth = userBandwidthBps;
    // The same factor of ten as for the measured bandwidth, with the same cap: 500,000,000 bit/s
    // gives 4294967295 instead of a wrapped product.
    r->userPixelRate = static_cast<uint32_t>(std::min<uint64_t>(10ull * userBandwidthBps, UINT32_MAX));
    ApplyLimits(r, false, true);
}

void KemAppRendererAllowHighDecodeRate(KemAppRenderer* r, bool allowed)
{
    KemMutexGuard g(&r->resourceLock);
    r->highDecodeRate = allowed;
    // Recomputes the limits only if the average bandwidth has moved since the last check. The new
    // frame rate setting itself is read by the next allocation.
    OnReceiveBandwidthChange(r, false);
}

// The switches are read by KemAppRendererCheckResources. Disabling the CPU side stops the ladder
// from moving but does not undo it: AllocateRequests goes on applying the cuts it holds.
void KemAppRendererControlResourceMonitoring(KemAppRenderer* r, bool cpuDisabled, bool bandwidthDisabled)
{
    KemMutexGuard g(&r->resourceLock);
    if (static_cast<bool>(r->cpuMonitoringDisabled) != cpuDisabled)
    {
        r->cpuMonitoringDisabled = cpuDisabled;
        KEM_LOG_INFO(LOG_CAT, "Resource monitoring for CPU is modified to %d", cpuDisabled ? 1 : 0);
    }
    if (static_cast<bool>(r->bandwidthMonitoringDisabled) != bandwidthDisabled)
    {
        r->bandwidthMonitoringDisabled = bandwidthDisabled;
        KEM_LOG_INFO(LOG_CAT, "Resource monitoring for RX BW is modified to %d", bandwidthDisabled ? 1 : 0);
    }
}

// Takes five words in the order read below and returns the high threshold now in force. With a
// null configuration the settings stay as they are, and the thresholds are only derived again from
// them.
uint32_t KemAppRendererSetCpuResourceManagerConfiguration(KemAppRenderer* r, const uint32_t* configuration)
{
    KemMutexGuard g(&r->resourceLock);
    if (configuration)
    {
        r->ladder.highDualCore = configuration[0];
        r->ladder.highQuadCore = configuration[1];
        r->ladder.cpuScoreThreshold = configuration[2];
        r->ladder.periodSeconds = configuration[3];
        r->ladder.consecutiveReadings = configuration[4];
    }
    uint32_t high = KemAppRendererLadderSetThresholds(&r->ladder, false);
    r->cpuThresholdHigh = r->ladder.high;
    r->cpuThresholdLow = r->ladder.low;
    return high;
}

void KemAppRendererProbeReceiveBandwidth(KemAppRenderer* r)
{
    uint32_t remote = 0;
    if (r->localParticipant)
    {
        KemVector_KemVoidPtr participants;
        KemVector_KemVoidPtrConstructDefault(&participants, r->allocator);
        KemLocalParticipantGetRemoteParticipants(r->localParticipant, &participants);
        // The list comes with a reference for each participant, released here as soon as it is
        // counted.
        for (void** it = participants.begin; it != participants.end; ++it)
        {
            ++remote;
            KemRemoteParticipantRelease(static_cast<KemRemoteParticipant*>(*it));
        }
        KemVector_KemVoidPtrDestruct(&participants);
    }
    bool probed = false;
    {
        KemMutexGuard g(&r->resourceLock);
        KemAppRendererProbeInput in;
        in.audioReceiveRateBps = r->audioReceiveRate;
        in.bandwidthPixelRate = r->bandwidthPixelRate;
        in.decodeLimit = static_cast<uint32_t>(r->decodeLimit);
        in.viewableCount = static_cast<uint32_t>(r->viewableStreams);
        in.userPixelRate = r->userPixelRate;
        in.cpuPixelRate = r->cpuPixelRate;
        in.userMaxParticipants = r->maxParticipants;
        in.remoteParticipants = remote;
        in.dynamicWindowsRequested = r->lastDynamicWindows;
        in.userBandwidthBps = r->userBandwidth;
        uint32_t target = KemAppRendererBandwidthProbeTarget(in);
        // A target of 0 means no probe is due and leaves everything unchanged. Otherwise it
        // replaces the smoothed average, so the next allocation shares out the higher figure, and
        // later samples are folded in starting from it.
        if (target != 0)
        {
            r->averageBandwidth = target;
            KemAppRendererCalcDecodeLimits(&LoadLimits(r), false);
            StoreLimits(r);
            probed = true;
        }
    }
    // Done after the lock is released, and only when the limits were recomputed for a probe.
    if (probed)
        SetSelectedParticipantListSize(r);
}
