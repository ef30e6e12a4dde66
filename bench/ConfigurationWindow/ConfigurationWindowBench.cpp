// The configuration window from show to all five pages filled: its five requests through the
// settings queue (one at a time, on its own thread), the bridge thread and the client library
// (the scripted fake, answering from one configuration record), and back to the window. Beside
// it, in the same run, a bare round of the same five reads through ZivraClientSendRequest on one
// thread. The counter "x_bare" of ShowVsBare is the median ratio of the two (above 1: the window
// road is slower); FirstShow and Apply report milliseconds. Offscreen platform; the GUI thread
// blocks for its events as the program's loop does.
//
// x_bare is not like for like: the bare round does only the library's part of the work (five
// reads, no window, no thread hops, no page filled), so the ratio says how much of the window's
// time is the library's, not how the window compares with another way of doing the same.
// The like-for-like reference is x_plain of ShowVsPlain: a plain Qt window with as many labels,
// combo boxes, check and radio buttons, line edits, spin boxes, push buttons, sliders and group
// boxes as ours (counted in ours, laid out in five tab pages), shown and filled from the same
// five reads, made one at a time on a thread of their own and each queued back to the GUI
// thread (the combo boxes get the device names, the line edits the port texts). Both are shown
// and run until filled in interleaved rounds. BM_ShowUntilFilled's milliseconds are the figure
// to hold against its aim.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bench/common/KemBenchTiming.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/settings/ZDConfigurationWindow.h"
#include "source/settings/ZDControllerSettings.h"
#include "source/shell/ZDProgramArguments.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

void ScriptLibrary()
{
    auto stored = std::make_shared<ZivraClientRequestConfiguration>();
    std::memset(stored.get(), 0, sizeof *stored);
    stored->microphoneCount = stored->speakerCount = stored->cameraCount = 3;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(stored->microphoneNames[i], 128, "Microphone %d", i);
        std::snprintf(stored->speakerNames[i], 128, "Speaker %d", i);
        std::snprintf(stored->cameraNames[i], 128, "Camera %d", i);
    }
    stored->mediaLowPort = 50000;
    stored->mediaHighPort = 50100;
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, [stored](uint32_t, void* param, uint32_t size) {
        std::memcpy(param, stored.get(), std::min<size_t>(size, sizeof *stored));
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, [stored](uint32_t, void* param, uint32_t size) {
        std::memcpy(stored.get(), param, std::min<size_t>(size, sizeof *stored));
        return 0u;
    });
}

// The window, the settings queue and the bridge wired as the controller wires them.
struct Road
{
    std::unique_ptr<ZDZivraClientPlugIn> bridge;
    std::unique_ptr<QObject> controller;
    std::unique_ptr<ZDControllerSettings> settings;
    std::unique_ptr<ZDConfigurationWindow> window;
    int pagesFilled = 0;
    int setsAnswered = 0;

    Road()
    {
        bridge = std::make_unique<ZDZivraClientPlugIn>();
        controller = std::make_unique<QObject>();
        settings = std::make_unique<ZDControllerSettings>(controller.get());
        window = std::make_unique<ZDConfigurationWindow>(nullptr, nullptr);
        QObject::connect(window.get(), &ZDConfigurationWindow::SendRequest, window.get(), [this](ZDRequestResponse* r) {
            if (auto* c = dynamic_cast<Carrier*>(r))
                settings->AddQueue(c);
            else
                delete r;
        });
        QObject::connect(settings.get(), &ZDControllerSettings::SendRequest, bridge.get(), [this](ZDRequestResponse* r) {
            QMetaObject::invokeMethod(bridge.get(), "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, r));
        }, Qt::QueuedConnection);
        QObject::connect(bridge.get(), &ZDZCPBase::SendPlugInResponse, window.get(), [this](ZDRequestResponse* r) {
            auto* c = static_cast<Carrier*>(r);
            settings->HandleGetSetResponse(c);
            if (c->operation >= 0 && c->operation <= 4)
                ++pagesFilled;
            if (c->operation == ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET)
                ++setsAnswered;
            window->OnResponse(r);
        });
    }

    // Shows the window and runs the event loop until the five pages are filled: the time in s.
    double ShowUntilFilled()
    {
        pagesFilled = 0;
        QElapsedTimer timer;
        timer.start();
        window->show();
        while (pagesFilled < 5)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double s = timer.nsecsElapsed() / 1e9;
        window->hide();
        return s;
    }
};

Road* TheRoad()
{
    static Road* road = [] {
        ScriptLibrary();
        return new Road;
    }();
    return road;
}

// The same five reads a show makes, straight through the library's API on this thread.
double BareRound()
{
    auto record = std::make_unique<ZivraClientRequestConfiguration>();
    ZivraClientRequestCurrentUser user{};
    const auto start = std::chrono::steady_clock::now();
    ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user);
    for (int i = 0; i < 4; ++i)
        ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plain reference: the same kinds and numbers of controls as ours in five tab pages, filled
// from the same five reads made one at a time on a thread of their own.
struct PlainRoad
{
    enum Kind { Label, Combo, Check, Radio, Line, Spin, Button, Slider, Group, Kinds };
    QWidget window;
    QThread reader;
    QObject worker;
    std::vector<QComboBox*> combos[5];
    std::vector<QLineEdit*> lines[5];
    std::vector<QCheckBox*> checks[5];
    int pagesFilled = 0;
    int controls = 0;

    static int KindOf(const QWidget* w)
    {
        // A line edit inside a combo or spin box is part of that control.
        if (w->inherits("QLineEdit"))
            return w->parentWidget()->inherits("QAbstractSpinBox") || w->parentWidget()->inherits("QComboBox") ? Kinds : Line;
        static const std::pair<const char*, int> kinds[] = {
            {"QCheckBox", Check}, {"QRadioButton", Radio}, {"QPushButton", Button}, {"QComboBox", Combo},
            {"QAbstractSpinBox", Spin}, {"QSlider", Slider}, {"QGroupBox", Group}, {"QLabel", Label}};
        for (const auto& k : kinds)
            if (w->inherits(k.first))
                return k.second;
        return Kinds;
    }

    explicit PlainRoad(const QWidget* ours)
    {
        int count[Kinds] = {};
        for (const QWidget* w : ours->findChildren<QWidget*>())
            if (KindOf(w) < Kinds)
                ++count[KindOf(w)];
        auto* tabs = new QTabWidget(&window);
        auto* top = new QVBoxLayout(&window);
        top->addWidget(tabs);
        QVBoxLayout* page[5];
        for (int p = 0; p < 5; ++p) {
            auto* w = new QWidget;
            page[p] = new QVBoxLayout(w);
            tabs->addTab(w, QStringLiteral("Page %1").arg(p));
        }
        int next = 0;
        for (int k = 0; k < Kinds; ++k)
            for (int i = 0; i < count[k]; ++i, next = (next + 1) % 5) {
                const QString text = QStringLiteral("Setting %1").arg(i);
                QWidget* w = nullptr;
                switch (k) {
                case Label: w = new QLabel(text); break;
                case Combo: combos[next].push_back(new QComboBox); w = combos[next].back(); break;
                case Check: checks[next].push_back(new QCheckBox(text)); w = checks[next].back(); break;
                case Radio: w = new QRadioButton(text); break;
                case Line: lines[next].push_back(new QLineEdit); w = lines[next].back(); break;
                case Spin: w = new QSpinBox; break;
                case Button: w = new QPushButton(text); break;
                case Slider: w = new QSlider(Qt::Horizontal); break;
                default: w = new QGroupBox(text); break;
                }
                page[next]->addWidget(w);
                ++controls;
            }
        window.resize(ours->size());
        worker.moveToThread(&reader);
        reader.start();
    }
    ~PlainRoad()
    {
        QMetaObject::invokeMethod(&worker, [this] { worker.moveToThread(window.thread()); },
                                  Qt::BlockingQueuedConnection);
        reader.quit();
        reader.wait();
    }

    void Fill(int p, const ZivraClientRequestConfiguration& c)
    {
        for (QComboBox* combo : combos[p]) {
            combo->clear();
            for (int32_t i = 0; i < c.microphoneCount && i < 3; ++i)
                combo->addItem(QString::fromUtf8(c.microphoneNames[i]));
        }
        for (QLineEdit* line : lines[p])
            line->setText(QString::number(c.mediaLowPort));
        for (QCheckBox* check : checks[p])
            check->setChecked(c.mediaHighPort > c.mediaLowPort);
    }

    // Asks for page p on the reader thread; its answer comes back queued and asks for the next.
    void Request(int p)
    {
        QMetaObject::invokeMethod(&worker, [this, p] {
            auto record = std::make_shared<ZivraClientRequestConfiguration>();
            if (p == 0) {
                ZivraClientRequestCurrentUser user{};
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user);
                std::memset(record.get(), 0, sizeof *record);
            } else {
                ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record);
            }
            QMetaObject::invokeMethod(&window, [this, p, record] {
                Fill(p, *record);
                ++pagesFilled;
                if (p + 1 < 5)
                    Request(p + 1);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

    double ShowUntilFilled()
    {
        pagesFilled = 0;
        QElapsedTimer timer;
        timer.start();
        window.show();
        Request(0);
        while (pagesFilled < 5)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = timer.nsecsElapsed() / 1e9;
        window.hide();
        return seconds;
    }
};

void BM_FirstShow(benchmark::State& state)
{
    for (auto _ : state) {
        ScriptLibrary();
        Road road;
        state.SetIterationTime(road.ShowUntilFilled());
    }
}

void BM_ShowUntilFilled(benchmark::State& state)
{
    Road* road = TheRoad();
    for (auto _ : state)
        state.SetIterationTime(road->ShowUntilFilled());
}

void BM_BareFiveReads(benchmark::State& state)
{
    TheRoad();
    for (auto _ : state)
        state.SetIterationTime(BareRound());
}

void BM_ShowVsBare(benchmark::State& state)
{
    Road* road = TheRoad();
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i) {
            double bare = 0;
            for (int j = 0; j < 5; ++j)
                bare += BareRound();
            ratios.push_back(road->ShowUntilFilled() / (bare / 5));
        }
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_bare"] = ratios[ratios.size() / 2];
    state.counters["x_bare_q1"] = ratios[ratios.size() / 4];
    state.counters["x_bare_q3"] = ratios[ratios.size() * 3 / 4];
    state.SetLabel("not like for like: window shown and filled / the library's five reads alone");
}

void BM_ShowVsPlain(benchmark::State& state)
{
    Road* road = TheRoad();
    PlainRoad plain(road->window.get());
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, [&] { return plain.ShowUntilFilled(); }, [&] { return road->ShowUntilFilled(); });
    KemBenchReportRatio(state, "x_plain", ratio);
    state.counters["controls"] = plain.controls;
    state.SetLabel("like for like: a plain Qt window of as many controls, filled from the same reads on a thread");
}

void BM_Apply(benchmark::State& state)
{
    Road* road = TheRoad();
    road->ShowUntilFilled();
    road->window->show();
    auto* apply = road->window->findChild<QPushButton*>(QStringLiteral("ConfigApplyButton"));
    for (auto _ : state) {
        // An edit enables Apply; the time runs from the click to the set request's answer.
        road->window->OnDataChanged();
        const int before = road->setsAnswered;
        QElapsedTimer timer;
        timer.start();
        road->window->OnApplyClicked();
        while (road->setsAnswered == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        (void)apply;
    }
    road->window->hide();
}

}  // namespace

BENCHMARK(BM_FirstShow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowUntilFilled)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFiveReads)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShowVsBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowVsPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Apply writes the GUI's settings and the autostart entry: into a home of its own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    QApplication app(argc, argv);
    ZDKeepProgramArguments(argc, const_cast<const char**>(argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete TheRoad();
    return 0;
}
