#include "source/customization/ZDCustomizationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <iterator>

#include "source/customization/ZDCustomizationManagerPrivate.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"

namespace {


// One copy for the program; the bridge thread writes the portal flags, the GUI thread reads them.
std::atomic<int> g_enabledFeatures{15};
std::atomic<bool> g_privateChat{true};
std::atomic<bool> g_publicChat{true};
std::atomic<bool> g_sixteenTiles{false};
std::atomic<bool> g_participantMuteControl{false};
std::atomic<bool> g_changePasswordHtml{false};
std::atomic<bool> g_scheduledRoom{false};
std::atomic<bool> g_welcomeBanner{false};
std::atomic<bool> g_loginBanner{false};
std::atomic<bool> g_portalFeaturesUpdated{false};
std::atomic<bool> g_routerParticipantInformation{false};
std::atomic<unsigned> g_maxSearchResults{32};
std::atomic<bool> g_verifyInstallCert{true};
std::atomic<bool> g_multiShareOn{false};

// The pinned window is a shared record replaced whole; the lock guards the pointer only.
QMutex g_topWindowLock;
QSharedPointer<ZDTopScreenWindow> g_hardCodedTopWindow;

QVariant Stored(const char* group, const char* key)
{
    return ZDSettingsReadValue(QLatin1String(group), QLatin1String(key));
}

int StoredInt(const char* group, const char* key, int absent)
{
    const QVariant value = Stored(group, key);
    return value.isValid() ? value.toInt() : absent;
}

bool StoredBool(const char* group, const char* key, bool absent)
{
    const QVariant value = Stored(group, key);
    return value.isValid() ? value.toBool() : absent;
}

void LoggedSet(std::atomic<bool>& flag, const char* name, bool on)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("%1 =%2").arg(QLatin1String(name)).arg(on ? 1 : 0));
    flag.store(on);
}

}  // namespace

ZDCustomizationManager::ZDCustomizationManager(QObject* parent) : QObject(parent), d(new ZDCustomizationManagerPrivate(this))
{
    const QVariant features = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("Features"));
    g_enabledFeatures.store(features.isValid() ? features.toInt() : 15);
    g_privateChat.store(true);
    g_publicChat.store(true);
    g_sixteenTiles.store(false);
    g_participantMuteControl.store(false);
    g_scheduledRoom.store(false);
    g_welcomeBanner.store(false);
    g_loginBanner.store(false);
    g_portalFeaturesUpdated.store(false);
    g_routerParticipantInformation.store(false);
    g_maxSearchResults.store(unsigned(StoredInt("general", "MaxSearchResults", 32)));
    g_verifyInstallCert.store(StoredBool("general", "VerifyInstallCert", true));
    g_multiShareOn.store(StoredBool("general", "IsMultiShareOn", false));
    QMutexLocker guard(&g_topWindowLock);
    g_hardCodedTopWindow = QSharedPointer<ZDTopScreenWindow>::create();
}

ZDCustomizationManager::~ZDCustomizationManager()
{
    if (worker) {
        worker->quit();
        worker->wait();
        delete worker;
    }
}

bool ZDCustomizationManager::StartThread()
{
    worker = new QThread;
    worker->setObjectName(QStringLiteral("ZD-Customization"));
    // Refused while the manager has a parent (the application): the step then runs on the GUI
    // thread, where its nested event loop and timer belong.
    if (!parent())
        moveToThread(worker);
    connect(worker, &QThread::started, this, &ZDCustomizationManager::start);
    connect(this, &ZDCustomizationManager::finished, worker, &QThread::quit);
    worker->start(QThread::InheritPriority);
    return true;
}

void ZDCustomizationManager::start()
{
    Customize();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization complete"));
}

bool ZDCustomizationManager::IsFeatureEnabled(unsigned feature)
{
    return feature == ZD_FEATURE_ALWAYS || (feature & unsigned(g_enabledFeatures.load())) != 0;
}

int ZDCustomizationManager::GetEnabledFeatures() { return g_enabledFeatures.load(); }
void ZDCustomizationManager::SetEnabledFeatures(int mask) { g_enabledFeatures.store(mask); }

bool ZDCustomizationManager::IsPrivateChatEnabled()
{
    return g_privateChat.load() && (g_enabledFeatures.load() & ZD_FEATURE_CHAT) != 0;
}

bool ZDCustomizationManager::IsGroupChatEnabled()
{
    return g_publicChat.load() && (g_enabledFeatures.load() & ZD_FEATURE_CHAT) != 0;
}

void ZDCustomizationManager::SetPortalFeaturesUpdated(bool on) { LoggedSet(g_portalFeaturesUpdated, "SetPortalFeaturesUpdated", on); }
bool ZDCustomizationManager::IsPortalFeaturesUpdated() { return g_portalFeaturesUpdated.load(); }
void ZDCustomizationManager::SetPrivateChatEnabledForPortal(bool on) { g_privateChat.store(on); }
void ZDCustomizationManager::SetPublicChatEnabledForPortal(bool on) { g_publicChat.store(on); }
void ZDCustomizationManager::Set16TilesEnabledForPortal(bool on) { LoggedSet(g_sixteenTiles, "Set16TilesEnabledForPortal", on); }
bool ZDCustomizationManager::Is16TilesEnabledForPortal() { return g_sixteenTiles.load(); }
void ZDCustomizationManager::SetScheduledRoomEnabledForPortal(bool on)
{
    LoggedSet(g_scheduledRoom, "SetScheduledRoomEnabledForPortal", on);
}
bool ZDCustomizationManager::IsScheduledRoomEnabledForPortal() { return g_scheduledRoom.load(); }
void ZDCustomizationManager::SetParticipantMuteControlEnabledForPortal(bool on) { g_participantMuteControl.store(on); }
bool ZDCustomizationManager::IsParticipantMuteControlEnabledForPortal() { return g_participantMuteControl.load(); }
void ZDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(bool on) { g_changePasswordHtml.store(on); }
bool ZDCustomizationManager::IsChangePasswordHtmlEnabledForPortal() { return g_changePasswordHtml.load(); }
void ZDCustomizationManager::SetWelcomeBannerEnabledForPortal(bool on)
{
    LoggedSet(g_welcomeBanner, "SetWelcomeBannerEnabledForPortal", on);
}
bool ZDCustomizationManager::IsWelcomeBannerEnabledForPortal() { return g_welcomeBanner.load(); }
void ZDCustomizationManager::SetLoginBannerEnabledForPortal(bool on) { LoggedSet(g_loginBanner, "SetLoginBannerEnabledForPortal", on); }
bool ZDCustomizationManager::IsLoginBannerEnabledForPortal() { return g_loginBanner.load(); }

QString ZDCustomizationManager::TranslateString(const char* key)
{
    return Tr(key);
}

QSharedPointer<QString> ZDCustomizationManager::GetProductName()
{
    return QSharedPointer<QString>::create(QStringLiteral("ZivraDesktop") + QChar(0x2122));
}

QSharedPointer<QString> ZDCustomizationManager::GetResourceFolder(bool create)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString folder = QFileInfo(QDir(data).absolutePath()).absolutePath() + QStringLiteral("/Zivra/Resources/");
    if (create && !QDir(folder).exists())
        QDir().mkpath(folder);
    return QSharedPointer<QString>::create(folder);
}

bool ZDCustomizationManager::ResourceFolderExists()
{
    return QDir(*GetResourceFolder(false)).exists();
}

QSharedPointer<QString> ZDCustomizationManager::GetImagePath(int index)
{
    if (index < 0 || index >= int(std::size(kZDLogoNames))) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No logo image of index %1").arg(index));
        return QSharedPointer<QString>::create();
    }
    const QString name = QLatin1String(kZDLogoNames[index]);
    if (ResourceFolderExists()) {
        const QString downloaded = *GetResourceFolder(false) + name;
        if (QFileInfo::exists(downloaded))
            return QSharedPointer<QString>::create(downloaded);
    }
    return QSharedPointer<QString>::create(QStringLiteral(":images/") + name);
}

bool ZDCustomizationManager::IsCheckForUpgradesEnabled()
{
    return StoredInt("general", "Enable Check For Upgrades", 1) != 0;
}

bool ZDCustomizationManager::IsUsernameEditLocked() { return StoredInt("general", "Enable UsernameEdit Lock", 0) != 0; }
bool ZDCustomizationManager::IsLoginWindowHidden() { return StoredInt("external", "HideLoginWindow", 0) != 0; }

bool ZDCustomizationManager::IsSamlAuthentication()
{
    const QString method = Stored("external", "AuthenticationMethod").toString();
    return method == QLatin1String("SAML") || method == QLatin1String("saml");
}

QSharedPointer<QString> ZDCustomizationManager::GetSamlLogoutUrl(ZDCustomizationManagerDefs::SamlUrl_ kind)
{
    const QString address = Stored("external", "SAMLAuthenticationUrl").toString();
    if (kind == ZDCustomizationManagerDefs::ZD_SAML_URL_LOGOUT)
        return QSharedPointer<QString>::create(QStringLiteral("%1/saml/logout").arg(address));
    return QSharedPointer<QString>::create(address);
}

bool ZDCustomizationManager::IsStartShareEnabled()
{
    const QVariant value = Stored("external", "EnableStartShare");
    if (!value.isValid()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Cant read EnableStartShare. By default this will be enabled."));
        return true;
    }
    return value.toBool();
}
bool ZDCustomizationManager::IsAlwaysUnmute() { return StoredBool("callPref", "AlwaysUnmute", false); }

QString ZDCustomizationManager::GetWebProxyPassword()
{
    return ZDSettingsReadValue(QString(), QStringLiteral("Temp WBPP")).toString();
}

unsigned ZDCustomizationManager::GetMaxSearchResults() { return g_maxSearchResults.load(); }
bool ZDCustomizationManager::IsVerifyInstallCertEnabled() { return g_verifyInstallCert.load(); }
bool ZDCustomizationManager::IsMultiShareOn() { return g_multiShareOn.load(); }

void ZDCustomizationManager::SetMultiShareOn(bool on)
{
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("IsMultiShareOn"), on ? 1 : 0);
    g_multiShareOn.store(on);
}

void ZDCustomizationManager::SetRouterParticipantInformationEnabled(bool on) { g_routerParticipantInformation.store(on); }
bool ZDCustomizationManager::IsRouterParticipantInformationEnabled() { return g_routerParticipantInformation.load(); }

void ZDCustomizationManager::SetHardCodedTopWindow(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() < 2)
        return;
    auto window = QSharedPointer<ZDTopScreenWindow>::create();
    window->title = parts[0];
    bool number = false;
    const uint handle = parts[1].toUInt(&number);
    window->windowHandle = number ? int(handle) : 0;
    window->isPreselected = false;
    QMutexLocker guard(&g_topWindowLock);
    g_hardCodedTopWindow = window;
}

QSharedPointer<ZDTopScreenWindow> ZDCustomizationManager::GetHardCodedTopWindow()
{
    QMutexLocker guard(&g_topWindowLock);
    if (!g_hardCodedTopWindow)
        g_hardCodedTopWindow = QSharedPointer<ZDTopScreenWindow>::create();
    return g_hardCodedTopWindow;
}
