/*
 * Captures camera video for a call and a local preview, and keeps the settings for the other
 * capture sources. Selecting a camera builds a context with the chosen format, adaptation state
 * and, during a call, a local source; sending and preview then share one running device. Each
 * frame arrives in KemAppCapturerProcessVideoSample, is cropped and scaled into a pooled image,
 * goes to the encoder and the preview, and then drives rate shaping. Camera and preview states run
 * 0 stopped, 1 starting, 2 running, 3 stopping. Locks nest as cameraSwitchLock, encoderLock,
 * stateLock, and slow device work happens outside stateLock.
 */
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppCapturerEncoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemClock.h"
#include "Os/KemLog.h"
#include "Os/KemPoolAllocator.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemResourceMonitor.h"

namespace
{
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

// Null means the allocation failed. The object must go back through Delete with the same
// allocator, which frees it by the size of its type.
template <typename T> T* New(KemAllocator* a)
{
    void* m = KemAllocatorAllocate(a, sizeof(T));
    return m ? new (m) T() : nullptr;
}

template <typename T> void Delete(KemAllocator* a, T* p)
{
    if (p)
    {
        p->~T();
        KemAllocatorDeallocate(a, p, sizeof(T));
    }
}

// A local source of the participant for a device; null (logged) when it cannot be made.
KemLocalSource* MakeSource(KemAppCapturer* c, uint32_t mediaType, const KemString* name, void* context)
{
    KemLocalSource* s = nullptr;
    // Both a missing participant and a failed construction end in the logged null. A caller that
    // gets a source owns one reference and gives it back through ReleaseSource.
    if (!c->localParticipant ||
        !KemLocalSourceConstruct(&s, mediaType, name ? KemStringGetCStr(name) : "", context, c->localParticipant,
                                 c->allocator))
    {
        KEM_LOG_ERROR(Cat(), "Local source for media type %u could not be created", (unsigned)mediaType);
        return nullptr;
    }
    return s;
}

// Clearing the pointer makes a second release do nothing, which matters because a detach may drop
// the source before the context is destroyed.
void ReleaseSource(KemLocalSource** s)
{
    if (*s)
        KemLocalSourceImplRemoveReference(*s);
    *s = nullptr;
}

// The callers look the session up under stateLock, since a detach clears localParticipant under
// that lock.
KemClientMediaSession* Session(KemAppCapturer* c)
{
    return c->localParticipant ? KemLocalParticipantGetMediaSession(c->localParticipant) : nullptr;
}

void AdaptationReport(void* context, int32_t event)
{
    auto* ctx = static_cast<KemAppCameraContext*>(context);
    // Other adaptation events are ignored. The capture format is left out of the report, because
    // adaptation changes what is encoded and not what the device delivers.
    if (event == KemAppCapturerEventEncodeParameters)
        KemAppCapturerReportEncodeParameters(ctx->capturer, ctx, false);
}

// Starts the camera device for the camera or the preview, whichever comes first.
bool StartDevice(KemAppCapturer* c)
{
    KemAppCameraContext* ctx = c->cameraContext;
    {
        // Starts the bandwidth average and the frame periods afresh, so values from an earlier run
        // of the same camera do not steer the new one.
        KemMutexGuard g(&c->stateLock);
        ctx->adaptation.lastBandwidthSample = KemClockNow(c->clock);
        ctx->adaptation.averageSendBandwidth = 250000;
        ctx->adaptation.encodePeriod = ctx->choice.encodePeriod;
        ctx->adaptation.previewPeriod = ctx->choice.previewPeriod;
    }
    const KemAppCameraChoice& ch = ctx->choice;
    const KemTime interval = KemAppCapturerCameraFrameInterval(ch.captureRate, ch.height, ch.optionRate);
    // Called without stateLock, which the frame callback takes itself. The context passed here
    // comes back to that callback as its appData.
    if (!KemVideoCapturerStart(c->camera, ch.width, ch.height, &ch.option.format, interval,
                               &KemAppCapturerProcessVideoSample, ctx))
    {
        KEM_LOG_ERROR(Cat(), "Camera %s could not be started", KemStringGetCStr(KemVideoCapturerGetName(c->camera)));
        return false;
    }
    ++c->deviceStarts;
    return true;
}

// Handles a context that was only partly set up: the flags record which members were constructed,
// and the others are skipped. The device must be stopped and the context unlinked first, because
// the camera thread uses lastImage without a lock.
void DestroyCameraContext(KemAppCapturer* c, KemAppCameraContext* ctx)
{
    if (!ctx)
        return;
    ReleaseSource(&ctx->source);
    if (ctx->hasLastImage)
        KemYuv420ImageDestruct(&ctx->lastImage);
    if (ctx->adaptationBuilt)
        KemAppVideoAdaptationDestruct(&ctx->adaptation);
    Delete(c->allocator, ctx);
}

// The send bandwidth rate shaping averages: the session's available send bandwidth and its
// audio send bit rate; false while no call is attached.
bool SendBandwidth(void* context, uint32_t* available, uint32_t* audio)
{
    // The lock covers only the session lookup and not the two queries. Without a session the
    // outputs stay untouched.
    KemAppCapturer* c = static_cast<KemAppCameraContext*>(context)->capturer;
    KemClientMediaSession* m;
    {
        KemMutexGuard g(&c->stateLock);
        m = Session(c);
    }
    if (!m)
        return false;
    *available = KemClientMediaSessionGetAvailableSendBandwidth(m);
    *audio = KemClientMediaSessionGetSendBitRate(m, KemMediaTypeAudio);
    return true;
}

// Chooses the option and fills the context; false when none fits.
bool ConfigureCamera(KemAppCapturer* c, KemVideoCapturer* camera, const KemVideoCapturerFormat* options,
                     uint32_t count, bool strict, KemAppCameraContext* ctx)
{
    const char* name = KemStringGetCStr(KemVideoCapturerGetName(camera));
    // Our own virtual camera shows what this client renders: capturing it would loop.
    if (strcmp(name, "ZivraCamera") == 0)
    {
        KEM_LOG_INFO(Cat(), "%s is not supported as a capturer", name);
        return false;
    }
    KEM_LOG_INFO(Cat(), "Camera detected: %s", name);
    // Filled only when the caller passes no list. The options pointer then points into this
    // vector, so it must live until the choice has been made, and each return after this point has
    // to destruct it.
    KemVector_KemVideoCapturerFormat own;
    KemVector_KemVideoCapturerFormatConstructDefault(&own, c->allocator);
    if (!options)
    {
        if (!KemVideoCapturerGetFormats(camera, &own))
        {
            KemVector_KemVideoCapturerFormatDestruct(&own);
            return false;
        }
        count = (uint32_t)KemVector_KemVideoCapturerFormatSize(&own);
        options = count ? KemVector_KemVideoCapturerFormatAt(&own, 0) : nullptr;
    }
    // The CPU limit counts only when it is enabled, and then the lower of the two budgets wins.
    // Budgets of 100 and 60 million pixels a second give 60 million.
    const uint32_t budget =
        c->useCpuLimit ? std::min(c->maxEncodePixelRate, c->cpuEncodePixelRate) : c->maxEncodePixelRate;
    const bool chosen =
        KemAppCapturerChooseCameraOptionForAspect(name, options, count, budget, c->minEncodeRate, c->maxPreviewRate,
                                                  strict, c->aspectWidth, c->aspectHeight, &ctx->choice);
    KemVector_KemVideoCapturerFormatDestruct(&own);
    if (!chosen)
        return false;
    KemAppVideoAdaptationInit(&ctx->adaptation, &ctx->choice);
    // Set only once the adaptation is initialised, so that DestroyCameraContext leaves it alone
    // after an earlier failure.
    ctx->adaptationBuilt = 1;
    ctx->adaptation.report = &AdaptationReport;
    ctx->adaptation.context = ctx;
    // The adaptation gets the capturer's own stateLock, so its changes and the capturer's reads of
    // the same fields exclude each other.
    ctx->adaptation.lock = &c->stateLock;
    ctx->adaptation.maxPreviewRate = c->maxPreviewRate;
    ctx->adaptation.downsamplingAllowed = c->downsamplingAllowed;
    ctx->adaptation.baseLayerBwLimit = c->baseLayerBwLimit;
    ctx->adaptation.sendBandwidth = &SendBandwidth;
    return true;
}

void ApplyCameraBitRate(KemAppCapturer* c, KemAppCameraContext* ctx)
{
    KemAppCapturerApplySendBitRate(ctx->choice.cropHeight, ctx->choice.cropWidth, c, ctx->source);
}

// Camera frames converted on the camera's thread travel on to the encoder and the preview,
// which may hold them after the capturer is gone: the pool stays until its last block is back.
// One reference for the capturer, one per block handed out.
} // namespace

// Two allocators in one record: pool owns the real blocks, and counted wraps it to take a
// reference for each block. Frames must use counted, or a block still in use would not keep the
// pool alive.
struct KemAppFramePool
{
    KemAllocator pool;    // fixed blocks of one camera's frame size
    KemAllocator counted; // what frames allocate from
    KemAllocator* parent; // the capturer's: the pool's pages and this record
    std::atomic<uint32_t> references;
    uint32_t blockSize;
};

namespace
{
void FramePoolRelease(KemAppFramePool* p)
{
    // Only the caller that drops the last reference goes on. Acquire-release ordering makes the
    // work other threads did on the pool visible before it is torn down.
    if (p->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    KemPoolAllocatorDestruct(&p->pool);
    // Read before the destructor runs, because the record that holds it is returned through it.
    KemAllocator* parent = p->parent;
    p->~KemAppFramePool();
    KemAllocatorDeallocate(parent, p, sizeof(KemAppFramePool));
}

void* FramePoolAllocate(KemAllocator* a, uint32_t size)
{
    auto* p = static_cast<KemAppFramePool*>(a->context);
    // A frame never exceeds the capture size the blocks are made for; the pool refuses more.
    void* block = KemAllocatorAllocate(&p->pool, size);
    // Only a block really handed out counts; counting a failed request would keep the pool
    // forever. Relaxed order is enough because the capturer's own reference already keeps the pool
    // alive.
    if (block)
        p->references.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void FramePoolDeallocate(KemAllocator* a, void* block, uint32_t size)
{
    auto* p = static_cast<KemAppFramePool*>(a->context);
    // The block goes back before its reference is dropped, since that release may destroy the
    // pool.
    KemAllocatorDeallocate(&p->pool, block, size);
    FramePoolRelease(p);
}

// Blocks for frames of a capture size, 8 to a page: made on first use, resized later (blocks
// of the old size stay valid until they come back). False (logged) when it cannot be.
bool EnsureFramePool(KemAppCapturer* c, uint32_t width, uint32_t height)
{
    // A size of zero stands for a zero dimension or one too large for 32 bits, and is refused.
    const uint32_t size = KemAppCapturerFramePoolBlockSize(width, height);
    if (size == 0)
        return false;
    KemAppFramePool* p = c->framePool;
    if (p)
    {
        if (p->blockSize == size)
            return true;
        if (!KemPoolAllocatorReconfigure(&p->pool, size, 8))
        {
            KEM_LOG_ERROR(Cat(), "Frame pool could not be resized to blocks of %u bytes", size);
            return false;
        }
        KemMutexGuard g(&c->stateLock);
        p->blockSize = size;
        return true;
    }
    void* m = KemAllocatorAllocate(c->allocator, sizeof(KemAppFramePool));
    p = m ? new (m) KemAppFramePool() : nullptr;
    if (!p || !KemPoolAllocatorConstruct(&p->pool, c->allocator, c->allocator, size, 8))
    {
        KEM_LOG_ERROR(Cat(), "Frame pool of %u byte blocks could not be created", size);
        // Cleaned up by hand and not through FramePoolRelease, which would destruct a pool that
        // was never constructed. The record itself may also be null here.
        if (p)
        {
            p->~KemAppFramePool();
            KemAllocatorDeallocate(c->allocator, p, sizeof(KemAppFramePool));
        }
        return false;
    }
    // Everything is filled in before framePool is set under the lock, because from then on a frame
    // can allocate from it.
    p->parent = c->allocator;
    p->blockSize = size;
    p->references = 1;
    KemAllocatorConstruct(&p->counted, &FramePoolAllocate, &FramePoolDeallocate, UINT32_MAX, p);
    KemMutexGuard g(&c->stateLock);
    c->framePool = p;
    return true;
}

// Where camera frames are allocated: the frame pool once there is one; under the state lock.
KemAllocator* FrameAllocatorLocked(KemAppCapturer* c)
{
    // Falls back to the capturer's allocator, so frames can be made before any pool exists.
    return c->framePool ? &c->framePool->counted : c->allocator;
}

// The two decimals behind a whole quotient, cut off and not rounded. For 10368000 in units of
// 6912000 the remainder is 3456000, which gives 50 and prints as 1.50. The product needs 64 bits,
// as a remainder near 62208000 times 100 exceeds 32.
uint32_t Hundredths(uint32_t value, uint32_t unit)
{
    return (uint32_t)((uint64_t)(value % unit) * 100 / unit);
}
} // namespace

void KemAppCapturerReportEncodeParameters(KemAppCapturer* c, KemAppCameraContext* ctx, bool withCapture)
{
    if (!c->eventCallback)
        return;
    if (withCapture)
    {
        KemAppCaptureConfiguration conf = {ctx->choice.width, ctx->choice.height, ctx->choice.captureRate,
                                           ctx->choice.option.format};
        c->eventCallback(c, KemAppCapturerEventCaptureConfigured, &conf, c->userData);
    }
    // The values are copied under the lock and the callback runs after it is released, so the
    // application is not called with stateLock held by this function.
    KemAppEncodeParameters p = {};
    {
        KemMutexGuard g(&c->stateLock);
        KemAppCapturerFillEncodeParameters(c, ctx->adaptation, &p);
    }
    c->eventCallback(c, KemAppCapturerEventEncodeParameters, &p, c->userData);
}

// Reads adaptation state and the last encoder report, so the caller holds stateLock, as the
// reporting function above does.
void KemAppCapturerFillEncodeParameters(const KemAppCapturer* c, const KemAppVideoAdaptation& a,
                                        KemAppEncodeParameters* out)
{
    KemAppVideoAdaptationEncodeSize(&a, &out->width, &out->height, &out->rate);
    // The applied scale is per side, while the squares give the ratio of pixel counts: 3/4 of each
    // side is reported as 9 and 16.
    out->upSquared = a.appliedNum * a.appliedNum;
    out->downSquared = a.appliedDen * a.appliedDen;
    // At least one layer is reported, even while the last encoder report still holds zero.
    out->layers = std::max<uint32_t>(1, c->lastEncoderReport.layers);
    out->cpuHalfRate = a.cpuHalfRate;
    out->bandwidthHalfRate = a.bandwidthHalfRate;
}

bool KemAppCapturerConstruct(KemAppCapturer* c, KemAllocator* allocator)
{
    // Builds the object in memory the caller provides. When this returns false, the locks made so
    // far are already destructed and KemAppCapturerDestruct must not be called.
    new (c) KemAppCapturer();
    c->allocator = allocator;
    c->windowShareRate = 3;
    c->desktopShareRate = 2;
    c->aspectWidth = 16;
    c->aspectHeight = 9;
    c->maxEncodePixelRate = 124416000;
    // Stands for no CPU limit until a resource monitor supplies a rate.
    c->cpuEncodePixelRate = UINT32_MAX;
    c->maxPreviewRate = 30;
    c->downsamplingAllowed = 1;
    c->maxEncodeRate = 300;
    c->maxVideoSendBitRate = UINT32_MAX;
    c->noUserSendLimit = 1;
    c->baseLayerBwLimit = 93000;
    c->clock = KemClockGetMonotonic();
    c->microphoneLevel = -100;
    KemAppVideoEncoderSettingsInit(&c->videoEncoder, 1);
    KemMutex* locks[] = {&c->stateLock, &c->encoderLock, &c->cameraSwitchLock, &c->microphoneSwitchLock,
                         &c->chainLock};
    for (size_t i = 0; i < 5; ++i)
        if (!KemMutexConstruct(locks[i]))
        {
            // Undoes only the locks that were made: a failure at index 2 destructs 1 and then 0.
            while (i--)
                KemMutexDestruct(locks[i]);
            return false;
        }
    if (!KemAudioDtmfGeneratorConstruct(&c->dtmf, allocator))
    {
        for (KemMutex* m : locks)
            KemMutexDestruct(m);
        return false;
    }
    return true;
}

void KemAppCapturerDestruct(KemAppCapturer* c)
{
    // Everything that takes a lock comes first and the mutexes go last. The camera and preview
    // stops return at once when nothing is running, so an idle capturer passes through as well.
    KemAppCapturerStopCamera(c);
    KemAppCapturerStopPreview(c);
    KemAppCapturerStopMicrophone(c, false);
    KemAppCapturerStopWindowShare(c);
    KemAppCapturerStopScreenShare(c);
    KemAppCapturerSetMicrophone(c, nullptr, false);
    KemAppCapturerSetCamera(c, nullptr, nullptr, 0, false);
    // Gives up only the capturer's own reference. Frames still held by the encoder or the preview
    // keep the pool until their blocks return.
    if (c->framePool)
        FramePoolRelease(c->framePool);
    c->framePool = nullptr;
    if (c->windowCapturerBuilt)
        KemWindowCapturerDestruct(&c->windowCapturer);
    if (c->desktopCapturerBuilt)
        KemDesktopCapturerDestruct(&c->desktopCapturer);
    c->windowCapturerBuilt = c->desktopCapturerBuilt = 0;
    KemAudioDtmfGeneratorDestruct(&c->dtmf);
    KemMutexDestruct(&c->chainLock);
    KemMutexDestruct(&c->microphoneSwitchLock);
    KemMutexDestruct(&c->cameraSwitchLock);
    KemMutexDestruct(&c->encoderLock);
    KemMutexDestruct(&c->stateLock);
}

bool KemAppCapturerConstruct(KemAppCapturer* c, uint32_t aspectWidth, uint32_t aspectHeight, uint32_t maxPixelRate,
                             const uint32_t* vezoMode, bool vezoDisabled, KemResourceMonitor* monitor,
                             KemAppCapturerEventFunc callback, KemAppParticipantHandle* participant, void* userData,
                             KemAllocator* allocator)
{
    // Checked before anything is constructed, so a refusal leaves nothing to clean up.
    if (aspectWidth == 0 || aspectHeight == 0)
    {
        KEM_LOG_ERROR(Cat(), "Capturer cannot crop to an aspect of %ux%u", aspectWidth, aspectHeight);
        return false;
    }
    if (!KemAppCapturerConstruct(c, allocator))
        return false;
    c->aspectWidth = aspectWidth;
    c->aspectHeight = aspectHeight;
    c->maxEncodePixelRate = maxPixelRate;
    c->resourceMonitor = monitor;
    uint32_t threads = 1;
    if (monitor)
    {
        // The budget is divided by 100 first and then multiplied by the percentage in 64 bits. A
        // share of 50 and a budget of 200000000 give 50 * 2000000 = 100000000. The clamp below
        // keeps a larger result from wrapping.
        const uint64_t rate =
            (uint64_t)monitor->encodeShare * (KemResourceMonitorGetEncodePixelBudget(monitor) / 100);
        c->cpuEncodePixelRate = (uint32_t)std::min<uint64_t>(rate, UINT32_MAX);
        // Between one and five threads: eight usable cores give five, and zero gives one. Without
        // a monitor it stays at one.
        threads = std::min(5u, std::max(1u, monitor->usableCores));
    }
    c->videoEncoder.encodeThreads = threads;
    // The disabled flag is taken over only together with a mode array; a null array leaves both at
    // their initial settings.
    if (vezoMode)
    {
        for (int i = 0; i < 3; ++i)
            c->videoEncoder.operatingMode[i] = vezoMode[i];
        c->videoEncoder.vezoDisabled = vezoDisabled ? 1 : 0;
    }
    // Set before the participant is attached, so the callback is already in place when the encoder
    // hooks are installed.
    KemAppCapturerSetEventCallback(c, callback, userData);
    const uint32_t r = c->cpuEncodePixelRate;
    // Expresses the rate as a number of parallel streams of each size. For 27648000 pixels a
    // second it prints 4.00, 1.77, 1.00 and 0.44.
    KEM_LOG_INFO(Cat(),
                 "CPU based maximum video encoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = "
                 "%u.%02u 1080p@30 (%u pix/sec)",
                 r / 6912000u, Hundredths(r, 6912000u), r / 15552000u, Hundredths(r, 15552000u), r / 27648000u,
                 Hundredths(r, 27648000u), r / 62208000u, Hundredths(r, 62208000u), r);
    if (participant && *participant)
        KemAppCapturerAttachParticipant(c, participant);
    return true;
}

void KemAppCapturerSetEventCallback(KemAppCapturer* c, KemAppCapturerEventFunc f, void* userData)
{
    c->eventCallback = f;
    c->userData = userData;
}

bool KemAppCapturerAttachParticipant(KemAppCapturer* c, KemAppParticipantHandle* participant)
{
    // Holding the switch lock keeps a call change from running in the middle of a camera start,
    // stop or selection, which use the participant and the source outside stateLock.
    KemMutexGuard sw(&c->cameraSwitchLock);
    KemMutexGuard g(&c->stateLock);
    if (!participant)
    {
        if (!c->localParticipant)
            return false;
        // The hooks come off while the old participant handle is still known; the next line clears
        // it.
        KemAppCapturerInstallEncoderHooks(nullptr, c->participant);
        c->participant = nullptr;
        c->localParticipant = nullptr;
        c->echoSuppressor = nullptr;
        {
            // A microphone frame in the chain may still run the suppressor the participant is
            // about to free: it is through once the chain is ours.
            KemMutexGuard chain(&c->chainLock);
        }
        // The camera stays selected across calls. Only its source goes, and the scale factors
        // return to 1/1 so that limits from the ended call do not shrink the next one.
        if (c->cameraContext)
        {
            ReleaseSource(&c->cameraContext->source);
            KemAppVideoAdaptation& a = c->cameraContext->adaptation;
            a.userNum = a.userDen = a.bwNum = a.bwDen = a.cpuNum = a.cpuDen = a.appliedNum = a.appliedDen = 1;
            a.flags = 0;
            a.cpuHalfRate = 0;
        }
        c->videoEncoder.lowRateHd = 0;
        if (c->microphoneContext)
            ReleaseSource(&c->microphoneContext->source);
        return true;
    }
    // A second participant is refused until the first is detached, and the existing attachment is
    // left as it is.
    if (c->localParticipant)
    {
        KEM_LOG_WARNING(Cat(), "Capturer is already attached to a participant");
        return false;
    }
    c->participant = participant;
    c->localParticipant = KemAppParticipantGetLocalParticipant(participant);
    KemAppCapturerInstallEncoderHooks(c, participant);
    c->echoSuppressor = KemAppParticipantGetEchoSuppressor(participant);
    if (c->echoSuppressor)
        KemAudioAESReset(c->echoSuppressor);
    {
        // The chain lock is taken inside stateLock here and in the detach branch, so the order is
        // stateLock first. The resets need it because these processors belong to the microphone
        // chain.
        KemMutexGuard chain(&c->chainLock);
        if (c->spectral)
            KemAudioSpectralProcessorReset(c->spectral);
        if (c->agc)
            KemAudioOldAgcReset(c->agc);
    }
    // A camera may be selected before a call exists; its source is then made now. Should that
    // fail, the attach still succeeds and a later camera start reports the missing source.
    if (c->cameraContext && !c->cameraContext->source)
        c->cameraContext->source = MakeSource(c, KemMediaTypeVideo, KemVideoCapturerGetName(c->camera), c->cameraContext);
    if (c->microphoneContext && !c->microphoneContext->source)
        c->microphoneContext->source =
            MakeSource(c, KemMediaTypeAudio, KemAudioCapturerGetName(c->microphone), c->microphoneContext);
    return true;
}

bool KemAppCapturerDetachParticipant(KemAppCapturer* c)
{
    return KemAppCapturerAttachParticipant(c, nullptr);
}

// ---- Camera and preview ----------------------------------------------------------------------

uint32_t KemAppCapturerFramePoolBlockSize(uint32_t width, uint32_t height)
{
    // Each side is rounded up to a multiple of 64 and 64 bytes are added: 1280x720 gives 1280 *
    // 768 + 64 = 983104. Zero is returned for an empty size or one beyond 32 bits, and
    // EnsureFramePool takes that as failure.
    const uint64_t size = ((uint64_t)width + 63) / 64 * 64 * (((uint64_t)height + 63) / 64 * 64) + 64;
    return width && height && size <= UINT32_MAX ? (uint32_t)size : 0;
}

KemAllocator* KemAppCapturerFrameAllocator(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return FrameAllocatorLocked(c);
}

KemTime KemAppCapturerCameraFrameInterval(uint32_t captureRate, uint32_t optionHeight, uint32_t optionRate)
{
    // These drivers list their 59.94-family rates rounded; asking for the exact period
    // gets the rate they really run.
    if (optionHeight == 1080 && optionRate == 60)
        return 33366700;
    if (optionHeight == 720 && optionRate == 60)
        return 16666600;
    if (optionHeight == 720 && optionRate == 59)
        return 16683300;
    // Otherwise the plain period of the capture rate, so 30 gives 33333333 ns. A rate of zero
    // gives an interval of zero and avoids the division.
    return captureRate ? KEM_TIME_NS_PER_S / captureRate : 0;
}

bool KemAppCapturerSetCamera(KemAppCapturer* c, KemVideoCapturer* camera, const KemVideoCapturerFormat* options,
                             uint32_t count, bool strict)
{
    // The start and stop functions called below take this lock again on the same thread, so the
    // code depends on KemMutex being re-enterable.
    KemMutexGuard sw(&c->cameraSwitchLock);
    int32_t cameraWas, previewWas;
    KemAppRenderer* renderer;
    {
        KemMutexGuard g(&c->stateLock);
        // Choosing the current camera again succeeds at once, and new options or a changed strict
        // flag have no effect. Select null first to have them applied.
        if (camera == c->camera)
            return true;
        // Noted before the stops below reset the states and clear the renderer. Whatever was
        // running on the old camera is started again on the new one.
        cameraWas = c->cameraState;
        previewWas = c->previewState;
        renderer = c->previewRenderer;
        // Makes KemAppCapturerGetCameraStatistics return false until the switch is over.
        c->cameraSwitching = 1;
    }
    if (c->camera)
    {
        KemAppCapturerStopCamera(c);
        KemAppCapturerStopPreview(c);
        KemAppCameraContext* old;
        {
            KemMutexGuard g(&c->stateLock);
            old = c->cameraContext;
            // A frame callback without appData returns at once, so the device loses the context
            // before it is destroyed.
            KemVideoCapturerSetAppData(c->camera, nullptr);
            c->camera = nullptr;
            c->cameraContext = nullptr;
        }
        DestroyCameraContext(c, old);
    }
    bool ok = true;
    if (camera)
    {
        KemAppCameraContext* ctx = New<KemAppCameraContext>(c->allocator);
        ok = ctx != nullptr;
        if (ok)
        {
            ctx->capturer = c;
            ok = ConfigureCamera(c, camera, options, count, strict, ctx);
        }
        if (ok)
        {
            // The context becomes visible together with its camera under one lock, so other
            // threads see both or neither. Outside a call there is no source yet; attaching a
            // participant adds it.
            KemMutexGuard g(&c->stateLock);
            if (c->localParticipant)
                ctx->source = MakeSource(c, KemMediaTypeVideo, KemVideoCapturerGetName(camera), ctx);
            KemVideoCapturerSetAppData(camera, ctx);
            c->camera = camera;
            c->cameraContext = ctx;
        }
        if (ok)
        {
            KemAppCapturerReportEncodeParameters(c, ctx, true);
            // Comes before the restarts below, so the first frames already find blocks of the
            // right size.
            ok = EnsureFramePool(c, ctx->choice.width, ctx->choice.height);
        }
        if (ok)
        {
            if (previewWas == 2)
                ok = KemAppCapturerStartPreview(c, renderer);
            // If sending cannot resume, the preview just started is stopped again and the whole
            // selection fails.
            if (ok && cameraWas == 2 && !KemAppCapturerStartCamera(c))
            {
                KemAppCapturerStopPreview(c);
                ok = false;
            }
        }
        if (!ok)
        {
            KEM_LOG_ERROR(Cat(), "Camera %s could not be selected", KemStringGetCStr(KemVideoCapturerGetName(camera)));
            {
                KemMutexGuard g(&c->stateLock);
                // The camera is published only after it was configured; after an earlier failure
                // there is nothing to unlink. A failed selection leaves no camera chosen, and the
                // previous one is not brought back.
                if (c->camera == camera)
                {
                    KemVideoCapturerSetAppData(camera, nullptr);
                    c->camera = nullptr;
                    c->cameraContext = nullptr;
                }
            }
            DestroyCameraContext(c, ctx);
        }
    }
    KemMutexGuard g(&c->stateLock);
    c->cameraSwitching = 0;
    return ok;
}

KemVideoCapturer* KemAppCapturerGetCamera(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->camera;
}

bool KemAppCapturerStartCamera(KemAppCapturer* c)
{
    // Starts, stops and call changes hold the camera-switch lock: the camera record and its
    // source stay while the slow work runs outside the state lock.
    KemMutexGuard sw(&c->cameraSwitchLock);
    bool startDevice;
    KemAppCameraContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        // Refused while the preview is starting or stopping, because it is then undecided who runs
        // the device.
        if (!c->camera || c->previewState == 1 || c->previewState == 3)
            return false;
        // A camera that is already running counts as success, so repeated starts are harmless.
        if (c->cameraState != 0)
            return true;
        c->cameraState = 1;
        // A running preview already drives the device, so sending then joins it without a second
        // start.
        startDevice = c->previewState == 0;
        ctx = c->cameraContext;
    }
    auto fail = [c]() {
        KemMutexGuard g(&c->stateLock);
        c->cameraState = 0;
        return false;
    };
    // The source joins the participant before the device starts, and is taken out again below if
    // the device fails. A null source, as without a call, ends in the error path.
    const bool added = ctx->source && c->localParticipant &&
                       KemLocalParticipantAddLocalSource(c->localParticipant, ctx->source) == 0;
    if (!added)
    {
        KEM_LOG_ERROR(Cat(), "Camera start - local video source could not be started");
        return fail();
    }
    {
        // Each start begins at full size, without the reductions the user, bandwidth or CPU limits
        // left from the last run.
        KemMutexGuard g(&c->stateLock);
        KemAppVideoAdaptation& a = ctx->adaptation;
        a.userNum = a.userDen = a.bwNum = a.bwDen = a.cpuNum = a.cpuDen = a.appliedNum = a.appliedDen = 1;
        a.flags = 0;
    }
    KemAppCapturerReportEncodeParameters(c, ctx, true);
    if (startDevice && !StartDevice(c))
    {
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
        return fail();
    }
    ApplyCameraBitRate(c, ctx);
    KemMutexGuard g(&c->stateLock);
    // State 2 comes last: until then KemAppCapturerHandCameraFrame refuses frames, even if the
    // device is already delivering them to a preview.
    ctx->adaptation.running = 1;
    c->cameraState = 2;
    return true;
}

void KemAppCapturerStopCamera(KemAppCapturer* c)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    bool stopDevice;
    KemAppCameraContext* ctx;
    {
        // The encoder lock first: no frame is on its way to the encoder while the source goes.
        KemMutexGuard e(&c->encoderLock);
        KemMutexGuard g(&c->stateLock);
        if (c->cameraState != 2)
            return;
        c->cameraState = 3;
        // The device stops only when the preview does not need it. With a running preview it goes
        // on, and only sending ends.
        stopDevice = c->previewState == 0 || c->previewState == 3;
        ctx = c->cameraContext;
        ctx->adaptation.running = 0;
    }
    // Runs with encoderLock and stateLock released, as the frame callback may still need both to
    // finish.
    if (stopDevice)
        KemVideoCapturerStop(c->camera);
    if (ctx->source && c->localParticipant)
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
    KemMutexGuard g(&c->stateLock);
    c->cameraState = 0;
}

bool KemAppCapturerStartPreview(KemAppCapturer* c, KemAppRenderer* renderer)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    bool startDevice;
    {
        KemMutexGuard g(&c->stateLock);
        // An already running preview gives false here, unlike the camera start, which reports
        // success in that case.
        if (c->previewState != 0 || !c->camera || c->cameraState == 1 || c->cameraState == 3)
            return false;
        c->previewState = 1;
        startDevice = c->cameraState == 0;
    }
    if (startDevice && !StartDevice(c))
    {
        KemMutexGuard g(&c->stateLock);
        c->previewState = 0;
        return false;
    }
    {
        // The renderer is stored and enabled before the state becomes 2, and the frame callback
        // reads it only in that state.
        KemMutexGuard g(&c->stateLock);
        c->previewRenderer = renderer;
    }
    if (renderer)
        KemAppRendererEnablePreview(renderer, true);
    KemMutexGuard g(&c->stateLock);
    c->previewState = 2;
    return true;
}

void KemAppCapturerStopPreview(KemAppCapturer* c)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    bool stopDevice;
    KemAppRenderer* renderer;
    {
        KemMutexGuard g(&c->stateLock);
        if (c->previewState != 2)
            return;
        c->previewState = 3;
        // The counterpart of the rule in KemAppCapturerStopCamera: the device keeps running while
        // the camera is still sending.
        stopDevice = c->cameraState == 0 || c->cameraState == 3;
        renderer = c->previewRenderer;
    }
    if (stopDevice)
        KemVideoCapturerStop(c->camera);
    {
        KemMutexGuard g(&c->stateLock);
        c->previewRenderer = nullptr;
    }
    if (renderer)
        KemAppRendererEnablePreview(renderer, false);
    KemMutexGuard g(&c->stateLock);
    c->previewState = 0;
}

int32_t KemAppCapturerGetCameraState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->cameraState;
}

int32_t KemAppCapturerGetPreviewState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->previewState;
}

void KemAppCapturerSetFreezeImage(KemAppCapturer* c, bool freeze)
{
    KemMutexGuard g(&c->stateLock);
    // Takes effect only while the camera is sending; in other states the request is dropped.
    // Frames keep flowing during a freeze, but they carry the last stored image.
    if (c->cameraState == 2 && c->cameraContext)
        c->cameraContext->freeze = freeze ? 1 : 0;
}

bool KemAppCapturerGetCameraStatistics(KemAppCapturer* c, KemAppCameraStatistics* out)
{
    *out = KemAppCameraStatistics{};
    KemLocalSource* source;
    {
        KemMutexGuard g(&c->stateLock);
        KemAppCameraContext* ctx = c->cameraContext;
        // The output is already zeroed, so a caller that ignores the false result reads zeros.
        if (c->cameraState != 2 || c->cameraSwitching || !ctx)
            return false;
        out->captureRate = ctx->measuredRate;
        out->frames = ctx->framesToEncoder;
        if (KemH264SvcEncoderPlugIn* e = ctx->adaptation.encoder)
        {
            // The encoder leaves the adaptation only under this lock.
            out->configuredFrameRate = KemH264SvcEncoderPlugInGetInputFrameRate(e);
            out->encodedFrameRate = KemH264SvcEncoderPlugInGetOutputFrameRate(e);
        }
        // The extra reference keeps the source alive while its statistics are read after the lock
        // is released, even if the camera is switched meanwhile.
        source = ctx->source;
        if (source)
            KemLocalSourceImplAddReference(source);
    }
    KemLocalSourceStatistics st;
    if (source && KemLocalSourceGetStatistics(source, &st))
        out->sendBitRate = st.bitRate;
    if (source)
        KemLocalSourceImplRemoveReference(source);
    return true;
}

bool KemAppCapturerHandCameraFrame(KemAppCapturer* c, KemYuv420Image* image, KemTime sampleTime,
                                   KemTime wallClockTime)
{
    // Held until the session has taken the frame, so KemAppCapturerStopCamera waits for a frame in
    // progress before it removes the source.
    KemMutexGuard e(&c->encoderLock);
    KemClientMediaSession* m;
    uint32_t id;
    {
        KemMutexGuard g(&c->stateLock);
        KemAppCameraContext* ctx = c->cameraContext;
        if (c->cameraState != 2 || !ctx || !ctx->source)
            return false;
        m = Session(c);
        // Only the id is carried out of the locked block, so the source itself is not touched
        // afterwards.
        id = ctx->source->description.id;
    }
    KemVideoFrame frame;
    if (!m || !KemVideoFrameConstruct(&frame, image, 1, 1, sampleTime, wallClockTime, c->allocator))
        return false;
    const bool sent = KemClientMediaSessionProcessFrame(m, id, reinterpret_cast<KemMediaFrame*>(&frame)) ==
                      KemClientMediaSessionFrameAccepted;
    if (!sent)
        KEM_LOG_DEBUG(Cat(), "Video frame send to encoder failed");
    else
    {
        // Counted under stateLock, where the statistics read it, and only for accepted frames. The
        // context is looked up again because the lock was released in between.
        KemMutexGuard g(&c->stateLock);
        if (c->cameraContext)
            ++c->cameraContext->framesToEncoder;
    }
    KemVideoFrameDestruct(&frame);
    return sent;
}

void KemAppCapturerProcessVideoSample(KemVideoCapturer*, const KemVideoFrame* frame, void* appData)
{
    auto* ctx = static_cast<KemAppCameraContext*>(appData);
    if (!ctx || !frame)
        return;
    KemAppCapturer* c = ctx->capturer;
    const KemTime now = KemClockNow(c->clock);
    // The frame that opens a window is not counted as elapsed time. If the 31st frame arrives one
    // second after the first, the rate is 31 - 1 = 30, and that frame opens the next window as its
    // first.
    if (ctx->rateWindowFrames++ == 0)
        ctx->rateWindowStart = now;
    else if (now - ctx->rateWindowStart >= KEM_TIME_NS_PER_S)
    {
        ctx->measuredRate = ctx->rateWindowFrames - 1;
        ctx->rateWindowFrames = 1;
        ctx->rateWindowStart = now;
    }
    uint32_t cropW, cropH, num, den, previewPeriod;
    KemAppRenderer* renderer;
    KemAllocator* pool;
    bool frozen, encode;
    {
        // Takes one consistent set of sizes, scale and renderer, so the slow conversion below can
        // run without the lock.
        KemMutexGuard g(&c->stateLock);
        pool = FrameAllocatorLocked(c);
        const KemAppVideoAdaptation& a = ctx->adaptation;
        cropW = a.cropWidth;
        cropH = a.cropHeight;
        // The user's scale and the adapted one multiply: 1/2 and 3/4 become 3/8.
        num = a.userNum * a.appliedNum;
        den = a.userDen * a.appliedDen;
        // A period of zero is taken as one, as it divides the frame counter below. A period of 2
        // shows the frames with counters 0, 2, 4 and so on.
        previewPeriod = a.previewPeriod ? a.previewPeriod : 1;
        renderer = c->previewState == 2 ? c->previewRenderer : nullptr;
        frozen = ctx->freeze != 0;
        encode = KemAppVideoIsEncodeFrame(&a);
    }
    const bool preview = renderer && ctx->adaptation.frameCounter % previewPeriod == 0;
    // A frame wanted by neither the encoder nor the preview skips the conversion but still counts
    // for rate shaping.
    if (encode || preview)
    {
        KemYuv420Image image;
        const uint32_t result = KemAppCapturerFrameIntake(
            &frame->base.format, static_cast<const uint8_t*>(KemVideoFrameGetData(frame)), frame->base.size,
            std::abs(frame->width), frame->width, frame->height, cropW, cropH, num, den, &image, pool);
        if (result == KemAppFrameIntakeUnknownFormat)
            return; // no rate shaping for a format the camera should never have sent
        // Other intake failures lose this one frame, and rate shaping still runs.
        if (result != KemAppFrameIntakeOk)
            ++ctx->droppedFrames;
        else
        {
            // While frozen the stored image stays and the new one is discarded. If nothing was
            // stored yet, the first image is taken anyway, so there is a picture to repeat.
            if (!frozen || !ctx->hasLastImage)
            {
                if (ctx->hasLastImage)
                    KemYuv420ImageAssign(&ctx->lastImage, &image);
                else
                    KemYuv420ImageConstructCopy(&ctx->lastImage, &image);
                ctx->hasLastImage = 1;
            }
            KemYuv420ImageDestruct(&image);
            // Sends the stored image with the times of the current frame, so a frozen picture
            // still advances in time.
            if (encode)
                KemAppCapturerHandCameraFrame(c, &ctx->lastImage, frame->time, frame->wallClockTime);
            KemVideoFrame shown;
            if (preview &&
                KemVideoFrameConstruct(&shown, &ctx->lastImage, 1, 1, frame->time, frame->wallClockTime, c->allocator))
            {
                KemAppRendererRenderPreviewFrame(renderer, &shown);
                KemVideoFrameDestruct(&shown);
            }
        }
    }
    // Until the first one-second window is complete the measured rate is zero, and the chosen
    // capture rate is used in its place. The lower bound of one keeps a zero rate out of the
    // shaping.
    KemAppVideoRateShape(&ctx->adaptation, now,
                         std::max(1u, ctx->measuredRate ? ctx->measuredRate.load() : ctx->choice.captureRate));
    // A size or rate the CPU actions or VEZO changed reaches the encoder from this thread,
    // outside the state lock.
    KemAppVideoPushEncoderInput(&ctx->adaptation);
}
