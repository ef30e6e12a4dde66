// KemLogSecretWatch: a test environment that keeps the signalling suites honest about
// secrets in the log. For the whole run of a test program it listens to every level of
// every category (the most verbose log there is, so that every masked and unmasked path
// runs) and fails the running test when a record holds one of the keys, salts and
// passwords the signalling tests put into documents, in the form the tests write it, in
// base64 and in hexadecimal (either case).
//
// A test program installs it once, at namespace scope of one of its sources:
//     KEM_LOG_SECRET_WATCH_INSTALL();
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemLogCapture.h"
#include "Transport/KemBase64.h"

namespace kem_test
{

// The secrets of the signalling tests. base64: the test writes the secret's bytes in
// base64 (SRTP keys and salts, authentication values); else it writes the text itself.
struct KemKnownSecret
{
    const char* text;
    bool base64;
};

inline const KemKnownSecret kKemKnownSecrets[] = {
    {"c2VjcmV0", true},                 // an authentication value (authinfo)
    {"4fl6DT4Bi+DWT6MsBt5BOQ==", true}, // the RFC 3711 SRTP master key
    {"DsZ1rUmK/uu2lgs6q+Y=", true},     // and its master salt
    {"AAECAwQFBgcICQoLDA3+/w==", true}, // an SRTP master key of the translation tests
    {"IcePa55Qz7", false},              // an ICE password of the exchanges
    {"a2V5S2V5a2V5S2V5a2V5", true},     // an SRTP key of the exchanges
    {"c2FsdFNhbHRzYWx0", true},         // and its salt
};

inline std::string KemHex(const std::string& bytes, bool upper)
{
    static const char* const kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (unsigned char c : bytes)
    {
        out += kDigits[upper][c >> 4];
        out += kDigits[upper][c & 15];
    }
    return out;
}

// Every form searched for: as written, base64 or decoded bytes, and hexadecimal.
inline const std::vector<std::string>& KemLogSecretForms()
{
    static const std::vector<std::string> forms = [] {
        std::vector<std::string> v;
        for (const KemKnownSecret& s : kKemKnownSecrets)
        {
            std::string bytes = s.text;
            v.push_back(s.text);
            if (s.base64)
            {
                std::string decoded(KemBase64DecodedMaxSize((uint32_t)strlen(s.text)) + 1, '\0');
                uint32_t n = 0;
                if (KemBase64Decode(s.text, &decoded[0], &n))
                    bytes = decoded.substr(0, n);
            }
            else
            {
                std::string encoded(KemBase64EncodedSize((uint32_t)bytes.size()) + 1, '\0');
                KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &encoded[0]);
                v.push_back(encoded.c_str());
            }
            v.push_back(KemHex(bytes, false));
            v.push_back(KemHex(bytes, true));
        }
        return v;
    }();
    return forms;
}

// The first form the text holds, or null.
inline const std::string* KemLogSecretFind(const char* text)
{
    if (!text)
        return nullptr;
    for (const std::string& form : KemLogSecretForms())
        if (strstr(text, form.c_str()))
            return &form;
    return nullptr;
}

class KemLogSecretWatch : public testing::Environment
{
public:
    void SetUp() override
    {
        KemLogSecretForms(); // built before any record arrives
        started_ = KemLogInitialize();
        ASSERT_TRUE(started_);
        KemLogListenerConstruct(&listener_, &OnRecord, nullptr, KemLogTestAllocator());
        ASSERT_TRUE(KemLogListenerApplyConfig(&listener_, "all", false));
        added_ = KemLogAddListener(&listener_);
        ASSERT_TRUE(added_);
        Installed() = this;
    }

    // The watch of this test program, while it runs; null otherwise.
    static KemLogSecretWatch*& Installed()
    {
        static KemLogSecretWatch* watch = nullptr;
        return watch;
    }

    // Stops (true) or resumes (false) listening.
    void Pause(bool pause)
    {
        if (pause && added_)
            added_ = !KemLogRemoveListener(&listener_);
        else if (!pause && !added_)
            added_ = KemLogAddListener(&listener_);
    }

    void TearDown() override
    {
        // The log core's own records may sit on the default allocator, which a test may
        // have stopped last: asking for it makes it usable again.
        KemAllocatorGetDefault();
        Installed() = nullptr;
        if (added_)
            KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
        if (started_)
            KemLogUninitialize();
    }

private:
    static void OnRecord(KemLogListener*, const KemLogRecord* record)
    {
        if (const std::string* form = KemLogSecretFind(record->message))
            ADD_FAILURE() << "a known secret (" << *form << ") reached the log at level "
                          << KemLogLevelGetName(record->level) << " in " << KemLogGetCategoryName(record->category)
                          << " from " << (record->file ? record->file : "?") << ":" << record->line << ": "
                          << record->message;
    }

    KemLogListener listener_{};
    bool started_ = false;
    bool added_ = false;
};

// Lifts the watch, and with it the most verbose log, while it lives: for walks that repeat
// one exchange thousands of times (each failing one allocation later), whose exchange
// other tests run under the watch in full.
class KemLogSecretWatchPause
{
public:
    KemLogSecretWatchPause()
    {
        if (KemLogSecretWatch* w = KemLogSecretWatch::Installed())
            w->Pause(true);
    }
    ~KemLogSecretWatchPause()
    {
        if (KemLogSecretWatch* w = KemLogSecretWatch::Installed())
            w->Pause(false);
    }
    KemLogSecretWatchPause(const KemLogSecretWatchPause&) = delete;
    KemLogSecretWatchPause& operator=(const KemLogSecretWatchPause&) = delete;
};

// KemLogCapture (Os/testing/KemLogCapture.h) captures every record at every level by default.

} // namespace kem_test

#define KEM_LOG_SECRET_WATCH_INSTALL()                                                                                 \
    testing::Environment* const kKemLogSecretWatchEnvironment =                                                        \
        testing::AddGlobalTestEnvironment(new kem_test::KemLogSecretWatch)
