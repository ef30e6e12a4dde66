// The WAVE chunk walk, bounded by the image's length.
#include "app/AppLogic/AppLogicWave.h"

#include <cstring>

#include "Os/KemByteOrder.h"


// Walks the chunks of a RIFF image and points the output at the first format and data chunks, in
// whichever order they come. Nothing is copied, so the image must outlive the output. The output
// is zeroed first and filled on success alone. The functions after it read fields from that output
// and give 0 where the format chunk is too short.
int LogicParseWaveData(const void* image, size_t length, AppLogicWave* out)
{
    memset(out, 0, sizeof *out);
    const uint8_t* bytes = (const uint8_t*)image;
    if (!bytes)
        length = 0;
    if (length < 4 || memcmp(bytes, "RIFF", 4) != 0)
        return APP_LOGIC_WAVE_NOT_RIFF;
    if (length < 12 || memcmp(bytes + 8, "WAVE", 4) != 0)
        return APP_LOGIC_WAVE_NOT_WAVE;

    // Offsets are 64-bit so that no size the image claims can wrap them.
    uint64_t end = (uint64_t)KemReadLe32(bytes + 4) + 8;
    if (end > length)
        end = length;
    const uint8_t* format = nullptr;
    uint32_t formatSize = 0;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    uint64_t pos = 12;
    while (pos + 8 <= end)
    {
        const uint8_t* chunk = bytes + pos;
        uint32_t size = KemReadLe32(chunk + 4);
        uint64_t body = pos + 8;
        bool pastImage = body + size > length;
        if (memcmp(chunk, "fmt ", 4) == 0 && !format)
        {
            if (size < 14)
                return APP_LOGIC_WAVE_SHORT_FORMAT;
            if (pastImage)
                break;
            format = bytes + body;
            formatSize = size;
        }
        else if (memcmp(chunk, "data", 4) == 0 && !data)
        {
            data = bytes + body;
            // A data chunk that claims 5,000 bytes with 3,000 left is cut to 3,000.
            dataSize = pastImage ? (uint32_t)(length - body) : size;
        }
        if (format && data)
        {
            out->data = data;
            out->dataSize = dataSize;
            out->format = format;
            out->formatSize = formatSize;
            return APP_LOGIC_WAVE_OK;
        }
        if (pastImage)
            break;
        // Chunks are padded to even length: at position 12, a size of 5 leads to 12 + 8 + 5 + 1 =
        // 26.
        pos = body + size + (size & 1);
    }
    return APP_LOGIC_WAVE_NO_CHUNKS;
}

uint16_t LogicWaveChannels(const AppLogicWave* wave)
{
    return wave->format && wave->formatSize >= 4 ? KemReadLe16(wave->format + 2) : 0;
}

// The parser accepts 14-byte formats, which end before this field.
uint16_t LogicWaveBitsPerSample(const AppLogicWave* wave)
{
    return wave->format && wave->formatSize >= 16 ? KemReadLe16(wave->format + 14) : 0;
}

bool LogicWaveIsInCallFormat(const AppLogicWave* wave)
{
    return wave->formatSize >= 16 && LogicWaveChannels(wave) == 1 && LogicWaveBitsPerSample(wave) == 16;
}

// Whole frames: 3,000 bytes give 2.
uint32_t LogicWaveFrameCount(const AppLogicWave* wave)
{
    return wave->dataSize / APP_LOGIC_WAVE_FRAME_BYTES;
}
