/*
 * Turns a contact's kind, statuses and flags into what the windows show and order by: status text,
 * two icons and a sort key. The ownership tests ask one process-wide signed-in source, read under
 * a shared lock, so availability and sort keys can change with the source while the contact's
 * fields stay the same. Status text and icons are stored, not computed on reading, so a caller
 * that changes the fields behind them must call UpdateStatusTextAndIcon afterwards.
 * SetDefaultRoomIfItIs does this itself; SetPendingRoomLocks leaves it to the caller.
 */
#include "source/messages/ZDContact.h"

#include <QCoreApplication>
#include <shared_mutex>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace
{

// Held while the source answers, so the controller cannot go while a contact asks it.
std::shared_mutex& SignedInLock()
{
    static std::shared_mutex lock;
    return lock;
}

ZDContact::SignedInUser& SignedIn()
{
    static ZDContact::SignedInUser user;
    return user;
}

} // namespace

void ZDContact::SetSignedInUser(const SignedInUser& user)
{
    // The exclusive lock waits for readers still inside the old source's functions, so once this
    // returns none of them is running.
    std::unique_lock<std::shared_mutex> guard(SignedInLock());
    SignedIn() = user;
}

bool ZDContact::ReadSignedInUser(QString* entity, QString* identity)
{
    // The mutex is not recursive: the source's functions run under this lock and must not call
    // SetSignedInUser or ReadSignedInUser.
    std::shared_lock<std::shared_mutex> guard(SignedInLock());
    const SignedInUser& user = SignedIn();
    // entityID alone decides whether a source exists; a missing loginIdentity only gives an empty
    // identity.
    if (!user.entityID)
        return false;
    if (entity)
        *entity = user.entityID();
    if (identity)
        *identity = user.loginIdentity ? user.loginIdentity() : QString();
    return true;
}

ZDContact::ZDContact()
    : entityID(""), participantID(""), ownerID(""), displayName(""), priorDisplayName(""), extension(""),
      emailAddress(""), tenant(""), Language(""), roomURL(""), roomPIN(""), moderatorPIN("")
{
    // A contact of no kind reads as an external entry until its filler recomputes the status.
    UpdateStatusTextAndIcon();
}

bool ZDContact::IsOwnedByMe() const
{
    QString me;
    // The result is tested first because me stays empty without a source and would match an empty
    // ownerID.
    return ReadSignedInUser(&me, nullptr) && ownerID == me;
}

bool ZDContact::IsMe() const
{
    QString me;
    return ReadSignedInUser(&me, nullptr) && entityID == me;
}

bool ZDContact::IsUnlockedForMe() const
{
    return !isLocked || IsOwnedByMe();
}

bool ZDContact::IsAvailable() const
{
    switch (kind)
    {
    case KindMember:
    case KindPopoverCopy:
    case KindInvitee:
        return MemberStatus == MemberOnline && MemberMode == MemberAvailable && !IsOwnedByMe();
    case KindRoom:
    case KindLegacy:
        return (RoomStatus == RoomEmpty || RoomStatus == RoomOccupied) && IsUnlockedForMe();
    default:
        return false;
    }
}

void ZDContact::SetStatus(const char* text, const char* iconStem)
{
    statusText = Tr(text);
    const QString stem = QString::fromLatin1(iconStem);
    // The stem "room_lock", for example, gives list_room_lock.png and detail_room_lock.png.
    listIcon = QStringLiteral(":/images/FavoritesWindow-4-2014/list_%1.png").arg(stem);
    detailIcon = QStringLiteral(":/images/FavoritesWindow-4-2014/detail_%1.png").arg(stem);
}

void ZDContact::CopyStatus(const ZDContact& other)
{
    statusText = other.statusText;
    listIcon = other.listIcon;
    detailIcon = other.detailIcon;
}

void ZDContact::UpdateStatusTextAndIcon()
{
    if (IsMember())
    {
        if (IsAvailable())
            SetStatus("APP_STRINGS_ZUR_STATUS_AVAILABLE", "contact_available");
        // The busy test comes first: an Offline member in DoNotDisturb reads as busy. An Away
        // member, or one ringing, keeps what it had.
        if (MemberStatus == MemberBusy || MemberStatus == MemberBusyInOwnRoom || MemberMode == MemberDoNotDisturb)
            SetStatus("APP_STRINGS_ZUR_STATUS_BUSY", "contact_busy");
        else if (MemberStatus == MemberOffline)
            SetStatus("APP_STRINGS_ZUR_STATUS_OFFLINE", "contact_offline");
    }
    else if (IsRoom())
    {
        // Later tests overwrite this one: an empty, unlocked room with a PIN ends as
        // PIN-protected, and the user's own locked room ends as locked although IsAvailable is
        // true for it. An unlocked room with no PIN and an unset status matches nothing and keeps
        // its earlier texts.
        if (IsAvailable())
            SetStatus("APP_STRINGS_ROOMSTATUS_AVAILABLE", "room_empty");
        if (RoomStatus == RoomFull)
            SetStatus("APP_STRINGS_ROOMSTATUS_FULL", "room_full");
        else if (isLocked)
            SetStatus("APP_STRINGS_ROOMSTATUS_LOCKED", "room_lock");
        else if (hasPIN)
            SetStatus("APP_STRINGS_ROOMSTATUS_PINPROTECTED", "room_pin");
        else if (RoomStatus == RoomOccupied)
            SetStatus("APP_STRINGS_ROOMSTATUS_OCCUPIED", "room_occupied");
    }
    else if (kind == KindLegacy)
    {
        // A typed address keeps the status it was made with.
        if (!IsAdHocEndpoint())
            SetStatus("APP_STRINGS_ZUR_CONTACT_LEGACY_STATUS", "contact_external");
    }
    else
    {
        SetStatus("APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external");
    }
}

QString ZDContact::GetSortKey(bool favoritesFirst) const
{
    QString key;
    if (orderingScheme == 0)
    {
        // The banner's "1" splits the search results: ordinary entries ("0") above it,
        // inter-portal rooms and typed addresses ("2") below.
        if (kind == KindExternalCallBanner)
            key = QStringLiteral("1");
        else if (kind == KindInterPortalRoom || IsAdHocEndpoint())
            key = QStringLiteral("2");
        else
            key = QStringLiteral("0");
    }
    else if (orderingScheme == 1)
    {
        // Rooms (00-03) come before members and endpoints. Members get a third digit, endpoints do
        // not, so an endpoint "11bob" falls after online members "111..." and "112..." but before
        // busy ones "121...", as digits sort before letters.
        switch (kind)
        {
        case KindMember:
            if (MemberStatus == MemberOnline)
                key = QStringLiteral("11");
            else if (MemberStatus == MemberOffline)
                key = QStringLiteral("20");
            else if (MemberStatus == MemberBusy || MemberStatus == MemberBusyInOwnRoom)
                key = QStringLiteral("12");
            else
                key = QStringLiteral("13");
            // An online Ann outside my contacts gets "112ann" with favoritesFirst and "111ann"
            // without it, where this digit no longer separates anyone.
            key += (isInMyContacts || !favoritesFirst) ? QStringLiteral("1") : QStringLiteral("2");
            break;
        case KindRoom:
            if (!isInMyContacts)
                key = QStringLiteral("03");
            else if (myRoom)
                key = QStringLiteral("00");
            else if (IsOwnedByMe())
                key = QStringLiteral("01");
            else
                key = QStringLiteral("02");
            break;
        case KindLegacy:
        case KindExtensionRoom:
        case KindInterPortalRoom:
            key = QStringLiteral("11");
            break;
        case KindExternalCallBanner:
            key = QStringLiteral("20");
            break;
        default:
            break;
        }
    }
    key += displayName.toLower();
    if (duplicateName)
        key += emailAddress;
    return key;
}

void ZDContact::SetDefaultRoomIfItIs()
{
    // Done before the identity test, so every entry records its prior name. A second call on the
    // user's own entry would replace it with the login identity.
    priorDisplayName = displayName;
    QString me;
    QString identity;
    if (!ReadSignedInUser(&me, &identity) || entityID != me)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("My Room set for eid=%1. Prior displayname: %2").arg(entityID, displayName));
    myRoom = true;
    displayName = identity;
    // The kind must change before the recompute, which then picks a room status instead of a
    // member one.
    kind = KindRoom;
    UpdateStatusTextAndIcon();
}

void ZDContact::SetPendingRoomLocks(ZDPendingRoomLockList* pending)
{
    if (!pending)
        return;
    std::lock_guard<std::mutex> guard(pending->lock);
    for (int i = 0; i < pending->records.size(); ++i)
    {
        ZDPendingRoomLocks* record = pending->records.at(i);
        if (record->roomEntityID != entityID)
            continue;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" Room Id in the pendinglocks vecor: %1. roomlockStatus is %2")
                                 .arg(entityID)
                                 .arg(int(record->roomLockStatus)));
        // Only the flag changes here; status text and icons still show the old lock state until
        // they are recomputed.
        isLocked = record->roomLockStatus;
        // The comparison sees the count before the decrement: 3, then 2, then 1 on the third use,
        // which removes the record.
        if (record->useCount-- == 1)
        {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" REMOVING Room Id in the pendinglocks vecor: %1").arg(entityID));
            pending->records.removeAt(i);
            delete record;
            return;
        }
    }
}

ZDPendingRoomLockList* ZDGetPendingRoomLockList()
{
    // Built on first use and destroyed at exit along with its remaining records, so callers must
    // not delete the pointer. The lock is not taken here; whoever touches the records takes it.
    static ZDPendingRoomLockList list;
    return &list;
}
