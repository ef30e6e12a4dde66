// ZDAttendee: one participant of the current conference as the windows see it, used as a value:
// a copy is a new object without parent. The private-chat state of a participant row joins it
// with the participants panel.
#pragma once

#include <QObject>
#include <QString>

class ZDAttendee : public QObject
{
    Q_OBJECT

public:
    explicit ZDAttendee(QObject* parent = nullptr) : QObject(parent) {}
    ZDAttendee(const ZDAttendee& other) : QObject(nullptr) { CopyFrom(other); }
    ZDAttendee& operator=(const ZDAttendee& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    // By display name, case-sensitive, in UTF-16 code units.
    bool operator<(const ZDAttendee& other) const { return QString::compare(displayName, other.displayName) < 0; }

    QString displayName;
    QString uniqueId;  // the participant's id for moderator controls
    QString scipId;    // the participant's signalling URI
    bool canDoFecc = false;
    bool pinned = false;
    bool leftCall = false;
    bool chatAvailable = true;
    bool lecture = false;
    bool guest = false;

private:
    void CopyFrom(const ZDAttendee& other)
    {
        displayName = other.displayName;
        uniqueId = other.uniqueId;
        scipId = other.scipId;
        canDoFecc = other.canDoFecc;
        pinned = other.pinned;
        leftCall = other.leftCall;
        chatAvailable = other.chatAvailable;
        lecture = other.lecture;
        guest = other.guest;
    }
};
