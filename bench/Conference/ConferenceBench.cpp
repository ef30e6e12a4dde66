// Two desktop clients and two participant peers in the local room (what scripts/run and
// scripts/run --second start), for CONFERENCE_BENCH_SECONDS (60): each client's CPU (cores) and
// peak resident memory, and the glass-to-glass latency at client A from a participant peer's
// frame going to its encoder to its stamp in a grab of A's tile (median, 95th percentile),
// beside a reference pipeline in the same run (the same stamped pictures through ffmpeg's
// libx264 over RTP to ffplay on the same display). conference_bench.py runs it; this prints the
// figures and the ratios. Goal: under 1 core and 250 MB a client, latency within 1.5 x the
// reference's. The participant peers send 1280 x 720 unless CONFERENCE_BENCH_SIZE gives another
// WIDTHxHEIGHT (640x360 is the local service's own size).
// Audio in the same stretch (conference_audio.py), each client on a sound server of its own:
// mouth-to-ear delay from bursts played into client A's microphone to B's speaker through the
// local conference service, beside a GStreamer pair (pulsesrc ! opusenc ! rtpopuspay ->
// udpsrc ! rtpopusdepay ! opusdec ! pulsesink) over the loopback from the same microphone;
// underruns and dropped samples a minute, the audio threads' CPU. Goal: delay within 1.5 x
// the reference's, no underrun on a quiet machine. Without pulseaudio or GStreamer the audio
// is left out (said so) and the rest runs.
//
// BM_MemoryAfterCalls: one client signed in, its idle resident memory before any call and after
// each of two calls in the local room (memory_after_calls.py); aim: back within 10 % of the first.
//
// Usage: ConferenceBench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <string>

namespace {

// The peers the scripts start, as the program roads find them.
QProcessEnvironment PeersEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZD_EMCP_PEER"), QStringLiteral(KEM_EMCP_PEER));
    env.insert(QStringLiteral("ZD_PORTAL_PEER"), QStringLiteral(KEM_PORTAL_PEER));
    env.insert(QStringLiteral("ZD_CONFERENCE_PEER"), QStringLiteral(KEM_CONFERENCE_PEER));
    env.insert(QStringLiteral("ZD_PARTICIPANT_PEER"), QStringLiteral(KEM_PARTICIPANT_PEER));
    return env;
}

// Runs a bench script with the peers to its end and prints its output; false (the benchmark
// skipped with the reason) when it did not end within 30 minutes or said it cannot run here.
// *exitCode receives its status.
bool RunScript(benchmark::State& state, const QStringList& arguments, QString* output, int* exitCode)
{
    QProcess script;
    script.setProcessEnvironment(PeersEnvironment());
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("python3"), arguments);
    if (!script.waitForFinished(1800000)) {
        script.kill();
        state.SkipWithError("the script did not end within 30 minutes");
        return false;
    }
    *output = QString::fromUtf8(script.readAll());
    std::fputs(output->toUtf8().constData(), stdout);
    *exitCode = script.exitCode();
    if (*exitCode == 77) {
        state.SkipWithError("skipped: a tool, a peer or network namespaces are missing");
        return false;
    }
    return true;
}

void BM_TwoClients(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIntValue("CONFERENCE_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CONFERENCE_BENCH_SECONDS")
                            : 60;
    for (auto _ : state) {
        QStringList arguments{QStringLiteral(KEM_CONFERENCE_BENCH), QStringLiteral(KEM_DESKTOP_PROGRAM),
                              QString::number(seconds)};
        const QString size = qEnvironmentVariable("CONFERENCE_BENCH_SIZE");
        if (!size.isEmpty())
            arguments << QStringLiteral("--size") << size;
        QString output;
        int exitCode = 0;
        if (!RunScript(state, arguments, &output, &exitCode))
            return;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^result cpu (\\S+) (\\S+) (\\S+) rss-mb (\\S+) (\\S+) (\\S+) "
                                              "latency-ms (\\S+) (\\S+) (\\S+) (\\S+)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        if (exitCode != 0 || !m.hasMatch()) {
            state.SkipWithError("the conference failed (its output above)");
            return;
        }
        const char* names[] = {"cpu_a_cores",  "cpu_b_cores",       "cpu_reference_cores", "rss_a_mb",
                               "rss_b_mb",     "rss_reference_mb",  "latency_median_ms",   "latency_p95_ms",
                               "reference_median_ms", "reference_p95_ms"};
        for (int i = 0; i < 10; ++i)
            state.counters[names[i]] = m.captured(i + 1).toDouble();
        const double referenceMedian = m.captured(9).toDouble();
        state.counters["x_reference_latency"] = referenceMedian > 0 ? m.captured(7).toDouble() / referenceMedian : 0;
        const QRegularExpressionMatch audio =
            QRegularExpression(QStringLiteral("^result-audio delay-ms (\\S+) (\\S+) (\\S+) (\\S+) ratio (\\S+) "
                                              "underruns-per-min (\\S+) (\\S+) dropped-per-min (\\S+) "
                                              "audio-cpu (\\S+) (\\S+) (\\S+)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        if (audio.hasMatch())
        {
            const char* audioNames[] = {"audio_delay_median_ms", "audio_delay_p95_ms", "audio_reference_median_ms",
                                        "audio_reference_p95_ms", "x_reference_audio_delay", "underruns_per_min",
                                        "reference_underruns_per_min", "dropped_samples_per_min",
                                        "audio_threads_a_cores", "audio_threads_b_cores", "audio_reference_cores"};
            for (int i = 0; i < 11; ++i)
                state.counters[audioNames[i]] = audio.captured(i + 1).toDouble();
        }
    }
}
BENCHMARK(BM_TwoClients)->Iterations(1)->Unit(benchmark::kSecond);

// A signed-in client's idle resident memory before its first call and after each of two calls
// in the local room (memory_after_calls.py); the aim: the last within 10 % of the first. It has
// no outside reference: the program is compared with itself before the calls.
void BM_MemoryAfterCalls(benchmark::State& state)
{
    for (auto _ : state) {
        QString output;
        int exitCode = 0;
        if (!RunScript(state, {QStringLiteral(KEM_MEMORY_BENCH), QStringLiteral(KEM_DESKTOP_PROGRAM)}, &output,
                       &exitCode))
            return;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^result-memory (\\S+) (\\S+) (\\S+) ratio (\\S+) aim (\\S+)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        if (exitCode != 0 || !m.hasMatch()) {
            state.SkipWithError("the calls failed (their output above)");
            return;
        }
        state.counters["idle_before_calls_mb"] = m.captured(1).toDouble();
        state.counters["idle_after_call_1_mb"] = m.captured(2).toDouble();
        state.counters["idle_after_call_2_mb"] = m.captured(3).toDouble();
        state.counters["x_before_calls"] = m.captured(4).toDouble();
        state.counters["aim_x_before_calls"] = m.captured(5).toDouble();
    }
}
BENCHMARK(BM_MemoryAfterCalls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
