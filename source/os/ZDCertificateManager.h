// The desktop program's two certificate services: the list of the user's client-authentication
// certificates (the login's certificate choice shows it) and the check that a downloaded
// installer was signed by the program's maker before the software update starts it.
//
// The user's certificates are the PEM and PKCS#12 files of ZDCertificateFolderPath(), in name
// order: the same folder, order and filter from which the client library's HTTP stack picks the
// certificate of a sign-in, so a position in the list and the subject text name one certificate
// on both sides. A PEM file holds the certificate (chain after it) and its unencrypted key, a
// PKCS#12 file is without a password; files that do not load with their key are not counted.
//
// A signed package carries its signature at its end:
//   content | DER CMS SignedData (detached, over every content byte, signer certificate
//   included) | length of the SignedData, 4 bytes big-endian | "ZDSIGN01"
// It passes when the signature verifies against the program's trust list (the TLS default
// configuration's CA certificates: the system's and the program folder's
// ca-certificates-base.crt, as the start-up sets them), and the signer's certificate carries the
// code-signing extended key usage and has the common name kZDMakerSigningName exactly, and
// the signer's chain holds a certificate of one of ZDUpdateSigningAuthorities(): any authority
// trusted for TLS (a company's inspection proxy included) could issue a certificate of that name.
// Revocation is not checked. Everything runs on the calling thread and keeps no state.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

// The common name of the certificate that signs the installers. Changing the signing
// certificate changes this name with it.
extern const char kZDMakerSigningName[];

// The maker's signing authority as the build ships it (ZD_UPDATE_SIGNING_AUTHORITY): the SHA-256
// of the DER SubjectPublicKeyInfo of a certificate of the signer's chain, 64 lower-case
// hexadecimal digits; "" when the build names none.
extern const char kZDShippedSigningAuthority[];
// The files of the administrator's setting that name other signing authorities, one hash as
// above per line ('#' starts a comment): "update-signing-authorities" in the program's folder
// and /etc/zivradesktop/update-signing-authorities. Both lie where only the administrator may
// write in an installed program.
QStringList ZDUpdateSigningAuthorityFiles();
// Replaces the files read (tests); an empty list restores the two above.
void ZDSetUpdateSigningAuthorityFiles(const QStringList& files);
// The accepted authorities: the shipped one and those the administrator's files name
// (normalised to lower case, malformed lines skipped and logged).
QStringList ZDUpdateSigningAuthorities();

class ZDInterfaceCertificateManager
{
public:
    virtual ~ZDInterfaceCertificateManager();
    // 0 when the file at path passes the signer check, 2 when it does not (the reason is logged).
    virtual int VerifyFileSignature(const QString& path) = 0;
    // One entry per client-authentication certificate: the subject ("CN=client.test, O=Kem",
    // the most significant part last), "\n", then the serial's bytes least significant first,
    // each as two lower-case hexadecimal digits and a blank. Never null.
    virtual QSharedPointer<QStringList> GetAuthenticationCertificates();
};

// The implementation over OpenSSL (the name says what it stands in for).
class ZDWinCertificateManager : public ZDInterfaceCertificateManager
{
public:
    int VerifyFileSignature(const QString& path) override;
    QSharedPointer<QStringList> GetAuthenticationCertificates() override;
};

// The certificate manager of this platform.
QSharedPointer<ZDInterfaceCertificateManager> ZDCreateCertificateManager();

// "<XDG data>/Zivra/Certificates": the user's client certificates.
QString ZDCertificateFolderPath();

// Starts the file without waiting: an executable directly (no shell, no arguments), any other
// file with the desktop's opener (xdg-open). A failure is logged, not reported.
void ZDRunProgram(const QString& path);

// The installer start of the software update: the package at path is run (ZDRunProgram) only
// when its signature passes VerifyFileSignature; true when it was started. A downloaded
// installer is always checked: there is no way around the check.
bool ZDStartInstaller(const QString& path);
