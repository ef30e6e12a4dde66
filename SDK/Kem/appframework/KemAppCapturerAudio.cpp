// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The capturer's microphone: selection with its processing chain, capture and sending through
// the audio encoder thread, mute, DTMF and the system's volume of the microphone.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Audio/KemAudioResampler.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemLog.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

struct KemAppAudioEvent
{
    uint32_t type; // 1: audio frame
    uint8_t hasFrame;
    KemMediaFrame frame;
    KemTime queued; // monotonic; what the queue and the encoder add to the delay
};

const char* DeviceName(KemAudioCapturer* m)
{
    return KemStringGetCStr(KemAudioCapturerGetName(m));
}

// The destructor runs before the memory goes back, and the pointer is cleared through its
// reference, so freeing a part twice or freeing one that was never built does nothing.
template <typename T> void Free(KemAllocator* a, T*& p, void (*destruct)(T*))
{
    if (!p)
        return;
    destruct(p);
    KemAllocatorDeallocate(a, p, sizeof(T));
    p = nullptr;
}

// Holding the chain lock makes this wait until a frame that is inside the chain has left it. The
// chain lock is the last in the lock order, so no other capturer lock may be taken while it is
// held.
void DestroyChain(KemAppCapturer* c)
{
    KemMutexGuard chain(&c->chainLock);
    Free(c->allocator, c->activityDetector, &KemAudioActivityDetectorDestruct);
    Free(c->allocator, c->agc, &KemAudioOldAgcDestruct);
    Free(c->allocator, c->spectral, &KemAudioSpectralProcessorDestruct);
    Free(c->allocator, c->systemGain, &KemAudioSystemAutoGainDestruct);
}

// Raw memory, with no constructor run; the part's own Construct function has to fill it. When that
// refuses, the caller gives the memory back directly, without the part's destructor.
template <typename T> T* Allocate(KemAllocator* a)
{
    return static_cast<T*>(KemAllocatorAllocate(a, sizeof(T)));
}

// Builds (or rebuilds) the activity detector for the rate and channels; null when refused.
bool BuildDetector(KemAppCapturer* c, uint32_t rate, uint32_t channels)
{
    // The old detector goes first, so a refusal leaves none rather than one for the wrong format.
    // The caller must hold the chain lock, as BuildChain and KemAppCapturerProcessAudio do.
    Free(c->allocator, c->activityDetector, &KemAudioActivityDetectorDestruct);
    auto* d = Allocate<KemAudioActivityDetector>(c->allocator);
    // The third argument is 10 ms of samples over all channels: 32000 Hz mono gives 32000 * 1 * 10
    // / 1000 = 320, stereo 640.
    if (d && !KemAudioActivityDetectorConstruct(d, rate, channels, rate * channels * 10 / 1000, c->allocator))
    {
        KemAllocatorDeallocate(c->allocator, d, sizeof(*d));
        d = nullptr;
    }
    c->activityDetector = d;
    return d != nullptr;
}

// The software AGC over frames of frameLength samples; keeps the target it had.
bool BuildAgc(KemAppCapturer* c, uint32_t rate, uint32_t channels, uint32_t frameLength)
{
    int32_t target = 77;
    bool enabled = true;
    // Target and on/off state are carried over only when the gain control is rebuilt in place, as
    // happens for a changed frame format. After DestroyChain there is nothing to read, so the new
    // one starts enabled with target 77.
    if (c->agc)
    {
        target = c->agc->targetIndex;
        enabled = KemAudioOldAgcIsEnabled(c->agc);
    }
    Free(c->allocator, c->agc, &KemAudioOldAgcDestruct);
    auto* agc = Allocate<KemAudioOldAgc>(c->allocator);
    if (agc && !KemAudioOldAgcConstruct(agc, rate, channels, frameLength, target))
    {
        KemAllocatorDeallocate(c->allocator, agc, sizeof(*agc));
        agc = nullptr;
    }
    if (agc && enabled)
        KemAudioOldAgcEnable(agc);
    c->agc = agc;
    // Remembered so that KemAppCapturerProcessAudio can compare it with the sample count of each
    // frame and rebuild when they differ.
    c->agcFrameLength = agc ? frameLength : 0;
    return agc != nullptr;
}

bool BuildSpectral(KemAppCapturer* c, uint32_t rate)
{
    Free(c->allocator, c->spectral, &KemAudioSpectralProcessorDestruct);
    auto* p = Allocate<KemAudioSpectralProcessor>(c->allocator);
    // The processor is made for exactly one 40 ms block; KemAppCapturerProcessAudio therefore
    // gives it only mono frames of that length.
    if (p && !KemAudioSpectralProcessorConstruct(p, KemAppCapturerAudioBlockSamples(rate), rate, c->allocator))
    {
        KemAllocatorDeallocate(c->allocator, p, sizeof(*p));
        p = nullptr;
    }
    if (p)
        KemAudioSpectralProcessorEnable(p);
    c->spectral = p;
    return p != nullptr;
}

// The chain for a microphone of that format. Parts that refuse the format stay off (logged).
void BuildChain(KemAppCapturer* c, uint32_t rate, uint32_t channels)
{
    KemMutexGuard chain(&c->chainLock);
    if (!BuildDetector(c, rate, channels))
        KEM_LOG_WARNING(Cat(), "Activity detector is not available at %u Hz", (unsigned)rate);
    // The frame length counts the samples of all channels: 48000 Hz stereo gives 1920 * 2 = 3840,
    // the same measure as the frame's sample count.
    if (!BuildAgc(c, rate, channels, KemAppCapturerAudioBlockSamples(rate) * channels))
        KEM_LOG_WARNING(Cat(), "Software AGC is not available at %u Hz", (unsigned)rate);
    if (!BuildSpectral(c, rate))
        KEM_LOG_WARNING(Cat(), "Spectral processor is not available at %u Hz", (unsigned)rate);
    auto* g = Allocate<KemAudioSystemAutoGain>(c->allocator);
    if (g && !KemAudioSystemAutoGainConstruct(g))
    {
        KemAllocatorDeallocate(c->allocator, g, sizeof(*g));
        g = nullptr;
    }
    // Unlike the three builders above, this overwrites the pointer without freeing what it held,
    // so DestroyChain must have run before a chain is built again.
    c->systemGain = g;
    c->chainRate = rate;
    c->chainChannels = channels;
}

// The borrowed echo suppressor is made for the microphone's blocks before capture starts;
// rebuilding it while frames run would race with the far end feeding it.
void FitEchoSuppressor(KemAppCapturer* c, uint32_t rate)
{
    KemAudioAES* aes = c->echoSuppressor;
    const uint32_t block = KemAppCapturerAudioBlockSamples(rate);
    // Nothing to do without a call's suppressor, or when it already has this rate and block size.
    // That keeps its learned state across most restarts.
    if (!aes || (aes->rate == rate && aes->B == block))
        return;
    // Construction starts the suppressor afresh in the same memory, so its on/off state, stream
    // count and allocator are saved first and put back afterwards.
    const bool on = KemAudioAesIsAesOn(aes);
    const uint32_t streams = KemAudioAesGetStreamNum(aes);
    KemAllocator* a = aes->allocator;
    KemAudioAESDestruct(aes);
    // 40 ms blocks with a third length of 50 ms: at 16000 Hz the block is 640 samples and the
    // other value 800. The fallback numbers below follow the same rule for 32000 Hz (1280 and
    // 1600). With the fallback in place the microphone's frames no longer match rate and block,
    // and KemAppCapturerProcessAudio passes them by the suppressor.
    if (!KemAudioAESConstruct(aes, block, rate, rate / 1000 * 50, a))
    {
        // Keep a working suppressor at its first rate rather than none.
        KemAudioAESConstruct(aes, 1280, 32000, 1600, a);
        KEM_LOG_ERROR(Cat(), "Echo suppressor cannot run at %u Hz", (unsigned)rate);
    }
    KemAudioAesSetStreamNum(aes, streams);
    if (on)
        KemAudioAesSetAesOn(aes);
}

// Destroys the frame only if its copy succeeded, so this also serves for an event whose
// construction was broken off halfway.
void DestroyEvent(KemAllocator* a, KemAppAudioEvent* e)
{
    if (e->hasFrame)
        KemMediaFrameDestruct(&e->frame);
    e->~KemAppAudioEvent();
    KemAllocatorDeallocate(a, e, sizeof(*e));
}

int32_t AudioEncoderThreadEntry(KemThread*, void* userData)
{
    auto* t = static_cast<KemAppAudioEncoderThread*>(userData);
    if (!t)
    {
        KEM_LOG_ERROR(Cat(), "Audio encode thread existing - Invalid paramter");
        return 0;
    }
    for (;;)
    {
        void* item = nullptr;
        const KemQueueStatus st = KemQueuePop(&t->queue, &item);
        auto* e = static_cast<KemAppAudioEvent*>(item);
        // This status still delivers an event: the queue was stopped with entries left. The thread
        // drops this one unsent and ends; KemAudioEncodeThreadStop clears the rest.
        if (st == KemQueueStatusStopped)
        {
            DestroyEvent(t->allocator, e);
            return 0;
        }
        if (st == KemQueueStatusStoppedAndEmpty)
            return 0;
        if (st != KemQueueStatusOk)
        {
            KEM_LOG_ERROR(Cat(), "Audio encode thread KemQueuePop() returned unknown status of %u!", (unsigned)st);
            return 0;
        }
        if (e->type == 1 && e->hasFrame)
        {
            KemLocalSource* s = nullptr;
            uint32_t id = 0;
            {
                // Only while the source is sending: a mute takes it out of the call (and an
                // unmute gives it a new id), and the slot empties when the call goes.
                KemMutexGuard g(&t->capturer->stateLock);
                if (t->capturer->microphoneSendState == 2 && (s = *t->source) != nullptr)
                {
                    // The reference keeps the source alive once the state lock is released, so the
                    // encoding below runs without blocking mute, stop or the microphone's
                    // callback. The id is copied under the same lock because it can change with
                    // the next unmute.
                    KemLocalSourceImplAddReference(s);
                    id = s->description.id;
                }
            }
            KemLocalParticipant* lp = s ? s->localParticipant : nullptr;
            KemClientMediaSession* m = lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
            if (m)
            {
                KemClientMediaSessionProcessFrame(m, id, &e->frame);
                // Taken after the media session has returned, so the traced delay covers the wait
                // in the queue as well as the encoding. Frames that found no source or session are
                // not counted.
                const KemTime now = KemTimeGetCurrentMonotonicTime();
                KemAudioDelayTraceAdd(&t->delayTrace, now, now - e->queued);
            }
            if (s)
                KemLocalSourceImplRemoveReference(s);
        }
        else if (e->type != 1)
            KEM_LOG_ERROR(Cat(), "Unknown event type (%u) in audio encode thread Queue", (unsigned)e->type);
        DestroyEvent(t->allocator, e);
    }
}

// Raising a thread's priority needs CAP_SYS_NICE; without it the thread keeps the default.
bool MayRaisePriority()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    unsigned long long caps = 0;
    bool found = false;
    // The CapEff line holds the effective capabilities as a hexadecimal mask. CAP_SYS_NICE is bit
    // 23, so a mask of 800000 passes. When /proc cannot be read or the line is absent, the answer
    // is no.
    while (!found && std::fgets(line, sizeof line, f))
        found = std::sscanf(line, "CapEff: %llx", &caps) == 1;
    std::fclose(f);
    return found && (caps & (1ull << 23)) != 0;
}

// Half away from zero.
int32_t RoundHalfAway(double v)
{
    // For example -40.5 becomes -floor(41.0) = -41 and 40.5 becomes 41, so negative levels round
    // as far from zero as positive ones.
    return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// Moves the system's microphone volume by the step the analysis asks for. It runs on the
// microphone's thread with the chain lock held, once per captured frame while both gain controls
// are on.
void SystemAudioCaptureAutoGain(KemAppCapturer* c, const int16_t* samples, uint32_t count, uint32_t channels,
                                int32_t speech)
{
    KemAudioSystemAutoGain* g = c->systemGain;
    KemAudioCapturer* m = c->microphone;
    if (!g || !m)
        return;
    const int32_t step = KemAudioSystemAutoGainAnalyse(g, samples, count, channels, speech);
    uint32_t volume = 0;
    // The volume is read only when there is a step to make or a change is forced. An unreadable
    // volume or one above 100 counts as no step: the gain control is told 0 and the device stays
    // untouched.
    if ((step == 0 && !KemAudioSystemAutoGainIsForced(g)) || !KemAppGetMicrophoneMasterVolume(m, &volume) ||
        volume > 100)
    {
        KemAudioSystemAutoGainNextVolume(g, 0);
        return;
    }
    KemAudioSystemAutoGainRecordVolume(g, (int32_t)volume);
    const int32_t target = KemAudioSystemAutoGainNextVolume(g, step);
    if (target != (int32_t)volume)
    {
        KEM_LOG_DEBUG(KemAudioSystemAutoGainGetLogCategory(), "system audio gain changed from %d to %d", (int)volume,
                      (int)target);
        // Reads the volume back after setting it, so the gain control goes on from what the device
        // reports rather than from what was asked. Values above 100 are capped.
        if (KemAppSetMicrophoneMasterVolume(m, (uint32_t)target) && KemAppGetMicrophoneMasterVolume(m, &volume))
            KemAudioSystemAutoGainRecordVolume(g, (int32_t)std::min<uint32_t>(volume, 100));
    }
    KemAudioSystemAutoGainReset(g, 1);
}

// Starts capture; send says whether frames go to a local source through the encoder thread.
bool StartMicrophone(KemAppCapturer* c, bool send)
{
    KemAppMicrophoneContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        // Starting a running microphone succeeds without doing anything. A start during another
        // start or a stop fails, as it does without a selected microphone. State 1, set under the
        // same lock, keeps a second caller out while the slow work below runs unlocked.
        if (c->microphoneState == 2)
            return true;
        if (c->microphoneState != 0 || !c->microphone)
            return false;
        c->microphoneState = 1;
        ctx = c->microphoneContext;
        if (send && !ctx->source)
        {
            // No call: nothing to capture for.
            c->microphoneState = 0;
            return true;
        }
    }
    // Done before the device starts, while no captured frame can reach the suppressor. The reset
    // drops the echo state of the previous capture.
    if (c->echoSuppressor)
    {
        FitEchoSuppressor(c, ctx->rate);
        if (KemAudioAesIsAesOn(c->echoSuppressor))
            KemAudioAESReset(c->echoSuppressor);
    }
    // Takes the state lock itself, so it must be called with that lock released. It resets only
    // the microphone state; whatever was already added or started has to be undone before.
    auto fail = [c]() {
        KemMutexGuard g(&c->stateLock);
        c->microphoneState = 0;
        return false;
    };
    bool added = false;
    if (send)
    {
        // The source joins the call before the encoder thread starts. Each failure further down
        // undoes the completed steps, so a failed start leaves the source out of the call and the
        // state at 0.
        added = c->localParticipant && KemLocalParticipantAddLocalSource(c->localParticipant, ctx->source) == 0;
        if (!added)
        {
            KEM_LOG_ERROR(Cat(), "Microphone start - local audio source could not be started");
            return fail();
        }
        // The thread gets the address of the context's source slot, not the source itself. It sees
        // when the slot is emptied, but the context must outlive the thread.
        if (!KemAudioEncodeThreadStart(c, &ctx->source))
        {
            KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
            return fail();
        }
    }
    {
        KemMutexGuard g(&c->stateLock);
        // The device's thread checks these before it processes a frame.
        c->microphoneSendState = 2;
        // Both states are 2 before the device starts because KemAppCapturerProcessAudio drops
        // frames in any other state; set afterwards, the first blocks would be lost.
        c->microphoneState = 2;
    }
    if (!KemAudioCapturerStart(c->microphone, &KemAppCapturerProcessAudio, ctx->rate, ctx->channels,
                               ctx->bitsPerSample, ctx->packetInterval, c))
    {
        KEM_LOG_ERROR(Cat(), "Microphone %s could not be started", DeviceName(c->microphone));
        {
            KemMutexGuard g(&c->stateLock);
            c->microphoneSendState = 0;
        }
        KemAudioEncodeThreadStop(c);
        if (added)
            KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
        return fail();
    }
    return true;
}
} // namespace

void KemAppCapturerOnAudioEncoderCreated(KemAppCapturer* c, uint32_t rate, uint32_t channels)
{
    KemAppMicrophoneContext* ctx;
    bool running;
    {
        KemMutexGuard g(&c->stateLock);
        ctx = c->microphoneContext;
        // An encoder that already matches the context must not restart the device, nor may a
        // report with a zero rate or channel count replace a usable format.
        if (!ctx || rate == 0 || channels == 0 || (ctx->rate == rate && ctx->channels == channels))
            return;
        KEM_LOG_DEBUG(Cat(), "Restarting microphone due audio Encoder configuration callback");
        ctx->rate = rate;
        ctx->channels = channels;
        running = c->microphoneState == 2;
        if (running)
            c->microphoneState = 1; // frames stop being processed while the device restarts
    }
    // With the microphone stopped, the new format in the context is enough: the next start opens
    // the device with it and fits the suppressor. The chain still has the old format then, and
    // KemAppCapturerProcessAudio rebuilds its parts on the first frame that differs.
    if (!running)
        return;
    // The device stops before the suppressor and the chain are replaced. The encoder thread and
    // the local source stay as they are, so the call keeps its source through the restart.
    KemAudioCapturerStop(c->microphone);
    FitEchoSuppressor(c, rate);
    DestroyChain(c);
    BuildChain(c, rate, channels);
    bool started;
    {
        KemMutexGuard g(&c->stateLock);
        // As in StartMicrophone, the state is set before the device can deliver. It is also what
        // KemAppCapturerStopMicrophone needs below: that returns at once unless the state is 2.
        c->microphoneState = 2;
    }
    started = KemAudioCapturerStart(c->microphone, &KemAppCapturerProcessAudio, rate, channels, ctx->bitsPerSample,
                                    ctx->packetInterval, c);
    if (!started)
    {
        KEM_LOG_ERROR(Cat(), "Microphone %s could not be restarted at %u Hz", DeviceName(c->microphone),
                      (unsigned)rate);
        // The device did not start, so it is not stopped again; this ends the encoder thread and
        // takes the source out of the call.
        KemAppCapturerStopMicrophone(c, true);
    }
}

uint32_t KemAppCapturerAudioBlockSamples(uint32_t rate)
{
    // The division comes first, so the block is a multiple of whole samples per millisecond: 48000
    // Hz gives 48 * 40 = 1920, 44100 Hz gives 44 * 40 = 1760 rather than 1764. Rates below 1000
    // give 0.
    return rate / 1000 * 40;
}

bool KemAppCapturerSetMicrophone(KemAppCapturer* c, KemAudioCapturer* microphone, bool keepDevice)
{
    // Held through the whole change, so two selections cannot mix their stop, free and start
    // steps. The state lock is taken only for short stretches inside it.
    KemMutexGuard sw(&c->microphoneSwitchLock);
    int32_t was;
    {
        KemMutexGuard g(&c->stateLock);
        if (microphone == c->microphone)
            return true;
        // Remembered before the stop resets it; it decides at the end whether the new microphone
        // has to start.
        was = c->microphoneState;
    }
    if (c->microphone)
    {
        // Stopping comes first because the encoder thread reads the source slot inside the context
        // that is freed below.
        KemAppCapturerStopMicrophone(c, keepDevice);
        KemAppMicrophoneContext* old;
        {
            KemMutexGuard g(&c->stateLock);
            old = c->microphoneContext;
            // Cleared under the state lock before the memory is freed, so those who look up the
            // context under that lock find null instead of a freed record.
            c->microphoneContext = nullptr;
            c->microphone = nullptr;
        }
        if (old->source)
            KemLocalSourceImplRemoveReference(old->source);
        KemAllocatorDeallocate(c->allocator, old, sizeof(*old));
        DestroyChain(c);
    }
    if (!microphone)
        return true;
    auto* ctx = Allocate<KemAppMicrophoneContext>(c->allocator);
    if (!ctx)
        return false;
    *ctx = KemAppMicrophoneContext{c,
                                   nullptr,
                                   KemAudioCapturerGetSampleRate(microphone),
                                   1,
                                   KemAudioCapturerGetBitsPerSample(microphone),
                                   KemAudioCapturerGetPacketInterval(microphone)};
    // Built before the microphone is published under the state lock, so a start cannot find the
    // microphone selected but its chain not built. Capture begins in mono; the encoder can ask for
    // another format later through KemAppCapturerOnAudioEncoderCreated.
    BuildChain(c, ctx->rate, ctx->channels);
    {
        KemMutexGuard g(&c->stateLock);
        // Without a call the source stays null and attaching a participant makes it later. A
        // source that cannot be made is only logged: the microphone remains selected, and
        // KemAppCapturerStartAudio then leaves it idle.
        if (c->localParticipant &&
            !KemLocalSourceConstruct(&ctx->source, KemMediaTypeAudio, DeviceName(microphone), ctx,
                                     c->localParticipant, c->allocator))
            KEM_LOG_ERROR(Cat(), "Local source for media type 1 could not be created");
        c->microphone = microphone;
        c->microphoneContext = ctx;
    }
    // Only a microphone that was running is restarted. If the new one cannot start, the selection
    // is undone completely and no microphone is selected, not even the previous one.
    if (was == 2 && !KemAppCapturerStartAudio(c))
    {
        KemMutexGuard g(&c->stateLock);
        c->microphone = nullptr;
        c->microphoneContext = nullptr;
        if (ctx->source)
            KemLocalSourceImplRemoveReference(ctx->source);
        KemAllocatorDeallocate(c->allocator, ctx, sizeof(*ctx));
        DestroyChain(c);
        return false;
    }
    return true;
}

KemAudioCapturer* KemAppCapturerGetMicrophone(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->microphone;
}

bool KemAppCapturerStartAudio(KemAppCapturer* c)
{
    return StartMicrophone(c, true);
}

bool KemAppCapturerStartMicrophoneForTest(KemAppCapturer* c)
{
    return StartMicrophone(c, false);
}

// Ends in a fixed order: device, encoder thread, then the source's place in the call. It works
// outside the state lock because the encoder thread takes that lock for its events.
void KemAppCapturerStopMicrophone(KemAppCapturer* c, bool keepDevice)
{
    bool sending;
    KemAppMicrophoneContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        // Cleared even when there is nothing to stop, so a mute does not carry over into the next
        // start.
        c->muteRequest = 0;
        if (c->microphoneState != 2 || (c->microphoneSendState != 0 && c->microphoneSendState != 2))
            return;
        c->microphoneState = 3;
        sending = c->microphoneSendState == 2;
        ctx = c->microphoneContext;
    }
    // A device kept running goes on calling KemAppCapturerProcessAudio, which drops its frames
    // because the state is no longer 2.
    if (!keepDevice)
        KemAudioCapturerStop(c->microphone);
    KemAudioEncodeThreadStop(c);
    // A muted microphone has send state 0 and its source has already left the call, so it is not
    // removed a second time.
    if (sending && ctx->source && c->localParticipant)
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
    KemMutexGuard g(&c->stateLock);
    c->microphoneSendState = 0;
    c->microphoneState = 0;
}

// Takes the source out of the call while device and encoder thread keep running. From then on the
// capture callback drops frames before the chain, so the measured level stands still.
bool KemAppCapturerMuteMicrophone(KemAppCapturer* c)
{
    KemAppMicrophoneContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        // The request is kept even when nothing is being sent. After a mute on an idle microphone,
        // a later start still reaches send state 2, and KemAppCapturerProcessAudio then processes
        // the frames but withholds them. The same covers a mute that arrives while an unmute is at
        // state 1.
        c->muteRequest = 1;
        if (c->microphoneSendState != 2)
            return true;
        c->microphoneSendState = 3;
        ctx = c->microphoneContext;
    }
    if (ctx->source && c->localParticipant)
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
    KemMutexGuard g(&c->stateLock);
    c->microphoneSendState = 0;
    return true;
}

bool KemAppCapturerUnmuteMicrophone(KemAppCapturer* c)
{
    KemAppMicrophoneContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        // When the mute was only this flag, with send state 2, clearing it is all that is needed
        // and frames flow again.
        c->muteRequest = 0;
        if (c->microphoneState != 2 || c->microphoneSendState != 0)
            return true;
        c->microphoneSendState = 1;
        ctx = c->microphoneContext;
    }
    const bool ok = ctx->source && c->localParticipant &&
                    KemLocalParticipantAddLocalSource(c->localParticipant, ctx->source) == 0;
    KemMutexGuard g(&c->stateLock);
    // The result is true in either case; the send state shows whether the source came back into
    // the call.
    c->microphoneSendState = ok ? 2 : 0;
    return true;
}

int32_t KemAppCapturerGetMicrophoneState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->microphoneState;
}

int32_t KemAppCapturerGetMicrophoneSendState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->microphoneSendState;
}

int32_t KemAppCapturerGetMicrophoneLevel(KemAppCapturer* c)
{
    return c->microphoneLevel.load();
}

void KemAppCapturerSetAudioLevelOff(KemAppCapturer* c, int32_t value)
{
    c->audioLevelOff = value;
}

bool KemAppCapturerSendDtmfTone(KemAppCapturer* c, char tone, uint32_t milliseconds)
{
    uint32_t rate;
    {
        KemMutexGuard g(&c->stateLock);
        if (!c->microphoneContext)
            return false;
        rate = c->microphoneContext->rate;
    }
    // The tone is only queued here. KemAppCapturerProcessAudio writes it into the signal, so it
    // sounds once frames are being processed.
    return KemAudioDtmfGeneratorAddTone(&c->dtmf, tone, milliseconds, rate);
}

int32_t KemAppCapturerSmoothLevel(int32_t level, int32_t x)
{
    if (x < level)
    {
        // A fall moves a quarter of the way, but at most 1 dB: from -40 with x = -80 the quarter
        // step gives -50, and the limit makes it -41. A drop of a single dB is rounded away: from
        // -40 with x = -41 the mean is -40.25, which stays -40.
        const int32_t next = std::max(RoundHalfAway((x + 3.0 * level) / 4.0), level - 1);
        // The floor is -96, or the level itself when that is already lower: -96 stays -96 however
        // quiet the frame, and the starting value of -100 is held rather than lifted by silence.
        return std::max(next, std::min(level, -96));
    }
    // The new value weighs 127 of 128 parts: from -60 with x = -20 the result is -2600 / 128 =
    // -20.3, rounded to -20. An equal x leaves the level unchanged.
    return RoundHalfAway((level + 127.0 * x) / 128.0);
}

void KemAppCapturerProcessAudio(KemAudioCapturer* device, KemMediaFrame* frame, void* userData)
{
    auto* c = static_cast<KemAppCapturer*>(userData);
    if (!c || !frame)
        return;
    bool mute;
    {
        // A device kept running after another was selected is not listened to.
        KemMutexGuard g(&c->stateLock);
        if (c->microphoneState != 2 || c->microphoneSendState != 2 || device != c->microphone)
            return;
        // Copied under the state lock, which is released before the chain lock is taken; the chain
        // can take long, and holding both would block starts and stops.
        mute = c->muteRequest != 0;
    }
    // A selection change frees the chain only once the frame is through it; a detach clears the
    // borrowed suppressor and then waits here, so it is read inside.
    KemMutexGuard chain(&c->chainLock);
    KemAudioAES* aes = c->echoSuppressor.load();
    KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
    // The chain and the tone generator work on 16-bit samples in place; a frame of any other
    // format is dropped whole, neither measured nor sent.
    if (!pcm || KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
        return;
    int16_t* samples = KemAudioPcmBufferGetSamples(pcm);
    const uint32_t count = KemAudioPcmBufferGetSampleCount(pcm);
    // At least 1, because the sample count is divided by it further down.
    const uint32_t channels = std::max(1u, KemAudioPcmBufferGetChannels(pcm));
    const uint32_t rate = KemAudioPcmBufferGetSamplingRate(pcm);
    const bool aesOn = aes && KemAudioAesIsAesOn(aes);
    // The suppressor takes whole blocks of its own format only.
    const bool aesFits = aesOn && aes->rate == rate && aes->B == count && channels == 1;
    const bool agcOn = KemAudioOldAgcIsEnabled(c->agc);
    const bool chainMuted = KemAudioOldAgcIsMuted(c->agc);
    int32_t x = frame->level;
    // A muted chain still gives the suppressor its block, with all activity flags 0, and then
    // silences the samples. The frame goes on to be sent, as silence, and keeps the level it came
    // with.
    if (chainMuted)
    {
        if (aesFits)
        {
            int32_t none[KEM_AEC_MAX_SUBBLOCKS] = {};
            KemAudioAESRunEchoSuppressor(aes, samples, none, none, none, samples);
        }
        std::memset(samples, 0, (size_t)count * sizeof(int16_t));
    }
    else
    {
        int32_t f1[KEM_AEC_MAX_SUBBLOCKS], f2[KEM_AEC_MAX_SUBBLOCKS], f3[KEM_AEC_MAX_SUBBLOCKS];
        // Without a detector every sub-block counts as active, so the later stages treat the whole
        // frame as speech.
        for (int i = 0; i < KEM_AEC_MAX_SUBBLOCKS; ++i)
            f1[i] = f2[i] = f3[i] = 1;
        int32_t active = 1;
        if ((rate != c->chainRate || channels != c->chainChannels) && c->activityDetector)
            BuildDetector(c, rate, channels);
        if (KemAudioActivityDetector* d = c->activityDetector)
        {
            int32_t level = 0;
            uint8_t blockActivity = 0, blockVoiced = 0;
            const uint32_t n = KemAudioActivityDetectorProcess(d, samples, count, &level, &blockActivity, &blockVoiced);
            for (uint32_t i = 0; i < KEM_AEC_MAX_SUBBLOCKS; ++i)
            {
                // The detector may report fewer sub-blocks than the arrays hold; the remainder is
                // marked inactive so no flag from the defaults above survives.
                f1[i] = i < n ? d->activityFlags[i] : 0;
                f2[i] = i < n ? d->voicedFlags[i] : 0;
                f3[i] = i < n ? d->extendedFlags[i] : 0;
            }
            active = blockActivity || blockVoiced;
        }
        // The system's volume is judged on the signal as captured, before suppression and software
        // gain change it.
        if (agcOn && c->systemGain && KemAudioSystemAutoGainIsEnabled(c->systemGain))
            SystemAudioCaptureAutoGain(c, samples, count, channels, active);
        // Echo suppressor and spectral processor exclude each other: a frame that went through the
        // first is not given to the second.
        if (aesFits)
            KemAudioAESRunEchoSuppressor(aes, samples, f1, f2, f3, samples);
        else if (agcOn && c->spectral && KemAudioSpectralProcessorIsEnabled(c->spectral) && channels == 1 &&
                 count == KemAppCapturerAudioBlockSamples(rate))
        {
            if (rate != c->chainRate)
                BuildSpectral(c, rate);
            // The suppressor learns the noise where the detector hears no activity; the voiced
            // flags (the gain control's) are far rarer and would let it take speech for noise.
            if (c->spectral)
                KemAudioSpectralProcessorProcess(c->spectral, samples, f1, samples);
        }
        if (agcOn)
        {
            // A frame of another length or format needs a new gain control. If that cannot be
            // built, the frame is dropped, and since the chain format below is not updated, the
            // next frame tries again.
            if ((count != c->agcFrameLength || rate != c->chainRate || channels != c->chainChannels) &&
                !BuildAgc(c, rate, channels, count))
                return;
            KemAudioOldAgcSetVoiceActivity(c->agc, f2);
            KemAudioOldAgcProcess(c->agc, samples);
        }
        // Updated only after all parts have run: detector, spectral processor and gain control
        // each compare the frame with the old values, and an earlier update would hide the change
        // from the later ones.
        c->chainRate = rate;
        c->chainChannels = channels;
        // Measured after suppression and gain, so the level describes what is sent, except for
        // tones, which are added below.
        x = KemAudioCalculateEnergy(samples, count, channels, true);
        frame->level = x;
        frame->levelPresent = 1;
    }
    c->microphoneLevel = KemAppCapturerSmoothLevel(c->microphoneLevel.load(), x);
    // Tones come after the chain, so they are neither suppressed nor amplified, do not move the
    // microphone level, and are written over a muted chain's silence too.
    if (KemAudioDtmfGeneratorIsActive(&c->dtmf))
    {
        // At most what the generator writes in one go.
        const uint32_t frames = std::min(count / channels, 15360u);
        KemAudioDtmfGeneratorGenerate(&c->dtmf, samples, frames, rate, channels);
    }
    // Replaces only the level that travels with the frame; the capturer's own smoothed level was
    // updated above and stays real.
    if (c->audioLevelOff == 1)
        frame->level = -1;
    if (!mute)
        KemAppSendAudioFrame(frame, c);
}

bool KemAppSendAudioFrame(KemMediaFrame* frame, KemAppCapturer* c)
{
    KemAppAudioEncoderThread* t = c ? c->audioThread : nullptr;
    if (!frame || !t)
    {
        KEM_LOG_ERROR(Cat(), "Invalid paramters - no audio frame is send");
        return false;
    }
    void* mem = KemAllocatorAllocate(t->allocator, sizeof(KemAppAudioEvent));
    if (!mem)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() could not allocate event");
        return false;
    }
    // The parentheses zero the event, so hasFrame is 0 until the copy has succeeded and
    // DestroyEvent can be used on each failure path.
    auto* e = new (mem) KemAppAudioEvent();
    e->type = 1;
    if (!KemMediaFrameConstructCopy(&e->frame, frame))
    {
        KEM_LOG_ERROR(Cat(), "KemMediaFrameConstructCopy failed");
        DestroyEvent(t->allocator, e);
        return false;
    }
    e->hasFrame = 1;
    e->queued = KemTimeGetCurrentMonotonicTime();
    // Once pushed, the event belongs to the encoder thread and must not be touched here. On
    // failure it is still ours and is destroyed, which costs one block of audio instead of holding
    // up the microphone's thread for long.
    if (!KemQueueTryPushRetrying(&t->queue, e, 2, 10 * KEM_TIME_NS_PER_MS, Cat()))
    {
        DestroyEvent(t->allocator, e);
        return false;
    }
    return true;
}

bool KemAudioEncodeThreadStart(KemAppCapturer* c, KemLocalSource** source)
{
    if (!c || !source)
    {
        KEM_LOG_ERROR(Cat(), "Invalid paramater!");
        return false;
    }
    // A thread that already runs is kept, and it keeps the source slot it was started with; the
    // argument is then not used.
    if (c->audioThread)
        return true;
    auto* t = Allocate<KemAppAudioEncoderThread>(c->allocator);
    if (!t)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error!");
        return false;
    }
    new (t) KemAppAudioEncoderThread();
    t->allocator = c->allocator;
    t->source = source;
    t->capturer = c;
    KemAudioDelayTraceInit(&t->delayTrace, "send");
    char name[KEM_THREAD_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", "AudioEncoderThread");
    const int32_t priority = MayRaisePriority() ? KemThreadGetMaxPriority() : 0;
    // Ten entries of 40 ms blocks let the encoder fall about 400 ms behind before frames start to
    // be dropped.
    if (!KemQueueConstruct(&t->queue, 10, c->allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemQueueConstruct() returned error");
        KemAllocatorDeallocate(c->allocator, t, sizeof(*t));
        return false;
    }
    if (!KemThreadConstruct(&t->thread, name, priority, 0, &AudioEncoderThreadEntry, t))
    {
        KEM_LOG_ERROR(Cat(), "KemThreadConstruct() returned error!");
        KemQueueDestruct(&t->queue);
        KemAllocatorDeallocate(c->allocator, t, sizeof(*t));
        return false;
    }
    if (!KemThreadStart(&t->thread))
    {
        KEM_LOG_ERROR(Cat(), "KemThreadStart() returned error!");
        KemQueueStop(&t->queue);
        KemThreadDestruct(&t->thread);
        KemQueueDestruct(&t->queue);
        KemAllocatorDeallocate(c->allocator, t, sizeof(*t));
        return false;
    }
    {
        KemMutexGuard g(&c->stateLock);
        // Published only when the thread runs, so KemAppSendAudioFrame finds either no thread or
        // one whose queue is being emptied.
        c->audioThread = t;
    }
    return true;
}

void KemAudioEncodeThreadStop(KemAppCapturer* c)
{
    KemAppAudioEncoderThread* t;
    {
        KemMutexGuard g(&c->stateLock);
        t = c->audioThread;
        // Taken out under the lock first, so later frames find no thread and a second stop has
        // nothing to do.
        c->audioThread = nullptr;
    }
    if (!t)
        return;
    // Stopping the queue is what brings the thread out of its wait. The thread is destroyed next,
    // and only then the queue and the record, since it uses both until it returns.
    KemQueueStop(&t->queue);
    KemThreadDestruct(&t->thread);
    // Events the thread left when the queue stopped.
    void* item = nullptr;
    // A stopped queue reports this status as long as it still hands out entries, so the loop ends
    // when it is empty.
    while (KemQueueTryPop(&t->queue, &item) == KemQueueStatusStopped)
        DestroyEvent(t->allocator, static_cast<KemAppAudioEvent*>(item));
    KemQueueDestruct(&t->queue);
    KemAllocatorDeallocate(c->allocator, t, sizeof(*t));
}

// The volume is set to 0 on each failure, so a caller never goes on with a half-read value.
bool KemAppGetMicrophoneMasterVolume(KemAudioCapturer* m, uint32_t* volume)
{
    *volume = 0;
    if (!m)
    {
        KEM_LOG_WARNING(Cat(), "Invalid audio capturer - cann't set master volume");
        return false;
    }
    if (!KemAudioCapturerGetMasterVolume(m, volume))
    {
        KEM_LOG_INFO(Cat(), "Attempt to read master volume failed for audio device(%s)", DeviceName(m));
        *volume = 0;
        return false;
    }
    return true;
}

// True only when the device accepted a new value. Support and changeability are asked first, and
// each refusal is logged according to its cause.
bool KemAppSetMicrophoneMasterVolume(KemAudioCapturer* m, uint32_t volume)
{
    if (!m)
    {
        KEM_LOG_WARNING(Cat(), "Invalid audio capturer - cann't set master volume");
        return false;
    }
    bool supported = false, changeable = false;
    if (!KemAudioCapturerIsMasterVolumeSupported(m, &supported) || !supported)
    {
        KEM_LOG_DEBUG(Cat(), "Master volume change is not supported");
        return false;
    }
    // Logs the volume found after a failure. An expected value of UINT32_MAX says that no setting
    // was tried, which leaves out the message comparing the expected with the actual volume.
    auto reportAfterFailure = [m](const char* head, uint32_t expected) {
        uint32_t now = 0;
        if (head)
            KEM_LOG_INFO(Cat(), head, DeviceName(m));
        if (!KemAudioCapturerGetMasterVolume(m, &now))
            KEM_LOG_ERROR(Cat(), "Reading Master volume is failed for audio device(%s)", DeviceName(m));
        else if (now == 0)
            KEM_LOG_WARNING(Cat(), "Current master volume for audio device(%s) is 0", DeviceName(m));
        else if (expected != UINT32_MAX)
            KEM_LOG_DEBUG(Cat(), "Master volume for audio device(%s) is different after setting %d-%d", DeviceName(m),
                          (int)expected, (int)now);
    };
    if (!KemAudioCapturerIsMasterVolumeChangeable(m, &changeable) || !changeable)
    {
        reportAfterFailure("Master volume is not changable for audio device(%s)", UINT32_MAX);
        return false;
    }
    uint32_t current = 0;
    // A volume that already has the wanted value also gives false, because nothing was changed.
    if (!KemAudioCapturerGetMasterVolume(m, &current) || current == volume)
        return false;
    if (KemAudioCapturerSetMasterVolume(m, volume))
    {
        KEM_LOG_DEBUG(Cat(), "Master volume changed for audio device(%s) from %d to %d", DeviceName(m), (int)current,
                      (int)volume);
        return true;
    }
    reportAfterFailure("Attempt to change master volume failed for audio device(%s)", volume);
    return false;
}
