// The automatic choice of a camera, microphone and speaker when a list changes, per
// selection method, with the microphone's echo-cancellation and gain-control bits; the
// user's selection in kiosk and OS-default modes. Every function here runs with the list
// of its kind locked by the caller, and the partner audio list too when it touches it.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

namespace
{

const uint32_t kNone = DEVICE_SELECTION_NONE;

uint32_t Size(const CurrentDeviceList* l) { return l ? KemVector_DeviceDetailSize(&l->devices) : 0; }
DeviceDetail* At(CurrentDeviceList* l, uint32_t i) { return l && i < Size(l) ? l->devices.begin + i : nullptr; }
const char* Name(const DeviceDetail* d) { return d ? DsStr(&d->name) : ""; }
const char* KindName(uint32_t kind) { return DeviceSelectionGetDeviceTypeName(kind); }
CurrentDeviceList* Microphones() { return DeviceSelectionList_(DEVICE_SELECTION_MICROPHONE); }
CurrentDeviceList* Speakers() { return DeviceSelectionList_(DEVICE_SELECTION_SPEAKER); }

// The switch in force: the first one until an automatic audio selection was made.
int PreferenceInForce()
{
    DeviceSelectionState& s = DeviceSelectionGetState();
    return s.firstSelectionMade ? s.preferenceAfter.load() : s.preferenceFirst.load();
}

bool FindInTable(DeviceSelectionModelTable table, const char* name, uint32_t* rank)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < g_DeviceSelectionModelCount; ++i)
    {
        if (g_DeviceSelectionModels[i].table != table)
            continue;
        if (DsContains(name, g_DeviceSelectionModels[i].text))
        {
            if (rank)
                *rank = r;
            return true;
        }
        ++r;
    }
    return false;
}

// The entry whose name is exactly the text, else 30.
uint32_t PositionOfName(CurrentDeviceList* l, const char* name)
{
    for (uint32_t i = 0; i < Size(l) && i < kNone; ++i)
        if (strcmp(Name(At(l, i)), name) == 0)
            return i;
    return kNone;
}

void StoreSelection(uint32_t kind, const DeviceDetail* d) { DsConfigSetSelected(kind, DsSelectionText(d).c_str()); }

// The selected microphone's bits by the recommendation; without a speaker list AEC is set
// and the configuration left alone.
void Recommend()
{
    CurrentDeviceList* mics = Microphones();
    DeviceDetail* mic = mics ? At(mics, mics->selectedIndex) : nullptr;
    if (!mic)
    {
        DS_DEBUG(mics ? "No valid device selected for setting AEC and AGC" : "No mic for setting AEC and AGC");
        return;
    }
    CurrentDeviceList* speakers = Speakers();
    bool aec = true;
    if (speakers)
    {
        aec = !DeviceSelectionManagerIsEchoCancellationNotRecommended(mics->selectedIndex, speakers->selectedIndex);
        DsConfigSetAec(aec);
    }
    mic->properties = aec ? mic->properties | DEVICE_PROPERTY_AEC : mic->properties & ~DEVICE_PROPERTY_AEC;
    mic->properties = DsConfigAgc() ? mic->properties | DEVICE_PROPERTY_AGC : mic->properties & ~DEVICE_PROPERTY_AGC;
}

// An OS default device with the list entry of exactly its name.
struct DefaultDevice
{
    KemString name, id;
    bool found;
    DefaultDevice(uint32_t kind, CurrentDeviceList* l, bool initialising)
    {
        KemAllocator* a = l ? l->allocator : KemAllocatorGetDefault();
        KemStringConstructDefault(&name, a);
        KemStringConstructDefault(&id, a);
        found = l && ZivraClientGetOSDefaultDevice(kind, l->manager, &name, &id, initialising) &&
                KemStringGetLength(&name) > 0;
    }
    ~DefaultDevice()
    {
        KemStringDestruct(&name);
        KemStringDestruct(&id);
    }
    // Its entry in l, with the entry's id corrected to the default's.
    uint32_t Entry(CurrentDeviceList* l)
    {
        if (!found)
            return kNone;
        const uint32_t i = PositionOfName(l, DsStr(&name));
        if (i != kNone && !KemStringEqual(&At(l, i)->id, &id))
            KemStringAssign(&At(l, i)->id, &id);
        return i;
    }
};

} // namespace

// ---- preferences ----

bool DeviceSelectionSetRecommendedDevicePolicy(const int values[2])
{
    if (!values)
        return false;
    DeviceSelectionState& s = DeviceSelectionGetState();
    s.preferenceFirst = values[0] >= 2 ? 1 : values[0];
    s.preferenceAfter = values[1] >= 2 ? 1 : values[1];
    s.preferenceSet = true;
    s.firstSelectionMade = false;
    return true;
}

bool DeviceSelectionFindPreferredDevice(uint32_t kind, const char* name, uint32_t* rank)
{
    if (!name || !*name)
        return false;
    return FindInTable(kind == DEVICE_SELECTION_CAMERA ? DeviceSelectionModelCamera : DeviceSelectionModelAudio, name,
                       rank);
}

bool DeviceSelectionIsRecommendedDevice(uint32_t kind, const char* name)
{
    if (!name || !*name)
        return false;
    std::string tested(name, strnlen(name, DEVICE_SELECTION_NAME_MAX));
    if (DsEqualNoCase(name, DeviceSelectionGetVirtualDeviceName()) && DeviceSelectionList_(kind))
    {
        DeviceDetail physical;
        DeviceDetailConstructDefault(&physical, KemAllocatorGetDefault());
        if (GetPhysicalDeviceDetailsOfVirtualDevice(kind, &physical))
            tested.assign(DsStr(&physical.name), strnlen(DsStr(&physical.name), DEVICE_SELECTION_NAME_MAX));
        DeviceDetailDestruct(&physical);
    }
    return DeviceSelectionFindPreferredDevice(kind, tested.c_str(), nullptr);
}

bool DeviceSelectionIsAecExceptionHeadset(const char* name)
{
    return name && FindInTable(DeviceSelectionModelAecException, name, nullptr);
}

uint32_t DeviceSelectionGetHighPreferredDevice(const KemVector_DeviceDetail* devices, uint32_t kind)
{
    if (!devices)
    {
        DS_DEBUG("Invalid function parameters");
        return kNone;
    }
    if (devices->begin == devices->end)
    {
        DS_DEBUG("No devices in the list");
        return kNone;
    }
    uint32_t firstRecommended = kNone;
    const uint32_t n = std::min(KemVector_DeviceDetailSize(devices), kNone);
    for (uint32_t i = 0; i < n && firstRecommended == kNone; ++i)
        if (devices->begin[i].properties & DEVICE_PROPERTY_RECOMMENDED)
            firstRecommended = i;
    if (firstRecommended == kNone)
        return kNone;
    const DeviceSelectionModelTable table =
        kind == DEVICE_SELECTION_CAMERA ? DeviceSelectionModelCamera : DeviceSelectionModelAudio;
    for (uint32_t r = 0; r < g_DeviceSelectionModelCount; ++r)
    {
        if (g_DeviceSelectionModels[r].table != table)
            continue;
        for (uint32_t i = 0; i < n; ++i)
        {
            const char* name = DsStr(&devices->begin[i].name);
            if (*name && DsContains(name, g_DeviceSelectionModels[r].text))
                return i;
        }
    }
    return firstRecommended;
}

// ---- echo cancellation and gain control ----

bool DeviceSelectionManagerIsEchoCancellationNotRecommended(uint32_t microphoneIndex, uint32_t speakerIndex)
{
    CurrentDeviceList* mics = Microphones();
    CurrentDeviceList* speakers = Speakers();
    if (!mics && !speakers)
    {
        DS_DEBUG("Both mic and speaker list are not valid");
        return false;
    }
    if (microphoneIndex >= Size(mics) || speakerIndex >= Size(speakers))
        return false;
    KemAllocator* a = mics->allocator;
    DeviceDetail mic, spk;
    DeviceDetailConstructDefault(&mic, a);
    DeviceDetailConstructDefault(&spk, a);
    bool notRecommended = false;
    uint32_t micRank = 0, spkRank = 0;
    if (DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(microphoneIndex, &mic, DEVICE_SELECTION_MICROPHONE) &&
        DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(speakerIndex, &spk, DEVICE_SELECTION_SPEAKER))
        notRecommended = FindInTable(DeviceSelectionModelAudio, DsStr(&mic.name), &micRank) &&
                         FindInTable(DeviceSelectionModelAudio, DsStr(&spk.name), &spkRank) && micRank == spkRank &&
                         !DeviceSelectionIsAecExceptionHeadset(DsStr(&mic.name));
    DeviceDetailDestruct(&mic);
    DeviceDetailDestruct(&spk);
    return notRecommended;
}

static bool IsSelectedDeviceSameFromConfiguration(const DeviceDetail* entry, uint32_t kind)
{
    const std::string text = DsConfigSelected(kind);
    if (text.empty())
    {
        DS_DEBUG("The current %s is not selected", KindName(kind));
        return false;
    }
    DeviceDetail stored;
    DeviceDetailConstructDefault(&stored, entry->name.allocator);
    const bool same = GetUserSelectedDeviceDetailFromText(text.c_str(), &stored, kind) &&
                      DeviceSelectionIsSameDevice(kind, DsStr(&stored.name), DsStr(&stored.id), DsStr(&entry->name),
                                                  DsStr(&entry->id));
    DeviceDetailDestruct(&stored);
    return same;
}

bool SelectAecAndAgcForAudioDevice(uint32_t cause)
{
    CurrentDeviceList* mics = Microphones();
    if (!mics)
    {
        DS_DEBUG("No mic for setting AEC and AGC");
        return false;
    }
    DeviceDetail* mic = At(mics, mics->selectedIndex);
    if (!mic)
    {
        DS_DEBUG("No valid device selected for setting AEC and AGC");
        return false;
    }
    bool fromConfiguration = cause <= 2;
    if (cause >= 3 && cause <= 5)
        fromConfiguration = IsSelectedDeviceSameFromConfiguration(mic, DEVICE_SELECTION_MICROPHONE);
    if (fromConfiguration)
    {
        mic->properties = DsConfigAec() ? mic->properties | DEVICE_PROPERTY_AEC : mic->properties & ~DEVICE_PROPERTY_AEC;
        mic->properties = DsConfigAgc() ? mic->properties | DEVICE_PROPERTY_AGC : mic->properties & ~DEVICE_PROPERTY_AGC;
        if (cause >= 3)
            DS_INFO("Selecting old mic %s during init and properties is %d", Name(mic), (int)mic->properties);
    }
    else
    {
        Recommend();
        if (cause == 6)
            DS_INFO("Selecting mic %s during auto device selection and properties is %d", Name(mic),
                    (int)mic->properties);
        else
            DS_INFO("Selecting mic %s during init and properties is %d", Name(mic), (int)mic->properties);
    }
    return true;
}

static uint32_t SelectSpecifiedDevice(CurrentDeviceList* l, const DeviceDetail* match)
{
    for (uint32_t i = 0; i < Size(l) && i < kNone; ++i)
        if (DsEqualNoCase(DsStr(&At(l, i)->id), DsStr(&match->id)))
            return i;
    return kNone;
}

bool FinalizeAudioDeviceSelection(CurrentDeviceList* mics, CurrentDeviceList* speakers, uint32_t* micIndex,
                                  uint32_t* spkIndex)
{
    DeviceDetail* mic = At(mics, *micIndex);
    DeviceDetail* spk = At(speakers, *spkIndex);
    if (!mic || !spk)
        return false;
    if (DsEqualNoCase(DsStr(&mic->id), DsStr(&spk->id)))
    {
        DS_DEBUG("Selected Mic and speaker are from the same device.");
        return true;
    }
    DS_DEBUG("Selected Mic and speaker are from different device. Attempting to select them from same device.");
    const bool micRecommended = mic->properties & DEVICE_PROPERTY_RECOMMENDED;
    const bool spkRecommended = spk->properties & DEVICE_PROPERTY_RECOMMENDED;
    auto moveSpeaker = [&] {
        const uint32_t i = SelectSpecifiedDevice(speakers, mic);
        return i != kNone ? (*spkIndex = i, true) : false;
    };
    auto moveMic = [&] {
        const uint32_t i = SelectSpecifiedDevice(mics, spk);
        return i != kNone ? (*micIndex = i, true) : false;
    };
    if (micRecommended)
        return moveSpeaker() || (spkRecommended && moveMic());
    if (spkRecommended)
        return moveMic();
    return moveSpeaker() || moveMic();
}

// ---- the system's default device as a selection ----

static bool IsDeviceCurrentOsDefaultDevice(uint32_t kind, const DeviceDetail* entry)
{
    CurrentDeviceList* l = DeviceSelectionList_(kind);
    if (!l || !entry)
    {
        DS_DEBUG("There are no device of type %d in the list", (int)kind);
        return false;
    }
    DefaultDevice def(kind, l, false);
    return def.found && strcmp(DsStr(&def.name), Name(entry)) == 0;
}

static uint32_t SelectOSDefaultDevice(uint32_t kind, bool initialising)
{
    CurrentDeviceList* l = DeviceSelectionList_(kind);
    DefaultDevice def(kind, l, initialising);
    if (!def.found)
        return kNone;
    const uint32_t i = PositionOfName(l, DsStr(&def.name));
    if (i == kNone)
        return kNone;
    DeviceDetail* d = At(l, i);
    if (l->selectedIndex == i)
    {
        DS_INFO("Selected %s is same - %s", KindName(kind), Name(d));
        return i;
    }
    l->selectedIndex = i;
    if (DsEqualNoCase(Name(d), DeviceSelectionGetVirtualDeviceName()) && !KemStringEqual(&d->id, &def.id))
        KemStringAssign(&d->id, &def.id);
    StoreSelection(kind, d);
    if (kind == DEVICE_SELECTION_MICROPHONE)
        SelectAecAndAgcForAudioDevice(initialising ? 4 : 6);
    else
    {
        DS_INFO("Selecting default system speaker = %s ", Name(d));
        if (!initialising)
            Recommend();
    }
    return i;
}

static uint32_t SelectUserSelectedOsDefaultDevice(bool initialising, uint32_t kind)
{
    CurrentDeviceList* l = DeviceSelectionList_(kind);
    if (!l)
    {
        DS_DEBUG("No devices of type %s in current device list", KindName(kind));
        return kNone;
    }
    DeviceDetail wanted;
    if (!DeviceDetailConstructDefault(&wanted, l->allocator))
    {
        DS_ERROR("device details construct failed");
        return kNone;
    }
    uint32_t i = kNone;
    if (DeviceSelectionManagerGetOsDefaultDeviceDetail(kind, &wanted))
        i = DeviceSelectionIsDeviceInList(&l->devices, &wanted);
    DeviceDetailDestruct(&wanted);
    DeviceDetail* d = At(l, i);
    if (!d)
        return kNone;
    if (l->selectedIndex == i)
        DS_INFO("Selected %s is same - %s", KindName(kind), Name(d));
    else
    {
        l->selectedIndex = i;
        if (kind == DEVICE_SELECTION_SPEAKER)
        {
            DS_INFO("Selecting user specified %s %s in OS default mode", KindName(kind), Name(d));
            if (!initialising)
                Recommend();
        }
        else if (initialising)
            SelectAecAndAgcForAudioDevice(3);
        else
        {
            Recommend();
            DS_INFO("Selecting mic %s during auto device selection and properties is %d", Name(d), (int)d->properties);
        }
    }
    StoreSelection(kind, d);
    return i;
}

static uint32_t SelectFirstDeviceInList(uint32_t kind, bool initialising)
{
    CurrentDeviceList* l = DeviceSelectionList_(kind);
    if (Size(l) == 0)
    {
        DS_ERROR("There are no device of type %d to select", (int)kind);
        return kNone;
    }
    DeviceDetail* d = At(l, 0);
    l->selectedIndex = 0;
    StoreSelection(kind, d);
    if (kind == DEVICE_SELECTION_MICROPHONE)
    {
        if (initialising)
            SelectAecAndAgcForAudioDevice(5);
        else
            Recommend();
        DS_INFO("Selecting first microphone in device list = %s & set properties to %d", Name(d), (int)d->properties);
    }
    else if (kind == DEVICE_SELECTION_SPEAKER)
    {
        DS_INFO("Selecting first speaker %s from the device list", Name(d));
        if (!initialising)
            Recommend();
    }
    else
        DS_INFO("Selecting first camera %s from the device list", Name(d));
    return 0;
}

bool DeviceSelectionSelectAudioDevicesInOsDefaultMode(bool initialising)
{
    bool both = true;
    for (uint32_t kind : {DEVICE_SELECTION_MICROPHONE, DEVICE_SELECTION_SPEAKER})
    {
        uint32_t i = SelectUserSelectedOsDefaultDevice(initialising, kind);
        if (i == kNone)
            i = SelectOSDefaultDevice(kind, initialising);
        if (i == kNone && !initialising)
            i = SelectFirstDeviceInList(kind, initialising);
        both = both && i != kNone;
    }
    return both;
}

bool DeviceSelectionManagerSelectDefaultAudioDevices(bool initialising)
{
    CurrentDeviceList* mics = Microphones();
    CurrentDeviceList* speakers = Speakers();
    DsLockAudio(mics, speakers);
    bool any = false;
    for (uint32_t kind : {DEVICE_SELECTION_MICROPHONE, DEVICE_SELECTION_SPEAKER})
    {
        uint32_t i = SelectOSDefaultDevice(kind, initialising);
        if (i == kNone)
            i = SelectFirstDeviceInList(kind, initialising);
        any = any || i != kNone;
    }
    DsUnlockAudio(mics, speakers);
    return any;
}

uint32_t OsDefaultModeSetSelectedDevice(CurrentDeviceList* list, uint32_t kind, uint32_t index)
{
    if (index == kNone)
    {
        list->selectedIndex = kNone;
        DsConfigSetOsDefault(kind, "");
        DsConfigSetSelected(kind, "");
        return kNone;
    }
    if (index >= Size(list))
    {
        DS_ERROR("Device is not in current list.");
        return kNone;
    }
    DeviceDetail* d = At(list, index);
    const std::string text = DsSelectionText(d);
    if (IsDeviceCurrentOsDefaultDevice(kind, d))
    {
        DS_INFO("User selected %s is the current OS default device", KindName(kind));
        DsConfigSetOsDefault(kind, "");
    }
    else
    {
        DsConfigSetOsDefault(kind, text.c_str());
        DS_INFO("User selected %s is not current OS default device. Device selection mode is OS default",
                KindName(kind));
    }
    list->selectedIndex = index;
    DsConfigSetSelected(kind, text.c_str());
    if (kind == DEVICE_SELECTION_MICROPHONE)
    {
        d->properties |= DEVICE_PROPERTY_MICROPHONE;
        SelectAecAndAgcForAudioDevice(2);
    }
    else
        d->properties |= DEVICE_PROPERTY_SPEAKER;
    DS_INFO("User selected %s with device name = %s properties = %d in OS default mode", KindName(kind), Name(d),
            (int)d->properties);
    return index;
}

// ---- kiosk ----

static bool SelectKioskDevice(uint32_t kind)
{
    CurrentDeviceList* l = DeviceSelectionList_(kind);
    if (!l)
    {
        DS_DEBUG("No kiosk devices of type %s in current device list", KindName(kind));
        return false;
    }
    DeviceDetail kiosk;
    DeviceDetailConstructDefault(&kiosk, l->allocator);
    uint32_t i = kNone;
    if (DeviceSelectionManagerGetKioskDeviceDetail(kind, &kiosk))
        i = DeviceSelectionIsDeviceInList(&l->devices, &kiosk);
    else
        DS_DEBUG("No kiosk devices of type %s selected", KindName(kind));
    DeviceDetailDestruct(&kiosk);
    DeviceDetail* d = At(l, i);
    if (!d)
    {
        l->selectedIndex = kNone;
        DS_INFO("Kiosk %s is not in device list - no selection is made", KindName(kind));
        return false;
    }
    l->selectedIndex = i;
    if (kind == DEVICE_SELECTION_MICROPHONE)
    {
        SelectAecAndAgcForAudioDevice(0);
        DS_INFO("Kiosk mic selected is %s with properties = %d", Name(d), (int)d->properties);
    }
    else
        DS_INFO("Kiosk %s selected is %s", KindName(kind), Name(d));
    return true;
}

bool KioskModeSetSelectedDevice(CurrentDeviceList* list, uint32_t index, uint32_t kind)
{
    if (index == kNone)
    {
        list->selectedIndex = kNone;
        DsConfigSetSelected(kind, "");
        return false;
    }
    DeviceDetail* d = At(list, index);
    if (!d)
    {
        DS_ERROR("Device is not in current list.");
        return false;
    }
    list->selectedIndex = index;
    if (kind == DEVICE_SELECTION_SPEAKER)
        d->properties |= DEVICE_PROPERTY_SPEAKER;
    else if (kind == DEVICE_SELECTION_MICROPHONE)
    {
        d->properties |= DEVICE_PROPERTY_MICROPHONE;
        SelectAecAndAgcForAudioDevice(0);
    }
    const std::string text = DsSelectionText(d);
    DsConfigSetKiosk(kind, text.c_str());
    DsConfigSetSelected(kind, text.c_str());
    DS_INFO("Selecting %s with device name = %s properties = %d", KindName(kind), Name(d), (int)d->properties);
    return true;
}

// ---- list changes ----

static bool IsDeviceListChanged(const SdkDeviceList* record, uint32_t count, CurrentDeviceList* l)
{
    if (count != Size(l))
        return true;
    for (uint32_t i = 0; i < count; ++i)
        if (!isDeviceInList(l, DsRecordText(record->devices[i].name).c_str(),
                            DsRecordText(record->devices[i].id).c_str()))
            return true;
    return false;
}

// Whether a record's text field is terminated inside it and not empty.
static bool FieldUsable(const char* field, size_t size)
{
    const size_t n = strnlen(field, size);
    return n > 0 && n < size;
}

static void SelectCamera(const SdkDeviceList* record, CurrentDeviceList* l, bool useSelection, bool retainPrevious,
                         const DeviceDetail* previous)
{
    if (DsMode() == DEVICE_SELECTION_MODE_KIOSK)
    {
        DS_INFO("Working in Kiosk mode - Should select kiosk camera only");
        SelectKioskDevice(DEVICE_SELECTION_CAMERA);
        return;
    }
    const uint32_t n = Size(l);
    if (useSelection && record->selectedIndex >= 0 && (uint32_t)record->selectedIndex < n)
    {
        l->selectedIndex = (uint32_t)record->selectedIndex;
        DS_INFO("Using previously selected camera = %s", Name(At(l, l->selectedIndex)));
    }
    if (l->selectedIndex == kNone)
    {
        l->selectedIndex = n == 1 ? 0 : DeviceSelectionDBSelectVideoDevice(&l->devices, nullptr);
        if (l->selectedIndex != kNone)
            DS_INFO("Modification of camera list led to selection of new camera= %s", Name(At(l, l->selectedIndex)));
    }
    if (l->selectedIndex == kNone)
    {
        l->selectedIndex = DeviceSelectionGetHighPreferredDevice(&l->devices, DEVICE_SELECTION_CAMERA);
        if (l->selectedIndex != kNone)
            DS_INFO("Modification of camera list led to selection of recommended camera = %s",
                    Name(At(l, l->selectedIndex)));
    }
    if (l->selectedIndex == kNone)
    {
        if (retainPrevious && previous)
        {
            l->selectedIndex = DeviceSelectionIsDeviceInList(&l->devices, previous);
            if (l->selectedIndex != kNone)
                DS_INFO("Retained previous camera = %s after modification of camera list",
                        Name(At(l, l->selectedIndex)));
        }
        else if (n > 0)
        {
            l->selectedIndex = 0;
            DS_INFO("Modification of camera list led to selection of first camera from list= %s", Name(At(l, 0)));
        }
    }
    if (l->selectedIndex == kNone)
        DS_INFO("Modification of camera list led to selection no camera");
}

// Rule (a)/(e): the preferred device of each unselected list, L first.
static void PreferredRule(CurrentDeviceList* L, uint32_t* lIndex, CurrentDeviceList* P, uint32_t* pIndex)
{
    if (*lIndex == kNone)
        *lIndex = DeviceSelectionGetHighPreferredDevice(&L->devices, L->kind);
    if (*pIndex == kNone)
        *pIndex = DeviceSelectionGetHighPreferredDevice(&P->devices, P->kind);
}

static void SingleListSelection(CurrentDeviceList* L, uint32_t kind)
{
    const bool mic = kind == DEVICE_SELECTION_MICROPHONE;
    uint32_t i = kNone;
    if (PreferenceInForce() == 1)
    {
        i = DeviceSelectionGetHighPreferredDevice(&L->devices, kind);
        if (i != kNone)
            DS_INFO(mic ? "Selecting the preferred microphone in the list = %s"
                        : "Selecting the preferred speaker in the list = %s",
                    Name(At(L, i)));
    }
    if (i == kNone && Size(L) == 1)
    {
        i = 0;
        DS_INFO(mic ? "Selecting the only microphone in the list = %s" : "Selecting the only speaker in the list = %s",
                Name(At(L, 0)));
    }
    if (i == kNone)
    {
        DefaultDevice def(kind, L, false);
        i = def.Entry(L);
        if (i != kNone)
            DS_INFO(mic ? "Selecting default system microphone = %s " : "Selecting default system speaker = %s ",
                    Name(At(L, i)));
    }
    if (i == kNone && PreferenceInForce() != 1)
        i = DeviceSelectionGetHighPreferredDevice(&L->devices, kind);
    if (i == kNone && Size(L) > 0)
    {
        i = 0;
        DS_INFO("Selecting first %s %s from the list", KindName(kind), Name(At(L, 0)));
    }
    L->selectedIndex = i;
    if (mic && i != kNone)
        Recommend();
}

static void PairSelection(CurrentDeviceList* L, uint32_t kind, bool retainPrevious, const DeviceDetail* previous,
                          bool initialising)
{
    const uint32_t partnerKind = kind == DEVICE_SELECTION_MICROPHONE ? DEVICE_SELECTION_SPEAKER : DEVICE_SELECTION_MICROPHONE;
    CurrentDeviceList* P = DeviceSelectionList_(partnerKind);
    if (!P)
    {
        SingleListSelection(L, kind);
        return;
    }
    if (Size(P) == 0)
        return;
    DeviceSelectionState& s = DeviceSelectionGetState();
    CurrentDeviceList* mics = kind == DEVICE_SELECTION_MICROPHONE ? L : P;
    CurrentDeviceList* speakers = kind == DEVICE_SELECTION_SPEAKER ? L : P;
    DeviceDetail previousPartner;
    DeviceDetailConstructDefault(&previousPartner, P->allocator);
    const bool hasPreviousPartner = At(P, P->selectedIndex) && DeviceDetailAssign(&previousPartner, At(P, P->selectedIndex));
    P->selectedIndex = kNone;

    KemVector_DeviceDetail unionSet;
    KemVector_DeviceDetailConstructDefault(&unionSet, L->allocator);
    if (!CreateVectorUnionSet(&speakers->devices, &mics->devices, &unionSet))
    {
        KemVector_DeviceDetailDestruct(&unionSet);
        DeviceDetailDestruct(&previousPartner);
        return;
    }
    DeviceDetail chosenMic, chosenSpk;
    DeviceDetailConstructDefault(&chosenMic, L->allocator);
    DeviceDetailConstructDefault(&chosenSpk, L->allocator);
    uint32_t um = kNone, us = kNone;
    uint32_t micIndex = kNone, spkIndex = kNone;
    const bool fromDatabase = DeviceSelectionDBSelectAudioDevices(&unionSet, &um, &us, &chosenMic, &chosenSpk);
    if (fromDatabase)
    {
        micIndex = DeviceSelectionIsDeviceInList(&mics->devices, &chosenMic);
        spkIndex = DeviceSelectionIsDeviceInList(&speakers->devices, &chosenSpk);
    }
    KemVector_DeviceDetailDestruct(&unionSet);
    if (fromDatabase && micIndex != kNone && spkIndex != kNone)
    {
        mics->selectedIndex = micIndex;
        speakers->selectedIndex = spkIndex;
        At(mics, micIndex)->properties = chosenMic.properties;
        DS_INFO("Modification of %s list led to selection of microphone = %s & speaker = %s from DB, properties = %d",
                KindName(kind), Name(At(mics, micIndex)), Name(At(speakers, spkIndex)), (int)chosenMic.properties);
    }
    else
    {
        micIndex = spkIndex = kNone;
        uint32_t& lIndex = kind == DEVICE_SELECTION_MICROPHONE ? micIndex : spkIndex;
        uint32_t& pIndex = kind == DEVICE_SELECTION_MICROPHONE ? spkIndex : micIndex;
        auto open = [&] { return micIndex == kNone || spkIndex == kNone; };
        bool retained = false;
        if (PreferenceInForce() == 1)
            PreferredRule(L, &lIndex, P, &pIndex);
        if (open() && retainPrevious && previous)
        {
            lIndex = DeviceSelectionIsDeviceInList(&L->devices, previous);
            if (kind == DEVICE_SELECTION_MICROPHONE)
            {
                if (At(L, lIndex))
                    At(L, lIndex)->properties = previous->properties;
                else
                    DS_ERROR("Failed to find selected device in list after retaining old.");
            }
            if (hasPreviousPartner)
            {
                pIndex = DeviceSelectionIsDeviceInList(&P->devices, &previousPartner);
                if (partnerKind == DEVICE_SELECTION_MICROPHONE)
                {
                    if (At(P, pIndex))
                        At(P, pIndex)->properties = previousPartner.properties;
                    else
                        DS_ERROR("Failed to find selected device in list after retaining old.");
                }
                retained = true;
            }
        }
        if (open())
        {
            if (lIndex == kNone && Size(L) == 1)
                lIndex = 0;
            if (pIndex == kNone && Size(P) == 1)
                pIndex = 0;
        }
        if (open())
        {
            DefaultDevice defMic(DEVICE_SELECTION_MICROPHONE, mics, initialising);
            DefaultDevice defSpk(DEVICE_SELECTION_SPEAKER, speakers, initialising);
            if (defMic.found && defSpk.found)
            {
                const bool noneBefore = micIndex == kNone && spkIndex == kNone;
                if (micIndex == kNone)
                    micIndex = PositionOfName(mics, DsStr(&defMic.name));
                if (spkIndex == kNone)
                    spkIndex = PositionOfName(speakers, DsStr(&defSpk.name));
                if (noneBefore && micIndex != kNone && spkIndex != kNone)
                    DS_INFO("Selecting default system microphone = %s & default speaker = %s", DsStr(&defMic.name),
                            DsStr(&defSpk.name));
                if (At(mics, micIndex) && strcmp(Name(At(mics, micIndex)), DsStr(&defMic.name)) == 0 &&
                    !KemStringEqual(&At(mics, micIndex)->id, &defMic.id))
                    KemStringAssign(&At(mics, micIndex)->id, &defMic.id);
                if (At(speakers, spkIndex) && strcmp(Name(At(speakers, spkIndex)), DsStr(&defSpk.name)) == 0 &&
                    !KemStringEqual(&At(speakers, spkIndex)->id, &defSpk.id))
                    KemStringAssign(&At(speakers, spkIndex)->id, &defSpk.id);
            }
        }
        if (open() && PreferenceInForce() != 1)
            PreferredRule(L, &lIndex, P, &pIndex);
        if (open())
        {
            if (spkIndex == kNone && Size(speakers) > 0)
            {
                spkIndex = 0;
                DS_INFO("Selecting first speaker %s from the list", Name(At(speakers, 0)));
            }
            if (micIndex == kNone && Size(mics) > 0)
            {
                micIndex = 0;
                DS_INFO("Selecting first microphone %s from the list", Name(At(mics, 0)));
            }
        }
        mics->selectedIndex = micIndex;
        speakers->selectedIndex = spkIndex;
        if (micIndex != kNone && spkIndex != kNone)
        {
            if (!retained)
            {
                FinalizeAudioDeviceSelection(mics, speakers, &micIndex, &spkIndex);
                mics->selectedIndex = micIndex;
                speakers->selectedIndex = spkIndex;
                Recommend();
            }
            DS_INFO("Modification of %s list led to selection of microphone = %s & speaker = %s properties = %d",
                    KindName(kind), Name(At(mics, micIndex)), Name(At(speakers, spkIndex)),
                    (int)At(mics, micIndex)->properties);
        }
        else if (micIndex != kNone)
            DS_INFO("No speaker could be selected after device list modification. Selected mic = %s",
                    Name(At(mics, micIndex)));
        else if (spkIndex != kNone)
            DS_INFO("No mic could be selected after device list modification. Selected speaker = %s",
                    Name(At(speakers, spkIndex)));
        else
            DS_INFO("No Mic and Speaker could be selected after device list modification");
    }
    s.firstSelectionMade = true;
    DeviceDetailDestruct(&chosenMic);
    DeviceDetailDestruct(&chosenSpk);
    DeviceDetailDestruct(&previousPartner);
}

bool DeviceSelectionDeviceListModified(const SdkDeviceList* record, uint32_t kind, CurrentDeviceList* list,
                                       bool useSelection, bool retainPrevious, bool initialising,
                                       bool keepInOsDefaultMode, bool force)
{
    if (!record || !list)
    {
        DS_DEBUG("Invalid parameter");
        return false;
    }
    const uint32_t count = std::min(record->count, DEVICE_SELECTION_MAX_DEVICES);
    bool changed = IsDeviceListChanged(record, count, list);
    const int32_t recordSelected = record->selectedIndex;
    if (!changed && useSelection && recordSelected >= 0 && (uint32_t)recordSelected < count &&
        list->selectedIndex < Size(list))
    {
        const DeviceDetail* d = At(list, list->selectedIndex);
        const SdkDeviceEntry& e = record->devices[recordSelected];
        changed = !DsEqualNoCase(Name(d), DsRecordText(e.name).c_str()) ||
                  !DsEqualNoCase(DsStr(&d->id), DsRecordText(e.id).c_str());
    }
    if (!changed && !force)
    {
        DS_DEBUG("Device list is NOT changed");
        return false;
    }
    DeviceDetail previous;
    DeviceDetailConstructDefault(&previous, list->allocator);
    const bool hasPrevious = At(list, list->selectedIndex) && DeviceDetailAssign(&previous, At(list, list->selectedIndex));

    // The record is outside input: only entries whose texts are terminated inside their
    // fields are taken; the kind bits follow the list, the recommendation is decided here.
    KemVector_DeviceDetailClear(&list->devices);
    list->selectedIndex = kNone;
    const uint32_t kindBits = kind == DEVICE_SELECTION_SPEAKER      ? DEVICE_PROPERTY_SPEAKER
                              : kind == DEVICE_SELECTION_MICROPHONE ? DEVICE_PROPERTY_MICROPHONE
                                                                    : 0;
    int32_t selectedInRecord = -1; // the record's selected entry's position among those taken
    DeviceDetail d;
    DeviceDetailConstructDefault(&d, list->allocator);
    for (uint32_t i = 0; i < count; ++i)
    {
        const SdkDeviceEntry& e = record->devices[i];
        if (!FieldUsable(e.name, sizeof(e.name)) || !FieldUsable(e.id, sizeof(e.id)))
            continue;
        if (!KemStringAssignCStr(&d.name, e.name) || !KemStringAssignCStr(&d.id, e.id))
            continue;
        d.properties = (e.properties & ~(DEVICE_PROPERTY_KIND_MASK | DEVICE_PROPERTY_RECOMMENDED)) | kindBits;
        if (!KemVector_DeviceDetailPushBack(&list->devices, &d))
            continue;
        if ((int32_t)i == recordSelected)
            selectedInRecord = (int32_t)Size(list) - 1;
    }
    DeviceDetailDestruct(&d);
    // Recommendations after the list is whole: the virtual device's is that of the device behind it.
    for (DeviceDetail* e = list->devices.begin; e != list->devices.end; ++e)
        if (DeviceSelectionIsRecommendedDevice(kind, DsStr(&e->name)))
            e->properties |= DEVICE_PROPERTY_RECOMMENDED;
    if (Size(list) == 0)
    {
        DS_DEBUG("Failed to create new device list");
        DeviceDetailDestruct(&previous);
        return false;
    }
    SdkDeviceList adjusted; // only the selected index is read from it below
    adjusted.selectedIndex = selectedInRecord;
    const DeviceDetail* prev = hasPrevious ? &previous : nullptr;
    const uint32_t mode = DsMode();
    if (kind == DEVICE_SELECTION_CAMERA)
        SelectCamera(&adjusted, list, useSelection, retainPrevious, prev);
    else if (mode == DEVICE_SELECTION_MODE_KIOSK)
    {
        DS_INFO("Working in Kiosk mode - Should select kiosk audio devices only");
        SelectKioskDevice(kind);
    }
    else if (mode == DEVICE_SELECTION_MODE_OS_DEFAULT || mode == DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE)
    {
        if (!keepInOsDefaultMode)
            DeviceSelectionSelectAudioDevicesInOsDefaultMode(initialising);
        else
        {
            list->selectedIndex = prev ? DeviceSelectionIsDeviceInList(&list->devices, prev) : kNone;
            DeviceDetail* kept = At(list, list->selectedIndex);
            if (!kept)
                DS_WARNING("Modification of %s list led to selecting no device", KindName(kind));
            else if (kind == DEVICE_SELECTION_MICROPHONE)
            {
                kept->properties = prev->properties;
                DS_INFO("Modification of %s list led to selecting existing %s =  %s with properties = %d",
                        KindName(kind), KindName(kind), Name(kept), (int)kept->properties);
            }
            else
                DS_INFO("Modification of %s list led to selecting existing %s =  %s", KindName(kind), KindName(kind),
                        Name(kept));
        }
    }
    else if (useSelection && selectedInRecord >= 0)
    {
        list->selectedIndex = (uint32_t)selectedInRecord;
        if (kind == DEVICE_SELECTION_MICROPHONE)
            SelectAecAndAgcForAudioDevice(1);
        DeviceSelectionGetState().firstSelectionMade = true;
        DS_INFO("Modification %s list led to selecting previously selected %s = %s", KindName(kind), KindName(kind),
                Name(At(list, list->selectedIndex)));
    }
    else
        PairSelection(list, kind, retainPrevious, prev, initialising);
    DeviceDetailDestruct(&previous);
    return true;
}
