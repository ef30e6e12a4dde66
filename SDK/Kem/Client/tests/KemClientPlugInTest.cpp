// The codec plug-in registry (exact names, replacement, encoder-only and decoder-only entries,
// lookups by payload type) and the encoder and decoder bases (overrides, owners, references).
#include <gtest/gtest.h>

#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientSender.h"
#include "Client/tests/KemClientSenderTestSupport.h"
#include "Client/testing/KemClientTestPlugIns.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/testing/KemRtpTestSupport.h"

namespace
{
using kem_rtp_test::LogCapture;
using namespace kem_sender_test;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Every allocation of an encoder's or decoder's construction may fail: nothing is left behind.
TEST(KemClientPlugInBase, ConstructionUnderFailingAllocations)
{
    KemMediaSource source;
    KemMediaSourceConstruct(&source, KemMediaTypeVideo, kSsrc, KemAllocatorGetDefault());
    KemMedia codec;
    ASSERT_TRUE(KemMediaConstruct(&codec, 96, "TEST", KemAllocatorGetDefault()));
    KemClientTestEncoderConfig encoderConfig;
    KemClientTestDecoderConfig decoderConfig;
    bool builtEncoder = false, builtDecoder = false;
    for (uint64_t n = 1; n < 16 && !(builtEncoder && builtDecoder); ++n)
    {
        KemTestAllocator allocator;
        allocator.FailAt(n);
        if (KemEncoderPlugInBase* e =
                KemClientTestEncoderPlugIn()->construct(&source, &codec, nullptr, &encoderConfig, allocator.get()))
        {
            builtEncoder = true;
            EXPECT_STREQ(KemStringGetCStr(&e->codec.name), KemStringGetCStr(&codec.name));
            KemEncoderPlugInRelease(e);
        }
        allocator.FailAt(n);
        if (KemDecoderPlugInBase* d =
                KemClientTestDecoderPlugIn()->construct(&source, &codec, nullptr, &decoderConfig, allocator.get()))
        {
            builtDecoder = true;
            KemDecoderPlugInRelease(d);
        }
        EXPECT_EQ(allocator.LiveBlocks(), 0u) << "after failing allocation " << n;
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
    EXPECT_TRUE(builtEncoder && builtDecoder);
    EXPECT_EQ(encoderConfig.constructed, encoderConfig.destructed);
    KemMediaDestruct(&codec);
    KemMediaSourceDestruct(&source);
}

class KemClientPlugInRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemVector_KemClientMediaSessionPlugInConstructDefault(&list_, KemAllocatorGetDefault());
        KemVector_KemMediaConstructDefault(&medias_, KemAllocatorGetDefault());
        AddMedia(0, "PCMU", 8000);
        AddMedia(100, "H264-SVC", 90000);
        AddMedia(101, "NODECODER", 90000);
    }
    void TearDown() override
    {
        KemVector_KemMediaDestruct(&medias_);
        KemVector_KemClientMediaSessionPlugInDestruct(&list_);
    }
    void AddMedia(uint32_t payloadType, const char* name, uint32_t clockRate)
    {
        KemMedia media;
        ASSERT_TRUE(KemMediaConstruct(&media, payloadType, name, KemAllocatorGetDefault()));
        media.clockRate = clockRate;
        ASSERT_TRUE(KemVector_KemMediaPushBack(&medias_, &media));
        KemMediaDestruct(&media);
    }

    KemVector_KemClientMediaSessionPlugIn list_;
    KemVector_KemMedia medias_;
    KemEncoderPlugIn otherEncoder_ = *KemClientTestEncoderPlugIn();
    int encoderData_ = 1;
    int decoderData_ = 2;
};

TEST_F(KemClientPlugInRegistryTest, NamesMatchExactlyAndALaterRegistrationReplacesTheTable)
{
    ASSERT_NE(KemClientMediaSessionPlugInListRegisterEncoder(&list_, "H264-SVC", &otherEncoder_, nullptr), nullptr);
    ASSERT_NE(KemClientMediaSessionPlugInListRegisterDecoder(&list_, "H264-SVC", KemClientTestDecoderPlugIn(),
                                                             &decoderData_),
              nullptr);
    ASSERT_NE(KemClientMediaSessionPlugInListRegisterEncoder(&list_, "H264-SVC", KemClientTestEncoderPlugIn(),
                                                             &encoderData_),
              nullptr);
    ASSERT_EQ(KemVector_KemClientMediaSessionPlugInSize(&list_), 1u);

    void* data = nullptr;
    EXPECT_EQ(KemClientMediaSessionPlugInListGetEncoder(&list_, "H264-SVC", &data), KemClientTestEncoderPlugIn());
    EXPECT_EQ(data, &encoderData_);
    LogCapture logs;
    EXPECT_EQ(KemClientMediaSessionPlugInListGetEncoder(&list_, "h264-svc", &data), nullptr);
    EXPECT_TRUE(logs.Contains("No encoder plug-in registered for codec h264-svc"));
    EXPECT_EQ(KemClientMediaSessionPlugInListFind(&list_, "h264-svc", false), nullptr);
    EXPECT_EQ(KemVector_KemClientMediaSessionPlugInSize(&list_), 1u);

    // By payload type: the codec is copied out with the data.
    KemMedia codec;
    EXPECT_EQ(KemClientMediaSessionPlugInListGetDecoderForPayloadType(&list_, &medias_, 100, &codec, &data),
              KemClientTestDecoderPlugIn());
    EXPECT_EQ(data, &decoderData_);
    EXPECT_STREQ(KemStringGetCStr(&codec.name), "H264-SVC");
    EXPECT_EQ(codec.clockRate, 90000u);
    KemMediaDestruct(&codec);
}

TEST_F(KemClientPlugInRegistryTest, LookupFailuresReturnNullWithTheirLogLines)
{
    ASSERT_NE(KemClientMediaSessionPlugInListRegisterDecoder(&list_, "PCMU", KemClientTestDecoderPlugIn(), nullptr),
              nullptr);
    void* data = nullptr;
    KemMedia codec;
    const struct
    {
        uint32_t payloadType;
        bool encoder;
        const char* log; // null: no ERROR line
    } cases[] = {
        {0, true, nullptr},                                      // only a decoder under the name
        {97, true, "Payload type 97 not registered"},            // not negotiated
        {101, true, "No encoder plug-in registered for codec NODECODER"},
        {101, false, "No decoder plug-in registered for codec NODECODER"},
        {98, false, "Payload type 98 not registered"},
    };
    for (const auto& c : cases)
    {
        LogCapture logs;
        const void* found =
            c.encoder ? (const void*)KemClientMediaSessionPlugInListGetEncoderForPayloadType(&list_, &medias_,
                                                                                             c.payloadType, &codec, &data)
                      : (const void*)KemClientMediaSessionPlugInListGetDecoderForPayloadType(&list_, &medias_,
                                                                                             c.payloadType, &codec, &data);
        EXPECT_EQ(found, nullptr) << c.payloadType;
        if (c.log)
            EXPECT_TRUE(logs.Contains(c.log)) << c.log;
        else
            EXPECT_FALSE(logs.Contains("registered")) << c.payloadType;
    }
    LogCapture logs;
    EXPECT_EQ(KemClientMediaSessionPlugInListGetEncoder(&list_, "PCMU", &data), nullptr);
    EXPECT_TRUE(logs.Contains("No encoder plug-in registered for codec PCMU"));
}

TEST(KemClientPlugInBase, OverridesReplaceTheOwnerAndTheBaseCountsReferences)
{
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemMediaSource source;
    KemMediaSourceConstruct(&source, KemMediaTypeVideo, kSsrc, allocator);
    KemMedia codec;
    ASSERT_TRUE(KemMediaConstruct(&codec, 96, "TEST", allocator));
    KemClientTestEncoderConfig config;
    KemClientSender* sender = KemClientSenderCreate(&source, nullptr, nullptr, allocator);
    ASSERT_NE(sender, nullptr);
    Capture capture;
    KemClientSenderSetTransmit(sender, &Capture::Transmit, &capture);

    // Without owner: no send, no cache to size.
    KemEncoderPlugInBase* orphan = KemClientTestEncoderPlugIn()->construct(&source, &codec, nullptr, &config, allocator);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(KemEncoderPlugInGetPayloadType(orphan), 96u);
    EXPECT_FALSE(KemEncoderPlugInSetPacketCacheSize(orphan, 10));
    EXPECT_EQ(KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(orphan), 1, 10), 0u);
    EXPECT_TRUE(KemEncoderPlugInRelease(orphan));

    // With owner: packets reach the sender unless the override takes them.
    KemEncoderPlugInBase* encoder = KemClientTestEncoderPlugIn()->construct(&source, &codec, sender, &config, allocator);
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(KemEncoderPlugInSetPacketCacheSize(encoder, 10));
    EXPECT_EQ(KemRtpPacketCacheGetSize(&sender->packetCache), 10u);
    EXPECT_GT(KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(encoder), 1, 10), 0u);
    EXPECT_EQ(capture.size(), 1u);
    encoder->sendOverride = [](KemEncoderPlugInBase*, const KemDataBuffer* payload, const KemClientSenderFrameInfo*,
                               uint32_t) -> uint32_t { return 1000 + payload->length; };
    encoder->bitRateOverride = [](KemEncoderPlugInBase*, uint32_t value) -> uint32_t { return value * 2; };
    EXPECT_EQ(KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(encoder), 1, 10), 1010u);
    EXPECT_EQ(capture.size(), 1u);
    EXPECT_EQ(KemEncoderPlugInGetActualBitRate(encoder, 21), 42u);

    KemEncoderPlugInAddReference(encoder);
    EXPECT_FALSE(KemEncoderPlugInRelease(encoder));
    EXPECT_EQ(config.destructed, 1u);
    EXPECT_TRUE(KemEncoderPlugInRelease(encoder));
    EXPECT_EQ(config.destructed, 2u);

    // A decoder without a receiver answers every call with its neutral value.
    KemClientTestDecoderConfig decoderConfig;
    KemDecoderPlugInBase* decoder = KemClientTestDecoderPlugIn()->construct(&source, &codec, nullptr, &decoderConfig,
                                                                           allocator);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(KemDecoderPlugInSendNack(decoder, 1));
    EXPECT_FALSE(KemDecoderPlugInIsNackPending(decoder, 1));
    EXPECT_EQ(KemDecoderPlugInTimestampToTime(decoder, 1), INT64_MAX);
    EXPECT_EQ(KemDecoderPlugInGetThreadPool(decoder), nullptr);
    EXPECT_FALSE(KemDecoderPlugInDeliverFrame(decoder, nullptr));
    EXPECT_TRUE(KemDecoderPlugInRelease(decoder));
    EXPECT_EQ(decoderConfig.destructed, 1u);

    KemClientSenderRelease(sender);
    KemMediaDestruct(&codec);
    KemMediaSourceDestruct(&source);
}
} // namespace

#include "Client/testing/KemClientSessionTestSupport.h"

namespace
{
class KemClientPlugInSessionTest : public kem_client_session_test::ClientSessionNetwork
{
};

// The session's lookups read the negotiated (encoders) and offered (decoders) descriptions of
// the media type's connection.
TEST_F(KemClientPlugInSessionTest, LookupsByPayloadTypeFollowTheConnectionsDescriptions)
{
    using namespace kem_client_session_test;
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {KemMediaTypeVideo}, false));
    ASSERT_TRUE(AddConnections(b, {KemMediaTypeVideo}, false));
    KemClientMediaSession* s = &a->session;
    KemMedia codec;
    void* data = nullptr;
    // Before negotiation there is nothing to send with, but our offer can be decoded.
    EXPECT_EQ(KemClientMediaSessionGetEncoderPlugIn(s, KemMediaTypeVideo, kVideoPayloadType, &codec, &data), nullptr);
    ASSERT_EQ(KemClientMediaSessionGetDecoderPlugIn(s, KemMediaTypeVideo, kVideoPayloadType, &codec, &data),
              KemClientTestDecoderPlugIn());
    EXPECT_EQ(data, &a->videoDecoder);
    KemMediaDestruct(&codec);
    ASSERT_TRUE(Connect(a, b));

    ASSERT_EQ(KemClientMediaSessionGetEncoderPlugIn(s, KemMediaTypeVideo, kVideoPayloadType, &codec, &data),
              KemClientTestEncoderPlugIn());
    EXPECT_EQ(data, &a->videoEncoder);
    EXPECT_STREQ(KemStringGetCStr(&codec.name), kVideoCodec);
    KemMediaDestruct(&codec);
    kem_rtp_test::LogCapture logs;
    EXPECT_EQ(KemClientMediaSessionGetEncoderPlugIn(s, KemMediaTypeVideo, 111, &codec, &data), nullptr);
    EXPECT_TRUE(logs.Contains("Payload type 111 not registered"));
    EXPECT_EQ(KemClientMediaSessionGetEncoderPlugIn(s, KemMediaTypeAudio, 0, &codec, &data), nullptr);
    // The registry itself: exact names, entries created only on request.
    EXPECT_NE(KemClientMediaSessionFindPlugIn(s, "PCMU", false), nullptr);
    EXPECT_EQ(KemClientMediaSessionFindPlugIn(s, "pcmu", false), nullptr);
    EXPECT_EQ(KemClientMediaSessionGetEncoderPlugInByMimeType(s, kVideoCodec, &data), KemClientTestEncoderPlugIn());
}
} // namespace
