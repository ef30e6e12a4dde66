/*
 * Turns tags into dotted versions and compares such versions by number, so 3.10 is newer than 3.9
 * and 0002 equals 2.
 */
#include "source/contacts/ZDVersions.h"

#include <QStringList>

QString ZDVersionFromTag(const QString& tag)
{
    static const QString prefix = QStringLiteral("TAG_ZD_");
    if (!tag.startsWith(prefix))
        return tag;
    return tag.mid(prefix.size()).replace(QLatin1Char('_'), QLatin1Char('.'));
}

int ZDCompareVersions(const QString& a, const QString& b, bool* ok)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const int count = qMax(left.size(), right.size());
    QList<qulonglong> x, y;
    // An empty text is no version, even though split would give it one empty part.
    bool good = !a.isEmpty() && !b.isEmpty();
    for (int i = 0; i < count && good; ++i) {
        bool okLeft = true, okRight = true;
        x.append(i < left.size() ? left[i].toULongLong(&okLeft) : 0);
        y.append(i < right.size() ? right[i].toULongLong(&okRight) : 0);
        good = okLeft && okRight;
    }
    if (ok)
        *ok = good;
    // Decided after every part was read: "3.x" against "4.0" gives 0, although the first parts
    // differ.
    if (!good)
        return 0;
    for (int i = 0; i < count; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}
