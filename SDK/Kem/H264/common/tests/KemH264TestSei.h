// SEI messages written for the decoder tests.
#pragma once

#include <cstdint>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264ScalabilityInfo.h"

// The SEI RBSP of one scalability information message listing `layers` dependency layers, each
// at temporal levels 0 to temporalLevels - 1, dependency by dependency (empty when the table
// cannot be built or written).
inline std::vector<uint8_t> ScalabilityInfoSeiRbsp(uint32_t layers, KemAllocator* allocator,
                                                   uint32_t temporalLevels = 1)
{
    KemH264ScalabilityInfo info;
    if (!KemH264ScalabilityInfoConstruct(&info, layers * temporalLevels, allocator))
        return {};
    for (uint32_t i = 0; i < layers * temporalLevels; ++i)
    {
        info.layers[i]->temporal_id = uint8_t(i % temporalLevels);
        info.layers[i]->dependency_id = uint8_t(i / temporalLevels);
        info.layers[i]->quality_id = 0;
    }
    std::vector<uint8_t> buffer(512 + KEM_H264_BITSTREAM_SPARE_BYTES);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, buffer.data(), 512);
    KemH264BitstreamReset(&bs);
    KemH264BitstreamPutBits(&bs, 24, 8); // payloadType
    const uint32_t bits = KemH264ScalabilityInfoWrite(&info, &bs);
    KemH264ScalabilityInfoDestruct(&info);
    if (bits == 0)
        return {};
    std::vector<uint8_t> rbsp(buffer.begin(), buffer.begin() + (bs.bitPosition + 7) / 8);
    rbsp.push_back(0x80);
    return rbsp;
}
