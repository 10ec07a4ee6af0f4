#include "FtpFixtureServer.h"
#include "HttpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/base/FileNaming.h"
#include "core/remote/CurlSession.h"
#include "core/remote/FTPClient.h"
#include "core/remote/S3Client.h"
#include "core/remote/WebDAVClient.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

// Servers that misbehave end in bounded time. One that trickles a few bytes a second, up
// or down, ends the transfer within the stall time with the message of a server that does
// not answer, and leaves no file (the stall time is shortened here; the test waits on the
// outcome); one that says every name is taken ends the search for a free name.
class TestStalledServers : public QObject
{
    Q_OBJECT

    static constexpr int trickleMs = 500; // 2 bytes a second

    // Runs `work` on another thread; the text it failed with. A transfer still running
    // after far longer than the stall time is stopped.
    static QString failureOf(RemoteClient& client, const std::function<void()>& work)
    {
        QFuture<QString> run = QtConcurrent::run([&work]() -> QString {
            try {
                work();
            } catch (const AppError& e) {
                return e.message();
            }
            return QString();
        });
        if (!QTest::qWaitFor([&run] { return run.isFinished(); }, 30000)) {
            client.cancel();
            run.waitForFinished();
            return QStringLiteral("still running after 30 s");
        }
        return run.result();
    }

private slots:
    void initTestCase() { CurlSession::setStallTime(std::chrono::seconds(2)); }
    void cleanupTestCase() { CurlSession::setStallTime(std::chrono::seconds(0)); }

    void tricklingServerEnds_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("listing"); // a folder listing instead of a transfer
        QTest::newRow("FTP download") << QStringLiteral("ftp") << false << false;
        QTest::newRow("FTP upload") << QStringLiteral("ftp") << true << false;
        QTest::newRow("FTP listing") << QStringLiteral("ftp") << false << true;
        QTest::newRow("WebDAV download") << QStringLiteral("dav") << false << false;
        QTest::newRow("WebDAV listing") << QStringLiteral("dav") << false << true;
        QTest::newRow("S3 download") << QStringLiteral("s3") << false << false;
        QTest::newRow("S3 listing") << QStringLiteral("s3") << false << true;
    }

    void tricklingServerEnds()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, upload);
        QFETCH(bool, listing);
        const QByteArray content(1000, 't');
        FtpFixtureServer ftp;
        HttpFixtureServer http;
        quint16 port = 0;
        QString remote = QStringLiteral("/a.bin");
        if (scheme == QLatin1String("ftp")) {
            FtpFixtureServer::Options options;
            options.listing = "-rw-r--r-- 1 u g 1000 Jan 1 2020 a.bin\r\n";
            options.file = content;
            options.trickleMs = trickleMs;
            options.trickleListing = listing;
            // The connection that trickles is held; the removal of an upload's temporary
            // copy comes on another.
            ftp.setConcurrent(true);
            QVERIFY(ftp.start(options));
            port = ftp.port();
        } else {
            if (scheme == QLatin1String("s3"))
                remote = QStringLiteral("/b/a.bin");
            QVERIFY(http.start([&](const HttpFixtureServer::Request& r) -> HttpFixtureServer::Reply {
                if (r.method == "GET" && (r.path() == "/a.bin" || r.path() == "/b/a.bin"))
                    return { 200, content, {}, trickleMs };
                // The body of a listing, long enough to outlast the stall time: it is never read.
                if (r.method == "PROPFIND" || (r.method == "GET" && r.path() == "/b"))
                    return { r.method == "PROPFIND" ? 207 : 200, content, {}, trickleMs };
                return { 404, {}, {} };
            }));
            port = http.port();
        }
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { scheme, QStringLiteral("ada"), QStringLiteral("127.0.0.1"), port };
        c.secret = QStringLiteral("segreto");
        c.region = QStringLiteral("us-east-1");
        c.secure = false;
        std::unique_ptr<RemoteClient> client;
        if (scheme == QLatin1String("ftp"))
            client = std::make_unique<FTPClient>(c);
        else if (scheme == QLatin1String("dav"))
            client = std::make_unique<WebDAVClient>(c);
        else
            client = std::make_unique<S3Client>(c);

        const QString local = TestEnvironment::makeTempDir();
        QString error;
        if (listing) {
            error = failureOf(
                *client, [&] { client->list(scheme == QLatin1String("s3") ? QStringLiteral("/b") : QStringLiteral("/")); });
        } else if (upload) {
            // More than the sockets between the two ends hold, so the sending waits on the server.
            QFile file(local + QStringLiteral("/grande.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(64) * 1024 * 1024));
            file.close();
            error = failureOf(*client, [&] {
                client->upload(local + QStringLiteral("/grande.bin"), QStringLiteral("/grande.bin"), QString(), {},
                    RemoteClient::WriteMode::newName);
            });
        } else {
            error = failureOf(*client, [&] { client->download(remote, false, local + QStringLiteral("/a.bin"), QString(), {}); });
        }
        client->close();
        QCOMPARE(error, QStringLiteral("Il server non risponde (tempo scaduto)."));
        if (listing)
            return;
        if (upload) {
            // The temporary copy on the server goes again.
            QVERIFY(std::any_of(ftp.commands().cbegin(), ftp.commands().cend(),
                [](const QByteArray& command) { return command.startsWith("DELE "); }));
        } else {
            QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // A server that says every name exists ends the search for a free name after a
    // bounded number of questions, and a cancel ends it at once.
    void everyNameTakenEnds_data()
    {
        QTest::addColumn<int>("cancelAt"); // the question at which the user stops; 0: never
        QTest::newRow("until the bound") << 0;
        QTest::newRow("cancelled") << 10;
    }

    void everyNameTakenEnds()
    {
        QFETCH(int, cancelAt);
        std::atomic<int> asked { 0 };
        std::atomic<RemoteClient*> stopping { nullptr };
        HttpFixtureServer server;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& r) -> HttpFixtureServer::Reply {
            if (r.method != "PROPFIND")
                return { 405, {}, {} };
            if (++asked == cancelAt)
                stopping.load()->cancel();
            return { 207,
                "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + r.target
                    + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>",
                { { "Content-Type", "application/xml" } } };
        }));
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("dav"), QStringLiteral("ada"), QStringLiteral("127.0.0.1"), server.port() };
        c.secret = QStringLiteral("segreto");
        WebDAVClient client(c);
        stopping = &client;
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/cartella");
        QVERIFY(QDir().mkpath(local));
        const QString error = failureOf(
            client, [&] { client.upload(local, QStringLiteral("/cartella"), QString(), {}, RemoteClient::WriteMode::newName); });
        client.close();
        if (cancelAt == 0) {
            QCOMPARE(error, FileNaming::noFreeName(QStringLiteral("cartella")));
            QCOMPARE(asked.load(), 1 + FileNaming::maxNumberedNames);
        } else {
            QCOMPARE(error, CancelledError::text());
            QCOMPARE(asked.load(), cancelAt);
        }
        QVERIFY(std::none_of(server.requests().cbegin(), server.requests().cend(),
            [](const QByteArray& request) { return request.startsWith("MKCOL"); }));
    }
};

BRIVEL_TEST_MAIN(TestStalledServers)
#include "tst_stalledservers.moc"
