/*
 * Plays generated WAVE and raw frame files through the audio and video file capturers and compares
 * what they deliver with the bytes of the files. The sinks copy each frame and its time inside a
 * condition update on the delivering thread. In the timed tests the body waits on that condition
 * and only then advances a virtual clock, so due times can be compared exactly and no test sleeps.
 * Damaged files are tried as well, to see that they are refused at start. A capturer has to be
 * stopped or destructed before the sink it delivers to goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Capture/KemAudioFileCapturer.h"
#include "Capture/KemCaptureFiles.h"
#include "Capture/KemFileCapturer.h"
#include "KemCameraTesting.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemVirtualClock.h"

using namespace kem_camera_test;

namespace
{
// Initialises the shared video and audio modules before the two capturers that build on them, and
// undoes it in exactly the reverse order. The directory and the clock are members, so they outlive
// the capturers a test body declares.
class KemFileCapturerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_TRUE(KemAudioInitialize());
        ASSERT_TRUE(KemAudioFileCapturerInitialize());
        ASSERT_TRUE(KemFileCapturerInitialize());
    }
    void TearDown() override
    {
        KemFileCapturerUninitialize();
        KemAudioFileCapturerUninitialize();
        KemAudioUninitialize();
        KemVideoCommonUninitialize();
    }
    TempDir dir;
    KemVirtualClock clock;
};

struct AudioSink
{
    // Must be set before the capturer starts, since the frame callback reads it without a check.
    KemVirtualClock* clock;
    KemTestCondition condition;
    // The first list holds the time each frame carries, the second the clock's reading when its
    // callback ran. Both grow in the same update, so equal indexes belong to the same frame.
    std::vector<KemTime> times, deliveredAt;
    std::vector<std::vector<int16_t>> samples;
    int ends = 0;

    static void OnFrame(KemAudioFileCapturer*, const KemMediaFrame* f, void* self)
    {
        auto* s = static_cast<AudioSink*>(self);
        KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(f);
        const int16_t* p = KemAudioPcmBufferGetSamples(pcm);
        // The samples are copied out, so the test can compare them later without holding on to the
        // frame.
        std::vector<int16_t> v(p, p + KemAudioPcmBufferGetSampleCount(pcm));
        // The lists change only inside the update, which also lets a waiting test look at its
        // predicate again.
        s->condition.Update([&] {
            s->times.push_back(f->time1);
            s->deliveredAt.push_back(s->clock->Now());
            s->samples.push_back(std::move(v));
        });
    }
    static void OnEnd(KemAudioFileCapturer*, void* self)
    {
        auto* s = static_cast<AudioSink*>(self);
        s->condition.Update([&] { ++s->ends; });
    }
};

// A capturer on the test's clock, destructed with the test's scope.
struct AudioCapturer
{
    KemAudioFileCapturer c;
    explicit AudioCapturer(KemVirtualClock* clock)
    {
        KemAudioFileCapturerConstruct(&c, KemAllocatorGetDefault());
        KemAudioFileCapturerSetClock(&c, clock->clock());
    }
    // The tests declare the sink first, so this runs before the sink is destroyed, also when an
    // ASSERT leaves the test early.
    ~AudioCapturer() { KemAudioFileCapturerDestruct(&c); }
};

// Why a WAVE file was refused, as logged; empty when it was accepted.
std::string Refusal(const std::string& path, int64_t durationMs = 20)
{
    // Set up before the capturer, so that the error logged during the start is caught.
    kem_test::KemLogCapture log("error@KemLogAudioFileCapturer");
    KemAudioFileCapturer c;
    KemAudioFileCapturerConstruct(&c, KemAllocatorGetDefault());
    bool ok = KemAudioFileCapturerStart(&c, path.c_str(), [](KemAudioFileCapturer*, const KemMediaFrame*, void*) {},
                                        nullptr, durationMs, false, 60000, nullptr);
    KemAudioFileCapturerDestruct(&c);
    std::vector<std::string> lines = log.Lines();
    // A refusal that logged nothing gets a text of its own, because the empty string already means
    // accepted.
    return ok ? std::string() : (lines.empty() ? "refused without a reason" : lines.back());
}

// The size is that of one I420 picture: 64 x 48 = 3072 luma bytes and two chroma planes of 768
// make 4608.
const char kLine[] = "version=1,format=I420,width=64,height=48,rate=30,size=4608\n";
} // namespace

// The files a user would make: sox and ffmpeg -bitexact write the 44-byte header and are
// played; ffmpeg's default file has a LIST chunk before the data; bytes after the data break
// the size check; a layout without whole samples is refused.
TEST_F(KemFileCapturerTest, WaveHeadersFromSoxAndFfmpeg)
{
    std::string sox = dir / "sox.wav", exact = dir / "exact.wav", plain = dir / "plain.wav", tail = dir / "tail.wav",
                eight = dir / "eight.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 16000 -c 1 -b 16 '" + sox + "' synth 0.1 sine 440"));
    ASSERT_TRUE(RunQuiet("sox -n -r 8000 -c 2 -b 8 '" + eight + "' synth 0.1 sine 440"));
    ASSERT_TRUE(RunQuiet("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:sample_rate=16000:d=0.1 -c:a pcm_s16le "
                         "-bitexact '" + exact + "'"));
    ASSERT_TRUE(RunQuiet("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:sample_rate=16000:d=0.1 -c:a pcm_s16le '" +
                         plain + "'"));
    std::vector<uint8_t> tailBytes = ReadFileBytes(sox);
    // Three extra bytes leave the header as it was, so its size field no longer agrees with the
    // file.
    tailBytes.insert(tailBytes.end(), {'x', 'y', 'z'});
    ASSERT_TRUE(WriteFileBytes(tail, tailBytes));
    EXPECT_EQ(Refusal(sox), "");
    EXPECT_EQ(Refusal(exact), "");
    EXPECT_EQ(Refusal(eight), "");
    EXPECT_EQ(Refusal(plain), "Unable to find DATA header");
    const uint64_t soxSize = ReadFileBytes(sox).size();
    // The RIFF size field leaves out the first 8 bytes of the file. With a 44-byte header and 3200
    // bytes of samples the file has 3244 bytes: the header says 3236, while the lengthened file
    // gives 3239.
    EXPECT_EQ(Refusal(tail), "File size " + std::to_string(soxSize + 3 - 8) + " does not match header " +
                                 std::to_string(soxSize - 8));
    EXPECT_EQ(Refusal(dir / "missing.wav"), "Unable to open  file " + dir / "missing.wav");
    // 1 ms of 8 kHz mono is 8 samples; a duration giving no whole sample cannot play.
    std::vector<uint8_t> bytes = ReadFileBytes(sox);
    // Bytes 24 to 27 are the sample rate in little-endian order, so the low byte alone makes it
    // 100. The length of the file stays the same, so the size check is not what refuses it.
    bytes[24] = 100; // 100 Hz: 0 samples in 1 ms
    bytes[25] = bytes[26] = bytes[27] = 0;
    ASSERT_TRUE(WriteFileBytes(dir / "slow.wav", bytes));
    EXPECT_NE(Refusal(dir / "slow.wav", 1), "");
}

// Frame sizes count every channel; frames fall at base + k x duration on the capturer's
// clock and carry that time; the samples are the file's; the end is reported once.
TEST_F(KemFileCapturerTest, AudioFramesAreDueAtBasePlusKDurations)
{
    std::string path = dir / "tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 16000 -c 1 -b 16 '" + path + "' synth 0.1 sine 440"));
    std::vector<uint8_t> file = ReadFileBytes(path);
    AudioSink sink;
    sink.clock = &clock;
    AudioCapturer capturer(&clock);
    KemAudioFileCapturer& c = capturer.c;
    const KemTime base = clock.Now();
    ASSERT_TRUE(KemAudioFileCapturerStart(&c, path.c_str(), &AudioSink::OnFrame, &AudioSink::OnEnd, 20, false, 0,
                                          &sink));
    // 20 ms at 16000 Hz are 320 samples, and at two bytes each 640 bytes.
    EXPECT_EQ(c.samplesPerFrame, 320u);
    EXPECT_EQ(c.bytesPerFrame, 640u);
    // The tone lasts 0.1 s, or 1600 samples, which is exactly five frames with no remainder.
    for (size_t k = 0; k < 5; ++k)
    {
        // The clock moves only after this frame has arrived. Advancing earlier could let the
        // callback read a later time than the one the frame was due at.
        ASSERT_TRUE(sink.condition.Wait([&] { return sink.times.size() == k + 1; })) << k;
        EXPECT_EQ(sink.times[k], base + (KemTime)k * 20 * KEM_TIME_NS_PER_MS);
        EXPECT_EQ(sink.deliveredAt[k], base + (KemTime)k * 20 * KEM_TIME_NS_PER_MS);
        ASSERT_EQ(sink.samples[k].size(), 320u);
        // The samples begin after the 44-byte header, so frame 2, for example, is compared from
        // byte 44 + 2 x 640 = 1324.
        EXPECT_EQ(0, memcmp(sink.samples[k].data(), file.data() + 44 + k * 640, 640)) << k;
        clock.Advance(20 * KEM_TIME_NS_PER_MS);
    }
    // The loop's last pass has moved the clock to base + 100 ms, one duration after the fifth
    // frame.
    ASSERT_TRUE(sink.condition.Wait([&] { return sink.ends == 1; }));
    // The capturer reaches this state by itself at the end of the file. The stop that follows must
    // be accepted and add no further frame.
    EXPECT_EQ(KemAudioFileCapturerGetState(&c), 2);
    EXPECT_FALSE(KemAudioFileCapturerIsRunning(&c));
    KemAudioFileCapturerStop(&c);
    EXPECT_EQ(sink.times.size(), 5u);
}

// A gain other than 100 scales the samples with saturation.
TEST_F(KemFileCapturerTest, AudioGainScalesTheSamples)
{
    std::string path = dir / "tone.wav";
    // 0.02 s at 16000 Hz are 320 samples, just one frame of 20 ms.
    ASSERT_TRUE(RunQuiet("sox -n -r 16000 -c 1 -b 16 '" + path + "' synth 0.02 sine 440"));
    std::vector<uint8_t> file = ReadFileBytes(path);
    AudioSink sink;
    sink.clock = &clock;
    AudioCapturer capturer(&clock);
    KemAudioFileCapturer& c = capturer.c;
    KemAudioFileCapturerSetGain(&c, 300);
    ASSERT_TRUE(KemAudioFileCapturerStart(&c, path.c_str(), &AudioSink::OnFrame, nullptr, 20, true, 0, &sink));
    // The clock is not advanced in this test, so only the frame due at the start can arrive.
    ASSERT_TRUE(sink.condition.Wait([&] { return sink.samples.size() == 1; }));
    KemAudioFileCapturerStop(&c);
    std::vector<int16_t> expected(320);
    // A gain of 300 triples a sample: 5000 becomes 15000, while 12000 would become 36000 and is
    // held at 32767. The expected values come from the generic kernel applied to the file's own
    // samples.
    KemAudioApplyVolumeGeneric(reinterpret_cast<const int16_t*>(file.data() + 44), expected.data(), 320, 300);
    EXPECT_EQ(sink.samples[0], expected);
}

namespace
{
// Collects frame times and copies of the picture bytes, changing both lists only inside the
// condition's update, so a waiting test sees a time and its data together.
struct VideoSink
{
    KemTestCondition condition;
    std::vector<KemTime> times;
    std::vector<std::vector<uint8_t>> data;
    static void OnFrame(KemFileCapturer*, const KemVideoFrame* f, void* self)
    {
        auto* s = static_cast<VideoSink*>(self);
        const auto* p = static_cast<const uint8_t*>(KemVideoFrameGetData(f));
        std::vector<uint8_t> bytes(p, p + f->base.size);
        s->condition.Update([&] {
            s->times.push_back(f->time);
            s->data.push_back(std::move(bytes));
        });
    }
};

// A frame file of n testsrc2 pictures (64 x 48, I420) at rate 30.
std::vector<std::vector<uint8_t>> MakeFrameFile(const TempDir& dir, const std::string& path, int n)
{
    std::vector<uint8_t> raw = Testsrc2(dir, 64, 48, n, "yuv420p");
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> file;
    // Stops early if the generator gave fewer bytes than asked for, so callers check the number of
    // frames returned before they rely on the file.
    for (int i = 0; i < n && raw.size() >= (size_t)(i + 1) * 4608; ++i)
    {
        frames.emplace_back(raw.begin() + i * 4608, raw.begin() + (i + 1) * 4608);
        // strlen leaves out the terminating zero, which would otherwise land in front of the
        // picture data and shift the record.
        file.insert(file.end(), kLine, kLine + strlen(kLine));
        file.insert(file.end(), frames.back().begin(), frames.back().end());
    }
    WriteFileBytes(path, file);
    return frames;
}
} // namespace

// Rate 30 is an interval of 33,333,333 ns; the whole file in memory and a file read from disk
// both play in order, in a loop, one interval apart on the capturer's clock.
TEST_F(KemFileCapturerTest, FrameFilesPlayAtTheirInterval)
{
    std::string path = dir / "frames.raw";
    std::vector<std::vector<uint8_t>> frames = MakeFrameFile(dir, path, 5);
    ASSERT_EQ(frames.size(), 5u);
    KemTime interval = 0;
    int32_t w = 0, h = 0;
    KemMediaFormat format;
    ASSERT_TRUE(KemFileCapturerGetFileInfo(path.c_str(), &interval, &h, &w, &format));
    EXPECT_EQ(interval, 33333333);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(KemMediaFormatGetValue(&format), KemMediaFormatCode("I420"));
    // The file has five frames: -1 and 10 take them all into memory, while 2 and 0 leave some or
    // all of them to be read from disk during play.
    for (int32_t preload : {-1, 10, 2, 0})
    {
        VideoSink sink;
        KemFileCapturer c;
        ASSERT_NE(KemFileCapturerConstruct(&c, KemAllocatorGetDefault()), nullptr);
        // Its thread delivers to sink: stopped before sink goes, also after a failed assertion.
        KemStopFirst destruct([&] { KemFileCapturerDestruct(&c); });
        KemFileCapturerSetClock(&c, clock.clock());
        ASSERT_TRUE(KemFileCapturerStart(&c, path.c_str(), preload, &VideoSink::OnFrame, &sink)) << preload;
        EXPECT_EQ(c.diskMode, preload == 2 || preload == 0) << preload;
        // Seven frames from a file of five make it wrap once: frames 5 and 6 must be pictures 0
        // and 1 again.
        for (size_t k = 0; k < 7; ++k)
        {
            ASSERT_TRUE(sink.condition.Wait([&] { return sink.times.size() == k + 1; })) << preload << " " << k;
            clock.Advance(33333333);
        }
        KemFileCapturerStop(&c);
        EXPECT_EQ(KemFileCapturerGetState(&c), 2);
        for (size_t k = 0; k < 7; ++k)
        {
            EXPECT_TRUE(sink.data[k] == frames[k % 5]) << preload << " " << k;
            // The first frame has no predecessor. The later checks include the step from 4 to 5,
            // so starting over must not add or drop an interval.
            if (k > 0)
            {
                EXPECT_EQ(sink.times[k] - sink.times[k - 1], 33333333) << preload << " " << k;
            }
        }
    }
}

// Records that cannot be played are refused before their data is read or allocated: a size
// larger than the picture needs, a missing size, an over-long line; ReadAll stops there too.
TEST_F(KemFileCapturerTest, BadRecordsAreRefused)
{
    std::string path = dir / "frames.raw";
    std::vector<std::vector<uint8_t>> frames = MakeFrameFile(dir, path, 2);
    ASSERT_EQ(frames.size(), 2u);
    VideoSink all;
    KemFileCapturer c;
    ASSERT_NE(KemFileCapturerConstruct(&c, KemAllocatorGetDefault()), nullptr);
    // The results are read below without waiting, because the frames are delivered before this
    // call returns.
    ASSERT_TRUE(KemFileCapturerReadAll(&c, path.c_str(), &VideoSink::OnFrame, &all));
    ASSERT_EQ(all.data.size(), 2u);
    EXPECT_TRUE(all.data[1] == frames[1]);
    // Times are counted from zero here, as no clock takes part in a plain read.
    EXPECT_EQ(all.times[0], 0);
    const std::string good = ReadWholeFile(path);
    // Other lines are refused for having neither a rate nor an interval, for a width of 70000, or
    // for naming no version. 4609 is just one byte more than the picture needs.
    const char* bad[] = {
        "version=1,format=I420,width=64,height=48,rate=30,size=2147483647\n",
        "version=1,format=I420,width=64,height=48,rate=30,size=4609\n",
        "version=1,format=I420,width=64,height=48,rate=30\n",
        "version=1,format=I420,width=64,height=48,size=4608\n",
        "version=1,format=I420,width=70000,height=48,rate=30,size=4608\n",
        "version=1,format=I420,width=64,height=48,rate=30,size=4608,padding=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
        "format=I420,width=64,height=48,rate=30,size=4608\n",
    };
    for (const char* line : bad)
    {
        // The bad line comes after two good records and is followed by a full picture of filler,
        // so missing picture data cannot be the cause of the refusal.
        std::string file = good + line + std::string(4608, '\x10');
        std::string badPath = dir / "bad.raw";
        ASSERT_TRUE(WriteFileBytes(badPath, std::vector<uint8_t>(file.begin(), file.end())));
        // -1 reads the whole file at start, so the bad third record is met before play begins. The
        // null user pointer relies on that, as the callback would dereference it.
        EXPECT_FALSE(KemFileCapturerStart(&c, badPath.c_str(), -1, &VideoSink::OnFrame, nullptr)) << line;
        EXPECT_EQ(KemFileCapturerGetState(&c), 2) << line;
        VideoSink none;
        EXPECT_FALSE(KemFileCapturerReadAll(&c, badPath.c_str(), &VideoSink::OnFrame, &none)) << line;
        // Two good records come first in the file, yet not even those may be delivered.
        EXPECT_TRUE(none.data.empty()) << line;
    }
    // A preload that stops before the bad record still starts (from disk).
    std::string file = good + bad[0];
    ASSERT_TRUE(WriteFileBytes(dir / "late.raw", std::vector<uint8_t>(file.begin(), file.end())));
    VideoSink late;
    // Only the first record is preloaded, so the bad third one is not reached by the start.
    EXPECT_TRUE(KemFileCapturerStart(&c, (dir / "late.raw").c_str(), 1, &VideoSink::OnFrame, &late));
    // The sink is still in scope here, and the same capturer is then free for another start.
    KemFileCapturerStop(&c);
    EXPECT_FALSE(KemFileCapturerStart(&c, (dir / "missing.raw").c_str(), -1, &VideoSink::OnFrame, nullptr));
    KemFileCapturerDestruct(&c);
}
