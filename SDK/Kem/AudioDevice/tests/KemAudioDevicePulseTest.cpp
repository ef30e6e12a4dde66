// The devices against a real sound server: each suite starts its own PulseAudio on a socket
// in its temporary folder (PULSE_SERVER names it; a user's server is never touched), with
// null sinks as speakers and remapped sink monitors as microphones, driven with pactl,
// paplay and parec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "KemAudioDeviceTesting.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "audio/PlatformAlsa.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"

using kem_test::CapturedFrames;
using kem_pulse_test::Finish;
using kem_pulse_test::ReadRaw;
using kem_pulse_test::Spawn;

namespace
{

void WriteRaw(const std::string& path, const std::vector<int16_t>& s)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.data()), (std::streamsize)(s.size() * 2));
}

// Where needle starts in haystack, -1 when it is not there.
long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle)
{
    // An empty needle is found at 0, even in an empty haystack.
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? -1 : (long)(it - haystack.begin());
}

// Whether haystack holds needle in order with nothing between its pieces but silence: a sink
// that runs dry on a loaded machine plays zeros until the next block arrives.
bool ContainsAcrossSilence(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle)
{
    // The first 64 samples, or the whole needle when it is shorter, must be found unbroken. That
    // fixes where the walk starts; later occurrences of the head are not tried. An empty needle
    // counts as contained.
    const size_t head = std::min<size_t>(needle.size(), 64);
    long j = Find(haystack, std::vector<int16_t>(needle.begin(), needle.begin() + (long)head));
    if (j < 0)
        return false;
    // k passes over each recorded sample, i only over matched ones. Beyond the head, 5 7 against 5
    // 0 0 7 matches 5, skips two zeros and matches 7, while against 5 3 7 it fails at the 3. Zeros
    // in the needle are matched too, so silence may grow but not shrink: 5 0 0 7 is not contained
    // in 5 0 7.
    size_t i = 0, k = (size_t)j;
    while (i < needle.size() && k < haystack.size())
    {
        if (haystack[k] == needle[i])
            ++i;
        else if (haystack[k] != 0)
            return false;
        ++k;
    }
    // False when the recording ends before the needle does, so a caller can read a growing
    // recording again and retry.
    return i == needle.size();
}

// One server serves the whole suite, so a test that changes a volume or a default leaves it
// changed for the next one. Devices are brought up after KemOs and the choice of back end, and
// taken down in reverse.
class KemAudioDevicePulse : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The null sinks are loaded first because the remapped sources name their monitors as
        // masters. Three sources share feed32, so one playback reaches them all in three sample
        // formats; micquiet hangs on quiet32, where nothing is played. The list tests expect the
        // devices in this order.
        server_.Start({"load-module module-null-sink sink_name=feed32 rate=32000 channels=1 format=s16le",
                       "load-module module-null-sink sink_name=quiet32 rate=32000 channels=1 format=s16le",
                       "load-module module-null-sink sink_name=speaker rate=32000 channels=1 format=s16le",
                       "load-module module-remap-source source_name=mic32 master=feed32.monitor rate=32000 channels=1 "
                       "format=s16le",
                       "load-module module-remap-source source_name=micfloat master=feed32.monitor rate=32000 "
                       "channels=1 format=float32le",
                       "load-module module-remap-source source_name=micwide master=feed32.monitor rate=32000 "
                       "channels=1 format=s32le",
                       "load-module module-remap-source source_name=micquiet master=quiet32.monitor rate=32000 "
                       "channels=1 format=s16le"});
        dir_ = server_.Dir();
    }
    static void TearDownTestSuite()
    {
        server_.Stop();
        dir_.clear();
    }
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        PlatformAudioUseServer();
        // Forgotten here and again in TearDown, so the choice is made for this suite's server and
        // does not carry over to tests that run later in the same process.
        KemCoreAudioForgetDecision();
        ASSERT_TRUE(KemCoreAudioIsSupported());
        ASSERT_TRUE(KemAudioCapturerInitialize());
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
    }
    void TearDown() override
    {
        KemAudioPlaybackDeviceUninitialize();
        KemAudioCapturerUninitialize();
        KemCoreAudioForgetDecision();
        KemOsUninitialize();
    }

    static kem_pulse_test::KemPulseServer server_;
    static std::string dir_;
    KemTestAllocator alloc_;
};

kem_pulse_test::KemPulseServer KemAudioDevicePulse::server_;
std::string KemAudioDevicePulse::dir_;

// A capturer bundled with its recording. Its address is handed to the capture callback through
// frames, so an object must stay where it was built while it captures.
struct Microphone
{
    // Zeroed, because the destructor destructs it even when the construct call has failed.
    KemAudioCapturer c{};
    CapturedFrames frames;
    // Stays false when either construct or start fails, which the test checks since a constructor
    // returns nothing.
    bool started = false;
    Microphone(const char* id, KemAllocator* a)
    {
        if (!KemAudioCapturerConstruct(&c, id, id, "Null", nullptr, false, false, a))
            return;
        started = KemAudioCapturerStart(&c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames);
    }
    // This body runs before frames is destroyed, so the capture has ended by the time its target
    // goes away.
    ~Microphone() { KemAudioCapturerDestruct(&c); }
};

} // namespace

TEST_F(KemAudioDevicePulse, SpeechArrivesUnchangedFromEverySourceFormatWithMuteVolumeAndDtmf)
{
    std::string wav = dir_ + "/speech.wav", raw = dir_ + "/speech.raw";
    // The speech is converted to 32 kHz mono s16 up front, the format of the sink and the sources,
    // so the server has no rate to convert and samples can be compared exactly.
    RunOutput("espeak-ng -w '" + wav + "' 'zivra desktop' && sox '" + wav + "' -r 32000 -c 1 -b 16 -e signed -t raw '" + raw +
        "'");
    std::vector<int16_t> speech = ReadRaw(raw);
    ASSERT_GT(speech.size(), 16000u);
    // What must come through: the speech without its leading silence.
    auto firstSound = std::find_if(speech.begin(), speech.end(), [](int16_t v) { return v != 0; });
    std::vector<int16_t> sound(firstSound, speech.end());

    // Four of the six listen to mic32 or its siblings in plain form, one is muted and one is at
    // half volume, all on the same sink. tones uses the quiet source, so that speech does not
    // disturb the decoders.
    Microphone plain("mic32", alloc_.get()), floats("micfloat", alloc_.get()), wide("micwide", alloc_.get()),
        muted("mic32", alloc_.get()), half("mic32", alloc_.get()), tones("micquiet", alloc_.get());
    for (Microphone* m : {&plain, &floats, &wide, &muted, &half, &tones})
        ASSERT_TRUE(m->started);
    // Mute and volume belong to the capturer, not to the source: plain reads the same mic32 and
    // must still get the samples unchanged.
    KemAudioCapturerMute(&muted.c);
    KemAudioCapturerSetVolume(&half.c, 50);
    // The tones are queued and not waited for: four digits and four pauses of 100 ms make 800 ms.
    // The pauses let a decoder tell one digit from the next.
    for (char d : std::string("159#"))
    {
        ASSERT_TRUE(KemAudioCapturerPlayDtmf(&tones.c, d, 100));
        ASSERT_TRUE(KemAudioCapturerPlayDtmf(&tones.c, 'x', 100)); // a pause between digits
    }
    Microphone* all[] = {&plain, &floats, &wide, &muted, &half, &tones};
    // Every stream runs before the speech starts (a new stream takes a moment to get going).
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return std::all_of(std::begin(all), std::end(all), [](Microphone* m) { return m->frames.Count() >= 2; });
    }));
    int status = -1;
    RunOutput("paplay --raw --rate=32000 --channels=1 --format=s16le -d feed32 '" + raw + "'", &status);
    ASSERT_EQ(status, 0);
    // And each has taken in everything played, with 400 ms to spare.
    std::vector<size_t> need;
    // The target is set per microphone, because the streams did not start at the same moment and
    // their counts differ. Ten frames of 40 ms give the 400 ms.
    for (Microphone* m : all)
        need.push_back(m->frames.Count() + 10);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        for (size_t i = 0; i < need.size(); ++i)
            if (all[i]->frames.Count() < need[i])
                return false;
        return true;
    }));
    // All captures end before the recordings are examined, as the checks below read samples and
    // levels directly.
    for (Microphone* m : all)
        KemAudioCapturerStop(&m->c);

    EXPECT_EQ(plain.frames.samples[0].size(), 1280u) << "40-ms frames";
    EXPECT_GE(Find(plain.frames.All(), sound), 0) << "s16 source";
    EXPECT_GE(Find(floats.frames.All(), sound), 0) << "float source";
    EXPECT_GE(Find(wide.frames.All(), sound), 0) << "32-bit source";
    std::vector<int16_t> halved(sound.size());
    // Integer division cuts toward zero, so -3 becomes -150 / 100 = -1. The search is exact, so
    // the capturer has to round in the same way.
    std::transform(sound.begin(), sound.end(), halved.begin(), [](int16_t v) { return (int16_t)(v * 50 / 100); });
    EXPECT_GE(Find(half.frames.All(), halved), 0) << "volume 50 halves the samples";
    std::vector<int16_t> silence = muted.frames.All();
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t v) { return v == 0; }));
    // -96 is the level reported for a frame of zeros, so the level is taken after muting and not
    // from the source.
    EXPECT_TRUE(std::all_of(muted.frames.levels.begin(), muted.frames.levels.end(), [](int32_t l) { return l == -96; }));

    // The tones as a DTMF decoder hears them.
    std::string tonesRaw = dir_ + "/tones.raw", tones22 = dir_ + "/tones22.raw";
    WriteRaw(tonesRaw, tones.frames.All());
    // multimon-ng expects raw input at 22050 Hz, so the recording is resampled first.
    RunOutput("sox -t raw -r 32000 -c 1 -b 16 -e signed '" + tonesRaw + "' -t raw -r 22050 '" + tones22 + "'");
    std::string decoded = RunOutput("multimon-ng -q -a DTMF -t raw '" + tones22 + "' 2>/dev/null");
    std::string digits;
    // The marker is six characters long, so the digit stands at at + 6; the search then resumes
    // one character on.
    for (size_t at = decoded.find("DTMF: "); at != std::string::npos; at = decoded.find("DTMF: ", at + 1))
        digits += decoded[at + 6];
    EXPECT_EQ(digits, "159#") << decoded;
    // A second, independent decoder hears the same recording, this time resampled to 8 kHz.
    std::string messages = RunOutput("gst-launch-1.0 -m filesrc location='" + tonesRaw +
                                 "' ! rawaudioparse format=pcm pcm-format=s16le sample-rate=32000 num-channels=1 ! "
                                 "audioconvert ! audioresample ! audio/x-raw,rate=8000 ! dtmfdetect ! fakesink 2>&1");
    std::string heard;
    const std::string key = "dtmf-event, type=(int)1, number=(int)";
    for (size_t at = messages.find(key); at != std::string::npos; at = messages.find(key, at + 1))
    {
        // atoi stops at the first character that is not a digit, so the text after the number does
        // no harm.
        int n = atoi(messages.c_str() + at + key.size());
        // DTMF events number the digits 0 to 9, then 10 for '*' and 11 for '#'. A message with
        // number 11 therefore adds '#', and anything higher shows as '?' and fails the comparison.
        heard += n < 10 ? (char)('0' + n) : n == 10 ? '*' : n == 11 ? '#' : '?';
    }
    EXPECT_EQ(heard, "159#") << messages;
}

TEST_F(KemAudioDevicePulse, MasterVolumeInPercent)
{
    KemAudioCapturer c;
    ASSERT_NE(KemAudioCapturerConstruct(&c, "mic32", "mic32", "Null", nullptr, false, false, alloc_.get()), nullptr);
    bool supported = false;
    ASSERT_TRUE(KemAudioCapturerIsMasterVolumeSupported(&c, &supported));
    EXPECT_TRUE(supported);
    ASSERT_TRUE(KemAudioCapturerSetMasterVolume(&c, 55));
    // The server is asked directly, so a capturer that merely remembered its own value would not
    // pass. The space before the number keeps 155% from matching.
    EXPECT_NE(RunOutput("pactl get-source-volume mic32").find(" 55% "), std::string::npos)
        << RunOutput("pactl get-source-volume mic32");
    uint32_t level = 0;
    ASSERT_TRUE(KemAudioCapturerGetMasterVolume(&c, &level));
    EXPECT_EQ(level, 55u);
    // mic32 is shared by the suite, and other tests compare its samples exactly, so full volume is
    // restored.
    ASSERT_TRUE(KemAudioCapturerSetMasterVolume(&c, 100));
    KemAudioCapturerDestruct(&c);
    KemAudioCapturer unknown;
    // Constructing for an id the server does not know fails, and the object is not destructed.
    EXPECT_EQ(KemAudioCapturerConstruct(&unknown, "nothing", "nothing", "", nullptr, false, false, alloc_.get()),
              nullptr);
}

TEST_F(KemAudioDevicePulse, AlsaCaptureVolumeOnTheControlDeviceNamedLikeThePcm)
{
    // alsa-lib's control device for the PCM "mic32" is this server's source; the default one
    // cannot be opened, so nothing here can reach another mixer.
    std::ofstream conf(dir_ + "/alsa.conf");
    conf << "ctl.mic32 { type pulse server \"unix:" << dir_ << "/native\" source \"mic32\" }\n"
         << "ctl.default { type hw card 31 }\n";
    // Closed now so that the text is written out before alsa-lib reads the file.
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir_ + "/alsa.conf").c_str(), 1);
    // The request of 150 is clamped to 100. As the last row it also leaves mic32 at full volume
    // for the other tests.
    const struct
    {
        uint32_t set;
        const char* shown;
        uint32_t readBack;
    } cases[] = {{55, " 55% ", 55}, {3, " 3% ", 3}, {150, " 100% ", 100}};
    for (const auto& t : cases)
    {
        ASSERT_EQ(PlatformAlsaSetCaptureVolume("mic32", t.set), PlatformAudioOk) << t.set;
        std::string shown = RunOutput("pactl get-source-volume mic32");
        EXPECT_NE(shown.find(t.shown), std::string::npos) << t.set << ": " << shown;
        uint32_t level = 0;
        ASSERT_EQ(PlatformAlsaGetCaptureVolume("mic32", &level), PlatformAudioOk);
        EXPECT_EQ(level, t.readBack);
    }
    uint32_t level = 0;
    // The default control device fails to open, which is reported as not supported rather than as
    // some level.
    EXPECT_EQ(PlatformAlsaGetCaptureVolume("default", &level), PlatformAudioNotSupported);
    // The variable belongs to the whole process and would otherwise steer later tests to this
    // configuration.
    unsetenv("ALSA_CONFIG_PATH");
}

TEST_F(KemAudioDevicePulse, TheSinkPlaysExactlyWhatTheListenerSaw)
{
    std::string recording = dir_ + "/speaker.raw";
    // Records the sink's monitor, which carries what the speaker plays, into a file that the test
    // reads while it grows.
    kem_pulse_test::Child recorder =
        Spawn({"parec", "--raw", "--rate=32000", "--channels=1", "--format=s16le", "-d", "speaker.monitor"}, recording);
    ASSERT_TRUE(recorder);
    // The monitor gives silence while nothing plays: once some arrived the recorder listens.
    ASSERT_TRUE(KemTestWaitUntil([&] { return ReadRaw(recording).size() > 3200; }, kKemTestWaitLimit,
                                 std::chrono::milliseconds(20)));
    KemAudioPlaybackDevice d;
    ASSERT_NE(KemAudioPlaybackDeviceConstruct(&d, "speaker", "speaker", "Null", nullptr, false, alloc_.get()), nullptr);
    kem_test::MixedBlocks blocks;
    std::vector<KemAudioPlaybackStream*> streams;
    // Three streams with different noise, so the compared signal is a true mix and not one stream
    // passed through.
    for (int i = 0; i < 3; ++i)
        streams.push_back(KemAudioPlaybackDeviceAddStream(&d, nullptr));
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&d, 32000, 1, 16, &blocks));
    // Blocks mixed between the start and this call go unheard, but they hold silence, as no stream
    // has been given a frame yet.
    KemAudioPlaybackDeviceSetMixedDataCallback(&d, &kem_test::MixedBlocks::On);
    // A fixed seed makes the run repeatable, and noise has no repeats that could match at a wrong
    // place. Three streams of at most 3000 add up to 9000, so the sum does not reach the 16-bit
    // limit.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    // Forty frames of 640 samples are 800 ms for each stream, handed over without pacing.
    for (int f = 0; f < 40; ++f)
    {
        for (KemAudioPlaybackStream* s : streams)
        {
            std::vector<int16_t> samples(640);
            for (auto& v : samples)
                v = (int16_t)noise(rng);
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, 32000, 1, alloc_.get());
            ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 640, samples.data()));
            KemMediaFrame frame;
            ASSERT_NE(KemMediaFrameConstructPcm(&frame, &pcm, (KemTime)f * 20 * KEM_TIME_NS_PER_MS, 0, alloc_.get()),
                      nullptr);
            KemAudioPlaybackStreamPlayAudioFrame(s, &frame);
            KemMediaFrameDestruct(&frame);
            KemAudioPcmBufferDestruct(&pcm);
        }
    }
    ASSERT_TRUE(KemTestWaitUntil([&] { return blocks.Count() >= 60; }, kKemTestWaitLimit, std::chrono::milliseconds(20)));
    KemAudioPlaybackDeviceStop(&d);
    KemAudioPlaybackDeviceDestroyAllStreams(&d);
    KemAudioPlaybackDeviceDestruct(&d);

    std::vector<int16_t> heard = blocks.All();
    // The mix that carried sound, block by block, reaches the recording in order, with at most
    // silence between its blocks.
    auto first = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(first, heard.end());
    // Cut to at most the 25600 samples that a stream was given, so the recording need not hold all
    // the silence that follows the sound.
    std::vector<int16_t> sounding(first, first + std::min<long>(heard.end() - first, 640 * 40));
    std::vector<int16_t> recorded;
    // The recording lags behind the device, so the whole file is read again every 100 ms until the
    // mix is there. recorded keeps the last reading for the failure message.
    bool found = KemTestWaitUntil(
        [&] {
            recorded = ReadRaw(recording);
            return ContainsAcrossSilence(recorded, sounding);
        },
        kKemTestWaitLimit, std::chrono::milliseconds(100));
    // The recorder is ended before the expectation, whether the sound was found or not.
    Finish(recorder);
    EXPECT_TRUE(found) << "recorded " << recorded.size() << " samples";
}

#include "AudioDevice/KemAudioCapturerManager.h"
#include "AudioDevice/KemAudioPlaybackManager.h"

namespace
{
struct ServerEvents
{
    // The callback can run on the detector thread, so seen is reached through this condition.
    KemTestCondition changed;
    std::vector<std::string> seen;
    static void On(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
    {
        auto* self = static_cast<ServerEvents*>(user);
        std::string text = std::to_string(event) + " " +
                           KemStringGetCStr(KemAudioCapturerGetId(static_cast<KemAudioCapturer*>(device)));
        self->changed.Update([&] { self->seen.push_back(text); });
    }
    // Looks through all events so far, so one that came before the call also counts.
    bool WaitFor(const std::string& text)
    {
        return changed.Wait([&] { return std::find(seen.begin(), seen.end(), text) != seen.end(); });
    }
    // Returns a copy made under the condition's guard, which the caller can compare while further
    // events arrive.
    std::vector<std::string> Seen()
    {
        return changed.Read([&] { return seen; });
    }
};
} // namespace

namespace
{
// A type of its own because the device pointer comes untyped: for the playback manager it must be
// cast to a playback device.
struct SpeakerEvents
{
    KemTestCondition changed;
    std::vector<std::string> seen;
    static void On(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
    {
        auto* self = static_cast<SpeakerEvents*>(user);
        std::string text = std::to_string(event) + " " +
                           KemStringGetCStr(KemAudioPlaybackDeviceGetId(static_cast<KemAudioPlaybackDevice*>(device)));
        self->changed.Update([&] { self->seen.push_back(text); });
    }
};
} // namespace

TEST_F(KemAudioDevicePulse, SpeakerListFollowsTheServer)
{
    ASSERT_TRUE(KemAudioPlaybackManagerInitialize());
    int status = -1;
    // The default is fixed before the client starts, so the later switch to quiet32 is a real
    // change whatever the server chose by itself.
    RunOutput("pactl set-default-sink speaker", &status);
    ASSERT_EQ(status, 0);
    KemAudioPlaybackManager client;
    KemAudioPlaybackManagerConstruct(&client, nullptr);
    SpeakerEvents events;
    ASSERT_TRUE(KemAudioPlaybackManagerStart(&client, &SpeakerEvents::On, &events));
    // The list is complete when start returns: the virtual device, whose id is "0", then the sinks
    // in the order they were loaded.
    EXPECT_EQ(events.changed.Read([&] { return events.seen; }),
              (std::vector<std::string>{"0 0", "0 feed32", "0 quiet32", "0 speaker"}));
    RunOutput("pactl set-default-sink quiet32");
    // The virtual device is moved by a server notification, so the test waits for event 2 before
    // it reads the physical id.
    EXPECT_TRUE(events.changed.Wait(
        [&] { return std::find(events.seen.begin(), events.seen.end(), "2 0") != events.seen.end(); }));
    EXPECT_STREQ(KemStringGetCStr(KemAudioPlaybackDeviceGetPhysicalId(KemAudioPlaybackManagerGetVirtualDevice(&client))),
                 "quiet32");
    KemAudioPlaybackManagerStop(&client);
    KemAudioPlaybackManagerUninitialize();
}

TEST_F(KemAudioDevicePulse, MicrophoneListFollowsTheServer)
{
    ASSERT_TRUE(KemAudioCapturerManagerInitialize());
    int status = -1;
    RunOutput("pactl set-default-source mic32", &status);
    ASSERT_EQ(status, 0);
    KemAudioCapturerManager client;
    KemAudioCapturerManagerConstruct(&client, nullptr);
    ServerEvents events;
    ASSERT_TRUE(KemAudioCapturerManagerStart(&client, &ServerEvents::On, &events));
    EXPECT_EQ(events.Seen(),
              (std::vector<std::string>{"0 0", "0 mic32", "0 micfloat", "0 micwide", "0 micquiet"}))
        << "the virtual device first; monitors are not microphones";
    KemAudioCapturer* v = KemAudioCapturerManagerGetVirtualDevice(&client);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(v)), "mic32");

    // pactl prints the index of the loaded module, which the unload below needs to remove exactly
    // this source.
    std::string module = RunOutput("pactl load-module module-remap-source source_name=extra master=quiet32.monitor");
    EXPECT_TRUE(events.WaitFor("0 extra"));
    RunOutput("pactl unload-module " + module);
    EXPECT_TRUE(events.WaitFor("1 extra"));

    CapturedFrames frames;
    ASSERT_TRUE(KemAudioCapturerStart(v, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    RunOutput("pactl set-default-source micquiet");
    EXPECT_TRUE(events.WaitFor("2 0"));
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(v)), "micquiet");
    // Counted after the move was reported. Three more frames are then asked for, 120 ms of sound,
    // so that a single late frame from the old source is not enough.
    size_t after = frames.Count();
    EXPECT_TRUE(KemTestWaitUntil([&] { return frames.Count() > after + 2; }))
        << "capture goes on from the new default with the same callback";
    // The requested rate survives the move to the other source.
    EXPECT_EQ(KemAudioCapturerGetSampleRate(v), 32000u);
    KemAudioCapturerManagerStop(&client);
    KemAudioCapturerManagerUninitialize();
}

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioResampler.h"

namespace
{
double EnergyDb(const std::vector<int16_t>& a, size_t from, size_t to)
{
    // The small start value keeps the logarithm finite: a silent or empty range gives -90 dB. The
    // result is a sum and not a mean, so two ranges can be compared only when they are equally
    // long.
    double sum = 1e-9;
    for (size_t i = from; i < to && i < a.size(); ++i)
        sum += (double)a[i] * a[i];
    return 10.0 * std::log10(sum);
}

// The echo suppressor between the two devices as the application runs it: the playback
// thread's mix is the reference, the capture thread suppresses each 40-ms block.
struct EchoRig
{
    // Borrowed from the test, which must keep it alive until both devices have stopped.
    KemAudioAES* aes;
    // Taken by the playback and the capture thread round the suppressor call and the vectors
    // together, so the recorded reference count is exactly what the suppressor had received at
    // that block.
    std::mutex lock;
    std::vector<int16_t> reference, input, output;
    std::vector<uint64_t> referenceAtBlock; // reference samples handed over before each block
    std::vector<uint32_t> delays;

    static int32_t Active(const int16_t* s, uint32_t n) { return KemAudioCalculateEnergy(s, n, 1, false) > 200 * 200; }
    static void OnMixed(KemAudioPlaybackDevice* d, KemAudioPcmBuffer* mixed, void*)
    {
        // Here the rig comes from the device's userData, which is the last argument of the
        // playback start; the callback's own third argument is not used.
        auto* self = static_cast<EchoRig*>(d->userData);
        const int16_t* s = KemAudioPcmBufferGetSamples(mixed);
        const uint32_t n = KemAudioPcmBufferGetSampleCount(mixed);
        // Activity is judged in units of 320 samples, 10 ms at 32 kHz: a mix of 640 samples gives
        // two flags. At least one flag is allocated, so the pointer is valid even for a shorter
        // block.
        const uint32_t frames = n / 320;
        std::vector<int32_t> flags(std::max(frames, 1u));
        for (uint32_t f = 0; f < frames; ++f)
            flags[f] = Active(s + f * 320, 320);
        std::lock_guard<std::mutex> hold(self->lock);
        KemAudioAESUpdateReferenceInformation(self->aes, s, n, flags.data(), flags.data(), flags.data(), frames, 32000,
                                              1);
        self->reference.insert(self->reference.end(), s, s + n);
    }
    static void OnFrame(KemAudioCapturer*, KemMediaFrame* frame, void* user)
    {
        auto* self = static_cast<EchoRig*>(user);
        KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
        const int16_t* s = KemAudioPcmBufferGetSamples(pcm);
        const uint32_t n = KemAudioPcmBufferGetSampleCount(pcm);
        // The suppressor is built for blocks of 1280 samples. Skipping other sizes also keeps
        // block n at input[n * 1280], which the analysis relies on.
        if (n != 1280)
            return;
        int32_t flags[4];
        for (uint32_t u = 0; u < 4; ++u)
            flags[u] = Active(s + u * 320, 320);
        std::vector<int16_t> out(n);
        std::lock_guard<std::mutex> hold(self->lock);
        // Noted before the suppressor runs and under the same lock. It adds one entry per block,
        // in step with delays.
        self->referenceAtBlock.push_back(self->reference.size());
        self->delays.push_back(KemAudioAESRunEchoSuppressor(self->aes, s, flags, flags, flags, out.data()));
        self->input.insert(self->input.end(), s, s + n);
        self->output.insert(self->output.end(), out.begin(), out.end());
    }
};
} // namespace

// Far speech leaves the speaker, comes back into the microphone through a loopback of the
// sound server, and the near end speaks afterwards: the suppressor finds the loop's delay,
// as cross-correlation of what was played and what was captured measures it, and removes
// the echo.
TEST_F(KemAudioDevicePulse, EchoThroughTheLoopbackIsMeasuredAndRemoved)
{
    const std::string farWav = dir_ + "/far.wav", farRaw = dir_ + "/far.raw", nearWav = dir_ + "/near.wav",
                      nearRaw = dir_ + "/near.raw";
    RunOutput("espeak-ng -v en+m3 -w '" + farWav +
              "' 'The far end keeps on talking while its voice comes back from the loudspeaker into the "
              "microphone of the room, again and again.' && sox '" +
              farWav + "' -r 32000 -c 1 -b 16 -e signed -t raw '" + farRaw + "' gain -3");
    RunOutput("espeak-ng -v en+f3 -w '" + nearWav + "' 'And now the near end answers.' && sox '" + nearWav +
              "' -r 32000 -c 1 -b 16 -e signed -t raw '" + nearRaw + "' gain -3");
    const std::vector<int16_t> far = ReadRaw(farRaw);
    // More than 4 s of speech are needed because the echo is judged from 3 s of capture onwards.
    ASSERT_GT(far.size(), 32000u * 4);
    // The loop runs from the speaker's monitor into feed32, whose monitor is mic32. The two
    // dont_move options keep the server from attaching it elsewhere.
    const std::string module = RunOutput("pactl load-module module-loopback source=speaker.monitor sink=feed32 "
                                         "latency_msec=80 source_dont_move=true sink_dont_move=true");
    ASSERT_FALSE(module.empty());

    KemAudioAES aes;
    ASSERT_NE(KemAudioAESConstruct(&aes, 1280, 32000, 1600, alloc_.get()), nullptr);
    KemAudioAesSetAesOn(&aes);
    EchoRig rig;
    rig.aes = &aes;
    KemAudioCapturer mic{};
    ASSERT_NE(KemAudioCapturerConstruct(&mic, "mic32", "mic32", "Null", nullptr, false, false, alloc_.get()), nullptr);
    KemAudioPlaybackDevice speaker;
    ASSERT_NE(KemAudioPlaybackDeviceConstruct(&speaker, "speaker", "speaker", "Null", nullptr, false, alloc_.get()),
              nullptr);
    KemAudioPlaybackStream* stream = KemAudioPlaybackDeviceAddStream(&speaker, nullptr);
    // The rig goes in as user data here, since the mixed-data callback set on the next line reads
    // it from the device.
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&speaker, 32000, 1, 16, &rig));
    KemAudioPlaybackDeviceSetMixedDataCallback(&speaker, &EchoRig::OnMixed);
    // Samples that the playback thread has mixed so far. This is the clock by which the feeder and
    // the test pace themselves.
    auto played = [&]
    {
        std::lock_guard<std::mutex> hold(rig.lock);
        return rig.reference.size();
    };
    // The stream never runs dry: quiet, the far speech, then quiet while the near end talks.
    const size_t lead = 32000;
    std::vector<int16_t> program(lead, 0);
    program.insert(program.end(), far.begin(), far.end());
    program.resize(program.size() + 32000 * 3, 0);
    std::atomic<bool> feederFailed{false};
    std::thread feeder(
        [&]
        {
            // 20-ms frames, never more than 200 ms ahead of the speaker.
            for (size_t at = 0, f = 0; at + 640 <= program.size(); at += 640, ++f)
            {
                // The first ten frames go in at once. From then on a frame waits until at most
                // 6400 samples are outstanding: the one at 6400 needs nothing played, the next at
                // 7040 needs 640 played.
                if (f >= 10 && !KemTestWaitUntil([&] { return played() + 640 * 10 >= at; }, kKemTestWaitLimit,
                                                 std::chrono::milliseconds(2)))
                {
                    // The flag carries the failure to the test thread, which checks it after the
                    // join.
                    feederFailed = true;
                    return;
                }
                KemAudioPcmBuffer pcm;
                KemAudioPcmBufferConstruct(&pcm, 16, 32000, 1, alloc_.get());
                KemAudioPcmBufferAllocate(&pcm, 640, program.data() + at);
                KemMediaFrame frame;
                KemMediaFrameConstructPcm(&frame, &pcm, (KemTime)f * 20 * KEM_TIME_NS_PER_MS, 0, alloc_.get());
                KemAudioPlaybackStreamPlayAudioFrame(stream, &frame);
                KemMediaFrameDestruct(&frame);
                KemAudioPcmBufferDestruct(&pcm);
            }
        });
    // The microphone starts once the reference flows steadily (past the speaker's first fill).
    ASSERT_TRUE(
        KemTestWaitUntil([&] { return played() >= lead / 2; }, kKemTestWaitLimit, std::chrono::milliseconds(2)));
    // The capture starts about half a second into the opening quiet, before any echo can arrive.
    ASSERT_TRUE(KemAudioCapturerStart(&mic, &EchoRig::OnFrame, 32000, 1, 16, 40, &rig));
    // Half a second past the end of the speech, so its echo has come back and the near voice does
    // not overlap it.
    ASSERT_TRUE(KemTestWaitUntil([&] { return played() >= lead + far.size() + 32000 / 2; }));
    size_t farEnd;
    {
        std::lock_guard<std::mutex> hold(rig.lock);
        farEnd = rig.referenceAtBlock.size();
        // Blocks whose reference ends before the far speech ended (the speech played in full).
        while (farEnd > 0 && rig.referenceAtBlock[farEnd - 1] > lead + far.size())
            --farEnd;
    }
    int status = -1;
    // The near voice is played straight into feed32. The microphone hears it, but it never passes
    // the speaker and so is not in the reference.
    RunOutput("paplay --raw --rate=32000 --channels=1 --format=s16le -d feed32 '" + nearRaw + "'", &status);
    EXPECT_EQ(status, 0);
    // The feeder is joined before the speaker stops, because its pacing depends on the playback
    // thread going on.
    feeder.join();
    ASSERT_FALSE(feederFailed);
    KemAudioCapturerStop(&mic);
    KemAudioPlaybackDeviceStop(&speaker);
    RunOutput("pactl unload-module " + module);

    std::lock_guard<std::mutex> hold(rig.lock);
    ASSERT_GT(rig.referenceAtBlock.size(), 2u);
    // The two streams side by side as the suppressor pairs them: microphone sample m with
    // reference sample m + offset, fixed when the second block arrived. The loop delay is the
    // lag that best matches the captured sound to what was played that long before.
    const int64_t offset = (int64_t)rig.referenceAtBlock[1] - 2 * 1280;
    // 48000 / 1280 cuts to block 37, about 1.5 s into the capture. The range ends with the far
    // speech, and the next line demands more than 25 blocks, or one second, to correlate.
    const size_t first = 32000 * 3 / 2 / 1280, last = std::min(farEnd, rig.referenceAtBlock.size());
    ASSERT_GT(last, first + 25);
    // Envelopes (mean magnitude per millisecond) bear the sound server's resampling in the loop.
    auto envelope = [](const int16_t* x)
    {
        double sum = 0;
        for (int i = 0; i < 32; ++i)
            sum += std::abs((int)x[i]);
        return sum / 32.0;
    };
    double best = -1;
    int64_t loop = 0;
    // Tries 800 lags from 0 to just under 400 ms, in steps of half a millisecond.
    for (int64_t lag = 0; lag < 32000 * 4 / 10; lag += 16)
    {
        double xy = 0, xx = 1e-9, yy = 1e-9, sx = 0, sy = 0, count = 0;
        for (size_t n = first; n < last; ++n)
            for (size_t i = 0; i < 1280; i += 32)
            {
                // The place in the reference that would have caused this microphone sample, were
                // the loop lag samples long. Windows that reach outside the reference are left
                // out, so the number of pairs differs between lags and count follows it.
                const int64_t r = (int64_t)(n * 1280 + i) + offset - lag;
                if (r < 0 || r + 32 > (int64_t)rig.reference.size())
                    continue;
                const double x = envelope(&rig.input[n * 1280 + i]), y = envelope(&rig.reference[(size_t)r]);
                xy += x * y, xx += x * x, yy += y * y, sx += x, sy += y, ++count;
            }
        // The normalized correlation of the two envelopes, with their means taken out so that
        // loudness does not decide. The tiny start values of xx and yy keep the root from being
        // zero in silence. A lag without any pairs yields NaN, which never compares greater than
        // best.
        const double c = (xy - sx * sy / count) / std::sqrt((xx - sx * sx / count) * (yy - sy * sy / count));
        if (c > best)
            best = c, loop = lag;
    }
    // 32 samples make one millisecond at 32 kHz.
    const double loopMs = loop / 32.0;
    // The estimate at the last far-speech block, when the suppressor has had the most echo to
    // learn from. farEnd is above zero here, as the range check above has passed.
    const uint32_t measured = rig.delays[farEnd - 1];
    printf("loop %.1f ms (correlation %.2f), suppressor %u ms\n", loopMs, best, measured);
    // Only a clear peak is needed: the real-time loop through the sound server smears the
    // envelopes on a loaded machine (0.76 to 0.9 seen).
    EXPECT_GT(best, 0.6);
    EXPECT_NEAR((double)measured, loopMs, 30.0);

    // Echo removed over the far speech from 3 s on (the output is 10 ms late).
    const size_t echoFrom = 32000 * 3, to = last * 1280;
    // The output window is shifted by 320 samples to follow the delay. Both windows hold to - 320
    // - echoFrom samples, as the comparison of sums requires. A loss of 15 dB means that about one
    // thirty-second of the energy is left.
    const double lost = EnergyDb(rig.input, echoFrom, to - 320) - EnergyDb(rig.output, echoFrom + 320, to);
    printf("echo removed: %.1f dB\n", lost);
    EXPECT_GE(lost, 15.0);

    KemAudioPlaybackDeviceDestroyAllStreams(&speaker);
    KemAudioPlaybackDeviceDestruct(&speaker);
    KemAudioCapturerDestruct(&mic);
    // Goes last, as both callbacks work on it while their devices exist.
    KemAudioAESDestruct(&aes);
}

namespace
{
// Arrival times of captured frames on the monotonic clock.
struct ArrivalTimes
{
    std::mutex lock;
    std::vector<KemTime> at;
    static void OnFrame(KemAudioCapturer*, KemMediaFrame*, void* user)
    {
        auto* self = static_cast<ArrivalTimes*>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        // Takes the time of the call itself, not a timestamp from the frame, because the test is
        // about when frames are delivered.
        self->at.push_back(KemClockNow(KemClockGetMonotonic()));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return at.size();
    }
};
} // namespace

// A server source that hands over 2 s of sound at a time, whatever latency is asked for: the
// microphone's frames still come at a steady pace, without capture warnings.
TEST(KemAudioDevicePulseBlocks, ASourceOfTwoSecondBlocksGivesSteadyFrames)
{
    // This test is outside the fixture and brings up its own server and libraries, as its source
    // is one that the shared server does not have.
    kem_pulse_test::KemPulseServer server;
    server.Start({"load-module module-sine-source source_name=sine frequency=440 rate=32000"});
    ASSERT_TRUE(KemOsInitialize());
    PlatformAudioUseServer();
    KemCoreAudioForgetDecision();
    ASSERT_TRUE(KemCoreAudioIsSupported());
    ASSERT_TRUE(KemAudioCapturerInitialize());
    {
        // Both captures are in place before the device is made, so warnings from its start are
        // included, and the inner scope ends them before the libraries go down.
        kem_test::KemLogCapture backEnd("warning@KemAudioCapturerCoreAudio");
        kem_test::KemLogCapture device("warning@KemAudioCapturer");
        KemAudioCapturer mic{};
        ASSERT_TRUE(
            KemAudioCapturerConstruct(&mic, "sine", "sine", "Null", nullptr, false, false, KemAllocatorGetDefault()));
        ArrivalTimes arrivals;
        ASSERT_TRUE(KemAudioCapturerStart(&mic, &ArrivalTimes::OnFrame, 32000, 1, 16, 20, &arrivals));
        // Two blocks and a half after the first frame: 5 s of 20-ms frames.
        EXPECT_TRUE(KemTestWaitUntil([&] { return arrivals.Count() >= 250; }));
        KemAudioCapturerStop(&mic);
        KemAudioCapturerDestruct(&mic);
        std::vector<KemTime> gaps;
        // The capture has stopped, so the times are read without the lock. n arrivals give n - 1
        // gaps.
        for (size_t i = 1; i < arrivals.at.size(); ++i)
            gaps.push_back(arrivals.at[i] - arrivals.at[i - 1]);
        // Also guarantees that the percentile index and the last element exist.
        ASSERT_GE(gaps.size(), 200u);
        std::sort(gaps.begin(), gaps.end());
        // With 249 sorted gaps the index is 249 * 95 / 100 = 236. The limit of 60 ms is three
        // frame lengths.
        const KemTime p95 = gaps[gaps.size() * 95 / 100];
        EXPECT_LT(p95, 60 * KEM_TIME_NS_PER_MS) << "95th percentile of the frames' inter-arrival";
        // Not bursts: frames do not come many at once and then nothing for a block's length.
        const size_t together =
            (size_t)(std::lower_bound(gaps.begin(), gaps.end(), 5 * KEM_TIME_NS_PER_MS) - gaps.begin());
        EXPECT_LT(together, gaps.size() / 10) << "frames less than 5 ms after the previous one";
        // Frames passed on in the source's rhythm would leave a gap of nearly 2 s, far over this
        // limit.
        EXPECT_LT(gaps.back(), 500 * KEM_TIME_NS_PER_MS) << "the longest gap between frames";
        // Looks for one particular message from each log; other warnings do not fail the test.
        for (const std::string& line : backEnd.Lines())
            EXPECT_EQ(line.find("Capture loop has fallen"), std::string::npos) << line;
        for (const std::string& line : device.Lines())
            EXPECT_EQ(line.find("buffer not exclusive"), std::string::npos) << line;
    }
    KemAudioCapturerUninitialize();
    KemCoreAudioForgetDecision();
    KemOsUninitialize();
    // The server goes last, after the code that was connected to it has shut down.
    server.Stop();
}
