// KemVideoBlockKernels: the two block routines called directly rather than through the
// kernel table (the table's slots 28 to 57 hold the fixed-size block sums, copies and
// residual arithmetic).
#pragma once

#include <cstdint>

// Copies rows rows of rowBytes bytes each, one row at a time.
void KemVideoCopyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      int32_t rowBytes, int32_t rows);
// |Σa − Σb| over a width × height byte block: the difference of the two blocks' DC levels
// scaled by the sample count.
uint32_t KemVideoBlockSumDifference(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride,
                                    int32_t width, int32_t height);
