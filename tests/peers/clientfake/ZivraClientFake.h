// Control of the scripted fake of the client library (tests only).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "ZivraClient.h"

#define ZIVRA_FAKE_API __attribute__((visibility("default")))

enum ZivraClientFakeKind
{
    ZIVRA_FAKE_EVENT = 0,    // ZivraClientSendEvent
    ZIVRA_FAKE_REQUEST = 1,  // ZivraClientSendRequest (bytes before the answer)
    ZIVRA_FAKE_LOG = 2,      // ZivraClientLogGui / ZivraClientLogGuiUser (number: level; bytes: text)
    ZIVRA_FAKE_PRIVATE = 3   // the record inside a private request (number: the private request),
                             // recorded right after its ZIVRA_FAKE_REQUEST envelope
};

struct ZivraClientFakeRecord
{
    int kind;
    uint32_t number;
    std::vector<uint8_t> bytes;
    std::string thread;  // the calling thread's name (pthread)
};

struct ZivraClientFakeStart
{
    bool called = false;
    std::vector<std::string> texts;  // the start record's eight texts, in order ("" for null)
    uint32_t helperPort = 0;
    std::vector<std::string> argv;
    std::string logLevels, logDirectory, logPrefix;
    uint32_t logSize = 0;
    uint32_t guiWindow = 0;
    ZivraClientRect videoRect{};
    std::string stringDirectory;
    bool roomSystem = false;
    // The records as handed in, and what their pointers pointed at (texts with their NUL, the
    // argument vector's pointers up to its null), for readers that decode them from outside.
    std::vector<uint8_t> logRecord;
    std::vector<uint8_t> startRecord;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> memory;
};

// Answers one request: returns the result code; may write into the record.
using ZivraClientFakeAnswer = std::function<uint32_t(uint32_t request, void* param, uint32_t size)>;

// Back to the initial state: not started, no callback, no records, no script.
ZIVRA_FAKE_API void ZivraClientFakeReset();
// The GUI's log takes the levels up to highest (ZivraClientIsLogGuiOn); by default all.
ZIVRA_FAKE_API void ZivraClientFakeSetLogLevel(int highest);
// The next starts fail (true) or succeed.
ZIVRA_FAKE_API void ZivraClientFakeFailStart(bool fail);
// OUT events (number, record) the fake sends on the starting thread from inside
// ZivraClientStart, after it is started; by default OUT 200 LOGIC_STARTED without a record.
ZIVRA_FAKE_API void ZivraClientFakeSetStartEvents(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events);
// The answer of one request number (a public number, or for 199999 the private number inside).
ZIVRA_FAKE_API void ZivraClientFakeScript(uint32_t request, ZivraClientFakeAnswer answer);
// Called for every IN event after it is recorded (on the sender's thread), or cleared with null.
ZIVRA_FAKE_API void ZivraClientFakeOnEvent(std::function<void(uint32_t event, const void* param, uint32_t size)> hook);
// Sends one OUT event to the installed callback on the calling thread; false without one.
ZIVRA_FAKE_API bool ZivraClientFakeInjectOut(uint32_t event, void* param, uint32_t size);
ZIVRA_FAKE_API std::vector<ZivraClientFakeRecord> ZivraClientFakeRecords();
ZIVRA_FAKE_API ZivraClientFakeStart ZivraClientFakeStartArguments();
ZIVRA_FAKE_API int ZivraClientFakeStopCount();
