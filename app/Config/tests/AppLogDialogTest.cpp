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
    // Only the windows xdotool lists count: its walk of the tree can meet a window that goes
    // meanwhile, which it reports on its error output (BadWindow).
    const auto listed = [&] {
        std::string text;
        server.Run("sh -c \"xdotool search --name '^Logging *$' 2>/dev/null\"", &text);
        return text;
    };
    ASSERT_TRUE(server.WaitFor("sh -c \"xdotool search --name '^Logging *$' 2>/dev/null\"", "\n"));
    std::string found = listed();
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    AppLogDialogUninstall();
    found = listed();
    EXPECT_EQ(found, "") << "closed with the hook";
    AppLogSettingsDestruct(&settings);
    KemOsUninitialize();
    unsetenv("DISPLAY");
}
} // namespace
