#include "source/shell/ZDSettings.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& SettingsLock()
{
    static QMutex lock;
    return lock;
}

QString SettingsPath(const QString& group, const QString& key)
{
    // Without a group the key stays at the top level (the INI file's [General] section).
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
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
    ZDGetSettings().setValue(SettingsPath(group, key), value);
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
