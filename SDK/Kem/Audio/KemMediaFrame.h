// KemMediaFrame: a timed media frame of the application framework. Audio travels as frames
// of the format "*PCM" whose payload is a KemAudioPcmBuffer owned by the frame and sharing
// its samples with the buffer it was built from, so copying a frame costs a reference count.
// Other formats carry their bytes in the common head (KemMediaFrameBase).
#pragma once

#include <cstdint>

#include "Audio/KemAudioPcmBuffer.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "Video/KemMediaFrameBase.h"

struct KemMediaFrame
{
    KemMediaFrameBase base;
    void* payload;     // "*PCM": the frame's own KemAudioPcmBuffer; otherwise the base data
    KemTime time1;     // monotonic (presentation) time
    KemTime time2;     // wall-clock time
    KemString name;    // empty at construction
    int32_t sequence;
    int32_t levelPresent; // 1 once a level was stored
    int32_t level;        // dB, -1 = not sent
    int32_t spare;
};

// Null, with nothing allocated, when an allocation fails.
KemMediaFrame* KemMediaFrameConstructPcm(KemMediaFrame* frame, const KemAudioPcmBuffer* buffer, KemTime time1,
                                         KemTime time2, KemAllocator* allocator);
// "*PCM": as above with bufferOrData a KemAudioPcmBuffer; other formats borrow the data.
KemMediaFrame* KemMediaFrameConstructWithFormat(KemMediaFrame* frame, const void* bufferOrData,
                                                const KemMediaFormat* format, KemTime time1, KemTime time2,
                                                KemAllocator* allocator);
// "*PCM": as above; other formats copy size bytes of the data.
KemMediaFrame* KemMediaFrameConstructFormatted(KemMediaFrame* frame, const void* bufferOrData, uint32_t size,
                                               const KemMediaFormat* format, KemTime time1, KemTime time2,
                                               KemAllocator* allocator);
KemAudioPcmBuffer* KemMediaFrameGetPcmBuffer(const KemMediaFrame* frame);
KemMediaFrame* KemMediaFrameConstructCopy(KemMediaFrame* frame, const KemMediaFrame* source);
// Null, frame unchanged, when an allocation fails.
KemMediaFrame* KemMediaFrameAssign(KemMediaFrame* frame, const KemMediaFrame* source);
void KemMediaFrameDestruct(KemMediaFrame* frame);
bool KemMediaFrameIsPcm(const KemMediaFrame* frame);
