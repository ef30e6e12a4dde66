// The browser sign-in's portal check reads a portal address as the HTTP stack does: an
// address with user-info, whatever host either part names, signs nobody in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Helper/AppHelperRequest.h"

namespace
{

TEST(AppHelperPortalUrl, UserInfoInThePortalAddressSignsNobodyIn)
{
    struct Case
    {
        std::string portal; // as the page sends it in "url="
        bool raised;
    } cases[] = {
        {"https://portal.example.com/", true},
        {"https://portal.example.com?@evil.example/", true}, // the host is the portal's for both readers
        {"https://evil.example:443@portal.example.com/", false},
        {"https://evil.example:443%40portal.example.com/", false},
        {"https://user@portal.example.com/", false},
        {"https://portal.example.com@evil.example/", false},
        {"https://portal.example.com:443@portal.example.com/", false},
        {"https://portal.example.com\\@evil.example/", false},
        {"https://portal.example.com:0/", false},
        {"https://portal.example.com:65536/", false},
    };
    const char* domains[1] = {"approved.example.com"};
    for (const Case& c : cases)
    {
        AppHelperState state{};
        state.endpointId = "EID42";
        state.port = 40123;
        state.sessionId = "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}";
        state.portalAddress = "https://portal.example.com/";
        state.clientVersion = "3.1.0";
        state.approvedDomains = domains;
        state.approvedDomainCount = 1;
        std::unique_ptr<AppHelperOutcome> out(new AppHelperOutcome);
        const std::string request = "GET /?url=" + c.portal +
                                    "&zm=M@10.0.0.5:17993&un=bob&pak=KEY HTTP/1.1\r\nHost: 127.0.0.1:40123\r\n\r\n";
        AppHelperHandleRequest(&state, request.data(), (uint32_t)request.size(), out.get());
        EXPECT_EQ(out->event, c.raised ? APP_HELPEREVENT_SIGNIN : APP_HELPEREVENT_NONE) << c.portal;
    }
}

TEST(AppHelperPortalUrl, AConfiguredAddressWithUserInfoApprovesNothing)
{
    const char* domains[1] = {"x@approved.example.com"};
    AppHelperState state{};
    state.endpointId = "EID42";
    state.port = 40123;
    state.portalAddress = "https://user@portal.example.com/";
    state.approvedDomains = domains;
    state.approvedDomainCount = 1;
    for (const char* portal : {"https://portal.example.com/", "https://approved.example.com/"})
    {
        std::unique_ptr<AppHelperOutcome> out(new AppHelperOutcome);
        const std::string request = std::string("GET /?url=") + portal +
                                    "&zm=M@10.0.0.5:17993&un=bob&pak=KEY HTTP/1.1\r\nHost: 127.0.0.1:40123\r\n\r\n";
        AppHelperHandleRequest(&state, request.data(), (uint32_t)request.size(), out.get());
        EXPECT_EQ(out->event, APP_HELPEREVENT_NONE) << portal;
    }
}

} // namespace
