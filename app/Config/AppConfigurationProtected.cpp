/*
 * Keeps the secret text slots of an AppConfiguration record and stores them as one enciphered
 * registry value. A setter changes one slot in memory, then the whole block is copied, enciphered
 * and stored; loading runs the same cipher backwards into the record. The key comes from a
 * process-wide identity that is read from files once and cached under its own lock, taken while
 * the record's mutex is already held, so code holding the identity lock must not ask for a
 * record's mutex. Loading has to come before the first setter, because a setter stores every slot
 * and would replace the stored ones with zeros.
 */
#include "app/Config/AppConfigurationProtected.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Os/KemHmacSha1.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationStorage.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "random/PlatformRandom.h"
#include "registry/PlatformRegistry.h"

// The level is tested first, so the arguments are not evaluated for an unwanted line. Being a
// single expression, it can stand as an unbraced branch before an else, as SetBinaryField uses it.
#define APP_PROTECTED_LOG(level, function, ...)                                                                        \
    (KemLogMayWant((level), AppLogCategory())                                                                          \
         ? KemLog((level), AppLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)                              \
         : (void)0)

namespace
{

const char* const kValueName = "Protected Zone";
const uint32_t kSecretSize = 32;

// What BuildKey needs, cached after the first successful LoadIdentity. The text is a 20-byte MAC
// in hexadecimal, 40 characters and a terminator.
struct Identity
{
    bool valid = false;
    char text[41];         // 40 hexadecimal characters
    // The first 8 of the second MAC's 20 bytes; they serve as the IV.
    uint8_t companion[8];
};

// Guards g_identity and g_machineIdPath. BuildKey holds it across LoadIdentity, so two threads of
// this process never create the secret file at the same time.
std::mutex g_identityLock;
Identity g_identity;
std::string g_machineIdPath = "/etc/machine-id";
// One-shot: an encipherment that has its key takes the flag and clears it; deciphering leaves it
// set.
std::atomic<bool> g_failNextEncryption{false};

// Reads up to size bytes of a regular file; -1 when it cannot be opened or read.
ssize_t ReadSmallFile(const char* path, uint8_t* out, size_t size)
{
    // With O_NOFOLLOW a symbolic link as the last path component makes the open fail, which counts
    // as unreadable.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    ssize_t total = 0;
    for (;;)
    {
        // One read may return less than asked, so it repeats until size bytes or the end of the
        // file. An error other than EINTR also ends the loop with the bytes read so far, so
        // callers must check the count.
        const ssize_t n = read(fd, out + total, size - (size_t)total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
        if ((size_t)total == size)
            break;
    }
    close(fd);
    return total;
}

// This user's secret: read from the identity file beside the settings, made once (0600)
// from strong random bytes when missing.
bool UserSecret(uint8_t secret[kSecretSize])
{
    char folder[4096];
    if (!PlatformRegistryGetConfigFolder(folder, sizeof(folder)))
        return false;
    const std::string path = std::string(folder) + "/zivra-desktop.identity";
    if (ReadSmallFile(path.c_str(), secret, kSecretSize) == (ssize_t)kSecretSize)
        return true;
    // The process id keeps two processes from writing the same temporary file. The final name
    // appears only through link(), so no reader sees a half-written secret.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // fchmod sets the mode whatever the umask or an existing temporary file had. fsync comes
    // before the link so that the final name does not refer to bytes still unwritten.
    bool ok = PlatformRandomGetBytes(secret, kSecretSize) && fchmod(fd, 0600) == 0 &&
              write(fd, secret, kSecretSize) == (ssize_t)kSecretSize && fsync(fd) == 0;
    // close() stands first so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    // Another process may have made the file meanwhile: its secret wins.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    unlink(temp.c_str());
    // Reads back through the final name instead of keeping the bytes just made: when another
    // process won the race, both must derive their key from the same secret. An existing file
    // shorter than 32 bytes is not replaced, and the result is false.
    return ok && ReadSmallFile(path.c_str(), secret, kSecretSize) == (ssize_t)kSecretSize;
}

// HMAC-SHA1 over the label followed directly by the data. Different labels yield unrelated results
// from the same secret and machine bytes. The key must hold kSecretSize bytes.
bool Mac(const uint8_t* key, const char* label, const uint8_t* data, size_t length, uint8_t out[20])
{
    KemHmacSha1 mac;
    if (!KemHmacSha1Construct(&mac, key, kSecretSize))
        return false;
    const bool ok = KemHmacSha1Update(&mac, label, strlen(label)) && KemHmacSha1Update(&mac, data, length) &&
                    KemHmacSha1Final(&mac, out, 20);
    KemHmacSha1Destruct(&mac);
    return ok;
}

// The caller holds g_identityLock. The identity is filled in and marked valid only when both MACs
// succeeded, so a failure is not cached and the next call tries again.
bool LoadIdentity(Identity* identity)
{
    uint8_t machine[64];
    const ssize_t n = ReadSmallFile(g_machineIdPath.c_str(), machine, sizeof(machine));
    // The bytes enter the MAC as read, up to 64 of them, so a trailing newline counts: 32 digits
    // and a newline give n = 33.
    if (n < 32)
        return false;
    uint8_t secret[kSecretSize];
    uint8_t text[20], companion[20];
    bool ok = UserSecret(secret) && Mac(secret, "id", machine, (size_t)n, text) &&
              Mac(secret, "iv", machine, (size_t)n, companion);
    if (ok)
    {
        static const char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 20; ++i)
        {
            // High half first: the byte 0x3f becomes "3" and then "f".
            identity->text[2 * i] = kHex[text[i] >> 4];
            identity->text[2 * i + 1] = kHex[text[i] & 15];
        }
        identity->text[40] = 0;
        memcpy(identity->companion, companion, 8);
        identity->valid = true;
    }
    KemMemoryWipe(secret, sizeof(secret));
    KemMemoryWipe(text, sizeof(text));
    KemMemoryWipe(companion, sizeof(companion));
    return ok;
}

// Derives key and IV from the cached identity, loading it if needed; on failure neither output is
// written. The result must stay the same for the same identity, since changing any step makes
// blocks already stored undecipherable.
bool BuildKey(uint8_t key[24], uint8_t iv[8])
{
    std::lock_guard<std::mutex> guard(g_identityLock);
    if (!g_identity.valid && !LoadIdentity(&g_identity))
        return false;
    uint8_t first[8], second[8], multiplier;
    AppLogicServicesGetCipherConstants(first, second, &multiplier);
    for (int i = 0; i < 24; ++i)
    {
        // The key uses characters 31 down to 8 of the text. For i = 3 that is text[28], first[9 %
        // 8 = 1], an addend of 4 and second[7], as -9 % 8 is -1 in C++ and adding 8 makes it a
        // valid index. The casts keep each result modulo 256.
        const uint8_t c = (uint8_t)g_identity.text[31 - i];
        const uint8_t mixed = (uint8_t)(((uint8_t)(first[(3 * i) % 8] ^ c) + (i + 1)) * multiplier);
        key[i] = (uint8_t)(mixed ^ second[((-3 * i) % 8 + 8) % 8]);
    }
    memcpy(iv, g_identity.companion, 8);
    return true;
}

// Works for slots up to 1024 bytes, the size of the local copy. The forced zero in the last byte
// bounds the text even if the loaded block has no terminator there.
uint32_t CopySlot(AppConfiguration* record, uint32_t offset, uint32_t size, char* buffer, uint32_t bufferSize)
{
    KemMutexLock(&record->mutex);
    char slot[1024];
    memcpy(slot, record->protectedZone + offset, size);
    slot[size - 1] = 0;
    const uint32_t length = (uint32_t)KemCStrLCopy(buffer, slot, buffer ? bufferSize : 0);
    KemMemoryWipe(slot, sizeof(slot));
    KemMutexUnlock(&record->mutex);
    return length;
}

// Stores the whole block enciphered; false (nothing stored) when it cannot be.
bool SetBinaryField(AppConfiguration* record)
{
    // The caller holds the record's mutex. Enciphering happens in place, so it works on a copy and
    // the record stays clear. The 15,904 bytes are a multiple of 8, so padding adds a full block
    // of 8, which the extra room takes.
    const uint32_t size = APP_CONFIGURATION_PROTECTED_SIZE;
    const uint32_t room = size + 32;
    uint8_t* buffer = static_cast<uint8_t*>(KemAllocatorAllocate(record->allocator, room));
    if (!buffer)
    {
        APP_PROTECTED_LOG(KemLogLevelError, "SetBinaryField", "KemAllocatorAllocate() returned error!");
        return false;
    }
    memset(buffer, 0, room);
    memcpy(buffer, record->protectedZone, size);
    uint32_t length = size;
    const int code = AppConfigurationCryptBinary(buffer, &length, 1, record->allocator);
    bool ok = false;
    if (code != 0)
        APP_PROTECTED_LOG(KemLogLevelError, "SetBinaryField", "AppConfigurationSetValueWithLength_() returned error = %i",
                          code);
    else if (!(ok = AppConfigurationSetValueWithLength_(kValueName, AppConfigurationKindBinary, buffer, length,
                                                         record->allocator)))
        APP_PROTECTED_LOG(KemLogLevelError, "SetBinaryField", "AppConfigurationSetValueWithLength_() returned error!");
    // After a failed encipherment the copy still holds clear text, so it is wiped on every path.
    KemMemoryWipe(buffer, room);
    KemAllocatorDeallocate(record->allocator, buffer, room);
    return ok;
}

// Copies text into the slot and stores the block; on failure the slot is put back.
bool SetSlot(AppConfiguration* record, uint32_t offset, uint32_t size, const char* text, const char* function)
{
    KemMutexLock(&record->mutex);
    // Holds the largest slot, 1024 bytes; a bigger slot would need a bigger array here and in
    // CopySlot.
    char previous[1024];
    memcpy(previous, record->protectedZone + offset, size);
    // Clears the whole slot first, so that the end of a longer old text is not stored behind the
    // new one. A null text empties the slot.
    memset(record->protectedZone + offset, 0, size);
    KemCStrLCopy(reinterpret_cast<char*>(record->protectedZone + offset), text ? text : "", size);
    const bool ok = SetBinaryField(record);
    if (!ok)
    {
        memcpy(record->protectedZone + offset, previous, size);
        APP_PROTECTED_LOG(KemLogLevelError, function, "SetBinaryField() returned error!");
    }
    KemMemoryWipe(previous, sizeof(previous));
    KemMutexUnlock(&record->mutex);
    return ok;
}

} // namespace

// The cipher writes to a separate work area, copied back only on success, so a failed deciphering
// leaves buffer and length as they were. Enciphering overwrites the first and last 16 bytes of
// buffer with check words, so no text may lie there.
int AppConfigurationCryptBinary(uint8_t* buffer, uint32_t* length, int direction, KemAllocator* allocator)
{
    // The upper limit keeps length + 32 from wrapping and the later cast to int from turning
    // negative.
    if (!buffer || !length || !allocator || *length > 0x7FFFFFF0u)
        return 2;
    const uint32_t room = *length + 32;
    uint8_t* work = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, room));
    if (!work)
        return 5;
    uint8_t key[24], iv[8];
    int code = 0;
    EVP_CIPHER_CTX* ctx = nullptr;
    int out1 = 0, out2 = 0;
    if (!BuildKey(key, iv))
        code = 1;
    else if (direction && g_failNextEncryption.exchange(false))
        code = 2;
    else if (!(ctx = EVP_CIPHER_CTX_new()) ||
             EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, nullptr, nullptr, direction ? 1 : 0) != 1 ||
             EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, direction ? 1 : 0) != 1)
        code = 2;
    // The IV is fixed per identity, so the random head is also what makes two stores of the same
    // text differ: in CBC each block depends on those before it.
    if (code == 0 && direction)
    {
        // Check words: equal head and tail, fresh at every store.
        if (*length < 16 || !PlatformRandomGetBytes(buffer, 16))
            code = 2;
        else
            memcpy(buffer + *length - 16, buffer, 16);
    }
    if (code == 0 && EVP_CipherUpdate(ctx, work, &out1, buffer, (int)*length) != 1)
        code = 2;
    // Enciphering adds the padding here: 15,904 bytes from the update and 8 more. Deciphering
    // checks and removes it, which usually fails under a wrong key.
    if (code == 0 && EVP_CipherFinal_ex(ctx, work + out1, &out2) != 1)
        code = 3;
    if (code == 0)
    {
        const uint32_t produced = (uint32_t)(out1 + out2);
        // Padding can look right by chance under a wrong key; comparing head and tail catches
        // that. The length test comes first so that the comparison does not start before work.
        if (!direction && (produced < 16 || memcmp(work, work + produced - 16, 16) != 0))
            code = 4;
        else
        {
            memcpy(buffer, work, produced);
            *length = produced;
        }
    }
    if (ctx)
        EVP_CIPHER_CTX_free(ctx);
    KemMemoryWipe(key, sizeof(key));
    KemMemoryWipe(iv, sizeof(iv));
    // After deciphering, this area holds the clear block.
    KemMemoryWipe(work, room);
    KemAllocatorDeallocate(allocator, work, room);
    return code;
}

bool AppConfigurationLoadProtectedZone(AppConfiguration* record)
{
    static const char* const kFunction = "QueryOrClearBinaryField";
    const uint32_t size = APP_CONFIGURATION_PROTECTED_SIZE;
    KemMutexLock(&record->mutex);
    const uint32_t room = size + 32;
    uint8_t* buffer = static_cast<uint8_t*>(KemAllocatorAllocate(record->allocator, room));
    // Starts true, so a path must clear it explicitly to keep the stored value. Out of memory, an
    // empty value and a successful load do so; other failures, a missing identity among them, end
    // in the reset.
    bool reset = true;
    bool loaded = true;
    if (!buffer)
    {
        // Out of memory says nothing about the stored block: keep it.
        APP_PROTECTED_LOG(KemLogLevelError, kFunction, "KemAllocatorAllocate() returned error!");
        reset = false;
        loaded = false;
    }
    else
    {
        memset(buffer, 0, room);
        // Goes in as the capacity, 15,936 bytes, and comes back as the length of the stored value.
        uint32_t length = room;
        if (!AppConfigurationQueryValueWithLength_(kValueName, AppConfigurationKindBinary, buffer, &length,
                                                   record->allocator))
            APP_PROTECTED_LOG(KemLogLevelWarning, kFunction,
                              "AppConfigurationQueryValueWithLength_() returned KEM_FALSE for %s", kValueName);
        else if (length == 0)
            reset = false; // nothing protected yet
        else
        {
            int code = AppConfigurationCryptBinary(buffer, &length, 0, record->allocator);
            // The buffer is larger than the record's block, so a longer result would overrun
            // protectedZone in the copy below. Code 11 only steers it into the general failure
            // branch.
            if (code == 0 && length > size)
            {
                APP_PROTECTED_LOG(KemLogLevelError, kFunction, "Cryptography error - buffer size %i smaller than decrypted %i",
                                  (int)size, (int)length);
                code = 11;
            }
            if (code == 5)
            {
                APP_PROTECTED_LOG(KemLogLevelError, kFunction, "Cryptography error = %i (out of memory)", code);
                reset = false;
                loaded = false;
            }
            else if (code != 0)
                APP_PROTECTED_LOG(KemLogLevelError, kFunction, "Cryptography error = %i", code);
            else
            {
                memcpy(record->protectedZone, buffer, length);
                // The check words are no text: they never show in the last domain slot.
                memset(record->protectedZone, 0, 16);
                memset(record->protectedZone + APP_PROTECTED_TAIL, 0, 16);
                reset = false;
            }
        }
        KemMemoryWipe(buffer, room);
        KemAllocatorDeallocate(record->allocator, buffer, room);
    }
    if (reset)
        AppConfigurationSetValueWithLength_(kValueName, AppConfigurationKindBinary, nullptr, 0, record->allocator);
    KemMutexUnlock(&record->mutex);
    return loaded;
}

// Expands to one getter and one setter per slot; __func__ puts the expanded setter's own name into
// the log line.
#define APP_PROTECTED_SLOT(Stem, offset, size)                                                                         \
    uint32_t AppConfigurationGet##Stem(AppConfiguration* record, char* buffer, uint32_t bufferSize)                    \
    {                                                                                                                  \
        return CopySlot(record, offset, size, buffer, bufferSize);                                                     \
    }                                                                                                                  \
    bool AppConfigurationSet##Stem(AppConfiguration* record, const char* text)                                         \
    {                                                                                                                  \
        return SetSlot(record, offset, size, text, __func__);                                                          \
    }
// Each size must agree with the offsets in the header: the password takes 16 to 271 and the next
// slot starts at 272. The passphrase ends at 2079, just before the external token at 2080.
APP_PROTECTED_SLOT(Password, APP_PROTECTED_PASSWORD, 256)
APP_PROTECTED_SLOT(WebProxyPassword, APP_PROTECTED_WEB_PROXY_PASSWORD, 256)
APP_PROTECTED_SLOT(AuthToken, APP_PROTECTED_AUTH_TOKEN, 256)
APP_PROTECTED_SLOT(Passphrase, APP_PROTECTED_PASSPHRASE, 1024)
APP_PROTECTED_SLOT(ExternalAccessToken, APP_PROTECTED_EXTERNAL_ACCESS_TOKEN, 1024)

uint32_t AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration* record, uint32_t index, char* buffer,
                                                      uint32_t size)
{
    if (index >= APP_PROTECTED_DOMAIN_COUNT)
        return (uint32_t)KemCStrLCopy(buffer, "", buffer ? size : 0);
    // The last slot starts at 3104 + 49 * 256 = 15,648, and the check words start at 15,888, 240
    // bytes later. Reading 240 bytes, terminator included, stops just short of them.
    const uint32_t slot = index == APP_PROTECTED_DOMAIN_COUNT - 1 ? APP_PROTECTED_LAST_DOMAIN_MAX + 1
                                                                   : APP_PROTECTED_DOMAIN_SIZE;
    return CopySlot(record, APP_PROTECTED_DOMAINS + index * APP_PROTECTED_DOMAIN_SIZE, slot, buffer, size);
}

bool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration* record, const char* text, uint32_t index)
{
    static const char* const kFunction = "AppConfigurationSetApprovedDomainNamesListAt";
    if (index >= APP_PROTECTED_DOMAIN_COUNT)
    {
        APP_PROTECTED_LOG(KemLogLevelError, kFunction, "Approved domain index %u is not below %u", index,
                          (unsigned)APP_PROTECTED_DOMAIN_COUNT);
        return false;
    }
    // A longer text would reach the bytes that each store overwrites with check words, so it is
    // refused here, while the other slots cut theirs to 255 characters.
    if (index == APP_PROTECTED_DOMAIN_COUNT - 1 && text && strlen(text) > APP_PROTECTED_LAST_DOMAIN_MAX)
    {
        APP_PROTECTED_LOG(KemLogLevelError, kFunction, "Approved domain of %zu characters refused for the last slot (at most %u)",
                          strlen(text), (unsigned)APP_PROTECTED_LAST_DOMAIN_MAX);
        return false;
    }
    return SetSlot(record, APP_PROTECTED_DOMAINS + index * APP_PROTECTED_DOMAIN_SIZE, APP_PROTECTED_DOMAIN_SIZE, text,
                   kFunction);
}

// Stops at the first slot whose first byte is zero: with slots 0, 1 and 3 filled the count is 2,
// so entries behind a gap are not counted.
uint32_t AppConfigurationGetApprovedDomainCount(AppConfiguration* record)
{
    KemMutexLock(&record->mutex);
    uint32_t n = 0;
    while (n < APP_PROTECTED_DOMAIN_COUNT && record->protectedZone[APP_PROTECTED_DOMAINS + n * APP_PROTECTED_DOMAIN_SIZE])
        ++n;
    KemMutexUnlock(&record->mutex);
    return n;
}

void AppConfigurationSetMachineIdPath(const char* path)
{
    std::lock_guard<std::mutex> guard(g_identityLock);
    g_machineIdPath = path ? path : "/etc/machine-id";
    // Drops the cached identity, which belonged to the former path; the next BuildKey loads it
    // again.
    g_identity = Identity();
}

void AppConfigurationResetIdentity()
{
    std::lock_guard<std::mutex> guard(g_identityLock);
    KemMemoryWipe(&g_identity, sizeof(g_identity));
    g_identity = Identity();
}

// Hands out the key in the clear, so wiping it is up to the caller.
bool AppConfigurationGetCipherKey(uint8_t key[24], uint8_t iv[8])
{
    return BuildKey(key, iv);
}

// Lets a test reach the rollback in SetSlot: the next encipherment returns 2 before any cipher
// context is made.
void AppConfigurationFailNextEncryption()
{
    g_failNextEncryption = true;
}
