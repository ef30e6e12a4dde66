// The far-end camera-control machine through the bridge, against the scripted fake of the client
// library playing the conference: it keeps the layout (the participants limit and the preferred
// flag, read by the layout query and set by the layout event) and writes down, in order, what
// reaches it (pin, unpin, query, layout change). The hand-shake timer runs on a virtual clock the
// test advances on the bridge thread, and the fake never confirms a pin unless the test injects
// the result. One table of scripts, then a property over random scripts; first the machine alone
// against a fake of the narrow interface it reaches the bridge through.
#include <QPointer>
#include <QRandomGenerator>
#include <QtTest>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "source/bridge/ZDFeccFsm.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// The conference as the fake library keeps it.
struct Conference
{
    std::mutex lock;
    int limit = 5;
    bool preferred = true;
    bool queryFails = false;
    QStringList log;
};

Conference& Conf()
{
    static Conference c;
    return c;
}

QStringList Log()
{
    std::lock_guard<std::mutex> g(Conf().lock);
    return Conf().log;
}

void ScriptConference(int limit, bool preferred, bool queryFails)
{
    {
        std::lock_guard<std::mutex> g(Conf().lock);
        Conf().limit = limit;
        Conf().preferred = preferred;
        Conf().queryFails = queryFails;
        Conf().log.clear();
    }
    ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, [](uint32_t, void* p, uint32_t) {
        auto* envelope = static_cast<ZivraClientRequestPrivate*>(p);
        std::lock_guard<std::mutex> g(Conf().lock);
        Conf().log << QStringLiteral("query");
        if (Conf().queryFails)
            return 5u;
        ZivraClientPrivateRequestLayout layout{uint32_t(Conf().preferred ? 1 : 0), uint32_t(Conf().limit)};
        if (envelope->record && envelope->size >= sizeof layout)
            std::memcpy(envelope->record, &layout, sizeof layout);
        return 0u;
    });
    ZivraClientFakeOnEvent([](uint32_t event, const void* p, uint32_t size) {
        std::lock_guard<std::mutex> g(Conf().lock);
        if (event == ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE && size >= sizeof(ZivraClientVideoModeRecord)) {
            const auto* r = static_cast<const ZivraClientVideoModeRecord*>(p);
            const QString uri = QString::fromLatin1(r->participantUri, int(strnlen(r->participantUri, 257)));
            Conf().log << (r->mode == 2 ? QStringLiteral("pin ") : QStringLiteral("unpin ")) + uri;
        } else if (event == ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT && size >= 8) {
            const auto* r = static_cast<const ZivraClientPrivateInEventLayout*>(p);
            Conf().limit = int(r->participants);
            Conf().preferred = r->preferredLayout == 1;
            Conf().log << QStringLiteral("layout %1").arg(Conf().limit);
        }
    });
}

// Timers on a clock the test moves on (bridge thread only, as the machine).
class VirtualTimer : public ZDFeccTimer
{
public:
    using ZDFeccTimer::ZDFeccTimer;
    void Start(int milliseconds) override;
    void Stop() override { due = -1; }
    bool IsActive() const override { return due >= 0; }
    qint64 due = -1;
};

struct VirtualClock
{
    qint64 now = 0;
    QList<QPointer<VirtualTimer>> timers;
    void Advance(qint64 milliseconds)
    {
        const qint64 end = now + milliseconds;
        for (;;) {
            VirtualTimer* next = nullptr;
            for (const auto& t : std::as_const(timers))
                if (t && t->due >= 0 && t->due <= end && (!next || t->due < next->due))
                    next = t;
            if (!next)
                break;
            now = next->due;
            next->due = -1;
            emit next->timeout();
        }
        now = end;
    }
};

VirtualClock& Clock()
{
    static VirtualClock clock;
    return clock;
}

void VirtualTimer::Start(int milliseconds)
{
    due = Clock().now + milliseconds;
}

// Stands in for the controller. Settle waits twice: a machine built by a request starts from the
// bridge thread's queue after it.
class Gui : public ZDBridgeDirectTestReceiver
{
public:
    explicit Gui(ZDZivraClientPlugIn* bridge) : ZDBridgeDirectTestReceiver(bridge, 2) {}
    // The camera-control answers' statuses, in order.
    QList<int> Statuses() const
    {
        QList<int> out;
        for (ZDRequestResponse* r : Of<ZDRequestResponse>(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL))
            out << r->GetStatus();
        return out;
    }
};

// One step of a script: "open <uri>", "close", "pinned <uri>" (the library reports the pin),
// "failed <uri>" (it reports a failed pin), "unpinned <uri>", "advance <ms>", "clear" (the bridge
// clears control, as when the participant leaves).
void Step(Gui& gui, const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString& verb = words[0];
    const QString argument = words.value(1);
    if (verb == QLatin1String("open") || verb == QLatin1String("close")) {
        auto* control = new ZDRequestResponseAttendeeFeccControl(1);
        control->attendeeUri = argument;
        gui.Request(control);
    } else if (verb == QLatin1String("pinned") || verb == QLatin1String("failed") || verb == QLatin1String("unpinned")) {
        ZivraClientVideoModeDoneRecord done{};
        std::strncpy(done.participantUri, argument.toLatin1().constData(), sizeof done.participantUri - 1);
        done.mode = verb == QLatin1String("unpinned") ? 1 : 2;
        done.success = verb == QLatin1String("failed") ? 0 : 1;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, &done, sizeof done);
        gui.Settle();
    } else if (verb == QLatin1String("advance")) {
        const qint64 ms = argument.toLongLong();
        gui.OnBridge([ms] { Clock().Advance(ms); });
    } else if (verb == QLatin1String("clear")) {
        ZDZivraClientPlugIn* bridge = gui.bridge;
        gui.OnBridge([bridge] { emit bridge->FrontendRequestedClearFecc(); });
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

ZDFeccFsm::State StateOf(Gui& gui, bool* inProgress = nullptr, bool* timer = nullptr)
{
    ZDFeccFsm::State state = ZDFeccFsm::NotStarted;
    ZDZivraClientPlugIn* bridge = gui.bridge;
    gui.OnBridge([&] {
        QSharedPointer<ZDFeccFsm> fsm = bridge->CurrentFeccFsm();
        if (!fsm)
            return;
        state = fsm->CurrentState();
        if (inProgress)
            *inProgress = fsm->IsInProgress();
        if (timer)
            *timer = fsm->HandShakeTimerActive();
    });
    return state;
}

// The machine's side of the bridge as a fake of its narrow interface, with neither bridge thread
// nor library: the layout kept here, every call written down in the scripts' words, the answers'
// statuses kept. As the bridge does, a read or change made while the machine is in progress is
// handed to it and reported by its input signals.
class FakeFeccBridge : public ZDFeccBridge
{
public:
    ZDFeccFsm* fsm = nullptr;
    int limit = 5;
    bool readFails = false;
    QStringList calls;
    QList<int> answers;

    void GetConferenceLayout(ZDRequestResponseConferenceLayout* layout) override
    {
        calls << QStringLiteral("query");
        layout->value = limit;
        layout->SetStatus(readFails ? 2 : 1);
        fsm->TakeLayout(layout, false);
        emit fsm->LayoutRead();
    }
    void SetConferenceLayout(ZDRequestResponseConferenceLayout* layout) override
    {
        limit = layout->value;
        calls << QStringLiteral("layout %1").arg(limit);
        if (fsm->IsInProgress()) {
            fsm->TakeLayout(new ZDRequestResponseConferenceLayout(*layout), true);
            emit fsm->LayoutChanged();
        }
    }
    void HandleAttendeePinInternal(ZDRequestResponsePin* pin) override
    {
        calls << (pin->flag == 0 ? QStringLiteral("pin ") : QStringLiteral("unpin ")) + pin->attendeeUri;
    }
    void SendResponseFromHelper(ZDRequestResponse* response) override
    {
        answers << response->GetStatus();
        delete response;
    }
};

}  // namespace

class ZDFeccFsmTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZDFeccFsm::SetTimerFactory([](QObject* parent) {
            auto* timer = new VirtualTimer(parent);
            Clock().timers.append(timer);
            return timer;
        });
    }

    void cleanupTestCase() { ZDFeccFsm::SetTimerFactory({}); }

    void init()
    {
        ZivraClientFakeReset();
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        // The bridge's own layout reads after a change stay out of these scripts.
        ZDBridgeDelays& d = ZDGetBridgeDelays();
        d.getLayoutMs = d.layoutDelayedMs = 600000;
        ScriptConference(5, true, false);
    }

    void cleanup() { ZivraClientFakeOnEvent(nullptr); }

    // A machine is built only for a control request; the request stays its sender's (the test
    // frees it at once). Until the bridge thread's loop runs it has entered no state and counts
    // as in progress; then the pin is on its way.
    void Construction()
    {
        ZDZivraClientPlugIn bridge;
        Gui gui(&bridge);
        bool nobody = true, before = false, after = false;
        ZDFeccFsm::State first = ZDFeccFsm::FeccIdle, later = ZDFeccFsm::NotStarted;
        std::unique_ptr<ZDFeccFsm> fsm;
        gui.OnBridge([&] {
            ZDRequestResponsePin notAControl;
            ZDFeccFsm none(&bridge, &notAControl);
            ZDFeccFsm null(&bridge, nullptr);
            nobody = none.IsInProgress() || null.IsInProgress() || !null.ControlledUri().isEmpty();
            auto request = std::make_unique<ZDRequestResponseAttendeeFeccControl>(1);
            request->attendeeUri = QStringLiteral("scip:bob@r");
            fsm = std::make_unique<ZDFeccFsm>(&bridge, request.get());
            before = fsm->IsInProgress();
            first = fsm->CurrentState();
        });
        gui.OnBridge([&] {
            after = fsm->IsInProgress();
            later = fsm->CurrentState();
            fsm.reset();
        });
        QVERIFY(!nobody);
        QVERIFY(before && after);
        QCOMPARE(first, ZDFeccFsm::NotStarted);
        QCOMPARE(later, ZDFeccFsm::FeccReceivedControlRequest);
        QCOMPARE(Log(), QStringList{QStringLiteral("pin scip:bob@r")});
        QVERIFY(gui.Statuses().isEmpty());

        // Abandoned before its start (the pad closed while the request was still queued):
        // answered with status 2 at once, and the start pins nobody.
        bool abandonedInProgress = true;
        gui.OnBridge([&] {
            auto request = std::make_unique<ZDRequestResponseAttendeeFeccControl>(1);
            request->attendeeUri = QStringLiteral("scip:cy@r");
            fsm = std::make_unique<ZDFeccFsm>(&bridge, request.get());
            fsm->Abandon();
            abandonedInProgress = fsm->IsInProgress();
        });
        gui.OnBridge([&] {
            later = fsm->CurrentState();
            fsm.reset();
        });
        QVERIFY(!abandonedInProgress);
        QCOMPARE(later, ZDFeccFsm::FeccIdle);
        QCOMPARE(Log(), QStringList{QStringLiteral("pin scip:bob@r")});
        QCOMPARE(gui.Statuses(), QList<int>{2});
    }

    // The machine against the fake of its narrow interface: "pinned <uri>" hands it a pin result
    // and reports it, "clear" ends control as the bridge does, "advance <ms>" moves the clock,
    // "abandon" closes the pad. The calls it makes, its answers and where it rests.
    void AgainstAFakeBridge_data()
    {
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("state");
        const QString bob = QStringLiteral("scip:bob@r");
        const QStringList handShake{"pin " + bob, "query", "layout 0"};
        QTest::newRow("control, then cleared: the limit read is put back")
            << false << QStringList{"pinned " + bob, "clear"} << handShake + QStringList{"unpin " + bob, "layout 5"}
            << QList<int>{1, 1} << int(ZDFeccFsm::FeccReceivedClearRequest);
        QTest::newRow("another participant's pin moves nothing")
            << false << QStringList{"pinned scip:cy@r"} << QStringList{"pin " + bob} << QList<int>{}
            << int(ZDFeccFsm::FeccReceivedControlRequest);
        QTest::newRow("no pin within 60 s: unpinned, answer 2")
            << false << QStringList{"advance 60000"} << QStringList{"pin " + bob, "unpin " + bob} << QList<int>{2}
            << int(ZDFeccFsm::FeccIdle);
        QTest::newRow("abandoned before the pin")
            << false << QStringList{"abandon"} << QStringList{"pin " + bob, "unpin " + bob} << QList<int>{2}
            << int(ZDFeccFsm::FeccIdle);
        QTest::newRow("unreadable layout: left as it is, nothing restored")
            << true << QStringList{"pinned " + bob, "clear"} << QStringList{"pin " + bob, "query", "unpin " + bob}
            << QList<int>{1, 1} << int(ZDFeccFsm::FeccReceivedClearRequest);
    }

    void AgainstAFakeBridge()
    {
        QFETCH(bool, readFails);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, answers);
        QFETCH(int, state);
        FakeFeccBridge bridge;
        bridge.readFails = readFails;
        ZDRequestResponseAttendeeFeccControl request(1);
        request.attendeeUri = QStringLiteral("scip:bob@r");
        ZDFeccFsm fsm(&bridge, &request);
        bridge.fsm = &fsm;
        QCoreApplication::processEvents();  // the machine starts from the event loop
        for (const QString& step : steps) {
            const QString argument = step.section(QLatin1Char(' '), 1);
            if (step.startsWith(QLatin1String("pinned "))) {
                auto* pin = new ZDRequestResponsePin(0);
                pin->attendeeUri = argument;
                pin->SetStatus(1);
                fsm.SetLatestResponse(pin);
                emit fsm.PinReported();
            } else if (step == QLatin1String("clear")) {
                emit fsm.ClearRequested();
            } else if (step.startsWith(QLatin1String("advance "))) {
                Clock().Advance(argument.toLongLong());
            } else if (step == QLatin1String("abandon")) {
                fsm.Abandon();
            }
            QCoreApplication::processEvents();
        }
        QCOMPARE(bridge.calls, calls);
        QCOMPARE(bridge.answers, answers);
        QCOMPARE(int(fsm.CurrentState()), state);
        QCOMPARE(fsm.HandShakeTimerActive(), state == ZDFeccFsm::FeccReceivedControlRequest);
    }

    void Scripts_data()
    {
        QTest::addColumn<bool>("queryFails");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("conference");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("state");
        const QString bob = QStringLiteral("scip:bob@r"), cy = QStringLiteral("scip:cy@r");
        const QStringList handShake{"pin " + bob, "query", "query", "layout 0"};
        const QStringList ended{"unpin " + bob, "query", "layout 5"};

        QTest::newRow("pin confirmed: pin, query, limit 0, one answer 1")
            << false << QStringList{"open " + bob, "pinned " + bob} << handShake << QList<int>{1}
            << int(ZDFeccFsm::FeccControlling);
        QTest::newRow("control has no time limit")
            << false << QStringList{"open " + bob, "pinned " + bob, "advance 600000"} << handShake << QList<int>{1}
            << int(ZDFeccFsm::FeccControlling);
        QTest::newRow("pin never confirmed: unpin and answer 2 after 60 s")
            << false << QStringList{"open " + bob, "advance 59999"} << QStringList{"pin " + bob} << QList<int>{}
            << int(ZDFeccFsm::FeccReceivedControlRequest);
        QTest::newRow("pin never confirmed, 60 s")
            << false << QStringList{"open " + bob, "advance 59999", "advance 1"} << QStringList{"pin " + bob, "unpin " + bob}
            << QList<int>{2} << int(ZDFeccFsm::FeccIdle);
        QTest::newRow("failed pin: nothing until the time-out")
            << false << QStringList{"open " + bob, "failed " + bob, "clear"} << QStringList{"pin " + bob} << QList<int>{}
            << int(ZDFeccFsm::FeccReceivedControlRequest);
        QTest::newRow("failed pin, 60 s")
            << false << QStringList{"open " + bob, "failed " + bob, "advance 60000"}
            << QStringList{"pin " + bob, "unpin " + bob} << QList<int>{2} << int(ZDFeccFsm::FeccIdle);
        QTest::newRow("pad closed in control: unpin, remembered limit back, answer 1")
            << false << QStringList{"open " + bob, "pinned " + bob, "close"} << handShake + ended << QList<int>{1, 1}
            << int(ZDFeccFsm::FeccReceivedClearRequest);
        QTest::newRow("participant gone in control: the same")
            << false << QStringList{"open " + bob, "pinned " + bob, "clear", "close"} << handShake + ended
            << QList<int>{1, 1} << int(ZDFeccFsm::FeccReceivedClearRequest);
        QTest::newRow("pad closed before the pin: unpin, answer 2, a late pin changes nothing")
            << false << QStringList{"open " + bob, "close", "pinned " + bob, "advance 60000"}
            << QStringList{"pin " + bob, "unpin " + bob} << QList<int>{2} << int(ZDFeccFsm::FeccIdle);
        QTest::newRow("another camera asked for during the hand-shake")
            << false << QStringList{"open " + bob, "open " + cy, "pinned " + cy}
            << QStringList{"pin " + bob, "unpin " + bob, "pin " + cy, "query", "query", "layout 0"} << QList<int>{2, 1}
            << int(ZDFeccFsm::FeccControlling);
        QTest::newRow("another camera asked for in control: the first ends in order")
            << false << QStringList{"open " + bob, "pinned " + bob, "open " + cy}
            << handShake + ended + QStringList{"pin " + cy} << QList<int>{1, 1}
            << int(ZDFeccFsm::FeccReceivedControlRequest);
        QTest::newRow("results of other pins do not move the machine")
            << false << QStringList{"open " + bob, "pinned " + cy, "unpinned " + bob} << QStringList{"pin " + bob}
            << QList<int>{} << int(ZDFeccFsm::FeccReceivedControlRequest);
        QTest::newRow("layout query failed: no change, nothing restored, still unpinned")
            << true << QStringList{"open " + bob, "pinned " + bob, "close"}
            << QStringList{"pin " + bob, "query", "unpin " + bob} << QList<int>{1, 1}
            << int(ZDFeccFsm::FeccReceivedClearRequest);
    }

    void Scripts()
    {
        QFETCH(bool, queryFails);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, conference);
        QFETCH(QList<int>, answers);
        QFETCH(int, state);
        ScriptConference(5, true, queryFails);
        ZDZivraClientPlugIn bridge;
        Gui gui(&bridge);
        for (const QString& step : steps)
            Step(gui, step);
        QCOMPARE(Log(), conference);
        QCOMPARE(gui.Statuses(), answers);
        bool inProgress = false, timer = false;
        QCOMPARE(int(StateOf(gui, &inProgress, &timer)), state);
        const bool waiting = state == ZDFeccFsm::FeccReceivedControlRequest;
        QCOMPARE(inProgress, waiting);
        // The timer lives exactly while the hand-shake waits.
        QCOMPARE(timer, waiting);
    }

    // Random scripts of opening and closing pads, pin results (confirmed, failed, for someone
    // else), the participant leaving and time passing; each ends by closing the pad. Every pin
    // is followed by its unpin, nothing is unpinned that was not pinned first, and the layout
    // ends as it began.
    void RandomScriptsLeaveNothingPinned()
    {
        const QStringList people{QStringLiteral("scip:a@r"), QStringLiteral("scip:b@r"), QStringLiteral("scip:c@r")};
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int run = 0; run < 150; ++run) {
            const bool queryFails = random.bounded(5) == 0;
            ScriptConference(3 + int(random.bounded(6)), random.bounded(2) == 1, queryFails);
            int startLimit;
            bool startPreferred;
            {
                std::lock_guard<std::mutex> g(Conf().lock);
                startLimit = Conf().limit;
                startPreferred = Conf().preferred;
            }
            ZDZivraClientPlugIn bridge;
            Gui gui(&bridge);
            QStringList steps;
            const int length = 1 + int(random.bounded(10));
            for (int i = 0; i < length; ++i) {
                const QString who = people[int(random.bounded(3))];
                switch (random.bounded(7)) {
                case 0: case 1: steps << "open " + who; break;
                case 2: steps << QStringLiteral("close"); break;
                case 3: steps << "pinned " + who; break;
                case 4: steps << "failed " + who; break;
                case 5: steps << QStringLiteral("clear"); break;
                default: steps << QStringLiteral("advance %1").arg(random.bounded(70000)); break;
                }
            }
            steps << QStringLiteral("close") << QStringLiteral("advance 60000");
            for (const QString& step : steps)
                Step(gui, step);

            const QString context = QStringLiteral("seed %1 run %2: %3 -> %4")
                                        .arg(seed).arg(run).arg(steps.join(QStringLiteral(", ")), Log().join(QStringLiteral(", ")));
            QMap<QString, int> pinned;
            for (const QString& line : Log()) {
                if (line.startsWith(QLatin1String("pin ")))
                    QVERIFY2(++pinned[line.mid(4)] == 1, qPrintable(context));
                else if (line.startsWith(QLatin1String("unpin ")))
                    QVERIFY2(--pinned[line.mid(6)] == 0, qPrintable(context));
            }
            for (auto it = pinned.cbegin(); it != pinned.cend(); ++it)
                QVERIFY2(it.value() == 0, qPrintable(context));
            std::lock_guard<std::mutex> g(Conf().lock);
            QVERIFY2(Conf().limit == startLimit && Conf().preferred == startPreferred, qPrintable(context));
        }
    }
};

QTEST_GUILESS_MAIN(ZDFeccFsmTest)
#include "ZDFeccFsmTest.moc"
