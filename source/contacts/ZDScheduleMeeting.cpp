/*
 * Turns three invitation texts into a calendar file and hands it to the desktop. Do reads the
 * clock once, derives both the event's start and its stamp from that reading, has
 * ZDMeetingCalendarText build the bytes, saves them and opens the result. A free text is escaped
 * first, then put into UTF-8 with the rest of its line, and folded last, because folding counts
 * octets and not characters. Nothing is kept between calls except the file, which the next
 * successful write replaces.
 */
#include "source/contacts/ZDScheduleMeeting.h"

#include <QDesktopServices>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include "source/messages/ZDRequestResponse.h"
#include "source/os/ZDDataFolder.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDLog.h"

namespace {

constexpr int kMeetingSeconds = 1800;
constexpr int kFoldOctets = 75;

QString CalendarTime(const QDateTime& time)
{
    // The conversion must come first: the quoted Z in the pattern is a plain letter and would be
    // printed after a local time just the same.
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// "NAME:value" escaped, or nothing for an empty text (some readers count an empty value as an
// error).
QString TextProperty(const char* name, const QString& value)
{
    // The test below is made on the escaped text, so a value made up of dropped control characters
    // counts as empty too.
    const QString escaped = ZDCalendarEscapeText(value);
    return escaped.isEmpty() ? QString() : QLatin1String(name) + QLatin1Char(':') + escaped;
}

}  // namespace

QString ZDMeetingUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QDateTime ZDMeetingStartTimeAt(const QDateTime& now)
{
    const QDateTime utc = now.toUTC();
    // Starting from the bare hour drops minutes, seconds and milliseconds at once, and addSecs
    // carries past midnight by itself: 23:45 becomes 23:00 plus 3600 seconds, 00:00 of the next
    // day.
    QDateTime start(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
    return start.addSecs(utc.time().minute() < 30 ? 1800 : 3600);
}

QDateTime ZDMeetingStartTime()
{
    return ZDMeetingStartTimeAt(ZDRequestResponse::Now());
}

QString ZDCalendarEscapeText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(',')) {
            out.append(QLatin1Char('\\')).append(c);
        } else if (c == QLatin1Char('\r')) {
            out.append(QStringLiteral("\\n"));
            // A CRLF pair is taken as one break by stepping over its LF; a lone CR also gives one.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out.append(QStringLiteral("\\n"));
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Other control characters are not allowed in TEXT: dropped.
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray ZDCalendarFoldLine(const QByteArray& line)
{
    QByteArray out;
    // An estimate to save reallocations: 600 octets reserve 600 + 30 + 2. A longer result still
    // fits, as append grows the array.
    out.reserve(line.size() + line.size() / 60 * 3 + 2);
    int pos = 0;
    // The first line has room for 75 octets, later ones for 74, since their leading blank counts
    // too. 200 ASCII octets are taken as 75, 74 and 51.
    int room = kFoldOctets;
    while (line.size() - pos > room) {
        // More than room octets are left here, so cut is a valid index. If it falls on the third
        // octet of a three-octet character, it moves back by two.
        int cut = pos + room;
        // Back up to the first octet of a UTF-8 sequence (continuation octets are 10xxxxxx).
        while (cut > pos && (uchar(line.at(cut)) & 0xC0) == 0x80)
            --cut;
        out.append(line.constData() + pos, cut - pos).append("\r\n ");
        pos = cut;
        room = kFoldOctets - 1;
    }
    out.append(line.constData() + pos, line.size() - pos).append("\r\n");
    return out;
}

QByteArray ZDMeetingCalendarText(const QString& summary, const QString& description, const QString& location,
                                 const QString& uid, const QDateTime& start, const QDateTime& stamp)
{
    // The order matters: the alarm stands inside the event and the event inside the calendar, so
    // each BEGIN needs its END in reverse order.
    const QStringList lines = {
        QStringLiteral("BEGIN:VCALENDAR"),
        QStringLiteral("VERSION:2.0"),
        QStringLiteral("PRODID:-//Zivra//ZivraDesktop %1//EN").arg(ZDGetApplicationVersion()),
        QStringLiteral("BEGIN:VEVENT"),
        QStringLiteral("UID:") + uid,
        QStringLiteral("DTSTAMP:") + CalendarTime(stamp),
        QStringLiteral("SEQUENCE:0"),
        QStringLiteral("DTSTART:") + CalendarTime(start),
        QStringLiteral("DTEND:") + CalendarTime(start.addSecs(kMeetingSeconds)),
        TextProperty("DESCRIPTION", description),
        TextProperty("SUMMARY", summary),
        TextProperty("LOCATION", location),
        QStringLiteral("BEGIN:VALARM"),
        QStringLiteral("TRIGGER:-PT15M"),
        QStringLiteral("ACTION:AUDIO"),
        QStringLiteral("DESCRIPTION:Reminder"),
        QStringLiteral("END:VALARM"),
        QStringLiteral("END:VEVENT"),
        QStringLiteral("END:VCALENDAR"),
    };
    QByteArray text;
    // An empty entry is a text property left out; folding it would write a blank line into the
    // file.
    for (const QString& line : lines)
        if (!line.isEmpty())
            text.append(ZDCalendarFoldLine(line.toUtf8()));
    return text;
}

QString ZDScheduleMeeting::FilePath()
{
    return ZDGetDataFolderPath() + QStringLiteral("zivrameeting.ics");
}

bool ZDScheduleMeeting::Do(const QString& summary, const QString& description, const QString& location)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Preparing content for calendar invite"));
    // One reading serves the start and the stamp, so the two cannot fall on different sides of a
    // half hour.
    const QDateTime now = ZDRequestResponse::Now().toUTC();
    const QString path = FilePath();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("creating temp calendar invite file at %1").arg(path));
    const QByteArray text = ZDMeetingCalendarText(summary, description, location, ZDMeetingUid(),
                                                  ZDMeetingStartTimeAt(now), now);
    // Written beside the old file and renamed over it: a shorter invitation leaves nothing of a
    // longer one, and a failed write leaves the old file whole.
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure. A short write counts as one, and
    // without commit the old file is not replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Could not write the calendar invite file %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The result speaks for the file alone: when no program opens it, that is logged and the call
    // still returns true.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No program opened the calendar invite file %1").arg(path));
    return true;
}
