// KemRefCountedInit: the reference header of every object whose life ends with its last
// reference (the SCIP and CMCP dialog objects, the conference-server connections and
// contacts, host look-ups). The count starts at 1 and changes only by interlocked
// operations; the destroy function runs on the thread that drops the last reference.
// Handles of these objects carry a pointer to this header.
#pragma once

#include <atomic>
#include <cstdint>

struct KemRefCountedInit;
// Destroys and frees the object that embeds header.
typedef void (*KemRefCountedInitDestroyFunc)(KemRefCountedInit* header);

struct KemRefCountedInit
{
    std::atomic<int32_t> count;
    KemRefCountedInitDestroyFunc destroy;
};

// Count 1, destroy stored (may be null: nothing runs at 0). Returns header.
KemRefCountedInit* KemRefCountedInitConstruct(KemRefCountedInit* header,
                                              KemRefCountedInitDestroyFunc destroy);
// One more reference; the caller must already hold one.
void KemRefCountedInitAddReference(KemRefCountedInit* header);
// One more reference only while the object is alive (count above 0); false, nothing
// changed, once its last reference has gone. For paths that may race with destruction.
bool KemRefCountedInitTryAddReference(KemRefCountedInit* header);
// Drops one reference; the last one runs destroy. True when it was the last.
bool KemRefCountedInitRelease(KemRefCountedInit* header);
// The current count (for tests and diagnostics; stale as soon as it is read).
int32_t KemRefCountedInitGetCount(const KemRefCountedInit* header);
