/*
 * Checks the real FFT against known spectra, against FFTW and against itself across instruction
 * tiers, and checks how it handles refused lengths and failing allocations. N real samples become
 * N floats in a packed order: X(0) first, then the real and imaginary parts of X(1) to X(N/2-1) in
 * pairs, and X(N/2) last. The Fft helper holds a transform with its own allocator and looks for
 * leaks when it ends, while ErrorCapture collects logged errors during its lifetime. Forward
 * scaling decides which direction carries the factor 1/N, so expected values depend on it.
 */
#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioRFFT.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Gathers the error messages logged while it is alive. The listener keeps a pointer to this object
// as its context, so an instance must stay at its address until its destructor has removed the
// listener.
struct ErrorCapture
{
    KemLogListener listener;
    std::vector<std::string> messages;
    ErrorCapture()
    {
        KemLogListenerConstruct(&listener, &Record, this, KemAllocatorGetDefault());
        // The filter is set before the listener is added, so that unrelated messages do not upset
        // the counts the tests compare.
        KemLogListenerApplyConfig(&listener, "error@KemAudioRfft", false);
        KemLogAddListener(&listener);
    }
    ~ErrorCapture()
    {
        // Removal comes first, so that the log no longer refers to the listener when it is
        // destructed.
        KemLogRemoveListener(&listener);
        KemLogListenerDestruct(&listener);
    }
    static void Record(KemLogListener* l, const KemLogRecord* r)
    {
        // The text is copied into a string, so it can be examined after the record is gone.
        static_cast<ErrorCapture*>(l->context)->messages.emplace_back(r->message);
    }
};

// Ties a transform to an allocator of its own. gtest's ASSERT macros return from the function and
// do not compile in a constructor or destructor, so both use EXPECT; a failed construction is
// reported, but the test goes on.
struct Fft
{
    KemTestAllocator alloc;
    KemAudioRFFT fft;
    Fft(uint32_t n, bool forwardScaling)
    {
        EXPECT_NE(KemAudioRFFTConstruct(&fft, n, alloc.get()), nullptr);
        KemAudioRFFTSetForwardScaling(&fft, forwardScaling);
    }
    ~Fft()
    {
        // Destruct has to precede the count, which would otherwise still include the transform's
        // own blocks.
        KemAudioRFFTDestruct(&fft);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
};

TEST(KemAudioRFFT, RefusedLengthsLogTheirTexts)
{
    ASSERT_TRUE(KemAudioInitialize());
    // 1 is itself a power of two, so the minimum is a rule of its own; 8192 is one as well and is
    // refused for its size.
    struct Case
    {
        uint32_t n;
        const char* text;
    } cases[] = {{0, "input length should be at least 2"},
                 {1, "input length should be at least 2"},
                 {3, "input length should be a power of 2"},
                 {4192, "input length should be a power of 2"},
                 {8192, "input length should be less than or equal to 4192"}};
    KemTestAllocator alloc;
    for (const Case& c : cases)
    {
        ErrorCapture capture;
        KemAudioRFFT fft;
        // Filling the object with a nonzero pattern proves that the zero length and null pointer
        // seen below were written by the failing constructor.
        memset(&fft, 0x5A, sizeof(fft));
        EXPECT_EQ(KemAudioRFFTConstruct(&fft, c.n, alloc.get()), nullptr) << c.n;
        EXPECT_EQ(fft.length, 0u);
        EXPECT_EQ(fft.bitReversal, nullptr);
        ASSERT_EQ(capture.messages.size(), 1u) << c.n;
        EXPECT_NE(capture.messages[0].find(c.text), std::string::npos) << capture.messages[0];
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);

    {
        Fft ok(4096, false);
        std::vector<float> in(4096, 1.0f), out(4096, 7.0f);
        // Created after the transform, so the two messages counted below come from the two
        // mismatched calls. The 7s in out show that a refused call writes no output.
        ErrorCapture capture;
        EXPECT_FALSE(KemAudioRFFTForwardTransform(&ok.fft, in.data(), 2048, out.data()));
        EXPECT_FALSE(KemAudioRFFTInverseTransform(&ok.fft, in.data(), 8192, out.data()));
        EXPECT_EQ(out, std::vector<float>(4096, 7.0f));
        ASSERT_EQ(capture.messages.size(), 2u);
        EXPECT_NE(capture.messages[1].find("input length and fft length don't match."), std::string::npos);
    }
    KemAudioUninitialize();
}

TEST(KemAudioRFFT, KnownSpectra)
{
    // With forward scaling the forward result is as listed; without, N times it.
    for (uint32_t n : {2u, 4u, 8u, 16u, 64u, 512u})
        for (bool scaled : {true, false})
        {
            Fft f(n, scaled);
            // The unscaled forward transform is a plain sum, so n ones give X(0) = n; with scaling
            // the result is divided by n and X(0) = 1.
            const float gain = scaled ? 1.0f : (float)n;
            std::vector<float> in(n), out(n), want(n);
            // A failing ASSERT leaves just this lambda, so the test goes on with the next signal.
            // The tolerance grows with n, from 2e-5 at 2 to about 5e-3 at 512.
            auto check = [&](const char* what) {
                ASSERT_TRUE(KemAudioRFFTForwardTransform(&f.fft, in.data(), n, out.data()));
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_NEAR(out[i], want[i] * gain, 1e-5 * n) << what << " n=" << n << " i=" << i;
            };
            std::fill(in.begin(), in.end(), 1.0f);
            std::fill(want.begin(), want.end(), 0.0f);
            want[0] = 1;
            check("ones");
            for (uint32_t i = 0; i < n; ++i)
                in[i] = i & 1 ? -1.0f : 1.0f;
            std::fill(want.begin(), want.end(), 0.0f);
            // A sign change at every sample is the highest frequency, N/2, whose real value sits
            // in the last slot.
            want[n - 1] = 1;
            check("alternating");
            // Bins 0 and N/2 were covered above. For n = 2 nothing lies between them and the loop
            // is empty; above 16, steps of 7 save time, so n = 64 tries k = 1, 8, 15, 22 and 29.
            for (uint32_t k = 1; k < n / 2; k += (n > 16 ? 7 : 1))
            {
                for (uint32_t i = 0; i < n; ++i)
                    in[i] = (float)std::cos(2 * M_PI * k * i / n);
                std::fill(want.begin(), want.end(), 0.0f);
                // A real cosine splits evenly between bins k and N-k, and just k is stored, which
                // gives 0.5. With n = 8 and k = 3 it lands in slot 5.
                want[2 * k - 1] = 0.5f;
                check("cosine");
                for (uint32_t i = 0; i < n; ++i)
                    in[i] = (float)std::sin(2 * M_PI * k * i / n);
                std::fill(want.begin(), want.end(), 0.0f);
                // A sine shows up in the imaginary part, one slot after the real one. It is
                // negative because the forward transform uses the negative exponent.
                want[2 * k] = -0.5f;
                check("sine");
            }
            // Only X(0) = 1: the inverse gives 1 everywhere when scaled forward, 1/N otherwise.
            std::vector<float> spec(n, 0.0f);
            spec[0] = 1.0f;
            ASSERT_TRUE(KemAudioRFFTInverseTransform(&f.fft, spec.data(), n, out.data()));
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_NEAR(out[i], scaled ? 1.0f : 1.0f / n, 1e-6) << n;
        }
}

TEST(KemAudioRFFT, MatchesFftwAndRoundTripsInPlace)
{
    std::mt19937 rng(108);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (uint32_t n = 2; n <= 4096; n *= 2)
    {
        std::vector<float> x(n);
        for (auto& v : x)
            v = dist(rng);
        float* fin = fftwf_alloc_real(n);
        fftwf_complex* fout = fftwf_alloc_complex(n / 2 + 1);
        // FFTW_ESTIMATE plans without touching the arrays. The inverse plan further down relies on
        // this, as fout already holds the spectrum by then and a measuring flag would overwrite
        // it.
        fftwf_plan plan = fftwf_plan_dft_r2c_1d((int)n, fin, fout, FFTW_ESTIMATE);
        std::copy(x.begin(), x.end(), fin);
        fftwf_execute(plan);
        std::vector<float> want(n);
        // For real input the imaginary parts of bins 0 and N/2 are zero, which lets N/2 + 1 bins
        // fit into N floats. For n = 8 the order is X0, Re X1, Im X1, Re X2, Im X2, Re X3, Im X3,
        // X4; for n = 2 it is X0, X1.
        want[0] = fout[0][0];
        want[n - 1] = fout[n / 2][0];
        for (uint32_t k = 1; k < n / 2; ++k)
        {
            want[2 * k - 1] = fout[k][0];
            want[2 * k] = fout[k][1];
        }
        // Unscaled bins grow with n, so errors are judged relative to the largest one and not by a
        // fixed limit.
        float largest = 0;
        for (float v : want)
            largest = std::max(largest, std::fabs(v));

        Fft f(n, false);
        std::vector<float> out(n);
        ASSERT_TRUE(KemAudioRFFTForwardTransform(&f.fft, x.data(), n, out.data()));
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(out[i], want[i], 1e-5 * largest) << "n=" << n << " i=" << i;

        // The inverse against FFTW's c2r (unnormalised, so ours without forward scaling times N).
        fftwf_plan back = fftwf_plan_dft_c2r_1d((int)n, fout, fin, FFTW_ESTIMATE);
        // A c2r run may destroy its input, and this one overwrites fin; the spectrum lives on in
        // want and the signal in x.
        fftwf_execute(back);
        std::vector<float> inv(n);
        ASSERT_TRUE(KemAudioRFFTInverseTransform(&f.fft, want.data(), n, inv.data()));
        float peak = 0;
        for (uint32_t i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(fin[i]));
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(inv[i] * n, fin[i], 1e-5 * peak) << "inverse n=" << n << " i=" << i;
        fftwf_destroy_plan(plan);
        fftwf_destroy_plan(back);
        fftwf_free(fin);
        fftwf_free(fout);

        // Forward then inverse in one array, in both scaling modes.
        for (uint8_t scaled : {0, 1})
        {
            // Both directions must run in the same mode, since one of them applies the factor 1/N;
            // switching between the two calls would leave the result wrong by a factor of N.
            KemAudioRFFTSetForwardScaling(&f.fft, scaled);
            std::vector<float> y = x;
            ASSERT_TRUE(KemAudioRFFTForwardTransform(&f.fft, y.data(), n, y.data()));
            std::vector<float> separate(n);
            ASSERT_TRUE(KemAudioRFFTForwardTransform(&f.fft, x.data(), n, separate.data()));
            // This is exact equality, not nearness: working in place must not change a single
            // value.
            ASSERT_EQ(y, separate);
            ASSERT_TRUE(KemAudioRFFTInverseTransform(&f.fft, y.data(), n, y.data()));
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_NEAR(y[i], x[i], 1e-5) << "round trip n=" << n;
        }
    }
    // FFTW's cleanup makes any remaining plan unusable, so it comes after the last plan is
    // destroyed.
    fftwf_cleanup();
}

// Every tier of instructions the processor has must give the portable transforms' bits exactly
// (the echo suppressor's output is compared bit for bit across them), at every length, in both
// scaling modes, for random values and for frames padded with zeros as the analyses give them.
TEST(KemAudioRFFT, EveryTierGivesThePortableBits)
{
    std::mt19937 rng(71);
    std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
    for (uint32_t n = 2; n <= 4096; n *= 2)
        for (uint8_t scaled : {0, 1})
            for (bool padded : {false, true})
            {
                Fft f(n, scaled);
                std::vector<float> x(n, 0.0f);
                // The division is in integers: n = 512 gives 320 random values and 192 zeros, and
                // n = 2 gives one of each.
                for (uint32_t i = 0; i < (padded ? n * 5 / 8 : n); ++i)
                    x[i] = dist(rng);
                std::vector<float> portable(n), backPortable(n);
                ASSERT_TRUE(KemAudioRFFTForwardTransformAtTier(&f.fft, x.data(), n, portable.data(), 0));
                // The portable spectrum also feeds the inverse of the other tiers, so a difference
                // there belongs to the inverse and is not carried over from the forward pass.
                ASSERT_TRUE(KemAudioRFFTInverseTransformAtTier(&f.fft, portable.data(), n, backPortable.data(), 0));
                for (int tier = 1; tier <= 2; ++tier)
                {
                    std::vector<float> out(n), back(n);
                    // A refusal is taken to mean that the processor lacks the tier, so on such a
                    // machine the test passes without having compared it.
                    if (!KemAudioRFFTForwardTransformAtTier(&f.fft, x.data(), n, out.data(), tier))
                        continue; // not on this processor
                    // memcmp is stricter than comparing floats, as it tells +0 from -0.
                    ASSERT_EQ(memcmp(out.data(), portable.data(), n * sizeof(float)), 0) << n << " tier " << tier;
                    ASSERT_TRUE(KemAudioRFFTInverseTransformAtTier(&f.fft, portable.data(), n, back.data(), tier));
                    ASSERT_EQ(memcmp(back.data(), backPortable.data(), n * sizeof(float)), 0)
                        << "inverse " << n << " tier " << tier;
                }
                // The plain transforms are one of the tiers.
                std::vector<float> plain(n);
                ASSERT_TRUE(KemAudioRFFTForwardTransform(&f.fft, x.data(), n, plain.data()));
                ASSERT_EQ(memcmp(plain.data(), portable.data(), n * sizeof(float)), 0) << n;
            }
    // A tier that does not exist is refused.
    Fft f(8, false);
    std::vector<float> x(8, 1.0f), y(8, 5.0f);
    // y keeps its 5s, so an unknown tier must be refused before any output is written.
    EXPECT_FALSE(KemAudioRFFTForwardTransformAtTier(&f.fft, x.data(), 8, y.data(), 3));
    EXPECT_EQ(y, std::vector<float>(8, 5.0f));
}

TEST(KemAudioRFFT, EveryAllocationFailureLeavesNothing)
{
    // Round k lets the kth allocation fail, so the steps of construction fail in turn. The first k
    // beyond the number of allocations gets a working transform and ends the loop.
    for (uint64_t k = 1;; ++k)
    {
        KemTestAllocator alloc;
        alloc.FailAt(k);
        KemAudioRFFT fft;
        KemAudioRFFT* p = KemAudioRFFTConstruct(&fft, 64, alloc.get());
        if (!p)
        {
            // No Destruct is called on this path: a failed construction has to return its own
            // blocks, and it leaves length 0.
            EXPECT_EQ(fft.length, 0u);
            EXPECT_EQ(alloc.LiveBlocks(), 0u) << k;
            ASSERT_LT(k, 100u);
            continue;
        }
        // Counted after construction, to show that the transforms themselves allocate nothing and
        // so cannot fail for lack of memory.
        const uint64_t before = alloc.Allocations();
        std::vector<float> x(64, 0.25f), y(64);
        EXPECT_TRUE(KemAudioRFFTForwardTransform(&fft, x.data(), 64, y.data()));
        EXPECT_TRUE(KemAudioRFFTInverseTransform(&fft, y.data(), 64, x.data()));
        EXPECT_EQ(alloc.Allocations(), before);
        KemAudioRFFTDestruct(&fft);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
        break;
    }
}
} // namespace
