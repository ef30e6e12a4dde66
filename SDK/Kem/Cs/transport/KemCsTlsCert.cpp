/*
 * Counts the users of OpenSSL in the process and decides whether a certificate names a given host.
 * KemCsTlsCertVerifyHostName picks the route: an IP literal is checked against the certificate's
 * IP entries, a name first against the DNS entries of subjectAltName and then, if there are none,
 * against the common name. Both name routes end in KemCsTlsCertCompareHostName, which holds the
 * wildcard rules. Chain, validity dates and revocation are not looked at here, so a match speaks
 * for the name alone.
 */
#include "Cs/transport/KemCsTlsCert.h"

#include <arpa/inet.h>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Cs/transport/KemCsTlsTransport.h"

namespace
{

// Initializations not yet undone; the thread exit handler is registered exactly while this is
// above 0. It is a plain int, so calls that change it must not overlap.
int g_openSslCount = 0;

// Per-thread state of the library (its error queue among it) goes with the thread.
void OpenSslThreadExit(KemThread*, void*) { OPENSSL_thread_stop(); }

// ASCII only and independent of the locale, unlike tolower; other bytes have to match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Both buffers must hold n bytes; neither needs a terminator.
bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// The host text without the brackets of an IPv6 literal, when it is an IP literal.
bool IsIpLiteral(const char* host, char* bare, size_t size)
{
    size_t n = strlen(host);
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']')
    {
        host += 1;
        n -= 2;
    }
    // One byte stays free for the terminator. "[::1]" arrives here as "::1" with n = 3.
    if (n == 0 || n >= size)
        return false;
    memcpy(bare, host, n);
    bare[n] = 0;
    // Sized for an IPv6 address, the larger of the two; only the success of the parse matters.
    unsigned char buf[16];
    return inet_pton(AF_INET, bare, buf) == 1 || inet_pton(AF_INET6, bare, buf) == 1;
}

// Decides whether the common name may be consulted: an extension holding only IP or e-mail entries
// counts as having no DNS name.
bool HasSubjectAltNameDns(X509* certificate)
{
    GENERAL_NAMES* names = (GENERAL_NAMES*)X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
    if (!names)
        return false;
    bool found = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        found = name && name->type == GEN_DNS;
    }
    GENERAL_NAMES_free(names);
    return found;
}

void LogCompareFailed(const char* hostName, const char* dnsName, uint32_t length)
{
    KEM_LOG_DEBUG(KemCsTlsTransportGetLogCategory(),
                  "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).", hostName, (int)length,
                  dnsName);
}

} // namespace

bool KemCsOpenSslInitialize()
{
    if (g_openSslCount > 0)
    {
        ++g_openSslCount;
        return true;
    }
    // Registered before OpenSSL starts, so that a failure here leaves nothing to undo.
    if (!KemThreadAddExitHandler(&OpenSslThreadExit, nullptr))
        return false;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
    {
        KemThreadRemoveExitHandler(&OpenSslThreadExit, nullptr);
        return false;
    }
    g_openSslCount = 1;
    return true;
}

void KemCsOpenSslUninitialize()
{
    if (g_openSslCount <= 0)
        return;
    if (--g_openSslCount > 0)
        return;
    // Clears the calling thread's error queue only; OpenSSL itself stays loaded, so a later
    // initialization can follow.
    ERR_clear_error();
    KemThreadRemoveExitHandler(&OpenSslThreadExit, nullptr);
}

int KemCsOpenSslGetInitializeCount() { return g_openSslCount; }

const char* KemCsOpenSslGetVersion() { return OpenSSL_version(OPENSSL_VERSION); }

bool KemCsOpenSslIsFipsMode() { return EVP_default_properties_is_fips_enabled(nullptr) == 1; }

// Compares the whole name, ignoring ASCII case. dnsName is counted, not terminated. A null host is
// treated as empty and matches nothing, and a trailing dot is not stripped: "example.com." differs
// from "example.com".
bool KemCsTlsCertCompareHostName(const char* hostName, const char* dnsName, uint32_t length)
{
    if (!dnsName || length == 0)
        return false;
    if (!hostName)
        hostName = "";
    size_t hostLength = strlen(hostName);
    // C string code would see a name with an inner zero byte as a shorter one, so it is refused.
    if (memchr(dnsName, 0, length))
    {
        LogCompareFailed(hostName, dnsName, length);
        return false;
    }
    const char* pattern = dnsName;
    size_t patternLength = length;
    const char* host = hostName;
    if (patternLength >= 2 && pattern[0] == '*' && pattern[1] == '.')
    {
        // "*." plus at least two labels; the star takes one whole, non-empty host label.
        const char* rest = pattern + 2;
        size_t restLength = patternLength - 2;
        const char* firstDot = (const char*)memchr(rest, '.', restLength);
        const char* hostDot = (const char*)memchr(host, '.', hostLength);
        // Refuses "*.com", "*..com" and "*.com.", and hosts without a dot or starting with one.
        // For a bare "*." restLength is 0 and firstDot null, which ends the test before
        // rest[restLength - 1] is read.
        if (!firstDot || firstDot == rest || rest[restLength - 1] == '.' || !hostDot || hostDot == host)
        {
            LogCompareFailed(hostName, dnsName, length);
            return false;
        }
        pattern = rest;
        patternLength = restLength;
        host = hostDot + 1;
        hostLength -= (size_t)(host - hostName);
    }
    // Any star still present, as in "w*.example.com", refuses the name. The lengths must be
    // compared before EqualNoCase, which reads hostLength bytes from both sides.
    if (memchr(pattern, '*', patternLength) || patternLength != hostLength || !EqualNoCase(pattern, host, hostLength))
    {
        LogCompareFailed(hostName, dnsName, length);
        return false;
    }
    return true;
}

// One matching DNS entry is enough; other entry types are skipped. The decoded list belongs to
// this function, so every exit after decoding has to free it.
bool KemCsTlsCertVerifySubjectAltNameDns(X509* certificate, const char* hostName)
{
    int category = KemCsTlsTransportGetLogCategory();
    if (!certificate || !hostName || !*hostName)
        return false;
    GENERAL_NAMES* names = (GENERAL_NAMES*)X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
    if (!names)
    {
        KEM_LOG_DEBUG(category, "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName "
                                "extention, verification failed.");
        return false;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (!name)
        {
            KEM_LOG_ERROR(category, "TlsCertVerifySubjectAltNameDns: error reading name list, verification failed.");
            GENERAL_NAMES_free(names);
            return false;
        }
        if (name->type != GEN_DNS)
            continue;
        const ASN1_IA5STRING* dns = name->d.dNSName;
        if (KemCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(dns),
                                        (uint32_t)ASN1_STRING_length(dns)))
        {
            GENERAL_NAMES_free(names);
            return true;
        }
    }
    GENERAL_NAMES_free(names);
    KEM_LOG_DEBUG(category, "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).", 0);
    return false;
}

// Tries each common name of the subject until one matches. Subject, entries and values are
// borrowed from the certificate and must not be freed.
bool KemCsTlsCertVerifyCommonName(X509* certificate, const char* hostName)
{
    int category = KemCsTlsTransportGetLogCategory();
    if (!certificate || !hostName || !*hostName)
        return false;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
    {
        KEM_LOG_DEBUG(category,
                      "TlsCertVerifyCommonName: certificate does not have a subjectName field, verification failed.");
        return false;
    }
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        if (!entry)
        {
            KEM_LOG_ERROR(category, "TlsCertVerifyCommonName: error reading subjectName list, verification failed.");
            return false;
        }
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        if (!object)
        {
            KEM_LOG_ERROR(category, "TlsCertVerifyCommonName: error reading subjectName field, verification failed.");
            return false;
        }
        if (OBJ_obj2nid(object) != NID_commonName)
            continue;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        if (value && KemCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(value),
                                                 (uint32_t)ASN1_STRING_length(value)))
            return true;
    }
    KEM_LOG_DEBUG(category, "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).", 0);
    return false;
}

bool KemCsTlsCertVerifyHostName(X509* certificate, const char* hostName)
{
    if (!certificate || !hostName || !*hostName)
        return false;
    // Room for any IPv6 text, at most 45 characters.
    char bare[64];
    if (IsIpLiteral(hostName, bare, sizeof bare))
    {
        // Only 1 means a match; 0 and negative error results both fail. An IP literal never falls
        // through to the name checks.
        if (X509_check_ip_asc(certificate, bare, 0) == 1)
            return true;
        KEM_LOG_DEBUG(KemCsTlsTransportGetLogCategory(),
                      "TlsCertVerifyHostName: no subjectAltName IP address equals %s, verification failed.", bare);
        return false;
    }
    if (KemCsTlsCertVerifySubjectAltNameDns(certificate, hostName))
        return true;
    // The common name is a fallback for certificates without any DNS name only.
    if (HasSubjectAltNameDns(certificate))
        return false;
    return KemCsTlsCertVerifyCommonName(certificate, hostName);
}

// Drops one reference; the certificate lives on while others hold it.
void KemCsTlsCertFree(X509* certificate)
{
    if (certificate)
        X509_free(certificate);
}
