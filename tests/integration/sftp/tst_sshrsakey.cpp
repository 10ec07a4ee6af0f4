#include "TestEnvironment.h"

#include "core/sftp/BcryptPbkdf.h"
#include "core/sftp/SshRsaKey.h"

#include <QFile>
#include <QProcess>

#include <openssl/evp.h>
#include <openssl/pem.h>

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
} // namespace

// RSA private keys in every form ssh-keygen writes are read, protected ones opened only
// with their passphrase, and signed with SHA-2 and SHA-1 as the server checks them.
class TestSshRsaKey : public QObject
{
    Q_OBJECT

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
    }

    void bcryptPbkdfRefusesWhatItCannotDerive()
    {
        QByteArray key;
        QVERIFY(!BcryptPbkdf::derive(QByteArray(), "sale", 16, 48, &key));
        QVERIFY(!BcryptPbkdf::derive("parola", QByteArray(), 16, 48, &key));
        QVERIFY(!BcryptPbkdf::derive("parola", "sale", 0, 48, &key));
        QVERIFY(!BcryptPbkdf::derive("parola", "sale", 16, 1025, &key));
        QVERIFY(BcryptPbkdf::derive("parola", "sale", 1, 48, &key));
        QCOMPARE(key.size(), 48);
        QByteArray again;
        QVERIFY(BcryptPbkdf::derive("parola", "sale", 1, 48, &again));
        QCOMPARE(again, key);
        QVERIFY(BcryptPbkdf::derive("parola", "sale", 2, 48, &again));
        QVERIFY(again != key);
    }
};

BRIVEL_TEST_MAIN(TestSshRsaKey)
#include "tst_sshrsakey.moc"
