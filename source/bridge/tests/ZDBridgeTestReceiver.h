// The controller's end of the bridge in the bridge's tests: the answers (and, when asked, the
// requests) the bridge sends the GUI, in order, and the ways a test drives it: a GUI request, an
// OUT event of the client fake. Each is followed by Settle, so that what it caused has arrived.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "source/messages/ZDRequestResponse.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

class ZDBridgeTestReceiver : public QObject
{
public:
    // withRequests: the requests the bridge sends the GUI are kept among the answers.
    explicit ZDBridgeTestReceiver(ZDZivraClientPlugIn* bridge, bool withRequests = false) : bridge(bridge)
    {
        connect(bridge, &ZDZCPBase::SendPlugInResponse, this, [this](ZDRequestResponse* r) { answers.push_back(r); },
                Qt::QueuedConnection);
        if (withRequests)
            connect(bridge, &ZDZCPBase::SendPlugInRequest, this, [this](ZDRequestResponse* r) { answers.push_back(r); },
                    Qt::QueuedConnection);
    }
    ~ZDBridgeTestReceiver() override { Clear(); }

    void Request(ZDRequestResponse* request)
    {
        QMetaObject::invokeMethod(bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        Settle();
    }
    void Out(uint32_t event, std::vector<uint8_t> record)
    {
        ZivraClientFakeInjectOut(event, record.empty() ? nullptr : record.data(), uint32_t(record.size()));
        Settle();
    }
    // Everything queued on the bridge thread has run and its emits have arrived here.
    void Settle()
    {
        QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
    template <class T>
    std::vector<T*> Of(int type) const
    {
        std::vector<T*> out;
        for (ZDRequestResponse* r : answers)
            if (r->GetType() == type)
                out.push_back(static_cast<T*>(r));
        return out;
    }
    // The GUI deletes an answer once it has used it.
    void Clear()
    {
        qDeleteAll(answers);
        answers.clear();
    }

    ZDZivraClientPlugIn* bridge;
    std::vector<ZDRequestResponse*> answers;
};

// The controller's end where an answer may leave from another thread than the bridge's (a
// deferred action coming due): each is kept, under a lock, the moment it is emitted, so none is
// lost in a queue when the test ends. Those their sender does not keep are freed at the end.
class ZDBridgeDirectTestReceiver : public QObject
{
public:
    // settleRounds: the passes of the bridge thread's queue Settle waits for (a machine a request
    // builds starts from that queue after the request).
    explicit ZDBridgeDirectTestReceiver(ZDZivraClientPlugIn* bridge, int settleRounds = 1)
        : bridge(bridge), settleRounds(settleRounds)
    {
        connect(bridge, &ZDZCPBase::SendPlugInResponse, this, [this](ZDRequestResponse* r) {
            std::lock_guard<std::mutex> guard(lock);
            answers.push_back(r);
        }, Qt::DirectConnection);
    }
    ~ZDBridgeDirectTestReceiver() override
    {
        // Later answers are held by the bridge and freed with it. An answer the bridge thread is
        // handing over as the link goes is waited for: the disconnection does not wait for a call
        // in progress on another thread, which would otherwise push into the list after it is gone.
        disconnect(bridge, nullptr, this, nullptr);
        QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
        for (ZDRequestResponse* r : Answers())
            if (!r->IsKeptBySender())
                delete r;
    }
    std::vector<ZDRequestResponse*> Answers() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    void Request(ZDRequestResponse* request)
    {
        QMetaObject::invokeMethod(bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        Settle();
    }
    // Runs on the bridge thread and waits for it.
    void OnBridge(std::function<void()> work)
    {
        QMetaObject::invokeMethod(bridge, work, Qt::BlockingQueuedConnection);
        Settle();
    }
    void Settle()
    {
        for (int round = 0; round < settleRounds; ++round)
            QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
    template <class T>
    std::vector<T*> Of(int type) const
    {
        std::vector<T*> out;
        for (ZDRequestResponse* r : Answers())
            if (r->GetType() == type)
                out.push_back(static_cast<T*>(r));
        return out;
    }

    ZDZivraClientPlugIn* bridge;

private:
    const int settleRounds;
    mutable std::mutex lock;
    std::vector<ZDRequestResponse*> answers;
};

// The records of the event the bridge sent the client fake, in order.
inline std::vector<ZivraClientFakeRecord> ZDBridgeTestSent(uint32_t event)
{
    std::vector<ZivraClientFakeRecord> out;
    for (auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_EVENT && r.number == event)
            out.push_back(r);
    return out;
}

// Settings and data in the test's own home, and the bridge's shutdown wait short.
inline void ZDBridgeTestUseHome(const QTemporaryDir& home)
{
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    ZDGetBridgeDelays().shutdownMs = 30;
}
