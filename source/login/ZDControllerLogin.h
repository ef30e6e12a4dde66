// ZDControllerLogin: the sign-in side of the controller. So far its least form: the portal state
// with its signals, the session strings under one read-write lock, the join by link that waits for
// a sign-in, and a start-up that brings up the login window. The sign-in roads come with the
// login area.
#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <memory>

#include "source/bridge/ZDRequestResponseRoomLink.h"
#include "source/shell/ZDControllerStates.h"

class ZDControllerLogin : public QObject
{
    Q_OBJECT

public:
    explicit ZDControllerLogin(QObject* controller);

    // Asks the controller for the login window (its slot OnShowLoginWindow).
    void Startup();

    ZDControllerPortalState GetPortalState() const { return portalState; }
    void SetPortalState(ZDControllerPortalState state);
    // Portal state 5 or 6.
    bool IsLoggedIn() const;
    // Clears the four session strings.
    void ClearSession();
    // A join by link that waits for a sign-in: kept (owned) until the sign-in's answer, which the
    // login area serves; a new one replaces it.
    void SetPendingLinkRequest(ZDRequestResponseJoinLinkAsUser* request);
    ZDRequestResponseJoinLinkAsUser* GetPendingLinkRequest() const { return pendingLink.get(); }

    // The answers the controller hands to the sign-in side; each is consumed (freed) here. Until
    // the login area serves them they are logged and dropped.
    void HandleResponseLogin(ZDRequestResponse* response);
    void OnReceivedFirstTimeContacts(ZDRequestResponse* response);
    void HandleResponseGuestLink(ZDRequestResponseJoinLinkAsGuest* response);
    void HandlePortalHistory(ZDRequestResponse* response);

    QString GetLoginIdentity() const;
    void SetLoginIdentity(const QString& value);
    QString GetLastLoggedEntityId() const;
    void SetLastLoggedEntityId(const QString& value);
    QString GetLoggedPortal() const;
    void SetLoggedPortal(const QString& value);
    QString GetPortalAddress() const;
    void SetPortalAddress(const QString& value);

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void SigStartedInternalLogin(QString server, QString user);
    void SigMenuStatusChanged(AppMenuState::Options options);
    void SigShowLoggingIn(bool show);

private:
    QString Read(const QString& value) const;
    void Write(QString& slot, const QString& value);

    QObject* controller;
    ZDControllerPortalState portalState = ZD_CONTROLLER_PORTAL_STATE_NONE;
    mutable QReadWriteLock lock;
    QString loginIdentity, lastLoggedEntityId, loggedPortal, portalAddress;
    std::unique_ptr<ZDRequestResponseJoinLinkAsUser> pendingLink;
};
