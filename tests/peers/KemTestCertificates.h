// The test certificate authority the TLS tests share: shell commands that make, in the current
// folder, an authority (ca.key, ca.pem: "Test CA") and a server certificate it signs
// (server.key, server.pem) with the common name and subjectAltName given, each valid for two
// days. A test runs them with "cd <folder> && " before and adds what it needs after (a second
// authority, a certificate that signs itself, a copy of ca.pem as the trust bundle's base).
#pragma once

#include <string>

// quiet: each openssl command's own report goes to /dev/null.
inline std::string KemTestCertificateAuthorityScript(const std::string& serverName, const std::string& altNames,
                                                     bool quiet = false)
{
    const std::string hush = quiet ? " 2>/dev/null" : "";
    return "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=Test CA' -keyout ca.key -out ca.pem" +
           hush + " && openssl req -newkey rsa:2048 -sha256 -nodes -subj '/CN=" + serverName +
           "' -keyout server.key -out server.csr" + hush + " && printf 'subjectAltName=" + altNames +
           "\\n' > san.ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
           "-sha256 -extfile san.ext -out server.pem" + hush;
}
