#include "Cmcp/KemCmcpParticipant.h"

#include <cstring>

#include "Os/KemAssert.h"

KEM_VECTOR_IMPLEMENT_IN(KemCmcpParticipant, KemCmcpParticipant, "KemCmcp");
KEM_VECTOR_IMPLEMENT_IN(KemMeshMember, KemMeshMember, "KemCmcp");
KEM_VECTOR_IMPLEMENT_IN(KemMesh, KemMesh, "KemCmcp");

// ---- KemCmcpParticipant ------------------------------------------------------------------

namespace
{
// Members after a successful URI copy; releases the URI when a later copy fails.
KemCmcpParticipant* FinishParticipant(KemCmcpParticipant* participant, const char* displayText,
                                      KemAllocator* allocator)
{
    participant->allocator = allocator;
    KemVector_KemMediaSourceConstructDefault(&participant->sources, allocator);
    if (!KemStringConstructCStr(&participant->displayText, displayText ? displayText : "", allocator))
    {
        KemUriDestruct(&participant->uri);
        return nullptr;
    }
    return participant;
}
} // namespace

KemCmcpParticipant* KemCmcpParticipantConstruct(KemCmcpParticipant* participant, const KemUri* uri,
                                                const char* displayText, KemAllocator* allocator)
{
    if (!participant || !uri || !KemUriConstructCopy(&participant->uri, uri))
        return nullptr;
    return FinishParticipant(participant, displayText, allocator);
}

KemCmcpParticipant* KemCmcpParticipantConstructCStr(KemCmcpParticipant* participant, const char* uri,
                                                    const char* displayText, KemAllocator* allocator)
{
    if (!participant || !KemUriConstructCStr(&participant->uri, uri, allocator))
        return nullptr;
    return FinishParticipant(participant, displayText, allocator);
}

KemCmcpParticipant* KemCmcpParticipantConstructCopy(KemCmcpParticipant* participant,
                                                    const KemCmcpParticipant* other)
{
    if (!KemUriConstructCopy(&participant->uri, &other->uri))
        return nullptr;
    if (!KemStringConstructCopy(&participant->displayText, &other->displayText))
    {
        KemUriDestruct(&participant->uri);
        return nullptr;
    }
    if (!KemVector_KemMediaSourceConstructCopy(&participant->sources, &other->sources))
    {
        KemStringDestruct(&participant->displayText);
        KemUriDestruct(&participant->uri);
        return nullptr;
    }
    participant->allocator = other->allocator;
    return participant;
}

KemCmcpParticipant* KemCmcpParticipantAssign(KemCmcpParticipant* participant, const KemCmcpParticipant* other)
{
    if (participant == other)
        return participant;
    // Copy first, then replace, so a failure leaves the target as it was.
    KemCmcpParticipant copy;
    if (!KemCmcpParticipantConstructCopy(&copy, other))
        return nullptr;
    KemAllocator* keep = participant->allocator;
    KemCmcpParticipantSwap(participant, &copy);
    participant->allocator = keep;
    KemCmcpParticipantDestruct(&copy);
    return participant;
}

void KemCmcpParticipantDestruct(KemCmcpParticipant* participant)
{
    if (!participant)
        return;
    KemVector_KemMediaSourceDestruct(&participant->sources);
    KemStringDestruct(&participant->displayText);
    KemUriDestruct(&participant->uri);
}

bool KemCmcpParticipantAddSource(KemCmcpParticipant* participant, const KemMediaSource* source)
{
    return participant && source && KemVector_KemMediaSourcePushBack(&participant->sources, source);
}

void KemCmcpParticipantSwap(KemCmcpParticipant* a, KemCmcpParticipant* b)
{
    // Records are relocatable (the vectors move them byte-wise too).
    KemCmcpParticipant t;
    memcpy((void*)&t, (const void*)a, sizeof t);
    memcpy((void*)a, (const void*)b, sizeof t);
    memcpy((void*)b, (const void*)&t, sizeof t);
}

bool KemCmcpParticipantEqual(const KemCmcpParticipant* a, const KemCmcpParticipant* b)
{
    return KemUriEqual(&a->uri, &b->uri);
}

bool KemCmcpParticipantLess(const KemCmcpParticipant* a, const KemCmcpParticipant* b)
{
    return KemUriLess(&a->uri, &b->uri);
}

bool KemCmcpParticipantSame(const KemCmcpParticipant* a, const KemCmcpParticipant* b)
{
    if (!KemUriEqual(&a->uri, &b->uri) || !KemStringEqual(&a->displayText, &b->displayText))
        return false;
    const uint32_t n = KemVector_KemMediaSourceSize(&a->sources);
    if (n != KemVector_KemMediaSourceSize(&b->sources))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!KemMediaSourceEqual(a->sources.begin + i, b->sources.begin + i))
            return false;
    return true;
}

// ---- KemMeshMember -----------------------------------------------------------------------

KemMeshMember* KemMeshMemberConstruct(KemMeshMember* member, const char* id,
                                      const KemVector_KemString* contacts, const char* displayText,
                                      KemAllocator* allocator)
{
    if (!member || !id)
        return nullptr;
    member->allocator = allocator;
    if (!KemStringConstructCStr(&member->id, id, allocator))
        return nullptr;
    if (!KemStringConstructCStr(&member->displayText, displayText ? displayText : "", allocator))
    {
        KemStringDestruct(&member->id);
        return nullptr;
    }
    KemVector_KemStringConstructDefault(&member->contactUris, allocator);
    if (contacts && !KemVector_KemStringAssign(&member->contactUris, contacts))
    {
        KemVector_KemStringDestruct(&member->contactUris);
        KemStringDestruct(&member->displayText);
        KemStringDestruct(&member->id);
        return nullptr;
    }
    return member;
}

KemMeshMember* KemMeshMemberConstructCopy(KemMeshMember* member, const KemMeshMember* other)
{
    return KemMeshMemberConstruct(member, KemStringGetCStr(&other->id), &other->contactUris,
                                  KemStringGetCStr(&other->displayText), other->allocator);
}

KemMeshMember* KemMeshMemberAssign(KemMeshMember* member, const KemMeshMember* other)
{
    if (member == other)
        return member;
    KemMeshMember copy;
    if (!KemMeshMemberConstructCopy(&copy, other))
        return nullptr;
    KemMeshMemberDestruct(member);
    KemAllocator* keep = member->allocator;
    memcpy((void*)member, (const void*)&copy, sizeof copy);
    member->allocator = keep;
    return member;
}

void KemMeshMemberDestruct(KemMeshMember* member)
{
    if (!member)
        return;
    KemVector_KemStringDestruct(&member->contactUris);
    KemStringDestruct(&member->displayText);
    KemStringDestruct(&member->id);
}

const char* KemMeshMemberGetIdCStr(const KemMeshMember* mm)
{
    KEM_ASSERT(mm);
    return KemStringGetCStr(&mm->id);
}

bool KemMeshMemberEqual(const KemMeshMember* a, const KemMeshMember* b)
{
    return KemStringEqual(&a->id, &b->id) && KemVector_KemStringEqual(&a->contactUris, &b->contactUris) &&
           KemStringEqual(&a->displayText, &b->displayText);
}

// ---- KemMesh -----------------------------------------------------------------------------

KemMesh* KemMeshConstruct(KemMesh* mesh, const char* id, KemAllocator* allocator)
{
    if (!mesh || !id)
        return nullptr;
    mesh->allocator = allocator;
    if (!KemStringConstructCStr(&mesh->id, id, allocator))
        return nullptr;
    KemStringConstructDefault(&mesh->gateway, allocator);
    KemVector_KemMeshMemberConstructDefault(&mesh->addedMembers, allocator);
    KemVector_KemStringConstructDefault(&mesh->removedMemberIds, allocator);
    mesh->hasGateway = mesh->hasAddedMembers = mesh->hasRemovedMemberIds = 0;
    return mesh;
}

KemMesh* KemMeshConstructCopy(KemMesh* mesh, const KemMesh* other)
{
    if (!KemMeshConstruct(mesh, KemStringGetCStr(&other->id), other->allocator))
        return nullptr;
    if (!KemStringAssign(&mesh->gateway, &other->gateway) ||
        !KemVector_KemMeshMemberAssign(&mesh->addedMembers, &other->addedMembers) ||
        !KemVector_KemStringAssign(&mesh->removedMemberIds, &other->removedMemberIds))
    {
        KemMeshDestruct(mesh);
        return nullptr;
    }
    mesh->hasGateway = other->hasGateway;
    mesh->hasAddedMembers = other->hasAddedMembers;
    mesh->hasRemovedMemberIds = other->hasRemovedMemberIds;
    return mesh;
}

KemMesh* KemMeshAssign(KemMesh* mesh, const KemMesh* other)
{
    if (mesh == other)
        return mesh;
    KemMesh copy;
    if (!KemMeshConstructCopy(&copy, other))
        return nullptr;
    KemMeshDestruct(mesh);
    KemAllocator* keep = mesh->allocator;
    memcpy((void*)mesh, (const void*)&copy, sizeof copy);
    mesh->allocator = keep;
    return mesh;
}

void KemMeshDestruct(KemMesh* mesh)
{
    if (!mesh)
        return;
    KemVector_KemStringDestruct(&mesh->removedMemberIds);
    KemVector_KemMeshMemberDestruct(&mesh->addedMembers);
    KemStringDestruct(&mesh->gateway);
    KemStringDestruct(&mesh->id);
}

bool KemMeshSetGateway(KemMesh* mesh, const char* gateway)
{
    if (!mesh || !gateway || !KemStringAssignCStr(&mesh->gateway, gateway))
        return false;
    mesh->hasGateway = 1;
    return true;
}

bool KemMeshAddMember(KemMesh* mesh, const KemMeshMember* member)
{
    if (!mesh || !member || !KemVector_KemMeshMemberPushBack(&mesh->addedMembers, member))
        return false;
    mesh->hasAddedMembers = 1;
    return true;
}

bool KemMeshAddRemovedMemberId(KemMesh* mesh, const char* id)
{
    if (!mesh || !id)
        return false;
    KemString s;
    if (!KemStringConstructCStr(&s, id, mesh->allocator))
        return false;
    const bool ok = KemVector_KemStringPushBack(&mesh->removedMemberIds, &s);
    KemStringDestruct(&s);
    if (ok)
        mesh->hasRemovedMemberIds = 1;
    return ok;
}

bool KemMeshEqual(const KemMesh* a, const KemMesh* b)
{
    return KemStringEqual(&a->id, &b->id) && a->hasGateway == b->hasGateway &&
           KemStringEqual(&a->gateway, &b->gateway) && a->hasAddedMembers == b->hasAddedMembers &&
           KemVector_KemMeshMemberEqual(&a->addedMembers, &b->addedMembers) &&
           a->hasRemovedMemberIds == b->hasRemovedMemberIds &&
           KemVector_KemStringEqual(&a->removedMemberIds, &b->removedMemberIds);
}
