/*
 * Checks the signing of S3 requests against values that botocore computes in a Python process.
 * initTestCase signs every case once, passes the resulting URL and headers with the credentials to
 * the script as JSON, and keeps the answers in m_oracle. matchesBotocore then signs the same case
 * again and looks its answer up by index, so the list of cases and the date must be identical on
 * both passes. The other tests need no reference values: they check the date format, the layout of
 * the canonical request and the file digests against fixed or locally computed results.
 */
#include "TestEnvironment.h"

#include "core/remote/S3Client.h"
#include "core/remote/S3Signer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace
{
using Pairs = S3Signer::Pairs;
// The signature depends on the time, so both signings of a case and the script's timestamp must
// use this one value.
const QDateTime kDate(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);

// One request to sign. Path and query values are given unencoded, while `payload` is the text that
// ends the canonical request: a hash or the literal UNSIGNED-PAYLOAD.
struct Case {
    QString name;
    QString method;
    QString path;
    Pairs query;
    QHash<QString, QString> extra;
    QString payload;
    bool secure = false;
    int port = 9000;
};

QList<Case> cases()
{
    const QString empty = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The position in this list ties a case to its reference value. The PUT cases carry a payload
    // hash and the others the unsigned marker, so both forms are compared. The copy source is
    // already percent-encoded, unlike the paths: a header value has to go through signing as it
    // stands.
    return {
        { QStringLiteral("bucket list"), QStringLiteral("GET"), QStringLiteral("/"), {}, {}, QStringLiteral("UNSIGNED-PAYLOAD") },
        { QStringLiteral("listing page"), QStringLiteral("GET"), QStringLiteral("/bucket"),
            { { QStringLiteral("list-type"), QStringLiteral("2") }, { QStringLiteral("delimiter"), QStringLiteral("/") },
                { QStringLiteral("prefix"), QStringLiteral("cartella è/sotto cartella/") },
                { QStringLiteral("continuation-token"), QStringLiteral("1/ab+cd==&x=y") } },
            {}, QStringLiteral("UNSIGNED-PAYLOAD") },
        { QStringLiteral("reserved characters"), QStringLiteral("GET"), QStringLiteral("/b"),
            { { QStringLiteral("prefix"), QStringLiteral("a b+c~d*e'f(g)!h@i:j;k,l?m#n[o]p%q") },
                { QStringLiteral("max-keys"), QStringLiteral("1") }, { QStringLiteral("empty"), QString() } },
            {}, QStringLiteral("UNSIGNED-PAYLOAD") },
        { QStringLiteral("key with spaces and unicode"), QStringLiteral("PUT"),
            QStringLiteral("/bucket/dir è/file con spazi + più ~ 日本.txt"), {}, {}, empty },
        { QStringLiteral("copy"), QStringLiteral("PUT"), QStringLiteral("/dest/a b.txt"), {},
            { { QStringLiteral("X-Amz-Copy-Source"), QStringLiteral("/src/a%20b.txt") } }, empty },
        { QStringLiteral("empty body over https"), QStringLiteral("PUT"), QStringLiteral("/bucket/marker/"), {}, {}, empty, true,
            443 },
        { QStringLiteral("delete with a percent"), QStringLiteral("DELETE"), QStringLiteral("/b/100% sure"), {}, {},
            QStringLiteral("UNSIGNED-PAYLOAD") },
        { QStringLiteral("head with padded header"), QStringLiteral("HEAD"), QStringLiteral("/b/k"), {},
            { { QStringLiteral("x-amz-meta-note"), QStringLiteral("  two  spaces   here ") } },
            QStringLiteral("UNSIGNED-PAYLOAD") },
    };
}

// Key, secret and region must equal those that initTestCase writes into the JSON, and host and
// port those in sentHeaders; a change on one side alone makes the signatures differ.
S3Client clientFor(const Case& c)
{
    RemoteConfig config;
    config.endpoint = RemoteEndpoint { QStringLiteral("s3"), QStringLiteral("AKIDEXAMPLE"),
        c.secure ? QStringLiteral("example.com") : QStringLiteral("127.0.0.1"), c.port };
    config.secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    config.region = QStringLiteral("eu-south-1");
    config.secure = c.secure;
    return S3Client(config);
}

// The signed headers of a request as sent, plus the host libcurl writes from the URL.
Pairs sentHeaders(const CurlRequest& r, const Case& c)
{
    Pairs headers;
    for (const QString& line : r.headers) {
        const int colon = line.indexOf(QLatin1Char(':'));
        const QString name = line.left(colon);
        // Authorization is the result of the signing and Expect is not signed, so neither may
        // reach the reference computation.
        if (name == QLatin1String("Authorization") || name == QLatin1String("Expect"))
            continue;
        // Skips the colon and the one space after it, so further padding belongs to the value: the
        // note header keeps its two leading spaces for the signer to normalise.
        headers.append({ name, line.mid(colon + 2) });
    }
    headers.append(
        { QStringLiteral("host"), c.secure ? QStringLiteral("example.com") : QStringLiteral("127.0.0.1:%1").arg(c.port) });
    return headers;
}
} // namespace

class S3SigningTest : public QObject
{
    Q_OBJECT

    QJsonArray m_oracle;

private slots:
    // botocore computes the reference values for every case, once.
    void initTestCase()
    {
        QJsonArray input;
        for (const Case& c : cases()) {
            const CurlRequest r = clientFor(c).signedRequest(c.method, c.path, c.query, c.extra, c.payload, kDate);
            QJsonObject headers;
            for (const auto& h : sentHeaders(r, c))
                headers.insert(h.first, h.second);
            // The URL is the one the client built, with its own encoding, so the reference
            // signature covers what would really be sent.
            input.append(QJsonObject { { QStringLiteral("url"), r.url }, { QStringLiteral("method"), c.method },
                { QStringLiteral("headers"), headers }, { QStringLiteral("access_key"), QStringLiteral("AKIDEXAMPLE") },
                { QStringLiteral("secret_key"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY") },
                { QStringLiteral("region"), QStringLiteral("eu-south-1") },
                { QStringLiteral("timestamp"), S3Signer::amzDate(kDate) } });
        }
        // Debian's python3-botocore, not whatever another python3 on PATH carries.
        const QString interpreter = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                          : QStringLiteral("python3");
        QProcess python;
        python.start(interpreter, { TestEnvironment::sourceDir() + QStringLiteral("/tests/core/remote/sigv4_oracle.py") });
        QVERIFY(python.waitForStarted());
        python.write(QJsonDocument(input).toJson());
        // Ends the script's standard input; a reader that waits for the end of its input would
        // otherwise block until the timeout below.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // Output that is not a JSON array gives an empty array here, which the size check then
        // reports.
        m_oracle = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QCOMPARE(m_oracle.size(), cases().size());
    }

    void matchesBotocore_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases().size(); ++i)
            QTest::newRow(qPrintable(cases()[i].name)) << i;
    }
    void matchesBotocore()
    {
        QFETCH(int, index);
        const Case c = cases()[index];
        const CurlRequest r = clientFor(c).signedRequest(c.method, c.path, c.query, c.extra, c.payload, kDate);
        const QJsonObject expected = m_oracle[index].toObject();
        // Compared before the signature, because a difference here is readable text, while in the
        // signature it only shows as unrelated hex digits.
        QCOMPARE(S3Signer::canonicalRequest(c.method, c.path, c.query, sentHeaders(r, c), c.payload),
            expected.value(QStringLiteral("canonical")).toString());
        QCOMPARE(
            r.headers.first(), QStringLiteral("Authorization: ") + expected.value(QStringLiteral("authorization")).toString());
        // A header without a value makes libcurl leave out the Expect header it may add by itself.
        QCOMPARE(r.headers.at(1), QStringLiteral("Expect:"));
        QCOMPARE(r.method, std::optional<QString>(c.method));
    }

    void amzDate() { QCOMPARE(S3Signer::amzDate(kDate), QStringLiteral("20240102T030405Z")); }

    void canonicalShape()
    {
        // The query is given unsorted with a repeated name: it must come out ordered by name and
        // then by value, z=1 before z=2. A slash stays as it is in the path but becomes %2F in a
        // query value, and the header value " h  x " shrinks to "h x".
        const QString canonical = S3Signer::canonicalRequest(QStringLiteral("GET"), QStringLiteral("/b/a b+~è"),
            { { QStringLiteral("z"), QStringLiteral("2") }, { QStringLiteral("a"), QStringLiteral("/") },
                { QStringLiteral("z"), QStringLiteral("1") }, { QStringLiteral("e"), QString() } },
            { { QStringLiteral("X-Amz-Date"), QStringLiteral("d") }, { QStringLiteral("Host"), QStringLiteral(" h  x ") } },
            QStringLiteral("UNSIGNED-PAYLOAD"));
        // The empty entry is the blank line between the headers and the list of their names.
        QCOMPARE(canonical.split(QLatin1Char('\n')),
            (QStringList { QStringLiteral("GET"), QStringLiteral("/b/a%20b%2B~%C3%A8"), QStringLiteral("a=%2F&e=&z=1&z=2"),
                QStringLiteral("host:h x"), QStringLiteral("x-amz-date:d"), QString(), QStringLiteral("host;x-amz-date"),
                QStringLiteral("UNSIGNED-PAYLOAD") }));
        // An empty query still takes up its line; dropping it would shift every line after it.
        QCOMPARE(S3Signer::canonicalRequest(QStringLiteral("GET"), QStringLiteral("/"), {}, {}, QStringLiteral("x"))
                     .split(QLatin1Char('\n'))
                     .at(2),
            QString());
        QCOMPARE(
            S3Signer::stringToSign(canonical, kDate, QStringLiteral("r"), QStringLiteral("s3")).split(QLatin1Char('\n')).size(),
            4);
    }

    void fileHash_data()
    {
        // Nothing at all, exactly 1048576 bytes, and 3145733 bytes, which leaves 5 over after
        // three full MiB.
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one MiB") << qint64(1024 * 1024);
        QTest::newRow("odd") << qint64(3 * 1024 * 1024 + 5);
    }
    void fileHash()
    {
        QFETCH(qint64, size);
        QByteArray data(size, Qt::Uninitialized);
        // The cast keeps the low eight bits, so i = 37 gives 259 and is stored as 3. Since 7 is
        // odd, the pattern repeats only after 256 bytes.
        for (qint64 i = 0; i < size; ++i)
            data[i] = char(i * 7);
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/f");
        TestEnvironment::writeFile(path, data);
        QCOMPARE(
            S3Client::sha256Hex(path), QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        // With false the SHA-256 is left empty and only the MD5 is filled in, as Base64 and not as
        // hex.
        const S3Client::FileDigests d = S3Client::digests(path, false);
        QVERIFY(d.sha256Hex.isEmpty());
        QCOMPARE(d.md5Base64, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toBase64()));
    }

    void fileHashOfMissingFile()
    {
        // A file that cannot be read must throw, not pass for an empty one with a valid hash.
        QVERIFY_THROWS_EXCEPTION(RemoteError, S3Client::sha256Hex(TestEnvironment::makeTempDir() + QStringLiteral("/none")));
    }
};

BRIVEL_TEST_MAIN(S3SigningTest)
#include "tst_s3signing.moc"
