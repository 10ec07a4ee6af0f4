#include "HttpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/remote/RemoteLimits.h"
#include "core/remote/S3Client.h"

// The S3 client against a server of the tests' own that misbehaves on purpose: pages that
// never end or come back, a prefix that lists itself, failures in the middle of an upload.
class S3HostileTest : public QObject
{
    Q_OBJECT

    static RemoteConfig config(quint16 port)
    {
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("s3"), QStringLiteral("CHIAVE"), QStringLiteral("127.0.0.1"), port };
        c.secret = QStringLiteral("segreto");
        c.region = QStringLiteral("us-east-1");
        c.secure = false;
        return c;
    }

    // One ListObjectsV2 page: keys under `prefix`, folders, and the token of the next page.
    static QByteArray page(
        const QByteArray& prefix, int keys, const QByteArray& keyTag, const QList<QByteArray>& folders, const QByteArray& next)
    {
        QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><Prefix>" + prefix
            + "</Prefix><IsTruncated>" + (next.isEmpty() ? "false" : "true") + "</IsTruncated>";
        for (int i = 0; i < keys; ++i)
            body += "<Contents><Key>" + prefix + keyTag + QByteArray::number(i)
                + "</Key><LastModified>2026-12-16T10:00:00.000Z</LastModified><Size>1</Size></Contents>";
        for (const QByteArray& folder : folders)
            body += "<CommonPrefixes><Prefix>" + prefix + folder + "/</Prefix></CommonPrefixes>";
        if (!next.isEmpty())
            body += "<NextContinuationToken>" + next + "</NextContinuationToken>";
        return body + "</ListBucketResult>";
    }

    static QString errorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const AppError& e) {
            return e.message();
        }
        return QString();
    }

private slots:
    void repeatedTokens_data()
    {
        QTest::addColumn<QByteArrayList>("tokens"); // the token each page sends, in turn
        QTest::newRow("the same token again") << QByteArrayList { "T1", "T1" };
        QTest::newRow("alternating tokens") << QByteArrayList { "T1", "T2", "T1" };
    }
    // A token that comes back is an error: never a listing with every key twice, nor one
    // that pages for ever.
    void repeatedTokens()
    {
        QFETCH(QByteArrayList, tokens);
        HttpFixtureServer server;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& request) {
            const QByteArray token = request.query("continuation-token");
            const qsizetype index = token.isEmpty() ? 0 : tokens.indexOf(token) + 1;
            return HttpFixtureServer::Reply { 200, page("cartella/", 3, "k", {}, tokens.value(index % tokens.size())), {} };
        }));
        S3Client client(config(server.port()));
        QCOMPARE(errorOf([&] { client.list(QStringLiteral("/b/cartella")); }),
            RemoteLimits::repeatedPage(QStringLiteral("/b/cartella")));
    }

    void endlessFreshTokens_data()
    {
        QTest::addColumn<int>("keysPerPage");
        QTest::newRow("full pages") << 1000;
        QTest::newRow("empty pages") << 0;
    }
    // Fresh tokens without end: the listing stops at a cap with an error.
    void endlessFreshTokens()
    {
        QFETCH(int, keysPerPage);
        HttpFixtureServer server;
        int served = 0;
        QVERIFY(server.start([&](const HttpFixtureServer::Request&) {
            ++served;
            const QByteArray tag = "p" + QByteArray::number(served) + "-";
            return HttpFixtureServer::Reply { 200, page("", keysPerPage, tag, {}, "T" + QByteArray::number(served)), {} };
        }));
        S3Client client(config(server.port()));
        const QString message = errorOf([&] { client.list(QStringLiteral("/b")); });
        QCOMPARE(message,
            keysPerPage > 0 ? RemoteLimits::tooManyEntries(QStringLiteral("/b"))
                            : RemoteLimits::endlessPaging(QStringLiteral("/b")));
    }

    // A prefix that lists itself inside itself: the recursive download stops at the depth
    // limit instead of going ever deeper.
    void prefixListingItself()
    {
        HttpFixtureServer server;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& request) {
            return HttpFixtureServer::Reply { 200, page(request.query("prefix"), 0, "", { "giro" }, ""), {} };
        }));
        S3Client client(config(server.port()));
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/giro");
        const QString message = errorOf([&] { client.download(QStringLiteral("/b/giro"), true, target, QString(), {}); });
        QVERIFY2(message.contains(clauseOf(RemoteLimits::tooDeep(QStringLiteral("giro")))), qPrintable(message));
        QCOMPARE(server.requests().size(), RemoteLimits::maxDepth + 1);
        // The folders made on the way down held nothing in the end: none is left behind.
        QVERIFY(!QFileInfo::exists(target));
    }

    // A failed upload of a key that did not exist cleans up only its own temporary key:
    // the target, which someone may have written meanwhile, is never deleted.
    void failedUploadNeverDeletesTheTarget()
    {
        HttpFixtureServer server;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& request) {
            if (request.method == "HEAD")
                return HttpFixtureServer::Reply { 404, {}, {} };
            if (request.method == "PUT")
                return HttpFixtureServer::Reply { 500,
                    "<Error><Code>InternalError</Code><Message>Errore del server.</Message></Error>", {} };
            return HttpFixtureServer::Reply { 204, {}, {} };
        }));
        S3Client client(config(server.port()));
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/nuovo.txt");
        TestEnvironment::writeFile(local, "contenuto");
        QCOMPARE(errorOf([&] {
            client.upload(local, QStringLiteral("/b/dir/nuovo.txt"), QString(), {}, RemoteClient::WriteMode::replace);
        }),
            QStringLiteral("Errore del server."));
        QByteArrayList deletes;
        for (const QByteArray& line : server.requests()) {
            if (line.startsWith("DELETE "))
                deletes << line;
        }
        QCOMPARE(deletes.size(), 1);
        QVERIFY2(deletes.first().startsWith("DELETE /b/dir/.brivel-"), deletes.first().constData());
    }

    // Once the copy onto the target succeeded, the upload succeeded: a temporary key that
    // cannot be removed is reported as what is left, not as a failed upload.
    void leftoverAfterASuccessfulCopy()
    {
        HttpFixtureServer server;
        QByteArray temporary;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& request) {
            if (request.method == "PUT" && request.headers.contains("x-amz-copy-source"))
                return HttpFixtureServer::Reply { 200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", {} };
            if (request.method == "PUT") {
                temporary = request.path();
                return HttpFixtureServer::Reply { 200, {}, {} };
            }
            if (request.method == "DELETE")
                return HttpFixtureServer::Reply { 500, "<Error><Code>InternalError</Code></Error>", {} };
            return HttpFixtureServer::Reply { 404, {}, {} };
        }));
        S3Client client(config(server.port()));
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/nuovo.txt");
        TestEnvironment::writeFile(local, "contenuto");
        try {
            client.upload(local, QStringLiteral("/b/nuovo.txt"), QString(), {}, RemoteClient::WriteMode::replace);
            QFAIL("the leftover went unmentioned");
        } catch (const RemoteLeftover& leftover) {
            const QString name = QString::fromUtf8(temporary.mid(temporary.lastIndexOf('/') + 1));
            QVERIFY(name.startsWith(QStringLiteral(".brivel-")));
            QVERIFY2(leftover.message().contains(QStringLiteral("«nuovo.txt» è stato caricato")), qPrintable(leftover.message()));
            QVERIFY2(leftover.message().contains(QStringLiteral("«%1»").arg(name)), qPrintable(leftover.message()));
        }
    }
};

BRIVEL_TEST_MAIN(S3HostileTest)
#include "tst_s3hostile.moc"
