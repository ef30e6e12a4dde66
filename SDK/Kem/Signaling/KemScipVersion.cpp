/*
 * Keeps one version number, 1, for commands and replies alike, and counts a null document as
 * unsupported, so callers need no null check.
 */
#include "Signaling/KemScipVersion.h"

namespace
{
const int32_t kLocalVersion = 1;
}

bool KemScipCommandsIsVersionSupported(const KemScipCommands* commands)
{
    return commands && commands->version == kLocalVersion;
}

bool KemScipRepliesIsVersionSupported(const KemScipReplies* replies)
{
    return replies && replies->version == kLocalVersion;
}

int32_t KemScipCommandsGetLocalVersion()
{
    return kLocalVersion;
}

int32_t KemScipRepliesGetLocalVersion()
{
    return kLocalVersion;
}
