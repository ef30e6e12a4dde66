// The call window on a real X server: the bridge hands the library the window's X11 id, the one
// an outside X client (xwininfo) finds for it. The test starts its own Xvfb on a free display.
#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "source/shell/testing/ZDTestXvfb.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {


}  // namespace

// The case relies on main having set DISPLAY and created the QApplication. It checks one window id
// reached by two separate routes: the fake's record of the request and a search by title.
class ZDCallWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void TheLibraryGetsTheWindowsX11Id()
    {
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZivraClientFakeReset();
        ZDZivraClientPlugIn bridge;
        QWidget window;
        // The process id keeps the title distinct, since the search below finds the window by its
        // title alone.
        const QString title = QStringLiteral("ZD call window %1").arg(getpid());
        window.setWindowTitle(title);
        window.resize(800, 400);
        window.show();
        QVERIFY(bridge.RegisterCallWindow(&window, QRect(0, 0, 800, 400)));
        // Stays 0 if no such request was recorded, which the check after the loop catches; with
        // several, the last one counts.
        uint32_t received = 0;
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
            if (record.kind == ZIVRA_FAKE_REQUEST && record.number == ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW)
                std::memcpy(&received, record.bytes.data(), sizeof received);
        QVERIFY(received != 0);
        QProcess xwininfo;
        // The child inherits DISPLAY from this process, so it asks the same X server.
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
        QVERIFY(xwininfo.waitForFinished(30000));
        const QString output = QString::fromUtf8(xwininfo.readAllStandardOutput());
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        bool ok = false;
        // Base 16 accepts the 0x prefix: "0x200007" becomes 2097159.
        QCOMPARE(uint32_t(match.captured(1).toUInt(&ok, 16)), received);
        QVERIFY(ok);
    }
};

int main(int argc, char** argv)
{
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1024x768x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // Set before QApplication is constructed, because Qt picks its platform and connects to the
    // display there. Display 99 gives ":99".
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Declared outside the block so that it outlives app, which must close its X connection before
    // Xvfb is terminated.
    int result;
    {
        QApplication app(argc, argv);
        ZDCallWindowTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    xvfb.Terminate();
    return result;
}

#include "ZDCallWindowTest.moc"
