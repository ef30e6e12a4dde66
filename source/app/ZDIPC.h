// The single-instance channel: the first instance of a user listens on a local socket; a later
// one hands it one short text ("HOWDY") and ends. One QString per connection in QDataStream's
// version-7 form (a 32-bit big-endian byte length, then UTF-16 big-endian), never answered; the
// server closes a connection once its message is read, and drops one silent for 2 s.
// GUI thread only.
#pragma once

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QString>

class QLocalServer;
class QTimer;

// The socket path: $XDG_RUNTIME_DIR/<name> (when that folder exists), else
// <temp>/zivra-<uid>/<name> in a 0700 folder
// made here (an existing folder that is not the user's own, or is open to others, gives "").
QString ZDIPCSocketPath(const QString& name);

class ZDIPCServer : public QObject
{
    Q_OBJECT

public:
    // Probes for a running instance ("..."); when none answers, listens (user access only).
    ZDIPCServer(const QString& path, QObject* parent);
    bool IsAlreadyRunning() const { return alreadyRunning; }
    // Listening failed (as opposed to another instance answering).
    bool ListenFailed() const { return listenFailed; }
    // Tests: how long a connection may stay silent before it is dropped (2000 ms).
    void SetSilenceLimit(int milliseconds) { silenceMs = milliseconds; }

signals:
    void messageReceived(QString message);

public slots:
    void socket_new_connection();

private:
    void ReadFrom(QLocalSocket* socket);

    QLocalServer* server = nullptr;
    bool alreadyRunning = false;
    bool listenFailed = false;
    int silenceMs = 2000;
    QHash<QLocalSocket*, QByteArray> pending;
};

class ZDIPCClient : public QObject
{
    Q_OBJECT

public:
    ZDIPCClient(const QString& path, QObject* parent);
    bool HasError() const { return error; }

public slots:
    // Connects, writes the message and waits at most 2 s for the connection and 2 s for the
    // server to close it; afterwards HasError tells whether nobody took it.
    void send_MessageToServer(const QString& message);
    void socket_connected();
    void socket_disconnected() {}
    void socket_readReady() {}
    void socket_error(QLocalSocket::LocalSocketError socketError);

private:
    QLocalSocket* socket;
    QString message;
    QString serverPath;
    bool error = false;
};
