/*
 * Builds, copies and releases the payload part of a media frame. An owned payload is reached
 * through a separately allocated KemDataBuffer record, while a borrowed one is the bare caller's
 * pointer; the borrowed flag decides how data may be read. Copies of an owned frame get a record
 * of their own, so each frame destructs and frees exactly one record.
 */
#include "Video/KemMediaFrameBase.h"

namespace
{
KemDataBuffer* NewBuffer(KemAllocator* allocator)
{
    return static_cast<KemDataBuffer*>(KemAllocatorAllocate(allocator, sizeof(KemDataBuffer)));
}

// The one test for "data is a KemDataBuffer this frame must release"; copying, destruction and
// reading all rely on it.
bool Owned(const KemMediaFrameBase* base)
{
    return base->borrowed == 0 && base->size > 0 && base->data != nullptr;
}
} // namespace

KemMediaFrameBase* KemMediaFrameBaseConstruct(KemMediaFrameBase* base, const void* data, uint32_t size,
                                              uint8_t borrowed, const KemMediaFormat* format, int32_t kind,
                                              KemAllocator* allocator)
{
    *base = KemMediaFrameBase{allocator, kind, *format, nullptr, size, borrowed};
    if (borrowed == 1)
    {
        base->data = const_cast<void*>(data);
        return base;
    }
    // The fields are already stored with data null, so destructing a refused frame releases
    // nothing.
    if (borrowed != 0 || size == 0 || data == nullptr || allocator == nullptr)
        return nullptr;
    KemDataBuffer* buffer = NewBuffer(allocator);
    if (buffer == nullptr)
        return nullptr;
    if (!KemDataBufferConstruct(buffer, size, allocator))
    {
        KemAllocatorDeallocate(allocator, buffer, sizeof(KemDataBuffer));
        return nullptr;
    }
    if (!KemDataBufferWriteBytes(buffer, data, size))
    {
        KemDataBufferDestruct(buffer);
        KemAllocatorDeallocate(allocator, buffer, sizeof(KemDataBuffer));
        return nullptr;
    }
    base->data = buffer;
    return base;
}

KemMediaFrameBase* KemMediaFrameBaseConstructCopy(KemMediaFrameBase* base, const KemMediaFrameBase* source)
{
    *base = *source;
    if (!Owned(source))
        return base;
    KemDataBuffer* buffer = NewBuffer(source->allocator);
    if (buffer == nullptr)
    {
        // The field copy above still points at the source's record; left there, destructing this
        // frame would free it a second time.
        base->data = nullptr;
        base->size = 0;
        return nullptr;
    }
    KemDataBufferConstructCopy(buffer, static_cast<const KemDataBuffer*>(source->data));
    base->data = buffer;
    return base;
}

KemMediaFrameBase* KemMediaFrameBaseAssign(KemMediaFrameBase* base, const KemMediaFrameBase* source)
{
    if (base == source)
        return base;
    KemMediaFrameBase copy;
    // The new payload is taken before the old one is released, so a failure leaves base as it was.
    if (!KemMediaFrameBaseConstructCopy(&copy, source))
        return nullptr;
    // The record then passes to base by plain field copy, which is why the local copy is not
    // destructed.
    KemMediaFrameBaseDestruct(base);
    *base = copy;
    return base;
}

void KemMediaFrameBaseDestruct(KemMediaFrameBase* base)
{
    if (Owned(base))
    {
        KemDataBuffer* buffer = static_cast<KemDataBuffer*>(base->data);
        KemDataBufferDestruct(buffer);
        KemAllocatorDeallocate(base->allocator, buffer, sizeof(KemDataBuffer));
    }
    base->data = nullptr;
    base->size = 0;
}

void* KemMediaFrameBaseGetData(const KemMediaFrameBase* base)
{
    if (base->borrowed == 1)
        return base->data;
    if (Owned(base))
        return static_cast<const KemDataBuffer*>(base->data)->data;
    return nullptr;
}
