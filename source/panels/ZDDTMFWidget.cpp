/*
 * Builds the keypad's twelve keys from a table and turns each click into one typed value. A key's
 * click runs its own slot, the slot emits DTMFButtonPressed, and the code connected to that signal
 * decides what happens with the value. The pop-up window flags, the buttons and the painting come
 * from ZDPadSupport.
 */
#include "source/panels/ZDDTMFWidget.h"

#include <QCloseEvent>
#include <QPushButton>

#include "source/panels/ZDPadSupport.h"

using namespace ZDPadSupport;

ZDDTMFWidget::ZDDTMFWidget(QWidget* parent) : QWidget(parent)
{
    background.load(QStringLiteral(":/images/DTMF/DTMF_background.png"));
    SetUpPopup(this);
    struct Entry
    {
        const char* name;
        int column;
        int row;
        void (ZDDTMFWidget::*slot)();
    };
    const Entry entries[] = {
        {"DTMFButton_1", 0, 0, &ZDDTMFWidget::OnButton1},    {"DTMFButton_2", 1, 0, &ZDDTMFWidget::OnButton2},
        {"DTMFButton_3", 2, 0, &ZDDTMFWidget::OnButton3},    {"DTMFButton_4", 0, 1, &ZDDTMFWidget::OnButton4},
        {"DTMFButton_5", 1, 1, &ZDDTMFWidget::OnButton5},    {"DTMFButton_6", 2, 1, &ZDDTMFWidget::OnButton6},
        {"DTMFButton_7", 0, 2, &ZDDTMFWidget::OnButton7},    {"DTMFButton_8", 1, 2, &ZDDTMFWidget::OnButton8},
        {"DTMFButton_9", 2, 2, &ZDDTMFWidget::OnButton9},    {"DTMFButton_star", 0, 3, &ZDDTMFWidget::OnButtonStar},
        {"DTMFButton_0", 1, 3, &ZDDTMFWidget::OnButton0},    {"DTMFButton_pound", 2, 3, &ZDDTMFWidget::OnButtonPound},
    };
    // Columns and rows count from 0 on a 40-pixel grid that starts at (10, 20). Key 6, in column 2
    // and row 1, lies at x = 10 + 80 = 90 and y = 20 + 40 = 60.
    for (const Entry& entry : entries)
        AddButton(this, entry.name, QRect(10 + 40 * entry.column, 20 + 40 * entry.row, 40, 38), entry.slot);
}

#define ZD_DTMF_SLOT(Name, Value) \
    void ZDDTMFWidget::Name() { emit DTMFButtonPressed(ZDDTMFWidgets::Value); }
ZD_DTMF_SLOT(OnButton0, ZD_DTMF_BUTTON_0)
ZD_DTMF_SLOT(OnButton1, ZD_DTMF_BUTTON_1)
ZD_DTMF_SLOT(OnButton2, ZD_DTMF_BUTTON_2)
ZD_DTMF_SLOT(OnButton3, ZD_DTMF_BUTTON_3)
ZD_DTMF_SLOT(OnButton4, ZD_DTMF_BUTTON_4)
ZD_DTMF_SLOT(OnButton5, ZD_DTMF_BUTTON_5)
ZD_DTMF_SLOT(OnButton6, ZD_DTMF_BUTTON_6)
ZD_DTMF_SLOT(OnButton7, ZD_DTMF_BUTTON_7)
ZD_DTMF_SLOT(OnButton8, ZD_DTMF_BUTTON_8)
ZD_DTMF_SLOT(OnButton9, ZD_DTMF_BUTTON_9)
ZD_DTMF_SLOT(OnButtonStar, ZD_DTMF_BUTTON_STAR)
ZD_DTMF_SLOT(OnButtonPound, ZD_DTMF_BUTTON_POUND)
#undef ZD_DTMF_SLOT

void ZDDTMFWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    PaintBackground(this, background);
}

void ZDDTMFWidget::closeEvent(QCloseEvent* event)
{
    // Listeners connected directly run inside this handler, so they must not delete the pad at
    // once; the base call below still needs it.
    emit OnClosed();
    QWidget::closeEvent(event);
}
