#include <gtest/gtest.h>

#include "Capture/KemVideoCapturer.h"
#include "Os/KemLog.h"

TEST(KemVideoCapturerTest, StartUpRegistersTheCategory)
{
    ASSERT_TRUE(KemVideoCapturerInitialize());
    EXPECT_STREQ(KemLogGetCategoryName(KemVideoCapturerGetLogCategory()), "KemVideoCapturer");
    KemVideoCapturerUninitialize();
}
