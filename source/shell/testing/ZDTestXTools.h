// The X tools a test on a real X server runs (xdotool, xprop, xwininfo, xwd and ImageMagick):
// each run to its end, 30 s at the most.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStringList>

// Whether the tool ran to a clean end (exit code 0).
inline bool ZDTestRunOk(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

// The tool's standard output; empty when it did not end cleanly.
inline QByteArray ZDTestRun(const QString& program, const QStringList& arguments)
{
    QByteArray output;
    ZDTestRunOk(program, arguments, &output);
    return output;
}

// A screen area as the X server holds it, written as a PNG to `file` (its folder made).
inline void ZDTestScreenshot(const QRect& area, const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString script = QStringLiteral("xwd -root -silent | convert xwd:- -crop %1x%2+%3+%4 +repage png:'%5'")
                               .arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y())
                               .arg(file);
    ZDTestRun(QStringLiteral("sh"), {"-c", script});
}
