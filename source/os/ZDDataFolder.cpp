/*
 * Builds and creates the folder the program writes to, its last part chosen by where the running
 * executable lies. The choice compares path text only, so the folders it tests against need not
 * exist.
 */
#include "source/os/ZDDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
bool UnderFolder(const QString& path, const QString& folder)
{
    // An empty prefix would turn into "/" below and match every absolute path.
    if (folder.isEmpty())
        return false;
    // The closing slash makes whole folder names count: "/opt" matches "/opt/zivra/app" but not
    // "/optional/app".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}
} // namespace

bool ZDIsAdministratorInstallation(const QString& programPath, const QString& installPrefix)
{
    return UnderFolder(programPath, installPrefix) || UnderFolder(programPath, QStringLiteral("/usr")) ||
           UnderFolder(programPath, QStringLiteral("/opt"));
}

QString ZDGetDataFolderPath()
{
    const QString program = QCoreApplication::applicationFilePath();
#ifdef ZD_INSTALL_PREFIX
    const QString installPrefix = QStringLiteral(ZD_INSTALL_PREFIX);
#else
    const QString installPrefix;
#endif
    const bool admin = ZDIsAdministratorInstallation(program, installPrefix);
    QString base = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    // A base such as "/home/u/.local/share/ZivraDesktop" is cut back to its parent, so the
    // program's name does not stand in the path beside "Zivra/Data".
    if (QDir(base).dirName().compare(QLatin1String("ZivraDesktop"), Qt::CaseInsensitive) == 0)
        base = QFileInfo(base).absolutePath();
    const QString folder = base + QStringLiteral("/Zivra/Data/") + (admin ? QStringLiteral("admin/") : QStringLiteral("user/"));
    QDir().mkpath(folder);
    return folder;
}
