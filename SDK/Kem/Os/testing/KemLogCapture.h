// Test helper: collects the messages of the log records a listener configuration selects
// ("debug@KemH264SvcPace", "info@KemH264EncoderSettings"), for as long as it lives. It keeps
// the log core started meanwhile; register the category before constructing it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

class KemLogCapture
{
public:
    explicit KemLogCapture(const char* config)
    {
        KemLogInitialize();
        KemLogListenerConstruct(&listener_, &Record, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener_, config, false);
        KemLogAddListener(&listener_);
    }
    ~KemLogCapture()
    {
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
        KemLogUninitialize();
    }
    KemLogCapture(const KemLogCapture&) = delete;
    KemLogCapture& operator=(const KemLogCapture&) = delete;

    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> g(lock_);
        return messages_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        messages_.clear();
    }
    // Number of messages that contain text.
    size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const std::string& m : messages_)
            n += m.find(text) != std::string::npos;
        return n;
    }

private:
    static void Record(KemLogListener* l, const KemLogRecord* r)
    {
        KemLogCapture* self = static_cast<KemLogCapture*>(l->context);
        std::lock_guard<std::mutex> g(self->lock_);
        self->messages_.emplace_back(r->message ? r->message : "");
    }

    KemLogListener listener_;
    std::mutex lock_;
    std::vector<std::string> messages_;
};
