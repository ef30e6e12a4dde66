// KemProtocolLogMask: the log mask (Xml/KemXmlLogMask.h) under the names the signalling
// layers use, and the helpers that log a text or a piece of a text through it. Every
// signalling text logged at the levels SENT and RECEIVED (packets, chunks of packets,
// SCIP and CMCP documents) goes through these.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Xml/KemXmlLogMask.h"

#define KEM_PROTOCOL_LOG_MASK KEM_XML_LOG_MASK
#define KEM_PROTOCOL_LOG_MASK_CARRY KEM_XML_LOG_MASK_CARRY

typedef KemXmlLogMaskStream KemProtocolLogMaskStream;

// Back to the state before the first piece.
inline void KemProtocolLogMaskStreamReset(KemProtocolLogMaskStream* stream)
{
    KemXmlLogMaskStreamReset(stream);
}
// See KemXmlLogMaskStreamAppend.
inline bool KemProtocolLogMaskStreamAppend(KemProtocolLogMaskStream* stream, const char* text, uint32_t length,
                                           bool final, KemString* output)
{
    return KemXmlLogMaskStreamAppend(stream, text, length, final, output);
}
// Appends the masked form of one whole text; false when memory runs out.
inline bool KemProtocolLogMaskText(const char* text, uint32_t length, KemString* output)
{
    return KemXmlLogMaskText(text, length, output);
}

// Logs a whole text, masked, as one record at level in category, when some listener wants
// it; nothing is logged when the masked copy cannot be made. length -1: NUL-terminated.
void KemProtocolLogMaskedText(int level, int category, const char* file, int line, const char* function,
                              const char* text, int64_t length);
// Logs one piece of a text through stream (held-back bytes go out with the next piece).
void KemProtocolLogMaskedPiece(KemProtocolLogMaskStream* stream, int level, int category, const char* file, int line,
                               const char* function, const char* text, uint32_t length, bool final);

#define KEM_PROTOCOL_LOG_TEXT(level, category, text, length)                                                           \
    KemProtocolLogMaskedText((level), (category), __FILE__, __LINE__, __func__, (text), (length))
