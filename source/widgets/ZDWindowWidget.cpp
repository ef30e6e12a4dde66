/*
 * Ties a top-level window's placement to overridden Qt events: the first setVisible(true) places
 * the window before the base class shows it, and each hide or close writes the rectangle back.
 * Both directions use the object name as the key, so it has to be set before the first show. A
 * shake is a chain in which the end of one animation starts the next. The controlled variant
 * stores each state of its controller before passing it to a virtual handler.
 */
#include "source/widgets/ZDWindowWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "source/os/ZDScreenSaver.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"

namespace {

// Each move counts from where the window is at that moment, not from the start. The sum is 0: a
// window at x = 100 goes to 90, 110, 90, 110, 90 and back to 100.
const int kShakeMoves[] = {-10, 20, -20, 20, -20, 10};

}  // namespace

ZDWindowWidget::ZDWindowWidget(QWidget* parent) : ZDWidget(parent), delayTimer(new QTimer)
{
    setAttribute(Qt::WA_AlwaysShowToolTips);
    delayTimer->setSingleShot(true);
    connect(delayTimer.data(), &QTimer::timeout, this, &ZDWindowWidget::OnDelayedAndFiltered);
}

ZDWindowWidget::~ZDWindowWidget()
{
    delayTimer->stop();
    // The animation has no parent, since the constructor's first argument is only its target, so
    // it is deleted here; after a finished shake the pointer is null.
    delete shakeAnimation;
}

// Each call drops the time already waited: calls at 0, 100 and 200 ms with a delay of 300 give one
// timeout, at about 500 ms.
void ZDWindowWidget::RestartDelayTimer(int milliseconds)
{
    delayTimer->stop();
    delayTimer->setInterval(milliseconds);
    delayTimer->start();
}

void ZDWindowWidget::StopDelayTimer()
{
    delayTimer->stop();
}

void ZDWindowWidget::SaveWindowBounds()
{
    if (!rememberBounds || objectName().isEmpty())
        return;
    const QRect bounds = geometry();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Window %1 - X:%2 - Y:%3 - W:%4 - H:%5")
                            .arg(objectName())
                            .arg(bounds.x())
                            .arg(bounds.y())
                            .arg(bounds.width())
                            .arg(bounds.height()));
    ZDSettingsWriteValue(objectName(), QStringLiteral("bounds"), bounds);
}

QRect ZDWindowWidget::ReadWindowBounds() const
{
    const QVariant stored = ZDSettingsReadValue(objectName(), QStringLiteral("bounds"));
    return stored.isValid() ? stored.toRect() : QRect();
}

void ZDWindowWidget::RestoreWindowBounds()
{
    if (!rememberBounds)
        return;
    const QRect stored = objectName().isEmpty() ? QRect() : ReadWindowBounds();
    if (stored.isNull())
        CenterOnScreen(this);
    else
        setGeometry(stored);
}

void ZDWindowWidget::showEvent(QShowEvent* event)
{
    ZDWidget::showEvent(event);
}

void ZDWindowWidget::setVisible(bool visible)
{
    // Hiding a window that was never shown also leaves here with firstShowDone still false, so its
    // first real show is still placed.
    if (!visible || firstShowDone) {
        ZDWidget::setVisible(visible);
        return;
    }
    RestoreWindowBounds();
    // One screen has to hold the whole rectangle: on a single screen 1920 wide, a window 200 wide
    // at x = 1870 would reach 2070 and is centred.
    bool fits = false;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(geometry()))
            fits = true;
    if (!fits)
        CenterOnScreen(this);
    firstShowDone = true;
    ZDWidget::setVisible(visible);
}

void ZDWindowWidget::hideEvent(QHideEvent* event)
{
    SaveWindowBounds();
    ZDWidget::hideEvent(event);
}

void ZDWindowWidget::closeEvent(QCloseEvent* event)
{
    SaveWindowBounds();
    ZDWidget::closeEvent(event);
}

void ZDWindowWidget::resizeEvent(QResizeEvent* event)
{
    ZDWidget::resizeEvent(event);
    event->accept();
}

void ZDWindowWidget::paintEvent(QPaintEvent* event)
{
    ZDWidget::paintEvent(event);
    static bool painted = false;
    if (!painted) {
        painted = true;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("First window painted"));
    }
}

void ZDWindowWidget::CenterOnScreen(QWidget* widget)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!widget || !screen)
        return;
    // The origin is added because the primary screen need not start at 0. A window 1000 wide on a
    // screen 800 wide gets the offset -100.
    const QRect area = screen->geometry();
    widget->move(area.x() + (area.width() - widget->width()) / 2, area.y() + (area.height() - widget->height()) / 2);
}

void ZDWindowWidget::Shake(int step)
{
    if (step == 0) {
        shakeStep = 0;
        delete shakeAnimation;
        shakeAnimation = new QPropertyAnimation(this, "geometry");
        connect(shakeAnimation, &QPropertyAnimation::finished, this, &ZDWindowWidget::OnShakeAnimationFinished);
        shakeAnimation->setDuration(20);
    }
    if (step >= 0 && step <= 5 && shakeAnimation) {
        const QRect from = geometry();
        shakeAnimation->setStartValue(from);
        shakeAnimation->setEndValue(from.translated(kShakeMoves[step], 0));
        shakeAnimation->start();
    } else if (step >= 6) {
        // This runs inside the animation's own finished signal, so deletion waits for the event
        // loop; deleting at once would destroy the sender while it emits.
        shakeAnimation->deleteLater();
        shakeAnimation = nullptr;
        shakeStep = 0;
        emit ShakeFinished();
    }
}

void ZDWindowWidget::OnShakeAnimationFinished()
{
    // Steps 1 to 5 play the next move; after the sixth move the counter reaches 6 and Shake()
    // releases the animation and reports the end.
    Shake(++shakeStep);
}

void ZDWindowWidget::OnToggleOSXFullScreen()
{
    emit ToggleOSXFullScreen();
}

void ZDWindowWidget::OnCommandWClicked()
{
    HandleCommandW();
}

void ZDWindowWidget::OnDelayedAndFiltered()
{
    HandleDelayedAndFiltered();
}

void ZDWindowWidget::BringToFront(QWidget* widget)
{
    if (!widget)
        return;
    if (widget->isMinimized()) {
        widget->showNormal();
    } else if (widget->isVisible() && widget->isMaximized()) {
        // showNormal() would clear the maximised state, so a window visible in that state is shown
        // maximised again.
        widget->showMaximized();
    } else {
        widget->showNormal();
    }
    QApplication::setActiveWindow(widget);
    widget->activateWindow();
    widget->raise();
}

void ZDWindowWidget::ForceToTop(QWidget* widget)
{
    // Stacks the window above the others without giving it the focus.
    if (widget && widget->windowHandle())
        widget->windowHandle()->raise();
}

void ZDWindowWidget::SetWidgetEnabled(QWidget* widget, bool enabled)
{
    if (!widget)
        return;
    widget->setEnabled(enabled);
    widget->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// When the flag changes on a visible window, Qt hides it, so the caller has to show it again.
void ZDWindowWidget::SetStayOnTop(QWidget* widget, bool on)
{
    if (widget)
        widget->setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

ZDControlledWindowWidget::ZDControlledWindowWidget(QWidget* parent, QObject* controllerObject)
    : ZDWindowWidget(parent), controller(controllerObject)
{
    if (!controllerObject)
        return;
    // The controller is known only as a QObject, so signals are matched by their text at run time:
    // a changed signature still compiles but no longer connects.
    connect(controllerObject, SIGNAL(SigPortalStateChanged(ZDControllerPortalState)), this,
            SLOT(OnPortalStateChanged(ZDControllerPortalState)));
    connect(controllerObject, SIGNAL(ActionStateChanged(ZDControllerActionState)), this,
            SLOT(OnActionStateChanged(ZDControllerActionState)));
    actionState = ZDControllerActionState(controllerObject->property("actionState").toInt());
    portalState = ZDControllerPortalState(controllerObject->property("portalState").toInt());
}

ZDLanguage ZDControlledWindowWidget::GetLanguage() const
{
    // Read anew on each call; the QPointer turns null when the controller is destroyed, and the
    // answer is then ZD_LANGUAGE_NONE.
    return controller ? ZDLanguage(controller->property("language").toInt()) : ZD_LANGUAGE_NONE;
}

void ZDControlledWindowWidget::OnPortalStateChanged(ZDControllerPortalState state)
{
    portalState = state;
    HandlePortalStateChanged(state);
}

void ZDControlledWindowWidget::OnActionStateChanged(ZDControllerActionState state)
{
    actionState = state;
    HandleActionStateChanged(state);
}

void ZDControlledWindowWidget::OnLanguageChanged(ZDLanguage)
{
    HandleLanguageChanged();
}

bool ZDWindowWidget::SuppressScreenSaver(bool on)
{
    return ZDSuppressScreenSaver(on);
}

void ZDWindowWidget::SetUpLeastForm(QWidget* window, const char* objectName, const QString& title, const QString& text)
{
    window->setObjectName(QLatin1String(objectName));
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(text, window);
    label->setObjectName(QStringLiteral("leastFormText"));
    label->setWordWrap(true);
    layout->addWidget(label);
}
