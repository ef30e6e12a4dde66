// The bridge's life cycle against the real client library: LOGIC_STARTED reaches the bridge
// thread, the quit completes through END_PROCESSING, and the destructor stops the library and
// joins the thread. Data, settings and logs go to a temporary home; no helper server.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"

class ZDBridgeLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void StartQuitAndStop()
    {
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
            QCOMPARE(answer->mode, int(ZD_QUIT_SHUTDOWN_MAY_GO_ON));
            QVERIFY(ended.load() >= 1);
            delete answer;
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ZIVRA_HELPER_PORT", "0");
    ZDKeepProgramArguments(1, argv);
    QCoreApplication app(argc, argv);
    ZDBridgeLibraryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDBridgeLibraryTest.moc"
