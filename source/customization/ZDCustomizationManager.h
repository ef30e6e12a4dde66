// ZDCustomizationManager: which parts of the desktop's interface exist and how they are branded.
// It keeps, for the whole program, the enabled-features mask (switching groups of menu entries
// and windows), the signed-in portal's feature flags (written by the client-library bridge on its
// thread, read by the windows), the product name and the logo images. Almost everything is a
// static function callable from any thread; the flags and the mask are atomic values, so a reader
// may see the previous value for a moment. The one instance exists for the customization step
// that runs once per start (StartThread).
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QThread;
class ZDCustomizationManagerPrivate;
struct ZDDownloadManagerRequest;

// The customization step's wait for the logos, in milliseconds; a test may shorten it before the
// step runs.
struct ZDCustomizationDelays
{
    int networkTimeoutMs = 60000;
};
ZDCustomizationDelays& ZDGetCustomizationDelays();

// The feature numbers IsFeatureEnabled takes; the mask holds bits 0 to 3.
enum ZDFeatures_
{
    ZD_FEATURE_ACCOUNT_MENU = 1,         // signed-in tray entries: manage account, updates, my meeting, sign out
    ZD_FEATURE_ROOM_MANAGEMENT = 2,      // the room management button of the participant pane
    ZD_FEATURE_LOGIN_AND_CONTACTS = 4,   // the login window, the sign-in entry, the contacts window
    ZD_FEATURE_CONTACTS_ENTRY = 5,       // the contacts tray entry: either bit 0 or bit 2
    ZD_FEATURE_CHAT = 8,                 // group and private chat (with the portal's flags)
    ZD_FEATURE_ALWAYS = 50               // always on: configuration and quit
};

namespace ZDCustomizationManagerDefs {
enum ImageIndex_
{
    ZD_IMAGE_LOGO = 0,          // "logoImage.png", 192 x 177
    ZD_IMAGE_LOGO_80 = 1,       // "logo80x80.png"
    ZD_IMAGE_LOGO_40 = 2,       // "logo40x40.png"
    ZD_IMAGE_LOGO_32 = 3,       // "logo32x32.png"
    ZD_IMAGE_ABOUT_LOGO_80 = 4  // "aboutLogo80x80.png"
};

// What GetSamlLogoutUrl returns: the stored sign-in address, or its logout page.
enum SamlUrl_
{
    ZD_SAML_URL_LOGIN = 0,
    ZD_SAML_URL_LOGOUT = 1
};
}  // namespace ZDCustomizationManagerDefs

// The window a developer pins as the one to share, and the shell's record of the active window.
struct ZDTopScreenWindow
{
    QString title;
    int windowHandle = 0;
    bool isPreselected = false;
};

class ZDCustomizationManager : public QObject
{
    Q_OBJECT

public:
    // Reads the mask ("general"/"Features", 15 when absent) and sets the portal flags to their
    // values before any sign-in (chat allowed, everything else off).
    explicit ZDCustomizationManager(QObject* parent = nullptr);
    // Ends the worker thread StartThread made (a running thread may not be destroyed).
    ~ZDCustomizationManager() override;

    // Makes the worker thread whose start runs the customization step; always true. The manager
    // asks to move to it, which Qt refuses while the manager has a parent: start then runs on the
    // manager's own thread, through its event queue.
    bool StartThread();

    // True for ZD_FEATURE_ALWAYS, else when the feature and the mask share a bit.
    static bool IsFeatureEnabled(unsigned feature);
    static int GetEnabledFeatures();
    // The customization step's change of the mask.
    static void SetEnabledFeatures(int mask);

    // The portal's private and group chat, each together with the mask's chat bit (8).
    static bool IsPrivateChatEnabled();
    static bool IsGroupChatEnabled();

    // Portal flags. The four logging setters log "<Name> =1" or "=0" at INFO, then store.
    static void SetPortalFeaturesUpdated(bool on);
    static bool IsPortalFeaturesUpdated();
    static void SetPrivateChatEnabledForPortal(bool on);
    static void SetPublicChatEnabledForPortal(bool on);
    static void Set16TilesEnabledForPortal(bool on);
    static bool Is16TilesEnabledForPortal();
    static void SetScheduledRoomEnabledForPortal(bool on);
    static bool IsScheduledRoomEnabledForPortal();
    static void SetParticipantMuteControlEnabledForPortal(bool on);
    static bool IsParticipantMuteControlEnabledForPortal();
    static void SetChangePasswordHtmlEnabledForPortal(bool on);
    static bool IsChangePasswordHtmlEnabledForPortal();
    static void SetWelcomeBannerEnabledForPortal(bool on);
    static bool IsWelcomeBannerEnabledForPortal();
    static void SetLoginBannerEnabledForPortal(bool on);
    static bool IsLoginBannerEnabledForPortal();

    // The key's translation in the context "QTZD" (the key itself without one), unchanged.
    static QString TranslateString(const char* key);
    // "ZivraDesktop™", whatever the customization holds.
    static QSharedPointer<QString> GetProductName();
    // The downloaded logo of that index when it exists in the resource folder, else the built-in
    // ":images/<name>"; checked on every call. An index outside 0-4 gives an empty text.
    static QSharedPointer<QString> GetImagePath(int index);
    // The folder of downloaded logos: the parent of the per-application data location plus
    // "/Zivra/Resources/" (made when create is true).
    static QSharedPointer<QString> GetResourceFolder(bool create);
    static bool ResourceFolderExists();
    // Stored settings read at each call (the settings file's group and key; default when absent).
    // "general"/"Enable Check For Upgrades" is not 0 (1).
    static bool IsCheckForUpgradesEnabled();
    // "general"/"Enable UsernameEdit Lock" is not 0 (0).
    static bool IsUsernameEditLocked();
    // "external"/"HideLoginWindow" is not 0 (0).
    static bool IsLoginWindowHidden();
    // "external"/"AuthenticationMethod" is exactly "SAML" or "saml" ("").
    static bool IsSamlAuthentication();
    // "external"/"SAMLAuthenticationUrl" (""); for ZD_SAML_URL_LOGOUT "<address>/saml/logout".
    static QSharedPointer<QString> GetSamlLogoutUrl(ZDCustomizationManagerDefs::SamlUrl_ kind);
    // "external"/"EnableStartShare" (true, logged when absent).
    static bool IsStartShareEnabled();
    // "callPref"/"AlwaysUnmute" (false).
    static bool IsAlwaysUnmute();
    // Top-level "Temp WBPP" (""), the web proxy password a package may leave for the first start.
    static QString GetWebProxyPassword();

    // Read once by the constructor: "general"/"MaxSearchResults" (32), "general"/"VerifyInstallCert"
    // (true), "general"/"IsMultiShareOn" (false, stored as 0 or 1).
    static unsigned GetMaxSearchResults();
    static bool IsVerifyInstallCertEnabled();
    static bool IsMultiShareOn();
    // Stores 1 or 0 under "general"/"IsMultiShareOn", then takes effect at once.
    static void SetMultiShareOn(bool on);

    // Whether the signed-in portal reports participant information from the router (false until
    // the bridge says so; reset with the other portal flags).
    static void SetRouterParticipantInformationEnabled(bool on);
    static bool IsRouterParticipantInformationEnabled();

    // "title;handle[;...]": pins that window (handle 0 when it is no unsigned number). A blank
    // text or one without ";" keeps the current record; holders of the old record keep it.
    static void SetHardCodedTopWindow(const QString& text);
    static QSharedPointer<ZDTopScreenWindow> GetHardCodedTopWindow();

    // The folder "branding.txt" is looked for in: the program's own folder unless set (tests).
    static void SetProgramFolder(const QString& folder);
    static QString GetProgramFolder();

    // The customization step, once per start on the GUI thread: consumes the one-time settings,
    // then applies "branding.txt" (the features mask, the five logos downloaded into the resource
    // folder within a nested event loop of at most ZDCustomizationDelays::networkTimeoutMs) and
    // deletes it, or keeps it for the next start after a failed download, up to 10 times. False
    // when the file cannot be read, the resource folder cannot be made or a line is rejected.
    bool Customize();
    // Takes "EnableZivraAutoStart" (when false), "Temp WBPP" and "TmpEnableAppShares" out of the
    // settings, marks the video preferences imported, and emits ApplyOneTimeSettings. The password
    // is never logged; its key goes even when nobody takes the signal.
    void ConsumeOneTimeSettings();

signals:
    void Complete();
    void finished();
    // The one-time values for the settings controller (-1: application sharing unchanged).
    void ApplyOneTimeSettings(bool removeRunAtStartup, const QString& webProxyPassword, int enableAppShares);

public slots:
    void OnDownloadComplete(ZDDownloadManagerRequest* currentDownloadRequest);
    void OnDownloadError(ZDDownloadManagerRequest* currentDownloadRequest);
    void OnNetworkTimout();
    // Runs the customization step, then logs "Customization complete".
    void start();

private:
    QSharedPointer<ZDCustomizationManagerPrivate> d;
    QThread* worker = nullptr;
};
