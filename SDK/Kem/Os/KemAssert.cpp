/*
 * Reports a failed assertion through a replaceable handler held in an atomic, or on standard
 * error, and then aborts.
 */
#include "Os/KemAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

static std::atomic<KemAssertHandler> s_assertHandler{nullptr};

void KemAssertFail(const char* expression, const char* function, const char* file, int line)
{
    // Loaded once, so a concurrent KemSetAssertHandler(nullptr) cannot null the pointer between
    // test and call.
    KemAssertHandler handler = s_assertHandler.load();
    if (handler)
    {
        handler(expression, function, file, line);
    }
    else
    {
        if (function && *function)
            fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file,
                    line);
        else
            fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
        fflush(stderr);
    }
    // Reached even when the handler returns, which keeps the noreturn promise.
    abort();
}

void KemSetAssertHandler(KemAssertHandler handler)
{
    s_assertHandler.store(handler);
}
