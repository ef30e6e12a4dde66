/*
 * Keeps a conference's cameras and recorders in memory, applies received updates to them and
 * reports the changes through a result list. The public camera and recorder functions wrap their
 * typed list in a DeviceList and call shared Device functions, which hold each entry in two
 * indexes: one by key, one by focus id or participant URI. A received message goes through
 * KemCsConfDataRecvdNotify to four tables in turn; for cameras and recorders, ApplyTable works
 * through a DeviceOps adapter that leads back to the same add, remove and change functions. The
 * container also owns the router and participant tables.
 */
#include "Cs/confdata/KemCsConfData.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Cs/confdata/KemCsConfDataInternal.h"
#include "Cs/transport/KemCsUtils.h"
#include "Os/KemInit.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Xml/KemXmlParser.h"

KEM_LOG_CATEGORY(KemCsConfDataGetLogCategory, "KemCsConfData", "Conference Data")

namespace kem_conf_data
{

// Inserts value unless the key is present. The map answers a failed insert with its end node,
// which becomes nullptr here, and *taken is then left unwritten. When *taken is true, the returned
// node is the one that was already there, so its value is the older entry.
KemCsConfDataIndexNode* IndexInsertUnique(Index* index, const KemString* key, void* value, bool* taken)
{
    bool inserted = false;
    KemVoidPtr v = value;
    KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrInsert(index, key, &v, &inserted);
    if (n == KemUnordered_KemString__KemVoidPtrEnd(index))
        return nullptr;
    *taken = !inserted;
    return n;
}

// Equal keys may pile up here, so many devices can share one focus id or URI. The map's result is
// passed on as it is, and DeviceIndex treats null as failure.
KemCsConfDataIndexNode* IndexInsertMulti(Index* index, const KemString* key, void* value)
{
    KemVoidPtr v = value;
    return KemUnordered_KemString__KemVoidPtrInsertMulti(index, key, &v);
}

namespace
{
// A key text as a KemString view without allocating (the map only reads it).
struct KeyView
{
    KemString s;
    bool ok;
    explicit KeyView(const char* text)
    {
        // The destructor may touch s only if construction succeeded, so the outcome is kept in ok,
        // and callers test it before using s.
        ok = KemStringConstructCStr(&s, text, KemAllocatorGetDefault()) != nullptr;
    }
    ~KeyView()
    {
        if (ok)
            KemStringDestruct(&s);
    }
};
} // namespace

// Returns nullptr both when the key is absent and when the key text can't be built, so a caller
// can't tell the two apart.
void* IndexFind(const Index* index, const char* key)
{
    KeyView k(key);
    if (!k.ok)
        return nullptr;
    KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrFind(index, &k.s);
    return n == KemUnordered_KemString__KemVoidPtrEnd(index) ? nullptr : n->value.second;
}

// Appends the value of every node with this key. Finding none is still success; on false, out may
// already hold some of the values, which is why DeviceClear then throws its vector away.
bool IndexCollect(const Index* index, const char* key, KemVector_KemVoidPtr* out)
{
    KeyView k(key);
    if (!k.ok)
        return false;
    KemCsConfDataIndexNode* first = nullptr;
    KemCsConfDataIndexNode* last = nullptr;
    KemUnordered_KemString__KemVoidPtrEqualRange(index, &k.s, &first, &last);
    for (KemCsConfDataIndexNode* n = first; n != last; n = KemUnordered_KemString__KemVoidPtrNext(n))
        if (!KemVector_KemVoidPtrPushBack(out, &n->value.second))
            return false;
    return true;
}

// All or nothing: on false no string is left constructed. A null text becomes an empty string.
bool StringsConstruct(KemString* const* strings, const char* const* texts, uint32_t count, KemAllocator* allocator)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!KemStringConstructCStr(strings[i], texts[i] ? texts[i] : "", allocator))
        {
            // strings[i] itself failed, so i is lowered before each use: a failure at index 3
            // destructs 2, 1 and 0.
            while (i-- > 0)
                KemStringDestruct(strings[i]);
            return false;
        }
    return true;
}

bool StringSet(KemString* s, const char* text)
{
    return KemStringAssignCStr(s, text);
}

SafeText::SafeText(const KemString* s)
{
    ok = KemStringConstructDefault(&text, KemAllocatorGetDefault()) != nullptr;
    if (ok && !KemLogObfuscate(s, &text))
    {
        KemStringDestruct(&text);
        ok = false;
    }
}
SafeText::~SafeText()
{
    if (ok)
        KemStringDestruct(&text);
}

} // namespace kem_conf_data

using namespace kem_conf_data;

namespace
{

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemXmlParserCategoriesInitialize, nullptr},
};
int g_counter = 0;
uint32_t g_version[4];

int Cat()
{
    return KemCsConfDataGetLogCategory();
}

// ---- camera and recorder entries ------------------------------------------------------------

// Words of the log lines of one kind.
struct DeviceWords
{
    const char* Upper; // "Camera"
    const char* lower; // "camera"
    const char* plural;
};
const DeviceWords kCamera = {"Camera", "camera", "cameras"};
const DeviceWords kRecorder = {"Recorder", "recorder", "recorders"};

// The recorder flag set at construction picks the wording, so the shared functions log the right
// kind.
const DeviceWords& Words(const KemCsConfDataDeviceTable* t)
{
    return t->recorder ? kRecorder : kCamera;
}

// The key of the pair (alt id, id): the alt id's length first, so that no two pairs share
// one ("a-b"/"c" and "a"/"b-c" stay apart).
bool MakeKey(KemString* key, const char* altId, const char* id)
{
    // Room for the 20 digits of the largest 64-bit length, the colon and the terminator: 22 of 24
    // bytes.
    char prefix[24];
    snprintf(prefix, sizeof prefix, "%zu:", strlen(altId));
    // With the length in front, "a-b"/"c" gives "3:a-bc" and "a"/"b-c" gives "1:ab-c". On true the
    // caller must destruct key; after a failed append it is destructed here, so on false there is
    // nothing to release.
    return KemStringConstructCStr(key, prefix, KemAllocatorGetDefault()) &&
           (KemStringAppendCStr(key, altId) && KemStringAppendCStr(key, id) ? true : (KemStringDestruct(key), false));
}

// Frees an entry but doesn't unlink it, so an indexed entry must go through DeviceUnindex first,
// or its indexes be cleared as in DeviceEmptyAll. Null is accepted, which lets DeviceAdd pass
// replaced without a test.
void DeviceDestroy(KemCsConfDataDevice* d, KemAllocator* allocator)
{
    if (!d)
        return;
    // The same nine strings as in DeviceBuild; one added there must be added here too, or it is
    // never destructed.
    KemString* strings[] = {&d->altId,    &d->participantUri, &d->focusId, &d->id,    &d->name,
                            &d->type,     &d->control,        &d->source,  &d->status};
    for (KemString* s : strings)
        KemStringDestruct(s);
    KemAllocatorDeallocate(allocator, d, sizeof *d);
}

// Makes an entry that belongs to no table yet. The struct comes from allocator but the strings
// from the default allocator, and a failure in either step returns nullptr with the struct freed.
KemCsConfDataDevice* DeviceBuild(KemAllocator* allocator, const char* altId, const char* uri, const char* focusId,
                                 const char* id, const char* name, const char* type, const char* control,
                                 const char* source, const char* status)
{
    auto* d = static_cast<KemCsConfDataDevice*>(KemAllocatorAllocate(allocator, sizeof(KemCsConfDataDevice)));
    if (!d)
        return nullptr;
    // Zeroing also sets owner, keyNode and groupNode to null, which marks the entry as not indexed
    // for DeviceUnindex.
    memset(static_cast<void*>(d), 0, sizeof *d);
    KemString* const strings[] = {&d->altId, &d->participantUri, &d->focusId, &d->id,    &d->name,
                                  &d->type,  &d->control,        &d->source,  &d->status};
    // Paired with strings by position, so both lists must keep the same order and match the count
    // of 9 below.
    const char* const texts[] = {altId, uri, focusId, id, name, type, control, source, status};
    if (!StringsConstruct(strings, texts, 9, KemAllocatorGetDefault()))
    {
        KemAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // Worked out for cameras as well, but CountBits uses the bits only for recorders.
    d->statusBits = KemCsConfDataRecorderStatusFlags(status);
    return d;
}

// Adds an entry's status to the recorder totals or takes it out. A sign of -1 becomes 0xFFFFFFFF
// and unsigned addition wraps, so 3 recordings become 2. The bits taken off must be the ones that
// were added, or the totals drift.
void CountBits(KemCsConfDataDeviceTable* t, uint32_t bits, int sign)
{
    if (!t->recorder)
        return;
    if (bits & KEM_CS_CONF_DATA_RECORDER_RECORDING)
        t->recordingCount += uint32_t(sign);
    if (bits & KEM_CS_CONF_DATA_RECORDER_WEBCASTING)
        t->webcastingCount += uint32_t(sign);
}

// Takes an entry out of both indexes without freeing it, so it can be put back or destroyed later.
// The owner test makes a second call, or a call with another table, do nothing.
void DeviceUnindex(KemCsConfDataDeviceTable* t, KemCsConfDataDevice* d)
{
    if (d->owner != t)
        return;
    KemUnordered_KemString__KemVoidPtrErase(&t->byKey, d->keyNode);
    // The group index is chosen again from focusId, with the same test as in DeviceIndex. So
    // focusId must not change while the entry is indexed, or the node would be erased from the
    // wrong map.
    if (d->groupNode)
        KemUnordered_KemString__KemVoidPtrErase(KemStringGetLength(&d->focusId) ? &t->byFocus : &t->byUri,
                                                d->groupNode);
    d->keyNode = d->groupNode = nullptr;
    d->owner = nullptr;
    CountBits(t, d->statusBits, -1);
}

// kKeyTaken is kept apart from failure because DeviceAdd answers it by replacing the older entry.
enum IndexResult
{
    kIndexed,
    kKeyTaken,
    kIndexFailed
};

// Puts an entry into byKey and one group index, or into neither. The caller still has to free d
// unless kIndexed is returned, and *existing is written only for kKeyTaken.
IndexResult DeviceIndex(KemCsConfDataDeviceTable* t, KemCsConfDataDevice* d, KemCsConfDataDevice** existing)
{
    KemString key;
    if (!MakeKey(&key, KemStringGetCStr(&d->altId), KemStringGetCStr(&d->id)))
        return kIndexFailed;
    bool taken = false;
    KemCsConfDataIndexNode* n = nullptr;
    // A full table still lets a known key through, because that insert adds no node and only
    // reports the key as taken. At KEM_CS_CONF_DATA_MAX_ENTRIES a new key therefore fails, while a
    // replacement can work: DeviceAdd first unindexes the older entry, which brings the size one
    // below the limit.
    if (KemUnordered_KemString__KemVoidPtrSize(&t->byKey) < KEM_CS_CONF_DATA_MAX_ENTRIES ||
        IndexFind(&t->byKey, KemStringGetCStr(&key)))
        n = IndexInsertUnique(&t->byKey, &key, d, &taken);
    KemStringDestruct(&key);
    if (!n)
        return kIndexFailed;
    if (taken)
    {
        *existing = static_cast<KemCsConfDataDevice*>(n->value.second);
        return kKeyTaken;
    }
    // An entry with a focus id is grouped by that alone. A clear by participant URI thus doesn't
    // reach it, and no entry can turn up in both group indexes.
    const bool indirect = KemStringGetLength(&d->focusId) > 0;
    KemCsConfDataIndexNode* g =
        IndexInsertMulti(indirect ? &t->byFocus : &t->byUri, indirect ? &d->focusId : &d->participantUri, d);
    if (!g)
    {
        // Without this the key would stay taken by an entry that the caller is about to destroy.
        KemUnordered_KemString__KemVoidPtrErase(&t->byKey, n);
        return kIndexFailed;
    }
    d->keyNode = n;
    d->groupNode = g;
    d->owner = t;
    // Counted only now that both inserts have worked; DeviceUnindex takes the bits off again.
    CountBits(t, d->statusBits, +1);
    return kIndexed;
}

// Null means that there is no such entry or that the key couldn't be built.
KemCsConfDataDevice* DeviceFind(const KemCsConfDataDeviceTable* t, const char* altId, const char* id)
{
    KemString key;
    if (!MakeKey(&key, altId, id))
        return nullptr;
    KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrFind(&t->byKey, &key);
    KemStringDestruct(&key);
    return n == KemUnordered_KemString__KemVoidPtrEnd(&t->byKey) ? nullptr
                                                                  : static_cast<KemCsConfDataDevice*>(n->value.second);
}

// The result list of either kind, behind one face.
struct DeviceList
{
    // Cameras and Recorders set one of the two pointers and leave the other null; Add picks the
    // message function by testing cameras.
    KemCsConfDataParserCameraListType* cameras;
    KemCsConfDataParserRecorderListType* recorders;
    bool Add(uint32_t kind, const char* alt, const char* id, const char* name, const char* type, const char* control,
             const char* source, const char* status, const char* uri) const
    {
        return cameras ? KemCsConfDataMessageCameraListAdd(cameras, kind, alt, id, name, type, control, source, status,
                                                           uri)
                       : KemCsConfDataMessageRecorderListAdd(recorders, kind, alt, id, name, type, control, source,
                                                             status, uri);
    }
    // Reports the entry as stored, under the kind the caller gives. The focus id is not passed on.
    bool AddEntry(uint32_t kind, const KemCsConfDataDevice* d) const
    {
        return Add(kind, KemStringGetCStr(&d->altId), KemStringGetCStr(&d->id), KemStringGetCStr(&d->name),
                   KemStringGetCStr(&d->type), KemStringGetCStr(&d->control), KemStringGetCStr(&d->source),
                   KemStringGetCStr(&d->status), KemStringGetCStr(&d->participantUri));
    }
    // A remove carries only the two ids, since they are enough to name the entry.
    bool AddRemove(const KemCsConfDataDevice* d) const
    {
        return Add(KEMCSCONFDATAPARSERITEMTYPE_Remove, KemStringGetCStr(&d->altId), KemStringGetCStr(&d->id), nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // True when the caller passed a null result list, which the operations refuse before they
    // touch the table.
    bool Null() const { return !cameras && !recorders; }
};

// Adds an entry, replacing one with the same ids, and reports it. Every text but the focus id is
// required. A replaced entry is out of the index but stays alive until the report has worked, so
// that a failure on the way can try to put it back.
bool DeviceAdd(KemCsConfDataDeviceTable* t, const char* altId, const char* id, const char* uri, const char* focusId,
               const char* name, const char* type, const char* control, const char* source, const char* status,
               const DeviceList& result)
{
    if (!t || result.Null())
        return false;
    const DeviceWords& w = Words(t);
    KemCsConfDataDevice* d = nullptr;
    // An empty name, type, control, source, status or uri is accepted, a null one is not. The ids
    // have to pass Given.
    if (Given(altId) && Given(id) && uri && name && type && control && source && status)
        d = DeviceBuild(t->allocator, altId, uri, OrEmpty(focusId), id, name, type, control, source, status);
    if (!d)
    {
        // The ids may be null on this path, so they are logged through Text.
        KEM_LOG_ERROR(Cat(), "KemCsConfData%sDataAddWithResultList: Error creating %s object for: %s, %s.", w.Upper,
                      w.lower, Text(altId), Text(id));
        return false;
    }
    KemCsConfDataDevice* replaced = nullptr;
    IndexResult r = DeviceIndex(t, d, &replaced);
    if (r == kKeyTaken)
    {
        KEM_LOG_INFO(Cat(), "KemCsConfData%sDataAddWithResultList: %s already exists, replacing: %s, %s.", w.Upper,
                     w.Upper, altId, id);
        // The older entry has to leave the index before d can take its key; its strings stay
        // intact for a rollback.
        DeviceUnindex(t, replaced);
        KemCsConfDataDevice* again = nullptr;
        if (DeviceIndex(t, d, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(), "KemCsConfData%sDataAddWithResultList: Error replacing %s: %s, %s, restoring old info",
                          w.Upper, w.lower, altId, id);
            // The key is free again, so the older entry can be offered to the index once more. If
            // even that fails, nothing refers to it any longer and it has to be freed here.
            if (DeviceIndex(t, replaced, &again) != kIndexed)
            {
                KEM_LOG_ERROR(Cat(),
                              "KemCsConfData%sDataAddWithResultList: Error undoing replaced %s: %s, %s, old %s lost.",
                              w.Upper, w.lower, altId, id, w.lower);
                DeviceDestroy(replaced, t->allocator);
            }
            DeviceDestroy(d, t->allocator);
            return false;
        }
    }
    else if (r != kIndexed)
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfData%sDataAddWithResultList: Error adding %s: %s, %s.", w.Upper, w.lower, altId,
                      id);
        DeviceDestroy(d, t->allocator);
        return false;
    }
    // From here on d is indexed, so a failed report has to unindex it before destroying it.
    if (!result.AddEntry(KEMCSCONFDATAPARSERITEMTYPE_Add, d))
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfData%sDataAddWithResultList: Error adding %s to result list: %s, %s", w.Upper,
                      w.lower, altId, id);
        DeviceUnindex(t, d);
        DeviceDestroy(d, t->allocator);
        KemCsConfDataDevice* again = nullptr;
        // d has left the index by now, so its key is free for the entry it replaced. For a plain
        // add replaced is null and there is nothing to restore.
        if (replaced && DeviceIndex(t, replaced, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(), "KemCsConfData%sDataAddWithResultList: Error undoing replaced %s: %s, %s, old %s lost.",
                          w.Upper, w.lower, altId, id, w.lower);
            DeviceDestroy(replaced, t->allocator);
        }
        return false;
    }
    // The point of no return: the report has worked, so the older entry is no longer needed.
    DeviceDestroy(replaced, t->allocator);
    KEM_LOG_DEBUG(Cat(), "KemCsConfData%sDataAddWithResultList: %s added: %s, %s, %s, %s, %s, %s, %s, %s", w.Upper,
                  w.Upper, altId, id, name, type, control, source, status, uri);
    return true;
}

// Looks the entry up for a remove or change and checks who asks. 0 found, 1 absent, 2 refused.
int DeviceLookup(KemCsConfDataDeviceTable* t, const char* altId, const char* id, const char* uri, const char* focusId,
                 const char* operation, const char* verb, KemCsConfDataDevice** out)
{
    const DeviceWords& w = Words(t);
    *out = Given(altId) && Given(id) ? DeviceFind(t, altId, id) : nullptr;
    // Ids that are not given end up here as well; the callers test them again to tell bad input
    // from an absent entry.
    if (!*out)
        return 1;
    // The asker is checked only as far as the caller names one: an omitted uri or focusId skips
    // its test. DeviceOps::Apply passes a null uri, so received items are matched by focus id
    // alone.
    if (Given(uri) && !KemStringEqualCStr(&(*out)->participantUri, uri))
    {
        KEM_LOG_WARNING(Cat(), "ConfData%sData%sWithResultList: %s %s request from wrong participantUri: %s, %s.",
                        w.Upper, operation, w.Upper, verb, altId, id);
        return 2;
    }
    if (Given(focusId) && !KemStringEqualCStr(&(*out)->focusId, focusId))
    {
        KEM_LOG_WARNING(Cat(), "ConfData%sData%sWithResultList: %s %s request from wrong focusId: %s, %s.", w.Upper,
                        operation, w.Upper, verb, altId, id);
        return 2;
    }
    return 0;
}

// Removes an entry if the asker matches. An entry that is already absent counts as success and
// adds nothing to the result list; missing ids and a wrong asker are failures.
bool DeviceRemove(KemCsConfDataDeviceTable* t, const char* altId, const char* id, const char* uri, const char* focusId,
                  const DeviceList& result)
{
    if (!t || result.Null())
        return false;
    const DeviceWords& w = Words(t);
    KemCsConfDataDevice* d = nullptr;
    const int found = DeviceLookup(t, altId, id, uri, focusId, "Remove", "remove", &d);
    if (found == 1)
    {
        if (!Given(altId) || !Given(id))
        {
            KEM_LOG_ERROR(Cat(),
                          "ConfData%sDataRemoveWithResultList: %s can not be removed due to invalid information.",
                          w.Upper, w.Upper);
            return false;
        }
        KEM_LOG_DEBUG(Cat(), "ConfData%sDataRemoveWithResultList: %s already doesn't exist: %s, %s.", w.Upper, w.Upper,
                      altId, id);
        return true;
    }
    if (found == 2)
        return false;
    // Reported before anything is touched: AddRemove reads the entry's strings, and a failed
    // report leaves the table unchanged.
    if (!result.AddRemove(d))
    {
        KEM_LOG_ERROR(Cat(), "ConfData%sDataRemoveWithResultList: Error adding %s remove to result list: %s, %s",
                      w.Upper, w.lower, altId, id);
        return false;
    }
    DeviceUnindex(t, d);
    DeviceDestroy(d, t->allocator);
    KEM_LOG_DEBUG(Cat(), "ConfData%sDataRemoveWithResultList: %s removed: %s, %s", w.Upper, w.Upper, altId, id);
    return true;
}

// Overwrites only the fields whose value isn't null; an empty string is a value and empties the
// field. Unlike a remove, a change to an absent entry fails. The ids, participant URI and focus id
// can't be changed here, so the entry stays under the keys it was indexed by.
bool DeviceChange(KemCsConfDataDeviceTable* t, const char* altId, const char* id, const char* uri,
                  const char* focusId, const char* name, const char* type, const char* control, const char* source,
                  const char* status, const DeviceList& result)
{
    if (!t || result.Null())
        return false;
    const DeviceWords& w = Words(t);
    KemCsConfDataDevice* d = nullptr;
    const int found = DeviceLookup(t, altId, id, uri, focusId, "Change", "change", &d);
    if (found == 1)
    {
        if (!Given(altId) || !Given(id))
            KEM_LOG_ERROR(Cat(),
                          "ConfData%sDataChangeWithResultList: %s info can not be changed due to invalid information.",
                          w.Upper, w.Upper);
        else
            KEM_LOG_DEBUG(Cat(),
                          "ConfData%sDataChangeWithResultList: %s info can not be changed because it doesn't exist: "
                          "%s, %s.",
                          w.Upper, w.Upper, altId, id);
        return false;
    }
    if (found == 2)
        return false;
    // The report carries the values asked for, with null for the fields left alone. It comes first
    // so that its failure leaves the entry as it was.
    if (!result.Add(KEMCSCONFDATAPARSERITEMTYPE_Change, altId, id, name, type, control, source, status, nullptr))
    {
        KEM_LOG_ERROR(Cat(), "ConfData%sDataChangeWithResultList: Error adding %s to result list: %s, %s", w.Upper,
                      w.lower, altId, id);
        return false;
    }
    const char* values[] = {name, type, control, source, status};
    KemString* fields[] = {&d->name, &d->type, &d->control, &d->source, &d->status};
    const char* names[] = {"name", "type", "control", "source", "status"};
    // A field that can't be stored is logged and passed over; the others are still tried, and the
    // call returns true.
    for (int i = 0; i < 5; ++i)
    {
        if (!values[i])
            continue;
        if (!StringSet(fields[i], values[i]))
        {
            KEM_LOG_WARNING(Cat(), "ConfData%sDataChangeWithResultList: %s %s failed to update: %s, %s.", w.Upper,
                            w.Upper, names[i], altId, id);
            continue;
        }
        // Index 4 is status, the one field with derived data. The old bits come off the totals
        // before the new ones go on: leaving a status with the recording bit for one without it
        // takes recordingCount from 1 to 0.
        if (i == 4)
        {
            const uint32_t bits = KemCsConfDataRecorderStatusFlags(values[i]);
            CountBits(t, d->statusBits, -1);
            CountBits(t, bits, +1);
            d->statusBits = bits;
        }
        KEM_LOG_DEBUG(Cat(), "ConfData%sDataChangeWithResultList: %s %s updated: %s, %s - %s", w.Upper, w.Upper,
                      names[i], altId, id, values[i]);
    }
    return true;
}

// Removes the entries grouped under uri and those grouped under focusId; with neither given it
// succeeds and removes nothing.
bool DeviceClear(KemCsConfDataDeviceTable* t, const char* uri, const char* focusId, const DeviceList& result)
{
    if (!t || result.Null())
        return false;
    const DeviceWords& w = Words(t);
    KemVector_KemVoidPtr collected;
    KemVector_KemVoidPtrConstructDefault(&collected, KemAllocatorGetDefault());
    // Collected first, so that a failure to collect changes nothing.
    if ((Given(uri) && !IndexCollect(&t->byUri, uri, &collected)) ||
        (Given(focusId) && !IndexCollect(&t->byFocus, focusId, &collected)))
    {
        KemVector_KemVoidPtrDestruct(&collected);
        return false;
    }
    // No entry is collected twice, since each one sits in a single group index. All are unlinked
    // first and destroyed in the second pass, because DeviceUnindex still needs their strings and
    // nodes.
    for (KemVoidPtr* p = collected.begin; p != collected.end; ++p)
        DeviceUnindex(t, static_cast<KemCsConfDataDevice*>(*p));
    for (KemVoidPtr* p = collected.begin; p != collected.end; ++p)
    {
        auto* d = static_cast<KemCsConfDataDevice*>(*p);
        // The entry is already out of the table, so a failed report is only logged and the entry
        // is destroyed all the same.
        if (!result.AddRemove(d))
            KEM_LOG_ERROR(Cat(), "ConfData%sDataClearWithResultList: Error adding %s remove to result list: %s, %s",
                          w.Upper, w.lower, KemStringGetCStr(&d->altId), KemStringGetCStr(&d->id));
        KEM_LOG_DEBUG(Cat(), "ConfData%sDataClearWithResultList: %s removed: %s, %s", w.Upper, w.Upper,
                      KemStringGetCStr(&d->altId), KemStringGetCStr(&d->id));
        DeviceDestroy(d, t->allocator);
    }
    KemVector_KemVoidPtrDestruct(&collected);
    return true;
}

// Drops all entries without reporting them. They are destroyed through byKey alone, where each
// appears once; going through the group indexes too would free them twice.
void DeviceEmptyAll(KemCsConfDataDeviceTable* t)
{
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&t->byKey);
         n != KemUnordered_KemString__KemVoidPtrEnd(&t->byKey); n = KemUnordered_KemString__KemVoidPtrNext(n))
        DeviceDestroy(static_cast<KemCsConfDataDevice*>(n->value.second), t->allocator);
    // The nodes still point to freed entries until all three maps are cleared.
    KemUnordered_KemString__KemVoidPtrClear(&t->byKey);
    KemUnordered_KemString__KemVoidPtrClear(&t->byUri);
    KemUnordered_KemString__KemVoidPtrClear(&t->byFocus);
    // Set directly, since the entries left without passing through DeviceUnindex.
    t->recordingCount = t->webcastingCount = 0;
}

// Constructs three indexes or leaves none behind: on failure the earlier ones are destructed in
// reverse order.
bool DeviceTableConstruct(KemCsConfDataDeviceTable* t, uint32_t recorder)
{
    t->recorder = recorder;
    t->recordingCount = t->webcastingCount = 0;
    t->allocator = KemAllocatorGetDefault();
    if (!IndexConstruct(&t->byKey, t->allocator))
        return false;
    if (!IndexConstruct(&t->byUri, t->allocator))
    {
        KemUnordered_KemString__KemVoidPtrDestruct(&t->byKey);
        return false;
    }
    if (!IndexConstruct(&t->byFocus, t->allocator))
    {
        KemUnordered_KemString__KemVoidPtrDestruct(&t->byUri);
        KemUnordered_KemString__KemVoidPtrDestruct(&t->byKey);
        return false;
    }
    return true;
}

// Entries go first, as the indexes hold them only as untyped pointers and byKey is needed to find
// them.
void DeviceTableDestruct(KemCsConfDataDeviceTable* t)
{
    DeviceEmptyAll(t);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byFocus);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byUri);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byKey);
}

// Applying a received camera or recorder table.
template <class ListT, class TableT>
struct DeviceOps
{
    // Gives ApplyTable one face for both kinds. The data members are filled by position in the two
    // device RecvdNotify functions, so their order here matters there.
    typedef ListT List;
    KemCsConfDataDeviceTable* t;
    const char* Upper;
    const char* lower;
    const char* plural;
    const TableT* (*getTable)(const KemCsConfDataParserMessage*);
    bool (*getInfo)(const ListT*, uint32_t, KemCsConfDataDeviceInfo*);
    bool (*addTable)(KemCsConfDataParserMessage*, bool, ListT*);
    DeviceList (*wrap)(ListT*);

    // Must hold before GetFull or GetList is called, since both use the table pointer without a
    // test.
    bool Present(const KemCsConfDataParserMessage* m) const { return getTable(m) != nullptr; }
    bool GetFull(const KemCsConfDataParserMessage* m, bool* full) const
    {
        *full = getTable(m)->Full != 0;
        return true;
    }
    bool GetList(const KemCsConfDataParserMessage* m, const ListT** list) const
    {
        *list = &getTable(m)->Updates;
        return true;
    }
    // These three call differently named functions for cameras and recorders, so they are
    // specialized below for each kind.
    uint32_t Size(const ListT* list) const;
    bool ListConstruct(ListT* l) const;
    void ListDestruct(ListT* l) const;
    void EmptyAll() const { DeviceEmptyAll(t); }
    // Clears by focus id alone, so entries grouped by participant URI stay.
    void ClearFocus(const char* focusId, ListT* result) const { DeviceClear(t, nullptr, focusId, wrap(result)); }
    bool AddResult(KemCsConfDataParserMessage* m, bool full, ListT* result) const
    {
        return addTable(m, full, result);
    }
    // Applies item i of a received list and turns the outcome into one code. The focus id goes
    // along, so a remove or change is refused when the entry carries another focus id.
    int Apply(const ListT* list, uint32_t i, const char* focusId, ListT* result) const
    {
        KemCsConfDataDeviceInfo info;
        if (!getInfo(list, i, &info))
            return kUnreadable;
        const char* alt = KemStringGetCStr(info.altId);
        const char* id = KemStringGetCStr(info.id);
        // A string absent from the item stays null instead of becoming empty. For a change that
        // means the field is left alone; for an add it means that DeviceAdd refuses the entry.
        auto c = [](const KemString* s) { return s ? KemStringGetCStr(s) : nullptr; };
        switch (info.infoType)
        {
        case KEMCSCONFDATAPARSERITEMTYPE_Remove:
            return DeviceRemove(t, alt, id, nullptr, focusId, wrap(result)) ? kApplied : kRemoveFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Change:
            return DeviceChange(t, alt, id, nullptr, focusId, c(info.name), c(info.type), c(info.control),
                                c(info.source), c(info.status), wrap(result))
                       ? kApplied
                       : kChangeFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Add:
            return DeviceAdd(t, alt, id, c(info.participantUri), focusId, c(info.name), c(info.type), c(info.control),
                             c(info.source), c(info.status), wrap(result))
                       ? kApplied
                       : kAddFailed;
        // An unknown kind changes nothing and gets its own code, apart from the failures.
        default:
            return kUnknownKind;
        }
    }
};

// C++ wants an explicit specialization declared before its first use, so these stand ahead of the
// functions that hand a DeviceOps to ApplyTable.
template <>
uint32_t DeviceOps<KemCsConfDataParserCameraListType, KemCsConfDataParserCameraTableType>::Size(
    const KemCsConfDataParserCameraListType* l) const
{
    return KemCsConfDataMessageCameraListGetSize(l);
}
template <>
bool DeviceOps<KemCsConfDataParserCameraListType, KemCsConfDataParserCameraTableType>::ListConstruct(
    KemCsConfDataParserCameraListType* l) const
{
    return KemCsConfDataParserCameraListTypeConstructDefault(l, KemAllocatorGetDefault()) != nullptr;
}
template <>
void DeviceOps<KemCsConfDataParserCameraListType, KemCsConfDataParserCameraTableType>::ListDestruct(
    KemCsConfDataParserCameraListType* l) const
{
    KemCsConfDataParserCameraListTypeDestruct(l);
}
template <>
uint32_t DeviceOps<KemCsConfDataParserRecorderListType, KemCsConfDataParserRecorderTableType>::Size(
    const KemCsConfDataParserRecorderListType* l) const
{
    return KemCsConfDataMessageRecorderListGetSize(l);
}
template <>
bool DeviceOps<KemCsConfDataParserRecorderListType, KemCsConfDataParserRecorderTableType>::ListConstruct(
    KemCsConfDataParserRecorderListType* l) const
{
    return KemCsConfDataParserRecorderListTypeConstructDefault(l, KemAllocatorGetDefault()) != nullptr;
}
template <>
void DeviceOps<KemCsConfDataParserRecorderListType, KemCsConfDataParserRecorderTableType>::ListDestruct(
    KemCsConfDataParserRecorderListType* l) const
{
    KemCsConfDataParserRecorderListTypeDestruct(l);
}

// Serves both as the wrap member of DeviceOps and as the way the public camera functions reach the
// shared code; Recorders does the same for recorders.
DeviceList Cameras(KemCsConfDataParserCameraListType* l)
{
    return DeviceList{l, nullptr};
}
DeviceList Recorders(KemCsConfDataParserRecorderListType* l)
{
    return DeviceList{nullptr, l};
}

// Appends the entries to list as adds and returns how many were accepted. A failed append is
// skipped, so the result can be smaller than the table; 0 also stands for a null table or list.
uint32_t DeviceGetList(const KemCsConfDataDeviceTable* t, const DeviceList& list)
{
    if (!t || list.Null())
        return 0;
    uint32_t count = 0;
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&t->byKey);
         n != KemUnordered_KemString__KemVoidPtrEnd(&t->byKey); n = KemUnordered_KemString__KemVoidPtrNext(n))
        if (list.AddEntry(KEMCSCONFDATAPARSERITEMTYPE_Add, static_cast<const KemCsConfDataDevice*>(n->value.second)))
            ++count;
    return count;
}

// Whether a word of a status or control text is name (the name begins with the word).
bool WordIs(const char* word, size_t length, const char* name)
{
    // Case counts. "Rec" is accepted for "Recording", but "Recordings" is longer than the name and
    // is not. A zero length would match any name, so the caller must rule it out.
    return length <= strlen(name) && strncmp(word, name, length) == 0;
}

} // namespace

// Splits text at spaces and ORs together the bits of its words. names and bits are paired by
// index, and a word that fits no name adds other. Null or empty text gives 0.
uint32_t KemCsConfDataWordsToBits(const char* text, const char* const* names, const uint32_t* bits, uint32_t count,
                                  uint32_t other)
{
    uint32_t result = 0;
    if (!text)
        return 0;
    const char* p = text;
    while (*p)
    {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        const size_t length = size_t(p - start);
        // Happens only after trailing spaces or in a text of spaces alone; p then stands on the
        // terminator and the loop ends.
        if (length == 0)
            continue;
        uint32_t i = 0;
        // The first fitting name wins, so the order of names decides when a short word begins
        // several of them.
        while (i < count && !WordIs(start, length, names[i]))
            ++i;
        result |= i < count ? bits[i] : other;
    }
    return result;
}

// "Recording Foo" gives the recording bit ORed with 0xFFFFFFF0: an unrecognized word sets every
// bit above the lowest four.
uint32_t KemCsConfDataRecorderStatusFlags(const char* text)
{
    static const char* const names[] = {"Error", "Recording", "WebCasting", "Paused"};
    static const uint32_t bits[] = {KEM_CS_CONF_DATA_RECORDER_ERROR, KEM_CS_CONF_DATA_RECORDER_RECORDING,
                                    KEM_CS_CONF_DATA_RECORDER_WEBCASTING, KEM_CS_CONF_DATA_RECORDER_PAUSED};
    return KemCsConfDataWordsToBits(text, names, bits, 4, 0xFFFFFFF0u);
}

namespace
{
// Indexed by status number, so a change of order changes what both conversions below return. The
// last text serves all numbers from 5 up.
const char* const kStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown"};
}

KemString* KemCsConfDataCameraStatusConstructString(KemString* string, uint32_t status, KemAllocator* allocator)
{
    if (!string || !allocator)
        return nullptr;
    // Status 2 gives "Privacy"; 5 and 9 both give "Unknown".
    return KemStringConstructCStr(string, kStatusTexts[status < 5 ? status : 5], allocator);
}

// Matches whole texts with exact case: "Locked" gives 3, "locked" gives the unknown status. Null
// and empty text both give none.
uint32_t KemCsConfDataCameraStatusFromString(const char* text)
{
    if (!text || !*text)
        return KemCsConfDataCameraStatusNone;
    for (uint32_t i = 1; i < 5; ++i)
        if (strcmp(text, kStatusTexts[i]) == 0)
            return i;
    return KemCsConfDataCameraStatusUnknown;
}

// Counted: each successful call has to be paired with one KemCsConfDataUninitialize.
bool KemCsConfDataInitialize()
{
    if (g_counter > 0)
        return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
    if (!KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter))
        return false;
    // Category and version are checked only by the call that starts the count. A failure gives
    // that count back, so the module doesn't stay half initialized.
    if (Cat() < 0 || !KemVersionStringParse(KEM_CS_CONF_DATA_VERSION, uint32_t(strlen(KEM_CS_CONF_DATA_VERSION)),
                                            &g_version[0], &g_version[1], &g_version[2], &g_version[3]))
    {
        KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
        return false;
    }
    return true;
}

void KemCsConfDataUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

// ---- the container -----------------------------------------------------------------------------

bool KemCsConfDataParticipantTableConstruct_(KemCsConfDataParticipantTable* t);
void KemCsConfDataParticipantTableDestruct_(KemCsConfDataParticipantTable* t);

// Builds the four tables in storage the caller provides. On failure the ones already built are
// destructed in reverse order and nullptr is returned, so KemCsConfDataDestruct must not be called
// on it then.
KemCsConfData* KemCsConfDataConstruct(KemCsConfData* data)
{
    if (!data)
        return nullptr;
    if (!DeviceTableConstruct(&data->cameras, 0))
        return nullptr;
    if (!DeviceTableConstruct(&data->recorders, 1))
    {
        DeviceTableDestruct(&data->cameras);
        return nullptr;
    }
    if (!KemConfDataListsConstruct(&data->routers, KemAllocatorGetDefault()))
    {
        DeviceTableDestruct(&data->recorders);
        DeviceTableDestruct(&data->cameras);
        return nullptr;
    }
    if (!KemCsConfDataParticipantTableConstruct_(&data->participants))
    {
        KemConfDataListsDestruct(&data->routers);
        DeviceTableDestruct(&data->recorders);
        DeviceTableDestruct(&data->cameras);
        return nullptr;
    }
    return data;
}

// Releases what the tables hold but not data itself, which the caller provided.
void KemCsConfDataDestruct(KemCsConfData* data)
{
    if (!data)
        return;
    DeviceTableDestruct(&data->cameras);
    DeviceTableDestruct(&data->recorders);
    KemConfDataListsDestruct(&data->routers);
    KemCsConfDataParticipantTableDestruct_(&data->participants);
}

// Copies the clock into the router lists; the camera and recorder tables take no clock. A null
// clock leaves the present one in place.
void KemCsConfDataSetClock(KemCsConfData* data, const KemClock* clock)
{
    if (data && clock)
        data->routers.clock = *clock;
}

// Hands one message to the four tables in turn, all sharing one result and one changed flag, which
// is cleared once at the start. False is returned only for a null argument: a table that fails is
// logged, the others still run and the return is true.
bool KemCsConfDataRecvdNotify(KemCsConfData* data, const KemCsConfDataParserMessage* received, const char* focusId,
                              KemCsConfDataParserMessage* result, bool* changed)
{
    if (!data || !received || !result || !changed)
        return false;
    *changed = false;
    if (!KemCsConfDataCameraDataRecvdNotify(&data->cameras, received, focusId, result, changed))
        KEM_LOG_ERROR(Cat(), "ConfDataRecvdNotify: CameraDataRecvdNotify failed.");
    if (!KemCsConfDataRecorderDataRecvdNotify(&data->recorders, received, focusId, result, changed))
        KEM_LOG_ERROR(Cat(), "ConfDataRecvdNotify: RecorderDataRecvdNotify failed.");
    if (!KemCsConfDataRouterDataRecvdNotify(&data->routers, received, focusId, result, changed))
        KEM_LOG_ERROR(Cat(), "ConfDataRecvdNotify: RouterDataRecvdNotify failed.");
    if (!KemCsConfDataParticipantDataRecvdNotify(&data->participants, received, focusId, result, changed))
        KEM_LOG_ERROR(Cat(), "ConfDataRecvdNotify: ParticipantDataRecvdNotify failed.");
    return true;
}

// ---- camera and recorder operations --------------------------------------------------------------

bool KemCsConfDataCameraDataAddWithResultList(KemCsConfDataCameraTable* table, const char* altId, const char* cameraId,
                                              const char* participantUri, const char* focusId, const char* name,
                                              const char* type, const char* control, const char* source,
                                              const char* status, KemCsConfDataParserCameraListType* result)
{
    // A null result is wrapped like any other and refused inside DeviceAdd through
    // DeviceList::Null.
    return DeviceAdd(table, altId, cameraId, participantUri, focusId, name, type, control, source, status,
                     Cameras(result));
}
bool KemCsConfDataCameraDataRemoveWithResultList(KemCsConfDataCameraTable* table, const char* altId,
                                                 const char* cameraId, const char* participantUri,
                                                 const char* focusId, KemCsConfDataParserCameraListType* result)
{
    return DeviceRemove(table, altId, cameraId, participantUri, focusId, Cameras(result));
}
bool KemCsConfDataCameraDataChangeWithResultList(KemCsConfDataCameraTable* table, const char* altId,
                                                 const char* cameraId, const char* participantUri,
                                                 const char* focusId, const char* name, const char* type,
                                                 const char* control, const char* source, const char* status,
                                                 KemCsConfDataParserCameraListType* result)
{
    return DeviceChange(table, altId, cameraId, participantUri, focusId, name, type, control, source, status,
                        Cameras(result));
}
bool KemCsConfDataCameraDataClearWithResultList(KemCsConfDataCameraTable* table, const char* participantUri,
                                                const char* focusId, KemCsConfDataParserCameraListType* result)
{
    // Give a URI for entries added without a focus id, or a focus id for those added with one;
    // each reaches only its own group.
    return DeviceClear(table, participantUri, focusId, Cameras(result));
}
bool KemCsConfDataCameraDataRecvdNotify(KemCsConfDataCameraTable* table, const KemCsConfDataParserMessage* received,
                                        const char* focusId, KemCsConfDataParserMessage* result, bool* changed)
{
    if (!table || !received || !result || !changed)
        return false;
    // The table, the log words, then the message functions for cameras, in the order DeviceOps
    // declares them.
    DeviceOps<KemCsConfDataParserCameraListType, KemCsConfDataParserCameraTableType> ops{
        table,
        "Camera",
        "camera",
        "cameras",
        KemCsConfDataParserMessageGetCameraTable,
        KemCsConfDataMessageCameraListGetInfo,
        KemCsConfDataMessageTakeCameraTable,
        Cameras};
    return ApplyTable(ops, received, focusId, result, changed, Cat());
}
uint32_t KemCsConfDataCameraTableGetList(const KemCsConfDataCameraTable* table,
                                         KemCsConfDataParserCameraListType* list)
{
    return DeviceGetList(table, Cameras(list));
}

// A successful add also counts the recorder's status towards the table's recording and webcasting
// totals, and a replaced recorder's share comes off.
bool KemCsConfDataRecorderDataAddWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                const char* recorderId, const char* participantUri,
                                                const char* focusId, const char* name, const char* type,
                                                const char* control, const char* source, const char* status,
                                                KemCsConfDataParserRecorderListType* result)
{
    return DeviceAdd(table, altId, recorderId, participantUri, focusId, name, type, control, source, status,
                     Recorders(result));
}
bool KemCsConfDataRecorderDataRemoveWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                   const char* recorderId, const char* participantUri,
                                                   const char* focusId, KemCsConfDataParserRecorderListType* result)
{
    return DeviceRemove(table, altId, recorderId, participantUri, focusId, Recorders(result));
}
// A null status keeps both the stored text and the totals as they are.
bool KemCsConfDataRecorderDataChangeWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                   const char* recorderId, const char* participantUri,
                                                   const char* focusId, const char* name, const char* type,
                                                   const char* control, const char* source, const char* status,
                                                   KemCsConfDataParserRecorderListType* result)
{
    return DeviceChange(table, altId, recorderId, participantUri, focusId, name, type, control, source, status,
                        Recorders(result));
}
// Recorders that leave this way also come off the recording and webcasting totals, through
// DeviceUnindex.
bool KemCsConfDataRecorderDataClearWithResultList(KemCsConfDataRecorderTable* table, const char* participantUri,
                                                  const char* focusId, KemCsConfDataParserRecorderListType* result)
{
    return DeviceClear(table, participantUri, focusId, Recorders(result));
}
bool KemCsConfDataRecorderDataRecvdNotify(KemCsConfDataRecorderTable* table,
                                          const KemCsConfDataParserMessage* received, const char* focusId,
                                          KemCsConfDataParserMessage* result, bool* changed)
{
    if (!table || !received || !result || !changed)
        return false;
    // Passing Recorders as wrap is what makes the shared functions report into a recorder list.
    DeviceOps<KemCsConfDataParserRecorderListType, KemCsConfDataParserRecorderTableType> ops{
        table,
        "Recorder",
        "recorder",
        "recorders",
        KemCsConfDataParserMessageGetRecorderTable,
        KemCsConfDataMessageRecorderListGetInfo,
        KemCsConfDataMessageTakeRecorderTable,
        Recorders};
    return ApplyTable(ops, received, focusId, result, changed, Cat());
}
// Lists the stored status text, not the bits derived from it.
uint32_t KemCsConfDataRecorderTableGetList(const KemCsConfDataRecorderTable* table,
                                           KemCsConfDataParserRecorderListType* list)
{
    return DeviceGetList(table, Recorders(list));
}
