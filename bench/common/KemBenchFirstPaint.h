// The window of the minimal Qt reference programs that start-up benchmarks time: it prints
// "FIRST_PAINT <ns since the epoch>" on standard output at its first paint, once.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdio>

class KemBenchFirstPaintWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (!painted) {
            painted = true;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("FIRST_PAINT %lld\n", (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
            std::fflush(stdout);
        }
    }

private:
    bool painted = false;
};
