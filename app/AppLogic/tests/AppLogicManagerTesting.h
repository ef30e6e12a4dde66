// Shared set-up of the call tests driven by the conference manager: the call fixture's logic
// signed in to kem-emcp-peer (one for the test suite) as manager "zm-1", its manager client
// registered and updating, and the peer's commands.
#pragma once

#include <csignal>
#include <string>

#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/Emcp/AppEmcpClient.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace app_call_test
{

class ManagerCallFixture : public CallFixture
{
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN); // the peer may close a connection the client still writes to
        peer_ = new KemPeerProcess();
        ready_ = peer_->Start(KEM_EMCP_PEER);
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready_) << "kem-emcp-peer did not start";
        ASSERT_TRUE(AppEmcpClientInitialize());
        CallFixture::SetUp();
        BeforeAccount();
        AppConfigurationSetServerAddress(&config_, "127.0.0.1");
        AppConfigurationSetServerPort(&config_, std::to_string(peer_->port()).c_str());
        AppConfigurationSetZivraManagerId(&config_, "zm-1");
        ASSERT_TRUE(AppLogicAccountStart(&logic_, &config_, &timers_));
        logic_.account.emcp->endpointTimerManager = &timers_;
        ASSERT_TRUE(LogicResetEmcp(&logic_));
        Registered();
    }
    void TearDown() override
    {
        CallFixture::TearDown();
        AppEmcpClientUninitialize();
        // The next case starts from a new connection.
        peer_->CommandOk("join ok");
    }
    // What a suite sets up after the logic started and before the account signs in.
    virtual void BeforeAccount() {}
    // Until the manager client is registered and updating (the manager sent StartUpdates).
    virtual void Registered()
    {
        ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsRegistered(logic_.account.emcp); }));
        ASSERT_TRUE(peer_->CommandOk("command StartUpdates"));
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard hold(&logic_.account.emcp->lock);
            return logic_.account.emcp->state == AppEmcpClientUpdating;
        }));
    }
    bool Manager(const std::string& command) { return peer_->CommandOk(command); }

    static inline KemPeerProcess* peer_ = nullptr;
    static inline bool ready_ = false;
};

} // namespace app_call_test
