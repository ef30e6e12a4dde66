// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientSender.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemRedEncoderPlugInLogCategory, "KemRedEncoderPlugIn", "Redundant (RED) Encoder plug-in")

namespace
{

int Category()
{
    return KemRedEncoderPlugInLogCategory();
}

KemRedEncoderPlugIn* Self(KemEncoderPlugInBase* base)
{
    // Relies on base being the first member of the plug-in.
    return reinterpret_cast<KemRedEncoderPlugIn*>(base);
}

// The RED encoder whose inner encoder is coding on this thread: the inner encoders deliver
// synchronously from inside their process slot, and their override learns only the encoder.
thread_local KemRedEncoderPlugIn* tCollecting = nullptr;

// Takes the place of sending for the inner encoders: the coded payload becomes the next block of
// the current RED packet. The result is the number of bytes taken, or 0 when the block is refused
// or no RED encoder is collecting on this thread.
uint32_t CollectBlock(KemEncoderPlugInBase* inner, const KemDataBuffer* payload, const KemClientSenderFrameInfo* info,
                      uint32_t)
{
    KemRedEncoderPlugIn* e = tCollecting;
    if (!e)
        return 0;
    const uint32_t blocks = KemVector_KemRedRtpBlockSize(&e->current.blocks);
    // Counts how many frames this block lies behind the newest one. With three encoders and a step
    // of 960, the blocks get positions 2, 1 and 0, and so offsets 1920, 960 and 0.
    const uint32_t position = e->encoderCount > blocks ? e->encoderCount - blocks - 1 : 0;
    const uint64_t offset = (uint64_t)position * info->timestampIncrement;
    // The offset is computed in 64 bits so that this test sees the true value; the cast would
    // otherwise cut it silently.
    if (offset > UINT16_MAX ||
        !KemRedRtpPacketAddBlock(&e->current, (uint8_t)inner->codec.payloadType, (uint16_t)offset, payload))
        return 0;
    return payload->length;
}

const KemEncoderPlugIn* SessionResolve(void* context, uint32_t payloadType, KemMedia* media, void** data)
{
    KemClientSender* sender = static_cast<KemClientSender*>(context);
    if (!sender || !sender->session)
        return nullptr;
    return KemClientMediaSessionGetEncoderPlugIn(sender->session, sender->source.type, payloadType, media, data);
}

// Also serves construction failures, so each array may be null and encoderCount may be below
// capacity.
void Destroy(KemRedEncoderPlugIn* e)
{
    KemAllocator* allocator = e->allocator;
    for (uint32_t i = 0; i < e->encoderCount; ++i)
        KemEncoderPlugInRelease(e->encoders[i]);
    if (e->frames)
    {
        // Runs up to and including capacity, because the array has one more entry than there are
        // bindings and all of them were constructed.
        for (uint32_t i = 0; i <= e->capacity; ++i)
            KemAudioPcmBufferDestruct(&e->frames[i]);
        KemAllocatorDeallocate(allocator, e->frames, sizeof(KemAudioPcmBuffer) * (e->capacity + 1));
    }
    if (e->encoders)
        KemAllocatorDeallocate(allocator, e->encoders, sizeof(KemEncoderPlugInBase*) * (e->capacity + 1));
    KemRedRtpPacketDestruct(&e->current);
    KemRedRtpPacketDestruct(&e->previous);
    KemEncoderPlugInBaseDestruct(&e->base);
    KemAudioPlugInFreeObject(e, allocator);
}

bool AddEncoder(KemRedEncoderPlugIn* e, const KemMediaSource* source, uint32_t binding, KemRedEncoderResolve resolve,
                void* context)
{
    KemMedia inner;
    void* data = nullptr;
    const KemEncoderPlugIn* table = resolve(context, binding, &inner, &data);
    if (!table)
    {
        KEM_LOG_ERROR(Category(), "No encoder plug-in registered for binding %d", (int)binding);
        return false;
    }
    bool ok = false;
    // Block offsets and the outer timestamp share one clock, so an inner encoder with another rate
    // cannot be used.
    if (inner.clockRate != e->clockRate)
        KEM_LOG_ERROR(Category(), "RED Sample Rate of %u does not match %u %s encoder", (unsigned)e->clockRate,
                      (unsigned)inner.clockRate, KemStringGetCStr(&inner.name));
    else if (KemEncoderPlugInBase* encoder = table->construct(source, &inner, e->owner, data, e->allocator))
    {
        // Must be set before the first frame is processed, or the inner encoder would send its
        // payload on its own instead of adding a block.
        encoder->sendOverride = CollectBlock;
        // The index fixes the encoder's role: encoder i codes frames[i], so the last binding codes
        // the newest frame.
        e->encoders[e->encoderCount++] = encoder;
        ok = true;
    }
    else
        KEM_LOG_ERROR(Category(), "Encoder construct failure for binding %d", (int)binding);
    KemMediaDestruct(&inner);
    return ok;
}

KemEncoderPlugInBase* Construct(const KemMediaSource* source, const KemMedia* codec, KemClientSender* owner, void* word,
                                KemAllocator* allocator)
{
    return KemRedEncoderPlugInConstructWith(source, codec, owner, word, allocator, SessionResolve, owner);
}

// A payload carries the output of all inner encoders, so their rates add up.
uint32_t MinimumBitRate(KemEncoderPlugInBase* base)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < Self(base)->encoderCount; ++i)
        sum += Self(base)->encoders[i]->operations->getMinimumBitRate(Self(base)->encoders[i]);
    return sum;
}

uint32_t MaximumBitRate(KemEncoderPlugInBase* base)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < Self(base)->encoderCount; ++i)
        sum += Self(base)->encoders[i]->operations->getMaximumBitRate(Self(base)->encoders[i]);
    return sum;
}

void BitRateRange(KemEncoderPlugInBase* base, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = *maximum = 0;
    for (uint32_t i = 0; i < Self(base)->encoderCount; ++i)
    {
        uint32_t lo = 0, hi = 0;
        Self(base)->encoders[i]->operations->getBitRateRange(Self(base)->encoders[i], &lo, &hi);
        *minimum += lo;
        *maximum += hi;
    }
}

} // namespace

KemEncoderPlugInBase* KemRedEncoderPlugInConstructWith(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientSender* owner, void* word, KemAllocator* allocator,
                                                       KemRedEncoderResolve resolve, void* context)
{
    // Checked before anything is allocated, so there is nothing to undo.
    if (!codec->hasBindings)
        return nullptr;
    KemRedEncoderPlugIn* e = KemAudioPlugInNewObject<KemRedEncoderPlugIn>(allocator);
    if (!e)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&e->base, KemRedEncoderPlugInGetOps(), codec, owner, allocator))
    {
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    e->allocator = allocator;
    e->owner = owner;
    e->word = word;
    e->clockRate = codec->clockRate;
    KemRedRtpPacketConstruct(&e->current, allocator);
    KemRedRtpPacketConstruct(&e->previous, allocator);
    const uint32_t bindings = KemVector_KemUintSize(&codec->bindings);
    e->capacity = bindings;
    e->encoders =
        (KemEncoderPlugInBase**)KemAllocatorAllocate(allocator, sizeof(KemEncoderPlugInBase*) * (bindings + 1));
    // The extra entry receives a new frame while the n earlier ones are still in place;
    // ProcessFrame then shifts them down.
    e->frames = (KemAudioPcmBuffer*)KemAllocatorAllocate(allocator, sizeof(KemAudioPcmBuffer) * (bindings + 1));
    // Done before the allocations are judged, because Destroy destructs all entries whenever this
    // array exists, even if the encoder array could not be allocated.
    if (e->frames)
        for (uint32_t i = 0; i <= bindings; ++i)
            KemAudioPcmBufferConstructDefault(&e->frames[i], allocator);
    bool ok = e->encoders && e->frames;
    for (uint32_t i = 0; ok && i < bindings; ++i)
        ok = AddEncoder(e, source, *KemVector_KemUintAt(&codec->bindings, i), resolve, context);
    if (!ok)
    {
        Destroy(e);
        return nullptr;
    }
    return &e->base;
}

bool KemRedEncoderPlugInProcessFrame(KemRedEncoderPlugIn* e, const KemAudioPcmBuffer* pcm, KemTime captureTime)
{
    const uint32_t rate = KemAudioPcmBufferGetSamplingRate(pcm);
    if (rate != e->clockRate)
    {
        KEM_LOG_ERROR(Category(), "Pcm Sample Rate of %u was sent to %u encoder", (unsigned)rate,
                      (unsigned)e->clockRate);
        return false;
    }
    const uint32_t n = e->encoderCount;
    if (n == 0)
        return false;
    const uint32_t channels = KemAudioPcmBufferGetChannels(pcm);
    // Samples per channel: 1920 samples in two channels give 960. A buffer that reports zero
    // channels gives 0 instead of a division by zero.
    const uint32_t s = channels ? KemAudioPcmBufferGetSampleCount(pcm) / channels : 0;
    // bufferedFrames is at most n here, so the index stays inside the n + 1 entries. If the copy
    // fails the count is unchanged, and the next frame reuses the slot.
    if (!KemAudioPcmBufferAssign(&e->frames[e->bufferedFrames], pcm))
        return false;
    ++e->bufferedFrames;
    // The first n - 1 frames are only stored, and true is returned with nothing sent. With two
    // encoders, sending starts at the second frame.
    if (e->bufferedFrames < n)
        return true;
    // The window is full, so the oldest frame drops out: with n = 2, entries F1, F2, F3 become F2,
    // F3. Copying upwards from index 0 reads each entry before it is overwritten.
    if (e->bufferedFrames == n + 1)
    {
        for (uint32_t i = 0; i < n; ++i)
            KemAudioPcmBufferAssign(&e->frames[i], &e->frames[i + 1]);
        e->bufferedFrames = n;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        KemEncoderPlugInBase* inner = e->encoders[i];
        const KemAudioPcmBuffer* frame = &e->frames[i];
        const uint32_t previousBlocks = KemVector_KemRedRtpBlockSize(&e->previous.blocks);
        // The window moved by one frame, so what is now frame i was frame i + 1 in the previous
        // payload. With n = 2, F2 was block 1 beside F1 and is now block 0 beside F3. The newest
        // frame has no earlier block and is always coded afresh.
        const KemRedRtpBlock* reuse =
            previousBlocks > i + 1 ? KemVector_KemRedRtpBlockAt(&e->previous.blocks, i + 1) : nullptr;
        if (reuse && reuse->payloadType == (uint8_t)inner->codec.payloadType)
        {
            // The same frame, already coded by the same codec for the previous payload.
            const uint32_t blocks = KemVector_KemRedRtpBlockSize(&e->current.blocks);
            const uint32_t frameChannels = KemAudioPcmBufferGetChannels(frame);
            const uint32_t samples = frameChannels ? KemAudioPcmBufferGetSampleCount(frame) / frameChannels : 0;
            // The same offset as in CollectBlock, but taken from the frame's own length, since no
            // inner encoder runs here to report a timestamp step.
            const uint64_t offset = (uint64_t)(n > blocks ? n - blocks - 1 : 0) * samples;
            if (offset <= UINT16_MAX)
                KemRedRtpPacketAddBlock(&e->current, reuse->payloadType, (uint16_t)offset, &reuse->data);
            continue;
        }
        KemMediaFrame media;
        if (!KemMediaFrameConstructPcm(&media, frame, 0, captureTime, inner->allocator))
        {
            // The previous blocks must go too. The next call moves the window on again, so
            // matching by i + 1 would then pick blocks of the wrong frame.
            KemRedRtpPacketClearBlocks(&e->current);
            KemRedRtpPacketClearBlocks(&e->previous);
            return false;
        }
        // Saved and restored so that a RED encoder running inside another one on this thread does
        // not cut off the outer one's collecting. The pointer is set only around the call that
        // delivers the block.
        KemRedEncoderPlugIn* outer = tCollecting;
        tCollecting = e;
        const bool coded = inner->operations->processFrame(inner, &media);
        tCollecting = outer;
        // Released before the result is tested, so both outcomes free it.
        KemMediaFrameDestruct(&media);
        if (!coded)
        {
            KemRedRtpPacketClearBlocks(&e->current);
            KemRedRtpPacketClearBlocks(&e->previous);
            return false;
        }
    }
    KemDataBuffer* payload = KemRedRtpEncodeToBuf(&e->current, n);
    if (!payload)
    {
        KemRedRtpPacketClearBlocks(&e->current);
        return false;
    }
    // Passes s, the length of the newest frame alone, although the payload also holds older
    // frames.
    KemAudioPlugInSend(&e->base, payload, s, false, captureTime, e->word);
    // Copied before clearing, so the next call can reuse these blocks. The current packet must
    // start out empty, because its block count determines each block's offset.
    KemRedRtpPacketAssign(&e->previous, &e->current);
    KemRedRtpPacketClearBlocks(&e->current);
    return true;
}

const KemEncoderPlugIn* KemRedEncoderPlugInGetOps()
{
    static const KemEncoderPlugIn table = KemAudioPlugInEncoderTable(
        Construct, KemAudioPlugInDestructEncoder<KemRedEncoderPlugIn, Destroy>,
        KemAudioPlugInProcessPcm<KemRedEncoderPlugIn, KemRedEncoderPlugInProcessFrame>,
        KemAudioPlugInSetTargetBitRate<KemRedEncoderPlugIn>, MinimumBitRate, MaximumBitRate, BitRateRange);
    return &table;
}
