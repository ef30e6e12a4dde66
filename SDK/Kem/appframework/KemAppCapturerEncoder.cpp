// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "appframework/KemAppCapturerEncoder.h"

#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/KemLog.h"
#include "Os/KemClock.h"
#include "Client/KemClientMediaSessionBitRate.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalSource.h"

namespace
{
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

// After every camera picture, on the encoder's thread.
void OnFrameReport(void* context, const KemH264SvcEncoderFrameReport* report)
{
    KemAppCapturer* c = static_cast<KemAppCapturer*>(context);
    KemMutexGuard g(&c->stateLock);
    c->lastEncoderReport = *report;
}

// After every shared picture, on the share encoder's thread.
void OnShareFrameReport(void* context, const KemH264SvcEncoderFrameReport* report)
{
    KemAppCapturer* c = static_cast<KemAppCapturer*>(context);
    KemMutexGuard g(&c->stateLock);
    c->lastShareEncoderReport = *report;
}

// The degradation state of a report as a mode 0..3: 1 and 2 as they are, 3 and 4 both 3.
uint32_t ModeOf(const KemH264SvcEncoderFrameReport& r)
{
    const uint32_t s = r.degradation;
    return s == 1 || s == 2 ? s : s == 3 || s == 4 ? 3 : 0;
}

void CreatedHook(void* capturer, KemLocalSource* source, void* encoder)
{
    KemAppCapturerOnEncoderCreated(static_cast<KemAppCapturer*>(capturer), source, encoder);
}

void ReleasedHook(void* capturer, KemLocalSource* source, void* encoder)
{
    KemAppCapturerOnEncoderReleased(static_cast<KemAppCapturer*>(capturer), source, encoder);
}

void StartingHook(void* capturer, KemLocalSource* source)
{
    KemAppCapturerOnEncoderStarting(static_cast<KemAppCapturer*>(capturer), source);
}

// The listed share (running or starting) that the source is of, else null; under the state lock.
KemAppShare* ShareOf(KemAppCapturer* c, KemLocalSource* source)
{
    for (KemAppShare* share : {c->windowShare, c->screenShare})
        if (share && share->source == source)
            return share;
    return nullptr;
}
} // namespace

void KemAppCapturerInstallEncoderHooks(KemAppCapturer* c, KemAppParticipantHandle* participant)
{
    if (!c)
    {
        KemAppParticipantSetCapturerHooks(participant, nullptr);
        return;
    }
    const KemAppCapturerHooks hooks = {c, &CreatedHook, &ReleasedHook, &StartingHook};
    KemAppParticipantSetCapturerHooks(participant, &hooks);
}

void KemAppCapturerOnEncoderCreated(KemAppCapturer* c, KemLocalSource* source, void* encoder)
{
    if (!c || !source || !encoder)
        return;
    KemH264SvcEncoderPlugIn* e = static_cast<KemH264SvcEncoderPlugIn*>(encoder);
    const uint32_t type = (uint32_t)source->description.type;
    if (type == KemMediaTypeVideo)
    {
        KemAppCameraContext* ctx;
        {
            KemMutexGuard g(&c->stateLock);
            ctx = c->cameraContext;
            if (!ctx)
                return;
            KemAppVideoAdaptation* a = &ctx->adaptation;
            ConfigureVideoEncoder(&c->videoEncoder, a, e, 0, a->cropWidth * a->cropHeight);
            KemH264SvcEncoderPlugInSetFrameReport(e, &OnFrameReport, c);
            a->encoder = e;
            a->hasEncoder = 1;
            KEM_LOG_DEBUG(Cat(), "Video Encoder configuration is completed");
        }
        if (ctx->adaptation.report)
            ctx->adaptation.report(ctx->adaptation.context, 1);
    }
    else if (type == KemMediaTypeAudio)
    {
        const KemMedia& codec = static_cast<KemEncoderPlugInBase*>(encoder)->codec;
        KemAppCapturerOnAudioEncoderCreated(c, codec.clockRate, codec.channels ? codec.channels : 1);
    }
    else if (type == KemMediaTypeApplication)
    {
        KemMutexGuard g(&c->stateLock);
        KemAppShare* share = ShareOf(c, source);
        if (!c->shareEncoderExpected || !share)
        {
            // No share waits for it: one thread, parked.
            KemH264SvcEncoderPlugInSetNumThreads(e, 1);
            KemH264SvcEncoderPlugInSetLayerPreset(e, 2);
            KemH264SvcEncoderPlugInSetStandby(e, 1);
            return;
        }
        ConfigureVideoEncoder(&c->videoEncoder, nullptr, e, 2, 0);
        KemH264SvcEncoderPlugInSetFrameReport(e, &OnShareFrameReport, c);
        c->lastShareEncoderReport = KemH264SvcEncoderFrameReport{};
        share->encoder = e;
        KEM_LOG_DEBUG(Cat(), "Application Encoder configuration is completed");
    }
}

void KemAppCapturerOnEncoderReleased(KemAppCapturer* c, KemLocalSource* source, void* encoder)
{
    if (!c || !source)
        return;
    const uint32_t type = (uint32_t)source->description.type;
    KemMutexGuard g(&c->stateLock);
    if (type == KemMediaTypeVideo && c->cameraContext)
    {
        KemAppVideoAdaptation* a = &c->cameraContext->adaptation;
        if (a->encoder == encoder)
        {
            KemH264SvcEncoderPlugInSetFrameReport(a->encoder, nullptr, nullptr);
            a->encoder = nullptr;
            a->hasEncoder = 0;
        }
    }
    else if (type == KemMediaTypeApplication && c->shareEncoderExpected)
    {
        KemAppShare* share = ShareOf(c, source);
        if (share && share->encoder == encoder)
        {
            KemH264SvcEncoderPlugInSetFrameReport(static_cast<KemH264SvcEncoderPlugIn*>(share->encoder), nullptr,
                                                  nullptr);
            share->encoder = nullptr;
            c->lastShareEncoderReport = KemH264SvcEncoderFrameReport{};
        }
    }
}

void KemAppCapturerOnEncoderStarting(KemAppCapturer* c, KemLocalSource* source)
{
    if (!c || !source || (uint32_t)source->description.type != KemMediaTypeVideo)
        return;
    KemMutexGuard g(&c->stateLock);
    if (!c->cameraContext)
        return;
    c->cameraContext->adaptation.lastBandwidthSample = KemClockNow(c->clock);
    c->cameraContext->adaptation.averageSendBandwidth = 250000;
}

uint32_t KemAppCapturerGetEncoderState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return ModeOf(c->lastEncoderReport);
}

void KemAppCapturerGetEncoderLayerModes(KemAppCapturer* c, uint32_t* camera, uint32_t* share)
{
    KemMutexGuard g(&c->stateLock);
    *camera = ModeOf(c->lastEncoderReport);
    *share = ModeOf(c->lastShareEncoderReport);
}

uint32_t KemAppCapturerGetEncoderLayers(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->lastEncoderReport.layers;
}

// ---- Adaptation at the capturer --------------------------------------------------------------

bool KemAppCapturerSetCpuChangeEncodeRecommendation(KemAppCapturer* c, int32_t action)
{
    if (!c)
    {
        KEM_LOG_INFO(Cat(), "Invalid parameter while applying CPU change action %d on encoder", (int)action);
        return false;
    }
    // The camera record must outlive the push below: no camera switch meanwhile.
    KemMutexGuard sw(&c->cameraSwitchLock);
    bool changed;
    KemAppVideoAdaptation* a;
    {
        KemMutexGuard g(&c->stateLock);
        if (!c->camera)
            return false;
        if (!c->cameraContext)
        {
            KEM_LOG_INFO(Cat(), "Applying CPU change action %d on encoder is not valid when no valid capturer",
                         (int)action);
            return false;
        }
        a = &c->cameraContext->adaptation;
        changed = KemAppVideoAdaptationCpuAction(a, action);
    }
    // The new size and rate go to the encoder outside the state lock (VEZO's callback holds the
    // encoder's locks while it asks for that one). The camera's thread pushes it too; whichever
    // comes first takes it.
    KemAppVideoPushEncoderInput(a);
    return changed;
}

uint32_t KemAppCapturerGetPaceFlags(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->cameraContext ? c->cameraContext->adaptation.flags : 0;
}

bool KemAppCapturerGetEncodeParameters(KemAppCapturer* c, KemAppEncodeParameters* out)
{
    *out = KemAppEncodeParameters{};
    KemMutexGuard g(&c->stateLock);
    if (!c->cameraContext)
        return false;
    KemAppCapturerFillEncodeParameters(c, c->cameraContext->adaptation, out);
    return true;
}

bool KemAppCapturerGetCaptureSize(KemAppCapturer* c, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    KemMutexGuard g(&c->stateLock);
    if (!c->cameraContext)
        return false;
    *width = c->cameraContext->choice.width;
    *height = c->cameraContext->choice.height;
    return true;
}

bool KemAppCapturerUpdateEncoderParamaters(KemAppCapturer* c)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    KemAppVideoAdaptation* a;
    {
        KemMutexGuard g(&c->stateLock);
        if (!c->camera)
        {
            KEM_LOG_ERROR(Cat(), "Failed to update encoder parameters when no valid video capturer");
            return false;
        }
        if (!c->cameraContext)
        {
            KEM_LOG_ERROR(Cat(), "Failed to update encoder parameters when no valid video capturer information");
            return false;
        }
        a = &c->cameraContext->adaptation;
        if (!KemAppVideoAdaptationUpdateEncoder(a))
            return false;
    }
    KemAppVideoPushEncoderInput(a);
    return true;
}

uint32_t KemAppCapturerApplySendBitRate(uint32_t height, uint32_t width, KemAppCapturer* c, KemLocalSource* source)
{
    uint32_t limit;
    KemClientMediaSession* m;
    {
        KemMutexGuard g(&c->stateLock);
        limit = c->maxVideoSendBitRate;
        m = c->localParticipant ? KemLocalParticipantGetMediaSession(c->localParticipant) : nullptr;
    }
    const uint32_t rate = KemAppCapturerCameraSendBitRate(width, height, limit);
    if (m && source)
        KemClientMediaSessionSetMaxEncodeBitRateSource(m, source->description.id, rate);
    return rate;
}

namespace
{
// The camera's source with a reference, and its crop, while the camera runs; null otherwise.
KemLocalSource* RunningCameraSource(KemAppCapturer* c, uint32_t* width, uint32_t* height)
{
    KemMutexGuard g(&c->stateLock);
    KemAppCameraContext* ctx = c->cameraContext;
    if (c->cameraState != 2 || !ctx || !ctx->source)
        return nullptr;
    *width = ctx->adaptation.cropWidth;
    *height = ctx->adaptation.cropHeight;
    KemLocalSourceImplAddReference(ctx->source);
    return ctx->source;
}

void ReapplySendBitRate(KemAppCapturer* c)
{
    uint32_t w = 0, h = 0;
    if (KemLocalSource* s = RunningCameraSource(c, &w, &h))
    {
        KemAppCapturerApplySendBitRate(h, w, c, s);
        KemLocalSourceImplRemoveReference(s);
    }
}

uint32_t Ceil(uint32_t a, uint32_t b)
{
    return b ? (a + b - 1) / b : a;
}
} // namespace

void KemAppCapturerSetMaxEncodeRate_(KemAppCapturer* c, uint32_t rate)
{
    KemMutexGuard sw(&c->cameraSwitchLock);
    KemAppCameraContext* ctx;
    bool changed = false;
    {
        KemMutexGuard g(&c->stateLock);
        KEM_LOG_DEBUG(Cat(), "User request to set encode rate to %u from %u", rate, c->maxEncodeRate);
        c->maxEncodeRate = rate;
        ctx = c->cameraContext;
        if (c->cameraState != 2 || !ctx || rate == 0)
            return;
        KemAppVideoAdaptation& a = ctx->adaptation;
        const uint32_t capture = std::max(1u, a.captureRate);
        const uint32_t wanted = std::max(1u, std::min(a.cpuRateLimit ? a.cpuRateLimit : rate, rate));
        const uint32_t next = capture / std::max(1u, (wanted + capture - 2) / wanted);
        if (next != a.encodeRate && next)
        {
            changed = true;
            a.encodeRate = next;
            a.encodePeriod = std::max(1u, (capture + next - 2) / next);
            a.previewPeriod =
                std::max(1u, a.encodePeriod * Ceil(capture, a.encodePeriod * std::max(1u, a.maxPreviewRate)));
            uint32_t w = a.cropWidth, h = a.cropHeight;
            if (a.userNum != a.userDen)
            {
                const uint32_t up = a.userNum * a.appliedNum, down = a.userDen * a.appliedDen;
                w = GetCroppedDimention(down, up, w);
                h = GetCroppedDimention(down, up, h);
            }
            if (a.encoder)
            {
                KemAppVideoSetPendingInput(&a, w, h, next);
                KEM_LOG_INFO(Cat(), "Changing encoder setting to %dx%d and encode rate %d based on user reconfiguration",
                             (int)w, (int)h, (int)next);
            }
            else
                KEM_LOG_DEBUG(Cat(), "User request to set encode rate - No encoder yet. This will take effect when "
                                     "encoder is ready");
        }
    }
    if (changed)
    {
        KemAppCapturerReportEncodeParameters(c, ctx, false);
        KemAppVideoPushEncoderInput(&ctx->adaptation);
    }
}

void KemAppCapturerSetMaxVideoSendBitRate_(KemAppCapturer* c, uint32_t bitsPerSecond)
{
    {
        KemMutexGuard g(&c->stateLock);
        if (c->maxVideoSendBitRate == bitsPerSecond)
            return;
        KEM_LOG_DEBUG(Cat(), "User request to set encode bitrate to %u from %u", bitsPerSecond, c->maxVideoSendBitRate);
        c->maxVideoSendBitRate = bitsPerSecond;
    }
    ReapplySendBitRate(c);
}

void KemAppCapturerSetSendLimitAbsent(KemAppCapturer* c, bool absent)
{
    {
        KemMutexGuard g(&c->stateLock);
        if (c->noUserSendLimit == (absent ? 1 : 0))
            return;
        c->noUserSendLimit = absent ? 1 : 0;
    }
    ReapplySendBitRate(c);
}

void KemAppCapturerSetEncoderBaseBaseLayerBwLimit(KemAppCapturer* c, uint32_t bitsPerSecond)
{
    KemMutexGuard g(&c->stateLock);
    c->baseLayerBwLimit = bitsPerSecond;
    if (c->cameraContext)
        c->cameraContext->adaptation.baseLayerBwLimit = bitsPerSecond;
    KEM_LOG_INFO(Cat(), "Base layer BW limit is set to %d bps", (int)bitsPerSecond);
}

void KemAppCapturerSetMinEncodeRate(KemAppCapturer* c, uint32_t rate)
{
    KemMutexGuard g(&c->stateLock);
    c->minEncodeRate = rate;
}

void KemAppCapturerSetUseCpuLimit(KemAppCapturer* c, bool use)
{
    KemMutexGuard g(&c->stateLock);
    c->useCpuLimit = use ? 1 : 0;
}

void KemAppCapturerSetDownsamplingAllowed(KemAppCapturer* c, bool allowed)
{
    KemMutexGuard g(&c->stateLock);
    c->downsamplingAllowed = allowed ? 1 : 0;
    if (c->cameraContext)
        c->cameraContext->adaptation.downsamplingAllowed = c->downsamplingAllowed;
}

void KemAppCapturerSetMinPixelRateThreshold(KemAppCapturer* c, uint32_t level)
{
    if (level > 2)
        return;
    KemMutexGuard g(&c->stateLock);
    c->videoEncoder.minPixelRateThreshold = level;
}

void KemAppCapturerSetFrameRatePreference(KemAppCapturer* c, uint32_t preference)
{
    KemMutexGuard g(&c->stateLock);
    c->videoEncoder.frameRatePreference = preference;
}

void KemAppCapturerSetEncoderConfiguredCallback(KemAppCapturer* c,
                                                void (*f)(void* userData, KemH264SvcEncoderPlugIn* encoder, bool share),
                                                void* userData)
{
    KemMutexGuard g(&c->stateLock);
    c->videoEncoder.encoderConfigured = f;
    c->videoEncoder.userData = userData;
}
