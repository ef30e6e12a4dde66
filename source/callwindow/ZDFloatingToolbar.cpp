/*
 * Shows a row of buttons in a frameless tool window that hides itself after a time without use, or
 * in an ordinary dialog that does not. ShowToolbar sets a deadline and starts a polling timer;
 * mouse moves seen by an application-wide event filter, a pointer resting on the toolbar or an
 * open drop-down push the deadline on, and the first poll past it calls HideToolbar. The flags
 * shown and hiding keep repeated calls from showing or hiding twice. Signals of buttons added
 * through Append are passed on as the toolbar's own, so a listener connects once.
 */
#include "source/callwindow/ZDFloatingToolbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QHideEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDToolBarButtonDivider.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

ZDFloatingToolbar::ZDFloatingToolbar(QWidget* parent, int width, int height, bool dialog, bool isPlain)
    : ZDWidget(parent), hintWidth(width), hintHeight(height), dialogMode(dialog), plain(isPlain)
{
    if (!dialogMode) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        setAttribute(Qt::WA_TranslucentBackground);
        // The toolbar appears during a call without taking the keyboard focus from the window in
        // use.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
    } else {
        // A plain dialog: X11 window managers list it on their task bars as any top-level window.
        setWindowFlags(Qt::Dialog);
        setWindowTitle(Tr("APP_STRINGS_ZUR_SELECT_SCREEN_TO_SHARE"));
        setFocusPolicy(Qt::StrongFocus);
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    }
    buttonsLayout = new QHBoxLayout;
    buttonsLayout->setObjectName(QStringLiteral("buttonsLayout"));
    buttonsLayout->setSpacing(0);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    setLayout(buttonsLayout);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Its own size, not the size Qt gives a window whose row may grow.
    resize(hintWidth, hintHeight);
    if (!plain) {
        background.load(QStringLiteral(":images/toolbar/floating_toolbar_bg.png"));
        highlight.load(QStringLiteral(":images/toolbar/tb_button_highlight.png"));
    }
    setObjectName(QStringLiteral("ZDFloatingToolbar"));
    // A plain toolbar gets no activity timer, so each later use of activityTimer to start or stop
    // it has to stay behind the same check.
    if (!plain) {
        activityTimer = ZDMakeRepeatingTimer(this, 500);
        connect(activityTimer, &ZDTimer::timeout, this, &ZDFloatingToolbar::OnActivityTimeOut);
    }
    // Mouse moves go to the button under the pointer, not to the toolbar, so they are watched at
    // the application. A dialog never hides by itself and needs no filter.
    if (!dialogMode)
        qApp->installEventFilter(this);
}

ZDFloatingToolbar::~ZDFloatingToolbar()
{
    // Done first, so that events caused by deleting the buttons no longer pass through this
    // object's filter.
    if (!dialogMode)
        qApp->removeEventFilter(this);
    // takeAt hands over the item but deleting an item does not delete its widget, so both are
    // deleted here. The item is out of the layout before its widget dies, so the layout cannot
    // delete it a second time.
    while (QLayoutItem* item = buttonsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    delete buttonsLayout;
    delete activityTimer;
}

void ZDFloatingToolbar::ShowToolbar(bool animate, int seconds)
{
    // Set before the check of shown, so a call on a visible toolbar still moves its deadline: 5
    // seconds at 10000 ms give 15000. The cast keeps the product from overflowing an int.
    hideDeadline = ZDCallWindowNowMs() + qint64(seconds) * 1000;
    // With seconds at 0 or below, the timer and the delay used for later extensions stay as they
    // were.
    if (!plain && seconds > 0) {
        hideDelay = seconds;
        activityTimer->Start();
    }
    if (shown)
        return;
    if (!animate) {
        SetOpacity(0.9);
        show();
        emit FloatingToolbarShown();
        shown = true;
        hiding = false;
        return;
    }
    shown = true;
    hiding = false;
    emit FloatingToolbarShown();
    // Append hid the buttons explicitly, and showing the window does not show such children, so
    // each is shown here, faint at first so that it does not flash up before the fade.
    for (int i = 0; i < buttonsLayout->count(); ++i)
        if (auto* button = qobject_cast<ZDToolBarButton*>(buttonsLayout->itemAt(i)->widget())) {
            button->SetOpacity(0.1);
            button->show();
        }
    opacityValue = 0.1;
    show();
    repaint();
    // The conference duration is drawn only while this timer runs.
    if (conferenceTimeWidget)
        conferenceTimeWidget->StartTimer();
    // Linear from 0.1 to 0.9, so the value is 0.5 after 75 ms. The animation deletes itself when
    // it ends, and as a child it goes with the toolbar if that is destroyed first.
    auto* animation = new QPropertyAnimation(this, "opacity");
    animation->setDuration(150);
    animation->setStartValue(0.1);
    animation->setEndValue(0.9);
    animation->setEasingCurve(QEasingCurve::Linear);
    connect(animation, &QPropertyAnimation::finished, this, &ZDFloatingToolbar::OnShowToolbarbackgroundDone);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZDFloatingToolbar::HideToolbar(bool animate)
{
    // hiding stays set after the toolbar has gone and only ShowToolbar clears it, so a second call
    // on a toolbar already hidden this way also ends here.
    if (hiding) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Hiding toolbar is called while another hiding process is taking place. ignoring"));
        return;
    }
    if (!plain)
        activityTimer->Stop();
    // Both flags change before hide() and the signal, which run their handlers at once; a receiver
    // that calls ShowToolbar from there is not turned away as already shown.
    hiding = true;
    shown = false;
    if (!animate) {
        hide();
        emit FloatingToolbarHidden();
        return;
    }
    if (conferenceTimeWidget)
        conferenceTimeWidget->StopTimer();
    // The window stays visible during the 100 ms fade; OnHideToolbarbackgroundDone hides it and
    // sends FloatingToolbarHidden afterwards.
    auto* animation = new QPropertyAnimation(this, "opacity");
    animation->setDuration(100);
    animation->setStartValue(0.9);
    animation->setEndValue(0.0);
    connect(animation, &QPropertyAnimation::finished, this, &ZDFloatingToolbar::OnHideToolbarbackgroundDone);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

ZDToolBarButton* ZDFloatingToolbar::Append(ZDToolBarButton* button, const QString& toolTip)
{
    if (!button) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("button generated NULL. ignoring add request."));
        return nullptr;
    }
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // The layout makes the button a child of the toolbar, which owns it from here on.
    buttonsLayout->addWidget(button);
    button->setToolTip(toolTip);
    connect(button, &ZDToolBarButton::ButtonClicked, this, &ZDFloatingToolbar::OnButtonClicked);
    connect(button, &ZDToolBarButton::SendDropDownMessage, this, &ZDFloatingToolbar::OnSendDropDownMessage);
    connect(button, &ZDToolBarButton::MouseIn, this, &ZDFloatingToolbar::OnMouseIn);
    connect(button, &ZDToolBarButton::MouseOut, this, &ZDFloatingToolbar::OnMouseOut);
    connect(button, &ZDToolBarButton::DropDownActive, this, &ZDFloatingToolbar::OnDropDownActive);
    connect(button, &ZDToolBarButton::DropDownInActive, this, &ZDFloatingToolbar::OnDropDownInActive);
    // A new button takes no room in the row until it is shown explicitly.
    button->hide();
    return button;
}

ZDToolBarButton* ZDFloatingToolbar::AddButton(unsigned int buttonId, unsigned int buttonStateId, const QString& toolTip,
                                              const QString& normalImage, const QString& pressedImage)
{
    return Append(new ZDToolBarButton(buttonId, buttonStateId, normalImage, pressedImage), toolTip);
}

ZDLectureStatusButton* ZDFloatingToolbar::AddLectureStatusButton(unsigned int buttonId, unsigned int buttonStateId,
                                                                 const QString& toolTip, const QString& normalImage,
                                                                 const QString& pressedImage)
{
    // The cast holds because Append returns the very pointer it was given.
    return static_cast<ZDLectureStatusButton*>(
        Append(new ZDLectureStatusButton(buttonId, buttonStateId, normalImage, pressedImage), toolTip));
}

// Dividers do not go through Append: they get no tooltip or signal connections and are not hidden
// when added.
void ZDFloatingToolbar::AddDivider(unsigned int buttonId, int width, const QColor& colour, bool opaque)
{
    auto* divider = new ZDToolBarButtonDivider(buttonId, width, colour);
    // Qt then does not clear the area before painting, so this suits only a divider that paints
    // all of its pixels.
    if (opaque)
        divider->setAttribute(Qt::WA_OpaquePaintEvent);
    divider->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    buttonsLayout->addWidget(divider);
}

// Added without Append, so its clicks are not forwarded as ButtonClicked; only its change of mode
// is passed on.
ZDConferenceTimeWidget* ZDFloatingToolbar::AddConferenceTimeWidget()
{
    conferenceTimeWidget = new ZDConferenceTimeWidget;
    conferenceTimeWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    buttonsLayout->addWidget(conferenceTimeWidget);
    conferenceTimeWidget->setToolTip(
        Tr("APP_STRINGS_ZUR_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK"));
    conferenceTimeWidget->SetConferenceStartTime(conferenceStart);
    conferenceTimeWidget->hide();
    connect(conferenceTimeWidget, &ZDConferenceTimeWidget::ConferenceTimeWidgetChangd, this,
            &ZDFloatingToolbar::ConferenceTimeWidgetChangd);
    return conferenceTimeWidget;
}

void ZDFloatingToolbar::SetConferenceTimeWidgetMode(int mode)
{
    // Without a clock item the call does nothing; the mode is not kept for one added later.
    if (conferenceTimeWidget)
        conferenceTimeWidget->SetMode(mode);
}

ZDToolBarButton* ZDFloatingToolbar::GetButton(unsigned int buttonId) const
{
    for (int i = 0; i < buttonsLayout->count(); ++i) {
        // An item without a widget, or with one of another type, gives null here and is skipped.
        // The first button with the id wins, and null is returned when there is none.
        auto* button = qobject_cast<ZDToolBarButton*>(buttonsLayout->itemAt(i)->widget());
        if (button && button->ButtonId() == buttonId)
            return button;
    }
    return nullptr;
}

void ZDFloatingToolbar::HideButtons()
{
    for (int i = 0; i < buttonsLayout->count(); ++i)
        if (auto* button = qobject_cast<ZDToolBarButton*>(buttonsLayout->itemAt(i)->widget()))
            button->hide();
}

void ZDFloatingToolbar::SetOpacity(double value)
{
    for (int i = 0; i < buttonsLayout->count(); ++i)
        if (auto* button = qobject_cast<ZDToolBarButton*>(buttonsLayout->itemAt(i)->widget()))
            button->SetOpacity(value * 1.25);
    repaint();
    opacityValue = value;
    repaint();
}

void ZDFloatingToolbar::SetHighlightRect(const QRect& rect)
{
    highlightRect = rect;
    repaint();
}

void ZDFloatingToolbar::OnDoneDestroyFadeout()
{
    hide();
    // Deferred, so the object outlives the signal delivery that may be calling this slot.
    deleteLater();
}

void ZDFloatingToolbar::OnButtonClicked(unsigned int buttonId, unsigned int buttonStateId)
{
    emit ButtonClicked(buttonId, buttonStateId);
}

void ZDFloatingToolbar::OnSendDropDownMessage(ZDToolBarButtonMessage message)
{
    emit SendDropDownMessage(message);
}

void ZDFloatingToolbar::OnShowToolbarbackgroundDone() {}

void ZDFloatingToolbar::OnHideToolbarbackgroundDone()
{
    // Hidden before the signal, so receivers find the toolbar already gone.
    hide();
    emit FloatingToolbarHidden();
}

void ZDFloatingToolbar::OnMouseIn(ZDToolBarButton*) {}

void ZDFloatingToolbar::OnMouseOut(ZDToolBarButton*) {}

void ZDFloatingToolbar::OnDropDownActive(ZDToolBarButtonDropDown*)
{
    // One flag serves all buttons, so the last report received decides.
    dropDownActive = true;
}

void ZDFloatingToolbar::OnDropDownInActive(ZDToolBarButtonDropDown*)
{
    dropDownActive = false;
}

void ZDFloatingToolbar::OnActivityTimeOut()
{
    const qint64 now = ZDCallWindowNowMs();
    // At the deadline itself nothing happens yet: with 15000 and polls every 500 ms, the poll at
    // 15000 returns and the one at 15500 goes on.
    if (!(hideDeadline < now) || dialogMode)
        return;
    // The toolbar's own place on the screen, wherever it stands and whatever the screens.
    const QRect own(mapToGlobal(QPoint(0, 0)), size());
    // A resting pointer sends no mouse moves, so its position is polled too; an open drop-down
    // counts wherever the pointer is. With a delay of 5, a poll at 15500 moves the deadline to
    // 20500.
    if (own.contains(QCursor::pos()) || dropDownActive) {
        hideDeadline = now + qint64(hideDelay) * 1000;
        return;
    }
    HideToolbar(false);
}

bool ZDFloatingToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // This runs for every event in the GUI thread, so the cheap type test comes first;
    // isWidgetType makes the cast below valid, since windows that are not widgets receive mouse
    // moves too.
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // isAncestorOf is true only within the same window, so moves over a separate window owned
        // by the toolbar do not count here.
        if (widget == this || isAncestorOf(widget))
            hideDeadline = ZDCallWindowNowMs() + qint64(hideDelay) * 1000;
    }
    // The base returns false, so the filter only watches and each event still reaches its
    // receiver.
    return QObject::eventFilter(watched, event);
}

void ZDFloatingToolbar::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    QRect r(QPoint(0, 0), size());
    if (!plain)
        background.DrawImage(&painter, r, opacityValue);
    painter.setOpacity(opacityValue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255), Qt::SolidPattern));
    // Leaves the edge of the background picture visible around the white panel: a 600 x 47 toolbar
    // gets a panel of 590 x 35 at (5, 5). A dialog is filled to its edges.
    if (!dialogMode)
        r.adjust(5, 5, -5, -7);
    painter.drawRects(&r, 1);
    painter.restore();
}

void ZDFloatingToolbar::hideEvent(QHideEvent* event)
{
    ZDWidget::hideEvent(event);
    // Hidden behind the toolbar's back (a plain hide, its owner hidden): the next ShowToolbar
    // must show it again, not take it for shown. The window system's own hides come back alone.
    if (!event->spontaneous())
        shown = false;
}

void ZDFloatingToolbar::closeEvent(QCloseEvent* event)
{
    if (dialogMode) {
        emit FrameCloseButtonClicked();
        // An ignored close event keeps the dialog open; whoever receives the signal decides what
        // happens to it.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
