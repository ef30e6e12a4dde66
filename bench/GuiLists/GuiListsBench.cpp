// The contacts lists on a real X server (Xvfb, started here), in a shown window:
//  - fill: a favorites context attached to a model of n contacts (rows made, sorted, laid out and
//    painted), as the favorites window's full population runs;
//  - batch: 50 contacts added to the model and populated incrementally, sorted and painted;
//  - paint: one repaint of the 30 rows the view shows.
// Beside each, in the same run and interleaved, a bare QListWidget of plain items (no item
// widgets) filled, sorted and painted the same way. Printed: milliseconds of each, the ratio
// ours/plain, and the resident memory per row of our list; for the fill, the growth of each side
// from the size ten times smaller (100 -> 1,000 -> 10,000). Aims: 500 favorites shown within
// 100 ms, 10,000 within 12 times the time of 1,000.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <csignal>
#include <malloc.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source/shell/testing/ZDTestXvfb.h"
#include "bench/common/KemBenchTiming.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{

ZDContact Person(int i)
{
    ZDContact c;
    c.entityID = QStringLiteral("e-%1").arg(i);
    c.displayName = QStringLiteral("Contact %1").arg((i * 7919) % 10007, 5, 10, QLatin1Char('0'));
    c.emailAddress = QStringLiteral("c%1@example.org").arg(i);
    c.kind = i % 7 == 0 ? ZDContact::KindRoom : ZDContact::KindMember;
    c.MemberStatus = 1 + i % 4;
    c.MemberMode = ZDContact::MemberAvailable;
    c.RoomStatus = 1 + i % 3;
    c.isInMyContacts = i % 3 != 0;
    c.orderingScheme = 1;
    c.UpdateStatusTextAndIcon();
    return c;
}

void Flush(QListWidget* view)
{
    QCoreApplication::processEvents();
    view->viewport()->repaint();
}

// Heap in use: the resident size would hide what freed earlier lists left for reuse.
double HeapKb()
{
    return double(mallinfo2().uordblks) / 1024.0;
}

struct Ours
{
    ZDControlsListView* view;
    ZDContactsModel model{nullptr, ZD_CONTACTS_MODEL_FAVORITES};
    ZDFavoritesListViewContext* context = nullptr;
    int next = 0;

    explicit Ours(QWidget* parent) : view(new ZDControlsListView(parent)) {}

    void Fill(int n)
    {
        delete context;
        context = nullptr;
        view->ClearRows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        model.Clear();
        for (next = 0; next < n; ++next)
            model.AddContact(Person(next));
        context = new ZDFavoritesListViewContext(view, false);
        context->SetModel(&model);
        Flush(view);
    }

    void Batch()
    {
        for (int end = next + 50; next < end; ++next)
            model.AddContact(Person(next));
        context->RefreshView(true);
        Flush(view);
    }
};

struct Plain
{
    QListWidget* view;
    int next = 0;

    explicit Plain(QWidget* parent) : view(new QListWidget(parent)) {}

    void Fill(int n)
    {
        view->clear();
        for (next = 0; next < n; ++next)
            view->addItem(Person(next).GetSortKey(true));
        view->sortItems();
        Flush(view);
    }

    void Batch()
    {
        for (int end = next + 50; next < end; ++next)
            view->addItem(Person(next).GetSortKey(true));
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
        // 30 rows of 31 pixels visible in each list.
        ours.view->setFixedSize(340, 30 * 31 + 4);
        plain.view->setFixedSize(340, 30 * 31 + 4);
        layout->addWidget(ours.view);
        layout->addWidget(plain.view);
        window.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
};

Window* g_window = nullptr;

// Fill times per size, for the growth from the size ten times smaller.
std::map<int, double> g_oursFill, g_plainFill;

void ReportGrowth(benchmark::State& state, int n, double mine, double theirs)
{
    g_oursFill[n] = mine;
    g_plainFill[n] = theirs;
    if (n % 10 == 0 && g_oursFill.count(n / 10) && g_plainFill.count(n / 10))
    {
        state.counters["growth_x10"] = mine / g_oursFill[n / 10];
        state.counters["plain_growth_x10"] = theirs / g_plainFill[n / 10];
    }
}

void Report(benchmark::State& state, double oursSeconds, double plainSeconds, const KemBenchRatio& ratio)
{
    state.counters["ours_ms"] = oursSeconds * 1000;
    state.counters["plain_ms"] = plainSeconds * 1000;
    KemBenchReportRatio(state, "x_plain", ratio);
}

void BM_Fill(benchmark::State& state)
{
    const int n = int(state.range(0));
    Window& w = *g_window;
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state)
    {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            3,
            [&]
            {
                double s = KemBenchSeconds([&] { w.plain.Fill(n); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&]
            {
                double s = KemBenchSeconds([&] { w.ours.Fill(n); });
                mine = std::min(mine, s);
                return s;
            },
            1);
        Report(state, mine, theirs, ratio);
        ReportGrowth(state, n, mine, theirs);
        // Memory our rows (widget, item, contact copy) take, over an empty list.
        w.ours.Fill(0);
        const double before = HeapKb();
        w.ours.Fill(n);
        state.counters["kb_per_row"] = (HeapKb() - before) / n;
    }
}

void BM_Batch50(benchmark::State& state)
{
    const int n = int(state.range(0));
    Window& w = *g_window;
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state)
    {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            3,
            [&]
            {
                w.plain.Fill(n);
                double s = KemBenchSeconds([&] { w.plain.Batch(); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&]
            {
                w.ours.Fill(n);
                double s = KemBenchSeconds([&] { w.ours.Batch(); });
                mine = std::min(mine, s);
                return s;
            },
            1);
        Report(state, mine, theirs, ratio);
    }
}

void BM_Paint30(benchmark::State& state)
{
    Window& w = *g_window;
    w.ours.Fill(500);
    w.plain.Fill(500);
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state)
    {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            7,
            [&]
            {
                double s = KemBenchSeconds([&] { w.plain.view->viewport()->repaint(); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&]
            {
                double s = KemBenchSeconds([&] { w.ours.view->viewport()->repaint(); });
                mine = std::min(mine, s);
                return s;
            });
        Report(state, mine, theirs, ratio);
    }
}

BENCHMARK(BM_Fill)->Arg(100)->Arg(300)->Arg(500)->Arg(1000)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch50)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint30)->Iterations(1)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1024x1100x24");
    if (display < 0)
    {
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
        Window window;
        g_window = &window;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        window.ours.Fill(0);
        g_window = nullptr;
    }
    xvfb.Terminate();
    return 0;
}
