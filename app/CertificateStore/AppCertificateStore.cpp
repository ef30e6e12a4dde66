/*
 * Builds the PEM trust bundle at client start. Initialize picks the folder, copies the base file
 * onto the bundle and then has Generate add the currently valid certificates of the two configured
 * stores; whether the copy worked decides if Generate appends or starts the file anew. One parser
 * serves both writing and checking: it cuts PEM text into DER blocks and hands them to a callback,
 * WriteIfValid for a store being copied and ShowBlock for a file read only for its dates. Both
 * lead to ShowInfo, which logs the expiry warnings. The setters change one shared Settings object
 * that Initialize reads while it runs, so they must be called before it.
 */
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/AppLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "Os/KemLog.h"
#include "Transport/KemBase64.h"

#ifndef APP_INSTALL_PREFIX
#define APP_INSTALL_PREFIX "/usr/local"
#endif

char AppCertificateStoreFilePath[APP_CERTIFICATE_STORE_PATH_SIZE];

namespace
{


const char kBegin[] = "-----BEGIN CERTIFICATE-----";
// Both boundaries are arrays, not pointers, so that sizeof minus the terminator gives the text
// length: 25 here.
const char kEnd[] = "-----END CERTIFICATE-----";
const char kBundleName[] = "ca-certificates.crt";
const char kBaseName[] = "ca-certificates-base.crt";
const int64_t kSecondsPerDay = 86400;
const int64_t kWarnSeconds = 365 * kSecondsPerDay;

// Settings of the client start; read on the start thread only.
struct Settings
{
    std::string company = "Zivra/";
    std::string product = "Zivra/Zivra Desktop/";
    std::string programFolder = APP_INSTALL_PREFIX "/";
    std::string rootStore = "/etc/ssl/certs/ca-certificates.crt";
    // Kept apart from the path: an absent store is skipped silently, while a path that cannot be
    // read gives a warning.
    bool hasRootStore = true;
    std::string caStore;
    bool hasCaStore = false;
    AppCertificateStoreTimeFunc now = nullptr;
};

Settings& TheSettings()
{
    // Constructed at the first call, so a setter called while other static objects are still being
    // built finds a ready object.
    static Settings settings;
    return settings;
}

int64_t Now()
{
    return TheSettings().now ? TheSettings().now() : (int64_t)time(nullptr);
}

std::string WithSlash(std::string folder)
{
    // An empty folder stays empty; a slash added to it would turn "not set" into the root of the
    // file system.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The user's local application-data folder: $XDG_DATA_HOME when absolute, else
// $HOME/.local/share. Empty when neither is known.
std::string LocalAppDataPath()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return WithSlash(xdg);
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return WithSlash(home) + ".local/share/";
    return std::string();
}

// mkdir of every missing folder on the path; 0 or the errno of the failing step.
int MakeFolders(const std::string& path)
{
    // Starts at 1 so that the leading slash does not yield an empty name. For "/a/b/" the steps
    // are "/a", "/a/b" and "/a/b/", the last of which already exists.
    for (size_t i = 1; i <= path.size(); ++i)
    {
        if (i != path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the final path must
    // still prove to be a directory.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool CreateCertificateFileDir(const char* certificateFolder, std::string* folder)
{
    const int cat = AppLogCategory();
    if (certificateFolder && *certificateFolder)
    {
        // The folder is handed back as given, without adding a slash; Initialize puts the file
        // name directly behind it.
        int err = MakeFolders(certificateFolder);
        if (err != 0)
        {
            KEM_LOG_ERROR(cat, "Creation of directory %s for certificate file failed with error = %d!",
                          certificateFolder, err);
            return false;
        }
        *folder = certificateFolder;
        return true;
    }
    std::string base = LocalAppDataPath();
    if (base.empty())
    {
        KEM_LOG_ERROR(cat, "GetLocalAppDataPath() returned error!!");
        return false;
    }
    const std::string company = TheSettings().company;
    // The company folder and its "Data/" folder are made in separate calls, so the log tells which
    // of the two failed.
    int err = MakeFolders(base + company);
    if (err != 0)
    {
        KEM_LOG_ERROR(cat, "Create directory %s for certificate file failed with error = %d!", company.c_str(), err);
        return false;
    }
    err = MakeFolders(base + company + "Data/");
    if (err != 0)
    {
        KEM_LOG_ERROR(cat, "Create directory %s for certificate file failed with error = %d!", "Data/", err);
        return false;
    }
    KEM_LOG_DEBUG(cat, "Created directory for certificate file.");
    *folder = base + company + "Data/";
    return true;
}

// Copies source onto destination in one go (the data is on disk when this returns).
bool CertificateFileOperation(const std::string& source, const std::string& destination)
{
    int err = 0;
    FILE* in = fopen(source.c_str(), "rb");
    // The destination is opened, and thereby emptied, only after the source has opened. A missing
    // base file therefore leaves an older bundle untouched at this point; Generate then truncates
    // it.
    FILE* out = in ? fopen(destination.c_str(), "wb") : nullptr;
    if (!in || !out)
        err = errno;
    char buffer[16384];
    while (err == 0)
    {
        size_t n = fread(buffer, 1, sizeof buffer, in);
        // errno may be 0 after a short write; EIO stands in so that a failure cannot pass for
        // success.
        if (n > 0 && fwrite(buffer, 1, n, out) != n)
            err = errno ? errno : EIO;
        if (n < sizeof buffer)
        {
            if (ferror(in))
                err = errno ? errno : EIO;
            break;
        }
    }
    if (in)
        fclose(in);
    // Buffered data may reach the file only in fclose, so its result counts as a write result. An
    // earlier error is kept, since it is the cause.
    if (out && fclose(out) != 0 && err == 0)
        err = errno ? errno : EIO;
    if (err != 0)
    {
        KEM_LOG_WARNING(AppLogCategory(),
                        "CertificateFileOperation() failed with error code = %d. Source = %s, destination = %s", err,
                        source.c_str(), destination.c_str());
        // A partly written destination may remain. The false result reaches Generate as append =
        // false, which opens the bundle with "wb" and discards it.
        return false;
    }
    return true;
}

// Takes the first folder that applies: the explicit one as given, the per-user one, or the
// all-users one. With the default settings the last gives "/usr/local/Zivra/Zivra
// Desktop/ca-certificates-base.crt".
bool GetBaseCertificateFile(bool perUser, const char* baseFileFolder, const std::string& bundle)
{
    const int cat = AppLogCategory();
    std::string folder;
    if (baseFileFolder && *baseFileFolder)
        folder = baseFileFolder;
    else if (perUser)
    {
        folder = LocalAppDataPath();
        if (folder.empty())
        {
            KEM_LOG_ERROR(cat, "GetLocalAppDataPath() returned error!");
            KEM_LOG_ERROR(cat, "GetUserInstallFilesPath() returned error!");
            return false;
        }
        folder += TheSettings().product;
    }
    else
    {
        if (TheSettings().programFolder.empty())
        {
            KEM_LOG_ERROR(cat, "GetProgramFilesPath() returned error!");
            return false;
        }
        folder = TheSettings().programFolder + TheSettings().product;
    }
    const std::string base = folder + kBaseName;
    KEM_LOG_INFO(cat, "trusted certificate store base file path is %s", base.c_str());
    if (!CertificateFileOperation(base, bundle))
    {
        KEM_LOG_ERROR(cat, "CertificateFileOperation() returned error!");
        return false;
    }
    return true;
}

// 1 when now lies in [notBefore, notAfter], 0 outside, -1 when the dates do not read.
int ValidNow(X509* cert, int64_t now)
{
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    if (!notBefore || !notAfter)
        return -1;
    int before = ASN1_TIME_cmp_time_t(notBefore, (time_t)now);
    int after = ASN1_TIME_cmp_time_t(notAfter, (time_t)now);
    // ASN1_TIME_cmp_time_t answers -1, 0 or 1, and -2 on error. Without this test a -2 for
    // notBefore would read as "already begun".
    if (before == -2 || after == -2)
        return -1;
    // Both ends are inclusive. With dates 1000 to 2000, now = 2000 gives before = -1 and after =
    // 0, hence 1; now = 2001 gives after = -1, hence 0.
    return before <= 0 && after >= 0 ? 1 : 0;
}

// State for WriteIfValid, which cannot return a result: a failed write sets the flag, parsing goes
// on, and EnumerateStore logs one warning at the end.
struct EnumerateContext
{
    FILE* file;
    int64_t now;
    bool failed;
};

// Declared early because WriteIfValid needs it; the definition is in the second unnamed namespace
// block, which is the same namespace within this source file.
void ShowInfo(X509* cert);

void WriteIfValid(void* context, const uint8_t* der, size_t length)
{
    EnumerateContext* ctx = static_cast<EnumerateContext*>(context);
    const uint8_t* p = der;
    X509* cert = d2i_X509(nullptr, &p, (long)length);
    if (!cert)
        return;
    if (ValidNow(cert, ctx->now) == 1)
    {
        // d2i_X509 has moved p just past the certificate, so p - der is its own length and bytes
        // after it in the block are not copied.
        if (!AppCertificateStoreWriteBase64(ctx->file, der, (size_t)(p - der)))
            ctx->failed = true;
        // Its dates told as the bundle's reading would tell them, without reading it again.
        ShowInfo(cert);
    }
    X509_free(cert);
}

// Appends to text rather than replacing it, and on a read error leaves there what was read so far.
bool ReadWholeFile(const char* path, std::string* text)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text->append(buffer, n);
    bool ok = !ferror(f);
    // fclose may change errno, and EnumerateStore reports errno as the reason of a failed read.
    int saved = errno;
    fclose(f);
    errno = saved;
    return ok;
}

// Writes every valid certificate of one system store (a PEM file here) into the bundle.
void EnumerateStore(FILE* file, const char* name, bool present, const std::string& path)
{
    const int cat = AppLogCategory();
    if (!present)
        return; // an empty store
    std::string text;
    if (!ReadWholeFile(path.c_str(), &text))
    {
        int err = errno;
        KEM_LOG_WARNING(cat, "unable to open system store \"%s\": %u (%s)", name, (unsigned)err, strerror(err));
        return;
    }
    EnumerateContext ctx{file, Now(), false};
    AppCertificateStoreParseBundle(text.data(), text.size(), &WriteIfValid, &ctx);
    if (ctx.failed)
        KEM_LOG_WARNING(cat, "error enumerating certificates: %s", strerror(errno ? errno : EIO));
}

// Fails only when the bundle cannot be opened. Unreadable stores, failed writes and a failed close
// are logged, and the result is still true.
bool Generate(const std::string& bundle, bool append)
{
    const int cat = AppLogCategory();
    FILE* file = fopen(bundle.c_str(), append ? "ab" : "wb");
    if (!file)
    {
        KEM_LOG_ERROR(cat, "fopen() returned error: %s! for path %s.", strerror(errno), bundle.c_str());
        return false;
    }
    // A base file whose last line has no line end would glue its last end boundary to
    // the first begin boundary written here, and TLS libraries would lose both blocks.
    // Every certificate's dates are told once: the base file's (the bundle so far) read here,
    // each system one's as it is written (parsing is most of a start's certificate work).
    if (append && ftell(file) > 0)
    {
        // The append stream cannot read, so a second handle fetches the last byte.
        FILE* check = fopen(bundle.c_str(), "rb");
        if (check && fseek(check, -1, SEEK_END) == 0 && fgetc(check) != '\n')
            fputc('\n', file);
        if (check)
            fclose(check);
        // Must run before the stores are written, or their certificates would be logged here and
        // again by WriteIfValid. The call logs "Read certificates from file." itself, which is why
        // only the other branch does so.
        AppCertificateStoreFindExpiredCertificates(bundle.c_str());
    }
    else
        KEM_LOG_INFO(cat, "Read certificates from file.");
    const Settings& s = TheSettings();
    // Certificates are not compared with those already in the bundle; one present in the base file
    // and in a store is written twice.
    EnumerateStore(file, "ROOT", s.hasRootStore, s.rootStore);
    EnumerateStore(file, "CA", s.hasCaStore, s.caStore);
    if (fclose(file) != 0)
        KEM_LOG_ERROR(cat, "fclose() returned error: %s! for path %s.", strerror(errno), bundle.c_str());
    return true;
}

// The simple display name: the common name, else the unit, else the organisation, else
// the one-line subject.
std::string DisplayName(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!subject)
        return std::string();
    // Tried in this order, with the e-mail address as a fourth choice before the one-line subject.
    // An entry that is absent or does not convert to UTF-8 passes the turn to the next.
    const int nids[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress};
    for (int nid : nids)
    {
        int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        int n = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
        if (n < 0)
            continue;
        std::string name((const char*)utf8, (size_t)n);
        // ASN1_STRING_to_UTF8 allocated this buffer, so it is released here once the string holds
        // a copy.
        OPENSSL_free(utf8);
        // The limit counts bytes and matches the 512-byte line below, which holds 511 and a
        // terminator.
        return name.substr(0, 511);
    }
    char line[512];
    X509_NAME_oneline(subject, line, sizeof line);
    return line;
}

bool IsBase64(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes the characters of body up to the first "=" or character outside the alphabet.
void DecodeBase64Certificate(const std::string& body, std::vector<uint8_t>* der)
{
    size_t n = 0;
    while (n < body.size() && IsBase64((unsigned char)body[n]))
        ++n;
    // Complete the last group as its padding would have; a single left-over character
    // carries no whole byte.
    std::string text = body.substr(0, n - (n % 4 == 1 ? 1 : 0));
    // "QUI" becomes "QUI=" and gives "AB"; "QUJDRE" becomes "QUJDRE==" and gives "ABCD"; "QUJDR"
    // has already lost its "R" and gives "ABC".
    while (text.size() % 4 != 0)
        text += '=';
    der->resize(KemBase64DecodedMaxSize((uint32_t)text.size()) + 1);
    uint32_t decoded = 0;
    if (text.empty() || !KemBase64Decode(text.c_str(), der->data(), &decoded))
        decoded = 0;
    // A body that is empty or fails to decode leaves an empty vector, which
    // AppCertificateStoreParseBundle takes as the sign to skip the block.
    der->resize(decoded);
}

struct CountContext
{
    int certificates;
};

// Counts only blocks that parse as X.509, so the total can be lower than the number of begin
// boundaries the parser returns.
void ShowBlock(void* context, const uint8_t* der, size_t length)
{
    if (AppCertificateStoreShowCertificateInfo(der, length))
        static_cast<CountContext*>(context)->certificates++;
}

} // namespace

void AppCertificateStoreSetFolders(const char* companyFolder, const char* productFolder)
{
    if (companyFolder)
        TheSettings().company = WithSlash(companyFolder);
    if (productFolder)
        TheSettings().product = WithSlash(productFolder);
}

void AppCertificateStoreSetProgramFolder(const char* folder)
{
    TheSettings().programFolder = folder ? WithSlash(folder) : std::string(APP_INSTALL_PREFIX "/");
}

// Store names are matched exactly, letter case included; for another name or null nothing changes
// and the result is false.
bool AppCertificateStoreSetSystemStoreFile(const char* store, const char* path)
{
    Settings& s = TheSettings();
    if (!store)
        return false;
    if (strcmp(store, "ROOT") == 0)
    {
        s.hasRootStore = path != nullptr;
        s.rootStore = path ? path : "";
        return true;
    }
    if (strcmp(store, "CA") == 0)
    {
        s.hasCaStore = path != nullptr;
        s.caStore = path ? path : "";
        return true;
    }
    return false;
}

void AppCertificateStoreSetTimeSource(AppCertificateStoreTimeFunc now)
{
    TheSettings().now = now;
}

bool AppCertificateStoreInitialize(const char* logFolder, const char* certificateFolder, const char* baseFileFolder)
{
    const int cat = AppLogCategory();
    // The desktop's data folder ends in "user/" (or "admin/"); the letter case is not the mark.
    const bool perUser = logFolder && strcasestr(logFolder, "/User/") != nullptr;

    std::string folder;
    // The log folder is used as given and is not created here, so if it is missing, the bundle
    // cannot be opened and Generate returns false.
    if (!CreateCertificateFileDir(certificateFolder, &folder))
        folder = logFolder ? logFolder : "";
    std::string bundle = folder + kBundleName;
    // A path the fixed-size text cannot hold would be cut into another file name.
    if (bundle.size() >= APP_CERTIFICATE_STORE_PATH_SIZE)
    {
        KEM_LOG_ERROR(cat, "Certificate file path %s is too long!", bundle.c_str());
        AppCertificateStoreFilePath[0] = 0;
        return false;
    }
    // The check above leaves at most 260 characters, which together with the terminator fill the
    // 261 bytes exactly.
    memcpy(AppCertificateStoreFilePath, bundle.c_str(), bundle.size() + 1);
    KEM_LOG_INFO(cat, "trusted certificate store file path is %s", AppCertificateStoreFilePath);

    // The copy has to come first: it replaces the whole bundle and would wipe out store
    // certificates written earlier.
    const bool copied = GetBaseCertificateFile(perUser, baseFileFolder, bundle);
    return Generate(bundle, copied);
}

bool AppCertificateStoreWriteBase64(void* stream, const uint8_t* der, size_t length)
{
    FILE* file = static_cast<FILE*>(stream);
    // Base64 grows the data by a third, so half the 32-bit range as the limit keeps the encoded
    // size within 32 bits.
    if (!file || !der || length == 0 || length > UINT32_MAX / 2)
        return false;
    std::vector<char> text(KemBase64EncodedSize((uint32_t)length));
    KemBase64Encode(der, (uint32_t)length, text.data());
    // The buffer has one byte more than the text, for the terminator, which must not reach the
    // file.
    const size_t total = text.size() - 1;
    bool ok = fprintf(file, "%s\n", kBegin) > 0;
    // 150 characters give lines of 64, 64 and 22; 128 give two full lines and no empty third. The
    // first failed write ends the loop and also suppresses the end line.
    for (size_t at = 0; ok && at < total; at += 64)
    {
        size_t n = total - at < 64 ? total - at : 64;
        ok = fwrite(text.data() + at, 1, n, file) == n && fputc('\n', file) != EOF;
    }
    return ok && fprintf(file, "%s\n", kEnd) > 0;
}

size_t AppCertificateStoreParseBundle(const char* text, size_t length, AppCertificateStoreBlockFunc onBlock,
                                      void* context)
{
    if (!text)
        return 0;
    const std::string all(text, length);
    size_t found = 0;
    size_t at = 0;
    std::vector<uint8_t> der;
    for (;;)
    {
        // The begin boundary may stand anywhere in a line, whereas the end boundary counts only at
        // the start of one.
        size_t begin = all.find(kBegin, at);
        if (begin == std::string::npos)
            break;
        ++found;
        // The body starts on the line after the begin boundary.
        size_t line = all.find('\n', begin);
        std::string body;
        bool ended = false;
        while (line != std::string::npos)
        {
            size_t start = line + 1;
            // The text stopped right after a line end, so the block has no end boundary.
            if (start >= all.size())
                break;
            size_t next = all.find('\n', start);
            size_t end = next == std::string::npos ? all.size() : next;
            if (all.compare(start, sizeof kEnd - 1, kEnd) == 0)
            {
                ended = true;
                // The search for the next block resumes at the end of this line.
                at = end;
                break;
            }
            size_t lineEnd = end;
            // A carriage return is outside the base64 alphabet; left in, it would stop the
            // decoding after the first line of a CRLF file.
            if (lineEnd > start && all[lineEnd - 1] == '\r')
                --lineEnd;
            // Begin boundaries are not looked for inside a body. A block lacking its end runs on
            // to the next block's end, its decoding stops at the first dash, and the two count as
            // one.
            body.append(all, start, lineEnd - start);
            line = next;
        }
        DecodeBase64Certificate(body, &der);
        if (!der.empty() && onBlock)
            onBlock(context, der.data(), der.size());
        // Without an end, at has not moved, and another round would find the same begin boundary
        // again.
        if (!ended)
            break;
    }
    return found;
}

namespace
{
void ShowInfo(X509* cert)
{
    const int cat = AppLogCategory();
    const std::string name = DisplayName(cert);
    const int64_t now = Now();
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    const int valid = ValidNow(cert, now);
    // ValidNow gives 0 both before and after the validity period; this comparison picks out the
    // expired ones, so a certificate not yet valid is passed over silently.
    if (valid == 0 && notAfter && ASN1_TIME_cmp_time_t(notAfter, (time_t)now) < 0)
        KEM_LOG_WARNING(cat, "Certificate %s is expired.", name.c_str());
    else if (valid == 1)
    {
        ASN1_TIME* current = ASN1_TIME_set(nullptr, (time_t)now);
        int days = 0, seconds = 0;
        if (current && ASN1_TIME_diff(&days, &seconds, current, notAfter))
        {
            // 10 days and 3600 seconds make 867600 seconds, logged as 10 days. The division rounds
            // down, so the last day shows as 0; exactly 365 days left gives no warning.
            const int64_t left = (int64_t)days * kSecondsPerDay + seconds;
            if (left < kWarnSeconds)
                KEM_LOG_WARNING(cat, "Certificate %s expires in %d day(s)", name.c_str(), (int)(left / kSecondsPerDay));
        }
        ASN1_TIME_free(current);
    }
}
} // namespace

bool AppCertificateStoreShowCertificateInfo(const uint8_t* der, size_t length)
{
    const uint8_t* p = der;
    X509* cert = der ? d2i_X509(nullptr, &p, (long)length) : nullptr;
    if (!cert)
        return false;
    ShowInfo(cert);
    X509_free(cert);
    return true;
}

int AppCertificateStoreFindExpiredCertificates(const char* path)
{
    const int cat = AppLogCategory();
    KEM_LOG_INFO(cat, "Read certificates from file.");
    std::string text;
    if (!path || !ReadWholeFile(path, &text))
    {
        KEM_LOG_WARNING(cat, "Can not open file with certificates.");
        return -1;
    }
    CountContext ctx{0};
    // Zero means that no begin boundary was found. A file whose blocks do not decode to
    // certificates gets no warning and returns 0.
    if (AppCertificateStoreParseBundle(text.data(), text.size(), &ShowBlock, &ctx) == 0)
        KEM_LOG_WARNING(cat, "File with certificates is empty.");
    return ctx.certificates;
}
