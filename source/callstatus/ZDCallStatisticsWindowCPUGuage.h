// ZDCallStatisticsWindowCPUGuage: the CPU dial of the "Conference Status" window. SetValue gives
// the needle a target; a 50 ms timer moves the needle one unit per tick toward it and stops when
// it is there. The peak mark follows the highest value the needle has shown since Reset. One unit
// turns the needle 2.17 degrees clockwise (100 is 217 degrees); values are not clamped. The three
// pictures (150 x 150, the pivot in their centre) are drawn on top of one another. GUI thread only.
#pragma once

#include <QWidget>

class QImage;
class QTimer;

class ZDCallStatisticsWindowCPUGuage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 50;
    static constexpr double kDegreesPerUnit = 2.17;

    explicit ZDCallStatisticsWindowCPUGuage(QWidget* parent);
    ~ZDCallStatisticsWindowCPUGuage() override;

    // Target, shown value and peak back to 0; no repaint.
    void Reset();
    // A new target; (re)starts the timer.
    void SetValue(int value);

    int Target() const { return target; }
    int Shown() const { return shown; }
    int Peak() const { return peak; }
    bool Moving() const;
    // The needle's and the peak mark's turn, in degrees clockwise from the pictures' own.
    double NeedleAngle() const { return shown * kDegreesPerUnit; }
    double PeakAngle() const { return peak * kDegreesPerUnit; }

public slots:
    // One animation step.
    void OnTimerTick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int target = 0;
    int shown = 0;
    int peak = 0;
    QTimer* timer;
    QImage* background;
    QImage* needle;
    QImage* peakMarker;
};
