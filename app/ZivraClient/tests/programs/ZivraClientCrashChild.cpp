// Starts the client through the shared library, then fails as its first argument says:
// null, divide, abort or overflow. The second argument is the log folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZivraClient.h"

namespace
{

// Without the sanitizer's null check: the fault itself is what is tested.
__attribute__((noinline, no_sanitize("undefined"))) void CrashByNullPointer()
{
    volatile int* pointer = nullptr;
    *pointer = 1;
}

// Without the sanitizer's division check: the processor's own trap is what is tested.
__attribute__((noinline, no_sanitize("undefined"))) int CrashByDivision(volatile int divisor)
{
    volatile int dividend = 7;
    return dividend / divisor;
}

__attribute__((noinline)) void CrashByAbort()
{
    abort();
}

volatile bool g_deeper = true;

__attribute__((noinline)) int CrashByStackOverflow(int depth)
{
    volatile char frame[4096];
    frame[0] = (char)depth;
    frame[sizeof(frame) - 1] = (char)depth;
    int below = g_deeper ? CrashByStackOverflow(depth + 1) : 0;
    return below + frame[0] + frame[sizeof(frame) - 1];
}

void OnEvent(uint32_t event, void*, uint32_t, void*)
{
    if (event == 200)
        printf("started\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    ZivraClientLogSettings log{};
    log.dataDirectory = argv[2];
    log.levelsAndCategories = "fatal error warning";
    ZivraClientStartParams params{};
    params.buildTag = "CRASH_TEST_TAG_0042";
    if (!ZivraClientStart(&OnEvent, nullptr, &log, 0, nullptr, nullptr, &params, false))
        return 3;
    const char* mode = argv[1];
    if (strcmp(mode, "null") == 0)
        CrashByNullPointer();
    else if (strcmp(mode, "divide") == 0)
        printf("%d\n", CrashByDivision(0));
    else if (strcmp(mode, "abort") == 0)
        CrashByAbort();
    else if (strcmp(mode, "overflow") == 0)
        printf("%d\n", CrashByStackOverflow(0));
    ZivraClientStop();
    ZivraClientUninitialize();
    return 0;
}
