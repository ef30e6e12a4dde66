// The WAVE image reader of the sound players (ringtone, calling tone, in-call sound, speaker
// test). The image is the GUI's bytes with the length it gave: nothing past that length is
// read, whatever the RIFF and chunk sizes claim. The players assume 16-bit mono samples at
// 16 kHz and play them in 40 ms frames; only the in-call player checks the format chunk.
#pragma once

#include <cstddef>
#include <cstdint>

// One playback frame: 640 samples of 16 bits, 40 ms at 16 kHz.
#define APP_LOGIC_WAVE_FRAME_BYTES 1280u
#define APP_LOGIC_WAVE_FRAME_MS 40u

// Results of LogicParseWaveData.
enum AppLogicWaveResult
{
    APP_LOGIC_WAVE_OK = 0,
    APP_LOGIC_WAVE_NOT_RIFF = 1,     // the image does not begin with "RIFF"
    APP_LOGIC_WAVE_NOT_WAVE = 2,     // no "WAVE" at offset 8
    APP_LOGIC_WAVE_SHORT_FORMAT = 4, // the first "fmt " chunk is shorter than 14 bytes
    APP_LOGIC_WAVE_NO_CHUNKS = 8,    // the chunks ended before both "fmt " and "data" were seen
};

// What a parse found: the sample bytes (cut to the image) and the format chunk's body.
struct AppLogicWave
{
    const uint8_t* data;
    uint32_t dataSize;
    const uint8_t* format;
    uint32_t formatSize; // at least 14
};

// Walks the chunks of `image` (`length` bytes) from offset 12 to the RIFF size + 8 or the end
// of the image, whichever comes first; chunks start on even offsets. Returns 0 as soon as a
// "fmt " and a "data" chunk have been seen, in either order, and fills `out`; otherwise one
// of the other results and `out` is zeroed. A chunk reaching past the image ends the walk,
// except the data chunk, which is cut to what lies inside it. A null image reads as empty.
int LogicParseWaveData(const void* image, size_t length, AppLogicWave* out);

// The format chunk's channel count and bits per sample (0 when the chunk is too short).
uint16_t LogicWaveChannels(const AppLogicWave* wave);
uint16_t LogicWaveBitsPerSample(const AppLogicWave* wave);

// The in-call player's check: a format chunk of at least 16 bytes, one channel, 16 bits.
bool LogicWaveIsInCallFormat(const AppLogicWave* wave);

// Whole frames in the sample data; the tail below one frame is never played.
uint32_t LogicWaveFrameCount(const AppLogicWave* wave);
