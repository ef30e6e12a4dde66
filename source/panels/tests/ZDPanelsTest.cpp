// The participants panel offscreen: the model fed by attendee-list and per-participant responses,
// the record's copies, the row's buttons for every mix of flags, its signals, the pads' values
// and the pad's life on the row (placement rule, re-pin, a row destroyed with its pad open).
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QtTest>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/panels/ZDControlsListViewAttendeeRowWidget.h"
#include "source/panels/ZDDTMFWidget.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/testing/ZDTestShownText.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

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

ZDAttendee Person(const QString& name, const QString& scip, bool fecc = false, bool guest = false)
{
    ZDAttendee a;
    a.displayName = name;
    a.scipId = scip;
    a.uniqueId = QStringLiteral("uid-") + name;
    a.canDoFecc = fecc;
    a.guest = guest;
    return a;
}

// A per-participant report of any type (1035 has no class of its own).
class Report : public ZDRequestResponseAttendeeData
{
public:
    Report(int type, const QString& scip, int value) : ZDRequestResponseAttendeeData(type, value) { attendeeUri = scip; }
};

QString Flags(const ZDAttendee* a)
{
    return a ? QStringLiteral("%1 pin=%2 fecc=%3").arg(a->displayName).arg(a->pinned).arg(a->canDoFecc)
             : QStringLiteral("none");
}

int XOf(ZDControlsListViewAttendeeRowWidget& row, const char* name)
{
    auto* button = row.findChild<QWidget*>(QString::fromLatin1(name));
    return button ? button->x() : -1;
}

}  // namespace

Q_DECLARE_METATYPE(ZDControlsListViewAttendeeRowWidget*)

class ZDPanelsTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

private slots:
    void init()
    {
        ZivraClientFakeReset();
        ZDCustomizationManager::SetEnabledFeatures(15);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        ZDControlsListViewRowWidget::FeccPadOpen = false;
    }

    // An attendee list as the call window stores it, then one report after another.
    void ModelFollowsTheResponses_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("scip");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");  // the record of that SCIP id afterwards
        QTest::addColumn<int>("warnings");
        QTest::newRow("pin") << int(ZD_REQUEST_TYPE_PIN) << "scip:bob" << 0 << "bob pin=1 fecc=1" << 0;
        QTest::newRow("unpin") << int(ZD_REQUEST_TYPE_PIN) << "scip:carol" << 1 << "carol pin=0 fecc=1" << 0;
        QTest::newRow("camera control") << int(ZD_REQUEST_TYPE_ATTENDEE_FECC) << "scip:bob" << 0 << "bob pin=0 fecc=1" << 0;
        QTest::newRow("hide") << int(ZD_REQUEST_TYPE_ATTENDEE_DATA) << "scip:bob" << 1 << "bob pin=0 fecc=0" << 0;
        QTest::newRow("connection") << int(ZD_REQUEST_TYPE_ATTENDEE_DATA) << "scip:carol" << 0 << "carol pin=0 fecc=0" << 0;
        QTest::newRow("disconnect report") << 1035 << "scip:bob" << 0 << "bob pin=0 fecc=0" << 0;
        QTest::newRow("unknown uri") << int(ZD_REQUEST_TYPE_PIN) << "scip:nobody" << 0 << "none" << 1;
    }
    void ModelFollowsTheResponses()
    {
        QFETCH(int, type);
        QFETCH(QString, scip);
        QFETCH(int, value);
        QFETCH(QString, expected);
        QFETCH(int, warnings);
        ZDRequestResponseGetAttendeesList list;
        list.attendees = {Person("carol", "scip:carol", true), Person("", "scip:nameless"), Person("bob", "scip:bob", true),
                          Person("Alice", "scip:alice", false, true)};
        ZDAttendeesModel model;
        model.Clear();
        for (const ZDAttendee& a : list.attendees)
            model.AddAttendee(a);
        QCOMPARE(model.GetCount(), 3);  // the nameless record is dropped
        QCOMPARE(model.ScipIds(), QStringList({"scip:alice", "scip:bob", "scip:carol"}));
        ZDAttendee at;
        QVERIFY(model.GetAttendeeAt(2, &at));
        QCOMPARE(at.displayName, QStringLiteral("Alice"));
        QVERIFY(at.guest);
        Report report(type, scip, value);
        model.UpdateAttendeeInfo(&report);
        QCOMPARE(Flags(model.FindAttendee(scip)), expected);
        QCOMPARE(LoggedCount(QStringLiteral("can't find attendee by uri")), warnings);
        // The others are untouched.
        for (const QString& other : model.ScipIds())
            if (other != scip)
                QVERIFY(!model.FindAttendee(other)->pinned);
    }

    void ModelEdges()
    {
        ZDAttendeesModel model;
        model.AddAttendee(Person("first", "scip:same"));
        model.AddAttendee(Person("second", "scip:same"));
        QCOMPARE(model.GetCount(), 2);
        QCOMPARE(model.FindAttendee("scip:same")->displayName, QStringLiteral("second"));
        ZDAttendee untouched = Person("keep", "scip:keep");
        QVERIFY(!model.GetAttendeeAt(-1, &untouched));
        QVERIFY(!model.GetAttendeeAt(2, &untouched));
        QCOMPARE(untouched.displayName, QStringLiteral("keep"));

        ZDAttendeesModel sorted;
        for (const char* name : {"bob", "Alice", "alice"})
            sorted.AddAttendee(Person(name, QStringLiteral("scip:") + name));
        sorted.SortAttendees();
        QStringList order;
        for (int i = 0; i < sorted.GetCount(); ++i) {
            ZDAttendee a;
            sorted.GetAttendeeAt(i, &a);
            order << a.displayName;
        }
        QCOMPARE(order, QStringList({"Alice", "alice", "bob"}));

        sorted.Clear();
        QCOMPARE(sorted.GetCount(), 0);
        for (const char* name : {"bob", "Alice", "alice"})
            QVERIFY(!sorted.FindAttendee(QStringLiteral("scip:") + name));
    }

    // Another owner clears (and refills) the model while it is being walked: the record in hand
    // stays readable until the walk ends, and no cleared record is visited afterwards.
    void ClearDuringAWalk()
    {
        ZDAttendeesModel model;
        for (const char* name : {"a", "b", "c", "d"})
            model.AddAttendee(Person(name, QStringLiteral("scip:") + name));
        QStringList visited;
        model.ForEachAttendee([&](const QString& id, ZDAttendee& attendee) {
            visited << id;
            if (id == "scip:b") {
                model.Clear();
                model.AddAttendee(Person("new d", "scip:d"));
                visited << attendee.displayName;  // still valid
            }
        });
        QCOMPARE(visited, QStringList({"scip:a", "scip:b", "b", "scip:d"}));
        QCOMPARE(model.FindAttendee("scip:d")->displayName, QStringLiteral("new d"));
        QVERIFY(!model.FindAttendee("scip:c"));
        QCOMPARE(model.GetCount(), 1);
    }

    void RecordCopies()
    {
        ZDAttendee original = Person("dan", "scip:dan");
        original.lecture = true;
        auto* window = new QWidget;
        original.chatWindow = window;
        original.pendingMessages.append({QDateTime::fromSecsSinceEpoch(1000, Qt::UTC), QStringLiteral("hi")});
        {
            QObject owner;
            ZDAttendee parented(&owner);
            ZDAttendee copy(original);
            QCOMPARE(copy.parent(), nullptr);
            QVERIFY(copy.lecture);
            QCOMPARE(copy.chatWindow.data(), window);
            QCOMPARE(copy.pendingMessages.size(), 1);
            copy.pendingMessages.append({QDateTime(), QStringLiteral("more")});
            ZDAttendee target;
            for (int i = 0; i < 3; ++i)
                target = original;
            QCOMPARE(target.pendingMessages.size(), 1);
            parented = copy;
            QCOMPARE(parented.parent(), &owner);
        }
        QCOMPARE(original.pendingMessages.size(), 1);
        QCOMPARE(original.pendingMessages[0].text, QStringLiteral("hi"));
        delete window;  // a closed window reads as null, never dangles
        QVERIFY(original.chatWindow.isNull());
    }

    // Where the buttons sit once the row has its size, for each mix of flags.
    void ButtonPlaces_data()
    {
        QTest::addColumn<bool>("chat");      // chat available (no lecture)
        QTest::addColumn<bool>("fecc");      // can do FECC
        QTest::addColumn<bool>("control");   // the user may control the meeting
        QTest::addColumn<bool>("own");       // the user's own row
        QTest::addColumn<bool>("privateChat");  // private chat enabled by the customization
        QTest::addColumn<QList<int>>("x");   // chat, camera control, microphone, camera mute, disconnect (-1 none)
        QTest::newRow("chat") << true << false << false << false << true << QList<int>{70, -1, -1, -1, -1};
        QTest::newRow("chat fecc") << true << true << false << false << true << QList<int>{70, 100, -1, -1, -1};
        QTest::newRow("chat fecc moderator") << true << true << true << false << true << QList<int>{70, 100, 130, 160, 190};
        QTest::newRow("chat moderator") << true << false << true << false << true << QList<int>{70, -1, 100, 130, 160};
        QTest::newRow("lecture fecc moderator") << false << true << true << false << true << QList<int>{-1, 100, 130, 160, 190};
        QTest::newRow("lecture moderator") << false << false << true << false << true << QList<int>{-1, -1, 60, 90, 120};
        QTest::newRow("own fecc moderator") << true << true << true << true << true << QList<int>{-1, 100, -1, -1, -1};
        QTest::newRow("own") << true << false << true << true << true << QList<int>{-1, -1, -1, -1, -1};
        QTest::newRow("chat off moderator") << true << false << true << false << false << QList<int>{-1, -1, 20, 50, 80};
    }
    void ButtonPlaces()
    {
        QFETCH(bool, chat);
        QFETCH(bool, fecc);
        QFETCH(bool, control);
        QFETCH(bool, own);
        QFETCH(bool, privateChat);
        QFETCH(QList<int>, x);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(privateChat);
        ZDAttendee a = Person("erin", "scip:erin", fecc);
        a.chatAvailable = chat;
        ZDControlsListViewAttendeeRowWidget row(nullptr, a);
        row.SetLocalScipId(own ? QStringLiteral("scip:erin") : QStringLiteral("scip:me"));
        row.SetupContent(control);
        row.resize(300, 70);
        row.show();  // a hidden widget gets its resize event when shown
        const QList<int> got = {XOf(row, "AttendeeChatButton"), XOf(row, "AttendeeCamButton"),
                                XOf(row, "AttendeeMicMuteButton"), XOf(row, "AttendeeCamMuteButton"),
                                XOf(row, "AttendeeDisconnectButton")};
        QCOMPARE(got, x);
        QCOMPARE(row.Attendee().chatAvailable, chat);  // stored even when no button is made
        QVERIFY(row.findChild<QPushButton*>("AttendeeChatButton_p")->isHidden());
        for (QWidget* button : row.findChildren<QWidget*>())
            if (button->objectName() != "AttendeeChatButton_p")
                QCOMPARE(button->geometry().top(), 41);
    }

    void RowStateChanges()
    {
        ZDControlsListViewAttendeeRowWidget row(nullptr, Person("fay", "scip:fay", false));
        row.SetLocalScipId("scip:me");
        row.SetupContent(true);
        row.resize(300, 70);
        // Camera control comes and goes.
        row.EnableFecc(true);
        QVERIFY(row.findChild<QPushButton*>("AttendeeCamButton"));
        QCOMPARE(row.findChild<QPushButton*>("AttendeeCamButton")->toolTip(),
                 ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_START_CAMERA"));
        row.EnableFecc(false);
        QTRY_VERIFY(!row.findChild<QPushButton*>("AttendeeCamButton"));
        QVERIFY(!row.Attendee().canDoFecc);
        // Left the call hides chat (and camera control), coming back shows it.
        auto* chat = row.findChild<QPushButton*>("AttendeeChatButton");
        QVERIFY(chat);
        QCOMPARE(chat->toolTip(), ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_START_PRIVATE_CHAT_WITH").arg("fay"));
        row.show();
        row.SetLeftCall(true);
        QVERIFY(chat->isHidden());
        QVERIFY(row.Attendee().leftCall);
        row.SetLeftCall(false);
        QVERIFY(!chat->isHidden());
        // The incoming-chat mark and its tooltip; a click on it opens the chat and hides it.
        auto* indication = row.findChild<QPushButton*>("AttendeeChatButton_p");
        row.ShowPrivateChatIndication(true);
        QVERIFY(!indication->isHidden());
        QCOMPARE(indication->toolTip(),
                 ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_INCOMING_PRIVATE_CHAT_FROM").arg("fay"));
        QSignalSpy chats(&row, &ZDControlsListViewAttendeeRowWidget::PrivateChatClicked);
        QTest::mouseClick(indication, Qt::LeftButton);
        QCOMPARE(chats.count(), 1);
        QCOMPARE(chats[0], QVariantList({"fay", "scip:fay"}));
        QVERIFY(indication->isHidden());
        // A name that carries markup shows as typed in both tooltips.
        {
            const zd_test::ScopedTexts texts({{"APP_STRINGS_ZUR_CALL_START_PRIVATE_CHAT_WITH", "Start a private chat with %1"},
                                              {"APP_STRINGS_ZUR_CALL_INCOMING_PRIVATE_CHAT_FROM", "Private chat from %1"}});
            const QString name = zd_test::MarkupName();
            ZDControlsListViewAttendeeRowWidget marked(nullptr, Person(name, "scip:eve"));
            marked.SetLocalScipId("scip:me");
            marked.SetupContent(true);
            auto* start = marked.findChild<QPushButton*>("AttendeeChatButton");
            QVERIFY(start);
            QVERIFY(start->toolTip().contains(QStringLiteral("Eve")));
            QCOMPARE(zd_test::ShownText(start->toolTip()), QStringLiteral("Start a private chat with ") + name);
            marked.ShowPrivateChatIndication(true);
            QCOMPARE(zd_test::ShownText(marked.findChild<QPushButton*>("AttendeeChatButton_p")->toolTip()),
                     QStringLiteral("Private chat from ") + name);
        }
        // Without a chat button a chat request is refused with a warning.
        row.EnableChat(false);
        QTRY_VERIFY(!row.findChild<QPushButton*>("AttendeeChatButton"));
        row.OnChatClicked();
        QCOMPARE(chats.count(), 1);
        QCOMPARE(LoggedCount("Private chat notification for an invalid user"), 1);
        // Mute buttons flip their state on each click and say the new one.
        QSignalSpy mic(&row, &ZDControlsListViewAttendeeRowWidget::MicMuteClicked);
        QSignalSpy cam(&row, &ZDControlsListViewAttendeeRowWidget::CamMuteClicked);
        auto* micButton = row.findChild<ZDImageButton*>("AttendeeMicMuteButton");
        auto* camButton = row.findChild<ZDImageButton*>("AttendeeCamMuteButton");
        QTest::mouseClick(micButton, Qt::LeftButton);
        QTest::mouseClick(micButton, Qt::LeftButton);
        QTest::mouseClick(camButton, Qt::LeftButton);
        QCOMPARE(mic.count(), 2);
        QCOMPARE(mic[0], QVariantList({"scip:fay", true}));
        QCOMPARE(mic[1], QVariantList({"scip:fay", false}));
        QCOMPARE(cam[0], QVariantList({"scip:fay", true}));
        QVERIFY(!row.IsMicMuted());
        QVERIFY(row.IsCamMuted());
        QCOMPARE(LoggedCount("Unable to load image"), 0);
    }

    void PadPlacement_data()
    {
        QTest::addColumn<QPoint>("mapped");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("top") << QPoint(200, 100) << 2 << QRect(168, 100, 176, 164);
        QTest::newRow("just fits below") << QPoint(200, 602) << 2 << QRect(168, 602, 176, 164);
        QTest::newRow("one pixel short") << QPoint(200, 603) << 1 << QRect(168, 425, 176, 164);
        QTest::newRow("bottom") << QPoint(40, 740) << 1 << QRect(8, 562, 176, 164);
    }
    void PadPlacement()
    {
        QFETCH(QPoint, mapped);
        QFETCH(int, orientation);
        QFETCH(QRect, rect);
        int got = 0;
        QCOMPARE(ZDControlsListViewAttendeeRowWidget::PadGeometry(mapped.x(), mapped.y(), 768, &got), rect);
        QCOMPARE(got, orientation);
    }

    void PadValues()
    {
        ZDFECCWidget pad(1);
        QCOMPARE(pad.windowFlags() & (Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
                 Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        QVERIFY(pad.testAttribute(Qt::WA_TranslucentBackground));
        QSignalSpy fecc(&pad, &ZDFECCWidget::FECCButtonPressed);
        const QList<QPair<QString, int>> feccButtons = {{"FECCButtonUp", 0},     {"FECCButtonDown", 1},
                                                        {"FECCButtonRight", 2},  {"FECCButtonLeft", 3},
                                                        {"FECCButtonZoomIn", 4}, {"FECCButtonZoomOut", 5}};
        for (const auto& [name, value] : feccButtons) {
            auto* button = pad.findChild<QPushButton*>(name);
            QVERIFY2(button, qPrintable(name));
            QVERIFY(button->autoRepeat());
            QCOMPARE(button->autoRepeatInterval(), 100);
            QCOMPARE(button->size(), QSize(35, 35));
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(fecc.takeLast()[0].value<ZDFeccWidgets::FECCButtonType>(), value);
        }
        QCOMPARE(pad.findChild<QPushButton*>("FECCButtonLeft")->pos(), QPoint(15, 70));
        QCOMPARE(pad.findChild<QPushButton*>("FECCButtonRight")->pos(), QPoint(75, 70));

        ZDDTMFWidget keypad;
        QSignalSpy dtmf(&keypad, &ZDDTMFWidget::DTMFButtonPressed);
        const QStringList keys = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "pound", "star"};
        for (int value = 0; value < keys.size(); ++value) {
            auto* key = keypad.findChild<QPushButton*>("DTMFButton_" + keys[value]);
            QVERIFY(key);
            QVERIFY(!key->autoRepeat());
            QCOMPARE(key->size(), QSize(40, 38));
            QTest::mouseClick(key, Qt::LeftButton);
            QCOMPARE(dtmf.takeLast()[0].value<ZDDTMFWidgets::DTMFButtonType>(), value);
        }
        // The key faces: "*" has its vertical arm (without it, it reads as "×") and "#" its gaps at
        // the corners with strokes reaching past the crossings (solid sides read as "H").
        for (const char* state : {"", "_hi", "_press"}) {
            const QImage star(QStringLiteral(":/images/DTMF/star%1.png").arg(QLatin1String(state)));
            const QImage pound(QStringLiteral(":/images/DTMF/pound%1.png").arg(QLatin1String(state)));
            QCOMPARE(star.size(), QSize(40, 38));
            QCOMPARE(pound.size(), QSize(40, 38));
            auto white = [](const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::white); };
            // The glyph box: 20 x 20 at (10, 9), cells of 4 px; (column, row) cell centres.
            auto cell = [&](const QImage& image, int column, int row) { return white(image, 12 + 4 * column, 11 + 4 * row); };
            QVERIFY(cell(star, 2, 0) && cell(star, 2, 4) && cell(star, 2, 2));
            QVERIFY(!cell(star, 1, 0) && !cell(star, 3, 0) && !cell(star, 0, 2));
            for (int row : {1, 3})
                for (int column = 0; column < 5; ++column)
                    QVERIFY(cell(pound, column, row));
            for (int column : {1, 3})
                QVERIFY(cell(pound, column, 0) && cell(pound, column, 4));
            for (int column : {0, 2, 4})
                QVERIFY(!cell(pound, column, 0) && !cell(pound, column, 2) && !cell(pound, column, 4));
        }
        QCOMPARE(keypad.findChild<QPushButton*>("DTMFButton_star")->pos(), QPoint(10, 140));
        QCOMPARE(keypad.findChild<QPushButton*>("DTMFButton_pound")->pos(), QPoint(90, 140));
        QSignalSpy closed(&keypad, &ZDDTMFWidget::OnClosed);
        keypad.show();
        keypad.close();
        QCOMPARE(closed.count(), 1);
    }

    // The pad of a pinned row: opening reports the row, closing reports null and re-pins 100 ms
    // later; an unpinned row is not re-pinned.
    void PadClosesAndRepins_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("pinned") << true;
        QTest::newRow("not pinned") << false;
    }
    void PadClosesAndRepins()
    {
        QFETCH(bool, pinned);
        ZDControlsListViewAttendeeRowWidget row(nullptr, Person("gus", "scip:gus", true));
        row.SetLocalScipId("scip:me");
        row.SetupContent(false);
        row.resize(300, 70);
        row.show();
        if (pinned)
            row.MarkPinned();
        QStringList events;
        connect(&row, &ZDControlsListViewAttendeeRowWidget::CameraControlState, this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { events << (r ? "control " + r->Attendee().scipId : "control end"); });
        connect(&row, qOverload<ZDControlsListViewAttendeeRowWidget*>(&ZDControlsListViewAttendeeRowWidget::Pinned), this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { events << "pin " + r->Attendee().scipId; });
        QSignalSpy feccPresses(&row, &ZDControlsListViewAttendeeRowWidget::FECCButtonPressed);
        QTest::mouseClick(row.findChild<QPushButton*>("AttendeeCamButton"), Qt::LeftButton);
        QVERIFY(row.FeccPad());
        QVERIFY(ZDControlsListViewRowWidget::FeccPadOpen);
        QCOMPARE(row.FeccPad()->size(), QSize(176, 164));
        QTest::mouseClick(row.FeccPad()->findChild<QPushButton*>("FECCButtonRight"), Qt::LeftButton);
        QCOMPARE(feccPresses.count(), 1);
        QCOMPARE(feccPresses[0][0].value<ZDFeccWidgets::FECCButtonType>(), ZDFeccWidgets::ZD_FECC_BUTTON_RIGHT);
        QCOMPARE(feccPresses[0][1].toString(), QStringLiteral("scip:gus"));
        QSignalSpy pins(&row, qOverload<ZDControlsListViewAttendeeRowWidget*>(&ZDControlsListViewAttendeeRowWidget::Pinned));
        row.FeccPad()->close();
        QVERIFY(!ZDControlsListViewRowWidget::FeccPadOpen);
        QCOMPARE(events, QStringList({"control scip:gus", "control end"}));
        if (pinned) {
            QVERIFY(pins.wait(5000));
            QCOMPARE(events.last(), QStringLiteral("pin scip:gus"));
        } else {
            // The re-pin would come 100 ms after the close; a later pin of our own comes first.
            QTimer::singleShot(300, &row, &ZDControlsListViewAttendeeRowWidget::OnPinClicked);
            QVERIFY(pins.wait(5000));
            QCOMPARE(events, QStringList({"control scip:gus", "control end", "pin scip:gus"}));
        }
    }

    void RowDestroyedWithItsPadOpen()
    {
        auto* row = new ZDControlsListViewAttendeeRowWidget(nullptr, Person("hal", "scip:hal", true));
        row->SetLocalScipId("scip:me");
        row->SetupContent(false);
        row->resize(300, 70);
        row->show();
        QList<bool> states;  // true: control started; false: ended
        connect(row, &ZDControlsListViewAttendeeRowWidget::CameraControlState, this,
                [&](ZDControlsListViewAttendeeRowWidget* r) { states << (r != nullptr); });
        row->OnFECCClicked();
        QPointer<ZDFECCWidget> pad = row->FeccPad();
        QVERIFY(ZDControlsListViewRowWidget::FeccPadOpen);
        delete row;
        QVERIFY(!ZDControlsListViewRowWidget::FeccPadOpen);
        QCOMPARE(states, QList<bool>({true, false}));
        QVERIFY(pad.isNull());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ZDPanelsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDPanelsTest.moc"
