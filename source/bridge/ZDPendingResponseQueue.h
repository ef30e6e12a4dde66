// Deferred actions of the bridge: what an OUT-event or request handler leaves to be done next
// (ZDZivraClientPlugIn::SwitchToUi), each with a copy of its data, and ZDDelayedResponse, one
// action completed after a delay (add-share: the count of those still waiting is reported).
#pragma once

#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QVector>
#include <cstdint>

namespace ZDPendingRequestsDefs {
enum RequestType_
{
    DoFullLogin = 0,
    DoPortalFeatures = 1,
    DoGetLayout = 2,
    DoGetSelfView = 3,
    DoRemoveShare = 4,
    DoAddShare = 5,
    DoConferenceActive = 6,
    DoConferenceEnded = 7,
    DoSetGridLayout = 9,
    DoSetPreferredLayout = 10,
    DoExternalLoginStarted = 11,
    DoSubscribing = 12,
    DoStartCallAttemptTimer = 13,
    DoDeviceChanged = 14,
    DoJoinAsUser = 15,
    DoAlarmUpdate = 16,
    DoGetVisibleAttendees = 17,
    DoGetLayoutDelayed = 18,
    DoGetAttendeesList = 19,
    DoGetConferenceId = 20,
    DoRetryPortalFeatures = 21
};
}

struct ZDPendingResponse
{
    ZDPendingResponse(int t, int a, const void* bytes, int n);
    virtual ~ZDPendingResponse();
    ZDPendingResponse(const ZDPendingResponse&) = delete;
    ZDPendingResponse& operator=(const ZDPendingResponse&) = delete;

    int type;
    int argument;
    qint64 arrivalTime;  // monotonic milliseconds
    uint8_t* data;       // null when size is 0
    int size;
};

class ZDPendingResponseQueue
{
public:
    void Append(int type, int argument, const void* data, int size);
    QSharedPointer<ZDPendingResponse> TakeFirst();
    bool ContainsType(int type) const;
    int Count() const;

private:
    mutable QMutex lock;
    QVector<QSharedPointer<ZDPendingResponse>> items;
};

// Where a delayed response completes: the bridge implements it (a test may fake it).
class ZDDelayedResponseTarget
{
public:
    virtual ~ZDDelayedResponseTarget() = default;
    // The item came due; count is the delayed response's PendingCount at that moment.
    virtual void OnDelayedResponse(QSharedPointer<ZDPendingResponse> item, int count) = 0;
};

// Completes its item at its target after delay ms, then deletes itself. Completions of all
// delayed responses are serialised.
class ZDDelayedResponse : public QObject
{
    Q_OBJECT

public:
    ZDDelayedResponse(ZDDelayedResponseTarget* target, QSharedPointer<ZDPendingResponse> item, int delay,
                      QObject* parent = nullptr);
    virtual int PendingCount() = 0;
    virtual void Completed() = 0;

public slots:
    void OnCompete();

private:
    QSharedPointer<ZDPendingResponse> item;
    QReadWriteLock itemLock;
    ZDDelayedResponseTarget* target;
    QReadWriteLock targetLock;
};

// An add-share response: PendingCount is the number of add-share responses still waiting, this
// one included.
class ZDDelayedResponseAddShare : public ZDDelayedResponse
{
public:
    using ZDDelayedResponse::ZDDelayedResponse;
    static void Added();
    int PendingCount() override;
    void Completed() override;
};
