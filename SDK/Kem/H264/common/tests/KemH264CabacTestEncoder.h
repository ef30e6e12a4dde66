// A CABAC encoder for the tests, written from the standard's encoding process (9.3.4): it
// produces the bins the decoder's binarisation readers must read back, with the same context
// table and initialisation, so that a reader that takes a wrong context, a wrong bin order or a
// wrong binarisation desynchronises at once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "H264/common/KemH264Cabac.h"

class TestCabacEncoder
{
public:
    TestCabacEncoder(uint32_t sliceType, int32_t qp, uint32_t idc)
    {
        KemH264CabacInitContexts(contexts, sliceType, qp, idc);
    }

    void Decision(uint32_t ctx, uint32_t bin)
    {
        KemH264CabacContext& c = contexts[ctx];
        uint32_t lps = RangeLps(c.state, (range_ >> 6) & 3);
        range_ -= lps;
        if (bin != c.mps)
        {
            low_ += range_;
            range_ = lps;
            if (c.state == 0)
                c.mps ^= 1;
            c.state = TransLps(c.state);
        }
        else if (c.state < 62)
        {
            ++c.state;
        }
        Renorm();
    }
    void Bypass(uint32_t bin)
    {
        low_ <<= 1;
        if (bin)
            low_ += range_;
        if (low_ >= 1024)
        {
            PutBit(1);
            low_ -= 1024;
        }
        else if (low_ < 512)
        {
            PutBit(0);
        }
        else
        {
            low_ -= 512;
            Outstanding();
        }
    }
    void Terminate(uint32_t bin)
    {
        range_ -= 2;
        if (bin)
        {
            low_ += range_;
            Flush();
        }
        else
        {
            Renorm();
        }
    }
    // Bits for raw data (I_PCM samples) after a terminating 1, which leaves the writer aligned
    // to nothing: pads to the byte boundary with zeros first, then restarts the engine.
    void RawByteAligned(const std::vector<uint8_t>& bytes)
    {
        while (bits_.size() % 8)
            bits_.push_back(0);
        for (uint8_t b : bytes)
            for (int i = 7; i >= 0; --i)
                bits_.push_back((b >> i) & 1);
        range_ = 510;
        low_ = 0;
        outstanding_ = 0;
        first_ = true;
    }
    // Stop bit (already written by the terminating flush) and alignment.
    std::vector<uint8_t> Finish()
    {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        return out;
    }
    size_t BitCount() const { return bits_.size(); }
    // The longest run of outstanding bits so far.
    uint32_t MaxOutstanding() const { return maxOutstanding_; }

    // Binarisations, mirrors of the readers.
    void Unary(uint32_t firstCtx, uint32_t restCtx, uint32_t secondCtx, uint32_t value)
    {
        Decision(firstCtx, value > 0);
        for (uint32_t i = 1; i <= value && value > 0; ++i)
            Decision(i == 1 ? secondCtx : restCtx, i < value);
    }
    void ExpGolombBypass(uint32_t value, uint32_t k)
    {
        while (value >= (1u << k))
        {
            Bypass(1);
            value -= 1u << k;
            ++k;
        }
        Bypass(0);
        while (k-- > 0)
            Bypass((value >> k) & 1);
    }
    void Mvd(uint32_t base, uint32_t inc, int32_t mvd)
    {
        static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
        uint32_t a = (uint32_t)std::abs(mvd);
        uint32_t prefix = a < 9 ? a : 9;
        for (uint32_t i = 0; i < prefix; ++i)
            Decision(base + (i == 0 ? inc : kPrefixCtx[i]), 1);
        if (prefix < 9)
            Decision(base + (prefix == 0 ? inc : kPrefixCtx[prefix]), 0);
        else
            ExpGolombBypass(a - 9, 3);
        if (a)
            Bypass(mvd < 0);
    }

    KemH264CabacContext contexts[KemH264CabacContextCount];

private:
    static uint32_t RangeLps(uint32_t state, uint32_t q) { return KemH264CabacRangeLps[state][q]; }
    static uint32_t TransLps(uint32_t state) { return KemH264CabacTransLps[state]; }

    void Renorm()
    {
        while (range_ < 256)
        {
            if (low_ < 256)
                PutBit(0);
            else if (low_ >= 512)
            {
                low_ -= 512;
                PutBit(1);
            }
            else
            {
                low_ -= 256;
                Outstanding();
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void Outstanding()
    {
        if (++outstanding_ > maxOutstanding_)
            maxOutstanding_ = outstanding_;
    }
    void PutBit(uint32_t b)
    {
        if (first_)
            first_ = false;
        else
            bits_.push_back((uint8_t)b);
        for (; outstanding_ > 0; --outstanding_)
            bits_.push_back((uint8_t)(1 - b));
    }
    void Flush()
    {
        range_ = 2;
        Renorm();
        PutBit((low_ >> 9) & 1);
        bits_.push_back((low_ >> 8) & 1);
        bits_.push_back(1);
    }

    uint32_t range_ = 510;
    uint32_t low_ = 0;
    uint32_t outstanding_ = 0;
    uint32_t maxOutstanding_ = 0;
    bool first_ = true;
    std::vector<uint8_t> bits_;
};
