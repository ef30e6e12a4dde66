// The folder of client certificates and the choice among them.
#include "app/Http/KemWinHttpClientCertificate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "Os/KemMemory.h"

namespace
{

// Loads certificates with their private keys from a folder, picks one by name text or by key
// usage, and writes the pick to a temporary PEM file. Both finders take the same path: load the
// folder into entries, test the extended key usage, hand one entry to the writer, then free the
// lot. An entry holds bare OpenSSL pointers that its copies share, so a set of entries is freed
// exactly once. The output record owns the file, which its release or its destructor deletes.
struct Entry
{
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509) * chain = nullptr; // issuers that came with it
};

void FreeEntries(std::vector<Entry>& entries)
{
    for (Entry& e : entries)
    {
        X509_free(e.certificate);
        EVP_PKEY_free(e.key);
        sk_X509_pop_free(e.chain, X509_free);
    }
    entries.clear();
}

bool EndsWith(const std::string& s, const char* suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The first certificate in the file becomes the leaf and later ones the chain. The loop ends on a
// failed read, which leaves an error in OpenSSL's queue; it is cleared lest a later call be blamed
// for it. The rewind lets the key stand before, between or after the certificates. On false, e may
// hold parts that the caller has to free.
bool LoadPem(const std::string& path, Entry* e)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    e->certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    e->chain = sk_X509_new_null();
    while (X509* more = PEM_read_X509(f, nullptr, nullptr, nullptr))
        sk_X509_push(e->chain, more);
    ERR_clear_error();
    rewind(f);
    // An empty password refuses an encrypted key instead of asking for one.
    e->key = PEM_read_PrivateKey(f, nullptr, nullptr, const_cast<char*>(""));
    fclose(f);
    ERR_clear_error();
    return e->certificate && e->key;
}

bool LoadPkcs12(const std::string& path, Entry* e)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
    fclose(f);
    if (!p12)
        return false;
    bool ok = PKCS12_parse(p12, "", &e->key, &e->certificate, &e->chain) == 1 ||
              PKCS12_parse(p12, nullptr, &e->key, &e->certificate, &e->chain) == 1;
    PKCS12_free(p12);
    ERR_clear_error();
    return ok && e->certificate && e->key;
}

std::vector<Entry> LoadFolder(const char* folder)
{
    std::vector<Entry> entries;
    if (!folder || !*folder)
        return entries;
    DIR* d = opendir(folder);
    if (!d)
        return entries;
    std::vector<std::string> names;
    while (dirent* de = readdir(d))
        names.push_back(de->d_name);
    closedir(d);
    // readdir promises no order, yet the number in a name text depends on it, so the names are
    // sorted. The order is by bytes: "B.pem" comes before "a.pem".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
    {
        std::string path = std::string(folder) + "/" + name;
        Entry e;
        bool loaded = EndsWith(name, ".pem")                             ? LoadPem(path, &e)
                      : EndsWith(name, ".p12") || EndsWith(name, ".pfx") ? LoadPkcs12(path, &e)
                                                                         : false;
        if (loaded)
            entries.push_back(e);
        else
        {
            // A failed load may have filled part of e, such as a certificate without a key. A list
            // of one lets FreeEntries release it.
            std::vector<Entry> one{e};
            FreeEntries(one);
        }
    }
    return entries;
}

bool HasUsage(X509* certificate, int nid)
{
    EXTENDED_KEY_USAGE* usages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    // A certificate without the extension counts as having no usage, so it is neither numbered nor
    // chosen.
    if (!usages)
        return false;
    bool found = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i)
        if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == nid)
            found = true;
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return found;
}

// Writes the chosen certificate, its chain and its key (encrypted) to a private temporary file.
bool WriteChoice(const Entry& e, const std::string& name, KemWinHttpClientCertificate* out)
{
    unsigned char random[24];
    if (RAND_bytes(random, sizeof random) != 1)
        return false;
    // 24 random bytes make 48 hex digits, and the NUL brings the size to 49. Each snprintf writes
    // two digits and a NUL that the next one overwrites.
    char password[sizeof random * 2 + 1];
    for (size_t i = 0; i < sizeof random; ++i)
        snprintf(password + 2 * i, 3, "%02x", random[i]);
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kemclientcertXXXXXX";
    int fd = mkstemp(&path[0]); // created 0600
    if (fd < 0)
        return false;
    FILE* f = fdopen(fd, "w");
    if (!f)
    {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    bool ok = PEM_write_X509(f, e.certificate) == 1;
    for (int i = 0; ok && e.chain && i < sk_X509_num(e.chain); ++i)
        ok = PEM_write_X509(f, sk_X509_value(e.chain, i)) == 1;
    ok = ok && PEM_write_PrivateKey(f, e.key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password) == 1;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered bytes may fail to reach the disk only then.
    ok = fclose(f) == 0 && ok;
    if (!ok)
    {
        unlink(path.c_str());
        KemMemoryWipe(password, sizeof password);
        return false;
    }
    // Removes the file of an earlier choice before its path is overwritten; afterwards nothing
    // would know the path to delete.
    out->Release();
    out->file = path;
    out->password = password;
    out->name = name;
    KemMemoryWipe(password, sizeof password);
    return true;
}

} // namespace

KemWinHttpClientCertificate::~KemWinHttpClientCertificate()
{
    Release();
}

void KemWinHttpClientCertificate::Release()
{
    if (!file.empty())
        unlink(file.c_str());
    file.clear();
    if (!password.empty())
        KemMemoryWipe(&password[0], password.size());
    password.clear();
}

std::string KemWinHttpCertificateNameText(X509* certificate, unsigned index)
{
    std::string text;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    int previousSet = -1;
    // Runs from the last subject entry to the first, which gives the reversed order. Entries with
    // the same set number belong to one multi-valued part and are joined with " + " instead of ",
    // ".
    for (int i = X509_NAME_entry_count(subject) - 1; i >= 0; --i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        int set = X509_NAME_ENTRY_set(entry);
        if (!text.empty())
            text += set == previousSet ? " + " : ", ";
        previousSet = set;
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* key = nid == NID_stateOrProvinceName  ? "S"
                          : nid == NID_pkcs9_emailAddress ? "E"
                          : nid != NID_undef              ? OBJ_nid2sn(nid)
                                                          : nullptr;
        char oid[80];
        if (!key)
        {
            OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
            key = oid;
        }
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        std::string value = length > 0 ? std::string(reinterpret_cast<char*>(utf8), (size_t)length) : std::string();
        OPENSSL_free(utf8);
        // Values with separators are quoted, inner quotes doubled.
        if (value.find_first_of(",+=\"\n<>#;") != std::string::npos || (!value.empty() && value[0] == ' '))
        {
            std::string quoted = "\"";
            for (char c : value)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            value = quoted + "\"";
        }
        text += std::string(key) + "=" + value;
    }
    return text + ";" + std::to_string(index);
}

bool KemWinHttpFindClientCertificateByName(const char* folder, const char* name, KemWinHttpClientCertificate* out)
{
    std::vector<Entry> entries = LoadFolder(folder);
    bool found = false;
    unsigned counted = 0;
    for (const Entry& e : entries)
    {
        if (!HasUsage(e.certificate, NID_client_auth))
            continue;
        if (counted >= 100)
            break;
        // Only certificates with client authentication take a number. If the second of three files
        // lacks that usage, the third file's certificate gets number 1, not 2.
        const std::string text = KemWinHttpCertificateNameText(e.certificate, counted++);
        if (text.compare(0, 1024, std::string(name).substr(0, 1024)) == 0)
        {
            found = WriteChoice(e, text, out);
            break;
        }
    }
    FreeEntries(entries);
    return found;
}

bool KemWinHttpFindClientCertificateByUsage(const char* folder, KemWinHttpClientCertificate* out)
{
    std::vector<Entry> entries = LoadFolder(folder);
    const Entry* choice = nullptr;
    // The usage is the outer loop, so a smart-card certificate in the last file wins over a
    // client-authentication one in the first.
    for (int nid : {NID_ms_smartcard_login, NID_client_auth})
    {
        for (const Entry& e : entries)
            if (HasUsage(e.certificate, nid))
            {
                choice = &e;
                break;
            }
        if (choice)
            break;
    }
    bool ok = choice && WriteChoice(*choice, KemWinHttpCertificateNameText(choice->certificate, 0), out);
    FreeEntries(entries);
    return ok;
}
