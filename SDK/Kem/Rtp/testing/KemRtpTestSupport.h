// Small helpers of the RTP and RTCP tests, the peer tests and the benchmark: hex texts to
// bytes and back, and a packet that owns its KemString output.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

#include <mutex>
#include <vector>

#include "Os/KemLogListener.h"
#include "Os/KemString.h"

namespace kem_rtp_test
{

// "80 C9 00 01" (spaces and line breaks ignored) to bytes.
inline std::string Hex(const std::string& text)
{
    std::string out;
    int high = -1;
    for (char c : text)
    {
        if (!isxdigit((unsigned char)c))
            continue;
        const int v = isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10);
        if (high < 0)
            high = v;
        else
        {
            out.push_back((char)(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i)
            out.push_back(' ');
        out.push_back(digits[(uint8_t)bytes[i] >> 4]);
        out.push_back(digits[(uint8_t)bytes[i] & 15]);
    }
    return out;
}

inline std::string Of(const KemString* s) { return std::string(KemStringGetCStr(s), KemStringGetLength(s)); }

// Collects every log record (all levels, all categories) while it lives; the core must be up.
class LogCapture
{
public:
    LogCapture()
    {
        KemLogListenerConstruct(&listener_, &Callback, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener_, "all@all", false);
        KemLogAddListener(&listener_);
    }
    ~LogCapture()
    {
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
    }
    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& m : messages_)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void Callback(KemLogListener* l, const KemLogRecord* r)
    {
        auto* self = static_cast<LogCapture*>(l->context);
        std::lock_guard<std::mutex> g(self->lock_);
        self->messages_.push_back(r->message ? r->message : "");
    }
    KemLogListener listener_;
    std::mutex lock_;
    std::vector<std::string> messages_;
};

} // namespace kem_rtp_test
