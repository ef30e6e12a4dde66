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

typedef KemFuzzXsdFamily<KemCmcpCommands, KemCmcpCommandsGetSchemaRoot, KemCmcpCommandsWrite,
                         KemCmcpCommandsFree>
    Commands;
typedef KemFuzzXsdFamily<KemCmcpReplies, KemCmcpRepliesGetSchemaRoot, KemCmcpRepliesWrite, KemCmcpRepliesFree>
    Replies;
typedef KemFuzzXsdFamily<KemPartPkgParticipantPackage, KemParticipantPackageGetSchemaRoot,
                         KemParticipantPackageWrite, KemPartPkgParticipantPackageFree>
    Participants;
typedef KemFuzzXsdFamily<KemSelPartPkgSelectedParticipantPackage, KemSelectedParticipantPackageGetSchemaRoot,
                         KemSelectedParticipantPackageWrite, KemSelPartPkgSelectedParticipantPackageFree>
    Selected;
typedef KemFuzzXsdFamily<KemMeshPkgMeshPackage, KemMeshPackageGetSchemaRoot, KemMeshPackageWrite,
                         KemMeshPkgMeshPackageFree>
    Mesh;

void UseParticipants(const KemPartPkgParticipantPackage* d)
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

void UseSelected(const KemSelPartPkgSelectedParticipantPackage* d)
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    KemFuzzCheck(KemCmcpSelectedParticipantsFromPackage(&uris, d));
    KemVector_KemUriDestruct(&uris);
}

void UseMesh(const KemMeshPkgMeshPackage* d)
{
    KemCmcpMeshEvent event;
    KemCmcpMeshEventConstruct(&event, KemAllocatorGetDefault());
    KemFuzzCheck(KemCmcpMeshEventFromPackage(&event, d));
    KemCmcpMeshEventDestruct(&event);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    KemFuzzXsdExercise<Commands>(data, size);
    KemFuzzXsdExercise<Replies>(data, size);
    KemFuzzXsdExercise<Participants>(data, size, UseParticipants);
    KemFuzzXsdExercise<Selected>(data, size, UseSelected);
    KemFuzzXsdExercise<Mesh>(data, size, UseMesh);
    return 0;
}
