#include "source/os/ZDDesktopHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "platform/x11/PlatformX11Windows.h"
#include "source/shell/ZDLog.h"

bool ZDEnsureWritableFolder(const QString& path)
{
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        return false;
    return QFileInfo(path).isWritable();
}

QSharedPointer<QString> ZDGetDataFolderSuffix()
{
    return QSharedPointer<QString>::create(QStringLiteral("/Zivra/Data/"));
}

QSharedPointer<QString> ZDGetResourcesFolderSuffix()
{
    return QSharedPointer<QString>::create(QStringLiteral("/Zivra/Resources/"));
}

QSharedPointer<QString> ZDGetDataFolder()
{
    auto folder = QSharedPointer<QString>::create(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath() + *ZDGetDataFolderSuffix());
    static std::once_flag once;
    std::call_once(once, [&folder] { ZDEnsureWritableFolder(*folder); });
    return folder;
}

void ZDWakeDisplay()
{
    if (!PlatformX11WakeDisplay())
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The display could not be woken (no X server)"));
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
