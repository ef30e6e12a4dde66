// Renderer tests: a private X server (openbox or none, monitors set by xrandr) with the window
// modules started on it, and undone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Render/tests/KemWindowTesting.h"

namespace app_renderer_testing
{
inline void StartWindows(KemX11TestServer** server, int width, int height, bool windowManager,
                         const std::vector<std::string>& monitors)
{
    ASSERT_TRUE(KemOsInitialize());
    *server = new KemX11TestServer();
    ASSERT_TRUE((*server)->Start(width, height, windowManager));
    for (const std::string& m : monitors)
        ASSERT_EQ((*server)->Run("xrandr --setmonitor " + m), 0);
    PlatformX11SetDisplayName((*server)->Display().c_str());
    PlatformX11SetMemoryMonitors(nullptr, -1);
    ASSERT_TRUE(KemLabelFontInitialize());
    ASSERT_TRUE(KemDirectXRendererInitialize());
    ASSERT_TRUE(KemWindowInitialize());
}

inline void StopWindows(KemX11TestServer** server)
{
    KemWindowUninitialize();
    KemDirectXRendererUninitialize();
    KemLabelFontUninitialize();
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    delete *server;
    *server = nullptr;
    KemOsUninitialize();
}

// The first luma byte of the last picture window shows (-1 before any).
inline int ShownLuma(KemWindow* w)
{
    KemMutexGuard g(&w->queueLock);
    const uint8_t* y = KemYuv420ImageGetY(&w->lastFrame.image);
    return y ? y[0] : -1;
}
} // namespace app_renderer_testing
