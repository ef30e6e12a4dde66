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
// BM_JoinToConference: a guest's join from the join screen's Connect press to the conference
// peer seeing the member and to the program's conference active (OUT 1200), beside the same
// guest join made by the client library alone (zivra-client-driver's "guestlink", the record the
// screen sends), against a local conference (room_link_join.py: the program tests' conference
// harness, in a network namespace of its own). Medians, and the ratios to the library's.
// It runs the test peers, so it is there only in a build with the tests.
//
// Usage: RoomLinkBench [--benchmark_...]; ROOMLINK_BENCH_LINKS sets the number of links (10),
// ROOMLINK_BENCH_JOINS the number of joins of each kind (3).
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

void BM_JoinToConference(benchmark::State& state)
{
#ifndef KEM_CLIENT_DRIVER
    state.SkipWithError("built without the tests: no conference peers");
    return;
#else
    const int joins = qEnvironmentVariableIntValue("ROOMLINK_BENCH_JOINS") > 0
                          ? qEnvironmentVariableIntValue("ROOMLINK_BENCH_JOINS")
                          : 3;
    for (auto _ : state) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZD_EMCP_PEER"), QStringLiteral(KEM_EMCP_PEER));
        env.insert(QStringLiteral("ZD_PORTAL_PEER"), QStringLiteral(KEM_PORTAL_PEER));
        env.insert(QStringLiteral("ZD_CONFERENCE_PEER"), QStringLiteral(KEM_CONFERENCE_PEER));
        env.insert(QStringLiteral("ZD_PARTICIPANT_PEER"), QStringLiteral(KEM_PARTICIPANT_PEER));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("python3"), {QStringLiteral(KEM_ROOM_LINK_JOIN), QStringLiteral(KEM_DESKTOP_PROGRAM),
                                                 QStringLiteral(KEM_CLIENT_DRIVER), QString::number(joins)});
        if (!script.waitForFinished(1800000)) {
            script.kill();
            state.SkipWithError("the joins did not end within 30 minutes");
            return;
        }
        const QString output = QString::fromUtf8(script.readAll());
        if (script.exitCode() == 77) {
            state.SkipWithError(("skipped: " + output.trimmed().right(200)).toStdString().c_str());
            return;
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^median gui member (\\d+) active (\\d+) library member (\\d+) active (\\d+)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        if (script.exitCode() != 0 || !m.hasMatch()) {
            state.SkipWithError(("the joins failed: " + output.right(2000)).toStdString().c_str());
            return;
        }
        const double guiMember = m.captured(1).toDouble(), guiActive = m.captured(2).toDouble();
        const double libraryMember = m.captured(3).toDouble(), libraryActive = m.captured(4).toDouble();
        state.counters["join_to_member_ms"] = guiMember;
        state.counters["join_to_active_ms"] = guiActive;
        state.counters["library_to_member_ms"] = libraryMember;
        state.counters["library_to_active_ms"] = libraryActive;
        state.counters["x_library_active"] = libraryActive > 0 ? guiActive / libraryActive : 0;
        state.counters["minus_library_active_ms"] = guiActive - libraryActive;
        std::printf("join to conference: the conference peer sees the member after %.0f ms, active after %.0f ms; the "
                    "library alone %.0f ms and %.0f ms; x%.2f, %.0f ms more (%d joins each)\n",
                    guiMember, guiActive, libraryMember, libraryActive,
                    libraryActive > 0 ? guiActive / libraryActive : 0, guiActive - libraryActive, joins);
    }
#endif
}
BENCHMARK(BM_JoinToConference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
