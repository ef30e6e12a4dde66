#include "platform/random/PlatformRandom.h"

#include <atomic>
#include <cerrno>
#include <sys/random.h>

namespace
{
struct Source
{
    PlatformRandomSource function;
    void* context;
};
std::atomic<Source*> g_source{nullptr};
Source g_sourceRecord;

bool SystemBytes(uint8_t* buffer, size_t length)
{
    while (length > 0)
    {
        ssize_t n = getrandom(buffer, length, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        buffer += n;
        length -= (size_t)n;
    }
    return true;
}
} // namespace

bool PlatformRandomOpen()
{
    uint8_t probe[1];
    return PlatformRandomGetBytes(probe, sizeof probe);
}

void PlatformRandomClose() {}

bool PlatformRandomGetBytes(uint8_t* buffer, size_t length)
{
    Source* s = g_source.load(std::memory_order_acquire);
    if (s)
        return s->function(s->context, buffer, length);
    return SystemBytes(buffer, length);
}

void PlatformRandomSetSource(PlatformRandomSource source, void* context)
{
    if (!source)
    {
        g_source.store(nullptr, std::memory_order_release);
        return;
    }
    g_sourceRecord.function = source;
    g_sourceRecord.context = context;
    g_source.store(&g_sourceRecord, std::memory_order_release);
}
