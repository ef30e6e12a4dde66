// ZDConferenceTimeWidget: the clock item of the floating toolbar (button 20000): how long the
// conference has lasted ("hh:mm:ss") or the local time in the locale's short format, with a small
// clock face before it, centred on the digits; a click switches between the two and says so. Repainted every second while its
// timer runs; the duration is not drawn while it is stopped. GUI thread only.
#pragma once

#include <QDateTime>

#include "source/callwindow/ZDToolBarButton.h"
#include "source/contacts/ZDTimerSource.h"

using ZDConferenceTimeWidgetMode = int;  // 1 conference duration, 0 clock

class ZDConferenceTimeWidget : public ZDToolBarButton
{
    Q_OBJECT

public:
    ZDConferenceTimeWidget();

    void StartTimer();
    void StopTimer();
    bool TimerRunning() const { return repaintTimer->IsActive(); }
    ZDConferenceTimeWidgetMode Mode() const { return mode; }
    void SetMode(ZDConferenceTimeWidgetMode newMode) { mode = newMode; }
    void SetConferenceStartTime(const QDateTime& start) { conferenceStart = start; }
    // What the widget draws now; empty when it draws nothing.
    QString DisplayText() const;
    QSize sizeHint() const override;

signals:
    void ConferenceTimeWidgetChangd(ZDConferenceTimeWidgetMode newMode);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ZDImage clockIcon;
    ZDImage durationIcon;
    ZDConferenceTimeWidgetMode mode = 1;
    QDateTime conferenceStart;
    ZDTimer* repaintTimer;
};
