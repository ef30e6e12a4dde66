// The reference of the desktop program's start-up: a minimal Qt 6 Widgets program, one window
// with a label and a button. It prints "FIRST_PAINT <ns since the epoch>" at its first paint.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "bench/common/KemBenchFirstPaint.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    KemBenchFirstPaintWindow window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Reference window")));
    layout->addWidget(new QPushButton(QStringLiteral("Button")));
    window.show();
    return application.exec();
}
