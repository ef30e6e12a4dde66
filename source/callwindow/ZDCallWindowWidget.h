// ZDCallWindowWidget: the call window's small status image (secure connection, recording, alarm
// ...): one image on a transparent background that can blink a given number of times, shows its
// tooltip after the mouse rests on it for 250 ms and reports every press as Clicked (ZDHLayout,
// the share rows' layout, is the desktop helpers'). GUI thread only.
#pragma once

#include <QHBoxLayout>
#include <QImage>
#include <QWidget>

#include "source/contacts/ZDTimerSource.h"
#include "source/os/ZDDesktopHelpers.h"

class QCheckBox;

class ZDCallWindowWidget : public QWidget
{
    Q_OBJECT

public:
    ZDCallWindowWidget(const QString& imagePath, const QString& toolTip, QWidget* parent, int blinkInterval,
                       bool blinkWhenShown);
    ~ZDCallWindowWidget() override;

    // Blinks for that many ticks (0: until hidden); a running blink keeps its counter.
    void Blink(int times);
    void StartBlinkTimer();
    // Replaces the image; no repaint of its own.
    void SetImage(const QString& path);

    bool Blinking() const { return blinkTimer != nullptr; }
    bool HiddenPhase() const { return hiddenPhase; }
    int BlinkCounter() const { return blinkCounter; }
    // Whether the next paint draws the image.
    bool ImageDrawn() const { return !(blinkTimer && hiddenPhase); }
    QSize sizeHint() const override;

signals:
    void Clicked();

public slots:
    void OnTimerTick();
    void OnToolTipTimerTick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void StopBlinkTimer();

    QImage* image;
    ZDTimer* blinkTimer = nullptr;
    ZDTimer* toolTipTimer;
    bool hiddenPhase = false;
    bool blinkWhenShown;
    QString toolTipText;
    int blinkTimes = 0;
    int blinkCounter = 0;
    int blinkInterval;
};
