/*
 * Animates and paints a dial from three numbers shared by the timer tick and the painting.
 * SetValue stores the target and starts the timer; each tick then moves the shown value, raises
 * the peak if needed and repaints. Painting works out the angles afresh from those numbers and
 * leaves out a picture that did not load.
 */
#include "source/callstatus/ZDCallStatisticsWindowCPUGuage.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

namespace {

// The painter rotates about its origin, so the origin moves to the picture's centre, (75, 75) for
// 150 x 150, and back afterwards. Without save and restore the needle's turn would add to the peak
// mark's.
void DrawTurned(QPainter& painter, const QImage& image, double degrees)
{
    if (image.isNull())
        return;
    painter.save();
    painter.translate(image.width() / 2.0, image.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-image.width() / 2.0, -image.height() / 2.0);
    painter.drawImage(0, 0, image);
    painter.restore();
}

}  // namespace

ZDCallStatisticsWindowCPUGuage::ZDCallStatisticsWindowCPUGuage(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      timer(new QTimer(this)),
      background(new QImage(QStringLiteral(":/images/stats_cpu_gauge_bk.png"))),
      needle(new QImage(QStringLiteral(":/images/stats_cpu_gauge_hand.png"))),
      peakMarker(new QImage(QStringLiteral(":/images/stats_cpu_gauge_bug.png")))
{
    // Premultiplied once, so that no paint converts them again.
    for (QImage* image : {background, needle, peakMarker})
        if (!image->isNull())
            image->convertTo(QImage::Format_ARGB32_Premultiplied);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    timer->setInterval(kTickMs);
    connect(timer, &QTimer::timeout, this, &ZDCallStatisticsWindowCPUGuage::OnTimerTick);
}

ZDCallStatisticsWindowCPUGuage::~ZDCallStatisticsWindowCPUGuage()
{
    delete background;
    delete needle;
    delete peakMarker;
    if (timer->isActive())
        timer->stop();
    delete timer;
}

// Leaves the timer alone: if it is running, its next tick finds shown equal to target, stops it
// and repaints.
void ZDCallStatisticsWindowCPUGuage::Reset()
{
    target = shown = peak = 0;
}

void ZDCallStatisticsWindowCPUGuage::SetValue(int value)
{
    target = value;
    timer->start();
}

bool ZDCallStatisticsWindowCPUGuage::Moving() const
{
    return timer->isActive();
}

void ZDCallStatisticsWindowCPUGuage::OnTimerTick()
{
    // Going from 0 to 40 takes 41 ticks, about two seconds: 40 move the needle and the last one
    // stops the timer.
    if (shown < target)
        ++shown;
    else if (shown > target)
        --shown;
    else
        timer->stop();
    if (shown > peak)
        peak = shown;
    repaint();
}

void ZDCallStatisticsWindowCPUGuage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(0, 0, width(), height(), QBrush(Qt::transparent));
    if (!background->isNull())
        painter.drawImage(0, 0, *background);
    DrawTurned(painter, *needle, NeedleAngle());
    DrawTurned(painter, *peakMarker, PeakAngle());
}
