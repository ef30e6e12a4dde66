#include "source/login/ZDRoomLinkWindows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDLoginWindow.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDInputWidgets.h"

namespace {

QFont Avenir(int pixels, int weight)
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(qBound(1, weight * 10, 1000)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

const char kInputStyle[] = "QLineEdit {color : #535353; }";
const char kRestoredInputStyle[] =
    "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 stretch stretch;}";
const char kContentStyle[] = "#Content_GuestLogin {\nbackground: #fcfcfc;\n}";
const char kWelcomeStyle[] = "QLabel {color : #535353; }";
const char kMutePath[] = ":images/FavoritesWindow-4-2014/PopoverMute/";

bool OpenInBrowser(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

ZDRoomLinkAsGuest::UrlOpener& Opener()
{
    static ZDRoomLinkAsGuest::UrlOpener opener = &OpenInBrowser;
    return opener;
}

bool ReadPreference(const char* key)
{
    const QVariant value = ZDSettingsReadValue(QStringLiteral("callPref"), QLatin1String(key));
    return value.isValid() && value.toBool();
}

void Restyle(QWidget* widget, const char* style)
{
    widget->setStyleSheet(QLatin1String(style));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The floating placeholder follows the text and the focus.
void FollowPlaceholder(ZDFancyPlaceHolderLineEdit* edit)
{
    if (!edit->text().isEmpty() && edit->hasFocus())
        edit->OnFocusOutTimerTick();
    else if (edit->text().isEmpty() && !edit->hasFocus())
        edit->OnFocusInTimerTick();
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Room-link join screen

ZDRoomLinkAsGuest::ZDRoomLinkAsGuest(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), form(new Form), linkData(new ZDRoomLinkAsGuestData)
{
    SetUpForm();
    logo = new ZDImageWidget(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setGeometry(80, 50, 164, 60);
    logo->SetImage(QStringLiteral(":/images/GuestLogin/zivra_logo_vertical.png"));
    logo->show();

    connectButton = new ZDImageButton(this);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->SetImages(QStringLiteral(":/images/GuestLogin/login_btn.png"), QStringLiteral(":/images/GuestLogin/login_btn_tap.png"),
                             QStringLiteral(":/images/GuestLogin/login_btn_disabled.png"));
    connectButton->setGeometry(30, 325, 273, 34);
    connectButton->setText(Tr("APP_STRINGS_ZUR_CONNECT"));
    connectButton->setFont(Avenir(18, 25));
    connectButton->setCursor(Qt::PointingHandCursor);
    connectButton->setEnabled(false);
    connect(connectButton, &QAbstractButton::clicked, this, &ZDRoomLinkAsGuest::OnJoinClicked);

    shareCheckBox = new QCheckBox(this);
    shareCheckBox->setObjectName(QStringLiteral("ShareScreenCheckbox"));
    shareCheckBox->setGeometry(30, 410, 273, 27);
    shareCheckBox->setText(Tr("APP_STRINGS_ZUR_SHARE_SCREEN_UPON_CONNECTION"));
    shareCheckBox->setFont(Avenir(16, 0));
    shareCheckBox->setVisible(ZDCustomizationManager::IsStartShareEnabled());
    connect(shareCheckBox, &QCheckBox::clicked, this, &ZDRoomLinkAsGuest::OnShareCheckboxClicked);

    form->LabelEnterYourName->setFont(Avenir(15, 25));
    form->LabelWelcome->setFont(Avenir(15, 25));
    form->usernameEdit->setFont(Avenir(15, 25));
    form->passwordEdit->setFont(Avenir(15, 25));
    form->LoginModes->setFont(Avenir(12, 25));
    form->LabelEnterYourName->setStyleSheet(
        QStringLiteral("QLabel {color : #535353; background: rgba(255, 255, 0, 5);padding:0; margin:0; }"));
    form->LabelWelcome->setStyleSheet(QLatin1String(kWelcomeStyle));
    form->usernameEdit->setStyleSheet(QLatin1String(kInputStyle));
    form->passwordEdit->setStyleSheet(QLatin1String(kInputStyle));
    form->usernameEdit->SetPlaceHolderText(Tr("APP_STRINGS_EXTERNALLINK_NAME"));
    form->passwordEdit->SetPlaceHolderText(Tr("APP_STRINGS_LOGIN_PASSWORD"));
    form->passwordEdit->setGeometry(-400, 10, 354, 54);
    setWindowTitle(QStringLiteral("Zivra"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    for (ZDFancyGuestPlaceHolderLineEdit* edit : {form->usernameEdit, form->passwordEdit}) {
        connect(edit, &QLineEdit::textEdited, this, &ZDRoomLinkAsGuest::OnDataChanged);
        connect(edit, &QLineEdit::textEdited, this, &ZDRoomLinkAsGuest::OnTextEdited);
        connect(edit, &QLineEdit::returnPressed, this, &ZDRoomLinkAsGuest::OnPressedEnter);
    }
    connect(form->LoginModes, &QLabel::linkActivated, this, &ZDRoomLinkAsGuest::OnLoginModesChanged);
    UpdateMuteButtons(false);
}

ZDRoomLinkAsGuest::~ZDRoomLinkAsGuest()
{
    delete form;
}

void ZDRoomLinkAsGuest::SetUpForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDRoomLinkAsGuest"));
    setFixedSize(330, 530);
    form->horizontalLayout = new QHBoxLayout(this);
    form->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    form->horizontalLayout->setSpacing(0);
    form->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    form->Content_GuestLogin = new QWidget(this);
    form->Content_GuestLogin->setObjectName(QStringLiteral("Content_GuestLogin"));
    form->Content_GuestLogin->setFixedSize(330, 530);
    form->Content_GuestLogin->setStyleSheet(QLatin1String(kContentStyle));
    form->horizontalLayout->addWidget(form->Content_GuestLogin);

    QWidget* content = form->Content_GuestLogin;
    form->LabelEnterYourName = new QLabel(content);
    form->LabelEnterYourName->setObjectName(QStringLiteral("LabelEnterYourName"));
    form->LabelEnterYourName->setGeometry(-90, 175, 511, 55);
    QFont plain;
    plain.setWeight(QFont::Normal);
    plain.setKerning(false);
    form->LabelEnterYourName->setFont(plain);
    form->LabelEnterYourName->setTextFormat(Qt::RichText);
    form->LabelEnterYourName->setAlignment(Qt::AlignCenter);
    form->LabelEnterYourName->setWordWrap(true);
    form->LabelEnterYourName->setFrameShape(QFrame::NoFrame);

    form->usernameEdit = new ZDFancyGuestPlaceHolderLineEdit(content);
    form->usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    form->usernameEdit->setGeometry(30, 225, 274, 37);
    form->usernameEdit->setMaxLength(64);
    form->usernameEdit->setEchoMode(QLineEdit::Normal);

    form->LabelWelcome = new QLabel(content);
    form->LabelWelcome->setObjectName(QStringLiteral("LabelWelcome"));
    form->LabelWelcome->setGeometry(70, 145, 181, 55);
    form->LabelWelcome->setTextFormat(Qt::RichText);
    form->LabelWelcome->setAlignment(Qt::AlignCenter);
    form->LabelWelcome->setWordWrap(true);

    form->LoginModes = new QLabel(content);
    form->LoginModes->setObjectName(QStringLiteral("LoginModes"));
    form->LoginModes->setGeometry(15, 475, 311, 41);
    form->LoginModes->setTextFormat(Qt::RichText);
    form->LoginModes->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);

    form->passwordEdit = new ZDFancyGuestPlaceHolderLineEdit(content);
    form->passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    form->passwordEdit->setGeometry(30, 275, 274, 37);
    form->passwordEdit->setMaxLength(64);
    form->passwordEdit->setEchoMode(QLineEdit::Password);
    setTabOrder(form->usernameEdit, form->passwordEdit);
    RetranslateWindow();
}

void ZDRoomLinkAsGuest::RetranslateWindow()
{
    setWindowTitle(QStringLiteral("Form"));
    form->LabelEnterYourName->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_DISPLAY_NAME"));
    form->LabelWelcome->setText(Tr("APP_STRINGS_ZUR_WELCOME"));
    form->LoginModes->setText(Tr("APP_STRINGS_ZUR_ALREADY_REGISTERED"));
    if (!linkData->portalAddress.isEmpty())
        setWindowTitle(linkData->portalAddress);
}

void ZDRoomLinkAsGuest::SetUrlOpener(UrlOpener opener)
{
    Opener() = opener ? opener : &OpenInBrowser;
}

QString ZDRoomLinkAsGuest::Host() const
{
    const QUrl url(linkData->portalAddress);
    const QString host = url.host();
    return (host.isEmpty() ? linkData->portalAddress : host).toHtmlEscaped();
}

bool ZDRoomLinkAsGuest::InputsComplete() const
{
    if (linkData->userMode)
        return !form->usernameEdit->text().isEmpty() && !form->passwordEdit->text().isEmpty();
    return !form->usernameEdit->text().isEmpty();
}

void ZDRoomLinkAsGuest::SetRoomLink(const QString& portal, const QString& roomKey, const QString& loginIdentity,
                                    const QString& userName, bool authFailed)
{
    setWindowTitle(portal);
    linkData->portalAddress = portal;
    linkData->roomKey = roomKey;
    linkData->loginIdentity = loginIdentity;
    linkData->userName = userName;
    linkData->authFailed = authFailed;
    if (!authFailed) {
        linkData->userMode = false;
        form->passwordEdit->clear();
    }
    UpdateModeTexts();
    if (!loginIdentity.isEmpty())
        form->usernameEdit->setText(loginIdentity);
    connectButton->setEnabled(InputsComplete());
}

void ZDRoomLinkAsGuest::UpdateModeTexts()
{
    if (linkData->userMode) {
        form->LoginModes->setText(QStringLiteral("<a href=\"#guest\">%1</a>").arg(Tr("APP_STRINGS_ZUR_ROOM_LINK_LOGIN_AS_GUEST")));
        form->LabelEnterYourName->setText(
            Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_CREDENTIALS")
                .arg(QStringLiteral("<span style=\"font-family: Avenir LT Com 95 Black;font-weight: bold;\"><br>") + Host() +
                     QStringLiteral("</span><br>")));
        form->usernameEdit->SetPlaceHolderText(Tr("APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE"));
        form->usernameEdit->SetPlaceHolderHintEnabled(true);
        if (!form->usernameEdit->text().isEmpty())
            form->passwordEdit->setFocus(Qt::OtherFocusReason);
        else
            form->usernameEdit->setFocus(Qt::OtherFocusReason);
    } else {
        form->LoginModes->setText(QStringLiteral("<a href=\"#user\">%1</a>")
                                      .arg(Tr("APP_STRINGS_ZUR_ROOM_LINK_ALREADY_HAVE_AN_ACCOUNT")
                                               .arg(QStringLiteral("<br><span style=\"font-size: 22;\">") + Host() +
                                                    QStringLiteral(" </span>"))));
        form->LabelEnterYourName->setVisible(true);
        form->LabelEnterYourName->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_DISPLAY_NAME"));
        form->usernameEdit->SetPlaceHolderText(Tr("APP_STRINGS_EXTERNALLINK_NAME"));
        form->usernameEdit->SetPlaceHolderHintEnabled(false);
        form->usernameEdit->setFocus(Qt::OtherFocusReason);
    }
    connectButton->setEnabled(InputsComplete());
}

void ZDRoomLinkAsGuest::showEvent(QShowEvent* event)
{
    if (linkData->authFailed) {
        UpdateModeTexts();
        form->LabelEnterYourName->hide();
        form->LabelWelcome->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_AUTH_FAIL"));
        form->LabelWelcome->setStyleSheet(QStringLiteral("color: red;"));
        form->LabelWelcome->setGeometry(45, 145, 255, 55);
        errorStyled = true;
        Shake(0);
        linkData->authFailed = false;
    } else {
        form->LabelWelcome->setText(Tr("APP_STRINGS_ZUR_WELCOME"));
        form->LabelWelcome->setStyleSheet(QLatin1String(kWelcomeStyle));
        form->LabelWelcome->setGeometry(70, 145, 181, 55);
        form->LabelEnterYourName->setGeometry(-90, 175, 511, 55);
        form->LabelEnterYourName->show();
        UpdateModeTexts();
        if (alreadyLoggedIn) {
            form->LoginModes->hide();
            form->LabelEnterYourName->hide();
            form->usernameEdit->hide();
            form->passwordEdit->hide();
            form->LabelWelcome->setText(Tr("APP_STRINGS_ZUR_WELCOME_BACK"));
            connectButton->setGeometry(30, 230, 273, 34);
            connectButton->setEnabled(true);
            setFixedSize(330, 530);
        } else {
            setFixedSize(330, 530);
            connectButton->setGeometry(30, 325, 273, 34);
            if (linkData->userMode) {
                // The text of the mode refresh stays: the bare template would show its "%1".
                form->usernameEdit->setGeometry(30, 225, 274, 37);
                form->passwordEdit->setGeometry(30, 275, 274, 37);
                form->passwordEdit->show();
            } else {
                form->passwordEdit->hide();
                form->usernameEdit->setGeometry(30, 275, 274, 37);
                form->LabelEnterYourName->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_DISPLAY_NAME"));
            }
            form->usernameEdit->setEnabled(true);
            form->usernameEdit->show();
            // Shown on SAML portals too: it is the only way to the SAML road (the browser's sign-in
            // and the join as a registered user), which a hidden link would leave unreachable.
            form->LoginModes->show();
        }
    }
    paintLogged = false;
    ZDControlledWindowWidget::showEvent(event);
    CenterOnScreen(this);
}

void ZDRoomLinkAsGuest::paintEvent(QPaintEvent* event)
{
    ZDControlledWindowWidget::paintEvent(event);
    if (!paintLogged) {
        paintLogged = true;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Room-link screen painted"));
    }
}

void ZDRoomLinkAsGuest::OnLoginModesChanged()
{
    form->LabelWelcome->setText(Tr("APP_STRINGS_ZUR_WELCOME"));
    form->LabelWelcome->setStyleSheet(QLatin1String(kWelcomeStyle));
    if (!linkData->userMode && ZDCustomizationManager::IsSamlAuthentication()) {
        JoinAsSamlUser();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    auto animate = [group](QWidget* widget, int ms, const QRect& from, const QRect& to) {
        auto* animation = new QPropertyAnimation(widget, "geometry");
        animation->setDuration(ms);
        animation->setEasingCurve(QEasingCurve::Linear);
        animation->setStartValue(from);
        animation->setEndValue(to);
        group->addAnimation(animation);
    };
    const QRect welcome(70, 145, 181, 55), enterName(-90, 175, 511, 55), connectAt(30, 325, 273, 34);
    animate(form->LabelWelcome, 97, welcome, welcome);
    animate(form->LabelEnterYourName, 97, enterName, enterName);
    animate(connectButton, 150, connectAt, connectAt);
    if (linkData->userMode) {
        animate(form->usernameEdit, 150, QRect(30, 225, 274, 37), QRect(30, 275, 274, 37));
        animate(form->passwordEdit, 180, QRect(30, 275, 274, 37), QRect(-400, 275, 274, 37));
        form->passwordEdit->hide();
        form->usernameEdit->setText(linkData->loginIdentity);
    } else {
        animate(form->usernameEdit, 150, QRect(30, 275, 274, 37), QRect(30, 225, 274, 37));
        form->passwordEdit->show();
        animate(form->passwordEdit, 180, QRect(-400, 275, 274, 37), QRect(30, 275, 274, 37));
        form->usernameEdit->setText(linkData->userName);
        form->passwordEdit->clear();
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
    linkData->userMode = !linkData->userMode;
    UpdateModeTexts();
    connectButton->setEnabled(InputsComplete());
    OnTextEdited(QString());
}

void ZDRoomLinkAsGuest::onClickedLoginDetails()
{
    linkData->userMode = !linkData->userMode;
}

void ZDRoomLinkAsGuest::JoinAsSamlUser()
{
    const QString address = *ZDCustomizationManager::GetSamlLogoutUrl(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGIN);
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Only a web page goes to the browser; anything else the customization held is refused.
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty()) {
        if (!Opener()(url))
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The browser did not open the sign-in page %1://%2").arg(scheme, url.host()));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Refused to open a sign-in address that is not a web page"));
    }
    auto* join = NewUserJoin();
    join->flag5 = true;
    emit SendRequest(join);
    close();
}

ZDRequestResponseJoinLinkAsUser* ZDRoomLinkAsGuest::NewUserJoin() const
{
    auto* join = new ZDRequestResponseJoinLinkAsUser;
    join->portal = linkData->portalAddress;
    join->roomKey = linkData->roomKey;
    join->userName = form->usernameEdit->text();
    join->password = form->passwordEdit->text();
    join->muteCamera = cameraMuted;
    join->muteMicrophone = micMuted;
    join->muteSpeaker = speakerMuted;
    return join;
}

void ZDRoomLinkAsGuest::JoinInMode(bool withInstantShare)
{
    if (alreadyLoggedIn)
        OnJoinAsUser(withInstantShare, false);
    else if (linkData->userMode)
        OnJoinAsUser(withInstantShare, true);
    else
        OnJoin(withInstantShare);
}

void ZDRoomLinkAsGuest::OnJoinClicked()
{
    JoinInMode(shareCheckBox->isChecked());
}

void ZDRoomLinkAsGuest::OnPressedEnter()
{
    if (InputsComplete()) {
        JoinInMode(false);
        return;
    }
    if (linkData->userMode) {
        if (form->usernameEdit->text().isEmpty())
            form->usernameEdit->setFocus(Qt::OtherFocusReason);
        else
            form->passwordEdit->setFocus(Qt::OtherFocusReason);
    }
}

void ZDRoomLinkAsGuest::OnJoin(bool withInstantShare)
{
    auto* join = new ZDRequestResponseJoinLinkAsGuest;
    join->portal = linkData->portalAddress;
    join->roomKey = linkData->roomKey;
    join->guestName = form->usernameEdit->text();
    join->instantShare = withInstantShare;
    join->muteCamera = cameraMuted;
    join->muteMicrophone = micMuted;
    join->muteSpeaker = speakerMuted;
    emit SendRequest(join);
    close();
}

void ZDRoomLinkAsGuest::OnJoinAsUser(bool withInstantShare, bool waitForLogin)
{
    auto* join = NewUserJoin();
    join->waitForLogin = waitForLogin;
    join->instantShare = withInstantShare;
    emit SendRequest(join);
    // The password stays for a refused sign-in (the screen comes back with it); the next link
    // clears it.
    close();
}

void ZDRoomLinkAsGuest::OnJoinPlusShare() {}

void ZDRoomLinkAsGuest::OnDataChanged()
{
    connectButton->setEnabled(InputsComplete());
}

void ZDRoomLinkAsGuest::OnTextEdited(QString)
{
    if (errorStyled) {
        Restyle(form->usernameEdit, kRestoredInputStyle);
        Restyle(form->passwordEdit, kRestoredInputStyle);
        errorStyled = false;
    }
    FollowPlaceholder(form->usernameEdit);
    FollowPlaceholder(form->passwordEdit);
}

void ZDRoomLinkAsGuest::LoadMutePreferences()
{
    if (ZDCustomizationManager::IsAlwaysUnmute()) {
        cameraMuted = micMuted = speakerMuted = false;
        return;
    }
    cameraMuted = ReadPreference("cameraMute");
    micMuted = ReadPreference("micMute");
    speakerMuted = ReadPreference("speakerMute");
}

ZDImageButton* ZDRoomLinkAsGuest::MakeMuteButton(const char* objectName, void (ZDRoomLinkAsGuest::*slot)())
{
    auto* button = new ZDImageButton(this);
    button->setObjectName(QLatin1String(objectName));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QAbstractButton::clicked, this, slot);
    return button;
}

void ZDRoomLinkAsGuest::UpdateMuteButtons(bool keepFlags)
{
    if (!keepFlags)
        LoadMutePreferences();
    if (!cameraButton) {
        cameraButton = MakeMuteButton("muteCameraButton", &ZDRoomLinkAsGuest::OnClickMuteCamera);
        micButton = MakeMuteButton("muteMicButton", &ZDRoomLinkAsGuest::OnClickMuteMic);
        speakerButton = MakeMuteButton("muteSpeakerButton", &ZDRoomLinkAsGuest::OnClickMuteSpeaker);
    }
    struct Row
    {
        ZDImageButton* button;
        bool muted;
        const char *offStem, *onStem, *offTip, *onTip;
        QRect at;
    };
    const Row rows[] = {
        {cameraButton, cameraMuted, "tb_camera_useroff", "tb_camera_on", "APP_STRINGS_ZUR_CAMERA_OFF_UPON_CONNECTION",
         "APP_STRINGS_ZUR_CAMERA_ON_UPON_CONNECTION", QRect(185, 440, 30, 30)},
        {micButton, micMuted, "tb_mic_user_mute", "tb_mic_on", "APP_STRINGS_ZUR_MIC_OFF_UPON_CONNECTION",
         "APP_STRINGS_ZUR_MIC_ON_UPON_CONNECTION", QRect(225, 440, 30, 30)},
        {speakerButton, speakerMuted, "tb_volume_mute", "tb_volume_on", "APP_STRINGS_ZUR_SPEAKER_OFF_UPON_CONNECTION",
         "APP_STRINGS_ZUR_SPEAKER_ON_UPON_CONNECTION", QRect(265, 440, 34, 30)},
    };
    for (const Row& row : rows) {
        const QString stem = QLatin1String(kMutePath) + QLatin1String(row.muted ? row.offStem : row.onStem);
        row.button->SetImages(stem + QStringLiteral("_reg.png"), stem + QStringLiteral("_press.png"));
        row.button->setToolTip(Tr(row.muted ? row.offTip : row.onTip));
        row.button->setGeometry(row.at);
        row.button->show();
        row.button->update();
    }
}

void ZDRoomLinkAsGuest::OnClickMuteCamera()
{
    cameraMuted = !cameraMuted;
    ZDSettingsWriteValue(QStringLiteral("callPref"), QStringLiteral("cameraMute"), cameraMuted);
    UpdateMuteButtons(true);
}

void ZDRoomLinkAsGuest::OnClickMuteMic()
{
    micMuted = !micMuted;
    ZDSettingsWriteValue(QStringLiteral("callPref"), QStringLiteral("micMute"), micMuted);
    UpdateMuteButtons(true);
}

void ZDRoomLinkAsGuest::OnClickMuteSpeaker()
{
    speakerMuted = !speakerMuted;
    ZDSettingsWriteValue(QStringLiteral("callPref"), QStringLiteral("speakerMute"), speakerMuted);
    UpdateMuteButtons(true);
}

void ZDRoomLinkAsGuest::OnShareCheckboxClicked()
{
    if (shareCheckBox->isChecked()) {
        cameraMuted = micMuted = speakerMuted = true;
        UpdateMuteButtons(true);
    } else {
        UpdateMuteButtons(false);
    }
}

// ----------------------------------------------------------------------------------------------
// Room-link PIN screen

ZDRoomLinkPin::ZDRoomLinkPin(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), form(new Form), pinData(new ZDRoomLinkPinData)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDRoomLinkPin"));
    setFixedSize(355, 155);
    form->horizontalLayout = new QHBoxLayout(this);
    form->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    form->horizontalLayout->setSpacing(0);
    form->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    form->Content_GuestLogin = new QWidget(this);
    form->Content_GuestLogin->setObjectName(QStringLiteral("Content_GuestLogin"));
    form->Content_GuestLogin->setMinimumSize(0, 0);
    form->Content_GuestLogin->setMaximumSize(5000, 5000);
    form->Content_GuestLogin->setStyleSheet(QLatin1String(kContentStyle));
    form->horizontalLayout->addWidget(form->Content_GuestLogin);
    form->pinLabel = new QLabel(form->Content_GuestLogin);
    form->pinLabel->setObjectName(QStringLiteral("pinLabel"));
    form->pinLabel->setGeometry(40, 10, 275, 33);
    form->pinLabel->setTextFormat(Qt::RichText);
    form->pinLabel->setFrameShape(QFrame::NoFrame);
    form->pinLabel->setAlignment(Qt::AlignCenter);
    form->pinLabel->setWordWrap(true);
    form->pinEdit = new ZDFancyGuestPlaceHolderLineEdit(form->Content_GuestLogin);
    form->pinEdit->setObjectName(QStringLiteral("pinEdit"));
    form->pinEdit->setGeometry(40, 50, 274, 37);
    form->pinEdit->setMaxLength(15);
    form->pinEdit->setEchoMode(QLineEdit::Password);
    form->pinEdit->setReadOnly(false);

    auto makeButton = [this](const char* name, const char* text, int x) {
        auto* button = new ZDImageButton(this);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(x, 100, 133, 34);
        button->setText(Tr(text));
        button->SetImages(QStringLiteral(":/images/GuestLogin/login_btn_short.png"),
                          QStringLiteral(":/images/GuestLogin/login_btn_short_tap.png"),
                          QStringLiteral(":/images/GuestLogin/login_btn_short_disabled.png"));
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Avenir(18, 25));
        return button;
    };
    cancelButton = makeButton("cancelButton", "APP_STRINGS_CASWB_CANCEL", 30);
    doneButton = makeButton("doneButton", "APP_STRINGS_ZUR_ROOM_LINK_DONE_BUTTON", 190);
    doneButton->setEnabled(false);

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    form->pinEdit->setStyleSheet(QLatin1String(kInputStyle));
    form->pinEdit->SetPlaceHolderText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN_PLACEHOLDER"));
    form->pinEdit->SetPlaceHolderHintEnabled(true);
    form->pinLabel->setFont(Avenir(18, 25));
    form->pinEdit->setFont(Avenir(18, 25));
    RetranslateWindow();
    setWindowTitle(QStringLiteral("Zivra"));

    connect(doneButton, &QAbstractButton::clicked, this, &ZDRoomLinkPin::OnJoin);
    connect(cancelButton, &QAbstractButton::clicked, this, &ZDRoomLinkPin::OnClose);
    connect(form->pinEdit, &QLineEdit::textEdited, this, &ZDRoomLinkPin::OnTextEdited);
    connect(form->pinEdit, &QLineEdit::returnPressed, this, &ZDRoomLinkPin::OnPressedEnter);
}

ZDRoomLinkPin::~ZDRoomLinkPin()
{
    delete form;
}

void ZDRoomLinkPin::RetranslateWindow()
{
    setWindowTitle(pinData->portalAddress.isEmpty() ? QStringLiteral("Form") : pinData->portalAddress);
    form->pinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN"));
}

void ZDRoomLinkPin::SetRoomLink(const QString& portal, const QString& roomKey, const QString& name, bool guest,
                                QWidget* placement)
{
    setWindowTitle(portal);
    pinData->portalAddress = portal;
    pinData->roomKey = roomKey;
    pinData->name = name;
    pinData->guest = guest;
    if (pinData->firstPrompt) {
        form->pinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN"));
        if (placement) {
            const QRect bounds = ZDSettingsReadValue(placement->objectName(), QStringLiteral("bounds")).toRect();
            if (!bounds.isNull())
                setGeometry(bounds);
        }
    } else {
        form->pinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN"));
        form->pinLabel->setStyleSheet(QStringLiteral("color: red;"));
        errorStyled = true;
        Shake(0);
    }
}

void ZDRoomLinkPin::SetLinkChoices(bool instantShare, bool muteMicrophone, bool muteCamera, bool muteSpeaker)
{
    choices[0] = instantShare;
    choices[1] = muteMicrophone;
    choices[2] = muteCamera;
    choices[3] = muteSpeaker;
}

void ZDRoomLinkPin::showEvent(QShowEvent* event)
{
    ZDControlledWindowWidget::showEvent(event);
    CenterOnScreen(this);
    form->pinEdit->setFocus(Qt::OtherFocusReason);
    form->pinEdit->clear();
    doneButton->setEnabled(false);
}

void ZDRoomLinkPin::OnTextEdited(QString)
{
    if (errorStyled) {
        Restyle(form->pinEdit, kRestoredInputStyle);
        errorStyled = false;
    }
    FollowPlaceholder(form->pinEdit);
    doneButton->setEnabled(!form->pinEdit->text().isEmpty());
}

void ZDRoomLinkPin::OnPressedEnter()
{
    if (!form->pinEdit->text().isEmpty())
        OnJoin();
}

void ZDRoomLinkPin::OnJoin()
{
    pinData->firstPrompt = false;
    ZDRequestResponse* request;
    if (pinData->guest) {
        auto* join = new ZDRequestResponseJoinLinkAsGuest;
        join->portal = pinData->portalAddress;
        join->guestName = pinData->name;
        join->roomKey = pinData->roomKey;
        join->roomPin = form->pinEdit->text();
        join->updateHandled = true;
        join->instantShare = choices[0];
        join->muteMicrophone = choices[1];
        join->muteCamera = choices[2];
        join->muteSpeaker = choices[3];
        request = join;
    } else {
        auto* join = new ZDRequestResponseJoinLinkAsUser;
        join->portal = pinData->portalAddress;
        join->roomKey = pinData->roomKey;
        join->extra = form->pinEdit->text();
        join->userName = pinData->name;
        join->instantShare = choices[0];
        join->muteMicrophone = choices[1];
        join->muteCamera = choices[2];
        join->muteSpeaker = choices[3];
        request = join;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("muteCamera when sending pin=%1").arg(int(choices[2])));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("muteMicrophone =%1").arg(int(choices[1])));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("muteSpeaker =%1").arg(int(choices[3])));
    form->pinEdit->clear();
    emit SendRequest(request);
    close();
}

void ZDRoomLinkPin::OnClose()
{
    pinData->firstPrompt = false;
    if (pinData->guest) {
        auto* reset = new ZDRequestResponseJoinLinkAsGuest;
        reset->resubmitted = 1;
        emit SendRequest(reset);
    }
    form->pinEdit->clear();
    close();
}

// ----------------------------------------------------------------------------------------------
// Room PIN entry dialog

ZDContactPinEntryWindow::ZDContactPinEntryWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), form(new Form)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDContactPinEntryWindow"));
    setFixedSize(374, 210);
    form->horizontalLayout = new QHBoxLayout(this);
    form->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    form->horizontalLayout->setSpacing(0);
    form->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    form->ClientArea = new QWidget(this);
    form->ClientArea->setObjectName(QStringLiteral("ClientArea"));
    form->ClientArea->setMaximumSize(374, 210);
    form->horizontalLayout->addWidget(form->ClientArea);
    QWidget* area = form->ClientArea;

    form->pinMessageLabel = new QLabel(area);
    form->pinMessageLabel->setObjectName(QStringLiteral("pinMessageLabel"));
    form->pinMessageLabel->setGeometry(120, 50, 231, 61);
    QFont arial(QStringLiteral("Arial"), 13);
    arial.setWeight(QFont::Normal);
    arial.setItalic(false);
    form->pinMessageLabel->setFont(arial);
    form->pinMessageLabel->setLayoutDirection(Qt::LeftToRight);
    form->pinMessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->pinMessageLabel->setWordWrap(true);
    form->cancelButton = new QPushButton(area);
    form->cancelButton->setObjectName(QStringLiteral("cancelButton"));
    form->cancelButton->setGeometry(60, 170, 129, 33);
    form->cancelButton->setCursor(Qt::PointingHandCursor);
    form->okButton = new QPushButton(area);
    form->okButton->setObjectName(QStringLiteral("okButton"));
    form->okButton->setGeometry(190, 170, 129, 33);
    form->okButton->setCursor(Qt::PointingHandCursor);
    form->okButton->setFlat(false);
    form->Logo80x80 = new QWidget(area);
    form->Logo80x80->setObjectName(QStringLiteral("Logo80x80"));
    form->Logo80x80->setGeometry(20, 22, 80, 80);
    form->Logo80x80->setStyleSheet(QStringLiteral("background-image: url(%1)").arg(*ZDCustomizationManager::GetImagePath(1)));
    form->lineEdit = new QLineEdit(area);
    form->lineEdit->setObjectName(QStringLiteral("lineEdit"));
    form->lineEdit->setGeometry(110, 120, 171, 22);
    form->lineEdit->setMaxLength(15);
    form->lineEdit->setEchoMode(QLineEdit::Password);
    form->lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    form->roomPinLabel = new QLabel(area);
    form->roomPinLabel->setObjectName(QStringLiteral("roomPinLabel"));
    form->roomPinLabel->setGeometry(120, 100, 231, 20);
    form->roomPinLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    setWindowTitle(Tr("APP_STRINGS_ZUR_ROOM_PIN_REQUIRED"));
    form->pinMessageLabel->setText(QString());
    form->cancelButton->setText(Tr("APP_STRINGS_PDB_CANCEL"));
    form->okButton->setText(Tr("APP_STRINGS_CDB_OK"));
    form->roomPinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_PIN"));

    returnKeyFilter = new ZDLoginScreenReturnKeyHandler(this);
    form->lineEdit->installEventFilter(returnKeyFilter);
    connect(form->okButton, &QPushButton::clicked, this, &ZDContactPinEntryWindow::OnOk);
    connect(form->cancelButton, &QPushButton::clicked, this, &ZDContactPinEntryWindow::OnCancel);
}

ZDContactPinEntryWindow::~ZDContactPinEntryWindow()
{
    if (owned)
        delete request.data();
    delete form;
}

void ZDContactPinEntryWindow::SetRequest(ZDRequestResponseCallJoinInvite* value)
{
    if (owned && request && request != value)
        delete request.data();
    request = value;
    owned = value != nullptr;
    form->lineEdit->clear();
    form->lineEdit->setCursorPosition(0);
    state = 0;
    form->okButton->setEnabled(true);
    const ZDContact* room = value ? value->GetContact(0) : nullptr;
    const QString name = room ? room->GetDisplayName() : QString();
    form->pinMessageLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_PIN_JOINING").arg(QStringLiteral("<strong>"), name.toHtmlEscaped(),
                                                                              QStringLiteral("</strong>")));
    form->roomPinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_PIN"));
    auto red = [](const QString& text) { return QStringLiteral("<span style=\"color:red\">") + text + QStringLiteral("</span>"); };
    switch (value ? value->joinResult : 0) {
    case 1: form->roomPinLabel->setText(red(Tr("APP_STRINGS_ZUR_ROOM_PIN_GENERAL_ERROR"))); break;
    case 2:
        form->roomPinLabel->setText(red(lastPromptRoomId.isEmpty() ? QString() : Tr("APP_STRINGS_ZUR_ROOM_PIN_WRONG_PIN")));
        lastPromptRoomId = room ? room->GetEntityID() : QString();
        break;
    case 3: form->roomPinLabel->setText(red(Tr("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED"))); break;
    default: break;
    }
}

void ZDContactPinEntryWindow::Emit()
{
    ZDRequestResponseCallJoinInvite* out = request;
    owned = false;
    request.clear();
    if (out)
        emit SendRequest(out);
}

void ZDContactPinEntryWindow::OnOk()
{
    if (!request)
        return;
    form->okButton->setEnabled(false);
    state = 1;
    request->action = 4;
    request->roomPin = form->lineEdit->text();
    form->lineEdit->clear();
    Emit();
}

void ZDContactPinEntryWindow::OnReturnKeyPressed()
{
    if (!form->lineEdit->text().isEmpty())
        OnOk();
}

void ZDContactPinEntryWindow::OnCancel()
{
    lastPromptRoomId.clear();
    state = 2;
    close();
}

void ZDContactPinEntryWindow::closeEvent(QCloseEvent* event)
{
    if ((state == 0 || state == 2) && request) {
        request->action = 5;
        Emit();
    }
    ZDControlledWindowWidget::closeEvent(event);
}

void ZDContactPinEntryWindow::ClearErrors()
{
    lastPromptRoomId.clear();
}
