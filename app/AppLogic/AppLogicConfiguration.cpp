// The configuration record: reading it from the store, the device selection and the logic,
// and applying what differs in a record the GUI sends back.
#include "app/AppLogic/AppLogicConfiguration.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicRequests.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "app/Wpad/AppWpad.h"

#define APP_CAT AppLogCategory()

namespace
{

typedef ZivraClientRequestConfiguration Record;

AppConfiguration* Config()
{
    AppLogicServices services = AppLogicServicesGet();
    return services.getConfiguration ? static_cast<AppConfiguration*>(services.getConfiguration(services.context))
                                     : nullptr;
}

void CopyText(char* out, size_t width, const char* text)
{
    size_t n = text ? strnlen(text, width - 1) : 0;
    memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

// A field of the caller's record as a terminated text (the caller may send a full field).
template <size_t W>
struct FieldText
{
    char text[W + 1];
    explicit FieldText(const char (&field)[W])
    {
        memcpy(text, field, W);
        text[W] = '\0';
    }
    ~FieldText() { KemMemoryWipe(text, sizeof text); }
};

template <size_t W>
bool TextChanged(const char (&a)[W], const char (&b)[W])
{
    return strncmp(a, b, W) != 0;
}

// The record lives on the heap (26 KB) and is wiped before it is freed: it holds passwords.
struct RecordDeleter
{
    void operator()(Record* r) const
    {
        KemMemoryWipe(r, sizeof *r);
        delete r;
    }
};
typedef std::unique_ptr<Record, RecordDeleter> RecordPtr;

RecordPtr NewRecord()
{
    return RecordPtr(new (std::nothrow) Record());
}

struct DeviceKind
{
    uint32_t kind;
    const char* found;    // "Found %d ... Will return only %d"
    const char* entry;    // "Get Config - ... %s at index %d"
    const char* none;     // "... not selected"
    const char* selected; // "... Selected ... index = %d"
};

const DeviceKind kMicrophones = {DEVICE_SELECTION_MICROPHONE, "Found %d microphones. Will return only %d",
                                 "Get Config - Mic %s at index %d", "Get Config - Total = %d and mic not selected",
                                 "Get Config - Total = %d and Selected Mic index = %d"};
const DeviceKind kSpeakers = {DEVICE_SELECTION_SPEAKER, "Found %d speakers. Will return only %d",
                              "Get Config - Spk %s at index %d", "Get Config - Total = %d and spk not selected",
                              "Get Config - Total = %d and Selected Spk index = %d"};
const DeviceKind kCameras = {DEVICE_SELECTION_CAMERA, "Found %d cameras. Will return only %d",
                             "Get Config - Cam %s at index %d", "Get Config - Total = %d and Cam not selected",
                             "Get Config - Total = %d and Selected Cam index = %d"};

// One kind's names, identifiers (or camera labels) and flags; the count and selected index.
void ReadDevices(const AppLogicRequestHooks& hooks, const DeviceKind& k, char (*names)[128], char (*ids)[128],
                 uint8_t* voiceProcessing, int32_t* count, int32_t* selected)
{
    std::unique_ptr<SdkDeviceList> list(new (std::nothrow) SdkDeviceList());
    if (!list || !DeviceSelectionManagerGetAllDeviceDetails(k.kind, list.get()))
    {
        *count = 0;
        *selected = 0;
        return;
    }
    const uint32_t total = DeviceSelectionManagerGetNumDevices(k.kind);
    if (total > ZIVRA_CLIENT_DEVICES_MAX)
        KEM_LOG_INFO(APP_CAT, k.found, (int)total, (int)ZIVRA_CLIENT_DEVICES_MAX);
    const uint32_t n = list->count < ZIVRA_CLIENT_DEVICES_MAX ? list->count : ZIVRA_CLIENT_DEVICES_MAX;
    for (uint32_t i = 0; i < n; ++i)
    {
        const SdkDeviceEntry& e = list->devices[i];
        CopyText(names[i], 128, e.name);
        if (k.kind == DEVICE_SELECTION_CAMERA)
        {
            if (!AppLogicCameraLabel(e.name, e.id, ids[i], 128) && e.name[0] && e.id[0])
                KEM_LOG_DEBUG(APP_CAT, "Failed to construct cameras label! Cameras name : %s, id : %s", e.name, e.id);
        }
        else
        {
            char id[128] = {};
            uint8_t flag = 0;
            bool excluded = false;
            if (!hooks.findLocalDevice || !hooks.findLocalDevice(hooks.context, k.kind, e.name, id, sizeof id, &flag,
                                                                 &excluded))
                CopyText(id, sizeof id, e.id);
            CopyText(ids[i], 128, id);
            if (voiceProcessing)
                voiceProcessing[i] = flag;
        }
        KEM_LOG_DEBUG(APP_CAT, k.entry, names[i], (int)i);
    }
    *count = int32_t(n);
    if (list->selectedIndex < 0 || list->selectedIndex > int32_t(ZIVRA_CLIENT_DEVICES_MAX) - 1)
    {
        *selected = -1;
        KEM_LOG_DEBUG(APP_CAT, k.none, (int)n);
    }
    else
    {
        *selected = list->selectedIndex;
        KEM_LOG_DEBUG(APP_CAT, k.selected, (int)n, (int)*selected);
    }
}

void Read(AppLogic* logic, Record* r)
{
    memset(r, 0, sizeof *r);
    const AppLogicRequestHooks hooks = AppLogicGetRequestHooks(logic);
    r->echoCancellation = DeviceSelectionManagerEchoCancellationEnabled() ? 1 : 0;
    r->automaticGainControl = DeviceSelectionManagerAgcEnabled() ? 1 : 0;
    ReadDevices(hooks, kMicrophones, r->microphoneNames, r->microphoneIds, r->microphoneVoiceProcessing,
                &r->microphoneCount, &r->selectedMicrophone);
    ReadDevices(hooks, kSpeakers, r->speakerNames, r->speakerIds, nullptr, &r->speakerCount, &r->selectedSpeaker);
    AppConfiguration* c = Config();
    if (c && (r->selectedMicrophone == -1 || r->selectedSpeaker == -1))
    {
        r->echoCancellation = AppConfigurationGetEchoCancellation(c) ? 1 : 0;
        r->automaticGainControl = AppConfigurationGetAudioAGC(c) ? 1 : 0;
    }
    ReadDevices(hooks, kCameras, r->cameraNames, r->cameraLabels, nullptr, &r->cameraCount, &r->selectedCamera);
    if (!c)
        return;

    r->feccEndpoint = AppConfigurationGetFeccEndpoint(c);
    r->feccController = AppConfigurationGetFeccController(c);
    const uint32_t proxies = AppConfigurationGetZivraProxyCount(c);
    r->proxyCount = int32_t(proxies < ZIVRA_CLIENT_CONFIGURATION_PROXIES_MAX ? proxies
                                                                             : ZIVRA_CLIENT_CONFIGURATION_PROXIES_MAX);
    for (int32_t i = 0; i < r->proxyCount; ++i)
        AppConfigurationGetZivraProxyAt(c, uint32_t(i), r->proxies[i], 64); // each cut to 63 characters
    r->proxyInUse = int32_t(AppConfigurationGetZivraProxyIndex(c));

    // The sign-in parameters in use: the configured ones (a temporary sign-in's record joins
    // with the sign-in).
    AppConfigurationGetUserID(c, r->userId, sizeof r->userId);
    AppConfigurationGetPassword(c, r->password, sizeof r->password);
    AppConfigurationGetServerAddress(c, r->managerAddress, sizeof r->managerAddress);
    AppConfigurationGetServerPort(c, r->managerPort, sizeof r->managerPort);
    AppConfigurationGetPortalAddress(c, r->portalAddress, sizeof r->portalAddress);

    AppConfigurationGetWebProxyAddress(c, r->webProxyAddress, sizeof r->webProxyAddress);
    AppConfigurationGetWebProxyPort(c, r->webProxyPort, sizeof r->webProxyPort);
    AppConfigurationGetWebProxyUsername(c, r->webProxyUserName, sizeof r->webProxyUserName);
    AppConfigurationGetWebProxyPassword(c, r->webProxyPassword, sizeof r->webProxyPassword);
    const uint32_t proxySettings = AppConfigurationGetProxySettings(c);
    if (proxySettings & 0x100)
    {
        AppConfigurationGetSystemWebProxyAddress(c, r->systemWebProxyAddress, sizeof r->systemWebProxyAddress);
        AppConfigurationGetSystemWebProxyPort(c, r->systemWebProxyPort, sizeof r->systemWebProxyPort);
    }
    if (proxySettings & 0x80)
        AppConfigurationGetSystemWebProxyScriptUrl(c, r->systemPacScript, sizeof r->systemPacScript);
    AppConfigurationGetRingtoneDeviceName(c, r->ringtoneDevice, sizeof r->ringtoneDevice);
    AppConfigurationGetAccountWithoutCertificate(c, r->accountWithoutCertificate, sizeof r->accountWithoutCertificate);
    AppConfigurationGetWebProxyPacScript(c, r->webProxyPacScript, sizeof r->webProxyPacScript);

    r->mediaLowPort = AppConfigurationGetMediaLowPort(c);
    r->mediaHighPort = AppConfigurationGetMediaHighPort(c);
    r->proxySettings = proxySettings;
    r->videoPreference = AppConfigurationGetVideoPreferences(c);
    r->logging = AppConfigurationGetLogging(c);
    r->autoAnswer = AppConfigurationGetAutoAnswer(c);
    r->proxySettingsBit0 = proxySettings & 1;
    r->logWindow = AppConfigurationGetLogWindow(c);
    r->entryTone = AppConfigurationGetEntryTone(c);
    r->fullScreenVideo = AppConfigurationGetFullScreenVideo(c);
    r->fullScreenToolbar = AppConfigurationGetShowToolbarInFullScreenVideo(c);
    r->autoStart = AppConfigurationGetAutoStart(c);
    r->autoLogIn = AppConfigurationGetAutoLogIn(c);
    r->showParticipantNames = AppConfigurationGetShowConfParticipantName(c);
    r->muteMicrophoneOnJoin = AppConfigurationGetMuteMicrophoneOnJoin(c);
    r->hideCameraOnJoin = AppConfigurationGetHideCameraOnJoin(c);
    r->muteSpeakerOnJoin = AppConfigurationGetMuteSpeakerOnJoin(c);
    r->eulaAgreed = AppConfigurationGetEulaAgreed(c);
    r->rendering = AppConfigurationGetRendering(c);
    r->backgrounding = AppConfigurationGetBackgrounding(c);
    r->personalRoomForScheduling = AppConfigurationGetPersonalRoomForSchedulingMeeting(c);
    r->fullDisplaySharing = AppConfigurationGetFullDisplaySharing(c);
    r->selfViewLoopbackPolicy = AppConfigurationGetSelfViewLoopbackPolicy(c);
    r->lowBackgroundTimeout = AppConfigurationGetLowBackgroundTimeout(c);
    r->letterBoxScaling = AppConfigurationGetLetterBoxScaling(c);
}

// A flag stored through its Enable/Disable pair when the new value differs from the old.
bool StoreFlag(AppConfiguration* c, uint32_t oldValue, uint32_t newValue, bool (*enable)(AppConfiguration*),
               bool (*disable)(AppConfiguration*))
{
    if ((oldValue != 0) == (newValue != 0))
        return true;
    return newValue ? enable(c) : disable(c);
}

// The voice-processing check: refused when the selected microphone's flag is set and the new
// value is 0.
bool VoiceProcessingAccepts(AppLogic* logic, uint32_t value)
{
    RecordPtr now = NewRecord();
    if (!now)
        return true;
    Read(logic, now.get());
    return !(now->selectedMicrophone >= 0 && now->selectedMicrophone < now->microphoneCount &&
             now->microphoneVoiceProcessing[now->selectedMicrophone] && value == 0);
}

bool ValidVideoPreference(uint32_t v)
{
    return v <= 4 || (v >= 10 && v <= 12) || v == 20 || v == 22 || (v >= 50 && v <= 54);
}

bool SelectDevice(const AppLogicRequestHooks& hooks, AppLogic* logic, uint32_t kind, uint32_t index)
{
    if (hooks.selectDevice)
        return hooks.selectDevice(hooks.context, kind, index);
    const bool inConference = logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
    return DeviceSelectionManagerSetSelectedDevice(kind, index, inConference);
}

// Whether more than one camera name of the record contains the name or is contained in it.
bool AmbiguousCamera(const Record* r, const char* name)
{
    int matches = 0;
    for (int32_t i = 0; i < r->cameraCount && i < int32_t(ZIVRA_CLIENT_DEVICES_MAX); ++i)
    {
        FieldText<128> other(r->cameraNames[i]);
        if (strstr(other.text, name) || strstr(name, other.text))
            ++matches;
    }
    return matches > 1;
}

} // namespace

uint32_t OnGuiGetConfigurationRequest(AppLogic* logic, void* record, uint32_t size)
{
    if (!record || size != sizeof(Record))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    Read(logic, static_cast<Record*>(record));
    return 0;
}

uint32_t OnGuiSetConfigurationRequest(AppLogic* logic, void* record, uint32_t size)
{
    if (!record || size != sizeof(Record))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    KEM_LOG_INFO(APP_CAT, "Received GUI request to change configuration");
    // A copy of the caller's record: another thread of the caller may write it meanwhile.
    RecordPtr fresh = NewRecord(), oldRecord = NewRecord();
    AppConfiguration* c = Config();
    if (!fresh || !oldRecord || !c)
        return ZIVRA_CLIENT_REQUEST_RESULT_READ_FAILED;
    memcpy(fresh.get(), record, sizeof(Record));
    const Record& n = *fresh;
    Read(logic, oldRecord.get());
    const Record& o = *oldRecord;
    const AppLogicRequestHooks hooks = AppLogicGetRequestHooks(logic);
    uint32_t result = 0;
    bool microphoneNew = false, speakerNew = false;
    bool connectionChange = false, proxyChange = false;

    // Devices.
    if (n.selectedMicrophone != o.selectedMicrophone)
    {
        if (n.selectedMicrophone < 0 || n.selectedMicrophone >= o.microphoneCount)
            result |= APP_CONFIG_SET_MIC_INDEX;
        else if (!SelectDevice(hooks, logic, DEVICE_SELECTION_MICROPHONE, uint32_t(n.selectedMicrophone)))
            result |= APP_CONFIG_SET_MIC_SELECT;
        else
        {
            FieldText<128> name(n.microphoneNames[n.selectedMicrophone]);
            KEM_LOG_INFO(APP_CAT, "Mic selection changed via GUI to %s", name.text);
            microphoneNew = o.selectedMicrophone == -1;
        }
    }
    if (n.selectedSpeaker != o.selectedSpeaker)
    {
        if (n.selectedSpeaker < 0 || n.selectedSpeaker >= o.speakerCount)
            result |= APP_CONFIG_SET_SPEAKER_INDEX;
        else if (!SelectDevice(hooks, logic, DEVICE_SELECTION_SPEAKER, uint32_t(n.selectedSpeaker)))
            result |= APP_CONFIG_SET_SPEAKER_SELECT;
        else
        {
            FieldText<128> name(n.speakerNames[n.selectedSpeaker]);
            KEM_LOG_INFO(APP_CAT, "Speaker selection changed via GUI to %s", name.text);
            speakerNew = o.selectedSpeaker == -1;
        }
    }
    if (n.selectedCamera != o.selectedCamera)
    {
        if (n.selectedCamera < 0 || n.selectedCamera >= o.cameraCount)
            result |= APP_CONFIG_SET_CAMERA_INDEX;
        else
        {
            FieldText<128> name(n.cameraNames[n.selectedCamera]);
            bool excluded = false;
            if (hooks.findLocalDevice)
            {
                char id[128];
                uint8_t flag = 0;
                hooks.findLocalDevice(hooks.context, DEVICE_SELECTION_CAMERA, name.text, id, sizeof id, &flag,
                                      &excluded);
            }
            if (excluded)
            {
                KEM_LOG_WARNING(APP_CAT, "Rejected request to select disabled camera from GUI");
                result |= APP_CONFIG_SET_CAMERA_SELECT;
            }
            else
            {
                uint32_t index = uint32_t(n.selectedCamera);
                bool select = true;
                if (!AmbiguousCamera(&n, name.text))
                {
                    index = DeviceSelectionManagerGetDeviceIndexByName(DEVICE_SELECTION_CAMERA, name.text);
                    if (index != DEVICE_SELECTION_NONE &&
                        int32_t(index) == DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_SELECTION_CAMERA))
                    {
                        KEM_LOG_INFO(APP_CAT, "Camera %s remain selected after change from GUI", name.text);
                        select = false;
                    }
                }
                if (select)
                {
                    if (index == DEVICE_SELECTION_NONE || !SelectDevice(hooks, logic, DEVICE_SELECTION_CAMERA, index))
                    {
                        KEM_LOG_WARNING(APP_CAT, "Failed to change camera from GUI");
                        result |= APP_CONFIG_SET_CAMERA_SELECT;
                    }
                    else
                        KEM_LOG_INFO(APP_CAT, "Camera selection changed via GUI to %s", name.text);
                }
            }
        }
    }

    // Far-end camera control.
    if ((n.feccEndpoint != 0) != (o.feccEndpoint != 0))
    {
        KEM_LOG_INFO(APP_CAT, n.feccEndpoint ? "FECC Endpoint enabled" : "FECC Endpoint disabled");
        if (AppConfigurationSetFeccEndpoint(c, n.feccEndpoint ? 1 : 0))
            KEM_LOG_INFO(APP_CAT, "Setting FECC Endpoint to %d", n.feccEndpoint ? 1 : 0);
        else
            KEM_LOG_WARNING(APP_CAT, "OnGuiSetFeccEndpoint:AppConfigurationSetFeccEndpoint() returned error!");
    }
    if ((n.feccController != 0) != (o.feccController != 0))
    {
        if (AppConfigurationSetFeccController(c, n.feccController ? 1 : 0))
            KEM_LOG_INFO(APP_CAT, "Setting FECC Controller to %d", n.feccController ? 1 : 0);
        else
            KEM_LOG_WARNING(APP_CAT, "OnGuiSetFeccController:AppConfigurationSetFeccController() returned error!");
    }

    // Echo cancellation and gain control, checked against the selected microphone.
    bool echo = o.echoCancellation != 0, gain = o.automaticGainControl != 0, applyAudio = false;
    if (n.echoCancellation != o.echoCancellation || microphoneNew || speakerNew)
    {
        if (VoiceProcessingAccepts(logic, n.echoCancellation))
        {
            echo = n.echoCancellation != 0;
            applyAudio = true;
        }
        else
        {
            KEM_LOG_INFO(APP_CAT, "Invalid AEC value for the selected microphone (%d)", (int)n.echoCancellation);
            result |= APP_CONFIG_SET_ECHO_CANCELLATION;
        }
    }
    StoreFlag(c, o.fullScreenVideo, n.fullScreenVideo, AppConfigurationEnableFullScreenVideo,
              AppConfigurationDisableFullScreenVideo);
    StoreFlag(c, o.fullScreenToolbar, n.fullScreenToolbar, AppConfigurationEnableShowToolbarInFullScreenVideo,
              AppConfigurationDisableShowToolbarInFullScreenVideo);
    if (n.automaticGainControl != o.automaticGainControl)
    {
        if (VoiceProcessingAccepts(logic, n.automaticGainControl))
        {
            gain = n.automaticGainControl != 0;
            applyAudio = true;
        }
        else
        {
            KEM_LOG_INFO(APP_CAT, "Invalid AGC value for the selected microphone (%d)", (int)n.automaticGainControl);
            result |= APP_CONFIG_SET_GAIN_CONTROL;
        }
    }
    if (applyAudio && hooks.applyAudioSetting)
        hooks.applyAudioSetting(hooks.context, echo, gain);

    StoreFlag(c, o.autoStart, n.autoStart, AppConfigurationEnableAutoStart, AppConfigurationDisableAutoStart);
    StoreFlag(c, o.autoLogIn, n.autoLogIn, AppConfigurationEnableAutoLogIn, AppConfigurationDisableAutoLogIn);
    if ((n.showParticipantNames != 0) != (o.showParticipantNames != 0))
    {
        // The renderer's labels follow through the framework object while it exists.
        StoreFlag(c, o.showParticipantNames, n.showParticipantNames, AppConfigurationEnableShowConfParticipantName,
                  AppConfigurationDisableShowConfParticipantName);
        KEM_LOG_INFO(APP_CAT, n.showParticipantNames ? "Conf Turning ON the participant display name"
                                                     : "Conf Turning OFF the participant display name");
    }
    if (n.selfViewLoopbackPolicy != o.selfViewLoopbackPolicy)
    {
        if (n.selfViewLoopbackPolicy > 2)
            result |= APP_CONFIG_SET_LOOPBACK_POLICY;
        else
            AppConfigurationSetSelfViewLoopbackPolicy(c, n.selfViewLoopbackPolicy);
    }
    StoreFlag(c, o.muteMicrophoneOnJoin, n.muteMicrophoneOnJoin, AppConfigurationEnableMuteMicrophoneOnJoin,
              AppConfigurationDisableMuteMicrophoneOnJoin);
    StoreFlag(c, o.hideCameraOnJoin, n.hideCameraOnJoin, AppConfigurationEnableHideCameraOnJoin,
              AppConfigurationDisableHideCameraOnJoin);
    StoreFlag(c, o.muteSpeakerOnJoin, n.muteSpeakerOnJoin, AppConfigurationEnableMuteSpeakerOnJoin,
              AppConfigurationDisableMuteSpeakerOnJoin);
    StoreFlag(c, o.eulaAgreed, n.eulaAgreed, AppConfigurationEnableEulaAgreed, AppConfigurationDisableEulaAgreed);
    StoreFlag(c, o.rendering, n.rendering, AppConfigurationEnableRendering, AppConfigurationDisableRendering);
    StoreFlag(c, o.lowBackgroundTimeout, n.lowBackgroundTimeout, AppConfigurationEnableLowBackgroundTimeout,
              AppConfigurationDisableLowBackgroundTimeout);
    StoreFlag(c, o.backgrounding, n.backgrounding, AppConfigurationEnableBackgrounding,
              AppConfigurationDisableBackgrounding);
    StoreFlag(c, o.personalRoomForScheduling, n.personalRoomForScheduling,
              AppConfigurationEnablePersonalRoomForSchedulingMeeting,
              AppConfigurationDisablePersonalRoomForSchedulingMeeting);
    StoreFlag(c, o.fullDisplaySharing, n.fullDisplaySharing, AppConfigurationEnableFullDisplaySharing,
              AppConfigurationDisableFullDisplaySharing);
    StoreFlag(c, o.letterBoxScaling, n.letterBoxScaling, AppConfigurationAllowLetterBoxScaling,
              AppConfigurationDisallowLetterBoxScaling);

    // The manager connection.
    if (TextChanged(n.userId, o.userId))
    {
        FieldText<64> v(n.userId);
        if (!AppConfigurationSetUserID(c, v.text))
            result |= APP_CONFIG_SET_USER_ID;
        else
            connectionChange = true;
    }
    if (TextChanged(n.password, o.password))
    {
        FieldText<64> v(n.password);
        if (!AppConfigurationSetPassword(c, v.text))
            result |= APP_CONFIG_SET_PASSWORD;
        else
            connectionChange = true;
    }
    if (TextChanged(n.managerAddress, o.managerAddress))
    {
        FieldText<257> v(n.managerAddress);
        if (!AppConfigurationSetServerAddress(c, v.text))
            result |= APP_CONFIG_SET_MANAGER_ADDRESS;
        else
            connectionChange = true;
    }
    if (TextChanged(n.managerPort, o.managerPort))
    {
        FieldText<6> v(n.managerPort);
        if (!AppConfigurationSetServerPort(c, v.text))
            result |= APP_CONFIG_SET_MANAGER_PORT;
        else
            connectionChange = true;
    }
    if (n.mediaLowPort != o.mediaLowPort && !AppConfigurationSetMediaLowPort(c, n.mediaLowPort))
        result |= APP_CONFIG_SET_MEDIA_LOW_PORT;
    if (n.mediaHighPort != o.mediaHighPort && !AppConfigurationSetMediaHighPort(c, n.mediaHighPort))
        result |= APP_CONFIG_SET_MEDIA_HIGH_PORT;

    // These four are compared with the store itself.
    if (!StoreFlag(c, AppConfigurationGetLogging(c), n.logging, AppConfigurationEnableLogging,
                   AppConfigurationDisableLogging))
        result |= APP_CONFIG_SET_LOGGING;
    if (!StoreFlag(c, AppConfigurationGetAutoAnswer(c), n.autoAnswer, AppConfigurationEnableAutoAnswer,
                   AppConfigurationDisableAutoAnswer))
        result |= APP_CONFIG_SET_AUTO_ANSWER;
    if (!StoreFlag(c, AppConfigurationGetLogWindow(c), n.logWindow, AppConfigurationEnableLogWindow,
                   AppConfigurationDisableLogWindow))
        result |= APP_CONFIG_SET_LOG_WINDOW;
    if (!StoreFlag(c, AppConfigurationGetEntryTone(c), n.entryTone, AppConfigurationEnableEntryTone,
                   AppConfigurationDisableEntryTone))
        result |= APP_CONFIG_SET_ENTRY_TONE;

    if (n.videoPreference != o.videoPreference)
    {
        if (ValidVideoPreference(n.videoPreference))
            AppConfigurationSetVideoPreferences(c, n.videoPreference);
        else
        {
            KEM_LOG_WARNING(APP_CAT, "Attempt to set invalid (%d) video preference mode is ignored",
                            (int)n.videoPreference);
            result |= APP_CONFIG_SET_VIDEO_PREFERENCE;
        }
    }

    // Proxies.
    const uint32_t differ = n.proxySettings ^ o.proxySettings;
    if ((differ & 0x30) || ((n.proxySettings & 0x20) && (differ & 0xE00)))
        connectionChange = proxyChange = true;
    if (differ)
    {
        if (differ & 0x1001)
            connectionChange = true;
        const uint32_t stored = n.proxySettings & ~uint32_t(0x2 | 0x4 | 0x40 | 0x80 | 0x100);
        AppConfigurationSetProxySettings(c, stored);
        KEM_LOG_DEBUG(APP_CAT, "proxy setting changed to %u", stored);
    }
    if (TextChanged(n.webProxyAddress, o.webProxyAddress))
    {
        FieldText<257> v(n.webProxyAddress);
        AppConfigurationSetWebProxyAddress(c, v.text);
        KEM_LOG_INFO(APP_CAT, "Web proxy address changed to %s", v.text);
    }
    if (TextChanged(n.webProxyPort, o.webProxyPort))
    {
        FieldText<6> v(n.webProxyPort);
        AppConfigurationSetWebProxyPort(c, v.text);
        KEM_LOG_INFO(APP_CAT, "Web proxy port changed to %s", v.text);
    }
    if (TextChanged(n.webProxyPacScript, o.webProxyPacScript))
    {
        FieldText<257> v(n.webProxyPacScript);
        AppConfigurationSetWebProxyScriptUrl(c, v.text);
        KEM_LOG_INFO(APP_CAT, "Web proxy script url changed to %s", v.text);
    }
    // The credentials appear in the log only as a mark that they changed.
    if (TextChanged(n.webProxyUserName, o.webProxyUserName))
    {
        FieldText<64> v(n.webProxyUserName);
        AppConfigurationSetWebProxyUsername(c, v.text);
        KEM_LOG_INFO(APP_CAT, "Web Proxy UN set to %s", "<hidden>");
        connectionChange = proxyChange = true;
    }
    if (TextChanged(n.webProxyPassword, o.webProxyPassword))
    {
        FieldText<64> v(n.webProxyPassword);
        AppConfigurationSetWebProxyPassword(c, v.text);
        KEM_LOG_INFO(APP_CAT, "Web Proxy PWD set to %s", "<hidden>");
        connectionChange = proxyChange = true;
    }
    if (TextChanged(n.portalAddress, o.portalAddress))
    {
        FieldText<64> v(n.portalAddress);
        AppConfigurationSetPortalAddress(c, v.text);
        connectionChange = true;
    }
    if (TextChanged(n.accountWithoutCertificate, o.accountWithoutCertificate))
    {
        FieldText<385> v(n.accountWithoutCertificate);
        AppConfigurationSetverifyCertPortalAcct(c, v.text);
        connectionChange = true;
    }
    if (TextChanged(n.ringtoneDevice, o.ringtoneDevice))
    {
        FieldText<64> v(n.ringtoneDevice);
        AppConfigurationSetRingtoneDeviceName(c, v.text);
    }

    if (proxyChange)
    {
        AppWpadCacheClear();
        if (hooks.clearPortalWebProxyMarker)
            hooks.clearPortalWebProxyMarker(hooks.context);
    }
    if (connectionChange)
    {
        if (logic->callState.load(std::memory_order_relaxed) == APP_STATE_IDLE)
        {
            if (hooks.restartManagerConnection)
                hooks.restartManagerConnection(hooks.context);
        }
        else if (hooks.resetManagerPathChoice)
            hooks.resetManagerPathChoice(hooks.context);
    }
    return result;
}

// ---- camera labels ----
namespace
{
std::mutex g_sysfsLock;
char g_sysfsRoot[512] = "";

// Four hex digits of a sysfs attribute, lower case.
bool ReadId(const std::string& file, char out[5])
{
    FILE* f = fopen(file.c_str(), "re");
    if (!f)
        return false;
    char text[16] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    if (n < 4)
        return false;
    for (int i = 0; i < 4; ++i)
    {
        if (!isxdigit((unsigned char)text[i]))
            return false;
        out[i] = char(tolower((unsigned char)text[i]));
    }
    out[4] = '\0';
    return n == 4 || text[4] == '\n';
}

// The vendor and product of the USB device above the V4L2 node of path.
bool UsbIds(const char* path, char vid[5], char pid[5])
{
    std::string root;
    {
        std::lock_guard<std::mutex> guard(g_sysfsLock);
        root = g_sysfsRoot;
    }
    char resolved[PATH_MAX];
    const char* node = realpath(path, resolved) ? resolved : path;
    const char* base = strrchr(node, '/');
    base = base ? base + 1 : node;
    if (strncmp(base, "video", 5) != 0)
        return false;
    char current[PATH_MAX], stop[PATH_MAX];
    if (!realpath((root + "/sys/class/video4linux/" + base + "/device").c_str(), current) ||
        !realpath((root + "/sys/devices").c_str(), stop))
        return false;
    const size_t stopLength = strlen(stop);
    std::string dir = current;
    while (dir.size() > stopLength && dir.compare(0, stopLength, stop) == 0)
    {
        if (ReadId(dir + "/idVendor", vid) && ReadId(dir + "/idProduct", pid))
            return true;
        dir.erase(dir.rfind('/'));
    }
    return false;
}
} // namespace

void AppLogicSetSysfsRoot(const char* root)
{
    std::lock_guard<std::mutex> guard(g_sysfsLock);
    snprintf(g_sysfsRoot, sizeof g_sysfsRoot, "%s", root ? root : "");
}

bool AppLogicCameraLabel(const char* name, const char* path, char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = '\0';
    if (!name || !*name || !path || !*path)
        return false;
    char vid[5] = {}, pid[5] = {};
    const char* v = strstr(path, "vid_");
    const char* p = strstr(path, "pid_");
    if (v && p && strnlen(v + 4, 4) == 4 && strnlen(p + 4, 4) == 4)
    {
        memcpy(vid, v + 4, 4);
        memcpy(pid, p + 4, 4);
    }
    else if (!UsbIds(path, vid, pid))
        return false;
    snprintf(out, size, "%s (%s:%s)", name, vid, pid);
    return true;
}
