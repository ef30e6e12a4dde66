// ZDBridgeInCallRecords: the readers of the in-call records the bridge turns into participants,
// alarms and chat lines. Pure functions over bytes, like ZDBridgeRecords: every read stays
// inside the record's size and each field's width, also when a text's NUL is missing or a count
// runs past its array; a record shorter than its type's, or a count past the array or the
// record, gives an ERROR line. fuzz/BridgeRecords runs them on arbitrary bytes.
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

#include "source/messages/ZDCallAlarm.h"

// One participant as the library's lists describe it.
struct ZDParticipantEntry
{
    QString id;           // the participant's id for moderator controls (UTF-8)
    QString displayName;  // UTF-8
    QString uri;          // signalling URI (ASCII)
    bool kindOne = false; // the participant kind is 1 (the panel's guest flag)
    bool moderator = false;  // owner, administrator or moderator (router lists only)
};

// GET_PARTICIPANT_DETAILS_AT (660 bytes: index at 0, URI at 4, name at 261, id at 389, kind at
// 648, role at 652). False (ERROR line) for a shorter record.
constexpr uint32_t kZDParticipantDetailsSize = 660;
bool ZDReadParticipantDetails(const void* record, uint32_t size, ZDParticipantEntry* entry);

// The portal's attendee page (SOAP answer 74): the head, total at 16, start at 20, result at 24,
// count at 28, then entries of 1,424 bytes from 32 (the entity record: id at 0, name at 393;
// the URI at 1164, the guest byte at 1421). At most 32 entries; a count past that or past the
// record is cut to what the record holds, with an ERROR line.
constexpr uint32_t kZDAttendeeEntrySize = 1424;
constexpr uint32_t kZDAttendeeAnswerHead = 32;
constexpr uint32_t kZDAttendeeAnswerMax = 32;
QVector<ZDParticipantEntry> ZDReadAttendeesAnswer(const void* record, uint32_t size);

// GET_ALARMS (72 bytes: raised bytes from 0, severities as words from 16). The first 13 alarms
// become the GUI's alarm list: index 0 kind 0, 1 kind 2, 3 kind 3, 5 kind 4, 10 kind 6, 11 kind
// 7, 12 kind 8; level 1 and 2 kept, any other 0. Index 9 logs its warning; 2, 4, 6, 7 and 8 add
// nothing. A shorter record gives nothing (ERROR line).
constexpr uint32_t kZDAlarmsRecordSize = 72;
QVector<ZDCallAlarm> ZDReadAlarms(const void* record, uint32_t size);

// A chat line (OUT 2600, 2601: sender URI at 0, name at 257, text at 385; 1,410 bytes). False
// (ERROR line) for a shorter record.
struct ZDChatLine
{
    QString senderUri;
    QString senderName;
    QString text;
};
constexpr uint32_t kZDChatRecordSize = 1410;
bool ZDReadChatLine(const void* record, uint32_t size, ZDChatLine* line);
