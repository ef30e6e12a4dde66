// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/os/ZDScreenSaver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "source/shell/ZDLog.h"

namespace {

enum class Way
{
    Off,
    SessionBus,
    XServer
};

Way g_way = Way::Off;
unsigned g_cookie = 0;

QDBusInterface* Service()
{
    static QDBusInterface* service = nullptr;
    if (!service && QDBusConnection::sessionBus().isConnected())
        service = new QDBusInterface(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                     QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus(),
                                     QCoreApplication::instance());
    return service && service->isValid() ? service : nullptr;
}

Display* X11Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

bool ZDSuppressScreenSaver(bool on)
{
    if (on) {
        if (g_way != Way::Off)
            return true;
        if (QDBusInterface* service = Service()) {
            QDBusReply<uint> cookie = service->call(QStringLiteral("Inhibit"), QStringLiteral("ZivraDesktop"),
                                                    QStringLiteral("In a conference"));
            if (cookie.isValid()) {
                g_cookie = cookie.value();
                g_way = Way::SessionBus;
                return true;
            }
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Screen saver Inhibit failed: %1").arg(cookie.error().message()));
        }
        if (Display* display = X11Display()) {
            XScreenSaverSuspend(display, True);
            XFlush(display);
            g_way = Way::XServer;
            return true;
        }
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No way to keep the screen saver off"));
        return false;
    }
    switch (g_way) {
    case Way::SessionBus:
        if (QDBusInterface* service = Service())
            service->call(QStringLiteral("UnInhibit"), g_cookie);
        break;
    case Way::XServer:
        if (Display* display = X11Display()) {
            XScreenSaverSuspend(display, False);
            XFlush(display);
        }
        break;
    case Way::Off: break;
    }
    g_way = Way::Off;
    g_cookie = 0;
    return true;
}

bool ZDScreenSaverSuppressed()
{
    return g_way != Way::Off;
}

unsigned ZDScreenSaverCookie()
{
    return g_cookie;
}
