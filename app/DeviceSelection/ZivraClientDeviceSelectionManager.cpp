// The current device lists: taking new lists and the user's selections, storing them, and
// the queries of the application logic and the GUI.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

// Keeps one device list per kind in the shared module state, fills it from SDK records, and
// mirrors lists and selections into the configuration. A new list or a user's choice is applied
// under the list's lock and written to the configuration; during a conference the choice also goes
// to the selection database as a set of devices. The configuration has to be set before
// initialisation, because the stored lists are read through it, and new lists are refused until
// the state is marked ready. pointerLock covers creating and removing list objects, while a list's
// own lock covers its contents.
void DeviceSelectionManagerSetConfiguration(AppConfiguration* configuration)
{
    DeviceSelectionGetState().configuration.store(configuration);
}

// Builds the list in raw allocator memory, so no C++ constructor runs and a field not set below
// holds whatever the allocator left there. Returns null on failure with nothing left allocated.
CurrentDeviceList* CurrentDeviceListConstruct(KemAllocator* allocator, uint32_t kind, KemDeviceManagerHandle* manager)
{
    if (!allocator)
    {
        DS_DEBUG("Invalid parameter - alloc");
        return nullptr;
    }
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(CurrentDeviceList));
    if (!block)
    {
        DS_ERROR("Failed to allocate memory");
        return nullptr;
    }
    auto* list = static_cast<CurrentDeviceList*>(block);
    // The mutex is made before the other fields because it can fail; at this point only the block
    // itself has to be given back.
    if (!KemMutexConstruct(&list->lock))
    {
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(CurrentDeviceList));
        DS_ERROR("Failed to allocate memory");
        return nullptr;
    }
    list->allocator = allocator;
    list->kind = kind;
    // A new list has no devices, so it must start without a selection; a zero here would name a
    // first device that does not exist.
    list->selectedIndex = DEVICE_SELECTION_NONE;
    KemVector_DeviceDetailConstructDefault(&list->devices, allocator);
    list->manager = manager;
    return list;
}

// Null is accepted, which DeviceSelectionManagerUninitialize relies on for kinds that never got a
// list. The manager handle is not released here, since the list only borrows it. Nobody may hold
// the list's lock at this point.
void CurrentDeviceListDestruct(CurrentDeviceList* list)
{
    if (!list)
        return;
    KemMutexDestruct(&list->lock);
    KemVector_DeviceDetailDestruct(&list->devices);
    // The block goes last because the allocator pointer is read out of it.
    KemAllocatorDeallocate(list->allocator, list, (uint32_t)sizeof(CurrentDeviceList));
}

// The list of a kind, made with the manager when missing; an existing list takes a
// different manager under its lock.
static CurrentDeviceList* ListFor(KemAllocator* allocator, uint32_t kind, KemDeviceManagerHandle* manager,
                                  bool replaceManager)
{
    // Kind is used as an array index without a check, so callers validate it first. pointerLock is
    // held from the lookup to the store; otherwise two threads could both find no list and each
    // build one.
    DeviceSelectionState& s = DeviceSelectionGetState();
    KemMutexLock(&s.pointerLock);
    CurrentDeviceList* list = s.lists[kind].load();
    if (!list)
    {
        list = CurrentDeviceListConstruct(allocator, kind, manager);
        if (list)
            s.lists[kind].store(list);
    }
    // A call without a manager (start-up from the stored lists) keeps the one bound before.
    else if (replaceManager && manager && list->manager != manager)
    {
        // The list's lock is taken inside pointerLock. Code that already holds a list's lock must
        // not take pointerLock, or the two orders can deadlock.
        KemMutexLock(&list->lock);
        list->manager = manager;
        KemMutexUnlock(&list->lock);
    }
    // If construction failed the slot is still null, so the caller gets null and the next call
    // tries again.
    KemMutexUnlock(&s.pointerLock);
    return list;
}

// ---- lifecycle ----

static bool InitializeDeviceList(uint32_t kind, KemAllocator* allocator, bool initialising)
{
    // Nothing stored for this kind counts as success, and no list object is created for it.
    const uint32_t n = DsConfigListCount(kind);
    if (n == 0)
        return true;
    SdkDeviceList record;
    memset(&record, 0, sizeof(record));
    record.kind = kind;
    // A position in the stored list, or -1 when there is no usable choice; -1 matches no entry in
    // the loop below.
    const int32_t selected = ZivraClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(allocator, kind);
    // Starts as no selection, so a chosen entry that is skipped as unreadable leaves the record
    // without a choice instead of pointing at a neighbour.
    record.selectedIndex = (int32_t)DEVICE_SELECTION_NONE;
    DeviceDetail d;
    DeviceDetailConstructDefault(&d, allocator);
    for (uint32_t i = 0; i < n && record.count < DEVICE_SELECTION_MAX_DEVICES; ++i)
    {
        const std::string text = DsConfigListAt(kind, i);
        if (text.empty() || !DeviceSelectionGetDeviceDetailFromText(text.c_str(), &d))
            continue;
        // The stored choice is a position in the stored list; skipped entries move it.
        if ((int32_t)i == selected)
            record.selectedIndex = (int32_t)record.count;
        // The count is read for the selection before this line raises it. With stored entries A,
        // unreadable, B and B chosen at position 2, B is written to slot 1 and the selected index
        // is 1.
        SdkDeviceEntry& e = record.devices[record.count++];
        // snprintf cuts an overlong name or id to the field and still terminates it.
        snprintf(e.name, sizeof(e.name), "%s", DsStr(&d.name));
        snprintf(e.id, sizeof(e.id), "%s", DsStr(&d.id));
        e.properties = d.properties;
    }
    DeviceDetailDestruct(&d);
    if (record.count == 0)
        return true;
    // The initialising flag keeps the list from being written back to the configuration it was
    // just read from, and the null manager leaves one that is already bound in place.
    return DeviceSelectionManagerSetNewDeviceList(allocator, &record, true, initialising, false, false, false,
                                                  nullptr);
}

// Rebuilds the three lists from the configuration, returning true only if all of them succeed or
// have nothing stored.
bool DeviceSelectionManagerInitializeDeviceLists(KemAllocator* allocator)
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    // Has to be set before the lists are built, because DeviceSelectionManagerSetNewDeviceList
    // refuses to work while the state is not ready.
    s.ready = true;
    bool ok = InitializeDeviceList(DEVICE_SELECTION_CAMERA, allocator, true);
    // The call stands left of the && so that it runs even when an earlier kind failed; swapping
    // the operands would skip the remaining lists.
    ok = InitializeDeviceList(DEVICE_SELECTION_MICROPHONE, allocator, true) && ok;
    ok = InitializeDeviceList(DEVICE_SELECTION_SPEAKER, allocator, true) && ok;
    // Lists that were already built stay in place, but no new list is accepted until the state is
    // made ready again.
    if (!ok)
        s.ready = false;
    return ok;
}

// Without full, only the ready flag is set: no database is opened and no stored list is read. With
// full, the result is true even if the database or the lists fail, so callers learn of list
// trouble through the ready flag.
bool DeviceSelectionManagerInitialize(KemAllocator* allocator, bool full)
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    if (!full)
    {
        s.ready = true;
        return true;
    }
    // The preferences are seeded once. DeviceSelectionManagerUninitialize does not reset
    // preferenceSet, so a later initialisation keeps the values in force.
    if (!s.preferenceSet)
    {
        s.preferenceFirst = 1;
        s.preferenceAfter = 1;
        s.preferenceSet = true;
        s.firstSelectionMade = false;
    }
    if (!DeviceSelectionDBInitialize(allocator))
        DS_ERROR("Failed to initialize device selection DB.");
    DeviceSelectionManagerInitializeDeviceLists(allocator);
    return true;
}

bool DeviceSelectionManagerUninitialize(KemAllocator* allocator)
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    KemMutexLock(&s.pointerLock);
    // Slot 0 is unused because kinds run from 1 to 3. The pointer is swapped for null before the
    // list is destroyed, so a later lookup finds no list instead of a freed one.
    for (uint32_t kind = 1; kind <= 3; ++kind)
        CurrentDeviceListDestruct(s.lists[kind].exchange(nullptr));
    s.ready = false;
    KemMutexUnlock(&s.pointerLock);
    // Runs after pointerLock is released; a failure is logged and does not change the result.
    if (!DeviceSelectionDBUninitialize(allocator))
        DS_ERROR("Failed to uninitialize device selection DB.");
    return true;
}

// Binds the SDK's manager to the list of a kind and creates an empty list if there is none yet. It
// does not depend on the ready flag, so a manager can be bound before any device list has arrived.
bool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(KemAllocator* allocator, uint32_t kind,
                                                     KemDeviceManagerHandle* manager)
{
    if (!manager)
    {
        DS_DEBUG("Invalid device manager pointer for device type %s", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    if (!DeviceSelectionValidKind(kind))
    {
        DS_DEBUG("Device type %u is unknown", kind);
        return false;
    }
    if (!ListFor(allocator, kind, manager, true))
    {
        DS_DEBUG("Current device list construct failed for %s", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    return true;
}

// ---- storing ----

bool DeviceSelectionStoreDeviceList(uint32_t kind, CurrentDeviceList* list)
{
    // Entries are appended one by one below, so the old ones must go first or both sets would end
    // up stored. The function takes no lock itself; the caller holds the list's lock.
    if (!DsConfigClearList(kind))
    {
        DS_ERROR("AppConfigurationClear%ss() returned error.", DsSelectedWord(kind));
        return false;
    }
    KemString text;
    KemStringConstructDefault(&text, list->allocator);
    uint32_t appended = 0;
    for (const DeviceDetail* d = list->devices.begin; d != list->devices.end; ++d)
    {
        // A device that cannot be turned into text or stored is skipped, and the rest still go in.
        // Stored positions can therefore differ from positions in the list, and for that reason
        // the choice is saved as text and not as an index.
        if (!DeviceSelectionGetTextFromDeviceDetail(d, &text))
        {
            DS_DEBUG("Failed to get device details text for %s %s.", DeviceSelectionGetDeviceTypeName(kind),
                     DsStr(&d->name));
            continue;
        }
        if (!DsConfigAddToList(kind, DsStr(&text)))
        {
            DS_DEBUG("Failed to store device %s of current device list for %s.", DsStr(&d->name),
                     DeviceSelectionGetDeviceTypeName(kind));
            continue;
        }
        ++appended;
    }
    KemStringDestruct(&text);
    std::string selection;
    // Without a selection the text stays empty, and writing it below erases an older stored
    // choice.
    if (list->selectedIndex < DEVICE_SELECTION_NONE)
    {
        const DeviceDetail* d = KemVector_DeviceDetailAt(&list->devices, list->selectedIndex);
        if (d)
            selection = DsSelectionText(d);
        else
            DS_ERROR("Failed to find device details for selected %s", DeviceSelectionGetDeviceTypeName(kind));
    }
    if (!DsConfigSetSelected(kind, selection.c_str()))
        return false;
    // True needs at least one stored device, so an empty list gives false although the
    // configuration has been cleared as intended.
    return appended > 0;
}

// ---- new lists and selections ----

bool DeviceSelectionManagerSetNewDeviceList(KemAllocator* allocator, const SdkDeviceList* record, bool useSelection,
                                            bool initialising, bool retainPrevious, bool keepInOsDefaultMode,
                                            bool force, KemDeviceManagerHandle* manager)
{
    if (!allocator || !record)
    {
        DS_DEBUG("Invalid parameters");
        return false;
    }
    DeviceSelectionState& s = DeviceSelectionGetState();
    // Refuses lists that arrive before initialisation or after shutdown; after shutdown this also
    // stops the list objects from being created again.
    if (!s.ready)
    {
        DS_DEBUG("Device selection manager is not ready to update device list.");
        return false;
    }
    const uint32_t kind = record->kind;
    // The kind comes from the record and indexes the array of lists in ListFor, so it is checked
    // before that call.
    if (!DeviceSelectionValidKind(kind))
    {
        DS_DEBUG("Device type %u is unknown", kind);
        return false;
    }
    CurrentDeviceList* list = ListFor(allocator, kind, manager, true);
    if (!list)
    {
        DS_DEBUG("Current device list construct failed for %s", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    // Microphones and speakers are treated as a pair, because a new list for one can also change
    // the choice in the other. Cameras have no partner, and the partner of an audio list may still
    // be null.
    const uint32_t partnerKind = kind == DEVICE_SELECTION_MICROPHONE ? DEVICE_SELECTION_SPEAKER
                                 : kind == DEVICE_SELECTION_SPEAKER  ? DEVICE_SELECTION_MICROPHONE
                                                                     : 0;
    CurrentDeviceList* partner = partnerKind ? DeviceSelectionList_(partnerKind) : nullptr;
    // Sorts the two lists by kind and not by which one triggered the call. DsLockAudio then takes
    // microphone before speaker in both cases, so a microphone update and a speaker update on two
    // threads cannot block each other.
    CurrentDeviceList* microphones = kind == DEVICE_SELECTION_MICROPHONE ? list : partner;
    CurrentDeviceList* speakers = kind == DEVICE_SELECTION_SPEAKER ? list : partner;
    if (kind == DEVICE_SELECTION_CAMERA)
        KemMutexLock(&list->lock);
    else
        DsLockAudio(microphones, speakers);
    const bool rebuilt = DeviceSelectionDeviceListModified(record, kind, list, useSelection, retainPrevious,
                                                           initialising, keepInOsDefaultMode, force);
    // At start-up the lists came from the configuration, so they are not written back. Otherwise
    // both audio lists are stored, since the rebuild may have moved the partner's selection too.
    if (rebuilt && !initialising)
    {
        DeviceSelectionStoreDeviceList(kind, list);
        if (partner)
            DeviceSelectionStoreDeviceList(partnerKind, partner);
    }
    DeviceSelectionCurrentDeviceListDump(list);
    if (kind == DEVICE_SELECTION_CAMERA)
        KemMutexUnlock(&list->lock);
    else
        DsUnlockAudio(microphones, speakers);
    // True means the record was accepted, not that anything changed; an unchanged list also ends
    // here.
    return true;
}

// Merges the speaker and microphone lists into one set and finds both selected devices in it. It
// reads the lists without locking, so the caller must hold both audio locks, as
// DeviceSelectionWriteAudioDeviceSelection does.
bool DeviceSelectionCreateCurrentAudioDeviceList(KemVector_DeviceDetail* unionSet, uint32_t* microphoneIndex,
                                                 uint32_t* speakerIndex)
{
    CurrentDeviceList* microphones = DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE);
    CurrentDeviceList* speakers = DeviceSelectionList_(DEVICE_SELECTION_SPEAKER);
    if (!microphones || !speakers)
        return false;
    const uint32_t nm = KemVector_DeviceDetailSize(&microphones->devices);
    const uint32_t ns = KemVector_DeviceDetailSize(&speakers->devices);
    // Both sides need a device and a valid selection, and together they need at least four
    // entries: one microphone with two speakers makes 3 and is refused, two of each makes 4 and
    // passes. The index tests also keep the pointer arithmetic below inside the vectors.
    if (nm == 0 || ns == 0 || nm + ns <= 3 || microphones->selectedIndex >= nm || speakers->selectedIndex >= ns)
    {
        DS_DEBUG("Conditions to create union set for audio devices for writing to device selection DB is not "
                 "satisfied.");
        return false;
    }
    // A position in the union need not match the position in either source list, so the selected
    // devices are searched for again in the union.
    if (!CreateVectorUnionSet(&speakers->devices, &microphones->devices, unionSet))
    {
        DS_DEBUG("Failed to create union set for audio devices.");
        return false;
    }
    *microphoneIndex = DeviceSelectionIsDeviceInList(unionSet, microphones->devices.begin + microphones->selectedIndex);
    *speakerIndex = DeviceSelectionIsDeviceInList(unionSet, speakers->devices.begin + speakers->selectedIndex);
    // A selected device that was not found in the union makes the whole pair unusable, so nothing
    // is handed on for the database.
    if (*microphoneIndex >= DEVICE_SELECTION_NONE || *speakerIndex >= DEVICE_SELECTION_NONE)
    {
        DS_DEBUG("Invalid device selection for audio devices");
        return false;
    }
    return true;
}

// Records the current microphone and speaker choice as one entry of the audio database, with the
// camera index left as none. Both lists stay locked until the update is done, so the indexes and
// the set describe the same moment.
bool DeviceSelectionWriteAudioDeviceSelection()
{
    CurrentDeviceList* microphones = DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE);
    CurrentDeviceList* speakers = DeviceSelectionList_(DEVICE_SELECTION_SPEAKER);
    if (!microphones || !speakers)
    {
        DS_DEBUG("No microphone or speaker devices in current device list.");
        return false;
    }
    DsLockAudio(microphones, speakers);
    KemVector_DeviceDetail unionSet;
    KemVector_DeviceDetailConstructDefault(&unionSet, microphones->allocator);
    uint32_t mic = DEVICE_SELECTION_NONE, spk = DEVICE_SELECTION_NONE;
    // The && keeps the database untouched when the union could not be built; the vector is
    // destroyed and the locks are released on either outcome.
    bool ok = DeviceSelectionCreateCurrentAudioDeviceList(&unionSet, &mic, &spk) &&
              DeviceSelectionManagerUpdateDeviceSetMap(mic, spk, DEVICE_SELECTION_NONE, microphones->allocator,
                                                       DEVICE_SELECTION_DB_AUDIO, &unionSet);
    KemVector_DeviceDetailDestruct(&unionSet);
    DsUnlockAudio(microphones, speakers);
    return ok;
}

// Applies a choice according to the selection mode. Only the ordinary branch checks the index and
// stores it directly; kiosk and OS default modes hand audio choices to their own functions.
bool DeviceSelectionManagerSetSelectedDevice(uint32_t kind, uint32_t index, bool inConference)
{
    // An invalid kind also yields null here, so this one test covers both a bad kind and a missing
    // list.
    CurrentDeviceList* list = DeviceSelectionList_(kind);
    if (!list)
    {
        DS_DEBUG("Current device list for device type %s is NULL.", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    const uint32_t mode = DsMode();
    const bool audio = kind != DEVICE_SELECTION_CAMERA;
    // Audio choices may touch the partner list: take both audio locks in their order.
    CurrentDeviceList* microphones = audio ? DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE) : nullptr;
    CurrentDeviceList* speakers = audio ? DeviceSelectionList_(DEVICE_SELECTION_SPEAKER) : nullptr;
    if (audio)
        DsLockAudio(microphones, speakers);
    else
        KemMutexLock(&list->lock);
    // Stays false in the two OS default audio branches and when the selection is cleared, so false
    // alone does not tell a caller that nothing happened.
    bool result = false;
    const uint32_t size = KemVector_DeviceDetailSize(&list->devices);
    if (mode == DEVICE_SELECTION_MODE_KIOSK)
    {
        DS_INFO("Working in Kiosk mode - Should select kiosk camera only");
        result = KioskModeSetSelectedDevice(list, index, kind);
    }
    else if (mode == DEVICE_SELECTION_MODE_OS_DEFAULT && audio)
    {
        // The caller's index is not used here, since in this mode the operating system's default
        // decides. Cameras do not take this branch and are selected by index as usual.
        DeviceSelectionSelectAudioDevicesInOsDefaultMode(false);
    }
    else if (mode == DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE && audio)
    {
        OsDefaultModeSetSelectedDevice(list, kind, index);
    }
    else if (index < size)
    {
        uint32_t remembered = 0;
        // Read before selectedIndex is overwritten, because the echo cancellation and gain
        // settings of the old microphone are carried to the new one. The size test covers the case
        // where nothing was selected before.
        if (kind == DEVICE_SELECTION_MICROPHONE && list->selectedIndex < size)
            remembered = list->devices.begin[list->selectedIndex].properties & (DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC);
        list->selectedIndex = index;
        DeviceDetail* d = list->devices.begin + index;
        // The bits are only added. If the old microphone had AEC and the new one has AGC, the new
        // one ends up with both.
        if (kind == DEVICE_SELECTION_MICROPHONE)
            d->properties |= remembered;
        DS_INFO("Selecting %s with device id = %s and device name = %s.", DeviceSelectionGetDeviceTypeName(kind),
                DsStr(&d->id), DsStr(&d->name));
        DsConfigSetSelected(kind, DsSelectionText(d).c_str());
        result = true;
        // From here the result is that of the database write. The selection has already been
        // applied and stored, and it stays so even if that write fails.
        if (inConference)
        {
            DS_INFO("Device selection while in conference. Writting device list & selection to DB.");
            if (!audio)
                result = DeviceSelectionManagerUpdateDeviceSetMap(DEVICE_SELECTION_NONE, DEVICE_SELECTION_NONE, index,
                                                                  list->allocator, DEVICE_SELECTION_DB_VIDEO,
                                                                  &list->devices);
            else
                result = DeviceSelectionWriteAudioDeviceSelection();
        }
    }
    else if (index == DEVICE_SELECTION_NONE)
    {
        // Passing the none value is the way to drop a choice; the empty text also removes it from
        // the configuration, so it does not return at the next start.
        list->selectedIndex = DEVICE_SELECTION_NONE;
        DsConfigSetSelected(kind, "");
    }
    else
    {
        // An index past the end that is not the none value changes neither the list nor the
        // configuration.
        DS_ERROR("Device is not in current list.");
    }
    DeviceSelectionCurrentDeviceListDump(list);
    if (audio)
        DsUnlockAudio(microphones, speakers);
    else
        KemMutexUnlock(&list->lock);
    return result;
}

// Sets or clears AEC and AGC on the selected microphone. False means there is no microphone list,
// no valid selection, or a failed database write.
bool DeviceSelectionManagerSetAudioSetting(bool aec, bool agc, bool writeToDatabase)
{
    CurrentDeviceList* microphones = DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE);
    if (!microphones)
    {
        DS_DEBUG("No microphone devices in current device list");
        return false;
    }
    KemMutexLock(&microphones->lock);
    bool result = false, changed = false;
    if (microphones->selectedIndex < KemVector_DeviceDetailSize(&microphones->devices))
    {
        DeviceDetail* d = microphones->devices.begin + microphones->selectedIndex;
        // Kept for comparison, so that repeating the present settings does not cause a database
        // write.
        const uint32_t before = d->properties;
        d->properties = aec ? d->properties | DEVICE_PROPERTY_AEC : d->properties & ~DEVICE_PROPERTY_AEC;
        d->properties = agc ? d->properties | DEVICE_PROPERTY_AGC : d->properties & ~DEVICE_PROPERTY_AGC;
        changed = before != d->properties;
        result = true;
    }
    KemMutexUnlock(&microphones->lock);
    // Only automatic mode remembers these settings in the database. The write locks both audio
    // lists itself, microphone first, so it comes after the lock above is released.
    if (DsMode() == DEVICE_SELECTION_MODE_AUTOMATIC && changed && writeToDatabase)
        result = DeviceSelectionWriteAudioDeviceSelection();
    return result;
}

// Writes the camera choice and then the audio choice to the database, each only where the mode and
// the lists call for it. The camera part is not undone if the audio part fails.
bool DeviceSelectionManagerInConference()
{
    if (DsMode() == DEVICE_SELECTION_MODE_KIOSK)
    {
        DS_INFO("In conference - No action is required in Kioks mode");
        return true;
    }
    CurrentDeviceList* cameras = DeviceSelectionList_(DEVICE_SELECTION_CAMERA);
    if (!cameras && !DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE) && !DeviceSelectionList_(DEVICE_SELECTION_SPEAKER))
    {
        DS_DEBUG("Current device list for all devices are NULL");
        return false;
    }
    // Remains false when there is no camera list, and the final return then reports false even if
    // the audio choice was written.
    bool cameraResult = false;
    if (cameras)
    {
        KemMutexLock(&cameras->lock);
        // With fewer than two cameras, or none selected, there is no preference worth recording,
        // so this counts as success without a write.
        if (KemVector_DeviceDetailSize(&cameras->devices) < 2 || cameras->selectedIndex >= DEVICE_SELECTION_NONE)
            cameraResult = true;
        else
            cameraResult = DeviceSelectionManagerUpdateDeviceSetMap(DEVICE_SELECTION_NONE, DEVICE_SELECTION_NONE,
                                                                    cameras->selectedIndex, cameras->allocator,
                                                                    DEVICE_SELECTION_DB_VIDEO, &cameras->devices);
        KemMutexUnlock(&cameras->lock);
    }
    else
        DS_DEBUG("No camera devices in current device list.");
    // The OS default modes concern audio only, which is why the camera was handled before this
    // test.
    const uint32_t mode = DsMode();
    if (mode == DEVICE_SELECTION_MODE_OS_DEFAULT || mode == DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE)
        DS_INFO("In conference - No action is required in OS default audio device selection mode");
    else if (!DeviceSelectionWriteAudioDeviceSelection())
        return false;
    return cameraResult;
}

// Passes a device set to the database and, as long as the database asks for a repeat, passes on
// the smaller set it returned. Indexes for kinds that are not part of the set are given as none.
// Returns true if at least one round succeeded, even when a later one failed.
bool DeviceSelectionManagerUpdateDeviceSetMap(uint32_t microphoneIndex, uint32_t speakerIndex, uint32_t cameraIndex,
                                              KemAllocator* allocator, uint32_t type,
                                              const KemVector_DeviceDetail* devices)
{
    if (!allocator || !devices)
        return false;
    KemVector_DeviceDetail working, subset;
    KemVector_DeviceDetailConstructDefault(&working, allocator);
    KemVector_DeviceDetailConstructDefault(&subset, allocator);
    bool any = false;
    // Works on a copy, because devices can be a live list that the later rounds must not
    // overwrite.
    if (!KemVector_DeviceDetailAssign(&working, devices))
        DS_ERROR("KemVectorAssign failed");
    else
    {
        for (;;)
        {
            bool written = false, repeat = false;
            // Fresh output values for each round, so an index from the previous round cannot be
            // mistaken for a new one.
            uint32_t c = DEVICE_SELECTION_NONE, sp = DEVICE_SELECTION_NONE, mi = DEVICE_SELECTION_NONE;
            KemVector_DeviceDetailClear(&subset);
            const bool ok = DeviceSelectionDBUpdateDeviceSetMap(allocator, type, &working, cameraIndex, speakerIndex,
                                                                microphoneIndex, &written, &subset, &repeat, &c, &sp,
                                                                &mi);
            if (ok)
                any = true;
            else
                DS_DEBUG("Failed to write device selection map to DB.");
            if (written)
                DS_DEBUG("Device selection map is written to DB.");
            // The normal way out: the loop goes on only while a round succeeds and the database
            // requests another.
            if (!ok || !repeat)
                break;
            if (!KemVector_DeviceDetailAssign(&working, &subset))
            {
                DS_ERROR("KemVectorAssign failed");
                break;
            }
            // The returned indexes are positions in the subset, so they must be replaced together
            // with the working set; an old index would point at a different device.
            cameraIndex = c;
            speakerIndex = sp;
            microphoneIndex = mi;
        }
    }
    KemVector_DeviceDetailDestruct(&subset);
    KemVector_DeviceDetailDestruct(&working);
    return any;
}

// ---- queries ----

// Runs fn on the list of a kind under its lock; the fallback values for a bad kind / no list.
template <class R, class F> static R WithList(uint32_t kind, R unknown, R missing, F fn)
{
    if (!DeviceSelectionValidKind(kind))
    {
        DS_DEBUG("Device type %u is unknown", kind);
        return unknown;
    }
    CurrentDeviceList* list = DeviceSelectionList_(kind);
    if (!list)
    {
        DS_DEBUG("No devices of type %s in current device list", DeviceSelectionGetDeviceTypeName(kind));
        return missing;
    }
    // A return inside fn leaves only the lambda, so the unlock below still runs. fn must not
    // throw, and it should copy out what it needs, because pointers into the list are not
    // protected after the unlock.
    KemMutexLock(&list->lock);
    R r = fn(list);
    KemMutexUnlock(&list->lock);
    return r;
}

// An unknown kind gives 31 and a missing list gives 0, so a caller must be sure of the kind before
// using the result as a loop bound.
uint32_t DeviceSelectionManagerGetNumDevices(uint32_t kind)
{
    return WithList<uint32_t>(kind, 31u, 0u,
                              [](CurrentDeviceList* l) { return KemVector_DeviceDetailSize(&l->devices); });
}

// Copies the name while the list is locked. A null name, a bad kind, a missing list or an index
// without a device all give false.
bool DeviceSelectionManagerGetDeviceNameAtIndex(uint32_t kind, uint32_t index, KemString* name)
{
    return name && WithList<bool>(kind, false, false, [&](CurrentDeviceList* l) {
               const DeviceDetail* d = KemVector_DeviceDetailAt(&l->devices, index);
               return d && KemStringAssign(name, &d->name);
           });
}

// Returns -1 for an unknown kind and -2 when the list does not exist yet. An existing list without
// a choice returns the none value cast to a signed integer, so a caller has to test for that too.
int32_t DeviceSelectionManagerGetSelectedDeviceIndex(uint32_t kind)
{
    return WithList<int32_t>(kind, -1, -2, [](CurrentDeviceList* l) { return (int32_t)l->selectedIndex; });
}

// The details and the index are taken under one lock, so they belong to the same device. The index
// is optional and is written only on success.
bool DeviceSelectionManagerGetSelectedDeviceDetails(uint32_t kind, DeviceDetail* detail, uint32_t* index)
{
    return detail && WithList<bool>(kind, false, false, [&](CurrentDeviceList* l) {
               const DeviceDetail* d = KemVector_DeviceDetailAt(&l->devices, l->selectedIndex);
               if (!d || !DeviceDetailAssign(detail, d))
                   return false;
               if (index)
                   *index = l->selectedIndex;
               return true;
           });
}

bool DeviceSelectionManagerGetSelectedDeviceName(uint32_t kind, KemString* name)
{
    return name && WithList<bool>(kind, false, false, [&](CurrentDeviceList* l) {
               const DeviceDetail* d = KemVector_DeviceDetailAt(&l->devices, l->selectedIndex);
               return d && KemStringAssign(name, &d->name);
           });
}

bool DeviceSelectionManagerGetAllDeviceDetails(uint32_t kind, SdkDeviceList* record)
{
    if (!record)
    {
        DS_DEBUG("Invalid parameter");
        return false;
    }
    // The record is reset before the kind is checked, so it never keeps old entries, even on
    // failure. A missing list returns true with a count of 0 and a selected index of -1.
    memset(record, 0, sizeof(*record));
    record->kind = kind;
    record->selectedIndex = -1;
    return WithList<bool>(kind, false, true, [&](CurrentDeviceList* l) {
        uint32_t i = 0;
        // Stops at the capacity of the record; devices beyond it are left out and not counted.
        for (const DeviceDetail* d = l->devices.begin; d != l->devices.end && i < DEVICE_SELECTION_MAX_DEVICES; ++d, ++i)
        {
            snprintf(record->devices[i].name, sizeof(record->devices[i].name), "%s", DsStr(&d->name));
            snprintf(record->devices[i].id, sizeof(record->devices[i].id), "%s", DsStr(&d->id));
            record->devices[i].properties = d->properties;
        }
        record->count = i;
        record->selectedIndex = i == 0 ? -1 : (int32_t)l->selectedIndex;
        return true;
    });
}

// Finds a device by the database's rule for equal names, which depends on the kind, and not by
// plain text comparison. If several devices match, the lowest index is returned.
uint32_t DeviceSelectionManagerGetDeviceIndexByName(uint32_t kind, const char* name)
{
    if (!name || !*name)
    {
        DS_WARNING("Invalid device name");
        return DEVICE_SELECTION_NONE;
    }
    return WithList<uint32_t>(kind, DEVICE_SELECTION_NONE, DEVICE_SELECTION_NONE, [&](CurrentDeviceList* l) {
        uint32_t i = 0;
        for (const DeviceDetail* d = l->devices.begin; d != l->devices.end; ++d, ++i)
            if (DeviceSelectionDBIsSameDeviceName(kind, DsStr(&d->name), name))
                return i;
        return DEVICE_SELECTION_NONE;
    });
}

// Tests one property bit of the selected microphone. False can mean that the bit is off, that no
// microphone is selected, or that there is no list.
static bool SelectedMicrophoneBit(uint32_t bit)
{
    CurrentDeviceList* l = DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE);
    if (!l)
    {
        DS_DEBUG("No microphone devices in current device list");
        return false;
    }
    KemMutexLock(&l->lock);
    const DeviceDetail* d = KemVector_DeviceDetailAt(&l->devices, l->selectedIndex);
    const bool on = d && (d->properties & bit);
    KemMutexUnlock(&l->lock);
    return on;
}

bool DeviceSelectionManagerEchoCancellationEnabled() { return SelectedMicrophoneBit(DEVICE_PROPERTY_AEC); }
bool DeviceSelectionManagerAgcEnabled() { return SelectedMicrophoneBit(DEVICE_PROPERTY_AGC); }

// Takes no lock and does not test the list for null; DeviceSelectionManagerIsSameDeviceList calls
// it with the list already locked.
bool isDeviceInList(const CurrentDeviceList* l, const char* name, const char* id)
{
    for (const DeviceDetail* d = l->devices.begin; d != l->devices.end; ++d)
        if (DeviceSelectionIsSameDevice(l->kind, DsStr(&d->name), DsStr(&d->id), name, id))
            return true;
    return false;
}

// Compares without regard to order: a record with B, A matches a list with A, B. An empty record
// gives false, even against an empty list.
bool DeviceSelectionManagerIsSameDeviceList(const SdkDeviceList* record)
{
    if (!record)
        return false;
    // The count comes from outside, so it is capped at the array size before it is used as a loop
    // bound.
    const uint32_t count = std::min(record->count, DEVICE_SELECTION_MAX_DEVICES);
    return WithList<bool>(record->kind, false, false, [&](CurrentDeviceList* l) {
        if (count == 0)
        {
            DS_DEBUG("There are no %s", DeviceSelectionGetDeviceTypeName(l->kind));
            return false;
        }
        if (count != KemVector_DeviceDetailSize(&l->devices))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!isDeviceInList(l, DsRecordText(record->devices[i].name).c_str(),
                                DsRecordText(record->devices[i].id).c_str()))
                return false;
        return true;
    });
}

// Stricter than DeviceSelectionManagerIsSameDeviceList: names and ids must agree position by
// position, apart from letter case, so B, A does not match A, B. A null or empty record, an
// unknown kind and a missing list all answer true here.
bool DeviceSelectionManagerExactSameToSdkDeviceList(const SdkDeviceList* record)
{
    if (!record)
        return true;
    const uint32_t count = std::min(record->count, DEVICE_SELECTION_MAX_DEVICES);
    return WithList<bool>(record->kind, true, true, [&](CurrentDeviceList* l) {
        if (count == 0)
            return true;
        if (count != KemVector_DeviceDetailSize(&l->devices))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!DsEqualNoCase(DsRecordText(record->devices[i].name).c_str(), DsStr(&l->devices.begin[i].name)) ||
                !DsEqualNoCase(DsRecordText(record->devices[i].id).c_str(), DsStr(&l->devices.begin[i].id)))
                return false;
        return true;
    });
}

// Returns the device at an index, replacing the name and id of the virtual device with those of
// the physical device behind it. The properties remain those of the listed entry.
bool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(uint32_t index, DeviceDetail* detail, uint32_t kind)
{
    if (!detail)
        return false;
    return WithList<bool>(kind, false, false, [&](CurrentDeviceList* l) {
        const DeviceDetail* d = KemVector_DeviceDetailAt(&l->devices, index);
        if (!d || !DeviceDetailAssign(detail, d))
            return false;
        if (!DsEqualNoCase(DsStr(&d->name), DeviceSelectionGetVirtualDeviceName()))
            return true;
        // The lookup writes into temporaries, so if it fails the result still holds the virtual
        // device's own name and id, and the call still succeeds.
        KemString name, id;
        KemStringConstructDefault(&name, l->allocator);
        KemStringConstructDefault(&id, l->allocator);
        if (ZivraClientGetPhysicalDeviceOfVirtualDevice(kind, l->manager, &name, &id))
        {
            DS_DEBUG("Selected %s with name %s is virtual and using %s", DeviceSelectionGetDeviceTypeName(kind),
                     DsStr(&d->name), DsStr(&name));
            // This test only decides whether the change is logged; the name and id are replaced
            // either way.
            if (!KemStringEqual(&id, &detail->id))
                DS_DEBUG("Correcting device id for %s old = %s new = %s", DeviceSelectionGetDeviceTypeName(kind),
                         DsStr(&detail->id), DsStr(&id));
            KemStringAssign(&detail->name, &name);
            KemStringAssign(&detail->id, &id);
        }
        KemStringDestruct(&name);
        KemStringDestruct(&id);
        return true;
    });
}

// Asks for the physical device directly and writes the name and id straight into the caller's
// detail. It does not look at the list's entries, and the properties are left as the caller set
// them.
bool GetPhysicalDeviceDetailsOfVirtualDevice(uint32_t kind, DeviceDetail* detail)
{
    if (!detail)
        return false;
    return WithList<bool>(kind, false, false, [&](CurrentDeviceList* l) {
        return ZivraClientGetPhysicalDeviceOfVirtualDevice(kind, l->manager, &detail->name, &detail->id);
    });
}

// ---- configuration-side queries ----

int32_t ZivraClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(KemAllocator* allocator,
                                                                                 uint32_t kind)
{
    // Searches the stored list for the stored selection. The list objects are not used, so this
    // works before they exist, as InitializeDeviceList needs.
    const std::string selected = DsConfigSelected(kind);
    if (selected.empty())
    {
        DS_DEBUG("The current %s is not selected", DeviceSelectionGetDeviceTypeName(kind));
        return -1;
    }
    const uint32_t n = DsConfigListCount(kind);
    if (n == 0)
    {
        DS_DEBUG("There are not %s on this machine", DeviceSelectionGetDeviceTypeName(kind));
        return -1;
    }
    DeviceDetail s, e;
    DeviceDetailConstructDefault(&s, allocator);
    DeviceDetailConstructDefault(&e, allocator);
    int32_t found = -1;
    if (GetUserSelectedDeviceDetailFromText(selected.c_str(), &s, kind))
    {
        for (uint32_t i = 0; i < n && found < 0; ++i)
        {
            const std::string text = DsConfigListAt(kind, i);
            if (text.empty())
            {
                DS_WARNING("Invalid %s at index %d", DeviceSelectionGetDeviceTypeName(kind), (int)i);
                // A skipped entry still uses up its position. The result therefore counts
                // unreadable entries too, and InitializeDeviceList compares it with the same
                // unadjusted index.
                continue;
            }
            if (!DeviceSelectionGetDeviceDetailFromText(text.c_str(), &e))
                continue;
            // Different devices can share a generic name, so if either name is generic the ids
            // decide. Otherwise the names decide, and a device whose id has changed is still
            // found.
            const bool generic = DeviceSelectionIsGenericDeviceName(DsStr(&s.name)) ||
                                 DeviceSelectionIsGenericDeviceName(DsStr(&e.name));
            if (generic ? DsEqualNoCase(DsStr(&s.id), DsStr(&e.id))
                        : DeviceSelectionDBIsSameDeviceName(kind, DsStr(&s.name), DsStr(&e.name)))
                found = (int32_t)i;
        }
    }
    DeviceDetailDestruct(&s);
    DeviceDetailDestruct(&e);
    return found;
}

// Takes the name from the stored selection text alone, without checking that the device is in the
// stored list. A null name is answered in the same way as no selection.
bool ZivraClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(KemAllocator* allocator, uint32_t kind,
                                                                             KemString* name)
{
    const std::string selected = DsConfigSelected(kind);
    if (selected.empty() || !name)
    {
        DS_DEBUG("The current %s is not selected", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    DeviceDetail s;
    DeviceDetailConstructDefault(&s, allocator);
    const bool ok = GetUserSelectedDeviceDetailFromText(selected.c_str(), &s, kind) && KemStringAssign(name, &s.name);
    DeviceDetailDestruct(&s);
    return ok;
}

// Reads the kiosk device from the configuration. True means that one is configured and its text
// could be parsed, not that the device is present.
bool DeviceSelectionManagerGetKioskDeviceDetail(uint32_t kind, DeviceDetail* detail)
{
    if (!DeviceSelectionValidKind(kind))
    {
        DS_ERROR("Device type %u is unknown", kind);
        return false;
    }
    const std::string text = DsConfigKiosk(kind);
    if (text.empty())
    {
        DS_INFO("No kiosk %s is selected.", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(text.c_str(), detail, kind);
}

// Only microphones and speakers have a stored choice for OS default mode, so a camera is rejected
// here like an unknown kind.
bool DeviceSelectionManagerGetOsDefaultDeviceDetail(uint32_t kind, DeviceDetail* detail)
{
    if (kind != DEVICE_SELECTION_MICROPHONE && kind != DEVICE_SELECTION_SPEAKER)
    {
        DS_ERROR("Device type %u is unknown", kind);
        return false;
    }
    const std::string text = DsConfigOsDefault(kind);
    if (text.empty())
    {
        DS_INFO("User did not selected a specific %s in OS Default mode", DeviceSelectionGetDeviceTypeName(kind));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(text.c_str(), detail, kind);
}
