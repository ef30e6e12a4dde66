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

// The INI format keeps the top level in [General] and writes a group named "general" as
// [%General], which it reads back as the group "General": without a second look, every value of
// the group "general" would be lost at the next start, and none could be pre-set in the file.
// Reads fall back to that twin; writes replace it.
QString TwinPath(const QString& group, const QString& key)
{
    return group == QLatin1String("general") ? QStringLiteral("General/") + key : QString();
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
    const QString twin = TwinPath(group, key);
    if (!twin.isEmpty())
        ZDGetSettings().remove(twin);
    ZDGetSettings().setValue(SettingsPath(group, key), value);
}

QVariant ZDSettingsReadValue(const QString& group, const QString& key)
{
    QMutexLocker guard(&SettingsLock());
    const QVariant value = ZDGetSettings().value(SettingsPath(group, key));
    const QString twin = TwinPath(group, key);
    return value.isValid() || twin.isEmpty() ? value : ZDGetSettings().value(twin);
}

bool ZDSettingsHasValue(const QString& group, const QString& key)
{
    QMutexLocker guard(&SettingsLock());
    const QString twin = TwinPath(group, key);
    return ZDGetSettings().contains(SettingsPath(group, key)) || (!twin.isEmpty() && ZDGetSettings().contains(twin));
}
