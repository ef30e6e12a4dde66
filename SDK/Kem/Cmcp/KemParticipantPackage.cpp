/*
 * Puts the roster document's entry points over the generated KemPartPkg reader, writer and schema
 * table, with the null check on writing and the accepted version decided here.
 */
#include "Cmcp/KemParticipantPackage.h"

KemPartPkgParticipantPackage* KemParticipantPackageParseBuffer(const char* text, uint32_t length,
                                                               KemAllocator* allocator)
{
    return KemPartPkgParticipantPackageParse(text, length, allocator);
}

KemPartPkgParticipantPackage* KemParticipantPackageParse(const char* text, KemAllocator* allocator)
{
    return KemPartPkgParticipantPackageParseCStr(text, allocator);
}

void KemPartPkgParticipantPackageFree(KemPartPkgParticipantPackage* package)
{
    KemPartPkgParticipantPackageDelete(package);
}

bool KemParticipantPackageWrite(const KemPartPkgParticipantPackage* package, bool withNamespace, bool compact,
                                KemString* output)
{
    // The && chain stops at a null package or output, so the generated writer runs only with both
    // set; the caller gets the same false as for a failed write.
    return package && output &&
           KemPartPkgParticipantPackageWriteDocument(package, withNamespace, compact, output);
}

const KemXsdElement* const* KemParticipantPackageGetSchemaRoot()
{
    return KemPartPkgParticipantPackageGetSchema();
}

uint32_t KemParticipantPackageGetCurrentVersion()
{
    return 4;
}

bool KemParticipantPackageIsVersionSupported(const KemPartPkgParticipantPackage* package)
{
    // The version comes back as a pointer, tested before it is read: 4 passes, 3 and 5 do not.
    const uint32_t* version = KemPartPkgParticipantPackageGetVersion(package);
    return version && *version == 4;
}
