// The software update, run by the controller on the GUI thread: when the portal's version is
// asked for (the tray's Check for Updates, a sign-in, the end of a call at most once a day, a
// guest link), how its answer is judged, the update window, the installer's download into a
// private folder, its signature check, its start and the program's quit for it; and the guest
// link that waits for the check, kept in "LinkOnRestart" across the restart an install causes.
//
// A downloaded installer is always checked: "VerifyInstallCert" is read but its off state is
// not followed. The installer lies in a folder only the user can enter and is read for its check
// through one descriptor that follows no symbolic link.
#include "source/controller/ZDControllerUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <unistd.h>

#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDVersions.h"
#include "source/controller/ZDController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDCertificateManager.h"
#include "source/settings/ZDSoftwareUpdateWindow.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDAlertWindows.h"

namespace {

const QString kTagPrefix = QStringLiteral("TAG_ZD_");
constexpr qint64 kDayMs = 86400000;

// Read from the settings at each call. An empty text means that no guest link waits, which is also
// the state ForwardStoredGuestLink leaves behind.
QString LinkOnRestart()
{
    return ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString();
}

}  // namespace

QStringList ZDParseVersionTag(const QString& tag)
{
    if (!tag.startsWith(kTagPrefix))
        return {};
    // Splitting even an empty rest gives one empty part, so parts.last() below has an element for
    // a bare "TAG_ZD_" too.
    QStringList parts = tag.mid(kTagPrefix.size()).split(QLatin1Char('_'));
    QString digits;
    // Letters in the last part are dropped and the digits around them join: "0002b" becomes
    // "0002", "17b2" becomes "172". Earlier parts stay as they came.
    for (QChar c : parts.last())
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    parts.last() = digits;
    return parts;
}

namespace {

// The portal's version against the local one: -1 older, 0 the same, 1 newer, 2 not comparable
// (a tag that does not parse, or fewer parts than the local one).
int ComparePortalVersion(const QString& portalTag, const QString& localTag)
{
    const QStringList portal = ZDParseVersionTag(portalTag);
    const QStringList local = ZDParseVersionTag(localTag);
    // Extra parts in the portal's tag are allowed but not looked at: portal 3_6_17_5 against local
    // 3_6_17 compares three parts and gives 0. The size test also keeps portal[i] below within
    // range.
    if (local.isEmpty() || portal.size() < local.size())
        return 2;
    // Compared as numbers, since as text "9" would sort after "16": portal 3_6_9 against local
    // 3_6_16 ties on 3 and 6, then 9 < 16 gives -1. Leading zeros do not count, so "0002" equals
    // "2".
    for (int i = 0; i < local.size(); ++i) {
        bool ok = false;
        const qulonglong a = portal[i].toULongLong(&ok);
        const qulonglong pa = ok ? a : 0;
        const qulonglong b = local[i].toULongLong(&ok);
        const qulonglong pb = ok ? b : 0;
        if (pa != pb)
            return pa > pb ? 1 : -1;
    }
    return 0;
}

}  // namespace

bool ZDVersionsDiffer(const QString& portalTag, const QString& localTag)
{
    // The result 2 (not comparable) counts as no difference, so HandleUpdateResponse treats a tag
    // it cannot read like a matching version and offers nothing.
    const int order = ComparePortalVersion(portalTag, localTag);
    return order == -1 || order == 1;
}

bool ZDPortalVersionIsNewer(const QString& portalTag, const QString& localTag)
{
    return ComparePortalVersion(portalTag, localTag) == 1;
}

QString ZDDottedPortalVersion(const QString& portalTag)
{
    QStringList parts = ZDParseVersionTag(portalTag);
    if (parts.size() < 3)
        return QString();
    if (parts.size() == 3)
        parts.append(QStringLiteral("0"));
    bool ok = false;
    const qulonglong fourth = parts[3].toULongLong(&ok);
    // The first three parts are used as text, while the fourth goes through a number and is padded
    // to three digits: "0002" gives "002", and "1234" stays whole. A fifth part and later ones are
    // left out.
    return QStringLiteral("%1.%2.%3.%4").arg(parts[0], parts[1], parts[2]).arg(ok ? fourth : 0, 3, 10, QLatin1Char('0'));
}

QString ZDDeclinedUpdateKey(const QString& host, const QString& applicationVersion, const QString& dottedVersion)
{
    // The window's own key builder is used because the lookup must match the stored key exactly; a
    // format that drifted apart from it would miss the user's refusal and prompt again.
    return ZDSoftwareUpdateWindow::OptOutKey(host, applicationVersion, dottedVersion);
}

QString ZDUpdateFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("No cache folder for the update"));
        return QString();
    }
    const QString folder = cache + QStringLiteral("/update");
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The result is not looked at, because mkdir also fails when the folder already exists. The
    // checks below judge whatever is there now, new or old.
    QDir().mkdir(folder, owner);
    const QFileInfo info(folder);
    // The link test is needed beside isDir, which follows a link and would accept one that points
    // to a directory. The order matters too: setPermissions comes last, so the mode is changed
    // only after the link, directory and owner tests have passed.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uint(::getuid()) ||
        (info.permissions() != owner && !QFile::setPermissions(folder, owner))) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("The update folder %1 is not a private folder of this user").arg(folder));
        return QString();
    }
    return folder;
}

QString ZDUpdateFileName(const QDateTime& localTime, const QString& downloadUrl)
{
    QString stamp = localTime.toString(Qt::ISODate);
    stamp.replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
    // QUrl::path leaves out the query and decodes percent escapes, so a path ending in
    // "/files/Setup%202.run?x=1" gives "Setup 2.run" here and "Setup_2.run" after the loop below.
    QString name = QUrl(downloadUrl).path();
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!plain)
            c = QLatin1Char('_');
    }
    // An address whose path ends in "/" leaves an empty name, and a leading dot would make a
    // hidden-style name or "..".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("installer");
    // The stamp has 19 characters for a local time, as in "2024_05_06T07_08_09", so the whole name
    // has at most 220, below the 255 bytes that common file systems allow. It counts whole seconds
    // only.
    return stamp + QLatin1Char('_') + name.left(200);
}

QString ZDSplitPathForMessage(const QString& path)
{
    QString shown = path;
    const int slash = shown.lastIndexOf(QLatin1Char('/'));
    // The test is > 0 so that neither a missing slash (-1) nor one at the start (0) adds a break.
    // "/home/u/a.run" becomes "/home/u", a line break, then "/a.run".
    if (slash > 0)
        shown.insert(slash, QLatin1Char('\n'));
    return shown;
}

void ZDController::OnCheckForUpdate()
{
    // The form without an argument counts as an automatic check: a waiting guest link suppresses
    // it, and no message box tells that the version is up to date.
    OnCheckForUpdate(false);
}

void ZDController::OnCheckForUpdate(bool isManualCheck)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Request to check for updates"));
    // Only automatic checks are held back by a waiting link. A manual one goes on, and
    // CheckVersionForGuest sends its request through OnRequest directly, so this test does not
    // stop it.
    if (!isManualCheck && !LinkOnRestart().isEmpty()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We have a pending guest link on restart ... so supressing the getversion"));
        return;
    }
    // Operation 0 asks while signed in; 1 asks while signed out and therefore names the portal in
    // text4. HandleUpdateResponse reads the same number from the answer, and for 1 it also lets a
    // waiting guest link go on.
    auto* request = new ZDRequestResponseSoftwareUpdate(IsLoggedIn() ? 0 : 1);
    request->requester = this;
    if (request->operation == 1)
        request->text4 = GetPortalAddress();
    // The answer's handling reads this member to choose between telling the user and staying
    // silent, so it is set before the request is sent, here and in CheckVersionForGuest.
    manualUpdateCheck = isManualCheck;
    OnRequest(request);
}

void ZDController::CheckVersionAtLogin()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Checking for upgrades (after a login)"));
    emit CheckForUpdates(false);
}

void ZDController::LoginHostCheckVersionAtLogin()
{
    CheckVersionAtLogin();
}

void ZDController::CheckVersionAtCallEnd()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Should we check the version after call ended?"));
    if (!IsLoggedIn()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> No we're not signed in"));
        return;
    }
    if (DidWeCheckUpgradeRecently()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> No we've done that in the last 24 hours"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> Yes."));
    emit CheckForUpdates(false);
}

bool ZDController::DidWeCheckUpgradeRecently() const
{
    // A negative span, as after the clock was set back, counts as not recent, so a check can go
    // ahead. 86399999 ms is still recent; 86400000 ms, a full day, is not.
    const qint64 elapsed = lastUpdateCheck.msecsTo(ZDRequestResponse::Now());
    if (elapsed >= 0 && elapsed < kDayMs) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("we checked version recently  ie %1 seconds before").arg(elapsed / 1000));
        return true;
    }
    return false;
}

void ZDController::CheckVersionForGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("CheckVersionForGuest"));
    // The join itself waits in "LinkOnRestart", stored by the caller.
    auto* check = new ZDRequestResponseSoftwareUpdate(1);
    check->requester = this;
    // The portal is taken over before the join request is deleted. This method owns the request it
    // is given, so the caller must not use it afterwards.
    check->text4 = request->portal;
    delete request;
    manualUpdateCheck = false;
    OnRequest(check);
}

void ZDController::ForwardStoredGuestLink()
{
    const QString stored = LinkOnRestart();
    if (stored.isEmpty())
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Pending guest room link=%1").arg(stored));
    // Emptied before the join is sent. Several paths end here (a skipped update, a failed check,
    // no newer version), and a second one finds nothing and returns, so one stored link gives one
    // join. Automatic checks are no longer held back either.
    ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), QString());
    auto* join = new ZDRequestResponseJoinLinkAsGuest(stored);
    join->updateHandled = true;
    OnRequest(join);
}

void ZDController::HandleUpdateResponse(ZDRequestResponse* response)
{
    NoteConsumer(QStringLiteral("software update"), response);
    auto* update = dynamic_cast<ZDRequestResponseSoftwareUpdate*>(response);
    // Answers of another type or with an operation outside 0 to 2 end here; operation 3, the
    // cancel request, is among them.
    if (!update || update->operation < 0 || update->operation > 2)
        return;
    if (update->operation == 2) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Response for download"));
        switch (update->downloadState) {
        case 0: {
            // Rounded down, so 99.9 still shows 99. The log gets a line only when the whole
            // percent changes, while the progress window is told each time.
            const int percent = int(std::floor(update->progress));
            if (percent != lastDownloadPercent)
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("Download progress %1%").arg(percent));
            lastDownloadPercent = percent;
            emit SendProgressWindowUpdate(percent);
            break;
        }
        case 1:
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Downloaded successfully (%1)").arg(downloadedInstallerPath));
            // The install starts later from the event loop. OnStartInstall reads
            // downloadedInstallerPath and the cancel state at that time, so a cancel during the
            // delay still counts.
            QTimer::singleShot(ZDGetControllerDelays().startInstallMs, this, &ZDController::OnStartInstall);
            break;
        case 2:
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Cancel pressed while downloading file"));
            emit HideProgressWindow(0);
            break;
        case 3:
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error while downloading update - error(%1), http code(%2)")
                                       .arg(update->soapError).arg(update->soapStatus));
            emit HideProgressWindow(0);
            RunMessageBox(Tr("APP_STRINGS_NO_CONNECTION"));
            break;
        case 4:
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error while downloading update - unlreliable connection"));
            // Unlike state 3, this one first sends a cancel request for the download, then closes
            // the progress window and tells the user.
            OnProgressCancelled();
            emit HideProgressWindow(0);
            RunMessageBox(Tr("APP_STRINGS_NO_CONNECTION"));
            break;
        default: break;
        }
        return;
    }

    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Response for get version"));
    if (update->soapError != 0 || update->downloadUrl.isEmpty() || update->version.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error executing get version"));
        // A failed check must not block a guest: the waiting link is joined as if the update had
        // been skipped.
        if (update->operation == 1)
            OnSkipUpdate(true);
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Software Update: Version portal = %1 - Local version  = %2").arg(update->version, versionTag));
    // Kept for OnUpdateStartDownload, which the update window's signal calls without an address.
    updateDownloadAddress = update->downloadUrl;
    portalDownloadAddress = update->downloadUrl;
    portalVersionReceived = update->version;
    const QStringList parts = ZDParseVersionTag(update->version);
    // With fewer than three parts the dotted text of an earlier answer stays, but it is not used:
    // differ is then false and the method returns before a window is shown.
    if (parts.size() > 2)
        portalVersionDotted = ZDDottedPortalVersion(update->version);
    const bool differ = parts.size() >= 3 && ZDVersionsDiffer(update->version, versionTag);
    // A portal may offer an older version (a downgrade): it is never offered nor installed.
    if (differ && !ZDPortalVersionIsNewer(update->version, versionTag))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Software Update: the portal offers version %1, older than the local "
                                              "version %2: not offered")
                                   .arg(update->version, versionTag));
    // Covers the same, an older and an unreadable version. With portal 3_6_9 and local 3_6_16
    // differ is true but the portal is not newer, so a manual check still reports that the program
    // is up to date.
    if (!differ || !ZDPortalVersionIsNewer(update->version, versionTag)) {
        if (!differ)
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Versions match"));
        if (manualUpdateCheck) {
            QString text = ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CONTROLLER_MSG_UP_TO_DATE");
            text.replace(QLatin1String("%1"), versionTag);
            RunMessageBox(text);
        }
        if (update->operation == 1)
            ForwardStoredGuestLink();
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Version portal = %1 and Version local = %2 and operation = %3")
                            .arg(update->version, versionTag)
                            .arg(update->operation));
    // The order decides who tells the user: a manual check gets the window at once, a visible
    // favorites window takes over the automatic ones, and only then does a signed-out check look
    // for an earlier refusal.
    if (manualUpdateCheck) {
        ShowSoftwareUpdateWindow(update);
    } else if (favoritesWindow && favoritesWindow->isVisible()) {
        favoritesWindow->CheckSoftwareUpdateAfterResponse(update);
    } else if (update->operation == 1) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("This is a case when guest link but logged in anywhere"));
        const QString host = QUrl(update->downloadUrl).host();
        // The refusal is tied to the download host, the running version and the offered version,
        // so a change in one of them makes the prompt appear again.
        if (ZDSettingsHasValue(QStringLiteral("upgrade"), ZDDeclinedUpdateKey(host, ZDGetApplicationVersion(), portalVersionDotted))) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Versions dont match and user has said that he does not want to be prompted"));
            OnSkipUpdate(true);
        } else {
            ShowSoftwareUpdateWindow(update);
        }
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Unhandled case for update"));
    }
}

void ZDController::ShowSoftwareUpdateWindow(ZDRequestResponseSoftwareUpdate* response)
{
    // Newer as numbers, part by part (3.6.9 is older than 3.6.16).
    auto* window = new ZDSoftwareUpdateWindow(nullptr, portalVersionDotted, response->downloadUrl,
                                              ZDCompareVersions(ZDGetApplicationVersion(), portalVersionDotted) < 0,
                                              manualUpdateCheck, response->operation == 1);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Removes an update window left from an earlier check, so that two offers do not stand side by
    // side.
    SetSoftwareUpdateWindow(window);
    connect(window, &ZDSoftwareUpdateWindow::InstallUpdatate, this, &ZDController::OnUpdateStartDownload);
    connect(window, &ZDSoftwareUpdateWindow::SkipUpdate, this, &ZDController::OnSkipUpdate);
    window->show();
    window->raise();
}

void ZDController::SetSoftwareUpdateWindow(QObject* window)
{
    // The comparison keeps a window that is set twice from being deleted while it is still in use.
    // Passing null deletes the current window and leaves none.
    if (softwareUpdateWindow && softwareUpdateWindow != window)
        delete softwareUpdateWindow.data();
    softwareUpdateWindow = window;
}

void ZDController::OnUpdateStartDownload(bool)
{
    ShowProgressWindow(Tr("APP_STRINGS_PD_UPGRADING_MESSAGE"));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Request to download the updated version"));
    const QString folder = ZDUpdateFolder();
    // The progress window is already open here, so it has to be closed before the message.
    if (folder.isEmpty()) {
        emit HideProgressWindow(0);
        RunMessageBox(Tr("APP_STRINGS_NO_CONNECTION"));
        return;
    }
    auto* request = new ZDRequestResponseSoftwareUpdate(2);
    request->requester = this;
    request->downloadUrl = updateDownloadAddress;
    request->localFile = folder + QLatin1Char('/') + ZDUpdateFileName(ZDRequestResponse::Now().toLocalTime(), updateDownloadAddress);
    // Remembered because the answer to the download does not hand the path to OnStartInstall. The
    // -1 below makes the first progress report, even 0 %, differ and be logged.
    downloadedInstallerPath = request->localFile;
    lastDownloadPercent = -1;
    OnRequest(request);
}

void ZDController::OnProgressCancelled()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Request to cancel download"));
    auto* request = new ZDRequestResponseSoftwareUpdate(3);
    request->requester = this;
    OnRequest(request);
}

void ZDController::OnSkipUpdate(bool isGuest)
{
    if (isGuest)
        ForwardStoredGuestLink();
}

bool ZDController::InstallUpdate(const QString& path)
{
    // The developer switch that would skip the check is read, and said once to be ignored.
    static bool warned = false;
    if (!ZDCustomizationManager::IsVerifyInstallCertEnabled() && !warned) {
        warned = true;
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("VerifyInstallCert is off: ignored, the installer's signature is checked"));
    }
    const QSharedPointer<ZDInterfaceCertificateManager> manager = ZDCreateCertificateManager();
    // Without a certificate manager the result is 2, so a check that cannot be made refuses the
    // installer just as a failed one does. Only 0 goes on to the execute right and the start,
    // which must stay after this test.
    const int result = manager ? manager->VerifyFileSignature(path) : 2;
    if (result != 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not run setup (%1), as it is not signed").arg(path));
        return false;
    }
    // Only the user may run it; it lies in the user's private folder.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not make %1 executable").arg(path));
        return false;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("InstallWindows2"));
    ZDRunProgram(path);
    // True means that the checks passed and the installer was handed to ZDRunProgram, not that the
    // installation has finished.
    return true;
}

void ZDController::OnStartInstall()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Starting to install"));
    emit HideProgressWindow(0);
    // The download is complete by now, but a cancel pressed before this point still stops the
    // install, with no message.
    if (progressWindow && progressWindow->IsCancelled())
        return;
    const QString path = downloadedInstallerPath;
    if (InstallUpdate(path)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Successfully installed from (%1)").arg(path));
        // The program quits only after the installer was started; on a refusal it keeps running
        // and shows the message below.
        OnShutdownStart();
        return;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Downloaded file (%1) is not signed").arg(path));
    QString text = Tr("APP_STRINGS_ZUR_DOWNLOAD_NOT_SIGNED");
    const QString shown = ZDSplitPathForMessage(path);
    // A translation without "%1" would lose the path in arg(), so the path is then added on a line
    // of its own.
    text = text.contains(QLatin1String("%1")) ? text.arg(shown) : text + QLatin1Char('\n') + shown;
    RunMessageBox(text);
}
