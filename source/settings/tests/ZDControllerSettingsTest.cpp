// The settings controller: the change lines of the configuration items, the queue against the real
// bridge over the scripted client library, the gate's time-out, overflow valve and stray answers
// against a bridge double, the one-time values and an orderly stop. Every log record of the run is
// checked for the test's passwords (as written, in hexadecimal and in base64).
#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/settings/ZDControllerSettings.h"
#include "source/settings/ZDControllerSettingsPrivate.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDRunAtStartupManager.h"
#include "source/shell/ZDThreadSanitizer.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

const char* const kProxyPassword = "Pr0xy-S3cret!";
const char* const kHomePassword = "H0me-P4ss#42";

struct LogLine
{
    QString text;
    QString thread;
};

QList<LogLine> Logged()
{
    QList<LogLine> lines;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
        if (record.kind != ZIVRA_FAKE_LOG)
            continue;
        const QString full = QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
        lines.append({full.section(QLatin1Char('\t'), 0, 0), full.section(QLatin1Char('\t'), 1).remove(QLatin1Char('[')).remove(QLatin1Char(']'))});
    }
    return lines;
}

QStringList LoggedTexts()
{
    QStringList texts;
    for (const LogLine& line : Logged())
        texts << line.text;
    return texts;
}

// The first record holding a test password in any of its forms, or "".
QString SecretInLog()
{
    QList<QByteArray> forms;
    for (const char* secret : {kProxyPassword, kHomePassword}) {
        const QByteArray bytes(secret);
        forms << bytes << bytes.toHex() << bytes.toHex().toUpper() << bytes.toBase64();
    }
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
        if (record.kind != ZIVRA_FAKE_LOG)
            continue;
        const QByteArray text(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
        for (const QByteArray& form : forms)
            if (text.contains(form))
                return QString::fromUtf8(text);
    }
    return QString();
}

ZDDeviceEntry Device(const char* name, const char* label = "", bool recommended = false)
{
    ZDDeviceEntry entry;
    entry.name = QLatin1String(name);
    entry.label = QLatin1String(label);
    entry.recommended = recommended;
    return entry;
}

Carrier* Request(int operation, QObject* owner)
{
    auto* request = new Carrier;
    request->operation = operation;
    request->owner = owner;
    return request;
}

// One step of a change-line case: a response applied or a save compared.
struct Step
{
    bool outgoing;
    std::function<void(Carrier&)> fill;
};

// Stands for the controller: takes the answers made by the settings controller.
class ControllerDouble : public QObject
{
    Q_OBJECT

public:
    QList<ZDRequestResponse*> answers;
    ~ControllerDouble() override { qDeleteAll(answers); }

public slots:
    void OnPlugInResponse(ZDRequestResponse* response) { answers.append(response); }
};

}  // namespace

Q_DECLARE_METATYPE(QList<Step>)

class ZDControllerSettingsTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;
    // How the running twenty-request case hands an answer back (GUI thread).
    std::function<void(ZDRequestResponse*)> answer;

    // Queues twenty requests of three windows, fewer than ten waiting at any time (so that the
    // overflow valve stays shut); send carries each request to a bridge whose answer comes back
    // through answer. Then checks order, one at a time, the worker thread and the log lines.
    void TwentyRequests(const std::function<void(ZDRequestResponse*)>& send)
    {
        ControllerDouble controller;
        ZDControllerSettings settings(&controller);
        QObject windows[3];
        QList<int> queued, handedOn, answered;
        int inFlight = 0;
        int mostInFlight = 0;
        const auto queueNext = [&] {
            const int i = queued.size();
            if (i == 20)
                return;
            Carrier* request = Request(i % 4 == 3 ? ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET : i % 5, &windows[i % 3]);
            queued.append(request->GetId());
            settings.AddQueue(request);
        };
        connect(&settings, &ZDControllerSettings::SendRequest, this, [&](ZDRequestResponse* request) {
            ZD_TSAN_ACQUIRE(request);
            QVERIFY(static_cast<Carrier*>(request)->fromSettingsController);
            handedOn.append(request->GetId());
            mostInFlight = qMax(mostInFlight, ++inFlight);
            send(request);
        });
        answer = [&](ZDRequestResponse* response) {
            --inFlight;
            answered.append(response->GetId());
            settings.HandleGetSetResponse(static_cast<Carrier*>(response));
            delete response;
            queueNext();
        };
        for (int i = 0; i < 9; ++i)
            queueNext();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 20, 20000);
        answer = nullptr;
        QCOMPARE(handedOn, queued);
        QCOMPARE(answered, queued);
        QCOMPARE(mostInFlight, 1);

        const QList<LogLine> log = Logged();
        QList<int> processedAt, answeredAt;
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].text.startsWith(QLatin1String("-----Getting processed------ "))) {
                QCOMPARE(log[i].thread, QStringLiteral("ZDControllerSettings"));
                processedAt.append(i);
            } else if (log[i].text.startsWith(QLatin1String("-----Response received for------ "))) {
                answeredAt.append(i);
            }
        }
        QCOMPARE(processedAt.size(), 20);
        QCOMPARE(answeredAt.size(), 20);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(log[processedAt[i]].text, QStringLiteral("-----Getting processed------ ID=(%1) (Type=(1017)").arg(queued[i]));
            if (i > 0)
                QVERIFY2(answeredAt[i - 1] < processedAt[i], "a request left before the answer to the previous one");
        }
        QVERIFY(LoggedTexts().contains(QStringLiteral("-----AddQueue ------ ID=(%1) (Type=(1017) (QueueSize=(0)").arg(queued[0])));
        QCOMPARE(LoggedTexts().filter(QRegularExpression(QStringLiteral("^-----AddQueue ------ ID=\\(\\d+\\) \\(Type=\\(1017\\) \\(QueueSize=\\(\\d+\\)$"))).size(), 20);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter());
        qRegisterMetaType<ZDRequestResponse*>("ZDRequestResponse*");
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetControllerSettingsDelays() = ZDControllerSettingsDelays();
    }

    void cleanup()
    {
        const QString leaked = SecretInLog();
        QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("a password reached the log: ") + leaked));
    }

    // The change lines: one per item that differs from the snapshot, in the page's order, values
    // written as the log writes them, passwords never.
    void ChangeLines_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("lines");
        const auto network = [](Carrier& c) {
            c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK;
            c.serverAddress = QStringLiteral("manager.example:17992");
            c.useProxyServer = true;
            c.webProxyUserName = QStringLiteral("alice");
            c.webProxyPassword = QLatin1String(kProxyPassword);
            c.portalPassword = QLatin1String(kHomePassword);
        };
        QTest::newRow("first network answer")
            << QList<Step>{{false, network}}
            << QStringList{"... Settings... : (NetworkHomeServerAndPort) changed from() to (manager.example:17992))",
                           "... Settings... : (NetworkWebProxyUsername) changed from() to (alice))",
                           "... Settings... : (NetworkWebProxyPassword) changed from XXXX to YYYY)",
                           "... Settings... : (NetworkUseProxyServer) changed from(0) to (1))",
                           "... Settings... : (NetworkHomeServerPassword) changed from XXXX to YYYY)"};
        QTest::newRow("the same answer twice") << QList<Step>{{false, network}, {false, network}}
                                               << QStringList{"... Settings... : (NetworkHomeServerAndPort) changed from() to (manager.example:17992))",
                                                              "... Settings... : (NetworkWebProxyUsername) changed from() to (alice))",
                                                              "... Settings... : (NetworkWebProxyPassword) changed from XXXX to YYYY)",
                                                              "... Settings... : (NetworkUseProxyServer) changed from(0) to (1))",
                                                              "... Settings... : (NetworkHomeServerPassword) changed from XXXX to YYYY)"};
        QTest::newRow("save: user name and password masked, then its answer is quiet")
            << QList<Step>{{true,
                            [](Carrier& c) {
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
                                c.webProxyUserName = QStringLiteral("bob");
                                c.webProxyPassword = QLatin1String(kProxyPassword);
                                c.proxyServerPort = 3128;
                                c.osEchoCancellation = true;
                                c.ringtoneDevice = QStringLiteral("Speaker %2 %3");
                            }},
                           {false, [](Carrier& c) {
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK;
                                c.webProxyUserName = QStringLiteral("bob");
                                c.webProxyPassword = QLatin1String(kProxyPassword);
                                c.proxyServerPort = 3128;
                            }}}
            << QStringList{"... Settings... : (NetworkWebProxyUsername) changing from XXXX to YYYY)",
                           "... Settings... : (NetworkWebProxyPassword) changing from XXXX to YYYY)",
                           "... Settings... : (NetworkProxyServerPort) changing from(0) to (3128))",
                           "... Settings... : (OSEchoCancellation) changing from(0) to (1))",
                           "... Settings... : (OptionsRingingDeviceName) changing from() to (Speaker %2 %3))"};
        QTest::newRow("status: decimal and a value that is no number")
            << QList<Step>{{false,
                            [](Carrier& c) {
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS;
                                c.currentUser = QStringLiteral("Ann");
                                c.totalVideoResolution = 1.25f;
                                c.secureConnection = 2;
                            }},
                           {false, [](Carrier& c) {
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS;
                                c.currentUser = QStringLiteral("Ann");
                                c.totalVideoResolution = std::numeric_limits<float>::quiet_NaN();
                                c.secureConnection = 2;
                            }}}
            << QStringList{"... Settings... : (StatusCurrentUserInfo) changed from() to (Ann))",
                           "... Settings... : (StatusCurrentConferenceHDResolution) changed from(0) to (1.25))",
                           "... Settings... : (StatusCurrentSecureConnectionState) changed from(0) to (2))",
                           "... Settings... : (StatusCurrentConferenceHDResolution) changed from(1.25) to (nan))"};
        QTest::newRow("device lists by their joined names")
            << QList<Step>{{false,
                            [](Carrier& c) {
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES;
                                c.SetCameras({Device("A")});
                                c.SetMicrophones({Device("M1"), Device("M2")});
                                c.autoGainControl = true;
                            }},
                           {false,
                            [](Carrier& c) {  // the label alone changed: not seen
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES;
                                c.SetCameras({Device("A", "other label", true)});
                                c.SetMicrophones({Device("M2"), Device("M1")});
                                c.autoGainControl = true;
                            }},
                           {false, [](Carrier& c) {  // the same field in the options: already known
                                c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS;
                                c.autoGainControl = true;
                                c.SetRingtoneDevices({Device("Bell")});
                            }}}
            << QStringList{"(DevicesMicrophones) changed from() to (M1;M2;)", "(DevicesCameras) changed from() to (A;)",
                           "... Settings... : (DevicesAutoAdjustMicrophoneLevel) changed from(0) to (1))",
                           "(DevicesMicrophones) changed from(M1;M2;) to (M2;M1;)", "(RingDevices) changed from() to (Bell;)"};
        QList<Step> reports;
        for (int type : {5, 6, 7, 8, 10, 42})
            reports.append({false, [type](Carrier& c) {
                                c.operation = type;
                                c.currentUser = QStringLiteral("x");
                                c.webProxyPassword = QLatin1String(kProxyPassword);
                            }});
        reports.append({false, [](Carrier& c) {
                            c.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
                            c.autoAnswer = true;
                        }});
        QTest::newRow("reports, field changes and save answers change nothing")
            << reports
            << QStringList{"Unknown configuration type = 5",  "Unknown configuration type = 6", "Unknown configuration type = 7",
                           "Unknown configuration type = 8",  "Unknown configuration type = 10",
                           "Unknown configuration type = 42"};
    }

    void ChangeLines()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, lines);
        ZDControllerSettingsPrivate d;
        for (const Step& step : steps) {
            Carrier carrier;
            step.fill(carrier);
            std::lock_guard<std::mutex> guard(d.snapshotLock);
            if (step.outgoing)
                d.LogPossibleChanges(carrier);
            else
                d.UpdateResponse(&carrier);
        }
        QCOMPARE(LoggedTexts(), lines);
    }

    // Twenty reads and saves from three windows through the real bridge over the scripted client
    // library: each leaves the "ZDControllerSettings" thread marked, in the order queued, only
    // after the answer to the one before; the log shows ID, Type and QueueSize. (Not under
    // ThreadSanitizer: the hop to the bridge's thread goes through Qt's event queue, which it
    // cannot follow; the same traffic with a bridge double on the GUI thread is, below.)
    void QueueThroughTheBridge()
    {
        ZDZivraClientPlugIn bridge;
        connect(&bridge, &ZDZCPBase::SendPlugInResponse, this, [this](ZDRequestResponse* response) {
            QCOMPARE(response->GetStatus(), 1);  // the bridge answers every read and save with 1
            answer(response);
        });
        TwentyRequests([&bridge](ZDRequestResponse* request) {
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        });
    }

    // The same with a bridge double that answers each request from the GUI thread's event loop.
    void QueueThroughABridgeDouble()
    {
        TwentyRequests([this](ZDRequestResponse* request) {
            QTimer::singleShot(0, this, [this, request] {
                request->SetStatus(1);
                answer(request);
            });
        });
    }

    // A request the bridge swallows frees the gate after the (shortened) time-out: its requester
    // gets status 2 under its id, and the next request goes on. Its late answer is a stray.
    void SwallowedRequestTimesOut()
    {
        ZDGetControllerSettingsDelays().answerTimeoutMs = 50;
        ControllerDouble controller;
        ZDControllerSettings settings(&controller);
        QObject window;
        QList<Carrier*> handedOn;
        connect(&settings, &ZDControllerSettings::SendRequest, this,
                [&](ZDRequestResponse* request) {
                    ZD_TSAN_ACQUIRE(request);
                    handedOn.append(static_cast<Carrier*>(request));
                });
        Carrier* swallowed = Request(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, &window);
        Carrier* next = Request(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK, &window);
        const int swallowedId = swallowed->GetId();
        settings.AddQueue(swallowed);
        settings.AddQueue(next);
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 2, 10000);
        QCOMPARE(handedOn[0], swallowed);
        QCOMPARE(handedOn[1], next);
        // The next one, never answered either, may time out too by now.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.answers.isEmpty(), 10000);
        auto* failed = static_cast<Carrier*>(controller.answers[0]);
        QCOMPARE(failed->GetId(), swallowedId);
        QCOMPARE(failed->GetStatus(), 2);
        QCOMPARE(failed->owner, &window);
        QCOMPARE(failed->operation, int(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS));
        QVERIFY(LoggedTexts().contains(
            QStringLiteral("-----No response within 50 ms for------ ID=(%1) (Type=(1017): unlocking").arg(swallowedId)));

        // The late answer of the swallowed one is a stray now; the answer of the next one is not.
        settings.HandleGetSetResponse(swallowed);
        QVERIFY(LoggedTexts().contains(
            QStringLiteral("-----Response received which does not belong here------ ID=(%1) (Type=(1017)").arg(swallowedId)));
        delete swallowed;
        delete next;
    }

    // Nothing answers: the eleventh waiting request opens the gate once (the oldest waiting one
    // goes), and a marked answer to another id does not open it.
    void OverflowValveAndStrayAnswers()
    {
        ZDGetControllerSettingsDelays().answerTimeoutMs = 3600 * 1000;
        ControllerDouble controller;
        ZDControllerSettings settings(&controller);
        QList<Carrier*> handedOn;
        connect(&settings, &ZDControllerSettings::SendRequest, this,
                [&](ZDRequestResponse* request) {
                    ZD_TSAN_ACQUIRE(request);
                    handedOn.append(static_cast<Carrier*>(request));
                });
        QList<Carrier*> queued;
        for (int i = 0; i < 12; ++i)
            queued.append(Request(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS, nullptr));
        settings.AddQueue(queued[0]);
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 1, 10000);

        // A stray marked answer: logged, and the gate stays shut.
        Carrier stray;
        stray.operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS;
        stray.fromSettingsController = true;
        settings.HandleGetSetResponse(&stray);
        for (int i = 1; i <= 10; ++i)
            settings.AddQueue(queued[i]);
        QVERIFY(LoggedTexts().filter(QStringLiteral("and therefore unlocking")).isEmpty());
        settings.AddQueue(queued[11]);
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 2, 10000);
        QCOMPARE(handedOn[1], queued[1]);
        QCOMPARE(LoggedTexts().filter(QStringLiteral("and therefore unlocking")),
                 QStringList{QStringLiteral("-----(QueueSize=(11) and therefore unlocking")});
        QCOMPARE(LoggedTexts().filter(QStringLiteral("(QueueSize=(10)")).size(), 1);

        // The answer to the one in flight lets exactly one more go.
        settings.HandleGetSetResponse(queued[1]);
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 3, 10000);
        QCOMPARE(handedOn[2], queued[2]);
        QVERIFY(LoggedTexts().contains(
            QStringLiteral("-----Response received which does not belong here------ ID=(%1) (Type=(1017)").arg(stray.GetId())));
        // Destroyed with requests waiting and one in flight: it stops, and frees what waits.
        for (Carrier* request : handedOn)
            delete request;
    }

    // The one-time values: the autostart entry removed when asked; a password (field 1) and the
    // sharing switch (field 3) sent at once, marked, on the caller's thread; nothing for -1 and "".
    void OneTimeSettings()
    {
        ZDRunAtStartupManager autostart(nullptr, QStringLiteral("/opt/zivra/bin/ZivraDesktop"));
        autostart.EnableRunAtStartup();
        QVERIFY(QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {ZDRunAtStartupManager::EntryPath()});
        if (validate.waitForFinished(30000))
            QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        else
            qWarning("desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils): entry not validated");

        ControllerDouble controller;
        ZDControllerSettings settings(&controller);
        QList<Carrier*> sent;
        connect(&settings, &ZDControllerSettings::SendRequest, this,
                [&](ZDRequestResponse* request) { sent.append(static_cast<Carrier*>(request)); }, Qt::DirectConnection);
        settings.ApplyOneTimeSettings(false, QString(), -1);
        QVERIFY(sent.isEmpty());
        QVERIFY(QFile::exists(ZDRunAtStartupManager::EntryPath()));

        settings.ApplyOneTimeSettings(true, QLatin1String(kProxyPassword), 0);
        QVERIFY(!QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0]->operation, int(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET));
        QCOMPARE(sent[0]->fieldSelector, 1);
        QCOMPARE(sent[0]->webProxyPassword, QLatin1String(kProxyPassword));
        QVERIFY(sent[0]->fromSettingsController);
        QCOMPARE(sent[1]->fieldSelector, 3);
        QCOMPARE(sent[1]->appShareEnabled, false);
        QVERIFY(sent[1]->fromSettingsController);
        settings.ApplyOneTimeSettings(false, QString(), 7);
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[2]->appShareEnabled, true);
        qDeleteAll(sent);
    }
};

QTEST_MAIN(ZDControllerSettingsTest)
#include "ZDControllerSettingsTest.moc"
