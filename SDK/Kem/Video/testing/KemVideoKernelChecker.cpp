/*
 * Compares kernel functions slot by slot, running registered check bodies against a reference and
 * a candidate and gathering the differences as text. Checks are registered per table in a shared
 * registry, which the runners then walk in slot order. One runner sets each available tier against
 * the portable functions, the other sets the portable functions against a check's own
 * transcription. Each run gets a fresh context that counts failures, and its count and report are
 * added to the result. Environment variables can choose the seed, the slots and the tier.
 */
#include "Video/testing/KemVideoKernelChecker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace
{
// The registered checks, one list per table.
struct TableChecks
{
    const KemVideoCheckedTable* table;
    std::vector<KemVideoSlotCheck> checks;
};
// Built on first use, so checks can register from static initialisers in any order. A deque keeps
// references to earlier entries valid when another table is appended, which ChecksOf relies on
// when it hands out references.
std::deque<TableChecks>& Registry()
{
    static std::deque<TableChecks> tables;
    return tables;
}
// Tables are told apart by address, not by name or content. An unknown table gets an empty list,
// so even a plain query adds an entry.
std::vector<KemVideoSlotCheck>& ChecksOf(const KemVideoCheckedTable* table)
{
    for (TableChecks& t : Registry())
        if (t.table == table)
            return t.checks;
    Registry().push_back({table, {}});
    return Registry().back().checks;
}

// Indexed by tier number, so the order must follow KemVideoKernelTier; the assertion below catches
// a wrong count but not a wrong order.
const char* const kVideoTierNames[] = {"portable", "sse", "sse2", "ssse3", "avx2"};
static_assert(sizeof(kVideoTierNames) / sizeof(kVideoTierNames[0]) == KemVideoKernelTierCount, "one name per tier");

bool VideoTierAvailable(int tier)
{
    return KemVideoKernelTierAvailable(KemVideoKernelTier(tier));
}
// LoadTable passes an array of function pointers as the table, so KemVideoKernelTable must consist
// of nothing but slots, in slot order.
void VideoLoad(void* table, int maxTier)
{
    KemVideoKernelTableLoad(static_cast<KemVideoKernelTable*>(table), KemVideoKernelTier(maxTier));
}

const char* TierName(const KemVideoCheckedTable* table, int tier)
{
    return tier >= 0 && tier < table->tierCount ? table->tierNames[tier] : "?";
}

// A table loaded at one tier, as slotCount function pointers.
std::vector<KemVideoKernelFn> LoadTable(const KemVideoCheckedTable* table, int tier)
{
    // The loader writes straight into this array, so slotCount must cover everything it stores.
    std::vector<KemVideoKernelFn> slots(size_t(table->slotCount), nullptr);
    table->load(slots.data(), tier);
    return slots;
}

// The default is fixed so that runs repeat. Base 0 lets the variable hold decimal or 0x-prefixed
// text; text that is no number gives seed 0.
uint64_t BaseSeed()
{
    if (const char* s = std::getenv("KEM_VIDEO_CHECK_SEED"))
        return std::strtoull(s, nullptr, 0);
    return 0x5EED0F1DEAull;
}

// Matches any part of the name, case-sensitively, so one filter can select several slots. Unset or
// empty selects all of them.
bool SlotSelected(const char* name)
{
    const char* filter = std::getenv("KEM_VIDEO_CHECK_SLOT");
    return filter == nullptr || *filter == 0 || std::strstr(name, filter) != nullptr;
}

// Pads to three decimal places ("  7", "255") so that the reference and candidate lines stay
// aligned.
std::string Hex(int v)
{
    char b[8];
    std::snprintf(b, sizeof(b), "%3d", v);
    return b;
}
} // namespace

// Compares the whole buffers, guards and row padding included, so a kernel that writes outside its
// rows fails even if its pixels are right. Both buffers must have the same size, since one index
// walks both.
bool KemVideoCheckContext::CompareBuffers(const char* what, const KemVideoCheckBuffer& reference,
                                          const KemVideoCheckBuffer& candidate, int32_t rowBytes, int32_t rows,
                                          int32_t stride)
{
    if (reference.all() == candidate.all())
        return true;
    std::string text = std::string(what) + " differs";
    const std::vector<uint8_t>& a = reference.all();
    const std::vector<uint8_t>& b = candidate.all();
    size_t first = 0;
    while (first < a.size() && a[first] == b[first])
        ++first;
    // Counted from the first byte behind the leading guard, so a negative offset lies in that
    // guard. With stride 64, offset 130 is row 2, byte 2.
    const long offset = long(first) - long(KemVideoCheckBuffer::kGuard);
    if (stride > 0 && offset >= 0 && offset < long(stride) * rows)
    {
        const int32_t row = int32_t(offset / stride);
        const int32_t col = int32_t(offset % stride);
        char head[160];
        std::snprintf(head, sizeof(head), " first at row %d, byte %d%s (reference / candidate; rows %d..%d):\n", row,
                      col, col >= rowBytes ? " (past the row)" : "", std::max(0, row - 1), std::min(rows - 1, row + 2));
        text += head;
        // The excerpt shows up to 16 bytes, 6 before and 9 after the difference, cut to the
        // stride. At byte 2 it covers bytes 0 to 11.
        const int32_t c0 = std::max(0, col - 6);
        const int32_t c1 = std::min(stride - 1, col + 9);
        for (int32_t r = std::max(0, row - 1); r <= std::min(rows - 1, row + 2); ++r)
        {
            std::string ra = "  ref ", rb = "  got ";
            for (int32_t c = c0; c <= c1; ++c)
            {
                const size_t i = KemVideoCheckBuffer::kGuard + size_t(r) * size_t(stride) + size_t(c);
                // The window is cut to the stride, not to the buffer, so it can reach past the end
                // when the last row lacks its full padding.
                if (i >= a.size())
                    break;
                // An asterisk marks each differing byte in both lines.
                ra += Hex(a[i]) + (a[i] != b[i] ? "*" : " ");
                rb += Hex(b[i]) + (a[i] != b[i] ? "*" : " ");
            }
            char rowLabel[32];
            std::snprintf(rowLabel, sizeof(rowLabel), "  row %d, bytes %d..%d\n", r, c0, c1);
            text += rowLabel + ra + "\n" + rb + "\n";
        }
    }
    else
    {
        char b2[120];
        std::snprintf(b2, sizeof(b2), " at byte %ld %s (ref %d, got %d)", offset,
                      offset < 0 ? "in the guard before the buffer" : "outside the rows", a[first], b[first]);
        text += b2;
    }
    Fail(text);
    return false;
}

bool KemVideoCheckContext::CompareValues(const char* what, int64_t reference, int64_t candidate)
{
    if (reference == candidate)
        return true;
    Fail(std::string(what) + ": reference " + std::to_string(reference) + ", got " + std::to_string(candidate));
    return false;
}

void KemVideoCheckContext::Fail(const std::string& text)
{
    // Counted before the limit is applied, so five differences add five to the count but only
    // three lines to the report.
    ++failures_;
    if (failures_ > 3)
        return; // the first few differences tell the story
    report_ += "[" + label_ + "] " + slot_ + " (" + case_ + "): " + text + "\n";
}

const KemVideoCheckedTable* KemVideoCheckedVideoTable()
{
    // Static because its address is the key in the registry: checks for this table must register
    // with the pointer returned here.
    static const KemVideoCheckedTable table = {"KemVideoKernels", KemVideoKernelSlotCount, KemVideoKernelTierCount,
                                               kVideoTierNames,   VideoTierAvailable,      VideoLoad};
    return &table;
}

// Sorting after each insertion makes runs follow slot order whatever the order of registration. A
// check body must not register further checks, as growing the list would invalidate the loop that
// is running it. The constant result allows a call to initialise a static variable.
bool KemVideoRegisterSlotCheck(const KemVideoSlotCheck& check)
{
    std::vector<KemVideoSlotCheck>& checks = ChecksOf(check.table);
    checks.push_back(check);
    std::sort(checks.begin(), checks.end(),
              [](const KemVideoSlotCheck& a, const KemVideoSlotCheck& b) { return a.slot < b.slot; });
    return true;
}

const std::vector<KemVideoSlotCheck>& KemVideoSlotChecks(const KemVideoCheckedTable* table)
{
    return ChecksOf(table);
}

// Copies the pointer out by its byte position, treating the table as consecutive function
// pointers. The slot is not range-checked.
KemVideoKernelFn KemVideoKernelTableSlot(const KemVideoKernelTable& table, int slot)
{
    KemVideoKernelFn f = nullptr;
    std::memcpy(&f, reinterpret_cast<const char*>(&table) + size_t(slot) * sizeof(KemVideoKernelFn), sizeof(f));
    return f;
}

namespace
{
// A new context for each check keeps the limit on reported differences per check, so one broken
// slot cannot hide the messages of the next.
void RunOne(const KemVideoSlotCheck& check, const char* label, KemVideoKernelFn reference, KemVideoKernelFn candidate,
            int iterations, uint64_t seed, KemVideoCheckResult& result)
{
    KemVideoCheckContext ctx(check.name, label, seed, iterations);
    check.body(reference, candidate, ctx);
    ++result.checksRun;
    if (ctx.Failures() > 0)
    {
        result.failures += ctx.Failures();
        result.report += ctx.Report();
    }
}
} // namespace

KemVideoCheckResult KemVideoCheckTableTiers(const KemVideoCheckedTable* table, int forcedTier, int iterations)
{
    KemVideoCheckResult result;
    // An explicit tier outranks the variable. Text that is no number becomes 0 and selects the
    // portable tier; a negative value runs all tiers, and one beyond the last tier runs no checks.
    if (forcedTier < 0)
        if (const char* t = std::getenv("KEM_VIDEO_CHECK_TIER"))
            forcedTier = std::atoi(t);
    // The reference for every tier. At tier 0 both sides are therefore the same functions;
    // independent references come in through the transcription runner.
    const std::vector<KemVideoKernelFn> portable = LoadTable(table, 0);
    const std::string prefix = std::string(table->name) + " tier ";
    for (int tier = 0; tier < table->tierCount; ++tier)
    {
        if (forcedTier >= 0 && tier != forcedTier)
            continue;
        // Must be tested before any slot is called, since a kernel using instructions the
        // processor lacks would crash the run.
        if (!table->tierAvailable(tier))
        {
            result.report += prefix + TierName(table, tier) + ": not offered by this processor\n";
            continue;
        }
        const std::vector<KemVideoKernelFn> loaded = LoadTable(table, tier);
        int checked = 0, unchanged = 0;
        for (const KemVideoSlotCheck& check : ChecksOf(table))
        {
            if (!SlotSelected(check.name))
                continue;
            // Above the portable tier only the slots the tier replaced need a run.
            if (tier > 0 && loaded[size_t(check.slot)] == portable[size_t(check.slot)])
            {
                ++unchanged;
                continue;
            }
            // The seed depends on the slot but not on the tier or the filter, so a failure repeats
            // when its slot is run alone. Slot 3 uses the base seed plus 2931.
            RunOne(check, TierName(table, tier), portable[size_t(check.slot)], loaded[size_t(check.slot)], iterations,
                   BaseSeed() + uint64_t(check.slot) * 977, result);
            ++checked;
        }
        result.report += prefix + TierName(table, tier) + ": " + std::to_string(checked) + " slots checked, " +
                         std::to_string(unchanged) + " portable\n";
    }
    return result;
}

KemVideoCheckResult KemVideoCheckTableTranscriptions(const KemVideoCheckedTable* table, int iterations)
{
    KemVideoCheckResult result;
    const std::vector<KemVideoKernelFn> portable = LoadTable(table, 0);
    for (const KemVideoSlotCheck& check : ChecksOf(table))
    {
        // Checks without a transcription are passed over silently and are not counted in
        // checksRun.
        if (check.transcription == nullptr || !SlotSelected(check.name))
            continue;
        // Here the portable function is the candidate. Shifting the slot number into higher bits
        // gives slots other than 0 a different seed from the tier run.
        RunOne(check, "transcription", check.transcription, portable[size_t(check.slot)], iterations,
               BaseSeed() ^ (uint64_t(check.slot) << 20), result);
    }
    return result;
}

KemVideoCheckResult KemVideoCheckTiers(int forcedTier, int iterations)
{
    return KemVideoCheckTableTiers(KemVideoCheckedVideoTable(), forcedTier, iterations);
}

KemVideoCheckResult KemVideoCheckTranscriptions(int iterations)
{
    return KemVideoCheckTableTranscriptions(KemVideoCheckedVideoTable(), iterations);
}

// Bypasses the registry, the slot filter and the environment seed: the given seed goes to the
// check unchanged, so a caller controls the run completely.
KemVideoCheckResult KemVideoCheckPair(const KemVideoSlotCheck& check, KemVideoKernelFn reference,
                                      KemVideoKernelFn candidate, int iterations, uint64_t seed)
{
    KemVideoCheckResult result;
    RunOne(check, "pair", reference, candidate, iterations, seed, result);
    return result;
}
