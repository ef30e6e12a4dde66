/*
 * Turns raw in-call records into the values the program works with: participants, alarms and chat
 * lines. Each reader first checks the pointer and the size, logs an error if the record is too
 * short, and only then picks fields at fixed byte offsets through the ZDRecord helpers. Readers of
 * a single item report failure with false and leave the output untouched; readers of lists return
 * an empty list, which callers cannot tell from a record without entries.
 */
#include "source/messages/ZDBridgeInCallRecords.h"

#include <algorithm>

#include "source/messages/ZDBridgeRecords.h"
#include "source/shell/ZDLog.h"

bool ZDReadParticipantDetails(const void* record, uint32_t size, ZDParticipantEntry* entry)
{
    if (!record || !entry || size < kZDParticipantDetailsSize) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Participant details of %1 bytes, %2 expected").arg(size).arg(kZDParticipantDetailsSize));
        return false;
    }
    // The text fields lie back to back: 4 + 257 = 261 and 261 + 128 = 389. Changing one length
    // shifts every later offset.
    entry->uri = ZDRecordText(record, size, 4, 257, false);
    entry->displayName = ZDRecordText(record, size, 261, 128, true);
    entry->id = ZDRecordText(record, size, 389, 129, true);
    entry->kindOne = ZDRecordWord(record, size, 648) == 1;
    entry->moderator = ZDRecordByte(record, size, 652) != 0;
    return true;
}

QVector<ZDParticipantEntry> ZDReadAttendeesAnswer(const void* record, uint32_t size)
{
    QVector<ZDParticipantEntry> entries;
    if (!record || size < kZDAttendeeAnswerHead) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Attendee answer of %1 bytes has no head").arg(size));
        return entries;
    }
    const int32_t count = ZDRecordWord(record, size, 28);
    // The size check above keeps this unsigned subtraction from wrapping around. Only whole
    // entries count, capped at kZDAttendeeAnswerMax.
    const uint32_t fits = std::min<uint32_t>((size - kZDAttendeeAnswerHead) / kZDAttendeeEntrySize, kZDAttendeeAnswerMax);
    uint32_t n = count > 0 ? uint32_t(count) : 0;
    // The record's own count is not relied on. A count of 50 with room for 3 logs an error and
    // reads 3; a count of -1 logs and reads none.
    if (count < 0 || n > fits) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Attendee answer claims %1 entries, %2 bytes hold %3").arg(count).arg(size).arg(fits));
        n = std::min(n, fits);
    }
    const auto* bytes = static_cast<const uint8_t*>(record);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = bytes + kZDAttendeeAnswerHead + i * kZDAttendeeEntrySize;
        ZDParticipantEntry entry;
        // Offsets are relative to the entry, which is passed as a record of its own.
        entry.id = ZDRecordText(e, kZDAttendeeEntrySize, 0, 129, true);
        entry.displayName = ZDRecordText(e, kZDAttendeeEntrySize, 393, 128, true);
        entry.uri = ZDRecordText(e, kZDAttendeeEntrySize, 1164, 257, false);
        entry.kindOne = ZDRecordByte(e, kZDAttendeeEntrySize, 1421) == 1;
        entries.append(entry);
    }
    return entries;
}

QVector<ZDCallAlarm> ZDReadAlarms(const void* record, uint32_t size)
{
    QVector<ZDCallAlarm> alarms;
    if (!record || size < kZDAlarmsRecordSize) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Alarm record of %1 bytes, %2 expected").arg(size).arg(kZDAlarmsRecordSize));
        return alarms;
    }
    // Maps the alarm index to the kind given to ZDCallAlarm; -1 marks alarms that are logged but
    // not returned. Index 10 becomes kind 6, while index 9 only leaves its warning in the log.
    static const int kKinds[13] = {0, 2, -1, 3, -1, 4, -1, -1, -1, -1, 6, 7, 8};
    for (uint32_t index = 0; index < 13; ++index) {
        if (ZDRecordByte(record, size, index) == 0)
            continue;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Alarm in effect:  %1").arg(index));
        if (index == 9)
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Received warning - ZIVRA_CLIENT_ALARM_TYPE_RX_SOURCES_REDUCED_CPU"));
        if (kKinds[index] < 0)
            continue;
        // The severities are four-byte words from offset 16 on, one per index: index 3 is read at
        // 16 + 12 = 28. Values other than 1 and 2 become 0.
        const int32_t severity = ZDRecordWord(record, size, 16 + 4 * index);
        alarms.append(ZDCallAlarm(kKinds[index], severity == 1 || severity == 2 ? severity : 0));
    }
    return alarms;
}

bool ZDReadChatLine(const void* record, uint32_t size, ZDChatLine* line)
{
    if (!record || !line || size < kZDChatRecordSize) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Chat record of %1 bytes, %2 expected").arg(size).arg(kZDChatRecordSize));
        return false;
    }
    // Here too the fields adjoin: 0 + 257 = 257 and 257 + 128 = 385.
    line->senderUri = ZDRecordText(record, size, 0, 257, false);
    line->senderName = ZDRecordText(record, size, 257, 128, true);
    line->text = ZDRecordText(record, size, 385, 1025, true);
    return true;
}
