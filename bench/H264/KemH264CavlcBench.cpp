// The CAVLC and CABAC residual writers over the residual blocks of 720p x264 streams (one CAVLC,
// one CABAC, high profile with 8x8 transforms, made at start-up from ffmpeg's testsrc2), each
// beside the decoder's residual reader of the same coder reading those blocks. The blocks are
// collected once by parsing the streams with the decoder's parser, keeping for each its levels,
// nC class or block category and coded_block_flag context, scan range and 8x8 interleaving.
// CAVLC reads x264's own bits of the blocks, laid end to end (the writer must give the same
// bits); CABAC reads what the writer wrote, one slice per x264 slice with its initialisation.
// Writing should take no longer than reading.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Cabac.h"
#include "H264/encoder/KemH264CabacEncoder.h"
#include "H264/encoder/KemH264EncCavlc.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/testing/KemH264StreamCorpus.h"

namespace
{
// Holds the arguments that the writer and the reader of either coder take for one block, so both
// can be run again without the parser. The levels are named by offset and not by pointer, because
// Corpus::levels moves in memory as it grows.
struct Block
{
    uint32_t offset;        // of the levels in Corpus::levels, rows of `stride` values
    // The stride is also the number of rows, 2, 4 or 8, so a block takes stride * stride values in
    // Corpus::levels. first and last are the scan range that the parser passed for the block.
    uint8_t stride, first, last;
    uint8_t kind;           // CAVLC: the coeff_token class; CABAC: the block category
    uint8_t increment;      // CABAC: the coded_block_flag context increment
    bool interleaved;       // CAVLC: a 4x4 part of an 8x8 block
    uint8_t blockInQuadrant;
};

// A slice's blocks run from firstBlock up to the firstBlock of the next slice, or to the end of
// Corpus::blocks for the last one. The slices must therefore stay in stream order.
struct Slice
{
    size_t firstBlock;
    // WriteCabac and ReadCabac both pass these to KemH264CabacInitContexts; with different values
    // on the two sides the reader would lose step with the written bits.
    uint32_t sliceType, qp, cabacInitIdc;
};

// Filled once by GetCorpus and then only read by the benchmarks. CabacRead changes levels and
// offsets in a copy of its own.
struct Corpus
{
    std::vector<int16_t> levels;
    std::vector<Block> blocks;
    std::vector<Slice> slices;
    std::vector<uint8_t> bits; // CAVLC: x264's bits of every block, end to end
    // Once collection is over only its bitPosition is used, as the exact number of bits in `bits`,
    // whose last byte may be partly filled.
    KemH264Bitstream bitsWriter;
    // Where the parser put the last CAVLC block; CollectCavlcBlock compares with it to tell
    // whether a 4x4 part continues the same 8x8 block.
    const int16_t* lastDestination = nullptr;
    std::string error;
};

// Copies a rows × columns block read at `source` into the corpus; the 4x4 parts of one 8x8
// CAVLC block share one copy, completed as each part is read.
void AddBlock(Corpus* corpus, Block b, const int16_t* source, uint32_t sourceStride, uint32_t rows, bool sharePrevious)
{
    b.stride = uint8_t(rows);
    // A further part of an 8x8 block takes the offset of the block before it, and the loop below
    // copies the whole 8x8 area again, now with one more part filled in. Four parts thus give four
    // Block entries but only 64 values.
    if (sharePrevious && !corpus->blocks.empty())
        b.offset = corpus->blocks.back().offset;
    else
    {
        b.offset = uint32_t(corpus->levels.size());
        corpus->levels.resize(corpus->levels.size() + rows * rows);
    }
    // The copy is packed whatever the source's stride: in a 4x4 block the value at x = 1, y = 2
    // lands at offset + 9.
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < rows; ++x)
            corpus->levels[b.offset + y * rows + x] = source[y * sourceStride + x];
    corpus->blocks.push_back(b);
}

// Called by the parser for a CAVLC block it has read, with the Corpus as `user`. It keeps the
// levels through AddBlock and then appends the very bits they were read from, so blocks and bits
// stay in the same order.
void CollectCavlcBlock(const KemH264CavlcBlockRead* read, void* user)
{
    Corpus* corpus = static_cast<Corpus*>(user);
    Block b{};
    b.first = uint8_t(read->first), b.last = uint8_t(read->last), b.kind = uint8_t(read->tableClass);
    b.interleaved = read->interleaved, b.blockInQuadrant = uint8_t(read->blockInQuadrant);
    // An interleaved part has its levels spread over the whole 8x8 block, so all 8 rows are kept.
    // Class 4 is a 2x2 block, the others are 4x4.
    const uint32_t rows = read->interleaved ? 8 : read->tableClass == 4 ? 2 : 4;
    // Part 0 always opens a new copy, even when the parser uses the same destination again;
    // otherwise it would overwrite the levels of the 8x8 block before it.
    AddBlock(corpus, b, read->destination, read->stride, rows,
             read->interleaved && read->blockInQuadrant && read->destination == corpus->lastDestination);
    corpus->lastDestination = read->destination;
    // Copied bit by bit because a block can start and end inside a byte, the highest bit coming
    // first. With startBit 13 the first bit is in data[1], shifted down by 7 - 5 = 2. endBit
    // itself is not part of the block.
    for (uint32_t at = read->startBit; at < read->endBit; ++at)
        KemH264BitstreamPutBits(&corpus->bitsWriter, (read->bs->data[at / 8] >> (7 - at % 8)) & 1, 1);
}

Corpus* cabacCollector = nullptr; // the parser's reader hook takes no user pointer

// Takes the place of the parser's residual reader, so it has to do the real read and hand back its
// result, or the parser could not go on. The block is recorded in passing.
uint32_t CollectCabacBlock(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                           uint32_t category, uint32_t increment, int16_t* destination, uint32_t stride,
                           uint32_t first, uint32_t last, uint32_t* count)
{
    // The read comes first, since the levels are at `destination` only afterwards.
    const uint32_t coded =
        KemH264ResidualBlockCabac(engine, bs, contexts, category, increment, destination, stride, first, last, count);
    Block b{};
    b.first = uint8_t(first), b.last = uint8_t(last), b.kind = uint8_t(category), b.increment = uint8_t(increment);
    // A block read as not coded is recorded as zeros without looking at `destination`. It must
    // stay in the corpus, because its coded_block_flag also takes part in the coding. 64 values
    // with stride 8 are enough for the largest block.
    int16_t none[64] = {};
    AddBlock(cabacCollector, b, coded ? destination : none, coded ? stride : 8,
             category == 5 ? 8 : category == 3 ? 2 : 4, false);
    return coded;
}

// The nC class of each block was recorded, so the count left in `total` is not needed to choose
// the next block's table. The result equals the number of bits written only if `bs` starts at
// position 0.
uint32_t WriteCavlc(const Corpus& corpus, KemH264Bitstream* bs)
{
    uint8_t total = 0;
    for (const Block& b : corpus.blocks)
        KemH264EncWriteResidualCavlc(bs, corpus.levels.data() + b.offset, b.stride, b.first, b.last, b.kind, &total,
                                     b.interleaved, b.blockInQuadrant);
    return bs->bitPosition;
}

// Reads every block into `scratch`; with `check` each block read is written again to it.
bool ReadCavlc(const Corpus& corpus, KemH264Bitstream* bs, int16_t* scratch, KemH264Bitstream* check)
{
    uint8_t total = 0;
    uint32_t longest = 0;
    for (const Block& b : corpus.blocks)
    {
        // Without this, levels of an earlier block could be written again as part of this one. The
        // timed passes give no `check` and so do not pay for the clearing.
        if (check)
            memset(scratch, 0, 64 * sizeof *scratch);
        // A block starts where the one before it ended, so after a failed read the place of the
        // next block is unknown and the whole pass gives up.
        if (!KemH264ResidualBlockCavlc(bs, scratch, b.stride, b.first, b.last, b.kind, &total, b.interleaved,
                                       b.blockInQuadrant, &longest))
            return false;
        if (check)
            KemH264EncWriteResidualCavlc(check, scratch, b.stride, b.first, b.last, b.kind, &total, b.interleaved,
                                         b.blockInQuadrant);
    }
    return true;
}

// Each slice: contexts initialised as the slice's were, its blocks, a terminating 1 and the
// flush, which ends on a byte boundary.
void WriteCabac(const Corpus& corpus, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                std::vector<uint32_t>* sliceBytes)
{
    uint8_t total = 0;
    for (size_t s = 0; s < corpus.slices.size(); ++s)
    {
        const Slice& slice = corpus.slices[s];
        // With slices starting at blocks 0 and 500 and 900 blocks in all, the ranges are 0 to 499
        // and 500 to 899. A slice without blocks gives an empty range.
        const size_t end = s + 1 < corpus.slices.size() ? corpus.slices[s + 1].firstBlock : corpus.blocks.size();
        // The division is exact because the slice before ended on a byte boundary with its flush.
        if (sliceBytes)
            sliceBytes->push_back(bs->bitPosition / 8);
        KemH264CabacInitContexts(contexts, slice.sliceType, int32_t(slice.qp), slice.cabacInitIdc);
        // The arithmetic coder starts anew in each slice, as do the contexts, so a slice can be
        // read from its first byte without the ones before it.
        KemH264CabacEncoder engine;
        KemH264CabacEncoderInit(&engine);
        for (size_t i = slice.firstBlock; i < end; ++i)
        {
            const Block& b = corpus.blocks[i];
            // Each category has four coded_block_flag contexts, and the increment picks one of
            // them: category 2 with increment 3 uses the eleventh after the base, 4 * 2 + 3.
            KemH264CabacWriteResidualBlock(&engine, bs, contexts + KemH264CabacCtxCodedBlockFlag + 4 * b.kind,
                                           b.increment, contexts + KemH264CabacSignificantBase[b.kind],
                                           contexts + KemH264CabacLastBase[b.kind],
                                           contexts + KemH264CabacLevelBase[b.kind], corpus.levels.data() + b.offset,
                                           b.stride, b.first, b.last, &total);
        }
        KemH264CabacEncodeTerminate(&engine, bs, 1);
        KemH264CabacEncoderFlush(&engine, bs);
    }
}

void ReadCabac(const Corpus& corpus, const uint8_t* data, const std::vector<uint32_t>& sliceBytes, uint32_t size,
               KemH264CabacContext* contexts, int16_t* scratch, std::vector<int16_t>* check)
{
    for (size_t s = 0; s < corpus.slices.size(); ++s)
    {
        const Slice& slice = corpus.slices[s];
        const size_t end = s + 1 < corpus.slices.size() ? corpus.slices[s + 1].firstBlock : corpus.blocks.size();
        KemH264Bitstream bs;
        // The stream given runs to the end of all the data, not of the slice: a slice at byte 1200
        // of 5000 gets 3800 bytes. The number of blocks decides where reading stops.
        KemH264BitstreamInit(&bs, const_cast<uint8_t*>(data) + sliceBytes[s], size - sliceBytes[s]);
        KemH264CabacInitContexts(contexts, slice.sliceType, int32_t(slice.qp), slice.cabacInitIdc);
        KemH264CabacEngine engine;
        KemH264CabacInitEngine(&engine, &bs);
        uint32_t count = 0;
        for (size_t i = slice.firstBlock; i < end; ++i)
        {
            const Block& b = corpus.blocks[i];
            if (check)
                memset(scratch, 0, 64 * sizeof *scratch);
            const uint32_t coded = KemH264ResidualBlockCabac(&engine, &bs, contexts, b.kind, b.increment, scratch,
                                                             b.stride, b.first, b.last, &count);
            // Every block adds stride * stride values, zeros when it is not coded, so that
            // CabacRead can work out the offsets by adding up the sizes.
            if (check && coded)
                check->insert(check->end(), scratch, scratch + b.stride * b.stride);
            else if (check)
                check->resize(check->size() + b.stride * b.stride);
        }
    }
}

// The blocks of a 720p x264 stream of a few pictures, CAVLC or CABAC, collected once.
const Corpus& GetCorpus(bool cabac)
{
    // One corpus per coder, kept until the program ends, since Google Benchmark may call a
    // benchmark function several times while it looks for an iteration count.
    static Corpus corpora[2];
    static bool made[2];
    Corpus& corpus = corpora[cabac];
    if (made[cabac])
        return corpus;
    // Set before the work starts, so a failure is remembered too and later calls return the same
    // error without running ffmpeg and x264 again.
    made[cabac] = true;
    char dir[] = "/tmp/kem-h264-residual-bench-XXXXXX";
    if (!mkdtemp(dir))
        return corpus.error = "no temporary folder", corpus;
    const std::string yuv = std::string(dir) + "/in.yuv", out = std::string(dir) + "/out.264";
    const bool made264 =
        MakeTestsrc2Yuv(yuv, 1280, 720, 4, "") &&
        RunCommand(X264Command(yuv, out, 1280, 720,
                               std::string("--profile high --8x8dct --bframes 0 --qp 26") +
                                   (cabac ? "" : " --no-cabac"))) == 0;
    // The file must be read before the folder is removed below; the folder goes whether or not the
    // stream was made.
    const std::string bytes = made264 ? ReadWholeFile(out) : std::string();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (bytes.empty())
        return corpus.error = "x264 or ffmpeg failed", corpus;

    // The residual bits are a part of the stream's own bits, so the stream's size is always room
    // enough. The vector must not be resized while the writer holds its pointer.
    corpus.bits.resize(bytes.size() + 16);
    KemH264BitstreamInit(&corpus.bitsWriter, corpus.bits.data(), uint32_t(corpus.bits.size()));
    KemH264BitstreamReset(&corpus.bitsWriter);
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    AvcSlices walk(&allocator);
    KemH264CavlcBlockObserver = CollectCavlcBlock;
    KemH264CavlcBlockObserverUser = &corpus;
    cabacCollector = &corpus;
    walk.residualBlockCabac = CollectCabacBlock;
    for (const SyntaxUnit& u : SplitSyntaxUnits(std::vector<uint8_t>(bytes.begin(), bytes.end())))
    {
        // Taken before the unit is parsed, because parsing appends the blocks. Units that are not
        // slices leave no Slice entry.
        const size_t firstBlock = corpus.blocks.size();
        bool slice = false, sliceCabac = false;
        if (!walk.Unit(u.rbsp, u.type, u.refIdc, &slice, &sliceCabac))
            corpus.error = "a unit failed to parse";
        if (slice)
            corpus.slices.push_back({firstBlock, walk.header.slice_type, walk.header.sliceQp, walk.header.cabac_init_idc});
    }
    // The hooks are global: left in place, a later parse in this program would add its blocks to
    // this corpus.
    KemH264CavlcBlockObserver = nullptr;
    KemH264CavlcBlockObserverUser = nullptr;
    cabacCollector = nullptr;
    // Rounds up to whole bytes, 13 bits giving 2.
    corpus.bits.resize((corpus.bitsWriter.bitPosition + 7) / 8);
    if (corpus.blocks.empty() && corpus.error.empty())
        corpus.error = "no residual blocks";
    return corpus;
}

// How many blocks are 8x8 ones (CAVLC: 4x4 parts of them).
double Blocks8x8(const Corpus& corpus, bool cabac)
{
    size_t n = 0;
    for (const Block& b : corpus.blocks)
        n += cabac ? b.kind == 5 : b.interleaved;
    return double(n);
}

bool SameBits(const uint8_t* a, const uint8_t* b, uint32_t bits)
{
    // Whole bytes are compared first, then only the used high bits of the last one: for 13 bits,
    // one byte and the top 5 bits of the next, by a shift of 3. When the count is a multiple of 8
    // the byte after the end is not touched.
    return memcmp(a, b, bits / 8) == 0 && (bits % 8 == 0 || ((a[bits / 8] ^ b[bits / 8]) >> (8 - bits % 8)) == 0);
}

void CavlcWrite(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus(false);
    if (!corpus.error.empty())
        return state.SkipWithError(corpus.error.c_str());
    std::vector<uint8_t> buffer(corpus.bits.size() + 1024);
    KemH264Bitstream bs;
    uint32_t bits = 0;
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
        KemH264BitstreamReset(&bs);
        bits = WriteCavlc(corpus, &bs);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Looks at the last pass only, outside the timing; every pass writes the same blocks from
    // position 0. The counts are compared first, so SameBits gets two runs of equal length.
    if (bits != corpus.bitsWriter.bitPosition || !SameBits(buffer.data(), corpus.bits.data(), bits))
        return state.SkipWithError("the writer's bits differ from x264's");
    state.SetItemsProcessed(int64_t(state.iterations() * corpus.blocks.size()));
    state.counters["bits"] = double(bits);
    state.counters["blocks"] = double(corpus.blocks.size());
    state.counters["8x8"] = Blocks8x8(corpus, false);
}
BENCHMARK(CavlcWrite)->Unit(benchmark::kMicrosecond);

void CavlcRead(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus(false);
    if (!corpus.error.empty())
        return state.SkipWithError(corpus.error.c_str());
    std::vector<uint8_t> bits(corpus.bits);
    int16_t scratch[64] = {};
    KemH264Bitstream bs;
    // Once outside the timed loop: the levels read give x264's bits again.
    std::vector<uint8_t> again(bits.size() + 1024);
    KemH264Bitstream check;
    KemH264BitstreamInit(&check, again.data(), uint32_t(again.size()));
    KemH264BitstreamReset(&check);
    KemH264BitstreamInit(&bs, bits.data(), uint32_t(bits.size()));
    // The bit counts must agree as well, or a pass that wrote too much or too little could match
    // on the compared part.
    if (!ReadCavlc(corpus, &bs, scratch, &check) || check.bitPosition != corpus.bitsWriter.bitPosition ||
        !SameBits(again.data(), bits.data(), check.bitPosition))
        return state.SkipWithError("the reader does not read x264's blocks back");
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, bits.data(), uint32_t(bits.size()));
        benchmark::DoNotOptimize(ReadCavlc(corpus, &bs, scratch, nullptr));
        benchmark::DoNotOptimize(scratch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * corpus.blocks.size()));
}
BENCHMARK(CavlcRead)->Unit(benchmark::kMicrosecond);

void CabacWrite(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus(true);
    if (!corpus.error.empty())
        return state.SkipWithError(corpus.error.c_str());
    std::vector<uint8_t> buffer(8 << 20);
    KemH264Bitstream bs;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    uint64_t bits = 0;
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
        KemH264BitstreamReset(&bs);
        // The contexts need no reset between passes, as WriteCabac initialises them at each slice.
        WriteCabac(corpus, &bs, contexts, nullptr);
        bits = bs.bitPosition;
        benchmark::DoNotOptimize(buffer.data());
    }
    if (KemH264BitstreamWriteOverflowed(&bs))
        return state.SkipWithError("the write buffer is too small");
    state.SetItemsProcessed(int64_t(state.iterations() * corpus.blocks.size()));
    state.counters["bits"] = double(bits);
    state.counters["blocks"] = double(corpus.blocks.size());
    state.counters["8x8"] = Blocks8x8(corpus, true);
}
BENCHMARK(CabacWrite)->Unit(benchmark::kMicrosecond);

void CabacRead(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus(true);
    if (!corpus.error.empty())
        return state.SkipWithError(corpus.error.c_str());
    std::vector<uint8_t> buffer(8 << 20);
    KemH264Bitstream bs;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
    KemH264BitstreamReset(&bs);
    std::vector<uint32_t> sliceBytes;
    WriteCabac(corpus, &bs, contexts, &sliceBytes);
    // Exact, because the last flush ends on a byte boundary.
    const uint32_t size = bs.bitPosition / 8;
    int16_t scratch[64] = {};
    // Once outside the timed loop: every block reads back to the collected levels.
    std::vector<int16_t> read;
    ReadCabac(corpus, buffer.data(), sliceBytes, size, contexts, scratch, &read);
    // The levels are checked by writing them again: the copy keeps each block's parameters and
    // takes its levels from the reader, so equal bytes mean that the reader found what was
    // written.
    Corpus reread = corpus;
    reread.levels = read;
    // The levels read are packed one block after another: strides 4, 2 and 8 give the offsets 0,
    // 16 and 20.
    for (size_t i = 0, at = 0; i < reread.blocks.size(); at += reread.blocks[i].stride * reread.blocks[i].stride, ++i)
        reread.blocks[i].offset = uint32_t(at);
    std::vector<uint8_t> again(buffer.size());
    KemH264Bitstream check;
    KemH264BitstreamInit(&check, again.data(), uint32_t(again.size()));
    KemH264BitstreamReset(&check);
    WriteCabac(reread, &check, contexts, nullptr);
    if (check.bitPosition != bs.bitPosition || memcmp(again.data(), buffer.data(), size) != 0)
        return state.SkipWithError("the reader does not read the written blocks back");
    for (auto _ : state)
    {
        ReadCabac(corpus, buffer.data(), sliceBytes, size, contexts, scratch, nullptr);
        benchmark::DoNotOptimize(scratch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * corpus.blocks.size()));
}
BENCHMARK(CabacRead)->Unit(benchmark::kMicrosecond);
} // namespace
