// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Capture/KemFileCapturer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "Capture/KemCaptureFiles.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"

KEM_LOG_CATEGORY(KemFileCapturerGetLogCategory, "KemLogFileCapturer", "Reads frames from file.")

#define FC_LOG(level, ...) KEM_LOG(level, KemFileCapturerGetLogCategory(), __VA_ARGS__)

struct KemFileCapturerWait
{
    std::mutex lock; // the frame queue
    std::condition_variable changed; // frames added or taken, or the capture stopping
};

namespace
{
const int32_t kRunning = 0, kStopping = 1, kStopped = 2;
const uint32_t kDiskMinimum = 10;

enum class Read
{
    Frame,
    End,
    Refused,
};

// One record from the file into *frame (data copied, times 0 and now).
Read ReadRecord(FILE* file, KemAllocator* allocator, KemVideoFrame** frame, KemTime* interval)
{
    char line[100];
    size_t n = 0;
    int ch = 0;
    while (n < 99 && (ch = fgetc(file)) != EOF && ch != '\n')
        line[n++] = (char)ch;
    if (n == 0 && ch == EOF)
        return Read::End;
    if (ch != '\n')
    {
        // No line feed within 99 characters: not a record; skip to the next line.
        while (ch != EOF && ch != '\n')
            ch = fgetc(file);
        return ch == EOF ? Read::End : Read::Refused;
    }
    KemFrameFileRecord r;
    if (!KemFrameFileParseLine(line, n, &r) || !KemFrameFileRecordIsPlayable(&r))
    {
        FC_LOG(KemLogLevelError, "Frame file record refused: %.*s", (int)n, line);
        return Read::Refused;
    }
    *interval = r.interval;
    uint8_t* data = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, (uint32_t)r.size));
    if (!data)
        return Read::Refused;
    Read result = Read::Refused;
    if (fread(data, 1, (size_t)r.size, file) == (size_t)r.size)
    {
        auto* f = static_cast<KemVideoFrame*>(KemAllocatorAllocate(allocator, sizeof(KemVideoFrame)));
        if (f && KemVideoFrameConstructCopyingData(f, data, (uint32_t)r.size, &r.format, (int32_t)r.width,
                                                   (int32_t)r.height, 1, 1, 0, KemTimeGetCurrentWallClockTime(),
                                                   allocator))
        {
            *frame = f;
            result = Read::Frame;
        }
        else if (f)
            KemAllocatorDeallocate(allocator, f, sizeof(KemVideoFrame));
    }
    else
        result = feof(file) ? Read::End : Read::Refused;
    KemAllocatorDeallocate(allocator, data, (uint32_t)r.size);
    return result;
}

void FreeFrame(KemAllocator* allocator, void* frame)
{
    KemVideoFrameDestruct(static_cast<KemVideoFrame*>(frame));
    KemAllocatorDeallocate(allocator, frame, sizeof(KemVideoFrame));
}

void FreeAll(KemFileCapturer* c)
{
    std::lock_guard<std::mutex> g(c->wait->lock);
    while (!KemDeque_KemVoidPtrEmpty(&c->frames))
    {
        FreeFrame(c->allocator, *KemDeque_KemVoidPtrFront(&c->frames));
        KemDeque_KemVoidPtrPopFront(&c->frames);
    }
}

// Reads one record into the queue: what it read.
Read ReadFrame(KemFileCapturer* c)
{
    KemVideoFrame* frame = nullptr;
    KemTime interval = 0;
    Read r = ReadRecord(c->file, c->allocator, &frame, &interval);
    if (r != Read::Frame)
        return r;
    c->frameInterval.store(interval);
    std::lock_guard<std::mutex> g(c->wait->lock);
    void* entry = frame;
    if (!KemDeque_KemVoidPtrPushBack(&c->frames, &entry))
    {
        FreeFrame(c->allocator, frame);
        return Read::Refused;
    }
    c->wait->changed.notify_all();
    return Read::Frame;
}

uint32_t QueueSize(KemFileCapturer* c)
{
    std::lock_guard<std::mutex> g(c->wait->lock);
    return KemDeque_KemVoidPtrSize(&c->frames);
}

void Deliver(KemFileCapturer* c, const KemVideoFrame* source, KemTime time, const char* text)
{
    KemVideoFrame copy;
    if (!KemVideoFrameConstructCopy(&copy, source))
        return;
    copy.time = time;
    copy.wallClockTime = KemTimeGetCurrentWallClockTime();
    if (c->frameCallback)
    {
        c->frameCallback(c, &copy, c->userData);
        FC_LOG(KemLogLevelDebug, "%s", text);
    }
    KemVideoFrameDestruct(&copy);
}

// Memory mode: the preloaded frames in a loop.
int32_t ThreadLoop(KemThread*, void* argument)
{
    auto* c = static_cast<KemFileCapturer*>(argument);
    KemTime next = KemClockNow(c->clock);
    uint32_t index = 0;
    while (c->running.load())
    {
        KemTime now = KemClockNow(c->clock), interval = c->frameInterval.load();
        if (next + 2 * interval < now || now + interval < next)
            next = now + interval;
        else
            next += interval;
        {
            // The queue does not change in memory mode; the lock is for the record's rule.
            std::unique_lock<std::mutex> g(c->wait->lock);
            uint32_t count = KemDeque_KemVoidPtrSize(&c->frames);
            if (count == 0)
                break;
            if (index >= count)
                index = 0;
            auto* frame = static_cast<KemVideoFrame*>(*KemDeque_KemVoidPtrAt(&c->frames, index++));
            g.unlock();
            Deliver(c, frame, next, "File capturer (non disk read) callback called");
        }
        KemCaptureWaitUntil(c->clock, next, &c->running);
    }
    return 0;
}

// Disk mode: frames taken from the queue the buffer thread fills; waits while it is short.
int32_t ThreadReadFromDisk(KemThread*, void* argument)
{
    auto* c = static_cast<KemFileCapturer*>(argument);
    const uint32_t minimum = std::min(kDiskMinimum, c->bufferTarget);
    KemTime next = KemClockNow(c->clock);
    while (c->running.load())
    {
        KemVideoFrame* frame = nullptr;
        {
            // Short of frames: wait for the buffer thread rather than spin.
            std::unique_lock<std::mutex> g(c->wait->lock);
            c->wait->changed.wait(g, [&] {
                return !c->running.load() || KemDeque_KemVoidPtrSize(&c->frames) >= minimum;
            });
            if (!c->running.load())
                break;
            frame = static_cast<KemVideoFrame*>(*KemDeque_KemVoidPtrFront(&c->frames));
            KemDeque_KemVoidPtrPopFront(&c->frames);
            c->wait->changed.notify_all();
        }
        KemTime now = KemClockNow(c->clock), interval = c->frameInterval.load();
        if (next + 4 * interval < now || now + 4 * interval < next)
        {
            FC_LOG(KemLogLevelDebug, "File capturer thread woke up too early or too late; resetting wake up time");
            next = now + interval;
        }
        else
            next += interval;
        Deliver(c, frame, next, "File capturer (disk read) callback called");
        FreeFrame(c->allocator, frame);
        KemCaptureWaitUntil(c->clock, next, &c->running);
    }
    return 0;
}

// Disk mode: keeps the queue at its target, the file played in a loop.
int32_t ThreadBuffer(KemThread*, void* argument)
{
    auto* c = static_cast<KemFileCapturer*>(argument);
    while (c->running.load())
    {
        bool rewound = false;
        while (c->running.load() && QueueSize(c) < c->bufferTarget)
        {
            Read r = ReadFrame(c);
            if (r == Read::End)
            {
                // A file that yields no frame in a whole pass is not read round and round.
                if (rewound)
                    break;
                rewound = true;
                clearerr(c->file);
                fseek(c->file, 0, SEEK_SET);
            }
            else if (r == Read::Frame)
                rewound = false;
        }
        std::unique_lock<std::mutex> g(c->wait->lock);
        c->wait->changed.wait_for(g, std::chrono::milliseconds(100), [&] {
            return !c->running.load() || KemDeque_KemVoidPtrSize(&c->frames) < c->bufferTarget;
        });
    }
    return 0;
}

bool MakeThread(KemFileCapturer* c, KemThread* thread, KemThread** slot, const char* name, KemThreadBody body)
{
    int32_t middle = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(thread, name, middle, 0, body, c))
    {
        FC_LOG(KemLogLevelError, "THREAD FAILED %p", (void*)c);
        return false;
    }
    *slot = thread;
    return true;
}

void EndThread(KemThread** slot, bool started)
{
    if (!*slot)
        return;
    if (started)
        KemThreadJoin(*slot);
    KemThreadDestruct(*slot);
    *slot = nullptr;
}

FILE* OpenFile(const char* path)
{
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        FC_LOG(KemLogLevelError, "Unable to open frame file %s", path ? path : "(null)");
    return f;
}
} // namespace

KemFileCapturer* KemFileCapturerConstruct(KemFileCapturer* c, KemAllocator* allocator)
{
    c->wait = new (std::nothrow) KemFileCapturerWait;
    if (!c->wait)
        return nullptr;
    c->frameCallback = nullptr;
    c->userData = nullptr;
    c->allocator = allocator;
    c->file = nullptr;
    c->running.store(false);
    c->playback = c->buffer = nullptr;
    KemMutexConstruct(&c->lock);
    c->state = kStopped;
    c->frameInterval.store(0);
    KemDeque_KemVoidPtrConstructDefault(&c->frames, allocator);
    c->preloadCount = 0;
    c->diskMode = false;
    c->bufferTarget = 0;
    c->clock = KemClockGetMonotonic();
    return c;
}

void KemFileCapturerDestruct(KemFileCapturer* c)
{
    KemFileCapturerStop(c);
    FreeAll(c);
    KemDeque_KemVoidPtrDestruct(&c->frames);
    KemMutexDestruct(&c->lock);
    delete c->wait;
    c->wait = nullptr;
}

void KemFileCapturerSetClock(KemFileCapturer* c, const KemClock* clock)
{
    c->clock = clock ? clock : KemClockGetMonotonic();
}

bool KemFileCapturerStart(KemFileCapturer* c, const char* path, int32_t preloadCount,
                          KemFileCapturerFrameCallback callback, void* userData)
{
    if (c->running.load())
        return true;
    KemCaptureWaitWhileStopping(&c->lock, &c->state, KemFileCapturerGetLogCategory());
    KemMutexGuard hold(&c->lock);
    if (c->state != kStopped)
        return true;
    c->file = OpenFile(path);
    if (!c->file)
        return false;
    c->frameCallback = callback;
    c->userData = userData;
    c->preloadCount = preloadCount;
    bool ended = false, failed = false;
    for (int32_t i = 0; preloadCount < 0 || i < preloadCount; ++i)
    {
        Read r = ReadFrame(c);
        if (r == Read::End)
        {
            ended = true;
            break;
        }
        if (r == Read::Refused)
        {
            failed = true;
            break;
        }
    }
    c->diskMode = !ended;
    c->bufferTarget = preloadCount == 0 ? 60 : (uint32_t)(preloadCount - (int32_t)(preloadCount * 0.25));
    if (failed || (!c->diskMode && (QueueSize(c) == 0 || c->frameInterval.load() <= 0)))
    {
        FC_LOG(KemLogLevelError, "Unable to play frame file %s", path);
        FreeAll(c);
        fclose(c->file);
        c->file = nullptr;
        return false;
    }
    c->running.store(true);
    c->state = kRunning;
    bool made = MakeThread(c, &c->playbackThread, &c->playback, "File Capturer",
                           c->diskMode ? &ThreadReadFromDisk : &ThreadLoop) &&
                (!c->diskMode || MakeThread(c, &c->bufferThread, &c->buffer, "File Capturer Buffer", &ThreadBuffer));
    bool playing = made && KemThreadStart(c->playback);
    bool buffering = playing && (!c->diskMode || KemThreadStart(c->buffer));
    if (!buffering)
    {
        c->running.store(false);
        {
            std::lock_guard<std::mutex> g(c->wait->lock);
            c->wait->changed.notify_all();
        }
        EndThread(&c->playback, playing);
        EndThread(&c->buffer, false);
        FreeAll(c);
        fclose(c->file);
        c->file = nullptr;
        c->state = kStopped;
        return false;
    }
    return true;
}

void KemFileCapturerStop(KemFileCapturer* c)
{
    {
        KemMutexGuard hold(&c->lock);
        if (c->state != kRunning)
            return;
        c->running.store(false);
        c->state = kStopping;
    }
    {
        std::lock_guard<std::mutex> g(c->wait->lock);
        c->wait->changed.notify_all();
    }
    EndThread(&c->playback, true);
    EndThread(&c->buffer, true);
    FreeAll(c);
    KemMutexGuard hold(&c->lock);
    c->frameCallback = nullptr;
    c->state = kStopped;
    if (c->file)
        fclose(c->file);
    c->file = nullptr;
}

int32_t KemFileCapturerGetState(KemFileCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->state;
}

void KemFileCapturerSetState(KemFileCapturer* c, int32_t state)
{
    KemMutexGuard hold(&c->lock);
    c->state = state;
}

bool KemFileCapturerIsRunning(KemFileCapturer* c) { return c->running.load(); }

bool KemFileCapturerGetFileInfo(const char* path, KemTime* interval, int32_t* height, int32_t* width,
                                KemMediaFormat* format)
{
    FILE* f = OpenFile(path);
    if (!f)
        return false;
    char line[100];
    size_t n = 0;
    int ch = 0;
    while (n < 99 && (ch = fgetc(f)) != EOF && ch != '\n')
        line[n++] = (char)ch;
    fclose(f);
    KemFrameFileRecord r;
    if (ch != '\n' || !KemFrameFileParseLine(line, n, &r))
        return false;
    *interval = r.interval;
    *height = (int32_t)r.height;
    *width = (int32_t)r.width;
    *format = r.format;
    return r.hasVersion && r.hasWidth && r.hasHeight && r.hasSize && r.interval != 0;
}

bool KemFileCapturerReadAll(KemFileCapturer* c, const char* path, KemFileCapturerFrameCallback callback,
                            void* userData)
{
    FILE* f = OpenFile(path);
    if (!f)
        return false;
    FILE* saved = c->file;
    c->file = f;
    Read r;
    while ((r = ReadFrame(c)) == Read::Frame)
    {
    }
    c->file = saved;
    fclose(f);
    bool ok = r == Read::End;
    if (ok)
    {
        std::lock_guard<std::mutex> g(c->wait->lock);
        for (uint32_t i = 0; i < KemDeque_KemVoidPtrSize(&c->frames); ++i)
        {
            KemVideoFrame copy;
            if (!KemVideoFrameConstructCopy(&copy, static_cast<KemVideoFrame*>(*KemDeque_KemVoidPtrAt(&c->frames, i))))
                continue;
            copy.time = copy.wallClockTime = 0;
            callback(c, &copy, userData);
            KemVideoFrameDestruct(&copy);
        }
    }
    FreeAll(c);
    return ok;
}

bool KemFileCapturerInitialize() { return KemFileCapturerGetLogCategory() >= 0; }
void KemFileCapturerUninitialize() {}
