/*
 * Implements the popups that hang above toolbar buttons, from the shared window with its pointer
 * to the volume and microphone sliders. Showing and hiding are reported by signals, which the
 * owning button forwards. The slider popups hold no audio state of their own: they send query and
 * level messages through SendMessage, and the answers come in through SetLevel and SetEnergy. A
 * repeating timer drives the queries while the popup is visible.
 */
#include "source/callwindow/ZDToolBarButtonDropDown.h"

#include <QEvent>
#include <QPainter>
#include <QPolygon>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/shell/ZDLog.h"

ZDToolBarButtonDropDown::ZDToolBarButtonDropDown(QWidget* parent) : ZDWidget(parent)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    ZDWidget::RemoveDropShadow(this);
}

// A hook for subclasses that fill themselves on opening. ShowDropDown calls it before reading the
// size, so an override may resize the drop-down.
void ZDToolBarButtonDropDown::Setup(int) {}

bool ZDToolBarButtonDropDown::event(QEvent* event)
{
    const bool handled = ZDWidget::event(event);
    // Repeated on each show, as the size and the pointer's offset may have changed since the last
    // one.
    if (event->type() == QEvent::Show)
        ShapeToOpaquePixels(this);
    return handled;
}

void ZDToolBarButtonDropDown::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit DropDownActive(this);
}

void ZDToolBarButtonDropDown::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit DropDownInActive(this);
}

// Closing a visible widget also hides it, so DropDownInActive can arrive twice for one closing;
// receivers must cope with that.
void ZDToolBarButtonDropDown::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    emit DropDownInActive(this);
}

void ZDToolBarButtonDropDown::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    hide();
}

// Draws a white triangle in the bottom 20 rows, its tip on the lower edge. With width 100, height
// 200 and offset 30 the tip is at (80, 200) and the base runs from (70, 180) to (90, 180).
void ZDToolBarButtonDropDown::PaintPointer(QPainter& painter)
{
    const double c = width() * 0.5 + arrowOffset;
    const int h = height();
    painter.setRenderHints(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255)));
    QPolygon triangle;
    triangle << QPoint(int(c), h) << QPoint(int(c - 10), h - 20) << QPoint(int(c + 10), h - 20) << QPoint(int(c), h);
    painter.drawPolygon(triangle);
}

void ZDToolBarButtonDropDown::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    PaintPointer(painter);
}

// ---------------------------------------------------------------------------------------------

ZDToolBarButtonDropDownSliderAndConfig::ZDToolBarButtonDropDownSliderAndConfig(QWidget* parent)
    : ZDToolBarButtonDropDown(parent),
      background(new QPixmap(QStringLiteral(":images/toolbar/tb_dropdown_slider_config.png"))),
      energyStrip(new QPixmap(QStringLiteral(":images/toolbar/tb_dropdown_slider_energy_strip.png"))),
      slider(new QSlider(Qt::Vertical, this)),
      configButton(new ZDImageButton(this)),
      updateTimer(ZDMakeRepeatingTimer(this, 300))
{
    // The controls sit at fixed coordinates, so ShowDropDown must not shrink this one to fit; it
    // may still shift it sideways.
    SetKeepOnScreen(false);
    setFixedSize(background->width(), background->height() + 20);
    slider->setObjectName(QStringLiteral("EnergySlider"));
    slider->setRange(0, 65535);
    slider->setGeometry(16, 28, 26, 123);
    configButton->setObjectName(QStringLiteral("SliderDropDownConfCogButton"));
    configButton->SetImages(QStringLiteral(":images/toolbar/tb_dropdown_slider_config_cog_reg.png"),
                            QStringLiteral(":images/toolbar/tb_dropdown_slider_config_cog_press.png"));
    // The 30 rows of the cog button end exactly where the pointer's 20 rows begin.
    configButton->setGeometry(0, height() - 50, 58, 30);
    connect(configButton, &QAbstractButton::clicked, this, &ZDToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked);
    connect(slider, &QSlider::valueChanged, this, &ZDToolBarButtonDropDownSliderAndConfig::OnSliderValueChange);
    connect(updateTimer, &ZDTimer::timeout, this, &ZDToolBarButtonDropDownSliderAndConfig::OnUpdateTimerTick);
}

ZDToolBarButtonDropDownSliderAndConfig::~ZDToolBarButtonDropDownSliderAndConfig()
{
    // Pixmaps are not QObjects and need deleting by hand; the slider and the cog button are
    // children and go with the widget.
    delete background;
    delete energyStrip;
}

void ZDToolBarButtonDropDownSliderAndConfig::Send(int type, int value)
{
    ZDToolBarButtonMessage message;
    message.type = type;
    message.value = value;
    emit SendMessage(message);
}

void ZDToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked()
{
    Send(ZD_TB_MSG_CONFIGURE);
}

void ZDToolBarButtonDropDownSliderAndConfig::OnSliderValueChange(int value)
{
    // Stops the echo from SetLevel, which stores the level before moving the slider. Only a value
    // that differs from the stored one is sent on as a change.
    if (value == level)
        return;
    level = value;
    slider->setValue(value);
    update();
    OnLevelChanged(value);
}

// show() and hide() both come through here, so the timer polls only while the drop-down is up.
void ZDToolBarButtonDropDownSliderAndConfig::setVisible(bool visible)
{
    if (visible)
        updateTimer->Start();
    else
        updateTimer->Stop();
    QWidget::setVisible(visible);
}

void ZDToolBarButtonDropDownSliderAndConfig::SetKnobVisible(bool visible)
{
    if (!slider) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NULL slider, Can't set visibility."));
        return;
    }
    slider->setVisible(visible);
}

// Store first, then move the slider: in the other order OnSliderValueChange would send the value
// back as a user's change. Keep value within 0 to 65535, since the slider clamps anything else and
// the clamped value would no longer match level.
void ZDToolBarButtonDropDownSliderAndConfig::SetLevel(int value)
{
    level = value;
    slider->setValue(value);
    update();
}

void ZDToolBarButtonDropDownSliderAndConfig::SetEnergy(int value)
{
    energy = value;
    update();
}

// The lower edge stays at y 150 while the top moves down as the energy value rises: 0 gives the
// full 120 pixels, 50 gives 60 and 100 gives none. Values above 100 would make the height
// negative.
QRectF ZDToolBarButtonDropDownSliderAndConfig::EnergyRect() const
{
    const int e = int(energy * 1.2);
    return QRectF(26.0, 30 + e, 6.0, 120 - e);
}

void ZDToolBarButtonDropDownSliderAndConfig::paintEvent(QPaintEvent* event)
{
    ZDToolBarButtonDropDown::paintEvent(event);
    QPainter painter(this);
    painter.setOpacity(1.0);
    painter.setRenderHints(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Stops above the bottom 20 rows, which belong to the pointer painted by the base class.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 21)));
    painter.drawPixmap(0, 0, *background);
    if (slider->isEnabled())
        painter.drawPixmap(EnergyRect(), *energyStrip, QRectF(energyStrip->rect()));
}

// ---------------------------------------------------------------------------------------------

ZDToolBarButtonDropDownVolume::ZDToolBarButtonDropDownVolume(QWidget* parent)
    : ZDToolBarButtonDropDownSliderAndConfig(parent)
{
}

// One counter for all volume drop-downs. It starts at 100 so that the very first tick asks for the
// level.
int& ZDToolBarButtonDropDownVolume::SharedTicks()
{
    static int ticks = 100;
    return ticks;
}

void ZDToolBarButtonDropDownVolume::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Send(ZD_TB_MSG_QUERY_SPEAKER_LEVEL);
}

void ZDToolBarButtonDropDownVolume::OnLevelChanged(int value)
{
    Send(ZD_TB_MSG_SPEAKER_LEVEL, value);
}

void ZDToolBarButtonDropDownVolume::OnUpdateTimerTick()
{
    Send(ZD_TB_MSG_QUERY_SPEAKER_ENERGY);
    // After that first query the level is asked for every 100 ticks, about 30 seconds at 300 ms
    // each, while the energy is asked for on every tick.
    if (++SharedTicks() >= 100) {
        SharedTicks() = 0;
        Send(ZD_TB_MSG_QUERY_SPEAKER_LEVEL);
    }
}

ZDToolBarButtonDropDownMic::ZDToolBarButtonDropDownMic(QWidget* parent) : ZDToolBarButtonDropDownSliderAndConfig(parent)
{
    SetKnobVisible(true);
}

void ZDToolBarButtonDropDownMic::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Asks at once, so the slider need not wait 300 ms for the first tick.
    Send(ZD_TB_MSG_QUERY_MIC_LEVEL);
}

void ZDToolBarButtonDropDownMic::OnLevelChanged(int value)
{
    Send(ZD_TB_MSG_MIC_LEVEL, value);
}

void ZDToolBarButtonDropDownMic::OnUpdateTimerTick()
{
    Send(ZD_TB_MSG_QUERY_MIC_ENERGY);
    // Unlike the volume drop-down, the level is queried on every tick, so a gain changed elsewhere
    // is picked up quickly.
    Send(ZD_TB_MSG_QUERY_MIC_LEVEL);
}
