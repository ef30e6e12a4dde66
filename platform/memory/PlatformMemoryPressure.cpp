#include "memory/PlatformMemoryPressure.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <unistd.h>

struct PlatformMemoryPressure
{
    int fd;
    // The kernel's trigger reports with POLLPRI (POLLIN is always set on it); a test's
    // descriptor with POLLIN.
    short events;
    bool failed;
};

namespace
{
std::atomic<int> g_testDescriptor{-1};

PlatformMemoryPressure* Make(int fd, short events)
{
    auto* watch = new (std::nothrow) PlatformMemoryPressure{fd, events, false};
    if (!watch)
    {
        ::close(fd);
        errno = ENOMEM;
    }
    return watch;
}
} // namespace

PlatformMemoryPressure* PlatformMemoryPressureOpenFile(const char* path, uint32_t stallUs, uint32_t windowUs)
{
    if (!path || stallUs == 0 || stallUs > windowUs)
    {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char trigger[64];
    const int n = snprintf(trigger, sizeof trigger, "full %u %u", stallUs, windowUs);
    // The trigger is the string with its terminator, written once; it lives as long as fd.
    if (::write(fd, trigger, (size_t)n + 1) < 0)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return Make(fd, POLLPRI);
}

PlatformMemoryPressure* PlatformMemoryPressureOpenDescriptor(int fd)
{
    int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (own < 0)
    {
        errno = EBADF;
        return nullptr;
    }
    const int flags = fcntl(own, F_GETFL);
    if (flags >= 0)
        fcntl(own, F_SETFL, flags | O_NONBLOCK);
    return Make(own, POLLIN);
}

PlatformMemoryPressure* PlatformMemoryPressureOpen(uint32_t stallUs, uint32_t windowUs)
{
    const int test = g_testDescriptor.load();
    if (test >= 0)
        return PlatformMemoryPressureOpenDescriptor(test);
    return PlatformMemoryPressureOpenFile(PLATFORM_MEMORY_PRESSURE_FILE, stallUs, windowUs);
}

void PlatformMemoryPressureUseDescriptor(int fd) { g_testDescriptor.store(fd >= 0 ? fd : -1); }

int PlatformMemoryPressureWait(PlatformMemoryPressure* watch, int timeoutMs)
{
    if (!watch || watch->failed)
        return -1;
    pollfd p{watch->fd, watch->events, 0};
    const int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    if (p.revents & (POLLERR | POLLNVAL))
    {
        watch->failed = true;
        return -1;
    }
    if (watch->events == POLLIN)
    {
        // Everything written so far is one report; a writer that closed its end ends the source.
        char buffer[256];
        ssize_t n, total = 0;
        while ((n = ::read(watch->fd, buffer, sizeof buffer)) > 0)
            total += n;
        if (total == 0)
        {
            watch->failed = true;
            return -1;
        }
        return 1;
    }
    return (p.revents & POLLPRI) ? 1 : 0;
}

void PlatformMemoryPressureClose(PlatformMemoryPressure* watch)
{
    if (!watch)
        return;
    ::close(watch->fd);
    delete watch;
}
