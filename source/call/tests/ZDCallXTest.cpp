// The call window on a real X server (Xvfb with openbox, started by the test): the video area's
// X id as the library receives it through the bridge (the scripted fake library records it), a
// foreign client's child window in it kept through full screen and back, a burst of window-manager
// resizes giving one size message with the size the server reports, and the screen saver kept off
// during the call and let go after both endings. Skipped with a message where Xvfb, openbox,
// xdotool, xwininfo or python3-xlib is missing.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/os/ZDScreenSaver.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"};

QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QSize XSize(WId id)
{
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
    const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
    return w.hasMatch() && h.hasMatch() ? QSize(w.captured(1).toInt(), h.captured(1).toInt()) : QSize();
}

QList<quint64> XChildren(WId id)
{
    QList<quint64> children;
    const QString tree = Run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(id)});
    const QStringList lines = tree.split(QLatin1Char('\n'));
    bool inChildren = false;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("child")) && line.contains(QLatin1Char(':'))) {
            inChildren = true;
            continue;
        }
        const auto m = QRegularExpression(QStringLiteral("^\\s+(0x[0-9a-f]+)")).match(line);
        if (inChildren && m.hasMatch())
            children << m.captured(1).toULongLong(nullptr, 16);
    }
    return children;
}

// The whole screen as a PNG artefact (xwd, ImageMagick), when both are there.
void Screenshot(const QString& name)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return;
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    const QString path = QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name;
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- '%1'").arg(path)});
}

// The window id the library was last given.
uint32_t RegisteredWindow()
{
    uint32_t received = 0;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_REQUEST && record.number == ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW &&
            record.bytes.size() >= sizeof received)
            std::memcpy(&received, record.bytes.data(), sizeof received);
    return received;
}

}  // namespace

class ZDCallXTest : public QObject
{
    Q_OBJECT

private slots:
    void TheScreenSaverIsOffOnlyDuringTheCall_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("the user ends it") << 0;
        QTest::newRow("the far end hangs up") << 1;
        QTest::newRow("the server ends it") << 2;
        QTest::newRow("the window goes without an ending") << 3;
    }

    void TheScreenSaverIsOffOnlyDuringTheCall()
    {
        QFETCH(int, ending);
        auto* window = new ZDCallWindow(nullptr, nullptr);
        QObject::connect(window, &ZDCallWindow::SendRequest, window, [](ZDRequestResponse* r) { delete r; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
        QVERIFY(!ZDScreenSaverSuppressed());
        window->SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        QVERIFY(ZDScreenSaverSuppressed());
        switch (ending) {
        case 0: window->EndConference(true); break;
        case 1: window->OnConferenceEndedInvoluntarily(ZD_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP); break;
        case 2: window->OnConferenceEndedInvoluntarily(ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED); break;
        default: break;
        }
        if (ending != 3)
            QVERIFY(!ZDScreenSaverSuppressed());
        delete window;
        QVERIFY(!ZDScreenSaverSuppressed());
    }

    // The full-screen copies of the indicators stand at the window's lower right, as the window
    // manager and an outside client see them.
    void FullScreenIndicatorsStandAtTheLowerRight()
    {
        ZDCallWindow window(nullptr, nullptr);
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        window.ToggleFullScreenSecured(true);
        window.ToggleFullScreenRecording(true);
        window.ToggleFullScreenWebcasting(true);
        window.ToggleFullScreenAlarm(true);
        window.ToggleFullScreenRecording(true);  // replaces, never doubles
        const int offsets[] = {50, 90, 130, 170};
        for (int i = 0; i < 4; ++i) {
            ZDCallWindowWidget* copy = window.GetFullScreenIndicator(i);
            QVERIFY(copy);
            QVERIFY(QTest::qWaitForWindowExposed(copy, 30000));
            const QPoint expected = window.mapToGlobal(QPoint(window.width() - offsets[i], window.height() - 40));
            const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(copy->winId())});
            const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(info);
            const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
            QVERIFY2(x.hasMatch() && y.hasMatch(), qPrintable(info));
            QTRY_COMPARE(copy->frameGeometry().topLeft(), expected);
            std::printf("indicator %d at (%s, %s), the window's lower right less (%d, 40): (%d, %d)\n", i,
                        qPrintable(x.captured(1)), qPrintable(y.captured(1)), offsets[i], expected.x(), expected.y());
        }
        int copies = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            copies += w->objectName() == QStringLiteral("fullScreenIndicator1") && w->isVisible();
        QCOMPARE(copies, 1);
        window.ClearFullScreenIndicators();
        for (int i = 0; i < 4; ++i)
            QVERIFY(!window.GetFullScreenIndicator(i));
    }

    // The library reports the pointer's moves over the video (1020, kind 2); the first one shows
    // the floating toolbar while the real pointer is over the video (a quick move brings it), and
    // one in twenty hides it once the pointer left.
    void MovesOverTheVideoShowAndHideTheFloatingToolbar()
    {
        ZDCallWindow window(nullptr, nullptr);
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        window.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 30000);
        ZDFloatingToolbar* bar = window.GetFloatingToolbar();
        QVERIFY(bar && !bar->IsShown());
        const auto moves = [&window](int n) {
            for (int i = 0; i < n; ++i) {
                auto* move = new ZDRequestResponseVideoWidgetMouseEvent;
                move->mouseEvent = 2;
                window.OnResponse(move);
            }
        };
        const QPoint centre = window.GetVideoWidget()->mapToGlobal(window.GetVideoWidget()->rect().center());
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                                QString::number(centre.y())}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, 30000);
        moves(1);
        QVERIFY(bar->IsShown());
        QCOMPARE(bar->geometry(), window.GetFloatingToolbarRect());
        QPointer<ZDFloatingToolbar> shown = bar;
        QTRY_VERIFY_WITH_TIMEOUT(!shown || shown->Opacity() >= 0.89, 30000);
        Screenshot(QStringLiteral("call-window-floating-toolbar.png"));
        // Bursts of leaves and focus-outs (the pointer crossing nested widgets): the toolbar stays
        // while the pointer is over the window, and goes once it is elsewhere.
        const auto leaves = [&window] {
            for (QWidget* target : {static_cast<QWidget*>(&window), window.GetVideoWidget()})
                for (int i = 0; i < 5; ++i) {
                    QEvent leave(QEvent::Leave);
                    QApplication::sendEvent(target, &leave);
                    QFocusEvent focusOut(QEvent::FocusOut);
                    QApplication::sendEvent(target, &focusOut);
                }
        };
        const auto away = [] {
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1020"),
                                                                    QStringLiteral("5")}),
                     0);
            QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), QPoint(1020, 5), 30000);
        };
        leaves();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(bar->IsShown());
        away();
        leaves();
        QTRY_VERIFY_WITH_TIMEOUT(!window.GetFloatingToolbar() || !window.GetFloatingToolbar()->IsShown(), 30000);
        // Back over the video: shown again, and the library's moves hide it once the pointer left.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                                QString::number(centre.y())}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, 30000);
        moves(1);
        QVERIFY(window.GetFloatingToolbar() && window.GetFloatingToolbar()->IsShown());
        away();
        moves(20);
        QTRY_VERIFY_WITH_TIMEOUT(!window.GetFloatingToolbar() || !window.GetFloatingToolbar()->IsShown(), 30000);
        window.EndConference(true);
    }

    void TheLibraryHostsItsWindowsInTheVideoArea()
    {
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZivraClientFakeReset();
        ZDZivraClientPlugIn bridge;
        ZDCallWindow window(nullptr, nullptr);
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        QSignalSpy changed(&window, &ZDCallWindow::VideoWindowChanged);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QWidget* video = window.GetVideoWidget();
        QVERIFY(bridge.RegisterCallWindow(video, window.GetVideoRect()));
        const WId id = video->winId();
        QCOMPARE(quint64(RegisteredWindow()), quint64(id));
        // Only the video area is native: the window's own X window holds it through Qt's frame.
        QVERIFY(window.winId() != id);
        QCOMPARE(XSize(id), video->size());

        // A foreign client's window made a child of the video area, as the renderer's tiles are.
        QProcess child;
        child.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys, Xlib.display\n"
                                    "d = Xlib.display.Display()\n"
                                    "p = d.create_resource_object('window', int(sys.argv[1]))\n"
                                    "w = p.create_window(0, 0, 160, 90, 0, d.screen().root_depth)\n"
                                    "w.map(); d.sync()\n"
                                    "print(w.id, flush=True)\n"
                                    "sys.stdin.read()\n"),
                     QString::number(id)});
        QVERIFY(child.waitForReadyRead(60000));
        const quint64 tile = child.readLine().trimmed().toULongLong();
        QVERIFY(tile != 0);
        QVERIFY(XChildren(id).contains(tile));
        window.showFullScreen();
        QTRY_VERIFY_WITH_TIMEOUT(window.isFullScreen(), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(video->winId(), id);
        QVERIFY(XChildren(id).contains(tile));
        window.showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isFullScreen(), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(video->winId(), id);
        QVERIFY(XChildren(id).contains(tile));
        QCOMPARE(changed.count(), 0);
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(30000));
    }

    void ABurstOfWindowManagerResizesGivesOneSizeMessage()
    {
        ZDCallWindow window(nullptr, nullptr);
        QList<QSize> sizes;
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [&sizes](ZDRequestResponse* r) {
            if (r->GetType() == ZD_REQUEST_TYPE_RESIZE_VIDEO) {
                auto* resize = static_cast<ZDRequestResponseResizeVideo*>(r);
                sizes << QSize(resize->width, resize->height);
            }
            delete r;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QTRY_VERIFY(!window.DelayedResizeTimer()->isActive());
        sizes.clear();
        // Twenty sizes from one xdotool, while this process's event loop does not run.
        QStringList arguments;
        const QString id = QString::number(window.winId());
        for (int i = 0; i < 20; ++i)
            arguments << QStringLiteral("windowsize") << id << QString::number(500 + 10 * i) << QString::number(400 + 5 * i);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
        // The window manager applies them at its own pace: this process waits, its event loop
        // still not running, until the server has the last size (every notice is then queued).
        const QString last = QStringLiteral("xwininfo -id %1 | grep -q 'Width: 690' && xwininfo -id %1 | grep -q 'Height: 495'").arg(id);
        QCOMPARE(QProcess::execute(QStringLiteral("timeout"),
                                   {QStringLiteral("60"), QStringLiteral("sh"), QStringLiteral("-c"),
                                    QStringLiteral("until %1; do :; done").arg(last)}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.size() == QSize(690, 495), 30000);
        QTRY_COMPARE(sizes.size(), 1);
        QTRY_VERIFY(!window.DelayedResizeTimer()->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(sizes.first(), XSize(window.GetVideoWidget()->winId()));
        std::printf("1008 after 20 resizes: %dx%d, VideoContent by xwininfo %dx%d\n", sizes.first().width(),
                    sizes.first().height(), XSize(window.GetVideoWidget()->winId()).width(),
                    XSize(window.GetVideoWidget()->winId()).height());
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the call window under X is not tested\n", tool);
            return 0;
        }
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import Xlib")}) != 0) {
        std::printf("SKIP: python3-xlib is not installed: the call window under X is not tested\n");
        return 0;
    }
    // Settings, logs and the desktop helpers' files in a home of the test's own.
    ZDTestHome home;
    if (!home.Enter())
        return 1;
    // The X server's own screen saver, not a session bus's.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1024x768x24", 30))
        return 1;
    QApplication app(argc, argv);
    ZDCallXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallXTest.moc"
