#pragma once

#include "platform/Keychain.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The secret of each saved server connection (password, key passphrase or S3 secret
// key) in the system keyring, never in the settings: one item per connection with the
// service "org.brivel.Brivel.sftp" (for every protocol) and the account of the
// connection's id as an upper-case UUID. Blocking D-Bus calls: background threads only.
namespace RemoteKeychain
{
QString service();
QString account(const QUuid& id);

// The stored secret, or nothing when there is none or the keyring cannot be reached
// (then `error`, when given, receives the keyring's Italian message).
std::optional<QString> get(const QUuid& id, QString* error = nullptr);
// Replaces the stored secret. `label` names the connection in keyring managers.
Keychain::Result set(const QString& secret, const QUuid& id, const QString& label = {});
// Removes the stored secret, if any.
Keychain::Result remove(const QUuid& id);

// The keyring's own background thread, for callers on the GUI thread: what is posted
// runs one at a time, in the order it was posted, so a removal asked after a store is
// never overtaken by it (a deleted connection keeps no secret behind). What is still
// queued when the program ends runs before it exits.
void post(std::function<void()> work);
// `get` on that thread; `done` gets the secret (none when there is none or no keyring)
// on `context`'s thread, and is not called at all when `context` is gone by then.
void read(const QUuid& id, QObject* context, std::function<void(std::optional<QString>)> done);
} // namespace RemoteKeychain
