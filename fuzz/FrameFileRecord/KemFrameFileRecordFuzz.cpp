// Fuzz target of the frame-file record line: any line is parsed; a playable record's size is
// bounded by its picture (so the data is never allocated beyond what the picture needs).
#include <cstdint>
#include <cstdlib>

#include "Capture/KemCaptureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200)
        return 0;
    KemFrameFileRecord r;
    if (!KemFrameFileParseLine(reinterpret_cast<const char*>(data), size, &r))
        return 0;
    if (KemFrameFileRecordIsPlayable(&r))
    {
        if (r.width < 1 || r.height < 1 || r.width > 16384 || r.height > 16384 || r.interval <= 0 || r.size < 1 ||
            (uint64_t)r.size > 4ull * (uint64_t)r.width * (uint64_t)r.height)
            abort();
    }
    return 0;
}
