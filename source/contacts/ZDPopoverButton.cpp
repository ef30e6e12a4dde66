/*
 * Draws a button from a background picture chosen by its state, with a text label laid over it.
 * The sized constructors measure one text, show another and pass the resulting rectangle to
 * SetupGeometryAndContent, which applies the minimum size and places the label. Clicks come in by
 * two routes, through the button's own mouse handlers or through the label's Clicked signal, and
 * the two emit different signals.
 */
#include "source/contacts/ZDPopoverButton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "source/shell/ZDLog.h"

// The empty body leaves the press accepted, so it is not passed up to the button. A press on the
// label therefore does not switch the button to its pressed picture.
void ZDClickableLabel::mousePressEvent(QMouseEvent*) {}

void ZDClickableLabel::mouseReleaseEvent(QMouseEvent*)
{
    emit Clicked();
}

ZDPopoverButton::ZDPopoverButton(QWidget* parent, int x, int y, const QString& labelText, const QString& measureText)
    : ZDWidget(parent)
{
    Construct();
    text = labelText;
    const QSize s = getTextExtent(measureText);
    // QRect counts both corners, so +19 and +9 add 20 and 10 pixels, the margins of 10 and 5 on
    // both sides. A measured text of 100 by 24 gives a button of 120 by 34 with the label at
    // exactly 100 by 24.
    SetupGeometryAndContent(QRect(QPoint(x, y), QPoint(x + s.width() + 19, y + s.height() + 9)), 10, 5);
}

ZDPopoverButton::ZDPopoverButton(QWidget* parent, const QRect& minimumRect, const QString& labelText,
                                 const QString& measureText)
    : ZDWidget(parent)
{
    Construct();
    text = labelText;
    // The minimums must be stored before SetupGeometryAndContent runs, as it reads them from the
    // members.
    minimumWidth = minimumRect.width();
    minimumHeight = minimumRect.height();
    const QSize s = getTextExtent(measureText);
    const int x = minimumRect.x();
    const int y = minimumRect.y();
    SetupGeometryAndContent(QRect(QPoint(x, y), QPoint(x + s.width() + 19, y + s.height() + 9)), 10, 5);
}

ZDPopoverButton::ZDPopoverButton(QWidget* parent) : ZDWidget(parent)
{
    Construct();
}

ZDPopoverButton::~ZDPopoverButton()
{
    delete customImage;
}

void ZDPopoverButton::Construct()
{
    setCursor(Qt::PointingHandCursor);
    label = new ZDClickableLabel(this);
    connect(label, &ZDClickableLabel::Clicked, this, &ZDPopoverButton::OnLabelClicked);
    internalContact.entityID = QString("");
}

// Used for measuring only. It is 2 pixels larger than LabelFont, which leaves the shown text some
// spare room.
QFont ZDPopoverButton::MeasureFont()
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(19);
    font.setWeight(QFont::Light); // weight 25 of the old 0-99 scale
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont ZDPopoverButton::LabelFont()
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(17);
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QSize ZDPopoverButton::getTextExtent(const QString& measured)
{
    const QFontMetrics metrics(MeasureFont());
    const QSize size(metrics.horizontalAdvance(measured), metrics.height());
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("** String --%1--  width: %2").arg(measured).arg(size.width()));
    return size;
}

// With a minimum of 150 by 40, a rectangle of 120 by 34 is first raised to 120 by 40 and then,
// being too narrow, set to 150 by 40. The label is placed again after each step so that its
// margins h and v stay the same.
void ZDPopoverButton::SetupGeometryAndContent(QRect r, int h, int v)
{
    if (r.height() < minimumHeight)
        r.setBottom(r.top() + minimumHeight - 1);
    setGeometry(r);
    label->setGeometry(h, v, r.width() - 2 * h, r.height() - 2 * v);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("** Setting initial new Width: %1  Height: %2").arg(r.width()).arg(r.height()));
    if (r.width() < minimumWidth)
    {
        setGeometry(r.x(), r.y(), minimumWidth, minimumHeight);
        label->setGeometry(h, v, minimumWidth - 2 * h, minimumHeight - 2 * v);
        ZD_LOG(ZD_LOG_DEBUG,
               QStringLiteral("** Setting updated Width: %1 height: %2").arg(minimumWidth).arg(minimumHeight));
    }
    label->setFont(LabelFont());
    label->setStyleSheet(QStringLiteral("QLabel {color : #ffffff;}"));
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->show();
}

// Keeps the current rectangle and does not measure the new text, so a longer one has to fit the
// width chosen earlier.
void ZDPopoverButton::SetText(const QString& value)
{
    text = value;
    SetupGeometryAndContent(geometry(), 10, 5);
    update();
}

void ZDPopoverButton::SetActive(bool on)
{
    active = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A disabled label gets no mouse events and so can't emit Clicked; the active tests in the
    // mouse handlers cover the rest of the button.
    label->setEnabled(on);
    update();
}

// The button takes ownership of the image and deletes it on replacement or in the destructor, so
// the caller must not delete it. Passing the same pointer again only moves the picture, and null
// keeps the old one.
void ZDPopoverButton::SetCustomImage(ZDImage* image, const QRect& rect)
{
    if (!image)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null image"));
        return;
    }
    if (image != customImage)
        delete customImage;
    customImage = image;
    customImageRect = rect;
    update();
}

QString ZDPopoverButton::BackgroundImage() const
{
    if (!active)
        return QStringLiteral(":/images/FavoritesWindow-4-2014/btn_green_disabled.png");
    return pressed ? QStringLiteral(":/images/FavoritesWindow-4-2014/btn_green_tap.png")
                   : QStringLiteral(":/images/FavoritesWindow-4-2014/btn_green.png");
}

void ZDPopoverButton::mousePressEvent(QMouseEvent*)
{
    if (!active)
        return;
    pressed = true;
    update();
}

void ZDPopoverButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!active)
        return;
    pressed = false;
    update();
    // Both signals go out for a click outside the label, while OnLabelClicked emits just one of
    // them. The contact pointer points into this button, so it is valid only as long as the button
    // lives, and a slot on clicked must not delete the button directly.
    emit clicked();
    emit clickedWithInternalContact(&internalContact);
}

void ZDPopoverButton::leaveEvent(QEvent* event)
{
    pressed = false;
    update();
    ZDWidget::leaveEvent(event);
}

// Which signal goes out depends on whether internalContact has been given an entity ID, so
// listeners must connect to the one that matches how the button is set up.
void ZDPopoverButton::OnLabelClicked()
{
    if (!internalContact.entityID.isEmpty())
        emit clickedWithInternalContact(&internalContact);
    else
        emit clicked();
}

void ZDPopoverButton::paintEvent(QPaintEvent* event)
{
    ZDWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    // Chosen anew at each paint, which is why the state changes above only need to call update().
    ZDImage background(BackgroundImage());
    background.DrawImage(&painter, QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1)), 1.0);
    if (customImage)
        customImage->DrawImage(&painter, customImageRect, 1.0);
    painter.restore();
}

void ZDPopoverButton::resizeEvent(QResizeEvent* event)
{
    ZDWidget::resizeEvent(event);
    // The 20 is twice the horizontal margin of 10 used in SetupGeometryAndContent; the two must
    // change together. The label keeps its height.
    label->resize(width() - 20, label->height());
}
