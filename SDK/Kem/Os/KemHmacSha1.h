// KemHmacSha1: HMAC (RFC 2104) over SHA-1, 64-byte block, tags of up to 20 bytes. A keyed
// context keeps the inner and outer states after the key blocks, so that any number of
// messages can be authenticated with one key: update, final, then reset to the keyed
// start state. Used by log obfuscation, STUN message integrity and the SRTP authenticator.
// The record belongs to its caller and is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemSha1.h"

#define KEM_HMAC_SHA1_TAG_SIZE 20

struct KemHmacSha1
{
    KemSha1 work;  // absorbs the current message; starts as a copy of inner
    KemSha1 inner; // state after key XOR 0x36
    KemSha1 outer; // state after key XOR 0x5C
};

// Keys the context (a key longer than 64 bytes is hashed first; null only with length
// 0). Returns hmac, or null (contexts wiped) when SHA-1 is not available.
KemHmacSha1* KemHmacSha1Construct(KemHmacSha1* hmac, const uint8_t* key, size_t keyLength);
// Wipes all three contexts (zeros, position -1).
void KemHmacSha1Destruct(KemHmacSha1* hmac);
// Starts a new message with the same key; false when the context was destructed.
bool KemHmacSha1Reset(KemHmacSha1* hmac);
// Authenticates length more bytes; false after a final (reset first) or a destruct.
bool KemHmacSha1Update(KemHmacSha1* hmac, const void* data, size_t length);
// Writes the first n bytes of the 20-byte tag; n above 20 gives false with nothing
// written. The message is finished afterwards: reset before the next one.
bool KemHmacSha1Final(KemHmacSha1* hmac, uint8_t* output, size_t n);

// Crypto-module step: the seven RFC 2202 test cases, each followed by a destruct whose
// wipe is verified. False when any fails.
bool KemHmacSha1SelfTest();
