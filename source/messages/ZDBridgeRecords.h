// ZDBridgeRecords: the readers of the client library's OUT records that the bridge turns into
// answers. Pure functions over bytes: every read stays inside the record's size and inside the
// field's width, also when a text's NUL is missing or a count runs past its array; a record
// shorter than its type's is refused with an ERROR line. fuzz/ZDBridgeRecords runs them on
// arbitrary bytes.
#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <cstdint>

class ZDContact;
struct ZDPendingRoomLockList;

// The library's entity record (a user or a room) and the sizes of the portal answers the bridge
// reads (private OUT 200900, by SOAP request type).
constexpr uint32_t kZDEntityRecordSize = 1164;
constexpr uint32_t kZDSoapHeadSize = 16;
constexpr uint32_t kZDFeaturesAnswerSize = 168;
constexpr uint32_t kZDFeaturesMax = 18;
constexpr uint32_t kZDBannerAnswerSize = 5144;
// The banner answer's sign-in history: the count at 4176, then at most five entries of three
// 64-byte texts (result, address, time) from 4184, up to the answer's end.
constexpr uint32_t kZDLoginHistoryAt = 4184;
constexpr uint32_t kZDLoginHistoryEntrySize = 192;
constexpr uint32_t kZDLoginHistoryMax = 5;
static_assert(kZDLoginHistoryAt + kZDLoginHistoryMax * kZDLoginHistoryEntrySize == kZDBannerAnswerSize, "banner answer");
constexpr uint32_t kZDLoginTypeAnswerSize = 284;
constexpr uint32_t kZDTextAnswerSize = 280;
constexpr uint32_t kZDPrefixAnswerSize = 40;
constexpr uint32_t kZDResultAnswerSize = 20;

// A text of a record: from offset, at most width bytes, up to its NUL; "" outside the record.
QString ZDRecordText(const void* record, uint32_t size, uint32_t offset, uint32_t width, bool utf8);
// A 32-bit word (or byte) of a record; fallback outside it.
int32_t ZDRecordWord(const void* record, uint32_t size, uint32_t offset, int32_t fallback = 0);
// The writers of the records the bridge sends: a 32-bit word at a byte offset; a text of at most
// width - 1 bytes into the field at `at` (the field keeps its zero), cut on a character boundary
// when utf8.
void ZDPutRecordWord(uint8_t* record, uint32_t at, int32_t value);
void ZDPutRecordText(uint8_t* record, uint32_t at, uint32_t width, const QByteArray& bytes, bool utf8);
uint8_t ZDRecordByte(const void* record, uint32_t size, uint32_t offset, uint8_t fallback = 0);

// The common head of a portal answer: request type, error (0: the portal answered; 28: time-out),
// the exchange's status word and the request id.
struct ZDSoapHead
{
    int32_t type = 0;
    int32_t error = 0;
    int32_t status = 0;
    int32_t requestId = 0;
};
// False (and an ERROR line) for a record shorter than the head.
bool ZDReadSoapHead(const void* record, uint32_t size, ZDSoapHead* head);
// The least size of the answer of a SOAP request type the bridge reads, 0 for the others.
uint32_t ZDSoapAnswerSize(int32_t type);

// Fills a contact from an entity record, applies the pending lock states of the room (when a
// list is given) and recomputes the status; false (ERROR line, contact untouched) when the
// record is shorter than an entity.
bool ZDFillContactFromEntity(ZDContact* contact, const void* entity, uint32_t size,
                             ZDPendingRoomLockList* pendingLocks = nullptr);
// 8 to 17 "@": stands for a PIN the portal says exists but does not show.
QSharedPointer<QString> ZDMakePinMask();

// The library's feature number of the bridge's feature index (0-8), 18 (never present) else.
int ZDPortalFeatureCode(int index);
// Whether a features answer enables the feature of an index: the first entry with its number
// decides (enabled byte 1); without one, fallback. Entries past the record or past 18 are not
// read (an ERROR line says so once per answer when the count claims more).
bool ZDPortalFeatureEnabled(int index, const void* answer, uint32_t size, bool fallback);

// The failure reason of a portal log-in result: 60 -> 6, 302 -> 3, 401 -> 1, 406 -> 17, 407 -> 4;
// any other result keeps current.
int ZDLoginReasonOf(int32_t result, int current);

// Only http and https addresses are links the GUI may open.
bool ZDIsWebLink(const QString& address);
// Scheme and host of an address (no path, query or user part), for the log.
QString ZDAddressForLog(const QString& address);
// "<a href="portal/flex.html">…</a>" and "<a href="portal/forgotpassword.html">…</a>", the
// portal escaped for HTML; "" when the portal is not a web link.
QString ZDFlexForgotPasswordLink(const QString& portal);
QString ZDForgotPasswordLink(const QString& portal);

// Name and value pairs of a query text as Python's urllib.parse.parse_qsl gives them: split at
// "&", then at the first "=", "+" as a space, percent escapes decoded, pairs without "=" or with
// an empty value dropped.
QList<QPair<QString, QString>> ZDParseQueryPairs(const QString& text);
