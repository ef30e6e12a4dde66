#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppCapturerEncoder.h"

#include <cstdlib>
#include <new>

#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemClock.h"
#include "Os/KemLog.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemClientUtils.h"

namespace
{
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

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
    if (!c->localParticipant ||
        !KemLocalSourceConstruct(&s, mediaType, name ? KemStringGetCStr(name) : "", context, c->localParticipant,
                                 c->allocator))
    {
        KEM_LOG_ERROR(Cat(), "Local source for media type %u could not be created", (unsigned)mediaType);
        return nullptr;
    }
    return s;
}

void ReleaseSource(KemLocalSource** s)
{
    if (*s)
        KemLocalSourceImplRemoveReference(*s);
    *s = nullptr;
}

KemClientMediaSession* Session(KemAppCapturer* c)
{
    return c->localParticipant ? KemLocalParticipantGetMediaSession(c->localParticipant) : nullptr;
}

void ReportEncodeParameters(KemAppCapturer* c, KemAppCameraContext* ctx, bool withCapture)
{
    if (!c->eventCallback)
        return;
    if (withCapture)
    {
        KemAppCaptureConfiguration conf = {ctx->choice.width, ctx->choice.height, ctx->choice.captureRate,
                                           ctx->choice.option.format};
        c->eventCallback(c, KemAppCapturerEventCaptureConfigured, &conf, c->userData);
    }
    KemAppEncodeParameters p = {};
    {
        KemMutexGuard g(&c->stateLock);
        const KemAppVideoAdaptation& a = ctx->adaptation;
        KemAppVideoAdaptationEncodeSize(&a, &p.width, &p.height, &p.rate);
        p.upSquared = a.appliedNum * a.appliedNum;
        p.downSquared = a.appliedDen * a.appliedDen;
        p.layers = 1;
        p.cpuHalfRate = a.cpuHalfRate;
        p.bandwidthHalfRate = a.bandwidthHalfRate;
    }
    c->eventCallback(c, KemAppCapturerEventEncodeParameters, &p, c->userData);
}

void AdaptationReport(void* context, int32_t event)
{
    auto* ctx = static_cast<KemAppCameraContext*>(context);
    if (event == KemAppCapturerEventEncodeParameters)
        ReportEncodeParameters(ctx->capturer, ctx, false);
}

// Starts the camera device for the camera or the preview, whichever comes first.
bool StartDevice(KemAppCapturer* c)
{
    KemAppCameraContext* ctx = c->cameraContext;
    {
        KemMutexGuard g(&c->stateLock);
        ctx->adaptation.averageSendBandwidth = 250000;
        ctx->adaptation.encodePeriod = ctx->choice.encodePeriod;
        ctx->adaptation.previewPeriod = ctx->choice.previewPeriod;
    }
    const KemAppCameraChoice& ch = ctx->choice;
    const KemTime interval = KemAppCapturerCameraFrameInterval(ch.captureRate, ch.height, ch.optionRate);
    if (!KemVideoCapturerStart(c->camera, ch.width, ch.height, &ch.option.format, interval,
                               &KemAppCapturerProcessVideoSample, ctx))
    {
        KEM_LOG_ERROR(Cat(), "Camera %s could not be started", KemStringGetCStr(KemVideoCapturerGetName(c->camera)));
        return false;
    }
    ++c->deviceStarts;
    return true;
}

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

// Chooses the option and fills the context; false when none fits.
bool ConfigureCamera(KemAppCapturer* c, KemVideoCapturer* camera, const KemVideoCapturerFormat* options,
                     uint32_t count, bool strict, KemAppCameraContext* ctx)
{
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
    const uint32_t budget =
        c->useCpuLimit ? std::min(c->maxEncodePixelRate, c->cpuEncodePixelRate) : c->maxEncodePixelRate;
    const bool chosen =
        KemAppCapturerChooseCameraOption(KemStringGetCStr(KemVideoCapturerGetName(camera)), options, count, budget,
                                         c->minEncodeRate, c->maxPreviewRate, strict, &ctx->choice);
    KemVector_KemVideoCapturerFormatDestruct(&own);
    if (!chosen)
        return false;
    KemAppVideoAdaptationInit(&ctx->adaptation, &ctx->choice);
    ctx->adaptationBuilt = 1;
    ctx->adaptation.report = &AdaptationReport;
    ctx->adaptation.context = ctx;
    ctx->adaptation.lock = &c->stateLock;
    ctx->adaptation.maxPreviewRate = c->maxPreviewRate;
    return true;
}

void ApplyCameraBitRate(KemAppCapturer* c, KemAppCameraContext* ctx)
{
    KemClientMediaSession* m = Session(c);
    if (m && ctx->source)
        KemClientMediaSessionSetMaxEncodeBitRateSource(
            m, ctx->source->description.id,
            KemAppCapturerCameraSendBitRate(ctx->choice.cropWidth, ctx->choice.cropHeight, UINT32_MAX));
}
} // namespace

bool KemAppCapturerConstruct(KemAppCapturer* c, KemAllocator* allocator)
{
    new (c) KemAppCapturer();
    c->allocator = allocator;
    c->windowShareRate = 3;
    c->desktopShareRate = 2;
    c->aspectWidth = 16;
    c->aspectHeight = 9;
    c->maxEncodePixelRate = 124416000;
    c->cpuEncodePixelRate = UINT32_MAX;
    c->maxPreviewRate = 30;
    c->microphoneLevel = -100;
    KemAppVideoEncoderSettingsInit(&c->videoEncoder, 1);
    KemMutex* locks[] = {&c->stateLock, &c->encoderLock, &c->cameraSwitchLock, &c->microphoneSwitchLock,
                         &c->chainLock};
    for (size_t i = 0; i < 5; ++i)
        if (!KemMutexConstruct(locks[i]))
        {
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
    KemAppCapturerStopCamera(c);
    KemAppCapturerStopPreview(c);
    KemAppCapturerStopMicrophone(c, false);
    KemAppCapturerStopWindowShare(c);
    KemAppCapturerStopScreenShare(c);
    KemAppCapturerSetMicrophone(c, nullptr, false);
    KemAppCapturerSetCamera(c, nullptr, nullptr, 0, false);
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

void KemAppCapturerSetEventCallback(KemAppCapturer* c, KemAppCapturerEventFunc f, void* userData)
{
    c->eventCallback = f;
    c->userData = userData;
}

bool KemAppCapturerAttachParticipant(KemAppCapturer* c, KemAppParticipantHandle* participant)
{
    KemMutexGuard g(&c->stateLock);
    if (!participant)
    {
        if (!c->localParticipant)
            return false;
        KemAppCapturerInstallEncoderHooks(nullptr, c->participant);
        c->participant = nullptr;
        c->localParticipant = nullptr;
        c->echoSuppressor = nullptr;
        if (c->cameraContext)
        {
            ReleaseSource(&c->cameraContext->source);
            KemAppVideoAdaptation& a = c->cameraContext->adaptation;
            a.userNum = a.userDen = a.bwNum = a.bwDen = a.cpuNum = a.cpuDen = a.appliedNum = a.appliedDen = 1;
            a.flags = 0;
            a.cpuHalfRate = 0;
        }
        if (c->microphoneContext)
            ReleaseSource(&c->microphoneContext->source);
        return true;
    }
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
        KemMutexGuard chain(&c->chainLock);
        if (c->spectral)
            KemAudioSpectralProcessorReset(c->spectral);
        if (c->agc)
            KemAudioOldAgcReset(c->agc);
    }
    if (c->cameraContext && !c->cameraContext->source)
        c->cameraContext->source = MakeSource(c, KemMediaTypeVideo, KemVideoCapturerGetName(c->camera), c->cameraContext);
    if (c->microphoneContext && !c->microphoneContext->source)
        c->microphoneContext->source =
            MakeSource(c, KemMediaTypeAudio, KemAudioCapturerGetName(c->microphone), c->microphoneContext);
    return true;
}

// ---- Camera and preview ----------------------------------------------------------------------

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
    return captureRate ? KEM_TIME_NS_PER_S / captureRate : 0;
}

bool KemAppCapturerSetCamera(KemAppCapturer* c, KemVideoCapturer* camera, const KemVideoCapturerFormat* options,
                             uint32_t count, bool strict)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    int32_t cameraWas, previewWas;
    KemAppRenderer* renderer;
    {
        KemMutexGuard g(&c->stateLock);
        if (camera == c->camera)
            return true;
        cameraWas = c->cameraState;
        previewWas = c->previewState;
        renderer = c->previewRenderer;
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
            KemMutexGuard g(&c->stateLock);
            if (c->localParticipant)
                ctx->source = MakeSource(c, KemMediaTypeVideo, KemVideoCapturerGetName(camera), ctx);
            KemVideoCapturerSetAppData(camera, ctx);
            c->camera = camera;
            c->cameraContext = ctx;
        }
        if (ok)
        {
            ReportEncodeParameters(c, ctx, true);
            if (previewWas == 2)
                ok = KemAppCapturerStartPreview(c, renderer);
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
    bool startDevice;
    KemAppCameraContext* ctx;
    {
        KemMutexGuard g(&c->stateLock);
        if (!c->camera || c->previewState == 1 || c->previewState == 3)
            return false;
        if (c->cameraState != 0)
            return true;
        c->cameraState = 1;
        startDevice = c->previewState == 0;
        ctx = c->cameraContext;
    }
    auto fail = [c]() {
        KemMutexGuard g(&c->stateLock);
        c->cameraState = 0;
        return false;
    };
    const bool added = ctx->source && c->localParticipant &&
                       KemLocalParticipantAddLocalSource(c->localParticipant, ctx->source) == 0;
    if (!added)
    {
        KEM_LOG_ERROR(Cat(), "Camera start - local video source could not be started");
        return fail();
    }
    {
        KemMutexGuard g(&c->stateLock);
        KemAppVideoAdaptation& a = ctx->adaptation;
        a.userNum = a.userDen = a.bwNum = a.bwDen = a.cpuNum = a.cpuDen = a.appliedNum = a.appliedDen = 1;
        a.flags = 0;
    }
    ReportEncodeParameters(c, ctx, true);
    if (startDevice && !StartDevice(c))
    {
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
        return fail();
    }
    ApplyCameraBitRate(c, ctx);
    KemMutexGuard g(&c->stateLock);
    ctx->adaptation.running = 1;
    c->cameraState = 2;
    return true;
}

void KemAppCapturerStopCamera(KemAppCapturer* c)
{
    bool stopDevice;
    KemAppCameraContext* ctx;
    {
        // The encoder lock first: no frame is on its way to the encoder while the source goes.
        KemMutexGuard e(&c->encoderLock);
        KemMutexGuard g(&c->stateLock);
        if (c->cameraState != 2)
            return;
        c->cameraState = 3;
        stopDevice = c->previewState == 0 || c->previewState == 3;
        ctx = c->cameraContext;
        ctx->adaptation.running = 0;
    }
    if (stopDevice)
        KemVideoCapturerStop(c->camera);
    if (ctx->source && c->localParticipant)
        KemLocalParticipantRemoveLocalSource(c->localParticipant, ctx->source);
    KemMutexGuard g(&c->stateLock);
    c->cameraState = 0;
}

bool KemAppCapturerStartPreview(KemAppCapturer* c, KemAppRenderer* renderer)
{
    bool startDevice;
    {
        KemMutexGuard g(&c->stateLock);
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
    bool stopDevice;
    KemAppRenderer* renderer;
    {
        KemMutexGuard g(&c->stateLock);
        if (c->previewState != 2)
            return;
        c->previewState = 3;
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
    KemMutexGuard e(&c->encoderLock);
    KemClientMediaSession* m;
    uint32_t id;
    {
        KemMutexGuard g(&c->stateLock);
        KemAppCameraContext* ctx = c->cameraContext;
        if (c->cameraState != 2 || !ctx || !ctx->source)
            return false;
        m = Session(c);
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
    const KemTime now = KemClockNow(KemClockGetMonotonic());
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
    bool frozen, encode;
    {
        KemMutexGuard g(&c->stateLock);
        const KemAppVideoAdaptation& a = ctx->adaptation;
        cropW = a.cropWidth;
        cropH = a.cropHeight;
        num = a.userNum * a.appliedNum;
        den = a.userDen * a.appliedDen;
        previewPeriod = a.previewPeriod ? a.previewPeriod : 1;
        renderer = c->previewState == 2 ? c->previewRenderer : nullptr;
        frozen = ctx->freeze != 0;
        encode = KemAppVideoIsEncodeFrame(&a);
    }
    const bool preview = renderer && ctx->adaptation.frameCounter % previewPeriod == 0;
    if (encode || preview)
    {
        KemYuv420Image image;
        const uint32_t result = KemAppCapturerFrameIntake(
            &frame->base.format, static_cast<const uint8_t*>(KemVideoFrameGetData(frame)), frame->base.size,
            std::abs(frame->width), frame->width, frame->height, cropW, cropH, num, den, &image, c->allocator);
        if (result == KemAppFrameIntakeUnknownFormat)
            return; // no rate shaping for a format the camera should never have sent
        if (result != KemAppFrameIntakeOk)
            ++ctx->droppedFrames;
        else
        {
            if (!frozen || !ctx->hasLastImage)
            {
                if (ctx->hasLastImage)
                    KemYuv420ImageAssign(&ctx->lastImage, &image);
                else
                    KemYuv420ImageConstructCopy(&ctx->lastImage, &image);
                ctx->hasLastImage = 1;
            }
            KemYuv420ImageDestruct(&image);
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
    KemAppVideoRateShape(&ctx->adaptation, now,
                         std::max(1u, ctx->measuredRate ? ctx->measuredRate.load() : ctx->choice.captureRate));
}
