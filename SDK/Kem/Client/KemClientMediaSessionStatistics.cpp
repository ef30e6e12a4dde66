// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Rates, available bandwidth and bandwidth limits of the client media session. Rates are read
// from the slots' trackers at the present time of the session's timer manager and are 0 once
// the slots were stopped at shutdown.
#include "Client/KemBandwidthReallocation.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Os/KemLog.h"

namespace
{
KemTime Now(KemClientMediaSession* s) { return KemTimerManagerGetCurrentTime(s->videoSettings.timerService); }

void SetIf(uint32_t* out, uint32_t value)
{
    if (out)
        *out = value;
}
} // namespace

uint32_t KemClientMediaSessionGetSendBitRate(KemClientMediaSession* session, uint32_t mediaType)
{
    if (session->slotsStopped)
        return 0;
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return KemRateTrackerGetRateAtTime(&session->totalSentTracker, Now(session));
    return KemClientMediaSessionGetTrackerRate(session, mediaType, KemClientMediaSessionTrackerSent, Now(session));
}

uint32_t KemClientMediaSessionGetReceiveBitRate(KemClientMediaSession* session, uint32_t mediaType)
{
    if (session->slotsStopped)
        return 0;
    const KemTime now = Now(session);
    if (mediaType < KEM_CLIENT_MEDIA_TYPES)
        return session->connections[mediaType]
                   ? KemClientMediaSessionGetTrackerRate(session, mediaType, KemClientMediaSessionTrackerReceived, now)
                   : 0;
    uint64_t sum = 0;
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        if (session->connections[t])
            sum += KemClientMediaSessionGetTrackerRate(session, t, KemClientMediaSessionTrackerReceived, now);
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
}

void KemClientMediaSessionGetSendStatistics(KemClientMediaSession* session, uint32_t mediaType, uint32_t selector1,
                                            uint32_t selector2, uint32_t* shaperBandwidth, uint32_t* target,
                                            uint32_t* offered, uint32_t* highPriority, uint32_t* sent,
                                            uint32_t* queueValue)
{
    SetIf(shaperBandwidth, 0);
    SetIf(target, 0);
    SetIf(offered, 0);
    SetIf(highPriority, 0);
    SetIf(sent, 0);
    SetIf(queueValue, 0);
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    const KemTime now = Now(session);
    KemRateShaper* shaper = KemClientMediaSessionGetRateShaper(session, mediaType);
    SetIf(shaperBandwidth, shaper ? KemRateShaperGetAvailableBandwidth(shaper) : 0);
    SetIf(target, session->targetEncodeBitRate[mediaType]);
    if (session->slotsStopped)
        return;
    SetIf(offered, KemClientMediaSessionGetTrackerRate(session, mediaType, KemClientMediaSessionTrackerOffered, now));
    SetIf(highPriority,
          KemClientMediaSessionGetTrackerRate(session, mediaType, KemClientMediaSessionTrackerSentHigh, now));
    SetIf(sent, KemClientMediaSessionGetTrackerRate(session, mediaType, KemClientMediaSessionTrackerSent, now));
    if (queueValue && shaper)
    {
        uint32_t packets = 0, dropped = 0;
        int32_t dropLevel = 0;
        KemRateShaperGetQueueStats(shaper, 1 /* NORM */, selector1, selector2, queueValue, &packets, &dropped,
                                   &dropLevel);
    }
}

void KemClientMediaSessionGetQueueStats(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                        uint32_t kind, uint32_t mode, uint32_t* value, uint32_t* packets,
                                        uint32_t* dropped, int32_t* dropLevel)
{
    uint32_t v = 0, p = 0, d = 0;
    int32_t l = 0;
    KemRateShaper* shaper =
        mediaType < KEM_CLIENT_MEDIA_TYPES ? KemClientMediaSessionGetRateShaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperGetQueueStats(shaper, queue, kind, mode, &v, &p, &d, &l);
    SetIf(value, v);
    SetIf(packets, p);
    SetIf(dropped, d);
    if (dropLevel)
        *dropLevel = l;
}

bool KemClientMediaSessionGetRemoteSourceStatistics(KemClientMediaSession* session, uint32_t id,
                                                    KemClientReceiverStatistics* out)
{
    KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(session, id);
    if (!receiver)
        return false;
    KemClientReceiverGetStatistics(receiver, out);
    KemClientReceiverRelease(receiver);
    return true;
}

uint32_t KemClientMediaSessionGetAvailableSendBandwidth(KemClientMediaSession* session)
{
    return KemAbaGetAvailableSendBandwidth(&session->aba);
}

uint32_t KemClientMediaSessionGetAvailableReceiveBandwidth(KemClientMediaSession* session)
{
    KemMutexGuard guard(&session->aba.lock);
    return session->aba.receiveRate;
}

bool KemClientMediaSessionSetInitialSendBandwidth(KemClientMediaSession* session, uint32_t bps)
{
    KemMutexGuard guard(&session->aba.lock);
    if (session->aba.sendRateValid && session->aba.sendRate != KEM_ABA_RATE_UNKNOWN)
        return false;
    session->aba.sendRate = bps;
    session->aba.sendRateValid = 1;
    return true;
}

bool KemClientMediaSessionGetBandwidthAdvice(KemClientMediaSession* session, KemString* out)
{
    const uint32_t max = session->maxSendBandwidth;
    const uint32_t avail = KemClientMediaSessionGetAvailableSendBandwidth(session);
    if (avail < max)
        return KemStringAssignFormatted(out, " Your available bandwidth is %u.", avail / 1000) != nullptr;
    const uint64_t kbps = (uint64_t)max * 110 / 100 / 1000;
    return KemStringAssignFormatted(out, " Good uplink channel: Increase your Tx Bandwidth to %u.", (uint32_t)kbps) !=
           nullptr;
}

void KemClientMediaSessionSetMaxSendBandwidth(KemClientMediaSession* session, uint32_t bps)
{
    if (session->maxSendBandwidth == bps)
        return;
    session->maxSendBandwidth = bps;
    KemBandwidthReallocation(session);
    KEM_LOG_DEBUG(KemClientMediaSessionGetBwLogCategory(), "max TX bandwidth %u set", bps);
}

uint32_t KemClientMediaSessionGetMaxSendBandwidth(KemClientMediaSession* session) { return session->maxSendBandwidth; }

void KemClientMediaSessionSetMaxReceiveBandwidth(KemClientMediaSession* session, uint32_t bps)
{
    session->maxReceiveBandwidth = bps;
}

uint32_t KemClientMediaSessionGetMaxReceiveBandwidth(KemClientMediaSession* session)
{
    return session->maxReceiveBandwidth;
}

void KemClientMediaSessionSetPeerBandwidth(KemClientMediaSession* session, uint32_t bps) { session->peerBandwidth = bps; }

uint32_t KemClientMediaSessionGetPeerBandwidth(KemClientMediaSession* session) { return session->peerBandwidth; }

void KemClientMediaSessionSetAbaThreshold(KemClientMediaSession* session, uint32_t level)
{
    // Both algorithm states take the level's delay thresholds and the delay-difference
    // tracker its level; an unknown level is logged and treated as the default.
    KemAbaSetThresholdLevel(&session->aba, level);
}
