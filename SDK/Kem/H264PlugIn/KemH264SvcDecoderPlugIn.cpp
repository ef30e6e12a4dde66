/*
 * Turns the RTP packets of one H.264 SVC source into decoder input, and into retransmission or
 * intra requests when packets are missing. The decode entry first reads a packet as a STAP-A and
 * shows its PACSI and SEI contents to the packet tracker, then counts its bytes and passes it to
 * the decoder unless the tracker has seen it before. The tracker calls back from inside its update
 * with sequence numbers it needs or gives up, and those callbacks reach the receiver through the
 * plug-in base. A packet that cannot be tracked is still decoded.
 */
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"

#include <cstring>

#include "H264/rtp/KemH264Rtp.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "H264/common/KemH264Status.h"
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"

KEM_LOG_CATEGORY(KemH264SvcDecoderPlugInNackGetLogCategory, "KemH264SvcDecoderPlugInNack",
                 "NACK messages send by the plug-in for decoding H.264 SVC Video")

namespace
{
#define NACK_LOG(level, ...) KEM_LOG(level, KemH264SvcDecoderPlugInNackGetLogCategory(), __VA_ARGS__)
#define PLUGIN_LOG(level, ...) KEM_LOG(level, KemH264SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)

const uint32_t kTrackerCapacity = 1024;
// NAL unit types, compared with the low five bits of a unit's first byte. 24 and 30 come from the
// RTP payload formats for H.264 and SVC, 6 from H.264 itself.
const uint8_t kStapA = 24;
const uint8_t kPacsi = 30;
const uint8_t kSei = 6;

// The cast holds because the construct function passes the plug-in itself as the tracker's owner;
// a tracker built with another owner must not use these callbacks.
KemH264SvcDecoderPlugIn* PlugInOf(KemH264SvcPacketTracker* tracker)
{
    return static_cast<KemH264SvcDecoderPlugIn*>(tracker->owner);
}

unsigned SourceOf(const KemH264SvcDecoderPlugIn* p)
{
    return (unsigned)p->decoder.sourceId;
}

void Observe(KemH264SvcDecoderPlugIn* p, KemH264SvcDecoderPlugInCall call, uint16_t seq, uint32_t reason = 0,
             uint32_t layer = 0, uint32_t bytes = 0)
{
    if (!p->observer)
        return;
    // The record lives on this stack frame, so an observer has to copy whatever it wants to keep
    // after it returns.
    const KemH264SvcDecoderPlugInCallInfo info{call, seq, reason, layer, bytes};
    p->observer(p->observerContext, &info);
}

// An intra request that does not wait for queued intra packets: the tracker saw a loss or an
// inconsistency no queued packet repairs.
void RequestIntra(KemH264SvcDecoderPlugIn* p)
{
    // When the tracker purges a packet during its update, this thread already holds the decoder
    // lock and takes it a second time here, so the code relies on the mutex letting its owner in
    // again. The lock covers the counter and the observer call; the FIR goes out after this level
    // of it is released.
    KemMutexLock(&p->decoder.lock);
    ++p->decoder.intraRequestsSent;
    Observe(p, KemH264SvcDecoderPlugInCallIntra, 0);
    KemMutexUnlock(&p->decoder.lock);
    KemDecoderPlugInRequestFir(&p->decoder.base);
}

// Tracker callback for a gap. The result tells the tracker whether the NACK really went out, and
// the decoder's retransmission note is made only in that case; the observer, in contrast, hears of
// the attempt before its outcome is known.
bool SvcPacketNeeded(KemH264SvcPacketTracker* tracker, uint16_t seq)
{
    KemH264SvcDecoderPlugIn* p = PlugInOf(tracker);
    NACK_LOG(KemLogLevelDebug, "SVC tracker indicated RTP packet %u needed for source %u", (unsigned)seq,
             SourceOf(p));
    Observe(p, KemH264SvcDecoderPlugInCallNack, seq);
    const bool sent = KemDecoderPlugInSendNack(&p->decoder.base, seq);
    if (sent)
        KemSvcDecoderNoteRetransmissionAsked(&p->decoder);
    return sent;
}

// Tracker callback for a sequence number that is no longer awaited. A received packet needs no
// action beyond the log. Any other reason clears the pending NACK, so the receiver stops asking
// for it, and a purge also asks for an intra picture. For example, when packet 100 is purged, its
// NACK is cleared first and the FIR follows.
void SvcPacketNotNeeded(KemH264SvcPacketTracker* tracker, uint16_t seq, uint32_t reason)
{
    KemH264SvcDecoderPlugIn* p = PlugInOf(tracker);
    if (KemLogIsEnabled(KemLogLevelDebug, KemH264SvcDecoderPlugInNackGetLogCategory()))
        NACK_LOG(KemLogLevelDebug, "SVC tracker indicated RTP packet %u not needed for source %u: %s.%s",
                 (unsigned)seq, SourceOf(p), KemH264SvcPacketStatusGetText(reason),
                 reason == KEM_H264_SVC_PACKET_PURGED ? "  Requesting Intra." : "");
    if (reason != KEM_H264_SVC_PACKET_RECEIVED)
    {
        Observe(p, KemH264SvcDecoderPlugInCallNackWithdrawn, seq, reason);
        KemDecoderPlugInClearNack(&p->decoder.base, seq);
    }
    if (reason == KEM_H264_SVC_PACKET_PURGED)
        RequestIntra(p);
}

// The SEI results of one STAP-A.
struct SeiResults
{
    // Both records are raw memory until their flag is set. A flag means "constructed, must be
    // destructed", so it has to change together with the record it stands for.
    KemH264ScalabilityInfo ssei;
    KemH264SeiLayersNotPresent lnp;
    bool hasSsei = false;
    bool hasLnp = false;

    // Clearing the flag makes a repeated release harmless: the parse loop, its error path and the
    // destructor can all call this on the same object.
    void ReleaseSsei()
    {
        if (hasSsei)
            KemH264ScalabilityInfoDestruct(&ssei);
        hasSsei = false;
    }
    void ReleaseLnp()
    {
        if (hasLnp)
            KemH264SeiLayersNotPresentDestruct(&lnp);
        hasLnp = false;
    }
    ~SeiResults()
    {
        ReleaseSsei();
        ReleaseLnp();
    }
};

// Reads the scalability information and layers-not-present messages of one SEI unit of the
// STAP-A; a later scalability message replaces what was read before it, both kinds. False, with
// an INFO, when the unit or a message of those kinds does not read.
bool ProcessSeiForTracker(KemH264SvcDecoderPlugIn* p, const KemDataBuffer* nal, uint32_t index, SeiResults* out)
{
    const unsigned source = SourceOf(p);
    KemAllocator* allocator = p->decoder.allocator;
    KemDataBuffer rbsp;
    // The unit's own length is enough room, since extracting an RBSP only removes emulation
    // prevention bytes and the NAL header and adds nothing.
    if (!KemDataBufferConstruct(&rbsp, nal->length, allocator))
    {
        NACK_LOG(KemLogLevelInfo, "Error constructing data buffer for RBSP for SEI %u for packet on source %u.",
                 (unsigned)index, source);
        return false;
    }
    bool ok = false;
    uint8_t refIdc = 0, type = 0;
    bool nextStartCode = false;
    uint32_t status = KemH264SeiExtractRbsp(nal, &rbsp, &refIdc, &type, &nextStartCode, false);
    KemH264SeiTypeList types;
    if (status != KEM_H264_STATUS_OK)
        NACK_LOG(KemLogLevelInfo, "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)",
                 (unsigned)index, source, KemH264StatusToString(status), (int)status);
    else if ((status = KemH264SeiScanPayloadTypes(&rbsp, &types)) != KEM_H264_STATUS_OK)
        NACK_LOG(KemLogLevelInfo, "Error scanning SEI %u for packet on source %u: %s (Err #%d)", (unsigned)index,
                 source, KemH264StatusToString(status), (int)status);
    else
    {
        ok = true;
        // The index m counts messages within this unit and serves both the type list and the parse
        // call, so messages of other types are stepped over without shifting the numbering. The
        // first failure ends the loop.
        for (uint32_t m = 0; ok && m < types.count; ++m)
        {
            if (types.types[m] == KEM_H264_SEI_SCALABILITY_INFO)
            {
                out->ReleaseSsei();
                out->ReleaseLnp();
                if (!KemH264ScalabilityInfoConstruct(&out->ssei, 1, allocator))
                {
                    ok = false;
                    break;
                }
                // Set before parsing, so that the release on the error path destructs the record
                // just constructed.
                out->hasSsei = true;
                status = KemH264SeiParseMessage(&rbsp, m, KEM_H264_SEI_SCALABILITY_INFO, &out->ssei);
                if (status != KEM_H264_STATUS_OK)
                {
                    NACK_LOG(KemLogLevelInfo, "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)",
                             (unsigned)m, (unsigned)index, source, KemH264StatusToString(status), (int)status);
                    out->ReleaseSsei();
                    ok = false;
                }
            }
            else if (types.types[m] == KEM_H264_SEI_LAYERS_NOT_PRESENT)
            {
                // A second message of this kind replaces the first. If the new one does not parse,
                // the flag stays set and the destructor of the results frees the record; the
                // caller sees false and does not hand it to the tracker.
                out->ReleaseLnp();
                KemH264SeiLayersNotPresentConstruct(&out->lnp, 0, nullptr);
                out->hasLnp = true;
                status = KemH264SeiParseMessage(&rbsp, m, KEM_H264_SEI_LAYERS_NOT_PRESENT, &out->lnp);
                if (status != KEM_H264_STATUS_OK)
                {
                    NACK_LOG(KemLogLevelInfo,
                             "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source %u: %s (Err #%d)",
                             (unsigned)m, (unsigned)index, source, KemH264StatusToString(status), (int)status);
                    ok = false;
                }
            }
        }
    }
    // Every path after the buffer's construction comes through here, which is why errors above set
    // a flag and do not return.
    KemDataBufferDestruct(&rbsp);
    return ok;
}

// Feeds the tracker with a STAP-A led by a PACSI with the Y bit; anything else is not tracked
// (and still decoded). Gives the packet's dependency identifier (0 unless such a PACSI says
// otherwise) and whether the tracker has seen the packet before.
void ProcessPacketForTracker(KemH264SvcDecoderPlugIn* p, const KemRtpHeader* header, const KemDataBuffer* payload,
                             uint8_t* dependencyId, bool* duplicate)
{
    *duplicate = false;
    *dependencyId = 0;
    const int seq = (int)header->sequenceNumber;
    const unsigned source = SourceOf(p);
    // The low five bits of the first byte are the NAL unit type. A first byte of 0x78 gives 0x18,
    // which is 24, a STAP-A. The length is tested first because an empty payload has no such byte.
    if (payload->length == 0 || (payload->data[0] & 0x1F) != kStapA)
    {
        NACK_LOG(KemLogLevelDebug, "Not tracking SVC packet rtpSeq %d received for source %u: not a STAP-A.", seq,
                 source);
        return;
    }
    KemAllocator* allocator = p->decoder.allocator;
    KemDataBuffer reader, nal;
    if (!KemDataBufferConstructCopy(&reader, payload))
        return;
    // The walk reads from the start of the payload, using a reader of its own so that the
    // payload's read position stays as the decoder expects it.
    reader.bitPos = 0;
    KemDataBufferConstruct(&nal, 0, nullptr);
    KemH264SvcPacsi pacsi;
    bool havePacsi = false;
    SeiResults sei;
    bool parseError = false, seiFailed = false;
    // The loop stops both at the end of the packet and at a malformed length; parseError tells the
    // two apart afterwards. The index goes on counting over units of any type.
    for (uint32_t index = 0; KemH264RtpPacketGetNextNalFromStapA(&reader, &nal, &parseError); ++index)
    {
        const uint8_t type = nal.data[0] & 0x1F;
        // A PACSI counts only as the first unit. It is kept only if it reads and carries the Y
        // bit, and is otherwise destructed at once, so havePacsi means exactly one live record
        // that the end of this function must destruct.
        if (index == 0 && type == kPacsi)
        {
            KemH264SvcPacsiConstruct(&pacsi, allocator);
            havePacsi = KemH264SvcPacsiReadFromBuffer(&pacsi, &nal, allocator) && pacsi.y;
            if (!havePacsi)
                KemH264SvcPacsiDestruct(&pacsi);
        }
        else if (type == kSei && !ProcessSeiForTracker(p, &nal, index, &sei))
        {
            seiFailed = true;
            break;
        }
    }
    KemDataBufferDestruct(&nal);
    KemDataBufferDestruct(&reader);

    if (parseError)
        NACK_LOG(KemLogLevelDebug, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing STAP-A.",
                 seq, source);
    else if (!havePacsi)
        NACK_LOG(KemLogLevelDebug,
                 "Not tracking SVC packet rtpSeq %d received for source %u: no PACSI (or PACSI without Y bit).", seq,
                 source);
    else if (seiFailed)
        NACK_LOG(KemLogLevelDebug, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing SEI.", seq,
                 source);
    else
    {
        NACK_LOG(KemLogLevelDebug,
                 "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr %d, tl0 %d%s%s%s%s%s", seq,
                 source, (int)pacsi.header.temporalId, (int)pacsi.header.dependencyId, (int)pacsi.header.qualityId,
                 (int)pacsi.idrPicId, (int)pacsi.tl0PicIdx, pacsi.s ? ", S" : "", pacsi.e ? ", E" : "",
                 pacsi.header.idrFlag ? ", I" : "", sei.hasSsei ? ", SSEI" : "", sei.hasLnp ? ", LNPSEI" : "");
        // The update may call the needed and not-needed callbacks before it returns, on this
        // thread and under this lock. It is also the one place where the duplicate flag can become
        // true, so an untracked packet is never taken for a retransmission.
        KemMutexLock(&p->decoder.lock);
        const bool consistent =
            KemH264SvcPacketTrackerAddPacket(&p->tracker, header->sequenceNumber, &pacsi,
                                             sei.hasSsei ? &sei.ssei : nullptr, sei.hasLnp ? &sei.lnp : nullptr,
                                             duplicate);
        KemMutexUnlock(&p->decoder.lock);
        if (!consistent)
        {
            NACK_LOG(KemLogLevelDebug,
                     "Tracker reported inconsistency while tracking SVC packet rtpSeq %d received for source %u.  "
                     "Requesting Intra.",
                     seq, source);
            RequestIntra(p);
        }
    }
    // This also runs for a packet left untracked because of a parse or SEI error, so its bytes are
    // still counted for the layer its PACSI names.
    if (havePacsi)
    {
        *dependencyId = pacsi.header.dependencyId;
        KemH264SvcPacsiDestruct(&pacsi);
    }
}

void DecodeSlot(KemDecoderPlugInBase* object, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    (void)KemH264SvcDecoderPlugInDecode(reinterpret_cast<KemH264SvcDecoderPlugIn*>(object), header, payload);
}

uint32_t ConstantSlot(KemDecoderPlugInBase*)
{
    return KemH264SvcDecoderPlugInGetConstant();
}

void ReservedSlot(KemDecoderPlugInBase*)
{
    KemH264SvcDecoderPlugInReserved();
}

uint32_t PacketWindowSlot(KemDecoderPlugInBase* object)
{
    return KemH264SvcDecoderPlugInGetPacketWindow(KemStringGetCStr(&object->codec.name));
}

const KemDecoderPlugIn kOperations = {
    &KemH264SvcDecoderPlugInConstruct, &KemH264SvcDecoderPlugInDestruct, &DecodeSlot, nullptr, &ConstantSlot,
    &ReservedSlot, &PacketWindowSlot,
};
} // namespace

const KemDecoderPlugIn* KemH264SvcDecoderPlugInGetOps()
{
    return &kOperations;
}

KemDecoderPlugInBase* KemH264SvcDecoderPlugInConstruct(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientReceiver* owner, void* userValue,
                                                       KemAllocator* allocator)
{
    auto* p = static_cast<KemH264SvcDecoderPlugIn*>(KemAllocatorAllocate(allocator, sizeof(KemH264SvcDecoderPlugIn)));
    if (!p)
        return nullptr;
    // The zeroed block leaves the observer null, so no calls are reported until one is set.
    memset(p, 0, sizeof(*p));
    if (!KemSvcDecoderConstruct(&p->decoder, source, codec, owner, &kOperations, userValue, allocator))
    {
        KemAllocatorDeallocate(allocator, p, sizeof(*p));
        return nullptr;
    }
    // Built after the decoder because the tracker's callbacks work through it. On failure the
    // decoder is undone by hand, in reverse order.
    if (!KemH264SvcPacketTrackerConstruct(&p->tracker, kTrackerCapacity, &SvcPacketNeeded, &SvcPacketNotNeeded, p,
                                          allocator))
    {
        KemSvcDecoderDestruct(&p->decoder);
        KemAllocatorDeallocate(allocator, p, sizeof(*p));
        return nullptr;
    }
    return &p->decoder.base;
}

void KemH264SvcDecoderPlugInDestruct(KemDecoderPlugInBase* object)
{
    auto* p = reinterpret_cast<KemH264SvcDecoderPlugIn*>(object);
    // Read before anything is destructed: the pointer is stored in the decoder, and freeing the
    // block at the end still needs it.
    KemAllocator* allocator = p->decoder.allocator;
    // The tracker goes first: what it withdraws on the way still reaches a working decoder.
    KemH264SvcPacketTrackerDestruct(&p->tracker);
    KemSvcDecoderDestruct(&p->decoder);
    KemAllocatorDeallocate(allocator, p, sizeof(*p));
}

bool KemH264SvcDecoderPlugInDecode(KemH264SvcDecoderPlugIn* p, const KemRtpHeader* header,
                                   const KemMediaPayload* payload)
{
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    if (!item)
    {
        PLUGIN_LOG(KemLogLevelError, "Media payload missing packet payload");
        return false;
    }
    uint8_t dependencyId = 0;
    bool duplicate = false;
    // Must come before the counting, since it supplies the layer the bytes belong to. Duplicates
    // are counted as well, because their bytes did arrive, and are turned away only afterwards.
    ProcessPacketForTracker(p, header, &item->data, &dependencyId, &duplicate);
    Observe(p, KemH264SvcDecoderPlugInCallLayerBytes, header->sequenceNumber, 0, dependencyId, item->data.length);
    KemDecoderPlugInAddCounter(&p->decoder.base, dependencyId, item->data.length);
    if (duplicate)
    {
        PLUGIN_LOG(KemLogLevelDebug, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
                   (unsigned)header->sequenceNumber, (unsigned long)header->timestamp, SourceOf(p));
        return true;
    }
    return KemSvcDecoderProcessPacket(&p->decoder, header, payload);
}

KemSvcDecoder* KemH264SvcDecoderPlugInGetSvcDecoder(KemH264SvcDecoderPlugIn* p)
{
    return &p->decoder;
}

uint32_t KemH264SvcDecoderPlugInGetInterpolationType(KemH264SvcDecoderPlugIn* p)
{
    return KemSvcDecoderGetInterpolationType(&p->decoder);
}

void KemH264SvcDecoderPlugInSetInterpolationType(KemH264SvcDecoderPlugIn* p, uint32_t type)
{
    KemSvcDecoderSetInterpolationType(&p->decoder, type);
}

void KemH264SvcDecoderPlugInSetObserver(KemH264SvcDecoderPlugIn* p, KemH264SvcDecoderPlugInObserver observer,
                                        void* context)
{
    p->observer = observer;
    p->observerContext = context;
}
