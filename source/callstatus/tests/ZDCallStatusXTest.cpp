// The "Conference Status" window on a real X server (Xvfb 1280 x 800 with openbox, started by the
// test): shown in a call with figures of three participants and the dial on its way, the window
// keeps its fixed size under the window manager, and a screenshot of it is kept as an artefact
// (statistics-window.png). Skipped with a message where Xvfb, openbox, xwd or ImageMagick is
// missing.
#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTableWidget>
#include <QtTest>
#include <cstdio>

#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/callstatus/ZDCallStatisticsWindow.h"
#include "source/callstatus/ZDCallStatisticsWindowCPUGuage.h"
#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/KemTestPath.h"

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

const char* const kTools[] = {"Xvfb", "openbox", "xwd", "convert"};

QSharedPointer<ZDParticipantStatistics> Participant(const QString& name, int w, int h, int kbps)
{
    auto p = QSharedPointer<ZDParticipantStatistics>::create();
    p->displayName = name;
    p->uri = QStringLiteral("scip:%1@example.test").arg(name.toLower());
    p->videoWidth = w;
    p->videoHeight = h;
    p->videoReceiveKbps = kbps;
    p->audioReceiveKbps = 40;
    p->firs = 1;
    p->nacks = 3;
    p->frameRateReceived = 30;
    p->frameRateDecoded = 30;
    p->frameRateRendered = 29;
    return p;
}

}  // namespace

class ZDCallStatusXTest : public QObject
{
    Q_OBJECT

private slots:
    void WindowInACall()
    {
        TestController controller;
        controller.SetAction(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        ZDCallStatisticsWindow window(nullptr, &controller);
        window.SetRememberBounds(false);
        QObject::connect(&window, &ZDCallStatisticsWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        auto* s = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET);
        s->availableSendKbps = 1450;
        s->totalSendKbps = 612;
        s->videoSendKbps = 540;
        s->audioSendKbps = 64;
        s->applicationSendKbps = 8;
        s->availableReceiveKbps = 2400;
        s->totalReceiveKbps = 1210;
        s->videoReceiveKbps = 1100;
        s->audioReceiveKbps = 96;
        s->applicationReceiveKbps = 14;
        s->sendMaximumKbps = 1000;
        s->receiveMaximumKbps = -1;
        s->encodeWidth = 640;
        s->encodeHeight = 360;
        s->frameRates[0] = 30;
        s->frameRates[1] = 30;
        s->frameRates[2] = 15;
        s->intraFrames = 3;
        s->firs = 1;
        s->nacks = 12;
        s->mediaRoundTripMs = 24;
        s->encoderLayers[0] = 2;
        s->encoderLayers[1] = 3;
        s->videoNormalQueue = {8, 1904, 610, 0};
        s->applicationNormalQueue = {2, 40, 12, 0};
        s->videoRetransmitDelay = 5;
        s->videoRetransmitPackets = 7;
        s->audioStatistic = -18;
        s->cpuUtilisation = 46;
        s->AddParticipant(Participant(QStringLiteral("Bob"), 320, 180, 280));
        s->AddParticipant(Participant(QStringLiteral("Cy"), 640, 360, 520));
        s->AddParticipant(Participant(QStringLiteral("Dee"), 1280, 720, 300));
        window.OnResponse(s);
        // The dial on its way up (its steps, not the wall clock).
        for (int i = 0; i < 46; ++i)
            window.Gauge()->OnTimerTick();
        QCOMPARE(window.Gauge()->Shown(), 46);
        QCOMPARE(window.findChild<QTableWidget*>(QStringLiteral("tableParticipants"))->rowCount(), 3);
        QTRY_COMPARE(window.frameGeometry().size() - (window.frameGeometry().size() - window.size()), QSize(1092, 570));
        QCOMPARE(window.size(), QSize(1092, 570));
        QTest::qWait(200);  // the server draws what the client sent: a short settle before the capture
        const QString file = QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/statistics-window.png");
        QFile::remove(file);
        ZDTestScreenshot(window.frameGeometry(), file);
        QVERIFY(QFileInfo(file).size() > 0);
        window.hide();
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the window under X is not tested\n", tool);
            return 0;
        }
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1280x800x24", 30))
        return 1;
    QApplication app(argc, argv);
    ZDCallStatusXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallStatusXTest.moc"
