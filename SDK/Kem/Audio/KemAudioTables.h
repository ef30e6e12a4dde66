// Tables stored with the program (written by KemAudioTables.py beside this file).
#pragma once

#include <cstdint>

// round(32768 * log2(1 + k / 256)), k = 0 .. 256.
extern const uint16_t kKemAudioLog2Mantissa[257];
// Quality q: one side of a windowed sinc over q + 1 zero crossings, 512 entries per crossing;
// entry j = round(32767 * sinc(j / 512) * w(pi * j / length)), w the Blackman-Harris half window.
extern const int16_t* const kKemAudioSincTables[16];
