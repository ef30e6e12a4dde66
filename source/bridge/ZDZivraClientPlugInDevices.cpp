// Audio and video device controls on the bridge thread: volumes and mutes, level queries, the
// self view, the echo advice and report, the camera set-up dialog, the active talkers and the
// library's device reports. Volume, mute, preview and set-up requests are never answered: the
// windows show what the library reports later by OUT events.
#include <QMetaObject>
#include <cstring>
#include <memory>

#include "source/messages/ZDBridgeMediaRecords.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

void ZDZivraClientPlugIn::SetVolumeOrMute(ZDRequestResponseSetVolumeOrMute* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Plug-in: Set Volume or Mute request received"));
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    int32_t volume = request->value;
    uint8_t mute = uint8_t(request->value & 0xff);  // the mute state travels in the low byte
    switch (request->kind) {
    case ZD_VOLUME_SPEAKER:
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &volume, sizeof volume) != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT failed"));
        break;
    case ZD_VOLUME_MICROPHONE:
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &volume, sizeof volume) != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN failed"));
        break;
    case ZD_MUTE_SPEAKER:
        if (!ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &mute, 1))
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT failed"));
        break;
    case ZD_MUTE_MICROPHONE:
        if (!ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &mute, 1))
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN failed"));
        break;
    case ZD_MUTE_CAMERA:
        if (!ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, &mute, 1))
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO failed"));
        break;
    case ZD_RESTART_SPEAKER_MANAGER:
        if (ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr, 0))
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER"));
        else
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER failed"));
        break;
    default: break;  // 6 and 7 are the bridge's own notifications
    }
    delete request;
}

bool ZDZivraClientPlugIn::QueryMicrophoneVolume(ZDRequestResponseQueryMicVolumeGain* request)
{
    int32_t value = 0;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value, sizeof value) != 0)
        return false;
    request->value = value;
    return true;
}

bool ZDZivraClientPlugIn::QuerySpeakerVolume(ZDRequestResponseQueryMicVolumeGain* request)
{
    int32_t value = 0;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &value, sizeof value) != 0)
        return false;
    request->value = value;
    return true;
}

bool ZDZivraClientPlugIn::QuerySoundLevel(ZDRequestResponseQueryMicVolumeGain* request)
{
    ZivraClientRequestAudioEnergyInfo energy;
    std::memset(&energy, 0, sizeof energy);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, &energy, sizeof energy) != 0)
        return false;
    request->value = request->kind == 3 ? energy.microphoneEnergy : energy.speakerEnergy;
    return true;
}

void ZDZivraClientPlugIn::QueryMicVolumeGain(ZDRequestResponseQueryMicVolumeGain* request)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Query Mic or Volume Gain request received"));
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    bool done = false;
    switch (request->kind) {
    case 1: done = QueryMicrophoneVolume(request); break;
    case 2: done = QuerySpeakerVolume(request); break;
    case 3:
    case 4: done = QuerySoundLevel(request); break;
    default: break;
    }
    const int kind = request->kind;
    if (!done)
        request->SetFailed(10);
    EmitResponse(request);
    if (!done)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO returned error for  %1").arg(kind));
}

void ZDZivraClientPlugIn::SetPreviewMode(ZDRequestResponsePreviewMode* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Plug-in: Set Preview Mode request received"));
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
    } else {
        ZivraClientInEventPreview preview;
        std::memset(&preview, 0, sizeof preview);
        preview.mode = uint32_t(request->previewMode);
        if (!ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PREVIEW, &preview, sizeof preview))
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error setting Preview Mode"));
        delete request;
    }
    // The window learns the mode now in force a moment later.
    SwitchToUi(ZDPendingRequestsDefs::DoGetSelfView, nullptr, 0);
}

void ZDZivraClientPlugIn::OnGetSelfView()
{
    ZivraClientRequestPreviewMode mode;
    std::memset(&mode, 0, sizeof mode);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PREVIEW_MODE, &mode, sizeof mode) != 0)
        return;
    auto* answer = new ZDRequestResponsePreviewMode;
    answer->option = 0;
    answer->previewMode = mode.mode == 1 ? 1 : mode.mode == 2 ? 2 : 0;
    answer->SetStatus(1);
    SendResponse(answer);
}

namespace {

// The configuration record on the heap, wiped when it goes (it carries passwords in clear).
struct WipedConfiguration
{
    WipedConfiguration() : record(new ZivraClientRequestConfiguration) { std::memset(record.get(), 0, sizeof *record); }
    ~WipedConfiguration()
    {
        volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(record.get());
        for (size_t i = 0; i < sizeof *record; ++i)
            bytes[i] = 0;
    }
    std::unique_ptr<ZivraClientRequestConfiguration> record;
};

}  // namespace

bool ZDZivraClientPlugIn::GetConfiguration(ZivraClientRequestConfiguration* configuration)
{
    if (configuration &&
        ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, configuration, sizeof *configuration) == 0)
        return true;
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  "));
    return false;
}

void ZDZivraClientPlugIn::GetEchoCancellation(ZDRequestResponse* request, ZivraClientRequestConfiguration* configuration, bool)
{
    if (!request || request->GetType() != ZD_REQUEST_TYPE_ECHO_CANCELLATION || !configuration)
        return;
    auto* echo = static_cast<ZDRequestResponseEchoCancellation*>(request);
    // Only a microphone of the record's array has an echo byte: -1 ("none") reads nothing.
    echo->osSetting = echo->microphoneIndex >= 0 && echo->microphoneIndex < ZIVRA_CLIENT_DEVICES_MAX &&
                      configuration->microphoneVoiceProcessing[echo->microphoneIndex] != 0;
    ZivraClientRequestEchoRecommendation advice;
    std::memset(&advice, 0, sizeof advice);
    advice.speakerIndex = uint32_t(echo->speakerIndex);
    advice.microphoneIndex = uint32_t(echo->microphoneIndex);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, &advice, sizeof advice) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't get echo recommendation"));
        advice.notRecommended = 0;
    }
    if (advice.notRecommended != 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> Echo disabled due to Preferred devices"));
        echo->clientSetting = false;
    } else {
        echo->clientSetting = true;
    }
}

void ZDZivraClientPlugIn::HandleEchoCancellation(ZDRequestResponse* request)
{
    if (!request)
        return;
    if (request->GetType() != ZD_REQUEST_TYPE_ECHO_CANCELLATION) {
        delete request;
        return;
    }
    WipedConfiguration configuration;
    if (!GetConfiguration(configuration.record.get()))
        request->SetStatus(2);
    else
        GetEchoCancellation(request, configuration.record.get(), false);
    EmitResponse(request);
}

void ZDZivraClientPlugIn::HandleGetEchoGainInfo(ZDRequestResponseGetEchoAndGainInfo* request)
{
    if (!request)
        return;
    uint8_t information[40] = {};
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, information, sizeof information) == 0) {
        request->voiceProcessingOn = information[12] != 0;
        request->echoCancellerOn = information[14] != 0;
        request->SetStatus(1);
    } else {
        request->SetStatus(2);
    }
    SendResponse(request);
}

void ZDZivraClientPlugIn::HandleDeviceSetup(ZDRequestResponseDeviceSetup* request)
{
    if (!request)
        return;
    if (request->device == 0) {
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 4) != 0)
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error ZIVRA_CLIENT_REQUEST_SETUP_CAMERA  "));
        else
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sent ZIVRA_CLIENT_REQUEST_SETUP_CAMERA  "));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error - unknown device "));
    }
    delete request;
}

void ZDZivraClientPlugIn::HandleGetActiveUserAudio(ZDRequestResponseActiveUserAudio* request)
{
    if (!request)
        return;
    ZivraClientRequestAudioActiveUsers users;
    static_assert(sizeof users == kZDActiveUsersSize, "active-talkers record");
    std::memset(&users, 0, sizeof users);
    const uint32_t result = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, &users, sizeof users);
    if (result != 0) {
        request->SetStatus(2);
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS error  %1").arg(result));
    } else {
        request->SetStatus(1);
        for (const auto& user : ZDReadActiveUsers(&users, sizeof users))
            request->AddUser(user.first, user.second);
    }
    SendResponse(request);
}

void ZDZivraClientPlugIn::OnDeviceReport(uint32_t event, const void* param, uint32_t size)
{
    auto* notice = new ZDRequestResponseGetOrUpdateConfiguration;
    switch (event) {
    case ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT: notice->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES; break;
    case ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED:
        notice->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED;
        // Replaced (1): another device took the lost one's place; the status message names both.
        notice->selectionSource = ZDRecordWord(param, size, 4) == 1 ? 0 : 1;
        notice->selectionText1 = ZDRecordText(param, size, 8, 128, true);
        notice->selectionText2 = ZDRecordText(param, size, 136, 128, true);
        break;
    default:
        notice->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SELECTED_DEVICE_ON_OS_CHANGED;
        notice->selectionSource = 2;
        break;
    }
    EmitResponse(notice);
}

void ZDZivraClientPlugIn::OnDeviceChanged(const QSharedPointer<ZDPendingResponse>& item)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED"));
    auto* notice = new ZDRequestResponseGetOrUpdateConfiguration;
    notice->operation = ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES;
    notice->changedDeviceKind = item ? ZDRecordWord(item->data, uint32_t(item->size), 0) : 0;
    // The controller decides from the selections whether the user must choose again.
    GetConfigurationDataForDevices(notice);
    EmitResponse(notice);
}
