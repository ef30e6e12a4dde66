#include "source/shell/ZDSettings.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& SettingsLock()
{
    static QMutex lock;
    return lock;
}

// The INI format keeps the top level in [General]; it writes a group named "general" (in any case)
// as [%General] and reads that section back as the group "General". The group "general" is
// therefore kept as "General" in this process too: otherwise a run that read [%General] from
// the file and then wrote to "general" held two groups and wrote two [%General] sections, which
// strict INI readers refuse.
QString SettingsPath(const QString& group, const QString& key)
{
    // Without a group the key stays at the top level (the INI file's [General] section).
    if (group.isEmpty())
        return key;
    return (group.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0 ? QStringLiteral("General") : group) +
           QLatin1Char('/') + key;
}

}  // namespace

QSettings& ZDGetSettings()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zivra"),
                              QStringLiteral("ZivraDesktop3"));
    return settings;
}

void ZDSettingsWriteValue(const QString& group, const QString& key, const QVariant& value)
{
    QMutexLocker guard(&SettingsLock());
    // QSettings rewrites and syncs the whole file after any set, also of the same value (a window's
    // bounds at every hide): a value already stored is left alone.
    const QString path = SettingsPath(group, key);
    if (ZDGetSettings().contains(path) && ZDGetSettings().value(path) == value)
        return;
    ZDGetSettings().setValue(path, value);
}

QVariant ZDSettingsReadValue(const QString& group, const QString& key)
{
    QMutexLocker guard(&SettingsLock());
    return ZDGetSettings().value(SettingsPath(group, key));
}

bool ZDSettingsHasValue(const QString& group, const QString& key)
{
    QMutexLocker guard(&SettingsLock());
    return ZDGetSettings().contains(SettingsPath(group, key));
}

void ZDSettingsRemoveValue(const QString& group, const QString& key)
{
    QMutexLocker guard(&SettingsLock());
    ZDGetSettings().remove(SettingsPath(group, key));
    // A removal is usually of something that must not stay on disk.
    ZDGetSettings().sync();
}
