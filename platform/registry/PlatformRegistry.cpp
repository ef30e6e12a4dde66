/*
 * Keeps typed values under key paths that ignore case, either in this process's memory or in one
 * file that is read and rewritten whole. The operations on keys and values normalise root and
 * path, then hand a lambda to Run, which takes the locks, picks or loads the store, calls the
 * lambda and saves when it reports a change. An open batch replaces that load and save per
 * operation with one image shared by the calls inside it. The memory form is in force until a file
 * is selected. Mode, path, stores and report hook are globals used under one recursive mutex.
 */
#include "registry/PlatformRegistry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Value
{
    std::string name; // as first written
    uint32_t type;
    std::vector<uint8_t> data;
};

// A key knows nothing of its subkeys: the tree exists only in the paths, which is why MakeKey
// stores a record for each parent too.
struct Key
{
    uint32_t root;
    std::string path;                  // as first written, normalised separators
    std::map<std::string, Value> values; // by folded name
};

// Keys by "<root>\<folded path>".
typedef std::map<std::string, Key> Store;

const char kMagic[8] = {'Z', 'R', 'E', 'G', '0', '0', '1', '\n'};

std::recursive_mutex g_lock; // recursive: a batch holds it across the operations of its thread
bool g_fileMode = false;
std::string g_filePath;
Store g_memory;
PlatformRegistryReport g_report = nullptr;

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through, so
// an accented letter still differs by case.
std::string Fold(const std::string& s)
{
    std::string f(s);
    for (char& c : f)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return f;
}

// Roots 0 to 3 pass unchanged; 9, say, becomes 1. Decode refuses a root above 3, so an id must not
// be built from a raw one.
uint32_t NormRoot(uint32_t root)
{
    return root <= PlatformRegistryUsers ? root : (uint32_t)PlatformRegistryCurrentUser;
}

// Drops empty components, so "A\\B\" and "A\B" name one key.
std::string NormPath(const char* path)
{
    std::string out;
    std::string part;
    for (const char* p = path ? path : "";; ++p)
    {
        // The end of the text counts as a separator, so the last component is added by the same
        // branch before the loop stops. "\SOFTWARE\\A\" gives "SOFTWARE\A"; a null path or one of
        // separators alone gives "".
        if (*p == '\\' || *p == 0)
        {
            if (!part.empty())
            {
                if (!out.empty())
                    out += '\\';
                out += part;
                part.clear();
            }
            if (*p == 0)
                break;
        }
        else
        {
            part += *p;
        }
    }
    return out;
}

// Root 1 with "Soft\A" gives "1\soft\a". The root comes first, so equal paths under two roots stay
// two keys.
std::string KeyId(uint32_t root, const std::string& path)
{
    return std::to_string(root) + "\\" + Fold(path);
}

// ---- the file image ------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first on any machine: 0x01020304 is written as 04 03 02 01, the order Reader::Get32
    // expects.
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& s)
{
    Put32(out, (uint32_t)s.size());
    out.insert(out.end(), s.begin(), s.end());
}

// Layout: magic, key count, then per key its root, path and value count, and per value its name,
// type, size and bytes; texts carry a length and no terminator. Folded names are not written, as
// Decode rebuilds them. A change here needs the same change in Decode.
std::vector<uint8_t> Encode(const Store& store)
{
    std::vector<uint8_t> out(kMagic, kMagic + sizeof(kMagic));
    Put32(out, (uint32_t)store.size());
    for (const auto& k : store)
    {
        Put32(out, k.second.root);
        PutText(out, k.second.path);
        Put32(out, (uint32_t)k.second.values.size());
        for (const auto& v : k.second.values)
        {
            PutText(out, v.second.name);
            Put32(out, v.second.type);
            Put32(out, (uint32_t)v.second.data.size());
            out.insert(out.end(), v.second.data.begin(), v.second.data.end());
        }
    }
    return out;
}

// A cursor over the image. Each getter compares with left before it moves p, and moves both by the
// same amount, so a length field larger than the rest of the image ends in false.
struct Reader
{
    const uint8_t* p;
    size_t left;

    bool Get32(uint32_t* v)
    {
        if (left < 4)
            return false;
        *v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        p += 4;
        left -= 4;
        return true;
    }
    bool GetBytes(uint32_t n, const uint8_t** bytes)
    {
        if (n > left)
            return false;
        *bytes = p;
        p += n;
        left -= n;
        return true;
    }
    bool GetText(std::string* s, uint32_t limit)
    {
        uint32_t n;
        const uint8_t* b;
        // The length is checked against the limit and the rest of the image before the bytes are
        // looked at. A zero byte is refused because the text would end early wherever it is used
        // as a C string, as in Decode's NormPath call.
        if (!Get32(&n) || n > limit || !GetBytes(n, &b) || memchr(b, 0, n))
            return false;
        s->assign((const char*)b, n);
        return true;
    }
};

// Fills store from a whole image; false (store partly filled) when it is not well formed.
bool Decode(const uint8_t* bytes, size_t length, Store* store)
{
    // The smallest image is the 8 magic bytes and a key count of 0, 12 bytes in all: an empty
    // store.
    if (length > PLATFORM_REGISTRY_MAX_FILE_SIZE || length < sizeof(kMagic) + 4 ||
        memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
        return false;
    Reader r{bytes + sizeof(kMagic), length - sizeof(kMagic)};
    uint32_t keys;
    if (!r.Get32(&keys))
        return false;
    for (uint32_t i = 0; i < keys; ++i)
    {
        Key k;
        uint32_t count;
        // The path must already be in normal form. Lookups normalise first, so a key stored as
        // "A\\B" with a doubled separator could never be found again.
        if (!r.Get32(&k.root) || k.root > PlatformRegistryUsers || !r.GetText(&k.path, 4096) ||
            NormPath(k.path.c_str()) != k.path || !r.Get32(&count))
            return false;
        const std::string id = KeyId(k.root, k.path);
        // Two paths that differ only in case fold to one id; emplace would silently drop the
        // second, so the image is refused instead. Value names get the same check below.
        if (store->count(id))
            return false;
        for (uint32_t j = 0; j < count; ++j)
        {
            Value v;
            uint32_t size;
            const uint8_t* data;
            if (!r.GetText(&v.name, 4096) || !r.Get32(&v.type) || !r.Get32(&size) ||
                size > PLATFORM_REGISTRY_MAX_VALUE_SIZE || !r.GetBytes(size, &data))
                return false;
            v.data.assign(data, data + size);
            const std::string folded = Fold(v.name);
            if (k.values.count(folded))
                return false;
            k.values.emplace(folded, std::move(v));
        }
        store->emplace(id, std::move(k));
    }
    // Bytes left after the last value mean that counts and length disagree, which makes the image
    // damaged.
    return r.left == 0;
}

void Report(const std::string& line)
{
    if (g_report)
        g_report(line.c_str());
}

// Reads the whole file into store; a missing file is an empty store, a damaged one is
// reported and read as empty. False only when the file exists but cannot be read.
bool LoadFile(Store* store)
{
    store->clear();
    // With O_NOFOLLOW a symbolic link in the file's place makes open fail with an error other than
    // ENOENT, so it counts as unreadable and not as a missing file.
    const int fd = open(g_filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return false;
    }
    // Tested before the vector is sized, so an oversized file costs no memory. True with an empty
    // store lets the caller carry on.
    if ((uint64_t)st.st_size > PLATFORM_REGISTRY_MAX_FILE_SIZE)
    {
        close(fd);
        Report("settings file " + g_filePath + " is larger than " + std::to_string(PLATFORM_REGISTRY_MAX_FILE_SIZE) +
               " bytes; its values are ignored");
        return true;
    }
    std::vector<uint8_t> bytes((size_t)st.st_size);
    size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // An end of file before st_size bytes leaves got short, and the load fails below. Run then
        // returns an error and does not save, so the file is not replaced on the strength of a
        // partial read.
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (got != bytes.size())
        return false;
    if (!Decode(bytes.data(), bytes.size(), store))
    {
        // Decode may have stored some keys before it met the damage; none of them may show.
        store->clear();
        Report("settings file " + g_filePath + " is damaged; its values are ignored");
    }
    return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Replaces the file: a reader sees either the old or the new image, never a mix.
bool SaveFile(const Store& store)
{
    // The temporary file lies in the same folder because rename replaces a file in one step only
    // within a file system. The process id keeps the names of two processes apart.
    const std::string temp = g_filePath + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode given to open is cut by the umask and ignored for a temporary file that already
    // exists, hence fchmod. The data is synced before the rename, so the settings file's name does
    // not come to stand for bytes that never reached the disk.
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, Encode(store)) && fdatasync(fd) == 0;
    // The order of the tests matters: close runs whatever happened before, and rename only when
    // every earlier step succeeded. On failure the old settings file is still in place.
    if (close(fd) != 0 || !ok || rename(temp.c_str(), g_filePath.c_str()) != 0)
    {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Holds flock on the lock file beside the settings file for one operation.
class FileLock
{
public:
    // The lock is taken on a file of its own because SaveFile puts a new file in place of the
    // settings file. A lock on the settings file would stay with the old inode, and a process
    // opening the new one would not meet it.
    explicit FileLock(bool exclusive)
    {
        const std::string path = g_filePath + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
        {
            int r;
            // Waits until the lock is free; a signal can break the wait, which then starts again.
            do
                r = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
            while (r != 0 && errno == EINTR);
            if (r != 0)
            {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// What a change returns when the store already holds what it asked for: success, and the
// file is not written again (each write is a whole image, synced to disk).
constexpr uint32_t kUnchanged = 0xFFFFFFFFu;

// An open batch (PlatformRegistryBeginBatch): the file locked for it, its image, and whether a
// change is still to be written.
struct Batch
{
    // Counts open begins, nested ones included. It also counts in the memory form, where lock
    // stays null.
    int depth = 0;
    std::unique_ptr<FileLock> lock;
    // False when the lock or the read failed; Run then refuses each operation until the batch
    // ends.
    bool loaded = false;
    bool dirty = false;
    Store store;
};
Batch g_batch;

// Runs a read (change = false) or a change on the selected store under both locks.
template <typename F> uint32_t Run(bool change, F f)
{
    // f returns a result code or kUnchanged, which each path below turns into success, so that
    // callers never see it.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_fileMode)
    {
        const uint32_t r = f(g_memory);
        return r == kUnchanged ? (uint32_t)PLATFORM_REGISTRY_OK : r;
    }
    if (g_batch.depth > 0)
    {
        // Inside a batch: the image read at its start, written once at its end.
        if (!g_batch.lock || !g_batch.lock->Held())
            return PLATFORM_REGISTRY_ACCESS_DENIED;
        if (!g_batch.loaded)
            return PLATFORM_REGISTRY_IO_ERROR;
        const uint32_t r = f(g_batch.store);
        if (r == kUnchanged)
            return PLATFORM_REGISTRY_OK;
        if (change && r == PLATFORM_REGISTRY_OK)
            g_batch.dirty = true;
        return r;
    }
    // A change holds the exclusive lock from before the load until after the save. With a shared
    // lock, or one taken later, two processes could load the same image and the second save would
    // undo the first.
    FileLock lock(change);
    if (!lock.Held())
        return PLATFORM_REGISTRY_ACCESS_DENIED;
    Store store;
    if (!LoadFile(&store))
        return PLATFORM_REGISTRY_IO_ERROR;
    const uint32_t r = f(store);
    if (r == kUnchanged)
        return PLATFORM_REGISTRY_OK;
    // The store is local, so after a failed save the change is gone and the next operation reads
    // the old file.
    if (change && r == PLATFORM_REGISTRY_OK && !SaveFile(store))
        return PLATFORM_REGISTRY_IO_ERROR;
    return r;
}

// Finds or makes the key with every parent.
Key& MakeKey(Store& store, uint32_t root, const std::string& path)
{
    std::string prefix;
    size_t start = 0;
    Key* last = nullptr;
    for (;;)
    {
        // For "SOFTWARE\A\B" the prefixes are "SOFTWARE", "SOFTWARE\A" and the whole path, where
        // end is npos and substr takes everything. A key already there keeps its spelling. The
        // reference returned stays valid while others are added, since map nodes do not move.
        const size_t end = path.find('\\', start);
        prefix = path.substr(0, end);
        auto it = store.find(KeyId(root, prefix));
        if (it == store.end())
            it = store.emplace(KeyId(root, prefix), Key{root, prefix, {}}).first;
        last = &it->second;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return *last;
}

// Whether the key and every parent of it are in the store already.
bool HasKeyChain(const Store& store, uint32_t root, const std::string& path)
{
    // Finding the key alone is not enough: Decode accepts an image that holds a key without its
    // parents, and a change must then still add them.
    for (size_t end = path.find('\\');; end = path.find('\\', end + 1))
    {
        if (!store.count(KeyId(root, path.substr(0, end))))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

} // namespace

void PlatformRegistryBeginBatch()
{
    // The mutex stays locked after the return, so begin and end belong to one thread, and each
    // begin needs its end even if the file could not be locked. Begin reports nothing; the
    // operations inside return the error.
    g_lock.lock(); // held until the matching end
    if (g_batch.depth++ > 0 || !g_fileMode)
        return;
    g_batch.lock = std::make_unique<FileLock>(true);
    g_batch.dirty = false;
    g_batch.loaded = g_batch.lock->Held() && LoadFile(&g_batch.store);
}

uint32_t PlatformRegistryEndBatch()
{
    // Another thread's batch is waited for like any operation; then there is none to end.
    std::unique_lock<std::recursive_mutex> guard(g_lock);
    if (g_batch.depth == 0)
        return PLATFORM_REGISTRY_INVALID_PARAMETER;
    uint32_t r = PLATFORM_REGISTRY_OK;
    // Only the outermost end gets past this test, and only in the file form, as the memory form
    // took no file lock.
    if (--g_batch.depth == 0 && g_batch.lock)
    {
        if (g_batch.dirty && !SaveFile(g_batch.store))
            r = PLATFORM_REGISTRY_IO_ERROR;
        // Released after the save, so that the next process to get the lock loads the new image.
        g_batch.lock.reset();
        g_batch.loaded = g_batch.dirty = false;
        g_batch.store.clear();
    }
    // Gives back the hold taken by the matching begin; guard gives back its own on return.
    g_lock.unlock();
    return r;
}

void PlatformRegistryUseMemory()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_fileMode = false;
    g_filePath.clear();
    g_memory.clear();
}

namespace
{
std::string ConfigFolder()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    std::string folder;
    if (xdg && xdg[0] == '/')
        folder = xdg;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    // Makes the last folder of the path only; missing parents are not created.
    if (!folder.empty())
        mkdir(folder.c_str(), 0700); // an existing folder is fine; a failure shows at first use
    return folder;
}
} // namespace

bool PlatformRegistryGetConfigFolder(char* buffer, size_t size)
{
    const std::string folder = ConfigFolder();
    // A length equal to size is refused too, since the terminator needs a byte: 10 characters need
    // a buffer of 11.
    if (folder.empty() || !buffer || folder.size() >= size)
        return false;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

bool PlatformRegistryUseFile(const char* registryPath)
{
    const std::string folder = ConfigFolder();
    if (folder.empty())
        return false;
    // "SOFTWARE\Maker\Product/..\" becomes "SOFTWARE.Maker.Product___": separators turn into dots,
    // while the slash and dots of the text itself turn into underscores. No slash survives, so the
    // file lies directly in the config folder.
    std::string name = NormPath(registryPath);
    if (name.empty())
        return false;
    for (char& c : name)
    {
        if (c == '\\')
            c = '.';
        else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                   c == '-' || c == '_'))
            c = '_';
    }
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Nothing is opened here; a file that cannot be locked or read shows in the first operation.
    g_fileMode = true;
    g_filePath = folder + "/" + name + ".registry";
    g_memory.clear();
    return true;
}

// Returns the full length even when the copy was cut, so a result of size or more tells the caller
// that text is missing.
size_t PlatformRegistryGetFilePath(char* buffer, size_t size)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (buffer && size)
    {
        const size_t n = g_filePath.size() < size ? g_filePath.size() : size - 1;
        memcpy(buffer, g_filePath.data(), n);
        buffer[n] = 0;
    }
    return g_filePath.size();
}

void PlatformRegistrySetReport(PlatformRegistryReport report)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_report = report;
}

uint32_t PlatformRegistryCreateKey(uint32_t root, const char* path)
{
    const std::string p = NormPath(path);
    root = NormRoot(root);
    return Run(true, [&](Store& store) {
        if (HasKeyChain(store, root, p))
            return kUnchanged;
        MakeKey(store, root, p);
        return (uint32_t)PLATFORM_REGISTRY_OK;
    });
}

uint32_t PlatformRegistryOpenKey(uint32_t root, const char* path)
{
    const std::string id = KeyId(NormRoot(root), NormPath(path));
    return Run(false, [&](Store& store) {
        return store.count(id) ? (uint32_t)PLATFORM_REGISTRY_OK : (uint32_t)PLATFORM_REGISTRY_NOT_FOUND;
    });
}

uint32_t PlatformRegistrySetValue(uint32_t root, const char* path, const char* name, uint32_t type, const void* data,
                                  uint32_t size)
{
    if (!name || (size && !data) || size > PLATFORM_REGISTRY_MAX_VALUE_SIZE)
        return PLATFORM_REGISTRY_INVALID_PARAMETER;
    const std::string p = NormPath(path);
    root = NormRoot(root);
    return Run(true, [&](Store& store) {
        const std::string folded = Fold(name);
        const auto existing = store.find(KeyId(root, p));
        // The parents are checked as well as the value, so an equal value under an incomplete
        // chain still goes on to MakeKey.
        if (existing != store.end() && HasKeyChain(store, root, p))
        {
            const auto same = existing->second.values.find(folded);
            if (same != existing->second.values.end() && same->second.type == type &&
                same->second.data.size() == size && (size == 0 || memcmp(same->second.data.data(), data, size) == 0))
                return kUnchanged;
        }
        Key& k = MakeKey(store, root, p);
        // A value that exists keeps the name it was first given; only type and bytes are replaced.
        auto it = k.values.find(folded);
        if (it == k.values.end())
            it = k.values.emplace(folded, Value{name, type, {}}).first;
        it->second.type = type;
        it->second.data.assign((const uint8_t*)data, (const uint8_t*)data + size);
        return (uint32_t)PLATFORM_REGISTRY_OK;
    });
}

uint32_t PlatformRegistryQueryValue(uint32_t root, const char* path, const char* name, uint32_t* type, void* data,
                                    uint32_t* size)
{
    if (!name || (data && !size))
        return PLATFORM_REGISTRY_INVALID_PARAMETER;
    const std::string id = KeyId(NormRoot(root), NormPath(path));
    return Run(false, [&](Store& store) {
        auto k = store.find(id);
        if (k == store.end())
            return (uint32_t)PLATFORM_REGISTRY_NOT_FOUND;
        auto v = k->second.values.find(Fold(name));
        if (v == k->second.values.end())
            return (uint32_t)PLATFORM_REGISTRY_NOT_FOUND;
        const uint32_t have = (uint32_t)v->second.data.size();
        if (type)
            *type = v->second.type;
        uint32_t r = PLATFORM_REGISTRY_OK;
        if (data)
        {
            if (*size < have)
                r = PLATFORM_REGISTRY_MORE_DATA;
            else if (have)
                memcpy(data, v->second.data.data(), have);
        }
        // Set after the comparison above, which needs the caller's capacity. A 3-byte value read
        // with *size 2 gives MORE_DATA and *size 3, enough to retry with a larger buffer.
        if (size)
            *size = have;
        return r;
    });
}

uint32_t PlatformRegistryEnumValues(uint32_t root, const char* path, std::vector<PlatformRegistryValue>* values)
{
    if (!values)
        return PLATFORM_REGISTRY_INVALID_PARAMETER;
    // Emptied before the lookup, so the list is also empty when the key is missing or the store
    // cannot be read.
    values->clear();
    const std::string id = KeyId(NormRoot(root), NormPath(path));
    return Run(false, [&](Store& store) {
        auto k = store.find(id);
        if (k == store.end())
            return (uint32_t)PLATFORM_REGISTRY_NOT_FOUND;
        for (const auto& entry : k->second.values)
            values->push_back({entry.second.name, entry.second.type, entry.second.data});
        return (uint32_t)PLATFORM_REGISTRY_OK;
    });
}

uint32_t PlatformRegistryDeleteValue(uint32_t root, const char* path, const char* name)
{
    if (!name)
        return PLATFORM_REGISTRY_INVALID_PARAMETER;
    const std::string id = KeyId(NormRoot(root), NormPath(path));
    return Run(true, [&](Store& store) {
        auto k = store.find(id);
        // erase returns the number removed, 0 or 1. The key itself stays, even without values.
        if (k == store.end() || !k->second.values.erase(Fold(name)))
            return (uint32_t)PLATFORM_REGISTRY_NOT_FOUND;
        return (uint32_t)PLATFORM_REGISTRY_OK;
    });
}

bool PlatformRegistryCheckImage(const uint8_t* bytes, size_t length)
{
    Store store;
    // Works on a store of its own and touches no global, so it takes no lock and sends no report.
    return bytes && Decode(bytes, length, &store);
}
