/*
 * Logs signalling texts in masked form: both functions first ask whether the level and category
 * are wanted, then build the masked copy in a temporary string and log that copy. The copy is made
 * only after the check, so an unwanted record costs no allocation.
 */
#include "ProtocolStack/KemProtocolLogMask.h"

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"

void KemProtocolLogMaskedText(int level, int category, const char* file, int line, const char* function,
                              const char* text, int64_t length)
{
    if (!text || !KemLogMayWant(level, category))
        return;
    // A negative length selects strlen; other lengths are cut to 32 bits.
    const uint32_t n = length < 0 ? (uint32_t)strlen(text) : (uint32_t)length;
    KemString masked;
    KemStringConstructDefault(&masked, KemAllocatorGetDefault());
    if (KemProtocolLogMaskText(text, n, &masked))
        KemLogString(level, category, file, line, function, KemStringGetCStr(&masked));
    // Reached whether or not masking succeeded, so the temporary string is released on both paths.
    KemStringDestruct(&masked);
}

void KemProtocolLogMaskedPiece(KemProtocolLogMaskStream* stream, int level, int category, const char* file, int line,
                               const char* function, const char* text, uint32_t length, bool final)
{
    if (!KemLogMayWant(level, category))
        return;
    KemString masked;
    KemStringConstructDefault(&masked, KemAllocatorGetDefault());
    if (KemProtocolLogMaskStreamAppend(stream, text, length, final, &masked))
        KemLogString(level, category, file, line, function, KemStringGetCStr(&masked));
    KemStringDestruct(&masked);
}
