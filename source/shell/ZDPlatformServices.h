// ZDPlatformServices: what the operating system tells the program about itself. So far the sleep
// and resume of the computer: logind's PrepareForSleep(bool) on the system bus (true: going to
// sleep, notification 0; false: resumed, notification 1), delivered on the GUI thread to the one
// installed receiver (the controller). Only the signal of the bus name org.freedesktop.login1's
// owner is taken. Without a system bus it logs once and reports nothing.
#pragma once

#include <QSharedPointer>

namespace ZDISystemEventReceiverDefs {
enum Notification_
{
    Sleeping = 0,
    Resumed = 1
};
}  // namespace ZDISystemEventReceiverDefs

class ZDISystemEventReceiver
{
public:
    virtual ~ZDISystemEventReceiver() = default;
    virtual void ZDIEventNotification(ZDISystemEventReceiverDefs::Notification_ notification) = 0;
};

class ZDPlatformServices
{
public:
    ZDPlatformServices();
    // Remembers the receiver for the whole process (null forgets it) and subscribes once.
    // Returns whether the subscription stands.
    bool InstallSystemEventReceiver(ZDISystemEventReceiver* receiver);

private:
    QSharedPointer<char> privateData;
};
