// Starts the transport module once for every test of this program.
#include <gtest/gtest.h>

#include "Transport/KemTransport.h"

namespace
{

class TransportEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemTransportInitialize()); }
    void TearDown() override { KemTransportUninitialize(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TransportEnvironment);

} // namespace
