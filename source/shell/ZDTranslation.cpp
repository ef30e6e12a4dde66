/*
 * Resolves text keys through Qt's installed translators.
 */
#include "source/shell/ZDTranslation.h"

#include <QCoreApplication>

QString Tr(const char* key, const char* english)
{
    const QString text = QCoreApplication::translate("QTZD", key);
    // translate() hands back the key itself on a miss, hence the comparison.
    return english && text == QString::fromUtf8(key) ? QString::fromUtf8(english) : text;
}
