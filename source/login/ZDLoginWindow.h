// ZDLoginWindow, least form: the login window the controller brings up at start and from the tray
// (logo, portal, user name and password fields, a sign-in button that the login area will serve).
// Its menu keeps Quit for desktops without a tray; without a tray, closing it minimises it.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class QLineEdit;

class ZDLoginWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDLoginWindow(QWidget* parent, QObject* controller);
    // Closing hides the window to the tray while one exists, else minimises it.
    void SetTrayPresent(bool present) { trayPresent = present; }

public slots:
    // The answers and notifications the controller routes here; this window is their last
    // consumer and frees each one (the least form only logs what it does not use yet).
    void OnResponse(ZDRequestResponse* response);

signals:
    // The user chose Quit in the window's menu.
    void QuitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool trayPresent = true;
};
