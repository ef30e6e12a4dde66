/*
 * Packs encoded H.264 slices into RTP payloads and passes them to the send hook. The encoder takes
 * a buffer whose slice limit leaves room for the packing overhead and returns it through
 * DeliverBuffer; ProcessEncodedSlice restores thread order, and ProcessSlice may hold band tails
 * to share a payload before BuildHead and SendList form it. BeginPicture must come first, since it
 * sets the layers and thread count the slices are measured against. One lock guards the state, and
 * the hooks run with it held. Slices left over at a picture boundary are dropped and an intra
 * picture is requested.
 */
#include "H264/rtp/KemH264SvcPacketizer.h"

#include <strings.h>

#include <algorithm>
#include <new>

#include "H264/common/KemH264Bitstream.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/rtp/KemH264SvcRtp.h"
#include "Os/KemLog.h"

#define PACKETIZER_LOG_ERROR(...) KEM_LOG_ERROR(KemH264PayloadGetLogCategory(), __VA_ARGS__)
#define PACKETIZER_LOG_DEBUG(...) KEM_LOG_DEBUG(KemH264PayloadGetLogCategory(), __VA_ARGS__)

namespace
{

// Sizes of the aggregation format: one header byte per STAP-A and a two-byte length in front of
// each NAL unit inside it.
constexpr uint32_t kStapAHeader = 1;
constexpr uint32_t kSizeField = 2;

bool IsSvc(const KemH264SvcPacketizer* p)
{
    return p->streamKind == KemH264StreamSvc;
}

// Drops what could not be packed: a decoder that misses it needs an intra picture.
void DropPayload(KemH264SvcPacketizer* p, const char* why)
{
    PACKETIZER_LOG_ERROR("Dropping payload: %s", why);
    ++p->droppedPayloads;
    if (p->hooks.requestIntra)
        p->hooks.requestIntra(p->hooks.context);
}

// Builds an SEI into its per-picture buffer when empty; false when it cannot be made.
bool BuildSei(KemH264SvcPacketizer* p, uint32_t (*write)(void*, KemDataBuffer*), KemDataBuffer* buffer,
              uint32_t capacity, const char* what)
{
    // A length other than 0 means the SEI was already made for this picture; BeginPicture sets it
    // back to 0. The size estimate and the payload therefore use the same bytes.
    if (buffer->length != 0)
        return true;
    if (!buffer->storage && !KemDataBufferConstruct(buffer, capacity, p->allocator))
    {
        PACKETIZER_LOG_ERROR("Error getting %s: out of memory", what);
        return false;
    }
    buffer->length = 0;
    buffer->bitPos = 0;
    const uint32_t status = write(p->hooks.context, buffer);
    if (status != 0 || buffer->length == 0)
    {
        PACKETIZER_LOG_ERROR("Error getting %s: status %u", what, status);
        // Back to empty, so that the next call does not take a partial SEI for a finished one.
        buffer->length = 0;
        return false;
    }
    return true;
}

bool WantsScalabilitySei(const KemH264SvcPacketizer* p)
{
    return p->hooks.writeScalabilitySei != nullptr;
}

bool WantsCodecVersionSei(const KemH264SvcPacketizer* p)
{
    return p->codecVersionSei && p->hooks.writeCodecVersionSei != nullptr;
}

// Appends the SEI pair; false when one of them cannot be made.
bool AddScalabilitySei(KemH264SvcPacketizer* p, KemVector_KemH264NalUnit* list)
{
    if (WantsScalabilitySei(p))
    {
        if (!BuildSei(p, p->hooks.writeScalabilitySei, &p->scalabilitySei, 1024, "Scalability SEI") ||
            !KemVector_KemH264NalUnitPushBack(list, &p->scalabilitySei))
            return false;
    }
    if (WantsCodecVersionSei(p))
    {
        if (!BuildSei(p, p->hooks.writeCodecVersionSei, &p->codecVersionSeiBuffer, 256,
                      "User Data Unregistered SEI") ||
            !KemVector_KemH264NalUnitPushBack(list, &p->codecVersionSeiBuffer))
            return false;
    }
    return true;
}

bool SeiDue(const KemH264SvcPacketizer* p)
{
    return IsSvc(p) || p->seiSent;
}

// Bytes that the parameter sets and the SEI pair add to the first payload of an intra access unit.
// It must count the same units that BuildHead adds, or a slice that filled its limit would no
// longer fit. An SPS of 20 bytes with two PPS of 6 gives 22 + 8 + 8 = 38.
uint32_t IntraExtraOverhead(KemH264SvcPacketizer* p)
{
    // In mode 0 the parameter sets travel as payloads of their own and take no room from a slice.
    if (p->packetizationMode == 0)
        return 0;
    uint32_t sum = 0;
    for (uint32_t l = 0; l < p->numLayers; ++l)
    {
        const KemH264PacketizerLayer& layer = p->layers[l];
        if (layer.sps.length == 0)
            continue;
        sum += layer.sps.length + kSizeField;
        for (uint32_t i = 0; i < layer.numPps; ++i)
            sum += layer.pps[i].length + kSizeField;
    }
    if (!SeiDue(p))
        return sum;
    if (WantsScalabilitySei(p) &&
        BuildSei(p, p->hooks.writeScalabilitySei, &p->scalabilitySei, 1024, "Scalability SEI"))
        sum += p->scalabilitySei.length + kSizeField;
    if (WantsCodecVersionSei(p) &&
        BuildSei(p, p->hooks.writeCodecVersionSei, &p->codecVersionSeiBuffer, 256, "User Data Unregistered SEI"))
        sum += p->codecVersionSeiBuffer.length + kSizeField;
    return sum;
}

// What every aggregated payload carries besides its NAL units and their size fields.
uint32_t AggregateOverhead(const KemH264SvcPacketizer* p)
{
    if (p->packetizationMode == 0)
        return 0;
    // Without SVC this is the single header byte; with it the PACSI and its size field come on
    // top.
    return kStapAHeader + (IsSvc(p) ? KemH264PacsiBytes + kSizeField : 0);
}

// The PACSI NAL unit describing nal (whose header it copies); false when nal has no SVC header.
bool BuildPacsi(KemH264SvcPacketizer* p, const KemDataBuffer* nal, uint32_t layer, bool intra, bool first,
                bool complete, KemDataBuffer* out)
{
    KemH264SvcPacsi pacsi;
    KemH264SvcPacsiConstruct(&pacsi, p->allocator);
    bool ok = KemH264SvcNalHeaderReadFromBuffer(&pacsi.header, nal) != nullptr;
    if (ok)
    {
        // The described unit supplies the layer ids, while type 30 makes the copy a PACSI. The s
        // and e flags mark the first and the completing payload of this layer's picture, and the
        // tracker on the receiving side reads them as such.
        pacsi.header.nalUnitType = 30;
        pacsi.x = 1;
        pacsi.y = 1;
        pacsi.a = intra;
        pacsi.p = 0;
        pacsi.c = intra;
        pacsi.s = first;
        pacsi.e = complete;
        pacsi.tl0PicIdx = p->layers[layer].tl0PicIdx;
        pacsi.idrPicId = p->layers[layer].idrPicId;
        ok = KemDataBufferConstruct(out, KemH264PacsiBytes, p->allocator) &&
             KemH264SvcPacsiWrite(&pacsi, out, p->allocator);
    }
    KemH264SvcPacsiDestruct(&pacsi);
    return ok;
}

// Indexed by source type (0 or other), layer and temporal level: layer 1 at level 2 gets priority
// 4 for source type 0 and 3 otherwise. FillInfo checks layer and level before it uses either
// table.
const uint8_t kPriority[2][2][4] = {{{1, 2, 3, 5}, {1, 3, 4, 6}}, {{1, 2, 3, 5}, {1, 2, 3, 5}}};
const uint8_t kClass[2][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}};

void SendPayload(KemH264SvcPacketizer* p, const KemDataBuffer* payload, uint32_t layer, bool marker, bool intra,
                 bool intraStart, bool complete)
{
    const KemH264PacketizerLayer& l = p->layers[layer];
    KemH264PacketInfo info;
    // The pending timestamp increment is read here and the resolution flag in the send below; both
    // are cleared afterwards, so a single payload carries them.
    KemH264SvcPacketizerFillInfo(p, layer, l.temporalId, marker, intra, intraStart, complete, &info);
    const uint32_t sent = p->hooks.send ? p->hooks.send(p->hooks.context, payload, &info, p->resolutionChanged) : 0;
    p->bytesSent += sent;
    p->resolutionChanged = 0;
    p->pendingTimestampIncrement = 0;
    PACKETIZER_LOG_DEBUG("Send SVC -- Layer:%i t:%i d:%i q:%i tl0:%i Len:%li (%li) cache:%s clear:%s fec:%s",
                         (int)layer, (int)l.temporalId, (int)l.dependencyId, (int)l.qualityId, (int)l.tl0PicIdx,
                         (long)sent, (long)payload->length, info.cache ? "true" : "false",
                         info.intraStart ? "true" : "false", info.fecProtect ? "true" : "false");
    if (p->sliceKind == 3)
        PACKETIZER_LOG_DEBUG("I-packet sent.");
}

// Sends a list of NAL units as one payload (aggregation) or one payload each (mode 0). A list
// that cannot be aggregated is dropped whole rather than sent stale or empty.
void SendList(KemH264SvcPacketizer* p, const KemVector_KemH264NalUnit* list, uint32_t layer, bool marker,
              bool intra, bool intraStart, bool complete)
{
    const uint32_t count = KemVector_KemH264NalUnitSize(list);
    if (count == 0)
        return;
    if (p->packetizationMode != 0)
    {
        // A lone NAL unit goes out as it is, without an aggregation header.
        if (count == 1)
        {
            SendPayload(p, KemVector_KemH264NalUnitAt(list, 0), layer, marker, intra, intraStart, complete);
            return;
        }
        KemDataBuffer payload;
        KemDataBufferConstruct(&payload, 0, p->allocator);
        if (KemH264RtpPacketBuildStapA(list, &payload, p->allocator))
            SendPayload(p, &payload, layer, marker, intra, intraStart, complete);
        else
            DropPayload(p, "STAP-A build refused");
        KemDataBufferDestruct(&payload);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(list, i);
        // The flags of the whole list are spread over its payloads: of three, the first can carry
        // intraStart and the last marker and complete, while intra is judged for each NAL unit.
        const bool last = i + 1 == count;
        SendPayload(p, nal, layer, marker && last, KemH264RtpPacketContainsIntraOrParameterSet(nal),
                    intraStart && i == 0, complete && last);
    }
}

// The units in front of the described NAL units: PACSI (SVC), then for the first payload of an
// intra access unit the parameter sets and the SEI pair. False when one of them cannot be made.
bool BuildHead(KemH264SvcPacketizer* p, KemVector_KemH264NalUnit* list, const KemDataBuffer* described,
               uint32_t layer, bool intra, bool firstOfPicture, bool firstOfAccessUnit, bool complete)
{
    // A PACSI has to be the first unit of its aggregate, so it is pushed before anything else.
    if (IsSvc(p))
    {
        KemDataBuffer pacsi;
        KemDataBufferConstruct(&pacsi, 0, p->allocator);
        const bool ok = BuildPacsi(p, described, layer, intra, firstOfPicture, complete, &pacsi) &&
                        KemVector_KemH264NalUnitPushBack(list, &pacsi);
        KemDataBufferDestruct(&pacsi);
        if (!ok)
        {
            PACKETIZER_LOG_ERROR("Error building PACSI for layer %u", layer);
            return false;
        }
    }
    if (intra && firstOfAccessUnit)
    {
        for (uint32_t l = 0; l < p->numLayers; ++l)
        {
            const KemH264PacketizerLayer& pl = p->layers[l];
            // A layer without an SPS is skipped together with its PPS, just as IntraExtraOverhead
            // leaves it out of the sum.
            if (pl.sps.length == 0)
                continue;
            if (!KemVector_KemH264NalUnitPushBack(list, &pl.sps))
                return false;
            for (uint32_t i = 0; i < pl.numPps; ++i)
                if (!KemVector_KemH264NalUnitPushBack(list, &pl.pps[i]))
                    return false;
        }
        if (SeiDue(p))
        {
            if (!AddScalabilitySei(p, list))
                return false;
            p->seiSent = 1;
        }
    }
    return true;
}

void ClearPending(KemH264SvcPacketizer* p)
{
    KemVector_KemH264NalUnitClear(&p->pending);
    p->pendingBytes = 0;
}

// Sends held slices that must go first, then either holds this slice, if it is the tail of a band
// while other bands are open, or sends it with whatever is still held. Slices of an ordered layer
// must arrive here in thread order.
void ProcessSlice(KemH264SvcPacketizer* p, const KemDataBuffer* slice, uint32_t layer, uint8_t endOfBand)
{
    if (layer >= p->numLayers || slice->length == 0)
        return;
    const KemH264PacketizerLayer& l = p->layers[layer];
    if (l.temporalId == 0)
        p->lastTl0Qp[layer] = l.qp;
    bool firstOfPicture = !p->layerSent[layer];
    // A layer coded whole in one slice ends every band at once.
    if (endOfBand == KemH264EndOfLayer)
        p->endOfBand[layer] = p->numThreads;
    else if (endOfBand)
        ++p->endOfBand[layer];
    // With four threads the layer is complete at the fourth band end. The payload then gets the
    // end flag, and the marker too if this is the top layer.
    const bool complete = p->endOfBand[layer] >= p->numThreads;
    bool firstOfAccessUnit = firstOfPicture && layer == 0;
    const bool last = complete && layer + 1 == p->numLayers;
    // Stored in the object because FillInfo derives the cache flag from it: 3 for intra, 1 for
    // temporal level 0, 0 for higher levels.
    p->sliceKind = l.intra ? 3 : l.temporalId == 0 ? 1 : 0;
    const bool intra = p->sliceKind == 3;

    KemDataBuffer prefix;
    KemDataBufferConstruct(&prefix, 0, p->allocator);
    // Base-layer slices have no SVC header of their own; the prefix NAL unit carries it, and
    // BuildPacsi reads the layer ids from there.
    const bool prefixNeeded = IsSvc(p) && l.dependencyId == 0 && l.qualityId == 0;
    if (prefixNeeded)
    {
        uint32_t status = 1;
        if (KemDataBufferConstruct(&prefix, KemH264PrefixNalCapacity, p->allocator) && p->hooks.writePrefix)
            status = p->hooks.writePrefix(p->hooks.context, &prefix);
        if (status != 0 || prefix.length == 0)
        {
            PACKETIZER_LOG_ERROR("Error getting prefix NAL unit: status %u", status);
            KemDataBufferDestruct(&prefix);
            DropPayload(p, "no prefix NAL unit");
            // The layer counts as begun although this slice is lost, so the next one is not
            // flagged as the start of the picture.
            p->layerSent[layer] = 1;
            return;
        }
    }
    const uint32_t prefixBytes = prefixNeeded ? prefix.length + kSizeField : 0;

    KemVector_KemH264NalUnit list;
    KemVector_KemH264NalUnitConstructDefault(&list, p->allocator);
    bool ok = true;
    // Slices from the middle of a band in an unordered layer skip this block, so they do not push
    // out tails held for other bands.
    if (p->tailAggregation && p->packetizationMode != 0 && (endOfBand || !p->unordered[layer]))
    {
        uint32_t budget = p->maxPayloadSize - AggregateOverhead(p);
        if (intra && firstOfAccessUnit)
        {
            const uint32_t extra = IntraExtraOverhead(p);
            // The parameter sets can outgrow the budget; the unsigned subtraction would then wrap,
            // so the result stops at 0.
            budget = budget > extra ? budget - extra : 0;
        }
        if (!KemVector_KemH264NalUnitEmpty(&p->pending))
        {
            // With a budget of 1200, 500 bytes held and no prefix, a slice of 600 needs 500 + 600
            // + 2 = 1102 and joins; one of 700 needs 1202, so the held slices leave first.
            const bool fits = p->pendingBytes + prefixBytes + slice->length + kSizeField <= budget;
            if (!endOfBand || !fits)
            {
                // Sent as incomplete and without the marker, because the current slice still
                // follows.
                ok = BuildHead(p, &list, KemVector_KemH264NalUnitAt(&p->pending, 0), layer, intra, firstOfPicture,
                               firstOfAccessUnit, false);
                for (uint32_t i = 0; ok && i < KemVector_KemH264NalUnitSize(&p->pending); ++i)
                    ok = KemVector_KemH264NalUnitPushBack(&list, KemVector_KemH264NalUnitAt(&p->pending, i));
                if (ok)
                    SendList(p, &list, layer, false, intra, intra && firstOfAccessUnit, false);
                else
                    DropPayload(p, "pending slices could not be packed");
                KemVector_KemH264NalUnitClear(&list);
                // The payload just built took the start flag and the parameter sets, so the head
                // of the current slice must not repeat them.
                firstOfPicture = false;
                firstOfAccessUnit = false;
                p->layerSent[layer] = 1;
                ClearPending(p);
            }
        }
        // This band is over but others are still open, so its tail waits to share a payload with
        // the next band's tail.
        if (endOfBand && !complete)
        {
            PACKETIZER_LOG_DEBUG("Preserving tail slice for aggregation -- Layer:%i t:%i d:%i q:%i tl0:%i Len:%li "
                                 "Pending len:%li",
                                 (int)layer, (int)l.temporalId, (int)l.dependencyId, (int)l.qualityId,
                                 (int)l.tl0PicIdx, (long)slice->length, (long)p->pendingBytes);
            bool held = true;
            // The prefix goes in right before its slice. The first held unit of the base layer
            // thus has an SVC header for BuildPacsi to copy.
            if (prefixNeeded)
                held = KemVector_KemH264NalUnitPushBack(&p->pending, &prefix);
            held = held && KemVector_KemH264NalUnitPushBack(&p->pending, slice);
            if (held)
                p->pendingBytes += prefixBytes + slice->length + kSizeField;
            else
                DropPayload(p, "tail slice could not be held");
            KemVector_KemH264NalUnitDestruct(&list);
            KemDataBufferDestruct(&prefix);
            return;
        }
    }

    if (ok)
    {
        // With tail aggregation on, tails still held here fit together with this slice; otherwise
        // the block above has already sent them.
        const bool withPending = endOfBand && !KemVector_KemH264NalUnitEmpty(&p->pending);
        const KemDataBuffer* described =
            withPending ? KemVector_KemH264NalUnitAt(&p->pending, 0) : prefixNeeded ? &prefix : slice;
        ok = BuildHead(p, &list, described, layer, intra, firstOfPicture, firstOfAccessUnit, complete);
        for (uint32_t i = 0; ok && withPending && i < KemVector_KemH264NalUnitSize(&p->pending); ++i)
            ok = KemVector_KemH264NalUnitPushBack(&list, KemVector_KemH264NalUnitAt(&p->pending, i));
        // The described unit may lie in the held list, so the list is emptied after it has been
        // read, whether or not the build worked.
        if (withPending)
            ClearPending(p);
        if (ok && prefixNeeded)
            ok = KemVector_KemH264NalUnitPushBack(&list, &prefix);
        ok = ok && KemVector_KemH264NalUnitPushBack(&list, slice);
        if (ok)
            SendList(p, &list, layer, last, intra, intra && firstOfAccessUnit, complete);
        else
            DropPayload(p, "slice could not be packed");
    }
    p->layerSent[layer] = 1;
    KemVector_KemH264NalUnitDestruct(&list);
    KemDataBufferDestruct(&prefix);
}

// Empties the held tails and the per-thread slots and reports one drop for all of them, so an
// unfinished picture leads to one intra request here. With nothing held it reports nothing.
void DropHeld(KemH264SvcPacketizer* p)
{
    bool dropped = !KemVector_KemH264NalUnitEmpty(&p->pending);
    ClearPending(p);
    for (auto& slot : p->slots)
    {
        dropped = dropped || !KemVector_KemH264NalUnitEmpty(&slot.held);
        KemVector_KemH264NalUnitClear(&slot.held);
        slot.ended = 0;
    }
    p->activeThread = 0;
    if (dropped)
        DropPayload(p, "slices of an unfinished picture");
}

} // namespace

KemH264SvcPacketizer* KemH264SvcPacketizerConstruct(KemH264SvcPacketizer* p, const KemH264PacketizerHooks* hooks,
                                                    KemAllocator* allocator)
{
    if (!p || !hooks || !allocator)
        return nullptr;
    // Builds the object in the caller's storage and overwrites what was there without releasing
    // it, so a live packetizer must be destructed first.
    new (p) KemH264SvcPacketizer{};
    KemMutexConstruct(&p->lock);
    p->allocator = allocator;
    p->hooks = *hooks;
    p->maxPayloadSize = KemH264MaxPayloadSize;
    p->packetizationMode = 1;
    p->streamKind = KemH264StreamSvc;
    p->fecEligible[0] = 1;
    // Layers 1 and 2 start out unordered: their slices are packed as the threads deliver them,
    // while layer 0 waits for thread order.
    p->unordered[1] = 1;
    p->unordered[2] = 1;
    p->tailAggregation = 1;
    p->codecVersionSei = 1;
    KemVector_KemH264NalUnitConstructDefault(&p->pending, allocator);
    for (auto& slot : p->slots)
        KemVector_KemH264NalUnitConstructDefault(&slot.held, allocator);
    // These buffers begin without capacity; BuildSei gives the SEI pair its storage, and
    // BeginPicture fills the parameter sets.
    KemDataBufferConstruct(&p->scalabilitySei, 0, allocator);
    KemDataBufferConstruct(&p->codecVersionSeiBuffer, 0, allocator);
    for (auto& layer : p->layers)
    {
        KemDataBufferConstruct(&layer.sps, 0, allocator);
        for (auto& pps : layer.pps)
            KemDataBufferConstruct(&pps, 0, allocator);
    }
    return p;
}

// Takes no lock, so no other call may be running or follow. Slices still held are released without
// a drop report, and the memory of p itself stays with the caller.
void KemH264SvcPacketizerDestruct(KemH264SvcPacketizer* p)
{
    if (!p)
        return;
    KemVector_KemH264NalUnitDestruct(&p->pending);
    for (auto& slot : p->slots)
        KemVector_KemH264NalUnitDestruct(&slot.held);
    KemDataBufferDestruct(&p->scalabilitySei);
    KemDataBufferDestruct(&p->codecVersionSeiBuffer);
    for (auto& layer : p->layers)
    {
        KemDataBufferDestruct(&layer.sps);
        for (auto& pps : layer.pps)
            KemDataBufferDestruct(&pps);
    }
    KemMutexDestruct(&p->lock);
}

bool KemH264SvcPacketizerBeginPicture(KemH264SvcPacketizer* p, const KemH264PacketizerLayer* layers,
                                      uint32_t numLayers, uint32_t numThreads, int64_t wallClock)
{
    // Checked before anything changes, so a refused call leaves the previous picture's state in
    // place.
    if (!p || !layers || numLayers == 0 || numLayers > KemH264PacketizerMaxLayers || numThreads == 0 ||
        numThreads > KemH264PacketizerMaxThreads)
        return false;
    KemMutexGuard guard(&p->lock);
    DropHeld(p);
    p->numLayers = numLayers;
    p->numThreads = numThreads;
    p->wallClock = wallClock;
    for (uint32_t l = 0; l < KemH264PacketizerMaxLayers; ++l)
    {
        KemH264PacketizerLayer& dst = p->layers[l];
        p->layerSent[l] = 0;
        p->endOfBand[l] = 0;
        if (l >= numLayers)
        {
            KemDataBufferDestruct(&dst.sps);
            for (auto& pps : dst.pps)
                KemDataBufferDestruct(&pps);
            dst.numPps = 0;
            continue;
        }
        const KemH264PacketizerLayer& src = layers[l];
        dst.temporalId = src.temporalId;
        dst.dependencyId = src.dependencyId;
        dst.qualityId = src.qualityId;
        dst.intra = src.intra;
        dst.tl0PicIdx = src.tl0PicIdx;
        dst.idrPicId = src.idrPicId;
        dst.qp = src.qp;
        KemDataBufferAssign(&dst.sps, &src.sps);
        // PPS beyond the array's size are left out without an error.
        dst.numPps = src.numPps < KemH264PacketizerMaxPps ? src.numPps : KemH264PacketizerMaxPps;
        for (uint32_t i = 0; i < KemH264PacketizerMaxPps; ++i)
        {
            if (i < dst.numPps)
                KemDataBufferAssign(&dst.pps[i], &src.pps[i]);
            else
                KemDataBufferDestruct(&dst.pps[i]);
        }
    }
    // A length of 0 makes BuildSei write both SEI anew for this picture, in the storage they
    // already have.
    p->scalabilitySei.length = 0;
    p->codecVersionSeiBuffer.length = 0;
    return true;
}

void KemH264SvcPacketizerEndPicture(KemH264SvcPacketizer* p)
{
    if (!p)
        return;
    KemMutexGuard guard(&p->lock);
    // Whatever is still held can no longer be completed and counts as a drop.
    DropHeld(p);
}

uint32_t KemH264SvcPacketizerIntraExtraOverhead(KemH264SvcPacketizer* p)
{
    KemMutexGuard guard(&p->lock);
    return IntraExtraOverhead(p);
}

// Gives the largest slice that still fits one payload once the packing overhead is added. In mode
// 1 without SVC and with a maximum payload of 1200, an ordinary slice gets 1200 - 1 - 2 = 1197.
uint32_t KemH264SvcPacketizerSliceLimit(KemH264SvcPacketizer* p, uint32_t thread, uint32_t layer)
{
    KemMutexGuard guard(&p->lock);
    uint32_t reserve = AggregateOverhead(p);
    if (p->packetizationMode != 0)
    {
        reserve += kSizeField; // the slice's own size field
        if (IsSvc(p) && layer < p->numLayers && p->layers[layer].dependencyId == 0 &&
            p->layers[layer].qualityId == 0)
            reserve += KemH264PrefixNalCapacity + kSizeField;
    }
    // The first payload of an intra access unit also carries the parameter sets. In an ordered
    // layer thread 0 is expected to deliver it; in an unordered one another thread may, so they
    // all leave room until layer 0 has sent something.
    if (layer == 0 && layer < p->numLayers && p->layers[0].intra && !p->layerSent[0] &&
        (thread == 0 || p->unordered[0]))
        reserve += IntraExtraOverhead(p);
    return reserve < p->maxPayloadSize ? p->maxPayloadSize - reserve : 0;
}

// Returns the out member of a heap record that lives until DeliverBuffer gets it back, or null
// when memory runs out. The lock covers the limit but not the allocations.
KemH264EncOutputBuffer* KemH264SvcPacketizerGetBuffer(void* context, uint32_t layer, uint32_t thread)
{
    auto* p = static_cast<KemH264SvcPacketizer*>(context);
    const uint32_t limit = KemH264SvcPacketizerSliceLimit(p, thread, layer);
    void* block = KemAllocatorAllocate(p->allocator, sizeof(KemH264PacketizerSliceBuffer));
    if (!block)
        return nullptr;
    auto* record = new (block) KemH264PacketizerSliceBuffer{};
    // Room for the larger of the two size bounds, so that the buffer serves either slice loop.
    const uint32_t capacity = std::max(KemH264SliceBufferCapacity(limit), KemH264SliceBufferCapacityCabac(limit)) +
                              KEM_H264_BITSTREAM_SPARE_BYTES;
    if (!KemDataBufferConstruct(&record->data, capacity, p->allocator))
    {
        KemAllocatorDeallocate(p->allocator, block, sizeof(KemH264PacketizerSliceBuffer));
        return nullptr;
    }
    record->out.data = record->data.data;
    record->out.size = capacity;
    record->out.sliceLimit = limit;
    record->out.thread = thread;
    return &record->out;
}

void KemH264SvcPacketizerDeliverBuffer(void* context, KemH264EncOutputBuffer* buffer, uint32_t layer)
{
    auto* p = static_cast<KemH264SvcPacketizer*>(context);
    // Casting back to the record relies on out sitting at its very start; moving that member would
    // break this.
    auto* record = reinterpret_cast<KemH264PacketizerSliceBuffer*>(buffer);
    // A written count beyond the buffer's size is taken as length 0, and ProcessSlice skips an
    // empty slice.
    record->data.length = buffer->written <= buffer->size ? buffer->written : 0;
    KemH264SvcPacketizerProcessEncodedSlice(p, buffer->thread, layer, buffer->endOfBand, &record->data);
    // The record is freed whether the slice was sent, held or dropped, so the encoder must not use
    // the buffer after this call.
    KemDataBufferDestruct(&record->data);
    KemAllocatorDeallocate(p->allocator, record, sizeof(KemH264PacketizerSliceBuffer));
}

// Restores thread order for ordered layers: the active thread's slices go straight to
// ProcessSlice, while those of later threads are parked in their slots until their turn.
void KemH264SvcPacketizerProcessEncodedSlice(KemH264SvcPacketizer* p, uint32_t thread, uint32_t layer,
                                             uint8_t endOfBand, const KemDataBuffer* slice)
{
    if (!p || !slice || thread >= KemH264PacketizerMaxThreads)
        return;
    KemMutexGuard guard(&p->lock);
    p->bytesEncoded += slice->length;
    const bool ordered = layer < KemH264PacketizerMaxLayers && !p->unordered[layer];
    if (!ordered || thread <= p->activeThread)
    {
        ProcessSlice(p, slice, layer, endOfBand);
        // The end of the active band passes the turn on. If threads 1 and 2 of three have already
        // finished, the end of thread 0 releases both slots and the turn returns to 0. If thread 1
        // is still working, its parked slices go out and the loop stops there, so its later ones
        // pass straight through.
        if (ordered && p->numThreads > 1 && endOfBand)
        {
            ++p->activeThread;
            while (p->activeThread < p->numThreads)
            {
                KemH264PacketizerSlot& slot = p->slots[p->activeThread];
                const uint32_t held = KemVector_KemH264NalUnitSize(&slot.held);
                for (uint32_t i = 0; i < held; ++i)
                    ProcessSlice(p, KemVector_KemH264NalUnitAt(&slot.held, i), slot.layer,
                                 i + 1 == held ? slot.ended : 0);
                KemVector_KemH264NalUnitClear(&slot.held);
                if (!slot.ended)
                    break;
                slot.ended = 0;
                ++p->activeThread;
            }
            if (p->activeThread >= p->numThreads)
                p->activeThread = 0;
        }
        return;
    }
    KemH264PacketizerSlot& slot = p->slots[thread];
    // A slot has a single layer number, so the slices parked in it must belong to one layer.
    slot.layer = layer;
    if (!KemVector_KemH264NalUnitPushBack(&slot.held, slice))
    {
        DropPayload(p, "slice could not be held for in-order delivery");
        return;
    }
    slot.ended = endOfBand;
    PACKETIZER_LOG_DEBUG("Preserving slice for in-order delivery: current thread %u, active thread %u", thread,
                         p->activeThread);
}

// Returns the bits sent beyond what the encoder produced since the last call: 1500 bytes sent for
// 1400 encoded give 800. Slices dropped or still held count as encoded but not as sent, so the
// difference can be negative and is then returned as 0.
uint32_t KemH264SvcPacketizerTakeOverheadBits(KemH264SvcPacketizer* p)
{
    KemMutexGuard guard(&p->lock);
    const uint64_t over = p->bytesSent > p->bytesEncoded ? p->bytesSent - p->bytesEncoded : 0;
    p->bytesSent = 0;
    p->bytesEncoded = 0;
    return static_cast<uint32_t>(over * 8);
}

// Takes no lock of its own, as SendPayload calls it with the lock held. The slice kind must
// already be set for the current slice.
void KemH264SvcPacketizerFillInfo(const KemH264SvcPacketizer* p, uint32_t layer, uint32_t t, bool marker,
                                  bool intra, bool intraStart, bool layerComplete, KemH264PacketInfo* info)
{
    *info = KemH264PacketInfo{};
    // The start of an intra access unit bypasses the tables with priority 0. Beyond the tables,
    // layer 2 gets priority 1 and class 2 at level 0, and priority 7 and class 0 at level 1.
    if (intraStart)
        info->priority = 0;
    else if (layer < 2 && t < 4)
        info->priority = kPriority[p->sourceType == 0 ? 0 : 1][layer][t];
    else
        info->priority = t == 0 ? 1 : 7;
    info->packetClass = layer < 2 && t < 4 ? kClass[layer][t] : t == 0 ? 2 : 0;
    // Protection ends at temporal level 1 even for an eligible layer, and the group closes with
    // the payload that completes the layer.
    info->fecProtect = layer < KemH264PacketizerMaxLayers && p->fecEligible[layer] && t <= 1;
    info->fecGroupEnd = info->fecProtect && layerComplete;
    // Marks SVC payloads of intra pictures and of temporal level 0; higher levels have slice kind
    // 0.
    info->cache = p->sliceKind != 0 && IsSvc(p);
    info->timestampIncrement = p->pendingTimestampIncrement;
    info->marker = marker;
    info->sendTime = p->wallClock;
    info->isIntra = intra;
    info->intraStart = intraStart;
}

bool KemH264IsAvcEncodingName(const char* name)
{
    // Compares the whole name without regard to case: "h264" matches, while "H264-SVC" and null do
    // not.
    return name && strcasecmp(name, "H264") == 0;
}
