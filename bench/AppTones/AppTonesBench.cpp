// The sound thread's timing. The loops (ringtone, in-call sound) write to a stand-in output that
// notes CLOCK_MONOTONIC at each frame: frames per second, drift (the lateness of the last frame
// against the first one's schedule, in frames per minute), worst lateness and the spread of the
// intervals. On a private PulseAudio null sink, the logic's ringtone and paplay play the same
// samples while parec records the sink's monitor: the seconds of sound delivered against the
// seconds played, and the silence inside the sound (underruns).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemOs.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicWave.h"
#include "audio/PlatformAudio.h"

namespace
{

// KEM_BENCH_TONE_SECONDS sets the play time only when it parses to more than 1. Text that atof
// can't read gives 0 and so falls back to 60, and "1" does too, while "5" gives 5.
double Seconds()
{
    const char* text = getenv("KEM_BENCH_TONE_SECONDS");
    const double s = text ? atof(text) : 60.0;
    return s > 1 ? s : 60.0;
}

// The cast comes before the multiplication so that the product is 64-bit: 2 s and 5 ns give
// 2000000005.
int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A 16 kHz mono 16-bit WAVE image of white noise (no run of silence of its own).
std::vector<uint8_t> NoiseWave(double seconds)
{
    // For 2.0 s: 32000 samples, 64000 data bytes and, with the 44-byte header, an image of 64044
    // bytes.
    const uint32_t samples = (uint32_t)(seconds * 16000);
    const uint32_t data = samples * 2;
    std::vector<uint8_t> image(44 + data);
    // RIFF fields are little-endian and memcpy stores the host's byte order, so the header relies
    // on a little-endian host.
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&image[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&image[at], &v, 2); };
    memcpy(&image[0], "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36, plus the data.
    put32(4, 36 + data);
    memcpy(&image[8], "WAVEfmt ", 8);
    put32(16, 16);
    // Format tag 1 is plain PCM; the next field is the channel count.
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    // Bytes per second, 16000 samples of 2 bytes. This, the block size of 2 and the 16 bits must
    // change together with the sample format.
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    memcpy(&image[36], "data", 4);
    put32(40, data);
    // A fixed seed, so every run plays the same samples.
    uint32_t x = 12345;
    for (uint32_t i = 0; i < samples; ++i)
    {
        x = x * 1664525u + 1013904223u;
        // The upper 16 bits modulo 8000 give 0 to 7999: 8001 becomes 1, and 40000 becomes 0 and is
        // then raised to 1. No sample may be 0, because ReportRecording counts each zero as
        // silence.
        int16_t v = (int16_t)((int32_t)(x >> 16) % 8000);
        if (v == 0)
            v = 1;
        memcpy(&image[44 + 2 * i], &v, 2);
    }
    return image;
}

// ---- the loops on a stand-in output ----

struct Stamps
{
    // Guards the stamps, which the play callback appends and the benchmark reads.
    std::mutex lock;
    std::vector<int64_t> at;
};

// Play returns at once without blocking, so the spacing of the stamps comes from the sound loop's
// own timing and not from a device. Open returns the context itself as the output's handle.
AppLogicSoundOutput StandIn(Stamps* stamps)
{
    AppLogicSoundOutput t{};
    t.context = stamps;
    t.open = [](void* c, AppLogic*, int32_t) -> void* { return c; };
    t.play = [](void* c, void*, const uint8_t*, KemTime) {
        Stamps* s = static_cast<Stamps*>(c);
        // Read before taking the lock, so that a wait for the lock doesn't count as lateness.
        const int64_t now = MonotonicNs();
        std::lock_guard<std::mutex> hold(s->lock);
        s->at.push_back(now);
        return true;
    };
    t.close = [](void*, void*) {};
    return t;
}

// The benchmarks set this to 0 before they send a sound and poll it until it leaves 0, which they
// take as the end of playing.
std::atomic<int> g_soundsPlayed{0};
void OnOut(uint32_t event, void*, uint32_t, void*)
{
    if (event == 1105)
        g_soundsPlayed.fetch_add(1);
}

// Brings a logic up to the started state for one iteration and takes it down again in the reverse
// order, with the OS layer initialized first and uninitialized last.
struct Logic
{
    AppLogic logic{};
    Logic()
    {
        KemOsInitialize();
        AppLogicConstruct(&logic, &OnOut, nullptr, 0, nullptr, KemAllocatorGetDefault());
        AppLogicSetClientState(3);
        AppLogicStart(&logic, "bench");
    }
    ~Logic()
    {
        // A benchmark that returns early can leave the call state at answering, so it goes back to
        // idle before the logic is stopped.
        logic.callState = APP_STATE_IDLE;
        AppLogicSetClientState(4);
        AppLogicStop(&logic);
        AppLogicDestruct(&logic);
        AppLogicSetClientState(0);
        KemOsUninitialize();
    }
};

// Frame i is due at the first stamp plus i frames. If a frame were 20 ms, stamps at 0, 21 and 40
// ms would give a worst lateness of 1 ms, no drift, 50 frames per second and, from intervals of 21
// and 19 ms, a jitter of 1 ms.
void Report(benchmark::State& state, const std::vector<int64_t>& at)
{
    // One stamp has no interval, and the divisions by n and elapsed below would be by zero.
    if (at.size() < 2)
    {
        state.SkipWithError("no frames were played");
        return;
    }
    const double frame = APP_LOGIC_WAVE_FRAME_MS * 1e6;
    double worst = 0, sum = 0, sumSquares = 0;
    for (size_t i = 0; i < at.size(); ++i)
        worst = std::max(worst, (double)(at[i] - at[0]) - (double)i * frame);
    for (size_t i = 1; i < at.size(); ++i)
    {
        const double interval = (double)(at[i] - at[i - 1]);
        sum += interval;
        sumSquares += interval * interval;
    }
    const double n = (double)(at.size() - 1);
    const double mean = sum / n;
    const double elapsed = (double)(at.back() - at.front()) / 1e9;
    // Signed: a loop that runs ahead of its schedule gives a negative drift.
    const double lastLateness = (double)(at.back() - at.front()) - n * frame;
    state.counters["frames_per_s"] = n / elapsed;
    // The lateness in frames, scaled to a minute: half a frame late after 30 s is 1 frame per
    // minute.
    state.counters["drift_frames_per_min"] = lastLateness / frame * 60.0 / elapsed;
    state.counters["worst_late_ms"] = worst / 1e6;
    // Standard deviation as the mean of the squares less the square of the mean. Rounding can push
    // a tiny difference below zero, which max keeps away from sqrt.
    state.counters["jitter_ms"] = std::sqrt(std::max(0.0, sumSquares / n - mean * mean)) / 1e6;
    // The manual time is the span from first to last frame, without set-up and tear-down.
    state.SetIterationTime(elapsed);
}

// The ringtone repeats a 2 s image while the call rings.
void BM_RingtoneLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        Logic l;
        Stamps stamps;
        const AppLogicSoundOutput output = StandIn(&stamps);
        AppLogicTonesSetOutput(&l.logic, &output);
        const std::vector<uint8_t> image = NoiseWave(2.0);
        const ZivraClientSoundData record{image.data(), (uint32_t)image.size(), 0};
        l.logic.callState = APP_STATE_ANSWERING;
        // Must come before the event: a count left by an earlier sound would end the wait below at
        // once.
        g_soundsPlayed = 0;
        AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, &record, sizeof(record), &l.logic);
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds()));
        // Leaving the answering state ends the repetition; the stamps are read only after the end
        // of the sound is reported.
        l.logic.callState = APP_STATE_JOINING;
        while (g_soundsPlayed.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> hold(stamps.lock);
        Report(state, stamps.at);
    }
}
BENCHMARK(BM_RingtoneLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The in-call sound plays a sound of the whole duration once while joined.
void BM_InCallSoundLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        Logic l;
        Stamps stamps;
        const AppLogicSoundOutput output = StandIn(&stamps);
        AppLogicTonesSetOutput(&l.logic, &output);
        const std::vector<uint8_t> image = NoiseWave(Seconds());
        const ZivraClientSoundData record{image.data(), (uint32_t)image.size(), 0};
        l.logic.callState = APP_STATE_JOINED;
        g_soundsPlayed = 0;
        AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &record, sizeof(record), &l.logic);
        // Nothing changes the call state here: the sound ends by itself when its image is played
        // through, so this wait lasts about Seconds().
        while (g_soundsPlayed.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> hold(stamps.lock);
        Report(state, stamps.at);
    }
}
BENCHMARK(BM_InCallSoundLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- on a sound server, timed by the sink's monitor ----

// A child that ends with this program; its standard output to `output` when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output = "")
{
    // The parent gets the child's pid, or -1 when fork fails, which Finish ignores.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The setting survives execvp, so the child gets SIGTERM even if the benchmark dies without
    // reaching Finish.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    FILE* f = fopen(output.empty() ? "/dev/null" : output.c_str(), "wb");
    if (f)
        dup2(fileno(f), 1);
    FILE* quiet = fopen("/dev/null", "wb");
    if (quiet)
        dup2(fileno(quiet), 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

void Finish(pid_t pid)
{
    // kill with -1 would signal every process the user may signal, and 0 the whole process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child and also makes sure a recorder has stopped writing before its file
    // is read.
    waitpid(pid, &status, 0);
}

bool Run(const std::string& command)
{
    // The parentheses make the redirection cover a whole chain of commands, not just its last one.
    return system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A private PulseAudio server in a folder of its own with a 16 kHz mono null sink "ring" as
// the default; a user's server is never touched.
struct Sink
{
    std::string folder;
    pid_t server = -1;
    bool ok = false;
    std::string why;
    Sink()
    {
        if (!Run("command -v pulseaudio && command -v pactl && command -v parec && command -v paplay"))
        {
            why = "pulseaudio, pactl, parec or paplay is not installed";
            return;
        }
        // A writable array, since mkdtemp replaces the X's in place.
        char dir[] = "/tmp/kem-tones-bench-XXXXXX";
        if (!mkdtemp(dir))
            return;
        folder = dir;
        // The temporary stream closes at the end of the statement, so the script is complete
        // before the server starts.
        std::ofstream(folder + "/server.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << folder << "/native\n"
            << "load-module module-null-sink sink_name=ring rate=16000 channels=1 format=s16le\n"
            << "set-default-sink ring\n";
        // Without this a client that finds no server could start one of its own.
        std::ofstream(folder + "/client.conf") << "autospawn = no\n";
        // Set before the server is spawned: it, pactl, parec and paplay all inherit these
        // variables.
        setenv("PULSE_SERVER", ("unix:" + folder + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (folder + "/client.conf").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
        setenv("PULSE_STATE_PATH", folder.c_str(), 1);
        // "-n" skips the default script. Staying in the foreground keeps the spawned pid that of
        // the server, so Finish can stop it, and the idle time of -1 keeps it up while nothing
        // plays.
        server = Spawn({"pulseaudio", "-n", "-F", folder + "/server.pa", "--daemonize=no", "--exit-idle-time=-1"});
        // Up to 200 tries with 50 ms between them, about 10 s plus the time pactl takes.
        for (int i = 0; i < 200 && !ok; ++i)
        {
            ok = Run("pactl info");
            if (!ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ok)
            why = "the sound server did not come up";
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
    }
    ~Sink()
    {
        // The server goes before its folder, which holds its socket.
        Finish(server);
        for (const char* v : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            unsetenv(v);
        if (!folder.empty() && !getenv("KEM_BENCH_TONE_KEEP"))
            Run("rm -rf " + folder);
        else if (!folder.empty())
            fprintf(stderr, "kept %s\n", folder.c_str());
    }
};

// An odd last byte is dropped: 5 bytes give 2 samples. A file that can't be opened gives an empty
// vector, which ReportRecording reports as no sound.
std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Seconds of sound in the recording (first to last sample that is not silent) and the
// milliseconds of silence inside it, beside the seconds of samples the player wrote.
void ReportRecording(benchmark::State& state, const std::string& path, double written, double wall)
{
    const std::vector<int16_t> samples = ReadRaw(path);
    // first stays at the size when every sample is zero, which is the test for an empty recording
    // below.
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0)
        {
            first = std::min(first, i);
            last = i;
        }
    if (first >= samples.size())
    {
        state.SkipWithError("the monitor recorded no sound");
        return;
    }
    // Samples 0 0 5 0 7 0 give first 2 and last 4: 3 samples delivered, 1 of them silent. The
    // zeros before and after the sound don't count.
    size_t silent = 0;
    for (size_t i = first; i <= last; ++i)
        silent += samples[i] == 0;
    state.counters["delivered_s"] = (double)(last - first + 1) / 16000.0;
    state.counters["written_s"] = written;
    // 16 samples make a millisecond, so 160 zeros are 10 ms.
    state.counters["silence_ms"] = (double)silent / 16.0;
    state.SetIterationTime(wall);
}

// Raw 16 kHz mono 16-bit output matches the sink and is what ReadRaw and the 16000 in
// ReportRecording assume; a header would be read as sound.
pid_t Record(const std::string& path)
{
    return Spawn({"parec", "--raw", "--latency-msec=20", "--process-time-msec=20", "--rate=16000", "--channels=1", "--format=s16le", "-d",
                                  "ring.monitor"},
                                 path);
}

void BM_RingtoneOnSink(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Declared before the Logic, so it is destroyed after it and the server still runs while
        // the logic stops.
        Sink sink;
        if (!sink.ok)
        {
            state.SkipWithError(("no sound server: " + sink.why).c_str());
            return;
        }
        Logic l;
        const std::vector<uint8_t> image = NoiseWave(2.0);
        const ZivraClientSoundData record{image.data(), (uint32_t)image.size(), 0};
        const std::string path = sink.folder + "/ours.raw";
        const pid_t recorder = Record(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the recorder is up
        l.logic.callState = APP_STATE_ANSWERING;
        g_soundsPlayed = 0;
        AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, &record, sizeof(record), &l.logic);
        // Waits up to about 5 s for the first frame, and gives up sooner if the sound ends without
        // one.
        for (int i = 0; i < 5000 && l.logic.sound.framesPlayed.load() == 0 && g_soundsPlayed.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (l.logic.sound.framesPlayed.load() == 0)
        {
            Finish(recorder);
            state.SkipWithError("the ringtone did not play on the sink");
            return;
        }
        // The clock starts once a frame is played, so opening the output isn't part of the wall
        // time.
        const int64_t start = MonotonicNs();
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds()));
        l.logic.callState = APP_STATE_JOINING;
        const double wall = (double)(MonotonicNs() - start) / 1e9;
        while (g_soundsPlayed.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the sink's buffer drains
        Finish(recorder);
        // Read after the sound has ended, when the count is final.
        const double written = l.logic.sound.framesPlayed.load() * APP_LOGIC_WAVE_FRAME_MS / 1000.0;
        state.counters["wall_s"] = wall;
        ReportRecording(state, path, written, wall);
    }
}
BENCHMARK(BM_RingtoneOnSink)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PaplayOnSink(benchmark::State& state)
{
    for (auto _ : state)
    {
        Sink sink;
        if (!sink.ok)
        {
            state.SkipWithError(("no sound server: " + sink.why).c_str());
            return;
        }
        const std::vector<uint8_t> image = NoiseWave(Seconds());
        const std::string wav = sink.folder + "/tone.wav", path = sink.folder + "/paplay.raw";
        std::ofstream(wav, std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
        const pid_t recorder = Record(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t start = MonotonicNs();
        // Run returns when paplay exits, so the wall time includes its start and its connection to
        // the server.
        Run("paplay -d ring " + wav);
        const double wall = (double)(MonotonicNs() - start) / 1e9;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Finish(recorder);
        state.counters["wall_s"] = wall;
        ReportRecording(state, path, Seconds(), wall);
    }
}
BENCHMARK(BM_PaplayOnSink)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
