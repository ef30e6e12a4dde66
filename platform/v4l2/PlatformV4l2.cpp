/*
 * Serves the backend table from the real kernel: thin wrappers over the libc calls, a scan of /dev
 * for videoN nodes, a search of the by-id links and an inotify watch on /dev. Callers fetch the
 * active table with PlatformV4l2Get and call through it, so PlatformV4l2Use swaps the whole set at
 * once. That pointer is the one piece of state that changes here; descriptors and watches belong
 * to the caller, who closes them.
 */
#include "v4l2/PlatformV4l2.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
int Open(const char* path) { return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

void Close(int fd) { ::close(fd); }

int Ioctl(int fd, unsigned long request, void* argument)
{
    int r;
    do
        r = ::ioctl(fd, request, argument);
    while (r == -1 && errno == EINTR);
    return r;
}

void* Map(int fd, size_t length, off_t offset)
{
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
}

void Unmap(void* address, size_t length) { ::munmap(address, length); }

// An interrupted wait counts as a time-out (0), so a signal does not look like a lost node; the
// wait is not resumed for the time that was left.
int Poll(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    // An error bit wins even when POLLIN is set as well.
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 1;
}

bool IsVideoName(const char* name)
{
    if (strncmp(name, "video", 5) != 0 || !name[5])
        return false;
    for (const char* c = name + 5; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

bool ListNodes(PlatformV4l2NodeFn fn, void* context)
{
    DIR* dir = opendir("/dev");
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (IsVideoName(e->d_name))
            names.push_back(e->d_name);
    closedir(dir);
    // Numeric order, so video10 follows video9.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Without leading zeros a shorter name is a smaller number: video9 has 6 characters and
        // video10 has 7. Equal lengths compare digit by digit.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& n : names)
        fn(context, ("/dev/" + n).c_str());
    return true;
}

// Compares fully resolved paths, so path may itself be a link. When several links lead to one node
// the first in text order wins, whatever order readdir gives.
bool StableId(const char* path, char* out, size_t size)
{
    char target[PATH_MAX];
    if (!realpath(path, target))
        return false;
    DIR* dir = opendir("/dev/v4l/by-id");
    if (!dir)
        return false;
    std::vector<std::string> links;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            links.push_back(std::string("/dev/v4l/by-id/") + e->d_name);
    closedir(dir);
    std::sort(links.begin(), links.end());
    for (const std::string& link : links)
    {
        char resolved[PATH_MAX];
        if (realpath(link.c_str(), resolved) && strcmp(resolved, target) == 0 && link.size() < size)
        {
            memcpy(out, link.c_str(), link.size() + 1);
            return true;
        }
    }
    return false;
}

int WatchOpen()
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    // IN_ATTRIB also reports a node whose permissions change after its creation, when an open that
    // was refused before may succeed.
    if (inotify_add_watch(fd, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WatchChanged(int watch)
{
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    // Reads until the non-blocking descriptor has nothing left, so one call answers for everything
    // queued.
    for (;;)
    {
        ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;)
        {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0 && IsVideoName(e->name))
                changed = true;
            at += sizeof(inotify_event) + e->len;
        }
    }
    return changed;
}

void WatchClose(int watch) { ::close(watch); }

const PlatformV4l2Backend kSystem = {&Open,     &Close,     &Ioctl,     &Map,          &Unmap,     &Poll,
                                     &ListNodes, &StableId, &WatchOpen, &WatchChanged, &WatchClose};

std::atomic<const PlatformV4l2Backend*> g_backend{&kSystem};
} // namespace

const PlatformV4l2Backend* PlatformV4l2System() { return &kSystem; }

const PlatformV4l2Backend* PlatformV4l2Get() { return g_backend.load(std::memory_order_acquire); }

void PlatformV4l2Use(const PlatformV4l2Backend* backend)
{
    g_backend.store(backend ? backend : &kSystem, std::memory_order_release);
}
