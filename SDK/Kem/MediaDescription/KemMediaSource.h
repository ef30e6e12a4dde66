// KemMediaSource: one media source a participant offers or receives (camera, microphone,
// shared screen ...), identified by its id, with change detection between two source
// lists. A value type like the other media records: construct, copy-construct, assign,
// destruct, keeping its allocator.
#pragma once

#include "MediaDescription/KemMedia.h"

struct KemMediaSource
{
    uint32_t id;          // the key by which source lists are sorted and compared
    uint32_t secondaryId; // a second id of the same source; when hasSecondaryId
    uint8_t hasSecondaryId;
    KemString name;
    KemMediaType type;
    uint8_t enabled;
    KemVector_KemPair_KemString__KemString properties;
    KemString label; // display label
    KemAllocator* allocator;
};

// Empty texts and properties, not enabled, no secondary id; never fails.
KemMediaSource* KemMediaSourceConstruct(KemMediaSource* source, KemMediaType type, uint32_t id, KemAllocator* allocator);
// Every field on the source's allocator; null (nothing left) when a copy fails.
KemMediaSource* KemMediaSourceConstructCopy(KemMediaSource* source, const KemMediaSource* other);
// Every field over source; null when a copy fails (source unchanged then).
KemMediaSource* KemMediaSourceAssign(KemMediaSource* source, const KemMediaSource* other);
void KemMediaSourceDestruct(KemMediaSource* source);
// Equal id, secondary id (presence, and value when present), type, enabled, name and label
// (exact), and property lists of the same length with equal pairs in order.
bool KemMediaSourceEqual(const KemMediaSource* a, const KemMediaSource* b);
// Exchanges every field (nothing is copied).
void KemMediaSourceSwap(KemMediaSource* a, KemMediaSource* b);

// Source lists compare by ids only.
inline bool KemMediaSourceSameIdOp(const KemMediaSource* a, const KemMediaSource* b)
{
    return a->id == b->id;
}
typedef KemElementOps<KemMediaSource, &KemMediaSourceConstructCopy, &KemMediaSourceDestruct, &KemMediaSourceAssign,
                      &KemMediaSourceSameIdOp, nullptr>
    KemMediaSourceOps;
KEM_VECTOR_DECLARE(KemMediaSource, KemMediaSource, KemMediaSourceOps);

// Sorts [first, last) by ascending id (quicksort on the middle pivot; not stable).
void KemVector_KemMediaSourceSortById(KemMediaSource* first, KemMediaSource* last);
// Same length and the same id at every position.
bool KemVector_KemMediaSourceSameIds(const KemVector_KemMediaSource* a, const KemVector_KemMediaSource* b);
// Change detection by id. Without oldList, added becomes newList. Otherwise both lists are
// sorted by id (on copies) and merged: new ids go to added, ids in both whose sources
// differ (KemMediaSourceEqual) to changed, old ids to removed, each in ascending id order.
// True only when every copy and append succeeded; on failure the outputs keep what was
// appended so far.
bool KemVector_KemMediaSourceDiff(const KemVector_KemMediaSource* newList, const KemVector_KemMediaSource* oldList,
                                  KemVector_KemMediaSource* added, KemVector_KemMediaSource* changed,
                                  KemVector_KemMediaSource* removed);
