/*
 * Keeps a button's list of states and turns mouse input into clicks, state changes or an opened
 * drop-down. Each paint lends the current state's image pair to the image button base, so changing
 * state takes only a new index and a repaint. stateIndex and stateId describe the same entry and
 * must change together, as in SetState and AdvanceState. A left press in the arrow zone opens the
 * drop-down, while an accepted release elsewhere advances the state and then reports the click.
 * Messages from the drop-down pass back out through the button.
 */
#include "source/callwindow/ZDToolBarButton.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/shell/ZDLog.h"

namespace {

// The caller owns the state and both its images; the button's destructor frees all three.
ZDToolBarButtonState* MakeState(unsigned int id, const QString& normal, const QString& pressed)
{
    auto* state = new ZDToolBarButtonState;
    state->normal = new ZDImage(normal);
    state->pressed = new ZDImage(pressed);
    state->id = id;
    return state;
}

}  // namespace

ZDToolBarButton::ZDToolBarButton(unsigned int id, unsigned int state, const QString& normalImage,
                                 const QString& pressedImage)
    : ZDImageButton(nullptr), buttonId(id), stateId(state)
{
    qRegisterMetaType<ZDToolBarButtonMessage>();
    if (!normalImage.isEmpty() && !pressedImage.isEmpty())
        SetImages(normalImage, pressedImage);
    // Added even when the paths are empty, as for a divider, so index 0 is valid from construction
    // on.
    states.push_back(MakeState(state, normalImage, pressedImage));
    flash = QSharedPointer<ZDToolBarButtonFlash>::create();
    flash->normalPath = normalImage;
    flash->pressedPath = pressedImage;
    flash->normal = QSharedPointer<QImage>::create();
    flash->pressed = QSharedPointer<QImage>::create();
    if (!normalImage.isEmpty())
        flash->normal->load(normalImage);
    if (!pressedImage.isEmpty())
        flash->pressed->load(pressedImage);
    setAttribute(Qt::WA_MouseTracking);
}

ZDToolBarButton::~ZDToolBarButton()
{
    // The image button only borrows the states' images.
    SetImagesShared(nullptr, nullptr, nullptr);
    // The label is created without a parent, so Qt would not delete it with the button.
    delete textLabel;
    for (ZDToolBarButtonState* state : states) {
        delete state->normal;
        delete state->pressed;
        delete state;
    }
}

// The order of adding is the order in which a cycling button steps through its states.
void ZDToolBarButton::AddState(unsigned int id, const QString& normalImage, const QString& pressedImage)
{
    states.push_back(MakeState(id, normalImage, pressedImage));
}

// With duplicate identifiers the first match wins. A disabled state can still be selected here,
// since only AdvanceState reads the enabled flag.
bool ZDToolBarButton::SetState(unsigned int id)
{
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i]->id == id) {
            stateIndex = unsigned(i);
            stateId = id;
            repaint();
            return true;
        }
    return false;
}

void ZDToolBarButton::EnableState(bool enable, unsigned int id)
{
    ZD_LOG(ZD_LOG_DEBUG, (enable ? QStringLiteral("Enabling tool bar state %1") : QStringLiteral("Disabling tool bar state %1")).arg(id));
    for (ZDToolBarButtonState* state : states)
        if (state->id == id)
            state->enabled = enable;
}

void ZDToolBarButton::AddDropDown(ZDToolBarButtonDropDown* drop, bool showArrow)
{
    if (!drop) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error: Null DropDown provided"));
        return;
    }
    dropDown = drop;
    // Hidden before the signals are connected, so this hide sends no DropDownInActive through the
    // button.
    dropDown->hide();
    connect(dropDown, &ZDToolBarButtonDropDown::SendMessage, this, &ZDToolBarButton::OnDropDownMessage);
    connect(dropDown, &ZDToolBarButtonDropDown::DropDownActive, this, &ZDToolBarButton::DropDownActive);
    connect(dropDown, &ZDToolBarButtonDropDown::DropDownInActive, this, &ZDToolBarButton::DropDownInActive);
    // Without the arrow InArrowZone is false everywhere: presses are then plain clicks, and the
    // drop-down opens only through ShowDropDown or ToggleDropDown.
    if (showArrow) {
        arrowShown = true;
        SetHotAreaImages(QStringLiteral(":images/toolbar/tb_arrow_reg.png"),
                         QStringLiteral(":images/toolbar/tb_arrow_press.png"), ArrowZone());
    }
}

// Centres the drop-down over the button with its lower edge 8 pixels above it, then corrects for
// the screen edges. For a 40 pixel wide button at global (500, 900) and a 100 x 200 drop-down, the
// anchor is (520, 900) and the rectangle starts at (471, 692).
void ZDToolBarButton::ShowDropDown(int source)
{
    if (!dropDown)
        return;
    dropDownShown = true;
    dropDown->Setup(source);
    // The pointer is painted in the bottom 20 rows, hence the extra height. A drop-down with a
    // fixed size, such as the slider one, already includes them and is not changed by the resize.
    dropDown->resize(dropDown->width(), dropDown->height() + 20);
    const int wd = dropDown->width(), hd = dropDown->height();
    const QPoint p = mapToGlobal(QPoint(int(width() * 0.5), 0));
    QRect r(int(p.x() - wd * 0.5 + 1.0), p.y() - hd - 8, wd, hd);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all the rectangle is tested against itself, so it fits and is shown
    // uncorrected.
    const QRect s = screen ? screen->availableGeometry() : r;
    dropDown->move(r.topLeft());
    if (s.contains(r)) {
        dropDown->SetArrowOffset(0);
        dropDown->show();
        return;
    }
    // Remembered because the pointer must still aim at the button after the drop-down shifts. On a
    // screen ending at x 1919, a 100 pixel wide drop-down at 1850 moves to 1820; its centre goes
    // from 1900 to 1870, so the arrow offset becomes 30.
    const int oldCentre = int(r.left() + r.width() * 0.5);
    if (r.width() > s.width()) {
        if (dropDown->KeepOnScreen()) {
            r.setLeft(s.left());
            r.setRight(s.right());
        }
    } else if (r.left() < s.left()) {
        r.moveLeft(s.left());
    } else if (r.right() > s.right()) {
        r.moveRight(s.right());
    }
    // setTop keeps the bottom edge and reduces the height, so the drop-down does not slide down
    // over the button.
    if (r.top() < s.top() && dropDown->KeepOnScreen())
        r.setTop(s.top());
    dropDown->SetArrowOffset(oldCentre - int(r.left() + r.width() * 0.5));
    dropDown->setGeometry(r);
    dropDown->show();
}

void ZDToolBarButton::HideDropDown()
{
    if (dropDown && dropDown->isVisible())
        dropDown->hide();
    dropDownShown = false;
}

// The button's own flag decides, not visibility. A drop-down that has closed itself still counts
// as opened, so the next call only clears the flag and returns true.
bool ZDToolBarButton::ToggleDropDown(bool hideOnly)
{
    if (dropDown && dropDownShown) {
        if (dropDown->isVisible())
            dropDown->hide();
        dropDownShown = false;
        return true;
    }
    if (hideOnly || !dropDown)
        return false;
    ShowDropDown(0);
    return true;
}

void ZDToolBarButton::SetBadgeVisible(bool visible)
{
    badgeVisible = visible;
    repaint();
}

// Overrides an earlier SetBadgeVisible: a count of zero or less hides the badge, any other shows
// it.
void ZDToolBarButton::SetBadgeCount(int count)
{
    badgeCount = count;
    badgeVisible = count > 0;
    repaint();
}

void ZDToolBarButton::SetBadgePosition(int x, int y)
{
    badgeX = x;
    badgeY = y;
}

// Both corners are inclusive, giving a 10 x 10 box. At the default position (5, 5) a count of 7 is
// drawn from (10, 6) to (19, 15); a count of 12 shows "9+" and starts 2 pixels further left, at
// (8, 6), to make room.
QRect ZDToolBarButton::BadgeTextRect() const
{
    const int d = badgeCount > 9 ? 2 : 0;
    return QRect(QPoint(badgeX + 5 - d, badgeY + 1), QPoint(badgeX + 14 - d, badgeY + 10));
}

void ZDToolBarButton::CreateTextLabel()
{
    if (!textLabel)
        textLabel = new QLabel;
}

// The text is stored in any case, but paintEvent draws it only when a label exists.
void ZDToolBarButton::SetText(const QString& value)
{
    text = value;
    if (textLabel) {
        textLabel->setText(value);
        textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        textLabel->setWordWrap(true);
        textLabel->setTextFormat(Qt::PlainText);
        QFont font(QStringLiteral("Avenir LT Com"));
        font.setPixelSize(19);
        font.setWeight(QFont::Light);
        font.setStyleStrategy(QFont::PreferAntialias);
        textLabel->setFont(font);
        textLabel->setStyleSheet(QStringLiteral("QLabel {color : #535353;}"));
    }
    repaint();
}

// The message is a copy, so it can be stamped with the button's id here; a drop-down need not know
// which button it hangs on.
void ZDToolBarButton::OnDropDownMessage(ZDToolBarButtonMessage message)
{
    message.buttonId = buttonId;
    emit SendDropDownMessage(message);
}

void ZDToolBarButton::OnFlash()
{
    if (!flash->flashing) {
        repaint();
        return;
    }
    flash->phase = (flash->phase + 1) % 2;
    repaint();
    QTimer::singleShot(flash->interval, this, &ZDToolBarButton::OnFlash);
}

bool ZDToolBarButton::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        const QFontMetrics metrics(QToolTip::font());
        const int textWidth = metrics.horizontalAdvance(toolTip());
        const QPoint cursor = QCursor::pos();
        QToolTip::showText(QPoint(int(cursor.x() - textWidth * 0.5), mapToGlobal(pos()).y() - 35), toolTip(), this);
        // Returning without the base class keeps Qt from placing the tooltip at its standard
        // position.
        return true;
    }
    return ZDImageButton::event(e);
}

void ZDToolBarButton::enterEvent(QEnterEvent* e)
{
    ZDImageButton::enterEvent(e);
    // Set before MouseIn is emitted, so a listener already sees the button as hovered;
    // mouseReleaseEvent also needs it to report a click.
    hovered = true;
    repaint();
    emit MouseIn(this);
}

void ZDToolBarButton::leaveEvent(QEvent* e)
{
    ZDImageButton::leaveEvent(e);
    hovered = false;
    repaint();
    emit MouseOut(this);
}

void ZDToolBarButton::paintEvent(QPaintEvent* e)
{
    if (stateIndex < states.size())
        SetImagesShared(states[stateIndex]->normal, states[stateIndex]->pressed, nullptr);
    ZDImageButton::paintEvent(e);
    QPainter painter(this);
    // The badge is painted at full strength whatever the button's opacity, so it is left out until
    // a fade-in has passed 0.85.
    if (badgeVisible && opacity() > 0.85) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        const QBrush oldBrush = painter.brush();
        painter.setBrush(QBrush(QColor(255, 0, 0, 255), Qt::SolidPattern));
        painter.drawEllipse(QRect(QPoint(badgeX, badgeY), QPoint(badgeX + 14, badgeY + 14)));
        painter.setBrush(oldBrush);
        const QFont oldFont = painter.font();
        QFont font(QStringLiteral("Arial"));
        font.setWeight(QFont::Light);
        font.setPixelSize(10);
        painter.setFont(font);
        painter.drawText(BadgeTextRect(), Qt::TextSingleLine, BadgeText(badgeCount));
        painter.setFont(oldFont);
    }
    if (textLabel) {
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.setFont(font());
        // Leaves 50 pixels free on each side: a 300 pixel wide button gives the text 200.
        const QRect rect(textLabel->x() + 50, textLabel->y(), width() - 100, height());
        painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }
}

bool ZDToolBarButton::InArrowZone(const QPoint& p) const
{
    return arrowShown && ArrowZone().contains(p);
}

void ZDToolBarButton::mousePressEvent(QMouseEvent* e)
{
    if (!controlEnabled) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("control disabled - button id - %1").arg(buttonId));
        return;
    }
    if (e->button() != Qt::LeftButton) {
        ZDImageButton::mousePressEvent(e);
        return;
    }
    // Opens on the press and leaves pressed unset, so the button does not look pushed.
    if (dropDown && InArrowZone(e->position().toPoint())) {
        e->accept();
        ShowDropDown(0);
        return;
    }
    e->accept();
    pressed = true;
    ZDImageButton::mousePressEvent(e);
    repaint();
}

void ZDToolBarButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (!controlEnabled) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("control disabled - button id - %1").arg(buttonId));
        return;
    }
    if (e->button() != Qt::LeftButton) {
        ZDImageButton::mouseReleaseEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (p.x() < 0 || p.x() > width() || p.y() < 0 || p.y() > height())
        return;
    // The press in this zone has already done its work; a release here must neither advance the
    // state nor count as a click.
    if (dropDown && InArrowZone(p))
        return;
    e->accept();
    // Must come before the signal, which carries the new state: a cycling button going from state
    // 10 to 11 reports 11.
    AdvanceState();
    pressed = false;
    ZDImageButton::mouseReleaseEvent(e);
    repaint();
    if (hovered)
        emit ButtonClicked(buttonId, stateId);
}

// Steps to the next state, passing over disabled ones up to the end of the list. With four states,
// the third disabled, a click on the second goes to the fourth; if that is disabled too, or the
// list ends, the first state is taken without checking its flag.
void ZDToolBarButton::AdvanceState()
{
    if (!cycleStates || states.size() < 2)
        return;
    size_t i = stateIndex + 1;
    if (i == states.size()) {
        i = 0;
    } else if (!states[i]->enabled) {
        size_t next = 0;
        for (size_t j = i + 1; j < states.size(); ++j)
            if (states[j]->enabled) {
                next = j;
                break;
            }
        i = next;
    }
    stateIndex = unsigned(i);
    stateId = states[i]->id;
}
