// The GUI's own settings store: one QSettings ("Zivra", "ZivraDesktop3", native format, user
// scope) for the process. A setting is addressed by group and key ("group/key"); an empty group
// leaves the key at the top level, the INI file's [General] section (not the group "general"). The
// file is Zivra/ZivraDesktop3.conf in the user's configuration folder. The GUI thread,
// the bridge thread and the customization thread all use it, so every access here holds one
// process-wide lock.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

void ZDSettingsWriteValue(const QString& group, const QString& key, const QVariant& value);
// The stored value, or an invalid QVariant when nothing is stored.
QVariant ZDSettingsReadValue(const QString& group, const QString& key);
// True when the setting holds a value (also an empty text).
bool ZDSettingsHasValue(const QString& group, const QString& key);
// Removes the setting and writes the file at once.
void ZDSettingsRemoveValue(const QString& group, const QString& key);
// The store itself, for callers that use QSettings directly (on the GUI thread).
QSettings& ZDGetSettings();
