/*
 * Starts and stops capturers from two threads at once while their own threads are busy delivering.
 * The camera case builds an in-memory V4L2 node, has a feeder thread keep it supplied, and runs
 * one start/stop loop on two threads against the same capturer. The file case plays a small
 * generated video and a WAVE file side by side and stops each from a different thread. The frame
 * callbacks only add to atomic counters, so they bring in no locking of their own that would order
 * the threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Capture/KemAudioFileCapturer.h"
#include "Capture/KemFileCapturer.h"
#include "KemCameraTesting.h"

using namespace kem_camera_test;

namespace
{
class KemCameraThreads : public CameraTest
{
};

// Atomic because frames are counted on a delivering thread while the test thread reads the total.
std::atomic<int> g_frames{0};
void Count(KemVideoCapturer*, const KemVideoFrame*, void*) { g_frames.fetch_add(1); }
} // namespace

// Start and stop from two threads while the node keeps sending frames: every start is
// matched, no frame arrives after the last stop, nothing is left streaming.
TEST_F(KemCameraThreads, StartAndStopRaceTheStreamingThread)
{
    PlatformV4l2MemoryDescription d;
    d.card = "Cam";
    d.busInfo = "usb-1";
    PlatformV4l2MemoryFormat f;
    f.pixelformat = V4L2_PIX_FMT_YUYV;
    f.sizes.push_back(Discrete(32, 16));
    d.formats.push_back(f);
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);
    KemVideoCapturer cam;
    ASSERT_NE(KemVideoCapturerConstruct(&cam, "Cam", "usb-1", "vivid", KemAllocatorGetDefault()), nullptr);
    // YUYV takes two bytes per pixel, so one 32 x 16 picture is 1024 bytes.
    std::vector<uint8_t> picture(32 * 16 * 2, 0x80);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done.load())
        {
            // Keeps at most four frames waiting. Without the bound the queue would grow as fast as
            // this loop spins whenever the camera is stopped.
            if (PlatformV4l2MemoryPendingFrames(node) < 4)
                PlatformV4l2MemoryPushFrame(node, picture.data(), picture.size());
            std::this_thread::yield();
        }
    });
    KemMediaFormat yuy2;
    KemMediaFormatConstruct(&yuy2, KemMediaFormatCode("YUY2"));
    auto cycle = [&] {
        for (int i = 0; i < 15; ++i)
        {
            // The result is not checked, since the other thread may have started or stopped the
            // same camera in the meantime.
            KemVideoCapturerStart(&cam, 32, 16, &yuy2, 0, &Count, nullptr);
            KemVideoCapturerGetFrameRate(&cam);
            KemVideoCapturerStop(&cam);
        }
    };
    std::thread other(cycle);
    cycle();
    other.join();
    // Made when no other thread calls the capturer any more, so the count read next must be final.
    KemVideoCapturerStop(&cam);
    int after = g_frames.load();
    EXPECT_FALSE(KemVideoCapturerIsCapturing(&cam));
    EXPECT_FALSE(PlatformV4l2MemoryIsStreaming(node));
    // The feeder has been left running until here, so a capturer that still delivered after its
    // stop would raise the count compared below.
    done.store(true);
    feeder.join();
    EXPECT_EQ(g_frames.load(), after);
    KemVideoCapturerDestruct(&cam);
}

// The file capturers' threads against stops from the owner, the disk queue between its two
// threads included.
TEST_F(KemCameraThreads, FileCapturersStopWhilePlaying)
{
    TempDir dir;
    std::vector<uint8_t> raw = Testsrc2(dir, 16, 16, 3, "yuv420p");
    // A 16 x 16 I420 picture is 256 luma bytes and two chroma planes of 64, which makes 384.
    ASSERT_EQ(raw.size(), 3u * 384);
    std::string line = "version=1,format=I420,width=16,height=16,interval=1000000,size=384\n";
    std::vector<uint8_t> file;
    for (int i = 0; i < 3; ++i)
    {
        file.insert(file.end(), line.begin(), line.end());
        file.insert(file.end(), raw.begin() + i * 384, raw.begin() + (i + 1) * 384);
    }
    ASSERT_TRUE(WriteFileBytes(dir / "f.raw", file));
    ASSERT_TRUE(RunQuiet("sox -n -r 8000 -c 1 -b 16 '" + (dir / "a.wav") + "' synth 0.05 sine 440"));
    // Shared by both capturers of a round and declared outside the loop, so it outlives the
    // threads that add to it.
    std::atomic<int> frames{0};
    for (int round = 0; round < 4; ++round)
    {
        KemFileCapturer v;
        ASSERT_NE(KemFileCapturerConstruct(&v, KemAllocatorGetDefault()), nullptr);
        // Even rounds pass -1 and hold the whole file in memory; odd rounds preload one of the
        // three records, so the others have to come from disk during play.
        ASSERT_TRUE(KemFileCapturerStart(&v, (dir / "f.raw").c_str(), round % 2 ? 1 : -1,
                                         [](KemFileCapturer*, const KemVideoFrame*, void* n) {
                                             static_cast<std::atomic<int>*>(n)->fetch_add(1);
                                         },
                                         &frames));
        KemAudioFileCapturer a;
        KemAudioFileCapturerConstruct(&a, KemAllocatorGetDefault());
        ASSERT_TRUE(KemAudioFileCapturerStart(&a, (dir / "a.wav").c_str(),
                                              [](KemAudioFileCapturer*, const KemMediaFrame*, void* n) {
                                                  static_cast<std::atomic<int>*>(n)->fetch_add(1);
                                              },
                                              nullptr, 10, round % 2 == 0, 0, &frames));
        std::this_thread::yield();
        // The video stop runs on its own thread while the audio stop runs here. The join comes
        // before the destructs, so no stop is still working on a capturer being taken down.
        std::thread stopper([&] { KemFileCapturerStop(&v); });
        KemAudioFileCapturerStop(&a);
        stopper.join();
        KemFileCapturerDestruct(&v);
        KemAudioFileCapturerDestruct(&a);
    }
}
