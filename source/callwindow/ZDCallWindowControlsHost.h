// What the call window's controls ask of the program around them: the controller's share-list
// and multi-share slots and the raising of the call window (the controller implements it and
// installs itself), and the clock and timers the controls run on (QDateTime and QTimer in the
// program; a test installs a clock of its own and ZDVirtualTimers). GUI thread only.
#pragma once

#include <QDateTime>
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

    // The installed host, null without one (then the controls that need it do nothing).
    static ZDCallWindowControlsHost* Current();
    static void Install(ZDCallWindowControlsHost* host);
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
