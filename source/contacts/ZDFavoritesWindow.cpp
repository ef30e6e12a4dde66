#include "source/contacts/ZDFavoritesWindow.h"

#include "source/customization/ZDCustomizationManager.h"

ZDFavoritesWindow::ZDFavoritesWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    setObjectName(QStringLiteral("ZDFavoritesWindow"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    resize(380, 600);
}

void ZDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    closedByUser.start();
    ZDControlledWindowWidget::closeEvent(event);
}

qint64 ZDFavoritesWindow::MsSinceClosedByUser() const
{
    return closedByUser.isValid() ? closedByUser.elapsed() : -1;
}
