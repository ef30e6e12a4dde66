/*
 * Hands parsing, freeing, writing and schema access for the selected-participant document to the
 * generated KemSelPartPkg code, keeping here the pointer check before a write and the one version
 * number accepted.
 */
#include "Cmcp/KemSelectedParticipantPackage.h"

KemSelPartPkgSelectedParticipantPackage*
KemSelectedParticipantPackageParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    return KemSelPartPkgSelectedParticipantPackageParse(text, length, allocator);
}

KemSelPartPkgSelectedParticipantPackage* KemSelectedParticipantPackageParse(const char* text,
                                                                            KemAllocator* allocator)
{
    return KemSelPartPkgSelectedParticipantPackageParseCStr(text, allocator);
}

void KemSelPartPkgSelectedParticipantPackageFree(KemSelPartPkgSelectedParticipantPackage* package)
{
    KemSelPartPkgSelectedParticipantPackageDelete(package);
}

bool KemSelectedParticipantPackageWrite(const KemSelPartPkgSelectedParticipantPackage* package,
                                        bool withNamespace, bool compact, KemString* output)
{
    return package && output &&
           KemSelPartPkgSelectedParticipantPackageWriteDocument(package, withNamespace, compact, output);
}

const KemXsdElement* const* KemSelectedParticipantPackageGetSchemaRoot()
{
    return KemSelPartPkgSelectedParticipantPackageGetSchema();
}

// This number and the one in the version test below are separate literals. If only this one rose
// to 3, a package stamped with it would be refused by that test.
uint32_t KemSelectedParticipantPackageGetCurrentVersion()
{
    return 2;
}

bool KemSelectedParticipantPackageIsVersionSupported(const KemSelPartPkgSelectedParticipantPackage* package)
{
    // A null pointer here means there is no version to compare, which counts as unsupported rather
    // than as version 0.
    const uint32_t* version = KemSelPartPkgSelectedParticipantPackageGetVersion(package);
    return version && *version == 2;
}
