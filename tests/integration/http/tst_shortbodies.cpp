/*
 * Runs one folder download per data row against a local HTTP server, through the WebDAV or the S3
 * client, and checks whether the file is kept. Each row pairs the size given in the folder's
 * listing with either a plain 16-byte reply or a raw one whose headers contradict each other. The
 * server's callbacks build the listing from the row and choose the file's reply by method and
 * path. The outcome is read from the caught message and from the disk.
 */
#include "HttpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/remote/S3Client.h"
#include "core/remote/WebDAVClient.h"

#include <QDir>

#include <memory>

// A folder download over HTTP keeps a file only when every size the server announced for
// it arrived: a reply that names a Content-Length and comes chunked, one that names two,
// and a body shorter than the folder's listing said all fail, and nothing is left.
class TestShortBodies : public QObject
{
    Q_OBJECT

    static constexpr int bodySize = 16;

    static QByteArray davListing(qint64 listed)
    {
        // The folder answers for itself first, marked as a collection; a.bin has an empty
        // resourcetype, which makes it a plain file. Only its length varies.
        return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
               "<d:response><d:href>/x/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
               "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
               "<d:response><d:href>/x/a.bin</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>"
            + QByteArray::number(listed)
            + "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
              "</d:multistatus>";
    }

    static QByteArray s3Listing(qint64 listed)
    {
        // One complete page: IsTruncated is false, so no further listing is due. The key carries
        // the whole prefix, x/a.bin.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><Prefix>x/</Prefix>"
               "<IsTruncated>false</IsTruncated><Contents><Key>x/a.bin</Key>"
               "<LastModified>2026-12-16T10:00:00.000Z</LastModified><Size>"
            + QByteArray::number(listed) + "</Size></Contents></ListBucketResult>";
    }

private slots:
    void folderDownloadHoldsEverySize_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("reply"); // the file's GET reply as sent; empty: a plain one
        QTest::addColumn<qint64>("listed"); // the file's size in the folder's listing
        QTest::addColumn<bool>("kept");
        const QByteArray body(bodySize, 'b');
        // The chunk size is written in hexadecimal, so 16 bytes are announced as "10". The chunked
        // body is complete by itself; only the Content-Length of 1000 is not met.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(bodySize, 16) + "\r\n" + body + "\r\n0\r\n\r\n";
        // Both orders are tried, since a client that looked at just the first or just the last
        // length would find 16, matching the body, in one of them.
        const QByteArray shortFirst = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nContent-Length: 1000\r\n\r\n" + body;
        const QByteArray shortLast = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 16\r\n\r\n" + body;
        for (const QString& scheme : { QStringLiteral("dav"), QStringLiteral("s3") }) {
            const QByteArray tag = scheme == QLatin1String("dav") ? "WebDAV: " : "S3: ";
            // clang-format off
            QTest::newRow(tag + "whole") << scheme << QByteArray() << qint64(bodySize) << true;
            QTest::newRow(tag + "Content-Length and chunked") << scheme << chunked << qint64(bodySize) << false;
            QTest::newRow(tag + "two Content-Length, the short one first") << scheme << shortFirst << qint64(bodySize) << false;
            QTest::newRow(tag + "two Content-Length, the short one last") << scheme << shortLast << qint64(bodySize) << false;
            // The reply is consistent here, 16 bytes sent whole; only the 1000 in the listing
            // shows that something is short.
            QTest::newRow(tag + "listing larger than the body") << scheme << QByteArray() << qint64(1000) << false;
            // clang-format on
        }
    }

    void folderDownloadHoldsEverySize()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, reply);
        QFETCH(qint64, listed);
        QFETCH(bool, kept);
        const bool dav = scheme == QLatin1String("dav");
        // The same file has two paths: WebDAV asks for it under /x, S3 under its bucket b.
        const auto isFile = [](const HttpFixtureServer::Request& r) {
            return r.method == "GET" && (r.path() == "/x/a.bin" || r.path() == "/b/x/a.bin");
        };
        // Declared after the row's values and isFile, which its callbacks hold by reference, so it
        // is destroyed before them.
        HttpFixtureServer server;
        server.setRawReplies([&](const HttpFixtureServer::Request& r) {
            // With no raw reply the request falls to the handler below, which sends the plain 16
            // bytes.
            return isFile(r) && !reply.isEmpty() ? std::optional(reply) : std::nullopt;
        });
        QVERIFY(server.start([&](const HttpFixtureServer::Request& r) -> HttpFixtureServer::Reply {
            if (r.method == "PROPFIND")
                return { 207, davListing(listed), { { "Content-Type", "application/xml" } } };
            if (isFile(r))
                return { 200, QByteArray(bodySize, 'b'), {} };
            if (r.method == "GET" && r.path() == "/b")
                return { 200, s3Listing(listed), { { "Content-Type", "application/xml" } } };
            return { 404, {}, {} };
        }));
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { scheme, QStringLiteral("ada"), QStringLiteral("127.0.0.1"), server.port() };
        c.secret = QStringLiteral("segreto");
        c.region = QStringLiteral("us-east-1");
        c.secure = false;
        std::unique_ptr<RemoteClient> client;
        if (dav)
            client = std::make_unique<WebDAVClient>(c);
        else
            client = std::make_unique<S3Client>(c);
        const QString local = TestEnvironment::makeTempDir();
        QString error;
        try {
            // The destination is a folder not yet there inside the temporary one, so the final
            // check of the parent also sees anything left beside it.
            client->download(dav ? QStringLiteral("/x") : QStringLiteral("/b/x"), true, local + "/x", QString(), {});
        } catch (const AppError& e) {
            error = e.message();
        }
        // Closed before the checks, because a failing one returns from the test at once.
        client->close();
        if (kept) {
            QCOMPARE(error, QString());
            QFile file(local + "/x/a.bin");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(bodySize, 'b'));
            return;
        }
        QVERIFY(!error.isEmpty());
        // The message has to name the file that came short, not just report a failed folder.
        QVERIFY2(error.contains(QStringLiteral("a.bin")), qPrintable(error));
        // Nothing under the file's name, no hidden leftover, and the folder made for it gone.
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }
};

BRIVEL_TEST_MAIN(TestShortBodies)
#include "tst_shortbodies.moc"
