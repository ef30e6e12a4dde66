/*
 * Predicts H.264 motion vectors from small per-macroblock caches of the neighbours' vectors and
 * reference indices. Load fills those caches from up to four neighbouring records, and the CABAC
 * loader adds the context increments on top. The predictors then pick neighbours A, B and C by
 * cache position and pass them to Predict, through a view that reads either the caches alone or
 * the caches with current blocks laid over them. A caller that reads the caches alone has to write
 * each finished partition back with KemH264StorePartition before predicting the next one, because
 * later partitions use earlier ones as neighbours.
 */
#include "H264/common/KemH264MvPred.h"

#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264MbRecord.h"

namespace
{
// Position is 6 * (y + 1) + (x + 1) for the 4 x 4 block at column x, row y. Block 6 sits at x = 2,
// y = 1, so it lands at 15.
constexpr uint8_t kMvCachePosition[16] = {7, 8, 13, 14, 9, 10, 15, 16, 19, 20, 25, 26, 21, 22, 27, 28};
constexpr uint8_t kRefCachePosition[4] = {5, 6, 9, 10};
} // namespace

// These get external linkage only through the extern declarations in the header; a namespace-scope
// const is internal otherwise. The constexpr arrays above stay separate so that the overlay tables
// can be built from them at compile time.
const uint8_t KemH264MvCachePosition[16] = {
    kMvCachePosition[0],  kMvCachePosition[1],  kMvCachePosition[2],  kMvCachePosition[3],
    kMvCachePosition[4],  kMvCachePosition[5],  kMvCachePosition[6],  kMvCachePosition[7],
    kMvCachePosition[8],  kMvCachePosition[9],  kMvCachePosition[10], kMvCachePosition[11],
    kMvCachePosition[12], kMvCachePosition[13], kMvCachePosition[14], kMvCachePosition[15]};
const uint8_t KemH264RefCachePosition[4] = {kRefCachePosition[0], kRefCachePosition[1], kRefCachePosition[2],
                                            kRefCachePosition[3]};

namespace
{
inline bool IsInter(const KemH264MbRecord* r)
{
    return r->kind >= KemH264MbKindInter;
}

// Reference-cache entry of a motion-vector cache position, as a table: the predictors look it up
// for every neighbour of every partition.
constexpr uint32_t RefEntryOf(uint32_t pos)
{
    // Row 0 and column 0 keep an entry of their own, and the others pair up two by two. Position
    // 15 is row 2, column 3, giving entry row 1 and column 2, so entry 6, which is quadrant 1.
    const uint32_t r = pos / 6, c = pos % 6;
    const uint32_t rr = r == 0 ? 0 : (r - 1) / 2 + 1;
    const uint32_t cc = c == 0 ? 0 : (c == 5 ? 3 : (c - 1) / 2 + 1);
    return rr * 4 + cc;
}
struct RefEntryTable
{
    uint8_t entry[30];
    constexpr RefEntryTable() : entry()
    {
        for (uint32_t p = 0; p < 30; ++p)
            entry[p] = uint8_t(RefEntryOf(p));
    }
};
constexpr RefEntryTable kRefEntries;
inline uint32_t RefEntry(uint32_t pos)
{
    return kRefEntries.entry[pos];
}

inline int16_t Median(int16_t a, int16_t b, int16_t c)
{
    // Clamps c between the other two values: for 3, -2 and 7 the bounds are -2 and 3, and 7 is cut
    // to 3.
    int16_t mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}

// The caches as the predictors read them: a vector per cache position, a reference index per
// reference entry. CacheView reads loaded caches; OverlayView reads the neighbours' caches with
// the current macroblock's blocks before `before` (8 × 8-quadrant order) laid over them, as a
// decoder holds them when it reaches that block, without copying the caches.
struct CacheView
{
    const KemH264NeighbourCaches* k;
    KemH264Mv Mv(uint32_t pos) const { return k->mv[pos]; }
    int32_t Ref(uint32_t entry) const { return k->ref[entry]; }
};

// The block (quadrant order) at each cache position, and the quadrant at each reference entry;
// 0xFF outside the current macroblock.
struct OverlayTables
{
    uint8_t blockAt[30];
    uint8_t quadrantAt[12];
    constexpr OverlayTables() : blockAt(), quadrantAt()
    {
        for (uint8_t& b : blockAt)
            b = 0xFF;
        for (uint8_t& q : quadrantAt)
            q = 0xFF;
        for (uint32_t b = 0; b < 16; ++b)
            blockAt[kMvCachePosition[b]] = uint8_t(b);
        for (uint32_t q = 0; q < 4; ++q)
            quadrantAt[kRefCachePosition[q]] = uint8_t(q);
    }
};
constexpr OverlayTables kOverlay;

struct OverlayView
{
    const KemH264NeighbourCaches* k;
    const KemH264MbRecord* current;
    uint32_t before;
    KemH264Mv Mv(uint32_t pos) const
    {
        // The 0xFF marker is never below `before`, which the caller caps at 16, so positions
        // outside the macroblock fall through to the caches. With before = 6, position 10 (block
        // 5) comes from the record and position 15 (block 6) from the cache.
        const uint32_t block = kOverlay.blockAt[pos];
        return block < before ? current->vectors[block] : k->mv[pos];
    }
    int32_t Ref(uint32_t entry) const
    {
        const uint32_t quadrant = kOverlay.quadrantAt[entry];
        // A quadrant counts as present once its first block precedes `before`: with before = 6,
        // quadrant 1 (4 < 6) reads the record and quadrant 2 (8) does not. Narrowing to int16_t
        // gives the same value the cache would hold after a store.
        return 4 * quadrant < before ? int32_t(int16_t(current->refIdx[quadrant])) : k->ref[entry];
    }
};

// The standard's steps on the neighbours at positions a, b, c (c already replaced by D).
template <typename View> void Predict(const View& k, uint32_t a, uint32_t b, uint32_t c, int32_t refIdx, KemH264Mv* out)
{
    int32_t ra = k.Ref(RefEntry(a)), rb = k.Ref(RefEntry(b)), rc = k.Ref(RefEntry(c));
    // Exactly one neighbour with the wanted reference decides alone. With none, or with two or
    // three, the component-wise median applies, and neighbours that are intra or missing enter it
    // as zero vectors.
    int matches = (ra == refIdx) + (rb == refIdx) + (rc == refIdx);
    if (matches == 1)
    {
        *out = ra == refIdx ? k.Mv(a) : (rb == refIdx ? k.Mv(b) : k.Mv(c));
        return;
    }
    // With B and C both missing, A's vector is taken as it is; a median with two zero vectors
    // would pull it to zero. An intra A also passes this test and yields its zero vector.
    if (matches == 0 && rb == -2 && rc == -2 && ra != -2)
    {
        *out = k.Mv(a);
        return;
    }
    const KemH264Mv va = k.Mv(a), vb = k.Mv(b), vc = k.Mv(c);
    out->x = Median(va.x, vb.x, vc.x);
    out->y = Median(va.y, vb.y, vc.y);
}

template <typename View>
void PredictPartition(const View& k, uint32_t shape, int32_t refIdx, uint32_t partition, uint32_t block,
                      uint32_t widthClass, KemH264Mv* out)
{
    // For the two-part shapes any non-zero partition means the second half, so 1 and 2 select the
    // same one. Shape 3 combines quadrant and inner block: quadrant 2, block 3 is block 11.
    uint32_t firstBlock = shape == 1 ? (partition ? 8 : 0) : shape == 2 ? (partition ? 4 : 0) : 4 * (partition & 3) + (block & 3);
    uint32_t pos = KemH264MvCachePosition[firstBlock];
    uint32_t widthBlocks = widthClass == 3 ? 4 : (widthClass == 1 ? 2 : 1);
    // Neighbours are fixed steps in the 6-wide grid: A one left, B one row up, C just past the
    // partition's right edge on the row above, D up and left. Block 3 at width 1 has position 14,
    // so A = 13, B = 8, C = 9 and D = 7; C is then replaced by D.
    uint32_t a = pos - 1, b = pos - 6, c = pos - 6 + widthBlocks, d = pos - 7;
    // C is not yet decoded inside the macroblock at 9 and 21, and nothing stands in column 5
    // below row 0.
    if (k.Ref(RefEntry(c)) == -2 || c == 9 || c == 21 || (c % 6 == 5 && c > 5))
        c = d;
    // Read after the replacement, so the right half of 8x16 below tests D's reference whenever D
    // stands in for C.
    int32_t ra = k.Ref(RefEntry(a)), rb = k.Ref(RefEntry(b)), rc = k.Ref(RefEntry(c));
    if (shape == 1)
    {
        // The directional shapes try a single neighbour first: B for the upper half, A for the
        // lower, A for the left half and C for the right. If its reference differs, the general
        // rule at the end decides.
        if (partition == 0 && rb == refIdx)
            return (void)(*out = k.Mv(b));
        if (partition != 0 && ra == refIdx)
            return (void)(*out = k.Mv(a));
    }
    else if (shape == 2)
    {
        if (partition == 0 && ra == refIdx)
            return (void)(*out = k.Mv(a));
        if (partition != 0 && rc == refIdx)
            return (void)(*out = k.Mv(c));
    }
    Predict(k, a, b, c, refIdx, out);
}

// Clears n bytes (a multiple of 8) with 16-byte stores. The compiler turns a memset of these
// sizes into a string store whose start-up alone costs more than the stores, and the motion
// search loads the caches for every predictor it forms.
inline void Clear(void* p, size_t n)
{
    uint8_t* bytes = static_cast<uint8_t*>(p);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), zero);
        // Hides the step from the compiler, which otherwise turns the loop back into the string
        // store (it did, inlined at these sizes).
        __asm__("" : "+r"(i));
    }
    // Handles the 8 bytes left over. A 24-byte cache takes one 16-byte store and this one. A size
    // that is not a multiple of 8 would be overrun or left partly uncleared, which the
    // static_assert in Load rules out.
    if (i < n)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), zero);
}

void Load(const KemH264MbRecord* left, const KemH264MbRecord* up, const KemH264MbRecord* upRight,
          const KemH264MbRecord* upLeft, KemH264NeighbourCaches* k, bool cabac)
{
    static_assert(sizeof k->mv % 8 == 0 && sizeof k->ref % 8 == 0 && sizeof k->mvd % 8 == 0 &&
                      sizeof k->refInc % 8 == 0,
                  "the caches clear in 8-byte steps");
    // Clearing must come first: setMv writes nothing for intra or missing neighbours and relies on
    // their vectors already being zero.
    Clear(k->mv, sizeof k->mv);
    Clear(k->ref, sizeof k->ref);
    if (cabac)
    {
        Clear(k->mvd, sizeof k->mvd);
        Clear(k->refInc, sizeof k->refInc);
    }
    // Column 5 below row 0 has to be marked missing explicitly, as the cleared value 0 is a valid
    // reference index. The current quadrants do stay at 0 here, so a quadrant not yet decoded
    // cannot be told by its reference; PredictPartition therefore checks positions 9 and 21 by
    // number.
    k->ref[7] = k->ref[11] = -2;
    if (cabac)
        k->refInc[7] = k->refInc[11] = -2;

    auto setRef = [&](uint32_t entry, const KemH264MbRecord* n, uint32_t quadrant) {
        if (!n)
        {
            k->ref[entry] = -2;
            if (cabac)
                k->refInc[entry] = -2;
        }
        else if (!IsInter(n))
        {
            k->ref[entry] = -1;
            if (cabac)
                k->refInc[entry] = -1;
        }
        else
        {
            // The two caches can differ on purpose: a neighbour with reference 2 and its motion
            // prediction flag set keeps 2 for vector prediction but gives 0 for the context
            // increment.
            k->ref[entry] = n->refIdx[quadrant];
            if (cabac)
                k->refInc[entry] =
                    (n->baseModeFlag || n->motionPredictionFlags[quadrant]) ? 0 : (int16_t)n->refIdx[quadrant];
        }
    };
    auto setMv = [&](uint32_t pos, const KemH264MbRecord* n, uint32_t block) {
        if (n && IsInter(n))
        {
            k->mv[pos] = n->vectors[block];
            if (cabac)
                k->mvd[pos] = n->vectorDiffs[block];
        }
    };

    // Only blocks touching the current macroblock are copied: quadrants 1 and 3 with blocks 5, 7,
    // 13, 15 on the left, quadrants 2 and 3 with blocks 10, 11, 14, 15 above, and one corner block
    // from each diagonal neighbour.
    setRef(4, left, 1);
    setRef(8, left, 3);
    setMv(6, left, 5);
    setMv(12, left, 7);
    setMv(18, left, 13);
    setMv(24, left, 15);
    setRef(1, up, 2);
    setRef(2, up, 3);
    setMv(1, up, 10);
    setMv(2, up, 11);
    setMv(3, up, 14);
    setMv(4, up, 15);
    setRef(3, upRight, 2);
    setMv(5, upRight, 10);
    setRef(0, upLeft, 3);
    setMv(0, upLeft, 15);
}
} // namespace

void KemH264LoadNeighbourCaches(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                KemH264NeighbourCaches* caches)
{
    // Each address is formed only if its availability bit is set, so nothing outside the array is
    // touched at picture edges. A value of 12 passes left and upper and null for both diagonals.
    Load((available & 8) ? current - 1 : nullptr, (available & 4) ? current - widthInMbs : nullptr,
         (available & 2) ? current - widthInMbs + 1 : nullptr, (available & 1) ? current - widthInMbs - 1 : nullptr,
         caches, false);
}

void KemH264LoadNeighbourCachesFromRecords(const KemH264MbRecord* left, const KemH264MbRecord* up,
                                           const KemH264MbRecord* upRight, const KemH264MbRecord* upLeft,
                                           KemH264NeighbourCaches* caches)
{
    Load(left, up, upRight, upLeft, caches, false);
}

void KemH264LoadNeighbourCachesCabac(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                     KemH264NeighbourCaches* k)
{
    const KemH264MbRecord* a = (available & 8) ? current - 1 : nullptr;
    const KemH264MbRecord* b = (available & 4) ? current - widthInMbs : nullptr;
    Load(a, b, (available & 2) ? current - widthInMbs + 1 : nullptr,
         (available & 1) ? current - widthInMbs - 1 : nullptr, k, true);
    auto pcm = [](const KemH264MbRecord* n) { return n->kind == KemH264MbKindIntraPcm; };
    // I_PCM counts as having full chroma, whatever its record's coded block pattern holds.
    auto chroma = [&](const KemH264MbRecord* n) { return pcm(n) ? 2u : (uint32_t)(n->codedBlockPattern >> 4); };

    k->skipIncrement = (uint8_t)((a && a->kind != KemH264MbKindSkip) + (b && b->kind != KemH264MbKindSkip));
    // Relies on the order of the kind values: everything above Intra8x8 counts, P_Skip included,
    // and a missing neighbour adds 0.
    k->mbTypeIncrement = (uint8_t)((a && a->kind > KemH264MbKindIntra8x8) + (b && b->kind > KemH264MbKindIntra8x8));
    k->cbpConditionsA = 0;
    // The bits are inverted, so 1 means the neighbouring quadrant has no coded luma. With only bit
    // 1 set in A's pattern, quadrant 0 gets 0 and quadrant 2 gets 1, which makes the value 2.
    // Missing and I_PCM neighbours leave 0.
    if (a && !pcm(a))
        k->cbpConditionsA = (uint8_t)((((a->codedBlockPattern >> 1) & 1) ^ 1) | ((((a->codedBlockPattern >> 3) & 1) ^ 1) << 1));
    k->cbpConditionsB = 0;
    if (b && !pcm(b))
        k->cbpConditionsB = (uint8_t)((((b->codedBlockPattern >> 2) & 1) ^ 1) | ((((b->codedBlockPattern >> 3) & 1) ^ 1) << 1));
    // A weighs 1 and B weighs 2, so both conditions survive in the sum. With A as I_PCM and B's
    // chroma value 1, this gives 3 and the next line gives 1 + 0 + 4 = 5.
    k->cbpChromaIncrement0 = (uint8_t)((a && chroma(a) != 0) + 2 * (b && chroma(b) != 0));
    k->cbpChromaIncrement1 = (uint8_t)((a && chroma(a) == 2) + 2 * (b && chroma(b) == 2) + 4);
    k->chromaPredIncrement = (uint8_t)((a && !pcm(a) && a->kind < KemH264MbKindInter && a->chromaPredMode > 0) +
                                       (b && !pcm(b) && b->kind < KemH264MbKindInter && b->chromaPredMode > 0));
    k->transform8x8Increment = (uint8_t)((a && a->transform8x8) + (b && b->transform8x8));
    // Here a missing neighbour adds 1, unlike in the increments above.
    k->baseModeIncrement = (uint8_t)((!a || !a->baseModeFlag) + (!b || !b->baseModeFlag));

    static const uint8_t kLumaA[4] = {5, 7, 13, 15}, kLumaB[4] = {10, 11, 14, 15};
    for (int i = 0; i < 4; ++i)
    {
        // The same three cases apply to every flag below: 0xFF for a missing neighbour, 1 for
        // I_PCM, otherwise the stored flag. The record's flags are indexed with luma at 0-15, Cb
        // AC at 16-19, Cr AC at 20-23 and the three DC flags from 24.
        k->cbfLumaA[i] = a ? (pcm(a) ? 1 : a->cabacCodedBlockFlags[kLumaA[i]]) : 0xFF;
        k->cbfLumaB[i] = b ? (pcm(b) ? 1 : b->cabacCodedBlockFlags[kLumaB[i]]) : 0xFF;
    }
    for (int plane = 0; plane < 2; ++plane)
        for (int i = 0; i < 2; ++i)
        {
            // Chroma AC blocks 0-3 in raster order: A's right column 1, 3; B's bottom row 2, 3.
            k->cbfChromaA[plane][i] = a ? (pcm(a) ? 1 : a->cabacCodedBlockFlags[16 + 4 * plane + (i ? 3 : 1)]) : 0xFF;
            k->cbfChromaB[plane][i] = b ? (pcm(b) ? 1 : b->cabacCodedBlockFlags[16 + 4 * plane + (i ? 3 : 2)]) : 0xFF;
        }
    for (int i = 0; i < 3; ++i)
    {
        k->cbfDcA[i] = a ? (pcm(a) ? 1 : a->cabacCodedBlockFlags[24 + i]) : 0xFF;
        k->cbfDcB[i] = b ? (pcm(b) ? 1 : b->cabacCodedBlockFlags[24 + i]) : 0xFF;
    }
}

void KemH264LoadNeighbourMotionCachesCabac(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                           KemH264NeighbourCaches* caches)
{
    // Writes only the four motion caches; the increment and coded-block-flag fields keep whatever
    // they held before.
    Load((available & 8) ? current - 1 : nullptr, (available & 4) ? current - widthInMbs : nullptr,
         (available & 2) ? current - widthInMbs + 1 : nullptr, (available & 1) ? current - widthInMbs - 1 : nullptr,
         caches, true);
}

void KemH264PredictMotionVector(const KemH264NeighbourCaches* caches, int32_t refIdx, KemH264Mv* out)
{
    // Only a missing C (-2) gives way to D at position 0. An intra C (-1) stays in place and takes
    // part with a zero vector.
    uint32_t c = caches->ref[3] == -2 ? 0 : 5;
    Predict(CacheView{caches}, 6, 1, c, refIdx, out);
}

void KemH264PredictPartitionMotionVector(const KemH264NeighbourCaches* k, uint32_t shape, int32_t refIdx,
                                         uint32_t partition, uint32_t block, uint32_t widthClass, KemH264Mv* out)
{
    PredictPartition(CacheView{k}, shape, refIdx, partition, block, widthClass, out);
}

void KemH264PredictPartitionMotionVectorOver(const KemH264NeighbourCaches* k, const KemH264MbRecord* current,
                                             uint32_t before, uint32_t shape, int32_t refIdx, uint32_t partition,
                                             uint32_t block, uint32_t widthClass, KemH264Mv* out)
{
    // Before the first block nothing is laid over the caches: they are read as they stand.
    if (before == 0)
        return PredictPartition(CacheView{k}, shape, refIdx, partition, block, widthClass, out);
    // The cap keeps reads inside the macroblock's 16 blocks; a `before` above 255 would otherwise
    // let the 0xFF marker through as a block index.
    PredictPartition(OverlayView{k, current, before < 16 ? before : 16}, shape, refIdx, partition, block, widthClass,
                     out);
}

void KemH264PredictSkipMotionVector(const KemH264NeighbourCaches* k, uint8_t available, KemH264Mv* out)
{
    // Set first because each early return below leaves the zero vector as the result.
    out->x = out->y = 0;
    if (!(available & 8) || !(available & 4))
        return;
    // The reference must be 0 as well as the vector: an intra neighbour also has a zero vector,
    // but its reference is -1, so it does not force a zero result.
    if (k->ref[4] == 0 && k->mv[6].x == 0 && k->mv[6].y == 0)
        return;
    if (k->ref[1] == 0 && k->mv[1].x == 0 && k->mv[1].y == 0)
        return;
    KemH264PredictMotionVector(k, 0, out);
}

void KemH264StorePartition(KemH264NeighbourCaches* k, uint32_t block, uint32_t widthBlocks, uint32_t heightBlocks,
                           KemH264Mv mv, int32_t refIdx)
{
    uint32_t pos = KemH264MvCachePosition[block & 15];
    for (uint32_t y = 0; y < heightBlocks; ++y)
        for (uint32_t x = 0; x < widthBlocks; ++x)
        {
            // Block 4 with width 2 and height 4 starts at 9 and covers 9, 10, 15, 16, 21, 22, 27
            // and 28, writing reference entries 6 and 10. Even a single 4 x 4 block sets the
            // reference of its whole quadrant.
            uint32_t p = pos + y * 6 + x;
            if (p < 30)
            {
                k->mv[p] = mv;
                k->ref[RefEntry(p)] = (int16_t)refIdx;
            }
        }
}
