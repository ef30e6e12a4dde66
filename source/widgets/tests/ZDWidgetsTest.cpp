// The image cache and widgets, the window base and the two dialogs: one decode per path, failed
// loads never cached, drawing compared with ImageMagick's composition, hot-area swaps, bounds,
// shake, the message box's modes and the check-box message's setting. Screenshots of the
// dialogs go to the artefacts folder.
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "source/os/ZDDesktopHelpers.h"
#include "source/os/ZDCompositor.h"
#include "source/os/ZDScreenSaver.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/shell/testing/ZDTestQtDisplay.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDInputWidgets.h"
#include "source/widgets/ZDAlertWindows.h"
#include "source/widgets/ZDWorkingIndicationAndCancelWindow.h"
#include <QProgressBar>
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/ZDWindowWidget.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

int LoggedCount(const QString& text)
{
    int count = 0;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG &&
            QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).startsWith(text))
            ++count;
    return count;
}

QString Artefacts()
{
    const QString folder = QString::fromUtf8(ZD_ARTEFACTS);
    QDir().mkpath(folder);
    return folder;
}

// The largest difference of any channel of any pixel.
int MaxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// The widget as drawn over white.
QImage OnWhite(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_RGB32);
}

// Counts the close requests a widget receives (a window manager's WM_DELETE_WINDOW among them).
class CloseCounter : public QObject
{
public:
    int closes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        closes += event->type() == QEvent::Close;
        return false;
    }
};

// A tool of the X session the case runs in, to its end; its exit code.
int RunX(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void ScreenshotX(const QString& name)
{
    // Only the picture waits: the last paint reaches the server (nothing is checked on it).
    QTest::qWait(100);
    RunX(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), Artefacts() + QLatin1Char('/') + name + QStringLiteral(".png")});
}

// Takes (or gives up) the selection a compositing manager owns, for a window of this process;
// false without an X display. At the end of the file: Xlib's macros stay out of the tests.
bool OwnCompositorSelection(bool own);

}  // namespace

class ZDWidgetsTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;
    QTemporaryDir dir;

    QString CopyImage(const QString& resource, const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        QFile::copy(resource, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    ZDTestHome home;

private slots:
    void initTestCase() { QVERIFY(home.Enter()); }

    // The validator keeps the digits of at most 10 characters; the cursor never passes the end.
    void IntValidator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("output");
        QTest::newRow("digits and a letter") << "12a3" << int(QValidator::Acceptable) << "123";
        QTest::newRow("letters only") << "abc" << int(QValidator::Acceptable) << "";
        QTest::newRow("empty") << "" << int(QValidator::Acceptable) << "";
        QTest::newRow("10 characters") << "12345678x0" << int(QValidator::Acceptable) << "123456780";
        QTest::newRow("11 digits") << "12345678901" << int(QValidator::Invalid) << "12345678901";
        QTest::newRow("11 letters") << "abcdefghijk" << int(QValidator::Invalid) << "abcdefghijk";
    }

    void IntValidator()
    {
        QFETCH(QString, input);
        QFETCH(int, state);
        QFETCH(QString, output);
        ZDIntValidator validator;
        int pos = int(input.size());
        QCOMPARE(int(validator.validate(input, pos)), state);
        QCOMPARE(input, output);
        QVERIFY(pos <= input.size());
        // Typed into a field: letters never get in.
        QLineEdit field;
        field.setValidator(&validator);
        QTest::keyClicks(&field, QStringLiteral("4a5b6"));
        QCOMPARE(field.text(), QStringLiteral("456"));
    }

    // Runs before the screen-saver case: focusing a field lets Qt speak to the session bus, and
    // after that case's private bus went away, Qt's bus code leaks at exit.
    // The hint: shown only after the wait with the focus on an empty field; typing hides it,
    // erasing with the keyboard brings it back at once, erasing by program does not; leaving the
    // field before the tick shows nothing; disabled, it never shows.
    void PlaceHolderHint()
    {
        ZDFancyPlaceHolderLineEdit::HintDelayMs() = 50;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new ZDFancyPlaceHolderLineEdit(&window);
        field->SetPlaceHolderText(QStringLiteral("Room PIN"));
        auto* other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.resize(300, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTest::qWait(150);
        QVERIFY(!field->IsHintShown());

        field->setFocus();
        QVERIFY(!field->IsHintShown());  // not before the wait
        QTRY_VERIFY(field->IsHintShown());
        QVERIFY(field->GetHintLabel()->isVisible());
        QCOMPARE(field->GetHintLabel()->text(), QStringLiteral("Room PIN"));
        const QRect hint = field->GetHintLabel()->geometry();
        QCOMPARE(hint.right() + 1, field->width() - 10);
        field->grab().save(Artefacts() + QStringLiteral("/placeholder-hint.png"));

        QTest::keyClick(field, Qt::Key_1);
        QVERIFY(!field->IsHintShown());
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(field->IsHintShown());  // at once
        QTest::keyClick(field, Qt::Key_2);
        field->clear();                 // by program: no hint
        QVERIFY(!field->IsHintShown());

        // Leaving before the tick: the tick finds no focus.
        other->setFocus();
        field->setFocus();
        other->setFocus();
        QTest::qWait(ZDFancyPlaceHolderLineEdit::HintDelayMs() * 3);
        QVERIFY(!field->IsHintShown());

        field->SetPlaceHolderHintEnabled(false);
        field->setFocus();
        QTest::qWait(ZDFancyPlaceHolderLineEdit::HintDelayMs() * 3);
        QVERIFY(!field->IsHintShown());
        ZDFancyPlaceHolderLineEdit::HintDelayMs() = 1500;
    }

    // Under a real window manager (Xvfb and openbox, started here; the cases run in a copy of
    // this program on the xcb platform): the kiosk warning survives wmctrl's close and Alt+F4,
    // and with its dismiss button a click emits Dismiss() only; the line edit's hint follows
    // focus, typing and erasing from xdotool; ZDSwitchToWindow activates the window it is given.
    void UnderAWindowManager()
    {
        if (qEnvironmentVariableIsSet("ZD_WIDGETS_UNDER_X"))
            QSKIP("the copy under X runs its own cases");
        for (const char* tool : {"Xvfb", "openbox", "wmctrl", "xdotool", "import", "xprop"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        ZDTestQtDisplay server;
        QProcess& xvfb = server.xvfb;
        QProcess openbox;
        QVERIFY2(server.StartServer(QStringLiteral("800x600x24")), "Xvfb gave no display number");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), server.name);
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        openbox.setProcessEnvironment(environment);
        openbox.setProcessChannelMode(QProcess::MergedChannels);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        // A loaded machine may take long to bring the window manager up; one that ended (it found
        // the display not ready or taken for a moment) is started again. Bounded in real time: the
        // probe's own waits count too.
        QElapsedTimer clock;
        clock.start();
        bool managed = false;
        QByteArray openboxSaid;
        while (!managed && clock.elapsed() < 120000) {
            if (openbox.state() == QProcess::NotRunning) {
                openboxSaid += openbox.readAll();
                openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
                openbox.waitForStarted(10000);
            }
            probe.start(QStringLiteral("wmctrl"), {QStringLiteral("-m")});
            managed = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
            if (!managed)
                QTest::qWait(200);
        }
        openboxSaid += openbox.readAll();
        QVERIFY2(managed, openboxSaid.constData());
        QProcess wake;
        wake.setProcessEnvironment(environment);
        wake.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8(ZD_TEST_WAKE_WINDOW_MANAGER)});
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("ZD_WIDGETS_UNDER_X"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + QString::fromUtf8(ZD_LSAN_X11));
        QProcess copy;
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("KioskWarningUnderX"), QStringLiteral("HintUnderX"), QStringLiteral("SwitchToWindowUnderX"),
                    QStringLiteral("CompositorUnderX")});
        // Within QtTest's five minutes for the whole function, with the window manager's two.
        const bool finished = copy.waitForFinished(150000);
        const QByteArray output = copy.readAll();
        for (QProcess* process : {&openbox, &xvfb}) {
            process->terminate();
            process->waitForFinished(10000);
        }
        QVERIFY2(finished && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, output.constData());
    }

    // A translucent window that paints a disc: without a compositor it is cut to the disc, with
    // one it keeps no mask.
    void ShapeToOpaquePixels()
    {
        class Disc : public QWidget
        {
        public:
            Disc()
            {
                setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
                setAttribute(Qt::WA_TranslucentBackground);
                resize(60, 40);
            }

        protected:
            void paintEvent(QPaintEvent*) override
            {
                QPainter painter(this);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(40, 90, 200, 230));
                painter.drawEllipse(QRectF(10, 0, 40, 40));
            }
        } disc;
        ZDSetCompositingForTest(0);
        ZDWidget::ShapeToOpaquePixels(&disc);
        const QRegion shape = disc.mask();
        for (const QPoint& inside : {QPoint(30, 20), QPoint(12, 20), QPoint(30, 2)})
            QVERIFY(shape.contains(inside));
        for (const QPoint& outside : {QPoint(0, 0), QPoint(59, 39), QPoint(5, 20), QPoint(12, 2)})
            QVERIFY(!shape.contains(outside));
        // Again: the first mask does not cut the second rendering.
        ZDWidget::ShapeToOpaquePixels(&disc);
        QCOMPARE(disc.mask(), shape);
        ZDSetCompositingForTest(1);
        ZDWidget::ShapeToOpaquePixels(&disc);
        QVERIFY(disc.mask().isEmpty());
        ZDSetCompositingForTest(-1);
    }

    // openbox composites nothing: no owner of _NET_WM_CM_S0. A window of this process taking
    // that selection (as a compositing manager does) is seen at once; giving it up, likewise.
    void CompositorUnderX()
    {
        if (!qEnvironmentVariableIsSet("ZD_WIDGETS_UNDER_X"))
            QSKIP("runs in UnderAWindowManager's copy");
        QVERIFY(!ZDCompositingActive());
        QVERIFY(OwnCompositorSelection(true));
        QVERIFY(ZDCompositingActive());
        QVERIFY(OwnCompositorSelection(false));
        QVERIFY(!ZDCompositingActive());
    }

    void KioskWarningUnderX()
    {
        if (!qEnvironmentVariableIsSet("ZD_WIDGETS_UNDER_X"))
            QSKIP("runs in UnderAWindowManager's copy");
        ZDKioskDeviceWarningWindow warning;
        CloseCounter counter;
        warning.installEventFilter(&counter);
        QSignalSpy devices(&warning, &ZDKioskDeviceWarningWindow::GoToDevices);
        QSignalSpy dismiss(&warning, &ZDKioskDeviceWarningWindow::Dismiss);
        warning.SetMessage(QStringLiteral("Camera lost"));
        warning.show();
        QVERIFY(QTest::qWaitForWindowExposed(&warning));
        const QString id = QStringLiteral("0x%1").arg(quint64(warning.winId()), 0, 16);
        QCOMPARE(RunX(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(counter.closes, 1, 30000);
        QVERIFY(warning.isVisible());
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(warning.winId())}), 0);
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(counter.closes, 2, 30000);
        QVERIFY(warning.isVisible());
        ScreenshotX(QStringLiteral("kiosk-warning-after-close-requests"));
        warning.SetDismissButton(QStringLiteral("OK"));
        ScreenshotX(QStringLiteral("kiosk-warning-dismiss-button"));
        const QPoint centre = warning.GetButton()->mapToGlobal(warning.GetButton()->rect().center());
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                                  QStringLiteral("click"), QStringLiteral("1")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dismiss.count(), 1, 30000);
        QCOMPARE(devices.count(), 0);
    }

    void HintUnderX()
    {
        if (!qEnvironmentVariableIsSet("ZD_WIDGETS_UNDER_X"))
            QSKIP("runs in UnderAWindowManager's copy");
        ZDFancyPlaceHolderLineEdit::HintDelayMs() = 300;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new ZDFancyPlaceHolderLineEdit(&window);
        field->SetPlaceHolderText(QStringLiteral("Room PIN"));
        auto* other = new QLineEdit(&window);
        layout->addWidget(other);
        layout->addWidget(field);
        window.resize(300, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window.winId())}), 0);
        other->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 30000);
        QVERIFY(!field->IsHintShown());
        const QPoint centre = field->mapToGlobal(field->rect().center());
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                                  QStringLiteral("click"), QStringLiteral("1")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(field->IsHintShown(), 30000);
        ScreenshotX(QStringLiteral("hint-after-focus"));
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("7")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("7"), 30000);
        QVERIFY(!field->IsHintShown());
        ScreenshotX(QStringLiteral("hint-hidden-by-typing"));
        QCOMPARE(RunX(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("BackSpace")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(field->text().isEmpty(), 30000);
        QVERIFY(field->IsHintShown());
        ScreenshotX(QStringLiteral("hint-back-after-erasing"));
        ZDFancyPlaceHolderLineEdit::HintDelayMs() = 1500;
    }

    // The window given to ZDSwitchToWindow becomes the window manager's active window, as
    // xprop reads it from the root window.
    void SwitchToWindowUnderX()
    {
        if (!qEnvironmentVariableIsSet("ZD_WIDGETS_UNDER_X"))
            QSKIP("runs in UnderAWindowManager's copy");
        QWidget first, second;
        for (QWidget* window : {&first, &second}) {
            window->resize(200, 100);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        auto active = [] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
            xprop.waitForFinished(30000);
            const QString text = QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
            return text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1).toULongLong(nullptr, 16);
        };
        for (QWidget* window : {&first, &second, &first}) {
            ZDSwitchToWindow(uint32_t(window->winId()));
            QTRY_COMPARE_WITH_TIMEOUT(active(), quint64(window->winId()), 30000);
        }
        ZDSwitchToWindow(0);
        QCOMPARE(active(), quint64(first.winId()));
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
    }

    // Two buttons of one path decode it once: the file is gone after the first load and the
    // second button still draws it.
    void OnePathDecodedOnce()
    {
        const QString path = CopyImage(QStringLiteral(":/images/trayIcon_enabled.png"), QStringLiteral("once.png"));
        ZDImageButton first, second;
        first.SetImages(path, path);
        QVERIFY(QFile::remove(path));
        second.SetImages(path, path);
        QCOMPARE(second.sizeHint(), QSize(32, 32));
        QCOMPARE(LoggedCount(QStringLiteral("Unable to load image")), 0);
        QCOMPARE(OnWhite(first), OnWhite(second));
        QVERIFY(cache.HasImageResource(path));
    }

    // A failed load is logged every time and never cached; an empty path keeps the image.
    void FailedLoadNotCached()
    {
        const QString path = dir.filePath(QStringLiteral("missing.png"));
        ZDImage image;
        image.load(path);
        image.load(path);
        QCOMPARE(LoggedCount(QStringLiteral("Unable to load image: ") + path), 2);
        QVERIFY(!cache.HasImageResource(path));
        QVERIFY(image.isNull());
        CopyImage(QStringLiteral(":/images/trayIcon_enabled.png"), QStringLiteral("missing.png"));
        image.load(path);
        QVERIFY(!image.isNull());
        image.load(QString());
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(ZDImageButton().sizeHint(), QSize(120, 20));
    }

    // The button draws its image centred at its natural size, and the disabled image at opacity
    // 0.4 whatever the property: the same pixels (within 1) as ImageMagick's composition.
    void DrawingMatchesImageMagick_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("normal") << true;
        QTest::newRow("disabled") << false;
    }

    void DrawingMatchesImageMagick()
    {
        QFETCH(bool, enabled);
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty())
            QSKIP("ImageMagick's convert is not installed (scripts/install-deps adds it)");
        const QString normal = CopyImage(QStringLiteral(":/images/trayIcon_enabled.png"), QStringLiteral("n.png"));
        const QString disabled = CopyImage(QStringLiteral(":/images/trayIcon_registered.png"), QStringLiteral("d.png"));
        ZDImageButton button;
        button.SetImages(normal, normal, disabled);
        button.resize(70, 50);
        button.SetOpacity(enabled ? 1.0 : 0.7);
        button.setEnabled(enabled);
        const QString expected = dir.filePath(QStringLiteral("expected.png"));
        QStringList arguments{QStringLiteral("-size"), QStringLiteral("70x50"), QStringLiteral("xc:white")};
        if (enabled)
            arguments << normal;
        else
            arguments << QStringLiteral("(") << disabled << QStringLiteral("-channel") << QStringLiteral("A")
                      << QStringLiteral("-evaluate") << QStringLiteral("multiply") << QStringLiteral("0.4")
                      << QStringLiteral("+channel") << QStringLiteral(")");
        // Centred as the button centres: left (70 - 32) / 2 = 19, top (50 - 32) / 2 = 9.
        arguments << QStringLiteral("-geometry") << QStringLiteral("+19+9") << QStringLiteral("-composite") << expected;
        QCOMPARE(QProcess::execute(convert, arguments), 0);
        const QImage drawn = OnWhite(button);
        drawn.save(Artefacts() + (enabled ? QStringLiteral("/button-normal.png") : QStringLiteral("/button-disabled.png")));
        QVERIFY2(MaxDifference(drawn, QImage(expected).convertToFormat(QImage::Format_RGB32)) <= 1,
                 qPrintable(QString::number(MaxDifference(drawn, QImage(expected).convertToFormat(QImage::Format_RGB32)))));
    }

    // Over the hot area the tap image gives way to the active hot-area image; outside it the
    // button shows hover; outside the button neither.
    void HotAreaFollowsTheCursor()
    {
        const QString normal = CopyImage(QStringLiteral(":/images/trayIcon_enabled.png"), QStringLiteral("h.png"));
        ZDImageButton button;
        button.SetImages(normal, normal);
        button.SetHotAreaImages(normal, normal, QRect(20, 0, 12, 32));
        button.resize(32, 32);
        button.move(100, 100);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        struct Step { QPoint at; bool hover; bool hot; };
        for (const Step& step : {Step{QPoint(5, 5), true, false}, Step{QPoint(25, 5), false, true}, Step{QPoint(50, 50), false, false}}) {
            QCursor::setPos(button.mapToGlobal(step.at));
            QMouseEvent move(QEvent::MouseMove, QPointF(step.at), QPointF(button.mapToGlobal(step.at)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&button, &move);
            QCOMPARE(button.IsHovered(), step.hover);
            QCOMPARE(button.IsInHotArea(), step.hot);
        }
    }

    void LoaderRotation()
    {
        ZDImageButton button;
        for (int i = 0; i < 71; ++i)
            button.OnLoaderImageRotation();
        QCOMPARE(button.DrawnRotation(), 355);
        button.OnLoaderImageRotation();
        QCOMPARE(button.DrawnRotation(), 0);
        button.OnLoaderImageRotation();
        button.OnResetImageRotation();
        QCOMPARE(button.DrawnRotation(), 0);
        button.OnLoaderImageRotation();
        QCOMPARE(button.DrawnRotation(), 10);
    }

    // The working window's loader: 15 degrees a step, 0 after 345; the timer turns it by itself.
    void WorkingWindowLoader()
    {
        ZDWorkingIndicationAndCancelWindow window;
        QList<int> angles;
        for (int i = 0; i < 24; ++i) {
            window.OnLoaderImageRotation();
            angles.append(window.GetLoaderAngle());
        }
        QList<int> expected;
        for (int angle = 15; angle < 360; angle += 15)
            expected.append(angle);
        expected.append(0);
        QCOMPARE(angles, expected);
        QCOMPARE(window.size(), QSize(357, 397));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!window.GetLoader()->grab().toImage().isNull());
        window.show();
        QTRY_VERIFY(window.GetLoaderAngle() != 0);
    }

    // Bounds: nothing stored opens centred; a hide stores them; a rectangle that fits no screen
    // opens centred; a shake ends where it began.
    void WindowBoundsAndShake()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        {
            ZDWindowWidget window;
            window.setObjectName(QStringLiteral("ZDTestWindow"));
            window.resize(200, 100);
            QCOMPARE(window.ReadWindowBounds(), QRect());
            window.show();
            QCOMPARE(window.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));
            window.move(10, 20);
            const QRect placed = window.geometry();
            window.hide();
            QCOMPARE(ZDSettingsReadValue(QStringLiteral("ZDTestWindow"), QStringLiteral("bounds")).toRect(), placed);
            window.show();
            QCOMPARE(window.pos(), QPoint(10, 20));
            const QPoint start = window.pos();
            QSignalSpy finished(&window, &ZDWindowWidget::ShakeFinished);
            window.Shake(0);
            QVERIFY(finished.wait(3000));
            QCOMPARE(window.pos(), start);
        }
        ZDSettingsWriteValue(QStringLiteral("ZDTestWindow"), QStringLiteral("bounds"), QRect(screen.width() - 50, 0, 200, 100));
        ZDWindowWidget again;
        again.setObjectName(QStringLiteral("ZDTestWindow"));
        again.resize(200, 100);
        again.show();
        QCOMPARE(again.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));
    }

    // Mode 3 closes the box by itself with result 1; "\r\n" written out gives two lines.
    void MessageBoxModes()
    {
        ZDMessageBox box;
        box.SetAutoCloseInterval(50);
        box.ShowMessage(QStringLiteral("first\\r\\nsecond"));
        QCOMPARE(box.GetText(), QStringLiteral("first\r\nsecond"));
        QCOMPARE(box.windowTitle(), QStringLiteral("ZivraDesktop\u2122"));
        box.SetButtonMode(1);
        QVERIFY(!box.findChild<QPushButton*>(QStringLiteral("okButton"))->isVisibleTo(&box));
        box.SetButtonMode(3);
        QTimer::singleShot(20, &box, [&box] { box.grab().save(Artefacts() + QStringLiteral("/message-box-mode3.png")); });
        QCOMPARE(box.exec(), 1);
        QCOMPARE(box.result(), 1);
    }

    // Inhibit and UnInhibit reach the desktop's ScreenSaver service (python3-dbusmock on a
    // session bus of the test's own); the cookie it gave comes back.
    void ScreenSaverInhibitReachesTheBus()
    {
        // The distribution's Python, where python3-dbusmock installs.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || python.isEmpty() ||
            QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            QSKIP("dbus-daemon or python3-dbusmock is not installed (scripts/install-deps adds them)");
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        const QString log = dir.filePath(QStringLiteral("screensaver.log"));
        QProcess mock;
        mock.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), log,
                                               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               QStringLiteral("org.freedesktop.ScreenSaver")});
        QVERIFY(mock.waitForStarted());
        // The mock's methods: Inhibit answers cookie 4711.
        const QString add = QStringLiteral(
            "import dbus,sys,time\n"
            "for _ in range(200):\n"
            "  try:\n"
            "    o=dbus.SessionBus().get_object('org.freedesktop.ScreenSaver','/org/freedesktop/ScreenSaver'); break\n"
            "  except dbus.exceptions.DBusException: time.sleep(0.05)\n"
            "m=dbus.Interface(o,'org.freedesktop.DBus.Mock')\n"
            "m.AddMethod('org.freedesktop.ScreenSaver','Inhibit','ss','u','ret = dbus.UInt32(4711)')\n"
            "m.AddMethod('org.freedesktop.ScreenSaver','UnInhibit','u','','')\n");
        QProcess setup;
        setup.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        setup.start(python, {QStringLiteral("-c"), add});
        QVERIFY(setup.waitForFinished(20000));
        QCOMPARE(setup.exitCode(), 0);

        QVERIFY(ZDWindowWidget::SuppressScreenSaver(true));
        QCOMPARE(ZDScreenSaverCookie(), 4711u);
        QVERIFY(ZDWindowWidget::SuppressScreenSaver(true));
        QVERIFY(ZDWindowWidget::SuppressScreenSaver(false));
        QVERIFY(!ZDScreenSaverSuppressed());
        const auto calls = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY(calls().contains("UnInhibit"));
        const QByteArray text = calls();
        QCOMPARE(text.count("Inhibit \"ZivraDesktop\""), 1);
        QVERIFY(text.contains("UnInhibit 4711"));
        mock.terminate();
        mock.waitForFinished(5000);
        bus.terminate();
        bus.waitForFinished(5000);
    }

    // The check box's setting is written only when it is ticked.
    void CheckBoxMessageWritesOnlyWhenTicked_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("key");
        QTest::newRow("unticked") << 1 << false << QString();
        QTest::newRow("multiple shares") << 1 << true << "DoNotPromptMultipleShares";
        QTest::newRow("scheduled room") << 0 << true << "DoNotPromptScheduledRoomWarning";
        QTest::newRow("other operation") << 2 << true << QString();
    }

    void CheckBoxMessageWritesOnlyWhenTicked()
    {
        QFETCH(int, operation);
        QFETCH(bool, ticked);
        QFETCH(QString, key);
        ZDCheckBoxMessage message(ZDCheckBoxMessageDefs::Operation(operation), QStringLiteral("Several shares are open."),
                                  QStringLiteral("Do not show again"));
        message.CheckBox()->setChecked(ticked);
        if (operation == 1 && ticked)
            message.grab().save(Artefacts() + QStringLiteral("/check-box-message.png"));
        message.OnClickOk();
        QCOMPARE(message.result(), 1);
        QStringList keys = ZDGetSettings().allKeys();
        if (key.isEmpty()) {
            QVERIFY(keys.isEmpty());
        } else {
            // The group "general" as the file reads it back (its section is [%General]).
            QCOMPARE(keys, QStringList{QStringLiteral("General/") + key});
            QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), key), QVariant(0));
        }
    }
    // The kiosk warning cannot be closed by the user; its button asks for the devices, or, after
    // SetDismissButton, dismisses it and nothing else.
    void KioskWarning()
    {
        ZDKioskDeviceWarningWindow warning;
        QSignalSpy devices(&warning, &ZDKioskDeviceWarningWindow::GoToDevices);
        QSignalSpy dismiss(&warning, &ZDKioskDeviceWarningWindow::Dismiss);
        warning.SetMessage(QStringLiteral("Camera lost"));
        warning.show();
        QVERIFY(!warning.close());
        QVERIFY(warning.isVisible());
        QTest::mouseClick(warning.GetButton(), Qt::LeftButton);
        QCOMPARE(devices.count(), 1);
        warning.SetDismissButton(QStringLiteral("OK"));
        QTest::mouseClick(warning.GetButton(), Qt::LeftButton);
        QCOMPARE(devices.count(), 1);
        QCOMPARE(dismiss.count(), 1);
        QCOMPARE(warning.GetButton()->text(), QStringLiteral("OK"));
        warning.grab().save(Artefacts() + QStringLiteral("/kiosk-warning.png"));
    }

    // The progress window keeps its title when shown with an empty one; Cancel marks it
    // cancelled, once per press, until the next show.
    void ProgressWindow()
    {
        ZDProgressWindow window(nullptr, nullptr);
        QSignalSpy cancel(&window, &ZDProgressWindow::CancelPressed);
        window.title = QStringLiteral("Downloading 3.7");
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Downloading 3.7"));
        window.hide();
        window.title.clear();
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Downloading 3.7"));
        window.OnProgressUpdate(42);
        QCOMPARE(window.GetProgressBar()->value(), 42);
        QTest::mouseClick(window.GetButton(), Qt::LeftButton);
        QTest::mouseClick(window.GetButton(), Qt::LeftButton);
        QCOMPARE(cancel.count(), 2);
        QVERIFY(window.IsCancelled());
        window.grab().save(Artefacts() + QStringLiteral("/progress-window.png"));
        window.OnHide(0);
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(!window.IsCancelled());
    }
};

QTEST_MAIN(ZDWidgetsTest)
#include "ZDWidgetsTest.moc"

#include <X11/Xlib.h>

namespace {

bool OwnCompositorSelection(bool own)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    static Window owner = 0;
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    if (own && !owner)
        owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, own ? owner : None, CurrentTime);
    if (!own && owner) {
        XDestroyWindow(display, owner);
        owner = 0;
    }
    XSync(display, False);
    return true;
}

}  // namespace
