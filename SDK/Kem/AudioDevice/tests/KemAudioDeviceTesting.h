// The in-memory sound system for the device tests: a fixture that selects it, declares the
// devices the tests use and starts the device modules on it, and a virtual clock for the
// diagnostics. Captured frames are collected under a lock, as they come from the device
// thread.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "audio/PlatformAudio.h"

namespace kem_test
{

// Tests derive from the fixture, which puts the in-memory backend behind the audio modules before
// any device is constructed and restores the server backend afterwards. A capture test passes a
// collector as the callback's user pointer, while a playback test reaches its collector through
// the device's userData field. Both collectors copy samples under their own lock, so a test can
// read counts and contents while a device thread is still appending.
inline PlatformAudioFormat Format(PlatformAudioSampleType type, uint32_t rate, uint32_t channels)
{
    return PlatformAudioFormat{type, rate, channels};
}

class MemoryAudio : public ::testing::Test
{
protected:
    // The backend is selected before the decision is forgotten, so whatever the core audio module
    // decides next is decided against the memory devices. The formats differ on purpose in sample
    // type, rate and channel count, and micWide alone is added with volume set to false.
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        memory_ = PlatformAudioMemoryCreate();
        PlatformAudioUseMemory(memory_);
        KemCoreAudioForgetDecision();
        Add(PlatformAudioCapture, "mic", Format(PlatformAudioS16, 32000, 1), true);
        Add(PlatformAudioCapture, "mic48", Format(PlatformAudioS16, 48000, 2), true);
        Add(PlatformAudioCapture, "micFloat", Format(PlatformAudioF32, 16000, 1), true);
        Add(PlatformAudioCapture, "micWide", Format(PlatformAudioS32, 16000, 1), false);
        Add(PlatformAudioPlayback, "speaker", Format(PlatformAudioS16, 48000, 2), true);
        Add(PlatformAudioPlayback, "speakerFloat", Format(PlatformAudioF32, 32000, 1), true);
        Add(PlatformAudioPlayback, "speakerWide", Format(PlatformAudioS32, 32000, 1), true);
    }
    void TearDown() override
    {
        // Switches away from the memory backend before destroying it, so the selected backend is
        // never a destroyed one. Forgetting the decision again keeps this test's choice from
        // reaching the next.
        PlatformAudioUseServer();
        PlatformAudioMemoryDestroy(memory_);
        KemCoreAudioForgetDecision();
        KemOsUninitialize();
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return on failure.
    void Add(PlatformAudioDirection d, const char* id, PlatformAudioFormat f, bool volume)
    {
        ASSERT_TRUE(PlatformAudioMemoryAddDevice(memory_, d, id, &f, volume));
    }

    PlatformAudioMemory* memory_ = nullptr;
    KemVirtualClock clock_;
};

// Frames a capture device delivered: samples, timestamps and levels.
struct CapturedFrames
{
    std::mutex lock;
    std::vector<std::vector<int16_t>> samples;
    std::vector<KemTime> times;
    std::vector<int32_t> levels;

    static void OnFrame(KemAudioCapturer*, KemMediaFrame* frame, void* user)
    {
        // The user pointer must be a CapturedFrames that outlives the capture, since it is
        // dereferenced for each frame. Samples are copied, so the collected data does not depend
        // on the frame's lifetime.
        auto* self = static_cast<CapturedFrames*>(user);
        KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
        const int16_t* s = KemAudioPcmBufferGetSamples(pcm);
        std::lock_guard<std::mutex> hold(self->lock);
        self->samples.emplace_back(s, s + KemAudioPcmBufferGetSampleCount(pcm));
        self->times.push_back(frame->time1);
        self->levels.push_back(frame->level);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return samples.size();
    }
    // Joins the frames in arrival order, which hides where one ended and the next began: two
    // frames of 640 samples come back as 1280 in a row.
    std::vector<int16_t> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<int16_t> all;
        for (auto& s : samples)
            all.insert(all.end(), s.begin(), s.end());
        return all;
    }
};

// The mixed blocks a playback device handed to its listener (the device's userData).
struct MixedBlocks
{
    std::mutex lock;
    std::vector<std::vector<int16_t>> blocks;

    static void On(KemAudioPlaybackDevice* d, KemAudioPcmBuffer* b, void*)
    {
        // The collector comes from the device, not from the unnamed third argument, so userData
        // must point to a MixedBlocks before the first block arrives.
        auto* self = static_cast<MixedBlocks*>(d->userData);
        const int16_t* s = KemAudioPcmBufferGetSamples(b);
        std::lock_guard<std::mutex> hold(self->lock);
        self->blocks.emplace_back(s, s + KemAudioPcmBufferGetSampleCount(b));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return blocks.size();
    }
    std::vector<int16_t> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<int16_t> all;
        for (auto& b : blocks)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }
};

} // namespace kem_test
