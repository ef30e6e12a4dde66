// What the table modules of KemCsConfData share: index maps, texts, entry strings and the
// one way a received table is applied (full refresh, items by kind, the result table).
#pragma once

#include "Cs/confdata/KemCsConfData.h"
#include "Os/KemAllocator.h"
#include "Os/KemLog.h"

namespace kem_conf_data
{

typedef KemUnordered_KemString__KemVoidPtr Index;

inline const char* Text(const char* s)
{
    return s ? s : "NULL";
}
inline const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "NULL";
}
inline bool Given(const char* s)
{
    return s && *s;
}
// An optional text of a call that may be absent: the empty text for null.
inline const char* OrEmpty(const char* s)
{
    return s ? s : "";
}

inline bool IndexConstruct(Index* index, KemAllocator* allocator)
{
    return KemUnordered_KemString__KemVoidPtrConstruct(index, KemStringHashOp, 10, allocator, allocator) != nullptr;
}

// Unique insert: the new node, or the node already holding the key (*taken true), or null
// when memory runs out.
KemCsConfDataIndexNode* IndexInsertUnique(Index* index, const KemString* key, void* value, bool* taken);
// Insert beside equal keys; null when memory runs out.
KemCsConfDataIndexNode* IndexInsertMulti(Index* index, const KemString* key, void* value);
// The value under key, or null.
void* IndexFind(const Index* index, const char* key);
// Every value under key appended to out (KemVoidPtr vector); false when out cannot grow.
bool IndexCollect(const Index* index, const char* key, KemVector_KemVoidPtr* out);

// Constructs each string from its text (null as empty); false (none left) on failure.
bool StringsConstruct(KemString* const* strings, const char* const* texts, uint32_t count, KemAllocator* allocator);
// Assigns a text to a string; false when it cannot grow (the string unchanged).
bool StringSet(KemString* s, const char* text);

// The participant's user id as it may be logged.
struct SafeText
{
    KemString text;
    bool ok;
    explicit SafeText(const KemString* s);
    ~SafeText();
    const char* c() const { return ok ? KemStringGetCStr(&text) : "?"; }
};

// Applying one table of a received message, the same for the four tables. Ops gives the
// table's words and operations:
//   List, lower ("camera"), Upper ("Camera"), plural ("cameras"), Present(msg), GetFull(msg),
//   GetList(msg, &list), Size(list), EmptyAll(), ClearFocus(focus, result), Apply(list, i,
//   focus, result) -> 0 applied, 1 unreadable, 2 remove failed, 3 change failed, 4 add failed,
//   5 unknown kind, AddResult(resultMessage, full, result).
template <class Ops>
bool ApplyTable(Ops& ops, const KemCsConfDataParserMessage* received, const char* focusId,
                KemCsConfDataParserMessage* resultMessage, bool* changed, int category)
{
    if (!ops.Present(received))
        return true;
    const typename Ops::List* list = nullptr;
    bool full = false;
    if (!ops.GetList(received, &list) || !ops.GetFull(received, &full))
    {
        KEM_LOG_ERROR(category, "ConfData%sDataRecvdNotify: Error getting %s information from message.", ops.Upper,
                      ops.lower);
        return false;
    }
    typename Ops::List result;
    if (!ops.ListConstruct(&result))
        return false;
    bool cleared = false;
    if (full)
    {
        if (Given(focusId))
            ops.ClearFocus(focusId, &result);
        else
        {
            ops.EmptyAll();
            cleared = true;
        }
    }
    const uint32_t size = ops.Size(list);
    KEM_LOG_INFO(category, "ConfData%sDataRecvdNotify: Updating %lu %s in table (fullUpdate = %d).", ops.Upper,
                 (unsigned long)size, ops.plural, full ? 1 : 0);
    for (uint32_t i = 0; i < size; ++i)
    {
        switch (ops.Apply(list, i, focusId, &result))
        {
        case 1:
            KEM_LOG_ERROR(category,
                          "ConfData%sDataRecvdNotify: Error getting %s %lu information from added list, skipping.",
                          ops.Upper, ops.lower, (unsigned long)i);
            break;
        case 2:
            KEM_LOG_WARNING(category, "ConfData%sDataRecvdNotify: Could not remove %s %lu from table, skipping.",
                            ops.Upper, ops.lower, (unsigned long)i);
            break;
        case 3:
            KEM_LOG_WARNING(category,
                            "ConfData%sDataRecvdNotify: Could not change %s %lu information in table, skipping.",
                            ops.Upper, ops.lower, (unsigned long)i);
            break;
        case 4:
            KEM_LOG_WARNING(category, "ConfData%sDataRecvdNotify: Could not add %s %lu to table, skipping.",
                            ops.Upper, ops.lower, (unsigned long)i);
            break;
        case 5:
            KEM_LOG_ERROR(category, "ConfData%sDataRecvdNotify: Unknown item type in %s %lu information, skipping.",
                          ops.Upper, ops.lower, (unsigned long)i);
            break;
        default:
            break;
        }
    }
    bool ok = true;
    // The result list's items move into the result message.
    if (cleared || ops.Size(&result) > 0)
    {
        if (ops.AddResult(resultMessage, cleared, &result))
            *changed = true;
        else
        {
            KEM_LOG_ERROR(category, "ConfData%sDataRecvdNotify: Error adding %s info to resultMessage.", ops.Upper,
                          ops.lower);
            ok = false;
        }
    }
    ops.ListDestruct(&result);
    return ok;
}

// The kinds of an item, as ApplyTable's Apply reports them.
enum : int
{
    kApplied = 0,
    kUnreadable = 1,
    kRemoveFailed = 2,
    kChangeFailed = 3,
    kAddFailed = 4,
    kUnknownKind = 5
};

} // namespace kem_conf_data
