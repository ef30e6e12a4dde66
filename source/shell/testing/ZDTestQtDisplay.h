// An X server of its own for Qt benchmarks and tests that start whole programs on it: Xvfb as a
// QProcess on a display number it picks itself (-displayfd), with the desktop helpers a run wants
// beside it (a window manager, a tray), all ended with the object, helpers first.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStringList>
#include <QThread>
#include <memory>
#include <unistd.h>
#include <vector>

struct ZDTestQtDisplay
{
    QProcess xvfb;
    std::vector<std::unique_ptr<QProcess>> helpers;
    QString name;  // ":N"

    // Starts Xvfb with one screen of the given geometry ("1280x800x24"), then each helper
    // (program, then its arguments) on it, and gives them half a second to map; false when the
    // server gave no display number.
    bool Start(const QString& screen, const std::vector<QStringList>& helperCommands)
    {
        if (!StartServer(screen))
            return false;
        const QProcessEnvironment env = Environment();
        for (const QStringList& command : helperCommands) {
            helpers.push_back(std::make_unique<QProcess>());
            helpers.back()->setProcessEnvironment(env);
            helpers.back()->start(command.first(), command.mid(1));
        }
        QThread::msleep(500);
        return true;
    }

    // The server alone, for a test that starts what it needs on it itself: false when it gave no
    // display number (Xvfb missing, or it ended).
    bool StartServer(const QString& screen)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        xvfb.setChildProcessModifier([fds] { dup2(fds[1], 3); });
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ::close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        if (n <= 0)
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(buffer).trimmed();
        return true;
    }

    // The environment of a program on this display: the xcb platform, no session bus.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // The environment of a program on this display for a user of its own: HOME and the XDG
    // folders made in `home`, the runtime folder private to the user.
    QProcessEnvironment UserEnvironment(const QTemporaryDir& home) const
    {
        QProcessEnvironment env = Environment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = home.filePath(QLatin1String(name));
            QDir().mkpath(folder);
            env.insert(QLatin1String(name), folder);
        }
        QFile::setPermissions(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return env;
    }

    // Runs a tool on this display and returns its standard output.
    QString Run(const QString& tool, const QStringList& arguments, int timeoutMs = 30000) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(tool, arguments);
        process.waitForFinished(timeoutMs);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    ~ZDTestQtDisplay()
    {
        for (auto helper = helpers.rbegin(); helper != helpers.rend(); ++helper) {
            (*helper)->terminate();
            (*helper)->waitForFinished(3000);
        }
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }
};

// A memory figure of a process from /proc/<pid>/status ("VmRSS", "VmHWM"...), in MiB; 0 when it
// cannot be read.
inline double ZDTestProcessMemoryMiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch match =
        QRegularExpression(QLatin1String(field) + QStringLiteral(":\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toDouble() / 1024.0;
}
