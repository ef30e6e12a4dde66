// The level of a tone from the microphone to the speaker through the objects a call runs, on
// the in-memory sound system: the capture device with the stored stream gain, the capturer's
// processing (activity detector, noise suppressor, software gain control, as with the echo
// suppressor off), the Opus encoder and decoder plug-ins, the renderer's player, the playback
// device's mixer and the renderer's playback volume. Each stage's level is printed and held
// to what that stage is meant to do with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/tests/KemAudioDeviceTesting.h"
#include "Audio/testing/KemAudioTestSpeech.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/tests/KemAudioPlugInTestSupport.h"
#include "Render/tests/KemWindowTesting.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/tests/KemAppRendererAudioCall.h"
#include "audio/PlatformAudio.h"

namespace app_audio_level_chain_test
{
namespace plugin = kem_audio_plugin_test;

constexpr uint32_t kChainRate = 48000;  // what the capturer runs the microphone at for Opus
constexpr uint32_t kChainPacket = 1920; // 40 ms: the capture block
constexpr uint32_t kPiece = 960;        // 20 ms: an Opus frame and a measured piece
constexpr double kToneHz = 500;         // ten whole cycles in a piece
constexpr double kInputDbfs = -9.0;     // RMS re full scale, as the level meters read it

double Dbfs(double rms)
{
    return rms > 0 ? 20 * std::log10(rms / 32767.0) : -200.0;
}

// The level of each 20 ms piece of a mono signal, in dBFS (RMS re full scale): of the tone
// alone (through a Hann window at its frequency), or of everything.
std::vector<double> PieceLevels(const std::vector<int16_t>& s, uint32_t rate, size_t from, bool tone)
{
    const size_t n = rate / 50;
    std::vector<double> w(n), out;
    double weights = 0;
    for (size_t i = 0; i < n; ++i)
        weights += w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)(n - 1));
    for (size_t at = from; at + n <= s.size(); at += n)
    {
        if (!tone)
        {
            double squares = 0;
            for (size_t i = 0; i < n; ++i)
                squares += (double)s[at + i] * s[at + i];
            out.push_back(Dbfs(std::sqrt(squares / (double)n)));
            continue;
        }
        std::complex<double> sum;
        for (size_t i = 0; i < n; ++i)
            sum += w[i] * s[at + i] * std::polar(1.0, -2 * M_PI * kToneHz * (double)i / rate);
        out.push_back(Dbfs(2 * std::abs(sum) / weights / std::sqrt(2.0)));
    }
    return out;
}

// The level of a signal from `from` on: of a tone, the median of the louder half of the
// pieces (it sounds in two thirds of them at least); of speech, the 90th percentile of the
// pieces, near its peaks, as a gain control's speech level follows them.
double Level(const std::vector<int16_t>& s, uint32_t rate, size_t from, bool tone)
{
    std::vector<double> levels = PieceLevels(s, rate, from, tone);
    if (levels.empty())
        return -200;
    std::sort(levels.begin(), levels.end());
    return levels[tone ? levels.size() * 3 / 4 : levels.size() * 9 / 10];
}

enum class Kind
{
    Speech, // spoken sentences with pauses
    Bursts, // the tone 0.8 s on, 0.4 s off (a sine source that delivers in bursts)
    Steady  // the tone without a break
};
struct Signal
{
    const char* name;
    Kind kind;
};

class KemAppAudioLevelChain : public kem_test::MemoryAudio,
                              public ::kem_app_audio_call_test::AudioCall,
                              public ::kem_app_audio_call_test::SuiteDisplay
{
  protected:
    static void SetUpTestSuite() { StartDisplay(); }
    static void TearDownTestSuite() { StopDisplay(); }
    KemAudioPlaybackDevice speaker_{};
    KemAudioCapturer source_{}, microphone_{};
    KemAppCapturer capturer_{};
    bool built_ = false;

    void SetUp() override
    {
        MemoryAudio::SetUp();
        Add(PlatformAudioCapture, "source48", kem_test::Format(PlatformAudioS16, kChainRate, 1), true);
        Add(PlatformAudioCapture, "mic48mono", kem_test::Format(PlatformAudioS16, kChainRate, 1), true);
        ASSERT_TRUE(KemAudioCapturerInitialize());
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
        KemAudioPlugInInitialize();
        KemAllocator* a = KemAllocatorGetDefault();
        ASSERT_TRUE(KemAudioCapturerConstruct(&source_, "source48", "source48", "Maker", nullptr, false, false, a));
        ASSERT_TRUE(KemAudioCapturerConstruct(&microphone_, "mic48mono", "mic48mono", "Maker", nullptr, false, false, a));
        ASSERT_NE(KemAudioPlaybackDeviceConstruct(&speaker_, "speaker", "speaker", "", nullptr, false, a), nullptr);
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, a));
        built_ = true;
        Start();
    }
    void TearDown() override
    {
        Stop();
        if (built_)
            KemAppCapturerDestruct(&capturer_);
        KemAudioCapturerDestruct(&microphone_);
        KemAudioCapturerDestruct(&source_);
        KemAudioPlaybackDeviceDestruct(&speaker_);
        KemAudioPlaybackDeviceUninitialize();
        KemAudioCapturerUninitialize();
        MemoryAudio::TearDown();
    }

    // The device's capture frames of the input at the capture volume that the stored 0..65535
    // stream gain gives (the application logic's conversion: / 655, at most 100 %).
    std::vector<std::vector<int16_t>> Capture(const std::vector<int16_t>& input, uint32_t storedGain)
    {
        const uint32_t percent = std::min(storedGain / 655, 100u);
        KemAudioCapturerSetVolume(&source_, percent);
        kem_test::CapturedFrames frames;
        EXPECT_TRUE(KemAudioCapturerStart(&source_, &kem_test::CapturedFrames::OnFrame, kChainRate, 1, 16, 40, &frames));
        for (size_t at = 0; at + kChainPacket <= input.size(); at += kChainPacket)
            EXPECT_TRUE(PlatformAudioMemoryPush(memory_, "source48", input.data() + at, kChainPacket));
        EXPECT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "source48"));
        KemAudioCapturerStop(&source_);
        std::lock_guard<std::mutex> hold(frames.lock);
        return frames.samples;
    }

    // Each frame through the capturer's microphone processing, in place.
    void Process(std::vector<std::vector<int16_t>>& frames)
    {
        for (auto& f : frames)
        {
            plugin::PcmFrame frame(f.data(), (uint32_t)f.size(), kChainRate, 1);
            KemAppCapturerProcessAudio(&microphone_, &frame.frame, &capturer_);
            const int16_t* out = KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&frame.frame));
            std::copy(out, out + f.size(), f.begin());
        }
    }

    // The frames through the Opus encoder and decoder plug-ins as a call codes them.
    static std::vector<int16_t> Code(const std::vector<std::vector<int16_t>>& frames)
    {
        plugin::BuiltEncoder encoder(KemOpusEncoderPlugInGetOps(), "OPUS", 121, kChainRate, 1);
        EXPECT_NE(encoder.object, nullptr);
        if (!encoder.object)
            return {};
        encoder.object->sendOverride = plugin::RecordSend;
        plugin::Sent().clear();
        for (const auto& f : frames)
        {
            plugin::PcmFrame frame(f.data(), (uint32_t)f.size(), kChainRate, 1);
            EXPECT_TRUE(KemOpusEncoderPlugInGetOps()->processFrame(encoder.object, &frame.frame));
        }
        plugin::BuiltDecoder decoder(KemOpusDecoderPlugInGetOps(), "OPUS", 121, kChainRate, 1);
        auto* d = reinterpret_cast<KemOpusDecoderPlugIn*>(decoder.object);
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        plugin::Recorder recorder;
        d->observer = recorder.observer;
        uint32_t timestamp = 0;
        uint16_t sequence = 0;
        for (const auto& p : plugin::Sent())
        {
            plugin::Packet packet(sequence++, timestamp, p.bytes);
            EXPECT_TRUE(KemOpusDecoderPlugInReceiveFrame(d, &packet.header, &packet.map));
            timestamp += p.increment;
        }
        for (const auto& f : recorder.frames)
            EXPECT_EQ(f.rate, kChainRate);
        return recorder.AllSamples();
    }

    // The decoded signal handed to the renderer's player piece by piece as the decoder does,
    // with the speaker taking each piece as it plays: what the speaker played (its first
    // channel).
    std::vector<int16_t> Play(const std::vector<int16_t>& decoded)
    {
        PlatformAudioFormat format;
        EXPECT_TRUE(PlatformAudioMemoryStreamFormat(memory_, PlatformAudioPlayback, "speaker", &format));
        const uint32_t channels = std::max(1u, format.channels);
        const uint32_t take = format.rate / 50;
        std::vector<int16_t> played, block((size_t)take * channels);
        KemAllocator* a = KemAllocatorGetDefault();
        const size_t pieces = decoded.size() / kPiece;
        for (size_t k = 0; k < pieces; ++k, frameTime += 20 * KEM_TIME_NS_PER_MS)
        {
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, kChainRate, 1, a);
            KemMediaFrame frame;
            EXPECT_TRUE(KemAudioPcmBufferAllocate(&pcm, kPiece, decoded.data() + k * kPiece));
            EXPECT_NE(KemMediaFrameConstructPcm(&frame, &pcm, frameTime, 0, a), nullptr);
            EXPECT_TRUE(KemAppRendererOnReceivedAudio(r, sources[0], &frame));
            KemMediaFrameDestruct(&frame);
            KemAudioPcmBufferDestruct(&pcm);
            // Three pieces ahead, as a jitter buffer holds them.
            if (k < 3)
                continue;
            EXPECT_TRUE(PlatformAudioMemoryTake(memory_, "speaker", block.data(), take));
            for (uint32_t i = 0; i < take; ++i)
                played.push_back(block[(size_t)i * channels]);
        }
        rate_ = format.rate;
        return played;
    }
    uint32_t rate_ = kChainRate;
};

// A -9 dBFS signal through the chain at the stored defaults: stream gain 65535 (100 %) and
// speaker value 13107, which is 40 % (of the 200 % range) for the renderer's playback volume,
// the playback device's own volume left at 100 %. The capture gain and the mixer keep the
// level, Opus keeps it where it codes the signal, and 40 % takes 8 dB off. The processing
// brings speech towards the gain control's target (7079.46, -13.3 dBFS, the speech level
// being its blocks' peak RMS); a tone is no voiced speech to the activity detector, so to the
// gain control it is background, which it keeps below its background limit (316.23: 50 dB
// above one sample unit, -40.3 dBFS). A tone that never stops Opus's discontinuous
// transmission may take for no speech and send as comfort noise: its later stages are only
// printed.
TEST_F(KemAppAudioLevelChain, LevelsStageByStageAtTheDefaults)
{
    const Signal signals[] = {{"speech", Kind::Speech}, {"tone in bursts", Kind::Bursts}, {"steady tone", Kind::Steady}};
    const double targetDbfs = Dbfs(7079.46), backgroundDbfs = Dbfs(316.23);
    for (const Signal& signal : signals)
    {
        SCOPED_TRACE(signal.name);
        const bool tone = signal.kind != Kind::Speech;
        std::vector<int16_t> input;
        if (tone)
        {
            const double amplitude = 32767.0 * std::pow(10.0, kInputDbfs / 20) * std::sqrt(2.0);
            input.resize(kChainRate * 6);
            for (size_t i = 0; i < input.size(); ++i)
            {
                const bool on = signal.kind == Kind::Steady || (i * 10 / kChainRate) % 12 < 8;
                input[i] = on ? (int16_t)std::lround(amplitude * std::sin(2 * M_PI * kToneHz * (double)i / kChainRate))
                              : 0;
            }
        }
        else
        {
            if (!KemTestHaveSpeechTools())
            {
                printf("speech: espeak-ng or sox missing, not run\n");
                continue;
            }
            input = KemTestMakeSpeech(kChainRate, kInputDbfs, 4).samples;
            ASSERT_FALSE(input.empty());
        }
        input.resize(input.size() / kChainPacket * kChainPacket);
        // Measured from the third second on: the gain control has left its start-up by then.
        const size_t from = (size_t)kChainRate * 3;
        ASSERT_GT(input.size(), from + kChainRate * 2);
        const double in = Level(input, kChainRate, from, tone);

        std::vector<std::vector<int16_t>> frames = Capture(input, 65535);
        ASSERT_EQ(frames.size(), input.size() / kChainPacket);
        auto join = [](const std::vector<std::vector<int16_t>>& f) {
            std::vector<int16_t> all;
            for (const auto& x : f)
                all.insert(all.end(), x.begin(), x.end());
            return all;
        };
        const double captured = Level(join(frames), kChainRate, from, tone);

        // A microphone of its own for each signal: its processing starts afresh.
        ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, nullptr, false));
        ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, &microphone_, false));
        ASSERT_TRUE(KemAppCapturerStartMicrophoneForTest(&capturer_));
        Process(frames);
        KemAppCapturerStopMicrophone(&capturer_, false);
        const double processed = Level(join(frames), kChainRate, from, tone);

        const std::vector<int16_t> decoded = Code(frames);
        ASSERT_GE(decoded.size() + kChainPacket, input.size());
        const double coded = Level(decoded, kChainRate, from, tone);

        // The measured stretch played twice at each volume: at 100 % (the mixer alone), at the
        // default 40 % of the renderer, and at 40 % of the playback device itself; the second
        // pass is measured (the first carries the change).
        ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker_, false, 0));
        std::vector<int16_t> twice(decoded.begin() + (long)from, decoded.end());
        twice.insert(twice.end(), decoded.begin() + (long)from, decoded.end());
        const size_t second = (decoded.size() - from) * rate_ / kChainRate;
        const struct
        {
            uint32_t renderer, device;
        } volumes[] = {{100, 100}, {40, 100}, {100, 40}};
        double played[3];
        for (int v = 0; v < 3; ++v)
        {
            KemAppRendererSetSpeakerVolume(r, volumes[v].renderer);
            KemAudioPlaybackDeviceSetVolume(&speaker_, volumes[v].device);
            const std::vector<int16_t> out = Play(twice);
            played[v] = Level(out, rate_, std::min(second, out.size()), tone);
        }
        KemAudioPlaybackDeviceSetVolume(&speaker_, 100);
        KemAppRendererSetSpeakers(r, nullptr, false, 0);

        printf("%s: input %.1f dBFS, capture gain %.1f, processing %.1f, Opus %.1f, mixer %.1f, "
               "renderer volume 40 %% %.1f (the device's volume at 40 %% instead: %.1f)\n",
               signal.name, in, captured, processed, coded, played[0], played[1], played[2]);
        EXPECT_NEAR(captured, in, 0.2) << "the stored 65535 is 100 %";
        if (signal.kind == Kind::Speech)
            EXPECT_NEAR(processed, targetDbfs, 3.0) << "speech goes towards the target";
        else
            EXPECT_NEAR(processed, backgroundDbfs, 1.5) << "a tone is held at the background limit";
        if (signal.kind == Kind::Steady)
            continue; // the library's voice detection decides what it sends

        EXPECT_NEAR(coded, processed, 1.0) << "Opus keeps the level";
        // (The jitter buffer may stretch or shrink speech a little at its pauses.)
        EXPECT_NEAR(played[0], coded, tone ? 0.5 : 1.0) << "one stream is mixed as it is";
        EXPECT_NEAR(played[1], played[0] + 20 * std::log10(0.4), 0.5) << "40 % of the renderer";
    }
}

} // namespace app_audio_level_chain_test
