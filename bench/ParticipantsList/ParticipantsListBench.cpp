// The participants list on a real X server (Xvfb, started here), shown in a window as in a call:
//  - incremental refresh: a new participant list where two participants changed their camera
//    capability, applied to the existing rows as the list's refresh does (flags compared, buttons
//    made or dropped, mute images re-applied, items sorted) and painted once;
//  - full repopulation: every row dropped and made again, sorted, laid out and painted (between
//    the view's BeginRepopulation and EndRepopulation, as a list context's full population runs).
// Beside them, in the same run and interleaved, a plain QListWidget of as many item widgets with
// six QPushButton children each (setItemWidget), refreshed (two buttons shown or hidden, sorted,
// painted) and repopulated the same way. Like ours, the plain list is hidden while it is
// repopulated (its place kept in the layout): item widgets added to a shown view are each shown
// and placed at once, which makes a repopulation quadratic in the rows (x30 from 100 to 1,000),
// a cost of the way the rows are added rather than of the rows. Printed: milliseconds of each
// and the ratio ours/plain.
// For each, the growth of both sides from the size ten times smaller (10 -> 100 -> 1,000).
// Aims: an incremental refresh of 200 rows within one 16.7 ms frame, a repopulation of 200 rows
// within 100 ms, each x10 of rows within x12 of the time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMap>
#include <QPushButton>
#include <QTranslator>
#include <csignal>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source/shell/testing/ZDTestXvfb.h"
#include "bench/common/KemBenchTiming.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/panels/ZDControlsListViewAttendeeRowWidget.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

ZDAttendee Person(int i, bool fecc)
{
    ZDAttendee a;
    a.displayName = QStringLiteral("Participant %1").arg((i * 7919) % 1000, 3, 10, QLatin1Char('0'));
    a.scipId = QStringLiteral("scip:p%1").arg(i);
    a.uniqueId = QString::number(i);
    a.canDoFecc = fecc;
    a.guest = i % 5 == 0;
    return a;
}

void Flush(QListWidget* view)
{
    QCoreApplication::processEvents();
    view->viewport()->repaint();
}

// Our list: a model, the view, the rows under their SCIP ids.
struct Ours
{
    ZDControlsListView* view;
    ZDAttendeesModel model;
    QMap<QString, ZDControlsListViewAttendeeRowWidget*> rows;
    int round = 0;

    explicit Ours(QWidget* parent) : view(new ZDControlsListView(parent)) {}

    void Fill(int n)
    {
        model.Clear();
        for (int i = 0; i < n; ++i)
            model.AddAttendee(Person(i, (i + round) % 4 == 0));
    }

    void AddRow(const ZDAttendee& attendee)
    {
        auto* row = new ZDControlsListViewAttendeeRowWidget(view->viewport(), attendee);
        row->SetLocalScipId(QStringLiteral("scip:p0"));
        auto* item = new QListWidgetItem;
        item->setSizeHint(QSize(20, 40));
        view->addItem(item);
        row->SetListWidgetItem(item);
        item->setText(attendee.displayName.toLower());
        row->SetupContent(true);
        row->UpdateMicMuteButton(row->IsMicMuted());
        row->UpdateCamMuteButton(row->IsCamMuted());
        view->AddRowWidget(item, row);
    }

    void Rebuild()
    {
        rows.clear();
        for (int i = 0; i < view->count(); ++i)
            if (auto* row = static_cast<ZDControlsListViewAttendeeRowWidget*>(view->RowAt(i)))
                rows.insert(row->Attendee().scipId, row);
    }

    void Repopulate(int n)
    {
        Fill(n);
        // As a list context's full population (SetModel, RefreshView(false)) runs it.
        view->BeginRepopulation();
        view->ClearRows();
        rows.clear();
        model.ForEachAttendee([&](const QString&, ZDAttendee& a) { AddRow(a); });
        view->sortItems();
        view->EndRepopulation();
        Rebuild();
        Flush(view);
    }

    void Refresh(int n)
    {
        ++round;
        Fill(n);
        // Two participants change their camera capability.
        model.ForEachAttendee([&](const QString& id, ZDAttendee& a) {
            auto* row = rows.value(id);
            if (!row) {
                AddRow(a);
                return;
            }
            if (row->Attendee().leftCall)
                row->SetLeftCall(false);
            row->Attendee().uniqueId = a.uniqueId;
            if (row->Attendee().canDoFecc != a.canDoFecc)
                row->EnableFecc(a.canDoFecc);
            if (row->Attendee().chatAvailable != a.chatAvailable)
                row->EnableChat(a.chatAvailable);
            row->UpdateMicMuteButton(row->IsMicMuted());
            row->UpdateCamMuteButton(row->IsCamMuted());
        });
        view->sortItems();
        Rebuild();
        Flush(view);
    }
};

// The plain list: item widgets with six push buttons.
struct Plain
{
    QListWidget* view;
    QList<QWidget*> rows;
    int round = 0;

    explicit Plain(QWidget* parent) : view(new QListWidget(parent))
    {
        QSizePolicy policy = view->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        view->setSizePolicy(policy);
    }

    void Repopulate(int n)
    {
        view->hide();
        view->clear();
        rows.clear();
        for (int i = 0; i < n; ++i) {
            auto* row = new QWidget(view);
            for (int b = 0; b < 6; ++b) {
                auto* button = new QPushButton(row);
                button->setFlat(true);
                button->setGeometry(60 + 30 * b, 41, 20, 20);
            }
            auto* item = new QListWidgetItem(Person(i, false).displayName.toLower());
            item->setSizeHint(QSize(20, 40));
            view->addItem(item);
            view->setItemWidget(item, row);
            rows << row;
        }
        view->sortItems();
        view->show();
        Flush(view);
    }

    void Refresh(int n)
    {
        ++round;
        for (int i = 0; i < n && i < rows.size(); ++i) {
            const bool fecc = (i + round) % 4 == 0;
            QWidget* button = rows[i]->findChildren<QPushButton*>().value(1);
            if (button && button->isVisible() != fecc)
                button->setVisible(fecc);
        }
        view->sortItems();
        Flush(view);
    }
};

struct Window
{
    QWidget window;
    Ours ours{&window};
    Plain plain{&window};
    Window()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(ours.view);
        layout->addWidget(plain.view);
        window.resize(800, 700);
        window.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
};

Window* g_window = nullptr;

void Report(benchmark::State& state, double oursSeconds, double plainSeconds, const KemBenchRatio& ratio)
{
    state.counters["ours_ms"] = oursSeconds * 1000;
    state.counters["plain_ms"] = plainSeconds * 1000;
    KemBenchReportRatio(state, "x_plain", ratio);
}

// Times per benchmark and size, for the growth from the size ten times smaller.
std::map<std::pair<std::string, int>, std::pair<double, double>> g_times;

void ReportGrowth(benchmark::State& state, const std::string& what, int n, double mine, double theirs)
{
    g_times[{what, n}] = {mine, theirs};
    const auto smaller = g_times.find({what, n / 10});
    if (n % 10 == 0 && smaller != g_times.end())
    {
        state.counters["growth_x10"] = mine / smaller->second.first;
        state.counters["plain_growth_x10"] = theirs / smaller->second.second;
    }
}

void BM_IncrementalRefresh(benchmark::State& state)
{
    const int n = int(state.range(0));
    Window& w = *g_window;
    w.ours.Repopulate(n);
    w.plain.Repopulate(n);
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            7, [&] { double s = KemBenchSeconds([&] { w.plain.Refresh(n); }); theirs = std::min(theirs, s); return s; },
            [&] { double s = KemBenchSeconds([&] { w.ours.Refresh(n); }); mine = std::min(mine, s); return s; });
        Report(state, mine, theirs, ratio);
        ReportGrowth(state, "refresh", n, mine, theirs);
    }
}

void BM_Repopulation(benchmark::State& state)
{
    const int n = int(state.range(0));
    Window& w = *g_window;
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            5, [&] { double s = KemBenchSeconds([&] { w.plain.Repopulate(n); }); theirs = std::min(theirs, s); return s; },
            [&] { double s = KemBenchSeconds([&] { w.ours.Repopulate(n); }); mine = std::min(mine, s); return s; }, 2);
        Report(state, mine, theirs, ratio);
        ReportGrowth(state, "repopulation", n, mine, theirs);
    }
}

BENCHMARK(BM_IncrementalRefresh)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repopulation)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);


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
        ZDImageResourceManager cache;
        QTranslator english;
        if (english.load(QStringLiteral(ZD_ENGLISH_QM)))
            QCoreApplication::installTranslator(&english);
        ZDCustomizationManager::SetEnabledFeatures(15);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        QFile style(QStringLiteral(ZD_STYLE_SHEET));
        if (style.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(style.readAll()));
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
