#include "source/customization/ZDCustomizationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <iterator>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"

namespace {

const char* const kImageNames[] = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png",
                                   "aboutLogo80x80.png"};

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

void LoggedSet(std::atomic<bool>& flag, const char* name, bool on)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("%1 =%2").arg(QLatin1String(name)).arg(on ? 1 : 0));
    flag.store(on);
}

}  // namespace

ZDCustomizationManager::ZDCustomizationManager(QObject* parent) : QObject(parent)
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
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Customization complete"));
    emit Complete();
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
    return QCoreApplication::translate("QTZD", key);
}

QSharedPointer<QString> ZDCustomizationManager::GetProductName()
{
    return QSharedPointer<QString>::create(QStringLiteral("ZivraDesktop") + QChar(0x2122));
}

QSharedPointer<QString> ZDCustomizationManager::GetResourceFolder(bool create)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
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
    if (index < 0 || index >= int(std::size(kImageNames)))
        return QSharedPointer<QString>::create();
    const QString name = QLatin1String(kImageNames[index]);
    if (ResourceFolderExists()) {
        const QString downloaded = *GetResourceFolder(false) + name;
        if (QFileInfo::exists(downloaded))
            return QSharedPointer<QString>::create(downloaded);
    }
    return QSharedPointer<QString>::create(QStringLiteral(":images/") + name);
}

bool ZDCustomizationManager::IsCheckForUpgradesEnabled()
{
    const QVariant value = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"));
    return !value.isValid() || value.toInt() != 0;
}
