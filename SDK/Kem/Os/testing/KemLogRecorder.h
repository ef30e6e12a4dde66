// Test support: every record of one log category, at every level, kept as "LEVEL:message"
// lines while the recorder lives. Records may come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

class KemLogRecorder
{
public:
    explicit KemLogRecorder(int category)
    {
        KemLogListenerConstruct(&listener_, &OnRecord, this, KemAllocatorGetDefault());
        KemLogListenerSetCategoryLevels(&listener_, KEM_LOG_LEVEL_MASK_ALL, category);
        KemLogAddListener(&listener_);
    }
    explicit KemLogRecorder(const char* categoryName) : KemLogRecorder(KemLogGetCategoryByName(categoryName)) {}
    ~KemLogRecorder()
    {
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
    }
    KemLogRecorder(const KemLogRecorder&) = delete;
    KemLogRecorder& operator=(const KemLogRecorder&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    // Lines starting with prefix (a whole line counts too).
    size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(m_);
        size_t n = 0;
        for (auto& l : lines_)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // A line holding text ("WARNING:Huge timestamp jump", or a whole line).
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
        auto* self = static_cast<KemLogRecorder*>(l->context);
        static const char* names[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};
        std::lock_guard<std::mutex> g(self->m_);
        self->lines_.push_back(std::string(r->level >= 0 && r->level < 9 ? names[r->level] : "?") + ":" + r->message);
    }
    KemLogListener listener_;
    std::mutex m_;
    std::vector<std::string> lines_;
};
