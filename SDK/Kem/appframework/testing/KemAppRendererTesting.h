// The application renderer's test support, shared with the benchmarks that show calls: a
// private X server (openbox or none, monitors set by xrandr) with the window modules started on
// it, and undone; a participant on loopback UDP; what a window shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Transport/KemTransport.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/testing/KemAppParticipantTesting.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemLabelFont.h"
#include "Render/KemWindow.h"
#include "Video/KemYuv420Image.h"
#include "x11/PlatformX11.h"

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

// An application participant on loopback UDP, media on 127.0.0.1, its join and leave
// acknowledgements to these functions (null: none); null on failure.
inline KemAppParticipantHandle BuildParticipant(const char* user, KemAppParticipantNotifyFunc joined,
                                                KemAppParticipantNotifyFunc left)
{
    KemAppParticipantHandle h = nullptr;
    const uint32_t code = kem_app_call_test::BuildLoopbackParticipant(&h, user, nullptr, false);
    if (code != 0)
        return nullptr;
    if (joined)
        KemAppParticipantSetJoinAckCallback(&h, joined);
    if (left)
        KemAppParticipantSetLeaveAckCallback(&h, left);
    return h;
}

// The first luma byte of the last picture window shows (-1 before any).
inline int ShownLuma(KemWindow* w)
{
    KemMutexGuard g(&w->queueLock);
    const uint8_t* y = KemYuv420ImageGetY(&w->lastFrame.image);
    return y ? y[0] : -1;
}
} // namespace app_renderer_testing
