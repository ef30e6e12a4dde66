// In a conference through the bridge and the real client library, a receiver in place of the
// controller: signed in to the test portal with the manager peer behind stunnel (as the sign-in
// cases), the manager orders the join of a conference whose router is kem-conference-peer (also
// behind stunnel: a client signed in over TLS signals over TLS), where Bob (kem-conf-client-peer
// with far-end camera control) and Carl are participants. The router passes conference messages
// between its members on the test's word. One join, the in-call services in sequence: the
// attendee list from the router, pinning one participant at a time (the router asked for the
// pinned camera alone, the first given back before the second is asked for), a camera command
// reaching Bob, DTMF, group and private chat both ways, a lecture command from a plain
// participant staying chat and, once the router names Bob moderator, starting and ending lecture
// mode; then a room's 250 attendees from the portal, page after page. The library draws on an
// Xvfb of the test's and plays and records on a PulseAudio server of the test's; the router
// forwards the members' media, so that Dana (kem-participant-peer) hears the DTMF digits in Ann's
// audio (in a network namespace of the suite's own, see main). Skips without stunnel4, openssl,
// python3-spyne or pulseaudio.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDLectureModeState.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/bridge/tests/ZDBridgeLibraryHarness.h"
#include "tests/peers/KemNetworkNamespace.h"
#include "tests/peers/KemTestCertificates.h"
#include "tests/peers/KemTestPath.h"

namespace {

using namespace zd_bridge_library_test;

// The conference peer's text escape: letters, digits and ":@._-" stay, the rest as %XX.
QString Escape(const QString& text)
{
    QString out;
    for (unsigned char c : text.toUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '@' ||
            c == '.' || c == '_' || c == '-')
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("%%1").arg(int(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

std::atomic<int> g_registered{0};
std::atomic<int> g_conferenceActive{0};
std::atomic<int> g_participantsChanged{0};
std::atomic<int> g_privateChatsIn{0};
const char kAccessKey[] = "Pak-7Ue2";
const QString kAnn = QStringLiteral("scip:ann@x.test");
const QString kBob = QStringLiteral("scip:bob@x.test");
const QString kCarl = QStringLiteral("scip:carl@x.test");
// Inside the suite's network namespace: the library's one media address, where the router's
// media binds too.
const char kMediaAddress[] = "10.77.0.1";
const char kNamespaceMark[] = "ZD_CONFERENCE_NAMESPACE";
bool InNamespace()
{
    return getenv(kNamespaceMark) != nullptr;
}

}  // namespace

class ZDBridgeConferenceLibraryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    QString dir;
    Peer manager, tunnel, portal, router, bob, sound, dana;
    quint16 tlsPort = 0, routerTlsPort = 0;
    ZDZivraClientPlugIn* bridge = nullptr;
    Receiver* gui = nullptr;
    int me = 0, bobMember = 0;
    QList<int> pinRequests;

    // A command of the conference-client peer: "run TAG COMMAND", answered "done TAG RESULT".
    QString RunAt(Peer& peer, const QString& command)
    {
        static int tag = 0;
        const QString done = QStringLiteral("done t%1 ").arg(++tag);
        const int mark = peer.lines.size();
        peer.process.write(QStringLiteral("run t%1 %2\n").arg(tag).arg(command).toUtf8());
        if (!WaitUntil([&] { return peer.Seen(done, mark) >= 0; }, 30000))
            return QStringLiteral("(no answer)");
        return peer.lines[peer.Seen(done, mark)].mid(done.size());
    }
    // The line starting with prefix and holding needle that the peer printed after mark.
    QString LineAfter(Peer& peer, int mark, const QString& prefix, const QString& needle = QString(), int ms = 30000)
    {
        QString found;
        WaitUntil(
            [&] {
                for (int i = mark; i < peer.lines.size(); ++i)
                    if (peer.lines[i].startsWith(prefix) && peer.lines[i].contains(needle)) {
                        found = peer.lines[i];
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    // The conference message member `from` sent to the router after mark, passed on to member
    // `to` as coming from source.
    bool Relay(int mark, int from, int to, const QString& source, QString* content = nullptr)
    {
        const QString line = LineAfter(router, mark, QStringLiteral("generic %1 ").arg(from), QStringLiteral(" ConfMsg "));
        if (line.isEmpty())
            return false;
        const QString message = line.mid(line.indexOf(QStringLiteral(" ConfMsg ")) + 9);
        if (content)
            *content = message;
        return router.Command(QStringLiteral("generic %1 ConfMsg %2 %3").arg(to).arg(message, source));
    }
    template <class Answer>
    std::vector<Answer*> Of(int type) const
    {
        std::vector<Answer*> found;
        for (ZDRequestResponse* r : gui->others)
            if (r->GetType() == type)
                found.push_back(static_cast<Answer*>(r));
        return found;
    }
    template <class Answer>
    Answer* AnswerTo(int id, int ms = 30000) const
    {
        Answer* found = nullptr;
        WaitUntil(
            [&] {
                for (ZDRequestResponse* r : gui->others)
                    if (r->GetId() == id)
                        found = static_cast<Answer*>(r);
                return found != nullptr;
            },
            ms);
        return found;
    }
    // The library's pin results (OUT 2102) in order, "URI MODE STATUS"; the answers to the
    // requests themselves left out.
    QList<int> Lectures() const
    {
        QList<int> seen;
        for (auto* l : Of<ZDRequestResponseLecture>(ZD_REQUEST_TYPE_LECTURE))
            seen << int(l->notification);
        return seen;
    }
    QStringList Pins() const
    {
        QStringList seen;
        for (auto* p : Of<ZDRequestResponsePin>(ZD_REQUEST_TYPE_PIN))
            if (!pinRequests.contains(p->GetId()))
                seen << QStringLiteral("%1 %2 %3").arg(p->attendeeUri).arg(p->flag).arg(p->GetStatus());
        return seen;
    }

private slots:
    void initTestCase()
    {
        UseSuiteHome(home);
        if (!HaveTlsTools())
            QSKIP("stunnel4 or openssl is not installed");
        dir = home.filePath(QStringLiteral("pki"));
        QVERIFY(MakeTestAuthority(home, dir));

        QVERIFY(manager.Start(QString::fromUtf8(ZD_EMCP_PEER), {}));
        // The router, with Bob and Carl in its roster, and Bob a member with his camera; it
        // forwards the members' media on the namespace's address.
        QVERIFY(router.Start(QString::fromUtf8(ZD_CONFERENCE_PEER), {QStringLiteral("--transport"), QStringLiteral("TCP"), QStringLiteral("--fast"), QStringLiteral("--forward"),
                                                                    QStringLiteral("--media-address"),
                                                                    QLatin1String(InNamespace() ? kMediaAddress : "127.0.0.1")}));
        QVERIFY(router.Command(QStringLiteral("joinmode accept")));
        QVERIFY(router.Command(QStringLiteral("change +%1=Bob;video/101/cam +%2=Carl;video/102/cam").arg(kBob, kCarl)));
        QVERIFY(bob.Start(QString::fromUtf8(ZD_CONF_CLIENT_PEER),
                          {QStringLiteral("--transport"), QStringLiteral("TCP"), QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--fecc")}));
        QCOMPARE(RunAt(bob, QStringLiteral("fecc-id bob@x.test")), QStringLiteral("1"));
        QCOMPARE(RunAt(bob, QStringLiteral("fecc-option endpoint 1")), QStringLiteral("1"));
        QCOMPARE(RunAt(bob, QStringLiteral("fecc-init")), QStringLiteral("1"));
        int mark = router.lines.size();
        QCOMPARE(RunAt(bob, QStringLiteral("join scip:conf@127.0.0.1:%1;transport=TCP").arg(router.port)), QStringLiteral("0"));
        QVERIFY(!LineAfter(bob, 0, QStringLiteral("conference-joined")).isEmpty());
        const QString bobJoin = LineAfter(router, mark, QStringLiteral("join "));
        bobMember = bobJoin.mid(5).section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(bobMember != 0);

        // The manager and the router behind TLS: a client signed in over TLS signals to its router
        // over TLS too (the router's certificate checked against the trust bundle).
        std::vector<TunnelService> tunnelled{{QStringLiteral("emcp"), manager.port}, {QStringLiteral("router"), router.port}};
        QVERIFY(StartTunnel(tunnel, dir, tunnelled));
        tlsPort = tunnelled[0].accept;
        routerTlsPort = tunnelled[1].accept;
        if (!portal.Start(QString::fromUtf8(ZD_PORTAL_PEER), {QStringLiteral("--tls"), dir + "/server.pem", dir + "/server.key"}))
            QSKIP("the test portal did not start (python3-spyne missing?)");
        const QStringList script = PortalSignInScript(tlsPort, QLatin1String(kAccessKey))
            << QStringLiteral("{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": ["
                           "{\"feature\": \"EndpointPrivateChat\", \"enable\": true}, "
                           "{\"feature\": \"EndpointPublicChat\", \"enable\": true}, "
                           "{\"feature\": \"RouterParticipantInformation\", \"enable\": true}]}}");
        for (const QString& line : script)
            QVERIFY(portal.Command(line));

        // A sound server of the suite's own, reached through PULSE_SERVER alone: the library's
        // microphone hears a sink nothing plays into (the dialled tones replace its silence), its
        // speaker is a null sink.
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            QSKIP("pulseaudio or pactl is not installed");
        {
            const QString audio = home.filePath(QStringLiteral("pulse"));
            QDir().mkpath(audio);
            QFile script(audio + QStringLiteral("/server.pa")), client(audio + QStringLiteral("/client.conf"));
            QVERIFY(script.open(QIODevice::WriteOnly) && client.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                                        "load-module module-null-sink sink_name=feed rate=16000 channels=1\n"
                                        "load-module module-remap-source source_name=mic master=feed.monitor\n"
                                        "load-module module-null-sink sink_name=speaker\n"
                                        "set-default-source mic\nset-default-sink speaker\n")
                             .arg(audio)
                             .toUtf8());
            script.close();
            client.write("autospawn = no\n");
            client.close();
            qputenv("PULSE_SERVER", ("unix:" + audio + "/native").toUtf8());
            qputenv("PULSE_CLIENTCONFIG", (audio + "/client.conf").toUtf8());
            qputenv("PULSE_RUNTIME_PATH", audio.toUtf8());
            qputenv("PULSE_STATE_PATH", audio.toUtf8());
            QVERIFY(sound.Start(QStringLiteral("pulseaudio"),
                                {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(),
                                 QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                 QStringLiteral("--log-target=file:") + audio + QStringLiteral("/server.log")},
                                false));
            QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("pactl info >/dev/null 2>&1")), 60000);
        }

        ZDCustomizationManager::SetEnabledFeatures(ZD_FEATURE_CHAT);
        ZDZivraClientPlugIn::SetOutObserver([](bool isPrivate, uint32_t event, const void* param, uint32_t size) {
            if (qEnvironmentVariableIntValue("ZD_TRACE_OUT"))
                qInfo("OUT %s %u size %u", isPrivate ? "private" : "public", event, size);
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)
                g_conferenceActive = 1;
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)
                g_participantsChanged.fetch_add(1);
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT)
                g_privateChatsIn.fetch_add(1);
            if (ReportsRegistered(isPrivate, event, param, size))
                g_registered = 1;
        });
        bridge = new ZDZivraClientPlugIn;
        gui = new Receiver(bridge);
    }

    void cleanupTestCase()
    {
        // ZD_TRACE_OUT=1 also shows what the router and Bob printed.
        if (qEnvironmentVariableIntValue("ZD_TRACE_OUT"))
            for (Peer* peer : {&router, &bob})
                for (const QString& line : peer->lines)
                    qInfo("%s: %s", peer == &bob ? "bob" : "router", qPrintable(line.left(400)));
        delete bridge;
        QCoreApplication::processEvents();
        delete gui;
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        // The tunnels end with the suite.
        if (tunnel.process.state() != QProcess::NotRunning) {
            tunnel.process.kill();
            tunnel.process.waitForFinished(10000);
        }
        for (Peer* peer : {&bob, &router, &dana})
            if (peer->process.state() != QProcess::NotRunning)
                peer->process.write("quit\n");
        if (sound.process.state() != QProcess::NotRunning) {
            sound.process.kill();
            sound.process.waitForFinished(10000);
        }
    }

    void InACallWithTheRouterAndBob()
    {
        using namespace ZDRequestResponseLectureDefs;
        // Signed in: the manager binds the user once the endpoint registered.
        auto* login = new ZDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("secret"),
                                                 QStringLiteral("https://127.0.0.1:%1").arg(portal.port), true, false);
        gui->Request(login);
        QTRY_VERIFY_WITH_TIMEOUT(g_registered.load(), 60000);
        manager.process.write("zcap BindUser Username=ann Challenge=c1\n");
        QTRY_VERIFY_WITH_TIMEOUT(!gui->logins.empty() && gui->logins.back()->GetStatus() == 1, 60000);

        // The manager starts the endpoint's updates and orders the join; the router accepts Ann
        // as its next member.
        QVERIFY(manager.Command(QStringLiteral("command StartUpdates")));
        int mark = router.lines.size();
        QVERIFY(manager.Command(QStringLiteral("command JoinConf ConferenceId=conf DisplayName=Ann Resume=false "
                                               "RouterId=router-1 RouterAddress=scip:127.0.0.1:%1;transport=TLS")
                                    .arg(routerTlsPort)));
        const QString join = LineAfter(router, mark, QStringLiteral("join "), QString(), 60000);
        QVERIFY(!join.isEmpty());
        me = join.mid(5).section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(me != 0 && me != bobMember);
        QTRY_VERIFY_WITH_TIMEOUT(g_conferenceActive.load(), 60000);

        // The attendee list from the router: Bob and Carl.
        QStringList names;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto* list = new ZDRequestResponseGetAttendeesList;
                const int id = list->GetId();
                gui->Request(list);
                auto* answer = AnswerTo<ZDRequestResponseGetAttendeesList>(id);
                names.clear();
                if (answer)
                    for (const ZDAttendee& a : answer->attendees)
                        names << a.displayName + QLatin1Char(' ') + a.scipId;
                names.sort();
                return names.size() >= 2;
            }(),
            30000);
        QVERIFY2(names.contains(QStringLiteral("Bob ") + kBob) && names.contains(QStringLiteral("Carl ") + kCarl),
                 qPrintable(names.join(QLatin1Char(','))));

        // Pinning Carl after Bob unpins Bob first: the library's results in order.
        auto pin = [this](const QString& uri) {
            auto* p = new ZDRequestResponsePin(0);
            p->attendeeUri = uri;
            pinRequests << p->GetId();
            gui->Request(p);
        };
        // At the router: the pinned camera is asked for by itself at the full video area ("show"),
        // and pinning Carl gives Bob's camera back ("hide") before Carl's is asked for.
        const QString bobCamera = QStringLiteral(" %1 101").arg(me), carlCamera = QStringLiteral(" %1 102").arg(me);
        mark = router.lines.size();
        pin(kBob);
        QTRY_VERIFY_WITH_TIMEOUT(Pins().contains(kBob + QStringLiteral(" 0 1")), 30000);
        QVERIFY(!LineAfter(router, mark, QStringLiteral("show") + bobCamera + QLatin1Char(' ')).isEmpty());
        mark = router.lines.size();
        pin(kCarl);
        QTRY_VERIFY_WITH_TIMEOUT(Pins().contains(kCarl + QStringLiteral(" 0 1")), 30000);
        QCOMPARE(Pins(), (QStringList{kBob + QStringLiteral(" 0 1"), kBob + QStringLiteral(" 1 1"), kCarl + QStringLiteral(" 0 1")}));
        QVERIFY(!LineAfter(router, mark, QStringLiteral("show") + carlCamera + QLatin1Char(' ')).isEmpty());
        {
            QStringList cameras;
            for (int i = mark; i < router.lines.size(); ++i)
                if (router.lines[i].startsWith(QStringLiteral("show ")) || router.lines[i].startsWith(QStringLiteral("hide ")))
                    cameras << router.lines[i].section(QLatin1Char(' '), 0, 2);
            // (Later lines may size Carl's camera again; Bob's stays given back.)
            QVERIFY2(cameras.size() >= 2, qPrintable(cameras.join(QLatin1Char(','))));
            QCOMPARE(cameras.mid(0, 2), (QStringList{QStringLiteral("hide") + bobCamera, QStringLiteral("show") + carlCamera}));
            QVERIFY(!cameras.contains(QStringLiteral("show") + bobCamera));
        }

        // A camera command: the router's camera table names Bob's camera, the command leaves as
        // a conference message and Bob's camera layer prints it.
        QVERIFY(router.Command(
            QStringLiteral("generic %1 ConfData ").arg(me) +
            Escape(QStringLiteral("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                                  "</MessageType><CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType>"
                                  "<AltId>bob</AltId><CameraId>camera</CameraId><CameraName>Front</CameraName><CameraType>"
                                  "PTZ</CameraType><CameraControl>Camera Visca</CameraControl><CameraSource>1</CameraSource>"
                                  "<CameraStatus>Ready</CameraStatus><ParticipantUri>%1</ParticipantUri></Cameras></Updates>"
                                  "</CameraTable></ConfDataMessage>").arg(kBob))));
        mark = router.lines.size();
        int bobMark = bob.lines.size();
        auto* camera = new ZDRequestResponseAttendeeFecc(1);
        camera->attendeeUri = kBob;
        camera->SetKeptBySender(true);
        std::unique_ptr<ZDRequestResponseAttendeeFecc> keptCamera(camera);
        gui->Request(camera);
        QVERIFY(Relay(mark, me, bobMember, kAnn));
        QVERIFY(!LineAfter(bob, bobMark, QStringLiteral("out 2101 ") + kAnn + QStringLiteral(" 1 ")).isEmpty());
        QCOMPARE(camera->GetStatus(), 1);

        // Camera control of Bob asked for: the hand-shake pins Bob, remembers the layout the
        // library reports and narrows it to a limit of 0, then answers once with status 1;
        // closing the pad puts the remembered limit back, which the next read shows.
        auto feccAnswers = [this] {
            QList<int> statuses;
            for (auto* a : Of<ZDRequestResponseAttendeeFeccControl>(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL))
                statuses << a->GetStatus();
            return statuses;
        };
        auto readLayout = [this] {
            auto* read = new ZDRequestResponseConferenceLayout(4);
            const int id = read->GetId();
            gui->Request(read);
            auto* shown = AnswerTo<ZDRequestResponseConferenceLayout>(id);
            return shown && shown->GetStatus() == 1 ? shown->value : -1;
        };
        auto* control = new ZDRequestResponseAttendeeFeccControl(1);
        control->attendeeUri = kBob;
        gui->Request(control);
        WaitUntil([&] { return !feccAnswers().isEmpty(); }, 30000);
        QCOMPARE(feccAnswers(), QList<int>{1});
        int remembered = -1;
        QMetaObject::invokeMethod(
            bridge,
            [&] {
                QSharedPointer<ZDFeccFsm> fecc = bridge->CurrentFeccFsm();
                if (fecc && fecc->PreviousLayout())
                    remembered = fecc->PreviousLayout()->value;
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(remembered > 0);
        // The layout changes go to the library as IN events, taken on its own thread: read until
        // they show.
        QTRY_COMPARE_WITH_TIMEOUT(readLayout(), 0, 30000);
        gui->Request(new ZDRequestResponseAttendeeFeccControl(0));
        WaitUntil([&] { return feccAnswers().size() == 2; }, 30000);
        QCOMPARE(feccAnswers(), (QList<int>{1, 1}));
        QTRY_COMPARE_WITH_TIMEOUT(readLayout(), remembered, 30000);

        // DTMF "1#": both tones taken by the library and, in the suite's network namespace, heard
        // at a member: Dana (a participant peer) joins and listens to the conference's audio, in
        // which the router passes on Ann's microphone, and the tones replace its silence.
        const bool listened = InNamespace();
        if (listened) {
            QVERIFY(dana.Start(QString::fromUtf8(ZD_PARTICIPANT_PEER),
                               {QStringLiteral("--app"), QStringLiteral("--user"), QStringLiteral("dana"),
                                QStringLiteral("--opus"), QStringLiteral("0")}));
            QCOMPARE(RunAt(dana, QStringLiteral("join scip:conf@127.0.0.1:%1;transport=TCP").arg(router.port)),
                     QStringLiteral("1"));
            QTRY_COMPARE_WITH_TIMEOUT(RunAt(dana, QStringLiteral("connected")), QStringLiteral("1"), 60000);
            // The call is connected before the router has taken Dana in as a member; the audio
            // choice goes through the membership, so it is asked for until there is one.
            QTRY_COMPARE_WITH_TIMEOUT(RunAt(dana, QStringLiteral("hear 3")), QStringLiteral("1"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(RunAt(dana, QStringLiteral("received audio")).toInt() > 0, 60000);
            QCOMPARE(RunAt(dana, QStringLiteral("dtmf")), QStringLiteral("-"));
        } else {
            qWarning("outside a network namespace: the tones are not listened for at a member");
        }
        for (char key : {'1', '#'}) {
            auto* dtmf = new ZDRequestResponseDtmf(key);
            dtmf->SetKeptBySender(true);
            std::unique_ptr<ZDRequestResponseDtmf> kept(dtmf);
            gui->Request(dtmf);
            QTRY_VERIFY_WITH_TIMEOUT(dtmf->GetStatus() != 0, 30000);
            QCOMPARE(dtmf->GetStatus(), 1);
        }
        if (listened)
            QTRY_COMPARE_WITH_TIMEOUT(RunAt(dana, QStringLiteral("dtmf")), QStringLiteral("1#"), 30000);

        // Group chat out and in.
        mark = router.lines.size();
        bobMark = bob.lines.size();
        gui->Request(new ZDRequestResponseGroupChatMessage(QString(), QString(), QStringLiteral("hello bob"), false));
        QVERIFY(Relay(mark, me, bobMember, kAnn));
        QVERIFY(!LineAfter(bob, bobMark, QStringLiteral("out 2600 ") + kAnn, QStringLiteral("hello")).isEmpty());
        mark = router.lines.size();
        QCOMPARE(RunAt(bob, QStringLiteral("fecc-text group hi%20ann")), QStringLiteral("1"));
        QVERIFY(Relay(mark, bobMember, me, kBob));
        QTRY_VERIFY_WITH_TIMEOUT(!Of<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE).empty() &&
                                     Of<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE).back()->message ==
                                         QStringLiteral("hi ann"),
                                 30000);

        // Private chat out: Bob's conference client shows Ann's text as private to him.
        mark = router.lines.size();
        bobMark = bob.lines.size();
        gui->Request(new ZDRequestResponsePrivateChatMessage(kBob, QStringLiteral("Bob"), QStringLiteral("just you, bob"), false));
        QVERIFY(Relay(mark, me, bobMember, kAnn));
        QVERIFY(!LineAfter(bob, bobMark, QStringLiteral("out 2601 ") + kAnn, QStringLiteral("just%20you")).isEmpty());

        // Private chat in: Bob's conference client writes to Ann alone; the library reports it as
        // private (OUT 2601) and the bridge hands the controller a private chat from Bob, not a
        // group one.
        {
            const size_t before = Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size();
            const size_t groupBefore = Of<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE).size();
            const int privateOuts = g_privateChatsIn.load();
            // The router lists Ann under the URI she called from (her only leg over TLS).
            QString annUri;
            for (const QString& line : router.lines)
                if (line.startsWith(QStringLiteral("leg ")) && line.contains(QStringLiteral("transport=TLS ready")))
                    annUri = line.section(QLatin1Char(' '), 1, 1);
            QVERIFY2(!annUri.isEmpty(), "the router has no leg of Ann's");
            mark = router.lines.size();
            QCOMPARE(RunAt(bob, QStringLiteral("fecc-text %1 only%20for%20ann").arg(Escape(annUri))), QStringLiteral("1"));
            QVERIFY(Relay(mark, bobMember, me, kBob));
            QTRY_VERIFY_WITH_TIMEOUT(
                Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size() > before, 30000);
            auto* chat = Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).back();
            QCOMPARE(chat->message, QStringLiteral("only for ann"));
            QCOMPARE(chat->uri, kBob);
            QCOMPARE(g_privateChatsIn.load(), privateOuts + 1);
            QCOMPARE(Of<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE).size(), groupBefore);
        }
        const size_t privateChats = Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size();

        // "@LectureOn" privately from Bob, a plain participant: shown as chat, no lecture mode.
        // (The router passes it as Bob's conference client writes a text, private.)
        const QString privateText = QStringLiteral(
            "<KemCsConfMsgParser:ConfMsgMessage xmlns:KemCsConfMsgParser=\"http://www.zivra.example/ns/KemCsConfMsgParser.xsd\">"
            "<Version>1.0.2</Version><MessageId>7</MessageId><TextMsg><Text>@LectureOn</Text><Broadcast>false</Broadcast>"
            "</TextMsg></KemCsConfMsgParser:ConfMsgMessage>");
        QVERIFY(router.Command(QStringLiteral("generic %1 ConfMsg %2 %3").arg(me).arg(Escape(privateText), kBob)));
        QTRY_VERIFY_WITH_TIMEOUT(Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size() > privateChats, 30000);
        auto* lectureChat = Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).back();
        QCOMPARE(lectureChat->message, QStringLiteral("@LectureOn"));
        QCOMPARE(lectureChat->uri, kBob);
        // The bridge shows it as chat only once it decided it is no command.
        QVERIFY(Of<ZDRequestResponseLecture>(ZD_REQUEST_TYPE_LECTURE).empty());

        // The router makes Bob the conference's moderator: his "@LectureOn" starts lecture mode
        // (listening: the lecture-mode machine keeps the layout and draws one participant), his
        // "@LectureOff" ends it.
        const int changes = g_participantsChanged.load();
        QVERIFY(router.Command(
            QStringLiteral("generic %1 ConfData ").arg(me) +
            Escape(QStringLiteral("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>3</MessageId><MessageType>Notify"
                                  "</MessageType><ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add"
                                  "</InfoType><AltId>bob</AltId><EndpointId>e2</EndpointId><ParticipantUri>%1"
                                  "</ParticipantUri><ClientType>None</ClientType><Clearance>Moderator</Clearance><Job>None"
                                  "</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>"
                                  "false</ShareBlocked></Participants></Updates></ParticipantTable></ConfDataMessage>")
                       .arg(kBob))));
        QTRY_VERIFY_WITH_TIMEOUT(g_participantsChanged.load() > changes, 30000);
        auto lectureCommand = [&](const QString& command) {
            return router.Command(
                QStringLiteral("generic %1 ConfMsg %2 %3")
                    .arg(me)
                    .arg(Escape(QString(privateText).replace(QStringLiteral("@LectureOn"), command)), kBob));
        };
        QVERIFY(lectureCommand(QStringLiteral("@LectureOn")));
        QTRY_COMPARE_WITH_TIMEOUT(Lectures(), (QList<int>{LISTEN}), 30000);
        // The machine is read on the bridge thread, after the notification's handling ended.
        auto lectureState = [this] {
            int state = -1;
            QMetaObject::invokeMethod(
                bridge,
                [&] {
                    QSharedPointer<ZDLectureModeState> lecture = bridge->CurrentLectureModeState();
                    if (lecture)
                        state = lecture->HasRestoreSettings() ? 100 + lecture->CurrentState() : lecture->CurrentState();
                },
                Qt::BlockingQueuedConnection);
            return state;
        };
        QCOMPARE(lectureState(), 100 + ZDLectureModeState::InLectureNoPresenter);
        QVERIFY(lectureCommand(QStringLiteral("@LectureOff")));
        QTRY_COMPARE_WITH_TIMEOUT(Lectures(), (QList<int>{LISTEN, LECTURE_STOPPED}), 30000);
        QCOMPARE(lectureState(), int(ZDLectureModeState::NonLecture));

        // A room's attendees from the portal, 250 of them, page after page: each request starts
        // where the last answer ended, until an empty page; every attendee arrives once. The
        // bridge asks for pages of 100; the library's answer record holds 32 attendees, so it
        // asks the portal for 32 at a time, and the pages stay whole because each next one
        // starts at the count received.
        QVERIFY(portal.Command(QStringLiteral(
            "{\"element\": \"GetParticipantsRequest\", \"page\": {\"prefix\": \"a\", \"count\": 250}}")));
        {
            const int portalMark = portal.lines.size();
            QStringList ids, asked;
            int offset = 0, pages = 0;
            for (;;) {
                asked << QStringLiteral("start=%1,").arg(offset);
                auto* list = new ZDRequestResponseGetAttendeesList;
                list->source = 1;
                list->roomId = QStringLiteral("room-1");
                list->offset = offset;
                const int id = list->GetId();
                gui->Request(list);
                auto* answer = AnswerTo<ZDRequestResponseGetAttendeesList>(id);
                QVERIFY(answer);
                QCOMPARE(answer->GetStatus(), 1);
                QCOMPARE(answer->roomId, QStringLiteral("room-1"));
                if (answer->attendees.isEmpty())
                    break;
                for (const ZDAttendee& a : answer->attendees)
                    ids << a.uniqueId;
                QCOMPARE(answer->offset, offset + answer->attendees.size());
                offset = answer->offset;
                QVERIFY2(++pages <= 20, "the pages do not end");
            }
            QCOMPARE(ids.size(), 250);
            QCOMPARE(ids.first(), QStringLiteral("a0"));
            ids.removeDuplicates();
            QCOMPARE(ids.size(), 250);
            QStringList starts;
            for (int i = portalMark; i < portal.lines.size(); ++i)
                if (portal.lines[i].startsWith(QStringLiteral("request GetParticipantsRequest")))
                    starts << portal.lines[i].section(QStringLiteral("Filter("), 1).section(QLatin1Char(' '), 0, 0);
            QCOMPARE(starts, asked);
        }

        // The call ends: a leave from the GUI.
        g_conferenceActive = 0;
        gui->Request(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
        QTRY_VERIFY_WITH_TIMEOUT(gui->signedOut > 0, 60000);
    }
};

// The library offers media on non-loopback interfaces only. So that its audio reaches the
// router on this machine alone, the suite runs again inside a network namespace of its own
// (KemNetworkNamespace.h) where a veth pair carries kMediaAddress, the one such address, and the
// router's media binds there. Returns the exit status of that run, or -1 where no such namespace
// can be made (the suite then runs here, without the check of the tones heard at a member).
int RunInNamespace(int argc, char** argv)
{
    const std::string setup = std::string("ip link set lo up && ip link add zdcl0 type veth peer name zdcl1 && "
                                          "ip addr add ") +
                              kMediaAddress + "/24 dev zdcl0 && ip link set zdcl0 up && ip link set zdcl1 up";
    return kem_test_namespace::RunInNamespace(setup, kNamespaceMark, std::vector<std::string>(argv + 1, argv + argc));
}

// The library draws the conference in a window of its own: an X server of the test's.
int main(int argc, char** argv)
{
    if (!getenv(kNamespaceMark)) {
        const int status = RunInNamespace(argc, argv);
        if (status >= 0)
            return status;
        std::fprintf(stderr, "no network namespace here (unshare -rnm, mount -t tmpfs, ip link add ... type veth): "
                             "the tones heard at a member are not checked\n");
    }
    KemPeerProcess xvfb;
    const int display = ZDTestStartXvfb(&xvfb, "1280x720x24");
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    int result;
    {
        ZDKeepProgramArguments(1, argv);
        QCoreApplication app(argc, argv);
        ZDBridgeConferenceLibraryTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    // When the server goes, an X client left in this process (the library's window loop, still
    // connected after the library stopped) raises SIGTERM in this process (a thread-directed
    // signal, nothing outside): ignored, the test's result stands.
    signal(SIGTERM, SIG_IGN);
    xvfb.Terminate();
    return result;
}
#include "ZDBridgeConferenceLibraryTest.moc"
