#pragma once

#include <QList>
#include <QString>

#include <optional>

// The SSH sign-in method of a connection (only the SFTP client reads it). Stored and coded
// as the case name; any other text, a different letter case included, does not decode.
enum class AuthMethod {
    password, // password, falling back to keyboard-interactive
    keyboardInteractive, // keyboard-interactive only
    privateKey, // public key from a private key file, optional passphrase
    agent, // every identity of the running ssh-agent
};

namespace AuthMethods
{
// password, keyboardInteractive, privateKey, agent, in that order.
const QList<AuthMethod>& allCases();
QString rawValue(AuthMethod method);
std::optional<AuthMethod> fromRawValue(const QString& text);
} // namespace AuthMethods
