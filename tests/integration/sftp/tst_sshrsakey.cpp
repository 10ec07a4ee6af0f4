#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/sftp/BcryptPbkdf.h"
#include "core/sftp/SSH2Connection.h"
#include "core/sftp/SecretBytes.h"
#include "core/sftp/SshRsaKey.h"
#include "core/sftp/SshWire.h"

#include <QFile>
#include <QProcess>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SshRsaKey::Outcome)

namespace
{
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ssh-keygen makes a key with `arguments` at `path`; its public key line's blob.
QByteArray makeKey(const QString& path, const QStringList& arguments)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
        QStringList { QStringLiteral("-q"), QStringLiteral("-C"), QStringLiteral("prova"), QStringLiteral("-f"), path }
            + arguments);
    if (!keygen.waitForFinished(60000) || keygen.exitCode() != 0)
        return {};
    return QByteArray::fromBase64(readFile(path + QStringLiteral(".pub")).split(' ').value(1));
}

// Whether `signature` is the PKCS #1 signature of `data` by the key in the public blob's
// own words, checked by OpenSSL against the key that `ssh-keygen -e -m PKCS8` exports.
bool verifies(const QString& keyPath, const QByteArray& data, const QByteArray& signature, const EVP_MD* md)
{
    QProcess exporter;
    exporter.start(QStringLiteral("ssh-keygen"),
        { QStringLiteral("-e"), QStringLiteral("-m"), QStringLiteral("PKCS8"), QStringLiteral("-f"),
            keyPath + QStringLiteral(".pub") });
    if (!exporter.waitForFinished(30000) || exporter.exitCode() != 0)
        return false;
    const QByteArray pem = exporter.readAllStandardOutput();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()),
               reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The fields of an OpenSSH key file ("openssh-key-v1"), to be changed one at a time.
struct KeyFile {
    QByteArray cipher;
    QByteArray kdf;
    QByteArray kdfOptions;
    QByteArray publicKey;
    QByteArray sealed;
    QByteArray after; // what follows the private part: the GCM form's tag

    static std::optional<KeyFile> read(const QString& text)
    {
        const QByteArray magic("openssh-key-v1", 15);
        QList<QByteArray> lines = text.toLatin1().split('\n');
        lines.removeAll(QByteArray());
        const QByteArray body = QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join());
        if (!body.startsWith(magic))
            return std::nullopt;
        const QByteArray rest = body.mid(magic.size());
        SshWire::Reader reader(rest);
        KeyFile file;
        const auto cipher = reader.string();
        const auto kdf = reader.string();
        const auto options = reader.string();
        const auto count = reader.uint32();
        const auto publicKey = reader.string();
        const auto sealed = reader.string();
        if (!cipher || !kdf || !options || count != 1u || !publicKey || !sealed)
            return std::nullopt;
        file = { *cipher, *kdf, *options, *publicKey, *sealed, reader.rest() };
        return file;
    }
    QString text() const
    {
        QByteArray body("openssh-key-v1", 15);
        SshWire::putString(body, cipher);
        SshWire::putString(body, kdf);
        SshWire::putString(body, kdfOptions);
        SshWire::putUint32(body, 1);
        SshWire::putString(body, publicKey);
        SshWire::putString(body, sealed);
        body.append(after);
        return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n%1\n-----END OPENSSH PRIVATE KEY-----\n")
            .arg(QString::fromLatin1(body.toBase64()));
    }
    static QByteArray bcryptOptions(const QByteArray& salt, quint32 rounds)
    {
        QByteArray options;
        SshWire::putString(options, salt);
        SshWire::putUint32(options, rounds);
        return options;
    }
};

// A region of memory outside the heap, for what the heap scan must not find in itself.
class OutsideHeap final
{
public:
    explicit OutsideHeap(size_t size)
        : m_size(size)
        , m_data(static_cast<unsigned char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~OutsideHeap()
    {
        if (m_data != MAP_FAILED)
            ::munmap(m_data, m_size);
    }
    OutsideHeap(const OutsideHeap&) = delete;
    OutsideHeap& operator=(const OutsideHeap&) = delete;
    bool ok() const { return m_data != MAP_FAILED; }
    unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    unsigned char* m_data;
};

// Whether `needle` stands anywhere in the process's heap: the main heap and the anonymous
// writable regions where the allocator keeps the arenas of other threads and its large
// blocks. The scan's own memory (`buffer`, and `skip` that holds the needle) is left out,
// and the scan allocates nothing: it would take the very blocks it looks into.
bool inHeap(const unsigned char* needle, size_t length, const OutsideHeap& buffer, const OutsideHeap& skip)
{
    const OutsideHeap maps(1 << 20);
    const int mapsFd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    size_t mapsSize = 0;
    for (ssize_t got = 1; mapsFd >= 0 && got > 0 && mapsSize + 1 < maps.size(); mapsSize += size_t(got))
        got = ::read(mapsFd, maps.data() + mapsSize, maps.size() - 1 - mapsSize);
    if (mapsFd >= 0)
        ::close(mapsFd);
    if (mem < 0 || mapsSize == 0)
        return true;
    maps.data()[mapsSize] = '\0';
    auto ours = [&](quintptr address) {
        for (const OutsideHeap* own : { &buffer, &skip, &maps }) {
            if (address >= quintptr(own->data()) && address < quintptr(own->data()) + own->size())
                return true;
        }
        return false;
    };
    bool found = false;
    for (char* line = reinterpret_cast<char*>(maps.data()); line && *line && !found;) {
        char* next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[8] = {};
        char name[256] = {};
        const int fields = std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %255s", &start, &end, permissions, name);
        line = next;
        if (fields < 3 || std::strncmp(permissions, "rw", 2) != 0 || (name[0] && std::strcmp(name, "[heap]") != 0))
            continue;
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow on x86-64: terabytes of its own bookkeeping, which hold
        // no copy of any data and would take hours to read. Its heap is read like any other.
        if (start >= 0x7fff8000UL && end <= 0x10007fff8000UL)
            continue;
#endif
        for (quintptr at = start; at < end && !found;) {
            // Overlapping reads, so that a needle across two reads is still seen.
            const size_t want = std::min<size_t>(buffer.size(), end - at);
            const ssize_t got = ::pread(mem, buffer.data(), want, off_t(at));
            if (got <= 0)
                break;
            const unsigned char* from = buffer.data();
            const unsigned char* last = buffer.data() + got;
            while (const auto* hit = static_cast<const unsigned char*>(::memmem(from, size_t(last - from), needle, length))) {
                if (!ours(at + quintptr(hit - buffer.data()))) {
                    found = true;
                    break;
                }
                from = hit + 1;
            }
            if (size_t(got) < want || at + size_t(got) >= end)
                break;
            at += size_t(got) - length;
        }
    }
    ::close(mem);
    return found;
}

// Decodes Base64 `text` into `out` (room for 3/4 of its length), allocating nothing: the
// bytes may be a secret that must not reach the heap. The decoded length.
int decodeBase64(const QByteArray& text, unsigned char* out)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int length = 0;
    quint32 bits = 0;
    int count = 0;
    for (const char c : text) {
        const char* at = c ? std::strchr(alphabet, c) : nullptr;
        if (!at)
            continue; // padding and line breaks
        bits = bits << 6 | quint32(at - alphabet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[length++] = static_cast<unsigned char>(bits >> count);
        }
    }
    return length;
}

// The first prime of an RSA key in PEM form as OpenSSL prints it, written as bytes into
// `out` (outside the heap, so that the test itself leaves no copy there); its length.
size_t primeOf(const QString& pemPath, unsigned char* out, size_t room)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("rsa"), QStringLiteral("-in"), pemPath, QStringLiteral("-noout"), QStringLiteral("-text") });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return 0;
    const QByteArray text = openssl.readAllStandardOutput();
    const qsizetype from = text.indexOf("prime1:");
    const qsizetype to = text.indexOf("prime2:");
    if (from < 0 || to < from)
        return 0;
    size_t length = 0;
    int high = -1;
    for (qsizetype i = from + 7; i < to; ++i) {
        const char c = text.at(i);
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0)
            continue;
        if (high < 0) {
            high = value;
            continue;
        }
        if (length == room)
            return 0;
        out[length++] = static_cast<unsigned char>(high << 4 | value);
        high = -1;
    }
    // OpenSSL prints a leading zero byte before a number whose top bit is set.
    if (length > 0 && out[0] == 0) {
        std::memmove(out, out + 1, length - 1);
        --length;
    }
    return length;
}
} // namespace

// RSA private keys in every form ssh-keygen writes are read, protected ones opened only
// with their passphrase, and signed with SHA-2 and SHA-1 as the server checks them.
class TestSshRsaKey : public QObject
{
    Q_OBJECT

    std::unique_ptr<SshdServer> m_server; // started by the first test that signs in

private slots:
    void forms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("OpenSSH, plain") << QStringList { "-t", "rsa", "-N", "" } << QString();
        QTest::newRow("OpenSSH, aes256-ctr") << QStringList { "-t", "rsa", "-N", "segreto" } << "segreto";
        QTest::newRow("OpenSSH, aes128-cbc, few rounds")
            << QStringList { "-t", "rsa", "-b", "2048", "-N", "altro", "-Z", "aes128-cbc", "-a", "4" } << "altro";
        QTest::newRow("OpenSSH, aes256-gcm")
            << QStringList { "-t", "rsa", "-N", "segreto gcm", "-Z", "aes256-gcm@openssh.com" } << "segreto gcm";
        QTest::newRow("PEM, plain") << QStringList { "-t", "rsa", "-m", "PEM", "-N", "" } << QString();
        QTest::newRow("PEM, protected") << QStringList { "-t", "rsa", "-m", "PEM", "-N", "segreto pem" } << "segreto pem";
        QTest::newRow("PKCS8, protected") << QStringList { "-t", "rsa", "-m", "PKCS8", "-N", "pkcs8" } << "pkcs8";
        QTest::newRow("passphrase of non-ASCII letters")
            << QStringList { "-t", "rsa", "-N", QStringLiteral("però già") } << QStringLiteral("però già");
    }
    void forms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, passphrase);
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        const QByteArray blob = makeKey(path, arguments);
        QVERIFY(!blob.isEmpty());
        const QString text = QString::fromUtf8(readFile(path));

        std::optional<SshRsaKey> key;
        QCOMPARE(SshRsaKey::load(text, passphrase, &key), SshRsaKey::Outcome::loaded);
        QVERIFY(key);
        // The blob is the one of the public key file, under each algorithm's name.
        QCOMPARE(key->publicBlob(SshRsaKey::Algorithm::sha1), blob);
        QCOMPARE(key->publicBlob(SshRsaKey::Algorithm::sha512), SshRsaKey::renamedBlob(blob, "rsa-sha2-512"));
        const QByteArray data("dati della sessione da firmare");
        QVERIFY(verifies(path, data, key->sign(data, SshRsaKey::Algorithm::sha512), EVP_sha512()));
        QVERIFY(verifies(path, data, key->sign(data, SshRsaKey::Algorithm::sha256), EVP_sha256()));
        QVERIFY(verifies(path, data, key->sign(data, SshRsaKey::Algorithm::sha1), EVP_sha1()));
        QVERIFY(!verifies(path, data, key->sign(data, SshRsaKey::Algorithm::sha256), EVP_sha512()));

        if (!passphrase.isEmpty()) {
            QCOMPARE(SshRsaKey::load(text, QStringLiteral("sbagliata"), &key), SshRsaKey::Outcome::wrongPassphrase);
            QVERIFY(!key);
        }
    }

    // Other kinds of keys, and text that is no key, are left to libssh2.
    void otherKeysAreNotRead_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("ed25519") << QStringList { "-t", "ed25519", "-N", "" };
        QTest::newRow("ed25519, protected") << QStringList { "-t", "ed25519", "-N", "segreto" };
        QTest::newRow("ecdsa") << QStringList { "-t", "ecdsa", "-N", "" };
        QTest::newRow("ecdsa PEM") << QStringList { "-t", "ecdsa", "-m", "PEM", "-N", "" };
    }
    void otherKeysAreNotRead()
    {
        QFETCH(QStringList, arguments);
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        QVERIFY(!makeKey(path, arguments).isEmpty());
        std::optional<SshRsaKey> key;
        QCOMPARE(SshRsaKey::load(QString::fromUtf8(readFile(path)), QStringLiteral("x"), &key), SshRsaKey::Outcome::notRsa);
        QCOMPARE(SshRsaKey::load(QStringLiteral("non è una chiave"), QString(), &key), SshRsaKey::Outcome::notRsa);
    }

    void damagedKeyIsTold()
    {
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        QVERIFY(!makeKey(path, { "-t", "rsa", "-N", "" }).isEmpty());
        QByteArray text = readFile(path);
        const QList<QByteArray> lines = text.split('\n');
        // The private part cut short: the check numbers are there, the numbers after them not.
        QByteArray body = QByteArray::fromBase64(lines.mid(1, lines.size() - 3).join());
        body.chop(body.size() / 3);
        const QString cut = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n%1\n-----END OPENSSH PRIVATE KEY-----\n")
                                .arg(QString::fromLatin1(body.toBase64()));
        std::optional<SshRsaKey> key;
        QVERIFY(SshRsaKey::load(cut, QString(), &key) != SshRsaKey::Outcome::loaded);
        QVERIFY(!key);

        // The PEM form cut short: its numbers run past the end of the text.
        const QString pemPath = path + QStringLiteral(".pem");
        QVERIFY(!makeKey(pemPath, { "-t", "rsa", "-m", "PEM", "-N", "" }).isEmpty());
        const QList<QByteArray> pemLines = readFile(pemPath).split('\n');
        QByteArray der = QByteArray::fromBase64(pemLines.mid(1, pemLines.size() - 3).join());
        der.chop(der.size() / 3);
        const QString cutPem = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n%1\n-----END RSA PRIVATE KEY-----\n")
                                   .arg(QString::fromLatin1(der.toBase64()));
        QCOMPARE(SshRsaKey::load(cutPem, QString(), &key), SshRsaKey::Outcome::damaged);
        QVERIFY(!key);
    }

    void bcryptPbkdfRefusesWhatItCannotDerive()
    {
        using BcryptPbkdf::Result;
        SecretBytes key;
        QCOMPARE(BcryptPbkdf::derive(QByteArrayView(), "sale", 16, 48, &key), Result::refused);
        QCOMPARE(BcryptPbkdf::derive("parola", QByteArrayView(), 16, 48, &key), Result::refused);
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", 0, 48, &key), Result::refused);
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", BcryptPbkdf::maxRounds + 1, 48, &key), Result::refused);
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", 16, 1025, &key), Result::refused);
        QVERIFY(key.isEmpty());
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", 1, 48, &key), Result::derived);
        QCOMPARE(key.size(), 48);
        SecretBytes again;
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", 1, 48, &again), Result::derived);
        QCOMPARE(again.view(), key.view());
        QCOMPARE(BcryptPbkdf::derive("parola", "sale", 2, 48, &again), Result::derived);
        QVERIFY(again.view() != key.view());
    }

    // Key files changed where a damaged or hostile one differs from what ssh-keygen writes:
    // each is refused (never read past its end), a round count no real key has before any
    // derivation starts, for every kind of key.
    void craftedKeyFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("change");
        QTest::addColumn<SshRsaKey::Outcome>("expected");
        QTest::addColumn<QString>("problem"); // the start of the reason given
        const QStringList gcm { "-t", "rsa", "-b", "2048", "-N", "segreto", "-Z", "aes256-gcm@openssh.com", "-a", "2" };
        const QStringList ctr { "-t", "rsa", "-b", "2048", "-N", "segreto", "-a", "2" };
        const QStringList plain { "-t", "rsa", "-b", "2048", "-N", "" };
        const QStringList ed25519 { "-t", "ed25519", "-N", "segreto", "-a", "2" };
        const QString damaged = QStringLiteral("Il file della chiave privata è danneggiato o incompleto.");
        const QString rounds = QStringLiteral("La chiave privata chiede 4294967295 passaggi");
        using O = SshRsaKey::Outcome;
        // clang-format off
        QTest::newRow("GCM tag missing") << gcm << "no tag" << O::damaged << damaged;
        QTest::newRow("GCM tag cut short") << gcm << "short tag" << O::damaged << damaged;
        QTest::newRow("huge round count") << ctr << "huge rounds" << O::damaged << rounds;
        QTest::newRow("huge round count, GCM") << gcm << "huge rounds" << O::damaged << rounds;
        QTest::newRow("huge round count, ed25519") << ed25519 << "huge rounds" << O::damaged << rounds;
        QTest::newRow("no rounds") << ctr << "no rounds" << O::damaged << damaged;
        QTest::newRow("salt length past the end") << ctr << "salt past the end" << O::damaged << damaged;
        QTest::newRow("private part not whole blocks") << ctr << "odd private part" << O::damaged << damaged;
        QTest::newRow("private part length past the end") << ctr << "sealed past the end" << O::notRsa << QString();
        QTest::newRow("number length past the end") << plain << "number past the end" << O::damaged << damaged;
        QTest::newRow("cipher without a kdf") << plain << "cipher, no kdf" << O::damaged << damaged;
        // clang-format on
    }
    void craftedKeyFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, change);
        QFETCH(SshRsaKey::Outcome, expected);
        QFETCH(QString, problem);
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        QVERIFY(!makeKey(path, arguments).isEmpty());
        std::optional<KeyFile> file = KeyFile::read(QString::fromUtf8(readFile(path)));
        QVERIFY(file);
        SshWire::Reader options(file->kdfOptions);
        const QByteArray salt = options.string().value_or(QByteArray());
        if (change == "no tag") {
            QCOMPARE(file->after.size(), 16);
            file->after.clear();
        } else if (change == "short tag") {
            file->after.chop(8);
        } else if (change == "huge rounds") {
            file->kdfOptions = KeyFile::bcryptOptions(salt, 0xffffffffu);
        } else if (change == "no rounds") {
            file->kdfOptions = KeyFile::bcryptOptions(salt, 0);
        } else if (change == "salt past the end") {
            file->kdfOptions = KeyFile::bcryptOptions(salt, 2);
            file->kdfOptions[3] = char(0x7f);
        } else if (change == "odd private part") {
            file->sealed.chop(5);
        } else if (change == "sealed past the end") {
            file->after.clear();
            QString text = file->text();
            // The private part's length field, made larger than what follows it.
            QByteArray body = QByteArray::fromBase64(text.section(QLatin1Char('\n'), 1, 1).toLatin1());
            const qsizetype at = body.size() - file->sealed.size() - 4;
            body[at] = char(0x10);
            file = std::nullopt;
            text = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n%1\n-----END OPENSSH PRIVATE KEY-----\n")
                       .arg(QString::fromLatin1(body.toBase64()));
            std::optional<SshRsaKey> key;
            QCOMPARE(SshRsaKey::load(text, QStringLiteral("segreto"), &key), expected);
            QVERIFY(!key);
            return;
        } else if (change == "number past the end") {
            // The private part: two check numbers, the type, then n's length.
            QByteArray& part = file->sealed;
            const qsizetype at = 8 + 4 + 7;
            part[at] = char(0x7f);
        } else if (change == "cipher, no kdf") {
            file->cipher = "aes256-ctr";
        }
        std::optional<SshRsaKey> key;
        QString why;
        const SshRsaKey::Outcome outcome = SshRsaKey::load(file->text(), QStringLiteral("segreto"), &key, {}, &why);
        QCOMPARE(outcome, expected);
        QVERIFY(!key);
        if (problem.isEmpty())
            return;
        QVERIFY2(why.startsWith(problem), qPrintable(why));
    }

    // Turning a passphrase into the key takes as long as the key file asks: a derivation
    // stops when asked to, between its rounds.
    void aLongDerivationCanBeCancelled()
    {
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        QVERIFY(!makeKey(path, { "-t", "rsa", "-b", "2048", "-N", "segreto", "-a", "2" }).isEmpty());
        std::optional<KeyFile> file = KeyFile::read(QString::fromUtf8(readFile(path)));
        QVERIFY(file);
        file->kdfOptions
            = KeyFile::bcryptOptions(SshWire::Reader(file->kdfOptions).string().value_or("x"), BcryptPbkdf::maxRounds);
        int asked = 0;
        std::optional<SshRsaKey> key;
        QCOMPARE(SshRsaKey::load(file->text(), QStringLiteral("segreto"), &key, [&asked] { return ++asked >= 3; }),
            SshRsaKey::Outcome::cancelled);
        QCOMPARE(asked, 3);
        QVERIFY(!key);
    }

    // Through a sign-in against a real sshd: a key asking for more rounds than any real one
    // is refused with its reason before libssh2 (which would spend them all on a key of
    // another kind) is handed it, and a long derivation ends when the connection is
    // cancelled.
    void signInRefusesOrStopsALongDerivation_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<quint32>("rounds");
        QTest::addColumn<QString>("expected"); // the start of the failure; "annullata" for a cancel
        QTest::newRow("ed25519, huge round count") << "ed25519" << 0xffffffffu << "La chiave privata chiede 4294967295";
        QTest::newRow("rsa, huge round count") << "rsa" << 0xffffffffu << "La chiave privata chiede 4294967295";
        QTest::newRow("rsa, long derivation cancelled") << "rsa" << quint32(BcryptPbkdf::maxRounds) << "annullata";
    }
    void signInRefusesOrStopsALongDerivation()
    {
        QFETCH(QString, type);
        QFETCH(quint32, rounds);
        QFETCH(QString, expected);
        if (!m_server) {
            std::signal(SIGPIPE, SIG_IGN); // a server that hangs up is told by the call, not by a signal
            m_server = std::make_unique<SshdServer>();
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        }
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        QVERIFY(!makeKey(path, { "-t", type, "-N", "segreto", "-a", "2" }).isEmpty());
        m_server->authorizeKey(readFile(path + QStringLiteral(".pub")));
        std::optional<KeyFile> file = KeyFile::read(QString::fromUtf8(readFile(path)));
        QVERIFY(file);
        file->kdfOptions = KeyFile::bcryptOptions(SshWire::Reader(file->kdfOptions).string().value_or("x"), rounds);

        SSH2Connection::Credentials credentials;
        credentials.user = m_server->user().name;
        credentials.auth = AuthMethod::privateKey;
        credentials.privateKey = file->text();
        credentials.passphrase = QStringLiteral("segreto");
        SSH2Connection connection;
        connection.verifyHostKey = [](int, const QByteArray&, const QString&) {};
        int asked = 0;
        connection.isCancelled = [&asked] { return ++asked > 2; };
        QString message;
        try {
            connection.connect(m_server->host(), m_server->port(), credentials);
        } catch (const CancelledError&) {
            message = QStringLiteral("annullata");
        } catch (const AppError& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        QVERIFY(!connection.session());
    }

    // Once a key file has been read, no copy of its secret numbers is left in freed memory:
    // the heap holds no run of the first prime's bytes. (The protected PEM forms are read
    // by OpenSSL's own decoder, whose working copies are its own.)
    void noSecretIsLeftInMemory_data()
    {
        QTest::addColumn<QStringList>("protect"); // how ssh-keygen -p rewrites the PEM key
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QByteArray>("form"); // the file's first line
        const QByteArray openssh("-----BEGIN OPENSSH PRIVATE KEY-----");
        QTest::newRow("OpenSSH, plain") << QStringList { "-N", "" } << QString() << openssh;
        QTest::newRow("OpenSSH, aes256-ctr") << QStringList { "-N", "segreto", "-a", "2" } << "segreto" << openssh;
        QTest::newRow("OpenSSH, aes256-gcm")
            << QStringList { "-N", "segreto", "-a", "2", "-Z", "aes256-gcm@openssh.com" } << "segreto" << openssh;
        QTest::newRow("PEM, plain") << QStringList { "-N", "", "-m", "PEM" } << QString()
                                    << QByteArray("-----BEGIN RSA PRIVATE KEY-----");
        QTest::newRow("PKCS8, plain") << QStringList { "-N", "", "-m", "PKCS8" } << QString()
                                      << QByteArray("-----BEGIN PRIVATE KEY-----");
    }
    void noSecretIsLeftInMemory()
    {
        QFETCH(QStringList, protect);
        QFETCH(QString, passphrase);
        QFETCH(QByteArray, form);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("keys"));
        const QString pem = dir + QStringLiteral("/id.pem");
        QVERIFY(!makeKey(pem, { "-t", "rsa", "-m", "PEM", "-N", "" }).isEmpty());
        const QString path = dir + QStringLiteral("/id");
        QVERIFY(QFile::copy(pem, path));
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
            QStringList {
                QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-f"), path }
                + protect);
        QVERIFY(keygen.waitForFinished(60000) && keygen.exitCode() == 0);
        QVERIFY(readFile(path).startsWith(form));
        const OutsideHeap prime(4096);
        const OutsideHeap buffer(1 << 20);
        QVERIFY(prime.ok() && buffer.ok());
        const size_t length = primeOf(pem, prime.data(), prime.size());
        QVERIFY(length >= 128);
        // The middle of the prime: the allocator writes its own words over the start of a
        // freed block.
        const unsigned char* needle = prime.data() + 32;
        const size_t needleLength = length - 64;

        {
            const QString text = QString::fromUtf8(readFile(path));
            std::optional<SshRsaKey> key;
            QCOMPARE(SshRsaKey::load(text, passphrase, &key), SshRsaKey::Outcome::loaded);
            // Right after the reading, before other work takes the blocks it freed; the key
            // keeps its numbers in OpenSSL's own form.
            QVERIFY(!inHeap(needle, needleLength, buffer, prime));
            QVERIFY(!key->sign("dati da firmare", SshRsaKey::Algorithm::sha512).isEmpty());
        }
        QVERIFY(!inHeap(needle, needleLength, buffer, prime));

        // The scan finds what it looks for: the prime copied into a block that is freed
        // without being wiped.
        auto* leak = static_cast<unsigned char*>(std::malloc(length));
        QVERIFY(leak);
        std::memcpy(leak, prime.data(), length);
        std::free(leak);
        QVERIFY(inHeap(needle, needleLength, buffer, prime));
    }

    // A protected ed25519 key, which libssh2 reads and decrypts itself, leaves its secret
    // neither in freed memory after the sign-in nor after the connection is closed.
    void noEd25519SecretIsLeftInMemory()
    {
        if (!m_server) {
            std::signal(SIGPIPE, SIG_IGN);
            m_server = std::make_unique<SshdServer>();
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        }
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/id");
        const QByteArray blob = makeKey(path, { "-t", "ed25519", "-N", "" });
        QVERIFY(blob.size() > 32);
        const OutsideHeap secret(64);
        const OutsideHeap buffer(1 << 20);
        QVERIFY(secret.ok() && buffer.ok());
        {
            // The plain file's private part holds the public key, then the 32-byte secret and
            // the public key again: decoded outside the heap, so the test leaves no copy there.
            QList<QByteArray> lines = readFile(path).split('\n');
            lines.removeAll(QByteArray());
            const QByteArray base64 = lines.mid(1, lines.size() - 2).join();
            const OutsideHeap decoded(size_t(base64.size()));
            QVERIFY(decoded.ok());
            const int length = decodeBase64(base64, decoded.data());
            QVERIFY(length > 0);
            const QByteArray before = blob.right(32) + QByteArray("\0\0\0\x40", 4);
            const auto* at = static_cast<const unsigned char*>(
                ::memmem(decoded.data(), size_t(length), before.constData(), size_t(before.size())));
            QVERIFY(at && at + before.size() + 32 <= decoded.data() + length);
            std::memcpy(secret.data(), at + before.size(), 32);
            ::explicit_bzero(decoded.data(), decoded.size());
        }
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
            { QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
                QStringLiteral("segreto"), QStringLiteral("-a"), QStringLiteral("2"), QStringLiteral("-f"), path });
        QVERIFY(keygen.waitForFinished(60000) && keygen.exitCode() == 0);
        m_server->authorizeKey(readFile(path + QStringLiteral(".pub")));

        SSH2Connection::Credentials credentials;
        credentials.user = m_server->user().name;
        credentials.auth = AuthMethod::privateKey;
        credentials.privateKey = QString::fromUtf8(readFile(path));
        credentials.passphrase = QStringLiteral("segreto");
        SSH2Connection connection;
        connection.verifyHostKey = [](int, const QByteArray&, const QString&) {};
        connection.connect(m_server->host(), m_server->port(), credentials);
        QVERIFY(connection.session());
        QVERIFY(!inHeap(secret.data(), 32, buffer, secret));
        connection.disconnect();
        QVERIFY(!inHeap(secret.data(), 32, buffer, secret));
    }
};

BRIVEL_TEST_MAIN(TestSshRsaKey)
#include "tst_sshrsakey.moc"
