// SCIP sessions between two stacks in this process over real loopback sockets (UDP and TCP,
// ports chosen by the system), both run by the transports' default loop: the shared session
// scenarios (set-up, re-initiates, also crossing and a second one refused, show and hide,
// generic commands both ways, terminates in both directions and crossing, nothing after
// Stop), every callback of both sides once each and in order.
#include <gtest/gtest.h>

#include "KemScipSessionTestSupport.h"

using namespace scip_session_test;

namespace
{

class KemScipSessionSockets : public testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(a_.Start(GetParam(), "a"));
        ASSERT_TRUE(b_.Start(GetParam(), "b"));
    }

    LocalEnd a_;
    LocalEnd b_;
};

TEST_P(KemScipSessionSockets, SessionLife)
{
    SessionLife(a_, b_);
}

TEST_P(KemScipSessionSockets, TerminateFromEachSideAndNothingAfterStop)
{
    TerminateAndStop(a_, b_);
}

INSTANTIATE_TEST_SUITE_P(Transports, KemScipSessionSockets, testing::Values("UDP", "TCP"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

} // namespace
