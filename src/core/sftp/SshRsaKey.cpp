#include "core/sftp/SshRsaKey.h"

#include "core/sftp/BcryptPbkdf.h"
#include "core/sftp/SecretBytes.h"
#include "core/sftp/SshWire.h"

#include <QCoreApplication>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>

namespace
{
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const QByteArrayView kMagic("openssh-key-v1", 15); // with its NUL

// The magnitude of an SSH mpint as a number; none for a negative one. The number is
// flagged secure, so that OpenSSL wipes every copy it makes of it (the parameters a key
// is built from too) before freeing it.
Bn bignum(const std::optional<QByteArrayView>& mpint)
{
    if (!mpint || (!mpint->isEmpty() && (quint8(mpint->at(0)) & 0x80)))
        return nullptr;
    Bn number(BN_secure_new());
    if (!number || !BN_bin2bn(reinterpret_cast<const unsigned char*>(mpint->data()), int(mpint->size()), number.get()))
        return nullptr;
    return number;
}

QByteArray magnitude(const BIGNUM* bn)
{
    QByteArray bytes(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// An RSA key pair from its parts as an OpenSSH key file lists them; null when one is
// missing or they make no key.
EVP_PKEY* rsaFromParts(const Bn& nPart, const Bn& ePart, const Bn& dPart, const Bn& iqmpPart, const Bn& pPart, const Bn& qPart)
{
    if (!nPart || !ePart || !dPart || !iqmpPart || !pPart || !qPart)
        return nullptr;
    const BIGNUM* n = nPart.get();
    const BIGNUM* e = ePart.get();
    const BIGNUM* d = dPart.get();
    const BIGNUM* iqmp = iqmpPart.get();
    const BIGNUM* p = pPart.get();
    const BIGNUM* q = qPart.get();
    BN_CTX* ctx = BN_CTX_secure_new();
    Bn dmp1(BN_secure_new());
    Bn dmq1(BN_secure_new());
    Bn one(BN_new());
    Bn pm1(BN_secure_new());
    Bn qm1(BN_secure_new());
    EVP_PKEY* key = nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* make = nullptr;
    const bool parts = ctx && dmp1 && dmq1 && one && pm1 && qm1 && build && BN_one(one.get()) && BN_sub(pm1.get(), p, one.get())
        && BN_sub(qm1.get(), q, one.get()) && BN_mod(dmp1.get(), d, pm1.get(), ctx) && BN_mod(dmq1.get(), d, qm1.get(), ctx)
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e)
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d)
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p)
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q)
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get())
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get())
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp);
    if (parts && (params = OSSL_PARAM_BLD_to_param(build)) && (make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr))
        && EVP_PKEY_fromdata_init(make) == 1)
        EVP_PKEY_fromdata(make, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_CTX_free(ctx);
    return key;
}

// The cipher of an OpenSSH key file by its name, with its key and IV sizes; the tag size
// is that of the authenticated (GCM) form, 0 otherwise.
struct KeyCipher {
    const EVP_CIPHER* cipher = nullptr;
    int keyLength = 0;
    int ivLength = 0;
    int tagLength = 0;
};

std::optional<KeyCipher> keyCipher(const QByteArray& name)
{
    if (name == "aes256-ctr")
        return KeyCipher { EVP_aes_256_ctr(), 32, 16, 0 };
    if (name == "aes192-ctr")
        return KeyCipher { EVP_aes_192_ctr(), 24, 16, 0 };
    if (name == "aes128-ctr")
        return KeyCipher { EVP_aes_128_ctr(), 16, 16, 0 };
    if (name == "aes256-cbc")
        return KeyCipher { EVP_aes_256_cbc(), 32, 16, 0 };
    if (name == "aes192-cbc")
        return KeyCipher { EVP_aes_192_cbc(), 24, 16, 0 };
    if (name == "aes128-cbc")
        return KeyCipher { EVP_aes_128_cbc(), 16, 16, 0 };
    if (name == "aes256-gcm@openssh.com")
        return KeyCipher { EVP_aes_256_gcm(), 32, 12, 16 };
    return std::nullopt;
}

// Deciphers the private part of an OpenSSH key file; none when the cipher refuses (a
// wrong passphrase shows later, in the check numbers). `material` holds the key, then
// the IV; `tag` is the GCM form's, of its full length.
std::optional<SecretBytes> decipher(const KeyCipher& c, const SecretBytes& material, QByteArrayView data, QByteArrayView tag)
{
    if (material.size() != c.keyLength + c.ivLength || tag.size() != c.tagLength)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    const unsigned char* key = material.constBytes();
    SecretBytes out(data.size() + 32);
    int length = 0;
    int last = 0;
    bool ok = EVP_DecryptInit_ex(ctx, c.cipher, nullptr, nullptr, nullptr) == 1;
    if (ok && c.tagLength)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, c.ivLength, nullptr) == 1;
    ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, key + c.keyLength) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_DecryptUpdate(ctx, out.bytes(), &length, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()))
            == 1;
    if (ok && c.tagLength)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, c.tagLength, const_cast<char*>(tag.data())) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, out.bytes() + length, &last) == 1;
    EVP_CIPHER_CTX_free(ctx); // wipes the key schedule
    if (!ok)
        return std::nullopt;
    out.truncate(length + last);
    return out;
}

// The bytes of a Base64 text that may be broken into lines; empty when it is no Base64.
SecretBytes fromBase64(QByteArrayView text)
{
    SecretBytes out(text.size() / 4 * 3 + 3);
    qsizetype length = 0;
    quint32 bits = 0;
    int count = 0;
    bool padding = false;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            padding = true;
        else if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            return {};
        if (value < 0)
            continue;
        if (padding)
            return {};
        bits = bits << 6 | quint32(value);
        if (++count == 4) {
            out.bytes()[length++] = quint8(bits >> 16);
            out.bytes()[length++] = quint8(bits >> 8);
            out.bytes()[length++] = quint8(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.bytes()[length++] = quint8(bits >> 4);
    } else if (count == 3) {
        out.bytes()[length++] = quint8(bits >> 10);
        out.bytes()[length++] = quint8(bits >> 2);
    } else if (count == 1) {
        return {};
    }
    bits = 0;
    out.truncate(length);
    return out;
}

// The text between "-----BEGIN <label>-----" and "-----END <label>-----" (its headers
// too, which Base64 can't hold); none without both lines.
std::optional<QByteArrayView> pemBody(QByteArrayView text, const char* label)
{
    const QByteArray begin = QByteArrayLiteral("-----BEGIN ") + label + "-----";
    const QByteArray end = QByteArrayLiteral("-----END ") + label + "-----";
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (from < 0 || to < 0)
        return std::nullopt;
    return text.sliced(from + begin.size(), to - from - begin.size());
}

// Reads DER elements one after the other, where they stand.
class DerReader
{
public:
    explicit DerReader(QByteArrayView data)
        : m_data(data)
    {
    }
    // The contents of the next element if its tag is `tag`.
    std::optional<QByteArrayView> next(quint8 tag)
    {
        if (m_data.size() - m_at < 2 || quint8(m_data.at(m_at)) != tag)
            return std::nullopt;
        qsizetype at = m_at + 1;
        const quint8 first = quint8(m_data.at(at++));
        qsizetype length = first;
        if (first & 0x80) {
            const int bytes = first & 0x7f;
            if (bytes < 1 || bytes > 4 || m_data.size() - at < bytes)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = length << 8 | quint8(m_data.at(at++));
        }
        if (length > m_data.size() - at)
            return std::nullopt;
        m_at = at + length;
        return m_data.sliced(at, length);
    }

private:
    QByteArrayView m_data;
    qsizetype m_at = 0;
};

constexpr quint8 kDerInteger = 0x02;
constexpr quint8 kDerOctetString = 0x04;
constexpr quint8 kDerObject = 0x06;
constexpr quint8 kDerSequence = 0x30;

QString damagedText()
{
    return QCoreApplication::translate("SshRsaKey", "Il file della chiave privata è danneggiato o incompleto.");
}

int passphraseCallback(char* buffer, int size, int, void* data)
{
    const auto* passphrase = static_cast<const SecretBytes*>(data);
    if (!passphrase || passphrase->size() > size)
        return -1;
    std::memcpy(buffer, passphrase->constData(), size_t(passphrase->size()));
    return int(passphrase->size());
}

const EVP_MD* digest(SshRsaKey::Algorithm algorithm)
{
    switch (algorithm) {
    case SshRsaKey::Algorithm::sha512:
        return EVP_sha512();
    case SshRsaKey::Algorithm::sha256:
        return EVP_sha256();
    case SshRsaKey::Algorithm::sha1:
        return EVP_sha1();
    }
    return nullptr;
}
} // namespace

SshRsaKey::SshRsaKey(EVP_PKEY* key)
    : m_key(key)
{
}

SshRsaKey::SshRsaKey(SshRsaKey&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr))
{
}

SshRsaKey& SshRsaKey::operator=(SshRsaKey&& other) noexcept
{
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = std::exchange(other.m_key, nullptr);
    }
    return *this;
}

SshRsaKey::~SshRsaKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray SshRsaKey::algorithmName(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::sha512:
        return QByteArrayLiteral("rsa-sha2-512");
    case Algorithm::sha256:
        return QByteArrayLiteral("rsa-sha2-256");
    case Algorithm::sha1:
        return QByteArrayLiteral("ssh-rsa");
    }
    return {};
}

SshRsaKey::Outcome SshRsaKey::load(const QString& keyText, const QString& passphrase, std::optional<SshRsaKey>* key,
    const std::function<bool()>& cancelled, QString* problem)
{
    key->reset();
    QString unused;
    QString& why = problem ? *problem : unused;
    why.clear();
    // The text itself is as secret as the key when no passphrase protects it.
    const SecretBytes text = SecretBytes::fromUtf8(keyText);
    const SecretBytes secret = SecretBytes::fromUtf8(passphrase);
    const QByteArrayView view = text.view();
    Outcome outcome = Outcome::notRsa;
    if (const std::optional<QByteArrayView> body = pemBody(view, "OPENSSH PRIVATE KEY")) {
        outcome = loadOpenSsh(fromBase64(*body), secret, key, cancelled, &why);
    } else if (const std::optional<QByteArrayView> pkcs1 = pemBody(view, "RSA PRIVATE KEY"); pkcs1 && !pkcs1->contains(':')) {
        // Unprotected PEM forms are read here, in wiped storage, not by OpenSSL's decoder,
        // which leaves its working copies of the numbers to the allocator as they are.
        outcome = rsaFromDer(fromBase64(*pkcs1).view(), false, key);
    } else if (const std::optional<QByteArrayView> pkcs8 = pemBody(view, "PRIVATE KEY")) {
        outcome = rsaFromDer(fromBase64(*pkcs8).view(), true, key);
    } else if (view.contains("-----BEGIN RSA PRIVATE KEY-----") || view.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----")) {
        outcome = loadPem(text, secret, key);
    }
    if (outcome == Outcome::damaged && why.isEmpty())
        why = damagedText();
    ERR_clear_error();
    return outcome;
}

SshRsaKey::Outcome SshRsaKey::loadOpenSsh(const SecretBytes& body, const SecretBytes& passphrase, std::optional<SshRsaKey>* key,
    const std::function<bool()>& cancelled, QString* problem)
{
    if (!body.view().startsWith(kMagic))
        return Outcome::notRsa;
    SshWire::Reader file(body.view().sliced(kMagic.size()));
    const auto cipherName = file.string();
    const auto kdfName = file.string();
    const auto kdfOptions = file.string();
    const auto count = file.uint32();
    const auto publicKey = file.string();
    const auto sealed = file.view();
    if (!cipherName || !kdfName || !kdfOptions || !count || *count != 1 || !publicKey || !sealed)
        return Outcome::notRsa;

    // The derivation's cost is bounded for every kind of key, before libssh2 could be handed
    // one that asks for billions of rounds.
    std::optional<QByteArray> salt;
    std::optional<quint32> rounds;
    if (*kdfName == "bcrypt") {
        SshWire::Reader options(*kdfOptions);
        salt = options.string();
        rounds = options.uint32();
        if (!salt || salt->isEmpty() || !rounds || *rounds < 1)
            return Outcome::damaged;
        if (*rounds > BcryptPbkdf::maxRounds) {
            *problem = QCoreApplication::translate("SshRsaKey",
                "La chiave privata chiede %1 passaggi per derivare la chiave dalla passphrase: nessuna chiave reale ne usa "
                "più di %2 (ssh-keygen ne usa 16). Non viene aperta.")
                           .arg(*rounds)
                           .arg(BcryptPbkdf::maxRounds);
            return Outcome::damaged;
        }
    }
    // Other kinds of keys stay with libssh2, which reads them itself.
    if (SshWire::Reader(*publicKey).string() != QByteArray("ssh-rsa"))
        return Outcome::notRsa;

    std::optional<SecretBytes> opened;
    QByteArrayView plain;
    if (*cipherName == "none") {
        if (*kdfName != "none")
            return Outcome::damaged;
        plain = *sealed;
    } else {
        const std::optional<KeyCipher> cipher = keyCipher(*cipherName);
        // A cipher this reader does not know is left to libssh2; one without a derivation
        // is no key file OpenSSH writes.
        if (!cipher)
            return Outcome::notRsa;
        if (!rounds)
            return Outcome::damaged;
        // Every AES form enciphers whole blocks; the GCM form's tag follows the private part.
        const std::optional<QByteArrayView> tag = file.bytes(cipher->tagLength);
        if (sealed->isEmpty() || sealed->size() % 16 != 0 || !tag)
            return Outcome::damaged;
        if (passphrase.isEmpty())
            return Outcome::wrongPassphrase;
        SecretBytes material;
        switch (
            BcryptPbkdf::derive(passphrase.view(), *salt, *rounds, cipher->keyLength + cipher->ivLength, &material, cancelled)) {
        case BcryptPbkdf::Result::derived:
            break;
        case BcryptPbkdf::Result::cancelled:
            return Outcome::cancelled;
        case BcryptPbkdf::Result::refused:
            return Outcome::damaged;
        }
        opened = decipher(*cipher, material, *sealed, *tag);
        if (!opened)
            return Outcome::wrongPassphrase;
        plain = opened->view();
    }
    SshWire::Reader part(plain);
    const auto check1 = part.uint32();
    const auto check2 = part.uint32();
    // Two equal random numbers open the private part: a wrong passphrase scrambles them.
    if (!check2 || *check1 != *check2)
        return *cipherName == "none" ? Outcome::damaged : Outcome::wrongPassphrase;
    const auto type = part.view();
    const Bn n = bignum(part.view());
    const Bn e = bignum(part.view());
    const Bn d = bignum(part.view());
    const Bn iqmp = bignum(part.view());
    const Bn p = bignum(part.view());
    const Bn q = bignum(part.view());
    if (!type || *type != "ssh-rsa")
        return Outcome::notRsa;
    return keep(rsaFromParts(n, e, d, iqmp, p, q), key);
}

SshRsaKey::Outcome SshRsaKey::rsaFromDer(QByteArrayView der, bool pkcs8, std::optional<SshRsaKey>* key)
{
    // PKCS #8 wraps the PKCS #1 key in an octet string, after the algorithm's name; a key
    // of another kind is left to libssh2.
    std::optional<QByteArrayView> pkcs1 = der;
    if (pkcs8) {
        static const QByteArrayView rsaEncryption("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);
        DerReader outer(der);
        const auto info = outer.next(kDerSequence);
        DerReader fields(info.value_or(QByteArrayView()));
        const auto version = fields.next(kDerInteger);
        const auto algorithm = fields.next(kDerSequence);
        pkcs1 = fields.next(kDerOctetString);
        if (!info || !version || !algorithm || !pkcs1 || DerReader(*algorithm).next(kDerObject) != rsaEncryption)
            return Outcome::notRsa;
    }
    DerReader outer(*pkcs1);
    const auto sequence = outer.next(kDerSequence);
    if (!sequence)
        return Outcome::damaged;
    DerReader fields(*sequence);
    const auto version = fields.next(kDerInteger);
    const Bn n = bignum(fields.next(kDerInteger));
    const Bn e = bignum(fields.next(kDerInteger));
    const Bn d = bignum(fields.next(kDerInteger));
    const Bn p = bignum(fields.next(kDerInteger));
    const Bn q = bignum(fields.next(kDerInteger));
    fields.next(kDerInteger); // d mod (p - 1) and d mod (q - 1), worked out again
    fields.next(kDerInteger);
    const Bn iqmp = bignum(fields.next(kDerInteger));
    // Version 0: two primes. Version 1 adds more, which OpenSSL reads (for libssh2).
    if (version != QByteArrayView("\0", 1))
        return version ? Outcome::notRsa : Outcome::damaged;
    return keep(rsaFromParts(n, e, d, iqmp, p, q), key);
}

SshRsaKey::Outcome SshRsaKey::loadPem(const SecretBytes& text, const SecretBytes& passphrase, std::optional<SshRsaKey>* key)
{
    BIO* bio = BIO_new_mem_buf(text.constData(), int(text.size()));
    if (!bio)
        return Outcome::damaged;
    EVP_PKEY* read = PEM_read_bio_PrivateKey(bio, nullptr, passphraseCallback, const_cast<SecretBytes*>(&passphrase));
    BIO_free(bio);
    const QByteArrayView view = text.view();
    if (!read) {
        const bool encrypted = view.contains("ENCRYPTED");
        if (!encrypted)
            return view.contains("-----BEGIN RSA PRIVATE KEY-----") ? Outcome::damaged : Outcome::notRsa;
        // A protected PKCS #8 key may hold any kind of key: only a traditional RSA one is
        // known to be RSA before it opens.
        return view.contains("-----BEGIN RSA PRIVATE KEY-----") || !passphrase.isEmpty() ? Outcome::wrongPassphrase
                                                                                         : Outcome::notRsa;
    }
    if (!EVP_PKEY_is_a(read, "RSA")) {
        EVP_PKEY_free(read);
        return Outcome::notRsa;
    }
    return keep(read, key);
}

SshRsaKey::Outcome SshRsaKey::keep(EVP_PKEY* made, std::optional<SshRsaKey>* key)
{
    if (!made)
        return Outcome::damaged;
    key->emplace(SshRsaKey(made));
    return Outcome::loaded;
}

QByteArray SshRsaKey::publicBlob(Algorithm algorithm) const
{
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    QByteArray blob;
    if (EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n) == 1
        && EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
        SshWire::putString(blob, algorithmName(algorithm));
        SshWire::putMpint(blob, magnitude(e));
        SshWire::putMpint(blob, magnitude(n));
    }
    BN_free(n);
    BN_free(e);
    return blob;
}

QByteArray SshRsaKey::sign(const QByteArray& data, Algorithm algorithm) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return {};
    size_t length = 0;
    QByteArray signature;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    if (EVP_DigestSignInit(ctx, nullptr, digest(algorithm), nullptr, m_key) == 1
        && EVP_DigestSign(ctx, nullptr, &length, bytes, size_t(data.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, size_t(data.size())) == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return signature;
}

QByteArray SshRsaKey::renamedBlob(const QByteArray& blob, const QByteArray& name)
{
    SshWire::Reader reader(blob);
    if (!reader.string())
        return {};
    QByteArray renamed;
    SshWire::putString(renamed, name);
    renamed.append(reader.rest());
    return renamed;
}
