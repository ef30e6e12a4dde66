// Sound for the application-logic tests: a stand-in output of the logic's sound thread for tests
// that need no sound server (the thread checker's runs, the direct-call tests), which takes
// every frame, counts what it saw and may run a test's step when a sound closes; and a sound
// server of a test suite's own for those that play through one.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "app/AppLogic/AppLogicTones.h"
#include "app/AppLogic/AppLogicWave.h"
#include "audio/PlatformAudio.h"

namespace app_sound_test
{

class SoundSink
{
public:
    AppLogicSoundOutput Table()
    {
        AppLogicSoundOutput t{};
        t.context = this;
        t.open = [](void* c, AppLogic*, int32_t kind) -> void* {
            auto* s = static_cast<SoundSink*>(c);
            s->opens.fetch_add(1);
            s->lastKind.store(kind);
            return s;
        };
        t.play = [](void* c, void*, const uint8_t*, KemTime) {
            static_cast<SoundSink*>(c)->frames.fetch_add(1);
            return true;
        };
        t.close = [](void* c, void*) {
            auto* s = static_cast<SoundSink*>(c);
            if (s->onClose)
                s->onClose();
            s->closes.fetch_add(1);
        };
        return t;
    }

    std::atomic<uint32_t> opens{0}, frames{0}, closes{0};
    std::atomic<int32_t> lastKind{0};
    std::function<void()> onClose; // set before the sound starts
};

// A 16 kHz mono 16-bit WAVE image of `frames` whole frames.
inline std::vector<uint8_t> WaveImage(uint32_t frames)
{
    const uint32_t data = frames * APP_LOGIC_WAVE_FRAME_BYTES;
    std::vector<uint8_t> image(44 + data, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&image[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&image[at], &v, 2); };
    memcpy(&image[0], "RIFF", 4);
    put32(4, 36 + data);
    memcpy(&image[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);         // PCM
    put16(22, 1);         // mono
    put32(24, 16000);     // rate
    put32(28, 32000);     // bytes per second
    put16(32, 2);         // block
    put16(34, 16);        // bits
    memcpy(&image[36], "data", 4);
    put32(40, data);
    for (uint32_t i = 0; i < data / 2; ++i)
        put16(44 + 2 * i, (uint16_t)(i * 37));
    return image;
}

// A sound server started once for a test suite (in SetUpTestSuite), and why its cases skip when
// it is not there.
struct SuiteSoundServer
{
    void Start(const std::vector<std::string>& modules) { available = server.TryStart(modules, &skipReason); }
    void Stop()
    {
        if (available)
            server.Stop();
        available = false;
    }

    kem_pulse_test::KemPulseServer server;
    bool available = false;
    std::string skipReason;
};

// The audio devices through the sound server, chosen afresh.
inline void UseSoundServer()
{
    PlatformAudioUseServer();
    KemCoreAudioForgetDecision();
}

} // namespace app_sound_test
