// The harness the bridge's suites against the real client library share: a wait on a condition
// that keeps the event loop turning, the peer programs (the test portal, the manager and
// conference peers, stunnel) with their output as lines, a shell step, and a receiver in place of
// the controller that keeps what the bridge sends it.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "tests/peers/KemTestCertificates.h"

namespace zd_bridge_library_test {

inline bool WaitUntil(const std::function<bool()>& done, int ms)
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

// A peer program: its standard output as lines, its standard input for commands.
class Peer
{
public:
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    bool Start(const QString& program, const QStringList& arguments, bool announcesPort = true)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        if (!announcesPort)
            return true;
        if (!WaitUntil([this] { return !lines.isEmpty(); }, 30000))
            return false;
        port = quint16(lines.first().toUInt());
        return port != 0;
    }
    // A command answered by "ok" (the portal's scripts, the manager's commands).
    bool Command(const QString& line)
    {
        const int mark = lines.size();
        process.write(line.toUtf8() + '\n');
        return WaitUntil([this, mark] { return Seen(QStringLiteral("ok"), mark) >= 0; }, 30000);
    }
    int Seen(const QString& prefix, int from = 0) const
    {
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix))
                return i;
        return -1;
    }

    QProcess process;
    QStringList lines;
    quint16 port = 0;
};

inline bool Run(const QString& script)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return shell.waitForFinished(60000) && shell.exitCode() == 0;
}

// Settings and data in the suite's own home; ZD_KEEP_TEST_HOME=1 keeps the folder (logs,
// settings, bundle) for a look afterwards.
inline void UseSuiteHome(QTemporaryDir& home)
{
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("ZIVRA_HELPER_PORT", "0");
    if (qEnvironmentVariableIntValue("ZD_KEEP_TEST_HOME")) {
        home.setAutoRemove(false);
        qInfo("test home: %s", qPrintable(home.path()));
    }
}

inline bool HaveTlsTools()
{
    return QFile::exists(QStringLiteral("/usr/bin/stunnel4")) && QFile::exists(QStringLiteral("/usr/bin/openssl"));
}

// In `dir`: a test authority and a server certificate it signs for 127.0.0.1 (then the shell
// step `more`, if any, there too); the authority starts the library's trust bundle, from the base
// file of a per-user installation.
inline bool MakeTestAuthority(const QTemporaryDir& home, const QString& dir, const QString& more = QString())
{
    QDir().mkpath(dir);
    if (!Run(QStringLiteral("cd '%1' && ").arg(dir) +
             QString::fromStdString(KemTestCertificateAuthorityScript("127.0.0.1", "IP:127.0.0.1")) +
             (more.isEmpty() ? QString() : QStringLiteral(" && ") + more) + QStringLiteral(" 2>/dev/null")))
        return false;
    const QString base = home.filePath(QStringLiteral("data/Zivra/Zivra Desktop"));
    QDir().mkpath(base);
    return QFile::copy(dir + QStringLiteral("/ca.pem"), base + QStringLiteral("/ca-certificates-base.crt"));
}

// A service stunnel puts TLS (the server certificate of `dir`) in front of: its loopback port
// `connect`, reached at `accept`, a free port StartTunnel picks.
struct TunnelService
{
    QString name;
    quint16 connect = 0;
    quint16 accept = 0;
};

// Starts stunnel for the services and waits until the first one is reached.
inline bool StartTunnel(Peer& tunnel, const QString& dir, std::vector<TunnelService>& services)
{
    // Every probe held until all are picked, so that no two services are given one port.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QString text = QStringLiteral("foreground = yes\npid =\n");
    for (TunnelService& service : services) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(QHostAddress::LocalHost))
            return false;
        service.accept = probes.back()->serverPort();
        text += QStringLiteral("[%1]\naccept = 127.0.0.1:%2\nconnect = 127.0.0.1:%3\ncert = %4/server.pem\nkey = %4/server.key\n")
                    .arg(service.name).arg(service.accept).arg(service.connect).arg(dir);
    }
    probes.clear();
    QFile conf(dir + QStringLiteral("/stunnel.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(text.toUtf8()) < 0)
        return false;
    conf.close();
    if (!tunnel.Start(QStringLiteral("/usr/bin/stunnel4"), {conf.fileName()}, false))
        return false;
    return WaitUntil(
        [&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, services.front().accept);
            return socket.waitForConnected(200);
        },
        30000);
}

// The test portal's script for signing Ann in: the manager reached over TLS at `tlsPort`.
inline QStringList PortalSignInScript(quint16 tlsPort, const QString& accessKey)
{
    const QString zm = QStringLiteral("zm-1@127.0.0.1:%1;transport=tls").arg(tlsPort);
    return {
        QStringLiteral("{\"reset\": true}"),
        QStringLiteral("{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"%1\", \"pak\": \"%2\"}}").arg(zm, accessKey),
        QStringLiteral("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
                       "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
                       "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}"),
        QStringLiteral("{\"element\": \"GetUserNameRequest\", \"values\": {\"realUserName\": \"ann\"}}"),
    };
}

// An OUT event of the library that says the endpoint is registered with the manager.
inline bool ReportsRegistered(bool isPrivate, uint32_t event, const void* param, uint32_t size)
{
    uint32_t status = 0;
    if (isPrivate || event != ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING || !param || size < 4)
        return false;
    std::memcpy(&status, param, 4);
    return status == 1;
}

class Receiver : public QObject
{
public:
    explicit Receiver(ZDZivraClientPlugIn* bridge) : bridge(bridge)
    {
        connect(bridge, &ZDZCPBase::SendPlugInResponse, this, [this](ZDRequestResponse* r) { Take(r); }, Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::SendPlugInRequest, this, [this](ZDRequestResponse* r) { Take(r); }, Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::SignedOut, this, [this] { ++signedOut; }, Qt::QueuedConnection);
    }
    ~Receiver() override { qDeleteAll(others); }
    void Take(ZDRequestResponse* r)
    {
        if (r->GetType() == ZD_REQUEST_TYPE_LOGIN)
            logins.push_back(std::unique_ptr<ZDRequestResponseLogin>(static_cast<ZDRequestResponseLogin*>(r)));
        else
            others.push_back(r);
    }
    void Request(ZDRequestResponse* request)
    {
        QMetaObject::invokeMethod(bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
    }

    ZDZivraClientPlugIn* bridge;
    std::vector<std::unique_ptr<ZDRequestResponseLogin>> logins;
    std::vector<ZDRequestResponse*> others;
    int signedOut = 0;
};

}  // namespace zd_bridge_library_test
