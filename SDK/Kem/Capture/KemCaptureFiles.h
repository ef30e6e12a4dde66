// The readers of the files the file capturers play, as pure functions over bytes (each has its
// fuzz target): the canonical 44-byte PCM WAVE header, and the text line that heads each
// record of a raw video frame file. Also the paced wait both capturers share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Video/KemMediaFormat.h"

#define KEM_WAVE_HEADER_SIZE 44

struct KemWaveHeader
{
    uint32_t riffSize;
    uint32_t fmtSize;
    uint16_t audioFormat;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint32_t dataSize;
};

// Checks the 44 bytes in their order against a file of fileSize bytes. Null when they are
// accepted, else the error text with its numbers written into message (size bytes): "Unable to
// find RIFF header", "File size %d does not match header %d", "Unable to find WAVE header",
// "Unable to find fmt header", "Wrong Wave Type, Not PCM", "Unable to find DATA header", and
// for a header that plays nothing or too much ("Unsupported wave layout ..."). The message
// is also set when the answer is null (empty).
const char* KemWaveHeaderParse(const uint8_t* bytes, size_t length, uint64_t fileSize, KemWaveHeader* out,
                               char* message, size_t size);

// One record header of a frame file: "version=...,format=...,width=...,height=...,
// interval=...|rate=...,size=..." (later keys win, unknown keys are ignored).
struct KemFrameFileRecord
{
    bool hasVersion, hasWidth, hasHeight, hasSize;
    KemMediaFormat format;
    int64_t width, height;
    int64_t interval; // ns; 0 when neither interval nor rate gave one
    int64_t size;
};

// Parses one line (without its line feed). False when it does not begin with "version=".
bool KemFrameFileParseLine(const char* line, size_t length, KemFrameFileRecord* out);
// The number of bytes a picture of this format and size takes; 0 for a format of unknown
// layout (bounded then by 4 bytes a pixel).
uint64_t KemFrameFileBytesNeeded(const KemMediaFormat* format, uint64_t width, uint64_t height);
// A record that can be played: version, width, height and size present, interval not 0,
// sides from 1 to 16,384, and a size that is what the format needs (at most 4 bytes a pixel
// for a format of unknown layout). Checked before any data is allocated.
bool KemFrameFileRecordIsPlayable(const KemFrameFileRecord* record);

// Waits until the clock reaches deadline or *running turns false; false in the second case.
// On the monotonic clock it sleeps; on another (a test's virtual clock) it looks every ms.
bool KemCaptureWaitUntil(const KemClock* clock, KemTime deadline, const std::atomic<bool>* running);

// A start that comes while the capturer stops (state 1 under lock) polls every 100 ms until
// the stop has finished, logging at DEBUG in the capturer's category each time.
void KemCaptureWaitWhileStopping(KemMutex* lock, const int32_t* state, int category);
