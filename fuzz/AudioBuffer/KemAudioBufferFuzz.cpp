// Drives a jitter buffer and a capture buffer (and so their resamplers) with arbitrary
// frames (rates, channels, counts, media times, skews) and reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/KemAudioBuffer.h"
#include "Audio/KemAudioKernels.h"
#include "Os/KemAllocator.h"

namespace
{
struct Reader
{
    const uint8_t* p;
    size_t n;
    template <typename T> T Take()
    {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 0, 1, 999, 192000};

KemTime g_now = 1;
KemTime FuzzNow(void*)
{
    return g_now;
}
} // namespace

// The module initialised as the client does: the resampler runs the kernels of this
// processor (the portable ones, with coverage tracing on every term of every dot product, ran
// the target at a few dozen inputs a second; the kernel checker compares the tiers).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemAudioInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    KemAllocator* alloc = KemAllocatorGetDefault();
    KemClock clock;
    KemClockConstruct(&clock, FuzzNow, nullptr);
    const uint8_t format = in.Take<uint8_t>();
    KemAudioBuffer buffers[2];
    // Buffers at 8 to 48 kHz (the devices' rates; a 96-kHz buffer's second-long scratch areas
    // were a third of each run); frames still come at any rate of the table.
    const uint32_t rate = kRates[(format & 7) % 7];
    const uint32_t channels = 1 + ((format >> 3) & 1);
    if (!KemAudioBufferConstruct(&buffers[0], rate, 16, channels, alloc))
        return 0;
    if (!KemAudioBufferConstruct(&buffers[1], rate, 16, channels, alloc))
    {
        KemAudioBufferDestruct(&buffers[0]);
        return 0;
    }
    KemAudioBufferSetAdaptive(&buffers[1], false);
    for (KemAudioBuffer& b : buffers)
        KemAudioBufferSetClock(&b, &clock);
    // Filled once: the inputs pick counts, not samples.
    static const std::vector<int16_t> samples = []
    {
        std::vector<int16_t> s(48000 * 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (int16_t)(i * 2654435761u >> 16);
        return s;
    }();
    static std::vector<int16_t> out(48000 * 2);
    // Sixteen operations an input: at 64 the target ran well under a thousand inputs a second.
    for (int op = 0; op < 16 && in.n > 0; ++op)
    {
        const uint8_t kind = in.Take<uint8_t>();
        KemAudioBuffer& b = buffers[kind & 1];
        g_now += (KemTime)in.Take<uint16_t>() * 100000;
        const uint32_t frameRate = kRates[in.Take<uint8_t>() % 12];
        const uint32_t frameChannels = in.Take<uint8_t>() % 10;
        // Frames of up to 127 samples (2.6 ms at 48 kHz) keep each run short, since every one is
        // resampled (a stereo buffer's by the portable kernel); the one count 0xFFFF stands for a frame of two seconds, longer than a buffer
        // takes. From a low rate (1 Hz, 999 Hz) a few samples already resample to thousands.
        const uint16_t drawn = in.Take<uint16_t>();
        uint32_t count = drawn == 0xFFFF ? (uint32_t)samples.size() - 1 : drawn % 128u;
        if (frameRate && frameRate < rate && (uint64_t)count * rate > 128ull * frameRate)
            count = std::max<uint32_t>(1, (uint32_t)(128ull * frameRate / rate));
        switch ((kind >> 1) % 3)
        {
        case 0:
        {
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, frameRate, frameChannels, alloc);
            if (KemAudioPcmBufferAllocate(&pcm, count, samples.data()))
            {
                KemMediaFrame frame;
                if (KemMediaFrameConstructPcm(&frame, &pcm, in.Take<int64_t>(), 0, alloc))
                {
                    KemAudioBufferAddFrame(&b, &frame);
                    KemMediaFrameDestruct(&frame);
                }
            }
            KemAudioPcmBufferDestruct(&pcm);
            break;
        }
        case 1:
            KemAudioBufferAddSamples(&b, samples.data(), count, frameRate, frameChannels, in.Take<uint32_t>(),
                                     (int32_t)(int8_t)in.Take<uint8_t>(), in.Take<uint8_t>() & 1);
            break;
        default:
            KemAudioBufferGetSamples(&b, out.data(), count);
            KemAudioBufferGetStats(&b);
            break;
        }
    }
    KemAudioBufferDestruct(&buffers[0]);
    KemAudioBufferDestruct(&buffers[1]);
    return 0;
}
