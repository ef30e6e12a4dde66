// Test helper: collects the messages of the log records a listener configuration selects
// ("all", "debug@KemH264SvcPace", "info@KemH264EncoderSettings"), from every thread, for as
// long as it lives. It keeps the log core started meanwhile; register a category before
// naming it in the configuration.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

namespace kem_test
{

// A plain heap allocator for the listeners of tests: the library's default one is torn down
// whenever a test stops the last user of the core, and a listener may outlive that.
inline KemAllocator* KemLogTestAllocator()
{
    static KemAllocator allocator = [] {
        KemAllocator a;
        KemAllocatorConstruct(
            &a, [](KemAllocator*, uint32_t size) -> void* { return malloc(size); },
            [](KemAllocator*, void* block, uint32_t) { free(block); }, UINT32_MAX, nullptr);
        return a;
    }();
    return &allocator;
}

class KemLogCapture
{
public:
    explicit KemLogCapture(const char* config = "all")
    {
        KemLogInitialize();
        KemLogListenerConstruct(&listener_, &OnRecord, this, KemLogTestAllocator());
        KemLogListenerApplyConfig(&listener_, config, false);
        KemLogAddListener(&listener_);
    }
    ~KemLogCapture()
    {
        KemLogRemoveListener(&listener_);
        // A failed test shows what the code logged meanwhile: often the only word on why.
        if (::testing::Test::HasFailure())
        {
            std::lock_guard<std::mutex> hold(*lock_);
            const size_t from = lines_.size() > kShownOnFailure ? lines_.size() - kShownOnFailure : 0;
            fprintf(stderr, "--- the last %zu of %zu log records the test collected:\n", lines_.size() - from,
                    lines_.size());
            for (size_t i = from; i < lines_.size(); ++i)
                fprintf(stderr, "  %s\n", lines_[i].c_str());
        }
        KemLogListenerDestruct(&listener_);
        KemLogUninitialize();
    }
    KemLogCapture(const KemLogCapture&) = delete;
    KemLogCapture& operator=(const KemLogCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(*lock_);
        return lines_;
    }
    // The records that hold the text.
    std::vector<std::string> Containing(const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    size_t Count(const std::string& text) { return Containing(text).size(); }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(*lock_);
        lines_.clear();
    }

private:
    static constexpr size_t kShownOnFailure = 150;

    static void OnRecord(KemLogListener* listener, const KemLogRecord* record)
    {
        KemLogCapture* self = static_cast<KemLogCapture*>(listener->context);
        std::lock_guard<std::mutex> hold(*self->lock_);
        self->lines_.push_back(record->message ? record->message : "");
    }

    KemLogListener listener_{};
    // On the heap: a capture usually lives on a test's stack, and ThreadSanitizer only learns
    // that a mutex is gone when its memory is freed, so a later lock at the same stack address
    // would be taken for this one and make up lock-order cycles.
    std::unique_ptr<std::mutex> lock_{new std::mutex};
    std::vector<std::string> lines_;
};

} // namespace kem_test
