/*
 * Shows a small window with a list of status messages about lost devices and media errors, newest
 * on top. Each message arrives as a response object in OnAppendMessage, which has FormatMessage
 * turn it into a text and an icon, deletes it and adds a row; a response without a text leaves no
 * trace. The list lives only as long as the window stays open, because closing clears it. Texts
 * set by ApplyTexts follow a language change, while rows already in the list keep the language
 * they were made in.
 */
#include "source/controller/ZDStatusWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/shell/ZDTranslation.h"

ZDStatusWindow::ZDStatusWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDStatusWindow"));
    resize(500, 200);
    setMinimumSize(500, 200);
    // The width is fixed at 500 and the height can grow from 200 to 250. The children have fixed
    // geometry and do not move with it.
    setMaximumSize(500, 250);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("StatusWindowWidget"));
    client->setGeometry(0, 0, 500, 200);
    list = new QListWidget(client);
    list->setObjectName(QStringLiteral("listStatus"));
    list->setGeometry(21, 21, 449, 117);
    QFont font = list->font();
    font.setPointSize(10);
    font.setBold(true);
    list->setFont(font);
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(true);
    list->setStyleSheet(QStringLiteral("QListWidget {background-color: transparent;}QListWidget::item {background-color: transparent;}"
                                       "QListWidget::item {selection-color: black;}QListWidget::item {color: black;}"
                                       "QListWidget::item {padding: 5px;}"));
    button = new QPushButton(client);
    button->setObjectName(QStringLiteral("StatusWindowCancelButton"));
    button->setGeometry(370, 150, 100, 25);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(QStringLiteral("cancelBtn"));
    connect(button, &QPushButton::clicked, this, &ZDStatusWindow::OnClickedClose);
    // Has to come after the button is made, since ApplyTexts writes to it.
    ApplyTexts();
}

void ZDStatusWindow::ApplyTexts()
{
    setWindowTitle(Tr("APP_STRINGS_CASWT_STATUS"));
    button->setText(Tr("APP_STRINGS_CSW_CLOSE"));
}

void ZDStatusWindow::HandleLanguageChanged() { ApplyTexts(); }

QString ZDStatusWindow::FormatMessage(const ZDRequestResponse* response, QString* icon)
{
    if (const auto* notice = dynamic_cast<const ZDRequestResponseGetOrUpdateConfiguration*>(response)) {
        *icon = QStringLiteral(":/images/status_icon_info.png");
        // The lost device and its replacement; no replacement named means none was found.
        if (notice->selectionText2.isEmpty())
            return QStringLiteral("%1 was lost. Please select an alternative.").arg(notice->selectionText1);
        // The two-argument form fills both places in one pass, so a device name that itself
        // contains "%2" is shown as it is.
        return QStringLiteral("%1 was lost. Using %2 instead.").arg(notice->selectionText1, notice->selectionText2);
    }
    if (const auto* message = dynamic_cast<const ZDRequestResponseUserMessage*>(response)) {
        *icon = QStringLiteral(":/images/status_icon_warning.png");
        switch (message->messageType) {
        case 0: return QStringLiteral("Error trying to start camera. Please verify that camera is not being used by another application.");
        case 1:
            return QStringLiteral("Error trying to start microphone. Please verify that microphone is not being used by another application.");
        case 2: return Tr("APP_STRINGS_ZUR_USER_ERROR_BAD_STUN_SERVER");
        case 3: return Tr("APP_STRINGS_ZUR_USER_ERROR_NO_NETWORK_INTERFACE");
        case 4: return Tr("APP_STRINGS_ZUR_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION");
        case 5: {
            const QString text = Tr("APP_STRINGS_ZUR_USER_ERROR_HELPER_PORT_HELD");
            // The detail is filled in only where the translation has a place for it; otherwise the
            // text stands alone.
            return text.contains(QLatin1String("%1")) ? text.arg(message->detail) : text;
        }
        default: break;
        }
    }
    // Also reached by a user message of an unknown type, whose warning icon was already set above
    // and is taken back here. The empty text tells OnAppendMessage to add no row.
    icon->clear();
    return QString();
}

void ZDStatusWindow::OnAppendMessage(ZDRequestResponse* response)
{
    if (!response)
        return;
    QString icon;
    const QString text = FormatMessage(response, &icon);
    // This method owns the response and deletes it whether or not a row follows; text and icon
    // were made before and do not depend on it.
    delete response;
    if (text.isEmpty())
        return;
    auto* item = new QListWidgetItem(QIcon(icon), text);
    // The icon's resource path is kept with the row, since a QIcon does not readily give it back.
    item->setData(Qt::UserRole, icon);
    list->insertItem(0, item);
}

void ZDStatusWindow::OnClickedClose() { close(); }

void ZDStatusWindow::closeEvent(QCloseEvent* event)
{
    list->clear();
    ZDControlledWindowWidget::closeEvent(event);
    // Accepted after the base class has run, so the window closes even if that left the event
    // ignored.
    event->accept();
}
