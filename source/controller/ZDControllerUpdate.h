// The software update's pure parts: the portal's version tags ("TAG_ZD_3_6_17_0002") read,
// compared and shown, and where a downloaded installer is stored. The flow itself (checks,
// windows, download, install) is the controller's (ZDControllerUpdate.cpp). GUI thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The parts of a version tag: none unless it begins with "TAG_ZD_"; otherwise the rest split at
// "_" (empty parts kept), of the last part only its digits.
QStringList ZDParseVersionTag(const QString& tag);
// Whether the portal's tag names another version than the local one: false unless both parse,
// the local tag has a part and the portal's at least as many; then the local tag's count of
// parts is compared as unsigned numbers (a part that is no number counts 0).
bool ZDVersionsDiffer(const QString& portalTag, const QString& localTag);
// Whether the portal's tag names a newer version than the local one: the same parts as
// ZDVersionsDiffer compared in order as numbers, the first that differs deciding. Only a newer
// version is offered; an older one (a downgrade) never is.
bool ZDPortalVersionIsNewer(const QString& portalTag, const QString& localTag);
// The portal's version as shown: parts 1 to 3 and 4 (at least three digits) joined by "."
// ("TAG_ZD_3_6_17_5" -> "3.6.17.005"); a tag of exactly three parts gets a fourth of 0; fewer
// parts, or a text that does not parse, give "".
QString ZDDottedPortalVersion(const QString& portalTag);
// The key of a declined update scenario in the settings group "upgrade", as the update window
// writes it: "<host>:<application version>-><dotted portal version>".
QString ZDDeclinedUpdateKey(const QString& host, const QString& applicationVersion, const QString& dottedVersion);

// The private folder of downloaded installers: the per-user cache location, "/update". Created
// with mode 0700 when missing; an existing one must be a directory of this user that is no
// symbolic link, and is set back to 0700. "" (logged) when it cannot be had.
QString ZDUpdateFolder();
// The installer's file name: the local time in ISO form with "-" and ":" as "_", "_", then the
// last segment of the address's path; characters other than letters, digits, ".", "_" and "-"
// become "_", and a segment that is empty or begins with "." becomes "installer".
QString ZDUpdateFileName(const QDateTime& localTime, const QString& downloadUrl);
// The path as the "not signed" message shows it: a line break before its last "/" unless that
// is its first character.
QString ZDSplitPathForMessage(const QString& path);
