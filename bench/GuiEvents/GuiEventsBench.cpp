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
// millisecond). BM_CallWindowFilter does the same for the call window's own filter over mouse
// moves, focus-outs and leaves.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <vector>

#include "bench/common/KemBenchTiming.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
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

// The call window's own application-wide filter: a window in a conference with its floating
// toolbar shown, its screen-share and mute-status toolbars and the layout drop-down open. Mouse
// moves, focus-outs and leaves (a third each) go through notify to the video, the window and the
// toolbars, with the window's filter installed and removed (the toolbars' own filters are out on
// both sides: the ratio is the window's filter alone). The focus-out and leave events with the
// floating toolbar shown are the filter's costly case: it asks which widget is under the pointer.
struct CallWindow
{
    ZDCallWindow window{nullptr, nullptr};
    QList<QWidget*> targets;

    CallWindow()
    {
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        window.resize(1280, 720);
        window.show();
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        window.ShowScreenShareToolbar(false, false, false, true);
        // The pointer rests over the video, the window above the other case's windows: the
        // floating toolbar, shown after the window's first moves and resizes (which hide it),
        // stays shown through every event.
        window.raise();
        QCursor::setPos(window.GetVideoWidget()->mapToGlobal(window.GetVideoWidget()->rect().center()));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        window.GetFloatingToolbar()->ShowToolbar(false, 0);
        window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_LAYOUT)->ShowDropDown(0);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        targets << window.GetVideoWidget() << &window << window.GetFloatingToolbar() << window.GetScreenShareToolbar();
        if (window.GetMuteStatusToolbar())
            targets << window.GetMuteStatusToolbar();
        for (QObject* bar : {static_cast<QObject*>(window.GetFloatingToolbar()), static_cast<QObject*>(window.GetScreenShareToolbar()),
                             static_cast<QObject*>(window.GetMuteStatusToolbar())})
            if (bar)
                qApp->removeEventFilter(bar);
    }

    void Filter(bool on)
    {
        if (on)
            qApp->installEventFilter(&window);
        else
            qApp->removeEventFilter(&window);
    }

    std::vector<double> Events(int count)
    {
        std::vector<double> micros;
        micros.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            QWidget* target = targets[i % targets.size()];
            const QPointF at(5 + i % 40, 5 + i % 30);
            QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QFocusEvent focusOut(QEvent::FocusOut);
            QEvent leave(QEvent::Leave);
            QEvent* event = i % 3 == 0 ? static_cast<QEvent*>(&move) : i % 3 == 1 ? static_cast<QEvent*>(&focusOut) : &leave;
            const auto start = std::chrono::steady_clock::now();
            qApp->notify(target, event);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        return micros;
    }
};

CallWindow* g_callWindow = nullptr;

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

void BM_CallWindowFilter(benchmark::State& state)
{
    CallWindow& call = *g_callWindow;
    g_call->Filters(false);
    std::vector<double> withFilter, without;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            5,
            [&] {
                call.Filter(false);
                without = call.Events(9000);
                return Mean(without);
            },
            [&] {
                call.Filter(true);
                withFilter = call.Events(9000);
                return Mean(withFilter);
            },
            1);
        call.Filter(true);
        // 1 when the floating toolbar was still shown at the end (the costly case held throughout).
        state.counters["toolbar_shown"] = call.window.GetFloatingToolbar() && call.window.GetFloatingToolbar()->IsShown();
        state.counters["filter_mean_us"] = Mean(withFilter);
        state.counters["filter_p99_us"] = Percentile99(withFilter);
        state.counters["none_mean_us"] = Mean(without);
        state.counters["none_p99_us"] = Percentile99(without);
        KemBenchReportRatio(state, "x_none", ratio);
    }
    g_call->Filters(true);
}

BENCHMARK(BM_CallWindowFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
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
            CallWindow callWindow;
            g_callWindow = &callWindow;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            g_callWindow = nullptr;
            g_call = nullptr;
        }
    }
    xvfb.Terminate();
    return 0;
}
