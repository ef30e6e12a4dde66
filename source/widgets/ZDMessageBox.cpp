/*
 * Implements two modal-style prompts that report their outcome through the dialog result, 1 for
 * yes or OK and 0 for no. The message box creates all three buttons up front, and SetButtonMode
 * chooses which are visible and whether a timer answers for the user. The check-box message has a
 * single OK button and writes a setting on the way out if its box is ticked. Both place their
 * widgets at fixed coordinates and take the window title from the customization manager.
 */
#include "source/widgets/ZDMessageBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// Makes one button of the bottom row; only the x position differs. The parent widget owns it.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 112, 129, 33);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

ZDMessageBox::ZDMessageBox() : autoCloseTimer(new QTimer)
{
    setObjectName(QStringLiteral("ZDMessageBox"));
    resize(545, 167);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    layout->addWidget(client);
    textLabel = new QLabel(client);
    textLabel->setObjectName(QStringLiteral("MessageBoxTextLabel"));
    textLabel->setGeometry(116, 10, 411, 75);
    QFont font(QStringLiteral("Arial"), 13);
    textLabel->setFont(font);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    acceptButton = Button(client, "acceptButton", Tr("APP_STRINGS_SC_YES"), 160);
    declineButton = Button(client, "declineButton", Tr("APP_STRINGS_SC_NO"), 298);
    // At x = 232 and 129 wide it spans 232 to 361 and overlaps both the yes button (160 to 289)
    // and the no button (298 to 427). A mode therefore has to be set before the box is shown.
    okButton = Button(client, "okButton", Tr("APP_STRINGS_CDB_OK"), 232);
    auto* logo = new QWidget(client);
    logo->setObjectName(QStringLiteral("Logo80x80"));
    logo->setGeometry(20, 22, 80, 80);
    logo->setStyleSheet(QStringLiteral("background-image: url(%1)").arg(*ZDCustomizationManager::GetImagePath(1)));
    connect(acceptButton, &QPushButton::clicked, this, &ZDMessageBox::OnClickYes);
    // OK shares the slot of yes, so both give the result 1.
    connect(okButton, &QPushButton::clicked, this, &ZDMessageBox::OnClickYes);
    connect(declineButton, &QPushButton::clicked, this, &ZDMessageBox::OnClickNo);
    // The default wait of 4 seconds; the timer does not run until mode 3 starts it.
    autoCloseTimer->setInterval(4000);
    connect(autoCloseTimer.data(), &QTimer::timeout, this, &ZDMessageBox::OnClickOk);
    setResult(0);
    setWindowIcon(QIcon(QStringLiteral(":/images/trayIcon_enabled.png")));
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

ZDMessageBox::~ZDMessageBox()
{
    autoCloseTimer->stop();
}

// On a running timer QTimer starts the wait afresh with the new interval.
void ZDMessageBox::SetAutoCloseInterval(int milliseconds)
{
    autoCloseTimer->setInterval(milliseconds);
}

// Modes 0, 2 and 3 show the single OK button, mode 1 shows yes and no, and other values change
// nothing. Mode 2 also recaptions OK, and mode 3 also starts the auto-close timer.
void ZDMessageBox::SetButtonMode(int mode)
{
    switch (mode) {
    case 0:
    case 2:
    case 3:
        acceptButton->hide();
        declineButton->hide();
        okButton->show();
        if (mode == 2)
            okButton->setText(QStringLiteral("Devices..."));
        // The wait counts from this call and not from the moment the box appears.
        if (mode == 3)
            autoCloseTimer->start();
        break;
    case 1:
        acceptButton->show();
        declineButton->show();
        okButton->hide();
        break;
    default: break;
    }
}

void ZDMessageBox::ShowMessage(const QString& text)
{
    QString shown = text;
    // Texts may carry the line break as four visible characters, a backslash and r, then a
    // backslash and n. These become a real line break; real ones already in the text pass
    // unchanged.
    shown.replace(QStringLiteral("\\r\\n"), QStringLiteral("\r\n"));
    textLabel->setText(shown);
    setWindowTitle(*ZDCustomizationManager::GetProductName());
}

QString ZDMessageBox::GetText() const
{
    return textLabel->text();
}

void ZDMessageBox::OnClickYes()
{
    setResult(1);
    done(1);
}

void ZDMessageBox::OnClickNo()
{
    setResult(0);
    done(0);
}

// Runs when the auto-close timer fires and ends the box with 1, as a click on OK would. The timer
// is a repeating one, so it has to be stopped or it would fire again after the box is gone from
// view.
void ZDMessageBox::OnClickOk()
{
    autoCloseTimer->stop();
    done(1);
}

ZDCheckBoxMessage::ZDCheckBoxMessage(ZDCheckBoxMessageDefs::Operation op, const QString& text, const QString& checkText)
    : operation(op)
{
    setObjectName(QStringLiteral("ZDCheckBoxMessage"));
    setFixedSize(400, 400);
    auto* logo = new ZDImageWidget(this);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setGeometry(58, 32, 282, 93);
    logo->SetImage(QStringLiteral(":/images/ZDWindow/popup_zivra.png"));
    labelText = new QLabel(text, this);
    labelText->setObjectName(QStringLiteral("labelText"));
    labelText->setGeometry(20, 146, 361, 156);
    labelText->setAlignment(Qt::AlignCenter);
    labelText->setWordWrap(true);
    labelText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    okButton = new QPushButton(Tr("APP_STRINGS_CDB_OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(140, 320, 129, 33);
    okButton->setCursor(Qt::PointingHandCursor);
    checkDoNotPrompt = new QCheckBox(checkText, this);
    checkDoNotPrompt->setObjectName(QStringLiteral("checkDoNotPrompt"));
    checkDoNotPrompt->setGeometry(18, 366, 361, 27);
    QFont font(QStringLiteral("Avenir LT Com"));
    // A pixel size keeps the text in proportion to the fixed pixel geometry, where a point size
    // would vary with the screen's resolution.
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setWeight(QFont::Thin);
    // The casts give the list one element type; the three pointers differ, and the loop could not
    // deduce one.
    for (QWidget* widget : {static_cast<QWidget*>(okButton), static_cast<QWidget*>(checkDoNotPrompt), static_cast<QWidget*>(labelText)})
        widget->setFont(font);
    setWindowTitle(*ZDCustomizationManager::GetProductName());
    connect(okButton, &QPushButton::clicked, this, &ZDCheckBoxMessage::OnClickOk);
    // Until OK is clicked the result is 0.
    setResult(0);
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

// The box is read only here, so leaving the dialog in another way stores nothing. Each known
// operation has its own key in the "general" group, and a tick writes 0 there. For another
// operation a tick has no effect, and the dialog still ends with 1.
void ZDCheckBoxMessage::OnClickOk()
{
    if (checkDoNotPrompt->isChecked()) {
        if (operation == ZDCheckBoxMessageDefs::ScheduledRoomWarning)
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("DoNotPromptScheduledRoomWarning"), 0);
        else if (operation == ZDCheckBoxMessageDefs::MultipleSharesWarning)
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("DoNotPromptMultipleShares"), 0);
    }
    done(1);
}
