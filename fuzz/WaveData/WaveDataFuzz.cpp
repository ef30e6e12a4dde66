// Fuzz target of the sound players' WAVE reader: any bytes, read through an exact-size copy
// with the length the GUI would give; an accepted image's samples and format chunk lie inside
// it, and the frame count never reaches past the samples.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/AppLogic/AppLogicWave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(image.get(), data, size);
    AppLogicWave wave;
    const int result = LogicParseWaveData(image.get(), size, &wave);
    if (result != APP_LOGIC_WAVE_OK)
    {
        if (wave.data || wave.format)
            abort();
        return 0;
    }
    const uint8_t* end = image.get() + size;
    if (wave.data < image.get() || wave.data + wave.dataSize > end)
        abort();
    if (wave.formatSize < 14 || wave.format < image.get() || wave.format + wave.formatSize > end)
        abort();
    if ((uint64_t)LogicWaveFrameCount(&wave) * APP_LOGIC_WAVE_FRAME_BYTES > wave.dataSize)
        abort();
    volatile uint32_t sink = LogicWaveChannels(&wave) + LogicWaveBitsPerSample(&wave) + LogicWaveIsInCallFormat(&wave);
    (void)sink;
    return 0;
}
