#include "source/shell/ZDPlatformServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

#include "source/shell/ZDLog.h"

namespace {

ZDISystemEventReceiver* g_receiver = nullptr;

// Lives on the GUI thread; QtDBus delivers the signal there.
class ZDSleepWatcher : public QObject
{
    Q_OBJECT

public slots:
    void OnPrepareForSleep(bool start)
    {
        if (g_receiver)
            g_receiver->ZDIEventNotification(start ? ZDISystemEventReceiverDefs::Sleeping : ZDISystemEventReceiverDefs::Resumed);
    }
};

bool Subscribe()
{
    static const bool subscribed = [] {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No system bus: sleep and resume are not followed"));
            return false;
        }
        auto* watcher = new ZDSleepWatcher;
        if (QCoreApplication::instance())
            watcher->setParent(QCoreApplication::instance());
        const bool connected = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                           watcher, SLOT(OnPrepareForSleep(bool)));
        if (!connected)
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not follow the system's sleep and resume"));
        return connected;
    }();
    return subscribed;
}

}  // namespace

ZDPlatformServices::ZDPlatformServices() : privateData(new char(0)) {}

bool ZDPlatformServices::InstallSystemEventReceiver(ZDISystemEventReceiver* receiver)
{
    if (!privateData)
        return false;
    g_receiver = receiver;
    return Subscribe();
}

#include "ZDPlatformServices.moc"
