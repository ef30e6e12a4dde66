// KemAes: the AES block cipher (128-, 192- and 256-bit keys) with counter mode. Two
// implementations sit behind one table of entry points: portable lookup tables and the
// processor's AES instructions. The crypto module (KemCryptoInitialize) picks one once,
// runs the known-answer self-tests and only then installs it; until then, and after a
// failed self-test, every call fails cleanly without writing output. No allocation:
// key schedules are fixed-size records owned by the caller, who zeroises them when done.
// Input and output of a call may be the same buffer; other overlaps are not allowed.
#pragma once

#include <cstddef>
#include <cstdint>

#define KEM_AES_BLOCK_SIZE 16
#define KEM_AES_MAX_ROUND_KEYS 15

// An expanded key schedule, encryption or decryption. Both implementations store it in
// the same form (round key r is bytes 16r..16r+15 of roundKeys), so a record may be
// copied freely and its bytes compared.
struct KemAesKey
{
    uint32_t roundKeys[4 * KEM_AES_MAX_ROUND_KEYS];
    uint32_t roundKeyCount; // 11, 13 or 15; 0 when zeroised or unusable
};

// Key schedule for encryption from a key of 16, 24 or 32 bytes; returns schedule, or null
// for any other length or when no implementation is installed.
KemAesKey* KemAesSetEncryptKey(KemAesKey* schedule, const uint8_t* key, uint32_t keyLength);
// Encrypts one 16-byte block; false unless the schedule has 11, 13 or 15 round keys.
bool KemAesEncryptBlock(const KemAesKey* schedule, const uint8_t* input, uint8_t* output);
// Derives the decryption schedule from an encryption schedule; returns decryption, or null
// when the encryption schedule is unusable or no implementation is installed.
KemAesKey* KemAesSetDecryptKey(KemAesKey* decryption, const KemAesKey* encryption);
// Decrypts one 16-byte block with a decryption schedule; false as KemAesEncryptBlock.
bool KemAesDecryptBlock(const KemAesKey* decryption, const uint8_t* input, uint8_t* output);
// Counter mode (encrypts and decrypts) over length bytes; the last block may be partial.
// The key stream is E(counter), E(counter + 1), ... with the 16-byte counter incremented
// as one 128-bit big-endian number; the caller's counter block is not modified (advance it
// by the blocks used to continue a stream). False as KemAesEncryptBlock.
bool KemAesCtr(const KemAesKey* schedule, const uint8_t* counter, const uint8_t* input, uint8_t* output,
               size_t length);
// Overwrites the whole record with zeros (round-key count 0).
void KemAesKeyZeroize(KemAesKey* schedule);

// Crypto-module steps: select the implementation for this processor, self-test it and
// install it (false, table left clear, when a self-test fails); clear the table.
bool KemAesInitialize();
void KemAesUninitialize();
// Runs the known-answer tests again on the installed entry points; false when they fail
// or nothing is installed.
bool KemAesSelfTest();

// --- Implementations, for the kernel checker and the benchmarks ----------------------
struct KemAesImplementation
{
    KemAesKey* (*setEncryptKey)(KemAesKey* schedule, const uint8_t* key, uint32_t keyLength);
    bool (*encryptBlock)(const KemAesKey* schedule, const uint8_t* input, uint8_t* output);
    KemAesKey* (*setDecryptKey)(KemAesKey* decryption, const KemAesKey* encryption);
    bool (*decryptBlock)(const KemAesKey* decryption, const uint8_t* input, uint8_t* output);
    bool (*ctr)(const KemAesKey* schedule, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                size_t length);
};

// The portable table implementation (always available).
const KemAesImplementation* KemAesGetTableImplementation();
// The AES-instruction implementation; null when the processor lacks AES-NI. Its counter
// mode is the portable one when the processor lacks SSSE3 (needed for the counter).
const KemAesImplementation* KemAesGetAesNiImplementation();
// Known-answer tests on one implementation.
bool KemAesSelfTestImplementation(const KemAesImplementation* implementation);
