/*
 * Brings the program up, keeps one instance per user and turns controller signals into changes of
 * tray icon, menu and windows. Setup first claims the IPC socket or hands over to the instance
 * that has it, then loads language and customization, builds controller and tray objects, connects
 * them and only then starts the controller. After that, state arrives through slots, and
 * onlineOptions carries the last online state from the menu slot to the action and icon slots. A
 * later start is replayed as a double click on the icon. OnTerminate takes controller and IPC
 * objects down and ends the event loop.
 */
#include "source/app/ZDApplication.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

#include "source/app/ZDIPC.h"
#include "source/app/ZDLanguageLoader.h"
#include "source/app/ZDTrayMenu.h"
#include "source/call/ZDCallWindow.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/controller/ZDController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDWindowWidget.h"

namespace {

// The first instance and a later one find each other by this name alone, so both must build the
// socket path from the same text.
constexpr char kIpcName[] = "QTZD-IPC-SERVER";
// kTrayWaitChecks counts in this unit, so a change of pace alone moves the limit: at 500 ms, 40
// checks would take 20 s.
constexpr int kTrayCheckMs = 250;
constexpr int kTrayWaitChecks = 40;  // 10 s

}  // namespace

ZDApplication::ZDApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // QApplication's constructor has run by now and taken Qt's own options out of argc and argv;
    // what is kept here is the rest.
    ZDKeepProgramArguments(argc, argv);
}

ZDApplication::~ZDApplication()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Begin Application Destructor"));
    // After a Setup that returned early, or after OnTerminate, some of these pointers are null and
    // their delete does nothing. Objects that are also children of this application leave its
    // child list when deleted, so the base class does not delete them again.
    delete trayMenu;
    delete trayIcon;
    delete animationTimer;
    delete controller;
    delete ipcServer;
    delete ipcClient;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("End Application Destructor"));
    // The shared pointer was given deleteLater as its deleter, so giving up the last reference
    // schedules the deletion instead of running it on the spot.
    customizationManager.reset();
    delete translator;
}

bool ZDApplication::Setup()
{
    const QString socketPath = ZDIPCSocketPath(QLatin1String(kIpcName));
    ipcServer = new ZDIPCServer(socketPath, this);
    connect(ipcServer, &ZDIPCServer::messageReceived, this, &ZDApplication::OnIPCMessageReceived);
    // True when another instance answered the probe, but also when the path is empty or listening
    // failed. The hand-over below finds out which: only a live instance takes the message.
    if (ipcServer->IsAlreadyRunning()) {
        ipcClient = new ZDIPCClient(socketPath, this);
        if (!socketPath.isEmpty())
            ipcClient->send_MessageToServer(QStringLiteral("HOWDY"));
        // With an empty path no message is sent and HasError stays false, so the empty path needs
        // its own test.
        if (socketPath.isEmpty() || ipcClient->HasError()) {
            // Neither listening nor handing over worked. A first failure may be a dead instance's
            // leftover, now removed: one fresh copy tries again, and that copy gives up.
            if (qEnvironmentVariableIsSet(kZDRespawnMarker)) {
                const QString text = QStringLiteral("Cannot listen on or hand over to %1").arg(socketPath);
                ZD_LOG(ZD_LOG_ERROR, text);
                std::fprintf(stderr, "%s\n", qPrintable(text));
                setupExitCode = 1;
                return false;
            }
            QProcess process;
            process.setProgram(QCoreApplication::applicationFilePath());
            // The first argument is the program's own name, which setProgram already supplies; the
            // copy gets the rest unchanged.
            process.setArguments(QCoreApplication::arguments().mid(1));
            // The copy needs the whole environment, such as the display settings, plus the marker.
            // Without the marker each copy would start another.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kZDRespawnMarker), QStringLiteral("1"));
            process.setProcessEnvironment(environment);
            process.startDetached();
        }
        // Reached after a hand-over and after the launch of a copy; exit code 1 is kept for a
        // marked copy that fails as well.
        setupExitCode = 0;
        return false;
    }

    // From here on only the listening instance runs; a later start has returned before it touches
    // fonts, settings or the controller.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/avenir_light.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/avenir_black.ttf"));
    // The forms name the family they were drawn with; the built-in fonts stand in for it.
    QFont::insertSubstitution(QStringLiteral("Avenir LT Com"), QStringLiteral("DejaVu Sans"));
    // QStandardPaths only names the folder; mkpath creates it with its parents and accepts one
    // that is already there.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    LoadStyleSheet(QStringLiteral(":/qss/default.qss"));

    bool stored = false;
    const QString code = ZDInitialLanguageCode(&stored);
    LoadLanguage(code);
    // LoadLanguage must run first, as it sets the language field. What gets stored is the code of
    // the language the locale resolved to, not the raw locale name, and later starts read that.
    if (!stored)
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), ZDLanguageToCode(language));

    customizationManager.reset(new ZDCustomizationManager(this), &QObject::deleteLater);
    if (!customizationManager->StartThread())
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in customization"));
    QThread::currentThread()->setObjectName(QStringLiteral("ZivraDesktop-UI"));

    controller = new ZDController(this);
    // The customization step runs from the event loop, after this set-up: the controller is there.
    connect(customizationManager.data(), &ZDCustomizationManager::ApplyOneTimeSettings, controller,
            &ZDController::ApplyOneTimeSettings);

    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("ZivraDesktop Launched."));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZivraDesktop - Version: %1").arg(ZDGetApplicationVersion()));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Qt Version: %1").arg(QLatin1String(qVersion())));
    // Kept for what reads them; Qt 6 always scales.
    qputenv("QT_HIDPI_AWARE", "1");
    qputenv("QT_HIGHDPI_AWARE", "1");
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("After customization thread started"));
    controller->SetLanguage(language);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Debugging information available"));

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/trayIcon_disabled.png")), this);
    trayIcon->setToolTip(*ZDCustomizationManager::GetProductName());
    connect(trayIcon, &QSystemTrayIcon::activated, this, &ZDApplication::OnTrayIconActivated);
    trayMenu = new ZDTrayMenu(this, controller);
    // A click in the menu travels through OnCheckForUpdate and reemitCheckForUpdate to the
    // controller with true for a manual check. The controller's own CheckForUpdates signal,
    // connected below, goes straight to the same slot.
    connect(trayMenu, &ZDTrayMenu::CheckForUpdate, this, [this] { OnCheckForUpdate(); });
    connect(this, &ZDApplication::reemitCheckForUpdate, controller, qOverload<bool>(&ZDController::OnCheckForUpdate));

    // The slots below use trayMenu and trayIcon without a null check, so both must exist before
    // these connections are made.
    connect(controller, &ZDController::Terminate, this, &ZDApplication::OnTerminate);
    connect(controller, &ZDController::SigMenuStatusChanged, this, &ZDApplication::OnMenuStatusChanged);
    connect(controller, &ZDController::StartTrayIconLoginAnimation, this, &ZDApplication::OnStartIconAnimation);
    connect(controller, &ZDController::StopTrayIconLoginAnimation, this, &ZDApplication::OnStopIconAnimation);
    connect(controller, &ZDController::SigStartedInternalLogin, this, &ZDApplication::OnInternalLogInStarted);
    connect(controller, &ZDController::ActionStateChanged, this, &ZDApplication::OnActionStateChanged);
    connect(controller, &ZDController::SigPortalStateChanged, this, &ZDApplication::OnPortalStateChanged);
    connect(controller, &ZDController::LanguageChanged, this, &ZDApplication::OnLanguageChanged);
    connect(controller, &ZDController::LanguageRequired, this, &ZDApplication::OnLanguageRequired);
    connect(controller, &ZDController::CheckForUpdates, controller, qOverload<bool>(&ZDController::OnCheckForUpdate));

    // Has no parent, so the destructor's delete is what frees it.
    animationTimer = new QTimer;
    animationTimer->setInterval(200);
    connect(animationTimer, &QTimer::timeout, this, &ZDApplication::OnIconAnimationTimer);

    // A panel may start after the program at login: the icon goes up as soon as a host exists.
    trayCheck = new QTimer(this);
    trayCheck->setInterval(kTrayCheckMs);
    connect(trayCheck, &QTimer::timeout, this, &ZDApplication::OnTrayCheck);
    // The first look happens at once and needs trayIcon, trayCheck and controller. With a host
    // present the icon is up already and the timer never starts.
    OnTrayCheck();
    if (!HasTrayIcon())
        trayCheck->start();

    // Comes after all connections, so that signals sent during the start find their slots.
    controller->StartUp();
    trayMenu->ShowOfflineMenu();
    // Set once: the menu's Show methods refill the same QMenu, so the icon needs no new one when
    // the state changes.
    trayIcon->setContextMenu(trayMenu->Menu());
    return true;
}

void ZDApplication::OnTrayCheck()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon->show();
        trayCheck->stop();
        controller->SetTrayPresent(true);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Tray area available"));
        return;
    }
    // The call from Setup counts as check 1, so check 40 comes 39 timer periods later, about 9.75
    // s. The flag keeps the slower checks that follow from logging and reporting again.
    if (++trayChecks >= kTrayWaitChecks && !trayMissingLogged) {
        trayMissingLogged = true;
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No Tray Area Available"));
        controller->SetTrayPresent(false);
        // From now on look less often; the windows carry the program meanwhile.
        trayCheck->setInterval(1000);
    }
}

void ZDApplication::LoadLanguage(const QString& code)
{
    // The translator goes in by reference: the old object is deleted and the field then points to
    // the new one, so keep no other pointer to it.
    language = ZDLoadLanguage(translator, code);
}

void ZDApplication::LoadStyleSheet(const QString& path)
{
    QFile file(path);
    QString sheet;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // The text ends at the first zero byte, if there is one. Bytes are read as Latin-1, so a
        // character stored as two UTF-8 bytes would become two characters.
        sheet = QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), bytes.size())));
    }
    // A file that cannot be opened leaves the string empty, which removes the current style sheet.
    setStyleSheet(sheet);
}

void ZDApplication::UpdateTrayIcon(AppMenuState::Options options)
{
    // Online is tested first and wins when both bits are set, the same order as in
    // OnMenuStatusChanged, so icon and menu agree.
    const char* icon = (options & AppMenuState::Online)     ? ":/images/trayIcon_enabled.png"
                       : (options & AppMenuState::External) ? ":/images/trayIcon_registered.png"
                                                            : ":/images/trayIcon_disabled.png";
    trayIcon->setIcon(QIcon(QLatin1String(icon)));
}

void ZDApplication::OnMenuStatusChanged(AppMenuState::Options options)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged (onlineState=%1)").arg(options));
    if (options & AppMenuState::Online) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to online"));
        trayMenu->ShowOnlineMenu();
    } else if (options & AppMenuState::External) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to external"));
        trayMenu->ShowExternalMenu();
    } else {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to offline"));
        trayMenu->ShowOfflineMenu();
    }
    UpdateTrayIcon(options);
    // Kept for later: OnActionStateChanged picks the menu by it, and OnStopIconAnimation restores
    // the icon from it.
    onlineOptions = options;
}

void ZDApplication::OnActionStateChanged(ZDControllerActionState state)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Menu being changed because of action state =(%1) and online state=(%2)").arg(int(state)).arg(onlineOptions));
    if (state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT) {
        trayMenu->ShowOfflineMenu();
        return;
    }
    trayMenu->startMyMeetingAction->setEnabled(state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    if (ZDIsInCallState(state)) {
        // removeAction only takes the entries out of the menu. ZDTrayMenu still owns the actions,
        // and its next Show call can add them again.
        trayMenu->Menu()->removeAction(trayMenu->logoutAction);
        trayMenu->Menu()->removeAction(trayMenu->loginAction);
        return;
    }
    if (onlineOptions & AppMenuState::External)
        trayMenu->ShowExternalMenu();
    else
        trayMenu->ShowOnlineMenu();
}

void ZDApplication::OnPortalStateChanged(ZDControllerPortalState state)
{
    // The range test relies on the order of the enumerators: a state inserted between these two is
    // treated as lost connection too. Nothing here enables the entries again; ShowOnlineMenu does
    // it for account, meeting and updates, ShowOfflineMenu for login.
    if (state >= ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY && state <= ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        trayMenu->loginAction->setEnabled(false);
        trayMenu->manageAccountAction->setEnabled(false);
        trayMenu->startMyMeetingAction->setEnabled(false);
        trayMenu->checkForUpdatesAction->setEnabled(false);
    }
}

void ZDApplication::OnStartIconAnimation()
{
    trayMenu->loginAction->setEnabled(false);
    animationTimer->start();
}

void ZDApplication::OnIconAnimationTimer()
{
    // Steps 0 to 5 each show a picture; step 6 only resets the counter. A round is thus 7 ticks of
    // 200 ms, 1.4 s, and the last picture stays for two ticks.
    const int step = animationStep++;
    if (step <= 5)
        trayIcon->setIcon(QIcon(QStringLiteral(":/images/trayIcon_logging_in_%1.png").arg(step)));
    else
        animationStep = 0;
}

void ZDApplication::OnStopIconAnimation()
{
    trayMenu->loginAction->setEnabled(true);
    animationTimer->stop();
    // The icon still shows an animation picture, so it is set back to the one for the last known
    // online state.
    UpdateTrayIcon(onlineOptions);
}

void ZDApplication::OnInternalLogInStarted(QString server, QString)
{
    if (trayIcon && QSystemTrayIcon::supportsMessages())
        trayIcon->showMessage(QStringLiteral("ZivraDesktop"), server, QSystemTrayIcon::Information, 10000);
}

void ZDApplication::OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("Double clicked the application icon"));
    // OnTerminate sets the pointer to null, so an activation that arrives after it ends here.
    if (!controller) {
        ZD_LOG_USER(ZD_LOG_WARNING, QStringLiteral("Controller isn't constructed yet. Ignoring application icon click"));
        return;
    }
    const int action = controller->GetActionState();
    const int portal = controller->GetPortalState();
    // Other reasons, such as a single click, fall through to the warning at the end.
    if (reason == QSystemTrayIcon::DoubleClick) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("double click. Action=%1 Portal=%2 ").arg(action).arg(portal));
        // A call goes before any portal state: even without a call window the method returns and
        // opens nothing else.
        if (ZDIsInCallState(action)) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing Call window"));
            if (controller->GetCallWindow())
                ZDWindowWidget::BringToFront(controller->GetCallWindow());
            return;
        }
        if (portal == 5 || portal == 6 || portal == 14) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("May be Showing favorites"));
            // A second start right after the user closed the window does not bring it back.
            const ZDFavoritesWindow* favorites = controller->GetFavoritesWindow();
            const qint64 closedMs = favorites ? favorites->MsSinceClosedByUser() : -1;
            // The time limit holds for a second start only. Closed 1200 ms ago, the window stays
            // closed for a second start but opens for a real double click; after 6000 ms, or with
            // -1 for no window, it opens for both.
            if (!actingOnIPCMessage || closedMs < 0 || closedMs > 5000) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing favorites"));
                controller->OnShowFavoritesWindowAndForceForeground();
                return;
            }
        } else if (portal == 7 || portal == 8 || (portal >= 11 && portal <= 13)) {
            // A second start comes through here as well, since it is replayed as a double click.
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Logging out as guest"));
            controller->OnSignOutRequested();
            return;
        } else {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Show login window"));
            controller->OnShowLoginWindow();
            return;
        }
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NO action is taken on double click. Action=%1 Portal=%2 ").arg(action).arg(portal));
}

void ZDApplication::OnLanguageChanged(ZDLanguage value)
{
    LoadLanguage(ZDLanguageToCode(value));
    // The actions hold text that was looked up earlier, so a new translator alone does not change
    // them.
    trayMenu->RetranslateActions();
}

void ZDApplication::OnLanguageRequired(ZDLanguage value)
{
    LoadLanguage(ZDLanguageToCode(value));
}

void ZDApplication::OnTerminate()
{
    delete controller;
    // Null keeps the destructor from deleting it a second time and tells OnTrayIconActivated that
    // it is gone.
    controller = nullptr;
    delete ipcServer;
    ipcServer = nullptr;
    delete ipcClient;
    ipcClient = nullptr;
    // Inside this class the name means QCoreApplication::exit: the event loop ends and exec
    // returns, so the destructor can still run.
    exit(0);
}

void ZDApplication::OnIPCMessageReceived(QString)
{
    // The text is not looked at: a later start's probe and its "HOWDY" each schedule an
    // activation. The delay also moves the window work out of the socket's read handler.
    QTimer::singleShot(250, this, &ZDApplication::OnActOnIPCMessage);
}

void ZDApplication::OnActOnIPCMessage()
{
    // Set only around this direct call, so a real double click never sees it.
    actingOnIPCMessage = true;
    OnTrayIconActivated(QSystemTrayIcon::DoubleClick);
    actingOnIPCMessage = false;
}

void ZDApplication::OnCheckForUpdate()
{
    emit reemitCheckForUpdate(true);
}

void ZDFlashFavoritesWindow()
{
    // Null when no application exists or it is of another class; the function then does nothing.
    auto* application = qobject_cast<ZDApplication*>(QCoreApplication::instance());
    ZDController* controller = application ? application->GetController() : nullptr;
    if (controller && controller->GetFavoritesWindow())
        QApplication::alert(controller->GetFavoritesWindow(), 8000);
}
