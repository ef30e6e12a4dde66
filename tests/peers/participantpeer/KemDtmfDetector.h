// Test support: hears the keypad's in-band tones in decoded audio, as a far end that listens
// for dialled digits would. Header-only; no test framework.
//
// The signal (16-bit, interleaved channels averaged to one) is cut into blocks of 205 samples
// at 8 kHz (25.6 ms, the same length at any rate). For each block the Goertzel filter gives the
// power at the four row (697 770 852 941 Hz) and four column (1209 1336 1477 1633 Hz)
// frequencies. A block carries a digit when the strongest row and column tone
//   - each stand 6 dB above the other three of their group,
//   - are each at least of amplitude 100 (about -50 dBFS),
//   - differ by at most 8 dB with the column weaker (normal twist) or 4 dB with it stronger
//     (reverse twist),
//   - together hold at least half the block's energy (speech and noise spread it).
// A digit is heard once two blocks in a row carry it and the one heard last is not still
// sounding; two blocks without a digit end it, so a digit pressed again after a pause is heard
// again, and a different digit that follows without a pause is heard at once.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

class KemDtmfDetector
{
  public:
    static constexpr double kRows[4] = {697, 770, 852, 941};
    static constexpr double kColumns[4] = {1209, 1336, 1477, 1633};

    // Feeds frames x channels interleaved samples at rate; returns the digits heard in them
    // (also added to heard()). A change of rate starts over.
    std::string Feed(const int16_t* samples, uint32_t frames, uint32_t channels, uint32_t rate)
    {
        std::string found;
        if (!samples || channels == 0 || rate < 4000)
            return found;
        if (rate != rate_)
        {
            rate_ = rate;
            block_.clear();
            last_ = current_ = 0;
            blockSize_ = (size_t)std::lround(rate * 205.0 / 8000.0);
        }
        for (uint32_t i = 0; i < frames; ++i)
        {
            double sum = 0;
            for (uint32_t c = 0; c < channels; ++c)
                sum += samples[(size_t)i * channels + c];
            block_.push_back(sum / channels);
            if (block_.size() < blockSize_)
                continue;
            const char d = Classify(block_, rate_);
            block_.clear();
            if (d && d == last_ && d != current_)
            {
                current_ = d;
                found += d;
            }
            else if (!d && !last_)
                current_ = 0;
            last_ = d;
        }
        heard_ += found;
        return found;
    }

    const std::string& heard() const { return heard_; }

    // The digit one block carries, 0 for none.
    static char Classify(const std::vector<double>& x, uint32_t rate)
    {
        static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
        const double n = (double)x.size();
        if (x.empty())
            return 0;
        double energy = 0;
        for (double v : x)
            energy += v * v;
        // Each tone's share of the block's energy (a sine of amplitude a: a^2 n / 2).
        double row[4], column[4];
        for (int i = 0; i < 4; ++i)
        {
            row[i] = 2 * Goertzel(x, kRows[i], rate) / n;
            column[i] = 2 * Goertzel(x, kColumns[i], rate) / n;
        }
        const int r = Strongest(row), c = Strongest(column);
        const double floor = 100.0 * 100.0 / 2 * n;
        if (r < 0 || c < 0 || row[r] < floor || column[c] < floor)
            return 0;
        if (column[c] < row[r] * std::pow(10.0, -0.8) || column[c] > row[r] * std::pow(10.0, 0.4))
            return 0;
        if (row[r] + column[c] < 0.5 * energy)
            return 0;
        return kKeys[r][c];
    }

    // The Goertzel filter's power at frequency over the block: (a n / 2)^2 for a sine of
    // amplitude a at that frequency.
    static double Goertzel(const std::vector<double>& x, double frequency, uint32_t rate)
    {
        const double k = 2 * std::cos(2 * M_PI * frequency / rate);
        double s1 = 0, s2 = 0;
        for (double v : x)
        {
            const double s = v + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    }

  private:
    // The index of the strongest of four powers when it stands 6 dB above each other, else -1.
    static int Strongest(const double (&p)[4])
    {
        int best = 0;
        for (int i = 1; i < 4; ++i)
            if (p[i] > p[best])
                best = i;
        for (int i = 0; i < 4; ++i)
            if (i != best && p[i] * 4 > p[best])
                return -1;
        return best;
    }

    uint32_t rate_ = 0;
    size_t blockSize_ = 0;
    std::vector<double> block_;
    char last_ = 0, current_ = 0;
    std::string heard_;
};
