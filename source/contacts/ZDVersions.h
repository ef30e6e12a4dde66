// Client versions as the update prompt reads them: dotted numbers ("3.6.16.0002") compared part
// by part as numbers, and the portal's tags ("TAG_ZD_3_6_17_0001") turned into that form. The
// favorites window's prompt and the controller's update window both decide "newer" here.
#pragma once

#include <QString>

// "TAG_ZD_" followed by numbers joined by "_" gives the numbers joined by "."; any other text
// (the prefix is case-sensitive) is returned unchanged.
QString ZDVersionFromTag(const QString& tag);
// -1, 0 or 1 as a is older than, the same as or newer than b. Parts are split at "." and compared
// as unsigned numbers; a missing part counts 0 (3.6 equals 3.6.0.0). False in *ok (when given)
// when a part of either is not a number; such texts compare as 0.
int ZDCompareVersions(const QString& a, const QString& b, bool* ok = nullptr);
