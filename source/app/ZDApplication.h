// ZDApplication: the desktop program's application object. Its set-up makes sure one instance
// runs per user, installs fonts, style sheet and translation, starts the customization manager,
// names the GUI thread, builds the controller (which starts the bridge and the client library)
// and the tray icon with its menu. The program then lives in the event loop until the
// controller's Terminate. Without a tray host the program runs with its windows alone and adds
// its icon when a host appears. GUI thread only.
#pragma once

#include <QApplication>
#include <QSharedPointer>
#include <QSystemTrayIcon>

#include "source/shell/ZDControllerStates.h"
#include "source/shell/ZDLanguage.h"
#include "source/widgets/ZDImage.h"

class QTimer;
class QTranslator;
class ZDController;
class ZDCustomizationManager;
class ZDIPCClient;
class ZDIPCServer;
class ZDTrayMenu;

// Draws the user's eye to the favorites window's task-bar entry for 8 s, when the running
// application's controller has one (the network-loss warning and a sign-out by the server).
void ZDFlashFavoritesWindow();

// The environment marker of a copy started after a failed hand-over.
constexpr char kZDRespawnMarker[] = "ZIVRA_DESKTOP_RESPAWNED";

class ZDApplication : public QApplication
{
    Q_OBJECT

public:
    ZDApplication(int& argc, char** argv);
    ~ZDApplication() override;

    // false: the program ends with SetupExitCode() (0 after a hand-over to the running instance,
    // 1 when it can neither listen nor hand over).
    bool Setup();
    int SetupExitCode() const { return setupExitCode; }
    void LoadLanguage(const QString& code);
    void LoadStyleSheet(const QString& path);
    ZDController* GetController() const { return controller; }
    ZDImageResourceManager& GetImageResourceManager() { return imageResourceManager; }
    bool HasTrayIcon() const { return trayIcon && trayIcon->isVisible(); }

signals:
    void reemitCheckForUpdate(bool isManualCheck);

public slots:
    void OnMenuStatusChanged(AppMenuState::Options options);
    void OnIconAnimationTimer();
    void OnStartIconAnimation();
    void OnStopIconAnimation();
    void OnInternalLogInStarted(QString server, QString user);
    void OnPortalStateChanged(ZDControllerPortalState state);
    void OnActionStateChanged(ZDControllerActionState state);
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void OnLanguageChanged(ZDLanguage language);
    void OnLanguageRequired(ZDLanguage language);
    void OnTerminate();
    void OnIPCMessageReceived(QString message);
    void OnActOnIPCMessage();
    void OnCheckForUpdate();

private:
    void UpdateTrayIcon(AppMenuState::Options options);
    // Shows the icon once a tray host exists; after 10 s without one logs "No Tray Area
    // Available" once and lets the windows stand alone, and keeps looking.
    void OnTrayCheck();

    ZDTrayMenu* trayMenu = nullptr;
    QTimer* animationTimer = nullptr;
    int animationStep = 0;
    QSystemTrayIcon* trayIcon = nullptr;
    AppMenuState::Options onlineOptions = 0;
    ZDController* controller = nullptr;
    QTranslator* translator = nullptr;
    ZDLanguage language = ZD_LANGUAGE_EN;
    QSharedPointer<ZDCustomizationManager> customizationManager;
    ZDImageResourceManager imageResourceManager;
    ZDIPCServer* ipcServer = nullptr;
    ZDIPCClient* ipcClient = nullptr;
    bool actingOnIPCMessage = false;
    int setupExitCode = 0;
    QTimer* trayCheck = nullptr;
    int trayChecks = 0;
    bool trayMissingLogged = false;
};
