// Room-link messages: the portal's prompt that a room link was opened (1053), the join as guest
// (1051) and as a signed-in user (1052). A guest join can be put aside as one line of text
// ("LinkOnRestart") and read back: ten ";"-separated fields, each percent-encoded for "%" and ";"
// so that a room key or a name holding ";" cannot shift the fields behind it; older plain texts
// still read.
#pragma once

#include <QSharedPointer>
#include <QString>

#include "source/messages/ZDRequestResponse.h"

class ZDRequestResponseJoinLinkAsUser;
class ZDRequestResponseJoinLinkAsGuest;

class ZDRequestResponsePromptForRoomLink : public ZDRequestResponse
{
public:
    ZDRequestResponsePromptForRoomLink();
    explicit ZDRequestResponsePromptForRoomLink(const ZDRequestResponseJoinLinkAsUser& join);
    explicit ZDRequestResponsePromptForRoomLink(const ZDRequestResponseJoinLinkAsGuest& answer);

    QString portal;
    QString roomKey;
    bool promptFlag = false;
    bool fromLogin = false;
    bool flag2 = false;
    bool flag3 = false;
};

class ZDRequestResponseJoinLinkAsGuest : public ZDRequestResponse
{
public:
    ZDRequestResponseJoinLinkAsGuest();
    ZDRequestResponseJoinLinkAsGuest(const ZDRequestResponseJoinLinkAsGuest& other);
    // From the text Serialize made (or an older plain text of up to ten fields).
    explicit ZDRequestResponseJoinLinkAsGuest(const QString& text);

    // portal;roomKey;;guestName;updateHandled;time;instantShare;muteMicrophone;muteCamera;muteSpeaker
    // (the PIN is never written).
    QSharedPointer<QString> Serialize() const;

    QString portal;
    QString roomKey;
    QString guestName;
    QString roomPin;
    int resubmitted = 0;
    int reserved1 = 0;
    int reserved2 = 0;
    int linkError = 0;
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    bool updateHandled = false;
    QString savedAt;
};

class ZDRequestResponseJoinLinkAsUser : public ZDRequestResponse
{
public:
    ZDRequestResponseJoinLinkAsUser();
    // Copies the link, the PIN and the seven flags; not the credentials.
    ZDRequestResponseJoinLinkAsUser(const ZDRequestResponseJoinLinkAsUser& other);

    QString portal;
    QString roomKey;
    QString extra;
    QString userName;
    QString password;
    int joinError = 0;
    bool waitForLogin = false;
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    bool flag5 = false;
    bool flag6 = false;
};

// One field of the stored guest-join text: "%" and ";" percent-encoded, and back.
QString ZDEncodeLinkField(const QString& field);
QString ZDDecodeLinkField(const QString& field);
