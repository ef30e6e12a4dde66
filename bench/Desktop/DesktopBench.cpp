// The desktop program's start-up beside a minimal Qt 6 Widgets program (DesktopReference), both
// on one Xvfb with openbox and trayer started here, 8 starts each, alternating, in one run:
// time from exec to the first window's first paint, idle CPU over the next 10 s, resident memory
// at its end, and (the desktop program only) a second start's hand-over time. Printed as
// medians with the ratios desktop/reference, beside the aims (aim_*).
//
// Usage: DesktopBench [--benchmark_...]; DESKTOP_BENCH_STARTS and DESKTOP_BENCH_IDLE_S shorten it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "source/shell/testing/ZDTestQtDisplay.h"

namespace {

using Clock = std::chrono::system_clock;

// Starts two programs in turn on one virtual display and compares the medians of what was
// measured. BM_DesktopStartUp owns the display and calls RunOnce for each start; RunOnce fills one
// Sample, taking the paint time from the log through LoggedPaintMs for the desktop program and
// from standard output for the reference. Within a run the order matters: first paint, idle
// period, memory, second start, then termination. An empty list of values has the median 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An odd count takes the middle value; an even one averages the two middle ones, so 4, 1, 3, 2
    // sorts to 1, 2, 3, 4 and gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall-clock time, because it is compared with paint times that other processes stamp; a steady
// clock has no epoch to share with them.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// utime + stime of a process, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(stat.readAll());
    // The program name stands in parentheses and may hold spaces, so splitting starts after the
    // last ")" and its space. Index 0 is then the state, the third field of the line, which puts
    // utime (14th) at 11 and stime (15th) at 12.
    const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    // Both values are in clock ticks: with 100 ticks per second, 150 + 50 ticks are 2 s.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Port 0 lets the kernel choose. The server closes on return, which releases the port for the
// program that is given the number.
int FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Xvfb with openbox and trayer.
bool StartDisplay(ZDTestQtDisplay& display)
{
    return display.Start(QStringLiteral("1280x800x24"), {{QStringLiteral("openbox"), QStringLiteral("--sm-disable")},
                                                          {QStringLiteral("trayer"), QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                           QStringLiteral("right"), QStringLiteral("--SetDockType"), QStringLiteral("true")}});
}

struct Sample
{
    // handOverMs stays 0 for the reference, which gets no second start.
    double paintMs = 0, idleCpuPercent = 0, residentMiB = 0, handOverMs = 0;
};

// The desktop program's log line "First window painted", as milliseconds since the epoch.
int64_t LoggedPaintMs(const QString& dataHome)
{
    // Gives 0 as long as no log holds the line, which RunOnce takes as "not painted yet" and asks
    // again.
    const QStringList logs = QDir(dataHome + QStringLiteral("/Zivra/Data/user")).entryList({QStringLiteral("ZivraDesktop_*.log")});
    for (const QString& name : logs) {
        QFile file(dataHome + QStringLiteral("/Zivra/Data/user/") + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        // The multiline option lets ^ match at the start of each log line and not only at the
        // start of the file.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) INFO\\s+AppGui\\s+First window painted"),
                               QRegularExpression::MultilineOption)
                .match(text);
        if (match.hasMatch()) {
            const QDate today = QDate::currentDate();
            // The log stamp has no year, so the current one is put in front: "03-07 10:15:02.250"
            // is parsed as "2025-03-07 10:15:02.250" if the year is 2025. The result is read as
            // local time.
            const QDateTime stamp =
                QDateTime::fromString(QStringLiteral("%1-%2").arg(today.year()).arg(match.captured(1)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            return stamp.toMSecsSinceEpoch();
        }
    }
    return 0;
}

Sample RunOnce(const ZDTestQtDisplay& display, const QString& program, bool desktop, int idleSeconds)
{
    Sample sample;
    // A new directory for each run. It is declared before process and so is removed only after the
    // process object is gone.
    QTemporaryDir home;
    QProcessEnvironment env = display.UserEnvironment(home);
    env.insert(QStringLiteral("ZIVRA_HELPER_PORT"), QString::number(FreePort()));
    QProcess process;
    process.setProcessEnvironment(env);
    // Taken before the start, so creating the process counts towards the paint time.
    const int64_t started = NowMs();
    process.start(program, {});
    process.waitForStarted();
    int64_t painted = 0;
    // Gives up waiting for the paint after 60 s.
    const int64_t deadline = started + 60000;
    while (!painted && NowMs() < deadline) {
        if (desktop) {
            painted = LoggedPaintMs(env.value(QStringLiteral("XDG_DATA_HOME")));
        } else if (process.waitForReadyRead(5)) {
            const QByteArray line = process.readLine();
            // The prefix is 12 characters long, and what follows is in nanoseconds; dividing by
            // 1000000 gives the milliseconds used here.
            if (line.startsWith("FIRST_PAINT "))
                painted = line.mid(12).trimmed().toLongLong() / 1000000;
        }
        if (!painted)
            QThread::msleep(2);
    }
    sample.paintMs = double(painted - started);
    // Read after the first paint, so the CPU time of starting up is not counted as idle load.
    const double cpuBefore = CpuSeconds(process.processId());
    QThread::sleep(idleSeconds);
    // Share of one core: 0.05 s of CPU time over 10 s is 0.5 %.
    sample.idleCpuPercent = 100.0 * (CpuSeconds(process.processId()) - cpuBefore) / idleSeconds;
    sample.residentMiB = ZDTestProcessMemoryMiB(process.processId(), "VmRSS");
    if (desktop) {
        QProcess second;
        // The same environment as the first start, with the same home and helper port. The first
        // process must still be running here, so it is terminated only afterwards.
        second.setProcessEnvironment(env);
        const int64_t before = NowMs();
        second.start(program, {});
        // Measures until the second process exits, for at most 30 s.
        second.waitForFinished(30000);
        sample.handOverMs = double(NowMs() - before);
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    process.waitForFinished(10000);
    return sample;
}

void BM_DesktopStartUp(benchmark::State& state)
{
    const QString folder = QCoreApplication::applicationDirPath();
    // The desktop program's path is set at build time; the reference is expected in the
    // benchmark's own folder.
    const QString desktop = QStringLiteral(KEM_DESKTOP_PROGRAM);
    const QString reference = folder + QStringLiteral("/DesktopReference");
    for (const char* tool : {"Xvfb", "openbox", "trayer"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            state.SkipWithError("Xvfb, openbox and trayer are needed");
            return;
        }
    // Unset, non-numeric, zero and negative values all fall back to the default, so the idle time
    // is never 0 when RunOnce divides by it.
    const int starts = qEnvironmentVariableIntValue("DESKTOP_BENCH_STARTS") > 0 ? qEnvironmentVariableIntValue("DESKTOP_BENCH_STARTS") : 8;
    const int idle = qEnvironmentVariableIntValue("DESKTOP_BENCH_IDLE_S") > 0 ? qEnvironmentVariableIntValue("DESKTOP_BENCH_IDLE_S") : 10;
    for (auto _ : state) {
        ZDTestQtDisplay display;
        if (!StartDisplay(display)) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        std::vector<Sample> ours, theirs;
        // With the default of 8, each program goes first four times, so an effect of going first
        // weighs on both alike.
        for (int i = 0; i < starts; ++i) {
            // Alternate which goes first.
            if (i % 2 == 0) {
                ours.push_back(RunOnce(display, desktop, true, idle));
                theirs.push_back(RunOnce(display, reference, false, idle));
            } else {
                theirs.push_back(RunOnce(display, reference, false, idle));
                ours.push_back(RunOnce(display, desktop, true, idle));
            }
        }
        // Takes the field as a pointer to member, so one lambda serves all the measured values.
        auto median = [](const std::vector<Sample>& samples, double Sample::*field) {
            std::vector<double> values;
            for (const Sample& s : samples)
                values.push_back(s.*field);
            return Median(values);
        };
        const double paint = median(ours, &Sample::paintMs), paintRef = median(theirs, &Sample::paintMs);
        const double cpu = median(ours, &Sample::idleCpuPercent), cpuRef = median(theirs, &Sample::idleCpuPercent);
        const double rss = median(ours, &Sample::residentMiB), rssRef = median(theirs, &Sample::residentMiB);
        state.counters["paint_ms"] = paint;
        state.counters["paint_ms_ref"] = paintRef;
        // A ratio of 0 stands for a reference median that was not positive.
        state.counters["x_paint"] = paintRef > 0 ? paint / paintRef : 0;
        state.counters["idle_cpu_pct"] = cpu;
        state.counters["idle_cpu_pct_ref"] = cpuRef;
        state.counters["rss_MiB"] = rss;
        state.counters["rss_MiB_ref"] = rssRef;
        state.counters["x_rss"] = rssRef > 0 ? rss / rssRef : 0;
        state.counters["handover_ms"] = median(ours, &Sample::handOverMs);
        // The aims: first paint and resident memory at most 3 x the minimal program's, idle CPU
        // at most 0.2 % of a core.
        state.counters["aim_x_paint"] = 3;
        state.counters["aim_x_rss"] = 3;
        state.counters["aim_idle_cpu_pct"] = 0.2;
    }
}
// One iteration already holds all the starts. With the defaults these are 16 runs of 10 s idle
// time, so at least 160 s.
BENCHMARK(BM_DesktopStartUp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, as applicationDirPath needs it.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
