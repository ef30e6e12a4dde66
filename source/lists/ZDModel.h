// ZDModel: the common base of the GUI's list models (contacts, participants). A list view context
// shows whatever model is attached to it through this interface. GUI thread only; the mutex is
// the derived models' to use (neither the contacts nor the attendees model takes it).
#pragma once

#include <QMutex>
#include <QObject>

class ZDModel : public QObject
{
    Q_OBJECT

public:
    ZDModel() : QObject(nullptr) {}
    ~ZDModel() override = default;

    // Number of entries.
    virtual int GetCount() const = 0;
    // Removes and deletes every entry.
    virtual void Clear() = 0;

    QMutex* Mutex() { return &mutex; }

protected:
    QMutex mutex;  // non-recursive
};
