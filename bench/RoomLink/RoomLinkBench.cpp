// A room link as a browser's page hands it to the program, in one run on an Xvfb with openbox
// started here:
//
// BM_LinkToScreen: from the start of `curl` asking the program's helper server for a guest link
// to the join screen's first paint (the program's log line "Room-link screen painted"), beside
// curl's round trip to the same helper server for a request that opens nothing
// ("canhandleguestlink" without a link). The screen is closed (wmctrl) between links, and each
// link names another portal, so every one is a first paint. Medians, their ratio and the
// difference (what the program adds from the helper's answer to the screen).
//
// The second figure of the road, the Join press to the conference becoming active, needs the
// conference peer and the call window, which this program does not have yet.
//
// Usage: RoomLinkBench [--benchmark_...]; ROOMLINK_BENCH_LINKS sets the number of links (10).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "source/shell/testing/ZDTestQtDisplay.h"

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The logged times (ms since the epoch) of every INFO line of the GUI that starts with what.
std::vector<int64_t> LoggedTimes(const QString& logFolder, const QString& what)
{
    QString text;
    for (const QString& name : QDir(logFolder).entryList({QStringLiteral("ZivraDesktop_*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logFolder + name);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    const QRegularExpression line(QStringLiteral("^(\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) INFO\\s+AppGui\\s+") +
                                      QRegularExpression::escape(what),
                                  QRegularExpression::MultilineOption);
    std::vector<int64_t> times;
    auto matches = line.globalMatch(text);
    while (matches.hasNext()) {
        const QDateTime stamp = QDateTime::fromString(
            QStringLiteral("%1-%2").arg(QDate::currentDate().year()).arg(matches.next().captured(1)),
            QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        times.push_back(stamp.toMSecsSinceEpoch());
    }
    return times;
}

// curl's GET of the helper server: its wall time in ms, or -1.
double Curl(int port, const QString& query)
{
    QProcess curl;
    const int64_t started = NowMs();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("20"),
                                        QStringLiteral("http://127.0.0.1:%1/?%2").arg(port).arg(query)});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
        return -1;
    return double(NowMs() - started);
}

void BM_LinkToScreen(benchmark::State& state)
{
    for (const char* tool : {"Xvfb", "openbox", "curl", "wmctrl"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            state.SkipWithError((std::string("not installed: ") + tool).c_str());
            return;
        }
    const int links = std::max(1, qEnvironmentVariableIntValue("ROOMLINK_BENCH_LINKS") > 0
                                      ? qEnvironmentVariableIntValue("ROOMLINK_BENCH_LINKS")
                                      : 10);
    for (auto _ : state) {
        ZDTestQtDisplay display;
        if (!display.Start(QStringLiteral("1280x800x24"), {{QStringLiteral("openbox"), QStringLiteral("--sm-disable")}})) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        QTemporaryDir home;
        QProcessEnvironment env = display.UserEnvironment(home);
        const int helper = FreePort();
        env.insert(QStringLiteral("ZIVRA_HELPER_PORT"), QString::number(helper));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KEM_DESKTOP_PROGRAM), {});
        const QString logs = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Zivra/Data/user/");
        auto waitLines = [&](const QString& what, size_t count, int timeoutMs) {
            const int64_t deadline = NowMs() + timeoutMs;
            std::vector<int64_t> times;
            while ((times = LoggedTimes(logs, what)).size() < count && NowMs() < deadline)
                QThread::msleep(5);
            return times;
        };
        // The helper server answers, and the library passes links on.
        if (waitLines(QStringLiteral("Set the option for Room link noitification"), 1, 60000).empty()) {
            state.SkipWithError("the program did not start");
            return;
        }
        int64_t up = NowMs() + 60000;
        while (Curl(helper, QStringLiteral("canhandleguestlink")) < 0 && NowMs() < up)
            QThread::msleep(50);

        std::vector<double> toScreen, alone;
        for (int i = 0; i < links; ++i) {
            alone.push_back(Curl(helper, QStringLiteral("canhandleguestlink")));
            const QString portal = QStringLiteral("https://portal-%1.example").arg(i);
            const int64_t started = NowMs();
            if (Curl(helper, QStringLiteral("canhandleguestlink&key=ROOM-%1&portal=%2").arg(i).arg(portal)) < 0)
                continue;
            const std::vector<int64_t> painted = waitLines(QStringLiteral("Room-link screen painted"), size_t(i) + 1, 30000);
            if (painted.size() > size_t(i))
                toScreen.push_back(double(painted[size_t(i)] - started));
            display.Run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), portal});
            up = NowMs() + 10000;
            while (display.Run(QStringLiteral("wmctrl"), {QStringLiteral("-l")}).contains(portal) && NowMs() < up)
                QThread::msleep(20);
        }
        program.kill();
        program.waitForFinished(10000);
        alone.erase(std::remove(alone.begin(), alone.end(), -1.0), alone.end());
        const double screen = Median(toScreen), curl = Median(alone);
        state.counters["link_to_screen_ms"] = screen;
        state.counters["curl_ms"] = curl;
        state.counters["x_curl"] = curl > 0 ? screen / curl : 0;
        state.counters["minus_curl_ms"] = screen - curl;
        state.counters["links_missed"] = double(links - int(toScreen.size()));
        std::printf("link to screen: %.0f ms; curl to the helper alone %.1f ms; x%.1f, %.0f ms more (%d links)\n", screen,
                    curl, curl > 0 ? screen / curl : 0, screen - curl, int(toScreen.size()));
    }
}
BENCHMARK(BM_LinkToScreen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
