// The configuration message (1017): one page of settings read, all pages saved, single fields
// updated, and the bridge's device reports. Its four device lists each have their own lock,
// since the GUI may read the lists of an object the bridge still fills.
#pragma once

#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include "source/messages/ZDRequestResponse.h"

struct ZDDeviceEntry
{
    QString name;
    QString label;
    bool recommended = false;
    bool osEchoCancellation = false;
};

// What a configuration message carries (its operation): pages read (0-4), the bridge's device
// reports (5-8), all pages saved (9), one field changed (10).
enum
{
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS = 0,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK = 1,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES = 2,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO = 3,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS = 4,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES = 5,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES = 6,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED = 7,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SELECTED_DEVICE_ON_OS_CHANGED = 8,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET = 9,
    ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET = 10
};

// The single fields an operation 10 changes (its fieldSelector).
enum
{
    ZD_REQUEST_RESPONSE_GOUC_FIELD_WEB_PROXY_PASSWORD = 1,
    ZD_REQUEST_RESPONSE_GOUC_FIELD_VIDEO_PREFERENCE = 2,
    ZD_REQUEST_RESPONSE_GOUC_FIELD_APP_SHARE = 3
};

class ZDRequestResponseGetOrUpdateConfiguration : public ZDRequestResponse
{
public:
    ZDRequestResponseGetOrUpdateConfiguration() : ZDRequestResponse(ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {}

    // Each replaces its list (under the list's write lock) with copies of the entries.
    void SetMicrophones(const QVector<ZDDeviceEntry>& entries) { Replace(microphones, microphonesLock, entries); }
    void SetSpeakers(const QVector<ZDDeviceEntry>& entries) { Replace(speakers, speakersLock, entries); }
    void SetCameras(const QVector<ZDDeviceEntry>& entries) { Replace(cameras, camerasLock, entries); }
    void SetRingtoneDevices(const QVector<ZDDeviceEntry>& entries) { Replace(ringtoneDevices, ringtoneDevicesLock, entries); }
    // Each copies its list under the list's read lock.
    QVector<ZDDeviceEntry> GetMicrophones() const { return Copy(microphones, microphonesLock); }
    QVector<ZDDeviceEntry> GetSpeakers() const { return Copy(speakers, speakersLock); }
    QVector<ZDDeviceEntry> GetCameras() const { return Copy(cameras, camerasLock); }
    QVector<ZDDeviceEntry> GetRingtoneDevices() const { return Copy(ringtoneDevices, ringtoneDevicesLock); }

    int operation = 0;
    QObject* owner = nullptr;  // who asked (not owned): its answer goes back to it
    bool fromSettingsController = false;
    QString currentUser;
    QString conferenceDisplayText;
    QString currentRouter;
    float totalVideoResolution = 0.0f;
    int conferenceDisplayKind = 0;
    QString unused1, unused2, unused3;
    bool webProxyActive = false;
    bool usingProxy = false;
    int secureConnection = 0;
    QString serverAddress;
    int mediaLowPort = 0;
    int mediaHighPort = 0;
    bool validateServerCertificate = false;
    bool alwaysUseZivraProxy = false;
    bool useProxySettingsFromOS = false;
    bool autoDetectProxy = false;
    bool useAutoConfigScript = false;
    QString autoConfigScriptUrl;
    bool useProxyServer = false;
    QString proxyServerAddress;
    int proxyServerPort = 0;
    QString webProxyUserName;
    QString webProxyPassword;
    QString portalPassword;
    int selectedMicrophone = 0;
    int selectedSpeaker = 0;
    int selectedCamera = 0;
    bool echoCancellation = false;
    bool unused4 = false;
    bool osEchoCancellation = false;
    bool autoGainControl = false;
    int selectionSource = 0;
    QString selectionText1;
    QString selectionText2;
    int changedDeviceKind = 0;
    int deviceSelectionMethod = 0;
    bool unused5 = false;
    bool bestQuality = false;
    bool bestFrameRate = false;
    bool bestResolution = false;
    bool limitedBandwidth = false;
    bool advanced450p30 = false;
    bool advanced720p15 = false;
    bool advanced720p30 = false;
    bool advanced1080p30 = false;
    bool advanced360p30 = false;
    int unused6 = 0;
    QString ringtoneDevice;
    bool unused7 = false;
    bool autoAnswer = false;
    bool entryTone = false;
    bool fullScreenVideo = false;
    bool toolbarInFullScreen = false;
    bool showParticipantName = false;
    bool appShareEnabled = false;
    void* unused8 = nullptr;
    int fieldSelector = 0;  // operation 10: 1 web proxy password, 2 video preference 22, 3 application share

private:
    static void Replace(QVector<ZDDeviceEntry>& list, QReadWriteLock& lock, const QVector<ZDDeviceEntry>& entries)
    {
        QWriteLocker guard(&lock);
        list = entries;
    }
    static QVector<ZDDeviceEntry> Copy(const QVector<ZDDeviceEntry>& list, QReadWriteLock& lock)
    {
        QReadLocker guard(&lock);
        return list;
    }

    QVector<ZDDeviceEntry> microphones;
    mutable QReadWriteLock microphonesLock;
    QVector<ZDDeviceEntry> speakers;
    mutable QReadWriteLock speakersLock;
    QVector<ZDDeviceEntry> cameras;
    mutable QReadWriteLock camerasLock;
    QVector<ZDDeviceEntry> ringtoneDevices;
    mutable QReadWriteLock ringtoneDevicesLock;
};
