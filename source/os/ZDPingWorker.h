// ZDPingWorker: ZDPing off the GUI thread. The statistics window asks for a round trip every two
// seconds; a media server that drops ICMP would otherwise hold the GUI for the whole reply
// time-out. Each job (SetHost, Ping) runs on a small pool of its own, one job at a time per
// worker, and the answer comes back as a queued signal on the worker's thread. A worker that goes
// away while its job runs does not wait: the job ends on its own (within ZDPing's 1 s time-out)
// and its answer is dropped.
//
// When no ICMP socket can be opened (neither the datagram kind nor, without CAP_NET_RAW, the raw
// kind), SetHost answers false; the program logs that once, as a warning.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// What a worker measures with: a ZDPing in the program; tests install a probe of their own.
class ZDPingProbe
{
public:
    virtual ~ZDPingProbe() = default;
    virtual bool SetHost(const QString& host) = 0;
    // Milliseconds, or below 0 for no answer (ZDPing's codes).
    virtual double Ping() = 0;
};

class ZDPingWorker : public QObject
{
    Q_OBJECT

public:
    explicit ZDPingWorker(QObject* parent = nullptr);
    ~ZDPingWorker() override;

    // Starts SetHost of the probe; HostSet follows. False, nothing started, while a job runs.
    bool SetHost(const QString& host);
    // Starts one ping; Answered follows. False, nothing started, while a job runs.
    bool Ping();
    bool Busy() const { return busy; }

    // Where workers made afterwards get their probe; an empty function restores ZDPing.
    using ProbeFactory = std::function<std::shared_ptr<ZDPingProbe>()>;
    static void SetProbeFactory(ProbeFactory factory);

signals:
    void HostSet(bool ok);
    void Answered(double result);
    // A job's end, emitted on the pool's thread (queued to OnJobDone): kind 0 SetHost, 1 Ping.
    void JobDone(int kind, double value);

private slots:
    void OnJobDone(int kind, double value);

private:
    struct Channel;
    bool Run(std::function<void(Channel&)> job);

    std::shared_ptr<Channel> channel;
    bool busy = false;
};
