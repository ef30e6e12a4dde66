/*
 * Runs the log-settings dialog against an X server of its own and counts the windows from outside
 * with xdotool. The installed hook turns show requests on the settings record into windows, so the
 * server and DISPLAY come first, then the OS layer, the settings and the hook. The end runs in
 * reverse, and removing the hook must itself close the window.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Os/testing/KemTestFiles.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "app/Config/AppLogDialog.h"
#include "app/Config/AppLogSettings.h"

namespace
{
// The log settings' "Logging" request opens the log-settings window, once however often asked.
TEST(AppLogDialog, TheLoggingRequestOpensOneWindowForTheFileListener)
{
    KemX11TestServer server;
    ASSERT_TRUE(server.Start(800, 600, true));
    setenv("DISPLAY", server.Display().c_str(), 1);
    ASSERT_TRUE(KemOsInitialize());
    AppLogSettings settings;
    const KemTestTempDir folder("kem-x11");
    ASSERT_NE(AppLogSettingsConstruct(&settings, false, folder.path.c_str(), "Dialog_", -1, KemAllocatorGetDefault()),
              nullptr);
    AppLogDialogInstall(KemAllocatorGetDefault());
    AppLogSettingsShowDialog(&settings, 0); // the console listener has no window
    AppLogSettingsShowDialog(&settings, 1);
    AppLogSettingsShowDialog(&settings, 1);
    ASSERT_TRUE(server.WaitFor("xdotool search --name '^Logging *$'", "\n"));
    std::string found, errors;
    server.Read("xdotool search --name '^Logging *$'", &found, &errors);
    // xdotool prints one window id per line, so the newlines count the windows: two requests for
    // listener 1 must give 1, not 2.
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found << errors;
    AppLogDialogUninstall();
    server.Read("xdotool search --name '^Logging *$'", &found, &errors);
    EXPECT_EQ(found, "") << "closed with the hook; " << errors;
    AppLogSettingsDestruct(&settings);
    KemOsUninitialize();
    unsetenv("DISPLAY");
}
} // namespace
