// Timing shared by the benchmarks: the wall time per iteration of a run, and ratios against
// a reference library taken from interleaved batches, so that a change of machine load
// while the program runs falls on both sides of a ratio instead of on one of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Wall time per iteration of a run, measured from its first iteration (Tick at the top of
// the loop body) to the call of PerIteration.
struct KemBenchLoopClock
{
    std::chrono::steady_clock::time_point start;
    bool started = false;
    void Tick()
    {
        if (!started)
        {
            start = std::chrono::steady_clock::now();
            started = true;
        }
    }
    double PerIteration(const benchmark::State& state) const
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return state.iterations() ? seconds / (double)state.iterations() : 0;
    }
};

// Seconds one call of f takes on the wall clock.
template <class F> double KemBenchSeconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A ratio over rounds: the median and the first and third quartiles.
struct KemBenchRatio
{
    double median = 0, low = 0, high = 0;
    int rounds = 0;
};

// The median and quartiles of the ratios of rounds measured elsewhere (one ratio per round).
inline KemBenchRatio KemBenchRatioOf(std::vector<double> ratios)
{
    KemBenchRatio r;
    r.rounds = (int)ratios.size();
    if (ratios.empty())
        return r;
    std::sort(ratios.begin(), ratios.end());
    auto at = [&](double q) { return ratios[(size_t)(q * (double)(ratios.size() - 1) + 0.5)]; };
    r.median = at(0.5);
    r.low = at(0.25);
    r.high = at(0.75);
    return r;
}

// Runs rounds of batches of the reference and of ours, alternating which goes first; each
// callable does one batch of its work and returns the seconds it measured (for work that
// needs no set-up inside the batch, KemBenchSeconds around it). In a round each side runs
// `repeats` batches, interleaved, and keeps its fastest, so that a burst of load from other
// programs that hits one batch does not make the round's ratio; each round gives one ratio,
// ours / reference (above 1: ours is slower). One warm-up batch of each is not counted.
// beforeRound, when given, runs before the warm-up and before each round outside the clock:
// sides that it makes anew there (fresh buffers at other addresses) keep one placement in
// memory from deciding the ratio of a whole run.
template <class Reference, class Ours>
KemBenchRatio KemBenchInterleavedRatio(int rounds, Reference&& reference, Ours&& ours, int repeats = 3,
                                       const std::function<void()>& beforeRound = nullptr)
{
    if (beforeRound)
        beforeRound();
    (void)reference();
    (void)ours();
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i)
    {
        if (beforeRound && i > 0)
            beforeRound();
        double theirs = 0, mine = 0;
        for (int k = 0; k < repeats; ++k)
        {
            double a, b;
            if ((i + k) % 2)
            {
                b = ours();
                a = reference();
            }
            else
            {
                a = reference();
                b = ours();
            }
            theirs = k == 0 ? a : std::min(theirs, a);
            mine = k == 0 ? b : std::min(mine, b);
        }
        if (theirs > 0 && mine > 0)
            ratios.push_back(mine / theirs);
    }
    return KemBenchRatioOf(std::move(ratios));
}

// The ratio as counters of the run: name (the median), name_q1 and name_q3 (its spread).
// invert reports reference / ours instead (above 1: ours is faster).
inline void KemBenchReportRatio(benchmark::State& state, const std::string& name, const KemBenchRatio& r,
                                bool invert = false)
{
    if (r.rounds == 0)
    {
        state.SkipWithError("no ratio measured");
        return;
    }
    auto v = [&](double x) { return invert ? 1 / x : x; };
    state.counters[name] = v(r.median);
    state.counters[name + "_q1"] = invert ? v(r.high) : v(r.low);
    state.counters[name + "_q3"] = invert ? v(r.low) : v(r.high);
}
