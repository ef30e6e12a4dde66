// The call's figures and alarms offscreen: the CPU dial's steps and angles (read from the widget),
// the alarm kinds and levels and the alarms drop-down's rows, and the "Conference Status" window:
// its requests on show, hide and ticks, every format of the figures (bad input included), the cap
// boxes following the reported caps without a request and sending one new request per change, the
// close at the first tick outside a call, and the ping on its worker with a probe that does not
// answer until the test lets it.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QGroupBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMetaMethod>
#include <QPointer>
#include <QStandardPaths>
#include <QSemaphore>
#include <QTableWidget>
#include <QTimer>
#include <QGlyphRun>
#include <QTextLayout>
#include <QtTest>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>

#include "source/messages/ZDCallAlarm.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/callstatus/ZDCallStatisticsWindow.h"
#include "source/callstatus/ZDCallStatisticsWindowCPUGuage.h"
#include "source/callstatus/ZDCallWindowAlarmsListWidget.h"
#include "source/os/ZDPingWorker.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// Stands in for the controller: its action state, read as a property, and the change the
// window follows.
class TestController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int actionState MEMBER actionState)
    Q_PROPERTY(int portalState MEMBER portalState)
    Q_PROPERTY(int language MEMBER language)

public:
    int actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    int portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    int language = 0;
    void SetAction(ZDControllerActionState state)
    {
        actionState = state;
        emit ActionStateChanged(state);
    }

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};

// A probe that answers only when the test releases it: each Ping waits for one release and gives
// the result set before it.
class HeldProbe : public ZDPingProbe
{
public:
    bool SetHost(const QString& name) override
    {
        host = name;
        ++hostCalls;
        return hostOk;
    }
    double Ping() override
    {
        ++pings;
        release.acquire();
        return result.load();
    }
    std::atomic<bool> hostOk{true};
    std::atomic<int> hostCalls{0};
    std::atomic<int> pings{0};
    std::atomic<double> result{0};
    QSemaphore release;
    QString host;
};

const char kNamespaceVariable[] = "ZD_CALL_STATUS_TEST_NAMESPACE";

// Runs a program to its end (30 s at most); its exit code, or -1.
int Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool WriteProc(const char* path, const QByteArray& value)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

// The requests the window sent, in order; frees them with itself.
struct Sent
{
    explicit Sent(ZDCallStatisticsWindow* window)
    {
        QObject::connect(window, &ZDCallStatisticsWindow::SendRequest, window,
                         [this](ZDRequestResponse* r) { requests.emplace_back(static_cast<ZDRequestResponseGetCallStatistics*>(r)); });
    }
    QList<int> Operations() const
    {
        QList<int> out;
        for (const auto& r : requests)
            out << r->operation;
        return out;
    }
    void Clear() { requests.clear(); }
    std::vector<std::unique_ptr<ZDRequestResponseGetCallStatistics>> requests;
};

QString Text(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QSharedPointer<ZDParticipantStatistics> Participant(const QString& name, int w, int h, int v, int a)
{
    auto p = QSharedPointer<ZDParticipantStatistics>::create();
    p->displayName = name;
    p->uri = QStringLiteral("scip:") + name + QStringLiteral("@r");
    p->videoWidth = w;
    p->videoHeight = h;
    p->videoReceiveKbps = v;
    p->audioReceiveKbps = a;
    p->firs = 1;
    p->nacks = 2;
    p->frameRateReceived = 30;
    p->frameRateDecoded = 29;
    p->frameRateRendered = 28;
    return p;
}

ZDRequestResponseGetCallStatistics* Answer()
{
    auto* s = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET);
    s->availableSendKbps = 900;
    s->totalSendKbps = 512;
    s->videoSendKbps = 400;
    s->audioSendKbps = 64;
    s->applicationSendKbps = 0;
    s->availableReceiveKbps = 1800;
    s->totalReceiveKbps = 700;
    s->videoReceiveKbps = 600;
    s->audioReceiveKbps = 48;
    s->applicationReceiveKbps = 52;
    s->sendMaximumKbps = -1;
    s->receiveMaximumKbps = -1;
    s->encodeWidth = 640;
    s->encodeHeight = 360;
    s->frameRates[0] = 30;
    s->frameRates[1] = 15;
    s->frameRates[2] = 7;
    s->intraFrames = 4;
    s->firs = 5;
    s->nacks = 6;
    s->mediaRoundTripMs = 27;
    s->encoderLayers[0] = 2;
    s->encoderLayers[1] = 3;
    s->videoNormalQueue = {11, 12, 13, 14};
    s->applicationNormalQueue = {21, 22, 23, 24};
    s->videoRetransmitDelay = 31;
    s->videoRetransmitPackets = 32;
    s->applicationRetransmitDelay = 41;
    s->applicationRetransmitPackets = 42;
    s->audioStatistic = -12;
    s->cpuUtilisation = 40;
    s->AddParticipant(Participant(QStringLiteral("Bob"), 320, 180, 250, 40));
    s->AddParticipant(Participant(QStringLiteral("Cy"), 1280, 720, 1500, 32));
    return s;
}

struct Window
{
    Window() : window(nullptr, &controller), sent(&window)
    {
        controller.SetAction(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
    }
    TestController controller;
    ZDCallStatisticsWindow window;
    Sent sent;
};

// Stands in for the controller between the window and the bridge: requests go to the bridge
// thread, answers come back to the GUI thread and go to the window while it exists; an answer
// for a window that is gone is freed here, as the controller does.
class ControllerRelay : public QObject
{
    Q_OBJECT

public:
    explicit ControllerRelay(ZDZivraClientPlugIn* bridge) : bridge(bridge)
    {
        connect(bridge, &ZDZCPBase::SendPlugInResponse, this, &ControllerRelay::OnPlugInResponse, Qt::QueuedConnection);
    }
    void Attach(ZDCallStatisticsWindow* window, QList<QPointer<ZDRequestResponse>>* sent)
    {
        connect(window, &ZDCallStatisticsWindow::SendRequest, this, [this, sent](ZDRequestResponse* r) {
            *sent << r;
            QMetaObject::invokeMethod(this->bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, r));
        });
        connect(this, &ControllerRelay::SendStatisticsWindowResponse, window, &ZDCallStatisticsWindow::OnResponse);
    }
    // Every request sent so far handled on the bridge thread, and its answer delivered.
    void Settle()
    {
        QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
    int delivered = 0;
    int undelivered = 0;

signals:
    void SendStatisticsWindowResponse(ZDRequestResponse* response);

private:
    void OnPlugInResponse(ZDRequestResponse* response)
    {
        if (isSignalConnected(QMetaMethod::fromSignal(&ControllerRelay::SendStatisticsWindowResponse))) {
            ++delivered;
            emit SendStatisticsWindowResponse(response);
            return;
        }
        ++undelivered;
        if (!response->IsKeptBySender())
            delete response;
    }
    ZDZivraClientPlugIn* bridge;
};

}  // namespace

class ZDCallStatusTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;

private slots:
    void initTestCase() { QVERIFY(home.Enter()); }

    void cleanup() { ZDPingWorker::SetProbeFactory({}); }

    // The dial after SetValue and N ticks: the needle one unit per tick toward the target, the
    // peak only behind the needle, the timer stopped by the tick that finds the needle there.
    void GaugeSteps_data()
    {
        QTest::addColumn<QList<int>>("script");  // pairs: value (or INT_MIN for Reset), ticks after it
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("peak");
        QTest::addColumn<bool>("moving");
        QTest::addColumn<double>("needle");
        QTest::newRow("the value already shown: the first tick stops") << QList<int>{0, 1} << 0 << 0 << false << 0.0;
        QTest::newRow("halfway to 40") << QList<int>{40, 20} << 20 << 20 << true << 43.4;
        QTest::newRow("at 40, one more tick stops") << QList<int>{40, 41} << 40 << 40 << false << 86.8;
        QTest::newRow("80 then 20: the peak stays")
            << QList<int>{80, 81, 20, 10} << 70 << 80 << true << 70 * 2.17;
        QTest::newRow("80 then 20, there") << QList<int>{80, 81, 20, 61} << 20 << 80 << false << 20 * 2.17;
        QTest::newRow("a new target only changes the target")
            << QList<int>{50, 10, 5, 3} << 7 << 10 << true << 7 * 2.17;
        QTest::newRow("100 is 217 degrees") << QList<int>{100, 101} << 100 << 100 << false << 217.0;
        QTest::newRow("120 is 260.4: no clamp") << QList<int>{120, 121} << 120 << 120 << false << 260.4;
        QTest::newRow("below 0: no peak") << QList<int>{-5, 6} << -5 << 0 << false << -5 * 2.17;
        QTest::newRow("reset") << QList<int>{90, 91, INT_MIN, 0} << 0 << 0 << false << 0.0;
    }

    void GaugeSteps()
    {
        QFETCH(QList<int>, script);
        QFETCH(int, shown);
        QFETCH(int, peak);
        QFETCH(bool, moving);
        QFETCH(double, needle);
        ZDCallStatisticsWindowCPUGuage gauge(nullptr);
        QCOMPARE(gauge.Shown() + gauge.Peak() + gauge.Target(), 0);
        QVERIFY(!gauge.Moving());
        for (int i = 0; i + 1 < script.size(); i += 2) {
            if (script[i] == INT_MIN)
                gauge.Reset();
            else
                gauge.SetValue(script[i]);
            for (int tick = 0; tick < script[i + 1]; ++tick)
                gauge.OnTimerTick();
        }
        QCOMPARE(gauge.Shown(), shown);
        QCOMPARE(gauge.Peak(), peak);
        QCOMPARE(gauge.Moving(), moving);
        QVERIFY(qFuzzyCompare(1.0 + gauge.NeedleAngle(), 1.0 + needle));
        QVERIFY(qFuzzyCompare(1.0 + gauge.PeakAngle(), 1.0 + peak * 2.17));
    }

    // The texts by kind (the translation keys, no translator installed) and the highest level.
    void AlarmKindsAndLevels()
    {
        const char* cpu[] = {"APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR", "APP_STRINGS_CASWSTA_HIGH_CPU_REMEDY"};
        const char* bandwidth[] = {"APP_STRINGS_CASWSTA_BANDWIDTH_INDICATOR", "APP_STRINGS_CASWSTA_BANDWIDTH_REMEDY"};
        const char* power[] = {"APP_STRINGS_CASWSTA_POWER_INDICATOR", "APP_STRINGS_CASWSTA_POWER_REMEDY"};
        const char* proxy[] = {"APP_STRINGS_CASWSTA_USING_PROXY", ""};
        const char* none[] = {"", ""};
        const char** byKind[] = {cpu, bandwidth, bandwidth, cpu, bandwidth, cpu, none, power, power, proxy};
        for (int kind = -1; kind <= 10; ++kind) {
            const char** texts = kind >= 0 && kind <= 9 ? byKind[kind] : none;
            const ZDCallAlarm alarm(kind, 2);
            ZDCallAlarm copy;
            copy = alarm;
            QCOMPARE(copy.indicator, QLatin1String(texts[0]));
            QCOMPARE(copy.remedy, QLatin1String(texts[1]));
            QCOMPARE(copy.type, kind);
            QCOMPARE(ZDCallAlarm(copy).level, 2);
        }
        auto levels = [](QList<int> of) {
            QVector<ZDCallAlarm> alarms;
            for (int level : of)
                alarms.append(ZDCallAlarm(1, level));
            return ZDHighestAlarmLevel(alarms);
        };
        QCOMPARE(levels({}), 0);
        QCOMPARE(levels({0, 0}), 0);
        QCOMPARE(levels({0, 1}), 1);
        QCOMPARE(levels({1, 2, 0}), 2);
    }

    // The drop-down's rows: one per alarm when one has level 1 or 2, each with its own level's
    // icon (none for 0), the indicator as text and the remedy as tool tip; none otherwise.
    void AlarmsListRows_data()
    {
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<QStringList>("icons");  // one per row expected
        QTest::newRow("no alarms") << QList<int>{} << QList<int>{} << QStringList{};
        QTest::newRow("only level 0") << QList<int>{0, 1} << QList<int>{0, 0} << QStringList{};
        QTest::newRow("levels 0 and 1")
            << QList<int>{0, 1} << QList<int>{0, 1} << QStringList{QString(), QStringLiteral(":/images/call_icon_alarm_orange.png")};
        QTest::newRow("red, orange, and kind 9 without a remedy")
            << QList<int>{7, 2, 9} << QList<int>{2, 1, 1}
            << QStringList{QStringLiteral(":/images/call_icon_alarm_red.png"), QStringLiteral(":/images/call_icon_alarm_orange.png"),
                           QStringLiteral(":/images/call_icon_alarm_orange.png")};
        QTest::newRow("kinds outside 0-9 still get a row")
            << QList<int>{6, 42} << QList<int>{2, 0} << QStringList{QStringLiteral(":/images/call_icon_alarm_red.png"), QString()};
    }

    void AlarmsListRows()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(QList<int>, levels);
        QFETCH(QStringList, icons);
        QVector<ZDCallAlarm> alarms;
        for (int i = 0; i < kinds.size(); ++i)
            alarms.append(ZDCallAlarm(kinds[i], levels[i]));
        ZDCallWindowAlarmsListWidget list(nullptr);
        list.SetAlarms(alarms);
        QCOMPARE(list.Alarms().size(), alarms.size());
        list.List()->clear();
        list.Setup(0);
        QCOMPARE(list.List()->count(), icons.size());
        for (int row = 0; row < icons.size(); ++row) {
            QListWidgetItem* item = list.List()->item(row);
            QCOMPARE(item->data(Qt::UserRole).toString(), icons[row]);
            QCOMPARE(item->text(), alarms[row].indicator);
            QCOMPARE(item->toolTip(), alarms[row].remedy);
            QCOMPARE(item->flags(), Qt::ItemIsEnabled);
            QCOMPARE(item->sizeHint(), QSize(25, 25));
        }
    }

    // Show: the dial reset, both timers, the address asked for, then gathering on (1, 4); the
    // ticks ask for the figures (0); hide: timers stopped, gathering off (5).
    void ShowTicksAndHide()
    {
        Window w;
        w.window.Gauge()->SetValue(30);
        w.window.Gauge()->OnTimerTick();
        w.window.show();
        QCOMPARE(w.window.size(), QSize(1092, 570));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Conference Status"));
        QCOMPARE(w.window.Gauge()->Shown() + w.window.Gauge()->Target(), 0);
        QVERIFY(w.window.RefreshTimerActive() && w.window.PingTimerActive());
        QCOMPARE(w.sent.Operations(), (QList<int>{1, 4}));
        w.window.TimeOut();
        w.window.TimeOut();
        QCOMPARE(w.sent.Operations(), (QList<int>{1, 4, 0, 0}));
        // Handed over: the receiver owns each one, the window keeps none.
        for (const auto& r : w.sent.requests)
            QVERIFY(!r->IsKeptBySender());
        w.window.hide();
        QVERIFY(!w.window.RefreshTimerActive() && !w.window.PingTimerActive());
        QCOMPARE(w.sent.Operations(), (QList<int>{1, 4, 0, 0, 5}));
        // The acknowledgements of 4 and 5 are freed when they come back (ASan sees a leak else).
        w.window.OnResponse(new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_START));
        w.window.OnResponse(new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_STOP));
        w.window.OnResponse(nullptr);
    }

    // Every figure's format: " x " in the resolution but "x" in the table, unsigned figures (a
    // negative one prints as its 32-bit unsigned value), the signed echo coupling, the layers
    // second first, the title with the count straight after the colon.
    void Formats()
    {
        Window w;
        w.window.OnResponse(Answer());
        QWidget* win = &w.window;
        QCOMPARE(Text(win, "labelBandwidthSendTotalAvailable"), QStringLiteral("900"));
        QCOMPARE(Text(win, "labelBandwidthSendTotalActual"), QStringLiteral("512"));
        QCOMPARE(Text(win, "labelBandwidthSendVideoActual"), QStringLiteral("400"));
        QCOMPARE(Text(win, "labelBandwidthSendAudioActual"), QStringLiteral("64"));
        QCOMPARE(Text(win, "labelBandwidthSendAppActual"), QStringLiteral("0"));
        QCOMPARE(Text(win, "labelBandwidthReceiveTotalAvailable"), QStringLiteral("1800"));
        QCOMPARE(Text(win, "labelBandwidthReceiveAppActual"), QStringLiteral("52"));
        QCOMPARE(Text(win, "labelVideoResolution"), QStringLiteral("640 x 360"));
        QCOMPARE(Text(win, "labelVideoFps"), QStringLiteral("30/15/7"));
        QCOMPARE(Text(win, "labelVideoLayers"), QStringLiteral("3/2"));
        QCOMPARE(Text(win, "labelVideoIFrame"), QStringLiteral("4"));
        QCOMPARE(Text(win, "labelVideoFIRs"), QStringLiteral("5"));
        QCOMPARE(Text(win, "labelVideoNacks"), QStringLiteral("6"));
        QCOMPARE(Text(win, "labelVideoRtt"), QStringLiteral("27"));
        QCOMPARE(Text(win, "labelVideoPing"), QStringLiteral("0"));
        QCOMPARE(Text(win, "labelAudioEchoCoupling"), QStringLiteral("-12"));
        QCOMPARE(Text(win, "labelRateShaperVideoNormalDelay"), QStringLiteral("11"));
        QCOMPARE(Text(win, "labelRateShaperVideoNormalDrop"), QStringLiteral("14"));
        QCOMPARE(Text(win, "labelRateShaperAppNormalFrms"), QStringLiteral("23"));
        QCOMPARE(Text(win, "labelRateShaperVideoRetransmitPacket"), QStringLiteral("32"));
        QCOMPARE(Text(win, "labelRateShaperAppRetransmitDelay"), QStringLiteral("41"));
        QCOMPARE(w.window.Gauge()->Target(), 40);
        auto* table = win->findChild<QTableWidget*>(QStringLiteral("tableParticipants"));
        auto* group = win->findChild<QGroupBox*>(QStringLiteral("groupBox_Participants"));
        QCOMPARE(group->title(), QStringLiteral("Number of participants:2"));
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->columnCount(), 8);
        const QStringList bob{QStringLiteral("Bob"), QStringLiteral("320x180"), QStringLiteral("250"), QStringLiteral("40"),
                              QStringLiteral("1"),   QStringLiteral("2"),       QStringLiteral("30/29/28"),
                              QStringLiteral("scip:Bob@r")};
        for (int column = 0; column < 8; ++column)
            QCOMPARE(table->item(0, column)->text(), bob[column]);
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("1280x720"));
        // The table's letters are in the window's family at 8 points (OpenSymbol's serif letters
        // made the table look unlike the rest of the window).
        QCOMPARE(table->font().pointSize(), 8);
        {
            const QString windowFamily = QFontInfo(win->findChild<QWidget*>(QStringLiteral("ZDCallStatisticsWindowForm"))->font()).family();
            QTextLayout layout(table->item(0, 0)->text() + table->item(0, 7)->text(), table->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            QVERIFY(!runs.isEmpty());
            for (const QGlyphRun& run : runs)
                QCOMPARE(run.rawFont().familyName(), windowFamily);
        }

        // Negative and largest figures, an absent entry and a 10,000-character name.
        auto* odd = Answer();
        odd->videoSendKbps = -1;
        odd->encodeWidth = INT_MAX;
        odd->encodeHeight = INT_MIN;
        odd->audioStatistic = INT_MIN;
        odd->participants.clear();
        odd->AddParticipant({});
        const QString huge(10000, QLatin1Char('n'));
        odd->AddParticipant(Participant(huge, -1, 0, INT_MAX, 0));
        w.window.OnResponse(odd);
        QCOMPARE(Text(win, "labelBandwidthSendVideoActual"), QStringLiteral("4294967295"));
        QCOMPARE(Text(win, "labelVideoResolution"), QStringLiteral("2147483647 x 2147483648"));
        QCOMPARE(Text(win, "labelAudioEchoCoupling"), QStringLiteral("-2147483648"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Bob"));  // absent: the row's items stay
        QCOMPARE(table->item(1, 0)->text(), huge);
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("4294967295x0"));

        // No participants, then 200.
        auto* empty = Answer();
        empty->participants.clear();
        w.window.OnResponse(empty);
        QCOMPARE(group->title(), QStringLiteral("Number of participants:0"));
        QCOMPARE(table->rowCount(), 0);
        auto* many = Answer();
        for (int i = 0; i < 198; ++i)
            many->AddParticipant(Participant(QString::number(i), 160, 90, i, i));
        w.window.OnResponse(many);
        QCOMPARE(group->title(), QStringLiteral("Number of participants:200"));
        QCOMPARE(table->rowCount(), 200);
        QCOMPARE(table->item(199, 0)->text(), QStringLiteral("197"));
        QVERIFY(w.sent.requests.empty());
    }

    // The boxes follow the reported caps with no request (350 matches nothing: "Auto"); the
    // user's choice sends one new request per change, with only its own field set, freed by
    // the bridge (not kept by the window).
    void Caps()
    {
        Window w;
        auto* send = w.window.findChild<QComboBox*>(QStringLiteral("comboVideoSend"));
        auto* receive = w.window.findChild<QComboBox*>(QStringLiteral("comboVideoRecv"));
        QCOMPARE(send->count(), 8);
        QCOMPARE(receive->count(), 6);
        QCOMPARE(send->itemText(5), QStringLiteral("200 Kbps"));
        QCOMPARE(receive->itemText(4), QStringLiteral("300 Kbps"));
        auto* reported = Answer();
        reported->sendMaximumKbps = 600;
        reported->receiveMaximumKbps = 300;
        w.window.OnResponse(reported);
        QCOMPARE(send->currentIndex(), 3);
        QCOMPARE(receive->currentIndex(), 4);
        reported = Answer();
        reported->sendMaximumKbps = 350;
        reported->receiveMaximumKbps = 0;
        w.window.OnResponse(reported);
        QCOMPARE(send->currentText(), QStringLiteral("Auto"));
        QCOMPARE(receive->currentText(), QStringLiteral("Min"));
        QVERIFY(w.sent.requests.empty());

        send->setCurrentIndex(5);
        send->setCurrentIndex(6);
        send->setCurrentIndex(6);  // no change, no request
        receive->setCurrentIndex(4);
        QCOMPARE(w.sent.Operations(), (QList<int>{3, 3, 2}));
        QCOMPARE(w.sent.requests[0]->sendMaximumKbps, 200);
        QCOMPARE(w.sent.requests[1]->sendMaximumKbps, 100);
        QCOMPARE(w.sent.requests[2]->receiveMaximumKbps, 300);
        QCOMPARE(w.sent.requests[2]->sendMaximumKbps, 0);
        QVERIFY(w.sent.requests[0].get() != w.sent.requests[1].get());
        for (const auto& r : w.sent.requests)
            QVERIFY(!r->IsKeptBySender());
        // The box shows the choice until a report says the cap in force.
        reported = Answer();
        reported->sendMaximumKbps = 100;
        reported->receiveMaximumKbps = 300;
        w.window.OnResponse(reported);
        QCOMPARE(send->currentIndex(), 6);
        QCOMPARE(w.sent.requests.size(), size_t(3));
        // An emptied box only logs.
        w.window.SetVideoSendMax(-1);
        w.window.SetVideoRecvMax(99);
        QCOMPARE(w.sent.requests.size(), size_t(3));
    }

    // The window in a call against the real bridge on its thread (the fake library below it),
    // wired as the controller wires it: seconds of refresh and ping ticks, every third figure
    // request refused by the library (the bridge drops it), the window hidden and shown again
    // and finally deleted while answers are on their way. Each object is freed exactly once, by
    // whoever holds it last: the sanitizer build sees a double free or a leak else.
    void BusyInACallAgainstTheBridge()
    {
        ZivraClientFakeReset();
        std::atomic<int> bandwidthAsks{0};
        ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, [&bandwidthAsks](uint32_t, void*, uint32_t) {
            return ++bandwidthAsks % 3 == 0 ? 7u : 0u;
        });
        TestController controller;
        controller.SetAction(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        ZDZivraClientPlugIn bridge;
        ControllerRelay relay(&bridge);
        QList<QPointer<ZDRequestResponse>> sent;
        auto* window = new ZDCallStatisticsWindow(nullptr, &controller);
        relay.Attach(window, &sent);
        window->show();
        for (int second = 0; second < 12; ++second) {
            window->TimeOut();
            if (second % 2)
                window->TimeOutPing();
            if (second % 4 == 3)
                relay.Settle();  // answers of the earlier ticks applied and freed
            if (second == 6) {
                window->hide();  // the answers still on their way come after the hide
                window->show();
            }
        }
        window->TimeOut();
        window->TimeOut();
        delete window;  // two figure requests in flight: the controller frees their answers
        relay.Settle();
        QVERIFY(bandwidthAsks.load() >= 14);
        QVERIFY(relay.delivered > 0);
        QVERIFY(relay.undelivered >= 1);
        for (const auto& request : std::as_const(sent))
            QVERIFY(request.isNull());
    }

    // Outside a call the first tick of either timer stops both and closes the window; the hide
    // sends 5 after the show's 4.
    void ClosesAtTheFirstTickOutsideACall()
    {
        for (bool pingTick : {false, true}) {
            Window w;
            w.window.show();
            w.controller.SetAction(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
            if (pingTick)
                w.window.TimeOutPing();
            else
                w.window.TimeOut();
            QVERIFY(!w.window.isVisible());
            QVERIFY(!w.window.RefreshTimerActive() && !w.window.PingTimerActive());
            QCOMPARE(w.sent.Operations(), (QList<int>{1, 4, 5}));
        }
        // Shown outside a call: closed again at the first tick.
        Window idle;
        idle.controller.SetAction(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        idle.window.show();
        idle.window.TimeOut();
        QVERIFY(!idle.window.isVisible());
        QCOMPARE(idle.sent.Operations(), (QList<int>{1, 4, 5}));
    }

    // The ping runs on a worker: a probe that does not answer leaves the GUI thread running (its
    // 10 ms timer keeps firing), the label keeps its text, a second tick does not queue another
    // ping; the answer, when it comes, is shown: "< 1" for 0, the number, "--" for a failure.
    // Without a host (or when no socket can be opened) the label shows "--".
    void PingOnAWorker()
    {
        auto probe = std::make_shared<HeldProbe>();
        ZDPingWorker::SetProbeFactory([probe] { return probe; });
        Window w;
        w.window.show();
        w.window.TimeOutPing();
        QCOMPARE(Text(&w.window, "labelVideoPing"), QStringLiteral("--"));
        auto* address = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET_SERVER_ADDRESS);
        address->server = QStringLiteral("10.0.0.1");
        w.window.OnResponse(address);
        QTRY_VERIFY(w.window.HostReady());
        QCOMPARE(probe->hostCalls.load(), 1);
        QCOMPARE(probe->host, QStringLiteral("10.0.0.1"));

        int ticks = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
        beat.start(10);
        w.window.TimeOutPing();
        QTRY_COMPARE(probe->pings.load(), 1);
        QTRY_VERIFY(ticks >= 5);  // the GUI thread runs while the ping waits
        w.window.TimeOutPing();
        QCOMPARE(Text(&w.window, "labelVideoPing"), QStringLiteral("--"));
        const struct
        {
            double result;
            const char* shown;
        } answers[] = {{0, "< 1"}, {42, "42"}, {-3, "--"}, {0.9, "< 1"}};
        for (const auto& a : answers) {
            probe->result = a.result;
            probe->release.release();
            QTRY_COMPARE(Text(&w.window, "labelVideoPing"), QLatin1String(a.shown));
            w.window.TimeOutPing();
        }
        QTRY_COMPARE(probe->pings.load(), 5);  // four answered and one pending; the second tick added none
        probe->release.release();  // nothing may stay waiting when the test ends
    }

    // No ICMP socket (or a host that cannot be used): the label shows "--".
    void PingWithoutASocket()
    {
        auto probe = std::make_shared<HeldProbe>();
        probe->hostOk = false;
        ZDPingWorker::SetProbeFactory([probe] { return probe; });
        Window w;
        w.window.show();
        auto* address = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET_SERVER_ADDRESS);
        address->server = QStringLiteral("10.0.0.1");
        w.window.OnResponse(address);
        QTRY_COMPARE(probe->hostCalls.load(), 1);
        QCoreApplication::processEvents();
        w.window.TimeOutPing();
        QVERIFY(!w.window.HostReady());
        QCOMPARE(Text(&w.window, "labelVideoPing"), QStringLiteral("--"));
        QCOMPARE(probe->pings.load(), 0);
    }

    // In a network namespace of its own (unshare -rn: loopback up, the ping group open): against
    // 127.0.0.1 the label shows a number or "< 1", as iputils ping gets its answer too; with an
    // nftables rule dropping echo replies it shows "--" after the reply time-out, as ping gets
    // none, and meanwhile the GUI thread's 10 ms timer keeps firing (its largest gap is printed).
    void PingInANamespace()
    {
        if (!qEnvironmentVariableIsSet(kNamespaceVariable)) {
            if (Run(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")}) != 0)
                QSKIP("no user and network namespace can be made here (unshare -rn)");
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kNamespaceVariable), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QStringLiteral("unshare"),
                        {QStringLiteral("-rn"), QCoreApplication::applicationFilePath(), QStringLiteral("PingInANamespace")});
            QVERIFY(child.waitForFinished(120000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            return;
        }
        if (Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) != 0 ||
            !WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 0"))
            QSKIP("loopback or the namespace's ping group cannot be set here");
        const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"));
        const QString nft = QStandardPaths::findExecutable(QStringLiteral("nft"));
        if (ping.isEmpty() || nft.isEmpty())
            QSKIP("iputils-ping or nftables is missing (scripts/install-deps installs them)");

        Window w;
        w.window.show();
        auto* address = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET_SERVER_ADDRESS);
        address->server = QStringLiteral("127.0.0.1");
        w.window.OnResponse(address);
        QTRY_VERIFY_WITH_TIMEOUT(w.window.HostReady(), 10000);
        QCOMPARE(Run(ping, {QStringLiteral("-c1"), QStringLiteral("-W5"), QStringLiteral("127.0.0.1")}), 0);
        w.window.TimeOutPing();
        QTRY_VERIFY_WITH_TIMEOUT(Text(&w.window, "labelVideoPing") != QLatin1String("0"), 10000);
        const QString answered = Text(&w.window, "labelVideoPing");
        bool number = false;
        answered.toInt(&number);
        QVERIFY2(answered == QLatin1String("< 1") || number, qPrintable(answered));

        QCOMPARE(Run(nft, {QStringLiteral("add table inet zdtest")}), 0);
        QCOMPARE(Run(nft, {QStringLiteral("add chain inet zdtest in { type filter hook input priority 0 ; }")}), 0);
        QCOMPARE(Run(nft, {QStringLiteral("add rule inet zdtest in icmp type echo-reply drop")}), 0);
        QVERIFY(Run(ping, {QStringLiteral("-c1"), QStringLiteral("-W1"), QStringLiteral("127.0.0.1")}) != 0);
        qint64 largestGap = 0;
        int ticks = 0;
        QElapsedTimer since;
        since.start();
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            largestGap = qMax(largestGap, since.restart());
            ++ticks;
        });
        beat.start(10);
        w.window.TimeOutPing();
        QTRY_COMPARE_WITH_TIMEOUT(Text(&w.window, "labelVideoPing"), QStringLiteral("--"), 10000);
        // The reply time-out is a second: a GUI thread held by the ping would have fired once.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        std::printf("INFO: the GUI thread's 10 ms timer fired %d times during the dropped ping, largest gap %lld ms\n",
                    ticks, static_cast<long long>(largestGap));
    }

    // The program's own probe against the loopback address: a number or "< 1" when this user
    // may open an ICMP socket; otherwise SetHost says no.
    void LoopbackPing()
    {
        ZDPingWorker worker;
        QSignalSpy host(&worker, &ZDPingWorker::HostSet);
        QSignalSpy answered(&worker, &ZDPingWorker::Answered);
        QVERIFY(worker.SetHost(QStringLiteral("127.0.0.1")));
        QVERIFY(!worker.Ping());  // one job at a time
        QTRY_COMPARE(host.count(), 1);
        if (!host[0][0].toBool())
            QSKIP("no ICMP socket for this user");
        QVERIFY(worker.Ping());
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
        QVERIFY(answered[0][0].toDouble() >= 0);
    }
};

QTEST_MAIN(ZDCallStatusTest)
#include "ZDCallStatusTest.moc"
