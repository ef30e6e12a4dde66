// Selected-participant package: the conference's current list of selected participants
// (URI, generation, active flag) a focus sends to the subscribers of the
// "selectedParticipant" package. It has no full or partial form.
// The record types are generated from KemSelPartPkg.schema (Cmcp/KemSelPartPkg.h); this header adds the
// document entry points. The root element is "content"; only it carries the prefix
// "KemSelPartPkg" and the namespace declaration, and only when the namespace is asked for. The
// conference side writes the document compact and without namespace.
#pragma once

#include <cstdint>

#include "Cmcp/KemSelPartPkg.h"

// A selected participant's generation: 0 to 7 by design; larger numbers travel unchanged.
typedef uint32_t KemSelPartPkgGeneration;

// Reads length bytes of text into a new package allocated from allocator. Null when the
// text or the allocator is null or the reader refuses the text (it logs why). Release
// the result with KemSelPartPkgSelectedParticipantPackageFree.
KemSelPartPkgSelectedParticipantPackage*
KemSelectedParticipantPackageParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);
// The same for a NUL-terminated text.
KemSelPartPkgSelectedParticipantPackage* KemSelectedParticipantPackageParse(const char* text,
                                                                            KemAllocator* allocator);
// Destructs a parsed package and frees it through the allocator stored in it; null is
// ignored.
void KemSelPartPkgSelectedParticipantPackageFree(KemSelPartPkgSelectedParticipantPackage* package);
// Appends the package as the element "content" (compact names when compact is set). False,
// with output unchanged, when a member cannot be written.
bool KemSelectedParticipantPackageWrite(const KemSelPartPkgSelectedParticipantPackage* package,
                                        bool withNamespace, bool compact, KemString* output);
// The root table (the one element "content") the reader walks.
const KemXsdElement* const* KemSelectedParticipantPackageGetSchemaRoot();
// 2, the package version the builders of this system write.
uint32_t KemSelectedParticipantPackageGetCurrentVersion();
// True when the package is given and carries the version attribute with the value 2.
bool KemSelectedParticipantPackageIsVersionSupported(const KemSelPartPkgSelectedParticipantPackage* package);
