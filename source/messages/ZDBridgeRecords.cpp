/*
 * Supplies the bounded primitives that read and write record fields, and builds on them the
 * decoding of portal answers and entity records. Those decoders check the size first and then read
 * each field through ZDRecordText, ZDRecordWord or ZDRecordByte. The writers get no buffer size,
 * so their callers must guarantee the room. The rest turns portal results, addresses and query
 * texts into values and links for the GUI and the log.
 */
#include "source/messages/ZDBridgeRecords.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QTime>
#include <QUrl>
#include <cstring>
#include <random>

#include "source/messages/ZDBridgeTexts.h"
#include "source/messages/ZDContact.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

QString ZDRecordText(const void* record, uint32_t size, uint32_t offset, uint32_t width, bool utf8)
{
    if (!record || offset >= size)
        return QString();
    // Cannot underflow, as offset is below size here. A 257-byte field at 600 in a 660-byte record
    // has room for 60 bytes, and strnlen stops there even without a NUL.
    const uint32_t room = std::min(width, size - offset);
    const char* text = static_cast<const char*>(record) + offset;
    const int n = int(strnlen(text, room));
    return utf8 ? QString::fromUtf8(text, n) : QString::fromLatin1(text, n);
}

int32_t ZDRecordWord(const void* record, uint32_t size, uint32_t offset, int32_t fallback)
{
    // The test on size comes first so that size - 4 cannot wrap; comparing offset with that
    // difference also avoids the overflow that offset + 4 could have.
    if (!record || size < 4 || offset > size - 4)
        return fallback;
    int32_t value = 0;
    // Copied rather than read through a cast pointer, since the offset may not be aligned for an
    // int32_t.
    std::memcpy(&value, static_cast<const char*>(record) + offset, 4);
    return value;
}

// Does not check bounds: the caller's buffer must hold at least at + 4 bytes.
void ZDPutRecordWord(uint8_t* record, uint32_t at, int32_t value)
{
    std::memcpy(record + at, &value, 4);
}

// Writes no NUL and clears nothing, so the field must be zero beforehand; otherwise the rest of an
// older, longer text stays behind the new one. A width of 0 copies nothing.
void ZDPutRecordText(uint8_t* record, uint32_t at, uint32_t width, const QByteArray& bytes, bool utf8)
{
    int n = qMin<int>(bytes.size(), int(width) - 1);
    // Steps back while the first byte left out is a UTF-8 continuation byte. With width 4 and the
    // bytes 61 61 C3 A9, n starts at 3, sees A9, drops to 2 and stops at C3, so no half character
    // is written. A text that fits whole skips the loop.
    if (utf8)
        while (n > 0 && n < bytes.size() && (uchar(bytes[n]) & 0xC0) == 0x80)
            --n;
    if (n > 0)
        std::memcpy(record + at, bytes.constData(), size_t(n));
}

uint8_t ZDRecordByte(const void* record, uint32_t size, uint32_t offset, uint8_t fallback)
{
    if (!record || offset >= size)
        return fallback;
    return static_cast<const uint8_t*>(record)[offset];
}

// On failure head keeps its old values. It is not checked for null, so the caller must pass a
// valid one.
bool ZDReadSoapHead(const void* record, uint32_t size, ZDSoapHead* head)
{
    if (!record || size < kZDSoapHeadSize) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Portal answer of %1 bytes has no head").arg(size));
        return false;
    }
    head->type = ZDRecordWord(record, size, 0);
    head->error = ZDRecordWord(record, size, 4);
    head->status = ZDRecordWord(record, size, 8);
    head->requestId = ZDRecordWord(record, size, 12);
    return true;
}

uint32_t ZDSoapAnswerSize(int32_t type)
{
    switch (type) {
    case 1: return 988;  // flag, version tag (32), installer address (936)
    case 2: return 32;   // state, progress
    case 15: return 32 + kZDEntityRecordSize;
    case 42: return kZDResultAnswerSize;
    case 54:
    case 55: return kZDFeaturesAnswerSize;
    case 61: return kZDBannerAnswerSize;
    case 70: return kZDPrefixAnswerSize;
    case 75: return kZDTextAnswerSize;
    case 81: return kZDLoginTypeAnswerSize;
    default: return 0;
    }
}

bool ZDFillContactFromEntity(ZDContact* contact, const void* entity, uint32_t size, ZDPendingRoomLockList* pendingLocks)
{
    if (!contact || !entity || size < kZDEntityRecordSize) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Entity record of %1 bytes is too short").arg(size));
        return false;
    }
    // Reads are bounded by the entity's own size, not the caller's, so bytes that follow the
    // entity in a longer buffer are never taken as its fields.
    const uint32_t n = kZDEntityRecordSize;
    contact->ownerID = ZDRecordText(entity, n, 264, 129, false);
    contact->displayName = ZDRecordText(entity, n, 393, 128, true);
    contact->extension = ZDRecordText(entity, n, 521, 64, false);
    contact->emailAddress = ZDRecordText(entity, n, 585, 128, false);
    contact->tenant = ZDRecordText(entity, n, 713, 128, true);
    contact->Language = ZDRecordText(entity, n, 841, 6, false);
    contact->entityID = ZDRecordText(entity, n, 0, 129, false);
    contact->participantID = ZDRecordText(entity, n, 129, 129, false);
    contact->roomURL = ZDRecordText(entity, n, 864, 257, false);
    contact->roomPIN = ZDRecordText(entity, n, 1123, 17, false);
    contact->moderatorPIN = ZDRecordText(entity, n, 1141, 17, false);
    contact->canCallDirect = ZDRecordByte(entity, n, 856) != 0;
    contact->canJoinMeeting = ZDRecordByte(entity, n, 857) != 0;
    contact->isLocked = ZDRecordByte(entity, n, 1121) != 0;
    contact->hasPIN = ZDRecordByte(entity, n, 1122) != 0;
    contact->hasModeratorPIN = ZDRecordByte(entity, n, 1140) != 0;
    contact->canControl = ZDRecordByte(entity, n, 1158) != 0;
    contact->isInMyContacts = ZDRecordByte(entity, n, 1159) != 0;
    contact->audio = ZDRecordByte(entity, n, 1160) != 0;
    contact->video = ZDRecordByte(entity, n, 1161) != 0;
    contact->appshare = ZDRecordByte(entity, n, 1162) != 0;
    const int32_t type = ZDRecordWord(entity, n, 260);
    // Any other type, such as 5, leaves the contact's kind as it was. The status and mode words
    // below likewise keep the old value when out of range, so a reused contact can retain earlier
    // ones.
    if (type == 1 || type == 2 || type == 3 || type == 6)
        contact->kind = type;
    else if (type == 4)
        contact->kind = ZDContact::KindInterPortalRoom;
    const int32_t memberStatus = ZDRecordWord(entity, n, 848);
    if (memberStatus >= 1 && memberStatus <= 10)
        contact->MemberStatus = memberStatus;
    const int32_t memberMode = ZDRecordWord(entity, n, 852);
    if (memberMode >= 1 && memberMode <= 3)
        contact->MemberMode = memberMode;
    const int32_t roomStatus = ZDRecordWord(entity, n, 860);
    if (roomStatus >= 1 && roomStatus <= 3)
        contact->RoomStatus = roomStatus;
    // A portal entry is neither typed in by the user nor known as the user's own room yet.
    contact->externalCall = 0;
    contact->myRoom = false;
    // Runs after the fields are filled and before the status is recomputed, so that the status can
    // reflect the pending locks. It is called with a null list too.
    contact->SetPendingRoomLocks(pendingLocks);
    contact->UpdateStatusTextAndIcon();
    return true;
}

QSharedPointer<QString> ZDMakePinMask()
{
    // Seeded with the seconds since midnight: the length says nothing about the PIN.
    std::minstd_rand draw(uint32_t(QTime::currentTime().msecsSinceStartOfDay() / 1000) + 1u);
    const int length = 8 + int(draw() % 10);
    return QSharedPointer<QString>::create(length, QLatin1Char('@'));
}

int ZDPortalFeatureCode(int index)
{
    return ZDPortalFeatureNumber(index);
}

bool ZDPortalFeatureEnabled(int index, const void* answer, uint32_t size, bool fallback)
{
    const int feature = ZDPortalFeatureCode(index);
    // An unknown index or a null answer is false outright; fallback applies only when an answer
    // was given but does not list the feature.
    if (feature == 18 || !answer)
        return false;
    // The cast turns a negative count into a huge one, which the minimum below then cuts. A full
    // answer of 168 bytes has room for (168 - 24) / 8 = 18 entries.
    const uint32_t claimed = uint32_t(ZDRecordWord(answer, size, 20));
    const uint32_t room = size > 24 ? (size - 24) / 8 : 0;
    const uint32_t count = std::min({claimed, room, kZDFeaturesMax});
    if (claimed > count)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Portal features answer claims %1 entries, %2 read").arg(claimed).arg(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = 24 + i * 8;
        if (ZDRecordWord(answer, size, at) == feature)
            return ZDRecordByte(answer, size, at + 4) == 1;
    }
    return fallback;
}

int ZDLoginReasonOf(int32_t result, int current)
{
    switch (result) {
    case 60: return 6;
    case 302: return 3;
    case 401: return 1;
    case 406: return 17;
    case 407: return 4;
    default: return current;
    }
}

bool ZDIsWebLink(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString ZDAddressForLog(const QString& address)
{
    const QUrl url(address.trimmed());
    // Unparsable input gives a fixed placeholder, so the raw text does not reach the log. A port
    // is left out as well, since host() excludes it.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QStringLiteral("<address>");
    return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/…");
}

namespace {

QString ForgotLink(const QString& portal, const char* page)
{
    if (!ZDIsWebLink(portal))
        return QString();
    const QString text = Tr("APP_STRINGS_CASWNT_FORGOT_PASSWORD");
    // All three values go into one arg() call, which substitutes in a single pass: a "%2" inside
    // the portal address is not taken for a placeholder. Escaping the quotes keeps the address
    // inside the href attribute.
    return QStringLiteral("<a href=\"%1/%2\">%3</a>")
        .arg(portal.trimmed().toHtmlEscaped(), QLatin1String(page), text.toHtmlEscaped());
}

QString FormDecode(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Must come before the percent decoding, or an encoded plus would become a space too:
    // "a+b%2Bc" gives "a b+c".
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

}  // namespace

QString ZDFlexForgotPasswordLink(const QString& portal)
{
    return ForgotLink(portal, "flex.html");
}

QString ZDForgotPasswordLink(const QString& portal)
{
    return ForgotLink(portal, "forgotpassword.html");
}

QList<QPair<QString, QString>> ZDParseQueryPairs(const QString& text)
{
    QList<QPair<QString, QString>> pairs;
    for (const QString& part : text.split(QLatin1Char('&'))) {
        const int equals = part.indexOf(QLatin1Char('='));
        // For "a=1&b=&c&d=x=y" this keeps a with "1" and d with "x=y", and drops b and c. A part
        // like "=v" is kept with an empty name, and repeated names all stay, in order.
        if (equals < 0 || equals == part.size() - 1)
            continue;
        pairs.append({FormDecode(part.left(equals)), FormDecode(part.mid(equals + 1))});
    }
    return pairs;
}
