// KemClientUtils: what the application layer shares about personal texts and string pairs.
//
// Log-safe strings: user names, display names, addresses and proxy credentials are logged
// only in the form KemLogObfuscate gives (40 hex digits of a keyed HMAC-SHA-1 while log
// obfuscation is on, the text itself while it is off), so a log shows that a value was used
// without showing it.
//
// String-pair containers: the list and the unordered map of string pairs are the core's
// generated families (KemList_KemPair_KemString__KemString, KemUnordered_KemString__KemString
// from Os/KemStringContainers.h: prime bucket counts, load factor 1). The ordered map
// KemMap_KemString_KemString is declared here: a height-balanced (AVL) tree ordered by
// KemStringCompare. A map is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStringContainers.h"

// The "KemAppFramework" category every object of the application framework logs in.
int KemAppFrameworkGetLogCategory();

// Writes the log-safe form of text into buffer (size bytes, cut to fit and always
// terminated). False, with "" written, for a null or empty text, a failure to build the
// strings or to obfuscate; nothing is written when buffer is null or size is 0.
bool KemClientUtilsGetUnreadableCharInCharOut(const char* text, char* buffer, size_t size, KemAllocator* allocator);
// The same for a KemString (its bytes up to its length).
bool KemClientUtilsGetUnreadableStringInCharOut(const KemString* text, char* buffer, size_t size,
                                                KemAllocator* allocator);

// ---- Ordered map of string pairs ------------------------------------------------------

struct KemMapNode_KemString_KemString
{
    KemString key;
    KemString value;
    KemMapNode_KemString_KemString* left;
    KemMapNode_KemString_KemString* right;
    KemMapNode_KemString_KemString* parent;
    KemMapNode_KemString_KemString** link; // the pointer that points at this node (root or a child slot)
    int32_t height;                        // 1 for a leaf
};

struct KemMap_KemString_KemString
{
    KemMapNode_KemString_KemString* root;
    uint32_t size;
    KemAllocator* allocator; // nodes and their strings
};

// An empty map; never fails.
KemMap_KemString_KemString* KemMap_KemString_KemStringConstruct(KemMap_KemString_KemString* m,
                                                                KemAllocator* allocator);
// Frees every node.
void KemMap_KemString_KemStringDestruct(KemMap_KemString_KemString* m);
void KemMap_KemString_KemStringClear(KemMap_KemString_KemString* m);
uint32_t KemMap_KemString_KemStringSize(const KemMap_KemString_KemString* m);
// The node with key, or null.
KemMapNode_KemString_KemString* KemMap_KemString_KemStringFind(const KemMap_KemString_KemString* m,
                                                               const KemString* key);
KemMapNode_KemString_KemString* KemMap_KemString_KemStringFindCStr(const KemMap_KemString_KemString* m,
                                                                   const char* key);
// Inserts copies of key and value. An existing key's node is returned unchanged with
// *inserted false; null with *inserted false when memory runs out (the map unchanged).
// inserted may be null.
KemMapNode_KemString_KemString* KemMap_KemString_KemStringInsert(KemMap_KemString_KemString* m, const KemString* key,
                                                                 const KemString* value, bool* inserted);
// Removes the node and returns its in-order successor (null after the last).
KemMapNode_KemString_KemString* KemMap_KemString_KemStringErase(KemMap_KemString_KemString* m,
                                                                KemMapNode_KemString_KemString* node);
// First and last in key order (null when empty); the in-order successor (null after the last).
KemMapNode_KemString_KemString* KemMap_KemString_KemStringFirst(const KemMap_KemString_KemString* m);
KemMapNode_KemString_KemString* KemMap_KemString_KemStringLast(const KemMap_KemString_KemString* m);
KemMapNode_KemString_KemString* KemMap_KemString_KemStringNext(const KemMapNode_KemString_KemString* node);
// Height of the tree (0 when empty).
int32_t KemMap_KemString_KemStringHeight(const KemMap_KemString_KemString* m);
