// The USB HID reports of a telephony headset, as pure functions over bytes: the report
// descriptor gives where the Telephony page's hook switch (0x0B/0x20) and phone mute
// (0x0B/0x2F) are in the input reports and where the LED page's off-hook (0x08/0x17), ring
// (0x08/0x18) and mute (0x08/0x09) indicators are in the output reports. Nothing reads past the
// bytes given, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct PlatformHeadsetHidField
{
    bool present = false;
    uint8_t reportId = 0;
    uint32_t bitOffset = 0; // after the report id byte
    uint32_t bitSize = 0;
};

struct PlatformHeadsetHidLayout
{
    bool usesReportIds = false;
    PlatformHeadsetHidField hookSwitch, phoneMute;      // input
    PlatformHeadsetHidField ledOffHook, ledRing, ledMute; // output
    std::map<uint8_t, uint32_t> outputBits;             // each output report's size in bits
};

// False when the descriptor is malformed (cut items, more than 4096 bytes in one report, unbalanced
// push/pop) or holds neither a hook switch nor a phone mute in an input report.
bool PlatformHeadsetHidParseDescriptor(const uint8_t* bytes, size_t size, PlatformHeadsetHidLayout* layout);

// One input report: each control's value, -1 when the report does not carry it.
struct PlatformHeadsetHidInput
{
    int hookSwitch = -1;
    int phoneMute = -1;
};
// False when the report is empty or shorter than a field it should carry.
bool PlatformHeadsetHidReadInput(const PlatformHeadsetHidLayout& layout, const uint8_t* report, size_t size,
                                 PlatformHeadsetHidInput* out);

// The output reports that set the indicators (one per report id that holds any of them, the id
// first when the device numbers its reports); other bits are zero.
std::vector<std::vector<uint8_t>> PlatformHeadsetHidBuildOutput(const PlatformHeadsetHidLayout& layout, bool offHook,
                                                                 bool ring, bool mute);
