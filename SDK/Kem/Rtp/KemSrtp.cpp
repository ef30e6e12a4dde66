/*
 * Turns negotiated SRTP settings into libsrtp streams and runs RTP and RTCP packets through them.
 * Starting the module fills the operation tables and brings up libsrtp, so it must come before a
 * factory creates sessions. A new session holds an empty outbound and an empty inbound libsrtp
 * context, and packets in a direction fail until SetCryptoData has installed that direction's
 * policy and key. Each packet is copied into the caller's output buffer, protected or unprotected
 * there in place, and counted on success. The counters are shared by the whole process under their
 * own lock, while sessions rely on the caller for locking.
 */
#include "Rtp/KemSrtp.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstring>

#include "Os/KemAssert.h"
#include "Os/KemClock.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemMutex.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Os/KemString.h"
#include "Os/KemTime.h"
#include "Os/KemUtils.h"
#include "Rtp/KemSrtpCrypto.h"

KEM_LOG_CATEGORY(SrtpPlugInLogCategory, "SrtpPlugIn", "Plug-in for Secure RTP")

#define SRTP_LOG(level, ...) KEM_LOG(level, SrtpPlugInLogCategory(), __VA_ARGS__)

namespace
{

// libsrtp's protect writes the tag (and, for RTCP, the index word) after the packet.
constexpr uint32_t kRtpTrailerRoom = 12;
// Room for the largest trailers of the policies chosen below. An 80-bit tag takes 10 bytes, which
// fits the 12 kept for RTP; SRTCP adds a 4-byte index word, so 14 bytes fit the 16 kept here. A
// policy with a longer tag needs both constants checked again, because libsrtp writes past the
// packet without knowing the buffer's capacity.
constexpr uint32_t kRtcpTrailerRoom = 16;
constexpr uint32_t kRtpHeaderSize = 12;
constexpr uint32_t kRtcpHeaderSize = 8;
// The SRTP master salt in bytes. libsrtp counts it as part of cipher_key_len, so a 128-bit AES
// policy asks for 16 + 14 = 30 bytes and a 256-bit one for 32 + 14 = 46.
constexpr uint32_t kSaltLength = 14;
constexpr unsigned long kDefaultReplayWindow = 1024;

// ---- Statistics ------------------------------------------------------------------------------

struct StatsState
{
    // Guards all the other fields, including the clock pointer, which can be swapped while packets
    // are being counted.
    KemMutex lock;
    SrtpStats totals;
    // Copy of totals from the moment of the last log line, or of the last clock change; the
    // "previous" figures in the next line are the difference from it.
    SrtpStats atLastLine;
    KemTime lastLine; // INT64_MAX: no line yet
    const KemClock* clock;
};

StatsState g_stats;

bool SrtpStatsInitialize()
{
    // The lock exists only between this call and SrtpStatsUninitialize, so counting, reading the
    // totals and setting the clock all need a started module.
    KemMutexConstruct(&g_stats.lock);
    memset(&g_stats.totals, 0, sizeof g_stats.totals);
    memset(&g_stats.atLastLine, 0, sizeof g_stats.atLastLine);
    g_stats.lastLine = INT64_MAX;
    g_stats.clock = KemClockGetMonotonic();
    return true;
}

void SrtpStatsUninitialize()
{
    KemMutexDestruct(&g_stats.lock);
}

// Called with the statistics lock held after every counted packet: one INFO line a second
// at most, with the totals and what changed since the previous line.
void LogSrtpStats()
{
    const KemTime now = KemClockNow(g_stats.clock);
    // The first counted packet only starts the interval. It is still in the first line's
    // difference, since atLastLine was taken before it was counted.
    if (g_stats.lastLine == INT64_MAX)
    {
        g_stats.lastLine = now;
        return;
    }
    const KemTime elapsed = now - g_stats.lastLine;
    // Times are in nanoseconds, so a line needs at least one full second. It is also written only
    // when a packet is counted: after a silence of 5 seconds the next packet logs an interval of 5
    // seconds or more, and the divisor below prints 1500000000 as 1.500000000.
    if (elapsed <= 999999999)
        return;
    const SrtpStats& t = g_stats.totals;
    const SrtpStats& p = g_stats.atLastLine;
    // The counters are 32-bit and wrap, but the unsigned differences stay right across one wrap: a
    // total of 5 after an earlier 4294967290 gives 11.
    SRTP_LOG(KemLogLevelInfo,
             "SRTP: %u RTP packets / %u RTCP packets (%u RTP bytes / %u RTCP bytes) decoded, %u RTP packets / %u "
             "RTCP packets (%u RTP bytes / %u RTCP bytes) encoded total; %u RTP packets / %u RTCP packets (%u RTP "
             "bytes / %u RTCP bytes) decoded, %u RTP packets / %u RTCP packets (%u RTP bytes / %u RTCP bytes) "
             "encoded in previous %lld.%09ld sec.",
             t.rtpPacketsDecoded, t.rtcpPacketsDecoded, t.rtpBytesDecoded, t.rtcpBytesDecoded, t.rtpPacketsEncoded,
             t.rtcpPacketsEncoded, t.rtpBytesEncoded, t.rtcpBytesEncoded, t.rtpPacketsDecoded - p.rtpPacketsDecoded,
             t.rtcpPacketsDecoded - p.rtcpPacketsDecoded, t.rtpBytesDecoded - p.rtpBytesDecoded,
             t.rtcpBytesDecoded - p.rtcpBytesDecoded, t.rtpPacketsEncoded - p.rtpPacketsEncoded,
             t.rtcpPacketsEncoded - p.rtcpPacketsEncoded, t.rtpBytesEncoded - p.rtpBytesEncoded,
             t.rtcpBytesEncoded - p.rtcpBytesEncoded, (long long)(elapsed / 1000000000), (long)(elapsed % 1000000000));
    g_stats.atLastLine = g_stats.totals;
    g_stats.lastLine = now;
}

// The member pointers choose which packet and byte counter to raise, so one function serves both
// protocols and both directions. Both counters and the log check share one hold of the lock, which
// keeps a reader from seeing a packet without its bytes.
void CountPacket(uint32_t SrtpStats::*packets, uint32_t SrtpStats::*bytes, uint32_t length)
{
    KemMutexGuard guard(&g_stats.lock);
    g_stats.totals.*packets += 1;
    g_stats.totals.*bytes += length;
    LogSrtpStats();
}

// ---- Operation tables ------------------------------------------------------------------------

void FactoryDestruct(SrtpFactory*) {}

// Shared by every factory and session, which keep only the address. The entries are null until the
// module start fills them.
SrtpFactoryOps g_factoryOps;
SrtpSessionOps g_sessionOps;

bool SrtpPlugInFillOperationTables()
{
    // The entries are matched by position with the fields of the operation structs. Several
    // neighbours have the same signature, such as the local and remote crypto setters, so swapping
    // two of them would still compile and would send calls to the wrong function.
    g_factoryOps = {FactoryDestruct, SrtpFactoryCreateSession, SrtpFactoryDestroySession};
    g_sessionOps = {SrtpSessionSetLocalCryptoData, SrtpSessionSetRemoteCryptoData, SrtpSessionAddLocalSource,
                    SrtpSessionRemoveLocalSource,  SrtpSessionRemoveRemoteSource,  SrtpSessionEncryptRtp,
                    SrtpSessionEncryptRtcp,        SrtpSessionDecryptRtp,          SrtpSessionDecryptRtcp};
    return true;
}

bool RegisterCategory()
{
    // A negative category number counts as a failed start.
    return SrtpPlugInLogCategory() >= 0;
}

// Order matters: an entry may use what the ones above it set up. The log category comes before
// libsrtp, whose start logs its errors, and libsrtp comes last because its replacement cipher and
// authenticator build on the crypto module. A null second entry means there is nothing to undo.
const KemInitTableEntry kPlugInTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemCryptoInitialize, KemCryptoUninitialize},
    {KemRandomInitialize, KemRandomUninitialize},
    {RegisterCategory, nullptr},
    {SrtpStatsInitialize, SrtpStatsUninitialize},
    {SrtpPlugInFillOperationTables, nullptr},
    {LibSrtpInit, LibSrtpUninit},
};

int g_plugInCount = 0;

// ---- Policies --------------------------------------------------------------------------------

bool Is(const KemString* s, const char* text)
{
    // Names match without regard to case, and a missing name matches nothing, so absent settings
    // end in a refusal rather than a crash.
    return s && KemCStrCompareNoCase(KemStringGetCStr(s), text) == 0;
}

bool CipherIs(const KemEncryption* e, uint32_t bits)
{
    // Lengths here are in bits, unlike the byte counts in libsrtp's policies.
    return Is(KemEncryptionGetAlgorithm(e), "AES") && Is(KemEncryptionGetMode(e), "CM") && e->keyLength == bits;
}

bool AuthIs(const KemAuthentication* a, uint32_t tagBits)
{
    return Is(KemAuthenticationGetAlgorithm(a), "SHA-1") && Is(KemAuthenticationGetMode(a), "HMAC") &&
           a->keyLength == 160 && a->tagLength == tagBits;
}

const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "";
}

// Maps a cipher and an authentication setting to one of libsrtp's ready-made policies; a null
// pointer means that protection is not wanted. With both present, AES-CM with 128 or 256 bits
// combines with an 80- or 32-bit tag. Alone, only the 128-bit cipher or the 80-bit tag is
// accepted, and neither at all is refused. For example, AES/CM/128 with SHA-1/HMAC/160/32 gives a
// policy with a 4-byte tag.
bool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const KemAuthentication* auth,
                                   const KemEncryption* cipher)
{
    memset(policy, 0, sizeof *policy);
    if (cipher && auth)
    {
        // The libsrtp setters return nothing; the comma operator runs the setter and then returns
        // true.
        if (CipherIs(cipher, 128) && AuthIs(auth, 80))
            return srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy), true;
        if (CipherIs(cipher, 128) && AuthIs(auth, 32))
            return srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy), true;
        if (CipherIs(cipher, 256) && AuthIs(auth, 80))
            return srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy), true;
        if (CipherIs(cipher, 256) && AuthIs(auth, 32))
            return srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(policy), true;
        SRTP_LOG(KemLogLevelWarning, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=%s/%s/%u/%u",
                 Text(KemEncryptionGetAlgorithm(cipher)), Text(KemEncryptionGetMode(cipher)), cipher->keyLength,
                 Text(KemAuthenticationGetAlgorithm(auth)), Text(KemAuthenticationGetMode(auth)), auth->keyLength,
                 auth->tagLength);
        return false;
    }
    if (cipher)
    {
        if (CipherIs(cipher, 128))
            return srtp_crypto_policy_set_aes_cm_128_null_auth(policy), true;
        SRTP_LOG(KemLogLevelWarning, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=NULL",
                 Text(KemEncryptionGetAlgorithm(cipher)), Text(KemEncryptionGetMode(cipher)), cipher->keyLength);
        return false;
    }
    if (auth)
    {
        if (AuthIs(auth, 80))
            return srtp_crypto_policy_set_null_cipher_hmac_sha1_80(policy), true;
        SRTP_LOG(KemLogLevelWarning, "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%u/%u",
                 Text(KemAuthenticationGetAlgorithm(auth)), Text(KemAuthenticationGetMode(auth)), auth->keyLength,
                 auth->tagLength);
        return false;
    }
    SRTP_LOG(KemLogLevelWarning, "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
    return false;
}

// Compares field by field, because a memcmp of the structs would also take in any padding bytes.
bool SrtpCryptoPolicyEqual(const srtp_crypto_policy_t* a, const srtp_crypto_policy_t* b)
{
    return a->cipher_type == b->cipher_type && a->cipher_key_len == b->cipher_key_len && a->auth_type == b->auth_type &&
           a->auth_key_len == b->auth_key_len && a->auth_tag_len == b->auth_tag_len && a->sec_serv == b->sec_serv;
}

// Describes one direction through pointers to members, so that SetCryptoData can install either
// one with the same code.
struct Direction
{
    const char* name; // "local" / "remote"
    srtp_policy_t SrtpSession::*policy;
    srtp_t SrtpSession::*srtp;
    uint8_t* SrtpSession::*key;
    uint32_t SrtpSession::*keyLength;
    srtp_ssrc_type_t ssrcType;
    int allowRepeatTx;
};

// The wildcard SSRC type makes the policy a template from which libsrtp creates a stream when a
// new SSRC first sends. The last value allows a packet with an already used sequence number to be
// protected again; such a repeat must carry the same payload, because the same packet index yields
// the same keystream.
const Direction kLocal = {"local",
                          &SrtpSession::outboundPolicy,
                          &SrtpSession::tx,
                          &SrtpSession::outboundKey,
                          &SrtpSession::outboundKeyLength,
                          ssrc_any_outbound,
                          1};
// The inbound side has its own wildcard type, and repeats are not allowed for it.
const Direction kRemote = {"remote",
                           &SrtpSession::inboundPolicy,
                           &SrtpSession::rx,
                           &SrtpSession::inboundKey,
                           &SrtpSession::inboundKeyLength,
                           ssrc_any_inbound,
                           0};

// Installs one direction's policy and key, or confirms that the same ones are already there. The
// key buffer doubles as the marker: it is non-null exactly when a stream was installed. All checks
// on new data run before anything in the session changes, and a libsrtp failure afterwards is
// rolled back, so false never leaves a half-set direction.
bool SetCryptoData(SrtpSession* session, const Direction& d, const KemVector_KemMasterKey* masterKeys,
                   const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth, const KemEncryption* rtcpCipher,
                   const KemAuthentication* rtcpAuth)
{
    if (!masterKeys || KemVector_KemMasterKeyEmpty(masterKeys))
        return false;
    const KemMasterKey* masterKey = KemVector_KemMasterKeyAt(masterKeys, 0);
    // The byte counts of the strings themselves, never the recorded lengths: only these
    // bytes exist.
    const KemString* key = KemMasterKeyGetKey(masterKey);
    const KemString* salt = KemMasterKeyGetSalt(masterKey);
    const uint32_t keyLength = KemStringGetLength(key);
    const uint32_t saltLength = KemStringGetLength(salt);

    srtp_crypto_policy_t rtp, rtcp;
    srtp_policy_t& policy = session->*d.policy;
    uint8_t*& keyBuffer = session->*d.key;
    uint32_t& keyBufferLength = session->*d.keyLength;
    if (keyBuffer)
    {
        // The total length is compared before the bytes, which keeps both memcmp calls inside the
        // stored buffer. The policies are rebuilt from the new settings, so a changed cipher or
        // tag length is noticed even when the key is the same.
        const bool same = SetCryptoPolicyFromCryptoData(&rtp, rtpAuth, rtpCipher) &&
                          SetCryptoPolicyFromCryptoData(&rtcp, rtcpAuth, rtcpCipher) &&
                          SrtpCryptoPolicyEqual(&rtp, &policy.rtp) && SrtpCryptoPolicyEqual(&rtcp, &policy.rtcp) &&
                          keyLength + saltLength == keyBufferLength &&
                          memcmp(keyBuffer, KemStringGetCStr(key), keyLength) == 0 &&
                          memcmp(keyBuffer + keyLength, KemStringGetCStr(salt), saltLength) == 0;
        if (same)
            return true;
        SRTP_LOG(KemLogLevelError, "SRTP %s crypto data changed mid-session; not supported", d.name);
        return false;
    }
    if (!SetCryptoPolicyFromCryptoData(&rtp, rtpAuth, rtpCipher) ||
        !SetCryptoPolicyFromCryptoData(&rtcp, rtcpAuth, rtcpCipher))
        return false;
    // libsrtp reads cipher_key_len bytes from the key: a shorter master key would be read
    // past its end, and a longer one or another split would derive keys the peer does not.
    if (rtp.cipher_key_len != rtcp.cipher_key_len)
    {
        SRTP_LOG(KemLogLevelError, "SRTP %s RTP and RTCP policies need master keys of %d and %d bytes", d.name,
                 rtp.cipher_key_len, rtcp.cipher_key_len);
        return false;
    }
    // Checking the salt separately fixes the split as well as the sum: 16 + 14 passes for a
    // 30-byte policy, while 18 + 12 has the right total and is still refused.
    if (saltLength != kSaltLength || keyLength + saltLength != (uint32_t)rtp.cipher_key_len)
    {
        SRTP_LOG(KemLogLevelError,
                 "SRTP %s master key of %u key and %u salt bytes does not fit the policy's %d key and salt bytes",
                 d.name, keyLength, saltLength, rtp.cipher_key_len);
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(KemAllocatorAllocate(session->allocator, keyLength + saltLength));
    if (!buffer)
    {
        SRTP_LOG(KemLogLevelError, "Error allocating key and salt for srtp %s crypto data", d.name);
        return false;
    }
    // libsrtp expects the master key directly followed by the salt. The session keeps this copy
    // because its policy points to it and because later calls are compared with it.
    memcpy(buffer, KemStringGetCStr(key), keyLength);
    memcpy(buffer + keyLength, KemStringGetCStr(salt), saltLength);
    keyBuffer = buffer;
    keyBufferLength = keyLength + saltLength;

    // Zeroing first leaves every optional libsrtp policy field that is not set below at zero.
    memset(&policy, 0, sizeof policy);
    policy.ssrc.type = d.ssrcType;
    policy.rtp = rtp;
    policy.rtcp = rtcp;
    policy.key = buffer;
    const uint32_t window = KemMasterKeyGetReplayWindowSize(masterKey);
    // A window of 0 means none was given and selects 1024 packets. Another value goes to libsrtp
    // as it is, and one that libsrtp rejects surfaces as a failure of srtp_add_stream.
    policy.window_size = window ? window : kDefaultReplayWindow;
    policy.allow_repeat_tx = d.allowRepeatTx;
    const srtp_err_status_t status = srtp_add_stream(session->*d.srtp, &policy);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error setting srtp %s crypto data: %s (err #%d)", d.name, SrtpErrorName(status),
                 (int)status);
        // Nothing is installed, so nothing may pass as installed: a later call with the same
        // data must try again rather than find the key and report success.
        KemMemoryWipe(keyBuffer, keyBufferLength);
        KemAllocatorDeallocate(session->allocator, keyBuffer, keyBufferLength);
        keyBuffer = nullptr;
        keyBufferLength = 0;
        memset(&policy, 0, sizeof policy);
        return false;
    }
    return true;
}

// Takes the pointer and length by reference so the session's own fields are cleared, which makes a
// second call harmless. The wipe has to come before the memory goes back to the allocator.
void FreeKey(SrtpSession* session, uint8_t*& key, uint32_t& length)
{
    if (!key)
        return;
    KemMemoryWipe(key, length);
    KemAllocatorDeallocate(session->allocator, key, length);
    key = nullptr;
    length = 0;
}

void RemoveSource(SrtpSession* session, srtp_t srtp, uint32_t ssrc, const char* direction)
{
    (void)session;
    // libsrtp takes the SSRC in network order. Only the stream made for that SSRC goes; the
    // wildcard template stays, so later packets with the same SSRC get a fresh stream.
    const srtp_err_status_t status = srtp_remove_stream(srtp, htonl(ssrc));
    if (status == srtp_err_status_ok)
        return;
    // No context just means that no stream exists for this SSRC, for instance because it never
    // carried a packet, so it is logged as information and not as an error.
    SRTP_LOG(status == srtp_err_status_no_ctx ? KemLogLevelInfo : KemLogLevelError,
             "Error removing %s source %u: %s (err #%d)", direction, ssrc, SrtpErrorName(status), (int)status);
}

// Makes output hold exactly the received bytes, whatever it held before.
bool CopyIn(KemDataBuffer* output, const uint8_t* packet, uint32_t length, KemAllocator* allocator)
{
    // libsrtp takes packet lengths as int, hence the upper limit. The copy is needed because
    // unprotect works in place and the received packet is const.
    if (length > INT32_MAX || !KemDataBufferReserveDiscarding(output, length, allocator))
        return false;
    output->length = 0;
    output->bitPos = 0;
    return KemDataBufferWriteBytes(output, packet, length);
}

uint32_t TagLength(const srtp_crypto_policy_t* policy)
{
    // In bytes. Zero for a policy without authentication, and also before the crypto data are set,
    // since the session starts zeroed.
    return (uint32_t)policy->auth_tag_len;
}

} // namespace

// ---- Module ------------------------------------------------------------------------------------

bool SrtpPlugInInitialize()
{
    return KemInitTableInitializeCounted(kPlugInTable, sizeof kPlugInTable / sizeof kPlugInTable[0], &g_plugInCount);
}

void SrtpPlugInUninitialize()
{
    KemInitTableUninitializeCounted(kPlugInTable, sizeof kPlugInTable / sizeof kPlugInTable[0], &g_plugInCount);
}

bool LibSrtpInit()
{
    // libsrtp has to be initialized first, because the replacements go into the crypto kernel that
    // this call sets up.
    srtp_err_status_t status = srtp_init();
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error initializing libsrtp: %s (err #%d)", SrtpErrorName(status), (int)status);
        return false;
    }
    int step = 0;
    status = KemSrtpCryptoReplace(&step);
    if (status != srtp_err_status_ok)
    {
        // step tells which replacement failed: 0 for the AES cipher, anything else for HMAC-SHA1.
        if (step == 0)
            SRTP_LOG(KemLogLevelError, "Error replacing crypto_kernel AES_ICM with zivra_aes_icm: %s (err #%d)",
                     SrtpErrorName(status), (int)status);
        else
            SRTP_LOG(KemLogLevelError, "Error replacing crypto_kernel HMAC_SHA1 with zivra_hmac_sha1: %s (err #%d)",
                     SrtpErrorName(status), (int)status);
        // Balances the successful srtp_init, so a false return does not leave libsrtp running.
        srtp_shutdown();
        return false;
    }
    return true;
}

void LibSrtpUninit()
{
    const srtp_err_status_t status = srtp_shutdown();
    if (status != srtp_err_status_ok)
        SRTP_LOG(KemLogLevelError, "Error shutting down libsrtp: %s (err #%d)", SrtpErrorName(status), (int)status);
}

const char* SrtpErrorName(int code)
{
    // Indexed by the status value, so the order must follow libsrtp's enumeration: 7 is an
    // authentication failure, 9 a replay, 13 a missing context. Codes from 25 up, and negative
    // ones, get the fallback text.
    static const char* const kNames[] = {"nothing to report",
                                         "unspecified failure",
                                         "unsupported parameter",
                                         "couldn't allocate memory",
                                         "couldn't deallocate properly",
                                         "couldn't initialize",
                                         "can't process as much data as requested",
                                         "authentication failure",
                                         "cipher failure",
                                         "replay check failed (bad index)",
                                         "replay check failed (index too old)",
                                         "algorithm failed test routine",
                                         "unsupported operation",
                                         "no appropriate context found",
                                         "unable to perform desired validation",
                                         "can't use key any more",
                                         "error in use of socket",
                                         "error in use POSIX signals",
                                         "nonce check failed",
                                         "couldn't read data",
                                         "couldn't write data",
                                         "error parsing data",
                                         "error encoding data",
                                         "error while using semaphores",
                                         "error while using pfkey"};
    if (code < 0 || code >= (int)(sizeof kNames / sizeof kNames[0]))
        return "unknown libsrtp error";
    return kNames[code];
}

void SrtpStatsSetClock(const KemClock* clock)
{
    KemMutexGuard guard(&g_stats.lock);
    // Only the pointer is kept, so the clock must live until it is replaced. The old start time
    // means nothing on the new clock, so the interval restarts, and moving atLastLine up to the
    // totals keeps earlier packets out of the next difference.
    g_stats.clock = clock ? clock : KemClockGetMonotonic();
    g_stats.lastLine = INT64_MAX;
    g_stats.atLastLine = g_stats.totals;
}

SrtpStats SrtpStatsGet()
{
    KemMutexGuard guard(&g_stats.lock);
    return g_stats.totals;
}

// ---- Factory -----------------------------------------------------------------------------------

SrtpFactory* SrtpFactoryConstruct(SrtpFactory* factory, KemAllocator* allocator)
{
    factory->ops = &g_factoryOps;
    // The allocator is borrowed and must outlive the factory and its sessions.
    factory->allocator = allocator;
    return factory;
}

void SrtpFactoryDestruct(SrtpFactory* factory)
{
    factory->ops->destruct(factory);
}

SrtpFactory* SrtpFactoryGetBase(SrtpFactory* factory)
{
    return factory;
}

SrtpSession* SrtpFactoryCreateSession(SrtpFactory* factory)
{
    auto* session = static_cast<SrtpSession*>(KemAllocatorAllocate(factory->allocator, sizeof(SrtpSession)));
    if (!session)
        return nullptr;
    // A failed construction has already released its own libsrtp contexts, so only the storage is
    // returned here.
    if (!SrtpSessionConstruct(session, factory, factory->allocator))
    {
        KemAllocatorDeallocate(factory->allocator, session, sizeof(SrtpSession));
        return nullptr;
    }
    return session;
}

void SrtpFactoryDestroySession(SrtpFactory* factory, SrtpSession* session)
{
    if (!session)
        return;
    // Destruct first, since the key buffers are reached through the session. The factory must be
    // the one that created the session, because the storage goes back to its allocator.
    SrtpSessionDestruct(session);
    KemAllocatorDeallocate(factory->allocator, session, sizeof(SrtpSession));
}

// ---- Session -----------------------------------------------------------------------------------

SrtpSession* SrtpSessionConstruct(SrtpSession* session, SrtpFactory* factory, KemAllocator* allocator)
{
    // Zeroing is what marks both directions as not set: null key buffers and policies with tag
    // length 0.
    memset(session, 0, sizeof *session);
    session->ops = &g_sessionOps;
    // Created without a policy, so the context has no streams until SetCryptoData adds one.
    srtp_err_status_t status = srtp_create(&session->tx, nullptr);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error creating srtp tx session: %s (err #%d)", SrtpErrorName(status), (int)status);
        return nullptr;
    }
    status = srtp_create(&session->rx, nullptr);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error creating srtp rx session: %s (err #%d)", SrtpErrorName(status), (int)status);
        // The caller does not destruct a session whose construction failed, so the tx context has
        // to be released here.
        srtp_dealloc(session->tx);
        session->tx = nullptr;
        return nullptr;
    }
    session->factory = factory;
    session->allocator = allocator;
    return session;
}

void SrtpSessionDestruct(SrtpSession* session)
{
    // The libsrtp contexts go before the key buffers that their policies were built from. Clearing
    // the handles afterwards makes a repeated call do nothing.
    if (session->rx)
        srtp_dealloc(session->rx);
    if (session->tx)
        srtp_dealloc(session->tx);
    session->rx = session->tx = nullptr;
    FreeKey(session, session->outboundKey, session->outboundKeyLength);
    FreeKey(session, session->inboundKey, session->inboundKeyLength);
}

bool SrtpSessionSetLocalCryptoData(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                                   const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                                   const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth)
{
    return SetCryptoData(session, kLocal, masterKeys, rtpCipher, rtpAuth, rtcpCipher, rtcpAuth);
}

bool SrtpSessionSetRemoteCryptoData(SrtpSession* session, const KemVector_KemMasterKey* masterKeys,
                                    const KemEncryption* rtpCipher, const KemAuthentication* rtpAuth,
                                    const KemEncryption* rtcpCipher, const KemAuthentication* rtcpAuth)
{
    return SetCryptoData(session, kRemote, masterKeys, rtpCipher, rtpAuth, rtcpCipher, rtcpAuth);
}

bool SrtpSessionAddLocalSource(SrtpSession*, uint32_t)
{
    return true;
}

void SrtpSessionRemoveLocalSource(SrtpSession* session, uint32_t ssrc)
{
    RemoveSource(session, session->tx, ssrc, "local");
}

void SrtpSessionRemoveRemoteSource(SrtpSession* session, uint32_t ssrc)
{
    RemoveSource(session, session->rx, ssrc, "remote");
}

bool SrtpSessionEncryptRtp(SrtpSession* session, const KemTransportBuffer* buffers, uint32_t count,
                           KemDataBuffer* output, KemAllocator* allocator)
{
    // Summed in 64 bits so that many large buffers cannot wrap past the limit check. A 12-byte
    // header with 160 bytes of payload gives 172; 184 are reserved, and with an 80-bit tag libsrtp
    // brings the packet to 182.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > INT32_MAX - kRtpTrailerRoom ||
        !KemDataBufferReserveDiscarding(output, (uint32_t)total + kRtpTrailerRoom, allocator))
        return false;
    uint8_t* bytes = output->data;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // An empty buffer may have a null data pointer, which must not reach memcpy.
        if (buffers[i].length)
            memcpy(bytes + at, buffers[i].data, buffers[i].length);
        at += buffers[i].length;
    }
    // In and out: the plain length going in, the protected length coming back. The output length
    // is set only after success, so on false the caller must not use output.
    int length = (int)total;
    const srtp_err_status_t status = srtp_protect(session->tx, bytes, &length);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error encrypting srtp packet: %s (err #%d)", SrtpErrorName(status), (int)status);
        return false;
    }
    KEM_ASSERT(length >= 0 && (uint32_t)length <= KemDataBufferGetCapacity(output));
    KemDataBufferSetLength(output, (uint32_t)length);
    CountPacket(&SrtpStats::rtpPacketsEncoded, &SrtpStats::rtpBytesEncoded, (uint32_t)total);
    return true;
}

bool SrtpSessionEncryptRtcp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                            KemAllocator* allocator)
{
    // Subtracting the trailer room from the limit, rather than adding it to the length, avoids
    // overflow. A 100-byte packet reserves 116 bytes and ends at 114 with the index word and an
    // 80-bit tag.
    if (length > INT32_MAX - kRtcpTrailerRoom ||
        !KemDataBufferReserveDiscarding(output, length + kRtcpTrailerRoom, allocator))
        return false;
    uint8_t* bytes = output->data;
    if (length)
        memcpy(bytes, packet, length);
    int protectedLength = (int)length;
    const srtp_err_status_t status = srtp_protect_rtcp(session->tx, bytes, &protectedLength);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error encrypting srtcp packet: %s (err #%d)", SrtpErrorName(status), (int)status);
        return false;
    }
    KEM_ASSERT(protectedLength >= 0 && (uint32_t)protectedLength <= KemDataBufferGetCapacity(output));
    KemDataBufferSetLength(output, (uint32_t)protectedLength);
    CountPacket(&SrtpStats::rtcpPacketsEncoded, &SrtpStats::rtcpBytesEncoded, length);
    return true;
}

bool SrtpSessionDecryptRtp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                           KemAllocator* allocator)
{
    if (!CopyIn(output, packet, length, allocator))
        return false;
    // With an 80-bit tag this is 12 + 10 = 22 bytes. Before the remote crypto data are set it is
    // just the header, and libsrtp then refuses the packet for lack of a stream.
    const uint32_t minimum = kRtpHeaderSize + TagLength(&session->inboundPolicy.rtp);
    if (length < minimum)
    {
        SRTP_LOG(KemLogLevelError, "Error decrypting srtp packet: too short (%u bytes, min is %u)", length, minimum);
        return false;
    }
    int plainLength = (int)length;
    const srtp_err_status_t status = srtp_unprotect(session->rx, output->data, &plainLength);
    if (status != srtp_err_status_ok)
    {
        // Networks duplicate packets, so a repeated index is expected and stays out of the error
        // log. An index too old for the replay window has a different status and is logged as an
        // error.
        if (status == srtp_err_status_replay_fail)
            SRTP_LOG(KemLogLevelDebug, "Normal error decrypting srtp packet: %s (err #%d)", SrtpErrorName(status),
                     (int)status);
        else
            SRTP_LOG(KemLogLevelError, "Error decrypting srtp packet: %s (err #%d)", SrtpErrorName(status),
                     (int)status);
        return false;
    }
    // Unprotect shortens the packet by its tag, for example from 182 to 172 bytes. When it fails,
    // output keeps the received length, so callers must go by the return value and not by the
    // length.
    KemDataBufferSetLength(output, (uint32_t)plainLength);
    CountPacket(&SrtpStats::rtpPacketsDecoded, &SrtpStats::rtpBytesDecoded, length);
    return true;
}

bool SrtpSessionDecryptRtcp(SrtpSession* session, const uint8_t* packet, uint32_t length, KemDataBuffer* output,
                            KemAllocator* allocator)
{
    if (!CopyIn(output, packet, length, allocator))
        return false;
    const uint32_t minimum = kRtcpHeaderSize + TagLength(&session->inboundPolicy.rtcp);
    if (length < minimum)
    {
        SRTP_LOG(KemLogLevelError, "Error decrypting srtcp packet: too short (%u bytes, min is %u)", length, minimum);
        return false;
    }
    int plainLength = (int)length;
    const srtp_err_status_t status = srtp_unprotect_rtcp(session->rx, output->data, &plainLength);
    // Unlike for RTP, a replayed packet is logged as an error here too.
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(KemLogLevelError, "Error decrypting srtcp packet: %s (err #%d)", SrtpErrorName(status), (int)status);
        return false;
    }
    KemDataBufferSetLength(output, (uint32_t)plainLength);
    CountPacket(&SrtpStats::rtcpPacketsDecoded, &SrtpStats::rtcpBytesDecoded, length);
    return true;
}
