#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyNegotiate.h"
#include "Os/testing/KemTestFiles.h"
#include "platform/negotiate/PlatformNegotiate.h"

namespace
{

// A scripted security package: the first step yields "T1" and continues, a step that
// receives "C1" yields "T2" and completes; any other input fails.
struct Script
{
    int acquired = 0, released = 0, contexts = 0, deleted = 0;
    bool failAcquire = false;
    std::string lastTarget;
    bool lastHadInput = false;
} g_script;

int g_contextToken;

const PlatformNegotiateBackend kScripted = {
    [](uint32_t* max) {
        *max = 64;
        return true;
    },
    [](PlatformNegotiateCredentials* c, int32_t* code) {
        if (g_script.failAcquire)
        {
            *code = 7;
            return PlatformNegotiateFailed;
        }
        ++g_script.acquired;
        c->handle = &g_script;
        *code = 0;
        return PlatformNegotiateOk;
    },
    [](PlatformNegotiateCredentials*, PlatformNegotiateContext* ctx, const char* target, const uint8_t* in,
       uint32_t inLength, uint8_t* out, uint32_t, uint32_t* outLength, int32_t* code) {
        g_script.lastTarget = target;
        g_script.lastHadInput = in != nullptr;
        if (!ctx->handle)
        {
            ++g_script.contexts;
            ctx->handle = &g_contextToken;
        }
        *code = 0;
        if (!in)
        {
            memcpy(out, "T1", 2);
            *outLength = 2;
            return PlatformNegotiateContinue;
        }
        if (inLength == 2 && memcmp(in, "C1", 2) == 0)
        {
            memcpy(out, "T2", 2);
            *outLength = 2;
            return PlatformNegotiateOk;
        }
        *code = -9;
        return PlatformNegotiateFailed;
    },
    [](PlatformNegotiateContext* ctx) {
        if (ctx->handle)
            ++g_script.deleted;
        ctx->handle = nullptr;
    },
    [](PlatformNegotiateCredentials* c) {
        if (c->handle)
            ++g_script.released;
        c->handle = nullptr;
    },
};

class KemCsWebProxyNegotiateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }
    void SetUp() override
    {
        g_script = Script();
        PlatformNegotiateSetBackend(&kScripted);
    }
    void TearDown() override
    {
        PlatformNegotiateSetBackend(nullptr);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
    }

    // Target name of a session built for the address, or "(null)".
    std::string Target(const char* address)
    {
        KemString a;
        KemStringConstructCStr(&a, address, alloc_.get());
        KemCsWebProxyNegotiateSession s;
        std::string target = "(null)";
        if (KemCsWebProxyNegotiateSessionConstruct(&s, &a, alloc_.get()))
        {
            target = KemStringGetCStr(&s.targetName);
            KemCsWebProxyNegotiateSessionDestruct(&s);
        }
        KemStringDestruct(&a);
        return target;
    }

    KemTestAllocator alloc_;
};

TEST_F(KemCsWebProxyNegotiateTest, TargetNameFromProxyAddress)
{
    EXPECT_EQ(Target("proxy.example.com:3128"), "HTTP@proxy.example.com");
    EXPECT_EQ(Target("proxy"), "HTTP@proxy");
    EXPECT_EQ(Target("10.1.2.3:8080"), "HTTP@10.1.2.3");
    EXPECT_EQ(Target("[::1]:3128"), "(null)");
    EXPECT_EQ(g_script.acquired, g_script.released);
}

TEST_F(KemCsWebProxyNegotiateTest, TokenSequence)
{
    KemString address, challenge, bad;
    KemStringConstructCStr(&address, "proxy:3128", alloc_.get());
    KemStringConstructCStr(&challenge, "C1", alloc_.get());
    KemStringConstructCStr(&bad, "XX", alloc_.get());
    KemCsWebProxyNegotiateSession s;
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()));

    KemString out;
    uint8_t complete = 1;
    // A first step ignores a challenge given to it.
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstructToken(&s, &out, &bad, &complete));
    EXPECT_FALSE(g_script.lastHadInput);
    EXPECT_EQ(g_script.lastTarget, "HTTP@proxy");
    EXPECT_TRUE(KemStringEqualCStr(&out, "T1"));
    EXPECT_EQ(complete, 0);
    KemStringDestruct(&out);

    // A continued step needs the challenge.
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstructToken(&s, &out, nullptr, &complete), nullptr);

    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstructToken(&s, &out, &challenge, &complete));
    EXPECT_TRUE(KemStringEqualCStr(&out, "T2"));
    EXPECT_EQ(complete, 1);
    KemStringDestruct(&out);

    // A refused challenge fails; the context stays until destruction.
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstructToken(&s, &out, &bad, &complete), nullptr);
    KemCsWebProxyNegotiateSessionDestruct(&s);
    EXPECT_EQ(g_script.contexts, 1);
    EXPECT_EQ(g_script.deleted, 1);
    EXPECT_EQ(g_script.released, 1);

    KemStringDestruct(&address);
    KemStringDestruct(&challenge);
    KemStringDestruct(&bad);
}

TEST_F(KemCsWebProxyNegotiateTest, FailuresReleaseWhatWasTaken)
{
    KemString address;
    KemStringConstructCStr(&address, "proxy", alloc_.get());
    KemCsWebProxyNegotiateSession s;

    g_script.failAcquire = true;
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()), nullptr);
    g_script.failAcquire = false;

    alloc_.FailAt(1); // the target name
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()), nullptr);
    EXPECT_EQ(g_script.acquired, 0);

    // A token step whose output buffer cannot be had leaves only credentials and name.
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()));
    KemString out;
    uint8_t complete = 0;
    alloc_.FailAt(1);
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstructToken(&s, &out, nullptr, &complete), nullptr);
    KemCsWebProxyNegotiateSessionDestruct(&s);
    EXPECT_EQ(g_script.contexts, 0);
    EXPECT_EQ(g_script.deleted, 0);
    EXPECT_EQ(g_script.released, 1);
    KemCsWebProxyNegotiateSessionDestruct(nullptr);
    KemStringDestruct(&address);
}

// The real package: with no Kerberos credentials at all, a session fails cleanly.
TEST_F(KemCsWebProxyNegotiateTest, GssapiWithoutCredentialsFails)
{
    PlatformNegotiateSetBackend(nullptr);
    if (!KemCsWebProxyNegotiateIsAvailable())
        GTEST_SKIP() << "no SPNEGO mechanism in this GSSAPI";
    KemTestTempDir dir("kemneg");
    ASSERT_TRUE(dir.Ok());
    std::string conf = dir.path + "/krb5.conf";
    FILE* f = fopen(conf.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("[libdefaults]\n default_realm = KEM.TEST\n dns_lookup_kdc = false\n dns_lookup_realm = false\n", f);
    fclose(f);
    std::string cache = std::string("FILE:") + dir.path + "/no-such-cache";
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    setenv("KRB5CCNAME", cache.c_str(), 1);

    KemString address;
    KemStringConstructCStr(&address, "proxy.kem.test:3128", alloc_.get());
    KemCsWebProxyNegotiateSession s;
    bool gotToken = false;
    // No credentials cache: acquiring the user's credentials already fails.
    EXPECT_EQ(KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()), nullptr);
    if (KemCsWebProxyNegotiateSessionConstruct(&s, &address, alloc_.get()))
    {
        KemString out;
        uint8_t complete = 0;
        if (KemCsWebProxyNegotiateSessionConstructToken(&s, &out, nullptr, &complete))
        {
            gotToken = true;
            KemStringDestruct(&out);
        }
        KemCsWebProxyNegotiateSessionDestruct(&s);
    }
    EXPECT_FALSE(gotToken);
    KemStringDestruct(&address);
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5CCNAME");
    unlink(conf.c_str());
}

} // namespace
