// The bridge's life cycle against the real client library: LOGIC_STARTED reaches the bridge
// thread, the quit completes through END_PROCESSING, and the destructor stops the library and
// joins the thread; the configuration pages saved and read back, also after a new start. Data,
// settings and logs go to a temporary home; no helper server.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"

// Runs the bridge against the real client library, first through repeated start, quit and
// destruction, then through a configuration save that has to survive a new bridge object. Both
// tests learn of the library's events through one static observer, so each sets it before it makes
// a bridge and clears it at the end, since the lambda refers to the test's locals. A test waits
// for LOGIC_STARTED, then queues its requests to the bridge's thread and takes the answers there
// with a spy or a locked list. The two bridges of the second test share nothing but the store
// under the temporary home that main prepares.
class ZDBridgeLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void StartQuitAndStop()
    {
        // Atomic, so that the observer can count from whatever thread calls it while the test
        // polls.
        std::atomic<int> started{0}, ended{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING)
                ended.fetch_add(1);
        });
        // Only END_PROCESSING can let the shutdown go on.
        ZDGetBridgeDelays().shutdownMs = 600000;
        // A short form here; KEM_LONG_TESTS=1 runs the 200 starts the fake's test runs.
        const int rounds = qEnvironmentVariableIntValue("KEM_LONG_TESTS") ? 200 : 3;
        for (int round = 0; round < rounds; ++round) {
            // Reset before the bridge is made. A 1 left from the round before would satisfy the
            // wait below at once, before this round's library has started.
            started = 0;
            ended = 0;
            ZDZivraClientPlugIn bridge;
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
            QSignalSpy spy(&bridge, &ZDZCPBase::SendPlugInResponse);
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection,
                                      Q_ARG(ZDRequestResponse*, new ZDRequestResponseQuit(ZD_QUIT_ORDINARY, false)));
            // What the library reported before anyone listened (held by the bridge) comes first,
            // let go by the quit request.
            ZDRequestResponseQuit* answer = nullptr;
            // The macro evaluates the lambda again at each poll, so each poll drains what the spy
            // has gathered since. The answer is kept outside the lambda, so a later evaluation
            // still finds it; other answers are freed here because nobody else takes them from the
            // spy.
            QTRY_VERIFY_WITH_TIMEOUT([&] {
                while (!answer && !spy.isEmpty()) {
                    auto* r = spy.takeFirst().at(0).value<ZDRequestResponse*>();
                    if (r->GetType() == ZD_REQUEST_TYPE_QUIT)
                        answer = static_cast<ZDRequestResponseQuit*>(r);
                    else
                        delete r;
                }
                return answer != nullptr;
            }(), 60000);
            // The timer set above is 600000 ms and the wait ends after 60000 ms, so an answer that
            // arrives in time cannot have come from the timer.
            QCOMPARE(answer->mode, int(ZD_QUIT_SHUTDOWN_MAY_GO_ON));
            QVERIFY(ended.load() >= 1);
            delete answer;
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
    }

    // The configuration pages through the real library: a save reads back on every page, and
    // again after the library starts anew from its store ("Account Without Certificate" too).
    void ConfigurationSavedAndReadBack()
    {
        std::atomic<int> started{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
        });
        // The delays are global to the program; this replaces the ten minutes the test above puts
        // there.
        ZDGetBridgeDelays().shutdownMs = 100;
        using Page = std::unique_ptr<ZDRequestResponseGetOrUpdateConfiguration>;
        // Answers are taken as they leave the bridge thread; the blocking call after a request
        // orders them before the test reads them.
        std::mutex lock;
        std::vector<ZDRequestResponse*> answers;
        auto collect = [&](ZDZivraClientPlugIn& bridge) {
            // The bridge is also the context object, which is the receiver that release names when
            // it disconnects.
            QObject::connect(&bridge, &ZDZCPBase::SendPlugInResponse, &bridge, [&](ZDRequestResponse* r) {
                std::lock_guard<std::mutex> guard(lock);
                answers.push_back(r);
            }, Qt::DirectConnection);
        };
        // Sends one request and returns its page, or null if none came. The first configuration
        // answer is handed to the caller, and the rest of the list is freed, so each call starts
        // with an empty list.
        auto ask = [&](ZDZivraClientPlugIn& bridge, ZDRequestResponseGetOrUpdateConfiguration* request) -> Page {
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
            // Queued behind the request on the same thread, so its return means the request's
            // handler has run. Called from the bridge's own thread it would deadlock.
            QMetaObject::invokeMethod(&bridge, [] {}, Qt::BlockingQueuedConnection);
            Page answer;
            std::lock_guard<std::mutex> guard(lock);
            for (ZDRequestResponse* r : answers) {
                if (r->GetType() == ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION && !answer)
                    answer.reset(static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(r));
                else
                    delete r;
            }
            answers.clear();
            return answer;
        };
        // Disconnects first, so that no answer can join the list after it has been freed.
        auto release = [&](ZDZivraClientPlugIn& bridge) {
            QObject::disconnect(&bridge, nullptr, &bridge, nullptr);
            std::lock_guard<std::mutex> guard(lock);
            qDeleteAll(answers);
            answers.clear();
        };
        auto page = [&ask](ZDZivraClientPlugIn& bridge, int operation) {
            auto* r = new ZDRequestResponseGetOrUpdateConfiguration;
            r->operation = operation;
            return ask(bridge, r);
        };
        // A failed QVERIFY returns from this lambda alone, which is why it returns nothing; the
        // failure still counts for the test.
        auto check = [&page](ZDZivraClientPlugIn& bridge) {
            Page network = page(bridge, ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK);
            QVERIFY(network);
            QCOMPARE(network->GetStatus(), 1);
            QCOMPARE(network->mediaLowPort, 51000);
            QCOMPARE(network->mediaHighPort, 51100);
            QVERIFY(!network->validateServerCertificate);
            QVERIFY(!network->useProxySettingsFromOS);
            QVERIFY(network->useProxyServer);
            QVERIFY(!network->autoDetectProxy);
            QCOMPARE(network->proxyServerAddress, QStringLiteral("proxy.example"));
            QCOMPARE(network->proxyServerPort, 3128);
            QCOMPARE(network->webProxyUserName, QStringLiteral("proxy-user"));
            QCOMPARE(network->webProxyPassword, QStringLiteral("proxy pass"));
            // The portal password reads back as the mark that the save sent, while the proxy
            // password above reads back as text.
            QCOMPARE(network->portalPassword, QLatin1String(kZDRetainedPasswordMark));
            Page video = page(bridge, ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO);
            QVERIFY(video);
            QVERIFY(video->advanced720p30);
            QVERIFY(!video->bestQuality && !video->advanced360p30);
            Page options = page(bridge, ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
            QVERIFY(options);
            QVERIFY(options->autoAnswer);
            QVERIFY(options->entryTone);
            QVERIFY(!options->fullScreenVideo);
            QVERIFY(options->toolbarInFullScreen);
            QVERIFY(options->showParticipantName);
        };
        {
            ZDZivraClientPlugIn bridge;
            collect(bridge);
            // Declared after the bridge, so it runs before the bridge's destructor, on a failed
            // check too.
            const auto done = qScopeGuard([&] { release(bridge); });
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
            // Read first so that the save can hand the current device choices back unchanged; the
            // save carries all pages in one object.
            Page devices = page(bridge, ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
            QVERIFY(devices);
            auto* save = new ZDRequestResponseGetOrUpdateConfiguration;
            save->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
            save->mediaLowPort = 51000;
            save->mediaHighPort = 51100;
            save->validateServerCertificate = false;
            save->useProxySettingsFromOS = false;
            save->useProxyServer = true;
            save->proxyServerAddress = QStringLiteral("proxy.example");
            save->proxyServerPort = 3128;
            save->webProxyUserName = QStringLiteral("proxy-user");
            save->webProxyPassword = QStringLiteral("proxy pass");
            save->portalPassword = QLatin1String(kZDRetainedPasswordMark);
            save->selectedMicrophone = devices->selectedMicrophone;
            save->selectedSpeaker = devices->selectedSpeaker;
            save->selectedCamera = devices->selectedCamera;
            save->echoCancellation = devices->echoCancellation;
            save->autoGainControl = devices->autoGainControl;
            save->advanced720p30 = true;
            save->autoAnswer = true;
            save->entryTone = true;
            save->toolbarInFullScreen = true;
            save->showParticipantName = true;
            Page saved = ask(bridge, save);
            QVERIFY(saved);
            QCOMPARE(saved->GetStatus(), 1);
            check(bridge);
        }
        started = 0;
        {
            // No save in this block: the values checked can only come from the store the first
            // bridge left.
            ZDZivraClientPlugIn bridge;
            collect(bridge);
            const auto done = qScopeGuard([&] { release(bridge); });
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
            check(bridge);
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
    }
};

// Written out instead of a QTest main macro because the environment must be set before a bridge
// exists. The home is declared first, so its folder is removed last.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ZIVRA_HELPER_PORT", "0");
    // The count of 1 keeps the program name only; the test's own options go to qExec and not to
    // the bridge.
    ZDKeepProgramArguments(1, argv);
    QCoreApplication app(argc, argv);
    ZDBridgeLibraryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDBridgeLibraryTest.moc"
