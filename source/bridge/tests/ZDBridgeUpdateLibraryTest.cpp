// The installer download through the bridge and the real client library, a receiver in place of
// the controller: 20 MB from the test portal's download address (tests/peers/portal) through
// squid as the configured web proxy. The file arrives with the SHA-256 of what the portal sends,
// every tenth of the library's progress reports reaches the receiver, squid's access log holds
// the download; a download cancelled mid-way leaves no file and is never reported finished.
// Skips without squid or the portal's python3-spyne.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "tests/peers/KemTestPath.h"

namespace {

constexpr int kSize = 20 << 20;

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class Receiver : public QObject
{
public:
    explicit Receiver(ZDZivraClientPlugIn* bridge) : bridge(bridge)
    {
        connect(bridge, &ZDZCPBase::SendPlugInResponse, this, [this](ZDRequestResponse* r) {
            if (r->GetType() == ZD_REQUEST_TYPE_SOFTWARE_UPDATE)
                updates.push_back(std::unique_ptr<ZDRequestResponseSoftwareUpdate>(static_cast<ZDRequestResponseSoftwareUpdate*>(r)));
            else
                delete r;
        }, Qt::QueuedConnection);
    }
    void Request(ZDRequestResponse* request)
    {
        QMetaObject::invokeMethod(bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
    }
    int Count(int state) const
    {
        int n = 0;
        for (const auto& u : updates)
            n += u->operation == 2 && u->downloadState == state;
        return n;
    }
    ZDZivraClientPlugIn* bridge;
    std::vector<std::unique_ptr<ZDRequestResponseSoftwareUpdate>> updates;
};

// An HTTP server on this thread that sends the first megabyte of its body and holds the rest
// until released (the portal's bytes: byte i is i % 251).
class HeldServer : public QTcpServer
{
public:
    HeldServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request += s->readAll();
                    if (!request.contains("\r\n\r\n") || client)
                        return;
                    client = s;
                    s->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ") +
                             QByteArray::number(kSize) + "\r\n\r\n");
                    s->write(Bytes(0, 1 << 20));
                });
            }
        });
    }
    static QByteArray Bytes(int from, int to)
    {
        QByteArray out(to - from, Qt::Uninitialized);
        for (int i = from; i < to; ++i)
            out[i - from] = char(i % 251);
        return out;
    }
    void Release()
    {
        if (client)
            client->write(Bytes(1 << 20, kSize));
    }
    QByteArray request;
    QTcpSocket* client = nullptr;
};

// The library's download reports (SOAP answer 2) in state 2, counted as the bridge sees them.
std::atomic<int> g_progressReports{0};

ZDRequestResponseSoftwareUpdate* Download(const QString& url, const QString& file)
{
    auto* r = new ZDRequestResponseSoftwareUpdate(2);
    r->downloadUrl = url;
    r->localFile = file;
    return r;
}

}  // namespace

class ZDBridgeUpdateLibraryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    QTemporaryDir squidDir;
    QProcess portal, squid;
    quint16 portalPort = 0, squidPort = 0;
    std::unique_ptr<ZDZivraClientPlugIn> bridge;
    std::unique_ptr<Receiver> gui;

    QString Url(int size) const { return QStringLiteral("http://127.0.0.1:%1/download/%2").arg(portalPort).arg(size); }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/squid")))
            QSKIP("squid is not installed");
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import spyne, lxml")}) != 0)
            QSKIP("python3-spyne is not installed");
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
        // The library's helper server on a port of its own: another library started by a test
        // running beside this one holds the usual port, and the start would fail as "already running".
        qputenv("ZIVRA_HELPER_PORT", "0");
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);

        portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(ZD_PORTAL_PEER)});
        QVERIFY(portal.waitForStarted(10000));
        QVERIFY(WaitUntil([this] { return portal.canReadLine(); }, 30000));
        portalPort = quint16(portal.readLine().trimmed().toUInt());
        QVERIFY(portalPort != 0);

        // Squid drops root: a folder its user can write.
        const QString d = squidDir.path();
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        QString user;
        if (getuid() == 0)
            for (const char* name : {"proxy", "nobody"})
                if (user.isEmpty() && getpwnam(name))
                    user = QString::fromLatin1(name);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        squidPort = probe.serverPort();
        probe.close();
        QFile conf(d + QStringLiteral("/squid.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("http_port 127.0.0.1:%1\npid_filename %2/squid.pid\ncache_log %2/cache.log\n"
                                  "access_log stdio:%2/access.log\ncache deny all\nnetdb_filename none\ncoredump_dir %2\n%3"
                                  "http_access allow localhost\nhttp_access deny all\nshutdown_lifetime 0 seconds\n")
                       .arg(squidPort)
                       .arg(d, user.isEmpty() ? QString() : QStringLiteral("cache_effective_user %1\n").arg(user))
                       .toUtf8());
        conf.close();
        squid.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        squid.start(QStringLiteral("/usr/sbin/squid"), {QStringLiteral("-N"), QStringLiteral("-f"), conf.fileName()});
        QVERIFY(squid.waitForStarted(10000));
        QVERIFY(WaitUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, squidPort);
            return socket.waitForConnected(200);
        }, 30000));

        ZDZivraClientPlugIn::SetOutObserver([](bool isPrivate, uint32_t event, const void* param, uint32_t size) {
            int32_t words[5] = {};
            if (isPrivate && event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP && param && size >= sizeof words) {
                std::memcpy(words, param, sizeof words);
                if (words[0] == 2 && words[4] == 2)
                    ++g_progressReports;
            }
        });
        bridge = std::make_unique<ZDZivraClientPlugIn>();
        gui = std::make_unique<Receiver>(bridge.get());
        // The web proxy as the configuration window sets it: manual settings, squid's address. The
        // portal's address decides whether the portal's requests, the download among them, take it.
        auto settings = std::make_unique<ZivraClientRequestConfiguration>();
        QCOMPARE(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, settings.get(), sizeof(*settings)), 0u);
        settings->proxySettings = 0x8 | 0x20 | 0x800;
        qstrncpy(settings->webProxyAddress, "127.0.0.1", sizeof(settings->webProxyAddress));
        qstrncpy(settings->webProxyPort, QByteArray::number(squidPort).constData(), sizeof(settings->webProxyPort));
        qstrncpy(settings->portalAddress, QStringLiteral("http://127.0.0.1:%1").arg(portalPort).toUtf8().constData(),
                 sizeof(settings->portalAddress));
        QCOMPARE(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, settings.get(), sizeof(*settings)), 0u);
    }

    void cleanupTestCase()
    {
        gui.reset();
        bridge.reset();
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        for (QProcess* p : {&squid, &portal})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(30000))
                    p->kill();
            }
    }

    void WholeThroughTheProxy()
    {
        const QString file = home.filePath(QStringLiteral("installer.run"));
        g_progressReports = 0;
        gui->Request(Download(Url(kSize), file));
        QVERIFY2(WaitUntil([this] { return gui->Count(1) + gui->Count(3) + gui->Count(4) > 0; }, 180000), "no end");
        QCOMPARE(gui->Count(1), 1);
        QCOMPARE(gui->Count(3) + gui->Count(4), 0);
        // The portal's bytes: byte i is i % 251.
        QByteArray expected(kSize, Qt::Uninitialized);
        for (int i = 0; i < kSize; ++i)
            expected[i] = char(i % 251);
        QFile got(file);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(got.readAll(), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(expected, QCryptographicHash::Sha256));
        // The library reports each read of the body: how many reads a 20 MB body takes depends
        // on how much the socket holds when the reader runs (a starved reader takes it in fewer,
        // larger reads). Every tenth report reaches the window.
        qInfo("%d progress reports", g_progressReports.load());
        QVERIFY(g_progressReports.load() >= 1);
        QCOMPARE(gui->Count(0), g_progressReports.load() / 10);
        QFile access(squidDir.filePath(QStringLiteral("access.log")));
        QVERIFY(WaitUntil([&access] { return access.size() > 0; }, 30000));
        QVERIFY(access.open(QIODevice::ReadOnly));
        const QByteArray seen = access.readAll();
        QVERIFY2(seen.contains(QStringLiteral("/download/%1").arg(kSize).toUtf8()), seen.constData());
    }

    // Cancelled once its first megabyte arrived; the rest of the body comes after the press (the
    // library's HTTP stack reads a body to its end): never "finished", and no file is left.
    void CancelledMidWay()
    {
        gui->updates.clear();
        HeldServer server;
        QVERIFY(server.isListening());
        const QString file = home.filePath(QStringLiteral("cancelled.run"));
        gui->Request(Download(QStringLiteral("http://127.0.0.1:%1/held.run").arg(server.serverPort()), file));
        g_progressReports = 0;
        QVERIFY(WaitUntil([] { return g_progressReports.load() > 0; }, 60000));
        gui->Request(new ZDRequestResponseSoftwareUpdate(3));
        // Whether the library takes the cancel before the rest arrives or after, the end is the
        // same: cancelled, without the file.
        server.Release();
        QVERIFY2(WaitUntil([this] { return gui->Count(2) + gui->Count(1) + gui->Count(3) > 0; }, 180000), "no end");
        QCOMPARE(gui->Count(1), 0);
        QCOMPARE(gui->Count(2), 1);
        QVERIFY(WaitUntil([&file] { return !QFile::exists(file); }, 30000));
    }
};

QTEST_GUILESS_MAIN(ZDBridgeUpdateLibraryTest)
#include "ZDBridgeUpdateLibraryTest.moc"
