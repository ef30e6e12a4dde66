/*
 * Forwards the mesh document calls to the generated KemMeshPkg code and adds only a null check
 * before writing and the version rule.
 */
#include "Cmcp/KemMeshPackage.h"

KemMeshPkgMeshPackage* KemMeshPackageParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    return KemMeshPkgMeshPackageParse(text, length, allocator);
}

KemMeshPkgMeshPackage* KemMeshPackageParse(const char* text, KemAllocator* allocator)
{
    return KemMeshPkgMeshPackageParseCStr(text, allocator);
}

void KemMeshPkgMeshPackageFree(KemMeshPkgMeshPackage* package)
{
    KemMeshPkgMeshPackageDelete(package);
}

bool KemMeshPackageWrite(const KemMeshPkgMeshPackage* package, bool withNamespace, bool compact,
                         KemString* output)
{
    return package && output && KemMeshPkgMeshPackageWriteDocument(package, withNamespace, compact, output);
}

const KemXsdElement* const* KemMeshPackageGetSchemaRoot()
{
    return KemMeshPkgMeshPackageGetSchema();
}

uint32_t KemMeshPackageGetCurrentVersion()
{
    return 2;
}

// The match is exact: versions 1 and 3 are refused just like a missing one. The 2 is also written
// out in KemMeshPackageGetCurrentVersion, so the two must change together.
bool KemMeshPackageIsVersionSupported(const KemMeshPkgMeshPackage* package)
{
    const uint32_t* version = KemMeshPkgMeshPackageGetVersion(package);
    return version && *version == 2;
}
