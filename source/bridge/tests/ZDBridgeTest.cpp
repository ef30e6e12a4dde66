// The bridge thread: one handler per request type on "ZD-ZC Plug-In", and the bridge's life
// cycle against the scripted fake of the client library (start, start failure, OUT events, the
// quit handshake, the call window, destruction).
#include <limits>
#include <cmath>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "source/messages/ZDBridgeTexts.h"
#include "source/bridge/ZDPendingRequestList.h"
#include "source/bridge/ZDTmpRequestHandler.h"
#include "source/bridge/ZDZCPBase.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/os/ZDDataFolder.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDGUIException.h"
#include "source/shell/ZDProgramArguments.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

// The names of the process's threads.
QStringList Threads()
{
    // Linux lists one directory per thread under /proc/self/task and keeps the thread's name in
    // its comm file. The kernel cuts such a name to 15 bytes; "ZD-ZC Plug-In" has 13, so tests can
    // look for it whole.
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread can end between the directory listing and this open. The open then fails and
        // the thread is left out of the result.
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    // The order no longer depends on the directory, and duplicates stay in the list, so count() on
    // a name tells how many threads carry it.
    names.sort();
    return names;
}

// For a log record, number holds the level and bytes the text. A negative level takes the lines of
// all levels. A line is the message, a tab and the logging thread's name in brackets, which is why
// several tests cut it at the tab before comparing.
QStringList LoggedLines(int level)
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG && (level < 0 || int(record.number) == level))
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
    return texts;
}

// Filters by kind and keeps the order in which the fake recorded the calls, so callers can compare
// whole sequences and not just counts.
std::vector<ZivraClientFakeRecord> Records(int kind)
{
    std::vector<ZivraClientFakeRecord> out;
    for (auto& record : ZivraClientFakeRecords())
        if (record.kind == kind)
            out.push_back(record);
    return out;
}

// Drops the payload and keeps only the numbers of the events sent into the library, in sending
// order. An empty vector therefore means that no event reached the library.
std::vector<uint32_t> EventNumbers()
{
    std::vector<uint32_t> numbers;
    for (auto& record : Records(ZIVRA_FAKE_EVENT))
        numbers.push_back(record.number);
    return numbers;
}

// An object of the class each handler takes, made for a type.
template <class C>
ZDRequestResponse* Make(int type)
{
    // The constructors differ from class to class, and if constexpr compiles only the branch that
    // fits C. Only this first branch passes the type on; the other classes settle their type in
    // their own constructor, so the caller has to check GetType() against the type it wanted.
    if constexpr (std::is_same_v<C, ZDRequestResponse> || std::is_same_v<C, ZDRequestResponseBuddyList>)
        return new C(type);
    else if constexpr (std::is_same_v<C, ZDRequestResponseLogin>)
        return new C(QString(), QString(), QString(), false, false);
    else if constexpr (std::is_same_v<C, ZDRequestResponseResizeVideo>)
        return new C(1, 1);
    else if constexpr (std::is_same_v<C, ZDRequestResponseLogControl> || std::is_same_v<C, ZDRequestResponsePluginMessage> ||
                       std::is_same_v<C, ZDRequestResponseLecture>)
        return new C(0);
    else if constexpr (std::is_same_v<C, ZDRequestResponsePlaySound>)
        return new C(QString(), 0);
    else
        return new C();
}

using Factory = ZDRequestResponse* (*)(int);
// Takes the handler list in its own order, so entry n of kFactories makes the class that handler n
// expects. The dispatch test indexes the array with RouteOf(), so the array must keep coming from
// this list and never be sorted or filled by hand.
#define ZD_FACTORY(name, Class) &Make<Class>,
const Factory kFactories[] = {ZD_BRIDGE_HANDLERS(ZD_FACTORY)};
#undef ZD_FACTORY

// A bridge base whose handlers only record that they ran, and where.
class RecordingBridge : public ZDZCPBase
{
public:
    // Sets the bridge up as its own worker: after construction the thread runs and takes queued
    // calls until the destructor joins it.
    RecordingBridge()
    {
        // The name is set before start() because Ran() records it and the dispatch test expects it
        // in each entry; log lines carry it too.
        setObjectName(QStringLiteral("ZD-ZC Plug-In"));
        // A QThread object belongs to the thread that created it, not to the one it runs. Without
        // this move the queued calls would run on the test's thread, and a blocking queued call
        // from there would deadlock.
        moveToThread(this);
        start();
    }
    // The thread is joined here, while calls still exists: members are destroyed after this body,
    // and destroying a QThread that is still running aborts the program.
    ~RecordingBridge() override
    {
        quit();
        wait();
    }
    // Neither of these two comes from the handler list, so the macro below does not produce them.
    // Calls to them leave no entry in calls, and SynchronousQuit does not delete what it is given.
    bool RegisterCallWindow(QWidget*, QRect) override { return false; }
    void SynchronousQuit(ZDRequestResponseQuit*) override {}
// Writes one override per handler of the list. #name turns the handler's identifier into text, so
// a recorded call can be compared directly with what HandlerName() returns for the same route.
#define ZD_RECORD(name, Class) \
    void name(Class* request) override { Ran(#name, request); }
    ZD_BRIDGE_HANDLERS(ZD_RECORD)
#undef ZD_RECORD

    struct Call
    {
        QString handler;
        int type;
        QString thread;
    };
    std::vector<Call> calls;  // bridge thread only until joined

private:
    // Common end of all generated handlers. It owns the request, as a handler that sends no answer
    // must, so a test may not touch a request after queueing it here.
    void Ran(const char* handler, ZDRequestResponse* request)
    {
        // The type is copied out before the delete below. The current thread's object name shows
        // whether the dispatch really took place on the bridge thread.
        calls.push_back({QString::fromLatin1(handler), request->GetType(), QThread::currentThread()->objectName()});
        delete request;
    }
};

// Runs everything queued on the bridge thread so far.
void Drain(QObject* bridge)
{
    // Posted events run in posting order, so once this empty call has returned, everything queued
    // earlier has run and its effects are visible to the caller. Work that those events put off to
    // a timer or post again is not covered; tests wait for that with QTRY_COMPARE or drain several
    // times. Calling this from the bridge thread itself would deadlock.
    QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
}

}  // namespace

// Qt Test runs the private slots in the order declared, in one process, so all tests share the
// fake library, the bridge delays, the customization flags and the environment. A test that
// changes one of these must put it back or rely on init(). The order matters as well:
// CallWindowRegistration expects to be the first to register a window in this process.
class ZDBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. ZDGetBridgeDelays() returns a reference to shared values,
    // so these settings hold for each bridge built later, until a test changes them.
    void initTestCase()
    {
        ZDGetBridgeDelays().shutdownMs = 30;
        ZDGetBridgeDelays().registerWindowMs = 0;
    }

    // Runs before each test function and before each row of a data-driven one, so a row starts
    // with the fake reset by the row before it having no say in its counts.
    void init()
    {
        ZivraClientFakeReset();
        // The observers set by two tests capture local variables by reference and stay installed
        // when the test returns. They have to go before the next bridge is built, or its start
        // event would call into variables that no longer exist.
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        // Puts the command line back to the bare program name. Otherwise -AudioOnly from an
        // earlier test would make later window registrations fail.
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
    }

    // Every type of the type table reaches exactly its handler on the bridge thread, logged with
    // its name; the others are logged as unhandled and reach none.
    void EveryTypeReachesOneHandler()
    {
        RecordingBridge bridge;
        struct Sent
        {
            int type;
            int route;
        };
        std::vector<Sent> sent;
        for (const ZDRequestTypeInfo& info : kRequestTypes) {
            // A negative route means that no handler takes the type. Such a type still travels as
            // a plain ZDRequestResponse, to show that it is logged and goes no further. A type
            // with a route needs an object of the handler's real class, since the handler receives
            // a pointer to that class.
            const int route = ZDZCPBase::RouteOf(info.type);
            ZDRequestResponse* request = route >= 0 ? kFactories[route](info.type) : new ZDRequestResponse(info.type);
            // Most classes fix their own type. If one differed from the table, the dispatch would
            // follow the object's type while the test expected the table's.
            QCOMPARE(request->GetType(), info.type);
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
            sent.push_back({info.type, route});
        }
        // The drain also makes it valid to read bridge.calls from this thread: the handlers have
        // finished, and the blocking call orders their writes before the reads below.
        Drain(&bridge);
        // Built in sending order, so the comparison checks the order of dispatch as well as the
        // choice of handler.
        std::vector<RecordingBridge::Call> expected;
        int accepted = 0;
        for (const Sent& s : sent) {
            if (s.route >= 0) {
                ++accepted;
                expected.push_back({QString::fromLatin1(ZDZCPBase::HandlerName(s.route)), s.type, QStringLiteral("ZD-ZC Plug-In")});
            }
        }
        QCOMPARE(accepted, 58);  // 57 handlers, the buddy handler twice
        // The sizes are compared first because the loop below uses one index for both vectors.
        QCOMPARE(bridge.calls.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(bridge.calls[i].handler, expected[i].handler);
            QCOMPARE(bridge.calls[i].type, expected[i].type);
            QCOMPARE(bridge.calls[i].thread, expected[i].thread);
        }
        // Level 3 holds the ordinary dispatch lines and level 4 the debug ones. The filter is
        // needed at level 4 because other messages are logged there too.
        const QStringList info = LoggedLines(3), debug = LoggedLines(4).filter(QStringLiteral("controller -> ZCP"));
        QVERIFY(info.contains(QStringLiteral("controller -> ZCP (ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS)\t[ZD-ZC Plug-In]")));
        QVERIFY(info.contains(QStringLiteral("controller -> ZCP (ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS)\t[ZD-ZC Plug-In]")));
        QVERIFY(info.contains(QStringLiteral("controller -> ZCP (unhandled 1007)\t[ZD-ZC Plug-In]")));
        QVERIFY(info.contains(QStringLiteral("controller -> ZCP (ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL)\t[ZD-ZC Plug-In]")));
        // Comparing the whole list shows that this type is the only one logged at debug level; the
        // next check shows that it is not logged at level 3 as well.
        QCOMPARE(debug, QStringList{QStringLiteral("controller -> ZCP (ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO)\t[ZD-ZC Plug-In]")});
        QVERIFY(!info.contains(QStringLiteral("controller -> ZCP (ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO)\t[ZD-ZC Plug-In]")));
        QCOMPARE(QString(ZDZCPBase::HandlerName(ZDZCPBase::RouteOf(1071))), QStringLiteral("HandleGetContactOwner"));
        // These two types share a route, which is how 58 accepted types come to meet 57 handlers.
        QCOMPARE(ZDZCPBase::RouteOf(1002), ZDZCPBase::RouteOf(1004));
    }

    void SendResponseStampsOrSendsNothing()
    {
        RecordingBridge bridge;
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        ZDRequestResponse* answer = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT);
        // Both sends run on the bridge thread, where handlers would call them. The null goes
        // first: if it were emitted, it would be the spy's first entry and the pointer comparison
        // below would fail.
        QMetaObject::invokeMethod(&bridge, [&bridge, answer] {
            bridge.SendResponse(nullptr);
            bridge.SendResponse(answer);
        }, Qt::BlockingQueuedConnection);
        QTRY_COMPARE(spy.count(), 1);
        auto* received = spy.at(0).at(0).value<ZDRequestResponse*>();
        // The response travels as a pointer and is not copied, so the receiver gets the very
        // object that was sent and must delete it.
        QCOMPARE(received, answer);
        QVERIFY(received->GetResponseTime().isValid());
        // The stamp is set when the response is sent, not when it is made, so it can equal the
        // creation time but not precede it.
        QVERIFY(received->GetResponseTime() >= received->GetCreationTime());
        delete received;
        QVERIFY(LoggedLines(2).contains(QStringLiteral("null response encoutered - response not sent\t[ZD-ZC Plug-In]")));
    }

    // An answer sent before anyone listens (the library reports from its start, before the
    // controller connects) is held and delivered, in order, once a receiver connects.
    void AnswersBeforeAReceiverAreHeld()
    {
        RecordingBridge bridge;
        auto* first = new ZDRequestResponse(ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE);
        auto* second = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT);
        // One response goes through EmitResponse and the other through SendResponse, since both
        // must hold back what nobody listens to yet. The blocking call makes sure that both are
        // held before the spy connects.
        QMetaObject::invokeMethod(&bridge, [&bridge, first, second] {
            bridge.EmitResponse(first);
            bridge.SendResponse(second);
        }, Qt::BlockingQueuedConnection);
        // The spy plays the controller connecting late. Connecting alone releases nothing; the
        // request queued next does. It is of type 1007, which has no handler and so adds no answer
        // of its own to the two expected.
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        // The next request lets them go, before its own handling.
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, new ZDRequestResponse(1007)));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).value<ZDRequestResponse*>(), first);
        QCOMPARE(spy.at(1).at(0).value<ZDRequestResponse*>(), second);
        delete first;
        delete second;
        // Held and never asked for: freed with the bridge (the sanitizer build checks).
        RecordingBridge unheard;
        // Blocking matters here too: the response has to be in the bridge's hands before the scope
        // ends, so that the destructor finds it there.
        QMetaObject::invokeMethod(&unheard, [&unheard] { unheard.SendResponse(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT)); },
                                  Qt::BlockingQueuedConnection);
    }

    // In the bridge itself: 1049 gives its line and nothing else; a request its handler cannot
    // read (a web-proxy type without its class) answers failure rather than leave its window waiting.
    void ModeratorModeOnlyLogsAndUnservedTypesFail()
    {
        ZDZivraClientPlugIn bridge;
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection,
                                  Q_ARG(ZDRequestResponse*, new ZDRequestResponseModeratorMode));
        Drain(&bridge);
        // After the drain the request has been handled in full, so a count of zero means that no
        // answer was sent, not that one is still on its way.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(LoggedLines(-1).filter(QStringLiteral("ZD_REQUEST_TYPE_ROOM_MODERATOR_MODE")).size(), 1);
        QVERIFY(LoggedLines(-1).filter(QStringLiteral("not served")).isEmpty());
        // The object is a plain ZDRequestResponse carrying a type whose handler expects a derived
        // class. The handler must notice this before it reads the derived fields.
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection,
                                  Q_ARG(ZDRequestResponse*, new ZDRequestResponse(1028)));
        QTRY_COMPARE(spy.count(), 1);
        auto* answer = spy.takeFirst().at(0).value<ZDRequestResponse*>();
        // Status 2 is the failure answer; a successful save in the configuration test below
        // answers with 1.
        QCOMPARE(answer->GetStatus(), 2);
        delete answer;
        // Neither request may have caused an event to the library: the first only logs, and the
        // second fails before anything is sent.
        QCOMPARE(EventNumbers(), std::vector<uint32_t>{});
    }

    // The configuration requests against the library's record: a save and the pages read back
    // (password with a space, the port cut to five digits, the proxy bits the bridge does not own
    // kept, "Account Without Certificate" as "<portal>/services/;<user>", the video choice),
    // the single-field update without an answer, the status outside a conference.
    void ConfigurationPagesAndSave()
    {
        // The scripts below capture this shared pointer by value, so the record stays alive for as
        // long as the fake keeps a script, even after the test has returned.
        auto stored = std::make_shared<ZivraClientRequestConfiguration>();
        std::memset(stored.get(), 0, sizeof *stored);
        std::strcpy(stored->managerAddress, "manager.example");
        std::strcpy(stored->managerPort, "17992");
        std::strcpy(stored->userId, "U");
        std::strcpy(stored->portalAddress, "P");
        std::strcpy(stored->password, "portal-secret");
        // 0x40 is a bit the bridge does not own and 0x1 one that it does. The save below must keep
        // the first and clear the second.
        stored->proxySettings = 0x40 | 0x1;
        stored->speakerCount = 2;
        std::strcpy(stored->speakerNames[0], "Speaker A");
        std::strcpy(stored->speakerNames[1], "Speaker B");
        stored->microphoneCount = 1;
        std::strcpy(stored->microphoneNames[0], "Mic A");
        stored->selectedMicrophone = 0;
        stored->selectedSpeaker = 1;
        stored->selectedCamera = -1;
        // Refuses a record of any size but the full one, so the bridge must pass exactly the
        // library's structure. In these scripts 0 means success and 1 refusal.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, [stored](uint32_t, void* param, uint32_t size) {
            if (size != sizeof *stored)
                return 1u;
            std::memcpy(param, stored.get(), size);
            return 0u;
        });
        // Overwrites the whole stored record. A page asked for later is therefore filled from what
        // the save really wrote, and a field the bridge failed to carry over would be lost.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, [stored](uint32_t, void* param, uint32_t size) {
            if (size != sizeof *stored)
                return 1u;
            std::memcpy(stored.get(), param, size);
            return 0u;
        });
        // Recommends only the entry with kind 1 and index 1. The ringtone list further down must
        // then mark its second device and not its first.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_CHECK_RECOMMENDED, [](uint32_t, void* param, uint32_t) {
            auto* check = static_cast<ZivraClientRequestCheckRecommended*>(param);
            check->recommended = check->kind == 1 && check->index == 1;
            return 0u;
        });
        // A refused session query is what tells the bridge that there is no conference. The script
        // is replaced later in this test to bring the conference about.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, [](uint32_t, void*, uint32_t) { return 1u; });
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_LABEL, [](uint32_t, void*, uint32_t) { return 0u; });

        // The bridge comes after the scripts because its start already calls the library: the
        // preview label counted at the end of this test is first sent then.
        ZDZivraClientPlugIn bridge;
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        // Sends one request and returns its answer, or null when none came. After the drain an
        // unchanged spy count means no answer. The unique_ptr takes over the answer, and taking it
        // out of the spy keeps the counts right for the next call.
        auto ask = [&](ZDRequestResponseGetOrUpdateConfiguration* request) -> std::unique_ptr<ZDRequestResponseGetOrUpdateConfiguration> {
            const int before = spy.count();
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
            Drain(&bridge);
            if (spy.count() == before)
                return nullptr;
            auto* answer = static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(spy.takeLast().at(0).value<ZDRequestResponse*>());
            return std::unique_ptr<ZDRequestResponseGetOrUpdateConfiguration>(answer);
        };
        // Asks for a page with nothing set but the operation, so the values in the answer come
        // from the bridge and the library's record.
        auto page = [&](int operation) {
            auto* request = new ZDRequestResponseGetOrUpdateConfiguration;
            request->operation = operation;
            return ask(request);
        };

        auto* save = new ZDRequestResponseGetOrUpdateConfiguration;
        save->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
        save->mediaLowPort = 50000;
        save->mediaHighPort = 50100;
        save->validateServerCertificate = false;
        save->useProxySettingsFromOS = false;
        save->useProxyServer = true;
        save->proxyServerAddress = QStringLiteral("127.0.0.1");
        // Six digits on purpose: the stored port keeps the first five, so 123456 becomes "12345"
        // in the record and 12345 when the network page is read back.
        save->proxyServerPort = 123456;
        save->webProxyUserName = QStringLiteral("proxyuser");
        save->webProxyPassword = QStringLiteral("pa ss word");
        // The mark says that the user left the password alone. The save must keep "portal-secret"
        // in the record and not store the mark itself, and the network page hands out the mark in
        // place of the password.
        save->portalPassword = QLatin1String(kZDRetainedPasswordMark);
        save->selectedMicrophone = 0;
        save->selectedSpeaker = 1;
        save->selectedCamera = -1;
        save->advanced360p30 = true;
        save->bestQuality = true;
        save->toolbarInFullScreen = true;
        save->autoAnswer = true;
        save->ringtoneDevice = QStringLiteral("Speaker B");
        auto saved = ask(save);
        QVERIFY(saved);
        // A save answers with status 1 and also carries the device lists, so the window can go on
        // showing them without another request.
        QCOMPARE(saved->GetStatus(), 1);
        QCOMPARE(saved->GetSpeakers().size(), 2);
        QCOMPARE(QByteArray(stored->webProxyPort), QByteArray("12345"));
        // The form the sign-in writes and the library reads back at the next sign-in.
        QCOMPARE(QByteArray(stored->accountWithoutCertificate), QByteArray("P/services/;U"));
        // The record began with 0x40 | 0x1 = 0x41 and ends as 0x40 | 0x20 | 0x800 = 0x860: the
        // foreign bit is kept, 0x1 is cleared, and the save's choices set the other two.
        QCOMPARE(stored->proxySettings, 0x40u | 0x20u | 0x800u);
        QCOMPARE(stored->videoPreference, 0u);
        QCOMPARE(QByteArray(stored->password), QByteArray("portal-secret"));

        auto network = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK);
        QVERIFY(network);
        // Address and port are separate fields in the record; the page joins them with a colon.
        QCOMPARE(network->serverAddress, QStringLiteral("manager.example:17992"));
        QCOMPARE(network->webProxyPassword, QStringLiteral("pa ss word"));
        QCOMPARE(network->webProxyUserName, QStringLiteral("proxyuser"));
        QCOMPARE(network->proxyServerPort, 12345);
        QVERIFY(!network->validateServerCertificate && !network->useProxySettingsFromOS && network->useProxyServer);
        QVERIFY(!network->alwaysUseZivraProxy);
        QCOMPARE(network->mediaLowPort, 50000);
        QCOMPARE(network->portalPassword, QLatin1String(kZDRetainedPasswordMark));

        auto options = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
        QVERIFY(options->toolbarInFullScreen && options->autoAnswer);
        QCOMPARE(options->ringtoneDevice, QStringLiteral("Speaker B"));
        const QVector<ZDDeviceEntry> ring = options->GetRingtoneDevices();
        QCOMPARE(ring.size(), 2);
        // Follows from the recommendation script: index 0 is refused and index 1 accepted, which
        // also shows that the ringtone devices are asked about as kind 1.
        QVERIFY(!ring[0].recommended && ring[1].recommended);
        auto devices = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
        QCOMPARE(devices->GetMicrophones().size(), 1);
        QCOMPARE(devices->selectedSpeaker, 1);
        QCOMPARE(devices->selectedCamera, -1);

        // The selector names the one field to write. This operation sends no answer, so ask() has
        // to return null; that the update happened shows only in the stored record.
        auto* field = new ZDRequestResponseGetOrUpdateConfiguration;
        field->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET;
        field->fieldSelector = ZD_REQUEST_RESPONSE_GOUC_FIELD_VIDEO_PREFERENCE;
        QVERIFY(!ask(field));
        // The save had left 0 here. This request sets none of the video flags, and the stored
        // preference becomes 22; the video page read next shows all three choices as off.
        QCOMPARE(stored->videoPreference, 22u);
        auto video = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO);
        QVERIFY(!video->bestQuality && !video->advanced360p30 && !video->advanced1080p30);

        auto status = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
        // With the session query refused, the status page falls back to fixed values and leaves
        // the router empty.
        QCOMPARE(status->currentUser, QStringLiteral("<Unknown>"));
        QCOMPARE(status->conferenceDisplayKind, 0);
        QVERIFY(status->currentRouter.isEmpty());
        // In a conference: the received video figure is the library's float as it stands (half a
        // 720p stream), not its bits read as a whole number.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, [](uint32_t, void*, uint32_t) { return 0u; });
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_ZIVRA_ROUTER, [](uint32_t, void* p, uint32_t n) {
            // "router-1" needs nine bytes with its terminator, so a smaller buffer is left
            // untouched and the comparison below fails.
            if (n >= 9)
                std::strcpy(static_cast<char*>(p), "router-1");
            return 0u;
        });
        // Two usable figures, then a NaN and a negative number, either of which must turn into 0.
        for (float figure : {0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f}) {
            ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, [figure](uint32_t, void* p, uint32_t) {
                // Copies the float's four bytes into the record unconverted. 0.5 travels as the
                // bits 0x3F000000, so a bridge that read them as an integer would show a number of
                // about a billion.
                std::memcpy(static_cast<ZivraClientRequestPrivate*>(p)->record, &figure, 4);
                return 0u;
            });
            auto inCall = page(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
            QCOMPARE(inCall->currentRouter, QStringLiteral("router-1"));
            // Traced through the four figures, the page must show 0.5, 2, 0 and 0. isfinite is
            // tested as well because an infinite figure counts as unusable too.
            QCOMPARE(inCall->totalVideoResolution, std::isfinite(figure) && figure > 0 ? figure : 0.0f);
        }
        // The save handled this password in the clear, so the log is searched at all levels. The
        // spaces make the text unmistakable.
        QVERIFY(LoggedLines(-1).filter(QStringLiteral("pa ss word")).isEmpty());
        // One save and one single-field update have run by now, and together they may leave just
        // one such line.
        QVERIFY(LoggedLines(-1).filter(QStringLiteral("CONF SET, req id = ")).size() == 1);

        // The preview label reached the library when its logic started and after the save: the
        // label slot 0 with the text, then the font's resource path in 256 bytes.
        QStringList labels, fonts;
        // Requests and events are read from one list. The size condition skips any label request
        // that does not carry the full structure, which keeps the memcpy below within its bytes.
        for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords()) {
            if (r.kind == ZIVRA_FAKE_REQUEST && r.number == ZIVRA_CLIENT_REQUEST_SET_LABEL &&
                r.bytes.size() == sizeof(ZivraClientRequestSetLabel)) {
                ZivraClientRequestSetLabel label;
                std::memcpy(&label, r.bytes.data(), sizeof label);
                QCOMPARE(label.identifier, 0u);
                // strnlen stops at the end of the field, so a label that fills it without a
                // terminator is still read within bounds.
                labels << QString::fromUtf8(label.label, int(strnlen(label.label, sizeof label.label)));
            }
            if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_IN_EVENT_SET_FONT_FILE) {
                // The font path always travels as 256 bytes, however short the path is. Reading it
                // back stops at the first zero byte, so the rest of the buffer does not show in
                // the text.
                QCOMPARE(r.bytes.size(), size_t(256));
                fonts << QString::fromLatin1(reinterpret_cast<const char*>(r.bytes.data()));
            }
        }
        QCOMPARE(labels, QStringList({QStringLiteral("APP_STRINGS_MWBT_PREVIEW"), QStringLiteral("APP_STRINGS_MWBT_PREVIEW")}));
        QCOMPARE(fonts, QStringList({QStringLiteral(":/sound/System.tqf"), QStringLiteral(":/sound/System.tqf")}));
        // A library that refuses the label gets no font.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_LABEL, [](uint32_t, void*, uint32_t) { return 1u; });
        // Starts as true so that only the false returned by SetPreviewLabel() can satisfy the
        // check.
        bool done = true;
        QMetaObject::invokeMethod(&bridge, [&bridge, &done] { done = bridge.SetPreviewLabel(); }, Qt::BlockingQueuedConnection);
        QVERIFY(!done);
        int fontEvents = 0;
        for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
            fontEvents += r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_IN_EVENT_SET_FONT_FILE;
        // Still the two font events counted above: the refused label must end the call before a
        // font is sent.
        QCOMPARE(fontEvents, 2);
    }

    // LOGIC_STARTED, reported from inside the start, reaches the bridge thread every time.
    void LogicStartedIsNeverLost()
    {
        // The observer is called while the bridge runs on another thread, so the count has to be
        // atomic.
        std::atomic<int> started{0};
        ZDZivraClientPlugIn::SetOutObserver([&started](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
        });
        // The event is raised while the start is still under way, and the bridge is destroyed
        // straight after its construction. That leaves the smallest possible time for delivery,
        // and 200 rounds make an order of threads that loses the event likely to show.
        for (int i = 0; i < 200; ++i) {
            ZivraClientFakeReset();
            delete new ZDZivraClientPlugIn;
        }
        // Each delete joins its thread, so no observer call can still be running when the total is
        // read.
        QCOMPARE(started.load(), 200);
        // A joined thread may linger in the process list for a moment while the system reaps it.
        QTRY_COMPARE(Threads().count(QStringLiteral("ZD-ZC Plug-In")), 0);
    }

    void StartRecordCarriesTheProgram()
    {
        const char* argv[] = {"zd", "-LogWindow", "-AudioOnly", nullptr};
        ZDKeepProgramArguments(3, argv);
        // Port 0 is accepted as a value and passed on as it is. It must not be taken for an absent
        // setting, which would give 63457.
        qputenv("ZIVRA_HELPER_PORT", "0");
        {
            ZDZivraClientPlugIn bridge;
            // A thread gets its name only once it is running, so its appearance in the list has to
            // be waited for.
            QTRY_VERIFY(Threads().contains(QStringLiteral("ZD-ZC Plug-In")));
        }
        qunsetenv("ZIVRA_HELPER_PORT");
        // Read after the bridge is gone: the fake keeps its own record of the start call, and the
        // stop caused by the destructor can then be counted as well.
        const ZivraClientFakeStart start = ZivraClientFakeStartArguments();
        QVERIFY(start.called);
        QCOMPARE(start.helperPort, 0u);
        QCOMPARE(start.texts.at(2), std::string("ZivraDesktop"));
        QCOMPARE(start.texts.at(3), std::string("TAG_ZD_3_6_16_0002"));
        QCOMPARE(start.argv, (std::vector<std::string>{"zd", "-LogWindow", "-AudioOnly"}));
        QCOMPARE(start.logSize, 50000000u);
        QCOMPARE(start.logPrefix, std::string("ZivraDesktop_"));
        QVERIFY(QString::fromStdString(start.logDirectory).endsWith(QStringLiteral("/Zivra/Data/user/")));
        QCOMPARE(start.videoRect.width, 800);
        QCOMPARE(start.videoRect.height, 400);
        // One bridge means one stop, made by its destruction.
        QCOMPARE(ZivraClientFakeStopCount(), 1);
        // Clears the first start, so that the port checked below can only come from the second
        // bridge, built with the variable unset.
        ZivraClientFakeReset();
        {
            ZDZivraClientPlugIn bridge;
        }
        QCOMPARE(ZivraClientFakeStartArguments().helperPort, 63457u);
    }

    // A new bridge starts with the portal's features unknown: every flag at its value before a
    // sign-in (the change-password page's flag untouched), after the reset's own log line.
    void ConstructionResetsPortalFeatures()
    {
        using M = ZDCustomizationManager;
        // Each flag the reset touches is first given the opposite of the value expected
        // afterwards, so a flag the reset forgot would be caught. The change-password flag is the
        // exception: it is set to true and must still be true.
        M::SetPortalFeaturesUpdated(true);
        M::SetPrivateChatEnabledForPortal(false);
        M::SetPublicChatEnabledForPortal(false);
        M::Set16TilesEnabledForPortal(true);
        M::SetScheduledRoomEnabledForPortal(true);
        M::SetParticipantMuteControlEnabledForPortal(true);
        M::SetWelcomeBannerEnabledForPortal(true);
        M::SetLoginBannerEnabledForPortal(true);
        M::SetChangePasswordHtmlEnabledForPortal(true);
        M::SetEnabledFeatures(15);
        // The setters above may log as well. Clearing the record here makes the first "Portal
        // features reset" found below the one from the constructor.
        ZivraClientFakeReset();
        {
            ZDZivraClientPlugIn bridge;
            QVERIFY(!bridge.PortalSupportsHtml5ModeratorUrl());
        }
        QVERIFY(!M::IsPortalFeaturesUpdated());
        QVERIFY(M::IsPrivateChatEnabled());
        QVERIFY(M::IsGroupChatEnabled());
        QVERIFY(!M::Is16TilesEnabledForPortal());
        QVERIFY(!M::IsScheduledRoomEnabledForPortal());
        QVERIFY(!M::IsParticipantMuteControlEnabledForPortal());
        QVERIFY(!M::IsWelcomeBannerEnabledForPortal());
        QVERIFY(!M::IsLoginBannerEnabledForPortal());
        QVERIFY(M::IsChangePasswordHtmlEnabledForPortal());
        QStringList lines;
        // The bridge thread's own lines (the OUT events it receives) may fall between the reset's.
        for (const QString& line : LoggedLines(3))
            if (!line.startsWith(QStringLiteral("ZD <- ")))
                lines << line.section(QLatin1Char('\t'), 0, 0);
        // The position of the reset's first line. The five that follow are taken by position, so
        // they must be adjacent once the event lines have been dropped.
        const int reset = lines.indexOf(QStringLiteral("Portal features reset"));
        QVERIFY(reset > lines.indexOf(QStringLiteral("Successfully initialized ZivraClient")));
        // Setters for the chat and participant mute flags do not appear among these six lines,
        // although the checks above show that those flags were reset too. A line added between
        // them, or a changed order of the calls, breaks this comparison.
        QCOMPARE(lines.mid(reset, 6), (QStringList{"Portal features reset", "SetPortalFeaturesUpdated =0",
                                                   "Set16TilesEnabledForPortal =0", "SetScheduledRoomEnabledForPortal =0",
                                                   "SetWelcomeBannerEnabledForPortal =0", "SetLoginBannerEnabledForPortal =0"}));
    }

    void FailedStartThrowsAndLeavesNoThread()
    {
        ZivraClientFakeFailStart(true);
        try {
            // When a constructor throws, the object's destructor does not run. The constructor
            // itself must therefore stop and join the thread it started before the exception
            // leaves it.
            ZDZivraClientPlugIn bridge;
            // Reached only when the constructor did not throw.
            QFAIL("the start failed");
        } catch (const ZDGUIException& e) {
            // Code, severity, title and text all go to the user interface from this exception, so
            // each is compared exactly.
            QCOMPARE(e.GetCode(), 2);
            QCOMPARE(e.GetSeverity(), 3);
            QCOMPARE(e.GetTitle(), QStringLiteral("Unable to start ZivraDesktop, most likely because it's already running."));
            QCOMPARE(e.GetText(), QStringLiteral("If this is not the case, please contact your software vendor."));
        }
        // A joined thread may linger in the process list for a moment while the system reaps it.
        QTRY_COMPARE(Threads().count(QStringLiteral("ZD-ZC Plug-In")), 0);
        // The brackets hold the name of the logging thread, which is empty when the main thread
        // has none. The second condition accepts the line with any thread name, as long as it was
        // logged just once.
        QVERIFY(LoggedLines(2).contains(QStringLiteral("FAILED to initialize ZivraClient\t[]")) ||
                LoggedLines(2).filter(QStringLiteral("FAILED to initialize ZivraClient")).size() == 1);
        // Nothing is left to receive events.
        QVERIFY(!ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED, nullptr, 0) ||
                Records(ZIVRA_FAKE_EVENT).empty());
    }

    // Each row gives the kind of quit, whether END_PROCESSING will arrive, the exact events the
    // library must get, and whether the quit itself is answered.
    void QuitHandshake_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<bool>("endProcessing");
        QTest::addColumn<std::vector<uint32_t>>("events");
        QTest::addColumn<bool>("answered");
        // The order is part of the contract. A quit during a call sends 201 once more at the
        // beginning; mode 1 sends nothing and is not answered until APP_EXIT comes.
        const std::vector<uint32_t> three = {201, 301, 200};
        QTest::newRow("END_PROCESSING") << 0 << false << true << three << true;
        QTest::newRow("after the wait") << 0 << false << false << three << true;
        QTest::newRow("in a call") << 0 << true << false << std::vector<uint32_t>{201, 201, 301, 200} << true;
        QTest::newRow("mode 1") << 1 << false << true << std::vector<uint32_t>{} << false;
    }

    void QuitHandshake()
    {
        QFETCH(int, mode);
        QFETCH(bool, inCall);
        QFETCH(bool, endProcessing);
        QFETCH(std::vector<uint32_t>, events);
        QFETCH(bool, answered);
        ZDZivraClientPlugIn bridge;
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        // The shortened wait must not win the race against END_PROCESSING.
        ZDGetBridgeDelays().shutdownMs = endProcessing ? 60000 : 30;
        ZDRequestResponseQuit* quit = new ZDRequestResponseQuit(mode, inCall);
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection,
                                  Q_ARG(ZDRequestResponse*, quit));
        Drain(&bridge);
        // The events go out while the request is being handled, so they are complete after one
        // drain, whether or not the answer has to wait.
        QCOMPARE(EventNumbers(), events);
        // State 1 means that a quit is in progress. It is reached in mode 1 as well, although
        // nothing was sent to the library.
        QCOMPARE(bridge.GetShutdownState(), 1);
        if (endProcessing) {
            // The payload names the event whose processing has ended: 200, the last of those sent.
            // It is injected twice, because a repeated report must not produce a second answer.
            uint32_t ended = 200;
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, &ended, sizeof ended);
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, &ended, sizeof ended);
            Drain(&bridge);
        }
        if (answered) {
            // The answer comes from END_PROCESSING or, in the rows without it, from the 30 ms
            // timer, so it may have to be waited for.
            QTRY_COMPARE(spy.count(), 1);
            auto* answer = static_cast<ZDRequestResponseQuit*>(spy.takeFirst().at(0).value<ZDRequestResponse*>());
            QCOMPARE(answer->GetType(), int(ZD_REQUEST_TYPE_QUIT));
            // The request comes back as its own answer with the mode rewritten to say that the
            // shutdown may go on. The mode it was sent with is no longer there.
            QCOMPARE(answer->mode, int(ZD_QUIT_SHUTDOWN_MAY_GO_ON));
            QVERIFY(answer->GetResponseTime().isValid());
            delete answer;
            QCOMPARE(bridge.GetShutdownState(), 2);
        }
        // takeFirst() has removed the one expected answer, so anything left is a duplicate. In
        // mode 1 this shows that END_PROCESSING alone brings no answer.
        QCOMPARE(spy.count(), 0);
        // APP_EXIT lets the shutdown go on (also after mode 1); one answer, whatever comes due later.
        uint32_t ended = 200;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, &ended, sizeof ended);
        // For an answered quit this must change nothing. For mode 1 it brings the first and only
        // answer, hence the expected count of 0 or 1 below.
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_APP_EXIT, nullptr, 0);
        Drain(&bridge);
        QCOMPARE(spy.count(), answered ? 0 : 1);
        while (!spy.isEmpty())
            delete spy.takeFirst().at(0).value<ZDRequestResponse*>();
        ZDGetBridgeDelays().shutdownMs = 30;
    }

    void CallWindowRegistration()
    {
        ZDZivraClientPlugIn bridge;
        QWidget window;
        window.resize(820, 440);
        window.show();
        // A QRect made from two points includes both corners, so its width is 809 - 10 + 1 = 800
        // and its height 419 - 20 + 1 = 400.
        QVERIFY(bridge.RegisterCallWindow(&window, QRect(QPoint(10, 20), QPoint(809, 419))));
        QVERIFY(bridge.RegisterCallWindow(&window, QRect(0, 0, 10, 10)));
        // A null window is refused with one error line, and neither a window nor a layout goes to
        // the library. The counts of two below depend on that.
        QVERIFY(!bridge.RegisterCallWindow(nullptr, QRect()));
        const auto inner = Records(ZIVRA_FAKE_PRIVATE);
        // AUTO_CLEAN once (this process has registered no window before), then the layouts.
        int autoClean = 0;
        std::vector<ZivraClientRect> layouts;
        for (auto& record : inner) {
            if (record.number == ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN) {
                ++autoClean;
                // The switch is a single byte of value 1, not a 32-bit flag.
                QCOMPARE(record.bytes, std::vector<uint8_t>{1});
            } else if (record.number == ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT) {
                QCOMPARE(record.bytes.size(), sizeof(ZivraClientRect));
                ZivraClientRect rect;
                std::memcpy(&rect, record.bytes.data(), sizeof rect);
                layouts.push_back(rect);
            }
        }
        QCOMPARE(autoClean, 1);
        QCOMPARE(int(layouts.size()), 2);
        // Only the size of the rectangle is passed on. The given one began at x = 10, yet the
        // library receives 0.
        QCOMPARE(layouts[0].x, 0);
        QCOMPARE(layouts[0].width, 800);
        QCOMPARE(layouts[0].height, 400);
        QCOMPARE(layouts[1].width, 10);
        const auto requests = Records(ZIVRA_FAKE_REQUEST);
        int windows = 0;
        for (auto& record : requests) {
            if (record.number == ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW) {
                uint32_t id = 0;
                QCOMPARE(record.bytes.size(), sizeof id);
                std::memcpy(&id, record.bytes.data(), sizeof id);
                // The record has room for 32 bits of the window's identifier, so the expected
                // value is narrowed in the same way.
                QCOMPARE(id, uint32_t(window.winId()));
                ++windows;
            }
        }
        QCOMPARE(windows, 2);
        QVERIFY(LoggedLines(1).filter(QStringLiteral("NULL window passed")).size() == 1);
        // The command line is looked at when a window is registered, not only when the bridge is
        // built: the same bridge accepted this window a moment ago.
        const char* argv[] = {"zd", "-AudioOnly", nullptr};
        ZDKeepProgramArguments(2, argv);
        QVERIFY(!bridge.RegisterCallWindow(&window, QRect(0, 0, 10, 10)));
    }

    // The API's ctypes mirror, written from the interface's tables, reads what the library was
    // handed: the log and start records with their texts, and the private layout request.
    void CapturedRecordsDecodeWithTheMirror()
    {
        const char* argv[] = {"zd", "-LogWindow", nullptr};
        ZDKeepProgramArguments(2, argv);
        // Collects a JSON array of pairs as text. Each pair holds, in hexadecimal, the outer
        // request record and the inner record it wraps.
        QByteArray privateRecords = "[";
        {
            ZDZivraClientPlugIn bridge;
            QWidget window;
            window.show();
            QVERIFY(bridge.RegisterCallWindow(&window, QRect(QPoint(10, 20), QPoint(809, 419))));
            const auto records = ZivraClientFakeRecords();
            // Written as i + 1 < size() because size() - 1 would wrap around to a huge number for
            // an empty list. The last record has no successor and cannot start a pair.
            for (std::size_t i = 0; i + 1 < records.size(); ++i) {
                // The fake logs a private request as two records, one right after the other. Only
                // such neighbours form a pair; other records in between mean nothing to the
                // decoder.
                if (records[i].kind == ZIVRA_FAKE_REQUEST && records[i].number == ZIVRA_CLIENT_REQUEST_PRIVATE &&
                    records[i + 1].kind == ZIVRA_FAKE_PRIVATE) {
                    auto hex = [](const std::vector<uint8_t>& b) {
                        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex();
                    };
                    // The text starts as "[", one byte long, so the comma is written before each
                    // pair except the first.
                    if (privateRecords.size() > 1)
                        privateRecords += ",";
                    privateRecords += "[\"" + hex(records[i].bytes) + "\",\"" + hex(records[i + 1].bytes) + "\"]";
                }
            }
        }
        privateRecords += "]";
        const ZivraClientFakeStart start = ZivraClientFakeStartArguments();
        QJsonObject memory;
        // The start and log records hold pointers, which mean nothing in another process. The
        // memory blocks behind them go along, each under its number written in decimal, since
        // names in a JSON object must be text.
        for (const auto& block : start.memory)
            memory.insert(QString::number(block.first),
                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(block.second.data()),
                                                         int(block.second.size())).toHex()));
        QJsonObject captures;
        captures.insert(QStringLiteral("log"), QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(start.logRecord.data()),
                                                                               int(start.logRecord.size())).toHex()));
        captures.insert(QStringLiteral("start"), QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(start.startRecord.data()),
                                                                                 int(start.startRecord.size())).toHex()));
        captures.insert(QStringLiteral("memory"), memory);
        captures.insert(QStringLiteral("private"), QJsonDocument::fromJson(privateRecords).array());
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("captures.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(captures).toJson());
        // Closing writes out the buffered bytes; the decoder opens the file by name and has to
        // find all of them.
        file.close();
        QProcess python;
        python.start(QString::fromUtf8(ZD_PYTHON), {QString::fromUtf8(ZD_CAPTURE_DECODER), QString::fromUtf8(ZD_ABI_MIRROR), file.fileName()});
        QVERIFY(python.waitForFinished(60000));
        // Shows the decoder's own error output when it fails, which says more than the exit code.
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonObject decoded = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        const QJsonObject log = decoded[QStringLiteral("log")].toObject();
        QCOMPARE(log[QStringLiteral("levelsAndCategories")].toString(),
                 QStringLiteral("FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KemApp INFO@App INFO@AppGuiUser INFO@AppWebProxy"));
        QCOMPARE(log[QStringLiteral("logSize")].toInt(), 50000000);
        QCOMPARE(log[QStringLiteral("filePrefix")].toString(), QStringLiteral("ZivraDesktop_"));
        QVERIFY(log[QStringLiteral("dataDirectory")].toString().endsWith(QStringLiteral("/Zivra/Data/user/")));
        const QJsonObject startRecord = decoded[QStringLiteral("start")].toObject();
        // The default port, since the test that sets ZIVRA_HELPER_PORT removes it again.
        QCOMPARE(startRecord[QStringLiteral("helperPort")].toInt(), 63457);
        QCOMPARE(startRecord[QStringLiteral("productName")].toString(), QStringLiteral("ZivraDesktop"));
        QCOMPARE(startRecord[QStringLiteral("buildTag")].toString(), QStringLiteral("TAG_ZD_3_6_16_0002"));
        QCOMPARE(startRecord[QStringLiteral("appDataSubPath")].toString(), QStringLiteral("/Zivra/Zivra Desktop/"));
        // This pointer is null in the record, and the mirror must report it as null and not as an
        // empty text.
        QVERIFY(startRecord[QStringLiteral("certificateDirectory")].isNull());
        QCOMPARE(startRecord[QStringLiteral("argv")].toArray(), QJsonArray({"zd", "-LogWindow"}));
        bool layout = false;
        for (const QJsonValue& entry : decoded[QStringLiteral("private")].toArray()) {
            const QJsonObject request = entry.toObject();
            QCOMPARE(request[QStringLiteral("index")].toInt(), 0);
            // Only the layout request carries a rectangle to compare. The other private requests
            // are checked for their index alone.
            if (request[QStringLiteral("request")].toInt() == 300101) {
                QCOMPARE(request[QStringLiteral("rect")].toArray(), QJsonArray({0, 0, 800, 400}));
                layout = true;
            }
        }
        // Without this check the test would also pass if the decoder returned an empty list or the
        // layout request were never sent.
        QVERIFY(layout);
    }

    // The PLAY_SOUND record carries a pointer and a length; a WAVE reader opens the bytes behind
    // them (the table's rate, 16-bit mono) after the request is gone.
    void PlaySoundRecordPointsAtAWaveImage_data()
    {
        // The command alone picks the event: 0 plays a sound, 1 the ringtone, 2 the calling tone.
        // The rate belongs to the file, and the reader must find it in the header.
        QTest::addColumn<int>("command");
        QTest::addColumn<uint32_t>("event");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        QTest::newRow("sound") << 0 << uint32_t(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND) << QStringLiteral("/newChatText.wav") << 44100;
        QTest::newRow("ring") << 1 << uint32_t(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE) << QStringLiteral("/incomingCall.wav") << 16000;
        QTest::newRow("calling") << 2 << uint32_t(ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE) << QStringLiteral("/directCall.wav") << 16000;
    }

    void PlaySoundRecordPointsAtAWaveImage()
    {
        QFETCH(int, command);
        QFETCH(uint32_t, event);
        QFETCH(QString, file);
        QFETCH(int, rate);
        ZDZivraClientPlugIn bridge;
        auto* sound = new ZDRequestResponsePlaySound(QStringLiteral(":/sound") + file, command);
        // The bytes are loaded before the request is queued; from then on the request belongs to
        // the bridge and may not be used here.
        QVERIFY(sound->Load());
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, sound));
        Drain(&bridge);
        const auto events = Records(ZIVRA_FAKE_EVENT);
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].number, event);
        QCOMPARE(events[0].bytes.size(), sizeof(ZivraClientSoundData));
        ZivraClientSoundData record;
        // The record was captured as raw bytes. Copying it into a real structure avoids reading
        // the pointer from a badly aligned place.
        std::memcpy(&record, events[0].bytes.data(), sizeof record);
        QVERIFY(record.data != nullptr);
        QTemporaryDir dir;
        QFile out(dir.filePath(QStringLiteral("sound.wav")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Reads through the pointer the library was given, after the drain. The bridge has to keep
        // the samples alive beyond the handling of the request, because playing goes on after the
        // event returns.
        out.write(static_cast<const char*>(record.data), record.byteLength);
        out.close();
        QProcess python;
        // Python's wave module is a reader independent of this program. It fails on a malformed
        // header, and the assertion fails when the data is shorter than the header says: at 16
        // bits mono each frame takes two bytes.
        python.start(QString::fromUtf8(ZD_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, wave\n"
                                     "w = wave.open(sys.argv[1], 'rb')\n"
                                     "assert len(w.readframes(w.getnframes())) == w.getnframes() * 2\n"
                                     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes() > 0)\n"),
                      out.fileName()});
        QVERIFY(python.waitForFinished(60000));
        // One channel, two bytes per sample, the row's rate and at least one frame. The ringtone,
        // for example, must print "1 2 16000 True".
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QStringLiteral("1 2 %1 True").arg(rate));
    }

    // 8 threads inject OUT events at and beyond the edges of both ranges: the bridge thread sees
    // exactly those inside, in each thread's order, and frees every copy (the sanitizer checks).
    void OutStorm()
    {
        constexpr int kThreads = 8, kEach = 20000;
        // Four edges with a number on either side of each: 99 to 99999 and 200100 to 299999 are
        // accepted, while 98, 100000, 200099 and 300000 lie just outside.
        const uint32_t numbers[] = {98, 99, 99999, 100000, 200099, 200100, 299999, 300000};
        std::mutex lock;
        std::map<uint32_t, int> counts;
        // The highest sequence number seen so far from each injecting thread; -1 lets its first
        // event, which may be number 1, pass.
        std::vector<int> last(kThreads, -1);
        bool ordered = true;
        ZDZivraClientPlugIn::SetOutObserver([&](bool isPrivate, uint32_t event, const void* param, uint32_t size) {
            // The bridge's own start raises this event without a thread and sequence pair, so it
            // would spoil the order check.
            if (event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                return;
            // The values stay at -1 when the payload has the wrong size, and the range check below
            // then reports the event as out of order.
            int record[2] = {-1, -1};
            if (size == sizeof record)
                std::memcpy(record, param, sizeof record);
            std::lock_guard<std::mutex> guard(lock);
            ++counts[event];
            const bool expectPrivate = event >= 200100;
            // The range of record[0] is tested before it is used as an index. Sequence numbers
            // only have to rise, since half of each thread's events are dropped: thread t gets
            // through with 1, 2, 5, 6, 9 and so on.
            if (isPrivate != expectPrivate || record[0] < 0 || record[0] >= kThreads || record[1] <= last[record[0]])
                ordered = false;
            else
                last[record[0]] = record[1];
        });
        {
            ZDZivraClientPlugIn bridge;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([t, &numbers] {
                    for (int i = 0; i < kEach; ++i) {
                        // The array dies at the end of each round, so the bridge has to copy the
                        // payload during the injection and cannot keep the pointer.
                        int record[2] = {t, i};
                        ZivraClientFakeInjectOut(numbers[i % 8], record, sizeof record);
                    }
                });
            // All injecting threads end before the bridge goes out of scope. There is no drain
            // afterwards: the exact counts below hold only if the destruction still delivers what
            // is queued.
            for (auto& thread : threads)
                thread.join();
        }
        QVERIFY(ordered);
        // 8 * 20000 / 8 = 20000: each thread sends each of the eight numbers 2500 times, and there
        // are eight threads.
        const int each = kThreads * kEach / 8;
        QCOMPARE(counts, (std::map<uint32_t, int>{{99, each}, {99999, each}, {200100, each}, {299999, each}}));
    }

    // The library's device reports become configuration notifications, in the order raised:
    // 600 asks for a selection (6), 601 comes through the deferred queue with the device lists
    // and selections read then and the kind that changed (5), 602 names the lost device and its
    // replacement (7; source 0 when replaced, 1 when not), 603 says the system's default moved
    // (8, source 2). A short record leaves the fields empty rather than reading past it.
    void DeviceReportsBecomeConfigurationNotifications()
    {
        auto stored = std::make_shared<ZivraClientRequestConfiguration>();
        std::memset(stored.get(), 0, sizeof *stored);
        stored->microphoneCount = 2;
        std::strcpy(stored->microphoneNames[0], "Same as system");
        std::strcpy(stored->microphoneNames[1], "USB Mic");
        stored->speakerCount = 1;
        std::strcpy(stored->speakerNames[0], "Same as system");
        stored->selectedMicrophone = 1;
        stored->selectedSpeaker = 0;
        stored->selectedCamera = -1;
        // The deferred device report reads the configuration when it runs, so the record must be
        // ready before the first event is injected.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, [stored](uint32_t, void* param, uint32_t size) {
            if (size != sizeof *stored)
                return 1u;
            std::memcpy(param, stored.get(), size);
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
        uint32_t microphone = 2;
        // Zeroed first, so the device texts end properly and the fields not set here read as 0.
        // The second record relies on this: its replaced flag stays 0, which gives source 1.
        ZivraClientOutEventDeviceSelectionChanged replaced{};
        replaced.kind = 1;
        replaced.replaced = 1;
        // The last two bytes are one accented letter in UTF-8. The notification must contain a
        // single character, so the names may not be read as Latin-1.
        std::strcpy(replaced.lostDevice, "Headset \xc3\xa9");
        std::strcpy(replaced.selectedDevice, "Speakers");
        ZivraClientOutEventDeviceSelectionChanged lost{};
        lost.kind = 3;
        std::strcpy(lost.lostDevice, "Webcam");
        uint32_t speaker = 1;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED, &microphone, sizeof microphone);
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &replaced, sizeof replaced);
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &lost, sizeof lost);
        // The same record announced with only 6 bytes. It still has to produce a notification, but
        // one with empty texts and the source for a device that was not replaced.
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &lost, 6);
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, &speaker, sizeof speaker);
        Drain(&bridge);
        // The devices report takes a way through the deferred queue and may not be finished after
        // one drain, so the six notifications are waited for.
        QTRY_COMPARE(spy.count(), 6);
        std::vector<std::unique_ptr<ZDRequestResponseGetOrUpdateConfiguration>> notices;
        for (const QList<QVariant>& emitted : spy) {
            auto* response = emitted.at(0).value<ZDRequestResponse*>();
            QCOMPARE(response->GetType(), int(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION));
            // The spy holds bare pointers, so each response is handed to exactly one owner here.
            notices.emplace_back(static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(response));
        }
        std::vector<int> operations;
        for (const auto& n : notices)
            operations.push_back(n->operation);
        // One number per injected event, in injection order, although the second report went
        // through the deferred queue and the others did not have to.
        QCOMPARE(operations, (std::vector<int>{6, 5, 7, 7, 7, 8}));
        const auto& changed = *notices[1];
        // The kind comes from the event's payload, while the selections and lists in the same
        // notification come from the configuration record.
        QCOMPARE(changed.changedDeviceKind, 2);
        QCOMPARE(changed.selectedMicrophone, 1);
        QCOMPARE(changed.selectedCamera, -1);
        QCOMPARE(changed.GetMicrophones().size(), 2);
        QCOMPARE(changed.GetMicrophones().at(1).name, QStringLiteral("USB Mic"));
        QCOMPARE(notices[2]->selectionSource, 0);
        QCOMPARE(notices[2]->selectionText1, QStringLiteral("Headset \u00e9"));
        QCOMPARE(notices[2]->selectionText2, QStringLiteral("Speakers"));
        QCOMPARE(notices[3]->selectionSource, 1);
        QCOMPARE(notices[3]->selectionText1, QStringLiteral("Webcam"));
        QVERIFY(notices[3]->selectionText2.isEmpty());
        QCOMPARE(notices[4]->selectionSource, 1);
        // The device name was in the record's memory but not within the announced 6 bytes, so it
        // may not show up here.
        QVERIFY(notices[4]->selectionText1.isEmpty());
        QCOMPARE(notices[5]->selectionSource, 2);
        const QStringList debug = LoggedLines(4);
        QVERIFY(std::any_of(debug.begin(), debug.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED\t"));
        }));
        // A line with this text would mean that one of the reports found no handler and was only
        // logged.
        for (const QString& line : debug)
            QVERIFY2(!line.contains(QStringLiteral("is left to the")), qPrintable(line));
    }

    // Every deferred action runs once, in the order queued (all delays shortened to 0). (The
    // conference's active step and its ID have handlers of their own and their own tests.)
    void DeferredActionsRunOnceInOrder()
    {
        // The delays are shared by the whole process, so they are copied here and put back before
        // the checks: a failing check returns from the function at once.
        const ZDBridgeDelays saved = ZDGetBridgeDelays();
        ZDBridgeDelays& d = ZDGetBridgeDelays();
        d.getLayoutMs = d.getSelfViewMs = d.gridLayoutMs = d.preferredLayoutMs = d.addShareMs = d.joinAsUserMs = 0;
        d.visibleAttendeesMs = d.layoutDelayedMs = d.attendeesListMs = d.conferenceIdMs = d.retryPortalFeaturesMs = 0;
        {
            ZDZivraClientPlugIn bridge;
            // The actions are queued from the bridge thread itself, and the blocking call ensures
            // that all are queued before the drains begin.
            QMetaObject::invokeMethod(&bridge, [&bridge] {
                const int record = 42;
                // The sign-in actions (0, 1, 11, 12, 21) have their own tests.
                for (int type : {2, 3, 4, 6, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 99})
                    bridge.SwitchToUi(ZDPendingRequestsDefs::RequestType_(type), &record, sizeof record);
                // The share action is queued twice, once for each of two waiting shares, and both
                // must complete without a target to report to.
                bridge.SwitchToUi(ZDPendingRequestsDefs::DoAddShare, nullptr, 0);
                bridge.SwitchToUi(ZDPendingRequestsDefs::DoAddShare, nullptr, 0);
                bridge.SwitchToUi(ZDPendingRequestsDefs::DoConferenceEnded, nullptr, 0);
            }, Qt::BlockingQueuedConnection);
            // The zero-delay timers and the delayed responses' deletions run on the bridge thread.
            for (int i = 0; i < 4; ++i)
                Drain(&bridge);
        }
        ZDGetBridgeDelays() = saved;
        QStringList due;
        for (const QString& line : LoggedLines(4))
            if (line.startsWith(QStringLiteral("Deferred ")))
                due << line.section(QLatin1Char('\t'), 0, 0);
        // The layout, self-view and share actions have handlers of their own (ZDBridgeMediaTests),
        // the device report its own test here: none of them only says that it came due.
        QCOMPARE(due, QStringList());
        // Layout events are taken out because the layout actions have tests of their own. What
        // remains is the sequence to check.
        std::vector<uint32_t> events = EventNumbers();
        events.erase(std::remove(events.begin(), events.end(), uint32_t(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT)), events.end());
        // All the actions queued above may together cause a single further event to the library.
        QCOMPARE(events, std::vector<uint32_t>{ZIVRA_CLIENT_IN_EVENT_UNSHARE});
    }

    // A delayed response completes at its target, not at the bridge: each add-share response
    // reports how many are still waiting, itself included, and then goes; one without a target
    // only goes.
    void DelayedResponsesCompleteAtTheirTarget()
    {
        // Stands in for the window that waits for a share. It records the count passed with each
        // completion, so both the number of completions and their order can be compared.
        struct Target : ZDDelayedResponseTarget
        {
            QList<int> counts;
            void OnDelayedResponse(QSharedPointer<ZDPendingResponse> item, int count) override
            {
                QCOMPARE(item->type, int(ZDPendingRequestsDefs::DoAddShare));
                counts << count;
            }
        } target;
        // A QPointer turns null when its object is destroyed, so the list shows whether each
        // response deleted itself without the test touching freed memory.
        QList<QPointer<ZDDelayedResponse>> responses;
        auto add = [&](ZDDelayedResponseTarget* to) {
            // The count of waiting shares is raised before the response is made, so all those
            // added before the event loop runs are already included when the first one completes.
            ZDDelayedResponseAddShare::Added();
            auto item = QSharedPointer<ZDPendingResponse>::create(ZDPendingRequestsDefs::DoAddShare, 0, nullptr, 0);
            responses << new ZDDelayedResponseAddShare(to, item, 0);
        };
        // Zero-delay completions run from the event loop, in order; each then deletes itself.
        auto complete = [] {
            // The first call fires the zero-delay timers. Deletions asked for with deleteLater()
            // wait for the control to return to an event loop, which does not happen inside a
            // test, so the second call delivers them explicitly.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        add(&target);
        add(&target);
        add(nullptr);
        complete();
        QVERIFY(std::none_of(responses.begin(), responses.end(), [](const auto& r) { return bool(r); }));
        // Three were waiting: the first completion reports 3 and the second 2. The third has no
        // target, so nobody records its 1.
        QCOMPARE(target.counts, (QList<int>{3, 2}));
        // The one without a target counted down too.
        add(&target);
        complete();
        // The new response is the only one waiting and reports 1. It would report 2 if the one
        // without a target had not been taken off the count.
        QCOMPARE(target.counts, (QList<int>{3, 2, 1}));
    }

    // Lecture commands in private chat lines become the library's lecture events; the presenter
    // record carries the whole sender identity; a short record is dropped.
    void LectureCommandsFromChat_data()
    {
        // Each row gives a chat text and the events it must turn into, in order. One text can hold
        // two commands, and the match depends on upper and lower case: "@lectureoff" yields
        // nothing.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::vector<uint32_t>>("events");
        QTest::newRow("on") << QByteArray("@LectureOn") << std::vector<uint32_t>{2800};
        QTest::newRow("off") << QByteArray("@LectureOff") << std::vector<uint32_t>{2800};
        QTest::newRow("presenter") << QByteArray("@Presenter") << std::vector<uint32_t>{2802};
        QTest::newRow("on with presenter") << QByteArray("@LectureOnPresenter") << std::vector<uint32_t>{2800, 2802};
        QTest::newRow("no presenter") << QByteArray("@PresenterNone") << std::vector<uint32_t>{2802};
        QTest::newRow("clear hand") << QByteArray("@ClearHand") << std::vector<uint32_t>{2803};
        QTest::newRow("lower case") << QByteArray("@lectureoff") << std::vector<uint32_t>{};
    }

    void LectureCommandsFromChat()
    {
        QFETCH(QByteArray, text);
        QFETCH(std::vector<uint32_t>, events);
        // Static so that the callback can reach it without capturing anything. It outlives a row,
        // so it is cleared at the start of each.
        static std::vector<std::pair<uint32_t, QByteArray>> seen;
        seen.clear();
        ZDTmpRequestHandler handler([](ZivraClientOutEvent event, void* param, unsigned size, void*) {
            // The parameter is copied at once, since it need not live longer than the callback.
            seen.emplace_back(event, QByteArray(static_cast<const char*>(param), int(size)));
        }, 0);
        ZivraClientChatRecord chat{};
        const std::string sender = "scip:" + std::string(240, 'p') + "@example.com";  // 257 with the NUL
        // Leaves the field's last byte at the zero it was initialised with, as the terminator. The
        // sender has 5 + 240 + 12 = 257 characters, so its last one is cut off; the check below
        // compares with the first 256.
        std::memcpy(chat.senderUri, sender.data(), sizeof chat.senderUri - 1);
        std::memcpy(chat.text, text.constData(), size_t(text.size()));
        // Only the first of these three may act. The second is one byte short and is dropped with
        // an error line, and the third is a group message, in which commands do not count.
        handler.QueueEvent(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, &chat, sizeof chat);
        handler.QueueEvent(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, &chat, sizeof chat - 1);
        handler.QueueEvent(ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT, &chat, sizeof chat);
        // QueueEvent() only stores the events; the texts are examined and the callback is called
        // from here.
        handler.OnProcessEvents();
        std::vector<uint32_t> numbers;
        for (auto& event : seen)
            numbers.push_back(event.first);
        QCOMPARE(numbers, events);
        for (auto& event : seen) {
            if (event.first == ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE) {
                QCOMPARE(event.second.size(), 4);
                uint32_t stage;
                std::memcpy(&stage, event.second.constData(), 4);
                // The stage is 10 when the lecture is switched off and 0 when it is switched on,
                // with or without a presenter.
                QCOMPARE(stage, text == "@LectureOff" ? 10u : 0u);
            } else if (event.first == ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED) {
                // The full 257 bytes are passed even when there is no presenter; the text in them
                // is then empty.
                QCOMPARE(event.second.size(), 257);
                const QByteArray expected = text == "@PresenterNone" ? QByteArray() : QByteArray::fromStdString(sender.substr(0, 256));
                QCOMPARE(QByteArray(event.second.constData()), expected);
            }
        }
        QCOMPARE(LoggedLines(1).filter(QStringLiteral("shorter than")).size(), 1);
        QVERIFY(!seen.empty() || events.empty());
    }

    void TextsAndConversions()
    {
        // Error 0 and an unknown number such as 99 give the same general text, so a caller always
        // has something to show.
        QCOMPARE(*ZDGuestJoinErrorText(0), QStringLiteral("APP_STRINGS_ZUR_ROOM_PIN_GENERAL_ERROR"));
        QCOMPARE(*ZDGuestJoinErrorText(99), QStringLiteral("APP_STRINGS_ZUR_ROOM_PIN_GENERAL_ERROR"));
        QCOMPARE(*ZDGuestJoinErrorText(8), QStringLiteral("APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED"));
        QCOMPARE(*ZDJoinMeetingFailedText(5), QStringLiteral("APP_STRINGS_ZUR_JOIN_MEETING_FAILED"));
        // Past its last entry this table answers with an empty text, not with the general failure
        // as the guest table does. The pointer is still valid and can be read.
        QVERIFY(ZDJoinMeetingFailedText(6)->isEmpty());
        // 14 is the last state with a name. The values just beyond it and just below zero check
        // both ends of the table.
        QCOMPARE(*ZDControllerPortalStateName(14), QStringLiteral("ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP"));
        QCOMPARE(*ZDControllerPortalStateName(15), QStringLiteral("unknown"));
        QCOMPARE(*ZDControllerPortalStateName(-1), QStringLiteral("unknown"));
        // Each row pairs a conversion function with inputs and the results expected for them. All
        // share the signature int(int), so one loop can run them. Several rows include a value
        // outside the known ones, such as 1505 giving 0 or -1 giving 18, to fix what the fallback
        // is.
        const std::pair<int (*)(int), std::vector<std::pair<int, int>>> cases[] = {
            {ZDPinAnswerValue, {{1, 1}, {2, 0}, {3, 0}, {7, 7}}},
            {ZDMuteKindOfOutEvent, {{1500, 4}, {1501, 3}, {1502, 5}, {1503, 6}, {1504, 7}, {1505, 0}}},
            {ZDGuestJoinAnswerKind, {{0, 0}, {6, 2}, {8, 3}, {5, 1}}},
            {ZDSelfViewMode, {{1, 1}, {2, 2}, {3, 0}}},
            {ZDPortalFeatureNumber, {{0, 7}, {8, 1}, {9, 18}, {-1, 18}}},
            {ZDLoginTypeOf, {{4, 4}, {7, 1}, {1, 1}}},
        };
        for (auto& c : cases)
            for (auto& value : c.second)
                QCOMPARE(c.first(value.first), value.second);
    }

    // The one data folder of the program (logs, the meeting invitation, the diagnostics report):
    // the data location, or its parent where the location is the program's own folder, then
    // "/Zivra/Data/user/" for a program outside the system folders; made when missing.
    void DataFolderPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // qgetenv() returns an empty text both for an unset variable and for an empty one. This
        // flag keeps the two apart, so the environment can be restored exactly.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        const struct
        {
            const char* location;
            const char* folder;
        } cases[] = {
            {"/data", "/data/Zivra/Data/user/"},
            {"/data/ZivraDesktop", "/data/Zivra/Data/user/"},
            {"/data/zivradesktop", "/data/Zivra/Data/user/"},
            {"/data/ZivraDesktopX", "/data/ZivraDesktopX/Zivra/Data/user/"},
        };
        for (const auto& c : cases) {
            // Qt takes the data location on Linux from this variable, and reads it again at each
            // call, so one process can go through all the cases.
            qputenv("XDG_DATA_HOME", (dir.path() + QLatin1String(c.location)).toLocal8Bit());
            const QString folder = ZDGetDataFolderPath();
            QCOMPARE(folder, dir.path() + QLatin1String(c.folder));
            QVERIFY2(QFileInfo(folder).isDir(), c.location);
        }
        if (wasSet)
            qputenv("XDG_DATA_HOME", saved);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    void InstallationKindAndHelperPort()
    {
        // The third column tells whether the program counts as installed by an administrator. A
        // folder matches only as a whole path component, so "/usrx" is not "/usr" and "/srv/zdx"
        // is not "/srv/zd". An empty prefix must match nothing, or "/optional" would count as
        // well.
        const struct
        {
            const char* program;
            const char* prefix;
            bool admin;
        } cases[] = {
            {"/usr/bin/ZivraDesktop", "", true},
            {"/usr/local/bin/ZivraDesktop", "/usr/local", true},
            {"/opt/zivra/ZivraDesktop", "", true},
            {"/optional/ZivraDesktop", "", false},
            {"/usrx/ZivraDesktop", "", false},
            {"/home/u/build/ZivraDesktop", "/usr/local", false},
            {"/srv/zd/bin/ZivraDesktop", "/srv/zd", true},
            {"/srv/zdx/bin/ZivraDesktop", "/srv/zd", false},
        };
        for (const auto& c : cases)
            QVERIFY2(ZDIsAdministratorInstallation(QString::fromLatin1(c.program), QString::fromLatin1(c.prefix)) == c.admin,
                     c.program);
        // Text, a number above 65535, a negative number and an empty value all fall back to the
        // default port.
        for (const char* value : {"abc", "70000", "-1", ""}) {
            qputenv("ZIVRA_HELPER_PORT", value);
            QCOMPARE(ZDHelperPort(), 63457u);
        }
        qputenv("ZIVRA_HELPER_PORT", "41000");
        QCOMPARE(ZDHelperPort(), 41000u);
        qunsetenv("ZIVRA_HELPER_PORT");
        QCOMPARE(ZDHelperPort(), 63457u);
    }

    // The oldest entries expire on a monotonic clock: one from just before midnight expires like
    // any other; an entry exactly at the age limit stays.
    void PendingRequestsExpire()
    {
        // 23 * 3600 + 59 * 60 + 59 = 86399 seconds. A clock that started again at midnight would
        // jump back one second later and make the entry look young for another day.
        qint64 now = 86399000;  // 23:59:59 as milliseconds since midnight
        // The list asks this function for the time. It captures now by reference, so the test
        // moves the clock by changing the variable.
        ZDPendingRequestList list(500000, [&now] { return now; });
        list.Add(1100, 0, 1100, QString(), 7);
        // The first entry is now exactly 500000 ms old. Adding another one is what triggers the
        // expiry, and at this age the first must survive it, so the count is 2.
        now += 500000;
        list.Add(1, 0, 1, QString(), 8);
        QCOMPARE(list.Count(), 2);
        // One millisecond more makes it 500001 and over the limit. The next Add() drops it and
        // stores its own entry, so the count is 2 again, but with tags 8 and 9.
        now += 1;
        list.Add(2, 0, 2, QString(), 9);
        QCOMPARE(list.Count(), 2);
        QVERIFY(!list.Take(1100));
        // Two entries may share a key. Take() returns the one added last and removes only that
        // one, so tag 11 comes before tag 10 and a third call finds nothing.
        list.Add(3, 0, 3, QString(), 10);
        list.Add(3, 0, 3, QString(), 11);
        QCOMPARE(list.Take(3)->tag, 11);
        QCOMPARE(list.Take(3)->tag, 10);
        QVERIFY(!list.Take(3));
    }
};

// Supplies main() with an application object, which the tests that create a QWidget and those that
// run timers need. The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(ZDBridgeTest)
#include "ZDBridgeTest.moc"
