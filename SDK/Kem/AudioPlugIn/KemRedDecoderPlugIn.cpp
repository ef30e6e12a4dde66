// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientReceiver.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemRedDecoderPlugInLogCategory, "KemRedDecoderPlugIn", "Redundant (RED) Decoder plug-in")

namespace
{

int Category()
{
    return KemRedDecoderPlugInLogCategory();
}

const char* Name(const KemRedDecoderPlugIn* d)
{
    return KemStringGetCStr(&d->name);
}

// The default resolver. The context is the receiver that Construct passes; a missing receiver or
// session gives null, which AddDecoder reports as an unregistered binding.
const KemDecoderPlugIn* SessionResolve(void* context, uint32_t payloadType, KemMedia* media, void** data)
{
    KemClientReceiver* receiver = static_cast<KemClientReceiver*>(context);
    if (!receiver || !receiver->session)
        return nullptr;
    return KemClientMediaSessionGetDecoderPlugIn(receiver->session, receiver->source.type, payloadType, media, data);
}

// Also cleans up a half-built plug-in. decoderCount covers only decoders that were really
// constructed, so if the third binding fails, the first two are released and nothing else.
void Destroy(KemRedDecoderPlugIn* d)
{
    KemAllocator* allocator = d->allocator;
    for (uint32_t i = 0; i < d->decoderCount; ++i)
        KemDecoderPlugInRelease(d->decoders[i]);
    // The size must repeat the one used for the allocation, so it comes from capacity and not from
    // decoderCount, which is smaller after a failed construction.
    if (d->decoders)
        KemAllocatorDeallocate(allocator, d->decoders, sizeof(KemDecoderPlugInBase*) * (d->capacity + 1));
    KemRedRtpPacketDestruct(&d->packet);
    KemMediaFormatDestruct(&d->outputFormat);
    KemAudioPlugInFreeDecoder(d);
}

bool AddDecoder(KemRedDecoderPlugIn* d, const KemMediaSource* source, uint32_t binding, KemRedDecoderResolve resolve,
                void* context)
{
    KemMedia inner;
    void* data = nullptr;
    const KemDecoderPlugIn* table = resolve(context, binding, &inner, &data);
    // Without a table the description was never constructed, so this path must leave before the
    // destruct call below.
    if (!table)
    {
        KEM_LOG_ERROR(Category(), "No decoder plug-in registered for binding %d", (int)binding);
        return false;
    }
    bool ok = false;
    // Inner decoders get timestamps computed in the RED clock, so both clocks must be equal: an
    // 8000 Hz binding in a 48000 Hz description makes the whole construction fail.
    if (inner.clockRate != d->clockRate)
        KEM_LOG_ERROR(Category(), "RED Sample Rate of %u does not match %u %s encoder", (unsigned)d->clockRate,
                      (unsigned)inner.clockRate, KemStringGetCStr(&inner.name));
    else if (KemDecoderPlugInBase* decoder = table->construct(source, &inner, d->owner, data, d->allocator))
    {
        d->decoders[d->decoderCount++] = decoder;
        ok = true;
    }
    else
        KEM_LOG_ERROR(Category(), "Decoder construct failure for binding %d", (int)binding);
    KemMediaDestruct(&inner);
    return ok;
}

KemDecoderPlugInBase* Construct(const KemMediaSource* source, const KemMedia* codec, KemClientReceiver* owner,
                                void* word, KemAllocator* allocator)
{
    return KemRedDecoderPlugInConstructWith(source, codec, owner, word, allocator, SessionResolve, owner);
}

// Hands one block to the inner decoder of its payload type; false when there is none or the
// block cannot be wrapped.
bool DecodeBlock(KemRedDecoderPlugIn* d, const KemRedRtpBlock* block, const KemRtpHeader* header)
{
    KemMediaPayload map;
    if (!KemMediaPayloadConstruct(&map, d->allocator))
    {
        KEM_LOG_INFO(Category(), "%s Unable to construct media payload for received packet", Name(d));
        return false;
    }
    KemKeyedDataBuffer item;
    // Inner decoders take a payload map, as for a packet from the network, so the block is wrapped
    // under the packet code.
    KemKeyedDataBufferConstructShared(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, &block->data);
    const bool inserted = KemMediaPayloadInsert(&map, &item);
    KemKeyedDataBufferDestruct(&item);
    bool found = false;
    if (!inserted)
        KEM_LOG_INFO(Category(), "%s Unable to insert media description for received packet", Name(d));
    else
        for (uint32_t i = 0; i < d->decoderCount && !found; ++i)
            if (d->decoders[i]->codec.payloadType == block->payloadType)
            {
                // The first decoder with this payload type takes the block, and found ends the
                // loop, so a type bound twice still decodes it once. The slot returns nothing:
                // found means handed over, not decoded.
                d->decoders[i]->operations->decodePacket(d->decoders[i], header, &map);
                found = true;
            }
    KemMediaPayloadDestruct(&map);
    return found;
}

// Walks the blocks from oldest to newest. Say packets are 960 apart, the last one played had
// timestamp 960, and sequence 7 arrives with timestamp 2880 and offsets 960 and 0. Block 0 gets
// timestamp 1920 and sequence 6 and fills the hole; block 1 gets 2880 and 7. Had packet 6 arrived,
// lastTimestamp would be 1920 and block 0 would be skipped.
void ProcessBlocks(KemRedDecoderPlugIn* d, const KemRtpHeader* header)
{
    const uint16_t n = (uint16_t)KemVector_KemRedRtpBlockSize(&d->packet.blocks);
    for (uint16_t i = 0; i < n; ++i)
    {
        const KemRedRtpBlock* block = KemVector_KemRedRtpBlockAt(&d->packet.blocks, i);
        // Unsigned arithmetic may wrap here: 100 - 960 becomes 4294966436, which the signed
        // comparison below still orders correctly.
        const uint32_t tb = header->timestamp - block->timestampOffset;
        // Blocks at or before the last timestamp were played from an earlier packet; the
        // comparison is by serial number so that the timestamp may wrap.
        if ((int32_t)(tb - d->lastTimestamp) <= 0)
            continue;
        const uint16_t sequence = (uint16_t)(header->sequenceNumber + i - n + 1);
        // A non-zero offset marks a redundant block. Getting this far means its own packet was not
        // played, so it counts as one missing packet.
        if (block->timestampOffset != 0)
        {
            KEM_LOG_INFO(Category(), "%s Redundant Frame found with timestamp:%u", Name(d), (unsigned)tb);
            KemAudioPlugInAddMissing(&d->base, &d->observer, 1);
        }
        KemRtpHeader copy;
        // The inner decoder needs the block's own type, sequence and timestamp, while the received
        // header must stay unchanged for the remaining blocks.
        if (!KemRtpHeaderConstructCopy(&copy, header))
            continue;
        copy.payloadType = block->payloadType;
        copy.sequenceNumber = sequence;
        copy.timestamp = tb;
        // A failure costs only this block; the loop goes on with the newer ones.
        if (!DecodeBlock(d, block, &copy))
            KEM_LOG_INFO(Category(), "%s Failed to decode a frame with timestamp:%u sequence: %u", Name(d),
                         (unsigned)tb, (unsigned)sequence);
        KemRtpHeaderDestruct(&copy);
    }
}

} // namespace

KemDecoderPlugInBase* KemRedDecoderPlugInConstructWith(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientReceiver* owner, void* word, KemAllocator* allocator,
                                                       KemRedDecoderResolve resolve, void* context)
{
    KemRedDecoderPlugIn* d =
        KemAudioPlugInNewDecoder<KemRedDecoderPlugIn>(KemRedDecoderPlugInGetOps(), codec, owner, allocator);
    if (!d)
        return nullptr;
    d->allocator = allocator;
    d->owner = owner;
    d->word = word;
    d->clockRate = codec->clockRate;
    // The packet and the format are constructed before the first check that calls Destroy, because
    // Destroy destructs both unconditionally.
    KemRedRtpPacketConstruct(&d->packet, allocator);
    KemMediaFormatConstruct(&d->outputFormat, KemMediaFormatCode("*PCM"));
    if (!codec->hasBindings)
    {
        KEM_LOG_ERROR(Category(), "No bindings for %s", Name(d));
        Destroy(d);
        return nullptr;
    }
    const uint32_t bindings = KemVector_KemUintSize(&codec->bindings);
    // Set before the allocation and the loop, as Destroy computes the array size from it.
    d->capacity = bindings;
    d->decoders =
        (KemDecoderPlugInBase**)KemAllocatorAllocate(allocator, sizeof(KemDecoderPlugInBase*) * (bindings + 1));
    bool ok = d->decoders != nullptr;
    // Stops at the first binding that fails; the plug-in exists with all of its decoders or not at
    // all.
    for (uint32_t i = 0; ok && i < bindings; ++i)
        ok = AddDecoder(d, source, *KemVector_KemUintAt(&codec->bindings, i), resolve, context);
    if (!ok)
    {
        Destroy(d);
        return nullptr;
    }
    return &d->base;
}

bool KemRedDecoderPlugInReceiveFrame(KemRedDecoderPlugIn* d, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    const uint16_t s = header->sequenceNumber;
    const uint32_t t = header->timestamp;
    if (!d->started)
    {
        d->started = 1;
        // One before the first timestamp, so the first packet's current block is 1 ahead and
        // plays, while its redundant blocks lie at or before this point and are skipped.
        d->lastTimestamp = t - 1;
    }
    else if ((uint16_t)(s - d->lastSequence) >= 32768)
    {
        // The 16-bit distance handles wrapping: 65535 to 0 is 1 and passes, 10 to 9 is 65535 and
        // is dropped. A duplicate has distance 0 and passes, but its blocks are no newer than
        // lastTimestamp, so none is played again.
        KEM_LOG_WARNING(Category(), "%s Dropping an out of order packet", Name(d));
        return false;
    }
    const KemDataBuffer* packet = KemAudioPlugInFindPacket(payload);
    // Cleared before the early return as well, so blocks of an earlier packet cannot be left over
    // for a later one.
    KemRedRtpPacketClearBlocks(&d->packet);
    if (!packet || !KemRedRtpDecodeFromBuf(&d->packet, packet))
    {
        // The position moves on even when the payload cannot be read, so later packets are
        // compared with this one.
        d->lastSequence = s;
        d->lastTimestamp = t;
        return false;
    }
    ProcessBlocks(d, header);
    // Updated only after the blocks are processed: ProcessBlocks compares them with the previous
    // packet's timestamp, and setting the new one first would make it skip them all.
    d->lastSequence = s;
    d->lastTimestamp = t;
    return true;
}

const KemDecoderPlugIn* KemRedDecoderPlugInGetOps()
{
    static const KemDecoderPlugIn table = {
        Construct,
        KemAudioPlugInDestructDecoder<KemRedDecoderPlugIn, Destroy>,
        KemAudioPlugInReceivePacket<KemRedDecoderPlugIn, KemRedDecoderPlugInReceiveFrame>,
        nullptr,
        KemAudioPlugInDecoderOne,
        KemAudioPlugInDecoderAction,
        nullptr};
    return &table;
}
