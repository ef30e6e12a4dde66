// Basic types shared by every module of the library.
#pragma once

#include <cstddef>
#include <cstdint>

// Signed count of nanoseconds: every interval, time-out and time stamp of the library.
typedef int64_t KemTime;

#define KEM_TIME_NS_PER_US ((KemTime)1000)
#define KEM_TIME_NS_PER_MS ((KemTime)1000000)
#define KEM_TIME_NS_PER_S ((KemTime)1000000000)
