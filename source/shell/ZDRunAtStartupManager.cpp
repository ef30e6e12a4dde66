#include "source/shell/ZDRunAtStartupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "source/shell/ZDLog.h"

namespace {

// Characters that make an Exec argument need quotes.
bool IsReserved(QChar c)
{
    return QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

}  // namespace

ZDRunAtStartupManager::ZDRunAtStartupManager(QObject* parent, const QString& path) : QObject(parent), executable(path) {}

QString ZDRunAtStartupManager::ExecutablePath() const
{
    return executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
}

QString ZDRunAtStartupManager::EntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/zivra-desktop.desktop");
}

QString ZDRunAtStartupManager::QuoteExec(const QString& path)
{
    // Field codes start with "%": a literal one is doubled.
    QString argument = path;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    bool quote = false;
    for (const QChar c : argument)
        quote = quote || IsReserved(c);
    if (quote) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = quoted + QLatin1Char('"');
    }
    // The string escapes of a value come on top of the quoting.
    QString value;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString ZDRunAtStartupManager::UnquoteExec(const QString& value)
{
    QString argument;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            argument += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('t') ? QChar('\t') : next == QLatin1Char('r') ? QChar('\r') : next;
        } else {
            argument += value[i];
        }
    }
    QString path;
    if (argument.startsWith(QLatin1Char('"'))) {
        if (argument.size() < 2 || !argument.endsWith(QLatin1Char('"')))
            return QString();
        const QString inner = argument.mid(1, argument.size() - 2);
        for (int i = 0; i < inner.size(); ++i) {
            if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size())
                ++i;
            path += inner[i];
        }
    } else {
        path = argument;
    }
    path.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return path;
}

QString ZDRunAtStartupManager::ReadRunValue() const
{
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return UnquoteExec(line.mid(5));
    }
    return QString();
}

bool ZDRunAtStartupManager::IsRunAtStartupEnabled() const
{
    const QString value = ReadRunValue();
    return !value.isEmpty() && value.compare(ExecutablePath(), Qt::CaseSensitive) == 0;
}

void ZDRunAtStartupManager::EnableRunAtStartup()
{
    const QString path = EntryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The autostart entry cannot be written"));
        return;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Zivra Desktop\nExec=%1\nX-GNOME-Autostart-enabled=true\n")
                              .arg(QuoteExec(ExecutablePath()));
    file.write(entry.toUtf8());
    if (!file.commit())
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The autostart entry cannot be written"));
}

void ZDRunAtStartupManager::DisableRunAtStartup()
{
    QFile::remove(EntryPath());
}
