#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;
class SecretBytes;

// An RSA private key read from a key file's text, to sign with SHA-2 where libssh2 1.10
// signs RSA only with SHA-1. Reads the OpenSSH form ssh-keygen writes by default (plain,
// or protected with bcrypt and AES), and the PEM forms (traditional and PKCS #8, with or
// without a passphrase). Keys of other types are left to libssh2.
class SshRsaKey final
{
public:
    enum class Outcome {
        loaded,
        notRsa, // another kind of key, or a form this reader does not know
        wrongPassphrase, // protected, and the passphrase does not open it
        damaged, // the text is an RSA key this reader knows, but cannot be used; or a key of
                 // any kind whose passphrase no one should spend the time to try
        cancelled, // asked to stop while deriving the key from the passphrase
    };

    // The SSH signature algorithms of RSA keys, strongest first.
    enum class Algorithm { sha512, sha256, sha1 };
    static QByteArray algorithmName(Algorithm algorithm); // "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"

    // Reads `keyText`, opening it with `passphrase` when it is protected. `cancelled` is
    // asked while the passphrase is turned into the key, which may take long; `problem`
    // receives the Italian reason of a damaged key. The text, the passphrase and every
    // number of the private key are wiped from memory before it returns (what it made of
    // them lives in the key, which OpenSSL wipes when the key goes).
    static Outcome load(const QString& keyText, const QString& passphrase, std::optional<SshRsaKey>* key,
        const std::function<bool()>& cancelled = {}, QString* problem = nullptr);

    SshRsaKey(SshRsaKey&&) noexcept;
    SshRsaKey& operator=(SshRsaKey&&) noexcept;
    ~SshRsaKey();

    // The public key blob (string name, mpint e, mpint n) under the algorithm's name, as
    // libssh2's public-key sign-in takes the algorithm from its first field.
    QByteArray publicBlob(Algorithm algorithm) const;
    // The PKCS #1 v1.5 signature of `data` with the algorithm's hash; empty on failure.
    QByteArray sign(const QByteArray& data, Algorithm algorithm) const;

    // A public key blob with its first field (the algorithm name) replaced.
    static QByteArray renamedBlob(const QByteArray& blob, const QByteArray& name);

private:
    explicit SshRsaKey(EVP_PKEY* key);
    static Outcome loadOpenSsh(const SecretBytes& body, const SecretBytes& passphrase, std::optional<SshRsaKey>* key,
        const std::function<bool()>& cancelled, QString* problem);
    // An unprotected PKCS #1 key, or one in PKCS #8's wrapping.
    static Outcome rsaFromDer(QByteArrayView der, bool pkcs8, std::optional<SshRsaKey>* key);
    // The key `made` (taken), or damaged when there is none.
    static Outcome keep(EVP_PKEY* made, std::optional<SshRsaKey>* key);
    // The protected PEM forms, read by OpenSSL.
    static Outcome loadPem(const SecretBytes& text, const SecretBytes& passphrase, std::optional<SshRsaKey>* key);

    EVP_PKEY* m_key = nullptr;
};
