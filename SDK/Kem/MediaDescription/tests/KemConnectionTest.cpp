#include <gtest/gtest.h>

#include "MediaDescription/KemConnection.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

KemAllocator* Heap()
{
    return KemAllocatorGetDefault();
}

const uint8_t kSalt[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
const uint8_t kKey[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// An encrypted video connection with two components, codecs and one master key.
void Build(KemConnection* c, KemAllocator* a, bool withAddress)
{
    ASSERT_TRUE(KemConnectionConstruct(c, 1, 0, 2, a));
    for (uint32_t id : {0u, 1u})
    {
        KemComponent comp;
        ASSERT_TRUE(KemComponentConstruct(&comp, id, nullptr, a));
        ASSERT_TRUE(KemComponentSetEncryption(&comp, "AES", "CM", 128));
        ASSERT_TRUE(KemComponentSetAuthentication(&comp, "SHA-1", "HMAC", 160, 80));
        if (withAddress)
        {
            KemTransportAddress addr;
            KemSocketAddress sa;
            ASSERT_TRUE(KemSocketAddressConstructFromString(&sa, "127.0.0.1:5000"));
            KemTransportAddressConstructDefault(&addr, nullptr);
            KemTransportAddressSetSocketAddress(&addr, &sa);
            ASSERT_TRUE(KemComponentAddAddress(&comp, &addr));
            KemTransportAddressDestruct(&addr);
        }
        ASSERT_TRUE(KemConnectionAddComponent(c, &comp));
        KemComponentDestruct(&comp);
    }
    KemVector_KemMedia media;
    KemVector_KemMediaConstructDefault(&media, a);
    KemMedia m;
    ASSERT_TRUE(KemMediaConstruct(&m, 96, "H264-SVC", a));
    m.clockRate = 90000;
    ASSERT_TRUE(KemVector_KemMediaPushBack(&media, &m));
    KemMediaDestruct(&m);
    ASSERT_TRUE(KemConnectionSetReceiveMedia(c, &media));
    KemVector_KemMediaDestruct(&media);
    KemStringAssignCStr(&c->username, "ufrag");
    c->hasUsername = 1;
    KemSrtp srtp;
    KemSrtpConstruct(&srtp, a);
    KemMasterKey k;
    ASSERT_TRUE(KemMasterKeyConstruct(&k, kSalt, 14, kKey, 16, a));
    ASSERT_TRUE(KemMasterKeySetMki(&k, "1", 4));
    ASSERT_TRUE(KemSrtpAddMasterKey(&srtp, &k));
    KemMasterKeyDestruct(&k);
    ASSERT_TRUE(KemConnectionSetSrtp(c, &srtp));
    KemSrtpDestruct(&srtp);
}

TEST(KemConnection, ConstructedState)
{
    KemConnection c;
    KemConnectionConstruct(&c, 2, 1, 2, Heap());
    EXPECT_EQ(c.extHeadersEnabled, 1);
    EXPECT_EQ(c.oldAbaFeedback | c.hasExtHeaders | c.hasFeedbackMessages | c.hasReceiveMedia | c.hasUsername |
                  c.hasPassword,
              0);
    EXPECT_EQ(KemConnectionGetSrtp(&c), nullptr);
    KemComponent rtp;
    KemComponentConstruct(&rtp, 0, nullptr, Heap());
    KemConnectionAddComponent(&c, &rtp);
    KemComponentDestruct(&rtp);
    EXPECT_EQ(KemConnectionFindComponent(&c, 1), nullptr);
    EXPECT_NE(KemConnectionFindComponent(&c, 0), nullptr);
    KemConnectionDestruct(&c);
}

TEST(KemConnection, CopyAndAssignFollowTheSrtpRecord)
{
    KemConnection withKeys, without, copy;
    Build(&withKeys, Heap(), false);
    KemConnectionConstruct(&without, 1, 0, 2, Heap());
    ASSERT_TRUE(KemConnectionConstructCopy(&copy, &without));
    EXPECT_EQ(copy.srtp, nullptr);
    ASSERT_TRUE(KemConnectionAssign(&copy, &withKeys));
    ASSERT_NE(copy.srtp, nullptr);
    EXPECT_NE(copy.srtp, withKeys.srtp);
    EXPECT_EQ(KemSrtpGetMasterKeyCount(copy.srtp), 1u);
    EXPECT_EQ(KemMasterKeyGetMkiLength(KemSrtpGetMasterKey(copy.srtp, 0)), 4u);
    ASSERT_TRUE(KemConnectionAssign(&copy, &without));
    EXPECT_EQ(copy.srtp, nullptr);
    KemConnectionDestruct(&copy);
    KemConnectionDestruct(&without);
    KemConnectionDestruct(&withKeys);
}

TEST(KemConnection, ListEqualityIgnoresKeysButNeverMatchesAddresses)
{
    KemVector_KemConnection a, b;
    KemVector_KemConnectionConstructDefault(&a, Heap());
    KemVector_KemConnectionConstructDefault(&b, Heap());
    KemConnection c1, c2;
    Build(&c1, Heap(), false);
    Build(&c2, Heap(), false);
    uint8_t otherKey[16] = {9};
    KemMasterKeySetKey(&c2.srtp->masterKeys.begin[0], otherKey, 16);
    KemVector_KemConnectionPushBack(&a, &c1);
    KemVector_KemConnectionPushBack(&b, &c2);
    EXPECT_TRUE(KemVector_KemConnectionEqual(&a, &b));
    KemConnectionDestruct(&c1);
    KemConnectionDestruct(&c2);
    KemVector_KemConnectionClear(&a);
    KemVector_KemConnectionClear(&b);
    Build(&c1, Heap(), true);
    KemVector_KemConnectionPushBack(&a, &c1);
    KemVector_KemConnectionPushBack(&b, &c1);
    EXPECT_FALSE(KemVector_KemConnectionEqual(&a, &b));
    KemConnectionDestruct(&c1);
    KemVector_KemConnectionDestruct(&a);
    KemVector_KemConnectionDestruct(&b);
}

TEST(KemComponent, SettingsAreReplacedInPlace)
{
    KemComponent c;
    KemComponentConstruct(&c, 0, nullptr, Heap());
    EXPECT_EQ(KemComponentGetEncryptionAlgorithm(&c), nullptr);
    EXPECT_EQ(KemComponentGetEncryptionKeyLength(&c), 0u);
    ASSERT_TRUE(KemComponentSetEncryption(&c, "AES", "CM", 128));
    const KemEncryption* first = KemComponentGetEncryption(&c);
    ASSERT_TRUE(KemComponentSetEncryption(&c, "AES", nullptr, 256));
    EXPECT_EQ(KemComponentGetEncryption(&c), first);
    EXPECT_STREQ(KemComponentGetEncryptionModeCStr(&c), "CM") << "a null mode keeps the earlier one";
    EXPECT_EQ(KemComponentGetEncryptionKeyLength(&c), 256u);
    ASSERT_TRUE(KemComponentSetAuthentication(&c, "SHA-1", nullptr, 160, 80));
    EXPECT_STREQ(KemComponentGetAuthenticationModeCStr(&c), "") << "authentication mode read without hasMode";
    KemEncryption e;
    KemEncryptionConstruct(&e, "AES", Heap());
    EXPECT_EQ(KemEncryptionGetMode(&e), nullptr);
    KemEncryptionDestruct(&e);
    KemComponentDestruct(&c);
}

TEST(KemMasterKey, LengthsAndEquality)
{
    KemMasterKey a, b;
    KemMasterKeyConstruct(&a, kSalt, 14, kKey, 16, Heap());
    EXPECT_EQ(KemMasterKeyGetSaltLength(&a), 14u);
    EXPECT_EQ(KemMasterKeyGetKeyLength(&a), 16u);
    EXPECT_EQ(KemMasterKeyGetMkiLength(&a), 0u);
    EXPECT_EQ(KemMasterKeyGetMkiCStr(&a), nullptr);
    KemMasterKeyConstruct(&b, kSalt, 14, kSalt, 14, Heap());
    EXPECT_FALSE(KemMasterKeyEqual(&a, &b));
    KemMasterKeySetKey(&b, kKey, 16);
    EXPECT_TRUE(KemMasterKeyEqual(&a, &b));
    KemMasterKeyDestruct(&a);
    KemMasterKeyDestruct(&b);
}

// SRTP master keys and salts and the connectivity-check password leave nothing of
// themselves in the heap when their records are destructed, even where a shorter value
// replaced a longer one in the same buffer.
TEST(KemConnection, SecretsAreWipedBeforeTheirStorageGoesBack)
{
    KemTestAllocator ta;
    const std::string firstKey(30, '\xA5'), key(16, '\x5A'), salt(14, '\x3C'), password = "ice-pwd-0123456789";
    ta.WatchFreedBlocksFor({firstKey.substr(0, 8), key, salt, password});
    KemMasterKey k;
    ASSERT_TRUE(KemMasterKeyConstruct(&k, salt.data(), 14, firstKey.data(), 30, ta.get()));
    ASSERT_TRUE(KemMasterKeySetKey(&k, key.data(), 16));
    KemMasterKeyDestruct(&k);
    KemConnection c;
    ASSERT_TRUE(KemConnectionConstruct(&c, 1, 1, 2, ta.get()));
    ASSERT_TRUE(KemStringAssignCStr(&c.password, password.c_str()));
    c.hasPassword = 1;
    KemConnectionDestruct(&c);
    EXPECT_EQ(ta.SecretsFreed(), 0u);
    EXPECT_EQ(ta.LiveBlocks(), 0u);
}

TEST(KemConnection, EveryAllocationFailureOfACopyIsClean)
{
    KemTestAllocator ta;
    KemConnection src;
    Build(&src, ta.get(), true);
    const size_t live = ta.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        ta.FailAt(n);
        KemConnection copy;
        KemConnection* r = KemConnectionConstructCopy(&copy, &src);
        ta.FailAt(0);
        if (r)
        {
            EXPECT_EQ(KemSrtpGetMasterKeyCount(copy.srtp), 1u);
            EXPECT_EQ(KemVector_KemComponentSize(&copy.components), 2u);
            KemConnectionDestruct(&copy);
            break;
        }
        ASSERT_EQ(ta.LiveBlocks(), live) << "failure at allocation " << n;
    }
    // A failed assignment leaves the target whole.
    KemConnection target;
    KemConnectionConstruct(&target, 7, 1, 1, ta.get());
    for (uint64_t n = 1;; ++n)
    {
        ta.FailAt(n);
        KemConnection* r = KemConnectionAssign(&target, &src);
        ta.FailAt(0);
        if (r)
            break;
        EXPECT_EQ(target.id, 7u);
        EXPECT_EQ(target.srtp, nullptr);
    }
    EXPECT_EQ(target.id, 1u);
    KemConnectionDestruct(&target);
    KemConnectionDestruct(&src);
    EXPECT_EQ(ta.LiveBlocks(), 0u);
    EXPECT_EQ(ta.BadFrees(), 0u);
}

} // namespace
