// Test support: a request-layer fixture that talks to the test portal (tests/peers/portal)
// over the system's HTTP stack instead of the scripted one: plain, on ::1, or TLS behind an
// http port that never answers. The manager registration becomes active at the first wait.
#pragma once

#include <string>
#include <vector>

#include "SDK/Kem/Cs/transport/tests/KemCsTlsTestSupport.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

template <class Base> class ZivraClientSoapOverNetwork : public Base
{
protected:
    ZivraClientSoapOverNetwork() { this->scripted = false; }
    void SetUp() override
    {
        Base::SetUp();
        http = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        ASSERT_NE(http, nullptr);
        AppZcsoapClientUseHttpStack(http);
        this->logic.onLinkWait = [this](uint32_t)
        {
            this->logic.registrationState = 2;
            return true;
        };
    }
    void TearDown() override
    {
        Base::TearDown();
        KemWinHttpStackDestroy(http);
        if (pkiBuilt)
            pki.Remove();
    }
    // Starts the portal with args ("--bind ::1", "--tls cert key") and the answers given.
    void StartPortal(const std::vector<std::string>& args, const std::vector<std::string>& answers)
    {
        ASSERT_TRUE(portal.Start(KEM_PORTAL_PEER, args));
        for (const auto& a : answers)
            Script(a);
    }
    // The portal on TLS with a certificate the stack trusts; a plain request to its port is
    // never answered and gives up after receiveMs.
    void StartTlsPortal(const std::vector<std::string>& answers, uint32_t receiveMs)
    {
        ASSERT_TRUE(pkiBuilt = pki.Build());
        ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(http, pki.caCert.c_str()));
        KemWinHttpStackSetTimeouts(http, 5000, 5000, receiveMs);
        StartPortal({"--tls", pki.serverCert, pki.serverKey}, answers);
    }
    void Script(const std::string& json)
    {
        ASSERT_TRUE(portal.Command(json));
        ASSERT_TRUE(portal.WaitForLineCount("ok", ++scripts));
    }
    std::string Port() { return std::to_string(portal.port()); }
    std::string Address(const char* scheme = "http") { return std::string(scheme) + "://127.0.0.1:" + Port(); }

    KemHttpStack* http = nullptr;
    KemPeerProcess portal;
    size_t scripts = 0;
    TestPki pki;
    bool pkiBuilt = false;
};
