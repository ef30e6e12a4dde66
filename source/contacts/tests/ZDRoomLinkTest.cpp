// Room links and PINs, missed calls, meeting invitations and the update prompt, offscreen on a
// virtual clock: the meeting file read back by a strict reader of our own and by python3-icalendar
// for a table of portal texts (line breaks, ";", ",", "\", non-ASCII, long lines, an injection
// attempt), the start times, a failed write; versions compared as numbers; the favorites window's
// invitations (schedule and e-mail roads, the link question, the unsupported answer) and update
// prompt (newer only, the opt-out key, the timed check); the room-details window's reads, links,
// PIN rules, masked PINs, save and failures; the missed-calls list.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDRoomDetailsWindow.h"
#include "source/contacts/ZDScheduleMeeting.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/contacts/ZDVersions.h"
#include "source/contacts/testing/ZDFavoritesTestController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/testing/ZDTestMessageBoxes.h"
#include "tests/peers/KemTestPath.h"

namespace {

// Set by init and cleared by cleanup for each test. While it is null, VirtualNow stands still at
// g_start.
ZDVirtualTimers* g_clock = nullptr;
// The time at which the virtual clock reads zero. A test may move it; init puts it back.
QDateTime g_start(QDate(2026, 12, 16), QTime(10, 0, 0), Qt::UTC);

// Handed to ZDRequestResponse as its clock. After the clock has advanced by 1500 ms it gives
// 10:00:01.500, so times in requests and in the meeting file do not depend on the machine.
QDateTime VirtualNow() { return g_clock ? g_start.addMSecs(g_clock->Now()) : g_start; }

// Catches what the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // The method is registered by its name, so Open has to stay a slot with this spelling. While
    // the catcher lives, addresses of its scheme come here and no desktop program is started.
    explicit UrlCatcher(const QString& scheme) : scheme(scheme) { QDesktopServices::setUrlHandler(scheme, this, "Open"); }
    // Without this QDesktopServices would keep calling an object that is gone.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme); }
    // In the order of opening, so a test can check the number as well as the address.
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.append(url); }

private:
    QString scheme;
};

// Answers the next modal box (Yes or No; OK for a box without them) and keeps its text.
void AnswerNextBox(bool yes, QStringList* texts)
{
    // Has to be called before the step that opens the box: the box is modal, so the code after
    // that step does not run until it is answered. The list behind texts must live until then.
    zd_test::WhenMessageBoxUp(qApp, [yes, texts](ZDMessageBox* box) {
        texts->append(box->GetText());
        if (yes)
            box->OnClickYes();
        else
            box->OnClickNo();
        // A box with nothing but OK is not closed by the No above and is still visible, so it gets
        // its OK here. That is why tests pass false for plain notices.
        if (box->isVisible())
            box->OnClickOk();
    });
}

// The bridge double: owns every request sent.
struct Sent
{
    // Owns the requests in the order they were sent; a test clears the list to count from zero
    // again.
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    void Take(ZDRequestResponse* r) { requests.emplace_back(r); }
    // The cast is unchecked: T has to be the class belonging to the type number. The pointers end
    // when requests is cleared.
    template <class T> QList<T*> Of(int type) const
    {
        QList<T*> out;
        for (const auto& r : requests)
            if (r->GetType() == type)
                out.append(static_cast<T*>(r.get()));
        return out;
    }
    // Gives the order too, so one comparison covers number, kinds and sequence of the requests.
    QList<int> Types() const
    {
        QList<int> out;
        for (const auto& r : requests)
            out.append(r->GetType());
        return out;
    }
};

// A strict reader of the meeting file: every line ends in CRLF, no physical line exceeds 75
// octets or splits a UTF-8 sequence; the unfolded lines as (name, unescaped value).
struct CalendarLine
{
    // The text before the first colon. The value next to it is still escaped when it comes from
    // ReadCalendar; the test passes it to Unescape where the property is a text.
    QString name;
    QString value;
};

// Turns the escapes of a calendar text back: "a\;b\,c\\d" becomes "a;b,c\d". The flag is only ever
// set to false, so a caller starts it as true and can share it between several texts.
QString Unescape(const QString& text, bool* ok)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The character is still copied, so a failing comparison shows the whole text; the flag
        // alone records the mistake.
        if (c == QLatin1Char(';') || c == QLatin1Char(','))
            *ok = false;  // must have been escaped
        if (c != QLatin1Char('\\')) {
            out.append(c);
            continue;
        }
        // Steps to the character after the backslash. A backslash at the very end has none and is
        // an error.
        if (++i >= text.size()) {
            *ok = false;
            break;
        }
        // Both "\n" and "\N" stand for a line break; any other letter after a backslash is refused
        // and left out.
        const QChar e = text.at(i);
        if (e == QLatin1Char('n') || e == QLatin1Char('N'))
            out.append(QLatin1Char('\n'));
        else if (e == QLatin1Char('\\') || e == QLatin1Char(';') || e == QLatin1Char(','))
            out.append(e);
        else
            *ok = false;
    }
    return out;
}

// Reports the first breach through error and returns what was collected by then. Success does not
// touch error, so the caller passes an empty string and checks that it is still empty.
QList<CalendarLine> ReadCalendar(const QByteArray& file, QString* error)
{
    QList<CalendarLine> lines;
    if (!file.endsWith("\r\n")) {
        *error = QStringLiteral("no CRLF at the end");
        return lines;
    }
    // The closing CRLF is cut off before splitting, otherwise an empty line would follow the last
    // one: "A\r\nB\r\n" gives "A\r" and "B".
    const QList<QByteArray> physical = file.left(file.size() - 2).split('\n');
    QByteArray logical;
    QList<QByteArray> logicalLines;
    for (const QByteArray& raw : physical) {
        // Every piece but the last must still end in its carriage return. The last one lost it in
        // the cut above and is recognised by its address in the list.
        if (!raw.endsWith('\r') && &raw != &physical.last()) {
            *error = QStringLiteral("a bare line feed");
            return lines;
        }
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        // The line's own carriage return has been taken off, so one found now stands in the middle
        // of the text.
        if (line.contains('\r')) {
            *error = QStringLiteral("a bare carriage return");
            return lines;
        }
        // Counted in octets without the line end; the blank that starts a continuation line counts
        // as one of them.
        if (line.size() > 75) {
            *error = QStringLiteral("a line of %1 octets").arg(line.size());
            return lines;
        }
        // A new decoder for each physical line remembers nothing of the line before. If a fold
        // split the two octets C3 A9 of an e with acute, the next line would begin with a blank
        // and a stray A9, and decoding it fails.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(line);
        if (decoder.hasError()) {
            *error = QStringLiteral("a fold inside a UTF-8 sequence");
            return lines;
        }
        // A leading blank or tab marks a continuation. Just that one character is removed, so a
        // blank that belongs to the text and follows it is kept.
        if (line.startsWith(' ') || line.startsWith('\t')) {
            logical.append(line.mid(1));
        } else {
            // Empty at the first line, when there is no finished line to store yet.
            if (!logical.isEmpty())
                logicalLines.append(logical);
            logical = line;
        }
    }
    // The last logical line has no successor that would store it.
    logicalLines.append(logical);
    for (const QByteArray& l : logicalLines) {
        const QString text = QString::fromUtf8(l);
        const int colon = text.indexOf(QLatin1Char(':'));
        // Covers both a line without a colon (-1) and one that starts with it (0).
        if (colon <= 0) {
            *error = QStringLiteral("a line without a name: ") + text;
            return lines;
        }
        // Cut at the first colon, so the colons of a link stay in the value.
        CalendarLine line{text.left(colon), text.mid(colon + 1)};
        // The meeting file is expected to have no parameters at all, so a name such as
        // "DTSTART;TZID=..." is refused instead of being split further.
        if (line.name.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("a parameter: ") + text;
            return lines;
        }
        lines.append(line);
    }
    return lines;
}

// nth counts from 0 among the lines of that name: it goes down only when the name matches, because
// the right side of && is not evaluated otherwise. DESCRIPTION can occur twice, for the meeting
// and then for its alarm. A missing line gives an empty string, which compares equal to an empty
// value.
QString Value(const QList<CalendarLine>& lines, const QString& name, int nth = 0)
{
    for (const CalendarLine& l : lines)
        if (l.name == name && nth-- == 0)
            return l.value;
    return QString();
}

// Needs name and value to match, so BEGIN:VEVENT can be counted apart from the other BEGIN lines.
int Count(const QList<CalendarLine>& lines, const QString& name, const QString& value)
{
    int n = 0;
    for (const CalendarLine& l : lines)
        n += l.name == name && l.value == value;
    return n;
}

// python3-icalendar's view of the file, or an empty object when it is not installed.
QJsonObject ReadWithIcalendar(const QString& path)
{
    QProcess python;
    // Debian's interpreter: python3-icalendar is a Debian package.
    python.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(ZD_ICS_READER), path});
    // Also false when the interpreter cannot be started; the caller then treats the reader as not
    // installed.
    if (!python.waitForFinished(120000))
        return {};
    // The reader script's exit code for a missing library, kept apart from the failures below.
    if (python.exitCode() == 3)
        return {};
    if (python.exitCode() != 0) {
        qWarning("icalendar: %s", python.readAllStandardError().constData());
        // An entry that makes the caller's check fail. An empty object here would let an
        // unreadable file pass as a missing library.
        return QJsonObject{{QStringLiteral("failed"), true}};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// libical's view of the file ("key value" lines, texts in hexadecimal), or empty without it.
QMap<QString, QString> ReadWithLibical(const QString& path)
{
    QMap<QString, QString> out;
#ifdef ZD_ICS_LIBICAL
    // Built in only when the build defines the reader program. Then it has to work: a timeout or
    // an exit code other than 0 gives the "failed" entry, not an empty map.
    QProcess reader;
    reader.start(QString::fromUtf8(ZD_ICS_LIBICAL), {path});
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
        out.insert(QStringLiteral("failed"), QStringLiteral("1"));
        return out;
    }
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        // Split at the first blank, so a value may contain further ones. Lines without a key, such
        // as the empty piece after the last line break, are passed over.
        const int blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        const QString key = QString::fromLatin1(line.left(blank));
        const QByteArray value = line.mid(blank + 1);
        // These texts come in hexadecimal because they may contain line breaks, which would
        // otherwise end the output line early: "a", a break and "b" arrive as 610a62.
        const bool text = key == "summary" || key == "location" || key == "description" || key == "uid";
        out.insert(key, text ? QString::fromUtf8(QByteArray::fromHex(value)) : QString::fromLatin1(value));
    }
#else
    Q_UNUSED(path);
#endif
    return out;
}

// Leaves the owner and the status unset; the room-details window is given just an ID, a name and
// the kind.
ZDContact Room(const QString& id, const QString& name)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindRoom;
    return c;
}

}  // namespace

// Each test builds its own controller and window on the stack, so tests do not share windows. What
// they do share is process-wide: the settings, the request clock, the portal's scheduled-room
// switch and the meeting file. init resets the first three before each data row, so a new
// process-wide setting belongs there too.
class ZDRoomLinkTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDVirtualTimers> clock;
    std::unique_ptr<ZDImageResourceManager> images;
    // Removed with everything in it when the suite ends.
    QTemporaryDir data;

private slots:
    void initTestCase()
    {
        QVERIFY(data.isValid());
        // The data folder (and the meeting file) under a folder of the test's own.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }

    // Runs before each data row, not just once for each test function.
    void init()
    {
        clock = std::make_unique<ZDVirtualTimers>();
        g_clock = clock.get();
        g_start = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0), Qt::UTC);
        // From here on requests take their time from VirtualNow, which is why g_clock is set
        // first.
        ZDRequestResponse::SetClock(&VirtualNow);
        images = std::make_unique<ZDImageResourceManager>();
        // An opt-out key, a room type or a missed-calls list stored by one row would otherwise
        // decide the next.
        ZDGetSettings().clear();
        ZDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    }

    // Deferred deletions run first, while the clock and the images still exist for the objects
    // being destroyed. The clock function and g_clock are withdrawn before the clock itself goes,
    // so no call can reach a deleted one.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ZDRequestResponse::SetClock(nullptr);
        g_clock = nullptr;
        clock.reset();
        images.reset();
    }

    // ---- Meeting file ----------------------------------------------------------------------

    void MeetingStartsAtTheNextHalfHour_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("start");
        auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        // The start lies strictly after now: a time exactly on the hour or half hour moves on to
        // the next one, as 10:30:00 does to 11:00:00 below.
        QTest::newRow("10:00:00") << utc(2026, 5, 4, 10, 0, 0) << utc(2026, 5, 4, 10, 30, 0);
        // One millisecond before the half hour still gets that half hour; rounding to the nearest
        // minute first would push it to 11:00.
        QTest::newRow("10:29:59.999") << utc(2026, 5, 4, 10, 29, 59, 999) << utc(2026, 5, 4, 10, 30, 0);
        QTest::newRow("10:30:00") << utc(2026, 5, 4, 10, 30, 0) << utc(2026, 5, 4, 11, 0, 0);
        QTest::newRow("23:45 on 31 December") << utc(2026, 12, 31, 23, 45, 0) << utc(2027, 1, 1, 0, 0, 0);
        // 2027 is not a leap year, so the day after 28 February is 1 March.
        QTest::newRow("23:30:01 on 28 February") << utc(2027, 2, 28, 23, 30, 1) << utc(2027, 3, 1, 0, 0, 0);
        // A local time is turned into UTC first.
        QTest::newRow("12:15 at +02:00") << QDateTime(QDate(2026, 5, 4), QTime(12, 15), QTimeZone(7200))
                                         << utc(2026, 5, 4, 10, 30, 0);
    }

    void MeetingStartsAtTheNextHalfHour()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, start);
        const QDateTime got = ZDMeetingStartTimeAt(now);
        QCOMPARE(got, start);
        // Two QDateTime values are equal when they name the same instant, even in different zones,
        // so the zone is checked on its own.
        QCOMPARE(got.timeSpec(), Qt::UTC);
    }

    void MeetingFileReadsBackAsThePortalsTexts_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("link");
        QTest::newRow("plain, two-line body") << QStringLiteral("Meeting in Ann's room") << QStringLiteral("Join here\nor dial 99")
                                            << QStringLiteral("https://portal.example/join/AbC");
        // In the source "\\d" and "\\n" are a backslash and a letter. The body's last words
        // therefore must not come back with a line break in them.
        QTest::newRow("separators") << QStringLiteral("a;b,c\\d") << QStringLiteral("x;y,z\\n not a break")
                                    << QStringLiteral("https://p.example/j?a=1;b=2,3");
        // CRLF, a lone CR, a lone LF and an empty line in one body; the file knows a single kind
        // of break, so they all come back as LF.
        QTest::newRow("line breaks of all kinds") << QStringLiteral("one\r\ntwo") << QStringLiteral("a\r\nb\rc\nd\n\ne")
                                                  << QStringLiteral("https://p.example/x");
        // The texts try to close the event and open another. Written properly they stay inside
        // their values, which the list of property names and the counts of VEVENT and VALARM show.
        QTest::newRow("an event injected") << QStringLiteral("x\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:evil")
                                           << QStringLiteral("y\r\nATTACH:http://evil.example/\r\nBEGIN:VALARM")
                                           << QStringLiteral("z\nDTSTART:19990101T000000Z");
        // The 100 accented letters take 200 octets, so the line has to be folded, and a fold at a
        // fixed octet count could fall inside a letter.
        QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln \u65e5\u672c\u8a9e") << QString(100, QChar(0x00e9))
                                   << QStringLiteral("https://p.example/\u00e9\U0001F600");
        // The 199 Chinese characters take three octets each, 597 in all, which tests the folding
        // with another width.
        QTest::newRow("200-character lines") << QString(200, QLatin1Char('s'))
                                             << QString(200, QLatin1Char('b')) + QLatin1Char('\n') + QString(199, QChar(0x4e2d))
                                             << QStringLiteral("https://p.example/") + QString(200, QLatin1Char('l'));
        QTest::newRow("empty texts") << QString() << QString() << QString();
    }

    // Runs one set of texts through ZDScheduleMeeting and reads the file with up to three
    // independent readers. The test's own reader is always used; the two libraries add to it where
    // they are installed.
    void MeetingFileReadsBackAsThePortalsTexts()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, link);
        // The seconds are not zero, so the creation stamp, which keeps them, can be told from the
        // start, which is rounded up across midnight into the new year.
        g_start = QDateTime(QDate(2026, 12, 31), QTime(23, 45, 12), Qt::UTC);
        // Must exist before Do is called, since Do opens the file through the desktop.
        UrlCatcher opened(QStringLiteral("file"));
        QVERIFY(ZDScheduleMeeting().Do(subject, body, link));
        const QString path = ZDScheduleMeeting::FilePath();
        QVERIFY(path.startsWith(data.path() + QLatin1Char('/')));
        QVERIFY(path.endsWith(QStringLiteral("/zivrameeting.ics")));
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(path)}));
        QVERIFY(opened.urls[0].toString().startsWith(QStringLiteral("file:///")));
        QVERIFY(!opened.urls[0].toString().startsWith(QStringLiteral("file:////")));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A byte order mark would come before BEGIN:VCALENDAR and spoil the first property name.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QString error;
        const QList<CalendarLine> lines = ReadCalendar(bytes, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The names are compared as one list, so an additional, missing or misplaced property
        // fails, including one smuggled in through a text.
        QStringList names;
        for (const CalendarLine& l : lines)
            names << l.name;
        // An empty text leaves its property out.
        QStringList expected{"BEGIN", "VERSION", "PRODID", "BEGIN", "UID", "DTSTAMP", "SEQUENCE", "DTSTART", "DTEND"};
        if (!body.isEmpty())
            expected << "DESCRIPTION";
        if (!subject.isEmpty())
            expected << "SUMMARY";
        if (!link.isEmpty())
            expected << "LOCATION";
        // The alarm has a DESCRIPTION of its own; the three ENDs close the alarm, the event and
        // the calendar.
        expected << QStringList{"BEGIN", "TRIGGER", "ACTION", "DESCRIPTION", "END", "END", "END"};
        QCOMPARE(names, expected);
        QCOMPARE(Count(lines, "BEGIN", "VEVENT"), 1);
        QCOMPARE(Count(lines, "BEGIN", "VALARM"), 1);
        QCOMPARE(Value(lines, "DTSTART"), QStringLiteral("20270101T000000Z"));
        // A meeting lasts half an hour.
        QCOMPARE(Value(lines, "DTEND"), QStringLiteral("20270101T003000Z"));
        QCOMPARE(Value(lines, "DTSTAMP"), QStringLiteral("20261231T234512Z"));
        QCOMPARE(Value(lines, "TRIGGER"), QStringLiteral("-PT15M"));
        // A UUID in lower case and without braces.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(Value(lines, "UID"))
                    .hasMatch());
        QString normalised = body;
        // The pairs have to go first. Replacing lone carriage returns first would turn each CRLF
        // into two line breaks.
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QString subjectNormalised = subject;
        // The subjects in the table contain no lone carriage return, so the pairs are enough here.
        subjectNormalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QString linkNormalised = link;
        // Shared by the three calls below; any of them can turn it to false.
        bool ok = true;
        QCOMPARE(Unescape(Value(lines, "SUMMARY"), &ok), subjectNormalised);
        // With an empty body the first DESCRIPTION in the file is the alarm's, so it must not be
        // read as the meeting's.
        QCOMPARE(body.isEmpty() ? QString() : Unescape(Value(lines, "DESCRIPTION"), &ok), normalised);
        QCOMPARE(Unescape(Value(lines, "LOCATION"), &ok), linkNormalised);
        QVERIFY2(ok, "a separator left unescaped");

        const QMap<QString, QString> strict = ReadWithLibical(path);
        // Unlike the missing icalendar further down, this does not end the test: the second
        // library still gets its turn.
        if (strict.isEmpty()) {
            qInfo("libical-dev is not installed: the file is not read by libical");
        } else {
            QVERIFY(!strict.contains(QStringLiteral("failed")));
            QCOMPARE(strict.value(QStringLiteral("errors")), QStringLiteral("0"));
            QCOMPARE(strict.value(QStringLiteral("events")), QStringLiteral("1"));
            QCOMPARE(strict.value(QStringLiteral("start")), QStringLiteral("20270101T000000Z"));
            QCOMPARE(strict.value(QStringLiteral("start_utc")), QStringLiteral("1"));
            QCOMPARE(strict.value(QStringLiteral("end")), QStringLiteral("20270101T003000Z"));
            QCOMPARE(strict.value(QStringLiteral("alarms")), QStringLiteral("1"));
            // The 15 minutes of "-PT15M" in seconds.
            QCOMPARE(strict.value(QStringLiteral("trigger")), QStringLiteral("-900"));
            QCOMPARE(strict.value(QStringLiteral("summary")), subjectNormalised);
            QCOMPARE(strict.value(QStringLiteral("location")), linkNormalised);
            QCOMPARE(strict.value(QStringLiteral("description")), normalised);
            // The identifier is random, so the readers are compared with each other and not with a
            // fixed text.
            QCOMPARE(strict.value(QStringLiteral("uid")), Value(lines, "UID"));
        }

        const QJsonObject read = ReadWithIcalendar(path);
        if (read.isEmpty()) {
            qInfo("python3-icalendar is not installed: the file is checked by the test's own reader only");
            // Ends the test as passed, because the checks before this point have already been
            // made.
            return;
        }
        QVERIFY(!read.contains(QStringLiteral("failed")));
        QCOMPARE(read[QStringLiteral("events")].toInt(), 1);
        QCOMPARE(read[QStringLiteral("start")].toString(), QStringLiteral("2027-01-01T00:00:00"));
        QVERIFY(read[QStringLiteral("start_utc")].toBool());
        QCOMPARE(read[QStringLiteral("end")].toString(), QStringLiteral("2027-01-01T00:30:00"));
        QCOMPARE(read[QStringLiteral("trigger")].toDouble(), -900.0);
        QCOMPARE(read[QStringLiteral("action")].toString(), QStringLiteral("AUDIO"));
        // Debian 12's icalendar (4.0) unescapes "\\n" (a backslash, then "n") as a line break:
        // its reading of such texts is left to libical and the test's own reader.
        static const QRegularExpression backslashN(QStringLiteral("\\\\[nN]"));
        if (!subject.contains(backslashN))
            QCOMPARE(read[QStringLiteral("summary")].toString(), subjectNormalised);
        if (!body.contains(backslashN))
            QCOMPARE(read[QStringLiteral("description")].toString(), normalised);
        if (!link.contains(backslashN))
            QCOMPARE(read[QStringLiteral("location")].toString(), linkNormalised);
        QCOMPARE(read[QStringLiteral("uid")].toString(), Value(lines, "UID"));
        QVERIFY(!read[QStringLiteral("prodid")].toString().isEmpty());
    }

    // A shorter invitation replaces a longer one whole; a file that cannot be written gives
    // false and opens nothing, leaving the old file as it was.
    void MeetingFileIsReplacedWholeOrNotAtAll()
    {
        UrlCatcher opened(QStringLiteral("file"));
        // The first file is far longer than the second, so writing over it without cutting it off
        // would leave a tail.
        QVERIFY(ZDScheduleMeeting().Do(QString(5000, QLatin1Char('L')), QString(5000, QLatin1Char('B')), QStringLiteral("x")));
        const QString path = ZDScheduleMeeting::FilePath();
        QVERIFY(ZDScheduleMeeting().Do(QStringLiteral("short"), QStringLiteral("b"), QStringLiteral("l")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.endsWith("END:VCALENDAR\r\n"));
        // No part of the short file contains four L in a row, so a find would be a rest of the old
        // subject.
        QVERIFY(!text.contains("LLLL"));
        QCOMPARE(text.count("BEGIN:VCALENDAR"), 1);
        QCOMPARE(opened.urls.size(), 2);

        // The data folder not writable here: its file's place is taken by a folder.
        QVERIFY(QFile::remove(path));
        // A folder with something in it can neither be opened as a file nor be replaced by
        // renaming a file over it, so writing fails even for root, whom file permissions would not
        // stop.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QVERIFY(!ZDScheduleMeeting().Do(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("l")));
        // Still the two openings from before: a failed write must not show the user an old or
        // missing file.
        QCOMPARE(opened.urls.size(), 2);
        // The following tests write to the same path.
        QVERIFY(QDir(path).removeRecursively());
    }

    // ---- Versions ---------------------------------------------------------------------------

    void VersionsCompareAsNumbers_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("comparable");
        // As text "3.6.9" would be the larger one, since "9" comes after "1". This row fails if
        // the parts are ever compared as strings.
        QTest::newRow("3.6.9 < 3.6.16") << "3.6.9" << "3.6.16" << -1 << true;
        QTest::newRow("3.6.16 > 3.6.9") << "3.6.16" << "3.6.9" << 1 << true;
        QTest::newRow("same") << "3.6.16.0002" << "3.6.16.0002" << 0 << true;
        QTest::newRow("leading zeros") << "3.6.16.0002" << "3.6.16.2" << 0 << true;
        QTest::newRow("build number") << "3.6.16.0002" << "3.6.17.0001" << -1 << true;
        QTest::newRow("3-digit build") << "3.6.17.001" << "3.6.17.0001" << 0 << true;
        // Missing parts count as 0, so the shorter version is not older merely because it is
        // shorter.
        QTest::newRow("missing part is 0") << "3.6" << "3.6.0.0" << 0 << true;
        QTest::newRow("fewer parts, older") << "3.6" << "3.6.16.0002" << -1 << true;
        QTest::newRow("10 > 9 in the first part") << "10.0" << "9.99.99" << 1 << true;
        // Texts that are no versions give order 0 together with comparable = false. A caller who
        // looks at the order alone would take them for equal.
        QTest::newRow("a letter") << "3.6.x" << "3.6.1" << 0 << false;
        QTest::newRow("empty") << "" << "3.6" << 0 << false;
        // An empty part is not read as 0, unlike a part missing at the end.
        QTest::newRow("empty part") << "3..6" << "3.0.6" << 0 << false;
        QTest::newRow("tag text") << "TAG_ZD_3_6_17" << "3.6.16" << 0 << false;
    }

    void VersionsCompareAsNumbers()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QFETCH(bool, comparable);
        // Starts as the opposite of what is expected, so the test also fails if the function
        // leaves the flag untouched.
        bool ok = !comparable;
        QCOMPARE(ZDCompareVersions(a, b, &ok), order);
        QCOMPARE(ok, comparable);
    }

    void VersionFromTag_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("version");
        QTest::newRow("tag") << "TAG_ZD_3_6_17_0001" << "3.6.17.0001";
        QTest::newRow("three parts") << "TAG_ZD_3_6_9" << "3.6.9";
        QTest::newRow("dotted already") << "3.6.17.0001" << "3.6.17.0001";
        // The prefix counts only in capitals. Without it the text is returned as it is,
        // underscores included.
        QTest::newRow("prefix in lower case") << "tag_zd_3_6" << "tag_zd_3_6";
        QTest::newRow("prefix only") << "TAG_ZD_" << "";
        QTest::newRow("empty") << "" << "";
    }

    void VersionFromTag()
    {
        QFETCH(QString, tag);
        QFETCH(QString, version);
        QCOMPARE(ZDVersionFromTag(tag), version);
    }

    // ---- Favorites window: update prompt ----------------------------------------------------

    void UpdatePromptOnlyForANewerOfferNotOptedOut_data()
    {
        // The key has the form host:running->offered. It therefore holds for one portal and one
        // step between two versions, which the last three rows vary one at a time.
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("optedOutKey");
        QTest::addColumn<bool>("prompt");
        // Asked from the program, so that the keys below contain the same text that the window
        // builds.
        const QString running = ZDGetApplicationVersion();
        QTest::newRow("running version") << running << QString() << false;
        QTest::newRow("newer") << "3.6.17.0001" << QString() << true;
        // 9 is less than 16 as a number; a comparison by text would offer the user a downgrade.
        QTest::newRow("older by number, newer by text") << "3.6.9" << QString() << false;
        QTest::newRow("fewer parts") << "3.6" << QString() << false;
        QTest::newRow("not a number") << "3.6.x" << QString() << false;
        QTest::newRow("opted out, same portal") << "3.6.17.0001" << "portal.example:" + running + "->3.6.17.0001" << false;
        QTest::newRow("opted out, other portal") << "3.6.17.0001" << "other.example:" + running + "->3.6.17.0001" << true;
        QTest::newRow("opted out of another offer") << "3.6.17.0001" << "portal.example:" + running + "->3.6.17.0000" << true;
    }

    void UpdatePromptOnlyForANewerOfferNotOptedOut()
    {
        QFETCH(QString, offered);
        QFETCH(QString, optedOutKey);
        QFETCH(bool, prompt);
        // The rows are chosen around this version. When the program's version rises, this line
        // fails first and the offers in the table have to be raised with it.
        QCOMPARE(ZDGetApplicationVersion(), QStringLiteral("3.6.16.0002"));
        if (!optedOutKey.isEmpty())
            ZDSettingsWriteValue(QStringLiteral("upgrade"), optedOutKey, 1);
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        // The window reads the offer from the controller, here set through properties of the test
        // double.
        controller.setProperty("updateDownloadUrl", QStringLiteral("https://portal.example/download/client.deb"));
        controller.setProperty("offeredVersion", offered);
        ZDFavoritesWindow window(nullptr, &controller);
        QSignalSpy shown(&window, &ZDFavoritesWindow::ShowSoftwareUpdate);
        QSignalSpy skipped(&window, &ZDFavoritesWindow::SkipUpdate);
        // Called directly instead of waiting for the timer, which TimedUpdateCheckOncePerRun
        // covers.
        window.OnCheckSoftwareUpdateRequirement();
        QCOMPARE(shown.count(), prompt ? 1 : 0);
        // The timed check stays quiet when it shows nothing; SkipUpdate belongs to the answer's
        // path below.
        QCOMPARE(skipped.count(), 0);
        if (prompt) {
            QCOMPARE(shown[0][0].toString(), offered);
            QCOMPARE(shown[0][1].toString(), QStringLiteral("https://portal.example/download/client.deb"));
            QCOMPARE(shown[0][2].toBool(), true);
            // The last argument tells the two paths apart: false for the timed check, true for an
            // offer that came in an answer.
            QCOMPARE(shown[0][3].toBool(), false);
        }

        // The same offer in an answer to the controller's guest query (a tag): an offer not
        // shown lets the waiting link go.
        ZDRequestResponseSoftwareUpdate answer(1);
        answer.downloadUrl = QStringLiteral("https://portal.example/download/client.deb");
        // Builds the tag from the plain version: "3.6.17.0001" becomes "TAG_ZD_3_6_17_0001". The
        // copy is needed because replace changes the string it is called on.
        answer.version = QStringLiteral("TAG_ZD_") + QString(offered).replace(QLatin1Char('.'), QLatin1Char('_'));
        window.CheckSoftwareUpdateAfterResponse(&answer);
        // The spies keep counting, so a prompting row has one signal from the timed check and one
        // from the answer.
        QCOMPARE(shown.count(), prompt ? 2 : 0);
        // Exactly one of the two signals follows an answer: either the prompt is shown or
        // SkipUpdate is sent.
        QCOMPARE(skipped.count(), prompt ? 0 : 1);
        if (prompt)
            QCOMPARE(shown[1][3].toBool(), true);
        // A sign-in's answer (operation 0) is left to the timed check.
        answer.operation = 0;
        window.CheckSoftwareUpdateAfterResponse(&answer);
        QCOMPARE(shown.count(), prompt ? 2 : 0);
    }

    // The controller writes the build number with three digits: the key the update window
    // stores with that text holds for the tag's four.
    void OptOutKeyOfTheControllersFormHoldsForTheTag()
    {
        // The key ends in "001", the tag below in "0001". They are the same number, so the stored
        // choice has to be found by comparing versions and not by looking up the text.
        ZDSettingsWriteValue(QStringLiteral("upgrade"), QStringLiteral("portal.example:3.6.16.0002->3.6.17.001"), 1);
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        controller.setProperty("updateDownloadUrl", QStringLiteral("https://portal.example/d"));
        controller.setProperty("offeredVersion", QStringLiteral("3.6.17.001"));
        ZDFavoritesWindow window(nullptr, &controller);
        QSignalSpy shown(&window, &ZDFavoritesWindow::ShowSoftwareUpdate);
        QSignalSpy skipped(&window, &ZDFavoritesWindow::SkipUpdate);
        ZDRequestResponseSoftwareUpdate answer(1);
        answer.downloadUrl = QStringLiteral("https://portal.example/d");
        answer.version = QStringLiteral("TAG_ZD_3_6_17_0001");
        window.CheckSoftwareUpdateAfterResponse(&answer);
        QCOMPARE(shown.count(), 0);
        // The offer counts as declined, so the waiting side is told to go on.
        QCOMPARE(skipped.count(), 1);
    }

    // Once per run, 1500 ms after the first show; without an offer yet, nothing.
    void TimedUpdateCheckOncePerRun()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDFavoritesWindow window(nullptr, &controller);
        QSignalSpy shown(&window, &ZDFavoritesWindow::ShowSoftwareUpdate);
        // A flag of the class and not of one window, so it is set here whatever earlier tests did
        // to it.
        ZDFavoritesWindow::SetUpdateCheckDue(true);
        window.PrepareForShow(nullptr);
        // Used up when the check is scheduled, not when it runs, so a second show within the 1500
        // ms cannot schedule another.
        QVERIFY(!ZDFavoritesWindow::UpdateCheckDue());
        // Set after the timer has started, which shows that the offer is read when the time is up.
        controller.setProperty("updateDownloadUrl", QStringLiteral("https://portal.example/d"));
        controller.setProperty("offeredVersion", QStringLiteral("3.6.17.0001"));
        // One millisecond short, then the last one: this pins the delay to exactly 1500 ms.
        clock->Advance(1499);
        QCOMPARE(shown.count(), 0);
        clock->Advance(1);
        QCOMPARE(shown.count(), 1);
        // The second show finds the flag already used, so no time that passes afterwards brings
        // another prompt.
        window.PrepareForShow(nullptr);
        clock->Advance(5000);
        QCOMPARE(shown.count(), 1);
        // Without a download address: logged, no prompt.
        controller.setProperty("updateDownloadUrl", QString());
        window.OnCheckSoftwareUpdateRequirement();
        QCOMPARE(shown.count(), 1);
    }

    // ---- Favorites window: invitations ------------------------------------------------------

    void ScheduleMeetingRequests_data()
    {
        // An invalid QVariant stands for a setting that was never stored, which is not the same as
        // a stored 0. Prompted means that the request goes out with ShowCheckedMessage instead of
        // SendRequest.
        QTest::addColumn<bool>("scheduledRooms");
        QTest::addColumn<QVariant>("roomType");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withPin");
        QTest::addColumn<bool>("prompted");
        // The stored type asks for a scheduled room, but a portal without them makes it a personal
        // one.
        QTest::newRow("portal without scheduled rooms") << false << QVariant(1) << 1 << false << false;
        // Without a stored choice the scheduled room without PIN is taken.
        QTest::newRow("scheduled room, no type stored") << true << QVariant() << 3 << false << true;
        QTest::newRow("scheduled room without PIN") << true << QVariant(0) << 3 << false << true;
        QTest::newRow("scheduled room with PIN") << true << QVariant(1) << 3 << true << true;
        QTest::newRow("personal room") << true << QVariant(2) << 1 << false << false;
    }

    void ScheduleMeetingRequests()
    {
        QFETCH(bool, scheduledRooms);
        QFETCH(QVariant, roomType);
        QFETCH(int, mode);
        QFETCH(bool, withPin);
        QFETCH(bool, prompted);
        ZDCustomizationManager::SetScheduledRoomEnabledForPortal(scheduledRooms);
        if (roomType.isValid())
            ZDSettingsWriteValue(QString(), QStringLiteral("MeetingRoomType"), roomType);
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        controller.setProperty("loggedEntityId", QStringLiteral("E-ANN"));
        ZDFavoritesWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDFavoritesWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        // Pointers into sent, which owns the requests; used here for their number.
        QList<ZDRequestResponseInviteContent*> checked;
        connect(&window, &ZDFavoritesWindow::ShowCheckedMessage, &window,
                [&](ZDCheckBoxMessageDefs::Operation op, QString text, QString box, ZDRequestResponse* r) {
                    QCOMPARE(op, ZDCheckBoxMessageDefs::ScheduledRoomWarning);
                    // Accepts the English text or its bare key, since the outcome depends on
                    // whether a translation is loaded.
                    QVERIFY(text.contains(QStringLiteral("one-time room")) || text == QStringLiteral("APP_STRINGS_ZUR_SCHEDULE_A_MEETING_PROMPT"));
                    QVERIFY(!box.isEmpty());
                    checked.append(static_cast<ZDRequestResponseInviteContent*>(r));
                    // The signal hands the request over with the question, so the test has to own
                    // it as in the other path.
                    sent.Take(r);
                });
        window.findChild<ZDImageButton*>(QStringLiteral("scheduleMeetingButton"))->click();
        // One click gives one request over one of the two signals, never over both.
        QCOMPARE(sent.requests.size(), std::size_t(1));
        QCOMPARE(checked.size(), prompted ? 1 : 0);
        auto* request = static_cast<ZDRequestResponseInviteContent*>(sent.requests[0].get());
        QCOMPARE(request->GetType(), int(ZD_REQUEST_TYPE_INVITE_CONTENT));
        QCOMPARE(request->caller, 4);
        QCOMPARE(request->mode, mode);
        QCOMPARE(request->scheduledMeeting, withPin);
        // A personal meeting names the user's own room; for a scheduled room the ID is not
        // checked.
        if (mode == 1)
            QCOMPARE(request->roomId, QStringLiteral("E-ANN"));
    }

    // The answers: the calendar file for caller 4, the mail program for caller 1 (the link
    // decoded by urllib.parse back to the texts), the link question, the unsupported answer.
    void InvitationAnswers()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        controller.setProperty("loggedEntityId", QStringLiteral("E-ANN"));
        ZDFavoritesWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDFavoritesWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        UrlCatcher files(QStringLiteral("file"));
        UrlCatcher mail(QStringLiteral("mailto"));
        // Builds the portal's answer. Caller 4 is the schedule button and caller 1 the e-mail
        // invitation; status 1 is success and 2 a failure, which also gets a reason. The texts
        // contain the characters that have a meaning in a link (&, =, #, +, %), so a missing
        // escape changes what is read back.
        auto answer = [](int caller, int status, int cleared) {
            auto* a = new ZDRequestResponseInviteContent(caller);
            a->SetStatus(status);
            if (status == 2)
                a->SetReason(12);
            a->settingCleared = cleared;
            a->subject = QStringLiteral("Join & meet = #1 + 100%");
            a->body = QStringLiteral("Line one\r\nLine two \u00e9\U0001F600 a+b=c&d");
            a->text = QStringLiteral("https://portal.example/join/x");
            return a;
        };
        window.OnResponse(answer(4, 1, 0));
        // The meeting file was opened, and the check after it shows that no mail program was.
        QCOMPARE(files.urls, (QList<QUrl>{QUrl::fromLocalFile(ZDScheduleMeeting::FilePath())}));
        QCOMPARE(mail.urls.size(), 0);

        window.OnResponse(answer(1, 1, 0));
        QCOMPARE(mail.urls.size(), 1);
        QProcess python;
        // Decoded by another implementation, so a mistake shared by Qt's encoder and decoder would
        // still show. parse_qs reads "+" as a blank, so a plus in the text has to arrive as %2B.
        // The empty path means that no recipient is filled in.
        python.start(QString::fromUtf8(ZD_PYTHON),
                     {QStringLiteral("-c"), QStringLiteral("import sys, urllib.parse, json\n"
                                                           "u = urllib.parse.urlsplit(sys.argv[1])\n"
                                                           "assert u.scheme == 'mailto' and u.path == '', u\n"
                                                           "q = urllib.parse.parse_qs(u.query, keep_blank_values=True, strict_parsing=True)\n"
                                                           "print(json.dumps([q['subject'][0], q['body'][0]]))\n"),
                      QString::fromLatin1(mail.urls[0].toEncoded())});
        QVERIFY(python.waitForFinished(120000));
        QCOMPARE(python.exitCode(), 0);
        const QJsonArray pair = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QCOMPARE(pair.at(0).toString(), QStringLiteral("Join & meet = #1 + 100%"));
        // The CRLF of the body comes back unchanged; in a mail link it is not reduced to LF as in
        // the meeting file.
        QCOMPARE(pair.at(1).toString(), QStringLiteral("Line one\r\nLine two \u00e9\U0001F600 a+b=c&d"));

        // No link: asked; No sends nothing, Yes asks for the link and the text (operation 2).
        QStringList boxes;
        AnswerNextBox(false, &boxes);
        // The last argument marks the link as cleared, which leads to the question although the
        // status says success.
        window.OnResponse(answer(1, 1, 1));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(sent.requests.size(), std::size_t(0));
        AnswerNextBox(true, &boxes);
        window.OnResponse(answer(1, 1, 1));
        QCOMPARE(sent.requests.size(), std::size_t(1));
        // The repeated request keeps the caller, so its answer will go to the mail program again.
        auto* again = static_cast<ZDRequestResponseInviteContent*>(sent.requests[0].get());
        QCOMPARE(again->caller, 1);
        QCOMPARE(again->mode, 2);
        QCOMPARE(again->roomId, QStringLiteral("E-ANN"));

        // A failed answer, or one that is neither: the unsupported-operation box, nothing opened.
        for (int status : {2, 0}) {
            // false suits a box that has just OK: AnswerNextBox closes it with that.
            AnswerNextBox(false, &boxes);
            window.OnResponse(answer(4, status, 0));
            QCOMPARE(boxes.last(), QStringLiteral("APP_STRINGS_ZUR_OLD_PORTAL"));
        }
        // Neither list has grown since the two good answers, so the link question and the failures
        // opened nothing.
        QCOMPARE(files.urls.size(), 1);
        QCOMPARE(mail.urls.size(), 1);

        // The popover's e-mail invitation: operation 1 for the room.
        window.OnInviteByEmail(QStringLiteral("R-7"));
        auto* invite = static_cast<ZDRequestResponseInviteContent*>(sent.requests.back().get());
        QCOMPARE(invite->caller, 1);
        QCOMPARE(invite->mode, 1);
        QCOMPARE(invite->roomId, QStringLiteral("R-7"));
    }

    // An invitation of 1 MB: written and opened, no crash.
    void HugeInvitation()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDFavoritesWindow window(nullptr, &controller);
        UrlCatcher files(QStringLiteral("file"));
        UrlCatcher mail(QStringLiteral("mailto"));
        // The same answer on both roads: once into the file and once into a mail link.
        for (int caller : {4, 1}) {
            auto* a = new ZDRequestResponseInviteContent(caller);
            a->SetStatus(1);
            a->subject = QString(10000, QChar(0x00e9));
            // 1 shifted by 20 is 1048576 semicolons. Each one needs a backslash, so the body takes
            // about 2 MB in the file, before folding.
            a->body = QString(1 << 20, QLatin1Char(';'));
            a->text = QString(10000, QLatin1Char(','));
            window.OnResponse(a);
        }
        QCOMPARE(files.urls.size(), 1);
        QCOMPARE(mail.urls.size(), 1);
        QFile file(ZDScheduleMeeting::FilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        // The lines themselves are not needed; the reader's checks of line length, line ends and
        // folds are the test.
        ReadCalendar(file.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // ---- Room details ---------------------------------------------------------------------

    void RoomDetailsFormAndReads()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDRoomDetailsWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDRoomDetailsWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        // Minimum and maximum are the same, so the user cannot resize the window.
        QCOMPARE(window.size(), QSize(314, 559));
        QCOMPARE(window.minimumSize(), QSize(314, 559));
        QCOMPARE(window.maximumSize(), QSize(314, 559));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        // These object names are the contract with whatever looks widgets up by name, such as
        // style sheets; renaming one breaks it without a compiler error.
        for (const char* name : {"Content_RoomDetails", "EditRoomDetailsRoomPin", "EditRoomDetailsRoomLink", "EditRoomDetailsWebcastPin",
                                 "EditRoomDetailsWebcastLink", "EditRoomDetailsModeratorPin", "LabelRoomDetailsRoomPin", "line_2",
                                 "line_3", "line_4"})
            QVERIFY2(window.findChild<QWidget*>(QLatin1String(name)), name);
        QCOMPARE(window.RoomPinEdit()->echoMode(), QLineEdit::Password);
        // The link comes from the portal and is not typed, so its field is disabled.
        QVERIFY(!window.RoomLinkEdit()->isEnabled());

        // Without a room: nothing sent, the plain title.
        window.show();
        QCOMPARE(sent.requests.size(), std::size_t(0));
        QCOMPARE(window.windowTitle(), QStringLiteral("APP_STRINGS_ZUR_ROOM_DETAILS_TITLE"));
        // Hidden so that the next show counts as a new one and starts the reads for the room.
        window.hide();

        const ZDContact room = Room(QStringLiteral("R-1"), QStringLiteral("Ann's room"));
        window.SetContact(&room);
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("APP_STRINGS_ZUR_ROOM_DETAILS_TITLE - Ann's room"));
        // Five reads in a fixed order: the two links, then the three PINs. Later tests count on
        // the number five.
        QCOMPARE(sent.Types(), (QList<int>{ZD_REQUEST_TYPE_ROOM_URL_SETTING, ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING,
                                           ZD_REQUEST_TYPE_ROOM_PIN, ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN,
                                           ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN}));
        for (const auto& r : sent.requests) {
            auto* s = static_cast<ZDRequestResponseRoomSetting*>(r.get());
            // Operation 2 reads a setting; in the tests below 0 creates or sets one and 1 removes
            // it.
            QCOMPARE(s->operation, 2);
            QCOMPARE(s->roomId, QStringLiteral("R-1"));
            QCOMPARE(s->text, QStringLiteral("Ann's room"));
        }
        window.hide();
        // Counting starts again for the next room.
        sent.requests.clear();

        // The user's own room goes to the portal under the login identity.
        const ZDContact mine = Room(QStringLiteral("E-ANN"), QStringLiteral("APP_STRINGS_ROOMDTLS_MY_ROOM"));
        window.SetContact(&mine);
        window.show();
        QCOMPARE(sent.requests.size(), std::size_t(5));
        QCOMPARE(static_cast<ZDRequestResponseRoomSetting*>(sent.requests[0].get())->text, QStringLiteral("ann@example.com"));

        // Another room (or none) refreshed elsewhere closes the window; the same room does not.
        window.OnRefreshContact(const_cast<ZDContact*>(&mine));
        QVERIFY(window.isVisible());
        const ZDContact other = Room(QStringLiteral("R-2"), QStringLiteral("Other"));
        window.OnRefreshContact(const_cast<ZDContact*>(&other));
        QVERIFY(!window.isVisible());
    }

    void RoomDetailsLinks()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDRoomDetailsWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDRoomDetailsWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        const ZDContact room = Room(QStringLiteral("R-1"), QStringLiteral("Ann's room"));
        window.SetContact(&room);
        window.show();
        // Drops the five reads that showing the window has sent, so the counts below start from
        // zero.
        sent.requests.clear();
        // The cast on the first branch gives both sides of the conditional a common type, as two
        // different derived pointers have none.
        auto linkAnswer = [](int type, int operation, const QString& value, int status = 1) {
            ZDRequestResponseRoomSetting* a = type == ZD_REQUEST_TYPE_ROOM_URL_SETTING
                                                  ? static_cast<ZDRequestResponseRoomSetting*>(new ZDRequestResponseRoomUrlSetting)
                                                  : new ZDRequestResponseRoomWebcastUrlSetting;
            a->operation = operation;
            a->value = value;
            a->SetStatus(status);
            return a;
        };
        // No link: copy and remove off, create on.
        window.OnResponse(linkAnswer(ZD_REQUEST_TYPE_ROOM_URL_SETTING, 2, QString()));
        QVERIFY(!window.RoomLinkCopyButton()->isEnabled());
        QVERIFY(!window.RoomLinkRemoveButton()->isEnabled());
        QVERIFY(window.RoomLinkCreateButton()->isEnabled());
        window.RoomLinkCreateButton()->click();
        QCOMPARE(sent.requests.size(), std::size_t(1));
        QCOMPARE(static_cast<ZDRequestResponseRoomSetting*>(sent.requests[0].get())->operation, 0);
        // The create's answer refreshes: five reads.
        window.OnResponse(linkAnswer(ZD_REQUEST_TYPE_ROOM_URL_SETTING, 0, QString()));
        // The one create request from before and the five reads. The link is taken from the portal
        // again, not from the create's answer.
        QCOMPARE(sent.requests.size(), std::size_t(6));
        window.OnResponse(linkAnswer(ZD_REQUEST_TYPE_ROOM_URL_SETTING, 2, QStringLiteral("https://portal.example/join/AbC")));
        window.OnResponse(linkAnswer(ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, 2, QStringLiteral("https://portal.example/cast/Q")));
        QCOMPARE(window.RoomLinkEdit()->text(), QStringLiteral("https://portal.example/join/AbC"));
        // A link that arrives turns copying on; the same holds for removing, checked on the
        // webcast link.
        QVERIFY(window.RoomLinkCopyButton()->isEnabled());
        QVERIFY(window.WebcastLinkRemoveButton()->isEnabled());
        window.RoomLinkCopyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://portal.example/join/AbC"));
        window.WebcastLinkCopyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://portal.example/cast/Q"));

        // Removing asks: No sends nothing, Yes sends the removal.
        sent.requests.clear();
        QStringList boxes;
        AnswerNextBox(false, &boxes);
        window.RoomLinkRemoveButton()->click();
        // After No the link stays, and nothing is sent to the portal.
        QCOMPARE(sent.requests.size(), std::size_t(0));
        AnswerNextBox(true, &boxes);
        window.WebcastLinkRemoveButton()->click();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0], QStringLiteral("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE"));
        // The one request is for the webcast link, whose removal was confirmed; the refused
        // removal of the room link left no trace.
        QCOMPARE(sent.Types(), QList<int>{ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING});
        QCOMPARE(static_cast<ZDRequestResponseRoomSetting*>(sent.requests[0].get())->operation, 1);

        // A hide empties the fields.
        window.hide();
        // Emptied on hiding, so the links of one room cannot flash up when the window is opened
        // for another.
        QVERIFY(window.RoomLinkEdit()->text().isEmpty());
        QVERIFY(!window.RoomLinkCopyButton()->isEnabled());
    }

    // Typing: digits only, at most 10; save only for a change of valid PINs.
    void RoomDetailsPinFields()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDRoomDetailsWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDRoomDetailsWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        const ZDContact room = Room(QStringLiteral("R-1"), QStringLiteral("Ann's room"));
        window.SetContact(&room);
        window.show();
        QLineEdit* pin = window.RoomPinEdit();
        // The letters are dropped as they are typed and the digits after them still count.
        QTest::keyClicks(pin, QStringLiteral("1a2b"));
        QCOMPARE(pin->text(), QStringLiteral("12"));
        // Two digits are too short for a PIN; the third one, typed next, makes it valid and turns
        // saving on.
        QVERIFY(!window.SaveButton()->isEnabled());
        QTest::keyClicks(pin, QStringLiteral("3"));
        QVERIFY(window.SaveButton()->isEnabled());
        // Eight digits on top of three would make 11: the tenth, the 0, still fits and the last 1
        // is dropped.
        QTest::keyClicks(pin, QStringLiteral("45678901"));
        QCOMPARE(pin->text(), QStringLiteral("1234567890"));
        QTest::keyClicks(pin, QStringLiteral("1"));
        QCOMPARE(pin->text(), QStringLiteral("1234567890"));
        // Pasted letters and digits: the digits stay.
        pin->clear();
        // insert puts the text in at one go, as pasting does, so it shows that the filter does not
        // depend on single key presses.
        pin->insert(QStringLiteral("9x8y7"));
        QCOMPARE(pin->text(), QStringLiteral("987"));
    }

    void RoomDetailsSaveSendsOnlyWhatTheUserSet()
    {
        ZDFavoritesTestController controller(QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example"));
        ZDRoomDetailsWindow window(nullptr, &controller);
        Sent sent;
        connect(&window, &ZDRoomDetailsWindow::SendRequest, &window, [&sent](ZDRequestResponse* r) { sent.Take(r); });
        const ZDContact room = Room(QStringLiteral("R-1"), QStringLiteral("Ann's room"));
        window.SetContact(&room);
        window.show();
        sent.requests.clear();
        // Answers for the three kinds of PIN. The casts give the branches a common type, and a
        // failed answer gets a reason like a real refusal.
        auto pinAnswer = [](int type, int operation, const QString& value, int status = 1) {
            ZDRequestResponseRoomSetting* a = type == ZD_REQUEST_TYPE_ROOM_PIN ? static_cast<ZDRequestResponseRoomSetting*>(new ZDRequestResponseRoomPinSetting)
                                              : type == ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN
                                                  ? static_cast<ZDRequestResponseRoomSetting*>(new ZDRequestResponseRoomModeratorPinSetting)
                                                  : new ZDRequestResponseRoomWebcastPinSetting;
            a->operation = operation;
            a->value = value;
            a->SetStatus(status);
            if (status == 2)
                a->SetReason(12);
            return a;
        };
        // The room PIN masked, the moderator PIN masked, no webcast PIN.
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_PIN, 2, QStringLiteral("@@@@@@@@@@@@")));
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN, 2, QStringLiteral("@@@@@@@@@")));
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN, 2, QString()));
        QVERIFY(ZDRoomDetailsWindow::IsMaskedPin(window.RoomPinEdit()->text()));
        // Filling the fields from an answer is no change by the user.
        QVERIFY(!window.SaveButton()->isEnabled());
        // The webcast PIN set; the masked ones untouched: only the webcast PIN goes out.
        QTest::keyClicks(window.WebcastPinEdit(), QStringLiteral("4321"));
        QVERIFY(window.SaveButton()->isEnabled());
        window.SaveButton()->click();
        // Saving closes the window at once, without waiting for the portal.
        QVERIFY(!window.isVisible());
        // The masked fields were not touched. Sending their content would replace the real PINs
        // with a row of "@".
        QCOMPARE(sent.Types(), QList<int>{ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN});
        auto* webcast = static_cast<ZDRequestResponseRoomSetting*>(sent.requests[0].get());
        QCOMPARE(webcast->operation, 0);
        QCOMPARE(webcast->value, QStringLiteral("4321"));
        QCOMPARE(webcast->roomId, QStringLiteral("R-1"));

        // Again: the room PIN changed, the moderator PIN emptied (a removal), the webcast PIN
        // still empty is sent as a removal too; no "@" ever leaves.
        window.SetContact(&room);
        window.show();
        // The reads sent by the second show are dropped, so the list will hold what saving sends.
        sent.requests.clear();
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_PIN, 2, QStringLiteral("@@@@@@@@")));
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN, 2, QStringLiteral("@@@@@@@@")));
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN, 2, QString()));
        // With the mask selected, the typed digits replace it as a whole; otherwise they would be
        // added to the "@" signs.
        window.RoomPinEdit()->selectAll();
        QTest::keyClicks(window.RoomPinEdit(), QStringLiteral("777"));
        window.ModeratorPinEdit()->selectAll();
        QTest::keyClick(window.ModeratorPinEdit(), Qt::Key_Delete);
        QVERIFY(window.ModeratorPinEdit()->text().isEmpty());
        QVERIFY(window.SaveButton()->isEnabled());
        // Calls the slot directly; the click on the button was covered by the first save.
        window.OnApplyClicked();
        QCOMPARE(sent.Types(), (QList<int>{ZD_REQUEST_TYPE_ROOM_PIN, ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN, ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN}));
        // Operation and value of each request, in the order of the types checked above: one PIN
        // set, two removed. A removal carries an empty value.
        const int operations[] = {0, 1, 1};
        const QString values[] = {QStringLiteral("777"), QString(), QString()};
        for (int i = 0; i < 3; ++i) {
            auto* s = static_cast<ZDRequestResponseRoomSetting*>(sent.requests[std::size_t(i)].get());
            QCOMPARE(s->operation, operations[i]);
            QCOMPARE(s->value, values[i]);
            QVERIFY(!s->value.contains(QLatin1Char('@')));
        }

        // A refused PIN: "Invalid PIN" and the settings read again; a failed removal re-reads
        // without a word.
        sent.requests.clear();
        QStringList boxes;
        AnswerNextBox(false, &boxes);
        // Operation 0 with status 2: the portal refused a PIN the user wanted to set, so the user
        // is told, and the five reads restore what is really stored.
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_PIN, 0, QString(), 2));
        QCOMPARE(boxes, QStringList{QStringLiteral("APP_STRINGS_ZUR_INVALID_PIN")});
        QCOMPARE(sent.requests.size(), std::size_t(5));
        // The same failure for operation 1. No box is prepared here, and the number of boxes stays
        // at 1; the other five reads bring the total to 10.
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN, 1, QString(), 2));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(sent.requests.size(), std::size_t(10));

        // A PIN answer that is no PIN (letters, far too long) is not shown and breaks nothing.
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_PIN, 2, QStringLiteral("12ab")));
        QCOMPARE(window.RoomPinEdit()->text(), QString());
        window.OnResponse(pinAnswer(ZD_REQUEST_TYPE_ROOM_PIN, 2, QString(10000, QLatin1Char('7'))));
        QCOMPARE(window.RoomPinEdit()->text(), QString());
        window.hide();
    }

    // ---- Missed calls ---------------------------------------------------------------------

    void MissedCallsList_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("rows");
        // Splitting an empty text at the separator gives one empty piece, so a list without calls
        // still shows one blank row.
        QTest::newRow("nothing stored") << QVariant() << QStringList{QString()};
        QTest::newRow("empty text") << QVariant(QString()) << QStringList{QString()};
        QTest::newRow("three") << QVariant(QStringLiteral("c;b;a")) << QStringList{"c", "b", "a"};
        // Empty pieces are kept and not skipped, so a row's position matches its place in the
        // stored text.
        QTest::newRow("two separators together") << QVariant(QStringLiteral("b;;a")) << QStringList{"b", "", "a"};
    }

    void MissedCallsList()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, rows);
        // Nothing is written for an invalid value, so the first row really tests a missing key.
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls"), stored);
        ZDMissedCalls window(nullptr, nullptr);
        QCOMPARE(window.objectName(), QStringLiteral("ZDMissedCalls"));
        QStringList shown;
        for (int i = 0; i < window.ListWidget()->count(); ++i)
            shown << window.ListWidget()->item(i)->text();
        // The rows keep the stored order; nothing is sorted.
        QCOMPARE(shown, rows);
        window.ClearButton()->click();
        QCOMPARE(window.ListWidget()->count(), 0);
        // Clearing stores an empty text and does not remove the key. That is why the window opened
        // next shows one blank row again, while this one shows none.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")), QVariant(QString()));
        ZDMissedCalls reopened(nullptr, nullptr);
        QCOMPARE(reopened.ListWidget()->count(), 1);
    }
};

// No translation is installed here, so the texts compared in the tests are the bare keys such as
// APP_STRINGS_ZUR_OLD_PORTAL.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the first use of the settings, because init clears them: without a folder of its
    // own the test would wipe the user's configuration.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    ZDRoomLinkTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDRoomLinkTest.moc"
