/*
 * Builds the settings and status window in code, fills its pages from answers to requests, and
 * sends the edited values back as one update. RequestPage emits a Carrier with a page number,
 * OnResponse routes the answer to the matching Sync method, and CountPageResponse waits for four
 * answers before ResetChanged records the fields as the baseline. Edits end in OnDataChanged,
 * which compares a fresh key with that baseline and switches Apply, Save and Undo. The form struct
 * holds the widget pointers, so its Build must run before other methods touch them. Widgets belong
 * to their Qt parents, while a received response is freed here unless its sender keeps it.
 */
#include "source/settings/ZDConfigurationWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

#include "ZivraClient.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDLogCollector.h"
#include "source/settings/ZDConfigurationWindowSectionList.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRunAtStartupManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDMessageBox.h"

// One shared object, created on first use. It is handed out by non-const reference, and the timers
// read it each time they start, so a changed delay applies from the next start and not to a timer
// already running.
ZDConfigurationWindowDelays& ZDGetConfigurationWindowDelays()
{
    static ZDConfigurationWindowDelays delays;
    return delays;
}

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

// The name is UTF-8 and is what the list shows. The code travels as the item's user data, is
// matched against the stored language setting without regard to case, and goes through
// ZDLanguageFromCode when the settings are applied.
struct Language
{
    const char* name;
    const char* code;
};

// The order is the row order of the language list, and the change key records the row number. Row
// 0 is also the choice when no language is stored, so English has to stay first for that fallback
// to hold.
constexpr Language kLanguages[] = {
    {"English", "en"},   {"Deutsch", "de"},     {"Español", "es"},     {"Français", "fr"}, {"Italiano", "it"},
    {"日本語", "ja"},    {"한국어", "ko"},      {"Português", "pt"},   {"简体中文", "zh_cn"}, {"Polski", "po"},
    {"Suomi", "fi"},     {"繁體中文", "zh_tw"}, {"ไทย", "th"},         {"Русский", "ru"},  {"Türkçe", "tr"},
    {"Norsk", "no"},     {"Svenska", "sv"},     {"Dansk", "da"},       {"Nederlands", "nl"},
};

// The day this file was compiled (the compiler's "Mmm dd yyyy", which follows SOURCE_DATE_EPOCH
// for a reproducible build), shown as month/day/year.
QString BuildDate()
{
    // The C locale is needed because __DATE__ has English month names. A one-digit day is padded
    // with a second space, as in "Mar  5", and simplified() folds the two into one so that the "d"
    // of the format matches; that day then shows as 03/05 and the year.
    const QDate date = QLocale::c().toDate(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    return date.toString(QStringLiteral("MM/dd/yyyy"));
}

const char* const kHelpLink = "<a href=\"https://support.zivra.example/\">support.zivra.example</a>";
const char* const kPatentLink = "<a href=\"https://www.zivra.example/patents\">www.zivra.example/patents</a>";
const char* const kAttributionAddress = "https://www.zivra.example/open-source";
const char* const kContactBlock =
    "support@zivra.example<br/>+1 555 0100<br/><a href=\"https://www.zivra.example/\">www.zivra.example</a>";

QString Flag(const QAbstractButton* button)
{
    return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// Pads on the left up to the width and, since truncation is off, leaves longer text whole. With
// width 5 and fill 0, "80" becomes "00080"; a text of 120 characters in a field of width 100 stays
// 120 long.
QString Justified(const QString& text, int width, QChar fill)
{
    return text.rightJustified(width, fill, false);
}

// Text that is empty, not a number or out of int range counts as 0, so an empty port field is sent
// and checked as port 0. Surrounding blanks are ignored.
int IntegerOf(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// A port field: up to five digits (the input mask) and at most 65535. The mask hands in its blank
// positions as spaces.
class PortValidator : public QValidator
{
public:
    explicit PortValidator(QObject* parent) : QValidator(parent) {}
    // Runs on each edit; Invalid makes the line edit refuse the keystroke. With 6553 in the field,
    // a further 5 gives 65535 and is taken, while a 6 gives 65536 and is refused.
    State validate(QString& input, int&) const override
    {
        // Works on a copy because the input is passed by reference: removing the blanks from the
        // original would change the field's own text and upset the positions of the mask.
        const QString digits = QString(input).remove(QLatin1Char(' '));
        // An empty field must be acceptable here, or the user could not clear it before typing a
        // new port. Whether an empty port is allowed at all is decided later by AreSettingsValid.
        if (digits.isEmpty())
            return Acceptable;
        bool ok = false;
        const int value = digits.toInt(&ok);
        return ok && value <= 65535 ? Acceptable : Invalid;
    }
};

void SetButtonEnabled(QWidget* widget, bool enabled)
{
    ZDWindowWidget::SetWidgetEnabled(widget, enabled);
}

}  // namespace

// Every widget of the window, by the object names the style sheet selects on.
struct ZDConfigurationWindowForm
{
    QWidget* clientArea;
    QWidget* content;
    QWidget* bottomButtons;
    QListWidget* sectionsList;
    QStackedWidget* sectionPages;
    QPushButton* cancelButton;
    QPushButton* applyButton;
    QPushButton* saveButton;
    QPushButton* undoButton;
    // Status
    QLabel* usingSecureConnection;
    QLabel* currentConferenceInfo;
    QPushButton* showConferenceStatus;
    QPushButton* generateDiagnostics;
    QLabel* currentUserInfo;
    QLabel* usingZivraProxy;
    QLabel* usingWebProxy;
    // Network
    QGroupBox* webProxyCredentialsBox;
    QLabel* webProxyPasswordLabel;
    ZDLineEdit* webProxyPassword;
    ZDLineEdit* webProxyUsername;
    QLabel* webProxyUsernameLabel;
    QGroupBox* webProxyBox;
    QRadioButton* useProxySettingsFromOS;
    QRadioButton* useLocalProxySettings;
    QCheckBox* automaticallyDetect;
    QCheckBox* useAutoConfigScript;
    QCheckBox* useProxyServer;
    ZDLineEdit* wpadUrl;
    ZDLineEdit* proxyAddress;
    ZDLineEdit* proxyPort;
    QLabel* proxyAddressLabel;
    QLabel* proxyPortLabel;
    QGroupBox* networkBox;
    QCheckBox* validateServerCertificate;
    QLabel* mediaPortRangeLabel;
    ZDLineEdit* mediaPortFrom;
    QLabel* toLabel;
    ZDLineEdit* mediaPortTo;
    QLabel* homeServerLabel;
    ZDLineEdit* homeServer;
    QGroupBox* zivraProxyBox;
    QCheckBox* alwaysUseZivraProxy;
    // Devices
    QGroupBox* devicesBox;
    QListWidget* playbackList;
    QLabel* playbackLabel;
    QLabel* recordLabel;
    QListWidget* recordList;
    QLabel* cameraLabel;
    QListWidget* cameraList;
    QPushButton* cameraSetup;
    QCheckBox* autoAdjustMicLevel;
    QCheckBox* echoCancellation;
    QPushButton* restartSpeaker;
    QCheckBox* kioskMode;
    // Video
    QGroupBox* preferencesBox;
    QRadioButton* bestQuality;
    QRadioButton* bestFrameRate;
    QRadioButton* bestResolution;
    QRadioButton* limitedBandwidth;
    QRadioButton* advanced;
    QRadioButton* advanced360;
    QRadioButton* advanced450;
    QRadioButton* advanced720p15;
    QRadioButton* advanced720p30;
    QRadioButton* advanced1080;
    // Options
    QLabel* currentLanguageLabel;
    QCheckBox* showParticipantName;
    QCheckBox* playTone;
    QCheckBox* autoStart;
    QListWidget* languageList;
    QCheckBox* fullScreen;
    QCheckBox* autoAnswer;
    QLabel* ringingDeviceLabel;
    QComboBox* ringingDevice;
    QGroupBox* meetingRoomBox;
    QRadioButton* selectScheduledRoom;
    QRadioButton* selectPersonalRoom;
    QCheckBox* selectScheduledRoomWithPin;
    QLabel* pinLabel;
    QLabel* scheduledRoomLabel;
    QLabel* personalRoomLabel;
    QLabel* meetingRoomTitle;
    // About
    QLabel* buildNumber;
    QLabel* copyright;
    QWidget* aboutLogo;
    QLabel* productLabel;
    QPushButton* checkForUpdates;
    QLabel* dateBuilt;
    QLabel* aboutText;
    // DevicesMac (never shown)
    QWidget* devicesMacPage;
    QCheckBox* kioskMode2;
    QGroupBox* cameraGroup;
    QListWidget* cameraList2;
    QCheckBox* autoAdjustMicLevel2;
    QPushButton* manageOSDevices;
    QCheckBox* echoCancellation2;
    QGroupBox* overrideOutputDevices;
    QListWidget* overrideOutputList;
    QGroupBox* overrideInputDevices;
    QListWidget* overrideInputList;

    // The pointers are read at the moment of the call, so Build may use this list only after it
    // has created all five buttons. The list drives the button group, the layout and the enabling
    // as one, so a new resolution button has to be added here too.
    QList<QRadioButton*> Resolutions() const { return {advanced360, advanced450, advanced720p15, advanced720p30, advanced1080}; }

    void Build(QWidget* window);
    void Retranslate();
};

namespace {

// Creates the widget as a child of the parent, which then owns it, and names it. The name is part
// of the contract with the style sheet and with connectSlotsByName, so changing one can silently
// drop a style or a slot.
template <typename T>
T* Named(QWidget* parent, const char* name)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The page's index is the order of these calls: Status 0, Network 1, Devices 2, Video 3, Options
// 4, About 5, DevicesMac 6. The section list uses its row as the page index, so moving a call
// shows the wrong page for a row.
QWidget* NewPage(QStackedWidget* stack, const char* name)
{
    auto* page = Named<QWidget>(stack, name);
    stack->addWidget(page);
    return page;
}

}  // namespace

// Creates the widgets, then their layouts, the tab order and the first texts. It connects no
// signals, so nothing reacts while the form is half built; the constructor does the wiring
// afterwards.
void ZDConfigurationWindowForm::Build(QWidget* window)
{
    window->setObjectName(QStringLiteral("ZDConfigurationWindow"));
    window->resize(920, 570);
    // The fixed frame: 920 x 570 (a larger minimum than the form's old maximum, so minimum wins).
    window->setFixedSize(920, 570);
    auto* outer = new QHBoxLayout(window);
    outer->setSpacing(1);
    outer->setContentsMargins(0, 0, 0, 0);
    clientArea = Named<QWidget>(window, "ClientArea");
    outer->addWidget(clientArea);
    auto* clientLayout = new QVBoxLayout(clientArea);
    clientLayout->setSpacing(0);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    content = Named<QWidget>(clientArea, "Content");
    content->setMinimumHeight(525);
    bottomButtons = Named<QWidget>(clientArea, "bottomButtons");
    clientLayout->addWidget(content, 1);
    clientLayout->addWidget(bottomButtons);

    auto* sideBar = Named<QWidget>(content, "SideBar");
    // The side bar and the pages are placed by hand inside Content, which has no layout. Both end
    // at 18 + 507 = 525, the minimum height set above, so a lower Content would cut them off. The
    // side bar ends at x = 165, which leaves 9 pixels before the pages start at 174.
    sideBar->setGeometry(18, 18, 147, 507);
    auto* configurationContent = Named<QWidget>(content, "ConfigurationContent");
    configurationContent->setGeometry(174, 18, 733, 507);
    auto* sectionsWidget = Named<QWidget>(sideBar, "SectionsWidget");
    auto* sideLayout = new QVBoxLayout(sideBar);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(sectionsWidget);
    auto* sectionsLayout = new QVBoxLayout(sectionsWidget);
    sectionsLayout->setContentsMargins(3, 3, 3, 3);
    auto* sectionsArea = Named<QFrame>(sectionsWidget, "SectionsArea");
    sectionsArea->setFrameShape(QFrame::NoFrame);
    sectionsLayout->addWidget(sectionsArea);
    auto* areaLayout = new QVBoxLayout(sectionsArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    sectionsList = Named<QListWidget>(sectionsArea, "SectionsList");
    sectionsList->setFrameShape(QFrame::NoFrame);
    areaLayout->addWidget(sectionsList);

    auto* contentLayout = new QVBoxLayout(configurationContent);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    sectionPages = Named<QStackedWidget>(configurationContent, "SectionPages");
    contentLayout->addWidget(sectionPages);

    // Status
    QWidget* status = NewPage(sectionPages, "Status");
    auto* statusLayout = new QVBoxLayout(status);
    currentUserInfo = Named<QLabel>(status, "CurrentUserInfoLabel");
    currentConferenceInfo = Named<QLabel>(status, "CurrentConferenceInfoLabel");
    usingSecureConnection = Named<QLabel>(status, "UsingSecureConnectionLabel");
    usingZivraProxy = Named<QLabel>(status, "UsingZivraProxyLabel");
    usingWebProxy = Named<QLabel>(status, "UsingWebProxyLabel");
    // SyncStatusPage writes strong tags into these two labels, so they are fixed to rich text and
    // don't depend on Qt's guess from the content. Text from outside has to be HTML-escaped before
    // it goes in.
    for (QLabel* label : {currentUserInfo, currentConferenceInfo})
        label->setTextFormat(Qt::RichText);
    currentConferenceInfo->setWordWrap(true);
    showConferenceStatus = Named<QPushButton>(status, "ShowConferenceStatusButton");
    generateDiagnostics = Named<QPushButton>(status, "GenerateDiagnosticsReportButton");
    for (QWidget* w : std::initializer_list<QWidget*>{currentUserInfo, currentConferenceInfo, usingSecureConnection, usingZivraProxy,
                                                      usingWebProxy})
        statusLayout->addWidget(w);
    auto* statusButtons = new QHBoxLayout;
    statusButtons->addWidget(showConferenceStatus);
    statusButtons->addWidget(generateDiagnostics);
    statusButtons->addStretch();
    statusLayout->addLayout(statusButtons);
    statusLayout->addStretch();

    // Network
    QWidget* network = NewPage(sectionPages, "Network");
    auto* networkLayout = new QVBoxLayout(network);
    networkBox = Named<QGroupBox>(network, "NetworkBox");
    auto* networkGrid = new QGridLayout(networkBox);
    homeServerLabel = Named<QLabel>(networkBox, "HomeServerLabel");
    homeServer = Named<ZDLineEdit>(networkBox, "HomeServerEdit");
    // Display only: SyncNetworkPage fills it, and neither the change key nor the update request
    // reads it.
    homeServer->setReadOnly(true);
    networkGrid->addWidget(homeServerLabel, 0, 0);
    networkGrid->addWidget(homeServer, 0, 1);
    validateServerCertificate = Named<QCheckBox>(networkBox, "ValidateServerCertificate");
    networkGrid->addWidget(validateServerCertificate, 1, 0, 1, 2);
    auto* portRow = new QHBoxLayout;
    mediaPortRangeLabel = Named<QLabel>(networkBox, "MediaPortRangeLabel");
    mediaPortFrom = Named<ZDLineEdit>(networkBox, "MediaPortFromEdit");
    toLabel = Named<QLabel>(networkBox, "ToLabel");
    mediaPortTo = Named<ZDLineEdit>(networkBox, "MediaPortToEdit");
    portRow->addWidget(mediaPortRangeLabel);
    portRow->addWidget(mediaPortFrom);
    portRow->addWidget(toLabel);
    portRow->addWidget(mediaPortTo);
    portRow->addStretch();
    networkGrid->addLayout(portRow, 2, 0, 1, 2);
    zivraProxyBox = Named<QGroupBox>(network, "ZivraProxyBox");
    auto* zivraProxyLayout = new QVBoxLayout(zivraProxyBox);
    alwaysUseZivraProxy = Named<QCheckBox>(zivraProxyBox, "AlwaysUseZivraProxy");
    zivraProxyLayout->addWidget(alwaysUseZivraProxy);
    webProxyBox = Named<QGroupBox>(network, "WebProxyBox");
    auto* webProxyGrid = new QGridLayout(webProxyBox);
    // The two radio buttons exclude each other without a button group, because Qt makes radio
    // buttons of the same parent exclusive. Moving one of them to another parent would allow both
    // to be on.
    useProxySettingsFromOS = Named<QRadioButton>(webProxyBox, "UseProxySettingsFromOS");
    useLocalProxySettings = Named<QRadioButton>(webProxyBox, "UseLocalProxySettings");
    automaticallyDetect = Named<QCheckBox>(webProxyBox, "AutomaticallyDetectSettingsBox");
    useAutoConfigScript = Named<QCheckBox>(webProxyBox, "UseAutoConfigScriptBox");
    wpadUrl = Named<ZDLineEdit>(webProxyBox, "WPADURLEdit");
    useProxyServer = Named<QCheckBox>(webProxyBox, "UseProxyServerBox");
    proxyAddressLabel = Named<QLabel>(webProxyBox, "ProxyServerAddressLabel");
    proxyAddress = Named<ZDLineEdit>(webProxyBox, "ProxyServerAddressEdit");
    proxyPortLabel = Named<QLabel>(webProxyBox, "ProxyServerPortLabel");
    proxyPort = Named<ZDLineEdit>(webProxyBox, "ProxyServerPortEdit");
    webProxyGrid->addWidget(useProxySettingsFromOS, 0, 0, 1, 4);
    webProxyGrid->addWidget(useLocalProxySettings, 1, 0, 1, 4);
    webProxyGrid->addWidget(automaticallyDetect, 2, 0, 1, 4);
    webProxyGrid->addWidget(useAutoConfigScript, 3, 0, 1, 2);
    webProxyGrid->addWidget(wpadUrl, 3, 2, 1, 2);
    webProxyGrid->addWidget(useProxyServer, 4, 0, 1, 4);
    webProxyGrid->addWidget(proxyAddressLabel, 5, 0);
    webProxyGrid->addWidget(proxyAddress, 5, 1);
    webProxyGrid->addWidget(proxyPortLabel, 5, 2);
    webProxyGrid->addWidget(proxyPort, 5, 3);
    webProxyCredentialsBox = Named<QGroupBox>(network, "WebProxyCredentialsBox");
    auto* credentialsGrid = new QGridLayout(webProxyCredentialsBox);
    webProxyUsernameLabel = Named<QLabel>(webProxyCredentialsBox, "WebProxyUsernameLabel");
    webProxyUsername = Named<ZDLineEdit>(webProxyCredentialsBox, "WebProxyUsernameEdit");
    webProxyPasswordLabel = Named<QLabel>(webProxyCredentialsBox, "WebProxyPasswordLabel");
    webProxyPassword = Named<ZDLineEdit>(webProxyCredentialsBox, "WebProxyPasswordEdit");
    // The dots shown include the one to three blanks that PadWebProxyPassword appends, so their
    // number is not the length of the password.
    webProxyPassword->setEchoMode(QLineEdit::Password);
    credentialsGrid->addWidget(webProxyUsernameLabel, 0, 0);
    credentialsGrid->addWidget(webProxyUsername, 0, 1);
    credentialsGrid->addWidget(webProxyPasswordLabel, 1, 0);
    credentialsGrid->addWidget(webProxyPassword, 1, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{networkBox, zivraProxyBox, webProxyBox, webProxyCredentialsBox})
        networkLayout->addWidget(w);
    networkLayout->addStretch();
    // Ports: up to five digits, at most 65535.
    for (ZDLineEdit* edit : {mediaPortFrom, mediaPortTo, proxyPort}) {
        // In a Qt input mask a 0 stands for an optional digit, so ports with fewer than five
        // digits, and an empty field, fit as well. The mask limits the length and the validator
        // limits the value.
        edit->setInputMask(QStringLiteral("00000"));
        edit->setValidator(new PortValidator(edit));
    }

    // Devices
    QWidget* devices = NewPage(sectionPages, "Devices");
    auto* devicesLayout = new QVBoxLayout(devices);
    devicesBox = Named<QGroupBox>(devices, "DevicesBox");
    devicesLayout->addWidget(devicesBox);
    auto* devicesGrid = new QGridLayout(devicesBox);
    playbackLabel = Named<QLabel>(devicesBox, "PlaybackLabel");
    playbackList = Named<QListWidget>(devicesBox, "PlaybackDeviceList");
    recordLabel = Named<QLabel>(devicesBox, "RecordDeviceLabel");
    recordList = Named<QListWidget>(devicesBox, "RecordDeviceList");
    cameraLabel = Named<QLabel>(devicesBox, "CameraLabel");
    cameraList = Named<QListWidget>(devicesBox, "CameraDeviceList");
    cameraSetup = Named<QPushButton>(devicesBox, "CameraSetupButton");
    autoAdjustMicLevel = Named<QCheckBox>(devicesBox, "AutoAdjustMicLevelCheckbox");
    echoCancellation = Named<QCheckBox>(devicesBox, "EchoCancellationCheckbox");
    restartSpeaker = Named<QPushButton>(devicesBox, "pushButtonRestartSpeaker");
    kioskMode = Named<QCheckBox>(devicesBox, "KioskModeCheckbox");
    kioskMode->setCheckable(true);
    devicesGrid->addWidget(playbackLabel, 0, 0);
    devicesGrid->addWidget(playbackList, 1, 0);
    devicesGrid->addWidget(recordLabel, 0, 1);
    devicesGrid->addWidget(recordList, 1, 1);
    devicesGrid->addWidget(cameraLabel, 2, 0);
    devicesGrid->addWidget(cameraList, 3, 0);
    auto* deviceOptions = new QVBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{cameraSetup, echoCancellation, autoAdjustMicLevel, restartSpeaker, kioskMode})
        deviceOptions->addWidget(w);
    deviceOptions->addStretch();
    devicesGrid->addLayout(deviceOptions, 3, 1);

    // Video
    QWidget* video = NewPage(sectionPages, "Video");
    auto* videoLayout = new QVBoxLayout(video);
    preferencesBox = Named<QGroupBox>(video, "PreferencesBox");
    videoLayout->addWidget(preferencesBox);
    videoLayout->addStretch();
    auto* preferencesLayout = new QHBoxLayout(preferencesBox);
    auto* qualityOptions = new QVBoxLayout;
    qualityOptions->setObjectName(QStringLiteral("VideoQualityOptions"));
    auto* advancedOptions = new QVBoxLayout;
    advancedOptions->setObjectName(QStringLiteral("advancedOptions"));
    preferencesLayout->addLayout(qualityOptions);
    preferencesLayout->addLayout(advancedOptions);
    bestQuality = Named<QRadioButton>(preferencesBox, "BestQuality");
    bestFrameRate = Named<QRadioButton>(preferencesBox, "BestFrameRate");
    bestResolution = Named<QRadioButton>(preferencesBox, "BestResolution");
    limitedBandwidth = Named<QRadioButton>(preferencesBox, "LimitedBandwidth");
    advanced = Named<QRadioButton>(preferencesBox, "Advanced");
    // All ten radio buttons of this page share one parent, so without explicit groups Qt would
    // treat them as a single exclusive set. This group and the one for the resolutions let one
    // quality and one resolution be checked at the same time.
    auto* qualityGroup = new QButtonGroup(preferencesBox);
    for (QRadioButton* b : {bestQuality, bestFrameRate, bestResolution, limitedBandwidth, advanced}) {
        qualityOptions->addWidget(b);
        qualityGroup->addButton(b);
    }
    qualityOptions->addStretch();
    advanced360 = Named<QRadioButton>(preferencesBox, "Advanced360P30");
    advanced450 = Named<QRadioButton>(preferencesBox, "Advanced450P30");
    advanced720p15 = Named<QRadioButton>(preferencesBox, "Advanced720P15");
    advanced720p30 = Named<QRadioButton>(preferencesBox, "Advanced720P30");
    advanced1080 = Named<QRadioButton>(preferencesBox, "Advanced1080P30");
    auto* resolutionGroup = new QButtonGroup(preferencesBox);
    for (QRadioButton* b : Resolutions()) {
        advancedOptions->addWidget(b);
        resolutionGroup->addButton(b);
    }
    advancedOptions->addStretch();

    // Options
    QWidget* options = NewPage(sectionPages, "Options");
    auto* optionsGrid = new QGridLayout(options);
    currentLanguageLabel = Named<QLabel>(options, "CurrentLanguageLabel");
    languageList = Named<QListWidget>(options, "CurrentLanguageList");
    showParticipantName = Named<QCheckBox>(options, "ShowParticipantNameCheckbox");
    playTone = Named<QCheckBox>(options, "PlayToneCheckbox");
    autoStart = Named<QCheckBox>(options, "AutoStartCheckbox");
    fullScreen = Named<QCheckBox>(options, "FullScreenCheckbox");
    autoAnswer = Named<QCheckBox>(options, "AutoAnswerCallsCheckbox");
    ringingDeviceLabel = Named<QLabel>(options, "RingingDeviceLabel");
    ringingDevice = Named<QComboBox>(options, "RingingDeviceDropDown");
    ringingDevice->setEditable(false);
    optionsGrid->addWidget(currentLanguageLabel, 0, 0);
    optionsGrid->addWidget(languageList, 1, 0, 7, 1);
    // The loop places seven widgets in rows 0 to 6 of column 1 and leaves optionRow at 7. The
    // language list covers rows 1 to 7 of column 0, row 7 takes the spare height, and the
    // meeting-room box goes below in row 8. Another option widget needs a larger row span for the
    // list.
    int optionRow = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{autoStart, autoAnswer, playTone, fullScreen, showParticipantName, ringingDeviceLabel,
                                                      ringingDevice})
        optionsGrid->addWidget(w, optionRow++, 1);
    meetingRoomBox = Named<QGroupBox>(options, "groupBoxScheduledRoom");
    auto* roomGrid = new QGridLayout(meetingRoomBox);
    meetingRoomTitle = Named<QLabel>(meetingRoomBox, "label");
    selectScheduledRoom = Named<QRadioButton>(meetingRoomBox, "selectScheduledRoom");
    scheduledRoomLabel = Named<QLabel>(meetingRoomBox, "label_3");
    selectScheduledRoomWithPin = Named<QCheckBox>(meetingRoomBox, "selectScheduledRoomWithPin");
    pinLabel = Named<QLabel>(meetingRoomBox, "label_2");
    selectPersonalRoom = Named<QRadioButton>(meetingRoomBox, "selectPersonalRoom");
    personalRoomLabel = Named<QLabel>(meetingRoomBox, "label_UseMyRoom");
    for (QLabel* l : {meetingRoomTitle, scheduledRoomLabel, pinLabel, personalRoomLabel})
        l->setWordWrap(true);
    roomGrid->addWidget(meetingRoomTitle, 0, 0, 1, 2);
    roomGrid->addWidget(selectScheduledRoom, 1, 0);
    roomGrid->addWidget(scheduledRoomLabel, 1, 1);
    roomGrid->addWidget(selectScheduledRoomWithPin, 2, 0);
    roomGrid->addWidget(pinLabel, 2, 1);
    roomGrid->addWidget(selectPersonalRoom, 3, 0);
    roomGrid->addWidget(personalRoomLabel, 3, 1);
    optionsGrid->addWidget(meetingRoomBox, optionRow + 1, 0, 1, 2);
    optionsGrid->setRowStretch(optionRow, 1);
    languageList->setMaximumWidth(260);

    // About
    QWidget* about = NewPage(sectionPages, "About");
    auto* aboutLayout = new QGridLayout(about);
    aboutLogo = Named<QWidget>(about, "AboutLogo80x80");
    aboutLogo->setFixedSize(80, 80);
    productLabel = Named<QLabel>(about, "ZivraDesktopProductLabel");
    buildNumber = Named<QLabel>(about, "BuildNumberLabel");
    dateBuilt = Named<QLabel>(about, "DateBuilt");
    copyright = Named<QLabel>(about, "CopyrightLabel");
    checkForUpdates = Named<QPushButton>(about, "CheckForUpdatesButton");
    checkForUpdates->setAccessibleName(QStringLiteral("cancelBtn"));
    aboutText = Named<QLabel>(about, "lblAboutText");
    aboutText->setWordWrap(true);
    aboutText->setOpenExternalLinks(true);
    QFont bold = buildNumber->font();
    bold.setBold(true);
    productLabel->setFont(bold);
    copyright->setFont(bold);
    QFont big = bold;
    big.setPointSize(18);
    buildNumber->setFont(big);
    QFont italic = dateBuilt->font();
    italic.setItalic(true);
    dateBuilt->setFont(italic);
    aboutLayout->addWidget(aboutLogo, 0, 0, 4, 1);
    aboutLayout->addWidget(productLabel, 0, 1);
    aboutLayout->addWidget(buildNumber, 1, 1);
    aboutLayout->addWidget(dateBuilt, 2, 1);
    aboutLayout->addWidget(copyright, 3, 1);
    aboutLayout->addWidget(checkForUpdates, 4, 1, Qt::AlignLeft);
    aboutLayout->addWidget(aboutText, 5, 0, 1, 2);
    aboutLayout->setRowStretch(6, 1);

    // DevicesMac: its controls exist and are connected, the page is never shown.
    devicesMacPage = NewPage(sectionPages, "DevicesMac");
    auto* macLayout = new QVBoxLayout(devicesMacPage);
    kioskMode2 = Named<QCheckBox>(devicesMacPage, "KioskModeCheckbox_2");
    kioskMode2->setCheckable(true);
    cameraGroup = Named<QGroupBox>(devicesMacPage, "cameraGroup");
    cameraList2 = Named<QListWidget>(cameraGroup, "CameraDeviceList_2");
    (new QVBoxLayout(cameraGroup))->addWidget(cameraList2);
    autoAdjustMicLevel2 = Named<QCheckBox>(devicesMacPage, "AutoAdjustMicLevelCheckbox_2");
    manageOSDevices = Named<QPushButton>(devicesMacPage, "ManageOSDEvices");
    echoCancellation2 = Named<QCheckBox>(devicesMacPage, "EchoCancellationCheckbox_2");
    overrideOutputDevices = Named<QGroupBox>(devicesMacPage, "OverrideOutputDevices");
    overrideOutputList = Named<QListWidget>(overrideOutputDevices, "OverrideOutputDevicesList");
    (new QVBoxLayout(overrideOutputDevices))->addWidget(overrideOutputList);
    overrideInputDevices = Named<QGroupBox>(devicesMacPage, "OverrideInputDevices");
    overrideInputList = Named<QListWidget>(overrideInputDevices, "OverrideInputDevicesList");
    (new QVBoxLayout(overrideInputDevices))->addWidget(overrideInputList);
    for (QWidget* w : std::initializer_list<QWidget*>{kioskMode2, cameraGroup, autoAdjustMicLevel2, manageOSDevices, echoCancellation2,
                                                      overrideOutputDevices, overrideInputDevices})
        macLayout->addWidget(w);

    // Bottom buttons
    auto* buttonsLayout = new QHBoxLayout(bottomButtons);
    buttonsLayout->setContentsMargins(18, 6, 18, 12);
    cancelButton = Named<QPushButton>(bottomButtons, "ConfigCancelButton");
    applyButton = Named<QPushButton>(bottomButtons, "ConfigApplyButton");
    saveButton = Named<QPushButton>(bottomButtons, "ConfigSaveButton");
    undoButton = Named<QPushButton>(bottomButtons, "UndoButton");
    buttonsLayout->addWidget(undoButton);
    buttonsLayout->addStretch();
    for (QPushButton* b : {cancelButton, applyButton, saveButton}) {
        buttonsLayout->addWidget(b);
    }
    for (QPushButton* b : {cancelButton, applyButton, saveButton, undoButton})
        b->setAccessibleName(QStringLiteral("cancelBtn"));

    // The order in which the Tab key visits the controls. It differs from the order of creation,
    // which would be Qt's default, and starts with Apply, Save and Cancel.
    const QList<QWidget*> tabOrder = {applyButton, saveButton, cancelButton, sectionsList, showConferenceStatus, generateDiagnostics,
                                      homeServer, validateServerCertificate, mediaPortFrom, mediaPortTo, alwaysUseZivraProxy,
                                      useProxySettingsFromOS, useLocalProxySettings, automaticallyDetect, useAutoConfigScript, wpadUrl,
                                      useProxyServer, proxyAddress, proxyPort, webProxyUsername, webProxyPassword, playbackList,
                                      recordList, cameraList, cameraSetup, echoCancellation, autoAdjustMicLevel, bestQuality,
                                      bestFrameRate, bestResolution, limitedBandwidth, advanced, advanced450, advanced720p15,
                                      advanced720p30, languageList, ringingDevice, autoStart, autoAnswer, playTone, fullScreen,
                                      showParticipantName};
    // Each call puts the second widget right after the first in the focus chain, so the pairs must
    // be set from front to back. Starting at 1 lets the pair i - 1 and i begin with the first two
    // entries.
    for (int i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Has to come after the last widget is created, since the text table reads nearly all of the
    // form's pointers.
    Retranslate();
    // Leaves the About page on top for the moment; the constructor selects section row 0
    // afterwards, and the page follows that row.
    sectionPages->setCurrentIndex(5);
}

// Sets the texts from scratch and can be called again after a language change. It also puts
// placeholders into the status and About labels, so a caller on a live window has to refill those,
// as HandleLanguageChanged does.
void ZDConfigurationWindowForm::Retranslate()
{
    // One row of the table: the widget, its translation key and the English text given to Tr along
    // with it. Keeping both in one place means that the first build and a later language change
    // use the same strings.
    struct Text
    {
        QWidget* widget;
        const char* key;
        const char* english;
    };
    const Text texts[] = {
        {cancelButton, "APP_STRINGS_CASWB_CANCEL", "Cancel"},
        {applyButton, "APP_STRINGS_CASWB_APPLY", "Apply"},
        {saveButton, "APP_STRINGS_CASWB_SAVE", "Save"},
        {undoButton, "APP_STRINGS_ZUR_UNDO_BUTTON", "Undo"},
        {showConferenceStatus, "APP_STRINGS_CASWSTB_SHOW_CONFERENCE_STATUS", "Show Conference Status"},
        {generateDiagnostics, "APP_STRINGS_CASWSTB_GENERATE_DIAGNOSTICS_REPORT", "Generate Diagnostics Report"},
        {webProxyCredentialsBox, "APP_STRINGS_ZUR_CONFIGURATION_STRING_WEB_PROXY_CREDENTIALS", "Web Proxy Credentials:"},
        {webProxyPasswordLabel, "APP_STRINGS_CASWNT_PASSWORD", "Password:"},
        {webProxyUsernameLabel, "APP_STRINGS_CASWNT_USERNAME", "Username:"},
        {webProxyBox, "APP_STRINGS_CASWNT_WEB_PROXY", "Web Proxy:"},
        {useProxySettingsFromOS, "APP_STRINGS_CASWNT_WEB_PROXY_FROM_OS", "Use settings from operating system"},
        {useLocalProxySettings, "APP_STRINGS_CASWNT_WEB_PROXY_LOCAL", "Use the following settings"},
        {automaticallyDetect, "APP_STRINGS_CASWNT_WEB_PROXY_AUTO_DETECT", "Automatically detect settings"},
        {useAutoConfigScript, "APP_STRINGS_CASWNT_WEB_PROXY_CONFIG_SCRIPT", "Use automatic configuration script"},
        {useProxyServer, "APP_STRINGS_CASWNT_WEB_PROXY_MANUAL_PROXY_SERVER", "Use proxy server"},
        {proxyAddressLabel, "APP_STRINGS_CASWNT_ADDRESS", "Address:"},
        {proxyPortLabel, "APP_STRINGS_CASWNT_PORT", "Port:"},
        {networkBox, "APP_STRINGS_ZUR_LOGIN_CONFERENCING_SERVER", "ZivraPortal:"},
        {validateServerCertificate, "APP_STRINGS_CASWNT_VALIDATE_SERVER_CERTIFICATE", "Validate Server Certificate"},
        {mediaPortRangeLabel, "APP_STRINGS_CASWNT_MEDIA_PORT_RANGE", "Media Port Range:"},
        {toLabel, "APP_STRINGS_CASWNT_TO", "to"},
        {homeServerLabel, "APP_STRINGS_CASWNT_HOME_SERVER", "Home Server:"},
        {zivraProxyBox, "ZivraProxy:", "ZivraProxy:"},
        {alwaysUseZivraProxy, "APP_STRINGS_CASWNT_ALWAYS_USE_PROXY", "Always use ZivraProxy"},
        {devicesBox, "APP_STRINGS_CASWT_DEVICES", "Devices"},
        {playbackLabel, "APP_STRINGS_ZUR_CONFIGURATION_STRING_PLAYBACK", "Speaker"},
        {recordLabel, "APP_STRINGS_ZUR_CONFIGURATION_STRING_RECORD", "Microphone"},
        {cameraLabel, "APP_STRINGS_CD_CAMERA", "Camera"},
        {cameraSetup, "APP_STRINGS_CASWVTB_SETUP", "Setup"},
        {autoAdjustMicLevel, "APP_STRINGS_CASWAT_MIC_GAIN_CONTROL", "Auto Adjust Microphone Level"},
        {echoCancellation, "APP_STRINGS_CASWAT_ECHO_CANCELLATION", "Echo Cancellation"},
        {restartSpeaker, "APP_STRINGS_ZUR_RESTART_SPEAKER", "Restart Speaker"},
        {kioskMode, "Kiosk Mode", "Kiosk Mode"},
        {preferencesBox, "APP_STRINGS_CASWVT_VIDEO_PREFERENCES", "Video Preferences"},
        {bestQuality, "APP_STRINGS_CASWVT_BEST_QUALITY", "Best Quality (recommended)"},
        {bestFrameRate, "APP_STRINGS_CASWVT_BEST_SPEED", "Best Frame Rate"},
        {bestResolution, "APP_STRINGS_CASWVT_BEST_RESOLUTION", "Best Resolution"},
        {limitedBandwidth, "APP_STRINGS_CASWVT_LIMITED_BANDWIDTH", "Limited Bandwidth"},
        {advanced, "APP_STRINGS_CASWVT_ADVANCED", "Advanced"},
        {advanced360, "360p30", "360p30"},
        {advanced450, "450p30", "450p30"},
        {advanced720p15, "720p15", "720p15"},
        {advanced720p30, "720p30", "720p30"},
        {advanced1080, "1080p30", "1080p30"},
        {currentLanguageLabel, "APP_STRINGS_CASWOT_CURRENT_LANGUAGE", "Current Language"},
        {showParticipantName, "APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME", "Show Participant Names"},
        {playTone, "APP_STRINGS_CASWOT_PLAY_TONE", "Play a tone when participants join/leave"},
        {autoStart, "APP_STRINGS_CASWOT_START_WITH_WINDOWS", "Start ZivraDesktop on login"},
        {fullScreen, "APP_STRINGS_CASWOT_FULL_SCREEN", "Start Conference in Full Screen"},
        {autoAnswer, "APP_STRINGS_CASWOT_AUTO_ANSWER", "Auto Answer Enabled"},
        {ringingDeviceLabel, "APP_STRINGS_CD_RING_TONE_DEVICE", "Ringing Device"},
        {pinLabel, "APP_STRINGS_ZUR_ALWAYS_ADD_PIN", "Always add PIN to my meetings"},
        {scheduledRoomLabel, "APP_STRINGS_ZUR_CREATE_SCHEDULED_ROOM_SETTING", "A new room will be created for each meeting invitation"},
        {personalRoomLabel, "APP_STRINGS_ZUR_PERSONAL_MEETING_ROOM_SETTING",
         "Your personal Zivra room information will be used for each meeting invitation"},
        {meetingRoomTitle, "APP_STRINGS_ZUR_SCHEDULE_MEETING_SETTINGS_TITLE",
         "Choose which videoconferencing room for each meeting invite you create"},
        {checkForUpdates, "APP_STRINGS_TIM_CHECK_UPDATES", "Check for Updates"},
        {aboutText, "APP_STRINGS_CASWAT_ENABLE_PATENT_2", nullptr},
        {kioskMode2, "Kiosk Mode", "Kiosk Mode"},
        {cameraGroup, "APP_STRINGS_CD_CAMERA", "Camera"},
        {autoAdjustMicLevel2, "APP_STRINGS_CASWAT_MIC_GAIN_CONTROL", "Auto Adjust Microphone Level"},
        {manageOSDevices, "APP_STRINGS_ZUR_CONFIGURE_AUDIO_DEVICES", "Configure Audio Devices"},
        {echoCancellation2, "APP_STRINGS_CASWAT_ECHO_CANCELLATION", "Echo Cancellation"},
        {overrideOutputDevices, "APP_STRINGS_CD_SPEAKER", "Speaker"},
        {overrideInputDevices, "APP_STRINGS_CD_MICROPHONE", "Microphone"},
    };
    // The setter is picked by the widget's class: QAbstractButton covers push buttons, check boxes
    // and radio buttons, then come labels and group boxes. A widget of another class in the table
    // would be passed over without a message.
    for (const Text& t : texts) {
        const QString text = Tr(t.key, t.english);
        if (auto* button = qobject_cast<QAbstractButton*>(t.widget))
            button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(t.widget))
            label->setText(text);
        else if (auto* box = qobject_cast<QGroupBox*>(t.widget))
            box->setTitle(text);
    }
    usingSecureConnection->setText(QStringLiteral("< Using Secure Connection >"));
    currentConferenceInfo->setText(QStringLiteral("< Current Conference Info >"));
    currentUserInfo->setText(QStringLiteral("< Current User Info >"));
    usingZivraProxy->setText(QStringLiteral("< Using Zivra Proxy >"));
    usingWebProxy->setText(QStringLiteral("< Using Web Proxy >"));
    buildNumber->setText(QStringLiteral("x.x.x (xxxxxxx)"));
    copyright->setText(QStringLiteral("Copyright"));
    productLabel->setText(QStringLiteral("Product"));
    dateBuilt->setText(QStringLiteral("Version:"));
    // These buttons carry no text of their own because separate labels beside them hold the
    // wording; those labels can wrap, which the text of a radio button or a check box can't.
    for (QRadioButton* b : {selectScheduledRoom, selectPersonalRoom})
        b->setText(QString());
    selectScheduledRoomWithPin->setText(QString());
    meetingRoomBox->setTitle(QString());
}

// The order matters: the widgets are built first, then the section list is filled and wired, then
// the controls are connected, and the slots found by name come last. No page data is requested
// here; that happens in showEvent, so a window that was created but not shown has no baseline yet.
ZDConfigurationWindow::ZDConfigurationWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), form(new ZDConfigurationWindowForm), startupEntry(new ZDRunAtStartupManager(this))
{
    form->Build(this);
    // A child of the DevicesMac page with the size that page has now; it doesn't follow later size
    // changes. OnResponse lets mouse events pass through it once a settings update has been
    // answered, and the destructor deletes it first.
    overlay = new QWidget(form->devicesMacPage);
    overlay->setObjectName(QStringLiteral("ZDSpecialEffectParentWidget"));
    overlay->setGeometry(form->devicesMacPage->geometry());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setWindowTitle(Tr("APP_STRINGS_CASW_TITLE", "Configuration and Status"));

    QListWidget* list = form->sectionsList;
    list->setAttribute(Qt::WA_MacShowFocusRect, false);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ZDConfigurationWindowSectionListItem::Build(list);
    list->setItemDelegate(new ZDConfigurationWindowSectionListItemDelegate(list));
    list->setViewMode(QListView::ListMode);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Connected before a row is chosen, so that the change to row 0 below also moves the page
    // stack away from index 5, where Build left it.
    connect(list, &QListWidget::currentRowChanged, this, &ZDConfigurationWindow::OnSectionChanged);
    list->setCurrentRow(0);

    for (QListWidget* other : {form->recordList, form->playbackList, form->cameraList, form->languageList, form->cameraList2,
                               form->overrideInputList, form->overrideOutputList})
        other->setAttribute(Qt::WA_MacShowFocusRect, false);

    // Nothing has been edited yet. From here on OnDataChanged and ResetChanged are the two methods
    // that switch these three buttons.
    for (QPushButton* b : {form->applyButton, form->saveButton, form->undoButton})
        SetButtonEnabled(b, false);
    connect(form->cancelButton, &QPushButton::clicked, this, &QWidget::close);
    connect(form->applyButton, &QPushButton::clicked, this, &ZDConfigurationWindow::OnApplyClicked);
    connect(form->saveButton, &QPushButton::clicked, this, &ZDConfigurationWindow::OnSaveClicked);
    connect(form->undoButton, &QPushButton::clicked, this, &ZDConfigurationWindow::OnUndoClicked);

    // Fills the list before ConnectControls wires it, so adding the items can't start a change
    // check.
    for (const Language& language : kLanguages) {
        auto* item = new QListWidgetItem(QString::fromUtf8(language.name), form->languageList);
        item->setData(Qt::UserRole, QLatin1String(language.code));
    }
    SetBrandedTexts();
    form->ringingDevice->view()->setObjectName(QStringLiteral("RingingDevice"));
    ConnectControls();

    connect(form->showConferenceStatus, &QPushButton::clicked, this, &ZDConfigurationWindow::OnConferenceStatusButton);
    const ZDControllerActionState action = GetActionState();
    // This is the starting state, which needs the plain logged-in portal state and one of five
    // action values. Each later status answer sets the button again, from IsInCall alone.
    SetButtonEnabled(form->showConferenceStatus,
                     GetPortalState() == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN &&
                         (action == 1 || action == 3 || action == 5 || action == 7 || action == 10));

    connect(form->generateDiagnostics, &QPushButton::clicked, this, &ZDConfigurationWindow::OnGenerateDiagnostics);
    // The custom deleter replaces the delete that QSharedPointer would do. With the default one
    // the collector would be freed by the pointer and be subject to deletion by its parent as
    // well.
    logCollector = QSharedPointer<ZDLogCollector>(new ZDLogCollector(this), [](ZDLogCollector* collector) {
        // The window owns it as a child; only a run still going must end before the window does.
        collector->wait();
    });
    connect(logCollector.data(), &ZDLogCollector::SigDiagnosticsComplete, this, &ZDConfigurationWindow::OnDiagnosticsComplete);

    // The check box appears only when the stored value exists and equals 1. When hidden it still
    // takes the value from the network answer and sends it back with the update, so the stored
    // choice isn't lost.
    const QVariant showValidate = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"));
    form->validateServerCertificate->setVisible(showValidate.isValid() && showValidate.toInt() == 1);

    SetButtonEnabled(form->cameraSetup, IsInCall());
    // The three controls stay part of the form although they are hidden. The kiosk box in
    // particular carries the device selection method from the devices answer into the next update
    // request.
    form->restartSpeaker->hide();
    form->kioskMode->hide();
    form->kioskMode2->hide();
    // A null pointer means there is no custom picture, and the logo widget keeps whatever the
    // style sheet gives it.
    if (QSharedPointer<QString> logo = ZDCustomizationManager::GetImagePath(4))
        form->aboutLogo->setStyleSheet(QStringLiteral("background-image: url(%1)").arg(*logo));
    SyncMeetingRoom();
    // Pairs slots named on_, object name, _ and signal with the children of this window, so it
    // must run after the widgets have been created and named. The button name ManageOSDEvices and
    // its slot on_ManageOSDEvices_clicked must keep the same unusual spelling, or the pairing is
    // lost.
    QMetaObject::connectSlotsByName(this);
}

// Releases what Qt's parent and child ownership doesn't cover or must not do too late. The widgets
// and the startup manager are children of the window and go with the base class destructor, after
// this body.
ZDConfigurationWindow::~ZDConfigurationWindow()
{
    delete overlay;
    overlay = nullptr;
    // Runs the deleter given in the constructor, which waits for a running collection to end. This
    // has to happen here, while the collector still exists; the base class destructor deletes it
    // as a child right after.
    logCollector.reset();
    // Frees the struct with the pointers. Nothing may use form after this line, although the
    // widgets live on until the base class destructor runs.
    delete form;
}

QStackedWidget* ZDConfigurationWindow::GetPageStack() const { return form->sectionPages; }
QListWidget* ZDConfigurationWindow::GetSectionList() const { return form->sectionsList; }

// Changing the row already moves the page through OnSectionChanged, but no signal comes when the
// row is the current one. The second call covers that case, so list and page agree afterwards in
// both.
void ZDConfigurationWindow::SetSection(int index)
{
    form->sectionsList->setCurrentRow(index);
    form->sectionPages->setCurrentIndex(index);
}

// Returns the codes in table order, so an index into this list is also a row of the language list.
QStringList ZDConfigurationWindow::LanguageCodes()
{
    QStringList codes;
    for (const Language& language : kLanguages)
        codes << QLatin1String(language.code);
    return codes;
}

// The choice of signal decides what counts as an edit. clicked and textEdited come from the user
// and not from setChecked or setText, so filling a page through those setters doesn't start a
// change check. toggled fires in both cases and is used where other controls must follow the
// state.
void ZDConfigurationWindow::ConnectControls()
{
    ZDConfigurationWindowForm& f = *form;
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             f.useLocalProxySettings, f.useProxySettingsFromOS, f.automaticallyDetect, f.useAutoConfigScript, f.useProxyServer,
             f.validateServerCertificate, f.alwaysUseZivraProxy, f.autoAdjustMicLevel, f.echoCancellation, f.kioskMode,
             f.autoAdjustMicLevel2, f.echoCancellation2, f.bestQuality, f.bestFrameRate, f.bestResolution, f.limitedBandwidth,
             f.advanced, f.advanced360, f.advanced450, f.advanced720p15, f.advanced720p30, f.advanced1080, f.autoStart, f.autoAnswer,
             f.playTone, f.fullScreen, f.showParticipantName, f.selectPersonalRoom, f.selectScheduledRoom, f.selectScheduledRoomWithPin})
        connect(b, &QAbstractButton::clicked, this, &ZDConfigurationWindow::OnDataChanged);
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{f.webProxyUsername, f.mediaPortFrom, f.mediaPortTo, f.wpadUrl, f.proxyAddress,
                                                          f.proxyPort})
        connect(e, &QLineEdit::textEdited, this, &ZDConfigurationWindow::OnDataChanged);
    // The password field has its own pair of slots because its text holds padding blanks that must
    // be taken out on the first edit and put back when the edit ends.
    connect(f.webProxyPassword, &QLineEdit::textEdited, this, &ZDConfigurationWindow::OnWebProxyPasswordChanged);
    connect(f.webProxyPassword, &QLineEdit::editingFinished, this, &ZDConfigurationWindow::OnWebProxyPasswordEditingFinished);
    // These handlers grey out dependent controls. They listen to toggled so that they also run
    // when SyncNetworkPage or SyncVideoPage sets the state, where no click takes place.
    connect(f.useLocalProxySettings, &QAbstractButton::toggled, this, &ZDConfigurationWindow::OnProxyLocalToggled);
    connect(f.useProxySettingsFromOS, &QAbstractButton::toggled, this, &ZDConfigurationWindow::OnProxyOSToggled);
    connect(f.useAutoConfigScript, &QAbstractButton::toggled, this, &ZDConfigurationWindow::OnUseAutomaticConfigurationScriptToggled);
    connect(f.useProxyServer, &QAbstractButton::toggled, this, &ZDConfigurationWindow::OnUseProxyServerToggled);
    connect(f.advanced, &QAbstractButton::toggled, this, &ZDConfigurationWindow::OnVideoAdvancedToggled);
    // A click on an audio device doesn't go straight to OnDataChanged. It first asks for the echo
    // cancellation setting of the new pair, and the change check follows in SyncEchoCancellation
    // when that answer arrives.
    for (QListWidget* l : {f.recordList, f.playbackList, f.overrideInputList, f.overrideOutputList})
        connect(l, &QListWidget::itemClicked, this, &ZDConfigurationWindow::OnDeviceChanged);
    // The camera has no part in the echo cancellation question, so a click on it is checked as a
    // change at once.
    for (QListWidget* l : {f.cameraList, f.cameraList2})
        connect(l, &QListWidget::itemClicked, this, &ZDConfigurationWindow::OnDataChanged);
    // Follows the current item and not the click, so the marks also update when the arrow keys or
    // code change the row.
    for (QListWidget* l : {f.recordList, f.playbackList, f.cameraList, f.cameraList2})
        connect(l, &QListWidget::currentItemChanged, this, &ZDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired);
    for (QCheckBox* b : {f.kioskMode, f.kioskMode2})
        connect(b, &QAbstractButton::clicked, this, &ZDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired);
    connect(f.cameraSetup, &QPushButton::clicked, this, &ZDConfigurationWindow::OnCameraSetupButton);
    connect(f.restartSpeaker, &QPushButton::clicked, this, &ZDConfigurationWindow::OnDeviceRestartSpeaker);
    connect(f.checkForUpdates, &QPushButton::clicked, this, &ZDConfigurationWindow::OnCheckForUpdates);
    for (QRadioButton* b : {f.selectPersonalRoom, f.selectScheduledRoom})
        connect(b, &QAbstractButton::clicked, this, &ZDConfigurationWindow::EnablePinSettingForMeetingRoom);
    // This signal and the next one also fire when code changes the selection, so SyncOptionsPage
    // runs the change check while it fills. The buttons may light up for a moment, until the
    // fields match the baseline again or a new baseline is taken.
    connect(f.ringingDevice, qOverload<int>(&QComboBox::currentIndexChanged), this, &ZDConfigurationWindow::OnDataChanged);
    connect(f.languageList, &QListWidget::currentRowChanged, this, &ZDConfigurationWindow::OnDataChanged);
}

// Sets five texts that Retranslate sets as well, from the same keys. The update request calls it
// again, after a possible language change, so these texts match the language in use by then.
void ZDConfigurationWindow::SetBrandedTexts()
{
    form->networkBox->setTitle(Tr("APP_STRINGS_ZUR_LOGIN_CONFERENCING_SERVER", "ZivraPortal:"));
    form->zivraProxyBox->setTitle(Tr("ZivraProxy:", "ZivraProxy:"));
    form->alwaysUseZivraProxy->setText(Tr("APP_STRINGS_CASWNT_ALWAYS_USE_PROXY", "Always use ZivraProxy"));
    form->autoStart->setText(Tr("APP_STRINGS_CASWOT_START_WITH_WINDOWS", "Start ZivraDesktop on login"));
    form->personalRoomLabel->setText(Tr("APP_STRINGS_ZUR_PERSONAL_MEETING_ROOM_SETTING",
                                        "Your personal Zivra room information will be used for each meeting invitation"));
}

// Both logged-in states count, the plain and the secure one. The meeting-room box, the user line
// and the home server field depend on this test.
bool ZDConfigurationWindow::IsSignedIn() const
{
    return GetPortalState() == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || GetPortalState() == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

bool ZDConfigurationWindow::IsInCall() const { return ZDIsInCallState(GetActionState()); }

// Row and page index are the same number. A row of -1, meaning no selection, leaves the page as it
// is, since QStackedWidget ignores an index that it doesn't have.
void ZDConfigurationWindow::OnSectionChanged(int row)
{
    form->sectionPages->setCurrentIndex(row);
}

// Asks for the five pages from Status to Options each time the window is shown, so it opens with
// stored values and not with those of the last visit. About needs no request because its text is
// built locally. The four answers that count then set a new baseline in CountPageResponse.
void ZDConfigurationWindow::showEvent(QShowEvent* event)
{
    ZDControlledWindowWidget::showEvent(event);
    for (int type = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS; type <= ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS; ++type)
        RequestPage(type);
    SyncAboutPage();
    form->autoStart->setChecked(startupEntry->IsRunAtStartupEnabled());
    SyncMeetingRoom();
}

// The new state isn't taken from the argument: the status fill and the About page ask
// GetPortalState themselves.
void ZDConfigurationWindow::HandlePortalStateChanged(ZDControllerPortalState)
{
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
    SyncAboutPage();
}

// A call that starts or ends changes the conference line, so the status is read again. Camera
// setup depends on the call alone and is switched here without waiting for the answer.
void ZDConfigurationWindow::HandleActionStateChanged(ZDControllerActionState)
{
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
    SetButtonEnabled(form->cameraSetup, IsInCall());
}

// Retranslate has just put placeholders into the status and About labels, so the status request
// and SyncAboutPage have to follow it to bring the real texts back.
void ZDConfigurationWindow::HandleLanguageChanged()
{
    form->Retranslate();
    setWindowTitle(Tr("APP_STRINGS_CASW_TITLE", "Configuration and Status"));
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
    SyncAboutPage();
    // Replaces the text of entry 0 and leaves the others, which are device names and not
    // translated. The index stays the same, so the change check doesn't run. Before the first
    // options answer the box is empty and there is nothing to rename.
    if (form->ringingDevice->count() > 0)
        form->ringingDevice->setItemText(0, Tr("APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE", "Default System Device"));
    const int row = form->sectionsList->currentRow();
    // Rebuilding the list changes its current row on the way. Blocking its signals until the end
    // of the method keeps OnSectionChanged from switching the page under the user; the row noted
    // above is then set again, with 0 standing in for no selection.
    const QSignalBlocker quiet(form->sectionsList);
    ZDConfigurationWindowSectionListItem::Build(form->sectionsList);
    form->sectionsList->setCurrentRow(row < 0 ? 0 : row);
}

// Sends a read request for one page; the answer comes back through OnResponse with the same
// operation number. The argument must be one of the five values from STATUS to OPTIONS, because it
// is also used as the index into the name table.
void ZDConfigurationWindow::RequestPage(int configurationType)
{
    // The names serve the log messages alone. Their order has to follow the request type values,
    // so a new page type needs its name at the matching position.
    static const char* const kNames[] = {"Status", "Network", "Devices", "Video", "Options"};
    const QString name = QLatin1String(kNames[configurationType]);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting %1 Page Data").arg(name));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting Config for %1").arg(name));
    // Ownership leaves this method with the signal: nothing here keeps the pointer or deletes it.
    auto* request = new Carrier;
    request->operation = configurationType;
    emit SendRequest(request);
}

void ZDConfigurationWindow::OnUpdateTimerTick()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Reached OnUpdateTimerTick"));
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
}

// Called by the timer that SyncStatusPage starts when a call has no video resolution yet. The
// answer goes through SyncStatusPage again, which starts the next wait if the value is still 0.
void ZDConfigurationWindow::RequestStatusUpdateIfHDInformationNotAvailableYet()
{
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
}

void ZDConfigurationWindow::OnRefreshDevices()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnRefreshDevices"));
    RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
}

// Entry point for all answers. It picks the handler by type and, for configuration answers, by
// operation, and frees the response at the end unless the sender keeps it. Handlers called from
// here must not hold on to the pointer after they return.
void ZDConfigurationWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL response received"));
        return;
    }
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: {
        // An answer whose type number and class don't agree is not used, but the break still leads
        // to the code at the end that frees it.
        auto* configuration = dynamic_cast<Carrier*>(response);
        if (!configuration)
            break;
        // A failed read (the bridge's or the queue's time-out, status 2) carries no values: the
        // page keeps what it shows, so that an Apply cannot store empty fields over the settings.
        if (configuration->GetStatus() == 2 && configuration->operation >= ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS &&
            configuration->operation <= ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Configuration page %1 could not be read; it keeps its values").arg(configuration->operation));
            // A failed page counts like a filled one; otherwise the total would stay below four
            // and the baseline would not be set. The status page is left out because a successful
            // status answer isn't counted either: it fills no editable field.
            if (configuration->operation != ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS)
                CountPageResponse();
            break;
        }
        switch (configuration->operation) {
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS: SyncStatusPage(*configuration); break;
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
            SyncNetworkPage(*configuration);
            CountPageResponse();
            break;
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES:
            SyncDevicesPage(*configuration);
            CountPageResponse();
            break;
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO:
            SyncVideoPage(*configuration);
            CountPageResponse();
            break;
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            SyncOptionsPage(*configuration);
            CountPageResponse();
            break;
        // These three tell that something about the devices changed. Their own content isn't used;
        // the devices page is requested again, and that answer fills the lists.
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES:
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES:
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED: RequestPage(ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES); break;
        case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET: overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true); break;
        default: break;
        }
        break;
    }
    case ZD_REQUEST_TYPE_ECHO_CANCELLATION:
        // Frees the response itself.
        SyncEchoCancellation(response);
        // Returning here skips the release at the end of the method, which would otherwise delete
        // the same object a second time.
        return;
    case ZD_REQUEST_TYPE_PORTAL_PASSWORD: SyncChangePassword(response); break;
    default: break;
    }
    // The last consumer frees it, unless the sender keeps it for another window.
    if (!response->IsKeptBySender())
        delete response;
}

// The four are Network, Devices, Video and Options. Taking the baseline after the fourth, and not
// after each one, keeps half-filled pages from being compared with it. The total counts answers
// and not different pages, so a repeated devices answer adds one too.
void ZDConfigurationWindow::CountPageResponse()
{
    if (++pageResponseCount >= 4) {
        ResetChanged();
        OnMarkWhereDeviceSelectionIsRequired();
    }
}

// Declares the present field contents to be the unchanged state. It runs when the pages are
// filled, after an update was sent, on Undo, and when the user has edited everything back to the
// baseline.
void ZDConfigurationWindow::ResetChanged()
{
    changed = false;
    for (QPushButton* b : {form->applyButton, form->saveButton, form->undoButton})
        SetButtonEnabled(b, false);
    pageResponseCount = 0;
    // Must be taken after the fields have their final values; a field set after this line would
    // count as an edit at the next check.
    baselineKey = GetConfigurationHashKey();
}

// Compares the whole form and not the single field that sent the signal. Ticking a box and
// clearing it again therefore leads back to the baseline key, and the three buttons go off.
void ZDConfigurationWindow::OnDataChanged()
{
    const QString key = GetConfigurationHashKey();
    if (key == baselineKey) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Strings matched. ResteChanged being called"));
        ResetChanged();
        return;
    }
    changed = true;
    // Apply and Save need valid values. Undo is switched on whatever the result, since it is the
    // way back from an entry that can't be saved.
    const bool valid = AreSettingsValid();
    if (!valid)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Current settings are invalid. Therefore we are disabling save"));
    SetButtonEnabled(form->applyButton, valid);
    SetButtonEnabled(form->saveButton, valid);
    SetButtonEnabled(form->undoButton, true);
}

// Checks that a ticked proxy server has both address and port, that a ticked configuration script
// has an address, and that the media port range is usable. It looks for presence and range and
// doesn't test whether an address can be reached.
bool ZDConfigurationWindow::AreSettingsValid() const
{
    const ZDConfigurationWindowForm& f = *form;
    if (f.useProxyServer->isChecked() && (f.proxyAddress->text().isEmpty() || f.proxyPort->text().isEmpty()))
        return false;
    if (f.useAutoConfigScript->isChecked() && f.wpadUrl->text().isEmpty())
        return false;
    const int from = IntegerOf(f.mediaPortFrom->text());
    const int to = IntegerOf(f.mediaPortTo->text());
    // A start port from 1 to 1024 is refused, while 0, which is also what an empty field gives,
    // passes this part. The end must be at least 6 above the start: for 50000, an end of 50006 is
    // accepted and 50005 is not. With both at 0 the second test fails, as 0 is less than 6.
    return !((from >= 1 && from <= 1024) || to < from + 6);
}

// Despite its name the key is no hash but the field values written one after the other, so equal
// keys mean equal fields. Each control the user can change needs an entry here; one left out could
// be edited without Apply becoming available.
QString ZDConfigurationWindow::GetConfigurationHashKey() const
{
    const ZDConfigurationWindowForm& f = *form;
    const QChar zero(QLatin1Char('0'));
    const QChar space(QLatin1Char(' '));
    QString key;
    key += Flag(f.validateServerCertificate);
    // The fixed width keeps neighbouring values apart. Without it, the ports 12 and 345 would read
    // the same as 123 and 45; padded they are 0001200345 and 0012300045.
    key += Justified(f.mediaPortFrom->text().trimmed(), 5, zero);
    key += Justified(f.mediaPortTo->text().trimmed(), 5, zero);
    for (const QAbstractButton* b : std::initializer_list<const QAbstractButton*>{f.alwaysUseZivraProxy, f.useProxySettingsFromOS,
                                                                                  f.useLocalProxySettings, f.automaticallyDetect,
                                                                                  f.useAutoConfigScript, f.useProxyServer})
        key += Flag(b);
    key += Justified(f.wpadUrl->text(), 100, space);
    key += Justified(f.proxyAddress->text(), 100, space);
    key += Justified(f.proxyPort->text(), 5, zero);
    key += Justified(f.webProxyUsername->text(), 100, space);
    // The key is written to the log below, so a random token stands in for the password. It
    // changes with each edit of the field and each network fill, which is enough to make the key
    // differ. Typing the old password back still counts as a change, since the token is new.
    key += Justified(webProxyPasswordToken, 100, space);
    for (const QAbstractButton* b : std::initializer_list<const QAbstractButton*>{f.selectPersonalRoom, f.selectScheduledRoom,
                                                                                  f.selectScheduledRoomWithPin, f.echoCancellation,
                                                                                  f.autoAdjustMicLevel, f.kioskMode})
        key += Flag(b);
    // Devices enter the key by row and not by name, with -1 for no selection. A refill that moves
    // the chosen device to another row therefore looks like a change until a new baseline is
    // taken.
    for (const QListWidget* l : {f.playbackList, f.recordList, f.cameraList})
        key += Justified(QString::number(l->currentRow()), 48, space);
    for (const QAbstractButton* b : std::initializer_list<const QAbstractButton*>{f.bestQuality, f.bestFrameRate, f.bestResolution,
                                                                                  f.limitedBandwidth, f.advanced, f.advanced360,
                                                                                  f.advanced450, f.advanced720p15, f.advanced720p30,
                                                                                  f.advanced1080})
        key += Flag(b);
    key += Justified(QString::number(f.languageList->currentRow()), 48, space);
    key += Justified(QString::number(f.ringingDevice->currentIndex()), 48, space);
    for (const QAbstractButton* b : std::initializer_list<const QAbstractButton*>{f.autoStart, f.autoAnswer, f.playTone, f.fullScreen,
                                                                                  f.showParticipantName})
        key += Flag(b);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Config Hash: %1").arg(key));
    return key;
}

// Web-proxy password ---------------------------------------------------------------------------

QString ZDConfigurationWindow::PadWebProxyPassword(const QString& password, int* padding)
{
    // bounded(3) gives 0, 1 or 2, so a password gets one to three blanks: "abc" may become "abc"
    // and two blanks, with 2 stored in padding. An empty password gets none, so an empty field
    // still looks empty.
    const int added = password.isEmpty() ? 0 : 1 + int(QRandomGenerator::global()->bounded(3));
    if (padding)
        *padding = added;
    return password + QString(added, QLatin1Char(' '));
}

// Makes a new mark for "the password was set or edited" without using any part of the password
// itself.
void ZDConfigurationWindow::NewWebProxyPasswordToken()
{
    QString token;
    // Twenty letters from A to Y: the random part runs from 0 to 24 and is added to 65, the code
    // of A. They fit the 100 places that the key sets aside for the token.
    for (int i = 0; i < 20; ++i)
        token += QChar(65 + int(QRandomGenerator::global()->bounded(25)));
    webProxyPasswordToken = token;
}

// Gives the password without the blanks the window added. During an edit the padding count is 0
// and the whole text is returned, so blanks typed by the user are kept.
QString ZDConfigurationWindow::WebProxyPasswordAsTyped() const
{
    const QString text = form->webProxyPassword->text();
    // Cuts by the stored count and doesn't trim, because a password may itself end in a blank.
    // With "abc", two added blanks and a count of 2, left(3) gives "abc". The lower limit of 0
    // covers a text shorter than the count.
    return text.left(qMax(0, text.size() - webProxyPasswordPadding));
}

// Works out what the user meant by comparing the new text with the one last shown. This is done
// for the first edit only; the padding count is then 0, and later keystrokes are taken as they
// are.
void ZDConfigurationWindow::OnWebProxyPasswordChanged()
{
    // The first edit after a fill or re-pad: the spaces the window appended are not the user's.
    // A deletion at the end takes characters from the password itself (the user cannot see
    // where it ends); text appended after the padding joins the password.
    if (webProxyPasswordPadding > 0) {
        // The three ways, with "abc" and two blanks shown: one Backspace at the end leaves four
        // characters and gives "ab"; an x typed at the end gives "abcx"; an X typed after the a
        // leaves the blanks at the end, which are cut, and gives "aXbc". A text that fits none of
        // them is taken as typed.
        const QString shown = webProxyPasswordShown;
        const QString now = form->webProxyPassword->text();
        const QString password = shown.left(shown.size() - webProxyPasswordPadding);
        const QString padding(webProxyPasswordPadding, QLatin1Char(' '));
        QString result = now;
        if (now.size() < shown.size() && shown.startsWith(now))
            result = password.left(qMax(0, password.size() - (shown.size() - now.size())));
        else if (now.startsWith(shown))
            result = password + now.mid(shown.size());
        else if (now.endsWith(padding))
            result = now.left(now.size() - padding.size());
        // Has to be cleared before the next check, or WebProxyPasswordAsTyped would cut characters
        // off a text that no longer carries any padding.
        webProxyPasswordPadding = 0;
        // setText doesn't emit textEdited, so this slot isn't entered again. It does move the
        // cursor to the end, which is why it is left out when the text is already right.
        if (result != now)
            form->webProxyPassword->setText(result);
    }
    webProxyPasswordEdited = true;
    // A new token makes the key differ from the baseline, so OnDataChanged on the next line sees
    // the edit.
    NewWebProxyPasswordToken();
    OnDataChanged();
}

void ZDConfigurationWindow::OnWebProxyPasswordEditingFinished()
{
    // Only a field the user edited is re-padded; a field that merely lost focus keeps the
    // stored password and its padding.
    if (webProxyPasswordEdited) {
        // Clearing the flag first means that leaving the field again without another edit doesn't
        // pad it a second time.
        webProxyPasswordEdited = false;
        // The count is still 0 here if the field was edited, so the full text is taken as the
        // password and gets fresh padding. Text and count are stored together because the next
        // edit is judged against both. The token stays the same, so the padding alone isn't seen
        // as a change.
        webProxyPasswordShown = PadWebProxyPassword(WebProxyPasswordAsTyped(), &webProxyPasswordPadding);
        form->webProxyPassword->setText(webProxyPasswordShown);
    }
    OnDataChanged();
}

// Page fills ----------------------------------------------------------------------------------

void ZDConfigurationWindow::SyncStatusPage(const Carrier& r)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update status"));
    ZDConfigurationWindowForm& f = *form;
    // Sign-in and call state are read from the window's current state and not from the answer. The
    // answer supplies the details that are shown for that state.
    const bool signedIn = IsSignedIn();
    const bool inCall = IsInCall();
    // If the user is signed in but the answer has no user name, the label keeps its text. The name
    // is escaped because the label shows rich text, where a character such as < would otherwise be
    // read as markup.
    if (!signedIn)
        f.currentUserInfo->setText(Tr("APP_STRINGS_CASWST_NOT_SIGNED_IN", "Not logged in"));
    else if (!r.currentUser.isEmpty())
        f.currentUserInfo->setText(Tr("APP_STRINGS_CASWNT_USERNAME", "Username:") + QStringLiteral("<strong>") + r.currentUser.toHtmlEscaped() +
                                   QStringLiteral("</strong>"));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Status - actionState = (%1) and CurrentConferenceType = (%2)")
                             .arg(int(GetActionState()))
                             .arg(r.conferenceDisplayKind));
    // Kind 1 shows the title by itself, 2 a call to it and 3 a call from it. Another value that
    // isn't 0 leaves the title part empty, and the rest of the line is still shown. Kind 0 counts
    // as not being in a conference.
    if (inCall && r.conferenceDisplayKind != 0) {
        const QString title = r.conferenceDisplayText.toHtmlEscaped();
        QString c;
        switch (r.conferenceDisplayKind) {
        case 1: c = title; break;
        case 2:
            // The overload with several strings fills all the places in one pass. With chained
            // single calls, a title that contains something like %2 would itself be filled in.
            c = Tr("APP_STRINGS_ZUR_CONFIGURATION_STRING_CALL_TO", "Call to %1 %2 %3").arg(QStringLiteral("<strong>"), title, QStringLiteral("</strong>"));
            break;
        case 3:
            c = Tr("APP_STRINGS_ZUR_CONFIGURATION_STRING_CALL_FROM", "Call from %1 %2 %3")
                    .arg(QStringLiteral("<strong>"), title, QStringLiteral("</strong>"));
            break;
        default: break;
        }
        // The sentence has nine places so that a translation can wrap each of the three values in
        // a mark before and after. Here each value goes with its tags into the first place of its
        // group, and the other two stay empty.
        const QString text = Tr("APP_STRINGS_ZUR_CONFIGURATION_STRING_IN_CONFERENCE",
                                "In Conference: %1 %2 %3, Using ZivraRouter: %4 %5 %6, Receiving %7 %8 %9 HD")
                            .arg(QStringLiteral("<strong>") + c + QStringLiteral("</Strong>"), QString(), QString(),
                                 QStringLiteral("<strong>") + r.currentRouter.toHtmlEscaped() + QStringLiteral("</strong>"), QString(),
                                 QString(), QStringLiteral("<strong>") + QString::number(double(r.totalVideoResolution)) +
                                                QStringLiteral("</strong>"),
                                 QString(), QString());
        f.currentConferenceInfo->setText(text);
    } else {
        f.currentConferenceInfo->setText(Tr("APP_STRINGS_CASWST_NOT_IN_CONFERENCE", "Not in conference"));
    }
    SetButtonEnabled(f.showConferenceStatus, inCall);
    f.usingZivraProxy->setText(r.usingProxy ? Tr("APP_STRINGS_CASWST_USING_PROXY", "Using ZivraProxy") : QString());
    f.usingWebProxy->setText(r.webProxyActive ? Tr("APP_STRINGS_CASWST_USING_WEB_PROXY", "Using Web Proxy") : QString());
    // Signed out or a value of 0 clears the line; 1 and 2 are the two secure cases, with and
    // without server validation. For another number none of the branches applies, and the label
    // stays as it was.
    if (!signedIn) {
        f.usingSecureConnection->setText(QString());
    } else if (r.secureConnection == 0) {
        f.usingSecureConnection->setText(QString());
    } else if (r.secureConnection == 1) {
        f.usingSecureConnection->setText(Tr("APP_STRINGS_CASWST_USING_SECURE_CONNECTION", "Using secure connection"));
    } else if (r.secureConnection == 2) {
        f.usingSecureConnection->setText(Tr("APP_STRINGS_CASWST_USING_SECURE_CONNECTION_NO_SERVER_VALIDATION",
                                            "Using secure connection. No server validation."));
    }
    // The resolution can still be 0 at the start of a call. In that case the status is asked for
    // again after a delay, and the repeats end when an answer brings another value or the call is
    // over.
    if (inCall && r.totalVideoResolution == 0.0f) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("HD Resolution information not yet availble. Asking for a refresh."));
        // Passing the window as the context object drops the pending call when the window is
        // destroyed, so the slot can't run on a deleted window.
        QTimer::singleShot(ZDGetConfigurationWindowDelays().hdRefreshMs, this,
                           &ZDConfigurationWindow::RequestStatusUpdateIfHDInformationNotAvailableYet);
    }
}

// Fills the network fields with setText and setChecked, which don't run the change check.
// setChecked does send toggled, so the handlers that enable the proxy fields follow the values set
// here.
void ZDConfigurationWindow::SyncNetworkPage(const Carrier& r)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update network page"));
    ZDConfigurationWindowForm& f = *form;
    // The address is shown while signed in; otherwise a fixed word takes its place. Since the
    // field is read-only and isn't sent back, that word can't end up in the settings.
    f.homeServer->setText(IsSignedIn() ? r.serverAddress : QStringLiteral("Offline"));
    f.mediaPortFrom->setText(QString::number(r.mediaLowPort).trimmed());
    f.mediaPortTo->setText(QString::number(r.mediaHighPort).trimmed());
    f.validateServerCertificate->setChecked(r.validateServerCertificate);
    f.alwaysUseZivraProxy->setChecked(r.alwaysUseZivraProxy);
    // Checks the button that should be on and doesn't uncheck the other: in an exclusive pair Qt
    // refuses to uncheck the active button and turns it off by itself when its partner is checked.
    if (r.useProxySettingsFromOS)
        f.useProxySettingsFromOS->setChecked(true);
    else
        f.useLocalProxySettings->setChecked(true);
    f.webProxyUsername->setText(r.webProxyUserName);
    // Sets the shown text and the padding count together and marks the field as not edited, so
    // that losing the focus leaves the stored password alone and the next edit is compared with
    // this text.
    webProxyPasswordShown = PadWebProxyPassword(r.webProxyPassword, &webProxyPasswordPadding);
    webProxyPasswordEdited = false;
    f.webProxyPassword->setText(webProxyPasswordShown);
    NewWebProxyPasswordToken();
    f.proxyAddress->setText(r.proxyServerAddress);
    f.proxyPort->setText(QString::number(r.proxyServerPort));
    f.wpadUrl->setText(r.autoConfigScriptUrl);
    f.automaticallyDetect->setChecked(r.autoDetectProxy);
    f.useAutoConfigScript->setChecked(r.useAutoConfigScript);
    f.useProxyServer->setChecked(r.useProxyServer);
}

// The argument isn't used, so this runs when the button goes on and when it goes off. It still
// ends right because Qt first tells the button that is switched off and then the one that is
// switched on: the handler of the new choice has the last word.
void ZDConfigurationWindow::OnProxyLocalToggled(bool)
{
    ZDConfigurationWindowForm& f = *form;
    for (QWidget* w : std::initializer_list<QWidget*>{f.automaticallyDetect, f.useAutoConfigScript, f.useProxyServer})
        w->setEnabled(true);
    // The fields below a check box come back only if that box is ticked; enabling the group as a
    // whole would open fields that are not in use.
    f.wpadUrl->setEnabled(f.useAutoConfigScript->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{f.proxyAddress, f.proxyPort, f.proxyAddressLabel, f.proxyPortLabel})
        w->setEnabled(f.useProxyServer->isChecked());
}

// Greys out the controls for local proxy settings but leaves their contents, so switching back to
// the local settings shows them again. It relies on the same signal order as OnProxyLocalToggled.
void ZDConfigurationWindow::OnProxyOSToggled(bool)
{
    ZDConfigurationWindowForm& f = *form;
    for (QWidget* w : std::initializer_list<QWidget*>{f.automaticallyDetect, f.useAutoConfigScript, f.useProxyServer, f.wpadUrl,
                                                      f.proxyAddress, f.proxyPort, f.proxyAddressLabel, f.proxyPortLabel})
        w->setEnabled(false);
}

void ZDConfigurationWindow::OnUseAutomaticConfigurationScriptToggled(bool on)
{
    form->wpadUrl->setEnabled(on);
}

void ZDConfigurationWindow::OnUseProxyServerToggled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{form->proxyAddress, form->proxyPort, form->proxyAddressLabel, form->proxyPortLabel})
        w->setEnabled(on);
}

namespace {

// Replaces the rows of a list and selects one. The caller has to update whatever depends on the
// selection, because the list sends no signals during the fill; SyncDevicesPage does so once,
// after all three lists are done.
void FillDeviceList(QListWidget* list, const QVector<ZDDeviceEntry>& entries, int selected)
{
    // clear() and the new selection would otherwise send currentItemChanged, and the marking slot
    // would see lists that are empty or half filled.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const ZDDeviceEntry& entry : entries) {
        auto* item = new QListWidgetItem(list);
        if (entry.recommended) {
            item->setIcon(QIcon(QStringLiteral(":/images/deviceRecommendation.png")));
            item->setText(entry.name + QLatin1Char(' ') + Tr("APP_STRINGS_CASWAT_RECOMMENDED", "(Preferred)"));
        } else {
            item->setText(entry.name);
        }
        // Keeps the flag apart from the visible text. RecommendedDeviceName reads it from here and
        // so doesn't have to search for the translated suffix.
        item->setData(Qt::UserRole, entry.recommended);
    }
    // An index outside the list, such as -1 or one of an unplugged device, means no selection.
    // With three entries, 0 to 2 are selected and 3 gives -1.
    list->setCurrentRow(selected >= 0 && selected < list->count() ? selected : -1);
    if (selected < 0 || selected >= list->count())
        list->setCurrentItem(nullptr);
}

}  // namespace

// Besides the first fill this runs each time devices are reported as changed, so it sets the
// selection from the answer and not from what the user had marked before.
void ZDConfigurationWindow::SyncDevicesPage(const Carrier& r)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update devices page"));
    ZDConfigurationWindowForm& f = *form;
    f.recordList->setViewMode(QListView::ListMode);
    f.echoCancellation->setChecked(r.echoCancellation);
    f.echoCancellation->setEnabled(true);
    f.autoAdjustMicLevel->setChecked(r.autoGainControl);
    FillDeviceList(f.recordList, r.GetMicrophones(), r.selectedMicrophone);
    FillDeviceList(f.playbackList, r.GetSpeakers(), r.selectedSpeaker);
    FillDeviceList(f.cameraList, r.GetCameras(), r.selectedCamera);
    // What the lists hold now, so that a device that came or went can be traced in the log.
    const auto names = [](const QVector<ZDDeviceEntry>& entries) {
        QStringList out;
        for (const ZDDeviceEntry& entry : entries)
            out << entry.name;
        return out.join(QLatin1String(" | "));
    };
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Devices page: microphones [%1] speakers [%2] cameras [%3]")
                             .arg(names(r.GetMicrophones()), names(r.GetSpeakers()), names(r.GetCameras())));
    SetButtonEnabled(f.cameraSetup, IsInCall());
    // The method value 2 stands for the checked box, and the update request writes 2 back when it
    // is checked. The box is hidden, so this line and the update are what carry the setting.
    f.kioskMode->setChecked(r.deviceSelectionMethod == 2);
    // The box can be used only if microphone, speaker and camera all have a selected row. It has
    // to come after the three fills, as it reads their results.
    f.kioskMode->setEnabled(f.recordList->currentRow() >= 0 && f.playbackList->currentRow() >= 0 && f.cameraList->currentRow() >= 0);
    OnMarkWhereDeviceSelectionIsRequired();
}

// Shows the state of the three device lists through their object names, on which the style sheet
// selects. Looking a list up by name can therefore fail while a suffix is on; code should use the
// pointers in the form.
void ZDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired()
{
    struct Mark
    {
        QListWidget* list;
        const char* name;
    };
    const Mark marks[] = {{form->recordList, "RecordDeviceList"}, {form->cameraList, "CameraDeviceList"}, {form->playbackList, "PlaybackDeviceList"}};
    for (const Mark& m : marks) {
        // Starts from the plain name each time, so suffixes don't pile up. A missing selection
        // comes before kiosk mode: a list without a current row becomes RecordDeviceListBad even
        // when the kiosk box is checked.
        QString name = QLatin1String(m.name);
        if (m.list->currentRow() < 0)
            name += QStringLiteral("Bad");
        else if (form->kioskMode->isChecked())
            name += QStringLiteral("Kiosk");
        // Skips lists whose name is already right, since applying a style again costs time and
        // this slot runs at every change of selection.
        if (m.list->objectName() != name) {
            m.list->setObjectName(name);
            // Qt doesn't look at the style sheet rules again when an object name changes. Taking
            // the style off and putting it on makes the rule for the new name apply.
            style()->unpolish(m.list);
            style()->polish(m.list);
        }
    }
}

void ZDConfigurationWindow::SyncVideoPage(const Carrier& r)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update Video page"));
    ZDConfigurationWindowForm& f = *form;
    // The quality buttons form an exclusive group, in which Qt refuses to uncheck the active
    // button. A false value thus has no effect on that one by itself. Going from Best Quality to
    // Limited Bandwidth, the first call does nothing and the fourth unchecks it.
    f.bestQuality->setChecked(r.bestQuality);
    f.bestFrameRate->setChecked(r.bestFrameRate);
    f.bestResolution->setChecked(r.bestResolution);
    f.limitedBandwidth->setChecked(r.limitedBandwidth);
    f.advanced360->setChecked(r.advanced360p30);
    f.advanced450->setChecked(r.advanced450p30);
    f.advanced720p15->setChecked(r.advanced720p15);
    f.advanced720p30->setChecked(r.advanced720p30);
    f.advanced1080->setChecked(r.advanced1080p30);
    // No separate flag for Advanced is read: it is on when at least one of the five resolutions is
    // set. The update request does the reverse and sends a resolution only while Advanced is
    // checked.
    if (r.advanced360p30 || r.advanced450p30 || r.advanced720p15 || r.advanced720p30 || r.advanced1080p30) {
        f.advanced->setChecked(true);
        for (QRadioButton* b : f.Resolutions())
            b->setEnabled(true);
    } else {
        // Unchecking one button of an exclusive group takes the group's exclusivity off for it.
        f.advanced->setAutoExclusive(false);
        f.advanced->setChecked(false);
        f.advanced->setAutoExclusive(true);
        // Gives the resolutions a default, so that turning Advanced on later finds one of them
        // checked. Without it, all five could go out as false, which reads back as Advanced being
        // off.
        f.advanced360->setChecked(true);
        // Called by hand because toggled is sent only when the state changes. If Advanced was off
        // before, no signal comes, and the resolution buttons would stay enabled.
        OnVideoAdvancedToggled(false);
    }
}

void ZDConfigurationWindow::OnVideoAdvancedToggled(bool on)
{
    for (QRadioButton* b : form->Resolutions())
        b->setEnabled(on);
}

// Brings together three sources: the language comes from the local settings, the start at login
// from the startup manager, and the rest from the answer.
void ZDConfigurationWindow::SyncOptionsPage(const Carrier& r)
{
    ZDConfigurationWindowForm& f = *form;
    const QString code = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("language")).toString();
    if (code.isEmpty()) {
        f.languageList->setCurrentRow(0);
    } else {
        // If the stored code isn't in the table, no row is chosen and the earlier selection stays.
        // The comparison ignores case, so ZH_CN finds the row of zh_cn.
        for (int row = 0; row < int(std::size(kLanguages)); ++row) {
            if (code.compare(QLatin1String(kLanguages[row].code), Qt::CaseInsensitive) == 0) {
                f.languageList->setCurrentRow(row);
                break;
            }
        }
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update Options page"));
    f.autoStart->setChecked(startupEntry->IsRunAtStartupEnabled());
    f.autoAnswer->setChecked(r.autoAnswer);
    f.playTone->setChecked(r.entryTone);
    f.showParticipantName->setChecked(r.showParticipantName);
    f.fullScreen->setChecked(r.fullScreenVideo);
    // There is no control for this value. It is kept so that the next update can send it back as
    // it was; without that, saving any other option would overwrite it.
    alwaysDisplayToolbar = r.toolbarInFullScreen;
    SyncMeetingRoom();
    // Emptying and refilling the box sends index changes that run the change check. The right
    // entry is chosen in the last line, so the last check sees the complete state.
    f.ringingDevice->clear();
    f.ringingDevice->insertItem(0, Tr("APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE", "Default System Device"));
    const QVector<ZDDeviceEntry> ring = r.GetRingtoneDevices();
    // Index 0 is the system default, so device i sits at i + 1. If the list holds two devices and
    // the stored name is that of the second, i is 1 and entry 2 is chosen. An empty or unknown
    // name leaves the default.
    int current = 0;
    for (int i = 0; i < ring.size(); ++i) {
        f.ringingDevice->addItem(ring[i].name);
        if (!r.ringtoneDevice.isEmpty() && ring[i].name.compare(r.ringtoneDevice, Qt::CaseInsensitive) == 0)
            current = i + 1;
    }
    f.ringingDevice->setCurrentIndex(current);
}

// Meeting room --------------------------------------------------------------------------------

void ZDConfigurationWindow::DisableMeetingRoom()
{
    // Puts the three buttons into a neutral state in which none is checked. Code that wants one of
    // them on after this has to make it checkable first, as SyncMeetingRoom does for the personal
    // room.
    form->meetingRoomBox->hide();
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{form->selectPersonalRoom, form->selectScheduledRoomWithPin,
                                                                      form->selectScheduledRoom}) {
        b->setEnabled(false);
        // Exclusivity has to go off before the uncheck, since Qt refuses to uncheck the active
        // button of an exclusive set. Unchecking comes before checkable is taken away because
        // setChecked has no effect on a button that isn't checkable.
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setCheckable(false);
    }
}

// Brings the box back with nothing chosen; the caller then checks the button that fits the stored
// type.
void ZDConfigurationWindow::EnableMeetingRoom()
{
    // Has to be first: DisableMeetingRoom or the PIN rule may have left a button that can't be
    // checked, and such a button ignores setChecked.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{form->selectPersonalRoom, form->selectScheduledRoomWithPin,
                                                                      form->selectScheduledRoom})
        b->setCheckable(true);
    form->meetingRoomBox->show();
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{form->selectPersonalRoom, form->selectScheduledRoomWithPin,
                                                                      form->selectScheduledRoom}) {
        b->setEnabled(true);
        b->setAutoExclusive(false);
        b->setChecked(false);
    }
    // Exclusivity returns for the two radio buttons, not for the PIN box. All three share one
    // parent, so an exclusive PIN box would join their set, and ticking it would uncheck the
    // scheduled room.
    form->selectPersonalRoom->setAutoExclusive(true);
    form->selectScheduledRoom->setAutoExclusive(true);
}

// Sets the buttons from the stored type: 0 is a scheduled room, 1 a scheduled room with PIN and 2
// the personal room. StoreMeetingRoom writes the same numbers, so the two methods have to be
// changed together.
void ZDConfigurationWindow::SyncMeetingRoom()
{
    if (!IsSignedIn()) {
        DisableMeetingRoom();
        return;
    }
    if (ZDCustomizationManager::IsScheduledRoomEnabledForPortal()) {
        EnableMeetingRoom();
        // A setting that was not stored gives 0 and so selects the scheduled room without PIN.
        const uint type = ZDSettingsReadValue(QString(), QStringLiteral("MeetingRoomType")).toUInt();
        if (type == 1) {
            form->selectScheduledRoomWithPin->setCheckable(true);
            form->selectScheduledRoomWithPin->setChecked(true);
            form->selectScheduledRoom->setChecked(true);
        } else if (type == 2) {
            // The PIN option goes with scheduled rooms alone. It is switched off by hand here
            // because EnablePinSettingForMeetingRoom listens to clicks, and setChecked doesn't
            // cause one.
            form->selectPersonalRoom->setChecked(true);
            form->selectScheduledRoomWithPin->setChecked(false);
            form->selectScheduledRoomWithPin->setCheckable(false);
        } else {
            form->selectScheduledRoom->setChecked(true);
        }
    } else {
        // If the portal has no scheduled rooms, the box is hidden but the personal room is still
        // checked behind it, so the next save stores type 2.
        DisableMeetingRoom();
        form->selectPersonalRoom->setCheckable(true);
        form->selectPersonalRoom->setChecked(true);
    }
}

// Runs on a click on either radio button. The PIN box is unchecked before it is made uncheckable,
// and going back to the scheduled room makes it usable again but doesn't restore the tick.
void ZDConfigurationWindow::EnablePinSettingForMeetingRoom()
{
    if (form->selectPersonalRoom->isChecked()) {
        form->selectScheduledRoomWithPin->setChecked(false);
        form->selectScheduledRoomWithPin->setCheckable(false);
    } else {
        form->selectScheduledRoomWithPin->setCheckable(true);
    }
}

// Turns the buttons into the stored number: scheduled gives 0, scheduled with PIN gives 1, and
// anything else 2. It also brings the PIN box in line with the choice, so box and stored value
// agree afterwards.
void ZDConfigurationWindow::StoreMeetingRoom()
{
    uint type = 2;
    if (form->selectScheduledRoom->isChecked()) {
        type = 0;
        form->selectScheduledRoomWithPin->setCheckable(true);
        if (form->selectScheduledRoomWithPin->isChecked())
            type = 1;
    } else {
        form->selectScheduledRoomWithPin->setChecked(false);
        form->selectScheduledRoomWithPin->setCheckable(false);
    }
    ZDSettingsWriteValue(QString(), QStringLiteral("MeetingRoomType"), type);
}

// About ---------------------------------------------------------------------------------------

void ZDConfigurationWindow::SyncAboutPage()
{
    ZDConfigurationWindowForm& f = *form;
    // The About text is put together from translated pieces and HTML. The pieces are not escaped,
    // so a translation may contain markup, but a literal < in one of them would be read as the
    // start of a tag.
    QString text = QStringLiteral("%1 %2 %3").arg(Tr("APP_STRINGS_CASWAT_ABOUT_TEXT1", ""), Tr("APP_STRINGS_CASWAT_ABOUT_TEXT2", ""),
                                                  Tr("APP_STRINGS_CASWAT_ABOUT_TEXT3", ""));
    text += QLatin1Char(' ') + Tr("APP_STRINGS_CASWAT_ABOUT_TEXT4", "For help, visit %1.").arg(QLatin1String(kHelpLink));
    text += QStringLiteral("<br/><center>") + Tr("APP_STRINGS_ANDROID_ABOUT_VIEWLICENSEAGREEMENT", "View the license agreement") +
            QStringLiteral("</center><br/>");
    QString patent = QStringLiteral("%1<br/><br/>%2")
                         .arg(Tr("APP_STRINGS_CASWAT_ABOUT_PATENT", "Patents: %1").arg(QLatin1String(kPatentLink)),
                              Tr("APP_STRINGS_CASWAT_ABOUT_PATENT2", "Open-source notices: https://www.zivra.example/open-source"));
    // Turns the plain address inside the translated sentence into a link. Both places marked %1
    // receive the address, one as target and one as visible text. A translation without that exact
    // address stays unchanged.
    patent.replace(QLatin1String(kAttributionAddress),
                   QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kAttributionAddress)));
    text += patent + QStringLiteral("<br/><br/>") + QLatin1String(kContactBlock);
    ZD_LOG(ZD_LOG_DEBUG, text);
    f.aboutText->setTextFormat(Qt::RichText);
    f.aboutText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    f.aboutText->setOpenExternalLinks(true);
    f.aboutText->setText(text);
    if (QSharedPointer<QString> product = ZDCustomizationManager::GetProductName())
        f.productLabel->setText(*product);
    f.buildNumber->setText(QStringLiteral("3.6.16 (0002)"));
    f.copyright->setText(QStringLiteral("© 2008-%1 Zivra, Inc. All rights reserved.").arg(QDate::currentDate().year()));
    f.dateBuilt->setText(QStringLiteral("built on ") + BuildDate());
    const int portal = GetPortalState();
    // Compares numbers, so the ranges depend on the order of the portal states: 5 to 8 and 11 to
    // 14 enable the button, while 9 and 10 fall between them. A state inserted into that list
    // would move the limits.
    const bool signedInOrReconnecting = (portal >= 5 && portal <= 8) || (portal >= 11 && portal <= 14);
    SetButtonEnabled(f.checkForUpdates, signedInOrReconnecting);
    // Two separate conditions: the portal state decides whether the button can be pressed, and the
    // customization decides whether it is there at all.
    f.checkForUpdates->setVisible(ZDCustomizationManager::IsCheckForUpgradesEnabled());
}

// Devices: echo cancellation and the recommended device ----------------------------------------

void ZDConfigurationWindow::OnDeviceChanged()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("-=-=-=-=-=-=-=-=-=-=-=-=[ DEVICE CHANGED IN UI ]=-=-=-=-=-=-=-=-=-=-"));
    // Sends the selected rows of microphone and speaker, -1 for none, and leaves the check box
    // alone until the answer comes. The change check waits for that answer too.
    auto* request = new ZDRequestResponseEchoCancellation;
    request->microphoneIndex = form->recordList->currentRow();
    request->speakerIndex = form->playbackList->currentRow();
    emit SendRequest(request);
}

// Takes the setting that belongs to the newly chosen devices, then checks the form for changes,
// which is what enables Apply after a device click. Unlike the other handlers it frees the
// response itself, so the caller must not touch it afterwards.
void ZDConfigurationWindow::SyncEchoCancellation(ZDRequestResponse* response)
{
    if (auto* echo = dynamic_cast<ZDRequestResponseEchoCancellation*>(response)) {
        form->echoCancellation->setChecked(echo->clientSetting);
        form->echoCancellation->setEnabled(true);
        // The microphone level box is checked with each such answer, whatever it showed before. A
        // user who wants it off has to clear it after choosing the device.
        form->autoAdjustMicLevel->setChecked(true);
        OnDataChanged();
    }
    if (!response->IsKeptBySender())
        delete response;
}

// An error code other than 0 is reported in a modal box, and the method goes on when that is
// closed. The response is left to OnResponse, which frees it.
void ZDConfigurationWindow::SyncChangePassword(ZDRequestResponse* response)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data for changed password"));
    if (response->GetErrorCode() != 0) {
        ZDMessageBox box;
        box.SetButtonMode(0);
        box.ShowMessage(QStringLiteral("Error changing password"));
        box.exec();
    }
    OnDataChanged();
}

// Looks for a preferred device the user passed over, first among the microphones and then among
// the speakers. An empty result means there is nothing to suggest.
QString ZDConfigurationWindow::RecommendedDeviceName() const
{
    for (const QListWidget* list : {form->recordList, form->playbackList}) {
        const QListWidgetItem* current = list->currentItem();
        // A list with no selection, or with a preferred device already selected, gives no reason
        // for a hint.
        if (!current || current->data(Qt::UserRole).toBool())
            continue;
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            // The first preferred row wins. With "Desk Mic" selected and "USB Bar (Preferred)"
            // below it, the result is "USB Bar": the suffix that FillDeviceList added is removed
            // through the same translation key.
            if (item->data(Qt::UserRole).toBool())
                return QString(item->text()).remove(Tr("APP_STRINGS_CASWAT_RECOMMENDED", "(Preferred)")).trimmed();
        }
    }
    return QString();
}

namespace {

// The translated sentence marks the place of the name with %s, which QString::arg doesn't know, so
// the mark is changed to %1 before the name goes in.
QString RecommendationText(const QString& name)
{
    return Tr("APP_STRINGS_ADSD_RECOMMENDATION", "%s is a recommended audio device. You selected a different microphone or speaker.")
        .replace(QStringLiteral("%s"), QStringLiteral("%1"))
        .arg(name);
}

}  // namespace

bool ZDConfigurationWindow::ConfirmDeviceSelection()
{
    const QString name = RecommendedDeviceName();
    // With no device to suggest, the user isn't asked and the save goes on.
    if (name.isEmpty())
        return true;
    ZDMessageBox box;
    box.SetButtonMode(1);
    box.ShowMessage(RecommendationText(name) + QLatin1Char(' ') +
                    Tr("APP_STRINGS_ADSD_ALLOW_SELECTION_CHANGE", "Would you like to change your selection?"));
    return box.exec() == 1;
}

// Apply, Save, Undo ---------------------------------------------------------------------------

bool ZDConfigurationWindow::ApplyOrSave(bool showNotice)
{
    // Asked before anything is written, so that a refusal leaves the startup entry, the settings
    // and the stored configuration as they were.
    if (!ConfirmDeviceSelection())
        return false;
    if (showNotice) {
        const QString name = RecommendedDeviceName();
        if (!name.isEmpty()) {
            ZDMessageBox box;
            box.SetButtonMode(0);
            box.ShowMessage(RecommendationText(name));
            box.exec();
        }
    }
    // The start at login is not part of the update request; the startup manager holds it, and
    // showEvent and SyncOptionsPage read it back from there.
    if (form->autoStart->isChecked())
        startupEntry->EnableRunAtStartup();
    else
        startupEntry->DisableRunAtStartup();
    // Written before the options are requested below, because that answer runs SyncMeetingRoom,
    // which reads the stored type. In the other order the buttons could jump back to the old
    // choice.
    StoreMeetingRoom();
    BuildAndSendConfigurationUpdateRequest();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting Config for Options"));
    // Reads the options again after the update, so the page shows what was stored. The order of
    // the two requests matters: a read sent first could bring the old values back.
    auto* options = new Carrier;
    options->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS;
    emit SendRequest(options);
    return true;
}

void ZDConfigurationWindow::OnApplyClicked()
{
    ApplyOrSave(true);
}

// The window closes only after a completed save. If ApplyOrSave returns false it stays open with
// the edits in place.
void ZDConfigurationWindow::OnSaveClicked()
{
    if (ApplyOrSave(false))
        close();
}

// No copy of the old values is kept; undoing means reading the pages again. ResetChanged switches
// the buttons off at once, before the answers have replaced the edited text, and restarts the
// count toward the next baseline.
void ZDConfigurationWindow::OnUndoClicked()
{
    for (int type = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS; type <= ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS; ++type)
        RequestPage(type);
    SyncAboutPage();
    ResetChanged();
}

// Sends the complete configuration and not just the edited fields, so each page has to hold real
// values by then. A new setting needs a line here as well as in its page fill and in the change
// key.
void ZDConfigurationWindow::BuildAndSendConfigurationUpdateRequest()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Reached BuildAndSendConfigurationUpdateRequest"));
    ZDConfigurationWindowForm& f = *form;
    // The language isn't written into the request but announced by a signal, and only if it is
    // known and differs from the current one. With no row selected it stays as it is.
    if (const QListWidgetItem* row = f.languageList->currentItem()) {
        const ZDLanguage language = ZDLanguageFromCode(row->data(Qt::UserRole).toString());
        if (language != ZD_LANGUAGE_NONE && language != GetLanguage())
            emit LanguageChanged(language);
    }
    auto* r = new Carrier;
    r->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
    r->mediaLowPort = IntegerOf(f.mediaPortFrom->text());
    r->mediaHighPort = IntegerOf(f.mediaPortTo->text());
    r->validateServerCertificate = f.validateServerCertificate->isChecked();
    r->alwaysUseZivraProxy = f.alwaysUseZivraProxy->isChecked();
    r->useProxySettingsFromOS = f.useProxySettingsFromOS->isChecked();
    r->webProxyUserName = f.webProxyUsername->text();
    // Takes the text without the added blanks; sending the field's own text would store a password
    // with up to three extra characters.
    r->webProxyPassword = WebProxyPasswordAsTyped();
    r->proxyServerAddress = f.proxyAddress->text();
    r->proxyServerPort = IntegerOf(f.proxyPort->text());
    r->autoConfigScriptUrl = f.wpadUrl->text();
    r->autoDetectProxy = f.automaticallyDetect->isChecked();
    r->useAutoConfigScript = f.useAutoConfigScript->isChecked();
    r->useProxyServer = f.useProxyServer->isChecked();
    // The devices are sent as row numbers of the lists as last filled, with -1 for none. They mean
    // the right device only as long as both sides hold the devices in the same order.
    r->selectedMicrophone = f.recordList->currentRow();
    r->selectedSpeaker = f.playbackList->currentRow();
    r->selectedCamera = f.cameraList->currentRow();
    r->echoCancellation = f.echoCancellation->isChecked();
    r->autoGainControl = f.autoAdjustMicLevel->isChecked();
    // The box the devices fill sets (the other one is never shown, so never reflects the store).
    r->deviceSelectionMethod = f.kioskMode->isChecked() ? 2 : 0;
    r->bestQuality = f.bestQuality->isChecked();
    r->bestFrameRate = f.bestFrameRate->isChecked();
    r->bestResolution = f.bestResolution->isChecked();
    r->limitedBandwidth = f.limitedBandwidth->isChecked();
    // A resolution button stays checked while Advanced is off, and the AND keeps that leftover out
    // of the request. If it went out, the next video fill would take it as a sign that Advanced is
    // on.
    const bool advanced = f.advanced->isChecked();
    r->advanced360p30 = advanced && f.advanced360->isChecked();
    r->advanced450p30 = advanced && f.advanced450->isChecked();
    r->advanced720p15 = advanced && f.advanced720p15->isChecked();
    r->advanced720p30 = advanced && f.advanced720p30->isChecked();
    r->advanced1080p30 = advanced && f.advanced1080->isChecked();
    r->autoAnswer = f.autoAnswer->isChecked();
    r->entryTone = f.playTone->isChecked();
    r->showParticipantName = f.showParticipantName->isChecked();
    r->fullScreenVideo = f.fullScreen->isChecked();
    // Returns the value remembered by the last options fill, since no control on the page shows
    // it.
    r->toolbarInFullScreen = alwaysDisplayToolbar;
    // Entry 0, the system default, is sent as an empty name, as is an empty box with index -1.
    // SyncOptionsPage reads an empty name back as entry 0, so the translated label isn't stored as
    // a device name.
    r->ringtoneDevice = f.ringingDevice->currentIndex() < 1 ? QString() : f.ringingDevice->currentText();
    SetBrandedTexts();
    emit SendRequest(r);
    // The values just sent become the baseline without waiting for the answer, so the buttons go
    // off at once.
    ResetChanged();
}

// Hidden key sequences, diagnostics, small requests -------------------------------------------

void ZDConfigurationWindow::keyReleaseEvent(QKeyEvent* event)
{
    // A sequence and not a combination: Ctrl is released first, and the letter has to be released
    // within the configured delay. Releasing Ctrl again starts the time anew.
    if (event->key() == Qt::Key_Control) {
        hotKeyArmed = true;
        // The earlier timer is replaced so that its remaining time can't end the new sequence too
        // soon. deleteLater leaves the deletion to the event loop.
        if (hotKeyTimer)
            hotKeyTimer->deleteLater();
        hotKeyTimer = new QTimer(this);
        hotKeyTimer->setSingleShot(true);
        connect(hotKeyTimer, &QTimer::timeout, this, &ZDConfigurationWindow::OnHotKeyForLogFilterExpired);
        hotKeyTimer->start(ZDGetConfigurationWindowDelays().hotKeyMs);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Hot key for Log filter active"));
        return;
    }
    if (!hotKeyArmed)
        return;
    // One Ctrl allows one letter. Releasing a key that isn't listed also uses it up, and Ctrl is
    // needed again.
    hotKeyArmed = false;
    if (hotKeyTimer)
        hotKeyTimer->stop();
    switch (event->key()) {
    case Qt::Key_D:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Making Log filter active"));
        emit SigLogging(ZD_LOGGING_OPERATION_LOG_FILTER);
        break;
    case Qt::Key_L:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Making Log Window"));
        emit SigLogging(ZD_LOGGING_OPERATION_LOG_WINDOW);
        break;
    case Qt::Key_U:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("dev setting"));
        emit SigLogging(ZD_LOGGING_OPERATION_DEVELOPER_SETTINGS);
        break;
    case Qt::Key_M:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("missed calls"));
        emit SigLogging(ZD_LOGGING_OPERATION_MISSED_CALLS);
        break;
    case Qt::Key_A: {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Making Audio debug active"));
        // Four 32-bit integers, 16 bytes in all. The request code stands both in the first of them
        // and in the envelope, and the two must be the same; the result of the call is not used.
        int32_t record[4] = {ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, 0, 0, 0};
        ZivraClientRequestPrivate envelope{};
        envelope.request = ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW;
        envelope.record = record;
        envelope.size = sizeof record;
        (void)ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope);
        break;
    }
    default: break;
    }
}

// Ends the waiting time: a letter released after this is ignored until Ctrl is released again.
void ZDConfigurationWindow::OnHotKeyForLogFilterExpired()
{
    hotKeyArmed = false;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Expired Log filter active"));
}

// The button stays off until OnDiagnosticsComplete, so a second click can't start another run
// while one is going.
void ZDConfigurationWindow::OnGenerateDiagnostics()
{
    SetButtonEnabled(form->generateDiagnostics, false);
    logCollector->Generate();
}

// exec() returns when the user closes the message, so the button comes back only after the result
// has been seen.
void ZDConfigurationWindow::OnDiagnosticsComplete(QString result)
{
    ZDMessageBox box;
    box.SetButtonMode(0);
    box.ShowMessage(result);
    box.exec();
    SetButtonEnabled(form->generateDiagnostics, true);
}

void ZDConfigurationWindow::OnConferenceStatusButton()
{
    emit ShowStatistics();
}

void ZDConfigurationWindow::OnCheckForUpdates()
{
    emit CheckForUpdates(true);
}

// Reachable only during a call, since the button follows IsInCall. The new request passes to the
// receiver of the signal.
void ZDConfigurationWindow::OnCameraSetupButton()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting Camera configuration"));
    emit SendRequest(new ZDRequestResponseDeviceSetup(0));
}

void ZDConfigurationWindow::OnDeviceRestartSpeaker()
{
    emit SendRequest(new ZDRequestResponseSetVolumeOrMute(8));
}

void ZDConfigurationWindow::on_ManageOSDEvices_clicked() {}
