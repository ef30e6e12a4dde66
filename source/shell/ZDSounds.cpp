#include "source/shell/ZDSounds.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <map>

namespace {

struct Tone
{
    const char* file;
    int resource;
};

constexpr Tone kTones[] = {
    {"/conferenceEndedLogo.wav", 4000}, {"/entryTone.wav", 4001},      {"/exitTone.wav", 4002},
    {"/incomingCall.wav", 4003},        {"/newChat.wav", 4004},        {"/newChatText.wav", 4005},
    {"/newPrivateChat.wav", 4006},      {"/directCall.wav", 4007},
};

}  // namespace

QString ZDSoundResourcePath()
{
    return QStringLiteral(":/sound");
}

int ZDToneResourceNumber(const QString& name)
{
    for (const Tone& tone : kTones) {
        if (name == ZDSoundResourcePath() + QLatin1String(tone.file))
            return tone.resource;
    }
    return -1;
}

int ZDLoadToneResource(const QString& name, const QByteArray** image)
{
    *image = nullptr;
    if (ZDToneResourceNumber(name) < 0)
        return ZD_TONE_NOT_FOUND;
    // Loaded images are kept for the process (map nodes never move), like a locked resource.
    static QMutex lock;
    static std::map<QString, QByteArray> loaded;
    QMutexLocker guard(&lock);
    auto found = loaded.find(name);
    if (found == loaded.end()) {
        QFile file(name);
        if (!file.exists())
            return ZD_TONE_NOT_FOUND;
        if (!file.open(QIODevice::ReadOnly))
            return ZD_TONE_NOT_LOADABLE;
        QByteArray bytes = file.readAll();
        if (bytes.isEmpty() || bytes.size() != file.size())
            return ZD_TONE_NOT_LOCKABLE;
        found = loaded.emplace(name, bytes).first;
    }
    *image = &found->second;
    return ZD_TONE_OK;
}
