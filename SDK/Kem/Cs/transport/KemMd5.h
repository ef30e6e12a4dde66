// KemMd5: the MD5 message digest (RFC 1321). The web-proxy client needs it only for the
// NTLM response with extended session security. No allocation: the context is a
// fixed-size record owned by the caller; a context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#define KEM_MD5_DIGEST_SIZE 16
#define KEM_MD5_BLOCK_SIZE 64

struct KemMd5Context
{
    uint32_t countLow;  // message bits hashed so far, low word
    uint32_t countHigh; // high word
    uint32_t a, b, c, d; // chaining words
    uint8_t buffer[KEM_MD5_BLOCK_SIZE];
    int32_t position; // bytes waiting in buffer (0-63); -1 once finished or cleared
};

// Starts a message: count 0, the initial chaining words, empty buffer.
void KemMd5Init(KemMd5Context* context);
// Hashes length more bytes. False (context unchanged) when the context is finished or
// cleared, or when the message would pass 2^64 - 1 bits.
bool KemMd5Update(KemMd5Context* context, const void* bytes, size_t length);
// Pads, writes the 16-byte digest and finishes the context; false on a finished context.
bool KemMd5Final(KemMd5Context* context, uint8_t* digest);
// Overwrites the context with zeros and marks it finished.
void KemMd5Clear(KemMd5Context* context);
// Copies a whole context (to save and restore a state).
void KemMd5Copy(KemMd5Context* destination, const KemMd5Context* source);
// One-shot digest on a context of its own (cleared afterwards); false as KemMd5Update.
bool KemMd5Digest(const void* bytes, size_t length, uint8_t* digest);
