#include "source/app/ZDIPC.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include "source/shell/ZDLog.h"

namespace {

// A string longer than this is no message of ours.
constexpr quint32 kMaxMessageBytes = 1024;

QByteArray Serialize(const QString& message)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << message;
    return bytes;
}

}  // namespace

QString ZDIPCSocketPath(const QString& name)
{
    // A runtime folder that is named but does not exist counts as none.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    const QString folder = QDir::tempPath() + QStringLiteral("/zivra-%1").arg(getuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat info{};
    // Only a folder of our own that nobody else may enter.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 0077) != 0)
        return QString();
    return folder + QLatin1Char('/') + name;
}

ZDIPCServer::ZDIPCServer(const QString& path, QObject* parent) : QObject(parent)
{
    if (path.isEmpty()) {
        alreadyRunning = listenFailed = true;
        return;
    }
    {
        ZDIPCClient probe(path, parent);
        probe.send_MessageToServer(QStringLiteral("..."));
        if (!probe.HasError())
            alreadyRunning = true;
    }
    if (alreadyRunning)
        return;
    server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Cannot listen on %1: %2").arg(path, server->errorString()));
        alreadyRunning = listenFailed = true;
    }
    connect(server, &QLocalServer::newConnection, this, &ZDIPCServer::socket_new_connection);
}

void ZDIPCServer::socket_new_connection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending.remove(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        // A peer that keeps silent is dropped; the GUI thread never waits for it.
        QTimer::singleShot(silenceMs, socket, [socket] { socket->abort(); });
        ReadFrom(socket);
    }
}

void ZDIPCServer::ReadFrom(QLocalSocket* socket)
{
    auto entry = pending.find(socket);
    if (entry == pending.end())
        return;
    entry->append(socket->readAll());
    const QByteArray& bytes = *entry;
    if (bytes.size() < 4)
        return;
    const quint32 length = (quint32(uchar(bytes[0])) << 24) | (quint32(uchar(bytes[1])) << 16) |
                           (quint32(uchar(bytes[2])) << 8) | quint32(uchar(bytes[3]));
    if (length != 0xFFFFFFFFu && (length > kMaxMessageBytes || length % 2 != 0)) {
        pending.erase(entry);
        socket->abort();
        return;
    }
    const int need = 4 + (length == 0xFFFFFFFFu ? 0 : int(length));
    if (bytes.size() < need)
        return;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    QString message;
    stream >> message;
    // One message per connection: closing it ends the sender's wait at once.
    pending.erase(entry);
    socket->disconnectFromServer();
    emit messageReceived(message);
}

ZDIPCClient::ZDIPCClient(const QString& path, QObject* parent)
    : QObject(parent), socket(new QLocalSocket(this)), serverPath(path)
{
    connect(socket, &QLocalSocket::connected, this, &ZDIPCClient::socket_connected);
    connect(socket, &QLocalSocket::disconnected, this, &ZDIPCClient::socket_disconnected);
    connect(socket, &QLocalSocket::readyRead, this, &ZDIPCClient::socket_readReady);
    connect(socket, &QLocalSocket::errorOccurred, this, &ZDIPCClient::socket_error);
}

void ZDIPCClient::send_MessageToServer(const QString& text)
{
    socket->abort();
    message = text;
    socket->connectToServer(serverPath, QIODevice::ReadWrite);
    if (socket->waitForConnected(2000))
        socket->waitForDisconnected(2000);
}

void ZDIPCClient::socket_connected()
{
    socket->write(Serialize(message));
    socket->flush();
}

void ZDIPCClient::socket_error(QLocalSocket::LocalSocketError socketError)
{
    // The server closing after our message is how a hand-over ends, and a server that keeps the
    // connection open past the wait has still taken it: neither is an error.
    if (socketError == QLocalSocket::PeerClosedError || socketError == QLocalSocket::SocketTimeoutError)
        return;
    // Nobody took the message: what a dead instance left under the name goes.
    QLocalServer::removeServer(serverPath);
    error = true;
}
