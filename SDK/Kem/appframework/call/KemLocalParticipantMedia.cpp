// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The local participant's media session: built with the participant, stopped after every
// call and restarted before the next when stopping failed, fed the far end's connections and
// codec offers, given the senders of the local sources and the receivers of the peer's, and
// its events passed on to the application's callbacks.
//
// The sender and receiver of a source carry the source itself with one reference as their
// data; the media session's "source gone" event drops it, so an event racing an unregister
// never sees a freed source.

#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "ProtocolStack/KemUri.h"
#include "Transport/KemNetworkInterface.h"
#include "Transport/KemTransportManager.h"
#include "appframework/call/KemLocalParticipantInternal.h"

using namespace kem_local_participant;

namespace
{
KemLocalParticipant* Lp(void* userData)
{
    return static_cast<KemLocalParticipant*>(userData);
}

// An encoder or decoder made or released for a source, to its callback slot.
typedef void (*CodecSlot)(KemLocalParticipant*, void*, void*, void*);
template <CodecSlot Callbacks::*Slot, class Codec>
void ToCodecSlot(KemClientMediaSession*, uint32_t, Codec* codec, void* ud, void* source)
{
    Callbacks cb = GetCallbacks(Lp(ud));
    if (cb.*Slot)
        (cb.*Slot)(Lp(ud), source, codec, Lp(ud)->userData);
}
// The receiver's data is the remote source itself (one reference while the receiver lives).
void OnMediaDelivered(KemClientMediaSession*, uint32_t sourceId, void* ud, void* source, uint32_t payloadType,
                      const KemMediaFrame* frame)
{
    Callbacks cb = GetCallbacks(Lp(ud));
    if (cb.mediaReceived && source && frame)
        cb.mediaReceived(Lp(ud), static_cast<KemRemoteSource*>(source), frame, Lp(ud)->userData);
    if (cb.frameProcessed)
        cb.frameProcessed(Lp(ud), sourceId, payloadType, Lp(ud)->userData);
}
void OnTransportStatus(KemClientMediaSession*, const char*, uint32_t component, uint32_t flag, void* ud)
{
    Callbacks cb = GetCallbacks(Lp(ud));
    if (cb.sessionEvent)
        cb.sessionEvent(Lp(ud), 0, component, flag, Lp(ud)->userData);
}
bool OnRtpObserved(KemClientMediaSession*, const KemRtpHeader* header, const KemDataBuffer* payload, bool verdict,
                   void* ud)
{
    if (Lp(ud)->rtpTap && payload)
        Lp(ud)->rtpTap(Lp(ud)->rtpTapContext, header, payload->data, payload->length);
    Callbacks cb = GetCallbacks(Lp(ud));
    return cb.packetCheck && cb.packetCheck(Lp(ud), header->ssrc, header->payloadType, verdict, Lp(ud)->userData);
}
void OnLocalSourceGone(KemClientMediaSession*, void* source, void*)
{
    if (source)
        KemLocalSourceImplRemoveReference(static_cast<KemLocalSource*>(source));
}
void OnRemoteSourceGone(KemClientMediaSession*, void* source, void*)
{
    if (source)
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(source));
}
void OnConnectionFailed(KemClientMediaSession*, uint32_t mediaType, void* ud)
{
    Callbacks cb = GetCallbacks(Lp(ud));
    if (cb.connectivityCheckFailed)
        cb.connectivityCheckFailed(Lp(ud), mediaType, Lp(ud)->userData);
}

// A source of the peer that only its media announced (the far end sent no description).
bool OnUnknownSource(KemClientMediaSession*, uint32_t sourceId, uint32_t mediaType, uint32_t, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    if (mediaType > KEM_CLIENT_MEDIA_TYPE_APPLICATION)
        return false;
    Guard in(lp);
    if (!in)
        return false;
    KemRemoteParticipant* peer = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || !lp->peer)
            return false;
        peer = lp->peer;
        KemRemoteParticipantAddReference(peer);
        ++lp->pending;
    }
    KemMediaSource d;
    KemMediaSourceConstruct(&d, static_cast<KemMediaType>(mediaType), sourceId, lp->allocator);
    d.enabled = 1;
    bool added = AddPeerSource(lp, peer, &d);
    KemMediaSourceDestruct(&d);
    KemRemoteParticipantRelease(peer);
    OperationDone(lp);
    return added;
}

const KemClientMediaSessionHooks kHooks = {
    ToCodecSlot<&Callbacks::encoderCreated, KemEncoderPlugInBase>,
    ToCodecSlot<&Callbacks::encoderReleased, KemEncoderPlugInBase>,
    ToCodecSlot<&Callbacks::decoderCreated, KemDecoderPlugInBase>,
    ToCodecSlot<&Callbacks::decoderReleased, KemDecoderPlugInBase>,
    OnMediaDelivered,
    OnTransportStatus,
    OnRtpObserved,
    nullptr,
    nullptr,
    OnLocalSourceGone,
    OnRemoteSourceGone,
    nullptr,
    nullptr,
    OnUnknownSource,
    OnConnectionFailed,
    nullptr,
};

// The far end's connection of a media type, or null.
const KemConnection* FarConnection(const KemVector_KemConnection* far, uint32_t mediaType)
{
    for (uint32_t i = 0; i < KemVector_KemConnectionSize(far); ++i)
    {
        const KemConnection* c = KemVector_KemConnectionAt(const_cast<KemVector_KemConnection*>(far), i);
        if ((uint32_t)c->type == mediaType)
            return c;
    }
    return nullptr;
}

bool IsSecondaryCodec(const KemMedia* m)
{
    const char* n = KemStringGetCStr(&m->name);
    return strcmp(n, "rtx") == 0 || strcmp(n, "ulpfec") == 0;
}

// Chooses the codec of one local source from the far end's offer: the application's choice
// first, then every other offered codec in order; none usable drops the encoder.
void ChooseCodec(KemLocalParticipant* lp, KemLocalSource* source, const KemVector_KemConnection* far,
                 const Callbacks& cb)
{
    uint32_t id = source->description.id;
    uint32_t type = (uint32_t)source->description.type;
    const KemConnection* c = FarConnection(far, type);
    bool selected = false;
    if (c && c->hasReceiveMedia)
    {
        KemString line;
        KemStringConstructDefault(&line, lp->allocator);
        if (LogMediaList_(type, &c->receiveMedia, &line))
            KEM_LOG_WARNING(Category(), "%s", KemStringGetCStr(&line));
        KemStringDestruct(&line);
        KemVector_KemMedia offered;
        KemVector_KemMediaConstructDefault(&offered, lp->allocator);
        for (uint32_t i = 0; i < KemVector_KemMediaSize(&c->receiveMedia); ++i)
        {
            const KemMedia* m = KemVector_KemMediaAt(const_cast<KemVector_KemMedia*>(&c->receiveMedia), i);
            if (!IsSecondaryCodec(m))
                KemVector_KemMediaPushBack(&offered, m);
        }
        uint32_t n = KemVector_KemMediaSize(&offered);
        uint32_t tried = n;
        if (cb.codecChoice && n > 0)
        {
            tried = cb.codecChoice(lp, source, &offered, lp->userData);
            if (tried < n)
                selected = KemClientMediaSessionSelectCodec(&lp->media, id, KemVector_KemMediaAt(&offered, tried));
        }
        for (uint32_t i = 0; i < n && !selected; ++i)
            if (i != tried)
                selected = KemClientMediaSessionSelectCodec(&lp->media, id, KemVector_KemMediaAt(&offered, i));
        KemVector_KemMediaDestruct(&offered);
    }
    if (selected)
        return;
    KEM_LOG_WARNING(Category(), "No codec of the far end's offer can be sent for local source %u", id);
    KemClientMediaSessionRemoveEncoder(&lp->media, id);
}

// The local sources with one reference each (under the lock).
void SnapshotLocalSources(KemLocalParticipant* lp, KemVector_KemVoidPtr* out)
{
    KemMutexGuard g(&lp->lock);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
    {
        void* v = *KemVector_KemVoidPtrAt(&lp->localSources, i);
        if (KemVector_KemVoidPtrPushBack(out, &v))
            KemLocalSourceImplAddReference(static_cast<KemLocalSource*>(v));
    }
}

void ReleaseLocalSources(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(v); ++i)
        KemLocalSourceImplRemoveReference(static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(v, i)));
    KemVector_KemVoidPtrDestruct(v);
}
} // namespace

namespace kem_local_participant
{
bool ConstructMedia(KemLocalParticipant* lp, const KemLocalParticipantMediaSettings* settings)
{
    lp->hasMedia = 0;
    lp->mediaRestart = 0;
    if (!settings)
        return true;
    KemString cname;
    KemStringConstructDefault(&cname, lp->allocator);
    bool ok = KemUriToString(lp->localUris.begin, &cname) &&
              KemClientMediaSessionConstructEx(&lp->media, KemStringGetCStr(&cname), KemStringGetCStr(&lp->displayName),
                                               settings->useIce != 0, settings->stunServer, settings->timers,
                                               settings->srtp, lp->allocator, lp) != nullptr;
    KemStringDestruct(&cname);
    if (!ok)
        return false;
    KemClientMediaSessionSetHooks(&lp->media, &kHooks);
    lp->hasMedia = 1;
    return true;
}

void DestructMedia(KemLocalParticipant* lp)
{
    if (!lp->hasMedia)
        return;
    // Unregistered while the media session still reports released senders and receivers,
    // so that the references their data hold come back.
    KemClientMediaSessionUnregisterAllLocalSources(&lp->media);
    KemClientMediaSessionUnregisterAllRemoteSources(&lp->media);
    KemClientMediaSessionDestruct(&lp->media);
    lp->hasMedia = 0;
}

bool PrepareMedia(KemLocalParticipant* lp)
{
    if (!lp->hasMedia)
        return true;
    bool restart;
    {
        KemMutexGuard g(&lp->lock);
        restart = lp->mediaRestart;
    }
    if (restart && !KemClientMediaSessionStart(&lp->media))
    {
        KEM_LOG_ERROR(Category(), "Media connections cannot be restarted");
        return false;
    }
    KemMutexGuard g(&lp->lock);
    lp->mediaRestart = 0;
    return true;
}

void StopMedia(KemLocalParticipant* lp)
{
    if (!lp->hasMedia)
        return;
    bool stopped = KemClientMediaSessionStop(&lp->media);
    // No far-end source outlives its call (a conference that ended sends no removals).
    KemClientMediaSessionUnregisterAllRemoteSources(&lp->media);
    if (stopped)
        return;
    KEM_LOG_WARNING(Category(), "Media session not stopped cleanly; its connections restart before the next call");
    KemMutexGuard g(&lp->lock);
    lp->mediaRestart = 1;
}

void ApplyRemoteMedia(KemLocalParticipant* lp, const KemMediaCapabilities* caps, bool initial)
{
    if (!lp->hasMedia)
        return;
    if (caps->bandwidth)
        KemClientMediaSessionSetPeerBandwidth(&lp->media, caps->bandwidth);
    if (!caps->hasConnections)
        return;
    KemClientMediaSessionUpdateConnections(&lp->media, &caps->connections, initial);
    Callbacks cb = GetCallbacks(lp);
    KemVector_KemVoidPtr mine;
    KemVector_KemVoidPtrConstructDefault(&mine, lp->allocator);
    SnapshotLocalSources(lp, &mine);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&mine); ++i)
        ChooseCodec(lp, static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(&mine, i)), &caps->connections, cb);
    ReleaseLocalSources(&mine);
}

bool GetMediaConnections(KemLocalParticipant* lp, KemVector_KemConnection* out, uint32_t* receiveBandwidth)
{
    *receiveBandwidth = 0;
    if (!lp->hasMedia)
        return false;
    *receiveBandwidth = KemClientMediaSessionGetMaxReceiveBandwidth(&lp->media);
    return KemClientMediaSessionGetNumMediaConnections(&lp->media) > 0 &&
           KemClientMediaSessionGetConnections(&lp->media, out);
}

bool RegisterRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source)
{
    if (!lp->hasMedia)
        return true;
    KemRemoteSourceAddReference(source);
    if (KemClientMediaSessionRegisterRemoteSource(&lp->media, &source->source, source))
        return true;
    KemRemoteSourceRelease(source);
    KEM_LOG_WARNING(Category(), "Remote source %u cannot be received", source->source.id);
    return false;
}

void UnregisterRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source)
{
    if (lp->hasMedia)
        KemClientMediaSessionUnregisterRemoteSource(&lp->media, source->source.id);
}

uint32_t RegisterLocalSource(KemLocalParticipant* lp, KemLocalSource* source)
{
    if (!lp->hasMedia)
        return 0;
    uint32_t error = 0;
    KemLocalSourceImplAddReference(source);
    KemClientSender* sender = KemClientMediaSessionRegisterLocalSource(&lp->media, &source->description, source, &error);
    if (!sender)
    {
        KemLocalSourceImplRemoveReference(source);
        return error ? error : 4;
    }
    KemMutexGuard g(&source->lock);
    source->sender = sender;
    return 0;
}

void UnregisterLocalSource(KemLocalParticipant* lp, KemLocalSource* source)
{
    {
        KemMutexGuard g(&source->lock);
        source->sender = nullptr;
    }
    if (lp->hasMedia)
        KemClientMediaSessionUnregisterLocalSource(&lp->media, source->description.id);
}

void StartSending(KemLocalParticipant* lp, KemLocalSource* source, uint32_t width, uint32_t height, uint32_t fps)
{
    if (!lp->hasMedia)
        return;
    uint32_t size[2] = {width, height};
    KemClientMediaSessionStartLocalSource(&lp->media, source->description.id, size, fps ? &fps : nullptr);
}

void StopSending(KemLocalParticipant* lp, KemLocalSource* source)
{
    if (lp->hasMedia)
        KemClientMediaSessionStopLocalSource(&lp->media, source->description.id);
}
} // namespace kem_local_participant

KemClientMediaSession* KemLocalParticipantGetMediaSession(KemLocalParticipant* lp)
{
    return lp->hasMedia ? &lp->media : nullptr;
}

void KemLocalParticipantSetMaxSendBandwidth(KemLocalParticipant* lp, uint32_t bps)
{
    if (lp->hasMedia)
        KemClientMediaSessionSetMaxSendBandwidth(&lp->media, bps);
}

void KemLocalParticipantSetMaxReceiveBandwidth(KemLocalParticipant* lp, uint32_t bps)
{
    if (!lp->hasMedia || KemClientMediaSessionGetMaxReceiveBandwidth(&lp->media) == bps)
        return;
    KemClientMediaSessionSetMaxReceiveBandwidth(&lp->media, bps);
    KemLocalParticipantPushCapabilities(lp);
}

void KemLocalParticipantSetAbaThreshold(KemLocalParticipant* lp, uint32_t level)
{
    if (lp->hasMedia)
        KemClientMediaSessionSetAbaThreshold(&lp->media, level);
}

bool KemLocalParticipantRegisterDecoder(KemLocalParticipant* lp, const char* encodingName,
                                        const KemDecoderPlugIn* plugIn, void* data)
{
    if (!lp->hasMedia || !encodingName || !*encodingName ||
        !KemClientMediaSessionRegisterDecoderPlugIn(&lp->media, encodingName, plugIn, data))
        return false;
    KemLocalParticipantPushCapabilities(lp);
    return true;
}

bool KemLocalParticipantSetMediaCodecs(KemLocalParticipant* lp, const uint32_t* mediaTypes,
                                       const KemVector_KemMedia* codecLists, uint32_t count)
{
    if (!lp->hasMedia || (count && (!mediaTypes || !codecLists)))
        return false;
    bool all = true, any = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The codecs get the feedback a connection's own list carries (NACK and FIR on H.264).
        KemConnection c;
        bool ok = mediaTypes[i] < KEM_CLIENT_MEDIA_TYPES &&
                  KemConnectionConstruct(&c, 0, static_cast<KemMediaType>(mediaTypes[i]), KemConnectionProfileAvpf,
                                         lp->allocator) != nullptr;
        if (ok)
        {
            ok = KemConnectionSetReceiveMedia(&c, &codecLists[i]) &&
                 KemMediaConnectionParametersAddFeedback(&c, lp->allocator) &&
                 KemClientMediaSessionSetCodecs(&lp->media, mediaTypes[i], &c.receiveMedia);
            KemConnectionDestruct(&c);
        }
        if (!ok)
            KEM_LOG_ERROR(Category(), "Codecs of media type %u not set", mediaTypes[i]);
        all = all && ok;
        any = any || ok;
    }
    if (any)
        KemLocalParticipantPushCapabilities(lp);
    return all;
}

namespace
{
// Every usable address of every network interface, for UDP and then for TCP (the default
// transports); false when there is none or it cannot be built.
bool InterfaceAddresses(KemLocalParticipant* lp, KemVector_KemTransportAddress* out)
{
    KemTransportManager* manager = KemTransportManagerGetDefault();
    KemTransport* udp = manager ? KemTransportManagerGetTransport(manager, "UDP") : nullptr;
    KemTransport* tcp = manager ? KemTransportManagerGetTransport(manager, "TCP") : nullptr;
    if (!udp || !tcp)
    {
        KEM_LOG_ERROR(Category(), "No UDP and TCP transports for the media addresses");
        return false;
    }
    KemVector_KemNetworkInterface interfaces;
    KemVector_KemNetworkInterfaceConstructDefault(&interfaces, lp->allocator);
    bool ok = KemNetworkInterfaceGetInterfaces(&interfaces, lp->allocator);
    for (KemTransport* transport : {udp, tcp})
        for (uint32_t i = 0; ok && i < KemVector_KemNetworkInterfaceSize(&interfaces); ++i)
        {
            const KemNetworkInterface* n = KemVector_KemNetworkInterfaceAt(&interfaces, i);
            if (!n->up)
                continue;
            KemTransportAddress a;
            ok = KemTransportAddressConstructFromSocketAddress(&a, transport, &n->address) != nullptr;
            if (ok)
            {
                ok = KemVector_KemTransportAddressPushBack(out, &a);
                KemTransportAddressDestruct(&a);
            }
        }
    KemVector_KemNetworkInterfaceDestruct(&interfaces);
    if (!ok)
        KEM_LOG_ERROR(Category(), "Error getting network interfaces for the media addresses");
    else if (KemVector_KemTransportAddressEmpty(out))
    {
        KEM_LOG_ERROR(Category(), "No network interfaces found");
        return false;
    }
    return ok;
}

// Components without addresses get those of the network interfaces.
bool FillComponentAddresses(KemLocalParticipant* lp, KemConnection* c)
{
    KemVector_KemTransportAddress addresses;
    KemVector_KemTransportAddressConstructDefault(&addresses, lp->allocator);
    bool ok = true, built = false;
    for (uint32_t i = 0; ok && i < KemVector_KemComponentSize(&c->components); ++i)
    {
        KemComponent* k = KemVector_KemComponentAt(&c->components, i);
        if (!KemVector_KemTransportAddressEmpty(&k->addresses))
            continue;
        if (!built)
            ok = built = InterfaceAddresses(lp, &addresses);
        ok = ok && KemComponentSetAddresses(k, &addresses);
    }
    KemVector_KemTransportAddressDestruct(&addresses);
    return ok;
}
} // namespace

uint32_t KemLocalParticipantAddMediaConnection(KemLocalParticipant* lp, const KemConnection* description)
{
    // Only RTP with RTCP feedback: the rate adaptation depends on it.
    if (description->profile != KemConnectionProfileAvpf)
        return 2;
    if (!lp->hasMedia)
        return 4;
    KemConnection copy;
    if (!KemConnectionConstructCopy(&copy, description))
        return 5;
    uint32_t result = 0;
    if (!FillComponentAddresses(lp, &copy))
        result = 3;
    else if (!KemMediaConnectionParametersAddLocalExtensionHeaders(&copy, lp->allocator) ||
             !KemMediaConnectionParametersAddFeedback(&copy, lp->allocator))
        result = 5;
    else if (!KemClientMediaSessionCreateMediaConnection(&lp->media, &copy))
        result = 4;
    KemConnectionDestruct(&copy);
    if (result == 0)
        KemLocalParticipantPushCapabilities(lp);
    return result;
}

bool KemLocalParticipantRemoveMediaConnection(KemLocalParticipant* lp, uint32_t mediaType)
{
    if (!lp->hasMedia || !KemClientMediaSessionDestroyMediaConnection(&lp->media, mediaType))
        return false;
    KemLocalParticipantPushCapabilities(lp);
    return true;
}

namespace
{
// The source's sender with one reference, or null when it has none (not added, or removed).
KemClientSender* SenderOf(KemLocalSource* source)
{
    KemMutexGuard g(&source->lock);
    if (source->sender)
        KemClientSenderAddReference(source->sender);
    return source->sender;
}
} // namespace

bool KemLocalSourceGetStatistics(KemLocalSource* source, KemLocalSourceStatistics* out)
{
    KemClientSender* sender = SenderOf(source);
    if (!sender)
        return false;
    {
        KemMutexGuard g(&sender->lock);
        out->sent = sender->statistics;
        out->width = sender->inputFormat[0];
        out->height = sender->inputFormat[1];
    }
    out->frameRate = KemClientSenderGetFrameRate(sender);
    out->bitRate = KemClientSenderGetActualBitRate(sender);
    KemClientSenderRelease(sender);
    return true;
}

bool KemLocalSourceGetEncoderMedia(KemLocalSource* source, KemMedia* out)
{
    KemClientSender* sender = SenderOf(source);
    if (!sender)
        return false;
    bool ok = KemClientSenderGetCodec(sender, out);
    KemClientSenderRelease(sender);
    return ok;
}

bool KemLocalParticipantGetRemoteSourceStatistics(KemLocalParticipant* lp, const KemRemoteSource* source,
                                                  KemClientReceiverStatistics* out)
{
    return lp->hasMedia && source && KemClientMediaSessionGetRemoteSourceStatistics(&lp->media, source->source.id, out);
}

bool KemLocalParticipantGetDecoderMedia(KemLocalParticipant* lp, const KemRemoteSource* source, KemMedia* out)
{
    return lp->hasMedia && source && KemClientMediaSessionGetDecoderMedia(&lp->media, source->source.id, out);
}

bool KemLocalParticipantDecoderControl(KemLocalParticipant* lp, const KemRemoteSource* source, uint32_t value)
{
    return lp->hasMedia && source && KemClientMediaSessionDecoderControl(&lp->media, source->source.id, value);
}
