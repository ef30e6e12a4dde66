/*
 * Builds, copies and destroys video frame records whose payload is either raw media bytes or a
 * KemYuv420Image. The format code decides which: with *420, base.data points to an image record
 * that this code allocates and frees itself; otherwise the media frame base handles the bytes.
 * Apart from the copy constructor, the constructors lead to ConstructAny, and a failed
 * construction returns nullptr. A frame that was built needs KemVideoFrameDestruct, and its
 * allocator has to live until then.
 */
#include "Video/KemVideoFrame.h"

#include <cstring>

namespace
{
constexpr uint32_t kStar420 = KemMediaFormatCode("*420");

// The record is a new one, so the caller's own KemYuv420Image struct may go away afterwards.
// FreeImageRecord is the counterpart and needs the same allocator.
KemYuv420Image* NewImageRecord(const KemYuv420Image* source, KemAllocator* allocator)
{
    KemYuv420Image* image =
        static_cast<KemYuv420Image*>(KemAllocatorAllocate(allocator, sizeof(KemYuv420Image)));
    if (image != nullptr)
        KemYuv420ImageConstructCopy(image, source);
    return image;
}

void FreeImageRecord(KemYuv420Image* image, KemAllocator* allocator)
{
    // Has to run first, while the record's memory is still valid.
    KemYuv420ImageDestruct(image);
    KemAllocatorDeallocate(allocator, image, sizeof(KemYuv420Image));
}

void SetFields(KemVideoFrame* frame, int32_t width, int32_t height, int32_t aspectNumerator,
               int32_t aspectDenominator, KemTime time, KemTime wallClockTime)
{
    frame->width = width;
    frame->height = height;
    frame->aspectNumerator = aspectNumerator;
    frame->aspectDenominator = aspectDenominator;
    frame->time = time;
    frame->wallClockTime = wallClockTime;
    frame->rotation = 0;
    frame->reservedFlag = 0;
    frame->interpolated = 0;
    frame->quality = 0;
    frame->info = nullptr;
}

KemVideoFrame* ConstructAny(KemVideoFrame* frame, const void* data, uint32_t size,
                            const KemMediaFormat* format, int32_t width, int32_t height,
                            int32_t aspectNumerator, int32_t aspectDenominator, KemTime time,
                            KemTime wallClockTime, KemAllocator* allocator, bool copyBytes)
{
    // Gives the frame defined contents even when the missing allocator ends construction on the
    // next lines.
    std::memset(frame, 0, sizeof(*frame));
    if (allocator == nullptr)
        return nullptr;
    SetFields(frame, width, height, aspectNumerator, aspectDenominator, time, wallClockTime);
    KemStringConstructDefault(&frame->name, allocator);
    // In this case data is read as a KemYuv420Image, and size and copyBytes have no effect.
    if (format->value == kStar420)
    {
        if (data == nullptr)
            return nullptr;
        KemYuv420Image* image = NewImageRecord(static_cast<const KemYuv420Image*>(data), allocator);
        if (image == nullptr)
            return nullptr;
        // The 1 is the value that raw data gets when copyBytes is false: the base is handed the
        // record just allocated, not bytes to duplicate.
        KemMediaFrameBaseConstruct(&frame->base, image, 0, 1, format, KemMediaFrameKindVideo, allocator);
        return frame;
    }
    if (!KemMediaFrameBaseConstruct(&frame->base, data, size, copyBytes ? 0 : 1, format,
                                    KemMediaFrameKindVideo, allocator))
    {
        // The name was constructed before the base, so it has to be released here.
        KemStringDestruct(&frame->name);
        return nullptr;
    }
    return frame;
}
} // namespace

bool KemVideoFrameIsImage(const KemVideoFrame* frame)
{
    // The casts of base.data to KemYuv420Image when copying and destructing depend on this test.
    return frame->base.format.value == kStar420;
}

KemVideoFrame* KemVideoFrameConstruct(KemVideoFrame* frame, const KemYuv420Image* image,
                                      int32_t aspectNumerator, int32_t aspectDenominator, KemTime time,
                                      KemTime wallClockTime, KemAllocator* allocator)
{
    KemMediaFormat format{kStar420};
    return ConstructAny(frame, image, 0, &format, int32_t(KemYuv420ImageGetWidth(image)),
                        int32_t(KemYuv420ImageGetHeight(image)), aspectNumerator, aspectDenominator, time,
                        wallClockTime, allocator, false);
}

KemVideoFrame* KemVideoFrameConstructFromImage(KemVideoFrame* frame, const void* data, uint32_t size,
                                               const KemMediaFormat* format, int32_t width, int32_t height,
                                               int32_t aspectNumerator, int32_t aspectDenominator,
                                               KemTime time, KemTime wallClockTime, KemAllocator* allocator)
{
    // Raw bytes are passed on without asking for a copy; a *420 image still gets a record of its
    // own.
    return ConstructAny(frame, data, size, format, width, height, aspectNumerator, aspectDenominator, time,
                        wallClockTime, allocator, false);
}

KemVideoFrame* KemVideoFrameConstructCopyingData(KemVideoFrame* frame, const void* data, uint32_t size,
                                                 const KemMediaFormat* format, int32_t width, int32_t height,
                                                 int32_t aspectNumerator, int32_t aspectDenominator,
                                                 KemTime time, KemTime wallClockTime, KemAllocator* allocator)
{
    return ConstructAny(frame, data, size, format, width, height, aspectNumerator, aspectDenominator, time,
                        wallClockTime, allocator, true);
}

KemVideoFrame* KemVideoFrameConstructDefault(KemVideoFrame* frame, KemAllocator* allocator)
{
    // Serves only as a pattern: the frame gets its own record, so this local image is destructed
    // whether or not the frame was built.
    KemYuv420Image empty;
    if (!KemYuv420ImageConstructDefault(&empty, allocator))
    {
        std::memset(frame, 0, sizeof(*frame));
        return nullptr;
    }
    KemVideoFrame* result = KemVideoFrameConstruct(frame, &empty, 0, 0, 0, 0, allocator);
    KemYuv420ImageDestruct(&empty);
    return result;
}

KemVideoFrame* KemVideoFrameConstructCopy(KemVideoFrame* frame, const KemVideoFrame* source)
{
    *frame = *source;
    // The plain assignment also copied the source's payload pointer. Clearing it keeps a failure
    // below from leaving two frames with one payload. info still holds the same pointer as in
    // source.
    frame->base.data = nullptr;
    if (!KemStringConstructCopy(&frame->name, &source->name))
    {
        frame->base = KemMediaFrameBase{};
        return nullptr;
    }
    if (KemVideoFrameIsImage(source))
    {
        // The source's allocator is also the one now in frame->base, which KemVideoFrameDestruct
        // later uses to free this record.
        KemYuv420Image* image =
            NewImageRecord(static_cast<const KemYuv420Image*>(source->base.data), source->base.allocator);
        if (image == nullptr)
        {
            KemStringDestruct(&frame->name);
            frame->base = KemMediaFrameBase{};
            return nullptr;
        }
        frame->base.data = image;
        return frame;
    }
    if (!KemMediaFrameBaseConstructCopy(&frame->base, &source->base))
    {
        KemStringDestruct(&frame->name);
        frame->base = KemMediaFrameBase{};
        return nullptr;
    }
    return frame;
}

KemVideoFrame* KemVideoFrameAssign(KemVideoFrame* frame, const KemVideoFrame* source)
{
    if (frame == source)
        return frame;
    KemVideoFrame copy;
    // Copying comes first: if it fails, frame still holds its old contents.
    if (!KemVideoFrameConstructCopy(&copy, source))
        return nullptr;
    // The old contents are released only now. The assignment then hands over what copy owns, so
    // copy must not be destructed as well.
    KemVideoFrameDestruct(frame);
    *frame = copy; // the records own nothing that points back into themselves
    return frame;
}

void KemVideoFrameDestruct(KemVideoFrame* frame)
{
    // The image record was allocated by this code and not by the base, so it is freed here and
    // KemMediaFrameBaseDestruct is skipped.
    if (KemVideoFrameIsImage(frame) && frame->base.data != nullptr)
        FreeImageRecord(static_cast<KemYuv420Image*>(frame->base.data), frame->base.allocator);
    else
        KemMediaFrameBaseDestruct(&frame->base);
    frame->base.data = nullptr;
    KemStringDestruct(&frame->name);
}

void* KemVideoFrameGetData(const KemVideoFrame* frame)
{
    // For a *420 frame base.data is an image record, not sample bytes, so callers check
    // KemVideoFrameIsImage before using the result.
    return KemMediaFrameBaseGetData(&frame->base);
}
