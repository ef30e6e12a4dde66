#include "source/shell/ZDApplicationVersion.h"

// The numbers come from the build as bare tokens; the build text is spelled as written (0002).
#define ZD_VERSION_TEXT_OF(x) #x
#define ZD_VERSION_TEXT(x) ZD_VERSION_TEXT_OF(x)

QString ZDGetApplicationVersion()
{
    return QString::number(ZD_VERSION_MAJOR) + QLatin1Char('.') + QString::number(ZD_VERSION_MINOR) + QLatin1Char('.') +
           QString::number(ZD_VERSION_PATCH) + QLatin1Char('.') + QLatin1String(ZD_VERSION_TEXT(ZD_VERSION_BUILD));
}
