// What the call window's controls ask of the program around them: the controller's share-list
// and multi-share slots and the raising of the call window (the controller implements it and
// installs itself), and the clock and timers the controls run on (QDateTime and QTimer in the
// program; a test installs a clock of its own and ZDVirtualTimers). GUI thread only.
#pragma once

#include <QDateTime>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <functional>

#include "source/contacts/ZDTimerSource.h"

class ZDScreenAppShareManagerBase;

class ZDCallWindowControlsHost
{
public:
    virtual ~ZDCallWindowControlsHost() = default;
    // Stores the share drop-down's freshly filled manager (a copy without source).
    virtual void SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase> manager) = 0;
    // The manager of the running multi-application share; null when there is none.
    virtual QSharedPointer<ZDScreenAppShareManagerBase> GetMultiShareManager() = 0;
    // Brings the call window back in the in-call states; nothing in others.
    virtual void RaiseCallWindow() = 0;
    // The manager of the last share list (the one SetShareListManager stored); null when none.
    virtual QSharedPointer<ZDScreenAppShareManagerBase> GetShareListManager() { return {}; }
    // Replaces the multi-share manager; null ends the multi-application share.
    virtual void SetMultiShareManager(QSharedPointer<ZDScreenAppShareManagerBase>) {}

    // The installed host, null without one (then the controls that need it do nothing).
    static ZDCallWindowControlsHost* Current();
    static void Install(ZDCallWindowControlsHost* host);
};

// The program's host: the two share-source slots under one read-write lock (each lock held for
// one read or one exchange) and the call window's raising through the function given.
class ZDCallWindowShareSlots : public ZDCallWindowControlsHost
{
public:
    explicit ZDCallWindowShareSlots(std::function<void()> raise = {}) : raise(std::move(raise)) {}
    void SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase> manager) override;
    QSharedPointer<ZDScreenAppShareManagerBase> GetMultiShareManager() override;
    void RaiseCallWindow() override;
    QSharedPointer<ZDScreenAppShareManagerBase> GetShareListManager() override;
    void SetMultiShareManager(QSharedPointer<ZDScreenAppShareManagerBase> manager) override;

private:
    std::function<void()> raise;
    QReadWriteLock lock;
    QSharedPointer<ZDScreenAppShareManagerBase> shareList;
    QSharedPointer<ZDScreenAppShareManagerBase> multiShare;
};

// The controls' "now"; an empty function restores the system clock.
QDateTime ZDCallWindowNow();
// The same in milliseconds since the epoch, without a time-zone conversion (for what runs on
// every mouse move).
qint64 ZDCallWindowNowMs();
void ZDSetCallWindowClock(std::function<QDateTime()> clock);

// A timer of the installed source that starts again each time it fires (before its other
// receivers run, so one of them may stop it).
ZDTimer* ZDMakeRepeatingTimer(QObject* parent, int milliseconds);
