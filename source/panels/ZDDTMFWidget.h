// ZDDTMFWidget, the DTMF keypad of a call: keys 0-9, star and pound, one typed value per click
// (no repeat). A frameless, translucent, stays-on-top pop-up whose visible shape is its background
// image, like the camera-control pad (ZDFECCWidget.h); closing emits OnClosed and hides it. It
// does not know the call. GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

namespace ZDDTMFWidgets {
Q_NAMESPACE
enum DTMFButtonType
{
    ZD_DTMF_BUTTON_0 = 0,
    ZD_DTMF_BUTTON_1,
    ZD_DTMF_BUTTON_2,
    ZD_DTMF_BUTTON_3,
    ZD_DTMF_BUTTON_4,
    ZD_DTMF_BUTTON_5,
    ZD_DTMF_BUTTON_6,
    ZD_DTMF_BUTTON_7,
    ZD_DTMF_BUTTON_8,
    ZD_DTMF_BUTTON_9,
    ZD_DTMF_BUTTON_POUND = 10,
    ZD_DTMF_BUTTON_STAR = 11
};
Q_ENUM_NS(DTMFButtonType)
}  // namespace ZDDTMFWidgets

class ZDDTMFWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ZDDTMFWidget(QWidget* parent = nullptr);

signals:
    void DTMFButtonPressed(ZDDTMFWidgets::DTMFButtonType buttonType);
    void OnClosed();

public slots:
    void OnButton0();
    void OnButton1();
    void OnButton2();
    void OnButton3();
    void OnButton4();
    void OnButton5();
    void OnButton6();
    void OnButton7();
    void OnButton8();
    void OnButton9();
    void OnButtonStar();
    void OnButtonPound();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage background;
};
