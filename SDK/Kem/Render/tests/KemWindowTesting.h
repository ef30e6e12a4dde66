// Test support for the video windows: a private X server with a window manager for a suite,
// the modules a window needs, frames whose first luma byte names them, and an event log.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestWait.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemLabelFont.h"
#include "Render/KemWindow.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"
#include "x11/PlatformX11.h"

// One X server (with openbox) and the window modules for every test of a suite.
struct KemWindowTestDisplay
{
    KemX11TestServer* server = nullptr;

    void Start(int width, int height)
    {
        ASSERT_TRUE(KemOsInitialize());
        server = new KemX11TestServer();
        ASSERT_TRUE(server->Start(width, height, true));
        PlatformX11SetDisplayName(server->Display().c_str());
        PlatformX11SetMemoryMonitors(nullptr, -1); // the server's own monitors
        ASSERT_TRUE(KemLabelFontInitialize());
        ASSERT_TRUE(KemDirectXRendererInitialize());
        ASSERT_TRUE(KemWindowInitialize());
    }
    void Stop()
    {
        KemWindowUninitialize();
        KemDirectXRendererUninitialize();
        KemLabelFontUninitialize();
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName("");
        delete server;
        server = nullptr;
        KemOsUninitialize();
    }
};

// A frame of width x height (yuv420p) whose first luma byte is id; the image is shared by the
// frame and freed with it.
struct KemWindowTestFrame
{
    KemYuv420Image image{};
    KemVideoFrame frame{};
    KemWindowTestFrame(uint8_t id, KemTime time, uint32_t width = 16, uint32_t height = 16, int32_t aspectNum = 1,
                       int32_t aspectDen = 1)
    {
        KemYuv420ImageConstruct(&image, width, height, nullptr, KemAllocatorGetDefault());
        std::memset(KemYuv420ImageGetY(&image), 16, (size_t)KemYuv420ImageGetYStride(&image) * height);
        KemYuv420ImageGetY(&image)[0] = id;
        KemVideoFrameConstruct(&frame, &image, aspectNum, aspectDen, time, 0, KemAllocatorGetDefault());
    }
    ~KemWindowTestFrame()
    {
        KemVideoFrameDestruct(&frame);
        KemYuv420ImageDestruct(&image);
    }
    const KemVideoFrame* operator&() const { return &frame; }
};

// Destructs a constructed window when the test leaves its scope, also on a failed assertion
// (a window left behind would call a callback whose data is gone).
struct KemWindowTestGuard
{
    KemWindow* window;
    explicit KemWindowTestGuard(KemWindow* w) : window(w) {}
    ~KemWindowTestGuard()
    {
        Destruct();
    }
    void Destruct()
    {
        if (window)
            KemWindowDestruct(window);
        window = nullptr;
    }
};

// Window events as the message loop delivers them, with the records the tests look at.
struct KemWindowTestEvents
{
    struct Event
    {
        uint32_t number;
        KemWindowMouseEvent mouse;
        KemWindowKeyEvent key;
        KemWindowSizeEvent size;
        uintptr_t value;
    };
    KemTestCondition condition;
    std::vector<Event> events;

    static void Callback(KemWindow*, uint32_t number, void* record, void* user)
    {
        auto* self = (KemWindowTestEvents*)user;
        Event e{};
        e.number = number;
        if (number >= KemWindowEventMouseDown && number <= KemWindowEventMouseWheel)
            e.mouse = *(KemWindowMouseEvent*)record;
        else if (number == KemWindowEventKeyDown || number == KemWindowEventKeyUp)
            e.key = *(KemWindowKeyEvent*)record;
        else if (number == KemWindowEventSize)
            e.size = *(KemWindowSizeEvent*)record;
        else if (number == KemWindowEventPosted)
            e.value = (uintptr_t)record;
        self->condition.Update([&] { self->events.push_back(e); });
    }
    // Waits until an event of that number arrived after the first `after` events; returns it.
    bool Wait(uint32_t number, Event* out = nullptr, size_t after = 0)
    {
        return condition.Wait([&] {
            for (size_t i = after; i < events.size(); i++)
                if (events[i].number == number)
                {
                    if (out)
                        *out = events[i];
                    return true;
                }
            return false;
        });
    }
    // Waits until n events of that number arrived.
    bool WaitCount(uint32_t number, size_t n)
    {
        return condition.Wait([&] {
            size_t found = 0;
            for (const Event& e : events)
                found += e.number == number;
            return found >= n;
        });
    }
    std::vector<Event> Of(uint32_t number)
    {
        return condition.Read([&] {
            std::vector<Event> found;
            for (const Event& e : events)
                if (e.number == number)
                    found.push_back(e);
            return found;
        });
    }
    size_t Size()
    {
        return condition.Read([&] { return events.size(); });
    }
};
