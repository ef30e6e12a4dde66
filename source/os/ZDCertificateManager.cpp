/*
 * Checks signed update packages before they are started, and lists the client-authentication
 * certificates kept in a per-user folder. A package is read into memory, its trailing CMS
 * signature is verified against the trust list of the default TLS configuration, and the signer
 * must then pass usage, name and authority checks, in that order. The resulting verdict becomes a
 * numeric code, and the installer start goes ahead or stops on that code. Accepted authorities
 * come from a build-time value plus text files, whose path list is shared state behind a mutex.
 * The certificate listing is independent of all this except for the shared OpenSSL helpers.
 */
#include "ZDCertificateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "source/shell/ZDLog.h"

// Compared byte for byte with the signer's common name, so case and spacing count.
const char kZDMakerSigningName[] = "Zivra Desktop Release Signing";

#ifndef ZD_UPDATE_SIGNING_AUTHORITY
#define ZD_UPDATE_SIGNING_AUTHORITY ""
#endif
// Goes through the same form check as the lines of the authority files before it is accepted.
const char kZDShippedSigningAuthority[] = ZD_UPDATE_SIGNING_AUTHORITY;

namespace {

constexpr char kTrailerMagic[] = "ZDSIGN01";
// Four bytes of big-endian signature length followed by the eight bytes of the magic. The whole
// package is laid out as content, CMS signature, length, magic.
constexpr int kTrailerSize = 12;
// The HTTP stack counts no more than this many client-authentication certificates.
constexpr int kMostCertificates = 100;

// One deleter for the OpenSSL objects held through Owned. Stacks are left out because some own
// their elements and others only borrow them, so each is freed by hand where it is used.
struct Free
{
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

bool HasUsage(X509* certificate, int nid)
{
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (!usages)
        return false;
    bool found = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i)
        found = found || OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == nid;
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return found;
}

// The certificate of a file of the folder, when the file loads with its key.
Owned<X509> LoadCertificate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    // The BIO reads straight from the array without copying, so bytes has to outlive it.
    Owned<BIO> bio(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    if (!bio)
        return nullptr;
    Owned<X509> certificate;
    Owned<EVP_PKEY> key;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pem")) {
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // Reading the certificate moved the BIO past it. Rewinding lets the key be found whether
        // it stands before or after the certificate in the file.
        BIO_reset(bio.get());
        // An empty password refuses an encrypted key instead of asking for one.
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    } else if (suffix == QLatin1String("p12") || suffix == QLatin1String("pfx")) {
        Owned<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
        X509* c = nullptr;
        EVP_PKEY* k = nullptr;
        STACK_OF(X509)* chain = nullptr;
        // Only files that open without a password are taken; one with a real password fails both
        // calls and is skipped.
        if (p12 && (PKCS12_parse(p12.get(), "", &k, &c, &chain) == 1 ||
                    PKCS12_parse(p12.get(), nullptr, &k, &c, &chain) == 1)) {
            // After a successful parse the caller owns all three results. The extra chain is not
            // used, so it is freed at once.
            certificate.reset(c);
            key.reset(k);
            sk_X509_pop_free(chain, X509_free);
        }
    }
    // Failed parses leave entries in the thread's OpenSSL error queue, where a later TLS call on
    // the same thread could take them for its own error.
    ERR_clear_error();
    return certificate && key ? std::move(certificate) : nullptr;
}

// Builds the subject from the last entry to the first, the reverse of the encoded order: C=US,
// O=Org, CN=Ann becomes "CN=Ann, O=Org, C=US". Entries that share a set number belong to one
// multi-valued name part and are joined with " + " instead of a comma.
QString SubjectText(X509* certificate)
{
    QString text;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    int previousSet = -1;
    for (int i = X509_NAME_entry_count(subject) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        const int set = X509_NAME_ENTRY_set(entry);
        if (!text.isEmpty())
            text += set == previousSet ? QStringLiteral(" + ") : QStringLiteral(", ");
        previousSet = set;
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        QString key;
        if (nid == NID_stateOrProvinceName)
            key = QStringLiteral("S");
        else if (nid == NID_pkcs9_emailAddress)
            key = QStringLiteral("E");
        else if (nid != NID_undef)
            key = QString::fromLatin1(OBJ_nid2sn(nid));
        else {
            // A type unknown to OpenSSL has no short name, so its dotted number serves as the key.
            char oid[80];
            OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
            key = QString::fromLatin1(oid);
        }
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        const QByteArray raw = length > 0 ? QByteArray(reinterpret_cast<char*>(utf8), length) : QByteArray();
        OPENSSL_free(utf8);
        QByteArray value = raw;
        // Values with separators are quoted, inner quotes doubled (the HTTP stack's form).
        bool quote = !raw.isEmpty() && raw[0] == ' ';
        // strchr also finds the terminating zero, so a value with a zero byte is quoted too. For
        // example a"b comes out as "a""b".
        for (char c : raw)
            quote = quote || std::strchr(",+=\"\n<>#;", c) != nullptr;
        if (quote)
            value = '"' + QByteArray(raw).replace("\"", "\"\"") + '"';
        text += key + QLatin1Char('=') + QString::fromUtf8(value);
    }
    return text;
}

// Writes the serial number's bytes last to first, each as two hex digits and a space: 0x01A2 gives
// "a2 01 ", trailing space included.
QString SerialText(X509* certificate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    QString text;
    for (int i = ASN1_STRING_length(serial) - 1; i >= 0; --i)
        text += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0'));
    return text;
}

// The program's trust list, as the start-up left it in the TLS default configuration.
Owned<X509_STORE> TrustStore()
{
    Owned<X509_STORE> store(X509_STORE_new());
    if (!store)
        return nullptr;
    for (const QSslCertificate& ca : QSslConfiguration::defaultConfiguration().caCertificates()) {
        const QByteArray der = ca.toDer();
        // d2i_X509 moves the pointer it is given, hence a separate variable.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        // The store takes its own reference when a certificate is added, so this one can be
        // released on each round. A CA that does not parse is left out without failing the rest.
        Owned<X509> x(d2i_X509(nullptr, &p, der.size()));
        if (x)
            X509_STORE_add_cert(store.get(), x.get());
    }
    // Code signing has no purpose of its own in OpenSSL: the chain is checked for any purpose
    // here and the signer's usage explicitly after.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    ERR_clear_error();
    return store;
}

// The whole file, read through one descriptor that refuses a symbolic link and anything but a
// regular file.
bool ReadPackage(const QString& path, QByteArray* bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    // The checks run on the open descriptor, so they concern the very file that is read below.
    // Staying under 2 GiB keeps the sizes within the int that BIO_new_mem_buf takes.
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < (qint64(1) << 31);
    if (ok) {
        bytes->resize(qsizetype(status.st_size));
        qsizetype done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t got = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            // A zero-byte read before the expected size means the file shrank meanwhile, and
            // counts as failure.
            ok = got > 0;
            done += ok ? got : 0;
        }
    }
    ::close(fd);
    return ok;
}

QMutex g_authorityFilesLock;
QStringList g_authorityFiles;

// Accepts exactly 64 lower-case hex digits, the 32 bytes of a SHA-256. Callers trim and lower the
// text first.
bool IsAuthorityHash(const QString& text)
{
    static const QRegularExpression kHash(QStringLiteral("^[0-9a-f]{64}$"));
    return kHash.match(text).hasMatch();
}

// The SHA-256 of a certificate's DER SubjectPublicKeyInfo, in lower-case hexadecimal.
QString KeyHash(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool ok = EVP_Digest(der, size_t(length), digest, &size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex()) : QString();
}

// Whether the signer's chain up to the trust list holds a certificate of an accepted authority.
bool SignedUnderAcceptedAuthority(CMS_ContentInfo* cms, X509* signer, X509_STORE* store)
{
    const QStringList accepted = ZDUpdateSigningAuthorities();
    if (accepted.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No signing authority is accepted for updates"));
        return false;
    }
    STACK_OF(X509)* carried = CMS_get1_certs(cms);
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    bool pinned = false;
    if (context && X509_STORE_CTX_init(context.get(), store, signer, carried) == 1 &&
        X509_verify_cert(context.get()) == 1) {
        // Borrowed from the context, so it is not freed here.
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
        for (int i = 0; chain && i < sk_X509_num(chain) && !pinned; ++i)
            pinned = accepted.contains(KeyHash(sk_X509_value(chain, i)));
    }
    sk_X509_pop_free(carried, X509_free);
    ERR_clear_error();
    return pinned;
}

// The first value covers a missing, malformed or unverifiable signature; the next two mean that
// the signature verified but the signer was refused.
enum class Verdict { kNotSigned, kNoMatch, kNotPinned, kMatches };

Verdict CheckPackage(const QString& path)
{
    QByteArray bytes;
    if (!ReadPackage(path, &bytes) || bytes.size() < kTrailerSize ||
        std::memcmp(bytes.constData() + bytes.size() - 8, kTrailerMagic, 8) != 0)
        return Verdict::kNotSigned;
    // Worked example: length bytes 00 00 07 d0 give 2000, so in a file of 1,000,000 bytes the
    // content is the first 997,988 and the signature the 2000 after it.
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.constData() + bytes.size() - kTrailerSize);
    const quint64 length = (quint64(end[0]) << 24) | (quint64(end[1]) << 16) | (quint64(end[2]) << 8) | end[3];
    // Without this bound a large length would make contentSize negative and the pointers below
    // would leave the buffer.
    if (length == 0 || length > quint64(bytes.size() - kTrailerSize))
        return Verdict::kNotSigned;
    const qsizetype contentSize = bytes.size() - kTrailerSize - qsizetype(length);

    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData() + contentSize);
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(length)));
    Owned<BIO> content(BIO_new_mem_buf(bytes.constData(), int(contentSize)));
    Owned<X509_STORE> store = TrustStore();
    // The parser must have used up exactly the announced length, so no stray bytes can sit between
    // signature and trailer. The content is passed separately as detached data, and CMS_BINARY
    // keeps its line endings from being translated before hashing.
    const bool verified = cms && content && store &&
                          p == reinterpret_cast<const unsigned char*>(bytes.constData() + contentSize + length) &&
                          OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed &&
                          CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) == 1;
    ERR_clear_error();
    if (!verified)
        return Verdict::kNotSigned;

    // A new stack of borrowed certificates: only the stack is freed.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* signer = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (!signer || !HasUsage(signer, NID_code_sign))
        return Verdict::kNoMatch;
    const X509_NAME* subject = X509_get_subject_name(signer);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // A second common name is refused, as it would leave open which one counts.
    if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, at) >= 0)
        return Verdict::kNoMatch;
    const ASN1_STRING* name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, name);
    // A failed conversion gives a negative size, which never equals the name's length, so memcmp
    // does not run on a null pointer.
    const bool matches = size == int(std::strlen(kZDMakerSigningName)) &&
                         std::memcmp(utf8, kZDMakerSigningName, size_t(size)) == 0;
    OPENSSL_free(utf8);
    if (!matches)
        return Verdict::kNoMatch;
    return SignedUnderAcceptedAuthority(cms.get(), signer, store.get()) ? Verdict::kMatches : Verdict::kNotPinned;
}

}  // namespace

QStringList ZDUpdateSigningAuthorityFiles()
{
    // The lists are copied out under the lock, so callers read the files without holding it.
    QMutexLocker guard(&g_authorityFilesLock);
    if (!g_authorityFiles.isEmpty())
        return g_authorityFiles;
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/update-signing-authorities"),
            QStringLiteral("/etc/zivradesktop/update-signing-authorities")};
}

// Replaces the whole path list; an empty list brings the two default paths back.
void ZDSetUpdateSigningAuthorityFiles(const QStringList& files)
{
    QMutexLocker guard(&g_authorityFilesLock);
    g_authorityFiles = files;
}

// Reads the files anew on every call, so an edited file counts from the next check on. A file that
// can't be opened is passed over silently, and a bad line is logged without dropping the others.
QStringList ZDUpdateSigningAuthorities()
{
    QStringList accepted;
    const QString shipped = QString::fromLatin1(kZDShippedSigningAuthority).trimmed().toLower();
    if (IsAuthorityHash(shipped))
        accepted.append(shipped);
    for (const QString& path : ZDUpdateSigningAuthorityFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // A few lines of hashes: anything longer is no such setting.
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        for (const QByteArray& raw : lines) {
            // Everything from the first # on is a remark, so a hash may be followed by a note on
            // the same line, and a line holding only a remark ends up empty.
            const QString line = QString::fromLatin1(raw.left(raw.indexOf('#') < 0 ? raw.size() : raw.indexOf('#')))
                                     .trimmed()
                                     .toLower();
            if (line.isEmpty())
                continue;
            if (IsAuthorityHash(line))
                accepted.append(line);
            else
                ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Not a signing authority's hash in %1").arg(path));
        }
    }
    return accepted;
}

ZDInterfaceCertificateManager::~ZDInterfaceCertificateManager() = default;

QSharedPointer<QStringList> ZDInterfaceCertificateManager::GetAuthenticationCertificates()
{
    // An empty list rather than a null pointer, so callers can use the result directly.
    return QSharedPointer<QStringList>::create();
}

QSharedPointer<QStringList> ZDWinCertificateManager::GetAuthenticationCertificates()
{
    auto list = QSharedPointer<QStringList>::create();
    QDir folder(ZDCertificateFolderPath());
    if (!folder.exists())
        return list;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Certificate store opened"));
    // Sorting by name keeps the order stable from call to call, and with it the choice of
    // certificates when the limit cuts the list.
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (list->size() >= kMostCertificates)
            break;
        Owned<X509> certificate = LoadCertificate(folder.filePath(name));
        // Each entry is the subject text, a line feed and the serial text. Files that don't load
        // or lack the client usage don't count towards the limit.
        if (certificate && HasUsage(certificate.get(), NID_client_auth))
            list->append(SubjectText(certificate.get()) + QLatin1Char('\n') + SerialText(certificate.get()));
    }
    return list;
}

// Gives 0 only for a full match and 2 for every other verdict; the reason for a refusal is found
// only in the log.
int ZDWinCertificateManager::VerifyFileSignature(const QString& path)
{
    switch (CheckPackage(path)) {
    case Verdict::kMatches:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Certificate matches  : - %1").arg(path));
        return 0;
    case Verdict::kNoMatch:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Certificate does not match  : - %1").arg(path));
        return 2;
    case Verdict::kNotPinned:
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The signer's authority is not one that may sign updates : - %1").arg(path));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Certificate does not match  : - %1").arg(path));
        return 2;
    case Verdict::kNotSigned:
        break;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Not signed at all  : - %1").arg(path));
    return 2;
}

QSharedPointer<ZDInterfaceCertificateManager> ZDCreateCertificateManager()
{
    return QSharedPointer<ZDWinCertificateManager>::create();
}

QString ZDCertificateFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Zivra/Certificates");
}

// An executable regular file is started directly, anything else is handed to the desktop's opener.
// The program runs detached and outlives this process, and a failed start is only logged.
void ZDRunProgram(const QString& path)
{
    const QFileInfo file(path);
    const bool started = file.isFile() && file.isExecutable()
                             ? QProcess::startDetached(file.absoluteFilePath(), {})
                             : QProcess::startDetached(QStringLiteral("xdg-open"), {path});
    if (!started)
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not start %1").arg(path));
}

// Verification comes before the start, and a refused package is never run. True means that the
// check passed and a start was attempted, not that the installer is running.
bool ZDStartInstaller(const QString& path)
{
    const QSharedPointer<ZDInterfaceCertificateManager> manager = ZDCreateCertificateManager();
    const int result = manager ? manager->VerifyFileSignature(path) : 2;
    if (result != 0 && result != 3) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not run setup (%1), as it is not signed").arg(path));
        return false;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("InstallWindows2"));
    ZDRunProgram(path);
    return true;
}
