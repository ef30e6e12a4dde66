/*
 * Builds the Opus, Speex, PCMU and RED encoders and decoders with an allocator that fails at one
 * chosen allocation, and checks that a failed construction leaves no block behind. Each case pairs
 * a rate and channel count with a function that constructs the object, releases it and tells
 * whether construction worked. The test moves the failure one allocation further each round until
 * the object gets built. The RED cases get their inner codec from local resolvers, which answer
 * PCMU for whatever payload type is asked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "KemAudioPlugInTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace kem_audio_plugin_test;

namespace
{

// The media is constructed for the caller and allocates from Alloc(), not from the failing
// allocator, so its own allocations do not shift the count.
const KemEncoderPlugIn* ResolvePcmuEncoder(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    KemMediaConstruct(media, payloadType, "PCMU", Alloc());
    media->clockRate = 8000;
    *data = nullptr;
    return KemPcmuEncoderPlugInGetOps();
}
const KemDecoderPlugIn* ResolvePcmuDecoder(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    KemMediaConstruct(media, payloadType, "PCMU", Alloc());
    media->clockRate = 8000;
    *data = nullptr;
    return KemPcmuDecoderPlugInGetOps();
}

// Every allocation of a construct path failing in turn: each failure returns null and leaves
// nothing behind, and the object built at last is released without a trace.
TEST(KemAudioPlugInConstruct, EveryFailingAllocationUnwindsCleanly)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        uint32_t channels;
        // Builds the object and releases it; false when the construction failed.
        std::function<bool(const KemMedia*, KemAllocator*)> build;
    };
    KemMediaSource source{};
    // Wraps an ops table into a build function. The table pointer is captured by value because the
    // parameter is gone when the function runs; source is captured by reference and outlives the
    // cases.
    auto decoder = [&](const KemDecoderPlugIn* ops)
    {
        return [&source, ops](const KemMedia* media, KemAllocator* a)
        {
            KemDecoderPlugInBase* d = ops->construct(&source, media, nullptr, nullptr, a);
            if (d)
                KemDecoderPlugInRelease(d);
            return d != nullptr;
        };
    };
    auto encoder = [&](const KemEncoderPlugIn* ops)
    {
        return [&source, ops](const KemMedia* media, KemAllocator* a)
        {
            KemEncoderPlugInBase* e = ops->construct(&source, media, nullptr, nullptr, a);
            if (e)
                KemEncoderPlugInRelease(e);
            return e != nullptr;
        };
    };
    // The Speex decoder case is stereo so that the allocation of the stereo state is among those
    // made to fail.
    const Case cases[] = {
        {"opus decoder", 48000, 2, decoder(KemOpusDecoderPlugInGetOps())},
        {"opus encoder", 48000, 2, encoder(KemOpusEncoderPlugInGetOps())},
        {"speex decoder", 32000, 2, decoder(KemSpeexDecoderPlugInGetOps())},
        {"speex encoder", 16000, 1, encoder(KemSpeexEncoderPlugInGetOps())},
        {"pcmu decoder", 8000, 1, decoder(KemPcmuDecoderPlugInGetOps())},
        {"pcmu encoder", 8000, 1, encoder(KemPcmuEncoderPlugInGetOps())},
        {"red encoder", 8000, 1,
         [&source](const KemMedia* media, KemAllocator* a)
         {
             KemEncoderPlugInBase* e =
                 KemRedEncoderPlugInConstructWith(&source, media, nullptr, nullptr, a, ResolvePcmuEncoder, nullptr);
             if (e)
                 KemEncoderPlugInRelease(e);
             return e != nullptr;
         }},
        {"red decoder", 8000, 1,
         [&source](const KemMedia* media, KemAllocator* a)
         {
             KemDecoderPlugInBase* d =
                 KemRedDecoderPlugInConstructWith(&source, media, nullptr, nullptr, a, ResolvePcmuDecoder, nullptr);
             if (d)
                 KemDecoderPlugInRelease(d);
             return d != nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KemMedia media;
        // Uses the ordinary allocator: only the constructor under test should meet the failures.
        KemMediaConstruct(&media, 96, "X", Alloc());
        media.clockRate = c.rate;
        media.channels = c.channels;
        media.hasBindings = 1;
        for (uint32_t b : {0u, 0u})
            KemVector_KemUintPushBack(&media.bindings, &b);
        bool built = false;
        // If a constructor makes five allocations, rounds 1 to 5 each fail one of them, and round
        // 6 succeeds because its failure point is not reached. The bound of 100 ends the loop for
        // a constructor that keeps failing, which the check after it then reports.
        for (uint64_t n = 1; !built && n < 100; ++n)
        {
            // New in each round, so the count starts over and live blocks belong to this round
            // alone.
            KemTestAllocator allocator;
            allocator.FailAt(n);
            built = c.build(&media, allocator.get());
            // Holds for the successful round as well, since build has released the object by then.
            EXPECT_EQ(allocator.LiveBlocks(), 0u) << "failing allocation " << n;
            EXPECT_EQ(allocator.BadFrees(), 0u) << "failing allocation " << n;
        }
        EXPECT_TRUE(built);
        KemMediaDestruct(&media);
    }
}

} // namespace
