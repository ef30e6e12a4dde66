/*
 * Keeps waiting requests in the order they were added, under one lock, and ages them only when Add
 * runs. Take and Count do not look at age, so an overdue entry can still be taken or counted until
 * the next Add.
 */
#include "source/bridge/ZDPendingRequestList.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

qint64 MonotonicMs()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

}  // namespace

ZDPendingRequestList::ZDPendingRequestList(qint64 expiryMs, Clock c) : expiry(expiryMs), clock(c ? c : Clock(MonotonicMs)) {}

void ZDPendingRequestList::Add(int command, int flag, int key, const QString& text, int tag)
{
    QMutexLocker guard(&lock);
    const qint64 now = clock();
    // Entries are in insertion order, so the oldest are at the front.
    while (!entries.isEmpty() && now - entries.front()->addedAt > expiry)
        entries.removeFirst();
    auto entry = QSharedPointer<ZDPendingRequest>::create();
    entry->command = command;
    entry->flag = flag;
    entry->key = key;
    entry->text = text;
    entry->addedAt = now;
    entry->tag = tag;
    entries.append(entry);
}

QSharedPointer<ZDPendingRequest> ZDPendingRequestList::Take(int key)
{
    QMutexLocker guard(&lock);
    // Searches from the back because keys may repeat: the newest entry wins and older ones stay
    // for later calls.
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries[i]->key == key)
            return entries.takeAt(i);
    }
    return {};
}

int ZDPendingRequestList::Count() const
{
    QMutexLocker guard(&lock);
    return entries.size();
}
