// Fuzz target of the CMCP document readers: commands and replies, and the participant,
// selected-participant and mesh packages that notifies carry. Each input is read as every
// one of the five documents, whole and in two pieces through a stream reader; both ways
// must agree. Whatever is read is written back (long and compact): a written document must
// be well-formed for libxml2, must read again and must write again to the same bytes. A
// package that reads is also turned into the member's events and applied to a roster.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../KemFuzzXsd.h"
#include "Cmcp/KemCmcpDocument.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpRoster.h"

namespace
{

template <class T> struct Family;

template <>
struct Family<KemCmcpCommands> : KemFuzzXsdSchemaFamily<KemCmcpCommands, KemCmcpCommandsGetSchemaRoot>
{
    static bool Write(const KemCmcpCommands* d, bool ns, bool c, KemString* o)
    {
        return KemCmcpCommandsWrite(d, ns, c, o);
    }
    static void Delete(KemCmcpCommands* d) { KemCmcpCommandsFree(d); }
    static void Use(const KemCmcpCommands*) {}
};

template <>
struct Family<KemCmcpReplies> : KemFuzzXsdSchemaFamily<KemCmcpReplies, KemCmcpRepliesGetSchemaRoot>
{
    static bool Write(const KemCmcpReplies* d, bool ns, bool c, KemString* o)
    {
        return KemCmcpRepliesWrite(d, ns, c, o);
    }
    static void Delete(KemCmcpReplies* d) { KemCmcpRepliesFree(d); }
    static void Use(const KemCmcpReplies*) {}
};

template <>
struct Family<KemPartPkgParticipantPackage>
    : KemFuzzXsdSchemaFamily<KemPartPkgParticipantPackage, KemParticipantPackageGetSchemaRoot>
{
    static bool Write(const KemPartPkgParticipantPackage* d, bool ns, bool c, KemString* o)
    {
        return KemParticipantPackageWrite(d, ns, c, o);
    }
    static void Delete(KemPartPkgParticipantPackage* d) { KemPartPkgParticipantPackageFree(d); }
    static void Use(const KemPartPkgParticipantPackage* d)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemCmcpRosterEvent event;
        KemCmcpRosterEventConstruct(&event, a);
        KemFuzzCheck(KemCmcpRosterEventFromPackage(&event, d));
        KemCmcpRoster roster;
        KemCmcpRosterConstruct(&roster, a);
        KemFuzzCheck(KemCmcpRosterApply(&roster, &event));
        // Applying the same event as a change again must keep every URI once.
        event.kind = KemCmcpEventRosterChange;
        KemFuzzCheck(KemCmcpRosterApply(&roster, &event));
        for (uint32_t i = 0; i < KemCmcpRosterGetSize(&roster); ++i)
            KemFuzzCheck(KemCmcpRosterFind(&roster, &KemCmcpRosterAt(&roster, i)->uri) ==
                         KemCmcpRosterAt(&roster, i));
        KemCmcpRosterDestruct(&roster);
        KemCmcpRosterEventDestruct(&event);
    }
};

template <>
struct Family<KemSelPartPkgSelectedParticipantPackage>
    : KemFuzzXsdSchemaFamily<KemSelPartPkgSelectedParticipantPackage,
                             KemSelectedParticipantPackageGetSchemaRoot>
{
    static bool Write(const KemSelPartPkgSelectedParticipantPackage* d, bool ns, bool c, KemString* o)
    {
        return KemSelectedParticipantPackageWrite(d, ns, c, o);
    }
    static void Delete(KemSelPartPkgSelectedParticipantPackage* d)
    {
        KemSelPartPkgSelectedParticipantPackageFree(d);
    }
    static void Use(const KemSelPartPkgSelectedParticipantPackage* d)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        KemFuzzCheck(KemCmcpSelectedParticipantsFromPackage(&uris, d));
        KemVector_KemUriDestruct(&uris);
    }
};

template <>
struct Family<KemMeshPkgMeshPackage>
    : KemFuzzXsdSchemaFamily<KemMeshPkgMeshPackage, KemMeshPackageGetSchemaRoot>
{
    static bool Write(const KemMeshPkgMeshPackage* d, bool ns, bool c, KemString* o)
    {
        return KemMeshPackageWrite(d, ns, c, o);
    }
    static void Delete(KemMeshPkgMeshPackage* d) { KemMeshPkgMeshPackageFree(d); }
    static void Use(const KemMeshPkgMeshPackage* d)
    {
        KemCmcpMeshEvent event;
        KemCmcpMeshEventConstruct(&event, KemAllocatorGetDefault());
        KemFuzzCheck(KemCmcpMeshEventFromPackage(&event, d));
        KemCmcpMeshEventDestruct(&event);
    }
};

template <class T> void Exercise(const uint8_t* data, size_t size)
{
    T* doc = KemFuzzXsdReadBothWays<Family<T>>(data, size, KemFuzzCut(data, size), false);
    if (!doc)
        return;
    Family<T>::Use(doc);
    for (bool compact : {false, true})
        KemFuzzXsdRoundTrip<Family<T>>(doc, false, compact);
    Family<T>::Delete(doc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemFuzzXsdInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    Exercise<KemCmcpCommands>(data, size);
    Exercise<KemCmcpReplies>(data, size);
    Exercise<KemPartPkgParticipantPackage>(data, size);
    Exercise<KemSelPartPkgSelectedParticipantPackage>(data, size);
    Exercise<KemMeshPkgMeshPackage>(data, size);
    return 0;
}
