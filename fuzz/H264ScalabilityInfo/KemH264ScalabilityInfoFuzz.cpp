// Fuzz target of the scalability information reader: the bytes are one payload (without its
// payloadSize). It is read twice into the same table (the second read reuses grown entries);
// an accepted table is written, and what the writer produces reads back with the same length.
// The layer table built from any accepted table keeps its lists inside their 128 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264ScalabilityInfo.h"
#include "Os/KemAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    uint8_t* exact = (uint8_t*)malloc(size ? size : 1);
    memcpy(exact, data, size);
    KemH264ScalabilityInfo info{};
    info.allocator = &allocator;
    for (int pass = 0; pass < 2; ++pass)
    {
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, exact, (uint32_t)size);
        uint32_t bits = KemH264ScalabilityInfoRead(&info, &bs);
        if (bits > size * 8)
            abort();
        if (bits == 0)
            continue;
        if (info.num_layers_minus1 > 23 || info.numAllocated < info.num_layers_minus1 + 1)
            abort();
        KemH264DqIdTable table;
        KemH264DqIdTableBuild(&table, &info, nullptr);
        if (table.numLevels > 8)
            abort();
        std::vector<uint8_t> out(1 << 17);
        KemH264Bitstream w;
        KemH264BitstreamInit(&w, out.data(), (uint32_t)out.size() - 4);
        KemH264BitstreamReset(&w);
        uint32_t written = KemH264ScalabilityInfoWrite(&info, &w);
        if (written)
        {
            KemH264ScalabilityInfo again{};
            again.allocator = &allocator;
            uint32_t headerBytes = 1;
            while (out[headerBytes - 1] == 0xFF)
                ++headerBytes;
            KemH264Bitstream r;
            KemH264BitstreamInit(&r, out.data() + headerBytes, written / 8 - headerBytes);
            if (KemH264ScalabilityInfoRead(&again, &r) != written - 8 * headerBytes)
                abort();
            KemH264ScalabilityInfoDestruct(&again);
        }
    }
    KemH264ScalabilityInfoDestruct(&info);
    free(exact);
    return 0;
}
