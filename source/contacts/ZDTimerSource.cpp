/*
 * Hands out single-shot timers from a replaceable source: QTimer by default, or timers on a clock
 * that is moved by hand. ZDVirtualTimers installs its own factory on construction and the default
 * on destruction, so widgets must be made while it lives to get its timers.
 */
#include "source/contacts/ZDTimerSource.h"

#include <QTimer>
#include <limits>

namespace
{

class ZDQtTimer : public ZDTimer
{
public:
    explicit ZDQtTimer(QObject* parent) : ZDTimer(parent)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &ZDTimer::timeout);
    }
    void Start() override { timer.start(); }
    void Stop() override { timer.stop(); }
    bool IsActive() const override { return timer.isActive(); }
    void SetInterval(int milliseconds) override { timer.setInterval(milliseconds); }
    int Interval() const override { return timer.interval(); }

private:
    QTimer timer;
};

std::function<ZDTimer*(QObject*)>& Source()
{
    // Made on first use, so it does not depend on the order in which static objects of other files
    // are set up.
    static std::function<ZDTimer*(QObject*)> source;
    return source;
}

} // namespace

class ZDVirtualTimer : public ZDTimer
{
public:
    ZDVirtualTimer(QObject* parent, ZDVirtualTimers* owner) : ZDTimer(parent), clock(owner) {}
    void Start() override { due = clock->now + interval; }
    void Stop() override { due = -1; }
    bool IsActive() const override { return due >= 0; }
    void SetInterval(int milliseconds) override { interval = milliseconds; }
    int Interval() const override { return interval; }

    ZDVirtualTimers* clock;
    int interval = 0;
    // The clock value at which the timer fires; -1 while it is stopped.
    qint64 due = -1;
};

ZDTimer* ZDMakeTimer(QObject* parent)
{
    return Source() ? Source()(parent) : new ZDQtTimer(parent);
}

void ZDSetTimerSource(std::function<ZDTimer*(QObject*)> source)
{
    Source() = std::move(source);
}

ZDVirtualTimers::ZDVirtualTimers()
{
    ZDSetTimerSource(
        [this](QObject* parent)
        {
            auto* timer = new ZDVirtualTimer(parent, this);
            // Held by QPointer: a timer deleted with its parent becomes null, and Advance skips
            // it.
            timers.append(timer);
            return timer;
        });
}

ZDVirtualTimers::~ZDVirtualTimers()
{
    ZDSetTimerSource({});
}

void ZDVirtualTimers::Advance(int milliseconds)
{
    const qint64 end = now + milliseconds;
    for (;;)
    {
        ZDVirtualTimer* next = nullptr;
        for (const QPointer<ZDVirtualTimer>& timer : std::as_const(timers))
            if (timer && timer->due >= 0 && timer->due <= end && (!next || timer->due < next->due))
                next = timer;
        if (!next)
            break;
        // The clock stands at the due time while the handler runs. A 300 ms timer restarted in its
        // handler thus fires at 300, 600 and 900 within Advance(1000).
        now = next->due;
        // Cleared before the signal; afterwards it would undo a Start made by the handler.
        next->due = -1;
        emit next->timeout();
    }
    now = end;
}
