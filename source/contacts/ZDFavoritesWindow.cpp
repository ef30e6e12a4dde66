#include "source/contacts/ZDFavoritesWindow.h"

#include "source/customization/ZDCustomizationManager.h"
#include "source/bridge/ZDRequestResponse.h"
#include "source/shell/ZDLog.h"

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

void ZDFavoritesWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The favorites window does not use response type %1 yet").arg(response->GetType()));
    if (!response->IsKeptBySender())
        delete response;
}
