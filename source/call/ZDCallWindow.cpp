#include "source/call/ZDCallWindow.h"

#include <QVBoxLayout>

#include "source/customization/ZDCustomizationManager.h"
#include "source/bridge/ZDRequestResponse.h"
#include "source/shell/ZDLog.h"

ZDCallWindow::ZDCallWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    setObjectName(QStringLiteral("ZDCallWindow"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    resize(800, 450);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    videoWidget = new QWidget(this);
    videoWidget->setObjectName(QStringLiteral("videoWidget"));
    // The library paints this native window itself.
    videoWidget->setAttribute(Qt::WA_NativeWindow);
    videoWidget->setAttribute(Qt::WA_PaintOnScreen);
    layout->addWidget(videoWidget);
}

void ZDCallWindow::SetConferenceTitle(const QString& title)
{
    setWindowTitle(title);
}

void ZDCallWindow::OnResponse(ZDRequestResponse* response)
{
    ZDReleaseUnusedResponse(QStringLiteral("call window"), response);
}

QRect ZDCallWindow::GetVideoRect() const
{
    return videoWidget->geometry();
}

void ZDCallWindow::OnFrameworkResize(uint width, uint height)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The conference picture is %1x%2").arg(width).arg(height));
}
