// The favorites window on a real X server (Xvfb, started here), shown:
//  - favorites: the first favorites list of n contacts handed to the window until its list and
//    its caption "MY CONTACTS: n" are painted;
//  - search: a search answer of n rows handed to the window (as the controller routes it) until
//    the list is painted (n = 32, the customization's default maximum, and 200 with the maximum
//    raised).
// Beside each, in the same run and interleaved, a bare QListWidget of plain items with a QLabel
// caption filled and painted the same way (the GUI's own cost of our rows over Qt's plainest
// list). Printed: milliseconds of each, the ratio ours/plain, the process's resident memory after
// ours. Aims: a batch shown within 100 ms of its answer, 500 favorites within 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/KemBenchTiming.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/contacts/testing/ZDFavoritesTestController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/lists/ZDControlsListView.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{

ZDContact Person(int i, bool favorite)
{
    ZDContact c;
    c.entityID = QStringLiteral("e-%1").arg(i);
    c.displayName = QStringLiteral("Contact %1").arg((i * 7919) % 10007, 5, 10, QLatin1Char('0'));
    c.emailAddress = QStringLiteral("c%1@example.org").arg(i);
    c.kind = i % 7 == 0 ? ZDContact::KindRoom : ZDContact::KindMember;
    c.MemberStatus = 1 + i % 4;
    c.MemberMode = ZDContact::MemberAvailable;
    c.RoomStatus = 1 + i % 3;
    c.isInMyContacts = favorite;
    c.UpdateStatusTextAndIcon();
    return c;
}

double ResidentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// What the event loop would do before the next answer, deferred deletes included.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Plain
{
    QWidget window;
    QLabel* caption = new QLabel(&window);
    QListWidget* list = new QListWidget(&window);

    Plain()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(caption);
        layout->addWidget(list);
        window.resize(374, 673);
        window.move(400, 0);
        window.show();
    }
    void Show(int n, bool sorted)
    {
        list->clear();
        for (int i = 0; i < n; ++i)
            list->addItem(Person(i, true).displayName);
        if (sorted)
            list->sortItems();
        caption->setText(QStringLiteral("MY CONTACTS: %1").arg(n));
        Settle();
        window.repaint();
    }
};

struct Ours
{
    ZDFavoritesTestController controller{QStringLiteral("bench@example.com"), QStringLiteral("https://portal.example/")};
    ZDFavoritesWindow window{nullptr, &controller};
    int lastSearch = 0;

    Ours()
    {
        QObject::connect(&window, &ZDFavoritesWindow::SendRequest, [this](ZDRequestResponse* r) {
            if (r->GetType() == ZD_REQUEST_TYPE_SEARCH_CONTACT)
                lastSearch = r->GetId();
            delete r;
        });
        window.PrepareForShow(nullptr);
        window.move(0, 0);
        window.show();
        Settle();
    }
    void Favorites(const ZDRequestResponseBuddyList& list)
    {
        window.ProcessInitialFavorites(&list);
        Settle();
        window.repaint();
    }
    // A search of its own each time (a repeated text is not searched again within 7 s).
    void Search(int n, int round)
    {
        window.OnSearchBarTextClear();
        window.OnSearchBarTextChanged(QStringLiteral("contact %1").arg(round));
        auto* answer = new ZDRequestResponseContactSearch;
        answer->SetId(lastSearch);
        answer->searchText = QStringLiteral("contact");
        for (int i = 0; i < n; ++i)
            answer->AddContact(Person(i, false));
        answer->maxResults = answer->totalAtPortal = n;
        const double s = KemBenchSeconds([&] {
            window.OnResponse(answer);
            Settle();
            window.repaint();
        });
        last = s;
    }
    double last = 0;
};

Plain* g_plain = nullptr;
Ours* g_ours = nullptr;

void Report(benchmark::State& state, double ours, double plain, const KemBenchRatio& ratio)
{
    state.counters["ours_ms"] = ours * 1000;
    state.counters["plain_ms"] = plain * 1000;
    state.counters["rss_mb"] = ResidentMb();
    KemBenchReportRatio(state, "x_plain", ratio);
}

void BM_Favorites(benchmark::State& state)
{
    const int n = int(state.range(0));
    ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    for (int i = 0; i < n; ++i)
        list.AddContact(Person(i, true));
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            3,
            [&] {
                const double s = KemBenchSeconds([&] { g_plain->Show(n, true); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&] {
                const double s = KemBenchSeconds([&] { g_ours->Favorites(list); });
                mine = std::min(mine, s);
                return s;
            },
            1);
        Report(state, mine, theirs, ratio);
    }
}

void BM_SearchBatch(benchmark::State& state)
{
    const int n = int(state.range(0));
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("MaxSearchResults"), n);
    ZDCustomizationManager customization(nullptr);
    double mine = 1e9, theirs = 1e9;
    int round = 0;
    for (auto _ : state) {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            3,
            [&] {
                const double s = KemBenchSeconds([&] { g_plain->Show(n, true); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&] {
                g_ours->Search(n, ++round);
                mine = std::min(mine, g_ours->last);
                return g_ours->last;
            },
            1);
        Report(state, mine, theirs, ratio);
    }
}

BENCHMARK(BM_Favorites)->Arg(300)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBatch)->Arg(32)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1024x768x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start (scripts/install-deps installs it)\n");
        return 1;
    }
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toUtf8().constData(), 1);
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LANG", "C", 1);
    // The texts stay their keys here (no translation loaded): Qt's warnings about them are noise.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && !message.startsWith(QStringLiteral("QString::arg")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    {
        QApplication app(argc, argv);
        ZDImageResourceManager cache;
        ZDOutgoingCallWindow::SetSoundEnabled(false);
        std::printf("resident before the windows: %.1f MB\n", ResidentMb());
        Plain plain;
        Ours ours;
        g_plain = &plain;
        g_ours = &ours;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_plain = nullptr;
        g_ours = nullptr;
    }
    xvfb.Terminate();
    return 0;
}
