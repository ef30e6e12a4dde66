// The participant rows and the pads on a real X server: Xvfb (1024 x 768) with openbox, started by
// the test, the pointer moved and clicked by xdotool (XTEST), so X enter, leave and button events
// reach the widgets as a user's would. Pixels are read back from the server with xwd, decoded by
// ImageMagick; screenshots of the list in each state and of both pads go to the artefacts folder.
// Skipped with a message where Xvfb, openbox, xdotool, xwd or ImageMagick is missing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDControlsListViewAttendeeRowWidget.h"
#include "source/panels/ZDDTMFWidget.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace {

const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwd", "convert", "xprop"};

bool Pointer(const QStringList& arguments)
{
    return ZDTestRunOk(QStringLiteral("xdotool"), arguments);
}

bool MoveTo(QPoint global)
{
    return Pointer({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

bool ClickAt(QPoint global)
{
    return MoveTo(global) && Pointer({"mousedown", "1", "mouseup", "1"});
}

// One click at each point in turn, in one xdotool run (its "click" waits 100 ms after each).
bool ClickAll(const QList<QPoint>& points)
{
    QStringList arguments;
    for (const QPoint& p : points)
        arguments << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "mousedown" << "1" << "mouseup" << "1";
    return Pointer(arguments);
}

// The screen's pixel at a global point, as the X server holds it (an ImageMagick "#RRGGBB").
QString PixelAt(QPoint global)
{
    const QString script = QStringLiteral("xwd -root -silent | convert xwd:- -crop 1x1+%1+%2 -depth 8 txt:-")
                               .arg(global.x()).arg(global.y());
    const QString out = QString::fromLatin1(ZDTestRun(QStringLiteral("sh"), {"-c", script}));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("#([0-9A-Fa-f]{6})")).match(out);
    return m.hasMatch() ? m.captured(1).toUpper() : out;
}

void Screenshot(const QRect& area, const QString& name)
{
    ZDTestScreenshot(area, QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name + ".png");
}

ZDAttendee Person(const QString& name, const QString& scip, bool fecc = false)
{
    ZDAttendee a;
    a.displayName = name;
    a.scipId = scip;
    a.uniqueId = QStringLiteral("uid:") + scip;
    a.canDoFecc = fecc;
    return a;
}

class PlainRow : public ZDControlsListViewBackgroundRowWidget
{
public:
    explicit PlainRow(QWidget* parent) : ZDControlsListViewBackgroundRowWidget(parent) { SetPaintMode(ZD_PAINT_FLAT); }

protected:
    void UpdateHoverCursor(bool) override {}
};

// A window with the participants list of eight rows (inserted as the list context inserts them)
// and a small list of two plain flat rows.
struct Harness
{
    QWidget window;
    ZDControlsListView* view;
    ZDControlsListView* plainView;
    QList<ZDControlsListViewAttendeeRowWidget*> rows;
    QList<PlainRow*> plainRows;

    Harness()
    {
        window.setWindowTitle(QStringLiteral("Participants"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new ZDControlsListView(&window);
        view->setFixedSize(330, 8 * 40 + 30 + 4);
        plainView = new ZDControlsListView(&window);
        plainView->setFixedSize(330, 2 * 30 + 30 + 4);
        layout->addWidget(view);
        layout->addWidget(plainView);

        struct Entry
        {
            ZDAttendee attendee;
            bool control;
        };
        ZDAttendee own = Person("Me Myself", "scip:me", true);
        ZDAttendee guest = Person("Grace", "scip:grace");
        guest.guest = true;
        ZDAttendee left = Person("Leo", "scip:leo");
        ZDAttendee lecture = Person("Lena", "scip:lena");
        lecture.chatAvailable = false;
        lecture.lecture = true;
        const QList<Entry> entries = {
            {own, true},
            {guest, false},
            {left, false},
            {Person("Fiona", "scip:fiona", true), false},
            {Person("Mona", "scip:mona"), true},
            {Person("Fred", "scip:fred", true), true},
            {lecture, true},
            {Person("Xavier Wolfeschlegelsteinhausenbergerdorff of the long name", "scip:xavier"), false},
        };
        for (const Entry& entry : entries) {
            auto* row = new ZDControlsListViewAttendeeRowWidget(view, entry.attendee);
            row->SetLocalScipId(QStringLiteral("scip:me"));
            auto* item = new QListWidgetItem;
            item->setSizeHint(QSize(20, 40));
            view->addItem(item);
            row->SetListWidgetItem(item);
            item->setText(entry.attendee.displayName.toLower());
            row->SetupContent(entry.control);
            row->UpdateMicMuteButton(row->IsMicMuted());
            row->UpdateCamMuteButton(row->IsCamMuted());
            view->AddRowWidget(item, row);
            rows << row;
        }
        rows[2]->SetLeftCall(true);
        for (int i = 0; i < 2; ++i) {
            auto* row = new PlainRow(plainView);
            auto* item = new QListWidgetItem;
            item->setSizeHint(QSize(20, row->CollapsedHeight()));
            plainView->addItem(item);
            row->SetListWidgetItem(item);
            plainView->AddRowWidget(item, row);
            plainRows << row;
        }
    }

    // Shows the window with its top-left corner at the point, once the window manager placed it.
    bool ShowAt(QPoint where)
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.move(where);
        return QTest::qWaitFor([&] { return std::abs(window.geometry().top() - where.y()) < 40; }, 10000);
    }

    QPoint Centre(QWidget* w) const { return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)); }
    QRect Area() const { return QRect(window.mapToGlobal(QPoint(0, 0)), window.size()); }
};

// Lowers the pad flag and puts the pointer in a corner with no window under it.
void Park()
{
    MoveTo(QPoint(1020, 5));
}

}  // namespace

Q_DECLARE_METATYPE(ZDControlsListViewAttendeeRowWidget*)

class ZDPanelsXTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

private slots:
    void initTestCase()
    {
        ZDCustomizationManager::SetEnabledFeatures(15);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    }

    void init()
    {
        ZDControlsListViewRowWidget::FeccPadOpen = false;
        Park();
    }

    // A row lights as soon as the pointer enters, is as high as expanded 250 ms later, and shrinks
    // at once when the pointer leaves; the plain flat rows read 240 at rest and 210 lit.
    void HoverLightsAndGrows()
    {
        Harness h;
        QVERIFY(h.ShowAt(QPoint(40, 20)));
        Screenshot(h.Area(), QStringLiteral("rows-at-rest"));
        ZDControlsListViewAttendeeRowWidget* row = h.rows[3];
        QListWidgetItem* item = row->ListWidgetItem();
        QCOMPARE(h.view->visualItemRect(item).height(), 40);
        // What the row is right after the enter event, before any timer could run.
        int litAlpha = -1, litHeight = -1;
        // (The row as the context: a call still queued when the row goes is dropped with it.)
        connect(row, &ZDControlsListViewRowWidget::Hovering, row, [&] {
            if (litAlpha != -1)
                return;
            litAlpha = row->Alpha();
            litHeight = item->sizeHint().height();
        }, Qt::QueuedConnection);
        QVERIFY(MoveTo(h.Centre(row)));
        QTRY_VERIFY(row->IsHovering());
        QTRY_VERIFY(litAlpha != -1);
        QCOMPARE(litAlpha, 255);
        QCOMPARE(litHeight, 40);
        QTRY_COMPARE(h.view->visualItemRect(item).height(), 70);
        QTRY_COMPARE(row->height(), 70);
        // Only one row is lit.
        for (ZDControlsListViewAttendeeRowWidget* other : h.rows)
            QCOMPARE(other->IsHovering(), other == row);
        Screenshot(h.Area(), QStringLiteral("rows-one-expanded"));
        // Into the next row: the first shrinks at once and the second lights.
        QVERIFY(MoveTo(h.Centre(h.rows[4])));
        QTRY_VERIFY(h.rows[4]->IsHovering());
        QVERIFY(!row->IsHovering());
        QCOMPARE(item->sizeHint().height(), 40);
        QTRY_COMPARE(h.view->visualItemRect(item).height(), 40);

        // Flat colours of the plain rows, read back from the X server.
        PlainRow* plain = h.plainRows[0];
        const QPoint spot = plain->mapToGlobal(QPoint(plain->width() - 10, 5));
        QTRY_COMPARE(PixelAt(spot), QStringLiteral("F0F0F0"));
        QVERIFY(MoveTo(h.Centre(plain)));
        QTRY_COMPARE(PixelAt(spot), QStringLiteral("D2D2D2"));
        QTRY_COMPARE(h.plainView->visualItemRect(plain->ListWidgetItem()).height(), 60);
        Park();
        QTRY_VERIFY(!plain->IsHovering());
        QCOMPARE(plain->ListWidgetItem()->sizeHint().height(), 30);
        QTRY_COMPARE(PixelAt(spot), QStringLiteral("F0F0F0"));
        // The participant rows: white at rest, 245 lit.
        const QPoint rowSpot = row->mapToGlobal(QPoint(row->width() - 6, 4));
        QTRY_COMPARE(PixelAt(rowSpot), QStringLiteral("FFFFFF"));
        QVERIFY(MoveTo(h.Centre(row)));
        QTRY_COMPARE(PixelAt(rowSpot), QStringLiteral("F5F5F5"));
    }

    // The strip of each kind of row as placed in the list, and what a click on each button says.
    void ButtonsOfTheRowsAndTheirClicks()
    {
        Harness h;
        QVERIFY(h.ShowAt(QPoint(40, 20)));
        auto x = [](ZDControlsListViewAttendeeRowWidget* row, const char* name) {
            QWidget* button = row->findChild<QWidget*>(QString::fromLatin1(name));
            return button ? button->x() : -1;
        };
        const char* names[] = {"AttendeeChatButton", "AttendeeCamButton", "AttendeeMicMuteButton",
                               "AttendeeCamMuteButton", "AttendeeDisconnectButton"};
        const QList<QList<int>> expected = {
            {-1, 100, -1, -1, -1},      // own: camera control only
            {70, -1, -1, -1, -1},       // guest
            {70, -1, -1, -1, -1},       // left (hidden, but placed)
            {70, 100, -1, -1, -1},      // camera control
            {70, -1, 100, 130, 160},    // moderator view
            {70, 100, 130, 160, 190},   // camera control, moderator view
            {-1, -1, 60, 90, 120},      // lecture, moderator view
            {70, -1, -1, -1, -1},
        };
        for (int i = 0; i < h.rows.size(); ++i) {
            QList<int> got;
            for (const char* name : names)
                got << x(h.rows[i], name);
            QCOMPARE(got, expected[i]);
        }
        QVERIFY(h.rows[2]->findChild<QWidget*>("AttendeeChatButton")->isHidden());

        ZDControlsListViewAttendeeRowWidget* fred = h.rows[5];
        QVERIFY(MoveTo(h.Centre(fred)));
        QTRY_COMPARE(fred->height(), 70);
        QSignalSpy chat(fred, &ZDControlsListViewAttendeeRowWidget::PrivateChatClicked);
        QSignalSpy mic(fred, &ZDControlsListViewAttendeeRowWidget::MicMuteClicked);
        QSignalSpy cam(fred, &ZDControlsListViewAttendeeRowWidget::CamMuteClicked);
        QSignalSpy disconnect(fred, &ZDControlsListViewAttendeeRowWidget::DisconnectParticipantClicked);
        QVERIFY(ClickAt(h.Centre(fred->findChild<QWidget*>("AttendeeChatButton"))));
        QTRY_COMPARE(chat.count(), 1);
        QCOMPARE(chat[0], QVariantList({"Fred", "scip:fred"}));
        QVERIFY(ClickAt(h.Centre(fred->findChild<QWidget*>("AttendeeMicMuteButton"))));
        QTRY_COMPARE(mic.count(), 1);
        QCOMPARE(mic[0], QVariantList({"scip:fred", true}));
        QVERIFY(ClickAt(h.Centre(fred->findChild<QWidget*>("AttendeeCamMuteButton"))));
        QTRY_COMPARE(cam.count(), 1);
        QCOMPARE(cam[0], QVariantList({"scip:fred", true}));
        QVERIFY(ClickAt(h.Centre(fred->findChild<QWidget*>("AttendeeDisconnectButton"))));
        QTRY_COMPARE(disconnect.count(), 1);
        QCOMPARE(disconnect[0], QVariantList({"scip:fred"}));
        QVERIFY(fred->IsHovering());
        Screenshot(h.Area(), QStringLiteral("rows-moderator-muted"));
    }

    // Near the top the pad opens below the button, near the bottom above it, by the 166-pixel
    // rule; held buttons repeat; closing the pad of a pinned row re-pins it.
    void PadPlacementRepeatAndRepin_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("orientation");
        QTest::newRow("near the top") << 20 << 2;
        QTest::newRow("near the bottom") << 768 - 440 << 1;
    }
    void PadPlacementRepeatAndRepin()
    {
        QFETCH(int, top);
        QFETCH(int, orientation);
        // Outlives the rows: a row being deleted still reports the end of its camera control.
        QStringList events;
        Harness h;
        QVERIFY(h.ShowAt(QPoint(40, top)));
        ZDControlsListViewAttendeeRowWidget* fred = h.rows[5];
        fred->MarkPinned();
        connect(fred, &ZDControlsListViewAttendeeRowWidget::CameraControlState, this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { events << (r ? "control " + r->Attendee().scipId : "control end"); });
        connect(fred, qOverload<ZDControlsListViewAttendeeRowWidget*>(&ZDControlsListViewAttendeeRowWidget::Pinned), this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { events << "pin " + r->Attendee().scipId; });
        QVERIFY(MoveTo(h.Centre(fred)));
        QTRY_COMPARE(fred->height(), 70);
        QWidget* camera = fred->findChild<QWidget*>("AttendeeCamButton");
        const QPoint mapped = camera->mapToGlobal(QPoint(8, 17));
        const QPoint padBody = mapped + QPoint(-32 + 160, orientation == 1 ? -178 + 25 : 25);
        const QString under = PixelAt(padBody);
        QVERIFY(ClickAt(h.Centre(camera)));
        QTRY_VERIFY(fred->FeccPad() && fred->FeccPad()->isVisible());
        ZDFECCWidget* pad = fred->FeccPad();
        QVERIFY(QTest::qWaitForWindowExposed(pad));
        QTRY_VERIFY(PixelAt(padBody) != under);  // drawn on the screen
        QCOMPARE(pad->Orientation(), orientation);
        const QRect expected = orientation == 1 ? QRect(QPoint(mapped.x() - 32, mapped.y() - 178), QPoint(mapped.x() + 143, mapped.y() - 15))
                                                : QRect(QPoint(mapped.x() - 32, mapped.y()), QPoint(mapped.x() + 143, mapped.y() + 163));
        QCOMPARE(pad->geometry(), expected);
        QCOMPARE(expected.size(), QSize(176, 164));
        QVERIFY(ZDControlsListViewRowWidget::FeccPadOpen);
        QCOMPARE(events, QStringList({"control scip:fred"}));
        Screenshot(h.Area().united(pad->geometry()), QStringLiteral("pad-orientation-%1").arg(orientation));

        // Held zoom-in repeats (every 100 ms after Qt's first delay) and ends with the release;
        // the pad's buttons are the same in either orientation.
        if (orientation == 2) {
            QSignalSpy presses(fred, &ZDControlsListViewAttendeeRowWidget::FECCButtonPressed);
            auto* zoomIn = pad->findChild<QAbstractButton*>("FECCButtonZoomIn");
            // The presses counted when the button let go: a starved program may still repeat
            // between xdotool's release and its reading of it, so the count is taken there.
            QList<int> releasedAt;
            connect(zoomIn, &QAbstractButton::clicked, this, [&] {
                if (!zoomIn->isDown())
                    releasedAt << presses.count();
            });
            QVERIFY(MoveTo(h.Centre(zoomIn)));
            QVERIFY(Pointer({"mousedown", "1"}));
            QTRY_VERIFY_WITH_TIMEOUT(presses.count() >= 3, 10000);
            QVERIFY(Pointer({"mouseup", "1"}));
            QTRY_VERIFY_WITH_TIMEOUT(!releasedAt.isEmpty(), 10000);
            const int held = releasedAt[0] - 1;
            QVERIFY(held >= 3);
            QCOMPARE(releasedAt.size(), 1);
            QTest::qWait(300);  // three repeat periods: the release stopped the repeats
            QCOMPARE(presses.count(), held + 1);
            for (const QVariantList& press : presses) {
                QCOMPARE(press[0].value<ZDFeccWidgets::FECCButtonType>(), ZDFeccWidgets::ZD_FECC_BUTTON_ZOOM_IN);
                QCOMPARE(press[1].toString(), QStringLiteral("scip:fred"));
        }
        // One click on each of the others: left 3, right 2.
        presses.clear();
        QList<QPoint> points;
        for (const char* name : {"FECCButtonUp", "FECCButtonDown", "FECCButtonRight", "FECCButtonLeft", "FECCButtonZoomOut"})
            points << h.Centre(pad->findChild<QWidget*>(name));
        QVERIFY(ClickAll(points));
        // A click held past the repeat delay by a loaded machine repeats once: the buttons in
        // order, each once or repeated.
        const auto pressed = [&presses] {
            QList<int> values;
            for (const QVariantList& press : presses)
                if (values.isEmpty() || values.last() != press[0].toInt())
                    values << press[0].toInt();
            return values;
        };
        QTRY_COMPARE(pressed(), QList<int>({0, 1, 2, 3, 5}));
        }

        // A click outside closes the pad: control ends, and 100 ms later the row is pinned again.
        QSignalSpy pins(fred, qOverload<ZDControlsListViewAttendeeRowWidget*>(&ZDControlsListViewAttendeeRowWidget::Pinned));
        QVERIFY(ClickAt(QPoint(1000, 384)));
        QVERIFY(pins.wait(10000));
        QCOMPARE(events, QStringList({"control scip:fred", "control end", "pin scip:fred"}));
        QVERIFY(!pad->isVisible());
        QVERIFY(!ZDControlsListViewRowWidget::FeccPadOpen);
    }

    // While a pad is open no other row reacts; when its row goes (a refresh without it), every
    // row reacts again and control ends.
    void RowGoesWithItsPadOpen()
    {
        Harness h;
        QVERIFY(h.ShowAt(QPoint(40, 20)));
        ZDControlsListViewAttendeeRowWidget* fiona = h.rows[3];
        QList<bool> states;
        connect(fiona, &ZDControlsListViewAttendeeRowWidget::CameraControlState, this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { states << (r != nullptr); });
        QVERIFY(MoveTo(h.Centre(fiona)));
        QTRY_COMPARE(fiona->height(), 70);
        QVERIFY(ClickAt(h.Centre(fiona->findChild<QWidget*>("AttendeeCamButton"))));
        QTRY_VERIFY(fiona->FeccPad() && fiona->FeccPad()->isVisible());
        QVERIFY(ZDControlsListViewRowWidget::FeccPadOpen);
        // As the list context drops a row: the item out of the view, the row, then the item.
        QListWidgetItem* item = h.view->takeItem(h.view->row(fiona->ListWidgetItem()));
        delete fiona;
        delete item;
        QVERIFY(!ZDControlsListViewRowWidget::FeccPadOpen);
        QCOMPARE(states, QList<bool>({true, false}));
        ZDControlsListViewAttendeeRowWidget* grace = h.rows[1];
        QVERIFY(MoveTo(h.Centre(grace)));
        QTRY_VERIFY(grace->IsHovering());
        QTRY_COMPARE(grace->height(), 70);
    }

    void Keypad()
    {
        ZDDTMFWidget keypad;
        keypad.setGeometry(400, 300, 140, 197);
        keypad.show();
        QVERIFY(QTest::qWaitForWindowExposed(&keypad));
        QTRY_COMPARE(keypad.geometry(), QRect(400, 300, 140, 197));
        Screenshot(keypad.geometry(), QStringLiteral("dtmf-keypad"));
        QSignalSpy keys(&keypad, &ZDDTMFWidget::DTMFButtonPressed);
        const QStringList names = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "pound", "star"};
        QList<QPoint> points;
        for (const QString& name : names)
            points << keypad.mapToGlobal(keypad.findChild<QWidget*>("DTMFButton_" + name)->geometry().center());
        QVERIFY(ClickAll(points));
        QTRY_COMPARE(keys.count(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(keys[i][0].toInt(), i);
        QSignalSpy closed(&keypad, &ZDDTMFWidget::OnClosed);
        QVERIFY(ClickAt(QPoint(1000, 700)));
        QTRY_COMPARE(closed.count(), 1);
    }
};

namespace {


}  // namespace

int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the rows under X are not tested\n", tool);
            return 0;
        }
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1024x768x24", 10))
        return 1;
    QApplication app(argc, argv);
    QTranslator english;
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    QFile style(QString::fromUtf8(ZD_STYLE_SHEET));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));
    ZDPanelsXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDPanelsXTest.moc"
