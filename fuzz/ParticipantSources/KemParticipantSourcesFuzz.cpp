// Fuzz target of the far end's sources as the local participant takes them: each input is a
// SCEL capability element as a peer sends it, read and translated like a session does, then
// turned into the remote sources of a call. Whatever the document holds, the result stays
// within the source limit, holds only video, audio and application sources with distinct
// ids, and accounts for every described source (kept or dropped).
#include <cstdint>
#include <set>
#include <string>

#include "appframework/call/KemLocalParticipant.h"
#include "fuzz/KemFuzzScel.h"

using namespace kem_fuzz_scel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemScipCommands* doc = Read(std::string(reinterpret_cast<const char*>(data), size));
    const KemScelCapabilities* caps = CapsOf(doc);
    KemMediaCapabilities media;
    const bool translated = caps && KemMediaCapabilitiesConstructFromScel(&media, caps, &Manager().manager, a);
    KemScipCommandsDelete(doc);
    if (!translated)
        return 0;
    KemVector_KemMediaSource sources;
    KemVector_KemMediaSourceConstructDefault(&sources, a);
    uint32_t dropped = 0;
    Check(KemLocalParticipantSourcesFromCapabilities(&media, &sources, &dropped));
    const uint32_t kept = KemVector_KemMediaSourceSize(&sources);
    Check(kept <= KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES);
    Check(kept + dropped == KemVector_KemMediaSourceSize(&media.sources));
    std::set<uint32_t> ids;
    for (const KemMediaSource* s = sources.begin; s != sources.end; ++s)
    {
        Check(s->type <= KemMediaTypeApplication);
        Check(ids.insert(s->id).second);
    }
    KemVector_KemMediaSourceDestruct(&sources);
    KemMediaCapabilitiesDestruct(&media);
    return 0;
}
