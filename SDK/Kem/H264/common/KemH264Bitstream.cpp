/*
 * Prepares the record for its two uses: Init alone marks the whole capacity as readable data, and
 * a Reset after it drops size to 0 for a writer.
 */
#include "H264/common/KemH264Bitstream.h"

KemH264Bitstream* KemH264BitstreamInit(KemH264Bitstream* bitstream, uint8_t* data, uint32_t capacity)
{
    *bitstream = KemH264Bitstream{};
    bitstream->data = data;
    bitstream->capacity = capacity;
    bitstream->size = capacity;
    return bitstream;
}

void KemH264BitstreamReset(KemH264Bitstream* bitstream)
{
    uint8_t* data = bitstream->data;
    uint32_t capacity = bitstream->capacity;
    *bitstream = KemH264Bitstream{};
    bitstream->data = data;
    bitstream->capacity = capacity;
}
