// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "v4l2/PlatformV4l2Memory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// One simulated camera: its description, the agreed format and interval, the buffers and the
// frames a test has pushed. A frame reaches the caller when DQBUF pairs the oldest frame with the
// oldest queued buffer. State that changes after the device is added is guarded by g_lock.
struct PlatformV4l2MemoryDevice
{
    PlatformV4l2MemoryDescription d;
    std::string path;
    bool present = true;
    // All zero until the first Open fills it from the description; a width of 0 marks that state.
    v4l2_pix_format format{};
    v4l2_fract interval{1, 30};
    struct Buffer
    {
        std::vector<uint8_t> memory;
        bool queued = false;
        v4l2_buffer last{};
    };
    std::vector<Buffer> buffers;
    // Points into buffers, so it must be emptied before buffers is cleared or resized; REQBUFS and
    // Close both keep that order.
    std::deque<Buffer*> queue;
    bool streaming = false;
    // The descriptor whose REQBUFS holds the buffers: only its close ends the stream, as a
    // driver's, so that another descriptor (a control panel, a list refresh) may come and go.
    int owner = -1;
    uint32_t sequence = 0;
    struct Frame
    {
        std::vector<uint8_t> data;
        uint64_t timestamp;
    };
    // Survives the end of a stream: neither STREAMOFF nor Close empties it, and frames pushed
    // before STREAMON wait here for the first DQBUF.
    std::deque<Frame> frames;
    // Holds only values that were set; for an id without an entry the description's default
    // applies.
    std::map<uint32_t, int32_t> values;
    std::vector<PlatformV4l2MemoryControlSet> sets;
};

namespace
{
std::mutex g_lock;
// Signalled when something a Poll may be waiting on changes, such as a pushed frame, a queued
// buffer or a removed device.
std::condition_variable g_wake;
// The unique_ptr keeps a device at a fixed address while the vector grows, which matters because
// g_fds and the callers of PlatformV4l2MemoryAdd hold raw pointers.
std::vector<std::unique_ptr<PlatformV4l2MemoryDevice>> g_devices;
std::map<int, PlatformV4l2MemoryDevice*> g_fds;
// These numbers are keys of g_fds, not kernel descriptors. Reset does not wind the counter back,
// so a descriptor from before it is not mistaken for one opened later.
int g_nextFd = 1000;
uint32_t g_listCount = 0;
bool g_failList = false;
// Counts changes to the device list. A watch remembers the count it last saw, so several watches
// can each notice the same change.
uint64_t g_changes = 0;
std::map<int, uint64_t> g_watches;
int g_nextWatch = 1;
bool g_watchAvailable = true;

// Doubled so that the 4:2:0 formats, at 1.5 bytes a pixel, stay whole numbers: NV12 gives 3, and a
// 640x480 picture takes 640 * 480 * 3 / 2 = 460800 bytes.
uint32_t BytesPerPixelTimes2(uint32_t pixelformat)
{
    switch (pixelformat)
    {
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_GREY:
        return 2;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
        return 3;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return 6;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
        return 8;
    default:
        return 4; // YUYV, UYVY, 16-bit Bayer, and room for a compressed picture
    }
}

void FillFormat(PlatformV4l2MemoryDevice* dev, uint32_t pixelformat, uint32_t width, uint32_t height)
{
    v4l2_pix_format& f = dev->format;
    f = {};
    f.width = width;
    f.height = height;
    f.pixelformat = pixelformat;
    f.field = V4L2_FIELD_NONE;
    bool planar = pixelformat == V4L2_PIX_FMT_NV12 || pixelformat == V4L2_PIX_FMT_YUV420 ||
                  pixelformat == V4L2_PIX_FMT_YVU420;
    bool compressed = pixelformat == V4L2_PIX_FMT_MJPEG || pixelformat == V4L2_PIX_FMT_JPEG;
    // A planar format reports the line of its first plane, one byte a pixel, and compressed data
    // has no fixed line length. YUYV at a width of 640 gives 640 * 4 / 2 = 1280.
    f.bytesperline = compressed ? 0 : planar ? width : width * BytesPerPixelTimes2(pixelformat) / 2;
    // REQBUFS allocates this many bytes for a buffer, so it is also the limit for a compressed
    // picture.
    f.sizeimage = width * height * BytesPerPixelTimes2(pixelformat) / 2;
    f.colorspace = V4L2_COLORSPACE_SRGB;
}

const PlatformV4l2MemoryFormat* FindFormat(PlatformV4l2MemoryDevice* dev, uint32_t pixelformat)
{
    for (const auto& f : dev->d.formats)
        if (f.pixelformat == pixelformat)
            return &f;
    return nullptr;
}

// Brings v into the range first, so that v - lo cannot wrap below zero, then rounds down to a step
// counted from lo, not from 0. With lo 320, hi 1920 and step 16, 645 becomes 320 + 325 / 16 * 16 =
// 640. A step of 0 or 1 leaves the value as clamped.
uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi, uint32_t step)
{
    v = std::min(std::max(v, lo), hi);
    if (step > 1)
        v = lo + (v - lo) / step * step;
    return v;
}

// The size the driver takes for a wanted one: the nearest it supports.
void Adjust(const PlatformV4l2MemoryFormat& f, uint32_t* width, uint32_t* height)
{
    // Distance is the difference in width plus the difference in height. For a wanted 1000x700,
    // 640x480 is 360 + 220 = 580 away and 1280x720 is 280 + 20 = 300 away, so 1280x720 is taken. A
    // format without sizes leaves the wanted size as it was.
    uint64_t best = UINT64_MAX;
    uint32_t bw = *width, bh = *height;
    for (const auto& s : f.sizes)
    {
        uint32_t w = s.width, h = s.height;
        if (s.stepwise)
        {
            w = Clamp(*width, s.width, s.maxWidth, s.stepWidth);
            h = Clamp(*height, s.height, s.maxHeight, s.stepHeight);
        }
        uint64_t distance = (uint64_t)std::abs((int64_t)w - *width) + (uint64_t)std::abs((int64_t)h - *height);
        // Strictly less, so of two equally near sizes the one listed first wins.
        if (distance < best)
        {
            best = distance;
            bw = w;
            bh = h;
        }
    }
    *width = bw;
    *height = bh;
}

// Accepts a null format, so the result of FindFormat can be passed straight in. A stepwise entry
// matches on its range alone, without regard to the step.
const PlatformV4l2MemorySize* FindSize(const PlatformV4l2MemoryFormat* f, uint32_t width, uint32_t height)
{
    if (!f)
        return nullptr;
    for (const auto& s : f->sizes)
        if (s.stepwise ? width >= s.width && width <= s.maxWidth && height >= s.height && height <= s.maxHeight
                       : s.width == width && s.height == height)
            return &s;
    return nullptr;
}

// Reports an error the way the system calls do, so callers read errno alike with either backend.
int Fail(int error)
{
    errno = error;
    return -1;
}

// The caller must hold g_lock. A descriptor that was closed, or dropped by a Reset, gives null;
// one whose device was removed still finds it, which is how Ioctl can tell ENODEV from EBADF.
PlatformV4l2MemoryDevice* Device(int fd)
{
    auto it = g_fds.find(fd);
    return it == g_fds.end() ? nullptr : it->second;
}

int Open(const char* path)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& d : g_devices)
        if (d->present && d->path == path)
        {
            if (d->d.failOpen)
                return Fail(EBUSY);
            int fd = g_nextFd++;
            g_fds[fd] = d.get();
            // Gives the device a current format at its first open, so that G_FMT and REQBUFS have
            // a real size to work with. Later opens keep whatever S_FMT has chosen since.
            if (d->format.width == 0 && !d->d.formats.empty() && !d->d.formats[0].sizes.empty())
                FillFormat(d.get(), d->d.formats[0].pixelformat, d->d.formats[0].sizes[0].width,
                           d->d.formats[0].sizes[0].height);
            return fd;
        }
    return Fail(ENOENT);
}

// Takes the buffers back from the queue without freeing them, so they can be queued again for the
// next start. The caller must hold g_lock.
void StopStreaming(PlatformV4l2MemoryDevice* dev)
{
    dev->streaming = false;
    dev->queue.clear();
    for (auto& b : dev->buffers)
        b.queued = false;
}

void Close(int fd)
{
    std::lock_guard<std::mutex> g(g_lock);
    PlatformV4l2MemoryDevice* dev = Device(fd);
    if (!dev)
        return;
    g_fds.erase(fd);
    // With no owner (-1) the close of any descriptor goes on to the clean-up below, which then
    // finds no buffers to free.
    if (dev->owner >= 0 && dev->owner != fd)
        return;
    StopStreaming(dev);
    dev->buffers.clear();
    dev->owner = -1;
    g_wake.notify_all();
}

// Answers the requests that only read the description and change no device state. The caller
// enumerates by raising index from 0 until EINVAL marks the end of the list.
int Enumerate(PlatformV4l2MemoryDevice* dev, unsigned long request, void* argument)
{
    switch (request)
    {
    case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(argument);
        memset(c, 0, sizeof *c);
        // The copy stops one byte short of the field, and the memset above has left a zero there,
        // so a long name is cut but still terminated.
        strncpy((char*)c->driver, dev->d.driver.c_str(), sizeof c->driver - 1);
        strncpy((char*)c->card, dev->d.card.c_str(), sizeof c->card - 1);
        strncpy((char*)c->bus_info, dev->d.busInfo.c_str(), sizeof c->bus_info - 1);
        c->version = 0x060100;
        c->device_caps = dev->d.capabilities;
        c->capabilities = dev->d.capabilities | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= dev->d.formats.size())
            return Fail(EINVAL);
        // The index is input and output in the same record, so it is kept aside before the record
        // is cleared.
        uint32_t index = f->index;
        memset(f, 0, sizeof *f);
        f->index = index;
        f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f->pixelformat = dev->d.formats[index].pixelformat;
        if (f->pixelformat == V4L2_PIX_FMT_MJPEG)
            f->flags = V4L2_FMT_FLAG_COMPRESSED;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(argument);
        const PlatformV4l2MemoryFormat* f = FindFormat(dev, s->pixel_format);
        if (!f || s->index >= f->sizes.size())
            return Fail(EINVAL);
        const PlatformV4l2MemorySize& z = f->sizes[s->index];
        if (z.stepwise)
        {
            if (s->index > 0)
                return Fail(EINVAL); // a driver reports one stepwise range
            // Two zero steps in the description mean that any size in the range is allowed; V4L2
            // reports such a range as continuous, with steps of 1.
            bool continuous = z.stepWidth == 0 && z.stepHeight == 0;
            s->type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
            s->stepwise = {z.width, z.maxWidth, continuous ? 1 : z.stepWidth,
                           z.height, z.maxHeight, continuous ? 1 : z.stepHeight};
        }
        else
        {
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {z.width, z.height};
        }
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(argument);
        const PlatformV4l2MemorySize* z = FindSize(FindFormat(dev, i->pixel_format), i->width, i->height);
        if (!z)
            return Fail(EINVAL);
        // A range is a single entry, so only index 0 is answered; discrete intervals are numbered
        // one by one below.
        if (z->intervalRange)
        {
            if (i->index > 0)
                return Fail(EINVAL);
            i->type = z->intervalContinuous ? V4L2_FRMIVAL_TYPE_CONTINUOUS : V4L2_FRMIVAL_TYPE_STEPWISE;
            i->stepwise = {z->minInterval, z->maxInterval, z->intervalContinuous ? v4l2_fract{1, 1} : z->stepInterval};
            return 0;
        }
        if (i->index >= z->intervals.size())
            return Fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = z->intervals[i->index];
        return 0;
    }
    }
    return Fail(ENOTTY);
}

const PlatformV4l2MemoryControl* FindControl(PlatformV4l2MemoryDevice* dev, uint32_t id)
{
    for (const PlatformV4l2MemoryControl& c : dev->d.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Serves QUERYCTRL first; what follows handles G_CTRL and S_CTRL, which share the v4l2_control
// record and the lookup by id.
int Control(PlatformV4l2MemoryDevice* dev, unsigned long request, void* argument)
{
    if (request == VIDIOC_QUERYCTRL)
    {
        auto* q = static_cast<v4l2_queryctrl*>(argument);
        const PlatformV4l2MemoryControl* c = nullptr;
        // Searches the whole list, so the description need not be sorted. With ids 5, 9 and 7, a
        // walk that starts from 0 yields 5, 7 and 9, and then EINVAL ends it.
        if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL)
        {
            // The control with the next higher id, as drivers enumerate them.
            const uint32_t after = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            for (const PlatformV4l2MemoryControl& k : dev->d.controls)
                if (k.id > after && (!c || k.id < c->id))
                    c = &k;
        }
        else
            c = FindControl(dev, q->id);
        if (!c)
            return Fail(EINVAL);
        uint32_t id = c->id;
        std::memset(q, 0, sizeof(*q));
        q->id = id;
        q->type = c->type;
        if (c->name.empty())
            std::snprintf(reinterpret_cast<char*>(q->name), sizeof(q->name), "control %08x", id);
        else
            std::snprintf(reinterpret_cast<char*>(q->name), sizeof(q->name), "%s", c->name.c_str());
        q->minimum = c->minimum;
        q->maximum = c->maximum;
        q->step = c->step;
        q->default_value = c->defaultValue;
        q->flags = c->writeOnly ? V4L2_CTRL_FLAG_WRITE_ONLY : 0;
        return 0;
    }
    auto* v = static_cast<v4l2_control*>(argument);
    const PlatformV4l2MemoryControl* c = FindControl(dev, v->id);
    if (!c)
        return Fail(EINVAL);
    if (request == VIDIOC_G_CTRL)
    {
        if (c->writeOnly)
            return Fail(EACCES);
        auto it = dev->values.find(c->id);
        v->value = it == dev->values.end() ? c->defaultValue : it->second;
        return 0;
    }
    // A forced failure leaves no trace: neither the value nor the list of sets changes.
    if (c->failSet)
        return Fail(EIO);
    // Works in 64 bits so that adding half a step near the ends of the 32-bit range cannot
    // overflow.
    int64_t value = std::min<int64_t>(std::max<int64_t>(v->value, c->minimum), c->maximum);
    // Rounds to the nearest step counted from the minimum: with minimum 0 and step 10, 47 becomes
    // (47 + 5) / 10 * 10 = 50. Rounding can pass the maximum, for instance 25 becomes 30 when the
    // maximum is 25, hence the second limit after it.
    if (c->step > 1)
        value = c->minimum + (value - c->minimum + c->step / 2) / c->step * c->step;
    value = std::min<int64_t>(value, c->maximum);
    // The caller gets back the value that was really applied.
    v->value = static_cast<int32_t>(value);
    // A write-only control keeps no value, but the set is still recorded below, where a test can
    // see it.
    if (!c->writeOnly)
        dev->values[c->id] = v->value;
    uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    dev->sets.push_back({c->id, v->value, now});
    return 0;
}

// Holds g_lock for the whole request, so Enumerate and Control run under it and must not take it
// themselves.
int Ioctl(int fd, unsigned long request, void* argument)
{
    std::lock_guard<std::mutex> g(g_lock);
    PlatformV4l2MemoryDevice* dev = Device(fd);
    if (!dev)
        return Fail(EBADF);
    if (!dev->present)
        return Fail(ENODEV);
    switch (request)
    {
    case VIDIOC_QUERYCAP:
    case VIDIOC_ENUM_FMT:
    case VIDIOC_ENUM_FRAMESIZES:
    case VIDIOC_ENUM_FRAMEINTERVALS:
        return Enumerate(dev, request, argument);
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        if (request == VIDIOC_G_FMT)
        {
            f->fmt.pix = dev->format;
            return 0;
        }
        // Existing buffers were sized from the current format, so the format stays fixed until
        // they are released with a REQBUFS of 0 or by the owner's close.
        if (dev->streaming || !dev->buffers.empty())
            return Fail(EBUSY);
        const PlatformV4l2MemoryFormat* wanted = FindFormat(dev, f->fmt.pix.pixelformat);
        // An unknown pixel format is not an error: the first format of the description is offered
        // instead, and the caller sees the change in the returned record.
        if (!wanted)
            wanted = dev->d.formats.empty() ? nullptr : &dev->d.formats[0];
        if (!wanted)
            return Fail(EINVAL);
        uint32_t w = f->fmt.pix.width, h = f->fmt.pix.height;
        Adjust(*wanted, &w, &h);
        // FillFormat writes into the device itself, so a try computes its answer there and then
        // puts the previous format back.
        v4l2_pix_format saved = dev->format;
        FillFormat(dev, wanted->pixelformat, w, h);
        f->fmt.pix = dev->format;
        if (request == VIDIOC_TRY_FMT)
            dev->format = saved;
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(argument);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        // A fraction with a zero part leaves the interval alone. Both requests answer with the
        // interval now in force.
        if (request == VIDIOC_S_PARM && p->parm.capture.timeperframe.denominator != 0 &&
            p->parm.capture.timeperframe.numerator != 0)
            dev->interval = p->parm.capture.timeperframe;
        memset(&p->parm, 0, sizeof p->parm);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = dev->interval;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
            return Fail(EINVAL);
        // Buffers belong to one descriptor at a time. The owner may ask again once streaming has
        // stopped, which replaces its buffers.
        if (dev->streaming || (dev->owner >= 0 && dev->owner != fd))
            return Fail(EBUSY);
        uint32_t count = std::min<uint32_t>(r->count, 32);
        // The queue is emptied first because its pointers lead into the vector that is rebuilt
        // next. Addresses handed out by Map end here too.
        dev->queue.clear();
        dev->buffers.clear();
        dev->buffers.resize(count);
        // A count of 0 frees the buffers and gives up ownership, so another descriptor may then
        // request its own.
        dev->owner = count > 0 ? fd : -1;
        for (auto& b : dev->buffers)
            b.memory.assign(dev->format.sizeimage, 0);
        r->count = count;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= dev->buffers.size())
            return Fail(EINVAL);
        auto& buf = dev->buffers[b->index];
        if (request == VIDIOC_QUERYBUF)
        {
            uint32_t index = b->index;
            memset(b, 0, sizeof *b);
            b->index = index;
            b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b->memory = V4L2_MEMORY_MMAP;
            b->length = (uint32_t)buf.memory.size();
            // A token for Map rather than a position in memory: buffer 2 gets 8192 and Map divides
            // by 4096 to find it again, however large the buffers are.
            b->m.offset = index * 4096u;
            return 0;
        }
        // A buffer may stand in the queue only once; otherwise two frames could be written to it
        // before the caller had read the first.
        if (buf.queued)
            return Fail(EINVAL);
        buf.queued = true;
        dev->queue.push_back(&buf);
        g_wake.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (!dev->streaming)
            return Fail(EINVAL);
        // Does not wait, like a descriptor opened with O_NONBLOCK; Poll is the call that waits.
        if (dev->queue.empty() || dev->frames.empty())
            return Fail(EAGAIN);
        auto* buf = dev->queue.front();
        dev->queue.pop_front();
        buf->queued = false;
        auto& frame = dev->frames.front();
        // A frame longer than the buffer is cut, and bytesused tells the length that was copied.
        // After a shorter frame the rest of the buffer keeps its old bytes.
        size_t n = std::min(frame.data.size(), buf->memory.size());
        if (n)
            memcpy(buf->memory.data(), frame.data.data(), n);
        memset(b, 0, sizeof *b);
        // The queue holds pointers, so the index is recovered from the distance to the first
        // buffer.
        b->index = (uint32_t)(buf - dev->buffers.data());
        b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b->memory = V4L2_MEMORY_MMAP;
        b->bytesused = (uint32_t)n;
        b->length = (uint32_t)buf->memory.size();
        b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_MAPPED;
        b->sequence = dev->sequence++;
        // Splits nanoseconds into seconds and microseconds: 2345678901 becomes 2 s and 345678 us,
        // and the last 901 ns are dropped.
        b->timestamp.tv_sec = (long)(frame.timestamp / 1000000000u);
        b->timestamp.tv_usec = (long)(frame.timestamp % 1000000000u / 1000u);
        dev->frames.pop_front();
        return 0;
    }
    case VIDIOC_QUERYCTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
        return Control(dev, request, argument);
    case VIDIOC_STREAMON:
        if (dev->d.failStreamOn)
            return Fail(EIO);
        if (dev->buffers.empty())
            return Fail(EINVAL);
        dev->streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        // Succeeds when the stream is already stopped. Buffers, their owner and pending frames
        // stay as they are.
        StopStreaming(dev);
        g_wake.notify_all();
        return 0;
    }
    return Fail(ENOTTY);
}

// Returns the buffer's own memory, so what DQBUF copies there is visible at once. The address
// holds until the next successful REQBUFS or the owner's close. A length beyond the buffer, or an
// offset that QUERYBUF would not give, yields null.
void* Map(int fd, size_t length, off_t offset)
{
    std::lock_guard<std::mutex> g(g_lock);
    PlatformV4l2MemoryDevice* dev = Device(fd);
    if (!dev || offset % 4096 != 0)
        return nullptr;
    size_t index = (size_t)offset / 4096;
    if (index >= dev->buffers.size() || length > dev->buffers[index].memory.size())
        return nullptr;
    return dev->buffers[index].memory.data();
}

// Nothing to release, because the device owns the memory that Map returned.
void Unmap(void*, size_t) {}

// Ready means that DQBUF would succeed: the stream runs, a buffer is queued and a frame is
// pending. A closed descriptor or a removed device also ends the wait, so the caller need not sit
// out the time-out.
int Poll(int fd, int timeoutMs)
{
    std::unique_lock<std::mutex> g(g_lock);
    auto ready = [&] {
        PlatformV4l2MemoryDevice* dev = Device(fd);
        return !dev || !dev->present || (dev->streaming && !dev->queue.empty() && !dev->frames.empty());
    };
    // The wait gives up g_lock while it sleeps, so another thread can push a frame or queue a
    // buffer meanwhile.
    if (!g_wake.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
        return 0;
    // Looked up again because the wait also ends when the descriptor or the device has gone, which
    // is reported as -1.
    PlatformV4l2MemoryDevice* dev = Device(fd);
    return dev && dev->present ? 1 : -1;
}

bool ListNodes(PlatformV4l2NodeFn fn, void* context)
{
    // Paths are copied under the lock and handed out after it is released. The callback may well
    // open the node, and Open takes the same non-recursive mutex, so calling it with the lock held
    // would deadlock.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_listCount;
        if (g_failList)
        {
            // The forced failure serves one call and clears itself; that call still counts in
            // g_listCount.
            g_failList = false;
            return false;
        }
        for (auto& d : g_devices)
            if (d->present)
                paths.push_back(d->path);
    }
    for (const auto& p : paths)
        fn(context, p.c_str());
    return true;
}

bool StableId(const char* path, char* out, size_t size)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The size must exceed the length of the id to leave room for the terminating zero; an id that
    // does not fit counts as none.
    for (auto& d : g_devices)
        if (d->present && d->path == path && !d->d.byId.empty() && d->d.byId.size() < size)
        {
            memcpy(out, d->d.byId.c_str(), d->d.byId.size() + 1);
            return true;
        }
    return false;
}

int WatchOpen()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_watchAvailable)
        return -1;
    int w = g_nextWatch++;
    // Starts from the present count, so devices added earlier are not reported as changes.
    g_watches[w] = g_changes;
    return w;
}

bool WatchChanged(int watch)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_watches.find(watch);
    if (it == g_watches.end() || it->second == g_changes)
        return false;
    // Catches up with the count in one step: three devices added since the last call give one true
    // and then false.
    it->second = g_changes;
    return true;
}

void WatchClose(int watch)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_watches.erase(watch);
}

const PlatformV4l2Backend kMemory = {&Open,     &Close,     &Ioctl,     &Map,          &Unmap,     &Poll,
                                     &ListNodes, &StableId, &WatchOpen, &WatchChanged, &WatchClose};
} // namespace

const PlatformV4l2Backend* PlatformV4l2Memory() { return &kMemory; }

PlatformV4l2MemoryDevice* PlatformV4l2MemoryAdd(const PlatformV4l2MemoryDescription& description)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto dev = std::make_unique<PlatformV4l2MemoryDevice>();
    dev->d = description;
    // Numbered by position. Removed devices keep their place in the list, so a path is not given
    // out again before a Reset.
    dev->path = "/dev/video" + std::to_string(g_devices.size());
    g_devices.push_back(std::move(dev));
    ++g_changes;
    return g_devices.back().get();
}

// Only marks the device as gone, as when a camera is unplugged. Open descriptors stay valid keys:
// Ioctl then fails with ENODEV, Poll returns -1 and Close still works. The pointer itself lives
// until Reset.
void PlatformV4l2MemoryRemove(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    device->present = false;
    ++g_changes;
    g_wake.notify_all();
}

// Destroys the devices, so pointers from PlatformV4l2MemoryAdd and addresses from Map end here.
// Open watches are kept and see the reset as a change.
void PlatformV4l2MemoryReset()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_fds.clear();
    g_devices.clear();
    g_listCount = 0;
    g_failList = false;
    g_watchAvailable = true;
    ++g_changes;
}

// The text belongs to the device and lasts until Reset. No lock is taken, as the path is not
// changed once the device has been added.
const char* PlatformV4l2MemoryPath(const PlatformV4l2MemoryDevice* device) { return device->path.c_str(); }

// Copies the data, so the caller may reuse its memory at once. Frames are accepted whether or not
// the device is streaming, and without a limit on their number.
void PlatformV4l2MemoryPushFrame(PlatformV4l2MemoryDevice* device, const void* data, size_t size, uint64_t timestampNs)
{
    std::lock_guard<std::mutex> g(g_lock);
    PlatformV4l2MemoryDevice::Frame f;
    f.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    f.timestamp = timestampNs;
    device->frames.push_back(std::move(f));
    g_wake.notify_all();
}

size_t PlatformV4l2MemoryPendingFrames(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    return device->frames.size();
}

bool PlatformV4l2MemoryIsStreaming(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    return device->streaming;
}

v4l2_pix_format PlatformV4l2MemoryGetFormat(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    return device->format;
}

v4l2_fract PlatformV4l2MemoryGetInterval(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    return device->interval;
}

uint32_t PlatformV4l2MemoryListCount()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_listCount;
}

void PlatformV4l2MemorySetWatchAvailable(bool available)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_watchAvailable = available;
}

void PlatformV4l2MemoryFailNextList()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_failList = true;
}

// Returns a copy in the order of the sets, so the list does not change under the caller while
// other threads go on setting controls.
std::vector<PlatformV4l2MemoryControlSet> PlatformV4l2MemoryControlSets(PlatformV4l2MemoryDevice* device)
{
    std::lock_guard<std::mutex> g(g_lock);
    return device->sets;
}

// Falls back from the stored value to the default, and to 0 for an id the device has not. A
// write-only control therefore gives its default even after a set.
int32_t PlatformV4l2MemoryControlValue(PlatformV4l2MemoryDevice* device, uint32_t id)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = device->values.find(id);
    if (it != device->values.end())
        return it->second;
    const PlatformV4l2MemoryControl* c = FindControl(device, id);
    return c ? c->defaultValue : 0;
}

// Builds controls for a description. Pan and tilt are write-only and run from -1 to 1, so a larger
// request is limited to a direction: 5 is recorded as 1. Zoom can be read back and takes its range
// from the caller.
std::vector<PlatformV4l2MemoryControl> PlatformV4l2MemoryPtzControls(int32_t zoomMinimum, int32_t zoomMaximum,
                                                                     int32_t zoomDefault)
{
    PlatformV4l2MemoryControl pan;
    pan.id = V4L2_CID_PAN_RELATIVE;
    pan.minimum = -1;
    pan.maximum = 1;
    pan.writeOnly = true;
    // Copied after pan is complete, so tilt shares its range and write-only mark and differs in
    // the id alone.
    PlatformV4l2MemoryControl tilt = pan;
    tilt.id = V4L2_CID_TILT_RELATIVE;
    PlatformV4l2MemoryControl zoom;
    zoom.id = V4L2_CID_ZOOM_ABSOLUTE;
    zoom.minimum = zoomMinimum;
    zoom.maximum = zoomMaximum;
    zoom.defaultValue = zoomDefault;
    return {pan, tilt, zoom};
}
