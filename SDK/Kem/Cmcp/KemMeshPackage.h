// Mesh package: the meshes of conference foci a focus sends to the subscribers of the
// "mesh" package, each mesh with its gateway, its foci and its change (add, update,
// remove); status "full" for all meshes, "partial" for changes.
// The record types are generated from KemMeshPkg.schema (Cmcp/KemMeshPkg.h); this header adds the
// document entry points. The root element is "content"; only it carries the prefix
// "KemMeshPkg" and the namespace declaration, and only when the namespace is asked for. The
// conference side writes the document compact and without namespace.
#pragma once

#include <cstdint>

#include "Cmcp/KemMeshPkg.h"

// Reads length bytes of text into a new package allocated from allocator. Null when the
// text or the allocator is null or the reader refuses the text (it logs why). Release
// the result with KemMeshPkgMeshPackageFree.
KemMeshPkgMeshPackage* KemMeshPackageParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);
// The same for a NUL-terminated text.
KemMeshPkgMeshPackage* KemMeshPackageParse(const char* text, KemAllocator* allocator);
// Destructs a parsed package and frees it through the allocator stored in it; null is
// ignored.
void KemMeshPkgMeshPackageFree(KemMeshPkgMeshPackage* package);
// Appends the package as the element "content" (compact names when compact is set). False,
// with output unchanged, when a member cannot be written.
bool KemMeshPackageWrite(const KemMeshPkgMeshPackage* package, bool withNamespace, bool compact,
                         KemString* output);
// The root table (the one element "content") the reader walks.
const KemXsdElement* const* KemMeshPackageGetSchemaRoot();
// 2, the package version the builders of this system write.
uint32_t KemMeshPackageGetCurrentVersion();
// True when the package is given and carries the version attribute with the value 2.
bool KemMeshPackageIsVersionSupported(const KemMeshPkgMeshPackage* package);
