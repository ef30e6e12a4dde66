// KemCsTlsCert: the process-wide set-up of the TLS library (OpenSSL 3), two queries on it,
// and the check of a host name against a server certificate.
//
// The library is brought up by the conference-server utilities module (KemCsUtils), which
// every TLS-using module lists in its start-up table. OpenSSL 3 locks itself, so the set-up
// only loads the error texts and makes every thread created through the thread module drop
// the library's per-thread state as it ends.
//
// Host names are checked as RFC 6125 asks: a subjectAltName DNS entry is preferred and the
// common name is consulted only when the certificate has no DNS entry; a wildcard stands
// only for a whole left-most label ("*.example.com" matches "a.example.com", not
// "example.com", "a.b.example.com" or "w*.example.com" patterns); IP literals are checked
// against subjectAltName IP entries only. A name check says nothing about who signed the
// certificate: callers verify the chain as well (the TLS transport always does).
//
// Log category "KemCsTls" ("TLS Transport").
#pragma once

#include <cstdint>

typedef struct x509_st X509;

// Counted set-up. The first call registers the thread-exit handler and initialises the
// library with its error texts; every successful call adds 1. False (nothing left behind)
// when the handler cannot be registered or the library fails to start.
bool KemCsOpenSslInitialize();
// Counted take-down: does nothing at 0; the call that brings the count to 0 clears the
// calling thread's error queue and removes the exit handler. (OpenSSL 3 releases its
// global tables itself at process exit and cannot be started again once cleaned up.)
void KemCsOpenSslUninitialize();
// Number of successful set-ups not yet undone.
int KemCsOpenSslGetInitializeCount();

// The library's version text, e.g. "OpenSSL 3.0.x ..." (static).
const char* KemCsOpenSslGetVersion();
// True when the library's default properties ask for FIPS-approved algorithms.
bool KemCsOpenSslIsFipsMode();

// The check the TLS transport runs after a client handshake: false for a null certificate
// or a null or empty host name; an IP literal (IPv4 or IPv6, brackets allowed) must equal
// a subjectAltName IP entry; any other name must match a subjectAltName DNS entry, or the
// common name when the certificate has no DNS entry at all.
bool KemCsTlsCertVerifyHostName(X509* certificate, const char* hostName);
// True when some subjectAltName DNS entry matches the host name (KemCsTlsCertCompareHostName).
bool KemCsTlsCertVerifySubjectAltNameDns(X509* certificate, const char* hostName);
// True when some common-name entry of the subject matches the host name.
bool KemCsTlsCertVerifyCommonName(X509* certificate, const char* hostName);
// Compares a host name with one certificate name of length bytes (not NUL-terminated),
// ignoring ASCII case. A left-most label "*" matches exactly one non-empty label of the
// host name, and only when at least two labels follow it; a "*" anywhere else, an
// embedded NUL or an empty pattern never matches.
bool KemCsTlsCertCompareHostName(const char* hostName, const char* dnsName, uint32_t length);
// Releases one reference to a certificate; null is ignored.
void KemCsTlsCertFree(X509* certificate);
