/*
 * Lays its children out at fixed positions inside a content widget, then starts a repeating timer
 * whose ticks turn the loader image. A click on the button is passed on as the window's own
 * signal; the window neither hides nor closes on it, so whoever listens has to do that.
 */
#include "source/widgets/ZDWorkingIndicationAndCancelWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

ZDWorkingIndicationAndCancelWindow::ZDWorkingIndicationAndCancelWindow(QWidget* parent) : ZDWindowWidget(parent)
{
    setObjectName(QStringLiteral("ZDWorkingIndicationAndCancelWindow"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(357, 397);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("ZDWindowContent"));
    layout->addWidget(content);

    button = new QPushButton(Tr("Cancel"), content);
    button->setObjectName(QStringLiteral("AbortOKActionButton"));
    button->setGeometry(122, 336, 120, 40);
    QFont buttonFont(QStringLiteral("Avenir LT Com"));
    buttonFont.setPixelSize(16);
    buttonFont.setStyleStrategy(QFont::PreferAntialias);
    button->setFont(buttonFont);
    connect(button, &QPushButton::clicked, this, &ZDWorkingIndicationAndCancelWindow::ButtonClicked);

    auto* logo = new QWidget(content);
    logo->setObjectName(QStringLiteral("ZivraLoggingLogo"));
    // Centred by hand in the fixed width: (357 - 153) / 2 = 102, and for the loader (357 - 57) / 2
    // = 150. A new window width means new positions.
    logo->setGeometry(102, 32, 153, 137);
    logo->setFixedSize(153, 137);

    message = new QLabel(content);
    message->setObjectName(QStringLiteral("Message"));
    message->setGeometry(16, 274, 323, 33);
    message->setAlignment(Qt::AlignCenter);
    QFont messageFont(QStringLiteral("Avenir LT Com"));
    messageFont.setPixelSize(20);
    messageFont.setStyleStrategy(QFont::PreferAntialias);
    message->setFont(messageFont);

    loader = new ZDImageWidget(content);
    loader->setObjectName(QStringLiteral("loaderImage"));
    loader->setGeometry(150, 200, 57, 57);
    loader->SetImage(QStringLiteral(":/images/ZDWindow/loader.png"));

    // A child of the window, so it ends with it; 24 ticks of 50 ms make one full turn in 1.2 s.
    loaderTimer = new QTimer(this);
    loaderTimer->setInterval(50);
    connect(loaderTimer, &QTimer::timeout, this, &ZDWorkingIndicationAndCancelWindow::OnLoaderImageRotation);
    loaderTimer->start();
}

// The label has no word wrap and measures 323 x 33 px, so a message has to fit on one line.
void ZDWorkingIndicationAndCancelWindow::SetMessage(const QString& text) { message->setText(text); }

QString ZDWorkingIndicationAndCancelWindow::GetMessage() const { return message->text(); }

void ZDWorkingIndicationAndCancelWindow::OnLoaderImageRotation()
{
    loaderAngle += 15;
    // 345 + 15 = 360 becomes 0, so the angle stays within 0 to 345.
    if (loaderAngle >= 360)
        loaderAngle = 0;
    loader->SetRotation(loaderAngle);
}
