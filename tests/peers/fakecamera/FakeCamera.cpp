// A camera for the real program under test, loaded with LD_PRELOAD (see README.md): one extra
// V4L2 capture node, "/dev/video63" unless KEM_FAKE_CAMERA_NODE names another, appears in /dev
// and answers as a driver does. The node is the in-memory device of platform/v4l2 (its ioctls,
// buffers and poll), reached through the C library's own entry points, which this library
// interposes: opendir/readdir/closedir of /dev list the node; open of its path gives a real
// descriptor (an eventfd) that close, ioctl, mmap, munmap and poll send to the device. A thread
// pushes a moving test pattern at the chosen rate while the device streams.
//
// KEM_FAKE_CAMERA: "WxH@fps[,WxH@fps...]", the YUYV sizes the camera offers (each at its rate),
// the first one its default; "640x480@30" when unset.
//
// Every picture carries its frame number as 12 blocks of 16 x 16 pixels at the left edge,
// halfway down (white: bit set, black: clear; bit 0 leftmost), as the conference tests' file
// cameras stamp theirs, a white bar that moves 8 pixels to the right per frame over colour bars,
// and a band of grey noise over its bottom quarter that changes every frame (the encoder needs
// all the rate it is given).
//
// KEM_FAKE_CAMERA_MARK: 1 to 7 tells two cameras' pictures apart: the stamp's top three bits
// carry it and its lower nine bits the frame number (counting from 0 again every 512 frames).
//
// KEM_FAKE_CAMERA_PLUG: a folder; the camera is plugged in while a file named as the node
// ("video63") exists there, and a watch on /dev (inotify) also hears that file come and go, as
// it would hear the kernel's node.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "v4l2/PlatformV4l2Memory.h"

#define KEM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int kStampBits = 12;
constexpr int kStampBlock = 16;
constexpr int kMaxFd = 1 << 16;

struct Size
{
    uint32_t width, height, fps;
};

// The C library's functions this library stands in front of.
struct Real
{
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    int (*ioctl)(int, unsigned long, ...);
    int (*poll)(pollfd*, nfds_t, int);
    DIR* (*opendir)(const char*);
    int (*closedir)(DIR*);
    dirent* (*readdir)(DIR*);
    dirent64* (*readdir64)(DIR*);
};

template <class F>
void Resolve(F*& slot, const char* name)
{
    if (!slot)
        slot = reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

Real& R()
{
    static Real real = [] {
        Real r{};
        Resolve(r.open, "open");
        Resolve(r.openat, "openat");
        Resolve(r.close, "close");
        Resolve(r.ioctl, "ioctl");
        Resolve(r.poll, "poll");
        Resolve(r.opendir, "opendir");
        Resolve(r.closedir, "closedir");
        Resolve(r.readdir, "readdir");
        Resolve(r.readdir64, "readdir64");
        return r;
    }();
    return real;
}

// The node's path, "/dev/video63" unless KEM_FAKE_CAMERA_NODE names another "/dev/videoN".
const std::string& NodePath()
{
    static const std::string path = [] {
        const char* node = getenv("KEM_FAKE_CAMERA_NODE");
        return node && strncmp(node, "/dev/video", 10) == 0 && node[10] && strlen(node) < 32 ? std::string(node)
                                                                                             : std::string("/dev/video63");
    }();
    return path;
}

struct State
{
    std::mutex lock;
    std::vector<Size> sizes;
    PlatformV4l2MemoryDevice* device = nullptr;
    // Our descriptor -> the device's own.
    int memoryFd[kMaxFd];
    std::set<void*> mappings;
    // Directory streams of /dev still to list the node.
    std::set<DIR*> listings;
    dirent entry{};
    dirent64 entry64{};
    std::once_flag started;
    std::thread producer;
};

// Constant-initialised, so that the C library's callers before this library's own start find
// them ready: which descriptors are the node's, and whether any buffer is mapped or listing of
// /dev is open.
std::atomic<bool> g_ours[kMaxFd];
std::atomic<int> g_mapped{0};
std::atomic<int> g_listing{0};
// Set once this library's objects are made (the in-memory device's among them: its source comes
// first in the library, and so do its initialisers); before, the node does not exist.
std::atomic<bool> g_loaded{false};
// Set as the process exits, before the in-memory device's objects go: the picture thread stops,
// and the node's descriptors answer as those of an unplugged camera.
std::atomic<bool> g_down{false};

void Setup(State& s);

// Made at first use (the in-memory device's own state is ready only once its library part has
// started); lives as long as the process, whose threads may outlive exit.
State& S()
{
    static State* state = [] {
        auto* s = new State();
        Setup(*s);
        return s;
    }();
    return *state;
}

bool ParseSizes(const char* text, std::vector<Size>* out)
{
    std::string all(text);
    size_t at = 0;
    while (at <= all.size())
    {
        size_t end = all.find(',', at);
        if (end == std::string::npos)
            end = all.size();
        Size s{};
        if (sscanf(all.substr(at, end - at).c_str(), "%ux%u@%u", &s.width, &s.height, &s.fps) != 3 || s.width < 32 ||
            s.height < 32 || s.width % 2 || s.fps == 0 || s.fps > 120 || s.width > 4096 || s.height > 4096)
            return false;
        out->push_back(s);
        at = end + 1;
    }
    return !out->empty();
}

uint32_t FpsOf(uint32_t width, uint32_t height)
{
    for (const Size& s : S().sizes)
        if (s.width == width && s.height == height)
            return s.fps;
    return S().sizes[0].fps;
}

// Colour bars in YUYV (Y0 U Y1 V), one picture per size, drawn once.
void Bars(std::vector<uint8_t>* picture, uint32_t width, uint32_t height)
{
    static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146},  {170, 166, 16}, {145, 54, 34},
                                        {106, 202, 222}, {81, 90, 240},   {41, 240, 110}, {16, 128, 128}};
    picture->resize((size_t)width * height * 2);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; x += 2)
        {
            const uint8_t* c = kBars[x * 8 / width];
            // A soft vertical ramp, so that no two rows of a bar are quite alike.
            uint8_t luma = (uint8_t)(c[0] - (c[0] - 16) * y / (4 * height));
            uint8_t* p = picture->data() + ((size_t)y * width + x) * 2;
            p[0] = luma;
            p[1] = c[1];
            p[2] = luma;
            p[3] = c[2];
        }
}

// Bands of grey noise (YUYV, width x height), drawn once per size.
void Noise(std::vector<std::vector<uint8_t>>* bands, uint32_t width, uint32_t height)
{
    uint32_t seed = 0x2545f491u;
    bands->assign(7, std::vector<uint8_t>((size_t)width * height * 2));
    for (std::vector<uint8_t>& band : *bands)
        for (size_t i = 0; i < band.size(); i += 2)
        {
            seed = seed * 1664525u + 1013904223u;
            band[i] = (uint8_t)(16 + (seed >> 24) * 219 / 255);
            band[i + 1] = 128;
        }
}

void Fill(uint8_t* picture, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t luma)
{
    for (uint32_t y = y0; y < y0 + h; ++y)
    {
        uint8_t* p = picture + ((size_t)y * width + x0) * 2;
        for (uint32_t x = 0; x < w; ++x)
        {
            p[2 * x] = luma;
            p[2 * x + 1] = 128;
        }
    }
}

// Feeds the device while it streams: one picture per frame interval of the size in use, no more
// than two waiting (a reader that falls behind sees the newest ones).
void Produce()
{
    State& s = S();
    std::vector<uint8_t> base, frame;
    std::vector<std::vector<uint8_t>> noise;
    uint32_t baseWidth = 0, baseHeight = 0;
    uint64_t number = 0;
    const char* markText = getenv("KEM_FAKE_CAMERA_MARK");
    const uint64_t mark = markText ? strtoul(markText, nullptr, 10) & 7u : 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    uint32_t fps = s.sizes[0].fps;
    while (!g_down.load(std::memory_order_acquire))
    {
        next.tv_nsec += 1000000000L / fps;
        while (next.tv_nsec >= 1000000000L)
        {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // After a stall (a starved machine), the clock starts again from now.
        if (now.tv_sec > next.tv_sec + 1)
            next = now;
        // The format as it is now: the reader may have set another while this thread slept.
        const v4l2_pix_format f = PlatformV4l2MemoryGetFormat(s.device);
        fps = FpsOf(f.width, f.height);
        if (!PlatformV4l2MemoryIsStreaming(s.device) || PlatformV4l2MemoryPendingFrames(s.device) >= 2 ||
            f.pixelformat != V4L2_PIX_FMT_YUYV || f.width < kStampBits * kStampBlock || f.height < kStampBlock)
            continue;
        if (f.width != baseWidth || f.height != baseHeight)
        {
            Bars(&base, f.width, f.height);
            Noise(&noise, f.width, f.height / 4);
            baseWidth = f.width;
            baseHeight = f.height;
        }
        frame = base;
        // The bottom quarter: a band of noise, a different one each frame, so that the encoder
        // spends what its rate allows (bars alone cost it next to nothing).
        const std::vector<uint8_t>& band = noise[number % noise.size()];
        memcpy(frame.data() + frame.size() - band.size(), band.data(), band.size());
        uint32_t bar = (uint32_t)(number * 8 % (f.width - 16)) & ~1u;
        Fill(frame.data(), f.width, bar, 0, 16, f.height, 235);
        uint32_t top = (f.height - kStampBlock) / 2;
        const uint64_t stamp = mark ? (mark << (kStampBits - 3)) | (number & ((1u << (kStampBits - 3)) - 1)) : number;
        for (int bit = 0; bit < kStampBits; ++bit)
            Fill(frame.data(), f.width, bit * kStampBlock, top, kStampBlock, kStampBlock,
                 ((stamp >> bit) & 1) ? 235 : 16);
        PlatformV4l2MemoryPushFrame(s.device, frame.data(), frame.size(),
                                    (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec);
        ++number;
    }
}

// At exit, before the in-memory device's objects are destroyed (registered after they were made,
// at the first use of the node).
void Unload()
{
    g_down.store(true, std::memory_order_release);
    State& s = S();
    if (s.producer.joinable())
        s.producer.join();
}

// The device, made at the first use of the node; null when KEM_FAKE_CAMERA cannot be read.
void Setup(State& s)
{
    atexit(&Unload);
    const char* sizes = getenv("KEM_FAKE_CAMERA");
    if (!ParseSizes(sizes && *sizes ? sizes : "640x480@30", &s.sizes))
    {
        fprintf(stderr, "fake camera: KEM_FAKE_CAMERA=%s is not WxH@fps[,WxH@fps...]\n", sizes);
        return;
    }
    PlatformV4l2MemoryDescription d;
    d.card = "Kem Test Camera";
    d.driver = "kemfake";
    d.busInfo = "platform:kem-fake-camera";
    PlatformV4l2MemoryFormat yuyv;
    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    for (const Size& z : s.sizes)
    {
        PlatformV4l2MemorySize size;
        size.width = z.width;
        size.height = z.height;
        size.intervals = {v4l2_fract{1, z.fps}};
        yuyv.sizes.push_back(size);
    }
    d.formats.push_back(yuyv);
    // The settings a webcam's driver offers (the pictures do not follow them).
    auto control = [&d](uint32_t id, const char* name, int32_t maximum, int32_t value, uint32_t type) {
        PlatformV4l2MemoryControl c;
        c.id = id;
        c.name = name;
        c.maximum = maximum;
        c.defaultValue = value;
        c.type = type;
        d.controls.push_back(c);
    };
    control(V4L2_CID_BRIGHTNESS, "Brightness", 255, 128, V4L2_CTRL_TYPE_INTEGER);
    control(V4L2_CID_CONTRAST, "Contrast", 100, 50, V4L2_CTRL_TYPE_INTEGER);
    control(V4L2_CID_SATURATION, "Saturation", 100, 60, V4L2_CTRL_TYPE_INTEGER);
    control(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 1, 1, V4L2_CTRL_TYPE_BOOLEAN);
    s.device = PlatformV4l2MemoryAdd(d);
    snprintf(s.entry.d_name, sizeof s.entry.d_name, "%s", NodePath().c_str() + 5);
    s.entry.d_type = DT_CHR;
    s.entry.d_ino = 0x7e57ca;
    s.entry.d_reclen = sizeof s.entry;
    memcpy(s.entry64.d_name, s.entry.d_name, sizeof s.entry64.d_name);
    s.entry64.d_type = DT_CHR;
    s.entry64.d_ino = 0x7e57ca;
    s.entry64.d_reclen = sizeof s.entry64;
    fprintf(stderr, "fake camera: %s, %ux%u@%u YUYV (%zu size%s)\n", NodePath().c_str(), s.sizes[0].width,
            s.sizes[0].height, s.sizes[0].fps, s.sizes.size(), s.sizes.size() == 1 ? "" : "s");
}


__attribute__((constructor)) void Load()
{
    R();
    g_loaded.store(true, std::memory_order_release);
    // The camera is this program's alone: the processes it starts (browsers, helpers) load
    // neither this library nor the sanitizer runtime listed before it.
    unsetenv("LD_PRELOAD");
}

// KEM_FAKE_CAMERA_TRACE set: every call that reaches the node, on standard error.
bool Tracing()
{
    static const bool on = getenv("KEM_FAKE_CAMERA_TRACE") != nullptr;
    return on;
}

#define TRACE(...)                                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (Tracing())                                                                                                 \
            fprintf(stderr, "fake camera: " __VA_ARGS__);                                                              \
    } while (0)

bool Ours(int fd) { return fd >= 0 && fd < kMaxFd && g_ours[fd].load(std::memory_order_acquire); }

// The folder of KEM_FAKE_CAMERA_PLUG, empty when the camera is always plugged in.
const std::string& PlugFolder()
{
    static const std::string folder = [] {
        const char* text = getenv("KEM_FAKE_CAMERA_PLUG");
        return text && text[0] == '/' && strlen(text) < 512 ? std::string(text) : std::string();
    }();
    return folder;
}

bool Plugged()
{
    if (PlugFolder().empty())
        return true;
    const std::string& node = NodePath();
    return access((PlugFolder() + node.substr(node.rfind('/'))).c_str(), F_OK) == 0;
}

bool IsNode(const char* path)
{
    bool node = path && g_loaded.load(std::memory_order_acquire) && !g_down.load(std::memory_order_acquire) &&
                NodePath() == path && S().device && Plugged();
    if (node)
        TRACE("open %s\n", path);
    return node;
}

int OpenNode()
{
    State& s = S();
    int memory = PlatformV4l2Memory()->open(PlatformV4l2MemoryPath(s.device));
    if (memory < 0)
    {
        TRACE("open failed: %s\n", strerror(errno));
        return -1;
    }
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || fd >= kMaxFd)
    {
        int error = fd < 0 ? errno : EMFILE;
        if (fd >= 0)
            R().close(fd);
        PlatformV4l2Memory()->close(memory);
        errno = error;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.memoryFd[fd] = memory;
    }
    g_ours[fd].store(true, std::memory_order_release);
    std::call_once(s.started, [&s] { s.producer = std::thread(Produce); });
    TRACE("opened as %d\n", fd);
    return fd;
}

int MemoryFd(int fd)
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().memoryFd[fd];
}

// Polls our descriptors through the device and the others through the C library, in slices of
// 10 ms when both kinds are asked for together.
int PollMixed(pollfd* fds, nfds_t n, int timeout)
{
    bool any = false, others = false;
    for (nfds_t i = 0; i < n; ++i)
        (Ours(fds[i].fd) ? any : others) = true;
    if (!any)
        return R().poll(fds, n, timeout);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        int ready = 0;
        int slice = 0;
        if (others)
        {
            std::vector<pollfd> rest(fds, fds + n);
            for (pollfd& p : rest)
                if (Ours(p.fd))
                    p.fd = -1; // ignored by the kernel
            int r = R().poll(rest.data(), n, 0);
            if (r < 0)
                return r;
            for (nfds_t i = 0; i < n; ++i)
                if (!Ours(fds[i].fd))
                    fds[i].revents = rest[i].revents;
            ready += r;
            slice = 10;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        int left = timeout < 0 ? slice ? slice : 1000 : (int)std::max(0L, timeout - elapsed);
        int wait = ready ? 0 : others ? std::min(left, slice) : left;
        for (nfds_t i = 0; i < n; ++i)
        {
            if (!Ours(fds[i].fd))
                continue;
            int r = g_down.load(std::memory_order_acquire) ? -1 : PlatformV4l2Memory()->poll(MemoryFd(fds[i].fd), wait);
            wait = 0;
            fds[i].revents = r > 0 ? (short)(fds[i].events & (POLLIN | POLLRDNORM)) : r < 0 ? POLLERR : 0;
            if (fds[i].revents)
                ++ready;
        }
        if (ready || (timeout >= 0 && elapsed >= timeout))
            return ready;
    }
}
} // namespace

KEM_EXPORT int open(const char* path, int flags, ...)
{
    if (IsNode(path))
        return OpenNode();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list a;
        va_start(a, flags);
        mode = va_arg(a, mode_t);
        va_end(a);
    }
    return R().open(path, flags, mode);
}

KEM_EXPORT int open64(const char* path, int flags, ...)
{
    if (IsNode(path))
        return OpenNode();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list a;
        va_start(a, flags);
        mode = va_arg(a, mode_t);
        va_end(a);
    }
    return R().open(path, flags, mode);
}

KEM_EXPORT int __open_2(const char* path, int flags)
{
    return IsNode(path) ? OpenNode() : R().open(path, flags);
}

KEM_EXPORT int __open64_2(const char* path, int flags)
{
    return IsNode(path) ? OpenNode() : R().open(path, flags);
}

KEM_EXPORT int openat(int dir, const char* path, int flags, ...)
{
    if (IsNode(path))
        return OpenNode();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list a;
        va_start(a, flags);
        mode = va_arg(a, mode_t);
        va_end(a);
    }
    return R().openat(dir, path, flags, mode);
}

KEM_EXPORT int openat64(int dir, const char* path, int flags, ...)
{
    if (IsNode(path))
        return OpenNode();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list a;
        va_start(a, flags);
        mode = va_arg(a, mode_t);
        va_end(a);
    }
    return R().openat(dir, path, flags, mode);
}

KEM_EXPORT int close(int fd)
{
    if (Ours(fd))
    {
        State& s = S();
        g_ours[fd].store(false, std::memory_order_release);
        int memory;
        {
            std::lock_guard<std::mutex> g(s.lock);
            memory = s.memoryFd[fd];
        }
        if (!g_down.load(std::memory_order_acquire))
            PlatformV4l2Memory()->close(memory);
    }
    return R().close(fd);
}

KEM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list a;
    va_start(a, request);
    void* argument = va_arg(a, void*);
    va_end(a);
    if (Ours(fd) && g_down.load(std::memory_order_acquire))
    {
        errno = ENODEV;
        return -1;
    }
    if (Ours(fd))
    {
        int r = PlatformV4l2Memory()->ioctl(MemoryFd(fd), request, argument);
        TRACE("ioctl %d %08lx: %d (%s)\n", fd, request, r, r ? strerror(errno) : "ok");
        return r;
    }
    return R().ioctl(fd, request, argument);
}

KEM_EXPORT void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (Ours(fd))
    {
        void* p = g_down.load(std::memory_order_acquire) ? nullptr
                                                          : PlatformV4l2Memory()->mmap(MemoryFd(fd), length, offset);
        if (!p)
        {
            errno = g_down.load(std::memory_order_acquire) ? ENODEV : EINVAL;
            return MAP_FAILED;
        }
        State& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        s.mappings.insert(p);
        g_mapped.store((int)s.mappings.size(), std::memory_order_release);
        return p;
    }
    // The C library's mmap is the system call itself.
    // (syscall() gives -1 with errno set on a failure, as mmap does.)
    long r = syscall(SYS_mmap, address, length, protection, flags, fd, offset);
    return r == -1 ? MAP_FAILED : reinterpret_cast<void*>(r);
}

KEM_EXPORT void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return mmap(address, length, protection, flags, fd, offset);
}

KEM_EXPORT int munmap(void* address, size_t length)
{
    if (g_mapped.load(std::memory_order_acquire) > 0)
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.mappings.erase(address))
        {
            g_mapped.store((int)s.mappings.size(), std::memory_order_release);
            return 0; // the device's buffer memory stays with the device
        }
    }
    return (int)syscall(SYS_munmap, address, length);
}

KEM_EXPORT int poll(pollfd* fds, nfds_t n, int timeout) { return PollMixed(fds, n, timeout); }

KEM_EXPORT int __poll_chk(pollfd* fds, nfds_t n, int timeout, size_t) { return PollMixed(fds, n, timeout); }

// A watch on /dev also watches the plug folder, so plugging is heard as the kernel's nodes are.
KEM_EXPORT int inotify_add_watch(int fd, const char* path, uint32_t mask)
{
    static auto real = reinterpret_cast<int (*)(int, const char*, uint32_t)>(dlsym(RTLD_NEXT, "inotify_add_watch"));
    if (!real)
    {
        errno = ENOSYS;
        return -1;
    }
    int watch = real(fd, path, mask);
    if (watch >= 0 && path && (strcmp(path, "/dev") == 0 || strcmp(path, "/dev/") == 0) && !PlugFolder().empty())
        real(fd, PlugFolder().c_str(), mask);
    return watch;
}

KEM_EXPORT DIR* opendir(const char* path)
{
    DIR* dir = R().opendir(path);
    if (dir && g_loaded.load(std::memory_order_acquire) && !g_down.load(std::memory_order_acquire) &&
        (strcmp(path, "/dev") == 0 || strcmp(path, "/dev/") == 0) && S().device && Plugged())
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        s.listings.insert(dir);
        TRACE("listing /dev\n");
        g_listing.store((int)s.listings.size(), std::memory_order_release);
    }
    return dir;
}

namespace
{
// Whether a listing of /dev that came to its end still owes the node (once per stream).
bool OwesNode(DIR* dir)
{
    State& s = S();
    if (g_listing.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.listings.erase(dir))
        return false;
    g_listing.store((int)s.listings.size(), std::memory_order_release);
    return true;
}
} // namespace

KEM_EXPORT dirent* readdir(DIR* dir)
{
    int saved = errno;
    dirent* e = R().readdir(dir);
    if (!e && OwesNode(dir))
    {
        errno = saved;
        return &S().entry;
    }
    return e;
}

KEM_EXPORT dirent64* readdir64(DIR* dir)
{
    int saved = errno;
    dirent64* e = R().readdir64(dir);
    if (!e && OwesNode(dir))
    {
        errno = saved;
        return &S().entry64;
    }
    return e;
}

KEM_EXPORT int closedir(DIR* dir)
{
    if (g_listing.load(std::memory_order_acquire) > 0)
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.listings.erase(dir))
            g_listing.store((int)s.listings.size(), std::memory_order_release);
    }
    return R().closedir(dir);
}
