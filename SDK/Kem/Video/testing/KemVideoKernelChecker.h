// KemVideoKernelChecker: the one checker of the system's kernel tables (the video kernel table
// here; the codec kernel table of KemH264 registers itself the same way). Every slot registers
// a check that runs a candidate kernel and a reference kernel of the slot's type on the same
// random inputs (odd sizes, negative heights, edge flags as the slot knows them), compares
// every byte the two may have written (the padding and guard bytes around each output
// included), and describes the first differences readably.
//
// Two uses:
// - tiers: for every tier the processor offers (or only the one forced), the slot of a table
//   loaded at that tier is checked against the portable slot;
// - transcriptions: a check may carry a direct transcription of its formulas, written
//   sample by sample; the portable kernel is then checked against it.
//
// Adding a slot of the video table: write a body void(KemVideoKernelFn reference,
// KemVideoKernelFn candidate, KemVideoCheckContext&) that casts both with ctx.As<SlotType>(),
// and register it with KEM_VIDEO_SLOT_CHECK(field, body, transcription or nullptr) in a test
// source of the module. A new vector tier needs nothing here: the walker finds it through
// KemVideoKernelTableLoad.
//
// Another table: describe it once with a KemVideoCheckedTable (slot count, tiers, loader) and
// register its slots with KEM_VIDEO_TABLE_SLOT_CHECK(TableType, descriptor, field, body,
// transcription); walk it with KemVideoCheckTableTiers and KemVideoCheckTableTranscriptions.
//
// Environment: KEM_VIDEO_CHECK_TIER=<n> forces one tier (tiers are numbered alike in every
// table: 0 portable, 1 SSE, 2 SSE2, 3 SSSE3, 4 AVX2 in the video table), KEM_VIDEO_CHECK_SLOT=<text> runs only the slots
// whose field name contains the text, KEM_VIDEO_CHECK_SEED=<n> repeats a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Video/KemVideoKernelTable.h"

typedef void (*KemVideoKernelFn)();

// A small deterministic generator (xorshift64*), seeded per slot and tier.
class KemVideoCheckRandom
{
public:
    explicit KemVideoCheckRandom(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint32_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return uint32_t((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Uniform in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(hi - lo + 1)); }
    bool Coin() { return (Next() & 1) != 0; }
    void Fill(void* p, size_t n)
    {
        uint8_t* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(Next() >> 24);
    }
    // Bytes drawn mostly from the extremes (0, 1, 254, 255) with the given chance in 256, so
    // clamping and rounding edges are hit often.
    void FillEdgy(void* p, size_t n, uint32_t extremeChance = 48)
    {
        static const uint8_t kExtremes[4] = {0, 1, 254, 255};
        uint8_t* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t r = Next();
            b[i] = (r & 0xFF) < extremeChance ? kExtremes[(r >> 8) & 3] : uint8_t(r >> 24);
        }
    }

private:
    uint64_t state_;
};

// A buffer with guard bytes before and after; the same seed gives the same initial content,
// so the reference's and the candidate's outputs start identical.
class KemVideoCheckBuffer
{
public:
    static constexpr size_t kGuard = 64;
    KemVideoCheckBuffer() = default;
    KemVideoCheckBuffer(size_t size, uint64_t seed) { Reset(size, seed); }
    void Reset(size_t size, uint64_t seed)
    {
        bytes_.assign(size + 2 * kGuard, 0);
        KemVideoCheckRandom r(seed);
        r.Fill(bytes_.data(), bytes_.size());
    }
    uint8_t* data() { return bytes_.data() + kGuard; }
    const uint8_t* data() const { return bytes_.data() + kGuard; }
    int16_t* data16() { return reinterpret_cast<int16_t*>(data()); }
    size_t size() const { return bytes_.size() - 2 * kGuard; }
    const std::vector<uint8_t>& all() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class KemVideoCheckContext
{
public:
    KemVideoCheckContext(const char* slotName, const char* label, uint64_t seed, int iterations)
        : random(seed), slot_(slotName), label_(label), iterations_(iterations)
    {
    }

    KemVideoCheckRandom random;

    template <typename F> static F As(KemVideoKernelFn f) { return reinterpret_cast<F>(f); }
    int Iterations() const { return iterations_; }

    // Describes the case being run ("w=5 h=-3 angle=90"); shown with any difference.
    void SetCase(const std::string& text) { case_ = text; }

    // Compares two outputs laid out as rows of rowBytes bytes every stride bytes; the whole
    // buffers (guards included) must match, differences inside the rows are shown as a grid.
    bool CompareBuffers(const char* what, const KemVideoCheckBuffer& reference, const KemVideoCheckBuffer& candidate,
                        int32_t rowBytes, int32_t rows, int32_t stride);
    // Compares two sums or other scalars.
    bool CompareValues(const char* what, int64_t reference, int64_t candidate);

    int Failures() const { return failures_; }
    const std::string& Report() const { return report_; }

private:
    void Fail(const std::string& text);

    std::string slot_;
    std::string label_;
    std::string case_;
    std::string report_;
    int iterations_;
    int failures_ = 0;
};

typedef void (*KemVideoSlotCheckBody)(KemVideoKernelFn reference, KemVideoKernelFn candidate,
                                      KemVideoCheckContext& ctx);

// A kernel table the checker walks: a record of slotCount function pointers, loaded per tier.
struct KemVideoCheckedTable
{
    const char* name;                       // shown in the report
    int slotCount;                          // function pointers in the table
    int tierCount;                          // tiers 0 (portable) … tierCount − 1
    const char* const* tierNames;           // tierCount names
    bool (*tierAvailable)(int tier);        // whether the processor offers the tier
    void (*load)(void* table, int maxTier); // fills slotCount pointers: portable, then offered tiers
};

// The video kernel table's descriptor.
const KemVideoCheckedTable* KemVideoCheckedVideoTable();

struct KemVideoSlotCheck
{
    const char* name;                  // the table field
    int slot;                          // its index in the table
    KemVideoSlotCheckBody body;        // runs random cases of the slot
    KemVideoKernelFn transcription;    // the formulas written out sample by sample, or null
    const KemVideoCheckedTable* table; // the table the slot belongs to
};

// Registration (one static registrar per slot check).
bool KemVideoRegisterSlotCheck(const KemVideoSlotCheck& check);
// The registered checks of one table (the video table by default), in slot order.
const std::vector<KemVideoSlotCheck>& KemVideoSlotChecks(
    const KemVideoCheckedTable* table = KemVideoCheckedVideoTable());

// The function in a slot of a table.
KemVideoKernelFn KemVideoKernelTableSlot(const KemVideoKernelTable& table, int slot);

struct KemVideoCheckResult
{
    int checksRun = 0;
    int failures = 0;
    std::string report; // readable differences, and one line per tier and slot checked
};

// Walks every registered slot of a table at every tier the processor offers (only the forced
// tier when forcedTier >= 0 or KEM_VIDEO_CHECK_TIER is set) against the table's portable form.
KemVideoCheckResult KemVideoCheckTableTiers(const KemVideoCheckedTable* table, int forcedTier = -1,
                                            int iterations = 40);
// Runs each portable kernel of a table that has a transcription against it.
KemVideoCheckResult KemVideoCheckTableTranscriptions(const KemVideoCheckedTable* table, int iterations = 60);
// The two walks over the video table.
KemVideoCheckResult KemVideoCheckTiers(int forcedTier = -1, int iterations = 40);
KemVideoCheckResult KemVideoCheckTranscriptions(int iterations = 60);
// Runs one check body on two given kernels (used by the checkers' own tests).
KemVideoCheckResult KemVideoCheckPair(const KemVideoSlotCheck& check, KemVideoKernelFn reference,
                                      KemVideoKernelFn candidate, int iterations, uint64_t seed);

template <typename F> KemVideoKernelFn KemVideoToKernelFn(F f)
{
    return reinterpret_cast<KemVideoKernelFn>(f);
}
inline KemVideoKernelFn KemVideoToKernelFn(std::nullptr_t)
{
    return nullptr;
}

#define KEM_VIDEO_CHECK_CONCAT2(a, b) a##b
#define KEM_VIDEO_CHECK_CONCAT(a, b) KEM_VIDEO_CHECK_CONCAT2(a, b)
#define KEM_VIDEO_TABLE_SLOT_CHECK(TableType, descriptor, field, body, transcription)                                  \
    static const bool KEM_VIDEO_CHECK_CONCAT(kemTableCheck_##TableType##_, field) =                                    \
        KemVideoRegisterSlotCheck({#field, int(offsetof(TableType, field) / sizeof(KemVideoKernelFn)), body,           \
                                   KemVideoToKernelFn(transcription), descriptor})
#define KEM_VIDEO_SLOT_CHECK(field, body, transcription)                                                               \
    KEM_VIDEO_TABLE_SLOT_CHECK(KemVideoKernelTable, KemVideoCheckedVideoTable(), field, body, transcription)
