/*
 * Checks the UI library's module table and its counted start and stop against a private X server.
 * Two starts need two stops, and the default font shows the state: it can still be had after the
 * first stop, and no longer after the second.
 */
#include <gtest/gtest.h>

#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Render/KemLabelFont.h"
#include "Render/KemUi.h"
#include "Video/KemVideoCommon.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "x11/PlatformX11.h"

namespace
{
TEST(KemUi, CountedStartUpOfEightModulesInOrder)
{
    size_t count = 0;
    const KemInitTableEntry* table = KemUiGetInitTable(&count);
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(table[1].initialize, &KemOsInitialize);
    EXPECT_EQ(table[2].initialize, &KemVideoCommonInitialize);
    EXPECT_EQ(table[6].initialize, &KemLabelFontInitialize);
    EXPECT_EQ(table[6].uninitialize, &KemLabelFontUninitialize);

    // The window module's message loop needs a display.
    KemX11TestServer server;
    // The server must run and its name be set before KemUiInitialize, whose message loop connects
    // to it.
    ASSERT_TRUE(server.Start(640, 480, false));
    PlatformX11SetDisplayName(server.Display().c_str());
    ASSERT_TRUE(KemUiInitialize());
    ASSERT_TRUE(KemUiInitialize());
    EXPECT_GE(KemLogGetCategoryByName("KemUi"), 0);
    EXPECT_GE(KemLogGetCategoryByName("KemScreenManager"), 0);
    KemSharedPtr font = {};
    EXPECT_TRUE(KemLabelFontGetShared(&font, nullptr, 0, KemAllocatorGetDefault())) << "the default font is set";
    KemSharedPtrDestruct(&font);
    KemUiUninitialize();
    font = {};
    EXPECT_TRUE(KemLabelFontGetShared(&font, nullptr, 0, KemAllocatorGetDefault())) << "one use remains";
    KemSharedPtrDestruct(&font);
    KemUiUninitialize();
    font = {};
    EXPECT_FALSE(KemLabelFontGetShared(&font, nullptr, 0, KemAllocatorGetDefault())) << "the last use undid it";
    KemUiUninitialize(); // unbalanced: nothing
    // The connection is closed while the server still runs, since the server object lives to the
    // end of the scope.
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
}
} // namespace
