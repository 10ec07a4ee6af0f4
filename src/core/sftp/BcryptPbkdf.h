#pragma once

#include <QByteArrayView>

#include <functional>

class SecretBytes;

// The key derivation that protects the private key files ssh-keygen writes by default
// ("openssh-key-v1" with the kdf "bcrypt"): bcrypt hashes of the SHA-512 digests of the
// passphrase and of the salt with a block counter, `rounds` times, spread over the key.
namespace BcryptPbkdf
{
// ssh-keygen writes 16 rounds unless told otherwise, and even keys made to resist a
// search of their passphrase rarely ask for more than a few hundred. Each round costs a
// few milliseconds, so a key file asking for billions would keep a sign-in busy for days.
constexpr unsigned maxRounds = 10000;

enum class Result {
    derived,
    refused, // an empty password or salt, no rounds or more than maxRounds, a length out of range
    cancelled,
};

// `length` bytes of key material (at most 1,024) into `key`, which stays empty unless
// derived. `cancelled` is asked between rounds: a derivation of many rounds takes long.
Result derive(QByteArrayView password, QByteArrayView salt, unsigned rounds, int length, SecretBytes* key,
    const std::function<bool()>& cancelled = {});
} // namespace BcryptPbkdf
