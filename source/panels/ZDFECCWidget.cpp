/*
 * Turns the six buttons of the pad into typed steering values. A click, or each repeat while a
 * button is held, runs that button's slot, which emits FECCButtonPressed for the opener to pass
 * on.
 */
#include "source/panels/ZDFECCWidget.h"

#include <QCloseEvent>
#include <QPushButton>

#include "source/panels/ZDPadSupport.h"

using namespace ZDPadSupport;

namespace {

// Milliseconds between two repeats of a held button, so about ten values a second.
constexpr int kFeccRepeatMs = 100;

}  // namespace

ZDFECCWidget::ZDFECCWidget(int orientationValue) : QWidget(nullptr), orientation(orientationValue)
{
    SetUpPopup(this);
    // Orientation 1 takes the top-left image, any other value the bottom-left one. The button
    // places below are the same for both.
    background.load(orientation == 1 ? QStringLiteral(":/images/fecc_background_top_left.png")
                                     : QStringLiteral(":/images/fecc_background_bottom_left.png"));
    struct Entry
    {
        const char* name;
        QRect place;
        void (ZDFECCWidget::*slot)();
    };
    const Entry entries[] = {
        {"FECCButtonUp", QRect(45, 35, 35, 35), &ZDFECCWidget::OnButtonUp},
        {"FECCButtonDown", QRect(45, 104, 35, 35), &ZDFECCWidget::OnButtonDown},
        {"FECCButtonLeft", QRect(15, 70, 35, 35), &ZDFECCWidget::OnButtonLeft},
        {"FECCButtonRight", QRect(75, 70, 35, 35), &ZDFECCWidget::OnButtonRight},
        {"FECCButtonZoomIn", QRect(130, 50, 35, 35), &ZDFECCWidget::OnButtonZoomIn},
        {"FECCButtonZoomOut", QRect(130, 90, 35, 35), &ZDFECCWidget::OnButtonZoomOut},
    };
    for (const Entry& entry : entries) {
        QPushButton* button = AddButton(this, entry.name, entry.place, entry.slot);
        // A held auto-repeat button sends clicked again at every interval, so the slots need no
        // timer.
        button->setAutoRepeat(true);
        button->setAutoRepeatInterval(kFeccRepeatMs);
    }
}

void ZDFECCWidget::OnButtonUp()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_UP);
}

void ZDFECCWidget::OnButtonDown()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_DOWN);
}

void ZDFECCWidget::OnButtonLeft()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_LEFT);
}

void ZDFECCWidget::OnButtonRight()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_RIGHT);
}

void ZDFECCWidget::OnButtonZoomIn()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_ZOOM_IN);
}

void ZDFECCWidget::OnButtonZoomOut()
{
    emit FECCButtonPressed(ZDFeccWidgets::ZD_FECC_BUTTON_ZOOM_OUT);
}

void ZDFECCWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    PaintBackground(this, background);
}

void ZDFECCWidget::closeEvent(QCloseEvent* event)
{
    // Directly connected listeners run before the base call, so the opener has to delete the pad
    // later, not inside its slot.
    emit OnClosed();
    QWidget::closeEvent(event);
}
