// ZDContact: one directory entry (a portal member, a room, an H.323/SIP endpoint or a list entry
// of the windows' own), a plain value type. The bridge fills it from the library's entity record
// and hands copies to the windows inside request objects; the contacts models keep heap copies.
// A contact object itself is never shared between threads.
//
// Besides the portal's data it carries what the windows derive: the kind code, the status text
// with its list and detail icons (recomputed by UpdateStatusTextAndIcon after any change of the
// kind, the statuses or the lock and PIN flags; copies take them as they are), the ordering
// scheme and the duplicate-name flags.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <mutex>

// A lock state the portal announced for a room before the room's entry arrived: the bridge keeps
// these and applies them to the next fills of that room (three uses, then the record goes).
struct ZDPendingRoomLocks
{
    QString roomEntityID;
    bool roomLockStatus = false;
    int useCount = 3;
};

// The bridge's ordered list of pending lock states, heap records it owns, under its own lock:
// the bridge thread adds and applies them, a window may apply them too. (A standard mutex, so
// that ThreadSanitizer sees it: the distribution's Qt is not built with it.)
struct ZDPendingRoomLockList
{
    ~ZDPendingRoomLockList() { qDeleteAll(records); }
    std::mutex lock;
    QList<ZDPendingRoomLocks*> records;
};
// The program's one list: the bridge adds to it and applies it, windows apply it too.
ZDPendingRoomLockList* ZDGetPendingRoomLockList();

class ZDContact
{
public:
    // Kind codes: the portal's entity types and the windows' own entries. The numbers are fixed:
    // windows and the controller compare them.
    enum Kind
    {
        KindUnset = 0,
        KindMember = 1,
        KindRoom = 2,
        KindLegacy = 3,
        KindExtensionRoom = 4,
        KindInterPortalRoom = 5,
        KindEntity6 = 6,
        KindNoSavedContacts = 8,
        KindExternalCallBanner = 10,
        KindPopoverCopy = 11,
        KindPopoverLine = 12,
        KindInvitee = 13,
    };
    enum MemberStatusCode
    {
        MemberStatusUnset = 0,
        MemberOnline = 1,
        MemberOffline = 2,
        MemberBusy = 3,
        MemberBusyInOwnRoom = 4,
        MemberRinging = 5,
        MemberRingAccepted = 6,
        MemberRingRejected = 7,
        MemberRingNoAnswer = 8,
        MemberAlerting = 9,
        MemberAlertCancelled = 10,
    };
    enum MemberModeCode
    {
        MemberModeUnset = 0,
        MemberAvailable = 1,
        MemberAway = 2,
        MemberDoNotDisturb = 3
    };
    enum RoomStatusCode
    {
        RoomStatusUnset = 0,
        RoomEmpty = 1,
        RoomFull = 2,
        RoomOccupied = 3
    };

    // Who is signed in, as the controller knows it. Without one (no controller: tests, a bare
    // application) the "me" predicates are false and no entry becomes the user's own room.
    struct SignedInUser
    {
        std::function<QString()> entityID;      // the last signed-in entity ID
        std::function<QString()> loginIdentity; // the name the user signed in with
    };
    // Installs (or, with null functions, removes) the source; the controller does it for its life.
    static void SetSignedInUser(const SignedInUser& user);
    // The signed-in entity ID and login identity; false (both untouched) without a source.
    static bool ReadSignedInUser(QString* entityID, QString* loginIdentity);

    // Every text empty (not null), may call directly and may join meetings, the "External"
    // status and icons.
    ZDContact();
    ZDContact(const ZDContact&) = default;
    ZDContact& operator=(const ZDContact&) = default;
    virtual ~ZDContact() = default;

    bool IsMember() const { return kind == KindMember || kind == KindInvitee; }
    bool IsRoom() const { return kind == KindRoom || kind == KindExtensionRoom || kind == KindInterPortalRoom; }
    bool IsEndpoint() const { return kind == KindLegacy || kind == KindExtensionRoom || kind == KindInterPortalRoom; }
    bool IsAdHocEndpoint() const { return IsEndpoint() && entityID.isEmpty(); }
    bool IsExtensionRoom() const { return kind == KindExtensionRoom; }
    bool IsInterPortalRoom() const { return kind == KindInterPortalRoom; }
    bool IsRoomFull() const { return RoomStatus == RoomFull; }
    bool IsLocked() const { return isLocked; }
    // ownerID equals entity exactly (case-sensitive).
    bool IsOwnedBy(const QString& entity) const { return ownerID == entity; }
    // The owner, or the entry itself, is the signed-in user; false without a signed-in source.
    bool IsOwnedByMe() const;
    bool IsMe() const;
    // Not locked, or locked by a room the signed-in user owns.
    bool IsUnlockedForMe() const;
    // A member (kinds 1, 11, 13) Online and Available and not owned by the user; a room or
    // legacy entry (kinds 2, 3) Empty or Occupied and unlocked for the user; nothing else.
    bool IsAvailable() const;

    // Recomputes statusText, listIcon and detailIcon from the kind, statuses and room flags.
    // Some states (an Away member, a typed address) keep the texts they had.
    void UpdateStatusTextAndIcon();
    // The text list views order entries by (ascending, as plain strings): a group prefix chosen by
    // orderingScheme, the lower-case display name, and the e-mail address of a duplicate name.
    QString GetSortKey(bool favoritesFirst) const;
    // Keeps the display name in priorDisplayName; the signed-in user's own entry becomes "my
    // room" (kind 2, the login identity as its name).
    void SetDefaultRoomIfItIs();
    // Applies the pending lock states of this room, in order (the last match wins), under the
    // list's lock; a record used for the third time is removed and deleted. Null does nothing.
    void SetPendingRoomLocks(ZDPendingRoomLockList* pending);
    // Copies the three derived status fields of another contact.
    void CopyStatus(const ZDContact& other);

    QString GetEntityID() const { return entityID; }
    void SetEntityID(const QString& value) { entityID = value; }
    QString GetParticipantID() const { return participantID; }
    void SetParticipantID(const QString& value) { participantID = value; }
    QString GetOwnerID() const { return ownerID; }
    void SetOwnerID(const QString& value) { ownerID = value; }
    QString GetDisplayName() const { return displayName; }
    void SetDisplayName(const QString& value) { displayName = value; }
    QString GetPriorDisplayName() const { return priorDisplayName; }
    void SetPriorDisplayName(const QString& value) { priorDisplayName = value; }
    QString GetExtension() const { return extension; }
    void SetExtension(const QString& value) { extension = value; }
    QString GetEmailAddress() const { return emailAddress; }
    void SetEmailAddress(const QString& value) { emailAddress = value; }
    QString GetTenant() const { return tenant; }
    void SetTenant(const QString& value) { tenant = value; }
    QString GetLanguage() const { return Language; }
    void SetLanguage(const QString& value) { Language = value; }
    QString GetRoomURL() const { return roomURL; }
    void SetRoomURL(const QString& value) { roomURL = value; }
    QString GetRoomPIN() const { return roomPIN; }
    void SetRoomPIN(const QString& value) { roomPIN = value; }
    QString GetModeratorPIN() const { return moderatorPIN; }
    void SetModeratorPIN(const QString& value) { moderatorPIN = value; }
    QString GetStatusText() const { return statusText; }
    void SetStatusText(const QString& value) { statusText = value; }
    QString GetListIcon() const { return listIcon; }
    void SetListIcon(const QString& value) { listIcon = value; }
    QString GetDetailIcon() const { return detailIcon; }
    void SetDetailIcon(const QString& value) { detailIcon = value; }

    int externalCall = 0; // 1: made from an address the user typed
    bool myRoom = false;
    QString entityID;
    QString participantID;
    int kind = KindUnset;
    QString ownerID;
    QString displayName;
    QString priorDisplayName;
    QString extension;
    QString emailAddress;
    QString tenant;
    QString Language;
    int MemberStatus = 0; // MemberStatusCode
    int MemberMode = 0;   // MemberModeCode
    bool canCallDirect = true;
    bool canJoinMeeting = true;
    int RoomStatus = 0; // RoomStatusCode
    QString roomURL;
    QString roomPIN;
    QString moderatorPIN;
    bool isLocked = false;
    bool hasPIN = false;
    bool hasModeratorPIN = false;
    bool canControl = false;
    bool isInMyContacts = false;
    bool audio = false;
    bool video = false;
    bool appshare = false;
    int orderingScheme = 0; // 0 search results, 1 favorites
    QString statusText;
    QString listIcon;
    QString detailIcon;
    bool duplicateName = false;
    bool sameDomain = false;

private:
    void SetStatus(const char* text, const char* iconStem);
};
