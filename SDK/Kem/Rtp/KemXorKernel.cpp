#include "Rtp/KemXorKernel.h"

#include <cstring>

KemXorKernelFunc KemXorKernel = &KemXorBytes;

void KemXorBytes(uint8_t* destination, const uint8_t* source, uint32_t n)
{
    // 64 bytes per step through 16-byte vector values loaded and stored with memcpy (no
    // alignment or aliasing assumption); the compiler maps them to the baseline vector unit.
    typedef uint8_t Block __attribute__((vector_size(16)));
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64)
    {
        Block d[4], s[4];
        memcpy(d, destination + i, 64);
        memcpy(s, source + i, 64);
        for (int k = 0; k < 4; ++k)
            d[k] ^= s[k];
        memcpy(destination + i, d, 64);
    }
    for (; i + 8 <= n; i += 8)
    {
        uint64_t d, s;
        memcpy(&d, destination + i, 8);
        memcpy(&s, source + i, 8);
        d ^= s;
        memcpy(destination + i, &d, 8);
    }
    for (; i < n; ++i)
        destination[i] ^= source[i];
}

bool KemXorKernelInstall()
{
    // The SSE2 form joins here, chosen by KemCpuHasSse2; both give the same bytes.
    KemXorKernel = &KemXorBytes;
    return true;
}
