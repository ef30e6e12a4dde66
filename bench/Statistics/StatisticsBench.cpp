// One statistics poll of the call window (request 1021: 14 synchronous requests of the library
// plus one per participant) through the bridge against the real client library in a conference
// of 100 participants, beside a bare loop of the same ZivraClientSendRequest calls on the same
// records in the same run. The set-up is the bridge's conference suite's: the test portal and
// the manager peer behind stunnel (TLS), the manager orders the join, kem-conference-peer is the
// router (behind stunnel too) with 100 participants in its roster; the library draws on an Xvfb
// of the bench's. Rows: "poll_ms" (one poll through the bridge, request to answer in the
// receiving thread), "hop_ms" (the bridge's round trip for one request, the server address),
// "bare_ms" (the calls alone), "bare_participants" (those the bare loop answered, as many as the
// bridge's "participants") and "x_bare" (bridge over bare, median and
// quartiles of interleaved batches; above 1: the bridge's thread hop and record copies cost).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "ZivraClientRequests.h"
#include "bench/common/KemBenchTiming.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/KemTestCertificates.h"

namespace {

constexpr int kParticipants = 100;

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

struct Peer
{
    QProcess process;
    QStringList lines;
    quint16 port = 0;
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    bool Start(const QString& program, const QStringList& arguments, bool announcesPort = true)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        if (!announcesPort)
            return true;
        if (!WaitUntil([this] { return !lines.isEmpty(); }, 30000))
            return false;
        port = quint16(lines.first().toUInt());
        return port != 0;
    }
    bool Command(const QString& line)
    {
        const int mark = lines.size();
        process.write(line.toUtf8() + '\n');
        return WaitUntil(
            [this, mark] {
                for (int i = mark; i < lines.size(); ++i)
                    if (lines[i].startsWith(QStringLiteral("ok")))
                        return true;
                return false;
            },
            30000);
    }
    QString LineAfter(int mark, const QString& prefix, int ms)
    {
        QString found;
        WaitUntil(
            [&] {
                for (int i = mark; i < lines.size(); ++i)
                    if (lines[i].startsWith(prefix)) {
                        found = lines[i];
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
};

bool Shell(const QString& script)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return shell.waitForFinished(60000) && shell.exitCode() == 0;
}

std::atomic<int> g_registered{0};
std::atomic<int> g_conferenceActive{0};

// The conference the rows run in, made once.
class Conference : public QObject
{
public:
    QTemporaryDir home;
    Peer manager, tunnel, portal, router;
    ZDZivraClientPlugIn* bridge = nullptr;
    std::atomic<int> answers{0};
    std::atomic<bool> loggedIn{false};
    QString error;

    ~Conference() override
    {
        if (bridge) {
            delete bridge;
            QCoreApplication::processEvents();
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        if (tunnel.process.state() != QProcess::NotRunning) {
            tunnel.process.kill();
            tunnel.process.waitForFinished(10000);
        }
    }

    bool Join()
    {
        auto fail = [this](const char* what) {
            error = QString::fromLatin1(what);
            return false;
        };
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("ZIVRA_HELPER_PORT", "0");
        if (!QFile::exists(QStringLiteral("/usr/bin/stunnel4")) || !QFile::exists(QStringLiteral("/usr/bin/openssl")))
            return fail("stunnel4 or openssl is not installed");
        const QString dir = home.filePath(QStringLiteral("pki"));
        QDir().mkpath(dir);
        if (!Shell(QStringLiteral("cd '%1' && ").arg(dir) +
                   QString::fromStdString(KemTestCertificateAuthorityScript("127.0.0.1", "IP:127.0.0.1", true))))
            return fail("openssl could not make the certificates");
        const QString base = home.filePath(QStringLiteral("data/Zivra/Zivra Desktop"));
        QDir().mkpath(base);
        QFile::copy(dir + QStringLiteral("/ca.pem"), base + QStringLiteral("/ca-certificates-base.crt"));

        if (!manager.Start(QStringLiteral(KEM_EMCP_PEER), {}))
            return fail("the manager peer did not start");
        if (!router.Start(QStringLiteral(KEM_CONFERENCE_PEER), {QStringLiteral("--transport"), QStringLiteral("TCP"), QStringLiteral("--fast")}) ||
            !router.Command(QStringLiteral("joinmode accept")))
            return fail("the conference peer did not start");
        QString roster = QStringLiteral("change");
        for (int i = 0; i < kParticipants; ++i)
            roster += QStringLiteral(" +scip:p%1@x.test=P%1;video/%2/cam").arg(i).arg(1000 + i);
        if (!router.Command(roster))
            return fail("the roster was not taken");

        QTcpServer probe, routerProbe;
        if (!probe.listen(QHostAddress::LocalHost) || !routerProbe.listen(QHostAddress::LocalHost))
            return fail("no free port");
        const quint16 tlsPort = probe.serverPort(), routerTlsPort = routerProbe.serverPort();
        probe.close();
        routerProbe.close();
        QFile conf(dir + QStringLiteral("/stunnel.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return fail("no stunnel configuration");
        conf.write(QStringLiteral("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%1\nconnect = 127.0.0.1:%2\ncert = %3/server.pem\nkey = %3/server.key\n"
                                  "[router]\naccept = 127.0.0.1:%4\nconnect = 127.0.0.1:%5\ncert = %3/server.pem\nkey = %3/server.key\n")
                       .arg(tlsPort).arg(manager.port).arg(dir).arg(routerTlsPort).arg(router.port).toUtf8());
        conf.close();
        if (!tunnel.Start(QStringLiteral("/usr/bin/stunnel4"), {conf.fileName()}, false))
            return fail("stunnel did not start");
        if (!WaitUntil(
                [&] {
                    QTcpSocket socket;
                    socket.connectToHost(QHostAddress::LocalHost, tlsPort);
                    return socket.waitForConnected(200);
                },
                30000))
            return fail("stunnel does not listen");
        if (!portal.Start(QStringLiteral(KEM_PORTAL_PEER), {QStringLiteral("--tls"), dir + "/server.pem", dir + "/server.key"}))
            return fail("the test portal did not start (python3-spyne missing?)");
        const QString zm = QStringLiteral("zm-1@127.0.0.1:%1;transport=tls").arg(tlsPort);
        for (const QString& line : {
                 QStringLiteral("{\"reset\": true}"),
                 QStringLiteral("{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"%1\", \"pak\": \"Pak-7Ue2\"}}").arg(zm),
                 QStringLiteral("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
                                "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
                                "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}"),
                 QStringLiteral("{\"element\": \"GetUserNameRequest\", \"values\": {\"realUserName\": \"ann\"}}"),
             })
            if (!portal.Command(line))
                return fail("the portal did not take its script");

        ZDZivraClientPlugIn::SetOutObserver([](bool isPrivate, uint32_t event, const void* param, uint32_t size) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)
                g_conferenceActive = 1;
            uint32_t status = 0;
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING && param && size >= 4) {
                std::memcpy(&status, param, 4);
                if (status == 1)
                    g_registered = 1;
            }
        });
        bridge = new ZDZivraClientPlugIn;
        connect(
            bridge, &ZDZCPBase::SendPlugInResponse, this,
            [this](ZDRequestResponse* r) {
                if (r->GetType() == ZD_REQUEST_TYPE_GET_CALL_STATISTICS)
                    answers.fetch_add(1, std::memory_order_release);
                else if (r->GetType() == ZD_REQUEST_TYPE_LOGIN) {
                    if (r->GetStatus() == 1)
                        loggedIn = true;
                    delete r;
                } else if (!r->IsKeptBySender())
                    delete r;
            },
            Qt::DirectConnection);
        connect(bridge, &ZDZCPBase::SendPlugInRequest, this, [](ZDRequestResponse* r) { delete r; }, Qt::QueuedConnection);

        Request(new ZDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("secret"),
                                           QStringLiteral("https://127.0.0.1:%1").arg(portal.port), true, false));
        if (!WaitUntil([] { return g_registered.load() != 0; }, 60000))
            return fail("the endpoint did not register");
        manager.process.write("zcap BindUser Username=ann Challenge=c1\n");
        if (!WaitUntil([this] { return loggedIn.load(); }, 60000))
            return fail("the sign-in did not end");
        if (!manager.Command(QStringLiteral("command StartUpdates")))
            return fail("the manager did not start the updates");
        const int mark = router.lines.size();
        if (!manager.Command(QStringLiteral("command JoinConf ConferenceId=conf DisplayName=Ann Resume=false "
                                            "RouterId=router-1 RouterAddress=scip:127.0.0.1:%1;transport=TLS")
                                 .arg(routerTlsPort)))
            return fail("the manager did not order the join");
        if (router.LineAfter(mark, QStringLiteral("join "), 60000).isEmpty() ||
            !WaitUntil([] { return g_conferenceActive.load() != 0; }, 60000))
            return fail("the conference was not joined");
        if (!WaitUntil([] { return Participants() >= kParticipants; }, 60000))
            return fail("the library does not list the roster's participants");
        return true;
    }

    void Request(ZDRequestResponse* request)
    {
        QMetaObject::invokeMethod(bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
    }

    static int Participants()
    {
        int32_t count = 0;
        return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) == 0 ? count : -1;
    }

    // One poll through the bridge: the answer counted where the bridge emits it; the object is
    // the asker's (marked kept: it lives on this stack). Returns the participants the answer holds.
    int Poll(int operation = ZD_CALL_STATISTICS_GET)
    {
        ZDRequestResponseGetCallStatistics request(operation);
        request.SetKeptBySender(true);
        const int before = answers.load(std::memory_order_acquire);
        Request(&request);
        while (answers.load(std::memory_order_acquire) == before)
            QThread::yieldCurrentThread();
        return request.participants.size();
    }
};

// The bridge's calls alone, on records of the same sizes, on this thread.
uint32_t Private(int32_t request, void* data, uint32_t size)
{
    ZivraClientRequestPrivate envelope{};
    envelope.request = request;
    envelope.record = data;
    envelope.size = size;
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope);
}

int BarePoll()
{
    int32_t bandwidth[4][4], value, rect[4], rates[3], layers[2], shaper[4][4];
    const struct
    {
        int32_t request;
        void* data;
        uint32_t size;
    } calls[] = {
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, bandwidth, sizeof bandwidth},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, rect, sizeof rect},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, rates, sizeof rates},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, layers, sizeof layers},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, &value, sizeof value},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, shaper, sizeof shaper},
        {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, &value, sizeof value},
    };
    for (const auto& c : calls) {
        std::memset(c.data, 0, c.size);
        benchmark::DoNotOptimize(Private(c.request, c.data, c.size));
    }
    int32_t count = 0;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0)
        return 0;
    int listed = 0;
    for (int32_t i = 0; i < count; ++i) {
        ZivraClientRequestParticipantStatisticsAt record;
        std::memset(&record, 0, sizeof record);
        record.index = uint32_t(i);
        listed += ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &record, sizeof record) == 0;
    }
    return listed;
}

Conference* g_conference = nullptr;

void StatisticsPoll(benchmark::State& state)
{
    if (!g_conference) {
        state.SkipWithError("no conference");
        return;
    }
    Conference& c = *g_conference;
    int listed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        listed = c.Poll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["participants"] = listed;
    state.counters["poll_ms"] = seconds * 1000.0 / double(std::max<int64_t>(state.iterations(), 1));
    // The thread hop alone: the server-address operation, one request of the library.
    double hop = 1e9;
    for (int round = 0; round < 15; ++round)
        hop = std::min(hop, KemBenchSeconds([&] {
                               for (int i = 0; i < 20; ++i)
                                   c.Poll(ZD_CALL_STATISTICS_GET_SERVER_ADDRESS);
                           }) / 20);
    state.counters["hop_ms"] = hop * 1000.0;
    constexpr int kBatch = 20;
    double bare = 1e9;
    // The bare loop's participants answered: the same as the bridge's, or the figures compare
    // unlike work.
    state.counters["bare_participants"] = BarePoll();
    const KemBenchRatio ratio = KemBenchInterleavedRatio(
        15,
        [&] {
            const double s = KemBenchSeconds([] {
                for (int i = 0; i < kBatch; ++i)
                    BarePoll();
            });
            bare = std::min(bare, s / kBatch);
            return s;
        },
        [&] {
            return KemBenchSeconds([&] {
                for (int i = 0; i < kBatch; ++i)
                    c.Poll();
            });
        });
    state.counters["bare_ms"] = bare * 1000.0;
    KemBenchReportRatio(state, "x_bare", ratio);
}
BENCHMARK(StatisticsPoll)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1280x720x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    {
        ZDKeepProgramArguments(1, argv);
        QCoreApplication app(argc, argv);
        ZDCustomizationManager::SetEnabledFeatures(ZD_FEATURE_CHAT);
        auto conference = std::make_unique<Conference>();
        if (conference->Join())
            g_conference = conference.get();
        else
            std::fprintf(stderr, "no conference: %s\n", qPrintable(conference->error));
        benchmark::RunSpecifiedBenchmarks();
        g_conference = nullptr;
    }
    // As in the bridge's conference suite: the library's window loop may still hold the X
    // connection when the server goes.
    signal(SIGTERM, SIG_IGN);
    xvfb.Terminate();
    return 0;
}
