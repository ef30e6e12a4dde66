// ZDAttendee: one participant of the current conference as the windows see it, used as a value:
// a copy is a new object without parent that carries every member, its own copy of the pending
// messages and the same chat-window reference. The participants panel keeps the private-chat
// state (the open chat window, messages that came while none was open) in its rows' copies.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// Only named: this header reaches sources that include Xlib.h first, whose macros break Qt's
// GUI headers.
class QWidget;

// A private message received while no chat window with its sender was open.
struct ZDAttendeePendingMessage
{
    QDateTime arrival;
    QString text;
};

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
    // The open private chat window with this participant: not owned (the participants panel
    // owns it); a closed and destroyed window reads as null, never as a dangling pointer.
    QPointer<QWidget> chatWindow;
    // Owned, in arrival order.
    QList<ZDAttendeePendingMessage> pendingMessages;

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
        chatWindow = other.chatWindow;
        pendingMessages = other.pendingMessages;
    }
};
