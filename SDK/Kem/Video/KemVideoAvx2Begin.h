// KemVideoAvx2Begin.h / KemVideoAvx2End.h: the AVX2 kernel files compile their functions for
// AVX2 only between these two includes (the file itself is built for the baseline processor, and
// its installer is reached only on processors that have AVX2). Include this one after the
// headers, the end one after the last function. No include guard: a file includes each once,
// and the pair must work again in the next file of a combined build.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
