// Shared fixture parts of the media measurement tests: the core and the module started once
// per process, a log recorder for one category, and the module's clock set to a virtual one.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaper.h"

namespace rate_shaper_test
{
class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRateShaperInitialize());
    }
    void TearDown() override
    {
        KemRateShaperUninitialize();
        KemOsUninitialize();
    }
};

// Every record of one category, at every level, as "LEVEL:message" lines.
using LogRecorder = ::KemLogRecorder;

// The module reads "now" from this virtual clock while the object lives.
class VirtualNow
{
public:
    VirtualNow() { KemRateShaperSetClock(clock_.clock()); }
    ~VirtualNow() { KemRateShaperSetClock(nullptr); }
    KemVirtualClock& clock() { return clock_; }
    KemTime Now() const { return clock_.Now(); }
    void Advance(KemTime d) { clock_.Advance(d); }

private:
    KemVirtualClock clock_;
};
} // namespace rate_shaper_test
