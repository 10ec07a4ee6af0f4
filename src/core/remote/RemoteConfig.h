#pragma once

#include "core/remote/AuthMethod.h"
#include "core/remote/RemoteEndpoint.h"

#include <QString>

// Everything a client needs to connect to one server. Built once by the connect flow and
// never changed; every client of a session is made from a copy. Lives in memory only:
// the secret is never written to the settings.
struct RemoteConfig {
    RemoteEndpoint endpoint;
    AuthMethod auth = AuthMethod::password; // SFTP only
    QString keyPath; // SFTP private key file, may begin with "~"
    // SFTP password or key passphrase, FTP or WebDAV password, S3 secret access key;
    // empty when none.
    QString secret;
    QString region; // S3 signing region
    bool secure = true; // S3: HTTPS when true, HTTP when false
    // TLS connections (FTPES, FTPS, WebDAV over HTTPS, S3 over HTTPS) accept a certificate
    // that cannot be verified, but only the one whose public key matches `pinnedKey`.
    bool allowInvalidCertificate = false;
    // The server's public key pinned by the user, in libcurl's form "sha256//" + base64
    // of the SHA-256 of the DER SubjectPublicKeyInfo. Empty until the user has accepted
    // a certificate (see UntrustedCertificate).
    QString pinnedKey;

    bool operator==(const RemoteConfig& other) const = default;
};
