// The fixture of the tests against the test portal (tests/peers/portal): the portal started
// on loopback, a client record pointed at it, and the scripting of its next answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Cs/transport/KemCsWebProxy.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Portal/AppZcsoapClient.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

class AppZcsoapPortalFixture : public KemXsdTestFixture
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsWebProxyInitialize());
        ASSERT_TRUE(AppZcsoapClientInitialize());
    }
    static void TearDownTestSuite() { AppZcsoapClientUninitialize(); }
    void SetUp() override
    {
        KemXsdTestFixture::SetUp();
        ASSERT_TRUE(portal.Start(KEM_PORTAL_PEER));
        memset(&client, 0, sizeof(client));
        address = "127.0.0.1:" + std::to_string(portal.port());
        AppZcsoapClientConstruct(&client, KemAllocatorGetDefault(), address.c_str(), "ZivraPortalUserService", "ann",
                                 "pw", "", "", "", "", 1);
    }
    // Every earlier "ok" stays among the lines seen: the script is in place once both of
    // these commands are acknowledged too.
    void Script(const std::string& element, const std::string& rest)
    {
        const size_t acknowledged = portal.CountLines("ok");
        ASSERT_TRUE(portal.Command("{\"reset\": true}"));
        ASSERT_TRUE(portal.Command("{\"element\": \"" + element + "\"" + (rest.empty() ? "" : ", " + rest) + "}"));
        ASSERT_TRUE(portal.WaitForLineCount("ok", acknowledged + 2));
    }

    KemPeerProcess portal;
    AppZcsoapClient client;
    std::string address;
};
