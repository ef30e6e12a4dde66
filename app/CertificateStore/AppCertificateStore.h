// AppCertificateStore: the trusted-certificate bundle the client's TLS connections verify
// servers with. At every client start one file, "ca-certificates.crt", is written: the
// installed base file "ca-certificates-base.crt" unchanged, then every currently valid
// certificate of the system stores "ROOT" (Debian's ca-certificates bundle) and "CA"
// (empty here), each as a PEM block with 64-character lines. The file is then read back
// and the certificates that have expired or expire within a year are logged (category
// "App"). Dates are compared in seconds of 64-bit time_t, so certificates valid beyond
// 2262 are handled like any other.
#pragma once

#include <cstddef>
#include <cstdint>

#define APP_CERTIFICATE_STORE_PATH_SIZE 261

// Full path of the bundle; written by AppCertificateStoreInitialize, read afterwards by
// every TLS set-up that needs a trust file (empty before the first start).
extern char AppCertificateStoreFilePath[APP_CERTIFICATE_STORE_PATH_SIZE];

// Writes the bundle and logs the expiry warnings. logFolder is the start record's log
// folder (a per-user installation is recognised by "/User/" in it, in any letter case); certificateFolder,
// when not empty, is the bundle folder (created when missing; it must end with "/"),
// otherwise "<local data>/<company>/Data/" is used and, when that cannot be made, the log
// folder; baseFileFolder, when not empty, holds the base file, otherwise it is looked for
// in "<local data>/<product>/" (per-user) or "<program folder>/<product>/". Returns false
// only when the bundle cannot be opened for writing; the path is set in any case.
bool AppCertificateStoreInitialize(const char* logFolder, const char* certificateFolder, const char* baseFileFolder);

// Folder names the client start decides (defaults "Zivra/" and "Zivra/Zivra Desktop/",
// both relative and ending with "/"); null keeps the current one. The texts are copied.
void AppCertificateStoreSetFolders(const char* companyFolder, const char* productFolder);
// The program folder of an all-users installation (default: the install prefix); null
// restores the default.
void AppCertificateStoreSetProgramFolder(const char* folder);
// The file that backs a system store ("ROOT" or "CA"); null makes the store empty. The
// defaults are "/etc/ssl/certs/ca-certificates.crt" for "ROOT" and none for "CA".
bool AppCertificateStoreSetSystemStoreFile(const char* store, const char* path);
// Where "now" comes from, in seconds since 1970 (default time()); null restores it.
typedef int64_t (*AppCertificateStoreTimeFunc)();
void AppCertificateStoreSetTimeSource(AppCertificateStoreTimeFunc now);

// ---- The pieces, usable on their own -----------------------------------------------------

// Writes the PEM block of one DER certificate: the begin line, the base64 text in lines of
// 64 characters (the last one shorter), the end line, each ended by "\n". False when the
// stream fails or der is empty.
bool AppCertificateStoreWriteBase64(void* file /* FILE* */, const uint8_t* der, size_t length);

// Called by the reader for each block it decodes, with the DER bytes (valid during the call).
typedef void (*AppCertificateStoreBlockFunc)(void* context, const uint8_t* der, size_t length);

// Reads PEM text: every occurrence of the certificate begin boundary starts a block whose
// body is the lines after it, joined without line ends, up to the line that starts with
// the end boundary (a block without an end takes the rest and ends the search). Each body
// is decoded from base64 up to its first "=" or character outside the alphabet and handed
// to onBlock (empty results are skipped). Returns the number of begin boundaries found.
// Reads no byte outside text[0, length).
size_t AppCertificateStoreParseBundle(const char* text, size_t length, AppCertificateStoreBlockFunc onBlock,
                                      void* context);

// Reads the bundle at path back and logs "Certificate %s is expired." and "Certificate %s
// expires in %d day(s)" (less than 365 days left). Returns the number of blocks that are
// X.509 DER certificates, or -1 when the file cannot be read.
int AppCertificateStoreFindExpiredCertificates(const char* path);

// The log lines one decoded certificate gives (none when it is valid for a year or more or
// not yet valid); false when der is not an X.509 certificate.
bool AppCertificateStoreShowCertificateInfo(const uint8_t* der, size_t length);
