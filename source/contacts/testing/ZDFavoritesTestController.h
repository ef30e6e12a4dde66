// What the favorites window needs of the controller, for its tests and benchmark: the action and
// portal states and three texts, read as properties, and the two changes the window follows.
// Signed in and idle from the start.
#pragma once

#include <QObject>
#include <QString>

#include "source/shell/ZDControllerStates.h"

class ZDFavoritesTestController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int actionState MEMBER actionState)
    Q_PROPERTY(int portalState MEMBER portalState)
    Q_PROPERTY(int language MEMBER language)
    Q_PROPERTY(QString loginIdentity MEMBER loginIdentity)
    Q_PROPERTY(QString portalAddress MEMBER portalAddress)
    Q_PROPERTY(QString portalPrefix MEMBER portalPrefix)

public:
    ZDFavoritesTestController(const QString& identity, const QString& address, const QString& prefix = QString())
        : loginIdentity(identity), portalAddress(address), portalPrefix(prefix)
    {
    }

    int actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    int portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    int language = 0;
    QString loginIdentity;
    QString portalAddress;
    QString portalPrefix;

    void SetPortal(ZDControllerPortalState state)
    {
        portalState = state;
        emit SigPortalStateChanged(state);
    }
    void SetAction(ZDControllerActionState state)
    {
        actionState = state;
        emit ActionStateChanged(state);
    }

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};
