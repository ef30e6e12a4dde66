// KemProtocolLogMask: keeps secrets out of the log. Signalling texts are logged at the
// levels SENT and RECEIVED (packets, chunks of packets, SCIP and CMCP documents); some of
// them carry SRTP master keys and salts, ICE passwords and authentication values. Every
// such text goes through this mask before it is logged: the content of the elements
// "key", "k", "salt", "password", "pw", "pwd", "auth" and "authinfo" (any prefix) is
// replaced by KEM_PROTOCOL_LOG_MASK. Elements are recognised in plain form and in
// escaped form at any depth ("&lt;salt&gt;", "&amp;lt;salt&amp;gt;" ...), since
// documents travel escaped inside other documents.
//
// Texts that arrive in pieces (stream chunks) are masked with a KemProtocolLogMaskStream:
// it carries over the few bytes at the end of a piece that could still begin a secret
// element, and whether the piece ended inside a secret value, so a secret split across
// pieces is masked as well. Logged pieces joined together give the masked whole.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

#define KEM_PROTOCOL_LOG_MASK "********"
#define KEM_PROTOCOL_LOG_MASK_CARRY 64u

// The state between pieces of one text. Zero-filled (or Reset) before the first piece.
struct KemProtocolLogMaskStream
{
    int32_t mode;     // 0 outside, 1 inside a secret element's start tag, 2 inside its value
    int32_t depth;    // escaping depth of the secret element
    bool maskWritten; // the mask of the current value is out already
    uint32_t carryLength;
    char carry[KEM_PROTOCOL_LOG_MASK_CARRY]; // undecided bytes of the previous piece
};

// Back to the state before the first piece.
void KemProtocolLogMaskStreamReset(KemProtocolLogMaskStream* stream);
// Appends the masked form of the next piece to output. Bytes at its end that could still
// begin a secret element are held back for the next piece, unless final is set (then
// everything is written and the stream is reset). False when memory runs out: output
// may then hold part of the masked piece, never an unmasked secret.
bool KemProtocolLogMaskStreamAppend(KemProtocolLogMaskStream* stream, const char* text, uint32_t length, bool final,
                                    KemString* output);
// Appends the masked form of one whole text; false when memory runs out.
bool KemProtocolLogMaskText(const char* text, uint32_t length, KemString* output);

// Logs a whole text, masked, as one record at level in category, when some listener wants
// it; nothing is logged when the masked copy cannot be made. length -1: NUL-terminated.
void KemProtocolLogMaskedText(int level, int category, const char* file, int line, const char* function,
                              const char* text, int64_t length);
// Logs one piece of a text through stream (held-back bytes go out with the next piece).
void KemProtocolLogMaskedPiece(KemProtocolLogMaskStream* stream, int level, int category, const char* file, int line,
                               const char* function, const char* text, uint32_t length, bool final);

#define KEM_PROTOCOL_LOG_TEXT(level, category, text, length)                                                           \
    KemProtocolLogMaskedText((level), (category), __FILE__, __LINE__, __func__, (text), (length))
