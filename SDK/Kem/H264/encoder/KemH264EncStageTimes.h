// KemH264EncStageTimes: where a slice thread's encoding time goes, summed per stage, for the
// benchmark's time split. Compiled in and off: every hook takes a record pointer and does
// nothing but a null test when the pointer is null, which is how the encoder runs unless a
// benchmark hands its coders and writers a record. One record belongs to one thread.
#pragma once

#include <cstdint>

#include "Os/KemTime.h"

enum KemH264EncStage : uint32_t
{
    KemH264EncStagePreAnalysis,  // static-macroblock and motion pre-analysis of the source
    KemH264EncStageMotionSearch, // inter search and the partition decisions
    KemH264EncStageModeDecision, // intra decisions and the choice between intra and inter
    KemH264EncStageResidual,     // prediction, transform, quantisation, reconstruction
    KemH264EncStageEntropy,      // macroblock writing (CAVLC or CABAC) and emulation prevention
    KemH264EncStageCount
};

struct KemH264EncStageTimes
{
    uint64_t ns[KemH264EncStageCount];
};

// A stopwatch over one record: the time since it started or last switched goes to the current
// stage when it switches or ends. With a null record it never reads the clock.
class KemH264EncStageClock
{
public:
    KemH264EncStageClock(KemH264EncStageTimes* times, KemH264EncStage stage)
        : times_(times), stage_(stage), start_(times ? KemTimeGetCurrentMonotonicTime() : 0)
    {
    }
    ~KemH264EncStageClock() { Switch(stage_); }
    KemH264EncStageClock(const KemH264EncStageClock&) = delete;
    KemH264EncStageClock& operator=(const KemH264EncStageClock&) = delete;

    void Switch(KemH264EncStage next)
    {
        if (times_ == nullptr)
            return;
        const KemTime now = KemTimeGetCurrentMonotonicTime();
        times_->ns[stage_] += uint64_t(now - start_);
        start_ = now;
        stage_ = next;
    }

private:
    KemH264EncStageTimes* times_;
    KemH264EncStage stage_;
    KemTime start_;
};
