// The plug-in event distributor: the plug-ins listed in ZivraClient.ini, loaded from the
// plug-in folder, get every OUT event the owner posts and may send events and requests back
// through the host object.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "ZivraClient.h"
#include "ZivraClientPlugin.h"
#include "app/AppLogic/AppLogic.h"
#include "app/ZivraClient/ZivraClientInternal.h"

// Loads shared-library plug-ins named in an ini list and passes the owner's events on to them.
// Create makes the one distributor, load opens each file and adds an entry for it, and posted
// events then go through OnEvent to every entry not yet stopped. Stop ends delivery and unloads
// the modules, and destroy also frees the entries and the distributor. The recursive lock is held
// while plug-in code runs, so a plug-in that causes a post on its own thread can enter again. The
// approver has to be set before load, which asks it about files that fail the ownership and mode
// test.
KEM_LOG_CATEGORY(ClientPluginsLogCategory, "ClientPlugins", "Client plugins logs")

#define PLUGINS_CAT ClientPluginsLogCategory()

namespace
{

// OnEvent returns before either of these two event numbers reaches a plug-in.
constexpr uint32_t kAlarmRaised = 2700;
constexpr uint32_t kPrivateAlarmRaised = 200300;
const char kDefaultFolder[] = "/usr/lib/zivradesktop/plugins/";

struct PluginEntry
{
    // Made by the plug-in's own create function, so it goes back through table->destroy, not
    // delete; null once StopEntries has run.
    ZivraClientPlugin* owner;
    void* module;
    // LoadOne sets it to true; with false, StopEntries drops the handle without calling dlclose.
    bool ownsModule;
    // Changes to true once and never back, so a stopped plug-in gets no further events and no
    // second Stop call.
    std::atomic<bool> stopped{false};
    std::string path;
};

struct EventDistributor
{
    std::vector<PluginEntry*> entries;
    std::vector<std::string> names;
    // Set by create and cleared at the start of StopEntries; while it is false, OnEvent drops
    // every event.
    std::atomic<bool> active{false};
    // Kept from the create call that built the distributor; a later create leaves it as it is.
    uint32_t argument = 0;
};

// The distributor and the hook's callback. Posts come from the bridge thread while create,
// load, stop and destroy come from the GUI thread; the lock keeps a post from meeting a
// destroy.
std::recursive_mutex g_lock;
EventDistributor* g_distributor = nullptr;
// True from create to destroy. A stop leaves it true, and posts then end at the active flag
// instead.
bool g_haveCallback = false;
ZivraClientPlugInApproveFunc g_approve = nullptr;
void* g_approveData = nullptr;
// Guards only the folder text. LoadOne takes it while holding g_lock, so code holding this lock
// must not go on to take g_lock.
std::mutex g_folderLock;
std::string g_folderOverride;

// ---- the host object every plug-in gets ----
uint32_t HostSendRequest(ZivraClientPluginHost*, uint32_t request, void* buffer, uint32_t size)
{
    return ZivraClientSendRequest(request, buffer, size);
}
bool HostSendEvent(ZivraClientPluginHost*, uint32_t event, const void* data, uint32_t size)
{
    return ZivraClientSendEvent(event, data, size);
}
void HostReserved(ZivraClientPluginHost*) {}
void HostLog(ZivraClientPluginHost*, int level, const char* file, int line, const char* function, const char* text)
{
    // The plug-in's text goes through "%s", so a percent sign in it is not read as a format. Null
    // pointers become empty strings.
    KemLog(KemLogLevelClamp(level), PLUGINS_CAT, file ? file : "", line, function ? function : "", "%s",
           text ? text : "");
}
// The slots are filled by position, so their order must match the table's declaration, and
// HostReserved must stay to hold the third slot.
const ZivraClientPluginHostTable kHostTable = {&HostSendRequest, &HostSendEvent, &HostReserved, &HostLog};
ZivraClientPluginHost g_host = {&kHostTable};

// One shared copy of an event's data, released after the last plug-in returned.
void PostToPlugins(EventDistributor* d, uint32_t event, void* data, uint32_t size, void* extra)
{
    // All plug-ins get the same pointer, good only until the loop ends; one that needs the data
    // later must copy it. The extra pointer is passed on uncopied.
    std::shared_ptr<std::vector<uint8_t>> copy;
    if (data && size)
        copy = std::make_shared<std::vector<uint8_t>>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    for (PluginEntry* entry : d->entries)
        if (!entry->stopped.load())
            entry->owner->table->PostEvent(entry->owner, event, copy ? copy->data() : nullptr, size, extra);
}

void OnEvent(uint32_t event, void* data, uint32_t size, void* extra)
{
    // The lock comes before the distributor is read, since destroy frees it under the same lock.
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    EventDistributor* d = g_distributor;
    if (!d || !d->active.load() || event == kAlarmRaised || event == kPrivateAlarmRaised)
        return;
    PostToPlugins(d, event, data, size, extra);
}

// A plug-in file others could have written stands for an unsigned plug-in.
bool SafelyInstalled(const std::string& path, const struct stat& st)
{
    (void)path;
    // Mode 0755 owned by root passes; 0775 fails on the group write bit, and so does any file
    // owned by a third user. stat() follows links, so the target is what gets tested.
    return S_ISREG(st.st_mode) && (st.st_uid == getuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Takes one name through the name check, file test, approval, dlopen, version check and creation.
// Any failure is logged and returns, so the remaining names still get their turn.
void LoadOne(EventDistributor* d, const std::string& name, const char* question)
{
    if (!EventDistributorIsBareName(name))
    {
        KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s skipped: not a plain file name", name.c_str());
        return;
    }
    std::string path = EventDistributorPluginFolder() + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s skipped: %s", path.c_str(), strerror(errno));
        return;
    }
    if (!SafelyInstalled(path, st))
    {
        // With no approver set, the answer is no.
        bool approved = g_approve && g_approve(g_approveData, question ? question : "", path.c_str());
        if (!approved)
        {
            KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s skipped: not safely installed and not approved", path.c_str());
            return;
        }
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call, and RTLD_LOCAL
    // keeps one plug-in's symbols from serving another.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
    {
        const char* error = dlerror();
        KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s skipped: %s", path.c_str(), error ? error : "dlopen() failed");
        return;
    }
    // A plug-in built for another form of the tables would be called through the wrong slots:
    // refused before any of its code runs.
    const auto* declared =
        static_cast<const uint32_t*>(dlsym(module, ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION_SYMBOL));
    // A module without the version symbol counts as version 1.
    const uint32_t interfaceVersion = declared ? *declared : 1u;
    if (interfaceVersion != ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION)
    {
        KEM_LOG_ERROR(PLUGINS_CAT, "Plugin %s refused: built for plug-in interface version %u, this client speaks version %u",
                      path.c_str(), (unsigned)interfaceVersion, (unsigned)ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION);
        dlclose(module);
        return;
    }
    auto create = reinterpret_cast<ZivraClientPluginCreateFunc>(dlsym(module, ZIVRA_CLIENT_PLUGIN_CREATE_SYMBOL));
    ZivraClientPlugin* owner = create ? create(&g_host) : nullptr;
    // These four slots are later called without a null test, so an object lacking one is turned
    // away here.
    if (!owner || !owner->table || !owner->table->destroy || !owner->table->PostEvent || !owner->table->Stop ||
        !owner->table->GetVersion)
    {
        KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s skipped: %s", path.c_str(),
                     create ? "no plugin object" : "no " ZIVRA_CLIENT_PLUGIN_CREATE_SYMBOL);
        // The object goes before dlclose, because its destroy code lives in the module.
        if (owner && owner->table && owner->table->destroy)
            owner->table->destroy(owner);
        dlclose(module);
        return;
    }
    PluginEntry* entry = new PluginEntry();
    entry->owner = owner;
    entry->module = module;
    entry->ownsModule = true;
    entry->path = path;
    d->entries.push_back(entry);
    const char* version = owner->table->GetVersion(owner);
    KEM_LOG_INFO(PLUGINS_CAT, "Plugin %s loaded, version %s", path.c_str(), version ? version : "");
}

// Stops every entry; then destroys the plug-in objects and unloads their modules.
void StopEntries(EventDistributor* d)
{
    // Cleared first, so an event caused by a plug-in's Stop is not delivered. Every plug-in is
    // stopped before the first one is destroyed.
    d->active.store(false);
    for (PluginEntry* entry : d->entries)
    {
        if (entry->stopped.exchange(true))
            continue;
        entry->owner->table->Stop(entry->owner);
    }
    for (PluginEntry* entry : d->entries)
    {
        if (entry->owner)
            entry->owner->table->destroy(entry->owner);
        entry->owner = nullptr;
        if (entry->ownsModule && entry->module)
            dlclose(entry->module);
        entry->module = nullptr;
    }
}

// Frees only the records, so StopEntries must have run before.
void Clear(EventDistributor* d)
{
    for (PluginEntry* entry : d->entries)
        delete entry;
    d->entries.clear();
    d->names.clear();
}

} // namespace

void getPluginList(std::string& out, const std::string& directory)
{
    out.clear();
    // No slash is added, so the directory must end with one. A missing file and a missing key both
    // throw and leave the list empty.
    std::string path = directory + "ZivraClient.ini";
    try
    {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(path, tree);
        out = tree.get<std::string>(boost::property_tree::ptree::path_type("Plugins.PluginList", '.'));
    }
    catch (const std::exception& e)
    {
        out.clear();
        KEM_LOG_INFO(PLUGINS_CAT, "Plugins not read, ini file: %s, error:%s", path.c_str(), e.what());
    }
}

std::vector<std::string> EventDistributorSplitList(const std::string& list)
{
    std::vector<std::string> names;
    size_t start = 0;
    // "a.so; b.so" gives "a.so" and "b.so". With a trailing ';', start equals the size, substr
    // gives an empty piece, and that piece is dropped.
    while (start <= list.size())
    {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        size_t first = name.find_first_not_of(" \t");
        size_t last = name.find_last_not_of(" \t");
        if (first != std::string::npos)
            names.push_back(name.substr(first, last - first + 1));
        start = end + 1;
    }
    return names;
}

bool EventDistributorIsBareName(const std::string& name)
{
    // The name is appended to the plug-in folder, so a slash could lead out of it, and a NUL would
    // cut the path short at c_str().
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string EventDistributorPluginFolder()
{
    {
        std::lock_guard<std::mutex> hold(g_folderLock);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    // In a build tree the plug-ins sit beside the program.
    char self[PATH_MAX];
    // readlink() writes no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0)
    {
        self[n] = '\0';
        std::string folder(self);
        // Keeps the slash: "/home/b/bin/app" becomes "/home/b/bin/". This folder is returned even
        // when CMakeCache.txt is found one or two levels up.
        folder.resize(folder.rfind('/') + 1);
        struct stat st;
        if (stat((folder + "CMakeCache.txt").c_str(), &st) == 0 ||
            stat((folder + "../CMakeCache.txt").c_str(), &st) == 0 ||
            stat((folder + "../../CMakeCache.txt").c_str(), &st) == 0)
            return folder;
    }
    return kDefaultFolder;
}

// An empty folder removes the override. A missing final slash is added because names are appended
// directly.
void EventDistributorSetPluginFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    g_folderOverride = folder;
    if (!g_folderOverride.empty() && g_folderOverride.back() != '/')
        g_folderOverride += '/';
}

size_t EventDistributorGetPluginCount()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_distributor ? g_distributor->entries.size() : 0;
}

extern "C" {

bool ZivraClientPlugInHooksCreate(uint32_t argument)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_distributor)
    {
        g_distributor = new EventDistributor();
        g_distributor->argument = argument;
    }
    // After a stop this lets events through again, but entries already stopped stay silent.
    g_distributor->active.store(true);
    g_haveCallback = true;
    return g_haveCallback;
}

void ZivraClientPlugInHooksSetApprover(ZivraClientPlugInApproveFunc approve, void* data)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_approve = approve;
    g_approveData = data;
}

void ZivraClientPlugInHooksLoad(const char* directory, const char* question)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    EventDistributor* d = g_distributor;
    if (!d)
        return;
    std::string list;
    getPluginList(list, directory ? directory : "");
    if (list.empty())
        return;
    // The names are replaced, while the entries LoadOne makes are added to those already held.
    // Posts from other threads wait until the whole list is done.
    d->names = EventDistributorSplitList(list);
    for (const std::string& name : d->names)
        LoadOne(d, name, question);
}

void ZivraClientPlugInHooksPostEvent(uint32_t event, ZivraVoidPtr data, ZivraUint size, ZivraVoidPtr extra)
{
    if (g_haveCallback)
        OnEvent(event, data, size, extra);
}

void ZivraClientPlugInHooksStop(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (g_distributor)
        StopEntries(g_distributor);
}

// Also true when there is nothing to destroy, so it can be called repeatedly.
bool ZivraClientPlugInHooksDestroy(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    EventDistributor* d = g_distributor;
    if (!d)
        return true;
    StopEntries(d);
    Clear(d);
    delete d;
    g_distributor = nullptr;
    g_haveCallback = false;
    return true;
}

} // extern "C"
