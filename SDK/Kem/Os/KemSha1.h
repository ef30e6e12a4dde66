// KemSha1: the SHA-1 hash (FIPS 180). The compression of whole 64-byte blocks is one
// process-wide function: the fastest this processor has of the SHA extensions form, the
// SSSE3 form (vector message schedule, scalar rounds) and the portable form, chosen and
// self-tested by the crypto module (KemCryptoInitialize); until then, and after a failed
// self-test, updates and finals fail. No allocation: the context is a
// fixed-size record owned by the caller. Contexts are not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#define KEM_SHA1_DIGEST_SIZE 20
#define KEM_SHA1_BLOCK_SIZE 64

struct KemSha1
{
    uint32_t countLow;  // number of message bits hashed so far, low word
    uint32_t countHigh; // high word
    uint32_t state[5];  // chaining state H0..H4
    uint8_t buffer[KEM_SHA1_BLOCK_SIZE];
    int32_t position; // bytes in buffer; -1 when finished or zeroised
};

// Starts a message: bit count 0, the initial hash value, empty buffer. Returns context.
KemSha1* KemSha1Init(KemSha1* context);
// Hashes length more bytes. False (context unchanged) when the context is finished or
// zeroised, when no block function is installed, or when the message would exceed
// 2^64 - 1 bits.
bool KemSha1Update(KemSha1* context, const void* data, size_t length);
// Pads, writes the 20-byte digest and finishes the context (KemSha1Init starts anew);
// false as KemSha1Update.
bool KemSha1Final(KemSha1* context, uint8_t* digest);
// One-shot digest of data on a context of its own; false as KemSha1Update.
bool KemSha1Digest(const void* data, size_t length, uint8_t* digest);
// Copies a whole context (to save and restore a state).
void KemSha1Copy(KemSha1* destination, const KemSha1* source);
// Overwrites the context with zeros and marks it finished (position -1).
void KemSha1Zeroize(KemSha1* context);

// Crypto-module steps: select the block function for this processor, self-test it and
// install it (false, nothing installed, when the self-test fails); remove it.
bool KemSha1Initialize();
void KemSha1Uninitialize();
// Runs the known-answer tests again with the installed block function.
bool KemSha1SelfTest();

// --- Block functions, for the kernel checker and the benchmarks ----------------------
// Compresses the length / 64 whole blocks of data into context->state (nothing else of
// the context is read or changed).
typedef void (*KemSha1BlockFunction)(KemSha1* context, const uint8_t* data, size_t length);
KemSha1BlockFunction KemSha1GetPortableBlockFunction();
// Null when the processor lacks SSSE3.
KemSha1BlockFunction KemSha1GetSsse3BlockFunction();
// The SHA extensions form; null when the processor lacks them (or SSE4.1).
KemSha1BlockFunction KemSha1GetShaNiBlockFunction();
// Known-answer tests with a given block function.
bool KemSha1SelfTestBlockFunction(KemSha1BlockFunction block);
// Installs a given block function in place of the chosen one, after its known-answer
// tests (false, nothing changed, when they fail or block is null); KemSha1Initialize
// chooses again. For benchmarks of a whole hash or HMAC at one tier.
bool KemSha1InstallBlockFunction(KemSha1BlockFunction block);
