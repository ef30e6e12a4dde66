// The selection databases: for each set of devices seen, the choice made in it, most
// recent first, stored as one configuration list per database.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

// Parses stored entries into in-memory lists, compares device sets against them to recall or
// record a choice, and writes a list back after a change. Loading swaps parsed entries into the
// database of their type, updating edits that list, and the two select functions search it. The
// databases hang off shared state: pointerLock covers creating and removing them, while a list's
// own lock covers its entries. The helpers that store, trim, insert or look for duplicates take no
// lock themselves and run with the list's lock held. An index is a position in the device set
// beside it, or DEVICE_SELECTION_NONE.
const char* DeviceSelectionGetDbName(uint32_t type)
{
    return type == DEVICE_SELECTION_DB_VIDEO   ? "Video Device Selection DB"
           : type == DEVICE_SELECTION_DB_AUDIO ? "Audio Device Selection DB"
                                               : "<Unknown Device Selection DB>";
}

bool DeviceSetMapListConstructDefault(DeviceSetMapList* m, KemAllocator* allocator)
{
    if (!m || !allocator)
    {
        DS_DEBUG("Invalid function parameters");
        return false;
    }
    // A fresh map has no choice in it: the three indices stay at DEVICE_SELECTION_NONE until a
    // parser or an update fills in those its database type uses.
    m->camera = m->speaker = m->microphone = DEVICE_SELECTION_NONE;
    KemVector_DeviceDetailConstructDefault(&m->devices, allocator);
    return true;
}

// Copy-constructs into raw storage, so m must not already hold a vector; DeviceSetMapListAssign is
// the one for a map that is already constructed.
bool DeviceSetMapListConstructCopy(DeviceSetMapList* m, const DeviceSetMapList* source)
{
    if (!KemVector_DeviceDetailConstructCopy(&m->devices, &source->devices))
        return false;
    m->camera = source->camera;
    m->speaker = source->speaker;
    m->microphone = source->microphone;
    return true;
}

void DeviceSetMapListDestruct(DeviceSetMapList* m) { KemVector_DeviceDetailDestruct(&m->devices); }

// Needs a constructed m. The device vector is assigned first because it is the step that can fail;
// on failure the three indices keep their former values.
bool DeviceSetMapListAssign(DeviceSetMapList* m, const DeviceSetMapList* source)
{
    if (!KemVector_DeviceDetailAssign(&m->devices, &source->devices))
        return false;
    m->camera = source->camera;
    m->speaker = source->speaker;
    m->microphone = source->microphone;
    return true;
}

DeviceSelectionList* DeviceSelectionListConstruct(KemAllocator* allocator, uint32_t type)
{
    if (!allocator)
    {
        DS_DEBUG("Invalid parameter - alloc");
        return nullptr;
    }
    // This is raw memory with no C++ constructor run, so the lock, the allocator, the type and the
    // vector are set up one by one below before the list is handed out.
    auto* list = static_cast<DeviceSelectionList*>(KemAllocatorAllocate(allocator, (uint32_t)sizeof(DeviceSelectionList)));
    // Two failures share this branch: no memory, or a lock that could not be made. In the second
    // case the block exists and has to be given back before returning null.
    if (!list || !KemMutexConstruct(&list->lock))
    {
        if (list)
            KemAllocatorDeallocate(allocator, list, (uint32_t)sizeof(DeviceSelectionList));
        DS_ERROR("Failed to allocate memory");
        return nullptr;
    }
    // The list remembers its allocator because DeviceSelectionListDestruct gets nothing but the
    // list and must free the block through the same allocator.
    list->allocator = allocator;
    list->type = type;
    KemVector_DeviceSetMapListConstructDefault(&list->maps, allocator);
    return list;
}

void DeviceSelectionListDestruct(DeviceSelectionList* list)
{
    // Null is accepted, which lets DeviceSelectionDBUninitialize pass on whatever its exchange
    // returned, including the slot of a database that was never created.
    if (!list)
        return;
    KemMutexDestruct(&list->lock);
    KemVector_DeviceSetMapListDestruct(&list->maps);
    // The block goes last, since both the vector and the allocator pointer are read from inside
    // it.
    KemAllocatorDeallocate(list->allocator, list, (uint32_t)sizeof(DeviceSelectionList));
}

static bool ValidType(uint32_t type) { return type == DEVICE_SELECTION_DB_VIDEO || type == DEVICE_SELECTION_DB_AUDIO; }

// Looks a database up without creating it. Null means either an unknown type or a database that
// nothing has been loaded into or recorded in yet, and callers treat both as having no entries.
static DeviceSelectionList* Database(uint32_t type)
{
    return ValidType(type) ? DeviceSelectionGetState().databases[type].load() : nullptr;
}

// Returns the database of a type, creating it on first use. The type is used as an array index
// without a check, so callers must have passed it through ValidType. Null comes back when
// construction fails, and the slot then stays null so a later call tries again.
static DeviceSelectionList* DatabaseFor(uint32_t type, KemAllocator* allocator)
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    // The look-up and the creation happen under one lock, so two threads that both find the slot
    // empty cannot each build a list and lose one of them.
    KemMutexLock(&s.pointerLock);
    DeviceSelectionList* list = s.databases[type].load();
    if (!list)
    {
        list = DeviceSelectionListConstruct(allocator, type);
        s.databases[type].store(list);
    }
    KemMutexUnlock(&s.pointerLock);
    return list;
}

// ---- texts ----

bool DeviceSelectionGetTextFromDeviceSetMap(uint32_t type, const DeviceSetMapList* map, KemString* text)
{
    // text is tested before its allocator is read below, because the scratch string for single
    // devices is built from that same allocator.
    if (!map || !text || !ValidType(type))
        return false;
    const uint32_t size = KemVector_DeviceDetailSize(&map->devices);
    std::string devices;
    KemString one;
    KemStringConstructDefault(&one, text->allocator);
    for (const DeviceDetail* d = map->devices.begin; d != map->devices.end; ++d)
    {
        if (!DeviceSelectionGetTextFromDeviceDetail(d, &one))
        {
            DS_DEBUG("Failed to get device details text for %s %s.", DeviceSelectionGetDbName(type), DsStr(&d->name));
            continue;
        }
        // The length the joined text would have with this device, counting a comma unless it is
        // the first. With 100 characters so far and a device of 50, grown is 100 + 1 + 50 = 151.
        const size_t grown = devices.size() + (devices.empty() ? 0 : 1) + KemStringGetLength(&one);
        if (grown > DEVICE_SELECTION_DB_ENTRY_MAX)
        {
            DS_DEBUG("Device set map list text is too long for %s at index = %u.", DeviceSelectionGetDbName(type),
                     (unsigned)(d - map->devices.begin));
            continue;
        }
        if (!devices.empty())
            devices += ",";
        devices += DsStr(&one);
    }
    KemStringDestruct(&one);
    // The longest tail is the audio one: 11 characters for ";Selection=", at most 8 for the three
    // indices, 16 for ";Dev Properties=" and at most 10 digits, 45 together, so 96 leaves ample
    // room.
    char tail[96];
    if (type == DEVICE_SELECTION_DB_VIDEO)
    {
        if (map->camera > 29)
        {
            DS_WARNING("Device set map - final check on device selection is failed camera index = %u", map->camera);
            return false;
        }
        // The three positions are always camera, speaker, microphone, with the unused ones written
        // as DEVICE_SELECTION_NONE. Camera 2 gives ";Selection=2,30,30".
        snprintf(tail, sizeof(tail), ";Selection=%u,%u,%u", map->camera, DEVICE_SELECTION_NONE, DEVICE_SELECTION_NONE);
    }
    else
    {
        // The microphone is also checked against the size of the set, because its properties are
        // read out of the vector for the tail.
        if (map->microphone > 29 || map->speaker > 29 || map->microphone >= size)
        {
            DS_WARNING("Device set map - final check on device selection is failed mic index = %u, spk index = %u",
                       map->microphone, map->speaker);
            return false;
        }
        // The microphone's property word is stored separately because the parser puts it back on
        // the device at the microphone index. An entry without it is taken for the old format.
        snprintf(tail, sizeof(tail), ";Selection=%u,%u,%u;Dev Properties=%u", DEVICE_SELECTION_NONE, map->speaker,
                 map->microphone, map->devices.begin[map->microphone].properties);
    }
    // The limit applies to devices and tail together, so a device list that passed the check in
    // the loop can still be refused here. An empty list means no device could be turned into text.
    if (devices.empty() || devices.size() + strlen(tail) > DEVICE_SELECTION_DB_ENTRY_MAX)
    {
        DS_DEBUG("Device set map list is invalid or too long");
        return false;
    }
    // text is first touched here, so a caller that gets false from an earlier check still has its
    // former content.
    return KemStringAssignFormatted(text, "%s%s", devices.c_str(), tail) != nullptr;
}

// Reads a decimal of at most 10 digits at p; false when there is none or it overflows 32 bits.
static bool ReadNumber(const char*& p, uint32_t* value)
{
    // Ten digits reach at most 9999999999, which fits 64 bits with no wrap, so the 32-bit limit
    // can be tested after the loop. "4294967295" is accepted and "4294967296" is not.
    uint64_t v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9' && p - start < 10)
        v = v * 10 + (uint64_t)(*p++ - '0');
    // A digit still waiting after ten means a longer number, and it is refused instead of being
    // cut short. p has moved past the digits read even when the result is false, so callers give
    // up on the entry at that point.
    if (p == start || v > 0xFFFFFFFFu || (*p >= '0' && *p <= '9'))
        return false;
    *value = (uint32_t)v;
    return true;
}

// Turns one stored entry into map. The selection numbers are read first, because the microphone
// index decides which device gets the stored properties; the devices are read next and the whole
// is validated last. A false result can leave map partly filled, so its content counts only on
// true. oldFormat reports an audio entry without readable properties, and dropMessage that the
// entry was rejected or reached validation. Either flag pointer may be null.
bool DeviceSelectionParseDeviceSetMapText(uint32_t type, const char* text, uint32_t position, DeviceSetMapList* map,
                                          bool* oldFormat, bool* dropMessage)
{
    bool dummyOld = false, dummyDrop = false;
    bool& old = oldFormat ? *oldFormat : dummyOld;
    bool& drop = dropMessage ? *dropMessage : dummyDrop;
    // Both flags are cleared before the parameter checks, so a caller that reuses its variables
    // from entry to entry never sees the answer for the previous one.
    old = drop = false;
    if (!text || !map || !ValidType(type))
        return false;
    const char* db = DeviceSelectionGetDbName(type);
    // At most DEVICE_SELECTION_DB_ENTRY_MAX characters are looked at, so the parser needs no
    // terminator within that length.
    const std::string entry(text, strnlen(text, DEVICE_SELECTION_DB_ENTRY_MAX));
    if (entry.empty())
    {
        DS_WARNING("Invalid device details at index %u for %s.", position, db);
        drop = true;
        return false;
    }
    const bool audio = type == DEVICE_SELECTION_DB_AUDIO;
    uint32_t storedProperties = 0;
    if (audio)
    {
        // The key is looked for in the whole entry, not at a fixed place. A missing key and a key
        // with no readable number after it both count as the old format.
        const size_t at = entry.find("Dev Properties=");
        const char* p = at == std::string::npos ? nullptr : entry.c_str() + at + strlen("Dev Properties=");
        if (!p || !ReadNumber(p, &storedProperties))
        {
            DS_WARNING("Audio Device Selection DB at index %u is old format with no dev properties - will update to "
                       "current default.",
                       position);
            // The old format is not an error: parsing goes on, the microphone gets default
            // processing flags further down, and the flag makes the loader write the entry back in
            // the new form.
            old = true;
        }
    }
    // The selection follows the devices in the text but is read ahead of them, since the device
    // loop needs the microphone index.
    const size_t selAt = entry.find("Selection=");
    if (selAt == std::string::npos)
    {
        DS_WARNING("Invalid device selection at index %u for %s device set map list.", position, db);
        drop = true;
        return false;
    }
    const char* p = entry.c_str() + selAt + strlen("Selection=");
    if (!*p)
    {
        DS_WARNING("Invalid device selection at index %u for %s.", position, db);
        drop = true;
        return false;
    }
    uint32_t camera = 0, speaker = 0, microphone = 0;
    if (!ReadNumber(p, &camera))
    {
        DS_WARNING("Invalid video device selection value at index %u for %s.", position, db);
        drop = true;
        return false;
    }
    // When the text ends here, the comparison with the comma already fails and ReadNumber is not
    // called, so nothing is read beyond the terminator although p has been advanced.
    if (*p++ != ',' || !ReadNumber(p, &speaker))
    {
        DS_WARNING("Invalid speaker device selection value at index %u for %s.", position, db);
        drop = true;
        return false;
    }
    if (*p++ != ',' || !ReadNumber(p, &microphone))
    {
        DS_WARNING("Invalid mic device selection value at index %u for %s.", position, db);
        drop = true;
        return false;
    }
    // All three numbers must be readable in either type of database, but just those of the type's
    // own kinds are range checked; the others are replaced by DEVICE_SELECTION_NONE whatever the
    // text held.
    if (!audio)
    {
        if (camera > 29)
        {
            DS_WARNING("Invalid video device selection index value %u at list map index %u for %s.", camera, position,
                       db);
            drop = true;
            return false;
        }
        speaker = microphone = DEVICE_SELECTION_NONE;
    }
    else
    {
        // This bounds the numbers to 0 to 29. Whether they lie inside this entry's set is not
        // known until the devices have been read, so that test comes at the end.
        if (speaker > 29 || microphone > 29)
        {
            DS_WARNING("Invalid audio device selection for list map index %u for %s. Mic = %u, Spk = %u", position, db,
                       microphone, speaker);
            drop = true;
            return false;
        }
        camera = DEVICE_SELECTION_NONE;
    }
    map->camera = camera;
    map->speaker = speaker;
    map->microphone = microphone;
    // The loader passes the same map for one entry after another, so the devices of the previous
    // entry have to go before these are added.
    KemVector_DeviceDetailClear(&map->devices);

    DeviceDetail d;
    DeviceDetailConstructDefault(&d, map->devices.allocator);
    uint32_t cameras = 0, speakers = 0, microphones = 0;
    size_t from = 0;
    // At most 30 devices per kind are ever listed, so at most 60 in an audio set.
    while (KemVector_DeviceDetailSize(&map->devices) < 2 * DEVICE_SELECTION_MAX_DEVICES)
    {
        // A comma separates devices and a semicolon ends the last one. In "A,B;Selection=1,30,30"
        // the first separator is at 1 and gives "A"; from becomes 2, the next separator is at 3
        // and gives "B". An empty piece or a missing separator ends the reading, and validation
        // then judges what was collected.
        const size_t sep = entry.find_first_of(",;", from);
        if (sep == std::string::npos || sep == from)
        {
            DS_WARNING("Unexpected end of string for device selection at index %u for %s.", position, db);
            break;
        }
        const std::string one = entry.substr(from, sep - from);
        if (!DeviceSelectionGetDeviceDetailFromText(one.c_str(), &d))
            break;
        // The size before the push is the position this device is about to take, which is what the
        // stored microphone index refers to.
        const uint32_t index = KemVector_DeviceDetailSize(&map->devices);
        // The stored word gives the bits; the device's kind stays the one its text names.
        if (audio && index == microphone)
            d.properties = old ? d.properties | DEVICE_PROPERTY_AGC
                               : (storedProperties & ~DEVICE_PROPERTY_KIND_MASK) | (d.properties & DEVICE_PROPERTY_KIND_MASK);
        // A device that cannot be added ends the loop rather than being skipped: leaving one out
        // would shift the later devices and the stored indices would point at the wrong ones.
        if (!KemVector_DeviceDetailPushBack(&map->devices, &d))
        {
            DS_ERROR("Failed to add device %s to list for %s.", DsStr(&d.name), db);
            break;
        }
        // Anything that is neither a camera nor a speaker is counted as a microphone. The video
        // check uses the camera count to make sure the set holds nothing else.
        const uint32_t kind = DeviceSelectionKindOfProperties(d.properties);
        kind == DEVICE_SELECTION_CAMERA ? ++cameras : kind == DEVICE_SELECTION_SPEAKER ? ++speakers : ++microphones;
        from = sep + 1;
        // Looks ahead to see whether the text up to the next equals sign is the word Selection. In
        // the example above from is 4 after "B", the piece is "Selection", and the loop ends
        // before taking it for a device.
        const size_t eq = entry.find('=', from);
        if (eq != std::string::npos && DsEqualNoCase(entry.substr(from, eq - from).c_str(), "Selection"))
            break;
    }
    DeviceDetailDestruct(&d);
    const uint32_t total = KemVector_DeviceDetailSize(&map->devices);
    // No device could be read. The drop flag is still false at this point, so such an entry is
    // left out of the list but does not by itself make the loader rewrite the stored form.
    if (total == 0)
        return false;
    // The indices are tested against the set here because this runs before validation, and both
    // are used to reach into the vector.
    if (audio && old && speaker < total && microphone < total)
    {
        DeviceDetail* s = map->devices.begin + speaker;
        DeviceDetail* m = map->devices.begin + microphone;
        // Echo cancellation is switched on for an old entry unless speaker and microphone have the
        // same id, ignoring case, and the microphone's name is a recommended one.
        const bool sameModel = DsEqualNoCase(DsStr(&s->id), DsStr(&m->id)) &&
                               DeviceSelectionIsRecommendedDevice(DEVICE_SELECTION_MICROPHONE, DsStr(&m->name));
        if (!sameModel)
            m->properties |= DEVICE_PROPERTY_AEC;
    }
    bool valid;
    if (!audio)
    {
        if (cameras < 2)
            DS_WARNING("Video Device Selection DB with %u devices in an invalid entry", cameras);
        // A choice needs at least two cameras. The set must hold nothing but cameras, which total
        // == cameras tests, and the index must fall inside it: with 3 cameras, 0 to 2 pass.
        valid = cameras > 1 && camera < cameras && total == cameras;
    }
    else
    {
        if (total < 3)
            DS_WARNING("Audio Device Selection DB with %u speakers and %u microphones is an invalid entry.", speakers,
                       microphones);
        // Two audio devices are just one speaker and one microphone with nothing to choose, so
        // three is the minimum. The bounds tests must stay ahead of the kind tests, which read the
        // vector at those indices.
        valid = total >= 3 && speaker < total && microphone < total &&
                DeviceSelectionKindOfProperties(map->devices.begin[speaker].properties) == DEVICE_SELECTION_SPEAKER &&
                DeviceSelectionKindOfProperties(map->devices.begin[microphone].properties) ==
                    DEVICE_SELECTION_MICROPHONE;
    }
    drop = true; // reached validation: the stored form is rewritten when anything was off
    if (!valid)
    {
        DS_WARNING("Invalid device selection or invalid number of devices for %s.", db);
        return false;
    }
    return true;
}

// ---- loading and storing ----

bool DeviceSelectionStoreSelectionMapSet(DeviceSelectionList* list)
{
    // Replaces the stored list of this type with the entries in memory, in list order, so the most
    // recent stays first. The callers in this file hold the list's lock, which keeps the entries
    // still while they are written.
    AppConfiguration* c = DeviceSelectionConfig();
    if (!list)
        return false;
    const uint32_t n = KemVector_DeviceSetMapListSize(&list->maps);
    // An empty database returns before the clear, so the stored list is left as it is. A caller
    // that wants it emptied has to clear it itself, as InitializeDeviceSetMapList does.
    if (n == 0)
    {
        DS_DEBUG("Ignoring request to store in device DB with %u number of devices for %s", n,
                 DeviceSelectionGetDbName(list->type));
        return true;
    }
    if (!ValidType(list->type))
    {
        DS_DEBUG("Unknown device selection DB = %u", list->type);
        return false;
    }
    const bool video = list->type == DEVICE_SELECTION_DB_VIDEO;
    // The old entries have to go first because the calls below add to the list. Without this the
    // stored list would hold the old entries and the new ones together.
    if (!c || !(video ? AppConfigurationClearVideoDeviceSelectionDb(c) : AppConfigurationClearAudioDeviceSelectionDb(c)))
    {
        DS_ERROR("Failed to clear %s.", DeviceSelectionGetDbName(list->type));
        return false;
    }
    KemString text;
    KemStringConstructDefault(&text, list->allocator);
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i)
    {
        // An entry with no valid text form is left out and the result stays true; a failed write
        // below makes the result false. Neither stops the remaining entries from being written.
        if (!DeviceSelectionGetTextFromDeviceSetMap(list->type, list->maps.begin + i, &text))
        {
            DS_DEBUG("Failed to get device set map details text for %s at index = %u.",
                     DeviceSelectionGetDbName(list->type), i);
            continue;
        }
        if (!(video ? AppConfigurationAddToVideoDeviceSelectionDb(c, DsStr(&text))
                    : AppConfigurationAddToAudioDeviceSelectionDb(c, DsStr(&text))))
        {
            DS_DEBUG("Failed to store device set map at index = %u in %s", i, DeviceSelectionGetDbName(list->type));
            ok = false;
        }
    }
    KemStringDestruct(&text);
    return ok;
}

static uint32_t StoredCount(AppConfiguration* c, uint32_t type)
{
    return type == DEVICE_SELECTION_DB_VIDEO ? AppConfigurationGetVideoDeviceSelectionDbCount(c)
                                             : AppConfigurationGetAudioDeviceSelectionDbCount(c);
}

static std::string StoredAt(AppConfiguration* c, uint32_t type, uint32_t i)
{
    // Both getters have the same signature, so one is picked here and the buffer handling below is
    // written once.
    auto get = type == DEVICE_SELECTION_DB_VIDEO ? AppConfigurationGetVideoDeviceSelectionDbAt
                                                 : AppConfigurationGetAudioDeviceSelectionDbAt;
    std::string buffer(DEVICE_SELECTION_DB_ENTRY_MAX + 1, '\0');
    const uint32_t n = get(c, i, &buffer[0], (uint32_t)buffer.size());
    // The reported length is capped at DEVICE_SELECTION_DB_ENTRY_MAX, so the resize can shrink the
    // buffer but never grow it past what the getter was given.
    buffer.resize(std::min<size_t>(n, DEVICE_SELECTION_DB_ENTRY_MAX));
    return buffer;
}

// Loads one database from the configuration. The new entries are collected in a separate vector
// and swapped in at the end, so a failure on the way leaves the current list unchanged. clean true
// means that an entry which parsed well does not cause a rewrite merely because it reached
// validation.
bool InitializeDeviceSetMapList(uint32_t type, KemAllocator* allocator, bool clean)
{
    if (!ValidType(type))
    {
        DS_DEBUG("Unknown device DB type %u", type);
        return false;
    }
    AppConfiguration* c = DeviceSelectionConfig();
    const char* db = DeviceSelectionGetDbName(type);
    uint32_t n = c ? StoredCount(c, type) : 0;
    // No configuration or no stored entries counts as success. No database is created for it, and
    // one that already exists keeps its entries.
    if (n == 0)
    {
        DS_DEBUG("%s is null", db);
        return true;
    }
    // Entries are stored most recent first, so cutting the count drops the oldest ones. They
    // vanish from the configuration as well once the list is next written.
    if (n > DEVICE_SELECTION_DB_MAX_LOADED)
    {
        DS_INFO("%s has more than max entries = %u", db, DEVICE_SELECTION_DB_MAX_LOADED);
        n = DEVICE_SELECTION_DB_MAX_LOADED;
    }
    DeviceSelectionList* list = DatabaseFor(type, allocator);
    if (!list)
    {
        DS_DEBUG("Construct failed for %s", db);
        return false;
    }
    // Entries are parsed before the database lock is taken: parsing looks at the current
    // lists, whose locks are never taken under a database lock.
    KemVector_DeviceSetMapList loaded;
    KemVector_DeviceSetMapListConstructDefault(&loaded, allocator);
    bool rewrite = false, ok = true;
    // One map is reused for the loop: the parser clears its devices each time it gets as far as
    // reading them, and invalid results are never pushed.
    DeviceSetMapList map;
    DeviceSetMapListConstructDefault(&map, allocator);
    for (uint32_t i = 0; i < n; ++i)
    {
        const std::string entry = StoredAt(c, type, i);
        bool old = false, message = false;
        const bool valid = DeviceSelectionParseDeviceSetMapText(type, entry.c_str(), i, &map, &old, &message);
        // An old-format entry always asks for a rewrite. A flagged one does so when it was
        // rejected, or when clean is false. With clean true, a valid entry in the current format
        // leaves the configuration untouched.
        if (old || (message && (!valid || !clean)))
            rewrite = true;
        if (valid && !KemVector_DeviceSetMapListPushBack(&loaded, &map))
        {
            ok = false;
            break;
        }
    }
    DeviceSetMapListDestruct(&map);
    KemMutexLock(&list->lock);
    // The swap puts the parsed entries in place in one step; loaded then holds the former ones,
    // which are released after the lock is given up.
    if (ok && KemVector_DeviceSetMapListSwap(&list->maps, &loaded))
    {
        // Nothing survived: the stored list is emptied, as storing an empty database writes nothing.
        if (rewrite && KemVector_DeviceSetMapListSize(&list->maps) == 0)
        {
            if (!(type == DEVICE_SELECTION_DB_VIDEO ? AppConfigurationClearVideoDeviceSelectionDb(c)
                                                    : AppConfigurationClearAudioDeviceSelectionDb(c)))
                DS_ERROR("Failed to clear %s.", db);
        }
        else if (rewrite)
            DeviceSelectionStoreSelectionMapSet(list);
    }
    else
        ok = false;
    KemMutexUnlock(&list->lock);
    KemVector_DeviceSetMapListDestruct(&loaded);
    return ok;
}

bool DeviceSelectionDBInitialize(KemAllocator* allocator)
{
    if (!allocator)
    {
        DS_DEBUG("Invalid parameters");
        return false;
    }
    // The two results are taken separately before they are combined, so a video database that
    // fails to load does not keep the audio one from being loaded.
    const bool video = InitializeDeviceSetMapList(DEVICE_SELECTION_DB_VIDEO, allocator, true);
    const bool audio = InitializeDeviceSetMapList(DEVICE_SELECTION_DB_AUDIO, allocator, true);
    return video && audio;
}

bool DeviceSelectionDBUninitialize(KemAllocator*)
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    KemMutexLock(&s.pointerLock);
    for (uint32_t type = 1; type <= 2; ++type)
        DeviceSelectionListDestruct(s.databases[type].exchange(nullptr));
    KemMutexUnlock(&s.pointerLock);
    return true;
}

// Hands out a copy made under the lock, so the caller can go through the entries without holding
// it. A database that does not exist gives an empty vector and true.
bool DeviceSelectionDBGetMaps(uint32_t type, KemVector_DeviceSetMapList* maps)
{
    DeviceSelectionList* list = Database(type);
    if (!maps)
        return false;
    if (!list)
    {
        KemVector_DeviceSetMapListClear(maps);
        return true;
    }
    KemMutexLock(&list->lock);
    const bool ok = KemVector_DeviceSetMapListAssign(maps, &list->maps);
    KemMutexUnlock(&list->lock);
    return ok;
}

// ---- set operations ----

// Whether every device of `part` is in `whole`.
static bool AllIn(const DsIdentity* part, uint32_t np, const DsIdentity* whole, uint32_t nw)
{
    // An empty part gives true, since there is nothing to miss. Swapping the arguments asks the
    // opposite question, which is how the comparison below tells a subset from a superset.
    for (uint32_t i = 0; i < np; ++i)
    {
        bool found = false;
        for (uint32_t j = 0; j < nw && !found; ++j)
            found = DsIsSameDevice(whole[j], part[i]);
        if (!found)
            return false;
    }
    return true;
}

// Tells how a new set relates to a stored one: 1 equal, 2 new set smaller and contained in the
// stored one, 3 stored set smaller and contained in the new one, 4 neither contains the other, 0 a
// null argument. Order does not matter. Stored {A,B,C} gives 1 for {C,A,B}, 2 for {A,B}, 3 for
// {A,B,C,D} and 4 for {A,B,D}.
uint32_t DeviceSelectionCompareSets(const KemVector_DeviceDetail* mapSet, const KemVector_DeviceDetail* newSet)
{
    if (!mapSet || !newSet)
        return 0;
    const uint32_t nm = KemVector_DeviceDetailSize(mapSet), nn = KemVector_DeviceDetailSize(newSet);
    // The identity of each device is worked out once (sets of listed devices stay small;
    // larger ones are compared device by device).
    const uint32_t kKeyed = 64;
    if (nm <= kKeyed && nn <= kKeyed)
    {
        // Two full sets cost 128 identities here, where working them out inside the pairwise
        // comparison could take thousands.
        DsIdentity m[kKeyed], n[kKeyed];
        for (uint32_t i = 0; i < nm; ++i)
            DsIdentityOf(mapSet->begin + i, &m[i]);
        for (uint32_t i = 0; i < nn; ++i)
            DsIdentityOf(newSet->begin + i, &n[i]);
        // Just the smaller set is looked up in the larger. With equal sizes one direction is
        // enough to prove equality, provided neither set lists a device twice.
        if (nn <= nm)
            return !AllIn(n, nn, m, nm) ? 4 : nn == nm ? 1 : 2;
        return AllIn(m, nm, n, nn) ? 3 : 4;
    }
    // The same decision as above without the fixed arrays, for when either set has more than 64
    // devices.
    if (nn <= nm)
    {
        for (const DeviceDetail* d = newSet->begin; d != newSet->end; ++d)
            if (DeviceSelectionIsDeviceInList(mapSet, d) == DEVICE_SELECTION_NONE)
                return 4;
        return nn == nm ? 1 : 2;
    }
    for (const DeviceDetail* d = mapSet->begin; d != mapSet->end; ++d)
        if (DeviceSelectionIsDeviceInList(newSet, d) == DEVICE_SELECTION_NONE)
            return 4;
    return 3;
}

// The caller holds list->lock. The update function needs this form because it is already inside
// that lock; HaveDuplicatedSet is the one that takes the lock itself.
static bool HaveDuplicatedSetLocked(DeviceSelectionList* list, const KemVector_DeviceDetail* set)
{
    for (const DeviceSetMapList* m = list->maps.begin; m != list->maps.end; ++m)
        if (DeviceSelectionCompareSets(&m->devices, set) == 1)
            return true;
    return false;
}

bool HaveDuplicatedSet(uint32_t type, const KemVector_DeviceDetail* set)
{
    if (!ValidType(type))
    {
        DS_DEBUG("Device DB type %d is unknown", (int)type);
        return false;
    }
    if (!set)
    {
        DS_DEBUG("Invalid parameters");
        return false;
    }
    DeviceSelectionList* list = Database(type);
    if (!list)
        return false;
    KemMutexLock(&list->lock);
    const bool found = HaveDuplicatedSetLocked(list, set);
    KemMutexUnlock(&list->lock);
    return found;
}

// Copies the larger set and appends what the other has beyond it, so the larger set's positions
// stay the same. {A,B} and {B,C,D} give {B,C,D,A}; with equal sizes a is the base. The result is
// true only if something was appended: for a set and its own subset it is false although unionSet
// is filled.
bool CreateVectorUnionSet(const KemVector_DeviceDetail* a, const KemVector_DeviceDetail* b,
                          KemVector_DeviceDetail* unionSet)
{
    if (!a || !b || !unionSet)
        return false;
    const bool aLarger = KemVector_DeviceDetailSize(a) >= KemVector_DeviceDetailSize(b);
    const KemVector_DeviceDetail* base = aLarger ? a : b;
    const KemVector_DeviceDetail* other = aLarger ? b : a;
    if (!KemVector_DeviceDetailAssign(unionSet, base))
        return false;
    bool appended = false;
    for (const DeviceDetail* d = other->begin; d != other->end; ++d)
    {
        // The look-up goes against the growing union, so a device listed twice in the smaller set
        // is appended once.
        if (DeviceSelectionIsDeviceInList(unionSet, d) != DEVICE_SELECTION_NONE)
            continue;
        if (!KemVector_DeviceDetailPushBack(unionSet, d))
        {
            DS_DEBUG("Failed to add device details to Unionset");
            return false;
        }
        appended = true;
    }
    return appended;
}

// A copy of set without the first device that is the same as excluded; kept the position
// of keep in it (30 when keep is null or gone).
static bool CopyWithout(const KemVector_DeviceDetail* set, const DeviceDetail* excluded, KemVector_DeviceDetail* out)
{
    const uint32_t at = DeviceSelectionIsDeviceInList(set, excluded);
    if (at == DEVICE_SELECTION_NONE)
    {
        DS_DEBUG("The device to be excluded in not in the list.");
        return false;
    }
    if (!KemVector_DeviceDetailAssign(out, set))
    {
        DS_ERROR("KemVectorAssign failed.");
        return false;
    }
    // The copy has the same order as set, so the position found in set is also the one to erase
    // here. The input is left as it was.
    KemVector_DeviceDetailErase(out, out->begin + at);
    return true;
}

// Copies the map's set without the excluded device and finds the earlier choice again in what is
// left. For {A,B,C} with oldIndex 2 and A excluded, set becomes {B,C} and index 1. repeat is set
// on success and otherwise not touched, and set may already be filled when the result is false.
bool CreateDeviceSubSetMap(uint32_t oldIndex, bool* repeat, const DeviceDetail* excluded, KemAllocator*,
                           const DeviceSetMapList* map, KemVector_DeviceDetail* set, uint32_t* index)
{
    if (oldIndex >= DEVICE_SELECTION_NONE || oldIndex >= KemVector_DeviceDetailSize(&map->devices))
    {
        DS_DEBUG("Invalid current selection index");
        return false;
    }
    // This points into the map's own vector, so set has to be a different vector for it to survive
    // the copy.
    const DeviceDetail* kept = map->devices.begin + oldIndex;
    if (!CopyWithout(&map->devices, excluded, set))
        return false;
    *index = DeviceSelectionIsDeviceInList(set, kept);
    // This happens when the excluded device was itself the earlier choice: the reduced set then
    // has no selection to carry over.
    if (*index == DEVICE_SELECTION_NONE)
    {
        DS_DEBUG("Failed to find a valid selected device index.");
        return false;
    }
    // The kind field shifted down one bit must be 0, 1 or 2; a larger value is not accepted as a
    // kind.
    if (((set->begin[*index].properties & DEVICE_PROPERTY_KIND_MASK) >> 1) > 2)
    {
        DS_DEBUG("Invalid device type in properties field of deviceDetail.");
        return false;
    }
    *repeat = true;
    return true;
}

// Like CreateDeviceSubSetMap, but carries a whole selection over: one camera, or a speaker and a
// microphone together. out and in must be different maps, since in is still read after out has
// been filled.
bool CreateSubSetDeviceMap(DeviceSetMapList* out, const DeviceSetMapList* in, KemAllocator*, uint32_t kind,
                           uint32_t camera, uint32_t speaker, uint32_t microphone, const DeviceDetail* excluded)
{
    const uint32_t size = KemVector_DeviceDetailSize(&in->devices);
    const bool video = kind == DEVICE_SELECTION_DB_VIDEO;
    if (video ? camera >= size : (speaker >= size || microphone >= size))
    {
        DS_DEBUG("Invalid current selection index");
        return false;
    }
    if (!CopyWithout(&in->devices, excluded, &out->devices))
        return false;
    // Looks the device at an old position up in the reduced set, because positions behind the
    // erased device move down by one. With the first of {S1,S2,M1} removed, M1 goes from 2 to 1.
    auto position = [&](uint32_t i) { return DeviceSelectionIsDeviceInList(&out->devices, in->devices.begin + i); };
    out->camera = video ? position(camera) : DEVICE_SELECTION_NONE;
    out->speaker = video ? DEVICE_SELECTION_NONE : position(speaker);
    out->microphone = video ? DEVICE_SELECTION_NONE : position(microphone);
    // If the excluded device was part of the selection, its new position is DEVICE_SELECTION_NONE
    // and the map is of no use. out has been changed by then, so callers drop it on false.
    if (video ? out->camera == DEVICE_SELECTION_NONE
              : (out->speaker == DEVICE_SELECTION_NONE || out->microphone == DEVICE_SELECTION_NONE))
    {
        DS_DEBUG("Invalid device index for video device.");
        return false;
    }
    return true;
}

// Runs under the list's lock. Entries past the first DEVICE_SELECTION_DB_KEPT are the oldest,
// because new and changed entries go in at the front, so cutting the tail keeps the recent
// choices.
bool CleanExtraDeviceSetMap(uint32_t type, DeviceSelectionList* list)
{
    const uint32_t n = KemVector_DeviceSetMapListSize(&list->maps);
    if (n <= DEVICE_SELECTION_DB_KEPT)
    {
        DS_DEBUG("Number of device set map (%u) in %s is within limit. No need to clean.", n,
                 DeviceSelectionGetDbName(type));
        return true;
    }
    DS_DEBUG("%u device set maps in %s will be erased.", n - DEVICE_SELECTION_DB_KEPT, DeviceSelectionGetDbName(type));
    KemVector_DeviceSetMapListEraseRange(&list->maps, list->maps.begin + DEVICE_SELECTION_DB_KEPT, list->maps.end);
    DeviceSelectionStoreSelectionMapSet(list);
    return true;
}

// ---- updating ----

static bool InsertFront(DeviceSelectionList* list, const KemVector_DeviceDetail* set, uint32_t camera, uint32_t speaker,
                        uint32_t microphone)
{
    // Builds a complete map first and inserts it in one step, so a failed copy of the devices
    // leaves the list unchanged. Callers hold the lock and, when replacing an entry, have already
    // erased the old one.
    DeviceSetMapList m;
    if (!DeviceSetMapListConstructDefault(&m, list->allocator))
        return false;
    bool ok = KemVector_DeviceDetailAssign(&m.devices, set);
    m.camera = camera;
    m.speaker = speaker;
    m.microphone = microphone;
    ok = ok && KemVector_DeviceSetMapListInsert(&list->maps, list->maps.begin, &m) != nullptr;
    DeviceSetMapListDestruct(&m);
    if (!ok)
        DS_ERROR("KemVectorAssign failed.");
    return ok;
}

// Records a choice. The set is compared with the entries from the front until one settles the
// matter: it is confirmed, reselected, replaced by the larger set, or merged. If none does, the
// set becomes a new front entry. written reports that the list was changed and handed to the
// store. repeat reports that subset and its indices hold a reduced set with the earlier choice,
// made when an equal set had a different selection.
bool DeviceSelectionDBUpdateDeviceSetMap(KemAllocator* allocator, uint32_t type, const KemVector_DeviceDetail* set,
                                         uint32_t cameraIndex, uint32_t speakerIndex, uint32_t microphoneIndex,
                                         bool* written, KemVector_DeviceDetail* subset, bool* repeat,
                                         uint32_t* subsetCamera, uint32_t* subsetSpeaker, uint32_t* subsetMicrophone)
{
    if (!allocator || !set || !written || !subset || !repeat || !subsetCamera || !subsetSpeaker || !subsetMicrophone)
    {
        DS_DEBUG("Invalid parameters");
        return false;
    }
    if (!ValidType(type))
    {
        DS_DEBUG("Device DB type %d is unknown", (int)type);
        return false;
    }
    *written = *repeat = false;
    const char* db = DeviceSelectionGetDbName(type);
    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    const uint32_t size = KemVector_DeviceDetailSize(set);
    // With fewer than two cameras, or three audio devices, there is no choice worth remembering.
    // That is reported as success with written false; the parser rejects entries below the same
    // sizes.
    if (video && size < 2)
    {
        DS_DEBUG("Number of devices to be added to %s is less than 2. Ignoring", db);
        return true;
    }
    if (!video && size < 3)
    {
        DS_DEBUG("Number of devices to be added to %s is less than 3. Ignoring", db);
        return true;
    }
    // The indices are refused before pointers are formed from them below, and before a database is
    // created for a call that would fail anyway.
    if (video && cameraIndex >= size)
    {
        DS_DEBUG("Invalid selection index for video device");
        return false;
    }
    if (!video && (speakerIndex >= size || microphoneIndex >= size))
    {
        DS_DEBUG("Invalid selection index for audio devices");
        return false;
    }
    DeviceSelectionList* list = DatabaseFor(type, allocator);
    if (!list)
    {
        DS_DEBUG("%s construct failed", db);
        return false;
    }
    // The chosen devices are held as pointers into the caller's set, not into the list, so they
    // stay usable while entries are erased and inserted.
    const DeviceDetail* newCamera = video ? set->begin + cameraIndex : nullptr;
    const DeviceDetail* newSpeaker = video ? nullptr : set->begin + speakerIndex;
    const DeviceDetail* newMic = video ? nullptr : set->begin + microphoneIndex;

    // The lock is held from the first comparison until the store is done. Entry positions found in
    // the loop would otherwise go stale before they are used to erase.
    KemMutexLock(&list->lock);
    bool stopped = false, changed = false, failed = false;
    for (uint32_t i = 0; i < KemVector_DeviceSetMapListSize(&list->maps) && !stopped; ++i)
    {
        DeviceSetMapList* m = list->maps.begin + i;
        const uint32_t msize = KemVector_DeviceDetailSize(&m->devices);
        // An entry whose own selection lies outside its set is passed over, because the comparison
        // below would read beyond its devices. The same goes for the two audio indices.
        if (video && m->camera >= msize)
        {
            DS_DEBUG("Invalid selected device for video selection DB at index %u", i);
            continue;
        }
        if (!video && m->speaker >= msize)
        {
            DS_DEBUG("Invalid selected speaker device for audio selection DB at index %u", i);
            continue;
        }
        if (!video && m->microphone >= msize)
        {
            DS_DEBUG("Invalid selected mic device for audio selection DB at index %u", i);
            continue;
        }
        // The devices themselves are compared, not the indices, since the same device can sit at
        // different positions in the two sets.
        const bool sameSelection =
            video ? DeviceSelectionDBIsSameDevice(m->devices.begin + m->camera, newCamera)
                  : DeviceSelectionDBIsSameDevice(m->devices.begin + m->speaker, newSpeaker) &&
                        DeviceSelectionDBIsSameDevice(m->devices.begin + m->microphone, newMic);
        const uint32_t compare = DeviceSelectionCompareSets(&m->devices, set);
        if (compare == 0)
        {
            DS_DEBUG("Error occured while comparing device sets");
            continue;
        }
        if (compare == 1 && sameSelection)
        {
            // Same set and same choice: the entry keeps its place in the list. Just the
            // microphone's properties can differ, and without such a difference nothing is
            // written.
            stopped = true;
            DeviceDetail* mic = video ? nullptr : m->devices.begin + m->microphone;
            if (mic && mic->properties != newMic->properties)
            {
                DS_DEBUG("Updating device set map at index = %u with modified audio setting.", i);
                mic->properties = newMic->properties;
                changed = true;
            }
            else
                DS_DEBUG("Update device DB request. Device set map is already present in DB at index = %u.", i);
        }
        else if (compare == 1)
        {
            stopped = true;
            DS_DEBUG("Update device DB request. Same set as at index = %u with different device selection. So update "
                     "the selection.",
                     i);
            // A copy is taken because erasing the entry makes m unusable, and because both the
            // reselected entry and the reduced set are built from the earlier state.
            DeviceSetMapList old;
            DeviceSetMapListConstructDefault(&old, allocator);
            if (!DeviceSetMapListAssign(&old, m))
            {
                DS_ERROR("KemVectorAssign failed.");
                DeviceSetMapListDestruct(&old);
                failed = true;
                break;
            }
            if (video)
            {
                // The entry keeps its own device order, so the caller's index cannot be reused.
                // Stored {A,B,C} and a new set {C,B,A} with index 0 both mean C, which is at 2
                // here.
                const uint32_t at = DeviceSelectionIsDeviceInList(&old.devices, newCamera);
                if (at == DEVICE_SELECTION_NONE)
                {
                    DS_DEBUG("Unexpected error - Video device is not found in list.");
                    DeviceSetMapListDestruct(&old);
                    break;
                }
                // The erase has to come before the duplicate check, or the entry would be found as
                // a duplicate of itself and never be put back at the front.
                KemVector_DeviceSetMapListErase(&list->maps, list->maps.begin + i);
                if (!HaveDuplicatedSetLocked(list, &old.devices))
                    changed = InsertFront(list, &old.devices, at, DEVICE_SELECTION_NONE, DEVICE_SELECTION_NONE) || changed;
                uint32_t index = DEVICE_SELECTION_NONE;
                // Keeps what the earlier choice still says about the other cameras. If {A,B,C} had
                // A and C is now chosen, the entry becomes {A,B,C} with C, and subset is {A,B}
                // with index 0 for A.
                if (CreateDeviceSubSetMap(old.camera, repeat, newCamera, allocator, &old, subset, &index))
                {
                    *subsetCamera = index;
                    *subsetSpeaker = *subsetMicrophone = DEVICE_SELECTION_NONE;
                }
                else
                    *repeat = false;
            }
            else
            {
                // Both positions are looked up before the entry is erased, so an unexpected miss
                // leaves the list as it was.
                const uint32_t spkAt = DeviceSelectionIsDeviceInList(&old.devices, newSpeaker);
                const uint32_t micAt = DeviceSelectionIsDeviceInList(&old.devices, newMic);
                if (spkAt == DEVICE_SELECTION_NONE || micAt == DEVICE_SELECTION_NONE)
                {
                    DS_DEBUG("Unexpected error - Speaker device is not found in list.");
                    DeviceSetMapListDestruct(&old);
                    break;
                }
                KemVector_DeviceSetMapListErase(&list->maps, list->maps.begin + i);
                // work holds the reduced set so far and next receives the result of each
                // exclusion, because CreateSubSetDeviceMap cannot read and write the same map.
                DeviceSetMapList work, next;
                DeviceSetMapListConstructDefault(&work, allocator);
                DeviceSetMapListConstructDefault(&next, allocator);
                bool made = false, ok = DeviceSetMapListAssign(&work, &old);
                // A device is excluded only if its choice changed. From {S1,S2,M1,M2} with S1 and
                // M1, choosing S2 and M2 first gives {S1,M1,M2}, then {S1,M1} with speaker 0 and
                // microphone 1.
                if (ok && spkAt != old.speaker)
                {
                    if (CreateSubSetDeviceMap(&next, &work, allocator, DEVICE_SELECTION_DB_AUDIO, 30, work.speaker,
                                              work.microphone, newSpeaker))
                        made = DeviceSetMapListAssign(&work, &next);
                    else
                        DS_DEBUG("Failed to create a subset device map by excluding newly selected speaker.");
                }
                // The second exclusion starts from work, so it builds on the first. The look-up in
                // work, where 30 means absent, skips it if the microphone is no longer there.
                if (ok && micAt != old.microphone && DeviceSelectionIsDeviceInList(&work.devices, newMic) != 30)
                {
                    if (CreateSubSetDeviceMap(&next, &work, allocator, DEVICE_SELECTION_DB_AUDIO, 30, work.speaker,
                                              work.microphone, newMic))
                        made = DeviceSetMapListAssign(&work, &next);
                    else
                        DS_DEBUG("Failed to create a subset device map by excluding newly selected mic.");
                }
                if (!HaveDuplicatedSetLocked(list, &old.devices))
                {
                    // The entry takes the microphone's properties from the caller's set. work was
                    // copied before this, so the reduced set keeps the stored ones.
                    old.devices.begin[micAt].properties = newMic->properties;
                    changed = InsertFront(list, &old.devices, DEVICE_SELECTION_NONE, spkAt, micAt) || changed;
                }
                if (made && KemVector_DeviceDetailAssign(subset, &work.devices))
                {
                    *subsetCamera = DEVICE_SELECTION_NONE;
                    *subsetSpeaker = work.speaker;
                    *subsetMicrophone = work.microphone;
                    *repeat = true;
                }
                DeviceSetMapListDestruct(&next);
                DeviceSetMapListDestruct(&work);
            }
            DeviceSetMapListDestruct(&old);
        }
        else if (compare == 2)
        {
            // The larger stored set already covers this one with the same choice, so no entry is
            // added and just the microphone's properties may need updating. With a different
            // choice the search goes on, and the smaller set can end up as an entry of its own.
            if (sameSelection)
            {
                DS_DEBUG("Update device DB request - new set is a subset of set at index = %u with same device "
                         "selection.",
                         i);
                DeviceDetail* mic = video ? nullptr : m->devices.begin + m->microphone;
                if (mic && mic->properties != newMic->properties)
                {
                    mic->properties = newMic->properties;
                    changed = true;
                }
                stopped = true;
            }
            else
                DS_DEBUG("Update device DB request - new set is a subset of set at index = %u but with different "
                         "device selection.",
                         i);
        }
        else if (compare == 3)
        {
            if (!sameSelection)
                DS_DEBUG("Update device DB request - new set is a subset of set at index = %u but with different "
                         "device selection.",
                         i);
            else
            {
                DS_DEBUG("Update device DB request - new set is a Unionset of set at index %u with same device "
                         "selection.",
                         i);
                // If another entry equals the new set, this smaller one stays and the loop moves
                // on, leaving that entry to be handled when its turn comes. The entry at i cannot
                // match here, as it is smaller than the new set.
                if (!HaveDuplicatedSetLocked(list, set))
                {
                    if (!video && m->devices.begin[m->microphone].properties != newMic->properties)
                        DS_DEBUG("Updating device set map at index = %u with modified audio device setting.", i);
                    // The larger set takes the place of the smaller one and moves to the front. m
                    // must not be used after this erase.
                    KemVector_DeviceSetMapListErase(&list->maps, list->maps.begin + i);
                    changed = InsertFront(list, set, video ? cameraIndex : DEVICE_SELECTION_NONE,
                                          video ? DEVICE_SELECTION_NONE : speakerIndex,
                                          video ? DEVICE_SELECTION_NONE : microphoneIndex) ||
                              changed;
                    stopped = true;
                }
            }
        }
        else
        {
            if (!sameSelection)
                DS_DEBUG("Update device DB request - new set is different set with different selection compared with "
                         "set at index = %u.",
                         i);
            else
            {
                DS_DEBUG("Update device DB request - new set is different set compared with set at index = %u with "
                         "same selection. Merging sets to create a Unionset",
                         i);
                // Overlapping sets with the same choice become one entry that covers both. Stored
                // {A,B} and new {A,C}, both with A, turn into {A,B,C} with A at 0.
                stopped = true;
                KemVector_DeviceDetail merged;
                KemVector_DeviceDetailConstructDefault(&merged, allocator);
                // The return value is not used; the size and the look-ups below judge the result.
                // The merge must come before the erase, since it reads the entry's devices through
                // m.
                CreateVectorUnionSet(&m->devices, set, &merged);
                // The selection is looked up again because the union follows the order of the
                // larger set, which may be either of the two.
                const uint32_t c = video ? DeviceSelectionIsDeviceInList(&merged, newCamera) : DEVICE_SELECTION_NONE;
                const uint32_t sp = video ? DEVICE_SELECTION_NONE : DeviceSelectionIsDeviceInList(&merged, newSpeaker);
                const uint32_t mi = video ? DEVICE_SELECTION_NONE : DeviceSelectionIsDeviceInList(&merged, newMic);
                if (KemVector_DeviceDetailSize(&merged) == 0 ||
                    (video ? c == DEVICE_SELECTION_NONE : (sp == DEVICE_SELECTION_NONE || mi == DEVICE_SELECTION_NONE)))
                    DS_DEBUG("Unexpected error - device is not found in list.");
                else
                {
                    // The union may have taken the microphone from the stored entry along with its
                    // old properties, so the caller's current ones are put on it.
                    if (!video)
                        merged.begin[mi].properties = newMic->properties;
                    KemVector_DeviceSetMapListErase(&list->maps, list->maps.begin + i);
                    changed = InsertFront(list, &merged, c, sp, mi) || changed;
                }
                KemVector_DeviceDetailDestruct(&merged);
            }
        }
    }
    bool result = !failed;
    // No entry settled the matter, so the set is new to the database.
    if (!stopped && !failed)
    {
        // Trimming comes before the insert, so the oldest entries make room and the new one goes
        // in front of those that were kept.
        if (KemVector_DeviceSetMapListSize(&list->maps) >= DEVICE_SELECTION_DB_MAX_LOADED)
            CleanExtraDeviceSetMap(type, list);
        if (InsertFront(list, set, video ? cameraIndex : DEVICE_SELECTION_NONE,
                        video ? DEVICE_SELECTION_NONE : speakerIndex, video ? DEVICE_SELECTION_NONE : microphoneIndex))
        {
            DeviceSelectionStoreSelectionMapSet(list);
            *written = true;
        }
        else
            result = false;
    }
    else if (changed)
    {
        DeviceSelectionStoreSelectionMapSet(list);
        *written = true;
    }
    else if (!failed)
        DS_DEBUG("%s is not updated as it is up-to-date.", db);
    // Released after the store, so the configuration is written from the same entries that were
    // just changed.
    KemMutexUnlock(&list->lock);
    return result;
}

// ---- selecting ----

// The first map, equal sets first then proper supersets of the current set, whose chosen
// device(s) are among the current ones; accept returns whether map m decides.
template <class Accept> static bool TwoPasses(DeviceSelectionList* list, const KemVector_DeviceDetail* current,
                                              Accept accept)
{
    // Runs under the list's lock, which the callers take; accept is called inside it and gets a
    // pointer into the list. For current {A,B}, an entry {A,B} wins over a more recent {A,B,C},
    // because a whole pass looks for equal sets before supersets are considered.
    const uint32_t n = KemVector_DeviceDetailSize(current);
    const uint32_t maps = KemVector_DeviceSetMapListSize(&list->maps);
    // Entries beyond this array are simply compared again in the second pass, so a longer list
    // costs time but not correctness.
    uint8_t compared[DEVICE_SELECTION_DB_MAX_LOADED]; // each map's comparison, made once
    for (uint32_t wanted = 1; wanted <= 2; ++wanted)
        for (uint32_t i = 0; i < maps; ++i)
        {
            const DeviceSetMapList* m = list->maps.begin + i;
            // A set with fewer devices can be neither equal nor a superset. The test is the same
            // in both passes, so compared[i] is not read in the second pass unless the first has
            // filled it.
            if (KemVector_DeviceDetailSize(&m->devices) < n)
                continue;
            uint32_t result;
            if (i < DEVICE_SELECTION_DB_MAX_LOADED && wanted == 2)
                result = compared[i];
            else
                result = DeviceSelectionCompareSets(&m->devices, current);
            if (i < DEVICE_SELECTION_DB_MAX_LOADED && wanted == 1)
                compared[i] = (uint8_t)result;
            // When accept refuses an entry, the search goes on with the next one in the same pass.
            if (result == wanted && accept(m, wanted == 1))
                return true;
        }
    return false;
}

// Returns a position in cameras, not in the stored set, whose order may differ.
// DEVICE_SELECTION_NONE means that no entry applied, and camera is then left unchanged; camera
// itself may be null.
uint32_t DeviceSelectionDBSelectVideoDevice(const KemVector_DeviceDetail* cameras, DeviceDetail* camera)
{
    DeviceSelectionList* list = Database(DEVICE_SELECTION_DB_VIDEO);
    if (!list || !cameras)
    {
        DS_DEBUG("No devices in video selection DB.");
        return DEVICE_SELECTION_NONE;
    }
    uint32_t result = DEVICE_SELECTION_NONE;
    KemMutexLock(&list->lock);
    const bool found = TwoPasses(list, cameras, [&](const DeviceSetMapList* m, bool equal) {
        if (m->camera >= KemVector_DeviceDetailSize(&m->devices))
            return false;
        const DeviceDetail* chosen = m->devices.begin + m->camera;
        // In a superset entry the chosen camera may be one that is absent now. With stored {A,B,C}
        // choosing C and current {A,B}, the entry gives no answer and the next is tried.
        const uint32_t at = DeviceSelectionIsDeviceInList(cameras, chosen);
        if (at == DEVICE_SELECTION_NONE)
            return false;
        // The stored detail is copied, not the one from cameras, and this happens under the lock
        // while the entry cannot go away.
        if (camera)
            DeviceDetailAssign(camera, chosen);
        result = at;
        DS_DEBUG("Selected the camera with Id = %s & name = %s from %s", DsStr(&chosen->id), DsStr(&chosen->name),
                 equal ? "equal set" : "sub set");
        return true;
    });
    KemMutexUnlock(&list->lock);
    if (!found)
    {
        DS_DEBUG("Failed to find a matching set for video device selection");
        DS_DEBUG("No camera could be selected based on device selection DB.");
    }
    return result;
}

// Picks speaker and microphone as a pair from one entry, never one from each of two. unionSet is
// the current speakers and microphones in one vector, and both indices refer to it. On false none
// of the outputs has been changed.
bool DeviceSelectionDBSelectAudioDevices(const KemVector_DeviceDetail* unionSet, uint32_t* microphoneIndex,
                                         uint32_t* speakerIndex, DeviceDetail* microphone, DeviceDetail* speaker)
{
    DeviceSelectionList* list = Database(DEVICE_SELECTION_DB_AUDIO);
    if (!list || !unionSet || !microphoneIndex || !speakerIndex)
    {
        DS_DEBUG("No devices in audio selection DB.");
        return false;
    }
    KemMutexLock(&list->lock);
    const bool found = TwoPasses(list, unionSet, [&](const DeviceSetMapList* m, bool equal) {
        const uint32_t size = KemVector_DeviceDetailSize(&m->devices);
        if (m->speaker >= size || m->microphone >= size)
            return false;
        const DeviceDetail* s = m->devices.begin + m->speaker;
        const DeviceDetail* mic = m->devices.begin + m->microphone;
        const uint32_t sAt = DeviceSelectionIsDeviceInList(unionSet, s);
        const uint32_t mAt = DeviceSelectionIsDeviceInList(unionSet, mic);
        // Both devices have to be present. If just one of them is, the entry is passed over and a
        // later one may still supply a complete pair.
        if (sAt == DEVICE_SELECTION_NONE || mAt == DEVICE_SELECTION_NONE)
            return false;
        if (speaker)
            DeviceDetailAssign(speaker, s);
        // The microphone detail comes from the entry, so it brings the properties stored with the
        // choice rather than those in unionSet.
        if (microphone)
            DeviceDetailAssign(microphone, mic);
        *speakerIndex = sAt;
        *microphoneIndex = mAt;
        DS_DEBUG("Selected speaker with Id = %s & name = %s & mic with id = %s & name = %s from %s", DsStr(&s->id),
                 DsStr(&s->name), DsStr(&mic->id), DsStr(&mic->name), equal ? "equal set" : "sub set");
        return true;
    });
    KemMutexUnlock(&list->lock);
    if (!found)
    {
        DS_DEBUG("Failed to find a matching set for audio device selection");
        DS_DEBUG("Failed to select microphone using audio selection DB.");
        DS_DEBUG("Failed to select speaker using audio selection DB.");
    }
    return found;
}
