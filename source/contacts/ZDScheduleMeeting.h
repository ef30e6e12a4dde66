// The meeting invitation as a calendar file: the portal's invitation texts (subject, body, room
// link) become one iCalendar event (RFC 5545) of 30 minutes at the next half hour, with a
// 15-minute audio reminder, written to "zivrameeting.ics" in the program's data folder and opened
// with the desktop's handler for calendar files. The file is written whole or not at all (a
// temporary file renamed over the old one); times are UTC; every text is escaped and every line
// folded at 75 octets, so no portal text can add properties or events. GUI thread only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A new event identifier: a random UUID in lower case, without braces (36 characters).
QString ZDMeetingUid();
// The start for the time now (ZDRequestResponse::Now()): see ZDMeetingStartTimeAt.
QDateTime ZDMeetingStartTime();
// The next half hour strictly after now, in UTC, seconds and milliseconds 0 (10:00:00 and
// 10:29:59 give 10:30, 10:30:00 gives 11:00; 23:45 on 31 December gives 00:00 of the next year).
QDateTime ZDMeetingStartTimeAt(const QDateTime& now);
// A TEXT value escaped for the file: "\" ";" "," doubled or marked with "\", every line break
// (CRLF, LF or CR) as the two characters "\n".
QString ZDCalendarEscapeText(const QString& text);
// One content line folded: at most 75 octets per line, continuation lines begun with a blank,
// never inside a UTF-8 sequence; every line ends with CRLF.
QByteArray ZDCalendarFoldLine(const QByteArray& line);
// The whole file for the given event.
QByteArray ZDMeetingCalendarText(const QString& summary, const QString& description, const QString& location,
                                 const QString& uid, const QDateTime& start, const QDateTime& stamp);

class ZDScheduleMeeting
{
public:
    // Writes the file and asks the desktop to open it. False (logged, nothing opened) when the
    // file cannot be written completely.
    bool Do(const QString& summary, const QString& description, const QString& location);
    // The file's path: the data folder followed by "zivrameeting.ics".
    static QString FilePath();
};
