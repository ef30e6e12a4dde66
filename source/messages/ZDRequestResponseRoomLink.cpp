/*
 * Constructs and copies the room-link messages and turns a guest join into one line of text and
 * back. Serialize encodes each field before joining them, and the text constructor splits before
 * decoding, so a raw ";" in the text is a separator between fields. The two share nothing but the
 * position of each field: a change of order in one must be made in the other, and texts already
 * stored still follow the old order.
 */
#include "source/messages/ZDRequestResponseRoomLink.h"

#include <QDateTime>
#include <QStringList>

ZDRequestResponsePromptForRoomLink::ZDRequestResponsePromptForRoomLink()
    : ZDRequestResponse(ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION)
{
}

ZDRequestResponsePromptForRoomLink::ZDRequestResponsePromptForRoomLink(const ZDRequestResponseJoinLinkAsUser& join)
    : ZDRequestResponse(ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION), portal(join.portal), roomKey(join.roomKey)
{
}

// Differs from the prompt made from a user join in setting fromLogin; the remaining flags keep the
// header's defaults in both.
ZDRequestResponsePromptForRoomLink::ZDRequestResponsePromptForRoomLink(const ZDRequestResponseJoinLinkAsGuest& answer)
    : ZDRequestResponse(ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION), portal(answer.portal), roomKey(answer.roomKey),
      fromLogin(true)
{
}

ZDRequestResponseJoinLinkAsGuest::ZDRequestResponseJoinLinkAsGuest()
    : ZDRequestResponse(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
{
}

// The base is constructed afresh instead of copied, so the copy is a request with its own id.
// linkError, the reserved numbers and savedAt are not taken over and start at their defaults.
ZDRequestResponseJoinLinkAsGuest::ZDRequestResponseJoinLinkAsGuest(const ZDRequestResponseJoinLinkAsGuest& other)
    : ZDRequestResponse(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), portal(other.portal), roomKey(other.roomKey),
      guestName(other.guestName), roomPin(other.roomPin), resubmitted(other.resubmitted),
      instantShare(other.instantShare), muteCamera(other.muteCamera), muteMicrophone(other.muteMicrophone),
      muteSpeaker(other.muteSpeaker), updateHandled(other.updateHandled)
{
}

QString ZDEncodeLinkField(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (QChar c : field) {
        // The percent sign must be encoded too, or a name that really contains "%3B" would come
        // back as ";". For example "100%;" becomes "100%25%3B".
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char(';'))
            out += QLatin1String("%3B");
        else
            out += c;
    }
    return out;
}

QString ZDDecodeLinkField(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Two characters must follow the percent sign; one nearer the end is kept as it stands.
        if (field[i] == QLatin1Char('%') && i + 2 < field.size()) {
            const QString code = field.mid(i + 1, 2).toUpper();
            if (code == QLatin1String("25") || code == QLatin1String("3B")) {
                out += code == QLatin1String("25") ? QLatin1Char('%') : QLatin1Char(';');
                // Steps over the code so that decoded output is not read again: "%253B" gives
                // "%3B", not ";".
                i += 2;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

namespace {

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Text that is no number counts as 0 and gives false.
bool FlagOf(const QString& part)
{
    // The low byte of the number, as a flag.
    return (part.toInt() & 0xff) != 0;
}

}  // namespace

QSharedPointer<QString> ZDRequestResponseJoinLinkAsGuest::Serialize() const
{
    // The empty third field keeps the PIN's place, so guestName stays at index 3. The time is
    // taken at the call, not from savedAt.
    const QStringList fields = {portal,
                                roomKey,
                                QString(),
                                guestName,
                                Flag(updateHandled),
                                QDateTime::currentDateTime().toString(Qt::TextDate),
                                Flag(instantShare),
                                Flag(muteMicrophone),
                                Flag(muteCamera),
                                Flag(muteSpeaker)};
    QStringList encoded;
    for (const QString& field : fields)
        encoded << ZDEncodeLinkField(field);
    return QSharedPointer<QString>::create(encoded.join(QLatin1Char(';')));
}

ZDRequestResponseJoinLinkAsGuest::ZDRequestResponseJoinLinkAsGuest(const QString& text)
    : ZDRequestResponse(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
{
    // Empty parts must be kept, or the empty PIN field would vanish and the name would move into
    // its place.
    QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (QString& part : parts)
        part = ZDDecodeLinkField(part);
    // Fields behind the last part keep their defaults, and parts after the tenth are ignored.
    const int n = parts.size();
    if (n > 0)
        portal = parts[0];
    if (n > 1)
        roomKey = parts[1];
    if (n > 2)
        roomPin = parts[2];
    if (n > 3)
        guestName = parts[3];
    if (n > 4)
        updateHandled = FlagOf(parts[4]);
    if (n > 5)
        savedAt = parts[5];
    if (n > 6)
        instantShare = FlagOf(parts[6]);
    if (n > 7)
        muteMicrophone = FlagOf(parts[7]);
    if (n > 8)
        muteCamera = FlagOf(parts[8]);
    if (n > 9)
        muteSpeaker = FlagOf(parts[9]);
}

ZDRequestResponseJoinLinkAsUser::ZDRequestResponseJoinLinkAsUser() : ZDRequestResponse(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER) {}

ZDRequestResponseJoinLinkAsUser::ZDRequestResponseJoinLinkAsUser(const ZDRequestResponseJoinLinkAsUser& other)
    : ZDRequestResponse(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER), portal(other.portal), roomKey(other.roomKey),
      extra(other.extra), waitForLogin(other.waitForLogin), instantShare(other.instantShare),
      muteCamera(other.muteCamera), muteMicrophone(other.muteMicrophone), muteSpeaker(other.muteSpeaker),
      flag5(other.flag5), flag6(other.flag6)
{
}
