// KemWinHttpClientCertificate: the user's client certificates, read from a folder that stands in
// for the personal certificate store: "*.pem" files holding a certificate (chain first) and its
// unencrypted private key, and "*.p12"/"*.pfx" files without a password. Files are taken in
// name order, which is the store's enumeration order.
//
// A certificate is chosen either by its name text (the form the client-certificate choice of
// the user interface stores: the subject in reversed order, "CN=..., O=...", then ";" and its
// number among the certificates whose extended key usage holds client authentication, counted
// from 0, at most 100 looked at), or by extended key usage: smart-card logon before client
// authentication.
//
// The TLS transport loads a certificate and key from files; a chosen certificate is written to
// a private temporary PEM file (mode 0600) whose key is encrypted under a random password, and
// the file is removed once the TLS socket has loaded it.
#pragma once

#include <string>

typedef struct x509_st X509;

struct KemWinHttpClientCertificate
{
    std::string file;     // certificate chain and encrypted key
    std::string password; // of the key
    std::string name;     // name text of the chosen certificate
    ~KemWinHttpClientCertificate();
    // Removes the file and forgets the password.
    void Release();
};

// The name text of a certificate with its number: "CN=client.test, O=Kem;0".
std::string KemWinHttpCertificateNameText(X509* certificate, unsigned index);
// Chooses by name text; false when no counted certificate of the folder has it.
bool KemWinHttpFindClientCertificateByName(const char* folder, const char* name, KemWinHttpClientCertificate* out);
// Chooses by extended key usage (smart-card logon, else client authentication); false when none has either.
bool KemWinHttpFindClientCertificateByUsage(const char* folder, KemWinHttpClientCertificate* out);
