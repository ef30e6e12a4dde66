// The chat widgets, the private chat window and the participants list's context, offscreen: the
// web-address matcher against the expression (a table and random texts), hostile texts read back
// by a real HTML parser (xmllint), headers and time forms across midnight, link opening by scheme,
// the input's 1024-character limit by keys and clipboard, the window's states, and the context's
// rows, pins, moderator calls, pending messages, windows across full repopulations, lecture mode
// and the end of the conference (ASan watches the closed windows).
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTranslator>
#include <QtTest>

#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/panels/ZDPrivateChatWindow.h"
#include "source/shell/ZDLog.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

// The texts of the log records in the order they were written, each cut at its first tab. A level
// of -1 takes every record; any other value takes only the records of that level.
QStringList Logged(int level = -1)
{
    QStringList lines;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG && (level < 0 || int(record.number) == level))
            lines << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).section('\t', 0, 0);
    return lines;
}

// Each pair is a start and a length in the text. The pieces are joined with "|", the same form as
// the expected column and RegexMatches, so results can be compared as plain strings.
QString Matches(const QList<QPair<int, int>>& found, const QString& text)
{
    QStringList parts;
    for (const auto& m : found)
        parts << text.mid(m.first, m.second);
    return parts.join(QLatin1Char('|'));
}

// What the regular expression itself finds. It is the yardstick for the hand-written matcher
// ZDChatFindLinks.
QString RegexMatches(const QString& text)
{
    QStringList parts;
    QRegularExpressionMatchIterator it = ZDChatLinkExpression().globalMatch(text);
    while (it.hasNext())
        parts << it.next().captured(0);
    return parts.join(QLatin1Char('|'));
}

// Records what the desktop would open, per scheme.
class Opener : public QObject
{
    Q_OBJECT

public:
    // Addresses as QUrl prints them, which means the scheme is already in lower case.
    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

// The unique id is made different from the SCIP id ("uid-scip:a" for "scip:a"), so a test can tell
// which of the two reached the call window.
ZDAttendee Person(const QString& name, const QString& scip)
{
    ZDAttendee a;
    a.displayName = name;
    a.scipId = scip;
    a.uniqueId = QStringLiteral("uid-") + scip;
    return a;
}

// Writes every moderator request down as one line of text, with the flag as 1 or 0: muting Ann's
// microphone gives "mic uid-scip:a 1". One list for all three requests also lets a test check
// their order.
class FakeCallWindow : public ZDAttendeesCallWindow
{
public:
    QStringList calls;
    bool fullScreen = false;
    void OnControlMeetingMicMute(const QString& id, bool mute) override { calls << QStringLiteral("mic %1 %2").arg(id).arg(mute); }
    void OnControlMeetingCameraMute(const QString& id, bool mute) override { calls << QStringLiteral("cam %1 %2").arg(id).arg(mute); }
    void OnControlMeetingDisconnectParticipant(const QString& id) override { calls << QStringLiteral("disconnect %1").arg(id); }
    bool IsCallWindowFullScreen() const override { return fullScreen; }
};

// The call window's side of the participants list: the main model, the context on its view, the
// search model it attaches while the search field filters.
struct Call
{
    // Members are destroyed in reverse order, the two models before the view. The context refers
    // to all of them, so the destructor deletes it by hand while they still exist.
    FakeCallWindow window;
    ZDControlsListView view;
    ZDAttendeesModel model;
    ZDAttendeesModel search;
    ZDControlsListViewAttendeesContext* context;

    Call()
    {
        context = new ZDControlsListViewAttendeesContext(&view);
        // The call window and the local identity are set before the model is attached, because new
        // rows are given the local SCIP id when they are made.
        context->SetCallWindow(&window);
        context->SetLocalIdentity(QStringLiteral("Me Myself"));
        context->SetLocalScipId(QStringLiteral("scip:me"));
        context->SetModel(&model);
    }
    ~Call()
    {
        // The context leaves open chat windows behind as orphans. They are deleted here so that
        // the next test, which may count the chat windows among the top-level widgets, meets only
        // its own. The loop runs over a copy of the widget list, so deleting inside it is fine.
        delete context;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ZDPrivateChatWindow*>(w))
                delete w;
    }
    // An attendee list as the call window applies it: refill, then an incremental refresh.
    void List(const QList<ZDAttendee>& people)
    {
        model.Clear();
        for (const ZDAttendee& a : people)
            model.AddAttendee(a);
        // With true the rows of people still listed are kept as the same objects, so a test may
        // hold a row pointer across List as long as that person stays.
        context->RefreshView(true);
    }
    // The search field: ClearRows, refill the search model, attach it, full refresh.
    void Search(const QString& text)
    {
        search.Clear();
        // The rows go before the new model is attached, so their pending messages and windows can
        // only come back through what the context has kept aside by SCIP id.
        view.ClearRows();
        for (int i = 0; i < model.GetCount(); ++i) {
            ZDAttendee a;
            // The records are copied whole, so a person found by the search keeps the same SCIP
            // and unique ids.
            model.GetAttendeeAt(i, &a);
            if (a.displayName.contains(text, Qt::CaseInsensitive))
                search.AddAttendee(a);
        }
        context->SetModel(&search);
        context->RefreshView(false);
    }
    // No refresh is needed here: attaching a model other than the current one rebuilds the rows by
    // itself. Attaching the same model again does not, as ChatStateSurvivesTheSearch shows.
    void ClearSearch()
    {
        view.ClearRows();
        context->SetModel(&model);
    }
    // The rows in list order: name, "+" for a left one, "*n" for pending messages, "w" with a window.
    QString Rows() const
    {
        // Packs the state of the whole list into one string. "Bob+*1 Carl+w" means that both have
        // left, Bob with one unread message and Carl with an open window.
        QStringList rows;
        for (ZDControlsListViewAttendeeRowWidget* row : context->Rows()) {
            const ZDAttendee& a = row->Attendee();
            QString s = a.displayName;
            if (a.leftCall)
                s += '+';
            if (!a.pendingMessages.isEmpty())
                s += QStringLiteral("*%1").arg(a.pendingMessages.size());
            if (a.chatWindow)
                s += 'w';
            rows << s;
        }
        return rows.join(' ');
    }
    ZDControlsListViewAttendeeRowWidget* Row(const QString& scip) const { return context->RowFor(scip); }
};

// deleteLater only posts an event, which would otherwise wait for the event loop. Handling these
// events at a chosen point lets a test check that an object is still there before and gone after.
// The null receiver means the events of all objects.
void DeleteLaterNow()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// Qt Test runs each private slot as a test; one whose name ends in _data fills the table for the
// test it is named after. The chat history reads its time from this object, so expected headers
// can be written out exactly.
class ZDChatTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;
    // The time the chat history takes for the present. Tests move it forward to pass minutes or
    // midnight.
    QDateTime now;

private slots:
    void initTestCase()
    {
        // Done once, not in init, since these settings are not tied to any object of a single test
        // and no test changes them.
        ZDCustomizationManager::SetEnabledFeatures(15);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    }

    // Runs before every test and every data row, so each begins with an empty log and the same
    // time, 15:04. Tests that compare the whole log depend on this.
    void init()
    {
        ZivraClientFakeReset();
        now = QDateTime(QDate(2026, 12, 16), QTime(15, 4));
        // The lambda reads the member at each call, so a test that changes it changes the
        // history's time at once.
        ZDChatHistoryWidget::SetClock([this] { return now; });
    }

    // The clock's lambda points to this test object, so it is taken out again after each test.
    void cleanup() { ZDChatHistoryWidget::SetClock({}); }

    // --- the web-address expression ----------------------------------------------------------

    void LinksMatchTheExpression_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("links");  // the matches, "|"-separated
        QTest::newRow("scheme") << "see http://example.com/a/b.html now" << "http://example.com/a/b.html";
        QTest::newRow("https query fragment") << "https://h.example.org/p?q=1&r=2#top." << "https://h.example.org/p?q=1&r=2#top.";
        // The closing bracket and the comma end the first address, while the exclamation mark
        // counts as part of the second.
        QTest::newRow("trailing punctuation") << "(www.example.com), then http://x.io!" << "www.example.com|http://x.io!";
        QTest::newRow("trailing dot kept") << "go to www.example.com." << "www.example.com.";
        QTest::newRow("no scheme www") << "www.zivra.test/join?id=42" << "www.zivra.test/join?id=42";
        // The dot is not accepted in the name before the "@", so the match begins after it and
        // "bob." is left out.
        QTest::newRow("e-mail") << "mail bob.smith@example.com please" << "smith@example.com";
        QTest::newRow("mailto") << "mailto:bob@example.com" << "mailto:bob@example.com";
        QTest::newRow("user in url") << "ftp://anon:pw@ftp.example.com/pub" << "ftp://anon:pw@ftp.example.com/pub";
        // A scheme may have at most nine letters here. "javascript" has ten, so the match begins
        // at its second letter, and it ends at the bracket.
        QTest::newRow("ten-letter scheme") << "javascript:alert(1)" << "avascript:alert";
        QTest::newRow("file with host") << "file://server/share" << "file://server/share";
        QTest::newRow("file root") << "file:///etc/passwd" << "";
        QTest::newRow("non-ASCII host") << "http://bücher.de/straße" << "http://bücher.de/straße";
        QTest::newRow("non-ASCII www") << "www.bücher.de" << "www.bücher.de";
        QTest::newRow("non-ASCII user") << "jürgen@example.com" << "jürgen@example.com";
        QTest::newRow("cyrillic query") << "http://a.ru/?q=привет" << "http://a.ru/?q=привет";
        QTest::newRow("supplementary letter") << "http://a.b/?q=\U0001D49C" << "http://a.b/?q=\U0001D49C";
        QTest::newRow("plain words") << "nothing to see: here" << "";
        QTest::newRow("two in a row") << "http://a.b http://c.d" << "http://a.b|http://c.d";
        // The texts searched may already be escaped: "&amp;" stays inside the address, and the
        // "&lt;" after the space stays outside.
        QTest::newRow("escaped entity") << "http://a.com/?x=1&amp;y=2 &lt;" << "http://a.com/?x=1&amp;y=2";
    }
    void LinksMatchTheExpression()
    {
        QFETCH(QString, text);
        QFETCH(QString, links);
        // The expression is checked against the table first. If this line fails, the table is
        // wrong about the expression; if only the next one fails, the matcher differs from it.
        QCOMPARE(RegexMatches(text), links);
        QCOMPARE(Matches(ZDChatFindLinks(text), text), links);
    }

    // The one-pass matcher finds what the expression finds, on random texts over the characters
    // the expression cares about.
    void LinksMatchTheExpressionOnRandomTexts()
    {
        // Mostly characters that start, continue or end an address, plus some outside ASCII: an
        // accented letter, a combining accent and an Arabic digit, where a matcher's idea of a
        // word character can easily differ from the expression's.
        const QString alphabet = QStringLiteral("ahtpsw:/.@?#-_&;=+$,~%!\\ wwwhttpx1é") + QChar(0x0301) + QStringLiteral("٣ ");
        // A fixed seed gives the same texts on every run, so a failure can be repeated.
        QRandomGenerator random(97);
        for (int round = 0; round < 4000; ++round) {
            QString text;
            const int length = random.bounded(1, 40);
            for (int i = 0; i < length; ++i) {
                if (random.bounded(12) == 0)
                    text += QStringLiteral("http://");
                else if (random.bounded(14) == 0)
                    text += QStringLiteral("www.");
                else
                    text += alphabet.at(random.bounded(alphabet.size()));
            }
            const QString expected = RegexMatches(text);
            const QString actual = Matches(ZDChatFindLinks(text), text);
            // The first difference ends the test and prints the text with both results, enough to
            // add it as a row to the table above.
            if (expected != actual)
                QFAIL(qPrintable(QStringLiteral("text \"%1\": expression \"%2\", matcher \"%3\"").arg(text, expected, actual)));
        }
    }

    // --- rendering ---------------------------------------------------------------------------

    void HostileTextsShowAsText_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");  // the body as shown
        QTest::addColumn<QStringList>("hrefs");
        // The text and the visible column are equal in most rows: what the sender typed has to
        // appear character by character, with no tag taking effect.
        QTest::newRow("markup") << "Eve" << "<b>bold</b> <img src=x onerror=alert(1)>" << "<b>bold</b> <img src=x onerror=alert(1)>" << QStringList();
        // Entities typed by the sender are text too. "&lt;" must show as those four characters and
        // not as "<".
        QTest::newRow("entities") << "Eve" << "&lt;b&gt; &amp; &#39; \"q\" 'a'" << "&lt;b&gt; &amp; &#39; \"q\" 'a'" << QStringList();
        // Three forms become a line break: "<br>", "<br />" and a plain newline. The rows below
        // show that the escaped form, "<BR>" and "<br/>" stay text.
        QTest::newRow("line breaks") << "Bob" << "one<br>two<br />three\nfour" << "one\ntwo\nthree\nfour" << QStringList();
        QTest::newRow("escaped break stays text") << "Bob" << "a&lt;br&gt;b" << "a&lt;br&gt;b" << QStringList();
        QTest::newRow("other break forms") << "Bob" << "a<BR>b<br/>c" << "a<BR>b<br/>c" << QStringList();
        QTest::newRow("javascript link") << "Eve" << "javascript:alert(document.cookie)" << "javascript:alert(document.cookie)" << QStringList();
        QTest::newRow("file link") << "Eve" << "file://server/share/x.exe and smb://host/s" << "file://server/share/x.exe and smb://host/s" << QStringList();
        QTest::newRow("anchor markup") << "Eve" << "<a href='file:///etc/passwd'>x</a>" << "<a href='file:///etc/passwd'>x</a>" << QStringList();
        QTest::newRow("quote breaking out") << "Eve" << "http://a.b/'onclick='x" << "http://a.b/'onclick='x" << QStringList{"http://a.b/"};
        // Addresses without a scheme are linked as they were typed; the scheme is added only when
        // the link is opened.
        QTest::newRow("ordinary links") << "Ann" << "see https://zivra.test/a?b=1&c=2 or www.zivra.test, mail ann@zivra.test"
                                        << "see https://zivra.test/a?b=1&c=2 or www.zivra.test, mail ann@zivra.test"
                                        << QStringList{"https://zivra.test/a?b=1&c=2", "www.zivra.test", "ann@zivra.test"};
        // Inside the link target "<", ">" and the double quote are percent-encoded, so "<b>"
        // becomes "%3Cb%3E", while the visible text keeps the characters.
        QTest::newRow("markup in a link") << "Eve" << "http://a.com/?q=<b>&x=\"1\"" << "http://a.com/?q=<b>&x=\"1\""
                                          << QStringList{"http://a.com/?q=%3Cb%3E&x=%221%22"};
        QTest::newRow("non-ASCII") << "Jürgen <script>" << "Grüße aus Köln: http://bücher.de" << "Grüße aus Köln: http://bücher.de" << QStringList{"http://bücher.de"};
        // The sender's name is chosen by the other side as well, so it gets the same treatment as
        // the text.
        QTest::newRow("sender markup") << "<i>Mallory</i> <a href='file:///x'>" << "hi" << "hi" << QStringList();
    }
    void HostileTextsShowAsText()
    {
        QFETCH(QString, sender);
        QFETCH(QString, text);
        QFETCH(QString, visible);
        QFETCH(QStringList, hrefs);
        ZDChatHistoryWidget history;
        history.ResetHistory();
        history.AddChatHistoryItem(sender, text);
        // The first item after a reset on a new widget gets the long header with date and time;
        // later headers of the same day carry only the time.
        const QString header = sender + QStringLiteral(": (") + QLocale::system().toString(now, QLocale::ShortFormat) + ')';
        QCOMPARE(history.toPlainText(), header + QStringLiteral("\n") + visible);

        // Read back by libxml2's HTML parser.
        if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
            QSKIP("xmllint is not installed (scripts/install-deps installs libxml2-utils)");
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(history.toHtml().toUtf8());
        // xmllint reads the file as another process, so the text has to leave this program's
        // buffer first.
        file.flush();
        // Runs the parser once for each question and returns only its standard output, so
        // complaints about the HTML do not mix with the answer.
        auto xpath = [&](const QString& expression) {
            QProcess lint;
            lint.start(QStringLiteral("xmllint"), {"--html", "--xpath", expression, file.fileName()});
            lint.waitForFinished(60000);
            return QString::fromUtf8(lint.readAllStandardOutput());
        };
        // Lists the elements the history may produce and asks for any others. An img or script
        // element that got through would be printed here and make the result differ from the empty
        // string.
        QCOMPARE(xpath("//*[not(self::html or self::head or self::meta or self::style or self::body or self::p or "
                       "self::span or self::a or self::br)]"),
                 QString());
        QStringList found;
        // The parser prints one attribute to a line, as href="...". The part between the first two
        // double quotes is the address, and its "&amp;" is turned back into "&" to match the
        // table.
        for (const QString& line : xpath("//a/@href").split('\n', Qt::SkipEmptyParts))
            found << line.trimmed().section('"', 1, 1).replace(QLatin1String("&amp;"), QLatin1String("&"));
        QCOMPARE(found, hrefs);
        for (const QString& href : found)
            QVERIFY2(ZDChatLinkAllowed(QUrl(href)), qPrintable(href));
        // The visible text of the document is the header and the input, line breaks aside.
        QString shown = xpath("string(//body)");
        // A line break is a br element and adds no character to the string value of the body, so
        // newlines are removed from both sides before comparing.
        QString expected = header + visible;
        shown.remove('\n');
        expected.remove('\n');
        QCOMPARE(shown.trimmed(), expected);
    }

    void HeadersAndTimes()
    {
        ZDChatHistoryWidget history;
        history.ResetHistory();
        const QString dated = QLocale::system().toString(now, QLocale::ShortFormat);
        history.AddChatHistoryItem("Ann", now, "one");
        // One minute later it is 15:05. Ann's second text goes under her first header, Bob gets a
        // new one because the sender changes, and it shows only "03:05 PM" because the day is the
        // same. Bob's last text is dated 2020 but brings no header of its own.
        now = now.addSecs(60);
        history.AddChatHistoryItem("Ann", now, "two");
        history.AddChatHistoryItem("Bob", now, "three");
        history.AddChatHistoryItem("Bob", QDateTime(QDate(2020, 1, 1), QTime(1, 2)), "four");
        QCOMPARE(history.toPlainText(), QStringLiteral("Ann: (%1)\none\ntwo\nBob: (03:05 PM)\nthree\nfour").arg(dated));
        // After midnight the dated form comes back, from the date of appending, not of the message.
        now = QDateTime(QDate(2026, 12, 17), QTime(0, 1));
        // The message is from 23:59 on the 16th and is appended at 00:01 on the 17th. The header
        // is the dated form, yet the time in it is the message's own.
        history.AddChatHistoryItem("Ann", QDateTime(QDate(2026, 12, 16), QTime(23, 59)), "late");
        QVERIFY(history.toPlainText().endsWith(
            QStringLiteral("Ann: (%1)\nlate").arg(QLocale::system().toString(QDateTime(QDate(2026, 12, 16), QTime(23, 59)), QLocale::ShortFormat))));
        // A reset keeps the last sender: no header for Ann's next message.
        history.ResetHistory();
        // With openLinks off, QTextBrowser only reports a clicked link and does not load it, which
        // leaves the decision to the history's check of the scheme. A reset must not turn it on
        // again.
        QVERIFY(!history.openLinks());
        history.AddChatHistoryItem("Ann", now, "after reset");
        QCOMPARE(history.toPlainText(), QStringLiteral("after reset"));
        // Refused items change nothing.
        history.AddChatHistoryItem("", now, "");
        QCOMPARE(Logged(ZD_LOG_WARNING), QStringList({"from field is empty. Can't add item to chat history",
                                                      "text field is empty. Can't add item to chat history"}));
        // The sender changes from Ann to Bob on the same day, hence a header with the time alone.
        // It also shows that the refused item above did not become the last sender.
        history.AddChatHistoryItem("Bob", now, "x");
        QCOMPARE(history.toPlainText(), QStringLiteral("after reset\nBob: (12:01 AM)\nx"));
    }

    // The short date of the system locale: C.UTF-8 and German (the suite runs under both).
    void ShortDateFollowsTheLocale()
    {
        const QString locale = qEnvironmentVariable("LC_ALL");
        const QString shown = QLocale::system().toString(now, QLocale::ShortFormat);
        if (locale.startsWith(QLatin1String("de")))
            QCOMPARE(shown, QStringLiteral("16.12.26 15:04"));
        else if (locale.startsWith(QLatin1String("C")))
            QCOMPARE(shown, QLocale::c().toString(now, QLocale::ShortFormat));
        else
            QSKIP("run with LC_ALL set (ctest does)");
        ZDChatHistoryWidget history;
        history.AddChatHistoryItem("Ann", now, "x");
        QVERIFY(history.toPlainText().contains(shown));
    }

    void LinksOpenByScheme_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");  // empty: refused
        QTest::addColumn<QString>("scheme");   // named in the warning
        QTest::newRow("http") << "http://zivra.test/a" << "http://zivra.test/a" << "";
        QTest::newRow("https") << "https://zivra.test" << "https://zivra.test" << "";
        // QUrl lower-cases the scheme, so the check passes and the address is opened as "https".
        QTest::newRow("HTTPS upper") << "HTTPS://zivra.test" << "https://zivra.test" << "";
        QTest::newRow("ftp") << "ftp://ftp.zivra.test/pub" << "ftp://ftp.zivra.test/pub" << "";
        QTest::newRow("mailto") << "mailto:ann@zivra.test" << "mailto:ann@zivra.test" << "";
        QTest::newRow("no scheme") << "www.zivra.test/x" << "http://www.zivra.test/x" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "" << "file";
        QTest::newRow("smb") << "smb://host/share" << "" << "smb";
        QTest::newRow("custom handler") << "zoomish:join?x=1" << "" << "zoomish";
        QTest::newRow("javascript") << "javascript:alert(1)" << "" << "javascript";
    }
    void LinksOpenByScheme()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        QFETCH(QString, scheme);
        Opener opener;
        const QStringList schemes = {"http", "https", "ftp", "mailto", "file", "smb", "zoomish", "javascript"};
        // The refused schemes get a handler too. If the check let one of them through, it would be
        // recorded in opener and fail the test, instead of starting a program on the desktop.
        for (const QString& s : schemes)
            QDesktopServices::setUrlHandler(s, &opener, "Open");
        ZDChatHistoryWidget history;
        history.ResetHistory();
        // Emitting the browser's own signal stands for the click and needs no text, layout or
        // mouse position.
        emit history.anchorClicked(QUrl(url));
        // The handlers are removed before the checks, because a failing QCOMPARE returns at once
        // and would skip this loop.
        for (const QString& s : schemes)
            QDesktopServices::unsetUrlHandler(s);
        QCOMPARE(opener.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
        if (!scheme.isEmpty())
            QCOMPARE(Logged(ZD_LOG_WARNING), QStringList{QStringLiteral("Chat link not opened: the scheme \"%1\" is not allowed").arg(scheme)});
    }

    // --- the input box -----------------------------------------------------------------------

    void InputPlaceholderAndReturn()
    {
        ZDChatTextWidget box;
        QWidget other;
        // The placeholder is ordinary content of the box, so toPlainText returns it. Code that
        // reads the box has to ask IsShowingPlaceholder as well.
        QCOMPARE(box.toPlainText(), QStringLiteral("Send a message"));
        QVERIFY(box.IsShowingPlaceholder());
        box.show();
        other.show();
        // A widget gets keyboard focus only in the active window. Focus arrives through the event
        // loop, so the check below waits for it with QTRY_VERIFY.
        QApplication::setActiveWindow(&box);
        box.setFocus();
        QTRY_VERIFY(box.hasFocus());
        QCOMPARE(box.toPlainText(), QString());
        QVERIFY(!box.IsShowingPlaceholder());
        QSignalSpy typed(&box, &ZDChatTextWidget::TextTyped);
        QTest::keyClicks(&box, "line one");
        // Shift and Return put a line break into the text; Return or Enter alone sends it and
        // empties the box.
        QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(&box, "two");
        QTest::keyClick(&box, Qt::Key_Return);
        QTest::keyClick(&box, Qt::Key_Enter);
        // Return sends the two lines. Enter then meets the emptied box and still emits TextTyped,
        // with an empty string.
        QCOMPARE(typed.count(), 2);
        QCOMPARE(typed[0][0].toString(), QStringLiteral("line one\ntwo"));
        QCOMPARE(typed[1][0].toString(), QString());
        QCOMPARE(box.toPlainText(), QString());
        // Focus out of an empty box shows the placeholder again; with text it stays.
        QApplication::setActiveWindow(&other);
        other.setFocus();
        QTRY_VERIFY(box.IsShowingPlaceholder());
        QCOMPARE(box.toPlainText(), QStringLiteral("Send a message"));
        // While the placeholder is showing, a new one replaces it at once; a change of language
        // relies on this.
        box.SetPlaceHolderText("Say it");
        QCOMPARE(box.toPlainText(), QStringLiteral("Say it"));
    }

    void InputLimit_data()
    {
        // The box starts with "before" characters, the last "selected" of them selected. Then
        // either the typed or the pasted text goes in, and "after" is the length expected.
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("after");
        QTest::newRow("1024th typed") << 1023 << "a" << "" << 0 << 1024;
        QTest::newRow("1025th refused") << 1024 << "b" << "" << 0 << 1024;
        // Typed characters are judged one by one: of the eight, four fit (1020 + 4 = 1024) and
        // four are refused.
        QTest::newRow("typing stops at the limit") << 1020 << "abcdefgh" << "" << 0 << 1024;
        // The selection is replaced, so it counts as free room: 1020 - 8 + 10 = 1022, which fits.
        QTest::newRow("paste with 8 selected") << 1020 << "" << "0123456789" << 8 << 1022;
        // 1020 + 10 = 1030 is over the limit, and the paste is refused as a whole, not cut to the
        // four characters that would fit.
        QTest::newRow("paste with none selected") << 1020 << "" << "0123456789" << 0 << 1020;
        QTest::newRow("paste to exactly 1024") << 1014 << "" << "0123456789" << 0 << 1024;
    }
    void InputLimit()
    {
        QFETCH(int, before);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(int, selected);
        QFETCH(int, after);
        ZDChatTextWidget box;
        box.show();
        QApplication::setActiveWindow(&box);
        box.setFocus();
        QTRY_VERIFY(!box.IsShowingPlaceholder());
        box.setPlainText(QString(before, QLatin1Char('x')));
        QTextCursor cursor = box.textCursor();
        cursor.movePosition(QTextCursor::End);
        // Moving left with the anchor kept at the end selects the last characters; with 0 there is
        // no selection and the cursor stays at the end.
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, selected);
        box.setTextCursor(cursor);
        if (!typed.isEmpty())
            QTest::keyClicks(&box, typed);
        if (!pasted.isEmpty()) {
            QApplication::clipboard()->setText(pasted);
            QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(box.toPlainText().size(), after);
        // At the limit Backspace, the arrows and Control shortcuts still work.
        if (after == 1024) {
            // Left puts the cursor before the last character and Backspace removes the one in
            // front of it, so 1023 remain and Control+A selects them all.
            QTest::keyClick(&box, Qt::Key_Left);
            QTest::keyClick(&box, Qt::Key_Backspace);
            QCOMPARE(box.toPlainText().size(), 1023);
            QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(box.textCursor().selectedText().size(), 1023);
        }
        // Longer content set from elsewhere is cut back.
        box.setPlainText(QString(1500, QLatin1Char('y')));
        QCOMPARE(box.toPlainText().size(), 1024);
    }

    // --- the private chat window -------------------------------------------------------------

    void PrivateChatWindowSendsAndShows()
    {
        // Made with new and without a parent, because the window deletes itself at the end of this
        // test. The guard reads null as soon as that has happened.
        auto* window = new ZDPrivateChatWindow;
        QPointer<ZDPrivateChatWindow> guard(window);
        // A name that looks like markup: the caption and the history must show its characters as
        // they are.
        window->SetParticipantName("Bob <b>");
        window->SetParticipantScipID("scip:bob");
        window->SetOwnDisplayName("Me Myself");
        QCOMPARE(window->size(), QSize(477, 329));
        QVERIFY(window->findChild<QWidget*>("ChatBrowser") == window->History());
        window->show();
        QApplication::setActiveWindow(window);
        QTRY_VERIFY(window->Input()->hasFocus());
        QCOMPARE(window->Caption()->text(), QStringLiteral("Bob <b>"));
        // The focus has removed the placeholder and left the box empty, so there is still nothing
        // to send.
        QVERIFY(!window->SendButton()->isEnabled());
        QCOMPARE(window->SendButton()->opacity(), 0.5);
        QTest::keyClicks(window->Input(), "h");
        QVERIFY(window->SendButton()->isEnabled());
        QCOMPARE(window->SendButton()->opacity(), 1.0);
        QTest::keyClick(window->Input(), Qt::Key_Backspace);
        QVERIFY(!window->SendButton()->isEnabled());

        QSignalSpy out(window, &ZDPrivateChatWindow::PrivateMessageOut);
        window->AddIncomingChatText(now, "first");
        window->AddIncomingChatText(now, "second<br>line");
        QTest::keyClicks(window->Input(), "mine");
        QTest::keyClick(window->Input(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(window->Input(), "too");
        QTest::mouseClick(window->SendButton(), Qt::LeftButton);
        window->AddIncomingChatText(now, "third");
        QCOMPARE(out.count(), 1);
        QCOMPARE(out[0][0].toString(), QStringLiteral("scip:bob"));
        QCOMPARE(out[0][1].toString(), QStringLiteral("mine<br>too"));
        QCOMPARE(window->Input()->toPlainText(), QString());
        const QString dated = QLocale::system().toString(now, QLocale::ShortFormat);
        // The participant's first text brings the dated header and the second none. The user's own
        // text and the third one each change the sender on the same day, so their headers have the
        // time alone.
        QCOMPARE(window->History()->toPlainText(),
                 QStringLiteral("Bob <b>: (%1)\nfirst\nsecond\nline\nMe Myself: (03:04 PM)\nmine\ntoo\nBob <b>: (03:04 PM)\nthird").arg(dated));
        // Called directly, because the button is disabled now that the box is empty. The warning
        // is logged and the number of sent messages stays at 1.
        window->OnSendClicked();
        QVERIFY(Logged(ZD_LOG_WARNING).contains("Text size is zero, not sending it out."));
        QCOMPARE(out.count(), 1);

        // Offline in lecture mode and back.
        window->OnLectureSetOffline();
        QVERIFY(!window->Input()->isEnabled());
        QVERIFY(window->SendButton()->isHidden());
        QCOMPARE(window->Caption()->text(), QStringLiteral("Bob <b> (offline)"));
        QVERIFY(!window->IsOrphaned());
        window->OnLectureOffSetOnline();
        QVERIFY(window->Input()->isEnabled());
        QVERIFY(!window->SendButton()->isHidden());
        QCOMPARE(window->Caption()->text(), QStringLiteral("Bob <b>"));

        // Closing a window that is not orphaned hands it back to its owner.
        QSignalSpy closing(window, &ZDPrivateChatWindow::PrivateChatClosing);
        window->close();
        // Handles any posted deletion, so the guard below proves that closing only hid the window
        // and left its fate to the owner.
        DeleteLaterNow();
        QCOMPARE(closing.count(), 1);
        QCOMPARE(closing[0][0].toString(), QStringLiteral("scip:bob"));
        QVERIFY(guard);
        // An orphaned one deletes itself.
        window->show();
        window->Orphanize();
        QVERIFY(window->IsOrphaned() && !window->Input()->isEnabled() && window->SendButton()->isHidden());
        window->close();
        // The deletion is only posted at this point; the window goes when DeleteLaterNow handles
        // it. The signal count stays at 1, as an orphan does not report its closing.
        QVERIFY(guard);
        DeleteLaterNow();
        QVERIFY(!guard);
        QCOMPARE(closing.count(), 1);
    }

    // --- the participants list ---------------------------------------------------------------

    void RowsSortedByLowerCaseName()
    {
        Call call;
        call.List({Person("zed", "scip:a"), Person("Bob", "scip:b"), Person("alice", "scip:c"), Person("Ärger", "scip:d"),
                   Person("Me Myself", "scip:me")});
        // The view sorts the lower-case names by the locale's collation: German puts the umlaut
        // with its letter, C after z.
        const bool german = qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de"));
        QCOMPARE(call.Rows(), german ? QStringLiteral("alice Ärger Bob Me Myself zed") : QStringLiteral("alice Bob Me Myself zed Ärger"));
        QCOMPARE(call.Row("scip:b")->Attendee().displayName, QStringLiteral("Bob"));
        // The row is the user's own because its SCIP id equals the one given to SetLocalScipId,
        // not because of the name.
        QVERIFY(call.Row("scip:me")->IsOwnRow());
        // An incremental refresh keeps the rows, removes the one gone, refreshes the unique id.
        ZDControlsListViewAttendeeRowWidget* bob = call.Row("scip:b");
        ZDAttendee bobAgain = Person("Bob", "scip:b");
        bobAgain.uniqueId = "uid-new";
        bobAgain.canDoFecc = true;
        call.List({bobAgain, Person("alice", "scip:c"), Person("Carl", "scip:e")});
        QCOMPARE(call.Rows(), QStringLiteral("alice Bob Carl"));
        // The same object as before, not a new row for the same person: pointers to the row stay
        // good while its record is brought up to date.
        QCOMPARE(call.Row("scip:b"), bob);
        QCOMPARE(bob->Attendee().uniqueId, QStringLiteral("uid-new"));
        QVERIFY(bob->Attendee().canDoFecc);
        QVERIFY(!call.Row("scip:a"));
    }

    void PinConfirmationsMoveTheMark()
    {
        Call call;
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b")});
        QSignalSpy pinned(call.context, &ZDControlsListViewAttendeesContext::Pinned);
        QSignalSpy unpinned(call.context, &ZDControlsListViewAttendeesContext::UnPinned);
        // The clicks come out as signals with the SCIP id. The mark on the rows is checked below,
        // after the confirmations.
        call.Row("scip:a")->OnPinClicked();
        call.Row("scip:b")->OnUnpinClicked();
        QCOMPARE(pinned.count(), 1);
        QCOMPARE(pinned[0][0].toString(), QStringLiteral("scip:a"));
        QCOMPARE(unpinned[0][0].toString(), QStringLiteral("scip:b"));
        call.context->OnPinned(nullptr);
        QCOMPARE(Logged(ZD_LOG_WARNING), QStringList{"NULL attendeeWidget"});

        call.context->OnPinnedConfirmation("scip:a");
        QVERIFY(call.Row("scip:a")->IsPinned());
        // Confirming a second pin takes the mark from the first row, so one row at a time is
        // pinned this way.
        call.context->OnPinnedConfirmation("scip:b");
        QVERIFY(!call.Row("scip:a")->IsPinned());
        QVERIFY(call.Row("scip:b")->IsPinned());
        // An id without a row changes nothing: Bob stays the pinned row.
        call.context->OnPinnedConfirmation("scip:nobody");
        QCOMPARE(call.context->PinnedRow(), call.Row("scip:b"));
        call.context->OnUnPinnedConfirmation("scip:a");
        QVERIFY(!call.context->PinnedRow());
        QVERIFY(call.Row("scip:b")->IsPinned());  // only the confirmed row's mark changes
        call.context->OnPinnedConfirmation("scip:a");
        // The pinned row goes with its participant: no dangling reference.
        call.List({Person("Bob", "scip:b")});
        QVERIFY(!call.context->PinnedRow());
        call.context->OnPinnedConfirmation("scip:b");
        QCOMPARE(call.context->PinnedRow(), call.Row("scip:b"));
    }

    void ModeratorActionsUseTheUniqueId()
    {
        Call call;
        // Set before the list, so the rows are made with the moderator buttons already in place.
        call.context->SetCanControlMeeting(true);
        call.List({Person("Ann", "scip:a")});
        ZDControlsListViewAttendeeRowWidget* ann = call.Row("scip:a");
        QVERIFY(ann->findChild<QWidget*>("AttendeeMicMuteButton"));
        // Each click turns the button's state round, so the first asks to mute (1) and the second
        // to unmute (0). The camera button keeps a state of its own and starts with mute.
        ann->OnMicMuteButtonClicked();
        ann->OnMicMuteButtonClicked();
        ann->OnCamMuteButtonClicked();
        ann->OnDisconnectButtonClicked();
        QCOMPARE(call.window.calls, QStringList({"mic uid-scip:a 1", "mic uid-scip:a 0", "cam uid-scip:a 1", "disconnect uid-scip:a"}));
        // No row means no unique id to send: the error is logged and the list of calls stays at
        // four.
        call.context->OnMicMuteClicked("scip:gone", true);
        QCOMPARE(Logged(ZD_LOG_ERROR), QStringList{"Can't find row for clicked scipID"});
        QCOMPARE(call.window.calls.size(), 4);
        // A refresh resets the buttons to the rows' own states.
        call.List({Person("Ann", "scip:a")});
        QVERIFY(ann->IsCamMuted());
        QSignalSpy camera(call.context, &ZDControlsListViewAttendeesContext::CameraControlState);
        call.context->OnCameraControlState(ann);
        // Unlike OnPinned, this slot does not drop a null row: it sends the signal with an empty
        // id.
        call.context->OnCameraControlState(nullptr);
        QCOMPARE(camera[0][0].toString(), QStringLiteral("scip:a"));
        QCOMPARE(camera[1][0].toString(), QString());
    }

    void ModeratorButtonsFollowTheControlOnShownRows()
    {
        // Control given after the rows were made (the user's ownership of the room is learnt
        // after the first list): the rows shown gain the buttons at once, and lose them again,
        // without waiting for the list to be rebuilt; giving it twice makes no second set.
        Call call;
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b")});
        ZDControlsListViewAttendeeRowWidget* ann = call.Row("scip:a");
        QVERIFY(!ann->findChild<QWidget*>("AttendeeMicMuteButton"));
        call.context->SetCanControlMeeting(true);
        call.context->SetCanControlMeeting(true);
        for (const char* id : {"scip:a", "scip:b"}) {
            ZDControlsListViewAttendeeRowWidget* row = call.Row(id);
            QCOMPARE(row->findChildren<QWidget*>("AttendeeMicMuteButton").size(), 1);
            QCOMPARE(row->findChildren<QWidget*>("AttendeeDisconnectButton").size(), 1);
            // Placed after the chat button, as on a row made with control.
            QCOMPARE(row->findChild<QWidget*>("AttendeeMicMuteButton")->geometry(), QRect(100, 41, 20, 20));
            QCOMPARE(row->findChild<QWidget*>("AttendeeCamMuteButton")->geometry(), QRect(130, 41, 20, 20));
            QCOMPARE(row->findChild<QWidget*>("AttendeeDisconnectButton")->geometry(), QRect(160, 41, 20, 20));
        }
        ann->OnDisconnectButtonClicked();
        QCOMPARE(call.window.calls, QStringList({"disconnect uid-scip:a"}));
        call.context->SetCanControlMeeting(false);
        // The buttons can no longer be found among the row's children at all, so they were taken
        // away and not merely hidden.
        QVERIFY(!ann->findChild<QWidget*>("AttendeeMicMuteButton"));
        QVERIFY(!call.Row("scip:b")->findChild<QWidget*>("AttendeeDisconnectButton"));
    }

    void PendingMessagesQueueAndOpen()
    {
        Call call;
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b")});
        QSignalSpy pending(call.context, &ZDControlsListViewAttendeesContext::PrivateChatMessagePending);
        call.context->ProcessIncomingPrivateChat("scip:b", "one");
        now = now.addSecs(120);
        call.context->ProcessIncomingPrivateChat("scip:b", "two");
        QCOMPARE(pending.count(), 2);
        // Rows are counted, not messages: Bob's two give 1. The signal above was sent once for
        // each message.
        QCOMPARE(call.context->CountPendingChats(), 1);
        // The view is never shown in these tests, so isVisible would be false; isVisibleTo asks
        // whether the button would show if the row did.
        QVERIFY(call.Row("scip:b")->findChild<QWidget*>("AttendeeChatButton_p")->isVisibleTo(call.Row("scip:b")));
        call.context->ProcessIncomingPrivateChat("scip:a", "hi");
        QCOMPARE(call.context->CountPendingChats(), 2);
        // An empty text and an unknown id are logged as errors and neither queue a message nor
        // send the pending signal.
        call.context->ProcessIncomingPrivateChat("scip:a", "");
        call.context->ProcessIncomingPrivateChat("scip:nobody", "lost");
        QCOMPARE(Logged(ZD_LOG_ERROR), QStringList({"Is scipID empty? 0. Is the text empty? 1", "Can't find row for clicked scipID"}));

        // Opening shows them in arrival order with their arrival times.
        call.Row("scip:b")->OnChatClicked();
        ZDPrivateChatWindow* window = call.context->ChatWindowFor("scip:b");
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Chat - Bob"));
        QCOMPARE(window->OwnDisplayName(), QStringLiteral("Me Myself"));
        QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
        // Three messages were queued and sent one signal each. Opening the window empties Bob's
        // queue and sends the fourth, so a listener can count again.
        QCOMPARE(pending.count(), 4);
        QCOMPARE(call.context->CountPendingChats(), 1);
        // The first message came 120 seconds before the present time. The header must show that
        // time and not the moment the window was opened.
        const QString first = QLocale::system().toString(now.addSecs(-120), QLocale::ShortFormat);
        QCOMPARE(window->History()->toPlainText(), QStringLiteral("Bob: (%1)\none\ntwo").arg(first));
        // Later messages go straight in; opening again raises the same window.
        call.context->ProcessIncomingPrivateChat("scip:b", "three");
        QCOMPARE(call.Rows(), QStringLiteral("Ann*1 Bobw"));
        QVERIFY(window->History()->toPlainText().endsWith("three"));
        call.Row("scip:b")->OnChatClicked();
        QCOMPARE(call.context->ChatWindowFor("scip:b"), window);
        const QWidgetList tops = QApplication::topLevelWidgets();
        // The second click raised the window that was there; exactly one chat window exists in the
        // program.
        QCOMPARE(std::count_if(tops.begin(), tops.end(), [](QWidget* w) { return qobject_cast<ZDPrivateChatWindow*>(w) != nullptr; }), 1);
        // In full screen a new window stays on top.
        call.window.fullScreen = true;
        call.Row("scip:a")->OnChatClicked();
        QVERIFY(call.context->ChatWindowFor("scip:a")->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(call.context->CountPendingChats(), 0);

        // Typed text leaves through the context.
        QSignalSpy out(call.context, &ZDControlsListViewAttendeesContext::PrivateChatMessageOut);
        window->OnNewChatText("a\nb");
        QCOMPARE(out.count(), 1);
        QCOMPARE(out[0], QVariantList({"scip:b", "a<br>b"}));

        // Closing: the reference goes at once, the window once its close handling has returned.
        QPointer<ZDPrivateChatWindow> guard(window);
        window->close();
        QVERIFY(!call.context->ChatWindowFor("scip:b"));
        QVERIFY(guard);
        DeleteLaterNow();
        QVERIFY(!guard);
        // With the window gone, the next message is queued on the row again. Ann's window is still
        // open.
        call.context->ProcessIncomingPrivateChat("scip:b", "four");
        QCOMPARE(call.Rows(), QStringLiteral("Annw Bob*1"));
    }

    void ChatStateSurvivesTheSearch()
    {
        Call call;
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b"), Person("Carl", "scip:c")});
        call.context->ProcessIncomingPrivateChat("scip:b", "unread");
        call.context->ProcessIncomingPrivateChat("scip:c", "open me");
        call.Row("scip:c")->OnChatClicked();
        ZDPrivateChatWindow* carl = call.context->ChatWindowFor("scip:c");
        call.context->OnPinnedConfirmation("scip:a");
        QCOMPARE(call.Rows(), QStringLiteral("Ann Bob*1 Carlw"));

        // The search for "an" keeps Ann; Bob and Carl are not in the search model: kept, marked left.
        call.Search("an");
        QCOMPARE(call.Rows(), QStringLiteral("Ann Bob+*1 Carl+w"));
        // The pin is carried over by SCIP id as well, since the row that was pinned no longer
        // exists.
        QVERIFY(call.Row("scip:a")->IsPinned());
        QVERIFY(carl->Input()->isEnabled());  // Carl is only filtered out: the chat goes on
        // Clearing the search brings every row back with its state.
        call.ClearSearch();
        QCOMPARE(call.Rows(), QStringLiteral("Ann Bob*1 Carlw"));
        QVERIFY(carl->Input()->isEnabled());
        QCOMPARE(call.context->CountPendingChats(), 1);
        QVERIFY(call.Row("scip:b")->findChild<QWidget*>("AttendeeChatButton_p")->isVisibleTo(call.Row("scip:b")));
        // Later messages for the open window are shown there, and no second window opens.
        call.context->ProcessIncomingPrivateChat("scip:c", "after search");
        QVERIFY(carl->History()->toPlainText().endsWith("after search"));
        call.Row("scip:c")->OnChatClicked();
        QCOMPARE(call.context->ChatWindowFor("scip:c"), carl);
        // Rows cleared while the main model stays attached come back at the next refresh.
        call.view.ClearRows();
        call.context->SetModel(&call.model);
        // Attaching the model that is already attached does not rebuild the rows, so the list
        // stays empty until the refresh below.
        QCOMPARE(call.Rows(), QString());
        DeleteLaterNow();  // the cleared rows are gone now
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b"), Person("Carl", "scip:c")});
        QCOMPARE(call.Rows(), QStringLiteral("Ann Bob*1 Carlw"));
        call.context->ProcessIncomingPrivateChat("scip:c", "still here");
        QVERIFY(carl->History()->toPlainText().endsWith("still here"));
        // Carl leaves with the window open, Bob with his message: both stay, marked; Ann goes.
        call.List({});
        // Ann has neither a message nor a window, so nothing keeps her row, not even a mark that
        // she left.
        QCOMPARE(call.Rows(), QStringLiteral("Bob+*1 Carl+w"));
        // A window with one who left is read-only, also through the end of lecture mode.
        QVERIFY(!carl->Input()->isEnabled());
        call.context->onLectureOffResetChatWindows();
        QVERIFY(!carl->Input()->isEnabled());
        // Carl is listed again: his row loses the mark and the same window becomes writable. Bob
        // is still away.
        call.List({Person("Carl", "scip:c")});
        QCOMPARE(call.Rows(), QStringLiteral("Bob+*1 Carlw"));
        QVERIFY(carl->Input()->isEnabled());
        // Bob's message is read in a window that cannot answer.
        call.Row("scip:b")->OnPrivateChatIndicationClicked();
        QVERIFY(call.context->ChatWindowFor("scip:b")->History()->toPlainText().endsWith("unread"));
        QVERIFY(!call.context->ChatWindowFor("scip:b")->Input()->isEnabled());
        call.context->ChatWindowFor("scip:b")->close();
        DeleteLaterNow();
        // A window closed while its participant's row is being rebuilt does not come back.
        call.view.ClearRows();
        carl->close();
        // Going to the other model and back forces two full rebuilds. The search model still holds
        // Ann, but without chat state her row does not outlive the second one.
        call.context->SetModel(&call.search);
        call.context->SetModel(&call.model);
        DeleteLaterNow();
        // (Bob's row, read and closed, went with the repopulation.)
        QCOMPARE(call.Rows(), QStringLiteral("Carl"));
    }

    void LectureModeAndConferenceEnd()
    {
        Call call;
        call.List({Person("Ann", "scip:a"), Person("Bob", "scip:b")});
        call.Row("scip:a")->OnChatClicked();
        call.Row("scip:b")->OnChatClicked();
        ZDPrivateChatWindow* ann = call.context->ChatWindowFor("scip:a");
        QPointer<ZDPrivateChatWindow> bob(call.context->ChatWindowFor("scip:b"));
        // Empties the log, so the comparison below sees only the lines of the two lecture calls.
        ZivraClientFakeReset();
        call.context->onLectureFlushChatWindows();
        QVERIFY(!ann->Input()->isEnabled() && !bob->Input()->isEnabled());
        QCOMPARE(ann->Caption()->text(), QStringLiteral("Ann (offline)"));
        call.context->onLectureOffResetChatWindows();
        QVERIFY(ann->Input()->isEnabled() && bob->Input()->isEnabled());
        // Both walks follow the list order and name each participant with an open window. Of these
        // lines only the heading of the second walk has debug level.
        QCOMPARE(Logged(), QStringList({"Set Offline open private chat windows", "...for attendee: Ann", "...for attendee: Bob",
                                        "Set Online open private chat windows", "...for attendee: Ann", "...for attendee: Bob"}));
        QCOMPARE(Logged(ZD_LOG_DEBUG), QStringList{"Set Online open private chat windows"});

        // A list in lecture mode hides the rows' indications.
        call.context->ProcessIncomingPrivateChat("scip:a", "x");  // straight into the open window
        ZDAttendee lecture = Person("Ann", "scip:a");
        lecture.chatAvailable = false;
        lecture.lecture = true;
        call.List({lecture, Person("Bob", "scip:b")});
        // The record says that chat is not available, so the kept row loses its chat button at the
        // refresh.
        QVERIFY(!call.Row("scip:a")->findChild<QWidget*>("AttendeeChatButton"));

        ZivraClientFakeReset();
        call.context->FlushAllPrivateChatWindows();
        QCOMPARE(Logged(ZD_LOG_INFO), QStringList({"Deleteing open private chat windows", "...for attendee: Ann", "...for attendee: Bob"}));
        QVERIFY(ann->isVisible() && ann->IsOrphaned() && !ann->Input()->isEnabled());
        QVERIFY(bob->isVisible() && bob->IsOrphaned());
        // The user closes an orphan: it deletes itself; the row's reference reads none.
        QSignalSpy closing(bob.data(), &ZDPrivateChatWindow::PrivateChatClosing);
        bob->close();
        DeleteLaterNow();
        QVERIFY(!bob);
        QCOMPARE(closing.count(), 0);
        QVERIFY(!call.context->ChatWindowFor("scip:b"));
        // Bob's window has gone, so the message is queued on his row even after the end of the
        // conference.
        call.context->ProcessIncomingPrivateChat("scip:b", "late");
        QCOMPARE(call.context->CountPendingChats(), 1);
        // A second run meets Ann's window, already orphaned, and Bob's row without one; it has to
        // get through both without touching the deleted window.
        call.context->FlushAllPrivateChatWindows();
    }
};

// The application object comes first, since widgets need it. The English translation is installed
// because the tests compare shown texts such as "Chat - Bob" and "Ann (offline)"; the translator
// lives until the tests have run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTranslator english;
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    ZDChatTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDChatTest.moc"
