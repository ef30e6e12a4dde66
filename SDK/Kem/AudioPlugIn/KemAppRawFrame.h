// KemAppRawFrame: a raw picture handed in by the application enters the media session as a
// video frame of one of its local sources, as if a camera had captured it.
#pragma once

#include <cstdint>

#include "Client/KemClientMediaSession.h"
#include "Os/KemAllocator.h"

// The local source a raw picture is sent as: the local participant's media session and the
// source's identifier.
struct KemAppRawFrameSource
{
    KemClientMediaSession* session;
    uint32_t sourceId;
};

// Converts width x height packed 3-byte pixels (B, G, R; rows of |width| * 3 bytes, top row
// first; negative sizes are taken by their magnitude) to a "*420" frame of aspect 1:1 stamped
// with the monotonic and wall-clock times of now, and hands it to the source's encoder.
// False, nothing sent, when the pixels or sizes are missing or the frame cannot be built;
// true once the session had the frame (what the session made of it is its own concern).
bool KemAppInjectRawFrame(const uint8_t* pixels, int32_t height, int32_t width, const KemAppRawFrameSource* source,
                          KemAllocator* allocator);
