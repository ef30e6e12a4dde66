// The customization step: the one-time settings and the branding file with its logos.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>
#include <iterator>

#include "source/customization/ZDCustomizationManager.h"
#include "source/customization/ZDCustomizationManagerPrivate.h"
#include "source/customization/ZDDownloadManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"

namespace {

constexpr int kDefaultFeatures = 15;
constexpr int kMaxFailedCustomizations = 10;

QMutex g_programFolderLock;
QString g_programFolder;

// The file's SHA-256 in hexadecimal, or "" when it cannot be read.
QString Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The value of the first item "key=..." (the text up to a second "="); false when none.
bool ItemValue(const QString& decoded, const QString& key, QString* value)
{
    const QStringList items = decoded.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (items.size() < 2)
        return false;
    for (const QString& item : items) {
        const QStringList parts = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() < 2 || parts[0] != key)
            continue;
        *value = parts[1];
        return true;
    }
    return false;
}

}  // namespace

ZDCustomizationDelays& ZDGetCustomizationDelays()
{
    static ZDCustomizationDelays delays;
    return delays;
}

void ZDCustomizationManager::SetProgramFolder(const QString& folder)
{
    QMutexLocker guard(&g_programFolderLock);
    g_programFolder = folder;
}

QString ZDCustomizationManager::GetProgramFolder()
{
    {
        QMutexLocker guard(&g_programFolderLock);
        if (!g_programFolder.isEmpty())
            return g_programFolder;
    }
    return QCoreApplication::applicationDirPath();
}

ZDCustomizationManagerPrivate::ZDCustomizationManagerPrivate(ZDCustomizationManager* q)
    : q(q), eventLoop(new QEventLoop), networkTimer(new QTimer)
{
}

ZDCustomizationManagerPrivate::~ZDCustomizationManagerPrivate() = default;

QSharedPointer<QString> ZDCustomizationManagerPrivate::GetCustomizationFilePath() const
{
    return QSharedPointer<QString>::create(ZDCustomizationManager::GetProgramFolder() + QStringLiteral("/branding.txt"));
}

int ZDCustomizationManagerPrivate::GetEarlierFailedCustomizations() const
{
    const QVariant stored = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("failedCustomizations"));
    if (!stored.isValid()) {
        ZD_LOG(ZD_LOG_WARNING,
               QStringLiteral("Weird but failed customization value in settings is stored very weirdly or not present"));
        return 0;
    }
    const int count = stored.toInt();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customizing has failed (%1) times").arg(count));
    return count;
}

void ZDCustomizationManagerPrivate::WriteFailedCustomizations(int count)
{
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("failedCustomizations"), count);
}

void ZDCustomizationManagerPrivate::WriteStoredEnabledFeatures(int mask)
{
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Features"), mask);
}

void ZDCustomizationManagerPrivate::DeleteCustomizationFile(QFile& file)
{
    file.close();
    DeleteCustomizationFile();
}

void ZDCustomizationManagerPrivate::DeleteCustomizationFile()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization file (%1) being deleted").arg(customizationFilePath));
    if (QFile::remove(customizationFilePath)) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization file (%1) deleted").arg(customizationFilePath));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Customization file (%1) could not be deleted").arg(customizationFilePath));
        // Left where the program may not write: remembered instead, so that it is applied once.
        const QString digest = Digest(customizationFilePath);
        if (!digest.isEmpty())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("AppliedCustomization"), digest);
    }
    WriteFailedCustomizations(0);
}

void ZDCustomizationManagerPrivate::CleanResourceFolder()
{
    if (!ZDCustomizationManager::ResourceFolderExists())
        return;
    QString folder = *ZDCustomizationManager::GetResourceFolder(false);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (const char* name : kZDLogoNames) {
        const QString path = folder + QLatin1String(name);
        if (QFile::remove(path))
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("File (%1) deleted").arg(path));
        else
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("File (%1) could not be deleted").arg(path));
    }
}

void ZDCustomizationManagerPrivate::ImportVideoPreferences()
{
    if (ZDSettingsHasValue(QStringLiteral("general"), QStringLiteral("AlreadyImportedVideoPreferences")))
        return;
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("AlreadyImportedVideoPreferences"), 1);
}

QSharedPointer<QString> ZDCustomizationManagerPrivate::ExtractBrandContent(const QString& line)
{
    static const QRegularExpression separators(QStringLiteral("(\\_|\\.|\\ |\\/)"));
    const QStringList tokens = line.split(separators, Qt::KeepEmptyParts);
    const int marker = tokens.indexOf(QStringLiteral("BRND"));
    if (marker < 0 || marker + 1 >= tokens.size())
        return QSharedPointer<QString>::create();
    return QSharedPointer<QString>::create(tokens[marker + 1]);
}

void ZDCustomizationManagerPrivate::DecodeHexContent(QString& content)
{
    const int count = content.size() / 2;
    QByteArray bytes;
    bytes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int high = HexDigit(content[2 * i]);
        const int low = HexDigit(content[2 * i + 1]);
        const char byte = (high < 0 || low < 0) ? '\0' : char(high * 16 + low);
        if (byte == '\0')
            break;
        bytes.append(byte);
    }
    content = QString::fromUtf8(bytes);
}

int ZDCustomizationManagerPrivate::ExtractEnabledFeatures(const QString& decoded)
{
    QString value;
    if (!ItemValue(decoded, QStringLiteral("O"), &value))
        return kDefaultFeatures;
    bool number = false;
    const int mask = value.toInt(&number, 10);
    return number ? mask : 0;
}

QSharedPointer<QString> ZDCustomizationManagerPrivate::ExtractLogoUrl(const QString& decoded)
{
    QString value;
    ItemValue(decoded, QStringLiteral("U"), &value);
    return QSharedPointer<QString>::create(value);
}

void ZDCustomizationManager::ConsumeOneTimeSettings()
{
    bool removeRunAtStartup = false;
    if (ZDSettingsHasValue(QString(), QStringLiteral("EnableZivraAutoStart"))) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("ReadContinueRunOnStartup finds a value"));
        if (!ZDSettingsReadValue(QString(), QStringLiteral("EnableZivraAutoStart")).toBool()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("ReadContinueRunOnStartup finds we need to remove the setting"));
            ZDSettingsRemoveValue(QString(), QStringLiteral("EnableZivraAutoStart"));
            removeRunAtStartup = true;
        }
    }
    const QString password = GetWebProxyPassword();
    if (!password.isEmpty())
        ZDSettingsRemoveValue(QString(), QStringLiteral("Temp WBPP"));
    int appShares = -1;
    const QVariant shares = ZDSettingsReadValue(QString(), QStringLiteral("TmpEnableAppShares"));
    if (shares.isValid()) {
        bool number = false;
        const int value = shares.toInt(&number);
        if (number && value >= 0) {
            appShares = value;
            ZDSettingsRemoveValue(QString(), QStringLiteral("TmpEnableAppShares"));
        }
    }
    d->ImportVideoPreferences();
    emit ApplyOneTimeSettings(removeRunAtStartup, password, appShares);
}

bool ZDCustomizationManager::Customize()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ConsumeOneTimeSettings"));
    ConsumeOneTimeSettings();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Current enabledFeatures = (%1)").arg(GetEnabledFeatures()));

    d->customizationFilePath = *d->GetCustomizationFilePath();
    const QString& path = d->customizationFilePath;
    if (!QFileInfo::exists(path)) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Nothing to customize - not present - %1").arg(path));
        return true;
    }
    const QVariant applied = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("AppliedCustomization"));
    if (applied.isValid() && !applied.toString().isEmpty() && applied.toString() == Digest(path)) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization (%1) already applied").arg(path));
        return true;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customizing from (%1)").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error reading from (%1)").arg(path));
        return false;
    }

    SetEnabledFeatures(kDefaultFeatures);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Customization : Default value (%1)").arg(kDefaultFeatures));
    d->WriteStoredEnabledFeatures(kDefaultFeatures);

    QSharedPointer<ZDDownloadManager> downloads(new ZDDownloadManager);
    ZDDownloadManagerRequest request;
    downloads->downloadFolder = *GetResourceFolder(true);
    // The logos come over https unless the portal the user signs in to is itself plain http.
    downloads->allowPlainHttp = ZDSettingsReadValue(QString(), QStringLiteral("LastPortal"))
                                    .toString()
                                    .startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    if (!QDir(downloads->downloadFolder).exists()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Download location not found (%1)").arg(downloads->downloadFolder));
        return false;
    }

    QTextStream lines(&file);
    while (!lines.atEnd()) {
        QString content = *ZDCustomizationManagerPrivate::ExtractBrandContent(lines.readLine());
        if (content.isEmpty()) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Custom content format incorrect (%1)").arg(path));
            d->DeleteCustomizationFile(file);
            return false;
        }
        ZDCustomizationManagerPrivate::DecodeHexContent(content);
        const int mask = ZDCustomizationManagerPrivate::ExtractEnabledFeatures(content);
        SetEnabledFeatures(mask);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Customization : Enabling features (%1)").arg(mask));
        d->WriteStoredEnabledFeatures(mask);
        QString address = *ZDCustomizationManagerPrivate::ExtractLogoUrl(content);
        if (address.isEmpty()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Since Url is empty - we want to clear the existing resources (%1)").arg(path));
            d->DeleteCustomizationFile(file);
            d->CleanResourceFolder();
            return false;
        }
        if (!address.endsWith(QLatin1Char('/')))
            address += QLatin1Char('/');
        for (const char* name : kZDLogoNames) {
            const QString logo = address + QLatin1String(name);
            request.AddFile(logo);
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization LOGO (%1)").arg(logo));
        }
    }
    file.close();

    connect(downloads.data(), &ZDDownloadManager::DownloadComplete, this, &ZDCustomizationManager::OnDownloadComplete);
    connect(downloads.data(), &ZDDownloadManager::DownloadIncomplete, this, &ZDCustomizationManager::OnDownloadError);
    // The loop also ends when the program quits meanwhile: that is no download.
    bool ended = false;
    const QMetaObject::Connection end = connect(this, &ZDCustomizationManager::Complete, this, [&ended] { ended = true; });
    const QMetaObject::Connection quit = connect(this, &ZDCustomizationManager::Complete, d->eventLoop.data(), &QEventLoop::quit);
    downloads->StartDownload(request);

    d->networkTimer->setInterval(ZDGetCustomizationDelays().networkTimeoutMs);
    d->networkTimer->setSingleShot(false);
    const QMetaObject::Connection timeout =
        connect(d->networkTimer.data(), &QTimer::timeout, this, &ZDCustomizationManager::OnNetworkTimout);
    d->networkTimer->start();
    d->eventLoop->exec(QEventLoop::AllEvents);
    d->networkTimer->stop();
    disconnect(timeout);
    disconnect(quit);
    disconnect(end);
    if (!ended) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Customization of logos interrupted"));
        d->downloadFailed = true;
    }
    // A download still under way is abandoned with its manager; its end is not this step's news.
    disconnect(downloads.data(), nullptr, this, nullptr);

    if (!d->downloadFailed) {
        d->DeleteCustomizationFile();
    } else {
        const int failures = d->GetEarlierFailedCustomizations() + 1;
        if (failures <= kMaxFailedCustomizations)
            d->WriteFailedCustomizations(failures);
        else
            d->DeleteCustomizationFile();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization of logo complete"));
    return true;
}

void ZDCustomizationManager::OnDownloadComplete(ZDDownloadManagerRequest*)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Download complete with success"));
    emit Complete();
}

void ZDCustomizationManager::OnDownloadError(ZDDownloadManagerRequest*)
{
    d->downloadFailed = true;
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Customization of logos complete but with errors"));
    emit Complete();
}

void ZDCustomizationManager::OnNetworkTimout()
{
    d->downloadFailed = true;
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Customization of logos incomplete as network timed out"));
    emit Complete();
}
