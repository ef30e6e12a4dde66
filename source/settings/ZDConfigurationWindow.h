// ZDConfigurationWindow: the "Configuration and Status" window. A list of six sections on the
// left, a stack of pages on the right (Status, Network, Devices, Video, Options, About, and the
// never-shown DevicesMac page whose controls exist and are connected). The window never reads or
// writes the client configuration itself: each page is filled from the answer to a configuration
// request (1017) it emits through SendRequest, and Apply/Save send one set request (operation 9)
// built from the controls. A few settings belong to the GUI alone (language, meeting-room type,
// start on login).
//
// Change tracking compares a fixed-width key of every editable control with the key taken when
// the four editable pages were last filled; the web-proxy password takes part only through a
// random token, so neither the key (which is logged) nor any log line holds it.
//
// Answers: the window frees every answer it is handed unless its sender keeps it
// (ZDRequestResponse::IsKeptBySender; the controller keeps an options answer it also gives the
// call window and frees it after the last delivery). GUI thread only.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "source/shell/ZDLanguage.h"
#include "source/widgets/ZDWindowWidget.h"

class QListWidget;
class QStackedWidget;
class ZDLogCollector;
class ZDRequestResponse;
class ZDRequestResponseGetOrUpdateConfiguration;
class ZDRunAtStartupManager;
struct ZDConfigurationWindowForm;

// What the configuration window's SigLogging asks of the controller.
enum ZDLoggingOperation
{
    ZD_LOGGING_OPERATION_LOG_FILTER = 0,
    ZD_LOGGING_OPERATION_LOG_WINDOW = 1,
    ZD_LOGGING_OPERATION_DEVELOPER_SETTINGS = 2,
    ZD_LOGGING_OPERATION_MISSED_CALLS = 3
};

// The window's delays; tests scale them.
struct ZDConfigurationWindowDelays
{
    int hotKeyMs = 3000;        // Ctrl released: the second key must follow within this
    int hdRefreshMs = 5000;     // status asked again while the HD value is unknown in a call
};
ZDConfigurationWindowDelays& ZDGetConfigurationWindowDelays();

class ZDConfigurationWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    // Section indices of the list and the page stack (page 6, DevicesMac, has no section).
    enum Section { SectionStatus = 0, SectionNetwork, SectionDevices, SectionVideo, SectionOptions, SectionAbout };
    ZDConfigurationWindow(QWidget* parent, QObject* controller);
    ~ZDConfigurationWindow() override;
    QStackedWidget* GetPageStack() const;
    QListWidget* GetSectionList() const;
    // Turns the list and the stack to one section.
    void SetSection(int index);
    // The key of the controls as they stand ("Config Hash").
    QString GetConfigurationHashKey() const;
    bool IsChanged() const { return changed; }
    // The settings' validity as Apply and Save see it.
    bool AreSettingsValid() const;
    // The 19 language codes of the language list, in row order.
    static QStringList LanguageCodes();
    // The padded display form of a stored web-proxy password: the password unchanged, followed
    // by 1-3 spaces (nothing for an empty password); the count of added spaces goes to *padding.
    static QString PadWebProxyPassword(const QString& password, int* padding);

public slots:
    void OnSectionChanged(int row);
    void OnApplyClicked();
    void OnSaveClicked();
    void OnUndoClicked();
    void OnResponse(ZDRequestResponse* response);
    void OnUpdateTimerTick();
    void OnVideoAdvancedToggled(bool on);
    void OnMarkWhereDeviceSelectionIsRequired();
    void OnDiagnosticsComplete(QString result);
    void OnHotKeyForLogFilterExpired();
    void OnRefreshDevices();
    void RequestStatusUpdateIfHDInformationNotAvailableYet();
    void OnWebProxyPasswordChanged();
    void OnWebProxyPasswordEditingFinished();
    void OnConferenceStatusButton();
    void OnGenerateDiagnostics();
    void OnCameraSetupButton();
    void OnDeviceRestartSpeaker();
    void OnProxyLocalToggled(bool);
    void OnProxyOSToggled(bool);
    void OnUseAutomaticConfigurationScriptToggled(bool on);
    void OnUseProxyServerToggled(bool on);
    void OnDataChanged();
    void OnDeviceChanged();
    void OnCheckForUpdates();
    void EnablePinSettingForMeetingRoom();

signals:
    void SendRequest(ZDRequestResponse* requestResponse);
    void ShowStatistics();
    void SigLogging(ZDLoggingOperation operation);
    void CheckForUpdates(bool isManualCheck);
    void LanguageChanged(ZDLanguage newLanguage);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void HandlePortalStateChanged(ZDControllerPortalState state) override;
    void HandleActionStateChanged(ZDControllerActionState state) override;
    void HandleLanguageChanged() override;

private slots:
    void on_ManageOSDEvices_clicked();

private:
    bool IsSignedIn() const;
    bool IsInCall() const;
    void RequestPage(int configurationType);
    void SyncStatusPage(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void SyncNetworkPage(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void SyncDevicesPage(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void SyncVideoPage(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void SyncOptionsPage(const ZDRequestResponseGetOrUpdateConfiguration& response);
    void SyncAboutPage();
    void SyncEchoCancellation(ZDRequestResponse* response);
    void SyncChangePassword(ZDRequestResponse* response);
    void SyncMeetingRoom();
    void DisableMeetingRoom();
    void EnableMeetingRoom();
    void StoreMeetingRoom();
    void SetBrandedTexts();
    void Retranslate();
    void ResetChanged();
    void CountPageResponse();
    void NewWebProxyPasswordToken();
    QString WebProxyPasswordAsTyped() const;
    QString RecommendedDeviceName() const;
    bool ConfirmDeviceSelection();
    void BuildAndSendConfigurationUpdateRequest();
    // False when the user declined the recommended-device question (nothing applied).
    bool ApplyOrSave(bool showNotice);
    void ConnectControls();

    bool hotKeyArmed = false;
    ZDConfigurationWindowForm* form;
    QString baselineKey;
    int pageResponseCount = 0;
    ZDRunAtStartupManager* startupEntry;
    bool changed = false;
    QSharedPointer<ZDLogCollector> logCollector;
    QWidget* overlay = nullptr;
    QString webProxyPasswordToken;
    // Spaces the window appended to the password field's text (not part of the password), and
    // whether the user edited the field since it was last filled or re-padded.
    int webProxyPasswordPadding = 0;
    QString webProxyPasswordShown;
    bool webProxyPasswordEdited = false;
    // Carried into the set request unchanged: the window has no control for it.
    bool alwaysDisplayToolbar = false;
    QPointer<QTimer> hotKeyTimer;
};
