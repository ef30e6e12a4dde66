#include "source/login/ZDLoginWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/customization/ZDCustomizationManager.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/bridge/ZDRequestResponse.h"
#include "source/shell/ZDLog.h"

ZDLoginWindow::ZDLoginWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    setObjectName(QStringLiteral("ZDLoginWindow"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    setWindowIcon(QIcon(QStringLiteral(":/images/trayIcon_enabled.png")));
    setFixedSize(360, 460);
    auto* layout = new QVBoxLayout(this);
    auto* menuButton = new QToolButton(this);
    menuButton->setObjectName(QStringLiteral("menuButton"));
    menuButton->setText(QStringLiteral("\u2630"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    menuButton->setMenu(menu);
    layout->addWidget(menuButton, 0, Qt::AlignRight);
    QAction* quit = menu->addAction(QCoreApplication::translate("QTZD", "APP_STRINGS_TIM_QUIT"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, &ZDLoginWindow::QuitRequested);
    auto* logo = new ZDImageWidget(this);
    logo->setObjectName(QStringLiteral("logoImage"));
    logo->SetImage(*ZDCustomizationManager::GetImagePath(ZDCustomizationManagerDefs::ZD_IMAGE_LOGO));
    logo->setFixedSize(192, 177);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    for (const char* name : {"portalEdit", "userNameEdit", "passwordEdit"}) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        layout->addWidget(edit);
    }
    findChild<QLineEdit*>(QStringLiteral("portalEdit"))->setPlaceholderText(QStringLiteral("Portal"));
    findChild<QLineEdit*>(QStringLiteral("userNameEdit"))->setPlaceholderText(QStringLiteral("User name"));
    auto* password = findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    password->setPlaceholderText(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    auto* signIn = new QPushButton(QCoreApplication::translate("QTZD", "APP_STRINGS_TIM_LOGIN"), this);
    signIn->setObjectName(QStringLiteral("loginButton"));
    layout->addWidget(signIn);
}

void ZDLoginWindow::closeEvent(QCloseEvent* event)
{
    if (trayPresent) {
        ZDControlledWindowWidget::closeEvent(event);
        return;
    }
    // Without a tray a hidden window could not be brought back: keep it in the task bar.
    SaveWindowBounds();
    event->ignore();
    showMinimized();
}

void ZDLoginWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The login window does not use response type %1 yet").arg(response->GetType()));
    if (!response->IsKeptBySender())
        delete response;
}
