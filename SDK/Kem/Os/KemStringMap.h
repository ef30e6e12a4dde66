// KemStringMap: the ordered map of string pairs, KemMap_KemString_KemString, beside the
// core's other string containers: a height-balanced (AVL) tree ordered by KemStringCompare
// whose nodes own copies of their key and value. A map is used by one thread at a time.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"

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
