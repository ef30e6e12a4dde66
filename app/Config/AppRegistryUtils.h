// Helpers of the registry configuration store that need no registry.
#pragma once

#include <cstdint>

#include "Os/KemStringContainers.h"

// Flattens the strings into a registry multi-string value: each string's bytes and a
// NUL, then one more NUL (no strings give a single NUL; a string without buffer gives
// only its NUL). *size holds the buffer's size and receives the size needed. When the
// buffer is smaller (or null) nothing is written and false is returned; otherwise the
// buffer is filled and true returned. False also for a null size or null strings; a size that does not fit 32 bits is reported as 0xFFFFFFFF.
bool ListOfStringToReg(const KemVector_KemString* strings, char* buffer, uint32_t* size);
