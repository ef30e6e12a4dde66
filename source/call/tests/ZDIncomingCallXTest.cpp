// The incoming-call, missed-calls and room-details windows on a real X server (Xvfb with openbox,
// started by the test), driven as a person would with xdotool and wmctrl: the ringing window
// kept above the others (_NET_WM_STATE_ABOVE, read with xprop) showing a caller's markup as text,
// Answer clicked, a close by the window manager declining once, a missed call listed; the room
// link copied and read back by xclip while the window runs, letters and an 11th digit typed into a
// PIN field. Screenshots in artefacts/ of this folder. Skipped with a message where a tool is
// missing.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <vector>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/call/ZDIncomingCallWindow.h"
#include "source/contacts/ZDRoomDetailsWindow.h"
#include "source/contacts/ZDScheduleMeeting.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace {

// Checks the windows from outside, through programs that know nothing of Qt. main skips without
// these tools, points the settings and data folders at temporary ones, starts the X desktop and
// only then creates the application. The tests act through Run and Click and compare what the
// windows send, show and store with what xprop, xclip or a short Python script reads. Input and
// window-manager answers come back through the event loop, so most results are waited for with the
// QTRY macros and not read at once.
const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xprop", "wmctrl", "xclip"};

// Blocks without running this process's event loop, so a program that needs an answer from these
// windows must not be started this way. A program that does not start or does not finish within a
// minute gives an empty text, which the callers' comparisons then fail on. The exit code is not
// looked at.
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The whole screen as a PNG artefact (xwd, ImageMagick), when both are there.
void Screenshot(const QString& name)
{
    // A picture is an extra, not a check, so a missing tool drops it without failing the test.
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        return;
    // What the test just changed is drawn first.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->repaint();
    // xwd copies what the X server holds. repaint draws at once, and this pass lets pending
    // events, exposures among them, be handled before the copy.
    QApplication::processEvents();
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    const QString path = QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name;
    // The pipe needs a shell; the single quotes keep a path with spaces in one piece.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- '%1'").arg(path)});
}

// A click with the real pointer at the centre of a widget.
void Click(QWidget* widget)
{
    // xdotool takes screen coordinates. With --sync it waits for the pointer to arrive before it
    // presses, and the press reaches the widget only when the event loop next runs, so a caller
    // has to wait for the effect.
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Owns the requests in the order they were sent. The tests let them pile up and compare the whole
// list, so an extra or a missing one shows at any step.
struct Sent
{
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    QList<int> Answers() const
    {
        QList<int> out;
        for (const auto& r : requests)
            if (r->GetType() == ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL)
                out.append(static_cast<ZDRequestResponseAcceptOrDeclineCall*>(r.get())->answer);
        return out;
    }
};

}  // namespace

class ZDIncomingCallXTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDImageResourceManager> images;

private slots:
    // Made once for the run and let go after the last test, so it outlives the windows, which are
    // locals of the test methods.
    void initTestCase() { images = std::make_unique<ZDImageResourceManager>(); }
    void cleanupTestCase() { images.reset(); }

    // One window takes four calls in a row, so this also shows that an ended call leaves it fit to
    // ring again. The answers add up across the rings: {0}, {0, 1}, {0, 1, 1}, and the fourth adds
    // none.
    void IncomingCallOnTopAnsweredDeclinedMissed()
    {
        // The stored list is later expected to hold exactly the two calls recorded here.
        ZDGetSettings().clear();
        ZDIncomingCallWindow window(nullptr, nullptr);
        Sent sent;
        connect(&window, &ZDIncomingCallWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.requests.emplace_back(r); });
        int missedShown = 0;
        connect(&window, &ZDIncomingCallWindow::ShowMissedCalls, &window, [&missedShown] { ++missedShown; });
        // As in a real call, the name and the window come first and state 1, which starts the
        // ringing, last.
        auto ring = [&window](const QString& name) {
            window.SetIsDirect(true);
            window.SetCallerName(name);
            window.show();
            window.raise();
            ZDWindowWidget::CenterOnScreen(&window);
            window.SetCallState(1);
        };

        // First ring: on top, the name as written; Answer clicked.
        ring(QStringLiteral("<b>x</b>;y"));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // The window manager sets the property in its own time, so it is read again until it is
        // there.
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                                                  QStringLiteral("_NET_WM_STATE")})
                                     .contains(QStringLiteral("_NET_WM_STATE_ABOVE")),
                                 30000);
        // The angle brackets become entities and the ";" stays. Only the stored list turns it into
        // a comma.
        QCOMPARE(window.TextLabel()->text(), QStringLiteral("<strong> &lt;b&gt;x&lt;/b&gt;;y </strong> Is Calling"));
        Screenshot(QStringLiteral("incoming-call.png"));
        Click(window.AcceptButton());
        QTRY_COMPARE_WITH_TIMEOUT(sent.Answers(), QList<int>{0}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);

        // Second ring, declined.
        ring(QStringLiteral("Second"));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        Click(window.DeclineButton());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE_WITH_TIMEOUT(sent.Answers(), (QList<int>{0, 1}), 30000);

        // Third ring, closed by the window manager: one decline.
        ring(QStringLiteral("Third"));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // With -i the window is named by its id and not its title. -c asks the window manager to
        // close it, which reaches Qt as an ordinary close and not as a press on Decline.
        Run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), QString::number(window.winId())});
        QTRY_COMPARE_WITH_TIMEOUT(sent.Answers(), (QList<int>{0, 1, 1}), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        // Compared again once the window has gone, so that a second decline sent while it was
        // hiding would be seen.
        QCOMPARE(sent.Answers(), (QList<int>{0, 1, 1}));

        // Fourth, cancelled by the caller: recorded, the missed-calls list shown.
        ring(QStringLiteral("Fourth;caller"));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        window.SetCallState(3);
        // No wait is needed, as the signal is emitted inside SetCallState. A count of one also
        // shows that the three answered or declined calls asked for no list.
        QCOMPARE(missedShown, 1);
        QCOMPARE(sent.Answers(), (QList<int>{0, 1, 1}));
        // Recorded after the fourth call, so it is expected ahead of it.
        ZDIncomingCallWindow::RecordMissedCall(QStringLiteral("Earlier caller"), QDateTime(QDate(2026, 12, 1), QTime(9, 5)));
        // As another reader of the settings file sees it: newest first.
        ZDGetSettings().sync();
        QProcess python;
        // Interpolation is off so that a "%" in the value is taken as it stands.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import configparser, sys\n"
                                                           "p = configparser.ConfigParser(interpolation=None)\n"
                                                           "p.read(sys.argv[1], encoding='utf-8')\n"
                                                           "sys.stdout.write(p['ZDMissedCalls']['missedcalls'])\n"),
                      ZDGetSettings().fileName()});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QString stored = QString::fromUtf8(python.readAllStandardOutput());
        if (stored.startsWith(QLatin1Char('"')) && stored.endsWith(QLatin1Char('"')))
            stored = stored.mid(1, stored.size() - 2);  // QSettings quotes a text holding ";" or ","
        const QStringList entries = stored.split(QLatin1Char(';'));
        // Two and not three: the ";" in "Fourth;caller" was stored as a comma and does not split
        // the entry.
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].endsWith(QStringLiteral("      Earlier caller")));
        QVERIFY(entries[1].endsWith(QStringLiteral("      Fourth,caller")));

        ZDMissedCalls list(nullptr, nullptr);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list, 30000));
        QCOMPARE(list.ListWidget()->count(), 2);
        QVERIFY(list.ListWidget()->item(1)->text().endsWith(QStringLiteral("      Fourth,caller")));
        Screenshot(QStringLiteral("missed-calls.png"));
        Click(list.ClearButton());
        QTRY_COMPARE_WITH_TIMEOUT(list.ListWidget()->count(), 0, 30000);
        // The settings are checked beside the widget, as a clear that emptied only the shown list
        // would bring the calls back next time.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")), QVariant(QString()));
    }

    // The desktop's own handlers: a throw-away program registered for "mailto:" and calendar
    // files (a .desktop file and xdg-mime) writes what it is given; the mail link decodes with
    // urllib.parse to exactly the portal's texts, and the meeting file arrives by its path.
    void MailAndCalendarHandlers()
    {
        // Skips this test alone, where a tool missing from kTools skips the whole program.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("xdg-utils is not installed");
        // The temporary folder set in main, so the script and its desktop entry stay out of the
        // user's own data.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString caught = data + QStringLiteral("/caught.txt");
        const QString script = data + QStringLiteral("/catch.sh");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each opening appends its first argument as one line, so the number of lines is the
        // number of openings. The text goes through %s because a link is full of "%", which printf
        // would take for formats.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(caught).toUtf8());
        file.close();
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QDir().mkpath(data + QStringLiteral("/applications"));
        QFile desktop(data + QStringLiteral("/applications/zdcatch.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        // arg() fills in %1 and leaves %u, which the desktop replaces with the address being
        // opened.
        desktop.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Catch\nExec=%1 %u\n"
                                     "MimeType=x-scheme-handler/mailto;text/calendar;\n").arg(script).toUtf8());
        desktop.close();
        for (const char* type : {"x-scheme-handler/mailto", "text/calendar"})
            QCOMPARE(QProcess::execute(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("zdcatch.desktop"),
                                                                     QLatin1String(type)}),
                     0);
        // Before the first opening there is no file, which counts as no lines.
        auto lines = [&caught] {
            QFile f(caught);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
        };

        struct Texts
        {
            QString subject, body;
        };
        // Unescaped, the first body would end at "&" and bring a second subject. In the second row
        // "+" must travel as %2B, since parse_qs reads a bare one as a space, and the typed "%2B"
        // as %252B. The third has all three kinds of line break, the fourth letters beyond ASCII
        // and one beyond 16 bits.
        const Texts table[] = {
            {QStringLiteral("a&b=c#d"), QStringLiteral("x&subject=evil&body=y#z")},
            {QStringLiteral("100% + 1 %2B"), QStringLiteral("a+b%20c")},
            {QStringLiteral("Meeting\r\nBcc: x@evil.example"), QStringLiteral("line one\r\nline two\nthree\rfour")},
            {QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c"), QStringLiteral("caf\u00e9 \U0001F600")},
        };
        int expected = 0;
        for (const Texts& texts : table) {
            QVERIFY(OpenMailInvite(texts.subject, texts.body));
            ++expected;
            // The handler runs on its own after OpenMailInvite returns, so its line is waited for.
            // A raw line break in the link would make two lines and break the count.
            QTRY_COMPARE_WITH_TIMEOUT(lines().size(), expected, 60000);
            QProcess python;
            // Strict parsing fails on a malformed field, and a failure shows as a non-zero exit
            // code. JSON carries the line breaks back unharmed.
            python.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-c"), QStringLiteral("import sys, urllib.parse, json\n"
                                                               "u = urllib.parse.urlsplit(sys.argv[1])\n"
                                                               "assert u.scheme == 'mailto', u\n"
                                                               "q = urllib.parse.parse_qs(u.query, keep_blank_values=True, strict_parsing=True)\n"
                                                               "print(json.dumps([q['subject'][0], q['body'][0]]))\n"),
                          lines().last()});
            QVERIFY(python.waitForFinished(60000));
            QCOMPARE(python.exitCode(), 0);
            const QJsonArray pair = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
            // The body's line breaks as CRLF, the subject on one line.
            static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
            // "Meeting\r\nBcc:" becomes "Meeting Bcc:" with one space, because the pattern tries
            // the pair before the single characters. The text is copied first, as replace works in
            // place and the table is const.
            QCOMPARE(pair.at(0).toString(), QString(texts.subject).replace(lineBreak, QStringLiteral(" ")));
            QCOMPARE(pair.at(1).toString(), QString(texts.body).replace(lineBreak, QStringLiteral("\r\n")));
        }

        QVERIFY(ZDScheduleMeeting().Do(QStringLiteral("Meeting"), QStringLiteral("Join\nhere"), QStringLiteral("https://p.example/j")));
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), expected + 1, 60000);
        const QString opened = lines().last();
        // The handler may be given a plain path or a file address; both count, as long as they
        // name the same file.
        QVERIFY2(opened == ZDScheduleMeeting::FilePath() || QUrl(opened).toLocalFile() == ZDScheduleMeeting::FilePath(), qPrintable(opened));
    }

    void RoomDetailsCopyAndPinTyping()
    {
        // A bare QObject with a dynamic property serves as the controller. It is declared before
        // the window and so outlives it.
        QObject controller;
        controller.setProperty("loginIdentity", QStringLiteral("ann@example.com"));
        ZDRoomDetailsWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDRoomDetailsWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.requests.emplace_back(r); });
        ZDContact room;
        room.entityID = QStringLiteral("R-1");
        room.displayName = QStringLiteral("Ann's room");
        room.kind = ZDContact::KindRoom;
        window.SetContact(&room);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // The three replies are built by hand, each with operation 2 and status 1, and carry the
        // texts the window is to show.
        auto* link = new ZDRequestResponseRoomUrlSetting;
        link->operation = 2;
        link->value = QStringLiteral("https://portal.example/join/AbC123");
        link->SetStatus(1);
        window.OnResponse(link);
        auto* pin = new ZDRequestResponseRoomPinSetting;
        pin->operation = 2;
        // The PINs come in masked. This text must not go back as a new PIN on saving, which the
        // end of the test checks.
        pin->value = QStringLiteral("@@@@@@@@@@");
        pin->SetStatus(1);
        window.OnResponse(pin);
        auto* moderator = new ZDRequestResponseRoomModeratorPinSetting;
        moderator->operation = 2;
        moderator->value = QStringLiteral("@@@@@@@@");
        moderator->SetStatus(1);
        window.OnResponse(moderator);

        Click(window.RoomLinkCopyButton());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("https://portal.example/join/AbC123"), 30000);
        // Read by another program while this one runs (and serves the selection).
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        // The clipboard's text is served by this process's own event loop. waitForFinished would
        // stop that loop and leave xclip waiting for a text that never comes, so the loop is kept
        // running until xclip has ended.
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 60000);
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), QStringLiteral("https://portal.example/join/AbC123"));

        // Letters typed into a PIN field do not enter it; the 11th digit is refused.
        Click(window.WebcastPinEdit());
        // xdotool types into whatever holds the keyboard focus, so typing must wait for the field
        // to have it.
        QTRY_VERIFY_WITH_TIMEOUT(window.WebcastPinEdit()->hasFocus(), 30000);
        Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                        QStringLiteral("12ab3456cd78901")});
        // Eleven digits are typed, 1 2 3 4 5 6 7 8 9 0 1. With the letters dropped the first ten
        // fill the field and the last is refused.
        QTRY_COMPARE_WITH_TIMEOUT(window.WebcastPinEdit()->text(), QStringLiteral("1234567890"), 30000);
        QVERIFY(window.SaveButton()->isEnabled());
        Screenshot(QStringLiteral("room-details.png"));
        Click(window.SaveButton());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        // Reads on show, then only the webcast PIN: the masked PINs are not sent back.
        QList<int> saved;
        // The first five requests are the reads sent on show. If their number changes, this index
        // must change with it.
        for (std::size_t i = 5; i < sent.requests.size(); ++i)
            saved.append(sent.requests[i]->GetType());
        QCOMPARE(saved, QList<int>{ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN});
        // The comparison above leaves the method on failure, so the last request is known to be
        // the webcast PIN when it is cast.
        QCOMPARE(static_cast<ZDRequestResponseRoomSetting*>(sent.requests.back().get())->value, QStringLiteral("1234567890"));
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the incoming-call window under X is not tested\n", tool);
            // Zero, so a machine without the tools reports a skip and not a failed test.
            return 0;
        }
    // Both folders are locals of main, so they last until the tests are done and are then removed.
    // The variables are set before the desktop starts, as the programs started later inherit them.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // Inherited as well: with the address left set, desktop helpers could reach the session the
    // test was started from.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Declared before the application, which connects to the X server in its constructor, so the
    // server is up before it and goes down after it.
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1024x768x24", 30))
        return 1;
    QApplication app(argc, argv);
    // The English texts, as the program shows them.
    QTranslator english;
    // Installed before any window is built, as texts are looked up when they are set. If the load
    // fails, the windows show the texts written in the source.
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    ZDIncomingCallXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDIncomingCallXTest.moc"
