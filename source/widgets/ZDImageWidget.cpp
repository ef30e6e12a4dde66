/*
 * Paints images as widgets and as a button whose look follows its state. Setters fill the image
 * slots, mouse events update the hover flags, and paintEvent picks the images from those flags and
 * the button's down and enabled state. A slot may hold an image the button made or one the caller
 * lends; the owned list tells them apart and decides what gets deleted. Rotation is applied
 * through the painter's transform, with the pivot taken from the image's natural size.
 */
#include "source/widgets/ZDImageWidget.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>

ZDImageWidget::ZDImageWidget(QWidget* parent) : ZDWidget(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZDImageWidget::SetImage(const QString& path)
{
    // No repaint is requested here, unlike in SetRotation; a new image appears with the next
    // paint.
    image.load(path);
}

void ZDImageWidget::SetRotation(int degrees)
{
    rotation = degrees;
    repaint();
}

void ZDImageWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QSize natural = image.size();
    // Moves the origin to the pivot, turns, and moves back. For a 100x40 image the pivot is (50,
    // 20), which is the widget's middle when the widget has the image's size.
    painter.translate(natural.width() / 2.0, natural.height() / 2.0);
    painter.rotate(rotation);
    painter.translate(-natural.width() / 2.0, -natural.height() / 2.0);
    image.DrawImage(&painter, rect(), 1.0);
    painter.restore();
}

ZDImageButton::ZDImageButton(QWidget* parent) : QAbstractButton(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_MouseTracking);
    setText(QString());
}

ZDImageButton::~ZDImageButton()
{
    // Lent images are not in the list and stay untouched.
    qDeleteAll(owned);
}

// Fills a slot with an image the button must delete. If the slot held a lent image, removeOne
// finds nothing and the pointer is merely overwritten.
void ZDImageButton::Own(ZDImage*& slot, ZDImage* image)
{
    // A replaced image of the button's own goes at once: a button whose images change at every
    // click (a mute toggle) must not grow.
    if (slot && owned.removeOne(slot))
        delete slot;
    owned.append(image);
    slot = image;
}

void ZDImageButton::SetImages(const QString& normal, const QString& tap, const QString& disabled)
{
    Own(normalImage, new ZDImage(normal));
    Own(tapImage, new ZDImage(tap));
    // An empty path leaves the disabled image set earlier in place.
    if (!disabled.isEmpty())
        Own(disabledImage, new ZDImage(disabled));
}

void ZDImageButton::SetImagesShared(ZDImage* normal, ZDImage* tap, ZDImage* disabled)
{
    // Images of the button's own that are displaced here stay in the owned list until the
    // destructor. The caller must keep the lent ones alive as long as the button can paint them.
    normalImage = normal;
    tapImage = tap;
    disabledImage = disabled;
}

void ZDImageButton::SetPressedImage(const QString& path)
{
    Own(pressedImage, new ZDImage(path));
}

void ZDImageButton::SetHotAreaImages(const QString& normal, const QString& active, const QRect& area)
{
    Own(hotNormalImage, new ZDImage(normal));
    Own(hotActiveImage, new ZDImage(active));
    hotArea = area;
}

void ZDImageButton::SetTextColor(const QString& colourName)
{
    textColor = colourName;
}

void ZDImageButton::SetOpacity(double value)
{
    opacityValue = value;
    repaint();
}

QSize ZDImageButton::sizeHint() const
{
    return normalImage && !normalImage->isNull() ? normalImage->size() : QSize(120, 20);
}

QSize ZDImageButton::minimumSizeHint() const
{
    return sizeHint();
}

// Advances the loader by one step of 5 degrees. 355 + 5 reaches 360 and wraps to 0, so a full turn
// takes 72 calls.
void ZDImageButton::OnLoaderImageRotation()
{
    loaderAngle += 5;
    if (loaderAngle >= 360)
        loaderAngle = 0;
    drawnRotation = loaderAngle;
    repaint();
}

void ZDImageButton::OnResetImageRotation()
{
    // Only the drawn angle is reset; loaderAngle goes on from where it was. After a reset at 90
    // the image is upright, and the next step draws it at 95.
    drawnRotation = 0;
}

void ZDImageButton::mousePressEvent(QMouseEvent* event)
{
    QAbstractButton::mousePressEvent(event);
    // The base class has changed the down state by now, so this paint shows it at once.
    repaint();
}

void ZDImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
    repaint();
}

void ZDImageButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    UpdateHover();
}

void ZDImageButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    UpdateHover();
}

void ZDImageButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    UpdateHover();
}

// Works from the global cursor position, so enter, leave and move events can share it. The two
// flags are never both true: inside the hot area inHotArea wins and hover is off. A repaint is
// asked for only when one of them changes.
void ZDImageButton::UpdateHover()
{
    const bool wasHover = hover, wasInHotArea = inHotArea;
    const QPoint cursor = QCursor::pos();
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    if (global.contains(cursor)) {
        const QRect hotGlobal = hotArea.isNull() ? QRect() : QRect(mapToGlobal(hotArea.topLeft()), hotArea.size());
        // An empty rectangle contains no point, so without a hot area this is false.
        inHotArea = hotGlobal.contains(cursor);
        hover = !inHotArea;
    } else {
        hover = inHotArea = false;
    }
    if (hover != wasHover || inHotArea != wasInHotArea)
        update();
}

void ZDImageButton::paintEvent(QPaintEvent*)
{
    if (!normalImage)
        return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QSize natural = normalImage->size();
    const int w = natural.width(), h = natural.height();
    // Centres the image at its natural size: in a button 100 wide, an image 40 wide starts at 50 -
    // 20 = 30.
    const QRect target(width() / 2 - w / 2, height() / 2 - h / 2, w, h);
    painter.setOpacity(opacityValue);
    painter.translate(w / 2.0, h / 2.0);
    painter.rotate(drawnRotation);
    painter.translate(-w / 2.0, -h / 2.0);
    // Without a disabled image a disabled button falls through to the other looks. The 0.4 takes
    // the place of opacityValue, since DrawImage sets the opacity anew.
    if (!isEnabled() && disabledImage) {
        disabledImage->DrawImage(&painter, target, 0.4);
    } else if (isDown() || hover) {
        if (tapImage)
            tapImage->DrawImage(&painter, target, opacityValue);
        // The pressed image goes over the tap image, so it must be drawn second.
        if (isDown() && pressedImage)
            pressedImage->DrawImage(&painter, target, opacityValue);
    } else {
        normalImage->DrawImage(&painter, target, opacityValue);
    }
    // Drawn over whichever state image came before, and only when both hot images are set.
    if (hotNormalImage && hotActiveImage)
        (inHotArea ? hotActiveImage : hotNormalImage)->DrawImage(&painter, target, opacityValue);
    // The caption is drawn last, on top, and under the same rotation and opacityValue as set
    // above.
    if (!text().isEmpty()) {
        painter.setFont(font());
        const QSize textSize = painter.fontMetrics().size(Qt::TextSingleLine, text());
        painter.setPen(QColor(textColor));
        painter.drawText(QRect(w / 2 - textSize.width() / 2, height() / 2 - textSize.height() / 2, textSize.width(),
                               textSize.height()),
                         Qt::TextSingleLine, text());
    }
}

ZDSpecialEffectParentWidget::ZDSpecialEffectParentWidget(QWidget* parent, QWidget* secondWidget)
    : QWidget(parent), second(secondWidget)
{
    // The overlay itself stays a target for mouse events and does not let them through to what
    // lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    Q_UNUSED(active);
    Q_UNUSED(second);
}
