// KemMediaFrameBase: the head common to audio and video frames: allocator, kind, format
// and a payload that the frame either owns (a shared data buffer holding a copy) or borrows
// (the producer's pointer, valid only while the producer's buffer is).
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Video/KemMediaFormat.h"

enum : int32_t
{
    KemMediaFrameKindVideo = 0,
    KemMediaFrameKindMedia = 1 // the application framework's audio and other frames
};

struct KemMediaFrameBase
{
    KemAllocator* allocator; // of the owned payload record
    int32_t kind;
    KemMediaFormat format;
    void* data;       // owned: a KemDataBuffer record; borrowed: the caller's pointer
    uint32_t size;    // payload bytes
    uint8_t borrowed; // 0 owned copy, 1 borrowed
};

// borrowed 0 with size > 0: copies size bytes into a new owned buffer; borrowed 1: keeps
// the pointer. Anything else (an owned payload of size 0, a flag other than 0 or 1, a null
// source to copy) or a failed allocation gives null with nothing allocated.
KemMediaFrameBase* KemMediaFrameBaseConstruct(KemMediaFrameBase* base, const void* data, uint32_t size,
                                              uint8_t borrowed, const KemMediaFormat* format, int32_t kind,
                                              KemAllocator* allocator);
// Same fields; an owned payload shares the source's storage, a borrowed one copies the
// pointer. Null when the buffer record cannot be allocated.
KemMediaFrameBase* KemMediaFrameBaseConstructCopy(KemMediaFrameBase* base, const KemMediaFrameBase* source);
// Takes the source's fields and payload as copy construction does, then releases the old
// payload; null, with the base unchanged, on failure.
KemMediaFrameBase* KemMediaFrameBaseAssign(KemMediaFrameBase* base, const KemMediaFrameBase* source);
// Releases an owned payload.
void KemMediaFrameBaseDestruct(KemMediaFrameBase* base);
// Owned with size > 0: the buffer's bytes; borrowed: the stored pointer; else null.
void* KemMediaFrameBaseGetData(const KemMediaFrameBase* base);
