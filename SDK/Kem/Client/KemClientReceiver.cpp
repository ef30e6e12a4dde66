// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Client/KemClientReceiver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemMediaFrame.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "RateShaper/KemNtpTime.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Video/KemVideoFrame.h"

namespace
{

// The category is fetched from the session module for each log call, so this code's log lines fall
// under the same category as the session's.
int Category()
{
    return KemClientMediaSessionGetLogCategory();
}

constexpr KemTime kInfinite = KEM_CLIENT_RECEIVER_TIME_INFINITE;
constexpr KemTime kOneSecond = KEM_TIME_NS_PER_S;
constexpr uint32_t kUnknown = KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN;
constexpr uint32_t kFallbackClockRate = 90000;

// A primary packet rebuilt by the FEC receiver while the receiver lock was held; decoded
// once the lock is dropped, so decoders never run under it.
struct Recovered
{
    KemRtpHeader header;
    KemDataBuffer payload;
};

// Collects the packets the FEC receiver recovers during one call made under the lock.
struct RecoveredSink
{
    static constexpr uint32_t kMax = 64; // longer cascades (beyond any real loss burst) lose the rest
    Recovered packets[kMax];
    uint32_t count = 0;
};

// Set for the short time that a FEC receiver call runs under the receiver lock, and null
// otherwise. Being thread-local, it gives KemClientReceiverOnRecoveredPacket the sink of its own
// thread's call, so receivers working on different threads do not mix their recovered packets.
thread_local RecoveredSink* t_sink = nullptr;

// Callers must use the returned pointer and not the buffer: for an infinite time or a failed
// conversion the result is a string literal and text is left unwritten. A date with a four-digit
// year takes 23 characters plus the terminator, so the 64-byte buffers used here have room to
// spare.
const char* FormatLocalTime(KemTime time, char* text, size_t size)
{
    if (time == kInfinite)
        return "Unknown";
    KemLocalTime local;
    if (!KemTimeToLocalSystemTime(time, &local))
        return "Invalid time";
    snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.year, local.month, local.day, local.hour,
             local.minute, local.second, local.milliseconds);
    return text;
}

// Seconds and nanoseconds of a time for the "%lld.%09ld" log form.
long long Seconds(KemTime t)
{
    // 1500000000 ns gives 1 here and 500000000 from Nanoseconds, which the log form prints as
    // "1.500000000".
    return (long long)(t / kOneSecond);
}
long Nanoseconds(KemTime t)
{
    return (long)(t % kOneSecond);
}

const char* FormatText(uint32_t value, char out[5])
{
    for (int i = 0; i < 4; ++i)
    {
        char c = (char)(value >> (8 * i));
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = 0;
    return out;
}

// The connection is looked up anew at each use and may be null, so callers test the result before
// using it. The NACK and FIR functions below call this with the receiver lock held.
KemMediaConnection* ConnectionOf(KemClientReceiver* receiver)
{
    return KemClientMediaSessionGetMediaConnection(receiver->session, receiver->source.type);
}

// Hands each payload description of the connection's own offer for this media type to
// found() until it answers true; whether one did.
template <class F>
bool FindOfferedMedia(KemClientMediaSession* session, KemMediaType mediaType, F found)
{
    KemMediaConnection* connection = KemClientMediaSessionGetMediaConnection(session, mediaType);
    if (!connection)
        return false;
    KemConnection parameters;
    // The search runs on a private copy of the local parameters. The descriptions handed to
    // found() belong to that copy and end with the destruct below, so a callback that wants to
    // keep one has to copy it, as KemClientReceiverFindRtxPayloadType does.
    if (!KemMediaConnectionCopyLocalParameters(connection, &parameters))
        return false;
    bool result = false;
    if (parameters.hasReceiveMedia)
        for (uint32_t i = 0; i < KemVector_KemMediaSize(&parameters.receiveMedia) && !result; ++i)
            result = found(KemVector_KemMediaAt(&parameters.receiveMedia, i));
    KemConnectionDestruct(&parameters);
    return result;
}

// The "ulpfec" description of the connection's offer; kUnknown when there is none.
uint32_t FindFecPayloadType(KemClientMediaSession* session, KemMediaType mediaType)
{
    uint32_t result = kUnknown;
    // The return value of the search is not needed: result stays kUnknown unless the callback
    // accepted a description.
    FindOfferedMedia(session, mediaType, [&](const KemMedia* media) {
        if (std::strcmp(KemStringGetCStr(&media->name), "ulpfec") != 0)
            return false;
        result = media->payloadType;
        return true;
    });
    return result;
}

// After any decoder change the RTX and FEC payload types are looked up again (lock held).
// A type the offer lacks is looked for again at most once a second: the look-up copies the
// connection's description, too much for every packet of a stream without RTX or FEC.
constexpr KemTime kResolveInterval = KEM_TIME_NS_PER_S;

// Fills in whichever of the two types is still unknown. With now set, the once-a-second limit is
// skipped; KemClientReceiverGetDecoder does this right after it installs a decoder, because the
// earlier answers belonged to the old payload type.
void ResolvePayloadTypes(KemClientReceiver* receiver, uint32_t payloadType, bool now = false)
{
    // Once both types are known this is the whole cost per packet. They stay as they are until a
    // decoder change sets them back to kUnknown.
    if (receiver->rtxPayloadType != kUnknown && receiver->fecPayloadType != kUnknown)
        return;
    const KemTime time = KemRateShaperNow();
    // After a look-up at 10.0 s, a call at 10.4 s returns here and one at 11.0 s searches again.
    // An infinite lastResolveTime means that no look-up has been made yet, so the first one is not
    // held back.
    if (!now && receiver->lastResolveTime != kInfinite && time - receiver->lastResolveTime < kResolveInterval)
        return;
    receiver->lastResolveTime = time;
    if (receiver->rtxPayloadType == kUnknown)
    {
        KemMedia rtx;
        // RTX descriptions are matched by the payload type they protect. An installed decoder's
        // type is preferred, because the packet at hand may be a secondary one that carries the
        // RTX or FEC type itself.
        uint32_t protectedType = receiver->decoder ? receiver->decoderPayloadType : payloadType;
        if (KemClientReceiverFindRtxPayloadType(receiver->session, receiver->source.type, protectedType, &rtx))
        {
            receiver->rtxPayloadType = rtx.payloadType;
            // Just the number is kept, so the copied description is released at once. It was
            // constructed only because the search returned true.
            KemMediaDestruct(&rtx);
        }
    }
    if (receiver->fecPayloadType == kUnknown)
        receiver->fecPayloadType = FindFecPayloadType(receiver->session, receiver->source.type);
}

// Both the operations table and its decodePacket entry are optional; a decoder without them simply
// ignores the packet. Callers hold a reference to the decoder and not the receiver lock.
void Decode(KemDecoderPlugInBase* decoder, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    if (decoder->operations && decoder->operations->decodePacket)
        decoder->operations->decodePacket(decoder, header, payload);
}

// Decodes a packet the FEC receiver rebuilt (no receiver lock held).
void ProcessRecovered(KemClientReceiver* receiver, const KemRtpHeader* header, const KemDataBuffer* payload)
{
    // The packet is no longer missing, so its outstanding retransmission request is withdrawn.
    // This call takes the receiver lock itself, which is one reason recovered packets are handled
    // after the lock has been dropped.
    KemClientReceiverClearNack(receiver, header->sequenceNumber);
    KemFrameRateTrackerUpdateWithTime(&receiver->frameRateTracker, header->timestamp, KemRateShaperNow());
    KemMediaPayload map;
    if (!KemMediaPayloadConstructFromPayload(&map, header, payload, ConnectionOf(receiver), receiver->allocator))
        return;
    // A rebuilt packet is a primary packet, so it takes the same route as one from the network: it
    // may create the decoder, or replace it when its payload type differs from the current one.
    KemDecoderPlugInBase* decoder = KemClientReceiverGetDecoder(receiver, header->payloadType, false);
    if (decoder)
    {
        Decode(decoder, header, &map);
        KemDecoderPlugInRelease(decoder);
    }
    KemMediaPayloadDestruct(&map);
}

// Runs the collected packets in the order in which they were recovered, then destroys the header
// and payload copies that KemClientReceiverOnRecoveredPacket made, whether or not a decoder took
// them. Slots from count upwards were not constructed and must not be destroyed.
void DrainRecovered(KemClientReceiver* receiver, RecoveredSink* sink)
{
    for (uint32_t i = 0; i < sink->count; ++i)
    {
        ProcessRecovered(receiver, &sink->packets[i].header, &sink->packets[i].payload);
        KemRtpHeaderDestruct(&sink->packets[i].header);
        KemDataBufferDestruct(&sink->packets[i].payload);
    }
    sink->count = 0;
}

void ReportReceiverRemoved(KemClientReceiver* receiver)
{
    KemClientMediaSession* session = receiver->session;
    // When the gate refuses entry, the hook is skipped and there is no matching leave. After a
    // successful entry the leave has to be reached on every path, hook or no hook.
    if (!session || !KemSessionEntryGateEnter(&session->gate))
        return;
    if (session->hooks.remoteSourceGone)
        session->hooks.remoteSourceGone(session, receiver->user, session->userData);
    KemSessionEntryGateLeave(&session->gate);
}

// Undoes KemClientReceiverConstruct in reverse order, with the lock last. A member added to the
// constructor needs its line here as well as under the right failure label there. The decoder is
// not handled here: KemClientReceiverRelease has already detached it.
void DestructMembers(KemClientReceiver* receiver)
{
    KemUlpFecReceiverDestruct(&receiver->fecReceiver);
    KemStringDestruct(&receiver->name);
    KemEnergyRankerCandidateDestruct(&receiver->energyCandidate);
    KemRateTrackerDestruct(&receiver->bitRate);
    KemRateTrackerDestruct(&receiver->packetRate);
    KemRateTrackerDestruct(&receiver->deliveredFullFrameRate);
    KemRateTrackerDestruct(&receiver->deliveredFrameRate);
    KemRateTrackerDestruct(&receiver->fullFrameRate);
    KemRateTrackerDestruct(&receiver->frameRate);
    KemFrameRateTrackerDestruct(&receiver->frameRateTracker);
    KemMediaSourceDestruct(&receiver->source);
    KemMutexDestruct(&receiver->lock);
}

} // namespace

// Builds the receiver in memory supplied by the caller and returns it with one reference, which
// belongs to the caller. On failure everything built so far is undone and null is returned, but
// the memory itself is not freed. KemClientReceiverRelease later gives that memory back to this
// allocator with the size of the struct, so it has to be an allocation of that kind. The session
// pointer is stored without taking a reference.
KemClientReceiver* KemClientReceiverConstruct(KemClientReceiver* receiver, const KemMediaSource* source,
                                              KemClientMediaSession* session, void* user, KemAllocator* allocator)
{
    if (!receiver || !source || !session || !allocator)
        return nullptr;
    if (!KemMutexConstruct(&receiver->lock))
        return nullptr;
    if (!KemMediaSourceConstructCopy(&receiver->source, source))
        goto failSource;
    KemClientReceiverStatisticsConstruct(&receiver->statistics);
    if (!KemFrameRateTrackerConstruct(&receiver->frameRateTracker, allocator))
        goto failFrameRateTracker;
    KemRateTrackerConstruct(&receiver->frameRate, kOneSecond, allocator);
    KemRateTrackerConstruct(&receiver->fullFrameRate, kOneSecond, allocator);
    KemRateTrackerConstruct(&receiver->deliveredFrameRate, kOneSecond, allocator);
    KemRateTrackerConstruct(&receiver->deliveredFullFrameRate, kOneSecond, allocator);
    KemRateTrackerConstruct(&receiver->packetRate, kOneSecond, allocator);
    KemRateTrackerConstruct(&receiver->bitRate, kOneSecond, allocator);
    if (!KemEnergyRankerCandidateConstruct(&receiver->energyCandidate, &session->remoteEnergyRanker, allocator))
        goto failCandidate;
    if (!KemStringConstructCopy(&receiver->name, &source->name))
        goto failName;
    // At this point the name exists and the FEC receiver does not, which is the same state as a
    // failed FEC construction, so both failures share one label.
    if (!KemEnergyRankerCandidateSetName(&receiver->energyCandidate, KemStringGetCStr(&receiver->name)))
        goto failFec;
    // The receiver passes itself as callback data; KemClientReceiverOnRecoveredPacket casts it
    // back.
    if (!KemUlpFecReceiverConstruct(&receiver->fecReceiver, source->id, KEM_CLIENT_RECEIVER_FEC_WINDOW,
                                    &KemClientReceiverOnRecoveredPacket, receiver, allocator))
        goto failFec;
    receiver->lastAudioLevel = 0;
    receiver->lastVoiceActivity = 0;
    receiver->audioLevelPresent = 0;
    receiver->decoder = nullptr;
    receiver->creatingDecoder = 0;
    receiver->decoderPayloadType = kUnknown;
    receiver->rtxPayloadType = kUnknown;
    receiver->fecPayloadType = kUnknown;
    // Infinite stands for "not set" in three fields: no sender report yet here, no first timestamp
    // in elapsed, and no payload type look-up in lastResolveTime.
    receiver->srTime = kInfinite;
    receiver->srRtpTime = 0;
    receiver->elapsed = kInfinite;
    receiver->lastElapsedTimestamp = 0;
    receiver->lastResolveTime = kInfinite;
    // The struct lives in raw memory, so the atomic is started with placement new;
    // KemClientReceiverRelease ends it with an explicit destructor call.
    new (&receiver->referenceCount) std::atomic<int32_t>(1);
    receiver->session = session;
    receiver->user = user;
    receiver->allocator = allocator;
    return receiver;

// The labels run in the opposite order to the construction, and each falls through to the next. A
// jump to failCandidate, for example, destroys the rate trackers, the frame rate tracker, the
// source and the lock, but not the candidate that failed.
failFec:
    KemStringDestruct(&receiver->name);
failName:
    KemEnergyRankerCandidateDestruct(&receiver->energyCandidate);
failCandidate:
    KemRateTrackerDestruct(&receiver->bitRate);
    KemRateTrackerDestruct(&receiver->packetRate);
    KemRateTrackerDestruct(&receiver->deliveredFullFrameRate);
    KemRateTrackerDestruct(&receiver->deliveredFrameRate);
    KemRateTrackerDestruct(&receiver->fullFrameRate);
    KemRateTrackerDestruct(&receiver->frameRate);
    KemFrameRateTrackerDestruct(&receiver->frameRateTracker);
failFrameRateTracker:
    KemMediaSourceDestruct(&receiver->source);
failSource:
    KemMutexDestruct(&receiver->lock);
    return nullptr;
}

// Relaxed order is enough, because the caller must already hold a reference that keeps the
// receiver alive; the ordering needed for destruction is in KemClientReceiverRelease.
void KemClientReceiverAddReference(KemClientReceiver* receiver)
{
    receiver->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

// Returns true when this call destroyed the receiver. With two references, the first release reads
// 2 and returns false, and the second reads 1 and tears down. The acquire-release order makes the
// writes of earlier releasers visible to the thread that destroys. The session is still used for
// two reports, so it must outlive its receivers.
bool KemClientReceiverRelease(KemClientReceiver* receiver)
{
    if (receiver->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    // The decoder is taken out under the lock, but the report and the release run outside it, so
    // neither the session hook nor the decoder's own teardown executes while the receiver is
    // locked.
    KemMutexLock(&receiver->lock);
    KemDecoderPlugInBase* decoder = receiver->decoder;
    receiver->decoder = nullptr;
    KemMutexUnlock(&receiver->lock);
    if (decoder)
    {
        KemClientMediaSessionReportDecoderRemoved(receiver->session, receiver->source.id, decoder, receiver->user);
        // Whoever still holds the decoder must not reach this receiver any more.
        KemMutexLock(&decoder->lock);
        __atomic_store_n(&decoder->owner, nullptr, __ATOMIC_RELEASE); // its threads read it unlocked
        KemMutexUnlock(&decoder->lock);
        KemDecoderPlugInRelease(decoder);
    }
    // This has to come before the members are destroyed, since the report reads session and user
    // from the receiver.
    ReportReceiverRemoved(receiver);
    // Saved first, because the pointer is needed after the receiver's members are gone.
    KemAllocator* allocator = receiver->allocator;
    DestructMembers(receiver);
    receiver->referenceCount.~atomic();
    KemAllocatorDeallocate(allocator, receiver, sizeof *receiver);
    return true;
}

// The new string is built and given to the energy ranker before the stored name changes, so a
// failure at either step leaves the old name in place. A null text counts as an empty name.
bool KemClientReceiverSetName(KemClientReceiver* receiver, const char* text)
{
    KemMutexGuard guard(&receiver->lock);
    KemString name;
    if (!KemStringConstructCStr(&name, text ? text : "", receiver->allocator))
        return false;
    if (!KemEnergyRankerCandidateSetName(&receiver->energyCandidate, KemStringGetCStr(&name)))
    {
        KemStringDestruct(&name);
        return false;
    }
    // After the swap the local variable holds the old name, and the destruct below frees that one.
    KemStringSwap(&receiver->name, &name);
    KemStringDestruct(&name);
    return true;
}

// Takes one RTP packet through decoder look-up, statistics, RTX or FEC recovery and decoding. The
// lock is taken in short sections, so decoders and the functions called here that lock for
// themselves run without it. The return value is true for a FEC packet and for a packet handed to
// a decoder; it says nothing about whether decoding succeeded.
bool KemClientReceiverReceivePacket(KemClientReceiver* receiver, const KemRtpHeader* header,
                                    const KemMediaPayload* payload)
{
    const uint32_t primarySsrc = receiver->source.id;
    {
        KemMutexGuard guard(&receiver->lock);
        receiver->statistics.packetsReceived++;
    }
    const KemKeyedDataBuffer* packet = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    if (!packet)
    {
        KEM_LOG_ERROR(Category(), "No packet payload entry in media payload.");
        return false;
    }
    // The secondary source carries the RTX and FEC packets that belong to this primary source.
    const bool secondary = receiver->source.hasSecondaryId && header->ssrc == receiver->source.secondaryId;
    const uint32_t headerSize = KemRtpHeaderGetSize(header);
    const uint32_t payloadLength = packet->data.length;
    // This size goes into the bit rate and includes the IP and UDP overhead. The byte totals below
    // leave that out: a 12-byte header with 1000 payload bytes adds 1012 to bytesReceived and 1000
    // to payloadBytesReceived.
    const uint32_t size = headerSize + payloadLength + KEM_CLIENT_RECEIVER_IP_UDP_OVERHEAD;

    // Must come before the payload types are read, because this call may install a decoder and
    // look up the RTX and FEC types. A decoder returned here carries a reference, and every later
    // exit has to release it.
    KemDecoderPlugInBase* decoder = KemClientReceiverGetDecoder(receiver, header->payloadType, secondary);
    uint32_t rtxPayloadType, fecPayloadType, decoderPayloadType;
    {
        KemMutexGuard guard(&receiver->lock);
        rtxPayloadType = receiver->rtxPayloadType;
        fecPayloadType = receiver->fecPayloadType;
        decoderPayloadType = receiver->decoderPayloadType;
    }
    // 2 is RTX, 1 is FEC and 0 is anything else. The value matters for secondary packets; a
    // primary packet goes on as media whatever it is.
    const int kind = header->payloadType == rtxPayloadType ? 2 : header->payloadType == fecPayloadType ? 1 : 0;

    if (secondary)
        KEM_LOG_DEBUG(Category(),
                      "Received RTP packet seq %d ts %lu length %lu pt %u from source %u (secondary for source %u).",
                      (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)payloadLength,
                      (unsigned)header->payloadType, (unsigned)header->ssrc, (unsigned)primarySsrc);
    else
        KEM_LOG_DEBUG(Category(), "Received RTP packet seq %d ts %lu length %lu pt %u from source %u.",
                      (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)payloadLength,
                      (unsigned)header->payloadType, (unsigned)header->ssrc);

    // Audio level: two bytes, the level in -dBov and the voice-activity flag.
    const KemKeyedDataBuffer* energy = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_ENERGY);
    // An entry shorter than two bytes is treated like a missing one and clears audioLevelPresent,
    // so the level of an older packet is not attached to later frames.
    if (energy && energy->data.length >= 2)
    {
        // The top bit is masked off and the rest negated: 0x9E gives 0x1E, which is 30, and so a
        // level of -30. The range is 0 to -127, which fits int8_t.
        const int8_t level = (int8_t) - (int)(energy->data.data[0] & 0x7F);
        uint8_t changed = 0;
        KemEnergyRankerCandidateUpdate(&receiver->energyCandidate, level, &changed);
        KemMutexGuard guard(&receiver->lock);
        receiver->lastAudioLevel = level;
        receiver->lastVoiceActivity = energy->data.data[1];
        receiver->audioLevelPresent = 1;
    }
    else
    {
        KemMutexGuard guard(&receiver->lock);
        receiver->audioLevelPresent = 0;
    }

    bool fecKnown;
    {
        KemMutexGuard guard(&receiver->lock);
        const KemTime now = KemRateShaperNow();
        // Frame, packet and bit rates describe the primary stream alone, while the byte totals
        // below also include retransmissions and FEC.
        if (!secondary)
        {
            KemFrameRateTrackerUpdateWithTime(&receiver->frameRateTracker, header->timestamp, now);
            KemRateTrackerUpdate(&receiver->packetRate, 1, now);
            KemRateTrackerUpdate(&receiver->bitRate, size * 8, now);
        }
        receiver->statistics.bytesReceived += headerSize + payloadLength;
        receiver->statistics.payloadBytesReceived += payloadLength;
        // Remembered here so that streams without FEC skip the extra look-up and locking further
        // down.
        fecKnown = receiver->fecPayloadType != kUnknown;
    }

    // Gathers what the FEC receiver rebuilds during either of the two calls below. It is drained
    // after the lock is dropped.
    RecoveredSink sink;
    // These two pointers name the packet to decode: the received one, or the rebuilt pair once an
    // RTX packet has been unpacked.
    const KemRtpHeader* mediaHeader = header;
    const KemMediaPayload* mediaPayload = payload;
    KemRtpHeader recoveredHeader;
    KemMediaPayload recoveredPayload;
    bool recovered = false;

    if (secondary)
    {
        // A FEC packet has nothing to decode by itself. It goes to the FEC receiver, and any
        // primary packets that can now be rebuilt are decoded from the sink.
        if (kind == 1)
        {
            {
                KemMutexGuard guard(&receiver->lock);
                t_sink = &sink;
                KemUlpFecReceiverFecPacketReceived(&receiver->fecReceiver, &packet->data);
                t_sink = nullptr;
            }
            // Draining fetches a decoder for each packet through KemClientReceiverGetDecoder, so
            // the reference taken for the FEC packet is not needed any longer.
            if (decoder)
                KemDecoderPlugInRelease(decoder);
            DrainRecovered(receiver, &sink);
            return true;
        }
        if (kind == 0)
        {
            KEM_LOG_WARNING(Category(),
                            "Packet seq %d ts %lu length %lu has unsupported payload type %d for secondary source %u "
                            "(primary source %u)",
                            (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)payloadLength,
                            (int)header->payloadType, (unsigned)header->ssrc, (unsigned)primarySsrc);
            if (decoder)
                KemDecoderPlugInRelease(decoder);
            return false;
        }
        KemRtxPayload rtx;
        if (!KemRtxPayloadParse(&rtx, &packet->data))
        {
            KEM_LOG_ERROR(Category(), "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from source %u.",
                          (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)payloadLength,
                          (unsigned)header->payloadType, (unsigned)header->ssrc);
            if (decoder)
                KemDecoderPlugInRelease(decoder);
            return false;
        }
        KEM_LOG_DEBUG(Category(),
                      "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for source %u pt %u (on "
                      "secondary source %u)",
                      (int)rtx.sequenceNumber, (unsigned long)header->timestamp, (unsigned long)rtx.payload.length,
                      (unsigned)decoderPayloadType, (int)header->sequenceNumber, (unsigned)primarySsrc,
                      (unsigned)header->payloadType, (unsigned)header->ssrc);
        // The item is built from the RTX payload without its sequence number prefix. It replaces
        // the packet entry in a copy of the payload map, so the other entries, such as the audio
        // level, stay with the recovered packet.
        KemKeyedDataBuffer item;
        KemKeyedDataBufferConstructShared(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, &rtx.payload);
        bool built = false;
        if (KemMediaPayloadConstructCopy(&recoveredPayload, payload))
        {
            KemMediaPayloadErase(&recoveredPayload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
            if (KemMediaPayloadInsert(&recoveredPayload, &item))
            {
                if (KemRtpHeaderConstructCopy(&recoveredHeader, header))
                    built = true;
            }
            // Covers a failed insert as well as a failed header copy: in both cases the map exists
            // and must go. If the map copy itself failed, this line is not reached.
            if (!built)
                KemMediaPayloadDestruct(&recoveredPayload);
        }
        KemKeyedDataBufferDestruct(&item);
        // Copied out because rtx is destroyed before the header is rewritten.
        const uint16_t originalSequence = rtx.sequenceNumber;
        KemRtxPayloadDestruct(&rtx);
        if (!built)
        {
            KEM_LOG_ERROR(Category(), "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from source %u.",
                          (int)header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)payloadLength,
                          (unsigned)header->payloadType, (unsigned)header->ssrc);
            if (decoder)
                KemDecoderPlugInRelease(decoder);
            return false;
        }
        // The RTX header is turned back into that of the lost packet. An RTX packet with sequence
        // number 70 that carries original number 500 becomes primary packet 500 with the primary
        // source and the decoder's payload type. The timestamp stays as copied from the RTX
        // header.
        recoveredHeader.payloadType = (uint8_t)decoderPayloadType;
        recoveredHeader.ssrc = primarySsrc;
        recoveredHeader.sequenceNumber = originalSequence;
        recovered = true;
        mediaHeader = &recoveredHeader;
        mediaPayload = &recoveredPayload;
        // The retransmission has arrived, so the request for the original number is withdrawn.
        KemClientReceiverClearNack(receiver, originalSequence);
    }

    if (fecKnown)
    {
        // The result is used without a null test: the received payload was checked at the top of
        // the function, and the recovered one had its packet entry inserted above.
        const KemKeyedDataBuffer* media = KemMediaPayloadFind(mediaPayload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
        KemMutexGuard guard(&receiver->lock);
        t_sink = &sink;
        // Media packets are fed in too, including those restored from RTX, since one more of them
        // may let the FEC receiver rebuild another that is still missing.
        KemUlpFecReceiverMediaPacketReceived(&receiver->fecReceiver, mediaHeader, &media->data);
        t_sink = nullptr;
    }

    bool decoded = false;
    if (decoder)
    {
        // The decoder decides how far back missing packets are worth requesting, and may change
        // its mind, so the window is passed on with each media packet. A decoder without this
        // operation gives 0. A failure is logged and decoding goes on.
        const uint32_t window = decoder->operations && decoder->operations->getPacketWindow
                                    ? decoder->operations->getPacketWindow(decoder)
                                    : 0;
        if (!KemClientReceiverSetNackWindow(receiver, window))
            KEM_LOG_WARNING(Category(), "Failed to set NACK window count to %lu for source %u", (unsigned long)window,
                            (unsigned)primarySsrc);
        Decode(decoder, mediaHeader, mediaPayload);
        KemDecoderPlugInRelease(decoder);
        decoded = true;
    }
    // mediaHeader and mediaPayload may point at these two, so they can be destroyed only after the
    // decoder has returned.
    if (recovered)
    {
        KemRtpHeaderDestruct(&recoveredHeader);
        KemMediaPayloadDestruct(&recoveredPayload);
    }
    // Comes after the current packet's own decoding, so packets rebuilt with its help reach the
    // decoder after it.
    DrainRecovered(receiver, &sink);
    return decoded;
}

// Returns the decoder for a payload type with a reference the caller must release, or null. A
// primary packet whose type differs from the current one creates a new decoder and retires the old
// one. Call it without the receiver lock: it takes the lock itself, and it runs the plug-in's
// constructor and the session hooks outside it.
KemDecoderPlugInBase* KemClientReceiverGetDecoder(KemClientReceiver* receiver, uint32_t payloadType, bool secondary)
{
    const uint32_t ssrc = receiver->source.id;
    {
        KemMutexGuard guard(&receiver->lock);
        // A secondary packet accepts whatever decoder is installed, since its payload type is that
        // of RTX or FEC and would not match. The reference is taken under the lock, so another
        // thread cannot remove the last one in between.
        if (receiver->decoder && (secondary || payloadType == receiver->decoderPayloadType))
        {
            KemDecoderPlugInBase* decoder = receiver->decoder;
            KemClientReceiverAddDecoderReference(decoder);
            ResolvePayloadTypes(receiver, payloadType);
            return decoder;
        }
        // The type of a secondary packet does not tell which codec it protects, so no decoder can
        // be chosen from it.
        if (secondary)
        {
            KEM_LOG_ERROR(Category(),
                          "Received secondary packets before primary packets (payload type %u from source %u)",
                          (unsigned)payloadType, (unsigned)ssrc);
            ResolvePayloadTypes(receiver, payloadType);
            return nullptr;
        }
    }

    KemMedia codec;
    void* context = nullptr;
    // codec is constructed only when a plug-in is returned, which is why the failure branch below
    // destroys it just in that case.
    const KemDecoderPlugIn* plugIn = KemClientReceiverGetDecoderPlugIn(receiver, payloadType, &codec, &context);
    if (!plugIn || !plugIn->construct)
    {
        if (plugIn)
            KemMediaDestruct(&codec);
        KEM_LOG_ERROR(Category(), "Received unexpected payload type %u from source %u", (unsigned)payloadType,
                      (unsigned)ssrc);
        KemMutexGuard guard(&receiver->lock);
        ResolvePayloadTypes(receiver, payloadType);
        return nullptr;
    }
    // The new decoder is built before the old one is touched. If construction fails, the installed
    // decoder stays in use.
    KemDecoderPlugInBase* decoder =
        plugIn->construct(&receiver->source, &codec, receiver, context, receiver->allocator);
    if (!decoder)
        KEM_LOG_ERROR(Category(), "Could not create %s decoder for source %u", KemStringGetCStr(&codec.name),
                      (unsigned)ssrc);
    else
        KEM_LOG_INFO(Category(), "Created %s decoder for source %u", KemStringGetCStr(&codec.name), (unsigned)ssrc);
    KemMediaDestruct(&codec);
    if (!decoder)
    {
        KemMutexGuard guard(&receiver->lock);
        ResolvePayloadTypes(receiver, payloadType);
        return nullptr;
    }

    KemDecoderPlugInBase* old = nullptr;
    bool raced = false;
    {
        KemMutexGuard guard(&receiver->lock);
        // creatingDecoder is a claim on the installation. It is needed because the lock is dropped
        // for the session hooks below; a second thread that finds it set gives up its own decoder
        // and returns null for this packet.
        raced = receiver->creatingDecoder != 0;
        if (!raced)
        {
            old = receiver->decoder;
            receiver->decoder = nullptr;
            receiver->creatingDecoder = 1;
        }
    }
    if (raced)
    {
        // Another thread is installing a decoder: this one is not needed.
        KemDecoderPlugInRelease(decoder);
        KemMutexGuard guard(&receiver->lock);
        ResolvePayloadTypes(receiver, payloadType);
        return nullptr;
    }
    // The hooks see the old decoder go before the new one is added. Meanwhile receiver->decoder is
    // null, so other threads cannot pick up the decoder being retired.
    if (old)
    {
        KemClientMediaSessionReportDecoderRemoved(receiver->session, ssrc, old, receiver->user);
        KemDecoderPlugInRelease(old);
    }
    KemClientMediaSessionReportDecoderAdded(receiver->session, ssrc, decoder, receiver->user);

    KemMutexGuard guard(&receiver->lock);
    receiver->decoder = decoder; // the construction's reference is the receiver's
    // A second reference, for the caller. With the one from construction, a fresh decoder leaves
    // here with two.
    KemClientReceiverAddDecoderReference(decoder);
    receiver->decoderPayloadType = payloadType;
    // The old RTX and FEC types may belong to another codec, so both are forgotten and looked up
    // at once, past the once-a-second limit.
    receiver->rtxPayloadType = kUnknown;
    receiver->fecPayloadType = kUnknown;
    receiver->creatingDecoder = 0;
    ResolvePayloadTypes(receiver, payloadType, true);
    return decoder;
}

// Detaches the decoder under the lock and reports and releases it outside. The receiver stays
// usable: the next primary packet finds no decoder, and KemClientReceiverGetDecoder builds a new
// one.
void KemClientReceiverRemoveDecoder(KemClientReceiver* receiver)
{
    KemDecoderPlugInBase* decoder;
    {
        KemMutexGuard guard(&receiver->lock);
        decoder = receiver->decoder;
        receiver->decoder = nullptr;
    }
    if (!decoder)
        return;
    KemClientMediaSessionReportDecoderRemoved(receiver->session, receiver->source.id, decoder, receiver->user);
    KemDecoderPlugInRelease(decoder);
}

// Takes a finished frame, updates size, level and rates, and passes it to the session's
// mediaDelivered hook. The lock is taken several times for short copies and is not held during the
// hook, so the hook may call receiver functions that lock.
void KemClientReceiverProcessMedia(KemClientReceiver* receiver, const KemMediaFrame* frame)
{
    if (!frame)
        return;
    const uint32_t ssrc = receiver->source.id;
    bool interpolated = false;
    char decoderName[64] = "no";
    {
        KemMutexGuard guard(&receiver->lock);
        // The name is copied because the decoder may be replaced as soon as the lock is dropped.
        // Without a decoder the log reads "from no decoder".
        if (receiver->decoder)
            snprintf(decoderName, sizeof decoderName, "%s", KemStringGetCStr(&receiver->decoder->codec.name));
    }
    char formatText[5];
    char timeText[64];
    const KemTime now = KemTimeGetCurrentMonotonicTime();
    if (frame->base.kind == KemMediaFrameKindVideo)
    {
        const KemVideoFrame* video = reinterpret_cast<const KemVideoFrame*>(frame);
        interpolated = video->interpolated != 0;
        {
            KemMutexGuard guard(&receiver->lock);
            receiver->statistics.width = (uint32_t)video->width;
            // Height may be negative; a frame of 1280 x -720 is recorded as 1280 x 720.
            receiver->statistics.height = (uint32_t)(video->height < 0 ? -video->height : video->height);
        }
        KEM_LOG_DEBUG(Category(),
                      "Processing received video frame for source %u: %d x %d %s frame, from %s decoder, elapsed time "
                      "%lld.%09ld, presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                      (unsigned)ssrc, (int)video->width, (int)video->height,
                      FormatText(video->base.format.value, formatText), decoderName, Seconds(video->time),
                      Nanoseconds(video->time), Seconds(video->wallClockTime), Nanoseconds(video->wallClockTime),
                      FormatLocalTime(video->wallClockTime, timeText, sizeof timeText), Seconds(now), Nanoseconds(now));
    }
    else
    {
        // The level travels with the frame; the frame is the decoder's until the call returns.
        KemMediaFrame* audio = const_cast<KemMediaFrame*>(frame);
        bool levelPresent;
        uint8_t voiceActivity;
        {
            KemMutexGuard guard(&receiver->lock);
            levelPresent = receiver->audioLevelPresent != 0;
            voiceActivity = receiver->lastVoiceActivity;
        }
        // A level the decoder has already set is kept. Otherwise the level from the packet's
        // energy entry is used, and failing that it is calculated from the samples.
        if (!audio->levelPresent)
        {
            if (levelPresent)
            {
                audio->level = receiver->energyCandidate.level.load(std::memory_order_relaxed);
                audio->spare = voiceActivity;
                audio->levelPresent = 1;
            }
            else if (KemMediaFrameIsPcm(audio))
            {
                const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(audio);
                // The calculation is made just for 16-bit PCM with samples present; other frames
                // go on without a level.
                if (pcm && KemAudioPcmBufferGetBitsPerSample(pcm) == 16 && KemAudioPcmBufferGetSamples(pcm))
                {
                    audio->level =
                        KemAudioCalculateEnergy(KemAudioPcmBufferGetSamples(pcm), KemAudioPcmBufferGetSampleCount(pcm),
                                                KemAudioPcmBufferGetChannels(pcm), true);
                    audio->spare = 1;
                    audio->levelPresent = 1;
                }
            }
        }
        KEM_LOG_DEBUG(Category(),
                      "Processing received audio frame for source %u: %s frame, from %s decoder, elapsed time "
                      "%lld.%09ld, presentation time %lld.%09ld (%s).  Current monotonic time %lld.%09ld.",
                      (unsigned)ssrc, FormatText(audio->base.format.value, formatText), decoderName,
                      Seconds(audio->time1), Nanoseconds(audio->time1), Seconds(audio->time2),
                      Nanoseconds(audio->time2), FormatLocalTime(audio->time2, timeText, sizeof timeText), Seconds(now),
                      Nanoseconds(now));
    }

    uint32_t payloadType;
    {
        KemMutexGuard guard(&receiver->lock);
        const KemTime at = KemRateShaperNow();
        KemRateTrackerUpdate(&receiver->frameRate, 1, at);
        KemRateTrackerUpdate(&receiver->deliveredFrameRate, 1, at);
        // Interpolated frames count as frames but not as full frames. The flag is set from video
        // frames alone, so audio frames count in all four trackers.
        if (!interpolated)
        {
            KemRateTrackerUpdate(&receiver->fullFrameRate, 1, at);
            KemRateTrackerUpdate(&receiver->deliveredFullFrameRate, 1, at);
        }
        // Copied under the lock so the hook can be given the value after the lock has been
        // released.
        payloadType = receiver->decoderPayloadType;
    }

    KemClientMediaSession* session = receiver->session;
    if (!KemSessionEntryGateEnter(&session->gate))
        return;
    if (session->hooks.mediaDelivered)
        session->hooks.mediaDelivered(session, ssrc, session->userData, receiver->user, payloadType, frame);
    KemSessionEntryGateLeave(&session->gate);
}

// Stores the pair of wall-clock time and RTP timestamp that KemClientReceiverTimestampToTime
// measures from. An NTP value of 0 drops the previous time, so conversions give infinite until a
// report with a time arrives.
void KemClientReceiverProcessSenderReport(KemClientReceiver* receiver, const KemRtcpSr* report)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    if (report->ntpTimestamp == 0)
    {
        receiver->srTime = kInfinite;
        KEM_LOG_DEBUG(Category(),
                      "Received sender report, NTP=%llu (KemTime=KEM_TIME_INFINITE), RTP=%lu from source %u.",
                      (unsigned long long)report->ntpTimestamp, (unsigned long)report->rtpTimestamp, (unsigned)ssrc);
        return;
    }
    receiver->srTime = KemNtpTimeToTime(report->ntpTimestamp);
    receiver->srRtpTime = report->rtpTimestamp;
    char timeText[64];
    KEM_LOG_DEBUG(Category(), "Received sender report, NTP=%llu (KemTime=%lld \"%s\"), RTP=%lu from source %u.",
                  (unsigned long long)report->ntpTimestamp, (long long)receiver->srTime,
                  FormatLocalTime(receiver->srTime, timeText, sizeof timeText), (unsigned long)report->rtpTimestamp,
                  (unsigned)ssrc);
}

// Converts an RTP timestamp to wall-clock time from the last sender report. Without a report, a
// decoder or a clock rate the answer is infinite.
KemTime KemClientReceiverTimestampToTime(KemClientReceiver* receiver, uint32_t timestamp)
{
    KemMutexGuard guard(&receiver->lock);
    if (receiver->srTime == kInfinite || !receiver->decoder || receiver->decoder->codec.clockRate == 0)
        return kInfinite;
    // The signed 32-bit difference handles both wrap-around and timestamps before the report. With
    // a report at 4294967290, timestamp 4 is 10 ticks later; with one at 1000 and a clock of
    // 90000, timestamp 91000 is 90000 ticks, or one second, later. The product stays below 2^31
    // times 10^9, which fits 64 bits.
    const int64_t ticks = (int32_t)(timestamp - receiver->srRtpTime);
    return receiver->srTime + ticks * kOneSecond / (int64_t)receiver->decoder->codec.clockRate;
}

// Adds up the time between successive timestamps, starting at 0 with the first one. The state is
// shared by all callers, so each call moves the reference point for the next.
KemTime KemClientReceiverGetElapsedTime(KemClientReceiver* receiver, uint32_t timestamp, uint32_t clockRate)
{
    if (clockRate == 0)
    {
        KEM_LOG_WARNING(Category(),
                        "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
                        (unsigned long)timestamp, (unsigned)receiver->source.id);
        clockRate = kFallbackClockRate;
    }
    KemMutexGuard guard(&receiver->lock);
    if (receiver->elapsed == kInfinite)
    {
        receiver->lastElapsedTimestamp = timestamp;
        receiver->elapsed = 0;
        return 0;
    }
    // At 90000 Hz, going from 4294967000 to 704 is a difference of 1000 ticks, or 11111111 ns. A
    // small step back, such as 3000 ticks for a reordered packet, gives a negative delta and
    // lowers the elapsed time by about 33 ms.
    const int64_t diff = (int32_t)(timestamp - receiver->lastElapsedTimestamp);
    int64_t delta = diff * kOneSecond / (int64_t)clockRate;
    // A jump of more than two seconds backwards is a forward step across the 32-bit wrap.
    if (diff < -2 * (int64_t)clockRate)
        delta += (int64_t)((((uint64_t)1 << 32) * (uint64_t)kOneSecond) / clockRate);
    receiver->elapsed += delta;
    receiver->lastElapsedTimestamp = timestamp;
    return receiver->elapsed;
}

// While a request for this source is pending, nothing more is sent or counted and the answer is
// true, so a decoder may ask again freely. The receiver lock is held through the session's sendFir
// hook.
bool KemClientReceiverSendFir(KemClientReceiver* receiver)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    if (connection && KemMediaConnectionIsFirPending(connection, ssrc))
        return true;
    KEM_LOG_INFO(Category(), "Sending Intra request for source %u", (unsigned)ssrc);
    KemClientMediaSessionSendFir(receiver->session, receiver->source.type, ssrc);
    receiver->statistics.firsSent++;
    return true;
}

// Having nothing to clear counts as success; a missing connection does not.
bool KemClientReceiverClearFir(KemClientReceiver* receiver)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    if (!connection)
        return false;
    if (!KemMediaConnectionIsFirPending(connection, ssrc))
        return true;
    KEM_LOG_INFO(Category(), "Clearing Intra request for source %u", (unsigned)ssrc);
    return KemMediaConnectionClearFir(connection, ssrc);
}

bool KemClientReceiverSendNack(KemClientReceiver* receiver, uint16_t sequenceNumber)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    if (connection)
    {
        // Read before sending, so that a first request can be told from a repeat. If packet 500 is
        // requested again while still pending, nacksSent rises by two in total and newNacksSent by
        // one.
        const bool pending = KemMediaConnectionIsNackPending(connection, ssrc, sequenceNumber);
        if (KemMediaConnectionSendNack(connection, ssrc, sequenceNumber))
        {
            receiver->statistics.nacksSent++;
            if (pending)
                KEM_LOG_INFO(Category(), "Sending repeated NACK request for packet %u of source %u",
                             (unsigned)sequenceNumber, (unsigned)ssrc);
            else
            {
                KEM_LOG_INFO(Category(), "Requested new NACK request for packet %u of source %u",
                             (unsigned)sequenceNumber, (unsigned)ssrc);
                receiver->statistics.newNacksSent++;
            }
            return true;
        }
    }
    KEM_LOG_INFO(Category(), "Failure sending NACK request for packet %u of source %u", (unsigned)sequenceNumber,
                 (unsigned)ssrc);
    return false;
}

// Returns true when the connection accepts the clearing, even if no request was pending; the
// pending state, read beforehand, just selects the log text.
bool KemClientReceiverClearNack(KemClientReceiver* receiver, uint16_t sequenceNumber)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    const bool pending = connection && KemMediaConnectionIsNackPending(connection, ssrc, sequenceNumber);
    if (!connection || !KemMediaConnectionClearNack(connection, ssrc, sequenceNumber))
    {
        KEM_LOG_INFO(Category(), "Failure clearing NACK request for packet %u of source %u", (unsigned)sequenceNumber,
                     (unsigned)ssrc);
        return false;
    }
    if (pending)
        KEM_LOG_INFO(Category(), "Cleared NACK request for packet %u of source %u", (unsigned)sequenceNumber,
                     (unsigned)ssrc);
    else
        KEM_LOG_INFO(Category(),
                     "No request pending when clearing NACK request for packet %u of source %u (already received?)",
                     (unsigned)sequenceNumber, (unsigned)ssrc);
    return true;
}

// The end passed to the connection is kept to 16 bits like the sequence numbers themselves:
// clearing 65530 to 65535 passes 0 as the end.
bool KemClientReceiverClearNacks(KemClientReceiver* receiver, uint16_t first, uint16_t last)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    // first to last inclusive; the connection takes the end after the last.
    if (connection && KemMediaConnectionClearNacks(connection, ssrc, first, (uint16_t)(last + 1)))
    {
        KEM_LOG_INFO(Category(), "Cleared NACK requests for packets %u - %u of source %u", (unsigned)first,
                     (unsigned)last, (unsigned)ssrc);
        return true;
    }
    KEM_LOG_INFO(Category(), "Failure clearing NACK requests for packets %u - %u of source %u", (unsigned)first,
                 (unsigned)last, (unsigned)ssrc);
    return false;
}

// The given sequence number itself is not part of the range according to the log texts; the
// connection does the comparison.
bool KemClientReceiverClearNacksBefore(KemClientReceiver* receiver, uint16_t sequenceNumber)
{
    const uint32_t ssrc = receiver->source.id;
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    if (connection && KemMediaConnectionClearNacksBefore(connection, ssrc, sequenceNumber))
    {
        KEM_LOG_INFO(Category(), "Cleared NACK requests for packets before %u of source %u", (unsigned)sequenceNumber,
                     (unsigned)ssrc);
        return true;
    }
    KEM_LOG_INFO(Category(), "Failure clearing NACK requests for packets before %u of source %u",
                 (unsigned)sequenceNumber, (unsigned)ssrc);
    return false;
}

bool KemClientReceiverIsNackPending(KemClientReceiver* receiver, uint16_t sequenceNumber)
{
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    return connection && KemMediaConnectionIsNackPending(connection, receiver->source.id, sequenceNumber);
}

bool KemClientReceiverSetNackWindow(KemClientReceiver* receiver, uint32_t count)
{
    KemMutexGuard guard(&receiver->lock);
    KemMediaConnection* connection = ConnectionOf(receiver);
    return connection && KemMediaConnectionSetNackWindow(connection, receiver->source.id, count);
}

// Updates the rates of decoded frames. The two trackers for delivered frames are left to
// KemClientReceiverProcessMedia.
void KemClientReceiverFrameDecoded(KemClientReceiver* receiver, bool interpolated)
{
    KemMutexGuard guard(&receiver->lock);
    const KemTime now = KemRateShaperNow();
    KemRateTrackerUpdate(&receiver->frameRate, 1, now);
    if (!interpolated)
        KemRateTrackerUpdate(&receiver->fullFrameRate, 1, now);
}

// There are three decoder counters, 0 to 2. A larger index is ignored, which keeps the write
// inside the array.
void KemClientReceiverAddDecoderCounter(KemClientReceiver* receiver, uint32_t index, uint32_t amount)
{
    if (index > 2)
        return;
    KemMutexGuard guard(&receiver->lock);
    receiver->statistics.decoderCounters[index] += amount;
}

void KemClientReceiverAddMissingPackets(KemClientReceiver* receiver, uint32_t count)
{
    KemMutexGuard guard(&receiver->lock);
    receiver->statistics.missingPackets += count;
}

void KemClientReceiverAddConcealedPackets(KemClientReceiver* receiver, uint32_t count)
{
    KemMutexGuard guard(&receiver->lock);
    receiver->statistics.concealedPackets += count;
}

KemThreadPool* KemClientReceiverGetDecoderThreadPool(KemClientReceiver*)
{
    // The session keeps no decoder thread pool: decoders decode on the thread that hands
    // them the packet.
    return nullptr;
}

// On true, codec holds a copy that the caller must destruct. On false, either there was no decoder
// or the copy failed, and there is nothing to destruct.
bool KemClientReceiverGetCodec(KemClientReceiver* receiver, KemMedia* codec)
{
    KemMutexGuard guard(&receiver->lock);
    return receiver->decoder && KemMediaConstructCopy(codec, &receiver->decoder->codec);
}

bool KemClientReceiverDecoderControl(KemClientReceiver* receiver, uint32_t value)
{
    KemDecoderPlugInBase* decoder;
    {
        KemMutexGuard guard(&receiver->lock);
        decoder = receiver->decoder;
        if (!decoder)
            return false;
        // The reference keeps the decoder alive through the control call, which runs without the
        // receiver lock so that the decoder can call back into the receiver.
        KemClientReceiverAddDecoderReference(decoder);
    }
    const bool result =
        decoder->operations && decoder->operations->control && decoder->operations->control(decoder, value);
    KemDecoderPlugInRelease(decoder);
    return result;
}

const KemDecoderPlugIn* KemClientReceiverGetDecoderPlugIn(KemClientReceiver* receiver, uint32_t payloadType,
                                                          KemMedia* codec, void** context)
{
    return KemClientMediaSessionGetDecoderPlugIn(receiver->session, receiver->source.type, payloadType, codec, context);
}

// Copies the stored counters, then overwrites the rate fields with values worked out for a single
// moment, so they can be compared with one another. The NACK figures come from the connection and
// are 0 when there is none.
void KemClientReceiverGetStatistics(KemClientReceiver* receiver, KemClientReceiverStatistics* out)
{
    KemMutexGuard guard(&receiver->lock);
    *out = receiver->statistics;
    const KemTime now = KemRateShaperNow();
    out->frameRateNow = KemFrameRateTrackerGetFrameRateAtTime(&receiver->frameRateTracker, now);
    out->frameRate = KemRateTrackerGetRateAtTime(&receiver->frameRate, now);
    out->fullFrameRate = KemRateTrackerGetRateAtTime(&receiver->fullFrameRate, now);
    out->deliveredFrameRate = KemRateTrackerGetRateAtTime(&receiver->deliveredFrameRate, now);
    out->deliveredFullFrameRate = KemRateTrackerGetRateAtTime(&receiver->deliveredFullFrameRate, now);
    out->packetRate = KemRateTrackerGetRateAtTime(&receiver->packetRate, now);
    out->bitRate = KemRateTrackerGetRateAtTime(&receiver->bitRate, now);
    out->fecRecovered = receiver->fecReceiver.recoveredCount;
    KemMediaConnection* connection = ConnectionOf(receiver);
    out->nackTrackerValueA = connection ? KemMediaConnectionGetNackStatisticA(connection, receiver->source.id) : 0;
    out->nackTrackerValueB = connection ? KemMediaConnectionGetNackStatisticB(connection, receiver->source.id) : 0;
}

// Called by the FEC receiver for each rebuilt packet. With a sink set, the caller holds the
// receiver lock, so the packet is stored for later; without one it is decoded at once, which
// requires that the lock is free.
void KemClientReceiverOnRecoveredPacket(KemUlpFecReceiver*, void* data, const KemRtpHeader* header,
                                        const KemDataBuffer* payload)
{
    KemClientReceiver* receiver = static_cast<KemClientReceiver*>(data);
    RecoveredSink* sink = t_sink;
    if (!sink)
    {
        ProcessRecovered(receiver, header, payload);
        return;
    }
    // The count is tested first, so a 65th packet is dropped before its slot beyond the array is
    // touched.
    if (sink->count == RecoveredSink::kMax || !KemRtpHeaderConstructCopy(&sink->packets[sink->count].header, header))
        return; // lost like any other packet: a NACK may still bring it
    KemDataBufferConstructCopy(&sink->packets[sink->count].payload, payload);
    // Raised last, after header and payload have been copied, because DrainRecovered destroys both
    // for every slot counted.
    sink->count++;
}

void KemClientReceiverStatisticsConstruct(KemClientReceiverStatistics* statistics)
{
    // The zero fill is valid while the structure holds plain numbers; a member with its own
    // constructor would need separate treatment.
    std::memset(statistics, 0, sizeof *statistics);
}

void KemClientReceiverAddDecoderReference(KemDecoderPlugInBase* decoder)
{
    KemDecoderPlugInAddReference(decoder);
}

// Finds the RTX description whose apt names the given payload type: with apt 96, it is found for
// type 96 and not for 97. The caller destructs out when the result is true.
bool KemClientReceiverFindRtxPayloadType(KemClientMediaSession* session, KemMediaType mediaType, uint32_t payloadType,
                                         KemMedia* out)
{
    bool copied = false;
    FindOfferedMedia(session, mediaType, [&](const KemMedia* media) {
        if (std::strcmp(KemStringGetCStr(&media->name), "rtx") != 0 || !media->hasApt || media->apt != payloadType)
            return false;
        // A failed copy still ends the search, because the right description was found; copied
        // then tells the caller that out was not filled.
        copied = KemMediaConstructCopy(out, media) != nullptr;
        return true;
    });
    return copied;
}

// Splits an RTX payload into the original sequence number, held in its first two bytes, and the
// media payload behind it. Fewer than two bytes cannot hold the number, so the result is null. On
// success the caller must call KemRtxPayloadDestruct.
KemRtxPayload* KemRtxPayloadParse(KemRtxPayload* out, const KemDataBuffer* data)
{
    if (!data || data->length < 2)
        return nullptr;
    KemDataBuffer reader;
    // Reading goes through a copy, so the position of the caller's buffer does not move and the
    // packet can still be used afterwards.
    KemDataBufferConstructCopy(&reader, data);
    out->sequenceNumber = KemDataBufferReadBits16(&reader, 16);
    KemRtxPayload* result = KemDataBufferReadBuffer(&out->payload, &reader, reader.length - 2) ? out : nullptr;
    KemDataBufferDestruct(&reader);
    return result;
}

void KemRtxPayloadDestruct(KemRtxPayload* rtx)
{
    KemDataBufferDestruct(&rtx->payload);
}

// Chooses the way an intra request is sent. The connection sends it itself when its feedback mode
// is 2 and the session has no sendFir hook; in every other case the hook decides, and without a
// hook the result is false.
bool KemClientMediaSessionSendFir(KemClientMediaSession* session, KemMediaType mediaType, uint32_t ssrc)
{
    KemMediaConnection* connection = KemClientMediaSessionGetMediaConnection(session, mediaType);
    if (!connection)
        return false;
    if (KemMediaConnectionGetFeedbackMode(connection) == 2 && !session->hooks.sendFir)
        return KemMediaConnectionSendFir(connection, ssrc);
    // The gate is entered just for the hook path and left again before returning, whatever the
    // hook answered.
    if (!KemSessionEntryGateEnter(&session->gate))
        return false;
    const bool result = session->hooks.sendFir && session->hooks.sendFir(session, ssrc);
    KemSessionEntryGateLeave(&session->gate);
    return result;
}

// Tells the session's owner about a new decoder. KemClientReceiverGetDecoder calls this before it
// stores the decoder in the receiver, so during the hook the receiver still has none installed.
void KemClientMediaSessionReportDecoderAdded(KemClientMediaSession* session, uint32_t ssrc,
                                             KemDecoderPlugInBase* decoder, void* receiverUser)
{
    if (!KemSessionEntryGateEnter(&session->gate))
        return;
    auto hook = session->hooks.decoderCreated;
    if (hook)
        hook(session, ssrc, decoder, session->userData, receiverUser);
    KemSessionEntryGateLeave(&session->gate);
}

// The decoder is still referenced by the caller while the hook runs, and that reference is
// released afterwards, so the hook can use the pointer during the call. Keeping it longer needs a
// reference of its own.
void KemClientMediaSessionReportDecoderRemoved(KemClientMediaSession* session, uint32_t ssrc,
                                               KemDecoderPlugInBase* decoder, void* receiverUser)
{
    if (!KemSessionEntryGateEnter(&session->gate))
        return;
    auto hook = session->hooks.decoderDestroyed;
    if (hook)
        hook(session, ssrc, decoder, session->userData, receiverUser);
    KemSessionEntryGateLeave(&session->gate);
}
