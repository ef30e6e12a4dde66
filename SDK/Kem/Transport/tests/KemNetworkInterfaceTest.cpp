/*
 * Tests the listing of network interfaces and the managers that report changes to it. Enumeration
 * is compared with getifaddrs on the real system, and then with adapters scripted in the in-memory
 * netif back end. For monitoring, a test edits its adapter list, installs it again and injects a
 * change; a monitor shared by the managers enumerates anew on its own thread and calls those
 * concerned. `Watcher` records these calls under a lock, and tests wait on it instead of sleeping.
 * The last test adds a real loopback address where the system allows it.
 */
#include "Transport/KemNetworkInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "netif/PlatformNetif.h"
#include "Os/testing/KemTestWait.h"

namespace
{

std::string AddressText(const KemSocketAddress& a)
{
    char text[KEM_IP_ADDRESS_STRING_MAX + 1];
    KemSocketAddressToString(&a, text, sizeof(text));
    return text;
}

// Owns the vector for a test's scope, so an ASSERT that returns early still gives the records
// back.
struct Interfaces
{
    KemVector_KemNetworkInterface v;
    Interfaces() { KemVector_KemNetworkInterfaceConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Interfaces() { KemVector_KemNetworkInterfaceDestruct(&v); }
    size_t size() const { return KemVector_KemNetworkInterfaceSize(&v); }
    const KemNetworkInterface& operator[](size_t i) const { return v.begin[i]; }
};

// The address the real-change test below adds to the loopback interface for a moment;
// other tests running at the same time leave it out of their comparisons.
const char* const kTestAlias = "127.0.0.99";

// ---- Enumeration --------------------------------------------------------------------------------

TEST(KemNetworkInterfaceTest, EnumerationMatchesGetifaddrs)
{
    Interfaces list;
    ASSERT_TRUE(KemNetworkInterfaceGetInterfaces(&list.v, KemAllocatorGetDefault()));

    struct ifaddrs* system = nullptr;
    ASSERT_EQ(0, getifaddrs(&system));
    // Every IPv4 address of an interface that is up and running is listed as up, under its name.
    size_t v4 = 0;
    // Looks at one direction first: what the system has must be in the list. Entries without an
    // address, of another family or not up and running are passed over, as the list need not show
    // them as up.
    for (struct ifaddrs* i = system; i; i = i->ifa_next)
    {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_RUNNING))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
        if (strcmp(text, kTestAlias) == 0)
            continue;
        // An address label such as "eth0:1" is cut to "eth0", the interface it belongs to. Without
        // a colon find gives npos and the whole name is kept.
        std::string name = std::string(i->ifa_name).substr(0, std::string(i->ifa_name).find(':'));
        bool found = false;
        // State, address and name must match in the same record; finding them spread over
        // different records is not enough.
        for (size_t k = 0; k < list.size(); ++k)
            found = found || (list[k].up && AddressText(list[k].address) == text &&
                              name == KemStringGetCStr(&list[k].name));
        EXPECT_TRUE(found) << name << " " << text;
        ++v4;
    }
    // Every record names an interface getifaddrs knows, and every address it carries is one of its.
    size_t upV4 = 0;
    for (size_t k = 0; k < list.size(); ++k)
    {
        const KemNetworkInterface& r = list[k];
        // A down record carries no address to look up, so it starts as satisfied. So does the
        // alias, which may have come or gone between the two readings.
        bool known = false, hasAddress = !r.up || AddressText(r.address) == kTestAlias;
        for (struct ifaddrs* i = system; i; i = i->ifa_next)
        {
            if (std::string(i->ifa_name).substr(0, std::string(i->ifa_name).find(':')) != KemStringGetCStr(&r.name))
                continue;
            known = true;
            if (r.up && i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6))
            {
                char text[INET6_ADDRSTRLEN];
                const void* bytes = i->ifa_addr->sa_family == AF_INET
                                        ? (const void*)&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr
                                        : (const void*)&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
                // inet_ntop prints no scope for a link-local address, so the record's text must
                // not have one either.
                inet_ntop(i->ifa_addr->sa_family, bytes, text, sizeof(text));
                hasAddress = hasAddress || AddressText(r.address) == text;
            }
        }
        EXPECT_TRUE(known) << KemStringGetCStr(&r.name);
        EXPECT_TRUE(hasAddress) << KemStringGetCStr(&r.name) << " " << AddressText(r.address);
        EXPECT_EQ(0, r.address.port);
        EXPECT_LE(r.physicalAddressLength, 8u);
        if (!r.up)
        {
            EXPECT_EQ("0.0.0.0", AddressText(r.address));
        }
        // Counted with the same exclusions as v4, so that the two totals are comparable.
        if (r.up && r.address.family == KEM_AF_INET && AddressText(r.address) != kTestAlias)
            ++upV4;
    }
    EXPECT_EQ(v4, upV4);
    freeifaddrs(system);

    // Takes for granted that the machine has a running loopback interface with 127.0.0.1.
    bool loopback = false;
    for (size_t k = 0; k < list.size(); ++k)
        loopback = loopback || (list[k].kind == KemNetworkInterfaceTypeLoopback && list[k].up &&
                                AddressText(list[k].address) == "127.0.0.1");
    EXPECT_TRUE(loopback);
}

// Builds an address for a scripted adapter, IPv4 if the text parses as such and IPv6 otherwise.
// Passing false for `preferred` makes it one that enumeration is expected to leave out.
PlatformNetifAddress Address(const char* text, bool preferred = true)
{
    PlatformNetifAddress a;
    memset(&a, 0, sizeof(a));
    if (inet_pton(AF_INET, text, a.bytes) == 1)
        a.family = PLATFORM_NETIF_FAMILY_INET;
    else
    {
        EXPECT_EQ(1, inet_pton(AF_INET6, text, a.bytes)) << text;
        a.family = PLATFORM_NETIF_FAMILY_INET6;
    }
    a.preferred = preferred;
    return a;
}

// An adapter description for the memory back end; the addresses live in the object.
struct Adapter
{
    // Its address pointer and count are not valid until `SetAdapters` fills them in.
    PlatformNetifAdapter a;
    std::vector<PlatformNetifAddress> addresses;
    Adapter(const char* name, uint32_t ifType, bool operational, std::vector<PlatformNetifAddress> list)
        : addresses(std::move(list))
    {
        // Zeroing first covers the fields the constructor does not set; the name is cut to fit if
        // it is too long.
        memset(&a, 0, sizeof(a));
        snprintf(a.name, sizeof(a.name), "%s", name);
        a.ifType = ifType;
        a.operational = operational;
        // All adapters start with the same six-byte hardware address, which is why tests expect a
        // length of 6. The literal contains zero bytes, so it is copied by length.
        a.physicalLength = 6;
        memcpy(a.physical, "\x02\x00\x00\x00\x00\x01", 6);
    }
};

// Installs the list in the memory back end. Editing `adapters` afterwards does not count as a
// change: tests call this again and then inject a change to have the monitor look.
void SetAdapters(std::vector<Adapter>& adapters)
{
    std::vector<PlatformNetifAdapter> raw;
    for (Adapter& x : adapters)
    {
        // The pointers are set here and not in the constructor, because placing an `Adapter` into
        // a vector copies it and gives the copy an address buffer of its own. Growing the list can
        // move it as well, so they are taken anew at each call.
        x.a.addresses.count = (uint32_t)x.addresses.size();
        x.a.addresses.addresses = x.addresses.data();
        raw.push_back(x.a);
    }
    ASSERT_TRUE(PlatformNetifMemorySetAdapters(raw.data(), (uint32_t)raw.size()));
}

// Sets up threads and the manager module before switching to scripted adapters, and undoes it with
// the managers first, while the back end they enumerate is still in place. Watchers live in the
// test bodies, so they are gone before the teardown.
class KemNetworkInterfaceMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemThreadInitialize());
        ASSERT_TRUE(KemNetworkInterfaceManagerInitialize());
        PlatformNetifSetBackend(PlatformNetifBackendMemory);
    }
    void TearDown() override
    {
        KemNetworkInterfaceManagerUninitialize();
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        KemThreadUninitialize();
    }
};

TEST_F(KemNetworkInterfaceMemoryTest, RecordsPerUsableAddress)
{
    // Four adapters give five records. eth0 has one usable address; wlan0 is not operational and
    // wwan0 has no address, so each yields a single down record. any0 yields two: a down one for
    // the unspecified address and an up one for fe80::1.
    std::vector<Adapter> adapters = {
        {"eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("192.0.2.5"), Address("2001:db8::5", false)}},
        {"wlan0", PLATFORM_NETIF_IFTYPE_WIRELESS, false, {Address("192.0.2.6")}},
        {"wwan0", PLATFORM_NETIF_IFTYPE_WWANPP, true, {}},
        {"any0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("0.0.0.0"), Address("fe80::1")}},
    };
    SetAdapters(adapters);
    Interfaces list;
    ASSERT_TRUE(KemNetworkInterfaceGetInterfaces(&list.v, KemAllocatorGetDefault()));
    // An ASSERT, because the loop below indexes `expected` with the list's size, and that table
    // has five rows.
    ASSERT_EQ(5u, list.size());
    const struct
    {
        const char* name;
        int32_t up;
        KemNetworkInterfaceType kind;
        const char* address;
    } expected[] = {
        {"eth0", 1, KemNetworkInterfaceTypeEthernet, "192.0.2.5"}, // the tentative IPv6 address is left out
        {"wlan0", 0, KemNetworkInterfaceTypeWirelessLan, "0.0.0.0"},
        {"wwan0", 0, KemNetworkInterfaceTypeMobileBroadband, "0.0.0.0"},
        {"any0", 0, KemNetworkInterfaceTypeEthernet, "0.0.0.0"},
        {"any0", 1, KemNetworkInterfaceTypeEthernet, "fe80::1"},
    };
    for (size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(expected[i].name, KemStringGetCStr(&list[i].name));
        EXPECT_EQ(expected[i].up, list[i].up);
        EXPECT_EQ(expected[i].kind, list[i].kind);
        EXPECT_EQ(expected[i].address, AddressText(list[i].address));
        EXPECT_EQ(6u, list[i].physicalAddressLength);
    }

    // A failing enumeration leaves the vector empty; so does a failing name copy.
    PlatformNetifMemorySetEnumerationFailure(true);
    // `list` still holds the five records from above, so a size of 0 shows that the failed call
    // cleared them.
    EXPECT_FALSE(KemNetworkInterfaceGetInterfaces(&list.v, KemAllocatorGetDefault()));
    EXPECT_EQ(0u, list.size());
    PlatformNetifMemorySetEnumerationFailure(false);
    KemTestAllocator allocator;
    KemVector_KemNetworkInterface mine;
    KemVector_KemNetworkInterfaceConstructDefault(&mine, allocator.get());
    // Makes one allocation after another fail until a call gets through. The same vector is used
    // throughout, so each failed call must leave it empty and fit for the next one.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        bool ok = KemNetworkInterfaceGetInterfaces(&mine, allocator.get());
        allocator.FailAt(0);
        if (ok)
            break;
        // Only the size is checked on the way; blocks the vector may keep for reuse are accounted
        // for once it has been destructed.
        EXPECT_EQ(0u, KemVector_KemNetworkInterfaceSize(&mine));
    }
    EXPECT_EQ(5u, KemVector_KemNetworkInterfaceSize(&mine));
    KemVector_KemNetworkInterfaceDestruct(&mine);
    EXPECT_EQ(0u, allocator.LiveBlocks());
    EXPECT_EQ(0u, allocator.BadFrees());
}

TEST(KemNetworkInterfaceTypeTest, InterfaceTypesMapToKinds)
{
    // Maps interface type numbers to kinds. 243 and 244 both mean mobile broadband, and a number
    // without a kind of its own, such as 23 or 1, gives Unknown. The name passed along is always
    // "x", so the number decides here.
    const struct
    {
        uint32_t ifType;
        KemNetworkInterfaceType kind;
    } cases[] = {{6, KemNetworkInterfaceTypeEthernet},        {71, KemNetworkInterfaceTypeWirelessLan},
                 {243, KemNetworkInterfaceTypeMobileBroadband}, {244, KemNetworkInterfaceTypeMobileBroadband},
                 {24, KemNetworkInterfaceTypeLoopback},         {131, KemNetworkInterfaceTypeTunnel},
                 {23, KemNetworkInterfaceTypeUnknown},          {1, KemNetworkInterfaceTypeUnknown}};
    for (const auto& c : cases)
        EXPECT_EQ(c.kind, KemNetworkInterfaceGetTypeFromIfType(c.ifType, "x")) << c.ifType;
}

// ---- Monitor --------------------------------------------------------------------------------------

// One manager and what its callbacks saw; other managers' counts can be sampled in a callback.
struct Watcher
{
    KemNetworkInterfaceManager manager;
    KemTestCondition changed; // its lock guards what follows
    std::vector<std::vector<std::string>> calls; // the up addresses at each call
    // Lets a test tell whether two watchers were called at the same check (equal counts) or at a
    // later one (a higher count).
    std::vector<uint64_t> checks;                // the enumeration count at each call
    std::vector<size_t> sampled;                 // another watcher's call count at each call
    // Read on the monitor thread, so it must be set before this watcher starts.
    Watcher* sample = nullptr;
    std::string thread;

    Watcher() { EXPECT_NE(nullptr, KemNetworkInterfaceManagerConstruct(&manager, KemAllocatorGetDefault())); }
    // Destructs the manager while the lock and the vectors still exist: members go after this
    // body, and no callback may reach them by then.
    ~Watcher() { KemNetworkInterfaceManagerDestruct(&manager); }

    // Runs on the monitor thread. It keeps the text of the up addresses, so the interface list is
    // not needed once the callback has returned.
    static void Callback(KemNetworkInterfaceManager* m, const KemVector_KemNetworkInterface* interfaces, void* userData)
    {
        Watcher* w = static_cast<Watcher*>(userData);
        EXPECT_EQ(&w->manager, m);
        std::vector<std::string> up;
        for (const KemNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i)
            if (i->up)
                up.push_back(AddressText(i->address));
        // Taken before this watcher's own lock, because `Count` locks the other watcher; that way
        // the two locks are never held together.
        size_t sampled = w->sample ? w->sample->Count() : 0;
        std::lock_guard<std::mutex> g(w->changed.mutex());
        w->thread = KemThreadGetCurrentName();
        w->calls.push_back(up);
        w->checks.push_back(PlatformNetifMemoryGetEnumerationCount());
        w->sampled.push_back(sampled);
        w->changed.Notify();
    }
    // Both filters are set before the start, so the first check already follows them. Returns
    // false if the manager refuses to start, as it does when it is running.
    bool Start(bool ignoreTrivial = true, bool ignoreLinkLocal = true)
    {
        KemNetworkInterfaceManagerSetIgnoreTrivial(&manager, ignoreTrivial);
        KemNetworkInterfaceManagerSetIgnoreLinkLocal(&manager, ignoreLinkLocal);
        return KemNetworkInterfaceManagerStart(&manager, &Callback, this);
    }
    void WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(changed.mutex());
        EXPECT_TRUE(changed.WaitLocked(g, [&] { return calls.size() >= n; }));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(changed.mutex());
        return calls.size();
    }
};

// Reaches into the manager for the monitor it shares with others. This works while the manager is
// constructed, even after a stop.
KemNetworkInterfaceMonitor* Monitor(Watcher& w)
{
    return static_cast<KemNetworkInterfaceMonitor*>(w.manager.monitor.object);
}

// Reads the state under the monitor's lock, as its thread may be changing it. The tests see 0
// while a manager is running and 2 after the last one has stopped.
int32_t MonitorState(Watcher& w)
{
    KemSemaphoreMutexGuard g(&Monitor(w)->lock);
    return Monitor(w)->state;
}

TEST_F(KemNetworkInterfaceMemoryTest, ManagerIsCalledFirstThenOnInjectedChanges)
{
    std::vector<Adapter> adapters = {{"eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("192.0.2.5")}}};
    SetAdapters(adapters);
    Watcher w;
    EXPECT_TRUE(KemNetworkInterfaceManagerGetIgnoreTrivial(&w.manager));
    EXPECT_TRUE(KemNetworkInterfaceManagerGetIgnoreLinkLocal(&w.manager));
    // Refresh and copying the list both need a started manager; before that they refuse and the
    // copy is not usable.
    EXPECT_FALSE(KemNetworkInterfaceManagerRefresh(&w.manager)); // not started
    Interfaces copy;
    EXPECT_FALSE(KemNetworkInterfaceManagerGetInterfaces(&w.manager, &copy.v));

    ASSERT_TRUE(w.Start());
    EXPECT_FALSE(KemNetworkInterfaceManagerStart(&w.manager, &Watcher::Callback, &w));
    // The list can be copied as soon as the start returns, without waiting for the first callback.
    ASSERT_TRUE(KemNetworkInterfaceManagerGetInterfaces(&w.manager, &copy.v)); // read at start
    ASSERT_EQ(1u, copy.size());
    w.WaitFor(1); // nothing changed, but a new manager hears the list once
    EXPECT_EQ(std::vector<std::string>{"192.0.2.5"}, w.calls[0]);
    EXPECT_EQ("Network Interface Manager", w.thread);

    adapters.push_back({"eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("198.51.100.7")}});
    SetAdapters(adapters);
    PlatformNetifMemoryInjectChange();
    w.WaitFor(2);
    // The whole list is reported, not just the new address, in the order of the adapters.
    EXPECT_EQ((std::vector<std::string>{"192.0.2.5", "198.51.100.7"}), w.calls[1]);
    ASSERT_TRUE(KemNetworkInterfaceManagerGetInterfaces(&w.manager, &copy.v));
    EXPECT_EQ(2u, copy.size());

    // Stopping the last manager ends the thread; a new start brings a new one.
    KemNetworkInterfaceManagerStop(&w.manager);
    // The stop returns after the thread has ended, so the state can be checked directly, without
    // polling.
    EXPECT_EQ(2, MonitorState(w));
    KemNetworkInterfaceManagerStop(&w.manager); // harmless
    ASSERT_TRUE(w.Start());
    // The adapters have not changed since the second call, yet a restarted manager is again told
    // the list once.
    w.WaitFor(3);
    EXPECT_EQ(0, MonitorState(w));
}

TEST_F(KemNetworkInterfaceMemoryTest, LinkLocalChangesReachIgnoringManagersOneCheckLater)
{
    std::vector<Adapter> adapters = {{"eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("192.0.2.5")}}};
    SetAdapters(adapters);
    Watcher ignoring, all, witness; // the witness, last in the list, is called after the others' decisions
    witness.sample = &ignoring;
    // The order of the starts matters: it puts the witness last, so at each check it is called
    // once the fate of the other two has been settled.
    ASSERT_TRUE(ignoring.Start(true, true));
    ASSERT_TRUE(all.Start(false, false));
    ASSERT_TRUE(witness.Start(false, false));
    ignoring.WaitFor(1);
    all.WaitFor(1);
    witness.WaitFor(1);
    // The baseline for the ignoring watcher. The comparisons below are relative to it, not to a
    // fixed number of calls.
    size_t first = ignoring.Count();

    adapters[0].addresses.push_back(Address("fe80::5"));
    SetAdapters(adapters);
    PlatformNetifMemoryInjectChange();
    witness.WaitFor(2);
    all.WaitFor(2);
    // `sampled[1]` is how often the ignoring watcher had been called when the witness heard of
    // fe80::5. Still being at the baseline proves it was passed over in that check, with no need
    // to wait and see that nothing happens.
    EXPECT_EQ(first, witness.sampled[1]); // not told at the check that saw the change
    EXPECT_EQ((std::vector<std::string>{"192.0.2.5", "fe80::5"}), all.calls[1]);

    // Forces another check although the adapters are unchanged. The postponed change is delivered
    // now, with the link-local address included.
    ASSERT_TRUE(KemNetworkInterfaceManagerRefresh(&ignoring.manager));
    ignoring.WaitFor(first + 1); // ...but at the next one
    // A higher enumeration count means that the list had been read again in between, so this was a
    // later check and not a late call from the same one.
    EXPECT_GT(ignoring.checks.back(), witness.checks[1]);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.5", "fe80::5"}), ignoring.calls.back());
}

TEST_F(KemNetworkInterfaceMemoryTest, TrivialChangesAreIgnoredByDefault)
{
    std::vector<Adapter> adapters = {
        {"lo", PLATFORM_NETIF_IFTYPE_LOOPBACK, true, {Address("127.0.0.1")}},
        {"eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("192.0.2.5")}},
        {"eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, false, {}},
    };
    SetAdapters(adapters);
    // Three settings side by side: both filters on, the trivial filter alone, and none. The
    // witness without filters hears each change and so marks when a check is over.
    Watcher ignoring, trivialOnly, witness;
    witness.sample = &ignoring;
    ASSERT_TRUE(ignoring.Start(true, true));
    ASSERT_TRUE(trivialOnly.Start(true, false));
    ASSERT_TRUE(witness.Start(false, false));
    witness.WaitFor(1);
    size_t before = ignoring.Count();

    // A down adapter's hardware address and a loopback address change: trivial.
    adapters[2].a.physical[5] = 9;
    // The loopback address is added in the same step as the new hardware byte of eth1, which is
    // down. Both reach the monitor as one change, and neither alone or together may wake the
    // filtering watchers.
    adapters[0].addresses.push_back(Address("127.0.0.2"));
    SetAdapters(adapters);
    PlatformNetifMemoryInjectChange();
    witness.WaitFor(2);
    // The witness was called for this change; at that moment the ignoring watcher still had its
    // old count.
    EXPECT_EQ(before, witness.sampled[1]);

    // A usable address changes: everyone hears it.
    adapters[1].addresses[0] = Address("192.0.2.99");
    SetAdapters(adapters);
    PlatformNetifMemoryInjectChange();
    witness.WaitFor(3);
    ignoring.WaitFor(before + 1);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2", "192.0.2.99"}), ignoring.calls.back());
    // Equal counts show that both were told at the same check: a change that matters is not put
    // off.
    EXPECT_EQ(ignoring.checks.back(), witness.checks[2]);
    trivialOnly.WaitFor(2);
}

TEST_F(KemNetworkInterfaceMemoryTest, FailedChecksCountAsNoChange)
{
    std::vector<Adapter> adapters = {{"eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {Address("192.0.2.5")}}};
    SetAdapters(adapters);
    Watcher w;
    ASSERT_TRUE(w.Start(false, false));
    w.WaitFor(1);
    PlatformNetifMemorySetEnumerationFailure(true);
    // The new address is installed after enumeration was made to fail, so no check can see it too
    // early.
    adapters[0].addresses[0] = Address("192.0.2.6");
    SetAdapters(adapters);
    // Read before the injection. The counter also rises for an enumeration that fails, which the
    // wait below depends on.
    uint64_t before = PlatformNetifMemoryGetEnumerationCount();
    PlatformNetifMemoryInjectChange();
    // until a check has failed
    EXPECT_TRUE(KemTestWaitUntil([&] { return PlatformNetifMemoryGetEnumerationCount() != before; }));
    EXPECT_EQ(1u, w.Count());
    PlatformNetifMemorySetEnumerationFailure(false);
    ASSERT_TRUE(KemNetworkInterfaceManagerRefresh(&w.manager));
    w.WaitFor(2);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.6"}, w.calls.back());
}

// A callback that blocks until the test lets it go.
struct Gate
{
    KemTestCondition changed; // its lock guards what follows
    bool entered = false;
    bool open = false;
    int calls = 0;
};

// Announces that it has been entered, then holds the monitor thread until the gate opens.
// `WaitLocked` gives the mutex up while it waits; otherwise the test could not set `open`.
void GatedCallback(KemNetworkInterfaceManager*, const KemVector_KemNetworkInterface*, void* userData)
{
    Gate* g = static_cast<Gate*>(userData);
    std::unique_lock<std::mutex> l(g->changed.mutex());
    ++g->calls;
    g->entered = true;
    g->changed.Notify();
    EXPECT_TRUE(g->changed.WaitLocked(l, [&] { return g->open; }));
}

TEST_F(KemNetworkInterfaceMemoryTest, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    KemNetworkInterfaceManager manager;
    ASSERT_NE(nullptr, KemNetworkInterfaceManagerConstruct(&manager, KemAllocatorGetDefault()));
    Gate gate;
    ASSERT_TRUE(KemNetworkInterfaceManagerStart(&manager, &GatedCallback, &gate));
    {
        // Makes sure that the callback is running before the stop begins; an earlier stop could
        // prevent the call altogether.
        std::unique_lock<std::mutex> l(gate.changed.mutex());
        EXPECT_TRUE(gate.changed.WaitLocked(l, [&] { return gate.entered; }));
    }
    // Atomic, because the test reads it while the other thread may be about to write it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        KemNetworkInterfaceManagerStop(&manager);
        stopped = true;
    });
    KemNetworkInterfaceMonitor* monitor = static_cast<KemNetworkInterfaceMonitor*>(manager.monitor.object);
    // Once the monitor counts a waiter on `callbackDone`, the stop is known to be blocked there.
    // The check that it has not returned is then certain and needs no sleep.
    EXPECT_TRUE(KemTestWaitUntil([&] { // until the stopper waits for the callback
        KemSemaphoreMutexGuard g(&monitor->lock);
        return monitor->callbackDone.waiterCount > 0;
    }));
    EXPECT_FALSE(stopped);
    {
        std::lock_guard<std::mutex> l(gate.changed.mutex());
        gate.open = true;
        gate.changed.Notify();
    }
    stopper.join();
    EXPECT_TRUE(stopped);
    // One call in all: opening the gate does not lead to another callback for a manager that is
    // being stopped.
    EXPECT_EQ(1, gate.calls);
    // The stop also clears the callback, so the manager is back to its state before the start and
    // can be destructed.
    EXPECT_EQ(nullptr, manager.callback);
    KemNetworkInterfaceManagerDestruct(&manager);
}

struct SelfDestruct
{
    KemNetworkInterfaceManager* manager;
    KemTestCondition changed; // its lock guards what follows
    bool done = false;
};

// Ends the manager from within its own callback. Waiting for the running callback, as a stop from
// another thread does, would here mean waiting for itself. `done` is set after the destruction, so
// a test that sees it knows the manager is finished.
void DestructInsideCallback(KemNetworkInterfaceManager* m, const KemVector_KemNetworkInterface*, void* userData)
{
    SelfDestruct* s = static_cast<SelfDestruct*>(userData);
    KemNetworkInterfaceManagerDestruct(m); // the last manager, on the monitor thread itself
    std::lock_guard<std::mutex> g(s->changed.mutex());
    s->done = true;
    s->changed.Notify();
}

TEST_F(KemNetworkInterfaceMemoryTest, LastManagerDestructedInItsCallbackParksTheMonitor)
{
    // Allocated separately so that its end in the callback and the freeing of its memory are two
    // steps: the destruct function does not free the object, and the test deletes it below.
    KemNetworkInterfaceManager* manager = new KemNetworkInterfaceManager;
    ASSERT_NE(nullptr, KemNetworkInterfaceManagerConstruct(manager, KemAllocatorGetDefault()));
    SelfDestruct s;
    s.manager = manager;
    ASSERT_TRUE(KemNetworkInterfaceManagerStart(manager, &DestructInsideCallback, &s));
    {
        std::unique_lock<std::mutex> l(s.changed.mutex());
        EXPECT_TRUE(s.changed.WaitLocked(l, [&] { return s.done; }));
    }
    // The manager has let go of its reference to the shared monitor, though the monitor itself
    // lives on for the next manager.
    EXPECT_EQ(nullptr, manager->monitor.counts);
    delete manager;

    // The next manager reuses the parked monitor, whose thread idles without a time limit
    // now: starting must wake it. Its destruction from here ends the monitor.
    Watcher w;
    ASSERT_TRUE(w.Start());
    w.WaitFor(1);
    // State 0 together with the first callback shows that the parked thread was woken and is
    // running again.
    EXPECT_EQ(0, MonitorState(w));
}

TEST_F(KemNetworkInterfaceMemoryTest, ManagersShareOneMonitor)
{
    Watcher a, b;
    // The monitor is shared from construction on, before either manager has started.
    EXPECT_EQ(a.manager.monitor.object, b.manager.monitor.object);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    a.WaitFor(1);
    b.WaitFor(1);
    KemNetworkInterfaceManagerStop(&a.manager);
    // Stopping one manager must not end the thread while another is still registered; only the
    // last one does that.
    EXPECT_EQ(0, MonitorState(b)); // b still runs on it
    ASSERT_TRUE(KemNetworkInterfaceManagerRefresh(&b.manager));
}


// A real change of the system's addresses, where the test may make one (root with the ip tool).
struct LoopbackAlias
{
    // The command runs when the object is created. `added` stays false if the ip tool is missing,
    // the rights are lacking or the address is already there, and then nothing will be removed
    // later.
    bool added = system((std::string("ip addr add ") + kTestAlias + "/32 dev lo >/dev/null 2>&1").c_str()) == 0;
    // Takes the address away again when a failed ASSERT leaves the test early; after a successful
    // `Remove` it does nothing.
    ~LoopbackAlias() { Remove(); }
    void Remove()
    {
        // Cleared only when the command succeeded, so a failed removal can be seen by the test and
        // is tried again by the destructor.
        if (added && system((std::string("ip addr del ") + kTestAlias + "/32 dev lo >/dev/null 2>&1").c_str()) == 0)
            added = false;
    }
};

bool Has(const std::vector<std::string>& up, const char* address)
{
    for (const std::string& a : up)
        if (a == address)
            return true;
    return false;
}

TEST(KemNetworkInterfaceSystemTest, ReportsARealAddressChange)
{
    ASSERT_TRUE(KemThreadInitialize());
    {
        Watcher w;
        // Filters are off, because the alias belongs to the loopback interface and a change there
        // counts as trivial.
        ASSERT_TRUE(w.Start(false, false));
        w.WaitFor(1);
        {
            KemSemaphoreMutexGuard g(&Monitor(w)->lock);
            // Confirms that the watch gets events from the system, so the reports below need not
            // rest on repeated checks alone.
            EXPECT_TRUE(PlatformNetifWatchHasSystemEvents(Monitor(w)->watch));
        }
        LoopbackAlias alias;
        if (!alias.added)
        {
            KemNetworkInterfaceManagerStop(&w.manager);
            KemThreadUninitialize();
            GTEST_SKIP() << "no permission to add an address here";
        }
        {
            std::unique_lock<std::mutex> g(w.changed.mutex());
            // Looks at what the latest call reported and not at how many calls there were, as
            // other address changes on the machine may cause calls of their own. `calls` is not
            // empty, since the first one was waited for above.
            EXPECT_TRUE(w.changed.WaitLocked(g, [&] { return Has(w.calls.back(), kTestAlias); }));
        }
        alias.Remove();
        // If the address could not be removed, the wait below would have nothing to see, so the
        // test ends here.
        ASSERT_FALSE(alias.added);
        {
            std::unique_lock<std::mutex> g(w.changed.mutex());
            EXPECT_TRUE(w.changed.WaitLocked(g, [&] { return !Has(w.calls.back(), kTestAlias); }));
        }
    }
    // Comes after the inner scope, so the watcher and its manager are gone before thread support
    // is shut down.
    KemThreadUninitialize();
}

} // namespace
