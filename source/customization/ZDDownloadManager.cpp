#include "source/customization/ZDDownloadManager.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include "source/shell/ZDLog.h"

void ZDDownloadManagerRequest::AddFile(const QString& url)
{
    if (!url.isEmpty())
        fileRequests.append(ZDDownloadManagerFileDownloadRequest{url, false});
}

ZDDownloadManager::ZDDownloadManager()
{
    // Nothing is followed: a redirect's own reply is what the batch gets.
    networkManager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&networkManager, &QNetworkAccessManager::finished, this, &ZDDownloadManager::downloadFinished);
}

void ZDDownloadManager::StartDownload(ZDDownloadManagerRequest request)
{
    currentRequest = std::move(request);
    numCompleted = 0;
    for (const ZDDownloadManagerFileDownloadRequest& file : currentRequest.fileRequests) {
        QNetworkRequest get(QUrl::fromEncoded(file.url.toLocal8Bit(), QUrl::TolerantMode));
        QNetworkReply* reply = networkManager.get(get);
        connect(reply, &QNetworkReply::errorOccurred, this, &ZDDownloadManager::OnDownloadError);
        connect(reply, &QNetworkReply::sslErrors, this, &ZDDownloadManager::OnSslError);
        replyMap.insert(reply, file);
    }
}

void ZDDownloadManager::downloadFinished(QNetworkReply* reply)
{
    ++numCompleted;
    ZDDownloadManagerFileDownloadRequest& file = replyMap[reply];
    file.downloaded = reply->error() == QNetworkReply::NoError;
    if (!file.downloaded) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Download error observed (%1)").arg(file.url));
        ++currentRequest.numFailed;
    } else if (SaveFile(file, reply)) {
        ++currentRequest.numSucceeded;
    } else {
        ++currentRequest.numFailed;
    }
    reply->deleteLater();
    EndBatchWhenLast();
}

void ZDDownloadManager::downloadError()
{
    ++numCompleted;
    ++currentRequest.numFailed;
    EndBatchWhenLast();
}

void ZDDownloadManager::EndBatchWhenLast()
{
    if (numCompleted != currentRequest.fileRequests.size())
        return;
    if (currentRequest.numFailed > 0)
        emit DownloadIncomplete(&currentRequest);
    else
        emit DownloadComplete(&currentRequest);
}

void ZDDownloadManager::OnDownloadError(QNetworkReply::NetworkError code)
{
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Download error observed (%1)").arg(int(code)));
}

void ZDDownloadManager::OnSslError(const QList<QSslError>& errors)
{
    Q_UNUSED(errors);
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("SSL errors observed"));
}

bool ZDDownloadManager::SaveFile(ZDDownloadManagerFileDownloadRequest& fileRequest, QNetworkReply* reply)
{
    const qsizetype slash = fileRequest.url.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Weird Url (%1)").arg(fileRequest.url));
        return false;
    }
    // The name is the last segment only: nothing that would lead out of the folder, in its
    // written or its decoded form.
    const QString name = fileRequest.url.mid(slash + 1);
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    for (const QString& form : {name, decoded}) {
        if (form.isEmpty() || form == QLatin1String(".") || form == QLatin1String("..") || form.contains(QLatin1Char('/')) ||
            form.contains(QChar(0))) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Weird Url (%1)").arg(fileRequest.url));
            fileRequest.downloaded = false;
            return false;
        }
    }
    const QString path = downloadFolder.isEmpty() ? name : downloadFolder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error opening (%1)").arg(fileRequest.url));
        fileRequest.downloaded = false;
        return false;
    }
    // Only a whole file counts: a short write (a full disk, a quota) leaves nothing behind.
    const QByteArray body = reply->readAll();
    const bool whole = file.write(body) == body.size() && file.flush();
    file.close();
    if (!whole || file.error() != QFileDevice::NoError) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error writing (%1): %2").arg(path, file.errorString()));
        file.remove();
        fileRequest.downloaded = false;
        return false;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("File download complete (%1)").arg(fileRequest.url));
    return true;
}
