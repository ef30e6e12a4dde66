// A host object for the plug-ins' tests: the C table of the plug-in interface over a recorder.
// It answers GET_CONFIGURATION from a configuration record the test sets, keeps what
// SET_CONFIGURATION writes, answers GET_MUTE_AUDIO_IN, and records every request, IN event and
// log line; any thread may call it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZivraClientPlugin.h"
#include "ZivraClientRequests.h"

class ZivraPluginTestHost
{
public:
    struct Event
    {
        uint32_t number;
        std::vector<uint8_t> data;
    };
    struct Line
    {
        int level;
        std::string function, text;
    };

    ZivraPluginTestHost()
    {
        std::memset(&configuration, 0, sizeof(configuration));
        configuration.selectedCamera = -1;
        configuration.selectedMicrophone = -1;
        object_.self = this;
    }
    ZivraClientPluginHost* Host() { return &object_.base; }

    // Set before the plug-in runs (or under Lock()).
    ZivraClientRequestConfiguration configuration;
    uint32_t getResult = 0, setResult = 0, muteResult = 0;
    bool microphoneMuted = false;

    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }
    std::vector<uint32_t> Requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::vector<Line> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // The log lines holding the text.
    size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const Line& line : lines_)
            n += line.text.find(text) != std::string::npos;
        return n;
    }
    size_t CountLevel(int level)
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const Line& line : lines_)
            n += line.level == level;
        return n;
    }
    // Waits (generously) until a log line holds the text.
    bool WaitFor(const std::string& text, size_t count = 1, int seconds = 30)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] {
            size_t n = 0;
            for (const Line& line : lines_)
                n += line.text.find(text) != std::string::npos;
            return n >= count;
        });
    }
    // Waits (generously) until the plug-in has posted count IN events in all.
    bool WaitForEvents(size_t count, int seconds = 30)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return events_.size() >= count; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.clear();
        events_.clear();
        lines_.clear();
    }
    // Called inside sendEvent (after recording), e.g. to answer an IN event.
    std::function<void(uint32_t)> onEvent;

private:
    static ZivraPluginTestHost* Self(ZivraClientPluginHost* host)
    {
        return reinterpret_cast<Object*>(host)->self;
    }
    static uint32_t SendRequest(ZivraClientPluginHost* host, uint32_t request, void* buffer, uint32_t size)
    {
        ZivraPluginTestHost* self = Self(host);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->requests_.push_back(request);
        if ((request == 100100 || request == 100101) && size != sizeof(ZivraClientRequestConfiguration))
            return 1;
        if (request == 100100)
        {
            if (self->getResult == 0)
                std::memcpy(buffer, &self->configuration, size);
            return self->getResult;
        }
        if (request == 100101)
        {
            if (self->setResult == 0)
                std::memcpy(&self->configuration, buffer, size);
            return self->setResult;
        }
        if (request == 101000 && size >= 1)
        {
            static_cast<uint8_t*>(buffer)[0] = self->microphoneMuted ? 1 : 0;
            return self->muteResult;
        }
        return 1;
    }
    static bool SendEvent(ZivraClientPluginHost* host, uint32_t event, const void* data, uint32_t size)
    {
        ZivraPluginTestHost* self = Self(host);
        std::function<void(uint32_t)> after;
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            Event e{event, {}};
            if (data && size)
                e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            else if (data == nullptr && size != 0)
                e.data.assign(1, 0xEE); // a size without data: marked so a test sees it
            self->events_.push_back(std::move(e));
            after = self->onEvent;
        }
        self->changed_.notify_all();
        if (after)
            after(event);
        return true;
    }
    static void Reserved(ZivraClientPluginHost*) {}
    static void Log(ZivraClientPluginHost* host, int level, const char*, int, const char* function, const char* text)
    {
        ZivraPluginTestHost* self = Self(host);
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->lines_.push_back({level, function ? function : "", text ? text : ""});
        }
        self->changed_.notify_all();
    }
    struct Object
    {
        ZivraClientPluginHost base;
        ZivraPluginTestHost* self;
    };
    static constexpr ZivraClientPluginHostTable kTable = {&SendRequest, &SendEvent, &Reserved, &Log};
    Object object_{{&kTable}, nullptr};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint32_t> requests_;
    std::vector<Event> events_;
    std::vector<Line> lines_;
};
