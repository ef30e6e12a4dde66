// The controller's rules against the scripted fake of the client library: what it forwards to
// the bridge (its SendRequest), what it answers itself, the action state, the join time-out, the
// pending guest link and the quit road.
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

#include "source/bridge/ZDContact.h"
#include "source/bridge/ZDRequestResponseCall.h"
#include "source/bridge/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDRequestResponseRoomLink.h"
#include "source/bridge/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/controller/ZDController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDControllerLogin.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDMessageBox.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

struct Seen
{
    int type;
    int action;  // call/join/invite: the action it left with
    bool fromSettings;
    int resubmitted;
};

ZDContact Room(const QString& id, const QString& owner, bool pin)
{
    ZDContact room;
    room.entityID = id;
    room.ownerID = owner;
    room.kind = ZDContact::KindRoom;
    room.hasPIN = pin;
    room.displayName = QStringLiteral("Room ") + id;
    return room;
}

}  // namespace

class ZDControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDController> controller;
    std::vector<Seen> sent;  // filled by a direct connection, before the bridge can take the object

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        ZDGetBridgeDelays().shutdownMs = 20;
        ZDGetControllerDelays().minuteMs = 1000;
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        ZDRequestResponse::SetClock(nullptr);
        ZDCustomizationManager::SetEnabledFeatures(15);
        controller.reset(new ZDController(nullptr));
        sent.clear();
        connect(controller.get(), &ZDController::SendRequest, this, [this](ZDRequestResponse* request) {
            Seen seen{request->GetType(), 0, false, 0};
            if (request->GetType() == ZD_REQUEST_TYPE_CALL_JOIN_INVITE)
                seen.action = static_cast<ZDRequestResponseCallJoinInvite*>(request)->action;
            if (request->GetType() == ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
                seen.fromSettings = static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(request)->fromSettingsController;
            if (request->GetType() == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
                seen.resubmitted = static_cast<ZDRequestResponseJoinLinkAsGuest*>(request)->resubmitted;
            sent.push_back(seen);
        }, Qt::DirectConnection);
    }

    void cleanup()
    {
        ZDController::SetResponseObserver(nullptr);
        controller.reset();
    }

    // States 2 and 6 answer a call or a join at once with outcome 5 and join result 5; nothing
    // goes toward the bridge or reaches the library.
    void BusyStatesAnswerLocally_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("action");
        QTest::newRow("joining my room, call") << 2 << 1;
        QTest::newRow("joining my room, join") << 2 << 3;
        QTest::newRow("joining a room, call") << 6 << 1;
        QTest::newRow("joining a room, join") << 6 << 3;
    }

    void BusyStatesAnswerLocally()
    {
        QFETCH(int, state);
        QFETCH(int, action);
        controller->SetActionState(ZDControllerActionState(state));
        int outcome = -1, joinResult = -1;
        ZDController::SetResponseObserver([&](const ZDRequestResponse* response) {
            if (response->GetType() == ZD_REQUEST_TYPE_CALL_JOIN_INVITE) {
                outcome = static_cast<const ZDRequestResponseCallJoinInvite*>(response)->outcome;
                joinResult = static_cast<const ZDRequestResponseCallJoinInvite*>(response)->joinResult;
            }
        });
        ZivraClientFakeReset();
        auto* request = new ZDRequestResponseCallJoinInvite;
        request->action = action;
        request->AddContact(Room(QStringLiteral("r1"), QStringLiteral("other"), false));
        controller->OnRequest(request);
        QCOMPARE(outcome, 5);
        QCOMPARE(joinResult, 5);
        QVERIFY(sent.empty());
        QCOMPARE(int(controller->GetActionState()), state);
        QVERIFY(ZivraClientFakeRecords().empty() || std::none_of(ZivraClientFakeRecords().begin(), ZivraClientFakeRecords().end(),
                                                                  [](const ZivraClientFakeRecord& r) { return r.kind != ZIVRA_FAKE_LOG; }));
    }

    // A join: the owner decides between state 2 and 6; a PIN room of another owner opens the PIN
    // stand-in and is not forwarded; a join with PIN goes on as a join and never asks for a PIN.
    void JoinRules_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<int>("forwardedAction");  // -1: not forwarded
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("pinWindow");
        QTest::newRow("own room") << 3 << "me" << false << 3 << 2 << false;
        QTest::newRow("own PIN room") << 3 << "me" << true << 3 << 2 << false;
        QTest::newRow("other's room") << 3 << "other" << false << 3 << 6 << false;
        QTest::newRow("other's PIN room") << 3 << "other" << true << -1 << 0 << true;
        QTest::newRow("join with PIN") << 4 << "other" << true << 3 << 6 << false;
        QTest::newRow("call") << 1 << "other" << false << 1 << 4 << false;
        QTest::newRow("invite") << 6 << "other" << false << 6 << 0 << false;
    }

    void JoinRules()
    {
        QFETCH(int, action);
        QFETCH(QString, owner);
        QFETCH(bool, pin);
        QFETCH(int, forwardedAction);
        QFETCH(int, state);
        QFETCH(bool, pinWindow);
        controller->OnRetainLastLoggedEntityID(QStringLiteral("me"));
        auto* request = new ZDRequestResponseCallJoinInvite;
        request->action = action;
        ZDContact contact = Room(QStringLiteral("r1"), owner, pin);
        if (action == 1)
            contact.kind = ZDContact::KindMember;
        request->AddContact(contact);
        controller->OnRequest(request);
        if (forwardedAction < 0) {
            QVERIFY(sent.empty());
        } else {
            QCOMPARE(int(sent.size()), 1);
            QCOMPARE(sent[0].action, forwardedAction);
        }
        QCOMPARE(int(controller->GetActionState()), state);
        QCOMPARE(controller->GetPinEntryWindow() != nullptr && controller->GetPinEntryWindow()->isVisible(), pinWindow);
        if (action == 3 || action == 4)
            QCOMPARE(controller->GetCurrentRoomId(), QStringLiteral("r1"));
    }

    // A configuration request goes through the settings controller's queue, which sends it back
    // marked; one already marked goes straight to the bridge: either way it is forwarded once.
    void ConfigurationBypass()
    {
        auto* plain = new ZDRequestResponseGetOrUpdateConfiguration;
        controller->OnRequest(plain);
        auto* bypass = new ZDRequestResponseGetOrUpdateConfiguration;
        bypass->fromSettingsController = true;
        controller->OnRequest(bypass);
        QCOMPARE(int(sent.size()), 2);
        QVERIFY(sent[0].fromSettings && sent[1].fromSettings);
    }

    // A sign-in is recorded as logging in (manual or automatic) and forwarded.
    void LoginAttemptIsRecorded_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("state");
        QTest::newRow("manual") << false << 1;
        QTest::newRow("automatic") << true << 2;
    }

    void LoginAttemptIsRecorded()
    {
        QFETCH(bool, automatic);
        QFETCH(int, state);
        QSignalSpy portal(controller.get(), &ZDController::SigPortalStateChanged);
        controller->OnRequest(new ZDRequestResponseLogin(QStringLiteral("user"), QStringLiteral("secret"),
                                                         QStringLiteral("https://portal.example"), true, automatic));
        QCOMPARE(int(controller->GetPortalState()), state);
        QCOMPARE(portal.count(), 1);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_LOGIN));
    }

    // A join by link that waits for a sign-in is kept and the sign-in goes first; one that does
    // not wait goes straight on.
    void JoinLinkAsUserWaitsForSignIn_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<int>("forwardedType");
        QTest::newRow("waits") << true << int(ZD_REQUEST_TYPE_LOGIN);
        QTest::newRow("signed in already") << false << int(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
    }

    void JoinLinkAsUserWaitsForSignIn()
    {
        QFETCH(bool, wait);
        QFETCH(int, forwardedType);
        auto* link = new ZDRequestResponseJoinLinkAsUser;
        link->portal = QStringLiteral("https://portal.example");
        link->userName = QStringLiteral("user");
        link->password = QStringLiteral("secret");
        link->waitForLogin = wait;
        controller->OnRequest(link);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, forwardedType);
        QCOMPARE(controller->GetLoginController()->GetPendingLinkRequest() == link, wait);
    }

    void ActionStateChangesOnlyOnChange()
    {
        QSignalSpy changed(controller.get(), &ZDController::ActionStateChanged);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
        QCOMPARE(changed.count(), 0);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        QCOMPARE(changed.count(), 1);
    }

    // Leaving an external conference for idle reissues the guest session once.
    void ExternalConferenceEndReissuesGuestSession()
    {
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
        QVERIFY(sent.empty());
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST));
        QCOMPARE(sent[0].resubmitted, 1);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
        QCOMPARE(int(sent.size()), 1);
    }

    // "TransitionalTimeouts" is the join time-out in minutes (the test's minute is 1000 ms).
    void JoinTimeout_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("ms");
        QTest::newRow("3") << QVariant(3) << 3000;
        QTest::newRow("none") << QVariant() << 1000;
    }

    void JoinTimeout()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, ms);
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"), stored);
        // One library at a time: the old controller's bridge stops it first.
        controller.reset();
        ZivraClientFakeReset();
        controller.reset(new ZDController(nullptr));
        QCOMPARE(controller->GetJoinTimeoutMs(), ms);
        QCOMPARE(ZDGetControllerDelays().minuteMs * (stored.isValid() ? stored.toInt() : 1), ms);
    }

    // At start-up a stored guest link is submitted only when it was saved 0 to 5 whole minutes
    // ago; the setting is emptied in every case.
    void PendingGuestLink_data()
    {
        QTest::addColumn<int>("secondsBack");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("3 minutes back") << 180 << true;
        QTest::newRow("10 minutes back") << 600 << false;
        QTest::newRow("63 minutes back") << 63 * 60 << false;
        QTest::newRow("2 minutes ahead") << -120 << false;
    }

    void PendingGuestLink()
    {
        QFETCH(int, secondsBack);
        QFETCH(bool, submitted);
        static QDateTime now;
        now = QDateTime::currentDateTime();
        ZDRequestResponse::SetClock([] { return now; });
        ZDRequestResponseJoinLinkAsGuest link;
        link.portal = QStringLiteral("https://portal.example");
        link.roomKey = QStringLiteral("k;ey%");
        link.guestName = QStringLiteral("Guest");
        QString text = *link.Serialize();
        QStringList fields = text.split(QLatin1Char(';'));
        fields[5] = now.addSecs(-secondsBack).toString(Qt::TextDate);
        ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), fields.join(QLatin1Char(';')));
        controller->StartUp();
        int links = 0;
        for (const Seen& seen : sent)
            links += seen.type == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST;
        QCOMPARE(links, submitted ? 1 : 0);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString(), QString());
    }

    // The first requests of the start, in order, and the login window up.
    void StartUpSendsTheFirstRequests()
    {
        controller->StartUp();
        std::vector<int> types;
        for (const Seen& seen : sent)
            types.push_back(seen.type);
        QCOMPARE(types, (std::vector<int>{ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION,
                                          ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, ZD_REQUEST_TYPE_PORTAL_HISTORY}));
        QVERIFY(controller->GetLoginWindow() != nullptr);
    }

    // Quit: the bridge answers through the fake library (the shortened wait stands in for
    // END_PROCESSING) and the controller emits Terminate once; LEAVE, DECLINE and CANCEL reached
    // the library.
    void QuitRoadEndsInTerminate()
    {
        QSignalSpy terminate(controller.get(), &ZDController::Terminate);
        controller->OnShutdownStart();
        QVERIFY(terminate.wait(5000));
        QTest::qWait(50);
        QCOMPARE(terminate.count(), 1);
        std::vector<uint32_t> events;
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
            if (record.kind == ZIVRA_FAKE_EVENT)
                events.push_back(record.number);
        QCOMPARE(events, (std::vector<uint32_t>{ZIVRA_CLIENT_IN_EVENT_LEAVE, ZIVRA_CLIENT_IN_EVENT_DECLINE,
                                                ZIVRA_CLIENT_IN_EVENT_CANCEL}));
    }
};

QTEST_MAIN(ZDControllerTest)
#include "ZDControllerTest.moc"
