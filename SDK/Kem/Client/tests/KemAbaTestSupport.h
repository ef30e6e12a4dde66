// Test parts of the bandwidth estimator and reallocation tests: a recorder of one log
// category's records as "LEVEL:message" lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

namespace aba_test
{
class LogRecorder
{
public:
    explicit LogRecorder(int category)
    {
        KemLogListenerConstruct(&listener_, &OnRecord, this, KemAllocatorGetDefault());
        KemLogListenerSetCategoryLevels(&listener_, KEM_LOG_LEVEL_MASK_ALL, category);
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
    // Lines starting with prefix ("INFO:[x]: ABA Feedback sent").
    size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(m_);
        size_t n = 0;
        for (auto& l : lines_)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto& l : lines_)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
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
} // namespace aba_test
