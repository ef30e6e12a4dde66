// The fake camera as a program sees it through the C library (no project code): the node listed
// in /dev, its driver's answers, a stream at the second size read while a pipe is polled with it,
// stamps that count up, and the library's own descriptors closed. Runs itself again with the
// library (and the sanitizer runtime this program links, first) in LD_PRELOAD.
//
//   kem-fake-camera-check <libkem-fake-camera.so>   exit 0 when every check holds
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
int g_failures = 0;

#define CHECK(condition, ...)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            fprintf(stderr, "FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition);                                     \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fprintf(stderr, "\n");                                                                                     \
            ++g_failures;                                                                                              \
        }                                                                                                              \
    } while (0)

// The sanitizer runtime this program was loaded with, or "".
std::string SanitizerRuntime()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        size_t at = line.find('/');
        if (at == std::string::npos)
            continue;
        std::string path = line.substr(at);
        std::string name = path.substr(path.rfind('/') + 1);
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0)
            return path;
    }
    return "";
}

// The frame number a YUYV picture carries: 12 blocks of 16 x 16 at the left edge, halfway down.
unsigned Stamp(const uint8_t* picture, unsigned width, unsigned height)
{
    unsigned number = 0;
    for (unsigned bit = 0; bit < 12; ++bit)
        if (picture[(((height - 16) / 2 + 8) * width + bit * 16 + 8) * 2] > 128)
            number |= 1u << bit;
    return number;
}

int Check()
{
    CHECK(getenv("LD_PRELOAD") == nullptr, "LD_PRELOAD left for the program's children: %s", getenv("LD_PRELOAD"));
    // Listed once, after the real entries.
    int listed = 0;
    DIR* dir = opendir("/dev");
    CHECK(dir != nullptr, "opendir: %s", strerror(errno));
    while (dirent* e = dir ? readdir(dir) : nullptr)
        listed += strcmp(e->d_name, "video63") == 0;
    if (dir)
        closedir(dir);
    CHECK(listed == 1, "video63 listed %d times", listed);

    // Another path is the C library's.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    CHECK(null >= 0, "/dev/null: %s", strerror(errno));
    close(null);

    int fd = open("/dev/video63", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    CHECK(fd >= 0, "open: %s", strerror(errno));
    if (fd < 0)
        return 1;
    v4l2_capability cap{};
    CHECK(ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0, "QUERYCAP: %s", strerror(errno));
    CHECK(strcmp((const char*)cap.card, "Kem Test Camera") == 0, "card %s", cap.card);
    CHECK((cap.device_caps & V4L2_CAP_VIDEO_CAPTURE) && (cap.device_caps & V4L2_CAP_STREAMING), "caps %x",
          cap.device_caps);
    // The sizes of KEM_FAKE_CAMERA, in order.
    std::vector<std::string> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = V4L2_PIX_FMT_YUYV;
    for (size.index = 0; ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
        sizes.push_back(std::to_string(size.discrete.width) + "x" + std::to_string(size.discrete.height));
    CHECK(sizes == std::vector<std::string>({"640x480", "320x240"}), "%zu sizes", sizes.size());
    v4l2_frmivalenum interval{};
    interval.pixel_format = V4L2_PIX_FMT_YUYV;
    interval.width = 320;
    interval.height = 240;
    CHECK(ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0 && interval.discrete.numerator == 1 &&
              interval.discrete.denominator == 15,
          "interval %u/%u", interval.discrete.numerator, interval.discrete.denominator);

    // The nearest size to one asked.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 300;
    format.fmt.pix.height = 200;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    CHECK(ioctl(fd, VIDIOC_S_FMT, &format) == 0, "S_FMT: %s", strerror(errno));
    const unsigned width = format.fmt.pix.width, height = format.fmt.pix.height;
    CHECK(width == 320 && height == 240, "%ux%u", width, height);

    v4l2_requestbuffers request{};
    request.count = 3;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    CHECK(ioctl(fd, VIDIOC_REQBUFS, &request) == 0 && request.count == 3, "REQBUFS: %s", strerror(errno));
    std::vector<std::pair<void*, size_t>> maps;
    for (unsigned i = 0; i < request.count; ++i)
    {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        CHECK(ioctl(fd, VIDIOC_QUERYBUF, &b) == 0, "QUERYBUF: %s", strerror(errno));
        void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        CHECK(p != MAP_FAILED, "mmap: %s", strerror(errno));
        maps.emplace_back(p, b.length);
        CHECK(ioctl(fd, VIDIOC_QBUF, &b) == 0, "QBUF: %s", strerror(errno));
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    CHECK(ioctl(fd, VIDIOC_STREAMON, &type) == 0, "STREAMON: %s", strerror(errno));

    // Frames while a pipe is polled with the node (the pipe stays quiet).
    int pipes[2];
    CHECK(pipe(pipes) == 0, "pipe: %s", strerror(errno));
    std::vector<unsigned> stamps;
    for (int k = 0; k < 6 && g_failures == 0; ++k)
    {
        pollfd p[2] = {{pipes[0], POLLIN, 0}, {fd, POLLIN, 0}};
        int ready = poll(p, 2, 10000);
        CHECK(ready == 1 && p[1].revents == POLLIN && p[0].revents == 0, "poll %d: %x %x", ready, p[0].revents,
              p[1].revents);
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        CHECK(ioctl(fd, VIDIOC_DQBUF, &b) == 0, "DQBUF: %s", strerror(errno));
        CHECK(b.bytesused == width * height * 2, "%u bytes", b.bytesused);
        CHECK(b.timestamp.tv_sec || b.timestamp.tv_usec, "no time stamp");
        if (b.index < maps.size())
            stamps.push_back(Stamp(static_cast<const uint8_t*>(maps[b.index].first), width, height));
        CHECK(ioctl(fd, VIDIOC_QBUF, &b) == 0, "QBUF: %s", strerror(errno));
    }
    for (size_t i = 1; i < stamps.size(); ++i)
        CHECK(stamps[i] > stamps[i - 1], "stamp %u after %u", stamps[i], stamps[i - 1]);
    // Only the pipe: the C library's poll, unchanged.
    pollfd quiet{pipes[0], POLLIN, 0};
    CHECK(poll(&quiet, 1, 0) == 0, "the pipe polled ready");
    close(pipes[0]);
    close(pipes[1]);

    CHECK(ioctl(fd, VIDIOC_STREAMOFF, &type) == 0, "STREAMOFF: %s", strerror(errno));
    for (auto& m : maps)
        CHECK(munmap(m.first, m.second) == 0, "munmap: %s", strerror(errno));
    CHECK(close(fd) == 0, "close: %s", strerror(errno));
    CHECK(fcntl(fd, F_GETFD) == -1 && errno == EBADF, "the node's descriptor is still open");
    v4l2_capability again{};
    CHECK(ioctl(fd, VIDIOC_QUERYCAP, &again) == -1, "QUERYCAP on a closed descriptor");
    printf("fake camera: listed, %zu sizes, %ux%u streamed, stamps", sizes.size(), width, height);
    for (unsigned s : stamps)
        printf(" %u", s);
    printf("\n");
    return g_failures ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (getenv("KEM_FAKE_CAMERA_CHECKING"))
        return Check();
    if (argc != 2)
    {
        fprintf(stderr, "usage: kem-fake-camera-check <libkem-fake-camera.so>\n");
        return 2;
    }
    std::string preload = SanitizerRuntime();
    preload += (preload.empty() ? "" : ":") + std::string(argv[1]);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("KEM_FAKE_CAMERA_CHECKING", "1", 1);
    setenv("KEM_FAKE_CAMERA", "640x480@30,320x240@15", 1);
    unsetenv("KEM_FAKE_CAMERA_NODE");
    execv("/proc/self/exe", argv);
    perror("execv");
    return 2;
}
