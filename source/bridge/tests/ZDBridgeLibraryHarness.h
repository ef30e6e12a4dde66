// The harness the bridge's suites against the real client library share: a wait on a condition
// that keeps the event loop turning, the peer programs (the test portal, the manager and
// conference peers, stunnel) with their output as lines, a shell step, and a receiver in place of
// the controller that keeps what the bridge sends it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "source/bridge/ZDZivraClientPlugIn.h"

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
