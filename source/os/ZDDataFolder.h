// Where the program keeps what it writes: the data folder (logs, the meeting file, the
// diagnostics report) and the registry path that names its settings file.
#pragma once

#include <QString>

// The folder of logs and data (created): the per-user data location, "Zivra/Data/", then
// "admin/" for a program installed under the install prefix, /usr or /opt, else "user/".
QString ZDGetDataFolderPath();
// Whether a program file stands for an administrator installation: under the install prefix,
// /usr or /opt (whole folder names).
bool ZDIsAdministratorInstallation(const QString& programPath, const QString& installPrefix);
// The product's registry path given to the client library (it names the settings file; the
// library keeps its settings in the key kZDSettingsRegistryKey below it), and that key: the
// one home of both for the program and its diagnostics report.
inline constexpr char kZDRegistryKey[] = "SOFTWARE/Zivra/Zivra Desktop/";
inline constexpr char kZDSettingsRegistryKey[] = "SOFTWARE/Zivra/Zivra Desktop/2.0";
