/*
 * Gives the call window's controls one process-wide host pointer and one replaceable clock, both
 * plain globals without a lock, and keeps two share-manager slots behind a read-write lock.
 */
#include "source/callwindow/ZDCallWindowControlsHost.h"

namespace {

ZDCallWindowControlsHost* g_host = nullptr;

std::function<QDateTime()>& Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}  // namespace

ZDCallWindowControlsHost* ZDCallWindowControlsHost::Current()
{
    return g_host;
}

void ZDCallWindowControlsHost::Install(ZDCallWindowControlsHost* host)
{
    // Only the pointer is kept, so whoever installs a host must keep it alive until another host
    // or null is installed.
    g_host = host;
}

QDateTime ZDCallWindowNow()
{
    return Clock() ? Clock()() : QDateTime::currentDateTime();
}

qint64 ZDCallWindowNowMs()
{
    return Clock() ? Clock()().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void ZDSetCallWindowClock(std::function<QDateTime()> clock)
{
    Clock() = std::move(clock);
}

ZDTimer* ZDMakeRepeatingTimer(QObject* parent, int milliseconds)
{
    ZDTimer* timer = ZDMakeTimer(parent);
    timer->SetInterval(milliseconds);
    // Qt calls slots in connection order, so connecting before the caller gets the timer puts the
    // restart first.
    QObject::connect(timer, &ZDTimer::timeout, timer, &ZDTimer::Start);
    return timer;
}

void ZDCallWindowShareSlots::SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase> manager)
{
    QWriteLocker guard(&lock);
    // The former manager moves into the parameter, which outlives the guard, so dropping its last
    // reference happens after unlocking.
    shareList.swap(manager);
}

QSharedPointer<ZDScreenAppShareManagerBase> ZDCallWindowShareSlots::GetShareListManager()
{
    QReadLocker guard(&lock);
    return shareList;
}

QSharedPointer<ZDScreenAppShareManagerBase> ZDCallWindowShareSlots::GetMultiShareManager()
{
    QReadLocker guard(&lock);
    return multiShare;
}

void ZDCallWindowShareSlots::SetMultiShareManager(QSharedPointer<ZDScreenAppShareManagerBase> manager)
{
    QWriteLocker guard(&lock);
    multiShare.swap(manager);
}

void ZDCallWindowShareSlots::RaiseCallWindow()
{
    if (raise)
        raise();
}
