// The login area's room-link windows, least forms: the room-link window for a guest, the
// room-link PIN window and the room-PIN entry. The controller makes, fills and shows them; their
// forms and behaviour come with the room-link screens.
#pragma once

#include <QPointer>

#include "source/login/ZDLoggingInWindow.h"
#include "source/login/ZDSelectCertificate.h"
#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;
class ZDRequestResponseCallJoinInvite;
class ZDRequestResponseLogin;

class ZDRoomLinkAsGuest : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDRoomLinkAsGuest(QWidget* parent, QObject* controller);
    void SetUp(const QString& linkText, const QString& secondText, const QString& loginIdentity, const QString& userName,
               bool isRoom);
    void SetSamePortal(bool value) { samePortal = value; }
    QString GetLinkText() const { return linkText; }
    QString GetUserName() const { return userName; }
    bool IsSamePortal() const { return samePortal; }

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    QString linkText;
    QString userName;
    bool samePortal = false;
};

class ZDRoomLinkPin : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDRoomLinkPin(QWidget* parent, QObject* controller);
    void SetUp(const QString& linkText, const QString& secondText, const QString& userName, bool isGuest,
               QWidget* roomLinkWindow);
    // The next prompt is the first one (shown where the room-link window was).
    void SetFirstPrompt(bool value) { firstPrompt = value; }
    bool IsFirstPrompt() const { return firstPrompt; }
    QString GetUserName() const { return userName; }
    bool IsGuest() const { return guest; }

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    QString userName;
    bool guest = false;
    bool firstPrompt = true;
    QPointer<QWidget> roomLinkWindow;
};

// Owns the join request it was given last.
class ZDContactPinEntryWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDContactPinEntryWindow(QWidget* parent, QObject* controller);
    ~ZDContactPinEntryWindow() override;
    void SetRequest(ZDRequestResponseCallJoinInvite* request);
    const ZDRequestResponseCallJoinInvite* GetRequest() const { return request; }
    void ClearErrors();

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    ZDRequestResponseCallJoinInvite* request = nullptr;
};
