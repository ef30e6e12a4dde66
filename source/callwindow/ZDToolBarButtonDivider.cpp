/*
 * Adapts the toolbar button in two ways: one variant paints a line in place of an image, the other
 * draws text and narrows the area that clicks. Both keep the base class's state and signal
 * handling.
 */
#include "source/callwindow/ZDToolBarButtonDivider.h"

#include <QMouseEvent>
#include <QPainter>

#include "source/shell/ZDLog.h"

// The width only feeds sizeHint; the line itself is drawn with a one pixel pen.
ZDToolBarButtonDivider::ZDToolBarButtonDivider(unsigned int buttonId, int width, const QColor& lineColour)
    : ZDToolBarButton(buttonId, 0, QString(), QString()), lineWidth(width), colour(lineColour)
{
}

void ZDToolBarButtonDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setOpacity(opacity());
    painter.setPen(colour);
    painter.drawLine(Line());
    painter.restore();
}

ZDLectureStatusButton::ZDLectureStatusButton(unsigned int buttonId, unsigned int stateId, const QString& normalImage,
                                             const QString& pressedImage)
    : ZDToolBarButton(buttonId, stateId, normalImage, pressedImage)
{
    // Having a label is what makes the base class paint the text.
    CreateTextLabel();
}

void ZDLectureStatusButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!controlEnabled) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("control disabled - button id - %1").arg(ButtonId()));
        return;
    }
    if (event->button() != Qt::LeftButton) {
        ZDImageButton::mouseReleaseEvent(event);
        return;
    }
    // For a 300 x 100 button the zone runs from (245, 47) to (284, 86).
    if (ClickZone().contains(event->position().toPoint())) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("under mouse"));
        ZDToolBarButton::mouseReleaseEvent(event);
    } else {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("not under mouse"));
    }
}
