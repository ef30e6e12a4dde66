// The SRTP plug-in: the replacement cipher and authenticator on published vectors through
// libsrtp's own crypto kernel, every policy end to end, replay and forgery, refused settings
// and master keys, and every allocation failure of a session's construction.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaDescription/KemConnection.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemSrtp.h"
#include "Rtp/KemSrtpCrypto.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

// POSIX leaves this declaration to the program. The last test walks the array to find the NSS and
// SSL variables its child must not inherit.
extern char** environ;

// The crypto kernel's allocation entry points (exported by libsrtp2, not in its public
// headers): the tests reach the kernel's type for an id exactly as libsrtp's own streams do.
extern "C" srtp_err_status_t srtp_crypto_kernel_alloc_cipher(srtp_cipher_type_id_t id, srtp_cipher_pointer_t* cp,
                                                             int key_len, int tag_len);
extern "C" srtp_err_status_t srtp_crypto_kernel_alloc_auth(srtp_auth_type_id_t id, srtp_auth_pointer_t* ap, int key_len,
                                                           int tag_len);

using kem_rtp_test::Hex;
using kem_rtp_test::ToHex;

namespace
{

// Marks a child process started by the last test. Its mere presence matters, not its value: the
// global environment then leaves the plug-in alone, and the last test takes its child branch.
const char kChildVariable[] = "KEM_SRTP_FRESH_PROCESS";

// Starts the plug-in once for the whole run, so the tests that go straight to libsrtp's kernel
// find the replacements registered without a start of their own. In the marked child it does
// nothing, because there the start itself is what the test checks.
class SrtpEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!getenv(kChildVariable))
        {
            // A failure here is fatal in googletest's terms: the run is reported as failed and the
            // tests do not go on without the module.
            ASSERT_TRUE(SrtpPlugInInitialize());
        }
    }
    void TearDown() override
    {
        // Same condition as in SetUp, so start and stop stay paired. The child's test stops the
        // plug-in itself.
        if (!getenv(kChildVariable))
            SrtpPlugInUninitialize();
    }
};
// Initialising this variable registers the environment before main runs, early enough for
// googletest to call it around all tests. Googletest takes ownership of the object, so nothing
// here deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SrtpEnvironment);

// Every record with its level, so that a test can say a line came only at DEBUG.
class LevelCapture
{
public:
    LevelCapture()
    {
        // The listener carries this object's address as its context, so a capture has to stay
        // where it was built for as long as it is registered.
        KemLogListenerConstruct(&listener_, &Callback, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener_, "all@all", false);
        KemLogAddListener(&listener_);
    }
    ~LevelCapture()
    {
        // Unregister first: the log must not hold a pointer to a listener that has been
        // destructed.
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
    }
    // The levels of the records holding text.
    std::vector<int> LevelsOf(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<int> levels;
        for (const auto& r : records_)
            if (r.second.find(text) != std::string::npos)
                levels.push_back(r.first);
        // One entry per matching record, in order of arrival. Comparing the result with a
        // one-element vector therefore checks the level and also that the line came exactly once.
        return levels;
    }
    // Smaller numbers are more severe, hence the <= below. Asking for INFO is true for an INFO or
    // ERROR record and false when only DEBUG records came.
    bool AnyAtOrAbove(int level)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& r : records_)
            if (r.first <= level)
                return true;
        return false;
    }

private:
    // Static because the listener takes a plain function pointer; the object comes back through
    // the context. The lock is there since records may come from a thread other than the one
    // reading them.
    static void Callback(KemLogListener* l, const KemLogRecord* r)
    {
        auto* self = static_cast<LevelCapture*>(l->context);
        std::lock_guard<std::mutex> g(self->lock_);
        // A null message is stored as an empty string, because building a std::string from a null
        // pointer is undefined.
        self->records_.emplace_back(r->level, r->message ? r->message : "");
    }
    KemLogListener listener_;
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> records_;
};

// Encrypts n zero bytes: the cipher XORs its key stream onto the data, so what comes out is the
// key stream itself, returned as hex. The failure texts can never equal a hex string, so a failed
// step fails the caller's comparison.
std::string KeyStream(srtp_cipher_type_id_t id, const std::string& keyAndSalt, const std::string& iv, size_t n)
{
    srtp_cipher_t* c = nullptr;
    // The kernel's key length covers key and salt together: 16 + 14 = 30 bytes for AES-128, 24 +
    // 14 = 38 for AES-192 and 32 + 14 = 46 for AES-256.
    if (srtp_crypto_kernel_alloc_cipher(id, &c, (int)keyAndSalt.size(), 0) != srtp_err_status_ok)
        return "alloc failed";
    std::string out(n, '\0');
    std::string ivCopy = iv;
    unsigned int length = (unsigned int)n;
    // The first condition makes sure the kernel handed out the replacement; without it libsrtp's
    // own cipher would give the same key stream and the test would prove nothing. The chain stops
    // at the first failure, and the cipher is freed either way.
    const bool ok = c->type == KemSrtpAesIcmType(id) && srtp_cipher_init(c, (const uint8_t*)keyAndSalt.data()) == 0 &&
                    srtp_cipher_set_iv(c, (uint8_t*)&ivCopy[0], srtp_direction_encrypt) == 0 &&
                    srtp_cipher_encrypt(c, (uint8_t*)&out[0], &length) == 0;
    srtp_cipher_dealloc(c);
    return ok ? ToHex(out) : "cipher failed";
}

// The key derivation of SRTP (key derivation rate 0, index 0): the key stream of the
// master key and salt under the IV whose eighth byte is the label.
std::string Derive(srtp_cipher_type_id_t id, const std::string& masterKeyAndSalt, uint8_t label, size_t n)
{
    std::string iv(16, '\0');
    // The cipher adds the salt to the IV itself, so only the label goes in here. Counting from the
    // end, two bytes are the block counter and six are the index, all zero, which leaves byte 7
    // for the label.
    iv[7] = (char)label;
    return KeyStream(id, masterKeyAndSalt, iv, n);
}

TEST(SrtpCrypto, KernelCipherReproducesPublishedKeyStreamsAndKeyDerivations)
{
    // With nothing in the IV, the first counter block is the 14 salt bytes followed by a two-byte
    // block count that starts at zero.
    const std::string zeroIv(16, '\0');
    // SRTP's AES-128 key stream example.
    EXPECT_EQ(
        KeyStream(SRTP_AES_ICM_128, Hex("2B7E151628AED2A6ABF7158809CF4F3C F0F1F2F3F4F5F6F7F8F9FAFBFCFD"), zeroIv, 48),
        ToHex(Hex("E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB "
                  "41E95B3BB0A2E8DD477901E4FCA894C0")));
    // The AES-256 key stream example, through the kernel's id for 256-bit keys.
    EXPECT_EQ(KeyStream(SRTP_AES_ICM_256,
                        Hex("57F82FE3613FD170A85EC93C40B1F0922EC4CB0DC025B58272147CC438944A98 "
                            "F0F1F2F3F4F5F6F7F8F9FAFBFCFD"),
                        zeroIv, 48),
              ToHex(Hex("92BDD28A93C3F52511C677D08B5515A4 9DA71B2378A854F67050756DED165BAC "
                        "63C4868B7096D88421B563B8C94C9A31")));

    // AES-192 (kernel id 4); the key stream comes from an independent AES-192-CTR.
    EXPECT_EQ(KeyStream(SRTP_AES_ICM_192,
                        Hex("EAB234764E517B2D3D160D587D8C86219740F65F99B6BCF7 F0F1F2F3F4F5F6F7F8F9FAFBFCFD"), zeroIv,
                        32),
              ToHex(Hex("35096CBA4610028DC1B57503804CE37C 5DE986291DCCE161D5165EC4568F5C9A")));

    // SRTP's AES-128 key derivation example: cipher key, cipher salt, authentication key.
    const std::string master = Hex("E1F97A0D3E018BE0D64FA32C06DE4139 0EC675AD498AFEEBB6960B3AABE6");
    EXPECT_EQ(Derive(SRTP_AES_ICM_128, master, 0, 16), ToHex(Hex("C61E7A93744F39EE10734AFE3FF7A087")));
    EXPECT_EQ(Derive(SRTP_AES_ICM_128, master, 2, 14), ToHex(Hex("30CBBC08863D8C85D49DB34A9AE1")));
    // Twenty bytes reach into a second 16-byte block, so this line also checks that the counter
    // steps on.
    EXPECT_EQ(Derive(SRTP_AES_ICM_128, master, 1, 20), ToHex(Hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4")));

    // AES-256 key derivation (SRTP and SRTCP labels 0..5); the expected values come from an
    // independent AES-256-CTR.
    const std::string master256 =
        Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF000102030405060708090A0B0C0D0E0F 0102030405060708090A0B0C0D0E");
    // Labels 0, 1 and 2 give the cipher key, authentication key and salt for RTP; 3, 4 and 5 give
    // the same three for RTCP.
    const struct
    {
        uint8_t label;
        const char* expected;
    } k256[] = {
        {0, "50FE024BF41EFAFB5D1CD7B4B456E35C54C18C55251419B8CD32BDDF9C404119"},
        {1, "50E53447B7B0740025DBD4FC5BAE60C9FBF15557"},
        {2, "1A3C0779B30844057C201CFECB84"},
        {3, "383665CBBA8A893F94246A55F83EB5D7083D947DB09AD68A4D85CFD12BF390F3"},
        {4, "54D01F7AEAE0603836A91BDFBD5E3C61DBBA0C29"},
        {5, "7E178676F8D9ED83A0C3CEC09F0C"},
    };
    // The expected text sets how much is derived: 64 hex digits ask for 32 bytes, 40 for 20 and 28
    // for 14.
    for (const auto& c : k256)
        EXPECT_EQ(Derive(SRTP_AES_ICM_256, master256, c.label, Hex(c.expected).size()), ToHex(Hex(c.expected)))
            << "label " << (int)c.label;
}

TEST(SrtpCrypto, KernelAuthenticatorIsTheReplacementAndReproducesHmacCase1)
{
    srtp_auth_t* a = nullptr;
    ASSERT_EQ(srtp_crypto_kernel_alloc_auth(SRTP_HMAC_SHA1, &a, 20, 20), srtp_err_status_ok);
    // Comparing the type's address tells the replacement from libsrtp's own authenticator, which
    // would compute the same tag.
    EXPECT_EQ(a->type, KemSrtpHmacSha1Type());
    // The exact count of 1 depends on no other authenticator being alive, so a test that leaked a
    // session earlier would show here too.
    EXPECT_EQ(KemSrtpHmacSha1ReferenceCount(), 1);
    const std::string key(20, '\x0B');
    uint8_t tag[20];
    ASSERT_EQ(srtp_auth_init(a, (const uint8_t*)key.data()), srtp_err_status_ok);
    ASSERT_EQ(srtp_auth_compute(a, (const uint8_t*)"Hi There", 8, tag), srtp_err_status_ok);
    EXPECT_EQ(ToHex(std::string((char*)tag, 20)), ToHex(Hex("B617318655057264E28BC0B6FB378C8EF146BE00")));
    // A second message on the same key, fed in pieces after a start.
    ASSERT_EQ(srtp_auth_start(a), srtp_err_status_ok);
    ASSERT_EQ(srtp_auth_update(a, (const uint8_t*)"Hi ", 3), srtp_err_status_ok);
    // The compute call hashes its own piece and then closes the message. "Hi " plus "There" is the
    // same eight bytes as before, so the tag must be the same, and it would not be if the start
    // had kept state from the first message.
    ASSERT_EQ(srtp_auth_compute(a, (const uint8_t*)"There", 5, tag), srtp_err_status_ok);
    EXPECT_EQ(ToHex(std::string((char*)tag, 20)), ToHex(Hex("B617318655057264E28BC0B6FB378C8EF146BE00")));
    srtp_auth_dealloc(a);
    EXPECT_EQ(KemSrtpHmacSha1ReferenceCount(), 0);
    // A SHA-1 digest has 20 bytes, so a tag of 21 cannot be filled and the allocation has to be
    // refused.
    EXPECT_EQ(srtp_crypto_kernel_alloc_auth(SRTP_HMAC_SHA1, &a, 20, 21), srtp_err_status_bad_param);
}

TEST(SrtpCrypto, CipherRefusesUnknownKeySizesAndACryptWithoutIv)
{
    // The accepted lengths are 30, 38 and 46. The list holds the neighbours of 30 and the one
    // above 46, and also 16 and 32, which are bare keys with the 14 salt bytes forgotten.
    for (int bad : {0, 16, 29, 31, 32, 47})
    {
        srtp_cipher_t* c = nullptr;
        EXPECT_EQ(KemSrtpAesIcmType(SRTP_AES_ICM_128)->alloc(&c, bad, 0), srtp_err_status_bad_param) << bad;
    }
    srtp_cipher_t* c = nullptr;
    // 38 bytes: a 24-byte AES-192 key and the 14-byte salt.
    ASSERT_EQ(srtp_crypto_kernel_alloc_cipher(SRTP_AES_ICM_192, &c, 38, 0), srtp_err_status_ok);
    EXPECT_EQ(c->type, KemSrtpAesIcmType(SRTP_AES_ICM_192));
    EXPECT_EQ(KemSrtpAesIcmReferenceCount(SRTP_AES_ICM_192), 1);
    const std::string key(38, '\x11');
    ASSERT_EQ(srtp_cipher_init(c, (const uint8_t*)key.data()), srtp_err_status_ok);
    uint8_t buffer[20] = {0};
    unsigned int length = sizeof buffer;
    // A key alone is not enough. Without an IV there is no counter to encrypt under, so the call
    // must fail instead of starting from some leftover value.
    EXPECT_EQ(srtp_cipher_encrypt(c, buffer, &length), srtp_err_status_bad_param);
    uint8_t iv[16] = {0};
    ASSERT_EQ(srtp_cipher_set_iv(c, iv, srtp_direction_encrypt), srtp_err_status_ok);
    EXPECT_EQ(srtp_cipher_encrypt(c, buffer, &length), srtp_err_status_ok);
    // The counter served that call; the next needs a new IV.
    EXPECT_EQ(srtp_cipher_encrypt(c, buffer, &length), srtp_err_status_bad_param);
    srtp_cipher_dealloc(c);
    EXPECT_EQ(KemSrtpAesIcmReferenceCount(SRTP_AES_ICM_192), 0);
    // An id without a replacement gives null, so a caller has to check before using the result.
    EXPECT_EQ(KemSrtpAesIcmType(SRTP_NULL_CIPHER), nullptr);
    // The records pass libsrtp's self-test on their own data again.
    for (srtp_cipher_type_id_t id : {SRTP_AES_ICM_128, SRTP_AES_ICM_192, SRTP_AES_ICM_256})
        EXPECT_EQ(srtp_cipher_type_self_test(KemSrtpAesIcmType(id)), srtp_err_status_ok) << id;
    EXPECT_EQ(srtp_auth_type_self_test(KemSrtpHmacSha1Type()), srtp_err_status_ok);
}

TEST(SrtpErrors, NamesAndUnknownCodes)
{
    // 24 is the highest code listed with a text of its own. The codes just above it and a negative
    // one must fall back to the common text, which checks both ends of the range.
    const struct
    {
        int code;
        const char* text;
    } cases[] = {{0, "nothing to report"},
                 {7, "authentication failure"},
                 {9, "replay check failed (bad index)"},
                 {13, "no appropriate context found"},
                 {24, "error while using pfkey"},
                 {25, "unknown libsrtp error"},
                 {26, "unknown libsrtp error"},
                 {27, "unknown libsrtp error"},
                 {-1, "unknown libsrtp error"}};
    for (const auto& c : cases)
        EXPECT_STREQ(SrtpErrorName(c.code), c.text) << c.code;
}

// A connection component's settings, as the session description gives them.
struct Settings
{
    const char* cipherAlgorithm; // null: no cipher settings
    const char* cipherMode;
    // Length of the key alone, without the salt.
    uint32_t cipherBits;
    const char* authAlgorithm; // null: no authentication settings
    const char* authMode;
    uint32_t authKeyBits;
    // In bits, whereas PolicyCase::rtpTag counts bytes: 80 here goes with 10 there.
    uint32_t tagBits;
};

// Turns a Settings into the objects a session takes: a list with one master key, and a cipher and
// an authentication object where the settings name one. It owns them all and passes the session
// pointers to them.
class Crypto
{
public:
    // A window of 0 leaves the choice to the session, which then uses 1024.
    Crypto(const Settings& s, const std::string& key, const std::string& salt, uint32_t window = 0)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemVector_KemMasterKeyConstructDefault(&keys_, a);
        KemMasterKey k;
        // Salt first, then key: the reverse of this constructor's own parameters.
        KemMasterKeyConstruct(&k, salt.data(), (uint32_t)salt.size(), key.data(), (uint32_t)key.size(), a);
        KemMasterKeySetReplayWindowSize(&k, window);
        KemVector_KemMasterKeyPushBack(&keys_, &k);
        KemMasterKeyDestruct(&k);
        if (s.cipherAlgorithm)
        {
            // cipher_ is set only here, so it stays null when the settings name no cipher. That
            // null is how a session is told there is none, and it also tells the destructor to
            // skip e_.
            cipher_ = KemEncryptionConstruct(&e_, s.cipherAlgorithm, a);
            KemEncryptionSetMode(cipher_, s.cipherMode);
            KemEncryptionSetKeyLength(cipher_, s.cipherBits);
        }
        if (s.authAlgorithm)
        {
            auth_ = KemAuthenticationConstruct(&a_, s.authAlgorithm, a);
            KemAuthenticationSetMode(auth_, s.authMode);
            KemAuthenticationSetKeyLength(auth_, s.authKeyBits);
            KemAuthenticationSetTagLength(auth_, s.tagBits);
        }
    }
    ~Crypto()
    {
        if (cipher_)
            KemEncryptionDestruct(cipher_);
        if (auth_)
            KemAuthenticationDestruct(auth_);
        KemVector_KemMasterKeyDestruct(&keys_);
    }
    bool SetLocal(SrtpSession* s) const
    {
        // The first cipher and authentication pair is for RTP, the second for RTCP. Both get the
        // same settings here; a test that wants them to differ calls the session function directly
        // with the accessors below.
        return s->ops->setLocalCryptoData(s, &keys_, cipher_, auth_, cipher_, auth_);
    }
    bool SetRemote(SrtpSession* s) const
    {
        return s->ops->setRemoteCryptoData(s, &keys_, cipher_, auth_, cipher_, auth_);
    }
    const KemVector_KemMasterKey* Keys() const { return &keys_; }
    const KemEncryption* Cipher() const { return cipher_; }
    const KemAuthentication* Auth() const { return auth_; }

private:
    KemVector_KemMasterKey keys_;
    KemEncryption e_;
    KemAuthentication a_;
    // These two point into this very object, at e_ and a_, or are null.
    KemEncryption* cipher_ = nullptr;
    KemAuthentication* auth_ = nullptr;
};

const std::string kKey16 = Hex("E1F97A0D3E018BE0D64FA32C06DE4139");
const std::string kKey32 = Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF000102030405060708090A0B0C0D0E0F");
// 14 bytes, which makes a master key of 30 bytes with kKey16 and of 46 with kKey32.
const std::string kSalt = Hex("0EC675AD498AFEEBB6960B3AABE6");

// Builds a version 2 packet with a 12-byte header, payload type 96 and a fixed timestamp and
// source. Only the sequence number and the payload change, so equal arguments give equal packets.
std::string RtpPacket(uint16_t seq, uint32_t payloadLength)
{
    std::string p = Hex("80 60 00 00 00 00 12 34 CA FE BA BE");
    // The sequence number is in network byte order: 65535 becomes FF FF and 7 becomes 00 07.
    p[2] = (char)(seq >> 8);
    p[3] = (char)seq;
    // The bytes depend on the sequence number as well as the position (the byte at 2 of packet 1
    // is 15, that of packet 2 is 16), so a packet mistaken for its neighbour would not compare
    // equal.
    for (uint32_t i = 0; i < payloadLength; ++i)
        p.push_back((char)(i * 7 + seq));
    return p;
}

std::string RtcpPacket()
{
    // A receiver report without blocks followed by an SDES CNAME.
    return Hex("81 C9 00 07 CA FE BA BE 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 "
               "81 CA 00 03 CA FE BA BE 01 04 61 62 63 64 00 00");
}

std::string Bytes(const KemDataBuffer& b)
{
    // Takes a copy, which the tests need because the next protect or unprotect call writes into
    // the same buffer. The explicit length keeps zero bytes in the data.
    return std::string((const char*)b.data, b.length);
}

// One factory with a sending and a receiving session. Packets go through sender_ into out_ and
// back through receiver_ into back_. Neither session has crypto data after SetUp; each test sets
// what it needs.
class SrtpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault());
        sender_ = SrtpFactoryCreateSession(&factory_);
        receiver_ = SrtpFactoryCreateSession(&factory_);
        ASSERT_TRUE(sender_ && receiver_);
        KemDataBufferConstruct(&out_, 0, KemAllocatorGetDefault());
        KemDataBufferConstruct(&back_, 0, KemAllocatorGetDefault());
    }
    // Also called by hand in the tests that loop over policies, so it has to leave the fixture
    // ready for another SetUp. Sessions go before the factory that made them, and the reference
    // counts are read only after both are gone.
    void TearDown() override
    {
        KemDataBufferDestruct(&out_);
        KemDataBufferDestruct(&back_);
        SrtpFactoryDestroySession(&factory_, sender_);
        SrtpFactoryDestroySession(&factory_, receiver_);
        SrtpFactoryDestruct(&factory_);
        // Every cipher and authenticator object went back with its session.
        for (srtp_cipher_type_id_t id : {SRTP_AES_ICM_128, SRTP_AES_ICM_192, SRTP_AES_ICM_256})
            EXPECT_EQ(KemSrtpAesIcmReferenceCount(id), 0) << id;
        EXPECT_EQ(KemSrtpHmacSha1ReferenceCount(), 0);
    }
    bool Protect(const std::string& packet)
    {
        // Header and payload go in as two separate pieces, so the session has to join them. The
        // packet must have at least 12 bytes, since substr throws beyond the end of the string.
        const std::string header = packet.substr(0, 12), payload = packet.substr(12);
        const KemTransportBuffer parts[2] = {{header.data(), (uint32_t)header.size()},
                                             {payload.data(), (uint32_t)payload.size()}};
        return sender_->ops->encryptRtp(sender_, parts, 2, &out_, KemAllocatorGetDefault());
    }
    bool Unprotect(const std::string& wire)
    {
        return receiver_->ops->decryptRtp(receiver_, (const uint8_t*)wire.data(), (uint32_t)wire.size(), &back_,
                                          KemAllocatorGetDefault());
    }

    SrtpFactory factory_;
    SrtpSession* sender_ = nullptr;
    SrtpSession* receiver_ = nullptr;
    KemDataBuffer out_;
    KemDataBuffer back_;
};

// The order matters. Tests pick entries by index (0 as the usual policy, 2 for AES-256, 5 for
// authentication only), the thread test takes the first four, and the comparison with libsrtp's
// own types runs a second table in parallel.
const struct PolicyCase
{
    const char* name;
    // The last two entries spell their algorithm and mode in lower case and must be accepted just
    // the same.
    Settings settings;
    const std::string* key;
    uint32_t rtpTag; // bytes
    // False means the payload travels in the clear and only the tag is added.
    bool encrypts;
    srtp_cipher_type_id_t cipherId; // the kernel id the policy's cipher is allocated through
} kPolicies[] = {
    {"AES_CM_128_HMAC_SHA1_80", {"AES", "CM", 128, "SHA-1", "HMAC", 160, 80}, &kKey16, 10, true, SRTP_AES_ICM_128},
    {"AES_CM_128_HMAC_SHA1_32", {"AES", "CM", 128, "SHA-1", "HMAC", 160, 32}, &kKey16, 4, true, SRTP_AES_ICM_128},
    {"AES_CM_256_HMAC_SHA1_80", {"AES", "CM", 256, "SHA-1", "HMAC", 160, 80}, &kKey32, 10, true, SRTP_AES_ICM_256},
    {"AES_CM_256_HMAC_SHA1_32", {"AES", "CM", 256, "SHA-1", "HMAC", 160, 32}, &kKey32, 4, true, SRTP_AES_ICM_256},
    {"AES_CM_128_NULL_AUTH", {"aes", "cm", 128, nullptr, nullptr, 0, 0}, &kKey16, 0, true, SRTP_AES_ICM_128},
    {"NULL_HMAC_SHA1_80", {nullptr, nullptr, 0, "sha-1", "hmac", 160, 80}, &kKey16, 10, false, SRTP_AES_ICM_128},
};

TEST_F(SrtpSessionTest, EveryPolicyRoundTripsRtpAndRtcpThroughTheReplacements)
{
    for (const PolicyCase& p : kPolicies)
    {
        SCOPED_TRACE(p.name);
        // Crypto data can be set only once per session, so every policy needs a new pair. This
        // TearDown closes the SetUp before it, googletest's own in the first round, and
        // googletest's final TearDown closes the last one. Each round thereby checks the reference
        // counts too.
        TearDown();
        SetUp();
        const Crypto crypto(p.settings, *p.key, kSalt);
        ASSERT_TRUE(crypto.SetLocal(sender_));
        ASSERT_TRUE(crypto.SetRemote(receiver_));
        // The streams' ciphers come from the kernel id of the key size, which is ours.
        if (p.encrypts)
        {
            // Only more than zero is asked for: how many ciphers a stream allocates is libsrtp's
            // own affair.
            EXPECT_GT(KemSrtpAesIcmReferenceCount(p.cipherId), 0);
        }
        if (p.rtpTag)
        {
            EXPECT_GT(KemSrtpHmacSha1ReferenceCount(), 0);
        }

        for (uint16_t seq = 1; seq <= 3; ++seq)
        {
            const std::string packet = RtpPacket(seq, 160);
            ASSERT_TRUE(Protect(packet));
            // 12 header bytes and 160 of payload make 172. The tag brings that to 182 or 176, and
            // without authentication it stays at 172.
            ASSERT_EQ(out_.length, 172 + p.rtpTag);
            const std::string wire = Bytes(out_);
            // SRTP authenticates the header but does not encrypt it, so the receiver can read
            // source and sequence number before it decrypts.
            EXPECT_EQ(wire.substr(0, 12), packet.substr(0, 12));
            // Checks both ways: the payload must differ from the clear one under a cipher and must
            // be identical without one.
            EXPECT_EQ(wire.substr(12, 160) != packet.substr(12), p.encrypts);
            ASSERT_TRUE(Unprotect(wire));
            EXPECT_EQ(Bytes(back_), packet);
        }

        const std::string rtcp = RtcpPacket();
        ASSERT_TRUE(sender_->ops->encryptRtcp(sender_, (const uint8_t*)rtcp.data(), (uint32_t)rtcp.size(), &out_,
                                              KemAllocatorGetDefault()));
        // SRTCP gets the RTCP component's settings (here the same as RTP's): index word and tag.
        EXPECT_EQ(out_.length, rtcp.size() + 4 + p.rtpTag);
        const std::string wire = Bytes(out_);
        ASSERT_TRUE(receiver_->ops->decryptRtcp(receiver_, (const uint8_t*)wire.data(), (uint32_t)wire.size(), &back_,
                                                KemAllocatorGetDefault()));
        EXPECT_EQ(Bytes(back_), rtcp);
    }
}

// Under every policy the replacements protect to exactly the bytes libsrtp's own cipher and
// authenticator give for the same key and packets (libsrtp restarted without the
// replacements in between).
TEST_F(SrtpSessionTest, EveryPolicyProtectsToTheBytesOfLibsrtpsOwnTypes)
{
    typedef void (*SetPolicy)(srtp_crypto_policy_t*);
    // Same order as kPolicies, since both tables are read with the same index.
    const SetPolicy kOwn[6] = {srtp_crypto_policy_set_rtp_default, // AES_CM_128_HMAC_SHA1_80
                               srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32,
                               srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80,
                               srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32,
                               srtp_crypto_policy_set_aes_cm_128_null_auth,
                               srtp_crypto_policy_set_null_cipher_hmac_sha1_80};
    const std::string rtcp = RtcpPacket();
    std::vector<std::string> own[6];
    // Registered types belong to the whole process, so the library has to be shut down and started
    // plainly to get its own ones back. The fixture's two sessions have no crypto data at this
    // point.
    ASSERT_EQ(srtp_shutdown(), srtp_err_status_ok);
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    for (int i = 0; i < 6; ++i)
    {
        // A modifiable copy, because the policy takes a non-const pointer. It has to live until
        // srtp_create has read it.
        std::string key = *kPolicies[i].key + kSalt;
        srtp_policy_t policy;
        // Zeroing also leaves the link to a next policy null, which ends the list after this one.
        memset(&policy, 0, sizeof policy);
        kOwn[i](&policy.rtp);
        kOwn[i](&policy.rtcp);
        policy.ssrc.type = ssrc_any_outbound;
        policy.key = (unsigned char*)&key[0];
        policy.window_size = 1024;
        srtp_t tx = nullptr;
        ASSERT_EQ(srtp_create(&tx, &policy), srtp_err_status_ok) << i;
        // libsrtp's own types: none of ours is in use.
        EXPECT_EQ(KemSrtpAesIcmReferenceCount(kPolicies[i].cipherId) + KemSrtpHmacSha1ReferenceCount(), 0);
        // The last number lies far from the one before it, so both runs must also work out the
        // same packet index across a large jump.
        for (uint16_t seq : {1, 2, 65535})
        {
            // libsrtp encrypts in place and appends the tag behind the data, so the buffer needs
            // spare room. The longest tag here has 10 bytes; length goes in as 172 and comes out
            // as 182 for that tag.
            std::string packet = RtpPacket(seq, 160) + std::string(16, '\0');
            int length = 172;
            ASSERT_EQ(srtp_protect(tx, &packet[0], &length), srtp_err_status_ok);
            own[i].push_back(packet.substr(0, (size_t)length));
        }
        // RTCP grows by the four-byte index as well as the tag, at most 14 bytes here, so the 20
        // spare bytes are enough.
        std::string report = rtcp + std::string(20, '\0');
        int length = (int)rtcp.size();
        ASSERT_EQ(srtp_protect_rtcp(tx, &report[0], &length), srtp_err_status_ok);
        own[i].push_back(report.substr(0, (size_t)length));
        srtp_dealloc(tx);
    }
    ASSERT_EQ(srtp_shutdown(), srtp_err_status_ok);
    // Brings the replacements back before the plug-in's sessions are used below, and for all tests
    // that run after this one.
    ASSERT_TRUE(LibSrtpInit());

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(kPolicies[i].name);
        // New sessions each round, so the RTCP index starts where it did in the first run; it is
        // part of the protected bytes.
        TearDown();
        SetUp();
        const Crypto crypto(kPolicies[i].settings, *kPolicies[i].key, kSalt);
        ASSERT_TRUE(crypto.SetLocal(sender_));
        std::vector<std::string> ours;
        for (uint16_t seq : {1, 2, 65535})
        {
            ASSERT_TRUE(Protect(RtpPacket(seq, 160)));
            ours.push_back(Bytes(out_));
        }
        ASSERT_TRUE(sender_->ops->encryptRtcp(sender_, (const uint8_t*)rtcp.data(), (uint32_t)rtcp.size(), &out_,
                                              KemAllocatorGetDefault()));
        ours.push_back(Bytes(out_));
        // Must hold before the loop indexes own[i]. Each side has four entries, three RTP packets
        // and then the RTCP report, so a failure at k = 3 points to RTCP.
        ASSERT_EQ(ours.size(), own[i].size());
        for (size_t k = 0; k < ours.size(); ++k)
            EXPECT_EQ(ToHex(ours[k]), ToHex(own[i][k])) << k;
    }
}

TEST_F(SrtpSessionTest, ReplayIsDroppedAtDebugAndForgeryNeverPasses)
{
    const Crypto crypto(kPolicies[0].settings, kKey16, kSalt);
    ASSERT_TRUE(crypto.SetLocal(sender_));
    ASSERT_TRUE(crypto.SetRemote(receiver_));
    ASSERT_TRUE(Protect(RtpPacket(7, 160)));
    const std::string wire = Bytes(out_);
    ASSERT_TRUE(Unprotect(wire));
    // Taken after the good packet, so any change seen later would come from the replay.
    const SrtpStats before = SrtpStatsGet();
    {
        LevelCapture log;
        EXPECT_FALSE(Unprotect(wire));
        // Networks duplicate packets in normal operation, so a replay may leave one DEBUG line and
        // nothing louder. The single-element vector also rules out a second line.
        EXPECT_EQ(log.LevelsOf("Normal error decrypting srtp packet: replay check failed (bad index) (err #9)"),
                  std::vector<int>{KemLogLevelDebug});
        EXPECT_FALSE(log.AnyAtOrAbove(KemLogLevelInfo));
    }
    EXPECT_EQ(SrtpStatsGet().rtpPacketsDecoded, before.rtpPacketsDecoded);

    // A flipped bit anywhere (header, payload or tag) fails authentication.
    ASSERT_TRUE(Protect(RtpPacket(8, 160)));
    const std::string fresh = Bytes(out_);
    // Byte 1 holds the payload type, so stream and packet index stay the same and the tag alone
    // must catch the change. Byte 20 lies in the payload, and the last byte belongs to the tag.
    for (size_t at : {size_t(1), size_t(20), fresh.size() - 1})
    {
        std::string forged = fresh;
        forged[at] ^= 0x01;
        // A new capture for each forgery, so that exactly one ERROR line can be expected every
        // time.
        LevelCapture log;
        EXPECT_FALSE(Unprotect(forged)) << at;
        EXPECT_EQ(log.LevelsOf("Error decrypting srtp packet: authentication failure (err #7)"),
                  std::vector<int>{KemLogLevelError});
    }
    ASSERT_TRUE(Unprotect(fresh)); // the forgeries did not spend its index

    LevelCapture log;
    // One byte under the minimum of 22, which equals the 12-byte header plus the 10-byte tag of
    // this policy.
    EXPECT_FALSE(Unprotect(fresh.substr(0, 21)));
    EXPECT_FALSE(log.LevelsOf("Error decrypting srtp packet: too short (21 bytes, min is 22)").empty());
    const std::string shortRtcp(17, '\x80');
    EXPECT_FALSE(
        receiver_->ops->decryptRtcp(receiver_, (const uint8_t*)shortRtcp.data(), 17, &back_, KemAllocatorGetDefault()));
    EXPECT_FALSE(log.LevelsOf("Error decrypting srtcp packet: too short (17 bytes, min is 18)").empty());
}

TEST_F(SrtpSessionTest, UnsupportedSettingsAreRefusedWithTheirWarning)
{
    // Each of the first five cases is one step away from a supported policy, such as another key
    // size, mode or tag length. The key is 16 bytes even where the settings ask for more, yet the
    // policy warning is the one expected: the policy is looked up before the key is measured.
    const struct
    {
        Settings settings;
        const char* warning;
    } cases[] = {
        {{"AES", "CM", 192, "SHA-1", "HMAC", 160, 80},
         "No crypto policy found for crypto data: crypt=AES/CM/192, auth=SHA-1/HMAC/160/80"},
        {{"AES", "F8", 128, "SHA-1", "HMAC", 160, 80},
         "No crypto policy found for crypto data: crypt=AES/F8/128, auth=SHA-1/HMAC/160/80"},
        {{"AES", "CM", 128, "SHA-1", "HMAC", 160, 64},
         "No crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/160/64"},
        {{"AES", "CM", 256, nullptr, nullptr, 0, 0},
         "No crypto policy found for crypto data: crypt=AES/CM/256, auth=NULL"},
        {{nullptr, nullptr, 0, "SHA-1", "HMAC", 160, 32},
         "No crypto policy found for crypto data: crypt=NULL, auth=SHA-1/HMAC/160/32"},
        {{nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
         "No crypto policy found for crypto data: crypt=NULL, auth=NULL"},
    };
    for (const auto& c : cases)
    {
        LevelCapture log;
        const Crypto crypto(c.settings, kKey16, kSalt);
        EXPECT_FALSE(crypto.SetLocal(sender_)) << c.warning;
        EXPECT_FALSE(log.LevelsOf(c.warning).empty()) << c.warning;
        // A refusal must not leave a key behind. The same session goes through all the cases, and
        // a stored key would turn the next refusal into one about changed crypto data.
        EXPECT_EQ(sender_->outboundKey, nullptr);
    }
    // One master key cannot serve AES-256 for RTP and AES-128 for RTCP.
    {
        LevelCapture log;
        const Crypto rtp256(kPolicies[2].settings, kKey32, kSalt);
        const Crypto rtcp128(kPolicies[0].settings, kKey16, kSalt);
        // Each policy is supported by itself; only the pair is impossible, as one master key would
        // have to be 32 + 14 = 46 and 16 + 14 = 30 bytes long at once.
        EXPECT_FALSE(SrtpSessionSetLocalCryptoData(sender_, rtp256.Keys(), rtp256.Cipher(), rtp256.Auth(),
                                                   rtcp128.Cipher(), rtcp128.Auth()));
        EXPECT_FALSE(log.LevelsOf("SRTP local RTP and RTCP policies need master keys of 46 and 30 bytes").empty());
    }
    // No master key at all.
    KemVector_KemMasterKey none;
    KemVector_KemMasterKeyConstructDefault(&none, KemAllocatorGetDefault());
    // An empty list and a null pointer to the list both have to be refused.
    EXPECT_FALSE(SrtpSessionSetLocalCryptoData(sender_, &none, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(SrtpSessionSetLocalCryptoData(sender_, nullptr, nullptr, nullptr, nullptr, nullptr));
    KemVector_KemMasterKeyDestruct(&none);
}

TEST_F(SrtpSessionTest, MasterKeysThatDoNotFitThePolicyAreRefused)
{
    // Each master key sits in a heap block of its own size, so any read past its end shows
    // under the address sanitizer.
    const struct
    {
        // Index into kPolicies.
        int policy;
        std::string key;
        std::string salt;
    } cases[] = {
        {2, kKey16, kSalt},                        // AES-256 policy, 128-bit key: 16 bytes short
        {0, kKey16.substr(0, 15), kSalt},          // one byte short
        {0, kKey32, kSalt},                        // too long
        {0, kKey16 + "\x01", kSalt.substr(0, 13)}, // the right total, the wrong split
        {5, kKey16.substr(0, 8), kSalt},           // the authentication-only policy still derives from 30 bytes
        {0, std::string(), std::string()},
    };
    for (const auto& c : cases)
    {
        LevelCapture log;
        const Crypto crypto(kPolicies[c.policy].settings, c.key, c.salt);
        EXPECT_FALSE(crypto.SetLocal(sender_)) << c.key.size() << "+" << c.salt.size();
        // Only the fixed part of the message is looked for, so one check serves all the lengths.
        EXPECT_FALSE(log.LevelsOf("does not fit the policy").empty());
        EXPECT_EQ(sender_->outboundKey, nullptr);
    }
}

TEST_F(SrtpSessionTest, CryptoDataIsSetOnceAndAReplayWindowOfZeroMeans1024)
{
    const Crypto crypto(kPolicies[0].settings, kKey16, kSalt, 0);
    ASSERT_TRUE(crypto.SetLocal(sender_));
    EXPECT_EQ(sender_->outboundPolicy.window_size, 1024u);
    // Sending the same sequence number again is a normal retransmission, so the outbound side
    // allows it. The inbound side below must not, as there it would switch off replay protection.
    EXPECT_EQ(sender_->outboundPolicy.allow_repeat_tx, 1);
    EXPECT_EQ(sender_->outboundPolicy.ssrc.type, ssrc_any_outbound);
    EXPECT_TRUE(crypto.SetLocal(sender_)); // the same again changes nothing

    std::string otherKey = kKey16;
    // One flipped bit in the key is enough to count as a change.
    otherKey[0] ^= 1;
    LevelCapture log;
    const Crypto other(kPolicies[0].settings, otherKey, kSalt);
    EXPECT_FALSE(other.SetLocal(sender_));
    EXPECT_FALSE(log.LevelsOf("SRTP local crypto data changed mid-session; not supported").empty());
    const Crypto otherPolicy(kPolicies[1].settings, kKey16, kSalt);
    // Same key, but the tag is 32 bits instead of 80: a change of policy alone is refused as well.
    EXPECT_FALSE(otherPolicy.SetLocal(sender_));

    const Crypto windowed(kPolicies[0].settings, kKey16, kSalt, 256);
    ASSERT_TRUE(windowed.SetRemote(receiver_));
    EXPECT_EQ(receiver_->inboundPolicy.window_size, 256u);
    EXPECT_EQ(receiver_->inboundPolicy.allow_repeat_tx, 0);
    EXPECT_EQ(receiver_->inboundPolicy.ssrc.type, ssrc_any_inbound);
    EXPECT_FALSE(other.SetRemote(receiver_));
    EXPECT_FALSE(log.LevelsOf("SRTP remote crypto data changed mid-session; not supported").empty());

    // libsrtp refuses a replay window below 64: the refusal stays a refusal when repeated,
    // and the same direction can then still be set.
    SrtpSession* third = SrtpFactoryCreateSession(&factory_);
    ASSERT_NE(third, nullptr);
    // The earlier sessions already have crypto data in one direction, so a new one shows how
    // libsrtp's own refusal is handled.
    const Crypto tiny(kPolicies[0].settings, kKey16, kSalt, 10);
    EXPECT_FALSE(tiny.SetRemote(third));
    EXPECT_FALSE(log.LevelsOf("Error setting srtp remote crypto data: unsupported parameter (err #2)").empty());
    // If the key had been stored before libsrtp refused it, this second call would look like the
    // same data again and return true.
    EXPECT_FALSE(tiny.SetRemote(third));
    EXPECT_EQ(third->inboundKey, nullptr);
    EXPECT_TRUE(windowed.SetRemote(third));
    // Destroyed here because TearDown knows only its own two sessions, and the factory must
    // outlive them all.
    SrtpFactoryDestroySession(&factory_, third);

    // Removing a source that has no stream is only worth an INFO line.
    receiver_->ops->removeRemoteSource(receiver_, 0x12345678);
    // The source number is printed in decimal: 0x12345678 is 305419896.
    EXPECT_EQ(log.LevelsOf("Error removing remote source 305419896: no appropriate context found (err #13)"),
              std::vector<int>{KemLogLevelInfo});
}

TEST_F(SrtpSessionTest, RetransmissionReusesItsIndexAndCountersTrackBytes)
{
    const Crypto crypto(kPolicies[0].settings, kKey16, kSalt);
    ASSERT_TRUE(crypto.SetLocal(sender_));
    ASSERT_TRUE(crypto.SetRemote(receiver_));
    const SrtpStats before = SrtpStatsGet();
    ASSERT_TRUE(Protect(RtpPacket(1, 160)));
    const std::string first = Bytes(out_);
    ASSERT_TRUE(Protect(RtpPacket(1, 160))); // a retransmission of the same sequence number
    // The same index under the same key gives the same key stream and tag, so the retransmission
    // is identical to the byte. A different result would mean the packet had been given a new
    // index.
    EXPECT_EQ(Bytes(out_), first);
    ASSERT_TRUE(Unprotect(first));
    const SrtpStats after = SrtpStatsGet();
    EXPECT_EQ(after.rtpPacketsEncoded - before.rtpPacketsEncoded, 2u);
    // Encoding counts the clear packet, 172 bytes, both times. Decoding counts the packet as it
    // arrived, 172 + 10 = 182 bytes.
    EXPECT_EQ(after.rtpBytesEncoded - before.rtpBytesEncoded, 2u * 172);
    EXPECT_EQ(after.rtpPacketsDecoded - before.rtpPacketsDecoded, 1u);
    EXPECT_EQ(after.rtpBytesDecoded - before.rtpBytesDecoded, 182u);
}

TEST_F(SrtpSessionTest, StatisticsLineComesOnceASecondWithTotalsAndDifferences)
{
    const Crypto crypto(kPolicies[0].settings, kKey16, kSalt);
    ASSERT_TRUE(crypto.SetLocal(sender_));
    ASSERT_TRUE(crypto.SetRemote(receiver_));
    // Declared before restore and so destroyed after it: the global clock is reset while this one
    // is still alive.
    KemVirtualClock clock;
    SrtpStatsSetClock(clock.clock());
    // The statistics' clock is global: the next test must not find this one, gone.
    KemStopFirst restore([] { SrtpStatsSetClock(nullptr); });
    LevelCapture log;
    ASSERT_TRUE(Protect(RtpPacket(1, 160))); // starts the interval
    // Read after the first packet, so the totals below expect only one more encoded packet. The
    // line's second half covers the whole interval and counts both, 2 * 172 = 344 bytes.
    const SrtpStats base = SrtpStatsGet();
    // One nanosecond short of a second, so the next packet must not bring the line.
    clock.Advance(999999999);
    ASSERT_TRUE(Protect(RtpPacket(2, 160)));
    EXPECT_TRUE(log.LevelsOf("SRTP: ").empty());
    // The two steps add up to exactly 1.5 seconds, the interval the line has to name.
    clock.Advance(500000001);
    // This call brings the line and is already counted in it, with 1 packet and 182 bytes decoded.
    ASSERT_TRUE(Unprotect(Bytes(out_)));
    const std::string expected =
        std::to_string(base.rtpPacketsDecoded + 1) + " RTP packets / " + std::to_string(base.rtcpPacketsDecoded) +
        " RTCP packets (" + std::to_string(base.rtpBytesDecoded + 182) + " RTP bytes / " +
        std::to_string(base.rtcpBytesDecoded) + " RTCP bytes) decoded, " + std::to_string(base.rtpPacketsEncoded + 1) +
        " RTP packets / " + std::to_string(base.rtcpPacketsEncoded) + " RTCP packets (" +
        std::to_string(base.rtpBytesEncoded + 172) + " RTP bytes / " + std::to_string(base.rtcpBytesEncoded) +
        " RTCP bytes) encoded total; 1 RTP packets / 0 RTCP packets (182 RTP bytes / 0 RTCP bytes) decoded, 2 RTP "
        "packets / 0 RTCP packets (344 RTP bytes / 0 RTCP bytes) encoded in previous 1.500000000 sec.";
    EXPECT_EQ(log.LevelsOf("SRTP: " + expected), std::vector<int>{KemLogLevelInfo});
}

// Sessions on several threads at once: the type counters and the packet counters stay exact.
TEST(SrtpThreads, SessionsOnManyThreadsKeepExactCounts)
{
    const SrtpStats before = SrtpStatsGet();
    constexpr int kThreads = 4, kPackets = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                // The first four policies all encrypt and authenticate, so the threads work on the
                // AES-128, AES-256 and HMAC counters together.
                const PolicyCase& p = kPolicies[t % 4];
                const Crypto crypto(p.settings, *p.key, kSalt);
                // Each thread has its own factory, sessions and buffers. What the threads share is
                // the process-wide state: the type counters, the statistics and libsrtp's kernel.
                SrtpFactory factory;
                SrtpFactoryConstruct(&factory, KemAllocatorGetDefault());
                SrtpSession* tx = SrtpFactoryCreateSession(&factory);
                SrtpSession* rx = SrtpFactoryCreateSession(&factory);
                KemDataBuffer wire, back;
                KemDataBufferConstruct(&wire, 0, KemAllocatorGetDefault());
                KemDataBufferConstruct(&back, 0, KemAllocatorGetDefault());
                bool ok = tx && rx && crypto.SetLocal(tx) && crypto.SetRemote(rx);
                for (int i = 0; ok && i < kPackets; ++i)
                {
                    const std::string packet = RtpPacket((uint16_t)i, 160);
                    // One piece for the whole packet here, unlike the fixture's Protect, which
                    // passes two.
                    const KemTransportBuffer one = {packet.data(), (uint32_t)packet.size()};
                    ok = tx->ops->encryptRtp(tx, &one, 1, &wire, KemAllocatorGetDefault()) &&
                         rx->ops->decryptRtp(rx, wire.data, wire.length, &back, KemAllocatorGetDefault()) &&
                         Bytes(back) == packet;
                }
                // A failure is only counted here and checked after the join; the objects below are
                // released whether or not the packets went through.
                if (!ok)
                    failures++;
                KemDataBufferDestruct(&wire);
                KemDataBufferDestruct(&back);
                SrtpFactoryDestroySession(&factory, tx);
                SrtpFactoryDestroySession(&factory, rx);
                SrtpFactoryDestruct(&factory);
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const SrtpStats after = SrtpStatsGet();
    // 4 threads with 200 packets each give 800, and 800 * 172 = 137600 bytes below. A single lost
    // update would leave the difference too small.
    EXPECT_EQ(after.rtpPacketsEncoded - before.rtpPacketsEncoded, (uint32_t)(kThreads * kPackets));
    EXPECT_EQ(after.rtpPacketsDecoded - before.rtpPacketsDecoded, (uint32_t)(kThreads * kPackets));
    EXPECT_EQ(after.rtpBytesEncoded - before.rtpBytesEncoded, (uint32_t)(kThreads * kPackets * 172));
    for (srtp_cipher_type_id_t id : {SRTP_AES_ICM_128, SRTP_AES_ICM_192, SRTP_AES_ICM_256})
        EXPECT_EQ(KemSrtpAesIcmReferenceCount(id), 0) << id;
    EXPECT_EQ(KemSrtpHmacSha1ReferenceCount(), 0);
}

// Every allocation of a session's life fails in turn: each failure is reported, nothing is
// left behind and the key bytes never stay in a freed block.
TEST(SrtpAllocation, EveryFailureOfCreateAndSetIsCleanAndWipesKeys)
{
    // Uses the default allocator, so its blocks are neither counted nor made to fail, and its
    // copies of the key are not watched.
    const Crypto crypto(kPolicies[0].settings, kKey16, kSalt);
    bool succeeded = false;
    // Round n makes allocation n fail, and the first round in which everything works ends the
    // loop. The limit of 20 only stops it from running on if that never happens.
    for (uint64_t n = 1; n < 20 && !succeeded; ++n)
    {
        KemTestAllocator allocator;
        allocator.WatchFreedBlocksFor({kKey16});
        SrtpFactory factory;
        SrtpFactoryConstruct(&factory, allocator.get());
        allocator.FailAt(n);
        SrtpSession* s = SrtpFactoryCreateSession(&factory);
        // A null session is a proper answer when its own allocation fails; the factory must still
        // destruct and leave nothing behind.
        if (s)
        {
            const bool local = crypto.SetLocal(s);
            // Tried only after the local side worked, so the later rounds reach the allocations of
            // the remote direction.
            const bool remote = local && crypto.SetRemote(s);
            succeeded = local && remote;
            SrtpFactoryDestroySession(&factory, s);
        }
        SrtpFactoryDestruct(&factory);
        EXPECT_EQ(allocator.LiveBlocks(), 0u) << n;
        EXPECT_EQ(allocator.BadFrees(), 0u) << n;
        EXPECT_EQ(allocator.SecretsFreed(), 0u) << n;
    }
    // Shows that the loop went past the last allocation. Without it, a session that always failed
    // would pass the checks above.
    EXPECT_TRUE(succeeded);
}

// libsrtp2 on NSS: the module starts in a process without any NSS profile or database.
TEST(SrtpModule, StartsInAFreshProcessWithoutNssProfile)
{
    // The test starts its own program again with the marker set, and that process lands in this
    // branch.
    if (getenv(kChildVariable))
    {
        // The global environment has skipped the start in this process, so this is its first
        // contact with NSS.
        ASSERT_TRUE(SrtpPlugInInitialize());
        {
            SrtpFactory f;
            SrtpFactoryConstruct(&f, KemAllocatorGetDefault());
            SrtpSession* s = SrtpFactoryCreateSession(&f);
            ASSERT_NE(s, nullptr);
            const Crypto crypto(kPolicies[2].settings, kKey32, kSalt);
            EXPECT_TRUE(crypto.SetLocal(s));
            SrtpFactoryDestroySession(&f, s);
        }
        // Comes after the inner block, so the session is destroyed before the module stops.
        SrtpPlugInUninitialize();
        // Keeps the child from starting children of its own.
        return;
    }
    KemTestTempDir home("kem-srtp-home");
    ASSERT_TRUE(home.Ok());
    char self[4096] = {0};
    // readlink does not terminate its result. The zeroed array, filled to one byte less than its
    // size, always keeps a final zero.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // An empty home folder, and no home at all; no NSS or SSL variables either way.
    for (bool withHome : {true, false})
    {
        KemPeerProcessOptions options;
        // An entry with "=" sets a variable; a bare name takes it out of the child's environment.
        // The second round thus runs without HOME.
        options.environment = {std::string(kChildVariable) + "=1", withHome ? "HOME=" + home.path : "HOME"};
        // Each inherited variable whose name begins with NSS or SSL is added by name only, cut off
        // before the "=", so a setting of the developer's machine cannot help or disturb the
        // start.
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "NSS", 3) == 0 || strncmp(*e, "SSL", 3) == 0)
                options.environment.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
        KemPeerProcess child;
        // The filter limits the child to this one test; otherwise it would run the whole suite
        // without a started plug-in.
        ASSERT_TRUE(child.Start(self, {"--gtest_filter=SrtpModule.StartsInAFreshProcessWithoutNssProfile"}, options));
        ASSERT_TRUE(child.WaitExit(std::chrono::minutes(5)));
        const int status = child.exitStatus();
        // WIFEXITED comes first because the exit code has a meaning only after a normal exit. A
        // child killed by a signal fails here too, and googletest returns 0 only when its test
        // passed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "home " << withHome << " status " << status;
    }
}

} // namespace
