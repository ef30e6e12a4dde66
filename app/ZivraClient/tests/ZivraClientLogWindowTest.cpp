// kem: own-translation-unit (includes the X11 headers of the test display)
// The GUI's request for the logging settings (private IN 200300) opens the client's "Logging"
// window for its log file, once however often asked; the client's uninitialisation closes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Capture/testing/KemX11TestSupport.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;

TEST(ZivraClientLogWindow, ShowLogSettingsOpensOneLoggingWindowUntilTheClientEnds)
{
    KemX11TestServer server;
    ASSERT_TRUE(server.Start(800, 600, true));
    setenv("DISPLAY", server.Display().c_str(), 1);
    zivra_client_test::TestHome();
    OutRecorder out;
    ZivraClientLogSettings log = TestLogSettings();
    ZivraClientRect rect{0, 0, 800, 400};
    ASSERT_TRUE(ZivraClientStart(&OutRecorder::Callback, &out, &log, 0, &rect, nullptr, nullptr, false));
    const std::string search = "xdotool search --name '^Logging *$'";
    std::string found, errors;
    server.Read(search, &found, &errors);
    EXPECT_EQ(found, "") << "open before it was asked for; " << errors;
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0));
    ASSERT_TRUE(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0));
    ASSERT_TRUE(server.WaitFor(search, "\n"));
    // Both requests were handled once the stop has drained the queue.
    ZivraClientStop();
    server.Read(search, &found, &errors);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found << errors;
    ZivraClientUninitialize();
    server.Read(search, &found, &errors);
    EXPECT_EQ(found, "") << "left open after the client ended; " << errors;
    unsetenv("DISPLAY");
}

} // namespace
