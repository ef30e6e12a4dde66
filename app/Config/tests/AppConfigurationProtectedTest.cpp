/*
 * Checks how secrets are kept in the single encrypted registry value "Protected Zone": its layout,
 * its check words, the limits of its slots and what becomes of it when something fails. The tests
 * go through the public setters and getters, then look at the raw stored bytes, and in one case
 * let the openssl tool decrypt them independently. The fixture supplies the folder, machine
 * identity and counting allocator. A configuration is often destructed and constructed again on
 * the same variable, which forces the values to come from storage instead of memory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "AppConfigurationTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

using kem_test::KemLogCapture;
using namespace app_config_test;

namespace
{

// Two lower-case digits a byte, the form openssl takes for -K and -iv; b has room for them and the
// terminator.
std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i)
    {
        snprintf(b, sizeof(b), "%02x", bytes[i]);
        s += b;
    }
    return s;
}

// What openssl's own tool makes of the stored block under the key and IV in use.
std::string OpensslDecrypt(const std::vector<uint8_t>& cipher, const std::string& folder)
{
    // Three-key triple DES takes 24 key bytes and an 8-byte IV. Both are asked from the
    // configuration, so this must run while the identity that encrypted the block is still in use.
    uint8_t key[24], iv[8];
    EXPECT_TRUE(AppConfigurationGetCipherKey(key, iv));
    const std::string in = folder + "/zone.bin";
    FILE* f = fopen(in.c_str(), "wb");
    fwrite(cipher.data(), 1, cipher.size(), f);
    fclose(f);
    return CommandOutput("openssl enc -d -des-ede3-cbc -K " + Hex(key, 24) + " -iv " + Hex(iv, 8) + " -in " + in +
                         " 2>/dev/null");
}

// The buffer is larger than the longest text expected here (1,023 characters), so a shortened
// result comes from the stored slot and not from this helper.
std::string Get(uint32_t (*get)(AppConfiguration*, char*, uint32_t), AppConfiguration* c)
{
    char buffer[1100];
    get(c, buffer, sizeof(buffer));
    return buffer;
}

// A slot holds at most 255 characters, so 300 bytes never cut a domain.
std::string Domain(AppConfiguration* c, uint32_t i)
{
    char buffer[300];
    AppConfigurationGetApprovedDomainNamesListAt(c, i, buffer, sizeof(buffer));
    return buffer;
}

using AppConfigurationProtectedTest = ConfigurationTest;

TEST_F(AppConfigurationProtectedTest, StoredBlockIsWhatOpensslDecipheresWithTheSlotsInPlace)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    // A fresh configuration has no stored block and gives an empty password instead of failing.
    EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "");
    ASSERT_TRUE(AppConfigurationSetPassword(&c, "s3cret-password"));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&c, "token-value"));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, "example.org", 0));
    const std::vector<uint8_t> stored = Raw(kCurrent, "Protected Zone");
    // The plain block is 15,904 bytes, a multiple of the 8-byte cipher block, so padding adds one
    // whole block: 15,904 + 8 = 15,912. openssl strips it again on decryption.
    ASSERT_EQ(stored.size(), 15912u);
    EXPECT_EQ(std::string(stored.begin(), stored.end()).find("s3cret"), std::string::npos);
    const std::string plain = OpensslDecrypt(stored, folder_);
    ASSERT_EQ(plain.size(), 15904u);
    // The same 16 check bytes open and close the plain block (15,888 + 16 = 15,904). A wrong key
    // or a damaged start makes the two copies differ, which is how a bad block is recognised.
    EXPECT_EQ(plain.substr(0, 16), plain.substr(15888, 16));
    // These offsets are the stored format. Moving a slot would make blocks already on users' disks
    // unreadable, even if setters and getters still agreed with each other.
    EXPECT_STREQ(plain.c_str() + 16, "s3cret-password");
    EXPECT_STREQ(plain.c_str() + 800, "token-value");
    EXPECT_STREQ(plain.c_str() + 3104, "example.org");
    // Each store has fresh check words.
    ASSERT_TRUE(AppConfigurationSetPassword(&c, "s3cret-password"));
    EXPECT_NE(Raw(kCurrent, "Protected Zone"), stored);
    // The key file of the user is private.
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/user/zivra-desktop.identity").c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationProtectedTest, PasswordSetInOneProcessIsReadInAnother)
{
    const std::string file = UseFile();
    // A failed expectation in a forked child would not reach the parent's test result, so the
    // child reports through its exit code. The && chain stops at the first step that fails.
    const int status = KemPeerRunForked([](std::string*) {
        AppConfigurationResetIdentity();
        AppConfiguration c;
        const bool ok = AppConfigurationConstruct(&c, "", KemAllocatorGetDefault()) &&
                        AppConfigurationSetPassword(&c, "from-the-child") &&
                        AppConfigurationSetPassphrase(&c, std::string(2000, 'p').c_str());
        return ok ? 0 : 1;
    });
    // WEXITSTATUS has a meaning only after WIFEXITED, so the order of the conditions matters; a
    // child killed by a signal fails here too.
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    AppConfigurationResetIdentity();
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "from-the-child");
    // The child stored 2,000 characters and 1,023 come back: an overlong passphrase is cut to its
    // slot, and the setter still reports success.
    EXPECT_EQ(Get(AppConfigurationGetPassphrase, &c), std::string(1023, 'p'));
    AppConfigurationDestruct(&c);
}

// Secrets an older version kept in clear (in the older layout or in the current one) move into
// the protected zone at the first construction and stay on disk only as empty values; a value
// already protected is the newer one and is kept.
TEST_F(AppConfigurationProtectedTest, OlderClearSecretsMoveIntoTheProtectedZoneAtTheFirstStart)
{
    // One row for each secret: its registry value name in clear, its accessors and the distinct
    // text planted for it, so a mix-up of slots would show.
    struct Secret
    {
        const char* name;
        uint32_t (*get)(AppConfiguration*, char*, uint32_t);
        bool (*set)(AppConfiguration*, const char*);
        const char* value;
    };
    const Secret secrets[] = {
        {"Password", AppConfigurationGetPassword, AppConfigurationSetPassword, "old-password-1"},
        {"Authentication Token", AppConfigurationGetAuthToken, AppConfigurationSetAuthToken, "old-token-2"},
        {"Web Proxy Password", AppConfigurationGetWebProxyPassword, AppConfigurationSetWebProxyPassword,
         "old-proxy-password-3"},
        {"Passphrase2", AppConfigurationGetPassphrase, AppConfigurationSetPassphrase, "old-passphrase-4"},
        {"External Access Token", AppConfigurationGetExternalAccessToken, AppConfigurationSetExternalAccessToken,
         "old-access-token-5"},
    };
    // Puts a zero byte after each character, which is UTF-16LE for ASCII only. Registry texts lie
    // in the file in that form, so a search for the plain characters would miss them.
    auto utf16 = [](const std::string& ascii)
    {
        std::string out;
        for (char c : ascii)
            out += c, out += '\0';
        return out;
    };
    struct Layout
    {
        const char* what;
        const char* path; // where the older version wrote them
        bool newerProtectedPassword;
    } layouts[] = {{"older layout", kProduct, false},
                   {"current layout", kCurrent, false},
                   {"current layout, password protected already", kCurrent, true}};
    for (const Layout& l : layouts)
    {
        SCOPED_TRACE(l.what);
        // Each layout gets its own folder, named 0, 1 or 2 after its place in the array, so no
        // file of an earlier round is found again.
        SetConfigFolder(folder_ + "/" + std::to_string(&l - layouts));
        const std::string file = UseFile();
        // The protected password is stored before the clear one is planted, so the next
        // construction meets both and has to prefer the protected one.
        if (l.newerProtectedPassword)
        {
            AppConfiguration c;
            ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
            ASSERT_TRUE(AppConfigurationSetPassword(&c, "newer-password"));
            AppConfigurationDestruct(&c);
        }
        // Compares pointers, not characters, which works because the table holds kProduct itself.
        if (l.path == kProduct)
            PlantDword(kProduct, "Current Language", 2);
        for (const Secret& s : secrets)
            PlantText(l.path, s.name, s.value);
        // Proves that the search can find a secret in this file; without it the absence checked
        // further down would mean nothing.
        ASSERT_NE(ReadWholeFile(file).find(utf16(secrets[0].value)), std::string::npos) << "planted in the file";
        // The first start does the move. The second finds the clear values already emptied, so
        // what it returns must come from the protected zone, and the empty values must not
        // overwrite it.
        for (int start = 0; start < 2; ++start)
        {
            SCOPED_TRACE(start);
            AppConfiguration c;
            ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
            for (const Secret& s : secrets)
            {
                // In the third layout the password must stay "newer-password"; the other four
                // secrets have no protected value yet and still move.
                const bool newer = l.newerProtectedPassword && s.get == AppConfigurationGetPassword;
                EXPECT_EQ(Get(s.get, &c), newer ? "newer-password" : s.value) << s.name;
                for (const char* path : {kProduct, kCurrent})
                {
                    // A value may be missing or be left empty. Empty means two zero bytes, the
                    // UTF-16 terminator alone.
                    if (Exists(path, s.name))
                    {
                        EXPECT_EQ(Raw(path, s.name), std::vector<uint8_t>(2, 0)) << path << " " << s.name;
                    }
                }
            }
            AppConfigurationDestruct(&c);
            // The whole file is searched, not just the values, so remains of a secret elsewhere in
            // it would be noticed as well.
            const std::string bytes = ReadWholeFile(file);
            for (const Secret& s : secrets)
                EXPECT_EQ(bytes.find(utf16(s.value)), std::string::npos) << s.name << " in clear on disk";
        }
    }
}

TEST_F(AppConfigurationProtectedTest, BlockOfAnotherIdentityOrDamagedIsResetWithItsLine)
{
    struct Case
    {
        const char* what;
        int change; // 0 other user's secret, 1 other machine, 2 too long, 3 damaged
        const char* line;
    } cases[] = {
        {"other user", 0, "Cryptography error = "},
        {"other machine", 1, "Cryptography error = "},
        {"too long", 2, "AppConfigurationQueryValueWithLength_() returned KEM_FALSE for Protected Zone"},
        {"damaged", 3, "Cryptography error = "},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Registry, folder and machine identity are all set again for each case, because the case
        // before may have changed the folder or the machine file.
        PlatformRegistryUseMemory();
        SetConfigFolder(folder_ + "/user");
        AppConfigurationSetMachineIdPath(machineId_.c_str());
        AppConfiguration c;
        ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
        ASSERT_TRUE(AppConfigurationSetPassword(&c, "pw"));
        AppConfigurationDestruct(&c);
        // Both identity cases leave the stored bytes alone and change one input of the key, the
        // user's folder or the machine identity, so the block no longer decrypts to matching check
        // words.
        if (k.change == 0)
            SetConfigFolder(folder_ + "/other-user");
        else if (k.change == 1)
        {
            const std::string other = folder_ + "/machine-id-2";
            std::ofstream(other) << "fedcba9876543210fedcba9876543210\n";
            AppConfigurationSetMachineIdPath(other.c_str());
        }
        else
        {
            std::vector<uint8_t> v = Raw(kCurrent, "Protected Zone");
            // 25 bytes more than the 15,912 of a valid block. This is refused by the
            // length-checked read, before decryption, hence the different log line.
            if (k.change == 2)
                v.resize(15937);
            else
                v[3] ^= 1; // the first block: the check words no longer agree
            ASSERT_EQ(PlatformRegistrySetValue(1, kCurrent, "Protected Zone", 3, v.data(), (uint32_t)v.size()), 0u);
        }
        // Capture starts after the block is prepared, so the count covers the coming construction
        // alone.
        KemLogCapture log("all@App");
        // A block that cannot be used does not stop the start: construction succeeds with empty
        // secrets.
        ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
        EXPECT_EQ(log.Count(k.line), 1u);
        EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "");
        // The reset leaves the value in place with zero bytes rather than deleting it, so both
        // existence and emptiness are checked.
        EXPECT_TRUE(Exists(kCurrent, "Protected Zone"));
        EXPECT_TRUE(Raw(kCurrent, "Protected Zone").empty());
        AppConfigurationDestruct(&c);
    }
}

// A setter has to keep memory and storage in step: after a failed encryption the stored bytes and
// the password read back are both still the old ones.
TEST_F(AppConfigurationProtectedTest, FailedEncryptionKeepsThePreviousBlockAndFails)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    ASSERT_TRUE(AppConfigurationSetPassword(&c, "one"));
    const std::vector<uint8_t> before = Raw(kCurrent, "Protected Zone");
    // Armed after the first password is stored, so the failure hits the second store.
    AppConfigurationFailNextEncryption();
    KemLogCapture log("all@App");
    EXPECT_FALSE(AppConfigurationSetPassword(&c, "two"));
    EXPECT_EQ(log.Count("SetBinaryField() returned error!"), 1u);
    EXPECT_EQ(Raw(kCurrent, "Protected Zone"), before);
    EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "one");
    AppConfigurationDestruct(&c);
}

TEST_F(AppConfigurationProtectedTest, SlotsKeepTheirSizesAndTheLastDomainItsShorterOne)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    // An overlong password is cut to 255 characters and accepted, unlike the overlong last domain
    // below, which is refused.
    ASSERT_TRUE(AppConfigurationSetPassword(&c, std::string(300, 'x').c_str()));
    EXPECT_EQ(Get(AppConfigurationGetPassword, &c), std::string(255, 'x'));
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, ("d" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(AppConfigurationGetApprovedDomainCount(&c), 10u);
    // The count stops at the first empty slot: with slot 3 cleared it is 3, although slots 4 to 9
    // still hold their texts.
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, "", 3));
    EXPECT_EQ(AppConfigurationGetApprovedDomainCount(&c), 3u);
    KemLogCapture log("all@App");
    // The domain slots start at byte 3,104. Forty-nine slots of 256 bytes reach 15,648, and the
    // closing check words begin at 15,888, which leaves the last slot 240 bytes: 239 characters
    // and the terminator.
    EXPECT_FALSE(AppConfigurationSetApprovedDomainNamesListAt(&c, std::string(240, 'z').c_str(), 49));
    EXPECT_EQ(log.Count("Approved domain of 240 characters refused for the last slot (at most 239)"), 1u);
    // The slots are numbered 0 to 49, so 50 is refused on writing, and the read of it below gives
    // an empty text.
    EXPECT_FALSE(AppConfigurationSetApprovedDomainNamesListAt(&c, "x", 50));
    // Both neighbours of the boundary are filled to their limits, so an overlap with each other or
    // with the check words would show after the reload.
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, std::string(239, 'z').c_str(), 49));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, std::string(255, 'y').c_str(), 48));
    AppConfigurationDestruct(&c);
    // Reloaded: the last slot holds its text and nothing of the check words.
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(Domain(&c, 49), std::string(239, 'z'));
    EXPECT_EQ(Domain(&c, 48), std::string(255, 'y'));
    EXPECT_EQ(Domain(&c, 2), "d2");
    EXPECT_EQ(Domain(&c, 50), "");
    // Emptying the last slot must survive a reload too; check words leaking into it would appear
    // here as text.
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&c, "", 49));
    AppConfigurationDestruct(&c);
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    EXPECT_EQ(Domain(&c, 49), "");
    AppConfigurationDestruct(&c);
}

} // namespace

namespace
{

// Running out of memory while the stored block is read or written loses nothing: the
// start fails cleanly or reads the password, a setter fails and keeps the old one, and the
// stored block stays as it was.
TEST_F(AppConfigurationProtectedTest, FailedAllocationsNeverWipeTheStoredBlock)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    ASSERT_TRUE(AppConfigurationSetPassword(&c, "kept-password"));
    AppConfigurationDestruct(&c);
    const std::vector<uint8_t> stored = Raw(kCurrent, "Protected Zone");
    ASSERT_EQ(stored.size(), 15912u);

    // Every allocation of a start, each failing in turn.
    const uint64_t before = alloc_.Allocations();
    // A start without failures gives the number of allocations to go through; the loop below then
    // makes the first, second and so on fail.
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    const uint64_t allocations = alloc_.Allocations() - before;
    AppConfigurationDestruct(&c);
    ASSERT_GT(allocations, 0u);
    for (uint64_t n = 1; n <= allocations; ++n)
    {
        // FailAt counts from this call, and zero switches the failure off again before anything
        // else allocates.
        alloc_.FailAt(n);
        const bool built = AppConfigurationConstruct(&c, "", alloc_.get()) != nullptr;
        alloc_.FailAt(0);
        // A failed allocation may be survived, but then the password must be right. An empty
        // password would mean that lack of memory was taken for a damaged block.
        if (built)
        {
            EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "kept-password") << n;
            AppConfigurationDestruct(&c);
        }
        // A failed construction is not destructed here, so it has to release what it had already
        // taken by itself.
        ASSERT_EQ(alloc_.LiveBlocks(), 0u) << n;
        ASSERT_TRUE(Raw(kCurrent, "Protected Zone") == stored) << "start failing at allocation " << n;
    }

    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    bool set = false;
    // The number of allocations in a setter is not known here, so n grows until the call succeeds.
    // The bound of 100 ends the loop if it never does, and the check after it then fails.
    for (uint64_t n = 1; !set && n < 100; ++n)
    {
        alloc_.FailAt(n);
        set = AppConfigurationSetPassword(&c, "new-password");
        alloc_.FailAt(0);
        if (!set)
        {
            EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "kept-password") << n;
            EXPECT_TRUE(Raw(kCurrent, "Protected Zone") == stored) << n;
        }
    }
    EXPECT_TRUE(set);
    EXPECT_EQ(Get(AppConfigurationGetPassword, &c), "new-password");
    AppConfigurationDestruct(&c);
}

} // namespace
