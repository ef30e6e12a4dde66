#include "source/settings/ZDSoftwareUpdateWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QUrl>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

QFont Avenir(int pixels, int weight)
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(pixels);
    // The old 0..99 scale: 75 bold, 0 the thinnest.
    font.setWeight(weight >= 75 ? QFont::Bold : QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

ZDSoftwareUpdateWindow::ZDSoftwareUpdateWindow(QWidget* parent, const QString& available, const QString& url, bool flag,
                                               bool cancel, bool guest)
    : ZDWindowWidget(parent), updateUrl(url), availableVersion(available), portalHost(QUrl(url).host()), versionFlag(flag),
      offerCancel(cancel), isGuest(guest)
{
    SetRememberBounds(false);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    setObjectName(QStringLiteral("ZDSoftwareUpdateWindow"));
    resize(400, 400);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(400, 400);
    setMaximumSize(400, 400);
    logo = new ZDImageWidget(this);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setGeometry(58, 32, 282, 93);
    logo->SetImage(QStringLiteral(":/images/ZDWindow/popup_zivra.png"));
    explanationLabel = new QLabel(this);
    explanationLabel->setObjectName(QStringLiteral("ExplanationLabel"));
    explanationLabel->setGeometry(20, 146, 361, 101);
    explanationLabel->setAlignment(Qt::AlignCenter);
    explanationLabel->setWordWrap(true);
    currentVersionLabel = new QLabel(this);
    currentVersionLabel->setObjectName(QStringLiteral("CurrentVersionLabel"));
    currentVersionLabel->setGeometry(16, 274, 369, 19);
    currentVersionLabel->setAlignment(Qt::AlignCenter);
    doNotShowAgain = new QCheckBox(Tr("APP_STRINGS_ZUR_UPGRADE_DONOT_SHOW_AGAIN"), this);
    doNotShowAgain->setObjectName(QStringLiteral("DoNotShowAgainCheckBox"));
    doNotShowAgain->setGeometry(18, 366, 361, 27);

    notNowButton = new ZDImageButton(this);
    notNowButton->setObjectName(QStringLiteral("NotNowButton"));
    notNowButton->setGeometry(18, 310, 175, 49);
    installButton = new ZDImageButton(this);
    installButton->setObjectName(QStringLiteral("InstallButton"));
    installButton->setGeometry(205, 310, 175, 49);
    for (ZDImageButton* button : {notNowButton, installButton})
        button->SetImages(QStringLiteral(":/images/ZDWindow/green_button.png"), QStringLiteral(":/images/ZDWindow/green_button_tap.png"));
    notNowButton->setText(Tr(offerCancel ? "APP_STRINGS_CASWB_CANCEL" : "APP_STRINGS_ZUR_UPGRADE_NOT_NOW"));
    installButton->setText(Tr("APP_STRINGS_ZUR_UPGRADE_INSTALL"));

    connect(notNowButton, &QAbstractButton::clicked, this, &QWidget::close);
    connect(notNowButton, &QAbstractButton::clicked, this, &ZDSoftwareUpdateWindow::NotNowOnUpgrade);
    connect(notNowButton, &QAbstractButton::clicked, this, &ZDSoftwareUpdateWindow::OnSkipClicked);
    connect(installButton, &QAbstractButton::clicked, this, &ZDSoftwareUpdateWindow::OnDownloadClicked);

    const QFont big = Avenir(17, 75);
    notNowButton->setFont(big);
    installButton->setFont(big);
    explanationLabel->setFont(big);
    doNotShowAgain->setFont(Avenir(16, 0));
    currentVersionLabel->setFont(Avenir(16, 0));

    currentVersion = ZDGetApplicationVersion();
    currentVersionLabel->setText(Tr("APP_STRINGS_ZUR_UPGRADE_CURRENT_VERSION") + currentVersion);
    // A text without its place holder (no translation loaded) is shown as it is.
    QString first = ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_UPGRADE_AVAILABLE_1");
    if (first.contains(QLatin1String("%1")))
        first = first.arg(availableVersion);
    explanationLabel->setText(first + QLatin1Char('\n') + Tr("APP_STRINGS_ZUR_UPGRADE_AVAILABLE_2"));
    setWindowTitle(*ZDCustomizationManager::GetProductName());

    if (ZDSettingsReadValue(QStringLiteral("upgrade"), OptOutKey(portalHost, currentVersion, availableVersion)).isValid()) {
        doNotShowAgain->hide();
        setMinimumHeight(380);
        setMaximumHeight(380);
    }
    resize(width(), 380);
    CenterOnScreen(this);
}

ZDSoftwareUpdateWindow::~ZDSoftwareUpdateWindow()
{
    delete installButton;
    delete notNowButton;
}

QString ZDSoftwareUpdateWindow::OptOutKey(const QString& host, const QString& current, const QString& available)
{
    return host + QLatin1Char(':') + current + QStringLiteral("->") + available;
}

void ZDSoftwareUpdateWindow::OnDownloadClicked()
{
    close();
    emit InstallUpdatate(isGuest);
}

void ZDSoftwareUpdateWindow::OnSkipClicked()
{
    close();
    emit SkipUpdate(isGuest);
}

void ZDSoftwareUpdateWindow::closeEvent(QCloseEvent* event)
{
    // Every way out passes here, Install included: a ticked box is recorded whichever was used.
    if (doNotShowAgain->isChecked()) {
        ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("User: no more update notifications for portal %1 in scenario (%2 -> %3)")
                                     .arg(portalHost, currentVersion, availableVersion));
        ZDSettingsWriteValue(QStringLiteral("upgrade"), OptOutKey(portalHost, currentVersion, availableVersion), 1);
    }
    event->accept();
}
