/* ZivraClientAbiCheck.h: compile-time checks of the API records' sizes and field offsets,
 * usable from C11 and C++. */
#ifndef ZIVRA_CLIENT_ABI_CHECK_H
#define ZIVRA_CLIENT_ABI_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
#define ZIVRA_CLIENT_ABI_CHECK(condition, text) static_assert(condition, text);
#else
#define ZIVRA_CLIENT_ABI_CHECK(condition, text) _Static_assert(condition, text);
#endif

#define ZIVRA_CLIENT_CHECK_SIZE(T, size) ZIVRA_CLIENT_ABI_CHECK(sizeof(T) == (size), #T " has the wrong size")
#define ZIVRA_CLIENT_CHECK_OFFSET(T, f, offset) \
    ZIVRA_CLIENT_ABI_CHECK(offsetof(T, f) == (offset), #T "." #f " is at the wrong offset")

#endif
