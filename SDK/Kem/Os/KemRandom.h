// KemRandom: strong random bytes for the whole process, and the crypto module that
// starts the primitives behind them.
//
// KemRandomGetBytes serves requests from a 500-byte pool refilled from one deterministic
// random bit generator (NIST SP 800-90A CTR_DRBG, AES-128 with the derivation function),
// seeded from the operating system's random source and two clocks; pool and generator are
// used only under the service's lock, so any thread may call it. Every byte is handed out
// once. A forked child drops the pool it inherited and reseeds the generator from fresh
// system entropy before its first output, so parent and child never share bytes. The generator (KemRandomGenerator*) is used only by the service and the self-tests.
//
// The crypto module (KemCrypto*) selects and self-tests AES, SHA-1 and HMAC-SHA-1, opens the
// entropy source and tests the generator; it is started once at process start, again by
// every module that needs it, and counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAes.h"

#define KEM_RANDOM_POOL_SIZE 500
#define KEM_RANDOM_MAX_REQUEST 500          // bytes per generate call
#define KEM_RANDOM_RESEED_INTERVAL 100000u  // generate calls between reseeds
#define KEM_RANDOM_ENTROPY_SIZE 125         // entropy input taken from the system
#define KEM_RANDOM_MAX_PERSONALIZATION 100  // personalization and additional input limit
#define KEM_RANDOM_NONCE_SIZE 8

// ----- Service -----------------------------------------------------------------------

// Counted start of the service: starts the crypto module, the lock and the generator.
// A failure undoes everything and leaves the count at 0, so the next call starts over.
bool KemRandomInitialize();
// The last call wipes the generator, deletes the lock and stops the crypto module.
void KemRandomUninitialize();
// Fills buffer with length random bytes; false when the service is not running or the
// generator fails (after a hard failure it keeps failing until the service restarts).
bool KemRandomGetBytes(void* buffer, size_t length);
// Tells processes apart: changes in a forked child (and only there), so state drawn from
// the service can be drawn again after a fork.
uint64_t KemRandomGetProcessIdentity();
// KemRandomGetBytes for callers that need a (context, buffer, length) callback.
bool KemRandomGetBytesCallback(void* ignored, void* buffer, size_t length);
// Tests only: re-instantiates the running service's generator in test mode from the given
// entropy (at most 125 bytes) and nonce (at most 8 bytes), so that its output is
// reproducible; null entropy re-instantiates it normally. Unread pool bytes are dropped.
bool KemRandomInstantiateTest(const uint8_t* entropy, uint32_t entropyLength, const uint8_t* nonce,
                              uint32_t nonceLength);

// ----- Generator ---------------------------------------------------------------------

struct KemRandomGenerator
{
    KemAesKey key;              // current AES-128 key
    uint8_t v[16];              // counter block V
    uint32_t reseedCounter;     // 1 after instantiate or reseed, +1 per generate
    uint8_t previousBlock[16];  // last block produced, for the continuous test
    const uint8_t* testEntropy; // injected entropy for the next use (test mode)
    uint32_t testEntropyLength;
    bool instantiated;
    bool testMode; // entropy injected, continuous test off
};

// Seeds the generator from the system's entropy, a nonce from the process's nonce counter
// and an optional personalization (at most 100 bytes; null only with length 0). Returns
// generator, or null (state wiped) on failure.
KemRandomGenerator* KemRandomGeneratorInstantiate(KemRandomGenerator* generator, const uint8_t* personalization,
                                                  uint32_t personalizationLength);
// Writes length (at most 500) random bytes. A due reseed happens transparently; any
// other failure uninstantiates the generator and returns false.
bool KemRandomGeneratorGenerate(KemRandomGenerator* generator, uint8_t* output, uint32_t length);
// As KemRandomGeneratorGenerate with additional input (at most 100 bytes) and, when
// predictionResistance is set, a reseed first (which consumes the additional input).
bool KemRandomGeneratorGenerateEx(KemRandomGenerator* generator, uint8_t* output, uint32_t length,
                                  bool predictionResistance, const uint8_t* additionalInput,
                                  uint32_t additionalInputLength);
// Mixes fresh entropy and optional additional input (at most 100 bytes) into the state;
// a failure uninstantiates the generator.
bool KemRandomGeneratorReseed(KemRandomGenerator* generator, const uint8_t* additionalInput,
                              uint32_t additionalInputLength);
// Wipes the whole state.
void KemRandomGeneratorUninstantiate(KemRandomGenerator* generator);
// Test mode: instantiates from caller entropy (1 to 125 bytes), nonce (at most 8 bytes)
// and personalization (at most 100 bytes), with the continuous test off.
KemRandomGenerator* KemRandomGeneratorInstantiateTest(KemRandomGenerator* generator, const uint8_t* entropy,
                                                      uint32_t entropyLength, const uint8_t* nonce,
                                                      uint32_t nonceLength, const uint8_t* personalization,
                                                      uint32_t personalizationLength);
// Test mode: entropy (1 to 125 bytes, kept by pointer) for the next reseed; false outside
// test mode.
bool KemRandomGeneratorSetTestEntropy(KemRandomGenerator* generator, const uint8_t* entropy, uint32_t length);
// The generator's known-answer tests (eight SP 800-90A vectors) on test instances.
bool KemRandomGeneratorSelfTest();

// ----- Crypto module -------------------------------------------------------------------

// Counted start: selects and self-tests AES and SHA-1, self-tests HMAC-SHA-1, opens the
// entropy source, creates the nonce lock and self-tests the generator. On a failure the
// steps done are undone, the primitives stay disabled and the result is false.
bool KemCryptoInitialize();
// The last call undoes every step.
void KemCryptoUninitialize();
// Runs all self-tests again; on a failure the module is torn down (count 0) and false
// is returned. False as well when the module is down.
bool KemCryptoSelfTest();
// Asks about an optional crypto feature; none is offered, so the answer is false.
bool KemCryptoTestOption(int option);
bool KemCryptoIsInitialized();
// Undoes every step done, whatever the count says.
void KemCryptoRelease();
