// What the call window's toolbars cost every mouse move of the program. Alive, as in a call: a
// floating toolbar of eight buttons with the clock, a mute-status toolbar with three indicators,
// a lecture-status toolbar (each installs an application-wide event filter that looks at every
// mouse move) and an open item-list drop-down. 10,000 synthetic mouse moves go through
// QApplication::notify, half to a plain "video" widget, half to the toolbars themselves (where
// the floating toolbar's filter finds its own widget; a button's own hover handling asks the X
// server for the pointer, which would only add the server's latency to both sides); beside
// them, interleaved in the same run, the same moves with the three filters removed.
// Printed: mean and 99th percentile of one move in microseconds, each side, and the ratio of the
// means (filters / none). Aim: under 50 microseconds a move (a 1000 Hz mouse gives one a
// millisecond).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <vector>

#include "bench/common/KemBenchTiming.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/shell/testing/ZDTestXvfb.h"

namespace {

const QString kButton = QStringLiteral(":images/toolbar/tb_button_reg.png");

struct Call
{
    QWidget video;
    ZDFloatingToolbar floating{nullptr, 789, 59, false, false};
    ZDMuteStatusToolbar mute{nullptr, false, true};
    ZDFloatingToolbar lecture{nullptr, 617, 59, false, true};
    ZDCallWindowToolbarLayoutDropDown layout{nullptr, 0};
    QList<QWidget*> targets;

    Call()
    {
        video.resize(1280, 720);
        video.show();
        QList<QWidget*> buttons;
        for (unsigned id = 1; id <= 8; ++id) {
            buttons << floating.AddButton(id, 1, QStringLiteral("tip"), kButton, kButton);
            if (id == 4)
                floating.AddDivider(100, 1, Qt::gray, false);
        }
        floating.SetConferenceStartTime(QDateTime::currentDateTime());
        floating.AddConferenceTimeWidget();
        floating.ShowToolbar(false, 0);
        floating.SetOpacity(0.9);
        for (QWidget* b : std::as_const(buttons))
            b->show();
        targets.clear();
        targets << &floating << &mute << &lecture << &floating;
        mute.SetupMuteStatusToolbar(true, true, true);
        mute.ShowToolbar(false, 0);
        lecture.AddLectureStatusButton(30, 1, QStringLiteral("lecture"), kButton, kButton);
        lecture.ShowToolbar(false, 0);
        layout.Setup(0);
        layout.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    void Filters(bool on)
    {
        for (QObject* toolbar : {static_cast<QObject*>(&floating), static_cast<QObject*>(&mute), static_cast<QObject*>(&lecture)})
            if (on)
                qApp->installEventFilter(toolbar);
            else
                qApp->removeEventFilter(toolbar);
    }

    // Microseconds of each move through notify.
    std::vector<double> Moves(int count)
    {
        std::vector<double> micros;
        micros.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            QWidget* target = i % 2 ? targets[(i / 2) % targets.size()] : &video;
            const QPointF at(5 + i % 40, 5 + i % 30);
            QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            const auto start = std::chrono::steady_clock::now();
            qApp->notify(target, &move);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        return micros;
    }
};

Call* g_call = nullptr;

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

double Percentile99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(0.99 * double(v.size() - 1))];
}

void BM_MouseMoves(benchmark::State& state)
{
    Call& call = *g_call;
    std::vector<double> withFilters, without;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            5,
            [&] {
                call.Filters(false);
                without = call.Moves(10000);
                return Mean(without);
            },
            [&] {
                call.Filters(true);
                withFilters = call.Moves(10000);
                return Mean(withFilters);
            },
            1);
        call.Filters(true);
        state.counters["filters_mean_us"] = Mean(withFilters);
        state.counters["filters_p99_us"] = Percentile99(withFilters);
        state.counters["none_mean_us"] = Mean(without);
        state.counters["none_p99_us"] = Percentile99(without);
        KemBenchReportRatio(state, "x_none", ratio);
    }
}

BENCHMARK(BM_MouseMoves)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    pid_t xvfb = -1;
    const int display = ZDTestStartXvfb(&xvfb, "1920x1080x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start (scripts/install-deps installs it)\n");
        return 1;
    }
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LANG", "C", 1);
    {
        QApplication app(argc, argv);
        ZDImageResourceManager cache;
        {
            Call call;
            g_call = &call;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            g_call = nullptr;
        }
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return 0;
}
