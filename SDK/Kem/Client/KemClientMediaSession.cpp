// Session core: construction and shutdown, call start and stop, the media connections, the
// automatic retransmission payloads and the RTCP clock-rate forwarders.
#include "Client/KemClientMediaSession.h"

#include <cstring>

#include "Client/KemBandwidthReallocation.h"
#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemClientMediaSessionGetLogCategory, "KemClient", "Client media session")
KEM_LOG_CATEGORY(KemClientMediaSessionGetSenderLogCategory, "KemClientSender",
                 "Client media session send path and feedback")
KEM_LOG_CATEGORY(KemClientMediaSessionGetBwLogCategory, "KemClientBw", "Client media session bandwidth limits")

bool KemClientMediaSessionInitialize()
{
    return KemClientMediaSessionGetLogCategory() >= 0 && KemClientMediaSessionGetSenderLogCategory() >= 0 &&
           KemClientMediaSessionGetBwLogCategory() >= 0 && KemClientMediaSessionBitRateLogCategory() >= 0 &&
           KemClientMediaSessionBitRateDebugLogCategory() >= 0;
}

namespace
{
constexpr KemTime kTrackerWindow = 1000000000ll; // 1 s

void FillSettings(KemClientMediaSessionRtpSettings* settings, uint32_t clockRate, KemTimerManager* timerManager,
                  SrtpFactory* srtpFactory, KemAllocator* allocator)
{
    settings->rtcpMode = 1;
    settings->rtpReceived = KemClientMediaSessionOnRtpReceived;
    settings->rtcpReceived = KemClientMediaSessionOnRtcpReceived;
    settings->event = KemClientMediaSessionOnTransportEvent;
    settings->gatheringComplete = KemClientMediaSessionOnGatheringComplete;
    settings->connectivityComplete = KemClientMediaSessionOnConnectivityComplete;
    settings->timerService = timerManager;
    settings->regularRtcpInterval = KEM_CLIENT_RTCP_INTERVAL;
    settings->defaultClockRate = clockRate;
    settings->srtpFactory = srtpFactory;
    settings->allocator = allocator;
}

void FillShaperConfig(KemRateShaperConfig* config)
{
    memset(config, 0, sizeof(KemRateShaperConfig) * KEM_CLIENT_MEDIA_TYPES);
    static const uint32_t videoThresholds[KEM_RATE_SHAPER_CATEGORIES] = {
        0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
    static const uint32_t dataThresholds[KEM_RATE_SHAPER_CATEGORIES] = {
        0xFFFFFFFFu, 0xFFFFFFFFu, 2500, 2000, 1800, 1600, 1200, 800};
    KemRateShaperConfig* video = &config[KEM_CLIENT_MEDIA_TYPE_VIDEO];
    video->capacity = 2000;
    memcpy(video->thresholds, videoThresholds, sizeof(videoThresholds));
    video->dropAtFeed = 0;
    video->minFrames = 2;
    video->pDelayLimit = 2000;
    video->statistics = 1;
    KemRateShaperConfig* data = &config[KEM_CLIENT_MEDIA_TYPE_APPLICATION];
    data->capacity = 4000;
    memcpy(data->thresholds, dataThresholds, sizeof(dataThresholds));
    data->dropAtFeed = 1;
    data->minFrames = 2;
    data->pDelayLimit = 10000;
    data->statistics = 1;
}

void DestructSlot(KemClientMediaSessionMediaSlot* slot, const KemRateShaperConfig* config, uint32_t trackers)
{
    for (uint32_t i = 0; i < trackers; ++i)
        KemRateTrackerDestruct(&slot->trackers[i]);
    if (config->capacity != 0)
        KemRateShaperDestruct(&slot->shaper);
    slot->constructed = 0;
}

// Slots of video, audio and application; the others stay zeroed. False with every slot
// built so far undone.
bool ConstructSlots(KemClientMediaSession* s, KemTimerManager* timerManager)
{
    uint32_t built = 0;
    for (; built <= KEM_CLIENT_MEDIA_TYPE_APPLICATION; ++built)
    {
        KemClientMediaSessionMediaSlot* slot = &s->slots[built];
        slot->mediaType = built;
        const KemRateShaperConfig* config = &s->shaperConfig[built];
        if (config->capacity != 0)
        {
            if (!KemRateShaperConstruct(&slot->shaper, config, timerManager, s, KemClientMediaSessionSendShaped,
                                        KemClientMediaSessionDropShaped, s->allocator))
                break;
        }
        else
        {
            KemRateShaperConstructDisabled(&slot->shaper);
        }
        uint32_t trackers = 0;
        for (; trackers < KemClientMediaSessionTrackerCount; ++trackers)
            if (!KemRateTrackerConstruct(&slot->trackers[trackers], kTrackerWindow, s->allocator))
                break;
        if (trackers < KemClientMediaSessionTrackerCount)
        {
            DestructSlot(slot, config, trackers);
            break;
        }
        slot->constructed = 1;
    }
    if (built <= KEM_CLIENT_MEDIA_TYPE_APPLICATION)
    {
        while (built-- > 0)
            DestructSlot(&s->slots[built], &s->shaperConfig[built], KemClientMediaSessionTrackerCount);
        return false;
    }
    KemRateShaperSetName(&s->slots[KEM_CLIENT_MEDIA_TYPE_VIDEO].shaper, "Video", KEM_CLIENT_MEDIA_TYPE_VIDEO);
    KemRateShaperSetName(&s->slots[KEM_CLIENT_MEDIA_TYPE_APPLICATION].shaper, "Data",
                         KEM_CLIENT_MEDIA_TYPE_APPLICATION);
    return true;
}

void DestructSlots(KemClientMediaSession* s)
{
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        if (s->slots[t].constructed)
            DestructSlot(&s->slots[t], &s->shaperConfig[t], KemClientMediaSessionTrackerCount);
}

KemConnection* LocalDescription(KemMediaConnection* connection) { return &connection->localParameters; }

// Datagram connections are up as soon as their destinations are set and report no
// completion of their own; stream connections report theirs when they connect.
bool TransportUp(KemRtpSession* rtp)
{
    KemMutexGuard guard(&rtp->lock);
    auto up = [](KemTransportConnection* c) {
        return c && KemTransportConnectionGetStatus(c) == KemTransportConnectionConnected;
    };
    return up(rtp->rtpConnection) && up(rtp->rtcpConnection);
}

} // namespace

KemClientMediaSession* KemClientMediaSessionConstruct(KemClientMediaSession* session, const char* cname,
                                                      const char* name, bool useIce, const char* stunServer,
                                                      KemTimerManager* timerService, KemAllocator* allocator,
                                                      void* userData)
{
    return KemClientMediaSessionConstruct_(session, cname, name, useIce, stunServer, timerService, nullptr, allocator,
                                           userData);
}

KemClientMediaSession* KemClientMediaSessionConstructEx(KemClientMediaSession* session, const char* cname,
                                                        const char* name, bool useIce, const char* stunServer,
                                                        KemTimerManager* timerService, SrtpFactory* srtpFactory,
                                                        KemAllocator* allocator, void* userData)
{
    return KemClientMediaSessionConstruct_(session, cname, name, useIce, stunServer, timerService, srtpFactory,
                                           allocator, userData);
}

KemClientMediaSession* KemClientMediaSessionConstruct_(KemClientMediaSession* session, const char* cname,
                                                       const char* name, bool useIce, const char* stunServer,
                                                       KemTimerManager* timerService, SrtpFactory* srtpFactory,
                                                       KemAllocator* allocator, void* userData)
{
    if (!session || !allocator || !timerService)
        return nullptr;
    KemClientMediaSession* s = session;
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->allocator = allocator;
    s->useIce = useIce ? 1 : 0;

    // 1. The ICE agent: this side offers and knows its role.
    if (useIce)
    {
        if (!KemIceMultimediaSessionConstruct(&s->ice, timerService, allocator))
            return nullptr;
        if (stunServer && !KemIceMultimediaSessionSetStunServer(&s->ice, stunServer, 0))
        {
            KEM_LOG_ERROR(KemClientMediaSessionGetLogCategory(), "Bad stun server name");
            KemIceMultimediaSessionDestruct(&s->ice);
            return nullptr;
        }
        KemMutexLock(&s->ice.lock);
        s->ice.localOfferer = true;
        s->ice.offerAnswerKnown = true;
        KemMutexUnlock(&s->ice.lock);
    }

    // 2. Settings and per-type tables.
    FillSettings(&s->videoSettings, KEM_CLIENT_VIDEO_CLOCK_RATE, timerService, srtpFactory, allocator);
    FillSettings(&s->audioSettings, KEM_CLIENT_AUDIO_CLOCK_RATE, timerService, srtpFactory, allocator);
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        s->connections[t] = nullptr;
        s->startedCount[t] = 0;
        s->defaultMedia[t] = nullptr;
        for (uint32_t c = 0; c < KEM_CLIENT_PRECEDENCE_CLASSES; ++c)
            s->precedence[t][c] = -1;
    }

    // 3. Shaper configuration, trackers and slots.
    FillShaperConfig(s->shaperConfig);
    int step = 0;
    if (!KemRateTrackerConstruct(&s->totalSentTracker, kTrackerWindow, allocator))
        goto undo;
    step = 1;
    if (!ConstructSlots(s, timerService))
        goto undo;
    step = 2;
    s->slotsStopped = 0;

    // 4. Locks, maps, lists, names, timer, rankers, ABA, receive tracker, gate.
    if (!KemMutexConstruct(&s->senderLock))
        goto undo;
    step = 3;
    if (!KemMutexConstruct(&s->receiverLock))
        goto undo;
    step = 4;
    if (!KemUnordered_KemUint__KemClientSessionSenderRefConstruct(&s->senders, KemUintHash, KemUnorderedNextPrime(1),
                                                                  allocator, allocator))
        goto undo;
    step = 5;
    if (!KemUnordered_KemUint__KemClientSessionReceiverRefConstruct(&s->receivers, KemUintHash,
                                                                    KemUnorderedNextPrime(1), allocator, allocator))
        goto undo;
    step = 6;
    KemList_KemClientSessionReceiverRefConstructDefault(&s->decoderCache, allocator);
    KemVector_KemClientMediaSessionPlugInConstructDefault(&s->plugIns, allocator);
    step = 7;
    if (!KemStringConstructCStr(&s->cname, cname ? cname : "", allocator))
        goto undo;
    step = 8;
    if (!KemStringConstructCStr(&s->name, name ? name : "", allocator))
        goto undo;
    step = 9;
    if (!KemTimerConstruct(&s->reallocationTimer, KemClientMediaSessionOnReallocationTimer, s, timerService))
        goto undo;
    step = 10;
    if (!KemEnergyRankerConstruct(&s->localEnergyRanker, allocator))
        goto undo;
    step = 11;
    if (!KemEnergyRankerConstruct(&s->remoteEnergyRanker, allocator))
        goto undo;
    step = 12;
    if (!KemAbaConstruct(&s->aba, KemClientMediaSessionSendAbaFeedback, name, s, allocator))
        goto undo;
    KemAbaSetClock(&s->aba, KemTimerManagerGetClock(timerService));
    step = 13;
    if (!KemRateTrackerConstruct(&s->receiveTracker, kTrackerWindow, allocator))
        goto undo;
    step = 14;
    if (!KemSessionEntryGateConstruct(&s->gate, true, allocator))
        goto undo;

    // 5. The rest of the fields.
    s->userData = userData;
    memset(&s->hooks, 0, sizeof(s->hooks));
    s->destroying = 0;
    s->reallocationState = 0;
    s->maxSendBandwidth = KEM_CLIENT_DEFAULT_BANDWIDTH;
    s->maxReceiveBandwidth = KEM_CLIENT_DEFAULT_BANDWIDTH;
    s->peerBandwidth = KEM_CLIENT_DEFAULT_BANDWIDTH;
    s->minReceiveBufferSize = KEM_CLIENT_MIN_RECEIVE_BUFFER;
    s->decoderCacheCapacity = 0;
    s->decoderCacheCount = 0;
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        s->targetEncodeBitRate[t] = 0;
    return s;

undo:
    switch (step)
    {
    case 14:
        KemRateTrackerDestruct(&s->receiveTracker);
        [[fallthrough]];
    case 13:
        KemAbaDestruct(&s->aba);
        [[fallthrough]];
    case 12:
        KemEnergyRankerDestruct(&s->remoteEnergyRanker);
        [[fallthrough]];
    case 11:
        KemEnergyRankerDestruct(&s->localEnergyRanker);
        [[fallthrough]];
    case 10:
        KemTimerDestruct(&s->reallocationTimer);
        [[fallthrough]];
    case 9:
        KemStringDestruct(&s->name);
        [[fallthrough]];
    case 8:
        KemStringDestruct(&s->cname);
        [[fallthrough]];
    case 7:
        KemVector_KemClientMediaSessionPlugInDestruct(&s->plugIns);
        KemList_KemClientSessionReceiverRefDestruct(&s->decoderCache);
        [[fallthrough]];
    case 6:
        KemUnordered_KemUint__KemClientSessionReceiverRefDestruct(&s->receivers);
        [[fallthrough]];
    case 5:
        KemUnordered_KemUint__KemClientSessionSenderRefDestruct(&s->senders);
        [[fallthrough]];
    case 4:
        KemMutexDestruct(&s->receiverLock);
        [[fallthrough]];
    case 3:
        KemMutexDestruct(&s->senderLock);
        [[fallthrough]];
    case 2:
        DestructSlots(s);
        [[fallthrough]];
    case 1:
        KemRateTrackerDestruct(&s->totalSentTracker);
        [[fallthrough]];
    default:
        break;
    }
    memset(&s->videoSettings, 0, sizeof(s->videoSettings));
    memset(&s->audioSettings, 0, sizeof(s->audioSettings));
    if (s->useIce)
        KemIceMultimediaSessionDestruct(&s->ice);
    return nullptr;
}

void KemClientMediaSessionShutdown(KemClientMediaSession* session)
{
    KemClientMediaSession* s = session;
    KemSessionEntryGateClose(&s->gate);
    KemTimerStop(&s->reallocationTimer);
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        if (s->connections[t])
            KemMediaConnectionStop(s->connections[t]);
    KemClientMediaSessionUnregisterAllLocalSources(s);
    KemClientMediaSessionUnregisterAllRemoteSources(s);
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        if (s->slots[t].constructed && s->shaperConfig[t].capacity != 0)
            KemRateShaperFlush(&s->slots[t].shaper);
    s->slotsStopped = 1;
}

void KemClientMediaSessionDestruct(KemClientMediaSession* session)
{
    if (!session)
        return;
    KemClientMediaSession* s = session;
    s->destroying = 1;
    KemClientMediaSessionShutdown(s);
    KemTimerDestruct(&s->reallocationTimer);
    // The connections go first: their RTP sessions may still be inside a receive callback,
    // which reaches the ABA state and the trackers destroyed below.
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        KemClientMediaSessionDestroyMediaConnection(s, t);
    KemRateTrackerDestruct(&s->receiveTracker);
    KemAbaDestruct(&s->aba);
    KemEnergyRankerDestruct(&s->remoteEnergyRanker);
    KemEnergyRankerDestruct(&s->localEnergyRanker);
    KemStringDestruct(&s->name);
    KemStringDestruct(&s->cname);
    KemVector_KemClientMediaSessionPlugInDestruct(&s->plugIns);
    KemList_KemClientSessionReceiverRefDestruct(&s->decoderCache);
    s->decoderCacheCount = 0;
    KemUnordered_KemUint__KemClientSessionReceiverRefDestruct(&s->receivers);
    KemUnordered_KemUint__KemClientSessionSenderRefDestruct(&s->senders);
    KemMutexDestruct(&s->receiverLock);
    KemMutexDestruct(&s->senderLock);
    DestructSlots(s);
    KemRateTrackerDestruct(&s->totalSentTracker);
    memset(&s->videoSettings, 0, sizeof(s->videoSettings));
    memset(&s->audioSettings, 0, sizeof(s->audioSettings));
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        if (s->defaultMedia[t])
        {
            KemMediaDestruct(s->defaultMedia[t]);
            KemAllocatorDeallocate(s->allocator, s->defaultMedia[t], sizeof(KemMedia));
            s->defaultMedia[t] = nullptr;
        }
    }
    if (s->useIce)
        KemIceMultimediaSessionDestruct(&s->ice);
    KemSessionEntryGateDestruct(&s->gate);
}

bool KemClientMediaSessionStart(KemClientMediaSession* session)
{
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        KemMediaConnection* c = session->connections[t];
        if (!c)
            continue;
        if (!KemMediaConnectionRestart(c))
            return false;
        if (session->useIce)
            KemMediaConnectionUpdateLocalParameters(c);
    }
    KemAbaReset(&session->aba);
    return true;
}

bool KemClientMediaSessionStop(KemClientMediaSession* session)
{
    KemClientMediaSession* s = session;
    KemTimerStop(&s->reallocationTimer);
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        if (s->connections[t])
            KemMediaConnectionStop(s->connections[t]);

    // References under the lock, encoders dropped outside it (encoderDestroyed fires).
    KemVector_KemVoidPtr held;
    KemVector_KemVoidPtrConstructDefault(&held, s->allocator);
    KemMutexLock(&s->senderLock);
    for (auto* n = KemUnordered_KemUint__KemClientSessionSenderRefBegin(&s->senders);
         n != KemUnordered_KemUint__KemClientSessionSenderRefEnd(&s->senders);
         n = KemUnordered_KemUint__KemClientSessionSenderRefNext(n))
    {
        void* sender = n->value.second;
        if (KemVector_KemVoidPtrContains(&held, &sender))
            continue; // the secondary entry of a sender already taken
        if (!KemVector_KemVoidPtrPushBack(&held, &sender))
        {
            KEM_LOG_ERROR(KemClientMediaSessionGetLogCategory(), "Unable to keep sender %u for the call end",
                          n->value.first);
            continue;
        }
        KemClientSenderAddReference(static_cast<KemClientSender*>(sender));
    }
    KemMutexUnlock(&s->senderLock);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&held); ++i)
    {
        KemClientSender* sender = static_cast<KemClientSender*>(*KemVector_KemVoidPtrAt(&held, i));
        KemClientSenderRemoveEncoder(sender);
        KemClientSenderRelease(sender);
    }
    KemVector_KemVoidPtrDestruct(&held);

    if (s->useIce)
        KemIceMultimediaSessionRegenerateCredentials(&s->ice);
    return KemClientMediaSessionStart(s);
}

KemMediaConnection* KemClientMediaSessionCreateMediaConnection(KemClientMediaSession* session,
                                                               const KemConnection* description)
{
    if (!session || !description)
        return nullptr;
    const uint32_t type = description->type;
    if (type >= KEM_CLIENT_MEDIA_TYPES || session->connections[type])
        return nullptr;
    KemMediaConnection* c =
        static_cast<KemMediaConnection*>(KemAllocatorAllocate(session->allocator, sizeof(KemMediaConnection)));
    if (!c)
        return nullptr;
    KemConnection copy;
    if (!KemConnectionConstructCopy(&copy, description))
    {
        KemAllocatorDeallocate(session->allocator, c, sizeof(KemMediaConnection));
        return nullptr;
    }
    const KemClientMediaSessionRtpSettings* settings =
        type == KEM_CLIENT_MEDIA_TYPE_AUDIO ? &session->audioSettings : &session->videoSettings;
    if (!KemMediaConnectionConstruct(c, settings, &copy, KemStringGetCStr(&session->cname),
                                     KemStringGetCStr(&session->name), 1, session->useIce ? &session->ice : nullptr,
                                     &session->receiveTracker, session, session->allocator))
    {
        KemConnectionDestruct(&copy);
        KemAllocatorDeallocate(session->allocator, c, sizeof(KemMediaConnection));
        return nullptr;
    }
    session->connections[type] = c;
    KemConnectionDestruct(&copy);
    KemClientMediaSessionAddRetransmissionMedia(session);
    return c;
}

bool KemClientMediaSessionDestroyMediaConnection(KemClientMediaSession* session, uint32_t mediaType)
{
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES || !session->connections[mediaType])
        return false;
    KemMediaConnection* c = session->connections[mediaType];
    session->connections[mediaType] = nullptr;
    // Packets of this connection may still wait in a shaper (application data rides the
    // video connection when it has none of its own): the shapers hand everything queued to
    // the drop callback before the connection goes, and a running shaper runs on.
    if (!session->slotsStopped)
        for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        {
            if (!session->slots[t].constructed || session->shaperConfig[t].capacity == 0)
                continue;
            KemRateShaper* shaper = &session->slots[t].shaper;
            const bool running = !shaper->stopped.load(std::memory_order_acquire);
            KemRateShaperFlush(shaper);
            if (running)
                KemRateShaperStart(shaper);
        }
    KemMediaConnectionDestruct(c);
    KemAllocatorDeallocate(session->allocator, c, sizeof(KemMediaConnection));
    return true;
}

KemMediaConnection* KemClientMediaSessionGetMediaConnection(KemClientMediaSession* session, uint32_t mediaType)
{
    return mediaType < KEM_CLIENT_MEDIA_TYPES ? session->connections[mediaType] : nullptr;
}

uint32_t KemClientMediaSessionGetNumMediaConnections(KemClientMediaSession* session)
{
    uint32_t n = 0;
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
        n += session->connections[t] ? 1 : 0;
    return n;
}

bool KemClientMediaSessionGetConnections(KemClientMediaSession* session, KemVector_KemConnection* out)
{
    if (!KemVector_KemConnectionReserve(out, KemVector_KemConnectionSize(out) +
                                                 KemClientMediaSessionGetNumMediaConnections(session)))
        return false;
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        KemMediaConnection* c = session->connections[t];
        if (!c)
            continue;
        KemConnection copy;
        if (!KemMediaConnectionCopyLocalParameters(c, &copy))
            return false;
        const bool pushed = KemVector_KemConnectionPushBack(out, &copy);
        KemConnectionDestruct(&copy);
        if (!pushed)
            return false;
    }
    return true;
}

bool KemClientMediaSessionAddMediaDescription(KemClientMediaSession* session, uint32_t mediaType,
                                              const KemMedia* description)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(session, mediaType);
    return c ? KemMediaConnectionAddMediaDescription(c, description) : false;
}

bool KemClientMediaSessionSetCodecs(KemClientMediaSession* session, uint32_t mediaType,
                                    const KemVector_KemMedia* codecs)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(session, mediaType);
    if (!c || !codecs)
        return false;
    // One region, so that no description is built from the list before its "rtx" entries.
    KemMutexGuard g(&c->lock);
    return KemMediaConnectionSetMediaDescriptions(c, codecs) &&
           KemClientMediaSessionAddRetransmissionMediaToConnection(LocalDescription(c), session);
}

uint32_t KemClientMediaSessionGetAbaFeedbackMode(const KemConnection* description)
{
    if (description->oldAbaFeedback)
        return KEM_CLIENT_ABA_FEEDBACK_OLD;
    return KemMediaConnectionGetAbaFeedbackMode(description);
}

void KemClientMediaSessionUpdateConnections(KemClientMediaSession* session, const KemVector_KemConnection* descriptions,
                                            bool flag)
{
    KemClientMediaSession* s = session;
    for (uint32_t i = 0; i < KemVector_KemConnectionSize(descriptions); ++i)
    {
        const KemConnection* d = KemVector_KemConnectionAt(descriptions, i);
        const uint32_t type = d->type;
        if (type >= KEM_CLIENT_MEDIA_TYPES || !s->connections[type])
            continue;
        KemMediaConnection* c = s->connections[type];
        if (!KemMediaConnectionSetRemoteParameters(c, d, flag))
            KEM_LOG_ERROR(KemClientMediaSessionGetLogCategory(), "Unable to apply the negotiated %s description",
                          KemMediaTypeToString(type));
        else if (!s->useIce && TransportUp(KemMediaConnectionGetRtpSession(c)))
            KemClientMediaSessionOnConnectivityComplete(KemMediaConnectionGetRtpSession(c), true);
        KemMutexLock(&s->senderLock);
        if (!KemMediaConnectionIsEnabled(c) && s->startedCount[type] > 0)
            KemMediaConnectionEnable(c);
        KemMutexUnlock(&s->senderLock);
        KemAbaSetFeedbackVersion(&s->aba, KemClientMediaSessionGetAbaFeedbackMode(d));
    }
    KemTimerStart(&s->reallocationTimer, KEM_CLIENT_REALLOCATION_INTERVAL);
}

void KemClientMediaSessionOnReallocationTimer(KemTimer* timer, void* data)
{
    KemClientMediaSession* s = static_cast<KemClientMediaSession*>(data);
    if (s->slotsStopped)
        return;
    KemBandwidthReallocation(s);
    KemTimerStart(timer, KEM_CLIENT_REALLOCATION_INTERVAL);
}

void KemClientMediaSessionSetPrecedence(KemClientMediaSession* session, uint32_t mediaType, int32_t p0, int32_t p1,
                                        int32_t p2, int32_t p3)
{
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    int32_t* p = session->precedence[mediaType];
    p[0] = p0;
    p[1] = p1;
    p[2] = p2;
    p[3] = p3;
    if (p3 != -1 && session->connections[mediaType])
        KemRtpSessionSetRtcpPrecedence(KemMediaConnectionGetRtpSession(session->connections[mediaType]), p3);
}

// ---- Retransmission payloads -----------------------------------------------------------------

bool KemClientMediaSessionAddRetransmissionMediaToConnection(KemConnection* description,
                                                             KemClientMediaSession* session)
{
    // A description without a receive list has nothing to protect.
    if (!description->hasReceiveMedia)
        return true;
    KemVector_KemMedia* list = &description->receiveMedia;
    KemVector_KemMedia candidates;
    if (!KemVector_KemMediaConstructCopy(&candidates, list))
        return false;

    // Codecs that already have an "rtx" entry are skipped.
    for (uint32_t i = 0; i < KemVector_KemMediaSize(list); ++i)
    {
        const KemMedia* m = KemVector_KemMediaAt(list, i);
        if (strcmp(KemStringGetCStr(&m->name), "rtx") != 0 || !m->hasApt)
            continue;
        for (uint32_t j = 0; j < KemVector_KemMediaSize(&candidates); ++j)
        {
            if (KemVector_KemMediaAt(&candidates, j)->payloadType == m->apt)
            {
                KemVector_KemMediaErase(&candidates, KemVector_KemMediaAt(&candidates, j));
                break;
            }
        }
    }

    KemClientMediaSessionPayloadTypeSet used = 0;
    for (uint32_t i = 0; i < KemVector_KemMediaSize(list); ++i)
    {
        const uint32_t pt = KemVector_KemMediaAt(list, i)->payloadType;
        if (pt >= 96 && pt <= 127)
            used |= 1u << (pt - 96);
    }

    bool ok = true;
    for (uint32_t j = 0; j < KemVector_KemMediaSize(&candidates); ++j)
    {
        const KemMedia* m = KemVector_KemMediaAt(&candidates, j);
        const char* codecName = KemStringGetCStr(&m->name);
        if (m->hasApt || strcmp(codecName, "rtx") == 0)
            continue;
        KemClientMediaSessionPlugIn* entry = KemClientMediaSessionPlugInListFind(&session->plugIns, codecName, false);
        if (!entry || !entry->encoderOps || !entry->encoderOps->wantsRtx || !entry->encoderOps->wantsRtx(m))
            continue;
        if (used == 0xFFFFFFFFu)
            break; // no dynamic payload type left
        uint32_t bit = 0;
        while (used & (1u << bit))
            ++bit;
        KemMedia rtx;
        if (!KemMediaConstructRtx(&rtx, 96 + bit, m->clockRate, m->payloadType, list->allocator))
        {
            ok = false;
            break;
        }
        const bool pushed = KemVector_KemMediaPushBack(list, &rtx);
        KemMediaDestruct(&rtx);
        if (!pushed)
        {
            ok = false;
            break;
        }
        used |= 1u << bit;
    }
    KemVector_KemMediaDestruct(&candidates);
    return ok;
}

bool KemClientMediaSessionAddRetransmissionMedia(KemClientMediaSession* session)
{
    bool ok = true;
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        KemMediaConnection* c = session->connections[t];
        if (!c)
            continue;
        KemMutexLock(&c->lock);
        ok = KemClientMediaSessionAddRetransmissionMediaToConnection(LocalDescription(c), session) && ok;
        KemMutexUnlock(&c->lock);
    }
    return ok;
}

// ---- RTCP clock rates -------------------------------------------------------------------------

namespace
{
KemRtcpSession* RtcpOf(KemClientMediaSession* session, uint32_t mediaType)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(session, mediaType);
    return c ? KemMediaConnectionGetRtcpSession(c) : nullptr;
}
} // namespace

uint32_t KemClientMediaSessionGetRtcpClockRate(KemClientMediaSession* session, uint32_t mediaType)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r ? KemRtcpSessionGetClockRate(r) : 0;
}

bool KemClientMediaSessionSetRtcpClockRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t rate)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r && rate != 0 && KemRtcpSessionSetClockRate(r, rate);
}

uint32_t KemClientMediaSessionGetLocalMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                      uint32_t ssrc)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r ? KemRtcpSessionGetLocalMemberClockRate(r, ssrc) : 0;
}

uint32_t KemClientMediaSessionGetRemoteMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                       uint32_t ssrc)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r ? KemRtcpSessionGetRemoteMemberClockRate(r, ssrc) : 0;
}

bool KemClientMediaSessionSetLocalMemberClockRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t ssrc,
                                                  uint32_t rate)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r && KemRtcpSessionSetLocalMemberClockRate(r, ssrc, rate);
}

bool KemClientMediaSessionSetRemoteMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                   uint32_t ssrc, uint32_t rate)
{
    KemRtcpSession* r = RtcpOf(session, mediaType);
    return r && KemRtcpSessionSetRemoteMemberClockRate(r, ssrc, rate);
}

KemClientMediaSession* KemClientMediaSessionOf(KemRtpSession* rtpSession)
{
    KemMediaConnection* c = rtpSession ? KemMediaConnectionFromRtpSession(rtpSession) : nullptr;
    return c ? c->session : nullptr;
}

void KemClientMediaSessionSetHooks(KemClientMediaSession* session, const KemClientMediaSessionHooks* hooks)
{
    session->hooks = *hooks;
}
