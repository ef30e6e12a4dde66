#include "source/call/ZDCallWindow.h"

#include <QVBoxLayout>

#include "source/customization/ZDCustomizationManager.h"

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
