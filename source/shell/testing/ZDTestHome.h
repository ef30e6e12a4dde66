// A home of the test program's own. Qt's test mode keeps settings and data under $HOME/.qttest,
// which every test program of the machine shares: programs that ctest runs side by side would
// read, write and clear one settings file (a sign-in test found the browser sign-in another
// program had just stored). A test program enters its home before its first setting is read.
#pragma once

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

struct ZDTestHome
{
    QTemporaryDir dir;

    // False when the folder could not be made.
    bool Enter()
    {
        if (!dir.isValid())
            return false;
        qputenv("HOME", dir.path().toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        return true;
    }

    QString Path() const { return dir.path(); }
};
