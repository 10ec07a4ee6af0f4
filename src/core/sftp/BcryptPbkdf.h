#pragma once

#include <QByteArray>

// The key derivation that protects the private key files ssh-keygen writes by default
// ("openssh-key-v1" with the kdf "bcrypt"): bcrypt hashes of the SHA-512 digests of the
// passphrase and of the salt with a block counter, `rounds` times, spread over the key.
namespace BcryptPbkdf
{
// `length` bytes of key material (at most 1,024); false for an empty password or salt,
// no rounds, or a length out of range.
bool derive(const QByteArray& password, const QByteArray& salt, unsigned rounds, int length, QByteArray* key);
} // namespace BcryptPbkdf
