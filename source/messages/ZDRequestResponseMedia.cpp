/*
 * Decodes the library's device-change record and loads tones for playing. Load stores a pointer to
 * the tone's bytes, and GetWaveData and GetWaveSize read it under the same lock. Until Load
 * succeeds they return null and 0.
 */
#include "source/messages/ZDRequestResponseMedia.h"

#include <QMutexLocker>
#include <cstring>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDSounds.h"

ZDRequestResponseDeviceChanged::ZDRequestResponseDeviceChanged(const void* record, uint32_t size)
    : ZDRequestResponse(ZD_REQUEST_TYPE_DEVICE_CHANGED)
{
    // Eight bytes are the two 32-bit words. A record of exactly 8 passes and gives an empty name,
    // because strnlen may then read 0 bytes.
    if (!record || size < 8)
        return;
    const char* bytes = static_cast<const char*>(record);
    int32_t kind = 0, what = 0;
    // Copied bytewise, since an untyped record need not be aligned for a 32-bit read.
    std::memcpy(&kind, bytes, 4);
    std::memcpy(&what, bytes + 4, 4);
    deviceKind = kind == 1 ? 2 : kind == 2 ? 1 : kind == 3 ? 3 : 0;
    change = what == 0 ? 1 : what == 1 ? 2 : 0;
    const char* name = bytes + 8;
    deviceName = QString::fromUtf8(name, int(strnlen(name, size - 8)));
}

ZDRequestResponsePlaySound::ZDRequestResponsePlaySound(const QString& name, int commandValue)
    : ZDRequestResponse(ZD_REQUEST_TYPE_PLAY_SOUND), command(commandValue), fileName(name)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" .......ZDRequestResponsePlaySound .req=(%1) allocated!, id=(%2), file=(%3)")
                             .arg(quintptr(this), 0, 16)
                             .arg(GetId())
                             .arg(fileName));
}

bool ZDRequestResponsePlaySound::Load()
{
    QMutexLocker guard(&lock);
    // Reset first, so a failed reload does not leave the earlier tone in place.
    waveData = nullptr;
    const QByteArray* image = nullptr;
    const int code = ZDLoadToneResource(fileName, &image);
    if (code != ZD_TONE_OK) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error loading resource = %1 for resource %2 in request=%3")
                                   .arg(code)
                                   .arg(fileName)
                                   .arg(quintptr(this), 0, 16));
        return false;
    }
    waveData = image;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Successful loaded resource for resource %1 in request=%2")
                             .arg(fileName)
                             .arg(quintptr(this), 0, 16));
    return true;
}

const void* ZDRequestResponsePlaySound::GetWaveData() const
{
    QMutexLocker guard(&lock);
    return waveData ? waveData->constData() : nullptr;
}

uint32_t ZDRequestResponsePlaySound::GetWaveSize() const
{
    // Locked separately from GetWaveData, so pointer and size belong together only if no Load runs
    // between the two calls.
    QMutexLocker guard(&lock);
    return waveData ? uint32_t(waveData->size()) : 0;
}
