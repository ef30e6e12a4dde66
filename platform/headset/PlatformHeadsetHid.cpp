/*
 * Turns a USB HID report descriptor into the bit positions of a headset's hook switch, mute button
 * and three indicators, and uses those positions to read input reports and build output reports.
 * The parser runs first and fills a layout; the reader and the builder take that layout unchanged
 * and keep no state between calls. Nothing here touches a device: the caller passes bytes in and
 * gets values or finished reports back. Descriptor and report bytes come from the device, so
 * lengths are checked before data is read.
 */
#include "headset/PlatformHeadsetHid.h"

#include <algorithm>

namespace
{
constexpr uint32_t kPageTelephony = 0x0B, kPageLed = 0x08;
constexpr uint32_t kHookSwitch = 0x20, kPhoneMute = 0x2F;
constexpr uint32_t kLedMute = 0x09, kLedOffHook = 0x17, kLedRing = 0x18;
// 4096 bytes in bits. It bounds the offsets, the loop over fields and the size of the output
// reports built later.
constexpr uint64_t kMaxReportBits = 4096 * 8;
constexpr size_t kMaxUsages = 1024;
constexpr size_t kMaxStack = 16;

// The state that global items set and later main items use. It is one struct so that push and pop
// save and restore it whole, the report ID included.
struct Globals
{
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// Little-endian, as HID items store their data: 0B 00 gives 0x000B, and no bytes give 0. size must
// not exceed 4.
uint32_t Unsigned(const uint8_t* data, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

void Place(PlatformHeadsetHidField* field, uint8_t reportId, uint64_t offset, uint32_t size)
{
    if (field->present)
        return; // the first occurrence counts
    field->present = true;
    field->reportId = reportId;
    field->bitOffset = static_cast<uint32_t>(offset);
    field->bitSize = size;
}
} // namespace

// Walks the items once, and each main item turns the collected state into field positions. False
// means a malformed descriptor or one with neither hook switch nor mute input; the layout may then
// be partly filled.
bool PlatformHeadsetHidParseDescriptor(const uint8_t* bytes, size_t size, PlatformHeadsetHidLayout* layout)
{
    *layout = PlatformHeadsetHidLayout();
    Globals g;
    std::vector<Globals> stack;
    std::vector<uint32_t> usages; // full usages (page << 16 | id)
    bool haveRange = false;
    uint32_t usageMin = 0, usageMax = 0;
    // Bit positions start at 0 for each report ID and separately for input, output and feature
    // reports, hence one running offset per ID in each map.
    std::map<uint8_t, uint64_t> inputBits, outputBits, featureBits;

    size_t i = 0;
    while (i < size)
    {
        const uint8_t prefix = bytes[i++];
        if (prefix == 0xFE) // long item: size, tag, data
        {
            if (size - i < 2)
                return false;
            const size_t dataSize = bytes[i];
            i += 2;
            if (size - i < dataSize)
                return false;
            i += dataSize;
            continue;
        }
        // The prefix packs size, type and tag. 0x05 is one data byte, type 1, tag 0 (usage page);
        // 0x81 is one data byte, type 0, tag 8 (input). Size code 3 stands for four bytes.
        size_t dataSize = prefix & 3;
        if (dataSize == 3)
            dataSize = 4;
        if (size - i < dataSize)
            return false;
        const uint8_t* data = bytes + i;
        i += dataSize;
        const uint32_t value = Unsigned(data, dataSize);
        const int type = (prefix >> 2) & 3, tag = prefix >> 4;
        if (type == 0) // main
        {
            if (tag == 0x8 || tag == 0x9 || tag == 0xB)
            {
                auto& bits = tag == 0x8 ? inputBits : tag == 0x9 ? outputBits : featureBits;
                uint64_t& offset = bits[g.reportId];
                // Computed in 64 bits, because a 32-bit product of size and count could wrap and
                // pass the test.
                if (offset + static_cast<uint64_t>(g.reportSize) * g.reportCount > kMaxReportBits)
                    return false;
                // Constant fields are padding, and array fields report usage numbers instead of
                // one state each. Neither is mapped, but both still advance the offset below.
                const bool constant = value & 1, variable = value & 2;
                // Fields of no bits carry nothing (and their count is not bounded by the size).
                const uint32_t fields = g.reportSize ? g.reportCount : 0;
                for (uint32_t n = 0; n < fields && !constant && variable; ++n)
                {
                    uint32_t usage = 0;
                    if (haveRange)
                    {
                        if (usageMin + n > usageMax)
                            break;
                        usage = usageMin + n;
                    }
                    else if (!usages.empty())
                        usage = usages[std::min<size_t>(n, usages.size() - 1)];
                    else
                        break;
                    // A short usage has no page of its own and takes the one in force at the main
                    // item, not the one in force where the usage was listed.
                    if (!(usage >> 16))
                        usage |= g.usagePage << 16;
                    const uint64_t at = offset + static_cast<uint64_t>(n) * g.reportSize;
                    if (tag == 0x8 && usage == (kPageTelephony << 16 | kHookSwitch))
                        Place(&layout->hookSwitch, g.reportId, at, g.reportSize);
                    else if (tag == 0x8 && usage == (kPageTelephony << 16 | kPhoneMute))
                        Place(&layout->phoneMute, g.reportId, at, g.reportSize);
                    else if (tag == 0x9 && usage == (kPageLed << 16 | kLedOffHook))
                        Place(&layout->ledOffHook, g.reportId, at, g.reportSize);
                    else if (tag == 0x9 && usage == (kPageLed << 16 | kLedRing))
                        Place(&layout->ledRing, g.reportId, at, g.reportSize);
                    else if (tag == 0x9 && usage == (kPageLed << 16 | kLedMute))
                        Place(&layout->ledMute, g.reportId, at, g.reportSize);
                }
                // Runs for skipped fields too. Three one-bit indicators followed by five bits of
                // padding bring the offset to 8, where the next field starts.
                offset += static_cast<uint64_t>(g.reportSize) * g.reportCount;
            }
            // Every main item ends the local items.
            usages.clear();
            haveRange = false;
        }
        else if (type == 1) // global
        {
            switch (tag)
            {
            case 0x0: g.usagePage = value & 0xFFFF; break;
            case 0x7: g.reportSize = value; break;
            case 0x8:
                // HID reserves report ID 0, and the ID must fit the single byte that leads a
                // report. Internally 0 then stands for a descriptor without IDs.
                if (value == 0 || value > 255)
                    return false;
                g.reportId = static_cast<uint8_t>(value);
                layout->usesReportIds = true;
                break;
            case 0x9: g.reportCount = value; break;
            case 0xA:
                if (stack.size() >= kMaxStack)
                    return false;
                stack.push_back(g);
                break;
            case 0xB:
                if (stack.empty())
                    return false;
                g = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
            // Checked after each global item, so a main item never sees a field wider than 32
            // bits.
            if (g.reportSize > 32)
                return false;
        }
        else if (type == 2) // local
        {
            const uint32_t full = dataSize == 4 ? value : value & 0xFFFF;
            if (tag == 0x0 && usages.size() < kMaxUsages)
                usages.push_back(full);
            else if (tag == 0x1)
            {
                // Unlike listed usages, a short range bound takes its page here, from the usage
                // page current at this item.
                usageMin = full | (dataSize == 4 ? 0 : g.usagePage << 16);
                haveRange = true;
            }
            else if (tag == 0x2)
                usageMax = full | (dataSize == 4 ? 0 : g.usagePage << 16);
        }
    }
    for (const auto& report : outputBits)
        layout->outputBits[report.first] = static_cast<uint32_t>(report.second);
    return layout->hookSwitch.present || layout->phoneMute.present;
}

namespace
{
// Gives 1 or 0 for the state and -1 when this report does not tell: the field is absent, the
// report has another ID, or it is too short, which also sets shortReport. The caller must pass at
// least one byte.
int ReadField(const PlatformHeadsetHidLayout& layout, const PlatformHeadsetHidField& field, const uint8_t* report,
              size_t size, bool* shortReport)
{
    if (!field.present)
        return -1;
    size_t start = 0;
    if (layout.usesReportIds)
    {
        if (report[0] != field.reportId)
            return -1;
        start = 1;
    }
    // The end is rounded up to whole bytes: offset 7 with size 2 ends at bit 9 and needs 2 bytes
    // after the ID.
    const uint64_t end = static_cast<uint64_t>(field.bitOffset) + field.bitSize;
    if ((end + 7) / 8 > size - start)
    {
        *shortReport = true;
        return -1;
    }
    for (uint32_t b = 0; b < field.bitSize; ++b)
    {
        const uint64_t bit = field.bitOffset + b;
        if (report[start + bit / 8] >> (bit % 8) & 1)
            return 1;
    }
    return 0;
}

// The buffer starts as zeros, so an indicator that is off needs no write. Bit offset 10 behind an
// ID byte lands in byte 1 + 1 = 2 with mask 1 << 2.
void WriteField(const PlatformHeadsetHidField& field, uint8_t id, bool on, std::vector<uint8_t>* report, size_t start)
{
    if (!field.present || field.reportId != id || !on || !field.bitSize)
        return;
    // An indicator on is its lowest bit set (a one-bit LED, or the value 1 of a wider one).
    const uint64_t bit = field.bitOffset;
    if (start + bit / 8 < report->size())
        (*report)[start + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}
} // namespace

// A report with another ID is no error: it returns true with both values at -1, so callers must
// treat -1 as no news, not as off.
bool PlatformHeadsetHidReadInput(const PlatformHeadsetHidLayout& layout, const uint8_t* report, size_t size,
                                 PlatformHeadsetHidInput* out)
{
    *out = PlatformHeadsetHidInput();
    if (!report || size == 0)
        return false;
    bool shortReport = false;
    out->hookSwitch = ReadField(layout, layout.hookSwitch, report, size, &shortReport);
    out->phoneMute = ReadField(layout, layout.phoneMute, report, size, &shortReport);
    return !shortReport;
}

// One report carries all indicators that share its ID, so each call needs all three states; one
// passed as false is switched off by the report. IDs without an indicator get no report.
std::vector<std::vector<uint8_t>> PlatformHeadsetHidBuildOutput(const PlatformHeadsetHidLayout& layout, bool offHook,
                                                                 bool ring, bool mute)
{
    std::vector<std::vector<uint8_t>> reports;
    for (const auto& entry : layout.outputBits)
    {
        const uint8_t id = entry.first;
        const PlatformHeadsetHidField* leds[3] = {&layout.ledOffHook, &layout.ledRing, &layout.ledMute};
        if (std::none_of(leds, leds + 3, [&](const PlatformHeadsetHidField* f) { return f->present && f->reportId == id; }))
            continue;
        const size_t start = layout.usesReportIds ? 1 : 0;
        // Sized to the full declared length, padding included: 8 output bits give 1 byte, or 2
        // with the leading ID.
        std::vector<uint8_t> report(start + (entry.second + 7) / 8, 0);
        if (start)
            report[0] = id;
        WriteField(layout.ledOffHook, id, offHook, &report, start);
        WriteField(layout.ledRing, id, ring, &report, start);
        WriteField(layout.ledMute, id, mute, &report, start);
        reports.push_back(std::move(report));
    }
    return reports;
}
