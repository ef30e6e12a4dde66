// ZDDownloadManager: fetches a batch of files over HTTP or HTTPS and saves each body in a folder
// under the last path segment of its address, then reports the batch once: DownloadComplete when
// every file was saved whole, DownloadIncomplete when one or more failed. No redirect is followed
// and certificate errors are never ignored (Qt's default checks with the process's default TLS
// configuration). It has no time-out of its own: the owner bounds the wait. The manager lives on
// the thread that makes it, which must run an event loop while a batch is under way; one batch at
// a time (a new batch before the previous end signal would mix their counts).
//
// The files are the program's branding images, from an address outside the program's control:
// a body larger than kZDDownloadMaxBytes is given up as it arrives (its announced length is
// enough), a file is kept only when it decodes as the image format its name's suffix says
// (".png", ".jpg"/".jpeg", ".gif", ".bmp"), and a plain-http address is fetched over https
// unless allowPlainHttp is set (the portal itself is plain http).
#pragma once

#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

// The most a branding image may weigh.
inline constexpr qint64 kZDDownloadMaxBytes = 4 * 1024 * 1024;

// One file of a batch.
struct ZDDownloadManagerFileDownloadRequest
{
    QString url;              // the address, already percent-encoded where needed
    bool downloaded = false;  // set on the manager's own copy: the reply ended without an error
};

// A batch and, once it ended, its counts.
struct ZDDownloadManagerRequest
{
    int numFailed = 0;
    int numSucceeded = 0;
    QList<ZDDownloadManagerFileDownloadRequest> fileRequests;

    // Appends the address; an empty text is ignored.
    void AddFile(const QString& url);
};

class ZDDownloadManager : public QObject
{
    Q_OBJECT

public:
    ZDDownloadManager();

    // Issues every file's GET at once. A batch without files never ends by itself.
    void StartDownload(ZDDownloadManagerRequest request);

    // Where the files go (the current directory when empty); set before StartDownload.
    QString downloadFolder;
    // Whether "http:" addresses are fetched as written; when clear they are fetched over https.
    bool allowPlainHttp = false;

signals:
    // Each carries the address of the batch, valid until the next StartDownload.
    void DownloadComplete(ZDDownloadManagerRequest* currentDownloadRequest);
    void DownloadIncomplete(ZDDownloadManagerRequest* currentDownloadRequest);

public slots:
    void downloadFinished(QNetworkReply* reply);
    // Counts one more file as failed (reachable by name; nothing connects it).
    void downloadError();
    void OnDownloadError(QNetworkReply::NetworkError code);
    void OnSslError(const QList<QSslError>& errors);
    // Gives a reply up once it announces or brings more than kZDDownloadMaxBytes.
    void OnDownloadProgress(qint64 received, qint64 total);

private:
    // Saves the reply's body whole under the address's last segment; false (and no file left
    // behind) when the name is unsafe or the file cannot be written whole.
    bool SaveFile(ZDDownloadManagerFileDownloadRequest& fileRequest, QNetworkReply* reply);
    void EndBatchWhenLast();

    QNetworkAccessManager networkManager;
    ZDDownloadManagerRequest currentRequest;
    QMap<QNetworkReply*, ZDDownloadManagerFileDownloadRequest> replyMap;
    QList<QNetworkReply*> tooLarge;
    int numCompleted = 0;
};
