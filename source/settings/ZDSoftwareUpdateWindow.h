// The prompt that offers another client version: it names the running version
// (ZDGetApplicationVersion) and the offered one, offers Install and Not Now (or Cancel), and
// records "do not show again" for this portal and version pair under "upgrade"/
// "<host>:<running>-><offered>" = 1 when it closes. It decides nothing: its creator (the controller,
// the favourites window) checks that key before it builds the window, and acts on its signals.
// Not Now emits NotNowOnUpgrade, then SkipUpdate; Install emits InstallUpdatate. GUI thread.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QCheckBox;
class QLabel;
class ZDImageButton;
class ZDImageWidget;

class ZDSoftwareUpdateWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    // versionFlag is kept and used for nothing shown; offerCancel: the left button reads Cancel;
    // isGuest goes out with the signals. The creators pass no parent.
    ZDSoftwareUpdateWindow(QWidget* parent, const QString& availableVersion, const QString& updateUrl, bool versionFlag,
                           bool offerCancel, bool isGuest);
    ~ZDSoftwareUpdateWindow() override;

    // The settings key under "upgrade" of the opt-out for this pair.
    static QString OptOutKey(const QString& portalHost, const QString& currentVersion, const QString& availableVersion);
    QString GetPortalHost() const { return portalHost; }
    QString GetCurrentVersion() const { return currentVersion; }
    bool GetVersionFlag() const { return versionFlag; }

signals:
    void InstallUpdatate(bool isGuest);
    void SkipUpdate(bool isGuest);
    void NotNowOnUpgrade();

private slots:
    void OnDownloadClicked();
    void OnSkipClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* explanationLabel = nullptr;
    QLabel* currentVersionLabel = nullptr;
    QCheckBox* doNotShowAgain = nullptr;
    ZDImageWidget* logo = nullptr;
    ZDImageButton* notNowButton = nullptr;
    ZDImageButton* installButton = nullptr;
    QString updateUrl;
    QString availableVersion;
    QString currentVersion;
    QString portalHost;
    bool versionFlag;
    bool offerCancel;
    bool isGuest;
};
