// Starts the STUN module once for every test of this program.
#include <gtest/gtest.h>

#include "Stun/KemStun.h"

namespace
{

class StunEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemStunInitialize()); }
    void TearDown() override { KemStunUninitialize(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StunEnvironment);

} // namespace
