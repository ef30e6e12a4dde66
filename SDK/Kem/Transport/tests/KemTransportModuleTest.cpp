#include <gtest/gtest.h>

#include "Os/KemLog.h"
#include "Transport/KemSocket.h"
#include "Transport/KemTransport.h"

namespace
{

// The program's environment holds one start of the module.
TEST(KemTransportModule, StartsAreCountedAndRegisterTheCategories)
{
    EXPECT_GE(KemLogGetCategoryByName("KemTransport"), 0);
    EXPECT_GE(KemLogGetCategoryByName("KemSocketEngine"), 0);
    EXPECT_EQ(KemTransportGetLogCategory(), KemLogGetCategoryByName("KemTransport"));
    ASSERT_TRUE(KemTransportInitialize());
    KemTransportUninitialize();
    // Still up: sockets work and the per-flow marking service is absent on this system.
    KemSocketPair pair;
    ASSERT_EQ(KemSocketConstructPair(&pair), KemSocketStatusOk);
    KemSocketDestruct(&pair.client);
    KemSocketDestruct(&pair.server);
    EXPECT_FALSE(KemSocketQwaveIsAvailable());
}

} // namespace
