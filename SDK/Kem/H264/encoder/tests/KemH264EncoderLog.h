// Collects the encoder's log lines (status and settings categories, every level) while it lives.
#pragma once

#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

// Hooks a listener into the log on construction, and a static callback copies each delivered
// message into a vector that Has searches.
struct KemH264EncoderLog
{
    KemLogListener listener;
    std::vector<std::string> messages;
    KemH264EncoderLog()
    {
        KemLogListenerConstruct(&listener, &Record, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener, "debug@KemH264EncoderSts,debug@KemH264EncoderSettings", false);
        KemLogAddListener(&listener);
    }
    ~KemH264EncoderLog()
    {
        // Unregister first, so that the log doesn't keep a pointer to a destructed listener.
        KemLogRemoveListener(&listener);
        KemLogListenerDestruct(&listener);
    }
    // A copied listener would still carry the original object's address as its context.
    KemH264EncoderLog(const KemH264EncoderLog&) = delete;
    KemH264EncoderLog& operator=(const KemH264EncoderLog&) = delete;
    static void Record(KemLogListener* l, const KemLogRecord* r)
    {
        static_cast<KemH264EncoderLog*>(l->context)->messages.emplace_back(r->message);
    }
    // Case-sensitive, and within one message: text split across two is not found.
    bool Has(const std::string& text) const
    {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
};
