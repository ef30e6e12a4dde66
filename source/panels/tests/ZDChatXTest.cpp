// The participants list with its context and a private chat window on a real X server: Xvfb
// (1024 x 768) with openbox, started by the test; xdotool clicks and types as a user would. A stub
// xdg-open placed first on PATH records what the desktop is asked to open. Screenshots of the list
// and of a chat window go to the artefacts folder. Skipped with a message where a tool is missing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/panels/ZDPrivateChatWindow.h"
#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace {

const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwd", "convert", "xprop"};

bool Xdotool(const QStringList& arguments)
{
    return ZDTestRunOk(QStringLiteral("xdotool"), arguments);
}

bool ClickAt(QPoint global)
{
    return Xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}) &&
           Xdotool({"mousedown", "1", "mouseup", "1"});
}

void Screenshot(const QRect& area, const QString& name)
{
    ZDTestScreenshot(area, QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name + ".png");
}

ZDAttendee Person(const QString& name, const QString& scip)
{
    ZDAttendee a;
    a.displayName = name;
    a.scipId = scip;
    a.uniqueId = QStringLiteral("uid-") + scip;
    return a;
}

class FakeCallWindow : public ZDAttendeesCallWindow
{
public:
    QStringList calls;
    void OnControlMeetingMicMute(const QString& id, bool mute) override { calls << QStringLiteral("mic %1 %2").arg(id).arg(mute); }
    void OnControlMeetingCameraMute(const QString& id, bool mute) override { calls << QStringLiteral("cam %1 %2").arg(id).arg(mute); }
    void OnControlMeetingDisconnectParticipant(const QString& id) override { calls << QStringLiteral("disconnect %1").arg(id); }
    bool IsCallWindowFullScreen() const override { return false; }
};

QString XdgOpenLog()
{
    return QDir::temp().filePath(QStringLiteral("zdchat-xdg-open-%1/opened").arg(QCoreApplication::applicationPid()));
}

QString Recorded()
{
    QFile file(XdgOpenLog());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class ZDChatXTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

private slots:
    void initTestCase()
    {
        ZDCustomizationManager::SetEnabledFeatures(15);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    }

    // The list in a window, filled and refreshed as a conference goes; a message queued on a row;
    // its indication clicked opens the window with the message; typed text leaves with "<br>".
    void ListAndPrivateChat()
    {
        FakeCallWindow callWindow;
        QWidget window;
        window.setWindowTitle(QStringLiteral("Participants"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ZDControlsListView(&window);
        view->setFixedSize(330, 6 * 40 + 4);
        layout->addWidget(view);
        ZDAttendeesModel model;
        auto* context = new ZDControlsListViewAttendeesContext(view);
        context->SetCallWindow(&callWindow);
        context->SetLocalIdentity(QStringLiteral("Me Myself"));
        context->SetLocalScipId(QStringLiteral("scip:me"));
        context->SetModel(&model);
        auto list = [&](const QList<ZDAttendee>& people) {
            model.Clear();
            for (const ZDAttendee& a : people)
                model.AddAttendee(a);
            context->RefreshView(true);
        };
        context->SetCanControlMeeting(true);
        list({Person("zoe", "scip:1"), Person("Me Myself", "scip:me"), Person("Bob", "scip:3"), Person("alice", "scip:4"),
              Person("Carl", "scip:5")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.move(40, 20);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(window.geometry().top() - 20) < 40, 30000);

        context->ProcessIncomingPrivateChat("scip:3", "Hello <there> & welcome");
        context->ProcessIncomingPrivateChat("scip:5", "bye");
        list({Person("zoe", "scip:1"), Person("Me Myself", "scip:me"), Person("Bob", "scip:3"), Person("alice", "scip:4")});
        QStringList names;
        for (ZDControlsListViewAttendeeRowWidget* row : context->Rows())
            names << row->Attendee().displayName + (row->Attendee().leftCall ? "+" : "");
        QCOMPARE(names, QStringList({"alice", "Bob", "Carl+", "Me Myself", "zoe"}));
        QTest::qWait(50);
        Screenshot(QRect(window.mapToGlobal(QPoint(0, 0)), window.size()), QStringLiteral("participants-list"));

        // The row's pending indication, clicked with the real pointer, opens the chat.
        ZDControlsListViewAttendeeRowWidget* bob = context->RowFor("scip:3");
        auto* indication = bob->findChild<QWidget*>("AttendeeChatButton_p");
        QVERIFY(indication && indication->isVisible());
        QSignalSpy pending(context, &ZDControlsListViewAttendeesContext::PrivateChatMessagePending);
        QVERIFY(ClickAt(indication->mapToGlobal(QPoint(10, 10))));
        QTRY_VERIFY_WITH_TIMEOUT(context->ChatWindowFor("scip:3"), 30000);
        ZDPrivateChatWindow* chat = context->ChatWindowFor("scip:3");
        QVERIFY(QTest::qWaitForWindowExposed(chat));
        QCOMPARE(context->CountPendingChats(), 1);
        QCOMPARE(chat->windowTitle(), QStringLiteral("Chat - Bob"));
        QVERIFY(chat->History()->toPlainText().endsWith(QStringLiteral("Hello <there> & welcome")));

        // Typed with the keyboard: Return sends, Shift+Return breaks the line.
        QSignalSpy out(context, &ZDControlsListViewAttendeesContext::PrivateChatMessageOut);
        chat->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(chat), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(chat->Input()->hasFocus(), 30000);
        QVERIFY(Xdotool({"type", "--delay", "20", "first line"}));
        QVERIFY(Xdotool({"key", "shift+Return"}));
        QVERIFY(Xdotool({"type", "--delay", "20", "second"}));
        QVERIFY(Xdotool({"key", "Return"}));
        QTRY_COMPARE_WITH_TIMEOUT(out.count(), 1, 30000);
        QCOMPARE(out[0][0].toString(), QStringLiteral("scip:3"));
        QCOMPARE(out[0][1].toString(), QStringLiteral("first line<br>second"));
        context->ProcessIncomingPrivateChat("scip:3", "Links: http://zivra.test/join?id=7 and file://server/share/run.exe");
        QTest::qWait(50);
        Screenshot(chat->frameGeometry(), QStringLiteral("private-chat-window"));

        // A link clicked reaches the desktop's opener; a file: address is no link at all.
        ZDChatHistoryWidget* history = chat->History();
        QTextCursor found = history->document()->find(QStringLiteral("zivra.test/join"));
        QVERIFY(!found.isNull());
        QTextCursor at(history->document());
        at.setPosition(found.selectionStart() + 2);
        const QRect caret = history->cursorRect(at);
        QVERIFY(ClickAt(history->viewport()->mapToGlobal(caret.center() + QPoint(2, 0))));
        QTRY_COMPARE_WITH_TIMEOUT(Recorded(), QStringLiteral("http://zivra.test/join?id=7\n"), 30000);
        QFile::remove(XdgOpenLog());
        found = history->document()->find(QStringLiteral("server/share"));
        at.setPosition(found.selectionStart() + 2);
        QVERIFY(ClickAt(history->viewport()->mapToGlobal(history->cursorRect(at).center() + QPoint(2, 0))));
        history->OnLinkClicked(QUrl(QStringLiteral("file:///etc/passwd")));
        // Whatever was asked of the opener has reached it by now: an allowed link clicked after.
        history->OnLinkClicked(QUrl(QStringLiteral("https://zivra.test/after")));
        QTRY_COMPARE_WITH_TIMEOUT(Recorded(), QStringLiteral("https://zivra.test/after\n"), 30000);

        // Lecture mode and the end of the conference, as the user sees them.
        context->onLectureFlushChatWindows();
        QCOMPARE(chat->Caption()->text(), QStringLiteral("Bob (offline)"));
        context->onLectureOffResetChatWindows();
        QVERIFY(chat->Input()->isEnabled());
        context->FlushAllPrivateChatWindows();
        QVERIFY(chat->isVisible() && !chat->Input()->isEnabled());
        QTest::qWait(50);
        Screenshot(chat->frameGeometry(), QStringLiteral("private-chat-window-orphaned"));
        QPointer<ZDPrivateChatWindow> guard(chat);
        chat->close();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
        QVERIFY(!context->ChatWindowFor("scip:3"));
    }
};

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the chat under X is not tested\n", tool);
            return 0;
        }
    // The stub opener, first on PATH: it writes its argument down.
    const QString stubDir = QDir::temp().filePath(QStringLiteral("zdchat-xdg-open-%1").arg(getpid()));
    QDir().mkpath(stubDir);
    {
        QFile stub(stubDir + QStringLiteral("/xdg-open"));
        if (!stub.open(QIODevice::WriteOnly))
            return 1;
        stub.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1/opened'\n").arg(stubDir).toUtf8());
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    setenv("PATH", (stubDir.toStdString() + ":" + getenv("PATH")).c_str(), 1);
    // Only the stub may answer: no browser variable, no desktop that has its own opener.
    unsetenv("BROWSER");
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1024x768x24", 10))
        return 1;
    int result = 0;
    {
        QApplication app(argc, argv);
        QTranslator english;
        if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
            QCoreApplication::installTranslator(&english);
        QFile style(QString::fromUtf8(ZD_STYLE_SHEET));
        if (style.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(style.readAll()));
        ZDChatXTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    QDir(stubDir).removeRecursively();
    return result;
}

#include "ZDChatXTest.moc"
