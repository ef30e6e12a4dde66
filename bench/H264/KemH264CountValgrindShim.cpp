// Preloaded into KemH264DecodeCount under valgrind: libavcodec pulls in libhwy, whose start-up
// times RDTSCP whenever CPUID announces it, and valgrind (3.19) stops at an RDTSCP it was not
// told of (a virtual processor that runs the instruction but leaves it out of its CPUID flags).
// The start-up's timer resolution is all that calls it there; a fixed one is as good for counting.
#include <cstdint>

namespace hwy
{
namespace platform
{
uint64_t TimerResolution() { return 1; }
} // namespace platform
} // namespace hwy
