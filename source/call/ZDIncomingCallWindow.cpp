/*
 * Shows an incoming call in a small window that stays on top, and turns the user's choice into a
 * request sent through SendRequest. SetCallState drives it: state 1 shows the caller, asks for the
 * ring sound and starts a timer that keeps waking the display, state 2 accepts at once, and 3 to 5
 * close the window. Accept, decline and a close while ringing meet in Answer, which moves
 * callState on before the window closes, so that one call gets one answer. Calls that end in state
 * 3 or 4 are added to the missed-call list in the settings.
 */
#include "source/call/ZDIncomingCallWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/os/ZDDesktopHelpers.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDSounds.h"
#include "source/shell/ZDTranslation.h"

namespace {

const QString kMissedGroup = QStringLiteral("ZDMissedCalls");
const QString kMissedKey = QStringLiteral("missedcalls");
constexpr int kRingMs = 1500;

}  // namespace

ZDIncomingCallWindow::ZDIncomingCallWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetupUi();
    // Always placed by centring, never where it was last.
    SetRememberBounds(false);
    CenterOnScreen(this);
    textLabel->setText(QString());
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    connect(acceptButton, &QPushButton::clicked, this, &ZDIncomingCallWindow::OnAccept);
    connect(declineButton, &QPushButton::clicked, this, &ZDIncomingCallWindow::OnDecline);
    connect(detailsButton, &QPushButton::clicked, this, &ZDIncomingCallWindow::onDetails);
    callState = 0;
    // Restarted at each timeout while ringing: one wake-up every 1500 ms.
    ringTimer = ZDMakeTimer(this);
    ringTimer->SetInterval(kRingMs);
    connect(ringTimer, &ZDTimer::timeout, this, &ZDIncomingCallWindow::OnSoundTimerTimeout);
    logo->setStyleSheet(QStringLiteral("background-image: url(%1)").arg(*ZDCustomizationManager::GetImagePath(1)));
    acceptButton->hide();
    declineButton->hide();
    detailsButton->hide();
    setWindowTitle(*ZDCustomizationManager::GetProductName());
}

ZDIncomingCallWindow::~ZDIncomingCallWindow()
{
    // Deleting a QObject takes it off its parent's list of children, so the timer is not deleted a
    // second time with the window.
    delete ringTimer;
}

void ZDIncomingCallWindow::SetupUi()
{
    setObjectName(QStringLiteral("ZDIncomingCallWindow"));
    resize(558, 131);
    setAccessibleName(QStringLiteral("ZDStartMyConferenceWindow"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    layout->addWidget(clientArea);

    textLabel = new QLabel(clientArea);
    textLabel->setObjectName(QStringLiteral("IncomingCallWindowTextLabel"));
    textLabel->setGeometry(116, 26, 415, 55);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(13);
    font.setWeight(QFont::Normal);
    textLabel->setFont(font);
    textLabel->setLayoutDirection(Qt::LeftToRight);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    textLabel->setTextFormat(Qt::RichText);
    // Nothing in a caller's text may reach out: no links followed, no pictures loaded from afar.
    textLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    textLabel->setOpenExternalLinks(false);

    auto makeButton = [this](const char* name, int x) {
        auto* button = new QPushButton(clientArea);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(x, 90, 129, 33);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    acceptButton = makeButton("acceptButton", 190);
    declineButton = makeButton("declineButton", 328);
    detailsButton = makeButton("okButton", 262);
    detailsButton->setFlat(false);
    logo = new QWidget(clientArea);
    logo->setObjectName(QStringLiteral("Logo80x80"));
    logo->setGeometry(20, 22, 80, 80);
    // Must follow the creation of the three buttons, whose texts it sets. callState is still 0
    // here, so no caller text is built yet.
    HandleLanguageChanged();
}

void ZDIncomingCallWindow::HandleLanguageChanged()
{
    acceptButton->setText(Tr("APP_STRINGS_ICDB_ANSWER"));
    declineButton->setText(Tr("APP_STRINGS_ICDB_DECLINE"));
    detailsButton->setText(Tr("APP_STRINGS_ZUR_DETAILS"));
    // The caller's line is put together from a translated text, so it has to be built again in the
    // new language while a call is on display.
    if (callState == 1 || callState == 2)
        ShowCallerText();
}

void ZDIncomingCallWindow::SetCallerName(const QString& name)
{
    callerName = name;
}

void ZDIncomingCallWindow::ShowCallerText()
{
    const QString text = Tr(direct ? "APP_STRINGS_ZUR_INCOMING_CALL_FROM" : "APP_STRINGS_ZUR_INCOMING_INVITATION_FROM");
    // The name is the caller's own text: escaped, so that it shows as written and cannot add
    // markup (pictures, links, fake lines) to a window that stays on top.
    const QString name = callerName.toHtmlEscaped();
    // The translated text may hold three places: %1 and %3 take the bold tags and %2 the name.
    // They are filled in one pass, so a "%1" inside a name is not replaced. A text without "%3"
    // gets the bold name in front and is itself escaped.
    if (text.contains(QLatin1String("%3")))
        textLabel->setText(text.arg(QStringLiteral("<strong>"), name, QStringLiteral("</strong>")));
    else
        textLabel->setText(QStringLiteral("<strong>%1</strong> ").arg(name) + text.toHtmlEscaped());
}

// The new state is stored before anything else happens, because close() leads to closeEvent, which
// declines the call if the state is still 1. The caller's name has to be set before states 1 to 4,
// which display or record it.
void ZDIncomingCallWindow::SetCallState(int state)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Incoming call window state %1").arg(state));
    callState = state;
    switch (state) {
    case 1:
    case 2:
        acceptButton->show();
        declineButton->show();
        detailsButton->hide();
        ShowCallerText();
        if (state == 1)
            StartCallSound();
        else
            OnAccept();
        break;
    case 3:
    case 4:
        // Reached for states 3 and 4; state 5 closes the window in the same way but records
        // nothing.
        RecordMissedCall(callerName, ZDRequestResponse::Now().toLocalTime());
        StopRinging();
        close();
        emit ShowMissedCalls();
        break;
    case 5:
        StopRinging();
        close();
        emit ShowMissedCalls();
        break;
    default: break;
    }
}

void ZDIncomingCallWindow::StartCallSound()
{
    WakeDisplay();
    auto* sound = new ZDRequestResponsePlaySound(ZDSoundResourcePath() + QStringLiteral("/incomingCall.wav"), 1);
    if (sound->Load()) {
        emit SendRequest(sound);
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("loop: Ignoring sound request = %1").arg(sound->GetId()));
        // A sound that did not load is not sent, so nobody else takes it over and it is freed
        // here. The timer starts in either case, so the display is woken without the sound too.
        delete sound;
    }
    ringTimer->Start();
}

void ZDIncomingCallWindow::StopRinging()
{
    ringTimer->Stop();
}

void ZDIncomingCallWindow::OnSoundTimerTimeout()
{
    WakeDisplay();
    // In other states the timer is left stopped, which ends the chain of wake-ups.
    if (callState == 1)
        ringTimer->Start();
}

void ZDIncomingCallWindow::WakeDisplay()
{
    ++wakeCount;
    ZDWakeDisplay();
}

// The common end of accept (0, next state 6) and decline (1, next state 7). closeWindow is false
// when the window is already closing, so that close() is not called from inside closeEvent.
void ZDIncomingCallWindow::Answer(int answer, int nextState, bool closeWindow)
{
    StopRinging();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("%1 the call of %2").arg(answer == 0 ? QStringLiteral("Answering") : QStringLiteral("Declining"), callerName));
    emit SendRequest(new ZDRequestResponseAcceptOrDeclineCall(answer));
    // Set before the close, so that the close does not decline again.
    callState = nextState;
    if (closeWindow)
        close();
}

void ZDIncomingCallWindow::OnAccept()
{
    Answer(0, 6, true);
}

void ZDIncomingCallWindow::OnDecline()
{
    Answer(1, 7, true);
}

void ZDIncomingCallWindow::onDetails()
{
    close();
    emit ShowMissedCalls();
}

void ZDIncomingCallWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window while it rings counts as a decline. After Answer or an end state
    // callState is no longer 1, and the close sends nothing.
    if (callState == 1)
        Answer(1, 7, false);
    ZDControlledWindowWidget::closeEvent(event);
}

QString ZDIncomingCallWindow::MissedCallEntry(const QString& name, const QDateTime& when)
{
    QString shown = name;
    // ";" separates the stored entries.
    shown.replace(QLatin1Char(';'), QLatin1Char(','));
    // A call at 14:07 is stored with the time "2:07PM", and a name "Lee; Ann" as "Lee, Ann".
    return QStringLiteral("%1      %2").arg(when.toString(QStringLiteral("dd MMM yyyy  h:mmAP")), shown);
}

void ZDIncomingCallWindow::RecordMissedCall(const QString& name, const QDateTime& when)
{
    const QString entry = MissedCallEntry(name, when);
    const QString old = ZDSettingsReadValue(kMissedGroup, kMissedKey).toString();
    // Newest first: with "A" stored, a new entry B gives "B;A". An empty setting takes the entry
    // alone, without a separator.
    ZDSettingsWriteValue(kMissedGroup, kMissedKey, old.isEmpty() ? entry : entry + QLatin1Char(';') + old);
}
