// KemConnection: one media connection of an endpoint as the two sides exchange it: its id
// and media type, RTP profile, ICE credentials, the RTP and RTCP components (KemComponent)
// with their candidate transport addresses and SRTP cipher (KemEncryption) and
// authentication (KemAuthentication) settings, the codecs it can receive, its RTCP feedback
// capabilities, its RTP header extensions and, with SRTP, the master keys (KemSrtp,
// KemMasterKey). The session description translates to and from these records; the media
// connection copies one at construction; the SRTP layer turns the settings and the first
// master key into its policies. Value types with construct, copy, assign and destruct, each
// keeping its allocator; a component owns its two settings records and a connection its
// KemSrtp, all allocated from the owner's allocator.
#pragma once

#include "MediaDescription/KemMedia.h"
#include "Transport/KemTransportAddress.h"

// ---- KemEncryption / KemAuthentication ---------------------------------------------------

struct KemEncryption
{
    KemString algorithm; // "AES"
    KemString mode;      // "CM"; when hasMode
    uint8_t hasMode;
    uint32_t keyLength;  // bits
    KemAllocator* allocator;
};

struct KemAuthentication
{
    KemString algorithm; // "SHA-1"
    KemString mode;      // "HMAC"; when hasMode
    uint32_t keyLength;  // bits
    uint32_t tagLength;  // bits
    uint8_t hasMode;
    KemAllocator* allocator;
};

// Construct from the algorithm (text or string): empty mode, hasMode 0, lengths 0. Null
// when the copy fails. Copy-construct, assign: both strings, lengths, hasMode, allocator;
// null on failure (assign leaves the target unchanged then). Destruct clears hasMode.
KemEncryption* KemEncryptionConstruct(KemEncryption* e, const char* algorithm, KemAllocator* allocator);
KemEncryption* KemEncryptionConstructFromString(KemEncryption* e, const KemString* algorithm, KemAllocator* allocator);
KemEncryption* KemEncryptionConstructCopy(KemEncryption* e, const KemEncryption* other);
KemEncryption* KemEncryptionAssign(KemEncryption* e, const KemEncryption* other);
void KemEncryptionDestruct(KemEncryption* e);
// Setters: false when the copy fails; a mode setter sets hasMode on success.
bool KemEncryptionSetAlgorithm(KemEncryption* e, const KemString* algorithm);
bool KemEncryptionSetAlgorithmCStr(KemEncryption* e, const char* algorithm);
bool KemEncryptionSetMode(KemEncryption* e, const char* mode);
bool KemEncryptionSetModeFromString(KemEncryption* e, const KemString* mode);
bool KemEncryptionSetKeyLength(KemEncryption* e, uint32_t keyLength);
const KemString* KemEncryptionGetAlgorithm(const KemEncryption* e);
const char* KemEncryptionGetAlgorithmCStr(const KemEncryption* e);
// Null without hasMode.
const KemString* KemEncryptionGetMode(const KemEncryption* e);
const char* KemEncryptionGetModeCStr(const KemEncryption* e);
uint32_t KemEncryptionGetKeyLength(const KemEncryption* e);

KemAuthentication* KemAuthenticationConstruct(KemAuthentication* a, const char* algorithm, KemAllocator* allocator);
KemAuthentication* KemAuthenticationConstructFromString(KemAuthentication* a, const KemString* algorithm,
                                                        KemAllocator* allocator);
KemAuthentication* KemAuthenticationConstructCopy(KemAuthentication* a, const KemAuthentication* other);
KemAuthentication* KemAuthenticationAssign(KemAuthentication* a, const KemAuthentication* other);
void KemAuthenticationDestruct(KemAuthentication* a);
bool KemAuthenticationSetAlgorithm(KemAuthentication* a, const KemString* algorithm);
bool KemAuthenticationSetAlgorithmCStr(KemAuthentication* a, const char* algorithm);
bool KemAuthenticationSetMode(KemAuthentication* a, const char* mode);
bool KemAuthenticationSetModeFromString(KemAuthentication* a, const KemString* mode);
bool KemAuthenticationSetKeyLength(KemAuthentication* a, uint32_t keyLength);
bool KemAuthenticationSetTagLength(KemAuthentication* a, uint32_t tagLength);
const KemString* KemAuthenticationGetAlgorithm(const KemAuthentication* a);
const char* KemAuthenticationGetAlgorithmCStr(const KemAuthentication* a);
// The mode string even without hasMode (callers test hasMode first).
const KemString* KemAuthenticationGetMode(const KemAuthentication* a);
const char* KemAuthenticationGetModeCStr(const KemAuthentication* a);
uint32_t KemAuthenticationGetKeyLength(const KemAuthentication* a);
uint32_t KemAuthenticationGetTagLength(const KemAuthentication* a);

// ---- KemComponent -----------------------------------------------------------------------------

enum : uint32_t
{
    KemComponentRtp = 0, // "RTP"
    KemComponentRtcp = 1 // "RTCP/AVPF"
};

struct KemComponent
{
    uint32_t id;
    KemAuthentication* authentication; // owned, or null
    KemEncryption* encryption;         // owned, or null
    KemVector_KemTransportAddress addresses;
    KemAllocator* allocator;
};

// No settings; the addresses copied when given. Null (nothing left) when the copy fails.
KemComponent* KemComponentConstruct(KemComponent* c, uint32_t id, const KemVector_KemTransportAddress* addresses,
                                    KemAllocator* allocator);
// Deep copy on the source's allocator; null (nothing left) on failure.
KemComponent* KemComponentConstructCopy(KemComponent* c, const KemComponent* other);
// Deep copy over c on the source's allocator; null on failure (c unchanged then).
KemComponent* KemComponentAssign(KemComponent* c, const KemComponent* other);
void KemComponentDestruct(KemComponent* c);
uint32_t KemComponentGetId(const KemComponent* c);
bool KemComponentSetId(KemComponent* c, uint32_t id);
// Assign / append to the address list; false when a copy fails.
bool KemComponentSetAddresses(KemComponent* c, const KemVector_KemTransportAddress* addresses);
bool KemComponentAddAddress(KemComponent* c, const KemTransportAddress* address);
// Creates the settings record when there is none, else replaces the algorithm in place; a
// given mode replaces the mode (hasMode set), a null one keeps the old mode; the lengths
// are set. False when the record cannot be made or the algorithm not set (no half-built
// record is kept).
bool KemComponentSetEncryption(KemComponent* c, const char* algorithm, const char* mode, uint32_t keyLength);
bool KemComponentSetEncryptionFromStrings(KemComponent* c, const KemString* algorithm, const KemString* mode,
                                          uint32_t keyLength);
bool KemComponentSetAuthentication(KemComponent* c, const char* algorithm, const char* mode, uint32_t keyLength,
                                   uint32_t tagLength);
bool KemComponentSetAuthenticationFromStrings(KemComponent* c, const KemString* algorithm, const KemString* mode,
                                              uint32_t keyLength, uint32_t tagLength);
const KemEncryption* KemComponentGetEncryption(const KemComponent* c);
const KemAuthentication* KemComponentGetAuthentication(const KemComponent* c);
// Null-safe readers: null or 0 without the settings record. The encryption mode needs
// hasMode; the authentication mode does not.
const char* KemComponentGetEncryptionAlgorithm(const KemComponent* c);
const KemString* KemComponentGetEncryptionMode(const KemComponent* c);
const char* KemComponentGetEncryptionModeCStr(const KemComponent* c);
uint32_t KemComponentGetEncryptionKeyLength(const KemComponent* c);
const char* KemComponentGetAuthenticationAlgorithm(const KemComponent* c);
const KemString* KemComponentGetAuthenticationMode(const KemComponent* c);
const char* KemComponentGetAuthenticationModeCStr(const KemComponent* c);
uint32_t KemComponentGetAuthenticationKeyLength(const KemComponent* c);
uint32_t KemComponentGetAuthenticationTagLength(const KemComponent* c);

// Components of a list compare by id and address lists (equal only when both are empty).
bool KemComponentListEqualOp(const KemComponent* a, const KemComponent* b);
typedef KemElementOps<KemComponent, &KemComponentConstructCopy, &KemComponentDestruct, &KemComponentAssign,
                      &KemComponentListEqualOp, nullptr>
    KemComponentOps;
KEM_VECTOR_DECLARE(KemComponent, KemComponent, KemComponentOps);

// ---- KemMasterKey / KemSrtp -------------------------------------------------------------------

struct KemMasterKey
{
    KemString salt;             // raw bytes
    uint32_t saltLength;        // bytes, as constructed
    KemString key;              // raw bytes
    uint32_t keyLength;         // bytes, as constructed
    uint32_t keyDerivationRate; // 0 = not given
    uint8_t hasMki;
    KemString mki;
    uint32_t mkiLength;         // as the description gives it
    uint32_t replayWindowSize;  // 0 = not given (1024 is used then)
    uint32_t lifeTime;          // 0 = not given
    KemAllocator* allocator;
};

// Copies both byte runs and records both lengths; optional fields 0, no MKI. Null (nothing
// left) when a copy fails.
KemMasterKey* KemMasterKeyConstruct(KemMasterKey* k, const void* saltBytes, uint32_t saltLength, const void* keyBytes,
                                    uint32_t keyLength, KemAllocator* allocator);
KemMasterKey* KemMasterKeyConstructCopy(KemMasterKey* k, const KemMasterKey* other);
KemMasterKey* KemMasterKeyAssign(KemMasterKey* k, const KemMasterKey* other);
void KemMasterKeyDestruct(KemMasterKey* k);
// Replace the bytes (saltLength / keyLength stay as they were); false when the copy fails.
bool KemMasterKeySetSalt(KemMasterKey* k, const void* bytes, uint32_t length);
bool KemMasterKeySetKey(KemMasterKey* k, const void* bytes, uint32_t length);
// The bytes, and the byte count of the string itself.
const KemString* KemMasterKeyGetSalt(const KemMasterKey* k);
uint32_t KemMasterKeyGetSaltLength(const KemMasterKey* k);
const KemString* KemMasterKeyGetKey(const KemMasterKey* k);
uint32_t KemMasterKeyGetKeyLength(const KemMasterKey* k);
// Sets mkiLength and hasMki, then the text; false when the text cannot be copied.
bool KemMasterKeySetMki(KemMasterKey* k, const char* text, uint32_t length);
// Null / 0 without hasMki.
const KemString* KemMasterKeyGetMki(const KemMasterKey* k);
const char* KemMasterKeyGetMkiCStr(const KemMasterKey* k);
uint32_t KemMasterKeyGetMkiLength(const KemMasterKey* k);
bool KemMasterKeySetKeyDerivationRate(KemMasterKey* k, uint32_t rate);
uint32_t KemMasterKeyGetKeyDerivationRate(const KemMasterKey* k);
bool KemMasterKeySetReplayWindowSize(KemMasterKey* k, uint32_t size);
uint32_t KemMasterKeyGetReplayWindowSize(const KemMasterKey* k);
bool KemMasterKeySetLifeTime(KemMasterKey* k, uint32_t lifeTime);
uint32_t KemMasterKeyGetLifeTime(const KemMasterKey* k);
// Salts equal and keys equal.
bool KemMasterKeyEqual(const KemMasterKey* a, const KemMasterKey* b);

typedef KemElementOps<KemMasterKey, &KemMasterKeyConstructCopy, &KemMasterKeyDestruct, &KemMasterKeyAssign,
                      &KemMasterKeyEqual, nullptr>
    KemMasterKeyOps;
KEM_VECTOR_DECLARE(KemMasterKey, KemMasterKey, KemMasterKeyOps);

struct KemSrtp
{
    KemVector_KemMasterKey masterKeys;
    KemAllocator* allocator;
};

// Empty key list; never fails.
KemSrtp* KemSrtpConstruct(KemSrtp* srtp, KemAllocator* allocator);
KemSrtp* KemSrtpConstructCopy(KemSrtp* srtp, const KemSrtp* other);
KemSrtp* KemSrtpAssign(KemSrtp* srtp, const KemSrtp* other);
// Destroys the keys and clears the allocator.
void KemSrtpDestruct(KemSrtp* srtp);
// Appends a copy; false when it fails.
bool KemSrtpAddMasterKey(KemSrtp* srtp, const KemMasterKey* masterKey);
uint32_t KemSrtpGetMasterKeyCount(const KemSrtp* srtp);
// index must be below the count.
const KemMasterKey* KemSrtpGetMasterKey(const KemSrtp* srtp, uint32_t index);
const KemVector_KemMasterKey* KemSrtpGetMasterKeys(const KemSrtp* srtp);

// ---- KemConnection ----------------------------------------------------------------------------

enum : uint32_t
{
    KemConnectionProfileAvp = 1, // "AVP"
    KemConnectionProfileAvpf = 2 // "AVPF": RTP with RTCP feedback
};

struct KemConnection
{
    uint32_t id;
    KemMediaType type;
    KemString username; // ICE user name of the describing side; when hasUsername
    KemString password; // ICE password; when hasPassword
    uint8_t lite;       // the describing side runs ICE lite
    uint32_t profile;
    KemVector_KemComponent components;
    KemVector_KemMedia receiveMedia;
    KemVector_KemMediaFeedback feedbackMessages;
    KemVector_KemMediaExtensionHeader extHeaders;
    KemSrtp* srtp; // owned, or null
    // The option bytes, copied and assigned as one group.
    uint8_t oldAbaFeedback;
    uint8_t extHeadersEnabled;
    uint8_t hasExtHeaders;
    uint8_t hasFeedbackMessages;
    uint8_t hasReceiveMedia;
    uint8_t hasUsername;
    uint8_t hasPassword;
    KemAllocator* allocator;
};

// extHeadersEnabled 1, the other option bytes 0, empty lists and strings, no KemSrtp.
KemConnection* KemConnectionConstruct(KemConnection* c, uint32_t id, KemMediaType type, uint32_t profile,
                                      KemAllocator* allocator);
// Deep copy on the source's allocator (a new KemSrtp when the source has one); null
// (nothing left) on failure.
KemConnection* KemConnectionConstructCopy(KemConnection* c, const KemConnection* other);
// Deep copy over c; null on failure (c unchanged then).
KemConnection* KemConnectionAssign(KemConnection* c, const KemConnection* other);
void KemConnectionDestruct(KemConnection* c);
// The first component with the id, or null.
KemComponent* KemConnectionFindComponent(KemConnection* c, uint32_t id);
const KemSrtp* KemConnectionGetSrtp(const KemConnection* c);
// Copies srtp in (allocating the KemSrtp when there is none); false when that fails.
bool KemConnectionSetSrtp(KemConnection* c, const KemSrtp* srtp);
// Assign the list and set its presence byte; false (byte unchanged) when the copy fails.
// SetExtHeaders leaves extHeadersEnabled alone.
bool KemConnectionSetReceiveMedia(KemConnection* c, const KemVector_KemMedia* list);
bool KemConnectionSetFeedbackMessages(KemConnection* c, const KemVector_KemMediaFeedback* list);
bool KemConnectionSetExtHeaders(KemConnection* c, const KemVector_KemMediaExtensionHeader* list);
bool KemConnectionSetComponents(KemConnection* c, const KemVector_KemComponent* list);
bool KemConnectionAddComponent(KemConnection* c, const KemComponent* component);
// Destroys every component, keeping the storage; true.
bool KemConnectionClearComponents(KemConnection* c);

// Connection lists compare position by position: id, lite and type equal and profile set
// on both sides; the option bytes; user names and passwords; extension-header and feedback
// lists (equal only when both are empty); receive media; components by id and addresses
// (equal only when both are empty). SRTP settings and keys do not take part.
bool KemConnectionListEqualOp(const KemConnection* a, const KemConnection* b);
typedef KemElementOps<KemConnection, &KemConnectionConstructCopy, &KemConnectionDestruct, &KemConnectionAssign,
                      &KemConnectionListEqualOp, nullptr>
    KemConnectionOps;
KEM_VECTOR_DECLARE(KemConnection, KemConnection, KemConnectionOps);
