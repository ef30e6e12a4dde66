/*
 * Builds two small windows and turns their button clicks into signals for whoever opened them. The
 * alert window has one button whose click is forwarded to one of two signals, and it refuses to be
 * closed by its user. The progress window passes incoming values through its own signal to the bar
 * and records a cancel in a flag that the next show clears. Neither window hides itself on a
 * click, so the receiver of the signal has to react.
 */
#include "source/widgets/ZDAlertWindows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

ZDKioskDeviceWarningWindow::ZDKioskDeviceWarningWindow(QWidget* parent) : ZDWindowWidget(parent)
{
    // A name the base class may already have given is kept.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDKioskDeviceWarningWindow"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(400, 228);
    setMinimumSize(400, 228);
    setMaximumSize(400, 229);
    setWindowTitle(Tr("Kiosk Mode Alert"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("CallWindowClient"));
    layout->addWidget(client);
    button = new QPushButton(Tr("Devices..."), client);
    button->setObjectName(QStringLiteral("AbortOKActionButton"));
    button->setGeometry(140, 180, 120, 40);
    message = new QLabel(QStringLiteral("TextLabel"), client);
    message->setObjectName(QStringLiteral("OutgoingCallText"));
    message->setGeometry(20, 90, 361, 71);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    auto* logo = new ZDImageWidget(client);
    logo->setObjectName(QStringLiteral("ZivraLogo"));
    logo->setGeometry(130, 20, 151, 50);
    logo->setFixedSize(151, 50);
    logo->SetImage(QStringLiteral(":/images/ZDWindow/popup_zivra.png"));
    // The click is tied directly to a signal of this window, so no slot lies between;
    // SetDismissButton later swaps this connection.
    connect(button, &QPushButton::clicked, this, &ZDKioskDeviceWarningWindow::GoToDevices);
}

void ZDKioskDeviceWarningWindow::SetMessage(const QString& text) { message->setText(text); }

QString ZDKioskDeviceWarningWindow::GetMessage() const { return message->text(); }

void ZDKioskDeviceWarningWindow::SetDismissButton(const QString& text)
{
    button->setText(text);
    // The null method removes every link from clicked to this window, whichever signal it led to.
    // A repeated call therefore leaves one link, and one click emits Dismiss once.
    disconnect(button, &QPushButton::clicked, this, nullptr);
    connect(button, &QPushButton::clicked, this, &ZDKioskDeviceWarningWindow::Dismiss);
}

void ZDKioskDeviceWarningWindow::showEvent(QShowEvent* event)
{
    ZDWindowWidget::showEvent(event);
    ZDWindowWidget::CenterOnScreen(this);
}

// Ignoring the event makes close() return false and leaves the window up. hide() still works, as
// it sends no close event.
void ZDKioskDeviceWarningWindow::closeEvent(QCloseEvent* event)
{
    // Only its owner takes it away.
    event->ignore();
}

ZDProgressWindow::ZDProgressWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDProgressWindow"));
    resize(500, 200);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ProgressWindowWidget"));
    client->setGeometry(0, 0, 500, 200);
    button = new QPushButton(client);
    button->setObjectName(QStringLiteral("ProgressWindowCancelButton"));
    button->setGeometry(200, 120, 100, 25);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(QStringLiteral("cancelBtn"));
    bar = new QProgressBar(client);
    bar->setObjectName(QStringLiteral("progressBarInProgressWnd"));
    bar->setGeometry(40, 70, 431, 23);
    bar->setRange(0, 99);
    connect(button, &QPushButton::clicked, this, &ZDProgressWindow::OnCancelPressed);
    connect(this, &ZDProgressWindow::ProgressUpdate, bar, &QProgressBar::setValue);
    // Needs the button, so it runs after the widgets are made.
    ApplyTexts();
}

void ZDProgressWindow::ApplyTexts()
{
    setWindowTitle(Tr("Form"));
    button->setText(Tr("APP_STRINGS_CASWB_CANCEL"));
}

void ZDProgressWindow::HandleLanguageChanged() { ApplyTexts(); }

void ZDProgressWindow::showEvent(QShowEvent* event)
{
    // Each show starts a new run, so a cancel from the previous one must not carry over.
    cancelled = false;
    if (!title.isEmpty())
        setWindowTitle(title);
    ZDControlledWindowWidget::showEvent(event);
}

// The range is set again before the value goes out, in case a caller changed it through
// GetProgressBar. QProgressBar ignores values outside its range: 99 fills the bar, while 100
// leaves it where it was.
void ZDProgressWindow::OnProgressUpdate(int progress)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Progress window - (%1)").arg(progress));
    bar->setRange(0, 99);
    emit ProgressUpdate(progress);
}

void ZDProgressWindow::OnHide(int) { hide(); }

void ZDProgressWindow::OnCancelPressed()
{
    // Set before the signal, so that a directly connected slot already sees IsCancelled() return
    // true.
    cancelled = true;
    emit CancelPressed();
}
