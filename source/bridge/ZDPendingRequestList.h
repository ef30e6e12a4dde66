// Requests of the bridge that wait for an answer identified by a key (a request id or an OUT-event
// number). Entries older than the expiry age are dropped, oldest first, whenever one is added.
// Ages come from a monotonic clock, so an entry made before midnight or a clock change still ages.
#pragma once

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <functional>

struct ZDPendingRequest
{
    int command = 0;
    int flag = 0;
    int key = 0;
    QString text;
    qint64 addedAt = 0;  // monotonic milliseconds
    int tag = 0;
};

class ZDPendingRequestList
{
public:
    using Clock = std::function<qint64()>;  // monotonic milliseconds

    // expiry: entries this many milliseconds old or older than expiry + 1 are dropped.
    explicit ZDPendingRequestList(qint64 expiryMs, Clock clock = Clock());

    void Add(int command, int flag, int key, const QString& text, int tag);
    // Removes and returns the most recently added entry with this key, or null.
    QSharedPointer<ZDPendingRequest> Take(int key);
    int Count() const;

private:
    mutable QMutex lock;
    QVector<QSharedPointer<ZDPendingRequest>> entries;
    qint64 expiry;
    Clock clock;
};
