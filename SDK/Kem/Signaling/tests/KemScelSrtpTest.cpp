// The SRTP master key of RFC 3711 (appendix B) travels as SCEL Base64, is read and
// translated, and keys libsrtp to the same protected packets as the RFC bytes themselves.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "KemScelTestSupport.h"

using namespace scel_test;

namespace
{

// Key and salt have the lengths AES-CM-128 takes, 16 and 14 bytes, which add up to the 30 that
// Protect expects.
const uint8_t kRfcKey[16] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0,
                             0xD6, 0x4F, 0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39};
const uint8_t kRfcSalt[14] = {0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

// Protects three RTP packets with AES-CM-128 / HMAC-SHA1-80 keyed by key || salt.
std::vector<std::vector<uint8_t>> Protect(const uint8_t* key, uint32_t keyLength, const uint8_t* salt,
                                          uint32_t saltLength)
{
    // libsrtp takes master key and salt as one run of bytes, salt last. The policy only points at
    // this vector, so it must stay alive until srtp_create has returned.
    std::vector<uint8_t> material(key, key + keyLength);
    material.insert(material.end(), salt, salt + saltLength);
    EXPECT_EQ(material.size(), 30u);
    srtp_policy_t policy;
    // Clears the fields not set below, among them the next pointer, which srtp_create would
    // otherwise follow as a list of further policies.
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // A wildcard for sending: the stream is set up from the policy when the first packet shows its
    // SSRC.
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = material.data();
    policy.window_size = 128;
    srtp_t session = nullptr;
    EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    std::vector<std::vector<uint8_t>> packets;
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        // srtp_protect encrypts in place and appends the tag behind the payload, so the buffer
        // needs trailer room beyond the 12 header and 20 payload bytes.
        std::vector<uint8_t> p(12 + 20 + SRTP_MAX_TRAILER_LEN, 0);
        // Version 2, with no padding, extension or contributing sources, which keeps the header at
        // 12 bytes.
        p[0] = 0x80;
        p[1] = 96;
        p[2] = (uint8_t)(seq >> 8);
        p[3] = (uint8_t)seq;
        p[7] = 0x10;                      // timestamp
        p[8] = 0xCA, p[9] = 0xFE, p[11] = 1; // SSRC
        // Makes the payload differ from packet to packet: byte 19 is 19, 38 and 57 for sequence
        // numbers 1, 2 and 3.
        for (int i = 0; i < 20; ++i)
            p[12 + i] = (uint8_t)(i * seq);
        // Carries the packet length in and the protected length out: 32 becomes 42 with the 80-bit
        // tag. The resize then drops the unused trailer room, so that vectors compare by real
        // content.
        int length = 32;
        EXPECT_EQ(srtp_protect(session, p.data(), &length), srtp_err_status_ok);
        p.resize((size_t)length);
        packets.push_back(p);
    }
    srtp_dealloc(session);
    return packets;
}

TEST(KemScelSrtp, RfcMasterKeyThroughScelKeysLibsrtpLikeTheRfcBytes)
{
    // The library must be initialised before Protect creates a session, and is shut down only
    // after both sessions are gone.
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    Transports transports;
    const std::string caps =
        "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><comp type=\"RTP\"><enc><meth>AES</meth><mode>CM</mode>"
        "<kl>128</kl></enc><auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth></comp>"
        "<srtp><keys><salt>DsZ1rUmK/uu2lgs6q+Y=</salt><k>4fl6DT4Bi+DWT6MsBt5BOQ==</k></keys></srtp></con></caps>";
    const std::string doc = UpdateDocument(caps);
    KemAllocator* a = KemAllocatorGetDefault();
    KemScipCommands* parsed = KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), a);
    ASSERT_NE(parsed, nullptr);
    KemMediaCapabilities media;
    ASSERT_TRUE(KemMediaCapabilitiesConstructFromScel(&media, CapsOf(parsed), &transports.manager, a));
    KemScipCommandsDelete(parsed);
    // srtp and key point into media, which is why media is destructed only after the last use of
    // the key.
    const KemSrtp* srtp = KemConnectionGetSrtp(media.connections.begin);
    ASSERT_NE(srtp, nullptr);
    const KemMasterKey* key = KemSrtpGetMasterKey(srtp, 0);
    // The key material as the SRTP layer forms it: key bytes, then salt bytes.
    EXPECT_EQ(KemMasterKeyGetKeyLength(key), 16u);
    EXPECT_EQ(KemMasterKeyGetSaltLength(key), 14u);
    const auto fromScel = Protect(reinterpret_cast<const uint8_t*>(KemMasterKeyGetKey(key)->data),
                                  KemMasterKeyGetKeyLength(key),
                                  reinterpret_cast<const uint8_t*>(KemMasterKeyGetSalt(key)->data),
                                  KemMasterKeyGetSaltLength(key));
    // Same packets, same policy, different source of key material: ciphertext and tags agree only
    // if key and salt came through unchanged and in the right order.
    const auto fromRfc = Protect(kRfcKey, 16, kRfcSalt, 14);
    EXPECT_EQ(fromScel, fromRfc);
    ASSERT_EQ(fromRfc.size(), 3u);
    EXPECT_EQ(fromRfc[0].size(), 42u) << "20 payload bytes, 12 header bytes, a 10-byte tag";
    KemMediaCapabilitiesDestruct(&media);
    srtp_shutdown();
}

} // namespace
