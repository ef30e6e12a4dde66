#include "Rtp/KemXorKernel.h"

#include <cstring>

KemXorKernelFunc KemXorKernel = &KemXorBytes;

void KemXorBytes(uint8_t* destination, const uint8_t* source, uint32_t n)
{
    // Eight bytes per step through memcpy (alignment-free, no aliasing trap); the compiler
    // turns the loop into vector code at the baseline instruction set.
    uint32_t i = 0;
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
