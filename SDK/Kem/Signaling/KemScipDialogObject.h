// KemScipDialogObject: the life cycle the publication and subscription objects (client and
// server side) share. Each is a record T whose first member is its KemScipDialog `dialog`,
// with a KemRefCountedInit `ref`, a KemMutex `lock` and the KemAllocator* `allocator` its
// block came from. The block lives from KemScipDialogObjectConstruct until the last
// reference goes; the destroy function then frees the object's own members and ends with
// KemScipDialogObjectDestruct.
#pragma once

#include <cstddef>
#include <new>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScipDialog.h"
#include "Signaling/KemScipSignalingStack.h"

template <typename T> T* KemScipDialogObjectFromRef(KemRefCountedInit* r)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(r) - offsetof(T, ref));
}

template <typename T> T* KemScipDialogObjectFromDialog(KemScipDialog* d)
{
    return reinterpret_cast<T*>(d); // the dialog is the first member
}

// A T in a block of the stack's allocator with its allocator, lock, reference header (one
// reference, the dialog entry's; destroy runs when the count drops to zero) and dialog
// toward remote constructed; callbacks may be null. Null, with nothing held, on failure.
template <typename T>
T* KemScipDialogObjectConstruct(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                                KemRefCountedInitDestroyFunc destroy, const KemScipDialogCallbacks* callbacks)
{
    KemAllocator* a = stack->allocator;
    void* block = KemAllocatorAllocate(a, sizeof(T));
    if (!block)
        return nullptr;
    T* s = new (block) T;
    s->allocator = a;
    if (!KemMutexConstruct(&s->lock))
    {
        KemAllocatorDeallocate(a, block, sizeof(T));
        return nullptr;
    }
    KemRefCountedInitConstruct(&s->ref, destroy);
    if (!KemScipDialogConstruct(&s->dialog, &s->ref, remote, stack, callbacks))
    {
        KemMutexDestruct(&s->lock);
        KemAllocatorDeallocate(a, block, sizeof(T));
        return nullptr;
    }
    return s;
}

// Destructs the dialog and the lock, then the object, and gives its block back: the last
// step of a destroy function, or the undoing of KemScipDialogObjectConstruct when a later
// step of a construction fails (the object's own members already freed).
template <typename T> void KemScipDialogObjectDestruct(T* s)
{
    KemScipDialogDestruct(&s->dialog);
    KemMutexDestruct(&s->lock);
    KemAllocator* a = s->allocator;
    s->~T();
    KemAllocatorDeallocate(a, s, sizeof(T));
}

// The stack's remote entity for remoteUri (reached at peerAddress when not null) with a
// reference for the caller, for the objects made from a URI; null when stack or remoteUri is
// null, the URI does not parse or the stack has no entity for it.
inline KemRemoteEntity* KemScipDialogObjectRemoteByUri(KemScipSignalingStack* stack, const char* remoteUri,
                                                       const KemTransportAddress* peerAddress)
{
    if (!stack || !remoteUri)
        return nullptr;
    KemUri uri;
    if (!KemUriConstructCStr(&uri, remoteUri, stack->allocator))
        return nullptr;
    KemRemoteEntity* remote = KemScipSignalingStackGetRemoteByUri(peerAddress, &uri, stack);
    KemUriDestruct(&uri);
    return remote;
}

// Puts the dialog of a new incoming object into the stack's table and returns its entry,
// whose first reference the caller holds; null when the table refuses it (the object is
// then destroyed).
template <typename T> KemScipDialogEntry* KemScipDialogObjectAddIncoming(T* s)
{
    if (!KemScipDialogAddToStack(&s->dialog))
    {
        KemScipDialogEntryRemoveReference(&s->dialog.entry);
        return nullptr;
    }
    return &s->dialog.entry;
}

// Sets the state to closed under the lock; true when it was not closed before (the caller
// then takes the dialog out of the table, once).
template <typename T, typename S> bool KemScipDialogObjectEnterClosed(T* s, S closed)
{
    KemMutexGuard g(&s->lock);
    const bool first = s->state != closed;
    s->state = closed;
    return first;
}
