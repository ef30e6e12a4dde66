// The call window's controls on a real X server with two heads side by side: Xorg with the dummy
// video driver, its outputs set by xrandr to 1920 x 1080 at (0, 0) and 1280 x 1024 at (1920, 0)
// (RandR monitors, which Qt and `xrandr --listmonitors` both see), openbox as window manager.
// xdotool moves and clicks the pointer (XTEST), geometry is read back with xwininfo, screenshots
// (xwd, ImageMagick) go to the artefacts folder; the share lists come from windows a python3-xlib
// helper shows. One server for every case. Skipped with a message where a tool is missing or
// Xorg cannot be started (it needs root here).
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/os/ZDCompositor.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDivider.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDScreenAppShareManagerBase.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/KemTestPath.h"

namespace {

const char* const kTools[] = {"Xorg", "openbox", "xdotool", "xwininfo", "xrandr", "xwd", "convert", "xprop"};
const char* const kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
const char* const kPython = "/usr/bin/python3";
const QString kButton = QStringLiteral(":images/toolbar/tb_button_reg.png");
const QString kButtonPressed = QStringLiteral(":images/toolbar/tb_button_press.png");
const QRect kHead1(0, 0, 1920, 1080), kHead2(1920, 0, 1280, 1024);

bool Xdotool(const QStringList& arguments)
{
    return ZDTestRunOk(QStringLiteral("xdotool"), arguments);
}

QStringList At(QPoint p)
{
    return {"mousemove", QString::number(p.x()), QString::number(p.y())};
}

bool MoveTo(QPoint p)
{
    return Xdotool(At(p)) && QTest::qWaitFor([&] { return QCursor::pos() == p; }, 5000);
}

// Pressed at one point, released at another, in one xdotool run.
bool PressRelease(QPoint press, QPoint release)
{
    return Xdotool(At(press) + QStringList{"mousedown", "1"} + At(release) + QStringList{"mouseup", "1"});
}

// The window's place on the X server (xwininfo's absolute corner and size).
QRect ServerGeometry(WId window)
{
    const QString out = QString::fromLatin1(ZDTestRun(QStringLiteral("xwininfo"), {"-id", QString::number(window)}));
    auto value = [&](const char* label) {
        const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -99999;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

// What the server shows once the windows painted (for the picture only; nothing is asserted on it).
void Screenshot(const QRect& area, const QString& name)
{
    QCoreApplication::processEvents();
    QTest::qWait(60);
    ZDTestScreenshot(area, QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/x-") + name + ".png");
}

// A drop-down of a chosen width, as wide drop-downs are.
class WideDropDown : public ZDToolBarButtonDropDown
{
public:
    explicit WideDropDown(int w) : ZDToolBarButtonDropDown(nullptr), wide(w) {}
    void Setup(int) override { resize(wide, 120); }
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), height() - 20), QColor(230, 240, 250));
        painter.end();
        ZDToolBarButtonDropDown::paintEvent(event);
    }
    int wide;
};

// A button standing alone at a global place, outside the window manager's hands.
void PlaceAlone(QWidget* w, const QRect& geometry)
{
    w->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    w->setGeometry(geometry);
    w->show();
}

class Host : public ZDCallWindowControlsHost
{
public:
    Host() { Install(this); }
    ~Host() override { Install(nullptr); }
    void SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase>) override {}
    QSharedPointer<ZDScreenAppShareManagerBase> GetMultiShareManager() override { return {}; }
    void RaiseCallWindow() override {}
};

}  // namespace

class ZDCallWindowControlsXTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::screens()[0]->geometry(), kHead1);
        QCOMPARE(QGuiApplication::screens()[1]->geometry(), kHead2);
    }

    // Buttons at the left and right edges of each head open a drop-down through the arrow zone
    // (a press, no click): it stays inside the head's available area and its pointer stands over
    // the button's centre. One wider than the head spans the head; without keep-on-screen it keeps
    // the place the button gives it.
    void DropDownStaysOnItsHead_data()
    {
        QTest::addColumn<int>("head");
        QTest::addColumn<bool>("leftEdge");
        QTest::addColumn<int>("dropWidth");
        QTest::addColumn<bool>("keep");
        for (int head = 0; head < 2; ++head)
            for (bool left : {true, false}) {
                const char* edge = left ? "left" : "right";
                QTest::addRow("head %d %s", head + 1, edge) << head << left << 700 << true;
                QTest::addRow("head %d %s, wider than the head", head + 1, edge) << head << left << 2000 << true;
                QTest::addRow("head %d %s, wider, not kept", head + 1, edge) << head << left << 2000 << false;
            }
    }
    void DropDownStaysOnItsHead()
    {
        QFETCH(int, head);
        QFETCH(bool, leftEdge);
        QFETCH(int, dropWidth);
        QFETCH(bool, keep);
        QScreen* screen = QGuiApplication::screens()[head];
        const QRect area = screen->availableGeometry();
        ZDToolBarButton button(ZD_TB_CALL_WINDOW_BTN_SHARE, 1, kButton, kButtonPressed);
        const QRect place(leftEdge ? area.left() : area.right() - 54, area.bottom() - 150, 55, 47);
        PlaceAlone(&button, place);
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        WideDropDown drop(dropWidth);
        drop.SetKeepOnScreen(keep);
        button.AddDropDown(&drop, true);
        QSignalSpy clicks(&button, &ZDToolBarButton::ButtonClicked);
        const QPoint arrow = place.topLeft() + QPoint(27, 12);
        QVERIFY(MoveTo(arrow));
        QVERIFY(PressRelease(arrow, arrow));
        QTRY_VERIFY(drop.isVisible());
        const int shownWidth = dropWidth > area.width() && keep ? area.width() : dropWidth;
        QTRY_COMPARE(ServerGeometry(drop.winId()).size(), QSize(shownWidth, 140));
        const QRect shown = ServerGeometry(drop.winId());
        const int centre = place.left() + 27;
        const int unshiftedLeft = int(centre - dropWidth * 0.5 + 1.0);
        if (keep) {
            QVERIFY2(area.contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
            if (dropWidth < area.width())
                QCOMPARE(shown.left(), leftEdge ? area.left() : area.right() - (dropWidth - 1));
            else
                QCOMPARE(shown.left(), area.left());
            const int shift = int(shown.left() + shown.width() * 0.5) - int(unshiftedLeft + dropWidth * 0.5);
            QCOMPARE(drop.ArrowOffset(), -shift);
        } else {
            QCOMPARE(shown.left(), unshiftedLeft);
            QCOMPARE(drop.ArrowOffset(), 0);
        }
        // The pointer's tip, over the button's centre (the one-pixel lean of the centring).
        QVERIFY(std::abs(int(shown.left() + shown.width() * 0.5) + drop.ArrowOffset() - centre) <= 1);
        QCOMPARE(shown.bottom(), place.top() - 9);
        Screenshot(shown.united(place).adjusted(-10, -10, 10, 10).intersected(QRect(0, 0, 3200, 1080)),
                   QStringLiteral("drop-down-%1-%2-%3%4").arg(head + 1).arg(leftEdge ? "left" : "right").arg(dropWidth).arg(keep ? "" : "-not-kept"));
        // No compositor on this server: the drop-down is cut to its body and pointer (the band
        // beside the pointer would show black).
        if (!ZDCompositingActive()) {
            const QRegion shape = drop.mask();
            const int w = drop.width(), h = drop.height();
            const int tip = int(w * 0.5 + drop.ArrowOffset());
            QVERIFY(shape.contains(QPoint(w / 2, (h - 20) / 2)));
            QVERIFY(shape.contains(QPoint(tip, h - 12)));
            QVERIFY(!shape.contains(QPoint(0, h - 1)));
            QVERIFY(!shape.contains(QPoint(w - 1, h - 1)));
        }
        QCOMPARE(clicks.count(), 0);
        drop.hide();
    }

    // Real clicks: the release on the right or bottom edge clicks, one pixel further does not;
    // the cycle A, B (disabled), C goes A -> C -> A -> C.
    void ClicksAndCycling()
    {
        ZDToolBarButton button(6, 1, kButton, kButtonPressed);
        button.AddState(2, kButton, kButtonPressed);
        button.AddState(3, kButton, kButtonPressed);
        button.EnableState(false, 2);
        button.SetCycleStates(true);
        const QRect place(2100, 300, 55, 47);
        PlaceAlone(&button, place);
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy clicks(&button, &ZDToolBarButton::ButtonClicked);
        const QPoint middle = place.center();
        QVERIFY(MoveTo(middle));
        QTRY_VERIFY(button.IsHoveredButton());
        const struct
        {
            QPoint release;
            bool clicks;
        } cases[] = {
            {{place.left() + 55, middle.y()}, true},
            {{place.left() + 56, middle.y()}, false},
            {{middle.x(), place.top() + 47}, true},
            {{middle.x(), place.top() + 48}, false},
            {middle, true},
        };
        int expected = 0;
        for (const auto& c : cases) {
            QVERIFY(PressRelease(middle, c.release));
            QVERIFY(MoveTo(middle));
            expected += c.clicks ? 1 : 0;
            QTRY_COMPARE(clicks.count(), expected);
        }
        QTest::qWait(50);
        QCOMPARE(clicks.count(), 3);
        QCOMPARE(clicks[0][1].toUInt(), 3u);
        QCOMPARE(clicks[1][1].toUInt(), 1u);
        QCOMPARE(clicks[2][1].toUInt(), 3u);
    }

    // The lecture status button clicks only inside its 40 x 40 zone.
    void LectureButtonZone()
    {
        ZDLectureStatusButton lecture(30, 1, kButton, kButtonPressed);
        lecture.SetText(QStringLiteral("Lecture"));
        const QRect place(300, 600, 80, 60);
        PlaceAlone(&lecture, place);
        QVERIFY(QTest::qWaitForWindowExposed(&lecture));
        QSignalSpy clicks(&lecture, &ZDToolBarButton::ButtonClicked);
        const struct
        {
            QPoint at;
            bool clicks;
        } cases[] = {{{25, 7}, true}, {{24, 7}, false}, {{64, 46}, true}, {{65, 46}, false}, {{40, 47}, false}, {{10, 50}, false},
                     {{25, 6}, false}};
        int expected = 0;
        for (const auto& c : cases) {
            const QPoint global = place.topLeft() + c.at;
            QVERIFY(MoveTo(global));
            QTRY_VERIFY(lecture.IsHoveredButton());
            QVERIFY(PressRelease(global, global));
            expected += c.clicks ? 1 : 0;
            QTRY_COMPARE(clicks.count(), expected);
        }
        QTest::qWait(50);
        QCOMPARE(clicks.count(), 2);
        Screenshot(place, QStringLiteral("lecture-button"));
    }

    // The floating toolbar on head 2, on a virtual clock with the real pointer: hidden once
    // within 5.5 s with the pointer resting elsewhere; kept up while the pointer rests over it
    // and while a drop-down of its row is open.
    void FloatingToolbarOnTheSecondHead()
    {
        ZDVirtualTimers timers;
        const QDateTime start(QDate(2026, 3, 1), QTime(10, 0));
        ZDSetCallWindowClock([&] { return start.addMSecs(timers.Now()); });
        struct Restore
        {
            ~Restore() { ZDSetCallWindowClock({}); }
        } restore;
        auto make = [](QList<ZDToolBarButton*>* buttons) {
            auto* toolbar = new ZDFloatingToolbar(nullptr, 350, 59, false, false);
            for (unsigned id = 1; id <= 3; ++id)
                *buttons << toolbar->AddButton(id, 1, QStringLiteral("tip"), kButton, kButtonPressed);
            toolbar->AddDivider(10, 1, Qt::gray, false);
            toolbar->move(2300, 850);
            return toolbar;
        };
        const QPoint elsewhere(200, 1000);

        QList<ZDToolBarButton*> buttons;
        QScopedPointer<ZDFloatingToolbar> toolbar(make(&buttons));
        QSignalSpy hidden(toolbar.data(), &ZDFloatingToolbar::FloatingToolbarHidden);
        QVERIFY(MoveTo(elsewhere));
        toolbar->ShowToolbar(true, 5);
        QVERIFY(QTest::qWaitForWindowExposed(toolbar.data()));
        QTRY_VERIFY(std::abs(toolbar->Opacity() - 0.9) < 0.01);
        const QRect onServer = ServerGeometry(toolbar->winId());
        QVERIFY(kHead2.contains(onServer));
        QVERIFY(ZDTestRun(QStringLiteral("xprop"), {"-id", QString::number(toolbar->winId()), "_NET_WM_WINDOW_TYPE"})
                    .contains("_NET_WM_WINDOW_TYPE_UTILITY"));
        Screenshot(onServer.adjusted(-10, -10, 10, 10), QStringLiteral("floating-toolbar"));
        timers.Advance(5000);
        QCOMPARE(hidden.count(), 0);
        timers.Advance(500);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!toolbar->isVisible());
        timers.Advance(5000);
        QCOMPARE(hidden.count(), 1);

        // Resting over the toolbar (on head 2, far from any fixed place) keeps it up.
        buttons.clear();
        toolbar.reset(make(&buttons));
        QSignalSpy hidden2(toolbar.data(), &ZDFloatingToolbar::FloatingToolbarHidden);
        toolbar->ShowToolbar(false, 5);
        QVERIFY(QTest::qWaitForWindowExposed(toolbar.data()));
        // Placed again once mapped (as the call window places it): Qt's idea of where a window
        // stands right after the window manager framed it may lag behind.
        toolbar->move(2310, 850);
        QTRY_COMPARE(QRect(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size()), ServerGeometry(toolbar->winId()));
        QVERIFY(kHead2.contains(ServerGeometry(toolbar->winId())));
        QVERIFY(MoveTo(ServerGeometry(toolbar->winId()).center() + QPoint(0, 20)));
        timers.Advance(20000);
        QCOMPARE(hidden2.count(), 0);
        QVERIFY(toolbar->isVisible());

        // A drop-down of its row keeps it up with the pointer elsewhere.
        WideDropDown drop(300);
        buttons[1]->AddDropDown(&drop, true);
        buttons[1]->ShowDropDown(0);
        QTRY_VERIFY(drop.isVisible());
        QVERIFY(MoveTo(elsewhere));
        timers.Advance(20000);
        QCOMPARE(hidden2.count(), 0);
        Screenshot(ServerGeometry(drop.winId()).united(ServerGeometry(toolbar->winId())).adjusted(-10, -10, 10, 10),
                   QStringLiteral("floating-toolbar-drop-down"));
        buttons[1]->HideDropDown();
        timers.Advance(5500);
        QCOMPARE(hidden2.count(), 1);
    }

    // The share lists from the X server's own windows and monitors: three applications in order,
    // the screens as xrandr lists them, the icon read back pixel for pixel (also while its client is
    // stopped), none for a window that is gone; the preselection rule on real titles.
    void ShareListsFromTheServer()
    {
        QProcess windows;
        windows.start(QString::fromLatin1(kPython), {QString::fromUtf8(ZD_WINDOWS_SCRIPT), "notes.txt - Editor", "Keynote",
                                                     "talk - Keynote"});
        QVERIFY(windows.waitForStarted());
        QList<QPair<QString, WId>> found;
        QVERIFY(QTest::qWaitFor([&] {
            while (windows.canReadLine()) {
                const QString line = QString::fromUtf8(windows.readLine()).trimmed();
                if (line == QLatin1String("ready"))
                    return true;
                found << qMakePair(line.section(' ', 1), WId(line.section(' ', 0, 0).toULongLong()));
            }
            return windows.waitForReadyRead(100) && false;
        }, 20000));
        QCOMPARE(found.size(), 3);

        // The library's notification 9 in the bridge's form.
        ZDRequestResponseScreenSharingAction action;
        action.option = 0;
        action.windows = QVector<QPair<QString, WId>>(found.begin(), found.end());
        action.windows << qMakePair(QStringLiteral("gone"), WId(0x7ffffff0));
        const QString monitors = QString::fromLatin1(ZDTestRun(QStringLiteral("xrandr"), {"--listmonitors"}));
        const QRegularExpression line(QStringLiteral("^\\s*(\\d+): \\S+ (\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)\\s+(\\S+)$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(monitors); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ZDSharedScreen s;
            s.Set(m.captured(6), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt(),
                  m.captured(1).toInt() + 1, m.captured(2).toInt(), m.captured(3).toInt());
            action.screens << s;
        }
        QCOMPARE(action.screens.size(), 2);

        QScopedPointer<ZDScreenAppShareManagerBase> manager(ZDNewScreenAppShareManager());
        manager->SetSource(&action);
        QCOMPARE(manager->AppCount(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(manager->GetApp(unsigned(i))->title, found[i].first);
            QCOMPARE(manager->GetApp(unsigned(i))->window, found[i].second);
        }
        // The largest entry, pixel for pixel as set.
        const QImage icon = manager->GetApp(0)->icon;
        QCOMPARE(icon.size(), QSize(5, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                QCOMPARE(icon.pixel(x, y), QRgb((0xFFu << 24) | (unsigned(x * 50) << 16) | (unsigned(y * 60) << 8) | unsigned(x + y)));
        // A client that no longer answers anything (stopped): its windows' icons come from the
        // server without waiting for it; a window that is gone gets none.
        ::kill(pid_t(windows.processId()), SIGSTOP);
        QScopedPointer<ZDScreenAppShareManagerBase> again(ZDNewScreenAppShareManager());
        again->SetSource(&action);
        QCOMPARE(again->AppCount(), 4);
        QCOMPARE(again->GetApp(0)->icon, icon);
        QVERIFY(again->GetApp(3)->icon.isNull());
        ::kill(pid_t(windows.processId()), SIGCONT);

        // The share drop-down's rows: the three applications, the screens "name (WxH)".
        Host host;
        QString current;
        ZDCallWindowToolbarShareDropDown drop(nullptr, &current, nullptr, false);
        drop.SetShareList(&action);
        ZDToolBarButton button(ZD_TB_CALL_WINDOW_BTN_SHARE, 1, kButton, kButtonPressed);
        PlaceAlone(&button, QRect(900, 900, 55, 47));
        button.AddDropDown(&drop, true);
        QVERIFY(MoveTo(QPoint(927, 930)));
        button.ShowDropDown(1);
        QTRY_VERIFY(drop.isVisible());
        QListWidget* list = drop.List();
        QCOMPARE(list->count(), 6);
        const QStringList expected = {QStringLiteral("DUMMY0 (1920x1080)==="), QStringLiteral("DUMMY1 (1280x1024)")};
        QCOMPARE(list->item(4)->text(), expected[0]);
        QCOMPARE(list->item(5)->text(), expected[1]);
        QTest::qWait(100);
        Screenshot(ServerGeometry(drop.winId()).adjusted(-5, -5, 5, 5), QStringLiteral("share-list"));
        drop.hide();

        // The preselection rule on these titles.
        ZDCustomizationManager::SetMultiShareOn(true);
        manager->GetApp(1)->preselected = true;  // "Keynote"
        QVERIFY(manager->IsPreselectedWindow(QStringLiteral("slides.key - Keynote")));
        QVERIFY(!manager->IsPreselectedWindow(QStringLiteral("slides.key - Keynote2")));
        manager->GetApp(1)->preselected = false;
        manager->GetApp(2)->preselected = true;  // "talk - Keynote": its first part is "talk "
        QVERIFY(!manager->IsPreselectedWindow(QStringLiteral("slides.key - Keynote")));
        ZDCustomizationManager::SetMultiShareOn(false);

        windows.closeWriteChannel();
        QVERIFY(windows.waitForFinished(20000));
    }
};

namespace {

const char kXorgConfig[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
)";

}  // namespace

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the controls under X are not tested\n", tool);
            return 0;
        }
    if (access(kDummyDriver, R_OK) != 0 || access(kPython, X_OK) != 0 ||
        QProcess::execute(QString::fromLatin1(kPython), {"-c", "import Xlib"}) != 0) {
        std::printf("SKIP: the Xorg dummy driver or python3-xlib is missing (scripts/install-deps installs them)\n");
        return 0;
    }
    if (geteuid() != 0) {
        std::printf("SKIP: Xorg with the dummy driver needs root here: the controls under X are not tested\n");
        return 0;
    }
    // Settings, logs and the desktop helpers' files in a home of the test's own.
    ZDTestHome home;
    if (!home.Enter())
        return 1;
    QTemporaryDir folder;
    {
        QFile config(folder.filePath(QStringLiteral("xorg.conf")));
        if (!config.open(QIODevice::WriteOnly) || config.write(kXorgConfig) < 0)
            return 1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 1;
    const std::string config = folder.filePath(QStringLiteral("xorg.conf")).toStdString();
    const std::string log = folder.filePath(QStringLiteral("xorg.log")).toStdString();
    KemPeerProcessOptions options = ZDTestXOptions();
    options.errors = "/dev/null"; // quiet: Xorg writes its whole log to standard error too
    options.keepFd = fds[1];
    KemPeerProcess xorg;
    const bool started = xorg.Start(
        "Xorg", {"-displayfd", "3", "-config", config, "-logfile", log, "-noreset", "-nolisten", "tcp"}, options);
    close(fds[1]);
    std::string number;
    char c;
    while (started && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        std::printf("SKIP: Xorg with the dummy driver did not start (%s)\n", log.c_str());
        xorg.Terminate();
        return 0;
    }
    ZDTestUseDisplay(number);
    // Two heads side by side.
    const bool heads = ZDTestRunOk(QStringLiteral("xrandr"), {"--addmode", "DUMMY1", "1280x1024"}) &&
                       ZDTestRunOk(QStringLiteral("xrandr"), {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--output",
                                                        "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0"});
    int result = 1;
    KemPeerProcess openbox;
    if (!heads) {
        std::fprintf(stderr, "xrandr could not set the two heads\n");
    } else if (ZDTestStartOpenbox(&openbox, 20)) {
        QApplication app(argc, argv);
        ZDCallWindowControlsXTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    openbox.Terminate();
    xorg.Terminate();
    return result;
}

#include "ZDCallWindowControlsXTest.moc"
