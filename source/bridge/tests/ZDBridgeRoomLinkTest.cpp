// Joins by room link through the bridge against the scripted fake of the client library: a Qt
// Test receiver stands in for the controller. The records the library gets (its own input
// layout), the one answer per join with its link error, the user join's lookup and delayed join,
// the SAML wait, resets, the guest features per portal, and short or late answers.
#include <QtTest>
#include <cstring>
#include <vector>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, int32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

uint32_t WordOf(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

QByteArray TextOf(const Bytes& b, size_t at)
{
    return at < b.size() ? QByteArray(reinterpret_cast<const char*>(b.data() + at)) : QByteArray();
}

// A SOAP answer: type, error, status, request id, then zeros to size.
Bytes Soap(int32_t type, int32_t error, size_t size)
{
    Bytes b(std::max<size_t>(size, 16));
    Put(b, 0, type);
    Put(b, 4, error);
    Put(b, 8, error ? 0 : 200);
    return b;
}

Bytes RoomLinkResult(int32_t result)
{
    Bytes b(sizeof(ZivraClientOutEventRoomLink), 0);
    Put(b, 0, result);
    return b;
}

std::vector<ZivraClientFakeRecord> Soaps(int32_t type)
{
    std::vector<ZivraClientFakeRecord> out;
    for (auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP && int32_t(WordOf(r.bytes, 0)) == type)
            out.push_back(r);
    return out;
}

std::vector<ZivraClientFakeRecord> Events(uint32_t event)
{
    std::vector<ZivraClientFakeRecord> out;
    for (auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_EVENT && r.number == event)
            out.push_back(r);
    return out;
}

bool Logged(const QString& text)
{
    for (auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_LOG && QString::fromUtf8(reinterpret_cast<const char*>(r.bytes.data()), int(r.bytes.size())).contains(text))
            return true;
    return false;
}

using Receiver = ZDBridgeTestReceiver;

ZDRequestResponseJoinLinkAsGuest* GuestJoin(const QString& portal, const QString& key, const QString& name,
                                             const QString& pin = {})
{
    auto* r = new ZDRequestResponseJoinLinkAsGuest;
    r->portal = portal;
    r->roomKey = key;
    r->guestName = name;
    r->roomPin = pin;
    r->muteCamera = true;
    r->muteSpeaker = true;
    return r;
}

ZDRequestResponseJoinLinkAsUser* UserJoin(const QString& key, const QString& pin = {}, bool saml = false)
{
    auto* r = new ZDRequestResponseJoinLinkAsUser;
    r->portal = QStringLiteral("https://portal.example");
    r->roomKey = key;
    r->extra = pin;
    r->userName = QStringLiteral("ann");
    r->password = QStringLiteral("secret");
    r->muteMicrophone = true;
    r->flag5 = saml;
    return r;
}

}  // namespace

class ZDBridgeRoomLinkTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        ZDBridgeTestUseHome(home);
        ZDGetBridgeDelays().joinAsUserMs = 20;
        ZDGetBridgeDelays().joinAsUserSamlMs = 40;
        ZDCustomizationManager::SetEnabledFeatures(0xffff);
    }

    void init()
    {
        ZivraClientFakeReset();
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"), QString());
    }

    // The guest record in the library's layout, the mute states given before it, one answer
    // with the mapped link error, and nothing for a second result of the same join.
    void GuestJoinRecordAndOneAnswer()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(GuestJoin(QStringLiteral("https://portal.example"), QStringLiteral("KEY;1%2"),
                              QStringLiteral("Zo\u00eb \u00d8"), QStringLiteral("12345678901234567")));
        const auto sent = Soaps(57);
        QCOMPARE(sent.size(), size_t(1));
        const Bytes& b = sent[0].bytes;
        QCOMPARE(b.size(), size_t(646));
        QCOMPARE(WordOf(b, 4), 0u);
        QCOMPARE(TextOf(b, 8), QByteArray("https://portal.example"));
        QCOMPARE(TextOf(b, 265), QByteArray("KEY;1%2"));
        QCOMPARE(QString::fromUtf8(TextOf(b, 393)), QStringLiteral("Zo\u00eb \u00d8"));
        QCOMPARE(TextOf(b, 521), QByteArray("1234567890123456"));  // 16 characters at most
        QCOMPARE(WordOf(b, 538), 2u);
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO).at(0).bytes, Bytes{1});
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN).at(0).bytes, Bytes{0});
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT).at(0).bytes, Bytes{1});
        QVERIFY(Logged(QStringLiteral("muteCamera =1")));

        // Progress reports (result 0) answer nothing.
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(0));
        QVERIFY(gui.answers.empty());
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1004));
        auto answers = gui.Of<ZDRequestResponseJoinLinkAsGuest>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->linkError, 6);
        QCOMPARE(answers[0]->guestName, QStringLiteral("Zo\u00eb \u00d8"));
        QCOMPARE(answers[0]->roomPin, QStringLiteral("12345678901234567"));  // the copy keeps the PIN
        // The GUI deletes the answer; a late result and a late SOAP answer of the same join touch
        // nothing (the sanitizer build would report a use after free).
        gui.Clear();
        Bytes late = Soap(57, 1, 1800);
        Put(late, 1796, 5);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, late);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1004));
        QVERIFY(gui.answers.empty());
        QVERIFY(Logged(QStringLiteral("Error handling wont work with legacy guest link")));
    }

    void LinkErrors_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("soapError");  // the guest answer's error word before the result
        QTest::addColumn<int>("expected");   // -1: no answer
        QTest::newRow("success") << 0 << 0 << -1;
        QTest::newRow("proxy credentials") << 407 << 0 << 8;
        QTest::newRow("PIN") << 1004 << 0 << 6;
        QTest::newRow("1005") << 1005 << 0 << 4;
        QTest::newRow("1017") << 1017 << 0 << 7;
        QTest::newRow("other") << 12 << 0 << 1;
        QTest::newRow("1020 takes the stored error") << 1020 << 9 << 9;
        QTest::newRow("1020 without a stored error") << 1020 << 0 << -1;
    }

    void LinkErrors()
    {
        QFETCH(int, result);
        QFETCH(int, soapError);
        QFETCH(int, expected);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(GuestJoin(QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("n")));
        if (soapError) {
            Bytes answer = Soap(57, 1, 1800);
            Put(answer, 1796, soapError);
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer);
        }
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(result));
        auto answers = gui.Of<ZDRequestResponseJoinLinkAsGuest>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        if (expected < 0) {
            QVERIFY(answers.empty());
            return;
        }
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->linkError, expected);
    }

    // A reset sends nothing, and forgets no held join of its own.
    void GuestResetSendsNothing()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* reset = new ZDRequestResponseJoinLinkAsGuest;
        reset->resubmitted = 1;
        gui.Request(reset);
        QVERIFY(Soaps(57).empty());
        QVERIFY(Events(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO).empty());
        QVERIFY(gui.answers.empty());
    }

    // The lookup at once, the join after the lookup's answer and the delay, the PIN as typed.
    void UserJoinLookupThenJoin()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(UserJoin(QStringLiteral("ROOMKEY"), QStringLiteral("4321")));
        const auto lookup = Soaps(59);
        QCOMPARE(lookup.size(), size_t(1));
        QCOMPARE(lookup[0].bytes.size(), size_t(136));
        QCOMPARE(TextOf(lookup[0].bytes, 8), QByteArray("ROOMKEY"));
        QVERIFY(Soaps(58).empty());

        Bytes found = Soap(59, 0, 20 + kZDEntityRecordSize);
        std::memcpy(found.data() + 20, "R-77", 4);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, found);
        auto infos = gui.Of<ZDRequestResponseUpdateConferenceInfo>(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO);
        QCOMPARE(infos.size(), size_t(1));
        QCOMPARE(infos[0]->kind, 3);
        QCOMPARE(infos[0]->text, QStringLiteral("R-77"));
        QTRY_COMPARE_WITH_TIMEOUT(Soaps(58).size(), size_t(1), 20000);
        const Bytes join = Soaps(58)[0].bytes;
        QCOMPARE(join.size(), size_t(221));
        QCOMPARE(TextOf(join, 8), QByteArray("ROOMKEY"));
        QCOMPARE(TextOf(join, 136), QByteArray("4321"));
        QCOMPARE(WordOf(join, 217), 2u);
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN).back().bytes, Bytes{1});

        Bytes refused = Soap(58, 1, 24);
        Put(refused, 20, 1004);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, refused);
        QVERIFY(Logged(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY for user with error :(1004)")));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1004));
        auto answers = gui.Of<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->joinError, 6);
        QVERIFY(answers[0]->password.isEmpty());  // the held copy never carried the password
    }

    // The signed-in user's own room by its link: the room's owner (at 284 of the answer) is the
    // user's entity, so the conference is the user's room (the controller makes the user its
    // moderator); another owner's room is not.
    void UserJoinOfTheOwnRoom()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, [](uint32_t, void* p, uint32_t) {
            auto* info = static_cast<ZivraClientPrivateRequestEntityInfo*>(static_cast<ZivraClientRequestPrivate*>(p)->record);
            std::strcpy(info->entityId, "E-1");
            return 0u;
        });
        for (const char* owner : {"E-1", "E-2"}) {
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Request(UserJoin(QStringLiteral("K")));
            Bytes found = Soap(59, 0, 20 + kZDEntityRecordSize);
            std::memcpy(found.data() + 20, "R-9", 3);
            std::memcpy(found.data() + 284, owner, 3);
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, found);
            auto infos = gui.Of<ZDRequestResponseUpdateConferenceInfo>(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO);
            QCOMPARE(infos.size(), size_t(1));
            QCOMPARE(infos[0]->text, QStringLiteral("R-9"));
            QCOMPARE(infos[0]->flag, QByteArray(owner) == "E-1");
            // The room found is the conference's: its lock goes to that room.
            const size_t locks = Soaps(30).size();
            auto* lock = new ZDRequestResponseRoomLock;
            lock->operation = 1;
            lock->locked = true;
            gui.Request(lock);
            QCOMPARE(Soaps(30).size(), locks + 1);
            QCOMPARE(TextOf(Soaps(30).back().bytes, 8), QByteArray("R-9"));
        }
    }

    // A failed lookup still goes on to the join.
    void UserJoinAfterFailedLookup()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(UserJoin(QStringLiteral("K")));
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Soap(59, 7, 24));
        QVERIFY(Logged(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY : Error")));
        QTRY_COMPARE_WITH_TIMEOUT(Soaps(58).size(), size_t(1), 20000);
    }

    // A SAML user join waits for the sign-in; the SIGNED_IN of a sign-in resumes it.
    void SamlUserJoinWaits()
    {
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"), QStringLiteral("SAML"));
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(UserJoin(QStringLiteral("K"), {}, true));
        QVERIFY(Soaps(59).empty());
        QVERIFY(Logged(QStringLiteral("joining the link as a reg user of a SAML portal")));
        // A sign-in in progress, then its SIGNED_IN.
        gui.Request(new ZDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("https://portal.example"),
                                               true, false));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, {});
        QCOMPARE(Soaps(59).size(), size_t(1));
    }

    // Each field is cut to its width; a portal with a non-ASCII host goes in its ACE form; a key,
    // or a portal that is no address, that is not ASCII is sent empty instead of as another one.
    void OddTexts()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        const QString longPortal = QStringLiteral("https://") + QString(400, QLatin1Char('p'));
        gui.Request(GuestJoin(longPortal, QString(300, QLatin1Char('k')), QString(200, QChar(0x00e9))));
        Bytes b = Soaps(57).at(0).bytes;
        QCOMPARE(TextOf(b, 8).size(), 256);
        QCOMPARE(TextOf(b, 265).size(), 127);
        QCOMPARE(TextOf(b, 393).size(), 126);  // whole two-byte characters only
        gui.Request(GuestJoin(QStringLiteral("https://p\u00e4rtal"), QStringLiteral("k\u00e9y"), QString()));
        b = Soaps(57).at(1).bytes;
        QCOMPARE(TextOf(b, 8), QByteArray("https://xn--prtal-gra"));  // the same host, as the DNS names it
        QCOMPARE(TextOf(b, 265), QByteArray());
        gui.Request(GuestJoin(QStringLiteral("p\u00e4rtal without a scheme"), QStringLiteral("k"), QString()));
        QCOMPARE(TextOf(Soaps(57).at(2).bytes, 8), QByteArray());
    }

    // Answers shorter than their records, or with no join held, are logged and change nothing.
    void ShortAndStrayAnswers()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        for (int type : {57, 58, 59}) {
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Soap(type, 0, 16));
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Soap(type, 0, 3));
        }
        Bytes shortFound = Soap(59, 0, 100);  // success, but no entity record
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, shortFound);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, Bytes{1, 2});
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO).empty());
        QVERIFY(Logged(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY without a request")));
        // Without a held user join the deferred join, when it comes due, sends nothing.
        QTRY_VERIFY_WITH_TIMEOUT(Logged(QStringLiteral("OnDelayedReqJoinAsUser")), 20000);
        gui.Settle();
        QVERIFY(Soaps(58).empty());
    }

    // A guest's first join to a portal starts with both chats off; the portal's features are
    // stored for it and used at the next guest join there.
    void GuestFeaturesPerPortal()
    {
        const QString portal = QStringLiteral("https://guest-portal.example");
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(GuestJoin(portal, QStringLiteral("k"), QStringLiteral("n")));
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(!ZDCustomizationManager::IsGroupChatEnabled());
        // Features without the private-chat id (enabled), public chat off, 16 tiles absent (off).
        Bytes features = Soap(54, 0, kZDFeaturesAnswerSize);
        Put(features, 16, 1000);
        Put(features, 20, 1);
        Put(features, 24, 10);
        features[28] = 0;
        QMetaObject::invokeMethod(&bridge, [&] { bridge.OnGotPortalFeaturesForGuest(features.data(), uint32_t(features.size())); },
                                  Qt::BlockingQueuedConnection);
        QVERIFY(ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(!ZDCustomizationManager::IsGroupChatEnabled());
        QVERIFY(!ZDCustomizationManager::Is16TilesEnabledForPortal());
        QCOMPARE(ZDZivraClientPlugIn::ReadGuestFeature(portal, QStringLiteral("PrivateChatEnabledForPortal"), false), true);
        QCOMPARE(ZDZivraClientPlugIn::ReadGuestFeature(portal, QStringLiteral("PublicChatEnabledForPortal"), true), false);
        // Another portal's guest join turns them off again; this portal's brings them back.
        gui.Request(GuestJoin(QStringLiteral("https://other.example"), QStringLiteral("k"), QStringLiteral("n")));
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        gui.Request(GuestJoin(portal, QStringLiteral("k"), QStringLiteral("n")));
        QVERIFY(ZDCustomizationManager::IsPrivateChatEnabled());
        // A failed features answer resets the portal features.
        Bytes failed = Soap(54, 28, kZDFeaturesAnswerSize);
        QMetaObject::invokeMethod(&bridge, [&] { bridge.OnGotPortalFeaturesForGuest(failed.data(), uint32_t(failed.size())); },
                                  Qt::BlockingQueuedConnection);
        QVERIFY(Logged(QStringLiteral("Portal does not support version request")));
    }

    // A user join replaces a guest join held before it: the guest copy is freed unanswered and
    // the result goes to the user join.
    void NewJoinReplacesHeld()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(GuestJoin(QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("n")));
        gui.Request(UserJoin(QStringLiteral("K2")));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1017));
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST).empty());
        auto answers = gui.Of<ZDRequestResponseJoinLinkAsUser>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->roomKey, QStringLiteral("K2"));
        QCOMPARE(answers[0]->joinError, 7);
    }

    // A sign-in in progress gives way to a guest join: it is freed (the sanitizer build reports
    // a leak otherwise) and never answered.
    void GuestJoinEndsASignInInProgress()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("https://portal.example"),
                                               true, false));
        gui.Request(GuestJoin(QStringLiteral("https://portal.example"), QStringLiteral("k"), QStringLiteral("n")));
        QVERIFY(Logged(QStringLiteral("The sign-in in progress gives way to the guest join")));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, {});
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_LOGIN).empty());
    }

    // A join from the lists, or the end of a conference, drops a link join still waiting: its
    // later result answers nothing.
    void CallOrConferenceEndDropsTheHeldJoin()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(GuestJoin(QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("n")));
        auto* join = new ZDRequestResponseCallJoinInvite;
        join->action = 3;
        gui.Request(join);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1004));
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST).empty());

        gui.Request(UserJoin(QStringLiteral("K")));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, {});
        gui.Settle();
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, RoomLinkResult(1004));
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER).empty());
    }

    // The guest version check: the portal address and client kind 2 in IN 1605.
    void GuestVersionCheck()
    {
        ZDZivraClientPlugIn bridge;
        ZDRequestResponseSoftwareUpdate request(1);
        request.text4 = QStringLiteral("https://portal.example");
        QMetaObject::invokeMethod(&bridge, [&] { bridge.HandleGuestGetVersion(&request); }, Qt::BlockingQueuedConnection);
        const auto sent = Events(ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].bytes.size(), sizeof(ZivraClientInEventClientVersionOnServer));
        QCOMPARE(TextOf(sent[0].bytes, 0), QByteArray("https://portal.example"));
        QCOMPARE(WordOf(sent[0].bytes, 260), 2u);
    }
};

QTEST_MAIN(ZDBridgeRoomLinkTest)
#include "ZDBridgeRoomLinkTest.moc"
