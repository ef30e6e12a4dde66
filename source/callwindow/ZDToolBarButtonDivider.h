// ZDToolBarButtonDivider: a thin vertical line between groups of a floating toolbar's buttons.
// ZDLectureStatusButton: a toolbar button that shows a text over its image and clicks only for
// left releases in a 40 x 40 zone at its lower right. GUI thread only.
#pragma once

#include "source/callwindow/ZDToolBarButton.h"

class ZDToolBarButtonDivider : public ZDToolBarButton
{
    Q_OBJECT

public:
    ZDToolBarButtonDivider(unsigned int buttonId, int width, const QColor& colour);
    QSize sizeHint() const override { return QSize(lineWidth + 2, 47); }
    // The line as drawn, in the divider's coordinates.
    QLine Line() const { return QLine(int(width() * 0.5), 6, int(width() * 0.5), height() - 9); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineWidth;
    QColor colour;
};

class ZDLectureStatusButton : public ZDToolBarButton
{
    Q_OBJECT

public:
    ZDLectureStatusButton(unsigned int buttonId, unsigned int stateId, const QString& normalImage,
                          const QString& pressedImage);
    // The click zone, both corners inclusive.
    QRect ClickZone() const { return QRect(QPoint(width() - 55, height() - 53), QPoint(width() - 16, height() - 14)); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
