#pragma once

#include "core/remote/RemoteError.h"

#include <QByteArray>
#include <QString>

// The SSH host keys the user has accepted, one per host and port, in the settings under
// `sftpKnownHosts_v1` (a dictionary: "host:port" → "type:base64 key", the host in lower
// case without blanks around it, as URLs give it). A key is stored
// only when the user has seen its fingerprint and accepted it; a connection whose key
// is unknown or differs from the stored one is refused. Reads and changes of the store
// are serialised, so two connections at once never lose each other's entry.
namespace SFTPKnownHosts
{
// The server presents a key other than the stored one; the message shows the new key's
// fingerprint.
class Changed : public RemoteError
{
public:
    Changed(const QString& name, const QString& fingerprint);
    const QString& host() const { return m_host; }
    const QString& fingerprint() const { return m_fingerprint; } // of the key presented now, "SHA256:…"

private:
    QString m_host; // "host:port"
    QString m_fingerprint;
};

// No key is stored for this server yet: the caller shows the fingerprint, and on the
// user's consent calls accept() and connects again. Callers that cannot ask refuse.
class Unknown : public RemoteError
{
public:
    Unknown(const QString& host, int port, int type, const QByteArray& key, const QString& fingerprint);
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    int type() const { return m_type; }
    const QByteArray& key() const { return m_key; }
    const QString& fingerprint() const { return m_fingerprint; } // "SHA256:…"

private:
    QString m_host;
    int m_port;
    int m_type;
    QByteArray m_key;
    QString m_fingerprint;
};

// The stored dictionary is not what the program writes: nothing is read from it or
// written over it until the user repairs or removes it.
class Damaged : public RemoteError
{
public:
    Damaged();
};

QString settingsKey(); // "sftpKnownHosts_v1"

// Accepts the stored key; throws Changed, Unknown or Damaged.
void verify(const QString& host, int port, int type, const QByteArray& key);
// Stores the key the user accepted (replacing any entry of that host and port).
void accept(const QString& host, int port, int type, const QByteArray& key);
// Removes the entry of that host and port.
void forget(const QString& host, int port);
// The stored entry ("type:base64"), empty when none.
QString entry(const QString& host, int port);
} // namespace SFTPKnownHosts
