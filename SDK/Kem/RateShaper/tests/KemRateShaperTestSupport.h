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
class LogRecorder
{
public:
    explicit LogRecorder(const char* categoryName)
    {
        KemLogListenerConstruct(&listener_, &OnRecord, this, KemAllocatorGetDefault());
        KemLogListenerSetCategoryLevels(&listener_, KEM_LOG_LEVEL_MASK_ALL, KemLogGetCategoryByName(categoryName));
        KemLogAddListener(&listener_);
    }
    ~LogRecorder()
    {
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(m_);
        size_t n = 0;
        for (auto& l : lines_)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_);
        lines_.clear();
    }

private:
    static void OnRecord(KemLogListener* l, const KemLogRecord* r)
    {
        auto* self = static_cast<LogRecorder*>(l->context);
        static const char* names[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};
        std::lock_guard<std::mutex> g(self->m_);
        self->lines_.push_back(std::string(r->level >= 0 && r->level < 9 ? names[r->level] : "?") + ":" + r->message);
    }
    KemLogListener listener_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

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
