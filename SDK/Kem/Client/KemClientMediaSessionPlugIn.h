// KemClientMediaSessionPlugIn: the client media session's registry of codec plug-ins. Each
// entry names a codec by its encoding name ("H264-SVC", "PCMU", ...; compared exactly, case
// included) and points at that codec's encoder and decoder operations tables, each with one
// word of registration data for its construct slot. The registry is filled during set-up,
// before media flows, and only read afterwards, so it has no lock. The tables are not copied:
// they live as long as the program.
#pragma once

#include <cstdint>

#include "Client/KemDecoderPlugIn.h"
#include "Client/KemEncoderPlugIn.h"
#include "MediaDescription/KemMedia.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"

struct KemClientMediaSession;

struct KemClientMediaSessionPlugIn
{
    KemString name;
    const KemEncoderPlugIn* encoderOps; // or null
    void* encoderData;
    const KemDecoderPlugIn* decoderOps; // or null
    void* decoderData;
};

// An empty entry under a copy of name; null when the copy fails.
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInConstruct(KemClientMediaSessionPlugIn* entry, const char* name,
                                                                  KemAllocator* allocator);
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInConstructCopy(KemClientMediaSessionPlugIn* entry,
                                                                      const KemClientMediaSessionPlugIn* other);
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInAssign(KemClientMediaSessionPlugIn* entry,
                                                               const KemClientMediaSessionPlugIn* other);
void KemClientMediaSessionPlugInDestruct(KemClientMediaSessionPlugIn* entry);

typedef KemElementOps<KemClientMediaSessionPlugIn, &KemClientMediaSessionPlugInConstructCopy,
                      &KemClientMediaSessionPlugInDestruct, &KemClientMediaSessionPlugInAssign, nullptr, nullptr>
    KemClientMediaSessionPlugInOps;
KEM_VECTOR_DECLARE(KemClientMediaSessionPlugIn, KemClientMediaSessionPlugIn, KemClientMediaSessionPlugInOps);

// ---- The registry itself (the session's plugIns vector) -------------------------------------

// The first entry named exactly name; with create, an empty one is appended when there is none.
// Null when there is none and create is clear, or when the append runs out of memory. The
// pointer stays valid until the next append.
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListFind(KemVector_KemClientMediaSessionPlugIn* list,
                                                                 const char* name, bool create);
// Find-or-create, then set the encoder (decoder) table and data; a later registration under the
// same name replaces the earlier table. Null, nothing changed, when no entry can be created.
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListRegisterEncoder(
    KemVector_KemClientMediaSessionPlugIn* list, const char* name, const KemEncoderPlugIn* ops, void* data);
KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListRegisterDecoder(
    KemVector_KemClientMediaSessionPlugIn* list, const char* name, const KemDecoderPlugIn* ops, void* data);
// The encoder table of name and its data; ERROR "No encoder plug-in registered for codec %s"
// and null when there is no entry or it has no encoder table.
const KemEncoderPlugIn* KemClientMediaSessionPlugInListGetEncoder(const KemVector_KemClientMediaSessionPlugIn* list,
                                                                  const char* name, void** data);

// ---- The same on a session -------------------------------------------------------------------

KemClientMediaSessionPlugIn* KemClientMediaSessionFindPlugIn(KemClientMediaSession* session, const char* name,
                                                             bool create);
KemClientMediaSessionPlugIn* KemClientMediaSessionRegisterEncoderPlugIn(KemClientMediaSession* session,
                                                                        const char* name, const KemEncoderPlugIn* ops,
                                                                        void* data);
KemClientMediaSessionPlugIn* KemClientMediaSessionRegisterDecoderPlugIn(KemClientMediaSession* session,
                                                                        const char* name, const KemDecoderPlugIn* ops,
                                                                        void* data);
// A sender selecting a codec by name: the encoder table and its data, or null (logged).
const KemEncoderPlugIn* KemClientMediaSessionGetEncoderPlugInByMimeType(KemClientMediaSession* session,
                                                                        const char* name, void** data);
// The encoder for a payload type the far end negotiated on the media type's connection: codec
// receives a copy of that media (constructed; the caller destructs it) and data the word. Null
// when there is no connection, no negotiated description, the payload type is not in it
// (ERROR "Payload type %u not registered") or no entry has the codec's name (ERROR "No encoder
// plug-in registered for codec %s"); also null, without a log, when the entry has only a
// decoder. codec is left unconstructed whenever the result is null.
const KemEncoderPlugIn* KemClientMediaSessionGetEncoderPlugIn(KemClientMediaSession* session, uint32_t mediaType,
                                                              uint32_t payloadType, KemMedia* codec, void** data);
// The same for decoding a payload type this side offered (the connection's local description);
// "No decoder plug-in registered for codec %s".
const KemDecoderPlugIn* KemClientMediaSessionGetDecoderPlugIn(KemClientMediaSession* session, uint32_t mediaType,
                                                              uint32_t payloadType, KemMedia* codec, void** data);

// The same two lookups over a given media list (the copied description's): what the session
// forms call once they hold the copy. Null on the same failures, logged the same way.
const KemEncoderPlugIn* KemClientMediaSessionPlugInListGetEncoderForPayloadType(
    const KemVector_KemClientMediaSessionPlugIn* list, const KemVector_KemMedia* medias, uint32_t payloadType,
    KemMedia* codec, void** data);
const KemDecoderPlugIn* KemClientMediaSessionPlugInListGetDecoderForPayloadType(
    const KemVector_KemClientMediaSessionPlugIn* list, const KemVector_KemMedia* medias, uint32_t payloadType,
    KemMedia* codec, void** data);
