/*
 * Starts a GET for each address of a batch and keeps that file's data in a map under its reply, so
 * the finish handler can tell which address ended. A finished reply is either counted as failed or
 * handed to SaveFile, whose result picks the counter. A reply that grows past the limit is aborted
 * and then takes the same finish path. Once the number of ended replies equals the number of
 * files, one end signal goes out with a pointer to the counts. Counters and map are plain members
 * without a lock, so calls belong on the manager's own thread.
 */
#include "source/customization/ZDDownloadManager.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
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
    // numFailed and numSucceeded are taken over as passed in and only numCompleted is zeroed, so
    // the caller hands in a request whose counts are 0.
    currentRequest = std::move(request);
    numCompleted = 0;
    tooLarge.clear();
    for (const ZDDownloadManagerFileDownloadRequest& file : currentRequest.fileRequests) {
        QUrl address = QUrl::fromEncoded(file.url.toLocal8Bit(), QUrl::TolerantMode);
        if (!allowPlainHttp && address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            // Only the scheme changes: an address with port 8080 is still asked on port 8080,
            // while one without a port moves to the https default, 443.
            address.setScheme(QStringLiteral("https"));
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Fetching (%1) over https").arg(file.url));
        }
        QNetworkRequest get(address);
        QNetworkReply* reply = networkManager.get(get);
        connect(reply, &QNetworkReply::errorOccurred, this, &ZDDownloadManager::OnDownloadError);
        connect(reply, &QNetworkReply::sslErrors, this, &ZDDownloadManager::OnSslError);
        connect(reply, &QNetworkReply::downloadProgress, this, &ZDDownloadManager::OnDownloadProgress);
        replyMap.insert(reply, file);
    }
}

void ZDDownloadManager::downloadFinished(QNetworkReply* reply)
{
    ++numCompleted;
    // The flag goes into the map's copy, so the batch that the end signals carry does not show it;
    // receivers read the counts.
    ZDDownloadManagerFileDownloadRequest& file = replyMap[reply];
    file.downloaded = reply->error() == QNetworkReply::NoError && !tooLarge.contains(reply);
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

// Only logs: Qt emits finished() after errorOccurred(), and downloadFinished does the counting.
// Counting here too would push numCompleted past the batch size.
void ZDDownloadManager::OnDownloadError(QNetworkReply::NetworkError code)
{
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Download error observed (%1)").arg(int(code)));
}

void ZDDownloadManager::OnDownloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // total is -1 while no length is announced, so then only received can trip the limit. The list
    // test keeps a reply from being aborted twice.
    if (!reply || (received <= kZDDownloadMaxBytes && total <= kZDDownloadMaxBytes) || tooLarge.contains(reply))
        return;
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Download larger than %1 bytes given up (%2)")
                               .arg(kZDDownloadMaxBytes)
                               .arg(replyMap.value(reply).url));
    // Recorded before abort(), which can emit finished() and so run downloadFinished before it
    // returns.
    tooLarge.append(reply);
    reply->abort();
}

// ignoreSslErrors() is not called, so Qt ends the reply with an error and downloadFinished counts
// it as failed.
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
    // %2e%2e passes as written but decodes to "..", and a%2Fb.png decodes to a name with a slash.
    // An address ending in "/" gives an empty name and is refused too.
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    for (const QString& form : {name, decoded}) {
        if (form.isEmpty() || form == QLatin1String(".") || form == QLatin1String("..") || form.contains(QLatin1Char('/')) ||
            form.contains(QChar(0))) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Weird Url (%1)").arg(fileRequest.url));
            fileRequest.downloaded = false;
            return false;
        }
    }
    // Only an image of the kind its name says is kept: an error page, a script or anything else
    // served under a logo's name is not.
    const QByteArray body = reply->read(kZDDownloadMaxBytes + 1);
    // The suffix runs to the end of the segment, so logo.png?v=2 yields "png?v=2", which is not in
    // the list. jpg becomes jpeg because imageFormat() reports that name.
    QString format = QFileInfo(decoded).suffix().toLower();
    if (format == QLatin1String("jpg"))
        format = QStringLiteral("jpeg");
    static const QStringList kFormats = {QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                                         QStringLiteral("bmp")};
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // One byte more than the limit was asked for, so a body of 4194305 bytes or more shows here as
    // too big.
    const bool ofItsKind = body.size() <= kZDDownloadMaxBytes && kFormats.contains(format) &&
                           QImageReader::imageFormat(&buffer) == format.toLatin1() &&
                           !QImage::fromData(body, format.toLatin1().constData()).isNull();
    if (!ofItsKind) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Not an image of its kind (%1)").arg(fileRequest.url));
        fileRequest.downloaded = false;
        return false;
    }
    // The file keeps the written form of the name: a%20b.png is stored with its %20.
    const QString path = downloadFolder.isEmpty() ? name : downloadFolder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error opening (%1)").arg(fileRequest.url));
        fileRequest.downloaded = false;
        return false;
    }
    // Only a whole file counts: a short write (a full disk, a quota) leaves nothing behind.
    const bool whole = file.write(body) == body.size() && file.flush();
    // flush() has already handed over the buffered bytes, so a full disk shows in whole; the error
    // test below adds what close() reports.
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
