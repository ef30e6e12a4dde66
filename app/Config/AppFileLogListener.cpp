#include "app/Config/AppFileLogListener.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Os/KemTime.h"

namespace
{

std::mutex g_lock;
uint32_t g_maxFiles = 5;
std::string g_folder;
std::string g_prefix;
std::string g_prefixPath; // folder + prefix, the time-stamp name's context
AppFileLogListener* g_current = nullptr;
KemClock g_clock = *KemClockGetWallClock(); // names new files

const char* const kFileLevels[9] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG", "SENT", "RCVD", "ENTER", "LEAVE"};
const char* const kConsoleLevels[9] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};

void Console(const char* text)
{
    AppLogWriteConsole("%s", text);
}

void PrintToFile(void* context, const char* text)
{
    fputs(text, static_cast<FILE*>(context));
}

void FormatFileLine(const KemLogRecord* record, bool header, FILE* file)
{
    AppLogFormatLine(record, header, false, &PrintToFile, file);
}

std::atomic<bool> g_consoleOn{false};
std::atomic<AppLogConsoleOutput> g_consoleOutput{nullptr};

bool NextName(void* context, unsigned attempt, char* path, size_t size)
{
    if (attempt == 0)
    {
        uint32_t keep;
        std::string folder, prefix;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            keep = g_maxFiles;
            folder = g_folder;
            prefix = g_prefix;
        }
        AppFileLogListenerLogFilesCleanup(keep, folder.c_str(), prefix.c_str());
    }
    KemClock clock;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        clock = g_clock;
    }
    return KemFileLogListenerTimeStampNameAt(static_cast<const char*>(context), KemClockNow(&clock), attempt, path,
                                             size);
}

} // namespace

void AppFileLogListenerSetMaxFiles(uint32_t count)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_maxFiles = count;
}

void AppFileLogListenerSetClock(const KemClock* clock)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_clock = clock ? *clock : *KemClockGetWallClock();
}

bool AppFileLogListenerLogFilesCleanup(uint32_t keep, const char* folder, const char* prefix)
{
    const std::string dir = folder && folder[0] ? folder : "";
    const std::string pre = prefix ? prefix : "";
    std::vector<std::pair<int64_t, std::string>> found; // modification time, path
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d)
    {
        while (dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            if (name.size() > pre.size() + 4 && name.compare(0, pre.size(), pre) == 0 &&
                name[pre.size()] >= '0' && name[pre.size()] <= '9' && name.compare(name.size() - 4, 4, ".log") == 0)
            {
                struct stat st;
                if (stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    found.emplace_back((int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, dir + name);
            }
        }
        closedir(d);
    }
    if (found.empty())
    {
        Console("Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned KEM_FALSE\n");
        return false;
    }
    if (keep > 0)
        --keep;
    bool ok = true;
    // Oldest first: by the time of the last write, then by name. Several files of one second
    // (a fast rotation) carry one time stamp in their names, so names alone cannot order them.
    std::sort(found.begin(), found.end());
    for (size_t i = 0; found.size() - i > keep; ++i)
        if (remove(found[i].second.c_str()) != 0)
        {
            char line[128];
            snprintf(line, sizeof(line), "Error in AppFileLogListenerLogFilesCleanup(): _wremove() returned %d\n", errno);
            Console(line);
            ok = false;
        }
    return ok;
}

AppFileLogListener* AppFileLogListenerConstruct(AppFileLogListener* listener, const char* folder, const char* prefix,
                                                int32_t maxSize, KemAllocator* allocator)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_folder = folder ? folder : "";
        if (!g_folder.empty() && g_folder.back() != '/')
            g_folder += '/';
        g_prefix = prefix ? prefix : "";
        g_prefixPath = g_folder + g_prefix;
    }
    if (!KemFileLogListenerConstructRotating(&listener->file, &NextName, (void*)g_prefixPath.c_str(), maxSize,
                                             allocator))
        return nullptr;
    KemFileLogListenerSetFormat(&listener->file, &FormatFileLine);
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = listener;
    return listener;
}

void AppFileLogListenerDestruct(AppFileLogListener* listener)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_current == listener)
            g_current = nullptr;
    }
    KemFileLogListenerDestruct(&listener->file);
}

size_t AppFileLogListenerGetFileName(char* buffer, size_t size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_current)
        return KemCStrLCopy(buffer, "", size);
    return KemFileLogListenerGetFileName(&g_current->file, buffer, size);
}

size_t AppFileLogListenerGetFolder(char* buffer, size_t size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return KemCStrLCopy(buffer, g_folder.c_str(), size);
}

void AppLogFormatLine(const KemLogRecord* record, bool header, bool console, void (*print)(void*, const char*),
                      void* context)
{
    const char* message = record->message ? record->message : "";
    char line[4096];
    if (!header)
    {
        if (message[0])
        {
            snprintf(line, sizeof(line), "%s\n", message);
            print(context, line);
        }
        return;
    }
    KemLocalTime t{};
    KemTimeToLocalSystemTime(record->time, &t);
    char time[64];
    snprintf(time, sizeof(time), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.milliseconds);
    const char* const* names = console ? kConsoleLevels : kFileLevels;
    const char* level = record->level >= 0 && record->level < 9 ? names[record->level] : "";
    const char* category = KemLogGetCategoryName(record->category);
    const char* thread = record->threadName ? record->threadName : "";
    const char* function = record->function ? record->function : "<unknown func>";
    const char* source = record->file ? record->file : "<unknown file>";
    if (record->level <= KemLogLevelDebug)
        snprintf(line, sizeof(line), "%s %-5s %-13s %-56s [ %s, %s, %s:%d ]\n", time + 5, level,
                 category ? category : "", message, thread, function, source, record->line);
    else
        snprintf(line, sizeof(line), console ? "%s %-5s %-13s [ %s, %s, %s:%d] %s\n" : "%s %-5s %-13s [ %s, %s, %s:%d ] %s\n",
                 time + 5, level, category ? category : "", thread, function, source, record->line, message);
    print(context, line);
}

void AppLogWriteConsole(const char* format, ...)
{
    if (!g_consoleOn.load())
        return;
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    AppLogConsoleOutput output = g_consoleOutput.load();
    if (output)
        output(text);
    else
        fputs(text, stdout);
}

void AppLogEnableConsole(AppLogConsoleOutput output)
{
    g_consoleOutput = output;
    g_consoleOn = true;
}

void AppLogDisableConsole()
{
    g_consoleOn = false;
}
