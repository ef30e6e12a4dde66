// The configuration items: their keys, the page each belongs to, how a value is written in the
// change log, and which of them are masked.
#include <QReadLocker>

#include "source/settings/ZDControllerSettingsPrivate.h"
#include "source/shell/ZDLog.h"

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

enum class Kind
{
    Text,
    Integer,
    Boolean,
    Decimal,
    Devices
};

// Where a value is shown: in response lines, in outgoing lines, in both or in neither.
enum Mask
{
    kShown = 0,
    kMaskedInResponse = 1,
    kMaskedOutgoing = 2,
    kMaskedAlways = kMaskedInResponse | kMaskedOutgoing
};

struct Item
{
    const char* key;
    Kind kind;
    int mask;
    QString Carrier::*text;
    int Carrier::*integer;
    bool Carrier::*boolean;
    float Carrier::*decimal;
    QVector<ZDDeviceEntry> (Carrier::*getList)() const;
    void (Carrier::*setList)(const QVector<ZDDeviceEntry>&);
};

constexpr Item Text(const char* key, QString Carrier::*field, int mask = kShown)
{
    return {key, Kind::Text, mask, field, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr Item Integer(const char* key, int Carrier::*field)
{
    return {key, Kind::Integer, kShown, nullptr, field, nullptr, nullptr, nullptr, nullptr};
}
constexpr Item Boolean(const char* key, bool Carrier::*field)
{
    return {key, Kind::Boolean, kShown, nullptr, nullptr, field, nullptr, nullptr, nullptr};
}
constexpr Item Decimal(const char* key, float Carrier::*field)
{
    return {key, Kind::Decimal, kShown, nullptr, nullptr, nullptr, field, nullptr, nullptr};
}
constexpr Item Devices(const char* key, QVector<ZDDeviceEntry> (Carrier::*get)() const,
                       void (Carrier::*set)(const QVector<ZDDeviceEntry>&))
{
    return {key, Kind::Devices, kShown, nullptr, nullptr, nullptr, nullptr, get, set};
}

// Each page in the order its response is compared.
const Item kStatusItems[] = {
    Text("StatusCurrentUserInfo", &Carrier::currentUser),
    Text("StatusCurrentConferenceTitle", &Carrier::conferenceDisplayText),
    Integer("StatusCurrentConferenceType", &Carrier::conferenceDisplayKind),
    Text("StatusCurrentConferenceZivraRouter", &Carrier::currentRouter),
    Decimal("StatusCurrentConferenceHDResolution", &Carrier::totalVideoResolution),
    Boolean("StatusCurrentUsingWebProxy", &Carrier::webProxyActive),
    Boolean("StatusCurrentUsingZivraProxy", &Carrier::usingProxy),
    Integer("StatusCurrentSecureConnectionState", &Carrier::secureConnection),
};

const Item kNetworkItems[] = {
    Text("NetworkHomeServerAndPort", &Carrier::serverAddress),
    Integer("NetworkMediaPortRangeFrom", &Carrier::mediaLowPort),
    Integer("NetworkMediaPortRangeTo", &Carrier::mediaHighPort),
    Boolean("NetworkValidateServerCertificate", &Carrier::validateServerCertificate),
    Boolean("NetworkAlwaysUseZivraProxy", &Carrier::alwaysUseZivraProxy),
    Boolean("NetworkUseSettingsFromOS", &Carrier::useProxySettingsFromOS),
    Text("NetworkWebProxyUsername", &Carrier::webProxyUserName, kMaskedOutgoing),
    Text("NetworkWebProxyPassword", &Carrier::webProxyPassword, kMaskedAlways),
    Text("NetworkProxyserverAddress", &Carrier::proxyServerAddress),
    Integer("NetworkProxyServerPort", &Carrier::proxyServerPort),
    Text("NetworkAutomaticConfigurationScript", &Carrier::autoConfigScriptUrl),
    Boolean("NetworkAutomaticallyDetectSettings", &Carrier::autoDetectProxy),
    Boolean("NetworkUseAutomaticConfigurationScript", &Carrier::useAutoConfigScript),
    Boolean("NetworkUseProxyServer", &Carrier::useProxyServer),
    Text("NetworkHomeServerPassword", &Carrier::portalPassword, kMaskedAlways),
};

const Item kDeviceItems[] = {
    Integer("DeviceSelectionMode", &Carrier::deviceSelectionMethod),
    Devices("DevicesMicrophones", &Carrier::GetMicrophones, &Carrier::SetMicrophones),
    Devices("DevicesSpeakers", &Carrier::GetSpeakers, &Carrier::SetSpeakers),
    Devices("DevicesCameras", &Carrier::GetCameras, &Carrier::SetCameras),
    Integer("DevicesSelectedMicrophone", &Carrier::selectedMicrophone),
    Integer("DevicesSelectedSpeaker", &Carrier::selectedSpeaker),
    Integer("DevicesSelectedCamera", &Carrier::selectedCamera),
    Boolean("DevicesEchoCancellation", &Carrier::echoCancellation),
    Boolean("DevicesAutoAdjustMicrophoneLevel", &Carrier::autoGainControl),
};

const Item kVideoItems[] = {
    Boolean("VideoBestQuality", &Carrier::bestQuality),
    Boolean("VideoBestFrameRate", &Carrier::bestFrameRate),
    Boolean("VideoBestResolution", &Carrier::bestResolution),
    Boolean("VideoLimitedBandwidth", &Carrier::limitedBandwidth),
    Boolean("Video360p30", &Carrier::advanced360p30),
    Boolean("Video450p30", &Carrier::advanced450p30),
    Boolean("Video720p15", &Carrier::advanced720p15),
    Boolean("Video720p30", &Carrier::advanced720p30),
    Boolean("Video1080p30", &Carrier::advanced1080p30),
};

const Item kOptionItems[] = {
    Boolean("OptionsAutoAnswerEnabled", &Carrier::autoAnswer),
    Boolean("OptionsPlayToneForParticipants", &Carrier::entryTone),
    Boolean("OptionsShowParticipantName", &Carrier::showParticipantName),
    Boolean("OptionsStartConferenceFullScreen", &Carrier::fullScreenVideo),
    Boolean("OptionsAlwaysDisplayToolbar", &Carrier::toolbarInFullScreen),
    Text("OptionsRingingDeviceName", &Carrier::ringtoneDevice),
    Boolean("DevicesAutoAdjustMicrophoneLevel", &Carrier::autoGainControl),
    Devices("RingDevices", &Carrier::GetRingtoneDevices, &Carrier::SetRingtoneDevices),
};

// What a save changes, in the order it is compared before it is sent.
const Item kSetItems[] = {
    Integer("DeviceSelectionMode", &Carrier::deviceSelectionMethod),
    Integer("NetworkMediaPortRangeFrom", &Carrier::mediaLowPort),
    Integer("NetworkMediaPortRangeTo", &Carrier::mediaHighPort),
    Boolean("NetworkValidateServerCertificate", &Carrier::validateServerCertificate),
    Boolean("NetworkAlwaysUseZivraProxy", &Carrier::alwaysUseZivraProxy),
    Boolean("NetworkUseSettingsFromOS", &Carrier::useProxySettingsFromOS),
    Text("NetworkWebProxyUsername", &Carrier::webProxyUserName, kMaskedOutgoing),
    Text("NetworkWebProxyPassword", &Carrier::webProxyPassword, kMaskedAlways),
    Text("NetworkProxyserverAddress", &Carrier::proxyServerAddress),
    Integer("NetworkProxyServerPort", &Carrier::proxyServerPort),
    Text("NetworkAutomaticConfigurationScript", &Carrier::autoConfigScriptUrl),
    Boolean("NetworkAutomaticallyDetectSettings", &Carrier::autoDetectProxy),
    Boolean("NetworkUseAutomaticConfigurationScript", &Carrier::useAutoConfigScript),
    Boolean("NetworkUseProxyServer", &Carrier::useProxyServer),
    Integer("DevicesSelectedMicrophone", &Carrier::selectedMicrophone),
    Integer("DevicesSelectedSpeaker", &Carrier::selectedSpeaker),
    Integer("DevicesSelectedCamera", &Carrier::selectedCamera),
    Boolean("DevicesEchoCancellation", &Carrier::echoCancellation),
    Boolean("OSEchoCancellation", &Carrier::osEchoCancellation),
    Boolean("DevicesAutoAdjustMicrophoneLevel", &Carrier::autoGainControl),
    Boolean("Video360p30", &Carrier::advanced360p30),
    Boolean("Video450p30", &Carrier::advanced450p30),
    Boolean("Video720p15", &Carrier::advanced720p15),
    Boolean("Video720p30", &Carrier::advanced720p30),
    Boolean("Video1080p30", &Carrier::advanced1080p30),
    Boolean("VideoBestFrameRate", &Carrier::bestFrameRate),
    Boolean("VideoBestQuality", &Carrier::bestQuality),
    Boolean("VideoBestResolution", &Carrier::bestResolution),
    Boolean("VideoLimitedBandwidth", &Carrier::limitedBandwidth),
    Boolean("OptionsAutoAnswerEnabled", &Carrier::autoAnswer),
    Boolean("OptionsPlayToneForParticipants", &Carrier::entryTone),
    Boolean("OptionsShowParticipantName", &Carrier::showParticipantName),
    Boolean("OptionsStartConferenceFullScreen", &Carrier::fullScreenVideo),
    Boolean("OptionsAlwaysDisplayToolbar", &Carrier::toolbarInFullScreen),
    Text("OptionsRingingDeviceName", &Carrier::ringtoneDevice),
};

// Equal values need no line; a decimal that is not a number never equals anything.
bool Equal(const Item& item, const Carrier& a, const Carrier& b)
{
    switch (item.kind) {
    case Kind::Text: return a.*item.text == b.*item.text;
    case Kind::Integer: return a.*item.integer == b.*item.integer;
    case Kind::Boolean: return a.*item.boolean == b.*item.boolean;
    case Kind::Decimal: return a.*item.decimal == b.*item.decimal;
    case Kind::Devices: break;
    }
    return true;
}

QString Written(const Item& item, const Carrier& carrier)
{
    switch (item.kind) {
    case Kind::Text: return carrier.*item.text;
    case Kind::Integer: return QString::number(carrier.*item.integer);
    case Kind::Boolean: return QString::number(carrier.*item.boolean ? 1 : 0);
    case Kind::Decimal: return QStringLiteral("%1").arg(double(carrier.*item.decimal));
    case Kind::Devices: break;
    }
    return QString();
}

void Copy(const Item& item, const Carrier& from, Carrier& to)
{
    switch (item.kind) {
    case Kind::Text: to.*item.text = from.*item.text; return;
    case Kind::Integer: to.*item.integer = from.*item.integer; return;
    case Kind::Boolean: to.*item.boolean = from.*item.boolean; return;
    case Kind::Decimal: to.*item.decimal = from.*item.decimal; return;
    case Kind::Devices: return;
    }
}

// Logs one changed item and takes its new value. The three values are put in at once, so that a
// value holding "%2" or "%3" stays as it is.
void Compare(const Item& item, const Carrier& incoming, Carrier& snapshot, bool outgoing)
{
    const QString key = QLatin1String(item.key);
    if (item.kind == Kind::Devices) {
        QVector<ZDDeviceEntry> output;
        if (ZDControllerSettingsPrivate::UpdateDeviceList((snapshot.*item.getList)(), (incoming.*item.getList)(), output, key))
            (snapshot.*item.setList)(output);
        return;
    }
    if (Equal(item, incoming, snapshot))
        return;
    const char* verb = outgoing ? "changing" : "changed";
    const bool masked = item.mask & (outgoing ? kMaskedOutgoing : kMaskedInResponse);
    const QString change = masked ? QStringLiteral("(%1) %2 from XXXX to YYYY").arg(key, QLatin1String(verb))
                                  : QStringLiteral("(%1) %2 from(%3) to (%4)")
                                        .arg(key, QLatin1String(verb), Written(item, snapshot), Written(item, incoming));
    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("... Settings... : %1)").arg(change));
    Copy(item, incoming, snapshot);
}

template <std::size_t N>
void ComparePage(const Item (&items)[N], const Carrier& incoming, Carrier& snapshot, bool outgoing)
{
    for (const Item& item : items)
        Compare(item, incoming, snapshot, outgoing);
}

QString JoinedNames(const QVector<ZDDeviceEntry>& list)
{
    QString joined;
    for (const ZDDeviceEntry& entry : list)
        joined += entry.name + QLatin1Char(';');
    return joined;
}

}  // namespace

void ZDControllerSettingsPrivate::UpdateResponse(const ZDRequestResponseGetOrUpdateConfiguration* response)
{
    if (!response)
        return;
    switch (response->operation) {
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS: UpdateDataForStatus(*response); return;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK: UpdateDataForNetwork(*response); return;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES: UpdateDataForDevices(*response); return;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO: UpdateDataDataForVideo(*response); return;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS: UpdateDataDataForOptions(*response); return;
    case ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET: return;
    default:
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Unknown configuration type = %1").arg(response->operation));
        return;
    }
}

void ZDControllerSettingsPrivate::UpdateDataForStatus(const ZDRequestResponseGetOrUpdateConfiguration& response)
{
    ComparePage(kStatusItems, response, snapshot, false);
}

void ZDControllerSettingsPrivate::UpdateDataForNetwork(const ZDRequestResponseGetOrUpdateConfiguration& response)
{
    ComparePage(kNetworkItems, response, snapshot, false);
}

void ZDControllerSettingsPrivate::UpdateDataForDevices(const ZDRequestResponseGetOrUpdateConfiguration& response)
{
    ComparePage(kDeviceItems, response, snapshot, false);
}

void ZDControllerSettingsPrivate::UpdateDataDataForVideo(const ZDRequestResponseGetOrUpdateConfiguration& response)
{
    ComparePage(kVideoItems, response, snapshot, false);
}

void ZDControllerSettingsPrivate::UpdateDataDataForOptions(const ZDRequestResponseGetOrUpdateConfiguration& response)
{
    ComparePage(kOptionItems, response, snapshot, false);
}

void ZDControllerSettingsPrivate::LogPossibleChanges(const ZDRequestResponseGetOrUpdateConfiguration& request)
{
    ComparePage(kSetItems, request, snapshot, true);
}

bool ZDControllerSettingsPrivate::UpdateDeviceList(const QVector<ZDDeviceEntry>& oldList, const QVector<ZDDeviceEntry>& newList,
                                                   QVector<ZDDeviceEntry>& output, const QString& key)
{
    const QString oldNames = JoinedNames(oldList);
    const QString newNames = JoinedNames(newList);
    if (oldNames == newNames)
        return false;
    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("(%1) changed from(%2) to (%3)").arg(key, oldNames, newNames));
    output = newList;
    return true;
}
