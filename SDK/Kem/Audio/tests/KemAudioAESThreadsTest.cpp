/*
 * Runs three threads against one shared KemAudioAES object for as long as the capture thread has
 * blocks to process. Playback and capture each make 300 passes, while the control thread keeps
 * switching, resetting and reading until capture sets an atomic flag. No audio is checked: the
 * test passes when nothing crashes or hangs, the stream count ends at zero and destruction gives
 * every allocation back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

// The playback thread hands far-end pieces over, the capture thread runs blocks and a third
// thread switches, resets and reads the suppressor, all at once: the lock orders them.
TEST(KemAudioAESThreads, ReferenceBlocksAndSwitchesOnThreeThreads)
{
    KemTestAllocator alloc;
    KemAudioAES aes;
    ASSERT_NE(KemAudioAESConstruct(&aes, 640, 16000, 800, alloc.get()), nullptr);
    KemAudioAesSetAesOn(&aes);
    std::atomic<bool> done{false};

    std::thread playback(
        [&]
        {
            // Room for four 10 ms stereo frames at 44.1 kHz, 3,528 samples, with one flag per
            // frame. The 16 kHz mono calls use the first 640 samples, again four frames.
            std::vector<int16_t> far(2 * 441 * 4);
            std::vector<int32_t> flags(4, 1);
            for (int i = 0; i < 300; ++i)
            {
                for (size_t j = 0; j < far.size(); ++j)
                    far[j] = (int16_t)((j * 37 + i * 11) % 8000 - 4000);
                // Alternate rates and channel counts so the reference resampler is set up anew.
                if (i % 3 == 0)
                    KemAudioAESUpdateReferenceInformation(&aes, far.data(), (uint32_t)far.size(), flags.data(),
                                                          flags.data(), flags.data(), 4, 44100, 2);
                else
                    KemAudioAESUpdateReferenceInformation(&aes, far.data(), 640, flags.data(), flags.data(),
                                                          flags.data(), 4, 16000, 1);
            }
        });
    std::thread capture(
        [&]
        {
            std::vector<int16_t> block(640);
            int32_t flags[4] = {1, 0, 1, 1};
            for (int i = 0; i < 300; ++i)
            {
                // Refilled on each pass because the suppressor below writes its output over its
                // input.
                for (size_t j = 0; j < block.size(); ++j)
                    block[j] = (int16_t)((j * 53 + i * 7) % 6000 - 3000);
                KemAudioAESRunEchoSuppressor(&aes, block.data(), flags, flags, flags, block.data());
            }
            done = true;
        });
    std::thread control(
        [&]
        {
            int32_t activity[16];
            uint32_t count = 0;
            // Off comes at 0, 7, 14 and on at 3, 10, 17, so the state really alternates under the
            // other two threads.
            for (int i = 0; !done; ++i)
            {
                if (i % 50 == 0)
                    KemAudioAESReset(&aes);
                if (i % 7 == 0)
                    KemAudioAesSetAesOff(&aes);
                if (i % 7 == 3)
                    KemAudioAesSetAesOn(&aes);
                KemAudioAesGetEchoCoupling(&aes);
                KemAudioAesGetFarEndActivity(&aes, activity, &count);
                KemAudioAesGetFarEndActivityHistory(&aes, activity, 16);
                // Paired within one pass, so the count is back at zero whenever the loop ends.
                KemAudioAesAddStream(&aes);
                KemAudioAesRemoveStream(&aes);
                std::this_thread::yield();
            }
        });
    // All three threads must have ended before the object they share is destructed.
    playback.join();
    capture.join();
    control.join();
    EXPECT_EQ(KemAudioAesGetStreamNum(&aes), 0u);
    KemAudioAESDestruct(&aes);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

} // namespace
