// Signing in through the bridge and the real client library, a receiver in place of the
// controller: the test portal over TLS (its authority in the library's trust bundle), the
// manager peer behind stunnel, and the failures a user meets (wrong password, closed port, a
// portal certificate outside the trust bundle, a redirected portal, a web proxy that refuses
// the user); a room joined at the conference peer and left. Peers are started once for the
// suite; the test skips without stunnel4, openssl or the portal's python3-spyne, and the
// web-proxy case without squid.
#include <QDir>
#include <QDirIterator>
#include <QFileDevice>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/bridge/tests/ZDBridgeLibraryHarness.h"
#include "tests/peers/KemTestCertificates.h"
#include "tests/peers/KemTestPath.h"

namespace {

using namespace zd_bridge_library_test;

// The endpoint registered with the manager (OUT 400 with 1): the manager may bind the user.
std::atomic<int> g_registered{0};
// The library's report, six seconds after its start, that nothing stored lets it sign in.
std::atomic<int> g_noCredential{0};
// The library's calling indications (OUT 800).
std::atomic<int> g_calling{0};
const char kAccessKey[] = "Pak-7Ue2";

}  // namespace

class ZDBridgeSignInLibraryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    QString dir;
    Peer manager, tunnel, portal, plainPortal, selfSignedPortal;
    quint16 tlsPort = 0;
    bool ready = false;
    ZDZivraClientPlugIn* bridge = nullptr;
    Receiver* gui = nullptr;
    // The display the library's video windows open on while in a conference (none: -1).
    KemPeerProcess xvfb;
    int display = -1;
    const QString password = QStringLiteral("p\u00e4ssw\u00f6rd\u20ac");

    void ScriptPortal(Peer& peer)
    {
        for (const QString& line : PortalSignInScript(tlsPort, QLatin1String(kAccessKey)))
            QVERIFY(peer.Command(line));
    }

    // The answer to the sign-in request `id` (the request object itself, sent back), if it came.
    ZDRequestResponseLogin* LoginAnswer(int id) const
    {
        for (const auto& login : gui->logins)
            if (login->GetId() == id)
                return login.get();
        return nullptr;
    }

    // One sign-in through the bridge, answered by its own answer: a sign-in answer the bridge
    // sends on its own (the start's report, an earlier request's late one) is not this one's.
    // The manager binds the user to each registration of the endpoint seen meanwhile.
    ZDRequestResponseLogin* SignIn(const QString& portalAddress, const QString& secret, bool acceptUnverified, int seconds)
    {
        g_registered = 0;
        auto* login = new ZDRequestResponseLogin(QStringLiteral("ann"), secret, portalAddress, true, false);
        login->acceptUnverifiedCertificate = acceptUnverified;
        const int id = login->GetId();
        gui->Request(login);
        ZDRequestResponseLogin* answer = nullptr;
        QElapsedTimer waited;
        waited.start();
        while (!(answer = LoginAnswer(id)) && waited.elapsed() < seconds * 1000) {
            QTest::qWait(20);
            if (g_registered.exchange(0))
                manager.process.write("zcap BindUser Username=ann Challenge=c1\n");
        }
        return answer;
    }

    // The last answer of a type the GUI side has had (null: none).
    template <class Answer>
    Answer* LastOf(int type) const
    {
        for (auto it = gui->others.rbegin(); it != gui->others.rend(); ++it)
            if ((*it)->GetType() == type)
                return static_cast<Answer*>(*it);
        return nullptr;
    }

    // The status page as the configuration window asks for it: its secure-connection state.
    int StatusPageSecureConnection()
    {
        auto* request = new ZDRequestResponseGetOrUpdateConfiguration;
        request->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS;
        const int id = request->GetId();
        gui->Request(request);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            for (ZDRequestResponse* r : gui->others)
                if (r->GetType() == ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION && r->GetId() == id)
                    return static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(r)->secureConnection;
            QTest::qWait(20);
        }
        return -1;
    }

    // The answers the GUI side has had to request `id`, in order.
    template <class Answer>
    std::vector<Answer*> AnswersTo(int id) const
    {
        std::vector<Answer*> found;
        for (ZDRequestResponse* r : gui->others)
            if (r->GetId() == id)
                found.push_back(static_cast<Answer*>(r));
        return found;
    }

    void SignOut()
    {
        const int before = gui->signedOut;
        gui->Request(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
        QTRY_VERIFY_WITH_TIMEOUT(gui->signedOut > before, 30000);
    }

private slots:
    void initTestCase()
    {
        UseSuiteHome(home);
        if (!HaveTlsTools())
            QSKIP("stunnel4 or openssl is not installed");
        // An X server of its own, named before the library starts any thread. Settings from
        // memory: dconf would reach a session bus launched for that display, whose end with the
        // server (exit-on-close) would end the test with SIGTERM.
        qputenv("GSETTINGS_BACKEND", "memory");
        if (QFile::exists(QStringLiteral("/usr/bin/Xvfb"))) {
            display = ZDTestStartXvfb(&xvfb, "640x480x24");
            if (display >= 0)
                qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
        }
        dir = home.filePath(QStringLiteral("pki"));
        // And a certificate for 127.0.0.1 that signs itself.
        QVERIFY(MakeTestAuthority(home, dir,
                                  QStringLiteral("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=127.0.0.1' "
                                                 "-addext subjectAltName=IP:127.0.0.1 -keyout self.key -out self.pem")));

        QVERIFY(manager.Start(QString::fromUtf8(ZD_EMCP_PEER), {}));
        std::vector<TunnelService> tunnelled{{QStringLiteral("emcp"), manager.port}};
        QVERIFY(StartTunnel(tunnel, dir, tunnelled));
        tlsPort = tunnelled[0].accept;
        const QString tls = QStringLiteral("--tls");
        // The TLS portal also answers plain http on its port: an http address of it can be
        // redirected to the same address over https.
        if (!portal.Start(QString::fromUtf8(ZD_PORTAL_PEER),
                          {tls, dir + "/server.pem", dir + "/server.key", QStringLiteral("--print-auth"), QStringLiteral("--plain-too")}))
            QSKIP("the test portal did not start (python3-spyne missing?)");
        QVERIFY(plainPortal.Start(QString::fromUtf8(ZD_PORTAL_PEER), {}));
        QVERIFY(selfSignedPortal.Start(QString::fromUtf8(ZD_PORTAL_PEER), {tls, dir + "/self.pem", dir + "/self.key"}));
        ScriptPortal(portal);
        ScriptPortal(plainPortal);
        ScriptPortal(selfSignedPortal);

        ZDZivraClientPlugIn::SetOutObserver([](bool isPrivate, uint32_t event, const void* param, uint32_t size) {
            if (qEnvironmentVariableIntValue("ZD_TRACE_OUT")) {
                int32_t first = 0;
                if (param && size >= 4)
                    std::memcpy(&first, param, 4);
                qInfo("OUT %s %u size %u first %d", isPrivate ? "private" : "public", event, size, first);
            }
            if (isPrivate && event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL)
                g_noCredential = 1;
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_CALLING)
                g_calling.fetch_add(1);
            if (ReportsRegistered(isPrivate, event, param, size))
                g_registered = 1;
        });
        bridge = new ZDZivraClientPlugIn;
        gui = new Receiver(bridge);
        // The start's report comes once, six seconds on, when no sign-in is under way: taken here,
        // it cannot fail a sign-in of a case with reason 15. The login window would ask (15).
        QTRY_VERIFY_WITH_TIMEOUT(g_noCredential.load() && !gui->logins.empty(), 30000);
        QCOMPARE(gui->logins.back()->GetStatus(), 2);
        QCOMPARE(gui->logins.back()->GetReason(), 15);
        gui->logins.clear();
        ready = true;
    }

    void cleanupTestCase()
    {
        // The bridge first: what it sends while it stops still reaches the receiver.
        delete bridge;
        QCoreApplication::processEvents();
        delete gui;
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        if (tunnel.process.state() != QProcess::NotRunning)
            tunnel.process.terminate();
        xvfb.Terminate();
    }

    // A sign-in over TLS is answered once with status 1 and the secure flag; the manager saw the
    // endpoint register; the portal received the password in UTF-8, and the portal-password
    // update sends the very same bytes. Sign-out clears the last sign-in, which an outside
    // reader finds in the INI file, and no file of the user's folders holds the password.
    void SignsInOverTls()
    {
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(portal.port);
        ZDRequestResponseLogin* answer = SignIn(address, password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 1);
        QVERIFY(answer->secure);
        QCOMPARE(answer->password, QStringLiteral("xxxxxx"));
        // The endpoint's registration, as the manager printed it.
        QVERIFY2(manager.Seen(QStringLiteral("Notification Join Version=TAG_ZD_3_6_16_0002")) >= 0,
                 qPrintable(manager.lines.join(QLatin1Char('\n'))));
        const int auth = portal.Seen(QStringLiteral("auth ann:"));
        QVERIFY2(auth >= 0, qPrintable(portal.lines.join(QLatin1Char('\n'))));
        QCOMPARE(portal.lines[auth], QStringLiteral("auth ann:") + password);

        const int mark = portal.lines.size();
        QMetaObject::invokeMethod(bridge, [this] { bridge->HandlePortalPassword(password); }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(QStringLiteral("request UpdatePasswordRequest"), mark) >= 0, 30000);
        const QString update = portal.lines[portal.Seen(QStringLiteral("request UpdatePasswordRequest"), mark)];
        QVERIFY2(update.contains(QStringLiteral("\"password\": \"") + password + QLatin1Char('"')), qPrintable(update));
        QTRY_VERIFY_WITH_TIMEOUT(!gui->others.empty() && [this] {
            for (ZDRequestResponse* r : gui->others)
                if (r->GetType() == ZD_REQUEST_TYPE_PORTAL_PASSWORD)
                    return true;
            return false;
        }(), 30000);

        // The first contacts after the sign-in: the user's 1,200 contacts (the user, "e1", among
        // them) and 3 rooms from the portal, paged through the library's data cache, in one
        // answer that counts the user without listing it.
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"SearchMyContactsRequest\", \"page\": {\"prefix\": \"e\", \"count\": 1200}}")));
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"SearchByEntityIDRequest\", \"page\": {\"prefix\": \"r\", \"count\": 3, \"type\": \"Room\"}}")));
        // First with the rooms held at the portal past the (shortened) time-out: the list comes
        // with what arrived, once; the portal's late answer changes nothing.
        QVERIFY(portal.Command(QStringLiteral("{\"hold\": \"SearchByEntityIDRequest\"}")));
        const int heldMark = portal.lines.size();
        ZDGetBridgeDelays().firstContactsMs = 2000;
        auto* partial = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        const int partialId = partial->GetId();
        gui->Request(partial);
        auto answersOf = [this](int id) { return AnswersTo<ZDRequestResponseBuddyList>(id); };
        QTRY_COMPARE_WITH_TIMEOUT(answersOf(partialId).size(), size_t(1), 30000);
        ZDGetBridgeDelays().firstContactsMs = 10000;
        QCOMPARE(answersOf(partialId)[0]->GetStatus(), 1);
        QCOMPARE(answersOf(partialId)[0]->roomCount, 0);
        QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(QStringLiteral("held SearchByEntityIDRequest"), heldMark) >= 0, 30000);
        QVERIFY(portal.Command(QStringLiteral("{\"release\": \"SearchByEntityIDRequest\"}")));
        QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(QStringLiteral("request SearchByEntityIDRequest"), heldMark) >= 0, 30000);

        // The whole list: 24 pages may take longer than the 10 s time-out on a loaded machine,
        // which would answer with the part that came (the case above).
        ZDGetBridgeDelays().firstContactsMs = 120000;
        auto* contacts = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        const int contactsId = contacts->GetId();
        gui->Request(contacts);
        QTRY_VERIFY_WITH_TIMEOUT(!answersOf(contactsId).empty(), 150000);
        ZDGetBridgeDelays().firstContactsMs = 10000;
        ZDRequestResponseBuddyList* list = answersOf(contactsId).back();
        QCOMPARE(list->GetStatus(), 1);
        QCOMPARE(list->contactCount, 1200);
        QCOMPARE(list->roomCount, 3);
        QCOMPARE(list->GetContactCount(), 1199 + 3);
        for (const ZDContact& c : list->contacts)
            QVERIFY(c.entityID != QStringLiteral("e1"));
        QCOMPARE(answersOf(partialId).size(), size_t(1));

        // A directory search of 1,200 matches with the limit of 32: one answer that ends it.
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"SearchRequest\", \"page\": {\"prefix\": \"d\", \"count\": 1200}}")));
        auto* search = new ZDRequestResponseContactSearch;
        search->searchText = QStringLiteral("d");
        const int searchId = search->GetId();
        gui->Request(search);
        QTRY_VERIFY_WITH_TIMEOUT(!AnswersTo<ZDRequestResponseContactSearch>(searchId).empty(), 30000);
        ZDRequestResponseContactSearch* found = AnswersTo<ZDRequestResponseContactSearch>(searchId).back();
        QVERIFY(found->firstBatch && found->lastBatch);
        QCOMPARE(found->totalAtPortal, 1200);
        QCOMPARE(found->maxResults, 32);
        QCOMPARE(found->GetContactCount(), 32);

        // A join of a locked room: the portal's fault reaches the join as its one answer.
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"JoinConferenceRequest\", \"fault\": \"Locked\", \"detail\": \"ConferenceLockedFault\"}")));
        auto* join = new ZDRequestResponseCallJoinInvite;
        join->action = 3;
        ZDContact room;
        room.entityID = QStringLiteral("R-9");
        room.displayName = QStringLiteral("Locked room");
        room.kind = ZDContact::KindRoom;
        join->AddContact(room);
        join->roomPin = QStringLiteral("0000");
        const int joinId = join->GetId();
        const int portalMark = portal.lines.size();
        gui->Request(join);
        QTRY_VERIFY_WITH_TIMEOUT(!AnswersTo<ZDRequestResponseCallJoinInvite>(joinId).empty(), 30000);
        ZDRequestResponseCallJoinInvite* joined = AnswersTo<ZDRequestResponseCallJoinInvite>(joinId).back();
        QCOMPARE(joined->GetStatus(), 2);
        QCOMPARE(joined->joinResult, 3);
        const int asked = portal.Seen(QStringLiteral("request JoinConferenceRequest"), portalMark);
        QVERIFY2(asked >= 0, qPrintable(portal.lines.join(QLatin1Char('\n'))));
        QVERIFY2(portal.lines[asked].contains(QStringLiteral("\"conferenceID\": \"R-9\"")) &&
                     portal.lines[asked].contains(QStringLiteral("\"0000\"")),
                 qPrintable(portal.lines[asked]));

        // A direct call that the callee declines: the portal takes the call, the manager rings
        // and then reports the refusal; the call is answered once, declined.
        auto* call = new ZDRequestResponseCallJoinInvite;
        call->action = 1;
        ZDContact bob;
        bob.entityID = QStringLiteral("E-bob");
        bob.displayName = QStringLiteral("Bob");
        bob.kind = ZDContact::KindMember;
        call->AddContact(bob);
        const int callId = call->GetId();
        const int callMark = portal.lines.size();
        g_calling = 0;
        gui->Request(call);
        QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(QStringLiteral("request DirectCallRequest"), callMark) >= 0, 30000);
        QVERIFY(portal.lines[portal.Seen(QStringLiteral("request DirectCallRequest"), callMark)].contains(QStringLiteral("E-bob")));
        // The manager asks for updates first: only then does the endpoint take its commands.
        manager.process.write("command StartUpdates\n");
        manager.process.write("command StartAlert Target=Bob\n");
        QTRY_VERIFY_WITH_TIMEOUT(g_calling.load() > 0, 30000);
        manager.process.write("command StopAlert ReasonCode=Rejected\n");
        auto callAnswers = [this, callId] { return AnswersTo<ZDRequestResponseCallJoinInvite>(callId); };
        QTRY_COMPARE_WITH_TIMEOUT(callAnswers().size(), size_t(1), 30000);
        QCOMPARE(callAnswers()[0]->outcome, 1);
        QCOMPARE(callAnswers()[0]->GetStatus(), 1);

        // Room settings: each create and remove reaches the portal as its request for the room,
        // and its answer comes back; lock and unlock answer with the room's state; an existing
        // PIN is read back as a mask, never the PIN.
        struct Setting
        {
            std::function<ZDRequestResponse*()> make;
            const char* element;
            int answerType;
        };
        auto setting = [](auto* r, int operation) {
            r->roomId = QStringLiteral("R-1");
            r->operation = operation;
            r->value = QStringLiteral("4321");
            return static_cast<ZDRequestResponse*>(r);
        };
        auto lock = [](bool locked) {
            auto* r = new ZDRequestResponseRoomLock;
            r->operation = 1;
            r->locked = locked;
            r->roomId = QStringLiteral("R-1");
            return static_cast<ZDRequestResponse*>(r);
        };
        const std::vector<Setting> settings = {
            {[&] { return lock(true); }, "LockRoomRequest", ZD_REQUEST_TYPE_ROOM_LOCK},
            {[&] { return lock(false); }, "UnlockRoomRequest", ZD_REQUEST_TYPE_ROOM_LOCK},
            {[&] { return setting(new ZDRequestResponseRoomUrlSetting, 0); }, "CreateRoomURLRequest", ZD_REQUEST_TYPE_ROOM_URL_SETTING},
            {[&] { return setting(new ZDRequestResponseRoomUrlSetting, 1); }, "RemoveRoomURLRequest", ZD_REQUEST_TYPE_ROOM_URL_SETTING},
            {[&] { return setting(new ZDRequestResponseRoomWebcastUrlSetting, 0); }, "CreateWebcastURLRequest", ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING},
            {[&] { return setting(new ZDRequestResponseRoomWebcastUrlSetting, 1); }, "RemoveWebcastURLRequest", ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING},
            {[&] { return setting(new ZDRequestResponseRoomPinSetting, 0); }, "CreateRoomPINRequest", ZD_REQUEST_TYPE_ROOM_PIN},
            {[&] { return setting(new ZDRequestResponseRoomPinSetting, 1); }, "RemoveRoomPINRequest", ZD_REQUEST_TYPE_ROOM_PIN},
            {[&] { return setting(new ZDRequestResponseRoomWebcastPinSetting, 0); }, "CreateWebcastPINRequest", ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN},
            {[&] { return setting(new ZDRequestResponseRoomWebcastPinSetting, 1); }, "RemoveWebcastPINRequest", ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN},
            {[&] { return setting(new ZDRequestResponseRoomModeratorPinSetting, 0); }, "CreateModeratorPINRequest", ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN},
            {[&] { return setting(new ZDRequestResponseRoomModeratorPinSetting, 1); }, "RemoveModeratorPINRequest", ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN},
        };
        auto countOf = [this](int type) {
            return int(std::count_if(gui->others.begin(), gui->others.end(), [type](ZDRequestResponse* r) { return r->GetType() == type; }));
        };
        for (const Setting& one : settings) {
            const int mark = portal.lines.size();
            const int before = countOf(one.answerType);
            gui->Request(one.make());
            QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(QStringLiteral("request ") + QLatin1String(one.element), mark) >= 0, 30000);
            const QString line = portal.lines[portal.Seen(QStringLiteral("request ") + QLatin1String(one.element), mark)];
            QVERIFY2(line.contains(QStringLiteral("R-1")), qPrintable(line));
            if (QByteArray(one.element).startsWith("Create") && QByteArray(one.element).contains("PIN"))
                QVERIFY2(line.contains(QStringLiteral("4321")), qPrintable(line));
            QTRY_COMPARE_WITH_TIMEOUT(countOf(one.answerType), before + 1, 30000);
            if (one.answerType == ZD_REQUEST_TYPE_ROOM_LOCK)
                QCOMPARE(LastOf<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK)->locked,
                         QByteArray(one.element) == "LockRoomRequest");
        }
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"SearchByEntityIDRequest\", \"values\": {\"total\": 1, \"Entity\": "
                                              "[{\"entityID\": \"R-1\", \"EntityType\": \"Room\", \"displayName\": \"Ann's room\", "
                                              "\"extension\": \"1\", \"description\": \"d\", \"RoomMode\": {\"isLocked\": false, "
                                              "\"hasPIN\": true, \"roomPIN\": \"4321\"}}]}}")));
        const int pinsBefore = countOf(ZD_REQUEST_TYPE_ROOM_PIN);
        gui->Request(setting(new ZDRequestResponseRoomPinSetting, 2));
        QTRY_COMPARE_WITH_TIMEOUT(countOf(ZD_REQUEST_TYPE_ROOM_PIN), pinsBefore + 1, 30000);
        const QString mask = LastOf<ZDRequestResponseRoomPinSetting>(ZD_REQUEST_TYPE_ROOM_PIN)->value;
        QVERIFY2(QRegularExpression(QStringLiteral("^@{8,17}$")).match(mask).hasMatch(), qPrintable(mask));

        ZDGetSettings().sync();
        QProcess python;
        python.start(QString::fromUtf8(ZD_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import configparser, sys\n"
                                     "c = configparser.ConfigParser(interpolation=None)\n"
                                     "c.optionxform = str\n"
                                     "c.read(sys.argv[1])\n"
                                     "print(' '.join(k for k in ('IsValidToken', 'LastUser', 'LastPortal', 'LastPassword') if c.has_option('General', k)))\n"),
                      ZDGetSettings().fileName()});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QStringLiteral("IsValidToken LastUser LastPortal"));

        SignOut();
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("IsValidToken")).toBool(), false);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LastUser")).toString(), QString());
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LastPortal")).toString(), QString());
        ZDGetSettings().sync();
        const QByteArray secret = password.toUtf8();
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                QVERIFY2(!file.readAll().contains(secret), qPrintable(file.fileName()));
        }
    }

    // The participants of a room from the portal, through the library: 250 scripted attendees,
    // asked page by page at the offset each answer advanced (the library takes at most 32 of
    // the 100 asked); every attendee once, in order, and the portal saw each page's start.
    void AttendeesFromThePortalInPages()
    {
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(portal.port);
        ZDRequestResponseLogin* answer = SignIn(address, password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 1);
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"GetParticipantsRequest\", \"page\": {\"prefix\": \"a\", \"count\": 250}}")));
        const int mark = portal.lines.size();
        QStringList names;
        QList<int> starts;
        int offset = 0;
        for (int round = 0; round < 20 && offset < 250; ++round) {
            auto* request = new ZDRequestResponseGetAttendeesList;
            request->source = 1;
            request->roomId = QStringLiteral("conf-7");
            request->offset = offset;
            const int id = request->GetId();
            gui->Request(request);
            QTRY_VERIFY_WITH_TIMEOUT(!AnswersTo<ZDRequestResponseGetAttendeesList>(id).empty(), 30000);
            const auto* list = AnswersTo<ZDRequestResponseGetAttendeesList>(id).front();
            QCOMPARE(list->GetStatus(), 1);
            QCOMPARE(list->roomId, QStringLiteral("conf-7"));
            QVERIFY(list->offset > offset);
            for (const ZDAttendee& attendee : list->attendees)
                names << attendee.displayName;
            starts << offset;
            offset = list->offset;
        }
        QCOMPARE(offset, 250);
        QCOMPARE(names.size(), 250);
        QCOMPARE(names.first(), QStringLiteral("Name a0"));
        QCOMPARE(names.last(), QStringLiteral("Name a249"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 250);
        // The pages the portal was asked for, in the room asked for.
        QList<int> asked;
        static const QRegularExpression start(QStringLiteral("start=(\\d+)"));
        for (int i = mark; i < portal.lines.size(); ++i)
            if (portal.lines[i].startsWith(QStringLiteral("request GetParticipantsRequest"))) {
                QVERIFY2(portal.lines[i].contains(QStringLiteral("conf-7")), qPrintable(portal.lines[i]));
                const QRegularExpressionMatch m = start.match(portal.lines[i]);
                asked << (m.hasMatch() ? m.captured(1).toInt() : 0);
            }
        QCOMPARE(asked, starts);
        SignOut();
    }

    // Lecture mode as the manager orders it through the library: listening with another
    // presenter, the hand cleared; raising the hand is handed to the library and its request
    // freed.
    void LectureModeFromTheManager()
    {
        using namespace ZDRequestResponseLectureDefs;
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(portal.port);
        ZDRequestResponseLogin* answer = SignIn(address, password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 1);
        auto lectures = [this] {
            QStringList seen;
            for (ZDRequestResponse* r : gui->others)
                if (r->GetType() == ZD_REQUEST_TYPE_LECTURE) {
                    auto* l = static_cast<ZDRequestResponseLecture*>(r);
                    seen << QStringLiteral("%1 %2").arg(int(l->notification)).arg(l->text);
                }
            return seen;
        };
        QVERIFY(manager.Command(QStringLiteral("zcap LectureMode LectureStatusUpdate/Lecture=true "
                                               "LectureStatusUpdate/PresenterParticipantId=p-9")));
        QTRY_COMPARE_WITH_TIMEOUT(lectures(), (QStringList{QStringLiteral("0 "), QStringLiteral("3 p-9")}), 30000);
        QVERIFY(manager.Command(QStringLiteral("zcap LectureMode UserStatusUpdate/HandDismissedNotification/Description=done")));
        QTRY_COMPARE_WITH_TIMEOUT(lectures().size(), 3, 30000);
        QCOMPARE(lectures().last(), QStringLiteral("5 "));
        QPointer<ZDRequestResponse> raise = new ZDRequestResponseLecture(0);
        gui->Request(raise);
        QTRY_VERIFY_WITH_TIMEOUT(raise.isNull(), 30000);
        QCOMPARE(lectures().size(), 3);
        SignOut();
    }

    // Joining a room by name through the real library: the portal takes the join of the room's
    // entity, the manager sends JoinConf naming the room and the conference peer as its router,
    // and the endpoint joins there. The join is answered once; ConferenceActive carries the
    // conference's name, with meeting control for the room's owner only. The user's leave ends
    // the membership at the router and is answered by the clearing; the manager's LeaveConf and
    // the router's word end it as ConferenceEnded.
    void JoinsARoomByNameAndLeaves()
    {
        if (display < 0)
            QSKIP("Xvfb is not installed: the library's video windows need a display");
        Peer router;
        QVERIFY(router.Start(QString::fromUtf8(ZD_CONFERENCE_PEER),
                             {QStringLiteral("--transport"), QStringLiteral("TCP"), QStringLiteral("--fast")}));
        QVERIFY(router.Command(QStringLiteral("joinmode accept")));
        QVERIFY(router.Command(QStringLiteral("receive on")));
        // Signed in over TLS, the library signals to routers over TLS only: the router behind
        // stunnel, with the certificate the library trusts.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 routerTlsPort = probe.serverPort();
        probe.close();
        QFile conf(dir + QStringLiteral("/router-stunnel.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("foreground = yes\npid =\n[router]\naccept = 127.0.0.1:%1\nconnect = 127.0.0.1:%2\n"
                                  "cert = %3/server.pem\nkey = %3/server.key\n")
                       .arg(routerTlsPort)
                       .arg(router.port)
                       .arg(dir)
                       .toUtf8());
        conf.close();
        Peer routerTunnel;
        QVERIFY(routerTunnel.Start(QStringLiteral("/usr/bin/stunnel4"), {conf.fileName()}, false));
        const auto stopTunnel = qScopeGuard([&routerTunnel] { routerTunnel.process.terminate(); });
        QTRY_VERIFY_WITH_TIMEOUT(
            [routerTlsPort] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, routerTlsPort);
                return socket.waitForConnected(200);
            }(),
            30000);
        // The portal as it starts: an earlier case scripted the join's refusal.
        ScriptPortal(portal);
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(portal.port);
        ZDRequestResponseLogin* answer = SignIn(address, password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 1);
        QList<QPair<QString, bool>> active;
        int ended = 0;
        QObject watcher;
        connect(bridge, &ZDZCPBase::ConferenceActive, &watcher,
                [&active](const QString& name, bool control) { active.append({name, control}); },
                Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::ConferenceEnded, &watcher, [&ended](bool) { ++ended; }, Qt::QueuedConnection);
        auto routerSaw = [&router](const QString& prefix, int from) {
            return WaitUntil([&] { return router.Seen(prefix, from) >= 0; }, 30000) ? router.Seen(prefix, from) : -1;
        };

        struct Road
        {
            const char* roomId;
            const char* roomName;
            const char* ownerId;
            bool canControlMeeting;
            bool userLeaves;  // the user's leave, else the manager's LeaveConf and the router's word
        };
        const Road roads[] = {
            {"R-team", "team-room", "e7", false, true},  // another member's room
            {"R-ann", "ann-room", "e1", true, false},    // the user's own room ("e1" signed in)
        };
        for (const Road& road : roads) {
            const QString name = QLatin1String(road.roomName);
            active.clear();
            ended = 0;
            auto* join = new ZDRequestResponseCallJoinInvite;
            join->action = 3;
            ZDContact room;
            room.entityID = QLatin1String(road.roomId);
            room.displayName = name;
            room.ownerID = QLatin1String(road.ownerId);
            room.kind = ZDContact::KindRoom;
            join->AddContact(room);
            const int joinId = join->GetId();
            const int portalMark = portal.lines.size();
            const int managerMark = manager.lines.size();
            const int routerMark = router.lines.size();
            gui->Request(join);
            const QString portalJoin = QStringLiteral("request JoinConferenceRequest");
            QTRY_VERIFY_WITH_TIMEOUT(portal.Seen(portalJoin, portalMark) >= 0, 30000);
            QVERIFY2(portal.lines[portal.Seen(portalJoin, portalMark)]
                         .contains(QStringLiteral("\"conferenceID\": \"%1\"").arg(room.entityID)),
                     qPrintable(portal.lines.mid(portalMark).join(QLatin1Char('\n'))));
            // The portal has the manager send the endpoint to the conference's router; the
            // endpoint takes the manager's commands once asked for its updates.
            QVERIFY(manager.Command(QStringLiteral("command StartUpdates")));
            QVERIFY(manager.Command(QStringLiteral("command JoinConf ConferenceId=%1 DisplayName=Ann Resume=false "
                                                   "RouterId=router-1 RouterAddress=scip:127.0.0.1:%2;transport=TLS")
                                        .arg(name)
                                        .arg(routerTlsPort)));
            const int joined = routerSaw(QStringLiteral("join "), routerMark);
            QVERIFY2(joined >= 0,
                     qPrintable((router.lines.mid(routerMark) + manager.lines.mid(managerMark)).join(QLatin1Char('\n'))));
            // "join N scip:NAME@ROUTER..."
            const QStringList fields = router.lines[joined].split(QLatin1Char(' '));
            QVERIFY2(fields.size() >= 3 && fields[2].startsWith(QStringLiteral("scip:%1@").arg(name)),
                     qPrintable(router.lines[joined]));
            const QString member = fields[1];
            QTRY_COMPARE_WITH_TIMEOUT(active.size(), 1, 30000);
            QCOMPARE(active[0].first, name);
            QCOMPARE(active[0].second, road.canControlMeeting);
            auto joinAnswers = [this, joinId] { return AnswersTo<ZDRequestResponseCallJoinInvite>(joinId); };
            QTRY_COMPARE_WITH_TIMEOUT(joinAnswers().size(), size_t(1), 30000);
            QCOMPARE(joinAnswers()[0]->GetStatus(), 1);
            QCOMPARE(joinAnswers()[0]->joinResult, 0);
            QVERIFY(joinAnswers()[0]->conferenceActive);
            // The manager heard the endpoint take the join.
            const int response = manager.Seen(QStringLiteral("Response JoinConf"), managerMark);
            QVERIFY2(response >= 0 && manager.lines[response] == QStringLiteral("Response JoinConf"),
                     qPrintable(manager.lines.mid(managerMark).join(QLatin1Char('\n'))));

            const int leaveMark = router.lines.size();
            const int leaveManagerMark = manager.lines.size();
            if (road.userLeaves) {
                auto* leave = new ZDRequestResponseLeaveConference;
                const int leaveId = leave->GetId();
                gui->Request(leave);
                QVERIFY(routerSaw(QStringLiteral("terminated %1 ").arg(member), leaveMark) >= 0);
                QTRY_COMPARE_WITH_TIMEOUT(AnswersTo<ZDRequestResponse>(leaveId).size(), size_t(1), 30000);
                QCOMPARE(AnswersTo<ZDRequestResponse>(leaveId)[0]->GetStatus(), 1);
            } else {
                QVERIFY(manager.Command(QStringLiteral("command LeaveConf")));
                QVERIFY(router.Command(QStringLiteral("leave ") + member));
                QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 30000);
            }
            // Cleared: the manager heard the leave, then the endpoint registered anew; the call
            // is idle again.
            const QString exit = QStringLiteral("Notification Exit");
            QTRY_VERIFY_WITH_TIMEOUT(manager.Seen(exit, leaveManagerMark) >= 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(
                manager.Seen(QStringLiteral("Notification Join"), manager.Seen(exit, leaveManagerMark)) >= 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT([] {
                int32_t state = -1;
                return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, &state, sizeof state) == 0 &&
                       state == ZIVRA_CLIENT_CALL_STATE_IDLE;
            }(), 30000);
            QCOMPARE(ended, road.userLeaves ? 0 : 1);
            QCOMPARE(active.size(), 1);
            QCOMPARE(joinAnswers().size(), size_t(1));
        }
        SignOut();
    }

    // Failures a user meets, each one answer with status 2 and its reason.
    void FailuresAnswerOnce()
    {
        // The portal refuses the password (HTTP 401 to the log-in): reason 1. A SOAP fault of
        // the log-in is a failure of another kind: the reason stays.
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"LogInRequest\", \"status\": 401, \"raw\": \"Unauthorized\"}")));
        ZDRequestResponseLogin* answer = SignIn(QStringLiteral("https://127.0.0.1:%1").arg(portal.port), password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 1);
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"LogInRequest\", \"fault\": \"Wrong user name or password\"}")));
        answer = SignIn(QStringLiteral("https://127.0.0.1:%1").arg(portal.port), password, false, 60);
        ScriptPortal(portal);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 0);

        // Nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closed = probe.serverPort();
        probe.close();
        answer = SignIn(QStringLiteral("https://127.0.0.1:%1").arg(closed), password, false, 120);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);

        // An http portal that redirects the sign-in to another address: the library follows
        // only a redirect to the same address over https and refuses this one (its error 6 is
        // reported as a time-out would be), so the sign-in fails and keeps its reason.
        QVERIFY(plainPortal.Command(QStringLiteral("{\"element\": \"GetPortalVersionRequest\", \"status\": 302, \"location\": \"https://127.0.0.1:%1/services/\"}")
                                        .arg(portal.port)));
        answer = SignIn(QStringLiteral("http://127.0.0.1:%1").arg(plainPortal.port), password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 0);

        // The http address of a portal redirects the log-in to itself over https: the library
        // follows that redirect, and the portal redirects again there. The log-in ends with 302:
        // reason 3.
        const int mark = portal.lines.size();
        QVERIFY(portal.Command(QStringLiteral("{\"element\": \"LogInRequest\", \"status\": 302, \"location\": \"https://127.0.0.1:%1/services/\"}")
                                   .arg(portal.port)));
        answer = SignIn(QStringLiteral("http://127.0.0.1:%1").arg(portal.port), password, false, 60);
        ScriptPortal(portal);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 3);
        int logIns = 0;
        for (int i = mark; i < portal.lines.size(); ++i)
            logIns += portal.lines[i].startsWith(QStringLiteral("request LogInRequest"));
        QCOMPARE(logIns, 2);
    }

    // The configured web proxy (squid with Basic authentication) carries the portal requests;
    // it refuses the user's wrong proxy password with 407 and the portal cannot be reached
    // directly either: reason 4. Squid starts once, for this case only.
    void WebProxyRefusesTheUser()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/squid")) || !QFile::exists(QStringLiteral("/usr/lib/squid/basic_ncsa_auth")) ||
            !QFile::exists(QStringLiteral("/usr/bin/htpasswd")))
            QSKIP("squid, basic_ncsa_auth or htpasswd is not installed");
        // A folder squid's unprivileged user can write (squid drops root).
        QTemporaryDir squidDir;
        QVERIFY(squidDir.isValid());
        const QString d = squidDir.path();
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                     QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::WriteOther | QFileDevice::ExeOther);
        QVERIFY(Run(QStringLiteral("/usr/bin/htpasswd -bc '%1/passwd' alice 'Pr0xy-right' 2>/dev/null && chmod 644 '%1/passwd'").arg(d)));
        QString user;
        if (getuid() == 0)
            for (const char* name : {"proxy", "nobody"})
                if (user.isEmpty() && getpwnam(name))
                    user = QString::fromLatin1(name);
        const quint16 closed = [] {
            QTcpServer other;
            other.listen(QHostAddress::LocalHost);
            return other.serverPort();
        }();
        // Squid listens on a port found free a moment before; another program of a busy machine
        // may take it in between, and squid then exits: a new port, at most three times. A
        // starved squid takes long to listen: the wait is for its port or its end.
        quint16 squidPort = 0;
        std::unique_ptr<Peer> started;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            squidPort = probe.serverPort();
            probe.close();
            if (squidPort == closed)
                continue;
            QFile conf(d + QStringLiteral("/squid.conf"));
            QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write(QStringLiteral("http_port 127.0.0.1:%1\npid_filename %2/squid.pid\ncache_log %2/cache.log\n"
                                      "access_log stdio:%2/access.log\ncache deny all\nnetdb_filename none\ncoredump_dir %2\n%3"
                                      "auth_param basic program /usr/lib/squid/basic_ncsa_auth %2/passwd\nauth_param basic realm zd\n"
                                      "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
                                      "shutdown_lifetime 0 seconds\n")
                           .arg(squidPort)
                           .arg(d, user.isEmpty() ? QString() : QStringLiteral("cache_effective_user %1\n").arg(user))
                           .toUtf8());
            conf.close();
            auto candidate = std::make_unique<Peer>();
            QVERIFY(candidate->Start(QStringLiteral("/usr/sbin/squid"), {QStringLiteral("-N"), QStringLiteral("-f"), conf.fileName()}, false));
            const auto accepts = [squidPort] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, squidPort);
                return socket.waitForConnected(1000);
            };
            QTRY_VERIFY_WITH_TIMEOUT(candidate->process.state() == QProcess::NotRunning || accepts(), 120000);
            if (candidate->process.state() != QProcess::NotRunning) {
                started = std::move(candidate);
                break;
            }
            QFile log(d + QStringLiteral("/cache.log"));
            const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            QVERIFY2(text.contains("Address already in use"), text.right(2000).constData());
            QFile::remove(d + QStringLiteral("/squid.pid"));
        }
        QVERIFY2(started, "squid found its port taken three times");
        Peer& squid = *started;

        // The web proxy as the configuration window sets it: manual settings, the proxy's
        // address and port, the user with a wrong password.
        auto settings = std::make_unique<ZivraClientRequestConfiguration>();
        QCOMPARE(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, settings.get(), sizeof(*settings)), 0u);
        const ZivraClientRequestConfiguration before = *settings;
        settings->proxySettings = 0x8 | 0x20 | 0x800;
        qstrncpy(settings->webProxyAddress, "127.0.0.1", sizeof(settings->webProxyAddress));
        qstrncpy(settings->webProxyPort, QByteArray::number(squidPort).constData(), sizeof(settings->webProxyPort));
        qstrncpy(settings->webProxyUserName, "alice", sizeof(settings->webProxyUserName));
        qstrncpy(settings->webProxyPassword, "Pr0xy-wrong", sizeof(settings->webProxyPassword));
        QCOMPARE(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, settings.get(), sizeof(*settings)), 0u);

        ZDRequestResponseLogin* answer = SignIn(QStringLiteral("https://127.0.0.1:%1").arg(closed), password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 4);
        // The credentials window's road: it reads what the library holds (type 1028, operation
        // 0), then sets the right password (operation 1); the next sign-in passes the proxy as
        // alice (the closed port behind it fails it otherwise than with 407).
        auto proxyAnswer = [this](ZDRequestResponseWebProxy* request) -> ZDRequestResponseWebProxy* {
            const int id = request->GetId();
            gui->Request(request);
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 10000) {
                for (ZDRequestResponse* r : gui->others)
                    if (r->GetType() == ZD_REQUEST_TYPE_WEB_PROXY && r->GetId() == id)
                        return static_cast<ZDRequestResponseWebProxy*>(r);
                QTest::qWait(20);
            }
            return nullptr;
        };
        ZDRequestResponseWebProxy* read = proxyAnswer(new ZDRequestResponseWebProxy(0));
        QVERIFY(read);
        QCOMPARE(read->GetStatus(), 1);
        QCOMPARE(read->userName, QStringLiteral("alice"));
        auto* set = new ZDRequestResponseWebProxy(1);
        set->userName = QStringLiteral("alice");
        set->password = QStringLiteral("Pr0xy-right");
        ZDRequestResponseWebProxy* stored = proxyAnswer(set);
        QVERIFY(stored);
        QCOMPARE(stored->GetStatus(), 1);
        answer = SignIn(QStringLiteral("https://127.0.0.1:%1").arg(closed), password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QVERIFY(answer->GetReason() != 4);
        *settings = before;
        QCOMPARE(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, settings.get(), sizeof(*settings)), 0u);
        squid.process.terminate();
        QVERIFY(squid.process.waitForFinished(30000));
        QFile access(d + QStringLiteral("/access.log"));
        QVERIFY(access.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(access.readAll());
        QVERIFY2(log.contains(QStringLiteral("TCP_DENIED/407")) && log.contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(closed)),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral(" alice ")), qPrintable(log));
        // The proxy password the user typed is in no file of the user's folders, logs included.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                QVERIFY2(!content.contains("Pr0xy-wrong") && !content.contains("Pr0xy-right"), qPrintable(file.fileName()));
            }
        }
    }

    // A port that accepts and never answers: the library gives up after its receive time-out
    // (30 s), tries https on the same port, gives up again and the sign-in fails. Long: runs
    // with KEM_LONG_TESTS=1 (scripts/soak).
    void SilentPortFailsAfterTheTimeOut()
    {
        if (!qEnvironmentVariableIntValue("KEM_LONG_TESTS"))
            QSKIP("the library's time-outs take minutes: KEM_LONG_TESTS=1 runs it");
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held.push_back(socket);
        });
        ZDRequestResponseLogin* answer = SignIn(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), password, false, 400);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QVERIFY(!held.empty());
    }

    // A portal whose certificate is outside the trust bundle answers reason 6; the same sign-in
    // with the user's override succeeds.
    void UnverifiedPortalAndOverride()
    {
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(selfSignedPortal.port);
        ZDRequestResponseLogin* answer = SignIn(address, password, false, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 2);
        QCOMPARE(answer->GetReason(), 6);
        // With the override the portal takes the log-in; the manager's certificate chain is
        // still checked (only its host name is not), it is trusted, so the bind is answered
        // and the sign-in completes.
        answer = SignIn(address, password, true, 60);
        QVERIFY(answer);
        QCOMPARE(answer->GetStatus(), 1);
        QVERIFY(answer->secure);
        // The configuration window's status page says the connection is secure without server
        // validation (state 2), so the override stays visible.
        QCOMPARE(StatusPageSecureConnection(), 2);
        SignOut();
    }
};

int main(int argc, char** argv)
{
    ZDKeepProgramArguments(1, argv);
    QCoreApplication app(argc, argv);
    ZDBridgeSignInLibraryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDBridgeSignInLibraryTest.moc"
