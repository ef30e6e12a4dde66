// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include <cstdlib>
#include <new>

#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemLog.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppCapturerVideo.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
// Runs window and screen sharing through one shared code path, each kind with its own state: 0
// idle, 1 starting, 2 running, 3 stopping. StartShare claims the state, makes a local source,
// lists the share, adds the source to the participant and starts the capturer. Frames then pass
// from the capturer's callback to OnSample, which keeps the bit rate in step with the picture size
// and hands the frame to the media session. StopShare, a failed start and a closed window all end
// in FreeShare and then state 0. The state lock covers states and records, and is released around
// the calls to capturers and participant.
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

// Both kinds of share, told apart by these.
struct ShareKind
{
    // Selects the state, the record and the capturer that the shared functions work on.
    bool window;
    const char* alreadyRunning;
    const char* sourceFailed;
    const char* capturerFailed;
    // Used as a format string with the state as its one unsigned argument; the other messages are
    // printed through "%s".
    const char* notStopped;
    const char* stopped;
};
constexpr ShareKind kWindow = {true, "Window share start - appState is already running",
                               "Window share start - local source share failed",
                               "Window share start - KemWindowCapturerStart failed",
                               "Window share is not stopped because the state is %u", "Window share is stopped"};
constexpr ShareKind kScreen = {false, "Screen share start - desktopState is already running",
                               "Screen share start - local source share failed",
                               "Screen share start - KemDesktopCapturerStart failed",
                               "Screen share is not stopped because the state is %u", "Screen share is stopped"};

// Gives a pointer so that shared code can change either state; read and write through it under the
// state lock.
int32_t* StateOf(KemAppCapturer* c, const ShareKind& k)
{
    return k.window ? &c->windowShareState : &c->screenShareState;
}

KemAppShare** RecordOf(KemAppCapturer* c, const ShareKind& k)
{
    return k.window ? &c->windowShare : &c->screenShare;
}

// The added flag tells whether the source reached the participant, where it must be taken out
// before its reference is dropped. Callers unlist the share first and call this with the state
// lock released.
void FreeShare(KemAppCapturer* c, KemAppShare* s, bool added)
{
    if (!s)
        return;
    if (s->source)
    {
        if (added && c->localParticipant)
            KemLocalParticipantRemoveLocalSource(c->localParticipant, s->source);
        KemLocalSourceImplRemoveReference(s->source);
    }
    KemAllocatorDeallocate(c->allocator, s, sizeof(KemAppShare));
}

void OnSample(KemAppShare* s, KemVideoFrame* frame)
{
    if (!s || !frame || !s->source)
        return;
    // Sizes arrive signed and only the magnitude counts: a height of -1080 is taken as 1080.
    KemAppCapturerShareFrameSize(s, (uint32_t)std::abs(frame->width), (uint32_t)std::abs(frame->height));
    KemLocalParticipant* lp = s->capturer->localParticipant;
    KemClientMediaSession* m = lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
    if (m)
        KemClientMediaSessionProcessFrame(m, s->source->description.id, reinterpret_cast<KemMediaFrame*>(frame));
}

void OnWindowSample(KemWindowCapturer*, KemVideoFrame* frame, void* ud)
{
    OnSample(static_cast<KemAppShare*>(ud), frame);
}

void OnDesktopSample(KemDesktopCapturer*, KemVideoFrame* frame, void* ud)
{
    OnSample(static_cast<KemAppShare*>(ud), frame);
}

void OnWindowEvent(KemWindowCapturer*, uint32_t event, uint32_t, uint32_t, void* ud)
{
    if (event != KEM_WINDOW_EVENT_GONE)
        return;
    KemAppCapturer* c = static_cast<KemAppShare*>(ud)->capturer;
    KEM_LOG_INFO(Cat(), "Shared application window was closed");
    KemAppShare* s = nullptr;
    {
        KemMutexGuard g(&c->stateLock);
        // Taking the record and setting 3 under one lock means a StopShare at the same moment
        // finds a state other than 2 and returns, so the record is freed once.
        if (c->windowShareState == 2)
        {
            c->windowShareState = 3;
            s = c->windowShare;
            c->windowShare = nullptr;
        }
    }
    if (s)
    {
        // The capturer stopped itself when the window went; its thread is the caller here.
        FreeShare(c, s, true);
        KemMutexGuard g(&c->stateLock);
        // The state returns to 0 only after the source is gone, which keeps a new start out until
        // then.
        c->windowShareState = 0;
    }
    // Called without the state lock, so the application may call back into the getters here.
    if (c->eventCallback)
        c->eventCallback(c, KemAppCapturerEventSharedWindowClosed, nullptr, c->userData);
}

bool StartShare(KemAppCapturer* c, const ShareKind& k, uint32_t window, KemScreen* screen, const char* name)
{
    int32_t* state = StateOf(c, k);
    {
        KemMutexGuard g(&c->stateLock);
        // The test and the change to 1 share one lock hold; otherwise two starts could both see 0.
        if (*state != 0)
        {
            KEM_LOG_INFO(Cat(), "%s", k.alreadyRunning);
            return false;
        }
        *state = 1;
    }
    // Undoes a start at any stage: unlist, free, then state 0. Early failures come before the
    // share is listed, hence the comparison with the record.
    auto fail = [&](KemAppShare* s, bool added) {
        {
            KemMutexGuard g(&c->stateLock);
            if (s && *RecordOf(c, k) == s)
                *RecordOf(c, k) = nullptr;
        }
        FreeShare(c, s, added);
        KemMutexGuard g(&c->stateLock);
        *state = 0;
        return false;
    };
    KemLocalParticipant* lp = c->localParticipant;
    void* mem = KemAllocatorAllocate(c->allocator, sizeof(KemAppShare));
    if (!mem)
        return fail(nullptr, false);
    // The last size starts as 0x0, so the first real frame counts as a size change and sets the
    // bit rate.
    KemAppShare* s = new (mem) KemAppShare{c, nullptr, nullptr, 0, 0};
    if (!lp || !KemLocalSourceConstruct(&s->source, KemMediaTypeApplication, name ? name : "", s, lp, c->allocator))
    {
        KEM_LOG_INFO(Cat(), "%s", k.sourceFailed);
        return fail(s, false);
    }
    {
        // Listed while it starts: the call may make the share's encoder as soon as the source
        // is added, before the capturer runs.
        KemMutexGuard g(&c->stateLock);
        *RecordOf(c, k) = s;
        c->shareEncoderExpected = 1;
    }
    if (KemLocalParticipantAddLocalSource(lp, s->source) != 0)
    {
        KEM_LOG_INFO(Cat(), "%s", k.sourceFailed);
        return fail(s, false);
    }
    bool started = false;
    if (k.window)
    {
        // Built on first use and kept for later shares; after a failed construction the flag stays
        // false and the next start tries again.
        if (!c->windowCapturerBuilt)
            c->windowCapturerBuilt = KemWindowCapturerConstruct(&c->windowCapturer, c->allocator) != nullptr;
        // The rate becomes a frame interval in nanoseconds: 30 gives 33333333. It is read here, at
        // the start of the share.
        started = c->windowCapturerBuilt &&
                  KemWindowCapturerStart(&c->windowCapturer, &window, &OnWindowSample, &OnWindowEvent, 1,
                                         KEM_TIME_NS_PER_S / c->windowShareRate, s);
    }
    else
    {
        if (!c->desktopCapturerBuilt)
            c->desktopCapturerBuilt = KemDesktopCapturerConstruct(&c->desktopCapturer, c->allocator) != nullptr;
        started = c->desktopCapturerBuilt && KemDesktopCapturerStart(&c->desktopCapturer, screen, &OnDesktopSample, 1,
                                                                      KEM_TIME_NS_PER_S / c->desktopShareRate, s);
    }
    if (!started)
    {
        KEM_LOG_INFO(Cat(), "%s", k.capturerFailed);
        return fail(s, true);
    }
    KemMutexGuard g(&c->stateLock);
    *state = 2;
    return true;
}

void StopShare(KemAppCapturer* c, const ShareKind& k)
{
    int32_t* state = StateOf(c, k);
    KemAppShare* s = nullptr;
    {
        KemMutexGuard g(&c->stateLock);
        // A share that is still starting (1) or already stopping (3) is left alone too.
        if (*state != 2)
        {
            KEM_LOG_INFO(Cat(), k.notStopped, (unsigned)*state);
            return;
        }
        *state = 3;
        s = *RecordOf(c, k);
        *RecordOf(c, k) = nullptr;
    }
    // The capturer has the share as its callback argument, so it is stopped before the share is
    // freed.
    if (k.window)
        KemWindowCapturerStop(&c->windowCapturer);
    else
        KemDesktopCapturerStop(&c->desktopCapturer);
    FreeShare(c, s, true);
    {
        KemMutexGuard g(&c->stateLock);
        *state = 0;
    }
    KEM_LOG_INFO(Cat(), "%s", k.stopped);
}

void SetRate(KemAppCapturer* c, uint32_t* field, uint32_t rate, const char* message)
{
    // Rates outside 1..30 are ignored. The lower bound matters because StartShare divides by the
    // stored rate.
    if (rate < 1 || rate > 30)
        return;
    KemMutexGuard g(&c->stateLock);
    if (*field == rate)
        return;
    *field = rate;
    KEM_LOG_INFO(Cat(), message, (int)rate);
}
} // namespace

bool KemAppCapturerStartWindowShare(KemAppCapturer* c, uint32_t window, const char* name)
{
    return StartShare(c, kWindow, window, nullptr, name);
}

void KemAppCapturerStopWindowShare(KemAppCapturer* c)
{
    StopShare(c, kWindow);
}

bool KemAppCapturerStartScreenShare(KemAppCapturer* c, void*, KemScreen* screen)
{
    // Refused before the state is touched, so nothing needs undoing.
    if (!screen)
    {
        KEM_LOG_WARNING(Cat(), "Screen share start - Invalid paramater");
        return false;
    }
    return StartShare(c, kScreen, 0, screen, "Desktop");
}

void KemAppCapturerStopScreenShare(KemAppCapturer* c)
{
    StopShare(c, kScreen);
}

void KemAppCapturerSetWindowShareFps(KemAppCapturer* c, uint32_t rate)
{
    SetRate(c, &c->windowShareRate, rate, "Window share FPS is set to %d bps");
}

void KemAppCapturerSetDesktopShareFps(KemAppCapturer* c, uint32_t rate)
{
    SetRate(c, &c->desktopShareRate, rate, "Desktop share FPS is set to %d bps");
}

int32_t KemAppCapturerGetWindowShareState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->windowShareState;
}

int32_t KemAppCapturerGetScreenShareState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->screenShareState;
}

// Returns the rate for the size on every call, but tells the session only when the size changed.
uint32_t KemAppCapturerShareFrameSize(KemAppShare* s, uint32_t width, uint32_t height)
{
    const uint32_t rate = KemAppCapturerShareBitRate(width, height);
    {
        // Under the state lock so that the application may read the size while frames arrive.
        KemMutexGuard g(&s->capturer->stateLock);
        if (width == s->lastWidth && height == s->lastHeight)
            return rate;
        s->lastWidth = width;
        s->lastHeight = height;
    }
    KemLocalParticipant* lp = s->capturer->localParticipant;
    KemClientMediaSession* m = lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
    if (m && s->source)
        KemClientMediaSessionSetMaxEncodeBitRateSource(m, s->source->description.id, rate);
    // Both sides are rounded up to multiples of 64 first: 3840x2160 counts as 3840x2176 = 8355840
    // and passes, 5120x2880 = 14745600 is logged. The share goes on either way.
    if ((uint64_t)((width + 63) / 64 * 64) * ((height + 63) / 64 * 64) > 10240000)
        KEM_LOG_WARNING(Cat(), "Windows resolution (%dx%d) too big to encode/share", (int)height, (int)width);
    return rate;
}

bool KemAppCapturerGetShareSize(KemAppCapturer* c, bool window, uint32_t* width, uint32_t* height)
{
    KemMutexGuard g(&c->stateLock);
    const KemAppShare* s = window ? c->windowShare : c->screenShare;
    // Without a share the outputs stay untouched; a share that has had no frame yet reports 0x0.
    if (!s)
        return false;
    *width = s->lastWidth;
    *height = s->lastHeight;
    return true;
}
