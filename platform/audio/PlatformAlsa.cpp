#include "audio/PlatformAlsa.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct PlatformAlsaPcm
{
    snd_pcm_t* pcm;
    uint32_t channels;
};

namespace
{
// alsa-lib prints its errors on stderr; every failure here is reported by its return code.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

void QuietOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&Quiet); });
}

struct Hint
{
    std::string name, description, direction;
};

// The simple mixer element of the default card that holds the capture volume.
struct Mixer
{
    snd_mixer_t* mixer = nullptr;
    snd_mixer_elem_t* element = nullptr;
    Mixer()
    {
        QuietOnce();
        if (snd_mixer_open(&mixer, 0) < 0)
        {
            mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer, "default") < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer) < 0)
            return;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_has_capture_volume(e))
            {
                element = e;
                return;
            }
    }
    ~Mixer()
    {
        if (mixer)
            snd_mixer_close(mixer);
    }
};
} // namespace

bool PlatformAlsaListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context)
{
    QuietOnce();
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return false;
    fn(context, "default", "Default", "Unknown");
    const char* wanted = direction == PlatformAudioCapture ? "Input" : "Output";
    for (void** h = hints; *h; ++h)
    {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* description = snd_device_name_get_hint(*h, "DESC");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No direction means both.
        if (name && strcmp(name, "default") != 0 && (!io || strcmp(io, wanted) == 0))
        {
            std::string text = description ? description : name;
            // Descriptions may run over several lines; the first names the device.
            text = text.substr(0, text.find('\n'));
            fn(context, name, text.c_str(), "Unknown");
        }
        free(name);
        free(description);
        free(io);
    }
    snd_device_name_free_hint(hints);
    return true;
}

bool PlatformAlsaGetDefaultDevice(PlatformAudioDirection, char* id, uint32_t size)
{
    if (size < sizeof("default"))
        return false;
    memcpy(id, "default", sizeof("default"));
    return true;
}

PlatformAlsaPcm* PlatformAlsaOpen(PlatformAudioDirection direction, const char* name, uint32_t rate,
                                  uint32_t channels, int32_t* error)
{
    QuietOnce();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name ? name : "default",
                          direction == PlatformAudioCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
    if (rc >= 0)
    {
        // Exactly the rate asked for: the caller chooses another when it is refused.
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 0, 100000);
        if (rc < 0)
            snd_pcm_close(pcm);
    }
    if (rc < 0)
    {
        if (error)
            *error = rc;
        return nullptr;
    }
    return new PlatformAlsaPcm{pcm, channels};
}

int32_t PlatformAlsaRead(PlatformAlsaPcm* p, int16_t* samples, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames)
    {
        snd_pcm_sframes_t n = snd_pcm_readi(p->pcm, samples + (size_t)done * p->channels, frames - done);
        if (n < 0)
        {
            if (snd_pcm_recover(p->pcm, (int)n, 1) < 0)
                return -1;
            continue;
        }
        if (n == 0)
            break;
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

bool PlatformAlsaWrite(PlatformAlsaPcm* p, const int16_t* samples, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames)
    {
        snd_pcm_sframes_t n = snd_pcm_writei(p->pcm, samples + (size_t)done * p->channels, frames - done);
        if (n < 0)
        {
            if (snd_pcm_recover(p->pcm, (int)n, 1) < 0)
                return false;
            continue;
        }
        done += (uint32_t)n;
    }
    return true;
}

int32_t PlatformAlsaDelay(PlatformAlsaPcm* p)
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(p->pcm, &delay) < 0)
        return -1;
    return delay < 0 ? 0 : (int32_t)delay;
}

void PlatformAlsaDrop(PlatformAlsaPcm* p)
{
    snd_pcm_drop(p->pcm);
    snd_pcm_prepare(p->pcm);
}

void PlatformAlsaClose(PlatformAlsaPcm* p)
{
    if (!p)
        return;
    snd_pcm_close(p->pcm);
    delete p;
}

PlatformAudioResult PlatformAlsaSetCaptureVolume(uint32_t percent)
{
    Mixer m;
    if (!m.element)
        return PlatformAudioNotSupported;
    long low = 0, high = 0;
    snd_mixer_selem_get_capture_volume_range(m.element, &low, &high);
    long value = low + (long)((high - low) * (long long)percent / 100);
    return snd_mixer_selem_set_capture_volume_all(m.element, value) < 0 ? PlatformAudioFailed : PlatformAudioOk;
}

PlatformAudioResult PlatformAlsaGetCaptureVolume(uint32_t* percent)
{
    Mixer m;
    if (!m.element)
        return PlatformAudioNotSupported;
    long low = 0, high = 0, value = 0;
    snd_mixer_selem_get_capture_volume_range(m.element, &low, &high);
    if (high <= low || snd_mixer_selem_get_capture_volume(m.element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
        return PlatformAudioFailed;
    *percent = (uint32_t)((value - low) * 100 / (high - low));
    return PlatformAudioOk;
}
