/*
 * Stands in for the client library inside tests: the exported C entry points answer from one
 * shared, mutex-guarded state that the test fills and reads through the control functions. Events,
 * requests and log lines sent to the fake become copied records, while scripted answers and hooks
 * decide what comes back. OUT events travel the other way, through the callback installed by
 * initialize or start. Events and requests are refused until a start has succeeded. Callbacks,
 * hooks and answers are copied out under the lock and run after it is released, so they may call
 * back into the fake.
 */
#include "tests/peers/clientfake/ZivraClientFake.h"

#include <pthread.h>

#include <cstring>
#include <map>
#include <mutex>

// C linkage keeps the names unmangled, and default visibility exports them even when the build
// hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The whole state of the fake. The lock is not recursive, so a function holding it must not call
// another one that takes it, such as Record.
struct Fake
{
    std::mutex lock;
    bool initialized = false;
    bool started = false;
    bool failStart = false;
    int stops = 0;
    ZivraClientOutEventCallback callback = nullptr;
    void* data = nullptr;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> startEvents{{ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED, {}}};
    std::map<uint32_t, ZivraClientFakeAnswer> script;
    std::function<void(uint32_t, const void*, uint32_t)> onEvent;
    std::vector<ZivraClientFakeRecord> records;
    ZivraClientFakeStart start;
    int obfuscation = 0;  // the log obfuscation mode last set
    int logLevel = kAllLevels;  // the highest level the GUI's log takes
    static constexpr int kAllLevels = 8;
};

// The state is built on first use, so a call made during another file's static initialization
// already finds it ready.
Fake& F()
{
    static Fake fake;
    return fake;
}

std::string ThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

std::string Text(const char* text)
{
    return text ? text : "";
}

// Copies the bytes together with the address they came from. A reader can then follow the pointer
// values in a raw record after the caller's memory is gone.
void Keep(ZivraClientFakeStart& s, const void* pointer, const void* bytes, size_t size)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    s.memory.emplace_back(uint64_t(reinterpret_cast<uintptr_t>(pointer)), std::vector<uint8_t>(b, b + size));
}

// The size includes the closing NUL: "ab" is kept as 3 bytes. A null text leaves no entry, which
// tells it apart from an empty text, kept as 1 byte.
void KeepText(ZivraClientFakeStart& s, const char* text)
{
    if (text)
        Keep(s, text, text, std::strlen(text) + 1);
}

// Takes the lock itself, so callers must have released it. Null bytes or size 0 still add a
// record, with empty bytes. The thread name is the caller's, since this runs on the calling
// thread.
void Record(int kind, uint32_t number, const void* bytes, uint32_t size)
{
    ZivraClientFakeRecord record{kind, number, {}, ThreadName()};
    if (bytes && size)
        record.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    std::lock_guard<std::mutex> guard(F().lock);
    F().records.push_back(std::move(record));
}

}  // namespace

// Resets field by field because the mutex makes the struct unassignable. The values must match the
// initializers in Fake, so a new field needs a line here too.
void ZivraClientFakeReset()
{
    Fake& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    f.initialized = f.started = f.failStart = false;
    f.stops = 0;
    f.callback = nullptr;
    f.data = nullptr;
    f.startEvents = {{ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED, {}}};
    f.script.clear();
    f.onEvent = nullptr;
    f.records.clear();
    f.start = ZivraClientFakeStart{};
    f.obfuscation = 0;
    f.logLevel = Fake::kAllLevels;
}

// A level below 0 turns the log off entirely: with -1, no level passes both tests in
// ZivraClientIsLogGuiOn.
void ZivraClientFakeSetLogLevel(int highest)
{
    std::lock_guard<std::mutex> guard(F().lock);
    F().logLevel = highest;
}

void ZivraClientFakeFailStart(bool fail)
{
    std::lock_guard<std::mutex> guard(F().lock);
    F().failStart = fail;
}

// Replaces the whole list, the default event included. An empty list makes a start send nothing.
void ZivraClientFakeSetStartEvents(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events)
{
    std::lock_guard<std::mutex> guard(F().lock);
    F().startEvents = events;
}

// A second script for the same number replaces the first. An empty function brings back the
// default answer.
void ZivraClientFakeScript(uint32_t request, ZivraClientFakeAnswer answer)
{
    std::lock_guard<std::mutex> guard(F().lock);
    F().script[request] = std::move(answer);
}

void ZivraClientFakeOnEvent(std::function<void(uint32_t, const void*, uint32_t)> hook)
{
    std::lock_guard<std::mutex> guard(F().lock);
    F().onEvent = std::move(hook);
}

// Does not ask whether the fake is started: after a stop the callback still receives events, until
// ZivraClientUninitialize removes it.
bool ZivraClientFakeInjectOut(uint32_t event, void* param, uint32_t size)
{
    ZivraClientOutEventCallback callback;
    void* data;
    {
        std::lock_guard<std::mutex> guard(F().lock);
        callback = F().callback;
        data = F().data;
    }
    if (!callback)
        return false;
    callback(event, param, size, data);
    return true;
}

std::vector<ZivraClientFakeRecord> ZivraClientFakeRecords()
{
    std::lock_guard<std::mutex> guard(F().lock);
    return F().records;
}

ZivraClientFakeStart ZivraClientFakeStartArguments()
{
    std::lock_guard<std::mutex> guard(F().lock);
    return F().start;
}

// Counts only stops that ended a running start: start, stop, stop gives 1.
int ZivraClientFakeStopCount()
{
    std::lock_guard<std::mutex> guard(F().lock);
    return F().stops;
}

// --- the library's entry points ------------------------------------------------------------

FAKE_EXPORT bool ZivraClientInitialize(ZivraClientOutEventCallback callback, ZivraVoidPtr data,
                                       const ZivraClientLogSettings*)
{
    std::lock_guard<std::mutex> guard(F().lock);
    if (F().started)
        return false;
    F().initialized = true;
    F().callback = callback;
    F().data = data;
    return true;
}

// Keeps a copy of the arguments, then decides whether to start. A refused start therefore still
// replaces the kept arguments, but leaves the installed callback and its data as they were.
FAKE_EXPORT bool ZivraClientStart(ZivraClientOutEventCallback callback, ZivraVoidPtr data,
                                  const ZivraClientLogSettings* logSettings, uint32_t guiWindow,
                                  const ZivraClientRect* videoRect, const char* stringDirectory,
                                  const ZivraClientStartParams* startParams, bool roomSystem)
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    {
        Fake& f = F();
        std::lock_guard<std::mutex> guard(f.lock);
        ZivraClientFakeStart& s = f.start;
        s = ZivraClientFakeStart{};
        s.called = true;
        if (startParams) {
            for (const char* text : {startParams->appDataSubPath, startParams->registryKey, startParams->productName,
                                     startParams->buildTag, startParams->productFolder, startParams->companyFolder,
                                     startParams->certificateDirectory, startParams->baseCertificateDirectory})
                s.texts.push_back(Text(text));
            s.helperPort = startParams->helperPort;
            size_t count = 0;
            for (const char* const* arg = startParams->argv; arg && *arg; ++arg, ++count) {
                s.argv.push_back(*arg);
                KeepText(s, *arg);
            }
            // One more than count, to take in the closing null: two arguments give three pointers,
            // 24 bytes where a pointer has 8.
            if (startParams->argv)
                Keep(s, startParams->argv, startParams->argv, (count + 1) * sizeof(char*));
            // The raw bytes hold the pointers' values, which match the addresses stored in memory.
            const auto* b = reinterpret_cast<const uint8_t*>(startParams);
            s.startRecord.assign(b, b + sizeof *startParams);
            for (const char* text : {startParams->appDataSubPath, startParams->registryKey, startParams->productName,
                                     startParams->buildTag, startParams->productFolder, startParams->companyFolder,
                                     startParams->certificateDirectory, startParams->baseCertificateDirectory})
                KeepText(s, text);
        }
        if (logSettings) {
            s.logLevels = Text(logSettings->levelsAndCategories);
            s.logDirectory = Text(logSettings->dataDirectory);
            s.logPrefix = Text(logSettings->filePrefix);
            s.logSize = logSettings->logSize;
            const auto* b = reinterpret_cast<const uint8_t*>(logSettings);
            s.logRecord.assign(b, b + sizeof *logSettings);
            for (const char* text : {logSettings->levelsAndCategories, logSettings->dataDirectory,
                                     logSettings->filePrefix, logSettings->reserved})
                KeepText(s, text);
        }
        s.guiWindow = guiWindow;
        if (videoRect)
            s.videoRect = *videoRect;
        s.stringDirectory = Text(stringDirectory);
        s.roomSystem = roomSystem;
        if (f.started || f.failStart)
            return false;
        f.initialized = f.started = true;
        f.callback = callback;
        f.data = data;
        events = f.startEvents;
    }
    // Runs on the local copy without the lock and with started already set, so the callback can
    // send events and requests at once. An empty record is passed as a null pointer with size 0.
    for (auto& event : events)
        callback(event.first, event.second.empty() ? nullptr : event.second.data(),
                 static_cast<ZivraUint>(event.second.size()), data);
    return true;
}

FAKE_EXPORT bool ZivraClientStop(void)
{
    std::lock_guard<std::mutex> guard(F().lock);
    if (F().started)
        ++F().stops;
    F().started = false;
    return true;
}

// Does nothing while started, so a stop has to come first for the callback to be removed.
FAKE_EXPORT void ZivraClientUninitialize(void)
{
    std::lock_guard<std::mutex> guard(F().lock);
    if (!F().started) {
        F().initialized = false;
        F().callback = nullptr;
    }
}

FAKE_EXPORT bool ZivraClientIsStarted(void)
{
    std::lock_guard<std::mutex> guard(F().lock);
    return F().started;
}

FAKE_EXPORT bool ZivraClientSendEvent(uint32_t event, const void* param, uint32_t size)
{
    std::function<void(uint32_t, const void*, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(F().lock);
        if (!F().started)
            return false;
        hook = F().onEvent;
    }
    // Recorded before the hook runs, so a hook that reads the records finds its own event there.
    Record(ZIVRA_FAKE_EVENT, event, param, size);
    if (hook)
        hook(event, param, size);
    return true;
}

FAKE_EXPORT uint32_t ZivraClientSendRequest(uint32_t request, void* param, uint32_t size)
{
    ZivraClientFakeAnswer answer;
    {
        std::lock_guard<std::mutex> guard(F().lock);
        if (!F().started)
            return 1;
        uint32_t key = request;
        // The size is checked before the inner number is read. A private request that is null or
        // too short is looked up under its outer number instead.
        if (request == ZIVRA_CLIENT_REQUEST_PRIVATE && param && size >= sizeof(ZivraClientRequestPrivate))
            key = static_cast<const ZivraClientRequestPrivate*>(param)->request;
        auto found = F().script.find(key);
        if (found != F().script.end())
            answer = found->second;
    }
    // Recorded before the answer runs, because the answer may write into param.
    Record(ZIVRA_FAKE_REQUEST, request, param, size);
    if (request == ZIVRA_CLIENT_REQUEST_PRIVATE && param && size >= sizeof(ZivraClientRequestPrivate)) {
        const auto* envelope = static_cast<const ZivraClientRequestPrivate*>(param);
        Record(ZIVRA_FAKE_PRIVATE, uint32_t(envelope->request), envelope->record, envelope->record ? envelope->size : 0);
    }
    // The answer gets the outer request number and the whole envelope, even when it was found by
    // the inner number.
    if (answer)
        return answer(request, param, size);
    // As the library answers it while it keeps no self-view label: the bridge then sends no
    // label font either. A test that wants both scripts SET_LABEL.
    return request == ZIVRA_CLIENT_REQUEST_SET_LABEL ? 1 : 0;
}

// Records the text whatever the level, without consulting the log level set by the test. The bytes
// leave out the NUL.
FAKE_EXPORT void ZivraClientLogGuiUser(int level, const char*, int, const char*, const char* text)
{
    Record(ZIVRA_FAKE_LOG, static_cast<uint32_t>(level), text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

FAKE_EXPORT void ZivraClientLogGui(int level, const char*, int, const char*, const char* text)
{
    Record(ZIVRA_FAKE_LOG, static_cast<uint32_t>(level), text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

FAKE_EXPORT bool ZivraClientIsLogGuiOn(int level)
{
    Fake& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return level >= 0 && level <= f.logLevel;
}

FAKE_EXPORT void ZivraClientGetClientTag(char* buffer, uint32_t length)
{
    if (buffer && length)
        std::strncpy(buffer, "fake", length);
}

// The buffer needs at least 9 bytes: 8 characters and the NUL.
FAKE_EXPORT void ZivraClientGetVersionTag(char* buffer)
{
    std::strcpy(buffer, "fake-1.0");
}

FAKE_EXPORT void ZivraClientGetProductName(char* buffer)
{
    std::strcpy(buffer, "ZivraDesktop");
}

FAKE_EXPORT bool ZivraClientGetLogObfuscation(void)
{
    Fake& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.obfuscation == 1;
}

// Any mode other than 1 is stored as 0, so setting 2 reads back as false.
FAKE_EXPORT bool ZivraClientSetLogObfuscation(int mode)
{
    Fake& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    f.obfuscation = mode == 1 ? 1 : 0;
    return true;
}
// From here to the hooks' destroy call, the arguments are dropped and no record is made, so tests
// cannot observe these calls. The approver is neither kept nor called.
FAKE_EXPORT void ZivraClientSetLogFileCount(uint32_t) {}
FAKE_EXPORT void ZivraClientSetMaxLogFiles(uint32_t) {}
FAKE_EXPORT void ZivraClientDeviceSelectionSetFlags(int, int) {}
FAKE_EXPORT bool ZivraClientPlugInHooksCreate(uint32_t) { return true; }
FAKE_EXPORT void ZivraClientPlugInHooksSetApprover(ZivraClientPlugInApproveFunc, void*) {}
FAKE_EXPORT void ZivraClientPlugInHooksLoad(const char*, const char*) {}
FAKE_EXPORT void ZivraClientPlugInHooksPostEvent(uint32_t, ZivraVoidPtr, ZivraUint, ZivraVoidPtr) {}
FAKE_EXPORT void ZivraClientPlugInHooksStop(void) {}
FAKE_EXPORT bool ZivraClientPlugInHooksDestroy(void) { return true; }
FAKE_EXPORT uint32_t ZivraClientMachineInformationGetOsVersion(void) { return 13; }
FAKE_EXPORT bool ZivraClientMachineInformationGetSystsemModel(char* buffer, uint32_t length)
{
    // A length of 23 or less fails and leaves the buffer untouched. From 24 up, the 14 characters
    // fit and strncpy fills the rest with zeros, so the text is terminated.
    if (length < 24)
        return false;
    std::strncpy(buffer, "Fake - Machine", length);
    return true;
}
