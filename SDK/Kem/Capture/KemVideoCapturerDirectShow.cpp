// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Capture/KemVideoCapturerDirectShow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Capture/KemMjpegDecoder.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "v4l2/PlatformV4l2.h"

#define VC_LOG(level, ...) KEM_LOG(level, KemVideoCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
// Intervals offered inside a driver's range, in this order (ns): 5, 10, 15, 20, 25, 30, 60 fps.
const KemTime kStandardIntervals[] = {200000000, 100000000, 66666666, 50000000, 40000000, 33333333, 16666666};
// The number of buffers asked of the driver and also the size of Capture::buffers, so MapBuffers
// never uses more than this even when the driver grants more.
const uint32_t kBufferCount = 4;
// The longest single wait for a picture. Stream looks at its running flag again after each wait,
// so an idle camera delays KemVideoCapturerStop_ by about 50 ms at most.
const int kPollMs = 50;

// The array reference accepts exactly four characters plus the terminator, so a code of the wrong
// length does not compile.
constexpr uint32_t Code(const char (&t)[5]) { return KemMediaFormatCode(t); }

// In these formats bytesPerLine describes the luma rows alone, so one stride cannot describe the
// whole picture. Negotiate and Process use this test to leave them out of row compaction.
bool Planar(uint32_t pixelformat)
{
    return pixelformat == V4L2_PIX_FMT_NV12 || pixelformat == V4L2_PIX_FMT_YUV420 ||
           pixelformat == V4L2_PIX_FMT_YVU420;
}

// Bytes of one picture without row padding; 0 for compressed and unknown formats.
uint64_t NeededBytes(uint32_t pixelformat, uint64_t w, uint64_t h)
{
    switch (pixelformat)
    {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_SGRBG16:
    case V4L2_PIX_FMT_RGB565:
        return 2 * w * h;
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_GREY:
        return w * h;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
        // The chroma planes have half the size in both directions, rounded up for odd sizes:
        // 640x480 gives 307200 + 2 * 320 * 240 = 460800, and 5x3 gives 15 + 2 * 3 * 2 = 27.
        return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return 3 * w * h;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
        return 4 * w * h;
    default:
        return 0;
    }
}

// V4L2 fractions of a second as nanoseconds; 0 when the fraction is unusable.
KemTime FractionNs(const v4l2_fract& f)
{
    if (f.denominator == 0)
        return 0;
    // The division rounds down, so 1/30 becomes 33333333, the same value as the 30 fps entry of
    // kStandardIntervals.
    return (KemTime)((unsigned __int128)f.numerator * 1000000000u / f.denominator);
}

const PlatformV4l2Backend* V() { return PlatformV4l2Get(); }

bool QueryCapture(int fd, v4l2_capability* cap)
{
    memset(cap, 0, sizeof *cap);
    if (V()->ioctl(fd, VIDIOC_QUERYCAP, cap) != 0)
        return false;
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and only
    // device_caps describes this node. Without this choice, a second node of a camera that yields
    // no pictures could pass as a capture node.
    uint32_t caps = (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? cap->device_caps : cap->capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Copies at most length characters, because a fixed-size source field may lack a terminator, and
// cuts the text to fit: "video" into 4 bytes becomes "vid". The result is always terminated, so
// size must be at least 1.
void CopyText(char* out, size_t size, const char* text, size_t length)
{
    size_t n = strnlen(text, length);
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

struct Enumeration
{
    KemVideoCapturerNodeFn fn;
    void* context;
    // Nodes reported so far, with or without a card name. If the second reported node has an empty
    // card, it is called "camera-1".
    int counter;
};

void OnNode(void* context, const char* path)
{
    auto* e = static_cast<Enumeration*>(context);
    int fd = V()->open(path);
    if (fd < 0)
    {
        VC_LOG(KemLogLevelInfo, "Unable to open %s during capturer enumeration: %s", path, strerror(errno));
        return;
    }
    v4l2_capability cap;
    bool capture = QueryCapture(fd, &cap);
    // The descriptor is closed before the callback runs, so the callback may open the node itself.
    V()->close(fd);
    if (!capture)
        return;
    KemVideoCapturerNode node;
    CopyText(node.path, sizeof node.path, path, strlen(path));
    CopyText(node.name, sizeof node.name, (const char*)cap.card, sizeof cap.card);
    if (!node.name[0])
        snprintf(node.name, sizeof node.name, "camera-%d", e->counter);
    // FindNode later compares this id as a string to get back to the node, so the fallbacks must
    // give the same text on each enumeration.
    if (!V()->stableId(path, node.id, sizeof node.id))
    {
        CopyText(node.id, sizeof node.id, (const char*)cap.bus_info, sizeof cap.bus_info);
        if (!node.id[0])
            CopyText(node.id, sizeof node.id, node.name, sizeof node.name);
    }
    CopyText(node.description, sizeof node.description, (const char*)cap.driver, sizeof cap.driver);
    if (!node.description[0])
        snprintf(node.description, sizeof node.description, "unknown");
    // The node lives on this stack frame, so a callback must copy whatever it wants to keep.
    e->fn(e->context, &node);
    ++e->counter;
}

// The node listed under an id, as the enumeration names it.
bool FindNode(const char* id, char* path, size_t size)
{
    struct Find
    {
        const char* id;
        char* path;
        size_t size;
        bool found;
    } find{id, path, size, false};
    // Each lookup lists and opens the nodes anew, so a camera whose path has changed is still
    // found by its id. A listing that fails gives the same result as an id that is not there.
    KemVideoCapturerEnumerateNodes(
        [](void* c, const KemVideoCapturerNode* n) {
            auto* f = static_cast<Find*>(c);
            // The first match wins when several nodes share an id. The callback cannot stop the
            // enumeration, so found makes it pass over the rest.
            if (!f->found && strcmp(n->id, f->id) == 0)
            {
                CopyText(f->path, f->size, n->path, sizeof n->path);
                f->found = true;
            }
        },
        &find);
    return find.found;
}

// One driver capability: pixel format, size and interval range.
struct Capability
{
    uint32_t pixelformat, width, height;
    // Frame intervals in nanoseconds, so minimum is the fastest rate. Both are equal for a
    // discrete interval.
    KemTime minimum, maximum;
};

// Appends one entry per discrete interval, or a single entry for a range. At least one entry is
// added for each size, whatever the driver answers.
void Intervals(int fd, uint32_t pixelformat, uint32_t width, uint32_t height, std::vector<Capability>* out)
{
    bool any = false;
    for (uint32_t index = 0;; ++index)
    {
        v4l2_frmivalenum e;
        memset(&e, 0, sizeof e);
        e.index = index;
        e.pixel_format = pixelformat;
        e.width = width;
        e.height = height;
        // A refused index is how the driver marks the end of its list.
        if (V()->ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0)
            break;
        any = true;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE)
        {
            KemTime t = FractionNs(e.discrete);
            out->push_back({pixelformat, width, height, t, t});
            continue;
        }
        KemTime lo = FractionNs(e.stepwise.min), hi = FractionNs(e.stepwise.max);
        // A range is reported once, at index 0, so the loop ends here. Its step is not kept. An
        // upper end of 0 counts as unbounded and becomes INT64_MAX, which keeps the comparisons in
        // Negotiate and KemVideoCapturerAppendRange simple.
        out->push_back({pixelformat, width, height, lo, hi == 0 ? INT64_MAX : hi});
        break;
    }
    if (!any)
    {
        // A driver without interval enumeration runs at what it was last set to.
        v4l2_streamparm p;
        memset(&p, 0, sizeof p);
        p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        KemTime t = V()->ioctl(fd, VIDIOC_G_PARM, &p) == 0 ? FractionNs(p.parm.capture.timeperframe) : 0;
        if (t == 0)
            t = KEM_VIDEO_CAPTURER_DEFAULT_INTERVAL;
        out->push_back({pixelformat, width, height, t, t});
    }
}

// Every capability of a node, in the driver's order.
std::vector<Capability> Capabilities(int fd)
{
    // The order matters, because Negotiate takes the first entry that fits. A format without any
    // listed size adds nothing, and a node without formats gives an empty vector.
    std::vector<Capability> caps;
    for (uint32_t f = 0;; ++f)
    {
        v4l2_fmtdesc desc;
        memset(&desc, 0, sizeof desc);
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (V()->ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0)
            break;
        for (uint32_t s = 0;; ++s)
        {
            v4l2_frmsizeenum size;
            memset(&size, 0, sizeof size);
            size.index = s;
            size.pixel_format = desc.pixelformat;
            if (V()->ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            {
                Intervals(fd, desc.pixelformat, size.discrete.width, size.discrete.height, &caps);
                continue;
            }
            // A size range offers its two ends; any size between is reached by a custom start.
            Intervals(fd, desc.pixelformat, size.stepwise.min_width, size.stepwise.min_height, &caps);
            // When both ends are the same size, one call is enough; a second would list each
            // interval twice.
            if (size.stepwise.max_width != size.stepwise.min_width ||
                size.stepwise.max_height != size.stepwise.min_height)
                Intervals(fd, desc.pixelformat, size.stepwise.max_width, size.stepwise.max_height, &caps);
            break;
        }
    }
    return caps;
}

struct Buffer
{
    // Null until MapBuffers has mapped it, which is how Release knows what to unmap after a start
    // that failed halfway.
    void* address;
    size_t length;
};

// The running capture: the node, its mapped buffers, the negotiated format and the thread.
struct Capture
{
    // Not owned; it must outlive the capture, since the thread uses its name, its allocator and
    // its frame delivery.
    KemVideoCapturer* device;
    int fd;
    Buffer buffers[kBufferCount];
    uint32_t bufferCount;
    uint32_t pixelformat;
    // The size and row length the driver settled on, which may differ from what was asked.
    uint32_t width, height, bytesPerLine;
    // The result of NeededBytes for the negotiated size. 0 marks compressed or unknown data, whose
    // size Process takes as it comes.
    uint64_t needed;
    KemMediaFormat label; // what the frames carry
    bool decode;          // MJPG decoded into BGRA
    KemMjpegDecoder* decoder;
    std::vector<uint8_t> picture; // decoded or compacted rows
    KemThread thread;
    bool threadStarted;
    // Set before the thread starts and cleared by KemVideoCapturerStop_; Stream only reads it.
    std::atomic<bool> running;
    // Limits the warning about short frames to one per capture, as a driver that sends them may do
    // so at frame rate.
    bool warnedShort;
};

// Undoes a start from any stage and ends a stopped capture. The thread must have been joined or
// never started, because the buffers and the object itself go away here.
void Release(Capture* c)
{
    if (c->fd >= 0)
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming ends first so that the driver no longer fills the buffers about to be
        // unmapped. The result is ignored, since this also runs for captures that never got as far
        // as streaming.
        V()->ioctl(c->fd, VIDIOC_STREAMOFF, &type);
        for (uint32_t i = 0; i < c->bufferCount; ++i)
            if (c->buffers[i].address)
                V()->munmap(c->buffers[i].address, c->buffers[i].length);
        // The count stays 0, which asks the driver to free its buffers; they are unmapped by then.
        v4l2_requestbuffers r;
        memset(&r, 0, sizeof r);
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        V()->ioctl(c->fd, VIDIOC_REQBUFS, &r);
        V()->close(c->fd);
    }
    KemMjpegDecoderDestroy(c->decoder);
    delete c;
}

const char* Name(KemVideoCapturer* d) { return KemStringGetCStr(&d->name); }

// Chooses the driver format for the wanted one and sets it; fills the capture's format.
bool Negotiate(Capture* c, const KemVideoCapturerFormat& w)
{
    KemVideoCapturer* d = c->device;
    std::vector<Capability> caps = Capabilities(c->fd);
    uint32_t wanted = KemMediaFormatGetValue(&w.format);
    const Capability* exact = nullptr;
    // First pass: the same format and size, with the wanted interval inside the capability's
    // range, both ends included.
    for (const Capability& cap : caps)
        if (KemVideoCapturerGetMediaFormatFromPixelFormat(cap.pixelformat) == wanted && cap.width == w.width &&
            cap.height == w.height && cap.minimum <= w.frameInterval && w.frameInterval <= cap.maximum)
        {
            exact = &cap;
            break;
        }
    uint32_t pixelformat = 0;
    bool decode = false;
    if (exact)
        pixelformat = exact->pixelformat;
    else
    {
        // Second pass: the format alone decides. The wanted size and interval still go to the
        // driver below, which is how a size inside a range is reached.
        for (const Capability& cap : caps)
            if (KemVideoCapturerGetMediaFormatFromPixelFormat(cap.pixelformat) == wanted)
            {
                pixelformat = cap.pixelformat;
                break;
            }
        // Decoding comes last, so a camera that delivers BGRA itself is never put through the JPEG
        // decoder.
        if (!pixelformat && wanted == Code("BGRA"))
            for (const Capability& cap : caps)
                if (cap.pixelformat == V4L2_PIX_FMT_MJPEG)
                {
                    pixelformat = cap.pixelformat;
                    decode = true;
                    break;
                }
        if (!pixelformat)
        {
            char code[5];
            VC_LOG(KemLogLevelError, "Unable to find a capture format %s for %s", KemMediaFormatToString(&w.format, code),
                   Name(d));
            return false;
        }
        VC_LOG(KemLogLevelDebug, "Setting custom capture filter parameters for %s: %ldx%ld@%lld per frame", Name(d),
               (long)w.width, (long)w.height, (long long)(w.frameInterval / 100));
    }
    v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = w.width;
    f.fmt.pix.height = w.height;
    f.fmt.pix.pixelformat = pixelformat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may adjust a request instead of refusing it. Another size is accepted and used
    // from here on, but another pixel format is not, because the label and the byte counts depend
    // on it.
    if (V()->ioctl(c->fd, VIDIOC_S_FMT, &f) != 0 || f.fmt.pix.pixelformat != pixelformat || f.fmt.pix.width == 0 ||
        f.fmt.pix.height == 0)
    {
        VC_LOG(KemLogLevelError, "Unable to set format on capture filter %s", Name(d));
        return false;
    }
    // The interval in the driver's 100-ns units, as the wanted format gives it.
    v4l2_streamparm p;
    memset(&p, 0, sizeof p);
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A frame interval of 33333333 ns becomes 333333/10000000 s. The numerator has 32 bits, so
    // longer intervals, such as the INT64_MAX of an unbounded range, are cut to about 429 s.
    p.parm.capture.timeperframe = {(uint32_t)std::min<KemTime>(w.frameInterval / 100, UINT32_MAX), 10000000u};
    // A refusal is only logged: the camera then runs at its own rate and the capture still works.
    if (V()->ioctl(c->fd, VIDIOC_S_PARM, &p) != 0)
        VC_LOG(KemLogLevelWarning, "Unable to set the frame interval of %s: %s", Name(d), strerror(errno));
    c->pixelformat = pixelformat;
    c->width = f.fmt.pix.width;
    c->height = f.fmt.pix.height;
    c->bytesPerLine = f.fmt.pix.bytesperline;
    c->decode = decode;
    c->needed = NeededBytes(pixelformat, c->width, c->height);
    // Frames are labelled with what the receiver gets, so decoded MJPG carries "BGRA".
    KemMediaFormatConstruct(&c->label, decode ? Code("BGRA") : KemVideoCapturerGetMediaFormatFromPixelFormat(pixelformat));
    if (c->width != w.width || c->height != w.height)
        VC_LOG(KemLogLevelInfo, "Video capturer %s delivers %ux%u for the %ux%u asked", Name(d), c->width, c->height,
               w.width, w.height);
    if (decode)
    {
        c->decoder = KemMjpegDecoderCreate();
        // What was set up so far stays in the capture; KemVideoCapturerStart_ releases it when
        // this returns false.
        if (!c->decoder)
            return false;
        c->picture.resize((size_t)c->width * c->height * 4);
    }
    else if (c->needed && !Planar(pixelformat) && c->bytesPerLine > c->needed / c->height)
        c->picture.resize(c->needed); // rows padded by the driver are compacted
    return true;
}

bool MapBuffers(Capture* c)
{
    v4l2_requestbuffers r;
    memset(&r, 0, sizeof r);
    r.count = kBufferCount;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    if (V()->ioctl(c->fd, VIDIOC_REQBUFS, &r) != 0 || r.count == 0)
        return false;
    // The driver may grant fewer or more buffers than asked. The count is stored before the loop
    // so that Release also covers a mapping that fails partway.
    c->bufferCount = std::min<uint32_t>(r.count, kBufferCount);
    for (uint32_t i = 0; i < c->bufferCount; ++i)
    {
        v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (V()->ioctl(c->fd, VIDIOC_QUERYBUF, &b) != 0)
            return false;
        c->buffers[i].length = b.length;
        c->buffers[i].address = V()->mmap(c->fd, b.length, b.m.offset);
        // Each buffer is queued as soon as it is mapped, so the driver has places to write to when
        // streaming starts.
        if (!c->buffers[i].address || V()->ioctl(c->fd, VIDIOC_QBUF, &b) != 0)
            return false;
    }
    return true;
}

// One dequeued buffer to one delivered frame.
void Process(Capture* c, const uint8_t* data, size_t size, KemTime time)
{
    KemVideoCapturer* d = c->device;
    const uint8_t* payload = data;
    size_t payloadSize = size;
    if (c->decode)
    {
        // The decoder writes rows of width * 4 bytes into picture, which Negotiate sized for
        // exactly that. A picture that fails is dropped and the capture goes on.
        if (!KemMjpegDecoderDecodeBgra(c->decoder, data, size, c->picture.data(), c->width * 4, c->width, c->height))
        {
            VC_LOG(KemLogLevelWarning, "Video capturer %s dropped a picture that does not decode to %ux%u", Name(d),
                   c->width, c->height);
            return;
        }
        payload = c->picture.data();
        payloadSize = c->picture.size();
    }
    else if (c->needed)
    {
        // For planar formats rowBytes and stride stay 0, and the whole picture size is what is
        // required.
        uint64_t rowBytes = Planar(c->pixelformat) ? 0 : c->needed / c->height;
        uint64_t stride = rowBytes && c->bytesPerLine > rowBytes ? c->bytesPerLine : rowBytes;
        // The last row needs no padding after it. For YUYV at 640x480 with 1344 bytes per line,
        // rowBytes is 1280 and 1344 * 479 + 1280 = 645056 bytes are required.
        uint64_t required = rowBytes ? stride * (c->height - 1) + rowBytes : c->needed;
        if (size < required)
        {
            if (!c->warnedShort)
                VC_LOG(KemLogLevelWarning, "Video capturer %s dropped a frame of %zu bytes: %ux%u needs %llu", Name(d),
                       size, c->width, c->height, (unsigned long long)required);
            c->warnedShort = true;
            return;
        }
        // True just when Negotiate found padded rows and sized picture for the compacted image;
        // the two conditions must stay in step, or the copy runs past the vector.
        if (stride != rowBytes)
        {
            for (uint32_t y = 0; y < c->height; ++y)
                memcpy(c->picture.data() + y * rowBytes, data + y * stride, rowBytes);
            payload = c->picture.data();
        }
        // Bytes the driver reports beyond the picture are left out of the frame.
        payloadSize = c->needed;
    }
    else if (size == 0)
        return;
    KemVideoFrame frame;
    if (!KemVideoFrameConstructFromImage(&frame, payload, (uint32_t)payloadSize, &c->label, (int32_t)c->width,
                                         (int32_t)c->height, 1, 1, time, KemTimeGetCurrentWallClockTime(),
                                         d->allocator))
        return;
    // The payload points into the driver's buffer or into picture, and the next frame may
    // overwrite either, so the frame is destroyed before this function returns.
    KemVideoCapturerDeliverFrame(d, &frame);
    KemVideoFrameDestruct(&frame);
}

// Takes filled buffers, passes them to Process and gives them back until running is cleared or the
// device fails. After a failure the thread ends by itself, but the capture stays in backEnd until
// KemVideoCapturerStop_ joins and frees it.
int32_t Stream(KemThread*, void* argument)
{
    auto* c = static_cast<Capture*>(argument);
    while (c->running.load(std::memory_order_acquire))
    {
        int ready = V()->poll(c->fd, kPollMs);
        if (ready < 0)
        {
            VC_LOG(KemLogLevelError, "Video capturer %s lost its device", Name(c->device));
            break;
        }
        if (ready == 0)
            continue;
        v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (V()->ioctl(c->fd, VIDIOC_DQBUF, &b) != 0)
        {
            // No buffer was ready after all, which is no error, so the loop waits again.
            if (errno == EAGAIN)
                continue;
            VC_LOG(KemLogLevelError, "Video capturer %s cannot take a buffer: %s", Name(c->device), strerror(errno));
            break;
        }
        // A buffer flagged as faulty is not delivered, but it still goes back to the driver below;
        // otherwise each one would shrink the queue.
        if (b.index < c->bufferCount && !(b.flags & V4L2_BUF_FLAG_ERROR))
        {
            KemTime time = (KemTime)b.timestamp.tv_sec * KEM_TIME_NS_PER_S + (KemTime)b.timestamp.tv_usec * 1000;
            // Only a monotonic stamp can be compared with KemTimeGetCurrentMonotonicTime, so any
            // other stamp, or none, is replaced by the current time of that clock.
            if (time == 0 || (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
                time = KemTimeGetCurrentMonotonicTime();
            // The reported size is capped at the mapped length, so Process cannot read past the
            // mapping.
            size_t used = std::min<size_t>(b.bytesused, c->buffers[b.index].length);
            Process(c, static_cast<const uint8_t*>(c->buffers[b.index].address), used, time);
        }
        // The buffer goes back only after Process has returned, so the driver does not write into
        // a picture that is still being delivered.
        if (V()->ioctl(c->fd, VIDIOC_QBUF, &b) != 0)
        {
            VC_LOG(KemLogLevelError, "Video capturer %s cannot give a buffer back: %s", Name(c->device),
                   strerror(errno));
            break;
        }
    }
    return 0;
}
} // namespace

uint32_t KemVideoCapturerGetMediaFormatFromPixelFormat(uint32_t pixelformat)
{
    switch (pixelformat)
    {
    case V4L2_PIX_FMT_YUYV:
        return Code("YUY2");
    case V4L2_PIX_FMT_MJPEG:
        return Code("MJPG");
    case V4L2_PIX_FMT_YUV420:
        return Code("I420");
    case V4L2_PIX_FMT_YVU420:
        return Code("YV12");
    case V4L2_PIX_FMT_BGR24:
        return Code("24BG");
    // Both 32-bit formats store blue, green, red and a fourth byte, which is alpha only in ABGR32.
    // Separate codes let Negotiate tell them apart.
    case V4L2_PIX_FMT_XBGR32:
        return Code("ARGB");
    case V4L2_PIX_FMT_ABGR32:
        return Code("BGRA");
    case V4L2_PIX_FMT_RGB565:
        return Code("L565");
    case V4L2_PIX_FMT_SGRBG8:
        return Code("BYR1");
    case V4L2_PIX_FMT_SGRBG16:
        return Code("BYR2");
    default:
        return pixelformat; // NV12, UYVY, ... are the same codes
    }
}

bool KemVideoCapturerAppendRange(KemVideoCapturer* d, const uint32_t* mediaFormats, uint32_t count, uint32_t width,
                                 uint32_t height, KemTime minimum, KemTime maximum)
{
    if (minimum > maximum)
    {
        VC_LOG(KemLogLevelWarning,
               "Video Capturer %s (%s) has a capability with an invalid frame interval range [%lld - %lld].  Using "
               "[%lld - %lld] instead.",
               Name(d), KemStringGetCStr(&d->id), (long long)minimum, (long long)maximum, (long long)maximum,
               (long long)maximum);
        minimum = maximum;
    }
    // Adds one interval for each media format, so the formats of one interval stand next to each
    // other in the vector.
    auto push = [&](KemTime interval) {
        for (uint32_t i = 0; i < count; ++i)
        {
            KemMediaFormat m;
            KemMediaFormatConstruct(&m, mediaFormats[i]);
            KemVideoCapturerFormat f;
            KemVideoCapturerFormatConstruct(&f, &m, width, height, interval);
            if (!KemVector_KemVideoCapturerFormatPushBack(&d->formats, &f))
                return false;
        }
        return true;
    };
    if (!push(maximum))
        return false;
    if (minimum == maximum)
        return true;
    // The margin keeps out standard rates that nearly equal an end of the range. For 33333333 to
    // 200000000 the result is 200000000, 100000000, 66666666, 50000000, 40000000 and, from the
    // last push, 33333333.
    for (KemTime t : kStandardIntervals)
        if (t - minimum > 1000 && maximum - t > 1000 && !push(t))
            return false;
    return push(minimum);
}

bool KemVideoCapturerEnumerateNodes(KemVideoCapturerNodeFn fn, void* context)
{
    // The counter starts at 0 for each enumeration, so a "camera-%d" name depends on the order in
    // which the nodes are listed.
    Enumeration e{fn, context, 0};
    return V()->listNodes(&OnNode, &e);
}

KemVideoCapturer* KemVideoCapturerConstruct_(KemVideoCapturer* d)
{
    d->backEnd = nullptr;
    char path[64];
    if (!FindNode(KemStringGetCStr(&d->id), path, sizeof path))
        return nullptr;
    int fd = V()->open(path);
    if (fd < 0)
    {
        VC_LOG(KemLogLevelError, "BindToObject failed for component %s", Name(d));
        return nullptr;
    }
    std::vector<Capability> caps = Capabilities(fd);
    // The node is open only while its formats are read; KemVideoCapturerStart_ finds and opens it
    // again.
    V()->close(fd);
    for (const Capability& c : caps)
    {
        uint32_t formats[2] = {KemVideoCapturerGetMediaFormatFromPixelFormat(c.pixelformat), Code("BGRA")};
        // An MJPEG capability is listed twice, as "MJPG" and as "BGRA". Negotiate must be able to
        // serve the second by decoding.
        uint32_t n = c.pixelformat == V4L2_PIX_FMT_MJPEG ? 2 : 1;
        // Drops capabilities whose interval was unusable (FractionNs gave 0), since they would
        // turn into formats without a frame rate.
        if (c.minimum <= 0)
            continue;
        if (!KemVideoCapturerAppendRange(d, formats, n, c.width, c.height, c.minimum, c.maximum))
            return nullptr;
    }
    return d;
}

bool KemVideoCapturerStart_(KemVideoCapturer* d)
{
    // The parentheses zero the plain members, so bufferCount and the buffer addresses are 0 if
    // Release runs early.
    auto* c = new (std::nothrow) Capture();
    if (!c)
        return false;
    c->device = d;
    // 0 is a valid descriptor, so -1 tells Release that no node was opened.
    c->fd = -1;
    char path[64];
    if (!FindNode(KemStringGetCStr(&d->id), path, sizeof path) || (c->fd = V()->open(path)) < 0)
    {
        VC_LOG(KemLogLevelError, "IMoniker::BindToObject failed for video capturer %s", Name(d));
        Release(c);
        return false;
    }
    if (!Negotiate(c, d->currentFormat) || !MapBuffers(c))
    {
        Release(c);
        return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming starts only after MapBuffers has queued the buffers and before the thread exists,
    // so a refusal needs no join.
    if (V()->ioctl(c->fd, VIDIOC_STREAMON, &type) != 0)
    {
        VC_LOG(KemLogLevelError, "Video capturer %s cannot start streaming: %s", Name(d), strerror(errno));
        Release(c);
        return false;
    }
    // Must come before the thread starts, or Stream could see false at its first check and end at
    // once.
    c->running.store(true);
    int32_t middle = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&c->thread, "KemVideoCapturer", middle, 0, &Stream, c))
    {
        Release(c);
        return false;
    }
    if (!KemThreadStart(&c->thread))
    {
        // The thread was constructed but never ran, so it is destroyed without a join.
        KemThreadDestruct(&c->thread);
        Release(c);
        return false;
    }
    // Stored only once everything has succeeded, so a failed start leaves nothing for
    // KemVideoCapturerStop_ to do. Frames may already be arriving by now.
    d->backEnd = c;
    return true;
}

// Must not be called from the delivery of a frame: that runs on the capture thread, which would
// then wait for itself.
bool KemVideoCapturerStop_(KemVideoCapturer* d)
{
    Capture* c;
    {
        // The lock covers only taking the pointer, so of two concurrent stops just one gets the
        // capture. The join happens after the lock is released, so a delivery that needs the lock
        // can still finish.
        KemMutexGuard hold(&d->deviceLock);
        c = static_cast<Capture*>(d->backEnd);
        d->backEnd = nullptr;
    }
    if (!c)
        return true;
    c->running.store(false, std::memory_order_release);
    KemThreadJoin(&c->thread);
    KemThreadDestruct(&c->thread);
    Release(c);
    return true;
}

void KemVideoCapturerDestruct_(KemVideoCapturer* d) { KemVideoCapturerStop_(d); }

bool KemVideoCapturerIsCapturing_(KemVideoCapturer* d) { return d->backEnd != nullptr; }

bool KemVideoCapturerShowSettingsDialog_(KemVideoCapturer*, void*) { return false; }

namespace
{
// The camera's node opened for its controls (a second descriptor beside a running capture's,
// as V4L2 allows); -1 when the camera is not there.
int OpenControls(const char* id)
{
    char path[256];
    if (!id || !FindNode(id, path, sizeof path))
        return -1;
    return V()->open(path);
}
} // namespace

uint32_t KemVideoCapturerGetControls(const char* id, KemVideoCapturerControl* controls, uint32_t max)
{
    if (!controls || max == 0)
        return 0;
    const int fd = OpenControls(id);
    if (fd < 0)
        return 0;
    uint32_t count = 0;
    v4l2_queryctrl q{};
    // With this flag the driver answers with the next control above the given id, so starting from
    // 0 finds the first one.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Bounded: a driver that answered the same control again would not end the walk otherwise.
    for (int guard = 0; guard < 1024 && count < max && V()->ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0; ++guard)
    {
        const uint32_t id = q.id;
        const bool kind = q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN;
        // Skips controls that cannot be both read and changed at the moment, so the list may
        // differ between calls as the camera's modes change.
        const bool usable = !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_READ_ONLY |
                                         V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_GRABBED));
        v4l2_control c{};
        c.id = id;
        if (kind && usable && q.maximum >= q.minimum && V()->ioctl(fd, VIDIOC_G_CTRL, &c) == 0)
        {
            KemVideoCapturerControl& out = controls[count++];
            memset(&out, 0, sizeof out);
            out.id = id;
            CopyText(out.name, sizeof out.name, (const char*)q.name, sizeof q.name);
            out.onOff = q.type == V4L2_CTRL_TYPE_BOOLEAN;
            out.minimum = out.onOff ? 0 : q.minimum;
            out.maximum = out.onOff ? 1 : q.maximum;
            // A step of 0 or less becomes 1, so callers can count or divide by it.
            out.step = q.step > 0 ? q.step : 1;
            // A default outside the range is pulled to the nearest end: 300 in a range of 0 to 255
            // becomes 255. The current value below is passed on as read.
            out.defaultValue = std::min(std::max(q.default_value, out.minimum), out.maximum);
            out.value = c.value;
        }
        // Continues from the id just answered, whether it was listed or skipped.
        const uint32_t next = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        memset(&q, 0, sizeof q);
        q.id = next;
    }
    V()->close(fd);
    return count;
}

bool KemVideoCapturerSetControl(const char* id, uint32_t control, int32_t value, int32_t* kept)
{
    const int fd = OpenControls(id);
    if (fd < 0)
        return false;
    v4l2_control c{};
    c.id = control;
    c.value = value;
    // The driver decides whether the value is allowed; it is not checked against the control's
    // range here.
    const bool set = V()->ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
    if (!set)
        VC_LOG(KemLogLevelWarning, "Camera %s refused control %08x = %d: %s", id, control, (int)value, strerror(errno));
    else
    {
        // The driver may write back what it kept; a read tells for those that do not.
        v4l2_control now{};
        now.id = control;
        if (V()->ioctl(fd, VIDIOC_G_CTRL, &now) == 0)
            c.value = now.value;
        // Written only on success, and kept may be null when the caller does not need the value.
        if (kept)
            *kept = c.value;
    }
    V()->close(fd);
    return set;
}

bool KemVideoCapturerRegisterSuspendCallbacks_(KemVideoCapturer*) { return true; }

bool KemVideoCapturerDirectShowInitialize() { return true; }
