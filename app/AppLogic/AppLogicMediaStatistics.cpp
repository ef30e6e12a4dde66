// The call's send-side figures the requests read: the camera's intra frames, the FIRs, NACKs
// and round-trip time its sender saw, and the rate shaper's queue figures of the media session.
#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "appframework/KemAppCapturerEncoder.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"

namespace
{
// The media session of the call; null without a framework object or local participant
// (frameworkLock held by the caller).
KemClientMediaSession* CallSession(AppLogicFramework* f)
{
    KemLocalParticipant* lp = f ? f->localParticipant.load() : nullptr;
    return lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
}
} // namespace

uint32_t AppLogicMediaGetMediaInfo(AppLogic* logic, ZivraClientRequestMediaInfo* out)
{
    memset(out, 0, sizeof(*out));
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!CallSession(f))
        return 1;
    uint32_t result = 0;
    KemAppCameraStatistics camera{};
    if (KemAppCapturerGetCameraStatistics(&f->capturer, &camera))
        out->intraFrames = camera.frames;
    else
        result |= 8;
    // The camera's local source, with a reference while its sender is read.
    KemLocalSource* source = nullptr;
    {
        KemMutexGuard state(&f->capturer.stateLock);
        KemAppCameraContext* ctx = f->capturer.cameraContext;
        source = ctx ? ctx->source : nullptr;
        if (source)
            KemLocalSourceImplAddReference(source);
    }
    KemLocalSourceStatistics st;
    if (source && KemLocalSourceGetStatistics(source, &st))
    {
        out->firsReceived = st.sent.firsAccepted;
        out->nacksReceived = st.sent.nacksReceived;
        // No receiver report yet: no round trip measured.
        out->roundTripMs = st.sent.roundTripTime == INT64_MAX || st.sent.roundTripTime < 0
                               ? 0
                               : (uint32_t)(st.sent.roundTripTime / 1000000);
    }
    else
        result |= 16;
    if (source)
        KemLocalSourceImplRemoveReference(source);
    return result;
}

bool AppLogicMediaGetRateShaperFigures(AppLogic* logic, uint32_t figures[4][3])
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    KemClientMediaSession* session = CallSession(AppLogicMediaFramework(logic));
    if (!session)
        return false;
    // (video, queue 1), (video, queue 2), (application, queue 1), (application, queue 2): the
    // actual delay's window maximum, the packets and the dropped packets.
    const uint32_t queries[4][2] = {{KEM_CLIENT_MEDIA_TYPE_VIDEO, 1},
                                    {KEM_CLIENT_MEDIA_TYPE_VIDEO, 2},
                                    {KEM_CLIENT_MEDIA_TYPE_APPLICATION, 1},
                                    {KEM_CLIENT_MEDIA_TYPE_APPLICATION, 2}};
    for (int i = 0; i < 4; ++i)
        KemClientMediaSessionGetQueueStats(session, queries[i][0], queries[i][1], 1, 2, &figures[i][0], &figures[i][1],
                                           &figures[i][2], nullptr);
    return true;
}

void AppLogicMediaGetAudioEnergy(AppLogic* logic, int32_t* speaker, int32_t* microphone)
{
    *speaker = *microphone = -100;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    const bool inConference = logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
    AppLogicDevices* d = logic->devices;
    const bool speakerMuted = d && d->speakerMuted.load();
    const bool microphoneMuted = d && (d->microphoneMutedByUser.load() || d->microphoneMutedByServer.load());
    const bool microphoneTest = d && d->preCallTest.load();
    *speaker = speakerMuted || !inConference ? 0 : KemAppRendererGetSpeakerLevel(&f->renderer);
    *microphone =
        microphoneMuted || (!inConference && !microphoneTest) ? 0 : KemAppCapturerGetMicrophoneLevel(&f->capturer);
}

bool AppLogicMediaGetEchoLevel(AppLogic* logic, bool echoCancellation, int32_t* level)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->localParticipant.load() || logic->callState.load(std::memory_order_relaxed) != APP_STATE_JOINED)
        return false;
    *level = -99;
    if (echoCancellation && KemAppCapturerGetMicrophone(&f->capturer))
        *level = (int32_t)KemAppParticipantGetEchoLevel(&f->participant);
    return true;
}

bool AppLogicMediaGetVideoCaptureResolution(AppLogic* logic, ZivraClientRectangle* out)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    uint32_t width = 0, height = 0;
    if (!f || !f->localParticipant.load() || !KemAppCapturerGetCaptureSize(&f->capturer, &width, &height))
        return false;
    *out = ZivraClientRectangle{0, 0, (int32_t)width, (int32_t)height};
    return true;
}

bool AppLogicMediaGetVideoEncodeFrameRate(AppLogic* logic, uint32_t* rate)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    KemAppEncodeParameters p{};
    if (!f || !f->localParticipant.load() || !KemAppCapturerGetEncodeParameters(&f->capturer, &p))
        return false;
    *rate = p.rate;
    return true;
}

bool AppLogicMediaGetEncoderLayerModes(AppLogic* logic, uint32_t* camera, uint32_t* share)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->localParticipant.load())
        return false;
    KemAppCapturerGetEncoderLayerModes(&f->capturer, camera, share);
    if (*camera > 3)
        *camera = 0;
    if (*share > 3)
        *share = 0;
    return true;
}

void AppLogicMediaGetAudioActiveUsers(AppLogic* logic, ZivraClientRequestAudioActiveUsers* out)
{
    memset(out, 0, sizeof(*out));
    KemVector_KemAudioBufferStats stats;
    if (!KemVector_KemAudioBufferStatsConstructDefault(&stats, logic->allocator))
        return;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f)
            KemAppRendererGetSpeakerBufferStats(&f->renderer, &stats);
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < KemVector_KemAudioBufferStatsSize(&stats) && n < 3; ++i)
    {
        const KemAudioBufferStats* s = KemVector_KemAudioBufferStatsAt(&stats, i);
        if (s->buf < 0)
            continue;
        ZivraClientAudioActiveUser& user = out->users[n++];
        const char* name = KemStringGetCStr(&s->name);
        size_t length = strnlen(name, sizeof(user.name) - 1);
        while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80) // whole characters only
            --length;
        memcpy(user.name, name, length);
        user.value = (uint32_t)(s->buf / 1000000);
    }
    KemVector_KemAudioBufferStatsDestruct(&stats);
}
