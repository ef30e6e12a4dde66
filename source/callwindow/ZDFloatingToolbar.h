// ZDFloatingToolbar: a small top-level window holding one row of toolbar buttons that fades in
// and out over another window (the call window's floating, lecture-status and screen-selection
// toolbars). It passes its buttons' clicks and drop-down messages on, and hides itself once the
// pointer has neither moved over it nor rested on it for the hide delay (checked every 500 ms),
// unless one of its drop-downs is open. Not in dialog mode it watches the application's mouse
// moves (an ancestor test per move). A Qt::Tool window, which the window manager keeps off the
// task list. GUI thread only.
#pragma once

#include <QDateTime>
#include <QHBoxLayout>

#include "source/callwindow/ZDConferenceTimeWidget.h"
#include "source/callwindow/ZDToolBarButton.h"
#include "source/contacts/ZDTimerSource.h"

class ZDLectureStatusButton;
class ZDToolBarButtonDropDown;

class ZDFloatingToolbar : public ZDWidget
{
    Q_OBJECT
    Q_PROPERTY(QRect highlightRect READ HighlightRect WRITE SetHighlightRect)
    Q_PROPERTY(double opacity READ Opacity WRITE SetOpacity)

public:
    ZDFloatingToolbar(QWidget* parent, int width, int height, bool dialogMode, bool plain);
    ~ZDFloatingToolbar() override;

    // Shows (faded in with animate) and keeps it up at least seconds; on a shown toolbar only
    // the deadline (and with seconds > 0 the delay and the activity timer) is refreshed.
    void ShowToolbar(bool animate, int seconds);
    // Hides (faded out with animate); ignored while a hide runs.
    void HideToolbar(bool animate);
    ZDToolBarButton* AddButton(unsigned int buttonId, unsigned int buttonStateId, const QString& toolTip,
                               const QString& normalImage, const QString& pressedImage);
    ZDLectureStatusButton* AddLectureStatusButton(unsigned int buttonId, unsigned int buttonStateId,
                                                  const QString& toolTip, const QString& normalImage,
                                                  const QString& pressedImage);
    void AddDivider(unsigned int buttonId, int width, const QColor& colour, bool opaque);
    ZDConferenceTimeWidget* AddConferenceTimeWidget();
    void SetConferenceTimeWidgetMode(int mode);
    void SetConferenceStartTime(const QDateTime& start) { conferenceStart = start; }
    ZDToolBarButton* GetButton(unsigned int buttonId) const;
    void HideButtons();
    QDateTime GetConferenceStartTime() const { return conferenceStart; }
    void SetOpacity(double value);
    double Opacity() const { return opacityValue; }
    QRect HighlightRect() const { return highlightRect; }
    void SetHighlightRect(const QRect& rect);

    bool IsShown() const { return shown; }
    bool IsHiding() const { return hiding; }
    bool DropDownIsActive() const { return dropDownActive; }
    QDateTime HideDeadline() const { return QDateTime::fromMSecsSinceEpoch(hideDeadline); }
    bool ActivityTimerRunning() const { return activityTimer && activityTimer->IsActive(); }

    QSize sizeHint() const override { return QSize(hintWidth, hintHeight); }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void ButtonClicked(unsigned int buttonId, unsigned int buttonStateId);
    void SendDropDownMessage(ZDToolBarButtonMessage message);
    void FloatingToolbarHidden();
    void ConferenceTimeWidgetChangd(ZDConferenceTimeWidgetMode newMode);
    void FrameCloseButtonClicked();
    void FloatingToolbarShown();

public slots:
    void OnDoneDestroyFadeout();
    void OnButtonClicked(unsigned int buttonId, unsigned int buttonStateId);
    void OnSendDropDownMessage(ZDToolBarButtonMessage message);
    void OnShowToolbarbackgroundDone();
    void OnHideToolbarbackgroundDone();
    void OnMouseIn(ZDToolBarButton* button);
    void OnMouseOut(ZDToolBarButton* button);
    void OnDropDownActive(ZDToolBarButtonDropDown* dropDown);
    void OnDropDownInActive(ZDToolBarButtonDropDown* dropDown);
    void OnActivityTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    ZDToolBarButton* Append(ZDToolBarButton* button, const QString& toolTip);

private:
    QRect highlightRect;
    double opacityValue = 1.0;
    QHBoxLayout* buttonsLayout;
    bool hiding = false;
    bool shown = false;
    QDateTime conferenceStart;
    ZDConferenceTimeWidget* conferenceTimeWidget = nullptr;
    ZDImage background;
    ZDImage highlight;
    bool dropDownActive = false;
    qint64 hideDeadline = 0;  // milliseconds since the epoch; 0: none
    ZDTimer* activityTimer = nullptr;
    int hideDelay = 5;
    int hintWidth, hintHeight;
    bool dialogMode;
    bool plain;
};
