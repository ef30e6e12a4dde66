#include "source/widgets/ZDWorkingIndicationAndCancelWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/customization/ZDCustomizationManager.h"

ZDWorkingIndicationAndCancelWindow::ZDWorkingIndicationAndCancelWindow(QWidget* parent) : ZDWindowWidget(parent)
{
    setObjectName(QStringLiteral("ZDWorkingIndicationAndCancelWindow"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    auto* layout = new QVBoxLayout(this);
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("message"));
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    button = new QPushButton(QCoreApplication::translate("QTZD", "Cancel"), this);
    button->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &ZDWorkingIndicationAndCancelWindow::ButtonClicked);
    resize(320, 140);
}

void ZDWorkingIndicationAndCancelWindow::SetMessage(const QString& text) { message->setText(text); }

QString ZDWorkingIndicationAndCancelWindow::GetMessage() const { return message->text(); }
