/*
 * Draws either the conference's running time or the local time, with a clock face to its left. The
 * text is worked out from the current time at each paint, so the one-second timer only asks for
 * repaints and a late tick loses no time. In duration mode the text is empty unless that timer is
 * active, so StartTimer has to run before a duration appears.
 */
#include "source/callwindow/ZDConferenceTimeWidget.h"

#include <QLocale>
#include <QPainter>

#include "source/callwindow/ZDCallWindowControlsHost.h"

namespace {

// The clock face's middle in its 55 x 47 pictures (tb_clock.png, tb_timer.png), from their top.
constexpr double kFaceMiddle = 14.5;

}  // namespace

ZDConferenceTimeWidget::ZDConferenceTimeWidget()
    : ZDToolBarButton(20000, 0, QString(), QString()),
      clockIcon(QStringLiteral(":images/toolbar/tb_clock.png")),
      durationIcon(QStringLiteral(":images/toolbar/tb_timer.png")),
      repaintTimer(ZDMakeRepeatingTimer(this, 1000))
{
    connect(repaintTimer, &ZDTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ZDConferenceTimeWidget::StartTimer()
{
    repaintTimer->Start();
}

void ZDConferenceTimeWidget::StopTimer()
{
    repaintTimer->Stop();
}

QSize ZDConferenceTimeWidget::sizeHint() const
{
    // Constant, so a change of text or mode does not make the toolbar lay out its row again.
    return QSize(100, 47);
}

QString ZDConferenceTimeWidget::DisplayText() const
{
    const QDateTime now = ZDCallWindowNow();
    if (mode == 1) {
        if (!repaintTimer->IsActive())
            return QString();
        // 3725 seconds give 01:02:05. Two digits are a minimum, so 100 hours read 100:00:00.
        const qint64 s = conferenceStart.secsTo(now);
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600, 2, 10, QLatin1Char('0'))
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return QLocale().toString(now.time(), QLocale::ShortFormat);
}

void ZDConferenceTimeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    ZDToolBarButton::mouseReleaseEvent(event);
    mode = mode == 0 ? 1 : 0;
    emit ConferenceTimeWidgetChangd(mode);
    repaint();
}

void ZDConferenceTimeWidget::paintEvent(QPaintEvent*)
{
    const QString text = DisplayText();
    QPainter painter(this);
    painter.save();
    painter.setOpacity(opacity());
    if (text.isEmpty()) {
        painter.restore();
        return;
    }
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(63, 63, 63, 255));
    const QFontMetrics metrics = painter.fontMetrics();
    // The extra 20 pixels are room for the face before the text: in a width of 100, a 60-pixel
    // text gives tw 80, x 10 and a text start at 30.
    const int tw = metrics.horizontalAdvance(text) + 20;
    const int x = width() / 2 - tw / 2;
    const QRect textRect(QPoint(x + 20, height() - 38), QPoint(x + 104, height() - 9));
    // The face sits on the middle of the digits (the line is drawn from the rectangle's top, its
    // baseline an ascent below), whatever the text: it does not move as the time changes.
    const QRect digits = metrics.tightBoundingRect(QStringLiteral("0"));
    // digits.top() is negative, as it is measured from the baseline. With a text top of 9, an
    // ascent of 12 and a digit 9 high starting at -9, the middle is 16.5 and the icon's top 2.
    const double digitsMiddle = textRect.top() + metrics.ascent() + digits.top() + digits.height() / 2.0;
    const int iconTop = qRound(digitsMiddle - kFaceMiddle);
    (mode == 1 ? durationIcon : clockIcon).DrawImage(&painter, QRect(QPoint(x - 18, iconTop), QSize(55, 47)), opacity());
    painter.drawText(textRect, Qt::TextSingleLine, text);
    painter.restore();
}
