#include "source/os/ZDPingWorker.h"

#include <QThreadPool>
#include <atomic>
#include <mutex>

#include "source/os/ZDPing.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDThreadSanitizer.h"

namespace {

class ZDPingOverIcmp : public ZDPingProbe
{
public:
    bool SetHost(const QString& host) override { return ping.SetHost(host); }
    double Ping() override { return ping.Ping(); }

private:
    ZDPing ping;
};

ZDPingWorker::ProbeFactory& Factory()
{
    static ZDPingWorker::ProbeFactory factory;
    return factory;
}

// The pool the pings run on: its own, so that a ping waiting for its time-out never holds back
// other work of the program. Its destruction at exit waits for the jobs still running.
QThreadPool& Pool()
{
    static QThreadPool pool;
    static std::once_flag named;
    std::call_once(named, [] {
        pool.setObjectName(QStringLiteral("ZD-Ping"));
        pool.setMaxThreadCount(4);
    });
    return pool;
}

std::atomic<bool> noSocketLogged{false};
[[maybe_unused]] char handOff;

}  // namespace

struct ZDPingWorker::Channel
{
    std::mutex lock;
    ZDPingWorker* receiver = nullptr;  // null once the worker is gone
    std::shared_ptr<ZDPingProbe> probe;

    // Hands the result to the worker's thread, unless the worker is gone. The arguments of the
    // queued signal are copied inside Qt, so nothing of ours crosses the threads.
    void Deliver(int kind, double value)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (receiver)
            emit receiver->JobDone(kind, value);
    }
};

void ZDPingWorker::SetProbeFactory(ProbeFactory factory)
{
    Factory() = std::move(factory);
}

ZDPingWorker::ZDPingWorker(QObject* parent) : QObject(parent), channel(std::make_shared<Channel>())
{
    channel->receiver = this;
    channel->probe = Factory() ? Factory()() : std::make_shared<ZDPingOverIcmp>();
    connect(this, &ZDPingWorker::JobDone, this, &ZDPingWorker::OnJobDone, Qt::QueuedConnection);
}

void ZDPingWorker::OnJobDone(int kind, double value)
{
    busy = false;
    if (kind == 0)
        emit HostSet(value != 0);
    else
        emit Answered(value);
}

ZDPingWorker::~ZDPingWorker()
{
    std::lock_guard<std::mutex> guard(channel->lock);
    channel->receiver = nullptr;
}

bool ZDPingWorker::Run(std::function<void(Channel&)> job)
{
    if (busy)
        return false;
    busy = true;
    std::shared_ptr<Channel> shared = channel;
    std::function<void()> task = [shared, job] {
        ZD_TSAN_ACQUIRE(&handOff);
        job(*shared);
    };
    // The pool's queue is Qt's, which ThreadSanitizer does not see: the task (its captures) is
    // handed over through one fixed address, marked before the task reads anything of its own.
    ZD_TSAN_RELEASE(&handOff);
    Pool().start(std::move(task));
    return true;
}

bool ZDPingWorker::SetHost(const QString& host)
{
    return Run([host](Channel& c) {
        const bool ok = c.probe->SetHost(host);
        if (!ok && !noSocketLogged.exchange(true))
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No ICMP socket can be opened (the ping group does not admit this user "
                                                  "and raw sockets need CAP_NET_RAW): the ping time shows --"));
        c.Deliver(0, ok ? 1 : 0);
    });
}

bool ZDPingWorker::Ping()
{
    return Run([](Channel& c) {
        const double result = c.probe->Ping();
        c.Deliver(1, result);
    });
}
