/*
 * Turns the bytes of a far end's camera-control event into bounded strings, and its hexadecimal
 * text into VISCA bytes that can be checked and printed. Parsing checks only the spelling, so a
 * successful parse says nothing about whether the command may be sent; that is a separate check on
 * the parsed bytes. No state is kept between calls.
 */
#include "TilpanoRecords.h"

#include <cstdio>
#include <cstring>

std::string TilpanoReadText(const char* field, size_t size)
{
    // The field may fill its whole size with no terminator, so the length is bounded before the
    // string is built.
    return std::string(field, strnlen(field, size));
}

bool TilpanoReadCameraControl(const void* data, size_t size, TilpanoCameraControl* out)
{
    if (!data || size < sizeof(ZivraClientCameraControlRecord))
        return false;
    // Copied because the payload pointer need not be aligned for the record; bytes beyond the
    // record are ignored.
    ZivraClientCameraControlRecord record;
    std::memcpy(&record, data, sizeof(record));
    out->participantUri = TilpanoReadText(record.participantUri, sizeof(record.participantUri));
    out->command = static_cast<int32_t>(record.command);
    out->commandId = TilpanoReadText(record.commandId, sizeof(record.commandId));
    out->commandData = TilpanoReadText(record.commandData, sizeof(record.commandData));
    return true;
}

namespace
{
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool TilpanoParseViscaText(const std::string& text, std::vector<uint8_t>* bytes, std::string* bad)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t')
            digits += c;
    bytes->clear();
    // An empty text runs no round and succeeds with no bytes; 13 digits give six pairs.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
        {
            if (bad)
                *bad = digits.substr(i, 2);
            // Drops the pairs already decoded, so a failure leaves no partial command.
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// Sizes are compared exactly and before any indexing, so a permitted command with a second one
// appended (5 + 6 = 11 bytes) matches no form.
bool TilpanoViscaPassThroughAllowed(const std::vector<uint8_t>& b)
{
    // Home: 81 01 06 04 FF.
    if (b == std::vector<uint8_t>{0x81, 0x01, 0x06, 0x04, 0xFF})
        return true;
    // Zoom: 81 01 04 07 pp FF with pp 00 stop, 02 tele, 03 wide, 2s/3s at variable speed 0-7.
    if (b.size() == 6 && b[0] == 0x81 && b[1] == 0x01 && b[2] == 0x04 && b[3] == 0x07 && b[5] == 0xFF)
    {
        uint8_t p = b[4];
        return p == 0x00 || p == 0x02 || p == 0x03 || (p >= 0x20 && p <= 0x27) || (p >= 0x30 && p <= 0x37);
    }
    // Pan-tilt drive and stop: 81 01 06 01 VV WW XX YY FF, pan speed 01-18, tilt speed 01-17,
    // XX 01 left 02 right 03 stop, YY 01 up 02 down 03 stop.
    if (b.size() == 9 && b[0] == 0x81 && b[1] == 0x01 && b[2] == 0x06 && b[3] == 0x01 && b[8] == 0xFF)
        return b[4] >= 0x01 && b[4] <= 0x18 && b[5] >= 0x01 && b[5] <= 0x17 && b[6] >= 0x01 && b[6] <= 0x03 &&
               b[7] >= 0x01 && b[7] <= 0x03;
    return false;
}

std::string TilpanoViscaHex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Room for a blank, two digits and the terminator.
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(pair, sizeof(pair), i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}
