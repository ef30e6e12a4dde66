/*
 * Hands out random bytes from getrandom or, while one is installed, from a replacement source, and
 * gives a number by which a generator can tell that it now runs in a forked child. Each request
 * for bytes reads one atomic pointer: null means the kernel, otherwise the record behind it
 * supplies function and context.
 */
#include "platform/random/PlatformRandom.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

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
        // May deliver fewer bytes than asked for, so the loop moves on by what came.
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
// Bumped in every child; the process id alone could come back, reused, in a grandchild.
std::atomic<uint32_t> g_forks{0};
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }
} // namespace

uint64_t PlatformRandomProcessIdentity()
{
    static const bool registered = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
    (void)registered; // without the handler the process id still tells a child apart
    // Id in the high half, fork count in the low: process 5 with 2 forks counted gives
    // 0x500000002.
    return (uint64_t)(uint32_t)getpid() << 32 | g_forks.load(std::memory_order_relaxed);
}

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
