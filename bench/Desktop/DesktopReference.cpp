// The reference of the desktop program's start-up: a minimal Qt 6 Widgets program, one window
// with a label and a button. It prints "FIRST_PAINT <ns since the epoch>" at its first paint.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace {

class Window : public QWidget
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Reference window")));
    layout->addWidget(new QPushButton(QStringLiteral("Button")));
    window.show();
    return application.exec();
}
