// KemUtils: the utilities module, the first entry of every module's start-up table.
// Its start records the library version and builds the default interpolation curves.
#pragma once

#include <cstdint>

// The library's build tag text.
#define KEM_UTILS_BUILD_TAG "3.0.0.1"

// Counted start and stop; the first start records the version word parsed from the
// build tag and starts the curves module. Always succeeds. Callers keep the calls
// balanced on the thread that starts the system.
bool KemUtilsInitialize();
void KemUtilsUninitialize();

// The library version recorded at start: major in the top byte, then minor, patch and
// build; 0 before the first start.
uint32_t KemUtilsGetVersion();

// Parses up to four decimal numbers of a version tag into a version word. The numbers
// start after the first '_' when the tag has one ("$Name: RELEASE_3_0_0_1 $"), else at
// the start ("3.0.0.1"), and are separated by any of '.', '_', '$' and blank; a number
// not present counts as 0. False (nothing stored) when the first number is missing or
// a number exceeds 255.
bool KemUtilsParseVersionTag(const char* tag, uint32_t* version);

// Splits a dotted version text ("1.0.1.0", "1.6.2") into up to four numbers; every out
// given is set, numbers not present as 0. Each number is read as far as its decimal digits
// go (saturating at 4294967295); an empty number ends the text, text after the fourth
// number is ignored. False when the text is null or its first number is empty.
bool KemVersionStringParse(const char* text, uint32_t length, uint32_t* first, uint32_t* second, uint32_t* third,
                           uint32_t* fourth);
