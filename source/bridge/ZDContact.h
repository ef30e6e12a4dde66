// ZDContact: one directory entry (a portal member, a room, an H.323/SIP endpoint or a list entry
// of the windows' own), a plain value type. Request objects carry copies across threads; a
// contact object itself is never shared between threads.
#pragma once

#include <QString>

class ZDContact
{
public:
    // Kind codes: the portal's entity types and the windows' own entries.
    enum Kind {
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
    bool IsRoomFull() const { return RoomStatus == 2; }
    bool IsLocked() const { return isLocked; }
    bool IsOwnedBy(const QString& entity) const { return ownerID == entity; }

    QString GetEntityID() const { return entityID; }
    void SetEntityID(const QString& value) { entityID = value; }
    QString GetOwnerID() const { return ownerID; }
    void SetOwnerID(const QString& value) { ownerID = value; }
    QString GetDisplayName() const { return displayName; }
    void SetDisplayName(const QString& value) { displayName = value; }
    QString GetStatusText() const { return statusText; }
    void SetStatusText(const QString& value) { statusText = value; }
    QString GetListIcon() const { return listIcon; }
    void SetListIcon(const QString& value) { listIcon = value; }
    QString GetDetailIcon() const { return detailIcon; }
    void SetDetailIcon(const QString& value) { detailIcon = value; }

    int externalCall = 0;  // 1: made from an address the user typed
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
    int MemberStatus = 0;  // 1 Online … 10 AlertCancelled
    int MemberMode = 0;    // 1 Available, 2 Away, 3 DoNotDisturb
    bool canCallDirect = true;
    bool canJoinMeeting = true;
    int RoomStatus = 0;  // 1 Empty, 2 Full, 3 Occupied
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
    int orderingScheme = 0;  // 0 search results, 1 favorites
    QString statusText;
    QString listIcon;
    QString detailIcon;
    bool duplicateName = false;
    bool sameDomain = false;
};
