// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "audio/PlatformAudio.h"

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Routes each audio call to one of two backends: the functions in platform_audio_server, or an
// in-memory device set while g_memory points at one. In memory, opening a device attaches a
// MemoryStream to it; pushed packets flow to its reader, and written bytes flow back to a take.
// One mutex and one condition variable per device set guard and signal all of this. Streams and
// watches remember the backend they were made with, so closing or stopping them does not depend on
// the current selection. A device set must outlive its streams and watches.
extern char** environ;

#include "audio/PlatformAudioInternal.h"

namespace
{
// Null means the sound server. The pointer is only borrowed: selecting another form never frees
// the set that was selected before.
std::atomic<PlatformAudioMemory*> g_memory{nullptr};

struct MemoryStream;

struct MemoryDevice
{
    PlatformAudioDirection direction;
    std::string id;
    std::string name;
    std::string manufacturer = "Unknown";
    PlatformAudioFormat format;
    bool hasVolume;
    uint32_t volume = 100;
    uint32_t opens = 0;
    // Not owned: set by PlatformAudioOpen and cleared by PlatformAudioClose, so a device has at
    // most one open stream.
    MemoryStream* stream = nullptr;
};
} // namespace

struct PlatformAudioMemory
{
    std::mutex lock;
    // Shared by readers, writers and the test's waits, each with its own condition. That is why
    // every change uses notify_all: waking a single thread could pick one whose condition is still
    // false.
    std::condition_variable changed;
    std::vector<std::unique_ptr<MemoryDevice>> devices;
    // Indexed by PlatformAudioDirection (capture 0, playback 1). An empty entry means the first
    // declared device of that direction.
    std::string defaults[2];
    uint32_t failOpens = 0;
    uint32_t failFormats = 0;
    std::vector<std::pair<PlatformAudioChangeFn, void*>> watches;

    // Call with the lock held; the pointer is good only until the device is removed. A null id
    // finds nothing, and the same id may exist once in each direction.
    MemoryDevice* Find(PlatformAudioDirection direction, const char* id)
    {
        for (auto& d : devices)
            if (d->direction == direction && id && d->id == id)
                return d.get();
        return nullptr;
    }
};

namespace
{
struct MemoryStream : PlatformAudioStream
{
    PlatformAudioMemory* memory;
    // Becomes null when the device is removed while the stream is still open; the stream itself
    // lives on until it is closed.
    MemoryDevice* device;
    PlatformAudioFormat format;
    uint32_t frameBytes;
    std::deque<std::vector<uint8_t>> packets; // captured, waiting for the reader
    std::vector<uint8_t> written;             // played, waiting for the test
    // In bytes, not frames, and compared with the size of written; 0 while no take is waiting,
    // which keeps the writer blocked.
    size_t demand = 0;                        // bytes a waiting Take asks for
    bool interrupted = false;
    bool failed = false;
    bool readerWaiting = false; // the reader is back in Read with nothing to take

    int32_t Read(void* data, uint32_t maxFrames) override
    {
        std::unique_lock<std::mutex> hold(memory->lock);
        // Set and announced before waiting, even if packets are queued, because
        // PlatformAudioMemoryWaitDrained needs to see that the reader has come back, not just that
        // the queue is empty.
        readerWaiting = true;
        memory->changed.notify_all();
        memory->changed.wait(hold, [&] { return interrupted || failed || !packets.empty(); });
        readerWaiting = false;
        // Interruption is tested before failure, and both before the queue, so packets still
        // waiting are not delivered once either flag is set.
        if (interrupted)
            return 0;
        if (failed)
            return -1;
        std::vector<uint8_t>& packet = packets.front();
        // A packet larger than maxFrames is handed out in parts and never joined with the next
        // one: 480 frames read with maxFrames 200 give 200, 200, then 80.
        uint32_t frames = std::min<uint32_t>(maxFrames, (uint32_t)(packet.size() / frameBytes));
        memcpy(data, packet.data(), (size_t)frames * frameBytes);
        packet.erase(packet.begin(), packet.begin() + (size_t)frames * frameBytes);
        if (packet.empty())
            packets.pop_front();
        memory->changed.notify_all();
        return (int32_t)frames;
    }

    // Appends without blocking; the pacing comes from WaitReady. The bytes stay in written until a
    // take removes them.
    bool Write(const void* data, uint32_t frames) override
    {
        std::lock_guard<std::mutex> hold(memory->lock);
        if (interrupted || failed)
            return false;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        written.insert(written.end(), bytes, bytes + (size_t)frames * frameBytes);
        memory->changed.notify_all();
        return true;
    }

    // The writer produces only while the test is taking more than it was given.
    bool WaitReady() override
    {
        std::unique_lock<std::mutex> hold(memory->lock);
        // Example: a take of 480 stereo S16 frames sets demand to 1920 bytes. A writer of
        // 256-frame packets (1024 bytes) passes at 0 and 1024, then blocks at 2048; the extra 128
        // bytes stay for the next take.
        memory->changed.wait(hold, [&] { return interrupted || failed || demand > written.size(); });
        return !interrupted && !failed;
    }

    // The flag is never reset, so a wait in progress and every later Read, Write or WaitReady on
    // this stream end at once.
    void Interrupt() override
    {
        std::lock_guard<std::mutex> hold(memory->lock);
        interrupted = true;
        memory->changed.notify_all();
    }
};

// Looks the stream up afresh by id, with the lock held. The waits below use it to learn whether
// the stream they started with is still attached.
MemoryStream* OpenStream(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id)
{
    MemoryDevice* d = memory->Find(direction, id);
    return d ? d->stream : nullptr;
}

// With set, percent is the input, otherwise the output. Expects the in-memory form to be selected,
// which both callers check first. The value is stored as given, without an upper limit.
int32_t MemoryVolume(PlatformAudioDirection direction, const char* id, uint32_t* percent, bool set)
{
    PlatformAudioMemory* memory = g_memory.load();
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryDevice* d = memory->Find(direction, id);
    if (!d)
        return PlatformAudioFailed;
    if (!d->hasVolume)
        return PlatformAudioNotSupported;
    if (set)
        d->volume = *percent;
    else
        *percent = d->volume;
    return PlatformAudioOk;
}
} // namespace

uint32_t PlatformAudioBytesPerSample(PlatformAudioSampleType type) { return type == PlatformAudioS16 ? 2 : 4; }

void PlatformAudioUseServer() { g_memory.store(nullptr); }
void PlatformAudioUseMemory(PlatformAudioMemory* memory) { g_memory.store(memory); }
bool PlatformAudioIsMemory() { return g_memory.load() != nullptr; }

bool PlatformAudioIsAvailable()
{
    return PlatformAudioIsMemory() ? true : platform_audio_server::IsAvailable();
}

bool PlatformAudioGetDeviceFormat(PlatformAudioDirection direction, const char* id, PlatformAudioFormat* format)
{
    PlatformAudioMemory* memory = g_memory.load();
    if (!memory)
        return platform_audio_server::GetDeviceFormat(direction, id, format);
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryDevice* d = memory->Find(direction, id);
    if (!d)
        return false;
    // Counted down only for a device that exists, so a query for an unknown id does not use up a
    // planned failure.
    if (memory->failFormats)
    {
        --memory->failFormats;
        return false;
    }
    *format = d->format;
    return true;
}

PlatformAudioStream* PlatformAudioOpen(PlatformAudioDirection direction, const char* id,
                                       const PlatformAudioFormat* format, uint32_t periodMs, int32_t* error)
{
    if (!format || format->rate == 0 || format->channels == 0)
    {
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    PlatformAudioMemory* memory = g_memory.load();
    if (!memory)
        return platform_audio_server::Open(direction, id, format, periodMs, error);
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryDevice* d = memory->Find(direction, id);
    // The order of the checks matters: a missing or busy device answers with its own code and
    // leaves failOpens untouched, so planned failures hit only opens that would otherwise succeed.
    int32_t code = 0;
    if (!d)
        code = ENODEV;
    else if (d->stream)
        code = EBUSY;
    else if (memory->failOpens)
    {
        --memory->failOpens;
        code = EIO;
    }
    if (code)
    {
        if (error)
            *error = code;
        return nullptr;
    }
    auto* s = new MemoryStream;
    s->memory = memory;
    s->device = d;
    s->format = *format;
    // Bytes of one frame across all channels: stereo S16 gives 2 * 2 = 4, stereo F32 gives 4 * 2 =
    // 8. All frame counts are turned into bytes with this.
    s->frameBytes = PlatformAudioBytesPerSample(format->type) * format->channels;
    d->stream = s;
    // Counts successful opens only; refused ones return earlier.
    ++d->opens;
    return s;
}

int32_t PlatformAudioRead(PlatformAudioStream* stream, void* data, uint32_t maxFrames)
{
    return stream->Read(data, maxFrames);
}

bool PlatformAudioWrite(PlatformAudioStream* stream, const void* data, uint32_t frames)
{
    return stream->Write(data, frames);
}

bool PlatformAudioWaitReady(PlatformAudioStream* stream) { return stream->WaitReady(); }

int64_t PlatformAudioGetLatency(PlatformAudioStream* stream) { return stream->Latency(); }

void PlatformAudioInterrupt(PlatformAudioStream* stream) { stream->Interrupt(); }

void PlatformAudioClose(PlatformAudioStream* stream)
{
    // The stream's own type decides here, not g_memory, so a stream closes properly after the form
    // was switched. The inner scope releases the lock before the stream is deleted.
    if (auto* m = dynamic_cast<MemoryStream*>(stream))
    {
        std::lock_guard<std::mutex> hold(m->memory->lock);
        if (m->device)
            m->device->stream = nullptr;
        // Wakes a test waiting in a take or for draining, which then sees that its stream is no
        // longer attached.
        m->memory->changed.notify_all();
    }
    delete stream;
}

PlatformAudioResult PlatformAudioSetVolume(PlatformAudioDirection direction, const char* id, uint32_t percent)
{
    if (!PlatformAudioIsMemory())
        return platform_audio_server::SetVolume(direction, id, percent);
    return (PlatformAudioResult)MemoryVolume(direction, id, &percent, true);
}

PlatformAudioResult PlatformAudioGetVolume(PlatformAudioDirection direction, const char* id, uint32_t* percent)
{
    if (!PlatformAudioIsMemory())
        return platform_audio_server::GetVolume(direction, id, percent);
    return (PlatformAudioResult)MemoryVolume(direction, id, percent, false);
}

bool PlatformAudioRaiseThreadPriority(int32_t* error)
{
    sched_param p{};
    // The lowest round-robin priority already runs ahead of normally scheduled threads. The
    // pthread call returns its error code instead of setting errno, so rc is what goes to the
    // caller, 0 on success.
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    if (error)
        *error = rc;
    return rc == 0;
}

bool PlatformAudioListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context)
{
    PlatformAudioMemory* memory = g_memory.load();
    if (!memory)
        return platform_audio_server::ListDevices(direction, fn, context);
    // The callbacks run on a copy with the lock released, so fn may call back into these
    // functions; the mutex is not recursive and would deadlock otherwise.
    std::vector<MemoryDevice> copy;
    {
        std::lock_guard<std::mutex> hold(memory->lock);
        for (auto& d : memory->devices)
            if (d->direction == direction)
                copy.push_back(*d);
    }
    for (const MemoryDevice& d : copy)
        fn(context, d.id.c_str(), d.name.c_str(), d.manufacturer.c_str());
    return true;
}

bool PlatformAudioGetDefaultDevice(PlatformAudioDirection direction, char* id, uint32_t size)
{
    PlatformAudioMemory* memory = g_memory.load();
    if (!memory)
        return platform_audio_server::GetDefaultDevice(direction, id, size);
    std::lock_guard<std::mutex> hold(memory->lock);
    std::string chosen = memory->defaults[direction];
    if (chosen.empty())
        for (auto& d : memory->devices)
            if (d->direction == direction)
            {
                chosen = d->id;
                break;
            }
    // A default that was set but names no present device gives false, with no fallback to the
    // first one. The size must include the terminator: "mic" needs 4 bytes.
    if (chosen.empty() || !memory->Find(direction, chosen.c_str()) || chosen.size() + 1 > size)
        return false;
    memcpy(id, chosen.c_str(), chosen.size() + 1);
    return true;
}

// The in-memory form's watch is its entry in the memory's list.
struct PlatformAudioWatch
{
    PlatformAudioMemory* memory; // null: the server's watch
    PlatformAudioChangeFn fn;
    void* context;
    PlatformAudioWatch* server;
};

PlatformAudioWatch* PlatformAudioWatchStart(PlatformAudioChangeFn fn, void* context)
{
    PlatformAudioMemory* memory = g_memory.load();
    if (!memory)
    {
        PlatformAudioWatch* server = platform_audio_server::WatchStart(fn, context);
        // Wraps the server's watch in one of our own, so that PlatformAudioWatchStop can tell the
        // two forms apart by the server field.
        return server ? new PlatformAudioWatch{nullptr, fn, context, server} : nullptr;
    }
    std::lock_guard<std::mutex> hold(memory->lock);
    memory->watches.emplace_back(fn, context);
    return new PlatformAudioWatch{memory, fn, context, nullptr};
}

void PlatformAudioWatchStop(PlatformAudioWatch* watch)
{
    if (!watch)
        return;
    if (watch->server)
        platform_audio_server::WatchStop(watch->server);
    else
    {
        std::lock_guard<std::mutex> hold(watch->memory->lock);
        auto& w = watch->memory->watches;
        // Removes one matching entry only: if the same fn and context were registered twice, the
        // other registration stays active.
        for (auto it = w.begin(); it != w.end(); ++it)
            if (it->first == watch->fn && it->second == watch->context)
            {
                w.erase(it);
                break;
            }
    }
    delete watch;
}

// Adding, removing or changing a device does not notify by itself; the test calls this when the
// watches should hear of it. The list is copied so that a callback can use the API, even start or
// stop a watch, without deadlocking.
void PlatformAudioMemoryNotify(PlatformAudioMemory* memory)
{
    std::vector<std::pair<PlatformAudioChangeFn, void*>> copy;
    {
        std::lock_guard<std::mutex> hold(memory->lock);
        copy = memory->watches;
    }
    for (auto& w : copy)
        w.first(w.second);
}

bool PlatformAudioStartProgram(const char* program)
{
    if (!program || !*program)
        return false;
    pid_t pid = 0;
    // The program name doubles as argv[0]. The cast is needed because argv takes non-const
    // pointers.
    char* argv[] = {const_cast<char*>(program), nullptr};
    // posix_spawnp reports a program that cannot be executed as its own failure.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // A detached thread waits for the child so that it does not stay a zombie, and the caller does
    // not block. A wait broken off by a signal (EINTR) is repeated; any other result ends the
    // thread.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}

PlatformAudioMemory* PlatformAudioMemoryCreate() { return new PlatformAudioMemory; }

void PlatformAudioMemoryDestroy(PlatformAudioMemory* memory)
{
    // Deselects the set only if it is the current one, so destroying one set leaves another
    // selected. Close streams and stop watches first, since both lock this object's mutex.
    if (g_memory.load() == memory)
        g_memory.store(nullptr);
    delete memory;
}

bool PlatformAudioMemoryAddDevice(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                  const PlatformAudioFormat* format, bool hasVolume)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    if (!id || memory->Find(direction, id))
        return false;
    auto d = std::make_unique<MemoryDevice>();
    d->direction = direction;
    d->id = id;
    d->format = *format;
    d->hasVolume = hasVolume;
    d->name = id;
    memory->devices.push_back(std::move(d));
    return true;
}

bool PlatformAudioMemorySetDescription(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                       const char* name, const char* manufacturer)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryDevice* d = memory->Find(direction, id);
    if (!d)
        return false;
    d->name = name ? name : "";
    d->manufacturer = manufacturer ? manufacturer : "Unknown";
    return true;
}

bool PlatformAudioMemorySetDefault(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    // The id is not checked against the devices, so it may be set before the device is declared.
    // Null or empty goes back to the first declared device.
    memory->defaults[direction] = id ? id : "";
    return true;
}

bool PlatformAudioMemoryRemoveDevice(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    for (auto it = memory->devices.begin(); it != memory->devices.end(); ++it)
    {
        if ((*it)->direction != direction || (*it)->id != id)
            continue;
        if (MemoryStream* s = (*it)->stream)
        {
            // The stream belongs to its opener and is not deleted here. Marking it failed ends its
            // reads and writes, and clearing device keeps PlatformAudioClose from touching the
            // erased device.
            s->failed = true;
            s->device = nullptr;
        }
        memory->devices.erase(it);
        memory->changed.notify_all();
        return true;
    }
    return false;
}

void PlatformAudioMemoryFailFormats(PlatformAudioMemory* memory, uint32_t count)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    // Replaces the remaining count instead of adding to it; 0 cancels failures still planned.
    memory->failFormats = count;
}

void PlatformAudioMemoryFailOpens(PlatformAudioMemory* memory, uint32_t count)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    memory->failOpens = count;
}

uint32_t PlatformAudioMemoryOpenCount(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryDevice* d = memory->Find(direction, id);
    return d ? d->opens : 0;
}

bool PlatformAudioMemoryStreamFormat(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                     PlatformAudioFormat* format)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryStream* s = OpenStream(memory, direction, id);
    if (!s)
        return false;
    *format = s->format;
    return true;
}

bool PlatformAudioMemoryPush(PlatformAudioMemory* memory, const char* id, const void* data, uint32_t frames)
{
    std::lock_guard<std::mutex> hold(memory->lock);
    MemoryStream* s = OpenStream(memory, PlatformAudioCapture, id);
    if (!s)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copies the data, so the caller's buffer is free again on return. It must hold frames *
    // frameBytes bytes in the format the stream was opened with.
    s->packets.emplace_back(bytes, bytes + (size_t)frames * s->frameBytes);
    memory->changed.notify_all();
    return true;
}

bool PlatformAudioMemoryWaitDrained(PlatformAudioMemory* memory, const char* id)
{
    std::unique_lock<std::mutex> hold(memory->lock);
    MemoryStream* s = OpenStream(memory, PlatformAudioCapture, id);
    if (!s)
        return false;
    memory->changed.wait(hold, [&] {
        // The identity check comes first because s may already be deleted; only when it is still
        // attached are its fields read. An empty queue alone is not enough, as the reader may
        // still be working on the last packet.
        return OpenStream(memory, PlatformAudioCapture, id) != s || (s->packets.empty() && s->readerWaiting);
    });
    return true;
}

bool PlatformAudioMemoryTake(PlatformAudioMemory* memory, const char* id, void* data, uint32_t frames)
{
    std::unique_lock<std::mutex> hold(memory->lock);
    MemoryStream* s = OpenStream(memory, PlatformAudioPlayback, id);
    if (!s)
        return false;
    size_t need = (size_t)frames * s->frameBytes;
    // Raising demand is what lets the writer out of WaitReady, hence the notify before this thread
    // starts to wait.
    s->demand = need;
    memory->changed.notify_all();
    memory->changed.wait(hold, [&] {
        return OpenStream(memory, PlatformAudioPlayback, id) != s || s->interrupted || s->written.size() >= need;
    });
    // Must come before any use of s: the stream may have been closed and freed during the wait.
    if (OpenStream(memory, PlatformAudioPlayback, id) != s)
        return false;
    s->demand = 0;
    // Reached when the stream was interrupted with too little written; those bytes stay in the
    // buffer. If enough had arrived, the take still succeeds.
    if (s->written.size() < need)
        return false;
    memcpy(data, s->written.data(), need);
    s->written.erase(s->written.begin(), s->written.begin() + need);
    memory->changed.notify_all();
    return true;
}
