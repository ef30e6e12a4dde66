// Broken-invariant reporting. A failed assertion always ends the process.
#pragma once

// Signature of an installed assertion handler: (expression, function, file, line).
typedef void (*KemAssertHandler)(const char* expression, const char* function, const char* file, int line);

// Reports a failed assertion through the installed handler, or on standard error as
// "Assertion failed: (expr), function f, file x, line n." (without the function part
// when the function is empty), then aborts. Never returns.
[[noreturn]] void KemAssertFail(const char* expression, const char* function, const char* file, int line);

// Installs the handler that KemAssertFail calls before aborting; null restores the default report.
void KemSetAssertHandler(KemAssertHandler handler);

#define KEM_ASSERT(expr) ((expr) ? (void)0 : KemAssertFail(#expr, __func__, __FILE__, __LINE__))
