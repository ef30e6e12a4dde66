/*
 * Forwards small desktop requests to the X11 platform layer and keeps no state here; what it adds
 * is a debug log line when the display cannot be woken and a guard that drops window 0.
 */
#include "source/os/ZDDesktopHelpers.h"

#include "platform/x11/PlatformX11.h"
#include "platform/x11/PlatformX11Windows.h"
#include "source/shell/ZDLog.h"

QSharedPointer<QString> ZDGetResourcesFolderSuffix()
{
    return QSharedPointer<QString>::create(QStringLiteral("/Zivra/Resources/"));
}

void ZDWakeDisplay()
{
    if (!PlatformX11WakeDisplay())
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The display could not be woken (no X server)"));
}

void ZDUseXDisplay(const char* name)
{
    PlatformX11SetDisplayName(name);
}

void ZDCloseXConnection()
{
    PlatformX11CloseThreadConnection();
}

int ZDCapsLockState()
{
    return PlatformX11CapsLockState();
}

void ZDSwitchToWindow(uint32_t window)
{
    if (window != 0)
        PlatformX11SwitchToWindow(window);
}
