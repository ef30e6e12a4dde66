// ZDControllerSettings: the one road of the GUI's configuration traffic (requests of type 1017)
// to the client library. The controller hands every unmarked configuration request to AddQueue;
// a worker thread of its own ("ZDControllerSettings") hands them back one at a time, marked
// (fromSettingsController), through SendRequest, and hands on the next only once the answer to
// the one in flight came back to HandleGetSetResponse. Every answer and every outgoing save is
// compared with a snapshot and the changed items are logged (passwords masked).
//
// The gate reopens without an answer in two cases: more than 10 requests waiting (the overflow
// valve), or no answer within answerTimeoutMs, when the requester gets an answer of status 2
// made here. Only the answer to the request in flight (same id) opens the gate.
//
// Threads: AddQueue, HandleGetSetResponse, ApplyOneTimeSettings and the destructor on the GUI
// thread; Start and MessageHandler on the worker. Locks: the queue's lock, the in-flight record's
// lock and the snapshot's lock are never held together, nor while the gate is taken or a signal
// is emitted.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

class QThread;
class ZDRequestResponse;
class ZDRequestResponseGetOrUpdateConfiguration;
class ZDControllerSettingsPrivate;

// The settings controller's delays, in milliseconds; a test may shorten them before it builds one.
struct ZDControllerSettingsDelays
{
    int idleWaitMs = 30000;       // the worker looks at an empty queue again after this long
    int answerTimeoutMs = 30000;  // a request in flight without answer frees the gate after this long
};
ZDControllerSettingsDelays& ZDGetControllerSettingsDelays();

class ZDControllerSettings : public QObject
{
    Q_OBJECT

public:
    // controller: receives (queued, by its slot OnPlugInResponse) the status-2 answers made here.
    // Starts the worker thread. Without a parent, as the object moves to that thread.
    ZDControllerSettings(QObject* controller, QObject* parent = nullptr);
    // Stops the worker in order (it may be waiting for the queue or the gate) and frees the
    // requests still waiting, which nobody else holds any more.
    ~ZDControllerSettings() override;

    // GUI thread: queues the request (never refused). Logs "-----AddQueue ------ ID=(%1) (Type=(%2)
    // (QueueSize=(%3)" with the count before it; above 10 waiting, opens the gate.
    void AddQueue(ZDRequestResponseGetOrUpdateConfiguration* request);
    // GUI thread, for every configuration answer before the controller routes it on (not kept):
    // updates the snapshot; the answer to the request in flight opens the gate.
    void HandleGetSetResponse(ZDRequestResponseGetOrUpdateConfiguration* response);
    // The customization's one-time values: removes the autostart entry when asked; a non-empty
    // password (field 1) and an application-sharing switch of 0 or more (field 3) each go out as
    // a marked single-field request past the queue. Caller's thread.
    void ApplyOneTimeSettings(bool removeRunAtStartup, const QString& webProxyPassword, qint32 enableAppShares);
    // Worker: hands on the oldest waiting request once the gate lets it; always true.
    bool MessageHandler();

    // The worker thread (tests).
    QThread* WorkerThread() const { return worker; }

signals:
    void SendRequest(ZDRequestResponse* requestResponse);
    void finished();

public slots:
    // The worker loop, run by the thread's started(); returns only when the object is destroyed.
    void Start();

private:
    // GUI thread: the answer timer fired.
    void OnAnswerTimeout();

    QSharedPointer<ZDControllerSettingsPrivate> d;
    QObject* controller = nullptr;
    QThread* worker = nullptr;
    int idleWaitMs = 30000;
};
