// The diagnostics report's archive time and size for ten 5 MB log files, beside Python's
// zipfile at deflate level 6 archiving the same files in the same run (counters: bytes of the
// archive, MB/s of input).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "source/os/ZDDataFolder.h"
#include "source/os/ZDLogCollector.h"

namespace {

constexpr int kFiles = 10;
// 5 << 20 is 5,242,880 bytes, so the ten files hold 52,428,800 bytes. The rate counters divide by
// 1e6, so one iteration counts as about 52.4 MB.
constexpr qint64 kFileSize = 5 << 20;

QString g_data;
QString g_desktop;

// Log-like text: time stamps, levels, a few dozen words in a deterministic mix.
QByteArray LogText(uint32_t seed)
{
    // The generator's multiplier and increment are both odd, so the lowest bit of x flips at every
    // step. Exactly four of a line's eight words are therefore followed by " = " and a number.
    // With seed 1 the first step gives x = 1015568748, and the text opens with "2026-12-16
    // 04:13:45.46 DEBUG [thread-5] ".
    static const char* const words[] = {"session", "transport", "connected", "packet", "received", "sent",
                                        "timer", "expired", "state", "changed", "bandwidth", "kbps",
                                        "participant", "joined", "left", "audio", "video", "frame",
                                        "dropped", "renderer", "capturer", "ICE", "candidate", "pair"};
    QByteArray out;
    // The last line may run past kFileSize before it is cut. A line is at most 202 bytes (41 of
    // prefix, eight times 20, a newline), so the extra 256 spare a reallocation.
    out.reserve(kFileSize + 256);
    uint32_t x = seed;
    while (out.size() < kFileSize) {
        x = x * 1664525u + 1013904223u;
        out += "2026-12-16 04:" + QByteArray::number(10 + (x >> 28)) + ":" + QByteArray::number((x >> 8) % 60) +
               "." + QByteArray::number((x >> 4) % 1000) + ((x >> 30) ? " INFO  " : " DEBUG ") + "[thread-" +
               QByteArray::number((x >> 12) % 8) + "] ";
        for (int w = 0; w < 8; ++w) {
            x = x * 1664525u + 1013904223u;
            out += words[(x >> 16) % (sizeof words / sizeof *words)];
            out += (x & 1) ? " " : " = " + QByteArray::number(x % 100000) + " ";
        }
        out += "\n";
    }
    // Cuts the last line, if need be in mid-word, because main compares the written count with
    // exactly kFileSize.
    out.truncate(kFileSize);
    return out;
}

void BM_DiagnosticsReport(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        ZDLogCollector collector;
        if (collector.Start() != ZD_LOG_COLLECTOR_SUCCESS) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError("the report failed");
            return;
        }
        // The archive is measured as soon as Start() returns, so it must be complete by then and
        // lie in g_desktop under ArchiveName(). Measuring and deleting it are part of the timed
        // loop.
        const QString archive = QDir(g_desktop).filePath(collector.ArchiveName());
        bytes = QFileInfo(archive).size();
        QFile::remove(archive);
    }
    state.counters["archive_bytes"] = double(bytes);
    // kIsRate divides the total by the elapsed time: three iterations make 157.3 MB, which over 6
    // s would show as 26.2 MB/s.
    state.counters["input_MBps"] =
        benchmark::Counter(double(kFiles * kFileSize) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DiagnosticsReportPythonZipfile(benchmark::State& state)
{
    // With -c, sys.argv[1] is the first argument after the script: here the data folder, then the
    // archive. The glob pattern must keep matching the file names that main writes.
    const QString script = QStringLiteral(
        "import glob, os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
        "    for f in sorted(glob.glob(os.path.join(sys.argv[1], 'ZivraDesktop_*.log'))):\n"
        "        z.write(f, os.path.basename(f))\n");
    const QString archive = QDir(g_desktop).filePath(QStringLiteral("python.zip"));
    qint64 bytes = 0;
    for (auto _ : state) {
        // A new interpreter runs in each iteration, so its start-up is part of Python's time.
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, g_data, archive});
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError("python3 zipfile failed");
            return;
        }
        bytes = QFileInfo(archive).size();
        QFile::remove(archive);
    }
    state.counters["archive_bytes"] = double(bytes);
    state.counters["input_MBps"] =
        benchmark::Counter(double(kFiles * kFileSize) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Real time is needed for a fair comparison: Python works in a child process, whose CPU time is
// not this process's own.
BENCHMARK(BM_DiagnosticsReport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiagnosticsReportPythonZipfile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The environment must point into the temporary folder before ZDGetDataFolderPath() is called
    // and before any benchmark runs.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    g_desktop = home.path() + "/Desktop";
    QDir().mkpath(g_desktop);
    g_data = ZDGetDataFolderPath();
    for (int i = 0; i < kFiles; ++i) {
        QFile file(QDir(g_data).filePath(QStringLiteral("ZivraDesktop_%1.log").arg(i)));
        // Seeds 1, 7920, 15839 and so on give each file different text. A short or failed write
        // ends the program, since the rates assume full-size files.
        if (!file.open(QIODevice::WriteOnly) || file.write(LogText(uint32_t(i) * 7919u + 1u)) != kFileSize)
            return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
