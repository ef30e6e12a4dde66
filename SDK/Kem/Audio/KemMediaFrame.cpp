/*
 * Builds, copies, assigns and destroys media frames whose payload takes one of two forms. For PCM
 * the frame allocates its own buffer object and the base merely points at it; for other formats
 * the payload is whatever data the base holds. The constructors go through BuildHead for base and
 * payload and then fill in the remaining fields, while Destruct undoes both forms. The format
 * stored in the base decides which form applies, so it has to stay in step with the payload.
 */
#include "Audio/KemMediaFrame.h"

#include <cstring>

namespace
{
constexpr uint32_t kPcm = KemMediaFormatCode("*PCM");

bool IsPcmFormat(const KemMediaFormat* format)
{
    return format && format->value == kPcm;
}

KemAudioPcmBuffer* NewPcmCopy(const KemAudioPcmBuffer* source, KemAllocator* allocator)
{
    if (!allocator || sizeof(KemAudioPcmBuffer) > allocator->maxSize)
        return nullptr;
    auto* pcm = static_cast<KemAudioPcmBuffer*>(KemAllocatorAllocate(allocator, sizeof(KemAudioPcmBuffer)));
    if (pcm)
        KemAudioPcmBufferConstructCopy(pcm, source);
    return pcm;
}

// The allocator must be the one that made the object, and pcm must not be null; both callers see
// to that before calling.
void FreePcm(KemAudioPcmBuffer* pcm, KemAllocator* allocator)
{
    KemAudioPcmBufferDestruct(pcm);
    KemAllocatorDeallocate(allocator, pcm, sizeof(KemAudioPcmBuffer));
}

// Builds base and payload; the remaining fields are left to the caller.
bool BuildHead(KemMediaFrame* frame, const void* bufferOrData, uint32_t size, bool copyData,
               const KemMediaFormat* format, KemAllocator* allocator)
{
    if (IsPcmFormat(format))
    {
        // Refusing null here means a constructed PCM frame has a payload, which the in-place path
        // of Assign uses without a check. The size argument plays no part for PCM.
        if (!bufferOrData)
            return false;
        KemAudioPcmBuffer* pcm = NewPcmCopy(static_cast<const KemAudioPcmBuffer*>(bufferOrData), allocator);
        if (!pcm)
            return false;
        // The 1 is the same flag the borrowing case below passes: the base refers to the object
        // without copying it, and freeing it stays the frame's job.
        if (!KemMediaFrameBaseConstruct(&frame->base, pcm, sizeof(KemAudioPcmBuffer), 1, format,
                                        KemMediaFrameKindMedia, allocator))
        {
            // The base was not built and the payload is not set yet, so nobody else could release
            // the copy.
            FreePcm(pcm, allocator);
            return false;
        }
        frame->payload = pcm;
        return true;
    }
    if (!KemMediaFrameBaseConstruct(&frame->base, bufferOrData, size, copyData ? 0 : 1, format,
                                    KemMediaFrameKindMedia, allocator))
        return false;
    frame->payload = KemMediaFrameBaseGetData(&frame->base);
    return true;
}

KemMediaFrame* Finish(KemMediaFrame* frame, KemTime time1, KemTime time2, KemAllocator* allocator)
{
    frame->time1 = time1;
    frame->time2 = time2;
    KemStringConstructDefault(&frame->name, allocator);
    frame->sequence = 0;
    frame->levelPresent = 0;
    frame->level = 0;
    frame->spare = 0;
    return frame;
}

void CopyTail(KemMediaFrame* frame, const KemMediaFrame* source)
{
    frame->time1 = source->time1;
    frame->time2 = source->time2;
    frame->sequence = source->sequence;
    frame->levelPresent = source->levelPresent;
    frame->level = source->level;
    frame->spare = source->spare;
}
} // namespace

bool KemMediaFrameIsPcm(const KemMediaFrame* frame)
{
    return frame && IsPcmFormat(&frame->base.format);
}

KemMediaFrame* KemMediaFrameConstructPcm(KemMediaFrame* frame, const KemAudioPcmBuffer* buffer, KemTime time1,
                                         KemTime time2, KemAllocator* allocator)
{
    KemMediaFormat format;
    KemMediaFormatConstruct(&format, kPcm);
    return KemMediaFrameConstructWithFormat(frame, buffer, &format, time1, time2, allocator);
}

KemMediaFrame* KemMediaFrameConstructWithFormat(KemMediaFrame* frame, const void* bufferOrData,
                                                const KemMediaFormat* format, KemTime time1, KemTime time2,
                                                KemAllocator* allocator)
{
    if (!frame)
        return nullptr;
    memset(frame, 0, sizeof(*frame));
    if (!format || !allocator)
        return nullptr;
    // Size 0 and no copying: data of other formats is borrowed, so it has to outlive the frame.
    if (!BuildHead(frame, bufferOrData, 0, false, format, allocator))
    {
        memset(frame, 0, sizeof(*frame));
        return nullptr;
    }
    return Finish(frame, time1, time2, allocator);
}

KemMediaFrame* KemMediaFrameConstructFormatted(KemMediaFrame* frame, const void* bufferOrData, uint32_t size,
                                               const KemMediaFormat* format, KemTime time1, KemTime time2,
                                               KemAllocator* allocator)
{
    if (!frame)
        return nullptr;
    memset(frame, 0, sizeof(*frame));
    if (!format || !allocator)
        return nullptr;
    if (!BuildHead(frame, bufferOrData, size, true, format, allocator))
    {
        memset(frame, 0, sizeof(*frame));
        return nullptr;
    }
    return Finish(frame, time1, time2, allocator);
}

// The buffer still belongs to the frame, so the pointer is good only until the frame is destroyed
// or its payload replaced.
KemAudioPcmBuffer* KemMediaFrameGetPcmBuffer(const KemMediaFrame* frame)
{
    return KemMediaFrameIsPcm(frame) ? static_cast<KemAudioPcmBuffer*>(frame->payload) : nullptr;
}

KemMediaFrame* KemMediaFrameConstructCopy(KemMediaFrame* frame, const KemMediaFrame* source)
{
    if (!frame || !source)
        return nullptr;
    // Earlier contents are wiped without being released, so the frame must be raw or already
    // destroyed, and must not be the source itself.
    memset(frame, 0, sizeof(*frame));
    if (KemMediaFrameIsPcm(source))
    {
        if (!BuildHead(frame, source->payload, 0, false, &source->base.format, source->base.allocator))
        {
            memset(frame, 0, sizeof(*frame));
            return nullptr;
        }
    }
    else
    {
        if (!KemMediaFrameBaseConstructCopy(&frame->base, &source->base))
        {
            memset(frame, 0, sizeof(*frame));
            return nullptr;
        }
        // Taken from the new base, because the source's payload pointer would tie this frame to
        // the source's data.
        frame->payload = KemMediaFrameBaseGetData(&frame->base);
    }
    if (!KemStringConstructCopy(&frame->name, &source->name))
    {
        // Base and payload exist by now, so a plain wipe as in the failures above would leak them.
        KemMediaFrameDestruct(frame);
        return nullptr;
    }
    CopyTail(frame, source);
    return frame;
}

KemMediaFrame* KemMediaFrameAssign(KemMediaFrame* frame, const KemMediaFrame* source)
{
    if (!frame || !source || frame == source)
        return frame;
    // Two PCM frames keep the target's buffer object and allocator; only the contents are
    // assigned.
    if (KemMediaFrameIsPcm(frame) && KemMediaFrameIsPcm(source))
    {
        KemAudioPcmBufferAssign(static_cast<KemAudioPcmBuffer*>(frame->payload),
                                static_cast<const KemAudioPcmBuffer*>(source->payload));
        if (!KemStringAssign(&frame->name, &source->name))
            return nullptr;
        CopyTail(frame, source);
        return frame;
    }
    // Different kinds of payload: build the copy first so a failure leaves the frame as it was.
    KemMediaFrame copy;
    // Two frames that are both not PCM come this way as well.
    if (!KemMediaFrameConstructCopy(&copy, source))
        return nullptr;
    // The old contents go only once the copy is complete. The copy is then moved over bit by bit
    // and not destroyed, since its payload and name now belong to the frame.
    KemMediaFrameDestruct(frame);
    *frame = copy;
    return frame;
}

void KemMediaFrameDestruct(KemMediaFrame* frame)
{
    if (!frame)
        return;
    // Must come before the base is destroyed, because both the format test and the allocator are
    // read from it.
    if (KemMediaFrameIsPcm(frame) && frame->payload)
        FreePcm(static_cast<KemAudioPcmBuffer*>(frame->payload), frame->base.allocator);
    KemMediaFrameBaseDestruct(&frame->base);
    // A null allocator means the name was never built, as when construction stopped early.
    if (frame->name.allocator)
        KemStringDestruct(&frame->name);
    // Leaves a null payload and no name allocator, so a repeated call does not free either of them
    // twice.
    memset(frame, 0, sizeof(*frame));
}
