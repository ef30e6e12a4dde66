// ZDFECCWidget, the camera-control pad: steers a participant's camera (up, down, left, right,
// zoom in and out; the buttons repeat every 100 ms while held). Like the DTMF keypad
// (ZDDTMFWidget.h) it is a frameless, translucent, stays-on-top pop-up whose visible shape is its
// background image; it emits one typed value per press and OnClosed when closed (closing hides
// it; the opener deletes it). It does not know the call. GUI thread only.
//
// Without a compositing manager an X server shows the translucent area black; the pads behave
// the same either way.
#pragma once

#include <QImage>
#include <QWidget>

namespace ZDFeccWidgets {
Q_NAMESPACE
enum FECCButtonType
{
    ZD_FECC_BUTTON_UP = 0,
    ZD_FECC_BUTTON_DOWN = 1,
    ZD_FECC_BUTTON_RIGHT = 2,
    ZD_FECC_BUTTON_LEFT = 3,
    ZD_FECC_BUTTON_ZOOM_IN = 4,
    ZD_FECC_BUTTON_ZOOM_OUT = 5
};
Q_ENUM_NS(FECCButtonType)
}  // namespace ZDFeccWidgets

class ZDFECCWidget : public QWidget
{
    Q_OBJECT

public:
    // Orientation 1: the pad opens above its opener's button; 2: below. The opener sets the
    // geometry (176 x 164), shows, raises and activates it.
    explicit ZDFECCWidget(int orientation);
    int Orientation() const { return orientation; }

signals:
    void FECCButtonPressed(ZDFeccWidgets::FECCButtonType buttonType);
    void OnClosed();

public slots:
    void OnButtonUp();
    void OnButtonDown();
    void OnButtonLeft();
    void OnButtonRight();
    void OnButtonZoomIn();
    void OnButtonZoomOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int orientation;
    QImage background;
};
