// KemCsWebProxyNtlm: the NTLM exchange a web proxy demands with "407" (negotiate,
// challenge, authenticate messages of the published NTLM protocol), answered with NTLM
// version 1 responses only: with extended session security when the challenge asks for
// it, else the classic LAN Manager and NT responses. No version field, message integrity
// code or session key is produced. Messages are raw bytes; the caller base64-encodes them.
//
// MD4 and single DES come from OpenSSL's legacy provider, loaded into a library context
// of this module's own (the process's default context is never changed). User, domain
// and password texts are UTF-8 and go on the wire as UTF-16LE.
//
// Nothing is shared between calls; every function may run on any thread. Failures are
// logged in the category "KemCsWebProxy".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"

#define KEM_NTLM_NEGOTIATE_SIZE 32
#define KEM_NTLM_AUTHENTICATE_HEADER_SIZE 64
#define KEM_NTLM_AUTHENTICATE_CAPACITY 1088 // header and a 1024-byte payload area
#define KEM_NTLM_CHALLENGE_MIN_SIZE 48
#define KEM_NTLM_RESPONSE_SIZE 24
#define KEM_NTLM_MAX_UNICODE 1024 // bytes of one UTF-16LE text

#define KEM_NTLM_NEGOTIATE_FLAGS 0x88207u    // UNICODE, OEM, REQUEST_TARGET, NTLM, ALWAYS_SIGN, ESS
#define KEM_NTLM_AUTHENTICATE_FLAGS 0x88205u // the same without OEM
#define KEM_NTLM_FLAG_EXTENDED_SESSION_SECURITY 0x80000u

// A field descriptor of a message: length, maximum length (always equal), offset.
struct KemCsWebProxyNtlmField
{
    uint16_t length;
    uint16_t maxLength;
    uint32_t offset;
};

struct KemCsWebProxyNtlmNegotiateImage
{
    uint32_t flags;
    KemCsWebProxyNtlmField domain;
    KemCsWebProxyNtlmField workstation;
    uint32_t totalLength; // 32
};

// What is taken from a challenge message; all else is ignored.
struct KemCsWebProxyNtlmChallenge
{
    KemCsWebProxyNtlmField targetName;
    uint32_t flags;
    uint8_t serverChallenge[8];
    KemCsWebProxyNtlmField targetInfo;
};

// The authenticate message under construction: descriptors, and the message bytes with
// the payload appended from offset 64 up to the capacity.
struct KemCsWebProxyNtlmAuthenticateImage
{
    uint32_t flags;
    KemCsWebProxyNtlmField lmResponse;
    KemCsWebProxyNtlmField ntResponse;
    KemCsWebProxyNtlmField domain;
    KemCsWebProxyNtlmField user;
    KemCsWebProxyNtlmField workstation;
    KemCsWebProxyNtlmField sessionKey;
    uint8_t message[KEM_NTLM_AUTHENTICATE_CAPACITY];
    uint32_t totalLength; // starts at 64, grows as items are appended
};

// ---- The calls of the web-proxy transport ----------------------------------------------

// True when NTLM can be offered: the crypto library is not in FIPS mode and its legacy
// provider gives MD4 and DES-ECB.
bool KemCsWebProxyNtlmAvailable();
// Constructs out (an unconstructed string) with allocator holding the 32-byte negotiate
// message; the caller destroys it. False (out left unconstructed) on failure.
bool KemCsWebProxyNtlmConstructNegotiate(KemString* out, KemAllocator* allocator);
// Constructs out holding the authenticate message that answers challenge (the decoded
// challenge bytes) for user, password and domain (UTF-8; domain may be empty). False
// (out left unconstructed) when an argument is null (no log line), the challenge is
// refused, a response cannot be computed, an item does not fit the message or the
// client challenge cannot be drawn.
bool KemCsWebProxyNtlmConstructAuthenticate(KemString* out, const KemString* challenge, const KemString* user,
                                            const KemString* password, const KemString* domain,
                                            KemAllocator* allocator);

// ---- Steps (each logs its own failure) ------------------------------------------------

// Fills the negotiate image; true.
bool KemCsWebProxyNtlmBuildNegotiate(KemCsWebProxyNtlmNegotiateImage* image);
// Reads a challenge message of length bytes into record; false when it is shorter than
// 48 bytes, lacks the signature "NTLMSSP" or is not of type 2.
bool KemCsWebProxyNtlmGetChallenge(const uint8_t* bytes, uint32_t length, KemCsWebProxyNtlmChallenge* record);
// Builds the authenticate image for the challenge; domain may be null or empty, password
// null counts as empty. False when the responses cannot be computed, a text is not valid
// UTF-8 or an item would not fit the capacity.
bool KemCsWebProxyNtlmBuildAuthenticate(const KemString* domain, const KemCsWebProxyNtlmChallenge* challenge,
                                        KemCsWebProxyNtlmAuthenticateImage* image, const KemString* user,
                                        const KemString* password);
// Write an image into output (size bytes) and store the written count; false when size
// is below the image's total length.
bool KemCsWebProxyNtlmSerializeNeg(const KemCsWebProxyNtlmNegotiateImage* image, uint8_t* output, uint32_t size,
                                   uint32_t* written);
bool KemCsWebProxyNtlmSerializeAuth(const KemCsWebProxyNtlmAuthenticateImage* image, uint8_t* output, uint32_t size,
                                    uint32_t* written);
// NTOWFv1: MD4 of the UTF-16LE password. False for an empty or malformed password or
// when MD4 fails.
bool KemCsWebProxyNtlmGetNTOWFv1(const char* password, uint8_t* hash16);
// Responses with extended session security: draws an 8-byte client challenge and
// computes both 24-byte responses. False when the hash, the draw or DES fails.
bool KemCsWebProxyNtlmGetV1ExtendedResp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                        uint8_t* lmResponse, uint8_t* ntResponse);
// The same for a given client challenge (8 bytes).
bool KemCsWebProxyNtlmComputeV1ExtendedResp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                            const uint8_t* clientChallenge, uint8_t* lmResponse,
                                            uint8_t* ntResponse);
// Classic LAN Manager and NT responses; false for a password of more than 14 bytes, an
// empty password (weak DES key) or a failing hash or DES.
bool KemCsWebProxyNtlmGetLMV1Resp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                  uint8_t* lmResponse, uint8_t* ntResponse);
// DESL: the 8-byte text encrypted under each 7-byte slice of key (14 bytes for an output
// of 16, 21 bytes for 24), results concatenated. False for another output length, a weak
// or semi-weak first key or a DES failure.
bool KemDESLEncrypt(const uint8_t* key, uint8_t* output, const uint8_t* text8, uint32_t outputLength);
// Spreads 7 key bytes over 8 bytes of 7 bits each, low bit set for odd parity.
void KemCreateDESKey(const uint8_t* key7, uint8_t* key8);
// UTF-16LE form of a UTF-8 text into output (capacity bytes) with its byte count; false
// for an empty text, malformed UTF-8 or a form larger than capacity.
bool KemStrToUnicode(uint8_t* output, uint32_t capacity, const char* text, uint32_t* byteLength);
