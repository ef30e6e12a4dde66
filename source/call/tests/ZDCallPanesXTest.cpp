// The call window's full screen and waiting room on a real X server (Xvfb with openbox, started
// by the test), read back as the window manager and an outside client see them: xprop's
// _NET_WM_STATE, xwininfo's sizes and places, the renderer's windows inside VideoContent (a
// python3-xlib client's child window) the same before, during and after full screen. Screenshots
// in build/test/source/call/artefacts/. Skipped with a message where a tool is missing.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTranslator>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/ZDProgramArguments.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/KemTestPath.h"

namespace {

// main looks each of these up on the PATH before anything else starts, and one missing ends the
// program as skipped. python3-xlib is checked apart because it is a module and not a program. xwd
// and convert are left out since their absence only costs the screenshots.
const char* const kTools[] = {"Xvfb", "openbox", "xwininfo", "xprop", "xdotool"};

// Blocks for up to 60 s and gives back standard output alone; the exit code is not looked at. A
// program that cannot start or runs too long gives an empty string, which the parsers below turn
// into "nothing found", so a QTRY check simply asks again.
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// absolute is measured from the root window, relative from the X parent. For the call window the
// parent can be the window manager's frame, so its place is checked with absolute; VideoContent is
// checked with relative, its place inside the call window.
struct XInfo
{
    QPoint absolute;
    QPoint relative;
    QSize size;
};

// Every call runs xwininfo anew, so two calls in one condition are two readings taken moments
// apart. Keep one XInfo where place and size must belong together.
XInfo Info(WId id)
{
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    // A line that is not found gives -100000, which no window here can have as a place or size.
    // With 0 instead, a failed reading could pass for a window at the screen's corner.
    auto number = [&info](const char* pattern) {
        const auto m = QRegularExpression(QLatin1String(pattern)).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -100000;
    };
    return {QPoint(number("Absolute upper-left X:\\s+(-?\\d+)"), number("Absolute upper-left Y:\\s+(-?\\d+)")),
            QPoint(number("Relative upper-left X:\\s+(-?\\d+)"), number("Relative upper-left Y:\\s+(-?\\d+)")),
            QSize(number("Width: (\\d+)"), number("Height: (\\d+)"))};
}

// The pattern needs an underscore and more capitals after _NET_WM_STATE, so the property's own
// name at the start of xprop's line is not taken for a state. "_NET_WM_STATE(ATOM) =
// _NET_WM_STATE_FULLSCREEN" gives one entry, and a window without the property gives an empty
// list.
QStringList WmState(WId id)
{
    const QString out = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_STATE")});
    QStringList states;
    for (const auto& m : QRegularExpression(QStringLiteral("_NET_WM_STATE_[A-Z_]+")).globalMatch(out))
        states << m.captured(0);
    return states;
}

// Lists direct children only, in the order xwininfo prints them, which follows the stacking.
// Comparing two of these lists therefore notices a child that was restacked as well as one that
// was added, lost or created again.
QList<quint64> XChildren(WId id)
{
    QList<quint64> children;
    const QString tree = Run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(id)});
    bool inChildren = false;
    for (const QString& line : tree.split(QLatin1Char('\n'))) {
        // Child lines count only after the heading, such as "2 children:". A window without
        // children gets "0 children." with no colon, so the flag stays false and the list stays
        // empty.
        if (line.contains(QStringLiteral("child")) && line.contains(QLatin1Char(':'))) {
            inChildren = true;
            continue;
        }
        const auto m = QRegularExpression(QStringLiteral("^\\s+(0x[0-9a-f]+)")).match(line);
        // xwininfo prints ids in hexadecimal while ForeignChild reads a decimal one from Python.
        // Both end up as numbers so that they compare: 0x400007 here is 4194311 there.
        if (inChildren && m.hasMatch())
            children << m.captured(1).toULongLong(nullptr, 16);
    }
    return children;
}

// Photographs the whole root window, so overlays and other top-level windows are in the picture
// too. It never fails a test: missing tools or a failed command only mean no picture. The name
// lands between single quotes in a shell command and so must not contain one.
void Screenshot(const QString& name)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return;
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    const QString path = QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name;
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- '%1'").arg(path)});
}

// A window in an active conference, shown and exposed, its requests freed.
struct Conference
{
    ZDCallWindow window{nullptr, nullptr};
    Conference()
    {
        // The receiver of SendRequest owns the request. The connection is made before show and
        // SetActiveConference so that whatever those two send is freed as well.
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
        window.show();
        // Nothing here waits for the X server; each test calls qWaitForWindowExposed itself before
        // it reads sizes or states from outside.
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, true);
    }
};

// A foreign client's window inside VideoContent, as the renderer's tiles are; it lives until
// the test closes its input.
struct ForeignChild
{
    QProcess process;
    // Stays 0 when Python did not start or printed no id in time. No X window has the id 0, so
    // looking for it among the children then fails too.
    quint64 id = 0;
    explicit ForeignChild(WId parent)
    {
        // The script syncs with the server before it prints the id, so once the id is read the
        // window exists and is mapped. It then blocks on standard input, because the X server
        // destroys a client's windows when its connection closes.
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import sys, Xlib.display\n"
                                      "d = Xlib.display.Display()\n"
                                      "p = d.create_resource_object('window', int(sys.argv[1]))\n"
                                      "w = p.create_window(0, 0, 160, 90, 0, d.screen().root_depth, background_pixel=0x3070c0)\n"
                                      "w.clear_area(0, 0, 160, 90)\n"
                                      "w.map(); d.sync()\n"
                                      "print(w.id, flush=True)\n"
                                      "sys.stdin.read()\n"),
                       QString::number(parent)});
        if (process.waitForReadyRead(60000))
            id = process.readLine().trimmed().toULongLong();
    }
    // Closing the input lets the script's read return, Python exits and the server removes the
    // window. The tests declare the tile after the Conference, so it goes first, while its parent
    // window still exists.
    ~ForeignChild()
    {
        process.closeWriteChannel();
        process.waitForFinished(30000);
    }
};

}  // namespace

class ZDCallPanesXTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the test of the same name and then runs that test once per row. The
    // column's name must be the one QFETCH uses.
    void FullScreenGoesThroughTheWindowManagerAndComesBack_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("from a normal window") << false;
        QTest::newRow("from a maximised window") << true;
    }

    void FullScreenGoesThroughTheWindowManagerAndComesBack()
    {
        QFETCH(bool, maximised);
        Conference c;
        ZDCallWindow& window = c.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const WId top = window.winId();
        QWidget* video = window.GetVideoWidget();
        // Taken once and compared after each change. If Qt created the native window again, its id
        // would change and the foreign client's child would be destroyed with the old one.
        const WId videoId = video->winId();
        ForeignChild tile(videoId);
        QVERIFY(tile.id != 0);
        // Fits the 1024x768 screen with room for a frame: it ends at 820 across and 610 down, so
        // the window manager has no reason to move or shrink it.
        const QRect normal(120, 90, 700, 520);
        if (maximised) {
            window.showMaximized();
            // The window manager's state first, then the program's own view of it: full screen
            // keeps whether the window was maximised as the program sees it, and a starved program
            // reads the window manager's state and geometry later than xprop and xwininfo do.
            QTRY_VERIFY_WITH_TIMEOUT(WmState(top).contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                                         WmState(top).contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")),
                                     60000);
            QTRY_VERIFY_WITH_TIMEOUT(window.isMaximized() && Info(top).size == window.size(), 60000);
        } else {
            window.setGeometry(normal);
            QTRY_VERIFY_WITH_TIMEOUT(Info(top).absolute == normal.topLeft() && Info(top).size == normal.size(), 60000);
        }
        // A delayed resize still pending could change the layout after the readings below, which
        // are what the return from full screen is measured against.
        QTRY_VERIFY_WITH_TIMEOUT(!window.DelayedResizeTimer()->isActive(), 30000);
        const XInfo before = Info(top);
        const QList<quint64> childrenBefore = XChildren(videoId);
        QVERIFY(childrenBefore.contains(tile.id));
        // Both are switched on before full screen, so indicators 1 and 2 are expected there, while
        // 0 is expected to be null.
        window.SetRecordingState(true);
        window.SetWebcastingState(true);
        // Created after the set-up, so it counts only the two switches below: one signal with true
        // on the way in, a second on the way out.
        QSignalSpy told(&window, &ZDCallWindow::ConferenceFullScreenMode);

        window.ActivateFullScreen(true);
        QTRY_VERIFY_WITH_TIMEOUT(WmState(top).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")), 60000);
        // The state and the size are waited for separately, since the window manager may set the
        // property before the new geometry has arrived. The size is that of the screen main
        // starts.
        QTRY_COMPARE_WITH_TIMEOUT(Info(top).size, QSize(1024, 768), 60000);
        QCOMPARE(Info(top).absolute, QPoint(0, 0));
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("StatusBar"))->height(), 0);
        QVERIFY(window.IsFullScreenMode());
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toBool(), true);
        // The recording and webcasting copies at the screen's lower right, 90 and 130 from the
        // right edge and 40 from the bottom, above the full-screen window.
        const int offsets[] = {50, 90, 130, 170};
        // Indexes both the indicators and the offsets. Indicator 1 belongs at 1024 - 90 = 934 and
        // indicator 2 at 1024 - 130 = 894, both at 768 - 40 = 728 from the top.
        for (int i : {1, 2}) {
            ZDCallWindowWidget* overlay = window.GetFullScreenIndicator(i);
            QVERIFY(overlay);
            QVERIFY(QTest::qWaitForWindowExposed(overlay, 30000));
            QTRY_COMPARE_WITH_TIMEOUT(Info(overlay->winId()).absolute, QPoint(1024 - offsets[i], 768 - 40), 30000);
            // IsViewable means that the window and all its ancestors are mapped. It does not say
            // whether something covers it, hence the stacking check that follows.
            QVERIFY(Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(overlay->winId())}).contains(QStringLiteral("IsViewable")));
        }
        // What is on top at an overlay's centre: the overlay, not the full-screen window.
        const QString under = Run(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import Xlib.display\n"
                                                  "d = Xlib.display.Display()\n"
                                                  "r = d.screen().root\n"
                                                  "print(' '.join(str(w.id) for w in r.query_tree().children))\n")});
        const QStringList stack = under.trimmed().split(QLatin1Char(' '));
        // The root's list holds frames and not the windows inside them, so an id is first followed
        // up to the ancestor directly below the root. The result is that ancestor's index in the
        // stack read above, or -1 when it is not there.
        auto frameOf = [&stack](WId id) {
            // The top-level ancestor (the window manager's frame) of a client window.
            QProcess p;
            p.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys, Xlib.display\n"
                                    "d = Xlib.display.Display()\n"
                                    "w = d.create_resource_object('window', int(sys.argv[1]))\n"
                                    "root = d.screen().root\n"
                                    "while True:\n"
                                    "    t = w.query_tree()\n"
                                    "    if t.parent == root: break\n"
                                    "    w = t.parent\n"
                                    "print(w.id)\n"),
                     QString::number(id)});
            p.waitForFinished(60000);
            return int(stack.indexOf(QString::fromUtf8(p.readAllStandardOutput()).trimmed()));
        };
        QVERIFY(frameOf(window.GetFullScreenIndicator(1)->winId()) > frameOf(top));
        QVERIFY(!window.GetFullScreenIndicator(0));
        QCOMPARE(video->winId(), videoId);
        // The same ids in the same order: going to full screen neither replaced VideoContent's
        // window nor disturbed what other clients put inside it.
        QCOMPARE(XChildren(videoId), childrenBefore);
        Screenshot(maximised ? QStringLiteral("call-window-full-screen-from-maximised.png")
                             : QStringLiteral("call-window-full-screen.png"));
        std::printf("full screen: %dx%d at (%d, %d), VideoContent %dx%d\n", Info(top).size.width(), Info(top).size.height(),
                    Info(top).absolute.x(), Info(top).absolute.y(), Info(videoId).size.width(), Info(videoId).size.height());

        window.ActivateFullScreen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!WmState(top).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")), 60000);
        if (maximised) {
            QTRY_VERIFY_WITH_TIMEOUT(WmState(top).contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                                         WmState(top).contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")),
                                     60000);
            QTRY_VERIFY_WITH_TIMEOUT(window.isMaximized(), 30000);
        }
        // Leaving full screen clears the state before the old geometry is necessarily back, so
        // both are waited for. A maximised window is held against the earlier reading because its
        // size is the window manager's choice; a normal one is also held against the fixed
        // rectangle.
        QTRY_VERIFY_WITH_TIMEOUT(Info(top).absolute == before.absolute && Info(top).size == before.size, 60000);
        if (!maximised)
            QCOMPARE(QRect(Info(top).absolute, Info(top).size), normal);
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("StatusBar"))->height(), 20);
        QVERIFY(!window.GetFullScreenIndicator(1));
        QVERIFY(!window.GetFullScreenIndicator(2));
        QVERIFY(!window.IsFullScreenMode());
        QCOMPARE(told.count(), 2);
        QCOMPARE(video->winId(), videoId);
        QCOMPARE(XChildren(videoId), childrenBefore);
        std::printf("back: %dx%d at (%d, %d)%s\n", Info(top).size.width(), Info(top).size.height(), Info(top).absolute.x(),
                    Info(top).absolute.y(), maximised ? ", maximised" : "");
    }

    void StaysOnTopGoesThroughTheWindowHandleOnTheWayBack()
    {
        Conference c;
        ZDCallWindow& window = c.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QWidget* video = window.GetVideoWidget();
        const WId videoId = video->winId();
        ForeignChild tile(videoId);
        // Set on the QWindow and not with QWidget::setWindowFlags, which hides the widget and can
        // create its native window again. That would lose the foreign child this test is about to
        // look for.
        window.windowHandle()->setFlags(window.windowHandle()->flags() | Qt::WindowStaysOnTopHint);
        // The state must be seen before the switch. Otherwise its absence after the way back would
        // prove nothing, as it might never have been there.
        QTRY_VERIFY_WITH_TIMEOUT(WmState(window.winId()).contains(QStringLiteral("_NET_WM_STATE_ABOVE")), 60000);
        window.ActivateFullScreen(true);
        QTRY_VERIFY_WITH_TIMEOUT(WmState(window.winId()).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")), 60000);
        window.ActivateFullScreen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!WmState(window.winId()).contains(QStringLiteral("_NET_WM_STATE_ABOVE")), 60000);
        // Checks Qt's own flags besides the window manager's property, since a hint left in the
        // flags could be applied again later.
        QVERIFY(!(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(video->winId(), videoId);
        QVERIFY(XChildren(videoId).contains(tile.id));
    }

    // The participants search and the group chat typed with the real keyboard (xdotool): "li"
    // keeps Bo Li, "bo l" too, a typed blank (which the search bar reports as a clear) and the
    // clear button bring everyone back; a two-line message reaches the library's side with "<br>".
    void ThePanesAsAPersonTypesInThem()
    {
        // Built directly and not through Conference, whose handler only deletes requests: this one
        // has to copy the chat text out before the delete.
        ZDCallWindow window(nullptr, nullptr);
        QList<QString> chat;
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [&chat](ZDRequestResponse* r) {
            if (r->GetType() == ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE)
                chat << static_cast<ZDRequestResponseGroupChatMessage*>(r)->message;
            delete r;
        });
        window.setGeometry(40, 30, 940, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, true);
        // The conference's start shows the floating toolbar over the window's lower part 3 s later
        // for 5 s, over the chat input: a person waits for it to fade before clicking there (on a
        // starved machine the typing below ends while it is still shown, and the click went to it).
        // The window builds a new, hidden toolbar when one has faded.
        ZDFloatingToolbar* toolbar = window.GetFloatingToolbar();
        QVERIFY(toolbar);
        bool toolbarShown = false, toolbarCameAndWent = false;
        QObject::connect(toolbar, &ZDFloatingToolbar::FloatingToolbarShown, &window, [&toolbarShown] { toolbarShown = true; });
        // Copies toolbarShown instead of setting true, so a hidden signal that comes before the
        // toolbar was ever shown does not count as having come and gone.
        QObject::connect(toolbar, &ZDFloatingToolbar::FloatingToolbarHidden, &window,
                         [&toolbarShown, &toolbarCameAndWent] { toolbarCameAndWent = toolbarShown; });
        window.ShowParticipants();
        auto* list = new ZDRequestResponseGetAttendeesList;
        int i = 0;
        // Only "Bo Li" contains "li" once case is ignored; "Ann Lee" is near enough to show that
        // the search does not match loosely.
        for (const char* name : {"Ann Lee", "Bo Li", "Carol Smith"}) {
            ZDAttendee a;
            a.displayName = QString::fromLatin1(name);
            a.scipId = QStringLiteral("scip:p%1@example.com").arg(i++);
            list->attendees.append(a);
        }
        window.OnResponse(list);
        // Reads the names from the row widgets the list holds at that moment, in their order, so
        // the checks see what the search left and not the attendees handed in.
        auto rows = [&window] {
            QStringList names;
            for (ZDControlsListViewAttendeeRowWidget* row : window.AttendeesContext()->Rows())
                names << row->Attendee().displayName;
            return names;
        };
        QCOMPARE(rows().size(), 3);
        // xdotool's keys go to whichever window has the X focus, so typing before the window is
        // active would be lost.
        window.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 30000);
        // A negative x, as in the default, means the widget's centre. The result is xdotool's exit
        // code, so comparing it with 0 only shows that the click was sent; whether it arrived is
        // checked through the focus afterwards.
        auto clickAt = [](QWidget* widget, QPoint at = QPoint(-1, -1)) {
            const QPoint p = widget->mapToGlobal(at.x() < 0 ? widget->rect().center() : at);
            return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()),
                                                                  QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
        };
        // Sends one key each 40 ms and blocks until xdotool ends. The window's event loop does not
        // run meanwhile, so the keys take effect only in the QTRY wait that follows, and a check
        // without waiting would see the old text.
        auto type = [](const QString& text) {
            return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
        };
        auto key = [](const QString& keys) { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); };
        auto* bar = window.findChild<QLineEdit*>(QStringLiteral("attendeeSearchBar"));
        QCOMPARE(clickAt(bar, QPoint(40, bar->height() / 2)), 0);
        QTRY_VERIFY_WITH_TIMEOUT(bar->hasFocus(), 30000);
        QCOMPARE(type(QStringLiteral("li")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rows(), QStringList{QStringLiteral("Bo Li")}, 30000);
        Screenshot(QStringLiteral("call-window-participants-search.png"));
        // Selects the whole text so that the next typing replaces it; without this "bo l" would be
        // added to "li".
        QCOMPARE(key(QStringLiteral("ctrl+a")), 0);
        QCOMPARE(type(QStringLiteral("bo l")), 0);
        // The rows already show only Bo Li from the search before, so checking them alone would
        // pass at once. Waiting for the bar's text first makes sure that the rows belong to "bo
        // l".
        QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("bo l"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(rows(), QStringList{QStringLiteral("Bo Li")}, 30000);
        // A blank: the bar reports a clear without a search before it.
        QCOMPARE(key(QStringLiteral("ctrl+a")), 0);
        QCOMPARE(type(QStringLiteral(" ")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 3, 30000);
        QCOMPARE(key(QStringLiteral("BackSpace")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(bar->text().isEmpty(), 30000);
        QCOMPARE(rows().size(), 3);
        std::printf("participants after the blank and the clear: %s\n", qPrintable(rows().join(QStringLiteral(", "))));

        window.ShowChatPane();
        QTRY_VERIFY_WITH_TIMEOUT(window.ChatInput()->isVisible() && window.ChatInput()->width() > 100, 30000);
        // The pane widens the window through the window manager: the click goes where Qt laid the
        // input out once the X server's window has that place and size (a starved openbox answers
        // late, and a click before it lands beside the window).
        const auto placed = [&window] {
            const XInfo x = Info(window.winId());
            const QRect input(window.ChatInput()->mapToGlobal(QPoint(0, 0)), window.ChatInput()->size());
            return x.absolute == window.mapToGlobal(QPoint(0, 0)) && x.size == window.size() && QRect(x.absolute, x.size).contains(input);
        };
        QTRY_VERIFY_WITH_TIMEOUT(placed(), 30000);
        // The toolbar is asked for again instead of using the earlier pointer, because the window
        // replaces a toolbar that has faded.
        QTRY_VERIFY_WITH_TIMEOUT(toolbarCameAndWent && !window.GetFloatingToolbar()->isVisible(), 30000);
        QCOMPARE(clickAt(window.ChatInput()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.ChatInput()->hasFocus(), 30000);
        QCOMPARE(type(QStringLiteral("first line")), 0);
        // Shift with Return breaks the line within the message, and Return alone sends it. The
        // comparison with a one-element list below also shows that the break did not send the
        // first line by itself.
        QCOMPARE(key(QStringLiteral("shift+Return")), 0);
        QCOMPARE(type(QStringLiteral("second line")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.ChatInput()->toPlainText().endsWith(QStringLiteral("second line")), 30000);
        QCOMPARE(key(QStringLiteral("Return")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(chat, QList<QString>{QStringLiteral("first line<br>second line")}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.ChatHistory()->toPlainText().contains(QStringLiteral("second line")), 30000);
        Screenshot(QStringLiteral("call-window-group-chat.png"));
        window.EndConference(false);
    }

    // Lecture notifications as the bridge makes them from the library's events (the scripted fake
    // library injects them; the window gets the bridge's answers as the controller routes them):
    // the status texts in English, the waiting room's box read with xwininfo, a presenter's name
    // ending it, the end of lecture mode. (The library has no hand-raised event: notification 4
    // is checked off screen.)
    void LectureThroughTheBridge()
    {
        using namespace ZDRequestResponseLectureDefs;
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZivraClientFakeReset();
        ZDZivraClientPlugIn bridge;
        Conference c;
        ZDCallWindow& window = c.window;
        // Queued, so the answers are handled by the event loop of the window's thread whichever
        // thread the bridge emits from. They arrive only while the test processes events, which
        // the QTRY waits do.
        QObject::connect(&bridge, &ZDZCPBase::SendPlugInResponse, &window, &ZDCallWindow::OnResponse, Qt::QueuedConnection);
        QObject::connect(&bridge, &ZDZCPBase::SendPlugInRequest, &window, [](ZDRequestResponse* r) { delete r; },
                         Qt::QueuedConnection);
        window.setGeometry(60, 40, 880, 640);
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(Info(window.winId()).size == QSize(880, 640), 60000);
        window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        const WId videoId = window.GetVideoWidget()->winId();
        // Injects the event and then waits until the bridge's thread has run an empty call, by
        // which time it has handled what was queued to it earlier. The blocking call needs the
        // bridge to live in another thread, as it would deadlock in this one. The window's own
        // handling is still to come.
        auto inject = [&bridge](uint32_t event, std::vector<uint8_t> record) {
            ZivraClientFakeInjectOut(event, record.empty() ? nullptr : record.data(), uint32_t(record.size()));
            QMetaObject::invokeMethod(&bridge, [] {}, Qt::BlockingQueuedConnection);
        };
        // The record is the four bytes of an int32 in the machine's own byte order.
        auto stage = [&inject](int32_t value) {
            std::vector<uint8_t> b(4);
            std::memcpy(b.data(), &value, 4);
            inject(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, b);
        };
        // The vector starts as zeros and the name is copied without its terminator, so names of up
        // to 256 bytes stay terminated. An empty name leaves the whole record zero, meaning no
        // presenter.
        auto presenter = [&inject](const char* name) {
            std::vector<uint8_t> b(257);
            std::memcpy(b.data(), name, std::strlen(name));
            inject(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, b);
        };
        // Gives an empty text while the toolbar or its button does not exist, so a check fails
        // with a readable difference instead of following a null pointer.
        auto text = [&window] {
            ZDFloatingToolbar* bar = window.GetLectureStatusToolbar();
            ZDToolBarButton* button = bar ? bar->GetButton(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS) : nullptr;
            return button ? button->Text() : QString();
        };
        // Gives 0 when the window does not know the button, which is none of the states 30 to 35
        // expected below.
        auto status = [&window] {
            ZDToolBarButtonProxy proxy;
            return window.GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy) ? proxy.stateId : 0u;
        };
        stage(0);  // 0: listening
        QTRY_VERIFY_WITH_TIMEOUT(window.IsLectureMode(), 30000);
        QCOMPARE(status(), 33u);
        QCOMPARE(text(), QStringLiteral("Conference is now in presenter mode"));
        presenter("");  // 3 without a presenter: the waiting room
        QTRY_VERIFY_WITH_TIMEOUT(window.InWaitingRoom(), 30000);
        QCOMPARE(status(), 34u);
        QCOMPARE(text(), QStringLiteral("Please wait for the conference to begin"));
        QTRY_COMPARE_WITH_TIMEOUT(Info(videoId).size, QSize(221, 161), 30000);
        // 880 - 221 = 659 across and 640 - 176 = 464 down. The box touches the right edge, and
        // with its height of 161 it ends at 625, 15 above the bottom.
        QTRY_COMPARE_WITH_TIMEOUT(Info(videoId).relative, QPoint(880 - 221, 640 - 176), 30000);
        Screenshot(QStringLiteral("call-window-lecture-waiting-room.png"));
        presenter("scip:cy@r");  // 3 with a presenter
        QTRY_VERIFY_WITH_TIMEOUT(!window.InWaitingRoom(), 30000);
        QCOMPARE(status(), 31u);
        QCOMPARE(text(), QStringLiteral("Conference presenter has changed"));
        // Far above the box's 221 and close to the window's 880, so it tells the full area from
        // the box without fixing the exact width.
        QTRY_VERIFY_WITH_TIMEOUT(Info(videoId).size.width() > 800, 30000);
        stage(2);  // 6: may speak
        QTRY_COMPARE_WITH_TIMEOUT(status(), 30u, 30000);
        QCOMPARE(text(), QStringLiteral("Your microphone has been unmuted"));
        inject(ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, {});  // 5
        // The lambda is called inside the condition, so each try reads the button's state and
        // tooltip into a fresh proxy.
        QTRY_VERIFY_WITH_TIMEOUT([&window] {
            ZDToolBarButtonProxy hand;
            return window.GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, hand) &&
                   hand.stateId == ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN &&
                   hand.toolTip == QStringLiteral("Request permission to speak");
        }(), 30000);
        stage(1);  // 2: presenting
        QTRY_VERIFY_WITH_TIMEOUT(window.IsPresenter(), 30000);
        QCOMPARE(status(), 35u);
        QCOMPARE(text(), QStringLiteral("All conference functions are now available"));
        Screenshot(QStringLiteral("call-window-lecture-presenting.png"));
        stage(10);  // 1: lecture mode ends (the text shown once already stays)
        // The text does not change in this step, so the state number is what shows that the
        // notification arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!window.IsPresenter() && status() == 32u, 30000);
        QCOMPARE(text(), QStringLiteral("All conference functions are now available"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.IsLectureMode(), 30000);
        // Cut off first, so that nothing new is sent to the window. The empty blocking call then
        // lets the bridge finish what it had queued, and processEvents delivers what was already
        // posted to this thread while the bridge and the window both still exist.
        QObject::disconnect(&bridge, nullptr, &window, nullptr);
        QMetaObject::invokeMethod(&bridge, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    void TheWaitingRoomPutsTheVideoAtTheLowerRight()
    {
        using namespace ZDRequestResponseLectureDefs;
        Conference c;
        ZDCallWindow& window = c.window;
        window.setGeometry(60, 40, 880, 640);
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(Info(window.winId()).size == QSize(880, 640), 60000);
        QWidget* video = window.GetVideoWidget();
        const WId videoId = video->winId();
        ForeignChild tile(videoId);
        // Self view docked: the box shows (OFF would hide it).
        window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        // The responses are handed straight to the window without a bridge, so its mode is set
        // when the calls return and InWaitingRoom is checked without waiting. Only the video's new
        // place comes later.
        window.OnResponse(new ZDRequestResponseLecture(LISTEN));
        window.OnResponse(new ZDRequestResponseLecture(PRESENTER_CHANGED));
        QVERIFY(window.InWaitingRoom());
        // The video area's X window, inside the call window's: 221 x 161 at the lower right, 176
        // above the bottom edge once the delayed re-placing ran.
        QTRY_COMPARE_WITH_TIMEOUT(Info(videoId).size, QSize(221, 161), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Info(videoId).relative, QPoint(880 - 221, 640 - 176), 30000);
        // The difference of two absolute places does not depend on where the frame put the call
        // window. It must give the same (659, 464) as the relative reading.
        const QPoint inWindow = Info(videoId).absolute - Info(window.winId()).absolute;
        QCOMPARE(inWindow, QPoint(880 - 221, 640 - 176));
        QVERIFY(Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(videoId)}).contains(QStringLiteral("IsViewable")));
        // OFF hides the box at once, DOCK shows it again.
        window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
        // IsUnMapped says that the video's own window was unmapped. The checks after it is shown
        // again prove that hiding kept the native window and the foreign child in it.
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(videoId)}).contains(QStringLiteral("IsUnMapped")), 30000);
        window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(videoId)}).contains(QStringLiteral("IsViewable")), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(video->winId(), videoId);
        QVERIFY(XChildren(videoId).contains(tile.id));
        Screenshot(QStringLiteral("call-window-waiting-room.png"));
        std::printf("waiting room: VideoContent %dx%d at (%d, %d) in the %dx%d window\n", Info(videoId).size.width(),
                    Info(videoId).size.height(), inWindow.x(), inWindow.y(), window.width(), window.height());
        // A presenter: the video fills its area again.
        window.OnResponse(new ZDRequestResponseLecture(PRESENTER_CHANGED, QStringLiteral("Ann Lee")));
        QTRY_VERIFY_WITH_TIMEOUT(Info(videoId).size.width() > 800, 30000);
        QCOMPARE(Info(videoId).relative, QPoint(0, 0));
        QCOMPARE(video->winId(), videoId);
        QVERIFY(XChildren(videoId).contains(tile.id));
        Screenshot(QStringLiteral("call-window-presenter.png"));
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the panes under X are not tested\n", tool);
            // Success, so a machine without the tools does not count as a failed test; a home or
            // desktop that cannot be set up returns 1 instead.
            return 0;
        }
    // QProcess::execute gives a negative number when the program cannot be started, so a missing
    // Python is skipped in the same way as a missing module.
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import Xlib")}) != 0) {
        std::printf("SKIP: python3-xlib is not installed: the panes under X are not tested\n");
        return 0;
    }
    // Settings, logs and the desktop helpers' files in a home of the test's own.
    ZDTestHome home;
    if (!home.Enter())
        return 1;
    // Child processes inherit the environment, so this comes before the desktop and the
    // application start; otherwise they could reach the session bus of whoever runs the test.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ZDTestXvfbDesktop desktop;
    // Must be running before QApplication is built, which connects to the display at once. The
    // full-screen size and the indicators' places above rely on 1024x768. As locals are destroyed
    // in reverse order, the application is gone before the desktop stops.
    if (!desktop.Start("1024x768x24", 30))
        return 1;
    QApplication app(argc, argv);
    QTranslator english;
    // The lecture test compares whole English sentences, so the translator is installed before any
    // window is created.
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    ZDCallPanesXTest test;
    // qExec returns the number of failed tests, which becomes the exit code: 0 only when all
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallPanesXTest.moc"
