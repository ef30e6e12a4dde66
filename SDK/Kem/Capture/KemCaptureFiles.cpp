#include "Capture/KemCaptureFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"

namespace
{
const char* Refuse(char* message, size_t size, const char* text)
{
    if (size)
        snprintf(message, size, "%s", text);
    return text;
}

constexpr uint32_t Code(const char (&t)[5]) { return KemMediaFormatCode(t); }

// A decimal number of at most 18 digits; false for anything else.
bool Number(const char* begin, const char* end, int64_t* out)
{
    if (begin == end || end - begin > 18)
        return false;
    int64_t v = 0;
    for (const char* c = begin; c < end; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        v = v * 10 + (*c - '0');
    }
    *out = v;
    return true;
}
} // namespace

const char* KemWaveHeaderParse(const uint8_t* b, size_t length, uint64_t fileSize, KemWaveHeader* h, char* message,
                               size_t size)
{
    if (size)
        message[0] = 0;
    if (length < KEM_WAVE_HEADER_SIZE)
    {
        if (size)
            snprintf(message, size, "Unable to read  file due to size mismatch file size: %d bytes read: %d",
                     KEM_WAVE_HEADER_SIZE, (int)length);
        return "Unable to read  file due to size mismatch";
    }
    if (memcmp(b, "RIFF", 4) != 0)
        return Refuse(message, size, "Unable to find RIFF header");
    h->riffSize = KemReadLe32(b + 4);
    if (fileSize < 8 || fileSize - 8 != h->riffSize)
    {
        if (size)
            snprintf(message, size, "File size %d does not match header %d", (int)(fileSize - 8), (int)h->riffSize);
        return "File size does not match header";
    }
    if (memcmp(b + 8, "WAVE", 4) != 0)
        return Refuse(message, size, "Unable to find WAVE header");
    if (memcmp(b + 12, "fmt ", 4) != 0)
        return Refuse(message, size, "Unable to find fmt header");
    h->fmtSize = KemReadLe32(b + 16);
    h->audioFormat = KemReadLe16(b + 20);
    if (h->audioFormat != 1)
        return Refuse(message, size, "Wrong Wave Type, Not PCM");
    h->channels = KemReadLe16(b + 22);
    h->sampleRate = KemReadLe32(b + 24);
    h->byteRate = KemReadLe32(b + 28);
    h->blockAlign = KemReadLe16(b + 32);
    h->bitsPerSample = KemReadLe16(b + 34);
    if (memcmp(b + 36, "data", 4) != 0)
        return Refuse(message, size, "Unable to find DATA header");
    h->dataSize = KemReadLe32(b + 40);
    // Frames are cut from these numbers; a layout that gives no whole sample cannot play.
    if (h->channels == 0 || h->channels > 32 || h->sampleRate == 0 || h->sampleRate > 768000 ||
        (h->bitsPerSample != 8 && h->bitsPerSample != 16))
    {
        if (size)
            snprintf(message, size, "Unsupported wave layout: %u channels, %u Hz, %u bits", h->channels,
                     h->sampleRate, h->bitsPerSample);
        return "Unsupported wave layout";
    }
    return nullptr;
}

bool KemFrameFileParseLine(const char* line, size_t length, KemFrameFileRecord* r)
{
    memset(r, 0, sizeof *r);
    if (length < 8 || memcmp(line, "version=", 8) != 0)
        return false;
    const char* end = line + length;
    for (const char* p = line; p < end;)
    {
        const char* comma = std::find(p, end, ',');
        const char* eq = std::find(p, comma, '=');
        if (eq < comma)
        {
            std::string key(p, eq), value(eq + 1, comma);
            int64_t v = 0;
            bool number = Number(eq + 1, comma, &v);
            if (key == "version")
                r->hasVersion = number;
            else if (key == "format")
            {
                char text[100];
                size_t n = std::min<size_t>(value.size(), sizeof text - 1);
                memcpy(text, value.data(), n);
                text[n] = 0;
                KemMediaFormatConstructFromString(&r->format, text);
            }
            else if (key == "width" && number)
            {
                r->width = v;
                r->hasWidth = true;
            }
            else if (key == "height" && number)
            {
                r->height = v;
                r->hasHeight = true;
            }
            else if (key == "interval" && number)
                r->interval = v;
            else if (key == "rate" && number)
                r->interval = v > 0 ? (1000000000 + v / 2) / v : 0;
            else if (key == "size" && number)
            {
                r->size = v;
                r->hasSize = true;
            }
        }
        p = comma == end ? end : comma + 1;
    }
    return true;
}

uint64_t KemFrameFileBytesNeeded(const KemMediaFormat* format, uint64_t w, uint64_t h)
{
    switch (KemMediaFormatGetValue(format))
    {
    case Code("I420"):
    case Code("IYUV"):
    case Code("YV12"):
    case Code("NV12"):
    case Code("NV21"):
        return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case Code("YUY2"):
    case Code("YUYV"):
    case Code("UYVY"):
    case Code("L565"):
    case Code("L555"):
        return 2 * w * h;
    case Code("24BG"):
    case Code("RGB3"):
        return 3 * w * h;
    case Code("BGRA"):
    case Code("ARGB"):
    case Code("RGBA"):
        return 4 * w * h;
    default:
        return 0;
    }
}

bool KemFrameFileRecordIsPlayable(const KemFrameFileRecord* r)
{
    if (!r->hasVersion || !r->hasWidth || !r->hasHeight || !r->hasSize || r->interval == 0)
        return false;
    if (r->width < 1 || r->width > 16384 || r->height < 1 || r->height > 16384 || r->size < 1)
        return false;
    uint64_t need = KemFrameFileBytesNeeded(&r->format, (uint64_t)r->width, (uint64_t)r->height);
    if (need)
        return (uint64_t)r->size == need;
    return (uint64_t)r->size <= 4 * (uint64_t)r->width * (uint64_t)r->height;
}

bool KemCaptureWaitUntil(const KemClock* clock, KemTime deadline, const std::atomic<bool>* running)
{
    const bool monotonic = clock == KemClockGetMonotonic();
    for (;;)
    {
        if (!running->load(std::memory_order_acquire))
            return false;
        KemTime now = KemClockNow(clock);
        if (now >= deadline)
            return true;
        // Slices of at most 20 ms keep a stop prompt.
        KemThreadSleep(monotonic ? std::min<KemTime>(deadline - now, 20 * KEM_TIME_NS_PER_MS) : KEM_TIME_NS_PER_MS);
    }
}

void KemCaptureWaitWhileStopping(KemMutex* lock, const int32_t* state, int category)
{
    for (;;)
    {
        {
            KemMutexGuard hold(lock);
            if (*state != 1)
                return;
        }
        KEM_LOG(KemLogLevelDebug, category, "Closing state, polling for close state.");
        KemThreadSleep(100 * KEM_TIME_NS_PER_MS);
    }
}
