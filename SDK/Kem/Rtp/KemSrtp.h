// KemSrtp: the SRTP plug-in. Protects RTP and RTCP with SRTP and SRTCP over libsrtp2: the
// SRTP settings of a connection description (KemConnection) become libsrtp stream policies,
// one outbound and one inbound libsrtp session per RTP session, and every packet goes
// through libsrtp's protect and unprotect. The module start replaces libsrtp's AES counter
// mode (for 128-, 192- and 256-bit keys) and HMAC-SHA1 with the system's own AES and
// HMAC-SHA-1 (KemSrtpCrypto.h), so every key derivation, encryption and authentication of
// SRTP runs on them.
//
// An SrtpFactory hands out SrtpSessions from its allocator; the RTP session owns one
// session while it runs and calls it through the session's operation table, always under
// its own lock (a session is not locked here). The packet counters are process-wide and
// have their own lock.
#pragma once

#include <cstdint>

#include <srtp2/srtp.h>

#include "MediaDescription/KemConnection.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Transport/KemTransportPlugIn.h"

struct SrtpFactory;
struct SrtpSession;

// ---- Module -----------------------------------------------------------------------------

// Counted start: the utility and OS modules, the crypto module and the random service, the
// "SrtpPlugIn" log category, the statistics, the operation tables, then libsrtp with the
// replacement cipher and authenticator. False (everything undone) when any step fails.
bool SrtpPlugInInitialize();
// The last call shuts libsrtp down and undoes the rest in reverse.
void SrtpPlugInUninitialize();
int SrtpPlugInLogCategory();

// libsrtp start with the replacements installed; false (logged as ERROR) on any failure.
bool LibSrtpInit();
void LibSrtpUninit();

// The text of a libsrtp status code; "unknown libsrtp error" for codes it does not name.
const char* SrtpErrorName(int code);

// ---- Factory ----------------------------------------------------------------------------

struct SrtpFactoryOps
{
    void (*destruct)(SrtpFactory* factory);
    SrtpSession* (*createSession)(SrtpFactory* factory);
    void (*destroySession)(SrtpFactory* factory, SrtpSession* session);
};

struct SrtpFactory
{
    const SrtpFactoryOps* ops;
    KemAllocator* allocator; // sessions and key buffers come from it
};

// Fills the factory; the module must be started. Returns factory.
SrtpFactory* SrtpFactoryConstruct(SrtpFactory* factory, KemAllocator* allocator);
void SrtpFactoryDestruct(SrtpFactory* factory);
// The factory as the generic factory interface the media transport is given (the same
// object: its first field is the operation table).
SrtpFactory* SrtpFactoryGetBase(SrtpFactory* factory);
// A new session from the factory's allocator, or null (nothing left) when allocation or
// libsrtp fails.
SrtpSession* SrtpFactoryCreateSession(SrtpFactory* factory);
// Destructs the session and returns its storage; null is ignored.
void SrtpFactoryDestroySession(SrtpFactory* factory, SrtpSession* session);

// ---- Session ----------------------------------------------------------------------------

struct SrtpSessionOps
{
    bool (*setLocalCryptoData)(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                               const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                               const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth);
    bool (*setRemoteCryptoData)(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                                const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                                const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth);
    bool (*addLocalSource)(SrtpSession* session, uint32_t ssrc);
    void (*removeLocalSource)(SrtpSession* session, uint32_t ssrc);
    void (*removeRemoteSource)(SrtpSession* session, uint32_t ssrc);
    bool (*encryptRtp)(SrtpSession* session, const KemTransportBuffer* buffers, uint32_t count, KemDataBuffer* output,
                       KemAllocator* allocator);
    bool (*encryptRtcp)(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                        KemAllocator* allocator);
    bool (*decryptRtp)(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                       KemAllocator* allocator);
    bool (*decryptRtcp)(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                        KemAllocator* allocator);
};

struct SrtpSession
{
    const SrtpSessionOps* ops;
    SrtpFactory* factory;
    srtp_policy_t outboundPolicy;
    srtp_policy_t inboundPolicy;
    srtp_t tx;
    srtp_t rx;
    uint8_t* outboundKey; // master key then salt; null until the local crypto data are set
    uint32_t outboundKeyLength;
    uint8_t* inboundKey; // the same for the remote crypto data
    uint32_t inboundKeyLength;
    KemAllocator* allocator;
};

// Empty tx and rx libsrtp sessions, no keys. Null (logged, nothing left) when libsrtp
// cannot create them.
SrtpSession* SrtpSessionConstruct(SrtpSession* session, SrtpFactory* factory, KemAllocator* allocator);
// Frees both libsrtp sessions and wipes and frees both key buffers.
void SrtpSessionDestruct(SrtpSession* session);

// Installs the outbound (local) or inbound (remote) policy from the first master key and
// the RTP and RTCP cipher and authentication settings (either may be null). Each direction
// is set once: equal data again gives true, different data false. False as well for no
// master key, an unsupported combination, a master key whose key and salt do not make the
// policy's key length, or a libsrtp failure; every refusal is logged.
bool SrtpSessionSetLocalCryptoData(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                                   const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                                   const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth);
bool SrtpSessionSetRemoteCryptoData(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                                    const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                                    const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth);
// Nothing to do (the outbound policy covers every SSRC); true.
bool SrtpSessionAddLocalSource(SrtpSession* session, uint32_t ssrc);
// Drops the libsrtp stream of the SSRC (host order) of that direction; failures are logged.
void SrtpSessionRemoveLocalSource(SrtpSession* session, uint32_t ssrc);
void SrtpSessionRemoveRemoteSource(SrtpSession* session, uint32_t ssrc);
// Protects the concatenation of the buffers (an RTP header and its payload) into output
// (a constructed buffer, reserved here with room for the tag); false when allocation or
// libsrtp fails.
bool SrtpSessionEncryptRtp(SrtpSession* session, const KemTransportBuffer* buffers, uint32_t count,
                           KemDataBuffer* output, KemAllocator* allocator);
bool SrtpSessionEncryptRtcp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                            KemAllocator* allocator);
// Unprotects a received packet into output; false for a packet too short for the inbound
// tag, a replay (logged at DEBUG only), a failed authentication or any other libsrtp
// failure.
bool SrtpSessionDecryptRtp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                           KemAllocator* allocator);
bool SrtpSessionDecryptRtcp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                            KemAllocator* allocator);

// ---- Statistics -------------------------------------------------------------------------

struct SrtpStats
{
    uint32_t rtpPacketsDecoded;
    uint32_t rtcpPacketsDecoded;
    uint32_t rtpBytesDecoded; // received (protected) lengths
    uint32_t rtcpBytesDecoded;
    uint32_t rtpPacketsEncoded;
    uint32_t rtcpPacketsEncoded;
    uint32_t rtpBytesEncoded; // plaintext lengths
    uint32_t rtcpBytesEncoded;
};

// A copy of the process-wide counters.
SrtpStats SrtpStatsGet();
// The clock of the once-a-second statistics line (null: the monotonic clock); the next
// counted packet starts a new interval. For tests.
struct KemClock;
void SrtpStatsSetClock(const KemClock* clock);
