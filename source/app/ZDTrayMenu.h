// The tray's eight actions and the three menu layouts (online, external, offline) chosen by the
// customization's features; the application owns one and shows its menu on the tray icon.
#pragma once

#include <QObject>

class QAction;
class QMenu;

class ZDTrayMenu : public QObject
{
    Q_OBJECT

public:
    // With a controller, each action's triggered() reaches the controller's slot; Check for
    // Updates emits CheckForUpdate.
    ZDTrayMenu(QObject* parent, QObject* controller);
    ~ZDTrayMenu() override;

    void ShowOnlineMenu();
    void ShowExternalMenu();
    void ShowOfflineMenu();
    // Sets the eight texts again from their keys (after a language change).
    void RetranslateActions();
    QMenu* Menu() const { return menu; }

    QAction* quitAction = nullptr;
    QAction* configurationAction = nullptr;
    QAction* loginAction = nullptr;
    QAction* logoutAction = nullptr;
    QAction* contactsAction = nullptr;
    QAction* startMyMeetingAction = nullptr;
    QAction* checkForUpdatesAction = nullptr;
    QAction* manageAccountAction = nullptr;

signals:
    void CheckForUpdate(bool isManualCheck);

private:
    // Online and external layouts share all but the contacts and meeting entries.
    void ShowSignedInMenu(bool external);

    QMenu* menu;
};
