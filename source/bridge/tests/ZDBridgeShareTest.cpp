// Sharing through the bridge and the real client library on an X server of the test's own: Xvfb
// with two XRandR monitors of known sizes, openbox, and two xlogos and an xclock with known titles.
// The local list holds the clients' titles with the ids xdotool finds for them and the monitors'
// geometries as xrandr reports them; starting a window share through the desktop's switch (the
// one the controller installs) makes that window the active one (_NET_ACTIVE_WINDOW); without a
// window manager the window is raised to the top of the stacking order.
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>
#include <vector>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/os/ZDDesktopHelpers.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/shell/testing/ZDTestQtDisplay.h"

namespace {

QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QByteArray();
    const QByteArray out = tool.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// The id of the one window with this exact title, 0 while there is none.
uint32_t WindowId(const QString& title)
{
    return Run(QStringLiteral("xdotool"), {"search", "--name", "^" + title + "$"}).trimmed().split('\n').value(0).toUInt();
}

uint32_t ActiveWindow()
{
    // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x400001"
    const QByteArray out = Run(QStringLiteral("xprop"), {"-root", "_NET_ACTIVE_WINDOW"});
    return out.mid(out.lastIndexOf(' ') + 1).trimmed().toUInt(nullptr, 16);
}

// The root's children as xwininfo lists them: the top of the stacking order first.
std::vector<uint32_t> StackingOrder()
{
    std::vector<uint32_t> ids;
    static const QRegularExpression child(QStringLiteral("^\\s+0x([0-9a-f]+) "));
    for (const QByteArray& line : Run(QStringLiteral("xwininfo"), {"-root", "-children"}).split('\n')) {
        const QRegularExpressionMatch m = child.match(QString::fromUtf8(line));
        if (m.hasMatch())
            ids.push_back(m.captured(1).toUInt(nullptr, 16));
    }
    return ids;
}

}  // namespace

class ZDBridgeShareTest : public QObject
{
    Q_OBJECT

private slots:
    void LocalListAndWindowShare()
    {
        for (const char* tool : {"Xvfb", "openbox", "xlogo", "xclock", "xprop", "xdotool", "xrandr", "xwininfo"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
        ZDTestQtDisplay server;
        QProcess& xvfb = server.xvfb;
        QVERIFY(server.StartServer(QStringLiteral("1824x768x24")));
        const QByteArray display = server.name.toLatin1();
        qputenv("DISPLAY", display);
        ZDUseXDisplay(display.constData());
        QList<QProcess*> clients;
        QProcess* manager = nullptr;
        const auto cleanup = qScopeGuard([&] {
            for (QProcess* p : clients) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(10000);
                delete p;
            }
            ZDCloseXConnection();
            ZDUseXDisplay(nullptr);
            xvfb.terminate();
            xvfb.waitForFinished(10000);
            qunsetenv("DISPLAY");
        });
        auto launch = [&clients](const QString& program, const QStringList& arguments) {
            auto* p = new QProcess;
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(program, arguments);
            clients << p;
            return p->waitForStarted(10000) ? p : nullptr;
        };
        // In a session of its own: openbox ending signals its whole process group.
        QVERIFY((manager = launch(QStringLiteral("setsid"), {"openbox", "--sm-disable"})));
        // An openbox that ended before managing the screen (seen on a loaded machine) is said and
        // started again.
        QDeadlineTimer managed(120000);
        for (int starts = 1; !Run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");) {
            QVERIFY2(!managed.hasExpired(), "openbox did not come up");
            if (manager->state() == QProcess::NotRunning && starts < 4) {
                qWarning("openbox ended before managing the screen (exit code %d): started again", manager->exitCode());
                QVERIFY((manager = launch(QStringLiteral("setsid"), {"openbox", "--sm-disable"})));
                ++starts;
            }
            QTest::qWait(50);
        }
        QVERIFY(launch(QStringLiteral("sh"), {"-c", ZD_TEST_WAKE_WINDOW_MANAGER}));
        // Set while a client holds the server (the last one leaving resets it, monitors and all).
        QVERIFY(!Run(QStringLiteral("xrandr"), {"--setmonitor", "ZdLeft", "1024/271x768/203+0+0", "screen"}).isNull());
        QVERIFY(!Run(QStringLiteral("xrandr"), {"--setmonitor", "ZdRight", "800/211x600/159+1024+0", "none"}).isNull());
        QVERIFY(launch(QStringLiteral("xlogo"), {"-title", "zd-logo", "-geometry", "200x150+10+10"}));
        QVERIFY(launch(QStringLiteral("xlogo"), {"-title", "zd-other", "-geometry", "200x150+600+10"}));
        QVERIFY(launch(QStringLiteral("xclock"), {"-title", "zd-clock", "-geometry", "200x150+300+10"}));
        // A starved machine may take long to map the clients: the bound is only a hang guard.
        QTRY_VERIFY_WITH_TIMEOUT(WindowId("zd-logo") != 0 && WindowId("zd-other") != 0 && WindowId("zd-clock") != 0, 120000);
        const uint32_t logo = WindowId("zd-logo"), other = WindowId("zd-other"), clock = WindowId("zd-clock");

        // The monitors as xrandr reports them: " 0: +*ZdLeft 1024/271x768/203+0+0  screen".
        QMap<QString, QRect> monitors;
        static const QRegularExpression line(QStringLiteral("\\s(\\S+) (\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)"));
        for (const QByteArray& l : Run(QStringLiteral("xrandr"), {"--listmonitors"}).split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
            if (m.hasMatch())
                monitors[m.captured(1).remove(QRegularExpression(QStringLiteral("^[+*]+")))] =
                    QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        }
        QCOMPARE(monitors.size(), 2);

        ZDZivraClientPlugIn::SetWindowSwitcher([](uint32_t window) {
            ZDSwitchToWindow(window);
            return true;
        });
        std::atomic<int> started{0};
        ZDZivraClientPlugIn::SetOutObserver([&started](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
        });
        ZDGetBridgeDelays().shutdownMs = 100;
        std::mutex lock;
        std::vector<ZDRequestResponse*> answers;
        {
            ZDZivraClientPlugIn bridge;
            const auto freeAnswers = qScopeGuard([&] {
                QObject::disconnect(&bridge, nullptr, nullptr, nullptr);
                std::lock_guard<std::mutex> guard(lock);
                qDeleteAll(answers);
                answers.clear();
            });
            QObject::connect(&bridge, &ZDZCPBase::SendPlugInResponse, &bridge, [&](ZDRequestResponse* r) {
                std::lock_guard<std::mutex> guard(lock);
                answers.push_back(r);
            }, Qt::DirectConnection);
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
            auto request = [&bridge](ZDRequestResponse* r) {
                QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, r));
                QMetaObject::invokeMethod(&bridge, [] {}, Qt::BlockingQueuedConnection);
            };
            auto localList = [&]() -> ZDRequestResponseScreenSharingAction* {
                auto* r = new ZDRequestResponseScreenSharingAction;
                r->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
                request(r);
                std::lock_guard<std::mutex> guard(lock);
                for (auto it = answers.rbegin(); it != answers.rend(); ++it)
                    if ((*it)->GetType() == ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION)
                        return static_cast<ZDRequestResponseScreenSharingAction*>(*it);
                return nullptr;
            };
            // The list is the window manager's: a client found by name may join it a moment later
            // (once seen on a loaded machine), so it is asked for again until it has all three.
            ZDRequestResponseScreenSharingAction* list = nullptr;
            QMap<QString, WId> windows;
            const auto listed = [&] {
                list = localList();
                windows.clear();
                if (list)
                    for (const auto& w : list->windows)
                        windows[w.first] = w.second;
                return list && windows.contains(QStringLiteral("zd-logo")) && windows.contains(QStringLiteral("zd-other")) &&
                       windows.contains(QStringLiteral("zd-clock"));
            };
            QTRY_VERIFY_WITH_TIMEOUT(listed(), 60000);
            QCOMPARE(windows.value(QStringLiteral("zd-logo")), WId(logo));
            QCOMPARE(windows.value(QStringLiteral("zd-other")), WId(other));
            QCOMPARE(windows.value(QStringLiteral("zd-clock")), WId(clock));
            QCOMPARE(list->screens.size(), 2);
            for (const ZDSharedScreen& screen : list->screens) {
                QVERIFY2(monitors.contains(screen.name), qPrintable(screen.name));
                const QRect area = monitors.value(screen.name);
                QCOMPARE(screen.resolutionWidth, area.width());
                QCOMPARE(screen.resolutionHeight, area.height());
            }

            // With the window manager: the shared window becomes the active one.
            auto share = [&](uint32_t window) {
                auto* r = new ZDRequestResponseScreenSharingAction;
                r->action = ZD_REQUEST_RESPONSE_SSA_START_SHARING;
                r->index = window;
                request(r);
            };
            // (xclock never takes the focus, so the manager activates only the two xlogos.)
            share(other);
            QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), other, 30000);
            share(logo);
            QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), logo, 30000);

            // Without one: the shared window is raised above the other.
            manager->terminate();
            QVERIFY(manager->waitForFinished(30000));
            // A manager that went leaves its mark on the root: gone with it, no manager is named.
            QVERIFY(!Run(QStringLiteral("xprop"), {"-root", "-remove", "_NET_SUPPORTING_WM_CHECK"}).isNull());
            auto above = [](uint32_t upper, uint32_t lower) {
                const std::vector<uint32_t> order = StackingOrder();
                const auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
                return u != order.end() && l != order.end() && u < l;
            };
            share(clock);
            QTRY_VERIFY_WITH_TIMEOUT(above(clock, logo), 30000);
            share(logo);
            QTRY_VERIFY_WITH_TIMEOUT(above(logo, clock), 30000);
            QMetaObject::invokeMethod(&bridge, [] { ZDCloseXConnection(); }, Qt::BlockingQueuedConnection);
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        ZDZivraClientPlugIn::SetWindowSwitcher(nullptr);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ZIVRA_HELPER_PORT", "0");
    // The library reads the system proxy through GSettings: kept in memory, so no session bus is
    // autolaunched on the test's X server, whose end would close it and make GIO end the process.
    qputenv("GSETTINGS_BACKEND", "memory");
    ZDKeepProgramArguments(1, argv);
    QCoreApplication app(argc, argv);
    ZDBridgeShareTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDBridgeShareTest.moc"
