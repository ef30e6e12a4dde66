// A scripted HTTP stack for the SOAP client's tests: it records the URL, body and options
// of each request and answers with the status, body and Location the test sets. The fixture
// installs it as the process-wide stack and gives a client record for "portal.example". The
// records of every operation, as the request layer hands them over.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/Portal/AppZcsoapOperations.h"

// An HTTP stack that records what it was asked and answers as scripted.
struct ScriptedStack
{
    KemHttpStack stack;
    std::string url, body;
    std::map<std::string, std::string> options;
    uint32_t status = 200;
    int32_t result = 0;
    std::string answer, location;
    int sessions = 0;
};
inline ScriptedStack*& ScriptedStackInstance()
{
    static ScriptedStack* instance = nullptr;
    return instance;
}

inline bool ScriptedSend(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                         KemHttpResponse* response)
{
    ScriptedStack* s = ScriptedStackInstance();
    s->url = KemStringGetCStr(&session->url);
    s->body = KemXsdTestText(body);
    s->options.clear();
    for (const char* name :
         {"UserName", "Password", "UserPass", "SoapAction", "User-Agent", "Cac", "CacCertificate", "WebProxyAddress",
          "WebProxyPort", "WebProxyAuthInfo", "Connection", "VerifyPeer", "Certificate"})
    {
        const KemString* v = KemHttpRequestOptionsGet(options, name);
        if (v)
            s->options[name] = KemStringGetCStr(v);
    }
    response->httpStatus = s->status;
    response->result = s->result;
    KemStringAssignCStr(&response->body, s->answer.c_str());
    if (s->status == 302)
        KemStringAssignCStr(&response->redirectUrl, s->location.c_str());
    return s->status == 200 && s->result == 0;
}
inline const KemHttpSessionPlugIn kScriptedSessionPlugIn = {nullptr, nullptr, &ScriptedSend};

inline KemHttpSession* ScriptedCreateSession(KemHttpStack*, const KemString* url, KemAllocator* allocator)
{
    // KemHttpSessionDestroy returns a block of the stack's own session size.
    auto* session = static_cast<KemHttpSession*>(KemAllocatorAllocate(allocator, sizeof(KemWinHttpSession)));
    if (!session)
        return nullptr;
    session->plugIn = &kScriptedSessionPlugIn;
    session->allocator = allocator;
    KemStringConstructCopy(&session->url, url);
    ++ScriptedStackInstance()->sessions;
    return session;
}
inline const KemHttpStackPlugIn kScriptedStackPlugIn = {&ScriptedCreateSession};

class AppZcsoapScriptedFixture : public KemXsdTestFixture
{
protected:
    void SetUp() override
    {
        KemXsdTestFixture::SetUp();
        scripted.stack.plugIn = &kScriptedStackPlugIn;
        scripted.stack.allocator = nullptr;
        ScriptedStackInstance() = &scripted;
        AppZcsoapClientUseHttpStack(&scripted.stack);
        memset(&client, 0, sizeof(client));
        AppZcsoapClientConstruct(&client, alloc.get(), "portal.example", "ZivraPortalUserService", "ann", "s3cret", "",
                                 "", "", "", 1);
    }
    void TearDown() override
    {
        AppZcsoapClientUseHttpStack(nullptr);
        ScriptedStackInstance() = nullptr;
        KemXsdTestFixture::TearDown();
    }
    uint32_t Exchange(const char* action, uint32_t* status, KemString* redirect = nullptr)
    {
        KemString request, response;
        KemStringConstructCStr(&request, "<x/>", alloc.get());
        KemStringConstructDefault(&response, alloc.get());
        const uint32_t r = DoSoapRequest(&client, action, &request, &response, status, redirect);
        received = KemXsdTestText(&response);
        KemStringDestruct(&request);
        KemStringDestruct(&response);
        return r;
    }

    ScriptedStack scripted;
    AppZcsoapClient client;
    std::string received;
};

// Every operation record, zeroed, with the result words preset to 1001 as the request layer
// presets them.
struct AppZcsoapTestRecords
{
    AppZcsoapTestRecords()
    {
        memset(this, 0, sizeof(*this));
        link.result = guest.result = linkGuest.result = logout.result = version.result = type.result = features.result =
            banner.result = token.result = user.result = details.result = prefix.result = password.result =
                others.result = change.result = 1001;
    }
    ~AppZcsoapTestRecords()
    {
        if (change.hasAddress)
            KemStringDestruct(&change.address);
    }
    AppZcsoapLogInRecord login;
    AppZcsoapLinkEndpointRecord link;
    AppZcsoapLogInGuestRecord guest;
    AppZcsoapLinkEndpointGuestRecord linkGuest;
    AppZcsoapLogoutRecord logout;
    AppZcsoapPortalVersionRecord version;
    AppZcsoapLoginTypeRecord type;
    AppZcsoapPortalFeaturesRecord features;
    AppZcsoapBannerRecord banner;
    AppZcsoapAuthTokenRecord token;
    AppZcsoapUserNameRecord user;
    AppZcsoapEndpointDetailsRecord details;
    AppZcsoapPortalPrefixRecord prefix;
    AppZcsoapUpdatePasswordRecord password;
    AppZcsoapLogoutAllOtherSessionsRecord others;
    AppZcsoapChangePasswordUrlRecord change;
};
