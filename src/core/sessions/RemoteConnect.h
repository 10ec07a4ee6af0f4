#pragma once

#include "core/remote/NetworkShare.h"
#include "core/remote/NetworkShareHooks.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

// Opens a saved server connection (SFTP, FTP, WebDAV, S3): builds its configuration
// from the record and its stored secret, has the session pool connect on a background
// thread, and returns the folder a pane should open (the saved start folder, or the
// server's home). It asks the user only when it must: for a missing secret, for a secret
// the server refused (once), and for a host key or certificate not yet trusted, always
// showing its fingerprint. Never blocks the GUI thread; all questions are answered later.
namespace RemoteConnect
{
struct Answer {
    QString secret;
    bool save = true; // keep it in the Secret Service
};

// What the flow asks of the user; installed by the views at start-up. Each calls its
// callback once, later, on the GUI thread.
struct Questions {
    // The password prompt: title, message → the typed secret, none = cancelled.
    std::function<void(const QString& title, const QString& message, std::function<void(std::optional<Answer>)>)> askSecret;
    // Trust a key or certificate seen for the first time: title, message (with the
    // fingerprint) → true to trust it from now on.
    std::function<void(const QString& title, const QString& message, std::function<void(bool)>)> askTrust;
    // Something the user must know that does not stop the connection (a secret the
    // keyring would not keep).
    std::function<void(const QString& text)> tell;
};
Questions& questions();

// GUI thread. `done` is called once, on the GUI thread.
void connectRemote(const NetworkShare& share, NetworkShareHooks::Done done);

// The question shown for a server certificate that can't be verified: the host, the
// certificate's fingerprint as OpenSSL prints it, and the command that prints it on the
// server (fingerprintCommand()).
QString untrustedCertificateText(const QString& host, const QString& fingerprint);
QString fingerprintCommand();

// Whether a failed connect means the server refused the credentials (SSH sign-in
// refused, HTTP 401/403, S3 InvalidAccessKeyId/SignatureDoesNotMatch, FTP 530), as
// opposed to a network error or a host key that changed.
bool isAuthenticationRefusal(const std::exception_ptr& error);

// The start folder of a connection: "/" + the saved path without slashes and spaces at
// its ends, or the home folder when that is empty.
QString startPath(const NetworkShare& share, const QString& home);

// Installs the connect flow, the session checks and the remote transfers and editing in
// the hooks of the layers below (panes, saved connections, the editing purge of
// workspaces). GUI thread, once.
void install();
} // namespace RemoteConnect
