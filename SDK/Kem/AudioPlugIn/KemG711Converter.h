// KemG711Converter: ITU-T G.711 sample conversion. Decoding looks each byte up in a 256-entry
// table of linear values built at construction and writes the samples into an output buffer the
// converter keeps between calls; encoding is a pure function of the samples.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

// Capacity of the output buffer after construction.
#define KEM_G711_CONVERTER_INITIAL_OUTPUT 1024u

struct KemG711Converter
{
    KemAllocator* allocator;
    int16_t muLaw[256]; // linear value of each mu-law byte
    int16_t aLaw[256];  // linear value of each A-law byte
    KemDataBuffer output;
};

// Builds both tables and an output buffer of 1024 bytes; null when that allocation fails.
KemG711Converter* KemG711ConverterConstruct(KemG711Converter* converter, KemAllocator* allocator);
void KemG711ConverterDestruct(KemG711Converter* converter);
// Copies the tables and the allocator and shares the source's output storage. Cannot fail.
KemG711Converter* KemG711ConverterConstructCopy(KemG711Converter* converter, const KemG711Converter* source);
KemG711Converter* KemG711ConverterAssign(KemG711Converter* converter, const KemG711Converter* source);
// Decodes count bytes into count 16-bit samples in the output buffer (length 2 * count) and
// returns it. Storage too small, or still shared with a frame handed out earlier, is replaced
// by new storage of exactly 2 * count bytes. Null when that allocation fails.
KemDataBuffer* KemG711ConverterDecodeMuLaw(KemG711Converter* converter, const uint8_t* bytes, uint32_t count);
KemDataBuffer* KemG711ConverterDecodeALaw(KemG711Converter* converter, const uint8_t* bytes, uint32_t count);
// Compresses count samples into count bytes (truncating, as G.711 does); returns count.
uint32_t KemG711EncodeMuLaw(const int16_t* samples, uint32_t count, uint8_t* bytes);
uint32_t KemG711EncodeALaw(const int16_t* samples, uint32_t count, uint8_t* bytes);
