// The sound-server form over libpulse: blocking streams through the simple API, one per
// device thread; device formats and volumes through a short-lived context driven on the
// calling thread.
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "audio/PlatformAudioInternal.h"

namespace
{

const char kClientName[] = "ZivraDesktop";

pa_sample_format_t ToPulse(PlatformAudioSampleType type)
{
    switch (type)
    {
    case PlatformAudioS32:
        return PA_SAMPLE_S32NE;
    case PlatformAudioF32:
        return PA_SAMPLE_FLOAT32NE;
    default:
        return PA_SAMPLE_S16NE;
    }
}

// Formats other than these three are taken as 16-bit; the server converts.
PlatformAudioSampleType FromPulse(pa_sample_format_t format)
{
    switch (format)
    {
    case PA_SAMPLE_S32NE:
        return PlatformAudioS32;
    case PA_SAMPLE_FLOAT32NE:
        return PlatformAudioF32;
    default:
        return PlatformAudioS16;
    }
}

// One connection for one query, run to completion on the calling thread.
class Connection
{
public:
    Connection()
    {
        loop_ = pa_mainloop_new();
        if (!loop_)
            return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        for (;;)
        {
            pa_context_state_t s = pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY)
            {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(s) || pa_mainloop_iterate(loop_, 1, nullptr) < 0)
                return;
        }
    }
    ~Connection()
    {
        if (context_)
        {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() { return context_; }

    // Runs the loop until the operation ends; false when it could not be started or the
    // connection dropped.
    bool Wait(pa_operation* op)
    {
        if (!op)
            return false;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            {
                ok = false;
                break;
            }
        }
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct DeviceInfo
{
    bool found = false;
    pa_sample_spec spec{};
    pa_cvolume volume{};
};

template <class Info> void Fill(DeviceInfo* d, const Info* info, int eol)
{
    if (eol || !info)
        return;
    d->found = true;
    d->spec = info->sample_spec;
    d->volume = info->volume;
}

bool Query(Connection& c, PlatformAudioDirection direction, const char* id, DeviceInfo* out)
{
    if (direction == PlatformAudioCapture)
        return c.Wait(pa_context_get_source_info_by_name(
                   c.context(), id,
                   [](pa_context*, const pa_source_info* i, int eol, void* u) {
                       Fill(static_cast<DeviceInfo*>(u), i, eol);
                   },
                   out)) &&
               out->found;
    return c.Wait(pa_context_get_sink_info_by_name(
               c.context(), id,
               [](pa_context*, const pa_sink_info* i, int eol, void* u) { Fill(static_cast<DeviceInfo*>(u), i, eol); },
               out)) &&
           out->found;
}

struct SimpleStream : PlatformAudioStream
{
    pa_simple* simple = nullptr;
    uint32_t frameBytes = 0;
    uint32_t periodFrames = 0;
    std::atomic<bool> interrupted{false};

    ~SimpleStream() override
    {
        if (simple)
            pa_simple_free(simple);
    }
    // One period per read: the server paces it.
    int32_t Read(void* data, uint32_t maxFrames) override
    {
        if (interrupted.load())
            return 0;
        uint32_t frames = maxFrames < periodFrames ? maxFrames : periodFrames;
        int error = 0;
        if (pa_simple_read(simple, data, (size_t)frames * frameBytes, &error) < 0)
            return -1;
        return interrupted.load() ? 0 : (int32_t)frames;
    }
    bool Write(const void* data, uint32_t frames) override
    {
        if (interrupted.load())
            return false;
        int error = 0;
        return pa_simple_write(simple, data, (size_t)frames * frameBytes, &error) >= 0 && !interrupted.load();
    }
    bool WaitReady() override { return !interrupted.load(); }
    int64_t Latency() override
    {
        int error = 0;
        const pa_usec_t us = pa_simple_get_latency(simple, &error);
        return us == (pa_usec_t)-1 ? -1 : (int64_t)us * 1000;
    }
    // The blocked call returns within one period (the server keeps the stream moving).
    void Interrupt() override { interrupted.store(true); }
};

} // namespace

namespace platform_audio_server
{

bool IsAvailable()
{
    Connection c;
    return c.ready();
}

bool GetDeviceFormat(PlatformAudioDirection direction, const char* id, PlatformAudioFormat* format)
{
    Connection c;
    DeviceInfo info;
    if (!c.ready() || !id || !Query(c, direction, id, &info))
        return false;
    format->type = FromPulse(info.spec.format);
    format->rate = info.spec.rate;
    format->channels = info.spec.channels;
    return true;
}

PlatformAudioStream* Open(PlatformAudioDirection direction, const char* id, const PlatformAudioFormat* format,
                          uint32_t periodMs, int32_t* error)
{
    pa_sample_spec spec;
    spec.format = ToPulse(format->type);
    spec.rate = format->rate;
    spec.channels = (uint8_t)format->channels;
    if (!pa_sample_spec_valid(&spec))
    {
        if (error)
            *error = PA_ERR_INVALID;
        return nullptr;
    }
    auto* s = new SimpleStream;
    s->frameBytes = (uint32_t)pa_frame_size(&spec);
    s->periodFrames = format->rate * (periodMs ? periodMs : 10) / 1000;
    uint32_t periodBytes = s->periodFrames * s->frameBytes;
    // The simple API connects with adjusted latency, so the fragment asked for here (one
    // period) sets the source's latency where the source can follow it. Some cannot (large
    // hardware periods, a sine source of the server): they still hand over seconds at once,
    // which the capture loop paces; maxlength stays the server's, which holds such a block.
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.prebuf = (uint32_t)-1;
    attr.fragsize = periodBytes;
    attr.tlength = periodBytes * 2;
    attr.minreq = periodBytes;
    int code = 0;
    s->simple = pa_simple_new(nullptr, kClientName,
                              direction == PlatformAudioCapture ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, id,
                              direction == PlatformAudioCapture ? "Microphone" : "Speaker", &spec, nullptr, &attr,
                              &code);
    if (!s->simple)
    {
        if (error)
            *error = code;
        delete s;
        return nullptr;
    }
    return s;
}

bool ListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context)
{
    Connection c;
    if (!c.ready())
        return false;
    struct Walk
    {
        PlatformAudioDeviceFn fn;
        void* context;
        static const char* Maker(pa_proplist* p)
        {
            const char* v = p ? pa_proplist_gets(p, PA_PROP_DEVICE_VENDOR_NAME) : nullptr;
            return v && *v ? v : "Unknown";
        }
    } walk{fn, context};
    if (direction == PlatformAudioCapture)
        return c.Wait(pa_context_get_source_info_list(
            c.context(),
            [](pa_context*, const pa_source_info* i, int eol, void* u) {
                auto* w = static_cast<Walk*>(u);
                // A playback device's monitor is not a microphone.
                if (!eol && i && i->monitor_of_sink == PA_INVALID_INDEX)
                    w->fn(w->context, i->name, i->description ? i->description : i->name, Walk::Maker(i->proplist));
            },
            &walk));
    return c.Wait(pa_context_get_sink_info_list(
        c.context(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
            auto* w = static_cast<Walk*>(u);
            if (!eol && i)
                w->fn(w->context, i->name, i->description ? i->description : i->name, Walk::Maker(i->proplist));
        },
        &walk));
}

bool GetDefaultDevice(PlatformAudioDirection direction, char* id, uint32_t size)
{
    Connection c;
    if (!c.ready())
        return false;
    struct Answer
    {
        PlatformAudioDirection direction;
        std::string name;
    } answer{direction, {}};
    if (!c.Wait(pa_context_get_server_info(
            c.context(),
            [](pa_context*, const pa_server_info* i, void* u) {
                auto* a = static_cast<Answer*>(u);
                const char* n = i ? (a->direction == PlatformAudioCapture ? i->default_source_name : i->default_sink_name)
                                  : nullptr;
                a->name = n ? n : "";
            },
            &answer)) ||
        answer.name.empty() || answer.name.size() + 1 > size)
        return false;
    memcpy(id, answer.name.c_str(), answer.name.size() + 1);
    return true;
}

// The server's watch: a context of its own on a threaded loop, subscribed to the sources,
// the sinks and the server (whose change is a moved default).
struct ServerWatch
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    PlatformAudioChangeFn fn = nullptr;
    void* user = nullptr;
};

PlatformAudioWatch* WatchStart(PlatformAudioChangeFn fn, void* context)
{
    auto* w = new ServerWatch;
    w->fn = fn;
    w->user = context;
    w->loop = pa_threaded_mainloop_new();
    bool ok = w->loop != nullptr;
    if (ok)
    {
        w->context = pa_context_new(pa_threaded_mainloop_get_api(w->loop), kClientName);
        ok = w->context != nullptr;
    }
    if (ok)
    {
        pa_context_set_state_callback(
            w->context, [](pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<ServerWatch*>(u)->loop, 0); },
            w);
        pa_context_set_subscribe_callback(
            w->context,
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* u) {
                auto* self = static_cast<ServerWatch*>(u);
                self->fn(self->user);
            },
            w);
        ok = pa_context_connect(w->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
             pa_threaded_mainloop_start(w->loop) >= 0;
    }
    if (ok)
    {
        pa_threaded_mainloop_lock(w->loop);
        pa_context_state_t s;
        while ((s = pa_context_get_state(w->context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(s))
            pa_threaded_mainloop_wait(w->loop);
        ok = s == PA_CONTEXT_READY;
        if (ok)
        {
            pa_operation* op = pa_context_subscribe(
                w->context,
                (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                         PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            ok = op != nullptr;
            if (op)
                pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(w->loop);
    }
    if (!ok)
    {
        WatchStop(reinterpret_cast<PlatformAudioWatch*>(w));
        return nullptr;
    }
    return reinterpret_cast<PlatformAudioWatch*>(w);
}

void WatchStop(PlatformAudioWatch* watch)
{
    auto* w = reinterpret_cast<ServerWatch*>(watch);
    if (w->loop)
        pa_threaded_mainloop_stop(w->loop);
    if (w->context)
    {
        pa_context_disconnect(w->context);
        pa_context_unref(w->context);
    }
    if (w->loop)
        pa_threaded_mainloop_free(w->loop);
    delete w;
}

PlatformAudioResult SetVolume(PlatformAudioDirection direction, const char* id, uint32_t percent)
{
    Connection c;
    DeviceInfo info;
    if (!c.ready() || !id || !Query(c, direction, id, &info))
        return PlatformAudioFailed;
    pa_cvolume v;
    // Rounded up, so that reading back (which truncates) gives the same percent.
    pa_volume_t level = (pa_volume_t)(((uint64_t)percent * PA_VOLUME_NORM + 99) / 100);
    pa_cvolume_set(&v, info.spec.channels, level);
    bool done = false;
    auto cb = [](pa_context*, int success, void* u) { *static_cast<bool*>(u) = success != 0; };
    bool ran = direction == PlatformAudioCapture
                   ? c.Wait(pa_context_set_source_volume_by_name(c.context(), id, &v, cb, &done))
                   : c.Wait(pa_context_set_sink_volume_by_name(c.context(), id, &v, cb, &done));
    return ran && done ? PlatformAudioOk : PlatformAudioFailed;
}

PlatformAudioResult GetVolume(PlatformAudioDirection direction, const char* id, uint32_t* percent)
{
    Connection c;
    DeviceInfo info;
    if (!c.ready() || !id || !Query(c, direction, id, &info))
        return PlatformAudioFailed;
    *percent = (uint32_t)((uint64_t)pa_cvolume_avg(&info.volume) * 100 / PA_VOLUME_NORM);
    return PlatformAudioOk;
}

} // namespace platform_audio_server
