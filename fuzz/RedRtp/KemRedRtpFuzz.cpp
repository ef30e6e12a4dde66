// Fuzz target of the RED payload reader: any bytes are read or refused without reading past
// them; a refused payload adds no block; a read one holds blocks whose sizes add up to what
// follows the headers, and written again (when its blocks fit the writer's limits) gives
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Rtp/KemRedRtp.h"
#include "Rtp/KemRtp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemMediaInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    KemDataBuffer payload;
    // Exactly the input's bytes, so that the sanitizer sees any read past them.
    if (!KemDataBufferConstruct(&payload, size ? (uint32_t)size : 1, a))
        return 0;
    if (size)
        memcpy(payload.data, data, size);
    payload.length = (uint32_t)size;
    KemRedRtpPacket packet;
    KemRedRtpPacketConstruct(&packet, a);
    if (KemRedRtpDecodeFromBuf(&packet, &payload))
    {
        const uint32_t n = KemVector_KemRedRtpBlockSize(&packet.blocks);
        size_t total = 4 * (n - 1) + 1;
        bool writable = packet.blocks.end[-1].data.length <= KEM_RED_MAX_BLOCK_SIZE;
        for (const KemRedRtpBlock* b = packet.blocks.begin; b != packet.blocks.end; ++b)
            total += b->data.length;
        if (n == 0 || total != size)
            abort();
        const KemDataBuffer* out = writable ? KemRedRtpEncodeToBuf(&packet, n) : nullptr;
        if (writable && (!out || out->length != size || memcmp(out->data, data, size) != 0))
            abort();
    }
    else if (KemVector_KemRedRtpBlockSize(&packet.blocks) != 0)
        abort();
    KemRedRtpPacketDestruct(&packet);
    KemDataBufferDestruct(&payload);
    return 0;
}
