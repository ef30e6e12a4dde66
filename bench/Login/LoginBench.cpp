// The sign-in as a user meets it, in one run on an Xvfb with openbox started here:
//
// BM_LoginStartUp: process start to the login window's first paint (the program's log line
// "Login window painted", its start-up fall-back shortened to 1 ms) and the peak resident memory
// a moment later, beside LoginReference, a minimal Qt 6 form of the same widgets; starts
// alternate. Medians and ratios.
//
// BM_SignIn: the portal, user and password typed into the real program's login window, then
// the time from the Log in click (xdotool) to the logged change to state 6, against the test
// portal over TLS (its CA in the user's trust bundle) and the manager peer behind stunnel (the
// bench binds the endpoint as soon as it registered, so the bind's turn is in the figure).
// Beside it, in the same run, AppSignInBench: the portal chain alone and curl posting the same
// requests, one `curl --no-keepalive` each. Printed: the ratio and the difference to the chain.
// The login window hides when the first contacts have come (the portal's empty lists here): that
// time is printed beside the state 6 figure.
//
// Debian's python3 runs the portal peer (install-deps puts spyne and lxml there).
//
// Usage: LoginBench [--benchmark_...]; LOGIN_BENCH_STARTS and LOGIN_BENCH_SIGNINS set the
// numbers of starts and sign-ins (8 and 5), LOGIN_BENCH_PROGRAM another build of the program.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "source/shell/testing/ZDTestQtDisplay.h"
#include "tests/peers/KemTestCertificates.h"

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

int Setting(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// The program measured: this build's, or another build's named by LOGIN_BENCH_PROGRAM (to set
// two builds side by side under the same load).
QString DesktopProgram()
{
    const QString other = qEnvironmentVariable("LOGIN_BENCH_PROGRAM");
    return other.isEmpty() ? QStringLiteral(KEM_DESKTOP_PROGRAM) : other;
}

// Xvfb with openbox.
bool StartDisplay(ZDTestQtDisplay& display)
{
    return display.Start(QStringLiteral("1280x800x24"), {{QStringLiteral("openbox"), QStringLiteral("--sm-disable")}});
}

// One start of the program for a user of its own (temporary HOME and XDG folders).
struct Program
{
    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess process;

    Program(const ZDTestQtDisplay& display, const QString& trustBundle)
    {
        env = display.UserEnvironment(home);
        env.insert(QStringLiteral("ZIVRA_HELPER_PORT"), QString::number(FreePort()));
        env.insert(QStringLiteral("ZD_LOGIN_FALLBACK_MS"), QStringLiteral("1"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        if (!trustBundle.isEmpty()) {
            const QString base = home.filePath(QStringLiteral("XDG_DATA_HOME/Zivra/Zivra Desktop"));
            QDir().mkpath(base);
            QFile::copy(trustBundle, base + QStringLiteral("/ca-certificates-base.crt"));
        }
        process.setProcessEnvironment(env);
    }

    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString Log() const
    {
        QString text;
        const QString folder = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Zivra/Data/user/");
        for (const QString& name : QDir(folder).entryList({QStringLiteral("ZivraDesktop_*.log")}, QDir::Files, QDir::Name)) {
            QFile file(folder + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // The logged time (ms since the epoch) of the first line whose text after the level and
    // category starts with what, or 0.
    int64_t LoggedMs(const QString& what) const
    {
        const QRegularExpression line(QStringLiteral("^(\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) INFO\\s+AppGui\\s+") +
                                          QRegularExpression::escape(what),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(Log());
        if (!match.hasMatch())
            return 0;
        const QDateTime stamp = QDateTime::fromString(QStringLiteral("%1-%2").arg(QDate::currentDate().year()).arg(match.captured(1)),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        return stamp.toMSecsSinceEpoch();
    }

    // Waits (polling) until the line is logged; its logged time or 0.
    int64_t WaitLogged(const QString& what, int timeoutMs) const
    {
        const int64_t deadline = NowMs() + timeoutMs;
        int64_t at = 0;
        while (!(at = LoggedMs(what)) && NowMs() < deadline)
            QThread::msleep(5);
        return at;
    }
};

// A peer that prints its port first and is scripted line by line on standard input.
struct Peer
{
    QProcess process;
    int port = 0;

    bool Start(const QString& program, const QStringList& arguments, bool announcesPort = true)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        if (!announcesPort)
            return true;
        if (!process.canReadLine() && !process.waitForReadyRead(30000))
            return false;
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }

    // Sends one line; with awaitOk, waits for the peer's "ok".
    bool Send(const QByteArray& line, bool awaitOk = true)
    {
        process.write(line + '\n');
        process.waitForBytesWritten(5000);
        if (!awaitOk)
            return true;
        const int64_t deadline = NowMs() + 30000;
        while (NowMs() < deadline) {
            while (process.canReadLine())
                if (process.readLine().trimmed() == "ok")
                    return true;
            process.waitForReadyRead(100);
        }
        return false;
    }

    ~Peer()
    {
        process.closeWriteChannel();
        process.kill();
        process.waitForFinished(5000);
    }
};

bool WaitListening(int port)
{
    const int64_t deadline = NowMs() + 30000;
    while (NowMs() < deadline) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool ToolsPresent(benchmark::State& state, std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            state.SkipWithError((std::string("not installed: ") + tool).c_str());
            return false;
        }
    return true;
}

void BM_LoginStartUp(benchmark::State& state)
{
    if (!ToolsPresent(state, {"Xvfb", "openbox"}))
        return;
    const QString reference = QCoreApplication::applicationDirPath() + QStringLiteral("/LoginReference");
    const int starts = Setting("LOGIN_BENCH_STARTS", 8);
    for (auto _ : state) {
        ZDTestQtDisplay display;
        if (!StartDisplay(display)) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        std::vector<double> paint, paintRef, peak, peakRef;
        auto ours = [&] {
            Program program(display, QString());
            const int64_t started = NowMs();
            program.process.start(DesktopProgram(), {});
            const int64_t painted = program.WaitLogged(QStringLiteral("Login window painted"), 60000);
            QThread::msleep(300);
            if (painted)
                paint.push_back(double(painted - started));
            peak.push_back(ZDTestProcessMemoryMiB(program.process.processId(), "VmHWM"));
        };
        auto theirs = [&] {
            QProcess process;
            process.setProcessEnvironment(display.Environment());
            const int64_t started = NowMs();
            process.start(reference, {});
            int64_t painted = 0;
            while (!painted && NowMs() < started + 60000 && process.waitForReadyRead(1000))
                while (process.canReadLine()) {
                    const QByteArray line = process.readLine();
                    if (line.startsWith("FIRST_PAINT "))
                        painted = line.mid(12).trimmed().toLongLong() / 1000000;
                }
            QThread::msleep(300);
            if (painted)
                paintRef.push_back(double(painted - started));
            peakRef.push_back(ZDTestProcessMemoryMiB(process.processId(), "VmHWM"));
            process.kill();
            process.waitForFinished(5000);
        };
        for (int i = 0; i < starts; ++i) {
            if (i % 2 == 0) {
                ours();
                theirs();
            } else {
                theirs();
                ours();
            }
        }
        const double p = Median(paint), pr = Median(paintRef), m = Median(peak), mr = Median(peakRef);
        state.counters["paint_ms"] = p;
        state.counters["paint_ms_ref"] = pr;
        state.counters["x_paint"] = pr > 0 ? p / pr : 0;
        state.counters["peak_rss_MiB"] = m;
        state.counters["peak_rss_MiB_ref"] = mr;
        state.counters["x_peak_rss"] = mr > 0 ? m / mr : 0;
        state.counters["paints_missed"] = double(2 * starts - int(paint.size() + paintRef.size()));
        std::printf("login window start-up: %.0f ms to first paint (reference %.0f ms, x%.2f), peak %.1f MiB (reference "
                    "%.1f MiB, x%.2f)\n",
                    p, pr, pr > 0 ? p / pr : 0, m, mr, mr > 0 ? m / mr : 0);
    }
}
BENCHMARK(BM_LoginStartUp)->Iterations(1)->Unit(benchmark::kSecond);

// AppSignInBench's two figures (ms per sign-in): the chain alone and curl, from its JSON.
bool ChainAndCurl(double* chain, double* curl)
{
    QProcess bench;
    bench.start(QStringLiteral(KEM_SIGNIN_BENCH), {QStringLiteral("--benchmark_format=json")});
    if (!bench.waitForFinished(300000))
        return false;
    const QJsonArray rows = QJsonDocument::fromJson(bench.readAllStandardOutput()).object().value(QStringLiteral("benchmarks")).toArray();
    *chain = *curl = 0;
    for (const QJsonValue& row : rows) {
        const QString name = row.toObject().value(QStringLiteral("name")).toString();
        const double time = row.toObject().value(QStringLiteral("real_time")).toDouble();
        if (name.startsWith(QLatin1String("BM_SignInChain")))
            *chain = time;
        else if (name.startsWith(QLatin1String("BM_CurlSameRequests")))
            *curl = time;
    }
    return *chain > 0 && *curl > 0;
}

void BM_SignIn(benchmark::State& state)
{
    if (!ToolsPresent(state, {"Xvfb", "openbox", "xdotool", "openssl", "stunnel4", "python3"}))
        return;
    const int signIns = Setting("LOGIN_BENCH_SIGNINS", 5);
    for (auto _ : state) {
        QTemporaryDir pki;
        QProcess make;
        make.setWorkingDirectory(pki.path());
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromStdString(KemTestCertificateAuthorityScript(
                                                                    "127.0.0.1", "IP:127.0.0.1"))});
        if (!make.waitForFinished(60000) || make.exitCode() != 0) {
            state.SkipWithError("the certificates could not be made");
            return;
        }
        Peer manager, tunnel, portal;
        if (!manager.Start(QStringLiteral(KEM_EMCP_PEER), {})) {
            state.SkipWithError("the manager peer did not start");
            return;
        }
        const int tlsPort = FreePort();
        QFile conf(pki.filePath(QStringLiteral("stunnel.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%1\nconnect = 127.0.0.1:%2\ncert = %3\nkey = %4\n")
                       .arg(tlsPort).arg(manager.port).arg(pki.filePath(QStringLiteral("server.pem")), pki.filePath(QStringLiteral("server.key")))
                       .toUtf8());
        conf.close();
        if (!tunnel.Start(QStringLiteral("stunnel4"), {conf.fileName()}, false) || !WaitListening(tlsPort) ||
            !portal.Start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"), {QStringLiteral(KEM_PORTAL_PEER), QStringLiteral("--tls"),
                                                      pki.filePath(QStringLiteral("server.pem")), pki.filePath(QStringLiteral("server.key"))})) {
            state.SkipWithError("stunnel or the portal peer did not start");
            return;
        }
        const QByteArray zm = QStringLiteral("zm-1@127.0.0.1:%1;transport=tls").arg(tlsPort).toUtf8();
        for (const QByteArray& line : {QByteArray(R"({"element": "LogInRequest", "values": {"zmaddress": ")") + zm +
                                           R"(", "pak": "Pak-7Ue2"}})",
                                       QByteArray(R"({"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", )"
                                                  R"("EntityType": "Member", "displayName": "Ann", "extension": "100", )"
                                                  R"("description": "d", "MemberStatus": "Online"}}})"),
                                       QByteArray(R"({"element": "GetUserNameRequest", "values": {"realUserName": "ann"}})")})
            if (!portal.Send(line)) {
                state.SkipWithError("the portal peer did not take its script");
                return;
            }
        ZDTestQtDisplay display;
        if (!StartDisplay(display)) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(portal.port);
        std::vector<double> signIn, toClicked, toPortal, toRegistered, toActive, toSignedIn, toHidden;
        for (int i = 0; i < signIns; ++i) {
            Program program(display, pki.filePath(QStringLiteral("ca.pem")));
            program.process.start(DesktopProgram(), {});
            if (!program.WaitLogged(QStringLiteral("Login window painted"), 60000))
                continue;
            const QString window = display.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                                           QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                                           QStringLiteral(" - Log in$")}).split('\n').value(0).trimmed();
            if (window.isEmpty())
                continue;
            auto field = [&](int x, int y, const QString& text) {
                display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                                                        QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
                display.Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
            };
            display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
            field(381, 100, address);
            field(351, 154, QStringLiteral("ann"));
            field(351, 208, QStringLiteral("s3cret-Pw"));
            // The portal probe (2 s after the last edit) is not waited for; the click is.
            const int64_t clicked = NowMs();
            display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("326"),
                                                    QStringLiteral("255"), QStringLiteral("click"), QStringLiteral("1")});
            if (!program.WaitLogged(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)"), 60000))
                continue;
            manager.Send(QStringLiteral("zcap BindUser Username=ann Challenge=c%1").arg(i).toUtf8(), false);
            const int64_t signedIn = program.WaitLogged(QStringLiteral("... Login... : Portal State changed from: (1, "
                                                                       "ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL) to (6"),
                                                        60000);
            const int64_t pressed = program.LoggedMs(QStringLiteral("... Login... : Login Clicked"));
            if (!signedIn || !pressed)
                continue;
            signIn.push_back(double(signedIn - clicked));
            toClicked.push_back(double(pressed - clicked));
            // The login window hides as the first contacts arrive (the line right before it).
            if (const int64_t hidden = program.WaitLogged(QStringLiteral("... Login... : First time contacts have been received"), 30000))
                toHidden.push_back(double(hidden - clicked));
            // Where the rest goes, by the program's own lines: the portal's log-in answered, the
            // manager's registration, its bind (the bench's turn), the portal steps after it.
            const int64_t portalDone = program.LoggedMs(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_LOGIN event intercepted."));
            const int64_t registered = program.LoggedMs(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)"));
            const int64_t active = program.LoggedMs(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (2)"));
            if (portalDone && registered && active) {
                toPortal.push_back(double(portalDone - pressed));
                toRegistered.push_back(double(registered - portalDone));
                toActive.push_back(double(active - registered));
                toSignedIn.push_back(double(signedIn - active));
            }
        }
        double chain = 0, curl = 0;
        const bool reference = ChainAndCurl(&chain, &curl);
        const double gui = Median(signIn);
        state.counters["signin_ms"] = gui;
        state.counters["click_to_attempt_ms"] = Median(toClicked);
        state.counters["chain_ms"] = chain;
        state.counters["curl_ms"] = curl;
        state.counters["x_chain"] = chain > 0 ? gui / chain : 0;
        state.counters["minus_chain_ms"] = gui - chain;
        state.counters["signins_missed"] = double(signIns - int(signIn.size()));
        state.counters["hide_ms"] = Median(toHidden);
        std::printf("sign-in steps (medians): attempt to the portal's log-in answered %.0f ms, to the manager's "
                    "registration %.0f ms, to its bind %.0f ms, to state 6 %.0f ms; click to the login window's hide "
                    "(the first contacts) %.0f ms\n",
                    Median(toPortal), Median(toRegistered), Median(toActive), Median(toSignedIn), Median(toHidden));
        std::printf("sign-in, click to state 6: %.0f ms (click to the attempt %.0f ms); the chain alone %.1f ms, curl %.1f ms%s; "
                    "x%.2f of the chain, %.0f ms more\n",
                    gui, Median(toClicked), chain, curl, reference ? "" : " (AppSignInBench gave no figures)",
                    chain > 0 ? gui / chain : 0, gui - chain);
    }
}
BENCHMARK(BM_SignIn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
