// The bridge tests' reader of the records they sent to the scripted library: each record is read
// by the client API's Python ctypes mirror (ZD_ABI_MIRROR), so the bytes are checked against the
// API's own layout rather than against the bridge's idea of it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

// One [name, hex] pair of the records handed to ZDReadWithAbiMirror.
inline QJsonArray ZDMirrorEntry(const char* name, const ZivraClientFakeRecord& record)
{
    return QJsonArray{QLatin1String(name),
                      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size())).toHex())};
}

// Runs perRecord (Python lines, indented by four spaces) for each [name, hex] pair with name, raw
// (the bytes), t and size (the mirror's type and size) and r (the record, raw padded or cut to
// size) bound; ctypes and json are imported. Fills lines with what they print; false, with the
// reason in error, when the mirror could not be run or failed.
inline bool ZDReadWithAbiMirror(const QJsonArray& records, const QString& perRecord, QStringList* lines, QString* error)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("records.json")));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.write(QJsonDocument(records).toJson());
    file.close();
    QProcess python;
    python.start(QString::fromUtf8(ZD_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import ctypes, importlib.util, json, sys\n"
                                 "spec = importlib.util.spec_from_file_location('abi', sys.argv[1])\n"
                                 "abi = importlib.util.module_from_spec(spec)\n"
                                 "spec.loader.exec_module(abi)\n"
                                 "for name, data in json.load(open(sys.argv[2])):\n"
                                 "    raw = bytes.fromhex(data)\n"
                                 "    t, size = abi.RECORDS[name]\n"
                                 "    r = t.from_buffer_copy(raw.ljust(size, b'\\0')[:max(size, 0)])\n") +
                      perRecord,
                  QString::fromUtf8(ZD_ABI_MIRROR), file.fileName()});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    *lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}
