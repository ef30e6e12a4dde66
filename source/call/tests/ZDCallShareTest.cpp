// The call window's sharing, remote shares, layout answers, toolbar actions, close and language
// change off screen (the offscreen platform): the requests each click and drop-down message gives,
// the share state machine across screens and windows with the rectangle kept and given back,
// single-screen share mode, the multi-application share switching on window changes, the
// conference's shares viewed and left, the video suspended once while minimised, the close
// during a call and a second language.
#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDControllerStates.h"
#include "source/shell/ZDSettings.h"
#include "tests/peers/KemTestPath.h"

namespace {

// A request as one line: its type and the fields this topic sets.
QString Describe(ZDRequestResponse* r)
{
    // The casts below trust the type number to name the class. A type without a case comes out as
    // its bare number, so an unexpected request still shows up in an exact comparison instead of
    // vanishing.
    switch (r->GetType()) {
    case ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE: {
        // As the rows below show, kind 1 is the speaker level, 2 the microphone level, 3 the
        // speaker mute, 4 the microphone mute and 5 the camera mute. Muting the speaker therefore
        // reads "1011:3:1".
        auto* v = static_cast<ZDRequestResponseSetVolumeOrMute*>(r);
        return QStringLiteral("1011:%1:%2").arg(v->kind).arg(v->value);
    }
    case ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
        return QStringLiteral("1012:%1").arg(static_cast<ZDRequestResponseQueryMicVolumeGain*>(r)->kind);
    case ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT: {
        // Subfunction 0 chooses the preferred speaker, 1 the grid, 2 sets a participant limit, 3
        // goes back to the library's own limit and 4 asks for the current layout.
        auto* l = static_cast<ZDRequestResponseConferenceLayout*>(r);
        return QStringLiteral("1018:%1:%2").arg(l->subfunction).arg(l->value);
    }
    case ZD_REQUEST_TYPE_LECTURE: return QStringLiteral("1069:%1").arg(static_cast<ZDRequestResponseLecture*>(r)->command);
    case ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION: {
        // The extra fields depend on the action. Starting screen 1 in single-screen mode gives
        // "1019:6:1:screen:single", a stop gives "1019:7:0", and leaving a remote share has an
        // empty text and gives "1019:5:", with the colon still there.
        auto* s = static_cast<ZDRequestResponseScreenSharingAction*>(r);
        QString line = QStringLiteral("1019:%1").arg(s->action);
        if (s->action == 6 || s->action == 7)
            line += QStringLiteral(":%1%2%3").arg(s->index).arg(s->shareScreen ? ":screen" : "").arg(s->singleScreenMode ? ":single" : "");
        else if (s->action == 3 || s->action == 5)
            line += QStringLiteral(":") + s->shareText;
        else if (s->action == 9)
            line += QStringLiteral(":%1").arg(s->option);
        return line;
    }
    case ZD_REQUEST_TYPE_SET_PREVIEW_MODE:
        return QStringLiteral("1010:%1").arg(static_cast<ZDRequestResponsePreviewMode*>(r)->previewMode);
    case ZD_REQUEST_TYPE_SEARCH_CONTACT: {
        auto* search = static_cast<ZDRequestResponseContactSearch*>(r);
        // The brackets make leading and trailing blanks in the search text visible to the
        // comparisons.
        return QStringLiteral("1003:[%1]:%2").arg(search->searchText).arg(search->callWindow ? "call window" : "favorites");
    }
    case ZD_REQUEST_TYPE_LEAVE_CONFERENCE: return QStringLiteral("leave");
    default: return QString::number(r->GetType());
    }
}

// Every request the window sends, in order, described; the objects are freed as the controller would.
struct Sent
{
    QStringList lines;
    // Stays -1 until a search has been sent. It is compared with the identifier the window keeps
    // for matching the answer.
    int lastSearchId = -1;
    explicit Sent(ZDCallWindow* window)
    {
        // The window is the context object, so the connection ends with it. The lambda runs inside
        // the emit, which is why a test can compare the lines straight after a call that sends
        // synchronously.
        QObject::connect(window, &ZDCallWindow::SendRequest, window, [this](ZDRequestResponse* r) {
            lines << Describe(r);
            // The identifier has to be read here, because the request is gone after the delete
            // below.
            if (r->GetType() == ZD_REQUEST_TYPE_SEARCH_CONTACT)
                lastSearchId = r->GetId();
            // This receiver owns the request. A second receiver connected after this one would be
            // handed a freed object.
            delete r;
        });
    }
    // Emptying the list makes the next comparison cover just the requests sent since this call, so
    // a test can check a sequence step by step.
    QStringList Take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }
    // Keeps the lines starting with the prefix, but clears the others as well. Use it where side
    // requests of other types may come along, and Take where the full sequence matters. The prefix
    // is escaped and anchored, so "1019" does not match inside another number.
    QStringList TakeOf(const QString& prefix)
    {
        QStringList taken = lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
        lines.clear();
        return taken;
    }
};

// What the window reads of the controller: its states and the login identity.
class FakeController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString loginIdentity MEMBER identity)

public:
    // Tests also send this text as a share identifier, which is how a share notice becomes one
    // about the user's own share.
    QString identity = QStringLiteral("me@zivra.test");

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};

// A shown call window in an active conference with its requests recorded. A test that needs a
// fresh start builds a second one beside the first.
struct Conference
{
    // The order of the members matters: the window gets the controller's address and the recorder
    // connects to the window, so each must exist before the next. Destruction runs the other way,
    // so the controller outlives the window.
    FakeController controller;
    ZDCallWindow window{nullptr, &controller};
    Sent sent{&window};
    Conference()
    {
        // This rectangle lies wholly inside kLeft, so with the two test screens the window is on
        // screen 1 until a share moves it.
        window.setGeometry(100, 100, 880, 703);
        window.show();
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        // Drops what setting up the conference sent, so that tests start from an empty record.
        sent.Take();
    }
    // Gives null when there is no floating toolbar, for example after it has been taken down.
    ZDToolBarButton* Button(unsigned int id) const
    {
        return window.GetFloatingToolbar() ? window.GetFloatingToolbar()->GetButton(id) : nullptr;
    }
    // Reads the state the window keeps for a button, while Button()->StateId() reads the one the
    // toolbar shows; several tests compare both so that they cannot drift apart. 1000 means the
    // window has no state for this identifier.
    unsigned int Stored(unsigned int id) const
    {
        ZDToolBarButtonProxy proxy;
        return window.GetToolbarButtonState(id, proxy) ? proxy.stateId : 1000u;
    }
};

// Width and height are passed twice, so both sizes the screen record takes are equal here. The
// title and size appear in the share list as "Display 1 (1920x1080)".
ZDSharedScreen Screen(int id, const QRect& r)
{
    ZDSharedScreen s;
    s.Set(QStringLiteral("Display %1").arg(id), r.width(), r.height(), r.x(), r.y(), id, r.width(), r.height());
    return s;
}

// A local list (notification 9) as the bridge gives it.
ZDRequestResponseScreenSharingAction* LocalList(int context, const QVector<QRect>& screens,
                                                const QVector<QPair<QString, WId>>& windows = {})
{
    // The context says who asked: 0 is the floating toolbar's list, 1 the screen-share toolbar's
    // and 2 the first-time list. Screens get the identifiers 1, 2 and so on, one more than their
    // position, because 0 as a share identifier means stop.
    auto* list = new ZDRequestResponseScreenSharingAction;
    list->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
    list->option = context;
    for (int i = 0; i < screens.size(); ++i)
        list->screens.append(Screen(i + 1, screens[i]));
    list->windows = windows;
    return list;
}

// The actions used by the tests are 0 for a share added, 1 for a share shown and 2 for a share
// ended; a few others check that nothing changes. The share text identifies the share, and the
// name is its sharer.
ZDRequestResponseScreenSharingAction* ShareNotice(int action, const QString& share, const QString& sharer = QStringLiteral("scip:x"))
{
    auto* n = new ZDRequestResponseScreenSharingAction;
    n->action = action;
    n->shareText = share;
    n->shareName = sharer;
    return n;
}

// The answer to the layout query "1018:4:0", hence subfunction 4. The value is the participant
// limit; the flag is true for the preferred speaker and false for the grid.
ZDRequestResponseConferenceLayout* LayoutAnswer(int limit, bool preferred)
{
    auto* answer = new ZDRequestResponseConferenceLayout(4);
    answer->value = limit;
    answer->flag = preferred;
    return answer;
}

// Leaves the item and the indexes at their defaults. Tests that choose a row or tick several
// windows fill these in afterwards.
ZDToolBarButtonMessage Message(int type, int value, unsigned int buttonId = 0)
{
    ZDToolBarButtonMessage m;
    m.type = type;
    m.value = value;
    m.buttonId = buttonId;
    return m;
}

// The left screen is the larger one, 2073600 pixels against 1310720, and the right one begins
// where it ends, at x 1920. The expected positions and the choice of the largest screen rest on
// these numbers.
const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 1280, 1024);

}  // namespace

class ZDCallShareTest : public QObject
{
    Q_OBJECT

    ZDCallWindowShareSlots host;

private slots:
    // Qt Test runs this before each test function and again for each data row. It resets what
    // outlives a window: the managers in the host, the stored suspend flag and the global
    // multi-share switch. Without it one test's share or suspended video would change the next
    // test's requests.
    void init()
    {
        ZDCallWindowControlsHost::Install(&host);
        host.SetShareListManager(nullptr);
        host.SetMultiShareManager(nullptr);
        ZDSettingsWriteValue(QString(), QStringLiteral("didWeSuspendVideo"), false);
        ZDCustomizationManager::SetMultiShareOn(true);
    }
    // Takes the host out again after each run, so the pointer is not left installed once the test
    // object is gone.
    void cleanup() { ZDCallWindowControlsHost::Install(nullptr); }

    void DropDownMessagesGiveTheirRequests_data()
    {
        // The type says what the drop-down did, the button which one it belongs to, and the value
        // is the level, mute flag or row. An empty list of expected lines means the message must
        // send nothing.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("speaker level") << 1 << 7 << 5 << QStringList{"1011:1:5"};
        QTest::newRow("speaker mute") << 2 << 7 << 1 << QStringList{"1011:3:1"};
        // The level goes first and the mute follows from it: 0 mutes and 5 unmutes. The speaker
        // level above sends no such second request.
        QTest::newRow("microphone level 0 mutes") << 3 << 8 << 0 << QStringList{"1011:2:0", "1011:4:1"};
        QTest::newRow("microphone level 5 unmutes") << 3 << 8 << 5 << QStringList{"1011:2:5", "1011:4:0"};
        QTest::newRow("microphone mute") << 4 << 8 << 0 << QStringList{"1011:4:0"};
        QTest::newRow("microphone level query") << 5 << 8 << 0 << QStringList{"1012:1"};
        QTest::newRow("microphone energy query") << 6 << 8 << 0 << QStringList{"1012:3"};
        QTest::newRow("speaker level query") << 7 << 7 << 0 << QStringList{"1012:2"};
        QTest::newRow("speaker energy query") << 8 << 7 << 0 << QStringList{"1012:4"};
        // Row 0 is not a number of participants, so it uses subfunction 3 with -1. Rows 1 to 10
        // send the row less one, so row 10 gives nine; rows 11 and 12 break that pattern with 12
        // and 16.
        QTest::newRow("layout row 0: the library's own limit") << 9 << 2 << 0 << QStringList{"1018:3:-1"};
        QTest::newRow("layout row 1: no video") << 9 << 2 << 1 << QStringList{"1018:2:0"};
        QTest::newRow("layout row 10: nine") << 9 << 2 << 10 << QStringList{"1018:2:9"};
        QTest::newRow("layout row 11: twelve") << 9 << 2 << 11 << QStringList{"1018:2:12"};
        QTest::newRow("layout row 12: sixteen") << 9 << 2 << 12 << QStringList{"1018:2:16"};
        QTest::newRow("layout row 13: none") << 9 << 2 << 13 << QStringList{};
        QTest::newRow("layout row -1: none") << 9 << 2 << -1 << QStringList{};
        // Type 9 is a chosen list row, and its meaning depends on the button. Button 2 has the
        // layout list, so the same row from button 7 gives nothing.
        QTest::newRow("a list of another button") << 9 << 7 << 1 << QStringList{};
        QTest::newRow("an unknown type") << 42 << 2 << 1 << QStringList{};
    }

    void DropDownMessagesGiveTheirRequests()
    {
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(int, value);
        QFETCH(QStringList, expected);
        Conference c;
        QSignalSpy autoLevel(&c.window, &ZDCallWindow::UpdateAutoAdjustMicrophoneLevel);
        c.window.OnSendDropDownMessage(Message(type, value, unsigned(button)));
        QCOMPARE(c.sent.Take(), expected);
        // The microphone level query is the one message that also raises this signal. The other
        // rows must leave it alone.
        QCOMPARE(autoLevel.count(), type == 5 ? 1 : 0);
    }

    void ButtonClicksGiveTheirRequests_data()
    {
        // The state is the one the button shows when it is clicked, so it decides between the two
        // directions: speaker state 15 is on and asks for mute, state 16 is muted and asks for
        // unmute.
        QTest::addColumn<uint>("button");
        QTest::addColumn<uint>("state");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("layout to preferred speaker") << 2u << 4u << QStringList{"1018:0:-1"};
        QTest::newRow("layout to grid") << 2u << 5u << QStringList{"1018:1:-1"};
        QTest::newRow("speaker on: mute") << 7u << 15u << QStringList{"1011:3:1"};
        QTest::newRow("speaker muted: unmute") << 7u << 16u << QStringList{"1011:3:0"};
        QTest::newRow("microphone on: mute") << 8u << 17u << QStringList{"1011:4:1"};
        // A microphone the server switched off is not unmuted by a click. The click adds the
        // user's own mute, the same request as from state 17.
        QTest::newRow("microphone off by the server: the user's mute too") << 8u << 19u << QStringList{"1011:4:1"};
        // No level has been set in a new window, so it counts as 0. Unmuting alone would leave the
        // microphone silent, so the full level 32000 goes out before the unmute.
        QTest::newRow("microphone off by the user at level 0: full level, then unmute")
            << 8u << 18u << QStringList{"1011:2:32000", "1011:4:0"};
        QTest::newRow("camera on: mute") << 9u << 21u << QStringList{"1011:5:1"};
        QTest::newRow("camera off by the server: the user's mute too") << 9u << 23u << QStringList{"1011:5:1"};
        QTest::newRow("camera off by the user: unmute") << 9u << 22u << QStringList{"1011:5:0"};
        QTest::newRow("raise the hand") << 12u << 27u << QStringList{"1069:0"};
        QTest::newRow("hand down") << 12u << 28u << QStringList{"1069:1"};
        // The order is part of the expectation: the participant limit is reset to -1 while the
        // conference is still there, then comes the leave.
        QTest::newRow("end call: layout reset, then the leave") << 11u << 26u << QStringList{"1018:2:-1", "leave"};
        QTest::newRow("share: the local list for the floating toolbar") << 4u << 8u << QStringList{"1019:9:0"};
        QTest::newRow("an unknown button") << 99u << 0u << QStringList{};
    }

    void ButtonClicksGiveTheirRequests()
    {
        QFETCH(uint, button);
        QFETCH(uint, state);
        QFETCH(QStringList, expected);
        Conference c;
        QSignalSpy settings(&c.window, &ZDCallWindow::ConfigurationWindowRequested);
        c.window.OnButtonClicked(button, state);
        QCOMPARE(c.sent.Take(), expected);
        // None of these buttons may open the configuration window. Button 10, which does, has its
        // check in the next test.
        QCOMPARE(settings.count(), 0);
    }

    void MuteFlagsFollowTheUserButNotTheServer()
    {
        Conference c;
        c.window.OnButtonClicked(8, 17);
        QVERIFY(c.window.MicMuted());
        c.window.OnButtonClicked(9, 21);
        QVERIFY(c.window.CameraMuted());
        c.window.OnButtonClicked(7, 15);
        QVERIFY(c.window.SpeakerMuted());
        // Off by the server: the request goes, the user's flag stays.
        ZDToolBarButtonProxy proxy;
        // The stored state is read, changed and written back, so the button's other stored fields
        // stay as they were.
        QVERIFY(c.window.GetToolbarButtonState(9, proxy));
        proxy.stateId = 23;
        c.window.SetToolbarButtonState(9, proxy);
        // The click still carries 22, off by the user, while the stored state is 23, off by the
        // server. The stored one decides, so the camera's mute flag is still set afterwards.
        c.window.OnButtonClicked(9, 22);
        QVERIFY(c.window.CameraMuted());
        c.sent.Take();
        QSignalSpy settings(&c.window, &ZDCallWindow::ConfigurationWindowRequested);
        // There are two ways to the configuration window, the button 10 and a drop-down message of
        // type 0. Both raise the signal and send no request.
        c.window.OnButtonClicked(10, 25);
        QCOMPARE(settings.count(), 1);
        c.window.OnSendDropDownMessage(Message(0, 0));
        QCOMPARE(settings.count(), 2);
        QVERIFY(c.sent.Take().isEmpty());
    }

    // The microphone slider as the user moves it: 0 mutes, 5 unmutes, and unmuting after 0 first
    // gives the microphone its full level.
    void TheMicrophoneSliderMutesAtZero()
    {
        Conference c;
        auto* slider = qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(c.Button(8)->DropDown());
        QVERIFY(slider);
        // The slider reports only changes of its value. Moving it to 100 first makes sure the move
        // to 0 below is a change; what this first move sends is thrown away.
        slider->Slider()->setValue(100);
        c.sent.Take();
        slider->Slider()->setValue(0);
        QCOMPARE(c.sent.Take(), (QStringList{"1011:2:0", "1011:4:1"}));
        slider->Slider()->setValue(5);
        QCOMPARE(c.sent.Take(), (QStringList{"1011:2:5", "1011:4:0"}));
        slider->Slider()->setValue(0);
        QCOMPARE(c.sent.Take(), (QStringList{"1011:2:0", "1011:4:1"}));
        // The level is 0 again from the step before, so this unmute has to restore the full level,
        // and the slider must follow to 32000.
        c.window.OnButtonClicked(8, 18);
        QCOMPARE(c.sent.Take(), (QStringList{"1011:2:32000", "1011:4:0"}));
        QCOMPARE(slider->Level(), 32000);
    }

    void ParticipantLimitsAndRows()
    {
        ZDCallWindowShareState state(nullptr);
        // 1000 stands for no fixed limit. It is the answer for row 0, for the rows 13 and 14 past
        // the end and for a negative row.
        const int limits[] = {1000, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 1000, 1000};
        for (int row = 0; row < 15; ++row)
            QCOMPARE(state.ParticipantLimitForRow(row), limits[row]);
        QCOMPARE(state.ParticipantLimitForRow(-1), 1000);
        // The way back is not the exact reverse. Row 0 gives 1000, but the limit that leads to row
        // 0 is 32, which is also the starting value checked below.
        QCOMPARE(state.RowForParticipantLimit(32), 0);
        QCOMPARE(state.RowForParticipantLimit(0), 1);
        QCOMPARE(state.RowForParticipantLimit(12), 11);
        QCOMPARE(state.RowForParticipantLimit(16), 12);
        // Ten is no choice in the list, so there is no row for it and the answer is 1000 again.
        QCOMPARE(state.RowForParticipantLimit(10), 1000);
        QCOMPARE(state.participantLimit, 32);
        QCOMPARE(state.savedSelfViewState, 14u);
    }

    void ScreensAreClassifiedAgainstTheCallWindow_data()
    {
        // The kinds are 0 for something that is not a listed screen, 1 for another screen than the
        // window's, 2 for the only screen and 3 for the window's own screen among several. The
        // index is the position in the list from 0, or -1 for kind 0.
        QTest::addColumn<QVector<QRect>>("screens");
        QTest::addColumn<uint>("id");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        const QVector<QRect> two{kLeft, kRight};
        QTest::newRow("the screen holding the window") << two << 1u << 3 << 0;
        QTest::newRow("the other screen") << two << 2u << 1 << 1;
        QTest::newRow("a window") << two << 0x2a00001u << 0 << -1;
        QTest::newRow("the only screen") << QVector<QRect>{kLeft} << 1u << 2 << 0;
        QTest::newRow("no screens at all") << QVector<QRect>{} << 1u << 0 << -1;
    }

    void ScreensAreClassifiedAgainstTheCallWindow()
    {
        QFETCH(QVector<QRect>, screens);
        QFETCH(uint, id);
        QFETCH(int, kind);
        QFETCH(int, index);
        FakeController controller;
        ZDCallWindow window(nullptr, &controller);
        window.setGeometry(100, 100, 880, 703);
        QScopedPointer<ZDScreenAppShareManagerBase> manager(ZDNewScreenAppShareManager());
        // Identifiers begin at 1 while positions begin at 0, so identifier 2 is expected at index
        // 1.
        for (int i = 0; i < screens.size(); ++i)
            manager->AddScreen(Screen(i + 1, screens[i]));
        // Starts at a value no row expects, which proves that the call writes the index even when
        // it finds no screen and must give -1.
        int found = 7;
        QCOMPARE(window.DetermineTypeOfScreenShare(id, manager.data(), found), kind);
        QCOMPARE(found, index);
    }

    void TheLargestOtherScreenWinsTheFirstOnATie()
    {
        QScopedPointer<ZDScreenAppShareManagerBase> manager(ZDNewScreenAppShareManager());
        // With no screen, and below with just the window's own, there is nowhere else to go and
        // the answer is -1.
        QCOMPARE(ZDCallWindow::FindLargestOtherScreen(0, manager.data()), -1);
        manager->AddScreen(Screen(1, kLeft));
        QCOMPARE(ZDCallWindow::FindLargestOtherScreen(0, manager.data()), -1);
        manager->AddScreen(Screen(2, kRight));
        manager->AddScreen(Screen(3, QRect(3200, 0, 1920, 1080)));
        // The argument and the result are positions, not identifiers. From position 0 the
        // candidates have 1310720 and 2073600 pixels, so position 2 wins. From position 1 the two
        // large screens tie at 2073600 and the earlier one, position 0, is taken.
        QCOMPARE(ZDCallWindow::FindLargestOtherScreen(0, manager.data()), 2);
        QCOMPARE(ZDCallWindow::FindLargestOtherScreen(1, manager.data()), 0);
        QCOMPARE(ZDCallWindow::FindLargestOtherScreen(2, manager.data()), 0);
    }

    // A screen, the other screen, a window, a stop: the window parks on the largest other screen,
    // keeps the first saved rectangle across the switch and gets it back for the window share.
    void SharingScreensAndWindowsMovesTheWindowAndBringsItBack()
    {
        Conference c;
        const QRect before = c.window.geometry();
        c.window.OnButtonClicked(4, 8);
        QCOMPARE(c.sent.Take(), QStringList{"1019:9:0"});
        // The list has to arrive before the share, since it is what tells identifiers 1 and 2
        // apart from window handles.
        c.window.OnResponse(LocalList(0, {kLeft, kRight}, {{QStringLiteral("Editor"), WId(0x2a00001)}}));
        QVERIFY(c.Button(4)->DropDownShown());
        QVERIFY(c.window.GetShareState()->ShareList());

        // Screen 1 holds the window, so sharing it would show the call itself. The window moves to
        // screen 2 and remembers where it was.
        c.window.InvokeScreenAppShare(1, false, nullptr);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:1:screen"});
        // The frame goes where the screen begins; the client area is 20 x 40 smaller than the screen.
        QCOMPARE(c.window.frameGeometry().topLeft(), QPoint(1920, 0));
        // The right screen is 1280 x 1024, which leaves 1260 x 984.
        QCOMPARE(c.window.size(), QSize(1260, 984));
        QCOMPARE(*c.window.GetShareState()->SavedRect(), before);
        QCOMPARE(c.window.GetCurrentlySharedWindow(), QStringLiteral("1"));
        QCOMPARE(c.Stored(4), 9u);
        QCOMPARE(c.Button(4)->StateId(), 9u);

        // Now the window is in the way on screen 2 and moves to screen 1. The saved rectangle must
        // still be the first one; saving again here would keep the parked place and lose the
        // user's own.
        c.window.InvokeScreenAppShare(2, false, nullptr);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:2:screen"});
        QCOMPARE(c.window.frameGeometry().topLeft(), QPoint(0, 0));
        QCOMPARE(c.window.size(), QSize(1900, 1040));
        QCOMPARE(*c.window.GetShareState()->SavedRect(), before);

        // A shared window does not need the call window out of the way, so the old geometry
        // returns and the saved rectangle is dropped. The handle 0x2a00001 is 44040193 in decimal,
        // and the line has no ":screen".
        c.window.InvokeScreenAppShare(0x2a00001, false, nullptr);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:44040193"});
        QCOMPARE(c.window.geometry(), before);
        QVERIFY(!c.window.GetShareState()->SavedRect());

        // Identifier 0 stops the running share. The stored state and the visible button both go
        // from 9 back to 8.
        c.window.InvokeScreenAppShare(0, false, nullptr);
        QCOMPARE(c.sent.Take(), QStringList{"1019:7:0"});
        QCOMPARE(c.window.GetCurrentlySharedWindow(), QString());
        QCOMPARE(c.Stored(4), 8u);
        QCOMPARE(c.Button(4)->StateId(), 8u);
        QCOMPARE(c.window.geometry(), before);
    }

    // The share list as the user sees it: the window's row with its title, the screens, then the
    // stop row once something is shared; choosing rows starts and stops.
    void ChoosingRowsOfTheShareListStartsAndStops()
    {
        // init has switched the multi-application share on. This test needs it off, and the next
        // init switches it on again.
        ZDCustomizationManager::SetMultiShareOn(false);
        Conference c;
        const QVector<QPair<QString, WId>> windows{{QStringLiteral("Editor - notes.txt"), WId(0x2a00001)}};
        c.window.OnButtonClicked(4, 8);
        c.window.OnResponse(LocalList(0, {kLeft, kRight}, windows));
        auto* dropDown = qobject_cast<ZDCallWindowToolbarShareDropDown*>(c.Button(4)->DropDown());
        QVERIFY(dropDown && c.Button(4)->DropDownShown());
        QListWidget* list = dropDown->List();
        // One window and two screens. There is no stop row yet because nothing is shared.
        QCOMPARE(list->count(), 3);
        QLabel* title = list->itemWidget(list->item(0))->findChild<QLabel*>();
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Editor - notes.txt"));
        QVERIFY(list->item(1)->text().startsWith(QStringLiteral("Display 1 (1920x1080)")));
        c.sent.Take();
        dropDown->OnSelectionMade(list->item(0));
        // Only the share requests are compared, so other requests caused by the choice do not
        // matter here.
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:6:44040193"});
        QCOMPARE(c.Stored(4), 9u);
        // The rows are rebuilt from a new list. With a share running, the stop row is added after
        // the three others, so it is item 3 below.
        c.window.RequestShareList(0);
        c.window.OnResponse(LocalList(0, {kLeft, kRight}, windows));
        QCOMPARE(list->count(), 4);
        c.sent.Take();
        dropDown->OnSelectionMade(list->item(3));
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:7:0"});
        QCOMPARE(c.Stored(4), 8u);
    }

    void OneScreenShrinksTheWindowToAStripOnTop()
    {
        Conference c;
        // Opens both panes and gives the preview button a known state, 13, so there is something
        // to put away for the strip and to compare after the stop.
        c.window.ShowParticipants();
        c.window.ShowChatPane();
        ZDToolBarButtonProxy preview;
        QVERIFY(c.window.GetToolbarButtonState(6, preview));
        preview.stateId = 13;
        c.window.SetToolbarButtonState(6, preview);
        const QRect before = c.window.geometry();
        // The platform's real primary screen is used instead of kLeft, because the strip's place
        // is worked out from the area Qt reports as available.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        c.window.RequestShareList(0);
        c.window.OnResponse(LocalList(0, {screen}));
        c.sent.Take();
        c.window.InvokeScreenAppShare(1, false, nullptr);
        // With one screen there is nowhere to park the window, so it shrinks instead, and the
        // request carries ":single".
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:6:1:screen:single"});
        QVERIFY(c.window.IsSingleScreenShareMode());
        QCOMPARE(c.window.size(), QSize(410, 120));
        // The video area within the strip (its own least size gave way too).
        QTRY_VERIFY(c.window.GetVideoRect().bottom() < 120);
        QCOMPARE(c.window.GetVideoRect().width(), 410);
        // The strip and the toolbar below are placed from the bottom of the available area. For an
        // area of 800 x 800 at the origin, bottom() is 799, so the strip's frame begins at y 522
        // and the toolbar at y 731.
        QCOMPARE(c.window.frameGeometry().topLeft(), QPoint(available.left() + 10, available.bottom() - 277));
        QVERIFY(c.window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        // The states of buttons 0 and 1 change to 1 and 3 for the strip, and are back at 0 and 2
        // after the stop.
        QCOMPARE(c.Stored(0), 1u);
        QCOMPARE(c.Stored(1), 3u);
        QVERIFY(c.window.GetScreenShareToolbar());
        QVERIFY(c.window.GetScreenShareToolbar()->IsShown());
        // The screen-share toolbar takes over from the floating one, which may be gone or merely
        // hidden.
        QVERIFY(!c.window.GetFloatingToolbar() || !c.window.GetFloatingToolbar()->IsShown());
        QCOMPARE(c.window.GetScreenShareToolbar()->geometry().topLeft(), QPoint(available.left() + 10, available.bottom() - 68));

        // A share the conference adds meanwhile is not viewed.
        c.window.OnResponse(ShareNotice(0, QStringLiteral("ann")));
        // In this mode the window answers the new share by asking to view none, which is the empty
        // text after action 5.
        QCOMPARE(c.sent.Take(), QStringList{"1019:5:"});

        // The screen-share toolbar's share button opens its list; stop from there.
        c.window.OnShareToolbarButtonClicked(4, 9);
        // The same button 4 asks with context 1 here, not 0, so the answer opens the list on the
        // screen-share toolbar.
        QCOMPARE(c.sent.Take(), QStringList{"1019:9:1"});
        c.window.InvokeScreenAppShare(0, false, nullptr);
        // Bringing the panes and the preview back may send requests of its own, so the stop is
        // looked for among them.
        QVERIFY(c.sent.Take().contains(QStringLiteral("1019:7:0")));
        QVERIFY(!c.window.IsSingleScreenShareMode());
        QCOMPARE(c.window.geometry(), before);
        QVERIFY(!c.window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!c.window.GetScreenShareToolbar());
        QCOMPARE(c.Stored(1), 2u);
        // This state comes back with a delay, so the test waits for it before it checks the
        // preview and the sizes.
        QTRY_COMPARE_WITH_TIMEOUT(c.Stored(0), 0u, 60000);
        QCOMPARE(c.Stored(6), 13u);
        // The saved least size back, then each pane shown again adds its 350.
        QCOMPARE(c.window.minimumSize(), QSize(155 + 350 + 350, 300));
        // The participants pane at the window's height again.
        auto* pane = c.window.findChild<QWidget*>(QStringLiteral("AttendeeSearch"));
        QVERIFY(pane && pane->parentWidget());
        QTRY_COMPARE(pane->height(), pane->parentWidget()->height());
        // The strip was 120 high. A pane still at that height would mean it had not been laid out
        // again.
        QVERIFY(pane->height() > 120);
    }

    void TheFirstTimeListSharesTheOnlyScreenAtOnce()
    {
        Conference c;
        c.window.ShowScreenShareToolbar(false, false, false, false);
        QVERIFY(c.window.GetScreenShareToolbar());
        // The request for the first-time list, context 2, does not come at once after the toolbar
        // is shown, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.lines.contains(QStringLiteral("1019:9:2")), 60000);
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:9:2"});
        // With a single screen and no windows there is nothing to choose, so the share starts
        // without opening the drop-down.
        c.window.OnResponse(LocalList(2, {QGuiApplication::primaryScreen()->geometry()}));
        QVERIFY(c.sent.Take().contains(QStringLiteral("1019:6:1:screen:single")));
        QVERIFY(!c.window.GetScreenShareToolbar()->GetButton(4)->DropDownShown());
        // Two screens: the list is shown and nothing is shared.
        Conference d;
        d.window.ShowScreenShareToolbar(false, false, false, true);
        // The same context with two screens leaves the choice to the user.
        d.window.OnResponse(LocalList(2, {kLeft, kRight}));
        QVERIFY(d.sent.Take().isEmpty());
        QVERIFY(d.window.GetScreenShareToolbar()->GetButton(4)->DropDownShown());
    }

    void TheConferencesSharesAreViewedAndLeft()
    {
        Conference c;
        c.window.OnResponse(ShareNotice(0, QStringLiteral("ann")));
        // The share shown last becomes the viewed one. The library already shows it, so the window
        // only updates its state and sends no request.
        c.window.OnResponse(ShareNotice(1, QStringLiteral("bo")));
        QCOMPARE(c.window.GetAvailableShares().keys(), (QStringList{"ann", "bo"}));
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("bo"));
        QCOMPARE(c.Stored(5), 10u);
        QCOMPARE(c.Button(5)->StateId(), 10u);
        QVERIFY(c.sent.Take().isEmpty());
        // An identifier already there keeps its first sharer.
        c.window.OnResponse(ShareNotice(0, QStringLiteral("ann"), QStringLiteral("scip:other")));
        QCOMPARE(c.window.GetAvailableShares().value(QStringLiteral("ann")), QStringLiteral("scip:x"));
        // A notice with action 8 for the viewed share changes nothing.
        c.window.OnResponse(ShareNotice(8, QStringLiteral("bo")));
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("bo"));

        // When the viewed share ends, the window asks for one that is left, here ann, and stays in
        // state 10. An unknown identifier, as in the next notice, sends nothing.
        c.window.OnResponse(ShareNotice(2, QStringLiteral("bo")));
        QCOMPARE(c.sent.Take(), QStringList{"1019:3:ann"});
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("ann"));
        QCOMPARE(c.Stored(5), 10u);
        c.window.OnResponse(ShareNotice(2, QStringLiteral("gone")));
        QVERIFY(c.sent.Take().isEmpty());
        // That was the last share, so the window asks to view none, sets the marker text and puts
        // both button states to 11.
        c.window.OnResponse(ShareNotice(2, QStringLiteral("ann")));
        QCOMPARE(c.sent.Take(), QStringList{"1019:5:"});
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("NO-VIEWED-SHARE"));
        QCOMPARE(c.Stored(5), 11u);
        QCOMPARE(c.Button(5)->StateId(), 11u);
    }

    void TheToggleShareListViewsARowOrNone()
    {
        Conference c;
        c.window.OnResponse(ShareNotice(0, QStringLiteral("ann")));
        c.window.OnResponse(ShareNotice(0, QStringLiteral("bo")));
        c.window.OnButtonClicked(5, 10);
        QVERIFY(c.Button(5)->DropDownShown());
        // Rows follow the available shares from 0. A row past the end gives an empty name.
        QCOMPARE(c.window.GetSharingParticipantNameForRow(0), QStringLiteral("ann"));
        QCOMPARE(c.window.GetSharingParticipantNameForRow(7), QString());
        c.window.OnSendDropDownMessage(Message(9, 0, 5));
        QCOMPARE(c.sent.Take(), QStringList{"1019:3:ann"});
        // Two shares fill rows 0 and 1, so row 2 is the one for viewing none.
        c.window.OnSendDropDownMessage(Message(9, 2, 5));
        QCOMPARE(c.sent.Take(), QStringList{"1019:5:"});
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("NO-VIEWED-SHARE"));
    }

    // The user's own share comes back from the conference without a picture here: it is never
    // the viewed one, neither when it is added nor as the next one when another's share ends.
    void TheOwnShareIsNeverViewed()
    {
        Conference c;
        c.window.OnResponse(ShareNotice(0, QStringLiteral("bo")));
        // The own share arrives while bo is viewed and must not take its place.
        c.window.OnResponse(ShareNotice(0, c.controller.identity));
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("bo"));
        QVERIFY(c.sent.Take().isEmpty());
        c.window.OnResponse(ShareNotice(2, QStringLiteral("bo")));
        QCOMPARE(c.sent.Take(), QStringList{"1019:5:"});
        QCOMPARE(c.window.GetViewedShare(), QStringLiteral("NO-VIEWED-SHARE"));
        // With a third share left besides the own one, that one is viewed.
        Conference d;
        // In key order the own identifier comes before zed, so simply taking the first remaining
        // share would pick the wrong one. The expected request for zed shows that the own share is
        // skipped.
        d.window.OnResponse(ShareNotice(0, QStringLiteral("zed")));
        d.window.OnResponse(ShareNotice(0, d.controller.identity));
        d.window.OnResponse(ShareNotice(0, QStringLiteral("bo")));
        d.sent.Take();
        d.window.OnResponse(ShareNotice(2, QStringLiteral("bo")));
        QCOMPARE(d.sent.Take(), QStringList{"1019:3:zed"});
    }

    // The share button's tip offers what a click leads to: a share to start, or the running one
    // to stop; a screen-share toolbar built during the share says so too.
    void TheShareButtonsTipFollowsTheShare()
    {
        // Both texts are looked up through the translator, so the comparisons hold whichever
        // language is loaded.
        const QString start = QCoreApplication::translate("QTZD", "APP_STRINGS_ZUR_CALL_TB_TIP_SHARE");
        const QString stop = QCoreApplication::translate("QTZD", "APP_STRINGS_MWBT_STOP_SHARING");
        Conference c;
        QCOMPARE(c.Button(4)->toolTip(), start);
        c.window.InvokeScreenAppShare(0x2a00001, false, nullptr);
        QCOMPARE(c.Button(4)->toolTip(), stop);
        // This toolbar is created after the share began, so it must take its tip from the running
        // share and not from the default.
        c.window.ShowScreenShareToolbar(false, false, false, true);
        QCOMPARE(c.window.GetScreenShareToolbar()->GetButton(4)->toolTip(), stop);
        c.window.InvokeScreenAppShare(0, false, nullptr);
        QCOMPARE(c.Button(4)->toolTip(), start);
        // Ended from outside: the tip goes back with the state.
        c.window.InvokeScreenAppShare(0x2a00001, false, nullptr);
        // The conference first reports the own share as added and then as ended, with no stop from
        // the user in between.
        c.window.OnResponse(ShareNotice(0, c.controller.identity));
        c.window.OnResponse(ShareNotice(2, c.controller.identity));
        QCOMPARE(c.Stored(4), 8u);
        QCOMPARE(c.Button(4)->toolTip(), start);
    }

    void TheOwnShareEndedFromOutsideIsKept()
    {
        Conference c;
        c.window.InvokeScreenAppShare(0x2a00001, false, nullptr);
        c.window.OnResponse(ShareNotice(0, c.controller.identity));
        QCOMPARE(c.Stored(4), 9u);
        c.window.OnResponse(ShareNotice(2, c.controller.identity));
        // The identifier moves from the current share to the last one, so it can be found again if
        // the share returns.
        QCOMPARE(c.window.GetCurrentlySharedWindow(), QString());
        QCOMPARE(c.window.GetShareState()->lastSharedWindow, QString::number(0x2a00001));
        QCOMPARE(c.Stored(4), 8u);
        // The library shows the own share again: the identifier comes back.
        c.window.OnResponse(ShareNotice(1, c.controller.identity));
        QCOMPARE(c.window.GetCurrentlySharedWindow(), QString::number(0x2a00001));
        QCOMPARE(c.Stored(4), 9u);
    }

    void TheVideoIsSuspendedOnceWhileMinimised()
    {
        Conference c;
        // An answer nobody asked for still updates the layout button and the limit. Because the
        // window is not minimised, nothing is sent.
        c.window.OnResponse(LayoutAnswer(9, true));
        QVERIFY(c.sent.Take().isEmpty());
        QCOMPARE(c.Button(2)->StateId(), 4u);
        QCOMPARE(c.Stored(2), 4u);
        QCOMPARE(c.window.GetShareState()->participantLimit, 9);
        // Minimising does not suspend the video at once. The window first asks for the layout, and
        // the answer decides.
        c.window.setWindowState(Qt::WindowMinimized);
        QCOMPARE(c.sent.Take(), QStringList{"1018:4:0"});
        // The limit 9 and the preferred flag are stored first, then a limit of 0 stops the video.
        c.window.OnResponse(LayoutAnswer(9, true));
        QCOMPARE(c.sent.Take(), QStringList{"1018:2:0"});
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("didWeSuspendVideo")).toBool(), true);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("lastParticipantLimit")).toInt(), 9);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("lastDisplayPreferred")).toBool(), true);
        // The flag is already set, so a further answer must not suspend again; the 0 in it is the
        // window's own doing, not the user's choice.
        c.window.OnResponse(LayoutAnswer(0, true));
        QVERIFY(c.sent.Take().isEmpty());
        c.window.setWindowState(Qt::WindowNoState);
        QCOMPARE(c.sent.Take(), QStringList{"1018:4:0"});
        c.window.OnResponse(LayoutAnswer(0, false));
        // The window suspended the video itself, so the answer after the restore lifts the limit
        // with subfunction 3. The false flag in that answer also puts the button to the grid,
        // state 5.
        QCOMPARE(c.sent.Take(), QStringList{"1018:3:-1"});
        QCOMPARE(c.Button(2)->StateId(), 5u);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("didWeSuspendVideo")).toBool(), false);
        // The flag has been cleared, so a later answer no longer leads to a request.
        c.window.OnResponse(LayoutAnswer(9, false));
        QVERIFY(c.sent.Take().isEmpty());

        // A multi-application share shows other windows: nothing is suspended.
        host.SetMultiShareManager(QSharedPointer<ZDScreenAppShareManagerBase>(ZDNewScreenAppShareManager()));
        c.window.setWindowState(Qt::WindowMinimized);
        // The query still goes out on minimising, but with a multi-application share in the host
        // the answer is not followed by a limit of 0.
        c.window.OnResponse(LayoutAnswer(9, false));
        QCOMPARE(c.sent.Take(), QStringList{"1018:4:0"});
    }

    // The selection shares its first window, then each preselected window brought to the front.
    void PreselectedWindowsAreSharedAsTheyComeToTheFront()
    {
        Conference c;
        QSharedPointer<ZDScreenAppShareManagerBase> list(ZDNewScreenAppShareManager());
        const struct
        {
            const char* title;
            WId id;
        } apps[] = {{"Deck - Keynote", 101}, {"Notes - Microsoft PowerPoint", 102}, {"Terminal", 103}};
        for (const auto& a : apps) {
            ZDSharedApp app;
            app.title = QLatin1String(a.title);
            app.window = a.id;
            list->AddApp(app);
        }
        host.SetShareListManager(list);
        // The title in the share list decides: the two presentation programs count, the terminal
        // does not, and 999 is not in the list at all.
        QVERIFY(c.window.IsThisSpecialShare(101));
        QVERIFY(c.window.IsThisSpecialShare(102));
        QVERIFY(!c.window.IsThisSpecialShare(103));
        QVERIFY(!c.window.IsThisSpecialShare(999));

        QSignalSpy hint(&c.window, &ZDCallWindow::ShowCheckedMessage);
        ZDToolBarButtonMessage selection = Message(9, 0, 4);
        // The entries -5 and 777 match no window in the list. They must be passed over without
        // stopping 102 behind them from being taken.
        selection.indexes = {101, -5, 777, 102};
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareSelectAndStart, false, &selection);
        QVERIFY(c.window.TopWindowMonitorTimer()->isActive());
        // The first window is shared after a delay, not inside the call, so the test waits.
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.lines.contains(QStringLiteral("1019:6:101")), 60000);
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:6:101"});
        QCOMPARE(hint.count(), 1);
        QSharedPointer<ZDScreenAppShareManagerBase> multi = host.GetMultiShareManager();
        QVERIFY(multi);
        // The multi-share manager holds the two chosen windows and not the terminal, which was
        // listed but not selected.
        QVERIFY(multi->FindApp(101, true) >= 0 && multi->FindApp(102, true) >= 0 && multi->FindApp(103, true) < 0);

        auto top = [&c](const char* title, int handle) {
            auto window = QSharedPointer<ZDTopScreenWindow>::create();
            window->title = QLatin1String(title);
            window->windowHandle = handle;
            c.window.OnWindowChanged(window);
        };
        // Each call plays the monitor reporting a new front window. A preselected one takes over
        // the share, while the same window again or one outside the selection sends nothing.
        top("Notes - Microsoft PowerPoint", 102);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:102"});
        top("Notes - Microsoft PowerPoint", 102);
        top("Terminal", 103);
        QVERIFY(c.sent.Take().isEmpty());
        top("Deck - Keynote", 101);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:101"});

        // A new selection still holding the shared window keeps the share; one without it stops it.
        ZDToolBarButtonMessage keep = Message(9, 0, 4);
        keep.indexes = {101};
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareSelect, false, &keep);
        QVERIFY(c.sent.Take().isEmpty());
        QCOMPARE(c.Stored(4), 9u);
        ZDToolBarButtonMessage other = Message(9, 0, 4);
        // Window 101 is being shared and is not in this selection, so the share stops. This
        // command does not start 102 by itself.
        other.indexes = {102};
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareSelect, false, &other);
        QCOMPARE(c.sent.Take(), QStringList{"1019:7:0"});
        QCOMPARE(c.Stored(4), 8u);
        // Identifier 0 also ends the multi-share as a whole: the manager leaves the host and the
        // monitor timer stops.
        c.window.InvokeScreenAppShare(0, false, nullptr);
        QVERIFY(!host.GetMultiShareManager());
        QVERIFY(!c.window.TopWindowMonitorTimer()->isActive());
    }

    void APresentationChosenFromTheListStartsAMultiShare()
    {
        Conference c;
        QSharedPointer<ZDScreenAppShareManagerBase> list(ZDNewScreenAppShareManager());
        ZDSharedApp app;
        app.title = QStringLiteral("Deck - Keynote");
        app.window = 101;
        list->AddApp(app);
        host.SetShareListManager(list);
        QListWidgetItem item;
        // The row carries its window handle in the user role, which is where the choice is read
        // from.
        item.setData(Qt::UserRole, 101);
        ZDToolBarButtonMessage choice = Message(9, 0, 4);
        choice.item = &item;
        // With an item given, the item decides and this index is not used, so 101 is shared and
        // not 55.
        choice.indexes = {55};
        c.window.OnSendDropDownMessage(choice);
        QCOMPARE(c.sent.Take(), QStringList{"1019:6:101"});
        QVERIFY(host.GetMultiShareManager());
        QVERIFY(host.GetMultiShareManager()->FindApp(101, true) >= 0);
        QCOMPARE(c.Stored(4), 9u);
        // Without an item: the check boxes' selection.
        ZDToolBarButtonMessage boxes = Message(9, 0, 4);
        // No item and no indexes is an empty selection. The shared window is not in it, so the
        // share ends and the state returns to 8.
        c.window.OnSendDropDownMessage(boxes);
        QCOMPARE(c.Stored(4), 8u);
    }

    // The developer's pinned window stands in for whatever comes to the front, once.
    void ThePresetTopWindowIsSharedInsteadOfTheFrontOne()
    {
        Conference c;
        // The text holds a title and a handle separated by a semicolon.
        ZDCustomizationManager::SetHardCodedTopWindow(QStringLiteral("Pinned deck;4242"));
        // Three different windows come to the front, yet one request is expected: the first change
        // shares 4242, and later ones find it already shared.
        for (int handle : {103, 104, 105}) {
            auto window = QSharedPointer<ZDTopScreenWindow>::create();
            window->title = QStringLiteral("Terminal");
            window->windowHandle = handle;
            c.window.OnWindowChanged(window);
        }
        // The pinned window is a global setting. It is cleared before the comparison, because a
        // failing QCOMPARE returns at once and would leave it set for later tests.
        ZDCustomizationManager::SetHardCodedTopWindow(QStringLiteral(";0"));
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1019")), QStringList{"1019:6:4242"});
    }

    void AClosingUserLeavesOnceAndTheWindowHides()
    {
        Conference c;
        QCloseEvent close;
        // A spontaneous event comes from the window system, which is how the window tells a user's
        // close from one made by the application.
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(&c.window, &close);  // sendEvent would clear the flag
        // The close is refused so that the window can leave the conference first. It is still
        // visible at this point and hides later on its own.
        QVERIFY(!close.isAccepted());
        QCOMPARE(c.sent.Take(), (QStringList{"1018:2:-1", "leave"}));
        QVERIFY(c.window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!c.window.isVisible(), 60000);
        QVERIFY(!c.window.QuitTimer()->isActive());
        QVERIFY(!c.window.IsApplicationQuitting());
        c.window.show();
        QCloseEvent again;
        QSpontaneKeyEvent::setSpontaneous(&again);
        qApp->notify(&c.window, &again);
        // The conference has been left already, so a second close must not send another leave.
        QVERIFY(!c.sent.Take().contains(QStringLiteral("leave")));

        // The application closes its windows: it quits 4000 ms later.
        Conference d;
        // close() sends an event that is not spontaneous, so this takes the path of a quitting
        // application and starts the quit timer.
        d.window.close();
        QCOMPARE(d.sent.Take(), (QStringList{"1018:2:-1", "leave"}));
        QVERIFY(d.window.IsApplicationQuitting());
        QVERIFY(d.window.QuitTimer()->isActive());
        QCOMPARE(d.window.QuitTimer()->interval(), 4000);
        QVERIFY(!d.window.GetFloatingToolbar() && !d.window.GetMuteStatusToolbar());
        // Stops the timer so that it cannot end the application while later tests are running.
        d.window.QuitTimer()->stop();
    }

    void ASecondLanguageRetranslatesTheToolbars()
    {
        QTranslator german;
        QVERIFY(german.load(QString::fromUtf8(ZD_TEST_QM)));
        Conference c;
        auto* list = new ZDRequestResponseGetAttendeesList;
        // Three attendees give the label a count, which must survive the change of language as
        // "Teilnehmer:3".
        list->attendees.resize(3);
        c.window.OnResponse(list);
        // A guarded pointer turns null when its object is deleted, so the test can see first that
        // the toolbar was replaced and later that the old one is gone.
        QPointer<ZDFloatingToolbar> old = c.window.GetFloatingToolbar();
        QApplication::installTranslator(&german);
        c.window.OnLanguageChanged(ZD_LANGUAGE_DE);
        // Removed before the checks, so a failing one cannot return with the translator still
        // installed. The German texts are already set in the new widgets by then.
        QApplication::removeTranslator(&german);
        QVERIFY(c.window.GetFloatingToolbar() && c.window.GetFloatingToolbar() != old.data());
        QCOMPARE(c.Button(4)->toolTip(), QStringLiteral("Freigabe starten"));
        QCOMPARE(c.Button(11)->toolTip(), QStringLiteral("Anruf beenden"));
        QCOMPARE(c.Button(8)->toolTip(), QStringLiteral("Mikrofonlautst\u00e4rke"));
        QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("AttendeesLabel"))->text(), QStringLiteral("Teilnehmer:3"));
        // The old toolbar is deleted later from the event loop, so the test has to wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(!old, 60000);
    }

    // One letter waits for Return; blanks send nothing; the text goes as typed, marked for the call
    // window, and its identifier is kept to match the answer; three letters go after a short pause.
    void TheInviteeSearchGoesOnReturnOrAfterAPause()
    {
        Conference c;
        auto* bar = c.window.findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar"));
        QVERIFY(bar);
        // Starts the search checks from an empty record.
        c.sent.Take();
        c.window.OnInviteesSearchBarTextChangedInstantly(QStringLiteral("a"));
        // The text is set by hand and the slot called directly, as if the pause after typing had
        // run out.
        bar->setText(QStringLiteral("   "));
        c.window.OnInviteesSearchBarTextChanged();
        QVERIFY(c.sent.TakeOf(QStringLiteral("1003")).isEmpty());
        bar->setText(QStringLiteral(" Ann "));
        emit bar->returnPressed();
        QCOMPARE(c.sent.TakeOf(QStringLiteral("1003")), QStringList{"1003:[ Ann ]:call window"});
        QCOMPARE(c.window.InviteeSearchId(), c.sent.lastSearchId);
        bar->setText(QStringLiteral("Bob"));
        c.window.OnInviteesSearchBarTextChangedInstantly(QStringLiteral("Bob"));
        // Nothing may go out at once for three letters. The wait below then sees the search arrive
        // without Return being pressed.
        QVERIFY(c.sent.TakeOf(QStringLiteral("1003")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.lines.contains(QStringLiteral("1003:[Bob]:call window")), 60000);
        QCOMPARE(c.window.InviteeSearchId(), c.sent.lastSearchId);
    }

    // Lists and notices naming windows already closed, screens that went and unknown shares.
    void StaleListsAndNoticesAreHarmless()
    {
        Conference c;
        // No screens, and no toolbar that could show a first-time list.
        c.window.OnResponse(LocalList(2, {}));
        c.window.OnResponse(LocalList(1, {kLeft}));  // no screen-share toolbar: ignored
        // A very long title and a handle that belongs to no open window.
        c.window.OnResponse(LocalList(0, {kLeft, kRight}, {{QString(100000, QLatin1Char('w')), WId(0xdead)}}));
        // The shared screen's index outside Qt's screens (a monitor that went): the window stays usable.
        c.window.OnResponse(LocalList(0, {QRect(5000, 5000, 10, 10)}));
        // The list has one screen, so this is single-screen mode even though the rectangle lies
        // far from any real monitor.
        c.window.InvokeScreenAppShare(1, false, nullptr);
        QVERIFY(c.window.IsSingleScreenShareMode());
        // Changing to a window share has to leave the strip mode again.
        c.window.InvokeScreenAppShare(0xdead, false, nullptr);
        QVERIFY(!c.window.IsSingleScreenShareMode());
        // Ended and other notices, known and unknown actions alike, for a share that was never
        // added and with a very long identifier.
        for (int action : {2, 8, 4, 77, -1})
            c.window.OnResponse(ShareNotice(action, QString(70000, QLatin1Char('s'))));
        ZDToolBarButtonMessage empty = Message(9, 0, 4);
        // From here on the messages are empty or null and the rows out of range. Apart from the
        // last line, the test passes by getting through the calls.
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareStart, false, &empty);
        c.window.InvokeScreenAppShare(ZDCallWindow::kMultiShareSelectAndStart, false, nullptr);
        c.window.ScreenAppSharePlayAll(&empty, true);
        auto window = QSharedPointer<ZDTopScreenWindow>::create();
        c.window.OnWindowChanged(window);
        c.window.OnWindowChanged(nullptr);
        c.window.OnSendDropDownMessage(Message(9, 99, 5));
        QCOMPARE(c.window.GetSharingParticipantNameForRow(-3), QString());
    }
};

int main(int argc, char** argv)
{
    // Settings written by the tests go to a temporary folder, which is removed when main returns.
    // The variable is set before QApplication is built, so that nothing reads the user's own
    // configuration path first.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    // Built after the application object, which widgets and timers need, and destroyed before it.
    ZDCallShareTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallShareTest.moc"
