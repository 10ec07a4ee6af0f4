#pragma once

#include <QString>

#include <optional>

// Generic passwords in the freedesktop Secret Service (GNOME Keyring, KWallet…), each
// found by two attributes, a service name and an account name, in the default
// collection. Every call talks to the service over D-Bus and may block for a while:
// call it from a background thread. Safe from any thread.
//
// When no Secret Service can be reached (no session bus, no keyring running) the calls
// fail with an Italian message that says so; nothing is ever written anywhere else.
namespace Keychain
{
struct Result {
    bool ok = true;
    QString error; // Italian, when !ok
};

// The secret stored for (service, account): a value (possibly empty), nothing when no
// item exists; `result` tells whether the service answered at all.
std::optional<QString> find(const QString& service, const QString& account, Result* result = nullptr);
// Replaces the secret of (service, account); `label` is what keyring managers show.
Result store(const QString& service, const QString& account, const QString& label, const QString& secret);
// Removes the item of (service, account); a missing item is no error.
Result remove(const QString& service, const QString& account);
} // namespace Keychain
