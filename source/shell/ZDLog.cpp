#include "source/shell/ZDLog.h"

#include <QThread>

#include "ZivraClient.h"

QString ZDLogText(const QString& message)
{
    QThread* thread = QThread::currentThread();
    return QStringLiteral("%1\t[%2]").arg(message, thread ? thread->objectName() : QString());
}

void ZDLogGui(const char* file, int line, const char* function, int level, const QString& message)
{
    ZivraClientLogGui(level, file, line, function, ZDLogText(message).toStdString().c_str());
}

bool ZDLogGuiOn(int level)
{
    return ZivraClientIsLogGuiOn(level);
}

void ZDLogGuiUser(const char* file, int line, const char* function, int level, const QString& message)
{
    ZivraClientLogGuiUser(level, file, line, function, ZDLogText(message).toStdString().c_str());
}

void ZDLogDiscard(const char*, int, const char*, int, const QString&) {}
