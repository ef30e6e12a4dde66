// ZDControllerSettingsPrivate: the settings controller's state. The queue of configuration
// requests waiting to be handed on, the one-token gate that lets one request be in flight, the
// record of the request in flight, and the snapshot: a configuration object of its own, never
// sent, holding the last known value of every configuration item. Every response of a page and
// every outgoing save is compared with the snapshot; each item that differs is logged
// ("AppGuiUser", INFO) under its key and copied in. Passwords never appear in those lines, and the
// web proxy's user name is masked in outgoing ones.
#pragma once

#include <QQueue>
#include <QString>
#include <QVector>
#include <condition_variable>
#include <mutex>

#include "source/messages/ZDRequestResponseConfiguration.h"

class QTimer;

// A gate of one token: Take waits while it is closed and leaves it closed; Open lets exactly one
// taker through, and opening an open gate changes nothing. No thread owns it (unlike a mutex).
class ZDOneTokenGate
{
public:
    // False when the gate was stopped (the taker should give up).
    bool Take();
    void Open();
    // Wakes every taker for good; Take returns false from now on.
    void Stop();
    bool IsOpen();

private:
    std::mutex lock;
    std::condition_variable opened;
    bool open = true;
    bool stopped = false;
};

// What is remembered of the request handed on last, to recognise its answer and to answer its
// requester should none come.
struct ZDConfigurationInFlight
{
    bool active = false;
    int id = 0;
    int operation = 0;
    QObject* owner = nullptr;
};

class ZDControllerSettingsPrivate
{
public:
    ZDControllerSettingsPrivate();
    ~ZDControllerSettingsPrivate();

    // Applies a response to the snapshot by its configuration type (null ignored); types without a
    // page log "Unknown configuration type = %1" (WARNING, "AppGui"); a save is ignored. Caller
    // holds snapshotLock.
    void UpdateResponse(const ZDRequestResponseGetOrUpdateConfiguration* response);
    void UpdateDataForStatus(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void UpdateDataForNetwork(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void UpdateDataForDevices(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void UpdateDataDataForVideo(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void UpdateDataDataForOptions(const ZDRequestResponseGetOrUpdateConfiguration& response);
    // Compares an outgoing save with the snapshot ("changing" lines) and copies its values in.
    // Caller holds snapshotLock.
    void LogPossibleChanges(const ZDRequestResponseGetOrUpdateConfiguration& request);
    // True when the lists' joined names ("name;" each) differ: then logs the change under key and
    // fills output with copies of the new list's entries.
    static bool UpdateDeviceList(const QVector<ZDDeviceEntry>& oldList, const QVector<ZDDeviceEntry>& newList,
                                 QVector<ZDDeviceEntry>& output, const QString& key);

    // The queue; wakeUpMutex guards it and stopping, and the worker waits on wakeUp under it. The
    // standard library's mutex and condition, which ThreadSanitizer follows through their waits
    // (Qt's wait happens inside an uninstrumented library).
    QQueue<ZDRequestResponseGetOrUpdateConfiguration*> requestQueue;
    std::mutex wakeUpMutex;
    std::condition_variable wakeUp;
    bool stopping = false;

    ZDOneTokenGate inFlightGate;

    // The request in flight, written by the worker and read by the GUI thread.
    std::mutex inFlightLock;
    ZDConfigurationInFlight inFlight;

    std::mutex snapshotLock;
    ZDRequestResponseGetOrUpdateConfiguration snapshot;

    // GUI thread: runs while a handed-on request waits for its answer.
    QTimer* answerTimer = nullptr;
};
