/*
 * Runs the ring phase of an outgoing call and turns the same window into a notice when the call
 * fails. The constructor starts the bar and both timers at once, so the ring time counts from
 * construction and not from SetCallingText. From Ringing the state moves to NoResponse on the
 * timeout or to Declined on the callee's answer, and both go through ShowNotice, which reuses the
 * label and the button. The owner has to set calleeName before either can happen, since the
 * notices read it.
 */
#include "source/contacts/ZDOutgoingCallWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSoundEffect>
#include <QUrl>
#include <atomic>

#include "source/contacts/ZDTimerSource.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSounds.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{
// Drives both the bar's animation and the timer that ends the ringing, so the bar is full just
// when the time is up.
constexpr int kRingMs = 30000;
constexpr int kCancelAfterMs = 3000;
// Shared by all call windows. It is read when SetCallingText starts the tone, so switching it off
// does not silence a tone that is already playing.
std::atomic<bool> soundEnabled{true};

} // namespace

void ZDOutgoingCallWindow::SetSoundEnabled(bool on) { soundEnabled = on; }

ZDOutgoingCallWindow::ZDOutgoingCallWindow(QWidget* parent) : ZDWindowWidget(parent)
{
    setObjectName(QStringLiteral("ZDOutgoingCallWindow"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(Tr("Form"));
    resize(428, 222);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("CallWindowClient"));
    client->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(client);

    button = new QPushButton(client);
    button->setObjectName(QStringLiteral("AbortOKActionButton"));
    button->setGeometry(158, 172, 120, 40);
    text = new QLabel(client);
    text->setObjectName(QStringLiteral("OutgoingCallText"));
    text->setGeometry(30, 72, 371, 51);
    text->setAlignment(Qt::AlignCenter);
    // Shows the callee's name as the portal gave it, and notices: plain text only.
    text->setTextFormat(Qt::PlainText);
    text->setText(Tr("TextLabel"));
    logo = new ZDImageWidget(client);
    logo->setObjectName(QStringLiteral("ZivraLogo"));
    logo->setGeometry(140, 10, 151, 50);
    logo->setFixedSize(151, 50);
    progress = new QProgressBar(client);
    progress->setObjectName(QStringLiteral("ProgressBar"));
    progress->setGeometry(68, 136, 291, 23);
    // Thirty steps over 30000 ms make one step per second: after 15000 ms the bar stands at 15.
    // The full value set next is replaced by 0 when the animation starts.
    progress->setMaximum(30);
    progress->setValue(30);
    progress->setTextVisible(false);
    progress->setInvertedAppearance(false);

    QFont textFont(QStringLiteral("Avenir LT Com"));
    textFont.setPixelSize(20);
    textFont.setWeight(QFont::Light);
    textFont.setStyleStrategy(QFont::PreferAntialias);
    text->setFont(textFont);
    QFont buttonFont(textFont);
    buttonFont.setPixelSize(15);
    button->setFont(buttonFont);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(Tr("APP_STRINGS_ZUR_ABORT_CALL"));
    connect(button, &QPushButton::clicked, this, &ZDOutgoingCallWindow::OnAbortClicked);

    animation = new QPropertyAnimation(progress, "value", this);
    animation->setDuration(kRingMs);
    animation->setStartValue(0);
    animation->setEndValue(30);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->start();
    progressTimer = ZDMakeTimer(this);
    progressTimer->SetInterval(kRingMs);
    connect(progressTimer, &ZDTimer::timeout, this, &ZDOutgoingCallWindow::OnTimeout);
    progressTimer->Start();

    logo->SetImage(QStringLiteral(":/images/FavoritesWindow/popup_zivra.png"));
    cancelTimer = ZDMakeTimer(this);
    cancelTimer->SetInterval(kCancelAfterMs);
    connect(cancelTimer, &ZDTimer::timeout, this, &ZDOutgoingCallWindow::OnTimerToEnableCancel);
    cancelTimer->Start();
    // Hidden until the cancel timer fires or a notice needs the button.
    button->hide();
}

ZDOutgoingCallWindow::~ZDOutgoingCallWindow()
{
    StopSound();
    cancelTimer->Stop();
    progressTimer->Stop();
}

// The text changes in every state, but the tone starts only while ringing, so a late call can't
// bring it back after a notice.
void ZDOutgoingCallWindow::SetCallingText(const QString& value)
{
    text->setText(value);
    if (state != Ringing)
        return;
    // Set before the sound check, so IsTonePlaying is true in a silent window too.
    tonePlaying = true;
    if (!soundEnabled)
        return;
    // Created on first use and then reused; the window owns it as its parent.
    if (!sound) {
        sound = new QSoundEffect(this);
        sound->setSource(QUrl(QStringLiteral("qrc") + ZDSoundResourcePath() + QStringLiteral("/directCall.wav")));
        sound->setLoopCount(QSoundEffect::Infinite);
    }
    sound->play();
}

// With n = 16 a name of 20 characters becomes its first 13 plus "...", 16 in all, while one of
// exactly 16 stays whole. The qMax matters for n below 3, where left with a negative count would
// return the whole text.
QString ZDOutgoingCallWindow::ElideName(const QString& value, int n)
{
    if (value.size() > n)
        return value.left(qMax(0, n - 3)) + QStringLiteral("...");
    return value;
}

void ZDOutgoingCallWindow::StopSound()
{
    tonePlaying = false;
    if (sound)
        sound->stop();
}

void ZDOutgoingCallWindow::OnTimerToEnableCancel()
{
    if (state == Ringing)
        button->show();
}

// Everything that runs is stopped before the signal, so no no-response notice can follow an abort.
// The window stays open; closing it is up to whoever handles AbortingCall.
void ZDOutgoingCallWindow::OnAbortClicked()
{
    StopSound();
    animation->stop();
    progressTimer->Stop();
    emit AbortingCall();
}

void ZDOutgoingCallWindow::ShowNotice(const QString& notice)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Outgoing call notice: ") + notice);
    text->setText(notice);
    button->setText(Tr("APP_STRINGS_CDB_OK"));
    button->show();
    progress->hide();
    text->move(30, 96);
    // From here on the button means OK, and the abort slot has to go or a click would also emit
    // AbortingCall. OnOk is disconnected before it is connected because a decline can follow the
    // timeout, and a second notice would otherwise connect it twice.
    disconnect(button, &QPushButton::clicked, this, &ZDOutgoingCallWindow::OnAbortClicked);
    disconnect(button, &QPushButton::clicked, this, &ZDOutgoingCallWindow::OnOk);
    connect(button, &QPushButton::clicked, this, &ZDOutgoingCallWindow::OnOk);
    StopSound();
}

void ZDOutgoingCallWindow::OnTimeout()
{
    // A declined call stays declined: the end of the ring time says nothing new about it.
    if (state == Declined)
        return;
    state = NoResponse;
    // The two-argument arg fills both places in one pass, so percent signs in the translated text
    // or the name are not taken for placeholders.
    ShowNotice(QStringLiteral("%1 - %2").arg(Tr("APP_STRINGS_ZUR_CONTACTS_MSG_CALL_NO_RESPONSE"), ElideName(calleeName, 16)));
}

// Stops the ring timer so that the no-response notice does not come later. It does not check the
// state, so it also replaces a no-response notice already shown.
void ZDOutgoingCallWindow::ShowCalleeDeclined()
{
    state = Declined;
    progressTimer->Stop();
    animation->stop();
    QString notice = Tr("APP_STRINGS_CALLEE_DECLINED");
    // The translation may carry a C-style %s, which arg does not know. A text with neither
    // placeholder is shown as it is, without the name.
    notice.replace(QStringLiteral("%s"), QStringLiteral("%1"));
    if (notice.contains(QStringLiteral("%1")))
        notice = notice.arg(ElideName(calleeName, 16));
    ShowNotice(notice);
}

void ZDOutgoingCallWindow::OnOk()
{
    StopSound();
    close();
}

// Closing by any route passes through here, so the tone can't outlive the visible window; stopping
// it again after OnOk does no harm.
void ZDOutgoingCallWindow::closeEvent(QCloseEvent* event)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Outgoing call window closed"));
    StopSound();
    ZDWindowWidget::closeEvent(event);
}
