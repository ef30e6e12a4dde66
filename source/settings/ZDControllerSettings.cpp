#include "source/settings/ZDControllerSettings.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/settings/ZDControllerSettingsPrivate.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRunAtStartupManager.h"
#include "source/shell/ZDThreadSanitizer.h"

ZDControllerSettingsDelays& ZDGetControllerSettingsDelays()
{
    static ZDControllerSettingsDelays delays;
    return delays;
}

bool ZDOneTokenGate::Take()
{
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [this] { return open || stopped; });
    if (stopped)
        return false;
    open = false;
    return true;
}

void ZDOneTokenGate::Open()
{
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    opened.notify_one();
}

void ZDOneTokenGate::Stop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    opened.notify_all();
}

bool ZDOneTokenGate::IsOpen()
{
    std::lock_guard<std::mutex> guard(lock);
    return open;
}

ZDControllerSettingsPrivate::ZDControllerSettingsPrivate()
{
    // Never sent: its configuration type is never read.
    snapshot.operation = -1;
}

ZDControllerSettingsPrivate::~ZDControllerSettingsPrivate() = default;

namespace {

QString Ids(const ZDRequestResponse* request)
{
    return QStringLiteral("ID=(%1) (Type=(%2)").arg(request->GetId()).arg(request->GetType());
}

}  // namespace

ZDControllerSettings::ZDControllerSettings(QObject* controller, QObject* parent)
    : QObject(parent), d(new ZDControllerSettingsPrivate), controller(controller)
{
    const ZDControllerSettingsDelays delays = ZDGetControllerSettingsDelays();
    d->answerTimer = new QTimer;
    d->answerTimer->setSingleShot(true);
    d->answerTimer->setInterval(delays.answerTimeoutMs);
    idleWaitMs = delays.idleWaitMs;
    QObject::connect(d->answerTimer, &QTimer::timeout, d->answerTimer, [this] { OnAnswerTimeout(); });

    worker = new QThread;
    worker->setObjectName(QStringLiteral("ZDControllerSettings"));
    // Refused while the object has a parent; the loop runs on the worker all the same (direct call
    // from its started()), and nothing is ever delivered to this object through an event queue.
    if (!parent)
        moveToThread(worker);
    connect(worker, &QThread::started, this, &ZDControllerSettings::Start, Qt::DirectConnection);
    connect(this, &ZDControllerSettings::finished, worker, &QThread::quit);
    worker->start(QThread::InheritPriority);
}

ZDControllerSettings::~ZDControllerSettings()
{
    {
        std::lock_guard<std::mutex> guard(d->wakeUpMutex);
        d->stopping = true;
        d->wakeUp.notify_all();
    }
    d->inFlightGate.Stop();
    // Start returns now; the thread then enters its event loop, which quit ends (also when it
    // comes first).
    worker->quit();
    while (!worker->wait(QDeadlineTimer(100)))
        worker->quit();
    delete worker;
    worker = nullptr;
    delete d->answerTimer;
    d->answerTimer = nullptr;
    std::lock_guard<std::mutex> guard(d->wakeUpMutex);
    qDeleteAll(d->requestQueue);
    d->requestQueue.clear();
}

void ZDControllerSettings::AddQueue(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    if (!request)
        return;
    int before = 0;
    int waiting = 0;
    {
        std::lock_guard<std::mutex> guard(d->wakeUpMutex);
        before = d->requestQueue.size();
        d->requestQueue.enqueue(request);
        waiting = d->requestQueue.size();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("-----AddQueue ------ %1 (QueueSize=(%2)").arg(Ids(request)).arg(before));
    if (waiting > 10) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("-----(QueueSize=(%1) and therefore unlocking").arg(waiting));
        d->inFlightGate.Open();
    }
    std::lock_guard<std::mutex> guard(d->wakeUpMutex);
    d->wakeUp.notify_all();
}

void ZDControllerSettings::Start()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(d->wakeUpMutex);
            while (d->requestQueue.isEmpty() && !d->stopping)
                d->wakeUp.wait_for(guard, std::chrono::milliseconds(idleWaitMs));
            if (d->stopping)
                return;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(d->wakeUpMutex);
                if (d->stopping)
                    return;
                if (d->requestQueue.isEmpty())
                    break;
            }
            MessageHandler();
        }
    }
}

bool ZDControllerSettings::MessageHandler()
{
    // Taken before the request leaves the queue, so that it still counts as waiting meanwhile.
    if (!d->inFlightGate.Take())
        return true;
    ZDRequestResponseGetOrUpdateConfiguration* request = nullptr;
    {
        std::lock_guard<std::mutex> guard(d->wakeUpMutex);
        if (!d->stopping && !d->requestQueue.isEmpty())
            request = d->requestQueue.dequeue();
    }
    if (!request) {
        d->inFlightGate.Open();
        return true;
    }
    request->fromSettingsController = true;
    {
        std::lock_guard<std::mutex> guard(d->inFlightLock);
        d->inFlight = ZDConfigurationInFlight{true, request->GetId(), request->operation, request->owner};
    }
    ZD_LOG_USER(ZD_LOG_DEBUG, QStringLiteral("-----Getting processed------ %1").arg(Ids(request)));
    if (request->operation == ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET) {
        std::lock_guard<std::mutex> guard(d->snapshotLock);
        d->LogPossibleChanges(*request);
    }
    // The answer timer lives on the GUI thread; this reaches it before the request does (and
    // restarts it for a request the overflow valve let go while another was in flight).
    QMetaObject::invokeMethod(d->answerTimer, "start", Qt::QueuedConnection);
    // The request crosses to the GUI thread through Qt's event queue.
    ZD_TSAN_RELEASE(request);
    emit SendRequest(request);
    return true;
}

void ZDControllerSettings::HandleGetSetResponse(ZDRequestResponseGetOrUpdateConfiguration* response)
{
    if (!response)
        return;
    ZD_LOG_USER(ZD_LOG_DEBUG, QStringLiteral("-----Response received for------ %1").arg(Ids(response)));
    {
        std::lock_guard<std::mutex> guard(d->snapshotLock);
        d->UpdateResponse(response);
    }
    bool answersInFlight = false;
    if (response->fromSettingsController) {
        std::lock_guard<std::mutex> guard(d->inFlightLock);
        if (d->inFlight.active && d->inFlight.id == response->GetId()) {
            d->inFlight.active = false;
            answersInFlight = true;
        }
    }
    if (!answersInFlight) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("-----Response received which does not belong here------ %1").arg(Ids(response)));
        return;
    }
    d->answerTimer->stop();
    d->inFlightGate.Open();
}

void ZDControllerSettings::OnAnswerTimeout()
{
    ZDConfigurationInFlight lost;
    {
        std::lock_guard<std::mutex> guard(d->inFlightLock);
        if (!d->inFlight.active)
            return;
        lost = d->inFlight;
        d->inFlight.active = false;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("-----No response within %1 ms for------ ID=(%2) (Type=(%3): unlocking")
                               .arg(d->answerTimer->interval())
                               .arg(lost.id)
                               .arg(int(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)));
    d->inFlightGate.Open();
    // The requester hears of the failure as from the bridge. A late answer still reaches it, but
    // no longer opens the gate.
    auto* failed = new ZDRequestResponseGetOrUpdateConfiguration;
    failed->SetId(lost.id);
    failed->operation = lost.operation;
    failed->owner = lost.owner;
    failed->fromSettingsController = true;
    failed->SetStatus(2);
    if (!controller || !QMetaObject::invokeMethod(controller, "OnPlugInResponse", Qt::QueuedConnection,
                                                  Q_ARG(ZDRequestResponse*, failed)))
        delete failed;
}

void ZDControllerSettings::ApplyOneTimeSettings(bool removeRunAtStartup, const QString& webProxyPassword, qint32 enableAppShares)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("One-time settings: remove autostart entry (%1), web proxy password (%2), "
                                       "application sharing (%3)")
                            .arg(removeRunAtStartup ? 1 : 0)
                            .arg(webProxyPassword.isEmpty() ? QStringLiteral("none") : QStringLiteral("given"))
                            .arg(enableAppShares));
    if (removeRunAtStartup)
        ZDRunAtStartupManager().DisableRunAtStartup();
    if (!webProxyPassword.isEmpty()) {
        auto* request = new ZDRequestResponseGetOrUpdateConfiguration;
        request->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET;
        request->fieldSelector = ZD_REQUEST_RESPONSE_GOUC_FIELD_WEB_PROXY_PASSWORD;
        request->webProxyPassword = webProxyPassword;
        request->fromSettingsController = true;
        emit SendRequest(request);
    }
    if (enableAppShares >= 0) {
        auto* request = new ZDRequestResponseGetOrUpdateConfiguration;
        request->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET;
        request->fieldSelector = ZD_REQUEST_RESPONSE_GOUC_FIELD_APP_SHARE;
        request->appShareEnabled = enableAppShares != 0;
        request->fromSettingsController = true;
        emit SendRequest(request);
    }
}
