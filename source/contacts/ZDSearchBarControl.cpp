/*
 * A line edit that turns keystrokes into two signals: TextChanged after a pause in typing, and
 * SearchCleared as soon as an edit leaves the field blank. Each user edit restarts one single-shot
 * timer, and the clear button stops it, so a pause belongs to the latest edit. The two buttons
 * share one place at the right edge and take turns there. Separately, AnimateResults runs a strip
 * to and fro until it is stopped, each finished pass starting the next in the other direction.
 */
#include "source/contacts/ZDSearchBarControl.h"

#include <QCoreApplication>
#include <QPropertyAnimation>

#include "source/contacts/ZDTimerSource.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{

const char* const kRightbound = "border: none; background-image: "
                                "url(:/images/FavoritesWindow/searching_rightbound.png);background-repeat: no-repeat;";
const char* const kLeftbound = "border: none; background-image: "
                               "url(:/images/FavoritesWindow/searching_leftbound.png);background-repeat: no-repeat;";
// The strip is 206 wide and starts at x = -206, so its right edge is at 0 and it enters from
// outside the field.
const QRect kIndicatorStart(-206, 27, 206, 3);

} // namespace

ZDSearchBarControl::ZDSearchBarControl(QWidget* parent) : QLineEdit(parent)
{
    // The timer comes from the source installed at this moment; one installed later has no effect
    // on this field.
    timer = ZDMakeTimer(this);

    clearButton = new ZDImageButton(this);
    clearButton->setObjectName(QStringLiteral("x"));
    clearButton->setCursor(Qt::ArrowCursor);
    // Without a focus policy of its own the button leaves the focus in the field when clicked.
    clearButton->setFocusPolicy(Qt::NoFocus);
    clearButton->SetImages(QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_active.png"),
                           QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_active.png"));
    clearButton->hide();

    setObjectName(QStringLiteral("SearchLineEdit"));

    magnifierButton = new ZDImageButton(this);
    magnifierButton->setObjectName(QStringLiteral("magnifyingGlass"));
    magnifierButton->setCursor(Qt::ArrowCursor);
    magnifierButton->setFocusPolicy(Qt::NoFocus);
    magnifierButton->SetImages(QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_inactive.png"),
                               QStringLiteral(":/images/FavoritesWindow-4-2014/searchicon_rollover.png"));
    magnifierButton->setStyleSheet(QStringLiteral("border: none;"));
    magnifierButton->hide();

    connect(clearButton, &ZDImageButton::clicked, this, &ZDSearchBarControl::OnButtonClicked);
    // textEdited reports the user's changes and not setText, so text set by the program starts no
    // pause.
    connect(this, &QLineEdit::textEdited, this, &ZDSearchBarControl::OnTextEdited);

    timer->SetInterval(800);
    connect(timer, &ZDTimer::timeout, this, &ZDSearchBarControl::OnTimeout);

    indicator = new QWidget(this);
    indicator->setStyleSheet(QString::fromLatin1(kRightbound));
    indicator->hide();

    QFont face(QStringLiteral("Avenir LT Com"), 11);
    setFont(face);
    QFont smooth = font();
    smooth.setStyleStrategy(QFont::PreferAntialias);
    setFont(smooth);
}

ZDSearchBarControl::~ZDSearchBarControl()
{
    // The animation is made without a parent, so nothing else would delete it; the other parts are
    // children of this widget.
    delete animation;
}

void ZDSearchBarControl::SetTimerInterval(int milliseconds)
{
    timer->SetInterval(milliseconds);
}

void ZDSearchBarControl::PlaceButtons()
{
    const int w = width();
    magnifierButton->setGeometry(w - 25, 7, 14, 16);
    clearButton->setGeometry(w - 25, 6, 14, 16);
}

void ZDSearchBarControl::OnTextEdited()
{
    const bool blank = text().trimmed().isEmpty();
    clearButton->setVisible(!blank);
    magnifierButton->setVisible(blank);
    if (blank)
    {
        // A pending pause of an earlier text must not report it after the field was emptied.
        timer->Stop();
        emit SearchCleared();
    }
    else
    {
        // Restarting makes the pause run from the last keystroke, not from the first.
        timer->Stop();
        timer->Start();
    }
}

void ZDSearchBarControl::OnTimeout()
{
    // The text is read now, not at the edit: setText may have changed it meanwhile, and a blank
    // one is not reported.
    if (!text().trimmed().isEmpty())
        emit TextChanged(text());
}

void ZDSearchBarControl::OnButtonClicked()
{
    // setText does not cause textEdited, so OnTextEdited does not run here; the timer, the buttons
    // and the signal are handled by hand.
    timer->Stop();
    setText(QString());
    clearButton->hide();
    magnifierButton->show();
    emit SearchCleared();
}

bool ZDSearchBarControl::event(QEvent* e)
{
    if (e->type() == QEvent::FocusIn)
        emit ReceivedFocus(this);
    else if (e->type() == QEvent::FocusOut)
        emit LostFocus(this);
    // The base class handles the event after the signal, so receivers run before the field itself
    // has reacted.
    return QLineEdit::event(e);
}

void ZDSearchBarControl::showEvent(QShowEvent* e)
{
    QLineEdit::showEvent(e);
    // The tooltip is chosen on showing; participantSearch must be set before that to take effect.
    setToolTip(participantSearch ? Tr("APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS")
                                 : Tr("APP_STRINGS_ZUR_SEARCH_FOR_CONTACTS"));
    PlaceButtons();
    // isHidden asks for the button's own flag, which does not depend on whether its window is on
    // screen.
    if (clearButton->isHidden())
        magnifierButton->show();
}

void ZDSearchBarControl::StopAnimation()
{
    if (indicator->isVisible())
        indicator->hide();
    if (animation)
    {
        animation->stop();
        delete animation;
        // The null pointer tells resizeEvent and OnAnimationEnded that no sweep runs.
        animation = nullptr;
    }
}

void ZDSearchBarControl::AnimateResults(bool on)
{
    // A sweep asked for while one runs starts over, so that only one animation ever drives the strip.
    StopAnimation();
    if (!on)
        return;
    indicator->setStyleSheet(QString::fromLatin1(kRightbound));
    indicator->setGeometry(kIndicatorStart);
    indicator->show();
    animation = new QPropertyAnimation(indicator, "geometry");
    animation->setDuration(1500);
    animation->setStartValue(kIndicatorStart);
    // The end value is fixed here: at x = width() the strip has just left on the right. A new
    // width therefore needs a new animation.
    animation->setEndValue(QRect(width(), 27, 206, 3));
    animation->setEasingCurve(QEasingCurve::InOutCirc);
    connect(animation, &QPropertyAnimation::finished, this, &ZDSearchBarControl::OnAnimationEnded);
    // KeepWhenStopped leaves the object alive at the end of a pass, so that OnAnimationEnded can
    // turn it round and start it again.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void ZDSearchBarControl::OnAnimationEnded()
{
    if (!animation)
        return;
    // The direction is still that of the pass just finished; the strip's picture is changed
    // together with it.
    if (animation->direction() == QAbstractAnimation::Backward)
    {
        animation->setDirection(QAbstractAnimation::Forward);
        indicator->setStyleSheet(QString::fromLatin1(kRightbound));
    }
    else
    {
        animation->setDirection(QAbstractAnimation::Backward);
        indicator->setStyleSheet(QString::fromLatin1(kLeftbound));
    }
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void ZDSearchBarControl::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    PlaceButtons();
    if (animation)
        AnimateResults(true); // the sweep runs again across the new width
}
