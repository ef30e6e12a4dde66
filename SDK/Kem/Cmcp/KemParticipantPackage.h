// Participant package: the conference roster a focus sends to the subscribers of the
// "participant" package, one entry per participant with its change (join, update, leave)
// and its media sources; status "full" for the whole roster, "partial" for changes.
// The record types are generated from KemPartPkg.schema (Cmcp/KemPartPkg.h); this header adds the
// document entry points. The root element is "content"; only it carries the prefix
// "KemPartPkg" and the namespace declaration, and only when the namespace is asked for. The
// conference side writes the document compact and without namespace.
#pragma once

#include <cstdint>

#include "Cmcp/KemPartPkg.h"

// Reads length bytes of text into a new package allocated from allocator. Null when the
// text or the allocator is null or the reader refuses the text (it logs why). Release
// the result with KemPartPkgParticipantPackageFree.
KemPartPkgParticipantPackage* KemParticipantPackageParseBuffer(const char* text, uint32_t length,
                                                               KemAllocator* allocator);
// The same for a NUL-terminated text.
KemPartPkgParticipantPackage* KemParticipantPackageParse(const char* text, KemAllocator* allocator);
// Destructs a parsed package and frees it through the allocator stored in it; null is
// ignored.
void KemPartPkgParticipantPackageFree(KemPartPkgParticipantPackage* package);
// Appends the package as the element "content" (compact names when compact is set). False,
// with output unchanged, when a member cannot be written.
bool KemParticipantPackageWrite(const KemPartPkgParticipantPackage* package, bool withNamespace, bool compact,
                                KemString* output);
// The root table (the one element "content") the reader walks.
const KemXsdElement* const* KemParticipantPackageGetSchemaRoot();
// 4, the package version the builders of this system write.
uint32_t KemParticipantPackageGetCurrentVersion();
// True when the package is given and carries the version attribute with the value 4.
bool KemParticipantPackageIsVersionSupported(const KemPartPkgParticipantPackage* package);
