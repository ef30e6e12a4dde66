// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/login/ZDLoggingInWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponse.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

namespace {

QWidget* Child(QWidget* parent, const char* name)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QVBoxLayout* VBox(QWidget* on, const char* name, int spacing, int left, int top, int right, int bottom)
{
    auto* layout = new QVBoxLayout(on);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

}  // namespace

ZDLoggingInWindow::ZDLoggingInWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDLoggingInWindow"));
    resize(250, 230);
    setMinimumSize(250, 230);
    setMaximumSize(250, 230);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QWidget* clientArea = Child(this, "ClientArea");
    clientArea->setGeometry(0, 0, 250, 230);
    auto* layout14 = VBox(clientArea, "verticalLayout_14", 0, 0, 0, 0, 0);
    QWidget* content = Child(clientArea, "Content");
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout14->addWidget(content);
    auto* layout15 = VBox(content, "verticalLayout_15", 0, 0, 0, 0, 0);
    QWidget* client = Child(content, "LoggingInWindowClient");
    client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout15->addWidget(client);
    auto* layout16 = VBox(client, "verticalLayout_16", 0, 5, 5, 5, 0);
    QWidget* bottom = Child(client, "BottomWidget_LoggingInWindow");
    layout16->addWidget(bottom);
    auto* layout17 = VBox(bottom, "verticalLayout_17", 3, 0, 0, 0, 0);
    QWidget* widget = Child(bottom, "LoggingInWindowWidget");
    QFont font = widget->font();
    font.setPointSize(11);
    font.setWeight(QFont::Normal);
    widget->setFont(font);
    widget->setAutoFillBackground(false);
    layout17->addWidget(widget);
    cancelButton = new QPushButton(widget);
    cancelButton->setObjectName(QStringLiteral("LoggingInWindowCancelButton"));
    cancelButton->setEnabled(true);
    cancelButton->setGeometry(50, 170, 130, 29);
    cancelButton->setCursor(Qt::PointingHandCursor);
    QWidget* logo = Child(widget, "Logo80x80");
    logo->setGeometry(75, 20, 80, 80);
    promptLabel = new QLabel(widget);
    promptLabel->setObjectName(QStringLiteral("PromptLoggingInWindowTextLabel"));
    promptLabel->setGeometry(20, 110, 201, 61);
    QFont labelFont(QStringLiteral("Arial"));
    labelFont.setPointSize(13);
    labelFont.setWeight(QFont::Normal);
    labelFont.setItalic(false);
    promptLabel->setFont(labelFont);
    promptLabel->setLayoutDirection(Qt::LeftToRight);
    promptLabel->setAlignment(Qt::AlignCenter);
    promptLabel->setWordWrap(true);
    RetranslateUi();

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    connect(cancelButton, &QPushButton::clicked, this, &ZDLoggingInWindow::OnCancel);
    logo->setStyleSheet(QStringLiteral("background-image: url(%1)")
                            .arg(*ZDCustomizationManager::GetImagePath(ZDCustomizationManagerDefs::ZD_IMAGE_LOGO_80)));
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void ZDLoggingInWindow::RetranslateUi()
{
    cancelButton->setAccessibleName(QStringLiteral("loginBtn"));
    cancelButton->setText(Tr("APP_STRINGS_CASWB_CANCEL"));
    promptLabel->setText(Tr("APP_STRINGS_PROGRESS_STARTINGUP"));
}

void ZDLoggingInWindow::OnCancel()
{
    emit SendRequest(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
    emit SigShowLoginWindow();
    close();
}
