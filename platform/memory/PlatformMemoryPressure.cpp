#include "memory/PlatformMemoryPressure.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

struct PlatformMemoryPressure
{
    int fd = -1;
    // The kernel's trigger reports with POLLPRI (POLLIN is always set on it); a test's
    // descriptor and the inotify watch of memory.events with POLLIN.
    short events = 0;
    bool failed = false;
    // For memory.events: the file, and the sum of its pressure counters at the last look.
    std::string eventsPath;
    uint64_t pressureCount = 0;
    // For a stall trigger: the file read again, its "full" totals seen at each wait, and the
    // trigger's figures, to check a report against what the file itself counted.
    int totalsFd = -1;
    PlatformMemoryStallHistory history{0};
    uint32_t stallUs = 0, windowUs = 0;
};

namespace
{
std::atomic<int> g_testDescriptor{-1};

uint64_t MonotonicUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

bool ReadFullTotal(int fd, uint64_t* us)
{
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return PlatformMemoryPressureFullTotal(text, us);
}

PlatformMemoryPressure* Make(int fd, short events)
{
    auto* watch = new (std::nothrow) PlatformMemoryPressure;
    if (!watch)
    {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    watch->fd = fd;
    watch->events = events;
    return watch;
}
// The sum of memory.events' counters that rise only under pressure; false when it cannot be read.
bool ReadPressureCount(const std::string& path, uint64_t* count)
{
    FILE* f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    char key[32];
    unsigned long long value;
    uint64_t sum = 0;
    while (fscanf(f, "%31s %llu", key, &value) == 2)
        if (!strcmp(key, "high") || !strcmp(key, "max") || !strcmp(key, "oom") || !strcmp(key, "oom_kill"))
            sum += value;
    fclose(f);
    *count = sum;
    return true;
}

// A change notice of the events file: the counters are read again, and a rise is a report.
int EventsChanged(PlatformMemoryPressure* watch)
{
    alignas(inotify_event) char buffer[4096];
    uint32_t mask = 0;
    ssize_t n;
    while ((n = ::read(watch->fd, buffer, sizeof buffer)) > 0)
        for (char* at = buffer; at < buffer + n;)
        {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            mask |= e->mask;
            at += sizeof(inotify_event) + e->len;
        }
    uint64_t now;
    if ((mask & (IN_IGNORED | IN_DELETE_SELF)) || !ReadPressureCount(watch->eventsPath, &now))
    {
        watch->failed = true;
        return -1;
    }
    // The kernel's counters only rise; a lower sum is a file caught while rewritten, kept out.
    if (now <= watch->pressureCount)
        return 0;
    watch->pressureCount = now;
    return 1;
}
} // namespace

std::string PlatformMemoryPressureEventsPath(const std::string& cgroupText, const char* root)
{
    std::istringstream lines(cgroupText);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 3, "0::") == 0)
        {
            std::string group = line.substr(3);
            if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos)
                return {};
            if (group == "/")
                group.clear();
            return std::string(root) + group + "/memory.events";
        }
    return {};
}

PlatformMemoryPressure* PlatformMemoryPressureOpenEvents(const char* path)
{
    uint64_t count;
    if (!path || !ReadPressureCount(path, &count))
    {
        if (!path)
            errno = EINVAL;
        return nullptr;
    }
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // cgroup files send IN_MODIFY when their values change; a rewritten test file does as well.
    if (inotify_add_watch(fd, path, IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF) < 0)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    PlatformMemoryPressure* watch = Make(fd, POLLIN);
    if (watch)
    {
        watch->eventsPath = path;
        watch->pressureCount = count;
    }
    return watch;
}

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
    PlatformMemoryPressure* watch = Make(fd, POLLPRI);
    if (!watch)
        return nullptr;
    watch->stallUs = stallUs;
    watch->windowUs = windowUs;
    watch->history = PlatformMemoryStallHistory(windowUs);
    uint64_t total;
    watch->totalsFd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (watch->totalsFd >= 0 && ReadFullTotal(watch->totalsFd, &total))
        watch->history.Add(MonotonicUs(), total);
    return watch;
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
    if (PlatformMemoryPressure* watch = PlatformMemoryPressureOpenFile(PLATFORM_MEMORY_PRESSURE_FILE, stallUs, windowUs))
        return watch;
    const int error = errno;
    std::string text;
    if (FILE* f = fopen("/proc/self/cgroup", "re"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    const std::string events = PlatformMemoryPressureEventsPath(text);
    PlatformMemoryPressure* watch = events.empty() ? nullptr : PlatformMemoryPressureOpenEvents(events.c_str());
    if (!watch)
        errno = error;
    return watch;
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
    {
        // A wait is short (the caller's loop turns every 100 ms or so): the file is read again
        // only when a sample is due.
        uint64_t total;
        if (watch->totalsFd >= 0)
        {
            const uint64_t now = MonotonicUs();
            if (watch->history.Due(now) && ReadFullTotal(watch->totalsFd, &total))
                watch->history.Add(now, total);
        }
        return 0;
    }
    if (p.revents & (POLLERR | POLLNVAL))
    {
        watch->failed = true;
        return -1;
    }
    if (!watch->eventsPath.empty())
        return EventsChanged(watch);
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
    if (!(p.revents & POLLPRI))
        return 0;
    // Some kernels signal a trigger whose window holds only milliseconds of stall (seen on a
    // virtual machine with a few of its processors busy): the file's own total must agree.
    uint64_t total;
    if (watch->totalsFd < 0 || !ReadFullTotal(watch->totalsFd, &total))
        return 1;
    const uint64_t now = MonotonicUs();
    const bool confirmed = watch->history.Confirms(now, total, watch->stallUs, watch->windowUs);
    watch->history.Add(now, total);
    return confirmed ? 1 : 0;
}

void PlatformMemoryPressureClose(PlatformMemoryPressure* watch)
{
    if (!watch)
        return;
    ::close(watch->fd);
    if (watch->totalsFd >= 0)
        ::close(watch->totalsFd);
    delete watch;
}

bool PlatformMemoryPressureFullTotal(const char* text, uint64_t* us)
{
    const char* line = text ? strstr(text, "full ") : nullptr;
    if (!line || (line != text && line[-1] != '\n'))
        return false;
    const char* end = strchr(line, '\n');
    const char* total = strstr(line, "total=");
    if (!total || (end && total > end))
        return false;
    char* stop = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(total + 6, &stop, 10);
    if (stop == total + 6 || errno != 0)
        return false;
    *us = value;
    return true;
}

bool PlatformMemoryStallHistory::Due(uint64_t atUs) const
{
    return samples_.empty() || samples_.back().atUs + windowUs_ / 2 <= atUs;
}

void PlatformMemoryStallHistory::Add(uint64_t atUs, uint64_t fullUs)
{
    if (!samples_.empty() && (atUs < samples_.back().atUs || fullUs < samples_.back().fullUs))
        return;
    samples_.push_back({atUs, fullUs});
    // Kept: the samples of the last window and step, and the newest one before them (with a
    // sample every step, the newest at least a window old is always among them).
    const uint64_t keptUs = (uint64_t)windowUs_ + windowUs_ / 2;
    while (samples_.size() > 1 && samples_[1].atUs + keptUs <= atUs)
        samples_.pop_front();
}

bool PlatformMemoryStallHistory::Confirms(uint64_t atUs, uint64_t fullUs, uint32_t stallUs,
                                          uint32_t windowUs) const
{
    if (samples_.empty())
        return true;
    // The newest sample at least a window old; when the watch is younger, its first one.
    const Sample* base = &samples_.front();
    for (const Sample& s : samples_)
        if (s.atUs + windowUs <= atUs)
            base = &s;
    return fullUs >= base->fullUs && fullUs - base->fullUs >= stallUs;
}
