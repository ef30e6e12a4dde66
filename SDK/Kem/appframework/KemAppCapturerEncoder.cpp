#include "appframework/KemAppCapturerEncoder.h"

#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemClientUtils.h"
#include "appframework/KemLocalSource.h"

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

void CreatedHook(void* capturer, KemLocalSource* source, void* encoder)
{
    KemAppCapturerOnEncoderCreated(static_cast<KemAppCapturer*>(capturer), source, encoder);
}

void ReleasedHook(void* capturer, KemLocalSource* source, void* encoder)
{
    KemAppCapturerOnEncoderReleased(static_cast<KemAppCapturer*>(capturer), source, encoder);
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
    const KemAppCapturerHooks hooks = {c, &CreatedHook, &ReleasedHook};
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
            share->encoder = nullptr;
    }
}

void KemAppCapturerOnEncoderStarting(KemAppCapturer* c, KemLocalSource* source)
{
    if (!c || !source || (uint32_t)source->description.type != KemMediaTypeVideo)
        return;
    KemMutexGuard g(&c->stateLock);
    if (!c->cameraContext)
        return;
    c->cameraContext->adaptation.lastBandwidthSample = KemTimeGetCurrentMonotonicTime();
    c->cameraContext->adaptation.averageSendBandwidth = 250000;
}

uint32_t KemAppCapturerGetEncoderState(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    const uint32_t s = c->lastEncoderReport.degradation;
    return s == 1 || s == 2 ? s : s == 3 || s == 4 ? 3 : 0;
}

uint32_t KemAppCapturerGetEncoderLayers(KemAppCapturer* c)
{
    KemMutexGuard g(&c->stateLock);
    return c->lastEncoderReport.layers;
}
