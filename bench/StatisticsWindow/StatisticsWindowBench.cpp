// The "Conference Status" window on a real X server (Xvfb, started here):
//  - one refresh tick: a statistics answer of N participants applied (every label, the cap
//    boxes, the dial's target, the table refilled with new items) and the window repainted;
//  - beside it, in the same run and interleaved, a plain Qt window of 40 labels and an 8-column
//    QTableWidget refilled with N rows of new items and repainted the same way.
// Printed: milliseconds of each and the ratio ours/plain (aim: at most 1.5). Then the GUI
// thread's busy time per second (its CPU time) over three seconds with the window open in a
// call: the 1 s refresh answered at once with 10 participants, the dial moving, the ping on its
// worker against 127.0.0.1.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <csignal>
#include <ctime>
#include <sys/wait.h>

#include "bench/common/KemBenchThreadCpu.h"
#include "bench/common/KemBenchTiming.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/callstatus/ZDCallStatisticsWindow.h"
#include "source/callstatus/ZDCallStatisticsWindowCPUGuage.h"
#include "source/shell/ZDControllerStates.h"
#include "source/shell/testing/ZDTestXvfb.h"

namespace {

class Controller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int actionState MEMBER actionState)
    Q_PROPERTY(int portalState MEMBER portalState)
    Q_PROPERTY(int language MEMBER language)

public:
    int actionState = ZD_CONTROLLER_ACTION_STATE_IN_ROOM;
    int portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    int language = 0;

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};

int g_round = 0;

ZDRequestResponseGetCallStatistics* Answer(int participants)
{
    const int r = ++g_round;
    auto* s = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET);
    s->availableSendKbps = 1400 + r % 50;
    s->totalSendKbps = 600 + r % 40;
    s->videoSendKbps = 520 + r % 30;
    s->audioSendKbps = 64;
    s->availableReceiveKbps = 2400 + r % 70;
    s->totalReceiveKbps = 1200 + r % 60;
    s->videoReceiveKbps = 1100 + r % 20;
    s->audioReceiveKbps = 96;
    s->sendMaximumKbps = -1;
    s->receiveMaximumKbps = -1;
    s->encodeWidth = 640;
    s->encodeHeight = 360;
    s->frameRates[0] = 30;
    s->frameRates[1] = 29 + r % 2;
    s->frameRates[2] = 15;
    s->intraFrames = r;
    s->nacks = r / 3;
    s->mediaRoundTripMs = 20 + r % 9;
    s->audioStatistic = -18;
    s->cpuUtilisation = 30 + r % 20;
    for (int i = 0; i < participants; ++i) {
        auto p = QSharedPointer<ZDParticipantStatistics>::create();
        p->displayName = QStringLiteral("Participant %1").arg(i);
        p->uri = QStringLiteral("scip:p%1@example.test").arg(i);
        p->videoWidth = 320;
        p->videoHeight = 180;
        p->videoReceiveKbps = 200 + (i + r) % 100;
        p->audioReceiveKbps = 40;
        p->frameRateReceived = 30;
        p->frameRateDecoded = 30;
        p->frameRateRendered = 29;
        s->AddParticipant(p);
    }
    return s;
}

// The plain form: 40 labels and the table, refilled as our tick does.
struct Plain
{
    QWidget window;
    QList<QLabel*> labels;
    QTableWidget* table;

    Plain()
    {
        window.setFixedSize(1092, 570);
        auto* grid = new QGridLayout(&window);
        for (int i = 0; i < 40; ++i) {
            labels << new QLabel(QStringLiteral("0"), &window);
            grid->addWidget(labels.back(), i / 8, i % 8);
        }
        table = new QTableWidget(1, 8, &window);
        grid->addWidget(table, 5, 0, 1, 8);
    }
    void Tick(int participants)
    {
        const int r = ++g_round;
        for (int i = 0; i < labels.size(); ++i)
            labels[i]->setText(QString::number(quint32(r * 7 + i)));
        table->setRowCount(participants);
        for (int row = 0; row < participants; ++row)
            for (int column = 0; column < 8; ++column)
                table->setItem(row, column, new QTableWidgetItem(QString::number(row * 8 + column + r)));
        window.repaint();
        QCoreApplication::processEvents();
    }
};

struct Windows
{
    Controller controller;
    ZDCallStatisticsWindow ours{nullptr, &controller};
    Plain plain;

    Windows()
    {
        QObject::connect(&ours, &ZDCallStatisticsWindow::SendRequest, &ours, [](ZDRequestResponse* r) { delete r; });
        ours.show();
        plain.window.show();
        QCoreApplication::processEvents();
    }
    void Tick(int participants)
    {
        ours.OnResponse(Answer(participants));
        ours.repaint();
        QCoreApplication::processEvents();
    }
};

Windows* g_windows = nullptr;

void BM_RefreshTick(benchmark::State& state)
{
    const int n = int(state.range(0));
    Windows& w = *g_windows;
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            9,
            [&] {
                double s = KemBenchSeconds([&] { w.plain.Tick(n); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&] {
                double s = KemBenchSeconds([&] { w.Tick(n); });
                mine = std::min(mine, s);
                return s;
            });
        state.counters["ours_ms"] = mine * 1000;
        state.counters["plain_ms"] = theirs * 1000;
        KemBenchReportRatio(state, "x_plain", ratio);
    }
}

// The window in a call for three seconds: its own timers, every figure request answered at
// once, the server's address 127.0.0.1. The GUI thread's CPU time per second of the run.
void BM_BusyPerSecondInACall(benchmark::State& state)
{
    for (auto _ : state) {
        Controller controller;
        ZDCallStatisticsWindow window(nullptr, &controller);
        // As the bridge does: the request is the receiver's; an answer goes back to the window,
        // which frees it, and what is not answered is freed here.
        QObject::connect(&window, &ZDCallStatisticsWindow::SendRequest, &window, [&window](ZDRequestResponse* r) {
            auto* request = static_cast<ZDRequestResponseGetCallStatistics*>(r);
            if (request->operation == ZD_CALL_STATISTICS_GET) {
                delete request;
                QMetaObject::invokeMethod(&window, [&window] { window.OnResponse(Answer(10)); }, Qt::QueuedConnection);
            } else if (request->operation == ZD_CALL_STATISTICS_GET_SERVER_ADDRESS) {
                request->server = QStringLiteral("127.0.0.1");
                QMetaObject::invokeMethod(&window, [&window, request] { window.OnResponse(request); }, Qt::QueuedConnection);
            } else {
                delete request;
            }
        });
        window.show();
        const double cpu = KemBenchThreadCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        const double busy = KemBenchThreadCpuSeconds() - cpu;
        window.hide();
        // The stop's own answer and any figures still queued reach the window before it goes.
        QCoreApplication::processEvents();
        state.counters["gui_busy_ms_per_s"] = busy * 1000 / 3;
    }
}

BENCHMARK(BM_RefreshTick)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyPerSecondInACall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1280x800x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start (scripts/install-deps installs it)\n");
        return 1;
    }
    ZDTestUseDisplay(std::to_string(display));
    {
        QApplication app(argc, argv);
        Windows windows;
        g_windows = &windows;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_windows = nullptr;
    }
    xvfb.Terminate();
    return 0;
}

#include "StatisticsWindowBench.moc"
