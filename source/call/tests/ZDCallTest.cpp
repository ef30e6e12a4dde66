// The call window off screen (the offscreen platform): its form and timers, the dispatch of the
// answers and notifications it receives, the mute-notification states across its toolbars, the
// conference's start and both endings with the requests and messages they give, the coalesced
// resize message, the button store across toolbar rebuilds, alarms and participant tones, and
// malformed notifications (huge lists, huge names, unknown types).
#include <QListWidget>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButton.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/testing/ZDTestMessageBoxes.h"
#include "source/widgets/testing/ZDTestShownText.h"

namespace {

// Every request the window sends, in order; the test owns them, as the controller would.
struct Sent
{
    // Holds raw pointers that Clear or the destructor deletes. A test that hands one of these
    // objects to OnResponse has to take it out of the list first, because the window may free it
    // and the list would then delete it a second time.
    QList<ZDRequestResponse*> list;
    // The lambda keeps the address of this object, so a Sent must not be copied or moved once it
    // is built. It has to exist before the window is shown or started, otherwise the first
    // requests are missed and the comparisons of whole sequences are wrong.
    explicit Sent(ZDCallWindow* window)
    {
        QObject::connect(window, &ZDCallWindow::SendRequest, window, [this](ZDRequestResponse* r) { list << r; });
    }
    ~Sent() { Clear(); }
    void Clear()
    {
        // Pointers obtained earlier through Of are dangling from here on, so read what is needed
        // from a request before clearing.
        qDeleteAll(list);
        list.clear();
    }
    // Gives the type numbers in the order of sending, so one comparison checks which requests were
    // made, how many and in what order.
    QList<int> Types() const
    {
        QList<int> types;
        for (ZDRequestResponse* r : list)
            types << r->GetType();
        return types;
    }
    int Count(int type) const { return int(Types().count(type)); }
    // The cast rests on the type number alone: the caller has to name the class that belongs to
    // the number. The returned pointers are still owned by this object and last until Clear.
    template <typename T>
    QList<T*> Of(int type) const
    {
        QList<T*> found;
        for (ZDRequestResponse* r : list)
            if (r->GetType() == type)
                found << static_cast<T*>(r);
        return found;
    }
};

// A window in an active conference, shown, with its requests collected.
struct Conference
{
    // Declared before the collector because members are built in order of declaration: the
    // collector connects to this window in its own constructor. On the way out the collector goes
    // first and deletes the requests it still holds.
    ZDCallWindow window{nullptr, nullptr};
    Sent sent{&window};
    // The order counts. The size is set before the conference starts, so toolbar rules that depend
    // on the room available see the size the test asked for. The conference starts before
    // Initialize, so its start requests come ahead of the ones Initialize sends.
    explicit Conference(QSize size = QSize(880, 703))
    {
        window.show();
        window.resize(size);
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        window.Initialize();
    }
};

// Builds a mute notification. In the tests below, kind 3 is the speaker, 4 and 5 are the
// microphone and camera muted by the user, and 6 and 7 are the same two muted by the server. The
// caller passes the object to OnResponse, which frees it.
ZDRequestResponse* Mute(int kind, int value) { return new ZDRequestResponseSetVolumeOrMute(kind, value); }

}  // namespace

// Each test drives a window of its own: notifications go in through OnResponse or direct slot
// calls, and what comes out is read from the collected requests, signal spies and the window's
// getters. A slot whose name ends in _data supplies the rows for the slot of the same name.
// Windows are built on the stack, so a failed check that returns early still destroys them.
class ZDCallTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;

private slots:
    // Runs once, before the other tests. If it fails, Qt Test runs none of them, so no window is
    // built without the test home.
    void initTestCase() { QVERIFY(home.Enter()); }

    // Runs before each test and each data row. The call is static, so its effect is not tied to
    // one window and could otherwise carry over from a conference started by the previous test.
    void init() { ZDWindowWidget::SuppressScreenSaver(false); }

    void TheFormIsBuiltAndNothingRunsBeforeTheConference()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        QCOMPARE(window.objectName(), QStringLiteral("ZDCallWindow"));
        QCOMPARE(window.size(), QSize(880, 703));
        QCOMPARE(window.minimumSize(), QSize(155, 140));
        QWidget* video = window.GetVideoWidget();
        QCOMPARE(video->objectName(), QStringLiteral("VideoContent"));
        QCOMPARE(video->parentWidget()->objectName(), QStringLiteral("backgroundWidget"));
        // The video widget has a native window of its own, while its ancestors are kept from
        // becoming native too. The last two attributes stop Qt from filling the background first,
        // which would wipe the area or make it flicker under a picture that Qt does not paint
        // itself.
        QVERIFY(video->testAttribute(Qt::WA_NativeWindow));
        QVERIFY(video->testAttribute(Qt::WA_DontCreateNativeAncestors));
        QVERIFY(video->testAttribute(Qt::WA_OpaquePaintEvent));
        QVERIFY(video->testAttribute(Qt::WA_NoSystemBackground));
        // The names are looked up at run time, so renaming a widget in the form compiles but fails
        // here; the message tells which name is missing.
        for (const char* name : {"MainContent", "Attendees", "AttendeeSearch", "InviteeSearch", "attendeeSearchBar",
                                 "AttendeesList", "InviteeList", "ManageButton", "LockRoomButton", "ChatWidget",
                                 "SendChatButton", "StatusBar", "Quality", "alert", "webcast", "recording", "secure"})
            QVERIFY2(window.findChild<QWidget*>(QLatin1String(name)), name);
        // Intervals are in milliseconds: 30000 is half a minute, 5 the short delay that gathers
        // resizes. A timer listed as not repeating has to be single-shot.
        struct
        {
            QTimer* timer;
            int interval;
            bool repeating;
        } timers[] = {{window.ConferenceFailsTimer(), 30000, false}, {window.DelayedResizeTimer(), 5, false},
                      {window.EchoCheckTimer(), 30000, true},       {window.ActiveUsersTimer(), 500, true},
                      {window.TopWindowMonitorTimer(), 5000, true}, {window.MoveWindowTimer(), 2000, false},
                      {window.DisplayRequiredTimer(), 59000, true}};
        for (const auto& t : timers) {
            QCOMPARE(t.timer->interval(), t.interval);
            QCOMPARE(t.timer->isSingleShot(), !t.repeating);
            // Building the window must leave the timers stopped; the conference's state or a
            // resize starts them.
            QVERIFY(!t.timer->isActive());
        }
        QVERIFY(sent.list.isEmpty());
        QVERIFY(!window.GetFloatingToolbar());
        QVERIFY(!window.GetMuteStatusToolbar());
        QCOMPARE(window.GetConferenceState(), ZD_CONFERENCE_ACTIVE_STATE_NONE);
    }

    void InitializeSendsTheVideoSizeAndAsksForTheCallSettings()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        window.show();
        // Attached after show, so the single signal counted below comes from Initialize itself.
        QSignalSpy fullScreen(&window, &ZDCallWindow::ConferenceFullScreenMode);
        window.Initialize();
        // The comparison is exact. The event loop gets no turn between show and this check, so a
        // size message from the delayed resize timer cannot slip in as a third request.
        QCOMPARE(sent.Types(), (QList<int>{ZD_REQUEST_TYPE_RESIZE_VIDEO, ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION}));
        auto* resize = sent.Of<ZDRequestResponseResizeVideo>(ZD_REQUEST_TYPE_RESIZE_VIDEO).first();
        // The size sent is that of the video widget, not of the whole window, which also holds the
        // side panels and the status bar.
        QCOMPARE(QSize(resize->width, resize->height), window.GetVideoWidget()->size());
        auto* settings = sent.Of<ZDRequestResponseGetOrUpdateConfiguration>(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).first();
        QCOMPARE(settings->operation, 4);
        // The owner is how the window later tells its own answer from one meant for another
        // requester, as ACallSettingsAnswerOfAnotherRequesterIsLeftToIt checks.
        QCOMPARE(settings->owner, &window);
        QCOMPARE(fullScreen.count(), 1);
        QCOMPARE(fullScreen.first().first().toBool(), false);
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("ManageButton"))->isHidden());
    }

    // The column "freed" says whether OnResponse deletes the object, "destroyed" whether it emits
    // DestroyedCallWindow. A negative type asks for a plain base object that carries the positive
    // number: -1029 becomes a ZDRequestResponse of type 1029 without the participant list's
    // fields.
    void TheDispatchFreesWhatIsItsOwn_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("freed");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("1008 resize answer") << int(ZD_REQUEST_TYPE_RESIZE_VIDEO) << true << false;
        QTest::newRow("1009 leave answer") << int(ZD_REQUEST_TYPE_LEAVE_CONFERENCE) << true << true;
        QTest::newRow("1011 mute") << int(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE) << true << false;
        QTest::newRow("1012 level") << int(ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN) << true << false;
        QTest::newRow("1018 layout") << int(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT) << true << false;
        QTest::newRow("1020 mouse") << int(ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT) << true << false;
        QTest::newRow("1022 info") << int(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO) << true << false;
        QTest::newRow("1023 alarms") << int(ZD_REQUEST_TYPE_ALARM_REPORTING) << true << false;
        QTest::newRow("1029 participants") << int(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST) << true << false;
        // The one row where the object has to survive the dispatch: deleting it here would leave
        // the controller with a dangling pointer.
        QTest::newRow("1043 room lock: the controller's") << int(ZD_REQUEST_TYPE_ROOM_LOCK) << false << false;
        QTest::newRow("1077 speakers") << int(ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO) << true << false;
        QTest::newRow("1040 group chat") << int(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE) << true << false;
        QTest::newRow("1032 camera list") << int(ZD_REQUEST_TYPE_FECC) << true << false;
        // Routed here with no other consumer: freed, not left behind.
        QTest::newRow("1010 routed here") << int(ZD_REQUEST_TYPE_SET_PREVIEW_MODE) << true << false;
        QTest::newRow("1024 routed here") << int(ZD_REQUEST_TYPE_LOG_CONTROL) << true << false;
        QTest::newRow("1037 routed here") << int(ZD_REQUEST_TYPE_DTMF) << true << false;
        QTest::newRow("unknown 4242") << 4242 << true << false;
        // A known type in an object of another class is not read, only freed.
        QTest::newRow("1011 as a plain object") << -1011 << true << false;
        QTest::newRow("1029 as a plain object") << -1029 << true << false;
        QTest::newRow("1077 as a plain object") << -1077 << true << false;
    }

    // Builds an object of the right class for the row's type, passes it through the dispatch and
    // looks at once whether it still exists. A new type that the window handles needs a row in the
    // data and, if it has a class of its own, a case here; without the case it would be tested as
    // a plain object.
    void TheDispatchFreesWhatIsItsOwn()
    {
        QFETCH(int, type);
        QFETCH(bool, freed);
        QFETCH(bool, destroyed);
        Conference c;
        QSignalSpy destroyedSpy(&c.window, &ZDCallWindow::DestroyedCallWindow);
        ZDRequestResponse* response;
        switch (type) {
        case ZD_REQUEST_TYPE_RESIZE_VIDEO: response = new ZDRequestResponseResizeVideo(1, 1); break;
        case ZD_REQUEST_TYPE_LEAVE_CONFERENCE: response = new ZDRequestResponseLeaveConference; break;
        case ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE: response = Mute(3, 1); break;
        case ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN: response = new ZDRequestResponseQueryMicVolumeGain(3); break;
        case ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT: response = new ZDRequestResponseConferenceLayout(1); break;
        case ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT: response = new ZDRequestResponseVideoWidgetMouseEvent; break;
        case ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO: response = new ZDRequestResponseUpdateConferenceInfo; break;
        case ZD_REQUEST_TYPE_ALARM_REPORTING: response = new ZDRequestResponseAlarmReporting; break;
        case ZD_REQUEST_TYPE_GET_ATTENDEE_LIST: response = new ZDRequestResponseGetAttendeesList; break;
        case ZD_REQUEST_TYPE_ROOM_LOCK: response = new ZDRequestResponseRoomLock; break;
        case ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO: response = new ZDRequestResponseActiveUserAudio; break;
        case ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE: response = new ZDRequestResponseGroupChatMessage; break;
        case ZD_REQUEST_TYPE_FECC: response = new ZDRequestResponseFecc; break;
        // Types without a case end here, 4242 as it stands and -1011 turned into 1011. The second
        // kind shows that the dispatch checks the object's class before reading it, since a blind
        // cast would read past the end of the smaller object.
        default: response = new ZDRequestResponse(type < 0 ? -type : type); break;
        }
        response->SetStatus(1);
        // The guarded pointer turns null when the object is deleted, so it can be tested after the
        // call without touching freed memory.
        QPointer<ZDRequestResponse> watch(response);
        c.window.OnResponse(response);
        // No event loop runs in between, so the deletion has to happen inside OnResponse; a
        // deferred one would fail this check.
        QCOMPARE(watch.isNull(), freed);
        QCOMPARE(destroyedSpy.count(), destroyed ? 1 : 0);
        // Frees the object the window left alone. Where it was already freed the pointer is null,
        // and deleting null does nothing.
        delete watch.data();
        c.window.OnResponse(nullptr);  // ignored
    }

    // Uses three types that the dispatch frees in the test above (1008, 1011 and 1077), so their
    // survival here comes from the flag and not from the type.
    void AnObjectTheSenderKeepsIsNeverFreed()
    {
        Conference c;
        // The list needs one common element type, hence the casts; Mute already returns the base
        // pointer.
        for (ZDRequestResponse* r : {static_cast<ZDRequestResponse*>(new ZDRequestResponseResizeVideo(1, 1)), Mute(4, 1),
                                     static_cast<ZDRequestResponse*>(new ZDRequestResponseActiveUserAudio)}) {
            // Has to be set before the dispatch, because OnResponse decides about the deletion
            // during the call.
            r->SetKeptBySender(true);
            QPointer<ZDRequestResponse> watch(r);
            c.window.OnResponse(r);
            QVERIFY(watch);
            delete r;
        }
    }

    void ACallSettingsAnswerOfAnotherRequesterIsLeftToIt()
    {
        Conference c;
        QObject other;
        // The window has already been through Initialize at this point, so the two signals counted
        // at the end were emitted while the two answers below were handled.
        QSignalSpy auto_(&c.window, &ZDCallWindow::UpdateAutoAdjustMicrophoneLevel);
        auto* foreign = new ZDRequestResponseGetOrUpdateConfiguration;
        // The answer names another object as its owner, so the window may read it but must leave
        // the deletion to that requester.
        foreign->owner = &other;
        QPointer<ZDRequestResponse> watchForeign(foreign);
        c.window.OnResponse(foreign);
        QVERIFY(watchForeign);
        delete foreign;
        // The window's own answer (the one Initialize asked for) is freed by the window.
        auto* mine = c.sent.Of<ZDRequestResponseGetOrUpdateConfiguration>(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).first();
        // Ownership passes from the collector to the window here. Left in the list, the request
        // would be deleted by OnResponse and again when the collector is destroyed.
        c.sent.list.removeOne(mine);
        // Makes the answer carry a setting that can be seen afterwards: with the entry tone off,
        // PlaysParticipantTones has to turn false, which proves the answer was applied and not
        // just freed.
        mine->entryTone = false;
        QPointer<ZDRequestResponse> watchMine(mine);
        c.window.OnResponse(mine);
        QVERIFY(watchMine.isNull());
        QCOMPARE(auto_.count(), 2);
        QVERIFY(!c.window.PlaysParticipantTones());
    }

    // Steps are read in pairs, so {4, 1, 6, 1, 6, 0} is three notifications. The state is the
    // button's state after the last of them, and "fades" counts the notifications that caused the
    // mute-status toolbar to be rebuilt.
    void MuteNotificationsMoveTheButtonOnEveryToolbar_data()
    {
        QTest::addColumn<QList<int>>("steps");  // kind, value, kind, value ...
        QTest::addColumn<uint>("button");
        QTest::addColumn<uint>("state");
        QTest::addColumn<int>("fades");  // mute-status toolbar refreshes
        QTest::addColumn<bool>("muted");
        QTest::newRow("speaker on, off") << QList<int>{3, 1, 3, 0} << uint(ZD_TB_CALL_WINDOW_BTN_VOLUME) << 15u << 2 << false;
        QTest::newRow("speaker on") << QList<int>{3, 1} << uint(ZD_TB_CALL_WINDOW_BTN_VOLUME) << 16u << 1 << true;
        QTest::newRow("mic user") << QList<int>{4, 1} << uint(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) << 18u << 1 << true;
        // Two notifications but one refresh: a mute by the user does not replace the server's
        // state, so the button ends at 20 and not at 18, the state a user's mute gives on its own.
        QTest::newRow("mic server then user: flag kept")
            << QList<int>{6, 1, 4, 1} << uint(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) << 20u << 1 << true;
        // Here the server's mute comes second and is lifted again. The user's own mute is still in
        // force underneath, so the button returns to 18 and the microphone counts as muted.
        QTest::newRow("mic user then server, server off")
            << QList<int>{4, 1, 6, 1, 6, 0} << uint(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) << 18u << 3 << true;
        // The button keeps its state, yet the indicators are refreshed once, so an unmute that
        // changes nothing still has to be counted.
        QTest::newRow("mic user off while on: stays") << QList<int>{4, 0} << uint(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) << 17u << 1 << false;
        // Lifting the user's mute while the server's holds changes neither the button nor the
        // indicators: three notifications, two refreshes, and the camera stays muted.
        QTest::newRow("camera user, server, user off")
            << QList<int>{5, 1, 7, 1, 5, 0} << uint(ZD_TB_CALL_WINDOW_BTN_CAMERA) << 23u << 2 << true;
        QTest::newRow("camera server, off") << QList<int>{7, 1, 7, 0} << uint(ZD_TB_CALL_WINDOW_BTN_CAMERA) << 21u << 2 << false;
        // Kinds outside the five that are known must cause no refresh and leave the microphone
        // button in its starting state.
        QTest::newRow("other kinds change nothing") << QList<int>{1, 1, 8, 1, 99, 0} << uint(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) << 17u << 0 << false;
    }

    void MuteNotificationsMoveTheButtonOnEveryToolbar()
    {
        QFETCH(QList<int>, steps);
        QFETCH(uint, button);
        QFETCH(uint, state);
        QFETCH(int, fades);
        QFETCH(bool, muted);
        Conference c;
        int rebuilt = 0;
        // A guarded pointer, because the toolbar it watches is deleted and replaced while the loop
        // runs.
        QPointer<ZDMuteStatusToolbar> mute = c.window.GetMuteStatusToolbar();
        for (int i = 0; i + 1 < steps.size(); i += 2) {
            c.window.OnResponse(Mute(steps[i], steps[i + 1]));
            // Each refresh fades the indicators out; the window builds them again from its flags.
            if (c.window.GetMuteStatusToolbar() != mute || (mute && mute->IsHiding())) {
                // Runs the event loop until the replacement is there. Should the old toolbar be
                // gone before the new one exists, both sides are null and equal, and the wait goes
                // on. Without waiting, the next step would meet a toolbar still fading and the
                // count would be off.
                QTRY_VERIFY(c.window.GetMuteStatusToolbar() != mute);
                mute = c.window.GetMuteStatusToolbar();
                ++rebuilt;
            }
        }
        QCOMPARE(rebuilt, fades);
        ZDToolBarButtonProxy proxy;
        // The state is kept twice, in the window's store and on the button of the live toolbar.
        // Both are compared, since a change that reached just one would show wrongly now or after
        // the next rebuild.
        QVERIFY(c.window.GetToolbarButtonState(button, proxy));
        QCOMPARE(proxy.stateId, state);
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(button)->StateId(), state);
        // Picks the flag that belongs to the row's button; a button other than volume and camera
        // is taken as the microphone.
        const bool flag = button == ZD_TB_CALL_WINDOW_BTN_VOLUME ? c.window.SpeakerMuted()
                          : button == ZD_TB_CALL_WINDOW_BTN_CAMERA ? c.window.CameraMuted()
                                                                   : c.window.MicMuted();
        QCOMPARE(flag, muted);
    }

    void AMuteNotificationBeforeTheToolbarsChangesNothing()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window); // what it sends (a late resize on a loaded machine) is owned here
        // Goes through the five mute kinds, speaker, microphone and camera. With no toolbar there
        // is no recorded button to change, and the muted flags have to stay false as well.
        for (int kind = 3; kind <= 7; ++kind)
            window.OnResponse(Mute(kind, 1));
        ZDToolBarButtonProxy proxy;
        QVERIFY(!window.GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, proxy));
        QVERIFY(!window.GetMuteStatusToolbar());
        QVERIFY(!window.MicMuted() && !window.CameraMuted() && !window.SpeakerMuted());
    }

    // Energy is mapped linearly, from 0 giving 0 percent to -96 giving 100, so -48 is 48 / 96 = 50
    // percent. Values beyond either end are clamped. INT_MIN is tried because its negation does
    // not fit an int.
    void LevelAnswersReachTheDropDowns()
    {
        QCOMPARE(ZDCallWindow::EnergyToPercent(0), 0);
        QCOMPARE(ZDCallWindow::EnergyToPercent(-48), 50);
        QCOMPARE(ZDCallWindow::EnergyToPercent(-96), 100);
        QCOMPARE(ZDCallWindow::EnergyToPercent(-120), 100);
        QCOMPARE(ZDCallWindow::EnergyToPercent(10), 0);
        QCOMPARE(ZDCallWindow::EnergyToPercent(INT_MIN), 100);
        Conference c;
        // Kind 3 is the microphone's energy and arrives in its drop-down as a percentage: -48 is
        // shown as 50.
        auto* energy = new ZDRequestResponseQueryMicVolumeGain(3);
        energy->value = -48;
        c.window.OnResponse(energy);
        auto* mic = qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(
            c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN)->DropDown());
        QVERIFY(mic);
        QCOMPARE(mic->Energy(), 50);
        // Kind 2 is the speaker's level. It reaches the slider unconverted, unlike the energy
        // above.
        auto* gain = new ZDRequestResponseQueryMicVolumeGain(2);
        gain->value = 40000;
        c.window.OnResponse(gain);
        auto* speaker = qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(
            c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_VOLUME)->DropDown());
        QCOMPARE(speaker->Level(), 40000);
    }

    void TheConferenceBecomesActive()
    {
        Conference c;
        QCOMPARE(c.window.GetConferenceState(), ZD_CONFERENCE_ACTIVE_STATE_TRUE);
        QVERIFY(c.window.WasConferenceActive());
        QVERIFY(c.window.GetConferenceStartTime().isValid());
        QVERIFY(c.window.GetFloatingToolbar());
        QVERIFY(c.window.GetMuteStatusToolbar());
        QVERIFY(c.window.DisplayRequiredTimer()->isActive());
        // The guard belongs to the forming phase; left running it would end a conference that has
        // in fact started.
        QVERIFY(!c.window.ConferenceFailsTimer()->isActive());
        QVERIFY(!c.window.EchoCheckTimer()->isActive());
        const QList<int> types = c.sent.Types();
        // Just the first two requests are compared, because Initialize has added its own behind
        // them. The start has to be reported before the layout is asked for.
        QCOMPARE(types.mid(0, 2), (QList<int>{ZD_REQUEST_TYPE_CONFERENCE_START_STATUS, ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT}));
        QCOMPARE(c.sent.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).first()->subfunction, 4);
    }

    // Moves one window through forming, inactive and an unknown state. None of these changes may
    // send a request; those come with the active state.
    void FormingArmsTheGuardAndTheOtherStatesDisarmIt()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_FORMING, false);
        QVERIFY(window.ConferenceFailsTimer()->isActive());
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_FALSE, false);
        QVERIFY(!window.ConferenceFailsTimer()->isActive());
        // A number outside the enumeration is stored as it is and has no other effect, so a reader
        // of the state has to cope with unknown values.
        window.SetActiveConference(ZDActiveConferenceState_(9), false);
        QCOMPARE(int(window.GetConferenceState()), 9);
        QVERIFY(sent.list.isEmpty());
    }

    // Calls the timer's slot directly instead of waiting for the 30 seconds to pass.
    void TheGuardsExpiryEndsTheConferenceWithAMessage()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        QSignalSpy destroyed(&window, &ZDCallWindow::DestroyedCallWindow);
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_FORMING, false);
        QString shown;
        // Set up before the call that opens the box, since the text and the signal are checked as
        // soon as that call returns. The handler also has to press OK, or the box would stay open
        // and hold up the test.
        zd_test::WhenMessageBoxUp(this, [&shown](ZDMessageBox* box) {
            shown = box->GetText();
            box->OnClickOk();
        });
        window.OnActiveConferenceFails();
        QCOMPARE(destroyed.count(), 1);
        QCOMPARE(shown, QStringLiteral("APP_STRINGS_ZUR_CALL_MSG_ACTIVATE_CONF_FAILED"));
        // The failed start takes the same way out as a normal end: first the layout is reset, then
        // the conference is left.
        QCOMPARE(sent.Types(), (QList<int>{ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, ZD_REQUEST_TYPE_LEAVE_CONFERENCE}));
    }

    void EndingByTheUserLeavesAfterResettingTheLayout()
    {
        Conference c;
        // Drops the requests of the start, so the exact comparison below sees only what the ending
        // sends.
        c.sent.Clear();
        QSignalSpy message(&c.window, &ZDCallWindow::ShowMessageBox);
        // Guarded pointers are taken before the end because the window gives up its own at once,
        // while the toolbars themselves are deleted later. The two checks further down tell these
        // steps apart.
        QPointer<ZDFloatingToolbar> floating = c.window.GetFloatingToolbar();
        QPointer<ZDMuteStatusToolbar> mute = c.window.GetMuteStatusToolbar();
        c.window.EndConference(true);
        QCOMPARE(c.sent.Types(), (QList<int>{ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, ZD_REQUEST_TYPE_LEAVE_CONFERENCE}));
        auto* layout = c.sent.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).first();
        QCOMPARE(layout->subfunction, 2);
        QCOMPARE(layout->value, -1);
        QVERIFY(c.window.isHidden());
        QCOMPARE(message.count(), 0);
        QCOMPARE(c.window.GetConferenceState(), ZD_CONFERENCE_ACTIVE_STATE_NONE);
        QVERIFY(c.window.LeaveRequested());
        QVERIFY(!c.window.GetFloatingToolbar() && !c.window.GetMuteStatusToolbar());
        QVERIFY(!c.window.DisplayRequiredTimer()->isActive());
        // The deletion is deferred, so the event loop has to run before both toolbars are gone.
        QTRY_VERIFY(floating.isNull() && mute.isNull());
        // The library's end that answers the leave shows no "Call Ended".
        c.window.OnConferenceEndedInvoluntarily(ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED);
        QCOMPARE(message.count(), 0);
        // The leave's answer hands the window back to the controller; a later close sends nothing.
        QSignalSpy destroyed(&c.window, &ZDCallWindow::DestroyedCallWindow);
        c.window.OnResponse(new ZDRequestResponseLeaveConference);
        QCOMPARE(destroyed.count(), 1);
        c.sent.Clear();
        // The conference is over and its leave has been answered, so closing must not ask for a
        // second leave.
        c.window.close();
        QVERIFY(c.sent.list.isEmpty());
    }

    // Ctrl+W (the Command-W of a Mac keyboard) ends the conference as the end-call button does;
    // a second press, or one before the conference, sends nothing.
    void CtrlWLeavesOnce()
    {
        {
            ZDCallWindow idle(nullptr, nullptr);
            Sent sent(&idle);
            // This first window lives in a block of its own, so it is gone before the second one
            // asks to become the active window.
            idle.show();
            idle.activateWindow();
            QTRY_VERIFY(idle.isActiveWindow());
            QTest::keyClick(&idle, Qt::Key_W, Qt::ControlModifier);
            QCOMPARE(sent.Count(ZD_REQUEST_TYPE_LEAVE_CONFERENCE), 0);
        }
        Conference c;
        c.sent.Clear();
        c.window.activateWindow();
        QTRY_VERIFY(c.window.isActiveWindow());
        QSignalSpy message(&c.window, &ZDCallWindow::ShowMessageBox);
        // Cleared a second time because waiting for the activation ran the event loop, and a
        // delayed size message may have been sent meanwhile. It would break the exact comparison
        // below.
        c.sent.Clear();
        QTest::keyClick(&c.window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(c.sent.Types(), (QList<int>{ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, ZD_REQUEST_TYPE_LEAVE_CONFERENCE}));
        QCOMPARE(c.sent.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).first()->subfunction, 2);
        QVERIFY(c.window.isHidden());
        QCOMPARE(message.count(), 0);
        c.sent.Clear();
        // The first press hid the window. It is shown again so that the second press really
        // reaches it and is turned down because the leave was already requested. Only leave
        // requests are counted, as showing the window may send others.
        c.window.show();
        c.window.activateWindow();
        QTRY_VERIFY(c.window.isActiveWindow());
        QTest::keyClick(&c.window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_LEAVE_CONFERENCE), 0);
    }

    // With the pointer over the video the keys reach the library's windows, which report them
    // (virtual-key codes): Control held there and W pressed is Ctrl+W. Steps: c/C Control down/up
    // over the video, w/W the W key down/up there, k a key Qt's own window received.
    void CtrlWOverTheVideoLeaves_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("Control held, W") << "cw" << true;
        QTest::newRow("W alone") << "wW" << false;
        QTest::newRow("Control released first") << "cCw" << false;
        QTest::newRow("W's release only") << "cW" << false;
        QTest::newRow("Control released where Qt saw it") << "ckw" << false;
        QTest::newRow("twice") << "cwWw" << true;
    }

    void CtrlWOverTheVideoLeaves()
    {
        QFETCH(QString, steps);
        QFETCH(bool, leaves);
        Conference c;
        c.sent.Clear();
        for (QChar step : steps) {
            switch (step.toLatin1()) {
            case 'c': c.window.OnVideoWindowKey(0x11, true); break;
            case 'C': c.window.OnVideoWindowKey(0x11, false); break;
            case 'w': c.window.OnVideoWindowKey(0x57, true); break;
            case 'W': c.window.OnVideoWindowKey(0x57, false); break;
            // Stands for the step k. The key arrives with no modifier, which is what corrects a
            // Control release that the video's windows did not report.
            default: QTest::keyClick(&c.window, Qt::Key_Control, Qt::NoModifier); break;
            }
        }
        // Leaving and hiding go together, so a key sequence that does not leave must keep the
        // window on screen too.
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_LEAVE_CONFERENCE), leaves ? 1 : 0);
        QCOMPARE(c.window.isHidden(), leaves);
    }

    // F11 switches full screen and Esc leaves it, from Qt's window or over the video (virtual-key
    // codes), as the full-screen button does; outside a conference neither does anything. Steps:
    // f/e F11/Esc in Qt's window, F/E over the video; the expected mode after each step.
    void FullScreenByTheKeyboard_data()
    {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("modes");
        QTest::newRow("F11 on, Esc off") << true << "fe" << "10";
        QTest::newRow("F11 twice") << true << "ff" << "10";
        QTest::newRow("Esc when not full") << true << "eef" << "001";
        QTest::newRow("over the video") << true << "FEFF" << "1010";
        QTest::newRow("mixed") << true << "fEFe" << "1010";
        QTest::newRow("no conference") << false << "fFeE" << "0000";
    }

    void FullScreenByTheKeyboard()
    {
        QFETCH(bool, inCall);
        QFETCH(QString, steps);
        QFETCH(QString, modes);
        Conference c;
        // The window is started and then put back to no conference, so it is complete but the keys
        // must have no effect.
        if (!inCall)
            c.window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_NONE, false);
        c.window.activateWindow();
        QTRY_VERIFY(c.window.isActiveWindow());
        QSignalSpy told(&c.window, &ZDCallWindow::ConferenceFullScreenMode);
        // Collects one entry per change of mode and none for a step without effect. "FEFF" with
        // "1010" gives true, false, true, false, while "eef" with "001" gives a single true.
        QList<bool> expectedSignals;
        bool mode = false;
        for (int i = 0; i < steps.size(); ++i) {
            switch (steps[i].toLatin1()) {
            case 'f': QTest::keyClick(&c.window, Qt::Key_F11); break;
            case 'e': QTest::keyClick(&c.window, Qt::Key_Escape); break;
            // Both the press and the release are reported, as for a real key. The mode may change
            // on one of them only; reacting to both would switch twice and end where it began.
            case 'F': c.window.OnVideoWindowKey(0x7A, true), c.window.OnVideoWindowKey(0x7A, false); break;
            default: c.window.OnVideoWindowKey(0x1B, true), c.window.OnVideoWindowKey(0x1B, false); break;
            }
            const bool now = modes[i] == QLatin1Char('1');
            if (now != mode)
                expectedSignals << now;
            mode = now;
            QCOMPARE(c.window.IsFullScreenMode(), now);
            // Looked up anew at each step, because the toolbar can be replaced or be missing when
            // the mode changes. Without a button its state is not compared.
            ZDToolBarButton* button = c.window.GetFloatingToolbar() ? c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN)
                                                                   : nullptr;
            if (inCall && button)
                QCOMPARE(button->StateId(), unsigned(now ? ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON : ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF));
        }
        QList<bool> got;
        for (const QList<QVariant>& signal : told)
            got << signal.first().toBool();
        // Comparing the whole sequence also catches signals repeated for a mode that did not
        // change.
        QCOMPARE(got, expectedSignals);
    }

    // Ctrl+Q in the call window, or over its video, asks to quit (the controller leaves the
    // conference on the way); Q alone does not.
    void CtrlQQuits()
    {
        Conference c;
        c.window.activateWindow();
        QTRY_VERIFY(c.window.isActiveWindow());
        QSignalSpy quit(&c.window, &ZDCallWindow::QuitRequested);
        // Q without Control, once in Qt's window and once over the video. Neither may count as a
        // request to quit.
        QTest::keyClick(&c.window, Qt::Key_Q);
        c.window.OnVideoWindowKey(0x51, true);
        QCOMPARE(quit.count(), 0);
        QTest::keyClick(&c.window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.count(), 1);
        // Control and Q are both reported by the video's windows here, so the window has to
        // remember that Control is down.
        c.window.OnVideoWindowKey(0x11, true);
        c.window.OnVideoWindowKey(0x51, true);
        QCOMPARE(quit.count(), 2);
        // The window only announces the wish to quit. Were it to leave by itself as well, the
        // controller's own leave would be the second.
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_LEAVE_CONFERENCE), 0);
    }

    // After End Call, or after the window's close button, no floating toolbar stays on screen:
    // not the one shown, and not one a pending show (the application's activation, the
    // conference start's delayed show) brings back for the window that is gone.
    void NoToolbarStaysAfterTheCall_data()
    {
        QTest::addColumn<bool>("endCallButton");
        QTest::newRow("End Call") << true;
        QTest::newRow("close button") << false;
    }

    void NoToolbarStaysAfterTheCall()
    {
        QFETCH(bool, endCallButton);
        Conference c;
        c.window.activateWindow();
        QTRY_VERIFY(c.window.isActiveWindow());
        // Puts the toolbar on screen first, so that its absence at the end is a result of the
        // ending and not of it never having been shown.
        c.window.ShowFloatingToolbar();
        QVERIFY(c.window.GetFloatingToolbar() && c.window.GetFloatingToolbar()->isVisible());
        if (endCallButton) {
            c.window.OnButtonClicked(ZD_TB_CALL_WINDOW_BTN_END_CALL, ZD_TB_CALL_WINDOW_BTN_STATE_END_CALL);
        } else {
            // What the window's close button does (a spontaneous close): the leave, then the hide.
            c.window.EndConference(false);
            c.window.hide();
        }
        QVERIFY(c.window.isHidden());
        // What comes due afterwards: the activation's show, the start's delayed show, a mouse move.
        QEvent activate(QEvent::ApplicationActivate);
        // Delivered at once, not queued, so the reaction to the activation takes place before the
        // next line.
        QCoreApplication::sendEvent(qApp, &activate);
        c.window.OnShowFloatingToolbar();
        c.window.ShowFloatingToolbar();
        QCoreApplication::processEvents();
        // Searches the application's top-level windows instead of asking the call window, because
        // a toolbar the window no longer points to could still be on screen.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<ZDFloatingToolbar*>(top))
                QVERIFY2(!top->isVisible(), qPrintable(top->objectName()));
        // Either way of ending, and the late events after it, add up to exactly one leave.
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_LEAVE_CONFERENCE), 1);
    }

    void EndingInvoluntarilyShowsTheReason_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("call ended") << int(ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED) << true
                                    << QStringList{QStringLiteral("APP_STRINGS_ZUR_CALL_MSG_CALL_ENDED")};
        QTest::newRow("other party") << int(ZD_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP) << true
                                     << QStringList{QStringLiteral("APP_STRINGS_OTHER_PARTY_HANGUP")};
        // An end the user caused here needs no explanation: no message is expected, and this call
        // leaves the window visible.
        QTest::newRow("local end") << int(ZD_CALL_WINDOW_CONCLUSION_LOCAL_END) << true << QStringList{};
        // A reason with no text of its own still gives one message, with an empty string.
        QTest::newRow("unknown reason") << 7 << true << QStringList{QString()};
        // Without an active conference there is nothing to report, so the list of messages is
        // empty although the reason has a text.
        QTest::newRow("never active") << int(ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED) << false << QStringList{};
    }

    void EndingInvoluntarilyShowsTheReason()
    {
        QFETCH(int, type);
        QFETCH(bool, active);
        QFETCH(QStringList, messages);
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        window.show();
        if (active)
            window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, false);
        // Removes what the start has sent, so the check further down can demand that this kind of
        // ending sends nothing.
        sent.Clear();
        QSignalSpy message(&window, &ZDCallWindow::ShowMessageBox);
        window.OnConferenceEndedInvoluntarily(ZDCallWindowConclusionType_(type));
        QStringList got;
        for (const QList<QVariant>& m : message)
            got << m.first().toString();
        QCOMPARE(got, messages);
        // The other side has already ended the conference. In contrast to EndConference, neither a
        // layout reset nor a leave may go out.
        QVERIFY(sent.list.isEmpty());
        QCOMPARE(window.GetConferenceState(), ZD_CONFERENCE_ACTIVE_STATE_NONE);
        QVERIFY(!window.GetFloatingToolbar() && !window.GetMuteStatusToolbar());
        QVERIFY(!window.DisplayRequiredTimer()->isActive());
        // The window stays visible in one case: a local end of a conference that was active. For
        // that row both halves are false; in the others at least one is true, and the window is
        // hidden.
        QCOMPARE(window.isHidden(), type != ZD_CALL_WINDOW_CONCLUSION_LOCAL_END || !active);
    }

    void ABurstOfResizesGivesOneSizeMessage()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window);
        // Before the first resize event nothing is sent.
        window.AdjustVideoFeedToCurrentVideoRect();
        QTRY_VERIFY(!window.DelayedResizeTimer()->isActive());
        QVERIFY(sent.list.isEmpty());
        window.show();
        // Lets the message caused by showing the window go out, so that it is not counted with the
        // burst.
        QTRY_VERIFY(!window.DelayedResizeTimer()->isActive());
        sent.Clear();
        // The twenty resizes follow each other without the event loop running, so the single-shot
        // timer cannot fire in between. The last one, with i = 19, gives 733 by 457.
        for (int i = 0; i < 20; ++i)
            window.resize(600 + 7 * i, 400 + 3 * i);
        QVERIFY(window.DelayedResizeTimer()->isActive());
        QVERIFY(sent.list.isEmpty());
        QTRY_COMPARE(sent.Count(ZD_REQUEST_TYPE_RESIZE_VIDEO), 1);
        QCoreApplication::processEvents();
        // After another round of events there is still one request, so no second size message was
        // waiting behind the first.
        QCOMPARE(sent.list.size(), 1);
        auto* resize = sent.Of<ZDRequestResponseResizeVideo>(ZD_REQUEST_TYPE_RESIZE_VIDEO).first();
        QCOMPARE(QSize(resize->width, resize->height), window.GetVideoWidget()->size());
        QCOMPARE(window.size(), QSize(600 + 7 * 19, 400 + 3 * 19));
        // A framework size outside the waiting room changes nothing.
        const QRect before = window.GetVideoRect();
        // The size 1 by 1 would be easy to notice if it were taken over: the video rectangle would
        // shrink and another message would follow.
        window.OnFrameworkResize(1, 1);
        QCOMPARE(window.GetVideoRect(), before);
        QCOMPARE(sent.list.size(), 1);
    }

    void TheButtonStoreOutlivesTheToolbar()
    {
        Conference c;
        ZDToolBarButtonProxy proxy;
        QVERIFY(c.window.GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy));
        QCOMPARE(proxy.stateId, uint(ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_OFF));
        // The badge has to travel from the proxy into the window's store and on to the button now
        // on screen. The store is what the next toolbar is filled from.
        proxy.badgeCount = 3;
        QVERIFY(c.window.SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy));
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS)->BadgeCount(), 3);
        // An identifier never recorded is applied to nothing stored.
        QVERIFY(!c.window.SetToolbarButtonState(4711, proxy));
        QVERIFY(!c.window.GetToolbarButtonState(4711, proxy));
        // The faded-out toolbar is replaced by a new one that shows the stored badge.
        QPointer<ZDFloatingToolbar> old = c.window.GetFloatingToolbar();
        // The toolbar is shown first so that there is something to hide; once hidden it is deleted
        // through the event loop, hence the wait.
        old->ShowToolbar(false, 0);
        old->HideToolbar(false);
        QTRY_VERIFY(old.isNull());
        QVERIFY(c.window.GetFloatingToolbar());
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS)->BadgeCount(), 3);
        // A null proxy has to be accepted; the call passes as long as it does not crash.
        c.window.ProcessToolbarButtonProxy(nullptr);
    }

    // The limits are inclusive: 815 wide and 300 high is just enough, and one pixel less in either
    // direction disables the button.
    void TheParticipantButtonsNeedRoom_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("815 x 300") << QSize(815, 300) << true;
        QTest::newRow("814 x 300") << QSize(814, 300) << false;
        QTest::newRow("815 x 299") << QSize(815, 299) << false;
    }

    void TheParticipantButtonsNeedRoom()
    {
        QFETCH(QSize, size);
        QFETCH(bool, enabled);
        Conference c(size);
        // Makes sure the window really has the requested size. A platform that adjusted it would
        // test the limit with other numbers.
        QCOMPARE(c.window.size(), size);
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS)->isEnabled(), enabled);
    }

    // The toolbar is 789 pixels wide and the window 600, so it cannot fit within the window's
    // width and has to be held 10 pixels inside the screen's edges. Its top lies 59 + 28 = 87
    // pixels above the window's lower edge.
    void TheFloatingToolbarIsPlacedInsideTheScreen()
    {
        Conference c(QSize(600, 400));
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        c.window.move(available.right() - 200, 50);
        QCoreApplication::processEvents();
        const QRect rect = c.window.GetFloatingToolbarRect();
        QCOMPARE(rect.width(), 789);
        QCOMPARE(rect.right(), available.right() - 10);
        QCOMPARE(rect.top(), c.window.mapToGlobal(QPoint(0, 0)).y() + c.window.height() - 59 - 28);
        // At the left edge, a bar of 789 pixels centred on a window of 600 would begin about 94
        // pixels off the screen, so the left limit applies.
        c.window.move(available.left(), 50);
        QCoreApplication::processEvents();
        QCOMPARE(c.window.GetFloatingToolbarRect().left(), available.left() + 10);
    }

    void TheLectureToolbarStaysOnTheScreen()
    {
        ZDCallWindow window(nullptr, nullptr);
        Sent sent(&window); // what it sends (a late resize on a loaded machine) is owned here
        window.show();
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        struct
        {
            int x;
            int left;
        } cases[] = {{available.left() + 10, -1}, {available.right() + 100, available.right() - 9},
                     {available.left() - 2000, available.left() + 10}};
        for (const auto& c : cases) {
            window.move(c.x, 20);
            QCoreApplication::processEvents();
            const QPoint origin = window.mapToGlobal(QPoint(0, 0));
            // The centred position starts 301 pixels left of the window's middle. It is worked out
            // from where the window really is after the move, not from the position asked for.
            const int expected = c.left >= 0 ? c.left : origin.x() + window.width() / 2 - 301;
            QCOMPARE(window.GetLectureStatusToolbarRect().left(), expected);
        }
        QCOMPARE(window.GetBackgroundImageRect().size(), QSize(400, 400));
        // The 1 comes from the way QRect rounds an even size: in a window 880 wide the image
        // covers 240 to 639, whose centre is 439, one less than 880 / 2.
        QCOMPARE(window.GetBackgroundImageRect().center(), QPoint(window.width() / 2 - 1, window.height() / 2 - 1));
    }

    void ParticipantTonesFollowTheCount()
    {
        Conference c;
        c.sent.Clear();
        // The first count, 3, has nothing to be compared with and is silent. From 3 to 4 gives the
        // entry tone, 4 again gives none, and 4 to 2 gives the exit tone once although two have
        // left. The fall to 0 is silent.
        const int counts[] = {3, 4, 4, 2, 0};
        QList<QString> tones;
        for (int count : counts) {
            auto* info = new ZDRequestResponseUpdateConferenceInfo;
            info->kind = 2;
            info->value = count;
            c.window.OnResponse(info);
            const auto sounds = c.sent.Of<ZDRequestResponsePlaySound>(ZD_REQUEST_TYPE_PLAY_SOUND);
            tones << (sounds.isEmpty() ? QString() : sounds.first()->fileName.section(QLatin1Char('/'), -1));
            // Each count notification asks for the participant list exactly once, even when the
            // number is unchanged or no tone is played.
            QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST), 1);
            c.sent.Clear();
        }
        QCOMPARE(tones, (QList<QString>{QString(), QStringLiteral("entryTone.wav"), QString(),
                                         QStringLiteral("exitTone.wav"), QString()}));
    }

    // The camera-control list changed (the bridge's notification, operation 0): the participant
    // rows are asked for again half a second later, so a participant whose camera can now be
    // steered gets its camera button. Other operations ask for nothing.
    void ACameraListChangeAsksForTheParticipantsAgain()
    {
        Conference c;
        c.sent.Clear();
        auto* other = new ZDRequestResponseFecc;
        // Sent first and with its default operation, so a refresh it wrongly started would be due
        // before the one for the real change.
        c.window.OnResponse(other);
        auto* changed = new ZDRequestResponseFecc;
        changed->operation = 0;
        c.window.OnResponse(changed);
        // Nothing may go out at once; the request comes from a delay.
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST), 0);
        // The long limit only allows for a slow machine. The wait ends as soon as the request is
        // there.
        QTRY_COMPARE_WITH_TIMEOUT(c.sent.Count(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST), 1, 20000);
        // A refresh for the other notification would have come first.
        QCoreApplication::processEvents();
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST), 1);
    }

    void AlarmsTurnTheIndicatorOrangeThenRed()
    {
        Conference c;
        ZDCallWindowWidget* alert = c.window.GetStatusWidget("alert");
        QVERIFY(alert && alert->isHidden());
        auto report = [](QList<int> levels) {
            auto* r = new ZDRequestResponseAlarmReporting;
            // The numbers passed to this helper are the alarm levels: 1 raises the warning, 2 the
            // critical state.
            for (int level : levels)
                r->alarms.append(ZDCallAlarm(1, level));
            return r;
        };
        c.window.OnResponse(report({1}));
        QVERIFY(c.window.WarningAlarmShown() && !c.window.CriticalAlarmShown());
        QVERIFY(alert->isVisible() && alert->Blinking());
        c.window.OnResponse(report({1, 2, 0}));
        QVERIFY(c.window.WarningAlarmShown() && c.window.CriticalAlarmShown());
        // Three and not four: a report replaces the alarms of the one before instead of adding to
        // them.
        QCOMPARE(c.window.ActiveAlarms().size(), 3);
        c.window.OnAlarmWidgetClick();
        QWidget* list = nullptr;
        // The list is a window of its own, so it is found among the application's top-level
        // widgets by its object name.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("alarmsList"))
                list = w;
        QVERIFY(list && list->isVisible());
        // Above the indicator, inside the screen.
        QVERIFY(list->geometry().bottom() < alert->mapToGlobal(QPoint(0, 0)).y());
        // Every row in view, its text drawn whole after the icon (a row scrolled out of the
        // list or cut short left a strip with nothing in it).
        auto* rows = list->findChild<QListWidget*>(QStringLiteral("DropDownListWidget"));
        QVERIFY(rows);
        QCOMPARE(rows->count(), 3);
        // Row rectangles are used directly as pixel positions in this picture, which holds while
        // one widget pixel is one image pixel.
        const QImage shot = rows->viewport()->grab().toImage();
        const QFontMetrics metrics(rows->font());
        for (int row = 0; row < rows->count(); ++row) {
            const QRect rect = rows->visualItemRect(rows->item(row));
            QVERIFY2(rows->viewport()->rect().contains(rect), qPrintable(QStringLiteral("row %1 out of view").arg(row)));
            const QString text = rows->item(row)->text();
            QVERIFY(!text.isEmpty());
            // The background colour is taken near the row's upper right corner, away from the icon
            // and the text. What differs from it counts as drawn.
            const QRgb back = shot.pixel(rect.right() - 1, rect.top() + 1);
            int rightmostInk = -1;
            // Starts 30 pixels in, to pass over the icon, and leaves out the rows' upper and lower
            // edges, where a border could be taken for text. With nothing drawn the result stays
            // -1.
            for (int x = rect.left() + 30; x <= rect.right(); ++x)
                for (int y = rect.top() + 5; y < rect.bottom(); ++y)
                    if (shot.pixel(x, y) != back)
                        rightmostInk = qMax(rightmostInk, x);
            // (The text begins after the icons' column, 35 pixels in.)
            QVERIFY2(rightmostInk >= rect.left() + 35 + metrics.horizontalAdvance(text) - 10,
                     qPrintable(QStringLiteral("row %1 (%2): ink ends at %3 of %4").arg(row).arg(text).arg(rightmostInk).arg(rect.right())));
        }
        // An empty report means that no alarm is left, so both flags fall and the indicator
        // disappears.
        c.window.OnResponse(report({}));
        QVERIFY(!c.window.WarningAlarmShown() && !c.window.CriticalAlarmShown());
        QVERIFY(alert->isHidden());
    }

    void RecordingAndWebcastingIndicators()
    {
        Conference c;
        // Kind 0 is the recording, kind 1 the webcast. The second notification leaves the flag at
        // its default, which has to hide the indicator again.
        for (int kind : {0, 1}) {
            ZDCallWindowWidget* widget = c.window.GetStatusWidget(kind == 0 ? "recording" : "webcast");
            auto* on = new ZDRequestResponseUpdateConferenceInfo;
            on->kind = kind;
            on->flag = true;
            c.window.OnResponse(on);
            QVERIFY(widget->isVisible());
            auto* off = new ZDRequestResponseUpdateConferenceInfo;
            off->kind = kind;
            c.window.OnResponse(off);
            QVERIFY(widget->isHidden());
        }
    }

    void BadNotificationsAreAppliedOrIgnoredWithoutACrash()
    {
        Conference c;
        const QString huge(10000, QChar(0x263A));
        auto* list = new ZDRequestResponseGetAttendeesList;
        list->attendees.resize(10000);
        // Every hundredth participant gets the huge name, 100 of the 10000, and the others their
        // number. This tries long rows and many rows in one list.
        for (int i = 0; i < list->attendees.size(); ++i)
            list->attendees[i].displayName = i % 100 ? QString::number(i) : huge;
        c.window.OnResponse(list);
        QCOMPARE(c.window.ParticipantCount(), 10000);
        QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("AttendeesLabel"))->text(), QCoreApplication::translate("QTZD", "APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral(" 10000"));
        auto* speakers = new ZDRequestResponseActiveUserAudio;
        speakers->AddUser(huge, 5);
        // A speaker without a name, between ones with huge names. Its label is expected empty and
        // its button hidden, instead of showing a blank entry that can be clicked.
        speakers->AddUser(QString(), 5);
        for (int i = 0; i < 10000; ++i)
            speakers->AddUser(huge, 1);
        c.window.OnResponse(speakers);
        QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("ActiveSpeakerLabel1"))->text(), huge);
        QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("ActiveSpeakerLabel2"))->text(), QString());
        QVERIFY(c.window.findChild<QWidget*>(QStringLiteral("ActiveSpeakerButton_2"))->isHidden());
        auto* alarms = new ZDRequestResponseAlarmReporting;
        for (int i = 0; i < 10000; ++i) {
            // The level runs from -3 to 3, so unknown and negative levels are mixed with the known
            // ones.
            ZDCallAlarm alarm(i, i % 7 - 3);
            alarm.indicator = huge;
            alarm.remedy = huge;
            alarms->alarms.append(alarm);
        }
        c.window.OnResponse(alarms);
        // Opens the list while it has 10000 alarms with huge texts, because building and placing
        // it is where such sizes matter.
        c.window.OnAlarmWidgetClick();
        // Jumps between extreme counts, negative ones included. The difference between INT_MAX and
        // INT_MIN does not fit an int, which matters to code that compares a count with the one
        // before.
        for (int count : {10000, -5, INT_MAX, 0, INT_MIN}) {
            auto* info = new ZDRequestResponseUpdateConferenceInfo;
            info->kind = 2;
            info->value = count;
            c.window.OnResponse(info);
        }
        for (int kind : {-1, 3, 99, INT_MAX}) {
            auto* info = new ZDRequestResponseUpdateConferenceInfo;
            info->kind = kind;
            c.window.OnResponse(info);
        }
        // Sixty combinations of kind and value, unknown kinds as well as values other than 0 and
        // 1.
        for (int kind : {INT_MIN, -1, 0, 3, 4, 5, 6, 7, 8, INT_MAX})
            for (int value : {INT_MIN, -1, 0, 1, 2, INT_MAX})
                c.window.OnResponse(Mute(kind, value));
        for (int kind : {INT_MIN, 0, 1, 2, 3, 4, 5, INT_MAX}) {
            auto* level = new ZDRequestResponseQueryMicVolumeGain(kind);
            level->value = kind;
            c.window.OnResponse(level);
        }
        // Each mouse event number comes twenty times in a row, so repeated events without their
        // counterpart are covered too.
        for (int event : {INT_MIN, -1, 0, 1, 2, 3, INT_MAX})
            for (int i = 0; i < 20; ++i) {
                auto* mouse = new ZDRequestResponseVideoWidgetMouseEvent;
                mouse->mouseEvent = event;
                c.window.OnResponse(mouse);
            }
        // The last three are known types carried by plain base objects. They must not be read as
        // the class their number suggests.
        for (int type : {0, -1, 999, 1099, INT_MAX, int(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE),
                         int(ZD_REQUEST_TYPE_ALARM_REPORTING), int(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)})
            c.window.OnResponse(new ZDRequestResponse(type));
        // Getting here without a crash is most of the test; the conference must also still be
        // active, so none of the notifications ended it.
        QCOMPARE(c.window.GetConferenceState(), ZD_CONFERENCE_ACTIVE_STATE_TRUE);
    }

    // The talkers' names come from the peers: shown as typed, whatever markup they carry.
    void ActiveSpeakerNamesShowAsTyped()
    {
        Conference c;
        auto* speakers = new ZDRequestResponseActiveUserAudio;
        // A QLabel left to detect the format by itself would take such names for rich text and
        // show them without their tags, or try to load the picture.
        const QStringList names{zd_test::MarkupName(), QStringLiteral("<b>Bo</b>"), QStringLiteral("<img src=/etc/hosts>")};
        for (const QString& name : names)
            speakers->AddUser(name, 5);
        c.window.OnResponse(speakers);
        for (int i = 0; i < 3; ++i) {
            auto* label = c.window.findChild<QLabel*>(QStringLiteral("ActiveSpeakerLabel%1").arg(i + 1));
            QVERIFY(label);
            // Compares what the label puts on screen and not its text property, which would be the
            // same whether or not the markup was interpreted.
            QCOMPARE(zd_test::ShownText(label), names[i]);
        }
    }
};

// Creates the QApplication that the widgets need and runs the private slots in order of
// declaration. The moc file is included below because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(ZDCallTest)
#include "ZDCallTest.moc"
