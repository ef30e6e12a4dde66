// KemConfDataTable: the entry points of a conference-data table (the lists of recorders,
// cameras, participants or routers with their result lists). They forward unchanged to the
// conference-data module's table operations, which live above this module and are linked in
// by whoever calls these.
#pragma once

#include "Os/KemAllocator.h"

struct KemConfDataLists;

KemConfDataLists* KemConfDataListsConstruct(KemConfDataLists* lists, KemAllocator* allocator);
int KemConfDataListsDestruct(KemConfDataLists* lists);
void KemConfDataListsClear(KemConfDataLists* lists);

inline KemConfDataLists* KemConfDataTableConstruct(KemConfDataLists* table, KemAllocator* allocator)
{
    return KemConfDataListsConstruct(table, allocator);
}
inline int KemConfDataTableDestruct(KemConfDataLists* table)
{
    return KemConfDataListsDestruct(table);
}
inline void KemConfDataTableClear(KemConfDataLists* table)
{
    KemConfDataListsClear(table);
}
