// Calls, joins and invitations through the bridge against the scripted fake of the client
// library: a Qt Test receiver stands in for the controller. One table of (request, the OUT events
// the library sends, the answer and the record the library got): every call, join and invite
// form; acceptance, refusal, the conference becoming active, leave and cancel, each answered once.
// Then rooms: lock, settings, listings, meeting control, a contact's owner and invitations.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <array>
#include <atomic>
#include <mutex>
#include <cstring>
#include <functional>
#include <vector>

#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/bridge/tests/ZDBridgeAbiMirror.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Out
{
    uint32_t event;
    Bytes record;
};

Bytes Words(std::initializer_list<int32_t> words, size_t size = 0)
{
    Bytes b(std::max(size, words.size() * 4));
    size_t at = 0;
    for (int32_t w : words) {
        std::memcpy(b.data() + at, &w, 4);
        at += 4;
    }
    return b;
}

// OUT 3000: service, result (a direct call's), HTTP status, request id, then a join's portal
// result and error kind.
Out PortalService(int32_t service, int32_t result, int32_t joinError = 0)
{
    const bool join = service == ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE;
    return {ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE,
            Words({service, join ? 0 : result, 200, 0, join ? result : 0, joinError}, 200)};
}

// A SOAP answer (private OUT 200900): type, error, status, request id, result, word at 20.
Out Soap(int32_t type, int32_t error, int32_t result, int32_t word20 = 0)
{
    return {ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Words({type, error, error ? 0 : 200, 0, result, word20}, 64)};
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

ZDContact Room(const QString& id, const QString& name, const QString& owner, int kind = ZDContact::KindRoom)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.ownerID = owner;
    c.kind = kind;
    return c;
}

ZDContact Member(const QString& id, const QString& name)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindMember;
    return c;
}

ZDRequestResponseCallJoinInvite* CallRequest(int action, std::vector<ZDContact> contacts, const QString& pin = {})
{
    auto* r = new ZDRequestResponseCallJoinInvite;
    r->action = action;
    for (const ZDContact& c : contacts)
        r->AddContact(c);
    r->roomPin = pin;
    r->muteMicrophone = true;
    return r;
}

class Receiver : public ZDBridgeTestReceiver
{
public:
    explicit Receiver(ZDZivraClientPlugIn* bridge) : ZDBridgeTestReceiver(bridge)
    {
        connect(bridge, &ZDZCPBase::SendPlugInRequest, this, [this](ZDRequestResponse* r) { requests.push_back(r); },
                Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::ConferenceActive, this,
                [this](QString name, bool control) { active.push_back({name, control}); }, Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::ConferenceEnded, this, [this](bool) { ++ended; }, Qt::QueuedConnection);
    }
    ~Receiver() override { qDeleteAll(requests); }
    void Send(const struct Out& out) { Out(out.event, out.record); }
    std::vector<ZDRequestResponse*> Of(int type) const { return ZDBridgeTestReceiver::Of<ZDRequestResponse>(type); }

    std::vector<ZDRequestResponse*> requests;
    std::vector<std::pair<QString, bool>> active;
    int ended = 0;
};

// The library: the user is entity "me"; the conference is named "Ann's room".
void ScriptLibrary()
{
    ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, [](uint32_t, void* p, uint32_t) {
        auto* info = static_cast<ZivraClientPrivateRequestEntityInfo*>(static_cast<ZivraClientRequestPrivate*>(p)->record);
        std::strcpy(info->entityId, "me");
        std::strcpy(info->displayName, "Ann");
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, [](uint32_t, void* p, uint32_t n) {
        if (n >= 4 + 11)
            std::strcpy(static_cast<char*>(p) + 4, "Ann's room");
        return 0u;
    });
}

struct Expected
{
    int answers = 0;        // answers of type 1013 in all
    int status = 0;         // of the last
    int outcome = 0;
    int joinResult = 0;
    int reason = 0;
    int active = -1;        // ConferenceActive: -1 none, 0 without control, 1 with
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<Out>)
Q_DECLARE_METATYPE(std::vector<ZDContact>)
Q_DECLARE_METATYPE(Expected)
using Check = std::function<void(const std::vector<ZivraClientFakeRecord>&)>;
Q_DECLARE_METATYPE(Check)

class ZDBridgeCallTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        ZDBridgeTestUseHome(home);
    }

    void init()
    {
        ZivraClientFakeReset();
        ScriptLibrary();
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
    }

    void Roads_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<std::vector<ZDContact>>("contacts");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<std::vector<Out>>("outs");
        QTest::addColumn<Expected>("expected");
        QTest::addColumn<uint32_t>("event");  // the IN event carrying the record
        QTest::addColumn<Check>("check");

        const Out active{ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}};
        const Out accepted{ZIVRA_CLIENT_OUT_EVENT_END_CALLING, {}};
        const Out declined{ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, Words({47}, 280)};
        const Out notAnswered{ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, Words({37}, 280)};
        const ZDContact bob = Member(QStringLiteral("E-bob"), QStringLiteral("Bob"));
        const ZDContact ownRoom = Room(QStringLiteral("R-1"), QStringLiteral("Ann's room"), QStringLiteral("me"));
        const ZDContact otherRoom = Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"));
        ZDContact typed = Member(QString(), QStringLiteral("sip:bob@example.org"));
        typed.externalCall = 1;
        ZDContact ipc = Room(QString(), QStringLiteral("lobby@portal.example"), QString(), ZDContact::KindInterPortalRoom);
        ZDContact ext = Room(QString(), QStringLiteral("4711"), QString(), ZDContact::KindExtensionRoom);
        ZDContact ipcWithoutAt = ipc;
        ipcWithoutAt.displayName = QStringLiteral("lobby");

        const uint32_t service = ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE;
        const Check directById = [](const std::vector<ZivraClientFakeRecord>& s) {
            QCOMPARE(s[0].bytes.size(), size_t(400));
            QCOMPARE(WordOf(s[0].bytes, 0), 0u);
            QCOMPARE(WordOf(s[0].bytes, 8), 1u);
            QCOMPARE(TextOf(s[0].bytes, 12), QByteArray("E-bob"));
            QCOMPARE(int(s[0].bytes[271]), 1);  // microphone muted
            QCOMPARE(int(s[0].bytes[270]), 0);
        };
        QTest::newRow("call accepted, then active: one answer") << 1 << std::vector<ZDContact>{bob} << QString()
            << std::vector<Out>{accepted, active} << Expected{1, 1, 3, 0, 0, 0} << service << directById;
        QTest::newRow("call declined") << 1 << std::vector<ZDContact>{bob} << QString()
            << std::vector<Out>{declined, accepted} << Expected{1, 1, 1, 0, 0, -1} << service << directById;
        QTest::newRow("call not answered") << 1 << std::vector<ZDContact>{bob} << QString()
            << std::vector<Out>{notAnswered, accepted} << Expected{1, 1, 2, 0, 0, -1} << service << directById;
        QTest::newRow("call refused by the portal") << 1 << std::vector<ZDContact>{bob} << QString()
            << std::vector<Out>{PortalService(0, 1001), accepted} << Expected{1, 2, 2, 0, 14, -1} << service << directById;
        QTest::newRow("call to a typed address") << 1 << std::vector<ZDContact>{typed} << QString()
            << std::vector<Out>{PortalService(0, 1000), accepted} << Expected{1, 1, 3, 0, 0, -1} << service
            << Check([](const std::vector<ZivraClientFakeRecord>& s) {
                   QCOMPARE(WordOf(s[0].bytes, 8), 3u);
                   QCOMPARE(TextOf(s[0].bytes, 141), QByteArray("sip:bob@example.org"));
                   QCOMPARE(TextOf(s[0].bytes, 12), QByteArray());
               });

        const Check joinOwn = [](const std::vector<ZivraClientFakeRecord>& s) {
            QCOMPARE(s[0].bytes.size(), size_t(288));
            QCOMPARE(WordOf(s[0].bytes, 0), 4u);
            QCOMPARE(TextOf(s[0].bytes, 8), QByteArray("R-1"));
            // Only the PIN's first 16 bytes, cut before a character that would not fit.
            QCOMPARE(TextOf(s[0].bytes, 201), QByteArray("123456789012345"));
            QCOMPARE(int(s[0].bytes[283]), 1);
        };
        QTest::newRow("join own room: active with control") << 3 << std::vector<ZDContact>{ownRoom}
            << QStringLiteral("123456789012345\u00e4") << std::vector<Out>{PortalService(4, 1000), active}
            << Expected{1, 1, 0, 0, 0, 1} << service << joinOwn;
        QTest::newRow("join another's room: active without control") << 3 << std::vector<ZDContact>{otherRoom} << QString()
            << std::vector<Out>{PortalService(4, 1000), active} << Expected{1, 1, 0, 0, 0, 0} << service
            << Check([](const std::vector<ZivraClientFakeRecord>& s) { QCOMPARE(TextOf(s[0].bytes, 8), QByteArray("R-2")); });
        QTest::newRow("join a locked room: refused") << 3 << std::vector<ZDContact>{otherRoom} << QString()
            << std::vector<Out>{PortalService(4, 1004, 4), active} << Expected{1, 2, 0, 3, 0, 0} << service << Check();
        QTest::newRow("join with a wrong PIN: refused") << 3 << std::vector<ZDContact>{otherRoom} << QStringLiteral("1")
            << std::vector<Out>{PortalService(4, 1005, 6)} << Expected{1, 2, 0, 2, 0, -1} << service << Check();
        QTest::newRow("join by extension") << 3 << std::vector<ZDContact>{ext} << QStringLiteral("99")
            << std::vector<Out>{PortalService(4, 1000), active} << Expected{1, 1, 0, 0, 0, 1} << service
            << Check([](const std::vector<ZivraClientFakeRecord>& s) {
                   QCOMPARE(s[0].bytes.size(), size_t(400));
                   QCOMPARE(TextOf(s[0].bytes, 137), QByteArray("4711"));
                   QCOMPARE(TextOf(s[0].bytes, 201), QByteArray("99"));
               });
        const Check joinIpc = [](const std::vector<ZivraClientFakeRecord>& s) {
            QCOMPARE(s[0].bytes.size(), size_t(612));
            QCOMPARE(WordOf(s[0].bytes, 0), 56u);
            QCOMPARE(TextOf(s[0].bytes, 8), QByteArray("lobby"));
            QCOMPARE(TextOf(s[0].bytes, 268), QByteArray("portal.example"));
            QCOMPARE(TextOf(s[0].bytes, 528), QByteArray("4242"));
            QCOMPARE(int(s[0].bytes[610]), 1);
        };
        QTest::newRow("join on another portal: active") << 3 << std::vector<ZDContact>{ipc} << QStringLiteral("4242")
            << std::vector<Out>{Soap(56, 0, 1000), active} << Expected{1, 1, 0, 0, 0, 0}
            << uint32_t(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP) << joinIpc;
        QTest::newRow("join on another portal: refused") << 3 << std::vector<ZDContact>{ipc} << QStringLiteral("4242")
            << std::vector<Out>{Soap(56, 1, 0, 7)} << Expected{1, 2, 0, 4, 0, -1}
            << uint32_t(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP) << joinIpc;
        QTest::newRow("another portal without @: empty fields") << 3 << std::vector<ZDContact>{ipcWithoutAt} << QString()
            << std::vector<Out>{Soap(56, 1, 0, 0)} << Expected{1, 2, 0, 1, 0, -1} << uint32_t(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP)
            << Check([](const std::vector<ZivraClientFakeRecord>& s) {
                   QCOMPARE(TextOf(s[0].bytes, 8), QByteArray());
                   QCOMPARE(TextOf(s[0].bytes, 268), QByteArray());
               });
    }

    // Each road: the record the library got, and exactly one answer however the library goes on.
    void Roads()
    {
        QFETCH(int, action);
        QFETCH(std::vector<ZDContact>, contacts);
        QFETCH(QString, pin);
        QFETCH(std::vector<Out>, outs);
        QFETCH(Expected, expected);
        QFETCH(uint32_t, event);
        QFETCH(Check, check);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = CallRequest(action, contacts, pin);
        gui.Request(request);
        const auto sent = ZDBridgeTestSent(event);
        QCOMPARE(sent.size(), size_t(1));
        if (check)
            check(sent);
        for (const Out& out : outs)
            gui.Send(out);
        // Late reports change nothing.
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_END_CALLING, {}});
        gui.Send(PortalService(4, 1004, 4));
        const auto answers = gui.Of(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QCOMPARE(int(answers.size()), expected.answers);
        if (expected.answers) {
            QCOMPARE(answers.back(), static_cast<ZDRequestResponse*>(request));
            QCOMPARE(request->GetStatus(), expected.status);
            QCOMPARE(request->outcome, expected.outcome);
            QCOMPARE(request->joinResult, expected.joinResult);
            QCOMPARE(request->GetReason(), expected.reason);
        }
        if (expected.active < 0) {
            QCOMPARE(gui.active.size(), size_t(0));
        } else {
            QCOMPARE(gui.active.size(), size_t(1));
            QCOMPARE(gui.active[0].first, QStringLiteral("Ann's room"));
            QCOMPARE(gui.active[0].second, expected.active == 1);
        }
    }

    // Abort: CANCEL, the abort answered at once; the call it aborts is answered once, when the
    // library ends the attempt, with outcome 4. A new call answers a still pending one as failed.
    void AbortAndReplace()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* call = CallRequest(1, {Member(QStringLiteral("E-bob"), QStringLiteral("Bob"))});
        gui.Request(call);
        auto* abort = CallRequest(2, {});
        gui.Request(abort);
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_CANCEL).size(), size_t(1));
        QCOMPARE(gui.answers.size(), size_t(1));
        QCOMPARE(gui.answers[0], static_cast<ZDRequestResponse*>(abort));
        QCOMPARE(abort->GetStatus(), 1);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_END_CALLING, {}});
        QCOMPARE(gui.answers.size(), size_t(2));
        QCOMPARE(call->outcome, 4);

        auto* first = CallRequest(3, {Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))});
        gui.Request(first);
        auto* second = CallRequest(1, {Member(QStringLiteral("E-bob"), QStringLiteral("Bob"))});
        gui.Request(second);
        QCOMPARE(gui.answers.size(), size_t(3));
        QCOMPARE(gui.answers[2], static_cast<ZDRequestResponse*>(first));
        QCOMPARE(first->GetStatus(), 2);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_END_CALLING, {}});
        QCOMPARE(gui.answers.size(), size_t(4));
        QCOMPARE(second->outcome, 3);
    }

    // Invitations go out one record per contact into the current conference (a legacy endpoint
    // by its address); without a room nothing is sent. No answer either way.
    void Invite()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        ZDContact legacy;
        legacy.kind = ZDContact::KindLegacy;
        legacy.displayName = QStringLiteral("h323:10.0.0.9");
        gui.Request(CallRequest(6, {legacy}));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE).size(), size_t(0));
        gui.Request(CallRequest(3, {Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))}));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        gui.Request(CallRequest(6, {legacy, Member(QStringLiteral("E-cy"), QStringLiteral("Cy"))}));
        const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE);
        // The join, the room-lock search, then the two invitations.
        QCOMPARE(sent.size(), size_t(4));
        QCOMPARE(WordOf(sent[1].bytes, 0), 1u);
        QCOMPARE(TextOf(sent[1].bytes, 24), QByteArray("Bob's room"));
        QCOMPARE(WordOf(sent[2].bytes, 0), 2u);
        QCOMPARE(WordOf(sent[2].bytes, 8), 3u);
        QCOMPARE(TextOf(sent[2].bytes, 12), QByteArray("R-2"));
        QCOMPARE(TextOf(sent[2].bytes, 270), QByteArray("h323:10.0.0.9"));
        QCOMPARE(WordOf(sent[3].bytes, 8), 1u);
        QCOMPARE(TextOf(sent[3].bytes, 141), QByteArray("E-cy"));
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).size(), size_t(1));  // the join only
    }

    // Invitations while the own meeting starts go into the user's own room.
    void InviteIntoStartingOwnMeeting()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseStartMyConference);
        gui.Request(CallRequest(6, {Member(QStringLiteral("E-bo"), QStringLiteral("Bo")), Member(QStringLiteral("E-cy"), QStringLiteral("Cy"))}));
        const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE);
        QCOMPARE(sent.size(), size_t(2));
        for (size_t i = 0; i < sent.size(); ++i) {
            QCOMPARE(WordOf(sent[i].bytes, 0), uint32_t(ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE));
            QCOMPARE(TextOf(sent[i].bytes, 12), QByteArray("me"));
        }
        QCOMPARE(TextOf(sent[0].bytes, 141), QByteArray("E-bo"));
        QCOMPARE(TextOf(sent[1].bytes, 141), QByteArray("E-cy"));
    }

    // The portal's answer of the own meeting's start: success keeps the start pending for the
    // conference; a refusal, or an answer that failed on the way, answers it with status 2 and
    // reason 13, once; an answer without a pending start changes nothing.
    void OwnMeetingPortalAnswers()
    {
        const struct
        {
            int32_t error, result;
            bool refused;
        } cases[] = {{0, 1000, false}, {0, 1003, true}, {28, 0, true}};
        for (const auto& k : cases) {
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Send(Soap(7, k.error, k.result));
            QCOMPARE(gui.Of(ZD_REQUEST_TYPE_START_MY_CONFERENCE).size(), size_t(0));
            auto* start = new ZDRequestResponseStartMyConference;
            gui.Request(start);
            gui.Send(Soap(7, k.error, k.result));
            gui.Send(Soap(7, k.error, k.result));
            QCOMPARE(gui.Of(ZD_REQUEST_TYPE_START_MY_CONFERENCE).size(), size_t(k.refused ? 1 : 0));
            if (k.refused) {
                QCOMPARE(start->GetStatus(), 2);
                QCOMPARE(start->GetReason(), 13);
                continue;
            }
            gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
            QCOMPARE(gui.Of(ZD_REQUEST_TYPE_START_MY_CONFERENCE).size(), size_t(1));
            QCOMPARE(start->GetStatus(), 1);
        }
    }

    // The own meeting: START_MY_MEETING, answered when the conference is active, with control;
    // END_PROCESSING answers one that never became active as failed. Leave: LEAVE, answered by
    // the clearing instead of ConferenceEnded. Incoming call, accept and decline.
    void OwnMeetingLeaveAndIncoming()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* start = new ZDRequestResponseStartMyConference;
        gui.Request(start);
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING).size(), size_t(1));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_START_MY_CONFERENCE).size(), size_t(1));
        QCOMPARE(start->GetStatus(), 1);
        QCOMPARE(gui.active.back().second, true);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, Words({201})});
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_START_MY_CONFERENCE).size(), size_t(1));

        auto* leave = new ZDRequestResponseLeaveConference;
        gui.Request(leave);
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LEAVE).size(), size_t(1));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, {}});
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_LEAVE_CONFERENCE).size(), size_t(1));
        QCOMPARE(leave->GetStatus(), 1);
        QCOMPARE(gui.ended, 0);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, {}});
        QCOMPARE(gui.ended, 1);

        auto* never = new ZDRequestResponseStartMyConference;
        gui.Request(never);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, Words({200})});
        QCOMPARE(never->GetStatus(), 2);

        Bytes incoming(400);
        std::memcpy(incoming.data(), "J\xC3\xB6rg", 6);
        incoming[382] = 1;
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL, incoming});
        QCOMPARE(gui.requests.size(), size_t(1));
        auto* ringing = static_cast<ZDRequestResponseIncomingCall*>(gui.requests[0]);
        QCOMPARE(ringing->callerName, QStringLiteral("J\u00f6rg"));
        QVERIFY(ringing->directCall);
        QCOMPARE(ringing->endReason, 1);
        gui.Request(new ZDRequestResponseAcceptOrDeclineCall(0));
        gui.Request(new ZDRequestResponseAcceptOrDeclineCall(1));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_ANSWER).size(), size_t(1));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_DECLINE).size(), size_t(1));
    }

    // The early mute states recorded while the conference forms reach the GUI once it asks.
    void EarlyMuteStatus()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_JOINING, Words({5})});
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, Bytes{1}});
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, Bytes{1}});
        const size_t before = gui.Of(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE).size();
        auto* status = new ZDRequestResponseConferenceStartStatus;
        gui.Request(status);
        QCOMPARE(status->GetStatus(), 1);
        QVERIFY(status->micMuted && status->serverVideoMuted && !status->videoMuted);
        const auto mutes = gui.Of(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE);
        QCOMPARE(mutes.size() - before, size_t(2));
        QCOMPARE(static_cast<ZDRequestResponseSetVolumeOrMute*>(mutes[before])->kind, 4);
        QCOMPARE(static_cast<ZDRequestResponseSetVolumeOrMute*>(mutes[before + 1])->kind, 7);
    }

    // The library's start-up report that another process holds the helper port (user message
    // 104, the port as its detail) reaches the status window as message 5 with that port.
    void HelperPortHeldMessage()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, Words({ZIVRA_CLIENT_USER_MESSAGE_TYPE_HELPER_PORT_HELD, 63457}, 280)});
        const auto messages = gui.Of(ZD_REQUEST_TYPE_USER_MESSAGE);
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(static_cast<ZDRequestResponseUserMessage*>(messages[0])->messageType, 5);
        QCOMPARE(static_cast<ZDRequestResponseUserMessage*>(messages[0])->detail, 63457);
    }

    // Room lock: the record (kind 30 or 32, room at 8), the program's pending list (two requests
    // for one room leave one record, count 3, the last state), the portal's answer with the room;
    // a read without a conference sends nothing.
    void RoomLock()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        {
            ZDPendingRoomLockList* list = ZDGetPendingRoomLockList();
            std::lock_guard<std::mutex> guard(list->lock);
            qDeleteAll(list->records);
            list->records.clear();
        }
        auto lockRequest = [](int operation, bool locked, const QString& room) {
            auto* r = new ZDRequestResponseRoomLock;
            r->operation = operation;
            r->locked = locked;
            r->roomId = room;
            return r;
        };
        gui.Request(lockRequest(0, false, QString()));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE).size(), size_t(0));
        gui.Request(lockRequest(1, true, QStringLiteral("R-7")));
        gui.Request(lockRequest(1, false, QStringLiteral("R-7")));
        gui.Request(lockRequest(1, true, QStringLiteral("R-8")));
        {
            ZDPendingRoomLockList* list = ZDGetPendingRoomLockList();
            std::lock_guard<std::mutex> guard(list->lock);
            QCOMPARE(list->records.size(), 2);
            QCOMPARE(list->records[0]->roomEntityID, QStringLiteral("R-7"));
            QCOMPARE(list->records[0]->roomLockStatus, false);
            QCOMPARE(list->records[0]->useCount, 3);
        }
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(3));
        QCOMPARE(WordOf(soap[0].bytes, 0), 30u);
        QCOMPARE(WordOf(soap[1].bytes, 0), 32u);
        QCOMPARE(TextOf(soap[1].bytes, 8), QByteArray("R-7"));
        gui.Send(Soap(30, 0, 1000));
        const auto locks = gui.Of(ZD_REQUEST_TYPE_ROOM_LOCK);
        QCOMPARE(locks.size(), size_t(1));
        QVERIFY(static_cast<ZDRequestResponseRoomLock*>(locks[0])->locked);
        QCOMPARE(static_cast<ZDRequestResponseRoomLock*>(locks[0])->roomId, QStringLiteral("R-8"));
        gui.Send(Soap(32, 1, 0));  // a failed unlock answers nothing
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_ROOM_LOCK).size(), size_t(1));
    }

    // The room settings: each handler and operation reaches the portal with its kind (or the
    // room listing, SOAP 13), the PIN cut to 16; an unknown operation or an empty room sends
    // nothing. The answers come back as settings of the same class.
    void RoomSettings_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("kind");  // 0: nothing sent
        for (auto row : std::vector<std::array<int, 5>>{{ZD_REQUEST_TYPE_ROOM_URL_SETTING, 40, 41, 13, 0},
                                                        {ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, 43, 44, 45, 0},
                                                        {ZD_REQUEST_TYPE_ROOM_PIN, 27, 28, 13, 0},
                                                        {ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN, 46, 47, 0, 0},
                                                        {ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN, 48, 49, 13, 0}})
            for (int operation = 0; operation <= 3; ++operation)
                QTest::addRow("%d op %d", row[0], operation) << row[0] << operation << row[1 + operation];
    }
    void RoomSettings()
    {
        QFETCH(int, type);
        QFETCH(int, operation);
        QFETCH(int, kind);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto make = [type]() -> ZDRequestResponseRoomSetting* {
            switch (type) {
            case ZD_REQUEST_TYPE_ROOM_URL_SETTING: return new ZDRequestResponseRoomUrlSetting;
            case ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING: return new ZDRequestResponseRoomWebcastUrlSetting;
            case ZD_REQUEST_TYPE_ROOM_PIN: return new ZDRequestResponseRoomPinSetting;
            case ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN: return new ZDRequestResponseRoomWebcastPinSetting;
            default: return new ZDRequestResponseRoomModeratorPinSetting;
            }
        };
        ZDRequestResponseRoomSetting* empty = make();
        gui.Request(empty);
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(0));
        ZDRequestResponseRoomSetting* request = make();
        request->roomId = QStringLiteral("R-5");
        request->operation = operation;
        request->value = QStringLiteral("12345678901234567890");
        gui.Request(request);
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(kind ? 1 : 0));
        if (!kind)
            return;
        QCOMPARE(int(WordOf(soap[0].bytes, 0)), kind);
        QCOMPARE(TextOf(soap[0].bytes, 8), QByteArray("R-5"));
        if (kind == 27 || kind == 46 || kind == 48)
            QCOMPARE(TextOf(soap[0].bytes, 137), QByteArray("1234567890123456"));
        if (kind == 13)
            return;
        gui.Send(Soap(kind, 0, 1000));
        std::vector<ZDRequestResponse*> answers;
        for (ZDRequestResponse* r : gui.answers)
            if (r->GetType() == type)
                answers.push_back(r);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(static_cast<ZDRequestResponseRoomSetting*>(answers[0])->operation, operation);
    }

    // Reading a room's PINs goes through the room listing: an existing PIN comes back as a mask
    // of 8 to 17 "@", never the PIN; the URL as it stands; a contact's rooms under the window's id.
    void RoomListing()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* pin = new ZDRequestResponseRoomPinSetting;
        pin->roomId = QStringLiteral("R-5");
        pin->operation = 2;
        gui.Request(pin);
        auto* rooms = new ZDRequestResponseRoomList;
        rooms->roomId = QStringLiteral("E-bob");
        const int roomsId = rooms->GetId();
        gui.Request(rooms);
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(2));
        auto listing = [](uint32_t requestId, int count) {
            Bytes b(32 + size_t(count) * kZDEntityRecordSize);
            const Bytes head = Words({13, 0, 200, int32_t(requestId), 0, 0, count});
            std::memcpy(b.data(), head.data(), head.size());
            for (int i = 0; i < count; ++i) {
                uint8_t* e = b.data() + 32 + size_t(i) * kZDEntityRecordSize;
                std::memcpy(e, i == 0 ? "R-5" : "R-6", 4);
                std::memcpy(e + 1123, "9876", 5);
                const int32_t room = 2;
                std::memcpy(e + 260, &room, 4);
            }
            return Out{ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, b};
        };
        gui.Send(listing(WordOf(soap[0].bytes, 4), 1));
        gui.Send(listing(WordOf(soap[1].bytes, 4), 2));
        const auto pins = gui.Of(ZD_REQUEST_TYPE_ROOM_PIN);
        QCOMPARE(pins.size(), size_t(1));
        const QString mask = static_cast<ZDRequestResponseRoomPinSetting*>(pins[0])->value;
        QVERIFY2(QRegularExpression(QStringLiteral("^@{8,17}$")).match(mask).hasMatch(), qPrintable(mask));
        const auto lists = gui.Of(ZD_REQUEST_TYPE_SEARCH_ROOMS);
        QCOMPARE(lists.size(), size_t(1));
        QCOMPARE(lists[0]->GetId(), roomsId);
        QCOMPARE(static_cast<ZDRequestResponseRoomList*>(lists[0])->GetContactCount(), 2);
    }

    // A moderator's mute (35), unmute (36), video mute (38) and unmute (37) carry the conference
    // and the participant; drop is the portal-service record 3; without a participant nothing
    // goes out and the request comes back failed. A contact's owner: SOAP 15 under the
    // request's id, answered by the portal's entity.
    void ControlAndOwner()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(CallRequest(3, {Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))}));
        for (int op : {0, 1, 2, 3, 4}) {
            auto* control = new ZDRequestResponseControlMeeting(op);
            control->participantId = QStringLiteral("scip:p1@router");
            gui.Request(control);
        }
        auto* nobody = new ZDRequestResponseControlMeeting(0);
        gui.Request(nobody);
        QCOMPARE(nobody->GetStatus(), 2);
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(4));
        std::vector<uint32_t> kinds;
        for (const auto& r : soap)
            kinds.push_back(WordOf(r.bytes, 0));
        QCOMPARE(kinds, (std::vector<uint32_t>{35, 36, 38, 37}));
        QCOMPARE(soap[0].bytes.size(), size_t(268));
        QCOMPARE(TextOf(soap[0].bytes, 8), QByteArray("R-2"));
        QCOMPARE(TextOf(soap[0].bytes, 137), QByteArray("scip:p1@router"));
        const auto service = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE);
        QCOMPARE(WordOf(service.back().bytes, 0), 3u);
        QCOMPARE(TextOf(service.back().bytes, 137), QByteArray("scip:p1@router"));

        auto* owner = new ZDRequestResponseGetContactOwner;
        owner->contact.ownerID = QStringLiteral("E-boss");
        gui.Request(owner);
        const auto asked = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).back();
        QCOMPARE(WordOf(asked.bytes, 0), 15u);
        QCOMPARE(int(WordOf(asked.bytes, 4)), owner->GetId());
        QCOMPARE(TextOf(asked.bytes, 8), QByteArray("E-boss"));
        Bytes answer(32 + kZDEntityRecordSize);
        const Bytes head = Words({15, 0, 200, owner->GetId(), 1000});
        std::memcpy(answer.data(), head.data(), head.size());
        std::memcpy(answer.data() + 32, "E-boss", 7);
        std::memcpy(answer.data() + 32 + 393, "The Boss", 9);
        gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer});
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_GET_CONTACT_OWNER).size(), size_t(1));
        QCOMPARE(owner->owner.displayName, QStringLiteral("The Boss"));
    }

    // Invitation text (SOAP 51 for the room, else the conference) and a scheduled meeting (50
    // with its flag byte); their answers carry body, subject and link.
    void Invitations()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* text = new ZDRequestResponseInviteContent(7);
        text->roomId = QStringLiteral("R-5");
        gui.Request(text);
        auto* scheduled = new ZDRequestResponseInviteContent(7);
        scheduled->mode = 3;
        scheduled->scheduledMeeting = true;
        gui.Request(scheduled);
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(2));
        QCOMPARE(WordOf(soap[0].bytes, 0), 51u);
        QCOMPARE(TextOf(soap[0].bytes, 8), QByteArray("R-5"));
        QCOMPARE(soap[1].bytes.size(), size_t(12));
        QCOMPARE(WordOf(soap[1].bytes, 0), 50u);
        QCOMPARE(int(soap[1].bytes[8]), 1);
        Bytes content = Soap(51, 0, 1000).record;
        content.resize(3100);
        std::memcpy(content.data() + 20, "Join me \xE2\x86\x92 here", 16);
        std::memcpy(content.data() + 1520, "Invitation", 11);
        gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, content});
        Bytes meeting = Soap(50, 0, 1000).record;
        meeting.resize(3400);
        std::memcpy(meeting.data() + 42, "Scheduled", 10);
        std::memcpy(meeting.data() + 3042, "https://portal.example/s/1", 27);
        gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, meeting});
        const auto answers = gui.Of(ZD_REQUEST_TYPE_INVITE_CONTENT);
        QCOMPARE(answers.size(), size_t(2));
        auto* first = static_cast<ZDRequestResponseInviteContent*>(answers[0]);
        QCOMPARE(first->body, QStringLiteral("Join me \u2192 here"));
        QCOMPARE(first->subject, QStringLiteral("Invitation"));
        QCOMPARE(first->caller, 7);
        QCOMPARE(static_cast<ZDRequestResponseInviteContent*>(answers[1])->text, QStringLiteral("https://portal.example/s/1"));
    }
    // An invitation of the calendar button (caller 4) for the user's room waits on the room's
    // listing (SOAP 13) for its link: a listing without the room answers as a room without a
    // link (the window offers to make one), a failed listing fails the invitation; neither
    // leaves the button without an answer.
    void InvitationWhoseRoomIsNotListed()
    {
        for (int error : {0, 5}) {
            ZivraClientFakeReset();
            ScriptLibrary();
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            auto* invite = new ZDRequestResponseInviteContent(4);
            invite->roomId = QStringLiteral("me");
            invite->mode = 1;
            gui.Request(invite);
            const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
            QCOMPARE(soap.size(), size_t(1));
            QCOMPARE(WordOf(soap[0].bytes, 0), 13u);
            Bytes listing = Words({13, error, error ? 0 : 200, int32_t(WordOf(soap[0].bytes, 4)), error ? 0 : 1000, 0, 0}, 64);
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, listing});
            const auto answers = gui.Of(ZD_REQUEST_TYPE_INVITE_CONTENT);
            QCOMPARE(answers.size(), size_t(1));
            auto* answer = static_cast<ZDRequestResponseInviteContent*>(answers[0]);
            QCOMPARE(answer->caller, 4);
            if (error == 0) {
                QCOMPARE(answer->GetStatus(), 1);
                QCOMPARE(answer->settingCleared, 1);
            } else {
                QCOMPARE(answer->GetStatus(), 2);
            }
        }
    }
    // Portal pages: the portal's page (SOAP 4) with the user's endpoint and the page asked for
    // appended, and with the portal's moderator page (feature 5) the moderator page (SOAP 62)
    // for the conference. Only web addresses are opened; the address, which carries an access
    // key, is logged by its scheme and host only.
    void PortalPages()
    {
        QStringList opened;
        ZDZivraClientPlugIn::SetUrlOpener([&opened](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_EID, [](uint32_t, void* p, uint32_t n) {
            std::strncpy(static_cast<char*>(p), "EID-1", n);
            return 0u;
        });
        {
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Request(new ZDRequestResponsePortalURLNav(0));
            QCOMPARE(WordOf(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).back().bytes, 0), 4u);
            Bytes page = Soap(4, 0, 0).record;
            page.resize(400);
            std::memcpy(page.data() + 16, "https://portal.example/flex.html?key=K3y-s3cret", 48);
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, page});
            gui.Request(new ZDRequestResponsePortalURLNav(1));
            Bytes script = page;
            std::memcpy(script.data() + 16, "javascript:alert(1)//?key=K3y-s3cret\0", 38);
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, script});
            // The account page (Manage Account): the portal's page opened on its home.
            gui.Request(new ZDRequestResponsePortalURLNav(1));
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, page});

            // A features answer with the moderator page, then the conference's moderator page.
            Bytes features = Words({54, 0, 200, 0, 1000, 1, 5, 1}, kZDFeaturesAnswerSize);
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, features});
            QVERIFY(bridge.PortalSupportsHtml5ModeratorUrl());
            gui.Request(CallRequest(3, {Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))}));
            gui.Request(new ZDRequestResponsePortalURLNav(0));
            const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
            QCOMPARE(WordOf(soap.back().bytes, 0), 62u);
            QCOMPARE(TextOf(soap.back().bytes, 8), QByteArray("R-2"));
            Bytes moderator = Soap(62, 0, 1000).record;
            moderator.resize(400);
            std::memcpy(moderator.data() + 20, "https://portal.example/moderator?token=T0k-s3cret", 50);
            gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, moderator});
        }
        ZDZivraClientPlugIn::SetUrlOpener(nullptr);
        QCOMPARE(opened, (QStringList{QStringLiteral("https://portal.example/flex.html?key=K3y-s3cret&eid=EID-1&open=controlMeeting"),
                                      QStringLiteral("https://portal.example/flex.html?key=K3y-s3cret&eid=EID-1&open=home"),
                                      QStringLiteral("https://portal.example/moderator?token=T0k-s3cret")}));
        for (const auto& r : ZivraClientFakeRecords())
            if (r.kind == ZIVRA_FAKE_LOG) {
                const std::string line(r.bytes.begin(), r.bytes.end());
                QVERIFY2(line.find("s3cret") == std::string::npos, line.c_str());
            }
    }
    // In conference in a room joined from the contacts: the owner's own room (the user's own
    // entry, "me") makes the call window offer the room lock; another's room does not; a
    // conference whose room is not known yet asks for its ID instead.
    void OwnRoomJoinedFromTheContactsOffersTheLock()
    {
        const Out inConference{ZIVRA_CLIENT_OUT_EVENT_CALL_STATE, Words({ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE}, 4)};
        for (const ZDContact& room : {Room(QStringLiteral("me"), QStringLiteral("Ann"), QStringLiteral("me")),
                                      Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))}) {
            ZivraClientFakeReset();
            ScriptLibrary();
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            QList<int> states;
            connect(&bridge, &ZDZivraClientPlugIn::UpdateLockRoomButton, &gui, [&states](int s) { states.append(s); },
                    Qt::QueuedConnection);
            gui.Request(CallRequest(3, {room}));
            gui.Send(inConference);
            QCoreApplication::processEvents();
            QCOMPARE(states, room.entityID == QLatin1String("me") ? QList<int>{3} : QList<int>{});
        }
        ZivraClientFakeReset();
        ScriptLibrary();
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        QList<int> states;
        connect(&bridge, &ZDZivraClientPlugIn::UpdateLockRoomButton, &gui, [&states](int s) { states.append(s); },
                Qt::QueuedConnection);
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, [](uint32_t, void* p, uint32_t n) {
            const int32_t value = ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE;
            if (n >= 4)
                std::memcpy(p, &value, 4);
            return 0u;
        });
        gui.Send(inConference);
        QCoreApplication::processEvents();
        QVERIFY(states.isEmpty());
        int asked = 0;
        for (const auto& r : ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP))
            asked += WordOf(r.bytes, 0) == 52 ? 1 : 0;
        QCOMPARE(asked, 1);
    }
    // A join by extension asks for the conference's ID once the library is in the conference
    // (SOAP 52), not before; a failed answer asks again later (the retry shortened).
    void ConferenceIdAfterAJoinByExtension()
    {
        ZDGetBridgeDelays().conferenceIdMs = 0;
        std::atomic<int32_t> state{3};
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, [&state](uint32_t, void* p, uint32_t n) {
            const int32_t value = state.load();
            if (n >= 4)
                std::memcpy(p, &value, 4);
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        ZDContact ext = Room(QString(), QStringLiteral("4711"), QString(), ZDContact::KindExtensionRoom);
        gui.Request(CallRequest(3, {ext}));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        auto asked = [] {
            int n = 0;
            for (const auto& r : ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP))
                n += WordOf(r.bytes, 0) == 52 ? 1 : 0;
            return n;
        };
        QCOMPARE(asked(), 0);
        state = ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE;
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        QCOMPARE(asked(), 1);
        gui.Send(Soap(52, 1, 0));
        QTRY_COMPARE(asked(), 2);
        ZDGetBridgeDelays().conferenceIdMs = 2000;
    }
    // The records the library gets, read by the client API's ctypes mirror (written from the
    // interface's tables): the portal-service heads of a call, a join (its short form) and an
    // invitation, the portal request heads of a join on another portal and a moderator's mute,
    // the data-cache commands of the first contacts.
    void RecordsReadByTheApiMirror()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(CallRequest(1, {Member(QStringLiteral("E-bob"), QStringLiteral("Bob"))}));
        gui.Request(CallRequest(3, {Room(QStringLiteral("R-2"), QStringLiteral("Bob's room"), QStringLiteral("E-bob"))}));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        gui.Request(CallRequest(6, {Member(QStringLiteral("E-cy"), QStringLiteral("Cy"))}));
        auto* mute = new ZDRequestResponseControlMeeting(0);
        mute->participantId = QStringLiteral("scip:p1@router");
        gui.Request(mute);
        ZDContact ipc = Room(QString(), QStringLiteral("lobby@portal.example"), QString(), ZDContact::KindInterPortalRoom);
        gui.Request(CallRequest(3, {ipc}));
        gui.Request(new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS));
        QJsonArray records;
        for (const auto& r : ZivraClientFakeRecords()) {
            const char* name = r.number == ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE            ? "ZivraClientInEventPortalService"
                               : r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP          ? "ZivraClientPrivateInEventZcsoap"
                               : r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE ? "ZivraClientPrivateInEventPortalDataCache"
                                                                                             : nullptr;
            if (r.kind == ZIVRA_FAKE_EVENT && name)
                records.append(ZDMirrorEntry(name, r));
        }
        QStringList lines;
        QString error;
        QVERIFY2(ZDReadWithAbiMirror(records,
                                     QStringLiteral("    head = [getattr(r, f[0]) for f in t._fields_[:2] if not f[0].startswith('param')]\n"
                                                    "    print(name[len('ZivraClient'):], len(raw), *head)\n"),
                                     &lines, &error),
                 qPrintable(error));
        // The request numbers differ from record to record; the rest is fixed.
        QStringList shapes;
        QSet<QString> numbers;
        for (const QString& line : lines) {
            const QStringList w = line.split(QLatin1Char(' '));
            shapes << (w.size() == 4 && w[0] != QStringLiteral("PrivateInEventPortalDataCache") ? w.mid(0, 3).join(QLatin1Char(' ')) : line);
            if (w.size() == 4 && w[0] != QStringLiteral("PrivateInEventPortalDataCache") && w[3] != QStringLiteral("0"))
                numbers << w[3];
        }
        QCOMPARE(shapes, (QStringList{
                             "InEventPortalService 400 0",   // the call
                             "InEventPortalService 288 4",   // the join, short form
                             "InEventPortalService 400 1",   // the room-lock search
                             "InEventPortalService 400 2",   // the invitation
                             "PrivateInEventZcsoap 268 35",  // the moderator's mute
                             "PrivateInEventZcsoap 612 56",  // the join on another portal
                             "PrivateInEventPortalDataCache 12 4",
                             "PrivateInEventPortalDataCache 12 4",
                             "PrivateInEventPortalDataCache 140 1",
                             "PrivateInEventPortalDataCache 140 1",
                         }));
        QCOMPARE(numbers.size(), 5);  // every record but the search's carries a number of its own
    }
};

QTEST_GUILESS_MAIN(ZDBridgeCallTest)
#include "ZDBridgeCallTest.moc"
