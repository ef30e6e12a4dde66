// The tones compiled into the program: WAVE images (16-bit mono PCM) under ZDSoundResourcePath()
// + "/<file>.wav", with the resource numbers of the tone table. An image is read once into a
// buffer that lives for the rest of the process, so the client library may keep its pointer while
// it plays.
#pragma once

#include <QByteArray>
#include <QString>

enum ZDToneResult
{
    ZD_TONE_OK = 0,
    ZD_TONE_NOT_FOUND = 1001,     // name not in the tone table, or no such resource
    ZD_TONE_NOT_LOADABLE = 1002,  // the resource could not be opened
    ZD_TONE_NOT_LOCKABLE = 1003   // the resource could not be read whole
};

// ":/sound".
QString ZDSoundResourcePath();
// The resource number of a tone name (ZDSoundResourcePath() + "/incomingCall.wav" -> 4003), or -1.
int ZDToneResourceNumber(const QString& name);
// Looks the name up and sets *image to the tone's bytes (null unless the result is ZD_TONE_OK).
int ZDLoadToneResource(const QString& name, const QByteArray** image);
