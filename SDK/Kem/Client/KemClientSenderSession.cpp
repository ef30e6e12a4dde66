// The client sender's calls into its session, its media connection and ABA.
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientSenderInternal.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"

namespace
{
KemMediaConnection* ConnectionOf(KemClientSender* sender)
{
    KemClientMediaSession* session = sender->session;
    if (!session || sender->source.type >= KEM_CLIENT_MEDIA_TYPES)
        return nullptr;
    KemMediaConnection* connection = session->connections[sender->source.type];
    // Application data without a connection of its own goes out on the video connection.
    if (!connection && sender->source.type == KEM_CLIENT_MEDIA_TYPE_APPLICATION)
        connection = session->connections[KEM_CLIENT_MEDIA_TYPE_VIDEO];
    return connection;
}

typedef void (*EncoderHook)(KemClientMediaSession*, uint32_t, KemEncoderPlugInBase*, void*, void*);

void CallEncoderHook(KemClientSender* sender, EncoderHook hook, KemEncoderPlugInBase* encoder)
{
    KemClientMediaSession* session = sender->session;
    if (!session || !hook || !KemSessionEntryGateEnter(&session->gate))
        return;
    hook(session, sender->source.id, encoder, session->userData, sender->user);
    KemSessionEntryGateLeave(&session->gate);
}

// The far end's accepted media list, or failing that our own, copied; false when neither exists.
bool CopyMediaList(KemClientSender* sender, KemConnection* out)
{
    KemMediaConnection* connection = ConnectionOf(sender);
    if (!connection)
        return false;
    if (KemMediaConnectionHasRemoteParameters(connection) && KemMediaConnectionCopyRemoteParameters(connection, out))
        return true;
    return KemMediaConnectionCopyLocalParameters(connection, out);
}
} // namespace

void KemClientSenderSessionEncoderCreated(KemClientSender* sender, KemEncoderPlugInBase* encoder)
{
    if (sender->session)
        CallEncoderHook(sender, sender->session->hooks.encoderCreated, encoder);
}

void KemClientSenderSessionEncoderDestroyed(KemClientSender* sender, KemEncoderPlugInBase* encoder)
{
    if (sender->session)
        CallEncoderHook(sender, sender->session->hooks.encoderDestroyed, encoder);
}

void KemClientSenderSessionSourceGone(KemClientSender* sender)
{
    KemClientMediaSession* session = sender->session;
    if (!session || !session->hooks.localSourceGone || !KemSessionEntryGateEnter(&session->gate))
        return;
    session->hooks.localSourceGone(session, sender->user, session->userData);
    KemSessionEntryGateLeave(&session->gate);
}

void KemClientSenderSessionPacketSent(KemClientSender* sender, const KemRtpHeader* header,
                                      const KemDataBuffer* extension, const KemDataBuffer* payload, KemTime sendTime)
{
    KemClientMediaSession* session = sender->session;
    if (!session || !session->hooks.packetSent || !KemSessionEntryGateEnter(&session->gate))
        return;
    session->hooks.packetSent(session, sender->source.type, header, extension, payload->data, payload->length,
                              sendTime, session->userData);
    KemSessionEntryGateLeave(&session->gate);
}

uint32_t KemClientSenderSessionSend(KemClientSender* sender, const KemRtpHeader* header,
                                    const KemDataBuffer* extension, const KemDataBuffer* payload,
                                    const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime, bool intra,
                                    uint32_t packetClass, uint32_t priority, uint16_t realSequence)
{
    KemClientSenderTransmitFunc transmit;
    void* context;
    {
        KemMutexGuard guard(&sender->lock);
        transmit = sender->transmit;
        context = sender->transmitContext;
    }
    if (transmit)
        return transmit(context, sender->source.type, header, extension, payload, fecList, sendTime, intra,
                        packetClass, priority, realSequence);
    if (sender->session)
        return KemClientMediaSessionSend(sender->session, sender->source.type, header, extension, payload, fecList,
                                         sendTime, intra, packetClass, priority, realSequence);
    return KemRtpHeaderGetSize(header) + payload->length + 28;
}

const KemEncoderPlugIn* KemClientSenderSessionFindEncoder(KemClientSender* sender, const char* name, void** data)
{
    if (!sender->session)
    {
        KEM_LOG_ERROR(KemClientSenderLogCategory(), "No encoder plug-in registered for codec %s", name);
        return nullptr;
    }
    return KemClientMediaSessionGetEncoderPlugInByMimeType(sender->session, name, data);
}

const KemClock* KemClientSenderSessionClock(KemClientMediaSession* session)
{
    KemTimerManager* manager = session ? session->videoSettings.timerService : nullptr;
    return manager ? KemTimerManagerGetClock(manager) : nullptr;
}

KemEnergyRanker* KemClientSenderSessionRanker(KemClientMediaSession* session)
{
    return session ? &session->localEnergyRanker : nullptr;
}

bool KemClientSenderSessionFecMedia(KemClientSender* sender, KemMedia* out)
{
    KemConnection parameters;
    if (!CopyMediaList(sender, &parameters))
        return false;
    const bool found = KemVector_KemMediaFindUlpFec(&parameters.receiveMedia, out);
    KemConnectionDestruct(&parameters);
    return found;
}

bool KemClientSenderSessionRtxMedia(KemClientSender* sender, uint32_t payloadType, KemMedia* out)
{
    KemMediaConnection* connection = ConnectionOf(sender);
    if (!connection || !KemMediaConnectionHasRemoteParameters(connection))
        return false;
    KemConnection parameters;
    if (!KemMediaConnectionCopyRemoteParameters(connection, &parameters))
        return false;
    const bool found = KemVector_KemMediaFindRtx(&parameters.receiveMedia, payloadType, out);
    KemConnectionDestruct(&parameters);
    return found;
}

uint32_t KemClientSenderSessionAudioLevelId(KemClientSender* sender)
{
    KemMediaConnection* connection = ConnectionOf(sender);
    return connection ? KemMediaConnectionGetAudioLevelId(connection) : KEM_CLIENT_SENDER_NO_AUDIO_LEVEL_ID;
}

bool KemClientSenderSessionAddDummyExtensions(KemClientSender* sender, KemRtpHeader* header,
                                              const KemDataBuffer* extension)
{
    if (sender->session)
        return KemClientMediaSessionAddDummyExtensionHeaders(sender->session, sender->source.type, header,
                                                             const_cast<KemDataBuffer*>(extension));
    // Without a connection the packet goes out with its own elements only.
    return extension->length == 0 || KemRtpHeaderSetExtension(header, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, extension);
}

uint32_t KemClientSenderSessionSentMinimumSum(KemClientSender* sender)
{
    KemClientMediaSession* session = sender->session;
    if (!session)
        return 0;
    uint64_t sum = 0;
    KemMutexGuard guard(&session->senderLock);
    for (auto* n = KemUnordered_KemUint__KemClientSessionSenderRefBegin(&session->senders);
         n != KemUnordered_KemUint__KemClientSessionSenderRefEnd(&session->senders);
         n = KemUnordered_KemUint__KemClientSessionSenderRefNext(n))
    {
        KemClientSender* other = n->value.second;
        // Each sender once, under its primary id.
        if (other == sender || n->value.first != other->source.id)
            continue;
        KemEncoderPlugInBase* encoder = nullptr;
        {
            KemMutexGuard otherGuard(&other->lock);
            if (other->hasSent && other->encoder)
            {
                encoder = other->encoder;
                KemEncoderPlugInAddReference(encoder);
            }
        }
        if (!encoder)
            continue;
        if (encoder->operations->getMinimumBitRate)
            sum += encoder->operations->getMinimumBitRate(encoder);
        KemEncoderPlugInRelease(encoder);
    }
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sum;
}

KemAba* KemClientSenderSessionAba(KemClientSender* sender)
{
    if (sender->aba)
        return sender->aba;
    return sender->session ? &sender->session->aba : nullptr;
}

const KemEncoderPlugIn* KemClientSenderSessionEncoderForPayloadType(KemClientSender* sender, uint32_t payloadType,
                                                                    KemMedia* codec, void** data)
{
    if (!sender->session)
        return nullptr;
    return KemClientMediaSessionGetEncoderPlugIn(sender->session, sender->source.type, payloadType, codec, data);
}

KemTime KemClientSenderGetRoundTripTime(KemClientMediaSession* session)
{
    return session ? (KemTime)KemAbaGetRoundTripTime(&session->aba) * 1000 : 0;
}
