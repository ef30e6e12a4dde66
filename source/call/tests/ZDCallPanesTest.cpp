// The call window's panes off screen: the PIP rule and the preview modes with the "selfView"
// setting (read back with Python's configparser), the waiting room's geometry, the lecture
// notifications 0-6 (state, text, toast), the participants pane (word search, the clear that
// must repopulate, the speaker poll only while shown, the remembered choice), the invite pane
// (favorites, search batches, the typed address, the invitation), meeting control requests and
// the room lock's guard, group chat (badge, one sound per unread run, "<br>", a peer's markup
// shown as text) and long lists and messages without a sanitizer report.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <QtTest>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/contacts/ZDInviteesContext.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// Uses the same "QTZD" context for every expected text. QCoreApplication::translate gives back the
// key when no translation is found, so this helper works with or without one.
QString Tr(const char* key) { return QCoreApplication::translate("QTZD", key); }

// Every request the window sends, in order; the test owns them, as the controller would.
struct Sent
{
    // Owns its requests: a pointer taken from Of or Last is dead after the next Clear.
    QList<ZDRequestResponse*> list;
    explicit Sent(ZDCallWindow* window)
    {
        // A direct connection, so a request is in the list as soon as the window's emit returns
        // and the tests can look at it without running the event loop.
        QObject::connect(window, &ZDCallWindow::SendRequest, window, [this](ZDRequestResponse* r) { list << r; });
    }
    ~Sent() { Clear(); }
    void Clear()
    {
        // The pointers are deleted first and then dropped; without the second step the next Clear
        // would delete them again.
        qDeleteAll(list);
        list.clear();
    }
    // Each comparison adds 0 or 1, so the sum is the number of requests of that type.
    int Count(int type) const
    {
        int n = 0;
        for (ZDRequestResponse* r : list)
            n += r->GetType() == type;
        return n;
    }
    // The cast is not checked at run time: the caller has to name the class that belongs to the
    // type number.
    template <typename T>
    QList<T*> Of(int type) const
    {
        QList<T*> found;
        for (ZDRequestResponse* r : list)
            if (r->GetType() == type)
                found << static_cast<T*>(r);
        return found;
    }
    // The newest request of a type, or null when none was sent since the last Clear. Tests use it
    // to see the window's final word when several requests may have gone out.
    template <typename T>
    T* Last(int type) const
    {
        const QList<T*> all = Of<T>(type);
        return all.isEmpty() ? nullptr : all.last();
    }
};

// A shown window in an active conference.
struct Conference
{
    // Declared before sent, whose constructor connects to the window.
    ZDCallWindow window{nullptr, nullptr};
    Sent sent{&window};
    // The window is shown and the conference made active before Initialize, because the floating
    // toolbar is not shown for a hidden window or without an active conference. The default 880 x
    // 703 is above the 815 x 300 at which the participants and chat buttons are enabled. Requests
    // from these steps are already in sent, so tests that count call Clear first.
    explicit Conference(QSize size = QSize(880, 703))
    {
        window.show();
        window.resize(size);
        window.SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, true);
        window.Initialize();
        QCoreApplication::processEvents();
    }
    // Feeds a lecture notification in as if the library had sent it. An empty name together with
    // PRESENTER_CHANGED means that no presenter is there.
    void Lecture(ZDRequestResponseLectureDefs::Notification_ n, const QString& name = QString())
    {
        window.OnResponse(new ZDRequestResponseLecture(n, name));
    }
    void Visible(int n) { window.OnResponse(new ZDRequestResponseVisibleStreams(n)); }
    // 1000 stands for no record; it differs from all the button states the tests compare with, so
    // a missing button fails the comparison.
    unsigned int State(unsigned int id) const
    {
        ZDToolBarButtonProxy proxy;
        return window.GetToolbarButtonState(id, proxy) ? proxy.stateId : 1000;
    }
    // For an id without a record the result is a default-made proxy, because GetToolbarButtonState
    // then leaves its argument alone.
    ZDToolBarButtonProxy Record(unsigned int id) const
    {
        ZDToolBarButtonProxy proxy;
        window.GetToolbarButtonState(id, proxy);
        return proxy;
    }
    // An empty string means there is no lecture-status toolbar or no button on it.
    QString LectureText() const
    {
        ZDFloatingToolbar* bar = window.GetLectureStatusToolbar();
        ZDToolBarButton* button = bar ? bar->GetButton(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS) : nullptr;
        return button ? button->Text() : QString();
    }
    // The single-shot timers of the window with this interval that are running (the toasts).
    int Running(int interval) const
    {
        // Counts by interval, as the timers have no names here. Timers with the same interval and
        // a different purpose add up, which the 2000 ms cases have to allow for.
        int n = 0;
        for (QTimer* timer : window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            n += timer->isActive() && timer->interval() == interval && timer->isSingleShot();
        return n;
    }
    // The participants' names as the list shows them, in its order.
    QStringList Rows() const
    {
        QStringList rows;
        for (ZDControlsListViewAttendeeRowWidget* row : window.AttendeesContext()->Rows())
            rows << row->Attendee().displayName;
        return rows;
    }
};

// Builds an attendee list in the given order. The ids are numbered from 0, so the first name is p0
// and the second p1; the private chat test picks its sender by that number.
ZDRequestResponseGetAttendeesList* Attendees(const QStringList& names)
{
    auto* list = new ZDRequestResponseGetAttendeesList;
    int i = 0;
    for (const QString& name : names) {
        ZDAttendee a;
        a.displayName = name;
        a.scipId = QStringLiteral("scip:p%1@example.com").arg(i++);
        list->attendees.append(a);
    }
    return list;
}

// With available false both the status and the mode are 0, which is how the tests make a member
// who cannot be invited.
ZDContact Member(const QString& id, const QString& name, bool available = true)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindMember;
    c.MemberStatus = available ? ZDContact::MemberOnline : 0;
    c.MemberMode = available ? ZDContact::MemberAvailable : 0;
    return c;
}

// The settings file as another program reads it.
QString SettingWithConfigParser(const QString& key)
{
    // Writes pending changes to the file first; otherwise Python could read an older state than
    // the one the window has just stored.
    ZDGetSettings().sync();
    QProcess python;
    // The settings looked up here are stored without a group, and QSettings puts such keys under
    // [General] in an INI file. A missing key prints as an empty line and comes back as an empty
    // string.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser, sys\n"
                                 "c = configparser.ConfigParser()\n"
                                 "c.read(sys.argv[1])\n"
                                 "print(c.get('General', sys.argv[2], fallback=''))\n"),
                  ZDGetSettings().fileName(), key});
    // The error text is no possible setting value, so a timeout fails the comparison and shows the
    // reason in the test's output.
    if (!python.waitForFinished(60000))
        return QStringLiteral("(python did not finish)");
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Nearly every test builds its own Conference, so window state does not
// pass from one to the next; the settings file is shared, which is why init clears the keys used.
class ZDCallPanesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row, so a self view or a hidden pane stored by an
    // earlier row cannot decide the next one.
    void init()
    {
        ZDSettingsRemoveValue(QString(), QStringLiteral("selfView"));
        ZDSettingsRemoveValue(QString(), QStringLiteral("HideParticipantPane"));
    }

    // ---- waiting room and self view ----

    void PipIsPossibleByTheRule_data()
    {
        QTest::addColumn<int>("visible");
        QTest::addColumn<QString>("share");
        QTest::addColumn<bool>("waitingRoom");
        QTest::addColumn<bool>("pip");
        QTest::newRow("none visible") << 0 << QString() << false << true;
        QTest::newRow("none visible, a share viewed") << 0 << QStringLiteral("share-1") << false << true;
        QTest::newRow("a negative count") << -3 << QStringLiteral("share-1") << false << true;
        QTest::newRow("one, no share") << 1 << QString() << false << true;
        QTest::newRow("one, NO-VIEWED-SHARE") << 1 << QStringLiteral("NO-VIEWED-SHARE") << false << true;
        QTest::newRow("one, a share viewed") << 1 << QStringLiteral("share-1") << false << false;
        QTest::newRow("two") << 2 << QString() << false << false;
        QTest::newRow("many") << 100000 << QString() << false << false;
        QTest::newRow("none, in the waiting room") << 0 << QString() << true << false;
    }

    void PipIsPossibleByTheRule()
    {
        QFETCH(int, visible);
        QFETCH(QString, share);
        QFETCH(bool, waitingRoom);
        QFETCH(bool, pip);
        Conference c;
        c.window.SetViewedShare(share);
        // LISTEN turns lecture mode on, and a change to no presenter then opens the waiting room.
        if (waitingRoom) {
            c.Lecture(ZDRequestResponseLectureDefs::LISTEN);
            c.Lecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED);
        }
        // A stored PIP falls back to DOCK as soon as PIP is not possible any more. In the waiting
        // room that may be while PIP is chosen: the choice lets events through, and a check of
        // the option that was due runs then.
        c.window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP);
        // Taken after the choice of PIP, so the later difference holds only what the new
        // participant count caused.
        const int before = c.sent.Count(ZD_REQUEST_TYPE_SET_PREVIEW_MODE);
        c.Visible(visible);
        QCOMPARE(c.window.VisibleParticipants(), visible);
        QCOMPARE(c.window.IsPipEnabled(), pip);
        ZDToolBarButton* button = c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PREVIEW);
        QVERIFY(button);
        // For the row "two", the change to 2 participants moves the stored PIP to DOCK and sends
        // one request with mode 2. For "none visible" nothing is sent, and the last request is
        // still the one from SetPreviewMode, with mode 1.
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW),
                 pip ? ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP : ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        const int sentAfter = c.sent.Count(ZD_REQUEST_TYPE_SET_PREVIEW_MODE) - before;
        if (waitingRoom)
            QVERIFY(sentAfter <= 1);
        else
            QCOMPARE(sentAfter, pip ? 0 : 1);
        // The library's last word is the button's.
        auto* last = c.sent.Last<ZDRequestResponsePreviewMode>(ZD_REQUEST_TYPE_SET_PREVIEW_MODE);
        QVERIFY(last);
        QCOMPARE(last->previewMode, pip ? 1 : 2);
    }

    // The button's state numbers and the library's mode numbers run in opposite directions: 12
    // goes with 2, 13 with 1 and 14 with 0. The u suffix matters, as a value's type has to match
    // the column's unsigned int.
    void PreviewModesFollowTheStates_data()
    {
        QTest::addColumn<unsigned int>("state");
        QTest::addColumn<int>("mode");
        QTest::newRow("DOCK") << 12u << 2;
        QTest::newRow("PIP") << 13u << 1;
        QTest::newRow("OFF") << 14u << 0;
    }

    void PreviewModesFollowTheStates()
    {
        QFETCH(unsigned int, state);
        QFETCH(int, mode);
        Conference c;
        // Drops what starting the conference sent, so that the count of 1 belongs to the call
        // being tested.
        c.sent.Clear();
        c.window.SetPreviewMode(state);
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_SET_PREVIEW_MODE), 1);
        QCOMPARE(c.sent.Last<ZDRequestResponsePreviewMode>(ZD_REQUEST_TYPE_SET_PREVIEW_MODE)->previewMode, mode);
        // One choice has to arrive in several places: the request, the stored button record, the
        // live button and the settings file, read once through the program and once by Python.
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), state);
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PREVIEW)->StateId(), state);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("selfView")).toUInt(), state);
        QCOMPARE(SettingWithConfigParser(QStringLiteral("selfView")), QString::number(state));
    }

    // restored is the state the button has after the call starts, saved the one the window keeps
    // for leaving single-screen sharing. 14 in saved is the resting value; the last row alone
    // differs, where the stored DOCK (12) is put aside and the self view goes off.
    void TheStoredSelfViewIsRestoredAtTheStartOfACall_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("visible");
        QTest::addColumn<bool>("shareMode");
        QTest::addColumn<unsigned int>("restored");
        QTest::addColumn<unsigned int>("saved");
        QTest::newRow("nothing stored, PIP possible") << QVariant() << 0 << false << 13u << 14u;
        QTest::newRow("nothing stored, PIP impossible") << QVariant() << 2 << false << 12u << 14u;
        QTest::newRow("PIP stored, possible") << QVariant(13) << 1 << false << 13u << 14u;
        QTest::newRow("PIP stored, impossible: DOCK") << QVariant(13) << 3 << false << 12u << 14u;
        QTest::newRow("OFF stored") << QVariant(14) << 0 << false << 14u << 14u;
        QTest::newRow("DOCK stored") << QVariant(12) << 0 << false << 12u << 14u;
        // A value that is no number is treated like nothing stored. With two visible participants
        // PIP is not possible, so the result is DOCK.
        QTest::newRow("garbage stored") << QVariant(QStringLiteral("x")) << 2 << false << 12u << 14u;
        QTest::newRow("single-screen share: saved, then OFF") << QVariant(12) << 0 << true << 14u << 12u;
    }

    void TheStoredSelfViewIsRestoredAtTheStartOfACall()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, visible);
        QFETCH(bool, shareMode);
        QFETCH(unsigned int, restored);
        QFETCH(unsigned int, saved);
        Conference c;
        // Written after the Conference is built, so nothing the window stores while starting can
        // replace the value under test. An invalid QVariant leaves the key absent, as init left
        // it.
        if (stored.isValid())
            ZDSettingsWriteValue(QString(), QStringLiteral("selfView"), stored);
        c.Visible(visible);
        c.window.SetSingleScreenShareMode(shareMode);
        c.sent.Clear();
        c.window.OnRestoreSelfView();
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), restored);
        QCOMPARE(c.window.SavedSelfViewState(), saved);
        QCOMPARE(SettingWithConfigParser(QStringLiteral("selfView")), QString::number(restored));
        // Indexed by restored - 12: 12 gives mode 2, 13 gives 1 and 14 gives 0.
        const int modes[] = {2, 1, 0};
        QCOMPARE(c.sent.Last<ZDRequestResponsePreviewMode>(ZD_REQUEST_TYPE_SET_PREVIEW_MODE)->previewMode, modes[restored - 12]);
        if (shareMode) {
            // Leaving the mode gives the saved state back.
            c.window.SetSingleScreenShareMode(false);
            c.window.HandleSelfViewForShareModeTransitions();
            // The state put aside returns, and the saved value goes back to 14, so it is used
            // once.
            QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), saved);
            QCOMPARE(c.window.SavedSelfViewState(), 14u);
        }
    }

    // Goes through the share-mode change in both directions with the self view in DOCK: 12 becomes
    // 14 on entering, also in the settings, and 12 again on leaving.
    void SingleScreenShareModeTurnsSelfViewOffAndBack()
    {
        Conference c;
        c.window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        c.window.SetSingleScreenShareMode(true);
        c.window.HandleSelfViewForShareModeTransitions();
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), 14u);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("selfView")).toInt(), 14);
        c.window.SetSingleScreenShareMode(false);
        c.window.HandleSelfViewForShareModeTransitions();
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), 12u);
        // A second leave restores nothing more.
        c.sent.Clear();
        // The saved state was used up by the first leave, so this call must not send a preview
        // request.
        c.window.HandleSelfViewForShareModeTransitions();
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_SET_PREVIEW_MODE), 0);
    }

    // Follows the video through the waiting room: the small box at once, its later place, the
    // self-view choice, and the return to full size when a presenter arrives.
    void TheWaitingRoomShrinksTheVideoToTheLowerRight()
    {
        Conference c;
        QWidget* video = c.window.GetVideoWidget();
        c.Lecture(ZDRequestResponseLectureDefs::LISTEN);
        c.sent.Clear();
        c.Lecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED);
        QVERIFY(c.window.InWaitingRoom());
        const int w = c.window.width();
        const int h = c.window.height();
        // For the default 880 x 703 window this is x 659, y 542: the box touches the right and
        // lower edges.
        QCOMPARE(video->geometry(), QRect(w - 221, h - 161, 221, 161));
        QCOMPARE(c.window.findChild<QWidget*>(QStringLiteral("MainContent"))->styleSheet(), QStringLiteral("background-color:white"));
        auto* image = c.window.findChild<ZDImageWidget*>(QStringLiteral("waitingRoomImage"));
        QVERIFY(image->isVisible() && image->isEnabled());
        QCOMPARE(image->size(), QSize(400, 400));
        QCOMPARE(image->geometry(), c.window.GetBackgroundImageRect());
        // The library has to be told the size of the small box, or it would go on drawing for the
        // full window.
        auto* resize = c.sent.Last<ZDRequestResponseResizeVideo>(ZD_REQUEST_TYPE_RESIZE_VIDEO);
        QVERIFY(resize);
        QCOMPARE(QSize(resize->width, resize->height), QSize(221, 161));
        // The delayed re-placing (500 ms) keeps the box where it is: 176 above the bottom edge.
        QTRY_COMPARE(video->geometry(), QRect(w - 221, h - 176, 221, 161));
        // DOCK and OFF show and hide the box at once.
        c.window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
        // isHidden and not isVisible, since it tells the video widget's own state apart from that
        // of its parents.
        QVERIFY(video->isHidden());
        c.window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        QVERIFY(!video->isHidden());
        // A presenter's name ends the waiting room.
        c.sent.Clear();
        c.Lecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED, QStringLiteral("Ann Lee"));
        QVERIFY(!c.window.InWaitingRoom());
        QVERIFY(!image->isVisible());
        QCOMPARE(c.window.findChild<QWidget*>(QStringLiteral("MainContent"))->styleSheet(), QString());
        QCOMPARE(video->maximumSize(), QSize(16777125, 16777125));
        // Fetched again, because the Clear before the notification deleted the request that resize
        // pointed to.
        resize = c.sent.Last<ZDRequestResponseResizeVideo>(ZD_REQUEST_TYPE_RESIZE_VIDEO);
        QCOMPARE(QSize(resize->width, resize->height), QSize(w, h));
    }

    // The self view turned off or on while a re-placing of the box is due: the re-placing runs
    // inside the change (showing or hiding lets events through) and keeps the new choice.
    void TheSelfViewChoiceHoldsAgainstADueReplacing()
    {
        // Runs both directions in one window: first OFF, then DOCK, each with a re-placing that is
        // already due.
        Conference c;
        QWidget* video = c.window.GetVideoWidget();
        c.window.SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
        c.Lecture(ZDRequestResponseLectureDefs::LISTEN);
        c.Lecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED);
        QVERIFY(c.window.InWaitingRoom());
        for (unsigned state : {ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF, ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK}) {
            // The library reports a new video size: the box is placed again 500 ms later.
            c.window.OnFrameworkResize(221, 161);
            // Sleeps without running the event loop, so the 500 ms timer becomes due but does not
            // fire. It then fires inside SetPreviewMode, which is the case to be tested; qWait
            // here would let it run too early.
            QThread::msleep(700);
            c.window.SetPreviewMode(state);
            // Lets whatever is still queued run, so that a late re-placing that undid the choice
            // would be seen.
            QTest::qWait(100);
            QCOMPARE(video->isHidden(), state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
            QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_PREVIEW), state);
        }
    }

    // The limits are strict. Without the pane the box needs a width over 221 and a height over
    // 176; with the pane, which takes 300, a width over 521. The rows 521 and 522 sit on the two
    // sides of that limit.
    void ASmallWindowInTheWaitingRoomGetsTheEmptyRectangle_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<bool>("box");
        QTest::newRow("wide enough") << QSize(600, 400) << false << true;
        QTest::newRow("221 wide") << QSize(221, 400) << false << false;
        QTest::newRow("176 high") << QSize(600, 176) << false << false;
        QTest::newRow("521 wide with the pane") << QSize(521, 400) << true << false;
        QTest::newRow("522 wide with the pane") << QSize(522, 400) << true << true;
    }

    void ASmallWindowInTheWaitingRoomGetsTheEmptyRectangle()
    {
        QFETCH(QSize, size);
        QFETCH(bool, pane);
        QFETCH(bool, box);
        Conference c;
        c.Lecture(ZDRequestResponseLectureDefs::LISTEN);
        c.Lecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED);
        if (pane)
            c.window.ShowParticipants();
        // Has to come after ShowParticipants, which sets a larger minimum for the window.
        // Replacing the minimum lets the resize reach the size in the row.
        c.window.setMinimumSize(100, 100);
        c.window.resize(size);
        // The new size may arrive only after some events, so the check waits for it.
        QTRY_COMPARE(c.window.size(), size);
        c.window.ShowVideoContentInWaitingRoom();
        // 521 is the 221 of the box plus the 300 of the pane. A window of 522 x 400 gives x 1 and
        // y 224.
        const int x = pane ? size.width() - 521 : size.width() - 221;
        QCOMPARE(c.window.GetVideoWidget()->geometry(),
                 box ? QRect(x, size.height() - 176, 221, 161) : QRect(0, 0, 0, 0));
    }

    // ---- lecture mode ----

    void LectureNotificationsSetStateTextAndToast_data()
    {
        using namespace ZDRequestResponseLectureDefs;
        QTest::addColumn<int>("notification");
        QTest::addColumn<QString>("presenter");
        QTest::addColumn<unsigned int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("toast");  // 0 none, else the interval of the toast timer started
        QTest::addColumn<bool>("lecture");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("presents");
        QTest::newRow("0 lecture on") << 0 << QString() << 33u << Tr("APP_STRINGS_ZUR_CONF_PRESENTER_MODE") << 0 << true << false << false;
        QTest::newRow("1 lecture off") << 1 << QString() << 32u << Tr("APP_STRINGS_ZUR_CONF_NO_LONGER_IN_PRESENTER_MODE") << 2000 << false << false << false;
        // Becoming the presenter keeps lecture mode on although the text is the one shown at its
        // end; the state 35 is what sets it apart from the row before, which has 32.
        QTest::newRow("2 presenting") << 2 << QString() << 35u << Tr("APP_STRINGS_ZUR_CONF_NO_LONGER_IN_PRESENTER_MODE") << 2000 << true << false << true;
        QTest::newRow("3 a presenter") << 3 << QStringLiteral("Ann Lee") << 31u << Tr("APP_STRINGS_ZUR_CONF_PRESENTER_HAS_CHANGED") << 5000 << true << false << false;
        QTest::newRow("3 no presenter") << 3 << QString() << 34u << Tr("APP_STRINGS_ZUR_CONF_WAITING_PRESENTER") << 0 << true << true << false;
        QTest::newRow("4 hand raised") << 4 << QString() << 33u << Tr("APP_STRINGS_ZUR_CONF_PRESENTER_MODE") << 0 << true << false << false;
        QTest::newRow("5 hand cleared") << 5 << QString() << 33u << Tr("APP_STRINGS_ZUR_CONF_PRESENTER_MODE") << 0 << true << false << false;
        QTest::newRow("6 may speak") << 6 << QString() << 30u << Tr("APP_STRINGS_ZUR_MICROPHONE_UNMUTED") << 0 << true << false << false;
        // A number without a meaning leaves state and text as LISTEN set them, the same as the two
        // hand notifications.
        QTest::newRow("7 unknown") << 7 << QString() << 33u << Tr("APP_STRINGS_ZUR_CONF_PRESENTER_MODE") << 0 << true << false << false;
    }

    void LectureNotificationsSetStateTextAndToast()
    {
        using namespace ZDRequestResponseLectureDefs;
        QFETCH(int, notification);
        QFETCH(QString, presenter);
        QFETCH(unsigned int, state);
        QFETCH(QString, text);
        QFETCH(int, toast);
        QFETCH(bool, lecture);
        QFETCH(bool, waiting);
        QFETCH(bool, presents);
        Conference c;
        // Each row starts in lecture mode. Row 0 is LISTEN itself, so it sends nothing more.
        c.Lecture(LISTEN);
        QVERIFY(c.window.GetLectureStatusToolbar());
        QVERIFY(c.window.LectureStatusToolbarWanted());
        // This one timer is why a 2000 ms toast is expected as two running timers further down,
        // while a 5000 ms toast is expected as one.
        QCOMPARE(c.Running(2000), 1);  // the floating toolbar's show
        if (notification != 0)
            c.Lecture(Notification_(notification), presenter);
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS), state);
        QCOMPARE(c.LectureText(), text);
        QCOMPARE(c.window.IsLectureMode(), lecture);
        QCOMPARE(c.window.IsWaitingForPresenter(), waiting);
        QCOMPARE(c.window.InWaitingRoom(), waiting);
        QCOMPARE(c.window.IsPresenter(), presents);
        if (toast)
            QCOMPARE(c.Running(toast), toast == 2000 ? 2 : 1);
        // Only the 2000 ms toasts, those for the end of the lecture and for becoming the
        // presenter, set this flag.
        QCOMPARE(c.window.ToastSuppressed(), toast == 2000);
    }

    // Once the lecture has ended, notifications that would normally change the text must leave the
    // closing text alone. The next LISTEN lifts that, and the same ALLOWED_TO_SPEAK then has its
    // effect.
    void AfterLectureModeEndsItsTextStaysUntilTheNextLecture()
    {
        using namespace ZDRequestResponseLectureDefs;
        Conference c;
        c.Lecture(LISTEN);
        c.Lecture(LECTURE_STOPPED);
        const QString ended = Tr("APP_STRINGS_ZUR_CONF_NO_LONGER_IN_PRESENTER_MODE");
        QCOMPARE(c.LectureText(), ended);
        c.Lecture(ALLOWED_TO_SPEAK);
        c.Lecture(PRESENTER_CHANGED, QStringLiteral("Bo Li"));
        QCOMPARE(c.LectureText(), ended);
        c.Lecture(LISTEN);
        // Without this reset the texts of the second lecture would stay blocked.
        QVERIFY(!c.window.ToastSuppressed());
        c.Lecture(ALLOWED_TO_SPEAK);
        QCOMPARE(c.LectureText(), Tr("APP_STRINGS_ZUR_MICROPHONE_UNMUTED"));
    }

    void HandRaisedAndClearedMoveTheButtonOnEveryToolbar()
    {
        using namespace ZDRequestResponseLectureDefs;
        Conference c;
        c.Lecture(LISTEN);
        // The floating toolbar hidden by lecture mode is rebuilt with the raise-hand button.
        QTRY_VERIFY(c.window.GetFloatingToolbar() && c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND));
        // Taken only after the rebuild, since the toolbar from before lecture mode is deleted and
        // its buttons with it.
        ZDToolBarButton* hand = c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND);
        const unsigned int lectureState = c.State(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS);
        c.Lecture(HAND_RAISED);
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND), ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED);
        // The tooltip is part of the record and tells what the next click does: with the hand
        // raised it offers to lower it.
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND).toolTip, Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND"));
        QCOMPARE(hand->StateId(), ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED);
        QCOMPARE(hand->toolTip(), Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND"));
        c.Lecture(HAND_CLEARED);
        QCOMPARE(hand->StateId(), ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN);
        QCOMPARE(hand->toolTip(), Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND"));
        // Raising and clearing the hand concern their own button; the lecture status has to be the
        // same as before both.
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS), lectureState);
    }

    // Uses the real timers. The 20 second limits leave room for a slow machine; the checks end as
    // soon as the condition holds.
    void TheToastsEndAsTheirTimersSay()
    {
        using namespace ZDRequestResponseLectureDefs;
        Conference c;
        c.Lecture(LISTEN);
        c.Lecture(PRESENTER_CHANGED, QStringLiteral("Ann Lee"));
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS), 31u);
        // The 5000 ms toast returns to the state it interrupted.
        QTRY_COMPARE_WITH_TIMEOUT(c.State(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS), 33u, 20000);
        // The second toast has a larger effect than the first: when it runs out, the status
        // toolbar is no longer wanted and lecture mode is off.
        c.Lecture(LECTURE_STOPPED);
        // The 2000 ms toast ends lecture mode on the GUI side too.
        QTRY_VERIFY_WITH_TIMEOUT(!c.window.LectureStatusToolbarWanted() && !c.window.IsLectureMode(), 20000);
    }

    // ---- full screen (off screen: the window's side; the window manager's in ZDCallPanesXTests) ----

    void FullScreenNeedsItsButtonAndRestoresTheAlarmIcon()
    {
        {
            // No toolbar ever set up: no record of the full-screen button, nothing changes.
            ZDCallWindow window(nullptr, nullptr);
            // There is no Sent for this window, so its requests are freed as they come.
            QObject::connect(&window, &ZDCallWindow::SendRequest, &window, [](ZDRequestResponse* r) { delete r; });
            window.show();
            QSignalSpy told(&window, &ZDCallWindow::ConferenceFullScreenMode);
            // Without a record for the full-screen button the request has to do nothing: no mode
            // change and no signal.
            window.ActivateFullScreen(true);
            QVERIFY(!window.IsFullScreenMode());
            QCOMPARE(told.count(), 0);
        }
        Conference c;
        QSignalSpy told(&c.window, &ZDCallWindow::ConferenceFullScreenMode);
        auto* statusBar = c.window.findChild<QWidget*>(QStringLiteral("StatusBar"));
        c.window.ActivateFullScreen(true);
        QVERIFY(c.window.IsFullScreenMode());
        // The status bar is not hidden but squeezed to a height of 0, and gets its 20 pixels back
        // on leaving.
        QCOMPARE(statusBar->maximumHeight(), 0);
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN), ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON);
        // The record and the live button are checked separately, as the change has to reach both.
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN)->StateId(),
                 ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON);
        // A critical alarm in full screen: its copy there, the red icon in the status bar after.
        auto* alarm = new ZDRequestResponseAlarmReporting;
        alarm->alarms.append(ZDCallAlarm(1, 2));
        c.window.OnResponse(alarm);
        QVERIFY(c.window.GetFullScreenIndicator(3));
        // Leaving full screen has to remove the copy of the indicator and show the status bar's
        // own icon, since the alarm itself is still on.
        c.window.ActivateFullScreen(false);
        QVERIFY(!c.window.IsFullScreenMode());
        QVERIFY(!c.window.GetFullScreenIndicator(3));
        QCOMPARE(statusBar->maximumHeight(), 20);
        QVERIFY(c.window.findChild<QWidget*>(QStringLiteral("alertIndicator"))->isVisible());
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN), ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF);
        // Exactly one signal for each change, true on entering and false on leaving.
        QCOMPARE(told.count(), 2);
        QCOMPARE(told.at(0).first().toBool(), true);
        QCOMPARE(told.at(1).first().toBool(), false);
    }

    void CallSettingsMayStartTheCallInFullScreen()
    {
        Conference c;
        QVERIFY(!c.window.IsFullScreenMode());
        // The window asked for its settings while the Conference was being built, so the request
        // is already in the list.
        auto* settings = c.sent.Last<ZDRequestResponseGetOrUpdateConfiguration>(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION);
        QVERIFY(settings);
        // The same object goes back to the window as the answer. It is taken out of the list
        // first, or Sent would later delete an object it had handed over.
        c.sent.list.removeAll(settings);
        settings->fullScreenVideo = true;
        settings->entryTone = false;
        c.window.OnResponse(settings);
        QVERIFY(!c.window.PlaysParticipantTones());
        // Checked straight after the answer to show that the change to full screen is delayed and
        // not immediate.
        QVERIFY(!c.window.IsFullScreenMode());
        // 1500 ms later.
        QTRY_VERIFY_WITH_TIMEOUT(c.window.IsFullScreenMode(), 20000);
    }

    // ---- participants pane ----

    void SearchWordsMatchByTheRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match");
        QTest::newRow("an le") << "Ann Lee" << "an le" << true;
        QTest::newRow("lee") << "Ann Lee" << "lee" << true;
        QTest::newRow("n") << "Ann Lee" << "n" << true;
        QTest::newRow("LEE upper") << "ann lee" << "LEE" << true;
        QTest::newRow("lee ann: order") << "Ann Lee" << "lee ann" << false;
        QTest::newRow("more words than the name") << "Ann Lee" << "ann lee x" << false;
        QTest::newRow("li in Bo Li") << "Bo Li" << "li" << true;
        QTest::newRow("li not in Ann Lee") << "Ann Lee" << "li" << false;
        QTest::newRow("bo l") << "Bo Li" << "bo l" << true;
        QTest::newRow("bo l not Ann Lee") << "Ann Lee" << "bo l" << false;
        // Two blanks in a row give an empty word between them that fits any word but still needs
        // one: "a  b" counts as three words, so it fits "a x b" and not "a b".
        QTest::newRow("empty middle word, three words") << "a x b" << "a  b" << true;
        QTest::newRow("empty middle word, two words") << "a b" << "a  b" << false;
        QTest::newRow("empty text") << "Ann Lee" << "" << true;
        QTest::newRow("a blank") << "Ann Lee" << " " << true;
        // A single blank splits into two empty words, so it fits names of two or more words and
        // leaves out Carol.
        QTest::newRow("a blank, one word") << "Carol" << " " << false;
        QTest::newRow("empty name word matches") << "ann  lee" << "ann x lee" << true;
    }

    void SearchWordsMatchByTheRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, match);
        // The rule is a static function and can be tested without a window.
        QCOMPARE(ZDCallWindow::MatchesSearchWords(name, text), match);
    }

    void TheSearchFiltersAndTheClearRestoresEveryone()
    {
        Conference c;
        // The fourth attendee has an empty name. It is neither listed nor counted: the label says
        // 3.
        c.window.OnResponse(Attendees({QStringLiteral("Ann Lee"), QStringLiteral("Bo Li"), QStringLiteral("Carol"), QString()}));
        const QString label = Tr("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral(" 3");
        QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("AttendeesLabel"))->text(), label);
        QCOMPARE(c.Rows(), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Bo Li"), QStringLiteral("Carol")}));
        auto* bar = c.window.findChild<ZDSearchBarControl*>(QStringLiteral("attendeeSearchBar"));
        // The signal is emitted directly instead of typing into the bar, so the filter runs before
        // the next line.
        emit bar->TextChanged(QStringLiteral("li"));
        QCOMPARE(c.Rows(), QStringList{QStringLiteral("Bo Li")});
        emit bar->TextChanged(QStringLiteral("bo l"));
        QCOMPARE(c.Rows(), QStringList{QStringLiteral("Bo Li")});
        // Finds the letter inside a word too: Carol is listed because of its second letter.
        emit bar->TextChanged(QStringLiteral("a"));
        QCOMPARE(c.Rows(), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Carol")}));
        emit bar->TextChanged(QStringLiteral(" "));
        QCOMPARE(c.Rows(), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Bo Li")}));
        emit bar->SearchCleared();
        QCOMPARE(c.Rows().size(), 3);
        // A clear with no search before it (the model shown is already the full one) must not
        // leave the list empty.
        emit bar->SearchCleared();
        QCOMPARE(c.Rows().size(), 3);
        // A new list during a search keeps the search's rows; the clear then shows the new list.
        emit bar->TextChanged(QStringLiteral("bo"));
        // The new list has four names, but one fits the search that is still on. The full count of
        // four appears only after the clear.
        c.window.OnResponse(Attendees({QStringLiteral("Bo Li"), QStringLiteral("Dan"), QStringLiteral("Eve"), QStringLiteral("Fay")}));
        QCOMPARE(c.Rows(), QStringList{QStringLiteral("Bo Li")});
        emit bar->SearchCleared();
        QCOMPARE(c.Rows().size(), 4);
    }

    // Polling for the active speakers costs a request every 500 ms, so the timer has to follow the
    // pane: on with it, off when it is hidden and off when the conference ends.
    void TheSpeakerPollRunsOnlyWhileThePaneShows()
    {
        Conference c;
        QTimer* poll = c.window.ActiveUsersTimer();
        QCOMPARE(poll->interval(), 500);
        QVERIFY(!poll->isActive());
        c.window.ShowParticipants();
        QVERIFY(poll->isActive());
        QVERIFY(c.window.ParticipantsShown());
        c.sent.Clear();
        // Two requests show that the timer repeats and does not fire just once.
        QTRY_VERIFY_WITH_TIMEOUT(c.sent.Count(ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO) >= 2, 20000);
        c.window.HideParticipants(false);
        QVERIFY(!poll->isActive());
        c.sent.Clear();
        // One more turn of the loop: nothing polls any more.
        QCoreApplication::processEvents();
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO), 0);
        c.window.ShowParticipants();
        QVERIFY(poll->isActive());
        // The pane was open again, so this checks that the end of the conference stops the timer
        // by itself.
        c.window.EndConference(false);
        QVERIFY(!poll->isActive());
    }

    // Two windows, one after the other, stand for two calls that share the settings file.
    void HidingThePaneIsRememberedForTheNextCall()
    {
        {
            Conference c;
            c.window.OnShowParticipants();
            QVERIFY(c.window.ParticipantsShown());
            QCOMPARE(c.window.findChild<QWidget*>(QStringLiteral("Attendees"))->minimumWidth(), 300);
            // The pane raises the minimum width by 350, from 155 to 505, and the minimum height
            // from 140 to 300. Hiding it has to take back both.
            QCOMPARE(c.window.minimumSize(), QSize(155 + 350, 300));
            c.window.HideParticipants(false);
            QCOMPARE(c.window.minimumSize(), QSize(155, 140));
            QCOMPARE(SettingWithConfigParser(QStringLiteral("HideParticipantPane")), QStringLiteral("1"));
        }
        {
            Conference c;
            // OnShowParticipants respects the stored choice and leaves the pane closed, while
            // ShowParticipants on its own opens it regardless.
            c.window.OnShowParticipants();
            QVERIFY(!c.window.ParticipantsShown());
            c.window.ShowParticipants();
            // Hidden by single-screen sharing: not remembered.
            c.window.HideParticipants(true);
            // The setting reads 0 here, where the hide with false in the first call left a 1.
            QCOMPARE(SettingWithConfigParser(QStringLiteral("HideParticipantPane")), QStringLiteral("0"));
        }
    }

    // The invite and mail buttons appear only for someone who can control the meeting. Without
    // them the search bar is 275 wide, with them 215.
    void WithoutMeetingControlTheSearchBarTakesTheButtonsPlace()
    {
        Conference c;
        c.window.ShowParticipants();
        auto* bar = c.window.findChild<QWidget*>(QStringLiteral("attendeeSearchBar"));
        QVERIFY(c.window.findChild<QWidget*>(QStringLiteral("InviteButton"))->isHidden());
        QVERIFY(c.window.findChild<QWidget*>(QStringLiteral("emailButton"))->isHidden());
        QCOMPARE(bar->width(), 275);
        c.window.SetCanControlMeeting(true);
        // Called again on an open pane, as this is where the layout takes up the new right.
        c.window.ShowParticipants();
        QVERIFY(!c.window.findChild<QWidget*>(QStringLiteral("InviteButton"))->isHidden());
        QCOMPARE(bar->width(), 215);
    }

    // ---- invite pane ----

    void TheInvitePaneInvitesFavoritesAndTypedAddresses()
    {
        Conference c;
        ZDContactsModel favorites(nullptr, ZD_CONTACTS_MODEL_FAVORITES);
        favorites.AddContact(Member(QStringLiteral("e1"), QStringLiteral("Ann Lee")));
        // Of the four favorites two are expected as invitees: Bo Li is not available and the third
        // is a room.
        favorites.AddContact(Member(QStringLiteral("e2"), QStringLiteral("Bo Li"), false));
        ZDContact room;
        room.entityID = QStringLiteral("r1");
        room.displayName = QStringLiteral("A room");
        room.kind = ZDContact::KindRoom;
        favorites.AddContact(room);
        favorites.AddContact(Member(QStringLiteral("e3"), QStringLiteral("Carol")));
        // A guest has no favorites: nothing moves.
        c.window.OnInviteClicked();
        QCOMPARE(c.window.InviteesModel()->GetCount(), 0);
        ZDCallWindow::PanesHost host;
        // The window asks for the model through a function each time, so a host without favorites
        // simply leaves it empty.
        host.favoritesModel = [&favorites] { return &favorites; };
        c.window.SetPanesHost(host);
        c.window.OnInviteClicked();
        QCOMPARE(c.window.InviteesModel()->GetCount(), 2);
        // Without a joined room nothing is sent.
        c.sent.Clear();
        c.window.OnInviteButtonClicked();
        c.window.OnEmailClicked();
        // The total number of requests is checked, not one type, so neither button may send
        // anything.
        QCOMPARE(c.sent.list.size(), 0);
        host.joinedRoomEntityId = [] { return QStringLiteral("room-7"); };
        // Handed over again after the room function was added to the host.
        c.window.SetPanesHost(host);
        ZDInviteesContext* context = c.window.InviteesContext();
        auto* invite = c.window.findChild<ZDPopoverButton*>(QStringLiteral("inviteButton"));
        context->OnFavoriteRowMultiSelected(context->GetRow(QStringLiteral("e1")));
        context->OnFavoriteRowMultiSelected(context->GetRow(QStringLiteral("e3")));
        QVERIFY(invite->IsActive());
        // The button's text carries the number of selected rows, here two.
        QCOMPARE(invite->GetText(), Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT") + QStringLiteral(" (2)"));
        c.window.OnInviteButtonClicked();
        auto* request = c.sent.Last<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QVERIFY(request);
        QCOMPARE(request->action, 6);
        QCOMPARE(request->inviteRoomId, QStringLiteral("room-7"));
        // The contacts have to come in the order of the list, and only the selected ones.
        QCOMPARE(request->contacts.size(), 2);
        QCOMPARE(request->contacts[0].entityID, QStringLiteral("e1"));
        QCOMPARE(request->contacts[1].entityID, QStringLiteral("e3"));
        // After sending, the selection is used up and the button goes back to inactive, so a
        // second click does not repeat the invitation.
        QVERIFY(!invite->IsActive());
        c.window.OnEmailClicked();
        auto* mail = c.sent.Last<ZDRequestResponseInviteContent>(ZD_REQUEST_TYPE_INVITE_CONTENT);
        QVERIFY(mail);
        QCOMPARE(mail->caller, 3);
        QCOMPARE(mail->roomId, QStringLiteral("room-7"));
    }

    // Search results come in batches that share an id. The window adds the batches of the search
    // it waits for to one model and drops those with another id.
    void SearchBatchesListEachContactOnce()
    {
        Conference c;
        // Builds one batch. Batches that continue a search get its id through SetId afterwards,
        // which replaces the id given here.
        auto batch = [](int id, bool first, bool last, const QVector<ZDContact>& contacts) {
            auto* r = new ZDRequestResponseContactSearch;
            r->SetId(id);
            r->firstBatch = first;
            r->lastBatch = last;
            for (const ZDContact& contact : contacts)
                r->AddContact(contact);
            return r;
        };
        auto* first = batch(41, true, false, {Member(QStringLiteral("a"), QStringLiteral("Ann")), Member(QStringLiteral("b"), QStringLiteral("Bo"))});
        c.window.SetInviteeSearchId(first->GetId());
        // Read before the response is handed to the window, so that the object is not touched
        // again afterwards.
        const int id = first->GetId();
        c.window.OnResponse(first);
        ZDContactsModel* model = c.window.InviteSearchModel();
        QVERIFY(model);
        QCOMPARE(c.window.InviteesContext()->GetModel(), model);
        ZDContact room;
        room.entityID = QStringLiteral("r");
        room.kind = ZDContact::KindRoom;
        auto* second = batch(0, false, true, {Member(QStringLiteral("b"), QStringLiteral("Bo")), Member(QStringLiteral("c"), QStringLiteral("Cy")), room});
        second->SetId(id);
        c.window.OnResponse(second);
        // Two contacts in the first batch and three in the second give 3 rows: "b" comes twice and
        // is listed once, and the room is left out.
        QCOMPARE(model->GetCount(), 3);
        QCOMPARE(c.window.findChild<QListWidget*>(QStringLiteral("InviteeList"))->count(), 3);
        // A stale answer is dropped.
        auto* stale = batch(99, false, true, {Member(QStringLiteral("d"), QStringLiteral("Di"))});
        c.window.OnResponse(stale);
        QCOMPARE(model->GetCount(), 3);
        // After the clear, a late batch is ignored.
        c.window.OnInviteeSearchBarTextClear();
        QVERIFY(!c.window.InviteSearchModel());
        auto* late = batch(0, false, true, {Member(QStringLiteral("e"), QStringLiteral("Ed"))});
        late->SetId(id);
        c.window.OnResponse(late);
        QVERIFY(!c.window.InviteSearchModel());
        QCOMPARE(c.window.InviteesContext()->GetModel(), static_cast<ZDModel*>(c.window.InviteesModel()));
    }

    // When a search finds nobody, the typed text itself is offered as a contact, provided it is
    // longer than one character.
    void AnEmptySearchOffersTheTypedAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("offered");
        QTest::newRow("an address") << QStringLiteral("sip:bob@example.com") << 1;
        // The escapes keep the source file in ASCII; the row checks that characters outside
        // Latin-1 arrive unchanged in the contact's name.
        QTest::newRow("non-Latin-1 kept") << QStringLiteral("sip:\u674e\u5a1c@example.com") << 1;
        QTest::newRow("one character") << QStringLiteral("b") << 0;
    }

    void AnEmptySearchOffersTheTypedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(int, offered);
        Conference c;
        c.window.findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar"))->setText(typed);
        auto* r = new ZDRequestResponseContactSearch;
        // The answer's own id is announced first; otherwise the window would drop it as stale.
        c.window.SetInviteeSearchId(r->GetId());
        c.window.OnResponse(r);
        ZDContactsModel* model = c.window.InviteSearchModel();
        QVERIFY(model);
        QCOMPARE(model->GetCount(), offered);
        if (offered) {
            QCOMPARE(model->GetContact(0)->displayName, typed);
            // The cast makes both sides int, as QCOMPARE wants the same type on each side.
            QCOMPARE(model->GetContact(0)->kind, int(ZDContact::KindLegacy));
            QCOMPARE(model->GetContact(0)->externalCall, 1);
        }
    }

    // ---- meeting control ----

    void ModeratorControlsSendTheirRequests()
    {
        Conference c;
        ZDControlsListViewAttendeesContext* context = c.window.AttendeesContext();
        // Each entry has an action, the type of the request it must cause, and a check of the
        // request's content. In the meeting control requests 0 and 1 mute and unmute the
        // microphone, 2 and 3 do the same for the camera, and 4 disconnects.
        struct
        {
            std::function<void()> act;
            int type;
            std::function<bool(ZDRequestResponse*)> check;
        } cases[] = {
            {[&] { c.window.OnControlMeetingMicMute(QStringLiteral("u1"), true); }, ZD_REQUEST_TYPE_CONTROL_MEETING,
             [](ZDRequestResponse* r) { auto* m = static_cast<ZDRequestResponseControlMeeting*>(r); return m->operation == 0 && m->participantId == QStringLiteral("u1"); }},
            {[&] { c.window.OnControlMeetingMicMute(QStringLiteral("u1"), false); }, ZD_REQUEST_TYPE_CONTROL_MEETING,
             [](ZDRequestResponse* r) { return static_cast<ZDRequestResponseControlMeeting*>(r)->operation == 1; }},
            {[&] { c.window.OnControlMeetingCameraMute(QStringLiteral("u2"), true); }, ZD_REQUEST_TYPE_CONTROL_MEETING,
             [](ZDRequestResponse* r) { return static_cast<ZDRequestResponseControlMeeting*>(r)->operation == 2; }},
            {[&] { c.window.OnControlMeetingCameraMute(QStringLiteral("u2"), false); }, ZD_REQUEST_TYPE_CONTROL_MEETING,
             [](ZDRequestResponse* r) { return static_cast<ZDRequestResponseControlMeeting*>(r)->operation == 3; }},
            {[&] { c.window.OnControlMeetingDisconnectParticipant(QStringLiteral("u3")); }, ZD_REQUEST_TYPE_CONTROL_MEETING,
             [](ZDRequestResponse* r) { auto* m = static_cast<ZDRequestResponseControlMeeting*>(r); return m->operation == 4 && m->participantId == QStringLiteral("u3"); }},
            {[&] { c.window.findChild<ZDImageButton*>(QStringLiteral("ManageButton"))->click(); }, ZD_REQUEST_TYPE_PORTAL_URL_NAV,
             [](ZDRequestResponse* r) { return static_cast<ZDRequestResponsePortalURLNav*>(r)->target == 0; }},
            {[&] { emit context->Pinned(QStringLiteral("scip:a")); }, ZD_REQUEST_TYPE_PIN,
             [](ZDRequestResponse* r) { auto* p = static_cast<ZDRequestResponsePin*>(r); return p->flag == 0 && p->attendeeUri == QStringLiteral("scip:a"); }},
            {[&] { emit context->UnPinned(QStringLiteral("scip:a")); }, ZD_REQUEST_TYPE_PIN,
             [](ZDRequestResponse* r) { return static_cast<ZDRequestResponsePin*>(r)->flag == 1; }},
            {[&] { emit context->CameraControlState(QStringLiteral("scip:f")); }, ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL,
             [](ZDRequestResponse* r) { auto* f = static_cast<ZDRequestResponseAttendeeFeccControl*>(r); return f->flag == 1 && f->attendeeUri == QStringLiteral("scip:f"); }},
        };
        for (auto& test : cases) {
            c.sent.Clear();
            test.act();
            // Exactly one request for each action. An action that sent a second request of another
            // type would fail here too.
            QCOMPARE(c.sent.list.size(), 1);
            QCOMPARE(c.sent.list.first()->GetType(), test.type);
            // The type was compared just before, and a failed comparison leaves the test, so the
            // cast inside the check is applied to the right class.
            QVERIFY(test.check(c.sent.list.first()));
        }
    }

    void KeypadAndCameraPadMapTheirButtons()
    {
        Conference c;
        // The position in the string is the button's number: 0 to 9 are the digits, 10 is "#" and
        // 11 is "*".
        const char tones[] = "0123456789#*";
        for (int b = 0; b < 12; ++b) {
            c.sent.Clear();
            c.window.OnDTMFButtonPressed(ZDDTMFWidgets::DTMFButtonType(b));
            QCOMPARE(c.sent.Last<ZDRequestResponseDtmf>(ZD_REQUEST_TYPE_DTMF)->tone, tones[b]);
        }
        // Up, down, right, left, zoom in, zoom out.
        const int actions[] = {2, 3, 0, 1, 4, 5};
        for (int b = 0; b < 6; ++b) {
            c.sent.Clear();
            c.window.OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType(b), QStringLiteral("scip:far"));
            auto* fecc = c.sent.Last<ZDRequestResponseAttendeeFecc>(ZD_REQUEST_TYPE_ATTENDEE_FECC);
            QCOMPARE(fecc->flag, actions[b]);
            QCOMPARE(fecc->attendeeUri, QStringLiteral("scip:far"));
        }
        c.sent.Clear();
        // 6 and 12 are one past the last button of each pad. Such a number has to send nothing.
        c.window.OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType(6), QStringLiteral("scip:far"));
        c.window.OnDTMFButtonPressed(ZDDTMFWidgets::DTMFButtonType(12));
        QCOMPARE(c.sent.list.size(), 0);
        // The keypad opens just above its button, one at a time.
        c.window.findChild<ZDImageButton*>(QStringLiteral("DTMFButton"))->click();
        // A QPointer turns null when the widget is destroyed, which the last check of this test
        // relies on.
        QPointer<ZDDTMFWidget> first = c.window.DTMFKeypad();
        QVERIFY(first && first->isVisible());
        const QPoint p = c.window.findChild<QWidget*>(QStringLiteral("DTMFButton"))->mapToGlobal(QPoint(0, 20));
        // 197 high and starting 207 above the mapped point, the keypad ends 10 pixels above it.
        QCOMPARE(first->geometry(), QRect(p.x() + 9, p.y() - 207, 140, 197));
        emit first->DTMFButtonPressed(ZDDTMFWidgets::ZD_DTMF_BUTTON_STAR);
        QCOMPARE(c.sent.Last<ZDRequestResponseDtmf>(ZD_REQUEST_TYPE_DTMF)->tone, '*');
        c.window.OnDTMFClicked();
        // Null directly after the call, without a turn of the event loop: the old keypad is
        // deleted at once and not later.
        QVERIFY(first.isNull());
    }

    // Four answers, of which two count: status 2 gives no confirmation, and neither does flag 5.
    // What is left is one confirmation for flag 0 (pin) and one for flag 1 (unpin).
    void PinAnswersConfirmOnlyOnSuccess()
    {
        Conference c;
        QSignalSpy pinned(&c.window, &ZDCallWindow::AttendeePinnedConformation);
        QSignalSpy unpinned(&c.window, &ZDCallWindow::AttendeeUnPinnedConformation);
        auto answer = [](int flag, int status) {
            auto* pin = new ZDRequestResponsePin(flag);
            pin->attendeeUri = QStringLiteral("scip:a");
            pin->SetStatus(status);
            return pin;
        };
        c.window.OnResponse(answer(0, 2));
        c.window.OnResponse(answer(0, 1));
        c.window.OnResponse(answer(1, 1));
        c.window.OnResponse(answer(5, 1));
        QCOMPARE(pinned.count(), 1);
        QCOMPARE(unpinned.count(), 1);
        QCOMPARE(pinned.first().first().toString(), QStringLiteral("scip:a"));
    }

    // The button is disabled after a click for a fixed time instead of waiting for the server's
    // answer, so a lost answer cannot leave it disabled.
    void TheLockButtonSpinsForTwoSecondsWhateverTheAnswer()
    {
        Conference c;
        auto* lock = c.window.findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"));
        QVERIFY(lock->isHidden());
        c.window.OnUpdateLockRoomButton(3);
        QVERIFY(!lock->isHidden() && lock->isEnabled());
        // Making the button visible also asks for the present state: operation 0 is the query,
        // operation 1 sets the lock.
        auto* query = c.sent.Last<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK);
        QCOMPARE(query->operation, 0);
        // Before any lock state: the click unlocks.
        c.sent.Clear();
        QTest::mouseClick(lock, Qt::LeftButton);
        auto* set = c.sent.Last<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK);
        QVERIFY(set);
        QCOMPARE(set->operation, 1);
        QCOMPARE(set->locked, false);
        QVERIFY(!lock->isEnabled());
        // A click on the disabled button. The count after it is still 1.
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_ROOM_LOCK), 1);
        QCOMPARE(lock->toolTip(), Tr("APP_STRINGS_ZUR_LOCK_ROOM"));
        // No answer was given in this test so far, so it is time alone that enables the button
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(lock->isEnabled(), 20000);
        // The query's answer: unlocked; the next click locks.
        auto* answer = new ZDRequestResponseRoomLock;
        answer->operation = 0;
        answer->locked = false;
        c.window.OnResponse(answer);
        delete answer;  // the controller frees this answer after the window
        c.sent.Clear();
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(c.sent.Last<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK)->locked, true);
        // The tooltip names the next action: after a click that locks the room it offers to unlock
        // it.
        QCOMPARE(lock->toolTip(), Tr("APP_STRINGS_ZUR_UNLOCK_ROOM"));
    }

    void ThePanesButtonsHaveTheirImages()
    {
        // Every button of the panes draws an image of the program's own: a missing one leaves an
        // invisible button on the window's black (the invite, mail, keypad, meeting-control,
        // lock, back and close buttons, the active speakers).
        ZivraClientFakeReset();
        {
            Conference c;
            c.window.OnUpdateLockRoomButton(3);
            // The lock button has one picture for each state, so both answers are needed to make
            // the window load both.
            for (bool locked : {true, false}) {
                auto* answer = new ZDRequestResponseRoomLock;
                answer->operation = 0;
                answer->locked = locked;
                c.window.OnResponse(answer);
                delete answer;
            }
        }
        // Read after the inner block, when the window is gone and its messages are complete. The
        // reset before that block keeps messages of earlier tests out.
        QStringList missing;
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
            if (record.kind == ZIVRA_FAKE_LOG) {
                const QString line = QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
                // Keeps the part of the line before the first tab, so the failure message lists
                // the images that were not found.
                if (line.startsWith(QStringLiteral("Unable to load image")))
                    missing << line.section(QLatin1Char('\t'), 0, 0);
            }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
        const struct
        {
            const char* path;
            QSize size;
        } images[] = {{":/images/CallWindow/btn_add.png", {32, 32}},   {":/images/CallWindow/btn_email.png", {32, 32}},
                      {":/images/CallWindow/btn_back.png", {32, 32}},  {":/images/attendee_dtmf.png", {43, 20}},
                      {":/images/control_meeting.png", {20, 20}},      {":/images/btn_lock_on.png", {20, 20}},
                      {":/images/btn_lock_off.png", {20, 20}},         {":/images/active_speaker.png", {32, 32}},
                      {":/images/FavoritesWindow/x.png", {18, 19}}};
        // A missing image loads as an empty one with size 0 x 0, so this comparison finds absent
        // files as well as wrong sizes.
        for (const auto& image : images)
            QCOMPARE(QImage(QString::fromLatin1(image.path)).size(), image.size);
    }

    // ---- group chat ----

    void UnreadMessagesGiveABadgeAndOneSound()
    {
        // Without group chat the toolbar has no chat button, and the check for it further down
        // would fail.
        if (!ZDCustomizationManager::IsGroupChatEnabled())
            QSKIP("group chat is not enabled in this customization");
        Conference c;
        QVERIFY(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_CHAT));
        c.sent.Clear();
        // Three messages in a row with the pane closed: the badge goes up to 3, but the sound is
        // asked for once, when the run of unread messages begins.
        for (int i = 0; i < 3; ++i)
            c.window.OnResponse(new ZDRequestResponseGroupChatMessage(QStringLiteral("scip:bo"), QStringLiteral("Bo Li"),
                                                                     QStringLiteral("hello %1").arg(i), true));
        // A status report is shown but counts for nothing.
        c.window.OnResponse(new ZDRequestResponseGroupChatMessage(QStringLiteral("scip:bo"), QStringLiteral("Bo Li"),
                                                                 QStringLiteral("status"), false));
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_CHAT).badgeCount, 3);
        ZDToolBarButton* chat = c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_CHAT);
        QCOMPARE(chat->BadgeCount(), 3);
        QVERIFY(chat->BadgeVisible());
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_PLAY_SOUND), 1);
        QVERIFY(c.sent.Last<ZDRequestResponsePlaySound>(ZD_REQUEST_TYPE_PLAY_SOUND)->fileName.endsWith(QStringLiteral("/newPrivateChat.wav")));
        // A new message also brings up the floating toolbar, so that the badge can be seen.
        QVERIFY(c.window.GetFloatingToolbar()->IsShown());
        for (int i = 0; i < 3; ++i)
            QVERIFY(c.window.ChatHistory()->toPlainText().contains(QStringLiteral("hello %1").arg(i)));
        QVERIFY(c.window.ChatHistory()->toPlainText().contains(QStringLiteral("status")));
        c.window.ShowChatPane();
        QVERIFY(c.window.ChatPaneShown());
        // Opening the pane counts as reading: the badge goes to 0 on the record and disappears
        // from the button.
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_CHAT).badgeCount, 0);
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_CHAT), ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON);
        QVERIFY(!chat->BadgeVisible());
        QCOMPARE(c.window.minimumSize(), QSize(155 + 350, 300));
        // A second call on an open pane must not add the 350 pixels to the minimum width again.
        c.window.ShowChatPane();
        QCOMPARE(c.window.minimumSize(), QSize(155 + 350, 300));
        // While it is open, nothing is unread.
        c.sent.Clear();
        c.window.OnResponse(new ZDRequestResponseGroupChatMessage(QStringLiteral("scip:bo"), QStringLiteral("Bo Li"), QStringLiteral("x"), true));
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_PLAY_SOUND), 0);
        c.window.HideChatPane();
        QCOMPARE(c.window.minimumSize(), QSize(155, 140));
        QCOMPARE(c.State(ZD_TB_CALL_WINDOW_BTN_CHAT), ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_OFF);
        // A new run of unread messages sounds again.
        c.window.OnResponse(new ZDRequestResponseGroupChatMessage(QStringLiteral("scip:bo"), QStringLiteral("Bo Li"), QStringLiteral("y"), true));
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_PLAY_SOUND), 1);
    }

    void ATypedTwoLineMessageIsSentWithLineBreaksAsBr()
    {
        Conference c;
        ZDCallWindow::PanesHost host;
        // The host supplies the name under which the user's own messages appear in the history.
        host.loginIdentity = [] { return QStringLiteral("Carol"); };
        c.window.SetPanesHost(host);
        ZDChatTextWidget* box = c.window.ChatInput();
        auto* send = c.window.findChild<ZDImageButton*>(QStringLiteral("SendChatButton"));
        // The send button follows the text box: disabled while it is empty, enabled with text, and
        // disabled again once the message has gone out.
        QVERIFY(!send->isEnabled());
        box->setPlainText(QStringLiteral("first line\nsecond line"));
        QVERIFY(send->isEnabled());
        c.sent.Clear();
        send->click();
        auto* message = c.sent.Last<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE);
        QVERIFY(message);
        // The button's path turns the line break into "<br>" and adds one at the end.
        QCOMPARE(message->message, QStringLiteral("first line<br>second line<br>"));
        QCOMPARE(box->toPlainText(), QString());
        QVERIFY(!send->isEnabled());
        QVERIFY(c.window.ChatHistory()->toPlainText().contains(QStringLiteral("Carol")));
        QVERIFY(c.window.ChatHistory()->toPlainText().contains(QStringLiteral("second line")));
        // Return sends the box's text as it is.
        c.sent.Clear();
        box->setPlainText(QStringLiteral("third"));
        // Return takes another path than the button: the text goes out without a "<br>" at the
        // end.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(c.sent.Last<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE)->message, QStringLiteral("third"));
    }

    // Name and message both carry markup. The tags have to appear as written, and "<br>" is the
    // one that still works, because senders use it for line breaks.
    void APeersMarkupIsShownAsText()
    {
        Conference c;
        c.window.OnResponse(new ZDRequestResponseGroupChatMessage(
            QStringLiteral("scip:x"), QStringLiteral("<b>X</b>"),
            QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"http://example.com\">click</a><br>next"), true));
        const QString html = c.window.ChatHistory()->toHtml();
        // The history must hold no image element. The escaped text of the tag does not contain
        // this string, as its "<" is written as an entity.
        QVERIFY(!html.contains(QStringLiteral("<img")));
        const QString text = c.window.ChatHistory()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("<img src=")));
        QVERIFY(text.contains(QStringLiteral("<b>X</b>")));
        // A line break inside a paragraph may come out of the document as a newline or as the line
        // separator U+2028; both are accepted.
        QVERIFY(text.contains(QStringLiteral("\nnext")) || text.contains(QChar(0x2028) + QStringLiteral("next")));
    }

    void PendingPrivateChatsBadgeTheParticipantsButtonOutsideLectures()
    {
        using namespace ZDRequestResponseLectureDefs;
        Conference c;
        ZDControlsListViewAttendeesContext* context = c.window.AttendeesContext();
        c.window.OnResponse(Attendees({QStringLiteral("Ann"), QStringLiteral("Bo")}));
        c.sent.Clear();
        // The sender is p0, which is Ann in the list built just before. A message from someone in
        // the list is what makes the chat pending.
        c.window.OnResponse(new ZDRequestResponsePrivateChatMessage(QStringLiteral("scip:p0@example.com"), QStringLiteral("Ann"),
                                                                   QStringLiteral("hi"), true));
        QCOMPARE(context->CountPendingChats(), 1);
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS).badgeCount, 1);
        QCOMPARE(c.window.GetFloatingToolbar()->GetButton(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS)->BadgeCount(), 1);
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_PLAY_SOUND), 1);
        // A status report is no message.
        c.window.OnResponse(new ZDRequestResponsePrivateChatMessage(QStringLiteral("scip:p1@example.com"), QStringLiteral("Bo"),
                                                                   QStringLiteral("typing"), false));
        QCOMPARE(context->CountPendingChats(), 1);
        // Lecture mode clears the badge; a pending chat then gives neither badge nor sound.
        c.Lecture(LISTEN);
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS).badgeCount, 0);
        c.sent.Clear();
        c.window.OnResponse(new ZDRequestResponsePrivateChatMessage(QStringLiteral("scip:p1@example.com"), QStringLiteral("Bo"),
                                                                   QStringLiteral("hi"), true));
        QCOMPARE(c.sent.Count(ZD_REQUEST_TYPE_PLAY_SOUND), 0);
        QCOMPARE(c.Record(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS).badgeCount, 0);
        // A private message typed in a chat window goes out as 1041.
        c.sent.Clear();
        // Emitted by the list's context, as a chat window's text would be, and expected as a
        // request with the same address and text.
        emit context->PrivateChatMessageOut(QStringLiteral("scip:p1@example.com"), QStringLiteral("back"));
        auto* out = c.sent.Last<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE);
        QVERIFY(out);
        QCOMPARE(out->uri, QStringLiteral("scip:p1@example.com"));
        QCOMPARE(out->message, QStringLiteral("back"));
    }

    // ---- long inputs ----

    void LongListsAndMessagesAreShownOrCut()
    {
        Conference c;
        c.window.ShowParticipants();
        QStringList names;
        for (int i = 0; i < 1000; ++i)
            names << (QStringLiteral("Name%1 ").arg(i) + QString(10000, QLatin1Char('a' + i % 26)));
        c.window.OnResponse(Attendees(names));
        QCOMPARE(c.Rows().size(), 1000);
        auto* bar = c.window.findChild<ZDSearchBarControl*>(QStringLiteral("attendeeSearchBar"));
        emit bar->TextChanged(QStringLiteral("name99"));
        // Name99 and Name990 to Name999 contain the text, which makes 1 + 10 = 11.
        QCOMPARE(c.Rows().size(), 11);
        // 20000 blanks split into 20001 empty words. The names here have two words each, so none
        // can fit, and the list is empty until the clear.
        emit bar->TextChanged(QString(20000, QLatin1Char(' ')));
        QCOMPARE(c.Rows().size(), 0);
        emit bar->SearchCleared();
        QCOMPARE(c.Rows().size(), 1000);
        const QString megabyte(1 << 20, QLatin1Char('m'));
        c.window.OnResponse(new ZDRequestResponseGroupChatMessage(QStringLiteral("scip:x"), megabyte, megabyte, true));
        // A received message is cut for display, name included.
        QVERIFY(c.window.ChatHistory()->toPlainText().size() < 40000);
        c.window.OnGroupChatTextTyped(megabyte);
        auto* out = c.sent.Last<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE);
        // A message the user sends is not cut: 1 << 20 is 1048576 characters.
        QCOMPARE(out->message.size(), 1 << 20);
    }
};

int main(int argc, char** argv)
{
    // A settings file of this run's own, which Python reads back.
    QTemporaryDir home;
    // Set before the application and the first use of the settings, since QSettings works out its
    // folder from this variable. The directory object is declared first, so it outlives the
    // application and the tests and is removed at the end.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    ZDCallPanesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCallPanesTest.moc"
