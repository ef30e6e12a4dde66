// The incoming-call window offscreen, its ring timer on a virtual clock: the form, Answer and
// Decline (1015 with 0 and 1), a close while ringing declining once, auto-answer without tone or
// timer, the looping tone (1059) and the display woken every 1500 ms, missed calls recorded newest
// first and the missed-calls window asked for, the caller's name shown as text, never markup.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <memory>
#include <vector>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDIncomingCallWindow.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDSounds.h"

namespace {

// Runs the ringing window with no screen, no server and no real waiting. init builds a fresh
// clock, request log, window and signal spy before each test, and cleanup takes them down again. A
// test rings the window through Ring, moves the virtual clock or presses a button, then reads what
// came out: the requests kept in Sent, the missed-calls signal counted by the spy, and the list
// left in the settings. Time stands still between calls to Advance, so the wake-up counts and the
// time stamps are exact.
ZDVirtualTimers* g_clock = nullptr;
// Two in the afternoon, local time, so that the stamps show the 12-hour form: one minute on is
// 2:08PM, and ten hours after that is 12:08AM on the next day.
const QDateTime kStart(QDate(2026, 12, 5), QTime(14, 7, 0), Qt::LocalTime);
// Handed to the requests as their clock. Without g_clock it answers the start time, so a call
// outside a test's life touches no freed clock.
QDateTime VirtualNow() { return g_clock ? kStart.addMSecs(g_clock->Now()) : kStart; }

// Owns the requests the window sends, in the order they came, until cleanup.
struct Sent
{
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    // The type is tested before the static_cast, as that test is what makes the cast valid. A
    // request sent twice shows up as two entries.
    QList<int> Answers() const
    {
        QList<int> out;
        for (const auto& r : requests)
            if (r->GetType() == ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL)
                out.append(static_cast<ZDRequestResponseAcceptOrDeclineCall*>(r.get())->answer);
        return out;
    }
    // The pointers are borrowed from requests and die with this Sent.
    QList<ZDRequestResponsePlaySound*> Tones() const
    {
        QList<ZDRequestResponsePlaySound*> out;
        for (const auto& r : requests)
            if (r->GetType() == ZD_REQUEST_TYPE_PLAY_SOUND)
                out.append(static_cast<ZDRequestResponsePlaySound*>(r.get()));
        return out;
    }
};

// The list as it is stored, one text with ";" between entries, so tests see the separators as well
// as the names.
QString Stored()
{
    return ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")).toString();
}

}  // namespace

class ZDIncomingCallTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDVirtualTimers> clock;
    std::unique_ptr<ZDIncomingCallWindow> window;
    std::unique_ptr<Sent> sent;
    std::unique_ptr<QSignalSpy> missed;

    // State 1 starts the tone and the timer, so it comes last, once the kind of call and the name
    // are set.
    void Ring(const QString& name, bool direct = true)
    {
        window->SetIsDirect(direct);
        window->SetCallerName(name);
        window->show();
        window->SetCallState(1);
    }

private slots:
    void init()
    {
        // Made before the window, which is not handed the clock although its ring timer runs on
        // it.
        clock = std::make_unique<ZDVirtualTimers>();
        g_clock = clock.get();
        ZDRequestResponse::SetClock(&VirtualNow);
        // The missed calls live in the settings, so entries left by an earlier test would
        // otherwise turn up in Stored().
        ZDGetSettings().clear();
        sent = std::make_unique<Sent>();
        window = std::make_unique<ZDIncomingCallWindow>(nullptr, nullptr);
        // The window emits a raw pointer and the log takes ownership of it. The handler writes
        // through sent, so the window must not outlive it.
        connect(window.get(), &ZDIncomingCallWindow::SendRequest, window.get(),
                [this](ZDRequestResponse* r) { sent->requests.emplace_back(r); });
        missed = std::make_unique<QSignalSpy>(window.get(), &ZDIncomingCallWindow::ShowMissedCalls);
    }

    // The order matters: the window goes before the log its handler writes to, and before the
    // clock its timer runs on. g_clock is cleared before the clock is freed, so VirtualNow never
    // holds a dead pointer.
    void cleanup()
    {
        missed.reset();
        window.reset();
        sent.reset();
        ZDRequestResponse::SetClock(nullptr);
        g_clock = nullptr;
        clock.reset();
    }

    void Form()
    {
        QCOMPARE(window->objectName(), QStringLiteral("ZDIncomingCallWindow"));
        QCOMPARE(window->size(), QSize(558, 131));
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window->TextLabel()->objectName(), QStringLiteral("IncomingCallWindowTextLabel"));
        QCOMPARE(window->TextLabel()->geometry(), QRect(116, 26, 415, 55));
        QCOMPARE(window->AcceptButton()->geometry(), QRect(190, 90, 129, 33));
        QCOMPARE(window->DeclineButton()->geometry(), QRect(328, 90, 129, 33));
        QCOMPARE(window->DetailsButton()->objectName(), QStringLiteral("okButton"));
        QVERIFY(window->findChild<QWidget*>(QStringLiteral("Logo80x80")));
        QCOMPARE(window->GetCallState(), 0);
        // The window has not been shown, so isVisible would be false for any child. isHidden tells
        // the buttons' own state.
        QVERIFY(window->AcceptButton()->isHidden());
        QVERIFY(window->DeclineButton()->isHidden());
        QCOMPARE(window->RingTimer()->Interval(), 1500);
        QVERIFY(!window->RingTimer()->IsActive());
    }

    // Ringing: the looping tone once, the display woken at once and every 1500 ms.
    void RingingTonesAndWakeUps()
    {
        Ring(QStringLiteral("Alice"));
        QVERIFY(window->AcceptButton()->isVisibleTo(window.get()));
        QVERIFY(window->DeclineButton()->isVisibleTo(window.get()));
        QVERIFY(window->DetailsButton()->isHidden());
        const QList<ZDRequestResponsePlaySound*> tones = sent->Tones();
        QCOMPARE(tones.size(), 1);
        QCOMPARE(tones[0]->fileName, ZDSoundResourcePath() + QStringLiteral("/incomingCall.wav"));
        QCOMPARE(tones[0]->command, 1);
        QVERIFY(tones[0]->GetWaveData());
        QCOMPARE(window->WakeCount(), 1);
        clock->Advance(1499);
        QCOMPARE(window->WakeCount(), 1);
        clock->Advance(1);
        QCOMPARE(window->WakeCount(), 2);
        // Three more periods: wakes at 0, 1500, 3000, 4500 and 6000 ms make five.
        clock->Advance(4500);
        QCOMPARE(window->WakeCount(), 5);
        // One request covers the whole ringing, as the tone loops by itself.
        QCOMPARE(sent->Tones().size(), 1);
        // Answered: no more wake-ups, no request to stop the tone.
        window->AcceptButton()->click();
        QCOMPARE(sent->Answers(), QList<int>{0});
        // 6 is the state after answering, 7 the one after declining.
        QCOMPARE(window->GetCallState(), 6);
        QVERIFY(!window->isVisible());
        // Ten periods pass without a wake, so the timer has really stopped.
        clock->Advance(15000);
        QCOMPARE(window->WakeCount(), 5);
        // A later close sends nothing.
        window->show();
        window->close();
        QCOMPARE(sent->Answers(), QList<int>{0});
        QCOMPARE(missed->count(), 0);
    }

    // The answers column is the whole list expected, 0 for answer and 1 for decline, so a second
    // decline after the first fails its row.
    void AnswerDeclineAndClose_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("state");
        QTest::newRow("answer") << 0 << QList<int>{0} << 6;
        QTest::newRow("decline") << 1 << QList<int>{1} << 7;
        QTest::newRow("closed by its frame") << 2 << QList<int>{1} << 7;
        QTest::newRow("closed twice") << 3 << QList<int>{1} << 7;
        QTest::newRow("declined, then closed") << 4 << QList<int>{1} << 7;
    }

    void AnswerDeclineAndClose()
    {
        QFETCH(int, how);
        QFETCH(QList<int>, answers);
        QFETCH(int, state);
        Ring(QStringLiteral("Bob"));
        switch (how) {
        case 0: window->AcceptButton()->click(); break;
        case 1: window->DeclineButton()->click(); break;
        case 2: window->close(); break;
        case 3:
            window->close();
            window->close();
            break;
        default:
            window->DeclineButton()->click();
            window->close();
            break;
        }
        QCOMPARE(sent->Answers(), answers);
        QCOMPARE(window->GetCallState(), state);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->RingTimer()->IsActive());
        // A call the user declined or closed does not count as missed.
        QCOMPARE(missed->count(), 0);
    }

    // Auto-answer: answered at once, no tone, no timer.
    void AutoAnswer()
    {
        window->SetCallerName(QStringLiteral("Carol"));
        // From state 0 straight to 2, with no ringing between; the end is the same answer 0 and
        // state 6 as a click on Answer.
        window->SetCallState(2);
        QCOMPARE(sent->Answers(), QList<int>{0});
        QCOMPARE(sent->Tones().size(), 0);
        QCOMPARE(window->GetCallState(), 6);
        QVERIFY(!window->RingTimer()->IsActive());
        QCOMPARE(window->WakeCount(), 0);
    }

    // The caller gives up, the call times out: recorded newest first, the missed-calls window
    // asked for; an ended call (5) only asks for the window.
    void MissedCallsRecorded()
    {
        Ring(QStringLiteral("Dan;the;caller"));
        clock->Advance(60000);  // 14:08
        window->SetCallState(3);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->RingTimer()->IsActive());
        QCOMPARE(missed->count(), 1);
        // The stamp is the moment the call was given up, 14:08, not the 14:07 when it began to
        // ring. ";" separates entries, so those in the name are stored as commas.
        QCOMPARE(Stored(), QStringLiteral("05 Dec 2026  2:08PM      Dan,the,caller"));
        Ring(QStringLiteral("Eve"), false);
        clock->Advance(3600000 * 10);  // 00:08 on the next day
        window->SetCallState(4);
        QCOMPARE(missed->count(), 2);
        QCOMPARE(Stored(), QStringLiteral("06 Dec 2026  12:08AM      Eve;05 Dec 2026  2:08PM      Dan,the,caller"));
        Ring(QStringLiteral("Fay"));
        window->SetCallState(5);
        QCOMPARE(missed->count(), 3);
        // One separator means two entries, so the ended call added none.
        QCOMPARE(Stored().count(QLatin1Char(';')), 1);
        QCOMPARE(sent->Answers(), QList<int>{});
        // Details closes and asks for the list.
        window->show();
        window->onDetails();
        QVERIFY(!window->isVisible());
        QCOMPARE(missed->count(), 4);
    }

    // The name is the caller's text: markup in it shows as written, bold only around it.
    void CallerNameIsText_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("name");
        QTest::newRow("markup, direct") << true << QStringLiteral("<b>x</b>;y");
        // The "&amp;" must come back as these five characters, not as "&", so the ampersand has to
        // be escaped too.
        QTest::newRow("picture, invitation") << false << QStringLiteral("<img src=\"http://evil.example/a.png\">&amp;");
        QTest::newRow("10,000 characters") << true << QString(10000, QLatin1Char('<'));
    }

    void CallerNameIsText()
    {
        QFETCH(bool, direct);
        QFETCH(QString, name);
        Ring(name, direct);
        const QString rich = window->TextLabel()->text();
        QVERIFY(rich.startsWith(QStringLiteral("<strong>")));
        QVERIFY(rich.contains(QStringLiteral("</strong>")));
        QTextDocument shown;
        // Parsed as rich text, the label must give back the name exactly as it was passed in.
        shown.setHtml(rich);
        QVERIFY(shown.toPlainText().contains(name));
        QVERIFY(!rich.contains(QStringLiteral("<img")));
        // The window's own bold is written as strong, so a "<b>" here could come only from the
        // name.
        QVERIFY(!rich.contains(QStringLiteral("<b>")));
        // Draws the window, so layout and painting also run with the 10,000-character name. The
        // picture itself is dropped.
        window->grab();
        window->DeclineButton()->click();
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the first use of the settings, as init clears them: this way it empties a
    // throw-away file and not the user's own.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    ZDIncomingCallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDIncomingCallTest.moc"
