// Fuzz target of the WAVE header reader: any bytes, with the file size taken as the bytes'
// own count and as the count the header claims; an accepted header has a playable layout and
// the message always fits and ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Capture/KemCaptureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        uint64_t fileSize = size;
        if (pass == 1 && size >= 8)
            fileSize = (uint64_t)(data[4] | data[5] << 8 | data[6] << 16 | (uint32_t)data[7] << 24) + 8;
        KemWaveHeader h;
        char message[64];
        memset(message, 'x', sizeof message);
        const char* refused = KemWaveHeaderParse(data, size, fileSize, &h, message, sizeof message);
        if (!memchr(message, 0, sizeof message))
            abort();
        if (!refused && (h.channels == 0 || h.sampleRate == 0 || (h.bitsPerSample != 8 && h.bitsPerSample != 16)))
            abort();
    }
    return 0;
}
