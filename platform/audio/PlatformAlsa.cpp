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

// Hinted PCMs that are no device of their own: rate converters and effects in front of
// another PCM, the sample sink, and the other sound systems' bridges.
bool IsPlugIn(const char* name)
{
    static const char* const plugIns[] = {"lavrate", "samplerate", "speexrate", "upmix", "vdownmix",
                                          "speex",   "null",       "jack",      "oss",   "pulse"};
    for (const char* p : plugIns)
        if (strcmp(name, p) == 0)
            return true;
    return false;
}

// The control device behind a PCM: one the configuration defines under the PCM's own name
// (the user's "default" included), else the card the PCM names or runs on. Empty when the
// PCM has no card (file, null and other software PCMs): such a device has no capture volume.
std::string ControlOf(const char* pcm)
{
    std::string name = pcm ? pcm : "default";
    if (name.find(':') == std::string::npos)
    {
        // A reference of its own: a list refresh on another thread may reload the configuration.
        snd_config_t* top = nullptr;
        snd_config_t* node = nullptr;
        bool defined = false;
        if (snd_config_update_ref(&top) >= 0)
        {
            defined = snd_config_search(top, ("ctl." + name).c_str(), &node) >= 0;
            snd_config_unref(top);
        }
        if (defined)
            return name;
    }
    size_t card = name.find("CARD=");
    if (card != std::string::npos)
    {
        size_t end = name.find(',', card);
        return "hw:" + name.substr(card, end == std::string::npos ? std::string::npos : end - card);
    }
    // Opened without waiting, so a device in use by the capture does not block this.
    snd_pcm_t* p = nullptr;
    if (snd_pcm_open(&p, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return std::string();
    snd_pcm_info_t* info = nullptr;
    int index = -1;
    if (snd_pcm_info_malloc(&info) >= 0)
    {
        if (snd_pcm_info(p, info) >= 0)
            index = snd_pcm_info_get_card(info);
        snd_pcm_info_free(info);
    }
    snd_pcm_close(p);
    return index < 0 ? std::string() : "hw:" + std::to_string(index);
}

// The simple mixer element that holds the capture volume of a PCM's control device.
struct Mixer
{
    snd_mixer_t* mixer = nullptr;
    snd_mixer_elem_t* element = nullptr;
    explicit Mixer(const char* pcm)
    {
        QuietOnce();
        std::string control = ControlOf(pcm);
        if (control.empty() || snd_mixer_open(&mixer, 0) < 0)
        {
            mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer, control.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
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
        // No direction means both. What a user would pick has a description.
        if (name && description && strcmp(name, "default") != 0 && !IsPlugIn(name) && (!io || strcmp(io, wanted) == 0))
        {
            std::string text = description;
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

long PlatformAlsaVolumeFromPercent(uint32_t percent, long low, long high)
{
    if (percent > 100)
        percent = 100;
    if (high <= low)
        return low;
    // Rounded, so that reading it back gives the percent again where the control has the steps.
    return low + (long)(((high - low) * (long long)percent + 50) / 100);
}

uint32_t PlatformAlsaPercentFromVolume(long value, long low, long high)
{
    if (high <= low || value <= low)
        return 0;
    if (value >= high)
        return 100;
    return (uint32_t)(((value - low) * 200LL + (high - low)) / (2LL * (high - low)));
}

PlatformAudioResult PlatformAlsaSetCaptureVolume(const char* pcm, uint32_t percent)
{
    Mixer m(pcm);
    if (!m.element)
        return PlatformAudioNotSupported;
    long low = 0, high = 0;
    snd_mixer_selem_get_capture_volume_range(m.element, &low, &high);
    if (high <= low)
        return PlatformAudioFailed;
    return snd_mixer_selem_set_capture_volume_all(m.element, PlatformAlsaVolumeFromPercent(percent, low, high)) < 0
               ? PlatformAudioFailed
               : PlatformAudioOk;
}

PlatformAudioResult PlatformAlsaGetCaptureVolume(const char* pcm, uint32_t* percent)
{
    Mixer m(pcm);
    if (!m.element)
        return PlatformAudioNotSupported;
    long low = 0, high = 0, value = 0;
    snd_mixer_selem_get_capture_volume_range(m.element, &low, &high);
    if (high <= low || snd_mixer_selem_get_capture_volume(m.element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
        return PlatformAudioFailed;
    *percent = PlatformAlsaPercentFromVolume(value, low, high);
    return PlatformAudioOk;
}
