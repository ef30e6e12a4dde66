// Media, device and application messages: volume and mute, levels, self-view, layout, video
// sizes and mouse events, device changes and set-up, sounds, echo cancellation, log control,
// user messages, the quit handshake, the floating share window, back-end connectivity and the
// login controller's plug-in messages.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>
#include <cstdint>

#include "source/messages/ZDCallAlarm.h"
#include "source/messages/ZDRequestResponse.h"

enum ZDRequestResponseSetVolumeOrMuteType_
{
    ZD_VOLUME_SPEAKER = 1,
    ZD_VOLUME_MICROPHONE = 2,
    ZD_MUTE_SPEAKER = 3,
    ZD_MUTE_MICROPHONE = 4,
    ZD_MUTE_CAMERA = 5,
    ZD_MUTE_SERVER_AUDIO = 6,
    ZD_MUTE_SERVER_VIDEO = 7,
    ZD_RESTART_SPEAKER_MANAGER = 8
};

class ZDRequestResponseAlarmReporting : public ZDRequestResponse
{
public:
    ZDRequestResponseAlarmReporting() : ZDRequestResponse(ZD_REQUEST_TYPE_ALARM_REPORTING) {}
    QVector<ZDCallAlarm> alarms;
};

class ZDRequestResponseSetVolumeOrMute : public ZDRequestResponse
{
public:
    ZDRequestResponseSetVolumeOrMute(int kindValue = 0, int valueValue = -1)
        : ZDRequestResponse(ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE), kind(kindValue), value(valueValue)
    {
    }
    int kind;
    int value;
};

class ZDRequestResponseQueryMicVolumeGain : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseQueryMicVolumeGain(int kindValue = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN), kind(kindValue)
    {
    }
    int kind;  // 1 microphone volume, 2 speaker volume, 3 microphone level, 4 speaker level
    int value = -1;
};

class ZDRequestResponsePreviewMode : public ZDRequestResponse
{
public:
    explicit ZDRequestResponsePreviewMode(int mode = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_SET_PREVIEW_MODE), previewMode(mode) {}
    int previewMode;  // 0 none, 1 picture in picture, 2 docked
    int option = 1;
};

class ZDRequestResponseConferenceLayout : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseConferenceLayout(int sub = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT), subfunction(sub) {}
    ZDRequestResponseConferenceLayout(const ZDRequestResponseConferenceLayout& other)
        : ZDRequestResponse(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT), subfunction(other.subfunction), value(other.value),
          flag(other.flag)
    {
    }
    int subfunction;
    int value = 0;
    bool flag = false;
};

class ZDRequestResponseFrameworkResize : public ZDRequestResponse
{
public:
    ZDRequestResponseFrameworkResize(int w, int h) : ZDRequestResponse(ZD_REQUEST_TYPE_FRAMEWORK_RESIZE), width(w), height(h) {}
    int width;
    int height;
};

class ZDRequestResponseResizeVideo : public ZDRequestResponse
{
public:
    ZDRequestResponseResizeVideo(int w, int h) : ZDRequestResponse(ZD_REQUEST_TYPE_RESIZE_VIDEO), width(w), height(h) {}
    int width;
    int height;
};

class ZDRequestResponseVideoWidgetMouseEvent : public ZDRequestResponse
{
public:
    ZDRequestResponseVideoWidgetMouseEvent() : ZDRequestResponse(ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT) {}
    int mouseEvent = 0;
    int x = 0;
    int y = 0;
    int button = 0;
};

class ZDRequestResponseDeviceChanged : public ZDRequestResponse
{
public:
    // From the library's device-state record {kind, change, name}: kinds 1 and 2 swap, 3 stays,
    // others 0; change 0 (added) becomes 1, 1 (removed) 2, others 0. A record shorter than its
    // two words gives an object of zeros; the name is read only within the record.
    ZDRequestResponseDeviceChanged(const void* record, uint32_t size);
    int deviceKind = 0;
    int change = 0;
    QString deviceName;
};

class ZDRequestResponseDeviceSetup : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseDeviceSetup(int deviceValue = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_DEVICE_SETUP), device(deviceValue) {}
    int device;
};

class ZDRequestResponseEchoCancellation : public ZDRequestResponse
{
public:
    ZDRequestResponseEchoCancellation() : ZDRequestResponse(ZD_REQUEST_TYPE_ECHO_CANCELLATION) {}
    int microphoneIndex = 0;
    int speakerIndex = 0;
    bool clientSetting = false;
    bool osSetting = false;
};

class ZDRequestResponseLogControl : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseLogControl(int op) : ZDRequestResponse(ZD_REQUEST_TYPE_LOG_CONTROL), operation(op) {}
    int operation;  // 0 apply filter, 1 open the library's log settings window
    QString filter;
};

class ZDRequestResponseUserMessage : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseUserMessage(int type, int value = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_USER_MESSAGE), messageType(type), detail(value) {}
    int messageType;
    int detail; // what the message names (5: the helper port)
};

enum ZDRequestResponseQuitDefs
{
    ZD_QUIT_ORDINARY = 0,
    ZD_QUIT_I_DONT_WANT_ANY_EVENTS = 1,
    ZD_QUIT_SHUTDOWN_MAY_GO_ON = 2
};

class ZDRequestResponseQuit : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseQuit(int modeValue = ZD_QUIT_ORDINARY, bool inCallValue = false)
        : ZDRequestResponse(ZD_REQUEST_TYPE_QUIT), mode(modeValue), inCall(inCallValue)
    {
    }
    int mode;
    bool inCall;
};

class ZDRequestResponseShareFloatingEvent : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseShareFloatingEvent(int word = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_SHARE_FLOATING_EVENT), flag(word != 0), value(word)
    {
    }
    bool flag;
    int value;
};

class ZDRequestResponseBackendConnectivityStatusChange : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseBackendConnectivityStatusChange(int state = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE), connectivity(state)
    {
    }
    int connectivity;
};

class ZDRequestResponsePluginMessage : public ZDRequestResponse
{
public:
    explicit ZDRequestResponsePluginMessage(int messageValue) : ZDRequestResponse(ZD_REQUEST_TYPE_PLUGIN_MESSAGE), message(messageValue) {}
    int message;
};

class ZDRequestResponseEvaluateResizeSnap : public ZDRequestResponse
{
public:
    ZDRequestResponseEvaluateResizeSnap() : ZDRequestResponse(ZD_REQUEST_TYPE_EVALUATE_RESIZE_SNAP) {}
    int rect1[4] = {};
    int rect2[4] = {};
    int snappedHeight = 0;
    int snappedWidth = 0;
};

class ZDRequestResponseGetEchoAndGainInfo : public ZDRequestResponse
{
public:
    ZDRequestResponseGetEchoAndGainInfo() : ZDRequestResponse(ZD_REQUEST_TYPE_GET_ECHO_GAIN_INFO) {}
    bool echoCancellerOn = false;
    bool voiceProcessingOn = false;
};

class ZDRequestResponseAudioDebug : public ZDRequestResponse
{
public:
    ZDRequestResponseAudioDebug() : ZDRequestResponse(ZD_REQUEST_TYPE_AUDIO_DEBUG) {}
};

namespace ZDRequestResponsePlaySoundDefs {
enum Command_
{
    PLAY = 0,
    RING_TONE = 1,
    CALLING_TONE = 2
};
}

// A tone to play. The window that makes it calls Load (on the GUI thread) before sending it;
// the bridge hands the library the image's pointer and length, which stay valid for the process.
class ZDRequestResponsePlaySound : public ZDRequestResponse
{
public:
    ZDRequestResponsePlaySound(const QString& name, int commandValue);

    // Looks the tone up (ZDLoadToneResource); true on success, else the data stays null and the
    // code is logged as a warning.
    bool Load();
    const void* GetWaveData() const;
    uint32_t GetWaveSize() const;

    int command;
    QString fileName;

private:
    mutable QMutex lock;
    const QByteArray* waveData = nullptr;
};
