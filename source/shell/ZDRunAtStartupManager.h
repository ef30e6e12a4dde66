// ZDRunAtStartupManager: starting the program at login, as the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/zivra-desktop.desktop ("Zivra Desktop", Exec= the program's path
// quoted by the Desktop Entry rules). Enabled means the entry exists and names this program's path
// exactly (case-sensitive). The entry is written through a temporary file and a rename. Failures
// are silent (IsRunAtStartupEnabled is then false). GUI thread.
#pragma once

#include <QObject>
#include <QString>

class ZDRunAtStartupManager : public QObject
{
    Q_OBJECT

public:
    // The program's path: QCoreApplication::applicationFilePath() unless given (tests).
    explicit ZDRunAtStartupManager(QObject* parent = nullptr, const QString& executable = QString());

    QString ExecutablePath() const;
    // The autostart entry's file.
    static QString EntryPath();
    // The program path the entry starts, or "" without a readable entry.
    QString ReadRunValue() const;
    bool IsRunAtStartupEnabled() const;
    void EnableRunAtStartup();
    void DisableRunAtStartup();

    // The Exec= value that starts exactly this path (Desktop Entry quoting and escapes), and back.
    static QString QuoteExec(const QString& path);
    static QString UnquoteExec(const QString& value);

private:
    QString executable;
};
