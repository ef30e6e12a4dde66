// The room-link join screen, the room-link PIN screen and the room PIN dialog, driven with Qt
// Test key clicks and mouse clicks (offscreen): the requests they send, their modes, the stored
// preferences, the red prompts and the cancel roads. Each window's picture is kept as a PNG under
// the build's artefacts folder.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <vector>

#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/login/ZDRoomLinkWindows.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDInputWidgets.h"
#include "tests/peers/KemTestPath.h"

namespace {

struct Sent
{
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    template <class T>
    T* Last(int type) const
    {
        return requests.empty() || requests.back()->GetType() != type ? nullptr : static_cast<T*>(requests.back().get());
    }
};

template <class W>
void Collect(W* window, Sent* sent)
{
    QObject::connect(window, &W::SendRequest, window, [sent](ZDRequestResponse* r) { sent->requests.emplace_back(r); });
}

void Keep(QWidget* window, const char* name)
{
    QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
    window->grab().save(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".png"));
}

QStringList opened;
bool Record(const QUrl& url)
{
    opened << url.toString();
    return true;
}

ZDRequestResponseCallJoinInvite* RoomJoin(int joinResult)
{
    auto* r = new ZDRequestResponseCallJoinInvite;
    r->action = 3;
    r->joinResult = joinResult;
    ZDContact room;
    room.entityID = QStringLiteral("R-9");
    room.displayName = QStringLiteral("Lab <room>");
    room.kind = ZDContact::KindRoom;
    r->AddContact(room);
    return r;
}

}  // namespace

class ZDRoomLinkWindowsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        ZDRoomLinkAsGuest::SetUrlOpener(&Record);
    }

    void init()
    {
        for (const char* key : {"cameraMute", "micMute", "speakerMute", "AlwaysUnmute"})
            ZDSettingsWriteValue(QStringLiteral("callPref"), QLatin1String(key), false);
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"), QString());
        opened.clear();
    }

    // Guest mode: Connect stays inactive until a name is typed; the join carries the name, the
    // link and the mute choice made on the screen (stored at once).
    void GuestJoin()
    {
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        Sent sent;
        Collect(&screen, &sent);
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K;1%"), QString(), QString(), false);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QCOMPARE(screen.windowTitle(), QStringLiteral("https://portal.example"));
        QVERIFY(!screen.GetConnectButton()->isEnabled());
        QVERIFY(!screen.GetForm().passwordEdit->isVisible());
        Keep(&screen, "roomlink-guest");
        // Return with an empty name does nothing.
        QTest::keyClick(screen.GetForm().usernameEdit, Qt::Key_Return);
        QVERIFY(sent.requests.empty());
        QTest::keyClicks(screen.GetForm().usernameEdit, QStringLiteral("Zoe"));
        QVERIFY(screen.GetConnectButton()->isEnabled());
        QTest::mouseClick(screen.GetCameraButton(), Qt::LeftButton);
        QVERIFY(screen.IsCameraMuted());
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("callPref"), QStringLiteral("cameraMute")).toBool(), true);
        QTest::mouseClick(screen.GetConnectButton(), Qt::LeftButton);
        auto* join = sent.Last<ZDRequestResponseJoinLinkAsGuest>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        QVERIFY(join);
        QCOMPARE(join->guestName, QStringLiteral("Zoe"));
        QCOMPARE(join->portal, QStringLiteral("https://portal.example"));
        QCOMPARE(join->roomKey, QStringLiteral("K;1%"));
        QVERIFY(join->muteCamera && !join->muteMicrophone && !join->muteSpeaker);
        QVERIFY(join->roomPin.isEmpty());
        QVERIFY(!screen.isVisible());
    }

    // User mode through the link: the credentials go out with wait-for-login; Return never asks
    // for the share.
    void UserModeJoin()
    {
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        Sent sent;
        Collect(&screen, &sent);
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QString(), QStringLiteral("ann"), false);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.GetShareCheckBox()->setChecked(true);
        screen.OnLoginModesChanged();
        QVERIFY(screen.GetData().userMode);
        QCOMPARE(screen.GetForm().usernameEdit->text(), QStringLiteral("ann"));
        QVERIFY(!screen.GetConnectButton()->isEnabled());
        QTest::keyClick(screen.GetForm().usernameEdit, Qt::Key_Return);  // incomplete: the focus moves on
        QVERIFY(sent.requests.empty());
        QTest::keyClicks(screen.GetForm().passwordEdit, QStringLiteral("pw"));
        Keep(&screen, "roomlink-user");
        QTest::keyClick(screen.GetForm().passwordEdit, Qt::Key_Return);
        auto* join = sent.Last<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QVERIFY(join);
        QCOMPARE(join->userName, QStringLiteral("ann"));
        QCOMPARE(join->password, QStringLiteral("pw"));
        QVERIFY(join->waitForLogin);
        QVERIFY(!join->instantShare);
        QVERIFY(!join->flag5);
    }

    // Signed in to the link's portal: only Connect, a join as user without a sign-in, with the
    // share choice.
    void AlreadySignedIn()
    {
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        Sent sent;
        Collect(&screen, &sent);
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QStringLiteral("Ann"), QStringLiteral("ann"), false);
        screen.SetAlreadyLoggedIn(true);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(!screen.GetForm().usernameEdit->isVisible());
        QVERIFY(!screen.GetForm().LoginModes->isVisible());
        Keep(&screen, "roomlink-signed-in");
        screen.GetShareCheckBox()->setChecked(true);
        QTest::mouseClick(screen.GetConnectButton(), Qt::LeftButton);
        auto* join = sent.Last<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QVERIFY(join);
        QVERIFY(!join->waitForLogin);
        QVERIFY(join->instantShare);
    }

    // A refused sign-in: user mode and the password kept, the red text, the normal style back at
    // the next keystroke.
    void AuthenticationFailed()
    {
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QString(), QStringLiteral("ann"), false);
        screen.OnLoginModesChanged();
        QTest::keyClicks(screen.GetForm().passwordEdit, QStringLiteral("bad"));
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QString(), QStringLiteral("ann"), true);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.GetData().userMode);
        QCOMPARE(screen.GetForm().passwordEdit->text(), QStringLiteral("bad"));
        QVERIFY(screen.GetForm().LabelWelcome->styleSheet().contains(QStringLiteral("red")));
        QVERIFY(screen.IsErrorStyled());
        Keep(&screen, "roomlink-auth-failed");
        QTest::keyClick(screen.GetForm().passwordEdit, Qt::Key_X);
        QVERIFY(!screen.IsErrorStyled());
        // A new link without the mark starts in guest mode again.
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K2"), QString(), QString(), false);
        QVERIFY(!screen.GetData().userMode);
        QVERIFY(screen.GetForm().passwordEdit->text().isEmpty());
    }

    // The share box mutes all three without storing; clearing it restores what is stored;
    // AlwaysUnmute starts unmuted whatever is stored.
    void Preferences()
    {
        ZDSettingsWriteValue(QStringLiteral("callPref"), QStringLiteral("micMute"), true);
        {
            ZDRoomLinkAsGuest screen(nullptr, nullptr);
            QVERIFY(screen.IsMicMuted() && !screen.IsCameraMuted());
            screen.GetShareCheckBox()->setChecked(true);
            screen.OnShareCheckboxClicked();
            QVERIFY(screen.IsMicMuted() && screen.IsCameraMuted() && screen.IsSpeakerMuted());
            QCOMPARE(ZDSettingsReadValue(QStringLiteral("callPref"), QStringLiteral("cameraMute")).toBool(), false);
            screen.GetShareCheckBox()->setChecked(false);
            screen.OnShareCheckboxClicked();
            QVERIFY(screen.IsMicMuted() && !screen.IsCameraMuted() && !screen.IsSpeakerMuted());
        }
        ZDSettingsWriteValue(QStringLiteral("callPref"), QStringLiteral("AlwaysUnmute"), true);
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        QVERIFY(!screen.IsMicMuted());
    }

    // SAML: the switch to user mode opens the sign-in page (a web page only) and sends the SAML
    // join at once.
    void SamlOpensTheBrowser()
    {
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"), QStringLiteral("SAML"));
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"), QStringLiteral("https://idp.example/sso"));
        ZDRoomLinkAsGuest screen(nullptr, nullptr);
        Sent sent;
        Collect(&screen, &sent);
        screen.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QString(), QString(), false);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.GetForm().LoginModes->isVisible());  // the way to the SAML road
        screen.OnLoginModesChanged();
        QCOMPARE(opened, QStringList{QStringLiteral("https://idp.example/sso")});
        auto* join = sent.Last<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QVERIFY(join && join->flag5 && !join->waitForLogin);
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"), QStringLiteral("file:///etc/passwd"));
        screen.OnLoginModesChanged();
        QCOMPARE(opened.size(), 1);  // refused
        QCOMPARE(sent.requests.size(), size_t(2));
    }

    // The PIN screen: Done disabled while empty; the join repeats as the first attempt was
    // (guest), with that attempt's choices; the second prompt is red; Cancel of a guest link
    // sends one reset, of a user link nothing.
    void PinScreen()
    {
        ZDRoomLinkPin pin(nullptr, nullptr);
        Sent sent;
        Collect(&pin, &sent);
        pin.SetLinkChoices(true, false, true, false);
        pin.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QStringLiteral("Zo\u00eb"), true, nullptr);
        pin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pin));
        QVERIFY(!pin.GetDoneButton()->isEnabled());
        QCOMPARE(pin.GetForm().pinEdit->maxLength(), 15);
        QCOMPARE(pin.GetForm().pinEdit->echoMode(), QLineEdit::Password);
        Keep(&pin, "roomlink-pin");
        QTest::keyClick(pin.GetForm().pinEdit, Qt::Key_Return);
        QVERIFY(sent.requests.empty());
        QTest::keyClicks(pin.GetForm().pinEdit, QStringLiteral("12345678901234567"));
        QVERIFY(pin.GetDoneButton()->isEnabled());
        QTest::mouseClick(pin.GetDoneButton(), Qt::LeftButton);
        auto* join = sent.Last<ZDRequestResponseJoinLinkAsGuest>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        QVERIFY(join);
        QCOMPARE(join->roomPin, QStringLiteral("123456789012345"));
        QCOMPARE(join->guestName, QStringLiteral("Zo\u00eb"));
        QVERIFY(join->updateHandled && join->instantShare && join->muteCamera && !join->muteMicrophone);

        pin.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QStringLiteral("Zo\u00eb"), true, nullptr);
        pin.show();
        QVERIFY(pin.GetForm().pinLabel->styleSheet().contains(QStringLiteral("red")));
        QVERIFY(pin.IsErrorStyled());
        Keep(&pin, "roomlink-pin-again");
        QTest::keyClick(pin.GetForm().pinEdit, Qt::Key_1);
        QVERIFY(!pin.IsErrorStyled());
        QTest::mouseClick(pin.GetCancelButton(), Qt::LeftButton);
        auto* reset = sent.Last<ZDRequestResponseJoinLinkAsGuest>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        QVERIFY(reset && reset->resubmitted == 1 && reset->portal.isEmpty());
        QCOMPARE(sent.requests.size(), size_t(2));

        // A user link: the PIN goes in extra; Cancel sends nothing.
        pin.SetFirstPrompt(true);
        pin.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QStringLiteral("ann"), false, nullptr);
        pin.show();
        QTest::keyClicks(pin.GetForm().pinEdit, QStringLiteral("42"));
        QTest::keyClick(pin.GetForm().pinEdit, Qt::Key_Return);
        auto* user = sent.Last<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QVERIFY(user && user->extra == QStringLiteral("42") && user->userName == QStringLiteral("ann") && !user->waitForLogin);
        pin.SetRoomLink(QStringLiteral("https://portal.example"), QStringLiteral("K"), QStringLiteral("ann"), false, nullptr);
        pin.show();
        pin.OnClose();
        QCOMPARE(sent.requests.size(), size_t(3));
    }

    // The room PIN dialog: the first answer 2 asks plainly, a further one says the PIN was wrong;
    // OK sends action 4 with the PIN; closing after OK sends nothing, closing while waiting
    // sends action 5 once.
    void ContactPinDialog()
    {
        ZDContactPinEntryWindow dialog(nullptr, nullptr);
        Sent sent;
        Collect(&dialog, &sent);
        dialog.SetRequest(RoomJoin(2));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.GetForm().roomPinLabel->text().contains(QStringLiteral("WRONG")));
        Keep(&dialog, "room-pin-dialog");
        QTest::keyClicks(dialog.GetForm().lineEdit, QStringLiteral("99"));
        QTest::keyClick(dialog.GetForm().lineEdit, Qt::Key_Return);
        auto* first = sent.Last<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QVERIFY(first && first->action == 4 && first->roomPin == QStringLiteral("99"));
        QCOMPARE(dialog.GetState(), 1);
        dialog.close();
        QCOMPARE(sent.requests.size(), size_t(1));

        // The bridge answered 2 again: the same object back, now a wrong PIN.
        auto* again = sent.requests.back().release();
        sent.requests.pop_back();
        static_cast<ZDRequestResponseCallJoinInvite*>(again)->joinResult = 2;
        dialog.SetRequest(static_cast<ZDRequestResponseCallJoinInvite*>(again));
        dialog.show();
        QVERIFY(dialog.GetForm().roomPinLabel->text().contains(QStringLiteral("WRONG_PIN")));
        Keep(&dialog, "room-pin-dialog-wrong");
        dialog.close();
        auto* cancelled = sent.Last<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QVERIFY(cancelled && cancelled->action == 5);
        QCOMPARE(sent.requests.size(), size_t(1));
        // Cancel forgets the room: the next first answer is plain again.
        dialog.SetRequest(RoomJoin(2));
        dialog.show();
        QTest::mouseClick(dialog.GetForm().cancelButton, Qt::LeftButton);
        QCOMPARE(sent.requests.size(), size_t(2));
        dialog.SetRequest(RoomJoin(2));
        QVERIFY(!dialog.GetForm().roomPinLabel->text().contains(QStringLiteral("WRONG")));
        dialog.SetRequest(RoomJoin(3));  // the held join is freed with the next one
        QVERIFY(dialog.GetForm().roomPinLabel->text().contains(QStringLiteral("ROOMLOCKED")));
    }
};

QTEST_MAIN(ZDRoomLinkWindowsTest)
#include "ZDRoomLinkWindowsTest.moc"
