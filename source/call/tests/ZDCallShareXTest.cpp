// The call window's sharing on a real X server (Xvfb with openbox, started by the test), as the
// window manager and outside clients see it. Two heads (RandR monitors 1920 x 1080 and
// 1280 x 1024): sharing the head that holds the call window parks it on the other head at its
// size less 20 x 40, a switch keeps the first rectangle, the stop brings the exact rectangle back
// (xwininfo); a monitor removed leaves stale lists harmless. One head (--one-head): the 410 x 120
// strip at the lower left with _NET_WM_STATE_ABOVE (xprop), VideoContent's X window and a foreign
// child in it kept throughout. On both: preselected python3-xlib windows brought to the front by
// xdotool, minimise and restore, the frame's close during a call, and the microphone slider's
// requests as the scripted fake library receives them through the bridge. Screenshots in
// build/test/source/call/artefacts/. Skipped with a message where a tool is missing.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "xrandr"};
bool g_oneHead = false;

QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The X window's rectangle as the server has it (absolute upper-left, width, height).
QRect XRect(WId id)
{
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    auto number = [&info](const char* label) {
        const auto m = QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -99999;
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

QList<quint64> XChildren(WId id)
{
    QList<quint64> children;
    const QStringList lines =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(id)}).split(QLatin1Char('\n'));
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

bool Above(WId id)
{
    return Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_STATE")})
        .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

void Screenshot(const QString& name)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return;
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- '%1'")
                                                                        .arg(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name)});
}

// A python3-xlib client: top-level windows with the given titles (or one child of a parent),
// their ids printed one a line; they live until the object goes.
struct XClient
{
    QProcess process;
    QList<quint64> ids;
    bool Start(const QStringList& titles, quint64 parent = 0)
    {
        process.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral("-c"),
                       QStringLiteral("import sys, Xlib.display, Xlib.X\n"
                                      "d = Xlib.display.Display()\n"
                                      "parent = int(sys.argv[1])\n"
                                      "p = d.create_resource_object('window', parent) if parent else d.screen().root\n"
                                      "for i, t in enumerate(sys.argv[2:]):\n"
                                      "    w = p.create_window(40 + 60 * i, 40 + 40 * i, 300, 200, 0, d.screen().root_depth,\n"
                                      "                        background_pixel=d.screen().white_pixel)\n"
                                      "    w.set_wm_name(t)\n"
                                      "    w.change_property(d.intern_atom('_NET_WM_NAME'), d.intern_atom('UTF8_STRING'), 8, t.encode())\n"
                                      "    w.map()\n"
                                      "    d.sync()\n"
                                      "    print(w.id, flush=True)\n"
                                      "while sys.stdin.read(1):\n"
                                      "    pass\n"),
                       QString::number(parent)} +
                          titles);
        for (int i = 0; i < titles.size(); ++i) {
            while (!process.canReadLine())
                if (!process.waitForReadyRead(60000))
                    return false;
            ids << process.readLine().trimmed().toULongLong();
        }
        return true;
    }
    ~XClient()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
    }
};

// The user's close from the window manager's frame: WM_DELETE_WINDOW to the client window.
bool DeleteWindow(WId id)
{
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"),
                              QStringLiteral("import sys, Xlib.display, Xlib.X, Xlib.protocol.event\n"
                                             "d = Xlib.display.Display()\n"
                                             "w = d.create_resource_object('window', int(sys.argv[1]))\n"
                                             "p = d.intern_atom('WM_PROTOCOLS')\n"
                                             "e = Xlib.protocol.event.ClientMessage(window=w, client_type=p,\n"
                                             "    data=(32, [d.intern_atom('WM_DELETE_WINDOW'), Xlib.X.CurrentTime, 0, 0, 0]))\n"
                                             "w.send_event(e)\n"
                                             "d.sync()\n"),
                              QString::number(id)}) == 0;
}

bool Xdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

// The window manager has framed the window (on a loaded machine that may take a while).
bool Managed(quint64 id)
{
    return Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")})
        .contains(QLatin1Char('='));
}

// Asks for the window to be activated until the window manager has made it the active one.
bool Activate(quint64 id)
{
    Xdotool({QStringLiteral("windowactivate"), QString::number(id)});
    return Run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toULongLong() == id;
}

// A request as one line (the fields this topic sets).
QString Describe(ZDRequestResponse* r)
{
    if (r->GetType() == ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT) {
        auto* l = static_cast<ZDRequestResponseConferenceLayout*>(r);
        return QStringLiteral("1018:%1:%2").arg(l->subfunction).arg(l->value);
    }
    if (r->GetType() == ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION) {
        auto* s = static_cast<ZDRequestResponseScreenSharingAction*>(r);
        return QStringLiteral("1019:%1:%2").arg(s->action).arg(s->action == 9 ? s->option : int(s->index));
    }
    if (r->GetType() == ZD_REQUEST_TYPE_LEAVE_CONFERENCE)
        return QStringLiteral("leave");
    return QString::number(r->GetType());
}

// A window in an active conference, its requests described and freed; a layout reading (1018
// operation 4) is answered as the bridge does, with the limit given.
struct Conference
{
    ZDCallWindow window{nullptr, nullptr};
    QStringList sent;
    int layoutLimit = 9;
    Conference()
    {
        QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [this](ZDRequestResponse* r) {
            const QString line = Describe(r);
            // Not sharing's own: the video's resizes, and the participants pane's poll of who is
            // speaking (every half second while the pane shows).
            if (r->GetType() != ZD_REQUEST_TYPE_RESIZE_VIDEO && r->GetType() != ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO)
                sent << line;
            delete r;
            if (line == QLatin1String("1018:4:0"))
                QTimer::singleShot(0, &window, [this] {
                    auto* answer = new ZDRequestResponseConferenceLayout(4);
                    answer->value = layoutLimit;
                    window.OnResponse(answer);
                });
        });
    }
    bool Start(const QRect& rect)
    {
        window.setGeometry(rect);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 60000))
            return false;
        if (!QTest::qWaitFor([this] { return Managed(window.winId()) && Settled(); }, 120000))
            return false;
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        sent.clear();
        return true;
    }
    // The server and Qt agree on the window's rectangle (every configure notice handled).
    bool Settled() const
    {
        QCoreApplication::processEvents();
        return XRect(window.winId()) == window.geometry();
    }
    QStringList Take()
    {
        QStringList taken = sent;
        sent.clear();
        return taken;
    }
    // The screens as the library lists them (notification 9), from the server's monitors.
    void GiveLocalList(int context)
    {
        auto* list = new ZDRequestResponseScreenSharingAction;
        list->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        list->option = context;
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            const QRect g = screens[i]->geometry();
            ZDSharedScreen s;
            s.Set(screens[i]->name(), g.width(), g.height(), g.x(), g.y(), i + 1, g.width(), g.height());
            list->screens.append(s);
        }
        window.OnResponse(list);
    }
};

}  // namespace

class ZDCallShareXTest : public QObject
{
    Q_OBJECT

    ZDCallWindowShareSlots host;

private slots:
    void init()
    {
        ZDCallWindowControlsHost::Install(&host);
        host.SetMultiShareManager(nullptr);
        host.SetShareListManager(nullptr);
    }
    void cleanup() { ZDCallWindowControlsHost::Install(nullptr); }

    void TheWindowParksOnTheOtherHeadAndComesBack()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        Conference c;
        QVERIFY(c.Start(QRect(200, 150, 880, 703)));
        const WId id = c.window.winId();
        const QRect before = XRect(id);
        c.window.OnButtonClicked(4, 8);
        c.GiveLocalList(0);
        Screenshot(QStringLiteral("share-two-heads-list.png"));
        QCOMPARE(c.Take(), QStringList{"1019:9:0"});

        c.window.InvokeScreenAppShare(1, false, nullptr);
        QCOMPARE(c.Take(), QStringList{"1019:6:1"});
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id).size() == QSize(1260, 984) && XRect(id).x() >= 1920 && c.Settled(), 60000);
        std::printf("parked on the right head: %d,%d %dx%d (xwininfo)\n", XRect(id).x(), XRect(id).y(), XRect(id).width(),
                    XRect(id).height());
        Screenshot(QStringLiteral("share-two-heads-parked.png"));

        // The other head now holds the window: it goes back to the left one, the first place kept.
        c.window.InvokeScreenAppShare(2, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id).size() == QSize(1900, 1040) && XRect(id).x() < 1920 && c.Settled(), 60000);
        QCOMPARE(*c.window.GetShareState()->SavedRect(), before);

        c.window.InvokeScreenAppShare(0, false, nullptr);
        QVERIFY(c.Take().contains(QStringLiteral("1019:7:0")));
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id) == before && c.Settled(), 60000);
        std::printf("back at %d,%d %dx%d (xwininfo)\n", before.x(), before.y(), before.width(), before.height());
        Screenshot(QStringLiteral("share-two-heads-back.png"));

        // A monitor goes away: lists that still name it are harmless.
        QCOMPARE(QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("ZdRight")}), 0);
        auto* stale = new ZDRequestResponseScreenSharingAction;
        stale->action = 9;
        for (int i = 1; i <= 2; ++i) {
            ZDSharedScreen s;
            s.Set(QString(), 1280, 1024, 1920 * (i - 1), 0, i, 1280, 1024);
            stale->screens.append(s);
        }
        // A window that was closed before its icon is read: none, and the share request still goes.
        XClient gone;
        QVERIFY(gone.Start({QStringLiteral("closed soon")}));
        const quint64 goneId = gone.ids.first();
        gone.process.closeWriteChannel();
        QVERIFY(gone.process.waitForFinished(60000));
        stale->windows = {{QStringLiteral("closed soon"), WId(goneId)}, {QStringLiteral("never there"), WId(0x3fffff0)}};
        c.window.RequestShareList(0);
        c.window.OnResponse(stale);
        c.window.InvokeScreenAppShare(unsigned(goneId), false, nullptr);
        QVERIFY(c.Take().contains(QStringLiteral("1019:6:%1").arg(goneId)));
        c.window.InvokeScreenAppShare(2, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(c.Settled(), 60000);
        c.window.InvokeScreenAppShare(0, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id) == before && c.Settled(), 60000);
        c.window.EndConference(true);
    }

    void OneHeadGivesTheStripOnTop()
    {
        QCOMPARE(QGuiApplication::screens().size(), 1);
        Conference c;
        QVERIFY(c.Start(QRect(200, 150, 880, 703)));
        const WId id = c.window.winId();
        QWidget* video = c.window.GetVideoWidget();
        const WId videoId = video->winId();
        XClient tile;
        QVERIFY(tile.Start({QStringLiteral("tile")}, videoId));
        QTRY_VERIFY_WITH_TIMEOUT(XChildren(videoId).contains(tile.ids.first()), 60000);
        const QRect before = XRect(id);
        QVERIFY(!Above(id));
        c.window.OnButtonClicked(4, 8);
        c.GiveLocalList(0);
        c.Take();

        c.window.InvokeScreenAppShare(1, false, nullptr);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        auto where = [&] {
            const QRect x = XRect(id), q = c.window.geometry();
            return QStringLiteral("xwininfo %1,%2 %3x%4, the program %5,%6 %7x%8, minimum %9x%10")
                .arg(x.x()).arg(x.y()).arg(x.width()).arg(x.height()).arg(q.x()).arg(q.y()).arg(q.width())
                .arg(q.height()).arg(c.window.minimumWidth()).arg(c.window.minimumHeight());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(XRect(id).size() == QSize(410, 120) && c.Settled(), qPrintable(where()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(Above(id), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(c.window.frameGeometry().topLeft() == QPoint(available.left() + 10, available.bottom() - 277), 60000);
        std::printf("strip at %d,%d %dx%d (xwininfo), above: %d\n", XRect(id).x(), XRect(id).y(), XRect(id).width(),
                    XRect(id).height(), int(Above(id)));
        QVERIFY(c.window.GetScreenShareToolbar() && c.window.GetScreenShareToolbar()->isVisible());
        QCOMPARE(video->winId(), videoId);
        QVERIFY(XChildren(videoId).contains(tile.ids.first()));
        QTest::qWait(200);  // the screenshot only
        Screenshot(QStringLiteral("share-one-head-strip.png"));

        c.window.InvokeScreenAppShare(0, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id) == before && c.Settled(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!Above(id), 60000);
        QCOMPARE(video->winId(), videoId);
        QVERIFY(XChildren(videoId).contains(tile.ids.first()));
        Screenshot(QStringLiteral("share-one-head-back.png"));
        c.window.EndConference(true);
    }

    // The only screen shared right as the conference begins: the participants pane the
    // conference shows half a second later leaves the strip as it is, and comes with the way back.
    void AShareAtOnceKeepsItsStripWhenTheParticipantsPaneIsDue()
    {
        Conference c;
        QVERIFY(c.Start(QRect(200, 150, 880, 703)));
        const WId id = c.window.winId();
        c.GiveLocalList(0);
        c.window.InvokeScreenAppShare(1, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(XRect(id).size() == QSize(410, 120) && c.Settled(), 60000);
        QTest::qWait(1000); // the pane's show is due meanwhile
        QCOMPARE(XRect(id).size(), QSize(410, 120));
        QVERIFY(c.window.minimumWidth() <= 410 && c.window.minimumHeight() <= 120);
        c.window.InvokeScreenAppShare(0, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(c.window.minimumWidth() >= 505, 60000); // the pane back beside the video
        c.window.EndConference(true);
    }

    // Preselected windows shared as xdotool brings each to the front: one start per switch to a
    // preselected window, none for another window or for the same one again; nothing suspended
    // while minimised during it.
    void PreselectedWindowsFollowTheFront()
    {
        Conference c;
        QVERIFY(c.Start(QRect(500, 300, 880, 703)));
        XClient apps;
        QVERIFY(apps.Start({QStringLiteral("Deck - Keynote"), QStringLiteral("Notes - Microsoft PowerPoint"), QStringLiteral("Terminal")}));
        const quint64 deck = apps.ids[0], notes = apps.ids[1], terminal = apps.ids[2];
        QTRY_VERIFY_WITH_TIMEOUT(Managed(deck) && Managed(notes) && Managed(terminal), 120000);
        QSharedPointer<ZDScreenAppShareManagerBase> list(ZDNewScreenAppShareManager());
        const QStringList titles{QStringLiteral("Deck - Keynote"), QStringLiteral("Notes - Microsoft PowerPoint"), QStringLiteral("Terminal")};
        for (int i = 0; i < 3; ++i) {
            ZDSharedApp app;
            app.title = titles[i];
            app.window = WId(apps.ids[i]);
            list->AddApp(app);
        }
        host.SetShareListManager(list);
        ZDToolBarButtonMessage selection;
        selection.type = 9;
        selection.buttonId = 4;
        selection.indexes = {int(deck), int(notes)};
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareSelectAndStart, false, &selection);
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.contains(QStringLiteral("1019:6:%1").arg(deck)), 60000);
        c.Take();
        auto activate = [](quint64 window) { return QTest::qWaitFor([window] { return Activate(window); }, 120000); };
        QVERIFY(activate(notes));
        QTRY_VERIFY_WITH_TIMEOUT(!c.sent.isEmpty(), 60000);
        const QStringList toNotes = c.Take();
        QVERIFY2(toNotes == QStringList{QStringLiteral("1019:6:%1").arg(notes)}, qPrintable(toNotes.join(QStringLiteral(", "))));
        QVERIFY(activate(terminal));
        QVERIFY(activate(notes));
        QVERIFY(activate(deck));
        QTRY_VERIFY_WITH_TIMEOUT(!c.sent.isEmpty(), 60000);
        const QStringList toDeck = c.Take();
        QVERIFY2(toDeck == QStringList{QStringLiteral("1019:6:%1").arg(deck)},
                 qPrintable(QStringLiteral("%1 (deck %2, notes %3, terminal %4)").arg(toDeck.join(QStringLiteral(", "))).arg(deck).arg(notes).arg(terminal)));
        Screenshot(QStringLiteral("share-multi-application.png"));

        // Minimised during the multi-application share: the layout is read, nothing suspended.
        QVERIFY(Xdotool({QStringLiteral("windowminimize"), QString::number(c.window.winId())}));
        QTRY_VERIFY_WITH_TIMEOUT(c.window.isMinimized(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.contains(QStringLiteral("1018:4:0")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(c.window.GetShareState()->participantLimit == 9, 60000);
        QVERIFY(!c.sent.contains(QStringLiteral("1018:2:0")));
        c.window.InvokeScreenAppShare(0, false, nullptr);
        c.window.EndConference(true);
    }

    void MinimisingSuspendsTheVideoOnce()
    {
        Conference c;
        QVERIFY(c.Start(QRect(300, 200, 880, 703)));
        const QString id = QString::number(c.window.winId());
        c.layoutLimit = 9;
        QVERIFY(Xdotool({QStringLiteral("windowminimize"), id}));
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.contains(QStringLiteral("1018:2:0")), 60000);
        QCOMPARE(c.Take(), (QStringList{"1018:4:0", "1018:2:0"}));
        QVERIFY(QTest::qWaitFor([&c] { return Activate(c.window.winId()); }, 120000));
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.contains(QStringLiteral("1018:3:-1")), 60000);
        QCOMPARE(c.Take(), (QStringList{"1018:4:0", "1018:3:-1"}));
        c.window.EndConference(true);
    }

    void TheFramesCloseLeavesOnceAndHides()
    {
        Conference c;
        QVERIFY(c.Start(QRect(300, 200, 880, 703)));
        QVERIFY(DeleteWindow(c.window.winId()));
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.contains(QStringLiteral("leave")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.window.isVisible(), 60000);
        QCOMPARE(c.Take().count(QStringLiteral("leave")), 1);
        QVERIFY(!c.window.QuitTimer()->isActive());
        QVERIFY(!c.window.IsApplicationQuitting());
    }

    // The slider's levels and mutes, and the layout rows' limits, as the library receives them
    // through the bridge.
    void TheSliderAndLayoutRowsReachTheLibrary()
    {
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZivraClientFakeReset();
        ZDZivraClientPlugIn bridge;
        Conference c;
        QObject::connect(&c.window, &ZDCallWindow::SendRequest, &bridge, &ZDZCPBase::OnIncomingRequest);
        QObject::disconnect(&c.window, &ZDCallWindow::SendRequest, &c.window, nullptr);
        c.window.setGeometry(300, 200, 880, 703);
        c.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c.window, 60000));
        c.window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        auto* slider = qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(
            c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN)->DropDown());
        QVERIFY(slider);
        slider->Slider()->setValue(100);
        auto received = [] {
            QStringList lines;
            for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords()) {
                if (r.kind == ZIVRA_FAKE_REQUEST && r.number == ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN && r.bytes.size() >= 4) {
                    int32_t level = 0;
                    std::memcpy(&level, r.bytes.data(), 4);
                    lines << QStringLiteral("level %1").arg(level);
                } else if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN && !r.bytes.empty()) {
                    lines << QStringLiteral("mute %1").arg(r.bytes[0]);
                }
            }
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), 2, 60000);
        slider->Slider()->setValue(0);
        slider->Slider()->setValue(5);
        slider->Slider()->setValue(0);
        c.window.OnButtonClicked(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER);
        const QStringList expected{"level 100", "mute 0", "level 0", "mute 1", "level 5", "mute 0", "level 0", "mute 1",
                                   "level 32000", "mute 0"};
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), expected.size(), 60000);
        QCOMPARE(received(), expected);

        // Layout rows 0, 11 and 12: the library's own nine, twelve, sixteen participants.
        auto layouts = [] {
            QList<int> participants;
            for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
                if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT &&
                    r.bytes.size() >= sizeof(ZivraClientPrivateInEventLayout)) {
                    ZivraClientPrivateInEventLayout layout;
                    std::memcpy(&layout, r.bytes.data(), sizeof layout);
                    participants << int(layout.participants);
                }
            return participants;
        };
        const int before = int(layouts().size());
        for (int row : {0, 11, 12}) {
            ZDToolBarButtonMessage message;
            message.type = ZD_TB_MSG_LIST_SELECTION;
            message.buttonId = ZD_TB_CALL_WINDOW_BTN_LAYOUT;
            message.value = row;
            c.window.OnSendDropDownMessage(message);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(layouts().size()), before + 3, 60000);
        QCOMPARE(layouts().mid(before), (QList<int>{9, 12, 16}));
        c.window.PrepareForDestruction();
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): sharing under X is not tested\n", tool);
            return 0;
        }
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import Xlib")}) != 0) {
        std::printf("SKIP: python3-xlib is not installed: sharing under X is not tested\n");
        return 0;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--one-head")
            g_oneHead = true;
        else
            arguments << QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start(g_oneHead ? "1280x1024x24" : "3200x1080x24", 120))
        return 1;
    // The monitors, set while openbox holds the server (the last client leaving resets them).
    if (!g_oneHead) {
        QProcess::execute(QStringLiteral("xrandr"), {"--setmonitor", "ZdLeft", "1920/508x1080/286+0+0", "screen"});
        QProcess::execute(QStringLiteral("xrandr"), {"--setmonitor", "ZdRight", "1280/338x1024/271+1920+0", "none"});
    }
    QApplication app(argc, argv);
    // Requests cross to the bridge's thread as the controller sends them.
    qRegisterMetaType<ZDRequestResponse*>();
    ZDCustomizationManager::SetMultiShareOn(true);
    ZDCallShareXTest test;
    // Each desktop runs the cases made for it (a head count of its own) and those for both.
    if (arguments.size() == 1) {
        arguments << (g_oneHead ? QStringLiteral("OneHeadGivesTheStripOnTop") : QStringLiteral("TheWindowParksOnTheOtherHeadAndComesBack"));
        if (g_oneHead)
            arguments << QStringLiteral("AShareAtOnceKeepsItsStripWhenTheParticipantsPaneIsDue");
        if (!g_oneHead)
            arguments << QStringLiteral("PreselectedWindowsFollowTheFront") << QStringLiteral("MinimisingSuspendsTheVideoOnce")
                      << QStringLiteral("TheFramesCloseLeavesOnceAndHides") << QStringLiteral("TheSliderAndLayoutRowsReachTheLibrary");
    }
    return QTest::qExec(&test, arguments);
}

#include "ZDCallShareXTest.moc"
