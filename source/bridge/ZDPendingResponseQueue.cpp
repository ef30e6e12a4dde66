// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDPendingResponseQueue.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>
#include <atomic>
#include <cstring>

namespace {

// Shared by all add-share responses. The constructor does not count, so the creator calls Added
// once for each response; Completed takes that one off again.
std::atomic<int> g_addShares{0};

qint64 MonotonicMs()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

}  // namespace

ZDPendingResponse::ZDPendingResponse(int t, int a, const void* bytes, int n)
    : type(t), argument(a), arrivalTime(MonotonicMs()), data(nullptr), size(0)
{
    // Null bytes or a length of zero or less leave data null and size 0, so a handler must test
    // data before reading it.
    if (bytes && n > 0) {
        data = new uint8_t[n];
        std::memcpy(data, bytes, n);
        size = n;
    }
}

ZDPendingResponse::~ZDPendingResponse()
{
    delete[] data;
}

void ZDPendingResponseQueue::Append(int type, int argument, const void* data, int size)
{
    // Built before the lock is taken, so copying the data does not hold up other threads.
    auto item = QSharedPointer<ZDPendingResponse>::create(type, argument, data, size);
    QMutexLocker guard(&lock);
    items.append(item);
}

QSharedPointer<ZDPendingResponse> ZDPendingResponseQueue::TakeFirst()
{
    QMutexLocker guard(&lock);
    return items.isEmpty() ? QSharedPointer<ZDPendingResponse>() : items.takeFirst();
}

bool ZDPendingResponseQueue::ContainsType(int type) const
{
    // The answer holds only while the lock is held; another thread may take the item right after.
    QMutexLocker guard(&lock);
    for (const auto& item : items)
        if (item->type == type)
            return true;
    return false;
}

int ZDPendingResponseQueue::Count() const
{
    QMutexLocker guard(&lock);
    return items.size();
}

ZDDelayedResponse::ZDDelayedResponse(ZDDelayedResponseTarget* t, QSharedPointer<ZDPendingResponse> i, int delay,
                                     QObject* parent)
    : QObject(parent)
{
    {
        QWriteLocker guard(&itemLock);
        item = i;
    }
    {
        QWriteLocker guard(&targetLock);
        target = t;
    }
    // Passing this as context drops the timer if the object is destroyed first. The object's
    // thread needs a running event loop for the delay to end.
    QTimer::singleShot(delay, this, &ZDDelayedResponse::OnCompete);
}

void ZDDelayedResponse::OnCompete()
{
    // One mutex for all instances, held during the target's call; the target must not run another
    // completion on the same thread before it returns.
    static QMutex completions;
    QMutexLocker guard(&completions);
    // Read before Completed lowers it, so this response is included: with three waiting, the
    // target gets 3, then 2, then 1.
    const int count = PendingCount();
    QSharedPointer<ZDPendingResponse> completed;
    ZDDelayedResponseTarget* due;
    {
        QReadLocker itemGuard(&itemLock);
        completed = item;
    }
    {
        QReadLocker targetGuard(&targetLock);
        due = target;
    }
    if (due)
        due->OnDelayedResponse(completed, count);
    Completed();
    deleteLater();
}

void ZDDelayedResponseAddShare::Added()
{
    g_addShares.fetch_add(1);
}

int ZDDelayedResponseAddShare::PendingCount()
{
    return g_addShares.load();
}

void ZDDelayedResponseAddShare::Completed()
{
    g_addShares.fetch_sub(1);
}
