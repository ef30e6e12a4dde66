#include "source/login/ZDControllerLogin.h"

#include <QMetaObject>

#include "source/shell/ZDLog.h"

ZDControllerLogin::ZDControllerLogin(QObject* controllerObject) : QObject(controllerObject), controller(controllerObject) {}

void ZDControllerLogin::Startup()
{
    if (controller)
        QMetaObject::invokeMethod(controller, "OnShowLoginWindow", Qt::DirectConnection);
}

void ZDControllerLogin::SetPortalState(ZDControllerPortalState state)
{
    if (state == portalState)
        return;
    portalState = state;
    emit SigPortalStateChanged(state);
}

bool ZDControllerLogin::IsLoggedIn() const
{
    return portalState == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || portalState == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

void ZDControllerLogin::ClearSession()
{
    QWriteLocker guard(&lock);
    loginIdentity.clear();
    lastLoggedEntityId.clear();
    loggedPortal.clear();
    portalAddress.clear();
}

QString ZDControllerLogin::Read(const QString& value) const
{
    QReadLocker guard(&lock);
    return value;
}

void ZDControllerLogin::Write(QString& slot, const QString& value)
{
    QWriteLocker guard(&lock);
    slot = value;
}

QString ZDControllerLogin::GetLoginIdentity() const { return Read(loginIdentity); }
void ZDControllerLogin::SetLoginIdentity(const QString& value) { Write(loginIdentity, value); }
QString ZDControllerLogin::GetLastLoggedEntityId() const { return Read(lastLoggedEntityId); }
void ZDControllerLogin::SetLastLoggedEntityId(const QString& value) { Write(lastLoggedEntityId, value); }
QString ZDControllerLogin::GetLoggedPortal() const { return Read(loggedPortal); }
void ZDControllerLogin::SetLoggedPortal(const QString& value) { Write(loggedPortal, value); }
QString ZDControllerLogin::GetPortalAddress() const { return Read(portalAddress); }
void ZDControllerLogin::SetPortalAddress(const QString& value) { Write(portalAddress, value); }

void ZDControllerLogin::SetPendingLinkRequest(ZDRequestResponseJoinLinkAsUser* request)
{
    pendingLink.reset(request);
}

namespace {

void NotServedYet(ZDRequestResponse* response, const char* what)
{
    if (!response)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("%1 (ID: %2 status: %3) is not handled in this version")
                            .arg(QLatin1String(what)).arg(response->GetId()).arg(response->GetStatus()));
    delete response;
}

}  // namespace

void ZDControllerLogin::HandleResponseLogin(ZDRequestResponse* response) { NotServedYet(response, "The sign-in answer"); }
void ZDControllerLogin::OnReceivedFirstTimeContacts(ZDRequestResponse* response) { NotServedYet(response, "The first contact list"); }
void ZDControllerLogin::HandleResponseGuestLink(ZDRequestResponseJoinLinkAsGuest* response) { NotServedYet(response, "The guest join answer"); }
void ZDControllerLogin::HandlePortalHistory(ZDRequestResponse* response) { NotServedYet(response, "The portal history"); }
