// The diagnostics report: on the user's request the program's recent logs, a dump of its
// registry settings with the secret values masked, a summary of the system and the recent crash
// reports go into one ZIP archive on the user's desktop, and the user reads the outcome in one
// sentence.
//
// A ZDLogCollector is a QThread: Generate() runs the collection on its own thread and
// SigDiagnosticsComplete(sentence) reaches the owner queued (connected to the owner's
// OnDiagnosticsComplete(QString) when an owner is given). One run at a time (the owner's button
// keeps runs apart); the private part is used by the running thread only.
//
// The archive is assembled in a private temporary folder (mode 0700) and moved to the desktop
// (QStandardPaths::DesktopLocation), else to the data folder (result 7). It holds the data
// folder's "ZivraDesktop…" files and the "Exception_<yyyyMMddhhmmss>…" crash reports at most
// 4 days old, each read up to the size it had when opened; a file that cannot be read is
// passed over.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QThread>

enum ZDLogCollectorResult
{
    ZD_LOG_COLLECTOR_SUCCESS = 0,
    ZD_LOG_COLLECTOR_UNDEFINED = 1,
    ZD_LOG_COLLECTOR_NO_LOG_FOLDER = 2,
    ZD_LOG_COLLECTOR_NO_DXDIAG = 3,
    ZD_LOG_COLLECTOR_CANNOT_CREATE = 4,
    ZD_LOG_COLLECTOR_NOTHING_ADDED = 5,
    ZD_LOG_COLLECTOR_NO_DESKTOP = 6,
    ZD_LOG_COLLECTOR_LEFT_IN_DATA_FOLDER = 7,
};

class ZDLogCollector : public QThread
{
    Q_OBJECT

public:
    explicit ZDLogCollector(QObject* parent = nullptr);
    ~ZDLogCollector() override;

    // Starts a run on the collector's thread (nothing while one runs), the screens read first
    // on the calling thread, which must be the GUI thread. The owner may wait for the run at any
    // time: it never waits on the GUI thread.
    void Generate();
    // One collection on the calling thread: the result code. run() calls it.
    int Start();
    // The archive's name of the last run ("Zivra_Desktop_Diag_20240305_1407_09.zip").
    QString ArchiveName() const;
    // The text of a result code ("Success", "Log folder not found", ...).
    static QString ResultText(int code);
    // The setting names whose values the dump masks (compared without regard to case).
    static QStringList MaskedSettingNames();

signals:
    void SigDiagnosticsComplete(QString sentence);

protected:
    void run() override;

public:
    class ZDLogCollectorPrivate;

private:
    QSharedPointer<ZDLogCollectorPrivate> d;
};
