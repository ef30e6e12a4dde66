// The base of every top-level window: its bounds are saved at each hide and close under the
// window's object name ("<name>/bounds") and restored on its first show (centred when nothing is
// stored or the rectangle fits no screen); it can shake; it has a single-shot delay timer for work
// done once after a burst of changes. ZDControlledWindowWidget also follows the controller's
// portal and action states. GUI thread only.
#pragma once

#include <QPointer>
#include <QSharedPointer>

#include "source/shell/ZDControllerStates.h"
#include "source/shell/ZDLanguage.h"
#include "source/widgets/ZDImage.h"

class QPropertyAnimation;
class QTimer;

class ZDWindowWidget : public ZDWidget
{
    Q_OBJECT

public:
    explicit ZDWindowWidget(QWidget* parent = nullptr);
    ~ZDWindowWidget() override;

    void RestartDelayTimer(int milliseconds);
    void StopDelayTimer();
    virtual void SaveWindowBounds();
    void RestoreWindowBounds();
    // The stored rectangle, or the null rectangle (QRect()) when nothing is stored.
    QRect ReadWindowBounds() const;
    void SetRememberBounds(bool on) { rememberBounds = on; }
    // Step 0 starts a shake: six 20 ms moves (-10, +20, -20, +20, -20, +10 px) ending where it began.
    void Shake(int step);

    static void CenterOnScreen(QWidget* widget);
    static void BringToFront(QWidget* widget);
    // Raises the window without activating it.
    static void ForceToTop(QWidget* widget);
    static void SetWidgetEnabled(QWidget* widget, bool enabled);
    static void SetStayOnTop(QWidget* widget, bool on);
    // Keeps the screen saver off (true) or lets it run again (false); see ZDScreenSaver.h.
    static bool SuppressScreenSaver(bool on);
    // A window whose content is still to come: its object name (under which its bounds are
    // kept), a title and a line saying what it will hold.
    static void SetUpLeastForm(QWidget* window, const char* objectName, const QString& title, const QString& text);

signals:
    void ToggleOSXFullScreen();
    void ShakeFinished();

public slots:
    void OnShakeAnimationFinished();
    void OnToggleOSXFullScreen();
    void OnCommandWClicked();
    void OnDelayedAndFiltered();

protected:
    virtual void HandleDelayedAndFiltered() {}
    virtual void HandleCommandW() { close(); }

    // The first show restores the bounds before the window is mapped, so the window manager
    // places it there.
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The first paint of any window in the process is logged ("First window painted"): the
    // start-up's end as the user sees it.
    void paintEvent(QPaintEvent* event) override;

private:
    bool rememberBounds = true;
    QPropertyAnimation* shakeAnimation = nullptr;
    int shakeStep = 0;
    bool firstShowDone = false;
    QSharedPointer<QTimer> delayTimer;
};

class ZDControlledWindowWidget : public ZDWindowWidget
{
    Q_OBJECT

public:
    // With a controller (any object with the signals SigPortalStateChanged and ActionStateChanged
    // and the properties portalState, actionState and language): follows its states from now on.
    ZDControlledWindowWidget(QWidget* parent, QObject* controller);
    ZDLanguage GetLanguage() const;
    ZDControllerPortalState GetPortalState() const { return portalState; }
    ZDControllerActionState GetActionState() const { return actionState; }

public slots:
    void OnPortalStateChanged(ZDControllerPortalState state);
    void OnActionStateChanged(ZDControllerActionState state);
    void OnLanguageChanged(ZDLanguage language);

protected:
    virtual void HandlePortalStateChanged(ZDControllerPortalState) {}
    virtual void HandleActionStateChanged(ZDControllerActionState) {}
    virtual void HandleLanguageChanged() {}

private:
    ZDControllerPortalState portalState = ZD_CONTROLLER_PORTAL_STATE_NONE;
    ZDControllerActionState actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
    QPointer<QObject> controller;
};
