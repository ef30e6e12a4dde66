// Shared set-up of the client library's tests: a private home for the process (settings,
// data and log folders under one temporary folder) and a recorder of OUT events.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemThread.h"
#include "Os/testing/KemTestFiles.h"
#include "ZivraClient.h"

namespace zivra_client_test
{

// Created once per process and removed at its exit; the settings, data and log folders of every
// start live below it.
inline const std::string& TestHome()
{
    static const std::string home = [] {
        static const KemTestTempDir scratch("zivra-client-test");
        const std::string& folder = scratch.path;
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        // The desktop's proxy settings from an in-memory store: none of the machine's, and no
        // settings daemon worker thread in the process.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        mkdir((folder + "/config").c_str(), 0700);
        mkdir((folder + "/data").c_str(), 0700);
        mkdir((folder + "/log").c_str(), 0700);
        return folder;
    }();
    return home;
}

inline std::string LogFolder()
{
    return TestHome() + "/log/";
}

struct OutEvent
{
    uint32_t number;
    std::vector<uint8_t> bytes;
    bool hadParam;
    std::thread::id thread;
    std::string threadName;
};

// Collects OUT events from any thread; Wait blocks (without a time limit of its own beyond a
// generous guard) until an event with the number has arrived.
class OutRecorder
{
public:
    static void Callback(uint32_t event, void* param, uint32_t size, void* data)
    {
        static_cast<OutRecorder*>(data)->Add(event, param, size);
    }
    void Add(uint32_t event, void* param, uint32_t size)
    {
        OutEvent e;
        e.number = event;
        e.hadParam = param != nullptr;
        if (param && size)
            e.bytes.assign(static_cast<uint8_t*>(param), static_cast<uint8_t*>(param) + size);
        e.thread = std::this_thread::get_id();
        const char* name = KemThreadGetCurrentName();
        e.threadName = name ? name : "";
        std::unique_lock<std::mutex> hold(lock_);
        events_.push_back(e);
        changed_.notify_all();
        if (event == holdEvent_)
        {
            held_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return !holding_; });
        }
    }
    std::vector<OutEvent> Events()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::vector<OutEvent> Of(uint32_t number)
    {
        std::vector<OutEvent> found;
        for (const OutEvent& e : Events())
            if (e.number == number)
                found.push_back(e);
        return found;
    }
    bool Wait(uint32_t number, size_t count = 1)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
            size_t n = 0;
            for (const OutEvent& e : events_)
                n += e.number == number;
            return n >= count;
        });
    }
    // The callback of this event number blocks its thread until Release.
    void HoldOn(uint32_t number)
    {
        std::lock_guard<std::mutex> hold(lock_);
        holdEvent_ = number;
        holding_ = true;
        held_ = false;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holding_ = false;
        holdEvent_ = 0;
        changed_.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<OutEvent> events_;
    uint32_t holdEvent_ = 0;
    bool holding_ = false;
    bool held_ = false;
};

inline uint32_t Word(const OutEvent& e, size_t index)
{
    uint32_t v = 0;
    if (e.bytes.size() >= (index + 1) * 4)
        memcpy(&v, e.bytes.data() + index * 4, 4);
    return v;
}

inline ZivraClientLogSettings TestLogSettings()
{
    static std::string folder;
    folder = LogFolder();
    ZivraClientLogSettings settings{};
    settings.dataDirectory = folder.c_str();
    settings.levelsAndCategories = "fatal error warning";
    return settings;
}

} // namespace zivra_client_test
