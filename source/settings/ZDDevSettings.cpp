#include "source/settings/ZDDevSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "ZivraClient.h"

namespace {

int StoredInt(const char* group, const char* key, int absent)
{
    const QVariant value = ZDSettingsReadValue(QLatin1String(group), QLatin1String(key));
    return value.isValid() ? value.toInt() : absent;
}

// A text that is not a decimal integer is stored as 0.
int TypedInt(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

void WriteInt(const char* group, const char* key, int value)
{
    ZDSettingsWriteValue(QLatin1String(group), QLatin1String(key), value);
}

bool IsRefusedPart(const QString& part)
{
    if (part.size() > ZDDevSettings::kMaxRoomLinkPart)
        return true;
    for (QChar c : part)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

}  // namespace

struct ZDDevSettings::Form
{
    QLineEdit* enterEdit = nullptr;
    QPushButton* enterButton = nullptr;
    QLineEdit* samlPortal = nullptr;
    QLineEdit* appList = nullptr;
    QLineEdit* maxSearch = nullptr;
    QCheckBox* verifyInstallCert = nullptr;
    QCheckBox* validateCertificate = nullptr;
    QLineEdit* fixedShare = nullptr;
    QCheckBox* multiShare = nullptr;
    QLineEdit* transitionalTimeouts = nullptr;
    QCheckBox* alwaysShowBanner = nullptr;
    QCheckBox* confidentiality = nullptr;
    QPushButton* crash = nullptr;
    QLineEdit* join = nullptr;
    QPushButton* joinButton = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* cancel = nullptr;
    // Everything that the code unlocks.
    QList<QWidget*> locked;

    template <class W>
    W* Place(QWidget* parent, const char* name, int x, int y, int w, int h, const char* text, bool hidden = true)
    {
        auto* widget = new W(parent);
        widget->setObjectName(QLatin1String(name));
        widget->setGeometry(x, y, w, h);
        if constexpr (!std::is_same_v<W, QWidget>)
            if (text)
                widget->setText(Tr(text));
        if (hidden)
            locked.append(widget);
        return widget;
    }

    static QVBoxLayout* Column(QWidget* owner, const char* name)
    {
        auto* layout = new QVBoxLayout(owner);
        layout->setObjectName(QLatin1String(name));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        return layout;
    }

    static QWidget* Nested(QWidget* parent, QVBoxLayout* into, const char* name)
    {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QLatin1String(name));
        into->addWidget(widget);
        return widget;
    }

    void Build(QWidget* window)
    {
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("ZDDevSettings"));
        window->resize(391, 500);
        window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        window->setMinimumSize(391, 400);
        window->setMaximumSize(391, 500);
        auto* clientArea = new QWidget(window);
        clientArea->setObjectName(QStringLiteral("ClientArea"));
        clientArea->setGeometry(0, 0, 391, 491);
        QWidget* content = Nested(clientArea, Column(clientArea, "verticalLayout_10"), "Content_3");
        QWidget* client = Nested(content, Column(content, "verticalLayout_11"), "DevSettingsClient");
        QWidget* bottom = Nested(client, Column(client, "verticalLayout_12"), "BottomWidget_DevSettings");
        QWidget* area = Nested(bottom, Column(bottom, "verticalLayout_13"), "DevSettingsWidget");
        QFont font = area->font();
        font.setPointSize(11);
        font.setWeight(QFont::Normal);
        area->setFont(font);

        enterEdit = Place<QLineEdit>(area, "lineEditEnter", 20, 20, 141, 20, nullptr, false);
        enterButton = Place<QPushButton>(area, "pushButtonEnter", 20, 120, 75, 23, "Enter", false);
        Place<QLabel>(area, "labelSamlPortal", 20, 50, 111, 16, "SamlPortal");
        samlPortal = Place<QLineEdit>(area, "SamlPortalEdit", 20, 70, 341, 22, nullptr);
        Place<QLabel>(area, "labelAppListFromZc", 100, 100, 111, 16, "List from Zc");
        appList = Place<QLineEdit>(area, "AppListFromZc", 220, 100, 113, 21, "2");
        Place<QLabel>(area, "labelMaxSearchResults", 100, 130, 111, 16, "Max search");
        maxSearch = Place<QLineEdit>(area, "txtMaxSearchResults", 220, 130, 113, 21, "2");
        verifyInstallCert = Place<QCheckBox>(area, "checkVerifyInstallCert", 20, 160, 131, 31, "VerifyInstallCert");
        validateCertificate = Place<QCheckBox>(area, "validateCertificateDisplayOn", 200, 160, 171, 31, "Show Validate certificate");
        Place<QLabel>(area, "fixedShareLabel", 20, 210, 81, 16, "Fixed share");
        fixedShare = Place<QLineEdit>(area, "txtFixedShareNameAndHandle", 110, 210, 241, 21, nullptr);
        multiShare = Place<QCheckBox>(area, "chk_IsMultiShareOn", 20, 240, 171, 31, "Is multi share on");
        Place<QLabel>(area, "labelTransitionalTimeouts", 30, 270, 201, 16, "Transitional timeouts (minutes)");
        transitionalTimeouts = Place<QLineEdit>(area, "txtTransitionalTimeouts", 240, 270, 113, 21, "1");
        alwaysShowBanner = Place<QCheckBox>(area, "chk_DoWeAlwaysShowBanner", 20, 300, 211, 31, "Do we always show banner?");
        confidentiality = Place<QCheckBox>(area, "checkBoxConfidentiality", 240, 310, 131, 17, "Confidentiality");
        crash = Place<QPushButton>(area, "pushButtonCrash", 20, 350, 81, 23, "Crash");
        Place<QLabel>(area, "roomLinkLabel", 20, 380, 131, 16, "Roomlink:");
        join = Place<QLineEdit>(area, "txtJoin", 20, 400, 241, 21, nullptr);
        joinButton = Place<QPushButton>(area, "pushButtonJoin", 270, 400, 81, 23, "Join");

        QWidget* buttons = Place<QWidget>(area, "layoutWidget", 90, 430, 201, 32, nullptr);
        auto* row = new QHBoxLayout(buttons);
        row->setObjectName(QStringLiteral("horizontalLayout"));
        row->setContentsMargins(0, 0, 0, 0);
        apply = new QPushButton(Tr("OK"), buttons);
        apply->setObjectName(QStringLiteral("DevSettingsApplyButton"));
        // Screen readers tell the two buttons apart.
        apply->setAccessibleName(QStringLiteral("DevSettingsApplyButton"));
        cancel = new QPushButton(Tr("Cancel"), buttons);
        cancel->setObjectName(QStringLiteral("DevSettingsCancelButton"));
        cancel->setAccessibleName(QStringLiteral("cancelBtn"));
        for (QPushButton* b : {apply, cancel}) {
            b->setCursor(Qt::PointingHandCursor);
            row->addWidget(b);
        }
        window->setWindowTitle(Tr("Some more setings"));
    }
};

ZDDevSettings::ZDDevSettings(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), ui(new Form), requestTarget(controller)
{
    ui->Build(this);
    for (QWidget* w : std::as_const(ui->locked))
        w->hide();
    connect(ui->enterButton, &QPushButton::clicked, this, &ZDDevSettings::OnChangeMode);
    connect(ui->apply, &QPushButton::clicked, this, &ZDDevSettings::OnApply);
    connect(ui->cancel, &QPushButton::clicked, this, &QWidget::hide);
    connect(ui->crash, &QPushButton::clicked, this, &ZDDevSettings::OnCrash);
    connect(ui->joinButton, &QPushButton::clicked, this, &ZDDevSettings::OnJoinRoomLink);
}

ZDDevSettings::~ZDDevSettings()
{
    delete ui;
}

const char* ZDDevSettings::DefaultAccessCode()
{
    return "$QX4871";
}

bool ZDDevSettings::SameSecret(const QByteArray& a, const QByteArray& b)
{
    // Every byte of the longer text is visited whatever differs, so the time tells only lengths.
    unsigned difference = unsigned(a.size() ^ b.size());
    const qsizetype longest = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < longest; ++i) {
        const unsigned x = i < a.size() ? uint8_t(a[i]) : 0u;
        const unsigned y = i < b.size() ? uint8_t(b[i]) : 0u;
        difference |= x ^ y;
    }
    return difference == 0;
}

void ZDDevSettings::OnChangeMode()
{
    const QVariant stored = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("DevSettingsAccessCode"));
    const QByteArray code = stored.isValid() ? stored.toString().toUtf8() : QByteArray(DefaultAccessCode());
    if (code.isEmpty() || !SameSecret(ui->enterEdit->text().toUtf8(), code))
        return;
    ui->enterEdit->clear();
    ui->enterEdit->hide();
    ui->enterButton->hide();
    for (QWidget* w : std::as_const(ui->locked))
        w->show();

    if (ZDCustomizationManager::IsSamlAuthentication())
        ui->samlPortal->setText(*ZDCustomizationManager::GetSamlLogoutUrl(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGIN));
    ui->appList->setText(QString::number(StoredInt("general", "AppAndDesktopFromBackend", 2)).trimmed());
    ui->maxSearch->setText(QString::number(StoredInt("general", "MaxSearchResults", 32)).trimmed());
    const QVariant verify = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"));
    ui->verifyInstallCert->setChecked(verify.isValid() ? verify.toBool() : true);
    ui->validateCertificate->setChecked(StoredInt("general", "ShowValidateCertificate", 0) == 1);
    ui->transitionalTimeouts->setText(QString::number(StoredInt("general", "TransitionalTimeouts", 1)).trimmed());
    ui->alwaysShowBanner->setChecked(StoredInt("general", "DoWeAlwaysShowBanner", 1) == 1);
    ui->multiShare->setChecked(ZDCustomizationManager::IsMultiShareOn());
    const QSharedPointer<ZDTopScreenWindow> top = ZDCustomizationManager::GetHardCodedTopWindow();
    if (top && !top->title.isEmpty() && top->windowHandle != 0)
        ui->fixedShare->setText(QStringLiteral("%1;%2").arg(top->title).arg(top->windowHandle).trimmed());
    else
        ui->fixedShare->clear();
    ui->confidentiality->setChecked(ZivraClientGetLogObfuscation());
}

void ZDDevSettings::OnApply()
{
    const QString saml = ui->samlPortal->text();
    ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                         saml.isEmpty() ? QString() : QStringLiteral("SAML"));
    ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"), saml.isEmpty() ? QString() : saml);
    WriteInt("general", "AppAndDesktopFromBackend", TypedInt(ui->appList));
    WriteInt("general", "MaxSearchResults", TypedInt(ui->maxSearch));
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"), ui->verifyInstallCert->isChecked());
    WriteInt("general", "ShowValidateCertificate", ui->validateCertificate->isChecked() ? 1 : 0);
    ZDCustomizationManager::SetHardCodedTopWindow(ui->fixedShare->text());
    ZDCustomizationManager::SetMultiShareOn(ui->multiShare->isChecked());
    WriteInt("general", "TransitionalTimeouts", TypedInt(ui->transitionalTimeouts));
    WriteInt("general", "DoWeAlwaysShowBanner", ui->alwaysShowBanner->isChecked() ? 1 : 0);
    ZivraClientSetLogObfuscation(ui->confidentiality->isChecked() ? 1 : 0);
    hide();
}

bool ZDDevSettings::SplitRoomLink(const QString& link, QString* portal, QString* key, QString* guest, bool* hasGuest)
{
    QString text = link;
    const QStringList parts = text.replace(QStringLiteral("/join/"), QStringLiteral(";")).split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return false;
    const QString third = parts.size() >= 3 ? parts[2] : QString();
    for (const QString* part : {&parts[0], &parts[1], &third})
        if (IsRefusedPart(*part))
            return false;
    *portal = parts[0];
    *key = parts[1];
    *guest = third;
    *hasGuest = parts.size() >= 3;
    return true;
}

void ZDDevSettings::OnJoinRoomLink()
{
    const QString link = ui->join->text();
    QString portal, key, guest;
    bool hasGuest = false;
    if (!SplitRoomLink(link, &portal, &key, &guest, &hasGuest)) {
        if (link.split(QLatin1Char(';')).size() >= 2 || link.contains(QStringLiteral("/join/")))
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Test room link refused: control characters or a part over %1 characters")
                                       .arg(kMaxRoomLinkPart));
        return;
    }
    auto* request = new ZDRequestResponseJoinLinkAsGuest;
    request->portal = portal;
    request->roomKey = key;
    request->guestName = hasGuest ? guest : QStringLiteral("TestUser - ") + QString::number(QRandomGenerator::global()->bounded(1000));
    if (!requestTarget || !QMetaObject::invokeMethod(requestTarget.data(), "OnRequest", Qt::DirectConnection,
                                                     Q_ARG(ZDRequestResponse*, request))) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Test room link: nobody takes the join"));
        delete request;
    }
}

void ZDDevSettings::OnCrash()
{
    // The text is looked for on the stack in the crash report.
    volatile char marker[54];
    const char text[] = "this is a long string which I want to see in the dump";
    static_assert(sizeof(text) == sizeof(marker), "53 characters and the terminator");
    for (size_t i = 0; i < sizeof(text); ++i)
        marker[i] = text[i];
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Crash test: raising an access fault"));
    // An address no process maps (the first page); not null, so it is a fault and not a check.
    volatile uintptr_t address = 16 + uintptr_t(marker[0] == 0);
    *reinterpret_cast<volatile int*>(address) = 1;
}
