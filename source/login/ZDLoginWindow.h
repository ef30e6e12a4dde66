// ZDLoginWindow: the sign-in window (545 x 371) in which the user types a portal, a user name and
// a password. One press of the sign-in button (or Return in a field) makes one sign-in request;
// the attempt shows a busy animation and a status line, can be cancelled (one sign-out request)
// and is given up after 60 s. The answer of the latest attempt sets the status line; an earlier
// attempt's late answer changes nothing. The portal list comes from the login-information cache;
// Caps Lock shows a warning; the typed portal is probed for its forgot-password link and login
// type 2 s after the last edit (a smart-card portal hides the user-name and password rows).
//
// Made once by the controller and reused; GUI thread only.
#pragma once

#include <QRect>
#include <QSet>
#include <QTimer>

#include "source/widgets/ZDWindowWidget.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class ZDLoginHost;
class ZDLoginInfoCache;
class ZDRequestResponse;
class ZDRequestResponseLogin;

// Return in one of the login window's fields starts (or cancels) the attempt. The keypad's Enter
// is not handled.
class ZDLoginScreenReturnKeyHandler : public QObject
{
    Q_OBJECT

public:
    explicit ZDLoginScreenReturnKeyHandler(QObject* target);

signals:
    void ReturnKeyPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// %NAME% replaced by the environment variable NAME, in one pass from left to right: an inserted
// value is not searched again. A variable unset or empty ends the expansion there.
QString ZDExpandEnvironmentVariables(const QString& text);
// The login name of the user running the program: $USER, else the password database's entry.
QString ZDCurrentLoginName();

class ZDLoginWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDLoginWindow(QWidget* parent, QObject* controller);
    ~ZDLoginWindow() override;

    // Closing hides the window to the tray while one exists, else minimises it.
    void SetTrayPresent(bool present) { trayPresent = present; }
    void SetUserDriven(bool value) { userDriven = value; }
    bool IsUserDriven() const { return userDriven; }
    // A failed sign-in (kept by the caller): the remembered fields and the status by its reason.
    void IndicateAnError(const ZDRequestResponse* response);
    // Ready for the next sign-in: password cleared, idle; showWelcome puts up the welcome status.
    void CleanUpForNextUse(bool showWelcome);
    // The logo into its place.
    void ResetInnerLayout() { PlaceLogo(); }
    void PlaceLogo();
    // The portal list again from the login controller's cache.
    void PopulateServerCombo();

    int GetStatusIndex() const { return statusIndex; }
    int GetButtonState() const { return buttonState; }
    int GetPortalLoginType() const { return portalLoginType; }
    int GetLatestLoginRequestId() const { return latestLoginRequestId; }
    bool IsCapsLockWarningShown() const { return capsLockOn; }
    QSet<QString> GetCacPortals() const { return cacPortals; }

    // The status line's rich text for an index.
    static QString StatusText(int index);

public slots:
    void OnCloseButton();
    void OnLoginOrCancelButton();
    void OnAnimationFinished();
    void OnLoginTimeout();
    void OnReturnKeyPressed();
    // The answers the controller routes here (sign-in, forgot-password link, login type): each one
    // handled is freed here.
    void OnResponse(ZDRequestResponse* response);
    void OnServerIndexChanged(int currentIndex);
    void OnCapsLockTimerTick();
    void OnServerTextEdited(const QString& text);
    void OnDataChanged();

signals:
    void SendRequest(ZDRequestResponse* request);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    // Ctrl+Q in the window (for desktops without a tray).
    void QuitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The first paint is logged ("Login window painted"): the start-up bench times it.
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void HandleDelayedAndFiltered() override;
    void HandleLanguageChanged() override;

private:
    void BuildForm();
    void RetranslateWindow();
    void UpdateTooltips();
    void SetStatus(int index);
    bool IsReadyToLogin() const;
    bool IsLoginButtonEnabled() const;
    void FocusFirstEmptyField();
    void AnimateButton(QPushButton* button);
    void Login();
    void StartAnimation();
    void StopAnimation();
    void RestoreLoginButton();
    void DitchLoginRequest();
    void CancelLogin();
    void ApplyLoginInfoEntry(int index);
    void UpdateFieldsForLoginType(bool clearPassword);
    void ShowPasswordLink(const QString& link);
    void SetPasswordLinkGray();
    void LoadCacPortals();
    void SaveCacPortals();
    // False when the portal address is an http:// one the user has not agreed to send a
    // password to in the clear (asked now, once per portal: the answer Yes is kept).
    bool PlainHttpConfirmed(const QString& portal);
    void HandleLoginResponse(ZDRequestResponseLogin* response);

    ZDLoginHost* host;
    QWidget* loginWidget = nullptr;
    QLabel* serverLabel = nullptr;
    QLabel* usernameLabel = nullptr;
    QLabel* passwordLabel = nullptr;
    QComboBox* serverCombo = nullptr;
    QLineEdit* usernameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QPushButton* loginButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QWidget* logoImage = nullptr;
    QWidget* upperCaseWarning = nullptr;
    QLabel* loginForgotPassword = nullptr;
    QWidget* forgotPasswordGuide = nullptr;
    QLabel* statusLabel = nullptr;

    int buttonState = 0;
    int pressedState = 0;  // buttonState when the running button animation began
    QRect loginButtonGeometry;
    QLabel* loadingLabel = nullptr;
    QMovie* loadingMovie = nullptr;
    QTimer loginTimeoutTimer;
    ZDLoginScreenReturnKeyHandler* returnKeyHandler = nullptr;
    int latestLoginRequestId = 0;
    ZDLoginInfoCache* loginInfoCache = nullptr;
    bool capsLockOn = false;
    QTimer capsLockTimer;
    int statusIndex = 0;
    bool firstPaintLogged = false;
    bool userDriven = false;
    int portalLoginType = 0;
    QSet<QString> cacPortals;
    bool trayPresent = true;
};
