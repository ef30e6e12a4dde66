// The call window's participants pane on a real X server (Xvfb, started here), in a shown call
// window of an active conference:
//  - UpdateAttendees with 100 and 500 participants: the model cleared and rebuilt and the list
//    repopulated and painted, as every participant answer does;
//  - one participant search over 500 ("7 1": two words) and its clear;
// beside a bare QListWidget filled with the same names and painted, in the same run and
// interleaved. Printed: milliseconds of each and the ratio ours/plain. Aims: 100 participants
// within one 60 Hz frame (16.7 ms), 500 within 100 ms.
//  - the GUI thread's CPU over 60 s with the participants pane open (1077 every 500 ms) and the
//    microphone drop-down open (its 300 ms level poll): percent of one core, and the requests
//    made and freed (none left behind; the sanitizer build's leak report checks the same).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/KemBenchThreadCpu.h"
#include "bench/common/KemBenchTiming.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/testing/ZDTestXvfb.h"

namespace {

QString Name(int i) { return QStringLiteral("Participant %1 %2").arg((i * 7919) % 1000).arg(i % 17); }

ZDRequestResponseGetAttendeesList* List(int n)
{
    auto* list = new ZDRequestResponseGetAttendeesList;
    for (int i = 0; i < n; ++i) {
        ZDAttendee a;
        a.displayName = Name(i);
        a.scipId = QStringLiteral("scip:p%1").arg(i);
        list->attendees.append(a);
    }
    return list;
}

struct Window
{
    ZDCallWindow call{nullptr, nullptr};
    QListWidget plain;
    int made = 0;
    int freed = 0;
    Window()
    {
        QObject::connect(&call, &ZDCallWindow::SendRequest, &call, [this](ZDRequestResponse* r) {
            ++made;
            delete r;
            ++freed;
        });
        call.resize(1000, 700);
        call.show();
        call.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, true);
        call.ShowParticipants();
        call.ActiveUsersTimer()->stop();
        plain.resize(300, 600);
        plain.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    QListWidget* AttendeesList() const { return call.findChild<QListWidget*>(QStringLiteral("AttendeesList")); }
    void Flush(QListWidget* view)
    {
        QCoreApplication::processEvents();
        view->viewport()->repaint();
    }
    void Ours(const ZDRequestResponseGetAttendeesList* list)
    {
        call.UpdateAttendees(list);
        Flush(AttendeesList());
    }
    void Plain(const ZDRequestResponseGetAttendeesList* list)
    {
        plain.clear();
        for (const ZDAttendee& a : list->attendees)
            plain.addItem(a.displayName);
        Flush(&plain);
    }
};

Window* g_window = nullptr;

void BM_UpdateAttendees(benchmark::State& state)
{
    const int n = int(state.range(0));
    Window& w = *g_window;
    QScopedPointer<ZDRequestResponseGetAttendeesList> list(List(n));
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            7, [&] { double s = KemBenchSeconds([&] { w.Plain(list.data()); }); theirs = std::min(theirs, s); return s; },
            [&] { double s = KemBenchSeconds([&] { w.Ours(list.data()); }); mine = std::min(mine, s); return s; });
        state.counters["ours_ms"] = mine * 1000;
        state.counters["plain_ms"] = theirs * 1000;
        KemBenchReportRatio(state, "x_plain", ratio);
    }
}

void BM_Search(benchmark::State& state)
{
    Window& w = *g_window;
    QScopedPointer<ZDRequestResponseGetAttendeesList> list(List(500));
    w.Ours(list.data());
    QScopedPointer<ZDRequestResponseGetAttendeesList> found(new ZDRequestResponseGetAttendeesList);
    for (const ZDAttendee& a : list->attendees)
        if (ZDCallWindow::MatchesSearchWords(a.displayName, QStringLiteral("7 1")))
            found->attendees.append(a);
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            7, [&] { double s = KemBenchSeconds([&] { w.Plain(found.data()); }); theirs = std::min(theirs, s); return s; },
            [&] {
                double s = KemBenchSeconds([&] {
                    w.call.OnSearchBarTextChanged(QStringLiteral("7 1"));
                    w.Flush(w.AttendeesList());
                });
                w.call.OnSearchBarTextClear();
                mine = std::min(mine, s);
                return s;
            });
        state.counters["ours_ms"] = mine * 1000;
        state.counters["plain_ms"] = theirs * 1000;
        state.counters["found"] = found->attendees.size();
        KemBenchReportRatio(state, "x_plain", ratio);
    }
}

void BM_IdleCpuWithPolls(benchmark::State& state)
{
    Window& w = *g_window;
    QScopedPointer<ZDRequestResponseGetAttendeesList> list(List(100));
    w.Ours(list.data());
    // The microphone's drop-down, opened again on the current toolbar whenever a fade-out rebuilt it.
    QPointer<ZDToolBarButton> mic;
    int micOpened = 0;
    auto keepMicOpen = [&] {
        if (mic && mic->DropDownShown())
            return;
        ZDFloatingToolbar* bar = w.call.GetFloatingToolbar();
        mic = bar ? bar->GetButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) : nullptr;
        if (mic) {
            w.call.PlaceAndShowFloatingToolbar(5);
            mic->ShowDropDown(0);
            ++micOpened;
        }
    };
    for (auto _ : state) {
        w.call.ActiveUsersTimer()->start();
        const int madeBefore = w.made;
        const double cpu = KemBenchThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        keepMicOpen();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, keepMicOpen);
        check.start(1000);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        const double used = KemBenchThreadCpuSeconds() - cpu;
        w.call.ActiveUsersTimer()->stop();
        if (mic)
            mic->HideDropDown();
        state.counters["cpu_percent"] = 100.0 * used / (double(wall.elapsed()) / 1000.0);
        state.counters["requests"] = w.made - madeBefore;
        state.counters["left_behind"] = w.made - w.freed;
        state.counters["mic_dropdown_opened"] = micOpened;
    }
}

BENCHMARK(BM_UpdateAttendees)->Arg(100)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuWithPolls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1024x768x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start (scripts/install-deps installs it)\n");
        return 1;
    }
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        QApplication app(argc, argv);
        Window window;
        g_window = &window;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_window = nullptr;
    }
    xvfb.Terminate();
    return 0;
}
