// What the two pads share: their pop-up window set-up, their buttons and their painting.
#pragma once

#include <QPainter>
#include <QPushButton>
#include <QWidget>

namespace ZDPadSupport {

// A frameless, stays-on-top pop-up with a translucent background.
inline void SetUpPopup(QWidget* pad)
{
    pad->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    pad->setAttribute(Qt::WA_NoSystemBackground);
    pad->setAttribute(Qt::WA_TranslucentBackground);
}

// A flat, shown push button of the pad at the place, its click connected to the slot.
template <typename Pad, typename Slot>
QPushButton* AddButton(Pad* pad, const char* name, const QRect& place, Slot slot)
{
    auto* button = new QPushButton(pad);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->show();
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(place);
    QObject::connect(button, &QPushButton::clicked, pad, slot);
    return button;
}

// The background image unscaled at the top-left corner.
inline void PaintBackground(QWidget* pad, const QImage& background)
{
    QPainter painter(pad);
    painter.save();
    painter.drawImage(QPoint(0, 0), background);
    painter.restore();
}

}  // namespace ZDPadSupport
