// KemVideoCommon: start-up of the video module. Starting it starts the utilities, the log
// core and the operating-system layer, registers the module's log categories and installs
// the vector kernels of the running processor into the video kernel table. Also writes the
// library release number as dotted text (the encoder puts it into its codec-version message).
#pragma once

#include <cstdint>

#include "Os/KemString.h"

// Counted start and stop, run from the thread that starts or stops the system. The start
// fails (nothing left started) when a module below fails to start.
bool KemVideoCommonInitialize();
void KemVideoCommonUninitialize();

// The module's own start step: registers "KemVideoCommon" and "KemVideoBuffer" where their
// index is still unset (a failed registration is retried at the next start), then installs
// the vector kernels. Always true.
bool KemVideoCommonRegisterCategories();

// The two categories; -1 until registered.
int KemVideoCommonGetLogCategory();
int KemVideoBufferGetLogCategory();

// The library release number parsed from the library's release tag: major in the top byte,
// then minor, build and patch.
uint32_t KemVideoCommonGetVersion();

// Appends "%d.%d.%d.%d" of version's four bytes, most significant first; the string, or
// null when the text cannot be allocated.
KemString* KemVideoCommonAppendVersionNumber(KemString* text, uint32_t version);
// The same for the library release number.
KemString* KemVideoCommonAppendVersion(KemString* text);
