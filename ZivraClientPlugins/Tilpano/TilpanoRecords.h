// What the camera-control plug-in reads from the outside, as pure functions over bytes: the
// camera-control record of an OUT event, the text fields in it, and VISCA commands given as
// hexadecimal text. Nothing here reads past the bytes it is given, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZivraClientEvents.h"

// IN 1400 carries the 520-byte camera-control record and four more bytes (zero).
struct TilpanoOutgoingCameraControl
{
    ZivraClientCameraControlRecord record;
    uint32_t tail;
};
static_assert(sizeof(ZivraClientCameraControlRecord) == 520, "camera-control record");
static_assert(offsetof(ZivraClientCameraControlRecord, command) == 260, "command at 260");
static_assert(offsetof(ZivraClientCameraControlRecord, commandId) == 264, "command identifier at 264");
static_assert(offsetof(ZivraClientCameraControlRecord, commandData) == 392, "command data at 392");
static_assert(sizeof(TilpanoOutgoingCameraControl) == 524, "IN 1400 record");

// Camera-control commands of the record.
enum TilpanoCommand
{
    TilpanoPanRight = 0,
    TilpanoPanLeft = 1,
    TilpanoTiltUp = 2,
    TilpanoTiltDown = 3,
    TilpanoZoomIn = 4,
    TilpanoZoomOut = 5,
    TilpanoViscaCommand = 7,
    TilpanoViscaResponse = 8,
};

// A received camera-control record with every text read within its field.
struct TilpanoCameraControl
{
    std::string participantUri;
    int32_t command = -1;
    std::string commandId;
    std::string commandData;
};

// A text field of fixed size: the bytes up to the first zero, or the whole field.
std::string TilpanoReadText(const char* field, size_t size);
// Reads the record of OUT 2101; false when the payload is missing or shorter than 520 bytes.
bool TilpanoReadCameraControl(const void* data, size_t size, TilpanoCameraControl* out);

// A VISCA command written as hexadecimal pairs ("81 01 06 04 ff", "8101040700FF"): blanks are
// removed, the rest is cut into pairs (a last single character is dropped) and each pair must
// be two hexadecimal digits. False, with the offending pair in *bad, when one is not.
bool TilpanoParseViscaText(const std::string& text, std::vector<uint8_t>* bytes, std::string* bad);
// Whether a far end may have these bytes sent to the local camera: only the forms this plug-in
// sends itself, to camera address 1 (home, zoom tele/wide/stop at standard or variable speed,
// pan-tilt drive at speeds 01-18/01-17 and stop).
bool TilpanoViscaPassThroughAllowed(const std::vector<uint8_t>& bytes);
// The bytes as "81 01 06 04 FF".
std::string TilpanoViscaHex(const std::vector<uint8_t>& bytes);
