/*
 * Paints a small image, switches it on and off from a repeating timer, and shows a tooltip from a
 * second timer started when the mouse enters. Show, hide, enter and leave events start and stop
 * these timers. Painting asks ImageDrawn, which leaves the image out only while a blink timer
 * exists and the phase is hidden, so stopping the blink brings the image back at the next paint
 * whatever the phase was.
 */
#include "source/callwindow/ZDCallWindowWidget.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include "source/callwindow/ZDCallWindowControlsHost.h"


ZDCallWindowWidget::ZDCallWindowWidget(const QString& imagePath, const QString& toolTip, QWidget* parent,
                                       int interval, bool whenShown)
    : QWidget(parent), image(new QImage(imagePath)), toolTipTimer(ZDMakeTimer(this)), blinkWhenShown(whenShown),
      toolTipText(toolTip), blinkInterval(interval)
{
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // With a parent the widget stays embedded in it; without one, Qt::Tool makes it a top-level
    // tool window.
    if (!parent)
        flags |= Qt::Tool;
    setWindowFlags(flags);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    toolTipTimer->SetInterval(250);
    connect(toolTipTimer, &ZDTimer::timeout, this, &ZDCallWindowWidget::OnToolTipTimerTick);
}

ZDCallWindowWidget::~ZDCallWindowWidget()
{
    StopBlinkTimer();
    toolTipTimer->Stop();
    delete image;
}

void ZDCallWindowWidget::Blink(int times)
{
    blinkTimes = times;
    StartBlinkTimer();
}

void ZDCallWindowWidget::StartBlinkTimer()
{
    // Blink on a running blink therefore replaces only the limit, which is then compared with the
    // ticks already counted.
    if (blinkTimer)
        return;
    blinkTimer = ZDMakeRepeatingTimer(this, blinkInterval);
    connect(blinkTimer, &ZDTimer::timeout, this, &ZDCallWindowWidget::OnTimerTick);
    blinkTimer->Start();
    blinkCounter = 0;
}

void ZDCallWindowWidget::StopBlinkTimer()
{
    if (!blinkTimer)
        return;
    blinkTimer->Stop();
    // It may be the sender of the tick that ends the blink.
    blinkTimer->deleteLater();
    blinkTimer = nullptr;
}

void ZDCallWindowWidget::SetImage(const QString& path)
{
    delete image;
    image = new QImage(path);
}

QSize ZDCallWindowWidget::sizeHint() const
{
    return image->size().isValid() ? image->size() : QSize(0, 0);
}

void ZDCallWindowWidget::OnTimerTick()
{
    hiddenPhase = !hiddenPhase;
    ++blinkCounter;
    repaint();
    // With a limit of 2, ticks 1 and 2 hide and show the image; tick 3 passes the limit, ends the
    // blink and leaves the image shown. A limit of 0 never ends here.
    if (blinkTimes != 0 && blinkCounter > blinkTimes) {
        StopBlinkTimer();
        hiddenPhase = false;
        repaint();
    }
}

void ZDCallWindowWidget::OnToolTipTimerTick()
{
    if (!QToolTip::isVisible())
        QToolTip::showText(QCursor::pos(), toolTipText, this);
}

void ZDCallWindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (blinkWhenShown)
        StartBlinkTimer();
}

void ZDCallWindowWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    StopBlinkTimer();
}

void ZDCallWindowWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    toolTipTimer->Start();
}

void ZDCallWindowWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    toolTipTimer->Stop();
}

void ZDCallWindowWidget::mousePressEvent(QMouseEvent*)
{
    // The base handler is not called, so the press stays accepted and does not go on to the
    // parent.
    emit Clicked();
}

void ZDCallWindowWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (ImageDrawn()) {
        painter.fillRect(rect(), QBrush(Qt::transparent, Qt::SolidPattern));
        painter.drawImage(QPoint(0, 0), *image);
    } else {
        painter.setBackground(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.eraseRect(event->rect());
    }
}
