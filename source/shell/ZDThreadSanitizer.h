// Hand-offs that ThreadSanitizer cannot see. The distribution's Qt is not built with it: a queued
// signal or QThread::wait synchronises inside Qt's own futex code, so memory handed from one
// thread to another through Qt reads as a race. The sending side marks the hand-off after its
// last write (ZD_TSAN_RELEASE), the receiving side before its first read (ZD_TSAN_ACQUIRE), on the
// same address. Nothing without ThreadSanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ZD_TSAN_ACQUIRE(address) __tsan_acquire((void*)(address))
#define ZD_TSAN_RELEASE(address) __tsan_release((void*)(address))
#else
#define ZD_TSAN_ACQUIRE(address) ((void)0)
#define ZD_TSAN_RELEASE(address) ((void)0)
#endif
