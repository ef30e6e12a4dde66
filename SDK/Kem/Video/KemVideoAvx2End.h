// The end of an AVX2 block opened by KemVideoAvx2Begin.h.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
