// The call window's controls off screen (the offscreen platform, 800 x 600), on a virtual clock:
// button states, clicks, badge and drop-down placement; the level drop-downs' messages; item
// lists (sizes, click rule, markers, multiple-share check boxes); the clock; the floating,
// mute-status and lecture toolbars; the share-source manager and the share drop-down from
// ordinary and malformed actions; the share semaphore across processes.
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/widgets/testing/ZDTestShownText.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDConferenceTimeWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/callwindow/ZDToolBarButtonDivider.h"
#include "source/callwindow/ZDToolBarButtonDropDownItemList.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDScreenAppShareManagerBase.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace {

const QString kButton = QStringLiteral(":images/toolbar/tb_button_reg.png");
const QString kButtonPressed = QStringLiteral(":images/toolbar/tb_button_press.png");

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void Enter(QWidget* w)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QApplication::sendEvent(w, &event);
}

void Leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

void Click(QWidget* w, QPoint press, QPoint release)
{
    Send(w, QEvent::MouseButtonPress, press);
    Send(w, QEvent::MouseButtonRelease, release);
}

// Every message a control sends, in order.
struct Messages
{
    QList<ZDToolBarButtonMessage> list;
    void Watch(ZDToolBarButtonDropDown* d)
    {
        QObject::connect(d, &ZDToolBarButtonDropDown::SendMessage, d, [this](ZDToolBarButtonMessage m) { list << m; });
    }
    QList<int> Types() const
    {
        QList<int> types;
        for (const ZDToolBarButtonMessage& m : list)
            types << m.type;
        return types;
    }
};

// A drop-down of a chosen size.
class SizedDropDown : public ZDToolBarButtonDropDown
{
public:
    SizedDropDown(int w, int h) : ZDToolBarButtonDropDown(nullptr), size(w, h) {}
    void Setup(int) override { resize(size); }
    QSize size;
};

// The controller's part as the controls see it.
class FakeHost : public ZDCallWindowControlsHost
{
public:
    FakeHost() { Install(this); }
    ~FakeHost() override { Install(nullptr); }
    void SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase> m) override { shareList = m; }
    QSharedPointer<ZDScreenAppShareManagerBase> GetMultiShareManager() override { return multi; }
    void RaiseCallWindow() override { ++raised; }

    QSharedPointer<ZDScreenAppShareManagerBase> shareList, multi;
    int raised = 0;
};

ZDRequestResponseScreenSharingAction* Action(int mode, int screens, const QStringList& titles, WId firstWindow = 0x400001)
{
    auto* action = new ZDRequestResponseScreenSharingAction;
    action->option = mode;
    for (int i = 0; i < screens; ++i) {
        ZDSharedScreen s;
        s.Set(QStringLiteral("Display %1").arg(i + 1), 1920 - 640 * i, 1080 - 56 * i, 1920 * i, 0, i + 1, 1920, 1080);
        action->screens << s;
    }
    for (int i = 0; i < titles.size(); ++i)
        action->windows << qMakePair(titles[i], WId(firstWindow + WId(i)));
    return action;
}

QStringList Texts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QColor Background(QListWidgetItem* item)
{
    const QBrush b = item->background();
    return b.style() == Qt::NoBrush ? QColor() : b.color();
}

void SaveArtefact(QWidget* w, const QString& name)
{
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    w->grab().save(QString::fromUtf8(ZD_ARTEFACTS) + "/" + name + ".png");
}

int SemaphoreId()
{
    return ZDShareListSemaphore::SystemVId(ZDShareListSemaphoreKey());
}

// The helper: holds the share semaphore; "wait" gives it back once another process waits for
// it, "forever" never does (the test kills it).
int HoldSemaphore(const char* how)
{
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    std::printf("held\n");
    std::fflush(stdout);
    if (std::strcmp(how, "forever") == 0)
        for (;;)
            pause();
    const int id = SemaphoreId();
    for (int i = 0; i < 20000 && id >= 0 && semctl(id, 0, GETNCNT) <= 0; ++i)
        usleep(1000);
    const bool waited = id >= 0 && semctl(id, 0, GETNCNT) > 0;
    semaphore.Release();
    std::printf(waited ? "released to a waiter\n" : "released, nobody waited\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

class ZDCallWindowControlsTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

    ZDTestHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter());
        ZDCustomizationManager::SetMultiShareOn(false);
        ZDSetCallWindowClock([] { return QDateTime(QDate(2026, 3, 1), QTime(10, 0)); });
    }

    void cleanupTestCase() { ZDSetCallWindowClock({}); }
    void init() { ZDCustomizationManager::SetMultiShareOn(false); }

    // Cycling skips disabled states but takes the first from the last; a click reports the state
    // after the advance, and only while hovered.
    void ButtonStateCycling_data()
    {
        QTest::addColumn<QList<bool>>("enabled");
        QTest::addColumn<QList<unsigned>>("reported");
        QTest::newRow("A B(off) C") << QList<bool>{true, false, true} << QList<unsigned>{3, 1, 3};
        QTest::newRow("A B(off)") << QList<bool>{true, false} << QList<unsigned>{1, 1, 1};
        QTest::newRow("A(off) B") << QList<bool>{false, true} << QList<unsigned>{2, 1, 2};
    }
    void ButtonStateCycling()
    {
        QFETCH(QList<bool>, enabled);
        QFETCH(QList<unsigned>, reported);
        ZDToolBarButton button(7, 1, kButton, kButtonPressed);
        for (int i = 1; i < enabled.size(); ++i)
            button.AddState(unsigned(i + 1), kButton, kButtonPressed);
        for (int i = 0; i < enabled.size(); ++i)
            button.EnableState(enabled[i], unsigned(i + 1));
        button.SetCycleStates(true);
        button.resize(55, 47);
        QSignalSpy clicks(&button, &ZDToolBarButton::ButtonClicked);
        Enter(&button);
        for (int i = 0; i < reported.size(); ++i)
            Click(&button, QPoint(40, 30), QPoint(40, 30));
        QCOMPARE(clicks.count(), reported.size());
        for (int i = 0; i < reported.size(); ++i) {
            QCOMPARE(clicks[i][0].toUInt(), 7u);
            QCOMPARE(clicks[i][1].toUInt(), reported[i]);
        }
        QVERIFY(!button.SetState(99));
        QCOMPARE(button.StateId(), reported.last());
    }

    // Edges, hover, the arrow zone and disabled control.
    void ButtonReleaseRules()
    {
        ZDToolBarButton button(4, 1, kButton, kButtonPressed);
        button.AddState(2, kButton, kButtonPressed);
        button.SetCycleStates(true);
        button.resize(55, 47);
        SizedDropDown drop(100, 80);
        button.AddDropDown(&drop, true);
        QSignalSpy clicks(&button, &ZDToolBarButton::ButtonClicked);
        Enter(&button);
        const struct
        {
            QPoint press, release;
            bool clicks;
        } cases[] = {
            {{40, 30}, {55, 30}, true},   // on the right edge
            {{40, 30}, {56, 30}, false},  // one further
            {{40, 30}, {40, 47}, true},   // on the bottom edge
            {{40, 30}, {40, 48}, false},
            {{40, 30}, {-1, 30}, false},
            {{40, 30}, {20, 10}, false},  // released in the arrow zone
        };
        for (const auto& c : cases) {
            const int before = clicks.count();
            Click(&button, c.press, c.release);
            QCOMPARE(clicks.count() - before, c.clicks ? 1 : 0);
        }
        // A press in the arrow zone opens the drop-down and does not press the button.
        Click(&button, QPoint(40, 30), QPoint(40, 30));
        QCOMPARE(clicks.count(), 3);
        QVERIFY(!button.IsPressed());
        Send(&button, QEvent::MouseButtonPress, QPoint(18, 8));
        QVERIFY(button.DropDownShown());
        QVERIFY(drop.isVisible());
        QVERIFY(!button.IsPressed());
        Send(&button, QEvent::MouseButtonRelease, QPoint(18, 8));
        QCOMPARE(clicks.count(), 3);
        QVERIFY(button.ToggleDropDown(false));  // hides
        QVERIFY(!drop.isVisible());
        QVERIFY(!button.ToggleDropDown(true));
        // Not hovered: the state still advances, nothing is reported.
        Leave(&button);
        const unsigned state = button.StateId();
        Click(&button, QPoint(40, 30), QPoint(40, 30));
        QCOMPARE(clicks.count(), 3);
        QVERIFY(button.StateId() != state);
        // Control disabled: nothing at all.
        Enter(&button);
        button.SetControlEnabled(false);
        Click(&button, QPoint(40, 30), QPoint(40, 30));
        QCOMPARE(clicks.count(), 3);
        // Without a drop-down the arrow zone is an ordinary part of the button.
        ZDToolBarButton plain(5, 1, kButton, kButtonPressed);
        plain.resize(55, 47);
        QSignalSpy plainClicks(&plain, &ZDToolBarButton::ButtonClicked);
        Enter(&plain);
        Click(&plain, QPoint(20, 10), QPoint(20, 10));
        QCOMPARE(plainClicks.count(), 1);
        QVERIFY(!plain.ToggleDropDown(false));
        plain.AddDropDown(nullptr, true);
        QVERIFY(!plain.DropDown());
    }

    void Badge()
    {
        ZDToolBarButton button(9, 1, kButton, kButtonPressed);
        button.SetBadgeCount(3);
        QVERIFY(button.BadgeVisible());
        QCOMPARE(ZDToolBarButton::BadgeText(3), QStringLiteral("3"));
        QCOMPARE(button.BadgeTextRect(), QRect(QPoint(10, 6), QPoint(19, 15)));
        button.SetBadgeCount(12);
        QCOMPARE(ZDToolBarButton::BadgeText(12), QStringLiteral("9+"));
        QCOMPARE(button.BadgeTextRect(), QRect(QPoint(8, 6), QPoint(17, 15)));
        button.SetBadgeCount(0);
        QVERIFY(!button.BadgeVisible());
        // Drawn red while opaque, not while fading.
        button.resize(55, 47);
        button.SetBadgeCount(2);
        const QPoint centre(12, 12);
        QCOMPARE(button.grab().toImage().pixelColor(centre.x() - 3, centre.y()), QColor(255, 0, 0));
        button.SetOpacity(0.85);
        QVERIFY(button.grab().toImage().pixelColor(centre.x() - 3, centre.y()) != QColor(255, 0, 0));
    }

    // Placement against the available area of the offscreen screen (800 wide): inside, shifted
    // at either edge with the pointer kept over the button, spanning when wider, kept in place
    // without keep-on-screen.
    void DropDownPlacement_data()
    {
        QTest::addColumn<int>("buttonX");
        QTest::addColumn<int>("dropWidth");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("offset");
        // Button 55 wide at y 400: anchor (x + 27, 400); 80 high + 20: top 400 - 100 - 8.
        QTest::newRow("inside") << 300 << 200 << true << QRect(228, 292, 200, 100) << 0;
        QTest::newRow("left edge") << 0 << 200 << true << QRect(0, 292, 200, 100) << -72;
        QTest::newRow("right edge") << 745 << 200 << true << QRect(600, 292, 200, 100) << 73;
        QTest::newRow("wider, kept") << 300 << 900 << true << QRect(0, 292, 800, 100) << -72;
        QTest::newRow("wider, not kept") << 300 << 900 << false << QRect(-122, 292, 900, 100) << 0;
    }
    void DropDownPlacement()
    {
        QFETCH(int, buttonX);
        QFETCH(int, dropWidth);
        QFETCH(bool, keep);
        QFETCH(QRect, geometry);
        QFETCH(int, offset);
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().topLeft(), QPoint(0, 0));
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().width(), 800);
        ZDToolBarButton button(2, 1, kButton, kButtonPressed);
        button.setGeometry(buttonX, 400, 55, 47);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        SizedDropDown drop(dropWidth, 80);
        drop.SetKeepOnScreen(keep);
        button.AddDropDown(&drop, true);
        QCursor::setPos(button.mapToGlobal(QPoint(27, 20)));
        button.ShowDropDown(0);
        QCOMPARE(drop.geometry(), geometry);
        QCOMPARE(drop.ArrowOffset(), offset);
        // The pointer's tip stands over the button's centre (within the rounding of halves).
        if (keep || dropWidth <= 800)
            QVERIFY(std::abs(drop.x() + drop.width() / 2 + offset - (buttonX + 27)) <= 1);
    }

    // The level drop-downs in virtual time: one query when shown, energy and level while open,
    // nothing once hidden; the speaker's level every 100th tick on a counter shared by all.
    void LevelDropDownPolling()
    {
        ZDVirtualTimers clock;
        ZDToolBarButtonDropDownMic mic(nullptr);
        QCOMPARE(mic.size(), QSize(58, 201));
        Messages m;
        m.Watch(&mic);
        mic.show();
        mic.hide();
        QCOMPARE(m.Types(), QList<int>{ZD_TB_MSG_QUERY_MIC_LEVEL});
        clock.Advance(3000);
        QCOMPARE(m.list.size(), 1);
        mic.show();
        clock.Advance(900);
        QCOMPARE(m.Types(), (QList<int>{5, 5, 6, 5, 6, 5, 6, 5}));
        mic.hide();
        clock.Advance(3000);
        QCOMPARE(m.list.size(), 8);

        ZDToolBarButtonDropDownVolume::SharedTicks() = 100;
        ZDToolBarButtonDropDownVolume first(nullptr), second(nullptr);
        Messages s;
        s.Watch(&first);
        s.Watch(&second);
        first.show();
        clock.Advance(300);  // the first tick after start asks for the level too
        QCOMPARE(s.Types(), (QList<int>{7, 8, 7}));
        s.list.clear();
        clock.Advance(60 * 300);
        first.hide();
        second.show();
        clock.Advance(39 * 300);
        QCOMPARE(s.Types().count(7), 1);  // the show
        clock.Advance(300);               // the 100th tick since the last level query
        QCOMPARE(s.Types().count(7), 2);
        QCOMPARE(s.Types().count(8), 100);
        QCOMPARE(s.list.last().type, int(ZD_TB_MSG_QUERY_SPEAKER_LEVEL));
    }

    // A user's move sends one level message per change; a level from the call window none.
    void LevelDropDownSlider()
    {
        ZDToolBarButtonDropDownVolume speaker(nullptr);
        ZDToolBarButtonDropDownMic mic(nullptr);
        Messages s, m;
        s.Watch(&speaker);
        m.Watch(&mic);
        speaker.Slider()->setValue(30000);
        speaker.Slider()->setValue(30000);
        speaker.SetLevel(1000);
        QCOMPARE(speaker.Slider()->value(), 1000);
        mic.Slider()->setValue(0);  // already there
        mic.Slider()->setValue(12);
        mic.SetLevel(40000);
        QCOMPARE(s.list.size(), 1);
        QCOMPARE(s.list[0].type, int(ZD_TB_MSG_SPEAKER_LEVEL));
        QCOMPARE(s.list[0].value, 30000);
        QCOMPARE(m.list.size(), 1);
        QCOMPARE(m.list[0].type, int(ZD_TB_MSG_MIC_LEVEL));
        QCOMPARE(m.list[0].value, 12);
        speaker.ConfigButton()->click();
        QCOMPARE(s.list.last().type, int(ZD_TB_MSG_CONFIGURE));
        // The meter: energy 50 from y 90 to 150, energy 0 the whole strip.
        speaker.SetEnergy(50);
        QCOMPARE(speaker.EnergyRect(), QRectF(26, 90, 6, 60));
        speaker.SetEnergy(0);
        QCOMPARE(speaker.EnergyRect(), QRectF(26, 30, 6, 120));
        SaveArtefact(&speaker, QStringLiteral("level-drop-down"));
        // The button stamps its identifier into what its drop-down sends.
        ZDToolBarButton button(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, 1, kButton, kButtonPressed);
        button.AddDropDown(&mic, true);
        QSignalSpy relayed(&button, &ZDToolBarButton::SendDropDownMessage);
        mic.Slider()->setValue(99);
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(relayed[0][0].value<ZDToolBarButtonMessage>().buttonId, unsigned(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN));
    }

    // Sizes, markers (drawn: artefacts) and the click rule of the item list.
    void ItemListSizesAndMarkers_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("icons");
        QTest::newRow("plain") << QStringList{"Automatic", "No Video Feed---", "-1-", "-2-", "Stop==="} << false;
        QTest::newRow("icons") << QStringList{"Display 1 (1920x1080)===", "Stop Sharing===", "a", "b", "c"} << true;
    }
    void ItemListSizesAndMarkers()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, icons);
        class Fixed : public ZDToolBarButtonDropDownItemList
        {
        public:
            Fixed(const QStringList& t, bool i) : ZDToolBarButtonDropDownItemList(nullptr), texts(t), icons(i) {}
            void SetupContent(int) override
            {
                list->clear();
                for (const QString& t : texts)
                    list->AddItem(t, icons ? QIcon(QStringLiteral(":/images/share_screen.png")) : QIcon());
            }
            QStringList texts;
            bool icons;
        } drop(texts, icons);
        ZDToolBarButton button(ZD_TB_CALL_WINDOW_BTN_LAYOUT, 1, kButton, kButtonPressed);
        button.setGeometry(300, 500, 55, 47);
        button.show();
        button.AddDropDown(&drop, true);
        button.ShowDropDown(0);
        int widest = 0;
        const QFontMetrics metrics(drop.List()->font());
        for (const QString& t : texts)
            widest = qMax(widest, metrics.boundingRect(t).width());
        QCOMPARE(drop.List()->width(), widest + (icons ? 40 : 12));
        QCOMPARE(drop.List()->height(), 125);
        QCOMPARE(drop.height(), 135 + 20);
        QCOMPARE(drop.width(), drop.List()->width() + 10);
        QVERIFY(QTest::qWaitForWindowExposed(&drop));
        SaveArtefact(&drop, QStringLiteral("item-list-") + QTest::currentDataTag());
        // Lines: under "---" rows, above "===" rows, in (127, 127, 127, 200) over white.
        const QImage shot = drop.List()->viewport()->grab().toImage();
        for (int row = 0; row < texts.size(); ++row) {
            const QRect r = drop.List()->visualItemRect(drop.List()->item(row));
            const bool below = texts[row].endsWith("---"), above = texts[row].endsWith("===");
            const QColor grey(155, 155, 155);
            auto near = [](QColor a, QColor b) { return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12; };
            QCOMPARE(near(shot.pixelColor(r.width() - 3, r.top() + 24), grey), below);
            QCOMPARE(near(shot.pixelColor(r.width() - 3, r.top()), grey), above);
        }
    }

    void ItemListClickRule()
    {
        ZDCallWindowToolbarLayoutDropDown drop(nullptr, 0);
        ZDToolBarButton button(ZD_TB_CALL_WINDOW_BTN_LAYOUT, 1, kButton, kButtonPressed);
        button.setGeometry(300, 500, 55, 47);
        button.show();
        button.AddDropDown(&drop, true);
        QSignalSpy messages(&button, &ZDToolBarButton::SendDropDownMessage);
        button.ShowDropDown(0);
        QVERIFY(QTest::qWaitForWindowExposed(&drop));
        QListWidget* list = drop.List();
        QWidget* vp = list->viewport();
        auto centre = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
        Click(vp, centre(2), centre(3));  // pressed on one row, released on another
        Click(vp, centre(2), QPoint(2, vp->height() + 50));
        QCOMPARE(messages.count(), 0);
        QVERIFY(drop.isVisible());
        Click(vp, centre(4), centre(4));
        QCOMPARE(messages.count(), 1);
        const auto m = messages[0][0].value<ZDToolBarButtonMessage>();
        QCOMPARE(m.type, int(ZD_TB_MSG_LIST_SELECTION));
        QCOMPARE(m.value, 4);
        QCOMPARE(m.buttonId, unsigned(ZD_TB_CALL_WINDOW_BTN_LAYOUT));
        QCOMPARE(m.item, list->item(4));
        QVERIFY(!drop.isVisible());
        // OnItemSelected ran after the message: the row is highlighted, the others are not.
        QCOMPARE(drop.SelectedRow(), 4);
        QCOMPARE(Background(list->item(4)), QColor(173, 221, 80));
        QVERIFY(Background(list->item(0)) != QColor(173, 221, 80));
    }

    void LayoutAndToggleShareRows()
    {
        ZDCustomizationManager::Set16TilesEnabledForPortal(false);
        ZDCallWindowToolbarLayoutDropDown ten(nullptr, 3);
        ten.SetupContent(0);
        QCOMPARE(Texts(ten.List()), (QStringList{"APP_STRINGS_CASWNT_AUTO", "APP_STRINGS_ZUR_CALL_MENU_NO_VIDEO_FEED---",
                                                 "-1-", "-2-", "-3-", "-4-", "-5-", "-6-", "-7-", "-8-"}));
        QCOMPARE(Background(ten.List()->item(3)), QColor(173, 221, 80));
        ten.SetupContent(0);  // built once
        QCOMPARE(ten.List()->count(), 10);
        ZDCustomizationManager::Set16TilesEnabledForPortal(true);
        ZDCallWindowToolbarLayoutDropDown thirteen(nullptr, 12);
        thirteen.SetupContent(0);
        QCOMPARE(thirteen.List()->count(), 13);
        QCOMPARE(thirteen.List()->item(12)->text(), QStringLiteral("-16-"));
        QCOMPARE(Background(thirteen.List()->item(12)), QColor(173, 221, 80));
        ZDCustomizationManager::Set16TilesEnabledForPortal(false);

        ZDCallWindowToolbarToggleShareDropDown::Shares shares;
        QString viewed = QStringLiteral("NO-VIEWED-SHARE");
        ZDCallWindowToolbarToggleShareDropDown toggle(nullptr, &shares, &viewed);
        toggle.SetupContent(0);
        QCOMPARE(Texts(toggle.List()), QStringList{"APP_STRINGS_ZUR_CALL_MENU_NO_SHARES_AVAILABLE"});
        QVERIFY(!toggle.List()->IconsShown());
        shares.insert(QStringLiteral("share-b"), QStringLiteral("Bea"));
        shares.insert(QStringLiteral("share-a"), QStringLiteral("Al"));
        toggle.SetupContent(0);
        QCOMPARE(Texts(toggle.List()), (QStringList{"share-a", "share-b", "APP_STRINGS_ZUR_CALL_MENU_SEE_NO_SHARES==="}));
        QCOMPARE(Background(toggle.List()->item(2)), QColor(173, 221, 80));
        viewed = QStringLiteral("share-b");
        toggle.SetupContent(0);
        QCOMPARE(Background(toggle.List()->item(1)), QColor(173, 221, 80));
        QVERIFY(!Background(toggle.List()->item(2)).isValid());
    }

    // The share drop-down from the application list: rows, the own window left out, screens,
    // stop / exit / start rows, the start row grey then green, multi-share clicks.
    void ShareRows()
    {
        FakeHost host;
        ZDCustomizationManager::SetMultiShareOn(true);
        QWidget callWindow;
        callWindow.winId();
        const WId own = callWindow.internalWinId();
        QVERIFY(own != 0);
        QScopedPointer<ZDRequestResponseScreenSharingAction> action(Action(0, 2, {"Editor", "Mail"}));
        action->windows.prepend(qMakePair(QStringLiteral("ZivraDesktop call"), own));
        QString current;
        ZDCallWindowToolbarShareDropDown drop(nullptr, &current, &callWindow, false);
        drop.SetShareList(action.data());
        drop.Setup(2);  // another source: unchanged (empty) and logged
        QCOMPARE(drop.List()->count(), 0);
        drop.Setup(1);
        QListWidget* list = drop.List();
        QCOMPARE(Texts(list), (QStringList{"", "", "Display 1 (1920x1080)===", "Display 2 (1280x1024)",
                                           "APP_STRINGS_ZUR_CALL_TB_TIP_SHARE==="}));
        QCOMPARE(list->item(0)->data(Qt::UserRole).toULongLong(), quint64(0x400001));
        QCOMPARE(list->item(3)->data(Qt::UserRole).toInt(), 2);
        QCOMPARE(list->item(4)->data(Qt::UserRole).toInt(), -2);
        QCOMPARE(Background(list->item(4)), QColor(128, 128, 80, 128));
        QVERIFY(drop.width() >= 510);
        QVERIFY(host.shareList);
        QCOMPARE(host.shareList->AppCount(), 3);  // the controller's copy keeps the whole list
        // Checking a box turns the start row green; the start row then sends the checked rows.
        auto* dropList = drop.List();
        dropList->RowCheckBox(1)->click();
        QCOMPARE(Background(list->item(4)), QColor(173, 221, 80));
        dropList->RowCheckBox(0)->click();
        Messages m;
        m.Watch(&drop);
        drop.show();
        QWidget* vp = list->viewport();
        const QPoint start = list->visualItemRect(list->item(4)).center();
        Click(vp, start, start);
        QCOMPARE(m.list.size(), 1);
        QCOMPARE(m.list[0].value, 4);
        QCOMPARE(m.list[0].indexes, (QVector<int>{0x400001, 0x400002}));
        QVERIFY(!drop.isVisible());
        // Clicking an application row toggles its box and keeps the list open.
        drop.show();
        const QPoint app = list->visualItemRect(list->item(0)).center();
        Click(vp, app, app);
        QVERIFY(!dropList->RowCheckBox(0)->isChecked());
        QVERIFY(drop.isVisible());

        // While a multi-application share runs, a box's click sends the new selection, tested
        // on the list row that holds the box (the own window left out shifts the manager's
        // positions: the last application's position is a screen row).
        host.multi.reset(ZDNewScreenAppShareManager());
        m.list.clear();
        dropList->RowCheckBox(1)->click();  // unchecked: an empty selection
        dropList->RowCheckBox(1)->click();
        QCOMPARE(m.list.size(), 2);
        QVERIFY(m.list[0].indexes.isEmpty());
        QCOMPARE(m.list[1].indexes, QVector<int>{0x400002});
        QVERIFY(m.list.last().item == nullptr);

        // Sharing: the stop row, no start row; screen-share mode without a share: the exit row and
        // no separator on the first screen, no applications.
        current = QString::number(0x400002);
        host.multi.reset();
        drop.Setup(1);
        QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("APP_STRINGS_MWBT_STOP_SHARING==="));
        QCOMPARE(Background(list->item(1)), QColor(173, 221, 80));
        current.clear();
        drop.SetScreenShareMode(true);
        drop.Setup(1);
        QCOMPARE(Texts(list), (QStringList{"Display 1 (1920x1080)", "Display 2 (1280x1024)",
                                           "APP_STRINGS_ZUR_EXIT_SHARE_SCREEN_MODE==="}));
        // The list went: only what needs no list.
        action.reset();
        drop.SetScreenShareMode(false);
        drop.Setup(1);
        QCOMPARE(Texts(list), QStringList{"APP_STRINGS_ZUR_CALL_TB_TIP_SHARE==="});
        ZDCustomizationManager::SetMultiShareOn(false);
    }

    // Malformed actions give lists, never a crash (the sanitizers watch).
    void ShareRowsFromMalformedActions()
    {
        FakeHost host;
        QString current;
        QStringList many;
        for (int i = 0; i < 1000; ++i)
            many << QStringLiteral("window %1").arg(i);
        const QString longTitle(10000, QLatin1Char('x'));
        struct Case
        {
            const char* name;
            ZDRequestResponseScreenSharingAction* action;
            int rows;
        } cases[] = {
            {"empty", Action(0, 0, {}), 0},
            {"1000 windows", Action(0, 1, many), 1001},
            {"long title", Action(0, 1, {longTitle, longTitle + "-" + longTitle}), 3},
            {"0 x 0 screens", Action(1, 0, {"x"}), 2},
        };
        ZDSharedScreen empty;
        empty.Set(QString(), 0, 0, 0, 0, 0, 0, 0);
        cases[3].action->screens << empty << empty;
        for (const Case& c : cases) {
            QScopedPointer<ZDRequestResponseScreenSharingAction> owned(c.action);
            ZDCallWindowToolbarShareDropDown drop(nullptr, &current, nullptr, false);
            drop.SetShareList(c.action);
            drop.Setup(1);
            QVERIFY2(drop.List()->count() == c.rows, c.name);
        }
        // A window's title is what its program or a web page chose: the row shows it as typed.
        const QString marked = zd_test::MarkupName();
        QScopedPointer<ZDRequestResponseScreenSharingAction> titled(Action(0, 1, {marked}));
        ZDCallWindowToolbarShareDropDown drop(nullptr, &current, nullptr, false);
        drop.SetShareList(titled.data());
        drop.Setup(1);
        QStringList shown;
        for (const QLabel* label : drop.List()->findChildren<QLabel*>())
            shown << zd_test::ShownText(label);
        QVERIFY2(shown.contains(marked), qPrintable(shown.join(QLatin1Char('|'))));
    }

    // The manager's records from an action, copies, look-ups and the preselection rule.
    void ShareSourceManager()
    {
        QScopedPointer<ZDRequestResponseScreenSharingAction> action(Action(0, 2, {"a - Doc", "b", "c"}));
        QScopedPointer<ZDScreenAppShareManagerBase> m(ZDNewScreenAppShareManager());
        m->SetSource(action.data());
        QCOMPARE(m->ScreenCount(), 2);
        QCOMPARE(m->AppCount(), 3);
        QCOMPARE(m->GetApp(2)->title, QStringLiteral("c"));
        QVERIFY(!m->GetApp(3));
        QVERIFY(!m->GetScreen(2));
        QVERIFY(!m->GetApp(0)->preselected);
        m->GetApp(1)->preselected = true;
        QCOMPARE(m->FindApp(0x400003, false), 2);
        QCOMPARE(m->FindApp(0x400003, true), -1);
        QCOMPARE(m->FindApp(0x400002, true), 1);
        QCOMPARE(m->FindApp(-1, true), 0);
        QCOMPARE(m->FindApp(0x999, false), -1);
        QScopedPointer<ZDScreenAppShareManagerBase> copy(m->Copy());
        QCOMPARE(copy->AppCount(), 3);
        QVERIFY(!copy->GetApp(1)->preselected);
        copy->Refresh();  // a copy has no source
        QCOMPARE(copy->AppCount(), 3);
        m->Refresh();  // appends
        QCOMPARE(m->AppCount(), 6);
        action->option = 3;
        QScopedPointer<ZDScreenAppShareManagerBase> screensOnly(ZDNewScreenAppShareManager());
        screensOnly->SetSource(action.data());
        QCOMPARE(screensOnly->AppCount(), 0);
        QCOMPARE(screensOnly->ScreenCount(), 2);
        action.reset();
        screensOnly->Refresh();
        QCOMPARE(screensOnly->ScreenCount(), 2);

        // Preselection of a foreground title.
        QScopedPointer<ZDScreenAppShareManagerBase> p(ZDNewScreenAppShareManager());
        ZDSharedApp app;
        app.title = QStringLiteral("Microsoft PowerPoint");
        p->AddApp(app);
        app.title = QStringLiteral("PowerPoint Slide Show - deck.pptx");
        p->AddApp(app);
        p->GetApp(0)->preselected = true;
        p->GetApp(1)->preselected = true;
        const struct
        {
            const char* title;
            bool preselected;
        } titles[] = {
            {"deck.pptx - Microsoft PowerPoint", true},
            {"deck.pptx - Microsoft PowerPoint ", true},  // trimmed second part
            {"PowerPoint Slide Show - deck.pptx", true},
            {"deck.pptx - Keynote", false},  // no preselected record of that name
            {"deck.pptx", false},
            {"Microsoft PowerPoint", true},
            {"Microsoft PowerPoint - deck.pptx", false},  // "Microsoft PowerPoint " keeps its blank
        };
        ZDCustomizationManager::SetMultiShareOn(false);
        for (const auto& t : titles)
            QVERIFY2(!p->IsPreselectedWindow(QString::fromLatin1(t.title)), t.title);
        ZDCustomizationManager::SetMultiShareOn(true);
        for (const auto& t : titles)
            QVERIFY2(p->IsPreselectedWindow(QString::fromLatin1(t.title)) == t.preselected, t.title);
        // A preselected record whose first part has a trailing blank does not match the trimmed name.
        QScopedPointer<ZDScreenAppShareManagerBase> blank(ZDNewScreenAppShareManager());
        app.title = QStringLiteral("Microsoft PowerPoint - x");
        blank->AddApp(app);
        blank->GetApp(0)->preselected = true;
        QVERIFY(!blank->IsPreselectedWindow(QStringLiteral("deck.pptx - Microsoft PowerPoint")));
        ZDCustomizationManager::SetMultiShareOn(false);
    }

    // The clock: duration while its timer runs, nothing while stopped, the time in clock mode;
    // clicks toggle.
    void ConferenceClock()
    {
        ZDVirtualTimers timers;
        ZDConferenceTimeWidget clock;
        QCOMPARE(clock.sizeHint(), QSize(100, 47));
        const QDateTime now = ZDCallWindowNow();
        clock.SetConferenceStartTime(now.addSecs(-(3 * 3600 + 5 * 60 + 9)));
        QCOMPARE(clock.DisplayText(), QString());
        clock.StartTimer();
        QCOMPARE(clock.DisplayText(), QStringLiteral("03:05:09"));
        clock.SetConferenceStartTime(now.addSecs(-(123 * 3600)));
        QCOMPARE(clock.DisplayText(), QStringLiteral("123:00:00"));
        // The face sits on the middle of the digits: the ink (on the widget's clear background) of
        // its left columns (the face alone) and of the last ones (digits alone) have one middle,
        // in both modes, at its own height and at the taller one the toolbar gives it.
        const struct {
            int mode, height;
        } looks[] = {{1, 47}, {0, 47}, {1, 58}};
        for (const auto& look : looks) {
            const int mode = look.mode;
            clock.SetMode(mode);
            clock.resize(100, look.height);
            SaveArtefact(&clock, QStringLiteral("conference-clock-mode-%1-%2").arg(mode).arg(look.height));
            const QImage image = clock.grab().toImage();
            QVector<int> inkColumns;
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (qAlpha(image.pixel(x, y)) > 128) {
                        inkColumns << x;
                        break;
                    }
            QVERIFY(inkColumns.size() > 30);
            const auto middle = [&image](int from, int to) {
                int top = image.height(), bottom = -1;
                for (int x = from; x <= to; ++x)
                    for (int y = 0; y < image.height(); ++y)
                        if (qAlpha(image.pixel(x, y)) > 128) {
                            top = std::min(top, y);
                            bottom = std::max(bottom, y);
                        }
                return (top + bottom) / 2.0;
            };
            const double face = middle(inkColumns.first(), inkColumns.first() + 8);
            const double digits = middle(inkColumns.last() - 15, inkColumns.last());
            QVERIFY2(std::abs(face - digits) <= 1.0,
                     qPrintable(QStringLiteral("mode %1, height %2: face's middle at %3, digits' at %4")
                                    .arg(mode).arg(clock.height()).arg(face).arg(digits)));
        }
        clock.SetMode(1);
        QSignalSpy changed(&clock, &ZDConferenceTimeWidget::ConferenceTimeWidgetChangd);
        clock.resize(100, 47);
        Enter(&clock);
        Click(&clock, QPoint(50, 20), QPoint(50, 20));
        Click(&clock, QPoint(50, 20), QPoint(50, 20));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[0][0].toInt(), 0);
        QCOMPARE(changed[1][0].toInt(), 1);
        clock.SetMode(0);
        clock.StopTimer();
        QCOMPARE(clock.DisplayText(), QLocale().toString(QTime(10, 0), QLocale::ShortFormat));
    }

    void StatusImageBlinks()
    {
        ZDVirtualTimers timers;
        ZDCallWindowWidget w(QStringLiteral(":/images/share_stop.png"), QStringLiteral("tip"), nullptr, 100, false);
        QCOMPARE(w.sizeHint(), QSize(16, 16));
        w.show();
        w.Blink(7);
        timers.Advance(300);
        QCOMPARE(w.BlinkCounter(), 3);
        w.Blink(3);  // changes the count, not the counter
        QCOMPARE(w.BlinkCounter(), 3);
        timers.Advance(100);
        QVERIFY(!w.Blinking());
        QVERIFY(w.ImageDrawn());
        w.Blink(0);  // until hidden
        timers.Advance(1100);
        QVERIFY(w.Blinking());
        QVERIFY(w.HiddenPhase());
        w.hide();
        QVERIFY(!w.Blinking());
        w.show();
        QVERIFY(w.ImageDrawn());
        // The tooltip after the mouse rested 250 ms, at the pointer; not when it left before.
        QToolTip::hideText();
        Enter(&w);
        timers.Advance(249);
        QVERIFY(!QToolTip::isVisible());
        Leave(&w);
        timers.Advance(1000);
        QVERIFY(!QToolTip::isVisible());
        Enter(&w);
        timers.Advance(250);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("tip"));
        QToolTip::hideText();
        ZDCallWindowWidget broken(QStringLiteral("/nonexistent.png"), QStringLiteral("tip"), nullptr, 100, true);
        QCOMPARE(broken.sizeHint(), QSize(0, 0));
        QSignalSpy clicked(&broken, &ZDCallWindowWidget::Clicked);
        Send(&broken, QEvent::MouseButtonPress, QPoint(0, 0));
        Send(&broken, QEvent::MouseButtonRelease, QPoint(0, 0));
        QCOMPARE(clicked.count(), 1);
        broken.show();
        QVERIFY(broken.Blinking());  // blinks at every show
    }

    // Auto-hide in virtual time (the pointer parked outside), moves over the toolbar, an open
    // drop-down, a second hide during the fade, plain and dialog modes.
    void FloatingToolbarHides()
    {
        ZDVirtualTimers timers;
        QDateTime now(QDate(2026, 3, 1), QTime(10, 0));
        ZDSetCallWindowClock([&] { return now.addMSecs(timers.Now()); });
        struct Restore
        {
            ~Restore() { ZDSetCallWindowClock([] { return QDateTime(QDate(2026, 3, 1), QTime(10, 0)); }); }
        } restore;
        QCursor::setPos(790, 590);
        ZDFloatingToolbar toolbar(nullptr, 200, 59, false, false);
        ZDToolBarButton* first = toolbar.AddButton(1, 1, QStringLiteral("one"), kButton, kButtonPressed);
        toolbar.AddDivider(50, 1, Qt::gray, true);
        QVERIFY(toolbar.GetButton(1) == first);
        QVERIFY(toolbar.GetButton(50));
        QVERIFY(!toolbar.GetButton(99));
        QVERIFY(first->isHidden());
        toolbar.move(100, 100);
        QSignalSpy shown(&toolbar, &ZDFloatingToolbar::FloatingToolbarShown);
        QSignalSpy hidden(&toolbar, &ZDFloatingToolbar::FloatingToolbarHidden);
        toolbar.ShowToolbar(false, 5);
        QCOMPARE(shown.count(), 1);
        toolbar.ShowToolbar(true, 5);  // shown: only the deadline moves
        QCOMPARE(shown.count(), 1);
        timers.Advance(4500);
        // A move over a child of the toolbar pushes the deadline.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(first, &move);
        timers.Advance(4500);
        QVERIFY(toolbar.isVisible());
        QCOMPARE(hidden.count(), 0);
        timers.Advance(1000);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!toolbar.isVisible());
        QVERIFY(!toolbar.ActivityTimerRunning());

        // An open drop-down keeps it up.
        hidden.clear();
        toolbar.ShowToolbar(false, 5);
        SizedDropDown drop(100, 50);
        toolbar.GetButton(1)->AddDropDown(&drop, true);
        drop.show();
        QVERIFY(toolbar.DropDownIsActive());
        timers.Advance(20000);
        QCOMPARE(hidden.count(), 0);
        drop.hide();
        timers.Advance(5500);
        QCOMPARE(hidden.count(), 1);

        // Shown with 0 seconds: no activity timer; the deadline is now.
        ZDFloatingToolbar zero(nullptr, 200, 59, false, false);
        zero.ShowToolbar(true, 0);
        QVERIFY(!zero.ActivityTimerRunning());
        QCOMPARE(zero.HideDeadline(), ZDCallWindowNow());
        // A second animated hide during the fade is ignored; one signal.
        QSignalSpy zeroHidden(&zero, &ZDFloatingToolbar::FloatingToolbarHidden);
        zero.HideToolbar(true);
        zero.HideToolbar(true);
        QTRY_COMPARE(zeroHidden.count(), 1);
        QTest::qWait(150);
        QCOMPARE(zeroHidden.count(), 1);

        // Plain: never hides by itself; dialog: closing the frame leaves it open.
        ZDFloatingToolbar plain(nullptr, 617, 59, false, true);
        QSignalSpy plainHidden(&plain, &ZDFloatingToolbar::FloatingToolbarHidden);
        plain.ShowToolbar(false, 5);
        timers.Advance(60000);
        QCOMPARE(plainHidden.count(), 0);
        // Hidden behind its back (as the call window hides its indicators when it moves): no
        // longer shown, and the next show brings it back.
        plain.hide();
        QVERIFY(!plain.IsShown());
        plain.ShowToolbar(true, 0);
        QVERIFY(plain.isVisible());
        QVERIFY(plain.IsShown());
        QCOMPARE(plainHidden.count(), 0);
        ZDFloatingToolbar dialog(nullptr, 350, 59, true, false);
        QSignalSpy closed(&dialog, &ZDFloatingToolbar::FrameCloseButtonClicked);
        dialog.ShowToolbar(false, 5);
        QVERIFY(!dialog.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(dialog.isVisible());
        timers.Advance(60000);
        QVERIFY(dialog.isVisible());
    }

    // The divider, the lecture button's zone and the mute-status toolbar.
    void SmallToolbarMembers()
    {
        ZDToolBarButtonDivider divider(60, 1, Qt::black);
        QCOMPARE(divider.sizeHint(), QSize(3, 47));
        divider.resize(3, 47);
        QCOMPARE(divider.Line(), QLine(1, 6, 1, 38));

        ZDLectureStatusButton lecture(30, 1, kButton, kButtonPressed);
        lecture.resize(80, 60);
        QSignalSpy clicks(&lecture, &ZDToolBarButton::ButtonClicked);
        Enter(&lecture);
        const struct
        {
            QPoint at;
            bool clicks;
        } releases[] = {{{25, 7}, true}, {{64, 46}, true}, {{24, 20}, false}, {{65, 20}, false},
                        {{40, 6}, false}, {{40, 47}, false}, {{44, 26}, true}};
        for (const auto& r : releases) {
            const int before = clicks.count();
            Click(&lecture, r.at, r.at);
            QVERIFY2(clicks.count() - before == (r.clicks ? 1 : 0), qPrintable(QStringLiteral("%1,%2").arg(r.at.x()).arg(r.at.y())));
        }
        lecture.SetText(QStringLiteral("Lecture mode"));
        QCOMPARE(lecture.Text(), QStringLiteral("Lecture mode"));

        FakeHost host;
        ZDMuteStatusToolbar none(nullptr, false, true);
        none.SetupMuteStatusToolbar(false, false, false);
        QVERIFY(!none.GetButton(14) && !none.GetButton(15) && !none.GetButton(16));
        ZDMuteStatusToolbar mute(nullptr, false, true);
        mute.SetupMuteStatusToolbar(true, false, true);
        auto* layout = mute.layout();
        QCOMPARE(layout->count(), 2);
        QCOMPARE(static_cast<ZDToolBarButton*>(layout->itemAt(0)->widget())->ButtonId(), 15u);
        QCOMPARE(static_cast<ZDToolBarButton*>(layout->itemAt(1)->widget())->ButtonId(), 14u);
        QCOMPARE(static_cast<ZDToolBarButton*>(layout->itemAt(1)->widget())->StateId(), 38u);
        QVERIFY(layout->itemAt(0)->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
        Send(&mute, QEvent::MouseButtonPress, QPoint(3, 3));
        QCOMPARE(host.raised, 1);
        QCOMPARE(mute.GetMuteStatusToolbarRect(QPoint(100, 50), QSize(400, 300)).topLeft(), QPoint(400, 70));
        QCOMPARE(mute.GetMuteStatusToolbarRect(QPoint(0, 50), QSize(60, 300)).topLeft(), QPoint(10, 70));
        QCOMPARE(mute.GetMuteStatusToolbarRect(QPoint(700, 50), QSize(300, 300)).topLeft(), QPoint(790, 70));
        QVERIFY(mute.GetMuteStatusToolbarRect(QPoint(100, 50), QSize(400, 300)).isEmpty());
    }

    // The semaphore: a list is built only once another process gives it back; a holder killed
    // with SIGKILL does not block the next; another user has another key.
    void ShareSemaphore()
    {
        QCOMPARE(ZDShareListSemaphoreKey(1000), QStringLiteral("ZivraDesktopSemaphoreForListOfAvailShares-1000"));
        QVERIFY(ZDShareListSemaphoreKey(1000) != ZDShareListSemaphoreKey(1001));
        QCOMPARE(ZDShareListSemaphoreKey(), ZDShareListSemaphoreKey(unsigned(getuid())));
        ZDCallWindowToolbarToggleShareDropDown::Shares shares;
        QString viewed;
        ZDCallWindowToolbarToggleShareDropDown toggle(nullptr, &shares, &viewed);

        QProcess helper;
        helper.start(QCoreApplication::applicationFilePath(), {"--hold-share-semaphore", "wait"});
        QVERIFY(helper.waitForReadyRead(20000));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("held"));
        toggle.SetupContent(0);  // waits for the helper
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.readAll().trimmed(), QByteArray("released to a waiter"));
        QCOMPARE(toggle.List()->count(), 1);

        QProcess killed;
        killed.start(QCoreApplication::applicationFilePath(), {"--hold-share-semaphore", "forever"});
        QVERIFY(killed.waitForReadyRead(20000));
        QCOMPARE(killed.readLine().trimmed(), QByteArray("held"));
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(20000));
        toggle.SetupContent(0);  // the kernel gave the dead holder's count back
        QCOMPARE(toggle.List()->count(), 1);
        QVERIFY(ZDShareListSemaphore().Usable());

        // Another user took the key first and holds it, open to all: never waited for.
        if (geteuid() != 0)
            QSKIP("another user's semaphore needs root to play that user");
        const QString key = ZDShareListSemaphoreKey(0);
        const int ours = ZDShareListSemaphore::SystemVId(key);
        QVERIFY(ours >= 0);
        QCOMPARE(semctl(ours, 0, IPC_RMID), 0);
        // The other user's set under this user's key, open to all, held (value 0).
        const int status = KemPeerRunForked([&key](std::string*) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 2;
            // Never destroyed: its destructor would remove the set this user's process made.
            new QSystemSemaphore(key, 1, QSystemSemaphore::Open);
            const int id = ZDShareListSemaphore::SystemVId(key);
            struct semid_ds info = {};
            if (id < 0 || semctl(id, 0, IPC_STAT, &info) != 0)
                return 3;
            info.sem_perm.mode = 0666;
            return semctl(id, 0, IPC_SET, &info) == 0 && semctl(id, 0, SETVAL, 0) == 0 ? 0 : 4;
        });
        QVERIFY(status != -1 && WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(!ZDShareListSemaphore().Usable());
        toggle.SetupContent(0);  // returns: the foreign set is not waited for
        QCOMPARE(toggle.List()->count(), 1);
        QCOMPARE(semctl(ZDShareListSemaphore::SystemVId(key), 0, IPC_RMID), 0);
        QVERIFY(ZDShareListSemaphore().Usable());
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold-share-semaphore") == 0) {
        QCoreApplication app(argc, argv);
        return HoldSemaphore(argv[2]);
    }
    QApplication app(argc, argv);
    ZDCallWindowControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallWindowControlsTest.moc"
