// The core runtime is started once for the whole program, so the log core, the default
// allocator and the obfuscation key exist in every test.
#include <gtest/gtest.h>

#include "Os/KemOs.h"

namespace
{
struct Env : ::testing::Environment
{
    void SetUp() override { ASSERT_TRUE(KemOsInitialize()); }
    void TearDown() override { KemOsUninitialize(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);
} // namespace

// fontconfig (the video windows' label font) keeps a few blocks from parsing its configuration
// files that it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
