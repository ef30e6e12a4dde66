// The configuration requests (1017) on the bridge thread: a page read fills the request from the
// client library's configuration record and a few live queries; a save writes the settable
// fields back into the record. The record carries the passwords in clear, so every copy of it is
// wiped before it is freed.
#include <cmath>
#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <memory>

#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

constexpr uint32_t kProxyAlwaysZivraProxy = 0x1;
constexpr uint32_t kProxyLocalSettings = 0x20;  // clear: the operating system's settings apply
constexpr uint32_t kProxyAutoDetect = 0x200;
constexpr uint32_t kProxyAutoConfigScript = 0x400;
constexpr uint32_t kProxyServer = 0x800;

// A text field of the record (NUL-terminated within its width).
template <size_t N>
QString FieldText(const char (&field)[N], bool utf8 = false)
{
    const size_t n = strnlen(field, N);
    return utf8 ? QString::fromUtf8(field, int(n)) : QString::fromLatin1(field, int(n));
}

// Writes a text into a field: at most limit characters and always its NUL, never ending inside
// a UTF-8 character.
template <size_t N>
void SetFieldText(char (&field)[N], const QString& text, size_t limit = N - 1)
{
    const QByteArray bytes = text.toUtf8();
    size_t n = std::min({size_t(bytes.size()), limit, N - 1});
    while (n > 0 && n < size_t(bytes.size()) && (uchar(bytes[int(n)]) & 0xC0) == 0x80)
        --n;
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), n);
}

// "Account Without Certificate" for a portal and user: "<portal>/services/;<user>", the form the
// sign-in writes and the library reads (a portal already naming "/services/" keeps it once).
QString AccountWithoutCertificate(const QString& portal, const QString& user)
{
    QString services = portal;
    if (!services.contains(QLatin1String("/services/")))
        services += services.endsWith(QLatin1Char('/')) ? QLatin1String("services/") : QLatin1String("/services/");
    return services + QLatin1Char(';') + user;
}

void SetFlag(uint32_t& flags, uint32_t bit, bool on)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}

// The configuration record on the heap, wiped when it goes.
struct ConfigurationRecord
{
    ConfigurationRecord() : record(new ZivraClientRequestConfiguration) { std::memset(record.get(), 0, sizeof *record); }
    ~ConfigurationRecord()
    {
        volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(record.get());
        for (size_t i = 0; i < sizeof *record; ++i)
            bytes[i] = 0;
    }
    ZivraClientRequestConfiguration* operator->() { return record.get(); }
    ZivraClientRequestConfiguration& operator*() { return *record; }
    std::unique_ptr<ZivraClientRequestConfiguration> record;
};

bool Fetch(ConfigurationRecord& record)
{
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &*record, sizeof *record) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't obtain configuration"));
        return false;
    }
    return true;
}

bool IsRecommended(uint32_t kind, int index)
{
    ZivraClientRequestCheckRecommended check{};
    check.kind = kind;
    check.index = uint32_t(index);
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_CHECK_RECOMMENDED, &check, sizeof check) == 0 && check.recommended != 0;
}

int Count(int32_t count)
{
    return std::clamp(int(count), 0, ZIVRA_CLIENT_DEVICES_MAX);
}

QVector<ZDDeviceEntry> Speakers(ZivraClientRequestConfiguration& r)
{
    QVector<ZDDeviceEntry> list;
    for (int i = 0; i < Count(r.speakerCount); ++i)
        list.append({FieldText(r.speakerNames[i], true), FieldText(r.speakerIds[i], true), IsRecommended(1, i), false});
    return list;
}

struct VideoFlag
{
    bool Carrier::*flag;
    uint32_t value;
};

constexpr VideoFlag kVideoFlags[] = {
    {&Carrier::bestQuality, 0},      {&Carrier::bestFrameRate, 1},    {&Carrier::bestResolution, 2},
    {&Carrier::limitedBandwidth, 3}, {&Carrier::advanced360p30, 4},   {&Carrier::advanced450p30, 10},
    {&Carrier::advanced720p15, 11},  {&Carrier::advanced720p30, 12},  {&Carrier::advanced1080p30, 20},
};

// A save's choice: 360p30 first, then the first set flag of this order replaces it.
constexpr VideoFlag kVideoSaveOrder[] = {
    {&Carrier::advanced450p30, 10}, {&Carrier::advanced720p15, 11}, {&Carrier::advanced720p30, 12},
    {&Carrier::advanced1080p30, 20}, {&Carrier::bestFrameRate, 1},  {&Carrier::bestQuality, 0},
    {&Carrier::bestResolution, 2},   {&Carrier::limitedBandwidth, 3},
};

}  // namespace

void ZDZivraClientPlugIn::ProcessConfigurationGetOrUpdate(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    if (!request)
        return;
    const int id = request->GetId();
    static const char* const kLines[] = {"CONF REQ: STATUS, req id = %1", "CONF REQ: NETWORK, req id = %1", "CONF REQ: DEVICES, req id = %1",
                                         "CONF REQ: VIDEO, req id = %1", "CONF REQ: OPTIONS, req id = %1"};
    const int operation = request->operation;
    if (operation >= 0 && operation <= 4)
        ZD_LOG(ZD_LOG_INFO, QString::fromLatin1(kLines[operation]).arg(id));
    else if (operation == ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("CONF SET, req id = %1").arg(id));
    else if (operation == ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("CONF FIELD GET AND SET, req id = %1").arg(id));
    else
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Unknown configuration type requested from ZC, req id = %1").arg(id));
    switch (operation) {
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS: GetConfigurationDataForStatus(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK: GetConfigurationDataForNetwork(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES: GetConfigurationDataForDevices(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO: GetConfigurationDataForVideo(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS: GetConfigurationDataForOptions(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET: SetConfiguration(request); break;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET:
        GetAndSetConfigurationForField(request);
        delete request;
        return;
    default: delete request; return;
    }
    request->SetStatus(1);
    SendResponse(request);
}

void ZDZivraClientPlugIn::GetConfigurationDataForStatus(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    ZivraClientRequestCurrentUser user{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) == 0) {
        const QString name = FieldText(user.userId, true);
        request->currentUser = name.isEmpty() ? QStringLiteral("<Unknown>") : name;
    }
    ZivraClientRequestSessionDisplayInfo display{};
    // The library's figure is a 32-bit float (the received video as a count of 720p streams).
    float resolution = 0.0f;
    char router[128] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display, sizeof display) == 0 &&
        SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &resolution, sizeof resolution) == 0 &&
        ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_ZIVRA_ROUTER, router, sizeof router) == 0) {
        if (display.kind <= 2) {
            request->conferenceDisplayText = FieldText(display.text, true);
            request->conferenceDisplayKind = int(display.kind) + 1;
        } else {
            request->conferenceDisplayKind = 0;
        }
        request->currentRouter = FieldText(router);
        request->totalVideoResolution = std::isfinite(resolution) && resolution >= 0.0f ? resolution : 0.0f;
    }
    int32_t webProxy = 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, &webProxy, sizeof webProxy) == 0)
        request->webProxyActive = webProxy != 0;
    uint8_t usingProxy = 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, &usingProxy, sizeof usingProxy) == 0)
        request->usingProxy = usingProxy != 0;
    ZivraClientRequestSecureConnection secure{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_SECURE_CONNECTION, &secure, sizeof secure) == 0)
        request->secureConnection = secure.secure == 0 ? 0 : (strnlen(secure.accountWithoutCertificate, sizeof secure.accountWithoutCertificate) == 0 ? 1 : 2);
}

void ZDZivraClientPlugIn::GetConfigurationDataForNetwork(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    ConfigurationRecord record;
    if (!request || !Fetch(record))
        return;
    const ZivraClientRequestConfiguration& r = *record;
    request->serverAddress = FieldText(r.managerAddress) + QLatin1Char(':') + FieldText(r.managerPort);
    request->mediaLowPort = int(r.mediaLowPort);
    request->mediaHighPort = int(r.mediaHighPort);
    request->validateServerCertificate = strnlen(r.accountWithoutCertificate, sizeof r.accountWithoutCertificate) == 0;
    request->alwaysUseZivraProxy = r.proxySettings & kProxyAlwaysZivraProxy;
    request->useProxySettingsFromOS = !(r.proxySettings & kProxyLocalSettings);
    request->proxyServerAddress = FieldText(r.webProxyAddress);
    bool ok = false;
    const int port = FieldText(r.webProxyPort).toInt(&ok);
    request->proxyServerPort = ok ? port : 0;
    request->webProxyUserName = FieldText(r.webProxyUserName, true);
    request->webProxyPassword = FieldText(r.webProxyPassword, true);
    request->autoConfigScriptUrl = FieldText(r.webProxyPacScript);
    request->autoDetectProxy = r.proxySettings & kProxyAutoDetect;
    request->useAutoConfigScript = r.proxySettings & kProxyAutoConfigScript;
    request->useProxyServer = r.proxySettings & kProxyServer;
    // The stored portal password never reaches the GUI.
    request->portalPassword = QLatin1String(kZDRetainedPasswordMark);
}

void ZDZivraClientPlugIn::GetConfigurationDataForDevices(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    ConfigurationRecord record;
    if (!request || !Fetch(record))
        return;
    ZivraClientRequestConfiguration& r = *record;
    request->deviceSelectionMethod = 0;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("---- ECHO Reading Config Zivra: %1   OS: %2").arg(request->echoCancellation).arg(request->osEchoCancellation));
    QVector<ZDDeviceEntry> microphones, cameras;
    for (int i = 0; i < Count(r.microphoneCount); ++i)
        microphones.append({FieldText(r.microphoneNames[i], true), FieldText(r.microphoneIds[i], true), IsRecommended(2, i),
                            r.microphoneVoiceProcessing[i] != 0});
    const QVector<ZDDeviceEntry> speakers = Speakers(r);
    for (int i = 0; i < Count(r.cameraCount); ++i)
        cameras.append({FieldText(r.cameraNames[i], true), FieldText(r.cameraLabels[i], true), IsRecommended(3, i), false});
    request->SetMicrophones(microphones);
    request->SetSpeakers(speakers);
    request->SetCameras(cameras);
    request->selectedMicrophone = r.selectedMicrophone;
    request->selectedSpeaker = r.selectedSpeaker;
    request->selectedCamera = r.selectedCamera;
    request->echoCancellation = r.echoCancellation != 0;
    request->autoGainControl = r.automaticGainControl != 0;
}

void ZDZivraClientPlugIn::GetConfigurationDataForVideo(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    ConfigurationRecord record;
    if (!request || !Fetch(record))
        return;
    for (const VideoFlag& f : kVideoFlags)
        request->*(f.flag) = record->videoPreference == f.value;
}

void ZDZivraClientPlugIn::GetConfigurationDataForOptions(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    ConfigurationRecord record;
    if (!request || !Fetch(record))
        return;
    ZivraClientRequestConfiguration& r = *record;
    request->autoAnswer = r.autoAnswer == 1;
    request->entryTone = r.entryTone == 1;
    request->showParticipantName = r.showParticipantNames == 1;
    request->fullScreenVideo = r.fullScreenVideo == 1;
    request->toolbarInFullScreen = r.fullScreenToolbar == 1;
    request->ringtoneDevice = FieldText(r.ringtoneDevice, true);
    request->autoGainControl = r.automaticGainControl == 1;
    request->SetRingtoneDevices(Speakers(r));
}

void ZDZivraClientPlugIn::SetConfiguration(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    ConfigurationRecord record;
    if (!request || !Fetch(record))
        return;
    ZivraClientRequestConfiguration& r = *record;
    r.mediaLowPort = uint32_t(request->mediaLowPort);
    r.mediaHighPort = uint32_t(request->mediaHighPort);
    if (request->validateServerCertificate)
        SetFieldText(r.accountWithoutCertificate, QString());
    else
        SetFieldText(r.accountWithoutCertificate, AccountWithoutCertificate(FieldText(r.portalAddress), FieldText(r.userId)), 384);
    SetFlag(r.proxySettings, kProxyAlwaysZivraProxy, request->alwaysUseZivraProxy);
    SetFlag(r.proxySettings, kProxyLocalSettings, !request->useProxySettingsFromOS);
    SetFlag(r.proxySettings, kProxyAutoDetect, request->autoDetectProxy);
    SetFlag(r.proxySettings, kProxyAutoConfigScript, request->useAutoConfigScript);
    SetFlag(r.proxySettings, kProxyServer, request->useProxyServer);
    SetFieldText(r.webProxyUserName, request->webProxyUserName, 63);
    SetFieldText(r.webProxyPassword, request->webProxyPassword, 63);
    SetFieldText(r.webProxyAddress, request->proxyServerAddress, 63);
    SetFieldText(r.webProxyPort, QString::number(request->proxyServerPort), 5);
    SetFieldText(r.webProxyPacScript, request->autoConfigScriptUrl, 256);
    SetFieldText(r.ringtoneDevice, request->ringtoneDevice, 63);
    r.selectedMicrophone = request->selectedMicrophone;
    r.selectedSpeaker = request->selectedSpeaker;
    r.selectedCamera = request->selectedCamera;
    r.echoCancellation = request->echoCancellation ? 1 : 0;
    if (!request->echoCancellation)
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZUR is asking to disable the echo canceller"));
    r.automaticGainControl = request->autoGainControl ? 1 : 0;
    if (request->advanced360p30)
        r.videoPreference = 4;
    for (const VideoFlag& f : kVideoSaveOrder) {
        if (request->*(f.flag)) {
            r.videoPreference = f.value;
            break;
        }
    }
    r.autoAnswer = request->autoAnswer ? 1 : 0;
    r.entryTone = request->entryTone ? 1 : 0;
    r.fullScreenVideo = request->fullScreenVideo ? 1 : 0;
    r.fullScreenToolbar = request->toolbarInFullScreen ? 1 : 0;
    r.showParticipantNames = request->showParticipantName ? 1 : 0;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &r, sizeof r) != 0)
        ZD_LOG(ZD_LOG_FATAL, QStringLiteral("Can't make configuration changes (ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION)"));
    else
        GetConfigurationDataForDevices(request);
    HandlePortalPassword(request->portalPassword);
    SetPreviewLabel();
}

bool ZDZivraClientPlugIn::SetPreviewLabel()
{
    ZivraClientRequestSetLabel label;
    std::memset(&label, 0, sizeof label);
    label.identifier = 0;
    char text[33];
    SetFieldText(text, Tr("APP_STRINGS_MWBT_PREVIEW"), 32);
    std::memcpy(label.label, text, sizeof text);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_LABEL, &label, sizeof label) != 0)
        return false;
    char font[256];
    std::memset(font, 0, sizeof font);
    std::strcpy(font, ":/sound/System.tqf");
    return ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SET_FONT_FILE, font, sizeof font);
}

void ZDZivraClientPlugIn::GetAndSetConfigurationForField(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    if (!request)
        return;
    if (request->fieldSelector == ZD_REQUEST_RESPONSE_GOUC_FIELD_APP_SHARE) {
        uint8_t enable = request->appShareEnabled ? 1 : 0;
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE, &enable, 1) == 0)
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("called ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE"));
        else
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Error settings ZIVRA_CLIENT_REQUEST_ENABLE_APP_SHARE"));
        return;
    }
    ConfigurationRecord record;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &*record, sizeof *record) != 0)
        return;
    if (request->fieldSelector == ZD_REQUEST_RESPONSE_GOUC_FIELD_WEB_PROXY_PASSWORD)
        SetFieldText(record->webProxyPassword, request->webProxyPassword, 63);
    else if (request->fieldSelector == ZD_REQUEST_RESPONSE_GOUC_FIELD_VIDEO_PREFERENCE)
        record->videoPreference = 22;
    (void)ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &*record, sizeof *record);
}
