// The source the 720p encoder benchmarks code: 30 frames of ffmpeg's testsrc2 at 1280 × 720
// (I420, back to back), made once per process in a temporary folder removed afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "KemH264EncStreamHarness.h"

constexpr uint32_t kKemH264BenchSourceWidth = 1280, kKemH264BenchSourceHeight = 720, kKemH264BenchSourceFrames = 30;

// The frames, empty when ffmpeg failed.
inline const std::vector<uint8_t>& KemH264BenchSourceFrames()
{
    static const std::vector<uint8_t> frames = []
    {
        kemenc::TempDir dir;
        return kemenc::SourceFrames(dir.path, "testsrc2", kKemH264BenchSourceWidth, kKemH264BenchSourceHeight,
                                    kKemH264BenchSourceFrames);
    }();
    return frames;
}
