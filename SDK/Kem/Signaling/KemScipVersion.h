// Version of the SCIP commands and replies documents (Signaling/KemScip.h, generated from
// KemScip.schema): this system writes and accepts version 1; a receiving stack refuses a
// document of any other version.
#pragma once

#include <cstdint>

#include "Signaling/KemScip.h"

// True when the document is non-null and its version is 1.
bool KemScipCommandsIsVersionSupported(const KemScipCommands* commands);
bool KemScipRepliesIsVersionSupported(const KemScipReplies* replies);
// 1, the version this system writes.
int32_t KemScipCommandsGetLocalVersion();
int32_t KemScipRepliesGetLocalVersion();
