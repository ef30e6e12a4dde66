// ZDTimerSource: where the contacts widgets get their single-shot timers. The program uses
// QTimer; a test installs a ZDVirtualTimers, whose timers fire only when the test advances its
// clock, so intervals of hundreds of milliseconds are run without waiting. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class ZDTimer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Starts (or restarts) the interval.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Interval() const = 0;

signals:
    void timeout();
};

// A new single-shot timer, child of parent, from the installed source (a QTimer without one).
ZDTimer* ZDMakeTimer(QObject* parent);
// Installs a source of timers for the widgets made afterwards; an empty function restores QTimer.
void ZDSetTimerSource(std::function<ZDTimer*(QObject* parent)> source);

// Timers on a clock a test advances; installs itself for its lifetime.
class ZDVirtualTimers
{
public:
    ZDVirtualTimers();
    ~ZDVirtualTimers();
    // Moves the clock on, firing each timer whose time comes, in time order.
    void Advance(int milliseconds);
    qint64 Now() const { return now; }

private:
    friend class ZDVirtualTimer;
    qint64 now = 0;
    QList<QPointer<class ZDVirtualTimer>> timers;
};
